// Helpers of the core string tests: a handle that releases itself and the
// text of a handle as UTF-8.
#ifndef STRING_TEST_SUPPORT_H
#define STRING_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "qor_string.h"

struct OwnedString {
  T_Qor_HString h = nullptr;
  OwnedString() = default;
  explicit OwnedString(const char* utf8) { Qor_StringCreateFromUtf8(utf8, &h); }
  OwnedString(const OwnedString&) = delete;
  OwnedString& operator=(const OwnedString&) = delete;
  ~OwnedString() { Qor_StringDestroy(&h); }
  operator T_Qor_HString() const { return h; }
};

inline std::string Utf8Of(T_Qor_HString h) {
  T_Qor_UInt32 size = 0;
  if (Qor_IsFailure(Qor_StringGetUtf8Size(h, &size))) return "<invalid>";
  std::string out(size, '\0');
  Qor_StringConvertStringToUtf8(h, out.data());
  out.resize(size - 1);
  return out;
}

inline std::vector<T_Qor_Char16> UnitsOf(T_Qor_HString h) {
  T_Qor_UInt32 length = 0;
  Qor_StringGetLength(h, &length);
  std::vector<T_Qor_Char16> units(length);
  for (T_Qor_UInt32 i = 0; i < length; ++i) Qor_StringGetCharAt(h, i, &units[i]);
  return units;
}

#endif
