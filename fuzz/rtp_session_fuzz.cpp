// Datagrams into one session's RTP and RTCP receive paths: the input is a
// row of datagrams, each behind a byte that says RTP (even) or RTCP (odd)
// and its two-byte length. Nothing may be read out of bounds; a header the
// session took in is written and read back to the same values, a report
// the same, and the compound report the session then builds is valid.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ifx_rtp_private.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckRtp(const uint8_t* p, uint32_t n) {
  x_IFX_RTP_Header h{};
  if (!IFX_RTP_ReadHeader(p, n, &h)) return;
  Require(h.uiPayloadOffset + h.uiPayloadLength <= n);
  // Our header in front of the same rest of the packet reads back the same.
  uint32_t uiFixed = kIfxRtpHeaderSize + 4u * h.ucCsrcCount;
  std::vector<uint8_t> copy(p, p + n);
  IFX_RTP_WriteHeader(h, copy.data());
  Require(std::memcmp(copy.data(), p, uiFixed) == 0);
  x_IFX_RTP_Header back{};
  Require(IFX_RTP_ReadHeader(copy.data(), n, &back));
  Require(back.usSequence == h.usSequence && back.uiTimestamp == h.uiTimestamp &&
          back.uiSsrc == h.uiSsrc && back.ucMarker == h.ucMarker &&
          back.ucPayloadType == h.ucPayloadType && back.uiPayloadLength == h.uiPayloadLength);
}

bool SameReport(const x_IFX_RTP_Report& a, const x_IFX_RTP_Report& b) {
  if (a.ucSenderReport != b.ucSenderReport || a.uiSsrc != b.uiSsrc || a.ucBlocks != b.ucBlocks ||
      a.uiNtpSeconds != b.uiNtpSeconds || a.uiPackets != b.uiPackets || a.uiOctets != b.uiOctets)
    return false;
  for (uint8_t i = 0; i < a.ucBlocks; ++i) {
    const x_IFX_RTP_ReportBlock &x = a.axBlocks[i], &y = b.axBlocks[i];
    if (x.uiSsrc != y.uiSsrc || x.iCumulativeLost != y.iCumulativeLost ||
        x.ucFractionLost != y.ucFractionLost || x.uiJitter != y.uiJitter || x.uiLsr != y.uiLsr ||
        x.uiDlsr != y.uiDlsr)
      return false;
  }
  return true;
}

void CheckRtcp(x_IFX_RTP_Sess* pSess, const uint8_t* p, uint32_t n, uint64_t ullNow) {
  x_IFX_RTP_RtcpDelivery deliveries[kIfxRtpMaxDeliveries];
  uint32_t uiBad = pSess->xCounts.uiBadRtcp;
  uint32_t uiCount = IFX_RTP_SessReceiveRtcp(pSess, p, n, ullNow, deliveries);
  Require((pSess->xCounts.uiBadRtcp == uiBad) == IFX_RTP_RtcpIsValid(p, n));
  for (uint32_t i = 0; i < uiCount; ++i) {
    const x_IFX_RTP_RtcpDelivery& d = deliveries[i];
    Require(d.uiOffset + d.uiLength <= n);
    if (d.ucType != 200 && d.ucType != 201) continue;
    x_IFX_RTP_Report report{}, back{};
    IFX_RTP_ReadReport(p + d.uiOffset, &report);
    std::vector<uint8_t> written(1500);
    uint32_t uiLength = IFX_RTP_WriteReport(report, written.data());
    Require(IFX_RTP_RtcpIsValid(written.data(), uiLength));
    IFX_RTP_ReadReport(written.data(), &back);
    Require(SameReport(report, back));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize) {
  x_IFX_RTP_Sess xSess{};
  xSess.ucMode = IFX_RTP_MODE_BOTH;
  xSess.uiSsrc = 0x11223344;
  xSess.uiClockRate = 8000;
  xSess.dAverageRtcpSize = 100;
  uint64_t ullNow = 1000;
  for (size_t at = 0; at + 3 <= uiSize;) {
    bool bRtcp = pData[at] & 1;
    uint32_t n = static_cast<uint32_t>(pData[at + 1] << 8 | pData[at + 2]);
    at += 3;
    if (n > uiSize - at) n = static_cast<uint32_t>(uiSize - at);
    // Each datagram in a buffer of its own size, so a read past it is caught.
    std::vector<uint8_t> datagram(pData + at, pData + at + n);
    at += n;
    ullNow += 20;
    if (bRtcp) {
      CheckRtcp(&xSess, datagram.data(), n, ullNow);
    } else {
      uint32_t uiBad = xSess.xCounts.uiBadRtp;
      IFX_RTP_SessReceiveRtp(&xSess, datagram.data(), n, ullNow);
      x_IFX_RTP_Header h{};
      Require((xSess.xCounts.uiBadRtp == uiBad) == IFX_RTP_ReadHeader(datagram.data(), n, &h));
      CheckRtp(datagram.data(), n);
    }
  }
  // What the session learnt goes out in a compound that reads as valid.
  std::vector<uint8_t> report(1024);
  uint32_t uiLength = IFX_RTP_SessBuildReport(&xSess, true, 0, ullNow, report.data());
  Require(uiLength <= report.size() && IFX_RTP_RtcpIsValid(report.data(), uiLength));
  return 0;
}
