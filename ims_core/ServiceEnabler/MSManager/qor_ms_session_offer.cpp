// Which service takes which medium of an incoming INVITE: media grouped
// for one flow (FID) go to one voice service, a sendrecv or inactive audio
// medium to a voice service of its own, a message medium to a chat; a
// medium nobody takes leaves the answer, and an INVITE nobody takes is
// refused with the reason.
#include <vector>

#include "qor_memory.h"
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine_private.h"
#include "qor_msmanager_private.h"
#include "qor_session_media.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnDispatch = 110, fnOfferGroup = 111, fnOfferMedium = 112, fnStart = 113 };
constexpr T_Qor_UInt16 kBusyHere = 486;
constexpr T_Qor_UInt16 kTrying = 100;
constexpr T_Qor_UInt16 kNotAcceptableHere = 488;

// The medium goes into the highest free slot of those gathered for the
// next service; false when all four are taken.
bool TakeSlot(T_Qor_MSSession hThis, T_Qor_UInt8 ucMediaIndex) {
  for (T_Qor_UInt32 slot = kQorMSSlotCount; slot-- > 0;) {
    if (hThis->m_stSlots.aucIndex[slot] != kQorMSFreeSlot) continue;
    hThis->m_stSlots.aucIndex[slot] = ucMediaIndex;
    return true;
  }
  return false;
}

// A service of the kind for the gathered slots; its media are offered
// (action 1) and served by it. A chat is shown the caller when the caller
// hides its identity.
T_Qor_Status MakeService(T_Qor_MSSession hThis, T_Qor_UInt32 eKind,
                         T_Qor_MSSessionStateMachine* phService) {
  const T_Qor_Contact hRemote =
      eKind == e_Qor_MSServiceKindMessaging && hThis->m_stHeaders.m_bPrivacy != 0
          ? hThis->m_hCallerContact
          : hThis->m_hRemoteContact;
  T_Qor_Status status = Qor_MSManagerCreateService(qor_msmanager::Current(), eKind, hThis, hRemote,
                                                   hThis->m_hLocalContact, nullptr, phService);
  if (Qor_IsSuccess(status) && *phService == nullptr) status = e_Qor_Status_NotFound;
  if (Qor_IsFailure(status)) {
    Qor_MSSlotsClear(&hThis->m_stSlots);
    return status;
  }
  for (T_Qor_UInt8 index : (*phService)->m_stSlots.aucIndex) {
    if (index == kQorMSFreeSlot) continue;
    hThis->m_ahMediaServices[index] = *phService;
    hThis->m_aucMediaActions[index] = e_Qor_MSMediaActionOffered;
  }
  return e_Qor_Status_Success;
}

// One flow of several media (FID): its audio media that nobody serves yet
// and our answer keeps make one voice service. Alternatives (LS) and other
// groups make none.
T_Qor_Status OfferGroup(T_Qor_MSSession hThis, T_Qor_UInt8 ucGroup,
                        T_Qor_MSSessionStateMachine* phService) {
  *phService = nullptr;
  T_Qor_UInt32 eSemantics = 0;
  T_Qor_UInt8 count = 0;
  T_Qor_UInt8* pMembers = nullptr;
  T_Qor_Status status =
      Qor_SessionManagerGetMediaGroup(hThis->m_hCallInfo, ucGroup, &eSemantics, &count, &pMembers);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnOfferGroup, status);
  bool taken = false;
  for (T_Qor_UInt32 i = count; i-- > 0 && eSemantics == e_Qor_MediaGroup_Fid;) {
    const T_Qor_UInt8 index = pMembers[i];
    T_Qor_UInt32 kind = 0;
    T_Qor_UInt32 direction = 0;
    if (hThis->m_ahMediaServices[index] != nullptr ||
        Qor_IsFailure(Qor_MSSessionGetMedium(hThis, index, &kind, &direction)) ||
        kind != e_Qor_MediaKind_Audio || direction == e_Qor_MediaDirection_Disabled) {
      continue;
    }
    taken = TakeSlot(hThis, index) || taken;
  }
  Qor_Free(&pMembers);
  if (!taken) return e_Qor_Status_Success;
  if (!Qor_MSSessionKindEnabled(hThis, e_Qor_MSServiceKindVoice)) {
    Qor_MSSlotsClear(&hThis->m_stSlots);
    return e_Qor_Status_Success;
  }
  status = MakeService(hThis, e_Qor_MSServiceKindVoice, phService);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnOfferGroup, status);
}

