// The caller's side up to the INVITE: the public addresses of the media
// (an asynchronous STUN lookup per media, bounded in time; without an answer
// the local address stays), the bearer check, the precondition mode and the
// initial INVITE with its offer.
#include "qor_call_info_private.h"
#include "qor_line.h"
#include "qor_memory.h"
#include "qor_nat_traversal.h"
#include "qor_session_media_private.h"
#include "qor_session_private.h"
#include "qor_session_text.h"
#include "qor_trace.h"

namespace {

// Takes an idle session to its INVITE. Qor_SessionManagerStart first resolves the public media
// addresses, one lookup at a time from the last media down, and OnLookupResult resumes the loop
// until Finish runs the stored next step. For a new call that step is
// Qor_SessionManagerSendInitialInvite, which picks the precondition mode, creates the SIP call,
// checks the bearers and then sends the INVITE or starts a reservation. A lookup answer carries
// the generation it was asked under, so raising the counter in Finish makes late answers void.
enum : T_Qor_UInt16 { kFnStart = 50, kFnResolve = 51, kFnBearers = 52, kFnInvite = 53 };

// How long one binding lookup may take before the local address is used.
constexpr T_Qor_UInt32 kResolveBoundMs = 2000;

// Travels with one lookup on the heap. OnLookupResult frees it, or AskBinding does when the lookup
// could not be started.
struct LookupContext {
  T_Qor_HSession hSession;
  T_Qor_UInt32 uiGeneration;
};

bool IsRtp(const T_Qor_MediaEntry* pEntry) {
  return pEntry->eKind == e_Qor_MediaKind_Audio || pEntry->eKind == e_Qor_MediaKind_Video;
}

T_Qor_MediaEntry* EntryAt(T_Qor_HSession h, T_Qor_UInt8 ucIndex) {
  T_Qor_MediaEntry* pEntry = nullptr;
  Qor_SessionManagerGetMediaAt(h->hCallInfo, ucIndex, &pEntry);
  return pEntry;
}

T_Qor_Status Finish(T_Qor_HSession h) {
  Qor_TimerStop(h->hResolveTimer);
  ++h->uiResolveGeneration;  // answers still on their way are dropped
  h->bResolveRtcp = 0;
  // Makes the loop condition in Qor_SessionManagerResolveMediaAddresses false, so no media is left
  // waiting.
  h->ucMediaToResolve = h->ucMediaResolved;
  T_Qor_SessionStep fnStep = h->fnAfterResolve;
  // Cleared before the step runs: a step may store a new one through QorSessionResolveThen, and a
  // leftover value would make Qor_SessionManagerStart report an illegal state.
  h->fnAfterResolve = nullptr;
  return fnStep != nullptr ? fnStep(h) : kQorSessionOk;
}

// One answer: the media's public address and port, or its RTCP's.
T_Qor_Status Store(T_Qor_HSession h, const T_Qor_StunResult* pResult) {
  // ucMediaToResolve counts down and is one above the index in work: a value of 3 means that media
  // 2 was asked.
  T_Qor_MediaEntry* pEntry = EntryAt(h, static_cast<T_Qor_UInt8>(h->ucMediaToResolve - 1));
  if (pEntry == nullptr) return e_Qor_Status_OutOfBounds;
  T_Qor_SdpContext hSdp = h->hCallInfo->hSdp;
  T_Qor_Status status = e_Qor_Status_Success;
  if (!h->bResolveRtcp) {
    Qor_StringDestroy(&pEntry->hMappedAddress);
    status = Qor_StringCreateCopy(pResult->hMappedAddress, &pEntry->hMappedAddress);
    pEntry->usMappedPort = pResult->usMappedPort;
    if (Qor_IsSuccess(status))
      status = Qor_SdpProvider_SetMediaConnection(hSdp, pEntry->ucMediaIndex, pResult->hMappedAddress, 1);
    if (Qor_IsSuccess(status))
      status = Qor_SdpProvider_SetMediaPort(hSdp, pEntry->ucMediaIndex, pResult->usMappedPort);
    if (Qor_IsSuccess(status) && IsRtp(pEntry)) {
      // Audio and video need a second lookup for RTCP. The counter stays put, so the next round
      // asks for the same media again with this flag set.
      h->bResolveRtcp = 1;
      return status;
    }
  } else {
    Qor_StringDestroy(&pEntry->hMappedRtcpAddress);
    status = Qor_StringCreateCopy(pResult->hMappedAddress, &pEntry->hMappedRtcpAddress);
    pEntry->usMappedRtcpPort = pResult->usMappedPort;
    if (Qor_IsSuccess(status))
      status = Qor_SdpProvider_SetMediaRtcp(hSdp, pEntry->ucMediaIndex, pResult->hMappedAddress,
                                            pResult->usMappedPort);
  }
  h->bResolveRtcp = 0;
  // The media is finished, after one lookup or two, and the loop moves on to the next lower index.
  --h->ucMediaToResolve;
  return status;
}

void OnLookupBound(T_Qor_UserData pSession, T_Qor_Status) {
  auto h = static_cast<T_Qor_HSession>(pSession);
  QorSessionGuard guard(h);
  if (Qor_IsFailure(guard.Status())) return;
  Qor_TraceMessageAscii(2, kQorSessionModule, __LINE__, kFnResolve, 9,
                        "media binding lookup unanswered: local addresses stay");
  // One unanswered lookup ends the resolution for all media still waiting, not just for this one.
  // Addresses stored earlier stay in the SDP.
  QorSessionCleanupFailure(Finish(h));
}

void OnLookupResult(T_Qor_Status status, T_Qor_UserData pContext, const T_Qor_StunResult* pResult) {
  // Copied and freed first, so the early return below cannot leak the context.
  LookupContext context = *static_cast<LookupContext*>(pContext);
  Qor_Free(&pContext);
  QorSessionGuard guard(context.hSession);
  T_Qor_HSession h = context.hSession;
  // An answer asked under generation 4 is dropped when the time limit has fired meanwhile, since
  // Finish raised the counter to 5. The counter is read only if the guard succeeded.
  if (Qor_IsFailure(guard.Status()) || context.uiGeneration != h->uiResolveGeneration) return;
  Qor_TimerStop(h->hResolveTimer);
  if (Qor_IsSuccess(status) && pResult != nullptr && pResult->hMappedAddress != nullptr) {
    status = Store(h, pResult);
  } else {
    // No public address for this media: it keeps its local one.
    h->bResolveRtcp = 0;
    // A failed RTCP lookup also ends here; the RTP mapping stored before it is kept.
    --h->ucMediaToResolve;
    status = e_Qor_Status_Success;
  }
  // Starts the next lookup or, when no media is left, runs the stored step through Finish.
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerResolveMediaAddresses(h);
  if (Qor_IsFailure(status)) QOR_SESSION_FAIL(kFnResolve, status);
}

T_Qor_Status AskBinding(T_Qor_HSession h, const T_Qor_MediaEntry* pEntry) {
  T_Qor_ServiceManager hService = nullptr;
  T_Qor_LineStunServers* pServers = nullptr;
  Qor_ServiceManagerGetHandle(&hService);
  T_Qor_Status status = Qor_ServiceManagerGetLineStunServers(hService, h->ucLineIndex, &pServers);
  // Without STUN servers for the line there is nobody to ask, so the next step runs right away
  // with the local addresses.
  if (Qor_IsFailure(status) || pServers == nullptr) return Finish(h);
  const T_Qor_StunServers servers = {pServers->hServer, pServers->port, pServers->hAltServer,
                                     pServers->altPort};
  LookupContext* pContext = nullptr;
  status = Qor_AllocT(sizeof *pContext, &pContext);
  if (Qor_IsSuccess(status)) {
    *pContext = {h, h->uiResolveGeneration};
    // RTCP is looked up on the port after the RTP port, for example 4001 for a local port of 4000.
    const T_Qor_UInt16 usPort =
        static_cast<T_Qor_UInt16>(pEntry->usLocalPort + (h->bResolveRtcp ? 1 : 0));
    status = Qor_StunDiscoverAsync(&servers, kQorStunModeMappedAddress, pEntry->hLocalAddress,
                                   usPort, pContext, OnLookupResult);
    if (Qor_IsFailure(status)) Qor_Free(&pContext);
  }
  // The servers structure only borrows the handles in pServers, so this must come after the lookup
  // was started.
  Qor_ServiceManagerFreeStunServers(&pServers);
  if (Qor_IsFailure(status)) return Finish(h);  // no lookup possible: local addresses
  // The time limit starts anew for each lookup, so audio with RTP and RTCP may take up to twice
  // the bound.
  Qor_TimerStop(h->hResolveTimer);
  return Qor_TimerStart(h->hResolveTimer, OnLookupBound, h, kResolveBoundMs);
}

// Marking met what already is met would only put the media direction back
// to the desired one, undoing the owner's hold on a modification.
void MarkAllLocal(T_Qor_HSession h, T_Qor_Bool bMet) {
  T_Qor_UInt8 ucCount = 0;
  Qor_SdpProvider_GetMediaCount(h->hCallInfo->hSdp, &ucCount);
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i) {
    T_Qor_Bool bAlready = 0;
    if (bMet) Qor_SdpProvider_ArePreconditionsMet(h->hCallInfo->hSdp, i, &bAlready);
    // With bMet 0 the query above is skipped and bAlready stays 0, so every media is marked as not
    // met.
    if (!bAlready) Qor_SdpProvider_UpdateLocalPreconditions(h->hCallInfo->hSdp, i, bMet);
  }
}

