// What a session makes of the datagrams it reads and the reports it sends:
// RTP checked and counted into the receiver statistics, RTCP compounds
// checked and read for LSR, BYE and the peer's view of our stream, and the
// compound SR or RR with SDES (and BYE) on the randomised RFC 3550 schedule.
#include "ifx_rtp_private.h"
#include "qor_datetime.h"

namespace {

constexpr T_Qor_UInt8 kSr = 200, kRr = 201, kBye = 203, kApp = 204;
constexpr T_Qor_UInt32 kUdpIpOverhead = 28;
// Dividing by e - 3/2 makes up for the randomisation's bias towards early
// reports when many members start at once (RFC 3550 6.3.1).
constexpr double kCompensation = 2.71828 - 1.5;

void AverageRtcpSize(x_IFX_RTP_Sess* pSess, T_Qor_UInt32 uiLength) {
  pSess->dAverageRtcpSize =
      (uiLength + kUdpIpOverhead) / 16.0 + pSess->dAverageRtcpSize * 15.0 / 16.0;
}

bool WeSent(const x_IFX_RTP_Sess& xSess) { return xSess.ucSentNow || xSess.ucSentBefore; }

// An SR or RR: the LSR of the source we receive, the peer's block about us.
void OnReport(x_IFX_RTP_Sess* pSess, const T_Qor_UInt8* pPacket, T_Qor_UInt64 ullNowMs) {
  x_IFX_RTP_Report xReport;
  IFX_RTP_ReadReport(pPacket, &xReport);
  x_IFX_RTP_Receiver& xRx = pSess->xRx;
  if (xReport.ucSenderReport) {
    ++pSess->xCounts.uiSrReceived;
    if (xReport.uiSsrc == xRx.uiSsrc) {
      xRx.uiLsr = xReport.uiNtpSeconds << 16 | xReport.uiNtpFraction >> 16;
      xRx.ullSrArrivalMs = ullNowMs;
      xRx.ucHaveSr = 1;
    }
  } else {
    ++pSess->xCounts.uiRrReceived;
  }
  for (T_Qor_UInt8 i = 0; i < xReport.ucBlocks; ++i) {
    const x_IFX_RTP_ReportBlock& b = xReport.axBlocks[i];
    if (b.uiSsrc != pSess->uiSsrc) continue;
    pSess->xCounts.xPeer = x_IFX_RTP_PeerReport{
        1, b.ucFractionLost, b.iCumulativeLost, b.uiExtendedHighest, b.uiJitter, b.uiLsr, b.uiDlsr};
  }
}

// A BYE of the source we receive: no more report blocks about it, but its
// final statistics stay readable; a new source starts them afresh.
void OnBye(x_IFX_RTP_Sess* pSess, const T_Qor_UInt8* pPacket) {
  ++pSess->xCounts.uiByeReceived;
  T_Qor_UInt8 ucSources = pPacket[0] & 0x1F;
  for (T_Qor_UInt8 i = 0; i < ucSources; ++i) {
    const T_Qor_UInt8* p = pPacket + 4 + 4 * i;
    T_Qor_UInt32 uiSsrc = static_cast<T_Qor_UInt32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    if (uiSsrc == pSess->xRx.uiSsrc) pSess->xRx.ucHeard = 0;
  }
}

}  // namespace

T_Qor_UInt64 IFX_RTP_NowMs() {
  T_Qor_UInt64 ullMs = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&ullMs);
  return ullMs;
}

bool IFX_RTP_SessReceiveRtp(x_IFX_RTP_Sess* pSess, const T_Qor_UInt8* pPacket,
                            T_Qor_UInt32 uiLength, T_Qor_UInt64 ullNowMs) {
  x_IFX_RTP_Header xHeader;
  if (!IFX_RTP_ReadHeader(pPacket, uiLength, &xHeader)) {
    ++pSess->xCounts.uiBadRtp;
    return false;
  }
  if ((pSess->ucMode & IFX_RTP_MODE_RECV) == 0) return false;
  return IFX_RTP_ReceiverUpdate(&pSess->xRx, xHeader, ullNowMs, pSess->uiClockRate, pPacket,
                                uiLength);
}

