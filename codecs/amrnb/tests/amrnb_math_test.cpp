// Fixed-point operators, table-driven maths and shared signal functions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "amrnb_math.h"

namespace {

// Checks the fixed-point layer from the bottom up: saturating operators at their limits, then
// table-driven functions against floating-point maths, then the signal helpers built for the
// codec. Exact results are demanded where integer arithmetic defines them, and tolerances are used
// where tables interpolate. Random inputs come from fixed seeds, so a failure repeats. The last
// test compares single table entries with known values.
TEST(AmrNbArithmetic, SaturatingOperatorsClampAtTheWordLimits) {
  // The true result is 2^31, one more than a 32-bit word can hold.
  EXPECT_EQ(AmrNbShl32(0x40000000, 1), INT32_MAX);
  EXPECT_EQ(AmrNbShl32(-0x40000001, 1), INT32_MIN);
  // A negative count shifts the other way: -8 shifted right by 2 is -2.
  EXPECT_EQ(AmrNbShl32(-8, -2), -2);
  // Counts beyond the word length must give pure sign fill; a plain C++ shift by 40 would be
  // undefined.
  EXPECT_EQ(AmrNbShr32(-5, 40), -1);
  EXPECT_EQ(AmrNbShr32(5, 40), 0);
  EXPECT_EQ(AmrNbShl16(0x4000, 1), 0x7FFF);
  EXPECT_EQ(AmrNbShl16(-0x4001, 1), -32768);
  EXPECT_EQ(AmrNbShl16(1, 20), 0x7FFF);
  EXPECT_EQ(AmrNbShr16(-3, 20), -1);
  // The product is doubled before it is added: 2 * 2^30 = 2^31 just overflows and must clamp.
  EXPECT_EQ(AmrNbMac32(0, -32768, -32768), INT32_MAX);
  EXPECT_EQ(AmrNbAdd32(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(AmrNbAdd32(INT32_MIN, -1), INT32_MIN);
  // Half is added before the shift, so ties go upwards: 1.5 becomes 2 and -1.5 becomes -1.
  EXPECT_EQ(AmrNbShr32Round(3, 1), 2);
  EXPECT_EQ(AmrNbShr32Round(-3, 1), -1);
}

TEST(AmrNbArithmetic, NormalisationAndDivisionFollowTheirDefinitions) {
  EXPECT_EQ(AmrNbNorm32(0), 0);
  // The result is the number of left shifts that fill the word without changing the sign. For -1
  // that is 31, ending at INT32_MIN; for 1 it is 30, ending at 0x40000000. Zero has no such shift
  // and gives 0 by convention.
  EXPECT_EQ(AmrNbNorm32(-1), 31);
  EXPECT_EQ(AmrNbNorm32(1), 30);
  EXPECT_EQ(AmrNbNorm32(INT32_MIN), 0);
  EXPECT_EQ(AmrNbNorm16(-1), 15);
  EXPECT_EQ(AmrNbNorm16(1), 14);
  EXPECT_EQ(AmrNbNorm16(-32768), 0);
  // Equal operands would give 32768, which does not fit in 16 bits, so the result is 0x7FFF.
  EXPECT_EQ(AmrNbDiv16(1234, 1234), 0x7FFF);
  EXPECT_EQ(AmrNbDiv16(0, 1234), 0);
  EXPECT_EQ(AmrNbDiv16(1, 2), 16384);
  // The quotient is truncated: 32768 / 3 = 10922.67.
  EXPECT_EQ(AmrNbDiv16(1, 3), 10922);
  std::mt19937 rng(2);
  for (int i = 0; i < 10000; i++) {
    int16_t den = static_cast<int16_t>(1 + rng() % 32767);
    // The remainder keeps num below den, so the quotient stays below 1.0 and the plain formula
    // needs no clamp.
    int16_t num = static_cast<int16_t>(rng() % den);
    EXPECT_EQ(AmrNbDiv16(num, den), (static_cast<int64_t>(num) * 32768) / den) << num << "/" << den;
  }
}

TEST(AmrNbArithmetic, TableMathsTracksTheRealFunctions) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int32_t> any(1, INT32_MAX);
  for (int i = 0; i < 5000; i++) {
    // The random shift spreads the inputs over small and large magnitudes; unshifted draws would
    // nearly all be close to the top of the range. It can also leave 0, which is skipped because
    // it has no logarithm.
    int32_t x = any(rng) >> (rng() % 30);
    if (x <= 0) {
      continue;
    }
    int16_t e;
    int16_t f;
    AmrNbLog2(x, &e, &f);
    // e is the integer part and f the fraction in steps of 1/32768.
    EXPECT_NEAR(e + f / 32768.0, std::log2(static_cast<double>(x)), 2e-4) << x;

    double inv = AmrNbInvSqrt(x) / 1073741824.0;  // 1/sqrt(x) in Q30
    EXPECT_NEAR(inv * std::sqrt(static_cast<double>(x)), 1.0, 4e-4) << x;

    int16_t se;
    int32_t s = AmrNbSqrtExp(x, &se);
    double root = s / std::pow(2.0, 15.5 + se / 2.0);  // sqrt(x << se) scaled by 2^15.5
    EXPECT_NEAR(root / std::sqrt(static_cast<double>(x)), 1.0, 4e-4) << x;
  }
  for (int exponent = 0; exponent <= 30; exponent += 5) {
    for (int16_t fraction : {0, 1000, 16384, 32767}) {
      double expected = std::pow(2.0, exponent + fraction / 32768.0);
      // The result is an integer, so 1 / expected allows an error of one unit. That dominates for
      // small powers and vanishes near 2^30, where 4e-4 remains.
      EXPECT_NEAR(AmrNbPow2(static_cast<int16_t>(exponent), fraction) / expected, 1.0,
                  4e-4 + 1.0 / expected)
          << exponent << " " << fraction;
    }
  }
  int16_t e;
  int16_t f;
  AmrNbLog2Norm(0, 0, &e, &f);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(f, 0);
  // Zero and negative inputs have no real result; they must give this fixed value, just under 1.0
  // in Q30.
  EXPECT_EQ(AmrNbInvSqrt(0), 0x3FFFFFFF);
  EXPECT_EQ(AmrNbInvSqrt(-5), 0x3FFFFFFF);
  EXPECT_EQ(AmrNbSqrtExp(-5, &e), 0);
  EXPECT_EQ(e, 0);
}

TEST(AmrNbSignal, LsfToLspAndBackStaysWithinOneTableStep) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; trial++) {
    int16_t lsf[kAmrNbOrder];
    int16_t lsp[kAmrNbOrder];
    int16_t back[kAmrNbOrder];
    for (int i = 0; i < kAmrNbOrder; i++) {
      // Gives 200 to 16199, inside the half circle, since 16384 corresponds to pi in the cosine
      // check below.
      lsf[i] = static_cast<int16_t>(200 + rng() % 16000);
    }
    // Line spectral frequencies form an ascending vector, which raw random draws do not.
    std::sort(lsf, lsf + kAmrNbOrder);
    AmrNbLsfToLsp(lsf, lsp, kAmrNbOrder);
    AmrNbLspToLsf(lsp, back, kAmrNbOrder);
    for (int i = 0; i < kAmrNbOrder; i++) {
      EXPECT_NEAR(back[i], lsf[i], 8) << lsf[i];
      EXPECT_NEAR(lsp[i], 32768.0 * std::cos(M_PI * lsf[i] / 16384.0),
                  12.0);  // linear interpolation between table points
    }
  }
}

