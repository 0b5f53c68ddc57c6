// AMR-NB decoder: gain concealment of bad frames, code gain smoothing in
// background noise, phase dispersion, excitation energy control and the
// background-noise detector.
#include "amrnb_dec_internal.h"

namespace {

const int16_t kPitchAttenuation[7] = {32767, 32112, 32112, 26214, 9830, 6553, 6553};
const int16_t kCodeAttenuation[7] = {32767, 32112, 32112, 32112, 32112, 32112, 22937};

// Keeps the oldest value at index 0 and the newest at n - 1; the averages below depend on this
// order.
void Push(int16_t* history, int n, int16_t value) {
  for (int i = 0; i < n - 1; i++) {
    history[i] = history[i + 1];
  }
  history[n - 1] = value;
}

// Mean of four past prediction errors, not below floor; the sum saturates.
int16_t LimitedAverage(const int16_t* errors, int16_t floor) {
  int16_t sum = 0;
  for (int i = 0; i < 4; i++) {
    sum = AmrNbAdd16(sum, errors[i]);
  }
  // 8192 is a quarter in Q15. Four errors of -10000 saturate at -32768 and so average -8192.
  int16_t average = AmrNbMult16(sum, 8192);
  return average < floor ? floor : average;
}

bool IsLowRate(int mode) {
  return mode == kAmrNbMode475 || mode == kAmrNbMode515 || mode == kAmrNbMode590;
}

}  // namespace

int16_t AmrNbConcealPitchGain(const AmrNbDecoderState* st) {
  // The median ignores single outliers, and the cap at the last gain keeps a concealed frame from
  // growing louder. This reads the history that AmrNbUpdatePitchGainHistory fills.
  int16_t m = AmrNbMedian(st->pitchGainBuffer, 5);
  if (m > st->lastPitchGain) {
    m = st->lastPitchGain;
  }
  return AmrNbMult16(m, kPitchAttenuation[st->badFrameState]);
}

int16_t AmrNbConcealCodeGain(AmrNbDecoderState* st) {
  int16_t m = AmrNbMedian(st->codeGainBuffer, 5);
  if (m > st->lastCodeGain) {
    m = st->lastCodeGain;
  }
  int16_t gain = AmrNbMult16(m, kCodeAttenuation[st->badFrameState]);
  // The predictor memory continues from its own average.
  AmrNbGainPredictorState* p = &st->predictor;
  // No energies were received, so the mean of the stored errors is fed in their place and the next
  // good frame still finds a plausible history.
  int16_t average12 = LimitedAverage(p->errorHistoryLog2, -2381);
  int16_t average = LimitedAverage(p->errorHistoryDb, -14336);
  AmrNbGainPredictUpdate(p, average12, average);
  return gain;
}

void AmrNbUpdatePitchGainHistory(AmrNbDecoderState* st, bool bfi, int16_t* pitchGain) {
  if (!bfi) {
    // The first good frame after a bad one may not exceed the last good gain, which limits bursts
    // from a disturbed decoder memory. The limited value then becomes the new reference.
    if (st->prevBadFrame != 0 && *pitchGain > st->goodPitchGain) {
      *pitchGain = st->goodPitchGain;
    }
    st->goodPitchGain = *pitchGain;
  }
  // Just the stored copy is capped at 16384; the gain handed back to the caller keeps its value.
  st->lastPitchGain = *pitchGain > 16384 ? 16384 : *pitchGain;
  Push(st->pitchGainBuffer, 5, st->lastPitchGain);
}

void AmrNbUpdateCodeGainHistory(AmrNbDecoderState* st, bool bfi, int16_t* codeGain) {
  if (!bfi) {
    // Same limit as for the pitch gain, but the history below takes the code gain without a cap.
    if (st->prevBadFrame != 0 && *codeGain > st->goodCodeGain) {
      *codeGain = st->goodCodeGain;
    }
    st->goodCodeGain = *codeGain;
  }
  st->lastCodeGain = *codeGain;
  Push(st->codeGainBuffer, 5, *codeGain);
}

