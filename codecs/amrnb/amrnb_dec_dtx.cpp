// AMR-NB decoder comfort noise: the receive-side DTX state machine, SID
// parameter decoding, the interpolated noise spectrum and level, and the
// history of speech frames that a SID after a hangover is analysed from.
#include "amrnb_dec_internal.h"

namespace {

constexpr int kDtxSpeech = 0;
constexpr int kDtxActive = 1;
constexpr int kDtxMuted = 2;
constexpr int16_t kHangover = 7;
constexpr int16_t kElapsedThreshold = 30;
constexpr int16_t kMaxEmptyFrames = 50;

// Level corrections by mode, with a zero entry for index 8, the one AmrNbDtxDecode falls back to
// for a mode out of range.
const int16_t kLogEnergyAdjust[9] = {-1023, -878, -732, -586, -440, -294, -148, 0, 0};
// Q15 weights, one per LSF: the lower ones keep about 0.61 of their deviation, and the last two
// are not varied.
const int16_t kDeviationScale[10] = {20000, 20000, 20000, 20000, 20000, 18000, 16384, 8192, 0, 0};

bool IsSidType(int type) {
  return type == kAmrNbRxSidFirst || type == kAmrNbRxSidUpdate || type == kAmrNbRxSidBad;
}

// A SID after the encoder's hangover: the noise parameters are the averages
// of the last eight speech frames, with the LSF deviations kept for variation.
void AnalyseHistory(AmrNbDtxDecoderState* st, int mode) {
  st->logEnergyAdjust = kLogEnergyAdjust[mode];
  // The index marks the newest entry, so the next slot is the oldest. It is overwritten with a
  // copy of the newest, which thus counts twice in the averages; the index itself does not move.
  int next = st->lsfHistoryIndex + kAmrNbOrder;
  if (next == 80) {
    next = 0;
  }
  AmrNbCopy(&st->lsfHistory[st->lsfHistoryIndex], &st->lsfHistory[next], kAmrNbOrder);
  next = st->logEnergyHistoryIndex + 1;
  if (next == 8) {
    next = 0;
  }
  st->logEnergyHistory[next] = st->logEnergyHistory[st->logEnergyHistoryIndex];

  st->noiseLogEnergy = 0;
  int32_t sums[kAmrNbOrder] = {};
  // Log energies are divided by 8 before they are added so that the 16-bit sum cannot overflow;
  // the LSFs use 32-bit sums and are divided afterwards.
  for (int i = 0; i < 8; i++) {
    st->noiseLogEnergy =
        AmrNbAdd16(st->noiseLogEnergy, static_cast<int16_t>(st->logEnergyHistory[i] >> 3));
    for (int j = 0; j < kAmrNbOrder; j++) {
      sums[j] = AmrNbAdd32(sums[j], st->lsfHistory[i * kAmrNbOrder + j]);
    }
  }
  int16_t lsf[kAmrNbOrder];
  for (int j = 0; j < kAmrNbOrder; j++) {
    lsf[j] = AmrNbWrap16(sums[j] >> 3);
  }
  AmrNbLsfToLsp(lsf, st->lsp, kAmrNbOrder);
  // Removes the mode's correction here because AmrNbDtxDecode adds the smoothed correction back to
  // the level.
  st->noiseLogEnergy = AmrNbSub16(st->noiseLogEnergy, st->logEnergyAdjust);

  // The LSFs are copied first, then each column is replaced by its scaled distance from the column
  // mean.
  AmrNbCopy(st->lsfHistory, st->lsfHistoryMean, 80);
  for (int i = 0; i < kAmrNbOrder; i++) {
    int32_t sum = 0;
    for (int j = 0; j < 8; j++) {
      sum = AmrNbAdd32(sum, st->lsfHistoryMean[i + j * kAmrNbOrder]);
    }
    int16_t mean = AmrNbWrap16(sum >> 3);
    for (int j = 0; j < 8; j++) {
      int16_t& d = st->lsfHistoryMean[i + j * kAmrNbOrder];
      d = AmrNbMult16(AmrNbSub16(d, mean), kDeviationScale[i]);
      bool negative = d < 0;
      d = AmrNbAbs16(d);
      // Soft limit on the magnitude: above 655 the slope is a quarter, and the result stops at
      // 1310. A deviation of 1655 becomes 905. The sign is set aside so that both directions are
      // treated alike.
      if (d > 655) {
        d = static_cast<int16_t>(655 + ((d - 655) >> 2));
      }
      if (d > 1310) {
        d = 1310;
      }
      if (negative) {
        d = static_cast<int16_t>(-d);
      }
    }
  }
}

// Takes the parameters of a SID frame (or keeps the old ones) and primes the
// gain predictor for the speech that follows.
void TakeSidParameters(AmrNbDecoderState* dec, const AmrNbTables* tables, const int16_t* params) {
  AmrNbDtxDecoderState* st = &dec->dtx;
  // The current set becomes the start of the interpolation. After AnalyseHistory it already holds
  // the averages, so without a valid SID both ends are equal and the noise stays steady.
  AmrNbCopy(st->lsp, st->lspOld, kAmrNbOrder);
  st->noiseLogEnergyOld = st->noiseLogEnergy;
  if (st->sidValid != 0) {
    // The number of frames since the last SID is taken as the length of the coming interpolation,
    // so it has to be read before it is cleared.
    int16_t n = st->framesSinceSid > 32 ? 32 : st->framesSinceSid;
    st->framesSinceSid = 0;
    // The inverse is 1 / n in Q15: n = 8 gives 1024 / 8192, which is 4096. Below 2 it is fixed at
    // one half.
    st->sidPeriodInverse = n >= 2 ? AmrNbDiv16(1 << 10, AmrNbShl16(n, 10)) : 1 << 14;
    // The SID's LSFs are decoded against a predictor state chosen by its first parameter. Clearing
    // that memory afterwards keeps it out of later speech frames.
    AmrNbCopy(tables->sidPredictorStates[params[0] & 7], dec->lsfResidualPrev, kAmrNbOrder);
    AmrNbDecodeLsf3(dec, tables, kAmrNbModeSid, false, &params[1], st->lsp);
    AmrNbSetZero(dec->lsfResidualPrev, kAmrNbOrder);
    int16_t index = params[4];
    // Steps of 512 with an offset: index 30 gives 10240, while index 0 selects the lowest level.
    st->noiseLogEnergy = index == 0 ? -32768 : AmrNbSub16(AmrNbShl16(index, 9), 5120);
    // At the start of a noise period there is no earlier SID to move from, so both ends are set to
    // the new values.
    if (st->noiseDataReceived == 0 || st->globalState == kDtxSpeech) {
      AmrNbCopy(st->lsp, st->lspOld, kAmrNbOrder);
      st->noiseLogEnergyOld = st->noiseLogEnergy;
    }
  }
  // The gain predictor's four past errors are set from the noise level, limited to -14436 to 0, so
  // the first speech frame predicts from there and not from stale values.
  int16_t v = AmrNbSub16(static_cast<int16_t>(st->noiseLogEnergy >> 1), 9000);
  if (v > 0) {
    v = 0;
  }
  if (v < -14436) {
    v = -14436;
  }
  int16_t v12 = AmrNbMult16(5443, v);
  for (int i = 0; i < 4; i++) {
    dec->predictor.errorHistoryDb[i] = v;
    dec->predictor.errorHistoryLog2[i] = v12;
  }
}

// Log2 of the prediction gain of the LPC set (Q12).
int16_t PredictionGainLog(const int16_t* lpc) {
  int16_t refl[kAmrNbOrder];
  AmrNbLpcToReflection(&lpc[1], refl);
  int16_t predErr = 32767;
  for (int i = 0; i < kAmrNbOrder; i++) {
    // Multiplies 1 - k * k over the reflection coefficients, which gives the prediction error
    // relative to the input in Q15.
    predErr = AmrNbMult16(predErr, AmrNbSub16(32767, AmrNbMult16(refl[i], refl[i])));
  }
  int16_t e;
  int16_t m;
  AmrNbLog2(predErr, &e, &m);
  int16_t log = AmrNbShl16(AmrNbSub16(e, 15), 12);
  // The sign change turns the error into a gain and the final shift halves the logarithm. An error
  // of 16384 has e = 14, so log is -4096 and, with m = 0, the result is 2048.
  return AmrNbShr16(AmrNbSub16(0, AmrNbAdd16(log, AmrNbShr16(m, 3))), 1);
}

}  // namespace

