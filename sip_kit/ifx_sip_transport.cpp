// The kit's transport sockets on the socket component: interface servers
// (UDP and listening TCP), outgoing connections, sends and receives. Every
// send and receive is copied into "sip.txt" while tracing is on. A TCP send
// never waits: what the socket does not take at once waits for it to become
// writable.
#include <cstring>
#include <map>
#include <string>

#include "ifx_sip_stack_private.h"
#include "qor_memory.h"

namespace {

constexpr int kTcpReceiveAttempts = 5;
// Bytes a connection may hold back before a send to it fails at once.
constexpr size_t kMaxPendingBytes = 256 * 1024;
// A peer that takes no byte for this share of the transaction time-out is
// not reading: its requests fail well before their own time-out would end them.
constexpr uint32_t kStallShare = 4;

// A text as a core string for one call; empty on failure.
class TextString {
 public:
  explicit TextString(const char* pText) { Qor_StringCreateFromAscii(pText, &m_hString); }
  ~TextString() { Qor_StringDestroy(&m_hString); }
  TextString(const TextString&) = delete;
  TextString& operator=(const TextString&) = delete;
  T_Qor_HString Get() const { return m_hString; }

 private:
  T_Qor_HString m_hString = nullptr;
};

T_Qor_UInt32 FamilyOf(bool bIpv6) {
  return bIpv6 ? e_Qor_SocketFamily_Ipv6 : e_Qor_SocketFamily_Ipv4;
}

// A new non-blocking socket bound to the address and port; its handle or null.
T_Qor_Socket OpenBound(T_Qor_UInt32 uiFamily, T_Qor_UInt32 uiType, const char* pcLocal,
                       uint16_t usPort, int32_t* piCode, int32_t iCreateCode, int32_t iBindCode,
                       uint32_t* piError = nullptr) {
  T_Qor_SocketComponent hSockets = IFX_SIP_SocketComponent();
  T_Qor_Socket hSocket = nullptr;
  T_Qor_UInt32 uiOn = 1;
  if (hSockets == nullptr ||
      Qor_IsFailure(Qor_SocketCreate(hSockets, uiFamily, uiType, 0, &hSocket)) ||
      Qor_IsFailure(Qor_SocketIoctl(hSocket, e_Qor_SocketIoctl_NonBlocking, &uiOn))) {
    if (hSocket != nullptr) Qor_SocketClose(hSockets, hSocket);
    *piCode = iCreateCode;
    return nullptr;
  }
  TextString local(pcLocal);
  if (uiType == e_Qor_SocketType_Stream)
    Qor_SocketSetOption(hSocket, 0, e_Qor_SocketOption_ReuseAddr, &uiOn, sizeof uiOn);
  if (Qor_IsFailure(Qor_SocketBind(hSocket, local.Get(), usPort))) {
    T_Qor_UInt32 uiError = 0;
    Qor_SocketGetLastError(hSocket, &uiError);
    Qor_SocketClose(hSockets, hSocket);
    // Only a taken port is worth another try; an address the host refuses
    // (not its own, link-local without a scope, a family it lacks) stays refused.
    *piCode = uiError == e_Qor_SocketError_AddrInUse ? iBindCode : IFX_SIP_TC_ADDRESS_REFUSED;
    if (piError != nullptr) *piError = uiError;
    return nullptr;
  }
  return hSocket;
}

int32_t ConnectCode(T_Qor_UInt32 uiError) {
  switch (uiError) {
    case e_Qor_SocketError_TimedOut: return IFX_SIP_TC_TIMED_OUT;
    case e_Qor_SocketError_ConnRefused: return IFX_SIP_TC_REFUSED;
    case e_Qor_SocketError_HostUnreach: return IFX_SIP_TC_HOST_UNREACHABLE;
    case e_Qor_SocketError_NetUnreach: return IFX_SIP_TC_NET_UNREACHABLE;
    default: return IFX_SIP_TC_CONNECT;
  }
}

void CloseHandle(T_Qor_Socket hSocket) { Qor_SocketClose(IFX_SIP_SocketComponent(), hSocket); }

// The bytes of a connection that its socket has not taken yet, in order,
// and the timer that watches them move.
struct PendingBytes {
  std::string sBytes;
  T_Qor_UInt16 usTimer = 0;
  uint32_t uiGeneration = 0;  // names the timer's expiry, never a pointer
  bool bMoved = false;        // bytes went out since the timer was armed
};
std::map<int32_t, PendingBytes> g_pending;  // by socket id
uint32_t g_uiPendingGeneration = 0;

// Writes what the socket takes now into *puiSent; -1 on a socket error (a
// full buffer or a connect still under way takes nothing and is no error).
int WriteSome(T_Qor_Socket hSocket, const char* pBytes, uint32_t uiLength, uint32_t* puiSent) {
  *puiSent = 0;
  for (;;) {
    T_Qor_UInt32 uiSent = 0;
    if (Qor_IsSuccess(Qor_SocketSend(hSocket, pBytes, uiLength, 0, &uiSent))) {
      *puiSent = uiSent;
      return 0;
    }
    T_Qor_UInt32 uiError = 0;
    Qor_SocketGetLastError(hSocket, &uiError);
    if (uiError == e_Qor_SocketError_Interrupted) continue;
    return uiError == e_Qor_SocketError_WouldBlock || uiError == e_Qor_SocketError_NotConnected
               ? 0
               : -1;
  }
}

void OnStalled(void* pParameter);

bool ArmStallTimer(const x_IFX_SIP_Instance* pInst, PendingBytes* pPending) {
  pPending->uiGeneration = ++g_uiPendingGeneration;
  pPending->bMoved = false;
  return IFX_SIP_StartTimer(IFX_SIP_TxnTimeoutMs(pInst->xConfig) / kStallShare, OnStalled,
                            reinterpret_cast<void*>(static_cast<uintptr_t>(pPending->uiGeneration)),
                            &pPending->usTimer) == 0;
}

// Keeps the bytes for the loop to send when the socket can take them; -1
// when the connection already holds back all it may.
int HoldBack(const x_IFX_SIP_Connection* pConn, const char* pBytes, uint32_t uiLength) {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(pConn->ucInstance);
  if (pInst == nullptr) return -1;
  auto it = g_pending.find(pConn->iSocket);
  if (it != g_pending.end()) {
    if (it->second.sBytes.size() + uiLength > kMaxPendingBytes) return -1;
    it->second.sBytes.append(pBytes, uiLength);
    return 0;
  }
  PendingBytes xPending;
  if (uiLength > kMaxPendingBytes || !ArmStallTimer(pInst, &xPending)) return -1;
  xPending.sBytes.assign(pBytes, uiLength);
  g_pending.emplace(pConn->iSocket, std::move(xPending));
  IFX_SIP_AddSocketToSet(&pInst->xSets, pConn->iSocket, e_IFX_SIP_SetWrite);
  // A sender on another thread: the loop waits on the old sets until woken.
  if (IFX_SIP_SendToInternalSocket(e_IFX_SIP_LoopWake, nullptr, 0) != 0)
    IFX_SIP_LOG(1, "waking the SIP thread for socket %d failed", pConn->iSocket);
  return 0;
}

void ForgetPending(int32_t iSocket) {
  auto it = g_pending.find(iSocket);
  if (it == g_pending.end()) return;
  if (it->second.usTimer != 0) IFX_SIP_StopTimer(it->second.usTimer);
  g_pending.erase(it);
}

// The stall timer: a connection whose bytes moved since it was armed gets
// another round; one that took nothing is given up.
void OnStalled(void* pParameter) {
  const auto uiGeneration = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pParameter));
  for (auto& [iSocket, xPending] : g_pending) {
    if (xPending.uiGeneration != uiGeneration) continue;
    const x_IFX_SIP_Connection* pConn = IFX_SIP_ConnectionBySocket(iSocket);
    x_IFX_SIP_Instance* pInst = pConn != nullptr ? IFX_SIP_Instance(pConn->ucInstance) : nullptr;
    if (pInst != nullptr && xPending.bMoved && ArmStallTimer(pInst, &xPending)) return;
    IFX_SIP_LOG(2, "peer %s:%u took no bytes for %u ms: connection closed",
                pConn != nullptr ? pConn->acRemote : "?",
                pConn != nullptr ? pConn->usRemotePort : 0,
                pInst != nullptr ? IFX_SIP_TxnTimeoutMs(pInst->xConfig) / kStallShare : 0);
    xPending.usTimer = 0;  // expired: nothing to stop
    IFX_SIP_TcpDrop(iSocket);
    return;
  }
}

