// Frame encoder: input high-pass, the order of the analysis stages, the
// per-sub-frame targets and the filter memories carried between sub-frames.
#include <cstring>

#include "amrnb_enc_internal.h"

using namespace amrnb_enc;

void amrnb_enc::AmrNbConvolve(const int16_t* x, const int16_t* h, int16_t* y, int n) {
  // Each input sample adds its scaled response to every later output: the
  // wrapping sums are the same in this order, and the inner loop runs along
  // both arrays, which the vectoriser takes.
  uint32_t sums[kSubframe] = {};
  for (int i = 0; i < n; i++) {
    const int32_t xi = x[i];
    for (int k = i; k < n; k++) sums[k] += static_cast<uint32_t>(xi * h[k - i]);
  }
  for (int k = 0; k < n; k++) y[k] = static_cast<int16_t>(Wrap(sums[k] << 1) >> 13);
}

namespace {

constexpr int kExcHistory = 154;  // longest lag plus the interpolation reach
constexpr int kWspHistory = 143;
constexpr int16_t kMaxSharpening = 13017;  // 0.8 in Q14

// Frame-local signal buffers.
struct FrameBuffers {
  int16_t speech[2 * kFrame];         // previous input, then the new one; coded frame at 120
  int16_t exc[kExcHistory + kFrame];  // past excitation, then this frame's
  int16_t h[2 * kSubframe];           // 40 zeros, then the impulse response
  int16_t aHat[44];
  int16_t aq[44];
  int16_t olLags[2];
};

// Target x, residual r and impulse response h of one sub-frame; r also goes into exc.
void SubframePrepare(AmrNbEncoderState* st, int16_t mode, const int16_t* aHat,
                     const int16_t* speech, const int16_t* targetMem, AmrNbSubframe* sf) {
  int16_t ap1[11], ap2[11];
  AmrNbWeightLpc(aHat, AmrNbGamma1(st->tables, mode), ap1);
  AmrNbWeightLpc(aHat, st->tables->gammaTable060, ap2);
  AmrNbCopy(ap1, st->impulseInput, 11);
  int16_t zeros[10] = {0};
  AmrNbSynthesisFilter(sf->aq, st->impulseInput, sf->h, zeros, false, false);
  AmrNbSynthesisFilter(ap2, sf->h, sf->h, zeros, false, false);
  AmrNbResidual(sf->aq, speech, sf->r);
  AmrNbCopy(sf->r, sf->exc, kSubframe);
  int16_t error[10 + kSubframe];
  AmrNbCopy(st->errorMem, error, 10);
  AmrNbSynthesisFilter(sf->aq, sf->exc, error + 10, st->errorMem, false, false);
  AmrNbResidual(ap1, error + 10, sf->x);
  int16_t mem[10];
  AmrNbCopy(targetMem, mem, 10);
  AmrNbSynthesisFilter(ap2, sf->x, sf->x, mem, false, false);
}

struct Memories {
  int16_t* synthesis;
  int16_t* error;
  int16_t* target;
  int16_t* sharpening;
};

// Final excitation of the sub-frame and the filter memories for the next one.
void SubframeUpdate(int16_t mode, const int16_t* speech, const int16_t* aq, int16_t gp, int16_t gc,
                    const int16_t* x, const int16_t* c, const int16_t* y1, const int16_t* y2,
                    int16_t* exc, const Memories& m) {
  *m.sharpening = gp > kMaxSharpening ? kMaxSharpening : gp;
  int16_t gpScaled = mode == kMode122 ? static_cast<int16_t>(gp >> 1) : gp;
  int shift = mode == kMode122 ? 2 : 1;
  for (int n = 0; n < kSubframe; n++) {
    int32_t s = WAdd(exc[n] * gpScaled, c[n] * gc);
    exc[n] = RoundHi(WShl(s, 1 + shift));
  }
  int16_t synth[kSubframe];
  AmrNbSynthesisFilter(aq, exc, synth, m.synthesis, true, false);
  int codeShift = mode == kMode122 ? 5 : 3;
  for (int j = 0; j < 10; j++) {
    int n = 30 + j;
    m.error[j] = static_cast<int16_t>(speech[n] - synth[n]);
    int16_t pitchPart = static_cast<int16_t>((y1[n] * gp) >> 14);
    int16_t codePart = static_cast<int16_t>(WShl(y2[n] * gc, codeShift) >> 16);
    m.target[j] = static_cast<int16_t>(x[n] - pitchPart - codePart);
  }
}

// The first sub-frame of a 4.75 kbit/s pair, kept until the pair's gains are quantised.
struct PairState {
  int16_t synthesisMem[10], targetMem[10], errorMem[10];
  int16_t sharpening;
  int16_t h[kSubframe];
  int16_t offset, t0, frac, gp, gc;
  int16_t x[kSubframe], y2[kSubframe], c[kSubframe];
  const int16_t* aq;
  int16_t* slot;
};

void AdaptiveVector(AmrNbSubframe* sf, int16_t* exc, const int16_t* h, int16_t t0, int16_t frac) {
  AmrNbPitchInterpolate(exc, t0, frac, kSubframe, true);
  AmrNbConvolve(exc, h, sf->y1, kSubframe);
}

// 4.75 kbit/s: the even sub-frame was updated with provisional gains; redo it
// with the quantised ones, then prepare and update the odd one from the right memories.
void FinishPair(AmrNbEncoderState* st, const int16_t* speech, const int16_t* aHat, PairState* pair,
                AmrNbSubframe* sf) {
  AmrNbCopy(pair->errorMem, st->errorMem, 10);
  int16_t* exc0 = sf->exc - (sf->offset - pair->offset);
  int16_t sharpening;
  Memories state = {st->synthesisMem, st->errorMem, st->targetMem, &sharpening};
  AdaptiveVector(sf, exc0, pair->h, pair->t0, pair->frac);
  SubframeUpdate(kMode475, speech - (sf->offset - pair->offset), pair->aq, pair->gp, pair->gc,
                 pair->x, pair->c, sf->y1, pair->y2, exc0, state);
  SubframePrepare(st, kMode475, aHat, speech, st->targetMem, sf);
  AdaptiveVector(sf, sf->exc, sf->h, sf->t0, sf->frac);
  state.sharpening = &st->pitchSharpening;
  SubframeUpdate(kMode475, speech, sf->aq, sf->gp, sf->gc, sf->x, sf->c, sf->y1, sf->y2, sf->exc,
                 state);
}

void CodeSubframes(AmrNbEncoderState* st, int16_t mode, int16_t resonance, FrameBuffers* fb,
                   int16_t** cursor) {
  PairState pair;
  AmrNbSubframe sf;
  for (int k = 0; k < 4; k++) {
    bool even = (k & 1) == 0;
    bool pairMode = mode == kMode475;
    sf.index = static_cast<int16_t>(k);
    sf.offset = static_cast<int16_t>(kSubframe * k);
    sf.exc = fb->exc + kExcHistory + sf.offset;
    sf.h = fb->h + kSubframe;
    sf.aq = fb->aq + 11 * k;
    const int16_t* aHat = fb->aHat + 11 * k;
    const int16_t* speech = fb->speech + 120 + sf.offset;
    if (pairMode && even) {
      AmrNbCopy(st->synthesisMem, pair.synthesisMem, 10);
      AmrNbCopy(st->targetMem, pair.targetMem, 10);
      AmrNbCopy(st->errorMem, pair.errorMem, 10);
      pair.sharpening = st->pitchSharpening;
    }
    SubframePrepare(st, mode, aHat, speech, pairMode ? pair.targetMem : st->targetMem, &sf);
    if (pairMode && even) AmrNbCopy(sf.h, pair.h, kSubframe);
    AmrNbCopy(sf.r, sf.r2, kSubframe);
    AmrNbClosedLoopPitch(st, mode, fb->olLags, resonance, &sf, cursor);
    if (k == 0 && st->openLoopGainFlag[0] > 0) st->lagHistory[1] = sf.t0;
    if (k == 3 && st->openLoopGainFlag[1] > 0) st->lagHistory[0] = sf.t0;
    AmrNbCodebookSearch(st, mode, &sf, cursor);
    AmrNbGainQuantize(st, mode, even, &sf, &pair.gp, &pair.gc, cursor, &pair.slot);
    AmrNbUpdateGainHistory(st, sf.gp);
    Memories state = {st->synthesisMem, st->errorMem, st->targetMem, &st->pitchSharpening};
    if (!pairMode) {
      SubframeUpdate(mode, speech, sf.aq, sf.gp, sf.gc, sf.x, sf.c, sf.y1, sf.y2, sf.exc, state);
    } else if (even) {
      pair.offset = sf.offset;
      pair.t0 = sf.t0;
      pair.frac = sf.frac;
      pair.aq = sf.aq;
      AmrNbCopy(sf.x, pair.x, kSubframe);
      AmrNbCopy(sf.y2, pair.y2, kSubframe);
      AmrNbCopy(sf.c, pair.c, kSubframe);
      int16_t provisionalSharpening;
      Memories provisional = {pair.synthesisMem, st->errorMem, pair.targetMem,
                              &provisionalSharpening};
      SubframeUpdate(mode, speech, sf.aq, sf.gp, sf.gc, sf.x, sf.c, sf.y1, sf.y2, sf.exc,
                     provisional);
      st->pitchSharpening = pair.sharpening;
    } else {
      FinishPair(st, speech, aHat, &pair, &sf);
    }
  }
}

// A DTX frame restarts the speech coder's memories from the current spectrum.
void ResetForDtxFrame(AmrNbEncoderState* st, const int16_t lspNew[10]) {
  AmrNbSetZero(st->excitationHistory, kExcHistory);
  AmrNbSetZero(st->targetMem, 10);
  AmrNbSetZero(st->errorMem, 10);
  AmrNbSetZero(st->impulseInput + 11, kSubframe);
  AmrNbSetZero(st->impulseZeros, kSubframe);
  AmrNbSetZero(st->lsfResidualPrev, 10);
  AmrNbCopy(lspNew, st->lspPrev, 10);
  AmrNbCopy(lspNew, st->lspPrevQ, 10);
  st->prevSubframeLag = 0;
  st->pitchSharpening = 0;
}

void OpenLoopAnalysis(AmrNbEncoderState* st, int16_t mode, int16_t dtxEnabled, FrameBuffers* fb) {
  int16_t* wsp = st->weightedSpeech + kWspHistory;
  for (int half = 0; half < 2; half++) {
    int offset = 80 * half;
    AmrNbWeightSpeech(st->tables, mode, fb->aHat + 22 * half, fb->speech + 120 + offset,
                      st->weightingMem, wsp + offset);
    if (mode != kMode475 && mode != kMode515) {
      fb->olLags[half] =
          AmrNbOpenLoopPitch(st, mode, wsp + offset, static_cast<int16_t>(half), dtxEnabled);
    }
  }
  if (mode == kMode475 || mode == kMode515) {
    fb->olLags[0] = fb->olLags[1] = AmrNbOpenLoopPitch(st, mode, wsp, 1, dtxEnabled);
  }
  if (dtxEnabled) AmrNbVadPitchDetect(&st->vad, fb->olLags);
}

}  // namespace

