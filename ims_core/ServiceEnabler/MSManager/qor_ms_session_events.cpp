// What the session layer tells a multimedia session about its INVITE
// session, turned into events of its services, and the update step that
// hands the session layer the work the services left.
#include <algorithm>
#include <vector>

#include "qor_call_info.h"
#include "qor_ms_parties_private.h"
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine_private.h"
#include "qor_msmanager_private.h"
#include "qor_session_media.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 {
  fnUpdate = 80,
  fnOnCheck = 81,
  fnOnProgress = 82,
  fnOnRinging = 83,
  fnOnAlerting = 84,
  fnOnConnected = 85,
  fnOnMediaEvent = 86,
  fnOnTerminated = 87,
  fnOnModification = 89,
  fnOnForwarded = 90,
  fnOnModifyResult = 91,
};
constexpr T_Qor_UInt16 kNoResources = 82;  // the session layer's: network resources not available
constexpr T_Qor_UInt16 kChangeAdded = 2;
constexpr T_Qor_UInt16 kDirectionChanged = 8;
constexpr T_Qor_UInt16 kOk = 200;  // a medium beyond the agreed ones
constexpr T_Qor_UInt16 kBusyHere = 486;

T_Qor_MSSession Of(T_Qor_UserData pUser) { return static_cast<T_Qor_MSSession>(pUser); }

// Holds the session's lock for one slot; the slot is refused (12) for a
// session gone, and (40) for an event of another session-layer session.
class SlotLock {
 public:
  SlotLock(T_Qor_UserData pUser, T_Qor_HSession hLayer) : m_hThis(Of(pUser)) {
    m_status = Qor_MSSessionLock(m_hThis);
    if (Qor_IsSuccess(m_status) && m_hThis->m_hSession != hLayer) {
      Qor_MSSessionUnlock(m_hThis);
      m_status = e_Qor_Status_BadSessionType;
    }
  }
  ~SlotLock() {
    if (Qor_IsSuccess(m_status)) Qor_MSSessionUnlock(m_hThis);
  }
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;
  T_Qor_Status Status() const { return m_status; }

 private:
  T_Qor_MSSession m_hThis;
  T_Qor_Status m_status;
};

bool MediaPending(T_Qor_MSSession hThis) {
  for (const T_Qor_UInt8 action : hThis->m_aucMediaActions) {
    if (action != e_Qor_MSMediaActionNone) return true;
  }
  return false;
}

bool Ended(T_Qor_MSSession hThis) {
  return hThis->m_eState == e_Qor_MSSessionStateTerminating ||
         hThis->m_eState == e_Qor_MSSessionStateTerminated;
}

// Every service of the list; one may leave while it is told.
template <typename Tell>
void TellServices(T_Qor_MSSession hThis, Tell tell) {
  Qor_MSForEachListed<T_Qor_MSSessionStateMachine>(hThis->m_hServices, tell);
}

// Event `eEvent` to the service of every medium offered and not yet
// answered, the last medium first.
T_Qor_Status TellOfferedMedia(T_Qor_MSSession hThis, T_Qor_Int32 eEvent) {
  T_Qor_Status status = e_Qor_Status_Success;
  for (T_Qor_UInt32 i = kQorMSMaxMedia; i-- > 0 && Qor_IsSuccess(status);) {
    if (hThis->m_aucMediaActions[i] != e_Qor_MSMediaActionOffered) continue;
    status = Qor_MSSessionQueueEvent(hThis, static_cast<T_Qor_UInt8>(i), eEvent, nullptr);
  }
  return Qor_IsSuccess(status) ? Qor_MSSessionRunServiceEvents(hThis) : status;
}

T_Qor_Status OnCheck(T_Qor_UserData pUser, T_Qor_HSession hLayer) {
  SlotLock lock(pUser, hLayer);
  return Qor_IsSuccess(lock.Status()) ? lock.Status()
                                      : QOR_CATCH(kModule, fnOnCheck, lock.Status());
}

T_Qor_Status OnMediaApplied(T_Qor_UserData pUser, T_Qor_HSession hLayer, T_Qor_UInt8 bHeaders,
                            T_Qor_UInt8) {
  SlotLock lock(pUser, hLayer);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  return bHeaders == 1 ? Qor_MSSessionCopyReceivedHeaders(Of(pUser))
                       : T_Qor_Status{e_Qor_Status_Success};
}