// One datagram from the socket to the connection's remote end.
int SendDatagram(T_Qor_Socket hSocket, const char* pcLocal, uint16_t usLocalPort, const char* pMsg,
                 uint32_t uiLength, const x_IFX_SIP_Connection* pConn) {
  if (hSocket == nullptr) return -1;
  IFX_SIP_TraceSent(pcLocal, usLocalPort, pConn->acRemote, pConn->usRemotePort, 0, pMsg, uiLength);
  for (;;) {
    T_Qor_UInt32 uiSent = 0;
    if (Qor_IsSuccess(Qor_SocketSendToAscii(hSocket, pConn->acRemote, pConn->usRemotePort, pMsg,
                                            uiLength, 0, &uiSent)))
      return 0;
    T_Qor_UInt32 uiError = 0;
    Qor_SocketGetLastError(hSocket, &uiError);
    if (uiError != e_Qor_SocketError_Interrupted) return -1;
  }
}

}  // namespace

int IFX_SIP_CreateSocket(const char* pcLocal, uint16_t usPort) {
  T_Qor_UInt32 uiFamily = 0;
  int32_t iCode = 0;
  Qor_SocketGetFamilyOfAscii(pcLocal, &uiFamily);
  T_Qor_Socket hSocket = OpenBound(uiFamily, e_Qor_SocketType_Datagram, pcLocal, usPort, &iCode,
                                   IFX_SIP_TC_SOCKET, IFX_SIP_TC_BIND);
  if (hSocket == nullptr) {
    IFX_SIP_LOG(1,
                iCode == IFX_SIP_TC_BIND ? "Error Binding Socket : Type %d"
                                         : "Error Creating Socket : Type %d",
                2);
    return -1;
  }
  return Qor_SocketGetDescriptor(hSocket);
}

