// SILK frame decoding: the decoder reset and its change of internal rate,
// reading a frame's elements and turning them into gains, LPC and LTP
// filters and pitch lags, then synthesis or, on a damaged frame,
// concealment, and the output high-pass filter.
#include <algorithm>
#include <cstring>

#include "silk_decoder.h"
#include "silk_lpc.h"
#include "silk_math.h"

namespace {

// Output high-pass filter by internal rate: A (feedback) and B, Q13.
const int16_t kHpFeedforward[3] = {8000, -16000, 8000};
const int16_t kHpFeedback8[2] = {-15885, 7710};
const int16_t kHpFeedback12[2] = {-16043, 7859};
const int16_t kHpFeedback16[2] = {-16127, 7940};
const int16_t kHpFeedback24[2] = {-16220, 8030};

// 63570 / 65536 is about 0.97, the factor that damps both filters of a frame after a loss.
constexpr int32_t kBandwidthAfterLossQ16 = 63570;

const int16_t* HpFeedbackFor(int rateKhz) {
  switch (rateKhz) {
    case 8: return kHpFeedback8;
    case 12: return kHpFeedback12;
    case 16: return kHpFeedback16;
    case 24: return kHpFeedback24;
    default: return nullptr;
  }
}

// Each stage adds one codebook vector to a running sum; with order 10, an index of 3 starts at
// value 30. Spacing is enforced last, as a sum of vectors need not come out ordered or far enough
// apart.
void NlsfDecode(const SilkNlsfCodebook& book, const int32_t* indices, int32_t* nlsfQ15) {
  const int order = book.order;
  for (int i = 0; i < order; ++i) nlsfQ15[i] = 0;
  for (int s = 0; s < book.stages; ++s) {
    const int16_t* vector = book.stage[s].values + indices[s] * order;
    for (int i = 0; i < order; ++i) nlsfQ15[i] += vector[i];
  }
  SilkNlsfEnforceSpacing(nlsfQ15, book.minSpacingQ15, order);
}

// The base lag starts at 2 ms: at 16 kHz an index of 40 gives 2 * 16 + 40 = 72 samples, and the
// contour then offsets it for each subframe.
void DecodePitchLags(int lagIndex, int contourIndex, int rateKhz, int32_t* lags) {
  const int lag = 2 * rateKhz + lagIndex;
  for (int k = 0; k < kSilkSubframes; ++k)
    lags[k] = lag + (rateKhz == 8 ? kSilkContourOffsets8[k][contourIndex]
                                  : kSilkContourOffsets[k][contourIndex]);
}

// The LPC of both frame halves: the second from this frame's NLSFs, the
// first interpolated from the previous frame's when the factor asks for it.
void DecodeLpc(SilkDecoderState* s, SilkDecoderFrameControl* c, const int32_t* nlsfQ15) {
  const int order = s->lpcOrder;
  SilkNlsfToStableLpc(nlsfQ15, c->lpcQ12[1], order);
  // A factor of 4 stands for the new NLSFs themselves, so the filter is just copied. With a factor
  // of 1, a previous value of 1000 and a new one of 1400, the first half uses 1000 + (400 >> 2) =
  // 1100.
  if (c->nlsfInterpQ2 < 4) {
    int32_t nlsf0[kSilkMaxOrder];
    for (int i = 0; i < order; ++i)
      nlsf0[i] = s->prevNlsfQ15[i] + (((nlsfQ15[i] - s->prevNlsfQ15[i]) * c->nlsfInterpQ2) >> 2);
    SilkNlsfToStableLpc(nlsf0, c->lpcQ12[0], order);
  } else {
    std::memcpy(c->lpcQ12[0], c->lpcQ12[1], sizeof c->lpcQ12[0]);
  }
  // Stored only after the interpolation above has read the previous frame's values.
  std::memcpy(s->prevNlsfQ15, nlsfQ15, order * sizeof nlsfQ15[0]);
  // SilkDecodeFrame clears lostFrames only after synthesis, so the first good frame after a loss
  // still sees the count here.
  if (s->lostFrames != 0) {
    SilkBandwidthExpand(c->lpcQ12[0], order, kBandwidthAfterLossQ16);
    SilkBandwidthExpand(c->lpcQ12[1], order, kBandwidthAfterLossQ16);
  }
}

void DecodeLtp(const SilkFrameIndices& f, int rateKhz, SilkDecoderFrameControl* c) {
  // Only type 0 uses pitch prediction; for the others, zero lags and taps switch it off whatever
  // the LTP indices hold.
  if (SilkSignalType(f) != 0) {
    std::memset(c->subframeLags, 0, sizeof c->subframeLags);
    std::memset(c->ltpTapsQ14, 0, sizeof c->ltpTapsQ14);
    c->periodicityIndex = 0;
    c->ltpScaleQ14 = 0;
    return;
  }
  DecodePitchLags(f.lagIndex, f.contourIndex, rateKhz, c->subframeLags);
  c->periodicityIndex = f.periodicityIndex;
  const SilkLtpCodebook& book = kSilkLtpCodebooks[f.periodicityIndex];
  for (int k = 0; k < kSilkSubframes; ++k)
    std::memcpy(&c->ltpTapsQ14[k * kSilkLtpTaps], book.taps[f.ltpIndex[k]], sizeof book.taps[0]);
  c->ltpScaleQ14 = kSilkLtpScalesQ14[f.ltpScaleIndex];
}

// The frame's elements and their dequantisation; errors stay in the range
// coder for the caller to test.
void DecodeParameters(SilkDecoderState* s, SilkDecoderFrameControl* c, int32_t* pulses) {
  SilkRangeCoderState* rc = &s->rangeCoder;
  const bool firstFrame = s->framesDecoded == 0;
  // The rate is read once per payload and applied before the other elements, since their reading,
  // the NLSF codebooks and the LPC order depend on it.
  if (firstFrame) {
    const int rateIndex = SilkDecodeRateIndex(rc);
    if (rateIndex < 0) return;
    SilkDecoderSetRate(s, SilkRateKhz(rateIndex));
  }
  SilkFrameIndices f{};
  c->rateLevel = SilkDecodeFrameIndices(rc, &f, pulses, firstFrame, s->prevTypeSymbol, s->rateKhz);
  c->signalType = SilkSignalType(f);
  c->quantOffsetType = SilkQuantOffsetType(f);
  s->prevTypeSymbol = f.typeSymbol;
  SilkGainDequantize(f.gainIndex, &s->gainIndexMemory, c->gainsQ16, firstFrame);
  int32_t nlsfQ15[kSilkMaxOrder];
  NlsfDecode(*s->nlsfCodebook[c->signalType], f.nlsfIndex, nlsfQ15);
  // After a rate change prevNlsfQ15 is all zeros, so a factor of 4 is forced to keep the
  // interpolation from blending with them.
  c->nlsfInterpQ2 = s->afterReset == 1 ? 4 : f.nlsfInterp;
  DecodeLpc(s, c, nlsfQ15);
  DecodeLtp(f, s->rateKhz, c);
  c->seed = f.seed;
  s->vadFlag = f.vadFlag;
  s->frameTermination = f.termination;
  // A negative remainder means the reader went past the payload's end; an error already set is
  // kept. The end check runs only when nothing remains.
  s->bytesRemaining = rc->length - SilkRangeCoderGetLength(rc);
  if (s->bytesRemaining < 0) {
    if (rc->error == 0) rc->error = kSilkRangePayloadTooShort;
  } else if (s->bytesRemaining == 0 && rc->error == 0) {
    SilkRangeDecoderCheckEnd(rc);
  }
}

// The concealment restarts its lag whenever the internal rate changed since
// it last recorded or concealed a frame.
void FollowConcealRate(SilkDecoderState* s) {
  if (s->rateKhz == s->conceal.concealRateKhz) return;
  s->conceal.concealLagQ8 = s->frameLength >> 1;
  s->conceal.concealRateKhz = s->rateKhz;
}

}  // namespace

