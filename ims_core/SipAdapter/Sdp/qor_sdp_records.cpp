// Helpers over the core's vectors and strings, and the small sub-records
// (attributes, connection data, bandwidth, preconditions, rtcp data) that the
// model, the writer and the reader share.
#include "qor_sdp_internal.h"

// A null vector counts as empty and the count starts at 0, so loops over a list that was never
// created run zero times.
T_Qor_UInt32 Qor_SdpCount(T_Qor_Vector hVector) {
  T_Qor_UInt32 count = 0;
  if (hVector != nullptr) Qor_VectorGetSize(hVector, &count);
  return count;
}

// The item is written out only on success, and it may itself be null: Qor_SdpGetAttributeAt tests
// for that separately.
T_Qor_Status Qor_SdpItemAt(T_Qor_Vector hVector, T_Qor_UInt32 uiIndex, T_Qor_UInt16 function,
                           void** ppItem) {
  T_Qor_VectorItem item = nullptr;
  const T_Qor_Status status = Qor_VectorGetItemAt(hVector, uiIndex, &item);
  if (Qor_IsFailure(status)) return SDP_FAIL(function, status);
  *ppItem = item;
  return e_Qor_Status_Success;
}

// Null must be tested before the core is asked. A query that fails also reads as empty.
bool Qor_SdpIsEmpty(T_Qor_HString hText) {
  T_Qor_Bool empty = 1;
  return hText == nullptr || Qor_IsFailure(Qor_StringIsNull(hText, &empty)) || empty != 0;
}

// A null handle or a failed comparison counts as unequal; result starts at 1 so that only a
// completed comparison can report a match.
bool Qor_SdpEqualsAscii(T_Qor_HString hText, const char* pText) {
  T_Qor_Int8 result = 1;
  return hText != nullptr && Qor_IsSuccess(Qor_StringCompareAscii(hText, pText, &result)) &&
         result == 0;
}

// All or nothing: if the string at index 2 fails, those at 0 and 1 are destroyed again before the
// status goes back. Callers such as Qor_SdpConnectionCreate then free only their record.
T_Qor_Status Qor_SdpCreateStrings(T_Qor_HString* const* pphTexts, T_Qor_UInt32 uiCount) {
  for (T_Qor_UInt32 i = 0; i < uiCount; ++i) {
    const T_Qor_Status status = Qor_StringCreateNullString(pphTexts[i]);
    if (Qor_IsFailure(status)) {
      Qor_SdpDestroyStrings(pphTexts, i);
      return status;
    }
  }
  return e_Qor_Status_Success;
}

void Qor_SdpDestroyStrings(T_Qor_HString* const* pphTexts, T_Qor_UInt32 uiCount) {
  for (T_Qor_UInt32 i = 0; i < uiCount; ++i) Qor_StringDestroy(pphTexts[i]);
}

// A null source succeeds with a null copy, so an absent text stays absent instead of becoming an
// empty one. Otherwise the caller owns the new string and must destroy it.
T_Qor_Status Qor_SdpCopyText(T_Qor_HString hSource, T_Qor_HString* phCopy) {
  *phCopy = nullptr;
  if (hSource == nullptr) return e_Qor_Status_Success;
  return Qor_StringCreateCopy(hSource, phCopy);
}

namespace {

// CR and LF would end the line and start one of the text's choosing; a NUL
// ends the text early for every reader that stops there.
bool FitsOneLine(T_Qor_HString hText) {
  // Each character is searched for from index 0 and the first hit settles it: "a\nb" passes the CR
  // search and is refused at the LF.
  for (T_Qor_Char16 c : {u'\r', u'\n', u'\0'}) {
    T_Qor_UInt32 position = kQorStringNotFound;
    if (Qor_IsSuccess(Qor_StringFindChar(hText, c, 0, &position)) && position != kQorStringNotFound)
      return false;
  }
  return true;
}

}  // namespace

// The text is checked before anything is copied, so a refusal leaves *phCopy null. A null source
// is no error here, which lets an attribute have no value.
T_Qor_Status Qor_SdpCopyLineText(T_Qor_HString hSource, T_Qor_HString* phCopy) {
  *phCopy = nullptr;
  if (hSource != nullptr && !FitsOneLine(hSource))
    return QOR_CATCH(kSdpModule, fnSdpSession, e_Qor_Status_InvalidParameter);
  return Qor_SdpCopyText(hSource, phCopy);
}

T_Qor_Status Qor_SdpGetText(T_Qor_HString hField, T_Qor_HString* phOut) {
  if (phOut == nullptr) return SDP_NULL(fnSdpSession);
  *phOut = nullptr;
  const T_Qor_Status status = Qor_SdpCopyText(hField, phOut);
  return Qor_IsFailure(status) ? SDP_FAIL(fnSdpSession, status) : status;
}

