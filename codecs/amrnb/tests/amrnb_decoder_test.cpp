// Decoder behaviour: homing, payload length rules, concealment of frame types
// without speech, the bad-frame state machine and the output stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

#include "amrnb_dec_internal.h"

namespace {

// Plain value type: the tests rely on copying a Decoder to split one history into two independent
// branches, so the state has to stay copyable by assignment.
struct Decoder {
  AmrNbDecoderState st;
  Decoder() { AmrNbDecoderInit(&st, &kAmrNbTables); }
  // The expectation on the status covers concealment as well: a lost or truncated payload must
  // also report kAmrNbPayloadDecoded. A test that expects a refusal has to call AmrNbDecodePayload
  // itself.
  std::vector<int16_t> Decode(const std::vector<uint8_t>& payload) {
    std::vector<int16_t> out(kAmrNbFrame);
    EXPECT_EQ(AmrNbDecodePayload(&st, payload.data(), payload.size(), out.data()),
              kAmrNbPayloadDecoded);
    return out;
  }
};

// The bits pass through two orders: AmrNbParamsToBits writes them parameter by parameter, and
// AmrNbSortBits rearranges them into payload order before packing. The bad-frame test below runs
// the same chain backwards.
std::vector<uint8_t> Pack(const int16_t* params, int mode) {
  int16_t bits[kAmrNbMaxBits];
  int16_t sorted[kAmrNbMaxBits];
  uint8_t payload[kAmrNbPackedBytes];
  AmrNbParamsToBits(params, bits, mode);
  AmrNbSortBits(bits, sorted, mode);
  AmrNbPackPayload(sorted, payload, mode);
  return std::vector<uint8_t>(payload, payload + AmrNbPayloadSize(mode));
}

std::vector<uint8_t> HomingPayload(int mode) {
  return Pack(kAmrNbTables.decoderHomingFrame[mode], mode);
}

// Random but valid speech frames of a mode.
std::vector<std::vector<uint8_t>> RandomFrames(int mode, int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < count; k++) {
    std::vector<uint8_t> p(AmrNbPayloadSize(mode));
    // The header byte has the frame type from bit 3 upwards and the quality bit at 0x04: mode 7
    // gives 0x38 | 0x04 = 0x3C. Only the bytes after it are random, so the frame stays a good
    // speech frame of the right length.
    p[0] = static_cast<uint8_t>((mode << 3) | 0x04);
    for (size_t i = 1; i < p.size(); i++) {
      p[i] = static_cast<uint8_t>(rng());
    }
    frames.push_back(p);
  }
  return frames;
}

class AmrNbHoming : public ::testing::TestWithParam<int> {};

TEST_P(AmrNbHoming, ReferenceEncoderTurnsTheEncoderHomingFrameIntoOurDecoderHomingFrame) {
  const int mode = GetParam();
  void* enc = Encoder_Interface_init(0);
  int16_t speech[kAmrNbFrame];
  std::fill(speech, speech + kAmrNbFrame, 0x0008);
  uint8_t out[64];
  int n = Encoder_Interface_Encode(enc, static_cast<Mode>(mode), speech, out, 0);
  Encoder_Interface_exit(enc);
  // Comparing whole vectors checks the length and the header byte along with the coded bits.
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), HomingPayload(mode));
}

TEST_P(AmrNbHoming, HomingFrameResetsTheDecoderAndTwoInARowGiveTheHomingOutput) {
  const int mode = GetParam();
  auto before = RandomFrames(mode, 12, 1);
  auto after = RandomFrames(mode, 8, 2);
  Decoder used;
  for (const auto& p : before) {
    used.Decode(p);
  }
  // The output is ignored here because the decoder is not yet in its initial state; what matters
  // is the state this frame leaves behind for the loop below.
  used.Decode(HomingPayload(mode));
  // After the homing frame the decoder is in its initial state: it continues
  // exactly as a freshly created reference decoder. (The reference's own
  // payload interface does not apply the homing rules, so it is only the
  // judge of the initial state.)
  void* fresh = Decoder_Interface_init();
  for (const auto& p : after) {
    std::vector<int16_t> expected(kAmrNbFrame);
    Decoder_Interface_Decode(fresh, p.data(), expected.data(), 0);
    EXPECT_EQ(used.Decode(p), expected);
  }
  Decoder_Interface_exit(fresh);
  auto isHomingOutput = [](const std::vector<int16_t>& out) {
    return std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0x0008; });
  };
  // The two calls get the same payload and differ only in the state they find. The first comes
  // after speech, so it is decoded normally and then resets the decoder; the second finds the
  // reset state and yields the constant 0x0008 output.
  EXPECT_FALSE(isHomingOutput(used.Decode(HomingPayload(mode))));
  EXPECT_TRUE(isHomingOutput(used.Decode(HomingPayload(mode))));

  // A fresh decoder compares only the first sub-frame: a homing first
  // sub-frame followed by anything gives the homing output.
  int16_t params[kAmrNbMaxParams] = {};
  AmrNbCopy(kAmrNbTables.decoderHomingFrame[mode], params, AmrNbParamCount(mode));
  // Flipping the lowest bit of the last parameter changes only the end of the frame and keeps the
  // value within its bit width, so the first sub-frame still matches.
  params[AmrNbParamCount(mode) - 1] ^= 1;
  Decoder homed;
  EXPECT_TRUE(isHomingOutput(homed.Decode(Pack(params, mode))));
  EXPECT_FALSE(isHomingOutput(homed.Decode(after[0])));
}

