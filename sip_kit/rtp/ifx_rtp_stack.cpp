// The RTP thread: start-up, one select over the loopback socket and every
// open session's RTP and RTCP sockets, reception into lent buffers, the
// report timers, closes handed over by other threads, and the shut-down.
// The kit's lock is given back around every callback; a session is looked
// up again by its handle afterwards, as a callback may have closed it.
#include <cstring>

#include "ifx_rtp_private.h"
#include "qor_memory.h"

namespace {

// One select round reads at most this many datagrams from one socket, so a
// busy session cannot starve the others.
constexpr int kBurst = 32;
constexpr T_Qor_UInt32 kMaxReceiveSize = 32767;  // the callback's length is 16-bit signed
constexpr T_Qor_UInt32 kReportRoom = 1024;       // SR with one block, SDES with a full CNAME, BYE
// The low 8 bits of a handle are the slot index and the rest is the generation: 0x302 is slot 2 in
// generation 3. The 24-bit mask in IFX_RTP_SessCreate depends on this number, so change both
// together.
constexpr T_Qor_UInt32 kIndexBits = 8;

T_Qor_UInt8 g_aucSpare[kIfxRtpSpareSize];
T_Qor_UInt8 g_aucScratch[65536];  // the RTP thread's own, when no buffer is lent

struct SessView {
  // A copy, not a pointer to the slot, so the callbacks can run without the lock even if the slot
  // is released or reused meanwhile.
  IFX_RTP_Session hSess;
  void* pUser;
  x_IFX_RTP_Callbacks xCb;
};

// With the lock held: a copy of what the callbacks need.
bool View(IFX_RTP_Session hSess, SessView* pView) {
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  if (pSess == nullptr) return false;
  *pView = SessView{hSess, pSess->pUser, pSess->xCb};
  return true;
}

// ucClosing is left out on purpose of the conditions: a closing session must still pass, or
// CloseSession could not send its BYE.
bool Reports(const x_IFX_RTP_Sess& xSess) {
  return xSess.ucRtcp && xSess.ucOpen && xSess.hRtcp != nullptr && xSess.ucSendReports &&
         xSess.dBandwidth > 0;
}

void OnReportTimer(void* pParameter) {
  // The parameter is the handle and not the slot's address, so a timer that fires after the
  // session has gone finds nothing.
  IFX_RTP_Session hSess = static_cast<IFX_RTP_Session>(pParameter);
  IFX_RTP_SessSendReport(hSess, false);
  IFX_RTP_KitLock lock;
  // Looked up anew because the report's callbacks ran without the lock. The next timer is set only
  // now, after the report has been sent.
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  if (pSess != nullptr) IFX_RTP_SessScheduleReport(pSess);
}

// The RTP timestamp of now on the send side, from the last packet sent.
T_Qor_UInt32 TimestampNow(const x_IFX_RTP_Sess& xSess, T_Qor_UInt64 ullNowMs) {
  // Before the first packet there is no base to count from. Afterwards the elapsed time is turned
  // into clock ticks: at 8000 Hz, 50 ms after a packet stamped 1600, the result is 1600 + 400 =
  // 2000. Multiplying before dividing keeps rates such as 11025 exact.
  if (xSess.uiPacketsSent == 0) return 0;
  return xSess.uiLastTimestamp +
         static_cast<T_Qor_UInt32>((ullNowMs - xSess.ullLastSendMs) * xSess.uiClockRate / 1000);
}

// Shows each packet of a built compound to its callback.
void ShowBuilt(const SessView& xView, T_Qor_UInt8* pCompound, T_Qor_UInt32 uiLength) {
  for (T_Qor_UInt32 at = 0; at < uiLength;) {
    T_Qor_UInt8 ucType = 0;
    T_Qor_UInt32 uiPacket = 0;
    IFX_RTP_RtcpAt(pCompound, at, &ucType, &uiPacket);
    // 200, 201 and 202 are the RTCP types SR, RR and SDES; what is left in a compound built here
    // is the BYE.
    pfn_IFX_RTP_RtcpBuilt fn = ucType == 200   ? xView.xCb.pfnSrBuilt
                               : ucType == 201 ? xView.xCb.pfnRrBuilt
                               : ucType == 202 ? xView.xCb.pfnSdesBuilt
                                               : xView.xCb.pfnByeBuilt;
    // The callback gets a copy of the length, so changing it moves neither this walk nor what is
    // sent. The bytes are the real ones: a change made to them goes out, as the send comes after.
    T_Qor_UInt16 usLength = static_cast<T_Qor_UInt16>(uiPacket);
    if (fn != nullptr) fn(xView.hSess, xView.pUser, pCompound + at, &usLength);
    at += uiPacket;
  }
}

// With the lock held: a packet that found no lent buffer.
void CountNoBuffer(IFX_RTP_Session hSess, T_Qor_UInt32 uiCount) {
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  if (pSess != nullptr) pSess->xCounts.uiNoBuffer += uiCount;
}

// Delivers the packets a source's probation held, in sequence order: the
// first in the buffer lent for the read that validated the source (the
// packet read into it is among them), each next in a buffer lent anew,
// while the session lives (a callback may have closed it).
void DeliverReleased(SessView xView, T_Qor_UInt8* pBuffer, T_Qor_UInt32 uiSize,
                     const x_IFX_RTP_HeldPacket* pPackets, T_Qor_UInt32 uiCount) {
  for (T_Qor_UInt32 i = 0; i < uiCount; ++i) {
    const x_IFX_RTP_HeldPacket& xHeld = pPackets[i];
    // An entry without bytes is passed over and asks for no buffer.
    if (xHeld.usLength == 0) continue;
    if (i > 0) {
      {
        // The view is renewed before each further packet. If the session has gone, the remaining
        // packets are dropped.
        IFX_RTP_KitLock lock;
        if (!View(xView.hSess, &xView)) return;
      }
      if (xView.xCb.pfnGetRtpBuffer == nullptr ||
          xView.xCb.pfnGetRtpBuffer(xView.hSess, xView.pUser, &pBuffer) != 0)
        pBuffer = nullptr;
      // Read again because IFX_RTP_SetReceiveSize may have changed it since the last buffer was
      // lent.
      IFX_RTP_KitLock lock;
      uiSize = IFX_RTP_Kit().uiReceiveSize;
    }
    // A packet larger than the lent buffer is counted like one without a buffer, and the following
    // ones still get their turn.
    if (pBuffer == nullptr || xHeld.usLength > uiSize) {
      IFX_RTP_KitLock lock;
      CountNoBuffer(xView.hSess, 1);
      continue;
    }
    {
      // Timed by when it came, not by the packet that ended the probation.
      IFX_RTP_KitLock lock;
      // Stored before the callback, so that IFX_RTP_SessGetRtpArrivalMs answers for the packet
      // being delivered.
      x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(xView.hSess);
      if (pSess != nullptr) pSess->ullDeliveredArrivalMs = xHeld.ullArrivalMs;
    }
    std::memcpy(pBuffer, xHeld.aucBytes, xHeld.usLength);
    if (xView.xCb.pfnRtpReceived != nullptr)
      xView.xCb.pfnRtpReceived(xView.hSess, xView.pUser, pBuffer,
                               static_cast<T_Qor_Int16>(xHeld.usLength));
  }
}

// Reads up to a burst of RTP datagrams into lent buffers.
void ServeRtp(IFX_RTP_Session hSess) {
  x_IFX_RTP_Kit& kit = IFX_RTP_Kit();
  for (int i = 0; i < kBurst; ++i) {
    SessView xView;
    {
      // The session is looked up again on every turn, as the previous packet's callback may have
      // closed it.
      IFX_RTP_KitLock lock;
      if (!View(hSess, &xView)) return;
    }
    T_Qor_UInt8* pBuffer = nullptr;
    // The buffer is asked for before the read so that the datagram lands in it directly, and
    // without the lock because the callback may call the kit.
    if (xView.xCb.pfnGetRtpBuffer == nullptr ||
        xView.xCb.pfnGetRtpBuffer(hSess, xView.pUser, &pBuffer) != 0)
      pBuffer = nullptr;
    int iLength = 0;
    bool bDeliver = false;
    x_IFX_RTP_HeldPacket axReleased[kIfxRtpHeldPackets];
    T_Qor_UInt32 uiReleased = 0, uiSize = 0;
    {
      IFX_RTP_KitLock lock;
      x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
      if (pSess == nullptr) return;
      // Without a lent buffer the datagram is still read, into scratch. Left in the socket it
      // would make select return at once again and again, and the receiver's counts would miss it.
      T_Qor_UInt8* pInto = pBuffer != nullptr ? pBuffer : g_aucScratch;
      uiSize = pBuffer != nullptr ? kit.uiReceiveSize : kMaxReceiveSize;
      // The read happens under the lock, so no other thread can release the session and close the
      // socket during it.
      iLength = IFX_RTP_RecvFrom(pSess->hRtp, pInto, uiSize, &pSess->xRtpFrom, 0);
      // Nothing more could be read, so the burst ends. The buffer just lent goes unused and no
      // callback says so; an owner must not take each request as a packet received.
      if (iLength < 0) return;
      pSess->ullDeliveredArrivalMs = IFX_RTP_NowMs();
      bDeliver = IFX_RTP_SessReceiveRtp(pSess, pInto, static_cast<T_Qor_UInt32>(iLength),
                                        pSess->ullDeliveredArrivalMs);
      // Copied out under the lock so that the packets can be delivered after it is given back.
      uiReleased = IFX_RTP_ReceiverTakeReleased(&pSess->xRx, axReleased);
      // When this packet ended a probation, all the released ones are lost for want of a buffer:
      // three released count as 3, an ordinary packet as 1.
      if (bDeliver && pBuffer == nullptr)
        pSess->xCounts.uiNoBuffer += uiReleased > 0 ? uiReleased : 1;
    }
    if (!bDeliver || pBuffer == nullptr) continue;
    // The released packets include the one just read, so it must not be delivered on its own as
    // well.
    if (uiReleased > 0) {
      DeliverReleased(xView, pBuffer, uiSize, axReleased, uiReleased);
    } else if (xView.xCb.pfnRtpReceived != nullptr) {
      xView.xCb.pfnRtpReceived(hSess, xView.pUser, pBuffer, static_cast<T_Qor_Int16>(iLength));
    }
  }
}

void ServeRtcp(IFX_RTP_Session hSess) {
  SessView xView;
  {
    IFX_RTP_KitLock lock;
    if (!View(hSess, &xView)) return;
  }
  T_Qor_UInt8* pBuffer = nullptr;
  // RTCP falls back to the scratch buffer and is processed either way, so a missing buffer loses
  // no report.
  if (xView.xCb.pfnGetRtcpBuffer == nullptr ||
      xView.xCb.pfnGetRtcpBuffer(hSess, xView.pUser, &pBuffer) != 0 || pBuffer == nullptr)
    pBuffer = g_aucScratch;
  x_IFX_RTP_RtcpDelivery axDeliveries[kIfxRtpMaxDeliveries];
  T_Qor_UInt32 uiCount = 0;
  {
    IFX_RTP_KitLock lock;
    x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
    if (pSess == nullptr) return;
    // One datagram per round; others wait for the next select. The length is fixed, so a lent
    // buffer must have room for kIfxRtpRtcpBufferSize bytes.
    int iLength =
        IFX_RTP_RecvFrom(pSess->hRtcp, pBuffer, kIfxRtpRtcpBufferSize, &pSess->xRtcpFrom, 0);
    if (iLength < 0) return;
    uiCount = IFX_RTP_SessReceiveRtcp(pSess, pBuffer, static_cast<T_Qor_UInt32>(iLength),
                                      IFX_RTP_NowMs(), axDeliveries);
  }
  // Each delivery is an offset and a length within pBuffer, so the callbacks see the packets in
  // place, without a copy.
  for (T_Qor_UInt32 i = 0; i < uiCount; ++i) {
    const x_IFX_RTP_RtcpDelivery& d = axDeliveries[i];
    pfn_IFX_RTP_RtcpReceived fn = d.ucType == 200   ? xView.xCb.pfnSrReceived
                                  : d.ucType == 201 ? xView.xCb.pfnRrReceived
                                                    : xView.xCb.pfnAppReceived;
    if (fn != nullptr)
      fn(hSess, xView.pUser, pBuffer + d.uiOffset, static_cast<T_Qor_UInt16>(d.uiLength));
  }
}

void CloseSession(IFX_RTP_Session hSess) {
  // The BYE must go before the release, which closes its socket. This call takes the lock itself
  // and runs callbacks, so the lock is taken only after it.
  IFX_RTP_SessSendReport(hSess, true);
  IFX_RTP_KitLock lock;
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  if (pSess != nullptr) IFX_RTP_SessRelease(pSess);
}

// Acts on the waiting loopback messages; false when the loop is to end.
bool ServeLoopback() {
  IFX_RTP_LoopMessage xMessage;
  while (IFX_RTP_LoopbackReceive(&xMessage) == 0) {
    IFX_RTP_Session hSess =
        reinterpret_cast<IFX_RTP_Session>(static_cast<uintptr_t>(xMessage.uiReference));
    switch (xMessage.uiType) {
      // Messages queued behind this one are not read; CleanUp closes every session still in use
      // anyway.
      case e_IFX_RTP_LoopShutdown: return false;
      case e_IFX_RTP_LoopClose: CloseSession(hSess); break;
      // For a timer message the reference belongs to the timer code and is no session handle, so
      // hSess is not used here.
      case e_IFX_RTP_LoopTimer: IFX_RTP_ProcessTimerMsg(xMessage.uiReference); break;
      // Posted by IFX_RTP_SessOpen. The first report timer is therefore set on the RTP thread.
      case e_IFX_RTP_LoopRtcp: {
        IFX_RTP_KitLock lock;
        x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
        if (pSess != nullptr) IFX_RTP_SessScheduleReport(pSess);
        break;
      }
      default: break;
    }
  }
  return true;
}

void RunLoop() {
  x_IFX_RTP_Kit& kit = IFX_RTP_Kit();
  for (;;) {
    T_Qor_SocketSet xReady;
    {
      IFX_RTP_KitLock lock;
      // select overwrites the set it is given, and other threads change kit.xRead under the lock,
      // so each round waits on a fresh copy.
      xReady = kit.xRead;
    }
    // A failed wait, for instance when another thread closed a socket of the set, starts over with
    // the current set.
    if (IFX_RTP_Select(xReady.m_uiCount, &xReady, nullptr, nullptr, 0) <= 0) continue;
    // The messages come first, so a session whose close is waiting is gone before its sockets are
    // looked at.
    if (IFX_RTP_IsInSocketSet(IFX_RTP_LoopbackSocket(), &xReady) && !ServeLoopback()) return;
    for (x_IFX_RTP_Sess& xSess : kit.axSess) {
      IFX_RTP_Session hSess = nullptr;
      bool bRtp = false, bRtcp = false;
      {
        IFX_RTP_KitLock lock;
        if (!xSess.ucInUse) continue;
        // Taken under the lock and passed on in place of the slot, so a session released after
        // this point is simply not found by the two calls below.
        hSess = IFX_RTP_SessHandle(&xSess);
        bRtp = IFX_RTP_IsInSocketSet(xSess.hRtp, &xReady) == 1;
        bRtcp = IFX_RTP_IsInSocketSet(xSess.hRtcp, &xReady) == 1;
      }
      if (bRtp) ServeRtp(hSess);
      if (bRtcp) ServeRtcp(hSess);
    }
  }
}

void CleanUp() {
  x_IFX_RTP_Kit& kit = IFX_RTP_Kit();
  for (x_IFX_RTP_Sess& xSess : kit.axSess) {
    IFX_RTP_Session hSess = nullptr;
    {
      IFX_RTP_KitLock lock;
      if (xSess.ucInUse) hSess = IFX_RTP_SessHandle(&xSess);
    }
    if (hSess != nullptr) CloseSession(hSess);
  }
  // The timers go after the sessions, since each release stops its own. Clearing ucRunning at the
  // end lets IFX_RTP_Init be called again.
  IFX_RTP_DeInitTimers();
  IFX_RTP_KitLock lock;
  IFX_RTP_LoopbackClose(&kit.xRead);
  kit.ucRunning = 0;
}

}  // namespace

