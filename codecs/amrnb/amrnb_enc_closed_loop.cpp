// Closed-loop pitch: integer and fractional lag search around the open-loop
// lag, lag coding, adaptive codebook vector and pitch gain.
#include "amrnb_enc_internal.h"

namespace amrnb_enc {

namespace {

constexpr int16_t kGainClipLimit = 15565;  // 0.95 in Q14
constexpr int16_t kMaxPitchGain = 19661;   // 1.2 in Q14
constexpr int kInterpTaps = 4;

// Search ranges of one mode. A window starts "below" lags under its centre and spans width + 1
// integer lags, so {5, 10} around 60 covers 55..65. The full pair applies around an open-loop lag,
// the relative pair around the previous sub-frame's lag.
struct LagSearchParams {
  int16_t fracLimit;  // lags above this are coded without fraction in a full search
  bool oneThird;      // 1/3 resolution (else 1/6)
  int16_t firstFrac, lastFrac;
  int16_t fullBelow, fullWidth;
  int16_t relBelow, relWidth;
  int16_t minLag;
};

const LagSearchParams kLagParams[8] = {
    {84, true, -2, 2, 5, 10, 5, 9, 20}, {84, true, -2, 2, 5, 10, 5, 9, 20},
    {84, true, -2, 2, 3, 6, 5, 9, 20},  {84, true, -2, 2, 3, 6, 5, 9, 20},
    {84, true, -2, 2, 3, 6, 5, 9, 20},  {84, true, -2, 2, 3, 6, 10, 19, 20},
    {84, true, -2, 2, 3, 6, 5, 9, 20},  {94, false, -3, 3, 3, 6, 5, 9, 18},
};

// Normalised correlation between the target and the filtered past excitation for every lag of the
// range.
void NormalisedCorrelation(const int16_t* exc, const int16_t* x, const int16_t* h, int16_t tMin,
                           int16_t tMax, int16_t* corr) {
  int16_t e[kSubframe];
  // Only the first lag is convolved in full; each later one is derived from the vector before it.
  // exc must have at least tMax valid samples in front of it.
  AmrNbConvolve(exc - tMin, h, e, kSubframe);
  int32_t even = 0;
  int32_t odd = 0;
  for (int j = 0; j < kSubframe; j += 2) {
    even = AmrNbMac32(even, e[j], e[j]);
    odd = AmrNbMac32(odd, e[j + 1], e[j + 1]);
  }
  int factorShift = 3;
  int scaling = 0;
  // Above this energy the vector is kept at a quarter of its size; factorShift 1 instead of 3 and
  // scaling 2 bring the samples added below to the same scale.
  if (AmrNbAdd32(even, odd) > (1 << 26)) {
    for (int j = 0; j < kSubframe; j++) e[j] = static_cast<int16_t>(e[j] >> 2);
    factorShift = 1;
    scaling = 2;
  }
  for (int t = tMin; t <= tMax; t++) {
    int32_t inv = AmrNbInvSqrt(Dot2(e, e, kSubframe));
    // The target's own energy is left out: it is the same for every lag, so the ranking does not
    // change.
    corr[t] = static_cast<int16_t>(AmrNbMpy32(Dot2(x, e, kSubframe), inv));
    if (t == tMax) break;
    int16_t k = exc[-t - 1];
    // Runs downwards because e[j] needs the previous lag's e[j - 1], which an upward pass would
    // already have overwritten.
    for (int j = kSubframe - 1; j > 0; j--) {
      e[j] = static_cast<int16_t>(e[j - 1] + (WShl(Mul2(k, h[j]), factorShift) >> 16));
    }
    e[0] = static_cast<int16_t>(k >> scaling);
  }
}

// Correlation between integer lags at a fraction of 1/3 or 1/6.
int16_t InterpolateCorrelation(const AmrNbTables* tables, const int16_t* x, int16_t f,
                               bool oneThird) {
  const int16_t* filter = tables->correlationInterpolationFilter;
  // The filter is stored in steps of 1/6, so thirds are doubled. A negative fraction is then
  // counted from the lag below: -1/3 becomes -2, then 4/6 after x[-1]. The taps reach from x[-4]
  // to x[4], which is why the caller correlates 4 extra lags on each side.
  if (oneThird) f = static_cast<int16_t>(2 * f);
  if (f < 0) {
    f = static_cast<int16_t>(f + 6);
    x--;
  }
  uint32_t s = 0;
  for (int i = 0, k = 0; i < kInterpTaps; i++, k += 6) {
    s += static_cast<uint32_t>(x[-i] * filter[f + k]);
    s += static_cast<uint32_t>(x[1 + i] * filter[6 - f + k]);
  }
  return RoundHi(Wrap(s << 1));
}

void SearchFraction(const AmrNbTables* tables, const int16_t* corr, int16_t* lag, int16_t* frac,
                    int16_t last, bool oneThird) {
  // Tries the fractions from the incoming *frac up to last; on a tie the earlier one stays.
  int16_t best = InterpolateCorrelation(tables, corr + *lag, *frac, oneThird);
  for (int16_t f = static_cast<int16_t>(*frac + 1); f <= last; f++) {
    int16_t v = InterpolateCorrelation(tables, corr + *lag, f, oneThird);
    if (v > best) {
      best = v;
      *frac = f;
    }
  }
  // Folds the outer fractions onto the neighbouring lag so that each position has one form: 40 -
  // 3/6 becomes 39 + 3/6, and 40 + 2/3 becomes 41 - 1/3. The lag can thus end one outside the
  // searched window, which the index formulas allow for.
  if (!oneThird) {
    if (*frac == -3) {
      *frac = 3;
      (*lag)--;
    }
  } else if (*frac == -2) {
    *frac = 1;
    (*lag)--;
  } else if (*frac == 2) {
    *frac = -1;
    (*lag)++;
  }
}

// Centre of the 4-bit relative window: the previous lag kept inside [tMax - 4, tMin + 5].
int16_t RelativeCentre(int16_t prevLag, int16_t tMin, int16_t tMax) {
  // With a window of tMax = tMin + 9 both limits meet, so the result is tMin + 5.
  int16_t c = prevLag;
  if (c - tMin > 5) c = static_cast<int16_t>(tMin + 5);
  if (tMax - c > 4) c = static_cast<int16_t>(tMax - 4);
  return c;
}

int16_t EncodeLag3(int16_t lag, int16_t frac, int16_t prevLag, int16_t tMin, int16_t tMax,
                   bool relative, bool fourBit) {
  // Thirds up to lag 85, whole lags above, without a gap: 19 + 1/3 gives 0, 85 gives 197, 86 gives
  // 198 and 143 gives 255.
  if (!relative) return static_cast<int16_t>(lag <= 85 ? 3 * lag + frac - 58 : lag + 112);
  // The 2 makes room for tMin - 1 + 1/3, which gets index 0.
  if (!fourBit) return static_cast<int16_t>(3 * (lag - tMin) + 2 + frac);
  int16_t c = RelativeCentre(prevLag, tMin, tMax);
  int u = 3 * lag + frac;
  // The 16 codes split into whole lags c - 5..c - 2 (0..3), thirds strictly between c - 2 and c +
  // 1 (4..11), and whole lags c + 1..c + 4 (12..15).
  if (3 * (c - 2) >= u) return static_cast<int16_t>(lag - c + 5);
  if (3 * (c + 1) > u) return static_cast<int16_t>(u - 3 * (c - 2) + 3);
  return static_cast<int16_t>(lag - c + 11);
}

// Integer and fractional lag of the sub-frame; returns the lag index.
int16_t FractionalPitch(AmrNbEncoderState* st, int16_t mode, const int16_t olLags[2],
                        AmrNbSubframe* sf) {
  const LagSearchParams& p = kLagParams[mode];
  bool fourBit = mode <= kMode67;
  // The sub-frames at 0 and 80 search around an open-loop lag, except that the two lowest modes
  // code the one at 80 relative to its predecessor too.
  bool relative = !(sf->offset == 0 || (sf->offset == 80 && mode != kMode475 && mode != kMode515));
  int16_t centre = relative ? st->prevSubframeLag : olLags[sf->offset == 0 ? 0 : 1];
  int16_t below = relative ? p.relBelow : p.fullBelow;
  int16_t width = relative ? p.relWidth : p.fullWidth;
  int16_t tMin = static_cast<int16_t>(centre - below);
  if (tMin < p.minLag) tMin = p.minLag;
  int16_t tMax = static_cast<int16_t>(tMin + width);
  // Slides the window down instead of cutting it, since the relative codes count on its full
  // width.
  if (tMax > kMaxLag) {
    tMax = kMaxLag;
    tMin = static_cast<int16_t>(kMaxLag - width);
  }
  int16_t corr[kMaxLag + kInterpTaps + 1];  // valid for tMin - 4 .. tMax + 4
  NormalisedCorrelation(sf->exc, sf->x, sf->h, static_cast<int16_t>(tMin - kInterpTaps),
                        static_cast<int16_t>(tMax + kInterpTaps), corr);
  int16_t lag = tMin;
  for (int t = tMin + 1; t <= tMax; t++) {
    // On a tie the longer lag wins.
    if (corr[t] >= corr[lag]) lag = static_cast<int16_t>(t);
  }
  int16_t frac = 0;
  if (!relative && lag > p.fracLimit) {
    frac = 0;
  } else if (relative && fourBit) {
    int16_t c = RelativeCentre(st->prevSubframeLag, tMin, tMax);
    // Fractions are searched only where the 4-bit code can express them: both sides of c - 1 and
    // c, upwards from c - 2, downwards from c + 1. Other lags stay whole.
    if (lag == c || lag == c - 1) {
      frac = p.firstFrac;
      SearchFraction(st->tables, corr, &lag, &frac, p.lastFrac, p.oneThird);
    } else if (lag == c - 2) {
      SearchFraction(st->tables, corr, &lag, &frac, p.lastFrac, p.oneThird);
    } else if (lag == c + 1) {
      frac = p.firstFrac;
      SearchFraction(st->tables, corr, &lag, &frac, 0, p.oneThird);
    }
  } else {
    frac = p.firstFrac;
    SearchFraction(st->tables, corr, &lag, &frac, p.lastFrac, p.oneThird);
  }
  int16_t index;
  if (p.oneThird) {
    index = EncodeLag3(lag, frac, st->prevSubframeLag, tMin, tMax, relative, fourBit);
  } else if (!relative) {
    // Sixths up to lag 94, then whole lags: 17 + 3/6 gives 0, 94 + 3/6 gives 462, 95 gives 463.
    index = static_cast<int16_t>(lag <= 94 ? 6 * lag + frac - 105 : lag + 368);
  } else {
    index = static_cast<int16_t>(6 * (lag - tMin) + frac + 3);
  }
  // Stored only after coding, because the window and the index above both depend on the previous
  // sub-frame's lag.
  st->prevSubframeLag = lag;
  sf->t0 = lag;
  sf->frac = frac;
  return index;
}

// Rounded, normalised 32-bit correlation and its exponent; the sum is redone on
// the vector shifted right by 2 when it overflows.
void NormalisedDot(int32_t s, int16_t* value, int16_t* exp) {
  *exp = AmrNbNorm32(s);
  *value = static_cast<int16_t>(AmrNbAdd32(WShl(s, *exp), 0x8000) >> 16);
}

// Optimal pitch gain <x,y1>/<y1,y1> in Q14, with the correlations kept for the gain quantiser.
// Saturating sum of 2*x*y from init; *saturated tells whether any step hit the 32-bit limits.
int32_t MacDotFlagged(const int16_t* x, const int16_t* y, int32_t init, bool* saturated) {
  int64_t s = init;
  *saturated = false;
  for (int i = 0; i < kSubframe; i++) {
    // Clamping after each step keeps the 64-bit sum equal to a 32-bit saturating one.
    s += 2 * x[i] * static_cast<int64_t>(y[i]);
    if (s > INT32_MAX || s < INT32_MIN) {
      *saturated = true;
      s = s > 0 ? INT32_MAX : INT32_MIN;
    }
  }
  return static_cast<int32_t>(s);
}

// Normalised correlation of a and b with its exponent; when the sum
// overflows it is redone on the scaled-down vectors (product scaled by 2^-shift).
void Correlate(const int16_t* a, const int16_t* b, const int16_t* aScaled, const int16_t* bScaled,
               int16_t shift, int16_t* value, int16_t* exp) {
  bool saturated;
  // Starting from 1 keeps the energy of a silent vector above zero, so it can be normalised and
  // used as a divisor.
  int32_t s = MacDotFlagged(a, b, 1, &saturated);
  if (!saturated) {
    NormalisedDot(s, value, exp);
    return;
  }
  NormalisedDot(MacDot(aScaled, bScaled, kSubframe, 1), value, exp);
  *exp = static_cast<int16_t>(*exp - shift);
}

int16_t PitchGain(int16_t mode, const int16_t* x, const int16_t* y1, int16_t correlations[4]) {
  int16_t y1s[kSubframe];
  for (int i = 0; i < kSubframe; i++) y1s[i] = static_cast<int16_t>(y1[i] >> 2);
  int16_t yy, e;
  // Both factors are divided by 4 here, hence a shift of 4; the cross term below scales only y1,
  // hence 2.
  Correlate(y1, y1, y1s, y1s, 4, &yy, &e);
  int16_t xy, f;
  Correlate(x, y1, x, y1s, 2, &xy, &f);
  correlations[0] = yy;
  correlations[1] = static_cast<int16_t>(15 - e);
  correlations[2] = xy;
  correlations[3] = static_cast<int16_t>(15 - f);
  // Also catches negative correlation. The correlations are stored before this return, so the gain
  // quantiser has them either way.
  if (xy < 4) return 0;
  // Halving xy keeps the numerator below the normalised yy, as the fractional division needs, and
  // turns its Q15 quotient into Q14. The shift by f - e makes up for the different exponents.
  int16_t gain =
      AmrNbShr16(AmrNbDiv16(static_cast<int16_t>(xy >> 1), yy), static_cast<int16_t>(f - e));
  if (gain > kMaxPitchGain) gain = kMaxPitchGain;
  if (mode == kMode122) gain = static_cast<int16_t>(gain & 0xFFFC);
  return gain;
}

}  // namespace

// Picks the nearest table gain not above gpLimit; entry 0 is the fallback and is not checked
// against the limit. Writes the quantised gain back and returns its index. The candidate arrays
// are touched only in mode 7.95, so other modes may pass null.
int16_t AmrNbQuantizePitchGain(const AmrNbTables* tables, int16_t mode, int16_t gpLimit,
                               int16_t* gain, int16_t candidates[3], int16_t candidateIndices[3]) {
  const int16_t* table = tables->pitchGainTable;
  int16_t g = *gain;
  int index = 0;
  int16_t err = AmrNbAbs16(static_cast<int16_t>(g - table[0]));
  for (int i = 1; i < 16; i++) {
    if (table[i] <= gpLimit) {
      int16_t e = AmrNbAbs16(static_cast<int16_t>(g - table[i]));
      if (e < err) {
        err = e;
        index = i;
      }
    }
  }
  if (mode == kMode795) {
    // The neighbours on both sides, moved down when the upper one is missing or over the limit:
    // index 7 gives 6..8, index 15 gives 13..15. Testing for 15 first keeps the read of index + 1
    // inside the table.
    int base = index == 0 ? 0 : (index == 15 || table[index + 1] > gpLimit) ? index - 2 : index - 1;
    for (int i = 0; i < 3; i++) {
      candidates[i] = table[base + i];
      candidateIndices[i] = static_cast<int16_t>(base + i);
    }
  }
  *gain = mode == kMode122 ? static_cast<int16_t>(table[index] & 0xFFFC) : table[index];
  return static_cast<int16_t>(index);
}

void AmrNbClosedLoopPitch(AmrNbEncoderState* st, int16_t mode, const int16_t olLags[2],
                          int16_t resonance, AmrNbSubframe* sf, int16_t** cursor) {
  *(*cursor)++ = FractionalPitch(st, mode, olLags, sf);
  // Needs the t0 and frac just set by FractionalPitch, and leaves in exc the vector that is
  // filtered into y1 below.
  AmrNbPitchInterpolate(sf->exc, sf->t0, sf->frac, kSubframe, mode != kMode122);
  AmrNbConvolve(sf->exc, sf->h, sf->y1, kSubframe);
  int16_t gp = PitchGain(mode, sf->x, sf->y1, sf->correlations);
  sf->gpLimit = 32767;
  bool clip = resonance && gp > kGainClipLimit && AmrNbCheckGainClipping(st, gp);
  if (mode == kMode475 || mode == kMode515) {
    // 13926 is 0.85 in Q14. These two modes cap the gain itself here and pass clipping on through
    // gpLimit alone.
    if (gp > 13926) gp = 13926;
    if (clip) sf->gpLimit = kGainClipLimit;
  } else {
    if (clip) sf->gpLimit = gp = kGainClipLimit;
    if (mode == kMode122)
      *(*cursor)++ = AmrNbQuantizePitchGain(st->tables, mode, sf->gpLimit, &gp, nullptr, nullptr);
  }
  // Removes the pitch contribution from target and residual, leaving what the fixed codebook
  // search has to match. In 12.2 gp is already quantised here; in the other modes it is not.
  for (int n = 0; n < kSubframe; n++) {
    sf->x2[n] = static_cast<int16_t>(sf->x[n] - ((sf->y1[n] * gp) >> 14));
    sf->r2[n] = static_cast<int16_t>(sf->r2[n] - ((sf->exc[n] * gp) >> 14));
  }
  sf->gp = gp;
}

}  // namespace amrnb_enc
