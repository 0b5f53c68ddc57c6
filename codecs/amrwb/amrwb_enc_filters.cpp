// AMR-WB encoder float filters: the 16 to 12.8 kHz decimator, the 50 Hz
// high-pass, pre- and de-emphasis and the LP primitives of every search.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "amrwb_enc_internal.h"

namespace {

// One side of the windowed-sinc interpolator, sampled at 1/4 of an input
// sample; its zeros every fifth value put the cut-off at 6.4 kHz.
constexpr float kFir[61] = {
    0.99998f,   0.93487f,   0.75487f,   0.501632f,  0.231474f,  0.0f,       -0.152337f, -0.209502f,
    -0.181536f, -0.09863f,  0.0f,       0.078607f,  0.114831f,  0.104252f,  0.05876f,   0.0f,
    -0.049374f, -0.073516f, -0.067781f, -0.038681f, 0.0f,       0.033082f,  0.04955f,   0.045881f,
    0.026258f,  0.0f,       -0.022499f, -0.033672f, -0.031122f, -0.017761f, 0.0f,       0.015088f,
    0.022452f,  0.020614f,  0.011674f,  0.0f,       -0.009736f, -0.014331f, -0.012999f, -0.007264f,
    0.0f,       0.005872f,  0.008488f,  0.007546f,  0.004123f,  0.0f,       -0.003163f, -0.004431f,
    -0.003804f, -0.001997f, 0.0f,       0.001388f,  0.001829f,  0.001459f,  0.000702f,  0.0f,
    -0.000383f, -0.000424f, -0.000267f, -0.000091f, 0.0f};
constexpr int kFirHalf = 15;
constexpr int kMaxInput = 320;

// Values this small are stored as 0 so filter memories never go denormal.
float Flush(float v) { return (v >= -1e-10f && v <= 1e-10f) ? 0.0f : v; }

// The past side reads the table from frac and the future side from 4 - frac, so the two offsets
// add up to one input sample. It touches x[-14] to x[15], and frac 0 reaches the last table entry,
// 60.
float Interpolate4(const float* x, int frac) {
  double sum = 0.0;
  for (int i = 0; i < kFirHalf; ++i)
    sum += x[-i] * kFir[frac + 4 * i] + x[i + 1] * kFir[4 - frac + 4 * i];
  return static_cast<float>(sum);
}

void DownSample(const float* x, float* out, int n) {
  float p = 0.0f;
  for (int i = 0; i < n; ++i, p += 1.25f) {
    // Steps of 1.25 are exact in binary, so p does not drift. For i = 3, p is 3.75, giving j = 3
    // and frac = 3. The factor 0.8 offsets the 1.25 gain of a unit-peak sinc cut at 4/5 of the
    // band.
    const int j = static_cast<int>(p);
    const int frac = static_cast<int>((p - static_cast<float>(j)) * 4.0f + 0.5f);
    out[i] = 0.8f * Interpolate4(x + j, frac);
  }
}

}  // namespace

void AmrWbDecimate12k8(const float* in, int n, float* out, float* memory) {
  float extended[kAmrWbDecimatorMemory + kMaxInput];
  n = std::min(n, kMaxInput);
  std::memcpy(extended, memory, sizeof(float) * kAmrWbDecimatorMemory);
  std::memcpy(extended + kAmrWbDecimatorMemory, in, sizeof(float) * n);
  // Each call restarts at phase 0 and makes 4 outputs from 5 inputs, so blocks join evenly only
  // when n is a multiple of 5. Input beyond 320 samples is cut off.
  DownSample(extended + kFirHalf, out, n * 4 / 5);
  std::memcpy(memory, extended + n, sizeof(float) * kAmrWbDecimatorMemory);
}