T_Qor_Status OnProgress(T_Qor_UserData pUser, T_Qor_HSession hLayer) {
  SlotLock lock(pUser, hLayer);
  if (Qor_IsFailure(lock.Status())) return QOR_CATCH(kModule, fnOnProgress, lock.Status());
  T_Qor_MSSession hThis = Of(pUser);
  if (Ended(hThis)) return QOR_CATCH(kModule, fnOnProgress, e_Qor_Status_IllegalState);
  if (hThis->m_eState == e_Qor_MSSessionStateStarting) {
    hThis->m_eState = e_Qor_MSSessionStateProceeding;
  }
  const T_Qor_Status status = TellOfferedMedia(hThis, e_Qor_MSServiceEventProgress);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnOnProgress, status);
}

T_Qor_Status OnRinging(T_Qor_UserData pUser, T_Qor_HSession hLayer, T_Qor_UInt8 bHeaders,
                       T_Qor_UInt8, T_Qor_UInt8 bReserving) {
  SlotLock lock(pUser, hLayer);
  if (Qor_IsFailure(lock.Status())) return QOR_CATCH(kModule, fnOnRinging, lock.Status());
  T_Qor_MSSession hThis = Of(pUser);
  // No ring-back while resources are still being reserved, nor after a
  // progress tone played out.
  if (bReserving == 1) hThis->m_bToneDone = 1;
  Qor_MSSessionStopTone(hThis);
  if (hThis->m_bToneDone == 0) {
    Qor_MSSessionPlayTone(hThis, e_Qor_Announcement_RingBack, nullptr);
  }
  if (bHeaders == 1) Qor_MSSessionCopyReceivedHeaders(hThis);
  TellServices(hThis, Qor_MSSessionStateMachineNotifyRemoteRinging);
  return e_Qor_Status_Success;
}

// The incoming INVITE rings: the owner decides on the services it offers.
T_Qor_Status OnAlerting(T_Qor_UserData pUser, T_Qor_HSession hLayer) {
  SlotLock lock(pUser, hLayer);
  if (Qor_IsFailure(lock.Status())) return QOR_CATCH(kModule, fnOnAlerting, lock.Status());
  T_Qor_MSSession hThis = Of(pUser);
  Qor_MSOperationEnd(&hThis->m_stOperation);
  T_Qor_Status status = Qor_MSOperationBegin(&hThis->m_stOperation, e_Qor_MSOperationMediaChange);
  if (Qor_IsSuccess(status)) status = Qor_MSSessionNotifyIncomingServices(hThis);
  if (Qor_IsFailure(status)) {
    hThis->m_uiPendingCount = 0;
    hThis->m_eState = e_Qor_MSSessionStateTerminating;
    Qor_SessionManagerDisconnect(hThis->m_hSession);
    return QOR_FAIL(kModule, fnOnAlerting, status);
  }
  return e_Qor_Status_Success;
}

// Each medium with a service is established (it has a direction) or
// removed; one nobody serves leaves the next offer.
T_Qor_Status EstablishMedia(T_Qor_MSSession hThis) {
  T_Qor_UInt8 count = 0;
  T_Qor_Status status = Qor_SessionManagerGetMediaCount(hThis->m_hCallInfo, &count);
  for (T_Qor_UInt32 i = count; i-- > 0 && Qor_IsSuccess(status);) {
    const auto index = static_cast<T_Qor_UInt8>(i);
    if (hThis->m_ahMediaServices[i] == nullptr) {
      hThis->m_aucMediaActions[i] = e_Qor_MSMediaActionRemove;
      continue;
    }
    T_Qor_UInt32 kind = 0;
    T_Qor_UInt32 direction = 0;
    status = Qor_MSSessionGetMedium(hThis, index, &kind, &direction);
    if (Qor_IsFailure(status)) break;
    hThis->m_aucMediaActions[i] = e_Qor_MSMediaActionNone;
    status = Qor_MSSessionQueueEvent(hThis, index,
                                     direction != e_Qor_MediaDirection_Disabled
                                         ? e_Qor_MSServiceEventMediaEstablished
                                         : e_Qor_MSServiceEventMediaRemoved,
                                     nullptr);
  }
  return status;
}

