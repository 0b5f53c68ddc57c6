// The renderer's transforms against GStreamer on the same frames: videoflip
// gives the rotated and mirrored pictures, videoconvert the YUV 4:2:0 of
// packed and RGB frames. At steps of one our transforms sample every pixel
// and GStreamer's flips move them unchanged, so those match exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "gst_frames.h"
#include "video_frames.h"

namespace {


Bytes PlanesOf(const VideoPlaneView& view) {
  const size_t luma = static_cast<size_t>(view.width) * view.height;
  const size_t chroma = static_cast<size_t>((view.width + 1) / 2) * ((view.height + 1) / 2);
  Bytes planes(view.pY, view.pY + luma);
  planes.insert(planes.end(), view.pU, view.pU + chroma);
  planes.insert(planes.end(), view.pV, view.pV + chroma);
  return planes;
}

// One frame through the renderer at an output of outW x outH.
Bytes Render(e_VideoLayout layout, const Bytes& frame, const Size& capture, int outW, int outH,
             const VideoSinkSettings& flags) {
  VideoPlanes* pPlanes = VideoPlanesCreate(outW, outH);
  VideoSinkSettings settings = flags;
  settings.captureWidth = capture.width;
  settings.captureHeight = capture.height;
  VideoPlaneView view{};
  const bool converted =
      VideoSinkConvert(pPlanes, settings, layout, frame.data(), frame.size(), capture.width, capture.height, &view);
  Bytes planes = converted ? PlanesOf(view) : Bytes();
  VideoPlanesFree(&pPlanes);
  return planes;
}

// GStreamer's directions: 90r clockwise, 90l counter-clockwise, vert top to
// bottom, horiz left to right, ul-lr the transpose, ur-ll the other diagonal.
struct FlipCase {
  const char* direction;
  bool rotates;
  VideoSinkSettings flags;  // capture size filled in per frame
};

const FlipCase kFlips[] = {
    {"90r", true, {0, 0, false, false, 90}},
    {"ur-ll", true, {0, 0, false, true, 90}},  // clockwise, then top to bottom
    {"vert", false, {0, 0, true, false, 0}},
    {"horiz", false, {0, 0, false, true, 0}},
};

std::string DirectionName(const FlipCase& c) {
  std::string name = std::string("to_") + c.direction;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

class PlanarFlip : public testing::TestWithParam<FlipCase> {};

TEST_P(PlanarFlip, MatchesVideoflipExactly) {
  if (!GstAvailable()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  const FlipCase& c = GetParam();
  const std::vector<std::string> flip = {std::string("videoflip video-direction=") + c.direction};
  ForEachPicture("I420", flip, [&](const std::string&, const Size& size, const std::vector<Bytes>& out) {
    const int outW = c.rotates ? size.height : size.width, outH = c.rotates ? size.width : size.height;
    const Bytes frame = GstTight("I420", size.width, size.height, out[0]);
    const Bytes reference = GstTight("I420", outW, outH, out[1]);
    ASSERT_FALSE(frame.empty());
    ASSERT_FALSE(reference.empty());
    EXPECT_TRUE(Render(e_VideoLayout_I420, frame, size, outW, outH, c.flags) == reference);
  });
}

INSTANTIATE_TEST_SUITE_P(Methods, PlanarFlip, testing::ValuesIn(kFlips),
                         [](const testing::TestParamInfo<FlipCase>& info) {
                           return DirectionName(info.param);
                         });

// RGB frames: videoflip turns the BGR frame, and our plain scale of the
// turned frame must equal our transform of the original.
class RgbFlip : public testing::TestWithParam<FlipCase> {};

TEST_P(RgbFlip, TurnsThePictureAsVideoflipDoes) {
  if (!GstAvailable()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  const FlipCase& c = GetParam();
  std::vector<GstPicture> pictures;
  for (const Size& size : kSizes) pictures.push_back({"smpte", GstCaps("BGR", size.width, size.height)});
  TempDir dir;
  const std::vector<std::vector<Bytes>> outputs =
      GstFramesOf(dir, pictures, {std::string("videoflip video-direction=") + c.direction});
  for (size_t p = 0; p < pictures.size(); ++p) {
    const Size& size = kSizes[p];
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const Size turned = c.rotates ? Size{size.height, size.width} : size;
    const std::vector<Bytes>& out = outputs[p];
    const Bytes frame = GstTight("BGR", size.width, size.height, out[0]);
    const Bytes flipped = GstTight("BGR", turned.width, turned.height, out[1]);
    ASSERT_FALSE(frame.empty());
    ASSERT_FALSE(flipped.empty());
    // The turned frame at the turned capture size is a straight frame: scaled only.
    const Bytes expected = Render(e_VideoLayout_Rgb24, flipped, turned, turned.width, turned.height, {});
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(Render(e_VideoLayout_Rgb24, frame, size, turned.width, turned.height, c.flags) == expected);
  }
}

const FlipCase kRgbFlips[] = {
    {"90r", true, {0, 0, false, false, 90}},
    {"ur-ll", true, {0, 0, false, true, 90}},
    {"ul-lr", true, {0, 0, true, false, 90}},
    {"90l", true, {0, 0, false, false, 270}},
    {"ul-lr", true, {0, 0, false, true, 270}},
    {"ur-ll", true, {0, 0, true, false, 270}},
};

INSTANTIATE_TEST_SUITE_P(Methods, RgbFlip, testing::ValuesIn(kRgbFlips),
                         [](const testing::TestParamInfo<FlipCase>& info) {
                           return DirectionName(info.param) + "_" + std::to_string(info.param.flags.rotation) +
                                  (info.param.flags.mirrorA ? "_a" : "") + (info.param.flags.mirrorB ? "_b" : "");
                         });

struct ConvertCase {
  const char* gstFormat;
  e_VideoLayout layout;
  int tolerance;
};

int LargestDifference(const Bytes& a, const Bytes& b) {
  int largest = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
  return a.size() == b.size() ? largest : 256;
}

// videoconvert's I420 of a frame, the branch the conversion cases compare with.
const std::vector<std::string> kToI420 = {"videoconvert chroma-mode=none dither=none ! video/x-raw,format=I420"};

// The frame in `gstFormat` and videoconvert's I420 of it, both unpadded.
void ConvertedByGst(const std::vector<Bytes>& out, const char* gstFormat, const Size& size, Bytes* pFrame,
                    Bytes* pReference) {
  *pFrame = GstTight(gstFormat, size.width, size.height, out[0]);
  *pReference = GstTight("I420", size.width, size.height, out[1]);
}

class LayoutToPlanes : public testing::TestWithParam<ConvertCase> {};

TEST_P(LayoutToPlanes, MatchesVideoconvertWithinItsTolerance) {
  if (!GstAvailable()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  const ConvertCase& c = GetParam();
  ForEachPicture(c.gstFormat, kToI420, [&](const std::string&, const Size& size, const std::vector<Bytes>& out) {
    Bytes frame, reference;
    ConvertedByGst(out, c.gstFormat, size, &frame, &reference);
    ASSERT_FALSE(frame.empty());
    ASSERT_FALSE(reference.empty());
    EXPECT_LE(LargestDifference(Render(c.layout, frame, size, size.width, size.height, {}), reference),
              c.tolerance);
  });
}

// Both sides use the BT.601 studio-range matrix; ours rounds once in eight
// bits (one step off GStreamer on RGB 24). The 16-bit formula takes each
// field as it stands (31 as 248) where GStreamer widens it first (31 as 255):
// up to four steps of luma for 5-6-5 and six for 5-5-5, whose green is short.
const ConvertCase kConversions[] = {
    {"BGR", e_VideoLayout_Rgb24, 1},
    {"RGB16", e_VideoLayout_Rgb565, 4},
    {"RGB15", e_VideoLayout_Rgb555, 6},
};

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutToPlanes, testing::ValuesIn(kConversions),
                         [](const testing::TestParamInfo<ConvertCase>& info) { return info.param.gstFormat; });

// The 5-6-5 formula, written out here as the reference, on every pixel of
// GStreamer's RGB16 pictures: exact, bytes kept modulo 256.
TEST(Rgb565Formula, EveryPixelOfTestPicturesFollowsItExactly) {
  if (!GstAvailable()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  ForEachPicture("RGB16", {}, [&](const std::string&, const Size& size, const std::vector<Bytes>& out) {
    const Bytes frame = GstTight("RGB16", size.width, size.height, out[0]);
    ASSERT_FALSE(frame.empty());
    const Bytes planes = Render(e_VideoLayout_Rgb565, frame, size, size.width, size.height, {});
    const int cw = (size.width + 1) / 2;
    const size_t luma = static_cast<size_t>(size.width) * size.height;
    const size_t chroma = static_cast<size_t>(cw) * ((size.height + 1) / 2);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const size_t i = static_cast<size_t>(y) * size.width + x;
        const int p = frame[i * 2] | frame[i * 2 + 1] << 8;
        const int r = (p >> 8) & 0xF8, g = (p >> 3) & 0xFC, b = (p & 0x1F) << 3;
        ASSERT_EQ(planes[i], static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16));
        if (x % 2 != 0 || y % 2 != 0) continue;
        const size_t c = luma + static_cast<size_t>(y / 2) * cw + x / 2;
        ASSERT_EQ(planes[c], static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128));
        ASSERT_EQ(planes[c + chroma], static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128));
      }
    }
  });
}

