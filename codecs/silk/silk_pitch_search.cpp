// SILK pitch search over the whitened 40 ms (previous and current frame):
// a coarse normalised-correlation search at 4 kHz, a refined one at 8 kHz
// with a small codebook of lag contours, and above 8 kHz a last one at the
// full rate with a larger codebook. Short lags, lags near the previous
// frame's and flat contours are favoured, so that pitch doubling and
// jumps between frames stay rare.
#include <algorithm>
#include <climits>
#include <cstring>

#include "silk_encoder.h"
#include "silk_math.h"
#include "silk_resampler.h"
#include "silk_tables.h"

namespace {

constexpr int kStage1MinLag = 8;    // 2 ms at 4 kHz
constexpr int kStage1MaxLag = 72;   // 18 ms at 4 kHz
constexpr int kStage2MinLag = 16;   // at 8 kHz
constexpr int kStage2MaxLag = 144;  // at 8 kHz
constexpr int kStage3Lags = 5;
constexpr int kStage3Vectors = 34;

const int kStage3Size[3] = {16, 24, 34};
const int kStage3First[3] = {9, 5, 0};
const int8_t kStage3Range[3][4][2] = {{{-2, 6}, {-1, 5}, {-1, 5}, {-2, 7}},
                                      {{-4, 8}, {-1, 6}, {-1, 6}, {-4, 9}},
                                      {{-9, 12}, {-3, 7}, {-2, 7}, {-7, 13}}};

int32_t Inner(const int16_t* a, const int16_t* b, int n) {
  int32_t sum = 0;
  for (int i = 0; i < n; ++i) sum = SilkAddWrap(sum, a[i] * b[i]);
  return sum;
}

int16_t Sat16(int32_t v) { return SilkClip16(v); }

// The right shift that keeps sums of m squares of x within 31 bits.
int ScaleShift(const int16_t* x, int n, int m) {
  int32_t largest = 0;
  for (int i = 0; i < n; ++i) largest = std::max(largest, x[i] * x[i]);
  int bits = largest >= 1073676289 ? 30 : 32 - SilkLeadingZeros32(static_cast<uint32_t>(largest));
  bits += 17 - SilkLeadingZeros16(m);
  return bits >= 31 ? bits - 30 : 0;
}

void ShiftRight(int16_t* x, int n, int shift) {
  for (int i = 0; i < n; ++i) x[i] = static_cast<int16_t>(x[i] >> shift);
}

int32_t Rnd6(int32_t v) { return SilkRoundShift(v, 6); }

// A decimator: the all-pole section of the resampler into a buffer after
// Carry values kept from the previous batch, then one FIR group per three
// inputs, in batches of at most a frame.
template <int Carry, typename Group>
void Decimate(int16_t* out, const int16_t* in, int count, const int16_t* ar, Group group) {
  int32_t state[2] = {};
  int32_t buf[Carry + kSilkMaxFrameLength] = {};
  while (count > 0) {
    const int batch = std::min(count, kSilkMaxFrameLength);
    SilkResampleAllPole2(state, buf + Carry, in, ar, batch);
    for (int i = 0; i + 2 < batch; i += 3) out = group(buf + i, out);
    std::memmove(buf, buf + batch, Carry * sizeof buf[0]);
    in += batch;
    count -= batch;
  }
}

// Two outputs per three inputs.
void Down2Thirds(int16_t* out, const int16_t* in, int count) {
  static const int16_t kAr[2] = {-2797, -6507};
  Decimate<4>(out, in, count, kAr, [](const int32_t* b, int16_t* o) {
    *o++ = Sat16(Rnd6(SilkMulShr16(b[0], 4697) + SilkMulShr16(b[1], 10739) +
                      SilkMulShr16(b[2], 8276) + SilkMulShr16(b[3], 1567)));
    *o++ = Sat16(Rnd6(SilkMulShr16(b[1], 1567) + SilkMulShr16(b[2], 8276) +
                      SilkMulShr16(b[3], 10739) + SilkMulShr16(b[4], 4697)));
    return o;
  });
}

// One output per three inputs.
void DownThird(int16_t* out, const int16_t* in, int count) {
  static const int16_t kAr[2] = {16777, -9792};
  Decimate<6>(out, in, count, kAr, [](const int32_t* b, int16_t* o) {
    *o++ = Sat16(Rnd6(SilkMulShr16(b[0] + b[5], 890) + SilkMulShr16(b[1] + b[4], 1614) +
                      SilkMulShr16(b[2] + b[3], 2148)));
    return o;
  });
}

// The 40 ms at 8 kHz.
void To8Khz(int16_t* s8, const int16_t* residual, int khz) {
  int32_t state[2] = {};
  switch (khz) {
    case 16: SilkResampleDown2(state, s8, residual, 640); break;
    case 12: Down2Thirds(s8, residual, 480); break;
    case 24: DownThird(s8, residual, 960); break;
    default: std::memcpy(s8, residual, 320 * sizeof(int16_t)); break;
  }
}

// Normalised correlations of the two 10 ms halves at 4 kHz with every lag,
// combined and biased towards short lags; the K best lags come back
// doubled (8 kHz), or none when the frame is too weak to be voiced.
int Stage1(int16_t* s4, int32_t threshold1Q16, int complexity, int32_t* lags8) {
  int16_t cm[2][kStage1MaxLag + 1] = {};
  const int16_t* t = s4 + 80;
  for (int k = 0; k < 2; ++k, t += 40) {
    const int16_t* b = t - kStage1MinLag;
    int32_t norm = SilkAddSat32(Inner(b, b, 40), 160000);
    cm[k][kStage1MinLag] = Sat16(Inner(t, b, 40) / (SilkSquareRoot(norm) + 1));
    for (int d = kStage1MinLag + 1; d <= kStage1MaxLag; ++d) {
      --b;
      norm = SilkAddWrap(norm, b[0] * b[0] - b[40] * b[40]);
      cm[k][d] = Sat16(Inner(t, b, 40) / (SilkSquareRoot(norm) + 1));
    }
  }
  int16_t combined[kStage1MaxLag - kStage1MinLag + 1];
  for (int d = kStage1MaxLag; d >= kStage1MinLag; --d) {
    int32_t v = (cm[0][d] + cm[1][d]) >> 1;
    v = SilkMacShr16(v, v, -(d << 4));
    combined[d - kStage1MinLag] = static_cast<int16_t>(v);
  }
  const int count = 4 + 2 * complexity;
  int32_t position[8];
  SilkSortLargest(combined, position, count);
  const int16_t* t0 = s4 + 80;
  const int32_t energy = SilkAddSat32(Inner(t0, t0, 80), 1000);
  const int32_t cmax = combined[0];
  if ((energy >> 6) > cmax * cmax) return 0;
  const int32_t threshold = SilkMulShr16(threshold1Q16, cmax);
  int kept = 0;
  while (kept < count && combined[kept] > threshold) {
    lags8[kept] = 2 * (position[kept] + kStage1MinLag);
    ++kept;
  }
  return kept;
}

// Widens the kept lags into the lags to search and the (wider) lags whose
// correlations those searches read.
void ExpandCandidates(const int32_t* lags8, int kept, int32_t* search, int* searchCount,
                      int32_t* compute, int* computeCount) {
  int16_t mark[kStage2MaxLag + 5] = {};
  for (int i = 0; i < kept; ++i) mark[lags8[i]] = 1;
  for (int i = kStage2MaxLag + 3; i >= kStage2MinLag; --i) mark[i] += mark[i - 1] + mark[i - 2];
  *searchCount = 0;
  for (int i = kStage2MinLag; i <= kStage2MaxLag; ++i)
    if (mark[i + 1] > 0) search[(*searchCount)++] = i;
  for (int i = kStage2MaxLag + 3; i >= kStage2MinLag; --i)
    mark[i] += mark[i - 1] + mark[i - 2] + mark[i - 3];
  *computeCount = 0;
  for (int i = kStage2MinLag; i < kStage2MaxLag + 4; ++i)
    if (mark[i] > 0) compute[(*computeCount)++] = i - 2;
}

// cc^2 / (et * eb) in Q15 for a positive cross-correlation.
int16_t NormalisedSquare(int32_t cc, int32_t et, int32_t eb) {
  int ls = std::clamp(SilkLeadingZeros32(static_cast<uint32_t>(cc)) - 1, 0, 15);
  const int32_t q = SilkShlWrap(cc, ls) / ((std::max(et, eb) >> (15 - ls)) + 1);
  const int32_t v = SilkShlSat32(SilkMulShr16(cc, q), 1);
  ls = std::clamp(SilkLeadingZeros32(static_cast<uint32_t>(v)) - 1, 0, 15);
  return static_cast<int16_t>(SilkShlWrap(v, ls) / ((std::min(et, eb) >> (15 - ls)) + 1));
}

struct Stage2Result {
  int32_t lag;  // at 8 kHz; -1 when nothing passed
  int32_t contour;
  int32_t correlation;
};

Stage2Result Stage2(int16_t* s8, const int32_t* lags8, int kept, int32_t prevCorrQ15,
                    int32_t prevLag8, int32_t threshold2Q15, int khz, int complexity) {
  int32_t search[kStage2MaxLag + 1], compute[kStage2MaxLag + 4];
  int searchCount = 0, computeCount = 0;
  ExpandCandidates(lags8, kept, search, &searchCount, compute, &computeCount);
  const int shift = ScaleShift(s8, 320, 40);
  if (shift > 0) ShiftRight(s8, 320, shift);
  int16_t cm[kSilkSubframes][kStage2MaxLag + 4] = {};
  const int16_t* t = s8 + 160;
  for (int k = 0; k < kSilkSubframes; ++k, t += 40) {
    const int32_t et = Inner(t, t, 40);
    for (int i = 0; i < computeCount; ++i) {
      const int d = compute[i];
      const int16_t* b = t - d;
      const int32_t cc = Inner(t, b, 40);
      cm[k][d] = cc > 0 ? NormalisedSquare(cc, et, Inner(b, b, 40)) : 0;
    }
  }
  const int32_t prevLog = prevLag8 > 0 ? SilkLog2Approx(prevLag8) : 0;
  const int32_t corrThreshold = (threshold2Q15 * threshold2Q15) >> 13;
  const int contours = khz == 8 && complexity > 0 ? 11 : 3;
  Stage2Result r{-1, 0, 0};
  int32_t best = INT32_MIN;
  for (int i = 0; i < searchCount; ++i) {
    const int d = search[i];
    int32_t cc = INT32_MIN;
    int jbest = 0;
    for (int j = 0; j < contours; ++j) {
      int32_t sum = 0;
      for (int k = 0; k < kSilkSubframes; ++k) sum += cm[k][d + kSilkContourOffsets8[k][j]];
      if (sum > cc) {
        cc = sum;
        jbest = j;
      }
    }
    const int32_t logLag = SilkLog2Approx(d);
    int32_t biased = cc - ((26216 * logLag) >> 7);
    if (prevLag8 > 0) {
      int32_t dl = static_cast<int16_t>(logLag - prevLog);
      dl = (dl * dl) >> 7;
      int32_t pb = (26216 * static_cast<int16_t>(prevCorrQ15)) >> 15;
      pb = SilkMulWrap(pb, dl) / (dl + 64);
      biased -= pb;
    }
    if (biased > best && cc > corrThreshold) {
      best = biased;
      r = {d, jbest, cc};
    }
  }
  return r;
}

// Correlations (or energies) of the target subframes with every lag of the
// range, spread over the contour codebook: out[k][j][i].
using Stage3Table = int32_t[kSilkSubframes][kStage3Vectors][kStage3Lags];

void SpreadOverContours(const int32_t* x, int k, int lo, int complexity, Stage3Table out) {
  for (int j = kStage3First[complexity]; j < kStage3First[complexity] + kStage3Size[complexity];
       ++j) {
    for (int i = 0; i < kStage3Lags; ++i) out[k][j][i] = x[kSilkContourOffsets[k][j] - lo + i];
  }
}

}  // namespace

