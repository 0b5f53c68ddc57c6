// The SILK adapters, narrow band (8 kHz, 14000 bit/s) and wide band (16 kHz,
// 24000 bit/s), 20 ms packets of one frame. A slot holds the codec state and
// its control record, so every stream keeps its own history.
#include <algorithm>
#include <new>

#include "codec_adapters.h"
#include "codec_adapters_private.h"
#include "silk.h"

namespace {

constexpr int kMaxFramesPerPacket = 5;
constexpr size_t kMaxFrameSamples = 320;

template <int32_t OutputRate>
void CreateDecoder(CodecAdapterSlot* slot) {
  if (slot->state != nullptr) return;
  SilkDecoderState* state = SilkDecoderCreate();
  SilkDecControl* control = new (std::nothrow) SilkDecControl{};
  if (state == nullptr || control == nullptr) {
    SilkDecoderDestroy(state);
    delete control;
    return;
  }
  control->outputRateHz = OutputRate;
  control->framesInPacket = 1;
  slot->state = state;
  slot->bits = control;
}

void DestroyDecoder(CodecAdapterSlot* slot) {
  SilkDecoderDestroy(static_cast<SilkDecoderState*>(slot->state));
  delete static_cast<SilkDecControl*>(slot->bits);
  slot->state = nullptr;
  slot->bits = nullptr;
}

// Complexity 0, no loss expected, no in-band redundancy, no DTX.
template <int32_t Rate, int32_t BitRate>
void CreateEncoder(CodecAdapterSlot* slot) {
  if (slot->state != nullptr) return;
  SilkEncoderState* state = SilkEncoderCreate();
  SilkEncControl* control = new (std::nothrow) SilkEncControl{};
  if (state == nullptr || control == nullptr) {
    SilkEncoderDestroy(state);
    delete control;
    return;
  }
  control->apiRateHz = Rate;
  control->maxInternalRateHz = Rate;
  control->packetSamples = Rate / 50;
  control->bitRateBps = BitRate;
  slot->state = state;
  slot->bits = control;
}

void DestroyEncoder(CodecAdapterSlot* slot) {
  SilkEncoderDestroy(static_cast<SilkEncoderState*>(slot->state));
  delete static_cast<SilkEncControl*>(slot->bits);
  slot->state = nullptr;
  slot->bits = nullptr;
}

// A packet the encoder refuses (one over the budget among them) is a
// failure without a payload, never a stale byte count.
template <int16_t Budget>
int EncodeOneFrame(CodecAdapterSlot* slot, const int16_t* samples, uint8_t* payload) {
  auto* state = static_cast<SilkEncoderState*>(slot->state);
  const auto* control = static_cast<const SilkEncControl*>(slot->bits);
  if (state == nullptr) return CODEC_ADAPTER_EMPTY;
  int16_t bytes = Budget;
  if (SilkEncode(state, control, samples, control->packetSamples, payload, &bytes) != 0)
    return CODEC_ADAPTER_REFUSED;
  return bytes;
}

int DecodeOneFrame(CodecAdapterSlot* slot, const uint8_t* payload, size_t length,
                   int16_t* samples) {
  const auto* control = static_cast<const SilkDecControl*>(slot->bits);
  const size_t frame = control == nullptr ? 0 : static_cast<size_t>(control->outputRateHz / 50);
  return CodecAdapterDecodeSilkPacket(slot, payload, length, samples, frame);
}

}  // namespace

int CodecAdapterDecodeSilkPacket(CodecAdapterSlot* slot, const uint8_t* payload, size_t length,
                                 int16_t* samples, size_t room) {
  auto* state = static_cast<SilkDecoderState*>(slot->state);
  auto* control = static_cast<SilkDecControl*>(slot->bits);
  if (state == nullptr) return CODEC_ADAPTER_EMPTY;
  // The frames land here first: a packet is played whole or not at all.
  int16_t decoded[kMaxFramesPerPacket * kMaxFrameSamples];
  size_t written = 0;
  int frames = 0;
  do {
    int16_t count = static_cast<int16_t>(kMaxFrameSamples);
    SilkDecode(state, control, payload, length, decoded + written, &count);
    written += static_cast<size_t>(std::max<int16_t>(count, 0));
  } while (control->moreFrames == 1 && ++frames < kMaxFramesPerPacket);
  const size_t frameSamples = static_cast<size_t>(control->outputRateHz / 50);
  if (written > room) {
    std::fill_n(samples, std::min(room, frameSamples), int16_t{0});
    return CODEC_ADAPTER_NO_ROOM;
  }
  std::copy_n(decoded, written, samples);
  return static_cast<int>(written);
}

const CodecAdapter kSilkNarrowbandAdapter = {
    "SILK_NBand",
    160,
    35,
    CreateEncoder<8000, 14000>,
    CreateDecoder<8000>,
    DestroyEncoder,
    DestroyDecoder,
    EncodeOneFrame<35>,
    DecodeOneFrame,
};

const CodecAdapter kSilkWidebandAdapter = {
    "SILK_WBand",
    320,
    60,
    CreateEncoder<16000, 24000>,
    CreateDecoder<16000>,
    DestroyEncoder,
    DestroyDecoder,
    EncodeOneFrame<60>,
    DecodeOneFrame,
};