void SilkGainDequantize(const int32_t* indices, int32_t* gainIndexMemory, int32_t* gainsQ16,
                        bool firstFrame) {
  for (int k = 0; k < kSilkSubframes; ++k) {
    // The index memory lasts between frames, so steps go on from the previous frame's last
    // subframe. An index of 4 means no change: from a memory of 20, an index of 6 gives 22.
    if (k == 0 && firstFrame) {
      *gainIndexMemory = indices[0];
    } else {
      *gainIndexMemory = SilkAddWrap(*gainIndexMemory, indices[k] - 4);
    }
    const int32_t g = static_cast<int16_t>(*gainIndexMemory);
    // At g = 66 the log gain is 5 + 1782 + 2176 = 3963; g = 67 would give 3990 and is held at
    // 3967.
    int32_t logGain = ((g * 5201) >> 16) + 27 * g + 2176;
    if (logGain > 3967) logGain = 3967;
    gainsQ16[k] = SilkExp2Approx(logGain);
  }
}

void SilkDecoderSetRate(SilkDecoderState* s, int rateKhz) {
  // Returning early keeps the filter histories when the rate stays the same; a real change clears
  // them, as samples and coefficients of the old rate do not fit the new one.
  if (s->rateKhz == rateKhz) return;
  s->rateKhz = rateKhz;
  s->frameLength = 20 * rateKhz;
  s->subframeLength = 5 * rateKhz;
  s->lpcOrder = rateKhz == 8 ? 10 : 16;
  const SilkNlsfCodebook* books = rateKhz == 8 ? kSilkNlsfCodebooks10 : kSilkNlsfCodebooks16;
  s->nlsfCodebook[0] = &books[0];
  s->nlsfCodebook[1] = &books[1];
  std::fill_n(s->lpcHistoryQ14, kSilkMaxOrder, 0);
  std::fill_n(s->outputHistory, kSilkMaxFrameLength, int16_t{0});
  std::fill_n(s->prevNlsfQ15, kSilkMaxOrder, 0);
  s->lagPrev = 100;
  s->gainIndexMemory = 1;
  s->prevSignalType = 0;
  s->afterReset = 1;
  if (const int16_t* feedback = HpFeedbackFor(rateKhz)) {
    s->hpFeedback = feedback;
    s->hpFeedforward = kHpFeedforward;
  }
}

