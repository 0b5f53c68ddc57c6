// The image conversion's own rules: formats, short frames, the level
// stretch and the two camera decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "video_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;
const uint8_t kUnshown[4] = {160, 64, 0, 255};

bool Convert(const Bytes& frame, int w, int h, uint32_t format, Bytes* pImage, int adjust = 0) {
  pImage->assign(static_cast<size_t>(w) * h * 4, 0xEE);
  return VideoFrameToImage({frame.data(), frame.size(), w, h, format}, adjust, pImage->data(), pImage->size());
}

bool AllUnshown(const Bytes& image) {
  for (size_t i = 0; i < image.size(); i += 4) {
    if (memcmp(&image[i], kUnshown, 4) != 0) return false;
  }
  return true;
}

TEST(PixelFormats, NamesAndDepthsComeFromOneTable) {
  struct Row {
    uint32_t format;
    const char* name;
    int depth;
  } rows[] = {{0, "None", 0},         {1, "8-bit Grayscale", 8}, {128, "24-bit BGR24", 24},
              {2048, "Bayer RGB format", 0}, {16384, "Planar YUV 4:2:0", 16}, {33554432, "SN9C102", 0},
              {3, "None", 0},         {0x80000000u, "None", 0}};
  for (const Row& row : rows) {
    EXPECT_STREQ(VideoPixelFormatName(row.format), row.name) << row.format;
    EXPECT_EQ(VideoPixelFormatDepth(row.format), row.depth) << row.format;
  }
}

TEST(ImageConversion, StudioBlackAndWhiteBecomeFullBlackAndWhite) {
  struct Row {
    uint8_t y, u, v, blue, green, red;
  } rows[] = {{16, 128, 128, 0, 0, 0}, {235, 128, 128, 255, 255, 255}, {0, 128, 128, 0, 0, 0},
              {255, 128, 128, 255, 255, 255}};
  for (const Row& row : rows) {
    Bytes image;
    ASSERT_TRUE(Convert({row.y, row.y, row.y, row.y, row.u, row.v}, 2, 2, e_VideoPixel_Yuv420, &image));
    const uint8_t expected[4] = {row.blue, row.green, row.red, 255};
    EXPECT_EQ(memcmp(image.data(), expected, 4), 0) << int(row.y);
  }
}

