// The SIP stack thread's main loop: start-up of the porting layer, one
// select over the loopback, interface and connection sockets, reception of
// datagrams and streams into parsed messages for the transaction layer, and the
// clean-up after the shut-down message.
#include <time.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "ifx_sip_message_private.h"
#include "ifx_sip_stack_private.h"
#include "qor_memory.h"

namespace {

// Datagrams served from an interface in one round of the loop, before the
// loop looks at its timers and connections again.
constexpr int kDatagramsPerRound = 16;
// An interface whose SIP thread has worked this long without once finding
// its queue empty is behind its peers beyond doubt, and new calls are turned
// away until the queue is drained: the calls it carries go first. The
// thread's own processor time counts, not the clock's: a process the
// machine starves has not fallen behind by its own work. A second is far
// above what a busy line costs (a sanitized build's steady 100 calls a
// second keep the thread at work for hundreds of milliseconds on end while
// every caller is answered in time); calls beyond what the voice service
// carries are turned away before this, as they arrive.
constexpr uint64_t kBehindMs = 1000;

uint64_t NowMs() {
  timespec xNow{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &xNow);
  return static_cast<uint64_t>(xNow.tv_sec) * 1000 + static_cast<uint64_t>(xNow.tv_nsec) / 1000000;
}

// The interface's queued datagrams in turn, up to a round's share; a
// SigComp datagram is decompressed first, anything else is SIP text. The
// interface is busy from the first datagram it reads until it finds its
// queue empty again.
void ReceiveDatagrams(x_IFX_SIP_Instance* pInst, uint8_t ucInterface) {
  x_IFX_SIP_Interface& xIf = pInst->axInterfaces[ucInterface];
  for (int i = 0; i < kDatagramsPerRound && xIf.bInUse; ++i) {
    x_IFX_SIP_Peer xPeer{};
    const int iLength = IFX_SIP_RecvOverUdp(0, ucInterface, pInst->aucReceive, &xPeer);
    if (iLength == kIfxSipNothingQueued) xIf.uiBusySinceMs = 0;
    if (iLength <= 0) return;
    if (xIf.uiBusySinceMs == 0) xIf.uiBusySinceMs = NowMs();
    const char* pBytes = reinterpret_cast<const char*>(pInst->aucReceive);
    if (IFX_SIP_SigCompReceive(pInst, pBytes, static_cast<uint32_t>(iLength), xPeer) == 3)
      IFX_SIP_StackDispatch(pInst, pBytes, static_cast<uint32_t>(iLength), xPeer, -1, 0);
  }
}

void AcceptStream(x_IFX_SIP_Instance* pInst, uint8_t ucInterface) {
  const x_IFX_SIP_Interface& xIf = pInst->axInterfaces[ucInterface];
  x_IFX_SIP_Peer xPeer{};
  int32_t iSocket = -1;
  if (IFX_SIP_AcceptConnection(xIf.iTcpSocket, &iSocket, &xPeer) != 0) return;
  x_IFX_SIP_Connection xConn{};
  Qor_StrCpy(xConn.acLocal, sizeof xConn.acLocal, xIf.acLocal);
  xConn.usLocalPort = xIf.usPort;
  Qor_StrCpy(xConn.acRemote, sizeof xConn.acRemote, xPeer.acAddress);
  xConn.usRemotePort = xPeer.usPort;
  xConn.ucAddressKind = xIf.bIpv6;
  xConn.ucTransport = IFX_SIP_TCP;
  xConn.ucInterface = ucInterface;
  xConn.iSocket = iSocket;
  xConn.bIncoming = 1;
  if (IFX_SIP_ConnectionAdd(&xConn) != 0) {
    IFX_SIP_CloseSocket(iSocket);
    return;
  }
  IFX_SIP_AddSocketToSet(&pInst->xSets, iSocket, e_IFX_SIP_SetRead);
}

// Feeds one chunk of a stream through the connection's assembler and
// dispatches every complete message; a request over the size bound is
// answered 513 from its head, and the stream goes on in step behind it. A
// stream whose framing is lost (two Content-Lengths, or one beyond 32
// bits) cannot be followed further and is closed. A SigComp stream goes to
// decompression instead.
void ReceiveStream(x_IFX_SIP_Instance* pInst, const x_IFX_SIP_Connection* pConn) {
  x_IFX_SIP_Peer xPeer{};
  int32_t iSocket = pConn->iSocket;
  int iLength = IFX_SIP_RecvOverTcp(pConn, pInst->aucReceive, &xPeer);
  x_IFX_SIP_TcpAssembler* pAsm = IFX_SIP_TcpAssemblerGetInstance(iSocket);
  if (iLength < 0 || pAsm == nullptr) {
    IFX_SIP_TcpDrop(iSocket);
    return;
  }
  if (iLength > 0) IFX_SIP_ConnectionUsed(iSocket);
  if (IFX_SIP_SigCompReceiveStream(pInst, reinterpret_cast<const char*>(pInst->aucReceive),
                                   static_cast<uint32_t>(iLength), xPeer, iSocket) != 3)
    return;
  uint32_t uiOffset = 0;
  while (uiOffset < static_cast<uint32_t>(iLength)) {
    uint32_t uiConsumed = 0;
    uint8_t bComplete = 0, bTooLarge = 0;
    if (IFX_SIP_TcpAssemblerAssembleMessage(pAsm, pInst->aucReceive + uiOffset,
                                            static_cast<uint32_t>(iLength) - uiOffset, &uiConsumed,
                                            &bComplete, &bTooLarge) != 0) {
      IFX_SIP_LOG(2, "stream from %s:%u lost its framing: closed", xPeer.acAddress, xPeer.usPort);
      IFX_SIP_TcpDrop(iSocket);
      return;
    }
    uiOffset += uiConsumed;
    if (!bComplete) continue;
    uint32_t uiSize = 0;
    const char* pMessage = IFX_SIP_TcpAssemblerGetMessage(pAsm, &uiSize);
    IFX_SIP_TcpAssemblerResetSize(pAsm);
    if (bTooLarge) {
      IFX_SIP_LOG(2, "message over %u bytes from %s:%u refused", IFX_SIP_MAX_MESSAGE,
                  xPeer.acAddress, xPeer.usPort);
      IFX_SIP_StackTxnRefuseTooLarge(pInst, pMessage, uiSize, xPeer, iSocket);
    } else {
      IFX_SIP_StackDispatch(pInst, pMessage, uiSize, xPeer, iSocket, 0);
    }
    // A callback of the answer or the dispatch may have closed the connection.
    pAsm = IFX_SIP_TcpAssemblerGetInstance(iSocket);
    if (pAsm == nullptr) return;
  }
  // Looked up again: a callback of the dispatch may have closed the connection.
  IFX_SIP_ConnectionReceiving(iSocket,
                              IFX_SIP_TcpAssemblerMidMessage(IFX_SIP_TcpAssemblerGetInstance(iSocket)));
}

// Acts on one loopback message; false when the loop is to end.
bool OnLoopMessage(const IFX_SIP_LoopMessage& xMessage) {
  if (xMessage.ucClass != kIfxSipLoopClass) return true;
  switch (xMessage.uiType) {
    case e_IFX_SIP_LoopTimer: {
      uint32_t uiRef = 0;
      if (xMessage.usLength != sizeof uiRef) return true;
      std::memcpy(&uiRef, xMessage.payload, sizeof uiRef);
      IFX_SIP_ProcessTimerMsg(uiRef);
      return true;
    }
    case e_IFX_SIP_LoopDns:
      IFX_SIP_ResolveDeliver(xMessage.payload, xMessage.usLength);
      return true;
    case e_IFX_SIP_LoopTimeout:
      IFX_SIP_TimeoutDeliver(xMessage.payload, xMessage.usLength);
      return true;
    case e_IFX_SIP_LoopShutdown: return false;
    default: return true;
  }
}

// Answers the doorbell when it rang, then serves everything queued: a
// message whose doorbell the kernel dropped is served on whatever wakes the
// loop next, which a full receive queue does at once.
bool OnLoopback(bool bDoorbell) {
  IFX_SIP_LoopMessage xMessage{};
  T_Qor_Bool bError = 0;
  if (bDoorbell && IFX_SIP_RecvFromInternalSocket(&xMessage, &bError) == 0 &&
      !OnLoopMessage(xMessage))
    return false;
  while (IFX_SIP_TakeLoopMessage(&xMessage) == 0)
    if (!OnLoopMessage(xMessage)) return false;
  return true;
}

// A socket turns writable when its connect has finished or when it can take
// more of the bytes held back for it: from then on it is read, and written
// while bytes wait; a failed connection is closed. A socket without a
// connection record leaves the sets too, so that select does not keep
// reporting it.
void OnWritable(x_IFX_SIP_Instance* pInst, int32_t iSocket) {
  IFX_SIP_RemoveSocketFromSet(&pInst->xSets, iSocket, e_IFX_SIP_SetExcept);
  const bool bKnown = IFX_SIP_ConnectionBySocket(iSocket) != nullptr;
  const bool bUp = bKnown && IFX_SIP_GetConnectionState(iSocket, 1) == 1;
  const int iWaiting = bUp ? IFX_SIP_TcpFlush(iSocket) : -1;
  if (iWaiting <= 0) IFX_SIP_RemoveSocketFromSet(&pInst->xSets, iSocket, e_IFX_SIP_SetWrite);
  if (bUp) IFX_SIP_AddSocketToSet(&pInst->xSets, iSocket, e_IFX_SIP_SetRead);
  if (bKnown && iWaiting < 0) IFX_SIP_TcpDrop(iSocket);
}

// Serves every ready socket of one select round; false when the loop ends.
bool ServeReady(x_IFX_SIP_Instance* pInst, const T_Qor_SocketSet& xRead,
                const T_Qor_SocketSet& xWrite, const T_Qor_SocketSet& xExcept) {
  if (!OnLoopback(IFX_SIP_IsSocketInSet(IFX_SIP_InternalSocket(), &xRead) == 1)) return false;
  for (uint8_t ucIf = 0; ucIf < pInst->ucInterfaceSlots; ++ucIf) {
    const x_IFX_SIP_Interface& xIf = pInst->axInterfaces[ucIf];
    if (!xIf.bInUse) continue;
    if (IFX_SIP_IsSocketInSet(xIf.iUdpSocket, &xRead) == 1) ReceiveDatagrams(pInst, ucIf);
    if (IFX_SIP_IsSocketInSet(xIf.iTcpSocket, &xRead) == 1) AcceptStream(pInst, ucIf);
  }
  for (uint32_t i = 0; i < xRead.m_uiCount; ++i) {
    const x_IFX_SIP_Connection* pConn = IFX_SIP_ConnectionBySocket(xRead.m_descriptors[i]);
    if (pConn != nullptr) ReceiveStream(pInst, pConn);
  }
  for (const T_Qor_SocketSet* pSet : {&xWrite, &xExcept})
    for (uint32_t i = 0; i < pSet->m_uiCount; ++i) OnWritable(pInst, pSet->m_descriptors[i]);
  return true;
}

// A burst of traffic (this many messages read) is over once the loop has
// waited this long with nothing to do: a flood leaves the heap it grew
// mostly free but resident, and the pieces the thread keeps for its next
// parses pinned pages all over it. Given back then, the line holds at rest
// what it held before, for one wake-up after a burst and none while idle.
constexpr uint32_t kBurstMessages = 64;
constexpr T_Qor_UInt32 kQuietWait = 1u << 10;  // one second, in the core's time-out form

std::atomic<uint32_t> g_uiQuietGiveBacks{0};

void GiveBackAfterBurst() {
  ifx_sip::GiveBackKeptPieces();
  Qor_GiveBackFreeMemory();
  g_uiQuietGiveBacks.fetch_add(1, std::memory_order_relaxed);
}

// Start-up on the SIP thread; 0, or the error type of the failing step.
int32_t StartUp(x_IFX_SIP_Instance* pInst) {
  if (IFX_SIP_CreateMutex(&pInst->xSets.hLock) != 0) return IFX_SIP_ERR_MUTEX;
  if (IFX_SIP_InitTimers() != 0) return IFX_SIP_ERR_TIMER;
  bool bIpv6 = false;
  for (uint8_t ucIf = 0; ucIf < pInst->ucInterfaceSlots; ++ucIf) {
    if (!pInst->axInterfaces[ucIf].bInUse) continue;
    const int iStarted = IFX_SIP_InterfaceStart(pInst, ucIf);
    if (iStarted != 0) return iStarted;
    bIpv6 = bIpv6 || (ucIf == 0 && pInst->axInterfaces[ucIf].bIpv6);
  }
  if (IFX_SIP_SocketInit(&pInst->xSets, bIpv6) < 0) return IFX_SIP_ERR_SOCKET;
  if (IFX_SIP_TcpAssemblerInit() != 0) return IFX_SIP_ERR_MEMORY;
  // "sip.txt" holds whole SIP traffic: written only when tracing is on.
  const bool bTrace = pInst->xConfig.ucLogEnabled != 0;
  if (IFX_SIP_OpenTrace(bTrace ? kIfxSipTraceCap : 0) != 0) return IFX_SIP_ERR_TRACE;
  if (IFX_SIP_StackTxnStart(pInst) != 0) return IFX_SIP_ERR_MEMORY;
  IFX_SIP_SigCompStart(pInst);
  return 0;
}

// Timers and lookups go first, so that nothing posts to the loopback socket
// on its way out; then the transactions and the sockets.
void CleanUp(x_IFX_SIP_Instance* pInst) {
  IFX_SIP_StopAllTimers();
  IFX_SIP_ResolveCancelAll();
  IFX_SIP_StackTxnStop(pInst);
  IFX_SIP_SigCompStop(pInst);
  IFX_SIP_SocketDeInit(&pInst->xSets);
  for (uint8_t ucIf = 0; ucIf < pInst->ucInterfaceSlots; ++ucIf)
    IFX_SIP_InterfaceClose(pInst, ucIf);
  IFX_SIP_ConnectionCloseAll(0);
  IFX_SIP_ClearSocketSets(&pInst->xSets);
  IFX_SIP_TcpAssemblerDeInit();
  IFX_SIP_CloseTrace();
  IFX_SIP_DestroyMutex(&pInst->xSets.hLock);
}

}  // namespace

