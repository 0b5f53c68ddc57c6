// AMR-WB encoder DTX: the hangover that turns inactive frames into comfort
// noise, and the SID parameters: ISFs averaged over the last eight inactive
// frames with outliers replaced by the most typical frame, the averaged log
// energy, and the dithering flag for non-stationary noise.
#include <algorithm>
#include <cmath>
#include <new>

#include "amrwb.h"
#include "amrwb_enc_internal.h"
#include "amrwb_enc_state.h"
#include "amrwb_enc_tables.h"

namespace {

constexpr int kHistory = 8;
constexpr int kHangover = 7;
constexpr int kAnalysisFrames = 30;
// Added in the log2 domain and indexed by speech mode, so only modes 0 to 8 are valid here.
constexpr float kEnergyAdjust[9] = {-1.796875f,  -1.3984375f, -1.1015625f, -1.0f,      -0.953125f,
                                    -0.8984375f, -0.8984375f, -0.8984375f, -0.8984375f};

void IsfOutliers(AmrWbDtxEncState* st, int* idx) {
  float* sum = st->isfDistanceSum;
  float* dist = st->isfDistance;
  for (int k = 0, j = -1, t = 7; k < 7; ++k) {
    j += t--;
    sum[k] -= dist[j];
  }
  // The ranges overlap, so the copy runs from the back. Every total moves to the next older age,
  // the old sum[7] is dropped, and slot 0 is cleared to collect the newest frame's distances.
  std::copy_backward(sum, sum + 7, sum + 8);
  sum[0] = 0.0f;
  for (int i = 27, t = 1; t <= 4; i -= t, ++t)
    for (int j = t; j >= 1; --j) dist[i - j + 1] = dist[i - j - t];
  const int newest = st->historyIndex;
  for (int k = 1, p = newest; k < kHistory; ++k) {
    p = p == 0 ? kHistory - 1 : p - 1;
    float d = 0.0f;
    for (int n = 0; n < 16; ++n) {
      const float e = st->isfHistory[newest][n] - st->isfHistory[p][n];
      d += e * e;
    }
    dist[k - 1] = d;
    sum[0] += d;
    sum[k] += d;
  }
  float max = sum[0], min = sum[0];
  int a0 = 0, a2 = 0;
  for (int k = 1; k < kHistory; ++k) {
    if (sum[k] > max) max = sum[k], a0 = k;
    if (sum[k] < min) min = sum[k], a2 = k;
  }
  float second = -1e8f;
  int a1 = -1;
  for (int k = 0; k < kHistory; ++k)
    if (k != a0 && sum[k] > second) second = sum[k], a1 = k;
  // Turns an age into a history row: with newest 2 and age 5 the row is (2 - 5 + 8) % 8 = 5. A
  // negative age passes through and means no row.
  const auto row = [newest](int age) {
    return age < 0 ? age : (newest - age + kHistory) % kHistory;
  };
  idx[0] = row(a0);
  idx[1] = row(a1);
  idx[2] = row(a2);
  // A frame is replaced only when the smallest total lies below 4/9 of its own. If the largest
  // total is 900, the smallest must be under about 400. When all totals are zero, neither frame is
  // replaced.
  if (!(min < max * 0.4444444444f)) idx[0] = -1;
  if (!(min < second * 0.4444444444f)) idx[1] = -1;
}

// Returns the sum of eight rows, which AmrWbSidEncode scales by 0.125. Row idx[2] is added again
// for each rejected row, and an index of -1 matches no row.
void IsfAverage(const AmrWbDtxEncState* st, const int* idx, float* sum) {
  std::fill_n(sum, 16, 0.0f);
  for (int r = 0; r < kHistory; ++r) {
    const int source = (r == idx[0] || r == idx[1]) ? idx[2] : r;
    for (int n = 0; n < 16; ++n) sum[n] += st->isfHistory[source][n];
  }
}

int DitherDecision(const AmrWbDtxEncState* st) {
  float total = 0.0f;
  for (float s : st->isfDistanceSum) total += s;
  if (total > 5147609.0f) return 1;
  float mean = 0.0f;
  for (float e : st->logEnergyHistory) mean += e;
  mean *= 0.125f;
  float spread = 0.0f;
  for (float e : st->logEnergyHistory) spread += std::fabs(e - mean);
  return spread > 1.406f ? 1 : 0;
}

void SidIsfQuantize(float* isf, int16_t* indices) {
  struct Split {
    int first, width, size;
    const float* codebook;
  };
  constexpr Split kSplits[5] = {{0, 2, 64, kAmrWbSidIsf0to1Float},
                                {2, 3, 64, kAmrWbSidIsf2to4Float},
                                {5, 3, 64, kAmrWbSidIsf5to7Float},
                                {8, 4, 32, kAmrWbSidIsf8to11Float},
                                {12, 4, 32, kAmrWbSidIsf12to15Float}};
  // The mean is removed in place, so the caller's vector is spent. The splits cover 2 + 3 + 3 + 4
  // + 4 = 16 values and need 6 + 6 + 6 + 5 + 5 = 28 bits.
  for (int i = 0; i < 16; ++i) isf[i] -= kAmrWbSidMeanIsfFloat[i];
  for (int k = 0; k < 5; ++k) {
    float distance;
    const Split& s = kSplits[k];
    indices[k] =
        static_cast<int16_t>(AmrWbVqSearch(isf + s.first, s.codebook, s.width, s.size, &distance));
  }
}

}  // namespace

