// Session operations, called from any thread under the kit's lock: creation
// with random origins, the RTP and RTCP configuration, open and close, and
// the send of one packet whose header is written into the caller's room.
#include <cstring>

#include "ifx_rtp_private.h"
#include "qor_memory.h"

namespace {

// Holds until IFX_RTP_SessSetClockRate replaces it. At this rate a 20 ms frame moves the timestamp
// by 160.
constexpr T_Qor_UInt32 kDefaultClockRate = 8000;
constexpr double kFirstAverageSize = 100.0;  // a first guess of a compound's size, headers included
// An SDES item carries its length in one octet, so longer text could not be expressed in the
// packet.
constexpr T_Qor_UInt32 kMaxSdesText = 255;

// The addresses and ports of one side (RTP or RTCP) of a session.
struct Side {
  // All four members point into the session's own slot, so a Side may be used only while the lock
  // is held.
  char* pRemote;
  T_Qor_UInt16* pusRemotePort;
  char* pLocal;
  T_Qor_UInt16* pusLocalPort;
};

// The length must stay below the field size so that the copy made later fits with its terminator.
// The text must also parse as an address of a known family.
bool IsAddress(const char* pAddress) {
  T_Qor_UInt32 uiFamily = 0;
  return pAddress != nullptr && std::strlen(pAddress) < kIfxRtpAddressSize &&
         Qor_IsSuccess(Qor_SocketGetFamilyOfAscii(pAddress, &uiFamily)) && uiFamily != 0;
}

// Checks every address and port the flags name before any is taken, so a
// refused call changes nothing. Local ones are fixed once the session is open.
bool Configure(const x_IFX_RTP_Sess& xSess, const Side& xSide, T_Qor_UInt32 uiFlags,
               const char* pRemote, T_Qor_UInt16 usRemotePort, const char* pLocal,
               T_Qor_UInt16 usLocalPort, bool bEvenPorts) {
  // Either local flag is enough to refuse the whole call on an open session, even if the remote
  // values in it are good. Remote values alone may change while packets flow.
  bool bLocal = (uiFlags & (IFX_RTP_CFG_LOCAL_ADDR | IFX_RTP_CFG_LOCAL_PORT)) != 0;
  if ((bLocal && xSess.ucOpen) || ((uiFlags & IFX_RTP_CFG_REMOTE_ADDR) && !IsAddress(pRemote)) ||
      ((uiFlags & IFX_RTP_CFG_LOCAL_ADDR) && !IsAddress(pLocal)))
    return false;
  // RTP conventionally takes the even port of a pair and RTCP the odd one above it: 5004 passes
  // here, 5005 is refused. Port 0 counts as even.
  if (bEvenPorts && (((uiFlags & IFX_RTP_CFG_REMOTE_PORT) && (usRemotePort & 1)) ||
                     ((uiFlags & IFX_RTP_CFG_LOCAL_PORT) && (usLocalPort & 1))))
    return false;
  // From here nothing can be refused. A value whose flag is absent is ignored and the session
  // keeps what it had.
  if (uiFlags & IFX_RTP_CFG_REMOTE_ADDR) Qor_StrCpy(xSide.pRemote, kIfxRtpAddressSize, pRemote);
  if (uiFlags & IFX_RTP_CFG_REMOTE_PORT) *xSide.pusRemotePort = usRemotePort;
  if (uiFlags & IFX_RTP_CFG_LOCAL_ADDR) Qor_StrCpy(xSide.pLocal, kIfxRtpAddressSize, pLocal);
  if (uiFlags & IFX_RTP_CFG_LOCAL_PORT) *xSide.pusLocalPort = usLocalPort;
  return true;
}

// The caller must hold the lock until it has marked the slot, or two threads could be given the
// same one. Returns null when every slot is taken.
x_IFX_RTP_Sess* FreeSlot() {
  for (x_IFX_RTP_Sess& xSess : IFX_RTP_Kit().axSess)
    if (!xSess.ucInUse) return &xSess;
  return nullptr;
}

// The handle is cleared first, so after a failure the caller holds null and not a stale value. An
// empty local address counts as a failure.
bool OpenSocket(T_Qor_Socket* phSocket, const char* pLocal, T_Qor_UInt16 usPort,
                T_Qor_UInt8 ucKeepBuffers) {
  *phSocket = nullptr;
  return pLocal[0] != '\0' && IFX_RTP_OpenSocket(phSocket, pLocal, usPort, ucKeepBuffers) == 0;
}

}  // namespace

