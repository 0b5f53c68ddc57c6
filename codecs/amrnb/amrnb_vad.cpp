// AMR-NB voice activity detector: a nine-band filter bank, band levels
// against background-noise estimates, complex-signal detection and hangover.
#include "amrnb_vad_dtx.h"

namespace {

// Classifies each 160-sample frame as speech (1) or noise (0). AmrNbVad measures the power, has
// the filter bank produce nine band levels and passes both to AmrNbVadDecision, which compares the
// levels with adaptive noise estimates. Correlation tracking, the complex flag, the noise update
// and the hangover then run in that order, each using results of the step before. The decision and
// complex registers in AmrNbVadState shift right once per frame, with the newest flag in bit 14,
// so a mask tests a run of recent frames.
constexpr int16_t kCoeff5First = 21955;
constexpr int16_t kCoeff5Second = 6390;
constexpr int16_t kCoeff3 = 13363;
constexpr int16_t kNoiseInit = 150;
constexpr int16_t kNoiseMin = 40;
constexpr int16_t kNoiseMax = 16000;
constexpr int16_t kCorrelationReset = 13106;
constexpr int16_t kStatCount = 20;

// Q15 product rounded to nearest.
int16_t MultRound(int16_t a, int16_t b) { return AmrNbSat16((a * b + 0x4000) >> 15); }

// Even and odd samples pass through separate first-order all-pass sections; their sum is the lower
// half band, their difference the upper. Each iteration runs two time steps, so t0 and t3 serve as
// the filter memory for the second. The input is quartered to leave headroom for the additions.
void AmrNbVadFirstStage(const int16_t* in, int16_t* out, int16_t* m) {
  int16_t m0 = m[0];
  int16_t m1 = m[1];
  for (int i = 0; i < kAmrNbFrame / 4; i++) {
    int16_t t0 = AmrNbSub16(static_cast<int16_t>(in[4 * i] >> 2), AmrNbMult16(kCoeff5First, m0));
    int16_t t1 = AmrNbAdd16(m0, AmrNbMult16(kCoeff5First, t0));
    int16_t t3 =
        AmrNbSub16(static_cast<int16_t>(in[4 * i + 1] >> 2), AmrNbMult16(kCoeff5Second, m1));
    int16_t t2 = AmrNbAdd16(m1, AmrNbMult16(kCoeff5Second, t3));
    out[4 * i] = AmrNbAdd16(t1, t2);
    out[4 * i + 1] = AmrNbSub16(t1, t2);
    m0 = AmrNbSub16(static_cast<int16_t>(in[4 * i + 2] >> 2), AmrNbMult16(kCoeff5First, t0));
    t1 = AmrNbAdd16(t0, AmrNbMult16(kCoeff5First, m0));
    m1 = AmrNbSub16(static_cast<int16_t>(in[4 * i + 3] >> 2), AmrNbMult16(kCoeff5Second, t3));
    t2 = AmrNbAdd16(t3, AmrNbMult16(kCoeff5Second, m1));
    out[4 * i + 2] = AmrNbAdd16(t1, t2);
    out[4 * i + 3] = AmrNbSub16(t1, t2);
  }
  m[0] = m0;
  m[1] = m1;
}

// Splits one band in place: a receives the sum of the two all-pass outputs and b the difference,
// halved so that the level does not grow.
void AmrNbVadFilter5(int16_t* a, int16_t* b, int16_t* m) {
  int16_t t0 = AmrNbSub16(*a, AmrNbMult16(kCoeff5First, m[0]));
  int16_t t1 = AmrNbAdd16(m[0], AmrNbMult16(kCoeff5First, t0));
  m[0] = t0;
  t0 = AmrNbSub16(*b, AmrNbMult16(kCoeff5Second, m[1]));
  int16_t t2 = AmrNbAdd16(m[1], AmrNbMult16(kCoeff5Second, t0));
  m[1] = t0;
  *a = static_cast<int16_t>((t1 + t2) >> 1);
  *b = static_cast<int16_t>((t1 - t2) >> 1);
}

// Only b goes through an all-pass section here; a is used directly. b must be written first,
// because both results need the old a.
void AmrNbVadFilter3(int16_t* a, int16_t* b, int16_t* m) {
  int16_t t1 = AmrNbSub16(*b, AmrNbMult16(kCoeff3, *m));
  int16_t t2 = AmrNbAdd16(*m, AmrNbMult16(kCoeff3, t1));
  *m = t1;
  *b = static_cast<int16_t>((*a - t2) >> 1);
  *a = static_cast<int16_t>((*a + t2) >> 1);
}

// Sums magnitudes over this frame plus the tail of the previous one. Samples count1 to count2 - 1
// are also saved in carry, after the old carry has been added. With counts 8 and 10, scale 16 and
// all magnitudes 100, the carry is 400 and the level 400 + 400 + 1600 = 2400, as AmrNbMac32
// doubles each term.
int16_t AmrNbVadLevel(const int16_t* w, int16_t* carry, int count1, int count2, int step, int start,
                      int16_t scale) {
  int32_t recent = 0;
  for (int i = count1; i < count2; i++) {
    recent = AmrNbMac32(recent, 1, AmrNbAbs16(w[step * i + start]));
  }
  int32_t total = AmrNbAdd32(recent, AmrNbShl32(*carry, static_cast<int16_t>(16 - scale)));
  *carry = static_cast<int16_t>(AmrNbShl32(recent, scale) >> 16);
  for (int i = 0; i < count1; i++) {
    total = AmrNbMac32(total, 1, AmrNbAbs16(w[step * i + start]));
  }
  return static_cast<int16_t>(AmrNbShl32(total, scale) >> 16);
}

void AmrNbVadFilterBank(AmrNbVadState* st, const int16_t* in, int16_t* level) {
  int16_t w[kAmrNbFrame];
  // Each filter call site owns its memory slots, which must persist across frames; slots 8 to 10
  // are not in call order.
  int16_t* m = st->filterBankMemory;
  AmrNbVadFirstStage(in, w, &m[0]);
  for (int i = 0; i < kAmrNbFrame / 4; i++) {
    AmrNbVadFilter5(&w[4 * i], &w[4 * i + 2], &m[2]);
    AmrNbVadFilter5(&w[4 * i + 1], &w[4 * i + 3], &m[4]);
  }
  for (int i = 0; i < kAmrNbFrame / 8; i++) {
    AmrNbVadFilter3(&w[8 * i], &w[8 * i + 4], &m[6]);
    AmrNbVadFilter3(&w[8 * i + 2], &w[8 * i + 6], &m[7]);
    AmrNbVadFilter3(&w[8 * i + 3], &w[8 * i + 7], &m[10]);
  }
  for (int i = 0; i < kAmrNbFrame / 16; i++) {
    AmrNbVadFilter3(&w[16 * i], &w[16 * i + 8], &m[8]);
    AmrNbVadFilter3(&w[16 * i + 4], &w[16 * i + 12], &m[9]);
  }
  // Bands from 3000-4000 Hz (level[8]) down to 0-250 Hz (level[0]).
  static const struct {
    int8_t count1, count2, step, start, scale;
  } kBands[9] = {{8, 10, 16, 0, 16}, {8, 10, 16, 8, 16}, {8, 10, 16, 12, 16},
                 {8, 10, 16, 4, 16}, {16, 20, 8, 6, 16}, {16, 20, 8, 2, 16},
                 {16, 20, 8, 3, 16}, {16, 20, 8, 7, 16}, {32, 40, 4, 1, 15}};
  for (int b = 0; b < 9; b++) {
    level[b] = AmrNbVadLevel(w, &st->levelCarry[b], kBands[b].count1, kBands[b].count2,
                             kBands[b].step, kBands[b].start, kBands[b].scale);
  }
}

// Smooths the correlation as (1 - alpha) * old + alpha * new in Q15. From 0.6 upwards it falls
// quickly (alpha 0.2) but rises slowly (0.02); below that alpha is 0.08 both ways. Low power
// forces it to the floor of about 0.4.
void AmrNbComplexEstimate(AmrNbVadState* st, bool lowPower) {
  int16_t alpha;
  if (st->bestCorrelationHp < st->correlationHpFast) {
    alpha = st->correlationHpFast < 19660 ? 2621 : 6553;
  } else {
    alpha = st->correlationHpFast < 19660 ? 2621 : 655;
  }
  int32_t l = static_cast<int32_t>(st->correlationHpFast) * 65536;
  l = AmrNbMsu32(l, alpha, st->correlationHpFast);
  l = AmrNbMac32(l, alpha, st->bestCorrelationHp);
  st->correlationHpFast = AmrNbRound(l);
  if (st->correlationHpFast < kCorrelationReset || lowPower) {
    st->correlationHpFast = kCorrelationReset;
  }
}

int16_t AmrNbComplexVad(AmrNbVadState* st, bool lowPower) {
  st->complexHighRegister = static_cast<int16_t>(st->complexHighRegister >> 1);
  st->complexLowRegister = static_cast<int16_t>(st->complexLowRegister >> 1);
  if (!lowPower) {
    if (st->correlationHpFast > 19660) {
      st->complexHighRegister |= 0x4000;
    }
    if (st->correlationHpFast > 16383) {
      st->complexLowRegister |= 0x4000;
    }
  }
  st->complexHangoverTimer =
      st->correlationHpFast < 22937 ? int16_t{0} : AmrNbAdd16(st->complexHangoverTimer, 1);
  // True after eight successive frames above 0.6, or fifteen above 0.5.
  return static_cast<int16_t>((st->complexHighRegister & 0x7F80) == 0x7F80 ||
                              (st->complexLowRegister & 0x7FFF) == 0x7FFF);
}

void AmrNbVadStationarity(AmrNbVadState* st, const int16_t* level) {
  if (st->complexFlag != 0 && st->stationaryCount < 5) {
    st->stationaryCount = 5;
  }
  // Two pitch flags, five tone flags or eight frames without a speech decision restart the full
  // count, which holds back noise adaptation during later speech.
  if ((st->pitch & 0x6000) == 0x6000 || (st->tone & 0x7C00) == 0x7C00 ||
      (st->decisionRegister & 0x7F80) == 0) {
    st->stationaryCount = kStatCount;
  } else {
    int16_t ratio = 0;
    for (int i = 0; i < 9; i++) {
      int16_t larger = level[i] > st->averageLevel[i] ? level[i] : st->averageLevel[i];
      int16_t smaller = level[i] > st->averageLevel[i] ? st->averageLevel[i] : level[i];
      larger = larger < 184 ? int16_t{184} : larger;
      smaller = smaller < 184 ? int16_t{184} : smaller;
      // Normalising keeps the divisor at 16384 or more, above the halved numerator, as AmrNbDiv16
      // requires. The shift by 8 - e leaves the ratio in Q6: nine unchanged bands sum to 576, nine
      // doubled ones to 1152, which exceeds the limit of 1000.
      int16_t e = AmrNbNorm16(smaller);
      int16_t q = AmrNbDiv16(static_cast<int16_t>(larger >> 1), AmrNbShl16(smaller, e));
      ratio = AmrNbAdd16(ratio, AmrNbShr16(q, static_cast<int16_t>(8 - e)));
    }
    if (ratio > 1000) {
      st->stationaryCount = kStatCount;
    } else if ((st->decisionRegister & 0x4000) != 0 && st->stationaryCount != 0) {
      st->stationaryCount--;
    }
  }
  int16_t alpha = 16383;
  // At the full count the average practically jumps to the current level; otherwise it moves by a
  // tenth in speech and by half in noise.
  if (st->stationaryCount == kStatCount) {
    alpha = 32767;
  } else if ((st->decisionRegister & 0x4000) != 0) {
    alpha = 3276;
  }
  for (int i = 0; i < 9; i++) {
    st->averageLevel[i] = AmrNbAdd16(st->averageLevel[i],
                                     MultRound(alpha, AmrNbSub16(level[i], st->averageLevel[i])));
  }
}

void AmrNbNoiseUpdate(AmrNbVadState* st, const int16_t* level) {
  AmrNbVadStationarity(st, level);
  int16_t up = 1638;
  int16_t down = 2097;
  int16_t increment = 2;
  // After recent speech, pitch or complex hangover the estimate may only fall, unless the signal
  // has stayed stationary long enough to count down to zero; then it also rises, slowly.
  if ((st->decisionRegister & 0x7800) != 0 || (st->pitch & 0x7800) != 0 ||
      st->complexHangoverLength != 0) {
    if (st->stationaryCount == 0 && st->complexHangoverLength == 0) {
      up = 491;
      down = 1867;
    } else {
      up = 0;
      down = 1638;
      increment = 0;
    }
  }
  for (int i = 0; i < 9; i++) {
    // Uses the previous frame's level, so adaptation lags by one frame. With noise 150 and
    // previous level 350, the normal upward step gives 150 + 10 + 2 = 162.
    int16_t d = AmrNbSub16(st->previousLevel[i], st->noiseEstimate[i]);
    int16_t& n = st->noiseEstimate[i];
    if (d < 0) {
      n = AmrNbAdd16(-2, AmrNbAdd16(n, MultRound(down, d)));
      n = n < kNoiseMin ? kNoiseMin : n;
    } else {
      n = AmrNbAdd16(increment, AmrNbAdd16(n, MultRound(up, d)));
      n = n > kNoiseMax ? kNoiseMax : n;
    }
  }
  AmrNbCopy(level, st->previousLevel, 9);
}

int16_t AmrNbHangover(AmrNbVadState* st, int16_t noiseLevel, bool lowPower) {
  const int16_t burstLength = noiseLevel > 100 ? 4 : 5;
  const int16_t hangLength = noiseLevel > 100 ? 7 : 4;
  if (lowPower) {
    st->burstLength = 0;
    st->vadHangover = 0;
    st->complexHangoverLength = 0;
    st->complexHangoverTimer = 0;
    return 0;
  }
  // More than 100 successive frames of high correlation hold the decision at speech for 250
  // frames; the hold is refilled while the correlation lasts.
  if (st->complexHangoverTimer > 100 && st->complexHangoverLength < 250) {
    st->complexHangoverLength = 250;
  }
  if (st->complexHangoverLength != 0) {
    // Leaves the burst count at 4, so a speech frame right after the hold arms the normal hangover
    // at once.
    st->burstLength = 4;
    st->complexHangoverLength--;
    return 1;
  }
  // A strongly correlated signal after a noise period counts as speech.
  if ((st->decisionRegister & 0x3FF0) == 0 && st->correlationHpFast > 21298) {
    return 1;
  }
  if ((st->decisionRegister & 0x4000) != 0) {
    st->burstLength = AmrNbAdd16(st->burstLength, 1);
    // Only a long enough burst earns a hangover, so short clicks are not extended. Above noise
    // level 100, four speech frames earn seven extra ones.
    if (st->burstLength >= burstLength) {
      st->vadHangover = hangLength;
    }
    return 1;
  }
  st->burstLength = 0;
  if (st->vadHangover > 0) {
    st->vadHangover--;
    return 1;
  }
  return 0;
}

int16_t AmrNbVadDecision(AmrNbVadState* st, const int16_t* level, int32_t power) {
  int32_t snrSum = 0;
  int32_t noiseSum = 0;
  for (int i = 0; i < 9; i++) {
    int16_t e = AmrNbNorm16(st->noiseEstimate[i]);
    int16_t snr =
        AmrNbDiv16(static_cast<int16_t>(level[i] >> 1), AmrNbShl16(st->noiseEstimate[i], e));
    // Brings the level-to-noise ratio to Q9, saturating near 64. The factor 3641 below is 1/9 in
    // Q15, so snr becomes the mean squared ratio in Q9: levels equal to the noise give 512, twice
    // the noise 2048.
    snr = AmrNbShl16(snr, static_cast<int16_t>(e - 5));
    snrSum = AmrNbMac32(snrSum, snr, snr);
    noiseSum = AmrNbAdd32(noiseSum, st->noiseEstimate[i]);
  }
  int16_t snr = AmrNbMult16(static_cast<int16_t>(AmrNbShl32(snrSum, 6) >> 16), 3641);
  int16_t noiseLevel = static_cast<int16_t>(AmrNbShl32(noiseSum, 13) >> 16);
  // The threshold falls from 1260 as noise rises, but not below 720.
  int16_t threshold = AmrNbAdd16(AmrNbMult16(-2808, noiseLevel), 1260);
  if (threshold < 720) {
    threshold = 720;
  }
  // The register stores this raw decision, without hangover, and must be updated before the calls
  // below, which read bit 14 as the current frame.
  st->decisionRegister = static_cast<int16_t>(st->decisionRegister >> 1);
  if (snr > threshold) {
    st->decisionRegister |= 0x4000;
  }
  const bool lowPower = power < 15000;
  AmrNbComplexEstimate(st, lowPower);
  st->complexFlag = AmrNbComplexVad(st, lowPower);
  AmrNbNoiseUpdate(st, level);
  st->speechDecision = AmrNbHangover(st, noiseLevel, lowPower);
  return st->speechDecision;
}

}  // namespace

