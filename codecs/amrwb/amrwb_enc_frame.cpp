// AMR-WB frame encoder: one 20 ms frame of 16 kHz speech decimated to
// 12.8 kHz, analysed once per frame and coded in four subframes of 64
// samples, or described as comfort noise when the DTX handler asks for it.
// Searches run in float; everything the decoder rebuilds (quantised filters,
// excitation, gains) is kept in its 16-bit form.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "amrwb.h"
#include "amrwb_dec_internal.h"
#include "amrwb_enc_internal.h"
#include "amrwb_enc_state.h"
#include "amrwb_tables.h"

namespace {

constexpr int kPast = kAmrWbPastExcitation;  // 248
// New samples fill 116 to 371 and the look-ahead 372 to 383. The coded frame, 64 to 319, therefore
// ends 52 samples before the new input does.
constexpr int kSpeechNew = 116;              // new samples in speechHistory
constexpr int kSpeechFrame = 64;             // the coded frame in speechHistory
constexpr int kLookAhead = 12;
constexpr int kWspPast = 115;
constexpr int kTrack4Bits[9] = {0, 20, 36, 44, 52, 64, 72, 88, 88};

// Everything one frame's subframes share.
struct FrameContext {
  int mode;
  float aq[4][17];  // quantised filters
  float a[4][17];   // unquantised filters
  // Holds the past excitation followed by the frame's LP residual. Subframe replaces that residual
  // with the coded excitation, one subframe at a time.
  float exc[kPast + kAmrWbFrame];
  const float* input;  // 320 samples at 16 kHz
  float stability;
  int t0Min, t0Max;
  int16_t* cursor;
};

void Push(FrameContext& f, int value) { *f.cursor++ = static_cast<int16_t>(value); }

float Scale(int q) { return std::ldexp(1.0f, -q); }

void PreProcess(AmrWbEncoderState* st, const float* input) {
  float* sh = st->speechHistory;
  AmrWbDecimate12k8(input, kAmrWbFrame16k, sh + kSpeechNew, st->decimatorMemory);
  float memory[kAmrWbDecimatorMemory];
  std::copy_n(st->decimatorMemory, kAmrWbDecimatorMemory, memory);
  // Fifteen zero inputs push twelve more samples out of the decimator as look-ahead. They are
  // provisional, so every filter runs on a copy of its memory: the real state stops at the frame
  // end, and the next call computes these positions again from real input.
  const float zeros[15] = {};
  AmrWbDecimate12k8(zeros, 15, sh + kSpeechNew + kAmrWbFrame, memory);

  float highPass[4];
  AmrWbHighPass50(sh + kSpeechNew, kAmrWbFrame, st->inputHighPassMemory);
  std::copy_n(st->inputHighPassMemory, 4, highPass);
  AmrWbHighPass50(sh + kSpeechNew + kAmrWbFrame, kLookAhead, highPass);
  AmrWbPreEmphasis(sh + kSpeechNew, kAmrWbPreEmphasisFactor, kAmrWbFrame, &st->preEmphasisMemory);
  float emphasis = st->preEmphasisMemory;
  AmrWbPreEmphasis(sh + kSpeechNew + kAmrWbFrame, kAmrWbPreEmphasisFactor, kLookAhead, &emphasis);
}

// LP filters per subframe and the frame's unquantised ISFs.
void Analyse(AmrWbEncoderState* st, FrameContext& f, float* isf) {
  float r[17], a[17], isp[16];
  AmrWbAutocorrelation(st->speechHistory, r);
  AmrWbLagWindow(r);
  AmrWbLevinson(a, r);
  AmrWbLpcToIsp(a, isp, st->ispPrevious);
  AmrWbIspInterpolateFloat(st->ispPrevious, isp, &f.a[0][0]);
  std::copy_n(isp, 16, st->ispPrevious);
  AmrWbIspToIsf(isp, isf);
  AmrWbClipIsfUpdate(isf, st->clipGuard);
}

int OpenLoopSearch(AmrWbEncoderState* st, const float* wsp, int n) {
  const int lag = AmrWbOpenLoopPitch(wsp, n, st->olLagMedian, st->olWeightFlag != 0, &st->olGain,
                                     st->olHighPassMemory, st->olHighPassHistory);
  if (st->olGain > 0.6f) {
    st->olLagMedian = AmrWbLagMedian(lag, st->olLagHistory);
    st->olWeightAdapt = 1.0f;
  } else {
    st->olWeightAdapt *= 0.9f;
  }
  // Each weak search multiplies the weight by 0.9, giving 0.9, 0.81 and 0.729 after a strong one.
  // The flag thus survives two weak searches and drops at the third, and one gain above 0.6
  // restores it.
  st->olWeightFlag = st->olWeightAdapt >= 0.8f;
  AmrWbVadToneUpdate(st->vadState, st->olGain);
  // The search runs on a signal at half the 12.8 kHz rate, so the lag is doubled to count
  // full-rate samples.
  return 2 * lag;
}

// Weighted speech decimated to 6.4 kHz and the open-loop lags of both halves.
void OpenLoopPitch(AmrWbEncoderState* st, const FrameContext& f, int* t1, int* t2) {
  float* wsp = st->weightedSpeech + kWspPast;
  for (int k = 0; k < 4; ++k) {
    float ap[17];
    AmrWbWeightLpc(f.a[k], ap, kAmrWbWeightFactor);
    AmrWbResidual(ap, st->speechHistory + kSpeechFrame + kAmrWbSubframe * k,
                  wsp + kAmrWbSubframe * k, kAmrWbSubframe);
  }
  AmrWbDeEmphasis(wsp, kAmrWbPreEmphasisFactor, kAmrWbFrame, &st->wspDeEmphasisMemory);
  // Turns 256 samples into 128 in place, so from here on wsp + 64 is the second half of the frame.
  AmrWbDecimate2(wsp, kAmrWbFrame, st->wspDecimatorMemory);
  if (f.mode == 0) {
    *t1 = *t2 = OpenLoopSearch(st, wsp, 128);
  } else {
    *t1 = OpenLoopSearch(st, wsp, 64);
    *t2 = OpenLoopSearch(st, wsp + 64, 64);
  }
}

// Must run after the last use of both buffers in a frame. The moved speech includes the
// provisional look-ahead, which lands at 116 and is overwritten by the next PreProcess. The
// weighted speech moves by 128 only, because it is decimated.
void ShiftHistories(AmrWbEncoderState* st) {
  std::copy(st->speechHistory + 256, st->speechHistory + 384, st->speechHistory);
  std::copy(st->weightedSpeech + 128, st->weightedSpeech + 128 + kWspPast, st->weightedSpeech);
}

float Energy(const float* x, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i] * x[i];
  return static_cast<float>(s);
}