IFX_RTP_Session IFX_RTP_SessCreate(T_Qor_UInt8, T_Qor_UInt8 ucRtcp, void* pUser,
                                   const x_IFX_RTP_Callbacks* pCallbacks) {
  // The random numbers and the host name are fetched before the lock is taken, so a failed draw
  // leaves no half-filled slot and other threads are not held up meanwhile.
  T_Qor_UInt32 uiSsrc = 0, uiSeq = 0, uiOrigin = 0;
  char acCname[kIfxRtpCnameSize] = "ostrel";
  if (pCallbacks == nullptr || IFX_RTP_Random(&uiSsrc) != 0 || IFX_RTP_Random(&uiSeq) != 0 ||
      IFX_RTP_Random(&uiOrigin) != 0)
    return nullptr;
  IFX_RTP_GetLocalHostName(acCname, sizeof acCname);
  IFX_RTP_KitLock lock;
  x_IFX_RTP_Sess* pSess = FreeSlot();
  if (!IFX_RTP_Kit().ucRunning || pSess == nullptr) return nullptr;
  // Read before the slot is wiped, because the count must outlive each use for old handles to stop
  // matching. It is cut to 24 bits, as the handle gives its low 8 of 32 bits to the slot index.
  // After 0xFFFFFF the sum wraps to 0, which becomes 1 below, so that slot 0 never yields a null
  // handle.
  T_Qor_UInt32 uiGeneration = (pSess->uiGeneration + 1) & 0xFFFFFFu;
  *pSess = x_IFX_RTP_Sess{};
  pSess->ucInUse = 1;
  pSess->uiGeneration = uiGeneration == 0 ? 1 : uiGeneration;
  pSess->ucRtcp = ucRtcp != 0;
  pSess->pUser = pUser;
  pSess->xCb = *pCallbacks;
  pSess->uiSsrc = uiSsrc;
  // Only the low 16 bits of the draw are kept, the width of an RTP sequence number.
  pSess->usNextSeq = static_cast<T_Qor_UInt16>(uiSeq);
  pSess->uiTimestampOrigin = uiOrigin;
  pSess->uiClockRate = kDefaultClockRate;
  pSess->dAverageRtcpSize = kFirstAverageSize;
  pSess->ucInitialReport = 1;
  // Slot 0 gets timer 1, slot 1 gets timer 2 and so on: each slot has its own fixed id, and none
  // is 0.
  pSess->usTimerId = static_cast<T_Qor_UInt16>(pSess - IFX_RTP_Kit().axSess + 1);
  Qor_StrCpy(pSess->acCname, sizeof pSess->acCname, acCname);
  return IFX_RTP_SessHandle(pSess);
}

int IFX_RTP_SessSetTag(IFX_RTP_Session hSess, T_Qor_UInt16 usTag) {
  IFX_RTP_KitLock lock;
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  if (pSess == nullptr) return -1;
  pSess->usTag = usTag;
  return 0;
}

int IFX_RTP_SessConfigure(IFX_RTP_Session hSess, T_Qor_UInt32 uiFlags, T_Qor_UInt8 ucMode,
                          const char* pRemoteAddress, T_Qor_UInt16 usRemotePort,
                          const char* pLocalAddress, T_Qor_UInt16 usLocalPort) {
  IFX_RTP_KitLock lock;
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  // The mode is judged here but stored only after Configure has accepted the addresses, so a
  // refusal leaves it as it was. It is fixed once open because IFX_RTP_SessOpen decides by it
  // whether an RTP socket is needed.
  if (pSess == nullptr ||
      ((uiFlags & IFX_RTP_CFG_MODE) && (ucMode > IFX_RTP_MODE_BOTH || pSess->ucOpen)))
    return -1;
  Side xSide{pSess->acRemote, &pSess->usRemotePort, pSess->acLocal, &pSess->usLocalPort};
  if (!Configure(*pSess, xSide, uiFlags, pRemoteAddress, usRemotePort, pLocalAddress, usLocalPort,
                 true))
    return -1;
  if (uiFlags & IFX_RTP_CFG_MODE) pSess->ucMode = ucMode;
  return 0;
}