T_Qor_Status OnConnected(T_Qor_UserData pUser, T_Qor_HSession hLayer, T_Qor_UInt8 bHeaders,
                         T_Qor_UInt8) {
  SlotLock lock(pUser, hLayer);
  if (Qor_IsFailure(lock.Status())) return QOR_CATCH(kModule, fnOnConnected, lock.Status());
  T_Qor_MSSession hThis = Of(pUser);
  if (Ended(hThis)) return QOR_CATCH(kModule, fnOnConnected, e_Qor_Status_IllegalState);
  Qor_MSSessionStopTone(hThis);
  if (hThis->m_bIncoming == 0) Qor_MSSessionReadPeerIdentities(hThis);
  if (bHeaders == 1) Qor_MSSessionCopyReceivedHeaders(hThis);
  hThis->m_eState = e_Qor_MSSessionStateConnected;
  // The referrer learns of the success before the services leave the
  // session it referred them from (whose end it sees next).
  Qor_MSSessionReportTransfer(hThis, kOk, nullptr);
  T_Qor_Status status = EstablishMedia(hThis);
  // The INVITE is answered: its operation ends, the services learn the
  // outcome, and media nobody serves go in a re-INVITE.
  Qor_MSOperationEnd(&hThis->m_stOperation);
  if (Qor_IsSuccess(status)) {
    status = Qor_MSOperationBegin(&hThis->m_stOperation, e_Qor_MSOperationGeneral);
    if (Qor_IsSuccess(status)) {
      status = Qor_MSSessionRunServiceEvents(hThis);
      Qor_MSOperationEnd(&hThis->m_stOperation);
    }
  }
  if (Qor_IsSuccess(status)) status = Qor_MSSessionUpdate(hThis);
  if (Qor_IsFailure(status)) {
    for (T_Qor_UInt8& action : hThis->m_aucMediaActions) action = e_Qor_MSMediaActionNone;
    return QOR_FAIL(kModule, fnOnConnected, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status OnBearerChanged(T_Qor_UserData pUser, T_Qor_HSession hLayer, T_Qor_UInt8 ucIndex) {
  SlotLock lock(pUser, hLayer);
  if (Qor_IsFailure(lock.Status())) return QOR_CATCH(kModule, fnOnMediaEvent, lock.Status());
  T_Qor_MSSession hThis = Of(pUser);
  const T_Qor_Status status =
      Qor_MSSessionQueueEvent(hThis, ucIndex, e_Qor_MSServiceEventMediaEvent, nullptr);
  return Qor_IsSuccess(status) ? Qor_MSSessionRunServiceEvents(hThis) : status;
}

// The session layer followed a redirection and sent the INVITE anew: the
// services learn the new target.
T_Qor_Status OnRedirected(T_Qor_UserData pUser, T_Qor_HSession hLayer) {
  SlotLock lock(pUser, hLayer);
  if (Qor_IsFailure(lock.Status())) return QOR_CATCH(kModule, fnOnForwarded, lock.Status());
  T_Qor_MSSession hThis = Of(pUser);
  Qor_MSSessionReadFinalResponse(hThis);
  T_Qor_HSipUri hTarget = nullptr;
  T_Qor_Contact hContact = nullptr;
  T_Qor_Status status = Qor_SessionManagerGetRemoteTarget(hThis->m_hCallInfo, &hTarget);
  if (Qor_IsSuccess(status)) {
    status = Qor_MSSessionUriToContact(hThis->m_hContactProvider, hTarget, &hContact);
  }
  if (Qor_IsSuccess(status)) {
    TellServices(hThis, [&](T_Qor_MSSessionStateMachine hMachine) {
      Qor_MSSessionStateMachineNotifyForwarded(hMachine, hContact);
    });
    Qor_ContactProviderReleaseContact(hThis->m_hContactProvider, &hContact);
  }
  Qor_SipUriDestroy(&hTarget);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnOnForwarded, status);
}

T_Qor_Status OnEnded(T_Qor_UserData pUser, T_Qor_HSession hLayer, T_Qor_Int32 eTermination) {
  SlotLock lock(pUser, hLayer);
  if (Qor_IsFailure(lock.Status())) return QOR_CATCH(kModule, fnOnTerminated, lock.Status());
  return Qor_MSSessionTerminated(Of(pUser), eTermination);
}

// The decision on one medium of the peer's change, and the event its
// service hears; a medium the peer adds is offered to a service of its
// own, which waits for the owner; a medium nobody serves is refused.
T_Qor_Status Decide(T_Qor_MSSession hThis, T_Qor_SessionMediaDecision* pDecision) {
  const T_Qor_UInt8 index = pDecision->ucMediaIndex;
  if (pDecision->usChangeMark == kChangeAdded && hThis->m_ahMediaServices[index] == nullptr) {
    pDecision->bAccept = Qor_MSSessionOfferAddedMedium(hThis, index) ? 1 : 0;
    return e_Qor_Status_Success;
  }
  pDecision->bAccept = hThis->m_ahMediaServices[index] != nullptr ? 1 : 0;
  const T_Qor_Int32 eEvent = Qor_MSEventOfRemoteChange(pDecision->usChangeMark);
  if (pDecision->bAccept == 0 || eEvent == e_Qor_MSServiceEventNone) return e_Qor_Status_Success;
  return Qor_MSSessionQueueEvent(hThis, index, eEvent, pDecision);
}

// New media wait for the owner: the change is kept and its operation
// stays open until the owner's answer; when the owner cannot be told, the
// new media are refused at once.
bool AwaitOwner(T_Qor_MSSession hThis, const T_Qor_SessionMediaDecision* pDecisions,
                T_Qor_UInt8 ucCount) {
  if (hThis->m_uiPendingCount == 0) return false;
  std::copy(pDecisions, pDecisions + ucCount, hThis->m_astChangeDecisions);
  hThis->m_ucChangeDecisionCount = ucCount;
  if (Qor_IsFailure(Qor_MSSessionNotifyIncomingServices(hThis))) Qor_MSSessionAnswerChange(hThis);
  return true;
}

// The peer offers a change of the call's media: answered at once unless it
// adds media for the owner to accept; whole refused while another
// operation of the session runs.
T_Qor_Status OnModifyOffered(T_Qor_UserData pUser, T_Qor_HSession hLayer, T_Qor_UInt8, T_Qor_UInt8,
                             T_Qor_SessionMediaDecision* pDecisions, T_Qor_UInt8 ucCount) {
  SlotLock lock(pUser, hLayer);
  if (Qor_IsFailure(lock.Status())) return QOR_CATCH(kModule, fnOnModification, lock.Status());
  T_Qor_MSSession hThis = Of(pUser);
  std::vector<T_Qor_SessionMediaDecision*> decisions;
  for (T_Qor_UInt8 i = 0; i < ucCount; i++) {
    pDecisions[i].bAccept = 0;
    decisions.push_back(&pDecisions[i]);
  }
  T_Qor_Status status = Qor_MSOperationBegin(&hThis->m_stOperation, e_Qor_MSOperationMediaChange);
  if (Qor_IsSuccess(status)) {
    hThis->m_uiPendingCount = 0;
    for (T_Qor_UInt32 i = ucCount; i-- > 0 && Qor_IsSuccess(status);) {
      status = Decide(hThis, &pDecisions[i]);
    }
    if (Qor_IsSuccess(status)) status = Qor_MSSessionRunServiceEvents(hThis);
    if (Qor_IsSuccess(status) && AwaitOwner(hThis, pDecisions, ucCount)) {
      return e_Qor_Status_Success;
    }
    Qor_MSOperationEnd(&hThis->m_stOperation);
    if (Qor_IsFailure(status)) {
      for (T_Qor_SessionMediaDecision* pDecision : decisions) pDecision->bAccept = 0;
    }
  }
  const T_Qor_Status answered =
      Qor_SessionManagerAcceptModification(hLayer, decisions.data(), ucCount);
  return Qor_IsSuccess(answered) ? answered : QOR_FAIL(kModule, fnOnModification, answered);
}

// Our own modification answered: each medium it changed hears how, by the
// peer's change code (or removed when it lost its direction).
T_Qor_Status TellOwnChanges(T_Qor_MSSession hThis, const T_Qor_SessionMediaDecision* pDecisions,
                            T_Qor_UInt8 ucCount, T_Qor_UInt32 uiPending) {
  T_Qor_Status status = e_Qor_Status_Success;
  for (T_Qor_UInt8 i = 0; i < ucCount && Qor_IsSuccess(status); i++) {
    const T_Qor_UInt8 index = pDecisions[i].ucMediaIndex;
    const T_Qor_UInt16 change = pDecisions[i].usChangeMark;
    T_Qor_UInt8& action = hThis->m_aucMediaActions[index];
    if (action == e_Qor_MSMediaActionNone) continue;
    if (action != e_Qor_MSMediaActionRemove || change == 1) action = e_Qor_MSMediaActionNone;
    if (hThis->m_ahMediaServices[index] == nullptr) continue;
    T_Qor_UInt32 kind = 0;
    T_Qor_UInt32 direction = 0;
    status = Qor_MSSessionGetMedium(hThis, index, &kind, &direction);
    const T_Qor_Int32 eEvent = direction != e_Qor_MediaDirection_Disabled
                                   ? Qor_MSEventOfOwnChange(change)
                                   : e_Qor_MSServiceEventMediaRemoved;
    if (Qor_IsSuccess(status) && eEvent != e_Qor_MSServiceEventNone) {
      status = Qor_MSSessionQueueEvent(hThis, index, eEvent, nullptr);
    }
  }
  // Records and actions that do not pair up leave only the removals waiting.
  if (ucCount != uiPending) {
    for (T_Qor_UInt8& action : hThis->m_aucMediaActions) {
      if (action != e_Qor_MSMediaActionRemove) action = e_Qor_MSMediaActionNone;
    }
  }
  return Qor_IsSuccess(status) ? Qor_MSSessionRunServiceEvents(hThis) : status;
}

// Without network resources every medium's service hears so (event 7).
T_Qor_Status TellNoResources(T_Qor_MSSession hThis) {
  T_Qor_UInt8 count = 0;
  T_Qor_Status status = Qor_SessionManagerGetMediaCount(hThis->m_hCallInfo, &count);
  for (T_Qor_UInt8 i = 0; i < count && Qor_IsSuccess(status); i++) {
    status = hThis->m_ahMediaServices[i] != nullptr
                 ? Qor_MSSessionQueueEvent(hThis, i, e_Qor_MSServiceEventRemoteChange16, nullptr)
                 : T_Qor_Status{e_Qor_Status_NotFound};
  }
  for (T_Qor_UInt8& action : hThis->m_aucMediaActions) action = e_Qor_MSMediaActionNone;
  return Qor_IsSuccess(status) ? Qor_MSSessionRunServiceEvents(hThis) : status;
}

// Our change answered while the session layer reported nothing: it compares
// the answer only with the peer's former one, and the peer's side stood as
// it was. Each medium we changed hears its change answered as a direction
// change (the answer may not be what our new direction asked for); its
// service reads the descriptions and judges whether the answer fits.
T_Qor_Status TellUnreportedAnswer(T_Qor_MSSession hThis, T_Qor_UInt32 uiPending) {
  std::vector<T_Qor_SessionMediaDecision> decisions;
  for (T_Qor_UInt32 i = 0; i < kQorMSMaxMedia; i++) {
    if (hThis->m_aucMediaActions[i] == e_Qor_MSMediaActionNone) continue;
    decisions.push_back({static_cast<T_Qor_UInt8>(i), kDirectionChanged, 1});
  }
  return TellOwnChanges(hThis, decisions.data(), static_cast<T_Qor_UInt8>(decisions.size()),
                        uiPending);
}

T_Qor_Status OnModifyResult(T_Qor_UserData pUser, T_Qor_HSession hLayer, T_Qor_Status usResult,
                            T_Qor_UInt16, T_Qor_HString, T_Qor_SessionMediaDecision* pDecisions,
                            T_Qor_UInt8 ucCount) {
  SlotLock lock(pUser, hLayer);
  if (Qor_IsFailure(lock.Status())) return QOR_CATCH(kModule, fnOnModifyResult, lock.Status());
  T_Qor_MSSession hThis = Of(pUser);
  T_Qor_UInt32 pending = 0;
  for (const T_Qor_UInt8 action : hThis->m_aucMediaActions) pending += action != 0 ? 1 : 0;
  T_Qor_Status status = e_Qor_Status_Success;
  const bool answered = Qor_StatusCode(usResult) == e_Qor_Status_Success;
  if (answered && (pending == 0 || (ucCount > 0 && pDecisions != nullptr))) {
    status = TellOwnChanges(hThis, pDecisions, ucCount, pending);
  } else if (answered) {
    status = TellUnreportedAnswer(hThis, pending);
  } else if (pending > 0) {
    status = Qor_MSSessionFailMediaActions(hThis);
  } else if (Qor_StatusCode(usResult) == kNoResources) {
    status = TellNoResources(hThis);
  }
  Qor_MSOperationEnd(&hThis->m_stOperation);
  const T_Qor_Status updated = Qor_MSSessionUpdate(hThis);
  if (Qor_IsSuccess(status)) status = updated;
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnOnModifyResult, status);
}

const T_Qor_SessionListener kListener = {
    nullptr,    OnCheck,     OnMediaApplied,  nullptr,         OnProgress,     OnRinging,
    OnAlerting, OnConnected, OnBearerChanged, OnModifyOffered, OnModifyResult, nullptr,
    nullptr,    OnEnded,     OnRedirected,    nullptr,         nullptr,
};

// A busy callee of a session made to watch: the services that agree wait
// for the redial, the others end. True when any stays.
bool KeepWaitingServices(T_Qor_MSSession hThis) {
  if (hThis->m_usFinalStatus != kBusyHere || hThis->m_bIncoming != 0 ||
      hThis->m_bWatchBusyCallee == 0) {
    return false;
  }
  const T_Qor_Int32 eReason = e_Qor_MSEndReasonBusy;
  Qor_MSForEachListed<T_Qor_MSSessionStateMachine>(
      hThis->m_hServices, [&](T_Qor_MSSessionStateMachine hMachine) {
        if (Qor_IsSuccess(Qor_MSSessionStateMachineWaitForRedial(hMachine))) return;
        Qor_MSSessionStateMachineEnd(&hMachine, hThis, eReason, hThis->m_usFinalStatus,
                                     hThis->m_hFinalReason);
      });
  T_Qor_UInt32 left = 0;
  Qor_LinkedListGetCount(hThis->m_hServices, &left);
  return left > 0;
}

// The refused INVITE's media are gone; the services wait in the session
// while it watches the callee.
T_Qor_Status WaitForCallee(T_Qor_MSSession hThis) {
  Qor_MSOperationEnd(&hThis->m_stOperation);
  for (T_Qor_MSSessionStateMachine& hService : hThis->m_ahMediaServices) hService = nullptr;
  for (T_Qor_UInt8& action : hThis->m_aucMediaActions) action = e_Qor_MSMediaActionNone;
  hThis->m_bUpdatePending = 0;
  const T_Qor_Status status = Qor_MSSessionWatchCallee(hThis);
  if (Qor_IsFailure(status)) Qor_MSSessionEnd(hThis, e_Qor_MSEndReasonFailed);
  return status;
}

// The callee answered with every medium refused, and the session layer
// ends such a call itself before it connects: each service whose medium
// was refused hears of it (the callee's refusal) before the session's end
// reaches it, so the caller learns why, however the two are ordered below.
// Read while the session layer's media still stand; told once it is gone.
T_Qor_Status QueueRefusedMedia(T_Qor_MSSession hThis, bool bWeEnded) {
  const bool answered = hThis->m_usFinalStatus >= 200 && hThis->m_usFinalStatus < 300;
  const bool setUp = hThis->m_eState == e_Qor_MSSessionStateStarting ||
                     hThis->m_eState == e_Qor_MSSessionStateProceeding;
  if (bWeEnded || hThis->m_bIncoming != 0 || !answered || !setUp) return e_Qor_Status_Success;
  T_Qor_UInt8 count = 0;
  T_Qor_Status status = Qor_SessionManagerGetMediaCount(hThis->m_hCallInfo, &count);
  for (T_Qor_UInt32 i = count; i-- > 0 && Qor_IsSuccess(status);) {
    const auto index = static_cast<T_Qor_UInt8>(i);
    if (hThis->m_ahMediaServices[i] == nullptr) continue;
    T_Qor_UInt32 kind = 0;
    T_Qor_UInt32 direction = 0;
    status = Qor_MSSessionGetMedium(hThis, index, &kind, &direction);
    if (Qor_IsSuccess(status) && direction == e_Qor_MediaDirection_Disabled) {
      status = Qor_MSSessionQueueEvent(hThis, index, e_Qor_MSServiceEventMediaRemoved, nullptr);
    }
  }
  return status;
}

}  // namespace

