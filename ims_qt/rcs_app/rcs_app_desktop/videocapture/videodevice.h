// The application's face of a camera: opened on a driver, with inputs, a
// capture size and pixel format; started, polled for frames and stopped;
// its current frame converts into a 32-bit image for display.
#ifndef VIDEOCAPTURE_VIDEODEVICE_H
#define VIDEOCAPTURE_VIDEODEVICE_H

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <memory>

#include "captureinput.h"
#include "capturehelper.h"

namespace VideoCapture {

// One camera found: the name and version its driver reports.
struct VideoDriverInfo {
  QString name;
  QString version;
  QString extra;  // kept empty
  int index = 0;  // its place among the cameras found
};

// V4L2 is built in: always true.
bool loadCaptureLibrary();
// Every /dev/video* that answers the capability query, card as name.
QList<VideoDriverInfo> enumerateDrivers();

class VideoDevice {
 public:
  // Capability bits.
  enum {
    VideoCaptureCap = 1,
    ChromakeyCap = 2,
    ScalesCap = 4,
    OverlayCap = 8,
    ReadCap = 16,
    AsyncIoCap = 32,
    StreamingCap = 64,
  };

  explicit VideoDevice(const VideoDriverInfo& driver);
  ~VideoDevice();
  VideoDevice(const VideoDevice&) = delete;
  VideoDevice& operator=(const VideoDevice&) = delete;

  bool open();
  void close();
  bool setCurrentInput(int input);
  int currentInput() const { return m_currentInput; }
  int inputCount() const { return m_inputs.size(); }
  const QList<CaptureInput>& inputs() const { return m_inputs; }
  bool hasCapability(int bits) const { return (m_capabilities & bits) == bits; }
  void logCapabilities() const;

  QSize minimumSize() const { return m_minimumSize; }
  QSize maximumSize() const { return m_maximumSize; }
  QSize captureSize() const { return m_frame.captureSize; }
  uint32_t pixelFormat() const { return m_frame.pixelFormat; }
  const QByteArray& frameBuffer() const { return m_frame.buffer; }
  bool isCapturing() const { return m_capturing; }
  int adjustFlags() const { return m_adjustFlags; }
  void setAdjustFlags(int flags) { m_adjustFlags = flags; }

  // Refused while capturing and for a size outside what the camera offers.
  bool setCaptureSize(const QSize& size);
  // The pixel formats (video_frames.h bits) the camera lists.
  uint32_t detectPixelFormats() const;
  bool startCapturing();
  bool stopCapturing();
  bool acquireFrame();
  bool isFrameReady() const { return m_pHelper->isFrameReady(); }
  // The current frame as an image of its size; false (the image filled with
  // one colour) for a format not shown or a buffer shorter than a frame.
  bool frameToImage(QImage& image) const;

 private:
  void queryDevice();
  void querySizeRange();

  VideoDriverInfo m_driver;
  int m_adjustFlags = 0;
  int m_capabilities = 0;
  QSize m_minimumSize{-1, -1};
  QSize m_maximumSize{-1, -1};
  QList<CaptureInput> m_inputs;
  int m_currentInput = -1;
  CurrentFrame m_frame;
  bool m_capturing = false;
  std::unique_ptr<CaptureHelper> m_pHelper;
};

// Display name and bits per pixel of a pixel format.
QString pixelFormatName(uint32_t format);
int pixelFormatDepth(uint32_t format);

}  // namespace VideoCapture

#endif
