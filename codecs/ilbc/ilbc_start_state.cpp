// The start state: the 57 residual samples, inside the two sub-frames of
// most energy, that are coded on their own (3 bits each, with a 6-bit
// logarithmic scale) so that the frame needs no earlier excitation. They
// pass through an all-pass filter made of the synthesis polynomial and its
// reverse before quantisation; the decoder undoes it in time reversal.
#include <cmath>

#include "ilbc_private.h"
#include "ilbc_tables.h"

namespace {

constexpr int kLen = ILBC_STATE_SAMPLES;
constexpr float kRamp[5] = {1.0f / 6.0f, 2.0f / 6.0f, 3.0f / 6.0f, 4.0f / 6.0f, 5.0f / 6.0f};
constexpr float kRegionWeight[3] = {0.9f, 1.0f, 0.9f};

float SumOfSquares(const float* x, int count) {
  float sum = 0.0f;
  for (int i = 0; i < count; ++i) sum += x[i] * x[i];
  return sum;
}

// Energy of a sub-frame with its first (or last) five samples ramped in.
float RampedEnergy(const float* x, bool rampAtStart) {
  float sum = 0.0f;
  for (int i = 0; i < ILBC_SUBFRAME; ++i) {
    float e = x[i] * x[i];
    if (rampAtStart && i < 5) e *= kRamp[i];
    if (!rampAtStart && i >= ILBC_SUBFRAME - 5) e *= kRamp[ILBC_SUBFRAME - 1 - i];
    sum += e;
  }
  return sum;
}

void ReversedPolynomial(const float a[ILBC_POLY], float r[ILBC_POLY]) {
  for (int k = 0; k < ILBC_ORDER; ++k) r[k] = a[ILBC_ORDER - k];
  r[ILBC_ORDER] = a[0];
}

// All-pass filtering of 57 samples followed by 57 zeros; out gets 114.
void AllPass(const float a[ILBC_POLY], const float in[kLen], float out[2 * kLen]) {
  float r[ILBC_POLY];
  ReversedPolynomial(a, r);
  float input[ILBC_ORDER + 2 * kLen] = {};
  float output[ILBC_ORDER + 2 * kLen] = {};
  for (int k = 0; k < kLen; ++k) input[ILBC_ORDER + k] = in[k];
  IlbcPoleZeroFilter(input + ILBC_ORDER, r, a, 2 * kLen, output + ILBC_ORDER);
  for (int k = 0; k < 2 * kLen; ++k) out[k] = output[ILBC_ORDER + k];
}

// 3-bit quantisation with noise shaping: the weighting filter of the first
// sub-frame, then of the second from where the state crosses into it.
void IlbcStateQuantize(float scaled[kLen], const float weighting[][ILBC_POLY], int side,
                       int indices[kLen]) {
  const int split = side == 1 ? ILBC_SUBFRAME : kLen - ILBC_SUBFRAME;
  float input[ILBC_ORDER + kLen] = {};
  float shaped[ILBC_ORDER + kLen] = {};
  float* x = input + ILBC_ORDER;
  float* s = shaped + ILBC_ORDER;
  for (int n = 0; n < kLen; ++n) x[n] = scaled[n];
  const float* w = weighting[0];
  IlbcPoleFilter(x, split, w);
  for (int n = 0; n < kLen; ++n) {
    if (n == split) {
      w = weighting[1];
      IlbcPoleFilter(x + n, kLen - n, w);
    }
    s[n] = 0.0f;
    IlbcPoleFilter(s + n, 1, w);
    const float d = x[n] - s[n];
    indices[n] = IlbcScalarQuantize(IlbcStateLevels, 8, d);
    s[n] = IlbcStateLevels[indices[n]];
    IlbcPoleFilter(s + n, 1, w);
  }
}

}  // namespace

int IlbcStateLocate(const float residual[ILBC_FRAME_SAMPLES]) {
  int best = 1;
  float bestScore = 0.0f;
  for (int p = 1; p <= 3; ++p) {
    const float front = RampedEnergy(residual + (p - 1) * ILBC_SUBFRAME, true);
    const float back = RampedEnergy(residual + p * ILBC_SUBFRAME, false);
    const float score = (front + back) * kRegionWeight[p - 1];
    if (p == 1 || score > bestScore) {
      best = p;
      bestScore = score;
    }
  }
  return best;
}

int IlbcStateSide(const float residual[ILBC_FRAME_SAMPLES], int position) {
  const float* region = residual + (position - 1) * ILBC_SUBFRAME;
  const float first = SumOfSquares(region, kLen);
  const float last = SumOfSquares(region + ILBC_EXTENSION, kLen);
  return first > last ? 1 : 0;
}

int IlbcScalarQuantize(const float* table, int size, float x) {
  if (x <= table[0]) return 0;
  int i = 0;
  while (i < size - 1 && table[i] < x) ++i;
  return x > (table[i - 1] + table[i]) / 2.0f ? i : i - 1;
}

void IlbcStateSearch(const float synthesis[ILBC_POLY], const float* residual,
                     const float weighting[][ILBC_POLY], int side, int* scaleIndex,
                     int sampleIndices[kLen]) {
  float y[2 * kLen];
  AllPass(synthesis, residual, y);
  for (int k = 0; k < kLen; ++k) y[k] += y[k + kLen];  // circular convolution
  float peak = y[0];
  for (int k = 1; k < kLen; ++k)
    if (y[k] * y[k] > peak * peak) peak = y[k];
  peak = std::fabs(peak);
  if (peak < 10.0f) peak = 10.0f;
  *scaleIndex = IlbcScalarQuantize(IlbcStateScales, 64, std::log10(peak));
  const float factor = 4.5f / std::pow(10.0f, IlbcStateScales[*scaleIndex]);
  for (int k = 0; k < kLen; ++k) y[k] *= factor;
  IlbcStateQuantize(y, weighting, side, sampleIndices);
}

void IlbcStateConstruct(int scaleIndex, const float synthesis[ILBC_POLY],
                        const int sampleIndices[kLen], float out[kLen]) {
  const float gain = std::pow(10.0f, IlbcStateScales[scaleIndex]) / 4.5f;
  float reversed[kLen], y[2 * kLen];
  for (int k = 0; k < kLen; ++k) reversed[k] = gain * IlbcStateLevels[sampleIndices[kLen - 1 - k]];
  AllPass(synthesis, reversed, y);
  for (int k = 0; k < kLen; ++k) out[k] = y[kLen - 1 - k] + y[2 * kLen - 1 - k];
}
