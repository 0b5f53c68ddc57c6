// Gain quantisation: the code gain as a correction of the MA-predicted gain,
// scalar at 12.2 kbit/s, jointly with the pitch gain at the other rates.
#include "amrnb_enc_internal.h"

namespace amrnb_enc {

// Chooses the quantised gains of a sub-frame by minimising the error between the target and the
// weighted sum of the two filtered excitations. The error is a quadratic in the pitch gain gp and
// code gain gc, whose five coefficients are measured here as fraction and exponent pairs, then
// aligned to one scale and evaluated for each candidate. Candidates for gc are correction factors
// applied to a predicted gain. AmrNbGainQuantize runs the sequence: predict, measure, search, and
// finally feed the chosen correction back to the predictor, which the next sub-frame's prediction
// depends on.
void AmrNbFilteredEnergies(int16_t mode, const AmrNbSubframe* sf, int16_t frac[5], int16_t exp[5],
                           int16_t* optFrac, int16_t* optExp) {
  int32_t i0 = (mode == kMode475 || mode == kMode795) ? 0 : 1;
  int16_t z[kSubframe];
  for (int i = 0; i < kSubframe; i++) z[i] = static_cast<int16_t>(sf->y2[i] >> 3);
  frac[0] = sf->correlations[0];
  exp[0] = sf->correlations[1];
  // This term enters the error with a minus sign. Negating -32768 would overflow, so it becomes
  // 32767; the exponent raised by one supplies the factor of 2.
  frac[1] = sf->correlations[2] == -32768 ? 32767 : static_cast<int16_t>(-sf->correlations[2]);
  exp[1] = static_cast<int16_t>(sf->correlations[3] + 1);
  int32_t s = Dot2(z, z, kSubframe, i0);
  int16_t n = AmrNbNorm32(s);
  frac[2] = static_cast<int16_t>(WShl(s, n) >> 16);
  exp[2] = static_cast<int16_t>(-3 - n);
  s = Dot2(sf->x, z, kSubframe, i0);
  n = AmrNbNorm32(s);
  int32_t t = WShl(s, n);
  // Below -0x7FFF0000 the high word is -32768, whose negation does not fit 16 bits.
  frac[3] = t < -0x7FFF0000 ? 32767 : static_cast<int16_t>(-(t >> 16));
  exp[3] = static_cast<int16_t>(7 - n);
  s = Dot2(sf->y1, z, kSubframe, i0);
  n = AmrNbNorm32(s);
  frac[4] = static_cast<int16_t>(WShl(s, n) >> 16);
  exp[4] = static_cast<int16_t>(7 - n);
  // The remaining rates leave optFrac and optExp as the caller set them.
  if (i0 != 0) return;
  s = Dot2(sf->x2, z, kSubframe);
  n = AmrNbNorm32(s);
  t = WShl(s, n);
  // Needs a positive high word, otherwise the optimum gain is reported as zero. The shift by 17
  // keeps the numerator at or below 0x3FFF, under a normalised denominator of at least 0x4000.
  if (t > 0xFFFF) {
    *optFrac = AmrNbDiv16(static_cast<int16_t>(t >> 17), frac[2]);
    *optExp = static_cast<int16_t>(-exp[2] - n - 8);
  } else {
    *optFrac = 0;
    *optExp = 0;
  }
}

// The energy is about frac * 2^exp. A sum of 0x12000 is normalised by 14, giving frac 18432 and
// exp 2, and 18432 * 4 is 73728 again.
void AmrNbTargetEnergy(const int16_t* x, int16_t* exp, int16_t* frac) {
  int32_t s = MacDot(x, x, kSubframe);
  int16_t n = AmrNbNorm32(s);
  *frac = static_cast<int16_t>(WShl(s, n) >> 16);
  *exp = static_cast<int16_t>(16 - n);
}

// shift is the exponent left out of the code gain, so it counts twice for the squared gain, once
// for the two terms linear in it and not at all for the pitch-only terms.
void AmrNbGainScales(const int16_t exp[5], int16_t shift, int16_t scales[5]) {
  scales[0] = static_cast<int16_t>(exp[0] - 13);
  scales[1] = static_cast<int16_t>(exp[1] - 14);
  scales[2] = static_cast<int16_t>(exp[2] + 15 + 2 * shift);
  scales[3] = static_cast<int16_t>(exp[3] + shift);
  scales[4] = static_cast<int16_t>(exp[4] + 1 + shift);
}

void AmrNbGainScaledCoefficients(const int16_t frac[5], const int16_t scales[5], int16_t maxScale,
                                 int32_t coeff[5]) {
  for (int k = 0; k < 5; k++) {
    // The term with the largest scale is shifted right by 1 for headroom, the others further by
    // their distance from it. Bit 0 is cleared because AmrNbGainError splits the value into 16
    // high and 15 low bits and does not use it.
    coeff[k] = AmrNbShr32(WShl(frac[k], 16), static_cast<int16_t>(maxScale + 1 - scales[k])) & ~1;
  }
}

// The order of the terms must match frac and coeff: gp squared, gp, gc squared, gc, product. The
// target's own energy is left out, so results can be negative and only serve to compare candidates
// that share the same coefficients.
int32_t AmrNbGainError(const int32_t coeff[5], int16_t gp, int16_t gc) {
  const int16_t terms[5] = {static_cast<int16_t>((gp * gp) >> 15), gp,
                            static_cast<int16_t>((gc * gc) >> 15), gc,
                            static_cast<int16_t>((gc * gp) >> 15)};
  int32_t e = 0;
  for (int k = 0; k < 5; k++) {
    int32_t hi = coeff[k] >> 16;
    int32_t lo = (coeff[k] >> 1) & 0x7FFF;
    e = WAdd(e, WAdd(terms[k] * hi, (terms[k] * lo) >> 15));
  }
  return WShl(e, 1);
}

int16_t AmrNbMaxOf(const int16_t* values, int n) {
  int16_t m = values[0];
  for (int i = 1; i < n; i++) {
    if (values[i] > m) m = values[i];
  }
  return m;
}

void AmrNbGainCoefficients(const int16_t frac[5], const int16_t exp[5], int16_t shift,
                           int32_t coeff[5]) {
  int16_t scales[5];
  AmrNbGainScales(exp, shift, scales);
  AmrNbGainScaledCoefficients(frac, scales, AmrNbMaxOf(scales, 5), coeff);
}

namespace {

// Joint (gp, gamma) codebook of 5.15 to 7.40 and 10.2 kbit/s.
int16_t QuantizeGainPair(const AmrNbTables* tables, int16_t mode, int16_t e0, int16_t f0,
                         const int16_t frac[5], const int16_t exp[5], int16_t gpLimit, int16_t* gp,
                         int16_t* gc, int16_t* qua12, int16_t* qua) {
  bool high = mode == kMode67 || mode == kMode74 || mode == kMode102;
  const int16_t* table =
      high ? tables->jointGainTableHighRates[0] : tables->jointGainTableLowRates[0];
  int size = high ? 128 : 64;
  // Only the fractional part of the prediction is used here, at a fixed exponent of 14. The
  // integer part e0 goes into the coefficients instead, so the products in the loop keep their
  // precision for small gains.
  int16_t g0 = static_cast<int16_t>(AmrNbPow2(14, f0));
  int32_t coeff[5];
  AmrNbGainCoefficients(frac, exp, static_cast<int16_t>(e0 - 11), coeff);
  int32_t best = INT32_MAX;
  int index = 0;
  for (int i = 0; i < size; i++) {
    const int16_t* row = table + 4 * i;
    // Rows above the pitch gain limit are skipped; if that removes every row, index 0 is used.
    if (row[0] > gpLimit) continue;
    int32_t e = AmrNbGainError(coeff, row[0], static_cast<int16_t>((row[1] * g0) >> 15));
    if (e < best) {
      best = e;
      index = i;
    }
  }
  const int16_t* row = table + 4 * index;
  *gp = row[0];
  *qua12 = row[2];
  *qua = row[3];
  *gc = static_cast<int16_t>(AmrNbShr32(Mul2(row[1], g0), static_cast<int16_t>(10 - e0)) >> 16);
  return static_cast<int16_t>(index);
}

// Optimal code gain <x2,y2>/<y2,y2> of 12.2 kbit/s in Q1.
int16_t CodeGain122(const int16_t* x2, const int16_t* y2) {
  int16_t z[kSubframe];
  for (int i = 0; i < kSubframe; i++) z[i] = static_cast<int16_t>(y2[i] >> 1);
  int32_t s = Dot2(x2, z, kSubframe, 1);
  int16_t e = AmrNbNorm32(s);
  s = WShl(s, e);
  // A negative or vanishing correlation gives a gain of zero and skips the division.
  if (s < 0x10000) return 0;
  int32_t t = Dot2(z, z, kSubframe);
  int16_t f = AmrNbNorm32(t);
  int16_t g = AmrNbDiv16(static_cast<int16_t>(s >> 17), static_cast<int16_t>(WShl(t, f) >> 16));
  // Undoes both normalisations; the doubling leaves the lowest bit of the gain clear.
  return static_cast<int16_t>(2 * AmrNbShr16(g, static_cast<int16_t>(e - f + 5)));
}

}  // namespace

// gain is both input and output: the unquantised gain on entry, the quantised one on return.
int16_t AmrNbQuantizeCodeGain(const AmrNbTables* tables, int16_t mode, int16_t e0, int16_t f0,
                              int16_t* gain, int16_t* qua12, int16_t* qua) {
  const int16_t* table = tables->codeGainTable[0];
  int16_t g0 = AmrNbShl16(static_cast<int16_t>(AmrNbPow2(e0, f0)), mode == kMode122 ? 4 : 5);
  // At 12.2 kbit/s g0 is shifted one bit less, so the reference is halved to match and the result
  // doubled again. With g0 = 4000 and a factor of 24576 the product is 3000, which matches a gain
  // of 6000 and is returned as 6000.
  int16_t ref = mode == kMode122 ? static_cast<int16_t>(*gain >> 1) : *gain;
  int index = 0;
  int32_t bestErr = INT32_MAX;
  for (int i = 0; i < 32; i++) {
    int32_t err = ref - ((g0 * table[3 * i]) >> 15);
    if (err < 0) err = -err;
    // On a tie the lower index wins.
    if (err < bestErr) {
      bestErr = err;
      index = i;
    }
  }
  const int16_t* row = table + 3 * index;
  int32_t g = g0 * row[0];
  *gain = mode == kMode122 ? static_cast<int16_t>((g >> 14) & ~1) : static_cast<int16_t>(g >> 15);
  *qua12 = row[1];
  *qua = row[2];
  return static_cast<int16_t>(index);
}

void AmrNbGainQuantize(AmrNbEncoderState* st, int16_t mode, bool even, AmrNbSubframe* sf,
                       int16_t* sf0Gp, int16_t* sf0Gc, int16_t** cursor, int16_t** pairSlot) {
  if (mode == kMode475) {
    // One index codes the gains of the pair; it goes into the slot left after the first sub-frame's
    // signs.
    if (even) {
      *pairSlot = (*cursor)++;
      // The slot has to be reserved now, because parameters of the second sub-frame follow it
      // before the index is known.
      AmrNbGainsFirst475(st, sf);
    } else {
      AmrNbQuantizeGains475Pair(st, sf, sf0Gp, sf0Gc, *pairSlot);
    }
    return;
  }
  int16_t e0, f0, expEn = 0, fracEn = 0, qua12, qua;
  AmrNbGainPredict(&st->gainPredictor, mode, sf->c, &e0, &f0, &expEn, &fracEn);
  if (mode == kMode122) {
    // The unquantised gain is stored in sf->gc first, since the quantiser reads it there and
    // overwrites it.
    sf->gc = CodeGain122(sf->x2, sf->y2);
    *(*cursor)++ = AmrNbQuantizeCodeGain(st->tables, mode, e0, f0, &sf->gc, &qua12, &qua);
  } else {
    int16_t frac[5], exp[5], optFrac = 0, optExp = 0;
    AmrNbFilteredEnergies(mode, sf, frac, exp, &optFrac, &optExp);
    if (mode == kMode795) {
      AmrNbQuantizeGains795(st, sf, frac, exp, expEn, fracEn, e0, f0, optFrac, optExp, &qua12, &qua,
                            cursor);
    } else {
      *(*cursor)++ = QuantizeGainPair(st->tables, mode, e0, f0, frac, exp, sf->gpLimit, &sf->gp,
                                      &sf->gc, &qua12, &qua);
    }
  }
  // Has to come after quantisation, which sets qua12 and qua from the chosen table entry.
  AmrNbGainPredictUpdate(&st->gainPredictor, qua12, qua);
}

}  // namespace amrnb_enc