INSTANTIATE_TEST_SUITE_P(AllModes, AmrNbHoming, ::testing::Range(0, 8));

TEST(AmrNbPayload, ShortPayloadsAndFrameTypesWithoutSpeechAreConcealedAsLostFrames) {
  auto frames = RandomFrames(7, 6, 3);
  // Type 15 with the quality bit set: (15 << 3) | 0x04 = 0x7C. This is the yardstick that the
  // other lost forms are compared with.
  const std::vector<uint8_t> noData = {0x7C};
  std::vector<std::vector<uint8_t>> lostForms = {
      {},                                                            // empty
      std::vector<uint8_t>(frames[0].begin(), frames[0].end() - 1),  // one byte short
      {0x74},                 // no data, quality bit set (type 14)
      {0x4C, 0, 0, 0, 0, 0},  // type 9
      {0x5C},                 // type 11
      {0x3C, 1, 2, 3},        // mode 7 cut short
  };
  for (const auto& lost : lostForms) {
    Decoder a;
    Decoder b;
    // Three good frames give the concealment some real history to work from, identical in both
    // decoders.
    for (int k = 0; k < 3; k++) {
      a.Decode(frames[k]);
      b.Decode(frames[k]);
    }
    EXPECT_EQ(a.Decode(lost), b.Decode(noData)) << "form of " << lost.size() << " bytes";
    // Equal concealed output does not prove equal state, so a good frame follows to reveal any
    // difference left in the memories.
    EXPECT_EQ(a.Decode(frames[3]), b.Decode(frames[3]));
  }
}

TEST(AmrNbPayload, FrameRecordWithAModeBeyondTheSpeechModesIsConcealed) {
  Decoder a;
  a.Decode(RandomFrames(2, 1, 8)[0]);
  AmrNbCodecFrameRecord frame{};
  frame.type = kAmrNbRxSpeechGood;
  for (int16_t& p : frame.params) {
    p = 0x7FFF;  // values no speech mode's parameter can hold
  }
  std::vector<int16_t> out(kAmrNbFrame);
  for (int mode : {8, 9, 15, -1}) {
    // Both copies start from the same one-frame history, so no mode in the list is affected by the
    // one before it.
    Decoder c = a;
    AmrNbDecodeFrame(&frame, out.data(), &c.st, mode);
    Decoder d = a;
    EXPECT_EQ(out, d.Decode({0x7C})) << "mode " << mode;
  }
}

TEST(AmrNbPayload, OverlongPayloadIsRefusedAndLeavesTheDecoderUntouched) {
  auto frames = RandomFrames(3, 4, 4);
  Decoder a;
  a.Decode(frames[0]);
  // The copy must be taken before the refused calls, as it stands for the decoder that never saw
  // them.
  Decoder b = a;
  std::vector<uint8_t> longer = frames[1];
  longer.push_back(0);
  // 1234 is 8 * 154 + 2, so its low bits are not clear and no decoded sample could equal it by
  // chance.
  std::vector<int16_t> out(kAmrNbFrame, 1234);
  EXPECT_EQ(AmrNbDecodePayload(&a.st, longer.data(), longer.size(), out.data()),
            kAmrNbPayloadTooLong);
  EXPECT_EQ(out[0], 1234);
  const uint8_t longNoData[2] = {0x7C, 0};
  EXPECT_EQ(AmrNbDecodePayload(&a.st, longNoData, 2, out.data()), kAmrNbPayloadTooLong);
  EXPECT_EQ(a.Decode(frames[2]), b.Decode(frames[2]));
}