// Bytes the kernel may hold for an interface's UDP socket (it doubles the
// value for its bookkeeping and caps it at net.core.rmem_max).
const T_Qor_Int32 kServerReceiveBuffer = 1024 * 1024;

int IFX_SIP_StartServer(uint8_t ucInstance, uint8_t ucInterface, int32_t* piTcp, int32_t* piUdp,
                        uint16_t usPort, int32_t* piCode) {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  if (pInst == nullptr || ucInterface >= kIfxSipMaxInterfaces) return -1;
  x_IFX_SIP_Interface& xIf = pInst->axInterfaces[ucInterface];
  IFX_SIP_LOG(4, "Port = %d, IP = %s", usPort, xIf.acLocal);
  T_Qor_Socket hTcp = OpenBound(FamilyOf(xIf.bIpv6), e_Qor_SocketType_Stream, xIf.acLocal, usPort,
                                piCode, IFX_SIP_TC_SOCKET, IFX_SIP_TC_BIND, &xIf.uiBindError);
  if (hTcp == nullptr) return -1;
  if (Qor_IsFailure(Qor_SocketListen(hTcp, 5))) {
    CloseHandle(hTcp);
    *piCode = IFX_SIP_TC_LISTEN;
    return -1;
  }
  T_Qor_Socket hUdp = OpenBound(FamilyOf(xIf.bIpv6), e_Qor_SocketType_Datagram, xIf.acLocal, usPort,
                                piCode, IFX_SIP_TC_SOCKET, IFX_SIP_TC_BIND, &xIf.uiBindError);
  if (hUdp == nullptr) {
    CloseHandle(hTcp);
    return -1;
  }
  // A burst of requests waits in the kernel while the SIP thread works: the
  // default buffer (about 160 small datagrams) overflows at a few thousand
  // requests a second and the rest are dropped unseen.
  Qor_SocketSetOption(hUdp, 0, e_Qor_SocketOption_RecvBuffer, &kServerReceiveBuffer,
                      sizeof kServerReceiveBuffer);
  *piTcp = Qor_SocketGetDescriptor(hTcp);
  *piUdp = Qor_SocketGetDescriptor(hUdp);
  *piCode = IFX_SIP_TC_DONE;
  return 0;
}

