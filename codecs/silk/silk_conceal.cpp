// SILK packet-loss concealment and comfort noise: a pitch-periodic
// continuation of the last good frame's residual with decaying gains, the
// fade-in of the first good frame after a loss, and comfort noise from
// smoothed parameters of past inactive frames added while concealing.
#include <cstring>

#include "silk_decoder.h"
#include "silk_lpc.h"
#include "silk_math.h"

namespace {

constexpr int32_t kConcealBandwidthQ16 = 64880;
// In these two-entry tables, entry 0 serves the first lost frame and entry 1 the later ones:
// voiced taps decay by 0.99 per subframe, then by 0.95.
constexpr int32_t kHarmonicAttQ15[2] = {32440, 31130};
constexpr int32_t kNoiseAttVoicedQ15[2] = {31130, 26214};
constexpr int32_t kNoiseAttUnvoicedQ15[2] = {32440, 29491};
// The pitch gain kept for concealment stays near 0.70 to 0.95, so the periodic part neither dies
// at once nor grows.
constexpr int32_t kPitchGainMinQ14 = 11469;
constexpr int32_t kPitchGainMaxQ14 = 15565;
constexpr int32_t kLagDriftQ16 = 655;
constexpr int kMaxLagMs = 18;
constexpr int kNoiseBuffer = 128;
constexpr int32_t kNlsfSmoothingQ16 = 16348;
constexpr int32_t kGainSmoothingQ16 = 4634;

int32_t MaxLagQ8(int rateKhz) { return (kMaxLagMs * rateKhz) << 8; }

// The noise source: the excitation of the quieter of the last two subframes.
const int32_t* NoiseSource(const SilkDecoderState* s) {
  const SilkConcealState& p = s->conceal;
  const int sub = s->subframeLength;
  int16_t scaled[2 * kSilkMaxSubframeLength];
  for (int k = 2; k < kSilkSubframes; ++k) {
    for (int i = 0; i < sub; ++i) {
      scaled[(k - 2) * sub + i] = static_cast<int16_t>(
          SilkMul32Shr16(s->excitationQ10[k * sub + i], p.lastGainsQ16[k]) >> 10);
    }
  }
  // The shifts are crossed because the true energies are e1 << shift1 and e2 << shift2; dividing
  // both by 2^(shift1 + shift2) leaves comparable numbers. At 8 kHz the first choice would start
  // at 120 - 128 = -8, hence the clamp to 0.
  int32_t e1 = 0;
  int32_t e2 = 0;
  int shift1 = 0;
  int shift2 = 0;
  SilkEnergyWithShift(scaled, sub, &e1, &shift1);
  SilkEnergyWithShift(scaled + sub, sub, &e2, &shift2);
  const int start =
      (e1 >> shift2) < (e2 >> shift1) ? 3 * sub - kNoiseBuffer : s->frameLength - kNoiseBuffer;
  return &s->excitationQ10[start > 0 ? start : 0];
}

// The noise scale and its decay at the start of a concealed frame.
void NoiseScale(const SilkDecoderState* s, int32_t* randScale, int32_t* noiseAtt) {
  const SilkConcealState& p = s->conceal;
  const int n = s->lostFrames > 0 ? 1 : 0;
  const bool voiced = s->prevSignalType == 0;
  *noiseAtt = voiced ? kNoiseAttVoicedQ15[n] : kNoiseAttUnvoicedQ15[n];
  *randScale = p.noiseGainQ14;
  // In a run of losses the noise gain carries on from where the previous concealed frame left it;
  // only the first loss computes a new one.
  if (s->lostFrames != 0) return;
  *randScale = 16384;
  if (voiced) {
    // The noise fills what the pitch taps leave of unity, at least 0.2: taps summing to 0.70 give
    // 0.30, taps summing to 0.95 are lifted to 3277.
    int32_t scale = 16384;
    for (int16_t tap : p.ltpTapsQ14) scale -= tap;
    if (scale < 3277) scale = 3277;
    *randScale = static_cast<int16_t>((static_cast<int16_t>(scale) * p.lastLtpScaleQ14) >> 14);
  } else {
    int32_t invGain = 0;
    SilkLpcIsStable(p.lastLpcQ12, s->lpcOrder, &invGain);
    // The cap of 2^27 leaves noiseAtt unchanged below and keeps the shift by 3 inside 32 bits; the
    // floor of 2^22 divides it by 32. A smaller inverse gain thus makes the noise fade faster.
    if (invGain > (1 << 27)) invGain = 1 << 27;
    if (invGain < (1 << 22)) invGain = 1 << 22;
    *noiseAtt = SilkMulShr16(invGain << 3, *noiseAtt) >> 14;
  }
}

}  // namespace

