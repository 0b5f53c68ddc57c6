// The SILK encoder's analysis stages at their worked values and edges: the
// pitch front end and search, the LTP least-squares fit, its quantisation
// and scaling, and the Burg LPC analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "silk_encoder.h"
#include "silk_math.h"
#include "silk_tables.h"

namespace {

// A pulse train of the given period through a gentle resonance: voiced
// enough for every stage of the pitch search.
std::vector<int16_t> PulseTrain(int n, int period, int amplitude) {
  std::vector<int16_t> x(static_cast<size_t>(n));
  double y1 = 0, y2 = 0;
  for (int i = 0; i < n; ++i) {
    const double e = i % period == 0 ? amplitude : 0;
    const double y = e + 1.2 * y1 - 0.6 * y2;
    x[static_cast<size_t>(i)] =
        static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, y))));
    y2 = y1;
    y1 = y;
  }
  return x;
}

TEST(SilkPitch, ASilentSpanIsUnvoicedWithAFlatWhiteningFilter) {
  int32_t corr[7] = {};
  int scale = 0;
  const std::vector<int16_t> zeros(384);
  SilkAutocorrelation(corr, &scale, zeros.data(), 384, 7);
  EXPECT_EQ(scale, -28);
  EXPECT_EQ(corr[0], 1 << 28);
  for (int i = 1; i < 7; ++i) EXPECT_EQ(corr[i], 0);
  corr[0] = SilkMacShr16(corr[0], corr[0], 66);
  int16_t rc[6];
  const int32_t remaining = SilkSchur(rc, corr, 6);
  for (int16_t r : rc) EXPECT_EQ(r, 0);
  EXPECT_EQ(remaining, 2 * corr[0]);
  EXPECT_EQ(SilkDivideToQ(corr[0], remaining, 16), 32768);
  SilkPitchSearchResult r;
  EXPECT_EQ(SilkPitchSearch(zeros.data(), &r, 0, 0, 52429, 16384, 8, 0), 1);
  EXPECT_EQ(r.lags[0], 0);
  EXPECT_EQ(r.lagIndex, 0);
  EXPECT_EQ(r.contourIndex, 0);
  EXPECT_EQ(r.correlationQ15, 0);
}

TEST(SilkPitch, SortLargestKeepsTheFirstOfEqualValuesAhead) {
  int16_t a[65];
  for (int i = 0; i < 65; ++i) a[i] = static_cast<int16_t>(i % 7);
  a[40] = 100;
  int32_t idx[4];
  SilkSortLargest(a, idx, 4);
  EXPECT_EQ(a[0], 100);
  EXPECT_EQ(idx[0], 40);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(a[i], 6);
  EXPECT_EQ(idx[1], 6);
  EXPECT_EQ(idx[2], 13);
  EXPECT_EQ(idx[3], 20);
}

// The search finds the period of a voiced signal at every rate and
// complexity, with lags and contours inside their codebooks' ranges.
TEST(SilkPitch, FindsThePeriodOfAPulseTrain) {
  struct Case {
    int khz, complexity, period;
    int contourLo, contourHi;
  };
  const Case cases[] = {{8, 0, 57, 0, 2},    {8, 2, 57, 0, 10},   {12, 1, 85, 5, 28},
                        {16, 0, 114, 9, 24}, {16, 2, 114, 0, 33}, {24, 2, 171, 0, 33}};
  for (const Case& c : cases) {
    const std::vector<int16_t> x = PulseTrain(40 * c.khz, c.period, 8000);
    SilkPitchSearchResult r;
    ASSERT_EQ(SilkPitchSearch(x.data(), &r, 0, 0, 52429, 8000, c.khz, c.complexity), 0) << c.khz;
    for (int k = 0; k < kSilkSubframes; ++k) {
      EXPECT_NEAR(r.lags[k], c.period, 2) << c.khz << " kHz, complexity " << c.complexity;
      EXPECT_GE(r.lags[k], 2 * c.khz);
      EXPECT_LE(r.lags[k], 18 * c.khz);
    }
    EXPECT_GE(r.contourIndex, c.contourLo);
    EXPECT_LE(r.contourIndex, c.contourHi);
    EXPECT_GT(r.correlationQ15, 16384);
  }
}

