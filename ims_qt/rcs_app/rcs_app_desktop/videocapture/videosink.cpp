// The renderer's hand-over: the capture thread copies, a core thread converts.
#include "videosink.h"

#include <linux/videodev2.h>

#include <cstring>
#include <new>

#include "qor_deferred.h"

namespace VideoCapture {
namespace {

constexpr uint32_t FourCc(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

// Each V4L2 format the renderer reads, with the offer it makes as a
// bitmap header; the layouts' own rules then decide.
struct FormatRow {
  uint32_t pixelFormat;
  VideoFormatOffer offer;
};
const FormatRow kFormats[] = {
    {V4L2_PIX_FMT_YUV420, {FourCc("I420"), 12, 0, 0, 0}},
    {V4L2_PIX_FMT_YVU420, {FourCc("YV12"), 12, 0, 0, 0}},
    {V4L2_PIX_FMT_YUYV, {FourCc("YUY2"), 16, 0, 0, 0}},
    {V4L2_PIX_FMT_UYVY, {FourCc("UYVY"), 16, 0, 0, 0}},
    {V4L2_PIX_FMT_BGR24, {0, 24, 0, 0, 0}},
    {V4L2_PIX_FMT_RGB565, {3, 16, 0xF800, 0x07E0, 0x001F}},
    {V4L2_PIX_FMT_RGB555, {3, 16, 0x7C00, 0x03E0, 0x001F}},
};

// The bytes of one packed line; the planar layouts count their luma line.
uint32_t PackedLine(e_VideoLayout layout, int width) {
  const bool planar = layout == e_VideoLayout_I420 || layout == e_VideoLayout_Yv12 || layout == e_VideoLayout_Iyuv;
  const int bytesPerPixel = planar ? 1 : (layout == e_VideoLayout_Rgb24 ? 3 : 2);
  return static_cast<uint32_t>(width) * static_cast<uint32_t>(bytesPerPixel);
}

void FreePlanes(VideoPlanes* p) { VideoPlanesFree(&p); }

}  // namespace

uint32_t VideoLayoutPixelFormat(e_VideoLayout layout) {
  for (const FormatRow& row : kFormats) {
    if (VideoCheckMediaType(row.offer) == layout) return row.pixelFormat;
  }
  // The other names of the same byte orders.
  switch (layout) {
    case e_VideoLayout_Iyuv: return V4L2_PIX_FMT_YUV420;
    case e_VideoLayout_Yuyv: return V4L2_PIX_FMT_YUYV;
    case e_VideoLayout_Y422: return V4L2_PIX_FMT_UYVY;
    default: return 0;
  }
}

CVideoSink::CVideoSink(int captureWidth, int captureHeight, VideoFrameCallback callback, void* pUser)
    : m_callback(callback),
      m_pUser(pUser),
      m_settings{captureWidth, captureHeight, {captureWidth, captureHeight, false, false, 0},
                 e_VideoLayout_None, 0, 0},
      m_planes(nullptr, FreePlanes) {}

VideoResult CVideoSink::CheckMediaType(const VideoMediaType& type) {
  e_VideoLayout layout = e_VideoLayout_None;
  for (const FormatRow& row : kFormats) {
    if (row.pixelFormat == type.pixelFormat) layout = VideoCheckMediaType(row.offer);
  }
  // Padded lines would be read as picture: such a format is not taken.
  if (layout == e_VideoLayout_None || VideoLayoutFrameBytes(layout, type.width, type.height) == 0 ||
      (type.bytesPerLine != 0 && type.bytesPerLine != PackedLine(layout, type.width))) {
    return kVideoTypeNotAccepted;
  }
  std::lock_guard<std::mutex> hold(m_settingsLock);
  m_settings.layout = layout;
  m_settings.frameWidth = type.width;
  m_settings.frameHeight = type.height;
  return kVideoOk;
}

void CVideoSink::Configure(int outWidth, int outHeight, bool mirrorA, bool mirrorB, int rotation) {
  std::lock_guard<std::mutex> hold(m_settingsLock);
  m_settings.outWidth = outWidth;
  m_settings.outHeight = outHeight;
  m_settings.sink.mirrorA = mirrorA;
  m_settings.sink.mirrorB = mirrorB;
  m_settings.sink.rotation = rotation;
}

void CVideoSink::Detach() {
  std::lock_guard<std::mutex> hold(m_callbackLock);
  m_detached = true;
}

VideoResult CVideoSink::DoRenderSample(const uint8_t* pData, size_t length) {
  if (m_callback == nullptr || m_detached || pData == nullptr) return kVideoOk;
  if (m_busy.load(std::memory_order_acquire)) return kVideoOk;  // still converting: dropped
  // A frame longer than the ones before gets a buffer of its size.
  if (m_frame.size() < length) m_frame.resize(length);
  std::memcpy(m_frame.data(), pData, length);
  m_frameLength = length;
  m_busy.store(true, std::memory_order_release);
  // The posted call keeps the renderer alive until it has run.
  auto* pKeep = new (std::nothrow) std::shared_ptr<CVideoSink>(shared_from_this());
  if (pKeep == nullptr || Qor_CoreThreadInvoke(ConvertPosted, pKeep, 0) != 10) {
    // Never posted, never freed by a conversion: free it here, or capture
    // would stop for good.
    delete pKeep;
    m_busy.store(false, std::memory_order_release);
  }
  return kVideoOk;
}

void CVideoSink::ConvertPosted(void* pUser, uintptr_t) {
  std::unique_ptr<std::shared_ptr<CVideoSink>> keep(static_cast<std::shared_ptr<CVideoSink>*>(pUser));
  (*keep)->Convert();
}

CVideoSink::Settings CVideoSink::CurrentSettings() {
  std::lock_guard<std::mutex> hold(m_settingsLock);
  return m_settings;
}

VideoPlanes* CVideoSink::PlanesOfSize(int width, int height) {
  // A new output size gets new planes rather than writes beyond the old.
  if (m_planes == nullptr || m_planesWidth != width || m_planesHeight != height) {
    m_planes.reset(VideoPlanesCreate(width, height));
    m_planesWidth = width;
    m_planesHeight = height;
  }
  return m_planes.get();
}

void CVideoSink::Convert() {
  const Settings settings = CurrentSettings();
  VideoPlanes* pPlanes = PlanesOfSize(settings.outWidth, settings.outHeight);
  VideoPlaneView view = {};
  if (pPlanes != nullptr &&
      VideoSinkConvert(pPlanes, settings.sink, settings.layout, m_frame.data(), m_frameLength,
                       settings.frameWidth, settings.frameHeight, &view)) {
    std::lock_guard<std::mutex> hold(m_callbackLock);
    if (!m_detached) m_callback(m_pUser, view.pY, view.pU, view.pV);
  }
  m_busy.store(false, std::memory_order_release);
}

}  // namespace VideoCapture
