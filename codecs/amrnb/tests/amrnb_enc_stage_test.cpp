// Encoder stages at the edges that ordinary speech rarely reaches: the
// resonance guard and its pitch-gain clipping, the pitch-gain limit, and the
// LSP search falling back when the roots cannot be found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "amrnb_enc_internal.h"
#include "testing/codec_test_signals.h"

using namespace amrnb_enc;

namespace {

class EncoderStages : public ::testing::Test {
 protected:
  void SetUp() override { AmrNbEncoderInit(&st_, &kAmrNbTables); }
  AmrNbEncoderState st_;
};

// LSPs (Q15 cosines, decreasing) with the pairs 1-2 and 4-5 at chosen distances.
void MakeLsp(int16_t lsp[10], int16_t second, int16_t d12, int16_t d45) {
  const int16_t base[10] = {32500, 0, 0, 20000, 0, 6000, -6000, -15000, -22000, -28000};
  std::memcpy(lsp, base, sizeof(base));
  lsp[1] = second;
  lsp[2] = static_cast<int16_t>(second - d12);
  lsp[4] = static_cast<int16_t>(lsp[3] - d45);
}

TEST_F(EncoderStages, ResonanceFlagRisesOnTheTwelfthFrameWithACloseLspPair) {
  int16_t lsp[10];
  MakeLsp(lsp, 30000, 5000, 1000);  // LSPs 4 and 5 closer than 1500
  for (int frame = 1; frame <= 11; frame++) {
    EXPECT_EQ(AmrNbCheckResonance(&st_, lsp), 0) << "frame " << frame;
  }
  EXPECT_EQ(AmrNbCheckResonance(&st_, lsp), 1);
  EXPECT_EQ(AmrNbCheckResonance(&st_, lsp), 1);
  EXPECT_EQ(st_.resonanceCount, 12);
  MakeLsp(lsp, 30000, 5000, 5000);
  EXPECT_EQ(AmrNbCheckResonance(&st_, lsp), 0);
  EXPECT_EQ(st_.resonanceCount, 0);
}

// The threshold of the low pair depends on the second LSP: 600 above 32000,
// 800 above 30500, 1100 otherwise.
TEST_F(EncoderStages, LowLspPairThresholdFollowsTheSecondLsp) {
  struct Case {
    int16_t second;
    int16_t distance;
    int16_t counted;
  } cases[] = {
      {32100, 599, 1}, {32100, 600, 0},  {31000, 799, 1},
      {31000, 800, 0}, {30000, 1099, 1}, {30000, 1100, 0},
  };
  for (const Case& c : cases) {
    st_.resonanceCount = 0;
    int16_t lsp[10];
    MakeLsp(lsp, c.second, c.distance, 5000);
    AmrNbCheckResonance(&st_, lsp);
    EXPECT_EQ(st_.resonanceCount, c.counted) << c.second << " / " << c.distance;
  }
}

// A gap of more than half the cosine range saturates to 32767 and counts as
// wide; wrapped round it would look like a close pair.
TEST_F(EncoderStages, LspPairMoreThanHalfTheRangeApartCountsAsWide) {
  const int16_t lsp[10] = {32500,  32000,  30000,  28000,  -8000,
                           -10000, -12000, -14000, -16000, -18000};
  AmrNbCheckResonance(&st_, lsp);
  EXPECT_EQ(st_.resonanceCount, 0);
}

TEST_F(EncoderStages, PitchGainIsClippedOnlyAboveTheLimitAndWithHighRecentGains) {
  for (int16_t& g : st_.pitchGainHistory) g = 1945;
  // 15565 >> 3 plus seven times 1945 = 15560: not above the limit.
  EXPECT_EQ(AmrNbCheckGainClipping(&st_, 15565), 0);
  EXPECT_EQ(AmrNbCheckGainClipping(&st_, 15565 + 8 * 6), 1);
  AmrNbUpdateGainHistory(&st_, 16384);
  EXPECT_EQ(st_.pitchGainHistory[6], 2048);
  EXPECT_EQ(st_.pitchGainHistory[0], 1945);
}

TEST(EncoderPitchGain, LimitExcludesTableValuesAboveIt) {
  for (int16_t limit : {int16_t{15565}, int16_t{32767}}) {
    for (int g = 0; g <= 19661; g += 97) {
      int16_t gain = static_cast<int16_t>(g);
      int16_t candidates[3];
      int16_t indices[3];
      int16_t index =
          AmrNbQuantizePitchGain(&kAmrNbTables, kMode795, limit, &gain, candidates, indices);
      EXPECT_LE(gain, limit);
      EXPECT_EQ(gain, kAmrNbTables.pitchGainTable[index]);
      for (int k = 0; k < 3; k++) {
        EXPECT_EQ(candidates[k], kAmrNbTables.pitchGainTable[indices[k]]);
        EXPECT_LE(candidates[k], limit) << "gain " << g;
      }
      EXPECT_TRUE(index == indices[0] || index == indices[1] || index == indices[2]);
    }
  }
}

// A strongly sharpened impulse response can hold more energy than 32 bits:
// the correlation matrix is then built from the response halved. At full
// scale even the halved response's sums leave 32 bits after four terms, and
// from there they saturate, on the diagonal and beside it.
TEST(EncoderCodebook, ImpulseResponseBeyondThirtyTwoBitsIsHalvedForTheCorrelationMatrix) {
  struct Case {
    int16_t h;
    int16_t besideDiagonal;  // phi[34][33]: six terms of the first off-diagonal
    int16_t corner;          // phi[0][39]: one term
  };
  const Case cases[] = {
      {8192, (3072 * 32766) >> 15, (512 * 32766) >> 15},     // 2 * 4096^2 a term
      {32767, (32767 * 32766) >> 15, (8191 * 32766) >> 15},  // 2 * 16383^2 a term
  };
  for (const Case& c : cases) {
    int16_t h[40];
    int16_t signs[40];
    for (int i = 0; i < 40; i++) {
      h[i] = c.h;
      signs[i] = 32767;
    }
    static int16_t phi[40][40];
    AmrNbImpulseCorrelation(h, signs, phi);
    // The diagonal: running sums of the halved response's squares, saturating.
    const int64_t term = 2 * static_cast<int64_t>(c.h >> 1) * (c.h >> 1);
    for (int k = 0; k < 40; k++) {
      const int64_t sum = std::min<int64_t>((k + 1) * term, INT32_MAX);
      EXPECT_EQ(phi[39 - k][39 - k], std::min<int64_t>((sum + 0x8000) >> 16, 32767))
          << c.h << " " << k;
    }
    EXPECT_EQ(phi[34][33], c.besideDiagonal) << c.h;
    EXPECT_EQ(phi[0][39], c.corner) << c.h;
  }
}

// Loud past excitation whose filtered energy over a sub-frame passes 32 bits
// (from about 7e9 to 1.8e10 at the three levels): the energy sum saturates,
// so the search works on the excitation scaled down and still finds the lag
// whose excitation is the target. A sum that wrapped instead (opencore-amrnb's,
// at 12.2 kbit/s) can come out small, as it does at the loudest level here,
// skip the scaling, and let every lag's energy wrap.
TEST_F(EncoderStages, LoudExcitationBeyondThirtyTwoBitsStillGivesTheMatchingLag) {
  constexpr int kHistory = 154;
  constexpr int16_t kLag = 60;
  for (int16_t amplitude : {16000, 20000, 26000}) {
    std::vector<int16_t> exc(kHistory + 40);
    uint32_t seed = 99;
    for (int i = 0; i < kHistory; i++) {
      exc[i] = static_cast<int16_t>(static_cast<int>(codec_test::NextRandom(seed) % 2001) - 1000);
      exc[i] = static_cast<int16_t>(exc[i] * amplitude / 1000);
    }
    std::vector<int16_t> h(80, 0);
    h[40] = 4096;  // a unit impulse: the filtered excitation is the excitation
    AmrNbSubframe sf{};
    sf.offset = 0;
    sf.exc = exc.data() + kHistory;
    sf.h = h.data() + 40;
    for (int n = 0; n < 40; n++) sf.x[n] = static_cast<int16_t>(sf.exc[n - kLag] / 4);
    const int16_t olLags[2] = {kLag, kLag};
    int16_t params[2];
    int16_t* cursor = params;
    AmrNbClosedLoopPitch(&st_, kAmrNbMode122, olLags, 0, &sf, &cursor);
    EXPECT_EQ(sf.t0, kLag) << "amplitude " << amplitude;
    EXPECT_EQ(sf.frac, 0) << "amplitude " << amplitude;
  }
}

TEST(EncoderLsp, FlatSpectrumGivesTenOrderedLsps) {
  const int16_t flat[11] = {4096, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const int16_t fallback[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  int16_t lsp[10];
  AmrNbLpcToLsp(&kAmrNbTables, flat, lsp, fallback);
  for (int i = 1; i < 10; i++) {
    EXPECT_LT(lsp[i], lsp[i - 1]);
  }
  EXPECT_LT(lsp[9], 0);
  EXPECT_GT(lsp[0], 0);
}

TEST(EncoderLsp, UnsolvablePolynomialsFallBackToTheGivenLsps) {
  // Far outside a stable filter: the sum and difference polynomials change
  // sign fewer than ten times on the grid.
  const int16_t wild[11] = {4096,  32767, 32767, 32767, 32767, 32767,
                            32767, 32767, 32767, 32767, 32767};
  const int16_t fallback[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
  int16_t lsp[10];
  AmrNbLpcToLsp(&kAmrNbTables, wild, lsp, fallback);
  EXPECT_EQ(0, std::memcmp(lsp, fallback, sizeof(lsp)));
}

}  // namespace
