// SILK pitch analysis front end: a short whitening filter fitted to the
// newest 24 ms of the analysis buffer turns the previous frame, the current
// one and 2 ms of look-ahead into the pitch residual; the voicing threshold
// follows activity, tilt and the previous frame's type, and the three-stage
// search decides whether the frame is voiced. The window, correlation and
// reflection routines serve the noise-shape analysis too.
#include <algorithm>
#include <cstring>

#include "silk_encoder.h"
#include "silk_math.h"

namespace {

// Indexed by length / 4 - 4, so windows run from 16 samples (entry 0) to 120 (entry 26) in steps
// of 4.
const int16_t kSineWindowFreqQ16[27] = {12111, 9804, 8235, 7100, 6239, 5565, 5022, 4575, 4202,
                                        3885,  3612, 3375, 3167, 2984, 2820, 2674, 2542, 2422,
                                        2313,  2214, 2123, 2038, 1961, 1889, 1822, 1760, 1702};

int32_t Sat16(int32_t v) { return SilkClip16(v); }

}  // namespace

int SilkLeadingZeros64(uint64_t v) { return v == 0 ? 64 : __builtin_clzll(v); }

// Type 1 rises from 0, any other type falls from full gain. Each new sine value follows from the
// two before it; they lie two samples apart, so the samples between use averages. For length 16
// and type 1, s1 starts at 12111 + 2 and the first sample gets a gain of 12113 >> 1 = 6056 out of
// 65536.
void SilkSineWindow(int16_t* out, const int16_t* in, int type, int length) {
  const int32_t f = kSineWindowFreqQ16[length / 4 - 4];
  const int32_t c = (f * -f) >> 16;
  int32_t s0 = type == 1 ? 0 : 65536;
  int32_t s1 = type == 1 ? f + (length >> 3) : 65536 + (c >> 1) + (length >> 4);
  for (int k = 0; k < length; k += 4) {
    out[k] = static_cast<int16_t>(SilkMulShr16((s0 + s1) >> 1, in[k]));
    out[k + 1] = static_cast<int16_t>(SilkMulShr16(s1, in[k + 1]));
    s0 = std::min(SilkMulShr16(s1, c) + 2 * s1 - s0 + 1, 65536);
    out[k + 2] = static_cast<int16_t>(SilkMulShr16((s0 + s1) >> 1, in[k + 2]));
    out[k + 3] = static_cast<int16_t>(SilkMulShr16(s0, in[k + 3]));
    s1 = std::min(SilkMulShr16(s0, c) + 2 * s0 - s1, 65536);
  }
}

void SilkAutocorrelation(int32_t* out, int* scale, const int16_t* in, int n, int count) {
  // Starting at 1 keeps the leading-zero count below 64. The shift leaves out[0] with 29
  // significant bits: silence gives a shift of -28 and 2^28.
  int64_t energy = 1;
  for (int j = 0; j < n; ++j) energy += int64_t{in[j]} * in[j];
  const int shift = 35 - SilkLeadingZeros64(static_cast<uint64_t>(energy));
  *scale = shift;
  for (int i = 0; i < std::min(n, count); ++i) {
    int64_t sum = i == 0 ? energy : 0;
    for (int j = 0; i > 0 && j < n - i; ++j) sum += int64_t{in[j]} * in[j + i];
    out[i] = static_cast<int32_t>(shift <= 0 ? sum * (int64_t{1} << -shift) : sum >> shift);
  }
}

int32_t SilkSchur(int16_t* rcQ15, const int32_t* c, int order) {
  const int lz = SilkLeadingZeros32(static_cast<uint32_t>(c[0]));
  int32_t u[kSilkMaxOrder + 1] = {}, v[kSilkMaxOrder + 1] = {};
  for (int k = 0; k <= order; ++k) {
    const int32_t d = lz < 2 ? c[k] >> 1 : SilkShlWrap(c[k], lz - 2);
    u[k] = v[k] = d;
  }
  for (int k = 0; k < order; ++k) {
    // v[0] is the energy still left to predict, and the floor of 1 avoids a zero divisor. When u[k
    // + 1] is half of v[0], rc is about -16384, or -0.5 in Q15.
    const int32_t rc = -Sat16(u[k + 1] / std::max(v[0] >> 15, 1));
    rcQ15[k] = static_cast<int16_t>(rc);
    for (int n = 0; n < order - k; ++n) {
      const int32_t a = u[n + k + 1], b = v[n];
      // SilkMacShr16 drops 16 bits but rc is Q15, so the other operand is doubled. Both updates
      // need the old a and b.
      u[n + k + 1] = SilkMacShr16(a, SilkShlWrap(b, 1), rc);
      v[n] = SilkMacShr16(b, SilkShlWrap(a, 1), rc);
    }
  }
  return v[0];
}