void AmrNbInterpolateLsf(const int16_t* lsfOld, const int16_t* lsfNew, int subframe, int16_t* out) {
  for (int i = 0; i < kAmrNbOrder; i++) {
    int16_t o = lsfOld[i];
    int16_t n = lsfNew[i];
    // The sub-frame is given by its start sample, and the weight moves from old to new in
    // quarters. With o = 1000 and n = 2000 the results are 1250, 1500, 1750 and then 2000.
    switch (subframe) {
      case 0:
        out[i] =
            AmrNbAdd16(AmrNbSub16(o, static_cast<int16_t>(o >> 2)), static_cast<int16_t>(n >> 2));
        break;
      case 40:
        out[i] = AmrNbAdd16(static_cast<int16_t>(o >> 1), static_cast<int16_t>(n >> 1));
        break;
      case 80:
        out[i] =
            AmrNbAdd16(static_cast<int16_t>(o >> 2), AmrNbSub16(n, static_cast<int16_t>(n >> 2)));
        break;
      default: out[i] = n; break;
    }
  }
}

// Relative distance of the interpolated LSFs from their running mean, Q13.
static int16_t LsfDistance(const int16_t* lsfI, const int16_t* mean, bool* overflow) {
  int16_t diff = 0;
  for (int i = 0; i < kAmrNbOrder; i++) {
    int16_t d = AmrNbAbs16(AmrNbSub16(mean[i], lsfI[i]));
    // One shift less than full normalisation keeps the numerator below the normalised mean, as
    // AmrNbDiv16 needs for a proper fraction.
    int16_t sa = static_cast<int16_t>(AmrNbNorm16(d) - 1);
    int16_t sb = AmrNbNorm16(mean[i]);
    int16_t t = AmrNbDiv16(AmrNbShl16(d, sa), AmrNbShl16(mean[i], sb));
    // Undoes both normalisations and goes from Q15 to Q13. For d = 100 and mean = 1000, sa is 7
    // and sb is 5, the quotient 13107 is shifted by 4, and 819 is 0.1 in Q13.
    t = AmrNbShr16(t, static_cast<int16_t>(sa - sb + 2));
    // The sum wraps on purpose: a negative total signals overflow and is reported as 32767.
    diff = AmrNbWrap16(diff + t);
  }
  *overflow = diff < 0;
  return *overflow ? 32767 : diff;
}

// Mix factor (Q13) between the code gain and its smoothed value.
static int16_t MixFactor(int16_t diff, int16_t lower) {
  int tmp = diff - lower;
  if (tmp <= 0) {
    return 0;
  }
  // Rises by 4 per unit, so with lower = 3277 a diff of 4277 gives 4000, and 2048 above the bound
  // reaches the full 8192.
  return tmp > 2048 ? 8192 : static_cast<int16_t>(4 * tmp);
}

int16_t AmrNbCodeGainAverage(AmrNbDecoderState* st, int mode, int16_t codeGain, const int16_t* lsfI,
                             bool bfi, bool pdfi) {
  // The current gain goes in first, so it counts in the averages below.
  Push(st->codeGainAverageHistory, 7, codeGain);
  bool overflow = false;
  int16_t diff = LsfDistance(lsfI, st->lsfRunningMean, &overflow);
  // Counts consecutive sub-frames whose spectrum is far from the mean (0.65 in Q13). More than ten
  // of them restart the wait before smoothing.
  if (overflow || diff > 5325) {
    st->gainVariationHangover = AmrNbAdd16(st->gainVariationHangover, 1);
  } else {
    st->gainVariationHangover = 0;
  }
  if (st->gainVariationHangover > 10) {
    st->averagingHangover = 0;
  }
  int16_t mix = codeGain;
  // Modes outside this test return codeGain as it came, but the history and both counters still
  // advance for a later mode change.
  if (mode <= kAmrNbMode670 || mode == kAmrNbMode102) {
    bool errors = (pdfi && st->prevDegraded != 0) || bfi || st->prevBadFrame != 0;
    bool noisy = st->voicedHangoverCount > 1 && st->backgroundNoiseFlag != 0 && IsLowRate(mode);
    int16_t mixF = MixFactor(diff, errors && noisy ? 4506 : 3277);
    // Factor 8192 takes the code gain alone. It holds until 40 calls have passed since the last
    // restart, and whenever the spectrum has just jumped.
    if (st->averagingHangover < 40 || diff > 5325) {
      mixF = 8192;
    }
    int32_t sum = 0;
    // Mean of the five newest gains, 6554 being 1/5 in Q15. The longer mean further down takes all
    // seven with 4681, about 1/7.
    for (int k = 2; k < 7; k++) {
      sum = AmrNbMac32(sum, 6554, st->codeGainAverageHistory[k]);
    }
    int16_t average = AmrNbRound(sum);
    if ((bfi || st->prevBadFrame != 0) && st->backgroundNoiseFlag != 0 && IsLowRate(mode)) {
      sum = 0;
      for (int k = 0; k < 7; k++) {
        sum = AmrNbMac32(sum, 4681, st->codeGainAverageHistory[k]);
      }
      average = AmrNbRound(sum);
    }
    // Computes mixF * codeGain + (8192 - mixF) * average, and the shift by 2 removes the Q13
    // scale. With mixF = 2048, gain 1000 and average 2000 the result is 1750.
    sum = AmrNbMult32(mixF, codeGain);
    sum = AmrNbMac32(sum, 8192, average);
    sum = AmrNbMsu32(sum, mixF, average);
    mix = AmrNbRound(AmrNbShl32(sum, 2));
  }
  st->averagingHangover = AmrNbAdd16(st->averagingHangover, 1);
  return mix;
}

