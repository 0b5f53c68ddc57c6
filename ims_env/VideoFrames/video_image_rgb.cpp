// Grey and RGB frames into the image: fields widened to eight bits.
#include <cstring>

#include "video_internal.h"

namespace {

// A field of `bits` bits widened by repeating its top bits, so full scale
// stays full scale (31 becomes 255, not 248).
uint8_t Widen(unsigned field, int bits) {
  unsigned value = field << (8 - bits);
  for (int filled = bits; filled < 8; filled += bits) value |= value >> bits;
  return static_cast<uint8_t>(value);
}

void Put(uint8_t* pPixel, uint8_t blue, uint8_t green, uint8_t red, uint8_t fourth) {
  pPixel[0] = blue;
  pPixel[1] = green;
  pPixel[2] = red;
  pPixel[3] = fourth;
}

void ConvertPixel(uint32_t format, const uint8_t* s, uint8_t* d) {
  switch (format) {
    case e_VideoPixel_Grey: Put(d, s[0], s[0], s[0], 255); break;
    case e_VideoPixel_Rgb332:
      Put(d, Widen(s[0] >> 5, 3), Widen((s[0] >> 2) & 7, 3), Widen(s[0] & 3, 2), 255);
      break;
    case e_VideoPixel_Rgb565:
      Put(d, Widen(s[0] & 0x1F, 5), Widen(((s[1] & 7) << 3) | (s[0] >> 5), 6),
          Widen(s[1] >> 3, 5), 255);
      break;
    case e_VideoPixel_Bgr24:
    case e_VideoPixel_Bgr32: Put(d, s[2], s[1], s[0], format == e_VideoPixel_Bgr32 ? s[3] : 255); break;
    default: Put(d, s[0], s[1], s[2], 255); break;  // RGB 24, its rows flipped by the caller
  }
}

}  // namespace

void RgbFrameToImage(const VideoFrame& frame, uint8_t* pImage) {
  const size_t width = static_cast<size_t>(frame.width);
  if (frame.format == e_VideoPixel_Rgb32) {
    memcpy(pImage, frame.pBytes, width * static_cast<size_t>(frame.height) * 4);
    return;
  }
  const size_t step = static_cast<size_t>(VideoPixelFormatDepth(frame.format) / 8);
  for (int row = 0; row < frame.height; ++row) {
    // RGB 24 frames are stored bottom-up.
    const int target = frame.format == e_VideoPixel_Rgb24 ? frame.height - 1 - row : row;
    const uint8_t* pSource = frame.pBytes + static_cast<size_t>(row) * width * step;
    uint8_t* pTarget = pImage + static_cast<size_t>(target) * width * 4;
    for (size_t x = 0; x < width; ++x) ConvertPixel(frame.format, pSource + x * step, pTarget + x * 4);
  }
}
