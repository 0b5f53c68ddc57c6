// AMR-WB encoder front end: float filters, LP analysis with ISP conversion,
// and ISF quantisation checked against the decoder's own rebuild.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "amrwb/amrwb_dec_internal.h"
#include "amrwb/amrwb_enc_internal.h"
#include "amrwb/amrwb_enc_tables.h"
#include "amrwb/amrwb_tables.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Speech-like test signal: a few resonances excited by noise, 16 kHz scale.
std::vector<float> ColouredNoise(int n, unsigned seed, double a1, double a2) {
  // A fixed seed repeats the signal from run to run, but std::normal_distribution may give other
  // values under another standard library, so checks on this noise need tolerances.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 300.0);
  std::vector<float> x(n);
  double y1 = 0, y2 = 0;
  for (int i = 0; i < n; ++i) {
    const double y = noise(rng) + a1 * y1 + a2 * y2;
    x[i] = static_cast<float>(y);
    y2 = y1;
    y1 = y;
  }
  return x;
}

// LP filter and unquantised ISPs/ISFs of one 384-sample window.
struct Analysis {
  float a[17];
  float isp[16];
  float isf[16];
};
// Runs the LP analysis in its required order: the autocorrelation is windowed in place before the
// Levinson recursion reads it, and the ISPs come from the resulting filter. The window must hold
// 384 samples.
Analysis Analyse(const float* window) {
  // Passed as the previous ISPs, which AmrWbLpcToIsp returns when it can't find all the roots.
  static const float kIspReset[16] = {0.9951847f, 0.9807853f, 0.9569403f, 0.9238795f,
                                      0.8819213f, 0.8314696f, 0.7730105f, 0.7071068f,
                                      0.6343933f, 0.5555702f, 0.4713967f, 0.3826834f,
                                      0.2902847f, 0.1950903f, 0.0980171f, 0.045f};
  Analysis result;
  float r[17];
  AmrWbAutocorrelation(window, r);
  AmrWbLagWindow(r);
  AmrWbLevinson(result.a, r);
  AmrWbLpcToIsp(result.a, result.isp, kIspReset);
  AmrWbIspToIsf(result.isp, result.isf);
  return result;
}

}  // namespace

TEST(AmrWbEncFilters, DecimatorKeepsLengthsAndPassesLowTones) {
  float memory[30] = {};
  std::vector<float> in(320), out(256);
  // 1 kHz tone at 16 kHz over several frames: the 12.8 kHz output keeps
  // its amplitude (passband) once the filter has filled.
  for (int frame = 0; frame < 3; ++frame) {
    // The phase runs on across frames, so the tone has no jump at a frame border that would add
    // other frequencies.
    for (int i = 0; i < 320; ++i)
      in[i] = static_cast<float>(1000.0 * std::sin(2 * kPi * 1000 * (frame * 320 + i) / 16000));
    AmrWbDecimate12k8(in.data(), 320, out.data(), memory);
  }
  // The output is overwritten by each frame, so the peak is that of the third one, well after the
  // start-up transient.
  float peak = 0;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(peak, 1000.0f, 20.0f);
  EXPECT_EQ(memory[29], in[319]) << "memory keeps the last inputs";

  // A 7 kHz tone lies above the 6.4 kHz cut-off and is removed.
  for (int frame = 0; frame < 3; ++frame) {
    // Without the filter, 7 kHz would fold to 12.8 - 7 = 5.8 kHz at the new rate and show up at
    // full strength. The memory still holds the 1 kHz tone at first, which only affects the first
    // frame.
    for (int i = 0; i < 320; ++i)
      in[i] = static_cast<float>(1000.0 * std::sin(2 * kPi * 7000 * (frame * 320 + i) / 16000));
    AmrWbDecimate12k8(in.data(), 320, out.data(), memory);
  }
  peak = 0;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_LT(peak, 80.0f) << "at least 22 dB down";

  float copy[30];
  std::copy_n(memory, 30, copy);
  const float zeros[15] = {};
  float lookAhead[13];
  // A marker just past the expected output: 15 * 4 / 5 is 12 samples, so index 12 must stay
  // untouched.
  lookAhead[12] = 12345.0f;
  AmrWbDecimate12k8(zeros, 15, lookAhead, copy);
  EXPECT_EQ(lookAhead[12], 12345.0f) << "15 inputs give exactly 12 outputs";
}