T_Qor_Status KeepBearerEntries(T_Qor_HCallInfo hInfo, const T_Qor_QosMediaStatus* pAnswers,
                               T_Qor_UInt8 ucCount) {
  Qor_Free(&hInfo->pBearerEntries);
  // The count drops to 0 together with the old array, so a failed allocation leaves an empty list
  // and not a count without entries.
  hInfo->ucBearerEntryCount = 0;
  if (ucCount == 0) return e_Qor_Status_Success;
  const T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_CallInfoBearerEntry) * ucCount,
                                         &hInfo->pBearerEntries);
  if (Qor_IsFailure(status)) return status;
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i)
    hInfo->pBearerEntries[i] = {pAnswers[i].ucMediaIndex, pAnswers[i].usContextId,
                                pAnswers[i].bAvailable};
  hInfo->ucBearerEntryCount = ucCount;
  return status;
}

// IETF mode or the line's release decides the precondition mode; a peer
// that refused preconditions with 420 gets the INVITE in IETF mode.
T_Qor_Status ChooseMode(T_Qor_HSession h) {
  T_Qor_SdpContext hSdp = h->hCallInfo->hSdp;
  if (h->hCallInfo->bIetfMode || h->bPreconditionsRefused) {
    h->eMode = e_Qor_SessionMode_Ietf;
    return Qor_SdpProvider_SetPreconditionMode(hSdp, 0);
  }
  h->bPreconditions = 1;
  T_Qor_ServiceManager hService = nullptr;
  // The preset 1 stands for release 6 mode and holds unless the line's setting says otherwise.
  T_Qor_Int32 iRelease = 1;  // 0: the server is release-5 compliant
  Qor_ServiceManagerGetHandle(&hService);
  Qor_ServiceManagerGetLinePreRel5Server(hService, h->ucLineIndex, &iRelease);
  h->eMode = iRelease == 0 ? e_Qor_SessionMode_Rel5 : e_Qor_SessionMode_Rel6;
  Qor_TraceMessageAscii(3, kQorSessionModule, __LINE__, kFnInvite, 13,
                        Qor_SessionManagerModeName(h->eMode));
  // The SDP provider gets 0 for IETF mode, 2 for release 5 and 3 for release 6.
  return Qor_SdpProvider_SetPreconditionMode(hSdp, iRelease == 0 ? 2 : 3);
}

