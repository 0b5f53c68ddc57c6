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

inline int32_t G722Saturate(int32_t x) { return x > 32767 ? 32767 : (x < -32768 ? -32768 : x); }
// Adaptive predictor update of one sub-band with the quantised difference d.
void G722UpdatePredictor(G722Band* band, int32_t d);
// 6-bit lower-band code for the sub-band sample xL.
int32_t G722QuantiseLow(const G722Band* band, int32_t xL);
// 2-bit upper-band code for the sub-band sample xH.
int32_t G722QuantiseHigh(const G722Band* band, int32_t xH);
// Inverse-quantises a 4-bit lower-band code, adapts the band and returns the
// reconstructed sub-band sample.
int32_t G722AdaptLow(G722Band* band, int32_t code4);
// The same for a 2-bit upper-band code.
int32_t G722AdaptHigh(G722Band* band, int32_t code2);
