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

}  // namespace

void YuvFrameToImage(const VideoFrame& frame, uint8_t* pImage) {
  const YuvPlacement place = PlacementOf(frame);
  const uint8_t* s = frame.pBytes;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      YuvToImagePixel(s[LumaAt(place, x, y)], s[ChromaAt(place, place.uBase, x, y)],
                      s[ChromaAt(place, place.vBase, x, y)], pImage);
      pImage += 4;
    }
  }
}
