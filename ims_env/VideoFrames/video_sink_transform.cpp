// The transforms: sample the frame at whole steps so the picture fits the
// output, centre it, and write luma everywhere and chroma on even rows and
// columns. No filtering: a camera at the output size gets its own pixels.
#include <cstring>

#include "video_planes.h"

namespace {

YuvPlacement PlacementOf(const SinkFrame& frame) {
  switch (frame.layout) {
    case e_VideoLayout_I420:
    case e_VideoLayout_Iyuv: return PlanarPlacement(frame.width, frame.height, 1, false);
    case e_VideoLayout_Yv12: return PlanarPlacement(frame.width, frame.height, 1, true);
    case e_VideoLayout_Uyvy:
    case e_VideoLayout_Y422: return PackedPlacement(frame.width, true);
    default: return PackedPlacement(frame.width, false);
  }
}

bool IsRgb(e_VideoLayout layout) {
  return layout == e_VideoLayout_Rgb24 || layout == e_VideoLayout_Rgb565 || layout == e_VideoLayout_Rgb555;
}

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

// How the sampled picture sits in the output: whole steps, then centred.
struct Fit {
  int stepX, stepY, columns, rows, offsetX, offsetY;
};

Fit FitPicture(const VideoPlanes& planes, int pictureWidth, int pictureHeight) {
  Fit fit;
  fit.stepX = (pictureWidth - 1) / planes.width + 1;
  fit.stepY = (pictureHeight - 1) / planes.height + 1;
  fit.columns = pictureWidth / fit.stepX;
  fit.rows = pictureHeight / fit.stepY;
  fit.offsetX = (planes.width - fit.columns) / 2;
  fit.offsetY = (planes.height - fit.rows) / 2;
  return fit;
}

// Any transform of any layout, one pixel at a time.
void RunByPixel(VideoPlanes* pPlanes, const SinkFrame& frame, e_VideoTransform transform, const Fit& fit) {
  const FrameSampler sampler(frame);
  for (int row = 0; row < fit.rows; ++row) {
    for (int column = 0; column < fit.columns; ++column) {
      const Point source = FramePoint(transform, frame, column * fit.stepX, row * fit.stepY);
      Store(pPlanes, fit.offsetX + column, fit.offsetY + row, sampler.At(source.x, source.y));
    }
  }
}

// A YUV frame scaled or flipped keeps each output row on one frame row:
// the row's luma and chroma are found once and then walked, luma on every
// output column and chroma on the even ones of even rows (the pixels and
// the chroma sites RunByPixel takes).
void RunByRow(VideoPlanes* pPlanes, const SinkFrame& frame, e_VideoTransform transform, const Fit& fit) {
  const YuvPlacement place = PlacementOf(frame);
  const bool mirror = transform == e_VideoTransform_MirrorHorizontal;
  auto frameX = [&](int column) {
    const int pictureX = column * fit.stepX;
    return static_cast<size_t>(mirror ? frame.width - 1 - pictureX : pictureX);
  };
  for (int row = 0; row < fit.rows; ++row) {
    const int pictureY = row * fit.stepY;
    const int frameY = transform == e_VideoTransform_FlipVertical ? frame.height - 1 - pictureY : pictureY;
    const uint8_t* pLuma = frame.pBytes + LumaAt(place, 0, frameY);
    const int y = fit.offsetY + row;
    uint8_t* pOutY = &pPlanes->y[static_cast<size_t>(y) * static_cast<size_t>(pPlanes->width) + fit.offsetX];
    if (fit.stepX == 1 && !mirror && place.yPixel == 1) {
      std::memcpy(pOutY, pLuma, static_cast<size_t>(fit.columns));
    } else {
      for (int column = 0; column < fit.columns; ++column) pOutY[column] = pLuma[frameX(column) * place.yPixel];
    }
    if (y % 2 != 0) continue;
    const uint8_t* pU = frame.pBytes + ChromaAt(place, place.uBase, 0, frameY);
    const uint8_t* pV = frame.pBytes + ChromaAt(place, place.vBase, 0, frameY);
    const size_t chromaRow = static_cast<size_t>(y / 2) * static_cast<size_t>(pPlanes->chromaWidth);
    for (int column = fit.offsetX % 2; column < fit.columns; column += 2) {
      const size_t site = chromaRow + static_cast<size_t>((fit.offsetX + column) / 2);
      const size_t pair = frameX(column) / 2 * place.cPair;
      pPlanes->u[site] = pU[pair];
      pPlanes->v[site] = pV[pair];
    }
  }
}

}  // namespace

void RunTransform(VideoPlanes* pPlanes, const SinkFrame& frame, e_VideoTransform transform) {
  const bool rotates = Rotates(transform);
  const Fit fit = FitPicture(*pPlanes, rotates ? frame.height : frame.width, rotates ? frame.width : frame.height);
  if (rotates || IsRgb(frame.layout)) {
    RunByPixel(pPlanes, frame, transform, fit);
  } else {
    RunByRow(pPlanes, frame, transform, fit);
  }
}
