// The AMR-WB frame interface: constant tables, bit orders, packing and
// unpacking, the transmit-type scheduler, the homing procedures and the
// octet-aligned payload entry of the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "amrwb/amrwb.h"
#include "amrwb/amrwb_tables.h"
#include "testing/codec_test_signals.h"

namespace {

// Checks the AMR-WB frame layer from its constants up to decoded sound. Most tests draw seeded
// random parameters, pack them into a frame, and then either unpack it again and compare, or feed
// it to a decoder and compare the 320 output samples. The decoder carries state from frame to
// frame, so the decoder tests compare whole histories: two decoders are given matching sequences,
// and their outputs must stay equal after each step. Homing frames give a known state to start
// such a comparison from. The packers return the byte count, and buffers are cut to it before use.
constexpr int kModes = 9;
constexpr int kFrame = 320;

// One expectation about one table; a table appears twice when two places in it are checked. An
// empty values list checks the size alone.
struct TableAnchor {
  const char* name;
  const int16_t* table;
  size_t size;
  size_t expectedSize;
  size_t at;
  std::vector<int16_t> values;  // expected from index `at` on
};

// Fills the first three fields of TableAnchor, so it depends on their order. The size has to be
// taken here, while t is still an array; the pointer stored beside it no longer knows its length.
#define TABLE(t) #t, t, std::size(t)

std::vector<int16_t> RandomParams(int mode, uint32_t seed) {
  // Entries past the mode's parameter count stay zero, which lets callers compare the whole vector
  // with an unpacked one.
  std::vector<int16_t> params(kAmrWbMaxParams, 0);
  // The mask keeps each value within its field, for example 0 to 63 for a width of 6 bits. A wider
  // value could not survive packing. The seed is a copy, so a caller must change its own to get
  // other parameters.
  for (int i = 0; i < AmrWbParamCount(mode); ++i)
    params[i] =
        static_cast<int16_t>(codec_test::NextRandom(seed) & ((1u << AmrWbParamWidth(mode, i)) - 1));
  return params;
}

std::vector<int16_t> Decode(AmrWbDecoder* decoder, const uint8_t* frame, size_t length) {
  std::vector<int16_t> pcm(kFrame);
  AMRWB_Decoder_Decode(decoder, frame, length, pcm.data());
  return pcm;
}

std::vector<uint8_t> PackSpeech(int mode, const int16_t* params) {
  // Packing writes into a buffer of the largest frame size, and the returned byte count then trims
  // it, so size() is the true frame length that the decoder is given.
  std::vector<uint8_t> frame(kAmrWbMaxFrameBytes);
  frame.resize(
      static_cast<size_t>(AmrWbPackFrame(mode, params, frame.data(), kAmrWbTxSpeech, mode)));
  return frame;
}

// Ties finalisation to scope, so a decoder is released even when a fatal assertion returns early
// from the test. The constructor uses EXPECT because gtest's ASSERT macros cannot be used in a
// constructor.
class Decoder {
 public:
  Decoder() { EXPECT_EQ(AMRWB_Decoder_Initialize(&m_decoder), 0); }
  ~Decoder() { AMRWB_Decoder_Finalize(&m_decoder); }
  AmrWbDecoder* operator->() { return &m_decoder; }
  AmrWbDecoder* get() { return &m_decoder; }

 private:
  AmrWbDecoder m_decoder{};
};

}  // namespace

