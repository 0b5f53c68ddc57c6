// AMR-WB decoder side of discontinuous transmission: the per-frame comfort
// noise decision, the comfort-noise generator (ISFs and energy from SID
// frames, interpolated between updates, optionally dithered, muted when
// updates stop) and the history that speech frames leave for a SID first.
#include <algorithm>
#include <new>

#include "amrwb_dec_internal.h"
#include "amrwb_tables.h"

namespace {

// Frames that are neither SID nor no-data reload the countdown hangoverLeft with this value.
constexpr int16_t kHangover = 7;
constexpr int16_t kMuteAfterFrames = 50;
constexpr int kElapsedThreshold = 30;

bool IsSid(int receiveType) {
  return receiveType == kAmrWbRxSidFirst || receiveType == kAmrWbRxSidUpdate ||
         receiveType == kAmrWbRxSidBad;
}

// Twice the newest history row counted: the far end added a hangover, so
// the noise comes from the last eight speech frames.
void NoiseFromHistory(AmrWbDtxDecState* st) {
  // The slot after the newest one holds the oldest row, so the copy pushes that row out of the
  // average. historyIndex stays put, and the next speech frame overwrites the copy.
  const int next = (st->historyIndex + 1) % kAmrWbDtxHistory;
  std::copy_n(st->isfHistory[st->historyIndex], 16, st->isfHistory[next]);
  st->logEnergyHistory[next] = st->logEnergyHistory[st->historyIndex];
  int16_t energy = 0;
  int32_t isfSum[16] = {};
  for (int r = 0; r < kAmrWbDtxHistory; ++r) {
    energy = AmrWbAdd16(energy, st->logEnergyHistory[r]);
    for (int j = 0; j < 16; ++j) isfSum[j] += st->isfHistory[r][j];
  }
  // History entries are log2 energies in Q7, so the sum of eight is eight times their mean;
  // halving it gives the mean in Q9, and 1024 adds 2.0. Eight entries of 3500 give 28000, then
  // 14000, then 15024.
  energy = AmrWbAdd16(static_cast<int16_t>(energy >> 1), 1024);
  st->noiseLogEnergy = std::max<int16_t>(energy, 0);
  for (int j = 0; j < 16; ++j) st->noiseIsf[j] = static_cast<int16_t>(isfSum[j] >> 3);
}

// Gives 1 / frames in Q15 as the ratio of 1024 to frames * 1024: 8 frames give 1024 / 8192, or
// 4096. Callers must pass at least 1, since 0 would be a zero divisor; gaps above 32 frames count
// as 32.
int16_t PeriodInverse(int16_t frames) {
  const int16_t n = std::min<int16_t>(frames, 32);
  return AmrWbDiv16(1024, AmrWbShl16(n, 10));
}

// Consumes seven parameters: five ISF indices, the energy index and the dither flag. It must run
// before framesSinceSid is cleared, because that count is the length of the coming interpolation.
void ReadSid(AmrWbDtxDecState* st, const int16_t** params) {
  const int16_t* p = *params;
  st->sidPeriodInverse =
      st->framesSinceSid < 2 ? int16_t{16384} : PeriodInverse(st->framesSinceSid);
  AmrWbSidIsfDecode(p, st->noiseIsf);
  // The index is scaled to Q9 and divided by 2.625: index 10 becomes 5120 and then 1950, a log2
  // value of about 3.8.
  st->noiseLogEnergy = AmrWbMult16(AmrWbShl16(p[5], 9), 12483);
  st->ditherFlag = p[6];
  *params = p + 7;
  // Right after speech, or before any noise data, there is nothing meaningful to fade from, so
  // both ends of the interpolation are set to the new values.
  if (st->noiseDataReceived == 0 || st->prevDtxDecision == kAmrWbDtxSpeech) {
    std::copy_n(st->noiseIsf, 16, st->noiseIsfOld);
    st->noiseLogEnergyOld = st->noiseLogEnergy;
  }
}

// 256 samples of white noise at the level of logEnergy (Q24, log2 + 2).
void NoiseExcitation(AmrWbDtxDecState* st, int32_t logEnergy, int16_t* exc) {
  // Shifting Q24 down to Q15 but reading the integer part from bit 16 halves the logarithm, which
  // turns energy into amplitude: a log2 energy of 10 gives exponent 5.
  logEnergy = AmrWbShr32(logEnergy, 9);
  const int16_t exponent = static_cast<int16_t>(logEnergy >> 16);
  const int16_t mantissa = static_cast<int16_t>((logEnergy - (AmrWbDeposit16(exponent))) >> 1);
  int32_t level32 = AmrWbPow2(static_cast<int16_t>(exponent + 15), mantissa);
  const int16_t s = AmrWbNorm32(level32);
  level32 = AmrWbShl32(level32, s);
  const int16_t levelExp = static_cast<int16_t>(15 - s);
  const int16_t level = static_cast<int16_t>(level32 >> 16);
  for (int i = 0; i < kAmrWbFrame; ++i)
    exc[i] = static_cast<int16_t>(AmrWbRandom(&st->excitationSeed) >> 4);
  int16_t exp;
  int32_t energy = AmrWbDotProductNorm(exc, exc, kAmrWbFrame, &exp);
  AmrWbInvSqrtNorm(&energy, &exp);
  const int16_t gain = AmrWbMult16(level, static_cast<int16_t>(energy >> 16));
  // The noise was normalised to unit energy over the whole frame; 4 is log2 of sqrt(256) and makes
  // that a per-sample level. The clamp keeps the shift count below valid for 32-bit values.
  exp = static_cast<int16_t>(std::clamp(exp + levelExp + 4, -31, 31));
  for (int i = 0; i < kAmrWbFrame; ++i) {
    const int32_t v = AmrWbMult16(exc[i], gain);
    exc[i] = AmrWbWrap16(exp >= 0 ? v * (int64_t{1} << exp) : v >> -exp);
  }
}

// The sum of two halved draws fits 16 bits and favours small offsets over large ones. Each call
// advances the seed twice.
int16_t DitherPair(int16_t* seed) {
  const int16_t first = static_cast<int16_t>(AmrWbRandom(seed) >> 1);
  return AmrWbAdd16(first, static_cast<int16_t>(AmrWbRandom(seed) >> 1));
}

}  // namespace

