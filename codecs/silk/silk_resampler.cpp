// SILK resampler set-up and the main filters: copy, 2x interpolation, IIR
// plus fractional interpolation, AR2 plus polyphase FIR decimation, with an
// extra 2x or 4x stage around them for rates above 48 kHz.
#include "silk_resampler.h"

#include <algorithm>
#include <cstring>

#include "silk_math.h"
#include "silk_tables.h"

namespace {

// Initialisation turns the two rates into a chain: an optional 2x or 4x reduction, one main
// filter, and an optional 2x or 4x increase. Resampling then works in batches, carrying filter
// memory in the state, so a stream can be fed in pieces. The fractional filters step through each
// batch with a Q16 position that restarts at zero, which makes the batch length and the rounding
// of the step decide how many samples come out. The state has to be initialised before use, and
// the mark below records that.
constexpr int32_t kInitMark = 123456789;
// 10 ms at 48 kHz, the highest rate the main filters see; it sizes the stack buffers.
constexpr int kMaxBatch = 480;
constexpr int kFracTaps = 6;
constexpr int kFracPhases = 144;
constexpr int kFirHistory = 12;

// Two AR2 coefficients (Q14), then six FIR taps per phase.
const int16_t kDecimate3To4[2 + 3 * 6] = {-18249, -12532, -97, 284,  -495, 309,  10268,
                                          20317,  -94,    156, -48,  -720, 5984, 18278,
                                          -45,    -4,     237, -847, 2540, 14662};
const int16_t kDecimate2To3[2 + 2 * 6] = {-11891, -12486, 20,  211,  -657, 688,  8423,
                                          15911,  -44,    197, -152, -653, 3855, 13015};
const int16_t kDecimate1To2[2 + 6] = {2415, -13101, 158, -295, -400, 1265, 4832, 7968};
const int16_t kDecimate3To8[2 + 3 * 6] = {13270, -13738, -294, -123, 747,  2043, 3339,
                                          3995,  -151,   -311, 414,  1583, 2947, 3877,
                                          -33,   -389,   143,  1141, 2503, 3653};
const int16_t kDecimate1To3[2 + 6] = {16643, -14000, -331, 19, 581, 1421, 2290, 2845};

// ARMA4 coefficients of the 44.1 kHz family, by output share of 441.
struct Arma4Ratio {
  // Output rate in 441ths of the input rate: 44100 to 32000 Hz is 320.
  int32_t share;
  // Entries 0 to 5 feed the four filter states and entry 6 scales the output.
  int16_t k[7];
};
const Arma4Ratio kArma4[] = {
    {320, {31454, 24746, -9706, -3386, -17911, -13243, 24797}},
    {240, {28721, 11254, 3189, -2546, -1495, -12618, 11562}},
    {160, {23492, -6457, 14358, -4856, 14654, -13008, 4456}},
    {120, {19311, -15569, 19489, -6950, 21441, -13559, 2370}},
    {80, {13248, -23849, 24126, -9486, 26806, -14286, 1065}},
};

struct Decimation {
  int32_t outShare;
  int32_t inShare;
  int32_t phases;
  const int16_t* table;
  int32_t down2;
};
// The last two entries halve the rate first and reuse the 1:2 and 1:3 tables, giving 1:4 and 1:6.
const Decimation kDecimations[] = {
    {3, 4, 3, kDecimate3To4, 0}, {2, 3, 2, kDecimate2To3, 0}, {1, 2, 1, kDecimate1To2, 0},
    {3, 8, 3, kDecimate3To8, 0}, {1, 3, 1, kDecimate1To3, 0}, {1, 4, 1, kDecimate1To2, 1},
    {1, 6, 1, kDecimate1To3, 1},
};

int32_t Gcd(int32_t a, int32_t b) {
  while (b != 0) {
    const int32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Picks the main filter for out < in; returns down2.
int32_t ChooseDecimation(SilkResamplerState* s, int32_t in, int32_t out, int32_t* up2) {
  for (const Decimation& d : kDecimations) {
    // Cross-multiplying keeps the match exact: 48000 to 16000 Hz matches 1:3 because 16000 * 3
    // equals 48000.
    if (out * d.inShare == in * d.outShare) {
      s->mainFilter = SilkMainFilter::kDecimating;
      s->firPhases = d.phases;
      s->coefTable = d.table;
      return d.down2;
    }
  }
  s->mainFilter = SilkMainFilter::kInterpolating;
  for (const Arma4Ratio& r : kArma4) {
    if (out * 441 == in * r.share) {
      s->coefTable = r.k;
      return 0;
    }
  }
  *up2 = 1;
  // No table fits the ratio, so the input is doubled and then interpolated down; inputs up to 24
  // kHz get the sharper doubler.
  s->sharpUpsampler = in <= 24000;
  return 0;
}

}  // namespace

int SilkResamplerInit(SilkResamplerState* s, int inRateHz, int outRateHz) {
  // Also clears the mark, so after a failed set-up SilkResample refuses the state.
  std::memset(s, 0, sizeof *s);
  if (inRateHz < 8000 || inRateHz > 192000 || outRateHz < 8000 || outRateHz > 192000) return -1;
  int32_t in = inRateHz;
  int32_t out = outRateHz;
  s->preDownStages = in > 96000 ? 2 : (in > 48000 ? 1 : 0);
  s->preDownFilter = in > 96000 ? SilkOuterFilter::kDown4
                                : (in > 48000 ? SilkOuterFilter::kDown2 : SilkOuterFilter::kNone);
  s->postUpStages = out > 96000 ? 2 : (out > 48000 ? 1 : 0);
  s->postUpFilter = out > 96000 ? SilkOuterFilter::kUp4
                                : (out > 48000 ? SilkOuterFilter::kUp2 : SilkOuterFilter::kNone);
  if (s->preDownStages + s->postUpStages > 0) {
    // Shifting by 13 and then 3 keeps 192000 within 32 bits. The division truncates, so the loop
    // below raises the ratio until the input rate maps to at least the full output rate.
    s->outerRatioQ16 = ((out << 13) / in) << 3;
    while (SilkMul32Shr16(s->outerRatioQ16, in) < out) ++s->outerRatioQ16;
    s->outerBatchLength = in / 100;
    in >>= s->preDownStages;
    out >>= s->postUpStages;
  }
  // From here in and out are the rates around the main filter, at most 48 kHz.
  s->batchLength = in / 100;
  if (in % 100 != 0) {
    // Rates that are no multiple of 100 get a batch of whole cycles, after which input and output
    // line up again. For 11025 to 8000 Hz the common divisor is 25, so 441 samples in give 320 out
    // and restarting the position loses nothing. Cycles longer than kMaxBatch fall back to 480.
    const int32_t cycle = in / Gcd(in, out);
    const int32_t k = kMaxBatch / cycle;
    s->batchLength = k > 0 ? k * cycle : kMaxBatch;
  }
  int32_t up2 = 0;
  int32_t down2 = 0;
  if (out > in) {
    if (out == 2 * in) {
      s->mainFilter = SilkMainFilter::kUp2Sharp;
    } else {
      s->mainFilter = SilkMainFilter::kInterpolating;
      up2 = 1;
      s->sharpUpsampler = in <= 24000;
    }
  } else if (out < in) {
    down2 = ChooseDecimation(s, in, out, &up2);
  } else {
    s->mainFilter = SilkMainFilter::kCopy;
  }
  // At most one of the two is set; mainFilter tells whether it means doubling or halving.
  s->doubleRate = up2 | down2;
  // Input step per output sample, rounded up by the loop below. From 16000 to 24000 Hz it ends at
  // 87382: 320 doubled samples then give 240 outputs, where 87381 would yield a 241st.
  s->stepQ16 = ((in << (14 + up2 - down2)) / out) << 2;
  while (SilkMul32Shr16(s->stepQ16, out << down2) < (in << up2)) ++s->stepQ16;
  s->initMark = kInitMark;
  return 0;
}

namespace {

// Each output uses six neighbouring samples. The top 16 bits of index pick the first one and the
// fraction picks one of 144 phases, so a fraction of 0x8000 gives phase 72.
int16_t* FracInterp(int16_t* out, const int16_t* b, int32_t maxIndex, int32_t step) {
  for (int32_t index = 0; index < maxIndex; index += step) {
    const int32_t p = ((index & 0xFFFF) * kFracPhases) >> 16;
    const int16_t* q = b + (index >> 16);
    const int16_t* f = kSilkFracInterpTable + 3 * p;
    // The table stores half of each filter; the other three taps are those of the mirrored phase,
    // read in reverse.
    const int16_t* g = kSilkFracInterpTable + 3 * (kFracPhases - 1 - p);
    const int32_t r =
        q[0] * f[0] + q[1] * f[1] + q[2] * f[2] + q[3] * g[2] + q[4] * g[1] + q[5] * g[0];
    *out++ = SilkClip16(SilkRoundShift(r, 15));
  }
  return out;
}

// Two second-order sections in a row: s[0] and s[1] belong to the first, s[2] and s[3] to the
// second. Samples are raised by 8 bits for precision.
void PoleZero4(int32_t* s, int16_t* out, const int16_t* in, const int16_t* k, int count) {
  for (int i = 0; i < count; ++i) {
    const int32_t v = in[i] * 256;
    const int32_t o1 = SilkAddWrap(v, SilkShlWrap(s[0], 2));
    const int32_t o2 = SilkAddWrap(o1, SilkShlWrap(s[2], 2));
    // s[0] and s[2] must be updated first, as they read the old s[1] and s[3].
    s[0] = SilkAddWrap(SilkAddWrap(s[1], SilkMulShr16(v, k[0])), SilkMulShr16(o1, k[2]));
    s[2] = SilkAddWrap(SilkAddWrap(s[3], SilkMulShr16(o1, k[1])), SilkMulShr16(o2, k[4]));
    s[1] = SilkAddWrap(v >> 2, SilkMulShr16(o1, k[3]));
    s[3] = SilkAddWrap(o1 >> 2, SilkMulShr16(o2, k[5]));
    // The 128 rounds the final shift by 8.
    out[i] = SilkClip16(SilkMacShr16(128, o2, k[6]) >> 8);
  }
}

void Interpolating(SilkResamplerState* s, int16_t* out, const int16_t* in, int n) {
  // The six samples in front are the tail of the previous batch, so the interpolator can reach
  // across the boundary.
  int16_t b[kFracTaps + 2 * kMaxBatch];
  for (int i = 0; i < kFracTaps; ++i) b[i] = static_cast<int16_t>(s->firHistory[i]);
  int m = 0;
  for (;;) {
    m = std::min(n, s->batchLength);
    // Either the input is doubled, or it is filtered at its own rate with the 441-family
    // coefficients.
    if (s->doubleRate == 1) {
      (s->sharpUpsampler ? SilkResampleUp2Sharp : SilkResampleUp2)(s->iirState, b + kFracTaps, in,
                                                                   m);
    } else {
      PoleZero4(s->iirState, b + kFracTaps, in, s->coefTable, m);
    }
    out = FracInterp(out, b, m << (16 + s->doubleRate), s->stepQ16);
    in += m;
    n -= m;
    if (n <= 0) break;
    // The shift accounts for doubling: the last six filtered samples start at b + 2m when doubled
    // and at b + m otherwise.
    std::memmove(b, b + (m << s->doubleRate), kFracTaps * sizeof b[0]);
  }
  for (int i = 0; i < kFracTaps; ++i) s->firHistory[i] = b[(m << s->doubleRate) + i];
}

// A twelve-tap filter over prefiltered samples, stored as six taps per phase.
int16_t* Polyphase(int16_t* out, const int32_t* b, const int16_t* taps, int32_t phases,
                   int32_t maxIndex, int32_t step) {
  for (int32_t index = 0; index < maxIndex; index += step) {
    const int32_t* q = b + (index >> 16);
    int32_t r = 0;
    if (phases == 1) {
      // A single phase is symmetric, so samples at equal distance from the centre are added first
      // and share one multiplication.
      for (int k = 0; k < 6; ++k) r = SilkMacShr16(r, SilkAddWrap(q[k], q[11 - k]), taps[k]);
    } else {
      // With 3 phases a fraction of 0x8000 selects row 1. The second half of the window uses the
      // mirrored row: row 0 pairs with row 2.
      const int32_t ph = ((index & 0xFFFF) * phases) >> 16;
      const int16_t* p = taps + 6 * ph;
      const int16_t* mirrored = taps + 6 * (phases - 1 - ph);
      for (int k = 0; k < 6; ++k)
        r = SilkMacShr16(SilkMacShr16(r, q[k], p[k]), q[11 - k], mirrored[k]);
    }
    *out++ = SilkClip16(SilkRoundShift(r, 6));
  }
  return out;
}

void Decimating(SilkResamplerState* s, int16_t* out, const int16_t* in, int n) {
  int32_t b[kFirHistory + kMaxBatch];
  int16_t half[kMaxBatch / 2];
  std::memcpy(b, s->firHistory, sizeof s->firHistory);
  int m = 0;
  for (;;) {
    m = std::min(n, s->batchLength);
    if (s->doubleRate == 1) {
      SilkResampleDown2(s->halfBandState, half, in, m);
      // From here m counts halved samples; the shifts by doubleRate below convert back to input
      // samples.
      m >>= 1;
      SilkResampleAllPole2(s->iirState, b + kFirHistory, half, s->coefTable, m);
    } else {
      SilkResampleAllPole2(s->iirState, b + kFirHistory, in, s->coefTable, m);
    }
    // Skips the two AR coefficients at the head of the table, which the all-pole stage has just
    // used.
    out = Polyphase(out, b, s->coefTable + 2, s->firPhases, m << 16, s->stepQ16);
    in += m << s->doubleRate;
    n -= m << s->doubleRate;
    // With halving each filtered sample takes two inputs, so a remainder of one also ends the
    // loop.
    if (n <= s->doubleRate) break;
    std::memmove(b, b + m, kFirHistory * sizeof b[0]);
  }
  // The last twelve filtered samples become the start of the next call's window.
  std::memcpy(s->firHistory, b + m, sizeof s->firHistory);
}

void RunMain(SilkResamplerState* s, int16_t* out, const int16_t* in, int n) {
  switch (s->mainFilter) {
    case SilkMainFilter::kCopy: std::memmove(out, in, static_cast<size_t>(n) * sizeof *in); break;
    case SilkMainFilter::kUp2Sharp: SilkResampleUp2Sharp(s->iirState, out, in, n); break;
    case SilkMainFilter::kInterpolating: Interpolating(s, out, in, n); break;
    case SilkMainFilter::kDecimating: Decimating(s, out, in, n); break;
    case SilkMainFilter::kNone: break;
  }
}

void RunOuter(SilkOuterFilter filter, int32_t* state, int16_t* out, const int16_t* in, int n) {
  switch (filter) {
    case SilkOuterFilter::kDown2: SilkResampleDown2(state, out, in, n); break;
    case SilkOuterFilter::kDown4: SilkResampleDown4(state, out, in, n); break;
    case SilkOuterFilter::kUp2: SilkResampleUp2(state, out, in, n); break;
    case SilkOuterFilter::kUp4: SilkResampleUp4(state, out, in, n); break;
    case SilkOuterFilter::kNone: break;
  }
}

}  // namespace

int SilkResample(SilkResamplerState* s, int16_t* out, const int16_t* in, int inCount) {
  if (s->initMark != kInitMark) return -1;
  // Without outer stages the main filter splits the input into batches itself where it needs them.
  if (s->preDownStages + s->postUpStages == 0) {
    RunMain(s, out, in, inCount);
    return 0;
  }
  // Large enough for one outer batch: 10 ms at 192 kHz is 1920 samples, and the 4x reduction
  // leaves 480.
  int16_t tmpIn[kMaxBatch];
  int16_t tmpOut[kMaxBatch];
  while (inCount > 0) {
    const int m = std::min(inCount, s->outerBatchLength);
    // Output samples for this batch: 96 to 48 kHz has a ratio of 32768, so 960 in give 480 out.
    const int mo = SilkMulShr16(s->outerRatioQ16, m);
    const int16_t* mainIn = in;
    int mainCount = m;
    if (s->preDownStages > 0) {
      RunOuter(s->preDownFilter, s->preDownState, tmpIn, in, m);
      mainIn = tmpIn;
      mainCount = m >> s->preDownStages;
    }
    if (s->postUpStages > 0) {
      RunMain(s, tmpOut, mainIn, mainCount);
      // The last stage is told its input length, which is the final count divided by its factor:
      // 960 outputs at 2x come from 480 samples.
      RunOuter(s->postUpFilter, s->postUpState, out, tmpOut, mo >> s->postUpStages);
    } else {
      RunMain(s, out, mainIn, mainCount);
    }
    in += m;
    // The output advances by the computed count rather than one reported by the filters, so
    // outerRatioQ16 must agree with what they write.
    out += mo;
    inCount -= m;
  }
  return 0;
}
