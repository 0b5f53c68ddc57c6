// The iLBC adapter (20 ms mode): 16-bit PCM converted exactly to floats for
// the encoder, the decoder's floats saturated back to 16 bits.
#include "codec_adapters_private.h"
#include "ilbc_codec.h"

namespace {

void IlbcEncoderInitialize(CodecAdapterSlot* slot) {
  if (slot->state == nullptr) slot->state = IlbcEncoderCreate();
}

void IlbcDecoderInitialize(CodecAdapterSlot* slot) {
  if (slot->state == nullptr) slot->state = IlbcDecoderCreate();
}

void IlbcEncoderFinalize(CodecAdapterSlot* slot) {
  IlbcEncoderDestroy(static_cast<IlbcEncoderState*>(slot->state));
  slot->state = nullptr;
}

void IlbcDecoderFinalize(CodecAdapterSlot* slot) {
  IlbcDecoderDestroy(static_cast<IlbcDecoderState*>(slot->state));
  slot->state = nullptr;
}

int IlbcEncodeAdapter(CodecAdapterSlot* slot, const int16_t* samples, uint8_t* payload) {
  if (slot->state == nullptr) return CODEC_ADAPTER_EMPTY;
  float frame[ILBC_FRAME_SAMPLES];
  for (int i = 0; i < ILBC_FRAME_SAMPLES; ++i) frame[i] = samples[i];
  IlbcEncodeFrame(static_cast<IlbcEncoderState*>(slot->state), frame, payload);
  return ILBC_PAYLOAD_BYTES;
}

// A payload longer than a 20 ms frame (a 30 ms frame is 50 bytes) is
// refused with silence, as every adapter refuses an over-long payload; a
// shorter one is concealed by the decoder.
int IlbcDecodeAdapter(CodecAdapterSlot* slot, const uint8_t* payload, size_t length,
                      int16_t* samples) {
  if (slot->state == nullptr) return CODEC_ADAPTER_EMPTY;
  if (length > ILBC_PAYLOAD_BYTES) {
    for (int i = 0; i < ILBC_FRAME_SAMPLES; ++i) samples[i] = 0;
    return CODEC_ADAPTER_REFUSED;
  }
  float frame[ILBC_FRAME_SAMPLES];
  IlbcDecodeFrame(static_cast<IlbcDecoderState*>(slot->state), frame, payload, length);
  IlbcToPcm(frame, ILBC_FRAME_SAMPLES, samples);
  return ILBC_FRAME_SAMPLES;
}

}  // namespace

const CodecAdapter kIlbcAdapter = {
    "ILBC",
    ILBC_FRAME_SAMPLES,
    ILBC_PAYLOAD_BYTES,
    IlbcEncoderInitialize,
    IlbcDecoderInitialize,
    IlbcEncoderFinalize,
    IlbcDecoderFinalize,
    IlbcEncodeAdapter,
    IlbcDecodeAdapter,
};
