// SILK noise-shaping quantiser: the frame's target signal becomes integer
// pulses in a closed loop that runs the decoder's own predictors on the
// already quantised output, so that the encoder's local decode is exactly
// what a decoder will synthesise from the same parameters.
#include <cstring>

#include "silk_encoder.h"
#include "silk_math.h"

namespace {

// Each subframe passes through the same steps: past output is whitened again where the LPC set
// changes, histories are brought to the new gain, then samples are quantised one at a time. Every
// sample's pulse is turned back into output at once and feeds the prediction and shaping states of
// the next sample, so the order within the loop matters. SilkQuantizerState carries these
// histories between frames; the current frame is written in the upper half of its buffers and
// moved down at the end.
constexpr int kLpcHistory = 32;
constexpr int32_t kUnityQ16 = 65536;

}  // namespace

// The start is clamped to the history: lags near the top of the range would
// otherwise reach before it.
void SilkQuantizerRewhiten(const SilkEncoderState& s, SilkQuantizerState* q, const int16_t* aQ12,
                           int k, int lag, int16_t* ltpBuffer) {
  // Runs past output through the current LPC analysis filter to get the residual that pitch
  // prediction reads. The start leaves room for the lag, two samples for the outer taps and
  // lpcOrder samples of filter warm-up: with a frame of 320, lag 100 and order 16 it is 202.
  const int length = s.frameLength;
  int start = length - lag - s.lpcOrder - 2;
  if (start < 0) start = 0;
  int32_t state[kSilkMaxOrder] = {};
  // The output source moves on by k subframes while the destination always ends at frameLength,
  // which is why ltpBufPos is reset below.
  SilkResidualFilter32(&q->outHistory[start + k * s.subframeLength], aQ12, state, ltpBuffer + start,
                       length - start, s.lpcOrder);
  q->rewhitened = 1;
  q->ltpBufPos = length;
}

int32_t SilkQuantizerRescale(const SilkEncoderState& s, SilkQuantizerState* q, int k,
                             const int16_t* xfw, int32_t* xScaledQ10, const int16_t* ltpBuffer,
                             int32_t* ltpScaledQ16, const SilkEncoderFrameControl& c, int lag) {
  const int32_t gain = c.gainsQ16[k];
  // The inverse gain in Q16: a gain of 4.0 (262144) gives about 16384. The floor of 1 avoids
  // dividing by zero, and the cap at 32767 lets the value pass through the 16-bit multiply further
  // down.
  int32_t inv = SilkReciprocalToQ(gain > 1 ? gain : 1, 32);
  if (inv > 32767) inv = 32767;
  const int first = q->ltpBufPos - lag - 2;
  if (q->rewhitened != 0) {
    // Freshly whitened residual is still at output level, so it is multiplied by the inverse gain
    // here. Only the first subframe also applies ltpScaleQ14.
    int32_t f = SilkShlWrap(inv, 16);
    if (k == 0) f = SilkShlWrap(SilkMulShr16(f, c.ltpScaleQ14), 2);
    for (int i = first < 0 ? 0 : first; i < q->ltpBufPos; ++i)
      ltpScaledQ16[i] = SilkMulShr16(f, ltpBuffer[i]);
  }
  int32_t a = kUnityQ16;
  // The histories are kept divided by the gain, so a gain change must rescale them. If the gain
  // doubles, the inverse halves and a is 32768, or 0.5; the caller applies the same factor to the
  // remaining states.
  if (inv != q->lastInvGainQ16) {
    a = SilkDivideToQ(inv, q->lastInvGainQ16, 16);
    for (int i = q->shapeBufPos - s.frameLength; i < q->shapeBufPos; ++i)
      q->shapeHistoryQ10[i] = SilkMul32Shr16(a, q->shapeHistoryQ10[i]);
    // A rewhitened buffer was already scaled with the new gain above; scaling it again would apply
    // the change twice.
    if (q->rewhitened == 0 && c.signalType == 0)
      for (int i = first < 0 ? 0 : first; i < q->ltpBufPos; ++i)
        ltpScaledQ16[i] = SilkMul32Shr16(a, ltpScaledQ16[i]);
  }
  for (int i = 0; i < s.subframeLength; ++i)
    xScaledQ10[i] = (xfw[i] * static_cast<int16_t>(inv)) >> 6;
  q->lastInvGainQ16 = inv;
  return a;
}

// excitationQ16 points at the newest tap and is read backwards. Q16 times Q14 shifted by 16 gives
// a Q14 result.
int32_t SilkQuantizerLtpPrediction(const int32_t* excitationQ16, const int16_t* bQ14) {
  int32_t l = 0;
  for (int j = 0; j < kSilkLtpTaps; ++j) l = SilkMacShr16(l, excitationQ16[-j], bQ14[j]);
  return l;
}

