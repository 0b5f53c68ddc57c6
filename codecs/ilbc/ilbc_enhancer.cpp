// The decoder's pitch-synchronous enhancer: each 80-sample block of the
// excitation is smoothed towards the pitch-aligned segments of the three
// periods before and after it, which needs 40 samples of look-ahead. After
// a concealed frame it also blends the end of the concealed history into a
// backward pitch prediction from the new frame.
#include <cmath>

#include "ilbc_private.h"
#include "ilbc_tables.h"

namespace {

constexpr int kHistory = 640;
constexpr int kBlock = 80;
constexpr int kHalf = 3;  // neighbour segments each side
constexpr int kSegments = 2 * kHalf + 1;
constexpr int kOverhang = 2;
constexpr int kBlend = 40;
constexpr float kSmoothLimit = 0.05f;
constexpr float kTwoPi = 6.2831853f;

int IlbcNearestPosition(const float positions[8], float value) {
  int index = 0;
  float best = (positions[0] - value) * (positions[0] - value);
  for (int i = 1; i < 8; ++i) {
    const float d = (positions[i] - value) * (positions[i] - value);
    if (d < best) {
      best = d;
      index = i;
    }
  }
  return index;
}

void IlbcCrossCorrelate(float* corr, const float* seq1, const float* seq2, int count) {
  for (int i = 0; i < count; ++i) {
    float sum = 0.0f;
    for (int j = 0; j < kBlock; ++j) sum += seq1[i + j] * seq2[j];
    corr[i] = sum;
  }
}

// The segment of the history best aligned with the centre block near the
// estimated start, at quarter-sample resolution; start gets the refined
// position.
void IlbcRefineSegment(float segment[kBlock], float* start, const float history[kHistory],
                       int centre, float estimate) {
  const int e0 = static_cast<int>(estimate - 0.5f);
  int s = e0 - kOverhang;
  if (s < 0) s = 0;
  int e = e0 + kOverhang;
  if (e + kBlock >= kHistory) e = kHistory - kBlock - 1;
  const int n = e - s + 1;
  // At the start of the history only four correlations exist; the shortened
  // upsampling filter reads one more, which stands as zero.
  float corr[2 * kOverhang + 2] = {};
  float upsampled[4 * (2 * kOverhang + 2)] = {};
  IlbcCrossCorrelate(corr, history + s, history + centre, n);
  IlbcUpsample4(upsampled, corr, n);
  int t = 0;
  for (int i = 1; i < 4 * n; ++i)
    if (upsampled[i] > upsampled[t]) t = i;
  *start = static_cast<float>(s) + static_cast<float>(t) / 4.0f + 1.0f;

  const int t2 = (t + 3) / 4;
  float v[kBlock + 6];
  for (int i = 0; i < kBlock + 6; ++i) {
    const int at = s + t2 - 3 + i;
    v[i] = at >= 0 && at < kHistory ? history[at] : 0.0f;
  }
  const float* taps = IlbcPolyphaseFilter[4 * t2 - t];
  for (int m = 0; m < kBlock; ++m) {
    float sum = 0.0f;
    for (int k = 0; k < 7; ++k) sum += v[m + k] * taps[k];
    segment[m] = sum;
  }
}

// The centre block and the refined segments one, two and three periods
// before and after it; segments that would leave the history are zeros.
void IlbcPitchSyncSequence(float segments[kSegments][kBlock], const float history[kHistory],
                           int centre, const float periods[8]) {
  const float* centres = IlbcEnhancerBlockCentres;
  float start[kSegments];
  int k[kSegments];
  k[kHalf] = IlbcNearestPosition(centres, static_cast<float>(centre) + 39.5f);
  start[kHalf] = static_cast<float>(centre);
  for (int j = 0; j < kBlock; ++j) segments[kHalf][j] = history[centre + j];

  for (int q = kHalf - 1; q >= 0; --q) {
    const float period = periods[k[q + 1]];
    start[q] = start[q + 1] - period;
    k[q] = IlbcNearestPosition(centres, start[q] + kBlock / 2 - period);
    if (start[q] - kOverhang >= 0) {
      IlbcRefineSegment(segments[q], &start[q], history, centre, start[q]);
    } else {
      for (float& v : segments[q]) v = 0.0f;
    }
  }

  float shifted[8];
  for (int i = 0; i < 8; ++i) shifted[i] = centres[i] - periods[i];
  for (int q = kHalf + 1; q < kSegments; ++q) {
    k[q] = IlbcNearestPosition(shifted, start[q - 1] + kBlock / 2);
    start[q] = start[q - 1] + periods[k[q]];
    if (start[q] + kBlock + kOverhang < kHistory) {
      IlbcRefineSegment(segments[q], &start[q], history, centre, start[q]);
    } else {
      for (float& v : segments[q]) v = 0.0f;
    }
  }
}

// The decimated lag (10..59) of best correlation for a 40-sample block.
int DecimatedLag(const float* z) {
  int lag = 10;
  float best = IlbcCorrCoef(40, z, z - 10);
  for (int l = 11; l < 60; ++l) {
    const float score = IlbcCorrCoef(40, z, z - l);
    if (score > best) {
      best = score;
      lag = l;
    }
  }
  return lag;
}

// After a concealed frame: the new frame's lag near the last period, and
// the concealed history's end cross-faded into the new frame predicted
// backwards by that lag (its level held to twice the history's).
int BlendAfterLoss(float* buffer, float* periods, const float x[ILBC_FRAME_SAMPLES]) {
  const int t = static_cast<int>(periods[6]);
  int lag = t - 1;
  float best = IlbcCorrCoef(40, x, x + lag);
  for (int l = t; l <= t + 1; ++l) {
    const float score = IlbcCorrCoef(40, x, x + l);
    if (score > best) {
      best = score;
      lag = l;
    }
  }
  periods[5] = static_cast<float>(lag);

  float q[kBlend];
  const int fromFrame = lag < kBlend ? lag : kBlend;
  for (int i = 0; i < fromFrame; ++i) q[kBlend - 1 - i] = x[lag - 1 - i];
  for (int i = 0; i < kBlend - fromFrame; ++i) q[kBlend - 1 - lag - i] = buffer[479 - i];

  float predicted = 0.0f, held = 0.0f;
  for (int i = 0; i < kBlend; ++i) {
    predicted += q[i] * q[i];
    held += buffer[440 + i] * buffer[440 + i];
  }
  const float a = std::sqrt(predicted / kBlend);
  const float h = std::sqrt(held / kBlend);
  if (a > 2.0f * h && a > 0.0f) {
    const float r = 2.0f * h / a;
    for (int i = 0; i < 30; ++i) q[i] *= r;
    for (int i = 30; i < kBlend; ++i) q[i] *= r + (1.0f - r) * static_cast<float>(i - 30) / 10.0f;
  }
  for (int i = 0; i < kBlend; ++i) {
    const float w = static_cast<float>(i + 1) / 41.0f;
    buffer[479 - i] = w * buffer[479 - i] + (1.0f - w) * q[kBlend - 1 - i];
  }
  return lag;
}

}  // namespace

