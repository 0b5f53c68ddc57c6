// SILK NLSF quantisation: a rate-distortion tree search through the stages
// of the multi-stage codebook that keeps a few survivors per stage, with an
// optional last pass that prefers the candidate closest to the previous
// frame's NLSFs.
#include <algorithm>
#include <cstring>

#include "silk_encoder.h"
#include "silk_lpc.h"
#include "silk_math.h"

namespace {

constexpr int kMaxSurvivors = 16;
// Sizes rd in SilkNlsfQuantize, so survivors may not exceed 16 nor a stage 128 vectors.
constexpr int kMaxCandidates = kMaxSurvivors * 128;

struct Candidate {
  int32_t residualQ15[kSilkMaxOrder];
  int32_t rateQ5;
  int32_t rd;
  int32_t path[kSilkMaxNlsfStages];
};

// Keeps the k smallest values in increasing order with their indices.
void SortSmallest(const int32_t* values, int32_t* smallest, int32_t* indices, int total, int k) {
  for (int i = 0; i < k; ++i) {
    int j = i;
    for (; j > 0 && smallest[j - 1] > values[i]; --j) {
      smallest[j] = smallest[j - 1];
      indices[j] = indices[j - 1];
    }
    smallest[j] = values[i];
    indices[j] = i;
  }
  for (int i = k; i < total; ++i) {
    // A value equal to the worst kept one is skipped, so on ties the lower index stays. k must be
    // at least 1 and at most total.
    if (values[i] >= smallest[k - 1]) continue;
    int j = k - 1;
    for (; j > 0 && smallest[j - 1] > values[i]; --j) {
      smallest[j] = smallest[j - 1];
      indices[j] = indices[j - 1];
    }
    smallest[j] = values[i];
    indices[j] = i;
  }
}

int32_t WeightedError(const int32_t* a, const int32_t* b, const int32_t* weights, int order) {
  int32_t err = 0;
  for (int i = 0; i < order; ++i) {
    // The 16-bit cast bounds e * e to 2^30, which fits an int32_t.
    const int32_t e = static_cast<int16_t>(a[i] - b[i]);
    err = SilkAddWrap(err, SilkMulShr16(e * e, weights[i]));
  }
  return err;
}

void Decode(const SilkNlsfCodebook& book, const int32_t* path, int32_t* nlsfQ15) {
  const int order = book.order;
  std::fill_n(nlsfQ15, order, 0);
  for (int s = 0; s < book.stages; ++s) {
    const int16_t* v = book.stage[s].values + path[s] * order;
    for (int i = 0; i < order; ++i) nlsfQ15[i] += v[i];
  }
  SilkNlsfEnforceSpacing(nlsfQ15, book.minSpacingQ15, order);
}

}  // namespace

// Weights rise as a value gets closer to its neighbours, with 0 and 32768 as the outer limits.
// Gaps of 2048 on both sides give 1024 + 1024 = 2048. The floor of 3 rules out a zero or negative
// divisor, and the cap of 32767 keeps the weight positive when SilkMulShr16 reads it as signed 16
// bits.
void SilkNlsfWeights(int32_t* weightsQ6, const int32_t* nlsfQ15, int order) {
  for (int i = 0; i < order; ++i) {
    const int32_t below = std::max(i == 0 ? nlsfQ15[0] : nlsfQ15[i] - nlsfQ15[i - 1], 3);
    const int32_t above =
        std::max(i == order - 1 ? 32768 - nlsfQ15[i] : nlsfQ15[i + 1] - nlsfQ15[i], 3);
    weightsQ6[i] = std::min((1 << 21) / below + (1 << 21) / above, 32767);
  }
}

