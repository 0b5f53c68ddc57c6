// AMR-WB constant tables. The large ones are generated into amrwb_tables.cpp
// from the project's table files; the short ones are written out here.
// 2-D tables are stored row-major (row = codebook index).
#pragma once

#include <cstdint>

extern const int16_t kAmrWbBitOrderMode0[264];
extern const int16_t kAmrWbBitOrderMode1[354];
extern const int16_t kAmrWbBitOrderMode2[506];
extern const int16_t kAmrWbBitOrderMode3[570];
extern const int16_t kAmrWbBitOrderMode4[634];
extern const int16_t kAmrWbBitOrderMode5[730];
extern const int16_t kAmrWbBitOrderMode6[794];
extern const int16_t kAmrWbBitOrderMode7[922];
extern const int16_t kAmrWbBitOrderMode8[954];
extern const int16_t kAmrWbHomingFrameMode0[18];
extern const int16_t kAmrWbHomingFrameMode1[32];
extern const int16_t kAmrWbHomingFrameMode2[36];
extern const int16_t kAmrWbHomingFrameMode3[36];
extern const int16_t kAmrWbHomingFrameMode4[36];
extern const int16_t kAmrWbHomingFrameMode5[52];
extern const int16_t kAmrWbHomingFrameMode6[52];
extern const int16_t kAmrWbHomingFrameMode7[52];
extern const int16_t kAmrWbHomingFrameMode8[56];
extern const int16_t kAmrWbPow2Table[33];
extern const int16_t kAmrWbInvSqrtTable[49];
extern const int16_t kAmrWbLog2Table[33];
extern const int16_t kAmrWbCosTable[129];
extern const int16_t kAmrWbIsfStage1Isf0to8[2304];
extern const int16_t kAmrWbIsfStage1Isf9to15[1792];
extern const int16_t kAmrWbIsf46Stage2Isf0to2[192];
extern const int16_t kAmrWbIsf46Stage2Isf3to5[384];
extern const int16_t kAmrWbIsf46Stage2Isf6to8[384];
extern const int16_t kAmrWbIsf46Stage2Isf9to11[96];
extern const int16_t kAmrWbIsf46Stage2Isf12to15[128];
extern const int16_t kAmrWbIsf36Stage2Isf0to4[640];
extern const int16_t kAmrWbIsf36Stage2Isf5to8[512];
extern const int16_t kAmrWbIsf36Stage2Isf9to15[448];
extern const int16_t kAmrWbSidIsf0to1[128];
extern const int16_t kAmrWbSidIsf2to4[192];
extern const int16_t kAmrWbSidIsf5to7[192];
extern const int16_t kAmrWbSidIsf8to11[128];
extern const int16_t kAmrWbSidIsf12to15[128];
extern const int16_t kAmrWbSidMeanIsf[16];
extern const int16_t kAmrWbInterp4Filter[128];
extern const int16_t kAmrWbGainCodebook6b[128];
extern const int16_t kAmrWbGainCodebook7b[256];
extern const int16_t kAmrWbDispersionLow[64];
extern const int16_t kAmrWbDispersionMid[64];
extern const int16_t kAmrWbUpsampleFilter[120];
extern const int16_t kAmrWbBandPass6k7kFilter[31];
extern const int16_t kAmrWbLowPass7kFilter[31];

// Mean ISF vector of the speech ISF decoders.
inline constexpr int16_t kAmrWbMeanIsf[16] = {738,  1326, 2336,  3578,  4596,  5662,  6711,  7730,
                                              8750, 9753, 10705, 11728, 12833, 13971, 15043, 4037};
// Reset ISFs (1024 * (i+1), 16th on the half scale) and their ISPs.
inline constexpr int16_t kAmrWbIsfReset[16] = {1024, 2048,  3072,  4096,  5120,  6144,  7168,  8192,
                                               9216, 10240, 11264, 12288, 13312, 14336, 15360, 3840};
inline constexpr int16_t kAmrWbIspReset[16] = {32138, 30274,  27246,  23170,  18205,  12540,
                                               6393,  0,      -6393,  -12540, -18205, -23170,
                                               -27246, -30274, -32138, 1475};
// ISP interpolation factors of subframes 1..3; the fourth serves comfort noise.
inline constexpr int16_t kAmrWbInterpolFactors[4] = {14746, 26214, 31457, 32767};
// High-band gains of the 23.85 kbit/s mode (Q14).
inline constexpr int16_t kAmrWbHighBandGains[16] = {3624,  4673,  5597,  6479,  7425,  8378,
                                                    9324,  10264, 11210, 12206, 13391, 14844,
                                                    16770, 19655, 24289, 32728};
// Gain attenuation per bad-frame state, for unusable and for bad but usable frames.
inline constexpr int16_t kAmrWbPitchDownUnusable[7] = {32767, 31130, 29491, 24576, 7537, 1638, 328};
inline constexpr int16_t kAmrWbCodeDownUnusable[7] = {32767, 16384, 8192, 8192, 8192, 4915, 3277};
inline constexpr int16_t kAmrWbPitchDownUsable[7] = {32767, 32113, 31457, 24576, 7537, 1638, 328};
inline constexpr int16_t kAmrWbCodeDownUsable[7] = {32767, 32113, 32113, 32113, 32113, 32113, 22938};