x_IFX_RTP_Kit& IFX_RTP_Kit() {
  // The initialiser of a local static runs once even if several threads arrive together, so the
  // mutex is created a single time. If that fails hLock stays null, which IFX_RTP_Init checks for.
  static x_IFX_RTP_Kit* pKit = [] {
    static x_IFX_RTP_Kit kit{};
    kit.uiReceiveSize = kIfxRtpSpareSize;
    IFX_RTP_CreateMutex(&kit.hLock);
    return &kit;
  }();
  return *pKit;
}

// Call with the lock held, and use the result only while it is. Handle 0x302 finds slot 2 only
// while its generation is 3; once the slot is reused the generation is 4 and the old handle gives
// null. The index is checked because 8 bits can name more slots than there are.
x_IFX_RTP_Sess* IFX_RTP_SessFind(IFX_RTP_Session hSess) {
  T_Qor_UInt32 uiRef = static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(hSess));
  T_Qor_UInt32 index = uiRef & ((1u << kIndexBits) - 1);
  if (index >= kIfxRtpMaxSessions) return nullptr;
  x_IFX_RTP_Sess& xSess = IFX_RTP_Kit().axSess[index];
  return xSess.ucInUse && xSess.uiGeneration == uiRef >> kIndexBits ? &xSess : nullptr;
}