TEST(AmrNbSignal, LspToLpcGivesTheFilterOfItsRoots) {
  // The initial LSP vector: the LPC polynomial must have its zeros at the
  // LSP frequencies' interleaving, checked through the symmetric and
  // antisymmetric polynomials P(z) = A(z) + z^-11 A(1/z) at each LSP.
  int16_t a[kAmrNbLpcSize];
  AmrNbLspToLpc(kAmrNbTables.lspInitial, a);
  EXPECT_EQ(a[0], 4096);
  for (int k = 0; k < kAmrNbOrder; k++) {
    double w = std::acos(kAmrNbTables.lspInitial[k] / 32768.0);
    double re = 0;
    double im = 0;
    for (int i = 0; i <= 11; i++) {
      // Adds the reversed coefficients for even k and subtracts them for odd k, because the roots
      // of the two polynomials alternate. The index guards treat a[11] as zero, so i = 0 and i =
      // 11 see only a[0].
      double ai = (i <= 10 ? a[i] : 0) + ((k % 2 == 0) ? 1 : -1) * (11 - i <= 10 ? a[11 - i] : 0);
      re += ai * std::cos(w * i);
      im -= ai * std::sin(w * i);
    }
    // Coefficients are scaled so that 4096 is 1.0. The bound is about 451, which leaves room for
    // their rounding.
    EXPECT_LT(std::hypot(re, im), 0.01 * 4096 * 11) << "LSP " << k;
  }
}

