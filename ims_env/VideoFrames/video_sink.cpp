// One renderer frame into the output planes: checks, orientation, transform.
#include "video_planes.h"

namespace {

// The planes of a planar frame passed on as they are; YV12 keeps V first,
// so its second plane is the U the callback wants.
void ViewFrame(const SinkFrame& frame, VideoPlaneView* pView) {
  const YuvPlacement place = PlanarPlacement(frame.width, frame.height, 1, frame.layout == e_VideoLayout_Yv12);
  *pView = {frame.pBytes, frame.pBytes + place.uBase, frame.pBytes + place.vBase, frame.width, frame.height};
}

void ViewPlanes(const VideoPlanes& planes, VideoPlaneView* pView) {
  *pView = {planes.y.data(), planes.u.data(), planes.v.data(), planes.width, planes.height};
}

bool SettingsFit(const VideoSinkSettings& settings) {
  return SideFits(settings.captureWidth) && SideFits(settings.captureHeight);
}

}  // namespace

bool VideoSinkConvert(VideoPlanes* pPlanes, const VideoSinkSettings& settings, e_VideoLayout layout,
                      const uint8_t* pFrame, size_t length, int frameWidth, int frameHeight,
                      VideoPlaneView* pView) {
  if (pPlanes == nullptr || pFrame == nullptr || pView == nullptr || !SettingsFit(settings)) return false;
  // A negative height only says the rows run top-down.
  const long long rows = frameHeight < 0 ? -static_cast<long long>(frameHeight) : frameHeight;
  const int w = settings.captureWidth, h = settings.captureHeight;
  const bool straight = frameWidth == w && rows == h;
  // A square frame is never the swapped one: it would be rotated for nothing.
  const bool swapped = !straight && frameWidth == h && rows == w;
  if (!straight && !swapped) return false;
  const SinkFrame frame = {pFrame, frameWidth, static_cast<int>(rows), layout};
  const size_t needed = VideoLayoutFrameBytes(layout, frame.width, frame.height);
  if (needed == 0 || length < needed) return false;
  const bool rotate270 = settings.rotation == 270;
  const bool rotate90 = swapped ? !rotate270 : settings.rotation == 90;
  // Only a straight frame can be handed on as it stands: a turned one's
  // rows are not the output's.
  const bool outputIsCapture = straight && pPlanes->width == w && pPlanes->height == h;
  const e_VideoTransform transform =
      ChooseTransform(layout, rotate90, rotate270, settings.mirrorA, settings.mirrorB, outputIsCapture);
  if (transform == e_VideoTransform_Drop) return false;
  if (transform == e_VideoTransform_PassThrough) {
    ViewFrame(frame, pView);
    return true;
  }
  RunTransform(pPlanes, frame, transform);
  ViewPlanes(*pPlanes, pView);
  return true;
}
