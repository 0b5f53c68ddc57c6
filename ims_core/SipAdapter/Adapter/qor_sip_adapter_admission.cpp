// Calls beyond what the core can carry are turned away as they arrive:
// the kit asks before it makes anything for a new request, and an INVITE
// that opens a call while the room reported for it is used up is answered
// 503 with a Retry-After. The caller, or the proxy before us, backs off;
// the calls already carried keep the core, and turning one away costs an
// answer, not a set-up.
#include <mutex>

#include "qor_sip_adapter_private.h"

namespace {

constexpr uint32_t kCallRoomRetryAfterSeconds = 5;

// Set from any thread, read on the SIP thread; held while the room is asked,
// so that a clear waits for an answer under way.
std::mutex g_roomLock;
T_Qor_SipCallRoom g_fnRoom = nullptr;
T_Qor_UserData g_pRoomUser = nullptr;

}  // namespace

int Qor_SipAdapterAdmitRequest(const x_IFX_SIP_Message* pRequest, uint32_t* puiRetryAfter, void*) {
  if (!IFX_SIP_MsgOpensCall(pRequest)) return 0;
  uint32_t uiLength = 0;
  const char* pcOffer = IFX_SIP_MsgGetBody(pRequest, &uiLength);
  std::lock_guard<std::mutex> lock(g_roomLock);
  if (g_fnRoom == nullptr || g_fnRoom(g_pRoomUser, pcOffer, uiLength)) return 0;
  *puiRetryAfter = kCallRoomRetryAfterSeconds;
  return 503;
}

void Qor_SipAdapterSetCallRoom(T_Qor_SipCallRoom fnRoom, T_Qor_UserData pUser) {
  std::lock_guard<std::mutex> lock(g_roomLock);
  g_fnRoom = fnRoom;
  g_pRoomUser = pUser;
}
