// The SN9C10x decoder and the BGGR demosaic against libv4lconvert, which
// decodes the same camera streams for V4L2 applications. Where the two
// differ, the test says which rule of ours makes the difference.
#include <gtest/gtest.h>

#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "gst_frames.h"
#include "video_frames.h"

namespace {

// libv4lconvert without a device: a capture node that answers nothing but
// its capabilities, so none of its own controls (white balance, gamma) is on.
int NoDevice(void*, int, unsigned long request, void* pArg) {
  if (request == VIDIOC_QUERYCAP) {
    *static_cast<v4l2_capability*>(pArg) = {};
    static_cast<v4l2_capability*>(pArg)->capabilities = V4L2_CAP_VIDEO_CAPTURE;
    return 0;
  }
  errno = ENOTTY;
  return -1;
}

class V4lConvert {
 public:
  V4lConvert() {
    m_ops.ioctl = NoDevice;
    m_pData = v4lconvert_create_with_dev_ops(-1, nullptr, &m_ops);
  }
  ~V4lConvert() { v4lconvert_destroy(m_pData); }
  bool Ready() const { return m_pData != nullptr; }

  // The frame as red, green, blue bytes; empty when it refuses.
  Bytes ToRgb(uint32_t pixelFormat, const Bytes& source, int width, int height) {
    v4l2_format from = {}, to = {};
    from.type = to.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    v4l2_pix_format& in = from.fmt.pix;
    in.width = static_cast<uint32_t>(width);
    in.height = static_cast<uint32_t>(height);
    in.pixelformat = pixelFormat;
    in.bytesperline = static_cast<uint32_t>(width);  // both land in a mosaic of this line
    in.sizeimage = static_cast<uint32_t>(source.size());
    to.fmt.pix = in;
    to.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    to.fmt.pix.bytesperline = in.width * 3;
    to.fmt.pix.sizeimage = to.fmt.pix.bytesperline * in.height;
    Bytes rgb(to.fmt.pix.sizeimage);
    const int written = v4lconvert_convert(m_pData, &from, &to, const_cast<uint8_t*>(source.data()),
                                           static_cast<int>(source.size()), rgb.data(), static_cast<int>(rgb.size()));
    if (written != static_cast<int>(rgb.size())) rgb.clear();
    return rgb;
  }

 private:
  libv4l_dev_ops m_ops = {};
  v4lconvert_data* m_pData = nullptr;
};

Bytes Demosaic(const Bytes& mosaic, int width, int height) {
  Bytes rgb(static_cast<size_t>(width) * height * 3);
  VideoDemosaicBggr(rgb.data(), mosaic.data(), width, height);
  return rgb;
}

Bytes Decode(const Bytes& stream, int width, int height) {
  Bytes mosaic(static_cast<size_t>(width) * height);
  EXPECT_EQ(VideoDecodeSn9c(width, height, stream.data(), stream.size(), mosaic.data()), 0);
  return mosaic;
}

// SN9C10x streams written code by code, most significant bit first.
class StreamWriter {
 public:
  void Put(unsigned bits, int count) {
    for (int i = count - 1; i >= 0; --i, ++m_bits) {
      if (m_bits / 8 >= m_bytes.size()) m_bytes.push_back(0);
      if ((bits >> i) & 1) m_bytes[m_bits / 8] |= static_cast<uint8_t>(0x80 >> (m_bits % 8));
    }
  }
  // Zero codes after the written ones, at least a frame's worth of bytes:
  // libv4lconvert reads a whole frame's codes, and ahead of the last one.
  Bytes Finish(size_t frameBytes) {
    Bytes bytes = m_bytes;
    bytes.resize(std::max(bytes.size() + 16, frameBytes), 0);
    return bytes;
  }

 private:
  Bytes m_bytes;
  size_t m_bits = 0;
};

struct Code {
  unsigned bits;
  int length;
};
// Every code of the table that writes a pixel: the relative ones and an
// absolute one of each value.
std::vector<Code> PixelCodes() {
  std::vector<Code> codes = {{0x0, 1}, {0x4, 3}, {0x5, 3}, {0xD, 4}, {0xF, 4}, {0x19, 5}, {0x30, 6}};
  for (unsigned value = 0; value < 16; ++value) codes.push_back({0xE0 | value, 8});
  return codes;
}
const Code kUnknownCode = {0xC4, 8};  // 110001xx

// One stream for a width x height frame: the two raw bytes that open the
// first two rows and one random code for every other pixel; when asked,
// the unknown code goes in before some of them as well.
Bytes RandomStream(int width, int height, uint32_t seed, bool withUnknownCodes) {
  std::mt19937 random(seed), unknownRandom(seed + 1000);
  const std::vector<Code> codes = PixelCodes();
  StreamWriter writer;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      if (row <= 1 && column <= 1) {
        writer.Put(random() & 0xFF, 8);
        continue;
      }
      if (withUnknownCodes && unknownRandom() % 16 == 0) {
        writer.Put(kUnknownCode.bits | (unknownRandom() & 3), kUnknownCode.length);
      }
      const Code& code = codes[random() % codes.size()];
      writer.Put(code.bits, code.length);
    }
  }
  return writer.Finish(static_cast<size_t>(width) * height);
}