TEST(AmrWbTables, GeneratedTablesHaveTheirSizesAndAnchorValues) {
  // The tables of 33, 49 and 129 entries are checked at index 0 and at their last index, 32, 48 or
  // 128, so a shifted or truncated table shows at one end. The 31-tap filters are checked at their
  // centre, index 15.
  const TableAnchor anchors[] = {
      {TABLE(kAmrWbPow2Table), 33, 0, {16384}},
      {TABLE(kAmrWbPow2Table), 33, 32, {32767}},
      {TABLE(kAmrWbInvSqrtTable), 49, 0, {32767}},
      {TABLE(kAmrWbInvSqrtTable), 49, 48, {16384}},
      {TABLE(kAmrWbLog2Table), 33, 0, {0}},
      {TABLE(kAmrWbLog2Table), 33, 32, {32767}},
      {TABLE(kAmrWbCosTable), 129, 0, {32767}},
      {TABLE(kAmrWbCosTable), 129, 64, {0}},
      {TABLE(kAmrWbCosTable), 129, 128, {-32768}},
      {TABLE(kAmrWbInterp4Filter), 128, 0, {0, 1, 2, 1, -2, -7, -10, -7, 4, 19, 28, 22}},
      {TABLE(kAmrWbInterp4Filter), 128, 63, {15401}},
      {TABLE(kAmrWbGainCodebook6b), 128, 0, {1566, 1332}},
      {TABLE(kAmrWbGainCodebook7b), 256, 0, {204, 441}},
      {TABLE(kAmrWbDispersionLow), 64, 0, {20182, 9693, 3270, -3437}},
      {TABLE(kAmrWbDispersionMid), 64, 0, {24098, 10460, -5263, -763}},
      {TABLE(kAmrWbUpsampleFilter), 120, 0, {-1, -4, -7, -6, 0, 12, 24, 30, 23, 0}},
      {TABLE(kAmrWbBandPass6k7kFilter), 31, 0, {-32, 47, 32, -27, -369, 1122, -1421, 0, 3798}},
      {TABLE(kAmrWbBandPass6k7kFilter), 31, 15, {22118}},
      {TABLE(kAmrWbLowPass7kFilter), 31, 0, {-21, 47, -89, 146}},
      {TABLE(kAmrWbLowPass7kFilter), 31, 15, {28682}},
      {TABLE(kAmrWbIsfStage1Isf0to8), 256 * 9, 0, {}},
      {TABLE(kAmrWbIsfStage1Isf9to15), 256 * 7, 0, {}},
      {TABLE(kAmrWbIsf46Stage2Isf0to2), 64 * 3, 0, {}},
      {TABLE(kAmrWbIsf46Stage2Isf3to5), 128 * 3, 0, {}},
      {TABLE(kAmrWbIsf46Stage2Isf6to8), 128 * 3, 0, {}},
      {TABLE(kAmrWbIsf46Stage2Isf9to11), 32 * 3, 0, {}},
      {TABLE(kAmrWbIsf46Stage2Isf12to15), 32 * 4, 0, {}},
      {TABLE(kAmrWbIsf36Stage2Isf0to4), 128 * 5, 0, {}},
      {TABLE(kAmrWbIsf36Stage2Isf5to8), 128 * 4, 0, {}},
      {TABLE(kAmrWbIsf36Stage2Isf9to15), 64 * 7, 0, {}},
      {TABLE(kAmrWbSidIsf0to1), 64 * 2, 0, {}},
      {TABLE(kAmrWbSidIsf2to4), 64 * 3, 0, {}},
      {TABLE(kAmrWbSidIsf5to7), 64 * 3, 0, {}},
      {TABLE(kAmrWbSidIsf8to11), 32 * 4, 0, {}},
      {TABLE(kAmrWbSidIsf12to15), 32 * 4, 0, {}},
      {TABLE(kAmrWbHomingFrameMode0),
       18,
       0,
       {0, 49, 131, 84, 5, 50, 29, 2015, 8, 0, 2061, 8, 1, 3560, 8, 0, 2981, 8}},
      {TABLE(kAmrWbHomingFrameMode8), 56, 0, {0, 49, 131, 55, 49, 38, 26, 29}},
  };
  for (const TableAnchor& t : anchors) {
    EXPECT_EQ(t.size, t.expectedSize) << t.name;
    for (size_t i = 0; i < t.values.size(); ++i)
      EXPECT_EQ(t.table[t.at + i], t.values[i]) << t.name << "[" << t.at + i << "]";
  }
  // The filters are symmetric about their centre taps.
  for (const int16_t* fir : {kAmrWbBandPass6k7kFilter, kAmrWbLowPass7kFilter})
    for (int i = 0; i < 15; ++i) EXPECT_EQ(fir[i], fir[30 - i]);
}

