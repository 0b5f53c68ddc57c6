// Whether a text is well-formed UTF-8 in its lead and continuation bytes,
// as a fuzz target checks what a cleaner left of a peer's text.
#ifndef FUZZ_UTF8_H
#define FUZZ_UTF8_H

#include <string>

inline bool ValidUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return false;
    for (size_t i = 1; i < length; i++)
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
    at += length;
  }
  return true;
}

#endif
