// The kit's RTP stack (RFC 3550): sessions that send and receive RTP on one
// UDP socket and RTCP on another, with one select loop over every session's
// sockets on the thread that calls IFX_RTP_Init. Every callback runs on that
// thread. Sessions are handles that the kit checks on each call: a closed
// session's handle is refused. Operations answer 0 for success and -1 for
// failure unless said otherwise; callbacks answer 0 or -1 the same way.
#ifndef IFX_RTP_H
#define IFX_RTP_H

#include "qor_types.h"

typedef struct x_IFX_RTP_SessionRef* IFX_RTP_Session;  // never a pointer into memory

// ---- Callbacks, in the order of the table handed to IFX_RTP_SessCreate ---------
// Lends the buffer the next packet is read into; the kit asks before each
// read, so an owner keeps lending one buffer until a packet is delivered in it.
typedef int (*pfn_IFX_RTP_GetBuffer)(IFX_RTP_Session hSess, void* pUser, T_Qor_UInt8** ppBuffer);
// One valid RTP packet in the lent buffer (header included).
typedef int (*pfn_IFX_RTP_PacketReceived)(IFX_RTP_Session hSess, void* pUser, T_Qor_UInt8* pPacket,
                                          T_Qor_Int16 iLength);
// The send side's RTP timestamp now, for a sender report.
typedef int (*pfn_IFX_RTP_GetTimestamp)(IFX_RTP_Session hSess, void* pUser,
                                        T_Qor_UInt32* puiTimestamp);
// One packet of a compound report the kit built and is about to send, to
// read: the kit sends what it built whatever the length is set to.
typedef int (*pfn_IFX_RTP_RtcpBuilt)(IFX_RTP_Session hSess, void* pUser, T_Qor_UInt8* pPacket,
                                     T_Qor_UInt16* pusLength);
// One packet of a valid received compound report.
typedef int (*pfn_IFX_RTP_RtcpReceived)(IFX_RTP_Session hSess, void* pUser, T_Qor_UInt8* pPacket,
                                        T_Qor_UInt16 usLength);
typedef void (*pfn_IFX_RTP_Unused)();

struct x_IFX_RTP_Callbacks {
  pfn_IFX_RTP_GetBuffer pfnGetRtpBuffer;      // 1: IFX_RTP_SetReceiveSize bytes
  pfn_IFX_RTP_GetBuffer pfnGetRtcpBuffer;     // 2: kIfxRtpRtcpBufferSize bytes
  pfn_IFX_RTP_PacketReceived pfnRtpReceived;  // 3
  pfn_IFX_RTP_GetTimestamp pfnSrTimestamp;    // 4
  pfn_IFX_RTP_Unused pfnUnused5;              // 5
  pfn_IFX_RTP_Unused pfnUnused6;              // 6
  pfn_IFX_RTP_RtcpBuilt pfnByeBuilt;          // 7
  pfn_IFX_RTP_Unused pfnUnused8;              // 8
  pfn_IFX_RTP_Unused pfnAppFill;              // 9: the kit sends no APP packet, never called
  pfn_IFX_RTP_RtcpReceived pfnAppReceived;    // 10
  pfn_IFX_RTP_RtcpBuilt pfnRrBuilt;           // 11
  pfn_IFX_RTP_RtcpBuilt pfnSrBuilt;           // 12
  pfn_IFX_RTP_RtcpBuilt pfnSdesBuilt;         // 13
  pfn_IFX_RTP_RtcpReceived pfnRrReceived;     // 14
  pfn_IFX_RTP_RtcpReceived pfnSrReceived;     // 15
  pfn_IFX_RTP_Unused pfnUnused16;             // 16
};

constexpr T_Qor_UInt32 kIfxRtpRtcpBufferSize = 4000;
constexpr T_Qor_UInt32 kIfxRtpSpareSize = 2000;

// ---- The stack -------------------------------------------------------------------
typedef void (*pfn_IFX_RTP_InitDone)(T_Qor_Int32 iStatus);
// Mode 2 (the only one): runs the loop on the calling thread, calls fnInit(0)
// once when it is ready and returns 0 after IFX_RTP_Shutdown; -1 without
// calling fnInit when it cannot start. Options and internal port are unused.
int IFX_RTP_Init(T_Qor_UInt8 ucMode, const void* pOptions, T_Qor_UInt16 usInternalPort,
                 pfn_IFX_RTP_InitDone fnInit);
int IFX_RTP_Shutdown();  // asks the loop to end; every session is closed with a BYE
// The size a lent RTP buffer holds, read before each RTP read (one value for
// the process, at most 32767); and the shared spare buffer an owner may lend
// when it has none of its own.
void IFX_RTP_SetReceiveSize(T_Qor_UInt32 uiSize);
T_Qor_UInt8* IFX_RTP_SpareBuffer();  // kIfxRtpSpareSize bytes

// ---- Sessions -----------------------------------------------------------------------
// SSRC, first sequence number and timestamp origin are drawn at random.
// RTP is always on; ucRtcp 0 leaves the session without RTCP. The table is copied.
IFX_RTP_Session IFX_RTP_SessCreate(T_Qor_UInt8 ucRtp, T_Qor_UInt8 ucRtcp, void* pUser,
                                   const x_IFX_RTP_Callbacks* pCallbacks);
int IFX_RTP_SessSetTag(IFX_RTP_Session hSess, T_Qor_UInt16 usTag);

