// The renderer's own rules: which frames it takes, where the picture lands
// in the output planes, and which planes reach the callback.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "video_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct PlanesDeleter {
  void operator()(VideoPlanes* p) const { VideoPlanesFree(&p); }
};
using PlanesPtr = std::unique_ptr<VideoPlanes, PlanesDeleter>;

// A planar frame whose luma tells each pixel's column and row apart.
Bytes NumberedI420(int w, int h) {
  Bytes frame(VideoLayoutFrameBytes(e_VideoLayout_I420, w, h), 128);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) frame[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x + 7 * y);
  }
  return frame;
}

VideoSinkSettings Capture(int w, int h, int rotation = 0, bool mirrorA = false, bool mirrorB = false) {
  return {w, h, mirrorA, mirrorB, rotation};
}

TEST(SinkMediaType, TakesTheTenLayoutsAndNothingElse) {
  auto fourcc = [](const char* s) {
    return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
           static_cast<uint32_t>(s[3]) << 24;
  };
  struct Row {
    VideoFormatOffer offer;
    e_VideoLayout layout;
  } rows[] = {
      {{fourcc("I420"), 12, 0, 0, 0}, e_VideoLayout_I420},   {{fourcc("YV12"), 12, 0, 0, 0}, e_VideoLayout_Yv12},
      {{fourcc("IYUV"), 12, 0, 0, 0}, e_VideoLayout_Iyuv},   {{fourcc("YUY2"), 16, 0, 0, 0}, e_VideoLayout_Yuy2},
      {{fourcc("YUYV"), 16, 0, 0, 0}, e_VideoLayout_Yuyv},   {{fourcc("Y422"), 16, 0, 0, 0}, e_VideoLayout_Y422},
      {{fourcc("UYVY"), 16, 0, 0, 0}, e_VideoLayout_Uyvy},   {{0, 24, 0, 0, 0}, e_VideoLayout_Rgb24},
      {{3, 16, 0xF800, 0x07E0, 0x001F}, e_VideoLayout_Rgb565}, {{3, 16, 0x7C00, 0x03E0, 0x001F}, e_VideoLayout_Rgb555},
      {{0, 32, 0, 0, 0}, e_VideoLayout_None},                // RGB 32
      {{3, 16, 0x001F, 0x07E0, 0xF800}, e_VideoLayout_None},   // swapped masks
      {{fourcc("I420"), 16, 0, 0, 0}, e_VideoLayout_None},   // wrong depth
      {{fourcc("MJPG"), 24, 0, 0, 0}, e_VideoLayout_None},
  };
  for (const Row& row : rows) EXPECT_EQ(VideoCheckMediaType(row.offer), row.layout) << row.offer.compression;
}

TEST(SinkScale, WholeStepsAndCentringFitTheCaptureIntoTheOutput) {
  struct Row {
    int w, h, stepX, stepY, offsetX, offsetY;
  } rows[] = {{352, 288, 2, 2, 0, 0}, {320, 240, 2, 2, 8, 12}, {176, 144, 1, 1, 0, 0}, {500, 100, 3, 1, 5, 22}};
  for (const Row& row : rows) {
    PlanesPtr planes(VideoPlanesCreate(176, 144));
    const Bytes frame = NumberedI420(row.w, row.h);
    VideoPlaneView view{};
    ASSERT_TRUE(VideoSinkConvert(planes.get(), Capture(row.w, row.h), e_VideoLayout_I420, frame.data(),
                                 frame.size(), row.w, row.h, &view));
    const size_t at = static_cast<size_t>(row.offsetY) * 176 + row.offsetX;
    EXPECT_EQ(view.pY[at], frame[0]) << row.w;
    EXPECT_EQ(view.pY[at + 1], frame[row.stepX]) << row.w;
    EXPECT_EQ(view.pY[at + 176], frame[static_cast<size_t>(row.stepY) * row.w]) << row.w;
    if (row.offsetX > 0) {
      EXPECT_EQ(view.pY[at - 1], 0) << "left of the picture stays black";
    }
  }
}

TEST(SinkPassThrough, Yv12AtTheOutputSizeHandsOnItsOwnPlanesUFirst) {
  PlanesPtr planes(VideoPlanesCreate(176, 144));
  const Bytes frame = NumberedI420(176, 144);
  VideoPlaneView view{};
  ASSERT_TRUE(VideoSinkConvert(planes.get(), Capture(176, 144), e_VideoLayout_Yv12, frame.data(), frame.size(), 176,
                               -144, &view));
  EXPECT_EQ(view.pY, frame.data());
  EXPECT_EQ(view.pU, frame.data() + 176 * 144 + 88 * 72);  // YV12 keeps V first
  EXPECT_EQ(view.pV, frame.data() + 176 * 144);
}

