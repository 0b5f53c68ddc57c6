// A new INVITE from the SIP adapter: the checks (handlers present, option
// tags, loops, Replaces, the SDP offer), the binding of a new session to the
// call, and the choice of the incoming-session handler that takes it.
#include "qor_call_info_private.h"
#include "qor_memory.h"
#include "qor_session_media.h"
#include "qor_session_private.h"
#include "qor_session_text.h"
#include "qor_trace.h"

namespace {

enum : T_Qor_UInt16 { kFnIncoming = 100, kFnHandlers = 101 };

// The outcome of a check: continue, or the final response to send.
struct Verdict {
  // A status of 0 means that the check passed, so "return {}" reads as "go on".
  T_Qor_UInt16 usStatus = 0;
  T_Qor_UInt16 usWarn = 0;
};

// Gives the first header of that name. The value is null when it is absent, which callers test
// instead of the status; otherwise the caller owns the text.
T_Qor_Status NamedHeader(T_Qor_HSipMessage hMessage, const char* pName, T_Qor_HString* phValue) {
  T_Qor_HString hName = nullptr;
  T_Qor_UInt16* pIterator = nullptr;
  *phValue = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(pName, &hName);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageGetHeaderByName(hMessage, hName, 0, &pIterator, phValue);
  Qor_SipMessageFreeHeaderIterator(&pIterator);
  Qor_StringDestroy(&hName);
  return status;
}

// Refuses an INVITE for which no session exists yet, and lets the call go.
void RefuseCall(T_Qor_HSipCall hCall, T_Qor_UInt16 usStatus, T_Qor_HString hUnsupported) {
  if (hUnsupported != nullptr) {
    T_Qor_HSipMessage hMessage = nullptr;
    T_Qor_HString hName = nullptr;
    // The Unsupported header has to be in the outgoing message before the response is sent. If it
    // cannot be added, the refusal still goes out without it.
    if (Qor_IsSuccess(Qor_SipCallGetOutgoingMessage(hCall, &hMessage)) &&
        Qor_IsSuccess(Qor_StringCreateFromAscii("Unsupported", &hName)))
      QorSessionCleanupFailure(Qor_SipMessageAddHeader(hMessage, hName, hUnsupported, 0));
    Qor_StringDestroy(&hName);
  }
  QorSessionCleanupFailure(Qor_SipCallSendResponse(hCall, e_Qor_SipCallRequest_Invite, usStatus, 0));
  // The handle was passed by value, so the caller's copy is dead after this and must not be used.
  // hUnsupported still belongs to the caller.
  Qor_SipCallDestroy(&hCall);
}

// A loop: this side's URI is one of the P-Forward-History entries (compared as URIs).
bool InHistory(T_Qor_HString hHistory, T_Qor_HSipUri hOwn) {
  bool bFound = false;
  QorSessionForEachHistoryEntry(QorSessionText(hHistory), [&](std::string_view entry) {
    T_Qor_HString hEntry = nullptr;
    T_Qor_HSipUri hUri = nullptr;
    T_Qor_Bool bEqual = 0;
    if (Qor_IsSuccess(Qor_StringCreateFromBytes(entry.data(), static_cast<T_Qor_UInt32>(entry.size()),
                                                &hEntry)) &&
        Qor_IsSuccess(Qor_SipUriParse(&hUri, hEntry)))
      Qor_SipUriCompare(hUri, hOwn, &bEqual);
    // The walk goes on after a match, so the result is accumulated; a later entry that differs
    // must not undo it. An entry that does not parse counts as different.
    bFound = bFound || bEqual;
    Qor_SipUriDestroy(&hUri);
    Qor_StringDestroy(&hEntry);
  });
  return bFound;
}

// Keeps the history in the session and adds this side to it. With "A,B" received and C as our URI
// it becomes "A,B,C"; with B as our URI the INVITE has come round again and gets 482.
Verdict CheckHistory(T_Qor_HSession h, T_Qor_HSipMessage hInvite) {
  NamedHeader(hInvite, "P-Forward-History", &h->hForwardHistory);
  T_Qor_HSipUri hOwn = nullptr;
  T_Qor_HString hText = nullptr;
  // Without a readable identity of our own no loop can be detected, so the check is skipped and
  // the call goes on.
  if (Qor_IsFailure(Qor_SipCallGetIdentityUri(h->hSipCall, &hOwn)) ||
      Qor_IsFailure(Qor_SipUriToString(hOwn, &hText, 1))) {
    Qor_SipUriDestroy(&hOwn);
    return {};
  }
  Verdict verdict;
  if (h->hForwardHistory != nullptr && InHistory(h->hForwardHistory, hOwn)) {
    verdict.usStatus = 482;
  } else if (h->hForwardHistory != nullptr) {
    Qor_StringAppendAscii(h->hForwardHistory, ",");
    Qor_StringAppendString(h->hForwardHistory, hText);
  } else {
    // An INVITE without a history starts one with our URI.
    Qor_StringCreateCopy(hText, &h->hForwardHistory);
  }
  Qor_StringDestroy(&hText);
  Qor_SipUriDestroy(&hOwn);
  return verdict;
}

Verdict CheckReplaces(T_Qor_HSession h, T_Qor_HSipMessage hInvite) {
  NamedHeader(hInvite, "Replaces", &h->hReplaces);
  if (h->hReplaces == nullptr) return {};
  T_Qor_Int32 eMatch = 0;
  T_Qor_HSession hReplaced = nullptr;
  Qor_SessionManagerFindReplacedSession(h, &eMatch, &hReplaced);
  // No match gives 481 and a match of kind 4 gives 603; other kinds let the INVITE through. The
  // Replaces text stays in the session.
  if (eMatch == 0) return {481, 0};
  if (eMatch == 4) return {603, 0};
  return {};
}

// Settles who owes what. With an offer in the INVITE we owe an answer. Without one, our response
// must carry the offer, and the peer's answer comes in the PRACK or ACK.
Verdict ReadOffer(T_Qor_HSession h, T_Qor_HSipMessage hInvite) {
  T_Qor_SdpContext hSdp = h->hCallInfo->hSdp;
  T_Qor_UInt32 eReason = 0;
  const T_Qor_Status status = Qor_SessionManagerParseRemoteSdp(hInvite, hSdp, &eReason);
  if (Qor_IsSuccess(status)) {
    T_Qor_Bool bNone = 0;
    Qor_SessionManagerHasNoUsableMedia(&bNone, hSdp);
    // SDP that parses but leaves no media we can use is refused here, before a handler is asked.
    if (bNone) return {488, 304};
    h->bAnswerPending = h->bReserveQos = 1;
    QorSessionCleanupFailure(Qor_SessionManagerSyncMediaEntries(h->hCallInfo, 1));
    Qor_SessionManagerArePreconditionsMet(hSdp, 0, &h->bRemoteQosMet);
    h->bOfferPending = 0;
    return {};
  }
  switch (Qor_StatusCode(status)) {
    case e_Qor_Status_NotFound:  // the offer goes in our first reliable answer
      h->bAnswerPending = h->bOfferPending = 1;
      // Nothing can be reserved before the peer has answered; OnPrack and OnAck set this flag when
      // the answer arrives.
      h->bReserveQos = 0;
      // Examine made us the answerer before the INVITE was read. Without an offer the roles
      // change, so that is undone here.
      QorSessionCleanupFailure(Qor_SdpProvider_SetAnswerer(hSdp, 0));
      return {};
    case e_Qor_Status_NotSupported:
      return {415, 0};
    default:
      return {488, static_cast<T_Qor_UInt16>(eReason == 1 ? 301 : 307)};
  }
}

// The remote party is the From of the INVITE and the local one the identity of the call. The old
// URIs are released first because the getters write new handles into the same fields.
T_Qor_Status TakeParties(T_Qor_HSession h, T_Qor_HSipMessage hInvite) {
  T_Qor_HCallInfo hInfo = h->hCallInfo;
  Qor_SipUriDestroy(&hInfo->hRemoteUri);
  Qor_SipUriDestroy(&hInfo->hLocalUri);
  T_Qor_Status status = Qor_SipMessageGetFromUri(hInvite, &hInfo->hRemoteUri);
  if (Qor_IsSuccess(status)) status = Qor_SipCallGetIdentityUri(h->hSipCall, &hInfo->hLocalUri);
  if (Qor_IsFailure(status)) return status;
  // Contact, P-Media-Authorization and (on IMS lines only) P-Asserted-Identity.
  return Qor_SessionManagerRefreshFromMessage(h, hInvite);
}

bool FilterMatches(const T_Qor_SessionHeaderFilter* pFilter, T_Qor_HSipMessage hInvite) {
  T_Qor_UInt16* pIterator = nullptr;
  T_Qor_HString hValue = nullptr;
  bool bMatch = false;
  // Goes through the headers of that name until one matches. An INVITE without the header does not
  // match, whatever value the filter wants.
  for (T_Qor_Int32 iMode = 0; !bMatch && Qor_IsSuccess(Qor_SipMessageGetHeaderByName(
                                             hInvite, pFilter->hName, iMode, &pIterator, &hValue));
       iMode = 1) {
    T_Qor_Int8 iResult = 1;
    // The filter's own comparison sees only the first header of the name, and accepts only with a
    // result of 10 together with bFound. Further headers are compared as text without regard to
    // case.
    if (iMode == 0 && pFilter->fnCompare != nullptr) {
      T_Qor_UInt8 bFound = 0;
      bMatch = pFilter->fnCompare(pFilter->hName, pFilter->hValue, hValue, &bFound) == 10 && bFound;
    } else {
      bMatch = Qor_IsSuccess(Qor_StringCompareNoCase(hValue, pFilter->hValue, &iResult)) && iResult == 0;
    }
    Qor_StringDestroy(&hValue);
  }
  Qor_SipMessageFreeHeaderIterator(&pIterator);
  return bMatch;
}

// All filters must match. A handler without filters takes part in every INVITE.
bool HandlerMatches(const T_Qor_SessionHandler* p, T_Qor_HSipMessage hInvite) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(p->hFilters, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(p->hFilters, i, &item);
    if (!FilterMatches(static_cast<const T_Qor_SessionHeaderFilter*>(item), hInvite)) return false;
  }
  return true;
}

