// AMR-WB encoder voice activity detector, DTX hangover and SID parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "amrwb/amrwb_enc_internal.h"
#include "amrwb/amrwb_enc_state.h"

namespace {

// Runs the voice activity detector, the DTX send decision and the SID encoder on made-up input,
// one frame at a time. Each keeps its history in a state struct that has to be reset before its
// first frame, and the expected results depend on the frames that came before. Noise gives a
// repeatable 256-sample frame for a seed, so callers change the seed with the frame number to
// avoid feeding the same waveform again.
std::vector<float> Noise(unsigned seed, float level) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, level);
  std::vector<float> x(256);
  for (float& v : x) v = noise(rng);
  return x;
}

}  // namespace

TEST(AmrWbVad, LoudFramesAreSpeechAndQuietOnesEndTheBurst) {
  AmrWbVadState st;
  ASSERT_EQ(AmrWbVadReset(&st), 0);
  EXPECT_EQ(AmrWbVad(&st, Noise(1, 3000.0f).data()), 1)
      << "a loud frame after reset is speech at once";
  for (unsigned f = 0; f < 10; ++f) EXPECT_EQ(AmrWbVad(&st, Noise(2 + f, 3000.0f).data()), 1);
  EXPECT_GT(st.burstLength, 0);

  // Silence: power below the floor gives 0 at once and clears both counters.
  const std::vector<float> silence(256, 0.0f);
  EXPECT_EQ(AmrWbVad(&st, silence.data()), 1) << "the previous frame's power still counts";
  EXPECT_EQ(AmrWbVad(&st, silence.data()), 0);
  EXPECT_EQ(st.burstLength, 0);
  EXPECT_EQ(st.vadHangover, 0);
}

// The first 300 frames are left for the noise estimate to adapt; only the last 100 must all be
// inactive.
TEST(AmrWbVad, SteadyNoiseBecomesBackgroundAndEstimatesStayInRange) {
  AmrWbVadState st;
  AmrWbVadReset(&st);
  int active = 0;
  for (unsigned f = 0; f < 400; ++f) {
    const int flag = AmrWbVad(&st, Noise(100 + f, 200.0f).data());
    if (f >= 300) active += flag;
  }
  EXPECT_EQ(active, 0) << "steady low noise is learnt as background";
  // A jump from level 200 to 30000 pushes the estimates upwards, to show that they stay within 40
  // to 20000.
  for (unsigned f = 0; f < 50; ++f) AmrWbVad(&st, Noise(600 + f, 30000.0f).data());
  for (float n : st.noiseEstimate) {
    EXPECT_GE(n, 40.0f);
    EXPECT_LE(n, 20000.0f);
  }
  AmrWbVadState fresh;
  AmrWbVadReset(&fresh);
  AmrWbVadToneUpdate(&fresh, 0.65f);
  EXPECT_EQ(fresh.toneRegister, 0) << "strictly above 0.65 only";
  AmrWbVadToneUpdate(&fresh, 0.66f);
  EXPECT_EQ(fresh.toneRegister, 0x4000);
  EXPECT_EQ(AmrWbVadReset(nullptr), -1);
}

TEST(AmrWbDtx, HangoverThenComfortNoiseAndAQuickReturnAfterIt) {
  AmrWbDtxEncState st;
  ASSERT_EQ(AmrWbDtxEncReset(&st), 0);
  std::vector<int> modes;
  // The mode is set to 4 anew for each frame because the decision overwrites it in place, with 10
  // once comfort noise takes over.
  const auto frame = [&](int vad) {
    int16_t mode = 4;
    AmrWbDtxSendDecision(&st, vad, &mode);
    modes.push_back(mode);
  };
  for (int f = 0; f < 8; ++f) frame(0);
  EXPECT_EQ(modes, (std::vector<int>{4, 4, 4, 4, 4, 4, 4, 10}))
      << "seven hangover frames from reset";
  modes.clear();
  // The state is deliberately not reset: one active frame keeps mode 4, and the next inactive one
  // goes straight to 10 instead of waiting out seven more.
  frame(1);
  frame(0);
  EXPECT_EQ(modes, (std::vector<int>{4, 10})) << "soon after comfort noise the hangover is skipped";
}

// Eight history updates precede each encode. The result is five ISF indices, then the energy index
// in params[5] and the dither flag in params[6]. The silent and loud cases reach the ends of the
// energy range, 0 and 63; an energyIndex of -1 means the value is not checked.
TEST(AmrWbDtx, SidParametersFollowTheInactiveHistory) {
  struct Case {
    const char* name;
    float energy;
    bool oneOutlier;
    int16_t energyIndex, dither;
  };
  for (const Case& c : {Case{"silence", 0.0f, false, 0, 0}, Case{"loud", 1e12f, false, 63, 0},
                        Case{"one odd frame", 1e6f, true, -1, 1}}) {
    AmrWbDtxEncState st;
    AmrWbDtxEncReset(&st);
    float isf[16];
    AmrWbEncResetIsf(isf);
    for (int f = 0; f < 8; ++f) {
      float row[16];
      std::copy_n(isf, 16, row);
      // Only the fourth of the eight rows is shifted, which is enough to set the dither flag;
      // equal rows leave it 0.
      if (c.oneOutlier && f == 3)
        for (float& v : row) v += 900.0f;
      AmrWbSidHistoryUpdate(&st, row, c.energy, 2);
    }
    int16_t params[7] = {};
    EXPECT_EQ(AmrWbSidEncode(&st, params), params + 7) << c.name;
    if (c.energyIndex >= 0) {
      EXPECT_EQ(params[5], c.energyIndex) << c.name;
    }
    EXPECT_EQ(params[6], c.dither) << c.name;
    if (c.oneOutlier) {
      // The odd frame is replaced by a typical one: the ISF indices are
      // those of eight equal frames.
      AmrWbDtxEncState plain;
      AmrWbDtxEncReset(&plain);
      for (int f = 0; f < 8; ++f) AmrWbSidHistoryUpdate(&plain, isf, c.energy, 2);
      int16_t expected[7] = {};
      AmrWbSidEncode(&plain, expected);
      // Only the ISF indices are compared, since the dither flag is expected to differ between the
      // two histories.
      for (int k = 0; k < 5; ++k) EXPECT_EQ(params[k], expected[k]) << k;
    }
  }
}
