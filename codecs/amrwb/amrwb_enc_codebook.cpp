// AMR-WB algebraic codebook search: signs fixed in advance per position,
// positions preselected per track, and a depth-first search placing pulses
// two at a time that maximises (dn . c)^2 / (c' H'H c). Mode 0 searches two
// tracks exhaustively. All work arrays live on the stack, so encoders never
// share a search history.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "amrwb_enc_internal.h"

namespace {

constexpr int kL = kAmrWbSubframe;
constexpr int kTracks = 4;
constexpr int kTrackPositions = 16;
constexpr int kSelected = 8;
constexpr int kMaxPulses = 24;

constexpr int kTrackOrder[36] = {0, 1, 2, 3, 1, 2, 3, 0, 2, 3, 0, 1, 3, 0, 1, 2, 0, 1,
                                 2, 3, 1, 2, 3, 0, 2, 3, 0, 1, 3, 0, 1, 2, 0, 1, 2, 3};

struct SearchConfig {
  int bits, pulses, iterations;
  float alpha;
  int fixed;
  int candidates[10];
};
constexpr SearchConfig kConfigs[7] = {
    {20, 4, 4, 2.0f, 0, {4, 8}},
    {36, 8, 4, 1.0f, 2, {4, 8, 8}},
    {44, 10, 4, 1.0f, 2, {4, 6, 8, 8}},
    {52, 12, 4, 1.0f, 4, {4, 6, 8, 8}},
    {64, 16, 3, 0.8f, 4, {4, 4, 6, 6, 8, 8}},
    {72, 18, 3, 0.75f, 4, {2, 3, 4, 5, 6, 7, 8}},
    {88, 24, 2, 0.5f, 4, {2, 2, 3, 4, 5, 6, 7, 8, 8, 8}},
};

// The impulse response's correlations sum n = max(p, q)..63 of
// h[n - p] h[n - q] for any p, q. With d = |p - q| and m = n - max(p, q)
// that is h[m] h[m + d] summed over m = 0..63 - max(p, q) in that order, so
// one running sum per lag holds every such sum at once (each prefix exactly
// as a loop over it would add it), and the search reads them instead of
// adding them up a thousand times per subframe.
class Correlations {
 public:
  explicit Correlations(const float* h) {
    for (int d = 0; d < kL; ++d) {
      double s = 0.0;
      for (int m = 0; m + d < kL; ++m) {
        s += h[m] * h[m + d];
        prefix_[d][m] = static_cast<float>(s);
      }
    }
  }
  float operator()(int p, int q) const {
    return prefix_[std::abs(p - q)][kL - 1 - std::max(p, q)];
  }