// Saves from a good frame what SilkLossConcealFrame needs if the next one is lost: signal type,
// lag, pitch gain, LPC and gains.
void SilkLossConcealUpdate(SilkDecoderState* s, const SilkDecoderFrameControl* c) {
  SilkConcealState& p = s->conceal;
  s->prevSignalType = c->signalType;
  std::memset(p.ltpTapsQ14, 0, sizeof p.ltpTapsQ14);
  if (c->signalType == 0) {
    int32_t gainMax = 0;
    // Walks back from the last subframe over about one pitch period and keeps the lag with the
    // largest tap sum. With 40-sample subframes and a last lag of 100, j takes 0, 1 and 2.
    for (int j = 0;
         j < kSilkSubframes && j * s->subframeLength < c->subframeLags[kSilkSubframes - 1]; ++j) {
      int32_t sum = 0;
      for (int i = 0; i < kSilkLtpTaps; ++i)
        sum += c->ltpTapsQ14[(kSilkSubframes - 1 - j) * kSilkLtpTaps + i];
      if (sum > gainMax) {
        gainMax = sum;
        p.concealLagQ8 = c->subframeLags[kSilkSubframes - 1 - j] << 8;
      }
    }
    // The five-tap shape collapses into the centre tap, which carries the whole gain. A sum of
    // 20000 is then scaled by 12750 / 16384 to 15563, just under the maximum.
    p.ltpTapsQ14[2] = static_cast<int16_t>(gainMax);
    if (gainMax < kPitchGainMinQ14) {
      const int32_t scale =
          static_cast<int16_t>((kPitchGainMinQ14 << 10) / (gainMax > 1 ? gainMax : 1));
      for (int16_t& tap : p.ltpTapsQ14) tap = static_cast<int16_t>((tap * scale) >> 10);
    } else if (gainMax > kPitchGainMaxQ14) {
      const int32_t scale = static_cast<int16_t>((kPitchGainMaxQ14 << 14) / gainMax);
      for (int16_t& tap : p.ltpTapsQ14) tap = static_cast<int16_t>((tap * scale) >> 14);
    }
  } else {
    // With all taps zero the lag adds nothing to the prediction, but it must still be a valid
    // offset into the history.
    p.concealLagQ8 = MaxLagQ8(s->rateKhz);
  }
  std::memcpy(p.lastLpcQ12, c->lpcQ12[1], sizeof p.lastLpcQ12);
  p.lastLtpScaleQ14 = static_cast<int16_t>(c->ltpScaleQ14);
  std::memcpy(p.lastGainsQ16, c->gainsQ16, sizeof p.lastGainsQ16);
}

// Builds a residual from pitch prediction plus scaled noise, then filters it to speech. Taps, LPC,
// lag and noise gain are changed in the state itself, so each further loss starts from the decayed
// values.
void SilkLossConcealFrame(SilkDecoderState* s, SilkDecoderFrameControl* c, int16_t* out) {
  SilkConcealState& p = s->conceal;
  const int length = s->frameLength;
  const int sub = s->subframeLength;
  // The newest frame of residual moves to the front and the new one is written behind it. At 8 kHz
  // and the maximum lag of 144, the oldest read is 160 - 144 - 2 = 14, still inside the buffer.
  std::memcpy(s->ltpHistoryQ16, &s->ltpHistoryQ16[length], length * sizeof s->ltpHistoryQ16[0]);
  // Expands in place by about 0.99, so repeated losses flatten the spectrum further. It comes
  // before NoiseScale, which measures these same coefficients.
  SilkBandwidthExpand(p.lastLpcQ12, s->lpcOrder, kConcealBandwidthQ16);
  const int32_t* noise = NoiseSource(s);
  int32_t randScale = 0;
  int32_t noiseAtt = 0;
  NoiseScale(s, &randScale, &noiseAtt);
  const int32_t harmonicAtt = kHarmonicAttQ15[s->lostFrames > 0 ? 1 : 0];
  int32_t seed = p.randSeed;
  int lag = SilkRoundShift(p.concealLagQ8, 8);
  int idx = length;
  int32_t sig[kSilkMaxFrameLength];
  for (int k = 0; k < kSilkSubframes; ++k) {
    for (int i = 0; i < sub; ++i) {
      seed = SilkRandomNext(seed);
      const int r = (seed >> 25) & (kNoiseBuffer - 1);
      int32_t pred = 0;
      for (int j = 0; j < kSilkLtpTaps; ++j)
        pred = SilkMacShr16(pred, s->ltpHistoryQ16[idx - lag + 2 - j], p.ltpTapsQ14[j]);
      // Both terms are Q10: the noise is Q10 times Q14, shifted by 16 and back by 2; the
      // prediction is Q14 shifted by 4.
      const int32_t x =
          SilkAddWrap(SilkShlWrap(SilkMulShr16(noise[r], randScale), 2), SilkRoundShift(pred, 4));
      // Stored at once as Q16, because a lag shorter than the subframe reads back samples made in
      // this same loop.
      s->ltpHistoryQ16[idx++] = SilkShlWrap(x, 6);
      sig[k * sub + i] = x;
    }
    for (int16_t& tap : p.ltpTapsQ14) tap = static_cast<int16_t>((harmonicAtt * tap) >> 15);
    randScale = static_cast<int16_t>((randScale * noiseAtt) >> 15);
    // The lag drifts up by 1% per subframe, so 100 samples become about 104 over a frame, up to
    // the 18 ms limit.
    p.concealLagQ8 += SilkMulShr16(p.concealLagQ8, kLagDriftQ16);
    if (p.concealLagQ8 > MaxLagQ8(s->rateKhz)) p.concealLagQ8 = MaxLagQ8(s->rateKhz);
    lag = SilkRoundShift(p.concealLagQ8, 8);
  }
  for (int k = 0; k < kSilkSubframes; ++k) {
    SilkShortTermSynthesis(&sig[k * sub], &sig[k * sub], s->lpcHistoryQ14, p.lastLpcQ12,
                           s->lpcOrder, sub);
    // Moves the newest outputs to the front, where the next subframe's filter expects its history.
    std::memmove(s->lpcHistoryQ14, &s->lpcHistoryQ14[sub],
                 kSilkMaxOrder * sizeof s->lpcHistoryQ14[0]);
  }
  // Synthesis ran without gain; the last good subframe's gain is applied here to the whole frame.
  for (int i = 0; i < length; ++i)
    out[i] =
        SilkClip16(SilkRoundShift(SilkMul32Shr16(sig[i], p.lastGainsQ16[kSilkSubframes - 1]), 10));
  p.randSeed = seed;
  p.noiseGainQ14 = static_cast<int16_t>(randScale);
  for (int32_t& l : c->subframeLags) l = lag;
}