void AmrNbEncoderReset(AmrNbEncoderState* st) {
  // The tables, the requested rate and the DTX hangover counters outlive a reset.
  const AmrNbTables* tables = st->tables;
  const int16_t lastMode = st->lastMode;
  AmrNbDtxEncoderState dtx = st->dtx;
  std::memset(static_cast<void*>(st), 0, sizeof(*st));
  st->tables = tables;
  st->lastMode = lastMode;
  st->dtx = dtx;
  AmrNbVadReset(&st->vad);
  AmrNbDtxHistoryReset(&st->dtx, tables);
  for (int16_t& lag : st->lagHistory) lag = 40;
  st->prevLpc[0] = 4096;
  AmrNbCopy(tables->lspInitial, st->lspPrev, 10);
  AmrNbCopy(tables->lspInitial, st->lspPrevQ, 10);
  AmrNbGainPredictorReset(&st->gainPredictor);
  AmrNbGainPredictorReset(&st->gainPredictorUnquantised);
  st->medianLag = 40;
  st->frameClass = 3;
}

int16_t AmrNbEncoderResolveMode(AmrNbEncoderState* st, int16_t mode) {
  if (mode < kMode475 || mode > kMode122) return st->lastMode;
  st->lastMode = mode;
  return mode;
}

// The filter works on the output scaled by 1/8 (Q-2 of the 32-bit word); the
// stored accumulator is the output scaled back, whose high word is the sample.
// A loud, clipped input can drive that accumulator past 32 bits: it saturates
// (the sample clips) instead of wrapping round to the opposite sign.
namespace {
int32_t FeedbackTerm(int32_t y, int16_t a) {
  int16_t hi, lo;
  AmrNbSplit32(y, &hi, &lo);
  return AmrNbMpy32By16(hi, lo, a);
}
}  // namespace

