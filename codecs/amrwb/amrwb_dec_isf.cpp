// AMR-WB ISF decoding: two-stage split vector quantisation of the residual
// of a first-order moving-average prediction, and the substitution of a bad
// frame's ISFs by the previous ones moved towards a long-term average.
#include <algorithm>

#include "amrwb_dec_internal.h"
#include "amrwb_tables.h"

namespace {

constexpr int16_t kPredictionFactor = 10923;  // 1/3
constexpr int16_t kIsfGap = 128;              // 50 Hz

// One second-stage split: the ISFs it refines and its codebook.
struct Split {
  int first;
  int width;
  const int16_t* codebook;
};
// Chosen for a count of 7: two first-stage indices plus these five splits, whose widths 3+3+3+3+4
// cover all 16 ISFs.
constexpr Split kSplits46[5] = {
    {0, 3, kAmrWbIsf46Stage2Isf0to2},    {3, 3, kAmrWbIsf46Stage2Isf3to5},
    {6, 3, kAmrWbIsf46Stage2Isf6to8},    {9, 3, kAmrWbIsf46Stage2Isf9to11},
    {12, 4, kAmrWbIsf46Stage2Isf12to15},
};
constexpr Split kSplits36[3] = {
    {0, 5, kAmrWbIsf36Stage2Isf0to4},
    {5, 4, kAmrWbIsf36Stage2Isf5to8},
    {9, 7, kAmrWbIsf36Stage2Isf9to15},
};

void DecodeGood(const int16_t* indices, int count, int16_t* isf, AmrWbDecoderState* st) {
  AmrWbIsfRebuild(indices, count, isf, st->isfPredictionMemory);
  // Shift the oldest entry first; the reverse order would copy the newest set into both older
  // slots.
  std::copy_n(st->isfRecent[1], kAmrWbOrder, st->isfRecent[2]);
  std::copy_n(st->isfRecent[0], kAmrWbOrder, st->isfRecent[1]);
  std::copy_n(isf, kAmrWbOrder, st->isfRecent[0]);
}

// Works without the received indices and leaves isfRecent alone, so a run of bad frames keeps
// drawing on the same last three good sets.
void Substitute(int16_t* isf, AmrWbDecoderState* st) {
  for (int i = 0; i < kAmrWbOrder; ++i) {
    const int32_t sum =
        kAmrWbMeanIsf[i] + st->isfRecent[0][i] + st->isfRecent[1][i] + st->isfRecent[2][i];
    const int16_t reference = static_cast<int16_t>((sum + 1) >> 2);
    // Q15 weights of 0.9 and 0.1: a previous value of 1000 and a reference of 2000 give about
    // 1100.
    isf[i] = AmrWbAdd16(AmrWbMult16(29491, st->isfPrevious[i]), AmrWbMult16(3277, reference));
    const int16_t predicted =
        AmrWbAdd16(reference, AmrWbMult16(st->isfPredictionMemory[i], kPredictionFactor));
    // Works back to the residual that would have produced this ISF and stores half of it, so the
    // next good frame still has a prediction to build on.
    st->isfPredictionMemory[i] = static_cast<int16_t>(AmrWbSub16(isf[i], predicted) >> 1);
  }
}

}  // namespace

void AmrWbIsfRebuild(const int16_t* indices, int count, int16_t* isf, int16_t* predictionMemory) {
  int16_t residual[kAmrWbOrder];
  // Each first-stage row holds 9 values, so index 2 starts at entry 18; the second table has rows
  // of 7.
  std::copy_n(kAmrWbIsfStage1Isf0to8 + indices[0] * 9, 9, residual);
  std::copy_n(kAmrWbIsfStage1Isf9to15 + indices[1] * 7, 7, residual + 9);
  const Split* splits = count == 5 ? kSplits36 : kSplits46;
  for (int s = 0; s < count - 2; ++s) {
    const Split& split = splits[s];
    for (int i = 0; i < split.width; ++i)
      residual[split.first + i] =
          AmrWbAdd16(residual[split.first + i], split.codebook[indices[s + 2] * split.width + i]);
  }
  for (int i = 0; i < kAmrWbOrder; ++i) {
    // The memory must be read before the next statement replaces it with this frame's residual,
    // which excludes mean and prediction.
    isf[i] = AmrWbAdd16(AmrWbAdd16(residual[i], kAmrWbMeanIsf[i]),
                        AmrWbMult16(kPredictionFactor, predictionMemory[i]));
    predictionMemory[i] = residual[i];
  }
}

void AmrWbIsfDecode(const int16_t* indices, int count, int16_t* isf, AmrWbDecoderState* st,
                    bool badFrame) {
  if (badFrame)
    Substitute(isf, st);
  else
    DecodeGood(indices, count, isf, st);
  // Spacing comes last, so isfRecent and the prediction memory keep the unspaced values.
  AmrWbIsfMinDistance(isf, kIsfGap, kAmrWbOrder);
}