TEST(AmrWbFrameFormat, EachBitOrderCoversItsModesParameterBitsExactlyOnce) {
  for (int mode = 0; mode < kModes; ++mode) {
    // One counter for each bit of each parameter. Every position of the order adds one to a
    // counter, so a bit left out ends at 0 and a repeated one at 2 or more.
    std::vector<std::vector<int>> seen(AmrWbParamCount(mode));
    int widthSum = 0;
    for (int i = 0; i < AmrWbParamCount(mode); ++i) {
      seen[i].assign(AmrWbParamWidth(mode, i), 0);
      widthSum += AmrWbParamWidth(mode, i);
    }
    // With the widths adding up to the frame's bit count, the order has exactly as many entries as
    // there are counters.
    ASSERT_EQ(widthSum, AmrWbFrameBits(mode)) << "mode " << mode;
    const int16_t* order = AmrWbBitOrder(mode);
    for (int k = 0; k < AmrWbFrameBits(mode); ++k) {
      // The order is a flat list of pairs: the parameter index, then the weight of the bit within
      // that parameter.
      const int param = order[2 * k], weight = order[2 * k + 1];
      ASSERT_LT(param, AmrWbParamCount(mode)) << "mode " << mode << " bit " << k;
      // Turns the weight into a bit position and back to prove it is a single bit: 8 gives 3 and 1
      // << 3 is 8 again, while 12 gives 2 and 4 does not match.
      const int bit = __builtin_ctz(static_cast<unsigned>(weight));
      ASSERT_EQ(weight, 1 << bit) << "mode " << mode << " bit " << k;
      // These limits must be fatal assertions, since param and bit index the counters next.
      ASSERT_LT(bit, AmrWbParamWidth(mode, param)) << "mode " << mode << " bit " << k;
      ++seen[param][bit];
    }
    for (const auto& bits : seen)
      for (int count : bits) EXPECT_EQ(count, 1) << "mode " << mode;
    EXPECT_EQ(order[0], 0) << "the VAD flag leads every mode";
    EXPECT_EQ(order[1], 1);
  }
}

TEST(AmrWbFrameFormat, PackedFramesUnpackToTheSameParameters) {
  struct Case {
    int frameMode;
    AmrWbTxType txType;
    int announcedMode;
    int16_t receiveType;
  };
  std::vector<Case> cases;
  for (int mode = 0; mode < kModes; ++mode)
    cases.push_back({mode, kAmrWbTxSpeech, mode, kAmrWbRxSpeechGood});
  cases.push_back({kAmrWbModeSid, kAmrWbTxSidFirst, 3, kAmrWbRxSidFirst});
  cases.push_back({kAmrWbModeSid, kAmrWbTxSidUpdate, 8, kAmrWbRxSidUpdate});
  uint32_t seed = 7;
  for (const Case& c : cases) {
    for (int round = 0; round < 20; ++round) {
      // The step gives every round its own parameters, and the fixed start makes a failure
      // repeatable.
      const auto params = RandomParams(c.frameMode, seed += 101);
      uint8_t frame[kAmrWbMaxFrameBytes + 1];
      // The buffer is one byte longer than the largest frame, so even that frame has a marker byte
      // after it to reveal an overrun.
      std::fill(std::begin(frame), std::end(frame), 0xA5);
      const int size = AmrWbPackFrame(c.frameMode, params.data(), frame, c.txType, c.announcedMode);
      ASSERT_EQ(size, AmrWbFrameBytes(c.frameMode)) << "mode " << c.frameMode;
      EXPECT_EQ(frame[size], 0xA5) << "nothing written past the frame";
      const int frameType = c.frameMode == kAmrWbModeSid ? kAmrWbFrameTypeSid : c.frameMode;
      // The type fills the top four bits and quality the next, so mode 2 gives 2 << 1 | 1 = 5. The
      // low three bits of the byte already belong to the parameters, hence the shift.
      EXPECT_EQ(frame[0] >> 3, frameType << 1 | 1) << "frame type and quality bit";
      int16_t unpacked[kAmrWbMaxParams];
      int16_t receiveType, sidMode, quality;
      EXPECT_EQ(AmrWbUnpackFrame(frame, size, unpacked, &receiveType, &sidMode, &quality),
                c.frameMode);
      // Compares all kAmrWbMaxParams entries, not just those the mode uses, so unpacking must also
      // zero the rest of the array, which starts uninitialised here.
      EXPECT_TRUE(std::equal(params.begin(), params.end(), unpacked)) << "mode " << c.frameMode;
      EXPECT_EQ(receiveType, c.receiveType);
      EXPECT_EQ(quality, 1);
      if (c.frameMode != kAmrWbModeSid) continue;
      EXPECT_EQ(sidMode, c.announcedMode);
      // The 5 header bits and 35 comfort-noise bits fill bytes 0 to 4, so the update flag opens
      // byte 5. An update announcing mode 8 gives 0xC0 there, and a first SID announcing mode 3
      // gives 0x18.
      EXPECT_EQ(frame[5] >> 7, c.txType == kAmrWbTxSidUpdate ? 1 : 0) << "STI in bit 7 of byte 5";
      EXPECT_EQ((frame[5] >> 3) & 15, c.announcedMode) << "mode indication in bits 6..3";
      EXPECT_EQ(frame[5] & 7, 0);
    }
  }
  uint8_t noData[2] = {0, 0xA5};
  // A no-data frame is a header alone, 15 << 4 | 8 = 0xF8, and needs no parameters. The unknown
  // mode 11 below yields a size of 0.
  EXPECT_EQ(AmrWbPackFrame(kAmrWbNoData, nullptr, noData, kAmrWbTxNoData, 0), 1);
  EXPECT_EQ(noData[0], 0xF8);
  EXPECT_EQ(AmrWbPackFrame(11, nullptr, noData, kAmrWbTxSpeech, 0), 0);
}

