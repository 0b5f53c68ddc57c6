// Where a client transaction sends: the explicit next hop when one is set,
// otherwise the first Route or the Request-URI, located through the resolver;
// a transport failure moves on to the next located address at once, a time-out
// lets the owner move on (error type 0).
#include "ifx_sip_locate_priv.h"
#include "ifx_sip_transaction_priv.h"

#include <osipparser2/osip_parser.h>
#include <strings.h>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t kDefaultPort = 5060;

// Leaves pAddr untouched on refusal. The >= keeps room for the terminating zero that strcpy
// writes.
bool CopyHost(const char* pHost, x_IFX_SIP_Peer* pAddr) {
  if (pHost == nullptr || *pHost == '\0' || strlen(pHost) >= sizeof(pAddr->acAddress)) return false;
  strcpy(pAddr->acAddress, pHost);
  return true;
}

// A missing or unrecognised value gives ANY, which SendFromCurrent turns into UDP if it is still
// there after locating.
uint8_t TransportParam(osip_uri_t* pUri) {
  osip_uri_param_t* pParam = nullptr;
  if (osip_uri_uparam_get_byname(pUri, const_cast<char*>("transport"), &pParam) != 0 ||
      pParam->gvalue == nullptr)
    return IFX_SIP_TRANSPORT_ANY;
  if (strcasecmp(pParam->gvalue, "tcp") == 0) return IFX_SIP_TCP;
  return strcasecmp(pParam->gvalue, "udp") == 0 ? static_cast<uint8_t>(IFX_SIP_UDP)
                                                : IFX_SIP_TRANSPORT_ANY;
}

// With a loose-routing proxy in the Route set, the request goes to it first.
int TargetOf(const osip_message_t* pRequest, x_IFX_SIP_Peer* pTarget) {
  osip_route_t* pRoute = nullptr;
  osip_uri_t* pUri = pRequest->req_uri;
  if (osip_message_get_route(pRequest, 0, &pRoute) == 0 && pRoute != nullptr &&
      pRoute->url != nullptr)
    pUri = pRoute->url;
  if (pUri == nullptr || !CopyHost(pUri->host, pTarget)) return -1;
  // Port 0 stands for "none given" and is filled in only at sending. The range check must precede
  // the narrowing cast: 70000 would otherwise wrap to 4464.
  const long lPort = pUri->port != nullptr ? strtol(pUri->port, nullptr, 10) : 0;
  if (lPort < 0 || lPort > 65535) return -1;
  pTarget->usPort = static_cast<uint16_t>(lPort);
  pTarget->ucTransport = TransportParam(pUri);
  return 0;
}

void AnnounceNextHop(IFX_SIP_Txn* pTxn) {
  const IFX_SIP_MethodCallbacks& cb = IfxSipTxnCallbacks(pTxn);
  if (!pTxn->bReleased && cb.pfnNextHop != nullptr)
    cb.pfnNextHop(pTxn->peer.acAddress, pTxn->peer.usPort, pTxn->pAppData);
}

// Tries the addresses from the current one on until a send goes out.
int SendFromCurrent(IFX_SIP_Txn* pTxn) {
  // The index lives in the transaction, so IFX_SIP_TxnSendToNextAddr can resume behind the address
  // last tried.
  for (; pTxn->uiAddrIndex < pTxn->addrs.size(); ++pTxn->uiAddrIndex) {
    pTxn->peer = pTxn->addrs[pTxn->uiAddrIndex];
    if (pTxn->peer.ucTransport == IFX_SIP_TRANSPORT_ANY) pTxn->peer.ucTransport = IFX_SIP_UDP;
    if (pTxn->peer.usPort == 0) pTxn->peer.usPort = kDefaultPort;
    AnnounceNextHop(pTxn);
    const int iStart = IfxSipClientStart(pTxn);
    // Only UNREACHABLE moves on; any other result ends the loop with the index still on this
    // address.
    if (iStart != IFX_SIP_START_UNREACHABLE) return iStart;
  }
  return IFX_SIP_START_FAILED;
}

int Answer(int iStart) {
  return iStart == IFX_SIP_START_OK         ? 0
         : iStart == IFX_SIP_START_NO_TIMER ? IFX_SIP_TXN_NO_TIMER
                                            : -1;
}

}  // namespace

int IfxSipRouteUseAddresses(IFX_SIP_Txn* pTxn, const x_IFX_SIP_Peer* pAddrs, int iCount) {
  if (pAddrs == nullptr || iCount <= 0) return -1;
  // Replaces any earlier list, so pAddrs must not point into addrs itself.
  pTxn->addrs.assign(pAddrs, pAddrs + iCount);
  pTxn->uiAddrIndex = 0;
  return Answer(SendFromCurrent(pTxn));
}

