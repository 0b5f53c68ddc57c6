// AMR-NB decoder entry points: initialisation and reset, one frame record
// with the homing rules, and one received payload of its real length.
#include "amrnb_dec_internal.h"

namespace {

void ResetPostFilter(AmrNbDecoderState* st) {
  AmrNbSetZero(st->postResidual, kAmrNbSubframe);
  AmrNbSetZero(st->postSynthesisMemory, kAmrNbOrder);
  st->preEmphasisMemory = 0;
  // ScaleQ12 computes x * gain / 4096, so 4096 is a gain of 1.0 and the first sub-frame after a
  // reset starts from unity.
  st->agcGain = 4096;
  AmrNbSetZero(st->postHistory, kAmrNbOrder);
}

// Returns the signal history to its start values but leaves st->tables and st->lastMode alone. A
// homing reset in the middle of a stream therefore still knows which mode to conceal the next lost
// frame with.
void ResetDecoderCore(AmrNbDecoderState* st, const AmrNbTables* t) {
  st->outputY1 = 0;
  st->outputY2 = 0;
  st->outputX1 = 0;
  st->outputX2 = 0;
  // A freshly reset decoder counts as already homed, so a homing frame that arrives straight after
  // a reset gets the fixed output in AmrNbDecodeFrame at once.
  st->prevHomingFrame = 1;
  AmrNbSetZero(st->excitation, kAmrNbExcitationHistory);
  AmrNbCopy(t->lspInitial, st->lspOld, kAmrNbOrder);
  AmrNbSetZero(st->synthesisMemory, kAmrNbOrder);
  AmrNbSetZero(st->excitationEnergyHistory, 9);
  AmrNbGainPredictorReset(&st->predictor);
  AmrNbCopy(t->lsf5Mean, st->lsfRunningMean, kAmrNbOrder);
  AmrNbResetSpeechPart(st, t);
  AmrNbDtxDecoderReset(&st->dtx, t);
  ResetPostFilter(st);
}

// Only speech frames can be decoder homing frames.
bool IsHomingCandidate(const AmrNbCodecFrameRecord* frame, int mode) {
  return mode >= 0 && mode < 8 &&
         (frame->type == kAmrNbRxSpeechGood || frame->type == kAmrNbRxSpeechDegraded);
}

// Receive type and decoding mode of a payload's header and SID bits.
struct PayloadFrame {
  int receiveType;
  int mode;
};

// Maps the unpacked frame type to a receive type. The bits array is only read for a SID frame, and
// three mode bits keep the indicated mode within 0 to 7: bits 1, 0, 1 give 1 + 4 = 5.
PayloadFrame ClassifyPayload(const AmrNbDecoderState* st, int frameType, bool goodQuality,
                             const int16_t* bits) {
  // A damaged frame is concealed like a lost one, as the reference decoder
  // treats its bad-frame flag.
  if (frameType < 0 || frameType > kAmrNbModeSid || !goodQuality) {
    // The last mode stands in for the unknown one, because concealment still needs a mode to pick
    // its tables and parameter layout.
    return {kAmrNbRxNoData, st->lastMode};
  }
  if (frameType < kAmrNbModeSid) {
    return {kAmrNbRxSpeechGood, frameType};
  }
  // SID: bit 35 tells a first SID from an update, bits 36 to 38 carry the
  // mode of the speech before it (least significant bit first).
  const int modeIndication = bits[36] | (bits[37] << 1) | (bits[38] << 2);
  return {bits[35] != 0 ? kAmrNbRxSidUpdate : kAmrNbRxSidFirst, modeIndication};
}

}  // namespace

// Shared by the full reset and by every comfort-noise frame in AmrNbDecodeSpeech. State added here
// is therefore also lost during speech pauses; state that must survive them belongs in
// ResetDecoderCore.
void AmrNbResetSpeechPart(AmrNbDecoderState* st, const AmrNbTables* tables) {
  st->lastIntegerLag = 40;
  st->lastDecodedLag = 40;
  st->sharpening = 0;
  st->prevBadFrame = 0;
  st->prevDegraded = 0;
  st->badFrameState = 0;
  st->backgroundNoiseFlag = 0;
  st->voicedHangoverCount = 0;
  AmrNbSetZero(st->goodPitchGains, 9);
  AmrNbSetZero(st->codeGainAverageHistory, 7);
  st->gainVariationHangover = 0;
  st->averagingHangover = 0;
  AmrNbSetZero(st->lsfResidualPrev, kAmrNbOrder);
  AmrNbCopy(tables->lsf5Mean, st->lsfPrevQ, kAmrNbOrder);
  for (int i = 0; i < 5; i++) {
    // Pitch gains are Q14, so 1640 is about 0.1 and the 16384 given to goodPitchGain below is 1.0.
    st->pitchGainBuffer[i] = 1640;
    st->codeGainBuffer[i] = 1;
    st->dispersionGains[i] = 0;
  }
  st->lastPitchGain = 0;
  st->goodPitchGain = 16384;
  st->lastCodeGain = 0;
  st->goodCodeGain = 1;
  AmrNbSetZero(st->frameEnergyHistory, 60);
  st->backgroundHangover = 0;
  st->lostFrameSeed = 21845;
  st->dispersionState = 0;
  st->dispersionCodeGain = 0;
  st->dispersionLock = 0;
  st->onset = 0;
}

