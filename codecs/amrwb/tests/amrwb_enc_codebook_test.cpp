// AMR-WB encoder algebraic codebook: pulse index coding checked against the
// decoder's pulse decoding, and the codebook searches.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "amrwb/amrwb_dec_internal.h"
#include "amrwb/amrwb_enc_internal.h"

// Checks the pulse index coding, the codebook searches and the gain quantiser of the encoder by
// feeding what they produce to the matching decoder routines. Pulses or targets are made from
// fixed seeds, so a failing trial repeats exactly. A pulse is held as a position in its low four
// bits with bit 4 set for a negative sign, and in a decoded code it stands as 512 or -512 at
// sample 4 * position + track. The searches are checked for agreement with the decoder on noise,
// and for the exact pulses only where the target makes the answer known.
TEST(AmrWbEncPulses, WorkedCodes) {
  EXPECT_EQ(AmrWbCode1Pulse(16 + 3, 4), 19);
  EXPECT_EQ(AmrWbCode1Pulse(3, 4), 3);
  EXPECT_EQ(AmrWbCode2Pulses(2, 5, 4), 37);
  EXPECT_EQ(AmrWbCode2Pulses(5, 2, 4), 37);
  EXPECT_EQ(AmrWbCode2Pulses(18, 21, 4), 293);
  EXPECT_EQ(AmrWbCode2Pulses(3, 16 + 7, 4), 371) << "larger position first, its sign";
  const int32_t lowHalf[6] = {0, 1, 2, 3, 4, 5};
  EXPECT_LT(AmrWbCode6Pulses(lowHalf, 4), 1 << 19) << "no upper-half flag for six low pulses";
}

// Codes random pulses for each size and compares the decoded 64 samples with a sum built directly
// from the pulses. The sizes fix the bits a track gets: 5, 9, 13, 16, 20 and 22 for one to six
// pulses, so 72 bits is 2 * 20 + 2 * 16.
TEST(AmrWbEncPulses, EveryCodebookSizeDecodesToThePulsesPlaced) {
  std::mt19937 rng(7);
  struct Size {
    int bits, low, high;  // pulses on tracks 0-1 and 2-3
  };
  for (const Size& s : {Size{20, 1, 1}, Size{36, 2, 2}, Size{44, 3, 2}, Size{52, 3, 3},
                        Size{64, 4, 4}, Size{72, 5, 4}, Size{88, 6, 6}}) {
    for (int trial = 0; trial < 300; ++trial) {
      int32_t pulses[4][6] = {};
      int16_t expected[64] = {};
      for (int t = 0; t < 4; ++t) {
        for (int k = 0; k < (t < 2 ? s.low : s.high); ++k) {
          // For example p = 19 on track 2 is position 3 with the sign bit set, so it adds -512 at
          // sample 4 * 3 + 2 = 14.
          int32_t p = static_cast<int32_t>(rng() % 32);
          // Pulses sharing a position share a sign, as the search places them.
          for (int j = 0; j < k; ++j)
            if ((pulses[t][j] & 15) == (p & 15)) p = pulses[t][j];
          pulses[t][k] = p;
          // Added, not assigned: two pulses on one position must decode to 1024 or -1024.
          expected[4 * (p & 15) + t] += (p & 16) ? -512 : 512;
        }
      }
      int16_t indices[8] = {}, code[64];
      AmrWbCodeTracks(pulses, s.bits, indices);
      AmrWbCodeDecode(indices, s.bits, code);
      for (int n = 0; n < 64; ++n)
        ASSERT_EQ(code[n], expected[n]) << s.bits << " trial " << trial << " n " << n;
    }
  }
}

