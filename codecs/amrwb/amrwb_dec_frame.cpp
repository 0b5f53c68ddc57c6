// AMR-WB decoder state and frame decoding: the bad-frame state machine, the
// comfort-noise frame and the four subframes of a speech frame, from the
// decoded ISFs to the excitation handed to the synthesis.
#include <algorithm>
#include <cstring>
#include <new>

#include "amrwb.h"
#include "amrwb_dec_internal.h"
#include "amrwb_tables.h"

namespace {

constexpr int16_t kLagMin = 34;
constexpr int16_t kLagMax = 231;
constexpr int16_t kMaxScale = 8;
constexpr int kLpcSize = kAmrWbOrder + 1;

// Parameters are consumed in order, so the sequence of calls is the layout of the frame; adding or
// skipping one shifts everything after it.
int16_t Next(const int16_t** params) { return *(*params)++; }

// A bad speech frame still supplies its code words, while a lost or empty frame counts as unusable
// and gets a random code instead.
AmrWbFrameClass Classify(int receiveType) {
  if (receiveType == kAmrWbRxSpeechBad) return {true, false};
  if (receiveType == kAmrWbRxSpeechLost || receiveType == kAmrWbRxNoData) return {true, true};
  return {false, false};
}

// Absolute lag of the first (and, above 6.60 kbit/s, third) subframe, or a
// lag relative to the window *lagMin set by the last absolute one.
void DecodeLag(int mode, bool absolute, int16_t index, int16_t* lagMin, int16_t* t0,
               int16_t* fraction) {
  // fraction is in quarter samples in all modes, so half-sample steps are doubled. For a relative
  // lag with *lagMin = 50, quarter-step index 7 gives lag 51 and fraction 3.
  const bool halfSteps = mode <= 1;
  if (!absolute) {
    const int shift = halfSteps ? 1 : 2;
    *t0 = static_cast<int16_t>(*lagMin + (index >> shift));
    *fraction = static_cast<int16_t>((index - ((*t0 - *lagMin) << shift)) << (halfSteps ? 1 : 0));
    return;
  }
  // Resolution drops as the lag grows. In half-step modes index 115 is lag 91.5, and whole lags
  // start with index 116 at 92. Otherwise index 375 is lag 127.75, half steps run from 128 to
  // 159.5, and whole lags start with index 440 at 160.
  if (halfSteps && index < 116) {
    *t0 = static_cast<int16_t>((index >> 1) + 34);
    *fraction = static_cast<int16_t>(2 * (index - 2 * (*t0 - 34)));
  } else if (halfSteps) {
    *t0 = static_cast<int16_t>(index - 24);
    *fraction = 0;
  } else if (index < 376) {
    *t0 = static_cast<int16_t>((index >> 2) + 34);
    *fraction = static_cast<int16_t>(index - 4 * (*t0 - 34));
  } else if (index < 440) {
    const int j = index - 376;
    *t0 = static_cast<int16_t>((j >> 1) + 128);
    *fraction = static_cast<int16_t>(2 * (j - 2 * (*t0 - 128)));
  } else {
    *t0 = static_cast<int16_t>(index - 280);
    *fraction = 0;
  }
  *lagMin = std::max<int16_t>(static_cast<int16_t>(*t0 - 8), kLagMin);
  // The window spans 16 lags and must stay inside the legal range: lag 231 would start it at 223,
  // so it is pulled back to 216.
  if (*lagMin + 15 > kLagMax) *lagMin = kLagMax - 15;
}

// Advances by the number of parameter words the mode uses, not by its bit count, which goes to the
// code decoder.
void DecodeCode(int mode, const int16_t** params, int16_t* code) {
  constexpr int kCodeBits[9] = {12, 20, 36, 44, 52, 64, 72, 88, 88};
  constexpr int kCodeParams[9] = {1, 4, 4, 4, 4, 8, 8, 8, 8};
  if (mode == 0) {
    AmrWbCodeDecode2Pulses12(Next(params), code);
    return;
  }
  AmrWbCodeDecode(*params, kCodeBits[mode], code);
  *params += kCodeParams[mode];
}

// Moves the code gain 1.5 dB per subframe towards a slowly tracked level on
// noisy, stable frames.
int32_t EnhanceNoise(int32_t codeGain, int16_t voicing, int16_t stability, AmrWbDecoderState* st) {
  // The weight is near 1 for stable, unvoiced subframes, where the tracked level replaces the
  // gain, and near 0 for fully voiced ones, which keep their gain.
  const int16_t fac = AmrWbMult16(stability, AmrWbSub16(16384, static_cast<int16_t>(voicing >> 1)));
  int32_t limit = codeGain;
  if (limit < st->enhancerGainLimit) {
    // 6226 is 0.19 in Q15, so the gain may rise to 1.19 times itself but not past the tracked
    // level: gain 1000 gives 1190 against a level of 2000, and 1100 against 1100. The other branch
    // lowers it to 0.84 times in the same way.
    limit = std::min(AmrWbAdd32(limit, AmrWbMult32x16(codeGain, 6226)), st->enhancerGainLimit);
  } else {
    limit = std::max(AmrWbMult32x16(codeGain, 27536), st->enhancerGainLimit);
  }
  st->enhancerGainLimit = limit;
  return AmrWbAdd32(AmrWbMult32x16(codeGain, AmrWbSub16(32767, fac)), AmrWbMult32x16(limit, fac));
}

// High-pass of the code on voiced frames: c2[j] = c[j] - t (c[j-1] + c[j+1]),
// kept in 32 bits.
void EnhancePitch(const int16_t* code, int16_t voicing, int32_t* out) {
  // Maps voicing from -1..1 to a neighbour weight of 0 to 0.25 in Q15.
  const int32_t t = (voicing >> 3) + 4096;
  for (int i = 0; i < kAmrWbSubframe; ++i) {
    int32_t neighbours = 0;
    if (i + 1 < kAmrWbSubframe) neighbours += code[i + 1];
    if (i > 0) neighbours += code[i - 1];
    // Adding 0x4000 rounds to nearest. With 16-bit code and a weight below 8192 the whole
    // expression fits in 32 bits.
    out[i] = (static_cast<int32_t>(code[i]) * 32768 - neighbours * t + 0x4000) >> 15;
  }
}

void InterpolateHighBandIsf(const int16_t* from, const int16_t* to, int k, int16_t* hfIsf) {
  const int16_t f = kAmrWbInterpolFactors[k];
  for (int i = 0; i < kAmrWbOrder; ++i)
    hfIsf[i] =
        AmrWbRound(AmrWbMac32(AmrWbMult32(from[i], static_cast<int16_t>(32767 - f)), to[i], f));
}

// Turns the squared ISF distance between two frames, without the last ISF, into a Q15 factor:
// identical frames give the maximum, and distant ones are cut off at 0.
int16_t StabilityFactor(const int16_t* isf, const int16_t* isfPrevious) {
  int32_t distance = 0;
  for (int i = 0; i < kAmrWbOrder - 1; ++i) {
    const int16_t d = AmrWbSub16(isf[i], isfPrevious[i]);
    distance = AmrWbMac32(distance, d, d);
  }
  const int16_t t = AmrWbMult16(static_cast<int16_t>(AmrWbShl32(distance, 8) >> 16), 26214);
  return std::max<int16_t>(AmrWbShl16(AmrWbSub16(20480, t), 1), 0);
}

// One LPC filter serves all four subframes; just the high-band ISFs are interpolated from the
// previous frame. The noise is passed with scale 0, as it is not shifted the way speech excitation
// is.
void ComfortNoiseFrame(int mode, int decision, const int16_t* exc, const int16_t* isf,
                       AmrWbFrameClass frame, int16_t* pcm, AmrWbDecoderState* st) {
  int16_t isp[kAmrWbOrder], a[kLpcSize], hfIsf[20];
  int16_t excitation[kAmrWbFrame];
  std::copy_n(exc, kAmrWbFrame, excitation);
  AmrWbIsfToIsp(isf, isp, kAmrWbOrder);
  AmrWbIspToLpc(isp, a, kAmrWbOrder);
  for (int k = 0; k < 4; ++k) {
    InterpolateHighBandIsf(st->isfPrevious, isf, k, hfIsf);
    const AmrWbSynthesisInput in{
        a, excitation + k * kAmrWbSubframe, 0, 1, hfIsf, mode, decision, frame.badFrame};
    AmrWbSynthesis(in, pcm + k * 80, st);
  }
  // The partial reset drops the speech excitation and sets firstFrame, so the next speech frame
  // does not interpolate from ISPs that predate the noise. isfPrevious survives it and is updated
  // below.
  AmrWbDecoderReset(st, false);
  st->prevBadFrame = frame.badFrame ? 1 : 0;
  std::copy_n(isf, kAmrWbOrder, st->isfPrevious);
  // Written last, because the decision, ReadSid and the bad-frame state all need the value of the
  // preceding frame.
  st->dtx->prevDtxDecision = static_cast<uint8_t>(decision);
}

// Values the four subframes share. lagMin carries the window from an absolute lag to the relative
// ones after it, and isfPrev is a copy because the decoder state already holds the new ISFs by
// then.
struct SpeechFrame {
  int mode;
  AmrWbFrameClass frame;
  int16_t isf[kAmrWbOrder];
  int16_t isfPrev[kAmrWbOrder];
  int16_t a[4 * kLpcSize];
  int16_t stability;
  int16_t lagMin;
};

void DecodeSubframe(SpeechFrame& f, int k, const int16_t** params, int16_t* pcm,
                    AmrWbDecoderState* st) {
  // The past excitation lies directly in front of this pointer, and earlier subframes of the frame
  // extend it.
  int16_t* exc = st->excitationBuffer + kAmrWbPastExcitation + k * kAmrWbSubframe;
  const int mode = f.mode;
  int16_t t0, fraction;
  const bool absolute = k == 0 || (k == 2 && mode > 0);
  DecodeLag(mode, absolute, Next(params), &f.lagMin, &t0, &fraction);
  // The lag word was read above to keep the parameters aligned, but its value is replaced by a
  // whole-sample estimate.
  if (f.frame.badFrame) {
    AmrWbLagConceal(st->lagConcealGains, st->goodLagHistory, &t0, st->lastGoodLag,
                    &st->lagNoiseSeed, f.frame.unusable);
    fraction = 0;
  }
  AmrWbPitchVector(exc, t0, fraction);

  int16_t code[kAmrWbSubframe];
  if (f.frame.unusable) {
    for (int16_t& c : code) c = static_cast<int16_t>(AmrWbRandom(&st->codeNoiseSeed) >> 3);
  } else {
    // The mode test must come first: modes 0 and 1 carry no filter flag, and the short circuit
    // keeps them from consuming a word.
    const bool filtered = mode <= 1 || Next(params) == 0;
    if (filtered) AmrWbSmoothPitchExcitation(exc);
    DecodeCode(mode, params, code);
  }
  // Uses the tilt of the preceding subframe, since the voicing of this one is known only after its
  // gains.
  AmrWbTilt16(code, st->codeTilt);
  AmrWbSharpen16(code, fraction > 2 ? t0 + 1 : t0);

  int16_t pitchGain;
  int32_t codeGainWide;
  AmrWbGainDecode(Next(params), mode <= 1 ? 6 : 7, code, &pitchGain, &codeGainWide, f.frame, st);

  // Picks the largest shift that the headroom of the last four subframes and the gain itself
  // allow. A gain of 0x02000000 with qMin 8 is doubled twice, so q is 2; a zero gain takes qMin.
  const int16_t qMin = std::min<int16_t>(
      *std::min_element(st->subframeScaleHistory, st->subframeScaleHistory + 4), kMaxScale);
  int16_t q = 0;
  int32_t scaled = codeGainWide;
  while (scaled < 0x08000000 && q < qMin) {
    scaled = AmrWbShl32(scaled, 1);
    ++q;
  }
  const int16_t codeGain = AmrWbRound(scaled);
  // The past samples and the fresh pitch contribution are still in the old scale and must move to
  // the new one together, or later pitch vectors would mix levels.
  AmrWbScaleSignal(exc - kAmrWbPastExcitation, kAmrWbPastExcitation + kAmrWbSubframe,
                   q - st->excScale);
  st->excScale = q;

  // Concealed lags stay out of the history, so later concealment builds on received lags.
  if (!f.frame.badFrame) {
    std::copy_backward(st->goodLagHistory, st->goodLagHistory + 4, st->goodLagHistory + 5);
    st->goodLagHistory[0] = t0;
    st->lastGoodLag = t0;
    st->lastGoodLagFraction = 0;
  }

  int16_t x[kAmrWbSubframe], sharpened[kAmrWbSubframe];
  std::copy_n(exc, kAmrWbSubframe, x);
  AmrWbScaleSignal(x, kAmrWbSubframe, -3);
  // Doubling the Q14 gain makes it Q15, so sharpening starts above a pitch gain of 0.5, and just
  // in the two lowest modes.
  const int16_t pitchSharpening = mode <= 1 ? AmrWbShl16(pitchGain, 1) : 0;
  const bool sharpen = pitchSharpening > 16384;
  if (sharpen) {
    for (int i = 0; i < kAmrWbSubframe; ++i)
      sharpened[i] =
          AmrWbRound(AmrWbShr32(AmrWbMult32(AmrWbMult16(x[i], pitchSharpening), pitchGain), 1));
  }
  // Must run while x still holds the pitch part alone and before the dispersion below alters the
  // code.
  const int16_t voicing = AmrWbVoiceFactor(x, -3, pitchGain, code, codeGain, kAmrWbSubframe);
  st->codeTilt = AmrWbAdd16(static_cast<int16_t>(voicing >> 2), 8192);

  int16_t y[kAmrWbSubframe];
  // y keeps the pitch contribution, because exc receives the plain sum that later pitch vectors
  // are built from. The enhancements go into y and reach the synthesis alone, so they do not feed
  // back into prediction.
  std::copy_n(exc, kAmrWbSubframe, y);
  int32_t codeWide[kAmrWbSubframe];
  std::copy_n(code, kAmrWbSubframe, codeWide);
  const int16_t largest = AmrWbBuildExcitation(codeWide, codeGain, y, pitchGain, exc);
  std::copy_backward(st->subframeScaleHistory, st->subframeScaleHistory + 3,
                     st->subframeScaleHistory + 4);
  // Records the shift at which this subframe would still have one spare bit: a peak of 1000 can be
  // shifted by 5, so with q = 2 the entry is 6.
  st->subframeScaleHistory[0] = static_cast<int16_t>(AmrWbNorm16(largest) + q - 1);

  AmrWbPhaseDispersion(static_cast<int16_t>(codeGainWide >> 16), pitchGain, code,
                       mode == 0 ? 0 : (mode == 1 ? 1 : 2), st->dispersionMemory);
  const int32_t enhancedGain = EnhanceNoise(codeGainWide, voicing, f.stability, st);
  int32_t code2[kAmrWbSubframe];
  EnhancePitch(code, voicing, code2);
  // y serves as input and output, which works because each sample is read before it is written.
  AmrWbBuildExcitation(code2, AmrWbRound(AmrWbShl32(enhancedGain, q)), y, pitchGain, y);
  if (sharpen) {
    for (int i = 0; i < kAmrWbSubframe; ++i) sharpened[i] = AmrWbAdd16(sharpened[i], y[i]);
    // Brings the sharpened signal back to the energy of y.
    AmrWbGainControl(y, sharpened, kAmrWbSubframe);
    std::copy_n(sharpened, kAmrWbSubframe, y);
  }

  int16_t hfIsf[20] = {};
  if (mode == 0)
    InterpolateHighBandIsf(f.isfPrev, f.isf, k, hfIsf);
  else
    std::fill_n(st->hfSynthesisMemory, 4, 0);
  const int16_t highBandGain = mode == 8 ? Next(params) : 0;
  const AmrWbSynthesisInput in{f.a + k * kLpcSize, y, q, highBandGain, hfIsf, mode, kAmrWbDtxSpeech,
                               f.frame.badFrame};
  AmrWbSynthesis(in, pcm + k * 80, st);
}

void DecodeSpeech(int mode, AmrWbFrameClass frame, const int16_t* params, int16_t* pcm,
                  AmrWbDecoderState* st) {
  SpeechFrame f{};
  f.mode = mode;
  f.frame = frame;
  f.lagMin = kLagMin;
  AmrWbIsfDecode(params, mode == 0 ? 5 : 7, f.isf, st, frame.badFrame);
  params += mode == 0 ? 5 : 7;

  int16_t isp[kAmrWbOrder];
  AmrWbIsfToIsp(f.isf, isp, kAmrWbOrder);
  // After a reset there is no earlier ISP set, so the frame interpolates from its own.
  if (st->firstFrame != 0) {
    st->firstFrame = 0;
    std::copy_n(isp, kAmrWbOrder, st->ispPrevious);
  }
  AmrWbIspInterpolate(st->ispPrevious, isp, f.a);
  std::copy_n(isp, kAmrWbOrder, st->ispPrevious);
  // The comparison and the copy to isfPrev have to happen before isfPrevious takes the new ISFs.
  f.stability = StabilityFactor(f.isf, st->isfPrevious);
  std::copy_n(st->isfPrevious, kAmrWbOrder, f.isfPrev);
  std::copy_n(f.isf, kAmrWbOrder, st->isfPrevious);

  for (int k = 0; k < 4; ++k) DecodeSubframe(f, k, &params, pcm, st);

  int16_t* buffer = st->excitationBuffer;
  // Moves the newest samples to the front as history for the next frame. The current frame lies
  // behind the area written, so it is still intact for the rescaling below.
  std::memmove(buffer, buffer + kAmrWbFrame, kAmrWbPastExcitation * sizeof(int16_t));
  int16_t* current = buffer + kAmrWbPastExcitation;
  // The noise history needs the true level, so the frame's copy loses its scale; the moved history
  // keeps excScale.
  AmrWbScaleSignal(current, kAmrWbFrame, -st->excScale);
  AmrWbDtxActivityUpdate(st->dtx, f.isf, current);
  st->dtx->prevDtxDecision = kAmrWbDtxSpeech;
  st->prevBadFrame = frame.badFrame ? 1 : 0;
}

}  // namespace

