// SILK voice activity detector: the frame is split into four bands, each
// band's noise floor is tracked, and the energy above the floors gives the
// speech activity, a quality per band and the spectral tilt.
#include <algorithm>
#include <cstring>

#include "silk_encoder.h"
#include "silk_math.h"

namespace {

// Each SilkVadAnalyse call sends one frame through three chained QmfSplit calls, BandEnergies and
// TrackNoise, then maps the energy-to-floor ratios to its results with SilkSigmoid. SilkVadState
// carries filter memory, energies, floors and smoothed ratios between calls, so SilkVadReset must
// come first and frames must arrive in order. TrackNoise runs before the ratios are taken, so a
// frame is measured against floors it has already moved.
constexpr int32_t kTiltWeights[kSilkVadBands] = {30000, 6000, -12000, -12000};
constexpr int32_t kMaxNoise = 16777215;

int32_t SatAdd(int32_t a, int32_t b) { return std::min<int64_t>(int64_t{a} + b, INT32_MAX); }

// Two-band split: low and high halves of n samples, n / 2 each.
void QmfSplit(const int16_t* in, int n, int32_t* state, int16_t* low, int16_t* high) {
  for (int k = 0; k < n / 2; ++k) {
    const int32_t even = SilkShlWrap(in[2 * k], 10);
    int32_t y = SilkSubWrap(even, state[0]);
    int32_t x = SilkAddWrap(y, SilkMulShr16(y, -24290));
    const int32_t out1 = SilkAddWrap(state[0], x);
    state[0] = SilkAddWrap(even, x);
    const int32_t odd = SilkShlWrap(in[2 * k + 1], 10);
    y = SilkSubWrap(odd, state[1]);
    x = SilkMulShr16(y, 10788);
    const int32_t out2 = SilkAddWrap(state[1], x);
    state[1] = SilkAddWrap(odd, x);
    // The shift by 11 undoes the 10-bit scaling and halves the sum. With the states settled on a
    // constant input of 1000, both branches give 1024000, so low is 1000 and high is 0.
    low[k] = SilkClip16((SilkAddWrap(out2, out1) + 1024) >> 11);
    high[k] = SilkClip16((SilkSubWrap(out2, out1) + 1024) >> 11);
  }
}

// Smooths the inverse of the energy and inverts the result, so a loud frame, whose inverse is near
// zero, barely lifts the floor.
void TrackNoise(SilkVadState* v, const int32_t* energy) {
  // Forces fast adaptation early on: the reset count of 15 gives 32767, about half a step, the
  // next sixteen frames 16383, and from 1000 on there is no minimum.
  const int32_t minCoef = v->vadFrames < 1000 ? 32767 / ((v->vadFrames >> 4) + 1) : 0;
  for (int b = 0; b < kSilkVadBands; ++b) {
    const int32_t e = SatAdd(energy[b], v->noiseBias[b]);
    const int32_t inv = INT32_MAX / std::max(e, 1);
    int32_t coef = 0;
    if (e > 8 * v->noiseLevel[b]) {
      coef = 128;
    } else if (e < v->noiseLevel[b]) {
      coef = 1024;
    } else {
      // Comes to about 1024 * floor / e, which joins the two cases above: 1024 at the floor, 512
      // at twice it, 128 at eight times.
      coef = static_cast<int32_t>((((int64_t{inv} * v->noiseLevel[b]) >> 16) * 2048) >> 16);
    }
    coef = std::max(coef, minCoef);
    v->invNoiseLevel[b] += static_cast<int32_t>((int64_t{inv - v->invNoiseLevel[b]} * coef) >> 16);
    v->noiseLevel[b] = std::min(INT32_MAX / std::max(v->invNoiseLevel[b], 1), kMaxNoise);
  }
  ++v->vadFrames;
}

// Band energies, each over the last quarter of the previous frame's band
// and this frame's first three quarters plus half its last.
void BandEnergies(SilkVadState* v, int16_t* const* bands, const int* lengths, int32_t* energy) {
  for (int b = 0; b < kSilkVadBands; ++b) {
    const int quarter = lengths[b] / 4;
    energy[b] = v->lastSubframeEnergy[b];
    for (int part = 0; part < 4; ++part) {
      int32_t sum = 0;
      for (int i = part * quarter; i < (part + 1) * quarter; ++i) {
        const int32_t x = bands[b][i] >> 3;
        sum = SatAdd(sum, x * x);
      }
      energy[b] = SatAdd(energy[b], part < 3 ? sum : sum >> 1);
      if (part == 3) v->lastSubframeEnergy[b] = sum;
    }
  }
}

}  // namespace

int32_t SilkSigmoid(int32_t xQ5) {
  static const int32_t kSlopeQ10[6] = {237, 153, 73, 30, 12, 7};
  static const int32_t kPosQ15[6] = {16384, 23955, 28861, 31213, 32178, 32548};
  static const int32_t kNegQ15[6] = {16384, 8812, 3906, 1554, 589, 219};
  if (xQ5 >= 192) return 32767;
  if (xQ5 <= -192) return 0;
  // Linear between table points 32 apart: 40 gives 23955 + 73 * 8 = 24539.
  if (xQ5 >= 0) return kPosQ15[xQ5 >> 5] + kSlopeQ10[xQ5 >> 5] * (xQ5 & 31);
  return kNegQ15[(-xQ5) >> 5] - kSlopeQ10[(-xQ5) >> 5] * ((-xQ5) & 31);
}

