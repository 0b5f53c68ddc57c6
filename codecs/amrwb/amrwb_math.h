// AMR-WB fixed-point primitives and the ISP/ISF functions shared by the
// decoder and the encoder's quantised side. Words are 16-bit, accumulators
// 32-bit, two's complement; Qn means n fractional bits. A 32-bit value in
// split form is (hi, lo) with value = hi * 2^16 + lo * 2, lo in 0..32767.
//
// Wrapping arithmetic goes through the Wrap helpers (computed on wider or
// unsigned values, so it never meets signed-overflow undefined behaviour);
// saturating arithmetic goes through the Sat helpers and the operators below.
#pragma once

#include <cstdint>

constexpr int kAmrWbOrder = 16;      // LP order
constexpr int kAmrWbSubframe = 64;   // samples per subframe at 12.8 kHz
constexpr int kAmrWbFrame = 256;     // samples per frame at 12.8 kHz
constexpr int kAmrWbFrame16k = 320;  // output samples per frame at 16 kHz

// ---- Word helpers -----------------------------------------------------------

inline int16_t AmrWbWrap16(int64_t x) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(x)));
}
inline int32_t AmrWbWrap32(int64_t x) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x)));
}
inline int16_t AmrWbSaturate16(int64_t x) {
  return static_cast<int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}
inline int32_t AmrWbSat32(int64_t x) {
  return static_cast<int32_t>(x > INT32_MAX ? INT32_MAX : (x < INT32_MIN ? INT32_MIN : x));
}
// x in the high word of a 32-bit value (x * 65536, no shift of a negative).
inline int32_t AmrWbDeposit16(int16_t x) { return x * 65536; }
inline int16_t AmrWbAdd16(int16_t a, int16_t b) { return AmrWbSaturate16(a + b); }
inline int16_t AmrWbSub16(int16_t a, int16_t b) { return AmrWbSaturate16(a - b); }
// Q15 product (a*b >> 15), saturating only for -1 * -1.
inline int16_t AmrWbMult16(int16_t a, int16_t b) { return AmrWbSaturate16((a * b) >> 15); }
inline int16_t AmrWbMultRound16(int16_t a, int16_t b) {
  return AmrWbSaturate16((a * b + 0x4000) >> 15);
}
// 2*a*b as a 32-bit value; 0x7FFFFFFF for -32768 * -32768.
inline int32_t AmrWbMult32(int16_t a, int16_t b) {
  return AmrWbSat32(2 * static_cast<int64_t>(a * b));
}
inline int32_t AmrWbAdd32(int32_t a, int32_t b) { return AmrWbSat32(static_cast<int64_t>(a) + b); }
inline int32_t AmrWbSub32(int32_t a, int32_t b) { return AmrWbSat32(static_cast<int64_t>(a) - b); }
inline int32_t AmrWbMac32(int32_t acc, int16_t a, int16_t b) {
  return AmrWbAdd32(acc, AmrWbMult32(a, b));
}
inline int32_t AmrWbMsu32(int32_t acc, int16_t a, int16_t b) {
  return AmrWbSub32(acc, AmrWbMult32(a, b));
}
// Rounds the high word: (L + 0x8000) >> 16 with a saturating addition.
inline int16_t AmrWbRound(int32_t x) {
  return static_cast<int16_t>(AmrWbSat32(static_cast<int64_t>(x) + 0x8000) >> 16);
}
// Shifts left with saturation (right when n is negative).
inline int32_t AmrWbShl32(int32_t x, int n) {
  if (n < 0) return n <= -32 ? (x < 0 ? -1 : 0) : x >> -n;
  if (n > 31) n = 31;
  return AmrWbSat32(static_cast<int64_t>(x) * (int64_t{1} << n));
}
inline int32_t AmrWbShr32(int32_t x, int n) { return AmrWbShl32(x, -n); }
inline int16_t AmrWbShl16(int16_t x, int n) {
  if (n < 0) return static_cast<int16_t>(n <= -16 ? (x < 0 ? -1 : 0) : x >> -n);
  if (n > 15) n = 15;
  return AmrWbSaturate16(static_cast<int32_t>(x) * (1 << n));
}
inline int16_t AmrWbShr16(int16_t x, int n) { return AmrWbShl16(x, -n); }
// Right shift by n (1..) rounding to nearest.
inline int32_t AmrWbShr32Round(int32_t x, int n) {
  if (n > 31) return 0;
  if (n <= 0) return AmrWbShl32(x, -n);
  return AmrWbWrap32((static_cast<int64_t>(x) + (int64_t{1} << (n - 1))) >> n);
}
// Splits a 32-bit value: hi = L >> 16, lo = (L >> 1) - hi * 32768.
inline void AmrWbSplit32(int32_t x, int16_t* hi, int16_t* lo) {
  *hi = static_cast<int16_t>(x >> 16);
  *lo = static_cast<int16_t>((x >> 1) - *hi * 32768);
}
// 32-by-16 product of a split value: 2*hi*n + 2*((lo*n) >> 15).
inline int32_t AmrWbMult32x16(int16_t hi, int16_t lo, int16_t n) {
  return AmrWbMac32(AmrWbMult32(hi, n), AmrWbMult16(lo, n), 1);
}
inline int32_t AmrWbMult32x16(int32_t x, int16_t n) {
  int16_t hi, lo;
  AmrWbSplit32(x, &hi, &lo);
  return AmrWbMult32x16(hi, lo, n);
}
// 32-by-32 product of two split values.
inline int32_t AmrWbMult32x32(int16_t hi1, int16_t lo1, int16_t hi2, int16_t lo2) {
  int32_t x = AmrWbMult32(hi1, hi2);
  x = AmrWbMac32(x, AmrWbMult16(hi1, lo2), 1);
  return AmrWbMac32(x, AmrWbMult16(lo1, hi2), 1);
}
// (num << 15) / den for 0 <= num <= den, den > 0; 32767 when num equals den.
inline int16_t AmrWbDiv16(int16_t num, int16_t den) {
  if (num <= 0 || den <= 0) return 0;
  if (num >= den) return 32767;
  return static_cast<int16_t>((static_cast<int32_t>(num) << 15) / den);
}