TEST(AmrWbFrameFormat, UnpackClassifiesQualityLossAndShortFrames) {
  const auto params = RandomParams(2, 99);
  const std::vector<uint8_t> speech = PackSpeech(2, params.data());
  uint8_t sid[6];
  AmrWbPackFrame(kAmrWbModeSid, RandomParams(kAmrWbModeSid, 5).data(), sid, kAmrWbTxSidUpdate, 2);
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    int mode;
    int16_t receiveType;
  };
  // Replaces type and quality but keeps the low three bits, which are the first parameter bits of
  // the frame.
  auto withHeader = [](std::vector<uint8_t> frame, uint8_t header) {
    frame[0] = static_cast<uint8_t>((frame[0] & 7) | header);
    return frame;
  };
  const std::vector<uint8_t> sidFrame(sid, sid + 6);
  // Damage is classified by frame type: a truncated speech frame counts as lost, while a truncated
  // SID counts as bad. Type 10 is read as a SID, and its update flag still decides the receive
  // type. An empty input reports type 14, as an explicit speech-lost frame does.
  const Case cases[] = {
      {"good speech", speech, 2, kAmrWbRxSpeechGood},
      {"speech, quality 0", withHeader(speech, 2 << 4), 2, kAmrWbRxSpeechBad},
      {"speech one byte short", std::vector<uint8_t>(speech.begin(), speech.end() - 1), 2,
       kAmrWbRxSpeechLost},
      {"SID, quality 0", withHeader(sidFrame, 9 << 4), kAmrWbModeSid, kAmrWbRxSidBad},
      {"SID one byte short", std::vector<uint8_t>(sid, sid + 5), kAmrWbModeSid, kAmrWbRxSidBad},
      {"frame type 10 as a SID", withHeader(sidFrame, 10 << 4 | 8), kAmrWbModeSid,
       kAmrWbRxSidUpdate},
      {"speech lost", {14 << 4 | 8}, 14, kAmrWbRxSpeechLost},
      {"no data", {0xF8}, 15, kAmrWbRxNoData},
      {"reserved type 12", {12 << 4 | 8}, 12, kAmrWbRxSpeechLost},
      {"empty", {}, 14, kAmrWbRxSpeechLost},
  };
  for (const Case& c : cases) {
    int16_t unpacked[kAmrWbMaxParams], receiveType = -1, sidMode, quality;
    EXPECT_EQ(AmrWbUnpackFrame(c.frame.data(), c.frame.size(), unpacked, &receiveType, &sidMode,
                               &quality),
              c.mode)
        << c.name;
    EXPECT_EQ(receiveType, c.receiveType) << c.name;
  }
}

