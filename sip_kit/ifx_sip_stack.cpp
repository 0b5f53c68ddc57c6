// The kit's instance: preparation, configuration, callback sets,
// interfaces, the table of open TCP connections and sending. Calls from
// other threads than the SIP thread take the one kit mutex.
#include <algorithm>
#include <cstring>

#include "ifx_sip_message_private.h"
#include "ifx_sip_stack_private.h"
#include "qor_datetime.h"
#include "qor_memory.h"

namespace {

x_IFX_SIP_Instance* g_pInstance = nullptr;  // one instance in this system
T_Qor_Mutex g_hKitMutex = nullptr;
constexpr uint32_t kMaxConnections = 32;
x_IFX_SIP_Connection g_connections[kMaxConnections];
uint64_t g_uiConnectionUses = 0;  // orders the uses of connections
T_Qor_UInt16 g_usIdleTimer = 0;   // sweeps idle accepted connections
bool g_bIdleTimer = false;

// Holds the kit mutex for one direct call from any thread.
class KitLock {
 public:
  KitLock() { IFX_SIP_LockMutex(g_hKitMutex); }
  ~KitLock() { IFX_SIP_UnlockMutex(g_hKitMutex); }
  KitLock(const KitLock&) = delete;
  KitLock& operator=(const KitLock&) = delete;
};

x_IFX_SIP_Instance* Prepared(uint8_t ucInstance) {
  return ucInstance == 0 && g_pInstance != nullptr ? g_pInstance : nullptr;
}

bool IsIpv6(const char* pcAddress) {
  T_Qor_UInt32 uiFamily = 0;
  return Qor_IsSuccess(Qor_SocketGetFamilyOfAscii(pcAddress, &uiFamily)) &&
         uiFamily == e_Qor_SocketFamily_Ipv6;
}

}  // namespace

// Sends the bytes to the peer over its transport; a TCP peer gets the open
// connection to it or a new one.
int IFX_SIP_SendBytes(uint8_t ucInstance, const char* pBytes, uint32_t uiLength,
                      const x_IFX_SIP_Peer* pPeer, int32_t iSocket) {
  x_IFX_SIP_Instance* pInst = Prepared(ucInstance);
  if (pInst == nullptr || pPeer->ucInterface >= kIfxSipMaxInterfaces ||
      !pInst->axInterfaces[pPeer->ucInterface].bInUse)
    return -1;
  const x_IFX_SIP_Interface& xIf = pInst->axInterfaces[pPeer->ucInterface];
  x_IFX_SIP_Connection xConn{};
  xConn.ucAddressKind = IsIpv6(pPeer->acAddress) ? 1 : 0;
  Qor_StrCpy(xConn.acLocal, sizeof xConn.acLocal, xIf.acLocal);
  Qor_StrCpy(xConn.acRemote, sizeof xConn.acRemote, pPeer->acAddress);
  xConn.usRemotePort = pPeer->usPort;
  xConn.ucTransport = pPeer->ucTransport;
  xConn.ucInstance = ucInstance;
  xConn.ucInterface = pPeer->ucInterface;
  int32_t iCode = 0;
  switch (pPeer->ucTransport) {
    case IFX_SIP_UDP:
      xConn.usLocalPort = xIf.usPort;
      return IFX_SIP_SendOverUdpFromInterface(pBytes, uiLength, &xConn, &iCode);
    case IFX_SIP_TLS: return IFX_SIP_SendOverTls(&xConn, uiLength, pBytes, &iCode);
    case IFX_SIP_TCP: break;
    default: return -1;
  }
  const x_IFX_SIP_Connection* pOpen =
      iSocket >= 0 ? IFX_SIP_ConnectionBySocket(iSocket)
                   : IFX_SIP_ConnectionByPeer(ucInstance, pPeer->acAddress, pPeer->usPort);
  if (pOpen == nullptr) {
    if (IFX_SIP_OpenConnection(&xConn, &iSocket, &iCode) != 0) return -1;
    if (IFX_SIP_ConnectionAdd(&xConn) != 0) {
      IFX_SIP_CloseConnection(ucInstance, iSocket);
      return -1;
    }
    pOpen = IFX_SIP_ConnectionBySocket(iSocket);
  }
  IFX_SIP_ConnectionUsed(pOpen->iSocket);
  return IFX_SIP_SendOverTcp(pBytes, uiLength, pOpen, &iCode);
}

