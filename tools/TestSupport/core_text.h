// Core strings in tests: a handle that releases itself, and the UTF-8 text
// of a handle as std::string.
#ifndef CORE_TEXT_H
#define CORE_TEXT_H

#include <string>

#include "qor_string.h"

// A core string owned by the test.
class CoreText {
 public:
  CoreText() = default;
  explicit CoreText(const char* pUtf8) { Qor_StringCreateFromUtf8(pUtf8, &h); }
  ~CoreText() { Qor_StringDestroy(&h); }
  CoreText(const CoreText&) = delete;
  CoreText& operator=(const CoreText&) = delete;
  operator T_Qor_HString() const { return h; }

  T_Qor_HString h = nullptr;
};

// The UTF-8 text of a handle; "<null>" for a null handle, "<invalid>" when
// the string refuses to say its size.
inline std::string Utf8Of(T_Qor_HString h) {
  if (h == nullptr) return "<null>";
  T_Qor_UInt32 size = 0;
  if (Qor_IsFailure(Qor_StringGetUtf8Size(h, &size)) || size == 0) return "<invalid>";
  std::string out(size, '\0');
  Qor_StringConvertStringToUtf8(h, out.data());
  out.resize(size - 1);
  return out;
}

// The text of a string a getter handed out; the handle is destroyed.
inline std::string TakeUtf8(T_Qor_HString h) {
  std::string text = Utf8Of(h);
  Qor_StringDestroy(&h);
  return text;
}

#endif