TEST(SinkDrops, FramesThatFitNeitherOrientationOrAreShortOrUnknown) {
  PlanesPtr planes(VideoPlanesCreate(176, 144));
  const Bytes big = NumberedI420(352, 288);
  struct Row {
    e_VideoLayout layout;
    size_t length;
    int w, h;
  } rows[] = {{e_VideoLayout_I420, big.size(), 352, 288},
              {e_VideoLayout_I420, VideoLayoutFrameBytes(e_VideoLayout_I420, 176, 144) - 1, 176, 144},
              {e_VideoLayout_Rgb565, 176 * 144 * 2 - 1, 176, 144},
              {e_VideoLayout_None, big.size(), 176, 144},
              {e_VideoLayout_I420, big.size(), 176, -2147483647 - 1}};
  for (const Row& row : rows) {
    VideoPlaneView view{};
    EXPECT_FALSE(VideoSinkConvert(planes.get(), Capture(176, 144), row.layout, big.data(), row.length, row.w, row.h,
                                  &view));
    EXPECT_EQ(view.pY, nullptr);
  }
}

// A device that only gives 144 x 176 for a 176 x 144 capture is turned
// clockwise; a square one never counts as turned.
TEST(SinkOrientation, SwappedFramesAreRotatedSquareOnesAreNot) {
  PlanesPtr planes(VideoPlanesCreate(176, 144));
  const Bytes swapped = NumberedI420(144, 176);
  VideoPlaneView view{};
  ASSERT_TRUE(VideoSinkConvert(planes.get(), Capture(176, 144), e_VideoLayout_I420, swapped.data(), swapped.size(),
                               144, 176, &view));
  EXPECT_EQ(view.pY[0], swapped[175 * 144]);  // the bottom-left pixel comes to the top-left
  PlanesPtr square(VideoPlanesCreate(64, 64));
  const Bytes frame = NumberedI420(64, 64);
  ASSERT_TRUE(
      VideoSinkConvert(square.get(), Capture(64, 64), e_VideoLayout_I420, frame.data(), frame.size(), 64, 64, &view));
  EXPECT_EQ(view.pY, frame.data());
}

// With rotation 270 a YUV frame is not turned; a turned frame handed on as
// it stands would give its 144-pixel rows to a reader of 176-pixel ones. It
// is scaled upright into the output instead, centred.
TEST(SinkOrientation, TurnedYuvFramesAreNeverHandedOnAsTheyStand) {
  PlanesPtr planes(VideoPlanesCreate(176, 144));
  const Bytes turned = NumberedI420(144, 176);
  VideoPlaneView view{};
  ASSERT_TRUE(VideoSinkConvert(planes.get(), Capture(176, 144, 270), e_VideoLayout_I420, turned.data(), turned.size(),
                               144, 176, &view));
  EXPECT_NE(view.pY, turned.data());
  // Steps 1 and 2: 144 columns and 88 rows, 16 and 28 pixels in.
  for (int r : {0, 40, 87}) {
    for (int c : {0, 70, 143}) {
      EXPECT_EQ(view.pY[(28 + r) * 176 + 16 + c], turned[(2 * r) * 144 + c]) << c << "," << r;
    }
  }
  EXPECT_EQ(view.pY[0], 0);  // outside the picture the planes stay black
}

TEST(SinkPacked, UyvyHandsOnUThenV) {
  PlanesPtr planes(VideoPlanesCreate(2, 2));
  const Bytes frame = {10, 50, 20, 60, 11, 51, 21, 61};  // U Y0 V Y1, two rows
  VideoPlaneView view{};
  ASSERT_TRUE(VideoSinkConvert(planes.get(), Capture(2, 2), e_VideoLayout_Uyvy, frame.data(), frame.size(), 2, 2,
                               &view));
  EXPECT_EQ((Bytes{view.pY[0], view.pY[1], view.pY[2], view.pY[3]}), (Bytes{50, 60, 51, 61}));
  EXPECT_EQ(view.pU[0], 10);
  EXPECT_EQ(view.pV[0], 20);
}

// The 16-bit and 24-bit RGB layouts all go through the same colour formula;
// none is handed on as the planes' stale or initial content.
TEST(SinkRgb, EveryRgbLayoutIsConvertedByTheFormula) {
  struct Row {
    e_VideoLayout layout;
    Bytes pixel;
    uint8_t y, u, v;
  } rows[] = {
      {e_VideoLayout_Rgb565, {0xFF, 0xFF}, 231, 127, 127},  // R 248, G 252, B 248
      {e_VideoLayout_Rgb555, {0xFF, 0x7F}, 229, 128, 128},  // R 248, G 248, B 248
      {e_VideoLayout_Rgb24, {0, 0, 255}, 82, 90, 240},      // pure red (bytes B, G, R)
      {e_VideoLayout_Rgb565, {0x00, 0x00}, 16, 128, 128},
  };
  for (const Row& row : rows) {
    PlanesPtr planes(VideoPlanesCreate(1, 1));
    VideoPlaneView view{};
    ASSERT_TRUE(VideoSinkConvert(planes.get(), Capture(1, 1), row.layout, row.pixel.data(), row.pixel.size(), 1, 1,
                                 &view));
    EXPECT_EQ((Bytes{view.pY[0], view.pU[0], view.pV[0]}), (Bytes{row.y, row.u, row.v})) << row.layout;
  }
}

TEST(SinkPlanes, BadOutputSizesMakeNoPlanes) {
  for (const auto& size : {std::pair<int, int>{0, 144}, {176, -1}, {VIDEO_MAX_SIDE + 1, 2}}) {
    EXPECT_EQ(VideoPlanesCreate(size.first, size.second), nullptr);
  }
}

}  // namespace