// Target xn, residual-domain target cn and impulse response h of subframe i.
void Targets(AmrWbEncoderState* st, const FrameContext& f, int k, float* xn, float* cn, float* h,
             float* ap) {
  const int i = kAmrWbSubframe * k;
  const float* speech = st->speechHistory + kSpeechFrame;
  const float* aq = f.aq[k];
  AmrWbWeightLpc(f.a[k], ap, kAmrWbWeightFactor);

  float error[16 + kAmrWbSubframe];
  // The recent synthesis error serves as filter state. Driving 1/Aq from it with the LP residual
  // gives the speech minus the ringing of earlier subframes. The same 16 values stay in front of
  // error + 16 as the history AmrWbResidual reads.
  for (int n = 0; n < 16; ++n) error[n] = speech[i - 16 + n] - st->synthesisMemory[n];
  float memory[16];
  std::copy_n(error, 16, memory);
  AmrWbSynthesisFilter(aq, f.exc + kPast + i, error + 16, kAmrWbSubframe, memory, false);
  AmrWbResidual(ap, error + 16, xn, kAmrWbSubframe);
  // A copy is filtered, because the real state depends on the quantised gains and is set later by
  // Subframe.
  float deEmphasis = st->targetMemory;
  AmrWbDeEmphasis(xn, kAmrWbPreEmphasisFactor, kAmrWbSubframe, &deEmphasis);

  // The first 32 samples take xn back through the weighting, from zero state, into the excitation
  // domain. The last 32 come straight from the LP residual, which exc still holds for this
  // subframe.
  float c[16 + 32] = {};
  std::copy_n(xn, 32, c + 16);
  float zero = 0.0f;
  AmrWbPreEmphasis(c + 16, kAmrWbPreEmphasisFactor, 32, &zero);
  float zeros[16] = {};
  AmrWbSynthesisFilter(ap, c + 16, c + 16, 32, zeros, false);
  AmrWbResidual(aq, c + 16, cn, 32);
  std::copy_n(f.exc + kPast + i + 32, 32, cn + 32);

  std::fill_n(h, kAmrWbSubframe, 0.0f);
  // A unit pulse through A(z/gamma) gives the coefficients of ap followed by zeros, so h starts
  // from those and only 1/Aq and the de-emphasis remain to be run. The array zeros is still zero
  // because the earlier call did not update it.
  std::copy_n(ap, 17, h);
  AmrWbSynthesisFilter(aq, h, h, kAmrWbSubframe, zeros, false);
  zero = 0.0f;
  AmrWbDeEmphasis(h, kAmrWbPreEmphasisFactor, kAmrWbSubframe, &zero);
}

