// AMR-WB pitch lag concealment and the adaptive excitation interpolated at
// a quarter-sample lag.
#include <algorithm>

#include "amrwb_dec_internal.h"
#include "amrwb_tables.h"

namespace {

constexpr int kHistory = 5;

// Lag weighted towards the larger of the sorted history, with a random
// spread of up to half the upper range.
int16_t SortedEstimate(const int16_t* lags, int16_t* seed) {
  int16_t sorted[kHistory];
  std::copy_n(lags, kHistory, sorted);
  std::sort(sorted, sorted + kHistory);
  const int16_t spread = std::min<int16_t>(static_cast<int16_t>(sorted[4] - sorted[2]), 40);
  const int16_t random = AmrWbRandom(seed);
  const int16_t offset = AmrWbMult16(static_cast<int16_t>(spread >> 1), random);
  const int16_t sum = static_cast<int16_t>(sorted[2] + sorted[3] + sorted[4]);
  return AmrWbAdd16(AmrWbMult16(sum, 10923), offset);
}

}  // namespace

void AmrWbLagConceal(const int16_t* gains, const int16_t* lags, int16_t* t0, int16_t lastGoodLag,
                     int16_t* seed, bool unusable) {
  const int16_t lastLag = lags[0];
  const int16_t minLag = *std::min_element(lags, lags + kHistory);
  const int16_t maxLag = *std::max_element(lags, lags + kHistory);
  const int16_t lastGain = gains[4];
  const int16_t secondLastGain = gains[3];
  const int16_t minGain = *std::min_element(gains, gains + kHistory);
  const int lagSpread = maxLag - minLag;
  const bool steadyGains = lastGain > 8192 && secondLastGain > 8192;
  if (unusable) {
    if (minGain > 8192 && lagSpread < 10)
      *t0 = lastGoodLag;
    else if (steadyGains)
      *t0 = lastLag;
    else
      *t0 = SortedEstimate(lags, seed);
  } else {
    int sum = 0;
    for (int i = 0; i < kHistory; ++i) sum += lags[i];
    const int16_t meanLag = AmrWbMult16(static_cast<int16_t>(sum), 6554);
    const int t = *t0;
    const bool keep = (lagSpread < 10 && t > minLag - 5 && t - maxLag < 5) ||
                      (steadyGains && t - lastLag > -10 && t - lastLag < 10) ||
                      (minGain < 6554 && lastGain == minGain && t > minLag && t < maxLag) ||
                      (lagSpread < 70 && t > minLag && t < maxLag) || (t > meanLag && t < maxLag);
    if (keep) return;
    if ((minGain > 8192 && lagSpread < 10) || steadyGains)
      *t0 = lastLag;
    else
      *t0 = SortedEstimate(lags, seed);
  }
  *t0 = std::clamp(*t0, minLag, maxLag);
}

void AmrWbPitchVector(int16_t* exc, int16_t t0, int16_t fraction) {
  const int16_t* x = exc - t0;
  int f = -fraction;
  if (f < 0) {
    f += 4;
    --x;
  }
  x -= 15;
  // The taps of one phase sum to about 0.55 * 2^16 in magnitude: the sum
  // of 16-bit samples is exact in 32 bits.
  // The phase's taps side by side, so each sum is one pass along two rows.
  int16_t taps[32];
  for (int i = 0; i < 32; ++i) taps[i] = kAmrWbInterp4Filter[3 - f + 4 * i];
  for (int j = 0; j < 65; ++j, ++x) {
    int32_t sum = 0;
    for (int i = 0; i < 32; ++i) sum += x[i] * taps[i];
    exc[j] = AmrWbSaturate16((static_cast<int64_t>(sum) + 0x2000) >> 14);
  }
}

void AmrWbSmoothPitchExcitation(int16_t* exc) {
  int16_t smoothed[kAmrWbSubframe];
  for (int i = 0; i < kAmrWbSubframe; ++i) {
    int32_t sum = AmrWbMult32(5898, exc[i - 1]);
    sum = AmrWbMac32(sum, 20972, exc[i]);
    smoothed[i] = AmrWbRound(AmrWbMac32(sum, 5898, exc[i + 1]));
  }
  std::copy_n(smoothed, kAmrWbSubframe, exc);
}