int IFX_SIP_OpenConnection(x_IFX_SIP_Connection* pConn, int32_t* piSocket, int32_t* piCode) {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(pConn->ucInstance);
  if (pInst == nullptr) return -1;
  T_Qor_UInt32 uiFamily = FamilyOf(pConn->ucAddressKind == 1);
  if (pConn->ucTransport == IFX_SIP_UDP) {
    T_Qor_Socket hSocket =
        OpenBound(uiFamily, e_Qor_SocketType_Datagram, pConn->acLocal, pConn->usLocalPort, piCode,
                  IFX_SIP_TC_UDP_SOCKET, IFX_SIP_TC_BIND);
    if (hSocket == nullptr) return -1;
    *piSocket = pConn->iSocket = Qor_SocketGetDescriptor(hSocket);
    IFX_SIP_AddSocketToSet(&pInst->xSets, *piSocket, e_IFX_SIP_SetRead);
    *piCode = IFX_SIP_TC_DONE;
    return 0;
  }
  if (pConn->ucTransport != IFX_SIP_TCP && pConn->ucTransport != IFX_SIP_TLS) {
    *piCode = IFX_SIP_TC_NO_TRANSPORT;
    return -1;
  }
  T_Qor_Socket hSocket =
      OpenBound(uiFamily, e_Qor_SocketType_Stream, pConn->acLocal, pConn->usLocalPort, piCode,
                IFX_SIP_TC_SOCKET, IFX_SIP_TC_SOCKET);
  if (hSocket == nullptr) return -1;
  *piSocket = pConn->iSocket = Qor_SocketGetDescriptor(hSocket);
  TextString remote(pConn->acRemote);
  if (Qor_IsSuccess(Qor_SocketConnect(hSocket, remote.Get(), pConn->usRemotePort))) {
    IFX_SIP_AddSocketToSet(&pInst->xSets, *piSocket, e_IFX_SIP_SetRead);
    *piCode = IFX_SIP_TC_DONE;
    return 0;
  }
  T_Qor_UInt32 uiError = 0;
  Qor_SocketGetLastError(hSocket, &uiError);
  if (uiError == e_Qor_SocketError_InProgress || uiError == e_Qor_SocketError_WouldBlock) {
    IFX_SIP_AddSocketToSet(&pInst->xSets, *piSocket, e_IFX_SIP_SetWrite);
    IFX_SIP_AddSocketToSet(&pInst->xSets, *piSocket, e_IFX_SIP_SetExcept);
    *piCode = IFX_SIP_TC_IN_PROGRESS;
    if (IFX_SIP_SendToInternalSocket(e_IFX_SIP_LoopWake, piSocket, sizeof *piSocket) != 0)
      IFX_SIP_LOG(1, "waking the SIP thread for socket %d failed", *piSocket);
    return 0;
  }
  CloseHandle(hSocket);
  *piSocket = pConn->iSocket = -1;
  *piCode = ConnectCode(uiError);
  return -1;
}

