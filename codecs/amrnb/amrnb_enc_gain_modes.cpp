// Gain quantisation of the two modes that depart from the joint per-sub-frame
// search: one index for a sub-frame pair at 4.75 kbit/s, and at 7.95 kbit/s
// separate gains with an energy-matching requantisation of the code gain.
#include <initializer_list>

#include "amrnb_enc_internal.h"

namespace amrnb_enc {

namespace {

constexpr int16_t kMaxQuaEner122 = 18284;
constexpr int16_t kMaxQuaEner = 3037;
constexpr int16_t kMinQuaEner122 = -32768;
constexpr int16_t kMinQuaEner = -5443;

// 20*log10 in Q10 from a log2 split as exponent and fraction: 6.0206 * log2.
int32_t Log2ToDb(int16_t ex, int16_t fr) { return WAdd(49320 * ex, 2 * ((fr * 24660) >> 15)); }

// log2 in Q10 from exponent and fraction, rounded.
int16_t Log2Q10(int16_t ex, int16_t fr) {
  // Dropping five of the 15 fraction bits takes fr to Q10, so ex = 2 with fr = 16384 gives 2048 +
  // 512 = 2560, which is 2.5.
  return static_cast<int16_t>((((fr >> 4) + 1) >> 1) + 1024 * ex);
}

// Pushes the energy error of an unquantised code gain F * 2^E into the unquantised predictor.
void UpdateUnquantisedPrediction(AmrNbEncoderState* st, int16_t e0, int16_t f0, int16_t E,
                                 int16_t F) {
  // A gain of zero or less has no logarithm, so the floor values stay in place and are still
  // pushed into the predictor.
  int16_t qua12 = kMinQuaEner122;
  int16_t qua = kMinQuaEner;
  if (F > 0) {
    int16_t g0 = static_cast<int16_t>(AmrNbPow2(14, f0));
    int16_t h, k;
    // The quotient must stay below one. When F reaches the predicted mantissa it is halved, and k
    // is one higher to make up for it: with g0 = 16384, F = 12288 gives h = 24576 and k = E - e0 -
    // 1, while F = 24576 gives the same h with k = E - e0.
    if (F < g0) {
      h = AmrNbDiv16(F, g0);
      k = static_cast<int16_t>(E - e0 - 1);
    } else {
      h = AmrNbDiv16(static_cast<int16_t>(F >> 1), g0);
      k = static_cast<int16_t>(E - e0);
    }
    int16_t ex, fr;
    AmrNbLog2(h, &ex, &fr);
    int16_t x = static_cast<int16_t>(ex + k);
    int32_t q12 = (((fr >> 4) + 1) >> 1) + 1024 * x;
    // Both energy forms are capped together, so the predictor never receives one capped value
    // beside one uncapped value.
    if (q12 > kMaxQuaEner122) {
      qua12 = kMaxQuaEner122;
      qua = kMaxQuaEner;
    } else {
      qua12 = static_cast<int16_t>(q12);
      // Log2ToDb returns 49320 for one octave, which is 6.02 in Q13. Shifting left by 13, rounding
      // and keeping the high word amounts to a rounded right shift by 3, hence Q10. StoreGains475
      // gets there with + 4 and >> 3.
      qua = static_cast<int16_t>(AmrNbAdd32(AmrNbShl32(Log2ToDb(x, fr), 13), 0x8000) >> 16);
    }
  }
  AmrNbGainPredictUpdate(&st->gainPredictorUnquantised, qua12, qua);
}

// Quantised gains of one sub-frame of the pair, and the predictor update with its energy error.
void StoreGains475(AmrNbEncoderState* st, int16_t gp, int16_t gamma, int16_t g0, int16_t e0,
                   int16_t* gpOut, int16_t* gcOut) {
  *gpOut = gp;
  *gcOut = static_cast<int16_t>(AmrNbShr32(Mul2(gamma, g0), static_cast<int16_t>(10 - e0)) >> 16);
  int16_t ex, fr;
  AmrNbLog2(gamma, &ex, &fr);
  // gamma is a Q12 correction factor, so 12 comes off its logarithm: gamma = 4096 means the
  // prediction was exact and gives an energy error of zero. The code gain above is in Q1: gamma =
  // 4096, g0 = 16384 and e0 = 0 give 2.
  ex = static_cast<int16_t>(ex - 12);
  int16_t qua12 = Log2Q10(ex, fr);
  int16_t qua = static_cast<int16_t>(WAdd(Log2ToDb(ex, fr), 4) >> 3);
  AmrNbGainPredictUpdate(&st->gainPredictor, qua12, qua);
}

}  // namespace

// Handles the first sub-frame of a pair without choosing an index. It leaves the prediction, the
// filtered energies and the target energy in the state, where AmrNbQuantizeGains475Pair picks them
// up, so it must run before that call. The quantised predictor is only read here; it advances once
// the pair's index is known.
void AmrNbGainsFirst475(AmrNbEncoderState* st, AmrNbSubframe* sf) {
  // Each pair restarts the unquantised predictor from the quantised one, so estimation errors
  // cannot build up from pair to pair.
  st->gainPredictorUnquantised = st->gainPredictor;
  int16_t unusedExp, unusedFrac;
  AmrNbGainPredict(&st->gainPredictorUnquantised, kMode475, sf->c, &st->firstPredictedGainExp,
                   &st->firstPredictedGainFrac, &unusedExp, &unusedFrac);
  int16_t optFrac, optExp;
  AmrNbFilteredEnergies(kMode475, sf, st->firstCoefficientFracs, st->firstCoefficientExps, &optFrac,
                        &optExp);
  // The optimum gain stands in until the pair is quantised. The extra + 1 puts it in Q1, the scale
  // StoreGains475 also produces.
  sf->gc = AmrNbShl16(optFrac, static_cast<int16_t>(optExp + 1));
  AmrNbTargetEnergy(sf->x, &st->firstTargetEnergyExp, &st->firstTargetEnergyFrac);
  UpdateUnquantisedPrediction(st, st->firstPredictedGainExp, st->firstPredictedGainFrac, optExp,
                              optFrac);
}

// Runs on the second sub-frame and picks one of 256 rows, each holding pitch gain and code-gain
// factor for the first sub-frame, then the same for the second. The row with the smallest weighted
// sum of both errors wins. The first sub-frame's gains go out through sf0Gp and sf0Gc, the
// second's through sf.
void AmrNbQuantizeGains475Pair(AmrNbEncoderState* st, AmrNbSubframe* sf, int16_t* sf0Gp,
                               int16_t* sf0Gc, int16_t* index) {
  int16_t e1, f1, unusedExp, unusedFrac;
  // The first sub-frame's quantised gain does not exist yet, so the search predicts from its
  // unquantised optimum. The prediction is repeated below with the quantised predictor once the
  // row is chosen.
  AmrNbGainPredict(&st->gainPredictorUnquantised, kMode475, sf->c, &e1, &f1, &unusedExp,
                   &unusedFrac);
  int16_t frac1[5], exp1[5], optFrac, optExp;
  AmrNbFilteredEnergies(kMode475, sf, frac1, exp1, &optFrac, &optExp);
  int16_t tExp1, tFrac1;
  AmrNbTargetEnergy(sf->x, &tExp1, &tFrac1);

  int16_t e0 = st->firstPredictedGainExp;
  int16_t g00 = static_cast<int16_t>(AmrNbPow2(14, st->firstPredictedGainFrac));
  int16_t g01 = static_cast<int16_t>(AmrNbPow2(14, f1));
  int16_t scales[10];
  // The 11 matches the scale of the code gains tried in the search: a Q12 factor times a Q14
  // mantissa, shifted down by 15, is Q11, so 4096 * 16384 >> 15 = 2048 stands for 1.0.
  AmrNbGainScales(st->firstCoefficientExps, static_cast<int16_t>(e0 - 11), scales);
  AmrNbGainScales(exp1, static_cast<int16_t>(e1 - 11), scales + 5);

  // Weigh the two sub-frames by their target energies.
  int16_t tFrac0 = st->firstTargetEnergyFrac;
  // Brings both energies to the larger exponent before comparing them. With exponents 3 and 5, d
  // is -2 and the first fraction is shifted right by two.
  int16_t d = static_cast<int16_t>(st->firstTargetEnergyExp - tExp1);
  if (d <= 0) {
    tFrac0 = AmrNbShl16(tFrac0, d);
  } else {
    tFrac1 = static_cast<int16_t>(tFrac1 >> d);
  }
  int16_t adjust = 0;
  // Doubles the first error's weight when the second target has more than about twice its energy,
  // and halves it when the first has more than about four times the second's. Aligned fractions
  // 5000 and 12000 give 6000 > 5000, so adjust = 1; 20000 and 4000 give 5000 > 4000, so adjust =
  // -1.
  if (((tFrac1 + 1) >> 1) > tFrac0) {
    adjust = 1;
  } else if (((tFrac0 + 3) >> 2) > tFrac1) {
    adjust = -1;
  }
  for (int k = 0; k < 5; k++) scales[k] = static_cast<int16_t>(scales[k] + adjust);

  // The maximum spans all ten scales, because the two errors can only be added if their
  // coefficients share one exponent.
  int16_t maxScale = AmrNbMaxOf(scales, 10);
  int32_t coeff0[5], coeff1[5];
  AmrNbGainScaledCoefficients(st->firstCoefficientFracs, scales, maxScale, coeff0);
  AmrNbGainScaledCoefficients(frac1, scales + 5, maxScale, coeff1);

  const int16_t* table = st->tables->gainTable475[0];
  int32_t best = INT32_MAX;
  int bestIndex = 0;
  for (int i = 0; i < 256; i++) {
    const int16_t* row = table + 4 * i;
    // A row is dropped if either of its pitch gains exceeds the limit. If no row qualifies, row 0
    // is used, and on equal errors the earlier row stays.
    if (row[0] > sf->gpLimit || row[2] > sf->gpLimit) continue;
    int32_t e = AmrNbGainError(coeff0, row[0], static_cast<int16_t>((row[1] * g00) >> 15));
    e = WAdd(e, AmrNbGainError(coeff1, row[2], static_cast<int16_t>((row[3] * g01) >> 15)));
    if (e < best) {
      best = e;
      bestIndex = i;
    }
  }
  const int16_t* row = table + 4 * bestIndex;
  // The order matters: storing the first sub-frame's gains advances the quantised predictor, and
  // the next prediction for the second sub-frame depends on that update. g00 and e0 are still
  // valid because they came from a copy of this same predictor.
  StoreGains475(st, row[0], row[1], g00, e0, sf0Gp, sf0Gc);
  int16_t e1q, f1q;
  AmrNbGainPredict(&st->gainPredictor, kMode475, sf->c, &e1q, &f1q, &unusedExp, &unusedFrac);
  StoreGains475(st, row[2], row[3], static_cast<int16_t>(AmrNbPow2(14, f1q)), e1q, &sf->gp,
                &sf->gc);
  *index = static_cast<int16_t>(bestIndex);
}

namespace {

// Four fraction and exponent pairs. Slot 3 changes meaning: UnfilteredEnergies fills it with the
// LTP residual energy, and AmrNbQuantizeGains795 then overwrites it with the code vector's energy
// for ModifyCodeGain795.
struct Energies795 {
  int16_t frac[4];
  int16_t exp[4];
};

// Keeps the top 16 bits of the normalised sum and lowers the exponent by the shift: s = 2^22 with
// base 15 is shifted by 8, giving fraction 16384 and exponent 7.
void NormalisedEnergy(int32_t s, int16_t expBase, int16_t* frac, int16_t* exp) {
  int16_t n = AmrNbNorm32(s);
  *frac = static_cast<int16_t>(WShl(s, n) >> 16);
  *exp = static_cast<int16_t>(expBase - n);
}

// Energies of the LP residual, the adaptive vector, their product with the code, the LTP
// residual, and the log2 of the LTP gain (Q13). The sums saturate: on loud input a
// wrapped residual energy turns negative and would wrongly switch the requantisation off.
int16_t UnfilteredEnergies(const AmrNbSubframe* sf, int16_t gp, Energies795* en) {
  int32_t s = MacDot(sf->r, sf->r, kSubframe);
  // s is twice the sum of squares, so a sum below 200 counts as silence. The zero fraction then
  // tells the caller to skip requantisation.
  if (s > 399) {
    NormalisedEnergy(s, 15, &en->frac[0], &en->exp[0]);
  } else {
    en->frac[0] = 0;
    en->exp[0] = -15;
  }
  NormalisedEnergy(MacDot(sf->exc, sf->exc, kSubframe), 15, &en->frac[1], &en->exp[1]);
  NormalisedEnergy(MacDot(sf->exc, sf->c, kSubframe), 2, &en->frac[2], &en->exp[2]);
  int16_t ltpRes[kSubframe];
  for (int i = 0; i < kSubframe; i++) {
    // gp is Q14: the product is doubled twice before rounding to the high word, so gp = 16384
    // subtracts exc[i] unchanged.
    ltpRes[i] = AmrNbSub16(sf->r[i], AmrNbRound(AmrNbShl32(AmrNbMult32(gp, sf->exc[i]), 1)));
  }
  NormalisedEnergy(MacDot(ltpRes, ltpRes, kSubframe), 15, &en->frac[3], &en->exp[3]);
  if (en->frac[3] <= 0 || en->frac[0] == 0) return 0;
  // Both fractions are normalised, so halving the numerator guarantees a quotient below one.
  int16_t g = AmrNbDiv16(static_cast<int16_t>(en->frac[0] >> 1), en->frac[3]);
  // L is the energy ratio times 2^27, which is why 27 is subtracted from the exponent below; equal
  // energies give a logarithm of zero.
  int32_t L = AmrNbShr32(WShl(g, 16), static_cast<int16_t>(en->exp[3] - en->exp[0] + 3));
  int16_t ex, fr;
  AmrNbLog2(L, &ex, &fr);
  int32_t log2Gain = WShl((ex - 27) * 32768 + fr, 1);
  return static_cast<int16_t>(AmrNbAdd32(AmrNbShl32(log2Gain, 13), 0x8000) >> 16);
}

// Adaptive factor between waveform and energy matching, from the LTP gain and an onset detector.
int16_t GainAdapt(AmrNbEncoderState* st, int16_t ltpg, int16_t gc) {
  // In Q13 log2 units the thresholds are energy ratios of about 1 dB and 2 dB. Only class 0 can
  // yield a non-zero factor.
  int adapt = ltpg <= 2721 ? 0 : (ltpg <= 5443 ? 1 : 2);
  // An onset is a code gain above 200 that is more than about twice the previous one. It holds the
  // factor at zero for eight calls, this one included.
  if (st->lastAdaptCodeGain < ((gc + 1) >> 1) && gc > 200) {
    st->onsetCounter = 8;
  } else if (st->onsetCounter > 0) {
    st->onsetCounter--;
  }
  if (st->onsetCounter != 0 && adapt < 2) adapt++;
  st->adaptationGainHistory[0] = ltpg;
  int16_t filt = AmrNbMedian(st->adaptationGainHistory, 5);
  int16_t result = 0;
  if (adapt == 0) {
    if (filt > 5443) {
      result = 0;
    } else if (filt < 0) {
      result = 16384;
    } else {
      // Falls linearly from 16384 (0.5 in Q15) at a median of 0 to 0 at 5443; a median of 2721
      // gives 8194.
      result = static_cast<int16_t>(16384 - ((4 * filt * 24660) >> 15));
    }
  }
  // Halving the first non-zero factor after a zero one softens the switch to energy matching.
  if (st->lastAdaptFactor == 0) result = static_cast<int16_t>(result >> 1);
  st->lastAdaptFactor = result;
  // This is the gain before any requantisation, so onset detection compares like with like.
  st->lastAdaptCodeGain = gc;
  for (int i = 4; i > 0; i--) st->adaptationGainHistory[i] = st->adaptationGainHistory[i - 1];
  return result;
}

// (f * alpha * 4) >> 16 for a fraction f and the adaptive factor alpha.
int16_t ScaleByAlpha(int16_t f, int16_t alpha) {
  return static_cast<int16_t>((static_cast<int64_t>(f) * alpha * 4) >> 16);
}

// 32-bit value times a 16-bit one in split precision, lowest bit cleared.
int32_t TimesGain(int32_t t, int16_t g) {
  return WAdd(Mul2(static_cast<int16_t>(t >> 16), g), ((t & 0xFFFE) * g) >> 15) & ~1;
}

// The low 16 bits are cleared before the shift, not after: 0x12345678 shifted by 4 becomes
// 0x01234000.
int32_t KeepHighWord(int32_t t, int16_t shift) {
  return AmrNbShr32(t & static_cast<int32_t>(0xFFFF0000u), shift);
}

// Requantises the code gain below its current value, minimising a mix of
// waveform error and energy mismatch weighted by alpha.
int16_t ModifyCodeGain795(const AmrNbTables* tables, int16_t gp, int16_t e0, int16_t g0,
                          const Energies795& en, int16_t alpha, int16_t gcu, int16_t* gc,
                          int16_t* qua12, int16_t* qua) {
  const int16_t* table = tables->codeGainTable[0];
  // gcs has one more fraction bit than the candidates g, so the loop stops at twice the current
  // gain, not at the gain itself. With e0 = 4, g0 = 16384 and a factor of 2048, gc is 32 and gcs
  // is 2048, while the same entry gives g = 1024.
  int16_t gcs = AmrNbShl16(*gc, AmrNbSat16(10 - e0));
  int32_t t1 = Mul2(ScaleByAlpha(en.frac[1], alpha), static_cast<int16_t>((gp * gp) >> 15));
  int16_t x1 = static_cast<int16_t>(en.exp[1] - 15);
  int32_t t2 = Mul2(gp, ScaleByAlpha(en.frac[2], alpha));
  int16_t x2 = static_cast<int16_t>(en.exp[2] + e0 - 10);
  int32_t t3 = WMul(4 * en.frac[3], alpha);
  int16_t x3 = static_cast<int16_t>(en.exp[3] + 2 * e0 - 7);
  int32_t t4 = Mul2(static_cast<int32_t>(32768 - alpha), en.frac[3]);
  int16_t x4 = static_cast<int16_t>(x3 + 1);
  int16_t er;
  int32_t t0 = AmrNbSqrtExp(Mul2(alpha, en.frac[0]), &er);
  int16_t x0 = static_cast<int16_t>(en.exp[0] - er - 47);

  // K is the largest exponent of all terms, so every alignment shift below is zero or positive. t0
  // is a square root and moves by half the exponent difference: D = 3 means one shift and a factor
  // of 0.7071.
  int16_t K = static_cast<int16_t>(x0 + 31);
  for (int16_t x : {x1, x2, x3, x4}) {
    if (x > K) K = x;
  }
  t1 = AmrNbShr32(t1, static_cast<int16_t>(K - x1));
  t2 = KeepHighWord(t2, static_cast<int16_t>(K - x2));
  t3 = KeepHighWord(t3, static_cast<int16_t>(K - x3));
  t4 = KeepHighWord(t4, static_cast<int16_t>(K - x4));
  int16_t D = static_cast<int16_t>((K - 31) - x0);
  t0 = AmrNbShr32(t0, static_cast<int16_t>(D >> 1));
  if (D & 1) t0 = TimesGain(t0, 23170);  // 1/sqrt(2)

  int32_t best = INT32_MAX;
  int index = 0;
  for (int i = 0; i < 32; i++) {
    int16_t g = static_cast<int16_t>((table[3 * i] * g0) >> 15);
    // Stopping here relies on the table's factors being in ascending order.
    if (g >= gcs) break;
    // Builds alpha times the energy of gp * exc + g * c from its constant, linear and quadratic
    // terms in g. The root of this is compared with t0, the root of the scaled residual energy.
    int32_t aExEn =
        WAdd(t1, WAdd(Mul2(static_cast<int16_t>(t2 >> 16), g), ((t2 & 0xFFFE) * g) >> 15)) & ~1;
    aExEn = WAdd(aExEn, AmrNbMpy32(t3, Mul2(g, g)));
    int16_t ex;
    int32_t q = AmrNbSqrtExp(aExEn, &ex);
    int16_t s = RoundHi(WSub(q >> (ex >> 1), t0));
    int16_t dg = static_cast<int16_t>(g - gcu);
    int32_t dist = WAdd(AmrNbMpy32(t4, Mul2(dg, dg)), Mul2(s, s));
    if (dist < best) {
      best = dist;
      index = i;
    }
  }
  const int16_t* row = table + 3 * index;
  *gc = static_cast<int16_t>(AmrNbShr32(Mul2(row[0], g0), static_cast<int16_t>(9 - e0)) >> 16);
  *qua12 = row[1];
  *qua = row[2];
  return static_cast<int16_t>(index);
}

}  // namespace

namespace {

// Joint choice of one of the three pitch-gain candidates and a code-gain
// entry, minimising the filtered error; returns the code-gain entry.
int SearchGains795(const int16_t* table, const int32_t coeff[5], const int16_t candidates[3],
                   int16_t g0, int* candidate) {
  int32_t best = INT32_MAX;
  int bestI = 0;
  *candidate = 0;
  for (int j = 0; j < 3; j++) {
    int16_t gp = candidates[j];
    // The terms that depend on pitch gain alone are computed once per candidate, outside the
    // code-gain loop.
    int32_t base = AmrNbAdd32(Mpy32By16(coeff[0], static_cast<int16_t>((gp * gp) >> 15)),
                              Mpy32By16(coeff[1], gp));
    for (int i = 0; i < 32; i++) {
      int16_t gc = static_cast<int16_t>((table[3 * i] * g0) >> 15);
      int32_t e = AmrNbAdd32(base, AmrNbMpy32(coeff[2], Mul2(gc, gc)));
      e = AmrNbAdd32(e, Mpy32By16(coeff[3], gc));
      e = AmrNbAdd32(e, AmrNbMpy32(coeff[4], Mul2(gc, gp)));
      if (e < best) {
        best = e;
        *candidate = j;
        bestI = i;
      }
    }
  }
  return bestI;
}

}  // namespace

// Chooses both gains jointly, then may replace only the code gain to match energy better. The
// predictor is not updated here: qua12 and qua describe the final entry and are left for the
// caller. The pitch index is written before the code index.
void AmrNbQuantizeGains795(AmrNbEncoderState* st, AmrNbSubframe* sf, const int16_t frac[5],
                           const int16_t exp[5], int16_t expEn, int16_t fracEn, int16_t e0,
                           int16_t f0, int16_t optFrac, int16_t optExp, int16_t* qua12,
                           int16_t* qua, int16_t** cursor) {
  const int16_t* table = st->tables->codeGainTable[0];
  int16_t candidates[3], candidateIndices[3];
  int16_t nearest = sf->gp;
  AmrNbQuantizePitchGain(st->tables, kMode795, sf->gpLimit, &nearest, candidates, candidateIndices);
  int16_t g0 = static_cast<int16_t>(AmrNbPow2(14, f0));
  int32_t coeff[5];
  AmrNbGainCoefficients(frac, exp, static_cast<int16_t>(e0 - 10), coeff);
  int candidate;
  int entry = SearchGains795(table, coeff, candidates, g0, &candidate);
  sf->gp = candidates[candidate];
  int16_t pitchIndex = candidateIndices[candidate];
  int16_t codeIndex = static_cast<int16_t>(entry);
  sf->gc = static_cast<int16_t>(
      AmrNbShr32(Mul2(table[3 * entry], g0), static_cast<int16_t>(9 - e0)) >> 16);
  *qua12 = table[3 * entry + 1];
  *qua = table[3 * entry + 2];

  // Requantise the code gain towards energy matching where the LTP gain is low.
  Energies795 en;
  int16_t ltpg = UnfilteredEnergies(sf, sf->gp, &en);
  // Called for every sub-frame, even when the result goes unused, because it advances the gain
  // history and the onset counter.
  int16_t alpha = GainAdapt(st, ltpg, sf->gc);
  if (en.frac[0] != 0 && alpha > 0) {
    en.frac[3] = fracEn;
    en.exp[3] = expEn;
    // Brings the unquantised optimum to Q10 with e0 taken out, the scale of the candidates it is
    // compared with.
    int16_t gcu = AmrNbShl16(optFrac, static_cast<int16_t>(optExp - e0 + 10));
    codeIndex = ModifyCodeGain795(st->tables, sf->gp, e0, g0, en, alpha, gcu, &sf->gc, qua12, qua);
  }
  *(*cursor)++ = pitchIndex;
  *(*cursor)++ = codeIndex;
}

}  // namespace amrnb_enc
