// SILK pulse coding in both directions: rate level, block counts with their
// escapes, the shell split code, LSB layers and signs.
#include "silk_pulses.h"

#include <cstdlib>

#include "silk_tables.h"

namespace {

// Both directions walk the stream in the same order: rate level, block counts, shell splits, LSBs,
// signs. The encoder first shifts each block of 16 magnitudes down until the shell tables can hold
// it, and the number of shifts travels as escapes before the count. The decoder rebuilds
// magnitudes from the shell code, appends the shifted-out bits and then applies signs. The chosen
// rate level picks both the count table and the sign table, so it has to be known before either is
// used.
constexpr int kRateLevels = 9;
constexpr int kEscape = 19;
constexpr int kEscapeRow = 9;

// The split table of a group of `size` samples.
const uint16_t* ShellTable(int size) {
  switch (size) {
    case 2: return kSilkShellCdf2;
    case 4: return kSilkShellCdf4;
    case 8: return kSilkShellCdf8;
    default: return kSilkShellCdf16;
  }
}

int GroupSum(const int32_t* m, int size) {
  int sum = 0;
  for (int i = 0; i < size; ++i) sum += m[i];
  return sum;
}

// Codes the count of the first half of a group, then both halves.
void ShellEncode(SilkRangeCoderState* rc, const int32_t* m, int size, int parent) {
  // A single sample or an empty group costs no symbol; the decoder derives both cases from parent
  // alone.
  if (size == 1 || parent == 0) return;
  const int half = size / 2;
  const int first = GroupSum(m, half);
  // Only the first half is sent, since the second is parent - first. A block of 5 with 3 in its
  // first half codes 3 in the row for 5, then recurses with 3 and 2.
  SilkRangeEncodeSymbol(rc, first, ShellTable(size) + kSilkShellOffset[parent]);
  ShellEncode(rc, m, half, first);
  ShellEncode(rc, m + half, half, parent - first);
}

// Recursion goes on below a zero parent, without reading symbols, so that each sample of the group
// is written. The table search starts at the middle of the possible counts 0..parent.
void ShellDecode(SilkRangeCoderState* rc, int32_t* m, int size, int parent) {
  if (size == 1) {
    m[0] = parent;
    return;
  }
  const int half = size / 2;
  int first = 0;
  if (parent > 0)
    first = SilkRangeDecodeSymbol(rc, ShellTable(size) + kSilkShellOffset[parent], parent >> 1);
  ShellDecode(rc, m, half, first);
  ShellDecode(rc, m + half, half, parent - first);
}

// The shell code holds at most 6 per pair, 8 per four, 12 per eight and 18
// per block.
bool FitsShell(const int32_t* m) {
  // Indexed by level, so entry 0 is a filler: size 2 goes with level 1 and size 16 with level 4.
  static const int kLimit[5] = {0, 6, 8, 12, 18};
  for (int level = 1, size = 2; size <= kSilkShellBlock; ++level, size *= 2) {
    for (int start = 0; start < kSilkShellBlock; start += size) {
      if (GroupSum(m + start, size) > kLimit[level]) return false;
    }
  }
  return true;
}

// Builds a two-symbol table in the caller's array: symbol 0 is negative, 1 positive, and the split
// point depends on signal type, offset type and rate level.
const uint16_t* SignCdf(int signalType, int quantOffsetType, int rateLevel, uint16_t (&cdf)[3]) {
  cdf[0] = 0;
  cdf[1] = kSilkSignMiddle[(2 * signalType + quantOffsetType) * kRateLevels + rateLevel];
  cdf[2] = 65535;
  return cdf;
}

struct Block {
  int32_t magnitude[kSilkShellBlock];  // after the LSB shifts
  int lsbLayers;
  int sum;
};

Block ShiftToShell(const int8_t* pulses) {
  Block b{};
  // The pulse is promoted to int first, so -128 becomes 128 without overflow.
  for (int i = 0; i < kSilkShellBlock; ++i) b.magnitude[i] = std::abs(pulses[i]);
  // One group over its limit shifts the whole block, as the layer count is shared. The worst case,
  // sixteen magnitudes of 128, stops at 1 each after 7 layers, within kSilkMaxLsbLayers.
  while (!FitsShell(b.magnitude)) {
    for (int32_t& m : b.magnitude) m >>= 1;
    ++b.lsbLayers;
  }
  b.sum = GroupSum(b.magnitude, kSilkShellBlock);
  return b;
}

// The rate level whose block counts cost the fewest bits; the lower on ties.
int ChooseRateLevel(const Block* blocks, int count, int signalType) {
  int best = 0;
  int32_t bestCost = INT32_MAX;
  for (int k = 0; k < kRateLevels; ++k) {
    int32_t cost = kSilkRateLevelCost[signalType][k];
    // An escaped block is charged only its first escape: what follows is coded from kEscapeRow
    // whatever the level, so it can't change the choice.
    for (int b = 0; b < count; ++b)
      cost += kSilkBlockCountCost[k][blocks[b].lsbLayers > 0 ? kEscape : blocks[b].sum];
    if (cost < bestCost) {
      bestCost = cost;
      best = k;
    }
  }
  return best;
}

}  // namespace

