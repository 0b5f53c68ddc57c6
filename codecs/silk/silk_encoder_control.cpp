// SILK encoder control: the reset, the packet-level entry that buffers the
// caller's samples into frames at the internal rate, and the once-a-frame
// control step that chooses the internal rate, the complexity settings, the
// SNR target and the redundancy settings.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "silk_decoder.h"
#include "silk_encoder.h"
#include "silk_math.h"

namespace {

bool IsApiRate(int32_t hz) {
  static const int32_t kRates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};
  return std::find(std::begin(kRates), std::end(kRates), hz) != std::end(kRates);
}
bool IsInternalRate(int32_t hz) { return hz == 8000 || hz == 12000 || hz == 16000 || hz == 24000; }

// One row for each internal rate. snrRates holds ascending bit rates in bps whose positions pair
// with those of kSnrQ1, so both arrays must keep eight entries.
struct RateSettings {
  int32_t khz;
  int32_t lpcOrder;
  int32_t ltpRdWeightQ8;
  int32_t upRateThreshold;
  int32_t downRateThreshold;
  int32_t snrRates[8];
  int32_t fecThreshold;
};

// The up threshold of a row lies above the down threshold of the next one, which stops the rate
// from swinging back and forth: 12 kHz is left for 16 at 18000 bps, but 16 is left for 12 only
// after targets below 14000. The last row's INT32_MAX can't be reached by a target, and the first
// row's 0 lets no deficit build up.
const RateSettings kRateSettings[] = {
    {8, 10, 8, 14000, 0, {0, 8000, 9000, 11000, 13000, 16000, 22000, 100000}, 9000},
    {12, 16, 6, 18000, 10000, {0, 10000, 12000, 14000, 17000, 21000, 28000, 100000}, 12000},
    {16, 16, 5, 30000, 14000, {0, 11000, 14000, 17000, 21000, 26000, 36000, 100000}, 15000},
    {24, 16, 4, 2147483647, 25000, {0, 13000, 16000, 19000, 25000, 32000, 46000, 100000}, 18000},
};
const int32_t kSnrQ1[8] = {19, 31, 35, 39, 43, 47, 54, 64};

// A rate with no row of its own gets the 24 kHz row.
const RateSettings& SettingsFor(int khz) {
  for (const RateSettings& r : kRateSettings)
    if (r.khz == khz) return r;
  return kRateSettings[3];
}

// The integer division turns 44100 into 44, which does no harm because the internal maximum, at
// most 24, is then the smaller value.
int MinRateKhz(const SilkEncoderState* s) {
  return std::min<int>(s->apiRateHz / 1000, s->maxInternalKhz);
}

// Moves at most one step up or down the rate ladder, and only when speechFlag is 0. A step down
// fades the band out first and switches afterwards; a step up switches first and fades in
// afterwards. A non-zero transitionFrame means that a fade is running and holds back new steps.
// The caller must still apply the returned rate.
int ChooseInternalRate(SilkEncoderState* s, int32_t target) {
  // internalKhz is 0 only until the first control step, so there is no history to fade from and
  // the target alone picks the rate, within the limits.
  if (s->internalKhz == 0) {
    const int fs = target >= 25000 ? 24 : target >= 14000 ? 16 : target >= 10000 ? 12 : 8;
    return std::min(fs, MinRateKhz(s));
  }
  // The limits have fallen below the rate in use, so it drops at once, without waiting for a pause
  // or a fade.
  if (1000 * s->internalKhz > s->apiRateHz || s->internalKhz > s->maxInternalKhz)
    return MinRateKhz(s);
  int fs = s->internalKhz;
  SilkLpTransitionState& t = s->lpTransition;
  if (s->apiRateHz > 8000) {
    // Sums bps times ms below the down threshold and is capped at 0, so good times earn no credit.
    // At 16 kHz with a target of 11000 and 20 ms packets each step adds -3000 * 20 = -60000, and
    // the limit of -30000000 is reached after 500 steps.
    s->rateDeficit =
        std::min<int32_t>(0, s->rateDeficit + (target - s->downRateThreshold) * s->packetMs);
    if (s->speechFlag == 0) {
      const SilkHighBandDetectState& band = s->swbDetect;
      // The product equals 24 only at 24 kHz with wbDetected set: the input then has nothing that
      // needs the highest rate.
      if (t.transitionFrame == 0 && (s->rateDeficit <= -30000000 || band.wbDetected * fs == 24)) {
        t.transitionFrame = 1;
        t.mode = 0;
      } else if (t.transitionFrame >= 128 && t.mode == 0) {
        t.transitionFrame = 0;
        s->rateDeficit = 0;
        fs = fs == 24 ? 16 : fs == 16 ? 12 : 8;
      }
      // wbDetected also bars the step from 16 to 24 kHz, as 1 * 16 is not below 16, while the
      // lower steps stay open.
      const int up = s->internalKhz == 8 ? 12 : s->internalKhz == 12 ? 16 : 24;
      if (1000 * s->internalKhz < s->apiRateHz && target >= s->upRateThreshold &&
          band.wbDetected * s->internalKhz < 16 && up <= s->maxInternalKhz &&
          t.transitionFrame == 0) {
        // transitionFrame is left at 0 here; SetInternalRate sees mode 1 and starts the fade.
        t.mode = 1;
        s->rateDeficit = 0;
        fs = up;
      }
    }
  }
  // Ends the fade-in and clears the filter memory, which frees the ladder for another step.
  if (t.mode == 1 && t.transitionFrame >= 256 && s->speechFlag == 0) {
    t.transitionFrame = 0;
    t.state[0] = t.state[1] = 0;
  }
  return fs;
}

