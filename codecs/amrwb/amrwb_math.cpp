// AMR-WB fixed-point primitives (table interpolations, normalisation, noise)
// and the ISP/ISF conversions. Every result is bit-exact with the standard's
// 16-bit arithmetic, because the encoder's quantised filters and the decoder
// must agree.
#include "amrwb_math.h"

#include <algorithm>

#include "amrwb_tables.h"

int16_t AmrWbRandom(int16_t* seed) {
  *seed = AmrWbWrap16(static_cast<int32_t>(*seed) * 31821 + 13849);
  return *seed;
}

int16_t AmrWbNorm16(int16_t x) {
  if (x == 0) return 0;
  if (x == -1) return 15;
  int32_t v = x < 0 ? ~x : x;
  int16_t n = 0;
  for (; v < 0x4000; v <<= 1) ++n;
  return n;
}

int16_t AmrWbNorm32(int32_t x) {
  if (x == 0) return 0;
  if (x == -1) return 31;
  int64_t v = x < 0 ? ~static_cast<int64_t>(x) : x;
  int16_t n = 0;
  for (; v < 0x40000000; v <<= 1) ++n;
  return n;
}

int32_t AmrWbDotProductNorm(const int16_t* x, const int16_t* y, int n, int16_t* exp) {
  // Only energies (x = y) are formed, so saturating once at the end is
  // the same as saturating every step.
  int64_t wide = 0;
  for (int i = 0; i < n; ++i) wide += x[i] * y[i];
  const int32_t sum = AmrWbSat32(2 * wide + 1);
  const int16_t shift = AmrWbNorm32(sum);
  *exp = static_cast<int16_t>(30 - shift);
  return AmrWbShl32(sum, shift);
}

// table[i] << 16 minus the slope times the 15-bit remainder, as the three
// table interpolations share it.
static int32_t Interpolate(const int16_t* table, int i, int16_t a) {
  const int16_t slope = AmrWbSub16(table[i], table[i + 1]);
  return AmrWbMsu32(AmrWbDeposit16(table[i]), slope, a);
}

int32_t AmrWbPow2(int16_t exponent, int16_t fraction) {
  const int32_t x = AmrWbMult32(fraction, 32);
  const int i = x >> 16;
  const int16_t a = static_cast<int16_t>((x >> 1) & 0x7FFF);
  return AmrWbShr32Round(Interpolate(kAmrWbPow2Table, i, a), 30 - exponent);
}

void AmrWbLog2(int32_t x, int16_t* exponent, int16_t* fraction) {
  const int16_t shift = AmrWbNorm32(x);
  x = AmrWbShl32(x, shift);
  if (x <= 0) {
    *exponent = 0;
    *fraction = 0;
    return;
  }
  *exponent = static_cast<int16_t>(30 - shift);
  const int i = (x >> 25) - 32;
  const int16_t a = static_cast<int16_t>((x >> 10) & 0x7FFF);
  *fraction = static_cast<int16_t>(Interpolate(kAmrWbLog2Table, i, a) >> 16);
}

void AmrWbInvSqrtNorm(int32_t* fraction, int16_t* exponent) {
  if (*fraction <= 0) {
    *fraction = INT32_MAX;
    *exponent = 0;
    return;
  }
  if ((*exponent & 1) != 0) *fraction >>= 1;
  *exponent = static_cast<int16_t>(-((*exponent - 1) >> 1));
  int i = (*fraction >> 25) - 16;
  i = i < 0 ? 0 : i;  // a fraction that was not normalised stays inside the table
  const int16_t a = static_cast<int16_t>((*fraction >> 10) & 0x7FFF);
  *fraction = Interpolate(kAmrWbInvSqrtTable, i, a);
}

int32_t AmrWbInvSqrt(int32_t x) {
  const int16_t shift = AmrWbNorm32(x);
  x = AmrWbShl32(x, shift);
  int16_t exponent = static_cast<int16_t>(31 - shift);
  AmrWbInvSqrtNorm(&x, &exponent);
  return AmrWbShl32(x, exponent);
}

// Scaling down adds the rounding constant before the shift, saturating, so
// a sample at 32767 rounds down: the reference decoders do the same.
void AmrWbScaleSignal(int16_t* x, int n, int shift) {
  // The usual shifts in 32 bits, one loop each for the vectoriser: a
  // saturated left shift of the high word is the clamped 16-bit shift, and
  // the rounding right shift saturates only where the sum would pass the
  // top, which the cap gives.
  if (shift >= 0 && shift <= 16) {
    for (int i = 0; i < n; ++i) x[i] = AmrWbSaturate16(x[i] * (int32_t{1} << shift));
    return;
  }
  if (shift < 0 && shift > -16) {
    const int s = -shift;
    const int32_t cap = INT32_MAX >> (16 + s);
    for (int i = 0; i < n; ++i)
      x[i] = static_cast<int16_t>(std::min((x[i] + (int32_t{1} << (s - 1))) >> s, cap));
    return;
  }
  // Beyond: every non-zero sample saturates to the left, or rounds to 0.
  for (int i = 0; i < n; ++i)
    x[i] = shift > 0 ? static_cast<int16_t>(AmrWbShl32(AmrWbDeposit16(x[i]), shift) >> 16) : 0;
}

