// NLSF <-> LPC conversions in exact integer arithmetic, so encoder and
// decoder derive the same filters from the same NLSFs.
#include "silk_lpc.h"

#include <algorithm>

#include "silk_math.h"
#include "silk_tables.h"

namespace {

constexpr int kHalfOrderMax = kSilkMaxOrder / 2;

// Brings a Q40 product back to Q20, halves rounded up.
int32_t RoundQ20(int64_t x) { return static_cast<int32_t>(((x >> 19) + 1) >> 1); }

// The polynomial whose roots are the given cosines (every second entry of
// cosQ20 from its start), Q20.
void NlsfPolynomial(int32_t* out, const int32_t* cosQ20, int n) {
  // Multiplies together factors of the form 1 - c z + z^2. The product reads the same from both
  // ends, so only its first n + 1 coefficients are kept.
  out[0] = 1 << 20;
  out[1] = -cosQ20[0];
  for (int k = 1; k < n; ++k) {
    const int64_t t = cosQ20[2 * k];
    // The new middle coefficient needs its two outer neighbours, which are equal by symmetry;
    // hence twice out[k - 1].
    out[k + 1] = SilkSubWrap(SilkShlWrap(out[k - 1], 1), RoundQ20(t * out[k]));
    // Runs downwards because each entry needs the previous values of the two below it.
    for (int m = k; m > 1; --m)
      out[m] = SilkAddWrap(out[m], SilkSubWrap(out[m - 2], RoundQ20(t * out[m - 1])));
    out[1] = SilkSubWrap(out[1], static_cast<int32_t>(t));
  }
}

}  // namespace

void SilkNlsfToLpc(int16_t* aQ12, const int32_t* nlsfQ15, int order) {
  int32_t cosQ20[kSilkMaxOrder];
  for (int k = 0; k < order; ++k) {
    // Decoded NLSFs lie in 0..32767; the clamp only keeps the table read
    // inside the grid whatever a caller passes.
    const int32_t nlsf = nlsfQ15[k] < 0 ? 0 : (nlsfQ15[k] > 32767 ? 32767 : nlsfQ15[k]);
    // The upper 7 bits pick the grid cell and the lower 8 the position in it: 1000 gives cell 3,
    // fraction 232. The last cell is 127, so the table must have an entry 128.
    const int32_t i = nlsf >> 8;
    const int32_t f = nlsf - (i << 8);
    cosQ20[k] = kSilkCosineQ12[i] * 256 + (kSilkCosineQ12[i + 1] - kSilkCosineQ12[i]) * f;
  }
  const int half = order / 2;
  int32_t p[kHalfOrderMax + 1];
  int32_t q[kHalfOrderMax + 1];
  // The even-numbered NLSFs build one polynomial and the odd-numbered ones the other.
  NlsfPolynomial(p, cosQ20, half);
  NlsfPolynomial(q, cosQ20 + 1, half);
  int32_t a32[kSilkMaxOrder];
  for (int k = 0; k < half; ++k) {
    // These sums and differences put back the factors (1 + z) and (1 - z). One result is symmetric
    // and the other antisymmetric, so each pair of values yields two mirrored coefficients. The
    // shift of 9 is 8 for Q20 to Q12 and 1 for halving the sum.
    const int32_t pk = SilkAddWrap(p[k + 1], p[k]);
    const int32_t qk = SilkSubWrap(q[k + 1], q[k]);
    a32[k] = -SilkRoundShift(SilkAddWrap(pk, qk), 9);
    a32[order - 1 - k] = SilkRoundShift(SilkSubWrap(qk, pk), 9);
  }
  int pass = 0;
  // Shrinks the filter until every coefficient fits 16 bits, working from the largest one each
  // time.
  for (; pass < 10; ++pass) {
    int32_t largest = 0;
    int index = 0;
    for (int k = 0; k < order; ++k) {
      const int32_t magnitude = SilkAbs(a32[k]);
      if (magnitude > largest) {
        largest = magnitude;
        index = k;
      }
    }
    if (largest <= 32767) break;
    // The cap keeps the product 16367 * (largest - 32767) below within 32 bits.
    if (largest > 98369) largest = 98369;
    // A later coefficient is damped by a higher power of the chirp, so a larger index asks for a
    // milder one. For largest = 40000 at index 0 this is 65470 - 11838 = 53632, about 0.818, which
    // brings 40000 to about 32734.
    const int32_t chirp = 65470 - (16367 * (largest - 32767)) / ((largest * (index + 1)) >> 2);
    SilkBandwidthExpand32(a32, order, chirp);
  }
  // Leaving the loop early means the values already fit; only after all ten passes do they have to
  // be saturated.
  for (int k = 0; k < order; ++k)
    aQ12[k] = pass == 10 ? SilkClip16(a32[k]) : static_cast<int16_t>(a32[k]);
}

