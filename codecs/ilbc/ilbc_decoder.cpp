// One payload through the decoder: a frame that passes its checks is
// rebuilt from its indices, anything else is concealed from the previous
// frame; either excitation then goes through the enhancer, the LPC
// synthesis filter and the output high-pass.
#include <cmath>
#include <cstring>

#include "ilbc_private.h"
#include "ilbc_tables.h"

namespace {

// A payload decodes only with the 20 ms length, a start position of 1..3
// and the empty-frame flag clear. The length is checked before a byte is
// read: a 50-byte 30 ms frame is not misread as a 20 ms one.
bool UnpackGoodFrame(const uint8_t* payload, size_t length, IlbcFrameIndices* x) {
  if (payload == nullptr || length != ILBC_PAYLOAD_BYTES) return false;
  IlbcUnpackFrame(payload, x);
  return x->position >= 1 && x->position <= 3 && x->emptyFlag == 0;
}

}  // namespace

int IlbcDecodeFrame(IlbcDecoderState* state, float output[ILBC_FRAME_SAMPLES],
                    const uint8_t* payload, size_t length) {
  IlbcFrameIndices x;
  const bool good = UnpackGoodFrame(payload, length, &x);
  float synthesis[ILBC_SUBFRAMES][ILBC_POLY];
  float excitation[ILBC_FRAME_SAMPLES];
  if (good) {
    for (int s = 1; s < ILBC_STAGES; ++s) x.subblockCb[0][s] = IlbcIndexExpand(x.subblockCb[0][s]);
    float lsf[ILBC_ORDER];
    IlbcLsfDequantize(x.lsf, lsf);
    IlbcLsfStabilize(lsf);
    IlbcDecoderInterpolateLsf(state, lsf, synthesis);
    IlbcBuildResidual(synthesis, &x, excitation, nullptr);
    IlbcConcealRecord(state, excitation, synthesis[ILBC_SUBFRAMES - 1]);
  } else {
    float lpc[ILBC_POLY];
    IlbcConceal(state, state->lastPitchLag, excitation, lpc);
    for (auto& poly : synthesis) std::memcpy(poly, lpc, sizeof lpc);
  }

  // The enhanced excitation lags by one sub-frame, so its first sub-frame
  // belongs to the previous frame's last polynomial.
  float y[ILBC_FRAME_SAMPLES];
  state->lastPitchLag = IlbcEnhancer(state, y, excitation);
  IlbcSynthesisFilter(state->prevSynthesisCoefs + 3 * ILBC_POLY, y, state->synthesisMemory);
  for (int n = 1; n < ILBC_SUBFRAMES; ++n)
    IlbcSynthesisFilter(synthesis[n - 1], y + ILBC_SUBFRAME * n, state->synthesisMemory);
  IlbcHighpassOutput(y, ILBC_FRAME_SAMPLES, output, state->outputHpMemory);
  std::memcpy(state->prevSynthesisCoefs, synthesis, sizeof synthesis);
  state->enhancerAfterLoss = good ? 0 : 1;
  return good ? ILBC_DECODED : ILBC_CONCEALED;
}

void IlbcToPcm(const float* samples, size_t count, int16_t* pcm) {
  for (size_t i = 0; i < count; ++i) {
    const float v = samples[i];
    if (std::isnan(v)) {
      pcm[i] = 0;  // a float-to-integer conversion of NaN is undefined
    } else if (v > 32767.0f) {
      pcm[i] = 32767;
    } else if (v < -32768.0f) {
      pcm[i] = -32768;
    } else {
      pcm[i] = static_cast<int16_t>(v);
    }
  }
}