// The sliding sums of the correlation matrix equal the inner products of
// the lagged columns they stand for.
TEST(SilkLtp, CorrelationMatrixEqualsTheDirectInnerProducts) {
  std::vector<int16_t> x(44);
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<int16_t>(300 * std::sin(0.37 * static_cast<double>(i)) + 17 * (i % 5));
  int32_t w[5][5];
  int shift = 0;
  SilkLtpCorrelationMatrix(x.data(), 40, w, &shift);
  ASSERT_EQ(shift, 0);
  for (int a = 0; a < 5; ++a) {
    for (int b = 0; b < 5; ++b) {
      int32_t direct = 0;
      for (int i = 0; i < 40; ++i)
        direct += x[static_cast<size_t>(4 - a + i)] * x[static_cast<size_t>(4 - b + i)];
      EXPECT_EQ(w[a][b], direct) << a << "," << b;
    }
  }
}

TEST(SilkLtp, ASilentResidualGivesZeroTapsWithinTheirLimits) {
  std::vector<int16_t> residual(2 * 160);
  const int32_t lags[4] = {60, 60, 60, 60};
  const int32_t wQ15[4] = {2048, 2048, 2048, 2048};
  int16_t taps[20];
  SilkLtpWeights weights;
  const int32_t gainQ7 = SilkLtpAnalysis(taps, &weights, residual.data() + 160, lags, wQ15, 40);
  EXPECT_LE(gainQ7, 0);  // nothing to gain
  for (int16_t t : taps) {
    EXPECT_GE(t, -16000);
    EXPECT_LE(t, 28000);
  }
}

// A strongly periodic residual: the fitted taps predict well (a high coding
// gain), the quantised taps come from the codebook the indices name, and the
// LTP residual is far weaker than the input.
TEST(SilkLtp, PeriodicResidualIsPredictedAndQuantisedFromTheCodebook) {
  const int sub = 40, lag = 57;
  std::vector<int16_t> x = PulseTrain(2 * 160, lag, 6000);
  const int32_t lags[4] = {lag, lag, lag, lag};
  const int32_t wQ15[4] = {2048, 2048, 2048, 2048};
  int16_t taps[20];
  SilkLtpWeights weights;
  const int32_t gainQ7 = SilkLtpAnalysis(taps, &weights, x.data() + 160, lags, wQ15, sub);
  EXPECT_GT(gainQ7, 3 * 128);
  for (bool fast : {false, true}) {
    int16_t q[20];
    std::memcpy(q, taps, sizeof q);
    SilkFrameIndices indices{};
    SilkLtpQuantize(q, &indices, weights, 8, fast);
    const SilkLtpCodebook& book = kSilkLtpCodebooks[indices.periodicityIndex];
    for (int k = 0; k < 4; ++k) {
      ASSERT_LT(indices.ltpIndex[k], book.vectors);
      EXPECT_EQ(std::memcmp(&q[5 * k], book.taps[indices.ltpIndex[k]], 5 * sizeof(int16_t)), 0);
    }
    std::vector<int16_t> out(4 * (10 + sub));
    const int32_t inv[4] = {65536, 65536, 65536, 65536};
    SilkLtpResidual(out.data(), x.data() + 160 - 10, q, lags, inv, sub, 10);
    double in = 0, left = 0;
    for (int k = 0; k < 4; ++k) {
      for (int i = 10; i < 10 + sub; ++i) {
        const double a = x[static_cast<size_t>(160 + k * sub + i - 10)];
        const double e = out[static_cast<size_t>(k * (10 + sub) + i)];
        in += a * a;
        left += e * e;
      }
    }
    EXPECT_LT(left, in / 4) << fast;
  }
}

// Costs of the three codebooks for the same taps and weights.
int32_t CodebookCost(int p, const int16_t* taps, const SilkLtpWeights& w) {
  int32_t sum = 0;
  for (int k = 0; k < 4; ++k) {
    int index = 0;
    sum += SilkLtpCodebookSearch(&index, taps + 5 * k, w.wQ18[k], kSilkLtpCodebooks[p].taps,
                                 SilkLtpRatesQ6(p), 8, kSilkLtpCodebooks[p].vectors);
  }
  return sum;
}

