// The small constant tables, as RFC 3951 gives them.
#include "ilbc_tables.h"

// One factor per autocorrelation lag 0 to 10; the first, just above 1, lifts the zero-lag energy a
// little, which keeps the Levinson recursion well conditioned.
const float IlbcLpcLagWindow[11] = {1.000100f, 0.998890f, 0.995569f, 0.990057f, 0.982392f, 0.972623f,
                                    0.960816f, 0.947047f, 0.931405f, 0.913989f, 0.894909f};

const float IlbcLsfMean[10] = {0.281738f, 0.445801f, 0.663330f, 0.962524f, 1.251831f,
                               1.533081f, 1.850586f, 2.137817f, 2.481445f, 2.777344f};

const float IlbcLsfWeights20[4] = {0.75f, 0.5f, 0.25f, 0.0f};

const int IlbcLsfSplitDims[3] = {3, 3, 4};
const int IlbcLsfSplitSizes[3] = {64, 128, 128};
// Each split starts where the previous one ends, in floats: 64 * 3 = 192, then 192 + 128 * 3 =
// 576; the last ends at 1088.
const int IlbcLsfSplitOffsets[3] = {0, 192, 576};

// Must stay ascending: IlbcScalarQuantize stops at the first level not below its input and decides
// at midpoints, so 0 becomes index 3.
const float IlbcStateLevels[8] = {-3.719849f, -2.177490f, -1.130005f, -0.309692f,
                                  0.444214f,  1.329712f,  2.436279f,  3.983887f};

const float IlbcGainLevels3[8] = {-1.000000f, -0.659973f, -0.330017f, 0.000000f,
                                  0.250000f,  0.500000f,  0.750000f,  1.000000f};

const float IlbcCbFilter[8] = {-0.034180f, 0.108887f, -0.184326f, 0.806152f,
                               0.713379f,  -0.144043f, 0.083740f, -0.033691f};

const int IlbcStateMemLength = 85;
// With 40-sample vectors, 147 gives 108 plain and 20 augmented vectors per section, so both
// sections fill exactly 256 indices.
const int IlbcSubblockMemLength[4] = {147, 147, 147, 147};

// Rows: the extension, then the coded sub-blocks by coding position.
const int IlbcSearchRange[5][3] = {{58, 58, 58}, {108, 44, 44}, {108, 108, 108}, {108, 108, 108}, {108, 108, 108}};

const float IlbcDecimationFilter[7] = {-0.066650f, 0.125000f, 0.316650f, 0.414063f,
                                       0.316650f,  0.125000f, -0.066650f};

// Row 0 has a single unit tap and passes samples through unchanged.
const float IlbcPolyphaseFilter[4][7] = {
    {0.000000f, 0.000000f, 0.000000f, 1.000000f, 0.000000f, 0.000000f, 0.000000f},
    {0.015625f, -0.076904f, 0.288330f, 0.862061f, -0.106445f, 0.018799f, -0.015625f},
    {0.023682f, -0.124268f, 0.601563f, 0.601563f, -0.124268f, 0.023682f, -0.023682f},
    {0.018799f, -0.106445f, 0.862061f, 0.288330f, -0.076904f, 0.015625f, -0.018799f},
};

const float IlbcEnhancerBlockCentres[8] = {40.0f, 120.0f, 200.0f, 280.0f, 360.0f, 440.0f, 520.0f, 600.0f};
