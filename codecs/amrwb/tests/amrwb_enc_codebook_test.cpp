// AMR-WB encoder algebraic codebook: pulse index coding checked against the
// decoder's pulse decoding, and the codebook searches.
#include <gtest/gtest.h>

#include <random>

#include "amrwb/amrwb_dec_internal.h"
#include "amrwb/amrwb_enc_internal.h"

TEST(AmrWbEncPulses, WorkedCodes)
{
    EXPECT_EQ(AmrWbCode1Pulse(16 + 3, 4), 19);
    EXPECT_EQ(AmrWbCode1Pulse(3, 4), 3);
    EXPECT_EQ(AmrWbCode2Pulses(2, 5, 4), 37);
    EXPECT_EQ(AmrWbCode2Pulses(5, 2, 4), 37);
    EXPECT_EQ(AmrWbCode2Pulses(18, 21, 4), 293);
    EXPECT_EQ(AmrWbCode2Pulses(3, 16 + 7, 4), 371) << "larger position first, its sign";
    const int32_t lowHalf[6] = {0, 1, 2, 3, 4, 5};
    EXPECT_LT(AmrWbCode6Pulses(lowHalf, 4), 1 << 19) << "no upper-half flag for six low pulses";
}

TEST(AmrWbEncPulses, EveryCodebookSizeDecodesToThePulsesPlaced)
{
    std::mt19937 rng(7);
    struct Size {
        int bits, low, high;  // pulses on tracks 0-1 and 2-3
    };
    for (const Size& s : {Size{20, 1, 1}, Size{36, 2, 2}, Size{44, 3, 2}, Size{52, 3, 3}, Size{64, 4, 4},
                          Size{72, 5, 4}, Size{88, 6, 6}}) {
        for (int trial = 0; trial < 300; ++trial) {
            int32_t pulses[4][6] = {};
            int16_t expected[64] = {};
            for (int t = 0; t < 4; ++t) {
                for (int k = 0; k < (t < 2 ? s.low : s.high); ++k) {
                    int32_t p = static_cast<int32_t>(rng() % 32);
                    // Pulses sharing a position share a sign, as the search places them.
                    for (int j = 0; j < k; ++j)
                        if ((pulses[t][j] & 15) == (p & 15)) p = pulses[t][j];
                    pulses[t][k] = p;
                    expected[4 * (p & 15) + t] += (p & 16) ? -512 : 512;
                }
            }
            int16_t indices[8] = {}, code[64];
            AmrWbCodeTracks(pulses, s.bits, indices);
            AmrWbCodeDecode(indices, s.bits, code);
            for (int n = 0; n < 64; ++n) ASSERT_EQ(code[n], expected[n]) << s.bits << " trial " << trial << " n " << n;
        }
    }
}