// Four phases per input value; with fewer than seven values the filter is
// shortened to what the sequence can fill.
void IlbcUpsample4(float* out, const float* s, int n) {
  const int h = 7 > n ? n / 2 : 3;
  const int length = 2 * h + 1;
  int at = 0;
  for (int i = h; i < length; ++i)
    for (int p = 0; p < 4; ++p) {
      const float* tap = IlbcPolyphaseFilter[p] + 3 - h;
      float sum = 0.0f;
      for (int k = 0; k <= i; ++k) sum += s[i - k] * tap[k];
      out[at++] = sum;
    }
  for (int i = length; i < n; ++i)
    for (int p = 0; p < 4; ++p) {
      const float* tap = IlbcPolyphaseFilter[p] + 3 - h;
      float sum = 0.0f;
      for (int k = 0; k < length; ++k) sum += s[i - k] * tap[k];
      out[at++] = sum;
    }
  for (int r = 1; r <= h; ++r)
    for (int p = 0; p < 4; ++p) {
      const float* tap = IlbcPolyphaseFilter[p] + 3 - h;
      float sum = 0.0f;
      for (int k = 0; k < length - r; ++k) sum += s[n - 1 - k] * tap[r + k];
      out[at++] = sum;
    }
}

void IlbcEnhancerSmooth(const float segments[kSegments][kBlock], float block[kBlock]) {
  float w[kSegments];
  for (int i = 0; i < kSegments; ++i)
    w[i] =
        0.5f *
        (1.0f - std::cos(kTwoPi * static_cast<float>(i + 1) / static_cast<float>(2 * kHalf + 2)));
  w[kHalf] = 0.0f;
  const float* current = segments[kHalf];
  float z[kBlock];
  for (int n = 0; n < kBlock; ++n) {
    float sum = 0.0f;
    for (int i = 0; i < kSegments; ++i) sum += w[i] * segments[i][n];
    z[n] = sum;
  }
  float w00 = 0.0f, w11 = 0.0f, w10 = 0.0f;
  for (int n = 0; n < kBlock; ++n) {
    w00 += current[n] * current[n];
    w11 += z[n] * z[n];
    w10 += z[n] * current[n];
  }
  if (std::fabs(w11) < 1.0f) w11 = 1.0f;
  const float g = std::sqrt(w00 / w11);
  float err = 0.0f;
  for (int n = 0; n < kBlock; ++n) {
    block[n] = g * z[n];
    const float d = current[n] - block[n];
    err += d * d;
  }
  if (err <= kSmoothLimit * w00) return;
  // Too far from the block: the mix of surround and block whose correction
  // energy is exactly the allowed fraction.
  if (w00 < 1.0f) w00 = 1.0f;
  const float denominator = (w11 * w00 - w10 * w10) / (w00 * w00);
  float A = 0.0f, B = 1.0f;
  if (denominator > 0.0001f) {
    A = std::sqrt((kSmoothLimit - kSmoothLimit * kSmoothLimit / 4.0f) / denominator);
    B = 1.0f - kSmoothLimit / 2.0f - A * w10 / w00;
  }
  for (int n = 0; n < kBlock; ++n) block[n] = A * z[n] + B * current[n];
}

