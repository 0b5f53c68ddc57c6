// Shared by the MSRP fuzz targets: the trap, texts of core strings, a
// writer run as callers run it (measure, then write into that size), and
// a path read from its URL.
#ifndef MSRP_FUZZ_COMMON_H
#define MSRP_FUZZ_COMMON_H

#include <string>

#include "qor_msrp.h"

namespace msrp_fuzz {

inline void Require(bool condition) {
  if (!condition) __builtin_trap();
}

inline std::string Utf8(T_Qor_HString h) {
  std::string text;
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

template <typename Write>
std::string Written(Write write) {
  T_Qor_UInt32 needed = 0;
  const T_Qor_Status measured = write(nullptr, 0, &needed);
  Require(measured == e_Qor_Status_Success || measured == e_Qor_Status_InsufficientBuffer);
  std::string out(needed, '\0');
  T_Qor_UInt32 length = 0;
  Require(write(out.data(), needed, &length) == e_Qor_Status_Success && length == needed);
  return out;
}

// The path of one URL, as a To-Path line gives it.
inline T_Qor_MsrpPath* PathOf(const std::string& url) {
  const std::string line = "To-Path: " + url + "\r\n";
  T_Qor_MsrpPath* pPath = nullptr;
  Require(Qor_MsrpPathCreate(&pPath) == e_Qor_Status_Success);
  const char* pNext = nullptr;
  Require(Qor_MsrpPathParse(pPath, line.data(), line.data() + line.size(), &pNext) == e_Qor_Status_Success);
  return pPath;
}

}  // namespace msrp_fuzz

#endif