// With the fast flag the first codebook whose summed cost is under 11010
// is taken without trying the others, though a later one costs less.
TEST(SilkLtp, FastQuantisationStopsAtTheFirstCheapCodebook) {
  int16_t taps[20];
  for (int k = 0; k < 4; ++k) std::memcpy(&taps[5 * k], kSilkLtpCodebooks[1].taps[0], 10);
  bool seen = false;
  for (int32_t diagonal = 1 << 8; diagonal <= 1 << 20 && !seen; diagonal <<= 1) {
    SilkLtpWeights weights{};
    for (auto& w : weights.wQ18)
      for (int i = 0; i < 5; ++i) w[i][i] = diagonal;
    const int32_t first = CodebookCost(0, taps, weights);
    const int32_t second = CodebookCost(1, taps, weights);
    if (first >= 11010 || second >= first) continue;
    seen = true;
    SilkFrameIndices slow{}, fast{};
    int16_t a[20], b[20];
    std::memcpy(a, taps, sizeof a);
    std::memcpy(b, taps, sizeof b);
    SilkLtpQuantize(a, &slow, weights, 8, false);
    SilkLtpQuantize(b, &fast, weights, 8, true);
    EXPECT_EQ(fast.periodicityIndex, 0);
    EXPECT_EQ(slow.periodicityIndex, 1);
    EXPECT_EQ(std::memcmp(a, taps, sizeof a), 0);
  }
  EXPECT_TRUE(seen);
}

TEST(SilkLtp, ScaleIndexFollowsCodingGainLossAndPacketStart) {
  struct Case {
    int32_t gainQ7, loss, framesInPacket, index;
  };
  // On a fresh state the gain counts twice (its rise from 0 as well): 3000
  // gives a limit of 32767, above every threshold; 1276 gives 28861,
  // between 31129 and 26214; 800 gives 17332 and 0 gives 1554, below both.
  const Case cases[] = {{3000, 0, 0, 2}, {3000, 0, 1, 0}, {1276, 0, 0, 1},
                        {800, 0, 0, 0},  {0, 0, 0, 0},    {800, 20, 0, 2}};
  for (const Case& c : cases) {
    SilkEncoderState s{};
    s.packetMs = 20;
    s.lossPercent = c.loss;
    s.framesInPacket = c.framesInPacket;
    SilkEncoderFrameControl f{};
    f.ltpCodingGainQ7 = c.gainQ7;
    SilkLtpScaleChoose(&s, &f);
    EXPECT_EQ(f.indices.ltpScaleIndex, c.index) << c.gainQ7 << " " << c.loss;
    EXPECT_EQ(f.ltpScaleQ14, kSilkLtpScalesQ14[c.index]);
  }
}

TEST(SilkBurg, SilenceGivesNoPredictorAndARFilterIsFound) {
  std::vector<int16_t> x(4 * 50);
  int32_t energy = 0, a[10];
  int q = 0;
  SilkBurgAnalysis(&energy, &q, a, x.data(), 50, 4, 10);
  for (int32_t v : a) EXPECT_EQ(v, 0);
  // x[n] = 1.6 x[n-1] - 0.8 x[n-2] + noise: the first two coefficients
  // (Q16) come back near 1.6 and -0.8, and the energy left is a small part
  // of the input's.
  uint32_t seed = 1;
  double y1 = 0, y2 = 0;
  for (auto& v : x) {
    seed = seed * 1664525u + 1013904223u;
    const double e = (static_cast<double>(seed >> 16) - 32768) / 32;
    const double y = 1.6 * y1 - 0.8 * y2 + e;
    v = static_cast<int16_t>(std::lround(y));
    y2 = y1;
    y1 = y;
  }
  SilkBurgAnalysis(&energy, &q, a, x.data(), 50, 4, 10);
  EXPECT_NEAR(a[0] / 65536.0, 1.6, 0.1);
  EXPECT_NEAR(a[1] / 65536.0, -0.8, 0.1);
  double input = 0;
  for (int16_t v : x) input += double(v) * v;
  EXPECT_GT(energy, 0);
  EXPECT_LT(std::ldexp(energy, -q), input / 10);
  int32_t nlsf[10], prev[10] = {};
  EXPECT_EQ(SilkLpcAnalysis(nlsf, prev, false, 10, x.data(), 50), 4);
  for (int k = 1; k < 10; ++k) EXPECT_GT(nlsf[k], nlsf[k - 1]);
}

}  // namespace
