// GSM codec internals: the 16/32-bit fixed-point operations every stage
// uses, the frame's parameters and the stages the frame operations chain.
#pragma once
#include "gsm_codec.h"

// ---- fixed-point operations -------------------------------------------

inline int16_t GsmSaturate16(int32_t a) {
  return static_cast<int16_t>(a > 32767 ? 32767 : (a < -32768 ? -32768 : a));
}
// Two's-complement wrap to 16 bits, where the arithmetic keeps the low word.
inline int16_t GsmWrap16(int32_t a) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(a)));
}
// Left shift that wraps like the hardware instead of being undefined for
// negative values.
inline int32_t GsmShiftLeft32(int32_t a, int n) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << n);
}
inline int32_t GsmWrapAdd32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// Saturating 16-bit sums: an overflow is rare, so it is a predicted branch
// off the lattice filters' chains rather than two compares on them.
inline int16_t GsmSatAdd(int16_t a, int16_t b) {
  int16_t sum;
  if (__builtin_expect(__builtin_add_overflow(a, b, &sum), 0)) return a < 0 ? -32768 : 32767;
  return sum;
}
inline int16_t GsmSatSub(int16_t a, int16_t b) {
  int16_t difference;
  if (__builtin_expect(__builtin_sub_overflow(a, b, &difference), 0))
    return a < 0 ? -32768 : 32767;
  return difference;
}
// Q15 products: only -32768 times -32768 reaches 32768, which saturates;
// the one compare keeps the lattice filters' chains short.
inline int16_t GsmMulQ15(int16_t a, int16_t b) {
  const int32_t p = (int32_t{a} * b) >> 15;
  return static_cast<int16_t>(p > 32767 ? 32767 : p);
}
inline int16_t GsmMulQ15Round(int16_t a, int16_t b) {
  const int32_t p = (int32_t{a} * b + 16384) >> 15;
  return static_cast<int16_t>(p > 32767 ? 32767 : p);
}
inline int16_t GsmSatAbs(int16_t a) {
  return a == -32768 ? 32767 : static_cast<int16_t>(a < 0 ? -a : a);
}
inline int32_t GsmSatAdd32(int32_t a, int32_t b) {
  int64_t s = int64_t{a} + b;
  return static_cast<int32_t>(s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : s));
}
// Left shifts that bring the highest significant bit of a to bit 30.
int16_t GsmNormShift(int32_t a);
// 15-bit fraction num/den for 0 <= num <= den, den > 0.
int16_t GsmFracDiv(int16_t num, int16_t den);

// ---- one frame's parameters -------------------------------------------

struct GsmFrameParams {
  int16_t LARc[8];
  int16_t Nc[4];
  int16_t bc[4];
  int16_t Mc[4];
  int16_t xmaxc[4];
  int16_t xMc[4][13];
};

void GsmAnalyseFrame(GsmState* state, const int16_t pcm[160], GsmFrameParams* params);
void GsmSynthesiseFrame(GsmState* state, const GsmFrameParams* params, int16_t pcm[160]);

// ---- short-term prediction, pre- and post-processing -------------------

void GsmPreFilter(GsmState* state, const int16_t in[160], int16_t out[160]);
void GsmComputeAcf(int16_t s[160], int32_t acf[9]);
void GsmSchurReflection(const int32_t acf[9], int16_t r[8]);
void GsmReflectionToLar(int16_t r[8]);
void GsmQuantiseLars(int16_t lar[8]);
void GsmShortTermAnalysis(GsmState* state, const int16_t LARc[8], int16_t s[160]);
void GsmShortTermSynthesis(GsmState* state, const int16_t LARc[8], const int16_t wt[160],
                           int16_t out[160]);
void GsmPostFilter(GsmState* state, int16_t s[160]);

// ---- long-term prediction and regular-pulse excitation -----------------

// dp points at the current sub-frame's position in the history: dp[-120..-1]
// are the past reconstructed residual samples.
void GsmLtpSearch(const int16_t d[40], const int16_t* dp, int16_t* Nc, int16_t* bc);
void GsmLtpFilter(int16_t bc, int16_t Nc, const int16_t* dp, const int16_t d[40], int16_t dpp[40],
                  int16_t e[40]);
// e[-5..-1] and e[40..44] must be zero; e[0..39] becomes the decoded excitation.
void GsmRpeEncode(int16_t* e, int16_t* xmaxc, int16_t* Mc, int16_t xMc[13]);
void GsmRpeDecode(int16_t xmaxc, int16_t Mc, const int16_t xMc[13], int16_t erp[40]);
// drp points at residualHistory + 120: writes drp[0..39], then shifts the history.
void GsmLtpSynthesis(GsmState* state, int16_t Nc, int16_t bc, const int16_t erp[40], int16_t* drp);