int IlbcEnhancer(IlbcDecoderState* state, float enhanced[ILBC_FRAME_SAMPLES],
                 const float excitation[ILBC_FRAME_SAMPLES]) {
  float* buffer = state->enhancerBuffer;
  float* periods = state->enhancerPeriods;
  for (int i = 0; i < kHistory - ILBC_FRAME_SAMPLES; ++i)
    buffer[i] = buffer[i + ILBC_FRAME_SAMPLES];
  for (int i = 0; i < ILBC_FRAME_SAMPLES; ++i)
    buffer[kHistory - ILBC_FRAME_SAMPLES + i] = excitation[i];
  for (int i = 0; i < 6; ++i) periods[i] = periods[i + 2];

  float decimated[140];
  IlbcDecimate2(buffer + 354, decimated, buffer + 360, 280);
  int lag = 0;
  for (int b = 0; b < 2; ++b) {
    lag = DecimatedLag(decimated + 60 + 40 * b);
    periods[6 + b] = static_cast<float>(2 * lag);
  }
  if (state->enhancerAfterLoss == 1) lag = BlendAfterLoss(buffer, periods, excitation);

  float segments[kSegments][kBlock];
  for (int b = 0; b < 2; ++b) {
    IlbcPitchSyncSequence(segments, buffer, 440 + kBlock * b, periods);
    IlbcEnhancerSmooth(segments, enhanced + kBlock * b);
  }
  return 2 * lag;
}