T_Qor_UInt32 IFX_RTP_SessReceiveRtcp(x_IFX_RTP_Sess* pSess, const T_Qor_UInt8* pPacket,
                                     T_Qor_UInt32 uiLength, T_Qor_UInt64 ullNowMs,
                                     x_IFX_RTP_RtcpDelivery* pDeliveries) {
  if (!IFX_RTP_RtcpIsValid(pPacket, uiLength)) {
    ++pSess->xCounts.uiBadRtcp;
    return 0;
  }
  AverageRtcpSize(pSess, uiLength);
  T_Qor_UInt32 uiCount = 0;
  for (T_Qor_UInt32 at = 0; at < uiLength;) {
    T_Qor_UInt8 ucType = 0;
    T_Qor_UInt32 uiPacket = 0;
    IFX_RTP_RtcpAt(pPacket, at, &ucType, &uiPacket);
    if (ucType == kSr || ucType == kRr) OnReport(pSess, pPacket + at, ullNowMs);
    if (ucType == kBye) OnBye(pSess, pPacket + at);
    bool bDelivered = ucType == kSr || ucType == kRr || ucType == kApp;
    if (bDelivered && uiCount < kIfxRtpMaxDeliveries)
      pDeliveries[uiCount++] = {at, uiPacket, ucType};
    at += uiPacket;
  }
  return uiCount;
}

T_Qor_UInt32 IFX_RTP_SessBuildReport(x_IFX_RTP_Sess* pSess, bool bBye, T_Qor_UInt32 uiRtpTimestamp,
                                     T_Qor_UInt64 ullNowMs, T_Qor_UInt8* pOut) {
  x_IFX_RTP_Report xReport{};
  xReport.uiSsrc = pSess->uiSsrc;
  if (WeSent(*pSess) && IFX_RTP_GetNtpTime(&xReport.uiNtpSeconds, &xReport.uiNtpFraction) == 0) {
    xReport.ucSenderReport = 1;
    xReport.uiRtpTimestamp = pSess->uiTimestampOrigin + uiRtpTimestamp;
    xReport.uiPackets = pSess->uiPacketsSent;
    xReport.uiOctets = pSess->uiOctetsSent;
  }
  // A block only for a source heard since the last report.
  if (pSess->xRx.ucActive && pSess->xRx.ucHeard) {
    IFX_RTP_ReceiverBlock(&pSess->xRx, ullNowMs, &xReport.axBlocks[0]);
    xReport.ucBlocks = 1;
    pSess->xCounts.ucFractionLost = xReport.axBlocks[0].ucFractionLost;
  }
  ++(xReport.ucSenderReport ? pSess->xCounts.uiSrSent : pSess->xCounts.uiRrSent);
  T_Qor_UInt32 uiLength = IFX_RTP_WriteReport(xReport, pOut);
  uiLength += IFX_RTP_WriteSdes(pSess->uiSsrc, pSess->acCname, pOut + uiLength);
  if (bBye) uiLength += IFX_RTP_WriteBye(pSess->uiSsrc, pOut + uiLength);
  pSess->ucSentBefore = pSess->ucSentNow;
  pSess->ucSentNow = 0;
  AverageRtcpSize(pSess, uiLength);
  return uiLength;
}

T_Qor_UInt32 IFX_RTP_SessNextReportMs(x_IFX_RTP_Sess* pSess) {
  const x_IFX_RTP_Receiver& xRx = pSess->xRx;
  bool bWeSent = WeSent(*pSess);
  T_Qor_UInt32 uiMembers = 1 + (xRx.ucActive ? 1 : 0);
  T_Qor_UInt32 uiSenders = (bWeSent ? 1 : 0) + (xRx.ucActive ? 1 : 0);
  double dSeconds = IFX_RTP_RtcpInterval(uiMembers, uiSenders, pSess->dBandwidth, bWeSent,
                                         pSess->dAverageRtcpSize, pSess->ucInitialReport != 0);
  pSess->ucInitialReport = 0;
  // Spread over [0.5, 1.5] of the interval, so that members started
  // together do not report together.
  T_Qor_UInt32 uiRandom = 0x80000000u;
  IFX_RTP_Random(&uiRandom);
  double dFactor = 0.5 + uiRandom / 4294967296.0;
  return static_cast<T_Qor_UInt32>(dSeconds * dFactor / kCompensation * 1000.0);
}
