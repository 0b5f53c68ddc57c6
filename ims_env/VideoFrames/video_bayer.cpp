// BGGR mosaic to RGB: each missing colour is the average of the nearest
// sites that carry it.
#include <vector>

#include "video_internal.h"

namespace {

// Neighbours outside the mosaic read as the nearest edge site, so one-row
// or one-column mosaics stay inside the buffer.
class Mosaic {
 public:
  // Keeps only the pointer, so the mosaic bytes must outlive this object and number at least width
  // x height.
  Mosaic(const uint8_t* pBytes, int width, int height) : m_p(pBytes), m_w(width), m_h(height) {}
  // With width 4 and height 2, At(-1, 0) reads byte 0 and At(4, 1) reads byte 7.
  int At(int x, int y) const {
    x = x < 0 ? 0 : (x >= m_w ? m_w - 1 : x);
    y = y < 0 ? 0 : (y >= m_h ? m_h - 1 : y);
    return m_p[static_cast<size_t>(y) * static_cast<size_t>(m_w) + static_cast<size_t>(x)];
  }
  // Four sites sum to at most 1020, and the shift brings that back to 255, so the average always
  // fits a byte; fractions are dropped.
  int Cross(int x, int y) const { return (At(x - 1, y) + At(x + 1, y) + At(x, y - 1) + At(x, y + 1)) >> 2; }
  int Diagonal(int x, int y) const {
    return (At(x - 1, y - 1) + At(x + 1, y - 1) + At(x - 1, y + 1) + At(x + 1, y + 1)) >> 2;
  }
  int Across(int x, int y) const { return (At(x - 1, y) + At(x + 1, y)) >> 1; }
  int Along(int x, int y) const { return (At(x, y - 1) + At(x, y + 1)) >> 1; }
  int width() const { return m_w; }
  int height() const { return m_h; }

 private:
  const uint8_t* m_p;
  int m_w, m_h;
};

void BlueSite(const Mosaic& m, int x, int y, uint8_t* rgb) {
  // On the top row or left column, clamping would fold a diagonal neighbour onto a green or blue
  // site and tint the red. At (0, 0) red therefore comes from (1, 1) alone, and green from (1, 0)
  // and (0, 1).
  const bool edge = x == 0 || y == 0;
  rgb[0] = static_cast<uint8_t>(edge ? m.At(x + 1, y + 1) : m.Diagonal(x, y));
  rgb[1] = static_cast<uint8_t>(edge ? (m.At(x + 1, y) + m.At(x, y + 1)) >> 1 : m.Cross(x, y));
  rgb[2] = static_cast<uint8_t>(m.At(x, y));
}

void GreenOnBlueRow(const Mosaic& m, int x, int y, uint8_t* rgb) {
  // Here y is even and x odd, so red lies above and below, blue to either side. The left neighbour
  // always exists because x is at least 1.
  const bool edge = y == 0 || x == m.width() - 1;
  rgb[0] = static_cast<uint8_t>(edge ? m.At(x, y + 1) : m.Along(x, y));
  rgb[1] = static_cast<uint8_t>(m.At(x, y));
  rgb[2] = static_cast<uint8_t>(edge ? m.At(x - 1, y) : m.Across(x, y));
}

void GreenOnRedRow(const Mosaic& m, int x, int y, uint8_t* rgb) {
  // The row is odd, so a blue site always lies above, even on the last row.
  const bool edge = y == m.height() - 1 || x == 0;
  rgb[0] = static_cast<uint8_t>(edge ? m.At(x + 1, y) : m.Across(x, y));
  rgb[1] = static_cast<uint8_t>(m.At(x, y));
  rgb[2] = static_cast<uint8_t>(edge ? m.At(x, y - 1) : m.Along(x, y));
}

void RedSite(const Mosaic& m, int x, int y, uint8_t* rgb) {
  // Both coordinates are odd, so the left, upper and upper-left sites exist even in the
  // bottom-right corner.
  const bool edge = y == m.height() - 1 || x == m.width() - 1;
  rgb[0] = static_cast<uint8_t>(m.At(x, y));
  rgb[1] = static_cast<uint8_t>(edge ? (m.At(x - 1, y) + m.At(x, y - 1)) >> 1 : m.Cross(x, y));
  rgb[2] = static_cast<uint8_t>(edge ? m.At(x - 1, y - 1) : m.Diagonal(x, y));
}

}  // namespace

void VideoDemosaicBggr(uint8_t* pRgb, const uint8_t* pMosaic, int width, int height) {
  if (pRgb == nullptr || pMosaic == nullptr || !SideFits(width) || !SideFits(height)) return;
  const Mosaic mosaic(pMosaic, width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, pRgb += 3) {
      // The parity of row and column names the site's colour: (0, 0) blue, (1, 0) and (0, 1)
      // green, (1, 1) red.
      if (y % 2 == 0) {
        (x % 2 == 0 ? BlueSite : GreenOnBlueRow)(mosaic, x, y, pRgb);
      } else {
        (x % 2 == 0 ? GreenOnRedRow : RedSite)(mosaic, x, y, pRgb);
      }
    }
  }
}

// Bayer and SN9C10x frames: decode to a mosaic when compressed, demosaic,
// then red, green, blue into the image's blue, green, red, 255.
bool MosaicFrameToImage(const VideoFrame& frame, uint8_t* pImage) {
  const size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  const uint8_t* pMosaic = frame.pBytes;
  // Declared outside the branch because pMosaic may point into it until the demosaic is done.
  std::vector<uint8_t> decoded;
  if (frame.format == e_VideoPixel_Sn9c102) {
    decoded.resize(pixels);
    // No length check is needed for a compressed stream, since the decoder reads missing bits as
    // zero.
    VideoDecodeSn9c(frame.width, frame.height, frame.pBytes, frame.length, decoded.data());
    pMosaic = decoded.data();
  } else if (frame.pBytes == nullptr || frame.length < pixels) {
    // The caller answers false by filling the image with the opaque colour.
    return false;
  }
  std::vector<uint8_t> rgb(pixels * 3);
  VideoDemosaicBggr(rgb.data(), pMosaic, frame.width, frame.height);
  for (size_t i = 0; i < pixels; ++i) {
    pImage[i * 4 + 0] = rgb[i * 3 + 2];
    pImage[i * 4 + 1] = rgb[i * 3 + 1];
    pImage[i * 4 + 2] = rgb[i * 3 + 0];
    pImage[i * 4 + 3] = 255;
  }
  return true;
}
