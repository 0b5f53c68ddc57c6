// Listener calls: the one dispatcher that calls the event's slot of each
// listener, the remote party report, the captured headers and bodies, and
// the changed media of a received SDP.
#include "qor_call_info_private.h"
#include "qor_memory.h"
#include "qor_session_media.h"
#include "qor_session_private.h"
#include "qor_session_text.h"
#include "qor_trace.h"

namespace {

// Carries session events to the registered listeners. A caller fills an event with a slot number
// and that slot's values, QorSessionNotify ties it to the session, and Dispatch lets CallSlot pick
// the matching callback. The same event object goes to the listeners and back, so an answer such
// as bKeep reaches the caller through it. Captured headers and bodies are gathered in the call
// info, reported with a slot and then cleared, unless the notification ended the session's
// lifetime.
enum : T_Qor_UInt16 { kFnDispatch = 20, kFnCapture = 21 };

// What the slot-7 dispatcher does for every listener before looking at the slot.
bool ConfirmConnected(T_Qor_HSession h) {
  T_Qor_UInt8 ucCount = 0;
  Qor_SessionManagerGetMediaCount(h->hCallInfo, &ucCount);
  // From here on the present media count as resolved, so a later QorSessionResolveThen without
  // bAll looks up only added ones: with 2 resolved and 3 present, only index 2 is asked.
  h->ucMediaResolved = ucCount;
  if (h->hCallInfo->hSdp != nullptr)
    QorSessionCleanupFailure(Qor_SdpProvider_SaveState(h->hCallInfo->hSdp));
  const T_Qor_Status status = Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Confirmed);
  if (Qor_IsFailure(status)) QOR_SESSION_FAIL(kFnDispatch, status);
  return Qor_IsSuccess(status);
}

T_Qor_Status CallSlot(const T_Qor_SessionListener& l, T_Qor_UserData u, T_Qor_SessionEvent* e) {
  const T_Qor_HSession h = e->hSession;
  switch (e->iSlot) {
    case 0:
      return l.fnRetryAfter ? l.fnRetryAfter(u, h, e->uiValue, &e->bKeep) : 10;
    case 1:
      return l.fnRemoteParty ? l.fnRemoteParty(u, h) : 10;
    case 2:
      return l.fnMediaApplied ? l.fnMediaApplied(u, h, e->bFlag1, e->bFlag2) : 10;
    case 3:  // asked only while nobody refused
      // The caller starts with bKeep at 1. Once a listener sets it to 0, later listeners are not
      // called, so none of them can overwrite the refusal.
      return l.fnMediaChanged && e->bKeep ? l.fnMediaChanged(u, h, e->pIndexes, e->ucCount, &e->bKeep)
                                          : 10;
    case 4:
      return l.fnResourcesReady ? l.fnResourcesReady(u, h) : 10;
    case 5:
      return l.fnRinging ? l.fnRinging(u, h, e->bFlag1, e->bFlag2,
                                       h->eEarlyMedia == e_Qor_SessionEarlyMedia_Authorised)
                         : 10;
    case 6:
      return l.fnAlerting ? l.fnAlerting(u, h) : 10;
    case 7:
      // If the dialog cannot be confirmed, fnConnected is not called and the result is the same 10
      // as for an empty callback.
      if (!ConfirmConnected(h)) return 10;
      return l.fnConnected ? l.fnConnected(u, h, e->bFlag1, e->bFlag2) : 10;
    case 8:
      return l.fnBearerChanged ? l.fnBearerChanged(u, h, static_cast<T_Qor_UInt8>(e->uiValue))
                               : 10;
    case 9:
      return l.fnModifyOffered
                 ? l.fnModifyOffered(u, h, e->bFlag1, e->bFlag2, e->pDecisions, e->ucCount)
                 : 10;
    case 10:
      return l.fnModifyResult ? l.fnModifyResult(u, h, e->usResult, e->usStatusCode, e->hReason,
                                                 e->pDecisions, e->ucCount)
                              : 10;
    case 11:
      return l.fnOptions ? l.fnOptions(u, h, e->hMessage, e->phAnswer) : 10;
    case 12:
      return l.fnOptionsAnswer ? l.fnOptionsAnswer(u, h, e->hMessage) : 10;
    case 13:
      return l.fnEnded ? l.fnEnded(u, h, h->eEndReason) : 10;
    case 14:
      return l.fnRedirected ? l.fnRedirected(u, h) : 10;
    case 15:
      return l.fnReserved ? l.fnReserved(u, h) : 10;
    default:
      return 10;
  }
}