void SilkNlsfQuantize(int32_t* stageIndices, int32_t* nlsfQ15, const SilkNlsfCodebook& book,
                      const int32_t* prevNlsfQ15, const int32_t* weights, int32_t muQ15,
                      int32_t fluctuationQ16, int survivors, bool fluctuationReduction) {
  const int order = book.order;
  Candidate current[kMaxSurvivors];
  Candidate next[kMaxSurvivors];
  int32_t rd[kMaxCandidates];
  std::memcpy(current[0].residualQ15, nlsfQ15, order * sizeof(int32_t));
  current[0].rateQ5 = 0;
  int prev = 1;
  for (int s = 0; s < book.stages; ++s) {
    const SilkNlsfCodebookStage& stage = book.stage[s];
    const int vectors = stage.vectors;
    int cur = std::min(survivors, prev * vectors);
    for (int c = 0; c < prev; ++c) {
      for (int v = 0; v < vectors; ++v) {
        const int16_t* cb = stage.values + v * order;
        int32_t err = 0;
        for (int i = 0; i < order; ++i) {
          const int32_t e = static_cast<int16_t>(current[c].residualQ15[i] - cb[i]);
          err = SilkAddWrap(err, SilkMulShr16(e * e, weights[i]));
        }
        const int32_t rate = static_cast<int16_t>(current[c].rateQ5 + stage.rates[v]);
        rd[c * vectors + v] = SilkAddWrap(err, static_cast<int16_t>(muQ15) * rate);
      }
    }
    int32_t smallest[kMaxSurvivors] = {};
    int32_t index[kMaxSurvivors];
    SortSmallest(rd, smallest, index, prev * vectors, cur);
    // Survivors are dropped from the costly end, but not below half of survivors. 6554 is about
    // 0.1 in Q16, so 16 survivors and a best cost of 1000 give a limit of 2600. The bound keeps
    // survivors * smallest[0] within 32 bits for up to 16 survivors.
    if (smallest[0] < (1 << 27) - 1) {
      const int32_t threshold = smallest[0] + SilkMulShr16(survivors * smallest[0], 6554);
      while (cur > survivors / 2 && smallest[cur - 1] > threshold) --cur;
    }
    for (int k = 0; k < cur; ++k) {
      // rd was filled at c * vectors + v, so with 16 vectors index 37 means survivor 2 and vector
      // 5.
      const int input = s == 0 ? 0 : index[k] / vectors;
      const int v = s == 0 ? index[k] : index[k] % vectors;
      const int16_t* cb = stage.values + v * order;
      for (int i = 0; i < order; ++i)
        next[k].residualQ15[i] = current[input].residualQ15[i] - cb[i];
      next[k].rateQ5 = current[input].rateQ5 + stage.rates[v];
      next[k].rd = smallest[k];
      std::memcpy(next[k].path, current[input].path, sizeof next[k].path);
      next[k].path[s] = v;
    }
    // Several new candidates can share a parent, so they are built in next and copied back only
    // once all are done.
    std::memcpy(current, next, sizeof(Candidate) * static_cast<size_t>(cur));
    prev = cur;
  }
  // SortSmallest left the cheapest candidate first, so 0 is the answer unless the fluctuation pass
  // picks another.
  int best = 0;
  if (fluctuationReduction) {
    int64_t bestScore = INT64_MAX;
    for (int k = 0; k < prev; ++k) {
      int32_t decoded[kSilkMaxOrder];
      Decode(book, current[k].path, decoded);
      // The sum is taken in 64 bits and then capped, so it cannot wrap; a tie keeps the earlier
      // candidate.
      const int64_t total = std::min<int64_t>(
          int64_t{current[k].rd} +
              SilkMulShr16(WeightedError(decoded, prevNlsfQ15, weights, order), fluctuationQ16),
          INT32_MAX);
      if (total < bestScore) {
        bestScore = total;
        best = k;
      }
    }
  }
  std::memcpy(stageIndices, current[best].path, sizeof(int32_t) * static_cast<size_t>(book.stages));
  // nlsfQ15 held the input until here; the spaced, quantised values now replace it.
  Decode(book, current[best].path, nlsfQ15);
}