void AmrWbHighPass50(float* x, int n, float* memory) {
  float y1 = memory[0], y2 = memory[1], x1 = memory[2], x2 = memory[3];
  for (int i = 0; i < n; ++i) {
    const float x0 = x[i];
    // The three input weights add up to zero, so a constant offset decays to nothing.
    const float y0 = 0.989501953125f * (x0 + x2) - 1.97900390625f * x1 + 1.9788818359375f * y1 -
                     0.9791259765625f * y2;
    x[i] = y0;
    y2 = y1;
    y1 = y0;
    x2 = x1;
    x1 = x0;
  }
  memory[0] = Flush(y1);
  memory[1] = Flush(y2);
  memory[2] = Flush(x1);
  memory[3] = Flush(x2);
}

void AmrWbPreEmphasis(float* x, float mu, int n, float* memory) {
  if (n <= 0) return;
  // The last input is saved before the loop overwrites it, and running backwards keeps x[i - 1]
  // unfiltered until x[i] has used it. With mu 0.5, memory 2 and x = {2, 4}, x becomes {1, 3} and
  // memory 4.
  const float last = x[n - 1];
  for (int i = n - 1; i > 0; --i) x[i] -= mu * x[i - 1];
  x[0] -= mu * *memory;
  *memory = last;
}

// Undoes AmrWbPreEmphasis. It runs forwards because each output feeds the next, and memory holds
// the last output: {1, 3} with mu 0.5 and memory 2 gives {2, 4} back.
void AmrWbDeEmphasis(float* x, float mu, int n, float* memory) {
  if (n <= 0) return;
  x[0] += mu * *memory;
  for (int i = 1; i < n; ++i) x[i] += mu * x[i - 1];
  const float last = x[n - 1];
  *memory = (last > -1e-10f && last < 1e-10f) ? 0.0f : last;
}

// x needs kAmrWbOrder valid samples in front of it. y must not overlay x, since later outputs
// still read earlier inputs. a[0] is taken as 1 and not read.
void AmrWbResidual(const float* a, const float* x, float* y, int n) {
  for (int i = 0; i < n; ++i) {
    double s = x[i];
    for (int k = 1; k <= kAmrWbOrder; ++k) s += a[k] * x[i - k];
    y[i] = static_cast<float>(s);
  }
}

// The output is built in a local buffer and copied at the end, so x and y may be the same array. n
// is cut to 80. With update false the memory stays unchanged, which allows trial filtering.
void AmrWbSynthesisFilter(const float* a, const float* x, float* y, int n, float* memory,
                          bool update) {
  constexpr int kMax = 80;
  float buf[kAmrWbOrder + kMax];
  n = std::min(n, kMax);
  std::memcpy(buf, memory, sizeof(float) * kAmrWbOrder);
  float* out = buf + kAmrWbOrder;
  for (int i = 0; i < n; ++i) {
    double s = x[i];
    for (int k = 1; k <= kAmrWbOrder; ++k) s -= a[k] * out[i - k];
    out[i] = static_cast<float>(s);
  }
  std::memcpy(y, out, sizeof(float) * n);
  if (update) std::memcpy(memory, buf + n, sizeof(float) * kAmrWbOrder);
}

void AmrWbWeightLpc(const float* a, float* ap, float gamma) {
  double factor = gamma;
  ap[0] = a[0];
  for (int k = 1; k <= kAmrWbOrder; ++k) {
    ap[k] = static_cast<float>(a[k] * factor);
    factor *= gamma;
  }
}

// y[n] uses only samples 0 to n, and y must not overlap x or h because later outputs read them
// again.
void AmrWbConvolve(const float* x, const float* h, float* y) {
  for (int n = 0; n < kAmrWbSubframe; ++n) {
    double s = 0.0;
    for (int k = 0; k <= n; ++k) s += x[k] * h[n - k];
    y[n] = static_cast<float>(s);
  }
}

void AmrWbConvolve16(const int16_t* x16, int q, const float* h, float* y) {
  float x[kAmrWbSubframe];
  // q counts fractional bits: with q = 3 the integer 40 stands for 5.0.
  const float scale = std::ldexp(1.0f, -q);
  for (int n = 0; n < kAmrWbSubframe; ++n) x[n] = x16[n] * scale;
  AmrWbConvolve(x, h, y);
}
