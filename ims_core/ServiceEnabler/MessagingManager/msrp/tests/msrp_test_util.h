// MSRP records in tests: the text of a core string, the bytes a writer
// gives, and received messages read into chunks that release themselves.
#ifndef MSRP_TEST_UTIL_H
#define MSRP_TEST_UTIL_H

#include <cctype>
#include <cstdint>
#include <string>

#include "qor_msrp.h"
#include "qor_session_media.h"

inline std::string Utf8(T_Qor_HString h) {
  std::string text;
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

// Runs a writer twice, as callers do: once to measure, once into a buffer of that size.
template <typename Write>
std::string Written(Write write, T_Qor_Status* pStatus = nullptr) {
  T_Qor_UInt32 needed = 0;
  T_Qor_Status status = write(nullptr, 0, &needed);
  if (status == e_Qor_Status_InsufficientBuffer || status == e_Qor_Status_Success) {
    std::string out(needed, '\0');
    T_Qor_UInt32 length = 0;
    status = write(out.data(), needed, &length);
    out.resize(length);
    if (pStatus != nullptr) *pStatus = status;
    return out;
  }
  if (pStatus != nullptr) *pStatus = status;
  return std::string();
}

// A test name made of the case's text: its letters and digits, the rest "_".
inline std::string CaseName(std::string text, size_t index) {
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return std::to_string(index) + "_" + text;
}

struct ReadChunk {
  T_Qor_MsrpChunk* p = nullptr;
  T_Qor_Status status = 0;
  const char* pNext = nullptr;
  ReadChunk() { Qor_MsrpChunkCreate(&p); }
  ReadChunk(const std::string& bytes, bool endLineInBuffer = true, T_Qor_UInt64 limit = 0) : ReadChunk() {
    T_Qor_Int32 kind = 0;
    Qor_MsrpRequestKind(bytes.data(), bytes.data() + bytes.size(), &kind);
    status = Qor_MsrpSendParse(p, bytes.data(), bytes.data() + bytes.size(),
                               kind == e_Qor_MsrpKind_Send ? 0 : 2, endLineInBuffer ? 1 : 0,
                               limit, &pNext);
  }
  ~ReadChunk() { Qor_MsrpChunkDestroy(&p); }
  ReadChunk(const ReadChunk&) = delete;
  ReadChunk& operator=(const ReadChunk&) = delete;

  T_Qor_MsrpHeaders* Headers() const { return p->pMessage->pHeaders; }
  std::string Body() const {
    const T_Qor_MsrpContentInfo* pInfo = p->pMessage->pContentInfo;
    if (pInfo == nullptr || pInfo->pContent->uiLength == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(pInfo->pContent->pData), pInfo->pContent->uiLength);
  }
  std::string Rewritten() const {
    const T_Qor_UInt32 length = p->pMessage->pContentInfo != nullptr
                                    ? p->pMessage->pContentInfo->pContent->uiLength
                                    : 0;
    return Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) {
      return Qor_MsrpRequestWrite(p->pMessage, 0, length, b, c, l);
    });
  }
};

// One side's MSRP media description with its path text, accepting every type.
struct Description {
  T_Qor_MsrpMediaDescription d = {};
  T_Qor_HString hAccept = nullptr;
  explicit Description(const std::string& path) {
    Qor_StringCreateFromAscii(path.c_str(), &d.hPath);
    Qor_StringCreateFromAscii("*", &hAccept);
    d.phAcceptTypes = &hAccept;
    d.ucAcceptTypeCount = 1;
  }
  ~Description() {
    Qor_StringDestroy(&d.hPath);
    Qor_StringDestroy(&hAccept);
  }
  Description(const Description&) = delete;
  Description& operator=(const Description&) = delete;
};

inline std::string Url(uint16_t port, const std::string& id) {
  return "msrp://127.0.0.1:" + std::to_string(port) + "/" + id + ";tcp";
}

#endif