// The analysis buffer follows the new internal rate through the API rate.
int ConfigureResamplers(SilkEncoderState* s, int fs) {
  if (s->internalKhz == fs && s->prevApiRateHz == s->apiRateHz) return 0;
  int status = 0;
  if (s->internalKhz == 0) {
    status = SilkResamplerInit(&s->resampler, s->apiRateHz, 1000 * fs);
  } else {
    // Sized for the largest expansion, 8 kHz to 48 kHz, a factor of 6.
    int16_t carried[6 * kSilkAnalysisLength];
    // The analysis buffer holds 45 ms: two frames of 20 ms and 5 ms more, so 720 samples at 16
    // kHz.
    const int oldCount = 2 * s->frameLength + 5 * s->internalKhz;
    int count = oldCount;
    if (1000 * fs < s->apiRateHz) {
      // The history goes up to the API rate with a throwaway resampler and down again with the
      // encoder's own one, whose state then continues into the caller's next samples.
      SilkResamplerState temporary;
      status += SilkResamplerInit(&temporary, 1000 * s->internalKhz, s->apiRateHz);
      status += SilkResample(&temporary, carried, s->analysisBuffer, oldCount);
      count = oldCount * s->apiRateHz / (1000 * s->internalKhz);
      status += SilkResamplerInit(&s->resampler, s->apiRateHz, 1000 * fs);
    } else {
      std::memcpy(carried, s->analysisBuffer, static_cast<size_t>(oldCount) * sizeof carried[0]);
    }
    if (1000 * fs != s->apiRateHz)
      status += SilkResample(&s->resampler, s->analysisBuffer, carried, count);
  }
  s->prevApiRateHz = s->apiRateHz;
  return status;
}

// Clears the predictor, shaping and packet state that belongs to the old rate, then derives the
// lengths and tables of the new one. It must run after ConfigureResamplers, which still needs the
// old internalKhz and frameLength, and before SetComplexity, which scales by the new rate.
void SetInternalRate(SilkEncoderState* s, int fs) {
  if (fs == s->internalKhz) return;
  const RateSettings& r = SettingsFor(fs);
  s->gainIndexMemory = 1;
  std::memset(s->prevNlsfQ15, 0, sizeof s->prevNlsfQ15);
  std::memset(&s->prefilter, 0, sizeof s->prefilter);
  s->prefilter.lagPrev = 100;
  s->harmBoostSmoothQ16 = s->harmShapeSmoothQ16 = s->tiltSmoothQ16 = 0;
  std::memset(&s->quantizer, 0, sizeof s->quantizer);
  s->quantizer.lastLag = 100;
  s->quantizer.lastInvGainQ16 = 65536;
  std::memset(s->redundantQuantizer.outHistory, 0, sizeof s->redundantQuantizer.outHistory);
  s->redundantQuantizer.lastInvGainQ16 = 65536;
  std::memset(s->redundantSlots, 0, sizeof s->redundantSlots);
  s->lpTransition.state[0] = s->lpTransition.state[1] = 0;
  s->lpTransition.transitionFrame = s->lpTransition.mode == 1 ? 1 : 0;
  s->inputFill = s->framesInPacket = s->bytesInPacket = s->redundantOldest = 0;
  // Differs from any clamped target, so SetTargetRate can't return early and looks up the SNR in
  // the new rate's table.
  s->targetRateBps = 0;
  s->prevSignalType = 1;
  s->prevLag = 100;
  s->internalKhz = fs;
  s->frameLength = 20 * fs;
  s->subframeLength = 5 * fs;
  s->lpcOrder = r.lpcOrder;
  s->ltpRdWeightQ8 = r.ltpRdWeightQ8;
  s->pitchLookahead = 2 * fs;
  s->pitchWindowLength = 24 * fs;
  s->nlsfCodebooks[0] = &SilkNlsfCodebookFor(fs, 0);
  s->nlsfCodebooks[1] = &SilkNlsfCodebookFor(fs, 1);
  s->upRateThreshold = r.upRateThreshold;
  s->downRateThreshold = r.downRateThreshold;
  s->firstFrame = 1;
}