void IFX_SIP_CloseConnection(uint8_t ucInstance, int32_t iSocket) {
  ForgetPending(iSocket);
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  if (pInst != nullptr) {
    IFX_SIP_RemoveSocketFromSet(&pInst->xSets, iSocket, e_IFX_SIP_SetRead);
    IFX_SIP_RemoveSocketFromSet(&pInst->xSets, iSocket, e_IFX_SIP_SetWrite);
    IFX_SIP_RemoveSocketFromSet(&pInst->xSets, iSocket, e_IFX_SIP_SetExcept);
  }
  IFX_SIP_CloseSocket(iSocket);
}

int IFX_SIP_AcceptConnection(int32_t iListening, int32_t* piSocket, x_IFX_SIP_Peer* pPeer) {
  T_Qor_Socket hListening = IFX_SIP_FindSocket(iListening);
  T_Qor_HString hPeer = nullptr;
  T_Qor_UInt16 usPort = 0;
  T_Qor_Socket hSocket = nullptr;
  T_Qor_UInt32 uiOn = 1;
  bool ok = hListening != nullptr && Qor_IsSuccess(Qor_StringCreateNullString(&hPeer)) &&
            Qor_IsSuccess(Qor_SocketAccept(IFX_SIP_SocketComponent(), hListening, hPeer, &usPort,
                                           &hSocket)) &&
            Qor_IsSuccess(Qor_SocketIoctl(hSocket, e_Qor_SocketIoctl_NonBlocking, &uiOn));
  T_Qor_UInt32 uiSize = 0;
  ok = ok && Qor_IsSuccess(Qor_StringGetAsciiSize(hPeer, &uiSize)) && uiSize <= kIfxSipAddressSize;
  if (ok && pPeer != nullptr) {
    Qor_StringConvertStringToAsciiQuiet(hPeer, pPeer->acAddress);
    pPeer->usPort = usPort;
    pPeer->ucTransport = IFX_SIP_TCP;
  }
  Qor_StringDestroy(&hPeer);
  if (!ok) {
    if (hSocket != nullptr) CloseHandle(hSocket);
    return -1;
  }
  *piSocket = Qor_SocketGetDescriptor(hSocket);
  return 0;
}

int IFX_SIP_GetConnectionState(int32_t iSocket, uint8_t bConnectResult) {
  T_Qor_Socket hSocket = IFX_SIP_FindSocket(iSocket);
  if (hSocket == nullptr) return -1;
  if (!bConnectResult) {
    T_Qor_UInt32 uiWaiting = 0;
    return Qor_IsSuccess(Qor_SocketIoctl(hSocket, e_Qor_SocketIoctl_BytesWaiting, &uiWaiting))
               ? static_cast<int>(uiWaiting)
               : -1;
  }
  T_Qor_Int32 iError = 0;
  T_Qor_UInt32 uiLength = sizeof iError;
  if (Qor_IsFailure(Qor_SocketGetOption(hSocket, 0, e_Qor_SocketOption_Error, &iError, &uiLength)))
    return -1;
  return iError == 0 ? 1 : 0;
}

// Sends what the socket takes at once and holds the rest back for the loop:
// the SIP thread never waits for a peer. Bytes are held back too while
// earlier ones wait, so that messages keep their order on the stream.
int IFX_SIP_SendOverTcp(const char* pMsg, uint32_t uiLength, const x_IFX_SIP_Connection* pConn,
                        int32_t* piCode) {
  if (uiLength == 0) {
    *piCode = IFX_SIP_TC_DONE;
    return 0;
  }
  T_Qor_Socket hSocket = IFX_SIP_FindSocket(pConn->iSocket);
  if (hSocket == nullptr) return -1;
  IFX_SIP_TraceSent(pConn->acLocal, pConn->usLocalPort, pConn->acRemote, pConn->usRemotePort, 1,
                    pMsg, uiLength);
  uint32_t uiSent = 0;
  if ((g_pending.count(pConn->iSocket) == 0 && WriteSome(hSocket, pMsg, uiLength, &uiSent) != 0) ||
      (uiSent < uiLength && HoldBack(pConn, pMsg + uiSent, uiLength - uiSent) != 0)) {
    // A message cut short leaves the stream without its framing.
    if (uiSent > 0) IFX_SIP_ConnectionRemove(pConn->iSocket);
    *piCode = IFX_SIP_TC_SEND;
    return -1;
  }
  *piCode = IFX_SIP_TC_DONE;
  return 0;
}

