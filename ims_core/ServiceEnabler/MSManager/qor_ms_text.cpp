// Text helpers the readers share.
#include "qor_ms_readers_private.h"

namespace {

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
  text.resize(size - 1);
  return text;
}