// Every converted format refuses a frame one byte short of a whole frame:
// nothing read past it, the image filled, false. The exact-size vector lets
// the address sanitizer see any read beyond it.
TEST(ImageConversion, AFrameShorterThanOneFrameFillsTheImageAndAnswersFalse) {
  const uint32_t formats[] = {1, 2, 16, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
  for (uint32_t format : formats) {
    for (const int w : {4, 5}) {
      const Bytes frame(VideoFrameBytes(format, w, 3) - 1, 0x55);
      Bytes image;
      EXPECT_FALSE(Convert(frame, w, 3, format, &image)) << format;
      EXPECT_TRUE(AllUnshown(image)) << format;
      EXPECT_TRUE(Convert(Bytes(frame.size() + 1, 0x55), w, 3, format, &image)) << format;
    }
  }
}

TEST(ImageConversion, FormatsNotConvertedFillTheImageAndAnswerFalse) {
  for (uint32_t format : {0u, 4u, 8u, 32u, 64u, 65536u, 12345u}) {
    Bytes image;
    EXPECT_FALSE(Convert(Bytes(64, 1), 2, 2, format, &image)) << format;
    EXPECT_TRUE(AllUnshown(image)) << format;
  }
}

TEST(ImageConversion, BadSizesAndSmallImagesWriteNothing) {
  struct Row {
    int w, h;
    size_t capacity;
  } rows[] = {{0, 2, 64}, {2, -1, 64}, {VIDEO_MAX_SIDE + 1, 1, 64}, {2, 2, 15}};
  const Bytes frame(64, 7);
  for (const Row& row : rows) {
    Bytes image(64, 0xEE);
    EXPECT_FALSE(VideoFrameToImage({frame.data(), frame.size(), row.w, row.h, e_VideoPixel_Grey}, 0, image.data(),
                                   row.capacity));
    EXPECT_EQ(image, Bytes(64, 0xEE));
  }
}

TEST(ImageConversion, RgbFormatsWidenTheirFieldsAndKeepTheirRowOrder) {
  struct Row {
    Bytes frame;
    uint32_t format;
    Bytes pixels;  // blue, green, red, fourth of the first two image pixels
  } rows[] = {
      {{0xFF, 0xFF, 0x00, 0x00}, e_VideoPixel_Rgb565, {255, 255, 255, 255, 0, 0, 0, 255}},
      {{0x1F, 0x00, 0x00, 0xF8}, e_VideoPixel_Rgb565, {255, 0, 0, 255, 0, 0, 255, 255}},
      {{0xE0, 0x03}, e_VideoPixel_Rgb332, {255, 0, 0, 255, 0, 0, 255, 255}},
      {{1, 2, 3, 4, 5, 6}, e_VideoPixel_Bgr24, {3, 2, 1, 255, 6, 5, 4, 255}},
      {{1, 2, 3, 9, 4, 5, 6, 8}, e_VideoPixel_Bgr32, {3, 2, 1, 9, 6, 5, 4, 8}},
      {{1, 2, 3, 9, 4, 5, 6, 8}, e_VideoPixel_Rgb32, {1, 2, 3, 9, 4, 5, 6, 8}},
  };
  for (const Row& row : rows) {
    Bytes image;
    ASSERT_TRUE(Convert(row.frame, 2, 1, row.format, &image)) << row.format;
    EXPECT_EQ(image, row.pixels) << row.format;
  }
  // RGB 24 is stored bottom-up: the first source row is the image's last.
  Bytes image;
  ASSERT_TRUE(Convert({1, 2, 3, 4, 5, 6}, 1, 2, e_VideoPixel_Rgb24, &image));
  EXPECT_EQ(image, (Bytes{4, 5, 6, 255, 1, 2, 3, 255}));
}

TEST(LevelStretch, ChannelsSpanningFiftyToAHundredBecomeFullRange) {
  // Two pixels (BGR32: red, green, blue, fourth) at the ends of the range.
  const Bytes frame = {50, 50, 50, 7, 100, 100, 100, 7};
  Bytes image;
  ASSERT_TRUE(Convert(frame, 2, 1, e_VideoPixel_Bgr32, &image, VIDEO_ADJUST_STRETCH_COMMON));
  EXPECT_EQ(image, (Bytes{0, 0, 0, 7, 255, 255, 255, 7}));
}

TEST(LevelStretch, CommonRangeKeepsTheBalanceWherePerChannelDoesNot) {
  const Bytes frame = {0, 100, 200, 255, 255, 150, 250, 255};  // red, green, blue, fourth
  Bytes common, own;
  ASSERT_TRUE(Convert(frame, 2, 1, e_VideoPixel_Bgr32, &common, VIDEO_ADJUST_STRETCH_COMMON));
  ASSERT_TRUE(Convert(frame, 2, 1, e_VideoPixel_Bgr32, &own, VIDEO_ADJUST_STRETCH_CHANNELS));
  EXPECT_EQ(common, (Bytes{200, 100, 0, 255, 250, 150, 255, 255}));
  EXPECT_EQ(own, (Bytes{0, 0, 0, 255, 255, 255, 255, 255}));
}

TEST(Bayer, TheTopLeftSiteIsBlue) {
  Bytes rgb(2 * 2 * 3);
  VideoDemosaicBggr(rgb.data(), Bytes{200, 10, 20, 30}.data(), 2, 2);
  EXPECT_EQ(rgb[2], 200);  // blue of the top-left pixel
  EXPECT_EQ(rgb[0], 30);   // its red from the red site down-right
  EXPECT_EQ(rgb[9], 30);   // the red site keeps its own red
}

// One-row and one-column mosaics have no neighbours below or right; the
// sites at the edge stand in for them.
TEST(Bayer, ThinMosaicsStayInsideTheirBytes) {
  for (const auto& size : {std::pair<int, int>{1, 1}, {5, 1}, {1, 5}}) {
    const Bytes mosaic(static_cast<size_t>(size.first) * size.second, 90);
    Bytes rgb(mosaic.size() * 3);
    VideoDemosaicBggr(rgb.data(), mosaic.data(), size.first, size.second);
    EXPECT_EQ(rgb, Bytes(rgb.size(), 90));
  }
}

TEST(Sn9c, RawOpeningBytesThenZeroCodesRepeatThePairs) {
  const Bytes stream = {10, 20};  // then zero bits: the code 0 everywhere
  Bytes mosaic(8 * 2);
  ASSERT_EQ(VideoDecodeSn9c(8, 2, stream.data(), stream.size(), mosaic.data()), 0);
  EXPECT_EQ(Bytes(mosaic.begin(), mosaic.begin() + 8), (Bytes{10, 20, 10, 20, 10, 20, 10, 20}));
  EXPECT_EQ(Bytes(mosaic.begin() + 8, mosaic.end()), Bytes(8, 0));
}

TEST(Sn9c, CodesAddToThePredictionOrSetTheValue) {
  // Row 0: raw 100, raw 50, then 100 (+4), 1110 0011 (absolute 48), then zeros.
  const Bytes stream = {100, 50, 0x9C, 0x60};
  Bytes mosaic(4);
  ASSERT_EQ(VideoDecodeSn9c(4, 1, stream.data(), stream.size(), mosaic.data()), 0);
  EXPECT_EQ(mosaic, (Bytes{100, 50, 104, 48}));
}

TEST(Sn9c, CompressedFramesConvertThroughTheMosaic) {
  Bytes image;
  EXPECT_TRUE(Convert({}, 4, 4, e_VideoPixel_Sn9c102, &image));
  EXPECT_EQ(VideoDecodeSn9c(0, 4, nullptr, 0, image.data()), -1);
}

}  // namespace
