// AMR-NB signal functions shared by the encoder and the decoder: LSF/LSP
// conversion, LPC construction and interpolation, the LPC filters, the
// fractional pitch interpolation, the gain predictor, the median and the
// pseudo-random generator.
#include "amrnb_math.h"

// Point k (0..64) of the 65-point cosine table, rebuilt from its stored half.
// Indices outside the table are clamped, so LSFs outside 0..16383 (possible
// only on corrupted parameters) cannot read past it.
static int16_t Cosine(int k) {
  if (k <= 0) {
    return kAmrNbTables.cosineTable[0];
  }
  if (k <= 32) {
    return kAmrNbTables.cosineTable[k];
  }
  // The second half mirrors the first with the sign changed: point 40 is minus point 24.
  if (k < 64) {
    return static_cast<int16_t>(-kAmrNbTables.cosineTable[64 - k]);
  }
  return -32768;
}

// There are 64 intervals between the 65 points, so slopes mirror around 63 and not 64: interval 40
// uses entry 23.
static int16_t Slope(int j) {
  return j < 32 ? kAmrNbTables.slopeTable[j] : kAmrNbTables.slopeTable[63 - j];
}

// Linear interpolation between table points: the high bits select the point and the low eight bits
// the position after it. An LSF of 8320 lies halfway between points 32 and 33.
void AmrNbLsfToLsp(const int16_t* lsf, int16_t* lsp, int n) {
  for (int i = 0; i < n; i++) {
    int index = lsf[i] >> 8;
    int offset = lsf[i] & 0xFF;
    int16_t base = Cosine(index);
    int32_t step = (Cosine(index + 1) - base) * offset;
    lsp[i] = AmrNbAdd16(base, AmrNbWrap16(step >> 8));
  }
}

// Inverse of AmrNbLsfToLsp. The LSPs must be in descending order: the walk starts from the last
// one and j only moves down, so a value out of order would be interpolated from the wrong
// interval.
void AmrNbLspToLsf(const int16_t* lsp, int16_t* lsf, int n) {
  int j = 63;
  for (int i = n - 1; i >= 0; i--) {
    while (j > 0 && Cosine(j) < lsp[i]) {
      j--;
    }
    int32_t t = AmrNbMult32(AmrNbSub16(lsp[i], Cosine(j)), Slope(j));
    lsf[i] = AmrNbAdd16(AmrNbRound(AmrNbShl32(t, 3)), static_cast<int16_t>(j * 256));
  }
}

// Enforces the minimum spacing in one forward pass that only raises values. With minDist 205, the
// input 100, 250, 1000 becomes 205, 410, 1000.
void AmrNbReorderLsf(int16_t* lsf, int16_t minDist, int n) {
  int16_t lsfMin = minDist;
  for (int i = 0; i < n; i++) {
    if (lsf[i] < lsfMin) {
      lsf[i] = lsfMin;
    }
    lsfMin = AmrNbAdd16(lsf[i], minDist);
  }
}

// Multiplies out five factors 1 - 2x z^-1 + z^-2 in Q24, taking every second LSP from the pointer
// given. Only coefficients 0 to 5 are kept, because the polynomial is symmetric.
void AmrNbGetLspPolynomial(const int16_t* lsp, int32_t* f) {
  f[0] = 0x01000000;
  f[1] = -1024 * lsp[0];
  for (int i = 2; i <= 5; i++) {
    int16_t x = lsp[2 * i - 2];
    // By that symmetry the new middle coefficient starts out equal to the one two places lower.
    f[i] = f[i - 2];
    // Runs downwards because the update is in place and needs the old f[j - 1] and f[j - 2]; f[1]
    // is changed last for the same reason.
    for (int j = i; j >= 2; j--) {
      int16_t hi;
      int16_t lo;
      AmrNbSplit32(f[j - 1], &hi, &lo);
      int32_t t = AmrNbShl32(AmrNbMpy32By16(hi, lo, x), 1);
      f[j] = AmrNbSub32(AmrNbAdd32(f[j], f[j - 2]), t);
    }
    f[1] = AmrNbMsu32(f[1], x, 512);
  }
}