void AmrNbPreProcess(AmrNbEncoderState* st, int16_t samples[160]) {
  static const int16_t b0 = 1899, b1 = -3798, b2 = 1899, a1 = 7807, a2 = -3733;
  for (int i = 0; i < kFrame; i++) {
    int16_t x2 = st->preFilterX1;
    st->preFilterX1 = st->preFilterX0;
    st->preFilterX0 = samples[i];
    int32_t acc = AmrNbAdd32(FeedbackTerm(st->preFilterY1, a1), FeedbackTerm(st->preFilterY2, a2));
    acc = AmrNbMac32(acc, st->preFilterX0, b0);
    acc = AmrNbMac32(acc, st->preFilterX1, b1);
    acc = AmrNbMac32(acc, x2, b2);
    acc = AmrNbShl32(acc, 3);
    samples[i] = AmrNbRound(acc);
    st->preFilterY2 = st->preFilterY1;
    st->preFilterY1 = acc;
  }
}

void AmrNbEncodeSpeech(AmrNbEncoderState* st, int16_t requestedMode, int16_t dtxEnabled,
                       const int16_t speech[160], int16_t* paramCursor) {
  int16_t mode = AmrNbEncoderResolveMode(st, requestedMode);
  int16_t** cursor = &paramCursor;
  FrameBuffers fb;
  AmrNbCopy(st->speechHistory, fb.speech, kFrame);
  AmrNbCopy(speech, fb.speech + kFrame, kFrame);
  AmrNbCopy(st->excitationHistory, fb.exc, kExcHistory);
  AmrNbCopy(st->impulseZeros, fb.h, kSubframe);

  int16_t computeSid = 0;
  if (dtxEnabled) {
    computeSid =
        AmrNbTxDtxControl(&st->dtx, &st->frameClass, AmrNbVad(&st->vad, fb.speech + kFrame));
  } else {
    st->frameClass = 3;
  }
  bool speechFrame = (st->frameClass & 1) != 0;

  int16_t lspNew[10];
  AmrNbLpcAnalysis(st, mode, fb.speech, fb.aHat);
  AmrNbLspAnalysis(st, mode, fb.aHat, fb.aq, lspNew, cursor);
  AmrNbDtxBuffer(st, lspNew, speech);
  if (!speechFrame) {
    AmrNbDtxEncodeSid(st, computeSid, cursor);
    ResetForDtxFrame(st, lspNew);
  }
  int16_t resonance = AmrNbCheckResonance(st, st->lspPrev);
  OpenLoopAnalysis(st, mode, dtxEnabled, &fb);
  if (speechFrame) {
    CodeSubframes(st, mode, resonance, &fb, cursor);
    AmrNbCopy(fb.exc + kFrame, st->excitationHistory, kExcHistory);
  }
  std::memmove(st->weightedSpeech, st->weightedSpeech + kFrame, kWspHistory * sizeof(int16_t));
  AmrNbCopy(speech, st->speechHistory, kFrame);
}