namespace {

// One search to run: total index bits, the mode handed to the search, and the pulses on each of
// tracks 0-1 and of tracks 2-3.
struct CodebookSize {
  int bits, mode, perTrackLow, perTrackHigh;
};
// Mode 0 is absent because its 12-bit code goes through a separate search and decoder; the tests
// pass {12, 0, 0, 0} for it. 88 bits is listed twice since modes 7 and 8 share that size but the
// search is also told the mode.
constexpr CodebookSize kSizes[] = {{20, 1, 1, 1}, {36, 2, 2, 2}, {44, 3, 3, 2}, {52, 4, 3, 3},
                                   {64, 5, 4, 4}, {72, 6, 5, 4}, {88, 7, 6, 6}, {88, 8, 6, 6}};

// Searches one subframe; checks that the indices decode to the 16-bit code
// and that y is that code filtered by h. Returns the code.
std::vector<int16_t> SearchAndCheck(const CodebookSize& size, const float* target, const float* h) {
  float dn[64], cn[64], y[64];
  AmrWbBackwardFilter(target, dn, h);
  // The search gets its own copy, so the caller's target stays as it was.
  std::copy_n(target, 64, cn);
  std::vector<int16_t> code(64);
  int16_t indices[8] = {}, decoded[64];
  // The 12-bit code is one returned index, while the other sizes fill the indices array. The pulse
  // counts in size are not read here, so zeros do for mode 0.
  if (size.mode == 0) {
    indices[0] = AmrWbAcelp2Track(dn, cn, h, code.data(), y);
    AmrWbCodeDecode2Pulses12(indices[0], decoded);
  } else {
    AmrWbAcelp4Track(dn, cn, h, code.data(), y, size.bits, size.mode, indices);
    AmrWbCodeDecode(indices, size.bits, decoded);
  }
  float expectedY[64];
  // The 9 is the number of fraction bits in the code: 512 / 2^9 = 1, so a single pulse gives h
  // itself, unscaled.
  AmrWbConvolve16(code.data(), 9, h, expectedY);
  for (int n = 0; n < 64; ++n) {
    EXPECT_EQ(decoded[n], code[n]) << size.bits << " n " << n;
    EXPECT_NEAR(y[n], expectedY[n], 1e-4f) << size.bits << " n " << n;
  }
  return code;
}

}  // namespace

TEST(AmrWbEncCodebook, SparseTargetsAreFoundExactly) {
  // With h a unit impulse a target made of the right number of pulses per
  // track is matched pulse for pulse.
  float h[64] = {1.0f};
  std::mt19937 rng(11);
  for (const CodebookSize& size : kSizes) {
    for (int trial = 0; trial < 20; ++trial) {
      float target[64] = {};
      int16_t expected[64] = {};
      for (int t = 0; t < 4; ++t) {
        int placed = 0;
        while (placed < (t < 2 ? size.perTrackLow : size.perTrackHigh)) {
          const int p = 4 * static_cast<int>(rng() % 16) + t;
          // A taken position is drawn again, so every pulse has its own sample and expected holds
          // only 0, 512 or -512. At most 6 of a track's 16 positions are filled, so the loop ends.
          if (expected[p]) continue;
          const bool negative = rng() & 1;
          expected[p] = negative ? -512 : 512;
          // Magnitudes run from 900 to 1099, close enough that no pulse is negligible beside the
          // others.
          target[p] = (negative ? -1.0f : 1.0f) * (900.0f + static_cast<float>(rng() % 200));
          ++placed;
        }
      }
      const std::vector<int16_t> code = SearchAndCheck(size, target, h);
      for (int n = 0; n < 64; ++n)
        ASSERT_EQ(code[n], expected[n]) << size.bits << " trial " << trial;
    }
  }
  // The 12-bit code has just two pulses, here one on an even and one on an odd sample with
  // opposite signs.
  float target[64] = {};
  target[6] = -1000.0f;
  target[41] = 800.0f;
  const std::vector<int16_t> code = SearchAndCheck({12, 0, 0, 0}, target, h);
  EXPECT_EQ(code[6], -512);
  EXPECT_EQ(code[41], 512);
}

