// Between the device and its engine: opens the engine at the one capture
// format (176 x 144 at 15 frames a second, planar YUV 4:2:0, turned by 270
// degrees), keeps a copy of the last frame the engine delivered and copies
// it into the device's current frame on request.
#ifndef VIDEOCAPTURE_CAPTUREHELPER_H
#define VIDEOCAPTURE_CAPTUREHELPER_H

#include <QByteArray>
#include <QSize>
#include <mutex>

#include "videocaptureengine.h"

namespace VideoCapture {

// The device's current frame: size, pixel format (video_frames.h) and bytes.
struct CurrentFrame {
  QSize captureSize;
  uint32_t pixelFormat = 0;
  QByteArray buffer;
};

class CaptureHelper {
 public:
  enum { kWidth = 176, kHeight = 144, kFrameRate = 15, kRotation = 270 };
  static int FrameBytes() { return kWidth * kHeight + 2 * (kWidth / 2) * (kHeight / 2); }

  explicit CaptureHelper(CurrentFrame& frame);
  ~CaptureHelper();
  CaptureHelper(const CaptureHelper&) = delete;
  CaptureHelper& operator=(const CaptureHelper&) = delete;

  VideoResult open(int deviceNumber);
  bool resetFrame(int width, int height);
  bool start();
  bool stop();
  // The last delivered frame into the current frame (when there is one).
  void copyFrame();
  bool isFrameReady() const { return m_frameReady; }
  // The open camera, for the device's queries; null while none is open.
  VideoIo* device() { return captureEngineDevice(m_pEngine); }
  VideoMediaType format() const { return captureEngineFormat(m_pEngine); }

 private:
  static void OnFrame(void* pUser, const uint8_t* pY, const uint8_t* pU, const uint8_t* pV);
  void SizeFrame();

  VideoCaptureEngine* m_pEngine;
  int m_resetWidth = 0;
  int m_resetHeight = 0;
  int m_deviceNumber = 0;
  bool m_frameReady = false;
  CurrentFrame& m_frame;
  // The core thread writes the copy while the owner reads it.
  std::mutex m_lastLock;
  QByteArray m_last;
};

}  // namespace VideoCapture

#endif
