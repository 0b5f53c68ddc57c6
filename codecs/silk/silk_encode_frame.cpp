// SILK frame encoder: analysis of one 20 ms frame at the internal rate
// (activity, short-term prediction, gains), quantisation of its parameters
// and excitation, range coding into the open packet, and the packet's end
// with its terminator.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "silk_decoder.h"
#include "silk_encoder.h"
#include "silk_lpc.h"
#include "silk_math.h"

namespace {

constexpr int kMaxWindow = kSilkMaxFrameLength + kSilkMaxOrder;

// Autocorrelation LPC (Levinson) of a windowed stretch, as predictor
// coefficients p[j]: x[n] ~ sum p[j] x[n - 1 - j].
void AnalyseLpc(const int16_t* x, int length, int order, double* p) {
  double w[kMaxWindow + 2 * kSilkMaxFrameLength];
  for (int i = 0; i < length; ++i)
    w[i] = x[i] * (0.54 - 0.46 * std::cos(2 * M_PI * (i + 0.5) / length));
  double r[kSilkMaxOrder + 1];
  for (int k = 0; k <= order; ++k) {
    double sum = 0;
    for (int i = k; i < length; ++i) sum += w[i] * w[i - k];
    r[k] = sum * std::exp(-0.5 * (0.02 * k) * (0.02 * k));
  }
  r[0] = r[0] * 1.0001 + 1e-9 + length;
  double a[kSilkMaxOrder] = {};
  double err = r[0];
  for (int m = 0; m < order; ++m) {
    double acc = r[m + 1];
    for (int j = 0; j < m; ++j) acc -= a[j] * r[m - j];
    const double k = acc / err;
    double prev[kSilkMaxOrder];
    std::memcpy(prev, a, sizeof prev);
    a[m] = k;
    for (int j = 0; j < m; ++j) a[j] = prev[j] - k * prev[m - 1 - j];
    err *= 1 - k * k;
  }
  std::memcpy(p, a, sizeof(double) * static_cast<size_t>(order));
}

// NLSFs of the autocorrelation LPC of n samples (order before them readable).
void AnalyseNlsfs(const int16_t* x, int n, int order, int32_t* nlsfQ15) {
  double p[kSilkMaxOrder];
  AnalyseLpc(x - order, n + order, order, p);
  int32_t aQ16[kSilkMaxOrder];
  for (int j = 0; j < order; ++j)
    aQ16[j] = static_cast<int32_t>(std::lround(std::clamp(p[j], -15.0, 15.0) * 65536));
  SilkBandwidthExpand32(aQ16, order, 65533);
  SilkLpcToNlsf(nlsfQ15, aQ16, order);
}

// Energy of the residual of n samples through the LPC of the given NLSFs.
double ResidualEnergy(const int16_t* x, int n, const int32_t* nlsfQ15, int order) {
  int16_t aQ12[kSilkMaxOrder];
  SilkNlsfToStableLpc(nlsfQ15, aQ12, order);
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    double pred = 0;
    for (int j = 0; j < order; ++j) pred += aQ12[j] * static_cast<double>(x[i - 1 - j]);
    const double e = x[i] - pred / 4096;
    sum += e * e;
  }
  return sum;
}

void InterpolateNlsfs(const int32_t* prev, const int32_t* nlsf, int k, int order, int32_t* out) {
  for (int i = 0; i < order; ++i) out[i] = prev[i] + (((nlsf[i] - prev[i]) * k) >> 2);
}

// Whether the first half of the frame does better with NLSFs between the
// previous frame's and the second half's: the factor (0..3), or 4 with the
// whole frame's NLSFs.
int ChooseInterpolation(const SilkEncoderState* s, const int16_t* x, int32_t* nlsfQ15) {
  const int order = s->lpcOrder;
  const int half = s->frameLength / 2;
  AnalyseNlsfs(x, s->frameLength, order, nlsfQ15);
  if (s->interpolateNlsf == 0 || s->firstFrame != 0) return 4;
  int32_t second[kSilkMaxOrder];
  AnalyseNlsfs(x + half, half, order, second);
  double best = ResidualEnergy(x, half, nlsfQ15, order);
  int factor = 4;
  for (int k = 3; k >= 0; --k) {
    int32_t first[kSilkMaxOrder];
    InterpolateNlsfs(s->prevNlsfQ15, second, k, order, first);
    const double energy = ResidualEnergy(x, half, first, order);
    if (energy < best) {
      best = energy;
      factor = k;
    }
  }
  if (factor < 4) std::memcpy(nlsfQ15, second, sizeof second);
  return factor;
}

