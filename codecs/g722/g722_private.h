// G.722 internals: the constant tables and the per-band ADPCM steps that the
// encoder and decoder share.
#pragma once
#include "g722_codec.h"

extern const int32_t kG722Q6[30];
extern const int32_t kG722Iln[31];
extern const int32_t kG722Ilp[31];
extern const int32_t kG722Qm4[16];
extern const int32_t kG722Qm2[4];
extern const int32_t kG722Wl[8];
extern const int32_t kG722Rl42[16];
extern const int32_t kG722Wh[3];
extern const int32_t kG722Rh2[4];
extern const int32_t kG722Ilb[32];

inline int32_t G722Clamp(int32_t x, int32_t low, int32_t high) {
  return x < low ? low : (x > high ? high : x);
}
// Speech seldom drives a sum out of 16 bits: a test that the processor
// predicts takes no time on the chain of dependent steps, where clamping on
// both sides every time would.
inline int32_t G722Saturate(int32_t x) {
  if (x == static_cast<int16_t>(x)) return x;
  return x < 0 ? -32768 : 32767;
}
// Adaptive predictor update of one sub-band with the quantised difference d.
void G722UpdatePredictor(G722Band* band, int32_t d);
// Codes count pairs of sub-band samples, lower and upper, into 6-bit code
// words (the two upper-band bits above the lower band's four), adapting
// the state's bands.
void G722EncodeSubbands(G722State* state, const int32_t* low, const int32_t* high, int count,
                        uint8_t* codes);
// Decodes count 6-bit code words into the reconstructed sub-band samples.
void G722DecodeSubbands(G722State* state, const uint8_t* codes, int count, int32_t* low,
                        int32_t* high);
