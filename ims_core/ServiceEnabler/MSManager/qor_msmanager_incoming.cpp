// New INVITEs from the session layer, each made a session and offered to
// the services; the owner's accept and reject, grouped by session; and the
// services that take media, registered by kind.
#include <algorithm>
#include <iterator>
#include <vector>

#include "qor_ms_readers_private.h"
#include "qor_ms_replaces_private.h"
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine.h"
#include "qor_msmanager_private.h"
#include "qor_session_manager.h"

using namespace qor_msmanager;

namespace {

// Fallback only: OnIncomingSession sends it when an INVITE is refused and no step before chose a
// code.
constexpr T_Qor_UInt16 kStatusUnavailable = 480;
// Never the answer to the peer here: it is the result of Qor_MSReplacesCode that lets a takeover
// go on, and CheckReplaces turns it into 0 or 403.
constexpr T_Qor_UInt16 kStatusOk = 200;
constexpr T_Qor_UInt16 kStatusForbidden = 403;
constexpr T_Qor_UInt32 kReplacesAttribute = 47;
constexpr T_Qor_UInt32 kReferredByAttribute = 49;

// Maps a kind to its index in m_astProviders, so the order here must stay that of the array:
// messaging, then voice. The kind is compared whole, not tested as a bit mask. On failure *puiSlot
// is left unwritten, so callers check the status before they index.
T_Qor_Status ProviderSlot(T_Qor_UInt32 eKind, T_Qor_UInt32* puiSlot) {
  if (eKind == e_Qor_MSServiceKindMessaging)
    *puiSlot = 0;
  else if (eKind == e_Qor_MSServiceKindVoice)
    *puiSlot = 1;
  else
    return e_Qor_Status_IllegalArgument;
  return e_Qor_Status_Success;
}

// Destroys the URI at the end of the scope on each path out of it, also when nothing was parsed
// into h. Keep it to one owner: a copy would take the same handle to a second destroy.
struct OwnedUri {
  T_Qor_HSipUri h = nullptr;
  ~OwnedUri() { Qor_SipUriDestroy(&h); }
};

// The live session of a session-layer session; null when none.
T_Qor_MSSession SessionOf(T_Qor_MSManager hThis, T_Qor_HSession hLayer) {
  // Walks the manager's list, oldest session first, and returns the first match. The handle still
  // belongs to the manager, so the caller must not destroy it.
  T_Qor_LinkedListElement hElement = nullptr;
  Qor_LinkedListGetFirst(hThis->m_hSessionList, &hElement);
  for (; hElement != nullptr; Qor_LinkedListGetNext(hElement, &hElement)) {
    void* pSession = nullptr;
    Qor_LinkedListGetData(hElement, &pSession);
    auto hSession = static_cast<T_Qor_MSSession>(pSession);
    T_Qor_UInt32 state = 0;
    Qor_MSSessionGetState(hSession, &state);
    // Tested before the match, so that a session already ending is not returned even if it still
    // holds hLayer.
    if (state == e_Qor_MSSessionStateIdle || state == e_Qor_MSSessionStateTerminating ||
        state == e_Qor_MSSessionStateTerminated) {
      continue;
    }
    // A failure here only means "not this one", so it is not reported and the walk goes on.
    if (Qor_IsSuccess(Qor_MSSessionCheckSession(hSession, hLayer))) return hSession;
  }
  return nullptr;
}

// RFC 3891: an INVITE with Replaces takes a dialog over only from that
// dialog's peer, or with a Referred-By naming the peer, and only with the
// consent of a service of the dialog, which then moves; 0 when one did,
// else the answer.
T_Qor_UInt16 CheckReplaces(T_Qor_MSManager hThis, T_Qor_MSSession hNew, T_Qor_HSession hLayer) {
  T_Qor_Int32 eFound = e_Qor_MSReplacedDialog_None;
  T_Qor_HSession hReplaced = nullptr;
  // The status is kept, not returned at once: Qor_MSReplacesCode needs it beside eFound and
  // authorised to choose the answer.
  const T_Qor_Status findStatus =
      Qor_SessionManagerFindReplacedSession(hLayer, &eFound, &hReplaced);
  // Stays 0 unless a live session of the replaced dialog is found, so a dialog without one never
  // counts as authorised.
  T_Qor_Bool authorised = 0;
  const T_Qor_MSSession hOld =
      Qor_IsSuccess(findStatus) && hReplaced != nullptr ? SessionOf(hThis, hReplaced) : nullptr;
  if (hOld != nullptr) {
    Qor_MSOwnedText referredBy;
    OwnedUri referrer;
    // Referred-By is optional. When the string or the attribute can't be had, referrer.h stays
    // null and the check below rests on the two remote URIs alone.
    if (Qor_IsSuccess(Qor_StringCreateNullString(&referredBy.h)) &&
        Qor_IsSuccess(Qor_MSSessionGetAttribute(hNew, kReferredByAttribute, referredBy.h))) {
      T_Qor_UInt32 length = 0;
      Qor_StringGetLength(referredBy.h, &length);
      // A Referred-By that is no URI names nobody.
      if (length != 0) Qor_SipUriParse(&referrer.h, referredBy.h);
    }
    Qor_MSReplacesIsAuthorised(hOld->m_hRemoteUri, hNew->m_hRemoteUri, referrer.h, &authorised);
  }
  // With hOld null there is no session to take services from. Turning Replaceable into None makes
  // the choice of code treat this INVITE like one whose Replaces matched no dialog.
  if (hOld == nullptr && eFound == e_Qor_MSReplacedDialog_Replaceable) {
    eFound = e_Qor_MSReplacedDialog_None;  // a dialog of no session of ours
  }
  const T_Qor_UInt16 code = Qor_MSReplacesCode(findStatus, eFound, authorised);
  // A refusal leaves here before any service is moved, so the old session keeps all it had.
  if (code != kStatusOk) return code;
  // Authorised: it still takes a service of the dialog that consents.
  T_Qor_Bool moved = 0;
  Qor_MSSessionReplaceServices(hOld, hNew, &moved);
  // 0 means "no refusal", as in *pusStatus. When no service agreed to move, the authorised INVITE
  // is still refused, with 403.
  return moved != 0 ? 0 : kStatusForbidden;
}

// An attribute that can't be read or is empty counts as no Replaces, and the INVITE then goes
// through the ordinary dispatch.
bool HasReplaces(T_Qor_MSSession hNew) {
  Qor_MSOwnedText value;
  T_Qor_UInt32 length = 0;
  return Qor_IsSuccess(Qor_StringCreateNullString(&value.h)) &&
         Qor_IsSuccess(Qor_MSSessionGetAttribute(hNew, kReplacesAttribute, value.h)) &&
         Qor_IsSuccess(Qor_StringGetLength(value.h, &length)) && length != 0;
}

// *phNew is set once the session is created and stays set when a later step fails, so the caller
// has to end it. The caller must also set *pusStatus to 0 first. *pbAnswerAtOnce is written only
// on success.
T_Qor_Status TakeIncoming(T_Qor_MSManager hThis, T_Qor_HSession hLayer, T_Qor_MSSession* phNew,
                          T_Qor_UInt16* pusStatus, T_Qor_UInt8* pbAnswerAtOnce) {
  T_Qor_Status status = Qor_MSSessionCreateIncoming(phNew, hThis, hLayer);
  if (Qor_IsFailure(status)) return status;
  T_Qor_MSSession hNew = *phNew;
  // The session gets its own copy of the owner's callbacks, and gets it before the takeover or the
  // dispatch below can bring it a service.
  hNew->m_fpIncomingServiceNotify = hThis->m_fpIncomingServiceNotify;
  hNew->m_fpIncomingServiceNotifyCancel = hThis->m_fpIncomingServiceNotifyCancel;
  hNew->m_fpIncomingServiceNotifyUserData = hThis->m_fpIncomingServiceNotifyUserData;
  T_Qor_UInt32 services = 0;
  if (HasReplaces(hNew)) {
    *pusStatus = CheckReplaces(hThis, hNew, hLayer);
    // After a refusal the count is not read and services stays 0, so the session is not started
    // either.
    if (*pusStatus == 0) status = Qor_MSSessionGetServiceCount(hNew, &services);
    if (Qor_IsSuccess(status) && services != 0) status = Qor_MSSessionStart(hNew);
  } else {
    status = Qor_MSSessionDispatchIncoming(hNew, &services, pusStatus);
  }
  // Both routes can return success without a usable session. A Replaces refused with 403 arrives
  // with status success, services 0 and code 403: it becomes a failure here and the caller keeps
  // the 403. A dispatch that made no service and left code 0 fails too, and the caller fills in
  // 480.
  if (Qor_IsSuccess(status) && (services == 0 || *pusStatus != 0))
    status = e_Qor_Status_UnknownFailure;
  if (Qor_IsSuccess(status)) status = Qor_MSSessionAddLocalHeaders(hNew);
  if (Qor_IsFailure(status)) return status;
  // No service waits for the owner: the session layer answers without ringing.
  *pbAnswerAtOnce = hNew->m_uiPendingCount == 0 ? 1 : 0;
  Qor_MSSessionWatchRinging(hNew);
  return e_Qor_Status_Success;
}

// The handler ListenIncoming registers, with the manager as pUserData. Only pbAccepted is
// required; the other outputs may be null. A refusal leaves *pbAccepted at 0 and puts a nonzero
// code in *pusStatus, while an accepted INVITE leaves that code at 0.
T_Qor_Status OnIncomingSession(T_Qor_UserData pUserData, T_Qor_HSession hLayer,
                               T_Qor_UInt8* pbAnswerAtOnce, T_Qor_UInt8* pbHandlerFlag,
                               T_Qor_UInt8* pbAccepted, T_Qor_UInt16* pusStatus) {
  auto hThis = static_cast<T_Qor_MSManager>(pUserData);
  if (hThis == nullptr) return QOR_FAIL(kModule, fnOnIncoming, e_Qor_Status_InvalidHandle);
  if (pbAccepted == nullptr) return QOR_FAIL(kModule, fnOnIncoming, e_Qor_Status_NullPointer);
  *pbAccepted = 0;
  // Stands in when the session layer asks for no code, so that the steps below can read and write
  // *pusStatus without a null test.
  T_Qor_UInt16 usIgnored = 0;
  if (pusStatus == nullptr) pusStatus = &usIgnored;
  *pusStatus = 0;
  // Emergency takes INVITEs as Running does. In another state no session is made, hNew stays null
  // and the answer is 480.
  T_Qor_Status status = hThis->m_eState == e_Qor_MSManagerStateRunning ||
                                hThis->m_eState == e_Qor_MSManagerStateEmergency
                            ? T_Qor_Status{e_Qor_Status_Success}
                            : T_Qor_Status{e_Qor_Status_IllegalState};
  T_Qor_MSSession hNew = nullptr;
  T_Qor_UInt8 answerAtOnce = 0;
  if (Qor_IsSuccess(status)) status = TakeIncoming(hThis, hLayer, &hNew, pusStatus, &answerAtOnce);
  if (Qor_IsFailure(status)) {
    // A code chosen earlier wins: 403 from CheckReplaces stays 403, and only 0 becomes 480.
    if (*pusStatus == 0) *pusStatus = kStatusUnavailable;
    // Null when the refusal came before a session was made; otherwise the partly set up session
    // must not stay behind as a live one.
    if (hNew != nullptr) Qor_MSSessionEnd(hNew, e_Qor_MSEndReasonFailed);
    return QOR_CATCH(kModule, fnOnIncoming, status);
  }
  *pbAccepted = 1;
  if (pbAnswerAtOnce != nullptr) *pbAnswerAtOnce = answerAtOnce;
  if (pbHandlerFlag != nullptr) *pbHandlerFlag = 0;
  return e_Qor_Status_Success;
}

// Each session the entries name, once, in the order of its first entry:
// the step is handed the session (which picks its own entries) and
// answers its status. The sessions are all found before the first step,
// since a step may end services named further on (a refusal ends every
// service the INVITE offered): those are answered, not a failure of the
// walk. A null handle refuses the whole answer; a handle whose service is
// gone (its caller cancelled meanwhile) fails the answer with 12, but the
// sessions named beside it are still answered. The first failure is the
// result.
template <typename Step>
T_Qor_Status ForEachSession(const T_Qor_MSIncomingService* pEntries, T_Qor_UInt32 uiCount,
                            T_Qor_UInt16 fn, Step step) {
  // The whole vector is checked before anything is done, so a null in the last entry keeps the
  // first session from being answered too. The caller holds the ManagerLock for the whole walk.
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    if (pEntries[i].hService == nullptr) return QOR_FAIL(kModule, fn, e_Qor_Status_InvalidHandle);
  }
  T_Qor_Status result = e_Qor_Status_Success;
  std::vector<T_Qor_MSSession> sessions;
  // Entries for sessions A, B, A give the list A, B, and so two steps. If the lookup for B fails,
  // the list is just A: A is still answered, and B's failure becomes the result.
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    T_Qor_MSSession hSession = nullptr;
    const T_Qor_Status status = Qor_MSSessionStateMachineGetSession(pEntries[i].hService, &hSession);
    if (Qor_IsFailure(status)) {
      if (Qor_IsSuccess(result)) result = status;
    } else if (std::find(sessions.begin(), sessions.end(), hSession) == sessions.end()) {
      sessions.push_back(hSession);
    }
  }
  for (T_Qor_MSSession hSession : sessions) {
    T_Qor_Bool alive = 0;
    // The list holds bare handles and an earlier step may have ended one of these sessions, so
    // each is asked about just before its use.
    Qor_MSSessionIsAlive(hSession, &alive);
    if (alive == 0) continue;
    const T_Qor_Status status = step(hSession);
    // The lookups all ran earlier, so a failed lookup of the second entry outranks a failed step
    // for the first.
    if (Qor_IsFailure(status) && Qor_IsSuccess(result)) result = status;
  }
  return Qor_IsSuccess(result) ? result : QOR_FAIL(kModule, fn, result);
}

}  // namespace