void QuantizeNlsfs(SilkEncoderState* s, SilkEncoderFrameControl* c, const int16_t* x) {
  const int order = s->lpcOrder;
  int32_t nlsf[kSilkMaxOrder];
  const int factor = ChooseInterpolation(s, x, nlsf);
  const int32_t a = s->speechActivityQ8;
  int32_t mu = 0;
  int32_t fluctuation = 0;
  if (c->signalType == 0) {
    mu = 66 + ((57148 * a) >> 16) - a;
    fluctuation = 6554 + ((13120 * a) >> 16) - 13 * a;
  } else {
    mu = 164 + ((31982 * a) >> 16) - a;
    fluctuation = 13107 + ((26240 * a) >> 16) - 26 * a;
  }
  mu = std::max(mu, 1);
  int32_t weights[kSilkMaxOrder];
  SilkNlsfWeights(weights, nlsf, order);
  if (factor < 4) {
    int32_t first[kSilkMaxOrder], firstWeights[kSilkMaxOrder];
    InterpolateNlsfs(s->prevNlsfQ15, nlsf, factor, order, first);
    SilkNlsfWeights(firstWeights, first, order);
    for (int i = 0; i < order; ++i)
      weights[i] = (weights[i] >> 1) + SilkMulShr16(firstWeights[i], (factor * factor) << 11);
  }
  const SilkNlsfCodebook& book = *s->nlsfCodebooks[c->signalType];
  SilkNlsfQuantize(c->indices.nlsfIndex, nlsf, book, s->prevNlsfQ15, weights, mu, fluctuation,
                   s->nlsfSurvivors, s->firstFrame == 0);
  c->indices.nlsfInterp = factor;
  SilkNlsfToStableLpc(nlsf, c->lpcQ12[1], order);
  if (factor < 4) {
    int32_t first[kSilkMaxOrder];
    InterpolateNlsfs(s->prevNlsfQ15, nlsf, factor, order, first);
    SilkNlsfToStableLpc(first, c->lpcQ12[0], order);
  } else {
    std::memcpy(c->lpcQ12[0], c->lpcQ12[1], sizeof c->lpcQ12[0]);
  }
  std::memcpy(s->prevNlsfQ15, nlsf, sizeof nlsf);
}

// The short-term residual of the frame and of the frame before it, with the
// frame's quantised LPC.
void ShortTermResidual(const SilkEncoderState* s, const SilkEncoderFrameControl& c,
                       const int16_t* x, int16_t* residual) {
  const int length = s->frameLength;
  const int order = s->lpcOrder;
  for (int n = -length + order; n < length; ++n) {
    double pred = 0;
    for (int j = 0; j < order; ++j) pred += c.lpcQ12[1][j] * double(x[n - 1 - j]);
    residual[length + n] = SilkClip16(static_cast<int32_t>(std::lround(x[n] - pred / 4096)));
  }
}

// The scaling of the LTP state at a packet's start: the more the frame
// leans on the past and the more loss is expected, the less of the past a
// lost packet can carry into the next.
void ChooseLtpScale(SilkEncoderState* s, SilkEncoderFrameControl* c) {
  static const int32_t kThresholdsQ15[11] = {31129, 26214, 16384, 13107, 9830, 6554,
                                             4915,  3276,  2621,  2458,  0};
  s->hpLtpGainQ7 = std::max(c->ltpCodingGainQ7 - s->prevLtpGainQ7, 0) + (s->hpLtpGainQ7 >> 1) +
                   (s->hpLtpGainQ7 & 1);
  s->prevLtpGainQ7 = c->ltpCodingGainQ7;
  const int32_t g = ((((c->ltpCodingGainQ7 >> 1) + (s->hpLtpGainQ7 >> 1)) >> 2) + 1) >> 1;
  const int32_t limit = SilkSigmoid(g - 96);
  int index = 0;
  if (s->framesInPacket == 0) {
    const int n = s->lossPercent + s->packetMs / 20;
    if (limit > kThresholdsQ15[std::clamp(n - 1, 0, 10)]) {
      index = 2;
    } else if (limit > kThresholdsQ15[std::clamp(n, 0, 10)]) {
      index = 1;
    }
  }
  c->indices.ltpScaleIndex = index;
  c->ltpScaleQ14 = kSilkLtpScalesQ14[index];
}

