// AMR-WB encoder state records: the frame encoder's history with its voice
// activity detector and DTX sub-states. Private to codecs/amrwb and its tests.
#pragma once

#include <cstdint>

constexpr int kAmrWbVadBands = 12;

struct AmrWbVadState {
  // Doubled energy of the last frame. AmrWbVad adds it to the current one, so its power limits
  // apply to two frames.
  double previousPower;
  float noiseEstimate[kAmrWbVadBands];
  float averageLevel[kAmrWbVadBands];
  float previousLevel[kAmrWbVadBands];
  // Scaled level of the previous frame's last three quarters, which Level adds to the current
  // frame's.
  float levelCarry[kAmrWbVadBands];
  float filterMemory5[5][2];
  float filterMemory3[6];
  float speechMax;
  float speechLevel;
  int16_t burstLength;
  int16_t vadHangover;
  // Restarts at 20 and runs down in stationary active frames; at 0 the noise estimates may rise
  // although the frames count as active.
  int16_t stationaryCount;
  // The newest decision is at bit 14, with older ones to its right. Bit 15 stays clear, so the
  // shift brings in zeros.
  int16_t decisionRegister;
  // Same layout as decisionRegister, filled by AmrWbVadToneUpdate. Five set bits from bit 14 down
  // restart stationaryCount.
  int16_t toneRegister;
  int16_t speechWindowFrames;
  int16_t speechWindowActive;
};

struct AmrWbDtxEncState {
  float isfHistory[8][16];
  float isfDistance[28];
  float isfDistanceSum[8];
  float logEnergyHistory[8];
  int16_t historyIndex;
  int16_t logEnergyIndex;
  int16_t excitationSeed;
  int16_t hangoverLeft;
  int16_t framesSinceAnalysis;
};

struct AmrWbEncoderState {
  float speechHistory[384];
  float weightedSpeech[371];
  float olHighPassHistory[243];
  float decimatorMemory[30];
  float noiseBandMemory[30];
  float speechBandMemory[30];
  float ispPrevious[16];
  float synthesisMemory[16];
  float hfSynthesisMemory[16];
  float hfNoiseSynthesisMemory[16];
  float isfPrevious[16];
  float olHighPassMemory[8];
  float inputHighPassMemory[4];
  float hfHighPassMemory[4];
  float hf400HighPassMemory[4];
  float wspDecimatorMemory[3];
  float clipGuard[2];
  float preEmphasisMemory;
  float hfDeEmphasisMemory;
  float wspDeEmphasisMemory;
  float targetMemory;
  float olGain;
  float olWeightAdapt;
  float codeGainThreshold;
  float hfGainSmoothing;
  int32_t olLagHistory[5];
  int32_t olLagMedian;
  // 248 past and 256 current samples, and room for the 65th sample that the
  // last subframe's adaptive vector interpolates.
  int16_t excitation16[248 + 256 + 1];
  int16_t ispPreviousQ[16];
  int16_t isfPredictionMemory[16];
  int16_t gainPredictionMemory[4];
  int16_t excScaleHistory[4];
  int16_t codeTilt;
  int16_t excScale;
  int16_t hfNoiseSeed;
  AmrWbVadState* vadState;
  AmrWbDtxEncState* dtxState;
  uint8_t firstFrame;
  uint8_t olWeightFlag;
  uint8_t inactiveFlag;
};
