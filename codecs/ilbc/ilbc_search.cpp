// The encoder's three-stage search of the adaptive codebook in the
// perceptually weighted domain: each stage picks the vector of best
// normalised correlation with what the earlier stages left of the target,
// quantises its gain and takes it away; the first gain may then be raised
// so that the block keeps the target's energy.
#include <cmath>

#include "ilbc_private.h"
#include "ilbc_tables.h"

namespace {

constexpr float kMaxGain = 1.3f;
constexpr float kWorst = -10000000.0f;
constexpr float kEps = 2.220446e-16f;
constexpr int kRestrictedWidth = 34;
constexpr int kMaxIndices = 256;

float Dot(const float* a, const float* b, int n) {
  float sum = 0.0f;
  for (int j = 0; j < n; ++j) sum += a[j] * b[j];
  return sum;
}

float Inverse(float energy) { return energy > 0.0f ? 1.0f / (energy + kEps) : 0.0f; }

// One search: the weighted target as the stages leave it, the vector
// energies, and the best candidate of the running stage.
struct Search {
  float* t;  // weighted target, n samples
  int length, n, stage;
  float energy[kMaxIndices];
  float best, gain;
  int bestIndex;

  void Consider(int index, const float* vec, float inverse) {
    const float cross = Dot(t, vec, n);
    const float measure = stage == 0 && cross <= 0.0f ? kWorst : cross * cross * inverse;
    const float candidateGain = cross * inverse;
    if (measure > best && std::fabs(candidateGain) < kMaxGain) {
      best = measure;
      gain = candidateGain;
      bestIndex = index;
    }
  }

  // Energies of a section's first count plain vectors, by one sample in
  // and one out; the first stage computes them, the others reuse them.
  void Energies(const float* sequence, int firstIndex, int count) {
    float e = 0.0f;
    for (int j = length - n; j < length; ++j) e += sequence[j] * sequence[j];
    energy[firstIndex] = e;
    for (int i = 1; i < count; ++i) {
      e = e + sequence[length - n - i] * sequence[length - n - i] -
          sequence[length - i] * sequence[length - i];
      energy[firstIndex + i] = e;
    }
  }

  void Plain(const float* sequence, int firstIndex, int from, int to) {
    for (int i = from; i < to; ++i)
      Consider(firstIndex + i, sequence + length - n - i, Inverse(energy[firstIndex + i]));
  }

  // Augmented vectors of lags low..high on a sequence; their energies grow
  // by one sample per lag plus the cross-faded and the repeated samples.
  void Augmented(const float* sequence, int firstIndex, int low, int high) {
    const float* end = sequence + length;
    float running = 0.0f;
    for (int j = length - low + 1; j <= length - 5; ++j) running += sequence[j] * sequence[j];
    for (int lag = low; lag <= high; ++lag) {
      running += sequence[length - lag] * sequence[length - lag];
      float vec[ILBC_SUBFRAME];
      IlbcAugmentedVector(lag, end, vec);
      float e = running;
      for (int j = lag - 4; j < lag; ++j) e += vec[j] * vec[j];
      for (int j = lag; j < ILBC_SUBFRAME; ++j) e += vec[j] * vec[j];
      const int index = firstIndex + lag - 20;
      energy[index] = e;
      Consider(index, vec, Inverse(e));
    }
  }
};

// The stretch of the filtered section searched around the best index so
// far: plain indices [start, end) and augmented lags [augLow, augHigh]
// (none when augLow is 0).
struct Restricted {
  int start, end, augLow, augHigh;
};

Restricted RestrictRange(int best, int range, int n, int section) {
  Restricted r = {best - kRestrictedWidth / 2, best - kRestrictedWidth / 2 + kRestrictedWidth, 0,
                  0};
  if (n == ILBC_SUBFRAME) {
    const int plain = section - 20;
    if (r.start < 0) {
      r.augLow = 40 + r.start;
      r.augHigh = 39;
      r.start = 0;
    } else if (best < plain) {
      if (r.end > range) {
        r.start -= r.end - range;
        r.end = range;
      }
    } else if (r.start < plain) {
      r = {0, 14, 20, 39};
    } else {
      r.augLow = r.start - section + 40;
      r = {0, r.augLow - 6, r.augLow, 39};
    }
    return r;
  }
  if (r.start < 0) {
    r.end -= r.start;
    r.start = 0;
  }
  if (r.end > range) {
    r.start -= r.end - range;
    r.end = range;
  }
  return r;
}

}  // namespace

