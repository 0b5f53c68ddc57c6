// GSM sub-frame stages: long-term (pitch) prediction and the regular-pulse
// excitation coder, with the decoder's inverse of both.
#include <cstring>

#include "gsm_private.h"

namespace {

constexpr int16_t kGainLevels[4] = {6554, 16384, 26214, 32767};  // decision levels of bc
constexpr int16_t kGains[4] = {3277, 11469, 21299, 32767};       // LTP gain per bc
constexpr int16_t kWeighting[11] = {-134, -374, 0, 2054, 5741, 8192, 5741, 2054, 0, -374, -134};
// In Q15, entry m is about 8 / (9 + m), and its partner in the table below is about (9 + m) / 16.
// Each pair multiplies to roughly one half, so the two tables must change together.
constexpr int16_t kInverseMantissa[8] = {29128, 26215, 23832, 21846, 20165, 18725, 17476, 16384};
constexpr int16_t kMantissaFactor[8] = {18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};

// A lag of at least 40 keeps dp[k - lag] before dp[0] for k up to 39, so a sub-frame is predicted
// from finished samples only.
constexpr int kMinLag = 40;
constexpr int kMaxLag = 120;

int32_t Correlation(const int16_t wt[40], const int16_t* past) {
  int32_t sum = 0;
  for (int k = 0; k < 40; ++k) sum = GsmWrapAdd32(sum, int32_t{wt[k]} * past[k]);
  return sum;
}

// Picks the first level that covers lmax / lpower. Both are shifted by the same n, so their upper
// halves keep the ratio: 300 and 1000 become 9600 and 32000, and 9600 is above 0.2 of 32000 but
// not above 0.5, giving index 1.
int16_t QuantiseGain(int32_t lmax, int32_t lpower) {
  if (lmax <= 0) return 0;
  if (lmax >= lpower) return 3;
  int n = GsmNormShift(lpower);
  int16_t r = static_cast<int16_t>(GsmShiftLeft32(lmax, n) >> 16);
  int16_t s = static_cast<int16_t>(GsmShiftLeft32(lpower, n) >> 16);
  for (int16_t b = 0; b < 3; ++b) {
    if (r <= GsmMulQ15(s, kGainLevels[b])) return b;
  }
  return 3;
}

void Weighting(const int16_t* e, int16_t x[40]) {
  for (int k = 0; k < 40; ++k) {
    int32_t sum = 4096;
    for (int i = 0; i < 11; ++i) sum += int32_t{e[k + i - 5]} * kWeighting[i];
    x[k] = GsmSaturate16(sum >> 13);
  }
}

// The grid (offset 0..3, every third sample) holding the most energy; a later
// grid wins only when strictly larger.
int16_t SelectGrid(const int16_t x[40]) {
  int16_t best = 0;
  int32_t bestEnergy = -1;
  for (int16_t m = 0; m < 4; ++m) {
    int32_t energy = 0;
    for (int i = 0; i < 13; ++i) {
      // Dropping two bits bounds the doubled energy at 2 * 13 * 8192 * 8192, which still fits 32
      // bits.
      int32_t v = x[m + 3 * i] >> 2;
      energy += v * v;
    }
    energy <<= 1;
    if (energy > bestEnergy) {
      bestEnergy = energy;
      best = m;
    }
  }
  return best;
}

// Logarithmic code in 0..63, where c counts the bits of xmax from bit 9 up. For 1000, c is 1 and
// the code is (1000 >> 6) + 8 = 23, which XmaxToExpMant splits into exponent 1 and mantissa 7.
int16_t QuantiseBlockMaximum(const int16_t xM[13]) {
  int16_t xmax = 0;
  for (int i = 0; i < 13; ++i) {
    int16_t a = GsmSatAbs(xM[i]);
    if (a > xmax) xmax = a;
  }
  int16_t t = static_cast<int16_t>(xmax >> 9);
  int c = 0;
  bool stopped = false;
  for (int step = 0; step < 6; ++step) {
    stopped = stopped || t <= 0;
    t = static_cast<int16_t>(t >> 1);
    if (!stopped) ++c;
  }
  return GsmSatAdd(static_cast<int16_t>(xmax >> (c + 5)), static_cast<int16_t>(c << 3));
}

void XmaxToExpMant(int16_t xmaxc, int* exp, int* mant) {
  int e = xmaxc > 15 ? (xmaxc >> 3) - 1 : 0;
  int m = xmaxc - (e * 8);
  if (m == 0) {
    e = -4;
    m = 7;
  } else {
    while (m <= 7) {
      m = (m << 1) | 1;
      --e;
    }
    m -= 8;
  }
  *exp = e;
  *mant = m;
}

// Maps codes 0..7 to odd multiples of 4096, scales them by the mantissa and shifts down with
// rounding. Code 7 with exponent 1 and mantissa 7 gives (28671 + 16) >> 5 = 896.
void ApcmDequantise(const int16_t xMc[13], int exp, int mant, int16_t xMp[13]) {
  int s = 6 - exp;
  int16_t add = static_cast<int16_t>(s >= 1 ? 1 << (s - 1) : 0);
  for (int i = 0; i < 13; ++i) {
    int16_t level = static_cast<int16_t>(((xMc[i] * 2) - 7) * 4096);
    xMp[i] =
        static_cast<int16_t>(GsmSatAdd(GsmMulQ15Round(kMantissaFactor[mant], level), add) >> s);
  }
}

void GridPlace(int16_t Mc, const int16_t xMp[13], int16_t e[40]) {
  std::memset(e, 0, 40 * sizeof(int16_t));
  for (int i = 0; i < 13; ++i) e[Mc + 3 * i] = xMp[i];
}

}  // namespace

