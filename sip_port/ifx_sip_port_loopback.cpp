// The SIP thread's loopback socket: a UDP socket on the loopback address
// that sends wake-up datagrams to itself. Timer expiries, lookup results and
// the stop request of other threads wait in a queue in memory; the datagram
// is only the doorbell. Under a flood the socket's receive queue fills and
// the kernel drops datagrams silently: a dropped doorbell then costs
// nothing, because the full socket is readable anyway and the SIP thread
// drains the whole queue whenever it wakes.
#include "ifx_sip_port.h"

#include <atomic>
#include <cstring>
#include <deque>

#include "qor_memory.h"
#include "qor_mutex.h"

namespace {

constexpr T_Qor_UInt32 kHeaderSize = 8;
constexpr T_Qor_UInt32 kReceiveSize = kHeaderSize + kIfxSipLoopMaxPayload;  // 224

std::atomic<T_Qor_Int32> g_iInternalSocket{-1};
std::atomic<T_Qor_UInt16> g_usInternalPort{65535};
char g_loopbackAddress[kQorSocketAddressTextSize] = "127.0.0.1";
// The socket component leaves the sender text as it is when the sender is
// the previous one, so the text lives as long as the socket.
char g_lastSender[kQorSocketAddressTextSize] = {0};
// Senders on other threads (the timer worker, lookup threads, a stop) and
// the close take turns: a send never uses a socket the close has freed. The
// same lock guards the queue.
Qor_StaticMutex g_sendLock;
// Never destroyed: the timer worker may still post while the process
// exits, after static destructors would have freed a plain global queue.
std::deque<IFX_SIP_LoopMessage>& g_queue = *new std::deque<IFX_SIP_LoopMessage>;
// Timer expiries are bounded by the timer table itself and are never
// refused; everything else stops queueing here, so that a runaway sender
// cannot eat the process's memory.
constexpr size_t kMaxQueuedOthers = 4096;
size_t g_queuedOthers = 0;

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
  // What nobody will take any more; the timer table frees its posted slots
  // when the stack stops, so no expiry is owed to anyone.
  std::deque<IFX_SIP_LoopMessage>().swap(g_queue);
  g_queuedOthers = 0;
}

namespace {

// Rings the doorbell; a datagram the kernel drops loses nothing (see above).
void RingDoorbell(T_Qor_Socket hSocket, T_Qor_UInt32 uiType) {
  T_Qor_UInt8 datagram[kHeaderSize] = {kIfxSipLoopClass, kIfxSipLoopClass, 0, 0};
  std::memcpy(datagram + 4, &uiType, sizeof uiType);
  T_Qor_UInt32 uiSent = 0;
  Qor_SocketSendToAscii(hSocket, g_loopbackAddress, g_usInternalPort.load(), datagram,
                        sizeof datagram, 0, &uiSent);
}

bool PopQueued(IFX_SIP_LoopMessage* pMessage) {
  Qor_MutexGuard guard(g_sendLock.Get());
  if (g_queue.empty()) return false;
  *pMessage = g_queue.front();
  g_queue.pop_front();
  if (pMessage->uiType != e_IFX_SIP_LoopTimer) --g_queuedOthers;
  // A flood's backlog is given back once it has been served.
  if (g_queue.empty()) g_queue.shrink_to_fit();
  return true;
}

}  // namespace

int IFX_SIP_SendToInternalSocket(T_Qor_UInt32 uiType, const void* pPayload, T_Qor_UInt16 usLength) {
  Qor_MutexGuard guard(g_sendLock.Get());
  T_Qor_Socket hSocket = IFX_SIP_FindSocket(g_iInternalSocket.load());
  const bool bTimer = uiType == e_IFX_SIP_LoopTimer;
  if (hSocket == nullptr || usLength > kIfxSipLoopMaxPayload ||
      (usLength > 0 && pPayload == nullptr) || (!bTimer && g_queuedOthers >= kMaxQueuedOthers))
    return -1;
  IFX_SIP_LoopMessage xMessage{kIfxSipLoopClass, kIfxSipLoopClass, usLength, uiType, {0}};
  if (usLength > 0) std::memcpy(xMessage.payload, pPayload, usLength);
  g_queue.push_back(xMessage);
  if (!bTimer) ++g_queuedOthers;
  RingDoorbell(hSocket, uiType);
  return 0;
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
  // The datagram's bytes carry nothing: whatever another local program
  // sends to this port can wake the thread but never act on it.
  return PopQueued(pMessage) ? 0 : -1;
}

int IFX_SIP_TakeLoopMessage(IFX_SIP_LoopMessage* pMessage) { return PopQueued(pMessage) ? 0 : -1; }
