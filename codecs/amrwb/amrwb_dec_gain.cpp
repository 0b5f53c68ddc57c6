// AMR-WB gain decoding with its moving-average energy prediction, the gain
// concealment of bad frames, and the excitation shaping: voicing factor,
// energy-preserving gain control and phase dispersion of the code.
#include <algorithm>

#include "amrwb_dec_internal.h"
#include "amrwb_tables.h"

namespace {

constexpr int kHistory = 5;

// Shifts a five-value history left and appends value.
void Append(int16_t* history, int16_t value) {
  std::copy(history + 1, history + kHistory, history);
  history[kHistory - 1] = value;
}

// Newest first, matching the order of kPredictor, whereas Append puts the newest value last.
void PushEnergy(int16_t* memory, int16_t energy) {
  std::copy_backward(memory, memory + 3, memory + 4);
  memory[0] = energy;
}

// 0.5, 0.4, 0.3 and 0.2 in Q13, the first for the most recent subframe.
constexpr int16_t kPredictor[4] = {4096, 3277, 2458, 1638};

void ConcealGains(AmrWbFrameClass frame, int16_t innovation, int16_t* pitchGain, int32_t* codeGain,
                  AmrWbDecoderState* st) {
  const int state = st->badFrameState;
  // The cap is 0.95 in Q14. The unattenuated value enters the history, so the fading of the pitch
  // gain comes from the table entry for the current state.
  st->lastPitchGain = std::min<int16_t>(AmrWbMedian5(st->pitchGainHistory + 2), 15565);
  *pitchGain =
      AmrWbMult16(frame.unusable ? kAmrWbPitchDownUnusable[state] : kAmrWbPitchDownUsable[state],
                  st->lastPitchGain);
  int16_t median = AmrWbMedian5(st->codeGainHistory + 2);
  // After more than two inactive frames the code gain is held, so background noise does not fade
  // during a loss.
  if (st->inactiveFrameCount <= 2)
    median = AmrWbMult16(
        frame.unusable ? kAmrWbCodeDownUnusable[state] : kAmrWbCodeDownUsable[state], median);
  st->lastCodeGain = median;
  int32_t sum = 0;
  // Four products with 8192, doubled by the accumulation, leave the average in the upper half.
  for (int16_t e : st->gainPredictionMemory) sum = AmrWbMac32(sum, e, 8192);
  const int16_t average = static_cast<int16_t>(sum >> 16);
  // The energy memory falls by 3072 per bad subframe down to -14336: -5000 becomes -8072, and
  // -11264 just reaches the floor.
  PushEnergy(st->gainPredictionMemory,
             average < -11264 ? int16_t{-14336} : static_cast<int16_t>(average - 3072));
  // Storing the attenuated code gain makes a run of bad subframes decay further through the
  // median.
  Append(st->codeGainHistory, st->lastCodeGain);
  Append(st->pitchGainHistory, st->lastPitchGain);
  *codeGain = AmrWbMult32(st->lastCodeGain, innovation);
}

}  // namespace

// On good frames the gain is the received correction factor times a level predicted from the last
// four subframes. Both paths update the histories and the energy memory, so it must run exactly
// once per subframe.
void AmrWbGainDecode(int16_t index, int bits, const int16_t* code, int16_t* pitchGain,
                     int32_t* codeGain, AmrWbFrameClass frame, AmrWbDecoderState* st) {
  const int16_t innovation = AmrWbInnovationGain(code);
  if (frame.badFrame) {
    ConcealGains(frame, innovation, pitchGain, codeGain, st);
    return;
  }
  int16_t exponent;
  const int16_t gcode0 =
      AmrWbPredictedGain(AmrWbPredictedEnergy(st->gainPredictionMemory), &exponent);
  const int16_t* pair = (bits == 6 ? kAmrWbGainCodebook6b : kAmrWbGainCodebook7b) + 2 * index;
  *pitchGain = pair[0];
  int32_t gain = AmrWbCodeGain(pair[1], gcode0, exponent);
  // The first good frame after a bad one may exceed the last good code gain by at most a quarter,
  // unless the gain is 100 or less (6553600 in Q16). A last good gain of 200 is stored as 1600 in
  // Q3, and 1600 * 5120 * 2 is 250 in Q16.
  if (st->prevBadFrame != 0) {
    const int32_t limit = AmrWbMult32(st->goodFrameCodeGain, 5120);
    if (gain > limit && gain > 6553600) gain = limit;
  }
  st->lastCodeGain = AmrWbRound(AmrWbShl32(gain, 3));
  st->lastPitchGain = *pitchGain;
  st->goodFrameCodeGain = st->lastCodeGain;
  Append(st->codeGainHistory, st->lastCodeGain);
  Append(st->pitchGainHistory, st->lastPitchGain);
  Append(st->lagConcealGains, st->lastPitchGain);
  *codeGain = AmrWbShl32(AmrWbMult32x16(gain, innovation), 3);
  // Uses the received factor, not the limited gain, so the limit does not disturb the prediction.
  AmrWbPushGainEnergy(st->gainPredictionMemory, pair[1]);
}