// From, To and the request URI of the INVITE on the new call.
T_Qor_Status Address(T_Qor_HSession h) {
  T_Qor_HCallInfo hInfo = h->hCallInfo;
  T_Qor_HSipMessage hMessage = nullptr;
  // The call addresses its INVITE to the To it is given: a remote target
  // (a redirection's Contact) goes there as To and as request URI.
  T_Qor_HSipUri hTarget = hInfo->hRemoteTarget != nullptr ? hInfo->hRemoteTarget : hInfo->hRemoteUri;
  T_Qor_Status status = Qor_SipCallGetOutgoingMessage(h->hSipCall, &hMessage);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageSetFromUri(hMessage, hInfo->hLocalUri);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageSetToUri(hMessage, hTarget);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageSetRequestUri(hMessage, hTarget);
  return status;
}

// The observer is added before any request is sent, so the first call state already reaches the
// session. On failure a call created here is left for Qor_SessionManagerSendInitialInvite to
// destroy.
T_Qor_Status CreateCall(T_Qor_HSession h) {
  T_Qor_Status status = Qor_SipCallCreate(h->hManager->hSipAdapter, &h->hSipCall);
  if (Qor_IsSuccess(status)) status = Qor_SipCallSetLineId(h->hSipCall, h->ucLineIndex);
  if (Qor_IsSuccess(status))
    status = Qor_SipCallAddObserver(h->hSipCall, h, &kQorSessionCallObserver, &h->usObserverId);
  if (Qor_IsSuccess(status)) status = Address(h);
  return status;
}

