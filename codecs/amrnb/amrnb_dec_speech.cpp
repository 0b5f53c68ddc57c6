// AMR-NB decoder: frame control (receive types, bad-frame state, switch to
// comfort noise), the sub-frame loop that rebuilds the excitation, and the
// end-of-frame updates.
#include "amrnb_dec_internal.h"

namespace {

constexpr int kPitchMin = 20;
constexpr int kPitchMax = 143;
constexpr int kPitchMin122 = 18;
constexpr int16_t kSharpMax = 13017;  // 0.8 in Q14
constexpr int kDtxSpeech = 0;

bool IsLowRate(int mode) {
  return mode == kAmrNbMode475 || mode == kAmrNbMode515 || mode == kAmrNbMode590;
}

// Frame-level values the sub-frame loop shares.
struct FrameContext {
  int mode;
  bool bfi;
  bool pdfi;
  const int16_t* params;
  int16_t* exc;          // current sub-frame inside the work buffer
  int16_t t0;            // lag of the previous sub-frame (12.2 kbit/s relative lags)
  int16_t gainIndex475;  // joint gain index of a 4.75 kbit/s sub-frame pair
  // LSF vector of the previous frame, copied before decoding overwrites lsfPrevQ, for the
  // interpolation in each sub-frame.
  int16_t prevLsf[kAmrNbOrder];
};

// Counts bad frames up to 6. One good frame clears the count, except from 6, where it first drops
// to 5 and the next good frame clears it.
void UpdateBadFrameState(AmrNbDecoderState* st, bool bfi) {
  if (bfi) {
    st->badFrameState = static_cast<int16_t>(st->badFrameState < 6 ? st->badFrameState + 1 : 6);
  } else {
    st->badFrameState = static_cast<int16_t>(st->badFrameState == 6 ? 5 : 0);
  }
  // The first speech frame after comfort noise starts from state 5, muted
  // when the noise was muted.
  if (st->dtx.globalState == 1) {
    st->badFrameState = 5;
    st->prevBadFrame = 0;
  } else if (st->dtx.globalState == 2) {
    st->badFrameState = 5;
    st->prevBadFrame = 1;
  }
}

// Pitch lag of the sub-frame and the adaptive codebook vector at ctx->exc.
int16_t DecodePitch(AmrNbDecoderState* st, FrameContext* ctx, int subframe, int16_t index) {
  const int mode = ctx->mode;
  int16_t t0 = ctx->t0;
  int16_t frac = 0;
  if (mode == kAmrNbMode122) {
    // Sub-frames 1 and 3 carry absolute lags.
    int16_t flag = static_cast<int16_t>(subframe == 80 ? 0 : subframe);
    AmrNbDecodeLag6(index, kPitchMin122, kPitchMax, flag, &t0, &frac);
    // Relative indices from 61 up carry no lag and are handled like a bad frame: the previous
    // whole lag is repeated.
    if (ctx->bfi || (flag != 0 && index >= 61)) {
      st->lastDecodedLag = t0;
      t0 = st->lastIntegerLag;
      frac = 0;
    }
    AmrNbPitchInterpolate(ctx->exc, t0, frac, kAmrNbSubframe, false);
    return t0;
  }
  const bool lowRate = mode == kAmrNbMode475 || mode == kAmrNbMode515;
  const int16_t flag = static_cast<int16_t>(subframe == 80 && !lowRate ? 0 : subframe);
  const int low = mode == kAmrNbMode795 ? 10 : 5;
  const int range = mode == kAmrNbMode795 ? 19 : 9;
  // Centres the search window near the previous lag, then moves it inside 20 to 143 without
  // narrowing it. With a last lag of 141 and the 5/9 window, 136 to 145 becomes 134 to 143.
  int tMin = st->lastIntegerLag - low;
  if (tMin < kPitchMin) {
    tMin = kPitchMin;
  }
  int tMax = tMin + range;
  if (tMax > kPitchMax) {
    tMax = kPitchMax;
    tMin = tMax - range;
  }
  AmrNbDecodeLag3(index, static_cast<int16_t>(tMin), static_cast<int16_t>(tMax), flag,
                  st->lastIntegerLag, mode <= kAmrNbMode670, &t0, &frac);
  st->lastDecodedLag = t0;
  // A lost lag is replaced by the previous one plus 1, up to 143, so a long loss does not repeat
  // exactly the same period. In voiced background noise at low rates the decoded lag is used after
  // all.
  if (ctx->bfi) {
    if (st->lastIntegerLag < kPitchMax) {
      st->lastIntegerLag++;
    }
    t0 = st->lastIntegerLag;
    frac = 0;
    if (st->backgroundNoiseFlag != 0 && st->voicedHangoverCount > 4 && IsLowRate(mode)) {
      t0 = st->lastDecodedLag;
    }
  }
  AmrNbPitchInterpolate(ctx->exc, t0, frac, kAmrNbSubframe, true);
  return t0;
}

// Decodes or conceals the sub-frame's gains; returns the parameters used.
int DecodeGains(AmrNbDecoderState* st, const AmrNbTables* tables, FrameContext* ctx,
                const int16_t* p, const int16_t* code, bool even, int16_t* pitchGain,
                int16_t* codeGain) {
  const int mode = ctx->mode;
  const bool bfi = ctx->bfi;
  int used = 0;
  if (mode == kAmrNbMode122 || mode == kAmrNbMode795) {
    if (mode == kAmrNbMode795) {
      *pitchGain = bfi ? AmrNbConcealPitchGain(st) : AmrNbDecodePitchGain(tables, mode, p[used]);
      AmrNbUpdatePitchGainHistory(st, bfi, pitchGain);
      used++;
    }
    if (bfi) {
      *codeGain = AmrNbConcealCodeGain(st);
    } else {
      AmrNbDecodeCodeGain(&st->predictor, tables, mode, p[used], code, codeGain);
    }
    AmrNbUpdateCodeGainHistory(st, bfi, codeGain);
    return used + 1;
  }
  int16_t index;
  if (mode == kAmrNbMode475) {
    // The even sub-frame reads the shared index and keeps it in the context. The odd one reuses it
    // and reports no parameters used.
    if (even) {
      ctx->gainIndex475 = p[used++];
    }
    index = ctx->gainIndex475;
  } else {
    index = p[used++];
  }
  if (bfi) {
    *pitchGain = AmrNbConcealPitchGain(st);
    *codeGain = AmrNbConcealCodeGain(st);
  } else {
    AmrNbDecodeJointGain(&st->predictor, tables, mode, index, code, even, pitchGain, codeGain);
  }
  AmrNbUpdatePitchGainHistory(st, bfi, pitchGain);
  AmrNbUpdateCodeGainHistory(st, bfi, codeGain);
  return used;
}

// Returns a scaled square root of the energy, so the value follows the signal's amplitude and fits
// the 16-bit history.
int16_t ExcitationEnergy(const int16_t* x) {
  int32_t e = 0;
  for (int i = 0; i < kAmrNbSubframe; i++) {
    e = AmrNbMac32(e, x[i], x[i]);
  }
  int16_t exponent;
  int32_t r = AmrNbSqrtExp(e >> 1, &exponent);
  r = AmrNbShr32(r, static_cast<int16_t>((exponent >> 1) + 15));
  return AmrNbWrap16(r >> 2);
}

// One sub-frame: excitation, gains, smoothing, dispersion and synthesis.
void DecodeSubframe(AmrNbDecoderState* st, const AmrNbTables* tables, FrameContext* ctx,
                    int subframe, const int16_t* lpc, int16_t* synth) {
  const int mode = ctx->mode;
  const bool bfi = ctx->bfi;
  const int number = subframe / kAmrNbSubframe;
  const bool even = number % 2 == 0;
  const int16_t* p = ctx->params;
  int used = 0;

  int16_t t0 = DecodePitch(st, ctx, subframe, p[used++]);
  ctx->t0 = t0;

  int16_t code[kAmrNbSubframe];
  int16_t pitchGain = 0;
  int16_t codeGain = 0;
  int16_t sharpFactor;
  if (mode == kAmrNbMode122) {
    // At 12.2 kbit/s the pitch gain comes before the codebook in the parameters, and it sharpens
    // its own sub-frame's code. Other modes sharpen with the value stored by an earlier sub-frame.
    pitchGain = bfi ? AmrNbConcealPitchGain(st) : AmrNbDecodePitchGain(tables, mode, p[used]);
    used++;
    AmrNbUpdatePitchGainHistory(st, bfi, &pitchGain);
    used += AmrNbDecodeFixedCodebook(mode, number, &p[used], code);
    sharpFactor = AmrNbShl16(pitchGain, 1);
  } else {
    used += AmrNbDecodeFixedCodebook(mode, number, &p[used], code);
    sharpFactor = AmrNbShl16(st->sharpening, 1);
  }
  // Adds pitch periodicity to the code when the lag is shorter than the sub-frame; from lag 40 up
  // nothing happens. Going forwards matters: with lag 18, samples 36 to 39 build on samples that
  // are already sharpened.
  for (int i = t0; i < kAmrNbSubframe; i++) {
    code[i] = AmrNbAdd16(code[i], AmrNbMult16(code[i - t0], sharpFactor));
  }

  // Gain decoding takes the code vector as input, so it must see the code after sharpening.
  used += DecodeGains(st, tables, ctx, &p[used], code, even, &pitchGain, &codeGain);
  ctx->params += used;

  int16_t sharp = pitchGain > kSharpMax ? kSharpMax : pitchGain;
  // At 4.75 kbit/s only the odd sub-frame of a pair refreshes the stored sharpening.
  if (mode != kAmrNbMode475 || !even) {
    st->sharpening = sharp;
  }
  if (mode == kAmrNbMode102 && st->lastIntegerLag > 45) {
    sharp = static_cast<int16_t>(sharp >> 2);
  }
  if (mode == kAmrNbMode122) {
    sharp = pitchGain;
  }
  const int16_t s2 = AmrNbShl16(sharp, 1);
  int16_t excp[kAmrNbSubframe];
  // Above a gain of 0.5 a pitch contribution is prepared for emphasis. It must be taken now, while
  // ctx->exc still holds only the adaptive vector. Below 12.2 kbit/s, a sample of 1000 with gain
  // 12288 (0.75) gives 750 and then 281.
  if (s2 > 16384) {
    for (int i = 0; i < kAmrNbSubframe; i++) {
      int32_t t = AmrNbMult32(AmrNbMult16(ctx->exc[i], s2), pitchGain);
      if (mode == kAmrNbMode122) {
        t >>= 1;
      }
      excp[i] = AmrNbRound(t);
    }
  }

  // Only gains from good frames enter this history, and they enter before the limit below.
  if (!bfi) {
    for (int i = 0; i < 8; i++) {
      st->goodPitchGains[i] = st->goodPitchGains[i + 1];
    }
    st->goodPitchGains[8] = pitchGain;
  }
  if ((st->prevBadFrame != 0 || bfi) && st->backgroundNoiseFlag != 0 && IsLowRate(mode)) {
    // In background noise around bad frames, the part of the gain above 0.75 is halved and the
    // result is capped at 0.9: 16384 becomes 14336, and 20000 becomes 16144 and then 14745.
    if (pitchGain > 12288) {
      pitchGain = static_cast<int16_t>(((pitchGain - 12288) >> 1) + 12288);
    }
    if (pitchGain > 14745) {
      pitchGain = 14745;
    }
  }

  int16_t lsfI[kAmrNbOrder];
  AmrNbInterpolateLsf(ctx->prevLsf, st->lsfPrevQ, subframe, lsfI);
  int16_t mix = AmrNbCodeGainAverage(st, mode, codeGain, lsfI, bfi, ctx->pdfi);
  // These modes mix with the decoded code gain instead of the averaged one.
  if (mode == kAmrNbMode740 || mode == kAmrNbMode795 || mode == kAmrNbMode122) {
    mix = codeGain;
  }

  // Halving the factor and shifting once more cancel out for the pitch part, so the 12.2 kbit/s
  // setting only doubles the weight of the code part.
  const int16_t factor = mode == kAmrNbMode122 ? static_cast<int16_t>(pitchGain >> 1) : pitchGain;
  const int shift = mode == kAmrNbMode122 ? 2 : 1;
  int16_t excEnhanced[kAmrNbSubframe];
  for (int i = 0; i < kAmrNbSubframe; i++) {
    excEnhanced[i] = ctx->exc[i];
    uint32_t s =
        static_cast<uint32_t>(ctx->exc[i] * factor) + static_cast<uint32_t>(code[i] * codeGain);
    // The sum is formed in unsigned arithmetic, so overflow wraps in a defined way, and 0x8000
    // rounds it. This excitation feeds later pitch prediction, so it uses the plain code gain; the
    // averaged one goes only into excEnhanced.
    s = (s * 2u) << shift;
    ctx->exc[i] = static_cast<int16_t>(static_cast<int32_t>(s + 0x8000u) >> 16);
  }
  st->dispersionLock = static_cast<int16_t>(IsLowRate(mode) && st->voicedHangoverCount > 3 &&
                                            st->backgroundNoiseFlag != 0 && bfi);
  AmrNbPhaseDispersion(st, tables, mode, excEnhanced, mix, pitchGain, code, factor, shift);

  const int16_t energy = ExcitationEnergy(excEnhanced);
  const bool errors = (ctx->pdfi && st->prevDegraded != 0) || bfi || st->prevBadFrame != 0;
  if (IsLowRate(mode) && st->voicedHangoverCount > 5 && st->backgroundNoiseFlag != 0 &&
      st->badFrameState < 4 && errors) {
    // The history still ends with the previous sub-frame here, so the current energy is compared
    // with the past and not with itself.
    AmrNbExcitationControl(excEnhanced, energy, st->excitationEnergyHistory,
                           st->voicedHangoverCount, st->prevBadFrame != 0, ctx->pdfi && !bfi);
  }
  // Energies from noise frames hit by errors are kept out of the history until the bad-frame state
  // reaches 4, so that concealed levels do not become the reference.
  if (!(st->backgroundNoiseFlag != 0 && (bfi || st->prevBadFrame != 0) && st->badFrameState < 4)) {
    for (int i = 0; i < 8; i++) {
      st->excitationEnergyHistory[i] = st->excitationEnergyHistory[i + 1];
    }
    st->excitationEnergyHistory[8] = energy;
  }

  const int16_t* input = excEnhanced;
  if (s2 > 16384) {
    for (int i = 0; i < kAmrNbSubframe; i++) {
      excp[i] = AmrNbAdd16(excp[i], excEnhanced[i]);
    }
    // Adding the pitch part raises the energy, so the sum is scaled back to the level of
    // excEnhanced. Emphasis then changes the shape but not the loudness.
    AmrNbGainControlNoSmoothing(excEnhanced, excp, kAmrNbSubframe);
    input = excp;
  }
  AmrNbSynthesisFilter(lpc, input, &synth[subframe], st->synthesisMemory, true, false);
  // Stored last, because the 10.2 kbit/s test on lastIntegerLag above relies on the earlier lag in
  // good frames.
  st->lastIntegerLag = t0;
  ctx->exc += kAmrNbSubframe;
}

}  // namespace

