// SILK decoder synthesis: excitation from the pulses, long-term (pitch)
// prediction on voiced subframes, short-term (LPC) synthesis, gain scaling,
// and the output high-pass filter. The filter states live in the residual
// domain, so a gain change rescales the states instead of the signal.
#include <cstring>

#include "silk_decoder.h"
#include "silk_math.h"

namespace {

// Quantisation offsets (Q10) by signal type and offset type.
const int32_t kQuantOffsetsQ10[2][2] = {{32, 100}, {100, 256}};

constexpr int32_t kUnity = 65536;

void BuildExcitation(SilkDecoderState* s, const SilkDecoderFrameControl* c, const int32_t* pulses) {
  const int32_t offset = kQuantOffsetsQ10[c->signalType][c->quantOffsetType];
  int32_t seed = c->seed;
  for (int i = 0; i < s->frameLength; ++i) {
    seed = SilkRandomNext(seed);
    int32_t e = SilkAddWrap(SilkShlWrap(pulses[i], 10), offset);
    if (seed < 0) e = SilkSubWrap(0, e);
    s->excitationQ10[i] = e;
    seed = SilkAddWrap(seed, pulses[i]);
  }
}

// Rebuilds the LTP state of the subframe from the previous output, whitened
// with this half's LPC and scaled by the inverse gain.
void Rewhiten(SilkDecoderState* s, const int16_t* aQ12, int k, int lag, int32_t invGain,
              int32_t ltpScaleQ14, int idx) {
  const int length = s->frameLength;
  int start = length - lag - s->lpcOrder - 2;
  // Lags near the top of the 12 kHz range reach before the history; the
  // missing samples count as silence.
  if (start < 0) start = 0;
  int16_t whitened[kSilkMaxFrameLength];
  int32_t state[kSilkMaxOrder] = {};
  SilkResidualFilter32(&s->outputHistory[start + k * (length >> 2)], aQ12, state, whitened + start,
                       length - start, s->lpcOrder);
  int32_t scale = SilkShlWrap(invGain, 16);
  if (k == 0) scale = SilkShlWrap(SilkMulShr16(scale, ltpScaleQ14), 2);
  for (int i = 0; i <= lag + 1 && length - i - 1 >= start; ++i)
    s->ltpHistoryQ16[idx - i - 1] = SilkMulShr16(scale, whitened[length - i - 1]);
}

void LongTermPrediction(SilkDecoderState* s, const int16_t* b, int lag, int k, int* idx) {
  const int sub = s->subframeLength;
  const int p = *idx - lag + 2;
  for (int i = 0; i < sub; ++i) {
    int32_t pred = 0;
    for (int j = 0; j < kSilkLtpTaps; ++j)
      pred = SilkMacShr16(pred, s->ltpHistoryQ16[p + i - j], b[j]);
    const int32_t r = SilkAddWrap(s->excitationQ10[k * sub + i], SilkRoundShift(pred, 4));
    s->residualQ10[k * sub + i] = r;
    s->ltpHistoryQ16[(*idx)++] = SilkShlWrap(r, 6);
  }
}

}  // namespace

void SilkShortTermSynthesis(int32_t* outQ10, const int32_t* residualQ10, int32_t* lpcHistoryQ14,
                            const int16_t* aQ12, int order, int length) {
  for (int i = 0; i < length; ++i) {
    int32_t pred = 0;
    for (int j = 0; j < order; ++j)
      pred = SilkMacShr16(pred, lpcHistoryQ14[kSilkMaxOrder + i - 1 - j], aQ12[j]);
    outQ10[i] = SilkAddWrap(residualQ10[i], pred);
    lpcHistoryQ14[kSilkMaxOrder + i] = SilkShlWrap(outQ10[i], 4);
  }
}