// The handler sees the headers it named, and the non-SDP bodies.
void ShowInvite(T_Qor_HSession* ph, const T_Qor_SessionHandler* p, T_Qor_HSipMessage hInvite) {
  // The handler's header names are added just for this delivery and removed after it, so they do
  // not affect what is captured from later messages or shown to the next handler.
  T_Qor_HCallInfo hInfo = (*ph)->hCallInfo;
  for (T_Qor_UInt8 i = 0; i < p->ucHeaderNameCount; ++i)
    Qor_SessionManagerAddCapturedHeaderName(hInfo, p->phHeaderNames[i]);
  Qor_SessionManagerDeliverCaptured(ph, hInvite, -1);
  for (T_Qor_UInt8 i = 0; i < p->ucHeaderNameCount; ++i)
    Qor_SessionManagerRemoveCapturedHeaderName(hInfo, p->phHeaderNames[i]);
}

// A late offer (RFC 3261 13.2.1: an INVITE without SDP) is ours to make.
// A handler that takes the session without adding media of its own gets a
// voice line from our codec set rather than a refusal. The manager's mutex,
// which a media entry takes before the session lock, is held already by
// the INVITE's handling.
T_Qor_Status OfferOurVoice(T_Qor_HSession h) {
  T_Qor_UInt8 ucCount = 0;
  Qor_SessionManagerGetMediaCount(h->hCallInfo, &ucCount);
  // Nothing to add when the peer made the offer, or when the handler has already put media of its
  // own into the session.
  if (!h->bOfferPending || ucCount != 0) return e_Qor_Status_Success;
  T_Qor_UInt8 ucIndex = 0;
  T_Qor_MediaEntry* pEntry = nullptr;
  return Qor_SessionManagerCreateMediaEntry(h->hCallInfo, e_Qor_SdpMediaKind_Audio, &ucIndex, &pEntry);
}