bool IFX_SIP_IntakeBehind(const x_IFX_SIP_Instance* pInst, uint8_t ucInterface) {
  if (pInst == nullptr || ucInterface >= pInst->ucInterfaceSlots) return false;
  const uint64_t uiBusySinceMs = pInst->axInterfaces[ucInterface].uiBusySinceMs;
  return uiBusySinceMs != 0 && NowMs() > uiBusySinceMs + kBehindMs;
}

void IFX_SIP_StackDispatch(x_IFX_SIP_Instance* pInst, const char* pBytes, uint32_t uiLength,
                           const x_IFX_SIP_Peer& xPeer, int32_t iSocket, uintptr_t uiKey) {
  ++pInst->uiReadSinceQuiet;
  x_IFX_SIP_Message* pMsg = nullptr;
  const bool bParsed =
      IFX_SIP_MsgAlloc(&pMsg) == 0 && IFX_SIP_MsgDecode(pMsg, pBytes, uiLength) == 0;
  if (uiKey != 0) IFX_SIP_SigCompConfirm(pInst, bParsed ? pMsg : nullptr, xPeer, uiKey);
  if (!bParsed) {
    IFX_SIP_LOG(2, "undecodable message of %u bytes from %s:%u refused", uiLength, xPeer.acAddress,
                xPeer.usPort);
    IFX_SIP_MsgRelease(&pMsg);
    IFX_SIP_StackTxnRefuse(pInst, pBytes, uiLength, xPeer, iSocket);
    return;
  }
  IFX_SIP_StackTxnReceive(pInst, pMsg, xPeer, iSocket);
}

