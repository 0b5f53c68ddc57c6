// SILK packet-level decoding: one frame of the payload per call, the
// payload's further frames on the following calls, and the conversion from
// the internal rate to the caller's output rate.
#include <cstring>
#include <new>

#include "silk_decoder.h"

SilkDecoderState* SilkDecoderCreate() {
  SilkDecoderState* state = new (std::nothrow) SilkDecoderState;
  if (state != nullptr) SilkInitDecoder(state);
  return state;
}

void SilkDecoderDestroy(SilkDecoderState* state) { delete state; }

int SilkInitDecoder(SilkDecoderState* state) {
  std::memset(state, 0, sizeof *state);
  SilkDecoderSetRate(state, 24);
  state->afterReset = 1;
  state->lastInverseGainQ16 = 65536;
  SilkComfortNoiseReset(state);
  state->conceal.concealLagQ8 = state->frameLength >> 1;
  return 0;
}

namespace {

// What the payload's last frame says about redundancy sent later.
void CountPayloadEnd(SilkDecoderState* s) {
  s->morePayloadFrames = 0;
  s->framesInPayload = s->framesDecoded;
  if (s->vadFlag != 1) return;
  if (s->frameTermination == 0) {
    if (++s->framesWithoutRedundancy > 10) s->redundancyOffset = 0;
  } else if (s->frameTermination >= 2) {
    s->redundancyOffset = s->frameTermination - 1;
    s->framesWithoutRedundancy = 0;
  }
}

constexpr int kMaxFramesPerPayload = 5;

}  // namespace

int SilkDecode(SilkDecoderState* s, SilkDecControl* control, const uint8_t* payload,
               size_t payloadBytes, int16_t* samples, int16_t* sampleCount) {
  const int32_t outputRate = control->outputRateHz;
  const int room = *sampleCount;
  *sampleCount = 0;
  if (outputRate < 8000 || outputRate > 48000) return kSilkErrorOutputRate;
  if (room < outputRate / 50) return kSilkErrorNoRoom;
  if (s->morePayloadFrames == 0) s->framesDecoded = 0;
  const int rateBefore = s->rateKhz;
  // Frames are decoded at the internal rate into a buffer of our own, so a
  // rate change inside the stream never writes more than the caller's room.
  int16_t frame[kSilkMaxFrameLength];
  int decoded = 0;
  int used = 0;
  int status = SilkDecodeFrame(s, frame, &decoded, payload, payloadBytes, kSilkDecodeDecode, &used);
  if (used != 0) {
    if (s->bytesRemaining > 0 && s->frameTermination == 1 &&
        s->framesDecoded < kMaxFramesPerPayload) {
      s->morePayloadFrames = 1;
    } else {
      CountPayloadEnd(s);
    }
  }
  const int internalRate = 1000 * s->rateKhz;
  if (internalRate != outputRate) {
    if (rateBefore != s->rateKhz || s->prevApiSampleRate != outputRate)
      status = SilkResamplerInit(&s->outputResampler, internalRate, outputRate);
    status += SilkResample(&s->outputResampler, samples, frame, decoded);
    decoded = decoded * outputRate / internalRate;
  } else {
    std::memcpy(samples, frame, static_cast<size_t>(decoded) * sizeof frame[0]);
  }
  *sampleCount = static_cast<int16_t>(decoded);
  s->prevApiSampleRate = outputRate;
  control->frameSamples = outputRate / 50;
  control->framesInPacket = s->framesInPayload;
  control->fecOffset = s->redundancyOffset;
  control->moreFrames = s->morePayloadFrames;
  return status;
}
