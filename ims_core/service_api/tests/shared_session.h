// The multimedia session behind a service id: services the manager let
// share one session (a re-use request) answer the same session, services
// of sessions of their own different ones.
#ifndef SERVICE_API_SHARED_SESSION_H
#define SERVICE_API_SHARED_SESSION_H

#include "ims_service_api_private.h"
#include "qor_ms_state_machine.h"

namespace service_api_test {

// Null for an id that names no live service.
inline T_Qor_MSSession SessionOf(T_Qor_UInt32 uiId) {
  void* pMachine = nullptr;
  T_Qor_MSSession hSession = nullptr;
  if (Qor_IsSuccess(ims_api::HandleFind(uiId, &pMachine)) && pMachine != nullptr) {
    Qor_MSSessionStateMachineGetSession(static_cast<T_Qor_MSSessionStateMachine>(pMachine),
                                        &hSession);
  }
  return hSession;
}

}  // namespace service_api_test

#endif