// Call it for lost and good frames alike: a lost one records its energy, the first good one after
// it is faded in if louder. SilkLossConcealFrame takes lostFrames 0 as the first loss, while here
// a lost frame needs a nonzero count, so the count must rise between the two calls.
void SilkLossConcealRecover(SilkDecoderState* s, int16_t* signal, int length) {
  SilkConcealState& p = s->conceal;
  if (s->lostFrames != 0) {
    SilkEnergyWithShift(signal, length, &p.concealEnergy, &p.concealEnergyShift);
    p.lastFrameLost = 1;
    return;
  }
  if (p.lastFrameLost != 0) {
    int32_t energy = 0;
    int shift = 0;
    SilkEnergyWithShift(signal, length, &energy, &shift);
    // Brings both energies to the larger shift before they are compared.
    if (shift > p.concealEnergyShift) {
      p.concealEnergy >>= shift - p.concealEnergyShift;
    } else if (shift < p.concealEnergyShift) {
      energy >>= p.concealEnergyShift - shift;
    }
    if (energy > p.concealEnergy) {
      // Shifting one energy up and the other down by amounts that total 24 gives a Q24 ratio,
      // whose root is a Q12 gain: a quarter of the energy gives 2^22, hence 2048, or one half.
      const int zeros = SilkLeadingZeros32(static_cast<uint32_t>(p.concealEnergy)) - 1;
      p.concealEnergy = SilkShlWrap(p.concealEnergy, zeros);
      energy >>= (24 - zeros > 0 ? 24 - zeros : 0);
      const int32_t fraction = p.concealEnergy / (energy > 1 ? energy : 1);
      int32_t gain = SilkSquareRoot(fraction);
      // The gain climbs towards 4096 across the frame: from 2048 over 160 samples the step is 12.
      const int32_t slope = ((1 << 12) - gain) / length;
      for (int i = 0; i < length; ++i) {
        signal[i] = static_cast<int16_t>((gain * signal[i]) >> 12);
        gain += slope;
        if (gain > (1 << 12)) gain = 1 << 12;
      }
    }
  }
  p.lastFrameLost = 0;
}

void SilkComfortNoiseReset(SilkDecoderState* s) {
  SilkComfortNoiseState& n = s->comfortNoise;
  // Evenly spaced NLSFs stand for a flat spectrum; at order 10 the step is 2978. Level 0 keeps the
  // noise silent until an inactive frame has been learnt.
  const int32_t step = 32767 / (s->lpcOrder + 1);
  for (int i = 0; i < s->lpcOrder; ++i) n.noiseNlsfQ15[i] = (i + 1) * step;
  n.noiseLevelQ16 = 0;
  n.noiseRandomSeed = 3176576;
}