struct PitchResult {
  int t0, frac;
  float gp;
  float y1[kAmrWbSubframe];
  float xn2[kAmrWbSubframe];
  float corr[2];
};

// Adaptive codebook of one subframe: lag, 16-bit vector and pitch gain.
PitchResult AdaptiveCodebook(AmrWbEncoderState* st, FrameContext& f, int i, bool absolute,
                             const float* xn, const float* h, bool clip) {
  PitchResult r;
  const bool low = f.mode <= 1;
  r.t0 = AmrWbClosedLoopPitch(f.exc + kPast + i, xn, h, f.t0Min, f.t0Max, &r.frac, absolute,
                              low ? 34 : 128, low ? 92 : 160);
  // AmrWbLagIndex is given the window the search ran in, so it must be called before
  // AmrWbPitchRange moves t0Min for the later subframes.
  Push(f, AmrWbLagIndex(f.mode, absolute, r.t0, r.frac, f.t0Min));
  if (absolute) AmrWbPitchRange(r.t0, &f.t0Min, &f.t0Max);

  int16_t* e16 = st->excitation16 + kPast + i;
  AmrWbPitchVector(e16, static_cast<int16_t>(r.t0), static_cast<int16_t>(r.frac));
  int16_t smoothed[kAmrWbSubframe + 2];
  // One extra sample on each side provides neighbours for the smoothing. Working on a copy leaves
  // the plain vector in e16 for the comparison below.
  std::copy_n(e16 - 1, kAmrWbSubframe + 2, smoothed);
  AmrWbSmoothPitchExcitation(smoothed + 1);
  const int16_t* v = smoothed + 1;

  const auto candidate = [&](const int16_t* vector, float* y, float* xn2, float* corr) {
    AmrWbConvolve16(vector, st->excScale, h, y);
    float g = AmrWbPitchGain(xn, y, corr);
    if (clip && g > 0.95f) g = 0.95f;
    AmrWbUpdateTarget(xn, y, xn2, g);
    return g;
  };
  r.gp = candidate(v, r.y1, r.xn2, r.corr);
  // Modes 0 and 1 take the smoothed vector unconditionally and send no flag.
  if (low) {
    std::copy_n(v, kAmrWbSubframe, e16);
    return r;
  }
  PitchResult plain;
  plain.gp = candidate(e16, plain.y1, plain.xn2, plain.corr);
  // Compares what each vector leaves of the target. The plain one stays unless smoothing lowers
  // that energy by at least 0.1, so near ties go to plain, sent as flag 1.
  const bool keepPlain = Energy(plain.xn2, kAmrWbSubframe) - Energy(r.xn2, kAmrWbSubframe) < 0.1f;
  Push(f, keepPlain ? 1 : 0);
  if (!keepPlain) {
    std::copy_n(v, kAmrWbSubframe, e16);
    return r;
  }
  plain.t0 = r.t0;
  plain.frac = r.frac;
  return plain;
}

