// Perceptually weighted speech and the open-loop pitch estimate that bounds
// the closed-loop search, with the tone, pitch and correlation inputs of the VAD.
#include "amrnb_enc_internal.h"

namespace amrnb_enc {

namespace {

// Filters speech into a weighted signal and picks one pitch lag from its correlations with its own
// past. Each search first scales the signal and fills a table of correlations, from which the lag,
// the tone flag and the high-passed maximum are derived. Most modes compare three lag ranges,
// while 10.2 kbit/s weights all lags and keeps a lag history in the encoder state, so its calls
// must follow signal order. The VAD fields are updated along the way only when DTX is enabled.
constexpr int kMaxLength = 160;
constexpr int16_t kShortLagPreference = 27853;  // 0.85

// The weighted signal, scaled for the correlations, reaching maxLag samples into the past.
struct ScaledSignal {
  int16_t buf[kMaxLag + kMaxLength];
  // Points into buf of the same object, so a plain copy of the struct would still refer to the
  // original's samples.
  int16_t* s;  // s[-maxLag .. length-1]
  int16_t shift;
  int16_t length;
  // Filled from minLag to maxLag only; lower entries stay unset.
  int32_t corr[kMaxLag + 1];
};

// Reads maxLag samples before signal, so the caller must keep that much history in front of it.
void ScaleForPitch(const int16_t* signal, int16_t maxLag, int16_t length, ScaledSignal* out) {
  out->s = out->buf + maxLag;
  out->length = length;
  int n = maxLag + length;
  const int16_t* from = signal - maxLag;
  int32_t e = MacDot(from, from, n);
  // The saturated maximum serves as the overflow sign, and the samples are divided by 8. An energy
  // below 2^20 is instead raised 64 times by the factor 8, which stays under 2^26.
  if (e == INT32_MAX) {
    for (int i = 0; i < n; i++) out->buf[i] = static_cast<int16_t>(from[i] >> 3);
    out->shift = 3;
  } else if (e < 0x100000) {
    for (int i = 0; i < n; i++) out->buf[i] = static_cast<int16_t>(from[i] * 8);
    out->shift = -3;
  } else {
    AmrNbCopy(from, out->buf, n);
    out->shift = 0;
  }
}

void PitchCorrelations(ScaledSignal* sig, int16_t maxLag, int16_t minLag) {
  for (int t = maxLag; t >= minLag; t--) sig->corr[t] = Dot2(sig->s, sig->s - t, sig->length);
}

void ToneDetect(AmrNbVadState* vad, int32_t t0, int32_t t1) {
  // Sets the newest tone bit when the correlation exceeds about 0.65 of the energy (42596 /
  // 65536). The upper limit on t1 keeps its rounded high word within 16 bits.
  if (t1 >= 0x8000 && t1 < 0x7FFF8000 && WSub(t0, 42596 * RoundHi(t1)) > 0) vad->tone |= 0x4000;
}

void ToneShift(AmrNbVadState* vad, bool oneLagPerFrame) {
  int16_t old = vad->tone;
  // Ages the flags before ToneDetect sets bit 14. With one lag per frame the history moves two
  // places and bit 13 is set as well: 0x4000 becomes 0x3000, otherwise 0x2000.
  vad->tone = static_cast<int16_t>(oneLagPerFrame ? ((old >> 2) | 0x2000) : (old >> 1));
}

// Strongest correlation in [lower, upper], normalised by the energy at that lag.
int16_t BestLagInRange(AmrNbEncoderState* st, const ScaledSignal& sig, int16_t* maxCorr,
                       bool scaleFlag, int16_t upper, int16_t lower, int16_t dtxEnabled) {
  int32_t max = INT32_MIN;
  int16_t p = upper;
  for (int t = upper; t >= lower; t--) {
    // Lags run downwards and equality wins, so the shortest of equal lags is kept.
    if (sig.corr[t] >= max) {
      max = sig.corr[t];
      p = static_cast<int16_t>(t);
    }
  }
  const int16_t* past = sig.s - p;
  int32_t e = Dot2(past, past, sig.length);
  if (dtxEnabled) ToneDetect(&st->vad, max, e);
  int32_t inv = AmrNbInvSqrt(e);
  if (scaleFlag) inv = WShl(inv, 1);
  int32_t n = AmrNbMpy32(max, inv);
  *maxCorr = scaleFlag ? static_cast<int16_t>(WShl(AmrNbShr32(n, sig.shift), 15) >> 16)
                       : static_cast<int16_t>(n);
  return p;
}

// Largest high-passed correlation relative to the high-passed energy (Q15): the VAD's complexity
// measure.
int16_t HighPassCorrMax(const ScaledSignal& sig, int16_t maxLag, int16_t minLag) {
  int32_t max = 0;
  for (int t = maxLag - 1; t > minLag; t--) {
    // Second difference of the correlation over lag; it needs both neighbours, hence the loop
    // leaves out the two end lags.
    int32_t v = Abs32(WSub(WSub(WShl(sig.corr[t], 1), sig.corr[t + 1]), sig.corr[t - 1]));
    if (v > max) max = v;
  }
  int32_t e0 = Dot2(sig.s, sig.s, sig.length);
  int32_t e1 = Dot2(sig.s, sig.s - 1, sig.length);
  int32_t d = Abs32(WSub(WShl(e0, 1), WShl(e1, 1)));
  // One shift less than full normalisation keeps the numerator below the denominator, as the
  // fractional division requires.
  int16_t s1 = static_cast<int16_t>(AmrNbNorm32(max) - 1);
  int16_t m = static_cast<int16_t>(AmrNbShl32(max, s1) >> 16);
  int16_t s2 = AmrNbNorm32(d);
  int16_t q = static_cast<int16_t>(WShl(d, s2) >> 16);
  int16_t c = q != 0 ? AmrNbDiv16(m, q) : 0;
  // The two values were shifted by different amounts; the difference is taken out of the quotient
  // again.
  int16_t s = static_cast<int16_t>(s1 - s2);
  return s >= 0 ? AmrNbShr16(c, s) : AmrNbShl16(c, static_cast<int16_t>(-s));
}

// Takes the best lag of three ranges and favours the shorter ones, since a multiple of the true
// pitch period correlates almost as well. With minLag 20 the ranges start at 80, 40 and 20.
int16_t OpenLoopLag(AmrNbEncoderState* st, int16_t mode, const int16_t* signal, int16_t minLag,
                    int16_t length, int16_t halfIndex, int16_t dtxEnabled) {
  // Must come before the searches, which may each set the newest tone flag.
  if (dtxEnabled) ToneShift(&st->vad, mode == kMode475 || mode == kMode515);
  ScaledSignal sig;
  ScaleForPitch(signal, kMaxLag, length, &sig);
  PitchCorrelations(&sig, kMaxLag, minLag);
  bool scaleFlag = mode == kMode122;
  int16_t m1, m2, m3;
  int16_t p1 = BestLagInRange(st, sig, &m1, scaleFlag, kMaxLag, static_cast<int16_t>(4 * minLag),
                              dtxEnabled);
  int16_t p2 = BestLagInRange(st, sig, &m2, scaleFlag, static_cast<int16_t>(4 * minLag - 1),
                              static_cast<int16_t>(2 * minLag), dtxEnabled);
  int16_t p3 = BestLagInRange(st, sig, &m3, scaleFlag, static_cast<int16_t>(2 * minLag - 1), minLag,
                              dtxEnabled);
  if (dtxEnabled && halfIndex == 1)
    st->vad.bestCorrelationHp = HighPassCorrMax(sig, kMaxLag, minLag);
  // A shorter range wins if it reaches more than 0.85 of the best so far. With maxima 1000, 860
  // and 732 the second beats 850, then the third beats 731, so the shortest lag is returned
  // although its correlation is the smallest.
  if (((m1 * kShortLagPreference) >> 15) < m2) {
    m1 = m2;
    p1 = p2;
  }
  if (((m1 * kShortLagPreference) >> 15) < m3) p1 = p3;
  return p1;
}

// 32-bit value times a Q15 weight, lowest bit cleared.
int32_t Weigh(int32_t v, int16_t w) {
  return WAdd(Mul2(static_cast<int16_t>(v >> 16), w), ((v & 0xFFFF) * w) >> 15) & ~1;
}

// Correlation maximum weighted towards short lags and, when the history is
// reliable, towards the median of past lags (10.2 kbit/s).
int16_t BestLagWeighted(AmrNbEncoderState* st, const ScaledSignal& sig, int16_t minLag,
                        int16_t* gainFlag, int16_t dtxEnabled) {
  const int16_t* w = st->tables->openLoopWeightTable;
  int32_t max = INT32_MIN;
  int16_t p = kMaxLag;
  // n equals 123 + t - medianLag throughout the loop. At the median the weight is w[127], and one
  // lag to either side gives w[126], so the table is used symmetrically.
  int n = 123 + kMaxLag - st->medianLag;
  for (int t = kMaxLag; t >= minLag; t--) {
    int32_t v = Weigh(sig.corr[t], w[kMaxLag - t]);
    if (st->weightFlag > 0) {
      v = Weigh(v, n <= 123 ? w[n + 4] : w[250 - n]);
      n--;
    }
    if (v >= max) {
      max = v;
      p = static_cast<int16_t>(t);
    }
  }
  const int16_t* past = sig.s - p;
  // The weights decide the lag only; the gain test uses the plain correlation and is positive when
  // it exceeds about 0.4 of the energy (26214 / 65536).
  int32_t t0 = Dot2(sig.s, past, sig.length);
  int32_t t1 = Dot2(past, past, sig.length);
  if (dtxEnabled) {
    ToneShift(&st->vad, false);
    ToneDetect(&st->vad, t0, t1);
  }
  *gainFlag = RoundHi(WSub(t0, 26214 * RoundHi(t1)));
  return p;
}

int16_t OpenLoopLagWeighted(AmrNbEncoderState* st, const int16_t* signal, int16_t minLag,
                            int16_t length, int16_t halfIndex, int16_t dtxEnabled) {
  ScaledSignal sig;
  ScaleForPitch(signal, kMaxLag, length, &sig);
  PitchCorrelations(&sig, kMaxLag, minLag);
  int16_t gainFlag;
  int16_t p = BestLagWeighted(st, sig, minLag, &gainFlag, dtxEnabled);
  st->openLoopGainFlag[halfIndex] = gainFlag;
  if (gainFlag > 0) {
    // Only lags that pass the gain test enter the history, so weakly correlated segments do not
    // disturb the median.
    for (int i = 4; i > 0; i--) st->lagHistory[i] = st->lagHistory[i - 1];
    st->lagHistory[0] = p;
    st->medianLag = AmrNbMedian(st->lagHistory, 5);
    st->adaptiveWeight = 32767;
  } else {
    st->medianLag = p;
    // Decays by 0.9 per failed test. Starting from 32767 it is still above 9830 after eleven
    // failures and falls below after twelve, which switches the median weighting off.
    st->adaptiveWeight = static_cast<int16_t>((st->adaptiveWeight * 29491) >> 15);
  }
  // Takes effect in the next search, as this one has already read the flag.
  st->weightFlag = st->adaptiveWeight >= 9830 ? 1 : 0;
  if (dtxEnabled && halfIndex == 1)
    st->vad.bestCorrelationHp = HighPassCorrMax(sig, kMaxLag, minLag);
  return p;
}

}  // namespace

// Handles two sub-frames, each with its own LPC set. speech needs ten samples of history before
// it, and mem carries the synthesis filter state from one sub-frame and call to the next.
void AmrNbWeightSpeech(const AmrNbTables* tables, int16_t mode, const int16_t* aHatHalf,
                       const int16_t* speech, int16_t mem[10], int16_t* wsp) {
  const int16_t* gamma1 = AmrNbGamma1(tables, mode);
  for (int k = 0; k < 2; k++) {
    int16_t ap1[11], ap2[11];
    AmrNbWeightLpc(aHatHalf + 11 * k, gamma1, ap1);
    AmrNbWeightLpc(aHatHalf + 11 * k, tables->gammaTable060, ap2);
    AmrNbResidual(ap1, speech + kSubframe * k, wsp + kSubframe * k);
    // Filtering in place works because the filter builds its output in a work buffer and copies it
    // out at the end.
    AmrNbSynthesisFilter(ap2, wsp + kSubframe * k, wsp + kSubframe * k, mem, true, false);
  }
}

int16_t AmrNbOpenLoopPitch(AmrNbEncoderState* st, int16_t mode, const int16_t* wsp,
                           int16_t halfIndex, int16_t dtxEnabled) {
  // Clears the gain flags in the modes that do not compute them, so no value from an earlier 10.2
  // kbit/s frame survives a mode change.
  if (mode != kMode102) st->openLoopGainFlag[0] = st->openLoopGainFlag[1] = 0;
  switch (mode) {
    case kMode475:
    case kMode515: return OpenLoopLag(st, mode, wsp, 20, kFrame, halfIndex, dtxEnabled);
    case kMode102: return OpenLoopLagWeighted(st, wsp, 20, 80, halfIndex, dtxEnabled);
    case kMode122: return OpenLoopLag(st, mode, wsp, 18, 80, halfIndex, dtxEnabled);
    default: return OpenLoopLag(st, mode, wsp, 20, 80, halfIndex, dtxEnabled);
  }
}

void AmrNbVadPitchDetect(AmrNbVadState* vad, const int16_t lags[2]) {
  int16_t count = 0;
  for (int i = 0; i < 2; i++) {
    if (AmrNbAbs16(static_cast<int16_t>(vad->lastOpenLoopLag - lags[i])) < 4) count++;
    // Updated inside the loop, so the second lag is compared with the first, not with the previous
    // frame.
    vad->lastOpenLoopLag = lags[i];
  }
  vad->pitch = static_cast<int16_t>(vad->pitch >> 1);
  // Each frame counts at most 2, so the flag needs both lags stable in this frame and in the one
  // before. After a last lag of 50, the lags 52 and 53 count 2.
  if (vad->stableLagCount + count >= 4) vad->pitch |= 0x4000;
  vad->stableLagCount = count;
}

}  // namespace amrnb_enc
