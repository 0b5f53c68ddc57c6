// AMR-NB transmit-side DTX: the hangover control that decides when a frame is
// coded as SID, and the scheduler that picks first SID, SID update or no data.
#include "amrnb_vad_dtx.h"

namespace {

constexpr int16_t kHangover = 7;
constexpr int16_t kElapsedThreshold = 30;
constexpr int16_t kSidUpdatePeriod = 8;

constexpr int16_t kClassSpeech = 3;
constexpr int16_t kClassSpeechHangover = 5;
constexpr int16_t kClassSpeechHangoverAgain = 13;
constexpr int16_t kClassNewSid = 0x10;
constexpr int16_t kClassNewSidAgain = 0x18;
constexpr int16_t kClassKeptSid = 0x20;

}  // namespace

void AmrNbDtxHistoryReset(AmrNbDtxEncoderState* st, const AmrNbTables* tables) {
  for (int i = 0; i < 8; i++) {
    AmrNbCopy(tables->lspInitial, st->lspHistory[i], kAmrNbOrder);
    st->logEnergyHistory[i] = 0;
  }
  st->historyIndex = 0;
  st->logEnergyIndex = 0;
  st->predictorStateIndex = 0;
  AmrNbSetZero(st->sidLsfIndices, 3);
  st->sidUpdatePeriod = kSidUpdatePeriod;
  // Reloaded to 3 by the first SID as well, so the shorter first interval holds for each pause.
  st->framesToSidUpdate = 3;
  st->pendingSidUpdates = 0;
  st->previousTransmitType = kAmrNbTxSpeech;
}

void AmrNbDtxEncoderReset(AmrNbDtxEncoderState* st, int16_t* frameClass) {
  *frameClass = kClassSpeech;
  st->hangoverLeft = kHangover;
  // 32767 stands for "no analysis yet": AmrNbTxDtxControl stops counting there, so the counter
  // cannot wrap and the first pause gets the speech hangover.
  st->framesSinceAnalysis = 32767;
}

int16_t AmrNbTxDtxControl(AmrNbDtxEncoderState* st, int16_t* frameClass, int16_t vadFlag) {
  if (st->framesSinceAnalysis != 32767) {
    st->framesSinceAnalysis++;
  }
  // Bit 2 is set only in classes 5 and 13, so this tells whether the previous frame was speech
  // hangover. Read it before *frameClass is overwritten.
  const bool repeated = (*frameClass & 4) != 0;
  if (vadFlag != 0) {
    st->hangoverLeft = kHangover;
    *frameClass = kClassSpeech;
    return 0;
  }
  if (st->hangoverLeft == 0) {
    st->framesSinceAnalysis = 0;
    *frameClass = repeated ? kClassNewSidAgain : kClassNewSid;
    return 1;
  }
  st->hangoverLeft--;
  // During a pause one counter rises as the other falls, so the whole hangover gets the same
  // answer: 23 + 6 = 29 keeps the SID, 24 + 6 = 30 codes speech.
  if (st->framesSinceAnalysis + st->hangoverLeft < kElapsedThreshold) {
    // Short time since the decoder's last analysis: no extra hangover.
    *frameClass = kClassKeptSid;
  } else {
    *frameClass = repeated ? kClassSpeechHangoverAgain : kClassSpeechHangover;
  }
  return 0;
}

int16_t AmrNbDtxSendDecision(AmrNbDtxEncoderState* st, int16_t frameClass) {
  if ((frameClass & 1) != 0) {
    st->framesToSidUpdate = st->sidUpdatePeriod;
    st->previousTransmitType = kAmrNbTxSpeech;
    return kAmrNbTxSpeech;
  }
  int16_t type;
  // Without pending updates a pause runs: first SID, two frames of no data, an update, then an
  // update every 8th frame.
  st->framesToSidUpdate--;
  if (st->previousTransmitType == kAmrNbTxSpeech) {
    st->framesToSidUpdate = 3;
    type = kAmrNbTxSidFirst;
  } else if (st->pendingSidUpdates > 0 && st->framesToSidUpdate > 2) {
    // An extra update leaves the countdown running; the test above keeps it out of the two frames
    // before a scheduled update.
    st->pendingSidUpdates--;
    type = kAmrNbTxSidUpdate;
  } else if (st->framesToSidUpdate == 0) {
    st->framesToSidUpdate = st->sidUpdatePeriod;
    type = kAmrNbTxSidUpdate;
  } else {
    type = kAmrNbTxNoData;
  }
  st->previousTransmitType = type;
  return type;
}