int SilkDecodeFrame(SilkDecoderState* s, int16_t* out, int* outLength, const uint8_t* payload,
                    size_t payloadBytes, int action, int* bytesUsed) {
  // Zeroed so that a frame concealed without reading a payload starts from defined lags, gains and
  // taps.
  SilkDecoderFrameControl c{};
  int32_t pulses[kSilkMaxFrameLength];
  int result = 0;
  int length = s->frameLength;
  *bytesUsed = 0;
  if (action == kSilkDecodeDecode) {
    // Reading the payload may switch the rate before an error shows, so the old one is kept for
    // going back.
    const int rateBefore = s->rateKhz;
    if (s->framesDecoded == 0) SilkRangeDecoderInit(&s->rangeCoder, payload, payloadBytes);
    // A payload refused at load still runs through the reader, whose
    // symbols are all 0 then, as the codec's other decoders do.
    DecodeParameters(s, &c, pulses);
    if (s->rangeCoder.error != 0) {
      s->bytesRemaining = 0;
      SilkDecoderSetRate(s, rateBefore);
      *bytesUsed = s->rangeCoder.length;
      result = s->rangeCoder.error == kSilkRangePayloadTooLarge ? kSilkErrorPayloadTooLarge
                                                                : kSilkErrorPayloadCorrupt;
      // Changing the action sends the damaged frame into the concealment branch below, while
      // result still reports the error.
      action = kSilkDecodeConceal;
    } else {
      *bytesUsed = s->rangeCoder.length - s->bytesRemaining;
      ++s->framesDecoded;
      length = s->frameLength;
      SilkSynthesizeFrame(s, &c, out, pulses);
      FollowConcealRate(s);
      SilkLossConcealUpdate(s, &c);
      s->lostFrames = 0;
      s->prevSignalType = c.signalType;
      s->afterReset = 0;
    }
  }
  if (action == kSilkDecodeConceal) {
    length = s->frameLength;
    FollowConcealRate(s);
    SilkLossConcealFrame(s, &c, out);
    ++s->lostFrames;
  }
  // The history takes the samples before recovery, comfort noise and the high-pass filter get to
  // work on out in place.
  std::memcpy(s->outputHistory, out, static_cast<size_t>(length) * sizeof out[0]);
  SilkLossConcealRecover(s, out, length);
  SilkComfortNoise(s, &c, out, length);
  SilkBiquad(out, s->hpFeedforward, s->hpFeedback, s->hpState, length);
  *outLength = length;
  s->lagPrev = c.subframeLags[kSilkSubframes - 1];
  return result;
}