// Energy of the short-term residual of each subframe.
void SubframeEnergies(const SilkEncoderState* s, const int16_t* residual, double* energy) {
  for (int k = 0; k < kSilkSubframes; ++k) {
    const int16_t* r = residual + k * s->subframeLength;
    energy[k] = 0;
    for (int i = 0; i < s->subframeLength; ++i) energy[k] += double(r[i]) * r[i];
  }
}

// The voiced frame's LTP and its coding gain (Q7, about 128 per dB); the
// subframe energies become those of the residual the LTP leaves.
void PredictLongTerm(SilkEncoderState* s, SilkEncoderFrameControl* c, const int16_t* residual,
                     double* energy) {
  double remaining[kSilkSubframes];
  SilkChooseLtp(*s, c, residual, remaining);
  for (int k = 0; k < kSilkSubframes; ++k) energy[k] *= remaining[k];
  double mean = 0;
  for (double r : remaining) mean += r / kSilkSubframes;
  c->ltpCodingGainQ7 =
      static_cast<int32_t>(std::clamp(384.0 * std::log2(1.0 / std::max(mean, 1e-3)), 0.0, 32767.0));
  ChooseLtpScale(s, c);
}

// Lowers the gains of strongly periodic frames, keeps them above what the
// residual and the frame's SNR allow, chooses the voiced offset type and
// applies the rate-keeping correction.
void ProcessGains(const SilkEncoderState* s, SilkEncoderFrameControl* c,
                  const double* residualEnergy) {
  if (c->signalType == 0) {
    const int32_t down = -SilkSigmoid((((c->ltpCodingGainQ7 - 1536) >> 3) + 1) >> 1);
    for (int32_t& g : c->gainsQ16) g += static_cast<int32_t>((int64_t{g} * down) >> 16);
  }
  const int32_t m = SilkExp2Approx(((8960 - c->frameSnrQ7) * 21627) >> 16) / s->subframeLength;
  for (int k = 0; k < kSilkSubframes; ++k) {
    const int32_t g = c->gainsQ16[k];
    const int64_t p = (static_cast<int64_t>(std::min(residualEnergy[k], 2147483647.0)) * m) >> 16;
    const int64_t e = std::min<int64_t>(p + ((int64_t{g} * g) >> 32), INT32_MAX);
    if (e < 32767) {
      const int64_t fine = std::min<int64_t>((p << 16) + ((int64_t{g} * g) >> 16), INT32_MAX);
      c->gainsQ16[k] = SilkShlSat32(SilkSquareRoot(static_cast<int32_t>(fine)), 8);
    } else {
      c->gainsQ16[k] = SilkShlSat32(SilkSquareRoot(static_cast<int32_t>(e)), 16);
    }
  }
  if (c->signalType == 0)
    c->quantOffsetType = c->ltpCodingGainQ7 + (c->inputTiltQ15 >> 8) > 128 ? 0 : 1;
  const double bias = std::exp2(s->gainBiasQ7 / 128.0);
  for (int32_t& g : c->gainsQ16) g = static_cast<int32_t>(std::min(g * bias, 2147483647.0));
}

void QuantizeGains(SilkEncoderState* s, SilkEncoderFrameControl* c) {
  SilkQuantizeGains(c->indices.gainIndex, c->gainsQ16, &s->gainIndexMemory, s->framesInPacket != 0);
  const int32_t offset = c->signalType == 0 ? (c->quantOffsetType == 0 ? 32 : 100)
                                            : (c->quantOffsetType == 0 ? 100 : 256);
  const int32_t paths = static_cast<int16_t>(s->delayedPaths);
  c->rdLambdaQ10 = 1229 - 50 * paths +
                   ((-78642 * static_cast<int16_t>(s->speechActivityQ8)) >> 16) +
                   ((-818 * static_cast<int16_t>(c->inputQualityQ14)) >> 16) +
                   ((-409 * static_cast<int16_t>(c->codingQualityQ14)) >> 16) + offset +
                   ((32768 * offset) >> 16);
}

int32_t SatAddMs(int32_t ms) { return ms > INT32_MAX - 20 ? INT32_MAX : ms + 20; }