void AmrNbDecodeSpeech(AmrNbDecoderState* st, const AmrNbTables* tables, int mode,
                       const int16_t* params, int receiveType, int16_t* synth, int16_t* lpc4) {
  int16_t work[kAmrNbExcitationHistory + kAmrNbFrame];
  AmrNbCopy(st->excitation, work, kAmrNbExcitationHistory);

  const int newDtxState = AmrNbDtxReceiveDecision(&st->dtx, receiveType);
  if (newDtxState != kDtxSpeech) {
    // Comfort noise leaves no usable pitch history, so a silent one is saved for the next speech
    // frame. The reset must precede AmrNbDtxDecode: it sets lsfPrevQ to the mean, and lsfPrevQ is
    // read again right after the decode.
    AmrNbSetZero(work, kAmrNbExcitationHistory);
    AmrNbResetSpeechPart(st, tables);
    AmrNbDtxDecode(st, tables, newDtxState, mode, params, synth, lpc4);
    AmrNbLsfToLsp(st->lsfPrevQ, st->lspOld, kAmrNbOrder);
    AmrNbUpdateLsfRunningMean(st);
    st->dtx.globalState = static_cast<int16_t>(newDtxState);
    AmrNbCopy(work, st->excitation, kAmrNbExcitationHistory);
    return;
  }

  int16_t randomParams[kAmrNbMaxParams];
  FrameContext ctx{};
  ctx.mode = mode;
  ctx.bfi = receiveType == kAmrNbRxSpeechBad || receiveType == kAmrNbRxOnset ||
            receiveType == kAmrNbRxNoData;
  ctx.pdfi = receiveType == kAmrNbRxSpeechDegraded;
  ctx.params = params;
  // These types bring no usable parameters, so random ones fill the places that concealment does
  // not replace, such as the fixed codebook. A bad speech frame keeps the parameters it received.
  if (receiveType == kAmrNbRxOnset || receiveType == kAmrNbRxNoData) {
    AmrNbRandomParameters(&st->lostFrameSeed, tables, mode, randomParams);
    ctx.params = randomParams;
  }
  UpdateBadFrameState(st, ctx.bfi);
  AmrNbCopy(st->lsfPrevQ, ctx.prevLsf, kAmrNbOrder);

  int16_t lspNew[kAmrNbOrder];
  if (mode == kAmrNbMode122) {
    int16_t lspMid[kAmrNbOrder];
    AmrNbDecodeLsf5(st, tables, ctx.bfi, ctx.params, lspMid, lspNew);
    AmrNbInterpolateLpc2(st->lspOld, lspMid, lspNew, lpc4);
    ctx.params += 5;
  } else {
    AmrNbDecodeLsf3(st, tables, mode, ctx.bfi, ctx.params, lspNew);
    AmrNbInterpolateLpc4(st->lspOld, lspNew, lpc4);
    // The last sub-frame uses the new vector itself, without interpolation.
    AmrNbLspToLpc(lspNew, &lpc4[3 * kAmrNbLpcSize]);
    ctx.params += 3;
  }
  // Only now may lspOld change, since the interpolation above needs the previous frame's vector.
  AmrNbCopy(lspNew, st->lspOld, kAmrNbOrder);

  ctx.exc = &work[kAmrNbExcitationHistory];
  ctx.t0 = st->lastIntegerLag;
  for (int subframe = 0; subframe < kAmrNbFrame; subframe += kAmrNbSubframe) {
    DecodeSubframe(st, tables, &ctx, subframe, &lpc4[(subframe / kAmrNbSubframe) * kAmrNbLpcSize],
                   synth);
  }

  // These updates read the whole frame's synthesis before post-filtering. The error flags wait
  // until here because every sub-frame compares itself with the previous frame's flags.
  st->backgroundNoiseFlag = AmrNbBackgroundDetect(st, synth);
  AmrNbDtxActivityUpdate(&st->dtx, st->lsfPrevQ, synth);
  st->prevBadFrame = ctx.bfi;
  st->prevDegraded = ctx.pdfi;
  AmrNbUpdateLsfRunningMean(st);
  st->dtx.globalState = static_cast<int16_t>(newDtxState);
  // Moves the window on by one frame, so the newest kAmrNbExcitationHistory samples become the
  // past for the next frame's pitch lags.
  AmrNbCopy(&work[kAmrNbFrame], st->excitation, kAmrNbExcitationHistory);
}
