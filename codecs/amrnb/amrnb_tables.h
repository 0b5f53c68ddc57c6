// AMR-NB constant tables: the one read-only set every AMR-NB encoder and
// decoder state refers to. Values are those of the AMR-NB fixed-point
// reference (3GPP TS 26.073 / 26.090, bit orders of TS 26.101 Annex B).
#pragma once

#include <cstdint>

struct AmrNbTables {
    // Transmit order of the speech bits per mode (bit orderings by subjective
    // importance of the AMR frame format), zero-padded to 244 entries.
    int16_t bitOrder[8][244];
    // Decoder homing frames per mode in parameter order, zero-padded to 57.
    int16_t decoderHomingFrame[8][57];
    int16_t codeGainTable[32][3]; // code gain table (gamma Q11, error for errorHistoryLog2 Q10, error for errorHistoryDb Q10)
    int16_t correlationInterpolationFilter[25]; // correlation interpolation filter (1/6 resolution, 4 taps per side, step 6)
    int16_t cosineTable[33]; // cosine table Tc (first 33 of the 65-point table)
    int16_t gainTable475[256][4]; // 4.75 kbit/s gain table (gp, gamma Q12 of the first sub-frame; gp, gamma Q12 of the second)
    int16_t gammaTable055[10]; // weighting table gamma^i, gamma = 0.55, i = 1..10 (Q15)
    int16_t gammaTable060[10]; // weighting table gamma^i, gamma = 0.6, i = 1..10 (Q15)
    int16_t gammaTable070[10]; // weighting table gamma^i, gamma = 0.7, i = 1..10 (Q15)
    int16_t gammaTable075[10]; // weighting table gamma^i, gamma = 0.75, i = 1..10 (Q15)
    int16_t gammaTable090[10]; // weighting table gamma^i, gamma = 0.9, i = 1..10 (Q15)
    int16_t gammaTable094[10]; // weighting table gamma^i, gamma = 0.94, i = 1..10 (Q15)
    int16_t invSqrtTable[49]; // inverse square root table
    int16_t jointGainTableHighRates[128][4]; // joint gain table, high rates (gp Q14, gamma Q12, error log2 Q10, error dB Q10)
    int16_t jointGainTableLowRates[64][4]; // joint gain table, low rates (gp Q14, gamma Q12, error log2 Q10, error dB Q10)
    int32_t lagWindow[10]; // lag window, one 32-bit word per lag 1..10 (high word = lag_h, low word = lag_l << 1)
    int16_t log2Table[33]; // Log2 table
    int16_t lpcWindow160_80[240]; // asymmetric LPC analysis window 160+80 (Q15)
    int16_t lpcWindow200_40[240]; // asymmetric LPC analysis window 200+40 (Q15)
    int16_t lpcWindow232_8[240]; // asymmetric LPC analysis window 232+8 (Q15)
    int16_t lsf122SplitCodebook1[128][4]; // 12.2 kbit/s split codebook 1 (LSFs 1-2; row = mid pair, end pair)
    int16_t lsf122SplitCodebook2[256][4]; // 12.2 kbit/s split codebook 2 (LSFs 3-4; row = mid pair, end pair)
    int16_t lsf122SplitCodebook3[256][4]; // 12.2 kbit/s split codebook 3 (LSFs 5-6; row = mid pair, end pair; signed split)
    int16_t lsf122SplitCodebook4[256][4]; // 12.2 kbit/s split codebook 4 (LSFs 7-8; row = mid pair, end pair)
    int16_t lsf122SplitCodebook5[64][4]; // 12.2 kbit/s split codebook 5 (LSFs 9-10; row = mid pair, end pair)
    int16_t lsf3SplitCodebook1[256][3]; // 3-split codebook 1 (LSFs 1-3; common first-split table)
    int16_t lsf3SplitCodebook1Mode795[512][3]; // 7.95 kbit/s codebook 1 (LSFs 1-3 at 7.95 kbit/s)
    int16_t lsf3SplitCodebook2[512][3]; // 3-split codebook 2 (LSFs 4-6)
    int16_t lsf3SplitCodebook3[512][4]; // 3-split codebook 3 (LSFs 7-10)
    int16_t lsf3SplitCodebook3Mode515[128][4]; // 5.15 kbit/s codebook 3 (LSFs 7-10 at 4.75 and 5.15 kbit/s)
    int16_t lspGrid[31]; // LSP search grid, first 31 of the 61 points (Q15 cosines)
    int16_t openLoopWeightTable[128]; // open-loop weighting table W[0..127]
    int16_t phaseDispersionMedium[40]; // medium dispersion impulse response (all modes)
    int16_t phaseDispersionStrong[40]; // strong dispersion impulse response for the other modes
    int16_t phaseDispersionStrong795[40]; // strong dispersion impulse response for 7.95 kbit/s
    int16_t pitchGainTable[16]; // pitch gain table (16 entries, Q14)
    int16_t pitchInterpolationFilter[61]; // 61-entry 1/6-resolution interpolation filter of the pitch predictor (F)
    int16_t pow2Table[33]; // Pow2 table
    int16_t sidPredictorStates[8][10]; // SID predictor states (8 x 10 reference residual table)
    int16_t slopeTable[32]; // slope table Ts (first 32 of the 64-entry table)
    int16_t sqrtTable[49]; // square root table
    // Mean LSF vector and prediction factors of the three-split quantiser
    // (4.75 to 10.2 kbit/s and SID), Q15 factors.
    int16_t lsf3Mean[10];
    int16_t lsf3PredictionFactor[10];
    // Mean LSF vector of the 12.2 kbit/s five-split quantiser; also the
    // decoder's initial LSF history.
    int16_t lsf5Mean[10];
    // Initial LSP vector of encoder and decoder (Q15 cosines).
    int16_t lspInitial[10];
};

// The one instance, shared read-only by every state.
extern const AmrNbTables kAmrNbTables;