void AmrNbDecoderInit(AmrNbDecoderState* st, const AmrNbTables* tables) {
  // The pointer is kept, not the tables, so they must outlive the state. It has to be set before
  // AmrNbDecoderReset, which reads its start vectors through it.
  st->tables = tables;
  st->lastMode = kAmrNbMode475;
  AmrNbDecoderReset(st);
}

void AmrNbDecoderReset(AmrNbDecoderState* st) { ResetDecoderCore(st, st->tables); }

void AmrNbDecodeFrame(const AmrNbCodecFrameRecord* input, int16_t* speech, AmrNbDecoderState* st,
                      int mode) {
  const AmrNbCodecFrameRecord* frame = input;
  AmrNbCodecFrameRecord lost{};
  if (mode < 0 || mode > kAmrNbMode122) {
    // No per-mode table has a row for this mode: conceal the frame.
    const bool sid = frame->type >= kAmrNbRxSidFirst && frame->type <= kAmrNbRxSidBad;
    // A SID frame keeps its own parameters and only borrows the last mode; other types are swapped
    // for an empty no-data record.
    mode = st->lastMode;
    if (!sid) {
      lost.type = kAmrNbRxNoData;
      frame = &lost;
    }
  }
  const bool candidate = IsHomingCandidate(frame, mode);
  const bool homed = st->prevHomingFrame != 0;
  const bool homing = candidate && AmrNbIsDecoderHomingFrame(frame->params, mode, homed);

  int16_t lpc4[4 * kAmrNbLpcSize];
  AmrNbDecodeSpeech(st, st->tables, mode, frame->params, frame->type, speech, lpc4);
  AmrNbPostFilter(st, st->tables, mode, speech, lpc4);
  AmrNbOutputFilter(st, speech);
  for (int i = 0; i < kAmrNbFrame; i++) {
    // Clears the three lowest bits, leaving 13 significant ones: 0x1237 becomes 0x1230.
    speech[i] = static_cast<int16_t>(speech[i] & ~7);
  }
  // Only a homing frame that finds the decoder already homed gets the constant output. The first
  // one of a run is heard as decoded and then resets the state.
  if (homed && homing) {
    for (int i = 0; i < kAmrNbFrame; i++) {
      speech[i] = 0x0008;
    }
  }
  if (homing) {
    AmrNbDecoderReset(st);
  }
  // Must follow the reset, which sets this flag to 1 itself. Any other frame clears it here.
  st->prevHomingFrame = homing ? 1 : 0;
}

AmrNbPayloadStatus AmrNbDecodePayload(AmrNbDecoderState* st, const uint8_t* payload, size_t length,
                                      int16_t* speech) {
  int16_t bits[kAmrNbMaxBits] = {};
  int frameType = AmrNbUnpackPayload(payload, length, bits);
  // Rejected before the state or the speech buffer is touched, so the caller gets no samples for
  // an overlong payload.
  if (frameType >= 0 && length > static_cast<size_t>(AmrNbPayloadSize(frameType))) {
    return kAmrNbPayloadTooLong;
  }
  const bool goodQuality = length > 0 && (payload[0] & 0x04) != 0;
  const PayloadFrame kind = ClassifyPayload(st, frameType, goodQuality, bits);

  AmrNbCodecFrameRecord frame{};
  frame.mode = static_cast<int16_t>(kind.mode);
  frame.type = static_cast<int16_t>(kind.receiveType);
  // Types outside the speech and SID range have no parameter layout, so they go on as
  // kAmrNbNoData. A damaged frame keeps its own type here although it is concealed.
  const int paramMode = frameType >= 0 && frameType <= kAmrNbModeSid ? frameType : kAmrNbNoData;
  int16_t ordered[kAmrNbMaxBits] = {};
  AmrNbUnsortBits(bits, ordered, paramMode);
  AmrNbBitsToParams(ordered, frame.params, paramMode);
  // A SID frame also updates the last mode, with the speech mode it indicates, so losses after it
  // are concealed in that mode.
  if (kind.receiveType != kAmrNbRxNoData) {
    st->lastMode = static_cast<int16_t>(kind.mode);
  }
  AmrNbDecodeFrame(&frame, speech, st, kind.mode);
  return kAmrNbPayloadDecoded;
}
