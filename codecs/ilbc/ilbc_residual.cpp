// The frame's excitation, rebuilt block by block from the start state
// outwards: the state's 57 samples, their 23-sample extension, the
// sub-frames after the region in time order, then those before it in
// reverse time order (coded time-reversed, so that every block has decoded
// excitation before it). The encoder runs the same walk with a search
// before each block, so both sides build exactly the same samples.
#include <algorithm>

#include "ilbc_private.h"
#include "ilbc_tables.h"

namespace {

constexpr int kMem = ILBC_CB_MEMORY;

// Codes (when searching) and rebuilds one block from the last `length`
// samples of the memory m[147].
void CodeBlock(const float* target, const float* weighting, const float m[kMem], int length, int n, int block,
               int cb[ILBC_STAGES], int gain[ILBC_STAGES], float* out) {
  const float* memory = m + kMem - length;
  if (target != nullptr) IlbcCodebookSearch(cb, gain, target, memory, length, n, weighting, block);
  IlbcCodebookConstruct(gain, out, cb, memory, length, n);
}

// Shifts the memory by one sub-frame and appends the new samples.
void Append(float m[kMem], const float block[ILBC_SUBFRAME]) {
  std::copy(m + ILBC_SUBFRAME, m + kMem, m);
  std::copy_n(block, ILBC_SUBFRAME, m + kMem - ILBC_SUBFRAME);
}

}  // namespace

void IlbcBuildResidual(const float synthesis[ILBC_SUBFRAMES][ILBC_POLY], IlbcFrameIndices* x,
                       float d[ILBC_FRAME_SAMPLES], const IlbcResidualSearch* search) {
  const int p = x->position;
  const int region = ILBC_SUBFRAME * (p - 1);
  const int s0 = x->side == 1 ? region : region + ILBC_EXTENSION;
  const float* r = search != nullptr ? search->residual : nullptr;
  const auto weighting = [search](int subframe) { return search != nullptr ? search->weighting[subframe] : nullptr; };

  if (search != nullptr)
    IlbcStateSearch(synthesis[p - 1], r + s0, search->weighting + (p - 1), x->side, &x->scale, x->samples);
  IlbcStateConstruct(x->scale, synthesis[p - 1], x->samples, d + s0);

  // The extension: after the state (side 1) or, time-reversed, before it.
  float m[kMem] = {};
  float work[ILBC_FRAME_SAMPLES], reversedTarget[ILBC_FRAME_SAMPLES];
  if (x->side == 1) {
    std::copy_n(d + s0, ILBC_STATE_SAMPLES, m + kMem - ILBC_STATE_SAMPLES);
    CodeBlock(r != nullptr ? r + s0 + ILBC_STATE_SAMPLES : nullptr, weighting(p), m, IlbcStateMemLength,
              ILBC_EXTENSION, 0, x->extensionCb, x->extensionGain, d + s0 + ILBC_STATE_SAMPLES);
  } else {
    for (int k = 0; k < ILBC_STATE_SAMPLES; ++k) m[kMem - 1 - k] = d[s0 + k];
    if (r != nullptr)
      for (int k = 0; k < ILBC_EXTENSION; ++k) reversedTarget[k] = r[s0 - 1 - k];
    CodeBlock(r != nullptr ? reversedTarget : nullptr, weighting(p - 1), m, IlbcStateMemLength, ILBC_EXTENSION,
              0, x->extensionCb, x->extensionGain, work);
    for (int k = 0; k < ILBC_EXTENSION; ++k) d[s0 - 1 - k] = work[k];
  }

  int c = 0;
  if (p < ILBC_SUBFRAMES - 1) {
    std::fill_n(m, kMem, 0.0f);
    std::copy_n(d + region, 2 * ILBC_SUBFRAME, m + kMem - 2 * ILBC_SUBFRAME);
    for (int f = p + 1; f < ILBC_SUBFRAMES; ++f, ++c) {
      float* out = d + ILBC_SUBFRAME * f;
      CodeBlock(r != nullptr ? r + ILBC_SUBFRAME * f : nullptr, weighting(f), m, IlbcSubblockMemLength[c],
                ILBC_SUBFRAME, c + 1, x->subblockCb[c], x->subblockGain[c], out);
      Append(m, out);
    }
  }

  if (p > 1) {
    std::fill_n(m, kMem, 0.0f);
    const int g = std::min(ILBC_SUBFRAME * (5 - p), kMem);
    for (int k = 0; k < g; ++k) m[kMem - 1 - k] = d[region + k];
    if (r != nullptr)
      for (int k = 0; k < region; ++k) reversedTarget[k] = r[region - 1 - k];
    for (int n = 0; n < p - 1; ++n, ++c) {
      float* out = work + ILBC_SUBFRAME * n;
      CodeBlock(r != nullptr ? reversedTarget + ILBC_SUBFRAME * n : nullptr, weighting(p - 2 - n), m,
                IlbcSubblockMemLength[c], ILBC_SUBFRAME, c + 1, x->subblockCb[c], x->subblockGain[c], out);
      Append(m, out);
    }
    for (int i = 0; i < region; ++i) d[region - 1 - i] = work[i];
  }
}
