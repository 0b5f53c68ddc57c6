// AMR-WB ISF quantisation: split multistage vector quantisation of the
// mean- and prediction-removed ISFs, searched in float with four first-stage
// survivors per split, then rebuilt exactly as the decoder rebuilds them.
#include <cstring>

#include "amrwb_dec_internal.h"
#include "amrwb_enc_internal.h"
#include "amrwb_enc_tables.h"

namespace {

// The mean and a prediction from the previous residual are taken off the ISFs, and the 16
// remaining values are coded as a half of nine and a half of seven. For each half, the
// preselection keeps the four nearest first-stage vectors, each is completed by a full
// second-stage search, and the smallest total error wins. The indices are then turned back into
// 16-bit ISFs by the rebuild and spacing calls, so the result depends on the indices and the
// prediction memory, not on the float search values.
constexpr int kSurvivors = 4;
constexpr float kPrediction = 0.13020833333333331f;  // (1/3) / 2.56 on the 16-bit residual
constexpr int16_t kIsfGap = 128;                     // 50 Hz

// first counts from the start of the whole 16-value vector, not from the start of the half. The
// splits of a half must tile it without overlap, because the search overwrites the range it has
// coded.
struct Split {
  int first;
  int width;
  int size;
  const float* codebook;
};
// Second-stage splits after each first-stage half, per quantiser.
constexpr Split kLow46[3] = {{0, 3, 64, kAmrWbIsf46Stage2Isf0to2Float},
                             {3, 3, 128, kAmrWbIsf46Stage2Isf3to5Float},
                             {6, 3, 128, kAmrWbIsf46Stage2Isf6to8Float}};
constexpr Split kHigh46[2] = {{9, 3, 32, kAmrWbIsf46Stage2Isf9to11Float},
                              {12, 4, 32, kAmrWbIsf46Stage2Isf12to15Float}};
constexpr Split kLow36[2] = {{0, 5, 128, kAmrWbIsf36Stage2Isf0to4Float},
                             {5, 4, 128, kAmrWbIsf36Stage2Isf5to8Float}};
constexpr Split kHigh36[1] = {{9, 7, 64, kAmrWbIsf36Stage2Isf9to15Float}};

float Distance(const float* x, const float* y, int dim) {
  float d = 0.0f;
  for (int i = 0; i < dim; ++i) {
    const float e = x[i] - y[i];
    d += e * e;
  }
  return d;
}

// One first-stage half (first, width, 256 vectors) with its second-stage
// splits; writes the stage-1 index and then one index per split.
void QuantizeHalf(const float* residual, int first, int width, const float* stage1,
                  const Split* splits, int splitCount, int16_t* stage1Index,
                  int16_t* stage2Indices) {
  int survivors[kSurvivors];
  AmrWbVqPreselect(residual + first, stage1, width, 256, survivors, kSurvivors);
  float best = 1e30f;
  // The nearest first-stage vector need not give the best pair, so every survivor is carried
  // through the second stage before one is chosen.
  for (int s : survivors) {
    float error[kAmrWbOrder];
    // error is indexed like residual, and only the range of this half is filled.
    for (int i = 0; i < width; ++i) error[first + i] = residual[first + i] - stage1[s * width + i];
    float total = 0.0f;
    int16_t chosen[3];
    for (int k = 0; k < splitCount; ++k) {
      float distance;
      const Split& split = splits[k];
      // The search replaces this part of error with the chosen vector. That is harmless, since no
      // other split reads it and error is refilled for the next survivor.
      chosen[k] = static_cast<int16_t>(
          AmrWbVqSearch(error + split.first, split.codebook, split.width, split.size, &distance));
      total += distance;
    }
    if (total < best) {
      best = total;
      *stage1Index = static_cast<int16_t>(s);
      std::memcpy(stage2Indices, chosen, sizeof(int16_t) * splitCount);
    }
  }
}

}  // namespace

void AmrWbVqPreselect(const float* x, const float* codebook, int dim, int size, int* best,
                      int count) {
  // count must not exceed kSurvivors, the size of this local array.
  float distances[kSurvivors];
  for (int i = 0; i < count; ++i) {
    distances[i] = 1e30f;
    // Starting from distinct indices keeps best valid even if no distance falls below 1e30.
    best[i] = i;
  }
  for (int v = 0; v < size; ++v) {
    const float d = Distance(x, codebook + v * dim, dim);
    for (int i = 0; i < count; ++i) {
      if (d < distances[i]) {
        // Entries shift from the end so that none is overwritten before it is copied. With
        // distances 1, 4, 6, 9, a new 5 gives 1, 4, 5, 6 and the 9 drops out.
        for (int j = count - 1; j > i; --j) {
          distances[j] = distances[j - 1];
          best[j] = best[j - 1];
        }
        distances[i] = d;
        best[i] = v;
        break;
      }
    }
  }
}

int AmrWbVqSearch(float* x, const float* codebook, int dim, int size, float* distance) {
  int index = 0;
  float best = 1e30f;
  for (int v = 0; v < size; ++v) {
    const float d = Distance(x, codebook + v * dim, dim);
    if (d < best) {
      best = d;
      index = v;
    }
  }
  std::memcpy(x, codebook + index * dim, sizeof(float) * dim);
  *distance = best;
  return index;
}

void AmrWbIsfQuantize(const float* isf, int16_t* isfQ, int16_t* predictionMemory, int16_t* indices,
                      int count) {
  float residual[kAmrWbOrder];
  for (int i = 0; i < kAmrWbOrder; ++i)
    residual[i] = isf[i] - kAmrWbMeanIsfFloat[i] - kPrediction * predictionMemory[i];
  // With seven indices, 0 and 1 are the first stages, 2 to 4 the lower half and 5 to 6 the upper
  // half; with five, the lower half has 2 to 3 and the upper half has 4.
  const bool full = count == 7;
  QuantizeHalf(residual, 0, 9, kAmrWbIsfStage1Isf0to8Float, full ? kLow46 : kLow36, full ? 3 : 2,
               &indices[0], &indices[2]);
  QuantizeHalf(residual, 9, 7, kAmrWbIsfStage1Isf9to15Float, full ? kHigh46 : kHigh36, full ? 2 : 1,
               &indices[1], &indices[full ? 5 : 4]);
  AmrWbIsfRebuild(indices, count, isfQ, predictionMemory);
  AmrWbIsfMinDistance(isfQ, kIsfGap, kAmrWbOrder);
}
