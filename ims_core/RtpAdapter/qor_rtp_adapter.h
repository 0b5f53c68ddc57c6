// The RTP adapter (module 148): puts the media manager's streams on the
// network. It runs the kit's RTP stack loop on its own thread and wraps each
// kit session in a core RTP session that the media manager creates per
// stream: addresses and ports, open and close, one RTP packet sent at a
// time, received packets read into buffers the owner lends, RTCP reports as
// records, and NAT keep-alives of the media ports. A destroyed session is
// freed once the kit has confirmed its close, so no callback can reach it.
// Received packets are heard only from the negotiated remote address or the
// source latched from the first valid packet; bad ones are dropped and
// counted while the stream goes on.
#ifndef QOR_RTP_ADAPTER_H
#define QOR_RTP_ADAPTER_H

#include "qor_string.h"
#include "qor_types.h"

typedef struct T_Qor_RtpAdapterRecord* T_Qor_RtpAdapter;
typedef struct T_Qor_RtpSessionRecord* T_Qor_RtpSession;

// ---- Records -------------------------------------------------------------------
// One RTP header in host order; on sending, marker and extension count only as 1.
struct T_Qor_RtpPacketParams {
  T_Qor_UInt32 auiCsrc[15];
  T_Qor_UInt32 uiSsrc;
  T_Qor_UInt32 uiTimestamp;
  T_Qor_UInt16 usSequence;
  T_Qor_UInt8 ucPayloadType;
  T_Qor_UInt8 ucCsrcCount;
  T_Qor_UInt8 ucMarker;
  T_Qor_UInt8 ucExtension;
  T_Qor_UInt8 ucPadding;
  T_Qor_UInt32 uiArrivalMs;  // received: when it came, monotonic ms (0: not known)
};

struct T_Qor_RtcpSenderInfo {
  T_Qor_UInt32 uiSsrc;
  T_Qor_UInt64 ullNtp;  // seconds in the high word, fraction in the low
  T_Qor_UInt32 uiRtpTimestamp, uiPacketCount, uiOctetCount;
  T_Qor_UInt32 auiReserved[2];
};

struct T_Qor_RtcpReportBlock {
  T_Qor_UInt32 uiSsrc;
  T_Qor_Int32 iCumulativeLost;
  T_Qor_UInt32 uiExtendedHighest, uiJitter, uiLsr, uiDlsr;
  T_Qor_UInt32 auiReserved[2];
  T_Qor_UInt32 uiFractionLost;
  T_Qor_UInt32 uiSenderSsrc;
};

struct T_Qor_RtcpApp {
  const T_Qor_UInt8* pData;
  T_Qor_UInt32 uiLength;
  T_Qor_UInt32 uiSsrc;
  char acName[4];
  T_Qor_UInt8 ucSubtype;
};

// Each gets the user pointer given at open first. fnGetBuffer and
// fnPacketReceived run on the RTP thread, the report callbacks 10 ms later
// on the timer worker. fnPacketReceived owns the buffer and the parameters
// from then on; a payload length of 0 (parameters null) hands a lent buffer
// back unused. fnClosed, when set, comes once on the timer worker after the
// session's destroy, when no other callback can follow.
struct T_Qor_RtpSessionCallbacks {
  void* (*fnGetBuffer)(void* pUser, T_Qor_UInt32, T_Qor_UInt32, T_Qor_UInt32* puiSize);
  void (*fnPacketReceived)(void* pUser, void* pBuffer, T_Qor_UInt8* pPayload,
                           T_Qor_UInt32 uiPayloadLength, T_Qor_RtpPacketParams* pParams);
  void (*fnSrReceived)(void* pUser, const T_Qor_RtcpSenderInfo* pInfo);
  void (*fnRrReceived)(void* pUser, T_Qor_UInt32 uiSenderSsrc, const T_Qor_RtcpReportBlock* pBlock);
  void (*fnAppReceived)(void* pUser, const T_Qor_RtcpApp* pApp);
  void (*fnSrSent)(void* pUser, const T_Qor_RtcpSenderInfo* pInfo);
  void (*fnRrSent)(void* pUser, T_Qor_UInt32 uiSenderSsrc, const T_Qor_RtcpReportBlock* pBlock);
  void (*fnClosed)(void* pUser);
};

// What a session refused on receipt, and why.
struct T_Qor_RtpSessionCounters {
  T_Qor_UInt32 uiDelivered;
  T_Qor_UInt32 uiMalformed;  // wrong version, header, extension or padding past the end
  T_Qor_UInt32 uiForeign;    // neither the negotiated nor the latched source
  T_Qor_UInt32 uiNoBuffer;   // read into the spare buffer and dropped
};

// ---- Adapter --------------------------------------------------------------------
typedef void (*T_Qor_RtpAdapterStartDone)(void* pUser, T_Qor_RtpAdapter hAdapter,
                                          T_Qor_Status status);
typedef void (*T_Qor_RtpAdapterStopDone)(void* pUser, T_Qor_Status status);
// Where a session learns its line's NAT type (5: no NAT, no keep-alives).
typedef T_Qor_Status (*T_Qor_RtpNatTypeQuery)(T_Qor_UInt8 ucLine, T_Qor_UInt32* puiNatType);

