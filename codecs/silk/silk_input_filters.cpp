// SILK encoder input filters: a high-pass whose cut-off (80 to 150 Hz)
// follows the pitch of voiced speech, and the low-pass that fades the audio
// bandwidth over 128 or 256 frames while the internal rate is switched.
#include <algorithm>
#include <cstring>

#include "silk_encoder.h"
#include "silk_math.h"

namespace {

// Transition low-pass rows, widest pass band first: B0, B1, B2, A0, A1 (Q28).
const int32_t kTransitionRows[5][5] = {
    {250767114, 501534038, 250767114, 506393414, 239854379},
    {209867381, 419732057, 209867381, 411067935, 169683996},
    {170987846, 341967853, 170987846, 306733530, 116694253},
    {131531482, 263046905, 131531482, 185807084, 77959395},
    {89306658, 178584282, 89306658, 35497197, 57401098},
};

// The product is formed in 64 bits before the shift, so both operands may use the full 32-bit
// range; the shift rounds towards minus infinity.
int32_t W(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} * b) >> 16); }
// Shifts by 14 with halves rounded up. Doing it in two shifts avoids adding 8192 to v, which could
// overflow near the top of the range: 8192 gives (1 + 1) >> 1 = 1 and 8191 gives 0.
int32_t Round14(int32_t v) { return ((v >> 13) + 1) >> 1; }

// Taps between row i and row i + 1 at fraction fac (Q16).
void TransitionTaps(int i, int32_t fac, int32_t* taps) {
  const int32_t* a = kTransitionRows[i];
  // Row 4 has no successor, so it is paired with itself; the caller reaches it with fraction 0 at
  // the end of a transition.
  const int32_t* b = kTransitionRows[std::min(i + 1, 4)];
  for (int j = 0; j < 5; ++j) {
    if (fac <= 0) {
      taps[j] = a[j];
    } else if (fac < 32768) {
      // The lower half steps from a and the upper half from b, so the multiplier stays below 32768
      // in both. The shifts round down, so merging the branches could change the last bit of a
      // tap.
      taps[j] = a[j] + static_cast<int32_t>((int64_t{b[j] - a[j]} * fac) >> 16);
    } else if (fac == 32768) {
      taps[j] = (a[j] + b[j]) >> 1;
    } else {
      taps[j] = b[j] + static_cast<int32_t>((int64_t{a[j] - b[j]} * (65536 - fac)) >> 16);
    }
  }
}

}  // namespace

void SilkBiquadAlt(const int16_t* in, const int32_t* b, const int32_t* a, int32_t* state,
                   int16_t* out, int length) {
  // The negated Q28 feedback taps are split into their low 14 bits and the rest. The low product
  // is brought down by Round14 and added to the high one, which keeps precision a single product
  // would lose.
  const int32_t a0Low = (-a[0]) & 16383, a0High = (-a[0]) >> 14;
  const int32_t a1Low = (-a[1]) & 16383, a1High = (-a[1]) >> 14;
  for (int n = 0; n < length; ++n) {
    const int32_t x = in[n];
    const int32_t y = SilkShlWrap(SilkAddWrap(state[0], SilkMulShr16(b[0], x)), 2);
    // The new state[0] takes the old state[1], so it must be computed before the next statement
    // overwrites that.
    state[0] = SilkAddWrap(SilkAddWrap(state[1], Round14(SilkMulShr16(y, a0Low))),
                           SilkAddWrap(SilkMulShr16(y, a0High), SilkMulShr16(b[1], x)));
    state[1] = SilkAddWrap(SilkAddWrap(Round14(SilkMulShr16(y, a1Low)), SilkMulShr16(y, a1High)),
                           SilkMulShr16(b[2], x));
    // Adding 16383 before the shift rounds up: y = 1 gives 1, y = -1 gives 0.
    out[n] = SilkClip16(static_cast<int32_t>((int64_t{y} + 16383) >> 14));
  }
}

void SilkVariableHighpass(SilkEncoderState* s, int32_t bandQualityQ15, int16_t* out,
                          const int16_t* in) {
  const int fs = s->internalKhz;
  // Other frames leave the first smoother where it was, and the lag test also keeps zero out of
  // the division.
  if (s->prevSignalType == 0 && s->prevLag > 0) {
    const int32_t freqQ16 = static_cast<int32_t>((int64_t{1000 * fs} << 16) / s->prevLag);
    // Subtracting 2048 = 16 * 128 removes the Q16 scale from the logarithm. At 16 kHz a lag of 160
    // is 100 Hz, and logQ7 becomes 851.
    int32_t logQ7 = SilkLog2Approx(freqQ16) - 2048;
    const int64_t q = bandQualityQ15;
    logQ7 -= static_cast<int32_t>((((q * q) >> 14) * (logQ7 - 809)) >> 16);
    logQ7 += (19661 - bandQualityQ15) >> 9;
    int32_t delta = logQ7 - (s->hpSmooth1Q15 >> 8);
    // Downward steps count three times, so the cut-off falls faster than it rises; the clamp then
    // limits one frame's influence, for example -20 becomes -60 and then -51.
    if (delta < 0) delta *= 3;
    delta = std::clamp(delta, -51, 51);
    s->hpSmooth1Q15 +=
        static_cast<int32_t>((int64_t{2 * s->speechActivityQ8 * delta} * 6554) >> 16);
  }
  // The second smoother runs on every call and closes about 1.5 percent of its gap to the first.
  s->hpSmooth2Q15 += static_cast<int32_t>((int64_t{s->hpSmooth1Q15 - s->hpSmooth2Q15} * 983) >> 16);
  const int32_t cutoffHz = std::clamp(SilkExp2Approx(s->hpSmooth2Q15 >> 8), 80, 150);
  const int32_t fcQ19 = 1482 * cutoffHz / fs;
  const int32_t rQ28 = (1 << 28) - 471 * fcQ19;
  const int32_t b[3] = {rQ28, -2 * rQ28, rQ28};
  // The feed-forward taps r, -2r, r sum to zero, which is what blocks a constant offset in the
  // input.
  const int32_t rQ22 = rQ28 >> 6;
  const int32_t a[2] = {W(rQ22, W(fcQ19, fcQ19) - (1 << 23)), W(rQ22, rQ22)};
  SilkBiquadAlt(in, b, a, s->hpState, out, s->frameLength);
}

void SilkTransitionLowpass(SilkLpTransitionState* t, int16_t* out, const int16_t* in, int length) {
  int32_t taps[5];
  if (t->transitionFrame > 0) {
    if (t->mode == 0) {
      // Mode 0 walks from row 0 to row 4, 2048 per frame: frame 64 gives 131072, row 2 with
      // fraction 0. The other mode walks back at half that speed. Each counter stops at its end
      // value, and the filter stays in use there.
      const int32_t f = t->transitionFrame < 128 ? t->transitionFrame << 11 : 4 << 16;
      TransitionTaps(f >> 16, f & 65535, taps);
      if (t->transitionFrame < 128) ++t->transitionFrame;
    } else {
      const int32_t f = t->transitionFrame < 256 ? (256 - t->transitionFrame) << 10 : 0;
      TransitionTaps(f >> 16, f & 65535, taps);
      if (t->transitionFrame < 256) ++t->transitionFrame;
    }
  }
  // The counter only grows above, so the taps have been set whenever this test holds.
  if (t->transitionFrame > 0) {
    SilkBiquadAlt(in, taps, taps + 3, t->state, out, length);
  } else {
    std::memcpy(out, in, static_cast<size_t>(length) * sizeof in[0]);
  }
}