void AmrNbComfortNoiseCode(int32_t* seed, int16_t* code) {
  AmrNbSetZero(code, kAmrNbSubframe);
  for (int k = 0; k < 10; k++) {
    // Two random bits choose one of four places ten apart, so k = 3 with i = 2 gives 23 and the
    // ten pulses never collide. Position and sign are drawn from one seed, so the order of the
    // calls shapes the noise.
    int i = AmrNbPseudoNoise(seed, 2);
    int position = k + 10 * i;
    code[position] = AmrNbPseudoNoise(seed, 1) > 0 ? 4096 : -4096;
  }
}

void AmrNbLpcToReflection(const int16_t* a, int16_t* refl) {
  int16_t state[kAmrNbOrder];
  int16_t next[kAmrNbOrder];
  AmrNbCopy(a, state, kAmrNbOrder);
  // Runs the Levinson recursion backwards: the last coefficient of each order is its reflection
  // coefficient, and the rest are reduced to the next lower order. The input starts after the
  // leading 1.
  for (int i = kAmrNbOrder - 1; i >= 0; i--) {
    // A magnitude of 1.0 in Q12 or more means an unstable filter. All coefficients are then
    // zeroed, including those already found.
    if (AmrNbAbs16(state[i]) >= 4096) {
      AmrNbSetZero(refl, kAmrNbOrder);
      return;
    }
    refl[i] = AmrNbShl16(state[i], 3);
    // Forms 1 - k * k in Q31, and the normalised inverse with the matching shift then replaces a
    // division for each coefficient.
    int32_t acc = AmrNbSub32(INT32_MAX, AmrNbMult32(refl[i], refl[i]));
    int16_t n = AmrNbNorm32(acc);
    int16_t scale = static_cast<int16_t>(15 - n);
    int16_t inverse = AmrNbDiv16(16384, AmrNbRound(AmrNbShl32(acc, n)));
    for (int j = 0; j < i; j++) {
      int32_t l = AmrNbMsu32(static_cast<int32_t>(state[j]) * 65536, refl[i], state[i - j - 1]);
      int32_t t = AmrNbShr32Round(AmrNbMult32(inverse, AmrNbRound(l)), scale);
      if (t > 32767 || t < -32767) {
        AmrNbSetZero(refl, kAmrNbOrder);
        return;
      }
      next[j] = static_cast<int16_t>(t);
    }
    AmrNbCopy(next, state, i);
  }
}

