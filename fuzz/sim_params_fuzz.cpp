// Arbitrary bytes as the contents of "sim_params.txt". The reader must stay
// inside the bytes, answer one of its statuses, and leave only values that
// hold what a line can give: texts without line ends, at most a line long,
// and an SMS block whose present fields are the only bytes it changed.
#include <cstdint>
#include <cstring>

#include "qor_sim_internal.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsKnownStatus(T_Qor_Status status) {
  switch (Qor_StatusCode(status)) {
    case e_Qor_Status_Success:
    case e_Qor_Status_OutOfBounds:
    case e_Qor_Status_InvalidParameter: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  T_Qor_SimParams params;
  Qor_SimParamsInit(&params);
  const T_Qor_Status status =
      Qor_SimParamsParse(reinterpret_cast<const char*>(data), size, &params);
  Require(IsKnownStatus(status));
  for (const char* pText : params.apcTexts) {
    if (pText == nullptr) continue;
    Require(strlen(pText) < 1024 && strpbrk(pText, "\r\n") == nullptr);
  }
  for (const T_Qor_SimSecret& secret : params.aSecrets) {
    const T_Qor_UInt16 code = Qor_StatusCode(secret.status);
    Require(code == e_Qor_Status_Success || code == e_Qor_Status_NotFound ||
            code == e_Qor_Status_InvalidParameter);
  }
  // Bits 5 to 7 of the indicators belong to no field and stay set.
  Require((params.aucSms[0] & 0xE0) == 0xE0);
  Qor_SimParamsClear(&params);
  return 0;
}