T_Qor_Status OfferMedium(T_Qor_MSSession hThis, T_Qor_UInt8 ucIndex,
                         T_Qor_MSSessionStateMachine* phService) {
  *phService = nullptr;
  T_Qor_UInt32 kind = 0;
  T_Qor_UInt32 direction = 0;
  T_Qor_Status status = Qor_MSSessionGetMedium(hThis, ucIndex, &kind, &direction);
  if (Qor_IsSuccess(status) && direction == e_Qor_MediaDirection_Disabled) {
    status = e_Qor_Status_NotSupported;
  }
  const T_Qor_UInt32 eService =
      Qor_IsSuccess(status) ? Qor_MSSessionServiceKindFor(hThis, kind, direction) : 0;
  if (eService != 0) {
    TakeSlot(hThis, ucIndex);
    status = MakeService(hThis, eService, phService);
  }
  if (*phService == nullptr) hThis->m_aucMediaActions[ucIndex] = e_Qor_MSMediaActionRemove;
  return Qor_IsSuccess(status) ? status : QOR_CATCH(kModule, fnOfferMedium, status);
}

// A new service waits for the owner's decision unless it started already
// or takes the INVITE itself.
T_Qor_Status Pend(T_Qor_MSSession hThis, T_Qor_MSSessionStateMachine hService,
                  T_Qor_UInt32* puiKinds) {
  if (hService == nullptr || hService->m_bStarted != 0) return e_Qor_Status_Success;
  if (hService->m_bAnswersItself != 0) {
    *puiKinds |= hService->m_eKind;
    return e_Qor_Status_Success;
  }
  if (hThis->m_uiPendingCount == kQorMSMaxPending) {
    Qor_MSSessionStateMachineEnd(&hService, hThis, e_Qor_MSEndReasonCreateFailed, 0, nullptr);
    return e_Qor_Status_NotSupported;
  }
  hThis->m_ahPendingServices[hThis->m_uiPendingCount++] = hService;
  *puiKinds |= hService->m_eKind;
  return e_Qor_Status_Success;
}

T_Qor_Status OfferMediaToServices(T_Qor_MSSession hThis, T_Qor_UInt32* puiKinds) {
  hThis->m_uiPendingCount = 0;
  T_Qor_UInt8 groups = 0;
  T_Qor_UInt8 media = 0;
  T_Qor_Status status = Qor_SessionManagerGetMediaGroupCount(hThis->m_hCallInfo, &groups);
  for (T_Qor_UInt32 g = groups; g-- > 0 && Qor_IsSuccess(status);) {
    T_Qor_MSSessionStateMachine hService = nullptr;
    status = OfferGroup(hThis, static_cast<T_Qor_UInt8>(g), &hService);
    if (Qor_IsSuccess(status)) status = Pend(hThis, hService, puiKinds);
  }
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerGetMediaCount(hThis->m_hCallInfo, &media);
  for (T_Qor_UInt32 i = media; i-- > 0 && Qor_IsSuccess(status);) {
    if (hThis->m_ahMediaServices[i] != nullptr) continue;
    T_Qor_MSSessionStateMachine hService = nullptr;
    // A medium no service can take is only left out of the answer.
    if (Qor_IsFailure(OfferMedium(hThis, static_cast<T_Qor_UInt8>(i), &hService))) continue;
    status = Pend(hThis, hService, puiKinds);
  }
  return status;
}

// Why no service took the INVITE, as the caller is told: a service of its
// media switched off or not running here is no "busy" (480: the user may
// take it on another phone, or later); else the services refused what the
// INVITE asked of them (a send-only call, a second share at once: 486).
T_Qor_UInt16 RefusalFor(T_Qor_MSSession hThis) {
  T_Qor_UInt8 media = 0;
  Qor_SessionManagerGetMediaCount(hThis->m_hCallInfo, &media);
  // An INVITE without SDP asks for our voice offer.
  if (media == 0 && !Qor_MSSessionKindEnabled(hThis, e_Qor_MSServiceKindVoice))
    return kQorMSTemporarilyUnavailable;
  for (T_Qor_UInt8 i = 0; i < media; i++) {
    T_Qor_UInt32 kind = 0;
    T_Qor_UInt32 direction = 0;
    if (Qor_IsFailure(Qor_MSSessionGetMedium(hThis, i, &kind, &direction))) continue;
    T_Qor_UInt32 eService = 0;
    if (kind == e_Qor_MediaKind_Audio) eService = e_Qor_MSServiceKindVoice;
    if (kind == e_Qor_MediaKind_MessageMsrp) eService = e_Qor_MSServiceKindMessaging;
    if (eService != 0 && !Qor_MSSessionKindEnabled(hThis, eService)) return kQorMSTemporarilyUnavailable;
  }
  return kBusyHere;
}

}  // namespace