// Starts the RTP thread; the stack's start comes through fnStartDone on
// the timer worker (the adapter, 10; or null, 11).
T_Qor_Status Qor_RtpAdapterStart(T_Qor_RtpAdapterStartDone fnStartDone, void* pStartUserData);
// Clears the handle and ends the loop; fnStopDone(pUser, 10) follows from the RTP thread.
void Qor_RtpAdapterStop(T_Qor_RtpAdapter* phAdapter, T_Qor_RtpAdapterStopDone fnStopDone,
                        void* pStopUserData);
// Installs the NAT type query (null: every line counts as without NAT).
void Qor_RtpAdapterSetNatTypeQuery(T_Qor_RtpNatTypeQuery fnQuery);

// ---- Sessions ------------------------------------------------------------------
T_Qor_Status Qor_RtpSessionCreate(T_Qor_RtpSession* phSession, T_Qor_UInt16 usTag);
// A port of 0 leaves that direction out; two non-zero ports must be equal
// and the addresses the same (one socket), else 22. 9 once opened.
T_Qor_Status Qor_RtpSessionSetLocalRtp(T_Qor_RtpSession h, T_Qor_HString hSendAddress,
                                       T_Qor_UInt16 usSendPort, T_Qor_HString hReceiveAddress,
                                       T_Qor_UInt16 usReceivePort);
T_Qor_Status Qor_RtpSessionSetRtcp(T_Qor_RtpSession h, T_Qor_HString hCname,
                                   T_Qor_HString hSendAddress, T_Qor_UInt16 usSendPort,
                                   T_Qor_HString hReceiveAddress, T_Qor_UInt16 usReceivePort,
                                   T_Qor_UInt8 ucRtcpEnabled);
// 9 when a destination is set already; refreshes the keep-alives.
T_Qor_Status Qor_RtpSessionSetRemoteAddress(T_Qor_RtpSession h, T_Qor_HString hAddress,
                                            T_Qor_UInt16 usRtpPort, T_Qor_UInt16 usRtcpPort);
T_Qor_Status Qor_RtpSessionRemoveRemoteAddress(T_Qor_RtpSession h, T_Qor_HString hAddress,
                                               T_Qor_UInt16 usRtpPort, T_Qor_UInt16 usRtcpPort);
T_Qor_Status Qor_RtpSessionSetPayload(T_Qor_RtpSession h, T_Qor_UInt8 ucPayloadType,
                                      T_Qor_UInt32 uiClockRate);
T_Qor_Status Qor_RtpSessionSetRtcpBandwidth(T_Qor_RtpSession h, T_Qor_UInt32 uiBandwidth);
T_Qor_Status Qor_RtpSessionSetLineIndex(T_Qor_RtpSession h, T_Qor_UInt8 ucLine);
// 9 when open already; 14 before both sides are configured.
T_Qor_Status Qor_RtpSessionOpen(T_Qor_RtpSession h, const T_Qor_RtpSessionCallbacks* pCallbacks,
                                void* pUserData);
T_Qor_Status Qor_RtpSessionClose(T_Qor_RtpSession h);
// At least 12 bytes (and 4 per CSRC) between pBuffer and pPayload take the header.
T_Qor_Status Qor_RtpSessionSendPacket(T_Qor_RtpSession h, const T_Qor_RtpPacketParams* pParams,
                                      T_Qor_UInt8* pBuffer, T_Qor_UInt32 uiBufferLength,
                                      const T_Qor_UInt8* pPayload, T_Qor_UInt32 uiPayloadLength);
T_Qor_Status Qor_RtpSessionGetTimestamp(T_Qor_RtpSession h, T_Qor_UInt32* puiTimestamp);
T_Qor_Status Qor_RtpSessionGetCounters(T_Qor_RtpSession h, T_Qor_RtpSessionCounters* pCounters);
// Closes, unregisters and clears the handle at once; frees when the kit has
// confirmed the close (a lent buffer handed back first, then fnClosed).
T_Qor_Status Qor_RtpSessionDestroy(T_Qor_RtpSession* ph);

// ---- Packet parameters ----------------------------------------------------------
T_Qor_Status Qor_RtpPacketParamsCreate(T_Qor_RtpPacketParams** pp);
T_Qor_Status Qor_RtpPacketParamsDestroy(T_Qor_RtpPacketParams** pp);

// ---- Registry of live sessions (index 0 only, else 22) --------------------------
T_Qor_Status Qor_RtpRegistryAdd(T_Qor_UInt32 uiIndex, T_Qor_RtpSession h);     // 11 present
T_Qor_Status Qor_RtpRegistryRemove(T_Qor_UInt32 uiIndex, T_Qor_RtpSession h);  // 12 absent
T_Qor_Status Qor_RtpRegistryGetLive(T_Qor_UInt32 uiIndex, T_Qor_RtpSession h, T_Qor_UInt8* pucLive);
T_Qor_Status Qor_RtpRegistrySetLive(T_Qor_UInt32 uiIndex, T_Qor_RtpSession h, T_Qor_UInt8 ucLive);

#endif