// Unlike Qor_SdpCopyLineText this assigns into a string that must already exist, and a null text
// is an error.
T_Qor_Status Qor_SdpShareText(T_Qor_HString hField, T_Qor_HString hText) {
  if (hText == nullptr) return SDP_NULL(fnSdpSession);
  // Setting a field to its own handle is a no-op, answered before the line check and the
  // assignment.
  if (hField == hText) return e_Qor_Status_Success;
  if (!FitsOneLine(hText))
    return QOR_CATCH(kSdpModule, fnSdpSession, e_Qor_Status_InvalidParameter);
  const T_Qor_Status status = Qor_StringAssign(hField, hText);
  return Qor_IsFailure(status) ? SDP_FAIL(fnSdpSession, status) : status;
}

void Qor_SdpDestroyStringList(T_Qor_Vector* phList) {
  // Counting down with i - 1 keeps the unsigned index from wrapping: three entries are visited as
  // 2, 1, 0, and an empty list not at all. The strings go first because the vector is the way to
  // reach them.
  for (T_Qor_UInt32 i = Qor_SdpCount(*phList); i > 0; --i) {
    T_Qor_HString hText = Qor_SdpItem<T_Qor_HStringCell>(*phList, i - 1);
    Qor_StringDestroy(&hText);
  }
  Qor_VectorDestroy(phList);
}

// Both texts are copied, so the caller keeps its own handles. The output is written only when the
// record is complete.
T_Qor_Status Qor_SdpAttributeCreate(T_Qor_HString hName, T_Qor_HString hValue,
                                    T_Qor_SdpAttribute** ppAttribute) {
  T_Qor_SdpAttribute* pAttribute = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SdpAttribute), &pAttribute);
  if (Qor_IsFailure(status)) return status;
  *pAttribute = {nullptr, nullptr};
  status = Qor_SdpCopyLineText(hName, &pAttribute->hName);
  if (Qor_IsSuccess(status)) status = Qor_SdpCopyLineText(hValue, &pAttribute->hValue);
  // Both handles were set to null before the first copy, so the release works on a half-filled
  // record, for example when the name was copied and the value refused.
  if (Qor_IsFailure(status)) {
    Qor_SdpAttributeFree(&pAttribute);
    return status;
  }
  *ppAttribute = pAttribute;
  return e_Qor_Status_Success;
}

void Qor_SdpAttributeFree(T_Qor_SdpAttribute** ppAttribute) {
  if (*ppAttribute == nullptr) return;
  Qor_StringDestroy(&(*ppAttribute)->hName);
  Qor_StringDestroy(&(*ppAttribute)->hValue);
  Qor_Free(ppAttribute);
}

// The three strings exist from the start, as Qor_SdpShareText and the rtcp decoder assign into
// them and do not create them.
T_Qor_Status Qor_SdpConnectionCreate(T_Qor_SdpConnection** ppConnection) {
  T_Qor_SdpConnection* pConnection = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SdpConnection), &pConnection);
  if (Qor_IsFailure(status)) return status;
  T_Qor_HString* const texts[] = {&pConnection->hNetworkType, &pConnection->hAddressType,
                                  &pConnection->hAddress};
  status = Qor_SdpCreateStrings(texts, 3);
  // Qor_SdpCreateStrings has already undone its own strings, so only the record is left to free.
  if (Qor_IsFailure(status)) {
    Qor_Free(&pConnection);
    return status;
  }
  *ppConnection = pConnection;
  return e_Qor_Status_Success;
}

// Stops at the first text that is null or refused; the fields assigned before it keep their new
// values.
T_Qor_Status Qor_SdpConnectionShare(T_Qor_SdpConnection* pConnection, T_Qor_HString hNetworkType,
                                    T_Qor_HString hAddressType, T_Qor_HString hAddress) {
  T_Qor_Status status = Qor_SdpShareText(pConnection->hNetworkType, hNetworkType);
  if (Qor_IsSuccess(status)) status = Qor_SdpShareText(pConnection->hAddressType, hAddressType);
  if (Qor_IsSuccess(status)) status = Qor_SdpShareText(pConnection->hAddress, hAddress);
  return status;
}