int AmrWbDtxEncCreate(AmrWbDtxEncState** st) {
  if (st == nullptr) return -1;
  *st = new (std::nothrow) AmrWbDtxEncState;
  if (*st == nullptr) return -1;
  AmrWbDtxEncReset(*st);
  return 0;
}

int AmrWbDtxEncReset(AmrWbDtxEncState* st) {
  if (st == nullptr) return -1;
  *st = AmrWbDtxEncState{};
  for (auto& row : st->isfHistory) AmrWbEncResetIsf(row);
  st->excitationSeed = 21845;
  st->hangoverLeft = kHangover;
  st->framesSinceAnalysis = kAnalysisFrames;
  return 0;
}

void AmrWbEncResetIsf(float* isf) {
  for (int i = 0; i < 15; ++i) isf[i] = 400.0f * static_cast<float>(i + 1);
  isf[15] = 1500.0f;
}

void AmrWbDtxSendDecision(AmrWbDtxEncState* st, int vadFlag, int16_t* mode) {
  ++st->framesSinceAnalysis;
  if (vadFlag) {
    st->hangoverLeft = kHangover;
    return;
  }
  if (st->hangoverLeft == 0) {
    st->framesSinceAnalysis = 0;
    *mode = kAmrWbModeSid;
    return;
  }
  // During a hangover the count rises as hangoverLeft falls, so their sum stays fixed and each of
  // the seven frames gets the same answer. With n active frames after a SID the sum is n + 7: up
  // to 22 active frames lead straight back to SID, while 23 or more earn seven speech-coded frames
  // first.
  --st->hangoverLeft;
  if (st->framesSinceAnalysis + st->hangoverLeft < kAnalysisFrames) *mode = kAmrWbModeSid;
}

void AmrWbSidHistoryUpdate(AmrWbDtxEncState* st, const float* isf, float energy, int mode) {
  st->historyIndex = static_cast<int16_t>((st->historyIndex + 1) % kHistory);
  std::copy_n(isf, 16, st->isfHistory[st->historyIndex]);
  // The 1e-10 keeps the logarithm finite for zero energy. An energy of 262144 over 256 samples is
  // 1024, its log2 is 10, and mode 3 lowers that to 9.
  st->logEnergyHistory[st->historyIndex] = static_cast<float>(
      std::log10((static_cast<double>(energy) + 1e-10) / 256.0) / std::log10(2.0) +
      kEnergyAdjust[mode]);
}

int16_t* AmrWbSidEncode(AmrWbDtxEncState* st, int16_t* cursor) {
  float mean = 0.0f;
  for (float e : st->logEnergyHistory) mean += e;
  mean *= 0.125f;
  int idx[3];
  IsfOutliers(st, idx);
  float isf[16];
  IsfAverage(st, idx, isf);
  for (float& v : isf) v *= 0.125f;
  // A mean of 9 gives (9 + 2) * 2.625 = 28.875, which truncates to 28. The clamp keeps the index
  // within six bits.
  const int energyIndex = std::clamp(static_cast<int>((mean + 2.0f) * 2.625f), 0, 63);
  st->logEnergyIndex = static_cast<int16_t>(energyIndex);
  SidIsfQuantize(isf, cursor);
  cursor += 5;
  *cursor++ = st->logEnergyIndex;
  *cursor++ = static_cast<int16_t>(DitherDecision(st));

  // The comfort-noise excitation itself is never used by the encoder (its
  // excitation history restarts after a SID); only the seed moves on.
  for (int i = 0; i < kAmrWbFrame; ++i) AmrWbRandom(&st->excitationSeed);
  return cursor;
}
