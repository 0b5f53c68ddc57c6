// SILK long-term prediction for the encoder: per subframe a least-squares
// five-tap predictor on the pitch residual (regularised, solved through an
// LDL factorisation and smoothed towards a common gain), the
// rate-distortion choice of codebook and vectors, and the LTP residual the
// short-term analysis works on. All in the codec's fixed point, so that the
// choices are those of every other encoder of this bit stream.
#include <algorithm>
#include <climits>
#include <cstring>

#include "silk_encoder.h"
#include "silk_math.h"
#include "silk_tables.h"

namespace {

constexpr int kTaps = kSilkLtpTaps;
using Matrix = int32_t[kTaps][kTaps];

// Bits (Q6) of each codebook vector, by periodicity.
const int16_t kRate0Q6[10] = {26, 236, 321, 325, 339, 344, 362, 379, 412, 418};
const int16_t kRate1Q6[20] = {88,  231, 237, 244, 300, 309, 313, 324, 325, 341,
                              346, 351, 352, 352, 354, 356, 367, 393, 396, 406};
const int16_t kRate2Q6[40] = {238, 248, 255, 257, 258, 274, 284, 311, 317, 326, 326, 327, 339, 349,
                              350, 351, 352, 355, 358, 366, 371, 379, 383, 387, 388, 393, 394, 394,
                              407, 409, 412, 412, 413, 422, 426, 432, 434, 449, 454, 455};
// Entry v of a row is the rate of vector v in the codebook with the same index, so the order must
// match kSilkLtpCodebooks.
const int16_t* const kRatesQ6[3] = {kRate0Q6, kRate1Q6, kRate2Q6};

}  // namespace

// periodicity must be 0, 1 or 2.
const int16_t* SilkLtpRatesQ6(int periodicity) { return kRatesQ6[periodicity]; }

namespace {

// Product sum shifted right by s per product (no shift for s <= 0).
int32_t ShiftedProduct(int16_t a, int16_t b, int s) { return s > 0 ? (a * b) >> s : a * b; }

// The factors L and D of W, with each pivot held as a coarse reciprocal (Q36) and a correction to
// it (Q48), so that the solver needs no divisions.
struct Ldl {
  int32_t lQ16[kTaps][kTaps];
  int32_t inv36[kTaps];
  int32_t inv48[kTaps];
};

// Adds the coarse quotient and its correction, both brought to Q16.
int32_t DivideByDiagonal(int32_t v, const Ldl& f, int i) {
  return SilkAddWrap(SilkMul32Shr32(v, f.inv48[i]), SilkMul32Shr16(v, f.inv36[i]) >> 4);
}

}  // namespace

// x must hold length + 4 samples. Column j of the data is the window starting at x + 4 - j, so a
// higher index means an older window. On entry *shift is the least shift to use, on return the one
// used.
void SilkLtpCorrelationMatrix(const int16_t* x, int length, Matrix w, int* shift) {
  int32_t e = 0;
  int s = 0;
  SilkEnergyWithShift(x, length + kTaps - 1, &e, &s);
  // Leaves at least two leading zero bits, so that the sums which follow have headroom.
  const int h = std::max(2 - SilkLeadingZeros32(static_cast<uint32_t>(e)), 0);
  e >>= h;
  s += h;
  // The energy covered all length + 4 samples; removing the first four leaves that of column 0.
  for (int i = 0; i < kTaps - 1; ++i) e = SilkSubWrap(e, (x[i] * x[i]) >> s);
  // The caller's shift is a minimum, so the energy is scaled down to match when its own shift is
  // smaller.
  if (s < *shift) {
    e >>= *shift - s;
    s = *shift;
  }
  const int16_t* p1 = x + kTaps - 1;
  w[0][0] = e;
  for (int j = 1; j < kTaps; ++j) {
    // The next column's window starts one sample earlier, so its energy follows by dropping the
    // newest sample and adding one older. This replaces a full sum per diagonal entry.
    e = SilkSubWrap(e, ShiftedProduct(p1[length - j], p1[length - j], s));
    e = SilkAddWrap(e, ShiftedProduct(p1[-j], p1[-j], s));
    w[j][j] = e;
  }
  for (int lag = 1; lag < kTaps; ++lag) {
    const int16_t* p2 = x + kTaps - 1 - lag;
    e = 0;
    // Only the first entry of each off-diagonal needs the full sum; the rest slide along as above
    // and are stored on both sides of the diagonal.
    for (int i = 0; i < length; ++i) e = SilkAddWrap(e, ShiftedProduct(p1[i], p2[i], s));
    w[lag][0] = w[0][lag] = e;
    for (int j = 1; j < kTaps - lag; ++j) {
      e = SilkSubWrap(e, ShiftedProduct(p1[length - j], p2[length - j], s));
      e = SilkAddWrap(e, ShiftedProduct(p1[-j], p2[-j], s));
      w[lag + j][j] = w[j][lag + j] = e;
    }
  }
  *shift = s;
}