void AmrNbLspToLpc(const int16_t* lsp, int16_t* a) {
  int32_t f1[6];
  int32_t f2[6];
  AmrNbGetLspPolynomial(&lsp[0], f1);
  AmrNbGetLspPolynomial(&lsp[1], f2);
  // Multiplies the fixed factors 1 + z^-1 and 1 - z^-1 back in, again from the top so that f[i -
  // 1] is still the old value.
  for (int i = 5; i > 0; i--) {
    f1[i] = AmrNbAdd32(f1[i], f1[i - 1]);
    f2[i] = AmrNbSub32(f2[i], f2[i - 1]);
  }
  a[0] = 4096;
  for (int i = 1, j = 10; i <= 5; i++, j--) {
    // Twelve bits of the shift go from Q24 to Q12 and one halves the sum; the difference gives the
    // mirrored coefficient.
    a[i] = AmrNbWrap16(AmrNbShr32Round(AmrNbAdd32(f1[i], f2[i]), 13));
    a[j] = AmrNbWrap16(AmrNbShr32Round(AmrNbSub32(f1[i], f2[i]), 13));
  }
}

// LSP vector weighted old:new as (4 - k):k quarters (k = 1, 2, 3), computed
// with the shifts of the reference interpolation.
static void MixLsp(const int16_t* lspOld, const int16_t* lspNew, int quarters, int16_t* out) {
  for (int i = 0; i < kAmrNbOrder; i++) {
    int16_t o = lspOld[i];
    int16_t n = lspNew[i];
    // Three quarters are formed as o - (o >> 2), which rounds differently from 3 * o >> 2: 1001
    // gives 751, not 750. Encoder and decoder share this code, so a change would affect both.
    if (quarters == 1) {
      out[i] =
          AmrNbAdd16(static_cast<int16_t>(n >> 2), AmrNbSub16(o, static_cast<int16_t>(o >> 2)));
    } else if (quarters == 2) {
      out[i] = AmrNbAdd16(static_cast<int16_t>(o >> 1), static_cast<int16_t>(n >> 1));
    } else {
      out[i] =
          AmrNbAdd16(static_cast<int16_t>(o >> 2), AmrNbSub16(n, static_cast<int16_t>(n >> 2)));
    }
  }
}

// Writes the sets of sub-frames 1 to 3 only; the fourth has the new LSPs themselves and is left to
// the caller.
void AmrNbInterpolateLpc4(const int16_t* lspOld, const int16_t* lspNew, int16_t* a4) {
  int16_t lsp[kAmrNbOrder];
  for (int k = 1; k <= 3; k++) {
    MixLsp(lspOld, lspNew, k, lsp);
    AmrNbLspToLpc(lsp, &a4[(k - 1) * kAmrNbLpcSize]);
  }
}

// Writes all four sets: sub-frames 2 and 4 use the middle and new LSPs directly, 1 and 3 the
// averages around them.
void AmrNbInterpolateLpc2(const int16_t* lspOld, const int16_t* lspMid, const int16_t* lspNew,
                          int16_t* a4) {
  int16_t lsp[kAmrNbOrder];
  MixLsp(lspOld, lspMid, 2, lsp);
  AmrNbLspToLpc(lsp, &a4[0]);
  AmrNbLspToLpc(lspMid, &a4[kAmrNbLpcSize]);
  MixLsp(lspMid, lspNew, 2, lsp);
  AmrNbLspToLpc(lsp, &a4[2 * kAmrNbLpcSize]);
  AmrNbLspToLpc(lspNew, &a4[3 * kAmrNbLpcSize]);
}

void AmrNbWeightLpc(const int16_t* a, const int16_t* fac, int16_t* ap) {
  // The leading coefficient stays unweighted, so fac[0] belongs to a[1].
  ap[0] = a[0];
  for (int i = 1; i <= kAmrNbOrder; i++) {
    ap[i] = AmrNbRound(AmrNbMult32(a[i], fac[i - 1]));
  }
}

// Reads ten samples before x. y must not be the same buffer as x, because later outputs still need
// the earlier inputs.
void AmrNbResidual(const int16_t* a, const int16_t* x, int16_t* y) {
  for (int n = 0; n < kAmrNbSubframe; n++) {
    uint32_t s = 0;
    for (int i = 0; i <= kAmrNbOrder; i++) {
      s += static_cast<uint32_t>(a[i] * x[n - i]);
    }
    // The factor 16 together with the shift by 16 divides by 4096, the 1.0 of the Q12
    // coefficients, with rounding.
    y[n] = static_cast<int16_t>((static_cast<int32_t>(s * 16u + 0x8000u)) >> 16);
  }
}

