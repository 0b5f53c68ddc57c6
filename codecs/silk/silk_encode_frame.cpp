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

// Lowers the gains of strongly periodic frames, keeps them above what the
// subframe's residual and the frame's SNR allow, and chooses the voiced
// offset type.
void ProcessGains(const SilkEncoderState* s, SilkEncoderFrameControl* c) {
  if (c->signalType == 0) {
    const int32_t down = -SilkSigmoid((((c->ltpCodingGainQ7 - 1536) >> 3) + 1) >> 1);
    for (int32_t& g : c->gainsQ16) g = SilkMacShr16(g, g, down);
  }
  const int32_t arg = ((8960 - c->frameSnrQ7) * 21627) >> 16;
  const int32_t m = (arg < 0 ? 0 : SilkExp2Approx(arg)) / s->subframeLength;
  for (int k = 0; k < kSilkSubframes; ++k) {
    int32_t p = static_cast<int32_t>((int64_t{c->residualEnergy[k]} * m) >> 16);
    const int q = c->residualEnergyQ[k];
    if (q > 0) {
      p = q < 32 ? SilkRoundShift(p, q) : 0;
    } else if (q < 0) {
      p = p > (INT32_MAX >> -q) ? INT32_MAX : p << -q;
    }
    const int32_t g = c->gainsQ16[k];
    const int32_t e = SilkAddSat32(p, static_cast<int32_t>((int64_t{g} * g) >> 32));
    if (e < 32767) {
      const int32_t fine =
          SilkAddSat32(SilkShlWrap(p, 16), static_cast<int32_t>((int64_t{g} * g) >> 16));
      c->gainsQ16[k] = SilkShlSat32(SilkSquareRoot(fine), 8);
    } else {
      c->gainsQ16[k] = SilkShlSat32(SilkSquareRoot(e), 16);
    }
  }
  if (c->signalType == 0)
    c->quantOffsetType = c->ltpCodingGainQ7 + (c->inputTiltQ15 >> 8) > 128 ? 0 : 1;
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
  int16_t pitchResidual[2 * kSilkMaxFrameLength + 2 * 24];
  SilkPitchAnalysis(&c, s, pitchResidual);
  SilkShapingAnalysis(&c, s, pitchResidual + length, x);
  int16_t xfw[kSilkMaxFrameLength];
  SilkShapingPrefilter(&s->prefilter, c, *s, x, xfw);
  SilkPredictionAnalysis(s, &c, pitchResidual);
  ProcessGains(s, &c);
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
  return status;
}