// Algebraic code of one subframe with the tilt and pitch sharpening of h
// applied to the 16-bit code as well.
void AlgebraicCode(AmrWbEncoderState* st, FrameContext& f, const PitchResult& p, const float* hIn,
                   float* cn, int16_t* code16, float* y2) {
  float h[kAmrWbSubframe];
  // codeTilt still comes from the previous subframe here; Subframe renews it only after the gains
  // are quantised.
  const float tilt = st->codeTilt / 32768.0f;
  h[0] = hIn[0];
  for (int n = 1; n < kAmrWbSubframe; ++n) h[n] = hIn[n] - tilt * hIn[n - 1];
  const int t = p.frac > 2 ? p.t0 + 1 : p.t0;
  // With a lag of 64 or more no earlier pulse of this subframe could repeat inside it, so
  // sharpening is skipped, both here and on code16 below.
  if (t < kAmrWbSubframe) AmrWbSharpenFloat(h, t);
  float dn[kAmrWbSubframe];
  AmrWbBackwardFilter(p.xn2, dn, h);
  if (f.mode == 0) {
    Push(f, AmrWbAcelp2Track(dn, cn, h, code16, y2));
  } else {
    int16_t indices[8];
    AmrWbAcelp4Track(dn, cn, h, code16, y2, kTrack4Bits[f.mode], f.mode, indices);
    for (int k = 0; k < (f.mode <= 4 ? 4 : 8); ++k) Push(f, indices[k]);
  }
  AmrWbTilt16(code16, st->codeTilt);
  if (t < kAmrWbSubframe) AmrWbSharpen16(code16, t);
}

// The noise- and pitch-enhanced code the decoder adds for the high band.
void EnhancedCode(AmrWbEncoderState* st, const FrameContext& f, const int16_t* code16, float gc,
                  int16_t voicing, float* exc2) {
  const float v = voicing / 32768.0f;
  const float fac = f.stability * 0.5f * (1.0f - v);
  float limit = gc;
  // limit moves from gc towards the previous threshold by a factor of at most 1.19 and does not
  // pass it. With threshold 100 and gc 50 it is 59.5; stability 1 and voicing 0 make fac 0.5, so
  // enhanced is 54.75.
  if (limit < st->codeGainThreshold)
    limit = std::min(gc * 1.19f, st->codeGainThreshold);
  else
    limit = std::max(gc / 1.19f, st->codeGainThreshold);
  st->codeGainThreshold = limit;
  const float enhanced = gc * (1.0f - fac) + limit * fac;
  const float t = 0.125f * (1.0f + v);
  for (int n = 0; n < kAmrWbSubframe; ++n) {
    float c = code16[n];
    if (n > 0) c -= t * code16[n - 1];
    if (n + 1 < kAmrWbSubframe) c -= t * code16[n + 1];
    exc2[n] += enhanced * c / 512.0f;
  }
}

