// The transforms: sample the frame at whole steps so the picture fits the
// output, centre it, and write luma everywhere and chroma on even rows and
// columns. No filtering: a camera at the output size gets its own pixels.
#include "video_planes.h"

namespace {

// Reads a frame pixel as YUV, whatever its layout.
class FrameSampler {
 public:
  explicit FrameSampler(const SinkFrame& frame) : m_frame(frame), m_place(PlacementOf(frame)) {}
  Yuv At(int x, int y) const {
    const uint8_t* s = m_frame.pBytes;
    const size_t pixel = static_cast<size_t>(y) * static_cast<size_t>(m_frame.width) + static_cast<size_t>(x);
    switch (m_frame.layout) {
      case e_VideoLayout_Rgb24: return RgbToYuv(s[pixel * 3 + 2], s[pixel * 3 + 1], s[pixel * 3]);
      case e_VideoLayout_Rgb565: {
        const unsigned p = s[pixel * 2] | (s[pixel * 2 + 1] << 8);
        return RgbToYuv((p >> 8) & 0xF8, (p >> 3) & 0xFC, (p & 0x1F) << 3);
      }
      case e_VideoLayout_Rgb555: {
        const unsigned p = s[pixel * 2] | (s[pixel * 2 + 1] << 8);
        return RgbToYuv((p >> 7) & 0xF8, (p >> 2) & 0xF8, (p & 0x1F) << 3);
      }
      default:
        return {s[LumaAt(m_place, x, y)], s[ChromaAt(m_place, m_place.uBase, x, y)],
                s[ChromaAt(m_place, m_place.vBase, x, y)]};
    }
  }

 private:
  static YuvPlacement PlacementOf(const SinkFrame& frame) {
    switch (frame.layout) {
      case e_VideoLayout_I420:
      case e_VideoLayout_Iyuv: return PlanarPlacement(frame.width, frame.height, 1, false);
      case e_VideoLayout_Yv12: return PlanarPlacement(frame.width, frame.height, 1, true);
      case e_VideoLayout_Uyvy:
      case e_VideoLayout_Y422: return PackedPlacement(frame.width, true);
      default: return PackedPlacement(frame.width, false);
    }
  }
  SinkFrame m_frame;
  YuvPlacement m_place;
};

bool Rotates(e_VideoTransform transform) {
  return transform == e_VideoTransform_Rotate90 || transform == e_VideoTransform_Rotate90Flip ||
         transform == e_VideoTransform_Transpose || transform == e_VideoTransform_Rotate270;
}

struct Point {
  int x, y;
};

// The frame pixel under picture pixel (px, py).
Point FramePoint(e_VideoTransform transform, const SinkFrame& f, int px, int py) {
  switch (transform) {
    case e_VideoTransform_FlipVertical: return {px, f.height - 1 - py};
    case e_VideoTransform_MirrorHorizontal: return {f.width - 1 - px, py};
    case e_VideoTransform_Rotate90: return {py, f.height - 1 - px};
    case e_VideoTransform_Rotate90Flip: return {f.width - 1 - py, f.height - 1 - px};
    case e_VideoTransform_Transpose: return {py, px};
    case e_VideoTransform_Rotate270: return {f.width - 1 - py, px};
    default: return {px, py};
  }
}

void Store(VideoPlanes* pPlanes, int x, int y, const Yuv& yuv) {
  pPlanes->y[static_cast<size_t>(y) * static_cast<size_t>(pPlanes->width) + static_cast<size_t>(x)] = yuv.y;
  if (x % 2 != 0 || y % 2 != 0) return;
  const size_t chroma = static_cast<size_t>(y / 2) * static_cast<size_t>(pPlanes->chromaWidth) +
                        static_cast<size_t>(x / 2);
  pPlanes->u[chroma] = yuv.u;
  pPlanes->v[chroma] = yuv.v;
}

}  // namespace

void RunTransform(VideoPlanes* pPlanes, const SinkFrame& frame, e_VideoTransform transform) {
  const int pictureWidth = Rotates(transform) ? frame.height : frame.width;
  const int pictureHeight = Rotates(transform) ? frame.width : frame.height;
  const int stepX = (pictureWidth - 1) / pPlanes->width + 1;
  const int stepY = (pictureHeight - 1) / pPlanes->height + 1;
  const int columns = pictureWidth / stepX, rows = pictureHeight / stepY;
  const int offsetX = (pPlanes->width - columns) / 2, offsetY = (pPlanes->height - rows) / 2;
  const FrameSampler sampler(frame);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const Point source = FramePoint(transform, frame, column * stepX, row * stepY);
      Store(pPlanes, offsetX + column, offsetY + row, sampler.At(source.x, source.y));
    }
  }
}
