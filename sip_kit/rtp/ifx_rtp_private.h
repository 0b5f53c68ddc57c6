// Inside the kit's RTP stack: the session table, the RTP header codec, the
// receiver statistics and the RTCP reader and writer.
#ifndef IFX_RTP_PRIVATE_H
#define IFX_RTP_PRIVATE_H

#include "ifx_rtp.h"
#include "ifx_rtp_port.h"

// Fifty calls and more, a session each; a handle's index bits hold 256.
constexpr T_Qor_UInt32 kIfxRtpMaxSessions = 128;
constexpr T_Qor_UInt32 kIfxRtpAddressSize = kQorSocketAddressTextSize;
constexpr T_Qor_UInt32 kIfxRtpCnameSize = 256;
constexpr T_Qor_UInt32 kIfxRtpHeaderSize = 12;

// ---- RTP header -------------------------------------------------------------------
struct x_IFX_RTP_Header {
  T_Qor_UInt8 ucPadding, ucExtension, ucCsrcCount, ucMarker, ucPayloadType;
  T_Qor_UInt16 usSequence;
  T_Qor_UInt32 uiTimestamp, uiSsrc;
  T_Qor_UInt32 auiCsrc[15];
  T_Qor_UInt32 uiPayloadOffset, uiPayloadLength;  // after CSRCs and extension, before padding
};
// Checks version 2, the CSRC list, the extension and the padding against the
// length before reading any of them; false for a packet that lies.
bool IFX_RTP_ReadHeader(const T_Qor_UInt8* pPacket, T_Qor_UInt32 uiLength,
                        x_IFX_RTP_Header* pHeader);
// Writes the 12 + 4 x CC bytes of the fixed header and CSRC list (no padding).
void IFX_RTP_WriteHeader(const x_IFX_RTP_Header& xHeader, T_Qor_UInt8* pOut);

// ---- RTCP report packets ------------------------------------------------------------
struct x_IFX_RTP_ReportBlock {
  T_Qor_UInt32 uiSsrc;
  T_Qor_UInt8 ucFractionLost;
  T_Qor_Int32 iCumulativeLost;  // 24 bits, sign-extended
  T_Qor_UInt32 uiExtendedHighest, uiJitter, uiLsr, uiDlsr;
};
struct x_IFX_RTP_Report {
  T_Qor_UInt8 ucSenderReport;  // SR (1) or RR (0)
  T_Qor_UInt32 uiSsrc;
  T_Qor_UInt32 uiNtpSeconds, uiNtpFraction, uiRtpTimestamp, uiPackets, uiOctets;  // SR only
  T_Qor_UInt8 ucBlocks;
  x_IFX_RTP_ReportBlock axBlocks[31];
};
// A compound packet walked by its length fields: version 2, lengths that add
// up to the datagram, padding only on the last packet, an SR or RR first,
// and each packet's own counts inside its length. Only then may it be read.
bool IFX_RTP_RtcpIsValid(const T_Qor_UInt8* pPacket, T_Qor_UInt32 uiLength);
// The packet at the offset of a valid compound: type and whole length.
void IFX_RTP_RtcpAt(const T_Qor_UInt8* pCompound, T_Qor_UInt32 uiOffset, T_Qor_UInt8* pucType,
                    T_Qor_UInt32* puiLength);
void IFX_RTP_ReadReport(const T_Qor_UInt8* pPacket,
                        x_IFX_RTP_Report* pReport);  // an SR or RR of a valid compound
T_Qor_UInt32 IFX_RTP_WriteReport(const x_IFX_RTP_Report& xReport, T_Qor_UInt8* pOut);  // its length
T_Qor_UInt32 IFX_RTP_WriteSdes(T_Qor_UInt32 uiSsrc, const char* pCname, T_Qor_UInt8* pOut);
T_Qor_UInt32 IFX_RTP_WriteBye(T_Qor_UInt32 uiSsrc, T_Qor_UInt8* pOut);
// The RFC 3550 report interval in seconds, before randomisation: senders
// share a quarter of the RTCP bandwidth while they are at most a quarter of
// the members; never below 5 s (2.5 s before the first report).
double IFX_RTP_RtcpInterval(T_Qor_UInt32 uiMembers, T_Qor_UInt32 uiSenders,
                            double dRtcpBitsPerSecond, bool bWeSent, double dAverageSize,
                            bool bInitial);