IFX_RTP_Session IFX_RTP_SessHandle(const x_IFX_RTP_Sess* pSess) {
  uintptr_t index = static_cast<uintptr_t>(pSess - IFX_RTP_Kit().axSess);
  return reinterpret_cast<IFX_RTP_Session>(uintptr_t{pSess->uiGeneration} << kIndexBits | index);
}

// The wildcard addresses of IPv4 and IPv6 are places to listen on, not to send to, so they count
// as no destination, as do port 0 and an empty address.
bool IFX_RTP_HasDestination(const char* pAddress, T_Qor_UInt16 usPort) {
  return usPort != 0 && pAddress[0] != '\0' && Qor_StrCmp(pAddress, "0.0.0.0") != 0 &&
         Qor_StrCmp(pAddress, "::") != 0;
}

void IFX_RTP_SessRelease(x_IFX_RTP_Sess* pSess) {
  x_IFX_RTP_Kit& kit = IFX_RTP_Kit();
  // Call with the lock held. The timer and the sockets must be let go before the slot is wiped, as
  // their ids are stored in it. The generation is carried over so that the next creation can count
  // on from it.
  IFX_RTP_StopTimer(pSess->usTimerId);
  IFX_RTP_CloseSocketInSet(pSess->hRtp, &kit.xRead);
  IFX_RTP_CloseSocketInSet(pSess->hRtcp, &kit.xRead);
  T_Qor_UInt32 uiGeneration = pSess->uiGeneration;
  *pSess = x_IFX_RTP_Sess{};
  pSess->uiGeneration = uiGeneration;
}

