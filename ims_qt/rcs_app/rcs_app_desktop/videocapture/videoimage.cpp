// The device's current frame as a 32-bit image, and the pixel formats'
// names and depths; the pixel work is the Qt-free video frames component.
#include "video_frames.h"
#include "videodevice.h"

namespace VideoCapture {

QString pixelFormatName(uint32_t format) { return QString::fromLatin1(VideoPixelFormatName(format)); }

int pixelFormatDepth(uint32_t format) { return VideoPixelFormatDepth(format); }

bool VideoDevice::frameToImage(QImage& image) const {
  const QSize size = m_frame.captureSize;
  if (image.size() != size || image.format() != QImage::Format_RGB32) {
    image = QImage(size, QImage::Format_RGB32);
  }
  if (image.isNull()) return false;
  const VideoFrame frame = {reinterpret_cast<const uint8_t*>(m_frame.buffer.constData()),
                            static_cast<size_t>(m_frame.buffer.size()), size.width(), size.height(),
                            m_frame.pixelFormat};
  return VideoFrameToImage(frame, m_adjustFlags, image.bits(), static_cast<size_t>(image.sizeInBytes()));
}

}  // namespace VideoCapture