TEST(AmrWbEncFilters, InverseFiltersUndoEachOther) {
  const std::vector<float> signal = ColouredNoise(200, 1, 1.2, -0.6);
  // Pre-emphasis then de-emphasis, in two calls each, returns the input.
  std::vector<float> x = signal;
  float pre = 0, de = 0;
  // Splitting the signal into two calls checks that the memory joins them without a seam. The
  // filter runs in place, so it has to save the last input before overwriting it.
  AmrWbPreEmphasis(x.data(), kAmrWbPreEmphasisFactor, 100, &pre);
  AmrWbPreEmphasis(x.data() + 100, kAmrWbPreEmphasisFactor, 100, &pre);
  EXPECT_EQ(pre, signal[199]) << "memory is the last input before filtering";
  AmrWbDeEmphasis(x.data(), kAmrWbPreEmphasisFactor, 100, &de);
  AmrWbDeEmphasis(x.data() + 100, kAmrWbPreEmphasisFactor, 100, &de);
  for (int i = 0; i < 200; ++i) EXPECT_NEAR(x[i], signal[i], 0.05f) << i;

  // Residual through A(z) then synthesis through 1/A(z), in place.
  const Analysis an = Analyse(ColouredNoise(384, 2, 1.5, -0.8).data());
  // The order-16 residual reads 16 samples before its start. Zeros there match the zero synthesis
  // memory below, and without that match the first samples would not be recovered.
  std::vector<float> padded(16 + 80, 0.0f);
  std::copy_n(signal.begin(), 80, padded.begin() + 16);
  float residual[80], memory[16] = {};
  AmrWbResidual(an.a, padded.data() + 16, residual, 80);
  AmrWbSynthesisFilter(an.a, residual, residual, 80, memory, false);
  for (float m : memory) EXPECT_EQ(m, 0.0f) << "update off leaves the memory";
  for (int i = 0; i < 80; ++i) EXPECT_NEAR(residual[i], signal[i], 0.05f) << i;
  // The buffer now holds the rebuilt signal and is simply filtered again. Only the memory matters
  // here: its last entry must be the newest output.
  AmrWbSynthesisFilter(an.a, residual, residual, 80, memory, true);
  EXPECT_EQ(memory[15], residual[79]);
}

TEST(AmrWbEncFilters, MemoriesFlushTinyValuesAndHighPassRemovesDc) {
  float x[3] = {1e-11f, 0, 0};
  float de = 0;
  // With a factor of 0 the output equals the input and no feedback enters, so the memory shows
  // just how the last sample is stored. 1e-11 lies below the bound of 1e-10 and becomes 0.
  AmrWbDeEmphasis(x, 0.0f, 1, &de);
  EXPECT_EQ(de, 0.0f);
  x[0] = -1e-10f;
  AmrWbDeEmphasis(x, 0.0f, 1, &de);
  EXPECT_EQ(de, -1e-10f) << "the bound itself is kept";

  // Forty frames of a constant 1000 give the high-pass filter time to settle; the last sample must
  // have lost more than 99.9% of it.
  std::vector<float> dc(256 * 40, 1000.0f);
  float memory[4] = {};
  for (int f = 0; f < 40; ++f) AmrWbHighPass50(dc.data() + 256 * f, 256, memory);
  EXPECT_LT(std::fabs(dc.back()), 1.0f);

  float h[64] = {1.0f, 0.5f}, code[64] = {}, y[64];
  int16_t code16[64] = {};
  code[3] = 2.0f;
  // 512 with 8 fractional bits is 512 / 256 = 2.0, the same pulse as in the float code, so both
  // convolutions must agree exactly.
  code16[3] = 512;
  AmrWbConvolve(code, h, y);
  EXPECT_EQ(y[3], 2.0f);
  EXPECT_EQ(y[4], 1.0f);
  float y16[64];
  AmrWbConvolve16(code16, 8, h, y16);
  for (int n = 0; n < 64; ++n) EXPECT_EQ(y16[n], y[n]);
}

// Even an all-zero window must give a non-zero r[0], because the Levinson recursion divides by the
// energy. The filter is then A(z) = 1.
TEST(AmrWbEncLpc, SilenceGivesTheFlatFilter) {
  const std::vector<float> zeros(384, 0.0f);
  float r[17];
  AmrWbAutocorrelation(zeros.data(), r);
  EXPECT_EQ(r[0], 1.0f);
  for (int k = 1; k <= 16; ++k) EXPECT_EQ(r[k], 0.0f);
  const Analysis an = Analyse(zeros.data());
  EXPECT_EQ(an.a[0], 1.0f);
  for (int k = 1; k <= 16; ++k) EXPECT_EQ(an.a[k], 0.0f);
  // Only the first 15 ISPs are ordered roots. The sixteenth is a[16], which is 0 here, and has no
  // place in the order.
  for (int i = 1; i < 15; ++i)
    EXPECT_LT(an.isp[i], an.isp[i - 1]) << "roots interleave and descend";
  EXPECT_EQ(an.isp[15], 0.0f);
}

