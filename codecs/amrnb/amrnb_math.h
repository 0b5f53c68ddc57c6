// AMR-NB fixed-point arithmetic and the signal functions shared by the
// encoder and the decoder. Words are 16-bit, accumulators 32-bit, both two's
// complement; Qn means n fractional bits.
//
// Wrapping arithmetic goes through the Wrap helpers (computed on unsigned or
// 64-bit values, so it never hits signed-overflow undefined behaviour);
// saturating arithmetic goes through the Sat helpers and the operators below.
#pragma once

#include <cstdint>

#include "amrnb_tables.h"

constexpr int kAmrNbOrder = 10;     // LPC order
constexpr int kAmrNbLpcSize = 11;   // coefficients per LPC set, a[0] = 4096
constexpr int kAmrNbSubframe = 40;  // samples per sub-frame
constexpr int kAmrNbFrame = 160;    // samples per frame

// Mode indices (bit rates in kbit/s); 8 is the comfort-noise (SID) frame.
enum AmrNbMode : int {
  kAmrNbMode475 = 0,
  kAmrNbMode515 = 1,
  kAmrNbMode590 = 2,
  kAmrNbMode670 = 3,
  kAmrNbMode740 = 4,
  kAmrNbMode795 = 5,
  kAmrNbMode102 = 6,
  kAmrNbMode122 = 7,
  kAmrNbModeSid = 8,
};

// ---- Inline word helpers --------------------------------------------------

// Keeps the low 16 (32) bits of a value, as two's-complement hardware does.
inline int16_t AmrNbWrap16(int32_t x) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(x)));
}
inline int32_t AmrNbWrap32(int64_t x) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x)));
}
inline int16_t AmrNbSat16(int32_t x) {
  return static_cast<int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}
inline int32_t AmrNbSat32(int64_t x) {
  return static_cast<int32_t>(x > INT32_MAX ? INT32_MAX : (x < INT32_MIN ? INT32_MIN : x));
}
inline int16_t AmrNbAdd16(int16_t a, int16_t b) { return AmrNbSat16(a + b); }
inline int16_t AmrNbSub16(int16_t a, int16_t b) { return AmrNbSat16(a - b); }
inline int16_t AmrNbAbs16(int16_t a) {
  return a == -32768 ? 32767 : static_cast<int16_t>(a < 0 ? -a : a);
}
// Q15 product (x*y >> 15), saturating only for -1 * -1.
inline int16_t AmrNbMult16(int16_t a, int16_t b) { return AmrNbSat16((a * b) >> 15); }
// 2*a*b as a 32-bit value; 0x7FFFFFFF for -32768 * -32768.
inline int32_t AmrNbMult32(int16_t a, int16_t b) {
  int32_t p = a * b;
  return p == 0x40000000 ? INT32_MAX : p * 2;
}
inline int32_t AmrNbSub32(int32_t a, int32_t b) { return AmrNbSat32(static_cast<int64_t>(a) - b); }
inline int32_t AmrNbMsu32(int32_t acc, int16_t a, int16_t b) {
  return AmrNbSub32(acc, AmrNbMult32(a, b));
}
// Rounds the high word: (L + 0x8000) >> 16 with a saturating addition.
inline int16_t AmrNbRound(int32_t x) {
  return static_cast<int16_t>(AmrNbSat32(static_cast<int64_t>(x) + 0x8000) >> 16);
}
// Splits a 32-bit value into hi and (low 16 bits halved), the double-precision
// format of the 32-by-16 products.
inline void AmrNbSplit32(int32_t x, int16_t* hi, int16_t* lo) {
  *hi = static_cast<int16_t>(x >> 16);
  *lo = static_cast<int16_t>((x >> 1) & 0x7FFF);
}
// 32-by-16 product of a split value: 2*hi*n + 2*((lo*n) >> 15).
inline int32_t AmrNbMpy32By16(int16_t hi, int16_t lo, int16_t n) {
  return AmrNbSat32(static_cast<int64_t>(AmrNbMult32(hi, n)) + 2 * ((lo * n) >> 15));
}

// ---- Operators that exist as functions -------------------------------------

int32_t AmrNbShr32(int32_t x, int16_t n);       // arithmetic right shift (n < 0 shifts left)
int32_t AmrNbShr32Round(int32_t x, int16_t n);  // right shift rounding to nearest

// Saturating sum.
inline int32_t AmrNbAdd32(int32_t a, int32_t b) { return AmrNbSat32(static_cast<int64_t>(a) + b); }

