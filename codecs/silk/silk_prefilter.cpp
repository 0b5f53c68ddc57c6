// SILK noise-shaping prefilter: the analysis half of the noise shaping,
// applied to the frame before quantisation. With the quantiser's synthesis
// half it puts the coding noise under the spectral envelope of the signal
// instead of leaving it white.
#include "silk_encoder.h"
#include "silk_math.h"

// Runs the input through a chain of first-order all-pass sections and subtracts the weighted taps.
// s holds order + 1 values that carry over between calls, and order must be even because sections
// are handled in pairs. With warpQ16 = 0 the chain is a plain delay line.
void SilkWarpedAnalysisFilter(int32_t* s, int16_t* out, const int16_t* a, const int16_t* in,
                              int32_t warpQ16, int length, int order) {
  const int16_t warp = static_cast<int16_t>(warpQ16);
  for (int n = 0; n < length; ++n) {
    int32_t t2 = SilkMacShr16(s[0], s[1], warp);
    s[0] = SilkShlWrap(in[n], 14);
    int32_t t1 = SilkMacShr16(s[1], SilkSubWrap(s[2], t2), warp);
    s[1] = t2;
    int32_t acc = SilkMulShr16(t2, a[0]);
    for (int i = 2; i < order; i += 2) {
      t2 = SilkMacShr16(s[i], SilkSubWrap(s[i + 1], t1), warp);
      s[i] = t1;
      acc = SilkMacShr16(acc, t1, a[i - 1]);
      t1 = SilkMacShr16(s[i + 1], SilkSubWrap(s[i + 2], t2), warp);
      s[i + 1] = t2;
      acc = SilkMacShr16(acc, t2, a[i]);
    }
    s[order] = t1;
    acc = SilkMacShr16(acc, t1, a[order - 1]);
    out[n] = SilkClip16(in[n] - SilkRoundShift(acc, 11));
  }
}

namespace {

// A power of two, so positions can wrap with a mask.
constexpr int kShapeRing = 512;

// The low-frequency and tilt recursion and the harmonic comb of one
// subframe, from the pre-emphasised residual y (Q12).
void PrefilterSubframe(SilkPrefilterState* p, const int32_t* yQ12, int16_t* out,
                       int32_t harmonicPacked, int32_t tiltQ14, int32_t lfPacked, int lag,
                       int length) {
  const int16_t harmLow = SilkPackedLow(harmonicPacked), harmHigh = SilkPackedHigh(harmonicPacked);
  for (int n = 0; n < length; ++n) {
    int32_t comb = 0;
    if (lag > 0) {
      // The ring is written downwards, so higher indices are older. ltpShapePos still points at
      // the previous sample, which puts i - 1 exactly lag samples back.
      const int i = lag + p->ltpShapePos;
      const int16_t* ring = p->ltpShapeBuf;
      comb = ring[(i - 2) & (kShapeRing - 1)] * harmLow +
             ring[(i - 1) & (kShapeRing - 1)] * harmHigh + ring[i & (kShapeRing - 1)] * harmLow;
    }
    const int32_t tilt = SilkMulShr16(p->lfArQ12, tiltQ14);
    const int32_t lf = SilkAddWrap(SilkMulShr16(p->lfArQ12, SilkPackedHigh(lfPacked)),
                                   SilkMulShr16(p->lfMaQ12, SilkPackedLow(lfPacked)));
    // tilt and lf come from the old states, so both are computed before either state is replaced.
    // The shifts by 2 return Q10 products to Q12.
    p->lfArQ12 = SilkSubWrap(yQ12[n], SilkShlWrap(tilt, 2));
    p->lfMaQ12 = SilkSubWrap(p->lfArQ12, SilkShlWrap(lf, 2));
    p->ltpShapePos = (p->ltpShapePos - 1) & (kShapeRing - 1);
    // The sample is stored before the comb is subtracted, so the comb does not feed back into
    // itself.
    p->ltpShapeBuf[p->ltpShapePos] = SilkClip16(SilkRoundShift(p->lfMaQ12, 12));
    out[n] = SilkClip16(SilkRoundShift(SilkSubWrap(p->lfMaQ12, comb), 12));
  }
}

}  // namespace

void SilkShapingPrefilter(SilkPrefilterState* p, const SilkEncoderFrameControl& c,
                          const SilkEncoderState& s, const int16_t* x, int16_t* xfw) {
  const int sub = s.subframeLength;
  for (int k = 0; k < kSilkSubframes; ++k) {
    const int lag = c.signalType == 0 ? c.pitchLags[k] : p->lagPrev;
    const int32_t hQ12 =
        static_cast<int32_t>((int64_t{c.harmShapeQ14[k]} * (16384 - c.harmBoostQ14[k])) >> 16);
    // Packs comb taps of a quarter, a half and a quarter of hQ12: 1536 gives 768 in the high half
    // and 384 in the low.
    const int32_t packed = SilkShlWrap(hQ12 >> 1, 16) | ((hQ12 >> 2) & 65535);
    int16_t r[kSilkMaxFrameLength / kSilkSubframes];
    SilkWarpedAnalysisFilter(p->warpState, r, c.shapeAnaQ13[k], x + k * sub, c.shapeWarpQ16, sub,
                             s.shapeOrder);
    const int32_t b0 = SilkRoundShift(c.preGainQ14[k], 2);
    int32_t t = 3355443 + static_cast<int16_t>(hQ12) * static_cast<int16_t>(c.harmBoostQ14[k]) +
                410 * static_cast<int16_t>(c.codingQualityQ14);
    t = SilkMulShr16(t, -c.preGainQ14[k]);
    const int32_t b1 = SilkClip16(SilkRoundShift(t, 12));
    int32_t y[kSilkMaxFrameLength / kSilkSubframes];
    // The first sample needs the last r of the previous subframe, which harmHpState carries across
    // subframes and frames.
    y[0] = SilkAddWrap(r[0] * b0, p->harmHpState * b1);
    for (int j = 1; j < sub; ++j) y[j] = SilkAddWrap(r[j] * b0, r[j - 1] * b1);
    p->harmHpState = r[sub - 1];
    PrefilterSubframe(p, y, xfw + k * sub, packed, c.tiltQ14[k], c.lfShapeQ14[k], lag, sub);
  }
  // Kept for the next frame, whose subframes use this lag if it is not voiced.
  p->lagPrev = c.pitchLags[kSilkSubframes - 1];
}
