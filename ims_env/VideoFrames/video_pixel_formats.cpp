// The pixel formats the device may report, with their names and depths.
#include "video_frames.h"

namespace {

struct PixelFormatRow {
  uint32_t format;
  const char* pName;
  int depth;
};

// Each code is a single bit but is matched as a whole number, so a combination such as 3 finds no
// row. Names repeat (4096 and 2097152 share one), so a name does not identify a code. Frame sizes
// come from VideoFrameBytes, not from these depths.
const PixelFormatRow kFormats[] = {
    {1, "8-bit Grayscale", 8},        {2, "8-bit RGB332", 8},
    {4, "8-bit RGB444", 16},          {8, "16-bit RGB555", 16},
    {16, "16-bit RGB565", 16},        {32, "16-bit RGB555X", 16},
    {64, "16-bit RGB565X", 16},       {128, "24-bit BGR24", 24},
    {256, "24-bit RGB24", 24},        {512, "32-bit BGR32", 32},
    {1024, "32-bit RGB32", 32},       {2048, "Bayer RGB format", 0},
    {4096, "Packed YUV 4:2:2", 16},   {8192, "Packed YVU 4:2:2", 16},
    {16384, "Planar YUV 4:2:0", 16},  {32768, "Planar YUV 4:2:2", 16},
    {65536, "JPEG image", 0},         {131072, "MPEG stream", 0},
    {262144, "DV (unknown)", 0},      {524288, "ET61X251", 0},
    {1048576, "8-bit HI240 (RGB332)", 8}, {2097152, "Packed YUV 4:2:2", 0},
    {4194304, "8-bit Grayscale", 0},  {8388608, "PWC1", 0},
    {16777216, "PWC2", 0},            {33554432, "SN9C102", 0},
    {67108864, "Winnov Videum", 0},   {134217728, "YYUV (unknown)", 0},
};

const PixelFormatRow* FindFormat(uint32_t format) {
  for (const PixelFormatRow& row : kFormats) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

size_t Half(int side) { return (static_cast<size_t>(side) + 1) / 2; }

}  // namespace

// The result points at static text and is never null; the caller must not free it.
const char* VideoPixelFormatName(uint32_t format) {
  const PixelFormatRow* pRow = FindFormat(format);
  return pRow != nullptr ? pRow->pName : "None";
}

// 0 stands both for an unknown code and for a listed one without a depth, such as 65536.
int VideoPixelFormatDepth(uint32_t format) {
  const PixelFormatRow* pRow = FindFormat(format);
  return pRow != nullptr ? pRow->depth : 0;
}

// Odd sizes round the chroma up, as cameras and V4L2 lay them out: the last
// column or row still has chroma of its own to read.
size_t VideoFrameBytes(uint32_t format, int width, int height) {
  // Both sides must already be positive. They are widened before the product, which is therefore
  // not worked out in int.
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  switch (format) {
    case e_VideoPixel_Grey:
    case e_VideoPixel_Rgb332:
    case e_VideoPixel_Bayer: return pixels;
    case e_VideoPixel_Rgb565: return pixels * 2;
    case e_VideoPixel_Bgr24:
    case e_VideoPixel_Rgb24: return pixels * 3;
    case e_VideoPixel_Bgr32:
    case e_VideoPixel_Rgb32: return pixels * 4;
    case e_VideoPixel_Yuyv:
    // Two neighbouring pixels share four bytes, so width 5 takes 3 groups, 12 bytes a row, the
    // same row length PackedPlacement uses.
    case e_VideoPixel_Uyvy: return Half(width) * 4 * static_cast<size_t>(height);
    // 5 by 3 pixels give 15 + 2 * 3 * 2 = 27 bytes, against 33 for Yuv422P, whose chroma keeps
    // full height.
    case e_VideoPixel_Yuv420: return pixels + 2 * Half(width) * Half(height);
    case e_VideoPixel_Yuv422P: return pixels + 2 * Half(width) * static_cast<size_t>(height);
    default: return 0;
  }
}