// Returns 0 once the request is sent or a lookup is merely under way, so 0 does not prove that
// anything went out.
int IfxSipRouteStart(IFX_SIP_Txn* pTxn) {
  x_IFX_SIP_Peer target{};
  if (pTxn->bNextHopSet)
    target = pTxn->nextHop;
  else if (TargetOf(pTxn->pRequest->pOsip, &target) != 0)
    return -1;
  const IFX_SIP_TxnEnv& env = pTxn->pLayer->env;
  if (IfxSipIsNumericHost(target.acAddress) || env.pfnResolve == nullptr)
    return IfxSipRouteUseAddresses(pTxn, &target, 1);
  // Set before the call, so that a resolver answering from inside it already finds the flag;
  // setting it afterwards could undo what that answer did.
  pTxn->bResolving = true;
  if (env.pfnResolve(env.pCtx, pTxn->iInterface, &target, pTxn->uiId) != 0) {
    pTxn->bResolving = false;
    return -1;
  }
  return 0;
}

int IFX_SIP_TxnSetNextHop(IFX_SIP_Txn* pTxn, const char* pAddress, uint16_t usLocalPort,
                          uint16_t usPort, uint8_t ucTransport) {
  // CopyHost comes first: a refused address leaves the earlier next hop and its ports as they
  // were.
  if (pTxn == nullptr || !CopyHost(pAddress, &pTxn->nextHop)) return -1;
  pTxn->nextHop.usPort = usPort;
  pTxn->nextHop.ucTransport = ucTransport;
  pTxn->usLocalPort = usLocalPort;
  pTxn->bNextHopSet = true;
  return 0;
}

int IFX_SIP_TxnSendRequest(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pRequest) {
  if (pTxn == nullptr || IFX_SIP_MsgGetKind(pRequest) != IFX_SIP_MSG_REQUEST ||
      pRequest->pOsip->req_uri == nullptr || pTxn->pRequest != nullptr ||
      pTxn->eState != IFX_SIP_TXN_IDLE || pTxn->eKind != IFX_SIP_TXN_NICT)
    return -1;
  pTxn->iMethod = IFX_SIP_MsgGetMethodNumber(pRequest);
  // The kind must be settled before routing, which may already send the request.
  pTxn->eKind = pTxn->iMethod == IFX_SIP_INVITE ? IFX_SIP_TXN_ICT : IFX_SIP_TXN_NICT;
  pTxn->pRequest = pRequest;
  const int iStart = IfxSipRouteStart(pTxn);
  if (iStart == 0) return 0;
  // The caller keeps its request as it gave it.
  if (!pTxn->sBranch.empty() && !pTxn->bInheritedBranch) IfxSipViaPop(pRequest->pOsip);
  // Must follow the Via removal, whose test reads sBranch.
  IfxSipTxnSetBranch(pTxn, std::string());
  pTxn->bInheritedBranch = false;
  pTxn->pRequest = nullptr;
  pTxn->eKind = IFX_SIP_TXN_NICT;
  return iStart;
}

// A -1 has two meanings: refused up front, with the transaction unchanged, or no remaining address
// worked and the transaction was terminated. With three addresses and index 2, 2 + 1 >= 3 refuses;
// adding on the left also keeps an empty list from underflowing.
int IFX_SIP_TxnSendToNextAddr(IFX_SIP_Txn* pTxn) {
  if (pTxn == nullptr || pTxn->pRequest == nullptr || pTxn->eKind == IFX_SIP_TXN_IST ||
      pTxn->eKind == IFX_SIP_TXN_NIST || pTxn->uiAddrIndex + 1 >= pTxn->addrs.size() ||
      (pTxn->eState != IFX_SIP_TXN_CALLING && pTxn->eState != IFX_SIP_TXN_TRYING &&
       pTxn->eState != IFX_SIP_TXN_PROCEEDING))
    return -1;
  // Both timers belong to the attempt being left; still armed, they could fire against the next
  // one.
  IfxSipTxnDisarm(pTxn, IFX_SIP_TIMER_RETRANSMIT);
  IfxSipTxnDisarm(pTxn, IFX_SIP_TIMER_TIMEOUT);
  ++pTxn->uiAddrIndex;
  // A missing timer counts as failure here too, and the request is not handed back as it is in
  // IFX_SIP_TxnSendRequest.
  if (SendFromCurrent(pTxn) == IFX_SIP_START_OK) return 0;
  IfxSipTxnTerminate(pTxn);
  return -1;
}
