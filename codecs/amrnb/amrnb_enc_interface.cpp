// Send side of the frame interface: one call codes 160 samples into a frame
// record, with the homing rule and the transmit type of discontinuous transmission.
#include "amrnb_enc.h"

void AmrNbEncoderInit(AmrNbEncoderState* state, const AmrNbTables* tables) {
  state->tables = tables;
  state->lastMode = kAmrNbMode122;
  AmrNbEncoderReset(state);
  AmrNbDtxEncoderReset(&state->dtx, &state->frameClass);
}

void AmrNbEncodeFrame(int16_t speech[160], AmrNbCodecFrameRecord* frameRecord,
                      AmrNbEncoderState* state, int16_t mode, int16_t dtxEnabled) {
  bool homing = AmrNbIsEncoderHomingFrame(speech);
  for (int i = 0; i < kAmrNbFrame; i++) speech[i] = static_cast<int16_t>(speech[i] & 0xFFF8);
  AmrNbPreProcess(state, speech);
  int16_t used = AmrNbEncoderResolveMode(state, mode);
  AmrNbEncodeSpeech(state, used, dtxEnabled, speech, frameRecord->params);
  int16_t transmitType = AmrNbDtxSendDecision(&state->dtx, state->frameClass);
  frameRecord->mode = used;
  frameRecord->type = transmitType;
  int count = AmrNbParamCount(transmitType == kAmrNbTxSpeech ? static_cast<int>(used)
                                                             : static_cast<int>(kAmrNbModeSid));
  for (int i = count; i < kAmrNbMaxParams; i++) frameRecord->params[i] = 0;
  if (homing) AmrNbEncoderReset(state);
}