T_Qor_Status SetSessionTimer(T_Qor_HSession h) {
  if (!h->hCallInfo->bSessionTimer) return e_Qor_Status_Success;
  T_Qor_UInt16 usMinSE = 0, usExpires = 0;
  const T_Qor_Status status = Qor_SessionManagerGetSessionTimerConfig(h, &usMinSE, &usExpires);
  if (Qor_IsFailure(status)) return status;
  // The configuration yields the minimum first, while the call takes the expiry first.
  return Qor_SipCallSetSessionTimer(h->hSipCall, usExpires, usMinSE);
}

T_Qor_Status SendOrReserve(T_Qor_HSession h) {
  // In IETF mode the bearers must be reserved before the INVITE. The reservation is started here
  // with Qor_SessionManagerOnInviteReservation as its callback, and this call sends nothing.
  if (h->eMode == e_Qor_SessionMode_Ietf && h->eQosState != e_Qor_SessionQos_Reserved)
    return QorSessionReserve(h, Qor_SessionManagerOnInviteReservation, 0);
  T_Qor_HSipMessage hMessage = nullptr;
  T_Qor_Status status = Qor_SipCallGetOutgoingMessage(h->hSipCall, &hMessage);
  if (Qor_IsSuccess(status))
    status = Qor_SessionManagerDecorateMessage(h, hMessage, 1, 1, e_Qor_SipCallRequest_Invite);
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerAttachLocalSdp(h, hMessage);
  if (Qor_IsSuccess(status)) status = Qor_SipCallSendRequest(h->hSipCall, e_Qor_SipCallRequest_Invite);
  if (Qor_IsFailure(status)) return status;
  // Offer, state and dialog change only after the INVITE was sent, so a failed send leaves them as
  // they were.
  h->bOfferPending = 1;
  QorSessionSetState(h, e_Qor_SessionState_Connecting);
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Trying);
  if (h->eQosState == e_Qor_SessionQos_Reserved) {
    // The notification comes last because the session may be gone afterwards; h is not used again.
    T_Qor_HSession hNotified = h;
    QorSessionNotifySlot(&hNotified, 15);
  }
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status QorSessionGetNatType(T_Qor_HSession h, T_Qor_Int32* peNatType) {
  T_Qor_ServiceManager hService = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hService);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetLineNatType(hService, h->ucLineIndex, peNatType);
  return status;
}

