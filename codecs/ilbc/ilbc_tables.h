// The constant tables of the codec, all equal to RFC 3951's. The large ones
// are generated from tables/*.txt; the small ones live in ilbc_tables.cpp.
#pragma once
#include <cstdint>

// Generated.
extern const float IlbcLpcAsymWindow[240];
extern const float IlbcLsfCodebook[1088];  // splits of 64x3, 128x3, 128x4
extern const float IlbcStateScales[64];    // log10 of the start-state maximum
extern const float IlbcGainLevels5[32];
extern const float IlbcGainLevels4[16];
extern const float IlbcInputHpCoefs[6];    // b0 b1 b2 1 a1 a2
extern const float IlbcOutputHpCoefs[6];

extern const float IlbcLpcLagWindow[11];
extern const float IlbcLsfMean[10];
extern const float IlbcLsfWeights20[4];
extern const int IlbcLsfSplitDims[3];
extern const int IlbcLsfSplitSizes[3];
extern const int IlbcLsfSplitOffsets[3];
extern const float IlbcStateLevels[8];
extern const float IlbcGainLevels3[8];
extern const float IlbcCbFilter[8];
extern const int IlbcStateMemLength;
extern const int IlbcSubblockMemLength[4];
extern const int IlbcSearchRange[5][3];
extern const float IlbcDecimationFilter[7];
extern const float IlbcPolyphaseFilter[4][7];
extern const float IlbcEnhancerBlockCentres[8];