TEST(AmrWbFrameFormat, SchedulerSendsSidFirstThenAnUpdateEveryEighthFrame) {
  AmrWbTxTypeState st;
  AmrWbTxTypeReset(&st);
  // The scheduler may rewrite the mode through the pointer. It must become no-data exactly when
  // the returned type is no-data, so that packing by mode and by type agree.
  auto next = [&st](int16_t mode) {
    const AmrWbTxType type = AmrWbTxTypeSchedule(&st, &mode);
    EXPECT_EQ(mode == kAmrWbNoData, type == kAmrWbTxNoData);
    return type;
  };
  EXPECT_EQ(next(4), kAmrWbTxSpeech);
  // The first SID is at position 0, the first update at 3 and the next at 11: three frames, then
  // eight. The closing no-data entry shows that an update is not sent twice in a row.
  const AmrWbTxType expected[] = {
      kAmrWbTxSidFirst, kAmrWbTxNoData,    kAmrWbTxNoData, kAmrWbTxSidUpdate, kAmrWbTxNoData,
      kAmrWbTxNoData,   kAmrWbTxNoData,    kAmrWbTxNoData, kAmrWbTxNoData,    kAmrWbTxNoData,
      kAmrWbTxNoData,   kAmrWbTxSidUpdate, kAmrWbTxNoData};
  for (int round = 0; round < 2; ++round) {  // speech restarts the sequence
    for (AmrWbTxType type : expected) EXPECT_EQ(next(kAmrWbModeSid), type);
    EXPECT_EQ(next(0), kAmrWbTxSpeech);
  }
}

TEST(AmrWbHoming, EncoderHomingFrameIsExactly320SamplesOf0x0008) {
  std::vector<int16_t> samples(kFrame, 8);
  EXPECT_TRUE(AmrWbEncoderHomingTest(samples.data()));
  // Changes the last sample, so a test that stopped short of the full frame would still accept it.
  // 12 differs from 8 in a single bit.
  samples[kFrame - 1] = 12;
  EXPECT_FALSE(AmrWbEncoderHomingTest(samples.data()));
  int16_t params[kAmrWbMaxParams] = {};
  AmrWbCopyHomingParams(1, params);
  EXPECT_TRUE(std::equal(params, params + 32, AmrWbHomingParams(1)));
}

TEST(AmrWbHoming, DecoderHomingFramesGiveTheHomingOutputInEveryMode) {
  const std::vector<int16_t> homingOutput(kFrame, 8);
  for (int mode = 0; mode < kModes; ++mode) {
    Decoder decoder;
    const auto homing = PackSpeech(mode, AmrWbHomingParams(mode));
    EXPECT_EQ(Decode(decoder.get(), homing.data(), homing.size()), homingOutput) << "mode " << mode;
    // The second pass starts from the state that the first homing frame left behind, not from a
    // newly initialised decoder.
    EXPECT_EQ(Decode(decoder.get(), homing.data(), homing.size()), homingOutput)
        << "again, mode " << mode;
  }
  // The 23.85 kbit/s test ignores the four high-band gains.
  std::vector<int16_t> params(AmrWbHomingParams(8), AmrWbHomingParams(8) + 56);
  // The indices are 12 apart and end at 55, the last of the 56 parameters.
  for (int index : {19, 31, 43, 55}) params[index] = 15;
  Decoder decoder;
  const auto altered = PackSpeech(8, params.data());
  EXPECT_EQ(Decode(decoder.get(), altered.data(), altered.size()), homingOutput);
}

TEST(AmrWbHoming, AHomingFrameAfterSpeechResetsTheDecoder) {
  const auto speech = PackSpeech(2, RandomParams(2, 3).data());
  const auto homing = PackSpeech(2, AmrWbHomingParams(2));
  Decoder fresh, used;
  Decode(used.get(), speech.data(), speech.size());
  // This output is not compared, because the frame is still decoded with the state left by the
  // speech.
  Decode(used.get(), homing.data(), homing.size());  // decoded, then the decoder resets
  EXPECT_EQ(Decode(used.get(), homing.data(), homing.size()), std::vector<int16_t>(kFrame, 8));
  // After the reset the decoder behaves as a fresh one.
  Decode(fresh.get(), homing.data(), homing.size());
  // Both decoders have just decoded a homing frame, so any difference here would be speech state
  // that outlived the reset.
  EXPECT_EQ(Decode(used.get(), speech.data(), speech.size()),
            Decode(fresh.get(), speech.data(), speech.size()));
}

