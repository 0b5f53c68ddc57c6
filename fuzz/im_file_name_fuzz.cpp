// Arbitrary bytes as a peer's offered file name. The safe name is a plain
// base name (no separator, control character, leading dot, dash or blank,
// no "..", valid UTF-8, capped) and cutting it down again changes nothing.
#include <cstdint>
#include <string>

#include "qor_im_file.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool ValidUtf8(const std::string& text) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string offered(reinterpret_cast<const char*>(data), size);
  const std::string safe = Qor_ImFileSafeName(offered, "fallback");
  Require(!safe.empty() && safe.size() <= kQorImFileNameMax);
  Require(safe.find_first_of("/\\") == std::string::npos);
  Require(safe.find("..") == std::string::npos);
  Require(safe[0] != '.' && safe[0] != '-' && safe[0] != ' ');
  for (char c : safe) Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  Require(ValidUtf8(safe));
  Require(Qor_ImFileSafeName(safe, "other") == safe);
  return 0;
}
