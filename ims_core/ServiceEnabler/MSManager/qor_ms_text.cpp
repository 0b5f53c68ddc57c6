// Text helpers the readers share.
#include "qor_ms_readers_private.h"

namespace {

// Compares, converts, trims and classifies text by fixed ASCII rules, so results do not depend on
// the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool Qor_MSEqualsNoCase(std::string_view text, std::string_view other) {
  if (text.size() != other.size()) return false;
  for (size_t i = 0; i < text.size(); i++) {
    if (Lower(text[i]) != Lower(other[i])) return false;
  }
  return true;
}

std::string Qor_MSUtf8Of(T_Qor_HString hText) {
  T_Qor_UInt32 size = 0;
  if (hText == nullptr || Qor_IsFailure(Qor_StringGetUtf8Size(hText, &size)) || size == 0) {
    return std::string();
  }
  std::string text(size, '\0');
  if (Qor_IsFailure(Qor_StringConvertStringToUtf8(hText, text.data()))) return std::string();
  // The size counts the terminating zero, which is cut off here: "abc" reports 4 and ends as 3
  // characters.
  text.resize(size - 1);
  return text;
}

std::string_view Qor_MSTrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool Qor_MSIsControl(char c) {
  // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass as below 0x20
  // without this cast.
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}
