// AMR-NB decoder state records. The caller owns them (zero-filled or not);
// AmrNbDecoderInit gives every field its initial value.
#pragma once

#include <cstdint>

#include "amrnb_math.h"

constexpr int kAmrNbExcitationHistory =
    154;  // 143 past samples plus 11 for the interpolation filter

// Comfort-noise side of the decoder.
struct AmrNbDtxDecoderState {
  int16_t framesSinceSid;
  int16_t sidPeriodInverse;
  int16_t noiseLogEnergy;
  int16_t noiseLogEnergyOld;
  int32_t noiseSeed;
  int16_t lsp[kAmrNbOrder];
  int16_t lspOld[kAmrNbOrder];
  int16_t lsfHistory[80];
  int16_t lsfHistoryIndex;
  int16_t lsfHistoryMean[80];
  int16_t predictionGainMean;
  int16_t logEnergyHistory[8];
  int16_t logEnergyHistoryIndex;
  int16_t logEnergyAdjust;
  int16_t hangoverLeft;
  int16_t framesSinceAnalysis;
  int16_t sidReceived;
  int16_t sidValid;
  int16_t hangoverAdded;
  int16_t globalState;  // 0 speech, 1 DTX, 2 DTX muting
  int16_t noiseDataReceived;
};

struct AmrNbDecoderState {
  // output filter
  int32_t outputY2;
  int32_t outputY1;
  int16_t outputX1;
  int16_t outputX2;
  int16_t prevHomingFrame;
  int16_t excitation[kAmrNbExcitationHistory];
  int16_t lspOld[kAmrNbOrder];
  int16_t synthesisMemory[kAmrNbOrder];
  int16_t sharpening;
  int16_t lastIntegerLag;
  int16_t prevBadFrame;
  int16_t prevDegraded;
  int16_t badFrameState;
  int16_t excitationEnergyHistory[9];
  int16_t lastDecodedLag;
  int16_t backgroundNoiseFlag;
  int16_t voicedHangoverCount;
  int16_t goodPitchGains[9];
  int16_t lostFrameSeed;
  AmrNbGainPredictorState predictor;
  int16_t frameEnergyHistory[60];
  int16_t backgroundHangover;
  int16_t codeGainAverageHistory[7];
  int16_t gainVariationHangover;
  int16_t averagingHangover;
  int16_t lsfRunningMean[kAmrNbOrder];
  int16_t lsfResidualPrev[kAmrNbOrder];
  int16_t lsfPrevQ[kAmrNbOrder];
  int16_t pitchGainBuffer[5];
  int16_t lastPitchGain;
  int16_t goodPitchGain;
  int16_t codeGainBuffer[5];
  int16_t lastCodeGain;
  int16_t goodCodeGain;
  int16_t dispersionGains[5];
  int16_t dispersionState;
  int16_t dispersionCodeGain;
  int16_t dispersionLock;
  int16_t onset;
  AmrNbDtxDecoderState dtx;
  // post-filter
  int16_t postResidual[kAmrNbSubframe];
  int16_t postSynthesisMemory[kAmrNbOrder];
  int16_t preEmphasisMemory;
  int16_t agcGain;
  int16_t postHistory[kAmrNbOrder];
  const AmrNbTables* tables;
  // Mode of the last frame that carried one, used for frames that do not
  // (lost frames); kept across decoder homing.
  int16_t lastMode;
};
