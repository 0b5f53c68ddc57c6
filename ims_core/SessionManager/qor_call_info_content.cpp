// What a session adds to its requests (extra headers and bodies), what it
// keeps of the peer's messages (captured headers and bodies), its final
// response, its Contact and the Replaces value naming its dialog.
#include <initializer_list>
#include <string>

#include "qor_call_info.h"
#include "qor_call_info_private.h"
#include "qor_memory.h"
#include "qor_mutex.h"
#include "qor_session_media_private.h"
#include "qor_session_private.h"

namespace {

// Fills and reads the content lists of a call information record and formats the Replaces value
// that names its dialog. Added headers, bodies and capture names are copied and then appended
// under the session mutex, so the caller keeps its own handles. Extra headers and bodies are taken
// in just the four session states listed here; in another state adding them fails with
// IllegalState. Captured headers are handed out as copies, captured bodies as the very handles the
// list holds. For Replaces, the ids of the SIP call's dialog go to one formatter, which writes
// either a plain value or a whole URI.
bool MayAddContent(T_Qor_HCallInfo hCallInfo) {
  const T_Qor_Int32 state = hCallInfo->hSession->eState;
  for (T_Qor_Int32 allowed : {e_Qor_SessionState_Idle, e_Qor_SessionState_Ringing,
                              e_Qor_SessionState_Inviting, e_Qor_SessionState_Connected})
    if (state == allowed) return true;
  return false;
}

// Appends under the session lock; the caller frees the item on a failure.
T_Qor_Status Append(T_Qor_HCallInfo hCallInfo, T_Qor_Vector hVector, T_Qor_VectorItem item) {
  // The guard lives until the return, so the add runs wholly under the lock. The vector takes the
  // raw pointer: once this succeeds the item belongs to the list and the caller must not free it.
  Qor_MutexGuard guard(hCallInfo->hSession->hMutex);
  return Qor_VectorAddItem(hVector, item);
}

// Appends a copy of hSource; the copy goes again on a failure.
template <typename H, typename Destroy>
T_Qor_Status AppendCopy(T_Qor_HCallInfo hCallInfo, T_Qor_Vector hVector, H hSource,
                        T_Qor_Status (*fnCopy)(H, H*), Destroy fnDestroy) {
  // hCopy starts null because the failure path below also runs when fnCopy itself failed, so
  // fnDestroy must accept the address of a null handle.
  H hCopy = nullptr;
  T_Qor_Status status = fnCopy(hSource, &hCopy);
  if (Qor_IsSuccess(status)) status = Append(hCallInfo, hVector, hCopy);
  // One branch covers both a failed copy and a failed append. In either case the list did not take
  // the copy, so destroying it here leaves no second owner.
  if (Qor_IsFailure(status)) {
    fnDestroy(&hCopy);
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, status);
  }
  return e_Qor_Status_Success;
}

// Serves both captured lists; the pointer to member picks which one. The public count has 8 bits,
// so a longer list is reported as 255 rather than wrapped: 300 items give 255, where a bare cast
// would give 44.
T_Qor_Status Count(T_Qor_HCallInfo hCallInfo, T_Qor_Vector T_Qor_CallInfo::*list,
                   T_Qor_UInt8* pucCount) {
  if (hCallInfo == nullptr || pucCount == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, e_Qor_Status_InvalidHandle);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hCallInfo->*list, &count);
  *pucCount = static_cast<T_Qor_UInt8>(count > 255 ? 255 : count);
  return e_Qor_Status_Success;
}

// The index of the first name equal to hName, or kQorStringNotFound.
T_Qor_UInt32 FindName(T_Qor_Vector hNames, T_Qor_HString hName) {
  // Takes no lock of its own. The index holds just as long as the list is unchanged, so a caller
  // that acts on it must hold the session mutex across both steps.
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hNames, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    // order starts at 1 so that a comparison which sets nothing cannot pass for a match; 0 means
    // equal.
    T_Qor_Int8 order = 1;
    if (Qor_IsSuccess(Qor_VectorGetItemAt(hNames, i, &item)) &&
        Qor_IsSuccess(Qor_StringCompare(static_cast<T_Qor_HString>(item), hName, &order)) &&
        order == 0)
      return i;
  }
  return kQorStringNotFound;
}

