// AMR-WB fixed-point primitives and the decoder's concealment state machine.
#include <gtest/gtest.h>

#include <vector>

#include "amrwb/amrwb.h"
#include "amrwb/amrwb_dec_internal.h"
#include "amrwb/amrwb_tables.h"

// Each group of checks pins a primitive at an input where its normal path is cut short or its
// table index is 0, so the expected values can be worked out by hand.
TEST(AmrWbPrimitives, EdgeValuesFollowTheFixedPointRules) {
  // 21845 * 31821 + 13849 is 695143594, of which the generator keeps the low 16 bits, 3242. The
  // new seed is also the return value.
  int16_t seed = 21845;
  EXPECT_EQ(AmrWbRandom(&seed), static_cast<int16_t>((21845 * 31821 + 13849) & 0xFFFF));
  struct Norm {
    int32_t x;
    int16_t n16, n32;
  };
  // Zero and -1 take early exits, since shifting them would never reach the normalised range. For
  // -32768 the complement 32767 is counted: it already fills 16 bits, but needs 16 shifts to fill
  // 32.
  for (const Norm& c : {Norm{0, 0, 0}, Norm{1, 14, 30}, Norm{0x4000, 0, 16}, Norm{-1, 15, 31},
                        Norm{-32768, 0, 16}}) {
    EXPECT_EQ(AmrWbNorm16(static_cast<int16_t>(c.x)), c.n16) << c.x;
    EXPECT_EQ(AmrWbNorm32(c.x), c.n32) << c.x;
  }
  // Zero and negative inputs have no inverse root and give the largest value instead. -5 stays
  // negative after its 28 normalising shifts, so it reaches the same exit as 0.
  EXPECT_EQ(AmrWbInvSqrt(0), INT32_MAX);
  EXPECT_EQ(AmrWbInvSqrt(-5), INT32_MAX);
  EXPECT_EQ(AmrWbPow2(14, 0), 16384);
  int16_t exponent, fraction;
  // 2^16 needs 14 shifts to reach 2^30, so the exponent is 30 - 14 = 16, and the remaining bits
  // select the first table entry with no remainder.
  AmrWbLog2(1 << 16, &exponent, &fraction);
  EXPECT_EQ(exponent, 16);
  EXPECT_EQ(fraction, 0);
}

// Scaling a signal is the standard's saturating shift of each sample's high
// word (a right shift rounds by a saturating add first): every sample, every
// shift, including the sums that saturate at the top.
TEST(AmrWbPrimitives, ScalingIsTheSaturatedShiftOfTheHighWord) {
  std::vector<int16_t> all(65536);
  for (int shift = -20; shift <= 20; ++shift) {
    // Scaling works in place, so the full range is written afresh for each shift.
    for (int v = -32768; v < 32768; ++v) all[v + 32768] = static_cast<int16_t>(v);
    AmrWbScaleSignal(all.data(), static_cast<int>(all.size()), shift);
    int wrong = 0;
    // At most three failures are printed per shift, or one mistake could report 65536 samples.
    for (int v = -32768; v < 32768 && wrong < 3; ++v) {
      const int32_t wide = AmrWbDeposit16(static_cast<int16_t>(v));
      int16_t expected = 0;
      // For 32767 and shift -1 the rounding sum would be 2^31. It saturates, and the result is
      // 16383 instead of 16384. Shifts of -16 and below keep the expected 0.
      if (shift >= 0)
        expected = static_cast<int16_t>(AmrWbShl32(wide, shift) >> 16);
      else if (shift > -16)
        expected = static_cast<int16_t>(AmrWbAdd32(wide, int32_t{1} << (15 - shift)) >> (16 - shift));
      if (all[v + 32768] != expected) {
        ADD_FAILURE() << "sample " << v << " shift " << shift << ": " << all[v + 32768]
                      << " instead of " << expected;
        ++wrong;
      }
    }
  }
}

TEST(AmrWbPrimitives, IsfRulesKeepOrderAndMapTheEndPoints) {
  int16_t isf[16] = {};
  isf[15] = 77;
  // All-zero ISFs are pushed up one after another: the first to 128, the next to 128 + 128, and so
  // on to 1920 for the fifteenth.
  AmrWbIsfMinDistance(isf, 128, 16);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(isf[i], 128 * (i + 1));
  EXPECT_EQ(isf[15], 77) << "the last ISF is not touched";
  // 8192 >> 7 is entry 64, the middle of the cosine table, where the value is 0. The inputs -5 and
  // 30000 are clamped to 0 and 16383 before the lookup.
  int16_t in[16] = {8192, 0, 16383, -5, 30000}, out[16];
  AmrWbIsfToIsp(in, out, 16);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 32767);
  EXPECT_EQ(out[3], 32767) << "a damaged ISF below 0 stays on the table";
  EXPECT_LT(out[4], -32000) << "a damaged ISF above the scale stays on the table";
}