int IFX_RTP_SessConfigureRtcp(IFX_RTP_Session hSess, T_Qor_UInt32 uiFlags, double dBandwidth,
                              const char* pRemoteAddress, T_Qor_UInt16 usRemotePort,
                              const char* pLocalAddress, T_Qor_UInt16 usLocalPort) {
  IFX_RTP_KitLock lock;
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  // The range test is written as a negated "inside" test so that a NaN, for which both comparisons
  // are false, is refused too. A bandwidth of 0 is accepted and means that no reports are sent.
  if (pSess == nullptr ||
      ((uiFlags & IFX_RTP_CFG_BANDWIDTH) && !(dBandwidth >= 0 && dBandwidth < 1e12)))
    return -1;
  Side xSide{pSess->acRtcpRemote, &pSess->usRtcpRemotePort, pSess->acRtcpLocal,
             &pSess->usRtcpLocalPort};
  if (!Configure(*pSess, xSide, uiFlags, pRemoteAddress, usRemotePort, pLocalAddress, usLocalPort,
                 false))
    return -1;
  if (uiFlags & IFX_RTP_CFG_BANDWIDTH) pSess->dBandwidth = dBandwidth;
  // The flag can only switch reports on here; leaving it out of a later call does not switch them
  // off.
  if (uiFlags & IFX_RTP_CFG_SEND_REPORTS) pSess->ucSendReports = 1;
  return 0;
}

int IFX_RTP_SessSetSdesItem(IFX_RTP_Session hSess, T_Qor_UInt8 ucItem, const char* pText) {
  // CNAME is the one item taken. These checks need no session, so they come before the lock.
  if (ucItem != IFX_RTP_SDES_CNAME || pText == nullptr || std::strlen(pText) > kMaxSdesText)
    return -1;
  IFX_RTP_KitLock lock;
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  if (pSess == nullptr) return -1;
  Qor_StrCpy(pSess->acCname, sizeof pSess->acCname, pText);
  return 0;
}

int IFX_RTP_SessSetClockRate(IFX_RTP_Session hSess, T_Qor_UInt32 uiClockRate) {
  IFX_RTP_KitLock lock;
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  // A rate of 0 would freeze the timestamp that sender reports derive from the time since the last
  // packet.
  if (pSess == nullptr || uiClockRate == 0) return -1;
  pSess->uiClockRate = uiClockRate;
  return 0;
}

int IFX_RTP_SessOpen(IFX_RTP_Session hSess) {
  x_IFX_RTP_Kit& kit = IFX_RTP_Kit();
  IFX_RTP_KitLock lock;
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  if (pSess == nullptr || pSess->ucOpen || pSess->ucClosing) return -1;
  T_Qor_Socket hRtp = nullptr, hRtcp = nullptr;
  // A session without media needs no RTP socket, so its null handle counts as success. Any other
  // mode requires a local address to have been configured.
  bool bRtp = pSess->ucMode == IFX_RTP_MODE_NONE ||
              OpenSocket(&hRtp, pSess->acLocal, pSess->usLocalPort, 0);
  // RTCP is optional: when it is off, or has no local address, the open succeeds with a null hRtcp
  // and the session sends no reports. Both opens are tried even if the first fails, and the shared
  // exit below closes whichever succeeded.
  bool bRtcp = !pSess->ucRtcp || pSess->acRtcpLocal[0] == '\0' ||
               OpenSocket(&hRtcp, pSess->acRtcpLocal, pSess->usRtcpLocalPort, 1);
  if (bRtp && bRtcp) {
    // The lock is held from the lookup to the end, so the RTP thread sees the session with its
    // sockets, their place in the read set and ucOpen all together or not at all.
    pSess->hRtp = hRtp;
    pSess->hRtcp = hRtcp;
    IFX_RTP_AddToSocketSet(hRtp, &kit.xRead);
    IFX_RTP_AddToSocketSet(hRtcp, &kit.xRead);
    pSess->ucOpen = 1;
    // Wakes the loop to wait on the new sockets and start the reports.
    if (IFX_RTP_LoopbackPost(e_IFX_RTP_LoopRtcp, 0,
                             static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(hSess))) == 0)
      return 0;
    // Without the message the loop would not learn of the sockets, so the open is undone. The slot
    // stays in use, and its owner may try again or close it.
    pSess->ucOpen = 0;
    pSess->hRtp = pSess->hRtcp = nullptr;
  }
  IFX_RTP_CloseSocketInSet(hRtp, &kit.xRead);
  IFX_RTP_CloseSocketInSet(hRtcp, &kit.xRead);
  return -1;
}