// mem holds the last ten outputs and is replaced only if update is set, so a trial filtering can
// leave the state alone. x and y may be the same buffer.
void AmrNbSynthesisFilter(const int16_t* a, const int16_t* x, int16_t* y, int16_t* mem, bool update,
                          bool isShort) {
  const int length = isShort ? 22 : kAmrNbSubframe;
  int16_t work[kAmrNbOrder + kAmrNbSubframe];
  int16_t* yy = &work[kAmrNbOrder];
  AmrNbCopy(mem, work, kAmrNbOrder);
  // Wrapping sums may be taken in any order. Everything but the last
  // output's term is summed for the next sample while this one is rounded,
  // so only one product and one subtraction wait for each output.
  auto allButLast = [&](int n) {
    uint32_t s = static_cast<uint32_t>(a[0] * x[n]) * 2u;
    for (int i = 2; i <= kAmrNbOrder; i++) s -= static_cast<uint32_t>(a[i] * yy[n - i]) * 2u;
    return s;
  };
  uint32_t partial = allButLast(0);
  for (int n = 0; n < length; n++) {
    const uint32_t s = partial - static_cast<uint32_t>(a[1] * yy[n - 1]) * 2u;
    if (n + 1 < length) partial = allButLast(n + 1);
    // The saturating shift and the saturating rounding add as one clamp: both
    // give the same high word (a sum below the range rounds to -32768 either
    // way), with one compare fewer in the chain every sample waits on.
    const int64_t rounded = (static_cast<int64_t>(static_cast<int32_t>(s)) * 8 + 0x8000) >> 16;
    yy[n] = static_cast<int16_t>(rounded > 32767 ? 32767 : (rounded < -32768 ? -32768 : rounded));
  }
  AmrNbCopy(yy, y, length);
  if (update) {
    AmrNbCopy(&yy[length - kAmrNbOrder], mem, kAmrNbOrder);
  }
}

// Writes the past excitation, delayed by t0 plus a fraction, into exc itself. For lags shorter
// than the block, later outputs read samples written earlier in the same call, so the loop must
// run forwards.
void AmrNbPitchInterpolate(int16_t* exc, int16_t t0, int16_t frac, int length, bool flag3) {
  const int16_t* filter = kAmrNbTables.pitchInterpolationFilter;
  int f = -frac;
  if (flag3) {
    // The filter works in sixths, so thirds are doubled.
    f *= 2;
  }
  const int16_t* x0 = &exc[-t0];
  // A negative phase is moved into 0..5 by starting one sample earlier: a frac of 1 in thirds
  // gives -2, then 4.
  if (f < 0) {
    f += 6;
    x0--;
  }
  for (int j = 0; j < length; j++) {
    const int16_t* x1 = x0++;
    const int16_t* x2 = x0;
    uint32_t s = 0;
    for (int i = 0, k = 0; i < 10; i++, k += 6) {
      s += static_cast<uint32_t>(x1[-i] * filter[f + k]);
      s += static_cast<uint32_t>(x2[i] * filter[6 - f + k]);
    }
    exc[j] = static_cast<int16_t>(static_cast<int32_t>(s * 2u + 0x8000u) >> 16);
  }
}

void AmrNbGainPredictorReset(AmrNbGainPredictorState* st) {
  for (int i = 0; i < 4; i++) {
    // Both histories hold the same error in two scales: -14336 * 5443 / 32768 is about -2381.
    st->errorHistoryDb[i] = -14336;
    st->errorHistoryLog2[i] = -2381;
  }
}

