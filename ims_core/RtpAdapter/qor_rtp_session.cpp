// Core RTP sessions over kit sessions: configuration before the open, the
// open and close, sends, the send-side timestamp, NAT keep-alives, and the
// destroy that frees only once the kit has let go of the session.
#include <cstring>
#include <string>

#include "qor_datetime.h"
#include "qor_memory.h"
#include "qor_nat_traversal.h"
#include "qor_rtp_adapter_private.h"
#include "qor_trace.h"

namespace {

// The wait between two looks at whether the kit has let go of a destroyed session.
constexpr T_Qor_UInt32 kCloseCheckMs = 20;
constexpr T_Qor_UInt16 kModule = e_Qor_Module_RtpAdapter;

// Monotonic time, so setting the wall clock does not move the RTP timestamps worked out from it.
T_Qor_UInt64 NowMs() {
  T_Qor_UInt64 now = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&now);
  return now;
}

// A core string as UTF-8 into a fixed field; false when it does not fit.
bool CopyText(T_Qor_HString hText, char* pOut, T_Qor_UInt32 uiSize) {
  // Emptied first, so a null or unconvertible string leaves an empty text and not the previous
  // one.
  pOut[0] = '\0';
  std::string text;
  if (hText == nullptr || Qor_StringConvertStringToUtf8Text(hText, &text) != e_Qor_Status_Success)
    return false;
  return Qor_StrCpy(pOut, uiSize, text.c_str()) != nullptr;
}

// The listener id doubles as the open flag: a successful open sets it, while a close or a failed
// open puts it back to 0.
bool Open(T_Qor_RtpSession h) { return h->m_usListenerId != 0; }

// RTP and RTCP sides follow one scheme: a send and a receive direction,
// each with its address; two ports must be one socket.
T_Qor_Status ConfigureSide(T_Qor_RtpSideConfig& side, T_Qor_UInt8& flags, T_Qor_HString hSend,
                           T_Qor_UInt16 usSendPort, T_Qor_HString hReceive,
                           T_Qor_UInt16 usReceivePort) {
  // The old settings go first and flags is written last. A call that fails part way therefore
  // leaves the side without its Configured bit, and CheckOpen refuses it instead of opening a mix
  // of old and new.
  side.acSendAddress[0] = side.acReceiveAddress[0] = '\0';
  side.usSendPort = side.usReceivePort = 0;
  flags = 0;
  T_Qor_UInt8 next = 0;
  // Port 0 switches a direction off, and its address is then not looked at. With both ports 0 the
  // side still counts as configured, only with no direction.
  if (usSendPort != 0) {
    if (!CopyText(hSend, side.acSendAddress, sizeof side.acSendAddress))
      return e_Qor_Status_InvalidHandle;
    next |= e_Qor_RtpSide_Send;
  }
  if (usReceivePort != 0) {
    if (!CopyText(hReceive, side.acReceiveAddress, sizeof side.acReceiveAddress))
      return e_Qor_Status_InvalidHandle;
    next |= e_Qor_RtpSide_Receive;
  }
  // Sending from port 4000 and receiving on 4000 at the same address passes; 4000 with 4002, or
  // one port with two addresses, is an illegal argument.
  if (usSendPort != 0 && usReceivePort != 0 &&
      (usSendPort != usReceivePort || std::strcmp(side.acSendAddress, side.acReceiveAddress) != 0))
    return e_Qor_Status_IllegalArgument;
  side.usSendPort = usSendPort;
  side.usReceivePort = usReceivePort;
  flags = next | e_Qor_RtpSide_Configured;
  return e_Qor_Status_Success;
}