int IFX_RTP_SessClose(IFX_RTP_Session hSess) {
  IFX_RTP_KitLock lock;
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  if (pSess == nullptr || pSess->ucClosing) return -1;
  // Set before anything else so that a second close, an open or a send is refused while the
  // session waits for the RTP thread. Lookups by handle still succeed until the release.
  pSess->ucClosing = 1;
  // One that never opened has no BYE to send and no socket to let go: it
  // goes now, and its owner need not wait for the loop's turn.
  if (!pSess->ucOpen) {
    IFX_RTP_SessRelease(pSess);
    return 0;
  }
  // The RTP thread sends the BYE and lets the sockets go; sends are refused from now on.
  if (IFX_RTP_LoopbackPost(e_IFX_RTP_LoopClose, 0,
                           static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(hSess))) != 0)
    IFX_RTP_SessRelease(pSess);
  // Also reached when the post failed: the session was then released on the spot, without a BYE,
  // so to the caller it is closed either way.
  return 0;
}

int IFX_RTP_SendPacket(IFX_RTP_Session hSess, T_Qor_UInt8* pBuffer, T_Qor_UInt32 uiBufferLength,
                       const T_Qor_UInt8* pPayload, T_Qor_UInt32 uiPayloadLength,
                       T_Qor_UInt8 ucMarker, T_Qor_UInt8 ucPayloadType, T_Qor_UInt32 uiTimestamp,
                       T_Qor_UInt8 ucExtension) {
  // Marker and extension are one-bit fields and the payload type has seven bits; a larger value
  // would spill into its neighbours.
  if (pBuffer == nullptr || pPayload == nullptr || ucMarker > 1 || ucExtension > 1 ||
      ucPayloadType > 127)
    return -1;
  uintptr_t uiStart = reinterpret_cast<uintptr_t>(pBuffer),
            uiPayload = reinterpret_cast<uintptr_t>(pPayload);
  // Wraps to a huge number if the payload lies before the buffer, but the first test below refuses
  // that case. The sums are made in 64 bits so that a payload length near 4294967295 cannot wrap
  // and pass.
  T_Qor_UInt64 ullRoom = uiPayload - uiStart;
  if (uiPayload < uiStart + kIfxRtpHeaderSize ||
      uiBufferLength < T_Qor_UInt64{uiPayloadLength} + kIfxRtpHeaderSize ||
      ullRoom + uiPayloadLength > uiBufferLength)
    return -1;
  // The header goes right before the payload, so one contiguous block is sent without a copy. With
  // a 12-byte header, 160 payload bytes at offset 20 put the header at 8 to 19, and the buffer
  // must hold at least 180 bytes.
  T_Qor_UInt8* pHeader = pBuffer + ullRoom - kIfxRtpHeaderSize;
  IFX_RTP_KitLock lock;
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  if (pSess == nullptr || !pSess->ucOpen || pSess->ucClosing ||
      (pSess->ucMode & IFX_RTP_MODE_SEND) == 0 ||
      !IFX_RTP_HasDestination(pSess->acRemote, pSess->usRemotePort))
    return -1;
  x_IFX_RTP_Header xHeader{};
  xHeader.ucExtension = ucExtension;
  xHeader.ucMarker = ucMarker;
  xHeader.ucPayloadType = ucPayloadType;
  xHeader.usSequence = pSess->usNextSeq;
  // The caller counts from its own zero and the random origin is added modulo 2^32: origin
  // 4294967200 plus 160 goes out as 64.
  xHeader.uiTimestamp = pSess->uiTimestampOrigin + uiTimestamp;
  xHeader.uiSsrc = pSess->uiSsrc;
  IFX_RTP_WriteHeader(xHeader, pHeader);
  if (IFX_RTP_SendTo(pSess->hRtp, pHeader, kIfxRtpHeaderSize + uiPayloadLength, pSess->acRemote,
                     pSess->usRemotePort) != 0)
    return -1;
  // A packet that did not leave takes no sequence number: the receiver sees no gap.
  ++pSess->usNextSeq;
  ++pSess->uiPacketsSent;
  // Payload bytes only, without headers, as a sender report counts them.
  pSess->uiOctetsSent += uiPayloadLength;
  // Kept on the caller's scale, without the origin. With the send time stored next, it is the base
  // from which the timestamp of a report is extrapolated.
  pSess->uiLastTimestamp = uiTimestamp;
  pSess->ullLastSendMs = IFX_RTP_NowMs();
  pSess->ucSentNow = 1;
  return 0;
}