namespace {

// Puts a[i] with its position i into the decreasing run a[0..end], moving
// only past strictly smaller values; the run's last entry may drop out.
void InsertDecreasing(int16_t* a, int32_t* idx, int end, int i) {
  const int16_t v = a[i];
  int j = end;
  for (; j >= 0 && v > a[j]; --j) {
    a[j + 1] = a[j];
    idx[j + 1] = idx[j];
  }
  a[j + 1] = v;
  idx[j + 1] = i;
}

}  // namespace

void SilkSortLargest(int16_t* a, int32_t* idx, int count) {
  idx[0] = 0;
  for (int i = 1; i < count; ++i) InsertDecreasing(a, idx, i - 1, i);
  for (int i = count; i < kStage1MaxLag - kStage1MinLag + 1; ++i)
    if (a[i] > a[count - 1]) InsertDecreasing(a, idx, count - 2, i);
}

void SilkPitchStage3Corr(Stage3Table out, const int16_t* signal, int start, int sub,
                         int complexity) {
  const int16_t* t = signal + 4 * sub;
  for (int k = 0; k < kSilkSubframes; ++k, t += sub) {
    const int lo = kStage3Range[complexity][k][0], hi = kStage3Range[complexity][k][1];
    int32_t x[32] = {};
    for (int m = lo; m <= hi; ++m) x[m - lo] = Inner(t, t - (start + m), sub);
    SpreadOverContours(x, k, lo, complexity, out);
  }
}