int AmrWbDtxDecCreate(AmrWbDtxDecState** st) {
  if (st == nullptr) return -1;
  *st = new (std::nothrow) AmrWbDtxDecState();
  if (*st == nullptr) return -1;
  AmrWbDtxDecReset(*st, kAmrWbIsfReset);
  return 0;
}

void AmrWbDtxDecReset(AmrWbDtxDecState* st, const int16_t* isf) {
  for (auto& row : st->isfHistory) std::copy_n(isf, 16, row);
  std::copy_n(isf, 16, st->noiseIsf);
  std::copy_n(isf, 16, st->noiseIsfOld);
  std::fill_n(st->logEnergyHistory, kAmrWbDtxHistory, 3500);
  st->sidPeriodInverse = 8192;
  st->noiseLogEnergy = st->noiseLogEnergyOld = 3500;
  st->excitationSeed = st->ditherSeed = 21845;
  st->historyIndex = 0;
  st->ditherFlag = 0;
  st->framesSinceSid = 0;
  // Starting at the cap, above kElapsedThreshold, makes a SID first that arrives straight after a
  // reset take its noise from the history rows.
  st->framesSinceAnalysis = 127;
  st->prevDtxDecision = kAmrWbDtxSpeech;
  st->noiseDataReceived = 0;
  st->hangoverLeft = kHangover;
  st->sidReceived = st->sidValid = st->hangoverAdded = 0;
}