namespace {

// One datagram, unchanged, from the RTP or the RTCP socket to its destination.
int SendRaw(IFX_RTP_Session hSess, bool bRtcp, const void* pData, T_Qor_UInt32 uiLength) {
  IFX_RTP_KitLock lock;
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  // Unlike IFX_RTP_SendPacket, this asks nothing of the mode and touches no counter, so raw
  // datagrams use up no sequence number and do not show in the statistics.
  if (pSess == nullptr || pData == nullptr || !pSess->ucOpen || pSess->ucClosing) return -1;
  T_Qor_Socket hSocket = bRtcp ? pSess->hRtcp : pSess->hRtp;
  const char* pRemote = bRtcp ? pSess->acRtcpRemote : pSess->acRemote;
  const T_Qor_UInt16 usPort = bRtcp ? pSess->usRtcpRemotePort : pSess->usRemotePort;
  // The socket is null in a session opened without media, or without RTCP, even though the session
  // itself is open.
  if (hSocket == nullptr || !IFX_RTP_HasDestination(pRemote, usPort)) return -1;
  return IFX_RTP_SendTo(hSocket, pData, uiLength, pRemote, usPort);
}

}  // namespace

int IFX_RTP_SendRaw(IFX_RTP_Session hSess, const void* pData, T_Qor_UInt32 uiLength) {
  return SendRaw(hSess, false, pData, uiLength);
}

int IFX_RTP_SendRawRtcp(IFX_RTP_Session hSess, const void* pData, T_Qor_UInt32 uiLength) {
  return SendRaw(hSess, true, pData, uiLength);
}

// Meant to be asked from within pfnRtpReceived: the RTP thread stores the arrival time before each
// delivery. An unknown handle gives 0.
T_Qor_UInt64 IFX_RTP_SessGetRtpArrivalMs(IFX_RTP_Session hSess) {
  IFX_RTP_KitLock lock;
  const x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  return pSess != nullptr ? pSess->ullDeliveredArrivalMs : 0;
}

int IFX_RTP_SessGetRtpSource(IFX_RTP_Session hSess, char* pAddress, T_Qor_UInt32 uiSize,
                             T_Qor_UInt16* pusPort) {
  IFX_RTP_KitLock lock;
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  // A buffer too small for the address makes the call fail, and the port is then left unwritten.
  // The source is that of the last datagram read, stored before the packet was judged.
  if (pSess == nullptr || pAddress == nullptr || pusPort == nullptr ||
      Qor_StrCpy(pAddress, uiSize, pSess->xRtpFrom.acAddress) == nullptr)
    return -1;
  *pusPort = pSess->xRtpFrom.usPort;
  return 0;
}

int IFX_RTP_SessGetStats(IFX_RTP_Session hSess, x_IFX_RTP_Stats* pStats) {
  IFX_RTP_KitLock lock;
  x_IFX_RTP_Sess* pSess = IFX_RTP_SessFind(hSess);
  if (pSess == nullptr || pStats == nullptr) return -1;
  const x_IFX_RTP_Receiver& xRx = pSess->xRx;
  *pStats = pSess->xCounts;
  // These fields must be set after the copy of xCounts, which overwrites the whole structure.
  pStats->uiSsrc = pSess->uiSsrc;
  pStats->uiPacketsSent = pSess->uiPacketsSent;
  pStats->uiOctetsSent = pSess->uiOctetsSent;
  // With no active source the remote fields read 0 instead of showing what an earlier source left.
  pStats->uiRemoteSsrc = xRx.ucActive ? xRx.uiSsrc : 0;
  pStats->uiPacketsReceived = xRx.ucActive ? xRx.uiReceived : 0;
  pStats->uiExpected = IFX_RTP_ReceiverExpected(xRx);
  // The wraps are added to the 16-bit number: uiCycles 65536 and usMaxSeq 10 give 65546.
  pStats->uiExtendedHighest = xRx.ucActive ? xRx.uiCycles + xRx.usMaxSeq : 0;
  // The receiver keeps the jitter scaled by 16 to hold its fraction: 1600 is reported as 100.
  pStats->uiJitter = xRx.uiJitter >> 4;
  // Duplicates can make more packets arrive than were expected. 100 minus 102 wraps as unsigned,
  // and the cast turns it into -2.
  pStats->iCumulativeLost =
      static_cast<T_Qor_Int32>(pStats->uiExpected - pStats->uiPacketsReceived);
  return 0;
}