TEST(AmrNbSignal, ReorderLsfKeepsTheMinimumDistance) {
  // Holds a value below the minimum, equal neighbours and a descending pair. The first three must
  // rise to at least 205, 410 and 615, while 5000 is already far enough away and must stay.
  int16_t lsf[kAmrNbOrder] = {0, 100, 100, 5000, 4000, 6000, 6100, 9000, 9000, 16000};
  AmrNbReorderLsf(lsf, 205, kAmrNbOrder);
  EXPECT_EQ(lsf[0], 205);
  for (int i = 1; i < kAmrNbOrder; i++) {
    EXPECT_GE(lsf[i] - lsf[i - 1], 205);
  }
  EXPECT_EQ(lsf[3], 5000);
}

TEST(AmrNbSignal, MedianPicksTheMiddleValue) {
  const int16_t equal[5] = {7, 7, 7, 7, 7};
  const int16_t mixed[5] = {5, -3, 9, 1, 1};
  // Sorted, the list is -32768, 2, 3, 4, 5, 6, 7, 8, 9, so the fifth value is 5; the most negative
  // word must count as an ordinary smallest value.
  const int16_t nine[9] = {9, 8, 7, 6, 5, 4, 3, 2, -32768};
  EXPECT_EQ(AmrNbMedian(equal, 5), 7);
  EXPECT_EQ(AmrNbMedian(mixed, 5), 1);
  EXPECT_EQ(AmrNbMedian(nine, 9), 5);
}

TEST(AmrNbSignal, PseudoNoiseIsTheMaximalLengthRegister) {
  // Bits come out of the register's low end; the sequence from the standard
  // seed starts with the seed's own low bits.
  int32_t reg = 0x70816958;
  EXPECT_EQ(AmrNbPseudoNoise(&reg, 3), 0b000);  // 0x...58 = ...1011000: bits 0,0,0
  // The register carries over between calls: after three zeros the next low bits of 0x58 are 1 and
  // 1.
  EXPECT_EQ(AmrNbPseudoNoise(&reg, 2), 0b11);
  int32_t a = 0x70816958;
  int32_t b = 0x70816958;
  int16_t many = AmrNbPseudoNoise(&a, 15);
  int16_t first = AmrNbPseudoNoise(&b, 8);
  int16_t second = AmrNbPseudoNoise(&b, 7);
  // The bit drawn first ends up most significant, so 8 bits and then 7 must equal 15 drawn at once
  // and leave the same register.
  EXPECT_EQ(many, (first << 7) | second);
  EXPECT_EQ(a, b);
}

TEST(AmrNbTablesData, TablesHoldTheirAnchorValues) {
  const AmrNbTables& t = kAmrNbTables;
  struct Anchor {
    const char* name;
    int value;
    int expected;
  } anchors[] = {
      {"log2 first", t.log2Table[0], 0},
      {"log2 last", t.log2Table[32], 32767},
      {"pow2 first", t.pow2Table[0], 16384},
      {"pow2 last", t.pow2Table[32], 32767},
      {"invsqrt last", t.invSqrtTable[48], 16384},
      {"sqrt last", t.sqrtTable[48], 32767},
      {"cos first", t.cosineTable[0], 32767},
      {"cos last", t.cosineTable[32], 0},
      {"slope first", t.slopeTable[0], -26887},
      {"slope last", t.slopeTable[31], -652},
      {"pitch gain last", t.pitchGainTable[15], 19661},
      {"pitch gain 10", t.pitchGainTable[10], 15565},
      {"code gain", t.codeGainTable[0][2], -22731},
      {"475 gain", t.gainTable475[0][3], 140},
      {"low rates", t.jointGainTableLowRates[0][3], 17333},
      {"high rates", t.jointGainTableHighRates[0][3], -16214},
      {"lsf3 cb1", t.lsf3SplitCodebook1[0][2], -131},
      {"lsf3 795", t.lsf3SplitCodebook1Mode795[0][2], -2541},
      {"sid states", t.sidPredictorStates[0][2], -439},
      {"interp filter", t.pitchInterpolationFilter[0], 29443},
      {"lag window", t.lagWindow[0], 2144886016},
      {"window 232", t.lpcWindow232_8[0], 2621},
  };
  // First and last entries reveal a table that is shifted or cut short; the name tells which one
  // failed.
  for (const Anchor& a : anchors) {
    EXPECT_EQ(a.value, a.expected) << a.name;
  }
}

}  // namespace
