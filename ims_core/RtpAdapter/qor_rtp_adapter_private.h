// The RTP adapter's records and the pieces its files share: the session,
// the kit callback table, the registry and the receive parsers (which the
// fuzz target drives directly).
#ifndef QOR_RTP_ADAPTER_PRIVATE_H
#define QOR_RTP_ADAPTER_PRIVATE_H

#include <atomic>

#include "ifx_rtp.h"
#include "qor_event_container.h"
#include "qor_mutex.h"
#include "qor_rtp_adapter.h"
#include "qor_timer.h"

constexpr T_Qor_UInt32 kQorRtpAddressSize = 64;
constexpr T_Qor_UInt32 kQorRtcpBufferSize = kIfxRtpRtcpBufferSize;
constexpr T_Qor_UInt8 kQorNatTypeNone = 5;  // the line numbering's "no NAT"

enum e_Qor_RtpSideFlag : T_Qor_UInt8 {
  e_Qor_RtpSide_Configured = 1,
  e_Qor_RtpSide_Send = 2,
  e_Qor_RtpSide_Receive = 4,
};

// One side (RTP or RTCP) as configured before the open.
struct T_Qor_RtpSideConfig {
  char acCname[256];
  char acSendAddress[kQorRtpAddressSize];
  char acReceiveAddress[kQorRtpAddressSize];
  T_Qor_UInt16 usSendPort, usReceivePort;
  T_Qor_UInt8 ucRtcpEnabled;
  bool bPresent;  // until a successful open
};

// One network end: address text and port.
struct T_Qor_RtpEnd {
  char acAddress[kQorRtpAddressSize];
  T_Qor_UInt16 usPort;
  bool Same(const T_Qor_RtpEnd& other) const;
};

struct T_Qor_RtpSessionRecord {
  IFX_RTP_Session m_pStackSession;
  T_Qor_EventContainer m_hListeners;  // the RTCP callbacks while open
  void* m_pRxBuffer;                  // lent to the kit; may be the spare
  T_Qor_UInt32 m_uiRxSize;
  T_Qor_UInt8* m_pRtcpBuffer;
  T_Qor_Mutex m_hMutex;
  T_Qor_RtpSideConfig m_RtpConfig, m_RtcpConfig;
  T_Qor_UInt64 m_ullLastSendTime;
  T_Qor_UInt32 m_uiLastTimestamp;
  T_Qor_UInt32 m_uiClockFloor;  // the last time the send clock told: it never tells less
  bool m_bClockFloor;
  T_Qor_RtpSessionCallbacks m_Callbacks;  // cleared at close
  T_Qor_RtpSessionCallbacks m_Owner;      // kept for the hand-back after the close
  void* m_pUserData;
  T_Qor_UInt32 m_uiRtcpBandwidth, m_uiRtcpSenderBandwidth;
  T_Qor_UInt32 m_uiClockRate;
  T_Qor_UInt16 m_usListenerId;
  T_Qor_RtpEnd m_Local, m_Remote, m_Latched;
  T_Qor_UInt16 m_usRemoteRtcpPort;
  T_Qor_UInt8 m_ucPayloadType;
  T_Qor_UInt8 m_ucRemoteFlags;
  T_Qor_UInt8 m_ucRtpFlags, m_ucRtcpFlags;
  T_Qor_UInt8 m_ucLineIndex;
  T_Qor_UInt8 m_ucRtpKeepAliveId, m_ucRtcpKeepAliveId;
  T_Qor_Timer m_hDestroyTimer;
  std::atomic<T_Qor_UInt32> m_uiDelivered, m_uiMalformed, m_uiForeign, m_uiNoBuffer;
};

// The kit's callback table of every session.
const x_IFX_RTP_Callbacks* Qor_RtpStackCallbacks();
// The line's NAT type from the installed query (5 without one).
T_Qor_UInt32 Qor_RtpLineNatType(T_Qor_UInt8 ucLine);
bool Qor_RtpRegistryIsLive(T_Qor_RtpSession h);
// The send side's RTP timestamp now; false when a direction is missing.
bool Qor_RtpSessionTimestampNow(T_Qor_RtpSession h, T_Qor_UInt32* puiTimestamp);

// Parses a received RTP packet: the header into pParams, the payload after
// the CSRCs and any header extension and before the padding. False for a
// wrong version, a header or extension past the end, padding that does not
// fit, or no payload.
bool Qor_RtpParsePacket(const T_Qor_UInt8* pPacket, T_Qor_UInt32 uiLength,
                        T_Qor_RtpPacketParams* pParams, T_Qor_UInt32* puiPayloadOffset,
                        T_Qor_UInt32* puiPayloadLength);
// RTCP records from one packet of a compound; false when the packet is not of
// the kind or too short for it.
bool Qor_RtcpParseSenderInfo(const T_Qor_UInt8* p, T_Qor_UInt32 uiLength,
                             T_Qor_RtcpSenderInfo* pInfo);
bool Qor_RtcpParseReportBlock(const T_Qor_UInt8* p, T_Qor_UInt32 uiLength,
                              T_Qor_RtcpReportBlock* pBlock);
bool Qor_RtcpParseApp(const T_Qor_UInt8* p, T_Qor_UInt32 uiLength, T_Qor_RtcpApp* pApp);

// The session's kit callbacks, exposed for the fuzz target and tests.
int Qor_RtpOnGetBuffer(IFX_RTP_Session hSess, void* pUser, T_Qor_UInt8** ppBuffer);
int Qor_RtpOnPacket(IFX_RTP_Session hSess, void* pUser, T_Qor_UInt8* pPacket, T_Qor_Int16 iLength);
// The packet's source (and when it came, 0: not known) is given rather than
// asked of the kit.
int Qor_RtpOnPacketFrom(T_Qor_RtpSession h, T_Qor_UInt8* pPacket, T_Qor_Int16 iLength,
                        const T_Qor_RtpEnd& source, T_Qor_UInt64 ullArrivalMs = 0);
int Qor_RtpOnRtcpReceived(T_Qor_RtpSession h, T_Qor_UInt8 ucKind, T_Qor_UInt8* pPacket,
                          T_Qor_UInt16 usLength);

#endif
