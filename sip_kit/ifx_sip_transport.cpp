// The kit's transport sockets on the socket component: interface servers
// (UDP and listening TCP), outgoing connections, sends and receives. Every
// send and receive is copied into "sip.txt".
#include <cstring>

#include "ifx_sip_stack_private.h"
#include "qor_memory.h"

namespace {

constexpr int kTcpReceiveAttempts = 5;
constexpr int kTcpSendWaits = 5;  // each at most 5 s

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
                       uint16_t usPort, int32_t* piCode, int32_t iCreateCode, int32_t iBindCode) {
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
    Qor_SocketClose(hSockets, hSocket);
    *piCode = iBindCode;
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
  const x_IFX_SIP_Interface& xIf = pInst->axInterfaces[ucInterface];
  IFX_SIP_LOG(4, "Port = %d, IP = %s", usPort, xIf.acLocal);
  T_Qor_Socket hTcp = OpenBound(FamilyOf(xIf.bIpv6), e_Qor_SocketType_Stream, xIf.acLocal, usPort,
                                piCode, IFX_SIP_TC_SOCKET, IFX_SIP_TC_BIND);
  if (hTcp == nullptr) return -1;
  if (Qor_IsFailure(Qor_SocketListen(hTcp, 5))) {
    CloseHandle(hTcp);
    *piCode = IFX_SIP_TC_LISTEN;
    return -1;
  }
  T_Qor_Socket hUdp = OpenBound(FamilyOf(xIf.bIpv6), e_Qor_SocketType_Datagram, xIf.acLocal, usPort,
                                piCode, IFX_SIP_TC_SOCKET, IFX_SIP_TC_BIND);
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

int IFX_SIP_SendOverTcp(const char* pMsg, uint32_t uiLength, const x_IFX_SIP_Connection* pConn,
                        int32_t* piCode) {
  if (uiLength == 0) {
    *piCode = IFX_SIP_TC_DONE;
    return 0;
  }
  T_Qor_Socket hSocket = IFX_SIP_FindSocket(pConn->iSocket);
  if (hSocket == nullptr) return -1;
  uint32_t uiDone = 0;
  int iWaits = 0;
  while (uiDone < uiLength) {
    IFX_SIP_TraceSent(pConn->acLocal, pConn->usLocalPort, pConn->acRemote, pConn->usRemotePort, 1,
                      pMsg + uiDone, uiLength - uiDone);
    T_Qor_UInt32 uiSent = 0;
    if (Qor_IsFailure(Qor_SocketSend(hSocket, pMsg + uiDone, uiLength - uiDone, 0, &uiSent))) {
      T_Qor_UInt32 uiError = 0;
      Qor_SocketGetLastError(hSocket, &uiError);
      // A full send buffer, or a connect still under way: wait (bounded)
      // until the socket can take bytes.
      bool bWait = uiError == e_Qor_SocketError_WouldBlock ||
                   uiError == e_Qor_SocketError_Interrupted ||
                   uiError == e_Qor_SocketError_NotConnected;
      if (!bWait || ++iWaits > kTcpSendWaits) return -1;
      T_Qor_SocketSet xWrite{};
      Qor_SocketSetAdd(hSocket, &xWrite);
      if (IFX_SIP_Select(nullptr, &xWrite, nullptr, 5 * 1024) <= 0) return -1;
      continue;
    }
    uiDone += uiSent;
  }
  *piCode = IFX_SIP_TC_DONE;
  return 0;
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
  std::memset(pBuffer, 0, kIfxSipReceiveSize);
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
  std::memset(pBuffer, 0, kIfxSipReceiveSize);
  T_Qor_UInt32 uiReceived = 0;
  T_Qor_HString hSender = nullptr;
  T_Qor_UInt16 usPort = 0;
  for (;;) {
    if (Qor_IsSuccess(Qor_SocketReceiveFrom(hSocket, 0, kIfxSipReceiveSize, pBuffer, &uiReceived,
                                            &hSender, &usPort)))
      break;
    T_Qor_UInt32 uiError = 0;
    Qor_SocketGetLastError(hSocket, &uiError);
    if (uiError != e_Qor_SocketError_Interrupted) return -1;
  }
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