// Uses the matrix's column order, and must be given the shift the matrix was built with, or the
// two sides of the equations would differ in scale.
void SilkLtpCorrelationVector(const int16_t* x, const int16_t* r, int length, int32_t* c,
                              int shift) {
  for (int lag = 0; lag < kTaps; ++lag) {
    int32_t sum = 0;
    for (int i = 0; i < length; ++i)
      sum = SilkAddWrap(sum, ShiftedProduct(x[kTaps - 1 - lag + i], r[i], shift));
    c[lag] = sum;
  }
}

namespace {

// W = L D L', raising the diagonal until every pivot is large enough.
void LdlFactorize(Matrix w, Ldl* f) {
  // The smallest pivot accepted, about 5 millionths of the two outer diagonal entries together,
  // with a floor of 512 for quiet input.
  const int32_t diagMin =
      std::max(SilkMul32Shr32(SilkAddSat32(w[0][0], w[kTaps - 1][kTaps - 1]), 21475), 512);
  int32_t d[kTaps] = {};
  for (int attempt = 0; attempt < kTaps; ++attempt) {
    bool raised = false;
    for (int j = 0; j < kTaps && !raised; ++j) {
      int32_t v[kTaps];
      int32_t t = 0;
      for (int i = 0; i < j; ++i) {
        // v holds D times row j of L. It gives the pivot here and is used again for the entries
        // below it.
        v[i] = SilkMul32Shr16(d[i], f->lQ16[j][i]);
        t = SilkAddWrap(t, SilkMul32Shr16(v[i], f->lQ16[j][i]));
      }
      t = SilkSubWrap(w[j][j], t);
      if (t < diagMin) {
        // Lifts the failing pivot to the minimum, and to a higher multiple on each later attempt:
        // with diagMin = 512 and t = 100 the first attempt adds 412. The whole diagonal of the
        // caller's matrix is raised, which changes the earlier pivots too, so the factorisation
        // restarts at column 0.
        const int32_t add = SilkSubWrap((attempt + 1) * diagMin, t);
        for (int i = 0; i < kTaps; ++i) w[i][i] = SilkAddWrap(w[i][i], add);
        raised = true;
        break;
      }
      d[j] = t;
      f->inv36[j] = SilkReciprocalToQ(t, 36);
      const int32_t inv40 = SilkShlWrap(f->inv36[j], 4);
      // What the coarse reciprocal misses: t * inv40 should be 1.0, which is 1 << 24 here. The
      // remainder times the reciprocal gives the Q48 correction.
      const int32_t err = SilkSubWrap(1 << 24, SilkMul32Shr16(t, inv40));
      f->inv48[j] = SilkMul32Shr16(err, inv40);
      f->lQ16[j][j] = 65536;
      for (int i = j + 1; i < kTaps; ++i) {
        int32_t u = 0;
        // Column j of L is the rest of W's column after the earlier columns are taken out, divided
        // by the pivot.
        for (int k = 0; k < j; ++k) u = SilkAddWrap(u, SilkMul32Shr16(v[k], f->lQ16[i][k]));
        u = SilkSubWrap(w[i][j], u);
        f->lQ16[i][j] = DivideByDiagonal(u, *f, j);
      }
    }
    if (!raised) return;
  }
}

// Solves W b = c (b in Q16).
void SolveLdl(Matrix w, const int32_t* c, int32_t* bQ16) {
  Ldl f{};
  LdlFactorize(w, &f);
  int32_t y[kTaps];
  // Forward substitution through L, then the division by D, which brings y to Q16, then back
  // substitution through the transpose of L.
  for (int i = 0; i < kTaps; ++i) {
    int32_t sum = 0;
    for (int j = 0; j < i; ++j) sum = SilkAddWrap(sum, SilkMul32Shr16(f.lQ16[i][j], y[j]));
    y[i] = SilkSubWrap(c[i], sum);
  }
  for (int i = 0; i < kTaps; ++i) y[i] = DivideByDiagonal(y[i], f, i);
  // Starts from the last tap because each one needs those after it.
  for (int i = kTaps - 1; i >= 0; --i) {
    int32_t sum = 0;
    for (int j = kTaps - 1; j > i; --j)
      sum = SilkAddWrap(sum, SilkMul32Shr16(f.lQ16[j][i], bQ16[j]));
    bQ16[i] = SilkSubWrap(y[i], sum);
  }
}

}  // namespace