// The local end a side binds: the send end when it sends, else the receive end.
void LocalEnd(const T_Qor_RtpSideConfig& side, T_Qor_UInt8 flags, const char** ppAddress,
              T_Qor_UInt16* pusPort, T_Qor_UInt8* pucMode) {
  // When both directions are on, ConfigureSide has made sure that the two ends are equal, so
  // taking the send end loses nothing.
  const bool send = flags & e_Qor_RtpSide_Send, receive = flags & e_Qor_RtpSide_Receive;
  *pucMode =
      static_cast<T_Qor_UInt8>((send ? IFX_RTP_MODE_SEND : 0) | (receive ? IFX_RTP_MODE_RECV : 0));
  *ppAddress = send ? side.acSendAddress : side.acReceiveAddress;
  *pusPort = send ? side.usSendPort : side.usReceivePort;
}

void KeepAliveSend(T_Qor_UInt8 ucId, const T_Qor_StunKeepAliveAddress*, T_Qor_UserData pUser) {
  auto h = static_cast<T_Qor_RtpSession>(pUser);
  // The entry may fire while the session is being destroyed, so the registry is asked before the
  // session's mutex is taken.
  if (!Qor_RtpRegistryIsLive(h)) return;
  Qor_MutexGuard guard(h->m_hMutex);
  // Each binding is refreshed on its own socket: a space towards the peer.
  if (ucId == h->m_ucRtcpKeepAliveId)
    IFX_RTP_SendRawRtcp(h->m_pStackSession, " ", 1);
  else
    IFX_RTP_SendRaw(h->m_pStackSession, " ", 1);
}

// An id of 0 means no entry. Resetting each id makes a second call harmless, and the close, the
// removal of the remote and a refresh all come through here.
void RemoveKeepAlives(T_Qor_RtpSession h) {
  for (T_Qor_UInt8* pId : {&h->m_ucRtpKeepAliveId, &h->m_ucRtcpKeepAliveId}) {
    if (*pId != 0) Qor_StunRemoveKeepAlive(*pId);
    *pId = 0;
  }
}

// Sends one keep-alive on each binding at once and registers both entries.
void RefreshKeepAlives(T_Qor_RtpSession h) {
  // The old entries go even when the conditions below fail, so none is left pointing at an earlier
  // peer.
  RemoveKeepAlives(h);
  // Needs the open socket, a remote address and a line behind a NAT. The open and the setting of
  // the remote may come in either order, so both call this function and whichever is last
  // registers the entries.
  if (!Open(h) || !(h->m_ucRemoteFlags & 1) ||
      Qor_RtpLineNatType(h->m_ucLineIndex) == kQorNatTypeNone)
    return;
  T_Qor_HString hRemote = nullptr, hLocal = nullptr;
  Qor_StringCreateFromAscii(h->m_Remote.acAddress, &hRemote);
  Qor_StringCreateFromAscii(h->m_Local.acAddress, &hLocal);
  T_Qor_StunKeepAliveAddress address{h->m_Remote.usPort, h->m_Local.usPort, hRemote, hLocal};
  IFX_RTP_SendRaw(h->m_pStackSession, " ", 1);
  Qor_StunAddKeepAlive(&address, h, KeepAliveSend, &h->m_ucRtpKeepAliveId);
  // The same address record serves the second entry, with only the remote port changed to the RTCP
  // one.
  address.usRemotePort = h->m_usRemoteRtcpPort;
  IFX_RTP_SendRawRtcp(h->m_pStackSession, " ", 1);
  Qor_StunAddKeepAlive(&address, h, KeepAliveSend, &h->m_ucRtcpKeepAliveId);
  Qor_StringDestroy(&hRemote);
  Qor_StringDestroy(&hLocal);
}

void FreeSession(T_Qor_RtpSession h) {
  // A buffer still lent goes back to its owner, then the owner may free
  // what the callbacks reach.
  if (h->m_pRxBuffer != nullptr && h->m_pRxBuffer != IFX_RTP_SpareBuffer() &&
      h->m_Owner.fnPacketReceived != nullptr)
    h->m_Owner.fnPacketReceived(h->m_pUserData, h->m_pRxBuffer, nullptr, 0, nullptr);
  // The last callback of the session, after which the owner's data is not touched again. It is
  // taken from m_Owner, because the close has already emptied m_Callbacks.
  if (h->m_Owner.fnClosed != nullptr) h->m_Owner.fnClosed(h->m_pUserData);
  Qor_Free(&h->m_pRtcpBuffer);
  Qor_EventContainerDestroy(&h->m_hListeners);
  Qor_TimerDestroy(&h->m_hDestroyTimer);
  Qor_MutexDestroy(&h->m_hMutex);
  delete h;
}

