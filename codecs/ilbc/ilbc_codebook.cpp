// The adaptive codebook: vectors cut from already decoded excitation (the
// memory), from its low-pass expanded form, and "augmented" vectors that
// repeat a short lag; three gained vectors rebuild one block. Encoder and
// decoder build the vectors through the same functions.
#include <cmath>

#include "ilbc_private.h"
#include "ilbc_tables.h"

namespace {

// Plain vectors of one section: the n samples ending i samples before the end.
int PlainCount(int length, int n) { return length - n + 1; }
// Plain vectors plus, for 40-sample targets, twenty augmented ones.
int SectionSize(int length, int n) { return PlainCount(length, n) + (n == ILBC_SUBFRAME ? 20 : 0); }

// The vector that repeats the last k/2 samples, with a five-sample
// cross-fade into the samples k before the end.
void InterpolatedVector(const float* sequence, int length, int k, int n, float* vec) {
  const int h = k / 2;
  const int l = h - 5;
  for (int j = 0; j < l; ++j) vec[j] = sequence[length - h + j];
  float alpha = 0.0f;
  for (int j = l; j < h; ++j) {
    vec[j] = (1.0f - alpha) * sequence[length - h + j] + alpha * sequence[length - k + j];
    alpha += 0.2f;
  }
  for (int j = h; j < n; ++j) vec[j] = sequence[length - k + j];
}

// F[m] = sum over i of h[i] M[m + 4 - i], zeros outside the memory, for
// m in [from, length): a vector needs only the end of F.
void FilterStretch(const float* memory, int length, int from, float* filtered) {
  for (int m = from; m < length; ++m) {
    float sum = 0.0f;
    for (int i = 0; i < 8; ++i) {
      const int at = m + 4 - i;
      if (at >= 0 && at < length) sum += IlbcCbFilter[i] * memory[at];
    }
    filtered[m] = sum;
  }
}

}  // namespace

void IlbcFilteredCodebook(int length, float* filtered, const float* memory) {
  FilterStretch(memory, length, 0, filtered);
}

void IlbcAugmentedVector(int lag, const float* sequenceEnd, float vec[ILBC_SUBFRAME]) {
  InterpolatedVector(sequenceEnd - 2 * lag, 2 * lag, 2 * lag, ILBC_SUBFRAME, vec);
}

void IlbcSelectVector(float* vec, const float* memory, const float* filtered, int index, int length,
                      int n) {
  const int plain = PlainCount(length, n);
  const int section = SectionSize(length, n);
  const float* sequence = index < section ? memory : filtered;
  const int i = index < section ? index : index - section;
  if (i < plain) {
    for (int j = 0; j < n; ++j) vec[j] = sequence[length - n - i + j];
  } else {
    InterpolatedVector(sequence, length, 2 * (i - plain) + n, n, vec);
  }
}

// A filtered vector filters only the stretch of the memory it spans: the n
// samples ending i before the end, or the last k of an interpolated one.
void IlbcCodebookVector(float* vec, const float* memory, int index, int length, int n) {
  float filtered[ILBC_CB_MEMORY];
  const int section = SectionSize(length, n);
  if (index >= section) {
    const int i = index - section;
    const int plain = PlainCount(length, n);
    FilterStretch(memory, length, i < plain ? length - n - i : length - (2 * (i - plain) + n),
                  filtered);
  }
  IlbcSelectVector(vec, memory, filtered, index, length, n);
}

// Scale 1 for the first stage, the previous quantised gain's magnitude (at
// least 0.1) after it; ties keep the lower index.
float IlbcGainQuantize(const float* levels, int count, float gain, float scale, int* index) {
  scale = std::fabs(scale);
  if (scale < 0.1f) scale = 0.1f;
  float best = 10000000.0f;
  *index = 0;
  for (int i = 0; i < count; ++i) {
    const float d = gain - scale * levels[i];
    const float measure = d * d;
    if (measure < best) {
      best = measure;
      *index = i;
    }
  }
  return scale * levels[*index];
}

float IlbcGainDequantize(int index, float scale, const float* levels) {
  scale = std::fabs(scale);
  if (scale < 0.1f) scale = 0.1f;
  return scale * levels[index];
}

void IlbcCodebookConstruct(const int gainIndices[ILBC_STAGES], float* target,
                           const int cbIndices[ILBC_STAGES], const float* memory, int length,
                           int n) {
  const float g1 = IlbcGainDequantize(gainIndices[0], 1.0f, IlbcGainLevels5);
  const float g2 = IlbcGainDequantize(gainIndices[1], g1, IlbcGainLevels4);
  const float g3 = IlbcGainDequantize(gainIndices[2], g2, IlbcGainLevels3);
  const float gains[ILBC_STAGES] = {g1, g2, g3};
  float vec[ILBC_SUBFRAME];
  for (int s = 0; s < ILBC_STAGES; ++s) {
    IlbcCodebookVector(vec, memory, cbIndices[s], length, n);
    for (int j = 0; j < n; ++j)
      target[j] = s == 0 ? gains[s] * vec[j] : target[j] + gains[s] * vec[j];
  }
}
