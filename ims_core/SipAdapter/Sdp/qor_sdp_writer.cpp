// The SDP text writer: emits what the model holds, line by line in a fixed
// order, leaving out every line whose fields are absent. Lines end in CR LF.
// The text grows in one core string; numbers go through one scratch string.
#include "qor_sdp_writer_internal.h"

#include <iterator>

T_Qor_Status Qor_SdpPut(T_Qor_SdpWriter& w, const char* pText) {
  return Qor_StringAppendAscii(w.hText, pText);
}

T_Qor_Status Qor_SdpPutText(T_Qor_SdpWriter& w, T_Qor_HString hText) {
  return Qor_SdpIsEmpty(hText) ? kSdpOk : Qor_StringAppendString(w.hText, hText);
}

T_Qor_Status Qor_SdpEndLine(T_Qor_SdpWriter& w) { return Qor_SdpPut(w, "\r\n"); }

T_Qor_Status Qor_SdpPutConnection(T_Qor_SdpWriter& w, const char* pPrefix,
                                  const T_Qor_SdpConnection& connection, bool bEndLine) {
  SDP_PASS(Qor_SdpPut(w, pPrefix));
  SDP_PASS(Qor_SdpPutText(w, connection.hNetworkType));
  SDP_PASS(Qor_SdpPut(w, " "));
  SDP_PASS(Qor_SdpPutText(w, connection.hAddressType));
  SDP_PASS(Qor_SdpPut(w, " "));
  SDP_PASS(Qor_SdpPutText(w, connection.hAddress));
  return bEndLine ? Qor_SdpEndLine(w) : kSdpOk;
}

namespace {

// The reader keeps every attribute line it took in, also those whose values
// it structured; those lines are written from the structured fields alone,
// or a body read and written again would carry them twice.
bool IsOneOf(T_Qor_HString hName, const char* const* ppNames, size_t uiCount) {
  for (size_t i = 0; i < uiCount; ++i) {
    if (Qor_SdpEqualsAscii(hName, ppNames[i])) return true;
  }
  return false;
}

const char* const kSessionStructured[] = {"group"};

const char* const kGroupPrefixes[] = {nullptr, "a=group:LS ", "a=group:FID ", "a=group:SRF "};

// "a=name" and ":value" only when there is a value: an empty value after the
// colon is not valid SDP, and the reader keeps flag attributes as empty texts.
T_Qor_Status PutAttribute(T_Qor_SdpWriter& w, const T_Qor_SdpAttribute* pAttribute) {
  SDP_PASS(Qor_SdpPut(w, "a="));
  SDP_PASS(Qor_SdpPutText(w, pAttribute->hName));
  if (!Qor_SdpIsEmpty(pAttribute->hValue)) {
    SDP_PASS(Qor_SdpPut(w, ":"));
    SDP_PASS(Qor_SdpPutText(w, pAttribute->hValue));
  }
  return Qor_SdpEndLine(w);
}

}  // namespace

T_Qor_Status Qor_SdpPutAttributes(T_Qor_SdpWriter& w, T_Qor_Vector hAttributes,
                                  const char* const* ppStructured, size_t uiStructured) {
  for (T_Qor_UInt32 i = 0; i < Qor_SdpCount(hAttributes); ++i) {
    const T_Qor_SdpAttribute* pAttribute = Qor_SdpItem<T_Qor_SdpAttribute>(hAttributes, i);
    if (pAttribute->hName == nullptr || IsOneOf(pAttribute->hName, ppStructured, uiStructured))
      continue;
    SDP_PASS(PutAttribute(w, pAttribute));
  }
  return e_Qor_Status_Success;
}

