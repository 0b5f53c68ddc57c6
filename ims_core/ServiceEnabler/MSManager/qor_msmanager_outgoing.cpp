// An outgoing request of the service API or the messaging manager: the
// services the request asks for, in a session of their own, or joining one
// already connected between the same parties unless the request or that
// session says "never share".
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"

using namespace qor_msmanager;

namespace {

enum : T_Qor_UInt16 { fnCreateSession = 30 };

// The oldest session a new request may join: connected between the same
// parties as the Match test says, and for a chat one that carries IM.
T_Qor_MSSession FindReusable(T_Qor_MSManager hThis, T_Qor_Contact hRemoteContact,
                             T_Qor_Contact hLocalContact, T_Qor_UInt32 uiFlags,
                             T_Qor_UInt32 uiKinds) {
  T_Qor_MSSession hFound = nullptr;
  Qor_MSForEachListed<T_Qor_MSSession>(hThis->m_hSessionList, [&](T_Qor_MSSession hSession) {
    if (hFound != nullptr ||
        !Qor_MSSessionMatchesContacts(hSession, hLocalContact, hRemoteContact,
                                      (uiFlags & e_Qor_MSCreateFlagPrivacy) != 0 ? 1 : 0)) {
      return;
    }
    if ((uiKinds & e_Qor_MSServiceKindMessaging) == 0 || Qor_MSSessionIsImSession(hSession)) {
      hFound = hSession;
    }
  });
  return hFound;
}

T_Qor_Status NewSession(T_Qor_MSManager hThis, T_Qor_Contact hRemoteContact,
                        T_Qor_Contact hLocalContact, T_Qor_UInt32 uiFlags,
                        T_Qor_MSSession* phSession) {
  T_Qor_Status status =
      Qor_MSSessionCreate(phSession, hThis, hRemoteContact, hLocalContact, uiFlags);
  if (Qor_IsFailure(status)) return status;
  (*phSession)->m_fpIncomingServiceNotify = hThis->m_fpIncomingServiceNotify;
  (*phSession)->m_fpIncomingServiceNotifyCancel = hThis->m_fpIncomingServiceNotifyCancel;
  (*phSession)->m_fpIncomingServiceNotifyUserData = hThis->m_fpIncomingServiceNotifyUserData;
  return status;
}

T_Qor_Status Build(T_Qor_MSManager hThis, T_Qor_Contact hRemoteContact, T_Qor_Contact hLocalContact,
                   T_Qor_UInt32 uiFlags, T_Qor_UInt32 uiCount,
                   T_Qor_MSServiceRequest* const* ppRequests) {
  T_Qor_UInt32 kinds = 0;
  for (T_Qor_UInt32 i = uiCount; i-- > 0;) {
    if (ppRequests[i] == nullptr) return e_Qor_Status_InvalidHandle;
    ppRequests[i]->hService = nullptr;
    kinds |= ppRequests[i]->eKind;
  }
  T_Qor_MSSession hSession =
      (uiFlags & e_Qor_MSCreateFlagNoReuse) != 0
          ? nullptr
          : FindReusable(hThis, hRemoteContact, hLocalContact, uiFlags, kinds);
  const bool joined = hSession != nullptr;
  T_Qor_Status status = e_Qor_Status_Success;
  if (!joined) status = NewSession(hThis, hRemoteContact, hLocalContact, uiFlags, &hSession);
  if (Qor_IsFailure(status)) return status;
  T_Qor_UInt32 created = 0;
  status = Qor_MSSessionOfferServices(hSession, ppRequests, uiCount, &created);
  // A joined session carries the services it had: whatever this request
  // failed to add, they go on.
  if (joined) return Qor_IsSuccess(status) && created == 0 ? T_Qor_Status{e_Qor_Status_UnknownFailure} : status;
  if (Qor_IsSuccess(status) && created == 0) {
    // Nothing asked for may run on the line: no session either.
    Qor_MSSessionDestroy(&hSession, hThis);
    return e_Qor_Status_UnknownFailure;
  }
  if (Qor_IsFailure(status)) Qor_MSSessionEnd(hSession, e_Qor_MSEndReasonCreateFailed);
  return status;
}

}  // namespace

T_Qor_Status Qor_MSManagerCreateSession(T_Qor_MSManager hMSManager, T_Qor_Contact hRemoteContact,
                                        T_Qor_Contact hLocalContact, T_Qor_UInt32 uiFlags,
                                        T_Qor_UInt32 uiCount,
                                        T_Qor_MSServiceRequest* const* ppRequests) {
  T_Qor_Status status =
      CheckCreate(hMSManager, hRemoteContact, hLocalContact, ppRequests, uiCount, uiFlags);
  if (Qor_IsFailure(status)) return status;
  ManagerLock lock;
  if (Qor_IsFailure(lock.Status())) return QOR_FAIL(kModule, fnCreateSession, lock.Status());
  status = Build(hMSManager, hRemoteContact, hLocalContact, uiFlags, uiCount, ppRequests);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnCreateSession, status);
}
