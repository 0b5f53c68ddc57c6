// An outgoing request of the service API or the messaging manager: a new
// session between the two parties with the services the request asks for.
#include "qor_ms_session_private.h"
#include "qor_msmanager_private.h"

using namespace qor_msmanager;

namespace {

enum : T_Qor_UInt16 { fnCreateSession = 30 };

T_Qor_Status Build(T_Qor_MSManager hThis, T_Qor_Contact hRemoteContact, T_Qor_Contact hLocalContact,
                   T_Qor_UInt32 uiFlags, T_Qor_UInt32 uiCount,
                   T_Qor_MSServiceRequest* const* ppRequests) {
  for (T_Qor_UInt32 i = uiCount; i-- > 0;) {
    if (ppRequests[i] == nullptr) return e_Qor_Status_InvalidHandle;
    ppRequests[i]->hService = nullptr;
  }
  T_Qor_MSSession hSession = nullptr;
  T_Qor_Status status =
      Qor_MSSessionCreate(&hSession, hThis, hRemoteContact, hLocalContact, uiFlags);
  if (Qor_IsFailure(status)) return status;
  hSession->m_fpIncomingServiceNotify = hThis->m_fpIncomingServiceNotify;
  hSession->m_fpIncomingServiceNotifyCancel = hThis->m_fpIncomingServiceNotifyCancel;
  hSession->m_fpIncomingServiceNotifyUserData = hThis->m_fpIncomingServiceNotifyUserData;
  T_Qor_UInt32 created = 0;
  status = Qor_MSSessionOfferServices(hSession, ppRequests, uiCount, &created);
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