// Steers the gains towards the target rate: each byte a closed packet's
// first coding took over (or under) 5 % below the target's share raises
// (or lowers) them a little, within 12 dB either way; the margin leaves
// room for peaks, so that few packets need a second coding.
void FollowRate(SilkEncoderState* s, int32_t packetBytes) {
  if (packetBytes == 0) return;
  const int32_t targetBytes = s->targetRateBps * s->packetMs / 8000 * 19 / 20;
  s->gainBiasQ7 =
      std::clamp(s->gainBiasQ7 + 4 * (packetBytes - targetBytes) * 20 / s->packetMs, -256, 256);
}

void UpdateSpeechFlags(SilkEncoderState* s) {
  if (s->speechActivityQ8 >= 26) {
    s->speechFlag = 1;
    s->dtxActive = 0;
    s->silentFrames = 0;
    return;
  }
  s->speechFlag = 0;
  ++s->silentFrames;
  if (s->silentFrames > 5) s->dtxActive = 1;
  if (s->silentFrames > 20) s->dtxActive = s->silentFrames = 0;
}

// The terminator of the packet this frame closes, and the redundancy slot
// whose copy rides along.
int ChooseTerminator(const SilkEncoderState* s, int* slot) {
  *slot = 1 - s->redundantOldest;
  int terminator = 0;
  if (s->redundantSlots[*slot].use == 1) terminator = 2;
  if (s->redundantSlots[s->redundantOldest].use == 2) {
    terminator = 3;
    *slot = s->redundantOldest;
  }
  return terminator;
}

// Wraps up the packet whose terminator is coded, with the redundancy it
// announces when that fits too.
void WritePacket(SilkEncoderState* s, uint8_t* payload, int16_t* byteCount, int32_t nBytes,
                 int terminator, int slotIndex) {
  SilkRangeEncoderWrapUp(&s->rangeCoder);
  std::memcpy(payload, s->rangeCoder.buffer, static_cast<size_t>(nBytes));
  const SilkRedundantSlot& slot = s->redundantSlots[slotIndex];
  int32_t total = nBytes;
  if (terminator > 1 && *byteCount >= total + slot.byteCount) {
    std::memcpy(payload + total, slot.payload, static_cast<size_t>(slot.byteCount));
    total += slot.byteCount;
  }
  *byteCount = static_cast<int16_t>(total);
}

int32_t RedundancyRateLimit(int khz) {
  switch (khz) {
    case 8: return 13500;
    case 12: return 15500;
    case 16: return 17500;
    case 24: return 19500;
    default: return 0;
  }
}

// The quantiser the complexity asks for: several paths, or warped shaping,
// take the delayed-decision one.
void QuantizeExcitation(const SilkEncoderState* s, SilkEncoderFrameControl* c,
                        SilkQuantizerState* q, const int16_t* xfw, int8_t* pulses) {
  if (s->delayedPaths > 1 || s->warpQ16 > 0) {
    SilkNoiseShapeQuantizeDelayed(c, *s, q, xfw, pulses);
  } else {
    SilkNoiseShapeQuantize(*c, *s, q, xfw, pulses);
  }
}