enum e_IFX_RTP_ConfigFlag : T_Qor_UInt32 {
  IFX_RTP_CFG_MODE = 0x01,       // RTP: direction mode
  IFX_RTP_CFG_BANDWIDTH = 0x01,  // RTCP: bandwidth in bits per second
  IFX_RTP_CFG_REMOTE_ADDR = 0x02,
  IFX_RTP_CFG_REMOTE_PORT = 0x04,
  IFX_RTP_CFG_LOCAL_ADDR = 0x08,
  IFX_RTP_CFG_LOCAL_PORT = 0x10,
  IFX_RTP_CFG_SEND_REPORTS = 0x20,  // RTCP: send reports
};
enum e_IFX_RTP_Mode : T_Qor_UInt8 {
  IFX_RTP_MODE_NONE = 0,
  IFX_RTP_MODE_SEND = 1,
  IFX_RTP_MODE_RECV = 2,
  IFX_RTP_MODE_BOTH = 3
};
// RTP side: refuses an odd port given with either port flag; the remote
// address "0.0.0.0" with port 0 removes the destination. Local address and
// port are fixed once the session is open.
int IFX_RTP_SessConfigure(IFX_RTP_Session hSess, T_Qor_UInt32 uiFlags, T_Qor_UInt8 ucMode,
                          const char* pRemoteAddress, T_Qor_UInt16 usRemotePort,
                          const char* pLocalAddress, T_Qor_UInt16 usLocalPort);
int IFX_RTP_SessConfigureRtcp(IFX_RTP_Session hSess, T_Qor_UInt32 uiFlags, double dBandwidth,
                              const char* pRemoteAddress, T_Qor_UInt16 usRemotePort,
                              const char* pLocalAddress, T_Qor_UInt16 usLocalPort);
constexpr T_Qor_UInt8 IFX_RTP_SDES_CNAME = 1;
int IFX_RTP_SessSetSdesItem(IFX_RTP_Session hSess, T_Qor_UInt8 ucItem,
                            const char* pText);  // CNAME only
// Clock rate of the payload, for jitter and report timestamps (8000 unless set).
int IFX_RTP_SessSetClockRate(IFX_RTP_Session hSess, T_Qor_UInt32 uiClockRate);
int IFX_RTP_SessOpen(IFX_RTP_Session hSess);   // binds the sockets and starts RTCP
int IFX_RTP_SessClose(IFX_RTP_Session hSess);  // handed to the loop, which sends the BYE

// Writes the 12-byte header into the room in front of the payload and sends
// header and payload. Refused for a buffer shorter than payload + 12, a
// header that would start before the buffer, a payload that ends past it,
// no remote port, or a session that does not send.
int IFX_RTP_SendPacket(IFX_RTP_Session hSess, T_Qor_UInt8* pBuffer, T_Qor_UInt32 uiBufferLength,
                       const T_Qor_UInt8* pPayload, T_Qor_UInt32 uiPayloadLength,
                       T_Qor_UInt8 ucMarker, T_Qor_UInt8 ucPayloadType, T_Qor_UInt32 uiTimestamp,
                       T_Qor_UInt8 ucExtension);
int IFX_RTP_SendRaw(IFX_RTP_Session hSess, const void* pData,
                    T_Qor_UInt32 uiLength);  // unchanged, one datagram
// The same from the RTCP socket to the RTCP destination (a NAT keep-alive
// of the RTCP binding).
int IFX_RTP_SendRawRtcp(IFX_RTP_Session hSess, const void* pData, T_Qor_UInt32 uiLength);
// The sender of the last RTP datagram read for the session (inside the
// received callback: of the packet delivered), so that an owner can hear
// only the source it negotiated or latched. -1 for an unknown session or a
// text that does not fit uiSize.
int IFX_RTP_SessGetRtpSource(IFX_RTP_Session hSess, char* pAddress, T_Qor_UInt32 uiSize,
                             T_Qor_UInt16* pusPort);
// Inside the received callback: when the packet delivered came (monotonic
// ms), earlier than now for one its source's probation kept; 0 for an
// unknown session.
T_Qor_UInt64 IFX_RTP_SessGetRtpArrivalMs(IFX_RTP_Session hSess);

// ---- Statistics ------------------------------------------------------------------------
// What a peer's last report block said about our stream.
struct x_IFX_RTP_PeerReport {
  T_Qor_UInt8 ucValid;
  T_Qor_UInt8 ucFractionLost;
  T_Qor_Int32 iCumulativeLost;
  T_Qor_UInt32 uiExtendedHighest;
  T_Qor_UInt32 uiJitter;
  T_Qor_UInt32 uiLsr;
  T_Qor_UInt32 uiDlsr;
};
struct x_IFX_RTP_Stats {
  T_Qor_UInt32 uiSsrc, uiPacketsSent, uiOctetsSent;
  T_Qor_UInt32 uiRemoteSsrc, uiPacketsReceived, uiExpected, uiExtendedHighest, uiJitter;
  T_Qor_Int32 iCumulativeLost;
  T_Qor_UInt8 ucFractionLost;  // as in the last report sent
  T_Qor_UInt32 uiBadRtp, uiBadRtcp, uiNoBuffer;
  T_Qor_UInt32 uiSrSent, uiRrSent, uiSrReceived, uiRrReceived, uiByeReceived;
  x_IFX_RTP_PeerReport xPeer;
};
int IFX_RTP_SessGetStats(IFX_RTP_Session hSess, x_IFX_RTP_Stats* pStats);

#endif
