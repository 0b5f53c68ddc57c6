// AMR-NB fixed-point operators and the table-driven mathematical functions.
#include "amrnb_math.h"

// A negative count shifts the other way; -32768 is mapped to 32767 because its negation does not
// fit in int16_t. From 31 upwards only the sign is left, which also avoids a C++ shift by 32 or
// more.
int32_t AmrNbShr32(int32_t x, int16_t n) {
  if (n < 0) {
    return AmrNbShl32(x, static_cast<int16_t>(n == -32768 ? 32767 : -n));
  }
  if (n >= 31) {
    return x < 0 ? -1 : 0;
  }
  return x >> n;
}

int32_t AmrNbShr32Round(int32_t x, int16_t n) {
  if (n > 31) {
    return 0;
  }
  int32_t out = AmrNbShr32(x, n);
  // Rounds by adding the last bit shifted out: x = 6, n = 2 gives 1 plus bit 1 of x, so 2. A
  // negative count has no such bit.
  if (n > 0 && (x & (int32_t{1} << (n - 1))) != 0) {
    out++;
  }
  return out;
}

int16_t AmrNbShl16(int16_t x, int16_t n) {
  if (n < 0) {
    return AmrNbShr16(x, static_cast<int16_t>(n == -32768 ? 32767 : -n));
  }
  // Zero has to leave before the large-count test, which would saturate it to -32768.
  if (x == 0) {
    return 0;
  }
  if (n > 15) {
    return x > 0 ? 32767 : -32768;
  }
  return AmrNbSat16(x * (1 << n));
}

int16_t AmrNbShr16(int16_t x, int16_t n) {
  if (n < 0) {
    return AmrNbShl16(x, static_cast<int16_t>(n == -32768 ? 32767 : -n));
  }
  if (n >= 15) {
    return static_cast<int16_t>(x < 0 ? -1 : 0);
  }
  return static_cast<int16_t>(x >> n);
}

int16_t AmrNbNorm32(int32_t x) {
  if (x == 0) {
    return 0;
  }
  // The complement of -1 is 0, which the loop below could shift forever, so the answer is given
  // here.
  if (x == -1) {
    return 31;
  }
  uint32_t v = static_cast<uint32_t>(x < 0 ? ~x : x);
  int16_t n = 0;
  while (v < 0x40000000u) {
    v <<= 1;
    n++;
  }
  return n;
}

int16_t AmrNbNorm16(int16_t x) {
  if (x == 0) {
    return 0;
  }
  if (x == -1) {
    return 15;
  }
  int v = x < 0 ? ~x : x;
  int16_t n = 0;
  while (v < 0x4000) {
    v <<= 1;
    n++;
  }
  return n;
}

int16_t AmrNbDiv16(int16_t num, int16_t den) {
  if (num == 0) {
    return 0;
  }
  // Q15 cannot hold 1.0, so equal inputs give 32767. Zero has already left, so 0 / 0 yields 0.
  if (num == den) {
    return 32767;
  }
  if (num > 0 && num < den) {
    // The restoring division below computes exactly this floor quotient.
    return static_cast<int16_t>((static_cast<int32_t>(num) << 15) / den);
  }
  int32_t rest = num;
  int out = 0;
  for (int i = 0; i < 15; i++) {
    out <<= 1;
    rest <<= 1;
    if (rest >= den) {
      rest -= den;
      out += 1;
    }
  }
  return static_cast<int16_t>(out);
}

void AmrNbCopy(const int16_t* src, int16_t* dst, int n) {
  for (int i = 0; i < n; i++) {
    dst[i] = src[i];
  }
}

void AmrNbSetZero(int16_t* x, int n) {
  for (int i = 0; i < n; i++) {
    x[i] = 0;
  }
}

// Linear interpolation between table entries i and i+1 with a 15-bit
// fraction a: (T[i] << 16) - 2*(T[i] - T[i+1])*a.
static int32_t InterpolateTable(const int16_t* table, int i, int16_t a) {
  // Reads table[i + 1], so each table needs one entry beyond the largest index used.
  int32_t y = static_cast<int32_t>(table[i]) * 65536;
  return AmrNbMsu32(y, AmrNbSub16(table[i], table[i + 1]), a);
}

void AmrNbLog2Norm(int32_t x, int16_t shift, int16_t* exponent, int16_t* fraction) {
  if (x <= 0) {
    *exponent = 0;
    *fraction = 0;
    return;
  }
  *exponent = static_cast<int16_t>(30 - shift);
  // A normalised x has bit 30 set, so x >> 25 is 32 to 63 and i is 0 to 31; bits 10 to 24 become
  // the interpolation fraction.
  int i = (x >> 25) - 32;
  int16_t a = static_cast<int16_t>((x >> 10) & 0x7FFF);
  *fraction = static_cast<int16_t>(InterpolateTable(kAmrNbTables.log2Table, i, a) >> 16);
}

void AmrNbLog2(int32_t x, int16_t* exponent, int16_t* fraction) {
  int16_t shift = AmrNbNorm32(x);
  AmrNbLog2Norm(AmrNbShl32(x, shift), shift, exponent, fraction);
}

int32_t AmrNbPow2(int16_t exponent, int16_t fraction) {
  // The top five bits of the 15-bit fraction choose the entry; the lower ten, times 32, become the
  // weight.
  int i = (fraction >> 10) & 31;
  int16_t a = static_cast<int16_t>((fraction * 32) & 0x7FFF);
  int32_t x = InterpolateTable(kAmrNbTables.pow2Table, i, a);
  int16_t shift = static_cast<int16_t>(30 - exponent);
  return shift < 0 ? AmrNbShl32(x, shift) : AmrNbShr32Round(x, shift);
}

int32_t AmrNbSqrtExp(int32_t x, int16_t* exponent) {
  if (x <= 0) {
    *exponent = 0;
    return 0;
  }
  // The shift is rounded down to even so that its effect on the root is a whole power of two: 5
  // becomes 4, which scales the root by 4.
  int16_t e = static_cast<int16_t>(AmrNbNorm32(x) & 0xFFFE);
  x = AmrNbShl32(x, e);
  *exponent = e;
  int i = (x >> 25) - 16;
  int16_t a = static_cast<int16_t>((x >> 10) & 0x7FFF);
  return InterpolateTable(kAmrNbTables.sqrtTable, i, a);
}

int32_t AmrNbInvSqrt(int32_t x) {
  if (x <= 0) {
    return 0x3FFFFFFF;
  }
  int16_t e = AmrNbNorm32(x);
  x = AmrNbShl32(x, e);
  e = static_cast<int16_t>(30 - e);
  // Halving x for an even e leaves an even power of two, whose root is a plain shift. For x = 1, e
  // is 0, x becomes 0x20000000, i is 0 and the final shift is 1.
  if ((e & 1) == 0) {
    x >>= 1;
  }
  e = static_cast<int16_t>((e >> 1) + 1);
  int i = (x >> 25) - 16;
  int16_t a = static_cast<int16_t>((x >> 10) & 0x7FFF);
  return AmrNbShr32(InterpolateTable(kAmrNbTables.invSqrtTable, i, a), e);
}