// Lets the handler judge each media line, then checks that something usable is left. A handler can
// accept the session and still lose it here by declining every line.
T_Qor_Status ApplyMediaDecisions(T_Qor_HSession h, const T_Qor_SessionHandler* p) {
  T_Qor_SdpContext hSdp = h->hCallInfo->hSdp;
  T_Qor_UInt8 ucCount = 0;
  Qor_SessionManagerGetMediaCount(h->hCallInfo, &ucCount);
  const T_Qor_UInt32 eStyle = h->eMode == e_Qor_SessionMode_Rel5 ? 2 : 3;
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i) {
    if (h->eMode != e_Qor_SessionMode_Ietf) Qor_SdpProvider_SetPreconditionMode(hSdp, eStyle);
    if (p->fnMediaDecision == nullptr) {
      // Without a decision callback there is no choice to ask for; outside IETF mode the lines are
      // negotiated as they stand.
      if (h->eMode != e_Qor_SessionMode_Ietf) QorSessionCleanupFailure(Qor_SdpProvider_Negotiate(hSdp));
      continue;
    }
    T_Qor_UInt8 ucChoice = 0, bAccept = 0;
    p->fnMediaDecision(p->pUserData, h, i, &ucChoice, &bAccept);
    T_Qor_MediaEntry* pEntry = nullptr;
    if (Qor_IsFailure(Qor_SessionManagerGetMediaAt(h->hCallInfo, i, &pEntry))) continue;
    // A declined line, or a choice for which the SDP has no media, is kept with direction 0
    // instead of being removed, so the indexes of the other lines stay the same.
    if (!bAccept || (ucChoice != 0 && Qor_IsFailure(Qor_SdpProvider_HasMedia(hSdp, i))))
      QorSessionCleanupFailure(Qor_SessionManagerSetMediaDirection(pEntry, 0));
  }
  T_Qor_Bool bNone = 0;
  Qor_SessionManagerHasNoUsableMedia(&bNone, hSdp);
  return bNone ? e_Qor_Status_UnknownFailure : e_Qor_Status_Success;
}