uint32_t IFX_SIP_QuietGiveBacks() { return g_uiQuietGiveBacks.load(std::memory_order_relaxed); }

int IFX_SIP_StackRun(uint8_t ucInstance, pfn_IFX_SIP_StackStatus pfnStatus, void* pData) {
  x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(ucInstance);
  if (pInst == nullptr || !pInst->bConfigured || pInst->bRunning || pfnStatus == nullptr) return -1;
  T_Qor_Mutex hKit = IFX_SIP_KitMutex();
  IFX_SIP_LockMutex(hKit);
  int32_t iError = StartUp(pInst);
  pInst->bRunning = iError == 0;
  // A stop asked for before the loop ran ends it at once; the flag is
  // written under the kit mutex, so it is read under it.
  bool bServe = iError == 0 && !pInst->bStopRequested;
  IFX_SIP_UnlockMutex(hKit);
  pfnStatus(ucInstance, iError != 0, iError, pData);
  while (bServe) {
    T_Qor_SocketSet xRead, xWrite, xExcept;
    IFX_SIP_CopySocketSets(&pInst->xSets, &xRead, &xWrite, &xExcept);
    const bool bAfterBurst = pInst->uiReadSinceQuiet >= kBurstMessages;
    const int iReady = IFX_SIP_Select(&xRead, &xWrite, &xExcept, bAfterBurst ? kQuietWait : 0);
    if (iReady < 0) continue;
    if (iReady == 0) {
      GiveBackAfterBurst();
      pInst->uiReadSinceQuiet = 0;
      continue;
    }
    IFX_SIP_LockMutex(hKit);
    bServe = ServeReady(pInst, xRead, xWrite, xExcept);
    IFX_SIP_UnlockMutex(hKit);
  }
  IFX_SIP_LockMutex(hKit);
  CleanUp(pInst);
  // The instance id is free again for the next start, with nothing kept.
  uint8_t ucSlots = pInst->ucInterfaceSlots;
  std::memset(static_cast<void*>(pInst), 0, sizeof *pInst);
  pInst->ucInterfaceSlots = ucSlots;
  IFX_SIP_UnlockMutex(hKit);
  return 0;
}