int AmrWbDecoderCreate(AmrWbDecoderState** st) {
  *st = nullptr;
  auto* state = new (std::nothrow) AmrWbDecoderState();
  if (state == nullptr) return -1;
  // The DTX state must exist before the full reset, which resets it as well. On failure the
  // caller's pointer stays null.
  if (AmrWbDtxDecCreate(&state->dtx) != 0) {
    delete state;
    return -1;
  }
  AmrWbDecoderReset(state, true);
  *st = state;
  return 0;
}

// Frees the DTX state along with its owner and nulls the pointer, so a second call does nothing.
void AmrWbDecoderDestroy(AmrWbDecoderState** st) {
  if (*st == nullptr) return;
  delete (*st)->dtx;
  delete *st;
  *st = nullptr;
}

// The partial form runs after each comfort-noise frame and leaves filter memories, gain histories
// and seeds alone, so the output continues without a break. The full form is for a new stream.
void AmrWbDecoderReset(AmrWbDecoderState* st, bool full) {
  std::fill_n(st->excitationBuffer, kAmrWbPastExcitation, 0);
  std::fill_n(st->isfPredictionMemory, kAmrWbOrder, 0);
  st->lastGoodLagFraction = 0;
  st->enhancerGainLimit = 0;
  st->codeTilt = 0;
  std::fill_n(st->dispersionMemory, 8, 0);
  st->lastGoodLag = 64;
  st->firstFrame = 1;
  st->excScale = kMaxScale;
  std::fill_n(st->subframeScaleHistory, 4, kMaxScale);
  if (!full) return;
  std::fill_n(st->gainPredictionMemory, 4, -14336);
  st->lastPitchGain = st->lastCodeGain = st->goodFrameCodeGain = 0;
  std::fill_n(st->pitchGainHistory, 5, 0);
  std::fill_n(st->codeGainHistory, 5, 0);
  std::fill_n(st->lagConcealGains, 5, 0);
  std::fill_n(st->upsamplerMemory, 24, 0);
  std::fill_n(st->highPass50Memory, 6, 0);
  std::fill_n(st->highPass400Memory, 6, 0);
  std::fill_n(st->memBandPass, 30, 0);
  std::fill_n(st->memLowPass7k, 30, 0);
  std::fill_n(st->hfSynthesisMemory, 20, 0);
  std::fill_n(st->synthesisMemoryHigh, kAmrWbOrder, 0);
  std::fill_n(st->synthesisMemoryLow, kAmrWbOrder, 0);
  st->deEmphasisMemory = 0;
  st->inactiveFrameCount = 0;
  st->badFrameState = 0;
  st->prevBadFrame = 0;
  std::fill_n(st->goodLagHistory, 5, 64);
  std::copy_n(kAmrWbIspReset, kAmrWbOrder, st->ispPrevious);
  std::copy_n(kAmrWbIsfReset, kAmrWbOrder, st->isfPrevious);
  for (auto& row : st->isfRecent) std::copy_n(kAmrWbIsfReset, kAmrWbOrder, row);
  st->codeNoiseSeed = st->hfNoiseSeed = st->lagNoiseSeed = 21845;
  AmrWbDtxDecReset(st->dtx, kAmrWbIsfReset);
}