// Computes rr - 2b'c + b'Wb. Half of it is accumulated at a scale lowered by ls bits, and the
// final shift by ls + 1 undoes both. c, w and rr must share one scale.
int32_t SilkPredictorErrorEnergy(const int16_t* bQ14, const Matrix w, const int32_t* c,
                                 int32_t rr) {
  int ls = 2;
  int32_t cmax = 0;
  for (int i = 0; i < kTaps; ++i) cmax = std::max(cmax, SilkAbs(bQ14[i]));
  const int32_t wmax = std::max(w[0][0], w[kTaps - 1][kTaps - 1]);
  // Raises the taps by up to two bits for precision, as long as they fit 16 bits: a largest tap of
  // 10000 has 18 leading zeros and allows one bit. The next limit does the same for the matrix
  // products.
  int q = std::min(ls, SilkLeadingZeros32(static_cast<uint32_t>(cmax)) - 17);
  q = std::min(q, SilkLeadingZeros32(
                      static_cast<uint32_t>(SilkMulWrap(kTaps, SilkMulShr16(wmax, cmax) >> 4))) -
                      5);
  q = std::max(q, 0);
  int32_t cn[kTaps];
  for (int i = 0; i < kTaps; ++i) cn[i] = SilkShlWrap(bQ14[i], q);
  ls -= q;
  int32_t t = 0;
  for (int i = 0; i < kTaps; ++i) t = SilkMacShr16(t, c[i], cn[i]);
  int32_t n = SilkSubWrap(rr >> (1 + ls), t);
  int32_t quad = 0;
  for (int i = 0; i < kTaps; ++i) {
    int32_t row = 0;
    // W is symmetric, so the part above the diagonal plus half the diagonal gives half of b'Wb.
    for (int j = i + 1; j < kTaps; ++j) row = SilkMacShr16(row, w[i][j], cn[j]);
    row = SilkMacShr16(row, w[i][i] >> 1, cn[i]);
    quad = SilkMacShr16(quad, row, cn[i]);
  }
  n = SilkAddWrap(n, SilkShlWrap(quad, ls));
  // Rounding can push the energy to zero or below, so it is held at 1 or more; the upper limit is
  // applied before the shift could overflow.
  if (n < 1) return 1;
  if (n > (INT32_MAX >> (ls + 2))) return (1 << 30) - 1;
  return SilkShlWrap(n, ls + 1);
}