int IFX_SIP_TcpFlush(int32_t iSocket) {
  auto it = g_pending.find(iSocket);
  if (it == g_pending.end()) return 0;
  PendingBytes& xPending = it->second;
  T_Qor_Socket hSocket = IFX_SIP_FindSocket(iSocket);
  uint32_t uiSent = 0;
  if (hSocket == nullptr || WriteSome(hSocket, xPending.sBytes.data(),
                                      static_cast<uint32_t>(xPending.sBytes.size()), &uiSent) != 0)
    return -1;
  xPending.sBytes.erase(0, uiSent);
  xPending.bMoved = xPending.bMoved || uiSent > 0;
  if (!xPending.sBytes.empty()) return 1;
  ForgetPending(iSocket);
  return 0;
}

void IFX_SIP_TcpDrop(int32_t iSocket) {
  const x_IFX_SIP_Connection* pConn = IFX_SIP_ConnectionBySocket(iSocket);
  if (pConn == nullptr) return;
  const bool bLost = g_pending.count(iSocket) != 0;
  x_IFX_SIP_Peer xPeer{};
  Qor_StrCpy(xPeer.acAddress, sizeof xPeer.acAddress, pConn->acRemote);
  xPeer.usPort = pConn->usRemotePort;
  xPeer.ucTransport = pConn->ucTransport;
  xPeer.ucInterface = pConn->ucInterface;
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(pConn->ucInstance);
  IFX_SIP_ConnectionRemove(iSocket);
  if (bLost && pInst != nullptr) IFX_SIP_TxnLayerPeerLost(pInst->pTxnLayer, &xPeer);
}

int IFX_SIP_SendOverUdp(const char* pMsg, uint32_t uiLength, const x_IFX_SIP_Connection* pConn,
                        int32_t* piCode) {
  if (pConn->ucAddressKind != 2)
    IFX_SIP_LOG(4, "<TR>Port.c SendOverUdp IP Addr %s", pConn->acRemote);
  if (SendDatagram(IFX_SIP_FindSocket(pConn->iSocket), pConn->acLocal, pConn->usLocalPort, pMsg,
                   uiLength, pConn) != 0) {
    *piCode = IFX_SIP_TC_SEND;
    return -1;
  }
  *piCode = IFX_SIP_TC_DONE;
  return 0;
}

int IFX_SIP_SendOverUdpFromInterface(const char* pMsg, uint32_t uiLength,
                                     const x_IFX_SIP_Connection* pConn, int32_t* piCode) {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(pConn->ucInstance);
  if (pInst == nullptr || pConn->ucInterface >= kIfxSipMaxInterfaces) return -1;
  const x_IFX_SIP_Interface& xIf = pInst->axInterfaces[pConn->ucInterface];
  if (SendDatagram(IFX_SIP_FindSocket(xIf.iUdpSocket), xIf.acLocal, xIf.usPort, pMsg, uiLength,
                   pConn) != 0)
    return -1;
  *piCode = IFX_SIP_TC_DONE;
  return 0;
}

// TLS is not offered: nothing goes on the wire, and the caller learns so
// instead of believing the message was sent.
int IFX_SIP_SendOverTls(const x_IFX_SIP_Connection*, uint32_t, const char*, int32_t* piCode) {
  *piCode = IFX_SIP_TC_NOT_OFFERED;
  return -1;
}

