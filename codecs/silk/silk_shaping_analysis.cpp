// SILK noise-shape analysis: how loud the coding noise of a frame may be and
// how it is to be shaped. From the SNR target, the buffered rate, the
// detector's measures and the pitch result come the frame's SNR and
// qualities; per subframe an LPC analysis of a windowed stretch of the input
// (warped at higher complexity) gives the gain and the two shaping filters,
// and the low-frequency, tilt and harmonic shaping follow.
#include <algorithm>
#include <cstring>

#include "silk_encoder.h"
#include "silk_lpc.h"
#include "silk_math.h"

namespace {

// Turns one frame of input into noise-shaping controls in fixed-point arithmetic, where a Qn value
// is the real number times 2^n. SilkShapingAnalysis first settles the qualities and the adjusted
// SNR, then runs a chain per subframe: autocorrelation, SchurWide, ReflToPredQ24, bandwidth
// expansion and WarpedCoefsLimit. The raw gains are scaled by the adjusted SNR and given a floor
// after that loop. Smoothed gain, harmonic and tilt values in SilkEncoderState carry over between
// calls, so frames must be analysed in stream order, with signal type, pitch lags and detector
// measures already filled in.
int32_t W(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} * b) >> 16); }
int32_t Rnd(int32_t v, int n) { return ((v >> (n - 1)) + 1) >> 1; }
int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Passes the samples through a chain of first-order all-pass sections and correlates their outputs
// with the current sample, held in s[0]. Sections are handled in pairs, so order must be even.
void WarpedAutocorrelation(int32_t* corr, int* scale, const int16_t* in, int32_t warpQ16,
                           int length, int order) {
  int32_t s[kSilkMaxOrder + 1] = {};
  int64_t acc[kSilkMaxOrder + 1] = {};
  const int64_t warp = static_cast<int16_t>(warpQ16);
  for (int n = 0; n < length; ++n) {
    int32_t t1 = SilkShlWrap(in[n], 14);
    int32_t t2 = 0;
    for (int i = 0; i < order; i += 2) {
      t2 = static_cast<int32_t>(s[i] + (((int64_t{s[i + 1]} - t1) * warp) >> 16));
      s[i] = t1;
      acc[i] += (int64_t{t1} * s[0]) >> 18;
      t1 = static_cast<int32_t>(s[i + 1] + (((int64_t{s[i + 2]} - t2) * warp) >> 16));
      s[i + 1] = t2;
      acc[i + 1] += (int64_t{t2} * s[0]) >> 18;
    }
    s[order] = t1;
    acc[order] += (int64_t{t1} * s[0]) >> 18;
  }
  // Samples enter in Q14 and products drop 18 bits, so acc is in Q10. The shift aims at 35 leading
  // zeros in acc[0], which fits corr into 32 bits: with 30 leading zeros lsh is -5, corr is in Q5
  // and scale is -5.
  const int lsh = std::clamp(SilkLeadingZeros64(static_cast<uint64_t>(acc[0])) - 35, -22, 20);
  *scale = -(10 + lsh);
  for (int i = 0; i <= order; ++i)
    corr[i] = static_cast<int32_t>(lsh >= 0 ? acc[i] * (int64_t{1} << lsh) : acc[i] >> -lsh);
}

// Schur recursion on 32-bit pairs: reflection coefficients (Q16) and the
// residual energy.
int32_t SchurWide(int32_t* rcQ16, const int32_t* c, int order) {
  if (c[0] <= 0) {
    std::fill_n(rcQ16, order, 0);
    return 0;
  }
  int32_t u[kSilkMaxOrder + 1] = {}, v[kSilkMaxOrder + 1] = {};
  for (int k = 0; k <= order; ++k) u[k] = v[k] = c[k];
  for (int k = 0; k < order; ++k) {
    // With c = {1000, 500} the ratio is -0.5, stored as -32768 in Q16, and v[0] falls to 750, the
    // energy left after one prediction step.
    const int32_t r = SilkDivideToQ(-u[k + 1], v[0], 31);
    rcQ16[k] = Rnd(r, 15);
    for (int n = 0; n < order - k; ++n) {
      const int32_t a = u[n + k + 1], b = v[n];
      u[n + k + 1] = Sat32(a + ((2 * int64_t{b} * r) >> 32));
      v[n] = Sat32(b + ((2 * int64_t{a} * r) >> 32));
    }
  }
  return v[0];
}