TEST(AmrWbEncCodebook, NoiseTargetsGiveConsistentCodesInEveryMode) {
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 500.0f);
  float h[64];
  // A decaying response with sign changes, starting 1, -0.4, 0.64, 0.512, -0.2048, so that
  // neighbouring pulses overlap after filtering, unlike with the unit impulse above.
  for (int n = 0; n < 64; ++n)
    h[n] = std::pow(0.8f, static_cast<float>(n)) * (n % 3 == 1 ? -0.5f : 1.0f);
  AmrWbSharpenFloat(h, 30);
  for (int trial = 0; trial < 5; ++trial) {
    float target[64];
    for (float& v : target) v = noise(rng);
    SearchAndCheck({12, 0, 0, 0}, target, h);
    for (const CodebookSize& size : kSizes) {
      const std::vector<int16_t> code = SearchAndCheck(size, target, h);
      int pulses = 0;
      // Counts stacked pulses too: a sample of 1024 counts as two. The bound for 88 bits is 2 * (6
      // + 6) = 24.
      for (int16_t c : code) pulses += std::abs(c) / 512;
      EXPECT_LE(pulses, 2 * (size.perTrackLow + size.perTrackHigh)) << size.bits;
      EXPECT_GT(pulses, 0) << size.bits;
    }
  }
}

TEST(AmrWbEncGain, QuantisedGainsAreTheDecodersAndFitTheTarget) {
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (int bits : {6, 7}) {
    // Encoder and decoder predictions must start from equal memories. Both then carry over through
    // the 40 subframes, so a mismatch in one would spread to later ones.
    int16_t memory[4] = {-14336, -14336, -14336, -14336};
    AmrWbDecoderState decoder{};
    std::fill_n(decoder.gainPredictionMemory, 4, int16_t{-14336});
    double fitted = 0.0, total = 0.0;
    for (int sub = 0; sub < 40; ++sub) {
      float y1[64], y2[64], xn[64], h[64] = {1.0f, 0.4f};
      for (float& v : y1) v = 300.0f * noise(rng);
      int16_t code16[64] = {};
      // Positions may repeat, and a later pulse then replaces the earlier one, leaving one to four
      // pulses.
      for (int k = 0; k < 4; ++k) code16[static_cast<int>(rng() % 64)] = (rng() & 1) ? 512 : -512;
      AmrWbConvolve16(code16, 9, h, y2);
      // Over the 40 subframes the pitch gain rises from 0.2 to 0.98 and the code gain from 50 to
      // 440.
      const float gpTrue = 0.2f + 0.02f * sub, gcTrue = 50.0f + 10.0f * sub;
      for (int n = 0; n < 64; ++n) xn[n] = gpTrue * y1[n] + gcTrue * y2[n];
      // This call has no y2, so the terms of c that need it come from the next call; both must run
      // before the quantiser reads c.
      float c[5];
      const float gp = AmrWbPitchGain(xn, y1, c);
      AmrWbCodeGainCorrelations(xn, y1, y2, c);
      int16_t gpQ;
      int32_t codeGain;
      const int16_t index = AmrWbGainQuantize(code16, bits, gp, c, false, memory, &gpQ, &codeGain);

      int16_t decodedGp;
      int32_t decodedGc;
      AmrWbGainDecode(index, bits, code16, &decodedGp, &decodedGc, {false, false}, &decoder);
      EXPECT_EQ(gpQ, decodedGp) << bits << " " << sub;
      EXPECT_EQ(codeGain, decodedGc) << bits << " " << sub;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(memory[i], decoder.gainPredictionMemory[i]);

      // The quantised pitch gain with the true code gain leaves little.
      const float gq = gpQ / 16384.0f;
      for (int n = 0; n < 64; ++n) {
        total += xn[n] * xn[n];
        // Using the true code gain leaves e = (gpTrue - gq) * y1[n], so only the pitch gain's
        // error is measured.
        const double e = xn[n] - gq * y1[n] - gcTrue * y2[n];
        fitted += e * e;
      }
    }
    EXPECT_LT(fitted / total, 0.05) << bits << ": the pitch gain carries its part of the target";
  }
  // With the clipping guard the 6-bit search keeps to its first 48 entries.
  int16_t memory[4] = {-14336, -14336, -14336, -14336};
  int16_t code16[64] = {512};
  // Without a cross term the error is gp^2 - 2.4 gp + gc^2 - 200 gc, lowest at gp = 1.2 and gc =
  // 100, so the search is asked for a high pitch gain.
  const float c[5] = {1.0f, -2.0f * 1.2f, 1.0f, -2.0f * 100.0f, 0.0f};
  int16_t gpQ;
  int32_t codeGain;
  EXPECT_LT(AmrWbGainQuantize(code16, 6, 1.2f, c, true, memory, &gpQ, &codeGain), 48);
}