namespace qor_msmanager {

T_Qor_Status ListenIncoming(T_Qor_MSManager hThis) {
  T_Qor_HSessionManager hSessionManager = nullptr;
  // Returns without touching m_usIncomingHandlerId, so a manager that has 0 there has nothing to
  // unregister later.
  if (Qor_StatusCode(Qor_SessionManagerGetInstance(&hSessionManager)) ==
      e_Qor_Status_EndedLifetime) {
    return e_Qor_Status_Success;
  }
  // Zeroed so that the destroy loop below finds null, not garbage, in the places after a name that
  // could not be made.
  T_Qor_HString ahNames[std::size(kQorMSKeptHeaders)] = {};
  T_Qor_Status status = e_Qor_Status_Success;
  for (size_t i = 0; i < std::size(kQorMSKeptHeaders) && Qor_IsSuccess(status); i++) {
    status = Qor_StringCreateFromAscii(kQorMSKeptHeaders[i], &ahNames[i]);
  }
  if (Qor_IsSuccess(status)) {
    // hThis comes back as pUserData with each INVITE, so StopListeningIncoming has to run before
    // the manager is freed.
    status = Qor_SessionManagerRegisterHandler(hSessionManager, OnIncomingSession, nullptr, ahNames,
                                               std::size(kQorMSKeptHeaders), hThis,
                                               &hThis->m_usIncomingHandlerId);
  }
  // The names are destroyed here after success and failure alike. The loop goes by reference
  // because the destroy call takes the address of the handle in the array.
  for (T_Qor_HString& hName : ahNames) Qor_StringDestroy(&hName);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnListenIncoming, status);
}

