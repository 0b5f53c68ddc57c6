/*
 * Carries frames from the engine to the device's current frame in two steps: the engine's callback
 * packs the three planes into a private copy, and copyFrame hands that copy on when the owner
 * asks. One lock guards the copy, since the two steps run on different threads. The engine lives
 * as long as the helper, which stops it before freeing it.
 */
#include "capturehelper.h"

#include <QDebug>
#include <cstring>

#include "video_frames.h"

namespace VideoCapture {

CaptureHelper::CaptureHelper(CurrentFrame& frame) : m_pEngine(captureEngineCreate()), m_frame(frame) {}

CaptureHelper::~CaptureHelper() {
  captureEngineStop(m_pEngine);
  captureEngineFree(m_pEngine);
}

void CaptureHelper::SizeFrame() {
  m_frame.captureSize = QSize(kWidth, kHeight);
  // 176 x 144 luma bytes and two chroma planes of 88 x 72: 25344 + 2 * 6336 = 38016.
  m_frame.buffer.resize(FrameBytes());
}

VideoResult CaptureHelper::open(int deviceNumber) {
  m_deviceNumber = deviceNumber;
  const VideoResult result = captureEngineOpen(m_pEngine, kWidth, kHeight, kFrameRate, OnFrame, this);
  captureEngineConfigure(m_pEngine, kWidth, kHeight, 0, 0, kRotation);
  SizeFrame();
  m_frame.pixelFormat = e_VideoPixel_Yuv420;
  return result;
}

bool CaptureHelper::resetFrame(int width, int height) {
  m_resetWidth = width;
  m_resetHeight = height;
  SizeFrame();
  return true;
}

bool CaptureHelper::start() {
  if (captureEngineStart(m_pEngine) != kVideoOk) {
    qDebug() << "Failed to Start Video Capture System";
    return false;
  }
  return true;
}

bool CaptureHelper::stop() { return captureEngineStop(m_pEngine) == kVideoOk; }

// Runs on the core thread: the planes are rewritten by the next conversion,
// so they are copied here, whole, under the lock.
void CaptureHelper::OnFrame(void* pUser, const uint8_t* pY, const uint8_t* pU, const uint8_t* pV) {
  CaptureHelper* pThis = static_cast<CaptureHelper*>(pUser);
  const int luma = kWidth * kHeight, chroma = (kWidth / 2) * (kHeight / 2);
  std::lock_guard<std::mutex> hold(pThis->m_lastLock);
  pThis->m_last.resize(FrameBytes());
  char* pOut = pThis->m_last.data();
  std::memcpy(pOut, pY, luma);
  // U starts at byte 25344 and V at 31680, with no gaps.
  std::memcpy(pOut + luma, pU, chroma);
  std::memcpy(pOut + luma + chroma, pV, chroma);
}

void CaptureHelper::copyFrame() {
  {
    std::lock_guard<std::mutex> hold(m_lastLock);
    // Before the first delivery the buffer keeps its bytes. The assignment shares data until
    // OnFrame next writes m_last, which detaches it, so a frame handed on stays unchanged.
    if (!m_last.isEmpty()) m_frame.buffer = m_last;
  }
  m_frameReady = true;
}

}  // namespace VideoCapture