void AmrNbDtxDecoderReset(AmrNbDtxDecoderState* st, const AmrNbTables* tables) {
  st->framesSinceSid = 0;
  st->sidPeriodInverse = 1 << 13;
  st->noiseLogEnergy = 3500;
  st->noiseLogEnergyOld = 3500;
  st->noiseSeed = 0x70816958;
  AmrNbCopy(tables->lspInitial, st->lsp, kAmrNbOrder);
  AmrNbCopy(tables->lspInitial, st->lspOld, kAmrNbOrder);
  for (int i = 0; i < 8; i++) {
    AmrNbCopy(tables->lsf5Mean, &st->lsfHistory[i * kAmrNbOrder], kAmrNbOrder);
    st->logEnergyHistory[i] = 3500;
  }
  st->lsfHistoryIndex = 0;
  AmrNbSetZero(st->lsfHistoryMean, 80);
  st->predictionGainMean = 0;
  st->logEnergyHistoryIndex = 0;
  st->logEnergyAdjust = 0;
  st->hangoverLeft = kHangover;
  // At its maximum the counter exceeds the threshold from the start, so the first SID_FIRST after
  // a reset is treated as one that follows a hangover.
  st->framesSinceAnalysis = 32767;
  st->sidReceived = 0;
  st->sidValid = 0;
  st->hangoverAdded = 0;
  // Starting in the noise state makes a lost frame right after a reset produce comfort noise
  // instead of concealed speech.
  st->globalState = kDtxActive;
  st->noiseDataReceived = 0;
}