// The redundant copy of the frame, coded into its own range coder with the
// gains raised; below the rate limit, or at complexity 0, it carries the
// parameters without pulses. The main stream's gains, LTP scaling and type
// memory are left as they were.
void EncodeRedundantFrame(SilkEncoderState* s, SilkEncoderFrameControl* c, uint8_t* payload,
                          int16_t* byteCount, const int16_t* xfw) {
  *byteCount = 0;
  c->redundantUse =
      s->redundantActive != 0 && s->speechActivityQ8 >= 129 && s->lossPercent > 1 ? 1 : 0;
  if (s->redundantActive == 0) return;
  const SilkEncoderFrameControl saved = *c;
  const int32_t savedTypeSymbol = s->prevTypeSymbol;
  const bool firstOfPacket = s->framesInPacket == 0;
  if (s->complexityLevel > 0 && s->targetRateBps > RedundancyRateLimit(s->internalKhz)) {
    if (firstOfPacket) {
      s->redundantQuantizer = s->quantizer;
      s->redundantPrevGainIndex = s->gainIndexMemory;
      c->indices.gainIndex[0] =
          std::clamp(c->indices.gainIndex[0] + s->redundantGainIncrease, 0, 63);
    }
    SilkGainDequantize(c->indices.gainIndex, &s->redundantPrevGainIndex, c->gainsQ16,
                       firstOfPacket);
    QuantizeExcitation(s, c, &s->redundantQuantizer, xfw, s->redundantPulses);
  } else {
    std::memset(s->redundantPulses, 0, sizeof s->redundantPulses);
    c->indices.ltpScaleIndex = 0;
  }
  if (firstOfPacket) SilkRangeEncoderStart(&s->redundantRangeCoder);
  SilkEncodeParameters(&s->redundantRangeCoder, c->indices, s->redundantPulses, firstOfPacket,
                       &s->prevTypeSymbol);
  const int frames = s->redundantRangeCoder.error != 0 ? 0 : s->framesInPacket + 1;
  if (20 * frames < s->packetMs) {
    SilkEncodeTermination(&s->redundantRangeCoder, 1);
  } else {
    SilkEncodeTermination(&s->redundantRangeCoder, 0);
    const int32_t nBytes = SilkRangeCoderGetLength(&s->redundantRangeCoder);
    if (nBytes <= kSilkMaxPayloadBytes) {
      SilkRangeEncoderWrapUp(&s->redundantRangeCoder);
      std::memcpy(payload, s->redundantRangeCoder.buffer, static_cast<size_t>(nBytes));
      *byteCount = static_cast<int16_t>(nBytes);
    }
  }
  s->prevTypeSymbol = savedTypeSymbol;
  const int32_t redundantUse = c->redundantUse;
  *c = saved;
  c->redundantUse = redundantUse;
}

// Keeps the frame's redundant copy for the packets to come: the slot the
// next packet may point back to.
void StoreRedundancy(SilkEncoderState* s, const uint8_t* payload, int16_t bytes, int32_t use) {
  SilkRedundantSlot& slot = s->redundantSlots[s->redundantOldest];
  std::memcpy(slot.payload, payload, static_cast<size_t>(bytes));
  slot.byteCount = bytes;
  slot.use = use;
  s->redundantOldest = 1 - s->redundantOldest;
}

// What a frame's coding changes, kept so that a frame coded over the budget
// can be coded again with coarser gains.
struct CodingSnapshot {
  SilkQuantizerState quantizer;
  SilkRangeCoderState rangeCoder;
  int32_t prevTypeSymbol;
  int32_t gainIndexMemory;
};

void Save(const SilkEncoderState* s, CodingSnapshot* snap) {
  snap->quantizer = s->quantizer;
  snap->rangeCoder = s->rangeCoder;
  snap->prevTypeSymbol = s->prevTypeSymbol;
  snap->gainIndexMemory = s->gainIndexMemory;
}

void Restore(SilkEncoderState* s, const CodingSnapshot& snap) {
  s->quantizer = snap.quantizer;
  s->rangeCoder = snap.rangeCoder;
  s->prevTypeSymbol = snap.prevTypeSymbol;
  s->gainIndexMemory = snap.gainIndexMemory;
}

constexpr int kMaxCodingRounds = 12;

}  // namespace