void SilkPitchStage3Energy(Stage3Table out, const int16_t* signal, int start, int sub,
                           int complexity) {
  const int16_t* t = signal + 4 * sub;
  for (int k = 0; k < kSilkSubframes; ++k, t += sub) {
    const int lo = kStage3Range[complexity][k][0], hi = kStage3Range[complexity][k][1];
    const int16_t* b = t - (start + lo);
    int32_t x[32] = {};
    int32_t e = Inner(b, b, sub);
    x[0] = e;
    for (int i = 1; i <= hi - lo; ++i) {
      e = SilkSubWrap(e, b[sub - i] * b[sub - i]);
      e = SilkAddSat32(e, b[-i] * b[-i]);
      x[i] = e;
    }
    SpreadOverContours(x, k, lo, complexity, out);
  }
}

namespace {

// The final search at the internal rate around the 8 kHz lag.
void Stage3(const int16_t* residual, int khz, int complexity, int32_t lag8,
            SilkPitchSearchResult* r) {
  const int frame = 40 * khz, sub = 5 * khz, minLag = 2 * khz, maxLag = 18 * khz;
  int16_t scaled[40 * 24];
  std::memcpy(scaled, residual, static_cast<size_t>(frame) * sizeof(int16_t));
  const int shift = ScaleShift(scaled, frame, sub);
  if (shift > 0) ShiftRight(scaled, frame, shift);
  int32_t lag = khz == 12 ? (3 * lag8) >> 1 : khz == 16 ? 2 * lag8 : 3 * lag8;
  lag = std::clamp<int32_t>(lag, minLag, maxLag);
  const int start = std::max<int>(lag - 2, minLag), end = std::min<int>(lag + 2, maxLag);
  Stage3Table corr = {}, energy = {};
  SilkPitchStage3Corr(corr, scaled, start, sub, complexity);
  SilkPitchStage3Energy(energy, scaled, start, sub, complexity);
  const int32_t bias = 52429 / lag;
  int32_t best = INT32_MIN;
  int32_t newLag = lag;
  int contour = 0;
  for (int d = start; d <= end; ++d) {
    const int n = d - start;
    for (int j = kStage3First[complexity]; j < kStage3First[complexity] + kStage3Size[complexity];
         ++j) {
      int32_t e = 0, x = 0;
      for (int k = 0; k < kSilkSubframes; ++k) {
        e += energy[k][j][n] >> 2;
        x += corr[k][j][n] >> 2;
      }
      int32_t v = 0;
      if (x > 0) {
        const int ls = std::clamp(SilkLeadingZeros32(static_cast<uint32_t>(x)) - 1, 0, 13);
        v = Sat16(SilkShlWrap(x, ls) / ((e >> (13 - ls)) + 1));
        v = SilkMulShr16(x, v);
        v = v > 268435455 ? INT32_MAX : v << 3;
        const int32_t w = 32767 - ((bias * (j - 17) * (j - 17)) >> 5);
        v = SilkShlWrap(SilkMulShr16(v, w), 1);
      }
      if (v > best && d + kSilkContourOffsets[0][j] <= maxLag) {
        best = v;
        newLag = d;
        contour = j;
      }
    }
  }
  for (int k = 0; k < kSilkSubframes; ++k) r->lags[k] = newLag + kSilkContourOffsets[k][contour];
  r->lagIndex = newLag - minLag;
  r->contourIndex = contour;
}

}  // namespace

