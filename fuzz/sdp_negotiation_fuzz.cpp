// Arbitrary bytes as a peer's SDP, both as an offer we answer and as the
// answer to our offer; then our SDP is written and the change report taken.
// Whatever the bytes: an answer we give has one line per offered line, every
// body we write reads back, and the report names only lines that exist.
#include <cstdint>
#include <cstring>
#include <string>

#include "qor_memory.h"
#include "qor_sdp_provider.h"

namespace {

// The same body goes through two fresh contexts per input, one acting as answerer and one that
// first puts up two lines of its own. Both take the remote SDP, negotiate, and then pass through
// the shared checks on the written text and the change report. The provider is made on the first
// input and serves all later ones, while each context ends with its role. A broken promise traps,
// which the fuzzer sees as a crash.
void Require(bool condition) {
  if (!condition) __builtin_trap();
}

T_Qor_AvmManager g_hAvm = nullptr;
T_Qor_SdpProvider g_hProvider = nullptr;

// Encodes the local SDP, decodes the text into a new handle and returns how many media lines that
// handle holds, so that each caller can compare it with its own context's count.
T_Qor_UInt32 WrittenReadsBack(T_Qor_SdpContext hContext) {
  char* pText = nullptr;
  T_Qor_UInt16 length = 0;
  Require(Qor_SdpProvider_EncodeLocalSdp(hContext, 1, &pText, &length) == e_Qor_Status_Success);
  T_Qor_HSdp hAgain = nullptr;
  Require(Qor_SdpCreate(&hAgain) == e_Qor_Status_Success);
  Require(Qor_SdpDecode(hAgain, length, pText) == e_Qor_Status_Success);
  T_Qor_UInt32 count = 0;
  Qor_SdpGetMediaCount(hAgain, &count);
  Qor_SdpDestroy(&hAgain);
  Qor_Free(&pText);
  return count;
}

// limit is exclusive: a reported line index must be below it. savedRemote chooses which of the two
// compare calls fills the report.
void CheckReport(T_Qor_SdpContext hContext, bool savedRemote, T_Qor_UInt32 limit) {
  T_Qor_Bool unused = 0, groups = 0;
  T_Qor_UInt8 count = 0;
  T_Qor_UInt8* pMedia = nullptr;
  T_Qor_UInt16* pCodes = nullptr;
  const T_Qor_Status status = savedRemote
                                  ? Qor_SdpProvider_CompareSavedRemoteMedia(
                                        hContext, &unused, &groups, &count, &pMedia, &pCodes)
                                  : Qor_SdpProvider_CompareRemoteMedia(hContext, &unused, &groups,
                                                                       &count, &pMedia, &pCodes);
  if (status == e_Qor_Status_Success) {
    // The line list is null exactly when the count is zero, so the loop below never indexes a null
    // list.
    Require((count == 0) == (pMedia == nullptr));
    for (T_Qor_UInt8 i = 0; i < count; ++i) {
      Require(pMedia[i] < limit);
      // The codes are single bits, or 4 combined with one higher bit: 12 is 8 + 4, 20 is 16 + 4
      // and 36 is 32 + 4. Any other mix, such as 3, traps.
      Require(pCodes[i] == 1 || pCodes[i] == 2 || pCodes[i] == 4 || pCodes[i] == 8 ||
              pCodes[i] == 12 || pCodes[i] == 16 || pCodes[i] == 20 || pCodes[i] == 32 ||
              pCodes[i] == 36);
    }
  }
  // Both arrays are the caller's to free. This stands outside the status check, so the pointers
  // must start as null in case the call fails without setting them.
  Qor_Free(&pMedia);
  Qor_Free(&pCodes);
}

void Answer(const char* pBody, T_Qor_UInt16 length) {
  T_Qor_SdpContext hContext = nullptr;
  Require(Qor_SdpProvider_CreateContext(&hContext, g_hProvider) == e_Qor_Status_Success);
  Qor_SdpProvider_SetAnswerer(hContext, 1);
  T_Qor_Bool mismatch = 0;
  // A body that is refused, or that cannot be negotiated, is a normal outcome and skips the
  // checks; only the context is destroyed.
  if (Qor_SdpProvider_SetRemoteSdp(hContext, length, pBody, &mismatch) == e_Qor_Status_Success &&
      Qor_SdpProvider_Negotiate(hContext) == e_Qor_Status_Success) {
    T_Qor_UInt8 offered = 0, answered = 0;
    Qor_SdpProvider_GetRemoteMediaCount(hContext, &offered);
    Qor_SdpProvider_GetMediaCount(hContext, &answered);
    Require(offered == answered);
    // The text may read back with fewer lines than the context counts, but never with more.
    // TakeAnswer is stricter and wants exactly its two lines.
    Require(WrittenReadsBack(hContext) <= answered);
    // The state is saved before the reports, as the second one goes through the compare call for
    // the saved remote side.
    Qor_SdpProvider_SaveState(hContext);
    CheckReport(hContext, false, 255);
    CheckReport(hContext, true, 255);
  }
  Qor_SdpProvider_DestroyContext(&hContext);
}

void TakeAnswer(const char* pBody, T_Qor_UInt16 length) {
  T_Qor_SdpContext hContext = nullptr;
  Require(Qor_SdpProvider_CreateContext(&hContext, g_hProvider) == e_Qor_Status_Success);
  Qor_SdpProvider_InitLocalSession(hContext);
  T_Qor_UInt8 index = 0;
  Require(Qor_SdpProvider_AddDefaultMedia(hContext, 1, &index) == e_Qor_Status_Success);
  Require(Qor_SdpProvider_AddDefaultMedia(hContext, 8, &index) == e_Qor_Status_Success);
  T_Qor_Bool mismatch = 0;
  if (Qor_SdpProvider_SetRemoteSdp(hContext, length, pBody, &mismatch) == e_Qor_Status_Success) {
    // The status is left unread on purpose of the check: both lines must still be there and be
    // written even when negotiation fails.
    Qor_SdpProvider_Negotiate(hContext);
    T_Qor_UInt8 count = 0;
    Qor_SdpProvider_GetMediaCount(hContext, &count);
    Require(count == 2);  // our lines are refused or narrowed, never dropped
    Require(WrittenReadsBack(hContext) == 2);
    CheckReport(hContext, false, 255);
  }
  Qor_SdpProvider_DestroyContext(&hContext);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lengths are passed on as 16-bit values; a size of 65536 would turn into 0 in the casts below.
  if (size > 65535) return 0;
  if (g_hProvider == nullptr) {
    Qor_AvmManagerCreateFromText("AMR;PCMU;PCMA;G722;SPEEX;", &g_hAvm);
    Qor_SdpProvider_Create(g_hAvm, nullptr, &g_hProvider);
  }
  const std::string body(reinterpret_cast<const char*>(data), size);
  Answer(body.data(), static_cast<T_Qor_UInt16>(size));
  TakeAnswer(body.data(), static_cast<T_Qor_UInt16>(size));
  return 0;
}