namespace {

int SendEncoded(uint8_t ucInstance, x_IFX_SIP_Message* pMsg, const x_IFX_SIP_Peer* pPeer) {
  std::string sWire;
  if (!ifx_sip::EncodeWire(pMsg, &sWire)) return -1;
  KitLock lock;
  return IFX_SIP_SendBytes(ucInstance, sWire.data(), static_cast<uint32_t>(sWire.size()), pPeer,
                           -1);
}

}  // namespace

x_IFX_SIP_Instance* IFX_SIP_Instance(uint8_t ucInstance) {
  x_IFX_SIP_Instance* pInst = Prepared(ucInstance);
  return pInst != nullptr && pInst->bInUse ? pInst : nullptr;
}

T_Qor_Mutex IFX_SIP_KitMutex() { return g_hKitMutex; }

int IFX_SIP_StackPrepare(uint8_t ucInstances, uint8_t ucInterfaces) {
  if (ucInstances != 1 || ucInterfaces == 0 || ucInterfaces > kIfxSipMaxInterfaces) return -1;
  if (g_pInstance != nullptr) return g_pInstance->bRunning ? -1 : 0;
  if (g_hKitMutex == nullptr && IFX_SIP_CreateMutex(&g_hKitMutex) != 0) return -1;
  g_pInstance = static_cast<x_IFX_SIP_Instance*>(IFX_SIP_Malloc(sizeof(x_IFX_SIP_Instance)));
  if (g_pInstance == nullptr) return -1;
  g_pInstance->ucInterfaceSlots = ucInterfaces;
  for (x_IFX_SIP_Connection& xConn : g_connections) xConn.iSocket = -1;
  return 0;
}

int IFX_SIP_StackGetFreeInstance(uint8_t* pucInstance) {
  if (g_pInstance == nullptr || g_pInstance->bInUse) return -1;
  g_pInstance->bInUse = 1;
  *pucInstance = 0;
  return 0;
}

int IFX_SIP_StackConfigure(uint8_t ucInstance, const x_IFX_SIP_StackConfig* pConfig) {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  if (pInst == nullptr || pConfig == nullptr || pConfig->acLocalAddress[0] == '\0' ||
      std::memchr(pConfig->acLocalAddress, '\0', kIfxSipAddressSize) == nullptr ||
      std::memchr(pConfig->acUserAgent, '\0', kIfxSipUserAgentSize) == nullptr)
    return -1;
  pInst->xConfig = *pConfig;
  if (pInst->xConfig.usT1 == 0) pInst->xConfig.usT1 = 500;
  pInst->bConfigured = 1;
  if (pConfig->ucLogEnabled) IFX_SIP_LogInit(pConfig->ucLogEnabled, pConfig->ucLogLevel);
  return 0;
}

namespace {

// Changes the instance's callback sets under the kit mutex: the SIP thread
// may already read them.
template <typename Store>
int StoreInInstance(uint8_t ucInstance, Store store) {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  if (pInst == nullptr) return -1;
  T_Qor_Mutex hKit = IFX_SIP_KitMutex();
  IFX_SIP_LockMutex(hKit);
  store(pInst);
  IFX_SIP_UnlockMutex(hKit);
  return 0;
}

// Keeps a private copy of a callback set in the instance.
template <typename Set>
int StoreSet(uint8_t ucInstance, const Set* pSet, Set x_IFX_SIP_Instance::*pMember) {
  if (pSet == nullptr) return -1;
  return StoreInInstance(ucInstance, [&](x_IFX_SIP_Instance* pInst) { pInst->*pMember = *pSet; });
}

}  // namespace

