// Receiver statistics of the remote source after RFC 3550 Appendix A: the
// source is valid after two packets in sequence, sequence numbers extend
// over wraps, a large jump is believed only when the next packet follows it,
// and the report block carries cumulative and fraction lost, the extended
// highest sequence number, the interarrival jitter, LSR and DLSR.
#include "ifx_rtp_private.h"

namespace {

constexpr T_Qor_UInt32 kMinSequential = 2;
constexpr T_Qor_UInt32 kMaxDropout = 3000;
constexpr T_Qor_UInt32 kMaxMisorder = 100;
constexpr T_Qor_UInt32 kSeqMod = 1u << 16;
constexpr T_Qor_Int32 kMaxLost = 0x7FFFFF, kMinLost = -0x800000;  // the 24-bit field

void InitSeq(x_IFX_RTP_Receiver* pRx, T_Qor_UInt16 usSeq) {
  pRx->uiBaseSeq = usSeq;
  pRx->usMaxSeq = usSeq;
  pRx->uiBadSeq = kSeqMod + 1;  // so that seq == bad_seq is false
  pRx->uiCycles = 0;
  pRx->uiReceived = 0;
  pRx->uiReceivedPrior = 0;
  pRx->uiExpectedPrior = 0;
  pRx->ucTransitSet = 0;
}

// A new SSRC starts its probation; what was known of the old one goes.
void StartSource(x_IFX_RTP_Receiver* pRx, T_Qor_UInt32 uiSsrc, T_Qor_UInt16 usSeq) {
  *pRx = x_IFX_RTP_Receiver{};
  pRx->uiSsrc = uiSsrc;
  InitSeq(pRx, usSeq);
  pRx->usMaxSeq = static_cast<T_Qor_UInt16>(usSeq - 1);
  pRx->uiProbation = kMinSequential;
}

// Appendix A.1; true when the packet counts as received.
bool UpdateSeq(x_IFX_RTP_Receiver* pRx, T_Qor_UInt16 usSeq) {
  T_Qor_UInt16 usDelta = static_cast<T_Qor_UInt16>(usSeq - pRx->usMaxSeq);
  if (pRx->uiProbation > 0) {
    if (usSeq != static_cast<T_Qor_UInt16>(pRx->usMaxSeq + 1)) {
      pRx->uiProbation = kMinSequential - 1;
      pRx->usMaxSeq = usSeq;
      return false;
    }
    pRx->usMaxSeq = usSeq;
    if (--pRx->uiProbation > 0) return false;
    // Validated: the packets of the probation count as received too.
    InitSeq(pRx, usSeq);
    pRx->uiBaseSeq = static_cast<T_Qor_UInt16>(usSeq - (kMinSequential - 1));
    pRx->uiReceived = kMinSequential - 1;
    pRx->ucActive = 1;
  } else if (usDelta < kMaxDropout) {
    if (usSeq < pRx->usMaxSeq) pRx->uiCycles += kSeqMod;  // wrapped
    pRx->usMaxSeq = usSeq;
  } else if (usDelta <= kSeqMod - kMaxMisorder) {
    if (usSeq != pRx->uiBadSeq) {
      pRx->uiBadSeq = (usSeq + 1u) & (kSeqMod - 1);
      return false;
    }
    // Two packets in sequence after a jump: the sender restarted.
    InitSeq(pRx, usSeq);
  }
  // Otherwise a duplicate or a packet out of order: counted all the same.
  ++pRx->uiReceived;
  return true;
}

// Appendix A.8, in timestamp units scaled by 16 to keep the fraction.
void UpdateJitter(x_IFX_RTP_Receiver* pRx, T_Qor_UInt32 uiTimestamp, T_Qor_UInt64 ullArrivalMs,
                  T_Qor_UInt32 uiClockRate) {
  T_Qor_UInt32 uiArrival = static_cast<T_Qor_UInt32>(ullArrivalMs * uiClockRate / 1000);
  T_Qor_UInt32 uiTransit = uiArrival - uiTimestamp;
  T_Qor_Int32 iDelta = static_cast<T_Qor_Int32>(uiTransit - pRx->uiTransit);
  pRx->uiTransit = uiTransit;
  if (!pRx->ucTransitSet) {
    pRx->ucTransitSet = 1;
    return;
  }
  T_Qor_UInt32 uiDelta =
      iDelta < 0 ? 0u - static_cast<T_Qor_UInt32>(iDelta) : static_cast<T_Qor_UInt32>(iDelta);
  pRx->uiJitter += uiDelta - ((pRx->uiJitter + 8) >> 4);
}

}  // namespace

bool IFX_RTP_ReceiverUpdate(x_IFX_RTP_Receiver* pRx, const x_IFX_RTP_Header& xHeader,
                            T_Qor_UInt64 ullArrivalMs, T_Qor_UInt32 uiClockRate) {
  if (pRx->uiSsrc != xHeader.uiSsrc || (pRx->ucActive == 0 && pRx->uiProbation == 0))
    StartSource(pRx, xHeader.uiSsrc, xHeader.usSequence);
  if (!UpdateSeq(pRx, xHeader.usSequence)) return false;
  UpdateJitter(pRx, xHeader.uiTimestamp, ullArrivalMs, uiClockRate);
  pRx->ucHeard = 1;
  return true;
}

T_Qor_UInt32 IFX_RTP_ReceiverExpected(const x_IFX_RTP_Receiver& xRx) {
  if (xRx.ucActive == 0) return 0;
  return xRx.uiCycles + xRx.usMaxSeq - xRx.uiBaseSeq + 1;
}

void IFX_RTP_ReceiverBlock(x_IFX_RTP_Receiver* pRx, T_Qor_UInt64 ullNowMs,
                           x_IFX_RTP_ReportBlock* pBlock) {
  T_Qor_UInt32 uiExpected = IFX_RTP_ReceiverExpected(*pRx);
  T_Qor_Int64 llLost = static_cast<T_Qor_Int64>(uiExpected) - pRx->uiReceived;
  pBlock->uiSsrc = pRx->uiSsrc;
  pBlock->iCumulativeLost = static_cast<T_Qor_Int32>(llLost > kMaxLost   ? kMaxLost
                                                     : llLost < kMinLost ? kMinLost
                                                                         : llLost);
  T_Qor_UInt32 uiExpectedInterval = uiExpected - pRx->uiExpectedPrior;
  T_Qor_UInt32 uiReceivedInterval = pRx->uiReceived - pRx->uiReceivedPrior;
  pRx->uiExpectedPrior = uiExpected;
  pRx->uiReceivedPrior = pRx->uiReceived;
  T_Qor_Int64 llLostInterval = static_cast<T_Qor_Int64>(uiExpectedInterval) - uiReceivedInterval;
  pBlock->ucFractionLost =
      uiExpectedInterval == 0 || llLostInterval <= 0
          ? 0
          : static_cast<T_Qor_UInt8>((llLostInterval << 8) / uiExpectedInterval);
  pBlock->uiExtendedHighest = pRx->uiCycles + pRx->usMaxSeq;
  pBlock->uiJitter = pRx->uiJitter >> 4;
  pBlock->uiLsr = pRx->ucHaveSr ? pRx->uiLsr : 0;
  // The delay since that SR in units of 1/65536 s.
  pBlock->uiDlsr = pRx->ucHaveSr
                       ? static_cast<T_Qor_UInt32>((ullNowMs - pRx->ullSrArrivalMs) * 65536 / 1000)
                       : 0;
  pRx->ucHeard = 0;
}