void IFX_RTP_SessScheduleReport(x_IFX_RTP_Sess* pSess) {
  // Without the send flag and a bandwidth at this moment no timer is set, so both belong in the
  // configuration before the session is opened.
  if (!Reports(*pSess)) return;
  // The timer call gets a copy, so the session's fixed id cannot be changed through the pointer.
  T_Qor_UInt16 usId = pSess->usTimerId;
  if (IFX_RTP_StartTimer(IFX_RTP_SessNextReportMs(pSess), OnReportTimer, IFX_RTP_SessHandle(pSess),
                         &usId) != 0)
    IFX_RTP_LOG(1, "no report timer for session %u: RTCP reports stop", pSess->usTimerId);
}

void IFX_RTP_SessSendReport(IFX_RTP_Session hSess, bool bBye) {
  SessView xView;
  {
    IFX_RTP_KitLock lock;
    x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
    // Under the first lock only the view is taken. The callbacks then run unlocked, and the
    // session is looked up again after each round of them.
    if (pSess == nullptr || !Reports(*pSess) || !View(hSess, &xView)) return;
  }
  T_Qor_UInt32 uiTimestamp = 0;
  bool bTimestamp = xView.xCb.pfnSrTimestamp != nullptr &&
                    xView.xCb.pfnSrTimestamp(hSess, xView.pUser, &uiTimestamp) == 0;
  T_Qor_UInt8 aucReport[kReportRoom];
  T_Qor_UInt32 uiLength = 0;
  {
    IFX_RTP_KitLock lock;
    x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
    if (pSess == nullptr) return;
    T_Qor_UInt64 ullNow = IFX_RTP_NowMs();
    // An owner that has no timestamp callback, or whose callback returns non-zero, gets the value
    // extrapolated from its last packet.
    if (!bTimestamp) uiTimestamp = TimestampNow(*pSess, ullNow);
    uiLength = IFX_RTP_SessBuildReport(pSess, bBye, uiTimestamp, ullNow, aucReport);
  }
  ShowBuilt(xView, aucReport, uiLength);
  IFX_RTP_KitLock lock;
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  // The built packets have been shown to the owner even if there is no destination to send them
  // to.
  if (pSess != nullptr && IFX_RTP_HasDestination(pSess->acRtcpRemote, pSess->usRtcpRemotePort))
    IFX_RTP_SendTo(pSess->hRtcp, aucReport, uiLength, pSess->acRtcpRemote, pSess->usRtcpRemotePort);
}