int IFX_SIP_RegisterRegClientCallbacks(uint8_t ucInstance,
                                       const x_IFX_SIP_RegClientCallbacks* pSet) {
  return StoreSet(ucInstance, pSet, &x_IFX_SIP_Instance::xRegClient);
}

int IFX_SIP_RegisterMethodCallbacks(uint8_t ucInstance, uint8_t ucMethod,
                                    const x_IFX_SIP_MethodCallbacks* pSet, void* pInstanceData) {
  if (pSet == nullptr || ucMethod == 0 || ucMethod > IFX_SIP_METHOD_OTHER) return -1;
  return StoreInInstance(ucInstance, [&](x_IFX_SIP_Instance* pInst) {
    pInst->axMethods[ucMethod] = *pSet;
    pInst->apMethodData[ucMethod] = pInstanceData;
  });
}

int IFX_SIP_RegisterCallCallbacks(uint8_t ucInstance, const x_IFX_SIP_CallCallbacks* pSet) {
  return StoreSet(ucInstance, pSet, &x_IFX_SIP_Instance::xCall);
}

int IFX_SIP_RegisterSubscCallbacks(uint8_t ucInstance, uint8_t ucPackage,
                                   const x_IFX_SIP_SubscCallbacks* pSet) {
  if (pSet == nullptr || ucPackage > IFX_SIP_PKG_OTHER) return -1;
  return StoreInInstance(ucInstance,
                         [&](x_IFX_SIP_Instance* pInst) { pInst->axSubsc[ucPackage] = *pSet; });
}

int IFX_SIP_RegisterCredentialHook(uint8_t ucInstance, pfn_IFX_SIP_Event pfnHook) {
  return StoreInInstance(ucInstance,
                         [&](x_IFX_SIP_Instance* pInst) { pInst->pfnCredential = pfnHook; });
}

int IFX_SIP_RegisterAdmission(uint8_t ucInstance, pfn_IFX_SIP_Admit pfnAdmit, void* pData) {
  return StoreInInstance(ucInstance, [&](x_IFX_SIP_Instance* pInst) {
    pInst->pfnAdmit = pfnAdmit;
    pInst->pAdmitData = pData;
  });
}

// ---- Interfaces --------------------------------------------------------------

// The interface's port, or the first of its stand-ins whose sockets bind;
// the interface keeps the port it got. 0, or the start error: every port
// taken (IFX_SIP_ERR_BIND), the address refused (IFX_SIP_ERR_ADDRESS, the
// reason kept in the interface) or sockets refused (IFX_SIP_ERR_SOCKET).
int IFX_SIP_InterfaceStart(x_IFX_SIP_Instance* pInst, uint8_t ucInterface) {
  x_IFX_SIP_Interface& xIf = pInst->axInterfaces[ucInterface];
  int32_t iCode = 0;
  const uint32_t uiLast = std::min<uint32_t>(uint32_t{xIf.usPort} + xIf.usSearch, 65535);
  for (uint32_t uiPort = xIf.usPort; uiPort <= uiLast; ++uiPort) {
    const uint16_t usPort = static_cast<uint16_t>(uiPort);
    if (IFX_SIP_StartServer(0, ucInterface, &xIf.iTcpSocket, &xIf.iUdpSocket, usPort, &iCode) ==
        0) {
      if (usPort != xIf.usPort)
        IFX_SIP_LOG(2, "port %u of %s is taken: port %u stands in", xIf.usPort, xIf.acLocal,
                    usPort);
      xIf.usPort = usPort;
      IFX_SIP_AddSocketToSet(&pInst->xSets, xIf.iTcpSocket, e_IFX_SIP_SetRead);
      IFX_SIP_AddSocketToSet(&pInst->xSets, xIf.iUdpSocket, e_IFX_SIP_SetRead);
      return 0;
    }
    // Only a taken port makes another one worth trying.
    if (iCode == IFX_SIP_TC_ADDRESS_REFUSED) {
      IFX_SIP_LOG(1, "address %s refused for port %u: %s", xIf.acLocal, usPort,
                  Qor_SocketErrorReason(xIf.uiBindError));
      return IFX_SIP_ERR_ADDRESS;
    }
    if (iCode != IFX_SIP_TC_BIND) return IFX_SIP_ERR_SOCKET;
  }
  IFX_SIP_LOG(1, "no port from %u to %u could be bound on %s", xIf.usPort, uiLast, xIf.acLocal);
  return IFX_SIP_ERR_BIND;
}