T_Qor_Status Qor_SdpConnectionCopy(const T_Qor_SdpConnection* pSource,
                                   T_Qor_SdpConnection** ppCopy) {
  *ppCopy = nullptr;
  if (pSource == nullptr) return e_Qor_Status_Success;
  T_Qor_Status status = Qor_SdpConnectionCreate(ppCopy);
  if (Qor_IsSuccess(status)) {
    status = Qor_SdpConnectionShare(*ppCopy, pSource->hNetworkType, pSource->hAddressType,
                                    pSource->hAddress);
  }
  // Also correct when the creation itself failed: *ppCopy is then still null, and the release
  // returns at once.
  if (Qor_IsFailure(status)) Qor_SdpConnectionFree(ppCopy);
  return status;
}

void Qor_SdpConnectionFree(T_Qor_SdpConnection** ppConnection) {
  if (*ppConnection == nullptr) return;
  T_Qor_HString* const texts[] = {&(*ppConnection)->hNetworkType, &(*ppConnection)->hAddressType,
                                  &(*ppConnection)->hAddress};
  Qor_SdpDestroyStrings(texts, 3);
  Qor_Free(ppConnection);
}

T_Qor_Status Qor_SdpBandwidthCreate(T_Qor_SdpBandwidth** ppBandwidth) {
  const T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SdpBandwidth), ppBandwidth);
  if (Qor_IsSuccess(status))
    **ppBandwidth = {e_Qor_SdpBandwidthModifier_None, kSdpBandwidthDefault};
  return status;
}

// A new record starts as strength none, status e2e, direction none and no line kind; decoding
// overwrites just what it recognises.
T_Qor_Status Qor_SdpPreconditionCreate(T_Qor_SdpPrecondition** ppPrecondition) {
  T_Qor_SdpPrecondition* pPrecondition = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SdpPrecondition), &pPrecondition);
  if (Qor_IsFailure(status)) return status;
  *pPrecondition = {nullptr, e_Qor_SdpPreconditionStrength_None, e_Qor_SdpPreconditionStatus_E2e,
                    e_Qor_SdpPreconditionDirection_None, e_Qor_SdpPreconditionLine_None};
  status = Qor_StringCreateNullString(&pPrecondition->hType);
  if (Qor_IsFailure(status)) {
    Qor_Free(&pPrecondition);
    return status;
  }
  *ppPrecondition = pPrecondition;
  return e_Qor_Status_Success;
}

void Qor_SdpPreconditionFree(T_Qor_SdpPrecondition** ppPrecondition) {
  if (*ppPrecondition == nullptr) return;
  Qor_StringDestroy(&(*ppPrecondition)->hType);
  Qor_Free(ppPrecondition);
}

// The record owns its connection data, which is null when the attribute gave a port alone;
// Qor_SdpConnectionFree accepts that.
void Qor_SdpRtcpFree(T_Qor_SdpRtcp** ppRtcp) {
  if (*ppRtcp == nullptr) return;
  Qor_SdpConnectionFree(&(*ppRtcp)->pConnection);
  Qor_Free(ppRtcp);
}

// The outputs run address, address type, network type, the reverse of Qor_SdpConnectionShare. All
// have the same type, so the compiler will not catch a swap. The caller gets three strings to
// destroy, or three nulls in the source's place where a field is null.
T_Qor_Status Qor_SdpGetConnectionTexts(const T_Qor_SdpConnection* pConnection,
                                       T_Qor_HString* phAddress, T_Qor_HString* phAddressType,
                                       T_Qor_HString* phNetworkType) {
  *phAddress = *phAddressType = *phNetworkType = nullptr;
  T_Qor_Status status = Qor_SdpCopyText(pConnection->hAddress, phAddress);
  if (Qor_IsSuccess(status)) status = Qor_SdpCopyText(pConnection->hAddressType, phAddressType);
  if (Qor_IsSuccess(status)) status = Qor_SdpCopyText(pConnection->hNetworkType, phNetworkType);
  // A later copy may fail after earlier ones succeeded; destroying all three keeps the caller from
  // owning part of a result.
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(phAddress);
    Qor_StringDestroy(phAddressType);
    Qor_StringDestroy(phNetworkType);
    return SDP_FAIL(fnSdpMediaConnection, status);
  }
  return status;
}

bool Qor_SdpEqualsView(T_Qor_HString hText, std::string_view text) {
  T_Qor_UInt32 length = 0;
  T_Qor_Int8 result = 1;
  // Lengths are compared first, so "IP" and "IP4" differ at 2 against 3 without a look at their
  // contents. A failed length query counts as unequal.
  if (hText == nullptr || Qor_IsFailure(Qor_StringGetLength(hText, &length)) ||
      length != text.size())
    return false;
  // Two empty texts are equal; returning here also keeps the null data pointer of a default view
  // out of the comparison.
  if (text.empty()) return true;
  return Qor_IsSuccess(Qor_StringCompareBytes(hText, text.data(), 0, length, &result)) &&
         result == 0;
}