int SilkPitchSearch(const int16_t* residual, SilkPitchSearchResult* r, int32_t prevCorrQ15,
                    int32_t prevLag, int32_t threshold1Q16, int32_t threshold2Q15, int khz,
                    int complexity) {
  std::memset(r, 0, sizeof *r);
  int16_t s8[320], s4[160];
  To8Khz(s8, residual, khz);
  int32_t state[2] = {};
  SilkResampleDown2(state, s4, s8, 320);
  for (int i = 159; i > 0; --i) s4[i] = Sat16(s4[i] + s4[i - 1]);
  const int shift = ScaleShift(s4, 160, 80);
  if (shift > 0) ShiftRight(s4, 160, shift);
  int32_t lags8[8];
  const int kept = Stage1(s4, threshold1Q16, complexity, lags8);
  if (kept == 0) return 1;
  int32_t prevLag8 = 0;
  if (prevLag > 0)
    prevLag8 = khz == 12   ? 2 * prevLag / 3
               : khz == 16 ? prevLag >> 1
               : khz == 24 ? prevLag / 3
                           : prevLag;
  const Stage2Result s2 =
      Stage2(s8, lags8, kept, prevCorrQ15, prevLag8, threshold2Q15, khz, complexity);
  if (s2.lag < 0) return 1;
  if (khz == 8) {
    r->correlationQ15 = SilkSquareRoot(SilkShlWrap(std::max(s2.correlation, 0), 13));
    for (int k = 0; k < kSilkSubframes; ++k)
      r->lags[k] = s2.lag + kSilkContourOffsets8[k][s2.contour];
    r->lagIndex = s2.lag - kStage2MinLag;
    r->contourIndex = s2.contour;
    return 0;
  }
  r->correlationQ15 = SilkSquareRoot(SilkShlWrap(s2.correlation, 13));
  Stage3(residual, khz, complexity, s2.lag, r);
  return 0;
}
