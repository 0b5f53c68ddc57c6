// Shared inside the video frames component: where the Y, U and V of a
// pixel lie in each YUV layout, and the colour formulas.
#ifndef VIDEO_INTERNAL_H
#define VIDEO_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "video_frames.h"

// Offsets of one YUV layout: a pixel's luma at yBase + x*yPixel + y*yRow,
// its chroma at u/vBase + (x/2)*cPair + (y >> cRowShift)*cRow.
struct YuvPlacement {
  size_t yBase;
  size_t yPixel;
  size_t yRow;
  size_t uBase;
  size_t vBase;
  size_t cPair;
  size_t cRow;
  int cRowShift;
};

// Planar: luma plane, then two chroma planes of (w+1)/2 columns.
YuvPlacement PlanarPlacement(int width, int height, int chromaRowShift, bool vFirst);
// Packed 4:2:2 in groups of four bytes; `uyvy` puts chroma before luma.
YuvPlacement PackedPlacement(int width, bool uyvy);

inline size_t LumaAt(const YuvPlacement& p, int x, int y) {
  return p.yBase + static_cast<size_t>(x) * p.yPixel + static_cast<size_t>(y) * p.yRow;
}
inline size_t ChromaAt(const YuvPlacement& p, size_t base, int x, int y) {
  return base + static_cast<size_t>(x / 2) * p.cPair +
         static_cast<size_t>(y >> p.cRowShift) * p.cRow;
}

// Two selects rather than branches: camera noise would mispredict them.
inline uint8_t Clamp255(int value) {
  value = value < 0 ? 0 : value;
  return static_cast<uint8_t>(value > 255 ? 255 : value);
}

// Studio-range YUV to image pixels (blue, green, red, 255): the chroma
// part of each channel, shared by a pixel pair, then each pixel's luma.
struct ChromaTerms {
  int red, green, blue;
};
inline ChromaTerms ChromaTermsOf(int U, int V) {
  const int u = U - 128, v = V - 128;
  return {409 * v + 128, -100 * u - 208 * v + 128, 516 * u + 128};
}
inline void LumaToImagePixel(int Y, const ChromaTerms& terms, uint8_t* pPixel) {
  const int y = 298 * (Y - 16);
  pPixel[0] = Clamp255((y + terms.blue) >> 8);
  pPixel[1] = Clamp255((y + terms.green) >> 8);
  pPixel[2] = Clamp255((y + terms.red) >> 8);
  pPixel[3] = 255;
}

// The renderer's RGB to YUV: stored modulo 256, the way its frames always were.
struct Yuv {
  uint8_t y, u, v;
};
inline Yuv RgbToYuv(int r, int g, int b) {
  return {static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
          static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
          static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}

inline bool SideFits(int side) { return side > 0 && side <= VIDEO_MAX_SIDE; }

// The image conversion's writers, one per family of formats.
void RgbFrameToImage(const VideoFrame& frame, uint8_t* pImage);
void YuvFrameToImage(const VideoFrame& frame, uint8_t* pImage);
bool MosaicFrameToImage(const VideoFrame& frame, uint8_t* pImage);
void StretchLevels(uint8_t* pImage, size_t pixels, bool perChannel);

#endif