void AmrWbIsfToIsp(const int16_t* isf, int16_t* isp, int m) {
  for (int i = 0; i < m; ++i) {
    int32_t x = i == m - 1 ? AmrWbShl16(isf[i], 1) : isf[i];
    // The cosine table covers 0..16383; a damaged frame can push an ISF
    // outside, which must not read past the table.
    x = x < 0 ? 0 : (x > 16383 ? 16383 : x);
    const int index = x >> 7;
    const int offset = x & 0x7F;
    const int32_t step = AmrWbMult32(AmrWbSub16(kAmrWbCosTable[index + 1], kAmrWbCosTable[index]),
                                     static_cast<int16_t>(offset));
    isp[i] = AmrWbAdd16(kAmrWbCosTable[index], static_cast<int16_t>(step >> 8));
  }
}

// Symmetric polynomial product of (1 - 2 isp z^-1 + z^-2) over every second
// ISP, half of its n + 1 coefficients kept; Q23, or Q21 when wide.
static void IspPolynomial(const int16_t* isp, int32_t* f, int n, bool wide) {
  const int16_t unitShift = wide ? 64 : 256;
  f[0] = wide ? 0x200000 : 0x800000;
  f[1] = AmrWbMult32(isp[0], static_cast<int16_t>(-unitShift));
  for (int i = 2; i <= n; ++i) {
    const int16_t q = isp[2 * i - 2];
    f[i] = f[i - 2];
    // Below 2^28 in magnitude, no step of the row can saturate (the high
    // word stays under 2^12, each product term under 2^29, each sum under
    // 2^31): the plain sums are the same values, without the clamps.
    bool small = true;
    for (int k = 0; k < i; ++k) small &= f[k] > -(1 << 28) && f[k] < (1 << 28);
    for (int j = i; j >= 2; --j) {
      if (small) {
        const int32_t hi = f[j - 1] >> 16;
        const int32_t lo = (f[j - 1] >> 1) - hi * 32768;
        f[j] = f[j] - 4 * (hi * q + ((lo * q) >> 15)) + f[j - 2];
        continue;
      }
      const int32_t t = AmrWbShl32(AmrWbMult32x16(f[j - 1], q), 1);
      f[j] = AmrWbAdd32(AmrWbSub32(f[j], t), f[j - 2]);
    }
    f[1] = AmrWbMsu32(f[1], q, unitShift);
  }
}

void AmrWbIspToLpc(const int16_t* isp, int16_t* a, int m) {
  const int nc = m / 2;
  const bool wide = m >= 18;
  int32_t f1[11], f2[11];
  IspPolynomial(isp, f1, nc, wide);
  IspPolynomial(isp + 1, f2, nc - 1, wide);
  if (wide) {
    for (int i = 0; i <= nc; ++i) f1[i] = AmrWbShl32(f1[i], 2);
    for (int i = 0; i < nc; ++i) f2[i] = AmrWbShl32(f2[i], 2);
  }
  for (int i = nc - 1; i > 1; --i) f2[i] = AmrWbSub32(f2[i], f2[i - 2]);
  const int16_t last = isp[m - 1];
  for (int i = 0; i < nc; ++i) {
    f1[i] = AmrWbAdd32(f1[i], AmrWbMult32x16(f1[i], last));
    f2[i] = AmrWbSub32(f2[i], AmrWbMult32x16(f2[i], last));
  }
  a[0] = 4096;
  for (int i = 1, j = m - 1; i < nc; ++i, --j) {
    a[i] = AmrWbWrap16(AmrWbShr32Round(AmrWbAdd32(f1[i], f2[i]), 12));
    a[j] = AmrWbWrap16(AmrWbShr32Round(AmrWbSub32(f1[i], f2[i]), 12));
  }
  a[nc] = AmrWbWrap16(AmrWbShr32Round(AmrWbAdd32(f1[nc], AmrWbMult32x16(f1[nc], last)), 12));
  a[m] = AmrWbWrap16(AmrWbShr32Round(last, 3));
}

void AmrWbIspInterpolate(const int16_t* ispPrevious, const int16_t* ispNew, int16_t* a) {
  int16_t isp[kAmrWbOrder];
  for (int k = 0; k < 3; ++k) {
    const int16_t fNew = kAmrWbInterpolFactors[k];
    const int16_t fOld = static_cast<int16_t>(32768 - fNew);
    for (int i = 0; i < kAmrWbOrder; ++i)
      isp[i] = AmrWbRound(AmrWbMac32(AmrWbMult32(ispPrevious[i], fOld), ispNew[i], fNew));
    AmrWbIspToLpc(isp, a + k * (kAmrWbOrder + 1), kAmrWbOrder);
  }
  AmrWbIspToLpc(ispNew, a + 3 * (kAmrWbOrder + 1), kAmrWbOrder);
}

void AmrWbIsfMinDistance(int16_t* isf, int16_t minDist, int n) {
  int16_t limit = minDist;
  for (int i = 0; i < n - 1; ++i) {
    if (isf[i] < limit) isf[i] = limit;
    limit = AmrWbAdd16(isf[i], minDist);
  }
}
