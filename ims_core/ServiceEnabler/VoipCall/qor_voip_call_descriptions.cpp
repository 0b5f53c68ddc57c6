// The negotiated description of a slot's medium, read from the session
// layer. The multimedia sessions offer no reading of their media to their
// services yet, so the call reaches the session-layer call information of
// its session itself, under the ServiceManager mutex that guards the
// session; this file is the one place that knows the session's record.
#include "qor_ms_session_private.h"
#include "qor_voip_call_private.h"

namespace qor_voip {

T_Qor_Status ReadDescription(T_Qor_VoipCall hCall, T_Qor_UInt8 ucSlot,
                             T_Qor_MediaDescription** ppDescription) {
  *ppDescription = nullptr;
  const T_Qor_UInt8 ucIndex = hCall->m_hCall->m_stSlots.aucIndex[ucSlot];
  T_Qor_MSSession hSession = hCall->m_hCall->m_hSession;
  if (ucIndex == kQorMSFreeSlot || hSession == nullptr || hSession->m_hCallInfo == nullptr) {
    return e_Qor_Status_NotFound;
  }
  T_Qor_MediaEntry* pEntry = nullptr;
  const T_Qor_Status status = Qor_SessionManagerGetMediaAt(hSession->m_hCallInfo, ucIndex, &pEntry);
  return Qor_IsSuccess(status) ? Qor_SessionManagerGetMediaDescription(pEntry, ppDescription)
                               : status;
}

}  // namespace qor_voip
