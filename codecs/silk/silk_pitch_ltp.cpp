// SILK pitch and long-term prediction for the encoder: an open-loop pitch
// lag from the normalised correlation of the frame with its past, and per
// subframe the five-tap LTP vector of the codebook set that best predicts
// the short-term residual.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "silk_encoder.h"

namespace {

constexpr double kVoicingThreshold = 0.55;

double Dot(const int16_t* a, const int16_t* b, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += double(a[i]) * b[i];
  return sum;
}

// The contour whose four subframe offsets are all 0: one lag for the frame.
int FlatContour(int rateKhz) {
  const int count = rateKhz == 8 ? 11 : 34;
  for (int i = 0; i < count; ++i) {
    bool flat = true;
    for (int k = 0; k < kSilkSubframes; ++k)
      flat = flat && (rateKhz == 8 ? kSilkContourOffsets8[k][i] : kSilkContourOffsets[k][i]) == 0;
    if (flat) return i;
  }
  return 0;
}

}  // namespace

bool SilkFindPitch(const SilkEncoderState& s, const int16_t* x, int32_t* lag, double* correlation) {
  const int fs = s.internalKhz;
  const int n = s.frameLength;
  const double energy = Dot(x, x, n);
  double best = 0;
  double scores[18 * 24 + 1] = {};
  for (int l = 2 * fs; l <= 18 * fs; ++l) {
    const double e = Dot(x - l, x - l, n);
    const double c = Dot(x, x - l, n);
    scores[l] = c > 0 ? c / std::sqrt(energy * e + 1.0) : 0.0;
    best = std::max(best, scores[l]);
  }
  *correlation = best;
  // The shortest lag close to the best keeps multiples of the period out.
  for (int l = 2 * fs; l <= 18 * fs; ++l) {
    if (scores[l] >= 0.9 * best && (l == 18 * fs || scores[l] >= scores[l + 1])) {
      *lag = l;
      break;
    }
  }
  return best > kVoicingThreshold && energy > 100.0 * n;
}

void SilkChooseLtp(const SilkEncoderState& s, SilkEncoderFrameControl* c, const int16_t* residual,
                   double* predictionGain) {
  const int sub = s.subframeLength;
  const int lag = c->pitchLags[0];
  double bestTotal = 0;
  int bestSet = -1;
  int bestIndex[kSilkSubframes] = {};
  double bestError[kSilkSubframes] = {};
  double target[kSilkSubframes] = {};
  for (int set = 0; set < 3; ++set) {
    const SilkLtpCodebook& book = kSilkLtpCodebooks[set];
    double total = 0;
    int index[kSilkSubframes];
    double errors[kSilkSubframes];
    for (int k = 0; k < kSilkSubframes; ++k) {
      const int16_t* t = residual + k * sub;
      target[k] = Dot(t, t, sub);
      double best = 0;
      index[k] = 0;
      for (int v = 0; v < book.vectors; ++v) {
        double err = 0;
        for (int i = 0; i < sub; ++i) {
          double pred = 0;
          for (int j = 0; j < kSilkLtpTaps; ++j)
            pred += book.taps[v][j] * double(t[i - lag + 2 - j]);
          const double d = t[i] - pred / 16384.0;
          err += d * d;
        }
        if (v == 0 || err < best) {
          best = err;
          index[k] = v;
        }
      }
      errors[k] = best;
      total += best;
    }
    // Each larger set costs about a bit more a subframe.
    total *= 1.0 + 0.01 * set;
    if (bestSet < 0 || total < bestTotal) {
      bestTotal = total;
      bestSet = set;
      std::memcpy(bestIndex, index, sizeof index);
      std::memcpy(bestError, errors, sizeof errors);
    }
  }
  c->indices.periodicityIndex = bestSet;
  c->indices.lagIndex = lag - 2 * s.internalKhz;
  c->indices.contourIndex = FlatContour(s.internalKhz);
  for (int k = 0; k < kSilkSubframes; ++k) {
    c->indices.ltpIndex[k] = bestIndex[k];
    std::memcpy(&c->ltpTapsQ14[k * kSilkLtpTaps], kSilkLtpCodebooks[bestSet].taps[bestIndex[k]],
                kSilkLtpTaps * sizeof(int16_t));
    predictionGain[k] = (bestError[k] + 1.0) / (target[k] + 1.0);
  }
}
