// AMR-NB decoder output stage: the adaptive post-filter (formant filter, tilt
// compensation, gain control) and the high-pass output filter that doubles
// the signal back to 16 bits.
#include "amrnb_dec_internal.h"

namespace {

constexpr int kImpulseLength = 22;
constexpr int16_t kTiltFactor = 26214;  // 0.8
constexpr int16_t kAgcFactor = 29491;   // 0.9

// Sum of 2*x^2; when that saturates, the sum of 2*(x >> 2)^2 instead,
// otherwise the sum >> 4 (both keep four bits of headroom).
int32_t AmrNbEnergy(const int16_t* x, int n) {
  int32_t e = 0;
  for (int i = 0; i < n; i++) {
    e = AmrNbMac32(e, x[i], x[i]);
  }
  // The accumulator saturates, so INT32_MAX is taken as the sign of overflow.
  if (e != INT32_MAX) {
    return e >> 4;
  }
  e = 0;
  for (int i = 0; i < n; i++) {
    // Dividing samples by 4 divides their squares by 16, which matches the e >> 4 above. Energies
    // from either branch can therefore be compared.
    int16_t t = static_cast<int16_t>(x[i] >> 2);
    e = AmrNbMac32(e, t, t);
  }
  return e;
}

// Gain (Q12, before smoothing) that brings out's energy to in's; sets
// *silentOut when out has no energy.
int16_t EnergyRatioGain(const int16_t* in, const int16_t* out, int n, bool* silentOut) {
  int32_t eo = AmrNbEnergy(out, n);
  *silentOut = eo == 0;
  if (eo == 0) {
    return 0;
  }
  // Normalising out's energy one bit short keeps gainOut no larger than gainIn, as the fractional
  // division below requires.
  int16_t e = static_cast<int16_t>(AmrNbNorm32(eo) - 1);
  int16_t gainOut = AmrNbRound(AmrNbShl32(eo, e));
  int32_t ei = AmrNbEnergy(in, n);
  if (ei == 0) {
    return 0;
  }
  int16_t i = AmrNbNorm32(ei);
  int16_t gainIn = AmrNbRound(AmrNbShl32(ei, i));
  int32_t t = AmrNbShl32(AmrNbDiv16(gainOut, gainIn), 7);
  // Undoes the two normalisation shifts on the ratio out/in, whose inverse square root is the
  // gain. With equal energies e is i - 1, the quotient 16384 becomes 2^21 and then 2^22, and the
  // result is 4096, or 1.0.
  t = AmrNbShr32(t, static_cast<int16_t>(e - i));
  return AmrNbRound(AmrNbShl32(AmrNbInvSqrt(t), 9));
}

// The doubling multiply, the shift by 3 and the drop of 16 bits make x * gain / 4096: 1000 with
// gain 6144 gives 1500.
int16_t ScaleQ12(int16_t x, int16_t gain) {
  return static_cast<int16_t>(AmrNbShl32(AmrNbMult32(x, gain), 3) >> 16);
}

// Moves the gain a tenth of the way to its target at every sample, which avoids steps at sub-frame
// borders. Starting at 4096 with a target of 2048, the first sample uses about 3890.
void AmrNbGainControl(AmrNbDecoderState* st, const int16_t* in, int16_t* out, int n) {
  bool silent = false;
  int16_t g0 = EnergyRatioGain(in, out, n, &silent);
  if (silent) {
    // A silent output is left unscaled, and the gain then climbs again from 0 in the next
    // sub-frame with energy.
    st->agcGain = 0;
    return;
  }
  g0 = AmrNbMult16(g0, static_cast<int16_t>(32767 - kAgcFactor));
  int16_t gain = st->agcGain;
  for (int k = 0; k < n; k++) {
    gain = AmrNbAdd16(AmrNbMult16(gain, kAgcFactor), g0);
    out[k] = ScaleQ12(out[k], gain);
  }
  st->agcGain = gain;
}

// Runs backwards so that signal[k - 1] is still the unfiltered sample. The last sample is saved
// first because the loop overwrites it, and the next sub-frame needs it.
void AmrNbPreEmphasis(AmrNbDecoderState* st, int16_t* signal, int16_t g, int n) {
  int16_t last = signal[n - 1];
  for (int k = n - 1; k > 0; k--) {
    signal[k] = AmrNbSub16(signal[k], AmrNbMult16(g, signal[k - 1]));
  }
  signal[0] = AmrNbSub16(signal[0], AmrNbMult16(g, st->preEmphasisMemory));
  st->preEmphasisMemory = last;
}

// Tilt factor from the first two correlations of the impulse response of
// ap3/ap4.
int16_t TiltFactor(const int16_t* ap3, const int16_t* ap4) {
  // The coefficients of ap3 followed by zeros are the numerator's impulse response; filtering them
  // in place through 1/ap4 gives that of the whole filter. The memory is local, so the speech
  // filter's state is not disturbed.
  int16_t h[kImpulseLength] = {};
  AmrNbCopy(ap3, h, kAmrNbLpcSize);
  int16_t zeroMemory[kAmrNbOrder] = {};
  AmrNbSynthesisFilter(ap4, h, h, zeroMemory, false, true);
  int32_t r0 = 0;
  int32_t r1 = 0;
  for (int i = 0; i < kImpulseLength; i++) {
    r0 = AmrNbMac32(r0, h[i], h[i]);
  }
  for (int i = 0; i < kImpulseLength - 1; i++) {
    r1 = AmrNbMac32(r1, h[i], h[i + 1]);
  }
  int16_t c0 = static_cast<int16_t>(r0 >> 16);
  int16_t c1 = static_cast<int16_t>(r1 >> 16);
  // Without positive correlation between neighbouring samples no tilt is compensated. The test
  // also guarantees a non-zero divisor, as c1 cannot exceed c0.
  if (c1 <= 0) {
    return 0;
  }
  return AmrNbDiv16(AmrNbMult16(c1, kTiltFactor), c0);
}

}  // namespace

