// Arbitrary bytes through the SDP reader and, when they are taken in, back
// out through the writer. The reader gets exactly the input's bytes with
// nothing after them. A deep copy of what was read must write the same text,
// and what is written must read back to the same model: written again it
// gives the same text (a body read and written never grows or changes).
#include <cstdint>
#include <cstring>
#include <string>

#include "qor_memory.h"
#include "qor_sdp.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Written(T_Qor_HSdp hSdp) {
  T_Qor_UInt32 length = 0;
  char* pText = nullptr;
  Require(Qor_SdpEncode(hSdp, 1, &length, &pText) == e_Qor_Status_Success);
  Require(pText != nullptr && strlen(pText) == length);
  std::string text(pText, length);
  Qor_Free(&pText);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;  // a SIP message, and so its body, is at most 64 KiB
  T_Qor_HSdp hSdp = nullptr;
  Require(Qor_SdpCreate(&hSdp) == e_Qor_Status_Success);
  const T_Qor_Status status =
      Qor_SdpDecode(hSdp, static_cast<T_Qor_UInt32>(size), reinterpret_cast<const char*>(data));
  if (Qor_IsSuccess(status)) {
    const std::string text = Written(hSdp);
    T_Qor_HSdp hCopy = nullptr;
    Require(Qor_SdpCopy(hSdp, &hCopy) == e_Qor_Status_Success);
    Require(Written(hCopy) == text);
    Qor_SdpDestroy(&hCopy);
    T_Qor_HSdp hAgain = nullptr;
    Require(Qor_SdpCreate(&hAgain) == e_Qor_Status_Success);
    Require(Qor_SdpDecode(hAgain, static_cast<T_Qor_UInt32>(text.size()), text.data()) ==
            e_Qor_Status_Success);
    Require(Written(hAgain) == text);
    Qor_SdpDestroy(&hAgain);
  }
  Qor_SdpDestroy(&hSdp);
  return 0;
}