TEST(AmrWbEncLpc, IspsRoundTripToTheFilter) {
  for (unsigned seed : {3u, 4u, 5u}) {
    const Analysis an = Analyse(ColouredNoise(384, seed, 1.0 + 0.1 * seed, -0.7).data());
    EXPECT_EQ(an.isp[15], an.a[16]) << "the last ISP is the last coefficient";
    // The last ISF uses half the scale, 3200 Hz for pi instead of 6400: a coefficient of 0 gives
    // 1600 Hz.
    EXPECT_FLOAT_EQ(an.isf[15], static_cast<float>(std::acos(an.a[16]) * 3200 / kPi));
    float back[17];
    AmrWbIspToLpcFloat(an.isp, back);
    // The tolerance allows for the limited precision of the root search.
    for (int k = 0; k <= 16; ++k) EXPECT_NEAR(back[k], an.a[k], 2e-3f) << seed << " " << k;
    float filters[4 * 17];
    AmrWbIspInterpolateFloat(an.isp, an.isp, filters);
    // The fourth filter, at offset 3 * 17, belongs to the new ISPs alone and must equal the direct
    // conversion.
    for (int k = 0; k <= 16; ++k) EXPECT_FLOAT_EQ(filters[3 * 17 + k], back[k]);
  }
  // A filter without 15 roots on the grid (its symmetric polynomial is held
  // away from zero by a large middle term) falls back to the previous ISPs.
  float a[17] = {1.0f}, isp[16], previous[16];
  // These rise with the index while found roots descend, so the fallback can't be mistaken for a
  // search result.
  for (int i = 0; i < 16; ++i) previous[i] = 0.01f * i;
  a[8] = 100.0f;
  AmrWbLpcToIsp(a, isp, previous);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(isp[i], previous[i]);
}

TEST(AmrWbEncIsf, QuantisedIsfsAreTheDecodersAndCloseToTheInput) {
  // The loop covers both index counts, 7 and 5, with their separate second-stage codebooks.
  for (int count : {7, 5}) {
    // Quantiser and decoder both start from zero prediction and keep their memories over all 12
    // frames, so a mismatch in one frame would carry into the next.
    int16_t memory[16] = {};
    AmrWbDecoderState decoder{};
    for (unsigned frame = 0; frame < 12; ++frame) {
      const Analysis an = Analyse(ColouredNoise(384, 10 + frame, 0.5 + 0.05 * frame, -0.5).data());
      int16_t isfQ[16], indices[7] = {}, decoded[16];
      AmrWbIsfQuantize(an.isf, isfQ, memory, indices, count);
      AmrWbIsfDecode(indices, count, decoded, &decoder, false);
      int16_t ispQ[16], ispDecoded[16];
      AmrWbIsfToIsp(isfQ, ispQ, 16);
      AmrWbIsfToIsp(decoded, ispDecoded, 16);
      double error = 0;
      for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(isfQ[i], decoded[i]) << count << " " << frame << " " << i;
        EXPECT_EQ(ispQ[i], ispDecoded[i]);
        EXPECT_EQ(memory[i], decoder.isfPredictionMemory[i]);
        // The words hold 2.56 units per Hz (16384 for 6400 Hz), so the division brings them back
        // to the scale of the input.
        if (i < 15) error += std::fabs(isfQ[i] / 2.56 - an.isf[i]);
      }
      EXPECT_LT(error / 15, count == 7 ? 40.0 : 60.0) << "mean error in Hz, frame " << frame;
    }
  }
}

