// The negotiated description of a slot's medium, as the call's session
// hands it to its service by local slot.
#include "qor_voip_call_private.h"

namespace qor_voip {

T_Qor_Status ReadDescription(T_Qor_VoipCall hCall, T_Qor_UInt8 ucSlot,
                             T_Qor_MediaDescription** ppDescription) {
  *ppDescription = nullptr;
  return Qor_MSSessionStateMachineGetMediaDescriptions(hCall->m_hCall, 1, &ucSlot, ppDescription);
}

}  // namespace qor_voip