int AmrNbDtxReceiveDecision(AmrNbDtxDecoderState* st, int type) {
  const bool inDtx = st->globalState == kDtxActive || st->globalState == kDtxMuted;
  const bool lost = type == kAmrNbRxNoData || type == kAmrNbRxSpeechBad || type == kAmrNbRxOnset;
  int newState;
  // SID frames lead to the noise state from anywhere, but lost frames do so just when noise was
  // already running; during speech they stay with speech concealment.
  if (IsSidType(type) || (inDtx && lost)) {
    newState = kDtxActive;
    // Muting persists through empty, onset, first and bad SID frames. A SID update ends it because
    // it brings new parameters.
    if (st->globalState == kDtxMuted && (type == kAmrNbRxSidBad || type == kAmrNbRxSidFirst ||
                                         type == kAmrNbRxOnset || type == kAmrNbRxNoData)) {
      newState = kDtxMuted;
    }
    st->framesSinceSid = AmrNbAdd16(st->framesSinceSid, 1);
    // After more than 50 frames without new noise data the level is to fade, unless this very
    // frame is an update.
    if (type != kAmrNbRxSidUpdate && st->framesSinceSid > kMaxEmptyFrames) {
      newState = kDtxMuted;
    }
  } else {
    newState = kDtxSpeech;
    st->framesSinceSid = 0;
  }

  // With no noise data so far, an update suggests reception began inside a pause, so it must not
  // be taken for the end of a hangover.
  if (st->noiseDataReceived == 0 && type == kAmrNbRxSidUpdate) {
    st->framesSinceAnalysis = 0;
  }
  st->framesSinceAnalysis = AmrNbAdd16(st->framesSinceAnalysis, 1);
  st->hangoverAdded = 0;

  // Follows what the sender's DTX is probably doing. An empty frame during speech is taken as a
  // lost speech frame and not as a pause.
  bool encoderInDtx = IsSidType(type) || type == kAmrNbRxOnset || type == kAmrNbRxNoData;
  if (type == kAmrNbRxNoData && newState == kDtxSpeech) {
    encoderInDtx = false;
  }
  if (!encoderInDtx) {
    st->hangoverLeft = kHangover;
  } else if (st->framesSinceAnalysis > kElapsedThreshold) {
    st->hangoverAdded = 1;
    st->framesSinceAnalysis = 0;
    st->hangoverLeft = 0;
  } else if (st->hangoverLeft == 0) {
    st->framesSinceAnalysis = 0;
  } else {
    st->hangoverLeft--;
  }

  if (newState != kDtxSpeech) {
    st->sidReceived = 0;
    st->sidValid = 0;
    if (type == kAmrNbRxSidFirst) {
      st->sidReceived = 1;
    } else if (type == kAmrNbRxSidUpdate) {
      st->sidReceived = 1;
      st->sidValid = 1;
    } else if (type == kAmrNbRxSidBad) {
      // A damaged SID keeps the old parameters and also cancels the analysis of the history.
      st->sidReceived = 1;
      st->hangoverAdded = 0;
    }
  }
  return newState;
}