// Call once per frame, speech included, because the counters track speech frames too.
// prevDtxDecision is read here but must be updated by the frame decoder only after the frame is
// finished.
int AmrWbDtxReceiveDecision(AmrWbDtxDecState* st, int receiveType) {
  const bool inNoise = st->prevDtxDecision != kAmrWbDtxSpeech;
  const bool missing = receiveType == kAmrWbRxSpeechLost || receiveType == kAmrWbRxSpeechBad ||
                       receiveType == kAmrWbRxNoData;
  int decision = kAmrWbDtxSpeech;
  if (IsSid(receiveType) || (inNoise && missing)) {
    st->framesSinceSid = AmrWbAdd16(st->framesSinceSid, 1);
    // Muting has to latch: AmrWbDtxDecode clears framesSinceSid on muted frames, so without this
    // test the next lost frame would count as 1 and bring the noise back.
    const bool stayMuted = st->prevDtxDecision == kAmrWbDtxMuted &&
                           (receiveType == kAmrWbRxSpeechLost || receiveType == kAmrWbRxSidFirst ||
                            receiveType == kAmrWbRxSidBad || receiveType == kAmrWbRxNoData);
    decision = stayMuted || st->framesSinceSid > kMuteAfterFrames ? kAmrWbDtxMuted : kAmrWbDtxNoise;
  } else {
    st->framesSinceSid = 0;
  }
  // Keeps the very first update from being taken for the end of a long speech run.
  if (st->noiseDataReceived == 0 && receiveType == kAmrWbRxSidUpdate) st->framesSinceAnalysis = 0;
  if (st->framesSinceAnalysis < 127) ++st->framesSinceAnalysis;
  st->hangoverAdded = 0;
  if (!IsSid(receiveType) && receiveType != kAmrWbRxNoData) {
    st->hangoverLeft = kHangover;
  } else if (st->framesSinceAnalysis > kElapsedThreshold) {
    st->hangoverAdded = 1;
    st->framesSinceAnalysis = 0;
    st->hangoverLeft = 0;
  } else if (st->hangoverLeft == 0) {
    st->framesSinceAnalysis = 0;
  } else {
    --st->hangoverLeft;
  }
  if (decision != kAmrWbDtxSpeech) {
    st->sidReceived = st->sidValid = 0;
    if (receiveType == kAmrWbRxSidFirst) {
      st->sidReceived = 1;
    } else if (receiveType == kAmrWbRxSidUpdate) {
      st->sidReceived = st->sidValid = 1;
    } else if (receiveType == kAmrWbRxSidBad) {
      st->sidReceived = 1;
      // A damaged SID must not replace the noise by the history average; the current parameters
      // are held and framesSinceSid runs on towards muting.
      st->hangoverAdded = 0;
    }
  }
  return decision;
}

void AmrWbDtxDecode(AmrWbDtxDecState* st, int16_t* exc, int frameDtxState, int16_t* isf,
                    const int16_t** params) {
  // The history average has to land in the current parameters before they are copied to the old
  // ones, so that a SID first yields a constant level.
  if (st->hangoverAdded != 0 && st->sidReceived != 0) NoiseFromHistory(st);
  if (st->sidReceived != 0) {
    std::copy_n(st->noiseIsf, 16, st->noiseIsfOld);
    st->noiseLogEnergyOld = st->noiseLogEnergy;
    if (st->sidValid != 0) {
      ReadSid(st, params);
      // Zero elapsed frames give the new parameters no weight yet, so the noise moves from the old
      // ones to them over the following frames.
      st->framesSinceSid = 0;
    }
  }
  // k is the Q14 weight of the newest parameters. With updates 8 frames apart and 4 frames
  // elapsed, 4096 * 4096 in Q15 is 512, times 16 is 8192, or one half. The cap at 1024 holds the
  // target once the period has passed.
  int16_t k = AmrWbMult16(AmrWbShl16(st->framesSinceSid, 10), st->sidPeriodInverse);
  k = static_cast<int16_t>(std::min<int16_t>(k, 1024) * 16);
  const int16_t kOld = static_cast<int16_t>(16384 - k);
  int32_t logEnergy = AmrWbMac32(AmrWbMult32(k, st->noiseLogEnergy), kOld, st->noiseLogEnergyOld);
  for (int i = 0; i < 16; ++i)
    isf[i] = AmrWbShl16(
        AmrWbAdd16(AmrWbMult16(k, st->noiseIsf[i]), AmrWbMult16(kOld, st->noiseIsfOld[i])), 1);
  if (st->ditherFlag != 0) AmrWbNoiseDither(isf, &logEnergy, &st->ditherSeed);
  NoiseExcitation(st, logEnergy, exc);
  // Each muted frame lowers the target by 64 in Q9, an eighth of a log2 step or about 0.4 dB, and
  // restarts the fade from the previous target.
  if (frameDtxState == kAmrWbDtxMuted) {
    st->sidPeriodInverse = PeriodInverse(std::max<int16_t>(st->framesSinceSid, 1));
    st->framesSinceSid = 0;
    st->noiseLogEnergyOld = st->noiseLogEnergy;
    st->noiseLogEnergy = AmrWbSub16(st->noiseLogEnergy, 64);
  }
  if (st->sidReceived != 0 && (st->sidValid != 0 || st->hangoverAdded != 0)) {
    st->framesSinceSid = 0;
    st->noiseDataReceived = 1;
  }
}