// Returns the inverse of the code's level in Q12, which is why the caller shifts its product left
// by 3.
int16_t AmrWbInnovationGain(const int16_t* code) {
  int16_t exp;
  int32_t energy = AmrWbDotProductNorm(code, code, kAmrWbSubframe, &exp);
  exp = static_cast<int16_t>(exp - 24);
  AmrWbInvSqrtNorm(&energy, &exp);
  return static_cast<int16_t>(AmrWbShl32(energy, exp - 3) >> 16);
}

// Starts from a mean of 30 in Q24 and returns Q8. With all four entries at -14336, which is -14 in
// Q10, the result is 2662, or about 10.4.
int16_t AmrWbPredictedEnergy(const int16_t* memory) {
  int32_t prediction = 0x1E000000;
  for (int i = 0; i < 4; ++i) prediction = AmrWbMac32(prediction, kPredictor[i], memory[i]);
  return static_cast<int16_t>(prediction >> 16);
}

// Converts decibels to a linear gain through log2: 5443 is log2(10) / 20 in Q15. An energy of 20
// dB (5120) gives 3.32, whose integer part goes to exponent while the fraction becomes a mantissa
// from 16384 up.
int16_t AmrWbPredictedGain(int16_t energy, int16_t* exponent) {
  int16_t fraction;
  AmrWbSplit32(AmrWbShr32(AmrWbMult32(energy, 5443), 8), exponent, &fraction);
  return static_cast<int16_t>(AmrWbPow2(14, fraction));
}

// A factor of 2048 (1.0 in Q11) with mantissa 16384 and exponent 0 gives 2^26, shifted right by 10
// to 65536, or 1.0 in Q16.
int32_t AmrWbCodeGain(int16_t factor, int16_t predictedGain, int16_t exponent) {
  return AmrWbShl32(AmrWbMult32(factor, predictedGain), exponent - 14 + 4);
}

// Stores 20 * log10(factor) in Q10; 24660 is 6.0206 in Q12. A factor of 4096, twice unity, has
// log2 of 1 and stores 6165.
void AmrWbPushGainEnergy(int16_t* memory, int16_t factor) {
  int16_t logExponent, logFraction;
  AmrWbLog2(factor, &logExponent, &logFraction);
  const int32_t energy = AmrWbMult32x16(static_cast<int16_t>(logExponent - 11), logFraction, 24660);
  PushEnergy(memory, static_cast<int16_t>(AmrWbShr32(energy, 3)));
}

// x points at the middle of five values, two of them before it. Sorting a copy keeps the history
// in time order.
int16_t AmrWbMedian5(const int16_t* x) {
  int16_t v[kHistory];
  std::copy_n(x - 2, kHistory, v);
  std::sort(v, v + kHistory);
  return v[2];
}

// Result is (pitch energy - code energy) / (their sum) in Q15, positive when the pitch part
// dominates. Both energies include their squared gains.
int16_t AmrWbVoiceFactor(const int16_t* exc, int16_t qExc, int16_t pitchGain, const int16_t* code,
                         int16_t codeGain, int n) {
  int16_t exp1, exp2;
  int16_t energy1 = static_cast<int16_t>(AmrWbDotProductNorm(exc, exc, n, &exp1) >> 16);
  exp1 = static_cast<int16_t>(exp1 - 2 * qExc);
  const int32_t gain2 = AmrWbMult32(pitchGain, pitchGain);
  const int16_t s = AmrWbNorm32(gain2);
  energy1 = AmrWbMult16(energy1, static_cast<int16_t>(AmrWbShl32(gain2, s) >> 16));
  exp1 = static_cast<int16_t>(exp1 - s - 10);

  int16_t energy2 = static_cast<int16_t>(AmrWbDotProductNorm(code, code, n, &exp2) >> 16);
  const int16_t t = AmrWbNorm16(codeGain);
  const int16_t g = AmrWbShl16(codeGain, t);
  energy2 = AmrWbMult16(energy2, AmrWbMult16(g, g));
  exp2 = static_cast<int16_t>(exp2 - 2 * t);

  // Brings both energies to the larger exponent plus one spare bit, so their sum fits: with d = 3
  // the shifts are 1 and 4.
  const int d = exp1 - exp2;
  if (d >= 0) {
    energy1 = AmrWbShr16(energy1, 1);
    energy2 = AmrWbShr16(energy2, d + 1);
  } else {
    energy1 = AmrWbShr16(energy1, 1 - d);
    energy2 = AmrWbShr16(energy2, 1);
  }
  const int16_t diff = AmrWbSub16(energy1, energy2);
  // The added 1 keeps the divisor above zero and above the numerator.
  const int16_t total = AmrWbAdd16(AmrWbAdd16(energy1, energy2), 1);
  return diff >= 0 ? AmrWbDiv16(diff, total)
                   : static_cast<int16_t>(-AmrWbDiv16(static_cast<int16_t>(-diff), total));
}

