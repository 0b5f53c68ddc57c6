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
void CodeBlock(const float* target, const float* weighting, const float m[kMem], int length, int n,
               int block, int cb[ILBC_STAGES], int gain[ILBC_STAGES], float* out) {
  const float* memory = m + kMem - length;
  if (target != nullptr) IlbcCodebookSearch(cb, gain, target, memory, length, n, weighting, block);
  IlbcCodebookConstruct(gain, out, cb, memory, length, n);
}

// Shifts the memory by one sub-frame and appends the new samples.
void Append(float m[kMem], const float block[ILBC_SUBFRAME]) {
  std::copy(m + ILBC_SUBFRAME, m + kMem, m);
  std::copy_n(block, ILBC_SUBFRAME, m + kMem - ILBC_SUBFRAME);
}

// out[k] = in[-1 - k]: the count samples before `end`, newest first.
void Reverse(const float* end, int count, float* out) {
  for (int k = 0; k < count; ++k) out[k] = end[-1 - k];
}

// One frame's walk; without a search (the decoder) it only rebuilds.
struct Walk {
  const float (*synthesis)[ILBC_POLY];
  IlbcFrameIndices* x;
  float* d;
  const IlbcResidualSearch* search;
  int p, region;

  const float* Residual(int at) const {
    return search != nullptr ? search->residual + at : nullptr;
  }
  const float* Weighting(int subframe) const {
    return search != nullptr ? search->weighting[subframe] : nullptr;
  }

  // The 57 scalar-coded samples, then their 23-sample extension: after
  // them (side 1) or, time-reversed, before them.
  void StartState() {
    const int s0 = x->side == 1 ? region : region + ILBC_EXTENSION;
    if (search != nullptr)
      IlbcStateSearch(synthesis[p - 1], Residual(s0), search->weighting + (p - 1), x->side,
                      &x->scale, x->samples);
    IlbcStateConstruct(x->scale, synthesis[p - 1], x->samples, d + s0);
    float m[kMem] = {};
    if (x->side == 1) {
      std::copy_n(d + s0, ILBC_STATE_SAMPLES, m + kMem - ILBC_STATE_SAMPLES);
      CodeBlock(Residual(s0 + ILBC_STATE_SAMPLES), Weighting(p), m, IlbcStateMemLength,
                ILBC_EXTENSION, 0, x->extensionCb, x->extensionGain, d + s0 + ILBC_STATE_SAMPLES);
      return;
    }
    Reverse(d + s0 + ILBC_STATE_SAMPLES, ILBC_STATE_SAMPLES, m + kMem - ILBC_STATE_SAMPLES);
    float target[ILBC_EXTENSION], work[ILBC_EXTENSION];
    if (search != nullptr) Reverse(Residual(s0), ILBC_EXTENSION, target);
    CodeBlock(search != nullptr ? target : nullptr, Weighting(p - 1), m, IlbcStateMemLength,
              ILBC_EXTENSION, 0, x->extensionCb, x->extensionGain, work);
    Reverse(work + ILBC_EXTENSION, ILBC_EXTENSION, d + s0 - ILBC_EXTENSION);
  }

  // The sub-frames after the region, in time order.
  void Forward(int* c) {
    float m[kMem] = {};
    std::copy_n(d + region, 2 * ILBC_SUBFRAME, m + kMem - 2 * ILBC_SUBFRAME);
    for (int f = p + 1; f < ILBC_SUBFRAMES; ++f, ++*c) {
      float* out = d + ILBC_SUBFRAME * f;
      CodeBlock(Residual(ILBC_SUBFRAME * f), Weighting(f), m, IlbcSubblockMemLength[*c],
                ILBC_SUBFRAME, *c + 1, x->subblockCb[*c], x->subblockGain[*c], out);
      Append(m, out);
    }
  }

  // The sub-frames before the region, coded time-reversed from its start.
  void Backward(int* c) {
    float m[kMem] = {};
    const int g = std::min(ILBC_SUBFRAME * (5 - p), kMem);
    for (int k = 0; k < g; ++k) m[kMem - 1 - k] = d[region + k];
    float target[ILBC_FRAME_SAMPLES], work[ILBC_FRAME_SAMPLES];
    if (search != nullptr) Reverse(Residual(region), region, target);
    for (int n = 0; n < p - 1; ++n, ++*c) {
      float* out = work + ILBC_SUBFRAME * n;
      CodeBlock(search != nullptr ? target + ILBC_SUBFRAME * n : nullptr, Weighting(p - 2 - n), m,
                IlbcSubblockMemLength[*c], ILBC_SUBFRAME, *c + 1, x->subblockCb[*c],
                x->subblockGain[*c], out);
      Append(m, out);
    }
    Reverse(work + region, region, d);
  }
};

}  // namespace

void IlbcBuildResidual(const float synthesis[ILBC_SUBFRAMES][ILBC_POLY], IlbcFrameIndices* x,
                       float d[ILBC_FRAME_SAMPLES], const IlbcResidualSearch* search) {
  Walk walk = {synthesis, x, d, search, x->position, ILBC_SUBFRAME * (x->position - 1)};
  walk.StartState();
  int c = 0;  // coding position of the next sub-block
  if (walk.p < ILBC_SUBFRAMES - 1) walk.Forward(&c);
  if (walk.p > 1) walk.Backward(&c);
}
