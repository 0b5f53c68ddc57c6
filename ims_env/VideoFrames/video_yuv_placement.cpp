// Where each YUV layout keeps a pixel's luma and chroma.
#include "video_internal.h"

// For 5 by 3 pixels and a shift of 1, luma takes 15 bytes and each chroma plane 3 * 2 = 6, so the
// planes start at 15 and 21; vFirst decides which of them is V.
YuvPlacement PlanarPlacement(int width, int height, int chromaRowShift, bool vFirst) {
  const size_t lumaBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t chromaWidth = (static_cast<size_t>(width) + 1) / 2;
  const size_t chromaRows =
      chromaRowShift != 0 ? (static_cast<size_t>(height) + 1) / 2 : static_cast<size_t>(height);
  const size_t first = lumaBytes, second = lumaBytes + chromaWidth * chromaRows;
  return {0, 1, static_cast<size_t>(width), vFirst ? second : first, vFirst ? first : second,
          1, chromaWidth, chromaRowShift};
}

// The row shift is 0 because each row carries its own chroma.
YuvPlacement PackedPlacement(int width, bool uyvy) {
  const size_t rowBytes = (static_cast<size_t>(width) + 1) / 2 * 4;
  return {uyvy ? 1u : 0u, 2, rowBytes, uyvy ? 0u : 1u, uyvy ? 2u : 3u, 4, rowBytes, 0};
}