void SilkVadReset(SilkVadState* v) {
  static const int32_t kNoise[kSilkVadBands] = {5000, 2500, 1600, 1200};
  static const int32_t kBias[kSilkVadBands] = {50, 25, 16, 12};
  std::memset(v, 0, sizeof *v);
  for (int b = 0; b < kSilkVadBands; ++b) {
    v->ratioSmoothQ8[b] = 25600;
    v->noiseLevel[b] = kNoise[b];
    v->invNoiseLevel[b] = INT32_MAX / kNoise[b];
    v->noiseBias[b] = kBias[b];
  }
  v->vadFrames = 15;
}

void SilkVadAnalyse(SilkVadState* v, SilkVadResult* out, const int16_t* frame, int n) {
  int16_t half[kSilkMaxFrameLength / 2], band3[kSilkMaxFrameLength / 2];
  int16_t quarter[kSilkMaxFrameLength / 4], band2[kSilkMaxFrameLength / 4];
  int16_t band0[kSilkMaxFrameLength / 8], band1[kSilkMaxFrameLength / 8];
  QmfSplit(frame, n, v->anaState[0], half, band3);
  QmfSplit(half, n / 2, v->anaState[1], quarter, band2);
  QmfSplit(quarter, n / 4, v->anaState[2], band0, band1);
  const int eighth = n / 8;
  band0[eighth - 1] = static_cast<int16_t>(band0[eighth - 1] >> 1);
  const int16_t newest = band0[eighth - 1];
  // Replaces the lowest band by its first difference, which removes any constant offset. Going
  // backwards keeps band0[i - 1] halved but not yet differenced when it is subtracted, and the
  // halving keeps each difference within 16 bits. The newest halved sample is saved for the next
  // frame's first difference.
  for (int i = eighth - 1; i > 0; --i) {
    band0[i - 1] = static_cast<int16_t>(band0[i - 1] >> 1);
    band0[i] = static_cast<int16_t>(band0[i] - band0[i - 1]);
  }
  band0[0] = static_cast<int16_t>(band0[0] - v->diffState);
  v->diffState = newest;
  int16_t* bands[kSilkVadBands] = {band0, band1, band2, band3};
  const int lengths[kSilkVadBands] = {eighth, eighth, n / 4, n / 2};
  int32_t energy[kSilkVadBands];
  BandEnergies(v, bands, lengths, energy);
  TrackNoise(v, energy);
  int32_t ratioQ8[kSilkVadBands];
  int32_t sumSquares = 0;
  int32_t tilt = 0;
  for (int b = 0; b < kSilkVadBands; ++b) {
    const int32_t speech = energy[b] - v->noiseLevel[b];
    ratioQ8[b] = 256;
    if (speech <= 0) continue;
    // Below 2^23 the energy can be shifted up by 8 without overflow; above that the floor is
    // shifted down instead.
    ratioQ8[b] = energy[b] < (1 << 23) ? (energy[b] << 8) / (v->noiseLevel[b] + 1)
                                       : energy[b] / ((v->noiseLevel[b] >> 8) + 1);
    int32_t snrQ7 = SilkLog2Approx(ratioQ8[b]) - 1024;
    sumSquares += snrQ7 * snrQ7;
    // Weak bands count less towards the tilt, though sumSquares already has their full value. The
    // factor reaches 1 at the threshold: the root of 2^20 is 1024, and 1024 << 6 is 65536.
    if (speech < (1 << 20))
      snrQ7 = static_cast<int32_t>((int64_t{snrQ7} * (SilkSquareRoot(speech) << 6)) >> 16);
    tilt += static_cast<int32_t>((int64_t{kTiltWeights[b]} * snrQ7) >> 16);
  }
  const int32_t snrQ7 = static_cast<int16_t>(3 * SilkSquareRoot(sumSquares / kSilkVadBands));
  int32_t saQ15 = SilkSigmoid(((45000 * snrQ7) >> 16) - 128);
  out->tiltQ15 = 2 * (SilkSigmoid(tilt) - 16384);
  int32_t power = 0;
  for (int b = 0; b < kSilkVadBands; ++b) power += (b + 1) * ((energy[b] - v->noiseLevel[b]) >> 4);
  if (power <= 0) {
    saQ15 >>= 1;
  } else if (power < 32768) {
    // Scales activity by between a half and one, meeting the cases on either side; a power of 8192
    // gives (32768 + 16384) / 65536 = 0.75.
    saQ15 = (static_cast<int16_t>(saQ15) * (32768 + SilkSquareRoot(power << 15))) >> 16;
  }
  out->activityQ8 = std::min(saQ15 >> 7, 255);
  out->snrQ7 = snrQ7;
  // Squared activity sets the pace, at most 1023 / 65536 per frame, so the smoothed ratios hardly
  // move while nobody speaks.
  const int32_t smoothing = (4096 * ((saQ15 * saQ15) >> 16)) >> 16;
  for (int b = 0; b < kSilkVadBands; ++b) {
    v->ratioSmoothQ8[b] += SilkMulShr16(ratioQ8[b] - v->ratioSmoothQ8[b], smoothing);
    const int32_t q = 3 * (SilkLog2Approx(v->ratioSmoothQ8[b]) - 1024);
    out->bandQualityQ15[b] = SilkSigmoid((q - 2048) >> 4);
  }
}