// 2 * sum((x >> 2)^2), saturating.
static int32_t QuarterEnergy(const int16_t* x, int n) {
  int32_t sum = 0;
  for (int i = 0; i < n; ++i) {
    const int16_t v = static_cast<int16_t>(x[i] >> 2);
    sum = AmrWbMac32(sum, v, v);
  }
  return sum;
}

// Scales signal by the square root of the energy ratio. A silent signal is left as it is, and a
// silent reference mutes it.
void AmrWbGainControl(const int16_t* reference, int16_t* signal, int n) {
  int32_t energy = QuarterEnergy(signal, n);
  if (energy == 0) return;
  // One bit less than full normalisation keeps gainOut below gainIn, as the fractional division
  // requires.
  int16_t exp = static_cast<int16_t>(AmrWbNorm32(energy) - 1);
  const int16_t gainOut = AmrWbRound(AmrWbShl32(energy, exp));
  energy = QuarterEnergy(reference, n);
  int16_t gain = 0;
  if (energy != 0) {
    const int16_t i = AmrWbNorm32(energy);
    const int16_t gainIn = AmrWbRound(AmrWbShl32(energy, i));
    exp = static_cast<int16_t>(exp - i);
    int32_t ratio = AmrWbShl32(AmrWbDiv16(gainOut, gainIn), 7);
    ratio = AmrWbShr32(ratio, exp);
    gain = AmrWbRound(AmrWbShl32(AmrWbInvSqrt(ratio), 9));
  }
  for (int k = 0; k < n; ++k)
    signal[k] = static_cast<int16_t>(AmrWbShl32(AmrWbMult32(signal[k], gain), 2) >> 16);
}

void AmrWbPhaseDispersion(int16_t codeGain, int16_t pitchGain, int16_t* code, int dispersionClass,
                          int16_t* memory) {
  int16_t& prevState = memory[0];
  int16_t& prevCodeGain = memory[1];
  int16_t* prevPitchGains = memory + 2;
  // The thresholds are 0.6 and 0.9 in Q14; a lower state means stronger dispersion.
  int16_t state = pitchGain < 9830 ? 0 : (pitchGain < 14746 ? 1 : 2);
  std::copy_backward(prevPitchGains, prevPitchGains + 5, prevPitchGains + 6);
  prevPitchGains[0] = pitchGain;
  // True when the code gain is more than three times the preceding one, an onset, which weakens
  // the dispersion by one step.
  if (AmrWbSub16(AmrWbSub16(codeGain, prevCodeGain), AmrWbShl16(prevCodeGain, 1)) > 0) {
    if (state < 2) ++state;
  } else {
    const auto low =
        std::count_if(prevPitchGains, prevPitchGains + 6, [](int16_t g) { return g < 9830; });
    // Three or more low gains among the last six force the strongest dispersion; otherwise the
    // state may rise by one step per subframe, so 0 to 2 becomes 1.
    if (low > 2) state = 0;
    if (state - prevState > 1) --state;
  }
  prevCodeGain = codeGain;
  prevState = state;
  // The class is added after prevState is saved. Class 2 leaves here in all states, but with its
  // history updated, so a later change of mode starts from current values.
  state = static_cast<int16_t>(state + dispersionClass);
  if (state >= 2) return;
  const int16_t* response = state == 0 ? kAmrWbDispersionLow : kAmrWbDispersionMid;
  int16_t spread[2 * kAmrWbSubframe] = {};
  for (int i = 0; i < kAmrWbSubframe; ++i) {
    if (code[i] == 0) continue;
    for (int j = 0; j < kAmrWbSubframe; ++j)
      spread[i + j] = AmrWbAdd16(spread[i + j], AmrWbMultRound16(code[i], response[j]));
  }
  // Folding the upper half back onto the lower one makes the convolution circular over the
  // subframe.
  for (int i = 0; i < kAmrWbSubframe; ++i)
    code[i] = AmrWbAdd16(spread[i], spread[i + kAmrWbSubframe]);
}

int16_t AmrWbBuildExcitation(const int32_t* code, int16_t codeGain, const int16_t* pitch,
                             int16_t pitchGain, int16_t* out) {
  // Starting at 1 gives the caller a non-zero value to normalise even for silence.
  int16_t largest = 1;
  for (int i = 0; i < kAmrWbSubframe; ++i) {
    // The code part is rounded and divided by 512, the pitch part taken in Q14: code 512 with gain
    // 100 adds 100. The code product is 64 bits wide because the code samples may use 32 bits.
    const int64_t sum =
        (static_cast<int64_t>(code[i]) * codeGain + 0x100) * 32 + pitch[i] * pitchGain;
    out[i] = AmrWbSaturate16(sum >> 14);
    // -32768 has no positive 16-bit counterpart, so it counts as 32767.
    const int16_t magnitude = out[i] == -32768 ? 32767 : static_cast<int16_t>(std::abs(out[i]));
    largest = std::max(largest, magnitude);
  }
  return largest;
}