void GsmLtpSearch(const int16_t d[40], const int16_t* dp, int16_t* Nc, int16_t* bc) {
  int16_t dmax = 0;
  for (int k = 0; k < 40; ++k) {
    int16_t a = GsmSatAbs(d[k]);
    if (a > dmax) dmax = a;
  }
  // Scales the input to at most 512 in magnitude, so that 40 products with 16-bit history fit 32
  // bits even after doubling. A peak of 1000 gives t = 5 and scal = 1.
  int t = dmax == 0 ? 0 : GsmNormShift(int32_t{dmax} << 16);
  int scal = t > 6 ? 0 : 6 - t;
  int16_t wt[40];
  for (int k = 0; k < 40; ++k) wt[k] = static_cast<int16_t>(d[k] >> scal);

  int32_t lmax = 0;
  int lag = kMinLag;
  for (int candidate = kMinLag; candidate <= kMaxLag; ++candidate) {
    int32_t l = Correlation(wt, dp - candidate);
    // Strictly greater: a tie keeps the shorter lag, and with no positive correlation the lag
    // stays 40 and the gain index becomes 0.
    if (l > lmax) {
      lmax = l;
      lag = candidate;
    }
  }
  // Brings lmax to 2/64 of the unscaled correlation, the same factor that >> 3 on both operands
  // and the doubling give lpower, so their ratio is the gain.
  lmax = (lmax << 1) >> (6 - scal);

  int32_t lpower = 0;
  for (int k = 0; k < 40; ++k) {
    int32_t v = dp[k - lag] >> 3;
    lpower += v * v;
  }
  lpower <<= 1;
  *Nc = static_cast<int16_t>(lag);
  *bc = QuantiseGain(lmax, lpower);
}

// dpp may be dp itself, as GsmAnalyseFrame passes it: the prediction then sits where the decoded
// residual is added to it afterwards.
void GsmLtpFilter(int16_t bc, int16_t Nc, const int16_t* dp, const int16_t d[40], int16_t dpp[40],
                  int16_t e[40]) {
  for (int k = 0; k < 40; ++k) {
    dpp[k] = GsmMulQ15Round(kGains[bc], dp[k - Nc]);
    e[k] = GsmSatSub(d[k], dpp[k]);
  }
}

void GsmRpeEncode(int16_t* e, int16_t* xmaxc, int16_t* Mc, int16_t xMc[13]) {
  int16_t x[40];
  Weighting(e, x);
  *Mc = SelectGrid(x);
  int16_t xM[13];
  for (int i = 0; i < 13; ++i) xM[i] = x[*Mc + 3 * i];
  *xmaxc = QuantiseBlockMaximum(xM);

  int exp;
  int mant;
  XmaxToExpMant(*xmaxc, &exp, &mant);
  for (int i = 0; i < 13; ++i) {
    // The exponent comes from the block's own maximum, so the shifted value fits 16 bits and the
    // code lands in 0..7. With a maximum of 1000, the sample 1000 becomes 32000, then 16000, then
    // 3 + 4 = 7.
    int16_t scaled = GsmWrap16(GsmShiftLeft32(xM[i], 6 - exp));
    xMc[i] = static_cast<int16_t>((GsmMulQ15(scaled, kInverseMantissa[mant]) >> 12) + 4);
  }
  // Local decoding: the encoder's history must follow what the decoder rebuilds.
  GsmRpeDecode(*xmaxc, *Mc, xMc, e);
}

void GsmRpeDecode(int16_t xmaxc, int16_t Mc, const int16_t xMc[13], int16_t erp[40]) {
  int exp;
  int mant;
  XmaxToExpMant(xmaxc, &exp, &mant);
  int16_t xMp[13];
  ApcmDequantise(xMc, exp, mant, xMp);
  GridPlace(Mc, xMp, erp);
}

void GsmLtpSynthesis(GsmState* state, int16_t Nc, int16_t bc, const int16_t erp[40], int16_t* drp) {
  // The 7-bit lag field can hold 0..127; a value outside 40..120 would read beyond the history or
  // into unwritten samples, so the last valid lag is reused.
  int nr = (Nc >= kMinLag && Nc <= kMaxLag) ? Nc : state->synthesisLag;
  state->synthesisLag = static_cast<int16_t>(nr);
  for (int k = 0; k < 40; ++k) drp[k] = GsmSatAdd(erp[k], GsmMulQ15Round(kGains[bc], drp[k - nr]));
  // Source and destination overlap, hence memmove. The shift lets the caller pass the same drp for
  // every sub-frame.
  std::memmove(drp - 120, drp - 80, 120 * sizeof(int16_t));
}
