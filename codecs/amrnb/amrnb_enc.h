// AMR narrowband speech encoder: state record and frame operations.
//
// A caller keeps one AmrNbEncoderState per send stream, initialises it once
// and then hands it one 160-sample frame at a time with AmrNbEncodeFrame; the
// frame record it fills goes through the payload packing of amrnb.h. Nothing
// here allocates; every buffer is a fixed array.
#pragma once

#include <cstdint>

#include "amrnb.h"
#include "amrnb_vad_dtx.h"

// Coder state carried from frame to frame (signal histories, filter memories,
// quantiser predictors, gain adaptation, VAD and DTX).
struct AmrNbEncoderState {
  const AmrNbTables* tables;
  int32_t preFilterY2, preFilterY1;
  int16_t preFilterX0, preFilterX1;
  int16_t speechHistory[160];
  int16_t weightedSpeech[143 + 160];
  int16_t lagHistory[5];
  int16_t openLoopGainFlag[2];
  int16_t excitationHistory[154];
  int16_t impulseInput[11 + 40];
  int16_t impulseZeros[40];
  int16_t resonanceCount;
  int16_t pitchGainHistory[7];
  int16_t synthesisMem[10];
  int16_t targetMem[10];
  int16_t weightingMem[10];
  int16_t errorMem[10];
  int16_t pitchSharpening;
  int16_t prevLpc[11];
  int16_t lspPrev[10];
  int16_t lspPrevQ[10];
  int16_t lsfResidualPrev[10];
  int16_t prevSubframeLag;
  int16_t firstPredictedGainExp, firstPredictedGainFrac;
  int16_t firstTargetEnergyExp, firstTargetEnergyFrac;
  int16_t firstCoefficientExps[5], firstCoefficientFracs[5];
  AmrNbGainPredictorState gainPredictor;
  AmrNbGainPredictorState gainPredictorUnquantised;
  int16_t onsetCounter, lastAdaptFactor, lastAdaptCodeGain;
  int16_t adaptationGainHistory[5];
  int16_t medianLag, adaptiveWeight, weightFlag;
  AmrNbVadState vad;
  AmrNbDtxEncoderState dtx;
  int16_t frameClass;  // bit 0 set: code the frame as speech
  int16_t lastMode;    // mode of the last coded frame, kept for a request of mode 8
};

// Stores the tables reference, then resets the coder, the VAD and the DTX control (previous
// mode 12.2 kbit/s).
void AmrNbEncoderInit(AmrNbEncoderState* state, const AmrNbTables* tables);
// Sets every field to its initial value, VAD and DTX histories included; keeps the
// tables reference, the previous mode and the DTX hangover counters.
void AmrNbEncoderReset(AmrNbEncoderState* state);
// Codes one frame of 160 samples (masked and filtered in place) into frameRecord:
// homing test, masking, pre-processing, coding, transmit type; an encoder
// homing frame resets the encoder after it is coded.
void AmrNbEncodeFrame(int16_t speech[160], AmrNbCodecFrameRecord* frameRecord,
                      AmrNbEncoderState* state, int16_t mode, int16_t dtxEnabled);

// The steps of AmrNbEncodeFrame, for callers that run them one by one.
// The mode a frame is coded with: the requested one when it is a speech mode
// (0..7), else the previous frame's (a request of mode 8, the SID bit, never changes the rate).
int16_t AmrNbEncoderResolveMode(AmrNbEncoderState* state, int16_t mode);
// Input high-pass filter (about 80 Hz, gain 1/2), in place over 160 samples.
void AmrNbPreProcess(AmrNbEncoderState* state, int16_t samples[160]);
// Codes one pre-processed frame with the resolved mode; writes its parameters at paramCursor.
void AmrNbEncodeSpeech(AmrNbEncoderState* state, int16_t mode, int16_t dtxEnabled,
                       const int16_t speech[160], int16_t* paramCursor);