void AmrNbDtxDecode(AmrNbDecoderState* dec, const AmrNbTables* tables, int newState, int mode,
                    const int16_t* params, int16_t* synth, int16_t* lpc4) {
  AmrNbDtxDecoderState* st = &dec->dtx;
  const int adjustMode = mode >= 0 && mode <= kAmrNbModeSid ? mode : kAmrNbModeSid;
  // The analysis has to come first, because TakeSidParameters then copies its averages into the
  // old set.
  if (st->hangoverAdded != 0 && st->sidReceived != 0) {
    AnalyseHistory(st, adjustMode);
  }
  if (st->sidReceived != 0) {
    TakeSidParameters(dec, tables, params);
  }
  // Moves the correction a tenth of the way to the mode's value in each frame, so a mode change
  // causes no jump in level. The shifts by 5 keep precision, and -1023 * 32 still fits in 16 bits.
  int16_t target = AmrNbShr16(AmrNbMult16(AmrNbShl16(kLogEnergyAdjust[adjustMode], 5), 3277), 5);
  st->logEnergyAdjust = AmrNbAdd16(AmrNbMult16(st->logEnergyAdjust, 29491), target);

  // Interpolation between the previous and the current SID parameters.
  int16_t f = AmrNbMult16(AmrNbShl16(AmrNbAdd16(st->framesSinceSid, 1), 10), st->sidPeriodInverse);
  // The weight of the new set is in Q10 and stops at 1.0 when the next SID is late. With a period
  // of 8 and framesSinceSid = 3 it is 512, one half.
  if (f > 1024) {
    f = 1024;
  }
  f = AmrNbShl16(f, 4);
  int32_t logEnergyInt = AmrNbMult32(f, st->noiseLogEnergy);
  int16_t lspInt[kAmrNbOrder];
  for (int i = 0; i < kAmrNbOrder; i++) {
    lspInt[i] = AmrNbMult16(f, st->lsp[i]);
  }
  f = static_cast<int16_t>(16384 - f);
  logEnergyInt = AmrNbMac32(logEnergyInt, f, st->noiseLogEnergyOld);
  for (int i = 0; i < kAmrNbOrder; i++) {
    // The Q14 weights leave each product at half scale, so the sum is doubled at the end.
    lspInt[i] = AmrNbShl16(AmrNbAdd16(lspInt[i], AmrNbMult16(f, st->lspOld[i])), 1);
  }

  // Spectral variation drawn from the stored LSF deviations.
  int16_t variation = AmrNbSub16(4096, AmrNbMult16(AmrNbSub16(st->predictionGainMean, 2457), 9830));
  // The stronger the average prediction gain, the less the spectrum is varied. Full variation is
  // 4096, which the shift by 3 saturates to 32767, nearly 1.0 in Q15.
  if (variation > 4096) {
    variation = 4096;
  }
  if (variation < 0) {
    variation = 0;
  }
  variation = AmrNbShl16(variation, 3);
  // Three random bits choose one of the eight stored deviation sets for this frame.
  int k = AmrNbPseudoNoise(&st->noiseSeed, 3);
  int16_t lsfInt[kAmrNbOrder];
  int16_t lsfVar[kAmrNbOrder];
  AmrNbLspToLsf(lspInt, lsfInt, kAmrNbOrder);
  for (int i = 0; i < kAmrNbOrder; i++) {
    lsfVar[i] =
        AmrNbAdd16(lsfInt[i], AmrNbMult16(variation, st->lsfHistoryMean[i + k * kAmrNbOrder]));
  }
  AmrNbReorderLsf(lsfInt, 205, kAmrNbOrder);
  AmrNbReorderLsf(lsfVar, 205, kAmrNbOrder);
  // The decoder memory and lpc4 get the plain interpolated spectrum; the varied one serves the
  // synthesis alone, so random changes do not carry over.
  AmrNbCopy(lsfInt, dec->lsfPrevQ, kAmrNbOrder);
  int16_t lsp[kAmrNbOrder];
  int16_t a[kAmrNbLpcSize];
  int16_t aVar[kAmrNbLpcSize];
  AmrNbLsfToLsp(lsfInt, lsp, kAmrNbOrder);
  AmrNbLspToLpc(lsp, a);
  AmrNbLsfToLsp(lsfVar, lsp, kAmrNbOrder);
  AmrNbLspToLpc(lsp, aVar);
  for (int i = 0; i < 4; i++) {
    AmrNbCopy(a, &lpc4[i * kAmrNbLpcSize], kAmrNbLpcSize);
  }

  // Noise level from the interpolated energy, the prediction gain and the
  // mode's level adjustment.
  int16_t predictionGain = PredictionGainLog(a);
  // Updated after the variation has been computed, so that step works with the mean of earlier
  // frames.
  st->predictionGainMean =
      AmrNbAdd16(AmrNbMult16(29491, st->predictionGainMean), AmrNbMult16(3277, predictionGain));
  // All terms are brought to log2 in Q16. The constant 4 multiplies the level by 16, and the
  // prediction gain is subtracted because the synthesis filter will add it again.
  int32_t l = AmrNbShr32(logEnergyInt, 10);
  l = AmrNbAdd32(l, 4 * 65536);
  l = AmrNbSub32(l, AmrNbShl32(predictionGain, 4));
  l = AmrNbAdd32(l, AmrNbShl32(st->logEnergyAdjust, 5));
  // Splits the logarithm into a whole part, rounded down, and a 15-bit fraction: 163840, or 2.5,
  // gives e = 2 and m = 16384.
  int16_t e = static_cast<int16_t>(l >> 16);
  int16_t m = AmrNbWrap16(AmrNbSub32(l, static_cast<int32_t>(e) * 65536) >> 1);
  int16_t level = AmrNbWrap16(AmrNbPow2(e, m));
  for (int i = 0; i < 4; i++) {
    int16_t code[kAmrNbSubframe];
    // Each sub-frame draws new pulses, while level and filter stay the same and the synthesis
    // memory runs on from one to the next.
    AmrNbComfortNoiseCode(&st->noiseSeed, code);
    for (int j = 0; j < kAmrNbSubframe; j++) {
      code[j] = AmrNbMult16(level, code[j]);
    }
    AmrNbSynthesisFilter(aVar, code, &synth[i * kAmrNbSubframe], dec->synthesisMemory, true, false);
  }

  // Holds back the gain smoothing of AmrNbCodeGainAverage when speech resumes: the first calls
  // there use the unsmoothed gain until its counter reaches 40.
  dec->gainVariationHangover = 20;
  dec->averagingHangover = 0;
  if (newState == kDtxMuted) {
    int16_t n = st->framesSinceSid > 32 ? 32 : st->framesSinceSid;
    if (n <= 0) {
      n = 8;
    }
    // While muted, each frame makes its own target 256 lower than the last. In the units used here
    // that is 1/8 of a doubling, about 0.75 dB.
    st->sidPeriodInverse = AmrNbDiv16(1 << 10, AmrNbShl16(n, 10));
    st->framesSinceSid = 0;
    AmrNbCopy(st->lsp, st->lspOld, kAmrNbOrder);
    st->noiseLogEnergyOld = st->noiseLogEnergy;
    st->noiseLogEnergy = AmrNbSub16(st->noiseLogEnergy, 256);
  }
  // The interpolation restarts when new parameters were really obtained, by a valid SID or by the
  // analysis. Another SID leaves the frame count running towards muting.
  if (st->sidReceived != 0 && (st->sidValid != 0 || st->hangoverAdded != 0)) {
    st->framesSinceSid = 0;
    st->noiseDataReceived = 1;
  }
}