namespace {

// c, rr and nrg are all scaled down by shift bits. w starts at that scale and ends as the
// quantiser's weighting matrix, and w22 is its centre entry after that change.
struct SubframeFit {
  Matrix w;
  int32_t c[kTaps];
  int32_t rr;
  int32_t nrg;
  int32_t w22;
  int shift;
};

void FitSubframe(const int16_t* r, const int16_t* x, int length, int32_t wQ15, int16_t* bQ14,
                 SubframeFit* f) {
  int32_t rr = 0;
  int s = 0;
  SilkEnergyWithShift(r, length, &rr, &s);
  const int lz = SilkLeadingZeros32(static_cast<uint32_t>(rr));
  // Keeps two leading zero bits in the target's energy; the shift used becomes the minimum for the
  // matrix.
  if (lz < 2) {
    rr = SilkRoundShift(rr, 2 - lz);
    s += 2 - lz;
  }
  f->shift = s;
  SilkLtpCorrelationMatrix(x, length, f->w, &f->shift);
  SilkLtpCorrelationVector(x, r, length, f->c, f->shift);
  // The matrix may have needed a larger shift, and rr has to follow it.
  if (f->shift > s) rr >>= f->shift - s;
  // About 1/300 of the target's and the outer columns' energies. The added 1 keeps the diagonal
  // above zero for silence.
  const int32_t regu = 1 + SilkMulShr16(rr, 218) + SilkMulShr16(f->w[0][0], 218) +
                       SilkMulShr16(f->w[kTaps - 1][kTaps - 1], 218);
  for (int i = 0; i < kTaps; ++i) f->w[i][i] = SilkAddWrap(f->w[i][i], regu);
  rr = SilkAddWrap(rr, regu);
  f->rr = rr;
  // The factorisation raises W's diagonal where it is ill-conditioned, and
  // the raised W is the one the error energy and the quantiser weigh with.
  int32_t bQ16[kTaps];
  SolveLdl(f->w, f->c, bQ16);
  for (int i = 0; i < kTaps; ++i) bQ14[i] = SilkClip16(((bQ16[i] >> 1) + 1) >> 1);
  f->nrg = SilkPredictorErrorEnergy(bQ14, f->w, f->c, rr);
  const int e = std::min(f->shift, 2);
  // The matrix is weighted by wQ15 over the weighted error energy plus a small term for the
  // subframe's length, so errors cost more where prediction works well.
  int32_t denom = SilkAddWrap(SilkShlSat32(SilkMulShr16(f->nrg, wQ15), 1 + e),
                              ((length * 655) >> 16) >> (f->shift - e));
  // For silence both terms can be zero: a length of 80 gives 52400 >> 16 = 0. The floor keeps the
  // division defined.
  denom = std::max(denom, 1);
  int32_t t = SilkShlWrap(wQ15, 16) / denom;
  t >>= f->shift - e + 5;
  int32_t wmax = 0;
  for (int i = 0; i < kTaps; ++i)
    for (int j = 0; j < kTaps; ++j) wmax = std::max(wmax, f->w[i][j]);
  const int z = SilkLeadingZeros32(static_cast<uint32_t>(wmax));
  // Limits t so that the largest scaled entry stays below 2^28. From z = 27 on the bound would not
  // fit a signed 32-bit value, so it is left out.
  if (z < 27) t = std::min(t, int32_t{1} << (z + 4));
  for (int i = 0; i < kTaps; ++i)
    for (int j = 0; j < kTaps; ++j)
      f->w[i][j] = static_cast<int32_t>((int64_t{f->w[i][j]} * t) >> 8);
  f->w22 = f->w[2][2];
}

// Moves each subframe's taps towards the gain common to the frame.
void SmoothTaps(int16_t* bQ14, const SubframeFit* fits) {
  int32_t d[kSilkSubframes];
  int maxShift = 0;
  for (int k = 0; k < kSilkSubframes; ++k) maxShift = std::max(maxShift, fits[k].shift);
  int32_t maxD = 0;
  int wBits = 0;
  for (int k = 0; k < kSilkSubframes; ++k) {
    d[k] = 0;
    // The sum of the five taps is the predictor's overall gain, the quantity being smoothed.
    for (int i = 0; i < kTaps; ++i) d[k] += bQ14[k * kTaps + i];
    maxD = std::max(maxD, SilkAbs(d[k]));
    wBits = std::max(wBits, 32 - SilkLeadingZeros32(static_cast<uint32_t>(fits[k].w22)) +
                                fits[k].shift - maxShift);
  }
  // Extra bits to drop when the weights times the gains could outgrow 32 bits.
  const int extra = std::max(
      0, wBits + 32 - SilkLeadingZeros32(static_cast<uint32_t>(maxD)) - 14 - (29 + maxShift));
  const int x = maxShift + extra;
  // Starts above zero, so the division is defined even when all weights are zero; small weights
  // also pull the mean towards zero.
  int32_t den = (262 >> x) + 1;
  int32_t num = 0;
  for (int k = 0; k < kSilkSubframes; ++k) {
    // Brings the weights, each with its own shift, to the common shift x before they are added.
    const int32_t wk = fits[k].w22 >> (x - fits[k].shift);
    den = SilkAddWrap(den, wk);
    num = SilkAddWrap(num, SilkShlWrap(SilkMul32Shr16(wk, d[k]), 2));
  }
  const int32_t mQ12 = SilkDivideToQ(num, den, 12);
  for (int k = 0; k < kSilkSubframes; ++k) {
    const int sh = fits[k].shift;
    const int32_t wk = 2 - sh > 0 ? fits[k].w22 >> (2 - sh) : SilkShlSat32(fits[k].w22, sh - 2);
    // The correction shrinks as the subframe's own weight grows: the first factor is 1024 for wk =
    // 0 and 102 for wk = 58983. Subframes with little weight thus move furthest towards the mean.
    const int32_t g =
        SilkMulWrap(6710887 / (6553 + wk), SilkShlSat32(SilkAddSat32(mQ12, -(d[k] >> 2)), 4));
    int16_t delta[kTaps];
    int32_t sum = 0;
    for (int i = 0; i < kTaps; ++i) {
      // The correction is shared in proportion to the taps. The floor of 1638, about 0.1, gives
      // small and negative taps a share and keeps the sum at 8190 or more, so the division below
      // is defined.
      delta[i] = std::max<int16_t>(bQ14[k * kTaps + i], 1638);
      sum += delta[i];
    }
    const int32_t t = g / sum;
    for (int i = 0; i < kTaps; ++i) {
      int16_t& b = bQ14[k * kTaps + i];
      b = static_cast<int16_t>(
          std::clamp(b + SilkMulShr16(SilkShlSat32(t, 4), delta[i]), -16000, 28000));
    }
  }
}

}  // namespace