void AmrNbVadReset(AmrNbVadState* st) {
  *st = AmrNbVadState{};
  for (int i = 0; i < 9; i++) {
    // AmrNbVadDecision divides by this estimate before its first update, so it must start nonzero.
    st->noiseEstimate[i] = kNoiseInit;
    st->averageLevel[i] = kNoiseInit;
    st->previousLevel[i] = kNoiseInit;
  }
  st->bestCorrelationHp = kCorrelationReset;
  st->correlationHpFast = kCorrelationReset;
}

int16_t AmrNbVad(AmrNbVadState* st, const int16_t* speech) {
  int32_t power = 0;
  for (int i = 0; i < kAmrNbFrame; i++) {
    // The power window starts 40 samples early, so the caller must keep 40 valid samples before
    // speech. The filter bank reads speech[0] to speech[159].
    power = AmrNbMac32(power, speech[i - 40], speech[i - 40]);
  }
  // Clearing bit 14 makes the two-flag pitch test in AmrNbVadStationarity fail for a quiet frame.
  // A constant amplitude of 32 gives 327680 and falls below this limit; 33 gives 348480 and does
  // not.
  if (power < 343040) {
    st->pitch &= 0x3FFF;
  }
  if (power < 15000) {
    st->complexLowRegister &= 0x3FFF;
  }
  int16_t level[9];
  AmrNbVadFilterBank(st, speech, level);
  return AmrNbVadDecision(st, level, power);
}
