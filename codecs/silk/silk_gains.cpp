// SILK gain quantisation: subframe gains on a 64-level logarithmic scale,
// the first gain of a packet coded absolutely, the others as limited steps
// from the previous level.
#include <algorithm>

#include "silk_encoder.h"
#include "silk_math.h"

namespace {

constexpr int32_t kOffsetQ7 = 2176;
constexpr int32_t kScaleQ16 = 2420;
constexpr int32_t kInverseScaleQ16 = 1774673;
constexpr int32_t kMaxLogQ7 = 3967;

}  // namespace

int32_t SilkLog2Approx(int32_t x) {
  const int lz = SilkLeadingZeros32(static_cast<uint32_t>(x));
  const uint32_t u = static_cast<uint32_t>(x);
  const int rot = (24 - lz) & 31;
  const int32_t f = static_cast<int32_t>(((u >> rot) | (u << ((32 - rot) & 31))) & 127);
  return (31 - lz) * 128 + f + ((f * (128 - f) * 179) >> 16);
}

void SilkQuantizeGains(int32_t* indices, int32_t* gainsQ16, int32_t* prevIndex, bool conditional) {
  for (int k = 0; k < kSilkSubframes; ++k) {
    int32_t i = (kScaleQ16 * static_cast<int16_t>(SilkLog2Approx(gainsQ16[k]) - kOffsetQ7)) >> 16;
    if (i < *prevIndex) ++i;
    if (k == 0 && !conditional) {
      i = std::max(std::clamp(i, 0, 63), *prevIndex - 4);
      *prevIndex = i;
      indices[k] = i;
    } else {
      const int32_t d = std::clamp(i - *prevIndex, -4, 40);
      *prevIndex += d;
      indices[k] = d + 4;
    }
    const int32_t levelQ7 = (kInverseScaleQ16 * static_cast<int16_t>(*prevIndex)) >> 16;
    const int32_t logQ7 = std::min(levelQ7 + kOffsetQ7, kMaxLogQ7);
    gainsQ16[k] = SilkExp2Approx(logQ7);
  }
}