 private:
  float prefix_[kL][kL];
};

// Fixes the sign of every position from the target and the residual-domain
// target; dn is folded to positive and measure receives the selection value.
void ChooseSigns(float* dn, const float* cn, float alpha, float* sign, float* measure) {
  double dd = 1.0, cc = 1.0;
  for (int n = 0; n < kL; ++n) {
    dd += dn[n] * dn[n];
    cc += cn[n] * cn[n];
  }
  const float s = static_cast<float>(std::sqrt(dd / cc));
  for (int n = 0; n < kL; ++n) {
    float v = s * cn[n] + alpha * dn[n];
    sign[n] = 1.0f;
    if (v < 0.0f) {
      sign[n] = -1.0f;
      dn[n] = -dn[n];
      v = -v;
    }
    measure[n] = v;
  }
}

// sum n = p..63 of h[n - p] vec[n].
float Correlate1(const float* h, const float* vec, int p) {
  double s = 0.0;
  for (int n = p; n < kL; ++n) s += h[n - p] * vec[n];
  return static_cast<float>(s);
}

void AddPulse(float* vec, const float* h, int p, float sign) {
  for (int n = p; n < kL; ++n) vec[n] += sign * h[n - p];
}

struct Search4 {
  const float* h;
  const float* dn;
  float sign[kL];
  int sel[kTracks][kSelected];
  float trackEnergy[kTracks][kTrackPositions];
  float pairEnergy[kTracks][kTrackPositions * kTrackPositions];
};

// The best pair (x on tx among the first n preselected, y anywhere on ty)
// added to the running correlation ps and energy alp.
void PulsePairSearch(const Search4& s, const float* vec, int tx, int ty, int n, float* ps,
                     float* alp, int* x, int* y) {
  float corrX[kTrackPositions], corrY[kTrackPositions];
  for (int k = 0; k < n; ++k) {
    const int p = s.sel[tx][k];
    corrX[p >> 2] = s.sign[p] * Correlate1(s.h, vec, p) + s.trackEnergy[tx][p >> 2];
  }
  for (int j = 0; j < kTrackPositions; ++j) {
    const int p = 4 * j + ty;
    corrY[j] = s.sign[p] * Correlate1(s.h, vec, p) + s.trackEnergy[ty][j];
  }
  float bestSq = -1.0f, bestAlp = 1.0f;
  *x = s.sel[tx][0];
  *y = ty;
  for (int k = 0; k < n; ++k) {
    const int px = s.sel[tx][k];
    const float ps1 = *ps + s.dn[px];
    const float alp1 = *alp + corrX[px >> 2];
    for (int j = 0; j < kTrackPositions; ++j) {
      const int py = 4 * j + ty;
      const float ps2 = ps1 + s.dn[py];
      const float alp2 = alp1 + corrY[j] + s.pairEnergy[tx][kTrackPositions * (px >> 2) + j];
      if (bestAlp * ps2 * ps2 - bestSq * alp2 > 0.0f) {
        bestSq = ps2 * ps2;
        bestAlp = alp2;
        *x = px;
        *y = py;
      }
    }
  }
  *ps += s.dn[*x] + s.dn[*y];
  *alp = bestAlp;
}

}  // namespace

void AmrWbBackwardFilter(const float* x, float* d, const float* h) {
  for (int n = 0; n < kL; ++n) d[n] = Correlate1(h, x, n);
}

void AmrWbSharpenFloat(float* h, int t) {
  for (int n = t; n < kL; ++n) h[n] += 0.85f * h[n - t];
}

int16_t AmrWbAcelp2Track(float* dn, const float* cn, const float* h, int16_t* code16, float* y) {
  constexpr int kHalf = kL / 2;
  float sign[kL], measure[kL];
  ChooseSigns(dn, cn, 2.0f, sign, measure);
  const Correlations correlate(h);
  float energy[kL];
  for (int p = 0; p < kL; ++p) energy[p] = 0.5f * correlate(p, p);
  float best = -1.0f, bestAlp = 1.0f;
  int bx = 0, by = 1;
  for (int x = 0; x < kL; x += 2) {
    for (int y1 = 1; y1 < kL; y1 += 2) {
      const float ps = dn[x] + dn[y1];
      const float alp = energy[x] + energy[y1] + sign[x] * sign[y1] * correlate(x, y1);
      if (bestAlp * ps * ps - best * alp > 0.0f) {
        best = ps * ps;
        bestAlp = alp;
        bx = x;
        by = y1;
      }
    }
  }
  std::fill_n(code16, kL, 0);
  std::fill_n(y, kL, 0.0f);
  int i0 = bx / 2, i1 = by / 2;
  code16[bx] = sign[bx] > 0 ? 512 : -512;
  code16[by] = sign[by] > 0 ? 512 : -512;
  if (sign[bx] < 0) i0 += kHalf;
  if (sign[by] < 0) i1 += kHalf;
  AddPulse(y, h, bx, sign[bx]);
  AddPulse(y, h, by, sign[by]);
  return static_cast<int16_t>(i0 * 64 + i1);
}

