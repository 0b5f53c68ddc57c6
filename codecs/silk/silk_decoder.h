// SILK decoder internals: the decoder state, the per-frame control record,
// concealment and comfort-noise states, and the frame-level operations that
// the packet interface (silk_interface.cpp) drives.
#pragma once

#include <cstdint>

#include "silk.h"
#include "silk_range_coder.h"
#include "silk_resampler.h"
#include "silk_syntax.h"

// Two frames of LTP state, and a few zeros after them: the concealment of a
// frame right after a reset runs with a lag of 0 and zero taps, reading up
// to two positions ahead of the one it writes.
constexpr int kSilkLtpHistory = 2 * kSilkMaxFrameLength + 4;
constexpr int kSilkMaxSubframeLength = kSilkMaxFrameLength / kSilkSubframes;

struct SilkConcealState {
  int32_t concealLagQ8;
  int16_t ltpTapsQ14[kSilkLtpTaps];
  int16_t lastLpcQ12[kSilkMaxOrder];
  int32_t lastFrameLost;
  int32_t randSeed;
  int16_t noiseGainQ14;
  int32_t concealEnergy;
  int32_t concealEnergyShift;
  int16_t lastLtpScaleQ14;
  int32_t lastGainsQ16[kSilkSubframes];
  int32_t concealRateKhz;
};

struct SilkComfortNoiseState {
  int32_t noiseExcitationQ10[kSilkMaxFrameLength];
  int32_t noiseNlsfQ15[kSilkMaxOrder];
  int32_t noiseSynthesisState[kSilkMaxOrder];
  int32_t noiseLevelQ16;
  int32_t noiseRandomSeed;
  int32_t noiseRateKhz;
};

struct SilkDecoderFrameControl {
  int32_t subframeLags[kSilkSubframes];
  int32_t gainsQ16[kSilkSubframes];
  int32_t seed;
  int16_t lpcQ12[2][kSilkMaxOrder];
  int16_t ltpTapsQ14[kSilkSubframes * kSilkLtpTaps];
  int32_t ltpScaleQ14;
  int32_t periodicityIndex;
  int32_t rateLevel;
  int32_t quantOffsetType;
  int32_t signalType;
  int32_t nlsfInterpQ2;
};

struct SilkDecoderState {
  SilkRangeCoderState rangeCoder;
  int32_t lastInverseGainQ16;
  int32_t ltpHistoryQ16[kSilkLtpHistory];
  int32_t lpcHistoryQ14[kSilkMaxOrder + kSilkMaxSubframeLength];
  int32_t excitationQ10[kSilkMaxFrameLength];
  int32_t residualQ10[kSilkMaxFrameLength];
  int16_t outputHistory[2 * kSilkMaxFrameLength];
  int32_t lagPrev;
  int32_t gainIndexMemory;
  int32_t prevTypeSymbol;
  int32_t hpState[2];
  const int16_t* hpFeedback;
  const int16_t* hpFeedforward;
  int32_t rateKhz;
  int32_t prevApiSampleRate;
  int32_t frameLength;
  int32_t subframeLength;
  int32_t lpcOrder;
  int32_t prevNlsfQ15[kSilkMaxOrder];
  int32_t afterReset;
  int32_t bytesRemaining;
  int32_t framesDecoded;
  int32_t framesInPayload;
  int32_t morePayloadFrames;
  int32_t frameTermination;
  SilkResamplerState outputResampler;
  const SilkNlsfCodebook* nlsfCodebook[2];
  int32_t vadFlag;
  int32_t framesWithoutRedundancy;
  int32_t redundancyOffset;
  SilkComfortNoiseState comfortNoise;
  int32_t lostFrames;
  int32_t prevSignalType;
  SilkConcealState conceal;
};

enum : int { kSilkDecodeDecode = 0, kSilkDecodeConceal = 1 };

// Gain indices to subframe gains (Q16) through the index memory; the first
// index is absolute on a packet's first frame, all are steps otherwise.
void SilkGainDequantize(const int32_t* indices, int32_t* gainIndexMemory, int32_t* gainsQ16,
                        bool firstFrame);
void SilkDecoderSetRate(SilkDecoderState* s, int rateKhz);
// Decodes (or conceals) one frame into out (frameLength samples at the
// internal rate); returns 0, kSilkErrorPayloadTooLarge or kSilkErrorPayloadCorrupt.
int SilkDecodeFrame(SilkDecoderState* s, int16_t* out, int* outLength, const uint8_t* payload,
                    size_t payloadBytes, int action, int* bytesUsed);

// Synthesis of a decoded frame and the output high-pass filter.
void SilkSynthesizeFrame(SilkDecoderState* s, SilkDecoderFrameControl* c, int16_t* out,
                         const int32_t* pulses);
void SilkShortTermSynthesis(int32_t* outQ10, const int32_t* residualQ10, int32_t* lpcHistoryQ14,
                            const int16_t* aQ12, int order, int length);
void SilkBiquad(int16_t* samples, const int16_t* bQ13, const int16_t* aQ13, int32_t* state,
                int length);

// Concealment and comfort noise.
void SilkLossConcealUpdate(SilkDecoderState* s, const SilkDecoderFrameControl* c);
void SilkLossConcealFrame(SilkDecoderState* s, SilkDecoderFrameControl* c, int16_t* out);
void SilkLossConcealRecover(SilkDecoderState* s, int16_t* signal, int length);
void SilkComfortNoiseReset(SilkDecoderState* s);
void SilkComfortNoise(SilkDecoderState* s, const SilkDecoderFrameControl* c, int16_t* signal,
                      int length);