// A null handle gives an empty string, so the result can be joined into a text without a check.
std::string Utf8(T_Qor_HString h) {
  std::string text;
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

}  // namespace

// ---- Extra request content -----------------------------------------------------------------

T_Qor_Status Qor_SessionManagerAddHeader(T_Qor_HCallInfo hCallInfo, T_Qor_HString hName,
                                         T_Qor_HString hValue, T_Qor_Bool bEveryRequest) {
  if (hCallInfo == nullptr || hName == nullptr || hValue == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, e_Qor_Status_InvalidHandle);
  if (!MayAddContent(hCallInfo))
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, e_Qor_Status_IllegalState);
  // The record is filled completely before it is appended, so a half-built header never shows up
  // in hExtraHeaders.
  T_Qor_CallInfoHeader* pHeader = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_CallInfoHeader), &pHeader);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hName, &pHeader->hName);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hValue, &pHeader->hValue);
  if (Qor_IsSuccess(status)) {
    pHeader->bEveryRequest = bEveryRequest;
    status = Append(hCallInfo, hCallInfo->hExtraHeaders, pHeader);
  }
  // This can run with no record at all, with only the name copied, or with both strings copied and
  // the append refused. The append comes last, so the list never holds the record freed here.
  if (Qor_IsFailure(status)) {
    Qor_SessionManagerFreeHeader(&pHeader);
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SessionManagerAddBody(T_Qor_HCallInfo hCallInfo, T_Qor_HSipBody hBody) {
  if (hCallInfo == nullptr || hBody == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, e_Qor_Status_InvalidHandle);
  if (!MayAddContent(hCallInfo))
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, e_Qor_Status_IllegalState);
  // hExtraBodies gets a copy, so hBody stays the caller's to destroy whether or not this succeeds.
  return AppendCopy(hCallInfo, hCallInfo->hExtraBodies, hBody, Qor_SipBodyCopy, Qor_SipBodyDestroy);
}

// ---- Captured content ------------------------------------------------------------------------

T_Qor_Status Qor_SessionManagerAddCapturedHeaderName(T_Qor_HCallInfo hCallInfo,
                                                     T_Qor_HString hName) {
  if (hCallInfo == nullptr || hName == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, e_Qor_Status_InvalidHandle);
  // A name may stand in the list once. A second add of an equal name fails with DuplicatedEntry
  // and leaves the list as it was, so one removal is enough to drop a name.
  if (FindName(hCallInfo->hCaptureNames, hName) != kQorStringNotFound)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, e_Qor_Status_DuplicatedEntry);
  return AppendCopy(hCallInfo, hCallInfo->hCaptureNames, hName, Qor_StringCreateCopy,
                    Qor_StringDestroy);
}

T_Qor_Status Qor_SessionManagerRemoveCapturedHeaderName(T_Qor_HCallInfo hCallInfo,
                                                        T_Qor_HString hName) {
  if (hCallInfo == nullptr || hName == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, e_Qor_Status_InvalidHandle);
  // Held from the search to the removal: a change of the list in between would make the index
  // point at another name.
  Qor_MutexGuard guard(hCallInfo->hSession->hMutex);
  const T_Qor_UInt32 index = FindName(hCallInfo->hCaptureNames, hName);
  if (index == kQorStringNotFound)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, e_Qor_Status_NotSubscribed);
  // The handle is fetched before the slot is removed, since the vector holds the only pointer to
  // the string. Removing the slot does not free the string, so it is destroyed by hand afterwards.
  // Headers already captured under this name stay in hCapturedHeaders.
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(hCallInfo->hCaptureNames, index, &item);
  Qor_VectorRemoveItemAt(hCallInfo->hCaptureNames, index);
  T_Qor_HString hOld = static_cast<T_Qor_HString>(item);
  Qor_StringDestroy(&hOld);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SessionManagerGetCapturedHeaderCount(T_Qor_HCallInfo hCallInfo,
                                                      T_Qor_UInt8* pucCount) {
  return Count(hCallInfo, &T_Qor_CallInfo::hCapturedHeaders, pucCount);
}

