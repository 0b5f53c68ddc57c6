// The codec dispatch: which codec types it serves, G.711 through it, the
// AMR mode calls and the default codec table.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qor_codec_config.h"
#include "qor_codec_payload.h"
#include "testing/silk_packet_builder.h"

namespace {

T_Qor_CodecConfig Codec(T_Qor_UInt8 type) {
  T_Qor_CodecConfig config{};
  config.codecType = type;
  config.clockRate = 8000;
  config.frameMs = 20;
  return config;
}

// Stands in for an engine where a call just needs a handle that is not null. The static gives an
// address that stays valid, but there is no engine behind it, so it must not go to a call that
// looks inside.
T_Qor_CodecEngine FakeEngine() {
  static int engine;
  return reinterpret_cast<T_Qor_CodecEngine>(&engine);
}

TEST(CodecDispatch, OnlyTheBuiltCodecsGetAState) {
  for (int type = 0; type < 20; ++type) {
    SCOPED_TRACE(type);
    const T_Qor_CodecConfig config = Codec(static_cast<T_Qor_UInt8>(type));
    // Refused with 11 are 0, 13 and everything from 16 up.
    const bool built = (type >= 1 && type <= 12) || type == 14 || type == 15;
    const T_Qor_Status expected = built ? 10 : 11;
    T_Qor_CodecDecoderState hDecoder = nullptr;
    T_Qor_CodecEncoderState hEncoder = nullptr;
    EXPECT_EQ(Qor_CodecDecoderInitialize(&hDecoder, &config), expected);
    EXPECT_EQ(Qor_CodecEncoderInitialize(&hEncoder, &config), expected);
    // A handle must be set exactly when the call succeeds, so a refused type leaves the null it
    // started with.
    EXPECT_EQ(hDecoder != nullptr, expected == 10);
    EXPECT_EQ(hEncoder != nullptr, expected == 10);
    // Runs for the refused types too, where the handle is null. Afterwards the handle has to be
    // null in every case, which keeps a second finalize harmless.
    Qor_CodecDecoderFinalize(&hDecoder);
    Qor_CodecEncoderFinalize(&hEncoder);
    EXPECT_EQ(hDecoder, nullptr);
    EXPECT_EQ(hEncoder, nullptr);
  }
}

TEST(CodecDispatch, MissingArgumentsAreRefused) {
  const T_Qor_CodecConfig config = Codec(1);
  // Two statuses are kept apart: 22 for a missing place to put the handle, 12 for a call on a null
  // state.
  EXPECT_EQ(Qor_CodecDecoderInitialize(nullptr, &config), 22);
  EXPECT_EQ(Qor_CodecEncoderInitialize(nullptr, &config), 22);
  T_Qor_UInt8 payload[4] = {};
  T_Qor_Int16 samples[4] = {};
  T_Qor_UInt16 count = 4;
  EXPECT_EQ(Qor_CodecDecode(nullptr, payload, 4, samples, &count), 12);
  EXPECT_EQ(Qor_CodecEncode(nullptr, samples, 4, payload, &count), 12);
  T_Qor_CodecDecoderState hDecoder = nullptr;
  Qor_CodecDecoderFinalize(&hDecoder);  // an empty handle is nothing to do
  Qor_CodecDecoderFinalize(nullptr);
}

TEST(CodecDispatch, G711PassesThroughWithTheLengthsOfItsPayload) {
  for (T_Qor_UInt8 type : {1, 2}) {
    SCOPED_TRACE(static_cast<int>(type));
    const T_Qor_CodecConfig config = Codec(type);
    T_Qor_CodecEncoderState hEncoder = nullptr;
    T_Qor_CodecDecoderState hDecoder = nullptr;
    ASSERT_EQ(Qor_CodecEncoderInitialize(&hEncoder, &config), 10);
    ASSERT_EQ(Qor_CodecDecoderInitialize(&hDecoder, &config), 10);
    std::vector<T_Qor_Int16> pcm(160);
    // Steps through nearly the whole 16-bit range. The arithmetic is unsigned and the cast folds
    // it back: i = 0 gives -30000, i = 158 gives 32726, and i = 159 reaches 33123, which becomes
    // -32413.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<T_Qor_Int16>(i * 397 - 30000);
    std::vector<T_Qor_UInt8> payload(200);
    T_Qor_UInt16 length = static_cast<T_Qor_UInt16>(payload.size());
    // G.711 codes one byte a sample and has no fixed frame here: 80 samples give 80 bytes, and 160
    // on the same state give 160.
    ASSERT_EQ(Qor_CodecEncode(hEncoder, pcm.data(), 80, payload.data(), &length), 10);
    EXPECT_EQ(length, 80);
    // The first call left 80 in length, which would be too little room for the next 160 bytes.
    length = static_cast<T_Qor_UInt16>(payload.size());
    ASSERT_EQ(Qor_CodecEncode(hEncoder, pcm.data(), 160, payload.data(), &length), 10);
    ASSERT_EQ(length, 160);

    std::vector<T_Qor_Int16> out(200);
    T_Qor_UInt16 count = static_cast<T_Qor_UInt16>(out.size());
    ASSERT_EQ(Qor_CodecDecode(hDecoder, payload.data(), 160, out.data(), &count), 10);
    EXPECT_EQ(count, 160);
    std::vector<T_Qor_Int16> expected(160);
    // The expected samples come from the G.711 functions called directly, u-law for type 1 and
    // A-law for type 2, on the payload that the dispatch encoder made.
    T_Qor_UInt32 written = 0;
    (type == 1 ? Qor_G711UlawDecode : Qor_G711AlawDecode)(payload.data(), 160, expected.data(),
                                                          &written);
    EXPECT_EQ(std::vector<T_Qor_Int16>(out.begin(), out.begin() + 160), expected);
    Qor_CodecEncoderFinalize(&hEncoder);
    Qor_CodecDecoderFinalize(&hDecoder);
  }
}

// A payload longer than the sample room, or samples beyond the payload
// room, would be written past the caller's buffer: they are refused.
TEST(CodecDispatch, WritesNeverPassTheCallersRoom) {
  const T_Qor_CodecConfig config = Codec(1);
  T_Qor_CodecEncoderState hEncoder = nullptr;
  T_Qor_CodecDecoderState hDecoder = nullptr;
  ASSERT_EQ(Qor_CodecEncoderInitialize(&hEncoder, &config), 10);
  ASSERT_EQ(Qor_CodecDecoderInitialize(&hDecoder, &config), 10);
  // 161 elements against a stated room of 160: the call must go by the room it was told. The fill
  // values 0xFF and 7 show whether a refused call wrote to the start of the buffer.
  std::vector<T_Qor_UInt8> payload(161, 0xFF);
  std::vector<T_Qor_Int16> samples(161, 7);
  T_Qor_UInt16 room = 160;
  EXPECT_EQ(Qor_CodecDecode(hDecoder, payload.data(), 161, samples.data(), &room), 27);
  EXPECT_EQ(samples[0], 7);
  // Set again, as the first call had it by pointer.
  room = 160;
  EXPECT_EQ(Qor_CodecEncode(hEncoder, samples.data(), 161, payload.data(), &room), 27);
  EXPECT_EQ(payload[0], 0xFF);
  Qor_CodecEncoderFinalize(&hEncoder);
  Qor_CodecDecoderFinalize(&hDecoder);
}

// A SILK payload is one packet of one to five frames: all of them come out
// of one call when the room takes them, else the call is refused.
TEST(CodecDispatch, SilkPacketsDecodeWholeOrAreRefused) {
  const struct {
    T_Qor_UInt8 type;
    // Samples of one 20 ms frame: 160 at 8 kHz for type 14, 320 at 16 kHz for type 15.
    T_Qor_UInt16 frame;
  } cases[] = {{14, 160}, {15, 320}};
  for (const auto& c : cases) {
    T_Qor_CodecDecoderState hDecoder = nullptr;
    const T_Qor_CodecConfig config = Codec(c.type);
    ASSERT_EQ(Qor_CodecDecoderInitialize(&hDecoder, &config), 10);
    std::vector<T_Qor_UInt8> packet = silk_test::RandomPacket(21, 1, 4);
    std::vector<T_Qor_Int16> samples(4096);
    T_Qor_UInt16 count = 4096;
    EXPECT_EQ(Qor_CodecDecode(hDecoder, packet.data(), static_cast<T_Qor_UInt16>(packet.size()),
                              samples.data(), &count),
              10);
    // The packet holds four frames, so one call gives 640 samples for type 14 and 1280 for type
    // 15.
    EXPECT_EQ(count, 4 * c.frame);
    // Room for three of the four frames, 480 or 960 samples. The call must answer 27 rather than
    // hand out the first three.
    count = static_cast<T_Qor_UInt16>(3 * c.frame);
    EXPECT_EQ(Qor_CodecDecode(hDecoder, packet.data(), static_cast<T_Qor_UInt16>(packet.size()),
                              samples.data(), &count),
              27);
    Qor_CodecDecoderFinalize(&hDecoder);
  }
}

// SILK frames through the dispatch: one packet a frame within the band's
// budget, decoded back to a frame.
TEST(CodecDispatch, SilkFramesEncodeWithinTheirBudget) {
  const struct {
    T_Qor_UInt8 type;
    T_Qor_UInt16 frame;
    T_Qor_UInt16 budget;
  } cases[] = {{14, 160, 35}, {15, 320, 60}};
  for (const auto& c : cases) {
    const T_Qor_CodecConfig config = Codec(c.type);
    T_Qor_CodecEncoderState hEncoder = nullptr;
    T_Qor_CodecDecoderState hDecoder = nullptr;
    ASSERT_EQ(Qor_CodecEncoderInitialize(&hEncoder, &config), 10);
    ASSERT_EQ(Qor_CodecDecoderInitialize(&hDecoder, &config), 10);
    std::vector<T_Qor_Int16> samples(c.frame), out(c.frame);
    for (int k = 0; k < 20; ++k) {
      // The phase runs on over the frames through k * c.frame + i, so the encoder sees one steady
      // tone without a jump at each frame start.
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<T_Qor_Int16>(8000 * std::sin(0.05 * static_cast<double>(k * c.frame + i)));
      // The buffer is exactly the budget and the same number goes in as room, so the encoder has
      // to fit its packet into 35 or 60 bytes and still answer 10.
      std::vector<T_Qor_UInt8> payload(c.budget);
      T_Qor_UInt16 length = c.budget;
      ASSERT_EQ(Qor_CodecEncode(hEncoder, samples.data(), c.frame, payload.data(), &length), 10);
      EXPECT_GT(length, 0);
      EXPECT_LE(length, c.budget);
      // Room for exactly one frame, so a packet that held more would be refused here.
      T_Qor_UInt16 count = c.frame;
      EXPECT_EQ(Qor_CodecDecode(hDecoder, payload.data(), length, out.data(), &count), 10);
      EXPECT_EQ(count, c.frame);
    }
    Qor_CodecEncoderFinalize(&hEncoder);
    Qor_CodecDecoderFinalize(&hDecoder);
  }
}

TEST(CodecDispatch, AmrModesBelongToAmrEncodersOnly) {
  const T_Qor_CodecConfig config = Codec(1);
  T_Qor_CodecEncoderState hEncoder = nullptr;
  ASSERT_EQ(Qor_CodecEncoderInitialize(&hEncoder, &config), 10);
  T_Qor_UInt16 modeBit = 0;
  // Type 1 is G.711, a valid state without AMR modes: both calls answer 22. A null state is told
  // apart from it by 12.
  EXPECT_EQ(Qor_CodecSetAmrMode(hEncoder, 2), 22);
  EXPECT_EQ(Qor_CodecGetAmrMode(hEncoder, &modeBit), 22);
  EXPECT_EQ(Qor_CodecSetAmrMode(nullptr, 2), 12);
  EXPECT_EQ(Qor_CodecGetAmrMode(nullptr, &modeBit), 12);
  Qor_CodecEncoderFinalize(&hEncoder);
}

TEST(CodecDispatch, DefaultTableListsFifteenCodecs) {
  T_Qor_UInt32 count = 0;
  EXPECT_EQ(Qor_CodecEngineGetCodecCount(FakeEngine(), &count), 10);
  EXPECT_EQ(count, 15u);
  EXPECT_EQ(Qor_CodecEngineGetCodecCount(nullptr, &count), 12);
  // The call below gets no size, so the caller must provide all 15 entries that the count
  // announced.
  std::vector<T_Qor_CodecConfig> codecs(15);
  ASSERT_EQ(Qor_CodecEngineGetDefaultCodecs(FakeEngine(), codecs.data()), 10);
  struct Row {
    T_Qor_UInt16 rate;
    T_Qor_UInt32 minRate, maxRate;
    T_Qor_UInt8 frameMs;
    // In modeSet bit 1 + m stands for mode m, as in the mode calls. 510 is 2 + 4 + ... + 256, the
    // eight AMR-NB rates; 1022 adds 512 for the ninth AMR-WB rate.
    T_Qor_UInt16 maxPacketMs, modeSet;
  };
  const Row rows[15] = {
      {8000, 64000, 64000, 10, 200, 0},    {8000, 64000, 64000, 10, 200, 0},
      {8000, 4750, 12200, 20, 240, 510},   {8000, 4750, 12200, 20, 240, 510},
      {16000, 6600, 23850, 20, 240, 1022}, {16000, 6600, 23850, 20, 240, 1022},
      {8000, 2150, 24600, 20, 240, 0},     {16000, 3950, 42200, 20, 240, 0},
      {32000, 3950, 42200, 20, 240, 0},    {16000, 48000, 48000, 20, 240, 0},
      {8000, 13000, 13000, 20, 240, 0},    {8000, 15200, 15200, 20, 240, 0},
      {16000, 32000, 32000, 20, 240, 0},   {8000, 32000, 32000, 20, 240, 0},
      {16000, 32000, 32000, 20, 240, 0},
  };
  for (size_t i = 0; i < codecs.size(); ++i) {
    SCOPED_TRACE(i);
    const T_Qor_CodecConfig& codec = codecs[i];
    // Entry i holds type i + 1, so the table runs from 1 to 15 without a gap. Type 13 is listed as
    // well, although the dispatch gives it no state.
    EXPECT_EQ(codec.codecType, i + 1);
    EXPECT_EQ(codec.flag, 1);
    EXPECT_EQ(codec.channels, 1);
    EXPECT_EQ(codec.clockRate, rows[i].rate);
    EXPECT_EQ(codec.minBitRate, rows[i].minRate);
    EXPECT_EQ(codec.maxBitRate, rows[i].maxRate);
    EXPECT_EQ(codec.frameMs, rows[i].frameMs);
    EXPECT_EQ(codec.packetMs, 20);
    EXPECT_EQ(codec.maxPacketMs, rows[i].maxPacketMs);
    EXPECT_EQ(codec.amrModeSet, rows[i].modeSet);
  }
  // Types 3 and 4 have equal rows above, so the option bytes are checked apart: index 4 for the
  // one, index 5 for the other.
  EXPECT_EQ(codecs[2].amrOptions[4], 1);
  EXPECT_EQ(codecs[3].amrOptions[5], 1);
  EXPECT_EQ(codecs[0].amrOptions[0], 0);
  // Fixes the struct's layout size: a field added or widened in the config shows up here.
  EXPECT_EQ(sizeof(T_Qor_CodecConfig), 36u);
  // Starts at 9 so that the 0 expected afterwards must have been written by the call.
  T_Qor_UInt8 flag = 9;
  EXPECT_EQ(Qor_CodecEngineGetFeature(FakeEngine(), &flag), 10);
  EXPECT_EQ(flag, 0);
}

}  // namespace