void IlbcCodebookSearch(int cbIndices[ILBC_STAGES], int gainIndices[ILBC_STAGES],
                        const float* target, const float* memory, int length, int n,
                        const float weighting[ILBC_POLY], int block) {
  float buffer[ILBC_ORDER + ILBC_CB_MEMORY + ILBC_SUBFRAME] = {};
  float* w = buffer + ILBC_ORDER;
  float* t = w + length;
  for (int j = 0; j < length; ++j) w[j] = memory[j];
  for (int j = 0; j < n; ++j) t[j] = target[j];
  IlbcPoleFilter(w, length + n, weighting);
  const float targetEnergy = Dot(t, t, n);
  float filtered[ILBC_CB_MEMORY];
  IlbcFilteredCodebook(length, filtered, w);

  Search s = {};
  s.t = t;
  s.length = length;
  s.n = n;
  const int plain = length - n + 1;
  const int section = plain + (n == ILBC_SUBFRAME ? 20 : 0);
  float coded[ILBC_SUBFRAME] = {};
  float quantised[ILBC_STAGES] = {};
  for (int stage = 0; stage < ILBC_STAGES; ++stage) {
    const int range = IlbcSearchRange[block][stage];
    s.stage = stage;
    s.best = kWorst;
    s.gain = 0.0f;
    s.bestIndex = 0;
    if (stage == 0) s.Energies(w, 0, range);
    s.Plain(w, 0, 0, range);
    if (n == ILBC_SUBFRAME) s.Augmented(w, plain, 20, 39);
    const Restricted r = RestrictRange(s.bestIndex, range, n, section);
    if (stage == 0) s.Energies(filtered, section, range);
    s.Plain(filtered, section, r.start, r.end);
    if (n == ILBC_SUBFRAME && r.augLow != 0)
      s.Augmented(filtered, section + plain, r.augLow, r.augHigh);
    cbIndices[stage] = s.bestIndex;

    if (stage == 0) {
      float g = s.gain < 0.0f ? 0.0f : s.gain > kMaxGain ? kMaxGain : s.gain;
      quantised[0] = IlbcGainQuantize(IlbcGainLevels5, 32, g, 1.0f, &gainIndices[0]);
    } else {
      quantised[stage] =
          IlbcGainQuantize(stage == 1 ? IlbcGainLevels4 : IlbcGainLevels3, stage == 1 ? 16 : 8,
                           s.gain, quantised[stage - 1], &gainIndices[stage]);
    }
    float vec[ILBC_SUBFRAME];
    IlbcSelectVector(vec, w, filtered, s.bestIndex, length, n);
    for (int j = 0; j < n; ++j) {
      coded[j] += quantised[stage] * vec[j];
      t[j] -= quantised[stage] * vec[j];
    }
  }

  // Energy matching: raise the first gain while the coded block stays
  // below the target's energy, within twice the searched gain.
  const float codedEnergy = Dot(coded, coded, n);
  const int first = gainIndices[0];
  int chosen = first;
  for (int i = first; i < 32; ++i) {
    const float level = IlbcGainLevels5[i];
    if (codedEnergy * (level * level) < targetEnergy * (quantised[0] * quantised[0]) &&
        IlbcGainLevels5[chosen] < 2.0f * IlbcGainLevels5[first])
      chosen = i;
  }
  gainIndices[0] = chosen;
}
