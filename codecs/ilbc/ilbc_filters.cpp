// Filters shared by encoder and decoder: the input and output high-pass,
// LPC analysis and synthesis over one sub-frame, all-zero and all-pole
// filters of order 10, the enhancer's 2:1 decimator and the correlation
// coefficient of the lag searches. Float32 throughout, sums in index order:
// the encoder and the decoder must rebuild the same excitation.
#include "ilbc_private.h"
#include "ilbc_tables.h"

namespace {

// Second-order section; memory x[n-1], x[n-2], y[n-1], y[n-2]. The zero
// section runs over the whole block before the pole section.
void Highpass(const float coefs[6], const float* in, int count, float* out, float memory[4]) {
  for (int n = 0; n < count; ++n) {
    const float x = in[n];
    float y = coefs[0] * x;
    y += coefs[1] * memory[0];
    y += coefs[2] * memory[1];
    memory[1] = memory[0];
    memory[0] = x;
    out[n] = y;
  }
  for (int n = 0; n < count; ++n) {
    float y = out[n];
    y -= coefs[4] * memory[2];
    y -= coefs[5] * memory[3];
    memory[3] = memory[2];
    memory[2] = y;
    out[n] = y;
  }
}

}  // namespace

void IlbcHighpassInput(const float* in, int count, float* out, float memory[4]) {
  Highpass(IlbcInputHpCoefs, in, count, out, memory);
}

void IlbcHighpassOutput(const float* in, int count, float* out, float memory[4]) {
  Highpass(IlbcOutputHpCoefs, in, count, out, memory);
}

void IlbcAnalysisFilter(float residual[ILBC_SUBFRAME], const float a[ILBC_POLY],
                        const float in[ILBC_SUBFRAME], float memory[ILBC_ORDER]) {
  for (int n = 0; n < ILBC_SUBFRAME; ++n) {
    float e = 0.0f;
    for (int k = 0; k <= ILBC_ORDER; ++k)
      e += a[k] * (k <= n ? in[n - k] : memory[ILBC_ORDER + n - k]);
    residual[n] = e;
  }
  for (int k = 0; k < ILBC_ORDER; ++k) memory[k] = in[ILBC_SUBFRAME - ILBC_ORDER + k];
}

void IlbcSynthesisFilter(const float a[ILBC_POLY], float signal[ILBC_SUBFRAME],
                         float memory[ILBC_ORDER]) {
  for (int n = 0; n < ILBC_SUBFRAME; ++n) {
    float y = signal[n];
    for (int k = 1; k <= ILBC_ORDER; ++k)
      y -= a[k] * (k <= n ? signal[n - k] : memory[ILBC_ORDER + n - k]);
    signal[n] = y;
  }
  for (int k = 0; k < ILBC_ORDER; ++k) memory[k] = signal[ILBC_SUBFRAME - ILBC_ORDER + k];
}

void IlbcZeroFilter(float* out, const float a[ILBC_POLY], const float* in, int count) {
  for (int n = 0; n < count; ++n) {
    float y = a[0] * in[n];
    for (int k = 1; k <= ILBC_ORDER; ++k) y += a[k] * in[n - k];
    out[n] = y;
  }
}

void IlbcPoleFilter(float* signal, int count, const float a[ILBC_POLY]) {
  for (int n = 0; n < count; ++n) {
    float y = signal[n];
    for (int k = 1; k <= ILBC_ORDER; ++k) y -= a[k] * signal[n - k];
    signal[n] = y;
  }
}

void IlbcPoleZeroFilter(const float* in, const float zeros[ILBC_POLY], const float poles[ILBC_POLY],
                        int count, float* out) {
  IlbcZeroFilter(out, zeros, in, count);
  IlbcPoleFilter(out, count, poles);
}

// Low-pass with delay 3, every second sample kept; the state holds the six
// samples before the input, oldest first. The last output reaches past the
// input's end, where zeros stand.
void IlbcDecimate2(const float state[6], float* out, const float* in, int length) {
  const float* h = IlbcDecimationFilter;
  int written = 0;
  for (int i = 3; i < length; i += 2) {
    float o = 0.0f;
    for (int j = 0; j <= (i < 6 ? i : 6); ++j) o += h[j] * in[i - j];
    for (int j = i + 1; j <= 6; ++j) o += h[j] * state[5 - (j - i - 1)];
    out[written++] = o;
  }
  float o = 0.0f;
  for (int j = 0; j <= 4; ++j) o += h[2 + j] * in[length - 1 - j];
  out[written] = o;
}

float IlbcCorrCoef(int length, const float* target, const float* regressor) {
  float cross = 0.0f, energy = 0.0f;
  for (int i = 0; i < length; ++i) {
    cross += target[i] * regressor[i];
    energy += regressor[i] * regressor[i];
  }
  return cross > 0.0f ? cross * cross / energy : 0.0f;
}