T_Qor_Bool QorSessionNatNeedsNoLookup(T_Qor_Int32 eNatType) { return eNatType == 4 || eNatType == 5; }

T_Qor_Status QorSessionResolveThen(T_Qor_HSession h, T_Qor_SessionStep fnStep, T_Qor_Bool bAll) {
  // The preset 5 is a type without lookup, so a line whose NAT type cannot be read goes ahead with
  // local addresses.
  T_Qor_Int32 eNat = 5;
  QorSessionGetNatType(h, &eNat);
  T_Qor_UInt8 ucCount = 0;
  Qor_SessionManagerGetMediaCount(h->hCallInfo, &ucCount);
  h->ucMediaToResolve = ucCount;
  if (bAll) h->ucMediaResolved = 0;
  // Without media both counts are 0 after a full reset, and the step runs at once.
  if (QorSessionNatNeedsNoLookup(eNat) || ucCount == h->ucMediaResolved) return fnStep(h);
  // Stored before the loop starts, because the loop may reach Finish without any lookup and then
  // needs the step.
  h->fnAfterResolve = fnStep;
  return Qor_SessionManagerResolveMediaAddresses(h);
}

T_Qor_Status Qor_SessionManagerStart(T_Qor_HSession hSession) {
  QorSessionGuard guard(hSession);
  if (Qor_IsFailure(guard.Status())) return QOR_SESSION_FAIL(kFnStart, guard.Status());
  T_Qor_HSession h = hSession;
  // The session stays Idle while addresses are being resolved, so a pending step is what reveals a
  // second start.
  if (h->eState != e_Qor_SessionState_Idle || h->fnAfterResolve != nullptr)
    return QOR_SESSION_FAIL(kFnStart, e_Qor_Status_IllegalState);
  return QorSessionResolveThen(h, Qor_SessionManagerSendInitialInvite, 1);
}

T_Qor_Status Qor_SessionManagerResolveMediaAddresses(T_Qor_HSession h) {
  while (h->ucMediaToResolve > h->ucMediaResolved) {
    T_Qor_MediaEntry* pEntry = EntryAt(h, static_cast<T_Qor_UInt8>(h->ucMediaToResolve - 1));
    // With bResolveRtcp set, the media is asked again for its RTCP address.
    if (pEntry != nullptr && (pEntry->usLocalPort != 0 || h->bResolveRtcp))
      return AskBinding(h, pEntry);
    --h->ucMediaToResolve;  // nothing to look up for a disabled media
  }
  return Finish(h);
}

