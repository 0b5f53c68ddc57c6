// Speex in its three bands over libspeex, every encoder and decoder setting
// at the library's default for the mode. One payload holds one frame.
#include <speex/speex.h>

#include <algorithm>
#include <new>

#include "codec_adapters_private.h"

namespace {

struct SpeexBand {
  const SpeexMode* mode;
  uint16_t frameSamples;
  uint16_t payloadLimit;  // both directions hand the library this byte count
};

enum : int { kNarrowband, kWideband, kUltraWideband };

constexpr SpeexBand kBands[] = {
    {&speex_nb_mode, 160, 38},
    {&speex_wb_mode, 320, 70},
    {&speex_uwb_mode, 640, 90},
};
constexpr int kMostFrameSamples = 640;

// The bit-stream object marks the direction as live; both it and the
// library state exist, or neither does.
template <int Band, void* (*Create)(const SpeexMode*)>
void CreateSpeex(CodecAdapterSlot* slot) {
  if (slot->bits != nullptr) return;
  SpeexBits* bits = new (std::nothrow) SpeexBits;
  if (bits == nullptr) return;
  speex_bits_init(bits);
  void* state = Create(kBands[Band].mode);
  if (state == nullptr) {
    speex_bits_destroy(bits);
    delete bits;
    return;
  }
  slot->bits = bits;
  slot->state = state;
}

template <void (*Destroy)(void*)>
void DestroySpeex(CodecAdapterSlot* slot) {
  if (slot->bits == nullptr) return;
  SpeexBits* bits = static_cast<SpeexBits*>(slot->bits);
  speex_bits_destroy(bits);
  delete bits;
  slot->bits = nullptr;
  Destroy(slot->state);
  slot->state = nullptr;
}

// The library may overwrite the frame it encodes, so it gets a copy.
template <int Band>
int EncodeSpeex(CodecAdapterSlot* slot, const int16_t* samples, uint8_t* payload) {
  if (slot->bits == nullptr) return CODEC_ADAPTER_EMPTY;
  const SpeexBand& band = kBands[Band];
  spx_int16_t frame[kMostFrameSamples];
  std::copy_n(samples, band.frameSamples, frame);
  SpeexBits* bits = static_cast<SpeexBits*>(slot->bits);
  speex_bits_reset(bits);
  speex_encode_int(slot->state, frame, bits);
  return speex_bits_write(bits, reinterpret_cast<char*>(payload), band.payloadLimit);
}

// An empty payload, one that ends before its frame does, or one the library
// finds corrupt is replaced by the library's own loss concealment.
template <int Band>
int DecodeSpeex(CodecAdapterSlot* slot, const uint8_t* payload, size_t length, int16_t* samples) {
  if (slot->bits == nullptr) return CODEC_ADAPTER_EMPTY;
  const SpeexBand& band = kBands[Band];
  if (length > band.payloadLimit) {
    std::fill_n(samples, band.frameSamples, 0);
    return CODEC_ADAPTER_REFUSED;
  }
  SpeexBits* bits = static_cast<SpeexBits*>(slot->bits);
  bool lost = length == 0;
  if (!lost) {
    speex_bits_read_from(bits, reinterpret_cast<const char*>(payload), static_cast<int>(length));
    lost = speex_decode_int(slot->state, bits, samples) != 0 || speex_bits_remaining(bits) < 0;
  }
  if (lost) speex_decode_int(slot->state, nullptr, samples);
  return band.frameSamples;
}

template <int Band>
constexpr CodecAdapter SpeexAdapter(const char* prefix) {
  return {prefix,
          kBands[Band].frameSamples,
          kBands[Band].payloadLimit,
          CreateSpeex<Band, speex_encoder_init>,
          CreateSpeex<Band, speex_decoder_init>,
          DestroySpeex<speex_encoder_destroy>,
          DestroySpeex<speex_decoder_destroy>,
          EncodeSpeex<Band>,
          DecodeSpeex<Band>};
}

}  // namespace

const CodecAdapter kSpeexNarrowbandAdapter = SpeexAdapter<kNarrowband>("Speex_NBand");
const CodecAdapter kSpeexWidebandAdapter = SpeexAdapter<kWideband>("Speex_WBand");
const CodecAdapter kSpeexUltraWidebandAdapter = SpeexAdapter<kUltraWideband>("Speex_UBand");