void Dispatch(void* pArg, void* pRecord, T_Qor_UserData user) {
  auto* pEvent = static_cast<T_Qor_SessionEvent*>(pArg);
  const auto& listener = *static_cast<const T_Qor_SessionListener*>(pRecord);
  Qor_TraceMessageValueAscii(3, kQorSessionModule, __LINE__, kFnDispatch, 5, pEvent->iSlot,
                             "session listener slot");
  const T_Qor_Status status = CallSlot(listener, user, pEvent);
  // Dispatch returns nothing, so a callback's failure ends here and does not reach the sender of
  // the event.
  if (Qor_IsFailure(status)) QorSessionCleanupFailure(status);
}

// Appends a name and value pair for each header found under the wanted names. On failure the pairs
// already added stay in the vector, and the caller has to clear them.
T_Qor_Status CopyHeaders(T_Qor_HCallInfo hInfo, T_Qor_HSipMessage hMessage, T_Qor_Bool* pbAny) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hInfo->hCaptureNames, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hInfo->hCaptureNames, i, &item);
    auto hName = static_cast<T_Qor_HString>(item);
    T_Qor_UInt16* pIterator = nullptr;
    T_Qor_HString hValue = nullptr;
    T_Qor_Int32 iMode = 0;
    T_Qor_Status status = e_Qor_Status_Success;
    while (Qor_IsSuccess(status) &&
           Qor_IsSuccess(Qor_SipMessageGetHeaderByName(hMessage, hName, iMode, &pIterator, &hValue))) {
      // The first lookup of a name runs with mode 0 and later ones with mode 1 on the same
      // iterator; both start afresh for the next name.
      iMode = 1;
      T_Qor_CallInfoHeader* pPair = nullptr;
      status = Qor_AllocT(sizeof *pPair, &pPair);
      if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hName, &pPair->hName);
      if (Qor_IsSuccess(status)) {
        pPair->hValue = hValue;
        // The pair now holds the value. Without this reset, the destroy at the end of the loop
        // body would release a string the pair still refers to.
        hValue = nullptr;
        status = Qor_VectorAddItem(hInfo->hCapturedHeaders, pPair);
      }
      if (Qor_IsFailure(status)) Qor_SessionManagerFreeHeader(&pPair);
      Qor_StringDestroy(&hValue);
      if (Qor_IsSuccess(status)) *pbAny = 1;
    }
    // Freed before the status check so that the failure path releases the iterator too.
    Qor_SipMessageFreeHeaderIterator(&pIterator);
    if (Qor_IsFailure(status)) return status;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status CopyBodies(T_Qor_HCallInfo hInfo, T_Qor_HSipMessage hMessage, T_Qor_Bool* pbAny) {
  T_Qor_UInt8 ucCount = 0;
  Qor_SipMessageGetBodyCount(hMessage, &ucCount);
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i) {
    T_Qor_HString hType = nullptr;
    Qor_SipMessageGetBodyContentType(hMessage, i, &hType);
    const bool bSdp = QorSessionEqualNoCase(QorSessionText(hType), "application/sdp");
    Qor_StringDestroy(&hType);
    // SDP is handled through the media negotiation, so only the other bodies are captured.
    if (bSdp) continue;
    T_Qor_HSipBody hBody = nullptr, hCopy = nullptr;
    T_Qor_Status status = Qor_SipMessageGetBodyAt(hMessage, i, &hBody);
    // The vector gets a copy, so the captured body does not depend on the message it came from.
    if (Qor_IsSuccess(status)) status = Qor_SipBodyCopy(hBody, &hCopy);
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hInfo->hCapturedBodies, hCopy);
    if (Qor_IsFailure(status)) {
      Qor_SipBodyDestroy(&hCopy);
      return status;
    }
    *pbAny = 1;
  }
  return e_Qor_Status_Success;
}

}  // namespace

// Anyone who goes on using the session after this call must first check the result for
// e_Qor_Status_EndedLifetime.
T_Qor_Status QorSessionNotify(T_Qor_HSession* phSession, T_Qor_SessionEvent* pEvent) {
  pEvent->hSession = *phSession;
  return Qor_SessionManagerNotifyListeners(phSession, Dispatch, pEvent);
}

T_Qor_Status QorSessionNotifySlot(T_Qor_HSession* phSession, T_Qor_Int32 iSlot) {
  // All other fields are zero or null, so this shortcut suits slots that need no values from the
  // event, such as 1, 4, 13, 14 and 15.
  T_Qor_SessionEvent event{};
  event.iSlot = iSlot;
  return QorSessionNotify(phSession, &event);
}