TEST(AmrNbPayload, OutputSamplesHaveTheirThreeLowBitsClear) {
  for (int mode = 0; mode < 8; mode++) {
    Decoder d;
    for (const auto& p : RandomFrames(mode, 5, 5 + mode)) {
      for (int16_t s : d.Decode(p)) {
        ASSERT_EQ(s & 7, 0);
      }
    }
  }
}

TEST(AmrNbConcealment, BadFrameStateClimbsToSixAndRecoversThroughFive) {
  AmrNbDecoderState st;
  AmrNbDecoderInit(&st, &kAmrNbTables);
  auto frames = RandomFrames(4, 1, 6);
  int16_t bits[kAmrNbMaxBits];
  int16_t ordered[kAmrNbMaxBits];
  AmrNbCodecFrameRecord frame{};
  // Here bits holds the payload order and ordered the parameter order that AmrNbBitsToParams
  // needs.
  AmrNbUnpackPayload(frames[0].data(), frames[0].size(), bits);
  AmrNbUnsortBits(bits, ordered, 4);
  AmrNbBitsToParams(ordered, frame.params, 4);
  int16_t out[kAmrNbFrame];
  // receive type per frame, and the state expected after it
  const struct {
    int16_t type;
    // Bad frames raise the state by one up to 6, where it holds, and type 7 counts like type 3. A
    // good frame takes 6 to 5 and the next one takes 5 to 0; the first good frame after
    // initialisation also leaves 5.
    int16_t state;
  } steps[] = {{0, 5}, {0, 0}, {3, 1}, {3, 2}, {7, 3}, {3, 4},
               {3, 5}, {3, 6}, {3, 6}, {0, 5}, {0, 0}};
  for (const auto& step : steps) {
    frame.type = step.type;
    AmrNbDecodeFrame(&frame, out, &st, 4);
    EXPECT_EQ(st.badFrameState, step.state) << "after receive type " << step.type;
    EXPECT_LE(st.sharpening, 13017);
  }
}

TEST(AmrNbOutputStage, OutputFilterRemovesDcAndSaturates) {
  AmrNbDecoderState st;
  AmrNbDecoderInit(&st, &kAmrNbTables);
  int16_t frame[kAmrNbFrame];
  for (int k = 0; k < 20; k++) {
    // The filter works in place, so the constant input has to be written again for each pass,
    // while st carries the filter memory on until the offset has died away.
    std::fill(frame, frame + kAmrNbFrame, 4000);
    AmrNbOutputFilter(&st, frame);
  }
  EXPECT_LE(std::abs(frame[kAmrNbFrame - 1]), 2);

  // Clears the memory left by the constant input, which would otherwise add to the response of the
  // single sample.
  AmrNbDecoderInit(&st, &kAmrNbTables);
  std::fill(frame, frame + kAmrNbFrame, 0);
  frame[0] = 30000;  // a step to full scale overshoots the doubled range
  AmrNbOutputFilter(&st, frame);
  // Doubled, 30000 is 60000, which wrapped to 16 bits would read -5536; the exact limit shows that
  // the output is clamped instead.
  EXPECT_EQ(frame[0], 32767);
  std::fill(frame, frame + kAmrNbFrame, 0);
  frame[0] = -30000;
  AmrNbDecoderInit(&st, &kAmrNbTables);
  AmrNbOutputFilter(&st, frame);
  EXPECT_EQ(frame[0], -32768);
}

TEST(AmrNbOutputStage, SilentSynthesisStaysSilentAndZeroesTheGainControl) {
  AmrNbDecoderState st;
  AmrNbDecoderInit(&st, &kAmrNbTables);
  int16_t speech[kAmrNbFrame] = {};
  int16_t lpc4[4 * kAmrNbLpcSize] = {};
  for (int i = 0; i < 4; i++) {
    // One coefficient set per sub-frame, all four from the initial LSPs, so the post-filter has
    // valid filters although no frame was decoded.
    AmrNbLspToLpc(kAmrNbTables.lspInitial, &lpc4[i * kAmrNbLpcSize]);
  }
  AmrNbPostFilter(&st, &kAmrNbTables, 7, speech, lpc4);
  EXPECT_EQ(st.agcGain, 0);
  EXPECT_TRUE(std::all_of(speech, speech + kAmrNbFrame, [](int16_t s) { return s == 0; }));
}

}  // namespace