// Predicts the gain from the energy of code and the last four errors, and returns it as a base-2
// logarithm split into integer part and Q15 fraction. fracEn may be null; if it is not, expEn must
// be valid too, and both are written at 7.95 kbit/s only.
void AmrNbGainPredict(const AmrNbGainPredictorState* st, int mode, const int16_t* code,
                      int16_t* exp, int16_t* frac, int16_t* expEn, int16_t* fracEn) {
  static const int16_t kPred[4] = {5571, 4751, 2785, 1556};
  static const int16_t kPred122[4] = {44, 37, 22, 12};
  int32_t energy = 0;
  for (int i = 0; i < kAmrNbSubframe; i++) {
    energy = AmrNbMac32(energy, code[i], code[i]);
  }
  int32_t l;
  if (mode == kAmrNbMode122) {
    int16_t ex;
    int16_t fr;
    AmrNbLog2(AmrNbMult32(AmrNbRound(energy), 26214), &ex, &fr);
    // Joins exponent and Q15 fraction into one Q16 logarithm, hence the doubled fraction.
    int32_t codeLog = static_cast<int32_t>(ex - 30) * 65536 + fr * 2;
    l = 783741;
    for (int i = 0; i < 4; i++) {
      l = AmrNbMac32(l, st->errorHistoryLog2[i], kPred122[i]);
    }
    l = AmrNbSub32(l, codeLog) >> 1;
  } else {
    int16_t n = AmrNbNorm32(energy);
    int32_t normalised = AmrNbShl32(energy, n);
    int16_t ex;
    int16_t fr;
    AmrNbLog2Norm(normalised, n, &ex, &fr);
    l = AmrNbMpy32By16(ex, fr, -24660);
    if (mode == kAmrNbMode795) {
      if (fracEn != nullptr) {
        *fracEn = static_cast<int16_t>(normalised >> 16);
        *expEn = static_cast<int16_t>(-11 - n);
      }
      l = AmrNbAdd32(l, 2183936);
    } else if (mode == kAmrNbMode740) {
      l = AmrNbAdd32(l, 2085632);
    } else if (mode == kAmrNbMode670) {
      l = AmrNbAdd32(l, 2065152);
    } else {
      l = AmrNbAdd32(l, 2134784);
    }
    l = AmrNbShl32(l, 10);
    for (int i = 0; i < 4; i++) {
      l = AmrNbMac32(l, kPred[i], st->errorHistoryDb[i]);
    }
    int16_t g = static_cast<int16_t>(l >> 16);
    // Converts from dB to log2 in Q16: a g of 5120 gives 217720, so exp becomes 3 and frac 10556.
    l = AmrNbMult32(g, mode == kAmrNbMode740 ? 5439 : 5443) >> 8;
  }
  *exp = static_cast<int16_t>(l >> 16);
  *frac = static_cast<int16_t>((l >> 1) - static_cast<int32_t>(*exp) * 32768);
}

// Shifts both scales together, oldest first, so each entry is copied before it is overwritten.
// Call it after the prediction for the same sub-frame, which must still see the old errors.
void AmrNbGainPredictUpdate(AmrNbGainPredictorState* st, int16_t qua12, int16_t qua) {
  for (int i = 3; i > 0; i--) {
    st->errorHistoryLog2[i] = st->errorHistoryLog2[i - 1];
    st->errorHistoryDb[i] = st->errorHistoryDb[i - 1];
  }
  st->errorHistoryLog2[0] = qua12;
  st->errorHistoryDb[0] = qua;
}

// Takes the largest remaining value n times and returns the one in the middle: 40, 42, 80, 41, 43
// gives 42. n must not exceed 9, the size of the work arrays.
int16_t AmrNbMedian(const int16_t* values, int n) {
  int16_t work[9];
  int order[9];
  AmrNbCopy(values, work, n);
  for (int i = 0; i < n; i++) {
    int16_t max = -32767;
    int index = 0;
    for (int j = 0; j < n; j++) {
      if (work[j] >= max) {
        max = work[j];
        index = j;
      }
    }
    // Lies below the starting maximum of -32767, so a value already taken is not picked again.
    work[index] = -32768;
    order[i] = index;
  }
  return values[order[n >> 1]];
}

// Produces one output bit per step from the low end of the register, the first bit ending up
// highest. Bits 0 and 28 are combined into the new bit 30; a register of 1 yields the bit 1 and
// becomes 0x40000000.
int16_t AmrNbPseudoNoise(int32_t* shiftRegister, int bits) {
  int16_t out = 0;
  uint32_t reg = static_cast<uint32_t>(*shiftRegister);
  for (int i = 0; i < bits; i++) {
    uint32_t feedback = (reg & 1u) ^ ((reg >> 28) & 1u);
    out = static_cast<int16_t>((out << 1) | static_cast<int16_t>(reg & 1u));
    reg = static_cast<uint32_t>(static_cast<int32_t>(reg) >> 1);
    if (feedback != 0) {
      reg |= 0x40000000u;
    }
  }
  *shiftRegister = static_cast<int32_t>(reg);
  return out;
}