T_Qor_Status Qor_MSSessionListen(T_Qor_MSSession hSession) {
  return Qor_SessionManagerAddListener(hSession->m_hSession, hSession, &kListener,
                                       &hSession->m_usListenerId);
}

T_Qor_Status Qor_MSSessionTerminated(T_Qor_MSSession hThis, T_Qor_Int32 eTermination) {
  // A call we were already ending ends as we wanted: the 487 to our CANCEL
  // is no failure to sound.
  const bool bWeEnded = hThis->m_eState == e_Qor_MSSessionStateTerminating;
  Qor_MSSessionStopTone(hThis);
  Qor_MSSessionReadFinalResponse(hThis);
  if (Qor_IsFailure(QueueRefusedMedia(hThis, bWeEnded))) hThis->m_uiDueCount = 0;
  Qor_SessionManagerRemoveListener(hThis->m_hSession, hThis->m_usListenerId);
  hThis->m_usListenerId = 0;
  Qor_MSSessionRemoveReferHandler(hThis);
  Qor_SessionManagerDestroySession(&hThis->m_hSession);  // when its notification ends
  hThis->m_hSession = nullptr;
  hThis->m_hCallInfo = nullptr;
  hThis->m_eState = e_Qor_MSSessionStateTerminated;
  const T_Qor_Int32 eReason = Qor_MSEndReasonOf(eTermination, hThis->m_usFinalStatus);
  if (!bWeEnded) Qor_MSSessionPlayEndTone(hThis);
  Qor_MSSessionRunServiceEvents(hThis);  // refused media, if any; the end comes next
  Qor_MSSessionNotifyIncomingServicesCancel(hThis);
  if (KeepWaitingServices(hThis)) return WaitForCallee(hThis);
  Qor_MSSessionEndEveryService(hThis, eReason);
  // Under the caller's lock: the record goes when that lock is released.
  T_Qor_MSSession hDone = hThis;
  return Qor_MSSessionDestroy(&hDone, qor_msmanager::Current());
}