// ---- Primitives ---------------------------------------------------------------

int16_t AmrWbRandom(int16_t* seed);  // seed = seed * 31821 + 13849 (16-bit); the new seed
int16_t AmrWbNorm16(int16_t x);      // left shifts that normalise x (0 for 0)
int16_t AmrWbNorm32(int32_t x);      // left shifts that normalise x (0 for 0)
// 2 * sum(x*y) + 1, normalised; *exp receives 30 minus the shift.
int32_t AmrWbDotProductNorm(const int16_t* x, const int16_t* y, int n, int16_t* exp);
int32_t AmrWbPow2(int16_t exponent, int16_t fraction);            // 2^(exponent + fraction/32768)
void AmrWbLog2(int32_t x, int16_t* exponent, int16_t* fraction);  // log2 of x > 0
void AmrWbInvSqrtNorm(int32_t* fraction, int16_t* exponent);      // 1/sqrt of a normalised value
int32_t AmrWbInvSqrt(int32_t x);                                  // 1/sqrt(x), Q31 scaled
// Scales n words by 2^shift: saturating for shift > 0, rounding for shift < 0.
void AmrWbScaleSignal(int16_t* x, int n, int shift);

// ---- ISP / ISF functions ------------------------------------------------------

void AmrWbIsfToIsp(const int16_t* isf, int16_t* isp, int m);  // m = 16 or 20; isf may equal isp
void AmrWbIspToLpc(const int16_t* isp, int16_t* a, int m);    // m + 1 coefficients, Q12
// Four order-16 filters (17 coefficients each) from the previous and new ISPs.
void AmrWbIspInterpolate(const int16_t* ispPrevious, const int16_t* ispNew, int16_t* a);
void AmrWbIsfMinDistance(int16_t* isf, int16_t minDist, int n);  // keeps the first n-1 ISFs apart