// A symmetric three-tap filter: the low half of packed weighs both neighbours, the high half the
// sample exactly one lag back. The last shift brings Q8 to Q14, to match the pitch prediction it
// is combined with.
int32_t SilkQuantizerHarmonic(const int32_t* shapedQ10, int32_t packed) {
  const int32_t* u = shapedQ10;
  const int32_t h = SilkAddWrap(SilkMulShr16(SilkAddWrap(u[0], u[-2]), SilkPackedLow(packed)),
                                SilkMulShr16(u[-1], SilkPackedHigh(packed)));
  return SilkShlWrap(h, 6);
}

SilkSubframeInput SilkQuantizerSubframeInput(const SilkEncoderFrameControl& c, int k,
                                             bool interpolated) {
  static const int32_t kQuantOffsetsQ10[2][2] = {{32, 100}, {100, 256}};
  SilkSubframeInput in;
  // With interpolation, subframes 0 and 1 use the first LPC set and 2 and 3 the second; without it
  // all use the second.
  in.aQ12 = c.lpcQ12[interpolated ? k >> 1 : 1];
  in.bQ14 = &c.ltpTapsQ14[k * kSilkLtpTaps];
  in.shapeQ13 = c.shapeSynQ13[k];
  // Middle tap in the high half, outer taps in the low half: a strength of 4096 packs 2048 and
  // 1024. The low part must not be negative, or its sign bits would overwrite the high half.
  in.harmonicPacked = SilkShlWrap(c.harmShapeQ14[k] >> 1, 16) | (c.harmShapeQ14[k] >> 2);
  in.tiltQ14 = c.tiltQ14[k];
  in.lfPacked = c.lfShapeQ14[k];
  in.gainQ16 = c.gainsQ16[k];
  in.lambdaQ10 = c.rdLambdaQ10;
  in.warpQ16 = c.shapeWarpQ16;
  in.offsetQ10 = kQuantOffsetsQ10[c.signalType][c.quantOffsetType];
  in.voiced = c.signalType == 0;
  // Filled in by the caller, which keeps the previous lag through unvoiced subframes.
  in.lag = 0;
  return in;
}

namespace {

void ScaleStates(SilkQuantizerState* q, int32_t a) {
  if (a == kUnityQ16) return;
  q->lfShapeStateQ12 = SilkMul32Shr16(a, q->lfShapeStateQ12);
  for (int32_t& v : q->shapeArStateQ14) v = SilkMul32Shr16(a, v);
  for (int i = 0; i < kLpcHistory; ++i) q->lpcStateQ14[i] = SilkMul32Shr16(a, q->lpcStateQ14[i]);
}

// Rounds a Q10 residual with a bias towards smaller pulses that grows with lambda. With lambda 512
// and offset 100, values from -718 to 768 become 0; 1000 becomes 1 and -800 becomes -1.
int32_t Quantize(int32_t r, int32_t lambda, int32_t offset) {
  const int32_t half = lambda >> 1;
  const int32_t t1 = -1536 - half;
  const int32_t t2 =
      -512 - half + ((static_cast<int16_t>(offset) * static_cast<int16_t>(lambda)) >> 10);
  const int32_t t3 = 512 + half;
  if (r < t2) return r < t1 ? SilkRoundShift(r + half, 10) : -1;
  return r > t3 ? SilkRoundShift(r - half, 10) : 0;
}

void QuantizeSubframe(const SilkEncoderState& s, SilkQuantizerState* q, const SilkSubframeInput& in,
                      const int32_t* xScaledQ10, int8_t* pulses, int16_t* out,
                      int32_t* ltpScaledQ16) {
  // Both bases are fixed before the loop, because the buffer positions advance with each sample
  // and i already supplies that step.
  const int ltpBase = q->ltpBufPos - in.lag + 2;
  const int shapeBase = q->shapeBufPos - in.lag + 1;
  for (int i = 0; i < s.subframeLength; ++i) {
    q->seed = SilkRandomNext(q->seed);
    // A mask of 0 or -1: (v ^ dither) - dither leaves v alone or negates it. The residual is
    // flipped before quantising and the result flipped back.
    const int32_t dither = q->seed < 0 ? -1 : 0;
    const int32_t* lpc = &q->lpcStateQ14[kLpcHistory - 1 + i];
    int32_t p = 0;
    for (int j = 0; j < s.lpcOrder; ++j) p = SilkMacShr16(p, lpc[-j], in.aQ12[j]);
    const int32_t l =
        in.voiced ? SilkQuantizerLtpPrediction(&ltpScaledQ16[ltpBase + i], in.bQ14) : 0;
    std::memmove(&q->shapeArStateQ14[1], &q->shapeArStateQ14[0],
                 (kSilkMaxOrder - 1) * sizeof(int32_t));
    q->shapeArStateQ14[0] = lpc[0];
    int32_t n = 0;
    for (int j = 0; j < s.shapeOrder; ++j)
      n = SilkMacShr16(n, q->shapeArStateQ14[j], in.shapeQ13[j]);
    // All terms meet in Q10: the AR sum is Q11 and needs the halving, while the Q12 state times a
    // Q14 tilt lands there directly.
    n = SilkAddWrap(n >> 1, SilkMulShr16(q->lfShapeStateQ12, in.tiltQ14));
    const int32_t f = SilkAddWrap(
        SilkShlWrap(
            SilkMulShr16(q->shapeHistoryQ10[q->shapeBufPos - 1], SilkPackedLow(in.lfPacked)), 2),
        SilkMulShr16(q->lfShapeStateQ12, SilkPackedHigh(in.lfPacked)));
    const int32_t h =
        in.lag > 0 ? SilkQuantizerHarmonic(&q->shapeHistoryQ10[shapeBase + i], in.harmonicPacked)
                   : 0;
    // The target minus short-term and pitch predictions, plus the shaping feedback h, n and f.
    int32_t r = SilkSubWrap(xScaledQ10[i],
                            SilkSubWrap(SilkAddWrap(SilkSubWrap(l, h) >> 4, p), SilkAddWrap(n, f)));
    r = SilkSubWrap(r ^ dither, dither) - in.offsetQ10;
    // Limits the residual to 64 steps either way, so the pulse fits the int8_t it is stored in.
    if (r < -65536) r = -65536;
    if (r > 65536) r = 65536;
    const int32_t pulse = Quantize(r, in.lambdaQ10, in.offsetQ10);
    pulses[i] = static_cast<int8_t>(pulse);
    // From here on only values rebuilt from the pulse are used: excitation, plus pitch prediction,
    // plus LPC prediction.
    const int32_t x =
        SilkSubWrap(SilkAddWrap(SilkShlWrap(pulse, 10), in.offsetQ10) ^ dither, dither);
    const int32_t e = SilkAddWrap(x, SilkRoundShift(l, 4));
    const int32_t y = SilkAddWrap(e, p);
    out[i] = SilkClip16(SilkRoundShift(SilkMul32Shr16(y, in.gainQ16), 10));
    q->lpcStateQ14[kLpcHistory + i] = SilkShlWrap(y, 4);
    q->lfShapeStateQ12 = SilkShlWrap(SilkSubWrap(y, n), 2);
    q->shapeHistoryQ10[q->shapeBufPos++] = SilkSubWrap(SilkSubWrap(y, n), f);
    ltpScaledQ16[q->ltpBufPos++] = SilkShlWrap(e, 6);
    // Mixing the pulse into the seed makes the next dither depend on the coded data, which a
    // decoder can repeat.
    q->seed = SilkAddWrap(q->seed, pulse);
  }
  std::memmove(q->lpcStateQ14, &q->lpcStateQ14[s.subframeLength], kLpcHistory * sizeof(int32_t));
}

}  // namespace