void AmrWbAcelp4Track(float* dn, const float* cn, const float* h, int16_t* code16, float* y,
                      int bits, int mode, int16_t* indices) {
  const SearchConfig* config = &kConfigs[6];
  for (const SearchConfig& c : kConfigs)
    if (c.bits == bits) config = &c;
  const int iterations = mode == 8 ? 1 : config->iterations;
  Search4 s;
  s.h = h;
  s.dn = dn;
  float measure[kL];
  ChooseSigns(dn, cn, config->alpha, s.sign, measure);
  const Correlations correlate(h);

  for (int t = 0; t < kTracks; ++t) {
    for (int k = 0; k < kSelected; ++k) {
      int best = t;
      float bestValue = -1.0f;
      for (int p = t; p < kL; p += kTracks) {
        if (measure[p] > bestValue) {
          bestValue = measure[p];
          best = p;
        }
      }
      s.sel[t][k] = best;
      measure[best] = static_cast<float>(k - kSelected);
    }
    for (int i = 0; i < kTrackPositions; ++i) {
      const int p = kTracks * i + t;
      s.trackEnergy[t][i] = 0.5f * correlate(p, p);
      for (int j = 0; j < kTrackPositions; ++j) {
        const int q = kTracks * j + (t + 1) % kTracks;
        s.pairEnergy[t][kTrackPositions * i + j] = s.sign[p] * s.sign[q] * correlate(p, q);
      }
    }
  }

  int bestPulses[kMaxPulses] = {};
  float bestPs = -1.0f, bestAlp = 1.0f;
  const int stages = (config->pulses - config->fixed) / 2;
  for (int k = 0; k < iterations; ++k) {
    int track[kMaxPulses];
    for (int i = 0; i < config->pulses; ++i) track[i] = kTrackOrder[4 * k + i];
    if (bits == 44) track[8] = 0, track[9] = 1;
    if (bits == 72) track[16] = 0, track[17] = 1;

    int pulses[kMaxPulses];
    float vec[kL] = {};
    float ps = 0.0f, alp = 0.0f;
    for (int i = 0; i < config->fixed; ++i) {
      pulses[i] = s.sel[track[i]][0];
      ps += dn[pulses[i]];
      AddPulse(vec, h, pulses[i], s.sign[pulses[i]]);
    }
    if (config->fixed == 2) {
      alp = s.trackEnergy[track[0]][pulses[0] >> 2] + s.trackEnergy[track[1]][pulses[1] >> 2] +
            s.pairEnergy[track[0]][kTrackPositions * (pulses[0] >> 2) + (pulses[1] >> 2)];
    } else if (config->fixed == 4) {
      double e = 0.0;
      for (float v : vec) e += v * v;
      alp = static_cast<float>(0.5 * e);
    }
    for (int st = 0; st < stages; ++st) {
      const int j = config->fixed + 2 * st;
      PulsePairSearch(s, vec, track[j], track[j + 1], config->candidates[st], &ps, &alp, &pulses[j],
                      &pulses[j + 1]);
      if (st + 1 < stages) {
        AddPulse(vec, h, pulses[j], s.sign[pulses[j]]);
        AddPulse(vec, h, pulses[j + 1], s.sign[pulses[j + 1]]);
      }
    }
    if (bestAlp * ps * ps - bestPs * alp > 0.0f) {
      bestPs = ps * ps;
      bestAlp = alp;
      std::copy_n(pulses, config->pulses, bestPulses);
    }
  }

  std::fill_n(code16, kL, 0);
  std::fill_n(y, kL, 0.0f);
  int32_t lists[kTracks][6] = {};
  int counts[kTracks] = {};
  for (int i = 0; i < config->pulses; ++i) {
    const int p = bestPulses[i];
    int32_t value = p >> 2;
    if (s.sign[p] > 0) {
      code16[p] = static_cast<int16_t>(code16[p] + 512);
    } else {
      code16[p] = static_cast<int16_t>(code16[p] - 512);
      value += 16;
    }
    AddPulse(y, h, p, s.sign[p]);
    const int t = p % kTracks;
    if (counts[t] < 6) lists[t][counts[t]++] = value;
  }
  AmrWbCodeTracks(lists, bits, indices);
}