void Subframe(AmrWbEncoderState* st, FrameContext& f, int k) {
  const int i = kAmrWbSubframe * k;
  const bool absolute = i == 0 || (f.mode > 0 && i == 128);
  float xn[kAmrWbSubframe], cn[kAmrWbSubframe], h[kAmrWbSubframe], ap[17];
  Targets(st, f, k, xn, cn, h, ap);

  const bool clip = AmrWbClipTest(st->clipGuard);
  const PitchResult p = AdaptiveCodebook(st, f, i, absolute, xn, h, clip);
  int16_t* e16 = st->excitation16 + kPast + i;
  const float excScale = Scale(st->excScale);
  // Removes the pitch part from the residual-domain target. e16 already holds whichever vector
  // AdaptiveCodebook chose, still at the old scale.
  for (int n = 0; n < kAmrWbSubframe; ++n) cn[n] -= p.gp * e16[n] * excScale;

  int16_t code16[kAmrWbSubframe];
  float y2[kAmrWbSubframe];
  AlgebraicCode(st, f, p, h, cn, code16, y2);

  float c[5] = {p.corr[0], p.corr[1]};
  AmrWbCodeGainCorrelations(xn, p.y1, y2, c);
  int16_t gpQ;
  int32_t codeGain;
  Push(f, AmrWbGainQuantize(code16, f.mode <= 1 ? 6 : 7, p.gp, c, clip, st->gainPredictionMemory,
                            &gpQ, &codeGain));

  // Headroom of the excitation and the 16-bit code gain.
  int16_t headroom =
      std::min<int16_t>(*std::min_element(st->excScaleHistory, st->excScaleHistory + 4), 8);
  int16_t q = 0;
  // Chooses the scale q by doubling the gain until it reaches 2^27 or the headroom is used up. A
  // gain of 16 is held as 2^20; with headroom 8 it takes seven doublings, so q = 7 and gc16 =
  // 2048, and 2048 / 128 is 16 again. A zero gain simply stops at the headroom.
  int64_t wide = codeGain;
  while (wide < (int64_t{1} << 27) && q < headroom) {
    wide <<= 1;
    ++q;
  }
  // Above 2147450879 the rounding would yield 32768, which does not fit in int16_t.
  const int16_t gc16 =
      wide >= 2147450879 ? int16_t{32767} : static_cast<int16_t>((wide + 0x8000) >> 16);
  // The past and the current pitch vector change scale together, so that one exponent describes
  // them both. The shift needs the old excScale, which is therefore replaced only afterwards.
  AmrWbScaleSignal(st->excitation16 + i, kPast + kAmrWbSubframe, q - st->excScale);
  st->excScale = q;
  AmrWbClipGainUpdate(gpQ / 16384.0f, st->clipGuard);

  int16_t pitch[kAmrWbSubframe];
  std::copy_n(e16, kAmrWbSubframe, pitch);
  AmrWbScaleSignal(pitch, kAmrWbSubframe, -3);
  const int16_t voicing = AmrWbVoiceFactor(pitch, -3, gpQ, code16, gc16, kAmrWbSubframe);
  // Voicing from -32768 to 32767 maps to 0 to 16383, a tilt from 0 to just under 0.5.
  st->codeTilt = static_cast<int16_t>((voicing >> 2) + 8192);

  const float scale = Scale(st->excScale);
  const float gp = gpQ / 16384.0f, gc = gc16 * scale;
  // The weighted error left at the last sample, computed with the quantised gains, is the
  // de-emphasis state the next Targets call starts from.
  st->targetMemory = xn[63] - gp * p.y1[63] - gc * y2[63];
  float exc2[kAmrWbSubframe];
  // Must be taken before AmrWbBuildExcitation overwrites e16, because EnhancedCode adds its code
  // to the pitch part alone.
  if (f.mode == 8)
    for (int n = 0; n < kAmrWbSubframe; ++n) exc2[n] = gp * e16[n] * scale;

  int32_t codeWide[kAmrWbSubframe];
  std::copy_n(code16, kAmrWbSubframe, codeWide);
  const int16_t largest = AmrWbBuildExcitation(codeWide, gc16, e16, gpQ, e16);
  std::copy_backward(st->excScaleHistory, st->excScaleHistory + 3, st->excScaleHistory + 4);
  // Records the scale this subframe's peak would have allowed, less one bit. The smallest of the
  // last four entries limits q in later subframes.
  st->excScaleHistory[0] = static_cast<int16_t>(AmrWbNorm16(largest) + q - 1);

  float* exc = f.exc + kPast + i;
  // From here on the following subframes see the coded excitation as their past instead of the
  // residual.
  for (int n = 0; n < kAmrWbSubframe; ++n) exc[n] = e16[n] * scale;
  float synthesis[kAmrWbSubframe];
  AmrWbSynthesisFilter(f.aq[k], exc, synthesis, kAmrWbSubframe, st->synthesisMemory, true);

  if (f.mode == 8) {
    EnhancedCode(st, f, code16, gc, voicing, exc2);
    Push(f, AmrWbHighBandGain(f.aq[k], exc2, f.input + 5 * i / 4, st));
  }
}