void QorSessionEnd(T_Qor_HSession* phSession, T_Qor_Int32 eReason) {
  T_Qor_HSession h = *phSession;
  // Reason and states are set before slot 13 is notified, because CallSlot reads the reason from
  // the session and not from the event. The notification's result is dropped, so callers must not
  // touch the session afterwards.
  h->eEndReason = eReason;
  QorSessionSetState(h, e_Qor_SessionState_Disconnected);
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Terminated);
  QorSessionNotifySlot(phSession, 13);
}

T_Qor_Status Qor_SessionManagerReportRemoteParty(T_Qor_HSession* phSession,
                                                 T_Qor_HSipMessage hMessage) {
  T_Qor_HSession h = *phSession;
  if (h->bIdentityNotified) return e_Qor_Status_Success;
  // Set before the refresh and the callbacks, so a further response of the same set-up does not
  // report the party again. Qor_SessionManagerSendInitialInvite resets it.
  h->bIdentityNotified = 1;
  if (hMessage != nullptr) {
    const T_Qor_Status status = Qor_SessionManagerRefreshFromMessage(h, hMessage);
    if (Qor_IsFailure(status)) return status;
  }
  return QorSessionNotifySlot(phSession, 1);
}

T_Qor_Status Qor_SessionManagerDeliverCaptured(T_Qor_HSession* phSession,
                                               T_Qor_HSipMessage hMessage, T_Qor_Int32 iSlot) {
  T_Qor_HSession h = *phSession;
  T_Qor_HCallInfo hInfo = h->hCallInfo;
  T_Qor_Bool bHeaders = 0, bBodies = 0;
  T_Qor_Status status = CopyHeaders(hInfo, hMessage, &bHeaders);
  if (Qor_IsSuccess(status)) status = CopyBodies(hInfo, hMessage, &bBodies);
  // Either copy step may have stored part of its items. Both lists are emptied, including anything
  // an earlier call collected with a negative slot.
  if (Qor_IsFailure(status)) {
    Qor_SessionManagerClearHeaders(hInfo->hCapturedHeaders);
    Qor_SessionManagerClearBodies(hInfo->hCapturedBodies);
    return QOR_SESSION_FAIL(kFnCapture, status);
  }
  if (iSlot < 0) return e_Qor_Status_Success;  // collected for a later report
  // With nothing captured the report is skipped, except in Ringing and Connected: a plain 180
  // still reaches slot 5 because OnRinging sets Ringing first, while a plain 183 in Connecting
  // causes no slot 2 call.
  if (!bHeaders && !bBodies && h->eState != e_Qor_SessionState_Ringing &&
      h->eState != e_Qor_SessionState_Connected)
    return e_Qor_Status_Success;
  T_Qor_SessionEvent event{};
  event.iSlot = iSlot;
  event.bFlag1 = bHeaders;
  event.bFlag2 = bBodies;
  status = QorSessionNotify(phSession, &event);
  // The lists belong to the call info, which must not be touched once the session's lifetime has
  // ended.
  if (status == e_Qor_Status_EndedLifetime) return status;
  Qor_SessionManagerClearHeaders(hInfo->hCapturedHeaders);
  Qor_SessionManagerClearBodies(hInfo->hCapturedBodies);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SessionManagerOfferMediaChange(T_Qor_HSession* phSession, T_Qor_UInt8* pbKeep) {
  *pbKeep = 1;
  T_Qor_SdpContext hSdp = (*phSession)->hCallInfo->hSdp;
  T_Qor_Bool bUnused = 0, bGroups = 0;
  T_Qor_UInt8 ucCount = 0;
  T_Qor_UInt8* pIndexes = nullptr;
  T_Qor_UInt16* pMarks = nullptr;
  T_Qor_Status status =
      Qor_SdpProvider_CompareRemoteMedia(hSdp, &bUnused, &bGroups, &ucCount, &pIndexes, &pMarks);
  if (Qor_IsFailure(status)) return status;
  // The count is an 8-bit value, so at most 255 indexes can be written here.
  T_Qor_UInt8 aChanged[256];
  T_Qor_UInt8 ucChanged = 0;
  // Keeps only the indexes with a nonzero mark: indexes 0, 1, 2 with marks 0, 4, 0 leave the
  // single index 1.
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i)
    if (pMarks[i] != 0) aChanged[ucChanged++] = pIndexes[i];
  Qor_Free(&pIndexes);
  Qor_Free(&pMarks);
  // Nothing changed, so no listener is asked and *pbKeep stays 1.
  if (ucChanged == 0) return e_Qor_Status_Success;
  T_Qor_SessionEvent event{};
  event.iSlot = 3;
  // The list lies on this function's stack, so a listener may use it only during the callback.
  event.pIndexes = aChanged;
  event.ucCount = ucChanged;
  event.bKeep = 1;
  status = QorSessionNotify(phSession, &event);
  *pbKeep = event.bKeep;
  return status;
}
