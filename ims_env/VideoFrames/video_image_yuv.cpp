// Packed and planar YUV frames into the image.
#include "video_internal.h"

namespace {

YuvPlacement PlacementOf(const VideoFrame& frame) {
  switch (frame.format) {
    case e_VideoPixel_Yuyv: return PackedPlacement(frame.width, false);
    case e_VideoPixel_Uyvy: return PackedPlacement(frame.width, true);
    case e_VideoPixel_Yuv420: return PlanarPlacement(frame.width, frame.height, 1, false);
    default: return PlanarPlacement(frame.width, frame.height, 0, false);
  }
}

// One image row; the row's luma and chroma start where the placement says.
// Each pixel pair shares its chroma, so the chroma terms of the colour
// formula are worked out once per pair.
void ConvertRow(const uint8_t* pY, const uint8_t* pU, const uint8_t* pV, const YuvPlacement& place, int width,
                uint8_t* pImage) {
  for (int x = 0; x < width; x += 2) {
    const size_t pair = static_cast<size_t>(x / 2) * place.cPair;
    const ChromaTerms terms = ChromaTermsOf(pU[pair], pV[pair]);
    LumaToImagePixel(pY[static_cast<size_t>(x) * place.yPixel], terms, pImage + static_cast<size_t>(x) * 4);
    if (x + 1 < width) {
      LumaToImagePixel(pY[static_cast<size_t>(x + 1) * place.yPixel], terms, pImage + static_cast<size_t>(x + 1) * 4);
    }
  }
}

}  // namespace

void YuvFrameToImage(const VideoFrame& frame, uint8_t* pImage) {
  const YuvPlacement place = PlacementOf(frame);
  const uint8_t* s = frame.pBytes;
  const size_t imageRow = static_cast<size_t>(frame.width) * 4;
  for (int y = 0; y < frame.height; ++y) {
    ConvertRow(s + LumaAt(place, 0, y), s + ChromaAt(place, place.uBase, 0, y), s + ChromaAt(place, place.vBase, 0, y),
               place, frame.width, pImage + static_cast<size_t>(y) * imageRow);
  }
}