// ---- Receiver statistics of the one remote source ----------------------------------------
// A packet that came while its source was on probation, kept to be
// delivered once the source is validated: a call's first words are in it.
// Length 0: too long to keep (it counted for the validation only).
constexpr T_Qor_UInt32 kIfxRtpHeldPackets = 4;
constexpr T_Qor_UInt32 kIfxRtpHeldSize = 1500;
struct x_IFX_RTP_HeldPacket {
  T_Qor_UInt64 ullArrivalMs;  // when it came: it is delivered later
  T_Qor_UInt16 usSeq, usLength;
  T_Qor_UInt8 aucBytes[kIfxRtpHeldSize];
};
struct x_IFX_RTP_Receiver {
  T_Qor_UInt8 ucActive;  // a source has passed probation
  // The probation's packets in arrival order; once validated, those of the
  // stream in sequence order, waiting to be taken for delivery.
  x_IFX_RTP_HeldPacket axHeld[kIfxRtpHeldPackets];
  T_Qor_UInt8 ucHeld, ucReleased;
  T_Qor_UInt32 uiSsrc;
  T_Qor_UInt16 usMaxSeq;
  T_Qor_UInt32 uiCycles, uiBaseSeq, uiBadSeq, uiProbation;
  T_Qor_UInt32 uiReceived, uiExpectedPrior, uiReceivedPrior;
  T_Qor_UInt32 uiTransit, uiJitter;  // jitter in timestamp units x 16
  T_Qor_UInt8 ucTransitSet;
  T_Qor_UInt8 ucHeard;  // since the last report
  T_Qor_UInt8 ucHaveSr;
  T_Qor_UInt32 uiLsr;
  T_Qor_UInt64 ullSrArrivalMs;
};
// Updates the statistics with one valid packet (its bytes are kept while
// its source is on probation); true when it is to be delivered: its source
// is validated and the sequence is plausible. The packet that validates a
// source releases the probation's packets of the stream, itself among
// them, which are then delivered in its place: IFX_RTP_ReceiverTakeReleased.
bool IFX_RTP_ReceiverUpdate(x_IFX_RTP_Receiver* pRx, const x_IFX_RTP_Header& xHeader,
                            T_Qor_UInt64 ullArrivalMs, T_Qor_UInt32 uiClockRate,
                            const T_Qor_UInt8* pPacket = nullptr, T_Qor_UInt32 uiLength = 0);
// Moves the released packets, in sequence order, into pOut (room for
// kIfxRtpHeldPackets); their count, 0 when the last update released none.
T_Qor_UInt32 IFX_RTP_ReceiverTakeReleased(x_IFX_RTP_Receiver* pRx, x_IFX_RTP_HeldPacket* pOut);
// The report block about the source, advancing the interval counters.
void IFX_RTP_ReceiverBlock(x_IFX_RTP_Receiver* pRx, T_Qor_UInt64 ullNowMs,
                           x_IFX_RTP_ReportBlock* pBlock);
T_Qor_UInt32 IFX_RTP_ReceiverExpected(const x_IFX_RTP_Receiver& xRx);

// ---- Sessions -------------------------------------------------------------------------------
struct x_IFX_RTP_Sess {
  T_Qor_UInt8 ucInUse, ucOpen, ucClosing, ucRtcp;
  T_Qor_UInt32 uiGeneration;
  void* pUser;
  x_IFX_RTP_Callbacks xCb;
  T_Qor_UInt16 usTag;
  T_Qor_UInt8 ucMode;
  char acRemote[kIfxRtpAddressSize], acLocal[kIfxRtpAddressSize];
  T_Qor_UInt16 usRemotePort, usLocalPort;
  double dBandwidth;
  T_Qor_UInt8 ucSendReports;
  char acRtcpRemote[kIfxRtpAddressSize], acRtcpLocal[kIfxRtpAddressSize];
  T_Qor_UInt16 usRtcpRemotePort, usRtcpLocalPort;
  char acCname[kIfxRtpCnameSize];
  T_Qor_Socket hRtp, hRtcp;
  IFX_RTP_Source xRtpFrom, xRtcpFrom;
  T_Qor_UInt64 ullDeliveredArrivalMs;  // when the RTP packet in delivery came
  // Send side.
  T_Qor_UInt32 uiSsrc, uiTimestampOrigin, uiClockRate;
  T_Qor_UInt16 usNextSeq;
  T_Qor_UInt32 uiLastTimestamp, uiPacketsSent, uiOctetsSent;
  T_Qor_UInt64 ullLastSendMs;
  T_Qor_UInt8 ucSentNow, ucSentBefore;  // in this report interval and the one before
  // Receive side and RTCP.
  x_IFX_RTP_Receiver xRx;
  double dAverageRtcpSize;
  T_Qor_UInt8 ucInitialReport;
  T_Qor_UInt16 usTimerId;
  x_IFX_RTP_Stats xCounts;  // the counters of the statistics
};
// What a receive asks of the caller once the kit's lock is given back.
struct x_IFX_RTP_RtcpDelivery {
  T_Qor_UInt32 uiOffset, uiLength;
  T_Qor_UInt8 ucType;
};
constexpr T_Qor_UInt32 kIfxRtpMaxDeliveries = 16;