// Look-ahead and warping scale with the internal rate: level 1 at 16 kHz gives 5 * 16 = 80 samples
// and 983 * 16 = 15728.
int SetComplexity(SilkEncoderState* s, int level) {
  struct Level {
    int32_t shapeOrder, lookaheadPerKhz, delayedPaths, interpolateNlsf, survivors, warpPerKhz;
    int32_t pitchThresholdQ16, pitchWhitenOrder, ltpFastQuant;
  };
  static const Level kLevels[3] = {{8, 3, 1, 0, 2, 0, 52429, 6, 1},
                                   {12, 5, 2, 0, 4, 983, 49152, 12, 0},
                                   {16, 5, 4, 1, 16, 983, 45875, 16, 0}};
  const bool valid = level >= 0 && level <= 2;
  // A refused level keeps the settings in force; before any, those of level
  // 0, so that the encoder never runs without shaping order or survivors.
  if (!valid && s->shapeOrder != 0) return kSilkErrorComplexity;
  const Level& l = kLevels[valid ? level : 0];
  s->complexityLevel = valid ? level : 0;
  s->shapeOrder = l.shapeOrder;
  s->shapeLookahead = l.lookaheadPerKhz * s->internalKhz;
  s->delayedPaths = l.delayedPaths;
  s->interpolateNlsf = l.interpolateNlsf;
  s->nlsfSurvivors = l.survivors;
  s->warpQ16 = l.warpPerKhz * s->internalKhz;
  s->pitchComplexity = s->complexityLevel;
  s->pitchThresholdQ16 = l.pitchThresholdQ16;
  // The whitening order can't exceed the LPC order, so level 2 uses 10 rather than 16 at 8 kHz.
  s->pitchWhitenOrder = std::min(l.pitchWhitenOrder, s->lpcOrder);
  s->ltpFastQuant = l.ltpFastQuant;
  return valid ? 0 : kSilkErrorComplexity;
}

// Interpolates linearly between table points. At 16 kHz a target of 20000 lies between 17000 and
// 21000: fracQ6 = (3000 << 6) / 4000 = 48, and the SNR is (39 << 6) + 48 * 4 = 2688, or 21.0 in
// Q7.
void SetTargetRate(SilkEncoderState* s, int32_t target) {
  if (target == s->targetRateBps) return;
  s->targetRateBps = target;
  const int32_t* table = SettingsFor(s->internalKhz).snrRates;
  for (int k = 1; k < 8; ++k) {
    if (target < table[k]) {
      const int32_t fracQ6 = ((target - table[k - 1]) << 6) / (table[k] - table[k - 1]);
      s->snrTargetQ7 = (kSnrQ1[k - 1] << 6) + fracQ6 * (kSnrQ1[k] - kSnrQ1[k - 1]);
      return;
    }
  }
}

// Uses the target rate, internal rate and loss already stored by the control step. Redundancy
// stays on only if requested, with the target at or above fecThreshold and a loss above 1 percent.
int SetupRedundancy(SilkEncoderState* s) {
  const int status = s->fecRequested < 0 || s->fecRequested > 1 ? kSilkErrorFec : 0;
  s->redundantActive = s->fecRequested;
  if (s->targetRateBps >= SettingsFor(s->internalKhz).fecThreshold) {
    // More loss means a smaller gain increase and a larger SNR compensation: 10 percent gives 8 -
    // 5 = 3 and 1536 - 384 = 1152, which is 4.5 in Q8. From 16 percent on the increase is 0.
    s->redundantGainIncrease = std::max(0, 8 - (s->lossPercent >> 1));
    if (s->redundantActive == 1 && s->lossPercent > 1) {
      s->fecSnrCompQ8 = 1536 - (s->redundantGainIncrease << 7);
      return status;
    }
  }
  s->fecSnrCompQ8 = 0;
  s->redundantActive = 0;
  return status;
}

}  // namespace

