// Arbitrary bytes as a base64 text (an AKA nonce or AUTS). The decoder must
// stay inside the text and its output buffer; its bytes, encoded, decode to
// the same bytes.
#include <cstdint>
#include <cstring>

#include "qor_base64.h"
#include "qor_memory.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  T_Qor_UInt8* pBytes = nullptr;
  T_Qor_UInt32 length = 0;
  Require(Qor_Base64Decode(reinterpret_cast<const char*>(data), static_cast<T_Qor_UInt32>(size),
                           &pBytes, &length) == e_Qor_Status_Success);
  Require(length <= size);
  char* pText = nullptr;
  T_Qor_UInt32 textLength = 0;
  Require(Qor_Base64Encode(pBytes, length, &pText, &textLength) == e_Qor_Status_Success);
  Require(textLength == (length + 2) / 3 * 4);
  T_Qor_UInt8* pAgain = nullptr;
  T_Qor_UInt32 againLength = 0;
  Require(Qor_Base64Decode(pText, textLength, &pAgain, &againLength) == e_Qor_Status_Success);
  Require(againLength == length && (length == 0 || std::memcmp(pAgain, pBytes, length) == 0));
  Qor_Free(&pBytes);
  Qor_Free(&pText);
  Qor_Free(&pAgain);
  return 0;
}
