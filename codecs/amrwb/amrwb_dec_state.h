// AMR-WB decoder state records: the frame decoder's history and its
// comfort-noise (DTX) sub-state. Shared by the decoder's units and the tests.
#pragma once

#include <cstdint>

constexpr int kAmrWbPastExcitation = 248;  // longest lag 231 plus 17 for interpolation
constexpr int kAmrWbDtxHistory = 8;

// Receive types of a frame handed to the decoder.
enum AmrWbReceiveType : int16_t {
  kAmrWbRxSpeechGood = 0,
  kAmrWbRxSpeechLost = 2,
  kAmrWbRxSpeechBad = 3,
  kAmrWbRxSidFirst = 4,
  kAmrWbRxSidUpdate = 5,
  kAmrWbRxSidBad = 6,
  kAmrWbRxNoData = 7,
};

// Per-frame decision of the comfort-noise handler.
enum AmrWbDtxDecision : uint8_t { kAmrWbDtxSpeech = 0, kAmrWbDtxNoise = 1, kAmrWbDtxMuted = 2 };

struct AmrWbDtxDecState {
  int16_t isfHistory[kAmrWbDtxHistory][16];
  int16_t noiseIsf[16];
  int16_t noiseIsfOld[16];
  int16_t logEnergyHistory[kAmrWbDtxHistory];
  int16_t sidPeriodInverse;
  int16_t noiseLogEnergy;
  int16_t noiseLogEnergyOld;
  int16_t excitationSeed;
  int16_t historyIndex;
  int16_t ditherSeed;
  int16_t ditherFlag;
  int16_t framesSinceSid;
  int8_t framesSinceAnalysis;
  uint8_t prevDtxDecision;
  uint8_t noiseDataReceived;
  uint8_t hangoverLeft;
  uint8_t sidReceived;
  uint8_t sidValid;
  uint8_t hangoverAdded;
};

struct AmrWbDecoderState {
  int32_t enhancerGainLimit;
  // 248 past samples, the 256 of the current frame, and room for the 65th
  // sample that the last subframe's adaptive excitation interpolates.
  int16_t excitationBuffer[kAmrWbPastExcitation + 256 + 1];
  int16_t isfRecent[3][16];
  int16_t memBandPass[30];
  int16_t memLowPass7k[30];
  int16_t upsamplerMemory[24];
  int16_t gainPredictionMemory[4];
  int16_t lastPitchGain;
  int16_t lastCodeGain;
  int16_t goodFrameCodeGain;
  int16_t pitchGainHistory[5];
  int16_t codeGainHistory[5];
  int16_t lagConcealGains[5];
  int16_t hfSynthesisMemory[20];
  int16_t ispPrevious[16];
  int16_t isfPrevious[16];
  int16_t isfPredictionMemory[16];
  int16_t synthesisMemoryHigh[16];
  int16_t synthesisMemoryLow[16];
  int16_t dispersionMemory[8];
  int16_t highPass50Memory[6];
  int16_t highPass400Memory[6];
  int16_t goodLagHistory[5];
  int16_t subframeScaleHistory[4];
  int16_t codeTilt;
  int16_t excScale;
  int16_t deEmphasisMemory;
  int16_t codeNoiseSeed;
  int16_t hfNoiseSeed;
  int16_t lagNoiseSeed;
  int16_t lastGoodLag;
  int16_t lastGoodLagFraction;
  uint16_t inactiveFrameCount;
  AmrWbDtxDecState* dtx;
  uint8_t prevBadFrame;
  uint8_t badFrameState;
  uint8_t firstFrame;
};