// The handlers from the last to the first; *pusStatus the response when none takes it.
T_Qor_Status OfferToHandlers(T_Qor_HSession* ph, T_Qor_HSipMessage hInvite, T_Qor_UInt16* pusStatus) {
  T_Qor_HSession h = *ph;
  T_Qor_Vector hHandlers = h->hManager->hHandlers;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hHandlers, &count);
  *pusStatus = 480;
  // The decrement in the condition makes count the current index: three handlers are visited as 2,
  // 1, 0, and an empty list is not entered. A handler registered later can so take an INVITE
  // before earlier ones.
  while (count-- > 0) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hHandlers, count, &item);
    const auto* p = static_cast<const T_Qor_SessionHandler*>(item);
    if (!HandlerMatches(p, hInvite)) continue;
    ShowInvite(ph, p, hInvite);
    T_Qor_UInt8 bAccept = 0;
    T_Qor_UInt16 usStatus = 0;
    // Marks that a handler is running. A destroy request made meanwhile shows up as
    // bDestroyPending, which is tested right after the call, before the session is used further.
    h->bInCallback = 1;
    p->fnIncomingSession(p->pUserData, h, &h->hCallInfo->bAutoAnswer, &h->hCallInfo->bHandlerFlag,
                         &bAccept, &usStatus);
    h->bInCallback = 0;
    if (h->bDestroyPending) return e_Qor_Status_EndedLifetime;
    if (bAccept) {
      // When this fails the response stays at the preset 480, and no other handler is asked, since
      // this one has already taken the session.
      if (Qor_IsFailure(OfferOurVoice(h)) || Qor_IsFailure(ApplyMediaDecisions(h, p)))
        return e_Qor_Status_UnknownFailure;
      return Qor_SessionManagerStartIncoming(ph, hInvite);
    }
    // A final status from the handler ends the search: 486 refuses the INVITE with 486 at once.
    // With 0, or a value up to 202, the next handler is asked.
    if (usStatus > 202) {
      *pusStatus = usStatus;
      return e_Qor_Status_UnknownFailure;
    }
  }
  return e_Qor_Status_UnknownFailure;
}