namespace {

// Gives each test a fresh decoder whose internal state it can read directly between frames.
class DecoderState : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(AmrWbDecoderCreate(&st), 0); }
  void TearDown() override {
    AmrWbDecoderDestroy(&st);
    EXPECT_EQ(st, nullptr);
  }
  // Runs one frame in mode 2 and drops the samples, because these tests look only at the state
  // left behind.
  void Decode(int receiveType,
              const std::vector<int16_t>& params = std::vector<int16_t>(kAmrWbMaxParams, 0)) {
    int16_t pcm[320];
    AmrWbDecodeFrame(2, params.data(), pcm, st, receiveType);
  }
  AmrWbDecoderState* st = nullptr;
};

}  // namespace

TEST_F(DecoderState, BadFramesRiseToStateSixAndGoodFramesHalveIt) {
  std::vector<int16_t> speech(kAmrWbMaxParams, 5);
  speech[0] = 1;
  for (int i = 0; i < 8; ++i) Decode(kAmrWbRxSpeechLost);
  // Eight losses in a row are more than the six steps available, so this also proves the cap. The
  // good frames then halve with truncation: 6, 3, 1, 0.
  EXPECT_EQ(st->badFrameState, 6);
  for (int expected : {3, 1, 0}) {
    Decode(kAmrWbRxSpeechGood, speech);
    EXPECT_EQ(st->badFrameState, expected);
  }
}

TEST_F(DecoderState, BadFramesLeaveTheLagHistoryAndTheInactivityCount) {
  std::vector<int16_t> inactive(kAmrWbMaxParams, 9);
  inactive[0] = 0;  // VAD flag
  Decode(kAmrWbRxSpeechGood, inactive);
  EXPECT_EQ(st->inactiveFrameCount, 1);
  // A copy is needed because the state's own array would change along with any faulty update.
  const std::vector<int16_t> lags(st->goodLagHistory, st->goodLagHistory + 5);
  const int16_t lastLag = st->lastGoodLag;
  Decode(kAmrWbRxSpeechBad, inactive);
  Decode(kAmrWbRxSpeechLost);
  EXPECT_EQ(std::vector<int16_t>(st->goodLagHistory, st->goodLagHistory + 5), lags);
  EXPECT_EQ(st->lastGoodLag, lastLag);
  EXPECT_EQ(st->inactiveFrameCount, 1);
}

TEST_F(DecoderState, ABadFirstFrameMovesTheResetIsfsTowardsTheMean) {
  int16_t isf[16];
  // The null index pointer goes with the bad-frame flag: the ISFs must come from the state alone.
  AmrWbIsfDecode(nullptr, 7, isf, st, true);
  for (int i = 0; i < 15; ++i) {
    // The result is 0.9 of the old ISF plus 0.1 of a reference that is a quarter mean and three
    // quarters reset value. For i = 0 the reference is 952, and 921 + 95 gives 1016.
    const int reference = (kAmrWbMeanIsf[i] + 3 * kAmrWbIsfReset[i] + 1) >> 2;
    EXPECT_EQ(isf[i], ((kAmrWbIsfReset[i] * 29491) >> 15) + ((reference * 3277) >> 15)) << i;
  }
  bool predictorMoved = false;
  for (int16_t m : st->isfPredictionMemory) predictorMoved |= m != 0;
  EXPECT_TRUE(predictorMoved);
}

TEST_F(DecoderState, SilentSidStreamsMuteAfterFiftyFramesWithoutAnUpdate) {
  std::vector<int16_t> sid(kAmrWbMaxParams, 0);
  Decode(kAmrWbRxSidFirst, sid);
  EXPECT_EQ(st->dtx->prevDtxDecision, kAmrWbDtxNoise);
  // Fifty frames without data still count as comfort noise; the fifty-first changes the decision
  // to muted.
  for (int i = 0; i < 50; ++i) Decode(kAmrWbRxNoData);
  EXPECT_EQ(st->dtx->prevDtxDecision, kAmrWbDtxNoise);
  Decode(kAmrWbRxNoData);
  EXPECT_EQ(st->dtx->prevDtxDecision, kAmrWbDtxMuted);
  // Read after the first muted frame, so that the next difference covers exactly one step of the
  // fade.
  const int16_t level = st->dtx->noiseLogEnergy;
  Decode(kAmrWbRxNoData);
  EXPECT_EQ(st->dtx->noiseLogEnergy, level - 64) << "3/8 dB less per muted frame";
  std::vector<int16_t> speech(kAmrWbMaxParams, 3);
  Decode(kAmrWbRxSpeechGood, speech);
  EXPECT_EQ(st->dtx->prevDtxDecision, kAmrWbDtxSpeech);
  EXPECT_EQ(st->badFrameState, 5) << "speech after comfort noise starts from bad-frame state 5";
}
