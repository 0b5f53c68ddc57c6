// AMR-WB adaptive codebook search: the lag with fractional resolution that
// maximises the normalised correlation of the target with the filtered past
// excitation, its index, the pitch gain and the updated target.
#include <algorithm>
#include <cmath>

#include "amrwb_enc_internal.h"

namespace {

// The search correlates the target with the filtered excitation at every whole lag in the range
// plus four on each side, picks the best whole lag, then interpolates those correlations to refine
// it by fractions. The lag and fraction are packed into an index, with the relative form counting
// from the start of a 16-lag window. The gain routine then supplies the scale with which the
// filtered vector is subtracted from the target.
constexpr int kLagMin = 34;
constexpr int kLagMax = 231;
constexpr int kCorrSpan = 4;  // interpolation taps per side

// Correlation interpolation filter, 1/4 sample, 4 taps per side.
constexpr float kCorrFir[17] = {0.9f,       0.818959f,  0.60485f,   0.331379f,  0.083958f,
                                -0.075795f, -0.130717f, -0.105685f, -0.046774f, 0.004467f,
                                0.027789f,  0.025642f,  0.012571f,  0.001927f,  -0.001571f,
                                -0.000753f, 0.0f};

// corr[t] for t = tMin..tMax (corr indexed by lag).
void PitchNormCorr(const float* exc, const float* xn, const float* h, int tMin, int tMax,
                   float* corr) {
  float y[kAmrWbSubframe];
  AmrWbConvolve(exc - tMin, h, y);
  for (int t = tMin; t <= tMax; ++t) {
    // The small start value keeps the square root above zero when the filtered excitation is
    // silent.
    double xy = 0.0, yy = 0.01;
    for (int n = 0; n < kAmrWbSubframe; ++n) {
      xy += xn[n] * y[n];
      yy += y[n] * y[n];
    }
    corr[t] = static_cast<float>(xy / std::sqrt(yy));
    if (t == tMax) break;
    const float e = exc[-(t + 1)];
    // Moving to lag t + 1 delays the excitation by one sample and adds one at the front, so the
    // old y is shifted and e * h added instead of convolving again. n runs downwards to read
    // unshifted values, and y[0] = e takes h[0] as 1.
    for (int n = kAmrWbSubframe - 1; n > 0; --n) y[n] = y[n - 1] + e * h[n];
    y[0] = e;
  }
}

}  // namespace

float AmrWbPitchInterpolate4(const float* x, int f) {
  // A negative fraction becomes a positive one from the sample before: -1 is read as 3 quarters
  // past x[-1]. The taps then reach x[-4] to x[3] around the original position, hence the four
  // extra lags.
  if (f < 0) {
    f += 4;
    --x;
  }
  double sum = 0.0;
  for (int i = 0; i < 4; ++i)
    sum += x[-i] * kCorrFir[f + 4 * i] + x[1 + i] * kCorrFir[4 - f + 4 * i];
  return static_cast<float>(sum);
}

int AmrWbClosedLoopPitch(const float* exc, const float* xn, const float* h, int t0Min, int t0Max,
                         int* frac, bool absolute, int fr2, int fr1) {
  float corr[kLagMax + kCorrSpan + 1];
  PitchNormCorr(exc, xn, h, t0Min - kCorrSpan, t0Max + kCorrSpan, corr);
  int t0 = t0Min;
  for (int t = t0Min + 1; t <= t0Max; ++t)
    if (corr[t] > corr[t0]) t0 = t;
  *frac = 0;
  if (absolute && t0 >= fr1) return t0;
  int step = 1, start = -3;
  // Half-sample steps try -2, 0 and 2; quarter steps try -3 to 3.
  if ((absolute && t0 >= fr2) || fr2 == kLagMin) {
    step = 2;
    start = -2;
  }
  // At the lower end only fractions at or above the whole lag are tried, so the result never drops
  // below t0Min and a relative index cannot go negative.
  if (t0 == t0Min) start = 0;
  int chosen = start;
  float best = AmrWbPitchInterpolate4(corr + t0, start);
  for (int f = start + step; f <= 3; f += step) {
    const float v = AmrWbPitchInterpolate4(corr + t0, f);
    if (v > best) {
      best = v;
      chosen = f;
    }
  }
  if (chosen < 0) {
    *frac = chosen + 4;
    // The fraction is returned as 0 to 3, so lag 60 with -1 becomes lag 59 with 3.
    return t0 - 1;
  }
  *frac = chosen;
  return t0;
}

int16_t AmrWbLagIndex(int mode, bool absolute, int t0, int frac, int t0Min) {
  int index;
  // The absolute ranges join without gaps. Here lag 91 with fraction 2 gives 115, lag 92 gives 116
  // and lag 231 gives 255. In the higher modes 127 with 3 gives 375, 128 gives 376, 160 gives 440
  // and 231 gives 511.
  if (mode <= 1) {
    if (!absolute)
      index = 2 * (t0 - t0Min) + (frac >> 1);
    else if (t0 < 92)
      index = 2 * t0 + (frac >> 1) - 68;
    else
      index = t0 + 24;
  } else if (!absolute) {
    index = 4 * (t0 - t0Min) + frac;
  } else if (t0 < 128) {
    index = 4 * t0 + frac - 136;
  } else if (t0 < 160) {
    index = 2 * t0 + (frac >> 1) + 120;
  } else {
    index = t0 + 280;
  }
  return static_cast<int16_t>(index);
}

void AmrWbPitchRange(int t0, int* t0Min, int* t0Max) {
  *t0Min = std::max(t0 - 8, kLagMin);
  *t0Max = *t0Min + 15;
  // The window slides instead of shrinking, so it keeps 16 lags: t0 = 230 gives 216 to 231, and t0
  // = 40 gives 34 to 49.
  if (*t0Max > kLagMax) {
    *t0Max = kLagMax;
    *t0Min = kLagMax - 15;
  }
}

float AmrWbPitchGain(const float* xn, const float* y, float* corr) {
  double a = 0.0, b = 0.0;
  for (int n = 0; n < kAmrWbSubframe; ++n) {
    a += y[n] * y[n];
    b += xn[n] * y[n];
  }
  corr[0] = static_cast<float>(a);
  corr[1] = static_cast<float>(0.01 - 2.0 * b);
  if (corr[0] == 0.0f) return 1.0f;
  const float gain = static_cast<float>(b) / corr[0];
  // A negative correlation yields gain 0 rather than an inverted contribution.
  return std::clamp(gain, 0.0f, 1.2f);
}

void AmrWbUpdateTarget(const float* xn, const float* y, float* xn2, float gain) {
  for (int n = 0; n < kAmrWbSubframe; ++n) xn2[n] = xn[n] - gain * y[n];
}