void IFX_SIP_InterfaceClose(x_IFX_SIP_Instance* pInst, uint8_t ucInterface) {
  x_IFX_SIP_Interface& xIf = pInst->axInterfaces[ucInterface];
  if (xIf.iTcpSocket >= 0) IFX_SIP_CloseConnection(0, xIf.iTcpSocket);
  if (xIf.iUdpSocket >= 0) IFX_SIP_CloseConnection(0, xIf.iUdpSocket);
  xIf.iTcpSocket = xIf.iUdpSocket = -1;
}

int IFX_SIP_InterfaceAdd(uint8_t ucInstance, const char* pcLocalAddress, uint16_t usPort,
                         uint8_t* pucInterface) {
  return IFX_SIP_InterfaceAddNearest(ucInstance, pcLocalAddress, usPort, 0, pucInterface);
}

int IFX_SIP_InterfaceAddNearest(uint8_t ucInstance, const char* pcLocalAddress, uint16_t usPort,
                                uint16_t usSearch, uint8_t* pucInterface) {
  KitLock lock;
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  if (pInst == nullptr || pcLocalAddress == nullptr || pucInterface == nullptr) return -1;
  uint8_t ucIf = 0;
  while (ucIf < pInst->ucInterfaceSlots && pInst->axInterfaces[ucIf].bInUse) ++ucIf;
  if (ucIf == pInst->ucInterfaceSlots) return -1;
  x_IFX_SIP_Interface& xIf = pInst->axInterfaces[ucIf];
  if (Qor_StrCpy(xIf.acLocal, sizeof xIf.acLocal, pcLocalAddress) == nullptr) return -1;
  xIf.bIpv6 = IsIpv6(pcLocalAddress);
  xIf.usPort = usPort;
  xIf.usSearch = usSearch;
  xIf.iTcpSocket = xIf.iUdpSocket = -1;
  // A running loop opens the sockets now and is woken to wait on them.
  if (pInst->bRunning) {
    if (IFX_SIP_InterfaceStart(pInst, ucIf) != 0) return -1;
    IFX_SIP_SendToInternalSocket(e_IFX_SIP_LoopWake, nullptr, 0);
  }
  xIf.bInUse = 1;
  *pucInterface = ucIf;
  return 0;
}

int IFX_SIP_InterfaceGetBindError(uint8_t ucInstance, uint8_t ucInterface, uint32_t* puiError) {
  KitLock lock;
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  if (pInst == nullptr || puiError == nullptr || ucInterface >= pInst->ucInterfaceSlots) return -1;
  *puiError = pInst->axInterfaces[ucInterface].uiBindError;
  return 0;
}

int IFX_SIP_InterfaceGetPort(uint8_t ucInstance, uint8_t ucInterface, uint16_t* pusPort) {
  KitLock lock;
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  if (pInst == nullptr || pusPort == nullptr || ucInterface >= kIfxSipMaxInterfaces ||
      !pInst->axInterfaces[ucInterface].bInUse)
    return -1;
  *pusPort = pInst->axInterfaces[ucInterface].usPort;
  return 0;
}

