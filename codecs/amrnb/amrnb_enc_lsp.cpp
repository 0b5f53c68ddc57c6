// LPC to LSP conversion by Chebyshev root search on a 60-interval grid, and
// the per-sub-frame unquantised and quantised LPC sets.
#include "amrnb_enc_internal.h"

namespace amrnb_enc {

namespace {

// Turns LPC sets into LSPs by splitting the polynomial into a symmetric and an antisymmetric part
// and tracking their sign changes along the cosine axis. The per-frame routine feeds it the
// analysed sets, fills the remaining sub-frames by interpolating with the previous frame's LSPs
// and, for speech, quantises and writes the indices. The previous LSPs are replaced only at the
// end, since both the interpolation and the root search fallback need the old ones.
constexpr int kGridPoints = 60;

// Only points 0 to 30 are read from the table; the rest are mirrored with the sign changed, so
// point 45 is minus point 15.
int16_t GridPoint(const int16_t* grid, int j) {
  return j <= 30 ? grid[j] : static_cast<int16_t>(-grid[kGridPoints - j]);
}

// x * b in split precision, as the Chebyshev recursion needs it.
int32_t TimesX(int16_t x, int32_t b) {
  return WAdd(Mul2(x, static_cast<int16_t>(b >> 16)), 2 * (((b & 0xFFFF) * x) >> 16));
}

// Value of the fifth-order polynomial f (Q10) at the cosine x, as a 16-bit word whose sign matters.
int16_t ChebyshevEval(int16_t x, const int16_t f[6]) {
  // Clenshaw recursion in Q24: b2 starts as 1.0 and b1 as 2x + f[1], then each round forms 2x * b1
  // - b2 + f[i].
  int32_t b2 = 256 * 65536;
  int32_t b1 = WShl(x + 16 * f[1], 10);
  for (int i = 2; i <= 4; i++) {
    int32_t t = TimesX(x, b1);
    int32_t b0 = WSub(WAdd(WShl(t, 1), 16384 * f[i]), b2) & ~1;
    b2 = b1;
    b1 = b0;
  }
  // The last step differs from the loop: it takes x instead of 2x and half of f[5].
  int32_t t = TimesX(x, b1);
  t = WAdd(WSub(t, b2), 8192 * f[5]);
  return static_cast<int16_t>(AmrNbShl32(t, 6) >> 16);
}

// Linear interpolation of the root between xlow and xhigh.
int16_t InterpolateRoot(int16_t xlow, int16_t ylow, int16_t xhigh, int16_t yhigh) {
  int16_t d = static_cast<int16_t>(yhigh - ylow);
  // A flat segment has no slope to divide by.
  if (d == 0) return xlow;
  int16_t ad = AmrNbAbs16(d);
  int16_t e = AmrNbNorm16(ad);
  int16_t q = AmrNbDiv16(16383, static_cast<int16_t>(ad << e));
  // Slope in Q10; the shift by 20 - e undoes the normalisation of the divisor. From (1000, -100)
  // to (1400, 100) the slope is 2047 and the root comes out at 1200.
  int16_t y = static_cast<int16_t>(Mul2(static_cast<int16_t>(xhigh - xlow), q) >> (20 - e));
  if (d < 0) y = static_cast<int16_t>(-y);
  return static_cast<int16_t>(xlow - ((ylow * y) >> 10));
}

}  // namespace

// Finds the ten LSPs in descending order, taking roots of f1 and f2 in turn because the roots of
// the two polynomials interlace.
void AmrNbLpcToLsp(const AmrNbTables* tables, const int16_t a[11], int16_t lsp[10],
                   const int16_t lspFallback[10]) {
  int16_t f1[6], f2[6];
  f1[0] = f2[0] = 1024;
  for (int i = 0; i < 5; i++) {
    int16_t sum = static_cast<int16_t>((a[i + 1] * 16384 + a[10 - i] * 16384) >> 16);
    int16_t diff = static_cast<int16_t>((a[i + 1] * 16384 - a[10 - i] * 16384) >> 16);
    // Subtracting or adding the previous coefficient divides out the fixed roots at z = -1 from
    // the sum and z = 1 from the difference. The result is in Q10.
    f1[i + 1] = static_cast<int16_t>(sum - f1[i]);
    f2[i + 1] = static_cast<int16_t>(diff + f2[i]);
  }
  const int16_t* grid = tables->lspGrid;
  const int16_t* poly[2] = {f1, f2};
  int which = 0;
  int nf = 0;
  int16_t xlow = GridPoint(grid, 0);
  int16_t ylow = ChebyshevEval(xlow, f1);
  for (int j = 1; j <= kGridPoints && nf < 10; j++) {
    int16_t xhigh = xlow;
    int16_t yhigh = ylow;
    xlow = GridPoint(grid, j);
    ylow = ChebyshevEval(xlow, poly[which]);
    // A product of zero counts as a crossing, so a root lying exactly on a grid point is not
    // missed.
    if (AmrNbMult32(ylow, yhigh) > 0) continue;
    // Four halvings narrow the interval to about a sixteenth before the linear interpolation, each
    // keeping the half in which the sign changes.
    for (int b = 0; b < 4; b++) {
      int16_t xmid = static_cast<int16_t>((xlow >> 1) + (xhigh >> 1));
      int16_t ymid = ChebyshevEval(xmid, poly[which]);
      if (AmrNbMult32(ylow, ymid) <= 0) {
        xhigh = xmid;
        yhigh = ymid;
      } else {
        xlow = xmid;
        ylow = ymid;
      }
    }
    int16_t xint = InterpolateRoot(xlow, ylow, xhigh, yhigh);
    lsp[nf++] = xint;
    // The search goes on from the root itself with the other polynomial, so the stretch between
    // this root and the next grid point is still examined.
    xlow = xint;
    which ^= 1;
    ylow = ChebyshevEval(xint, poly[which]);
  }
  // With fewer than ten roots the partial result is discarded as a whole.
  if (nf < 10) AmrNbCopy(lspFallback, lsp, 10);
}

namespace {

// Unquantised sets of sub-frames 1 and 3 at 12.2 kbit/s, from the middle LSPs.
void InterpolateLpcMid(const int16_t* lspOld, const int16_t* lspMid, const int16_t* lspNew,
                       int16_t aHat[44]) {
  int16_t t[10];
  for (int i = 0; i < 10; i++) t[i] = static_cast<int16_t>((lspOld[i] >> 1) + (lspMid[i] >> 1));
  AmrNbLspToLpc(t, aHat);
  for (int i = 0; i < 10; i++) t[i] = static_cast<int16_t>((lspMid[i] >> 1) + (lspNew[i] >> 1));
  AmrNbLspToLpc(t, aHat + 22);
}

// Advances the caller's cursor, so successive writers append to one parameter stream.
void WriteIndices(const int16_t* indices, int n, int16_t** cursor) {
  for (int i = 0; i < n; i++) *(*cursor)++ = indices[i];
}

}  // namespace

// On entry aHat must hold the LPC set at offset 33, and at 12.2 kbit/s also the one at 11; the
// others are filled in here. aq and the cursor are touched only for speech frames.
void AmrNbLspAnalysis(AmrNbEncoderState* st, int16_t mode, int16_t aHat[44], int16_t aq[44],
                      int16_t lspNew[10], int16_t** cursor) {
  bool speech = (st->frameClass & 1) != 0;
  int16_t lspNewQ[10];
  int16_t indices[5];
  if (mode == kMode122) {
    int16_t lspMid[10], lspMidQ[10];
    AmrNbLpcToLsp(st->tables, aHat + 11, lspMid, st->lspPrev);
    // The middle LSPs just found are the closest fallback for the end of the frame.
    AmrNbLpcToLsp(st->tables, aHat + 33, lspNew, lspMid);
    InterpolateLpcMid(st->lspPrev, lspMid, lspNew, aHat);
    if (speech) {
      AmrNbQuantizeLsf122(st, lspMid, lspNew, lspMidQ, lspNewQ, indices);
      AmrNbInterpolateLpc2(st->lspPrevQ, lspMidQ, lspNewQ, aq);
      WriteIndices(indices, 5, cursor);
    }
  } else {
    AmrNbLpcToLsp(st->tables, aHat + 33, lspNew, st->lspPrev);
    AmrNbInterpolateLpc4(st->lspPrev, lspNew, aHat);
    if (speech) {
      int16_t unused;
      AmrNbQuantizeLsf(st, mode, lspNew, lspNewQ, indices, &unused);
      AmrNbInterpolateLpc4(st->lspPrevQ, lspNewQ, aq);
      // AmrNbInterpolateLpc4 writes three sets only, so the last quantised set is added here; the
      // unquantised one is already in aHat.
      AmrNbLspToLpc(lspNewQ, aq + 33);
      WriteIndices(indices, 3, cursor);
    }
  }
  AmrNbCopy(lspNew, st->lspPrev, 10);
  // lspNewQ is set only on the speech path, so other frames leave the quantised history as it was.
  if (speech) AmrNbCopy(lspNewQ, st->lspPrevQ, 10);
}

}  // namespace amrnb_enc
