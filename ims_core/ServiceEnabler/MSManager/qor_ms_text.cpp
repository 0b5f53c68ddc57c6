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