// Spreads each pulse of the code vector by a circular convolution with h.
static void DisperseCode(int16_t* code, const int16_t* h) {
  int16_t saved[kAmrNbSubframe];
  // The result is accumulated in code itself, so the pulses have to be read from a copy.
  AmrNbCopy(code, saved, kAmrNbSubframe);
  AmrNbSetZero(code, kAmrNbSubframe);
  for (int pos = 0; pos < kAmrNbSubframe; pos++) {
    if (saved[pos] == 0) {
      continue;
    }
    for (int k = 0; k < kAmrNbSubframe; k++) {
      // What runs past the end of the sub-frame comes back at its start: position 38 with k = 5
      // lands on 3.
      int i = (pos + k) % kAmrNbSubframe;
      code[i] = AmrNbAdd16(code[i], AmrNbMult16(saved[pos], h[k]));
    }
  }
}

void AmrNbPhaseDispersion(AmrNbDecoderState* st, const AmrNbTables* tables, int mode,
                          int16_t* excEnhanced, int16_t codeGainMix, int16_t pitchGain,
                          int16_t* code, int16_t factor, int shift) {
  // Here the newest gain sits at index 0, the reverse of the order Push keeps.
  for (int i = 4; i > 0; i--) {
    st->dispersionGains[i] = st->dispersionGains[i - 1];
  }
  st->dispersionGains[0] = pitchGain;
  // impNr 0 selects the strong dispersion, 1 the medium one and 2 none, so a strongly voiced
  // sub-frame is left alone. A pitch gain of 12000 gives 1.
  int impNr = pitchGain < 14746 ? (pitchGain > 9830 ? 1 : 0) : 2;
  // A code gain more than twice the previous one marks an onset, which lasts for this call and the
  // next and weakens the dispersion by one step.
  if (codeGainMix > AmrNbSat16(2 * st->dispersionCodeGain)) {
    st->onset = 2;
  } else if (st->onset > 0) {
    st->onset--;
  }
  if (st->onset == 0) {
    int low = 0;
    for (int16_t g : st->dispersionGains) {
      low += g < 9830 ? 1 : 0;
    }
    // Without an onset, three or more weak gains among the last five force the strong filter, and
    // dispersion may ease by one step per call: from state 0, a wanted 2 becomes 1.
    if (low > 2) {
      impNr = 0;
    }
    if (impNr > st->dispersionState + 1) {
      impNr--;
    }
  } else if (impNr < 2) {
    impNr++;
  }
  // These two overrides come last so that they win over the steps above, and the lock wins over
  // the low gain.
  if (codeGainMix < 10) {
    impNr = 2;
  }
  if (st->dispersionLock != 0) {
    impNr = 0;
  }
  // The state is stored even in modes that skip the filter, so a switch of mode starts from a
  // current value.
  st->dispersionState = static_cast<int16_t>(impNr);
  st->dispersionCodeGain = codeGainMix;
  if (mode != kAmrNbMode740 && mode != kAmrNbMode102 && mode != kAmrNbMode122 && impNr < 2) {
    const int16_t* h = impNr == 1 ? tables->phaseDispersionMedium
                                  : (mode == kAmrNbMode795 ? tables->phaseDispersionStrong795
                                                           : tables->phaseDispersionStrong);
    DisperseCode(code, h);
  }
  for (int i = 0; i < kAmrNbSubframe; i++) {
    // Sums and shifts are done unsigned, where overflow wraps by definition. Adding 0x8000 rounds
    // before the upper 16 bits are taken.
    uint32_t s = static_cast<uint32_t>(excEnhanced[i] * factor) +
                 static_cast<uint32_t>(code[i] * codeGainMix);
    s = (s * 2u) << shift;
    excEnhanced[i] = static_cast<int16_t>(static_cast<int32_t>(s + 0x8000u) >> 16);
  }
}

