// AMR-WB LP analysis in float: windowed autocorrelation, lag window,
// Levinson-Durbin, the conversion to immittance spectral pairs by a root
// search on a cosine grid, and the per-subframe interpolated filters.
#include <cmath>
#include <cstring>

#include "amrwb_enc_internal.h"
#include "amrwb_enc_tables.h"

namespace {

// The analysis path windows the speech, forms 17 autocorrelations, tapers them and solves for the
// predictor, whose coefficients are then turned into ISPs. Those are cosines, converted to Hz for
// quantisation or interpolated per subframe and expanded back into filters. Both directions split
// the filter into a symmetric and an antisymmetric polynomial, and keep half of each because the
// other half mirrors it.
constexpr int kHalf = kAmrWbOrder / 2;  // 8
constexpr int kGridPoints = 100;
// Weight of the new ISPs in each subframe: the first mixes 0.55 old with 0.45 new, and the last
// uses the new set alone.
constexpr float kInterpolation[4] = {0.45f, 0.8f, 0.96f, 1.0f};

// Sum-polynomial coefficients from every second ISP, n terms.
void IspPolynomial(const float* isp, float* f, int n) {
  f[0] = 1.0f;
  f[1] = -2.0f * isp[0];
  for (int i = 2; i <= n; ++i) {
    const float b = -2.0f * isp[2 * i - 2];
    // Each pass multiplies by 1 + b z^-1 + z^-2. The new middle coefficient uses f[i - 2] twice
    // because the old polynomial mirrors around i - 1. ISPs 0.5 and 0 give 1, -1, 2.
    f[i] = b * f[i - 1] + 2.0f * f[i - 2];
    // j runs downwards so that f[j - 1] and f[j - 2] still hold the values from before this
    // factor.
    for (int j = i - 1; j >= 2; --j) f[j] += b * f[j - 1] + f[j - 2];
    f[1] += b;
  }
}

}  // namespace

void AmrWbAutocorrelation(const float* speech, float* r) {
  // The 16 zeros after the window let x[n + k] run past its end without a bounds test.
  float x[kAmrWbWindow + kAmrWbOrder] = {};
  for (int n = 0; n < kAmrWbWindow; ++n) x[n] = kAmrWbAnalysisWindow[n] * speech[n];
  for (int k = 0; k <= kAmrWbOrder; ++k) {
    double s = 0.0;
    for (int n = 0; n < kAmrWbWindow; ++n) s += x[n] * x[n + k];
    r[k] = static_cast<float>(s);
  }
  // The floor keeps the division by r[0] in the recursion valid for silent input.
  if (r[0] < 1.0f) r[0] = 1.0f;
}

void AmrWbLagWindow(float* r) {
  for (int k = 1; k <= kAmrWbOrder; ++k) r[k] *= kAmrWbLagWindow[k - 1];
}

void AmrWbLevinson(float* a, const float* r) {
  a[0] = 1.0f;
  float k = -r[1] / r[0];
  a[1] = k;
  float err = r[0] + k * r[1];
  for (int i = 2; i <= kAmrWbOrder; ++i) {
    double s = 0.0;
    for (int j = 0; j < i; ++j) s += r[i - j] * a[j];
    k = static_cast<float>(-s / err);
    // Coefficients are updated in mirrored pairs from saved old values; for even i the middle one
    // pairs with itself and is written twice with the same result.
    for (int j = 1; j <= i / 2; ++j) {
      const float lo = a[j], hi = a[i - j];
      a[j] = lo + k * hi;
      a[i - j] = hi + k * lo;
    }
    a[i] = k;
    // Since s = -k * err, this scales the error by 1 - k * k. With r = 1, 0.5 the first step gives
    // k = -0.5 and err = 0.75.
    err += static_cast<float>(s) * k;
    if (err <= 0.0f) err = 0.01f;
  }
}

// Clenshaw recursion for f[0] T_n(x) + ... + f[n-1] T_1(x) + f[n] / 2, where x is the cosine of
// the frequency; n must be at least 2.
float AmrWbChebyshev(float x, const float* f, int n) {
  const float x2 = 2.0f * x;
  float b2 = f[0];
  float b1 = x2 * b2 + f[1];
  for (int i = 2; i < n; ++i) {
    const float b0 = x2 * b1 - b2 + f[i];
    b2 = b1;
    b1 = b0;
  }
  return x * b1 - b2 + 0.5f * f[n];
}