void SilkNlsfToStableLpc(const int32_t* nlsfQ15, int16_t* aQ12, int order) {
  SilkNlsfToLpc(aQ12, nlsfQ15, order);
  int32_t invGain = 0;
  for (int i = 0; i < 20; ++i) {
    if (SilkLpcIsStable(aQ12, order, &invGain)) return;
    // The expansions accumulate in aQ12 and grow stronger: the factors are 65536, 65525, 65512 and
    // so on down to 64985.
    SilkBandwidthExpand(aQ12, order, 65536 - (10 + i) * i);
  }
  for (int k = 0; k < order; ++k) aQ12[k] = 0;
}

namespace {

// Just under 1.0 in Q16. Below it the shift by 15 to Q31 cannot overflow and 1 - rc^2 stays
// positive, so its reciprocal exists.
constexpr int32_t kStableLimitQ16 = 65520;

// One reflection step: the factor (1 - rc^2) in Q30.
int32_t ReflectionFactor(int32_t aQ16, int32_t* rcQ31) {
  *rcQ31 = -SilkShlWrap(aQ16, 15);
  return ((1 << 30) - 1) - SilkMul32Shr32(*rcQ31, *rcQ31);
}

}  // namespace

bool SilkLpcIsStableQ16(int32_t* aQ16, int order, int32_t* invGainQ30) {
  *invGainQ30 = 1 << 30;
  int32_t next[kSilkMaxOrder];
  // Each round tests the last coefficient as a reflection coefficient, then computes the filter of
  // the next lower order, so one value out of range is enough to reject the filter.
  for (int k = order - 1; k > 0; --k) {
    if (aQ16[k] > kStableLimitQ16 || aQ16[k] < -kStableLimitQ16) return false;
    int32_t rc = 0;
    const int32_t m1 = ReflectionFactor(aQ16[k], &rc);
    int32_t m2 = SilkReciprocalToQ(m1, 46);
    *invGainQ30 = SilkShlWrap(SilkMul32Shr32(*invGainQ30, m1), 2);
    // The reciprocal is shifted up to use all its bits in the 32-bit product, and the shift by 16
    // - headroom brings the result back to Q16.
    const int headroom = SilkLeadingZeros32(static_cast<uint32_t>(m2)) - 1;
    m2 = SilkShlWrap(m2, headroom);
    for (int n = 0; n < k; ++n) {
      // Each value needs its mirror entry k - 1 - n unchanged, so the results go to next first.
      const int32_t t = SilkSubWrap(aQ16[n], SilkShlWrap(SilkMul32Shr32(aQ16[k - 1 - n], rc), 1));
      next[n] = SilkShlWrap(SilkMul32Shr32(t, m2), 16 - headroom);
    }
    for (int n = 0; n < k; ++n) aQ16[n] = next[n];
  }
  // The last coefficient has no lower order to reduce to; it is only tested and counted in the
  // gain.
  if (aQ16[0] > kStableLimitQ16 || aQ16[0] < -kStableLimitQ16) return false;
  int32_t rc = 0;
  const int32_t m1 = ReflectionFactor(aQ16[0], &rc);
  *invGainQ30 = SilkShlWrap(SilkMul32Shr32(*invGainQ30, m1), 2);
  return true;
}

bool SilkLpcIsStable(const int16_t* aQ12, int order, int32_t* invGainQ30) {
  int32_t aQ16[kSilkMaxOrder];
  // Works on a Q16 copy, since the recursion overwrites its input.
  for (int k = 0; k < order; ++k) aQ16[k] = aQ12[k] * 16;
  return SilkLpcIsStableQ16(aQ16, order, invGainQ30);
}

