// Encoder stages shared between the encoder's source files; not part of the public interface.
#pragma once

#include <cstdint>

#include "amrnb_enc.h"

namespace amrnb_enc {

constexpr int kSubframe = 40;
constexpr int kFrame = 160;
constexpr int kMaxLag = 143;
constexpr int kMode475 = 0;
constexpr int kMode515 = 1;
constexpr int kMode59 = 2;
constexpr int kMode67 = 3;
constexpr int kMode74 = 4;
constexpr int kMode795 = 5;
constexpr int kMode102 = 6;
constexpr int kMode122 = 7;

// Two's-complement wrapping helpers: the coder's "plain" 32-bit sums and
// products wrap, and unsigned arithmetic gives that wrap without undefined behaviour.
inline int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline int32_t WAdd(int32_t a, int32_t b) {
  return Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WSub(int32_t a, int32_t b) {
  return Wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WMul(int32_t a, int32_t b) {
  return Wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t WShl(int32_t a, int n) { return Wrap(static_cast<uint32_t>(a) << n); }
// 2*a*b of two 16-bit values, wrapping (only -32768 * -32768 leaves the range).
inline int32_t Mul2(int32_t a, int32_t b) { return Wrap(static_cast<uint32_t>(a * b) << 1); }
// Round a 32-bit value to its high word: (L + 0x8000) >> 16, wrapping.
inline int16_t RoundHi(int32_t L) { return static_cast<int16_t>(WAdd(L, 0x8000) >> 16); }
// Sum of 2*x[i]*y[i] over n samples in wrapping 32-bit arithmetic, from init.
inline int32_t Dot2(const int16_t* x, const int16_t* y, int n, int32_t init = 0) {
  uint32_t s = 0;
  for (int i = 0; i < n; i++) s += static_cast<uint32_t>(x[i] * y[i]);
  return Wrap((s << 1) + static_cast<uint32_t>(init));
}
// Same sum with saturation after every term.
inline int32_t MacDot(const int16_t* x, const int16_t* y, int n, int32_t init = 0) {
  int32_t s = init;
  for (int i = 0; i < n; i++) s = AmrNbMac32(s, x[i], y[i]);
  return s;
}
inline int16_t AmrNbAbs16(int16_t x) {
  return x == -32768 ? 32767 : static_cast<int16_t>(x < 0 ? -x : x);
}
inline int32_t Abs32(int32_t x) { return x == INT32_MIN ? INT32_MAX : (x < 0 ? -x : x); }
inline int16_t AmrNbSat16(int32_t x) {
  return static_cast<int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}

// Split-precision product of two 32-bit fractions.
int32_t AmrNbMpy32(int32_t L1, int32_t L2);
// Product of a 32-bit fraction and a 16-bit one in split precision: 2*hi*n + 2*((lo*n) >> 15).
int32_t Mpy32By16(int32_t L, int16_t n);
// num / den for 0 <= num < den, den normalised.
int32_t AmrNbDiv32(int32_t num, int32_t den);
// y[n] = sum x[i] h[n-i] in Q12 over 40 samples.
void AmrNbConvolve(const int16_t* x, const int16_t* h, int16_t* y, int n);

// Everything one sub-frame's stages hand to each other.
struct AmrNbSubframe {
  int16_t index;      // 0..3
  int16_t offset;     // 0, 40, 80, 120
  int16_t* exc;       // excitation of the sub-frame (past excitation before it)
  int16_t* h;         // impulse response (40 zeros before it)
  const int16_t* aq;  // quantised LPC set of the sub-frame
  int16_t x[40], x2[40], r[40], r2[40], y1[40], y2[40], c[40];
  int16_t t0, frac;
  int16_t gp, gc;
  int16_t correlations[4];  // yy, 15 - exp, xy, 15 - exp
  int16_t gpLimit;
};

// LPC analysis (one or two windows) into the unquantised sets; unstable results fall back to
// prevLpc.
void AmrNbLpcAnalysis(AmrNbEncoderState* st, int16_t mode, const int16_t* speechBuf,
                      int16_t aHat[44]);
// LPC to LSP conversion, quantisation and interpolation of both LPC sets; writes the LSP group.
void AmrNbLspAnalysis(AmrNbEncoderState* st, int16_t mode, int16_t aHat[44], int16_t aq[44],
                      int16_t lspNew[10], int16_t** cursor);
// LSPs of an LPC set; lspFallback when fewer than ten roots are found.
void AmrNbLpcToLsp(const AmrNbTables* tables, const int16_t a[11], int16_t lsp[10],
                   const int16_t lspFallback[10]);
void AmrNbQuantizeLsf122(AmrNbEncoderState* st, const int16_t lspMid[10], const int16_t lspNew[10],
                         int16_t lspMidQ[10], int16_t lspNewQ[10], int16_t indices[5]);
// Three-split quantiser; with bit 0 of frameClass clear the SID predictor-state search applies.
void AmrNbQuantizeLsf(AmrNbEncoderState* st, int16_t mode, const int16_t lsp[10], int16_t lspQ[10],
                      int16_t indices[3], int16_t* initIndex);

// Perceptual weighting of one half frame (80 samples).
void AmrNbWeightSpeech(const AmrNbTables* tables, int16_t mode, const int16_t* aHatHalf,
                       const int16_t* speech, int16_t mem[10], int16_t* wsp);
// Numerator weighting factors: 0.9^i at 10.2 and 12.2 kbit/s, 0.94^i otherwise.
inline const int16_t* AmrNbGamma1(const AmrNbTables* tables, int16_t mode) {
  return (mode == kMode102 || mode == kMode122) ? tables->gammaTable090 : tables->gammaTable094;
}
// Open-loop lag of one half frame (or the whole frame at 4.75 and 5.15 kbit/s).
int16_t AmrNbOpenLoopPitch(AmrNbEncoderState* st, int16_t mode, const int16_t* wsp,
                           int16_t halfIndex, int16_t dtxEnabled);
void AmrNbVadPitchDetect(AmrNbVadState* vad, const int16_t lags[2]);

// Closed-loop pitch: lag and fraction, adaptive vector, y1, gain, x2 and r2; writes the lag index
// (and gain at 12.2).
void AmrNbClosedLoopPitch(AmrNbEncoderState* st, int16_t mode, const int16_t olLags[2],
                          int16_t resonance, AmrNbSubframe* sf, int16_t** cursor);
int16_t AmrNbQuantizePitchGain(const AmrNbTables* tables, int16_t mode, int16_t gpLimit,
                               int16_t* gain, int16_t candidates[3], int16_t candidateIndices[3]);
// Fixed codebook search of every mode: code vector c, filtered y2, indices at the cursor.
void AmrNbCodebookSearch(AmrNbEncoderState* st, int16_t mode, AmrNbSubframe* sf, int16_t** cursor);
void AmrNbFixedCodebook8(const int16_t* x2, const int16_t* h, const int16_t* r2, int16_t* c,
                         int16_t* y2, int16_t** cursor);
void AmrNbFixedCodebook10(const int16_t* x2, const int16_t* h, const int16_t* r2, int16_t* c,
                          int16_t* y2, int16_t** cursor);
void AmrNbTargetCorrelation(const int16_t* h, const int16_t* x, int16_t* d, int16_t sf, int tracks,
                            int step);
void AmrNbImpulseCorrelation(const int16_t* h, const int16_t* s, int16_t phi[40][40]);
// Common acceptance rule of the codebook searches: (sq, alp) beats (bestSq, bestAlp).
inline bool AmrNbBetterCandidate(int16_t sq, int16_t alp, int16_t bestSq, int16_t bestAlp) {
  return WSub(Mul2(bestAlp, sq), Mul2(bestSq, alp)) > 0;
}

// Gain quantisation of the sub-frame, every mode; sf0 gains are the 4.75 kbit/s pair's first.
void AmrNbGainQuantize(AmrNbEncoderState* st, int16_t mode, bool even, AmrNbSubframe* sf,
                       int16_t* sf0Gp, int16_t* sf0Gc, int16_t** cursor, int16_t** pairSlot);
void AmrNbFilteredEnergies(int16_t mode, const AmrNbSubframe* sf, int16_t frac[5], int16_t exp[5],
                           int16_t* optFrac, int16_t* optExp);
void AmrNbTargetEnergy(const int16_t* x, int16_t* exp, int16_t* frac);
// Error of one (gp, gc) candidate against five scaled coefficients.
int32_t AmrNbGainError(const int32_t coeff[5], int16_t gp, int16_t gc);
void AmrNbGainScaledCoefficients(const int16_t frac[5], const int16_t scales[5], int16_t maxScale,
                                 int32_t coeff[5]);
void AmrNbGainScales(const int16_t exp[5], int16_t shift, int16_t scales[5]);
// Scales of the five error terms (code gain exponent shift) and the coefficients brought to the
// largest.
void AmrNbGainCoefficients(const int16_t frac[5], const int16_t exp[5], int16_t shift,
                           int32_t coeff[5]);
int16_t AmrNbMaxOf(const int16_t* values, int n);
void AmrNbQuantizeGains475Pair(AmrNbEncoderState* st, AmrNbSubframe* sf, int16_t* sf0Gp,
                               int16_t* sf0Gc, int16_t* index);
void AmrNbGainsFirst475(AmrNbEncoderState* st, AmrNbSubframe* sf);
int16_t AmrNbQuantizeCodeGain(const AmrNbTables* tables, int16_t mode, int16_t e0, int16_t f0,
                              int16_t* gain, int16_t* qua12, int16_t* qua);
void AmrNbQuantizeGains795(AmrNbEncoderState* st, AmrNbSubframe* sf, const int16_t frac[5],
                           const int16_t exp[5], int16_t expEn, int16_t fracEn, int16_t e0,
                           int16_t f0, int16_t optFrac, int16_t optExp, int16_t* qua12,
                           int16_t* qua, int16_t** cursor);

// Resonance flag of the frame, from the unquantised LSPs.
int16_t AmrNbCheckResonance(AmrNbEncoderState* st, const int16_t lsp[10]);
int16_t AmrNbCheckGainClipping(const AmrNbEncoderState* st, int16_t gp);
void AmrNbUpdateGainHistory(AmrNbEncoderState* st, int16_t gp);

// DTX history of every frame, and the SID parameters of a DTX frame.
void AmrNbDtxBuffer(AmrNbEncoderState* st, const int16_t lspNew[10], const int16_t speech[160]);
void AmrNbDtxEncodeSid(AmrNbEncoderState* st, int16_t computeSid, int16_t** cursor);

}  // namespace amrnb_enc