T_Qor_Status Qor_MSSessionUpdate(T_Qor_MSSession hSession) {
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnUpdate, status);
  if (Qor_IsFailure(Qor_MSOperationBegin(&hSession->m_stOperation, e_Qor_MSOperationUpdate))) {
    // Another operation runs: its end owes the session this step.
    hSession->m_bUpdatePending = 1;
    Qor_MSSessionUnlock(hSession);
    return e_Qor_Status_Success;
  }
  switch (hSession->m_eState) {
    case e_Qor_MSSessionStateStarting:
      status = Qor_MSSessionApplyMediaRemovals(hSession);
      if (Qor_IsSuccess(status) && hSession->m_bIncoming == 0) {
        status = Qor_MSSessionSendInvite(hSession);
      }
      hSession->m_bUpdatePending = 0;
      break;  // the INVITE's operation stays open until it is answered
    case e_Qor_MSSessionStateProceeding:
      // An incoming INVITE still waiting for our answer: a medium whose
      // service the owner declined is refused in that answer (port 0),
      // not taken away by a re-INVITE once connected.
      if (hSession->m_bIncoming != 0) status = Qor_MSSessionApplyMediaRemovals(hSession);
      break;
    case e_Qor_MSSessionStateConnected:
    case e_Qor_MSSessionStateTransferring:  // connected, our REFER out
      status = Qor_MSSessionApplyMediaRemovals(hSession);
      hSession->m_bUpdatePending = 0;
      // The media changes go in a re-INVITE (or UPDATE), whose result ends the operation.
      if (Qor_IsSuccess(status) && MediaPending(hSession)) {
        status = Qor_SessionManagerModify(hSession->m_hSession);
        if (Qor_IsSuccess(status)) break;
        Qor_MSOperationEnd(&hSession->m_stOperation);
        Qor_MSSessionFailMediaActions(hSession);
        break;
      }
      Qor_MSOperationEnd(&hSession->m_stOperation);
      break;
    default: status = e_Qor_Status_IllegalState; Qor_MSOperationEnd(&hSession->m_stOperation);
  }
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnUpdate, status);
}