T_Qor_Status Qor_SessionManagerCheckBearers(T_Qor_HSession h) {
  T_Qor_HCallInfo hInfo = h->hCallInfo;
  if (hInfo->hBearer == nullptr) {  // no bearer manager: nothing to reserve
    h->bLocalQosMet = 1;
    h->eQosState = e_Qor_SessionQos_Reserved;
    h->bResourcesNotify = 1;
    MarkAllLocal(h, 1);
    return e_Qor_Status_Success;
  }
  T_Qor_QosMediaStatus* pAnswers = nullptr;
  T_Qor_UInt8 ucCount = 0;
  T_Qor_Status status = Qor_QosCheckResources(hInfo->hBearer, hInfo->hSdp, 1,
                                              h->hMediaAuthorization, &pAnswers, &ucCount);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(kFnBearers, status);
  bool bComplete = true;
  for (T_Qor_UInt8 i = 0; i < ucCount; ++i) {
    const T_Qor_QosMediaStatus& a = pAnswers[i];
    T_Qor_Bool bMet = 0;
    Qor_SdpProvider_ArePreconditionsMet(hInfo->hSdp, a.ucMediaIndex, &bMet);
    // Media that are available and already met are left alone, because an update would reset their
    // direction.
    if (!a.bAvailable || !bMet)
      Qor_SdpProvider_UpdateLocalPreconditions(hInfo->hSdp, a.ucMediaIndex, a.bAvailable);
    if (!a.bAvailable) {
      bComplete = false;
      // Only the called side adds a confirmation, and only while an offer is open.
      if (!hInfo->bOriginating && h->bOfferPending)
        Qor_SdpProvider_AddConfirmation(hInfo->hSdp, a.ucMediaIndex);
    }
    // Being available is not enough when QoS is required: a bearer that is not attached also keeps
    // the result incomplete.
    if (a.bQosRequired && (!a.bAvailable || !a.bAttached)) {
      bComplete = false;
      h->bLocalQosMet = 0;
    }
  }
  // One incomplete media is enough to leave the whole session unreserved. An empty answer list
  // counts as complete.
  if (bComplete) {
    h->bLocalQosMet = 1;
    h->eQosState = e_Qor_SessionQos_Reserved;
    h->bResourcesNotify = 1;
    status = KeepBearerEntries(hInfo, pAnswers, ucCount);
    MarkAllLocal(h, 1);
  } else {
    // This is not an error: the status stays successful, and the None state allows a reservation
    // to be started later.
    h->eQosState = e_Qor_SessionQos_None;
  }
  Qor_Free(&pAnswers);
  return status;
}

T_Qor_Status Qor_SessionManagerSendInitialInvite(T_Qor_HSession h) {
  T_Qor_HCallInfo hInfo = h->hCallInfo;
  if (h->eState != e_Qor_SessionState_Idle || hInfo->hLocalUri == nullptr ||
      hInfo->hRemoteUri == nullptr)
    return QOR_SESSION_FAIL(kFnInvite, e_Qor_Status_IllegalState);
  T_Qor_Status status = ChooseMode(h);
  if (Qor_IsSuccess(status)) status = CreateCall(h);
  // Release 5 mode skips the bearer check and offers its preconditions as not met; the reservation
  // then starts with the answer in a 183.
  if (Qor_IsSuccess(status) && h->eMode != e_Qor_SessionMode_Rel5)
    status = Qor_SessionManagerCheckBearers(h);
  if (Qor_IsSuccess(status) && h->eMode == e_Qor_SessionMode_Ietf) h->bPreconditions = 0;
  if (Qor_IsSuccess(status) && h->eMode == e_Qor_SessionMode_Rel5) {
    h->bQosHeld = 0;
    MarkAllLocal(h, 0);
  }
  if (Qor_IsSuccess(status)) status = SetSessionTimer(h);
  if (Qor_IsSuccess(status)) {
    // Read from the SDP only after the bearer check or the release 5 marking has updated it.
    Qor_SessionManagerArePreconditionsMet(hInfo->hSdp, 1, &h->bLocalQosMet);
    h->bReserveQos = h->bUpdateAfterPrack = h->bIdentityNotified = 0;
  }
  if (Qor_IsSuccess(status) && h->hSecurityAgreement != nullptr)
    status = Qor_RegProviderIncrementSaUseCount(1, h->hSecurityAgreement);
  if (Qor_IsSuccess(status)) status = SendOrReserve(h);
  if (Qor_IsFailure(status)) {
    // The call is destroyed together with its observer id, so the session keeps no reference to a
    // call whose INVITE failed.
    Qor_SipCallDestroy(&h->hSipCall);
    h->usObserverId = 0;
    return QOR_SESSION_FAIL(kFnInvite, status);
  }
  return status;
}