T_Qor_Status StopListeningIncoming(T_Qor_MSManager hThis) {
  // 0 means no handler, which makes a second call, or one without a successful ListenIncoming, a
  // success that does nothing.
  if (hThis->m_usIncomingHandlerId == 0) return e_Qor_Status_Success;
  T_Qor_HSessionManager hSessionManager = nullptr;
  T_Qor_Status status = Qor_SessionManagerGetInstance(&hSessionManager);
  if (Qor_IsSuccess(status)) {
    status = Qor_SessionManagerUnregisterHandler(hSessionManager, hThis->m_usIncomingHandlerId);
  }
  // A session layer gone first took its handlers with it.
  if (Qor_IsSuccess(status) || Qor_StatusCode(status) == e_Qor_Status_EndedLifetime) {
    // Cleared only when the handler is surely gone. After another failure the id stays, so a later
    // call can try again.
    hThis->m_usIncomingHandlerId = 0;
    return e_Qor_Status_Success;
  }
  return QOR_FAIL(kModule, fnListenIncoming, status);
}

}  // namespace qor_msmanager

T_Qor_Status Qor_MSManagerSetServiceProvider(T_Qor_MSManager hMSManager, T_Qor_UInt32 eKind,
                                             T_Qor_MSCreateServiceFn fnCreate,
                                             T_Qor_UserData pUserData) {
  if (hMSManager == nullptr) return QOR_FAIL(kModule, fnSetProvider, e_Qor_Status_InvalidHandle);
  T_Qor_UInt32 slot = 0;
  const T_Qor_Status status = ProviderSlot(eKind, &slot);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSetProvider, status);
  ManagerLock lock;
  // Replaces whatever the kind had before. A null fnCreate switches the kind off:
  // Qor_MSManagerCreateService then answers NotFound.
  hMSManager->m_astProviders[slot].fnCreate = fnCreate;
  hMSManager->m_astProviders[slot].pUserData = pUserData;
  return e_Qor_Status_Success;
}

