// The adapter table and the adapters of the codecs built in this tree:
// G.722 (48 kbit/s, its own packing) and GSM 06.10 full rate.
#include "codec_adapters.h"

#include "codec_adapters_private.h"
#include "g722_codec.h"
#include "gsm_codec.h"

namespace {

// Creation and release are the same for every codec with a create and a
// destroy call: a slot that already holds an instance keeps it and its history.
template <typename State, State* (*Create)()>
void CreateInstance(CodecAdapterSlot* slot) {
  if (slot->state == nullptr) slot->state = Create();
}

template <typename State, void (*Destroy)(State*)>
void DestroyInstance(CodecAdapterSlot* slot) {
  Destroy(static_cast<State*>(slot->state));
  slot->state = nullptr;
}

int G722EncodeFrame(CodecAdapterSlot* slot, const int16_t* samples, uint8_t* payload) {
  if (slot->state == nullptr) return CODEC_ADAPTER_EMPTY;
  return G722Encode(static_cast<G722State*>(slot->state), payload, samples);
}

int G722DecodeFrame(CodecAdapterSlot* slot, const uint8_t* payload, size_t length,
                    int16_t* samples) {
  if (slot->state == nullptr) return CODEC_ADAPTER_EMPTY;
  const int written = G722Decode(static_cast<G722State*>(slot->state), samples, payload, length);
  return written == G722_DECODE_REFUSED ? CODEC_ADAPTER_REFUSED : written;
}

int GsmEncodeAdapter(CodecAdapterSlot* slot, const int16_t* samples, uint8_t* payload) {
  if (slot->state == nullptr) return CODEC_ADAPTER_EMPTY;
  GsmEncodeFrame(static_cast<GsmState*>(slot->state), payload, samples);
  return GSM_FRAME_BYTES;
}

// A wrong signature nibble is refused like an over-long frame; a short
// frame is concealed by the decoder.
int GsmDecodeAdapter(CodecAdapterSlot* slot, const uint8_t* payload, size_t length,
                     int16_t* samples) {
  if (slot->state == nullptr) return CODEC_ADAPTER_EMPTY;
  const int result = GsmDecodeFrame(static_cast<GsmState*>(slot->state), samples, payload, length);
  if (result == GSM_DECODE_REFUSED) return CODEC_ADAPTER_REFUSED;
  return GSM_FRAME_SAMPLES;
}

const CodecAdapter kG722Adapter = {
    "G722",
    G722_FRAME_SAMPLES,
    G722_PAYLOAD_BYTES,
    CreateInstance<G722State, G722EncoderCreate>,
    CreateInstance<G722State, G722DecoderCreate>,
    DestroyInstance<G722State, G722Destroy>,
    DestroyInstance<G722State, G722Destroy>,
    G722EncodeFrame,
    G722DecodeFrame,
};

const CodecAdapter kGsmAdapter = {
    "GSM",
    GSM_FRAME_SAMPLES,
    GSM_FRAME_BYTES,
    CreateInstance<GsmState, GsmCreate>,
    CreateInstance<GsmState, GsmCreate>,
    DestroyInstance<GsmState, GsmDestroy>,
    DestroyInstance<GsmState, GsmDestroy>,
    GsmEncodeAdapter,
    GsmDecodeAdapter,
};

// By codec type from 7 on; 13 has no codec.
constexpr uint8_t kFirstAdapterType = 7;
const CodecAdapter* const kAdapters[] = {
    &kSpeexNarrowbandAdapter,
    &kSpeexWidebandAdapter,
    &kSpeexUltraWidebandAdapter,
    &kG722Adapter,
    &kGsmAdapter,
    &kIlbcAdapter,
    nullptr,
    &kSilkNarrowbandAdapter,
    &kSilkWidebandAdapter,
};

}  // namespace

const CodecAdapter* CodecAdapterFind(uint8_t codecType) {
  const size_t index = static_cast<size_t>(codecType) - kFirstAdapterType;
  if (codecType < kFirstAdapterType || index >= sizeof kAdapters / sizeof kAdapters[0])
    return nullptr;
  return kAdapters[index];
}