TEST(AmrWbEncIsf, SearchesKeepTheFirstOfEqualCandidates) {
  // The squared distances to (1, 1) are 32, 0, 128, 0 and 2, so the four best are 1, 3, 4, 0 and
  // vector 2 drops out. Breaking ties differently would send other indices for the same input.
  const float codebook[5 * 2] = {5, 5, 1, 1, 9, 9, 1, 1, 0, 0};
  int best[4];
  const float x[2] = {1, 1};
  AmrWbVqPreselect(x, codebook, 2, 5, best, 4);
  EXPECT_EQ(best[0], 1);
  EXPECT_EQ(best[1], 3) << "the later equal vector ranks behind";
  EXPECT_EQ(best[2], 4);
  EXPECT_EQ(best[3], 0);
  float y[2] = {1.2f, 1.0f}, distance;
  // The search also replaces y by the chosen vector, hence the new y[0]. The distance is 0.2
  // squared, or 0.04.
  EXPECT_EQ(AmrWbVqSearch(y, codebook, 2, 5, &distance), 1);
  EXPECT_EQ(y[0], 1.0f);
  EXPECT_NEAR(distance, 0.04f, 1e-6f);
}

TEST(AmrWbEncTables, FloatCodebooksRoundToTheDecodersTables) {
  // The pointers carry no length, so size must match both arrays. It counts words, not vectors.
  struct Pair {
    const float* floats;
    const int16_t* words;
    int size;
  };
  for (const Pair& p : {Pair{kAmrWbIsfStage1Isf0to8Float, kAmrWbIsfStage1Isf0to8, 2304},
                        Pair{kAmrWbIsfStage1Isf9to15Float, kAmrWbIsfStage1Isf9to15, 1792},
                        Pair{kAmrWbIsf46Stage2Isf0to2Float, kAmrWbIsf46Stage2Isf0to2, 192},
                        Pair{kAmrWbIsf46Stage2Isf3to5Float, kAmrWbIsf46Stage2Isf3to5, 384},
                        Pair{kAmrWbIsf46Stage2Isf6to8Float, kAmrWbIsf46Stage2Isf6to8, 384},
                        Pair{kAmrWbIsf46Stage2Isf9to11Float, kAmrWbIsf46Stage2Isf9to11, 96},
                        Pair{kAmrWbIsf46Stage2Isf12to15Float, kAmrWbIsf46Stage2Isf12to15, 128},
                        Pair{kAmrWbIsf36Stage2Isf0to4Float, kAmrWbIsf36Stage2Isf0to4, 640},
                        Pair{kAmrWbIsf36Stage2Isf5to8Float, kAmrWbIsf36Stage2Isf5to8, 512},
                        Pair{kAmrWbIsf36Stage2Isf9to15Float, kAmrWbIsf36Stage2Isf9to15, 448},
                        Pair{kAmrWbSidIsf0to1Float, kAmrWbSidIsf0to1, 128},
                        Pair{kAmrWbSidIsf2to4Float, kAmrWbSidIsf2to4, 192},
                        Pair{kAmrWbSidIsf5to7Float, kAmrWbSidIsf5to7, 192},
                        Pair{kAmrWbSidIsf8to11Float, kAmrWbSidIsf8to11, 128},
                        Pair{kAmrWbSidIsf12to15Float, kAmrWbSidIsf12to15, 128},
                        Pair{kAmrWbSidMeanIsfFloat, kAmrWbSidMeanIsf, 16},
                        Pair{kAmrWbMeanIsfFloat, kAmrWbMeanIsf, 16}}) {
    // The encoder searches in Hz while the decoder adds up words, so both tables must describe the
    // same vectors. A word of 738 stands for about 288.3 Hz. ASSERT ends the test at the first
    // mismatch instead of listing thousands.
    for (int i = 0; i < p.size; ++i)
      ASSERT_EQ(std::lround(p.floats[i] * 2.56), p.words[i]) << p.size << " " << i;
  }
  EXPECT_EQ(kAmrWbAnalysisWindow[256], 1.0f);
  // The root grid runs over cosines, from 1 at frequency 0 down to -1 at half the sampling rate.
  EXPECT_FLOAT_EQ(kAmrWbRootGrid[0], 1.0f);
  EXPECT_FLOAT_EQ(kAmrWbRootGrid[100], -1.0f);
  EXPECT_FLOAT_EQ(kAmrWbOlWeight[98], 0.5f);
  EXPECT_EQ(kAmrWbOlWeight[0], kAmrWbOlWeight[196]) << "symmetric about the centre";
  EXPECT_NEAR(kAmrWbOlWeight[198], 0.32740f, 1e-5f);
}