T_Qor_UInt32 Qor_MSSessionServiceKindFor(T_Qor_MSSession hThis, T_Qor_UInt32 eKind,
                                         T_Qor_UInt32 eDirection) {
  if (eKind == e_Qor_MediaKind_Audio &&
      (eDirection == e_Qor_MediaDirection_SendRecv ||
       eDirection == e_Qor_MediaDirection_Inactive) &&
      Qor_MSSessionKindEnabled(hThis, e_Qor_MSServiceKindVoice)) {
    return e_Qor_MSServiceKindVoice;
  }
  if (eKind == e_Qor_MediaKind_MessageMsrp &&
      Qor_MSSessionKindEnabled(hThis, e_Qor_MSServiceKindMessaging)) {
    return e_Qor_MSServiceKindMessaging;
  }
  return 0;
}

bool Qor_MSSessionOfferAddedMedium(T_Qor_MSSession hSession, T_Qor_UInt8 ucIndex) {
  T_Qor_MSSessionStateMachine hService = nullptr;
  T_Qor_UInt32 kinds = 0;
  const bool taken = Qor_IsSuccess(OfferMedium(hSession, ucIndex, &hService)) &&
                     hService != nullptr && Qor_IsSuccess(Pend(hSession, hService, &kinds));
  // The peer's offer carries the medium: our answer takes or refuses it,
  // no offer of ours.
  hSession->m_aucMediaActions[ucIndex] = e_Qor_MSMediaActionNone;
  return taken;
}

T_Qor_Status Qor_MSSessionStart(T_Qor_MSSession hSession) {
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnStart, status);
  // Services that ran before this start had the session before a new
  // request joined it; a failure of the join is not theirs.
  std::vector<T_Qor_MSSessionStateMachine> newcomers;
  bool joined = false;
  Qor_MSForEachListed<T_Qor_MSSessionStateMachine>(
      hSession->m_hServices, [&](T_Qor_MSSessionStateMachine hMachine) {
        if (hMachine->m_bStarted == 0) {
          newcomers.push_back(hMachine);
        } else {
          joined = true;
        }
      });
  status = Qor_MSOperationBegin(&hSession->m_stOperation, e_Qor_MSOperationGeneral);
  if (Qor_IsSuccess(status)) {
    for (T_Qor_MSSessionStateMachine hMachine : newcomers) Qor_MSSessionStateMachineStart(hMachine);
    Qor_MSOperationEnd(&hSession->m_stOperation);
    status = Qor_MSSessionUpdate(hSession);
  }
  if (Qor_IsSuccess(status)) Qor_MSSessionReportTransfer(hSession, kTrying, nullptr);
  if (Qor_IsFailure(status) && joined) {
    Qor_MSSessionEndSome(hSession, newcomers.data(), static_cast<T_Qor_UInt32>(newcomers.size()),
                         e_Qor_MSEndReasonFailed);
  } else if (Qor_IsFailure(status)) {
    Qor_MSSessionEnd(hSession, e_Qor_MSEndReasonFailed);
  }
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnStart, status);
}

T_Qor_Status Qor_MSSessionDispatchIncoming(T_Qor_MSSession hSession, T_Qor_UInt32* puiCount,
                                           T_Qor_UInt16* pusRejectStatus) {
  if (puiCount == nullptr || pusRejectStatus == nullptr) {
    return QOR_FAIL(kModule, fnDispatch, e_Qor_Status_NullPointer);
  }
  *puiCount = 0;
  T_Qor_Status status = Qor_MSSessionLock(hSession);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnDispatch, status);
  status = Qor_MSOperationBegin(&hSession->m_stOperation, e_Qor_MSOperationMediaChange);
  T_Qor_UInt32 kinds = 0;
  if (Qor_IsSuccess(status)) {
    status = OfferMediaToServices(hSession, &kinds);
    Qor_MSOperationEnd(&hSession->m_stOperation);
  }
  if (kinds == 0) *pusRejectStatus = RefusalFor(hSession);
  T_Qor_UInt32 count = 0;
  if (Qor_IsSuccess(status)) status = Qor_LinkedListGetCount(hSession->m_hServices, &count);
  if (Qor_IsSuccess(status) && count == 0) status = e_Qor_Status_UnknownFailure;
  if (Qor_IsSuccess(status) && count == 1 &&
      Qor_MSSessionForwardAtOnce(hSession, kinds, pusRejectStatus)) {
    status = e_Qor_Status_UnknownFailure;
  }
  if (Qor_IsSuccess(status)) status = Qor_MSSessionStart(hSession);
  // Started and already ending: nothing of the INVITE can be answered.
  if (Qor_IsSuccess(status) && (hSession->m_eState == e_Qor_MSSessionStateTerminating ||
                                hSession->m_eState == e_Qor_MSSessionStateTerminated)) {
    *pusRejectStatus = kNotAcceptableHere;
    status = e_Qor_Status_UnknownFailure;
  }
  if (Qor_IsSuccess(status)) *puiCount = count;
  Qor_MSSessionUnlock(hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnDispatch, status);
}