void SilkNoiseShapeQuantize(const SilkEncoderFrameControl& c, const SilkEncoderState& s,
                            SilkQuantizerState* q, const int16_t* xfw, int8_t* pulses) {
  const int length = s.frameLength;
  const int sub = s.subframeLength;
  q->seed = c.indices.seed;
  int lag = q->lastLag;
  const int interpolated = c.indices.nlsfInterp != 4 ? 1 : 0;
  q->ltpBufPos = q->shapeBufPos = length;
  int16_t ltpBuffer[2 * kSilkMaxFrameLength] = {};
  int32_t ltpScaledQ16[2 * kSilkMaxFrameLength] = {};
  int32_t xScaledQ10[kSilkMaxFrameLength / kSilkSubframes];
  for (int k = 0; k < kSilkSubframes; ++k) {
    SilkSubframeInput in = SilkQuantizerSubframeInput(c, k, interpolated != 0);
    q->rewhitened = 0;
    if (in.voiced) {
      lag = c.pitchLags[k];
      // The mask is 1 with interpolation and 3 without, so whitening happens at subframes 0 and 2,
      // or only at 0: exactly where a new LPC set starts.
      if ((k & (3 - 2 * interpolated)) == 0)
        SilkQuantizerRewhiten(s, q, in.aQ12, k, lag, ltpBuffer);
    }
    in.lag = lag;
    // Rescaling has to follow rewhitening, whose flag and buffer it reads, and precede quantising,
    // which expects every state at the new gain.
    ScaleStates(q, SilkQuantizerRescale(s, q, k, xfw + k * sub, xScaledQ10, ltpBuffer, ltpScaledQ16,
                                        c, lag));
    QuantizeSubframe(s, q, in, xScaledQ10, pulses + k * sub, &q->outHistory[length + k * sub],
                     ltpScaledQ16);
  }
  q->lastLag = c.pitchLags[3];
  // The finished frame becomes the history in the lower half, where the next call looks for it.
  std::memcpy(q->outHistory, &q->outHistory[length], length * sizeof q->outHistory[0]);
  std::memcpy(q->shapeHistoryQ10, &q->shapeHistoryQ10[length],
              length * sizeof q->shapeHistoryQ10[0]);
}
