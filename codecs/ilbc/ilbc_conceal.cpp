// Packet-loss concealment: a lost frame's excitation is the previous one
// repeated at its pitch lag, mixed with noise by how periodic it was, and
// faded out over a run of losses; the LPC polynomial stays the last one.
#include <cmath>

#include "ilbc_private.h"

namespace {

constexpr int kLen = ILBC_FRAME_SAMPLES;
constexpr int kWindow = 60;

// The noise generator runs on across frames; good frames never reset it.
uint32_t NextNoiseLag(uint32_t* seed) {
  *seed = (*seed * 69069u + 1u) & 0x7FFFFFFFu;
  return 50 + *seed % 70;
}

float Attenuation(int lossRun) {
  const int n = lossRun * kLen;
  if (n > 1280) return 0.0f;
  if (n > 960) return 0.5f;
  if (n > 640) return 0.7f;
  if (n > 320) return 0.9f;
  return 1.0f;
}

float Voicing(float periodicity) {
  const float q = std::sqrt(periodicity);
  if (q > 0.7f) return 1.0f;
  if (q > 0.4f) return (q - 0.4f) / 0.3f;
  return 0.0f;
}

}  // namespace

void IlbcLagCorrelation(const float* buffer, int lag, int length, float* score, float* gain,
                        float* periodicity) {
  int w = kWindow;
  if (length - w - lag < 0) w = length - lag;
  float cross = 0.0f, before = 0.0f, now = 0.0f;
  for (int i = 0; i < w; ++i) {
    const float a = buffer[length - w + i];
    const float b = buffer[length - w + i - lag];
    cross += a * b;
    before += b * b;
    now += a * a;
  }
  *score = *gain = *periodicity = 0.0f;
  if (before > 0.0f) {
    *score = cross * cross / before;
    *gain = std::fabs(cross / before);
    // A silent newest window gives no periodicity rather than 0/0.
    if (now > 0.0f) *periodicity = std::fabs(cross) / (std::sqrt(before) * std::sqrt(now));
  }
}

void IlbcConcealRecord(IlbcDecoderState* state, const float residual[kLen],
                       const float lpc[ILBC_POLY]) {
  for (int i = 0; i < kLen; ++i) state->concealResidual[i] = residual[i];
  for (int k = 0; k < ILBC_POLY; ++k) state->concealLpc[k] = lpc[k];
  state->lossRun = 0;
  state->prevLost = 0;
}

void IlbcConceal(IlbcDecoderState* state, int lastLag, float out[kLen], float lpc[ILBC_POLY]) {
  state->lossRun += 1;
  const float* previous = state->concealResidual;
  int lag = state->concealLag;
  float periodicity = state->concealPeriodicity;
  if (state->prevLost == 0) {
    float best = 0.0f, gain = 0.0f;
    for (int candidate = lastLag - 3; candidate <= lastLag + 3; ++candidate) {
      float score, p;
      IlbcLagCorrelation(previous, candidate, kLen, &score, &gain, &p);
      if (candidate == lastLag - 3 || score > best) {
        best = score;
        lag = candidate;
        periodicity = p;
      }
    }
  }
  const float attenuation = Attenuation(state->lossRun);
  const float voicing = Voicing(periodicity);
  // The repetition never reaches before the previous frame: after a loss
  // the enhancer hands over twice a full-rate lag, up to 238 samples.
  int repetition = lag < 80 ? 2 * lag : lag;
  if (repetition > kLen) repetition = kLen;

  float noise[kLen];
  float energy = 0.0f;
  for (int i = 0; i < kLen; ++i) {
    const int k = i - static_cast<int>(NextNoiseLag(&state->noiseSeed));
    noise[i] = k < 0 ? previous[kLen + k] : noise[k];
    const int j = i - repetition;
    const float periodic = j < 0 ? previous[kLen + j] : out[j];
    const float fade = i < 80 ? 1.0f : 0.95f;
    out[i] = fade * attenuation * (voicing * periodic + (1.0f - voicing) * noise[i]);
    energy += out[i] * out[i];
  }
  if (std::sqrt(energy / kLen) < 30.0f)
    for (int i = 0; i < kLen; ++i) out[i] = noise[i];

  for (int k = 0; k < ILBC_POLY; ++k) lpc[k] = state->concealLpc[k];
  state->concealLag = lag;
  state->concealPeriodicity = periodicity;
  state->prevLost = 1;
  for (int i = 0; i < kLen; ++i) state->concealResidual[i] = out[i];
}