// Bytes that differ; a different length counts as all.
size_t Differences(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t count = 0;
  for (size_t i = 0; i < a.size(); ++i) count += a[i] != b[i];
  return count;
}

const Size kMosaicSizes[] = {{176, 144}, {144, 176}, {320, 240}, {32, 8}};

// Bytes by which libv4lconvert's picture of `theirStream` and its picture
// of our mosaic of `ourStream` differ: through the same demosaic, the
// pictures match only if the mosaics do.
size_t MosaicDisagreement(V4lConvert& v4l, const Bytes& ourStream, const Bytes& theirStream, const Size& size) {
  const Bytes theirs = v4l.ToRgb(V4L2_PIX_FMT_SN9C10X, theirStream, size.width, size.height);
  const Bytes ours =
      v4l.ToRgb(V4L2_PIX_FMT_SBGGR8, Decode(ourStream, size.width, size.height), size.width, size.height);
  return theirs.empty() ? ours.size() : Differences(ours, theirs);
}

std::string Trace(const Size& size, uint32_t seed) {
  return std::to_string(size.width) + "x" + std::to_string(size.height) + " seed " + std::to_string(seed);
}

TEST(Sn9cOracle, StreamsOfPixelCodesDecodeToTheSameMosaic) {
  V4lConvert v4l;
  ASSERT_TRUE(v4l.Ready());
  for (const Size& size : kMosaicSizes) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      const Bytes stream = RandomStream(size.width, size.height, seed, false);
      EXPECT_EQ(MosaicDisagreement(v4l, stream, stream, size), 0u) << Trace(size, seed);
    }
  }
}

// Our table makes 110001xx a pixel of the prediction plus 0; libv4lconvert
// reads it as a code that writes no pixel. With those codes taken out, our
// mosaic is the one libv4lconvert decodes from the stream that has them.
TEST(Sn9cOracle, TheUnknownCodeIsAPixelOfItsOwnHere) {
  V4lConvert v4l;
  ASSERT_TRUE(v4l.Ready());
  for (const Size& size : kMosaicSizes) {
    for (uint32_t seed : {4u, 5u}) {
      const Bytes withUnknown = RandomStream(size.width, size.height, seed, true);
      const Bytes without = RandomStream(size.width, size.height, seed, false);
      EXPECT_EQ(MosaicDisagreement(v4l, without, withUnknown, size), 0u) << Trace(size, seed);
      EXPECT_NE(Decode(withUnknown, size.width, size.height), Decode(without, size.width, size.height))
          << Trace(size, seed);
    }
  }
}

// The opening raw bytes and then nothing but the zero code: every pixel
// repeats the pair it started with.
TEST(Sn9cOracle, RawBytesThenZeroCodesMatch) {
  V4lConvert v4l;
  ASSERT_TRUE(v4l.Ready());
  StreamWriter writer;
  for (unsigned raw : {10u, 20u}) writer.Put(raw, 8);
  writer.Put(0, 32 - 2);  // the first row's zero codes
  for (unsigned raw : {30u, 40u}) writer.Put(raw, 8);
  const Bytes stream = writer.Finish(32 * 8);
  const Bytes mosaic = Decode(stream, 32, 8);
  EXPECT_EQ((Bytes{mosaic[0], mosaic[1], mosaic[2], mosaic[3], mosaic[32], mosaic[33], mosaic[34]}),
            (Bytes{10, 20, 10, 20, 30, 40, 30}));
  EXPECT_EQ(MosaicDisagreement(v4l, stream, stream, Size{32, 8}), 0u);
}