TEST(AmrWbEncOpenLoop, FindsThePeriodAndReportsVoicing) {
  struct Case {
    const char* name;
    int period;  // 0: silence
    int lag;
    float minGain, maxGain;
  };
  for (const Case& c :
       {Case{"silence", 0, 18, 0.0f, 0.0f}, Case{"pulse train 40", 40, 40, 0.9f, 1.01f},
        Case{"pulse train 57", 57, 57, 0.9f, 1.01f}}) {
    // The first 115 samples are the past that the longest lag reaches back into; three blocks of
    // 128 follow. The pulses start in that past, so even the first block has something to match.
    std::vector<float> wsp(115 + 3 * 128, 0.0f);
    if (c.period)
      for (size_t i = 0; i < wsp.size(); i += c.period) wsp[i] = 1000.0f;
    // A gain of -1 lies outside every expected range, so the checks fail if the function leaves it
    // unset.
    float memory[7] = {}, history[115 + 128] = {}, gain = -1;
    int lag = 0;
    // The filter memory and history carry over from block to block. Only the lag and gain of the
    // third one are checked.
    for (int f = 0; f < 3; ++f)
      lag = AmrWbOpenLoopPitch(wsp.data() + 115 + 128 * f, 128, 40, false, &gain, memory, history);
    EXPECT_EQ(lag, c.lag) << c.name;
    EXPECT_GE(gain, c.minGain) << c.name;
    EXPECT_LE(gain, c.maxGain) << c.name;
  }
}

TEST(AmrWbEncOpenLoop, BookkeepingHelpers) {
  int history[5] = {40, 40, 40, 40, 40};
  // Each call puts the new lag in front and drops the oldest. The median of five stays 40 with one
  // or two entries of 90 and moves to 90 with the third.
  EXPECT_EQ(AmrWbLagMedian(90, history), 40);
  EXPECT_EQ(AmrWbLagMedian(90, history), 40);
  EXPECT_EQ(AmrWbLagMedian(90, history), 90);
  EXPECT_EQ(history[0], 90);

  float x[8] = {100, 100, 100, 100, 100, 100, 100, 100}, memory[3] = {100, 100, 100};
  // Eight samples become four in place. The memory is preset to 100 too, so the filter sees a
  // steady level from its first output.
  AmrWbDecimate2(x, 8, memory);
  for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(x[j], 100.0f) << "unit gain at DC";

  float guard[2] = {120.0f, 0.6f};
  float isf[16];
  for (int i = 0; i < 16; ++i) isf[i] = 400.0f * i;
  isf[15] = isf[14] + 1.0f;  // the 16th ISF is not a spacing
  // All counted spacings are 400, so the stored distance stays at its limit. If the gap of 1
  // before the last ISF counted, it would drop.
  AmrWbClipIsfUpdate(isf, guard);
  EXPECT_FLOAT_EQ(guard[0], 120.0f) << "limited to 120";
  isf[7] = isf[6] + 10.0f;
  // One narrow gap of 10 has to pull the smoothed distance down over several updates.
  for (int i = 0; i < 10; ++i) AmrWbClipIsfUpdate(isf, guard);
  EXPECT_LT(guard[0], 60.0f);
  AmrWbClipGainUpdate(0.0f, guard);
  EXPECT_EQ(guard[1], 0.6f) << "never below 0.6";
  // A small ISF distance isn't enough: the test must stay false while the gain memory sits at its
  // floor, and turn true once repeated gains of 1.2 have raised it.
  EXPECT_FALSE(AmrWbClipTest(guard));
  for (int i = 0; i < 40; ++i) AmrWbClipGainUpdate(1.2f, guard);
  EXPECT_TRUE(AmrWbClipTest(guard));
}