// The comfort-noise frame: SID parameters from the history, then the partial
// reset that lets the next speech frame start from silence.
void SidFrame(AmrWbEncoderState* st, FrameContext& f, const float* isf, int requested) {
  float residual[kAmrWbFrame];
  AmrWbResidual(f.a[3], st->speechHistory + kSpeechFrame, residual, kAmrWbFrame);
  // The current frame enters the history first, so the SID average includes it. The requested
  // speech mode is passed because the energy offsets are indexed by speech mode.
  AmrWbSidHistoryUpdate(st->dtxState, isf, Energy(residual, kAmrWbFrame), requested);
  f.cursor = AmrWbSidEncode(st->dtxState, f.cursor);
  AmrWbEncoderReset(st, false);
  ShiftHistories(st);
}

}  // namespace

int AmrWbEncoderCreate(AmrWbEncoderState** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  auto* st = new (std::nothrow) AmrWbEncoderState;
  if (st == nullptr) return -1;
  // Both pointers must be null before the first create call, since AmrWbEncoderDestroy deletes
  // them if creation stops halfway.
  st->vadState = nullptr;
  st->dtxState = nullptr;
  if (AmrWbDtxEncCreate(&st->dtxState) != 0 || AmrWbVadCreate(&st->vadState) != 0) {
    AmrWbEncoderDestroy(&st);
    return -1;
  }
  AmrWbEncoderReset(st, true);
  *out = st;
  return 0;
}

void AmrWbEncoderDestroy(AmrWbEncoderState** st) {
  if (st == nullptr || *st == nullptr) return;
  delete (*st)->vadState;
  delete (*st)->dtxState;
  delete *st;
  *st = nullptr;
}

void AmrWbEncoderReset(AmrWbEncoderState* st, bool full) {
  std::fill_n(st->excitation16, kPast, 0);
  std::fill_n(st->isfPredictionMemory, 16, 0);
  std::fill_n(st->synthesisMemory, 16, 0.0f);
  st->targetMemory = 0.0f;
  st->codeTilt = 0;
  st->codeGainThreshold = 0.0f;
  st->firstFrame = 1;
  st->clipGuard[0] = 120.0f;
  st->clipGuard[1] = 0.6f;
  if (!full) return;
  AmrWbVadState* vad = st->vadState;
  AmrWbDtxEncState* dtx = st->dtxState;
  *st = AmrWbEncoderState{};
  st->vadState = vad;
  st->dtxState = dtx;
  st->firstFrame = 1;
  st->clipGuard[0] = 120.0f;
  st->clipGuard[1] = 0.6f;
  std::fill_n(st->gainPredictionMemory, 4, int16_t{-14336});
  std::fill_n(st->excScaleHistory, 4, int16_t{8});
  st->excScale = 8;
  std::fill_n(st->olLagHistory, 5, 40);
  st->olLagMedian = 40;
  st->hfNoiseSeed = 21845;
  st->hfGainSmoothing = 1.0f;
  for (int i = 0; i < 15; ++i)
    st->ispPrevious[i] = static_cast<float>(std::cos((i + 1) * 0.196349540875));
  st->ispPrevious[15] = 0.045f;
  std::copy_n(kAmrWbIspReset, 16, st->ispPreviousQ);
  AmrWbEncResetIsf(st->isfPrevious);
  AmrWbDtxEncReset(st->dtxState);
  AmrWbVadReset(st->vadState);
}