void SilkSynthesizeFrame(SilkDecoderState* s, SilkDecoderFrameControl* c, int16_t* out,
                         const int32_t* pulses) {
  BuildExcitation(s, c, pulses);
  const int length = s->frameLength;
  const int sub = s->subframeLength;
  const int interpolated = c->nlsfInterpQ2 < 4 ? 1 : 0;
  int idx = length;
  int16_t* y = &s->outputHistory[length];
  for (int k = 0; k < kSilkSubframes; ++k) {
    const int16_t* a = c->lpcQ12[k >> 1];
    int16_t* b = &c->ltpTapsQ14[k * kSilkLtpTaps];
    const int32_t gain = c->gainsQ16[k];
    int32_t invGain = SilkReciprocalToQ(gain > 1 ? gain : 1, 32);
    if (invGain > 32767) invGain = 32767;
    const int32_t gainAdj = invGain == s->lastInverseGainQ16
                                ? kUnity
                                : SilkDivideToQ(invGain, s->lastInverseGainQ16, 16);
    bool voiced = c->signalType == 0;
    // An unvoiced frame after a concealed voiced one keeps a weak pitch
    // pulse in its first half instead of switching it off at once.
    if (s->lostFrames != 0 && s->prevSignalType == 0 && c->signalType == 1 && k < 2) {
      std::memset(b, 0, kSilkLtpTaps * sizeof b[0]);
      b[2] = 4096;
      voiced = true;
      c->subframeLags[k] = s->lagPrev;
    }
    const int lag = c->subframeLags[k];
    if (voiced) {
      if ((k & (3 - 2 * interpolated)) == 0) {
        Rewhiten(s, a, k, lag, invGain, c->ltpScaleQ14, idx);
      } else if (gainAdj != kUnity) {
        for (int i = 0; i <= lag + 1; ++i)
          s->ltpHistoryQ16[idx - i - 1] = SilkMul32Shr16(gainAdj, s->ltpHistoryQ16[idx - i - 1]);
      }
    }
    for (int i = 0; i < kSilkMaxOrder; ++i)
      s->lpcHistoryQ14[i] = SilkMul32Shr16(gainAdj, s->lpcHistoryQ14[i]);
    s->lastInverseGainQ16 = invGain;
    if (voiced) {
      LongTermPrediction(s, b, lag, k, &idx);
    } else {
      std::memcpy(&s->residualQ10[k * sub], &s->excitationQ10[k * sub],
                  sub * sizeof s->residualQ10[0]);
    }
    int32_t v[kSilkMaxSubframeLength];
    SilkShortTermSynthesis(v, &s->residualQ10[k * sub], s->lpcHistoryQ14, a, s->lpcOrder, sub);
    for (int i = 0; i < sub; ++i) y[i] = SilkClip16(SilkRoundShift(SilkMul32Shr16(v[i], gain), 10));
    y += sub;
    std::memmove(s->lpcHistoryQ14, &s->lpcHistoryQ14[sub],
                 kSilkMaxOrder * sizeof s->lpcHistoryQ14[0]);
  }
  std::memcpy(out, &s->outputHistory[length], length * sizeof out[0]);
}

void SilkBiquad(int16_t* samples, const int16_t* bQ13, const int16_t* aQ13, int32_t* state,
                int length) {
  const int32_t a0 = -aQ13[0];
  const int32_t a1 = -aQ13[1];
  int32_t s0 = state[0];
  int32_t s1 = state[1];
  for (int k = 0; k < length; ++k) {
    const int32_t x = samples[k];
    const int32_t y = SilkAddWrap(s0, x * bQ13[0]);
    s0 = SilkAddWrap(SilkAddWrap(s1, x * bQ13[1]), SilkShlWrap(SilkMulShr16(y, a0), 3));
    s1 = SilkAddWrap(SilkShlWrap(SilkMulShr16(y, a1), 3), x * bQ13[2]);
    samples[k] = SilkClip16(SilkAddWrap(SilkRoundShift(y, 13), 1));
  }
  state[0] = s0;
  state[1] = s1;
}