void AmrNbDtxActivityUpdate(AmrNbDtxDecoderState* st, const int16_t* lsf, const int16_t* synth) {
  // The index advances before the write, so it names the newest entry between calls, as
  // AnalyseHistory expects. The same holds for the energies below.
  st->lsfHistoryIndex = static_cast<int16_t>(st->lsfHistoryIndex + kAmrNbOrder);
  if (st->lsfHistoryIndex == 80) {
    st->lsfHistoryIndex = 0;
  }
  AmrNbCopy(lsf, &st->lsfHistory[st->lsfHistoryIndex], kAmrNbOrder);
  int32_t energy = 0;
  for (int i = 0; i < kAmrNbFrame; i++) {
    energy = AmrNbMac32(energy, synth[i], synth[i]);
  }
  int16_t e;
  int16_t f;
  AmrNbLog2(energy, &e, &f);
  // Log2 of the frame energy in Q10: 1024 stands for a doubling, and the 15-bit fraction is cut to
  // ten bits.
  int16_t logEnergy = AmrNbAdd16(AmrNbShl16(e, 10), static_cast<int16_t>(f >> 5));
  st->logEnergyHistoryIndex = static_cast<int16_t>(st->logEnergyHistoryIndex + 1);
  if (st->logEnergyHistoryIndex == 8) {
    st->logEnergyHistoryIndex = 0;
  }
  st->logEnergyHistory[st->logEnergyHistoryIndex] = AmrNbSub16(logEnergy, 8521);
}
