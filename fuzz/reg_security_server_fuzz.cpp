// Arbitrary bytes as a Security-Server value. The reader must stay inside
// the text; what it reads, written back as the mechanism, reads again as
// the same six values.
#include <cstdint>
#include <string_view>

#include "qor_reg_security_private.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  QorSecParams first;
  if (QorRegReadSecurityParams(value, &first) != e_Qor_Status_Success) return 0;
  // A value can only come back whole when it holds none of the separators.
  for (const std::string* pText : {&first.alg, &first.ealg})
    if (pText->find_first_of(";,\"") != std::string::npos) return 0;
  QorSecParams second;
  Require(QorRegReadSecurityParams(QorRegWriteSecurityParams(first), &second) ==
          e_Qor_Status_Success);
  Require(first.alg == second.alg && first.ealg == second.ealg);
  Require(first.uiSpiC == second.uiSpiC && first.uiSpiS == second.uiSpiS);
  Require(first.usPortC == second.usPortC && first.usPortS == second.usPortS);
  return 0;
}
