// SILK fixed-point primitives: the multiply family, rounded shifts, wrap
// helpers and the approximation routines that encoder and decoder must
// compute identically. Sums and products that SILK lets wrap go through the
// Wrap helpers, so the wrapping is explicit and free of undefined behaviour.
#pragma once

#include <cstdint>

inline int32_t SilkAddWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t SilkSubWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t SilkMulWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t SilkShlWrap(int32_t a, int shift) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << shift);
}

// (a * b) >> 16 with b's low 16 bits taken as signed, exact in 48 bits.
inline int32_t SilkMulShr16(int32_t a, int32_t b) {
  const int32_t b16 = static_cast<int16_t>(b);
  return (a >> 16) * b16 + (((a & 0xFFFF) * b16) >> 16);
}
inline int32_t SilkMacShr16(int32_t acc, int32_t a, int32_t b) {
  return SilkAddWrap(acc, SilkMulShr16(a, b));
}
inline int32_t SilkRoundShift(int32_t x, int shift) { return ((x >> (shift - 1)) + 1) >> 1; }
inline int32_t SilkMul32Shr16(int32_t a, int32_t b) {
  return SilkAddWrap(SilkMulShr16(a, b), SilkMulWrap(a, SilkRoundShift(b, 16)));
}
inline int32_t SilkMul32Shr32(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32);
}
inline int32_t SilkRandomNext(int32_t seed) {
  return SilkAddWrap(907633515, SilkMulWrap(196314165, seed));
}
inline int16_t SilkClip16(int32_t x) {
  return static_cast<int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}
inline int32_t SilkAddSat32(int32_t a, int32_t b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  return static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : sum));
}
inline int32_t SilkShlSat32(int32_t a, int shift) {
  const int64_t v = static_cast<int64_t>(a) * (int64_t{1} << shift);
  return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}
inline int32_t SilkAbs(int32_t x) { return x < 0 ? SilkSubWrap(0, x) : x; }

int SilkLeadingZeros16(int32_t x);
int SilkLeadingZeros32(uint32_t x);

// Energy of x, shifted right by *shift so that it fits 30 bits; samples are
// paired by index (x[0] with x[1], ...).
void SilkEnergyWithShift(const int16_t* x, int length, int32_t* energy, int* shift);

int32_t SilkDivideToQ(int32_t a, int32_t b, int q);
int32_t SilkReciprocalToQ(int32_t b, int q);
int32_t SilkExp2Approx(int32_t logQ7);
int32_t SilkSquareRoot(int32_t x);

void SilkBandwidthExpand(int16_t* a, int order, int32_t chirpQ16);
void SilkBandwidthExpand32(int32_t* a, int order, int32_t chirpQ16);
void SilkSortAll(int32_t* v, int n);

// MA (whitening) filter with a 32-bit state of `order` values.
void SilkResidualFilter32(const int16_t* in, const int16_t* aQ12, int32_t* state, int16_t* out,
                          int length, int order);
