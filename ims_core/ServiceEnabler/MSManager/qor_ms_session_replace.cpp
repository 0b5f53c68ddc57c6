// A new INVITE taking one of our dialogs over (RFC 3891), once the
// manager found it may: the services of the replaced session that consent
// move into the new session with the media they would serve there.
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine_private.h"
#include "qor_msmanager_private.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
constexpr T_Qor_UInt16 fnReplace = 180;

// The first service of the old session of that kind that has not moved yet.
T_Qor_MSSessionStateMachine ServiceOfKind(T_Qor_MSSession hOld, T_Qor_UInt32 eKind) {
  T_Qor_MSSessionStateMachine hFound = nullptr;
  Qor_MSForEachListed<T_Qor_MSSessionStateMachine>(
      hOld->m_hServices, [&](T_Qor_MSSessionStateMachine hMachine) {
        if (hFound == nullptr && hMachine->m_eKind == eKind && hMachine->m_hSession == hOld) {
          hFound = hMachine;
        }
      });
  return hFound;
}

// One medium of the new session: moved with a consenting service, else
// left out of the answer.
T_Qor_Status ReplaceMedium(T_Qor_MSSession hOld, T_Qor_MSSession hNew, T_Qor_UInt8 ucIndex,
                           T_Qor_Bool* pbMoved) {
  T_Qor_UInt32 kind = 0;
  T_Qor_UInt32 direction = 0;
  T_Qor_Status status = Qor_MSSessionGetMedium(hNew, ucIndex, &kind, &direction);
  const T_Qor_UInt32 eService = Qor_IsSuccess(status) && direction != e_Qor_MediaDirection_Disabled
                                    ? Qor_MSSessionServiceKindFor(hNew, kind, direction)
                                    : 0;
  T_Qor_MSSessionStateMachine hMachine = eService != 0 ? ServiceOfKind(hOld, eService) : nullptr;
  T_Qor_Bool accept = 0;
  if (hMachine != nullptr) {
    Qor_MSSessionStateMachineRequestMove(hMachine, hOld->m_hRemoteContact, hNew->m_hRemoteContact,
                                         0, &accept);
  }
  if (accept == 0) {
    hNew->m_aucMediaActions[ucIndex] = e_Qor_MSMediaActionRemove;
    return status;
  }
  hNew->m_aucMediaActions[ucIndex] = e_Qor_MSMediaActionOffered;
  status = Qor_MSSessionStateMachineMoveToSession(hMachine, hNew, ucIndex);
  if (Qor_IsSuccess(status)) *pbMoved = 1;
  return status;
}

}  // namespace

T_Qor_Status Qor_MSSessionReplaceServices(T_Qor_MSSession hOld, T_Qor_MSSession hNew,
                                          T_Qor_Bool* pbMoved) {
  if (pbMoved == nullptr) return QOR_FAIL(kModule, fnReplace, e_Qor_Status_NullPointer);
  *pbMoved = 0;
  qor_msmanager::ManagerLock global;
  T_Qor_Bool oldAlive = 0;
  T_Qor_Bool newAlive = 0;
  Qor_MSSessionIsAlive(hOld, &oldAlive);
  Qor_MSSessionIsAlive(hNew, &newAlive);
  if (oldAlive == 0 || newAlive == 0)
    return QOR_FAIL(kModule, fnReplace, e_Qor_Status_InvalidHandle);
  T_Qor_UInt8 count = 0;
  T_Qor_Status status = Qor_SessionManagerGetMediaCount(hNew->m_hCallInfo, &count);
  for (T_Qor_UInt32 i = count; i-- > 0 && Qor_IsSuccess(status);) {
    if (hNew->m_ahMediaServices[i] != nullptr) continue;
    status = ReplaceMedium(hOld, hNew, static_cast<T_Qor_UInt8>(i), pbMoved);
  }
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnReplace, status);
}