namespace {

// Limits v to [lo, hi]; when the bounds cross, the nearer-to-v rule of the
// codec applies (above lo gives lo, below hi gives hi).
int32_t LimitCrossed(int32_t v, int32_t lo, int32_t hi) {
  // With lo = 100 and hi = 50, 120 gives 100, 40 gives 50 and 70 stays.
  if (lo > hi) return v > lo ? lo : (v < hi ? hi : v);
  return v > hi ? hi : (v < lo ? lo : v);
}

// The upward pass can push the top value past its limit, so a downward pass follows and has the
// last word. d[order] is the gap between the top value and 32768.
void SpacingFallback(int32_t* nlsf, const int32_t* d, int order) {
  SilkSortAll(nlsf, order);
  if (nlsf[0] < d[0]) nlsf[0] = d[0];
  for (int i = 1; i < order; ++i) {
    if (nlsf[i] < nlsf[i - 1] + d[i]) nlsf[i] = nlsf[i - 1] + d[i];
  }
  if (nlsf[order - 1] > 32768 - d[order]) nlsf[order - 1] = 32768 - d[order];
  for (int i = order - 2; i >= 0; --i) {
    if (nlsf[i] > nlsf[i + 1] - d[i + 1]) nlsf[i] = nlsf[i + 1] - d[i + 1];
  }
}

}  // namespace

// Each pass repairs only the tightest gap, which can narrow its neighbours, so the search starts
// again. After 20 passes without success the sorting fallback takes over.
void SilkNlsfEnforceSpacing(int32_t* nlsf, const int32_t* d, int order) {
  for (int pass = 0; pass < 20; ++pass) {
    int32_t smallest = nlsf[0] - d[0];
    int index = 0;
    for (int i = 1; i < order; ++i) {
      const int32_t diff = nlsf[i] - (nlsf[i - 1] + d[i]);
      if (diff < smallest) {
        smallest = diff;
        index = i;
      }
    }
    const int32_t last = 32768 - (nlsf[order - 1] + d[order]);
    if (last < smallest) {
      smallest = last;
      index = order;
    }
    if (smallest >= 0) return;
    if (index == 0) {
      nlsf[0] = d[0];
    } else if (index == order) {
      nlsf[order - 1] = 32768 - d[order];
    } else {
      // The bounds for the pair's centre leave room for the minimum spacings of all values below
      // and above it.
      int32_t lo = d[index] >> 1;
      for (int k = 0; k < index; ++k) lo += d[k];
      int32_t hi = 32768 - (d[index] - (d[index] >> 1));
      for (int k = order; k > index; --k) hi -= d[k];
      const int32_t centre = LimitCrossed(SilkRoundShift(nlsf[index - 1] + nlsf[index], 1), lo, hi);
      // The pair ends up exactly d[index] apart: centre 1000 and spacing 7 give 997 and 1004.
      nlsf[index - 1] = centre - (d[index] >> 1);
      nlsf[index] = nlsf[index - 1] + d[index];
    }
  }
  SpacingFallback(nlsf, d, order);
}

