// The SILK adapters: a slot owns a codec state and its control record, one
// payload is one packet whose frames are decoded whole or refused, and
// every encoded frame fits the band's budget.
#include <gtest/gtest.h>

#include <vector>

#include "codec_adapters.h"
#include "silk.h"
#include "testing/codec_test_signals.h"
#include "testing/silk_packet_builder.h"
#include "testing/silk_stream_file.h"

namespace {

using Samples = std::vector<int16_t>;

class SilkAdapter : public ::testing::TestWithParam<uint8_t> {
 protected:
  const CodecAdapter& adapter() const { return *CodecAdapterFind(GetParam()); }
  int Rate() const { return adapter().frameSamples * 50; }
  // The same packets through a decoder of our own, frame by frame.
  Samples Reference(const silk_test::Packets& packets) const {
    return silk_test::DecodeStream(packets, Rate());
  }
};

TEST_P(SilkAdapter, DecodesOneFramePacketsLikeTheDecoder) {
  CodecAdapterSlot slot{};
  adapter().decoderInitialize(&slot);
  ASSERT_NE(slot.state, nullptr);
  ASSERT_NE(slot.bits, nullptr);
  silk_test::Packets packets;
  for (uint32_t seed = 1; seed <= 6; ++seed)
    packets.push_back(silk_test::RandomPacket(seed, static_cast<int>(seed % 4), 1));
  Samples all;
  for (const auto& p : packets) {
    Samples frame(adapter().frameSamples);
    ASSERT_EQ(adapter().decode(&slot, p.data(), p.size(), frame.data()), adapter().frameSamples);
    all.insert(all.end(), frame.begin(), frame.end());
  }
  EXPECT_EQ(all, Reference(packets));
  adapter().decoderFinalize(&slot);
  EXPECT_EQ(slot.state, nullptr);
  EXPECT_EQ(slot.bits, nullptr);
  adapter().decoderFinalize(&slot);
}

// A packet of several frames plays whole when the room takes it, and is
// refused (one frame of silence) when it does not: never a part of it.
TEST_P(SilkAdapter, PacketsOfSeveralFramesDecodeWholeOrAreRefused) {
  const size_t frame = adapter().frameSamples;
  const std::vector<uint8_t> three = silk_test::RandomPacket(11, 2, 3);
  CodecAdapterSlot slot{};
  adapter().decoderInitialize(&slot);
  Samples out(5 * frame, 0x5555);
  EXPECT_EQ(CodecAdapterDecodeSilkPacket(&slot, three.data(), three.size(), out.data(), out.size()),
            static_cast<int>(3 * frame));
  EXPECT_EQ(Samples(out.begin(), out.begin() + static_cast<long>(3 * frame)), Reference({three}));
  Samples small(frame, 0x5555);
  EXPECT_EQ(adapter().decode(&slot, three.data(), three.size(), small.data()),
            CODEC_ADAPTER_NO_ROOM);
  EXPECT_EQ(small, Samples(frame, 0));
  // Afterwards the next payload starts afresh.
  const std::vector<uint8_t> one = silk_test::RandomPacket(12, 2, 1);
  EXPECT_EQ(adapter().decode(&slot, one.data(), one.size(), small.data()), static_cast<int>(frame));
  adapter().decoderFinalize(&slot);
}

TEST_P(SilkAdapter, OversizedAndDamagedPayloadsAreConcealed) {
  CodecAdapterSlot slot{};
  adapter().decoderInitialize(&slot);
  const size_t frame = adapter().frameSamples;
  Samples out(frame);
  std::vector<uint8_t> big(1100, 0x3C);
  EXPECT_EQ(adapter().decode(&slot, big.data(), big.size(), out.data()), static_cast<int>(frame));
  EXPECT_EQ(adapter().decode(&slot, big.data(), 0, out.data()), static_cast<int>(frame));
  adapter().decoderFinalize(&slot);
}

// Two slots used in turn, one initialised again before every frame, code
// what a slot alone codes; every payload fits the budget and decodes.
TEST_P(SilkAdapter, EncoderSlotsKeepTheirOwnHistoryWithinTheBudget) {
  const size_t n = adapter().frameSamples;
  const Samples a = codec_test::Voice(50, n, Rate(), 130.0),
                b = codec_test::Voice(50, n, Rate(), 220.0);
  auto encodeAll = [&](CodecAdapterSlot* slot, const Samples& pcm, size_t at) {
    std::vector<uint8_t> payload(adapter().payloadLimit);
    const int bytes = adapter().encode(slot, &pcm[at], payload.data());
    EXPECT_GT(bytes, 0);
    EXPECT_LE(bytes, adapter().payloadLimit);
    payload.resize(static_cast<size_t>(std::max(bytes, 0)));
    return payload;
  };
  CodecAdapterSlot alone{}, mixed{}, other{};
  adapter().encoderInitialize(&alone);
  adapter().encoderInitialize(&mixed);
  adapter().encoderInitialize(&other);
  ASSERT_NE(alone.state, nullptr);
  silk_test::Packets packets;
  for (size_t at = 0; at + n <= a.size(); at += n) {
    packets.push_back(encodeAll(&alone, a, at));
    encodeAll(&other, b, at);
    adapter().encoderInitialize(&mixed);
    EXPECT_EQ(encodeAll(&mixed, a, at), packets.back()) << at / n;
  }
  CodecAdapterSlot decoder{};
  adapter().decoderInitialize(&decoder);
  Samples decoded, frame(n);
  for (const auto& packet : packets) {
    ASSERT_EQ(adapter().decode(&decoder, packet.data(), packet.size(), frame.data()),
              static_cast<int>(n));
    decoded.insert(decoded.end(), frame.begin(), frame.end());
  }
  EXPECT_EQ(decoded, Reference(packets));
  for (CodecAdapterSlot* slot : {&alone, &mixed, &other}) {
    adapter().encoderFinalize(slot);
    EXPECT_EQ(slot->state, nullptr);
    EXPECT_EQ(slot->bits, nullptr);
    adapter().encoderFinalize(slot);
  }
  adapter().decoderFinalize(&decoder);
  CodecAdapterSlot empty{};
  std::vector<uint8_t> payload(adapter().payloadLimit);
  EXPECT_EQ(adapter().encode(&empty, a.data(), payload.data()), CODEC_ADAPTER_EMPTY);
  EXPECT_EQ(adapter().decode(&empty, payload.data(), 1, frame.data()), CODEC_ADAPTER_EMPTY);
}

// A packet the encoder cannot fit into the band's budget is a failure with
// no payload, never a stale byte count. The control record is bent to make
// one: 40 ms packets of full-scale noise at nearly the highest bit rate, of
// which the first frame alone outgrows the budget (coarser gains redo only
// the packet's last frame). Back at the adapter's settings the next packet
// is coded.
TEST_P(SilkAdapter, APacketOverTheBudgetIsRefusedWithoutPayload) {
  const size_t n = adapter().frameSamples;
  const Samples noise = codec_test::Generate(4 * n, [](size_t, uint32_t& seed) {
    return static_cast<int16_t>(static_cast<int32_t>(codec_test::NextRandom(seed) >> 16) - 32768);
  });
  CodecAdapterSlot slot{};
  adapter().encoderInitialize(&slot);
  ASSERT_NE(slot.bits, nullptr);
  auto* control = static_cast<SilkEncControl*>(slot.bits);
  const SilkEncControl adapterSettings = *control;
  control->bitRateBps = 99000;
  control->packetSamples = static_cast<int32_t>(2 * n);
  std::vector<uint8_t> payload(adapter().payloadLimit, 0xA5);
  adapter().encode(&slot, noise.data(), payload.data());  // mostly the silent look-ahead
  EXPECT_EQ(adapter().encode(&slot, &noise[2 * n], payload.data()), CODEC_ADAPTER_REFUSED);
  *control = adapterSettings;
  const Samples quiet(n, 100);
  const int bytes = adapter().encode(&slot, quiet.data(), payload.data());
  EXPECT_GT(bytes, 0);
  EXPECT_LE(bytes, adapter().payloadLimit);
  adapter().encoderFinalize(&slot);
}

INSTANTIATE_TEST_SUITE_P(NarrowAndWide, SilkAdapter, ::testing::Values(14, 15));

}  // namespace
