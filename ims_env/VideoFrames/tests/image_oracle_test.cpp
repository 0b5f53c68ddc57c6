// The image conversion against GStreamer's videoconvert on the same frame.
// YUV uses the same BT.601 studio-range matrix as videoconvert; with chroma
// taken per pixel pair on both sides (no chroma resampling, no dithering)
// only the fixed-point rounding differs: up to three steps on natural
// pictures, five on the saturated bars that lie outside the RGB cube and
// clamp. RGB and grey formats only move and widen bytes, so they match
// exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "gst_frames.h"
#include "video_frames.h"

namespace {

struct ImageCase {
  const char* gstFormat;
  uint32_t format;
  int tolerance;
};

const ImageCase kCases[] = {
    {"I420", e_VideoPixel_Yuv420, 5}, {"Y42B", e_VideoPixel_Yuv422P, 5},
    {"YUY2", e_VideoPixel_Yuyv, 5},   {"UYVY", e_VideoPixel_Uyvy, 5},
    {"RGB", e_VideoPixel_Bgr24, 0},   {"BGR", e_VideoPixel_Rgb24, 0},
    {"RGB16", e_VideoPixel_Rgb565, 0}, {"RGBx", e_VideoPixel_Bgr32, 0},
    {"BGRx", e_VideoPixel_Rgb32, 0},   {"GRAY8", e_VideoPixel_Grey, 0},
};

const std::string kReference =
    "videoconvert chroma-mode=none dither=none ! video/x-raw,format=BGRx";

// Our RGB 24 reads bottom-up rows; GStreamer's BGR is top-down.
Bytes StoredBottomUp(const Bytes& frame, int width, int height) {
  Bytes flipped(frame.size());
  const size_t row = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    std::copy_n(frame.begin() + y * row, row, flipped.begin() + (height - 1 - y) * row);
  }
  return flipped;
}

int LargestDifference(const Bytes& image, const Bytes& reference) {
  int largest = 0;
  for (size_t i = 0; i < image.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) largest = std::max(largest, std::abs(image[i + c] - reference[i + c]));
  }
  return largest;
}

class ImageOracle : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageOracle, MatchesVideoconvertWithinItsTolerance) {
  if (!GstAvailable()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  const ImageCase& c = GetParam();
  ForEachPicture(c.gstFormat, {kReference}, [&](const std::string&, const Size& size, const std::vector<Bytes>& out) {
    Bytes frame = GstTight(c.gstFormat, size.width, size.height, out[0]);
    const Bytes reference = GstTight("BGRx", size.width, size.height, out[1]);
    ASSERT_FALSE(frame.empty());
    ASSERT_FALSE(reference.empty());
    if (c.format == e_VideoPixel_Rgb24) frame = StoredBottomUp(frame, size.width, size.height);
    Bytes image(reference.size());
    ASSERT_TRUE(VideoFrameToImage({frame.data(), frame.size(), size.width, size.height, c.format}, 0,
                                  image.data(), image.size()));
    EXPECT_LE(LargestDifference(image, reference), c.tolerance);
  });
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageOracle, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ImageCase>& info) { return info.param.gstFormat; });

}  // namespace
