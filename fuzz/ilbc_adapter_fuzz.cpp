// The iLBC decoder through its adapter (codec type 12): the first byte
// picks the mode. Mode 0 feeds payloads of 0 to 64 bytes; mode 1 flips the
// input's bits into valid frames of speech. A decoder on the float side
// gets the same payloads and must never produce a non-finite sample, and
// after the damage valid frames still decode to sound. Every whole frame of
// mode 0 also goes read → write → read through the frame format and must
// give the same coded values.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec_adapters.h"
#include "ilbc_codec.h"
#include "ilbc_private.h"

namespace {

// Ten frames of a voiced sound, encoded once.
const std::vector<uint8_t>& ValidFrames() {
  static const std::vector<uint8_t> frames = [] {
    std::vector<uint8_t> out(10 * ILBC_PAYLOAD_BYTES);
    IlbcEncoderState* encoder = IlbcEncoderCreate();
    float pcm[ILBC_FRAME_SAMPLES];
    for (int f = 0; f < 10; ++f) {
      for (int i = 0; i < ILBC_FRAME_SAMPLES; ++i) {
        const float t = static_cast<float>(f * ILBC_FRAME_SAMPLES + i) / 8000.0f;
        pcm[i] = 6000.0f * std::sin(6.2831853f * 140.0f * t) +
                 2000.0f * std::sin(6.2831853f * 610.0f * t);
      }
      IlbcEncodeFrame(encoder, pcm, &out[f * ILBC_PAYLOAD_BYTES]);
    }
    IlbcEncoderDestroy(encoder);
    return out;
  }();
  return frames;
}

void CheckFrameRoundTrip(const uint8_t* payload) {
  IlbcFrameIndices first;
  IlbcUnpackFrame(payload, &first);
  uint8_t written[ILBC_PAYLOAD_BYTES];
  IlbcPackFrame(first, written);
  IlbcFrameIndices again;
  IlbcUnpackFrame(written, &again);
  if (std::memcmp(&first, &again, sizeof first) != 0) std::abort();
}

struct Decoders {
  const CodecAdapter* adapter = CodecAdapterFind(12);
  CodecAdapterSlot slot{};
  IlbcDecoderState* floats = IlbcDecoderCreate();
  float energy = 0.0f;  // of the last frame
  Decoders() { adapter->decoderInitialize(&slot); }
  ~Decoders() {
    adapter->decoderFinalize(&slot);
    IlbcDecoderDestroy(floats);
  }
  // Decodes one payload, from a heap copy of exactly its length, both ways.
  int Decode(const uint8_t* data, size_t length) {
    std::vector<uint8_t> payload(data, data + length);
    int16_t pcm[ILBC_FRAME_SAMPLES];
    adapter->decode(&slot, payload.data(), payload.size(), pcm);
    float out[ILBC_FRAME_SAMPLES];
    const int result = IlbcDecodeFrame(floats, out, payload.data(), payload.size());
    energy = 0.0f;
    for (float v : out) {
      if (!std::isfinite(v)) std::abort();
      energy += v * v;
    }
    return result;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Decoders decoders;
  const std::vector<uint8_t>& valid = ValidFrames();
  if (data[0] % 2 == 0) {
    for (size_t at = 1; at < size;) {
      const size_t length = std::min<size_t>(data[at] % 65, size - at - 1);
      if (length == ILBC_PAYLOAD_BYTES) CheckFrameRoundTrip(data + at + 1);
      decoders.Decode(data + at + 1, length);
      at += 1 + length;
    }
  } else {
    // Each input byte flips one bit of the next valid frame.
    for (size_t at = 1; at < size; ++at) {
      std::vector<uint8_t> frame(&valid[(at % 10) * ILBC_PAYLOAD_BYTES],
                                 &valid[(at % 10 + 1) * ILBC_PAYLOAD_BYTES]);
      frame[(data[at] >> 3) % ILBC_PAYLOAD_BYTES] ^= static_cast<uint8_t>(1 << (data[at] & 7));
      decoders.Decode(frame.data(), frame.size());
    }
  }
  for (int f = 0; f < 3; ++f)
    if (decoders.Decode(&valid[f * ILBC_PAYLOAD_BYTES], ILBC_PAYLOAD_BYTES) != ILBC_DECODED)
      std::abort();
  if (!(decoders.energy > 0.0f)) std::abort();  // the tone is heard again
  return 0;
}