// Saturating left shift (n < 0 shifts right). Doubling n times with
// saturation equals the exact product, saturated.
inline int32_t AmrNbShl32(int32_t x, int16_t n) {
  if (n <= 0) {
    return AmrNbShr32(x, static_cast<int16_t>(n == -32768 ? 32767 : -n));
  }
  if (x == 0) {
    return 0;
  }
  if (n >= 32) {
    return x > 0 ? INT32_MAX : INT32_MIN;
  }
  return AmrNbSat32(static_cast<int64_t>(x) * (int64_t{1} << n));
}

// acc + 2*a*b, saturating.
inline int32_t AmrNbMac32(int32_t acc, int16_t a, int16_t b) {
  return AmrNbAdd32(acc, AmrNbMult32(a, b));
}
int16_t AmrNbShl16(int16_t x, int16_t n);      // saturating left shift (n < 0 shifts right)
int16_t AmrNbShr16(int16_t x, int16_t n);      // arithmetic right shift (n < 0 shifts left)
int16_t AmrNbNorm32(int32_t x);                // left shift that normalises x
int16_t AmrNbNorm16(int16_t x);                // left shift that normalises x
int16_t AmrNbDiv16(int16_t num, int16_t den);  // num/den in Q15, 0 <= num <= den
void AmrNbCopy(const int16_t* src, int16_t* dst, int n);
void AmrNbSetZero(int16_t* x, int n);

// ---- Table-driven mathematical functions ------------------------------------

void AmrNbLog2Norm(int32_t x, int16_t shift, int16_t* exponent, int16_t* fraction);
void AmrNbLog2(int32_t x, int16_t* exponent, int16_t* fraction);
int32_t AmrNbPow2(int16_t exponent, int16_t fraction);
int32_t AmrNbSqrtExp(int32_t x, int16_t* exponent);
int32_t AmrNbInvSqrt(int32_t x);

// ---- Shared signal functions ------------------------------------------------

void AmrNbLsfToLsp(const int16_t* lsf, int16_t* lsp, int n);
void AmrNbLspToLsf(const int16_t* lsp, int16_t* lsf, int n);
void AmrNbReorderLsf(int16_t* lsf, int16_t minDist, int n);
// Sum or difference polynomial (Q24) of the five LSPs at lsp[0], lsp[2], ... lsp[8].
void AmrNbGetLspPolynomial(const int16_t* lsp, int32_t* f);
void AmrNbLspToLpc(const int16_t* lsp, int16_t* a);
// LPC sets of sub-frames 1 to 3 interpolated between two LSP vectors.
void AmrNbInterpolateLpc4(const int16_t* lspOld, const int16_t* lspNew, int16_t* a4);
// LPC sets of the four sub-frames from the old, middle and new LSP vectors.
void AmrNbInterpolateLpc2(const int16_t* lspOld, const int16_t* lspMid, const int16_t* lspNew,
                          int16_t* a4);
void AmrNbWeightLpc(const int16_t* a, const int16_t* fac, int16_t* ap);
// Inverse LPC filter over 40 samples; x reaches 10 samples before x[0].
void AmrNbResidual(const int16_t* a, const int16_t* x, int16_t* y);
// LPC synthesis over 40 (or 22 when isShort) samples; mem holds 10 past outputs.
void AmrNbSynthesisFilter(const int16_t* a, const int16_t* x, int16_t* y, int16_t* mem, bool update,
                          bool isShort);
// Adaptive codebook vector at lag t0 + frac (thirds when flag3, else sixths),
// built in place at exc with the past excitation before it.
void AmrNbPitchInterpolate(int16_t* exc, int16_t t0, int16_t frac, int length, bool flag3);

// Past quantised prediction errors of the fixed-codebook gain, newest first.
struct AmrNbGainPredictorState {
  int16_t errorHistoryDb[4];    // 20*log10, Q10 (modes other than 12.2 kbit/s)
  int16_t errorHistoryLog2[4];  // log2, Q10 (12.2 kbit/s)
};
void AmrNbGainPredictorReset(AmrNbGainPredictorState* st);
// Predicted gain energy of the code vector as a base-2 logarithm (exp, frac);
// at 7.95 kbit/s also the code energy (fracEn, expEn) when those are non-null.
void AmrNbGainPredict(const AmrNbGainPredictorState* st, int mode, const int16_t* code,
                      int16_t* exp, int16_t* frac, int16_t* expEn, int16_t* fracEn);
void AmrNbGainPredictUpdate(AmrNbGainPredictorState* st, int16_t qua12, int16_t qua);
int16_t AmrNbMedian(const int16_t* values, int n);
int16_t AmrNbPseudoNoise(int32_t* shiftRegister, int bits);