// Every check on the bound session, in order; stops at the first refusal.
Verdict Examine(T_Qor_HSession h, T_Qor_HSipMessage hInvite) {
  // History and Replaces come first because they can refuse the INVITE before the security use
  // count, the observer and the SDP roles are touched.
  Verdict verdict = CheckHistory(h, hInvite);
  if (verdict.usStatus == 0) verdict = CheckReplaces(h, hInvite);
  if (verdict.usStatus != 0) return verdict;
  if (h->hSecurityAgreement != nullptr) {
    T_Qor_UInt16 usPort = 0;
    Qor_RegProviderGetProtectedClientPort(h->hSecurityAgreement, &usPort);
    if (usPort != 0) QorSessionCleanupFailure(Qor_SipCallSetLocalPort(h->hSipCall, usPort));
    QorSessionCleanupFailure(Qor_RegProviderIncrementSaUseCount(1, h->hSecurityAgreement));
  }
  // Without the observer the session would not hear of the PRACK, ACK or CANCEL that follow, so
  // the INVITE is refused.
  if (Qor_IsFailure(Qor_SipCallAddObserver(h->hSipCall, h, &kQorSessionCallObserver, &h->usObserverId)))
    return {480, 0};
  T_Qor_SdpContext hSdp = h->hCallInfo->hSdp;
  // Must precede ReadOffer, which turns the role round again when the INVITE has no offer.
  QorSessionCleanupFailure(Qor_SdpProvider_SetAnswerer(hSdp, 1));
  if (Qor_IsFailure(Qor_SessionManagerReadOptionTags(h, hInvite))) return {480, 0};
  Qor_SdpProvider_SetPreconditionMode(hSdp, h->eMode == e_Qor_SessionMode_Ietf ? 0 : 1);
  verdict = ReadOffer(h, hInvite);
  // The parties are read only for an INVITE that will be offered to a handler.
  if (verdict.usStatus == 0 && Qor_IsFailure(TakeParties(h, hInvite))) verdict.usStatus = 480;
  return verdict;
}

}  // namespace

// Runs in two stages. Until a session exists, refusals go straight to the call through RefuseCall.
// After that the session owns the call, and a refusal goes through the session, which is then
// destroyed.
void Qor_SessionManagerOnIncomingInvite(T_Qor_UserData pManager, void* pSipCall,
                                        T_Qor_HSipMessage hInvite) {
  auto hManager = static_cast<T_Qor_HSessionManager>(pManager);
  auto hCall = static_cast<T_Qor_HSipCall>(pSipCall);
  // Held for the whole handling, and taken before the session's own mutex; other code that needs
  // both has to keep this order.
  Qor_MutexGuard managerLock(hManager->hMutex);
  T_Qor_UInt32 uiHandlers = 0;
  Qor_VectorGetSize(hManager->hHandlers, &uiHandlers);
  // Checked before a session is created, as nobody could accept it.
  if (uiHandlers == 0) return RefuseCall(hCall, 480, nullptr);
  T_Qor_HString hUnsupported = nullptr;
  Qor_SessionManagerGetUnsupportedTags(&hUnsupported, hInvite);
  if (hUnsupported != nullptr) {
    RefuseCall(hCall, 420, hUnsupported);
    // RefuseCall only reads the tags, so they are released here.
    Qor_StringDestroy(&hUnsupported);
    return;
  }
  T_Qor_UInt8 ucLine = 0;
  T_Qor_HSession h = nullptr;
  if (Qor_IsFailure(Qor_SipCallGetLineId(hCall, &ucLine)) ||
      Qor_IsFailure(Qor_SessionManagerCreateSession(hManager, ucLine, &h)))
    return RefuseCall(hCall, 480, nullptr);
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Trying);
  // From here on the session owns the call, so RefuseCall must not be used any more: it would
  // destroy the call a second time.
  h->hSipCall = hCall;
  h->hCallInfo->bOriginating = 0;
  // Locked by hand and not by a guard, because on the refusal path DestroySession releases the
  // lock together with the session; a guard would then unlock a mutex that is gone.
  Qor_MutexLock(h->hMutex);
  Verdict verdict = Examine(h, hInvite);
  T_Qor_Status status = e_Qor_Status_UnknownFailure;
  if (verdict.usStatus == 0) {
    // The refusal status is written straight into the verdict, so a refusal by a handler and one
    // by a check leave through the same code below.
    status = OfferToHandlers(&h, hInvite, &verdict.usStatus);
    // Destroyed by a listener during the set-up: it owns the end, nothing more here.
    if (Qor_IsFailure(Qor_SessionManagerIsSessionAlive(h))) return;
    if (h->bDestroyPending) {  // by the handler while it decided: refused, then destroyed
      h->bDestroyPending = 0;
      // Replaces whatever status was there; the session is then destroyed below, as the handler
      // asked.
      verdict.usStatus = 480;
    }
  }
  if (Qor_IsSuccess(status)) {
    Qor_MutexUnlock(h->hMutex);
    return;
  }
  // The response has to go before the session is destroyed, since it is sent on the call that the
  // destruction releases.
  QorSessionCleanupFailure(
      Qor_SessionManagerSendFinalResponse(h, e_Qor_SipCallRequest_Invite, verdict.usStatus, verdict.usWarn));
  Qor_SessionManagerDestroySession(&h);  // releases the call and the session lock
}