namespace {

void NoiseExcitation(int16_t* out, const int32_t* bufferQ10, int32_t gainQ16, int length,
                     int32_t* seed) {
  // The mask must stay one less than a power of two to work with the & below; a length of 160
  // brings it down to 127.
  int mask = 255;
  while (mask > length) mask >>= 1;
  int32_t r = *seed;
  for (int i = 0; i < length; ++i) {
    r = SilkRandomNext(r);
    out[i] = SilkClip16(SilkRoundShift(SilkMul32Shr16(bufferQ10[(r >> 24) & mask], gainQ16), 10));
  }
  *seed = r;
}

// All-pole synthesis with a Q26 excitation gain; the state holds the
// newest value last.
void LpcSynthesis(int16_t* samples, const int16_t* aQ12, int32_t gainQ26, int32_t* state,
                  int length, int order) {
  for (int k = 0; k < length; ++k) {
    int32_t pred = 0;
    for (int j = 0; j < order; ++j) pred = SilkMacShr16(pred, state[order - 1 - j], aQ12[j]);
    // A gain of 1 << 26 is unity: shifted by 16 it turns a plain sample into Q10. The state is
    // kept in Q14, so its product with a Q12 coefficient is Q10 too.
    const int32_t y = SilkAddSat32(pred, SilkMulShr16(gainQ26, samples[k]));
    samples[k] = SilkClip16(SilkRoundShift(y, 10));
    std::memmove(state, state + 1, (order - 1) * sizeof state[0]);
    state[order - 1] = SilkShlSat32(y, 4);
  }
}

// Smooths the noise parameters towards an inactive frame's.
void LearnInactiveFrame(SilkDecoderState* s, const SilkDecoderFrameControl* c) {
  SilkComfortNoiseState& n = s->comfortNoise;
  const int sub = s->subframeLength;
  for (int i = 0; i < s->lpcOrder; ++i)
    n.noiseNlsfQ15[i] += SilkMulShr16(s->prevNlsfQ15[i] - n.noiseNlsfQ15[i], kNlsfSmoothingQ16);
  int loudest = 0;
  int32_t loudestGain = 0;
  for (int k = 0; k < kSilkSubframes; ++k) {
    if (c->gainsQ16[k] > loudestGain) {
      loudestGain = c->gainsQ16[k];
      loudest = k;
    }
  }
  // The history runs newest subframe first; the regions overlap, so this must be memmove. Only the
  // loudest subframe's excitation is added.
  std::memmove(&n.noiseExcitationQ10[sub], n.noiseExcitationQ10,
               (kSilkSubframes - 1) * sub * sizeof n.noiseExcitationQ10[0]);
  std::memcpy(n.noiseExcitationQ10, &s->excitationQ10[loudest * sub],
              sub * sizeof n.noiseExcitationQ10[0]);
  // Each step closes about 7% of the gap to the gain, so four steps close about a quarter, much
  // like the NLSFs above.
  for (int k = 0; k < kSilkSubframes; ++k)
    n.noiseLevelQ16 +=
        SilkMulShr16(SilkSubWrap(c->gainsQ16[k], n.noiseLevelQ16), kGainSmoothingQ16);
}

}  // namespace

// Must run on good frames as well: inactive ones train the noise model, and only lost ones get
// noise added to signal.
void SilkComfortNoise(SilkDecoderState* s, const SilkDecoderFrameControl* c, int16_t* signal,
                      int length) {
  SilkComfortNoiseState& n = s->comfortNoise;
  // The stored NLSFs fit one rate and filter order, so a rate change starts the model afresh.
  if (s->rateKhz != n.noiseRateKhz) {
    SilkComfortNoiseReset(s);
    n.noiseRateKhz = s->rateKhz;
  }
  if (s->lostFrames == 0 && s->vadFlag == 0) LearnInactiveFrame(s, c);
  if (s->lostFrames == 0) {
    // Clears the filter memory so that the noise of the next loss does not ring on from an earlier
    // one.
    std::memset(n.noiseSynthesisState, 0, s->lpcOrder * sizeof n.noiseSynthesisState[0]);
    return;
  }
  int16_t noise[kSilkMaxFrameLength];
  NoiseExcitation(noise, n.noiseExcitationQ10, n.noiseLevelQ16, length, &n.noiseRandomSeed);
  int16_t aQ12[kSilkMaxOrder];
  SilkNlsfToStableLpc(n.noiseNlsfQ15, aQ12, s->lpcOrder);
  LpcSynthesis(noise, aQ12, 1 << 26, n.noiseSynthesisState, length, s->lpcOrder);
  for (int i = 0; i < length; ++i) signal[i] = SilkClip16(signal[i] + noise[i]);
}