namespace {

struct NlsfPolynomials {
  int32_t p[kHalfOrderMax + 1];
  int32_t q[kHalfOrderMax + 1];
};

// Turns a polynomial in z into one in cos(w), for evaluation on the grid.
void ToCosineDomain(int32_t* p, int half) {
  // Rewrites cosines of multiples of w as powers of x = 2cos(w). With half = 2 the only step is
  // p[0] -= 2 * p[2], because 2cos(2w) = x^2 - 2.
  for (int k = 2; k <= half; ++k) {
    for (int n = half; n > k; --n) p[n - 2] = SilkSubWrap(p[n - 2], p[n]);
    p[k - 2] = SilkSubWrap(p[k - 2], SilkShlWrap(p[k], 1));
  }
}

// The symmetric and antisymmetric polynomials whose roots are the NLSFs.
NlsfPolynomials LpcPolynomials(const int32_t* aQ16, int order) {
  const int half = order / 2;
  NlsfPolynomials pq{};
  pq.p[half] = pq.q[half] = 65536;
  for (int k = 0; k < half; ++k) {
    pq.p[k] = SilkSubWrap(SilkSubWrap(0, aQ16[half - k - 1]), aQ16[half + k]);
    pq.q[k] = SilkAddWrap(SilkSubWrap(0, aQ16[half - k - 1]), aQ16[half + k]);
  }
  // Divides out the fixed roots at z = -1 and z = 1, which are no NLSFs. It runs downwards because
  // each step uses the coefficient just reduced.
  for (int k = half; k > 0; --k) {
    pq.p[k - 1] = SilkSubWrap(pq.p[k - 1], pq.p[k]);
    pq.q[k - 1] = SilkAddWrap(pq.q[k - 1], pq.q[k]);
  }
  ToCosineDomain(pq.p, half);
  ToCosineDomain(pq.q, half);
  return pq;
}

int32_t Evaluate(const int32_t* p, int half, int32_t xQ12) {
  int32_t y = p[half];
  // Horner's rule from the highest power; the factor 16 lifts x from Q12 to Q16.
  for (int n = half - 1; n >= 0; --n) y = SilkAddWrap(p[n], SilkMul32Shr16(y, xQ12 * 16));
  return y;
}

// Zero counts as either sign, so a root exactly on a grid point is found.
bool SignChange(int32_t a, int32_t b) { return (a <= 0 && b >= 0) || (a >= 0 && b <= 0); }

// The fraction (Q8) of a grid step where the root between xlo and xhi lies:
// three bisections, then a linear interpolation.
int32_t RootFraction(const int32_t* p, int half, int32_t xlo, int32_t ylo, int32_t xhi,
                     int32_t yhi) {
  // The result is relative to the upper grid point, hence the start at -256. The bisections add
  // 128, 64 and 32 as needed and leave an interval of 32 to interpolate in.
  int32_t f = -256;
  for (int step = 0; step < 3; ++step) {
    const int32_t xmid = SilkRoundShift(xlo + xhi, 1);
    const int32_t ymid = Evaluate(p, half, xmid);
    if (SignChange(ylo, ymid)) {
      xhi = xmid;
      yhi = ymid;
    } else {
      xlo = xmid;
      ylo = ymid;
      f += 128 >> step;
    }
  }
  // A small ylo is scaled up by 32 first for precision. A larger one could overflow that way, so
  // the divisor is scaled down instead; the opposite signs keep it from reaching zero.
  if (SilkAbs(ylo) < 65536) {
    const int32_t den = ylo - yhi;
    if (den != 0) f += (ylo * 32 + (den >> 1)) / den;
  } else {
    f += ylo / ((ylo - yhi) >> 5);
  }
  return f;
}

// One pass of the root search over the cosine grid; false when the grid
// ran out before all roots were found.
bool FindRoots(int32_t* nlsfQ15, const int32_t* aQ16, int order) {
  const int half = order / 2;
  const NlsfPolynomials pq = LpcPolynomials(aQ16, order);
  const int32_t* current = pq.p;
  int root = 0;
  int32_t xlo = kSilkCosineQ12[0];
  int32_t ylo = Evaluate(current, half, xlo);
  // A negative start means the first root lies at or before the grid's first point, so it is
  // recorded as 0 and the search goes on with the other polynomial.
  if (ylo < 0) {
    nlsfQ15[0] = 0;
    current = pq.q;
    ylo = Evaluate(current, half, xlo);
    root = 1;
  }
  for (int k = 1; k <= 128;) {
    const int32_t xhi = kSilkCosineQ12[k];
    const int32_t yhi = Evaluate(current, half, xhi);
    if (SignChange(ylo, yhi)) {
      const int32_t f = RootFraction(current, half, xlo, ylo, xhi, yhi);
      nlsfQ15[root] = std::min((k << 8) + f, 32767);
      if (++root >= order) return true;
      // The roots of the two polynomials alternate, so the search switches after each one. k stays
      // put, as the next root may lie in the same cell.
      current = (root & 1) ? pq.q : pq.p;
      xlo = kSilkCosineQ12[k - 1];
      // Only the sign matters here: it flips with each root the polynomial has already passed,
      // giving +, -, -, + for root = 1 to 4.
      ylo = (1 - (root & 2)) * 4096;
    } else {
      ++k;
      xlo = xhi;
      ylo = yhi;
    }
  }
  return false;
}

}  // namespace

void SilkLpcToNlsf(int32_t* nlsfQ15, int32_t* aQ16, int order) {
  for (int i = 0;; ++i) {
    if (FindRoots(nlsfQ15, aQ16, order)) return;
    if (i + 1 > 30) break;
    // Pulls the roots inwards so that the alternation is easier to find; the factors run from
    // 65525 to 64336, and the caller's aQ16 keeps the effect.
    SilkBandwidthExpand32(aQ16, order, 65536 - (11 + i) * (i + 1));
  }
  // Roots too close to the unit circle for the grid: a flat spectrum.
  for (int k = 0; k < order; ++k) nlsfQ15[k] = (k + 1) * (32768 / (order + 1));
}