T_Qor_Status Qor_SessionManagerGetCapturedHeaderAt(T_Qor_HCallInfo hCallInfo, T_Qor_UInt8 ucIndex,
                                                   T_Qor_HString* phName, T_Qor_HString* phValue) {
  if (hCallInfo == nullptr || phName == nullptr || phValue == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, e_Qor_Status_InvalidHandle);
  *phName = *phValue = nullptr;
  T_Qor_VectorItem item = nullptr;
  T_Qor_Status status = Qor_VectorGetItemAt(hCallInfo->hCapturedHeaders, ucIndex, &item);
  // The cast comes before the status check, which is harmless for a null item; pHeader is followed
  // only once the fetch has succeeded.
  const T_Qor_CallInfoHeader* pHeader = static_cast<const T_Qor_CallInfoHeader*>(item);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(pHeader->hName, phName);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(pHeader->hValue, phValue);
  // The value may fail after the name was copied, so the name must go here or it would leak. On
  // success both strings belong to the caller.
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(phName);
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SessionManagerGetCapturedBodyCount(T_Qor_HCallInfo hCallInfo,
                                                    T_Qor_UInt8* pucCount) {
  return Count(hCallInfo, &T_Qor_CallInfo::hCapturedBodies, pucCount);
}

T_Qor_Status Qor_SessionManagerGetCapturedBodyAt(T_Qor_HCallInfo hCallInfo, T_Qor_UInt8 ucIndex,
                                                 T_Qor_HSipBody* phBody) {
  if (hCallInfo == nullptr || phBody == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, e_Qor_Status_InvalidHandle);
  // No copy is made, unlike for captured headers. The handle stays in hCapturedBodies, so the
  // caller must not destroy it or use it after the list is cleared.
  T_Qor_VectorItem item = nullptr;
  const T_Qor_Status status = Qor_VectorGetItemAt(hCallInfo->hCapturedBodies, ucIndex, &item);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, status);
  *phBody = static_cast<T_Qor_HSipBody>(item);
  return e_Qor_Status_Success;
}

// ---- Results
// -------------------------------------------------------------------------------------

T_Qor_Status Qor_SessionManagerGetFinalResponse(T_Qor_HCallInfo hCallInfo,
                                                T_Qor_UInt16* pusStatusCode,
                                                T_Qor_HString* phReason) {
  if (hCallInfo == nullptr || pusStatusCode == nullptr || phReason == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, e_Qor_Status_InvalidHandle);
  *pusStatusCode = hCallInfo->usFinalStatus;
  // Success with no reason text: *phReason is not written, so the caller must set it to null
  // beforehand to tell this case apart.
  if (hCallInfo->hFinalReason == nullptr) return e_Qor_Status_Success;
  T_Qor_HString hCopy = nullptr;
  const T_Qor_Status status = Qor_StringCreateCopy(hCallInfo->hFinalReason, &hCopy);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, status);
  *phReason = hCopy;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SessionManagerSetContact(T_Qor_HCallInfo hCallInfo, T_Qor_HString hContact) {
  // The session is looked at only after hCallInfo is known to be set. A session without a SIP call
  // is refused as an invalid handle, because the contact is kept by the SIP call and not in this
  // record.
  if (hCallInfo == nullptr || hContact == nullptr || hCallInfo->hSession->hSipCall == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, e_Qor_Status_InvalidHandle);
  const T_Qor_Status status = Qor_SipCallSetContact(hCallInfo->hSession->hSipCall, hContact);
  return Qor_IsFailure(status) ? QOR_SESSION_FAIL(e_Qor_SmFn_CallInfoContent, status) : status;
}