// ---- Operations -----------------------------------------------------------------------------

int IFX_RTP_Init(T_Qor_UInt8 ucMode, const void*, T_Qor_UInt16, pfn_IFX_RTP_InitDone fnInit) {
  x_IFX_RTP_Kit& kit = IFX_RTP_Kit();
  // The call does not return until shut-down: the calling thread becomes the RTP thread.
  if (ucMode != 2 || fnInit == nullptr || kit.hLock == nullptr) return -1;
  {
    IFX_RTP_KitLock lock;
    if (kit.ucRunning) return -1;
    // The set must be empty before the loopback socket is put into it, and that socket must be
    // there before the loop waits.
    Qor_SocketSetClear(&kit.xRead);
    if (IFX_RTP_LoopbackOpen(&kit.xRead) != 0) return -1;
    if (IFX_RTP_InitTimers() != 0) {
      IFX_RTP_LoopbackClose(&kit.xRead);
      return -1;
    }
    kit.ucRunning = 1;
  }
  // Called without the lock and with ucRunning already set, so the owner can create sessions from
  // inside it.
  fnInit(0);
  RunLoop();
  CleanUp();
  return 0;
}

int IFX_RTP_Shutdown() {
  IFX_RTP_KitLock lock;
  if (!IFX_RTP_Kit().ucRunning) return -1;
  // Only asks for the end. The sessions are closed on the RTP thread, and the return of
  // IFX_RTP_Init tells that it is done.
  return IFX_RTP_LoopbackPost(e_IFX_RTP_LoopShutdown, 0, 0);
}

void IFX_RTP_SetReceiveSize(T_Qor_UInt32 uiSize) {
  IFX_RTP_KitLock lock;
  // Every buffer lent for RTP must have room for this many bytes, as a read may fill it. A request
  // for 40000 is cut to 32767.
  IFX_RTP_Kit().uiReceiveSize = uiSize > kMaxReceiveSize ? kMaxReceiveSize : uiSize;
}

// Each caller gets the same array, so its contents last only until the next packet is put there.
T_Qor_UInt8* IFX_RTP_SpareBuffer() { return g_aucSpare; }