int SilkEncodeFrame(SilkEncoderState* s, uint8_t* payload, int16_t* byteCount,
                    const int16_t* input) {
  SilkEncoderFrameControl c;
  std::memset(&c, 0, sizeof c);
  c.indices.seed = s->framesEncoded & 3;
  ++s->framesEncoded;
  SilkVadResult vad;
  SilkVadAnalyse(&s->vad, &vad, input, s->frameLength);
  s->speechActivityQ8 = vad.activityQ8;
  std::memcpy(c.bandQualityQ15, vad.bandQualityQ15, sizeof c.bandQualityQ15);
  c.inputTiltQ15 = vad.tiltQ15;
  const int length = s->frameLength;
  const int lookahead = 5 * s->internalKhz;
  int16_t highpassed[kSilkMaxFrameLength];
  SilkVariableHighpass(s, vad.bandQualityQ15[0], highpassed, input);
  SilkTransitionLowpass(&s->lpTransition, s->analysisBuffer + length + lookahead, highpassed,
                        length);
  const int16_t* x = s->analysisBuffer + length;
  int32_t lag = 0;
  double correlation = 0;
  const bool voiced = s->speechActivityQ8 > 64 && SilkFindPitch(*s, x, &lag, &correlation);
  s->ltpCorrQ15 = static_cast<int32_t>(std::clamp(correlation, 0.0, 1.0) * 32767);
  c.signalType = voiced ? 0 : 1;
  for (int k = 0; k < kSilkSubframes; ++k) c.pitchLags[k] = voiced ? lag : 0;
  QuantizeNlsfs(s, &c, x);
  int16_t residual[2 * kSilkMaxFrameLength] = {};
  ShortTermResidual(s, c, x, residual);
  double residualEnergy[kSilkSubframes];
  SubframeEnergies(s, residual + length, residualEnergy);
  if (voiced) PredictLongTerm(s, &c, residual + length, residualEnergy);
  SilkShapingAnalysis(&c, s, residual + length, x);
  ProcessGains(s, &c, residualEnergy);
  int16_t xfw[kSilkMaxFrameLength];
  SilkShapingPrefilter(&s->prefilter, c, *s, x, xfw);
  UpdateSpeechFlags(s);
  static const int kRateIndex[25] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                     1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3};
  c.indices.rateIndex = kRateIndex[s->internalKhz];
  c.indices.typeSymbol = 2 * c.signalType + c.quantOffsetType;
  c.indices.vadFlag = s->speechFlag;
  if (s->framesInPacket == 0) {
    SilkRangeEncoderStart(&s->rangeCoder);
    s->bytesInPacket = 0;
  }
  const bool closes = 20 * (s->framesInPacket + 1) >= s->packetMs;
  int slot = 0;
  const int terminator = closes ? ChooseTerminator(s, &slot) : 1;
  // A packet that closes over the caller's budget is coded again with the
  // gains raised 1.5 dB a round; the last round's packet is taken as it is.
  CodingSnapshot snapshot;
  Save(s, &snapshot);
  int32_t unquantizedGains[kSilkSubframes];
  std::memcpy(unquantizedGains, c.gainsQ16, sizeof unquantizedGains);
  int32_t nBytes = 0;
  int32_t firstRoundBytes = 0;
  uint8_t redundant[kSilkMaxPayloadBytes];
  int16_t redundantBytes = 0;
  const int32_t seed = c.indices.seed;
  for (int round = 0; round < kMaxCodingRounds; ++round) {
    c.indices.seed = seed;
    if (round > 0) {
      Restore(s, snapshot);
      for (int k = 0; k < kSilkSubframes; ++k)
        c.gainsQ16[k] = static_cast<int32_t>(
            std::min(unquantizedGains[k] * std::pow(1.19, round), 2147483647.0));
    }
    QuantizeGains(s, &c);
    if (round == 0) EncodeRedundantFrame(s, &c, redundant, &redundantBytes, xfw);
    QuantizeExcitation(s, &c, &s->quantizer, xfw, s->pulses);
    SilkEncodeParameters(&s->rangeCoder, c.indices, s->pulses, s->framesInPacket == 0,
                         &s->prevTypeSymbol);
    SilkEncodeTermination(&s->rangeCoder, terminator);
    nBytes = SilkRangeCoderGetLength(&s->rangeCoder);
    if (round == 0) firstRoundBytes = nBytes;
    if (!closes || nBytes <= *byteCount) break;
  }
  std::memmove(s->analysisBuffer, s->analysisBuffer + length,
               static_cast<size_t>(length + lookahead) * sizeof x[0]);
  s->prevSignalType = c.signalType;
  s->prevLag = c.pitchLags[3];
  s->firstFrame = 0;
  s->framesInPacket = s->rangeCoder.error != 0 ? 0 : s->framesInPacket + 1;
  int status = 0;
  if (!closes) {
    *byteCount = 0;
  } else if (nBytes > *byteCount) {
    *byteCount = 0;
    nBytes = 0;
    s->framesInPacket = 0;
    status = kSilkErrorPayloadFull;
  } else {
    s->framesInPacket = 0;
    WritePacket(s, payload, byteCount, nBytes, terminator, slot);
    StoreRedundancy(s, redundant, redundantBytes, c.redundantUse);
  }
  if (s->rangeCoder.error != 0) status = kSilkErrorRangeCoder;
  const int32_t bufferedMs = 8000 * (nBytes - s->bytesInPacket) / s->targetRateBps - 20;
  s->channelBufferMs = std::clamp(s->channelBufferMs + bufferedMs, 0, 100);
  s->bytesInPacket = nBytes;
  if (s->speechActivityQ8 > 179)
    s->swbDetect.activeSpeechMs = SatAddMs(s->swbDetect.activeSpeechMs);
  FollowRate(s, closes ? firstRoundBytes : 0);
  return status;
}