int IFX_SIP_InterfaceRemove(uint8_t ucInstance, uint8_t ucInterface) {
  KitLock lock;
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  if (pInst == nullptr || ucInterface >= kIfxSipMaxInterfaces ||
      !pInst->axInterfaces[ucInterface].bInUse)
    return -1;
  if (pInst->bRunning) IFX_SIP_InterfaceClose(pInst, ucInterface);
  pInst->axInterfaces[ucInterface].bInUse = 0;
  return 0;
}

// ---- Open TCP connections -------------------------------------------------------

namespace {

uint64_t NowMs() {
  T_Qor_UInt64 uiNow = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&uiNow);
  return uiNow;
}

// By twice the transaction time-out no transaction that could still answer
// over a connection is left; a peer that keeps its flow open sends
// keep-alives (RFC 5626), and they count as use.
uint32_t IdleLimitMs() {
  return g_pInstance != nullptr ? 2 * IFX_SIP_TxnTimeoutMs(g_pInstance->xConfig) : 0;
}

// A message a peer started must be whole within the transaction time-out: a
// peer that trickles its bytes (slow-loris) would otherwise hold the
// connection, and its assembler's 64 KiB, for as long as it likes.
uint32_t MessageLimitMs() {
  return g_pInstance != nullptr ? IFX_SIP_TxnTimeoutMs(g_pInstance->xConfig) : 0;
}

void SweepIdle(void*);

// A quarter of the message limit, so that a trickling peer is closed at most
// a quarter late.
void ArmIdleSweep() {
  if (!g_bIdleTimer)
    g_bIdleTimer =
        IFX_SIP_StartTimer(MessageLimitMs() / 4, SweepIdle, nullptr, &g_usIdleTimer) == 0;
}

// Why an accepted connection is to go now; null while it may stay.
const char* WhyClose(const x_IFX_SIP_Connection& xConn, uint64_t uiNow) {
  if (uiNow - xConn.uiLastUseMs >= IdleLimitMs()) return "idle";
  if (xConn.uiMessageSinceMs != 0 && uiNow - xConn.uiMessageSinceMs >= MessageLimitMs())
    return "still sending one message";
  return nullptr;
}

// Closes the accepted connections idle past the limit or trickling a
// message past its limit, and comes back while others remain.
void SweepIdle(void*) {
  g_bIdleTimer = false;
  const uint64_t uiNow = NowMs();
  bool bOthers = false;
  for (x_IFX_SIP_Connection& xConn : g_connections) {
    if (xConn.iSocket < 0 || !xConn.bIncoming) continue;
    const char* pcWhy = WhyClose(xConn, uiNow);
    if (pcWhy == nullptr) {
      bOthers = true;
      continue;
    }
    IFX_SIP_LOG(3, "closing the accepted connection from %s:%u, %s", xConn.acRemote,
                xConn.usRemotePort, pcWhy);
    IFX_SIP_ConnectionRemove(xConn.iSocket);
  }
  if (bOthers) ArmIdleSweep();
}

// A free slot, or the slot of the least recently used accepted connection
// closed to make room: idle peers must not keep us from reaching others.
x_IFX_SIP_Connection* FreeSlot() {
  x_IFX_SIP_Connection* pOldest = nullptr;
  for (x_IFX_SIP_Connection& xConn : g_connections) {
    if (xConn.iSocket < 0) return &xConn;
    if (xConn.bIncoming && (pOldest == nullptr || xConn.uiLastUse < pOldest->uiLastUse))
      pOldest = &xConn;
  }
  if (pOldest == nullptr) return nullptr;
  IFX_SIP_LOG(2, "connection table full: closing the idlest accepted connection from %s:%u",
              pOldest->acRemote, pOldest->usRemotePort);
  IFX_SIP_ConnectionRemove(pOldest->iSocket);
  return pOldest;
}

}  // namespace

int IFX_SIP_ConnectionAdd(const x_IFX_SIP_Connection* pConn) {
  x_IFX_SIP_Connection* pSlot = FreeSlot();
  if (pSlot == nullptr || IFX_SIP_TcpAssemblerCreateAndAddInstance(pConn->iSocket) != 0) return -1;
  *pSlot = *pConn;
  pSlot->uiLastUse = ++g_uiConnectionUses;
  pSlot->uiLastUseMs = NowMs();
  if (pSlot->bIncoming) ArmIdleSweep();
  return 0;
}