void AmrWbDecodeFrame(int mode, const int16_t* params, int16_t* pcm, AmrWbDecoderState* st,
                      int receiveType) {
  int16_t noise[kAmrWbFrame], isf[kAmrWbOrder];
  // Runs for speech frames too, since it keeps the SID counters. For a valid SID, AmrWbDtxDecode
  // moves params past the words it used.
  const int decision = AmrWbDtxReceiveDecision(st->dtx, receiveType);
  if (decision != kAmrWbDtxSpeech) AmrWbDtxDecode(st->dtx, noise, decision, isf, &params);
  const AmrWbFrameClass frame = Classify(receiveType);
  // Climbs by one per bad frame up to 6 and halves on each other frame, as in 6, 3, 1, 0. It
  // selects the attenuation when gains are concealed.
  st->badFrameState =
      frame.badFrame ? std::min<uint8_t>(st->badFrameState + 1, 6) : st->badFrameState >> 1;
  // Tests the preceding frame's decision. Speech lost right after noise starts strongly
  // attenuated, and after muting prevBadFrame also turns on the gain limit in AmrWbGainDecode.
  if (st->dtx->prevDtxDecision == kAmrWbDtxNoise) {
    st->badFrameState = 5;
    st->prevBadFrame = 0;
  } else if (st->dtx->prevDtxDecision == kAmrWbDtxMuted) {
    st->badFrameState = 5;
    st->prevBadFrame = 1;
  }
  if (decision != kAmrWbDtxSpeech) {
    ComfortNoiseFrame(mode, decision, noise, isf, frame, pcm, st);
    return;
  }
  const int16_t vad = Next(&params);
  // The activity flag of a bad frame is read to stay aligned but does not change the count.
  if (!frame.badFrame)
    st->inactiveFrameCount = vad != 0 ? 0 : std::min<uint16_t>(st->inactiveFrameCount + 1, 32767);
  DecodeSpeech(mode, frame, params, pcm, st);
}
