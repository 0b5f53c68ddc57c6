// Linear prediction analysis: windowed autocorrelation with a lag window and
// the Levinson-Durbin recursion in split 32-bit precision.
#include "amrnb_enc_internal.h"

namespace amrnb_enc {

namespace {

constexpr int kWindow = 240;

// Stands for hi * 65536 + lo * 2; the lowest bit is lost. lo is never negative, even for a
// negative value: -2 splits into -1 and 32767.
struct Split {
  int16_t hi;
  int16_t lo;
};

// hi = L >> 16, lo = the next 15 bits (0..32767).
Split SplitWord(int32_t L) {
  Split s;
  s.hi = static_cast<int16_t>(L >> 16);
  s.lo = static_cast<int16_t>((L >> 1) - s.hi * 32768);
  return s;
}

// Energy of the windowed signal as two saturating chains (even and odd samples).
int32_t WindowEnergy(const int16_t* y) {
  int32_t even = 0;
  int32_t odd = 0;
  for (int i = 0; i < kWindow; i += 2) {
    even = AmrNbMac32(even, y[i], y[i]);
    odd = AmrNbMac32(odd, y[i + 1], y[i + 1]);
  }
  return AmrNbAdd32(even, odd);
}

}  // namespace

int32_t AmrNbMpy32(int32_t L1, int32_t L2) {
  Split a = SplitWord(L1);
  Split b = SplitWord(L2);
  int32_t s = Mul2(a.hi, b.hi);
  // The lo * lo product is left out, as it lies below the precision kept.
  s = WAdd(s, 2 * ((a.hi * b.lo) >> 15));
  return WAdd(s, 2 * ((a.lo * b.hi) >> 15));
}

int32_t Mpy32By16(int32_t L, int16_t n) {
  Split a = SplitWord(L);
  return WAdd(Mul2(a.hi, n), 2 * ((a.lo * n) >> 15));
}

int32_t AmrNbDiv32(int32_t num, int32_t den) {
  int16_t dh = static_cast<int16_t>(den >> 16);
  // den is normalised, so dh is at least 0x4000 and the quotient stays below one. This rough
  // reciprocal is refined by one Newton step, approx * (2 - den * approx), before num is
  // multiplied in.
  int16_t approx = AmrNbDiv16(0x3FFF, dh);
  int32_t t = WAdd(Mul2(dh, approx), ((den & 0xFFFE) * approx) >> 15) & ~1;
  t = WSub(0x7FFFFFFF, t);
  int16_t th = static_cast<int16_t>(t >> 16);
  int32_t inv = WAdd(Mul2(th, approx), ((t & 0xFFFE) * approx) >> 15) & ~1;
  Split n = SplitWord(num);
  Split i = SplitWord(inv);
  int32_t s = WShl(n.hi * i.hi, 3);
  s = WAdd(s, 8 * ((n.lo * i.hi) >> 15));
  return WAdd(s, 8 * ((i.lo * n.hi) >> 15));
}

namespace {

void Autocorrelate(const int16_t* x, const int16_t* window, const int32_t* lagWindow,
                   int32_t r[11]) {
  int16_t y[kWindow + 4];
  for (int i = 0; i < kWindow; i++) y[i] = static_cast<int16_t>((x[i] * window[i] + 0x4000) >> 15);
  y[kWindow] = y[kWindow + 1] = y[kWindow + 2] = y[kWindow + 3] = 0;
  int32_t energy = WindowEnergy(y);
  // A saturated energy is useless for scaling, so the samples are quartered, cutting the energy
  // about sixteenfold, until it fits. The other lags cannot exceed the energy in magnitude, so
  // their wrapping sums are then exact.
  while (energy == INT32_MAX) {
    for (int i = 0; i < kWindow; i++) y[i] = static_cast<int16_t>(y[i] >> 2);
    energy = WindowEnergy(y);
  }
  // Adding one keeps r[0] non-zero for a silent window, since it becomes the divisor in the
  // recursion.
  int32_t s = WAdd(energy, 1);
  int16_t n = AmrNbNorm32(s);
  r[0] = WShl(s, n);
  // All lags share r[0]'s shift, which preserves their ratios.
  for (int i = 1; i <= 10; i++) r[i] = WShl(Dot2(y, y + i, kWindow - i), n);
  for (int i = 1; i <= 10; i++) r[i] = AmrNbMpy32(r[i], lagWindow[i - 1]);
}

// 0x7FFFFFFF - |K*K|: the prediction-error factor of one reflection coefficient.
int32_t ErrorFactor(int32_t k) { return WSub(INT32_MAX, Abs32(AmrNbMpy32(k, k))); }

// Reflection coefficient -t/alpha with the sign of -t.
int32_t Reflection(int32_t t, int32_t alpha) {
  int32_t k = AmrNbDiv32(Abs32(t), alpha);
  return t > 0 ? -k : k;
}

}  // namespace

// Returns false (leaving a untouched) when a reflection coefficient is beyond +-32750/32768.
static bool LevinsonDurbin(const int32_t r[11], int16_t a[11]) {
  int32_t A[11] = {0};
  int32_t An[11] = {0};
  int32_t k = Reflection(r[1], r[0]);
  // Predictor coefficients are held in Q27, leaving headroom for magnitudes up to 16.
  A[1] = k >> 4;
  int32_t alpha = AmrNbMpy32(r[0], ErrorFactor(k));
  int16_t e = AmrNbNorm32(alpha);
  alpha = WShl(alpha, e);
  for (int i = 2; i <= 10; i++) {
    int32_t t = 0;
    for (int j = 1; j < i; j++) t = WAdd(t, AmrNbMpy32(r[j], A[i - j]));
    t = WAdd(WShl(t, 4), r[i]);
    // alpha is renormalised at each order while t stays on the scale of r, so the accumulated
    // shift e is applied to the quotient.
    k = AmrNbShl32(Reflection(t, alpha), e);
    if (k == INT32_MIN || Abs32(k) > 0x7FEE0000) return false;
    // The new set is built in An because each update needs the old A[i - j].
    for (int j = 1; j < i; j++) An[j] = WAdd(A[j], AmrNbMpy32(k, A[i - j]));
    An[i] = k >> 4;
    for (int j = 1; j <= i; j++) A[j] = An[j];
    alpha = AmrNbMpy32(alpha, ErrorFactor(k));
    int16_t e2 = AmrNbNorm32(alpha);
    alpha = WShl(alpha, e2);
    e = static_cast<int16_t>(e + e2);
  }
  a[0] = 4096;
  // Q27 doubled is Q28, whose high word is Q12: 0.5 is 0x04000000 in A and ends as 2048, beside
  // a[0] = 4096 for 1.0.
  for (int j = 1; j <= 10; j++) a[j] = RoundHi(WShl(A[j], 1));
  return true;
}

// On failure the last accepted set is reused and stays stored; on success the new set replaces it.
static void AnalyseWindow(AmrNbEncoderState* st, const int16_t* x, const int16_t* window,
                          int16_t a[11]) {
  int32_t r[11];
  Autocorrelate(x, window, st->tables->lagWindow, r);
  if (!LevinsonDurbin(r, a)) {
    AmrNbCopy(st->prevLpc, a, 11);
    return;
  }
  AmrNbCopy(a, st->prevLpc, 11);
}

void AmrNbLpcAnalysis(AmrNbEncoderState* st, int16_t mode, const int16_t* speechBuf,
                      int16_t aHat[44]) {
  const AmrNbTables* t = st->tables;
  // Only sets 1 and 3 of the four in aHat are written at 12.2 kbit/s, and only set 3 otherwise.
  // The order of the two calls matters, because the first result becomes the fallback for the
  // second.
  if (mode == kMode122) {
    AnalyseWindow(st, speechBuf + 40, t->lpcWindow160_80, aHat + 11);
    AnalyseWindow(st, speechBuf + 40, t->lpcWindow232_8, aHat + 33);
  } else {
    AnalyseWindow(st, speechBuf + 80, t->lpcWindow200_40, aHat + 33);
  }
}

}  // namespace amrnb_enc