// Hands the request to the provider registered for the kind. *phService is null on each failure
// found before the provider is called; from then on it holds what the provider wrote.
T_Qor_Status Qor_MSManagerCreateService(T_Qor_MSManager hMSManager, T_Qor_UInt32 eKind,
                                        T_Qor_MSSession hSession, T_Qor_Contact hRemoteContact,
                                        T_Qor_Contact hLocalContact, T_Qor_UserData pRequestData,
                                        T_Qor_MSSessionStateMachine* phService) {
  if (phService == nullptr) return QOR_FAIL(kModule, fnCreateService, e_Qor_Status_NullPointer);
  *phService = nullptr;
  if (hMSManager == nullptr) return QOR_FAIL(kModule, fnCreateService, e_Qor_Status_InvalidHandle);
  T_Qor_UInt32 slot = 0;
  T_Qor_Status status = ProviderSlot(eKind, &slot);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCreateService, status);
  const auto& provider = hMSManager->m_astProviders[slot];
  if (provider.fnCreate == nullptr)
    return QOR_CATCH(kModule, fnCreateService, e_Qor_Status_NotFound);
  // pUserData is the provider's own, from its registration, while pRequestData belongs to this one
  // request. The provider's failure is returned with its status unchanged.
  status = provider.fnCreate(provider.pUserData, hSession, hRemoteContact, hLocalContact,
                             pRequestData, phService);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnCreateService, status);
}

