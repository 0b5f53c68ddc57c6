// AMR-WB encoder voice activity detector.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "amrwb/amrwb_enc_internal.h"
#include "amrwb/amrwb_enc_state.h"

namespace {

std::vector<float> Noise(unsigned seed, float level)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, level);
    std::vector<float> x(256);
    for (float& v : x) v = noise(rng);
    return x;
}

}  // namespace

TEST(AmrWbVad, LoudFramesAreSpeechAndQuietOnesEndTheBurst)
{
    AmrWbVadState st;
    ASSERT_EQ(AmrWbVadReset(&st), 0);
    EXPECT_EQ(AmrWbVad(&st, Noise(1, 3000.0f).data()), 1) << "a loud frame after reset is speech at once";
    for (unsigned f = 0; f < 10; ++f) EXPECT_EQ(AmrWbVad(&st, Noise(2 + f, 3000.0f).data()), 1);
    EXPECT_GT(st.burstLength, 0);

    // Silence: power below the floor gives 0 at once and clears both counters.
    const std::vector<float> silence(256, 0.0f);
    EXPECT_EQ(AmrWbVad(&st, silence.data()), 1) << "the previous frame's power still counts";
    EXPECT_EQ(AmrWbVad(&st, silence.data()), 0);
    EXPECT_EQ(st.burstLength, 0);
    EXPECT_EQ(st.vadHangover, 0);
}

TEST(AmrWbVad, SteadyNoiseBecomesBackgroundAndEstimatesStayInRange)
{
    AmrWbVadState st;
    AmrWbVadReset(&st);
    int active = 0;
    for (unsigned f = 0; f < 400; ++f) {
        const int flag = AmrWbVad(&st, Noise(100 + f, 200.0f).data());
        if (f >= 300) active += flag;
    }
    EXPECT_EQ(active, 0) << "steady low noise is learnt as background";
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