// Reading one RTP datagram of a session: true when it is delivered.
bool IFX_RTP_SessReceiveRtp(x_IFX_RTP_Sess* pSess, const T_Qor_UInt8* pPacket,
                            T_Qor_UInt32 uiLength, T_Qor_UInt64 ullNowMs);
// Reading one RTCP datagram: the packets to hand to the callbacks, or 0
// for a datagram that is dropped (counted).
T_Qor_UInt32 IFX_RTP_SessReceiveRtcp(x_IFX_RTP_Sess* pSess, const T_Qor_UInt8* pPacket,
                                     T_Qor_UInt32 uiLength, T_Qor_UInt64 ullNowMs,
                                     x_IFX_RTP_RtcpDelivery* pDeliveries);
// Builds the compound report (SR or RR, SDES, and BYE when asked); its length.
T_Qor_UInt32 IFX_RTP_SessBuildReport(x_IFX_RTP_Sess* pSess, bool bBye, T_Qor_UInt32 uiRtpTimestamp,
                                     T_Qor_UInt64 ullNowMs, T_Qor_UInt8* pOut);
// The next report's delay in milliseconds, randomised.
T_Qor_UInt32 IFX_RTP_SessNextReportMs(x_IFX_RTP_Sess* pSess);

// The kit's monotonic millisecond clock.
T_Qor_UInt64 IFX_RTP_NowMs();

// ---- The stack's state --------------------------------------------------------------------
struct x_IFX_RTP_Kit {
  T_Qor_Mutex hLock;  // guards everything below; never held around a callback
  T_Qor_UInt8 ucRunning;
  T_Qor_SocketSet xRead;  // the loopback socket and every open session's sockets
  x_IFX_RTP_Sess axSess[kIfxRtpMaxSessions];
  T_Qor_UInt32 uiReceiveSize;
};
x_IFX_RTP_Kit& IFX_RTP_Kit();  // the one stack, its lock created on first use

// Holds the kit's lock for one scope.
class IFX_RTP_KitLock {
 public:
  IFX_RTP_KitLock() { IFX_RTP_LockMutex(IFX_RTP_Kit().hLock); }
  ~IFX_RTP_KitLock() { IFX_RTP_UnlockMutex(IFX_RTP_Kit().hLock); }
  IFX_RTP_KitLock(const IFX_RTP_KitLock&) = delete;
  IFX_RTP_KitLock& operator=(const IFX_RTP_KitLock&) = delete;
};

// With the lock held: the live session a handle names, or null.
x_IFX_RTP_Sess* IFX_RTP_SessFind(IFX_RTP_Session hSess);
IFX_RTP_Session IFX_RTP_SessHandle(const x_IFX_RTP_Sess* pSess);
// A remote address and port that packets can go to: not "0.0.0.0" nor port 0.
bool IFX_RTP_HasDestination(const char* pAddress, T_Qor_UInt16 usPort);
// With the lock held: closes the sockets, stops the report timer and frees the slot.
void IFX_RTP_SessRelease(x_IFX_RTP_Sess* pSess);
// On the RTP thread: sends one compound report (with BYE when asked),
// calling the built-report callbacks without the lock.
void IFX_RTP_SessSendReport(IFX_RTP_Session hSess, bool bBye);
// On the RTP thread: starts the session's report timer.
void IFX_RTP_SessScheduleReport(x_IFX_RTP_Sess* pSess);

#endif
