// A raw frame into a 32-bit display image, then the optional level stretch.
#include <cstring>

#include "video_internal.h"

namespace {

// The colour that tells the user the camera's format is not shown.
void FillUnshown(uint8_t* pImage, size_t pixels) {
  static const uint8_t kPixel[4] = {160, 64, 0, 255};
  for (size_t i = 0; i < pixels; ++i) memcpy(pImage + i * 4, kPixel, 4);
}

bool IsRgbFamily(uint32_t format) {
  switch (format) {
    case e_VideoPixel_Grey:
    case e_VideoPixel_Rgb332:
    case e_VideoPixel_Rgb565:
    case e_VideoPixel_Bgr24:
    case e_VideoPixel_Rgb24:
    case e_VideoPixel_Bgr32:
    case e_VideoPixel_Rgb32: return true;
    default: return false;
  }
}

bool ConvertByFormat(const VideoFrame& frame, uint8_t* pImage) {
  if (frame.format == e_VideoPixel_Bayer || frame.format == e_VideoPixel_Sn9c102) {
    return MosaicFrameToImage(frame, pImage);
  }
  const size_t needed = VideoFrameBytes(frame.format, frame.width, frame.height);
  // A short buffer would have the conversion read past the camera's bytes.
  if (needed == 0 || frame.pBytes == nullptr || frame.length < needed) return false;
  if (IsRgbFamily(frame.format)) {
    RgbFrameToImage(frame, pImage);
  } else {
    YuvFrameToImage(frame, pImage);
  }
  return true;
}

}  // namespace

bool VideoFrameToImage(const VideoFrame& frame, int adjustFlags, uint8_t* pImage,
                       size_t imageCapacity) {
  if (pImage == nullptr || !SideFits(frame.width) || !SideFits(frame.height)) return false;
  const size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  if (imageCapacity / 4 < pixels) return false;
  if (!ConvertByFormat(frame, pImage)) {
    FillUnshown(pImage, pixels);
    return false;
  }
  if ((adjustFlags & (VIDEO_ADJUST_STRETCH_COMMON | VIDEO_ADJUST_STRETCH_CHANNELS)) != 0) {
    StretchLevels(pImage, pixels, (adjustFlags & VIDEO_ADJUST_STRETCH_CHANNELS) != 0);
  }
  return true;
}