TEST(AmrWbPayload, PayloadsDecodeLikeTheirFramesAndDamagedOnesAreConcealed) {
  // Octet-aligned payload of a frame: header F FT(4) Q 00, bits from byte 1.
  auto toPayload = [](const std::vector<uint8_t>& frame, int frameType, int quality) {
    // The bits are rounded up to whole bytes after the header byte. The zero fill supplies the
    // padding and lets the loop set bits with OR.
    std::vector<uint8_t> payload(1 + (AmrWbFrameBits(frameType) + 7) / 8, 0);
    payload[0] = static_cast<uint8_t>(frameType << 3 | quality << 2);
    for (int k = 0; k < AmrWbFrameBits(frameType); ++k) {
      // Parameter bit k sits at bit 5 + k of the frame and moves to bit 8 + k of the payload. For
      // k = 3 that is from the top bit of byte 1 to bit 4 of byte 1.
      const int bit = (frame[(5 + k) / 8] >> (7 - (5 + k) % 8)) & 1;
      payload[1 + k / 8] |= static_cast<uint8_t>(bit << (7 - k % 8));
    }
    return payload;
  };
  uint32_t seed = 11;
  std::vector<std::vector<uint8_t>> frames;
  // The two decoders advance in step, one fed frames and the other payloads. A call made on only
  // one of them would break later comparisons, unless it leaves the state alone.
  Decoder byFrame, byPayload;
  for (int f = 0; f < 12; ++f) {
    // Runs through modes 0 to 8, then 0 and 1 again, and ends with a SID.
    const int mode = f == 11 ? kAmrWbModeSid : f % kModes;
    const auto params = RandomParams(mode, seed += 13);
    std::vector<uint8_t> frame(kAmrWbMaxFrameBytes);
    frame.resize(static_cast<size_t>(
        AmrWbPackFrame(mode, params.data(), frame.data(), kAmrWbTxSidUpdate, 4)));
    frames.push_back(frame);
    const int type = frame[0] >> 4;
    const auto payload = toPayload(frame, type, 1);
    std::vector<uint8_t> packed(kAmrWbMaxFrameBytes);
    packed.resize(static_cast<size_t>(
        AmrWbPackPayload(mode, params.data(), packed.data(), kAmrWbTxSidUpdate, 4)));
    EXPECT_EQ(packed, payload) << "mode " << mode;
    std::vector<int16_t> pcm(kFrame);
    ASSERT_EQ(AmrWbDecodePayload(byPayload.get(), payload.data(), payload.size(), pcm.data()),
              kAmrWbPayloadDecoded);
    EXPECT_EQ(pcm, Decode(byFrame.get(), frame.data(), frame.size()));
  }
  // A payload one byte short is a lost frame; one byte too long is refused
  // and leaves the decoder untouched; the no-data header decodes as no data.
  const auto payload = toPayload(frames[3], 3, 1);
  // The two header layouts differ: a frame has its type in bits 7 to 4 and quality in bit 3, a
  // payload has them one place lower. No data is therefore 0xF8 as a frame but 0x7C as a payload.
  const uint8_t lost[] = {14 << 4 | 8};
  const uint8_t noDataFrame[] = {0xF8};
  const uint8_t noDataPayload[] = {15 << 3 | 4};
  std::vector<int16_t> pcm(kFrame, 77), expected(kFrame);
  EXPECT_EQ(AmrWbDecodePayload(byPayload.get(), payload.data(), payload.size() - 1, pcm.data()),
            kAmrWbPayloadDecoded);
  AMRWB_Decoder_Decode(byFrame.get(), lost, 1, expected.data());
  EXPECT_EQ(pcm, expected);
  std::vector<uint8_t> tooLong = payload;
  tooLong.push_back(0);
  // Marks the buffer again, since the previous call overwrote it; the refused payload must leave
  // these values in place.
  std::fill(pcm.begin(), pcm.end(), 77);
  EXPECT_EQ(AmrWbDecodePayload(byPayload.get(), tooLong.data(), tooLong.size(), pcm.data()),
            kAmrWbPayloadTooLong);
  EXPECT_EQ(pcm, std::vector<int16_t>(kFrame, 77));
  EXPECT_EQ(AmrWbDecodePayload(byPayload.get(), noDataPayload, 1, pcm.data()),
            kAmrWbPayloadDecoded);
  // The other decoder never saw the over-long payload, so equal output here also shows that
  // refusing it changed no state that this frame depends on.
  AMRWB_Decoder_Decode(byFrame.get(), noDataFrame, 1, expected.data());
  EXPECT_EQ(pcm, expected);
  // A length of zero also counts as decoded, not as refused. Only the status is checked, and the
  // decoders are no longer in step afterwards.
  EXPECT_EQ(AmrWbDecodePayload(byPayload.get(), payload.data(), 0, pcm.data()),
            kAmrWbPayloadDecoded);
}