void AmrNbGainControlNoSmoothing(const int16_t* in, int16_t* out, int n) {
  bool silent = false;
  int16_t g0 = EnergyRatioGain(in, out, n, &silent);
  if (silent) {
    return;
  }
  for (int k = 0; k < n; k++) {
    out[k] = ScaleQ12(out[k], g0);
  }
}

void AmrNbPostFilter(AmrNbDecoderState* st, const AmrNbTables* tables, int mode, int16_t* speech,
                     const int16_t* lpc4) {
  // Speech is overwritten sub-frame by sub-frame, so the unfiltered input is kept here. The
  // previous frame's last samples stand in front of it, since the residual filter looks back
  // kAmrNbOrder samples.
  int16_t work[kAmrNbOrder + kAmrNbFrame];
  AmrNbCopy(st->postHistory, work, kAmrNbOrder);
  AmrNbCopy(speech, &work[kAmrNbOrder], kAmrNbFrame);
  const int16_t* input = &work[kAmrNbOrder];
  const bool highRate = mode == kAmrNbMode102 || mode == kAmrNbMode122;
  const int16_t* gamma3 = highRate ? tables->gammaTable070 : tables->gammaTable055;
  const int16_t* gamma4 = highRate ? tables->gammaTable075 : tables->gammaTable070;
  for (int sub = 0; sub < kAmrNbFrame; sub += kAmrNbSubframe) {
    const int16_t* lpc = &lpc4[(sub / kAmrNbSubframe) * kAmrNbLpcSize];
    int16_t ap3[kAmrNbLpcSize];
    int16_t ap4[kAmrNbLpcSize];
    AmrNbWeightLpc(lpc, gamma3, ap3);
    AmrNbWeightLpc(lpc, gamma4, ap4);
    AmrNbResidual(ap3, &input[sub], st->postResidual);
    AmrNbPreEmphasis(st, st->postResidual, TiltFactor(ap3, ap4), kAmrNbSubframe);
    AmrNbSynthesisFilter(ap4, st->postResidual, &speech[sub], st->postSynthesisMemory, true, false);
    // The gain is matched against the unfiltered sub-frame, so it has to come after both filters
    // and the tilt compensation.
    AmrNbGainControl(st, &input[sub], &speech[sub], kAmrNbSubframe);
  }
  // Saves the last kAmrNbOrder unfiltered samples, not the filtered ones, for the next frame.
  AmrNbCopy(&work[kAmrNbFrame], st->postHistory, kAmrNbOrder);
}

void AmrNbOutputFilter(AmrNbDecoderState* st, int16_t* speech) {
  static const int16_t kA1 = 15836;
  static const int16_t kA2 = -7667;
  static const int16_t kB0 = 7699;
  // The three input coefficients add up to zero (7699 - 15398 + 7699), so a constant offset in the
  // signal is removed.
  static const int16_t kB1 = -15398;
  static const int16_t kB2 = 7699;
  for (int n = 0; n < kAmrNbFrame; n++) {
    int16_t x = speech[n];
    int16_t y1Hi;
    int16_t y1Lo;
    int16_t y2Hi;
    int16_t y2Lo;
    // Past outputs are kept in 32 bits and split for the multiply, as rounding them to 16 bits
    // would feed an error back into the recursion.
    AmrNbSplit32(st->outputY1, &y1Hi, &y1Lo);
    AmrNbSplit32(st->outputY2, &y2Hi, &y2Lo);
    int32_t l = AmrNbMpy32By16(y1Hi, y1Lo, kA1);
    l = AmrNbAdd32(l, AmrNbMpy32By16(y2Hi, y2Lo, kA2));
    l = AmrNbMac32(l, x, kB0);
    l = AmrNbMac32(l, st->outputX1, kB1);
    l = AmrNbMac32(l, st->outputX2, kB2);
    l = AmrNbShl32(l, 2);
    st->outputX2 = st->outputX1;
    st->outputX1 = x;
    speech[n] = AmrNbRound(AmrNbShl32(l, 1));
    st->outputY2 = st->outputY1;
    // The feedback value is stored without the extra doubling that speech[n] received, so the
    // filter state stays at the input's scale.
    st->outputY1 = l;
  }
}
