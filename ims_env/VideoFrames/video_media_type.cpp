// Which camera formats the renderer takes, and how many bytes a frame has.
#include "video_internal.h"

namespace {

// The first letter lands in the lowest byte, so 'Y', 'U', 'Y', '2' gives 0x32595559. Each char
// passes through uint8_t so that a negative one cannot spread ones into the higher bytes.
constexpr uint32_t FourCc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

enum : uint32_t { kUncompressedRgb = 0, kBitFields = 3 };

// The masks run red, green, blue and are compared only for kBitFields rows; the zeros elsewhere
// have no effect.
struct LayoutRow {
  uint32_t compression;
  uint16_t bitCount;
  uint32_t masks[3];
  e_VideoLayout layout;
};

const LayoutRow kLayouts[] = {
    {FourCc('I', '4', '2', '0'), 12, {0, 0, 0}, e_VideoLayout_I420},
    {FourCc('Y', 'V', '1', '2'), 12, {0, 0, 0}, e_VideoLayout_Yv12},
    {FourCc('I', 'Y', 'U', 'V'), 12, {0, 0, 0}, e_VideoLayout_Iyuv},
    {FourCc('Y', 'U', 'Y', '2'), 16, {0, 0, 0}, e_VideoLayout_Yuy2},
    {FourCc('Y', 'U', 'Y', 'V'), 16, {0, 0, 0}, e_VideoLayout_Yuyv},
    {FourCc('Y', '4', '2', '2'), 16, {0, 0, 0}, e_VideoLayout_Y422},
    {FourCc('U', 'Y', 'V', 'Y'), 16, {0, 0, 0}, e_VideoLayout_Uyvy},
    {kUncompressedRgb, 24, {0, 0, 0}, e_VideoLayout_Rgb24},
    {kBitFields, 16, {0xF800, 0x07E0, 0x001F}, e_VideoLayout_Rgb565},
    {kBitFields, 16, {0x7C00, 0x03E0, 0x001F}, e_VideoLayout_Rgb555},
};

// The two kBitFields rows differ in nothing but their masks, so all three must agree: with the
// other two matching, green 0x07E0 means RGB 5-6-5 and 0x03E0 means RGB 5-5-5.
bool Matches(const LayoutRow& row, const VideoFormatOffer& offer) {
  if (row.compression != offer.compression || row.bitCount != offer.bitCount) return false;
  return row.compression != kBitFields ||
         (row.masks[0] == offer.redMask && row.masks[1] == offer.greenMask &&
          row.masks[2] == offer.blueMask);
}

}  // namespace

// An offer without an exact row gets None; kUncompressedRgb at 16 or 32 bits is one such case.
e_VideoLayout VideoCheckMediaType(const VideoFormatOffer& offer) {
  for (const LayoutRow& row : kLayouts) {
    if (Matches(row, offer)) return row.layout;
  }
  return e_VideoLayout_None;
}

// The sides are checked first because VideoFrameBytes casts them to size_t unchecked, where a
// negative one would turn huge. A result of 0 makes VideoSinkConvert refuse the frame.
size_t VideoLayoutFrameBytes(e_VideoLayout layout, int width, int height) {
  if (!SideFits(width) || !SideFits(height)) return 0;
  switch (layout) {
    case e_VideoLayout_I420:
    case e_VideoLayout_Yv12:
    case e_VideoLayout_Iyuv: return VideoFrameBytes(e_VideoPixel_Yuv420, width, height);
    case e_VideoLayout_Yuy2:
    case e_VideoLayout_Yuyv:
    case e_VideoLayout_Y422:
    case e_VideoLayout_Uyvy: return VideoFrameBytes(e_VideoPixel_Yuyv, width, height);
    case e_VideoLayout_Rgb24: return VideoFrameBytes(e_VideoPixel_Rgb24, width, height);
    case e_VideoLayout_Rgb565:
    case e_VideoLayout_Rgb555: return VideoFrameBytes(e_VideoPixel_Rgb565, width, height);
    default: return 0;
  }
}