void SilkEncodePulses(SilkRangeCoderState* rc, int signalType, int quantOffsetType,
                      const int8_t* pulses, int frameLength) {
  // Room for 30 blocks, so frameLength may be at most 480; it must also be a multiple of 16,
  // because only whole blocks get a count.
  constexpr int kMaxBlocks = 480 / kSilkShellBlock;
  const int count = frameLength / kSilkShellBlock;
  Block blocks[kMaxBlocks];
  for (int b = 0; b < count; ++b) blocks[b] = ShiftToShell(pulses + b * kSilkShellBlock);
  const int rateLevel = ChooseRateLevel(blocks, count, signalType);
  SilkRangeEncodeSymbol(rc, rateLevel, kSilkRateLevelCdf[signalType]);
  for (int b = 0; b < count; ++b) {
    const uint16_t* row = kSilkBlockCountCdf[rateLevel];
    // One escape per layer, and after the first one the row changes. Two layers and a sum of 7
    // give 19 from the rate level's row, then 19 and 7 from kEscapeRow.
    for (int layer = 0; layer < blocks[b].lsbLayers; ++layer) {
      SilkRangeEncodeSymbol(rc, kEscape, row);
      row = kSilkBlockCountCdf[kEscapeRow];
    }
    SilkRangeEncodeSymbol(rc, blocks[b].sum, row);
  }
  for (int b = 0; b < count; ++b)
    ShellEncode(rc, blocks[b].magnitude, kSilkShellBlock, blocks[b].sum);
  for (int b = 0; b < count; ++b) {
    for (int i = 0; i < kSilkShellBlock && blocks[b].lsbLayers > 0; ++i) {
      const int m = std::abs(pulses[b * kSilkShellBlock + i]);
      // Highest dropped bit first, so the decoder can append by doubling. With two layers 13 is
      // sent as 3, then bits 0 and 1, and comes back as 3, 6, 13.
      for (int j = blocks[b].lsbLayers - 1; j >= 0; --j)
        SilkRangeEncodeSymbol(rc, (m >> j) & 1, kSilkLsbCdf);
    }
  }
  uint16_t cdf[3];
  SignCdf(signalType, quantOffsetType, rateLevel, cdf);
  for (int i = 0; i < frameLength; ++i) {
    // Tests the original pulse, not the shifted magnitude: a 1 that was shifted to 0 is non-zero
    // again after the LSBs, and the decoder then expects its sign.
    if (pulses[i] != 0) SilkRangeEncodeSymbol(rc, pulses[i] > 0 ? 1 : 0, cdf);
  }
}

int SilkDecodePulses(SilkRangeCoderState* rc, int signalType, int quantOffsetType, int32_t* pulses,
                     int frameLength) {
  constexpr int kMaxBlocks = 480 / kSilkShellBlock;
  const int count = frameLength / kSilkShellBlock;
  const int rateLevel =
      SilkRangeDecodeSymbol(rc, kSilkRateLevelCdf[signalType], kSilkRateLevelStart);
  int sums[kMaxBlocks];
  int layers[kMaxBlocks];
  for (int b = 0; b < count; ++b) {
    layers[b] = 0;
    sums[b] = SilkRangeDecodeSymbol(rc, kSilkBlockCountCdf[rateLevel], kSilkBlockCountStart);
    while (sums[b] == kEscape) {
      // Escapes beyond what a pulse can hold only come from damaged bytes.
      if (++layers[b] > kSilkMaxLsbLayers) {
        // Keeps an earlier error. With an error set each further symbol reads as 0, so the
        // remaining loops still end and fill the output.
        if (rc->error == 0) rc->error = kSilkRangePulseLayers;
        sums[b] = 0;
        break;
      }
      sums[b] = SilkRangeDecodeSymbol(rc, kSilkBlockCountCdf[kEscapeRow], kSilkBlockCountStart);
    }
  }
  for (int b = 0; b < count; ++b)
    ShellDecode(rc, pulses + b * kSilkShellBlock, kSilkShellBlock, sums[b]);
  for (int b = 0; b < count; ++b) {
    for (int i = 0; i < kSilkShellBlock && layers[b] > 0; ++i) {
      int32_t& m = pulses[b * kSilkShellBlock + i];
      for (int j = 0; j < layers[b]; ++j)
        m = 2 * m + SilkRangeDecodeSymbol(rc, kSilkLsbCdf, kSilkLsbStart);
    }
  }
  uint16_t cdf[3];
  SignCdf(signalType, quantOffsetType, rateLevel, cdf);
  for (int i = 0; i < frameLength; ++i) {
    // Magnitudes are never negative here, so > 0 finds the non-zero ones; symbol 1 multiplies by 1
    // and symbol 0 by -1.
    if (pulses[i] > 0) pulses[i] *= 2 * SilkRangeDecodeSymbol(rc, cdf, kSilkSignStart) - 1;
  }
  return rateLevel;
}