// Packed 4:2:2 into 4:2:0 keeps one chroma row of each pair: ours the first
// (even) row, GStreamer's the second. Luma must match exactly, and chroma
// wherever both rows of a pair carry the same colour.
struct PackedCase {
  const char* gstFormat;
  e_VideoLayout layout;
  int uByte;
  int vByte;
};

class PackedToPlanes : public testing::TestWithParam<PackedCase> {};

TEST_P(PackedToPlanes, MatchesVideoconvertWhereRowPairsAgree) {
  if (!GstAvailable()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  const PackedCase& c = GetParam();
  ForEachPicture(c.gstFormat, kToI420, [&](const std::string& pattern, const Size& size,
                                           const std::vector<Bytes>& out) {
    Bytes frame, reference;
    ConvertedByGst(out, c.gstFormat, size, &frame, &reference);
    const Bytes planes = Render(c.layout, frame, size, size.width, size.height, {});
    ASSERT_FALSE(frame.empty());
    ASSERT_EQ(planes.size(), reference.size());
    const size_t luma = static_cast<size_t>(size.width) * size.height;
    EXPECT_TRUE(std::equal(planes.begin(), planes.begin() + luma, reference.begin()));
    const int cw = (size.width + 1) / 2, ch = (size.height + 1) / 2;
    const size_t rowBytes = static_cast<size_t>(cw) * 4, chroma = static_cast<size_t>(cw) * ch;
    size_t compared = 0;
    for (int cy = 0; cy < ch; ++cy) {
      const size_t first = 2 * cy * rowBytes, second = std::min(2 * cy + 1, size.height - 1) * rowBytes;
      for (int cx = 0; cx < cw; ++cx) {
        const size_t u = cx * 4 + c.uByte, v = cx * 4 + c.vByte;
        if (frame[first + u] != frame[second + u] || frame[first + v] != frame[second + v]) continue;
        const size_t at = luma + static_cast<size_t>(cy) * cw + cx;
        EXPECT_EQ(planes[at], reference[at]);
        EXPECT_EQ(planes[at + chroma], reference[at + chroma]);
        ++compared;
      }
    }
    // Snow changes colour on every row; the other pictures mostly do not.
    if (std::string(pattern) != "snow") {
      EXPECT_GT(compared, chroma * 3 / 4);
    }
  });
}

const PackedCase kPacked[] = {
    {"YUY2", e_VideoLayout_Yuy2, 1, 3},
    {"UYVY", e_VideoLayout_Uyvy, 0, 2},
};

INSTANTIATE_TEST_SUITE_P(Layouts, PackedToPlanes, testing::ValuesIn(kPacked),
                         [](const testing::TestParamInfo<PackedCase>& info) { return info.param.gstFormat; });

}  // namespace