void IFX_SIP_ConnectionUsed(int32_t iSocket) {
  for (x_IFX_SIP_Connection& xConn : g_connections)
    if (xConn.iSocket == iSocket && iSocket >= 0) {
      xConn.uiLastUse = ++g_uiConnectionUses;
      xConn.uiLastUseMs = NowMs();
    }
}

void IFX_SIP_ConnectionReceiving(int32_t iSocket, bool bMidMessage) {
  for (x_IFX_SIP_Connection& xConn : g_connections)
    if (xConn.iSocket == iSocket && iSocket >= 0) {
      if (!bMidMessage)
        xConn.uiMessageSinceMs = 0;
      else if (xConn.uiMessageSinceMs == 0)
        xConn.uiMessageSinceMs = NowMs();
    }
}

void IFX_SIP_ConnectionRemove(int32_t iSocket) {
  for (x_IFX_SIP_Connection& xConn : g_connections)
    if (xConn.iSocket == iSocket && iSocket >= 0) {
      IFX_SIP_TcpAssemblerDeleteInstance(iSocket);
      IFX_SIP_SigCompStreamClosed(iSocket);
      IFX_SIP_CloseConnection(xConn.ucInstance, iSocket);
      xConn.iSocket = -1;
    }
}

const x_IFX_SIP_Connection* IFX_SIP_ConnectionBySocket(int32_t iSocket) {
  for (const x_IFX_SIP_Connection& xConn : g_connections)
    if (xConn.iSocket == iSocket && iSocket >= 0) return &xConn;
  return nullptr;
}

const x_IFX_SIP_Connection* IFX_SIP_ConnectionByPeer(uint8_t ucInstance, const char* pcRemote,
                                                     uint16_t usPort) {
  for (const x_IFX_SIP_Connection& xConn : g_connections)
    if (xConn.iSocket >= 0 && xConn.ucInstance == ucInstance && xConn.usRemotePort == usPort &&
        Qor_StrCmp(xConn.acRemote, pcRemote) == 0)
      return &xConn;
  return nullptr;
}

void IFX_SIP_ConnectionCloseAll(uint8_t ucInstance) {
  if (g_bIdleTimer) IFX_SIP_StopTimer(g_usIdleTimer);
  g_bIdleTimer = false;
  for (x_IFX_SIP_Connection& xConn : g_connections)
    if (xConn.iSocket >= 0 && xConn.ucInstance == ucInstance)
      IFX_SIP_ConnectionRemove(xConn.iSocket);
}

// ---- Sending ----------------------------------------------------------------------

int IFX_SIP_SendMessage(uint8_t ucInstance, x_IFX_SIP_Message* pMsg, const x_IFX_SIP_Peer* pPeer) {
  if (pMsg == nullptr || pPeer == nullptr) return -1;
  return SendEncoded(ucInstance, pMsg, pPeer);
}

int IFX_SIP_SendResponse(const x_IFX_SIP_Transaction* pTrans, x_IFX_SIP_Message* pResponse) {
  x_IFX_SIP_Message* pCopy = nullptr;
  if (pTrans == nullptr || pTrans->pTxn == nullptr || IFX_SIP_MsgCopy(pResponse, &pCopy) != 0)
    return -1;
  KitLock lock;
  return IFX_SIP_TxnRespond(pTrans->pTxn, pCopy);
}

int IFX_SIP_StackShutdown(uint8_t ucInstance) {
  KitLock lock;
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  if (pInst == nullptr) return -1;
  pInst->bStopRequested = 1;
  if (!pInst->bRunning) return 0;
  return IFX_SIP_SendToInternalSocket(e_IFX_SIP_LoopShutdown, nullptr, 0);
}
