// New requests are judged as they arrive, before the kit makes anything
// for them. Who may send: an IMS line takes requests from its proxy alone
// (TS 24.229 section 5.1.1.1: every request reaches the UE through the
// P-CSCF), so a stranger sending straight to our port is answered 403;
// whoever the sender, on a plain SIP line only the proxy may vouch for a
// caller (RFC 3325 section 5), so an asserted identity from anyone else is
// taken off and the caller shown is the From. Then calls beyond what the
// core can carry: an INVITE that opens a call while the room reported for
// it is used up is answered 486 Busy Here with a Retry-After (RFC 3261
// 21.4.24: the callee's end system was reached and takes no more calls).
// Not 503: that says the server is overloaded, and a proxy never relays it
// (RFC 3261 16.7, step 6): the line's own callers, who come through the
// proxy, would hear 500 Server Internal Error instead of a busy line. The room is asked with
// the hop the INVITE came from, never with its body: what a body offers is
// only known once it is read the way the session reads it (parts nested in
// parts, no SDP at all), and every offer can end up holding media. The
// caller, or the proxy before us, backs off; the calls already carried
// keep the core, and turning one away costs an answer, not a set-up.
#include <mutex>

#include "qor_mutex.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"

namespace {

constexpr uint32_t kCallRoomRetryAfterSeconds = 5;
constexpr int kCallRoomBusyHere = 486;

// Set from any thread, read on the SIP thread; held while the room is asked,
// so that a clear waits for an answer under way.
std::mutex g_roomLock;
T_Qor_SipCallRoom g_fnRoom = nullptr;
T_Qor_UserData g_pRoomUser = nullptr;

void TakeOffAssertedIdentities(x_IFX_SIP_Message* pRequest) {
  x_IFX_SIP_Header xHeader{};
  while (IFX_SIP_GetHeader(pRequest, IFX_SIP_HDR_P_ASSERTED_IDENTITY, 1, &xHeader) == 0)
    IFX_SIP_RemoveHeader(pRequest, &xHeader);
}

// 403 for a stranger on an IMS line; 0 for a request that may go on.
// *pbFromProxy tells whether the line's proxy sent it.
int AdmitSender(x_IFX_SIP_Message* pRequest, const x_IFX_SIP_Peer& xSender, bool* pbFromProxy) {
  Qor_MutexGuard manager(Qor_ServiceManagerCurrentMutex());
  T_Qor_HSipAdapter hSipAdapter = Qor_SipAdapterRunning();
  if (hSipAdapter == nullptr) return 0;
  Qor_SipAdapterLocks locks(hSipAdapter);
  *pbFromProxy = Qor_SipAdapterSenderIsProxy(hSipAdapter, xSender);
  if (*pbFromProxy) return 0;
  if (!Qor_SipAdapterLineIsIetf(hSipAdapter)) return 403;
  TakeOffAssertedIdentities(pRequest);
  return 0;
}

// Busy Here for a call beyond the room, 0 for one that fits.
int AdmitCall(bool bFromProxy, uint32_t* puiRetryAfter) {
  std::lock_guard<std::mutex> lock(g_roomLock);
  if (g_fnRoom == nullptr || g_fnRoom(g_pRoomUser, bFromProxy ? 1 : 0)) return 0;
  *puiRetryAfter = kCallRoomRetryAfterSeconds;
  return kCallRoomBusyHere;
}

}  // namespace

int Qor_SipAdapterAdmitRequest(x_IFX_SIP_Message* pRequest, const x_IFX_SIP_Peer* pSender,
                               uint32_t* puiRetryAfter, void*) {
  bool bFromProxy = false;
  const int iVerdict = AdmitSender(pRequest, *pSender, &bFromProxy);
  if (iVerdict != 0 || !IFX_SIP_MsgOpensCall(pRequest)) return iVerdict;
  return AdmitCall(bFromProxy, puiRetryAfter);
}

void Qor_SipAdapterSetCallRoom(T_Qor_SipCallRoom fnRoom, T_Qor_UserData pUser) {
  std::lock_guard<std::mutex> lock(g_roomLock);
  g_fnRoom = fnRoom;
  g_pRoomUser = pUser;
}
