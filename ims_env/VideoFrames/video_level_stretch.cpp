// The automatic level stretch: the darkest value becomes 0, the brightest 255.
#include <algorithm>

#include "video_internal.h"

namespace {

struct Range {
  int low[3] = {255, 255, 255};
  int high[3] = {0, 0, 0};
};

Range MeasureRange(const uint8_t* pImage, size_t pixels) {
  Range range;
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      range.low[c] = std::min<int>(range.low[c], pImage[i * 4 + c]);
      range.high[c] = std::max<int>(range.high[c], pImage[i * 4 + c]);
    }
  }
  return range;
}

// Without per-channel stretching all channels share the widest range, so
// the picture's colour balance stays as the camera gave it.
void ShareRange(Range* pRange) {
  const int low = *std::min_element(pRange->low, pRange->low + 3);
  const int high = *std::max_element(pRange->high, pRange->high + 3);
  std::fill(pRange->low, pRange->low + 3, low);
  std::fill(pRange->high, pRange->high + 3, high);
}

}  // namespace

void StretchLevels(uint8_t* pImage, size_t pixels, bool perChannel) {
  Range range = MeasureRange(pImage, pixels);
  if (!perChannel) ShareRange(&range);
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      const int span = range.high[c] > range.low[c] ? range.high[c] - range.low[c] : 255;
      uint8_t& value = pImage[i * 4 + c];
      value = static_cast<uint8_t>((value - range.low[c]) * 255 / span);
    }
  }
}
