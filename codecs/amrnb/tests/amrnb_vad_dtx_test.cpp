// Voice activity detection and the transmit-side DTX schedule.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "amrnb_vad_dtx.h"

namespace {

// Runs the detector over consecutive frames of a signal (40 samples of
// look-back before each frame).
std::vector<int16_t> VadFlags(AmrNbVadState* st, const std::vector<int16_t>& signal) {
  std::vector<int16_t> flags;
  for (size_t pos = 40; pos + kAmrNbFrame <= signal.size(); pos += kAmrNbFrame) {
    flags.push_back(AmrNbVad(st, &signal[pos]));
  }
  return flags;
}

std::vector<int16_t> Tone(size_t n, double amplitude, double hz) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; i++) {
    s[i] =
        static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 8000.0));
  }
  return s;
}

TEST(AmrNbVad, QuietFramesAreNeverSpeechAndCutTheHangover) {
  AmrNbVadState st;
  AmrNbVadReset(&st);
  std::vector<int16_t> loud = Tone(40 + 10 * kAmrNbFrame, 8000, 440);
  std::vector<int16_t> flags = VadFlags(&st, loud);
  EXPECT_EQ(flags.back(), 1);
  std::vector<int16_t> quiet = Tone(40 + 3 * kAmrNbFrame, 2, 440);  // power far below 15000
  for (int16_t f : VadFlags(&st, quiet)) {
    EXPECT_EQ(f, 0);
  }
  EXPECT_EQ(st.vadHangover, 0);
  EXPECT_EQ(st.burstLength, 0);
}

TEST(AmrNbVad, SpeechBurstInLowNoiseGetsFourHangoverFrames) {
  AmrNbVadState st;
  AmrNbVadReset(&st);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 12.0);  // low noise, yet above the low-power limit
  auto noisy = [&](size_t n) {
    std::vector<int16_t> s(n);
    for (auto& v : s) {
      v = static_cast<int16_t>(noise(rng));
    }
    return s;
  };
  VadFlags(&st, noisy(40 + 30 * kAmrNbFrame));  // settle the noise estimates
  std::vector<int16_t> burst = Tone(40 + 8 * kAmrNbFrame, 6000, 700);
  std::vector<int16_t> flags = VadFlags(&st, burst);
  EXPECT_EQ(flags.back(), 1);
  std::vector<int16_t> after = noisy(40 + 12 * kAmrNbFrame);
  int hangover = 0;
  int16_t last = 1;
  for (size_t pos = 40; pos + kAmrNbFrame <= after.size(); pos += kAmrNbFrame) {
    last = AmrNbVad(&st, &after[pos]);
    if (last == 1 && (st.decisionRegister & 0x4000) == 0) {
      hangover++;  // speech flag without a speech decision
    }
  }
  EXPECT_EQ(hangover, 4);
  EXPECT_EQ(last, 0);
}

TEST(AmrNbVad, NoiseEstimatesStayWithinTheirLimits) {
  AmrNbVadState st;
  AmrNbVadReset(&st);
  std::mt19937 rng(9);
  std::vector<int16_t> signal(40 + 200 * kAmrNbFrame);
  for (size_t i = 0; i < signal.size(); i++) {
    // Alternating silence and full-scale noise.
    bool loud = (i / (20 * kAmrNbFrame)) % 2 == 1;
    signal[i] = loud ? static_cast<int16_t>(rng()) : 0;
  }
  for (size_t pos = 40; pos + kAmrNbFrame <= signal.size(); pos += kAmrNbFrame) {
    AmrNbVad(&st, &signal[pos]);
    for (int16_t n : st.noiseEstimate) {
      ASSERT_GE(n, 40);
      ASSERT_LE(n, 16000);
    }
  }
}

TEST(AmrNbDtx, PauseAfterSpeechGoesThroughHangoverFirstSidAndUpdates) {
  AmrNbDtxEncoderState st;
  int16_t frameClass;
  AmrNbDtxHistoryReset(&st, &kAmrNbTables);
  AmrNbDtxEncoderReset(&st, &frameClass);
  struct Step {
    int16_t vad;
    int16_t newSid;
    int16_t frameClass;
    int16_t transmit;
  };
  // Speech, then a pause: seven hangover frames still coded as speech (the
  // decoder has never analysed), a first SID, then an update every eighth frame.
  // (The frame class carries its bit 2 over: 5, then 13, then 0x18.)
  std::vector<Step> steps = {{1, 0, 3, 0}, {0, 0, 5, 0}};
  for (int i = 0; i < 6; i++) {
    steps.push_back({0, 0, 13, 0});
  }
  steps.push_back({0, 1, 0x18, 1});
  steps.push_back({0, 1, 0x10, 3});
  steps.push_back({0, 1, 0x10, 3});
  steps.push_back({0, 1, 0x10, 2});
  for (int i = 0; i < 7; i++) {
    steps.push_back({0, 1, 0x10, 3});
  }
  steps.push_back({0, 1, 0x10, 2});
  // Speech again, then a short pause: the decoder analysed recently, so
  // the hangover frames are coded as SID from the kept parameters.
  steps.push_back({1, 0, 3, 0});
  steps.push_back({0, 0, 0x20, 1});
  int n = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(AmrNbTxDtxControl(&st, &frameClass, s.vad), s.newSid) << "frame " << n;
    EXPECT_EQ(frameClass, s.frameClass) << "frame " << n;
    EXPECT_EQ(AmrNbDtxSendDecision(&st, frameClass), s.transmit) << "frame " << n;
    n++;
  }
}

}  // namespace
