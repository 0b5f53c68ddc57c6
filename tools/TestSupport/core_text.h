// Core strings in tests: handles that release themselves (from UTF-8 text,
// or from bytes taken as they are), and the text or units of a handle.
#ifndef CORE_TEXT_H
#define CORE_TEXT_H

#include <string>
#include <vector>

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

// The ASCII text of a handle (other characters as the quiet conversion
// writes them); empty for an empty or unusable handle.
inline std::string AsciiOf(T_Qor_HString h) {
  T_Qor_UInt32 size = 0;
  Qor_StringGetAsciiSize(h, &size);
  std::string out(size, '\0');
  Qor_StringConvertStringToAsciiQuiet(h, out.data());
  out.resize(size > 0 ? size - 1 : 0);
  return out;
}

// A core string holding the bytes as they are, one unit per byte: for the
// parsers of byte-oriented files.
struct Text {
  T_Qor_HString h = nullptr;
  explicit Text(const std::string& text) {
    Qor_StringCreateNullString(&h);
    Qor_StringAssignBytes(h, text.data(), static_cast<T_Qor_UInt32>(text.size()));
  }
  ~Text() { Qor_StringDestroy(&h); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  std::string Str() const { return AsciiOf(h); }
};

// The UTF-16 units of a handle.
inline std::vector<T_Qor_Char16> CodeUnitsOf(T_Qor_HString h) {
  T_Qor_UInt32 length = 0;
  Qor_StringGetLength(h, &length);
  std::vector<T_Qor_Char16> units(length);
  for (T_Qor_UInt32 i = 0; i < length; ++i) Qor_StringGetCharAt(h, i, &units[i]);
  return units;
}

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