int32_t SilkLtpAnalysis(int16_t* bQ14, SilkLtpWeights* weights, const int16_t* residual,
                        const int32_t* lags, const int32_t* wQ15, int length) {
  SubframeFit fits[kSilkSubframes];
  for (int k = 0; k < kSilkSubframes; ++k) {
    const int16_t* r = residual + k * length;
    // Tap 2 is centred on the lag, so the window starts two samples before it, and residual needs
    // at least lags[k] + 2 samples of history.
    FitSubframe(r, r - lags[k] - 2, length, wQ15[k], bQ14 + k * kTaps, &fits[k]);
    std::memcpy(weights->wQ18[k], fits[k].w, sizeof fits[k].w);
  }
  int maxShift = 0;
  for (const SubframeFit& f : fits) maxShift = std::max(maxShift, f.shift);
  int32_t a = 0, b = 0;
  for (int k = 0; k < kSilkSubframes; ++k) {
    // The subframes have different shifts; this brings them to the largest one and drops one more
    // bit as headroom for the sum.
    const int down = 1 + maxShift - fits[k].shift;
    a = SilkAddWrap(a, SilkAddWrap(SilkMulShr16(fits[k].rr, wQ15[k]), 1) >> down);
    b = SilkAddWrap(b, SilkAddWrap(SilkMulShr16(fits[k].nrg, wQ15[k]), 1) >> down);
  }
  b = std::max(b, 1);
  // Three times the base-2 logarithm approximates ten times the decimal one, so this is the gain
  // in dB: a ratio of 4 gives 3 * 256 = 768, which is 6 dB in Q7. It is taken before the smoothing
  // and describes the taps as fitted.
  const int32_t gainQ7 = 3 * static_cast<int16_t>(SilkLog2Approx(SilkDivideToQ(a, b, 16)) - 2048);
  SmoothTaps(bQ14, fits);
  return gainQ7;
}

