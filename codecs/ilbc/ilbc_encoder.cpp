// One frame through the encoder: high-pass, LPC analysis and LSF coding,
// the LPC residual, the start state's place, then the excitation coded
// block by block as the decoder will rebuild it; the indices go into the
// payload in the order of their protection classes.
#include "ilbc_private.h"

void IlbcEncodeIndices(IlbcEncoderState* state, const float samples[ILBC_FRAME_SAMPLES],
                       IlbcFrameIndices* x, float excitation[ILBC_FRAME_SAMPLES]) {
  *x = IlbcFrameIndices{};
  float highpassed[ILBC_FRAME_SAMPLES];
  IlbcHighpassInput(samples, ILBC_FRAME_SAMPLES, highpassed, state->inputHpMemory);
  float synthesis[ILBC_SUBFRAMES][ILBC_POLY], weighting[ILBC_SUBFRAMES][ILBC_POLY];
  IlbcLpcEncode(state, highpassed, x->lsf, synthesis, weighting);
  float residual[ILBC_FRAME_SAMPLES];
  for (int n = 0; n < ILBC_SUBFRAMES; ++n)
    IlbcAnalysisFilter(residual + ILBC_SUBFRAME * n, synthesis[n], highpassed + ILBC_SUBFRAME * n,
                       state->analysisMemory);
  x->position = IlbcStateLocate(residual);
  x->side = IlbcStateSide(residual, x->position);
  const IlbcResidualSearch search = {residual, weighting};
  IlbcBuildResidual(synthesis, x, excitation, &search);
}

void IlbcEncodeFrame(IlbcEncoderState* state, const float samples[ILBC_FRAME_SAMPLES],
                     uint8_t payload[ILBC_PAYLOAD_BYTES]) {
  IlbcFrameIndices indices;
  float excitation[ILBC_FRAME_SAMPLES];
  IlbcEncodeIndices(state, samples, &indices, excitation);
  // The first coded sub-block's later stages reach only 108 of their 256
  // indices, which travel in 7 bits.
  for (int s = 1; s < ILBC_STAGES; ++s)
    indices.subblockCb[0][s] = IlbcIndexCompact(indices.subblockCb[0][s]);
  IlbcPackFrame(indices, payload);
}