int AmrWbEncoderCodeFrame(int16_t* mode, const int16_t* speech, int16_t* params,
                          AmrWbEncoderState* st, bool allowDtx) {
  if (*mode < 0 || *mode > 8) return -1;
  // Kept because the DTX decision may overwrite *mode. An invalid mode returns above, before any
  // state changes.
  const int requested = *mode;
  float input[kAmrWbFrame16k];
  for (int n = 0; n < kAmrWbFrame16k; ++n) input[n] = speech[n];
  FrameContext f;
  f.input = input;
  f.cursor = params;
  f.stability = 0.0f;
  const float pastScale = Scale(st->excScale);
  for (int n = 0; n < kPast; ++n) f.exc[n] = st->excitation16[n] * pastScale;

  PreProcess(st, input);
  const int vadFlag = AmrWbVad(st->vadState, st->speechHistory + kSpeechNew);
  st->inactiveFlag = vadFlag == 0;
  // Without DTX its state is reset on every frame, so turning it on later starts with a full
  // hangover.
  if (allowDtx)
    AmrWbDtxSendDecision(st->dtxState, vadFlag, mode);
  else
    AmrWbDtxEncReset(st->dtxState);
  f.mode = *mode;
  if (f.mode != kAmrWbModeSid) Push(f, vadFlag);

  float isf[16];
  // Analysis and open-loop pitch also run for SID frames, which keeps the weighted speech, lag and
  // tone states continuous.
  Analyse(st, f, isf);
  int t1, t2;
  OpenLoopPitch(st, f, &t1, &t2);
  if (f.mode == kAmrWbModeSid) {
    SidFrame(st, f, isf, requested);
    return 0;
  }

  int16_t isfQ[16], indices[7], ispQ[16];
  const int count = f.mode == 0 ? 5 : 7;
  AmrWbIsfQuantize(isf, isfQ, st->isfPredictionMemory, indices, count);
  for (int k = 0; k < count; ++k) Push(f, indices[k]);
  AmrWbIsfToIsp(isfQ, ispQ, 16);
  if (f.mode == 8) {
    float distance = 0.0f;
    for (int k = 0; k < 15; ++k)
      distance += (isf[k] - st->isfPrevious[k]) * (isf[k] - st->isfPrevious[k]);
    // A distance up to 100000 gives 1, 300000 gives 0.5, and 500000 or more gives 0.
    f.stability = std::clamp(1.25f - 2.5e-6f * distance, 0.0f, 1.0f);
    std::copy_n(isf, 16, st->isfPrevious);
  }
  // After either kind of reset the stored ISPs do not belong to the preceding signal, so the
  // current ones are used at both ends of the interpolation.
  if (st->firstFrame) {
    st->firstFrame = 0;
    std::copy_n(ispQ, 16, st->ispPreviousQ);
  }
  int16_t aq16[4 * 17];
  AmrWbIspInterpolate(st->ispPreviousQ, ispQ, aq16);
  for (int k = 0; k < 4 * 17; ++k) f.aq[k / 17][k % 17] = aq16[k] / 4096.0f;
  std::copy_n(ispQ, 16, st->ispPreviousQ);

  for (int k = 0; k < 4; ++k)
    AmrWbResidual(f.aq[k], st->speechHistory + kSpeechFrame + kAmrWbSubframe * k,
                  f.exc + kPast + kAmrWbSubframe * k, kAmrWbSubframe);
  // Inactive frames still coded as speech feed the history too, so the first SID after a hangover
  // has noise frames to average. The energy must be read before Subframe overwrites the residual.
  if (vadFlag == 0)
    AmrWbSidHistoryUpdate(st->dtxState, isf, Energy(f.exc + kPast, kAmrWbFrame), requested);

  AmrWbPitchRange(t1, &f.t0Min, &f.t0Max);
  for (int k = 0; k < 4; ++k) {
    // The third subframe searches around the second half's open-loop lag. Mode 0 keeps the window
    // set by its first subframe.
    if (k == 2 && f.mode > 0) AmrWbPitchRange(t2, &f.t0Min, &f.t0Max);
    Subframe(st, f, k);
  }
  ShiftHistories(st);
  // The newest 248 samples become the next frame's past. They share one scale, since the last
  // subframe's rescaling covered this whole range.
  std::copy(st->excitation16 + kAmrWbFrame, st->excitation16 + kAmrWbFrame + kPast,
            st->excitation16);
  return 0;
}