// Inside the frame the two demosaics differ by rounding alone: our
// averages shift the sum right, libv4lconvert's round it, so theirs is
// ours or one more. `dx`, `dy` place our (cropped) mosaic in theirs.
void ExpectInteriorRounding(const Bytes& ours, int width, int height, const Bytes& theirs, int theirWidth, int dx,
                            int dy) {
  int larger = 0;
  for (int y = 1; y < height - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int mine = ours[(static_cast<size_t>(y) * width + x) * 3 + c];
        const int other = theirs[(static_cast<size_t>(y + dy) * theirWidth + x + dx) * 3 + c];
        ASSERT_TRUE(other == mine || other == mine + 1) << x << "," << y << " channel " << c << ": " << mine
                                                        << " against " << other;
        larger += other > mine;
      }
    }
  }
  EXPECT_GT(larger, 0);  // the rounding shows on frames like these
}

TEST(BayerOracle, RandomMosaicsDifferInsideOnlyByRounding) {
  V4lConvert v4l;
  ASSERT_TRUE(v4l.Ready());
  for (const Size& size : kMosaicSizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    std::mt19937 random(size.width * 1000 + size.height);
    Bytes mosaic(static_cast<size_t>(size.width) * size.height);
    for (uint8_t& site : mosaic) site = static_cast<uint8_t>(random());
    const Bytes theirs = v4l.ToRgb(V4L2_PIX_FMT_SBGGR8, mosaic, size.width, size.height);
    ASSERT_FALSE(theirs.empty());
    ExpectInteriorRounding(Demosaic(mosaic, size.width, size.height), size.width, size.height, theirs, size.width,
                           0, 0);
  }
}

// A mosaic with one value per colour has nothing to round and nothing for
// the edge rules to tell apart: the two agree on every pixel.
TEST(BayerOracle, FlatColourMosaicsMatchToTheEdges) {
  V4lConvert v4l;
  ASSERT_TRUE(v4l.Ready());
  const int w = 32, h = 8;
  Bytes mosaic(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) mosaic[static_cast<size_t>(y) * w + x] = (y % 2 == 0) ? (x % 2 == 0 ? 200 : 90) : (x % 2 == 0 ? 90 : 30);
  }
  const Bytes ours = Demosaic(mosaic, w, h);
  EXPECT_EQ(Differences(ours, v4l.ToRgb(V4L2_PIX_FMT_SBGGR8, mosaic, w, h)), 0u);
  EXPECT_EQ((Bytes{ours[0], ours[1], ours[2]}), (Bytes{30, 90, 200}));
}

// GStreamer's test pictures in the four Bayer orders: each is a BGGR
// mosaic once its first row, first column or both are cut off, and libv4lconvert
// reads the whole frame in its own order.
TEST(BayerOracle, GStreamerPicturesInEveryOrderDifferInsideOnlyByRounding) {
  if (!GstAvailable()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  V4lConvert v4l;
  ASSERT_TRUE(v4l.Ready());
  struct Order {
    const char* name;
    uint32_t format;
    int dx, dy;
  } orders[] = {{"bggr", V4L2_PIX_FMT_SBGGR8, 0, 0},
                {"gbrg", V4L2_PIX_FMT_SGBRG8, 1, 0},
                {"grbg", V4L2_PIX_FMT_SGRBG8, 0, 1},
                {"rggb", V4L2_PIX_FMT_SRGGB8, 1, 1}};
  const Size sizes[] = {{176, 144}, {320, 240}};
  for (const Order& order : orders) {
    std::vector<GstPicture> pictures;
    for (const char* pattern : kPatterns) {
      for (const Size& size : sizes) {
        pictures.push_back({pattern, "video/x-bayer,format=" + std::string(order.name) + ",width=" +
                                         std::to_string(size.width) + ",height=" + std::to_string(size.height) +
                                         ",framerate=15/1"});
      }
    }
    TempDir dir;
    const std::vector<std::vector<Bytes>> outputs = GstFramesOf(dir, pictures, {});
    for (size_t p = 0; p < pictures.size(); ++p) {
      const Size& size = sizes[p % 2];
      SCOPED_TRACE(std::string(order.name) + " " + pictures[p].pattern + " " + std::to_string(size.width));
      const Bytes& frame = outputs[p][0];
      ASSERT_EQ(frame.size(), static_cast<size_t>(size.width) * size.height);
      const Bytes theirs = v4l.ToRgb(order.format, frame, size.width, size.height);
      ASSERT_FALSE(theirs.empty());
      const int cw = size.width - order.dx, ch = size.height - order.dy;
      Bytes cropped;
      for (int y = order.dy; y < size.height; ++y) {
        const auto row = frame.begin() + static_cast<std::ptrdiff_t>(y) * size.width;
        cropped.insert(cropped.end(), row + order.dx, row + size.width);
      }
      ExpectInteriorRounding(Demosaic(cropped, cw, ch), cw, ch, theirs, size.width, order.dx, order.dy);
    }
  }
}

}  // namespace