// Step-up recursion from reflection to prediction coefficients. The copy is needed because a[n]
// reads its mirror entry, which the same loop overwrites. A first reflection of -32768 (-0.5)
// gives a[0] = 8388608, or 0.5 in Q24.
void ReflToPredQ24(int32_t* a, const int32_t* rcQ16, int order) {
  for (int k = 0; k < order; ++k) {
    int32_t copy[kSilkMaxOrder];
    std::memcpy(copy, a, sizeof(int32_t) * static_cast<size_t>(k));
    for (int n = 0; n < k; ++n) a[n] += W(copy[k - n - 1], rcQ16[k]);
    a[k] = -SilkShlWrap(rcQ16[k], 8);
  }
}

// Evaluates the warped predictor's polynomial by Horner's rule, from the highest coefficient down.
// The sum is in Q24, so 2^40 divided by it is a Q16 gain.
int32_t WarpedGain(const int32_t* a, int32_t warpQ16, int order) {
  int64_t g = a[order - 1];
  for (int i = order - 2; i >= 0; --i) g = a[i] + ((g * -warpQ16) >> 16);
  g = (1 << 24) + ((g * warpQ16) >> 16);
  return SilkReciprocalToQ(Sat32(g), 40);
}

// Rewrites warped coefficients so that the leading one is 1, returning the Q16 gains used so that
// WarpedCoefsLimit can undo them. The loop runs downwards because each step needs the already
// updated higher coefficient. A zero warp gives gains of 65536 and changes nothing.
void ToMonic(int32_t* as, int32_t* aa, int32_t warpQ16, int order, int32_t* gs, int32_t* ga) {
  for (int i = order - 1; i > 0; --i) {
    as[i - 1] += static_cast<int32_t>((int64_t{as[i]} * -warpQ16) >> 16);
    aa[i - 1] += static_cast<int32_t>((int64_t{aa[i]} * -warpQ16) >> 16);
  }
  const int32_t nom = 65536 + static_cast<int32_t>((int64_t{-warpQ16} * warpQ16) >> 16);
  *gs = SilkDivideToQ(nom, (1 << 24) + static_cast<int32_t>((int64_t{as[0]} * warpQ16) >> 16), 24);
  *ga = SilkDivideToQ(nom, (1 << 24) + static_cast<int32_t>((int64_t{aa[0]} * warpQ16) >> 16), 24);
  for (int i = 0; i < order; ++i) {
    as[i] = W(*gs, as[i]);
    aa[i] = W(*ga, aa[i]);
  }
}

// Bounds the coefficients of both filters by limit (Q24), expanding their
// bandwidth a little at a time.
void WarpedCoefsLimit(int32_t* as, int32_t* aa, int32_t warpQ16, int32_t limit, int order) {
  int32_t gs = 0, ga = 0;
  ToMonic(as, aa, warpQ16, order, &gs, &ga);
  for (int iter = 0; iter < 10; ++iter) {
    int32_t m = -1;
    int idx = 0;
    for (int i = 0; i < order; ++i) {
      const int32_t v = std::max(SilkAbs(as[i]), SilkAbs(aa[i]));
      if (v > m) {
        m = v;
        idx = i;
      }
    }
    if (m <= limit) return;
    // Undoes ToMonic, since the expansion must act on the original form. This loop runs upwards so
    // that as[i] is still unmodified when as[i - 1] needs it.
    for (int i = 1; i < order; ++i) {
      as[i - 1] += static_cast<int32_t>((int64_t{as[i]} * warpQ16) >> 16);
      aa[i - 1] += static_cast<int32_t>((int64_t{aa[i]} * warpQ16) >> 16);
    }
    gs = SilkReciprocalToQ(gs, 32);
    ga = SilkReciprocalToQ(ga, 32);
    for (int i = 0; i < order; ++i) {
      as[i] = W(gs, as[i]);
      aa[i] = W(ga, aa[i]);
    }
    // The cut grows with the excess and with the pass number, and shrinks for a higher index,
    // where the chirp acts at a higher power. A peak of 5.0 at index 0 on the first pass gives a
    // chirp of about 54390, or 0.83.
    const int32_t over = Sat32((int64_t{m} - limit) * (819 + 102 * iter) >> 16);
    const int32_t chirp = 64881 - SilkDivideToQ(over, Sat32(int64_t{m} * (idx + 1)), 22);
    SilkBandwidthExpand32(as, order, chirp);
    SilkBandwidthExpand32(aa, order, chirp);
    ToMonic(as, aa, warpQ16, order, &gs, &ga);
  }
}