void AmrWbLpcToIsp(const float* a, float* isp, const float* ispPrevious) {
  float f1[kHalf + 1], f2[kHalf];
  for (int i = 0; i < kHalf; ++i) {
    f1[i] = a[i] + a[kAmrWbOrder - i];
    f2[i] = a[i] - a[kAmrWbOrder - i];
  }
  f1[kHalf] = 2.0f * a[kHalf];
  // Divides out the factor 1 - z^-2, whose roots at x = 1 and x = -1 are fixed and carry no
  // information.
  for (int i = 2; i < kHalf; ++i) f2[i] += f2[i - 2];

  // Roots alternate between the two polynomials, starting with f1.
  const float* poly[2] = {f1, f2};
  const int order[2] = {kHalf, kHalf - 1};
  int which = 0, found = 0;
  float xlow = kAmrWbRootGrid[0];
  float ylow = AmrWbChebyshev(xlow, f1, kHalf);
  // j advances only when no root lies in the interval. After a root, the same grid point is tried
  // again with the other polynomial, as its next root may lie before that point.
  for (int j = 1; j <= kGridPoints && found < kAmrWbOrder - 1;) {
    const float xhigh = xlow, yhigh = ylow;
    xlow = kAmrWbRootGrid[j];
    ylow = AmrWbChebyshev(xlow, poly[which], order[which]);
    if (ylow * yhigh > 0.0f) {
      ++j;
      continue;
    }
    float lo = xlow, hi = xhigh, ylo = ylow, yhi = yhigh;
    for (int b = 0; b < 4; ++b) {
      const float xmid = (lo + hi) / 2.0f;
      const float ymid = AmrWbChebyshev(xmid, poly[which], order[which]);
      if (ymid * ylo > 0.0f) {
        lo = xmid;
        ylo = ymid;
      } else {
        hi = xmid;
        yhi = ymid;
      }
    }
    // Four halvings narrow the interval to a sixteenth, and a straight line between its ends then
    // places the root.
    const float xint = lo - ylo * (hi - lo) / (yhi - ylo);
    isp[found++] = xint;
    which ^= 1;
    xlow = xint;
    ylow = AmrWbChebyshev(xlow, poly[which], order[which]);
  }
  isp[kAmrWbOrder - 1] = a[kAmrWbOrder];
  // With fewer than 15 roots the whole previous set is taken, including the last entry just
  // written, so old and new values never mix.
  if (found < kAmrWbOrder - 1) std::memcpy(isp, ispPrevious, sizeof(float) * kAmrWbOrder);
}

void AmrWbIspToIsf(const float* isp, float* isf) {
  for (int i = 0; i < kAmrWbOrder - 1; ++i)
    isf[i] = static_cast<float>(std::acos(isp[i]) * 2037.1832713102594);
  isf[kAmrWbOrder - 1] = static_cast<float>(std::acos(isp[kAmrWbOrder - 1]) * 1018.5916356551297);
}

void AmrWbIspToLpcFloat(const float* isp, float* a) {
  float f1[kHalf + 1], f2[kHalf];
  IspPolynomial(isp, f1, kHalf);
  IspPolynomial(isp + 1, f2, kHalf - 1);
  // Restores the factor 1 - z^-2; going downwards keeps f2[i - 2] unmodified until it is used.
  for (int i = kHalf - 1; i >= 2; --i) f2[i] -= f2[i - 2];
  const float last = isp[kAmrWbOrder - 1];
  for (int i = 0; i < kHalf; ++i) {
    f1[i] *= 1.0f + last;
    f2[i] *= 1.0f - last;
  }
  a[0] = 1.0f;
  for (int i = 1; i < kHalf; ++i) {
    a[i] = 0.5f * (f1[i] + f2[i]);
    a[kAmrWbOrder - i] = 0.5f * (f1[i] - f2[i]);
  }
  // The loop above stops before f1[8], so its 1 + last factor is applied here.
  a[kHalf] = 0.5f * f1[kHalf] * (1.0f + last);
  a[kAmrWbOrder] = last;
}

void AmrWbIspInterpolateFloat(const float* ispPrevious, const float* ispNew, float* a) {
  for (int k = 0; k < 4; ++k) {
    const float f = kInterpolation[k];
    float isp[kAmrWbOrder];
    for (int i = 0; i < kAmrWbOrder; ++i) isp[i] = (1.0f - f) * ispPrevious[i] + f * ispNew[i];
    AmrWbIspToLpcFloat(isp, a + k * (kAmrWbOrder + 1));
  }
}