T_Qor_Status Qor_SessionManagerGetReplacesValue(T_Qor_HCallInfo hCallInfo, T_Qor_Bool bEscaped,
                                                T_Qor_HString* phValue) {
  if (hCallInfo == nullptr || phValue == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_ReplacesValue, e_Qor_Status_InvalidHandle);
  *phValue = nullptr;
  T_Qor_HString hLocalTag = nullptr, hRemoteTag = nullptr, hCallId = nullptr;
  T_Qor_Status status = hCallInfo->hSession->hSipCall == nullptr
                            ? T_Qor_Status{e_Qor_Status_UnknownFailure}
                            : Qor_SipCallGetDialogIds(hCallInfo->hSession->hSipCall, &hLocalTag,
                                                      &hRemoteTag, &hCallId);
  // A dialog is named by all three ids, so one missing tag is a failure even when the call itself
  // succeeded. The caller sees UnknownFailure for each of these cases, not the inner status.
  if (Qor_IsFailure(status) || hLocalTag == nullptr || hRemoteTag == nullptr || hCallId == nullptr)
    return QOR_SESSION_FAIL(e_Qor_SmFn_ReplacesValue, e_Qor_Status_UnknownFailure);
  // The ids are passed in another order than they were fetched: call id, remote tag, local tag.
  // All three are strings, so the compiler would not notice a swap.
  status = Qor_SessionManagerFormatReplaces(hCallInfo->hRemoteTarget, bEscaped, Utf8(hCallId),
                                            Utf8(hRemoteTag), Utf8(hLocalTag), phValue);
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(phValue);
    return QOR_SESSION_FAIL(e_Qor_SmFn_ReplacesValue, status);
  }
  return e_Qor_Status_Success;
}

// The escaped form goes into a Refer-To URI: the target with its own "?"
// header part.
T_Qor_Status Qor_SessionManagerFormatReplaces(T_Qor_HSipUri hTarget, T_Qor_Bool bEscaped,
                                              const std::string& callId,
                                              const std::string& remoteTag,
                                              const std::string& localTag, T_Qor_HString* phValue) {
  *phValue = nullptr;
  // The peer's own tag is our remote tag, and the receiver of a Replaces matches to-tag against
  // its own, hence remote goes to to-tag. Call id a@b, remote tag r and local tag l give
  // a@b;to-tag=r;from-tag=l. hTarget is not used in this form.
  if (bEscaped == 0) {
    const std::string plain = callId + ";to-tag=" + remoteTag + ";from-tag=" + localTag;
    return Qor_StringCreateFromUtf8(plain.c_str(), phValue);
  }
  // Inside a URI header part "@", ";" and "=" must be escaped. With the ids a@b, r and l this
  // gives Replaces=a%40b%3Bto-tag%3Dr%3Bfrom-tag%3Dl; the first "=" stays, as it parts the
  // header's name from its value.
  std::string escapedId = callId;
  const size_t at = escapedId.find('@');
  if (at != std::string::npos) escapedId.replace(at, 1, "%40");
  const std::string headers =
      "Replaces=" + escapedId + "%3Bto-tag%3D" + remoteTag + "%3Bfrom-tag%3D" + localTag;
  T_Qor_HSipUri hCopy = nullptr;
  T_Qor_HString hHeaders = nullptr;
  // The headers are set on a copy, so the session's remote target is not changed by asking for the
  // value.
  T_Qor_Status status = Qor_SipUriCopy(hTarget, &hCopy);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(headers.c_str(), &hHeaders);
  if (Qor_IsSuccess(status)) status = Qor_SipUriSetHeaders(hCopy, hHeaders);
  if (Qor_IsSuccess(status)) status = Qor_SipUriToString(hCopy, phValue, 1);
  // Both helpers go on success and on failure alike. What phValue holds after a failure is left to
  // the caller to destroy.
  Qor_StringDestroy(&hHeaders);
  Qor_SipUriDestroy(&hCopy);
  return status;
}
