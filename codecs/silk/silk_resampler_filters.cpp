// The resampler's all-pass 2x and 4x stages, the high-quality 2x
// interpolator, the AR2 filter of the FIR decimator and the ARMA4 filter of
// the 44.1 kHz family.
#include "silk_math.h"
#include "silk_resampler.h"

namespace {

// One first-order all-pass section in Q10: a coefficient below 32768 is
// applied directly, one above as Y + Y * (c - 65536).
int32_t AllPass(int32_t v, int32_t* s, int32_t coefficient, int32_t* out) {
  const int32_t y = SilkSubWrap(v, *s);
  const int32_t x = coefficient < 32768 ? SilkMulShr16(y, coefficient)
                                        : SilkAddWrap(y, SilkMulShr16(y, coefficient - 65536));
  *out = SilkAddWrap(*s, x);
  *s = SilkAddWrap(v, x);
  return x;
}

// The two phases of the simple 2x interpolator for one input sample.
void Up2Pair(int32_t* state, int16_t x, int16_t* even, int16_t* odd) {
  const int32_t v = x * 1024;
  int32_t o = 0;
  AllPass(v, &state[0], 8102, &o);
  *even = SilkClip16(SilkRoundShift(o, 10));
  AllPass(v, &state[1], 36783, &o);
  *odd = SilkClip16(SilkRoundShift(o, 10));
}

// The two sections of the 2x decimator for one input pair (in Q10).
int16_t Down2Pair(int32_t* state, int32_t first, int32_t second) {
  int32_t o1 = 0;
  int32_t o2 = 0;
  AllPass(first, &state[0], 39809, &o1);
  AllPass(second, &state[1], 9872, &o2);
  return SilkClip16(SilkRoundShift(SilkAddWrap(o1, o2), 11));
}

// One phase of the high-quality interpolator: two all-pass sections, then
// the notch (state words notchA, notchB) and the output gain.
int16_t SharpPhase(int32_t v, int32_t* s, int32_t c0, int32_t c1, int32_t* notchA,
                   int32_t* notchB) {
  int32_t o1 = 0;
  int32_t o2 = 0;
  AllPass(v, &s[0], c0, &o1);
  AllPass(o1, &s[1], c1, &o2);
  o2 = SilkMacShr16(o2, *notchA, 13107);
  o2 = SilkMacShr16(o2, *notchB, -3604);
  o1 = SilkMacShr16(o2, *notchB, 7864);
  *notchA = SilkSubWrap(o2, *notchA);
  return SilkClip16(SilkMacShr16(256, o1, 28508) >> 9);
}

}  // namespace

void SilkResampleUp2(int32_t* state, int16_t* out, const int16_t* in, int count) {
  for (int k = 0; k < count; ++k) Up2Pair(state, in[k], &out[2 * k], &out[2 * k + 1]);
}

void SilkResampleUp4(int32_t* state, int16_t* out, const int16_t* in, int count) {
  for (int k = 0; k < count; ++k) {
    Up2Pair(state, in[k], &out[4 * k], &out[4 * k + 2]);
    out[4 * k + 1] = out[4 * k];
    out[4 * k + 3] = out[4 * k + 2];
  }
}

void SilkResampleUp2Sharp(int32_t* state, int16_t* out, const int16_t* in, int count) {
  for (int k = 0; k < count; ++k) {
    const int32_t v = in[k] * 1024;
    out[2 * k] = SharpPhase(v, &state[0], 4280, 33727, &state[5], &state[4]);
    out[2 * k + 1] = SharpPhase(v, &state[2], 16295, 54015, &state[4], &state[5]);
  }
}

void SilkResampleDown2(int32_t* state, int16_t* out, const int16_t* in, int count) {
  for (int k = 0; k < count / 2; ++k)
    out[k] = Down2Pair(state, in[2 * k] * 1024, in[2 * k + 1] * 1024);
}

void SilkResampleDown4(int32_t* state, int16_t* out, const int16_t* in, int count) {
  for (int k = 0; k < count / 4; ++k) {
    out[k] =
        Down2Pair(state, (in[4 * k] + in[4 * k + 1]) * 512, (in[4 * k + 2] + in[4 * k + 3]) * 512);
  }
}

void SilkResampleAllPole2(int32_t* state, int32_t* outQ8, const int16_t* in, const int16_t* a,
                          int count) {
  for (int k = 0; k < count; ++k) {
    const int32_t o = SilkAddWrap(state[0], in[k] * 256);
    outQ8[k] = o;
    const int32_t o4 = SilkShlWrap(o, 2);
    state[0] = SilkAddWrap(state[1], SilkMulShr16(o4, a[0]));
    state[1] = SilkMulShr16(o4, a[1]);
  }
}
