// AMR-WB open-loop pitch on the weighted speech at 6.4 kHz, which favours
// short lags and, while voicing is steady, lags near the recent median; and
// the guard that limits the pitch gain when the filter nears resonance.
#include <algorithm>
#include <cmath>

#include "amrwb_enc_internal.h"
#include "amrwb_enc_tables.h"

namespace {

// Speech is first halved in rate, then the lag with the largest weighted correlation is picked
// from the segment and its past. The gain at that lag is measured separately on a high-passed
// copy, whose last 115 samples are carried in history. A five-entry median of past lags can steer
// later searches, while the clipping guard smooths the ISF spacing and pitch gain and trips when
// both cross their limits.
constexpr int kOlMaxLag = 115;
constexpr int kOlWeightCentre = 98;

float Flush(float v) { return (v >= -1e-10f && v <= 1e-10f) ? 0.0f : v; }

// Third-order high-pass of the segment into history[115..]; memory holds
// y[n-1..n-3] then x[n-3], x[n-2], x[n-1], x[n].
void OlHighPass(const float* x, float* out, int n, float* memory) {
  // The shift precedes the output, so memory[6] is the current input and memory[0] is still the
  // previous output.
  for (int i = 0; i < n; ++i) {
    memory[3] = memory[4];
    memory[4] = memory[5];
    memory[5] = memory[6];
    memory[6] = x[i];
    const float y = -0.8378706f * memory[6] + 2.5097556f * memory[5] - 2.5097556f * memory[4] +
                    0.8378706f * memory[3] + 2.6443672f * memory[0] - 2.3508739f * memory[1] +
                    0.70001155f * memory[2];
    memory[2] = memory[1];
    memory[1] = memory[0];
    memory[0] = y;
    out[i] = y;
  }
}

}  // namespace

void AmrWbDecimate2(float* x, int n, float* memory) {
  float e[3 + kAmrWbFrame];
  n = std::min(n, kAmrWbFrame);
  std::copy_n(memory, 3, e);
  // Working from a copy makes the in-place write possible, since x[j] would otherwise overwrite
  // inputs still needed. The five taps sum to 1, so a constant level is kept.
  std::copy_n(x, n, e + 3);
  for (int j = 0; 2 * j < n; ++j)
    x[j] = 0.13f * e[2 * j] + 0.23f * e[2 * j + 1] + 0.28f * e[2 * j + 2] + 0.23f * e[2 * j + 3] +
           0.13f * e[2 * j + 4];
  for (int k = 0; k < 3; ++k) memory[k] = Flush(e[n + k]);
}

int AmrWbOpenLoopPitch(const float* wsp, int n, int median, bool weightFlag, float* gain,
                       float* highPassMemory, float* history) {
  float best = -1e23f;
  int lag = 0;
  // Lags run from long to short and a tie is accepted, so the shorter of two equal lags wins.
  for (int t = kOlMaxLag; t > kAmrWbOlMinLag; --t) {
    double r = 0.0;
    for (int j = 0; j < n; ++j) r += wsp[j] * wsp[j - t];
    float weighted =
        static_cast<float>(r) * kAmrWbOlWeight[2 * kOlWeightCentre + 2 - (kOlMaxLag - t)];
    if (weightFlag && median > 0) {
      // The weight table is centred on the median: with a median of 60, lag 60 reads entry 98 and
      // lag 115 reads entry 153.
      const int index = kOlWeightCentre + t - median;
      if (index >= 0 && index < 2 * kOlWeightCentre + 3) weighted *= kAmrWbOlWeight[index];
    }
    if (weighted >= best) {
      best = weighted;
      lag = t;
    }
  }
  float* h = history + kOlMaxLag;
  OlHighPass(wsp, h, n, highPassMemory);
  double r0 = 0.0, r1 = 0.0, r2 = 0.0;
  for (int i = 0; i < n; ++i) {
    r0 += h[i] * h[i - lag];
    r1 += h[i] * h[i];
    r2 += h[i - lag] * h[i - lag];
  }
  *gain = static_cast<float>(r0 / (std::sqrt(r1 * r2) + 1e-5));
  // Must follow the correlation, which still needs the old start of the buffer. The newest 115
  // samples become the past of the next segment.
  std::copy(history + n, history + n + kOlMaxLag, history);
  return lag;
}

int AmrWbLagMedian(int lag, int* history) {
  for (int i = 4; i > 0; --i) history[i] = history[i - 1];
  history[0] = lag;
  int sorted[5];
  // Sorting a copy leaves history in order of arrival, which the next shift relies on.
  std::copy_n(history, 5, sorted);
  std::sort(sorted, sorted + 5);
  return sorted[2];
}

void AmrWbClipIsfUpdate(const float* isf, float* guard) {
  float d = isf[1] - isf[0];
  // The last ISF is left out of the spacing.
  for (int i = 2; i < kAmrWbOrder - 1; ++i) d = std::min(d, isf[i] - isf[i - 1]);
  // The cap limits how much a long run of wide spacing can delay the guard: from 120, four updates
  // with zero spacing bring it to about 49, below the limit of 60.
  guard[0] = std::min(0.8f * guard[0] + 0.2f * d, 120.0f);
}

void AmrWbClipGainUpdate(float pitchGain, float* guard) {
  const float g = 0.1f * pitchGain + 0.9f * guard[1];
  // The floor bounds recovery in the same way; from 0.6, seven updates with a gain of 1.2 are
  // needed to pass 0.9.
  guard[1] = g < 0.6f ? 0.6f : g;
}

bool AmrWbClipTest(const float* guard) { return guard[0] < 60.0f && guard[1] > 0.9f; }
