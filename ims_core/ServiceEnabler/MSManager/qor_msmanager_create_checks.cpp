// What an outgoing request must bring before the manager makes a session
// for it; the cheapest refusals come first so nothing is half-built.
#include "qor_msmanager_private.h"

namespace qor_msmanager {

T_Qor_Status CheckCreate(T_Qor_MSManager hMSManager, T_Qor_Contact hRemoteContact,
                         T_Qor_Contact hLocalContact, T_Qor_MSServiceRequest* const* ppRequests,
                         T_Qor_UInt32 uiCount, T_Qor_UInt32 uiFlags) {
  if (hMSManager == nullptr) return QOR_CATCH(kModule, fnCheckCreate, e_Qor_Status_InvalidHandle);
  // In Emergency only the emergency call itself may run; no new session starts.
  if (hMSManager->m_eState != e_Qor_MSManagerStateRunning) {
    return QOR_FAIL(kModule, fnCheckCreate, e_Qor_Status_IllegalState);
  }
  if (hRemoteContact == nullptr || hLocalContact == nullptr) {
    return QOR_FAIL(kModule, fnCheckCreate, e_Qor_Status_InvalidHandle);
  }
  if (ppRequests == nullptr) return QOR_FAIL(kModule, fnCheckCreate, e_Qor_Status_NullPointer);
  if (uiCount == 0) return QOR_FAIL(kModule, fnCheckCreate, e_Qor_Status_NotSupported);
  if ((uiFlags & e_Qor_MSCreateFlagCsi) == 0) return e_Qor_Status_Success;
  // The combined CS/IMS service is not offered; privacy gets its own answer
  // because the owner can retry without it no more than without CSI.
  const bool privacy = (uiFlags & e_Qor_MSCreateFlagPrivacy) != 0;
  return QOR_FAIL(kModule, fnCheckCreate,
                  privacy ? e_Qor_Status_CsiPrivacy : e_Qor_Status_CsiNotEnabled);
}

}  // namespace qor_msmanager