int IFX_SIP_RecvOverTcp(const x_IFX_SIP_Connection* pConn, uint8_t* pBuffer,
                        x_IFX_SIP_Peer* pPeer) {
  T_Qor_Socket hSocket = IFX_SIP_FindSocket(pConn->iSocket);
  if (hSocket == nullptr) return -1;
  T_Qor_UInt32 uiReceived = 0;
  for (int attempt = 0; attempt < kTcpReceiveAttempts && uiReceived == 0; ++attempt) {
    if (Qor_IsSuccess(Qor_SocketReceive(hSocket, 0, kIfxSipReceiveSize, pBuffer, &uiReceived))) {
      if (uiReceived == 0) return -1;  // the peer closed the connection
      break;
    }
    T_Qor_UInt32 uiError = 0;
    Qor_SocketGetLastError(hSocket, &uiError);
    if (uiError != e_Qor_SocketError_Interrupted && uiError != e_Qor_SocketError_WouldBlock)
      return -1;
  }
  if (uiReceived < kIfxSipReceiveSize) pBuffer[uiReceived] = 0;
  pPeer->ucTransport = IFX_SIP_TCP;
  Qor_StrCpy(pPeer->acAddress, sizeof pPeer->acAddress, pConn->acRemote);
  pPeer->usPort = pConn->usRemotePort;
  pPeer->ucInterface = pConn->ucInterface;
  if (uiReceived > 0)
    IFX_SIP_TraceReceived(pConn->acRemote, pConn->usRemotePort, pConn->acLocal, pConn->usLocalPort,
                          1, pBuffer, uiReceived);
  return static_cast<int>(uiReceived);
}

int IFX_SIP_RecvOverUdp(uint8_t ucInstance, uint8_t ucInterface, uint8_t* pBuffer,
                        x_IFX_SIP_Peer* pPeer) {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  if (pInst == nullptr || ucInterface >= kIfxSipMaxInterfaces) return -1;
  const x_IFX_SIP_Interface& xIf = pInst->axInterfaces[ucInterface];
  T_Qor_Socket hSocket = IFX_SIP_FindSocket(xIf.iUdpSocket);
  if (hSocket == nullptr) return -1;
  T_Qor_UInt32 uiReceived = 0;
  T_Qor_HString hSender = nullptr;
  T_Qor_UInt16 usPort = 0;
  for (;;) {
    if (Qor_IsSuccess(Qor_SocketReceiveFrom(hSocket, 0, kIfxSipReceiveSize, pBuffer, &uiReceived,
                                            &hSender, &usPort)))
      break;
    T_Qor_UInt32 uiError = 0;
    Qor_SocketGetLastError(hSocket, &uiError);
    if (uiError == e_Qor_SocketError_WouldBlock) return kIfxSipNothingQueued;
    if (uiError != e_Qor_SocketError_Interrupted) return -1;
  }
  // Readers go by the length; the buffer is not cleared for each datagram.
  if (uiReceived < kIfxSipReceiveSize) pBuffer[uiReceived] = 0;
  T_Qor_UInt32 uiSize = 0;
  bool ok =
      Qor_IsSuccess(Qor_StringGetAsciiSize(hSender, &uiSize)) && uiSize <= sizeof pPeer->acAddress;
  if (ok) Qor_StringConvertStringToAsciiQuiet(hSender, pPeer->acAddress);
  Qor_StringDestroy(&hSender);
  if (!ok) return -1;
  pPeer->ucTransport = IFX_SIP_UDP;
  pPeer->usPort = usPort;
  pPeer->ucInterface = ucInterface;
  if (uiReceived > 0)
    IFX_SIP_TraceReceived(pPeer->acAddress, usPort, xIf.acLocal, xIf.usPort, 0, pBuffer,
                          uiReceived);
  return static_cast<int>(uiReceived);
}