// The cost of a vector is its weighted rate plus e'We, where e is its distance from the wanted
// taps. w must be symmetric, since only its upper half is read.
int32_t SilkLtpCodebookSearch(int* index, const int16_t* bQ14, const Matrix w,
                              const int16_t (*book)[5], const int16_t* ratesQ6,
                              int32_t rateWeightQ8, int size) {
  int32_t best = INT32_MAX;
  *index = 0;
  for (int v = 0; v < size; ++v) {
    int16_t e[kTaps];
    for (int i = 0; i < kTaps; ++i) e[i] = static_cast<int16_t>(bQ14[i] - book[v][i]);
    int32_t cost = static_cast<int16_t>(rateWeightQ8) * ratesQ6[v];
    for (int i = 0; i < kTaps; ++i) {
      int32_t row = 0;
      for (int j = i + 1; j < kTaps; ++j) row = SilkMacShr16(row, w[i][j], e[j]);
      // Doubling stands in for the entries below the diagonal; the diagonal itself is added once,
      // afterwards.
      row = SilkShlWrap(row, 1);
      row = SilkMacShr16(row, w[i][i], e[i]);
      cost = SilkMacShr16(cost, row, e[i]);
    }
    // The strict comparison lets the lower index win a tie.
    if (cost < best) {
      best = cost;
      *index = v;
    }
  }
  return best;
}

// Tries the three codebooks in turn. All four subframes must share one, so the costs are compared
// as a sum over the frame.
void SilkLtpQuantize(int16_t* bQ14, SilkFrameIndices* indices, const SilkLtpWeights& weights,
                     int32_t rateWeightQ8, bool fast) {
  int32_t best = INT32_MAX;
  for (int p = 0; p < 3; ++p) {
    const SilkLtpCodebook& book = kSilkLtpCodebooks[p];
    int chosen[kSilkSubframes];
    int32_t sum = 0;
    for (int k = 0; k < kSilkSubframes; ++k) {
      const int32_t cost =
          SilkLtpCodebookSearch(&chosen[k], bQ14 + k * kTaps, weights.wQ18[k], book.taps,
                                kRatesQ6[p], rateWeightQ8, book.vectors);
      // Saturates instead of wrapping; testing cost > 0 first keeps INT32_MAX - cost from
      // overflowing.
      sum = cost > 0 && sum > INT32_MAX - cost ? INT32_MAX : sum + cost;
    }
    // Keeps even a saturated sum below the initial best, so the first codebook is accepted and the
    // indices are set.
    sum = std::min(sum, INT32_MAX - 1);
    if (sum < best) {
      best = sum;
      indices->periodicityIndex = p;
      std::copy(chosen, chosen + kSilkSubframes, indices->ltpIndex);
    }
    // In fast mode a low enough cost ends the search before the larger codebooks are tried.
    if (fast && sum < 11010) break;
  }
  // The taps are replaced only now, because each codebook search needs the unquantised ones.
  const SilkLtpCodebook& book = kSilkLtpCodebooks[indices->periodicityIndex];
  for (int k = 0; k < kSilkSubframes; ++k)
    std::memcpy(bQ14 + k * kTaps, book.taps[indices->ltpIndex[k]], kTaps * sizeof(int16_t));
}

// out receives four blocks of preLength + length samples back to back. The input advances by only
// length per subframe, so the overlapping samples are filtered again with the next subframe's
// taps, lag and gain. x needs lags[k] + 2 samples of history.
void SilkLtpResidual(int16_t* out, const int16_t* x, const int16_t* bQ14, const int32_t* lags,
                     const int32_t* invGainQ16, int length, int preLength) {
  for (int k = 0; k < kSilkSubframes; ++k) {
    const int16_t* b = bQ14 + k * kTaps;
    const int16_t* xs = x + k * length;
    for (int i = 0; i < preLength + length; ++i) {
      const int16_t* lagged = xs + i - lags[k];
      int32_t p = 0;
      // Tap 0 takes the sample two after the lagged one and tap 4 the one two before, the column
      // order used in the analysis.
      for (int j = 0; j < kTaps; ++j) p = SilkAddWrap(p, SilkMulWrap(b[j], lagged[2 - j]));
      // The prediction is in Q14; the difference is limited to 16 bits before the inverse gain
      // scales it.
      const int32_t e = SilkClip16(xs[i] - SilkRoundShift(p, 14));
      *out++ = static_cast<int16_t>(SilkMulShr16(invGainQ16[k], e));
    }
  }
}
