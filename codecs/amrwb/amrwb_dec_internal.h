// The AMR-WB decoder's units as the frame decoder calls them. Private to
// codecs/amrwb and its tests.
#pragma once

#include <cstdint>

#include "amrwb_dec_state.h"
#include "amrwb_math.h"

// ---- ISF decoding -----------------------------------------------------------

// Rebuilds 16 ISFs from 5 (6.60 kbit/s) or 7 indices, or substitutes them
// on a bad frame.
void AmrWbIsfDecode(const int16_t* indices, int count, int16_t* isf, AmrWbDecoderState* st,
                    bool badFrame);
// The quantised ISFs of 5 or 7 indices before the minimum spacing, moving the
// prediction memory on; the encoder rebuilds its own ISFs with it.
void AmrWbIsfRebuild(const int16_t* indices, int count, int16_t* isf, int16_t* predictionMemory);

// ---- Pitch and algebraic codebook -------------------------------------------

void AmrWbLagConceal(const int16_t* gains, const int16_t* lags, int16_t* t0, int16_t lastGoodLag,
                     int16_t* seed, bool unusable);
void AmrWbPitchVector(int16_t* exc, int16_t t0, int16_t fraction);  // 65 samples at exc
// Smooths the adaptive excitation with (0.18, 0.64, 0.18), the LTP filter
// flag's low-pass; exc[-1] and exc[64] are read.
void AmrWbSmoothPitchExcitation(int16_t* exc);
void AmrWbCodeDecode2Pulses12(int16_t index, int16_t* code);
void AmrWbCodeDecode(const int16_t* indices, int bits, int16_t* code);
// code[j] -= tilt * code[j-1] from the last sample down (tilt Q15).
void AmrWbTilt16(int16_t* code, int16_t tilt);
// code[j] += 0.85 * code[j - lag] for j = lag..63, recursively.
void AmrWbSharpen16(int16_t* code, int lag);

// ---- Gains and excitation shaping -------------------------------------------

struct AmrWbFrameClass {
  bool badFrame;
  bool unusable;
};
void AmrWbGainDecode(int16_t index, int bits, const int16_t* code, int16_t* pitchGain,
                     int32_t* codeGain, AmrWbFrameClass frame, AmrWbDecoderState* st);
// The code-gain prediction shared with the encoder: 1/sqrt of the code's
// energy per sample (Q12); predicted energy (Q8 dB) from the memory (Q10 dB,
// newest first); the predicted gain as a Q14 mantissa and exponent; the code
// gain of a correction factor (Q11) before the innovation gain; and the
// memory update for a chosen factor.
int16_t AmrWbInnovationGain(const int16_t* code);
int16_t AmrWbPredictedEnergy(const int16_t* memory);
int16_t AmrWbPredictedGain(int16_t energy, int16_t* exponent);
int32_t AmrWbCodeGain(int16_t factor, int16_t predictedGain, int16_t exponent);
void AmrWbPushGainEnergy(int16_t* memory, int16_t factor);
int16_t AmrWbMedian5(const int16_t* x);
// The excitation of gain-scaled code plus pitch contribution, saturated once
// at the end; returns the largest magnitude (at least 1). out may be pitch.
int16_t AmrWbBuildExcitation(const int32_t* code, int16_t codeGain, const int16_t* pitch,
                             int16_t pitchGain,
                             int16_t* out);  // median of x[-2..2]
int16_t AmrWbVoiceFactor(const int16_t* exc, int16_t qExc, int16_t pitchGain, const int16_t* code,
                         int16_t codeGain, int n);
void AmrWbGainControl(const int16_t* reference, int16_t* signal, int n);
void AmrWbPhaseDispersion(int16_t codeGain, int16_t pitchGain, int16_t* code, int dispersionClass,
                          int16_t* memory);

// ---- Synthesis and high band ------------------------------------------------

struct AmrWbSynthesisInput {
  const int16_t* a;  // order-16 LP filter, Q12
  int16_t* exc;      // 64 excitation samples, rescaled in place
  int16_t q;         // their scaling
  int16_t highBandGainIndex;
  int16_t* hfIsf;  // 20 values: the 16 high-band ISFs given, the rest work space
  int mode;
  int frameDtxState;
  bool badFrame;
};
void AmrWbSynthesis(const AmrWbSynthesisInput& in, int16_t* out, AmrWbDecoderState* st);
void AmrWbIsfExtrapolate(int16_t* hfIsf);

// ---- Comfort noise ------------------------------------------------------------

int AmrWbDtxDecCreate(AmrWbDtxDecState** st);
void AmrWbDtxDecReset(AmrWbDtxDecState* st, const int16_t* isf);
int AmrWbDtxReceiveDecision(AmrWbDtxDecState* st, int receiveType);
void AmrWbDtxDecode(AmrWbDtxDecState* st, int16_t* exc, int frameDtxState, int16_t* isf,
                    const int16_t** params);
void AmrWbSidIsfDecode(const int16_t* indices, int16_t* isf);
void AmrWbNoiseDither(int16_t* isf, int32_t* logEnergy, int16_t* seed);
void AmrWbDtxActivityUpdate(AmrWbDtxDecState* st, const int16_t* isf, const int16_t* exc);