void AmrWbSidIsfDecode(const int16_t* indices, int16_t* isf) {
  std::copy_n(kAmrWbSidIsf0to1 + indices[0] * 2, 2, isf);
  std::copy_n(kAmrWbSidIsf2to4 + indices[1] * 3, 3, isf + 2);
  std::copy_n(kAmrWbSidIsf5to7 + indices[2] * 3, 3, isf + 5);
  std::copy_n(kAmrWbSidIsf8to11 + indices[3] * 4, 4, isf + 8);
  std::copy_n(kAmrWbSidIsf12to15 + indices[4] * 4, 4, isf + 12);
  for (int i = 0; i < 16; ++i) isf[i] = AmrWbAdd16(isf[i], kAmrWbSidMeanIsf[i]);
  AmrWbIsfMinDistance(isf, 128, 16);
}

// The energy moves by at most about 0.3 of a log2 step and is held at or above zero.
void AmrWbNoiseDither(int16_t* isf, int32_t* logEnergy, int16_t* seed) {
  *logEnergy = std::max(AmrWbAdd32(*logEnergy, AmrWbMult32(DitherPair(seed), 75)), 0);
  const int16_t first = AmrWbAdd16(isf[0], AmrWbMultRound16(DitherPair(seed), 256));
  isf[0] = std::max<int16_t>(first, 128);
  for (int i = 1; i < 15; ++i) {
    const int16_t t =
        AmrWbAdd16(isf[i], AmrWbMultRound16(DitherPair(seed), static_cast<int16_t>(256 + 2 * i)));
    // Works upwards, so each value is kept 448 above its already dithered neighbour: with 1000
    // below, 1300 becomes 1448.
    isf[i] = AmrWbSub16(t, isf[i - 1]) < 448 ? AmrWbAdd16(isf[i - 1], 448) : t;
  }
  isf[14] = std::min<int16_t>(isf[14], 16384);
}

void AmrWbDtxActivityUpdate(AmrWbDtxDecState* st, const int16_t* isf, const int16_t* exc) {
  // Advancing before writing keeps historyIndex on the newest row, which NoiseFromHistory relies
  // on.
  st->historyIndex = static_cast<int16_t>((st->historyIndex + 1) % kAmrWbDtxHistory);
  std::copy_n(isf, 16, st->isfHistory[st->historyIndex]);
  int32_t energy = 0;
  for (int i = 0; i < kAmrWbFrame; ++i) energy = AmrWbMac32(energy, exc[i], exc[i]);
  int16_t e, m;
  AmrWbLog2(AmrWbShr32(energy, 1), &e, &m);
  // Stores log2 of the mean sample energy in Q7; 1024 is log2(256) in that format. If every sample
  // is 64, the energy is 2^20 and the entry is 2560 - 1024 = 1536, or 12.
  st->logEnergyHistory[st->historyIndex] =
      AmrWbSub16(AmrWbAdd16(AmrWbShl16(e, 7), static_cast<int16_t>(m >> 8)), 1024);
}
