// SILK resampler: fixed-point conversion of 16-bit mono audio between any
// two rates from 8000 to 192000 Hz, carrying its filter memories from call
// to call. Callers feed whole 10 ms blocks.
#pragma once

#include <cstdint>

enum class SilkMainFilter : uint8_t { kNone, kCopy, kUp2Sharp, kInterpolating, kDecimating };
enum class SilkOuterFilter : uint8_t { kNone, kDown2, kDown4, kUp2, kUp4 };

struct SilkResamplerState {
  int32_t iirState[6];
  int32_t firHistory[12];  // int16 history (interpolating) or Q8 int32 (decimating)
  int32_t halfBandState[2];
  SilkMainFilter mainFilter;
  bool sharpUpsampler;  // the interpolating filter's 2x stage
  int32_t batchLength;
  int32_t stepQ16;
  int32_t firPhases;
  int32_t doubleRate;
  const int16_t* coefTable;
  int32_t preDownState[2];
  int32_t postUpState[2];
  SilkOuterFilter preDownFilter;
  SilkOuterFilter postUpFilter;
  int32_t outerBatchLength;
  int32_t outerRatioQ16;
  int32_t preDownStages;
  int32_t postUpStages;
  int32_t initMark;
};

// 0, or -1 for a rate outside 8000..192000 (the state is cleared either way).
int SilkResamplerInit(SilkResamplerState* s, int inRateHz, int outRateHz);
// Converts inCount samples; -1 when the state was never set up.
int SilkResample(SilkResamplerState* s, int16_t* out, const int16_t* in, int inCount);

// Building blocks, each over its own state words.
void SilkResampleUp2(int32_t* state, int16_t* out, const int16_t* in, int count);
void SilkResampleUp4(int32_t* state, int16_t* out, const int16_t* in, int count);
void SilkResampleUp2Sharp(int32_t* state, int16_t* out, const int16_t* in, int count);
void SilkResampleDown2(int32_t* state, int16_t* out, const int16_t* in, int count);
void SilkResampleDown4(int32_t* state, int16_t* out, const int16_t* in, int count);
void SilkResampleAllPole2(int32_t* state, int32_t* outQ8, const int16_t* in, const int16_t* a,
                          int count);
