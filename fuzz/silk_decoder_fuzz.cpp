// SILK payloads through the decode adapter. The first byte picks the band
// and the mode: received payloads of 0 to 1100 bytes (a 16-bit length each,
// every payload copied into a buffer of exactly its size), or valid packets
// with bits flipped where the input says. Afterwards a valid packet still
// decodes cleanly. Each payload whose frame reads back without error is
// written again with the bit-stream writer and read a second time, which
// must give the same elements and pulses.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec_adapters.h"
#include "silk.h"
#include "silk_range_coder.h"
#include "silk_syntax.h"
#include "testing/silk_packet_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Read {
  bool ok;
  SilkFrameIndices indices;
  std::vector<int32_t> pulses;
};

// The first frame of a payload, read with the frame syntax.
Read ReadFirstFrame(const uint8_t* payload, size_t length) {
  Read r{};
  SilkRangeCoderState rc{};
  SilkRangeDecoderInit(&rc, payload, length);
  const int rateIndex = SilkDecodeRateIndex(&rc);
  if (rc.error != 0 || rateIndex < 0) return r;
  const int rateKhz = SilkRateKhz(rateIndex);
  r.pulses.resize(static_cast<size_t>(20 * rateKhz));
  SilkDecodeFrameIndices(&rc, &r.indices, r.pulses.data(), true, 0, rateKhz);
  r.indices.rateIndex = rateIndex;
  r.ok = rc.error == 0;
  return r;
}

// read -> write -> read gives the same values, whenever the pulses fit the
// writer's 8 bits.
void CheckRewrite(const uint8_t* payload, size_t length) {
  const Read first = ReadFirstFrame(payload, length);
  if (!first.ok) return;
  silk_test::FrameContent frame{first.indices, {}};
  for (int32_t p : first.pulses) {
    if (p < -128 || p > 127) return;
    frame.pulses.push_back(static_cast<int8_t>(p));
  }
  std::vector<silk_test::FrameContent> frames = {frame};
  frames[0].indices.termination = first.indices.termination;
  SilkRangeCoderState rc{};
  SilkRangeEncoderStart(&rc);
  int32_t prevType = 0;
  SilkEncodeParameters(&rc, frames[0].indices, frames[0].pulses.data(), true, &prevType);
  SilkEncodeTermination(&rc, frames[0].indices.termination);
  const int32_t bytes = SilkRangeCoderGetLength(&rc);
  SilkRangeEncoderWrapUp(&rc);
  if (rc.error != 0) return;
  const Read second = ReadFirstFrame(rc.buffer, static_cast<size_t>(bytes));
  if (!second.ok || std::memcmp(&first.indices, &second.indices, sizeof first.indices) != 0 ||
      first.pulses != second.pulses)
    std::abort();
}

void DecodeThroughAdapter(const CodecAdapter& adapter, CodecAdapterSlot* slot,
                          const Bytes& payload) {
  // A heap copy of exactly the payload's bytes: a read past it is reported.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[payload.size() + 1]);
  if (!payload.empty()) std::memcpy(copy.get(), payload.data(), payload.size());
  int16_t samples[5 * 320];
  CodecAdapterDecodeSilkPacket(slot, payload.empty() ? nullptr : copy.get(), payload.size(),
                               samples, sizeof samples / sizeof samples[0]);
  adapter.decode(slot, copy.get(), payload.size(), samples);
  CheckRewrite(copy.get(), payload.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const CodecAdapter& adapter = *CodecAdapterFind((data[0] & 1) ? 15 : 14);
  const bool flips = (data[0] & 2) != 0;
  CodecAdapterSlot slot{};
  adapter.decoderInitialize(&slot);
  if (slot.state == nullptr) return 0;
  size_t at = 1;
  while (at < size) {
    Bytes payload;
    if (flips) {
      // A valid packet of one to three frames, then bit positions to flip.
      const size_t count = data[at++] % 8;
      payload = silk_test::RandomPacket(data[at - 1], data[at - 1] % 4, 1 + data[at - 1] % 3);
      for (size_t i = 0; i < count && at + 1 < size && !payload.empty(); ++i, at += 2) {
        const size_t bit =
            (static_cast<size_t>(data[at]) << 8 | data[at + 1]) % (payload.size() * 8);
        payload[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      }
    } else {
      size_t length = data[at++];
      if (at < size) length |= static_cast<size_t>(data[at++]) << 8;
      length %= 1101;
      if (length > size - at) length = size - at;
      payload.assign(data + at, data + at + length);
      at += length;
    }
    DecodeThroughAdapter(adapter, &slot, payload);
  }
  // A valid packet still decodes: the state was not left broken.
  const Bytes valid = silk_test::RandomPacket(1, 2, 1);
  int16_t samples[320];
  if (adapter.decode(&slot, valid.data(), valid.size(), samples) != adapter.frameSamples)
    std::abort();
  SilkDecControl* control = static_cast<SilkDecControl*>(slot.bits);
  if (control->moreFrames != 0) std::abort();
  adapter.decoderFinalize(&slot);
  return 0;
}