void AmrNbExcitationControl(int16_t* excitation, int16_t excEnergy, const int16_t* energyHistory,
                            int16_t voicedHangoverCount, bool prevBadFrame, bool careful) {
  int16_t average = AmrNbMedian(energyHistory, 9);
  int16_t previous = static_cast<int16_t>(AmrNbAdd16(energyHistory[7], energyHistory[8]) >> 1);
  // The recent level is the lower of the last entry and the mean of the last two, so one loud
  // entry does not raise the limit.
  if (energyHistory[8] < previous) {
    previous = energyHistory[8];
  }
  if (excEnergy >= average || excEnergy <= 5) {
    return;
  }
  int16_t test = AmrNbShl16(previous, 2);
  // The target may reach four times the recent level, or three times when voicing is recent or the
  // previous frame was bad.
  if (voicedHangoverCount < 7 || prevBadFrame) {
    test = AmrNbSub16(test, previous);
  }
  if (average > test) {
    average = test;
  }
  // The scale is average / excEnergy in Q10, so 1024 is unity. Energy 1000 with average 2000 gives
  // n = 5, inverse 16776 and scale 2047, about 2; the careful limit 3072 is 3.
  int16_t n = AmrNbNorm16(excEnergy);
  int16_t inverse = AmrNbDiv16(16383, AmrNbShl16(excEnergy, n));
  int32_t t = AmrNbShr32(AmrNbMult32(average, inverse), static_cast<int16_t>(20 - n));
  int16_t scale = static_cast<int16_t>(t > 32767 ? 32767 : t);
  if (careful && scale > 3072) {
    scale = 3072;
  }
  for (int i = 0; i < kAmrNbSubframe; i++) {
    excitation[i] = AmrNbWrap16(AmrNbMult32(scale, excitation[i]) >> 11);
  }
}

int16_t AmrNbBackgroundDetect(AmrNbDecoderState* st, const int16_t* frame) {
  int32_t energy = 0;
  for (int i = 0; i < kAmrNbFrame; i++) {
    energy = AmrNbMac32(energy, frame[i], frame[i]);
  }
  int16_t current = static_cast<int16_t>(AmrNbShl32(energy, 2) >> 16);
  // The minimum uses all 60 stored energies, the maximum leaves out the four newest and maxRecent
  // takes the newest 20. The current energy is pushed after the tests and so is compared with the
  // past alone.
  const int16_t* h = st->frameEnergyHistory;
  int16_t minimum = 32767;
  for (int i = 0; i < 60; i++) {
    if (h[i] < minimum) {
      minimum = h[i];
    }
  }
  int16_t maximum = h[0];
  for (int i = 1; i < 56; i++) {
    if (h[i] > maximum) {
      maximum = h[i];
    }
  }
  int16_t maxRecent = h[40];
  for (int i = 41; i < 60; i++) {
    if (h[i] > maxRecent) {
      maxRecent = h[i];
    }
  }
  // A frame counts as background when its energy is moderate and either below 16 times the
  // minimum, say 1600 for a minimum of 100, or the recent maximum is low. One failing frame resets
  // the count.
  if (maximum > 20 && current < 17578 && current > 20 &&
      (current < AmrNbShl16(minimum, 4) || maxRecent < 1953)) {
    st->backgroundHangover =
        static_cast<int16_t>(st->backgroundHangover + 1 > 30 ? 30 : st->backgroundHangover + 1);
  } else {
    st->backgroundHangover = 0;
  }
  Push(st->frameEnergyHistory, 60, current);

  // The longer the background lasts, the higher the pitch gain has to be to count as voiced; after
  // 20 frames the median also covers nine gains in place of five.
  int16_t ltpLimit = 13926;
  if (st->backgroundHangover > 8) {
    ltpLimit = 15565;
  }
  if (st->backgroundHangover > 15) {
    ltpLimit = 16383;
  }
  bool voiced = AmrNbMedian(&st->goodPitchGains[4], 5) > ltpLimit;
  if (st->backgroundHangover > 20) {
    voiced = AmrNbMedian(st->goodPitchGains, 9) > ltpLimit;
  }
  // Counts frames since the last voiced one and stops at 10. Gain smoothing and excitation control
  // both read it.
  if (voiced) {
    st->voicedHangoverCount = 0;
  } else if (st->voicedHangoverCount < 10) {
    st->voicedHangoverCount++;
  }
  return static_cast<int16_t>(st->backgroundHangover > 1 ? 1 : 0);
}