// Asks each listed session in turn, without a state test, so sessions that are ending are asked
// too. *pbFound is cleared before the other checks, so a failed call reads as "not found".
T_Qor_Status Qor_MSManagerHasService(T_Qor_MSManager hMSManager,
                                     T_Qor_MSSessionStateMachine hService, T_Qor_Bool* pbFound) {
  if (pbFound == nullptr) return QOR_FAIL(kModule, fnHasService, e_Qor_Status_NullPointer);
  *pbFound = 0;
  if (hMSManager == nullptr) return QOR_CATCH(kModule, fnHasService, e_Qor_Status_InvalidHandle);
  ManagerLock lock;
  if (Qor_IsFailure(lock.Status())) return QOR_FAIL(kModule, fnHasService, lock.Status());
  T_Qor_LinkedListElement hElement = nullptr;
  Qor_LinkedListGetFirst(hMSManager->m_hSessionList, &hElement);
  // *pbFound is also the stop condition: the walk ends at the first session that has the service.
  for (; hElement != nullptr && *pbFound == 0; Qor_LinkedListGetNext(hElement, &hElement)) {
    void* pSession = nullptr;
    Qor_LinkedListGetData(hElement, &pSession);
    Qor_MSSessionHasService(static_cast<T_Qor_MSSession>(pSession), hService, pbFound);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSManagerAcceptMedia(T_Qor_MSManager hMSManager,
                                      const T_Qor_MSIncomingService* pEntries,
                                      T_Qor_UInt32 uiCount) {
  if (hMSManager == nullptr) return QOR_FAIL(kModule, fnAcceptMedia, e_Qor_Status_InvalidHandle);
  // Emergency is refused here, although OnIncomingSession lets an INVITE in during it.
  if (hMSManager->m_eState != e_Qor_MSManagerStateRunning) {
    return QOR_FAIL(kModule, fnAcceptMedia, e_Qor_Status_IllegalState);
  }
  if (pEntries == nullptr) return QOR_FAIL(kModule, fnAcceptMedia, e_Qor_Status_NullPointer);
  if (uiCount == 0) return QOR_FAIL(kModule, fnAcceptMedia, e_Qor_Status_IllegalArgument);
  ManagerLock lock;
  if (Qor_IsFailure(lock.Status())) return QOR_FAIL(kModule, fnAcceptMedia, lock.Status());
  // Each session is handed the whole vector, not its share. For entries of sessions A and B the
  // step runs twice, both times with the full uiCount.
  return ForEachSession(pEntries, uiCount, fnAcceptMedia, [&](T_Qor_MSSession hSession) {
    return Qor_MSSessionAcceptServices(hSession, pEntries, uiCount);
  });
}

T_Qor_Status Qor_MSManagerRejectMedia(T_Qor_MSManager hMSManager,
                                      const T_Qor_MSIncomingService* pEntries, T_Qor_UInt32 uiCount,
                                      T_Qor_UInt16 usStatus, T_Qor_HString hReason) {
  if (hMSManager == nullptr) return QOR_FAIL(kModule, fnRejectMedia, e_Qor_Status_InvalidHandle);
  if (pEntries == nullptr) return QOR_FAIL(kModule, fnRejectMedia, e_Qor_Status_NullPointer);
  // Both ends are allowed: 401 and 699 pass, 400 and 700 do not. The manager's state is not
  // tested, so a call can be rejected during Emergency as well.
  if (uiCount == 0 || usStatus < 401 || usStatus > 699) {
    return QOR_FAIL(kModule, fnRejectMedia, e_Qor_Status_IllegalArgument);
  }
  ManagerLock lock;
  if (Qor_IsFailure(lock.Status())) return QOR_FAIL(kModule, fnRejectMedia, lock.Status());
  // The entries serve only to find the sessions and are not passed on. Naming one of two services
  // that an INVITE offered therefore refuses both, with the same status and reason.
  return ForEachSession(pEntries, uiCount, fnRejectMedia, [&](T_Qor_MSSession hSession) {
    return Qor_MSSessionRejectServices(hSession, usStatus, hReason);
  });
}