// Runs the samples through three cascaded biquads and compares what is left with a mean square of
// 10. Both result flags stay set once raised, until the encoder is initialised again.
void SilkHighBandDetect(SilkHighBandDetectState* d, const int16_t* samples, int count) {
  static const int16_t kNumerators[3][3] = {{575, -948, 575}, {575, -221, 575}, {575, 104, 575}};
  static const int16_t kDenominators[3][2] = {{14613, 6868}, {12883, 7337}, {11586, 7911}};
  const int n = std::clamp(count, 0, kSilkMaxFrameLength);
  int16_t high[kSilkMaxFrameLength];
  std::memcpy(high, samples, static_cast<size_t>(n) * sizeof samples[0]);
  for (int section = 0; section < 3; ++section)
    SilkBiquad(high, kNumerators[section], kDenominators[section], d->biquadState[section], n);
  int32_t energy = 0;
  int shift = 0;
  SilkEnergyWithShift(high, n, &energy, &shift);
  // The energy comes back shifted right by shift, so the threshold takes the same shift.
  if (energy > ((10 * n) >> shift)) {
    d->samplesAbove += count;
    // Quiet blocks count back down, so short bursts don't add up; 7200 net samples are 300 ms at
    // 24 kHz.
    if (d->samplesAbove > 7200) d->swbDetected = 1;
  } else {
    d->samplesAbove = std::max(0, d->samplesAbove - count);
  }
  if (d->activeSpeechMs > 15000 && d->swbDetected == 0) d->wbDetected = 1;
}

// The order of the steps matters: choose the rate, carry the history over, reset for the rate,
// then set complexity, SNR and redundancy, each of which reads what came before. Error codes may
// be added together, and a bad loss or DTX value replaces the sum.
int SilkApplyEncControl(SilkEncoderState* s, int packetMs, int32_t targetRateBps, int lossPercent,
                        int dtx, int complexity) {
  // The settings hold until a frame has been encoded. For further pieces of the same frame only a
  // changed API rate matters, since the resampler depends on it.
  if (s->controlledThisPacket != 0) {
    if (s->apiRateHz != s->prevApiRateHz && s->internalKhz > 0)
      return ConfigureResamplers(s, s->internalKhz);
    return 0;
  }
  const int fs = ChooseInternalRate(s, targetRateBps);
  int status = ConfigureResamplers(s, fs);
  if (packetMs % 20 == 0 && packetMs >= 20 && packetMs <= 100) {
    if (packetMs != s->packetMs) {
      s->packetMs = packetMs;
      // Redundant data made for the old packet length is no longer marked for use.
      s->redundantSlots[0].use = s->redundantSlots[1].use = 0;
    }
  } else {
    status += kSilkErrorPacketSize;
  }
  SetInternalRate(s, fs);
  status += SetComplexity(s, complexity);
  SetTargetRate(s, targetRateBps);
  if (lossPercent < 0 || lossPercent > 100) status = kSilkErrorLoss;
  s->lossPercent = lossPercent;
  status += SetupRedundancy(s);
  s->dtxRequested = dtx;
  if (dtx < 0 || dtx > 1) status = kSilkErrorDtx;
  s->controlledThisPacket = 1;
  return status;
}

// Returns null when the allocation fails. The settings reported by the initialisation are dropped.
SilkEncoderState* SilkEncoderCreate() {
  SilkEncoderState* state = new (std::nothrow) SilkEncoderState;
  if (state != nullptr) {
    SilkEncControl control;
    SilkInitEncoder(state, &control);
  }
  return state;
}

void SilkEncoderDestroy(SilkEncoderState* state) { delete state; }

int SilkInitEncoder(SilkEncoderState* state, SilkEncControl* control) {
  // Zero also serves as "not set yet": internalKhz 0 marks the first rate choice and shapeOrder 0
  // the first complexity setting.
  std::memset(state, 0, sizeof *state);
  state->firstFrame = 1;
  state->gainIndexMemory = 1;
  SilkVadReset(&state->vad);
  state->hpSmooth1Q15 = state->hpSmooth2Q15 = 200844;  // 70 Hz
  // 65536 is 1.0 in Q16, a neutral starting gain.
  state->quantizer.lastInvGainQ16 = 65536;
  state->redundantQuantizer.lastInvGainQ16 = 65536;
  return SilkQueryEncoder(state, control);
}

// Reports the values in force, so the bit rate is the clamped one and, before the first encode,
// rates and packet size read as 0.
int SilkQueryEncoder(const SilkEncoderState* state, SilkEncControl* control) {
  control->apiRateHz = state->apiRateHz;
  control->maxInternalRateHz = state->maxInternalKhz * 1000;
  control->packetSamples = state->packetMs * state->apiRateHz / 1000;
  control->bitRateBps = state->targetRateBps;
  control->lossPercent = state->lossPercent;
  control->complexitySetting = state->complexityLevel;
  control->inBandFec = state->fecRequested;
  control->dtx = state->dtxRequested;
  return 0;
}

