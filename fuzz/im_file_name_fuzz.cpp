// Arbitrary bytes as a peer's offered file name. The safe name is a plain
// base name (no separator, control character, leading dot, dash or blank,
// no "..", valid UTF-8, capped) and cutting it down again changes nothing.
#include <cstdint>
#include <string>

#include "fuzz_utf8.h"
#include "qor_im_file.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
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