// Inverse prediction gain (Q30) of Q24 coefficients, taken at Q16.
int32_t InversePredictionGain(const int32_t* aQ24, int order) {
  int32_t q16[kSilkMaxOrder];
  for (int i = 0; i < order; ++i) q16[i] = Rnd(aQ24[i], 8);
  int32_t inv = 0;
  SilkLpcIsStableQ16(q16, order, &inv);
  return inv;
}

// Measures how much the log energy jumps between ten 2 ms blocks. One unit per sample is added to
// the energy so that a silent block still has a usable logarithm. A total variation of 640 lands
// on the sigmoid's midpoint, 128 in Q8.
int32_t Sparseness(const SilkEncoderState& s, const int16_t* residual) {
  const int block = 2 * s.internalKhz;
  int32_t variation = 0, previous = 0;
  for (int b = 0; b < 10; ++b) {
    int32_t energy = 0;
    int shift = 0;
    SilkEnergyWithShift(residual + b * block, block, &energy, &shift);
    energy += block >> shift;
    const int32_t l = SilkLog2Approx(energy);
    if (b > 0) variation += SilkAbs(l - previous);
    previous = l;
  }
  return SilkSigmoid(((variation - 640) * 6554) >> 16) >> 7;
}

}  // namespace

void SilkShapingAnalysis(SilkEncoderFrameControl* c, SilkEncoderState* s, const int16_t* residual,
                         const int16_t* x) {
  const int32_t act = s->speechActivityQ8;
  const bool voiced = c->signalType == 0;
  // Lowers the SNR by 1 dB per 20 ms of buffered data: 2560 * 3277 >> 16 is 128, which is 1.0 in
  // Q7.
  c->frameSnrQ7 = s->snrTargetQ7 - (((s->channelBufferMs << 7) * 3277) >> 16);
  if (act > 128) c->frameSnrQ7 -= s->fecSnrCompQ8 >> 1;
  const int32_t iq = (c->bandQualityQ15[0] + c->bandQualityQ15[1]) >> 2;
  const int32_t cq = SilkSigmoid(Rnd(c->frameSnrQ7 - 2304, 4)) >> 1;
  c->inputQualityQ14 = iq;
  c->codingQualityQ14 = cq;
  int32_t b = 256 - act;
  b = ((b << 8) * b) >> 16;
  const int64_t quality = ((16384 + iq) * int64_t{cq}) >> 16;
  // Low activity lowers the target by up to 4 dB: with act = 0 and both qualities at 16384, b is
  // 256, quality is 8192 and the term is -512 in Q7.
  int32_t adjusted = c->frameSnrQ7 + static_cast<int32_t>((int64_t{-16 * b} * quality) >> 16);
  if (voiced) {
    adjusted += (512 * s->ltpCorrQ15) >> 16;
    c->quantOffsetType = 0;
    c->sparsenessQ8 = 0;
  } else {
    // The correction is zero at 15 dB (1920 * 1.6 = 3072), positive below and negative above, and
    // fades out as input quality nears 1.
    adjusted += static_cast<int32_t>(
        ((3072 + ((-104858 * int64_t{c->frameSnrQ7}) >> 16)) * (16384 - iq)) >> 16);
    c->sparsenessQ8 = Sparseness(*s, residual);
    c->quantOffsetType = c->sparsenessQ8 > 192 ? 0 : 1;
    adjusted += c->sparsenessQ8 - 128;
  }
  const int32_t sp = static_cast<int32_t>((int64_t{c->pitchPredGainQ16} * 66) >> 16);
  const int32_t bw = SilkDivideToQ(62259, 65536 + W(sp, sp), 16);
  const int32_t delta = ((65536 - 3 * cq) * 655) >> 16;
  const int32_t bw2 = bw + delta;
  // a1 is copied from a2 after bw2 has been applied, so bw1 is the Q16 ratio of the two bandwidths
  // rather than a full factor. Splitting the scaling into << 14 and >> 2 stays within 32 bits.
  const int32_t bw1 = ((bw - delta) << 14) / (bw2 >> 2);
  const int32_t warp = s->warpQ16 > 0 ? s->warpQ16 + ((cq * 2621) >> 16) : 0;
  const int order = s->shapeOrder;
  const int window = 5 * s->internalKhz + 2 * s->shapeLookahead;
  const int flat = 5 * s->internalKhz;
  const int slope = (window - flat) >> 1;
  for (int k = 0; k < kSilkSubframes; ++k) {
    // The window starts shapeLookahead samples before the subframe, so x needs valid samples ahead
    // of the frame and beyond its end.
    const int16_t* start = x - s->shapeLookahead + k * s->subframeLength;
    int16_t windowed[5 * 24 + 2 * 5 * 24];
    SilkSineWindow(windowed, start, 1, slope);
    std::memcpy(windowed + slope, start + slope, static_cast<size_t>(flat) * sizeof(int16_t));
    SilkSineWindow(windowed + slope + flat, start + slope + flat, 2, slope);
    int32_t corr[kSilkMaxOrder + 1];
    int scale = 0;
    if (s->warpQ16 > 0) {
      WarpedAutocorrelation(corr, &scale, windowed, warp, window, order);
    } else {
      SilkAutocorrelation(corr, &scale, windowed, window, order + 1);
    }
    // Adds about 1/100000 of the energy, and at least 1, so that a silent window still gives
    // SchurWide a positive divisor.
    corr[0] += std::max(((corr[0] >> 4) * int64_t{10}) >> 16, int64_t{1});
    int32_t rc[kSilkMaxOrder];
    int32_t energy = SchurWide(rc, corr, order);
    int32_t a2[kSilkMaxOrder] = {};
    ReflToPredQ24(a2, rc, order);
    int q = -scale;
    // The square root halves the Q format, so q must be even. For q = 7 the energy is halved to
    // Q6, the root is in Q3 and the shift to Q16 is 13.
    if (q & 1) {
      q -= 1;
      energy >>= 1;
    }
    const int32_t root = SilkSquareRoot(energy);
    const int shift = 16 - q / 2;
    c->gainsQ16[k] =
        shift >= 0 ? SilkShlSat32(root, std::min(shift, 31)) : root >> std::min(-shift, 31);
    if (s->warpQ16 > 0) {
      const int32_t g = W(c->gainsQ16[k], WarpedGain(a2, warp, order));
      c->gainsQ16[k] = g < 0 ? INT32_MAX : g;
    }
    SilkBandwidthExpand32(a2, order, bw2);
    int32_t a1[kSilkMaxOrder];
    std::memcpy(a1, a2, sizeof a1);
    SilkBandwidthExpand32(a1, order, bw1);
    // The pre-gain is 0.3 plus 0.7 times the ratio of the inverse gains, so equal gains give about
    // 16384, or 1.0. It is taken before WarpedCoefsLimit changes the coefficients.
    const int32_t p2 =
        static_cast<int32_t>(((int64_t{InversePredictionGain(a2, order)} * 22938) >> 16) << 1);
    const int32_t p1 = InversePredictionGain(a1, order);
    c->preGainQ14[k] = 4915 + SilkDivideToQ(p2, std::max(p1, 1), 14);
    // The limit is 3.999 in Q24, which rounds to 32760 in Q13 and so fits the 16-bit outputs
    // below.
    WarpedCoefsLimit(a2, a1, warp, 67092087, order);
    for (int i = 0; i < kSilkMaxOrder; ++i) {
      c->shapeAnaQ13[k][i] = i < order ? SilkClip16(Rnd(a1[i], 11)) : 0;
      c->shapeSynQ13[k][i] = i < order ? SilkClip16(Rnd(a2[i], 11)) : 0;
    }
  }
  // An adjusted SNR of 0 gives 65536, a factor of 1.0; 20 dB (2560) gives the exponent 1639 and a
  // factor of about 0.11.
  const int32_t mult =
      SilkExp2Approx(2048 - static_cast<int32_t>((int64_t{adjusted} * 10486) >> 16));
  const int32_t add = Sat32(int64_t{101376} + (s->avgGainQ16 >> 8));
  for (int k = 0; k < kSilkSubframes; ++k) {
    const int32_t g = W(c->gainsQ16[k], mult);
    c->gainsQ16[k] = g < 0 ? INT32_MAX : g;
  }
  for (int k = 0; k < kSilkSubframes; ++k) {
    // The floor uses the average from before this frame. The average then moves by at most about
    // 1/1000 of the difference per subframe, and not at all when activity is zero.
    c->gainsQ16[k] = Sat32(int64_t{c->gainsQ16[k]} + add);
    s->avgGainQ16 =
        Sat32(s->avgGainQ16 + ((int64_t{c->gainsQ16[k]} - s->avgGainQ16) * Rnd(act, 2) >> 16));
  }
  int32_t pre = 65536 + Rnd(3355443 + 410 * cq, 10);
  if (c->inputTiltQ15 <= 0 && !voiced && (s->internalKhz == 24 || s->internalKhz == 16)) {
    // Activity and sparseness are the 16-bit factors; their product (up to
    // 65280) is not: cut to 16 bits it turned the strongest de-essing into a boost.
    const int32_t ess = W(-c->inputTiltQ15, act * (256 - c->sparsenessQ8));
    // A flat tilt gives 2048 and leaves pre alone. At 24 kHz the largest ess, 32640, gives 2008, a
    // factor of about 0.81.
    const int32_t t =
        2048 - static_cast<int32_t>((int64_t{ess} * (s->internalKhz == 24 ? 81 : 40)) >> 16);
    pre = t < 0 ? 0 : W(pre, SilkExp2Approx(t));
  }
  for (int32_t& g : c->preGainQ14) g = static_cast<int32_t>((int64_t{pre} * g) >> 16);
  const int32_t strength = 3 * (65536 + static_cast<int16_t>(c->bandQualityQ15[0] - 32768));
  int32_t tilt = -19661;
  for (int k = 0; k < kSilkSubframes; ++k) {
    int32_t bq = 0, upper = 0;
    if (voiced) {
      bq = 3277 / s->internalKhz + 49152 / std::max(c->pitchLags[k], 1);
      upper = 16384 - bq - static_cast<int32_t>((int64_t{strength} * bq) >> 16);
    } else {
      bq = 21299 / s->internalKhz;
      upper = 16384 - bq - static_cast<int32_t>((int64_t{strength} * ((39322 * bq) >> 16)) >> 16);
    }
    // Packs two Q14 coefficients into one word. A voiced lag of 100 at 16 kHz gives bq = 695; at
    // strength 3.0 the upper half is 13604 and the lower -15689.
    c->lfShapeQ14[k] =
        static_cast<int32_t>((static_cast<uint32_t>(upper) << 16) | ((bq - 16384) & 65535));
  }
  if (voiced)
    tilt = -19661 - static_cast<int32_t>((45875 * ((5872026 * int64_t{act}) >> 16)) >> 16);
  int32_t boost =
      static_cast<int32_t>(((((131072 - (int64_t{cq} << 3)) * s->ltpCorrQ15) >> 16) * 6554) >> 16);
  boost += ((65536 - (iq << 2)) * 6554) >> 16;
  int32_t harm = 0;
  if (voiced) {
    harm = 19661 + static_cast<int32_t>(
                       ((65536 - (((262144 - (int64_t{cq} << 4)) * iq) >> 16)) * 13107) >> 16);
    // The correlation is shifted to Q30 so that its root is in Q15; doubling then keeps harm in
    // Q16.
    harm = static_cast<int32_t>(((int64_t{harm} << 1) * SilkSquareRoot(s->ltpCorrQ15 << 15)) >> 16);
  }
  for (int k = 0; k < kSilkSubframes; ++k) {
    // Each subframe covers 40% of the remaining distance to its target, so a voicing change fades
    // in or out instead of jumping.
    s->harmBoostSmoothQ16 +=
        static_cast<int32_t>((int64_t{boost - s->harmBoostSmoothQ16} * 26214) >> 16);
    s->harmShapeSmoothQ16 +=
        static_cast<int32_t>((int64_t{harm - s->harmShapeSmoothQ16} * 26214) >> 16);
    s->tiltSmoothQ16 += static_cast<int32_t>((int64_t{tilt - s->tiltSmoothQ16} * 26214) >> 16);
    c->harmBoostQ14[k] = Rnd(s->harmBoostSmoothQ16, 2);
    c->harmShapeQ14[k] = Rnd(s->harmShapeSmoothQ16, 2);
    c->tiltQ14[k] = Rnd(s->tiltSmoothQ16, 2);
  }
  // Reports the base warp, without the coding-quality term added for the analysis.
  c->shapeWarpQ16 = s->warpQ16;
}
