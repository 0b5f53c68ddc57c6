// AMR-NB voice activity detector and the transmit side of discontinuous
// transmission. The encoder keeps these records inside its state and runs
// them only when DTX is enabled (the SID histories run in every frame).
#pragma once

#include <cstdint>

#include "amrnb_math.h"

// Registers of 15 flags keep the newest flag in bit 14 (0x4000).
struct AmrNbVadState {
  int16_t noiseEstimate[9];
  int16_t averageLevel[9];
  int16_t previousLevel[9];
  int16_t levelCarry[9];
  int16_t filterBankMemory[11];  // first stage (2), two 5th-order sections (2 + 2), five 3rd-order
  int16_t burstLength;
  int16_t vadHangover;
  int16_t stationaryCount;
  int16_t decisionRegister;
  int16_t pitch;  // pitch flags, set by the encoder's open-loop pitch analysis
  int16_t tone;   // tone flags, set by the same analysis
  int16_t complexHighRegister;
  int16_t complexLowRegister;
  int16_t stableLagCount;   // kept by the open-loop pitch analysis
  int16_t lastOpenLoopLag;  // kept by the open-loop pitch analysis
  int16_t complexHangoverLength;
  int16_t complexHangoverTimer;
  int16_t
      bestCorrelationHp;  // high-passed best open-loop correlation, Q15, supplied by the encoder
  int16_t speechDecision;
  int16_t complexFlag;
  int16_t speechBurstLength;
  int16_t correlationHpFast;
};

void AmrNbVadReset(AmrNbVadState* st);
// VAD flag (0 or 1) of the frame; speech points at the 160 newest samples of
// a buffer that holds 40 older samples before them.
int16_t AmrNbVad(AmrNbVadState* st, const int16_t* speech);

// Transmit types that AmrNbDtxSendDecision returns.
enum AmrNbTransmitType : int16_t {
  kAmrNbTxSpeech = 0,
  kAmrNbTxSidFirst = 1,
  kAmrNbTxSidUpdate = 2,
  kAmrNbTxNoData = 3,
};

struct AmrNbDtxEncoderState {
  int16_t lspHistory[8][kAmrNbOrder];
  int16_t logEnergyHistory[8];
  int16_t historyIndex;
  int16_t logEnergyIndex;
  int16_t predictorStateIndex;
  int16_t sidLsfIndices[3];
  int16_t hangoverLeft;
  int16_t framesSinceAnalysis;
  // SID scheduler
  int16_t sidUpdatePeriod;
  int16_t framesToSidUpdate;
  int16_t pendingSidUpdates;
  int16_t previousTransmitType;
};

// Histories and SID scheduler to their initial values (encoder reset).
void AmrNbDtxHistoryReset(AmrNbDtxEncoderState* st, const AmrNbTables* tables);
// DTX control word (the encoder's frame class, bit 0 = code as speech) and
// hangover counters to their initial values.
void AmrNbDtxEncoderReset(AmrNbDtxEncoderState* st, int16_t* frameClass);
// Updates the frame class from the VAD flag; returns 1 when a new SID may be computed.
int16_t AmrNbTxDtxControl(AmrNbDtxEncoderState* st, int16_t* frameClass, int16_t vadFlag);
// Transmit type of the coded frame.
int16_t AmrNbDtxSendDecision(AmrNbDtxEncoderState* st, int16_t frameClass);