namespace {

T_Qor_Status PutGroup(T_Qor_SdpWriter& w, const T_Qor_SdpGroup* pGroup) {
  const char* pPrefix = Qor_SdpWordOf(kGroupPrefixes, pGroup->eSemantics);
  if (pPrefix == nullptr) return e_Qor_Status_Success;
  SDP_PASS(Qor_SdpPut(w, pPrefix));
  for (T_Qor_UInt32 i = 0; i < pGroup->ucCount; ++i) {
    // The reader keeps each mid digit less one in a byte ("0" as 255): one
    // more, in the byte again, is the digit.
    SDP_PASS(Qor_SdpPutNumber(w, "%d ",
                              static_cast<int>(static_cast<T_Qor_UInt8>(pGroup->pMids[i] + 1))));
  }
  return Qor_SdpEndLine(w);
}

T_Qor_Status EncodeSessionPart(T_Qor_SdpWriter& w, const T_Qor_Sdp* pSdp) {
  SDP_PASS(Qor_SdpPutNumber(w, "v=%u\r\n", pSdp->uiVersion));
  if (!Qor_SdpIsEmpty(pSdp->hOriginUser)) {
    const T_Qor_HString fields[] = {pSdp->hOriginSessionId, pSdp->hOriginSessionVersion};
    SDP_PASS(Qor_SdpPut(w, "o="));
    SDP_PASS(Qor_SdpPutText(w, pSdp->hOriginUser));
    for (T_Qor_HString hField : fields) {
      SDP_PASS(Qor_SdpPut(w, " "));
      SDP_PASS(Qor_SdpPutText(w, hField));
    }
    const T_Qor_SdpConnection origin{pSdp->hOriginNetworkType, pSdp->hOriginAddressType,
                                     pSdp->hOriginAddress};
    SDP_PASS(Qor_SdpPutConnection(w, " ", origin, true));
  }
  if (!Qor_SdpIsEmpty(pSdp->hSessionName)) {
    SDP_PASS(Qor_SdpPut(w, "s="));
    SDP_PASS(Qor_SdpPutText(w, pSdp->hSessionName));
    SDP_PASS(Qor_SdpEndLine(w));
  }
  if (!Qor_SdpIsEmpty(pSdp->hConnectionAddress)) {
    const T_Qor_SdpConnection connection{pSdp->hConnectionNetworkType, pSdp->hConnectionAddressType,
                                         pSdp->hConnectionAddress};
    SDP_PASS(Qor_SdpPutConnection(w, "c=", connection, true));
  }
  // RFC 4566 puts the session bandwidth before the times; after them the
  // body is not SDP, and readers (ours included) refuse it.
  if (pSdp->pBandwidth != nullptr && pSdp->pBandwidth->eModifier == e_Qor_SdpBandwidthModifier_AS) {
    SDP_PASS(Qor_SdpPutNumber(w, "b=AS:%d\r\n", pSdp->pBandwidth->iValue));
  }
  if (pSdp->iStartTime != kSdpAbsent && pSdp->iStopTime != kSdpAbsent) {
    SDP_PASS(Qor_SdpPutNumber(w, "t=%u", static_cast<unsigned>(pSdp->iStartTime)));
    SDP_PASS(Qor_SdpPutNumber(w, " %u\r\n", static_cast<unsigned>(pSdp->iStopTime)));
  }
  for (T_Qor_UInt32 i = 0; i < Qor_SdpCount(pSdp->hGroups); ++i) {
    SDP_PASS(PutGroup(w, Qor_SdpItem<T_Qor_SdpGroup>(pSdp->hGroups, i)));
  }
  return Qor_SdpPutAttributes(w, pSdp->hAttributes, kSessionStructured,
                              std::size(kSessionStructured));
}

}  // namespace

T_Qor_Status Qor_SdpEncode(T_Qor_HSdp hSdp, T_Qor_UInt32 bWritePreconditions,
                           T_Qor_UInt32* puiLength, char** ppText) {
  if (puiLength != nullptr) *puiLength = 0;
  if (ppText != nullptr) *ppText = nullptr;
  if (hSdp == nullptr || puiLength == nullptr || ppText == nullptr) return SDP_NULL(fnSdpEncode);
  T_Qor_SdpWriter w{nullptr, nullptr};
  T_Qor_Status status = Qor_StringCreateWithCapacity(1024, &w.hText);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateNullString(&w.hScratch);
  if (Qor_IsSuccess(status)) status = EncodeSessionPart(w, hSdp);
  for (T_Qor_UInt32 i = 0; Qor_IsSuccess(status) && i < Qor_SdpCount(hSdp->hMedia); ++i) {
    status = Qor_SdpEncodeMedia(w, Qor_SdpItem<T_Qor_SdpMedia>(hSdp->hMedia, i),
                                static_cast<T_Qor_UInt8>(bWritePreconditions));
  }
  T_Qor_UInt32 size = 0;
  char* pText = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_StringGetUtf8Size(w.hText, &size);
  if (Qor_IsSuccess(status)) status = Qor_Alloc(size, reinterpret_cast<void**>(&pText));
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8(w.hText, pText);
  Qor_StringDestroy(&w.hText);
  Qor_StringDestroy(&w.hScratch);
  if (Qor_IsFailure(status)) {
    Qor_Free(&pText);
    return SDP_FAIL(fnSdpEncode, status);
  }
  *ppText = pText;
  *puiLength = size - 1;
  return e_Qor_Status_Success;
}
