// Receiver statistics of the remote source after RFC 3550 Appendix A: the
// source is valid after two packets in sequence, sequence numbers extend
// over wraps, a large jump is believed only when the next packet follows it,
// and the report block carries cumulative and fraction lost, the extended
// highest sequence number, the interarrival jitter, LSR and DLSR.
// Unlike the appendix's sketch, "in sequence" means consecutive numbers in
// whatever order they came, and the packets of the probation are kept and
// delivered once the source is valid: a start whose first packets the
// network swapped would otherwise lose the first words of a call.
#include <algorithm>
#include <cstring>

#include "ifx_rtp_private.h"

namespace {

constexpr T_Qor_UInt32 kMinSequential = 2;
constexpr T_Qor_UInt32 kMaxDropout = 3000;
constexpr T_Qor_UInt32 kMaxMisorder = 100;
constexpr T_Qor_UInt32 kSeqMod = 1u << 16;
// A start the network reordered spans a few numbers; a held packet
// further off the validating one is a stray, not the stream's.
constexpr T_Qor_Int32 kReleaseReach = kIfxRtpHeldPackets;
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
  pRx->uiProbation = kMinSequential;  // on probation until validated
}

// How far b lies after a in sequence space, sign kept.
T_Qor_Int32 SeqDiff(T_Qor_UInt16 a, T_Qor_UInt16 b) { return static_cast<T_Qor_Int16>(b - a); }

bool IsHeld(const x_IFX_RTP_Receiver* pRx, T_Qor_UInt16 usSeq) {
  return std::any_of(pRx->axHeld, pRx->axHeld + pRx->ucHeld,
                     [&](const x_IFX_RTP_HeldPacket& x) { return x.usSeq == usSeq; });
}

// Keeps a packet of the probation, the oldest making room.
void Hold(x_IFX_RTP_Receiver* pRx, T_Qor_UInt16 usSeq, T_Qor_UInt64 ullArrivalMs,
          const T_Qor_UInt8* pPacket, T_Qor_UInt32 uiLength) {
  if (pRx->ucHeld == kIfxRtpHeldPackets) {
    std::move(pRx->axHeld + 1, pRx->axHeld + kIfxRtpHeldPackets, pRx->axHeld);
    --pRx->ucHeld;
  }
  x_IFX_RTP_HeldPacket& xHeld = pRx->axHeld[pRx->ucHeld++];
  xHeld.usSeq = usSeq;
  xHeld.ullArrivalMs = ullArrivalMs;
  const bool bFits = pPacket != nullptr && uiLength <= kIfxRtpHeldSize;
  xHeld.usLength = static_cast<T_Qor_UInt16>(bFits ? uiLength : 0);
  if (bFits) std::memcpy(xHeld.aucBytes, pPacket, uiLength);
}

// The run of consecutive held numbers that usSeq belongs to.
T_Qor_UInt32 RunThrough(const x_IFX_RTP_Receiver* pRx, T_Qor_UInt16 usSeq) {
  T_Qor_UInt32 uiRun = 1;
  for (auto s = static_cast<T_Qor_UInt16>(usSeq + 1); IsHeld(pRx, s); ++s) ++uiRun;
  for (auto s = static_cast<T_Qor_UInt16>(usSeq - 1); IsHeld(pRx, s); --s) ++uiRun;
  return uiRun;
}

// The source is valid with usSeq: the held packets near it are the
// stream's start, released in sequence order (a stray one far off is
// not); the statistics start from the lowest of them.
void Release(x_IFX_RTP_Receiver* pRx, T_Qor_UInt16 usSeq) {
  x_IFX_RTP_HeldPacket* pEnd =
      std::remove_if(pRx->axHeld, pRx->axHeld + pRx->ucHeld, [&](const x_IFX_RTP_HeldPacket& x) {
        const T_Qor_Int32 d = SeqDiff(usSeq, x.usSeq);
        return d > kReleaseReach || -d > kReleaseReach;
      });
  std::sort(pRx->axHeld, pEnd, [&](const x_IFX_RTP_HeldPacket& a, const x_IFX_RTP_HeldPacket& b) {
    return SeqDiff(usSeq, a.usSeq) < SeqDiff(usSeq, b.usSeq);
  });
  const T_Qor_UInt32 uiCount = static_cast<T_Qor_UInt32>(pEnd - pRx->axHeld);
  const T_Qor_UInt16 usLowest = pRx->axHeld[0].usSeq, usHighest = pEnd[-1].usSeq;
  InitSeq(pRx, usLowest);
  pRx->usMaxSeq = usHighest;
  if (usHighest < usLowest) pRx->uiCycles = kSeqMod;  // the start spans a wrap
  pRx->uiReceived = uiCount - 1;                      // the caller counts this one
  pRx->ucActive = 1;
  pRx->uiProbation = 0;
  pRx->ucHeld = 0;
  // The validating packet too long to keep: it is delivered as it is, and
  // the packets held before it go, as they did before they were kept.
  const bool bKept = std::any_of(pRx->axHeld, pEnd, [&](const x_IFX_RTP_HeldPacket& x) {
    return x.usSeq == usSeq && x.usLength > 0;
  });
  pRx->ucReleased = static_cast<T_Qor_UInt8>(bKept ? uiCount : 0);
}

// Appendix A.1; true when the packet counts as received.
bool UpdateSeq(x_IFX_RTP_Receiver* pRx, T_Qor_UInt16 usSeq, T_Qor_UInt64 ullArrivalMs,
               const T_Qor_UInt8* pPacket, T_Qor_UInt32 uiLength) {
  T_Qor_UInt16 usDelta = static_cast<T_Qor_UInt16>(usSeq - pRx->usMaxSeq);
  if (pRx->uiProbation > 0) {
    if (IsHeld(pRx, usSeq)) return false;  // a duplicate of the probation
    Hold(pRx, usSeq, ullArrivalMs, pPacket, uiLength);
    if (RunThrough(pRx, usSeq) < kMinSequential) return false;
    Release(pRx, usSeq);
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
                            T_Qor_UInt64 ullArrivalMs, T_Qor_UInt32 uiClockRate,
                            const T_Qor_UInt8* pPacket, T_Qor_UInt32 uiLength) {
  pRx->ucReleased = 0;
  if (pRx->uiSsrc != xHeader.uiSsrc || (pRx->ucActive == 0 && pRx->uiProbation == 0))
    StartSource(pRx, xHeader.uiSsrc, xHeader.usSequence);
  if (!UpdateSeq(pRx, xHeader.usSequence, ullArrivalMs, pPacket, uiLength)) return false;
  UpdateJitter(pRx, xHeader.uiTimestamp, ullArrivalMs, uiClockRate);
  pRx->ucHeard = 1;
  return true;
}

T_Qor_UInt32 IFX_RTP_ReceiverTakeReleased(x_IFX_RTP_Receiver* pRx, x_IFX_RTP_HeldPacket* pOut) {
  const T_Qor_UInt32 uiCount = pRx->ucReleased;
  std::copy(pRx->axHeld, pRx->axHeld + uiCount, pOut);
  pRx->ucReleased = 0;
  return uiCount;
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
