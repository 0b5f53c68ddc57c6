// The SIP thread's loopback socket: a UDP socket on the loopback address
// that sends wake-up messages to itself. Timer expiries, lookup results and
// the stop request of other threads arrive here as single datagrams, so the
// SIP thread never shares a kit structure with them.
#include "ifx_sip_port.h"

#include <atomic>
#include <cstring>

#include "qor_memory.h"
#include "qor_mutex.h"

namespace {

constexpr T_Qor_UInt32 kHeaderSize = 8;
constexpr T_Qor_UInt32 kReceiveSize = kHeaderSize + kIfxSipLoopMaxPayload;  // 224
constexpr T_Qor_UInt8 kMaxClass = 10;

std::atomic<T_Qor_Int32> g_iInternalSocket{-1};
std::atomic<T_Qor_UInt16> g_usInternalPort{65535};
char g_loopbackAddress[kQorSocketAddressTextSize] = "127.0.0.1";
// The socket component leaves the sender text as it is when the sender is
// the previous one, so the text lives as long as the socket.
char g_lastSender[kQorSocketAddressTextSize] = {0};
// Senders on other threads (the timer worker, lookup threads, a stop) and
// the close take turns: a send never uses a socket the close has freed.
Qor_StaticMutex g_sendLock;

T_Qor_Socket BindDatagram(const char* pAddress, T_Qor_UInt16 usPort) {
  T_Qor_SocketComponent hSockets = IFX_SIP_SocketComponent();
  T_Qor_UInt32 uiFamily = 0;
  T_Qor_Socket hSocket = nullptr;
  T_Qor_HString hAddress = nullptr;
  if (hSockets == nullptr || Qor_IsFailure(Qor_SocketGetFamilyOfAscii(pAddress, &uiFamily)) ||
      Qor_IsFailure(Qor_SocketCreate(hSockets, uiFamily, e_Qor_SocketType_Datagram, 0, &hSocket)))
    return nullptr;
  bool bound = Qor_IsSuccess(Qor_StringCreateFromAscii(pAddress, &hAddress)) &&
               Qor_IsSuccess(Qor_SocketBind(hSocket, hAddress, usPort));
  Qor_StringDestroy(&hAddress);
  if (!bound) Qor_SocketClose(hSockets, hSocket);
  return bound ? hSocket : nullptr;
}

}  // namespace

int IFX_SIP_SocketInit(IFX_SIP_SocketSets* pSets, T_Qor_Bool bIpv6) {
  if (g_iInternalSocket.load() >= 0) return g_iInternalSocket.load();
  Qor_StrCpy(g_loopbackAddress, sizeof g_loopbackAddress, bIpv6 ? "::1" : "127.0.0.1");
  g_lastSender[0] = '\0';
  // The highest free port from 65535 down; port 1024 is the floor, below it
  // lie the privileged ports, which we would not get anyway.
  for (T_Qor_UInt32 uiPort = 65535; uiPort >= 1024; --uiPort) {
    T_Qor_Socket hSocket = BindDatagram(g_loopbackAddress, static_cast<T_Qor_UInt16>(uiPort));
    if (hSocket == nullptr) continue;
    g_usInternalPort = static_cast<T_Qor_UInt16>(uiPort);
    g_iInternalSocket = Qor_SocketGetDescriptor(hSocket);
    IFX_SIP_LOG(2, "SIP Stack using internal port : %u", uiPort);
    IFX_SIP_AddSocketToSet(pSets, g_iInternalSocket, e_IFX_SIP_SetRead);
    return g_iInternalSocket;
  }
  return -1;
}

int IFX_SIP_InternalSocket() { return g_iInternalSocket.load(); }

T_Qor_UInt16 IFX_SIP_InternalPort() { return g_usInternalPort.load(); }

void IFX_SIP_SocketDeInit(IFX_SIP_SocketSets* pSets) {
  Qor_MutexGuard guard(g_sendLock.Get());
  T_Qor_Int32 iSocket = g_iInternalSocket.exchange(-1);
  if (iSocket < 0) return;
  IFX_SIP_RemoveSocketFromSet(pSets, iSocket, e_IFX_SIP_SetRead);
  IFX_SIP_CloseSocket(iSocket);
  g_usInternalPort = 65535;
}

int IFX_SIP_SendToInternalSocket(T_Qor_UInt32 uiType, const void* pPayload, T_Qor_UInt16 usLength) {
  Qor_MutexGuard guard(g_sendLock.Get());
  T_Qor_Socket hSocket = IFX_SIP_FindSocket(g_iInternalSocket.load());
  if (hSocket == nullptr || usLength > kIfxSipLoopMaxPayload ||
      (usLength > 0 && pPayload == nullptr))
    return -1;
  T_Qor_UInt8 datagram[kReceiveSize] = {0};
  datagram[0] = kIfxSipLoopClass;
  datagram[1] = kIfxSipLoopClass;
  std::memcpy(datagram + 2, &usLength, sizeof usLength);
  std::memcpy(datagram + 4, &uiType, sizeof uiType);
  if (usLength > 0) std::memcpy(datagram + kHeaderSize, pPayload, usLength);
  T_Qor_UInt32 uiSent = 0;
  T_Qor_Status status = Qor_SocketSendToAscii(hSocket, g_loopbackAddress, g_usInternalPort.load(),
                                              datagram, kHeaderSize + usLength, 0, &uiSent);
  return Qor_IsSuccess(status) && uiSent == kHeaderSize + usLength ? 0 : -1;
}

int IFX_SIP_RecvFromInternalSocket(IFX_SIP_LoopMessage* pMessage, T_Qor_Bool* pbError) {
  *pbError = 0;
  T_Qor_Socket hSocket = IFX_SIP_FindSocket(g_iInternalSocket.load());
  T_Qor_UInt8 datagram[kReceiveSize];
  T_Qor_UInt32 uiReceived = 0;
  T_Qor_UInt16 usSenderPort = 0;
  if (hSocket == nullptr ||
      Qor_IsFailure(Qor_SocketReceiveFromAscii(hSocket, 0, sizeof datagram, datagram, &uiReceived,
                                               g_lastSender, &usSenderPort))) {
    *pbError = 1;
    return -1;
  }
  // Only the loopback socket itself may wake the SIP thread: anything another
  // local program sends to this port is dropped unread.
  if (usSenderPort != g_usInternalPort.load() || Qor_StrCmp(g_lastSender, g_loopbackAddress) != 0 ||
      uiReceived < kHeaderSize)
    return -1;
  pMessage->ucClass = datagram[0];
  pMessage->ucSubClass = datagram[1];
  std::memcpy(&pMessage->usLength, datagram + 2, sizeof pMessage->usLength);
  std::memcpy(&pMessage->uiType, datagram + 4, sizeof pMessage->uiType);
  if (pMessage->ucClass > kMaxClass || pMessage->ucSubClass > kMaxClass ||
      pMessage->usLength > uiReceived - kHeaderSize)
    return -1;
  std::memcpy(pMessage->payload, datagram + kHeaderSize, pMessage->usLength);
  return 0;
}