void SilkReflToPredQ15(int32_t* aQ24, const int16_t* rcQ15, int order) {
  for (int k = 0; k < order; ++k) {
    // Each step mixes a coefficient with its mirror image, so the old row is copied before it is
    // overwritten.
    int32_t copy[kSilkMaxOrder];
    std::memcpy(copy, aQ24, sizeof(int32_t) * static_cast<size_t>(k));
    for (int n = 0; n < k; ++n)
      aQ24[n] = SilkMacShr16(aQ24[n], SilkShlWrap(copy[k - n - 1], 1), rcQ15[k]);
    // Goes from Q15 to Q24: an rc of -16384 gives 8388608, which is 0.5.
    aQ24[k] = -SilkShlWrap(rcQ15[k], 9);
  }
}

void SilkPitchAnalysis(SilkEncoderFrameControl* c, SilkEncoderState* s, int16_t* residual) {
  const int span = 2 * s->frameLength + s->pitchLookahead;
  const int w = s->pitchWindowLength;
  const int look = s->pitchLookahead;
  const int order = s->pitchWhitenOrder;
  const int16_t* window = s->analysisBuffer + span - w;
  int16_t windowed[24 * 24];
  SilkSineWindow(windowed, window, 1, look);
  std::memcpy(windowed + look, window + look, static_cast<size_t>(w - 2 * look) * sizeof(int16_t));
  SilkSineWindow(windowed + w - look, window + w - look, 2, look);
  int32_t corr[kSilkMaxOrder + 1] = {};
  int scale = 0;
  SilkAutocorrelation(corr, &scale, windowed, w, order + 1);
  // A white-noise floor of about -30 dB keeps the whitening filter tame.
  corr[0] = SilkMacShr16(corr[0], corr[0], 66);
  int16_t rc[kSilkMaxOrder] = {};
  const int32_t remaining = SilkSchur(rc, corr, order);
  c->pitchPredGainQ16 = SilkDivideToQ(corr[0], std::max(remaining, 1), 16);
  int32_t aQ24[kSilkMaxOrder] = {};
  SilkReflToPredQ15(aQ24, rc, order);
  int16_t aQ12[kSilkMaxOrder];
  for (int i = 0; i < order; ++i) aQ12[i] = SilkClip16(aQ24[i] >> 12);
  SilkBandwidthExpand(aQ12, order, 64881);
  int32_t state[kSilkMaxOrder] = {};
  SilkResidualFilter32(s->analysisBuffer, aQ12, state, residual, span, order);
  // The filter started from a zero state, so the first outputs lack their history and are cleared.
  std::fill_n(residual, order, int16_t{0});
  // A previous type of 1, the value SilkPitchSearch returns when it finds no pitch, adds 4915,
  // while activity and positive tilt lower the threshold. Order 16, activity 256, type 0 and no
  // tilt give 14746 - 2080 - 3072 = 9594, about 0.29.
  const int32_t thresholdQ15 =
      Sat16(14746 - 130 * order - 12 * static_cast<int16_t>(s->speechActivityQ8) +
            4915 * static_cast<int16_t>(s->prevSignalType) +
            ((-6553 * static_cast<int16_t>(c->inputTiltQ15)) >> 16));
  SilkPitchSearchResult found;
  // The search reads the previous frame's ltpCorrQ15, so the update must follow it. When no pitch
  // is found, found is all zero and that correlation is reset too.
  c->signalType = SilkPitchSearch(residual, &found, s->ltpCorrQ15, s->prevLag, s->pitchThresholdQ16,
                                  thresholdQ15, s->internalKhz, s->pitchComplexity);
  s->ltpCorrQ15 = found.correlationQ15;
  std::memcpy(c->pitchLags, found.lags, sizeof c->pitchLags);
  c->indices.lagIndex = found.lagIndex;
  c->indices.contourIndex = found.contourIndex;
}