// While the kit still holds the session, a callback may come: look again later.
void CheckClosed(T_Qor_UserData pUser, T_Qor_Status) {
  auto h = static_cast<T_Qor_RtpSession>(pUser);
  x_IFX_RTP_Stats stats;
  // A result of 0 means that the kit still knows the session, so the check is put off by another
  // 20 ms. If the kit lets go 50 ms after the first look, the looks at 0, 20 and 40 ms wait and
  // the one at 60 ms frees.
  if (IFX_RTP_SessGetStats(h->m_pStackSession, &stats) == 0 &&
      Qor_TimerStart(h->m_hDestroyTimer, CheckClosed, h, kCloseCheckMs) == e_Qor_Status_Success)
    return;
  FreeSession(h);
}

// The number tells which entry point failed, from 1 for the create to 7 for the close.
T_Qor_Status Fail(T_Qor_UInt16 function, T_Qor_Status status) {
  return QOR_FAIL(kModule, function, status);
}

}  // namespace

T_Qor_Status Qor_RtpSessionCreate(T_Qor_RtpSession* phSession, T_Qor_UInt16 usTag) {
  if (phSession == nullptr) return e_Qor_Status_NullPointer;
  auto* h = new T_Qor_RtpSessionRecord();
  // bPresent means that the configuration is still open to change. The open clears it, and from
  // then on the setters that test it answer AlreadySet.
  h->m_RtpConfig.bPresent = h->m_RtcpConfig.bPresent = true;
  T_Qor_Status status = Qor_MutexCreate(&h->m_hMutex);
  // Each step runs only if the ones before it succeeded, so the first failure is the status
  // reported.
  if (status == e_Qor_Status_Success) status = Qor_EventContainerCreate(&h->m_hListeners);
  if (status == e_Qor_Status_Success) status = Qor_TimerCreate(&h->m_hDestroyTimer);
  if (status == e_Qor_Status_Success) {
    // h is the user pointer that the kit hands back as pUser in its callbacks, which is how they
    // find the session.
    h->m_pStackSession = IFX_RTP_SessCreate(1, 1, h, Qor_RtpStackCallbacks());
    if (h->m_pStackSession == nullptr) status = e_Qor_Status_UnknownFailure;
  }
  if (status == e_Qor_Status_Success) {
    IFX_RTP_SessSetTag(h->m_pStackSession, usTag);
    // The registry comes last, so the failure path below has no entry to take out.
    status = Qor_RtpRegistryAdd(0, h);
  }
  if (status != e_Qor_Status_Success) {
    // The kit session is closed before the record is deleted, as it carries a pointer to it.
    if (h->m_pStackSession != nullptr) IFX_RTP_SessClose(h->m_pStackSession);
    Qor_TimerDestroy(&h->m_hDestroyTimer);
    Qor_EventContainerDestroy(&h->m_hListeners);
    Qor_MutexDestroy(&h->m_hMutex);
    delete h;
    *phSession = nullptr;
    return Fail(1, status);
  }
  *phSession = h;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RtpSessionSetLocalRtp(T_Qor_RtpSession h, T_Qor_HString hSendAddress,
                                       T_Qor_UInt16 usSendPort, T_Qor_HString hReceiveAddress,
                                       T_Qor_UInt16 usReceivePort) {
  if (h == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(h->m_hMutex);
  // Until the open this may be called again, and the last successful call counts.
  if (!h->m_RtpConfig.bPresent) return e_Qor_Status_AlreadySet;
  const T_Qor_Status status = ConfigureSide(h->m_RtpConfig, h->m_ucRtpFlags, hSendAddress,
                                            usSendPort, hReceiveAddress, usReceivePort);
  if (status != e_Qor_Status_Success) return Fail(2, status);
  CopyText(hSendAddress, h->m_Local.acAddress, sizeof h->m_Local.acAddress);
  // Takes the send port first, the same choice LocalEnd makes for the socket.
  h->m_Local.usPort = usSendPort != 0 ? usSendPort : usReceivePort;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RtpSessionSetRtcp(T_Qor_RtpSession h, T_Qor_HString hCname,
                                   T_Qor_HString hSendAddress, T_Qor_UInt16 usSendPort,
                                   T_Qor_HString hReceiveAddress, T_Qor_UInt16 usReceivePort,
                                   T_Qor_UInt8 ucRtcpEnabled) {
  if (h == nullptr || hCname == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(h->m_hMutex);
  if (!h->m_RtcpConfig.bPresent) return e_Qor_Status_AlreadySet;
  T_Qor_RtpSideConfig& side = h->m_RtcpConfig;
  // The CNAME is stored before the ports are checked. If they are refused the new name stays, but
  // the side has lost its Configured bit and cannot be opened until a later call succeeds.
  if (!CopyText(hCname, side.acCname, sizeof side.acCname))
    return Fail(3, e_Qor_Status_IllegalArgument);
  // Only the value 1 switches RTCP on; CheckOpen and ConfigureStack treat any other value as off.
  side.ucRtcpEnabled = ucRtcpEnabled;
  const T_Qor_Status status = ConfigureSide(side, h->m_ucRtcpFlags, hSendAddress, usSendPort,
                                            hReceiveAddress, usReceivePort);
  return status == e_Qor_Status_Success ? status : Fail(3, status);
}

T_Qor_Status Qor_RtpSessionSetRemoteAddress(T_Qor_RtpSession h, T_Qor_HString hAddress,
                                            T_Qor_UInt16 usRtpPort, T_Qor_UInt16 usRtcpPort) {
  if (h == nullptr || hAddress == nullptr) return e_Qor_Status_InvalidHandle;
  // One of the ports may be 0, but not both.
  if (usRtpPort == 0 && usRtcpPort == 0) return Fail(4, e_Qor_Status_IllegalArgument);
  Qor_MutexGuard guard(h->m_hMutex);
  // A second remote is not put over the first; Qor_RtpSessionRemoveRemoteAddress has to come in
  // between.
  if (h->m_ucRemoteFlags & 1) return e_Qor_Status_AlreadySet;
  T_Qor_RtpEnd remote{};
  if (!CopyText(hAddress, remote.acAddress, sizeof remote.acAddress))
    return Fail(4, e_Qor_Status_IllegalArgument);
  remote.usPort = usRtpPort;
  if (IFX_RTP_SessConfigure(h->m_pStackSession, 6, 0, remote.acAddress, usRtpPort, nullptr, 0) != 0)
    return Fail(4, e_Qor_Status_UnknownFailure);
  if (IFX_RTP_SessConfigureRtcp(h->m_pStackSession, 6, 0.0, remote.acAddress, usRtcpPort, nullptr,
                                0) != 0) {
    // RTP already points at the new peer when RTCP is refused, so it is turned back. The session's
    // own fields are written only after both have succeeded.
    IFX_RTP_SessConfigure(h->m_pStackSession, 6, 0, "0.0.0.0", 0, nullptr, 0);
    return Fail(4, e_Qor_Status_UnknownFailure);
  }
  h->m_Remote = remote;
  h->m_usRemoteRtcpPort = usRtcpPort;
  h->m_Latched = {};  // a new destination is heard afresh
  // Has to be set before the refresh, which does nothing without this bit.
  h->m_ucRemoteFlags |= 1;
  RefreshKeepAlives(h);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RtpSessionRemoveRemoteAddress(T_Qor_RtpSession h, T_Qor_HString hAddress,
                                               T_Qor_UInt16, T_Qor_UInt16) {
  // The address is only tested for null and the ports are ignored: whatever remote is set is the
  // one removed.
  if (h == nullptr || hAddress == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(h->m_hMutex);
  if (!(h->m_ucRemoteFlags & 1)) return Fail(5, e_Qor_Status_IllegalState);
  // The keep-alives stop before the destination is zeroed, so that none is sent towards an empty
  // address.
  RemoveKeepAlives(h);
  // On failure the remote bit stays set, so the removal can be tried again.
  if (IFX_RTP_SessConfigure(h->m_pStackSession, 6, 0, "0.0.0.0", 0, "0.0.0.0", 0) != 0 ||
      IFX_RTP_SessConfigureRtcp(h->m_pStackSession, 6, 0.0, "0.0.0.0", 0, "0.0.0.0", 0) != 0)
    return Fail(5, e_Qor_Status_UnknownFailure);
  h->m_Remote = {};
  h->m_ucRemoteFlags &= static_cast<T_Qor_UInt8>(~1u);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RtpSessionSetPayload(T_Qor_RtpSession h, T_Qor_UInt8 ucPayloadType,
                                      T_Qor_UInt32 uiClockRate) {
  if (h == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(h->m_hMutex);
  // Names the payload type whose packets drive the send clock in Qor_RtpSessionSendPacket. There
  // is no test of bPresent, so the payload can change while the session is open.
  h->m_ucPayloadType = ucPayloadType;
  if (uiClockRate != h->m_uiClockRate) h->m_bClockFloor = false;  // another time line
  h->m_uiClockRate = uiClockRate;
  // A rate of 0 is stored but not passed to the kit. CheckOpen then refuses a session that sends
  // both RTP and RTCP.
  if (uiClockRate != 0) IFX_RTP_SessSetClockRate(h->m_pStackSession, uiClockRate);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RtpSessionSetRtcpBandwidth(T_Qor_RtpSession h, T_Qor_UInt32 uiBandwidth) {
  if (h == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(h->m_hMutex);
  if (!h->m_RtcpConfig.bPresent) return e_Qor_Status_AlreadySet;
  h->m_uiRtcpBandwidth = uiBandwidth;
  // A quarter goes to the senders: 4000 gives 1000. A value below 4 gives 0, which CheckOpen
  // refuses for a session that sends RTP with RTCP enabled.
  h->m_uiRtcpSenderBandwidth = uiBandwidth / 4;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RtpSessionSetLineIndex(T_Qor_RtpSession h, T_Qor_UInt8 ucLine) {
  if (h == nullptr) return e_Qor_Status_InvalidHandle;
  // RefreshKeepAlives reads the index to look up the NAT type, so a change takes effect at the
  // next open or the next remote address.
  h->m_ucLineIndex = ucLine;
  return e_Qor_Status_Success;
}

namespace {

// The open's checks: both sides configured, the clock and bandwidths the
// sides need, and the callbacks the directions need.
T_Qor_Status CheckOpen(T_Qor_RtpSession h, const T_Qor_RtpSessionCallbacks* cb) {
  // Both setters must have succeeded, even for a side that has no direction.
  if (!(h->m_ucRtpFlags & e_Qor_RtpSide_Configured) ||
      !(h->m_ucRtcpFlags & e_Qor_RtpSide_Configured))
    return e_Qor_Status_IllegalState;
  const bool rtpSend = h->m_ucRtpFlags & e_Qor_RtpSide_Send;
  // The rate is needed when both sides send, because the SR timestamp is extrapolated with it.
  if (rtpSend && (h->m_ucRtcpFlags & e_Qor_RtpSide_Send) && h->m_uiClockRate == 0)
    return e_Qor_Status_IllegalState;
  if (h->m_RtcpConfig.ucRtcpEnabled == 1 &&
      (h->m_uiRtcpBandwidth == 0 || (rtpSend && h->m_uiRtcpSenderBandwidth == 0)))
    return e_Qor_Status_IllegalState;
  // A receiving session cannot do without either: one callback lends the buffer, the other takes
  // it back filled.
  if ((h->m_ucRtpFlags & e_Qor_RtpSide_Receive) &&
      (cb->fnGetBuffer == nullptr || cb->fnPacketReceived == nullptr))
    return e_Qor_Status_IllegalArgument;
  // One RTCP callback of any kind is enough, and those for sent reports count as well.
  if ((h->m_ucRtcpFlags & e_Qor_RtpSide_Receive) && cb->fnSrReceived == nullptr &&
      cb->fnRrReceived == nullptr && cb->fnAppReceived == nullptr && cb->fnSrSent == nullptr &&
      cb->fnRrSent == nullptr)
    return e_Qor_Status_IllegalArgument;
  return e_Qor_Status_Success;
}

T_Qor_Status ConfigureStack(T_Qor_RtpSession h) {
  const char* pAddress = nullptr;
  T_Qor_UInt16 usPort = 0;
  T_Qor_UInt8 ucMode = 0;
  // A side without a direction gives mode 0, and its local address is then passed as null with a
  // smaller set of flags.
  LocalEnd(h->m_RtpConfig, h->m_ucRtpFlags, &pAddress, &usPort, &ucMode);
  const T_Qor_UInt32 rtpFlags = ucMode != 0 ? 0x19 : 0x01;
  if (IFX_RTP_SessConfigure(h->m_pStackSession, rtpFlags, ucMode, nullptr, 0,
                            ucMode != 0 ? pAddress : nullptr, usPort) != 0)
    return e_Qor_Status_UnknownFailure;
  // With RTCP off the stored bandwidths are overwritten, not just passed over, so the kit is given
  // 0 below.
  if (h->m_RtcpConfig.ucRtcpEnabled != 1) h->m_uiRtcpBandwidth = h->m_uiRtcpSenderBandwidth = 0;
  // The three locals are filled again, now for the RTCP side.
  LocalEnd(h->m_RtcpConfig, h->m_ucRtcpFlags, &pAddress, &usPort, &ucMode);
  const T_Qor_UInt32 rtcpFlags = 0x21 | (ucMode != 0 ? 0x18 : 0);
  if (IFX_RTP_SessConfigureRtcp(h->m_pStackSession, rtcpFlags, h->m_uiRtcpBandwidth, nullptr, 0,
                                ucMode != 0 ? pAddress : nullptr, usPort) != 0 ||
      IFX_RTP_SessSetSdesItem(h->m_pStackSession, IFX_RTP_SDES_CNAME, h->m_RtcpConfig.acCname) != 0)
    return e_Qor_Status_UnknownFailure;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_RtpSessionOpen(T_Qor_RtpSession h, const T_Qor_RtpSessionCallbacks* pCallbacks,
                                void* pUserData) {
  if (h == nullptr) return e_Qor_Status_InvalidHandle;
  if (pCallbacks == nullptr) return e_Qor_Status_NullPointer;
  Qor_MutexGuard guard(h->m_hMutex);
  // A session opens once: a successful open clears bPresent, and the close does not set it again.
  if (!h->m_RtpConfig.bPresent) return e_Qor_Status_AlreadySet;
  T_Qor_Status status = CheckOpen(h, pCallbacks);
  // Allocated before the kit opens, so that OnRtcpBuffer has something to lend when the first RTCP
  // packet comes.
  if (status == e_Qor_Status_Success && (h->m_ucRtcpFlags & e_Qor_RtpSide_Receive))
    status = Qor_AllocT(kQorRtcpBufferSize, &h->m_pRtcpBuffer);
  if (status == e_Qor_Status_Success) status = ConfigureStack(h);
  if (status == e_Qor_Status_Success && IFX_RTP_SessOpen(h->m_pStackSession) != 0)
    status = e_Qor_Status_UnknownFailure;
  // Adding the listener gives Dispatch the callbacks and user data it works with, and it sets the
  // id that marks the session open.
  if (status == e_Qor_Status_Success)
    status = Qor_EventContainerAddListener(h->m_hListeners, pCallbacks, sizeof *pCallbacks,
                                           pUserData, &h->m_usListenerId);
  // The buffer and the id go back to their state before the call. bPresent is still set, so the
  // setters and another open remain possible.
  if (status != e_Qor_Status_Success) {
    Qor_Free(&h->m_pRtcpBuffer);
    h->m_usListenerId = 0;
    return Fail(6, status);
  }
  // Set while the mutex is held, so a packet that arrives during the open waits in CallbacksOf and
  // then finds the callbacks complete. m_Owner is a second copy that outlives the close, for
  // FreeSession.
  h->m_Callbacks = h->m_Owner = *pCallbacks;
  h->m_pUserData = pUserData;
  h->m_RtpConfig.bPresent = h->m_RtcpConfig.bPresent = false;
  // Comes after the listener id is set, since the refresh does nothing for a session that is not
  // open.
  RefreshKeepAlives(h);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RtpSessionClose(T_Qor_RtpSession h) {
  if (h == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(h->m_hMutex);
  // A session that was not opened, or is closed already, counts as success.
  if (!Open(h)) return e_Qor_Status_Success;
  // The result is only kept here; the rest of the close is done even when the kit reports a
  // failure, which is returned at the end.
  const int closed = IFX_RTP_SessClose(h->m_pStackSession);
  // From here on Qor_RtpOnGetBuffer lends nothing and a late packet is dropped. A buffer still
  // lent stays in m_pRxBuffer until FreeSession returns it.
  h->m_Callbacks = {};
  Qor_EventContainerRemoveListener(h->m_hListeners, h->m_usListenerId);
  h->m_usListenerId = 0;
  RemoveKeepAlives(h);
  if (closed != 0) return Fail(7, e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RtpSessionDestroy(T_Qor_RtpSession* ph) {
  if (ph == nullptr || *ph == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_RtpSession h = *ph;
  *ph = nullptr;
  {
    Qor_MutexGuard guard(h->m_hMutex);
    // Done first, so callbacks and keep-alives that ask the registry turn away while the rest is
    // taken down.
    Qor_RtpRegistrySetLive(0, h, 0);
    Qor_RtpRegistryRemove(0, h);
    // The close takes the same mutex again on this thread, so the mutex has to be recursive. A
    // session closed earlier matches neither branch, as its kit session has been closed already.
    if (Open(h)) {
      Qor_RtpSessionClose(h);
    } else if (h->m_RtpConfig.bPresent) {
      IFX_RTP_SessClose(h->m_pStackSession);  // never opened: the kit still holds it
      h->m_RtpConfig.bPresent = false;
    }
  }
  // Called outside the block above, because it may free the session at once, with the mutex that
  // the guard still had to release. The owner's fnClosed can therefore come before this function
  // returns.
  CheckClosed(h, e_Qor_Status_Success);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RtpSessionSendPacket(T_Qor_RtpSession h, const T_Qor_RtpPacketParams* pParams,
                                      T_Qor_UInt8* pBuffer, T_Qor_UInt32 uiBufferLength,
                                      const T_Qor_UInt8* pPayload, T_Qor_UInt32 uiPayloadLength) {
  if (h == nullptr || pParams == nullptr) return e_Qor_Status_InvalidHandle;
  if (pBuffer == nullptr || pPayload == nullptr) return e_Qor_Status_NullPointer;
  // The buffer has to hold the header as well, so one of 160 bytes for a payload of 160 is
  // refused.
  if (uiBufferLength <= uiPayloadLength) return e_Qor_Status_IllegalArgument;
  if (!(h->m_ucRtpFlags & e_Qor_RtpSide_Send)) return e_Qor_Status_NotSupported;
  // The kit sends without the session's mutex held; the lock below covers only the clock fields,
  // which change after a successful send.
  if (IFX_RTP_SendPacket(h->m_pStackSession, pBuffer, uiBufferLength, pPayload, uiPayloadLength,
                         pParams->ucMarker == 1 ? 1 : 0, pParams->ucPayloadType,
                         pParams->uiTimestamp, pParams->ucExtension == 1 ? 1 : 0) != 0)
    return e_Qor_Status_UnknownFailure;
  Qor_MutexGuard guard(h->m_hMutex);
  // The send clock runs with the packets of its own payload type: a
  // telephone event keeps the timestamp of its start while it lasts, and
  // would turn the clock back by the event's duration at each packet.
  if (h->m_uiClockRate != 0 && pParams->ucPayloadType != h->m_ucPayloadType)
    return e_Qor_Status_Success;
  // The timestamp and the time of sending change together under the lock, so
  // Qor_RtpSessionTimestampNow extrapolates from a matching pair.
  h->m_uiLastTimestamp = pParams->uiTimestamp;
  h->m_ullLastSendTime = NowMs();
  return e_Qor_Status_Success;
}

bool Qor_RtpSessionTimestampNow(T_Qor_RtpSession h, T_Qor_UInt32* puiTimestamp) {
  *puiTimestamp = 0;
  // The clock exists only for a session that sends both RTP and RTCP; the output is already 0 when
  // this fails.
  if (!(h->m_ucRtpFlags & e_Qor_RtpSide_Send) || !(h->m_ucRtcpFlags & e_Qor_RtpSide_Send))
    return false;
  Qor_MutexGuard guard(h->m_hMutex);
  // Before the first packet nothing is known to extrapolate from.
  if (h->m_ullLastSendTime == 0) return false;
  const T_Qor_UInt64 elapsed = NowMs() - h->m_ullLastSendTime;
  // At 8000 Hz, 50 ms after a packet stamped 16000, this gives 16000 + 50 * 8000 / 1000 = 16400.
  // The product is taken in 64 bits before the division, and the 32-bit sum may wrap as RTP
  // timestamps do.
  T_Qor_UInt32 now =
      h->m_uiLastTimestamp + static_cast<T_Qor_UInt32>(elapsed * h->m_uiClockRate / 1000);
  // Voice leaves with the jitter of the sound device: a packet sent late
  // carries a timestamp behind what the clock has told already. The clock
  // does not go back for it (a digit timed by it would end before it
  // began); a step back of a second or more is a new time line, taken as
  // it comes.
  const T_Qor_Int32 back = static_cast<T_Qor_Int32>(h->m_uiClockFloor - now);
  // With the floor at 16400 and a late packet stamped 16320, back is 80 and the answer stays
  // 16400; at 8000 Hz a step back of 8000 or more is followed. The signed difference also holds
  // across the wrap: a floor of 0xFFFFFFF0 and a now of 0x10 give -32, which is a step forward.
  if (h->m_bClockFloor && back > 0 && static_cast<T_Qor_UInt32>(back) < h->m_uiClockRate)
    now = h->m_uiClockFloor;
  // Each answer becomes the new floor, so SR timestamps and those read through
  // Qor_RtpSessionGetTimestamp share one clock that does not step back by less than a second.
  h->m_uiClockFloor = now;
  h->m_bClockFloor = true;
  *puiTimestamp = now;
  return true;
}

T_Qor_Status Qor_RtpSessionGetTimestamp(T_Qor_RtpSession h, T_Qor_UInt32* puiTimestamp) {
  if (h == nullptr) return e_Qor_Status_InvalidHandle;
  // Tested here because Qor_RtpSessionTimestampNow writes to the pointer unchecked. The failure
  // below also covers the plain case that no packet has been sent yet.
  if (puiTimestamp == nullptr) return e_Qor_Status_NullPointer;
  return Qor_RtpSessionTimestampNow(h, puiTimestamp) ? e_Qor_Status_Success
                                                     : e_Qor_Status_UnknownFailure;
}

// The values are listed in the member order of the counters struct. One packet raises at most one
// of the four.
T_Qor_Status Qor_RtpSessionGetCounters(T_Qor_RtpSession h, T_Qor_RtpSessionCounters* pCounters) {
  if (h == nullptr) return e_Qor_Status_InvalidHandle;
  if (pCounters == nullptr) return e_Qor_Status_NullPointer;
  *pCounters = {h->m_uiDelivered, h->m_uiMalformed, h->m_uiForeign, h->m_uiNoBuffer};
  return e_Qor_Status_Success;
}