TEST(AmrWbEncPitch, ClosedLoopFindsTheLagOfAPeriodicExcitation) {
  // Past excitation: pulses every `period` samples; the target is what the
  // excitation one period back gives through h.
  float h[64] = {1.0f, 0.6f, 0.3f, 0.1f};
  struct Case {
    int period;
    bool absolute;
    int t0Min, t0Max, fr2, fr1;
  };
  for (const Case& c : {Case{60, true, 34, 231, 128, 160}, Case{170, true, 34, 231, 128, 160},
                        Case{100, true, 34, 231, 34, 92}, Case{60, false, 55, 70, 128, 160},
                        Case{55, false, 55, 70, 34, 92}}) {
    // 248 past samples cover the longest lag of 231 with 17 to spare for the interpolation around
    // it. The 64 zeros after them are read as well: with a period of 55 the target's source runs
    // past the end of the past.
    std::vector<float> buffer(248 + 64, 0.0f);
    float* exc = buffer.data() + 248;
    for (int i = 248 - c.period; i >= 0; i -= c.period) buffer[i] = 1000.0f;
    float xn[64];
    AmrWbConvolve(exc - c.period, h, xn);
    // An odd start value, so the checks for whole and half samples fail if no fraction is written.
    int frac = -1;
    const int t0 =
        AmrWbClosedLoopPitch(exc, xn, h, c.t0Min, c.t0Max, &frac, c.absolute, c.fr2, c.fr1);
    // A lone pulse per period is matched within a quarter sample; whole
    // lags above the fractional ranges carry no fraction.
    EXPECT_LE(std::fabs(t0 + frac / 4.0 - c.period), 0.25) << c.period << " " << t0 << "/" << frac;
    // Lags below fr2 have quarter-sample steps, those from fr2 to below fr1 half-sample steps, and
    // those from fr1 on are whole. Period 100 with fr1 = 92 is therefore whole, but with fr1 = 160
    // it would not be.
    if (c.absolute && c.period >= c.fr1) {
      EXPECT_EQ(frac, 0);
    }
    // With fr2 at 34, the shortest lag, no lag is left for quarter steps. The fraction is counted
    // in quarters, so a half sample is 2.
    if (c.fr2 == 34) {
      EXPECT_EQ(frac % 2, 0) << "half samples only";
    }
    // The case with period 55 sits right on its lower limit, where a fractional match just below
    // would give 54.
    EXPECT_GE(t0, c.t0Min);
  }
}

TEST(AmrWbEncPitch, LagIndicesAndGains) {
  struct Case {
    int mode;
    bool absolute;
    int t0, frac, t0Min, index;
  };
  // Cases sit on both sides of each resolution change, where the indices must join without a gap.
  // In mode 2, 127 3/4 gives (127 - 34) * 4 + 3 = 375 and 128 gives 376. In mode 0, 91 1/2 gives
  // 57 * 2 + 1 = 115 and 92 gives 116. The longest lag, 231, ends at 255 or 511, the top of 8 or 9
  // bits.
  for (const Case& c :
       {Case{0, true, 34, 0, 0, 0}, Case{0, true, 91, 2, 0, 115}, Case{0, true, 92, 0, 0, 116},
        Case{1, true, 231, 0, 0, 255}, Case{0, false, 64, 2, 49, 31}, Case{2, true, 34, 0, 0, 0},
        Case{2, true, 127, 3, 0, 375}, Case{5, true, 128, 0, 0, 376}, Case{8, true, 159, 2, 0, 439},
        Case{2, true, 160, 0, 0, 440}, Case{8, true, 231, 0, 0, 511},
        Case{3, false, 64, 3, 49, 63}}) {
    EXPECT_EQ(AmrWbLagIndex(c.mode, c.absolute, c.t0, c.frac, c.t0Min), c.index)
        << c.mode << " " << c.t0 << "/" << c.frac;
  }
  int lo, hi;
  // The relative range always spans 16 lags here. Near a limit it slides instead of shrinking: 230
  // gives 216..231 and 36 gives 34..49.
  AmrWbPitchRange(230, &lo, &hi);
  EXPECT_EQ(lo, 216);
  EXPECT_EQ(hi, 231);
  AmrWbPitchRange(36, &lo, &hi);
  EXPECT_EQ(lo, 34);
  EXPECT_EQ(hi, 49);

  float xn[64], y[64], corr[2];
  for (int n = 0; n < 64; ++n) xn[n] = static_cast<float>(n % 7) - 3.0f;
  struct Gain {
    float scale, gain;
  };
  // The gain is the correlation of xn and y over the energy of y, kept within 0 to 1.2. Scale 2
  // gives 0.5, scale -1 would give -1 and is raised to 0, and scale 0.5 would give 2 and is cut to
  // 1.2. A silent y has no energy to divide by and gives 1.
  for (const Gain& g : {Gain{0.0f, 1.0f}, Gain{2.0f, 0.5f}, Gain{-1.0f, 0.0f}, Gain{0.5f, 1.2f}}) {
    for (int n = 0; n < 64; ++n) y[n] = g.scale * xn[n];
    EXPECT_FLOAT_EQ(AmrWbPitchGain(xn, y, corr), g.gain) << g.scale;
  }
  float xn2[64];
  // Subtracting the target from itself at gain 1 must leave exactly nothing.
  AmrWbUpdateTarget(xn, xn, xn2, 1.0f);
  for (float v : xn2) EXPECT_EQ(v, 0.0f);
}
