// The SILK adapters: a slot owns a decoder and its control record, one
// payload is one packet whose frames are decoded whole or refused, and the
// encoder slots stay empty (no SILK encoder yet).
#include <gtest/gtest.h>

#include <vector>

#include "codec_adapters.h"
#include "silk.h"
#include "testing/silk_packet_builder.h"
#include "testing/silk_stream_file.h"

namespace {

using Samples = std::vector<int16_t>;

class SilkAdapter : public ::testing::TestWithParam<uint8_t> {
 protected:
  const CodecAdapter& adapter() const { return *CodecAdapterFind(GetParam()); }
  int Rate() const { return adapter().frameSamples * 50; }
  // The same packets through a decoder of our own, frame by frame.
  Samples Reference(const silk_test::Packets& packets) const { return silk_test::DecodeStream(packets, Rate()); }
};

TEST_P(SilkAdapter, DecodesOneFramePacketsLikeTheDecoder) {
  CodecAdapterSlot slot{};
  adapter().decoderInitialize(&slot);
  ASSERT_NE(slot.state, nullptr);
  ASSERT_NE(slot.bits, nullptr);
  silk_test::Packets packets;
  for (uint32_t seed = 1; seed <= 6; ++seed) packets.push_back(silk_test::RandomPacket(seed, static_cast<int>(seed % 4), 1));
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
  EXPECT_EQ(adapter().decode(&slot, three.data(), three.size(), small.data()), CODEC_ADAPTER_NO_ROOM);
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

TEST_P(SilkAdapter, EncoderSlotsStayEmpty) {
  CodecAdapterSlot slot{};
  adapter().encoderInitialize(&slot);
  EXPECT_EQ(slot.state, nullptr);
  Samples pcm(adapter().frameSamples, 0);
  std::vector<uint8_t> payload(adapter().payloadLimit);
  EXPECT_EQ(adapter().encode(&slot, pcm.data(), payload.data()), CODEC_ADAPTER_EMPTY);
  adapter().encoderFinalize(&slot);
  CodecAdapterSlot empty{};
  EXPECT_EQ(adapter().decode(&empty, payload.data(), 1, pcm.data()), CODEC_ADAPTER_EMPTY);
}

INSTANTIATE_TEST_SUITE_P(NarrowAndWide, SilkAdapter, ::testing::Values(14, 15));

}  // namespace
