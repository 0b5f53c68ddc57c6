// SILK constant tables: the CDFs and codebooks of the bit-stream, the pulse
// coding tables, the pitch contours, the cosine grid of the NLSF conversion
// and the resampler's fractional interpolation table. Values are those of
// the published SILK codec; the large ones are generated from the table
// files (silk_tables_generated.cpp).
#pragma once

#include <cstdint>

constexpr int kSilkMaxOrder = 16;
constexpr int kSilkMaxNlsfStages = 10;

// A multi-stage NLSF codebook: stage vectors are added stage by stage.
struct SilkNlsfCodebookStage {
  int32_t        vectors;  // vectors in the stage
  const int16_t* values;   // vectors x order, Q15
  const int16_t* rates;    // bit cost per vector, Q5 (the encoder's search)
};

struct SilkNlsfCodebook {
  int32_t               stages;
  int32_t               order;
  SilkNlsfCodebookStage stage[kSilkMaxNlsfStages];
  const int32_t*        minSpacingQ15;  // order + 1 values
  const uint16_t*       cdf[kSilkMaxNlsfStages];
  int32_t               startIndex[kSilkMaxNlsfStages];
};

// By signal type (0 voiced, 1 unvoiced): order 10 and order 16.
extern const SilkNlsfCodebook kSilkNlsfCodebooks10[2];
extern const SilkNlsfCodebook kSilkNlsfCodebooks16[2];

// Start indices of the decoding search of the element tables.
constexpr int kSilkRateStart = 2;
constexpr int kSilkTypeStart = 2;
constexpr int kSilkGainStart = 32;
constexpr int kSilkDeltaGainStart = 5;
constexpr int kSilkInterpStart = 4;
constexpr int kSilkContourStart8 = 5;
constexpr int kSilkContourStart = 17;
constexpr int kSilkPeriodicityStart = 1;
constexpr int kSilkLtpScaleStart = 2;
constexpr int kSilkSeedStart = 2;
constexpr int kSilkVadStart = 1;
constexpr int kSilkTerminationStart = 2;
constexpr int kSilkRateLevelStart = 4;
constexpr int kSilkBlockCountStart = 6;
constexpr int kSilkLsbStart = 1;
constexpr int kSilkSignStart = 1;

// Pitch-lag CDF and start index of an internal rate (24 kHz for any other).
struct SilkPitchLagTable {
  const uint16_t* cdf;
  int32_t         symbols;
  int32_t         startIndex;
};
SilkPitchLagTable SilkPitchLagTableFor(int rateKhz);

// LTP codebooks and their CDFs by periodicity index.
struct SilkLtpCodebook {
  const uint16_t* cdf;
  const int16_t (*taps)[5];
  int32_t         vectors;
  int32_t         startIndex;
};
extern const SilkLtpCodebook kSilkLtpCodebooks[3];
extern const int32_t kSilkLtpScalesQ14[3];

extern const uint16_t kSilkLsbCdf[3];

extern const uint16_t kSilkRateCdf[5];
extern const uint16_t kSilkTypeCdfFirst[5];
extern const uint16_t kSilkTypeCdf[4][5];
extern const uint16_t kSilkInterpCdf[6];
extern const uint16_t kSilkPeriodicityCdf[4];
extern const uint16_t kSilkLtpScaleCdf[4];
extern const uint16_t kSilkSeedCdf[5];
extern const uint16_t kSilkVadCdf[3];
extern const uint16_t kSilkTerminationCdf[5];
extern const uint16_t kSilkContourCdf8[12];
extern const uint16_t kSilkContourCdf[35];
extern const uint16_t kSilkDeltaGainCdf[46];
extern const uint16_t kSilkGainCdf[2][65];
extern const uint16_t kSilkLtpGainCdf0[11];
extern const uint16_t kSilkLtpGainCdf1[21];
extern const uint16_t kSilkLtpGainCdf2[41];
extern const int16_t kSilkLtpCodebook0[10][5];
extern const int16_t kSilkLtpCodebook1[20][5];
extern const int16_t kSilkLtpCodebook2[40][5];
extern const uint16_t kSilkRateLevelCdf[2][10];
extern const uint16_t kSilkRateLevelCost[2][9];
extern const uint16_t kSilkBlockCountCdf[10][21];
extern const uint16_t kSilkBlockCountCost[9][20];
extern const uint16_t kSilkShellCdf2[33];
extern const uint16_t kSilkShellCdf4[52];
extern const uint16_t kSilkShellCdf8[102];
extern const uint16_t kSilkShellCdf16[207];
extern const uint8_t kSilkShellOffset[19];
extern const uint16_t kSilkSignMiddle[36];
extern const int8_t kSilkContourOffsets8[4][11];
extern const int8_t kSilkContourOffsets[4][34];
extern const int32_t kSilkCosineQ12[129];
extern const uint16_t kSilkPitchLagCdf8[130];
extern const uint16_t kSilkPitchLagCdf12[194];
extern const uint16_t kSilkPitchLagCdf16[258];
extern const uint16_t kSilkPitchLagCdf24[386];
extern const int16_t kSilkFracInterpTable[432];
extern const int16_t kSilkNlsfVoiced10Vectors[1200];
extern const int16_t kSilkNlsfVoiced10Rates[120];
extern const uint16_t kSilkNlsfVoiced10Cdfs[126];
extern const int16_t kSilkNlsfVoiced16Vectors[3456];
extern const int16_t kSilkNlsfVoiced16Rates[216];
extern const uint16_t kSilkNlsfVoiced16Cdfs[226];
extern const int16_t kSilkNlsfUnvoiced10Vectors[720];
extern const int16_t kSilkNlsfUnvoiced10Rates[72];
extern const uint16_t kSilkNlsfUnvoiced10Cdfs[78];
extern const int16_t kSilkNlsfUnvoiced16Vectors[1664];
extern const int16_t kSilkNlsfUnvoiced16Rates[104];
extern const uint16_t kSilkNlsfUnvoiced16Cdfs[114];