// Takes whole multiples of 10 ms, at most one packet per call. *byteCount is the payload capacity
// on entry and the bytes written on return, 0 while no packet is complete; the early error returns
// leave it untouched.
int SilkEncode(SilkEncoderState* s, const SilkEncControl* control, const int16_t* samples,
               int sampleCount, uint8_t* payload, int16_t* byteCount) {
  const int32_t apiRate = control->apiRateHz;
  if (!IsApiRate(apiRate) || !IsInternalRate(control->maxInternalRateHz)) return kSilkErrorRate;
  s->apiRateHz = apiRate;
  // Gives the kHz value for the four accepted rates without a division: 24000 >> 10 is 23, plus 1
  // is 24.
  s->maxInternalKhz = (control->maxInternalRateHz >> 10) + 1;
  s->fecRequested = control->inBandFec;
  const int packetMs =
      static_cast<int>(static_cast<int64_t>(control->packetSamples) * 1000 / apiRate);
  // Multiplying back exposes a remainder: at 44100 Hz 441 samples pass as 10 ms, while 440 give 0
  // and are refused.
  const int tenMs = static_cast<int>(static_cast<int64_t>(sampleCount) * 100 / apiRate);
  if (sampleCount < 0 ||
      static_cast<int64_t>(tenMs) * apiRate != static_cast<int64_t>(sampleCount) * 100)
    return kSilkErrorInputLength;
  const int32_t target = std::clamp<int32_t>(control->bitRateBps, 5000, 100000);
  int status = SilkApplyEncControl(s, packetMs, target, control->lossPercent, control->dtx,
                                   control->complexitySetting);
  if (status != 0) return status;
  // Checked against the stored packet length, so it has to follow the control step that validates
  // it.
  if (static_cast<int64_t>(sampleCount) * 1000 > static_cast<int64_t>(s->packetMs) * apiRate)
    return kSilkErrorInputLength;
  // Only needed where 24 kHz is within reach, and only until one of the flags is set.
  if (std::min(apiRate, 1000 * s->maxInternalKhz) == 24000 && s->swbDetect.swbDetected == 0 &&
      s->swbDetect.wbDetected == 0)
    SilkHighBandDetect(&s->swbDetect, samples, sampleCount);
  int16_t outBytes = 0;
  while (true) {
    const int need = s->frameLength - s->inputFill;
    int take = 0;
    int used = 0;
    if (apiRate == 1000 * s->internalKhz) {
      take = used = std::min(need, sampleCount);
      std::memcpy(s->inputBuffer + s->inputFill, samples,
                  static_cast<size_t>(take) * sizeof samples[0]);
    } else {
      // What is left of the call, not the whole call: a second frame in one
      // call must not resample past the caller's samples.
      const int tenMsLeft = static_cast<int>(static_cast<int64_t>(sampleCount) * 100 / apiRate);
      // Counts in internal samples, then converts back to caller samples. Whole 10 ms blocks keep
      // the division exact: 320 samples at 16 kHz take 320 * 44100 / 16000 = 882.
      take = std::min(need, 10 * tenMsLeft * s->internalKhz);
      used = take * apiRate / (1000 * s->internalKhz);
      status += SilkResample(&s->resampler, s->inputBuffer + s->inputFill, samples, used);
    }
    samples += used;
    sampleCount -= used;
    s->inputFill += take;
    // A partly filled frame waits in inputBuffer for the next call.
    if (s->inputFill < s->frameLength) break;
    // A packet completes at most once per call, so the payload is written
    // by the frame that finds outBytes still 0.
    if (outBytes == 0) {
      outBytes = *byteCount;
      status = SilkEncodeFrame(s, payload, &outBytes, s->inputBuffer);
    } else {
      // The packet is already in payload, so this frame is given a capacity of 0.
      int16_t none = 0;
      status = SilkEncodeFrame(s, payload, &none, s->inputBuffer);
    }
    s->inputFill = 0;
    // Lets the next call run the full control step; further frames within this call keep the
    // current settings.
    s->controlledThisPacket = 0;
    if (sampleCount == 0) break;
  }
  *byteCount = outBytes;
  // During DTX the caller is told that there is nothing to send, although the frame went through
  // the encoder and updated its state.
  if (s->dtxRequested != 0 && s->dtxActive != 0) *byteCount = 0;
  return status;
}
