// The renderer: takes each camera frame, copies it into its one frame
// buffer and hands the copy to a core thread (Qor_CoreThreadInvoke), which
// turns it into YUV 4:2:0 planes of the output size and passes them to the
// frame callback. A frame that arrives while one is being converted is
// dropped.
#ifndef VIDEOCAPTURE_VIDEOSINK_H
#define VIDEOCAPTURE_VIDEOSINK_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "video_frames.h"

namespace VideoCapture {

// Result codes of the engine and the renderer, kept as the numbers their
// callers have always compared against.
typedef int32_t VideoResult;
constexpr VideoResult kVideoOk = 0;
constexpr VideoResult kVideoFail = static_cast<VideoResult>(0x80004005u);            // no camera to open
constexpr VideoResult kVideoNotStopped = static_cast<VideoResult>(0x80040226u);      // stop on a closed engine
constexpr VideoResult kVideoTypeNotAccepted = static_cast<VideoResult>(0x8004022Au); // not a renderer format
constexpr VideoResult kVideoNotConnected = static_cast<VideoResult>(0x80040275u);    // start on a closed engine
// A failed device call: its errno in the low word.
inline VideoResult VideoResultFromErrno(int error) {
  return static_cast<VideoResult>(0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu));
}

// Called with the Y, U and V planes of one frame; they stay valid until the
// next conversion.
typedef void (*VideoFrameCallback)(void* pUser, const uint8_t* pY, const uint8_t* pU,
                                   const uint8_t* pV);

// A camera format as V4L2 answers it.
struct VideoMediaType {
  uint32_t pixelFormat;   // V4L2_PIX_FMT_*
  int width;
  int height;
  uint32_t bytesPerLine;  // 0: the packed line
};

// The V4L2 pixel format a layout is asked for with; 0 for none.
uint32_t VideoLayoutPixelFormat(e_VideoLayout layout);

class CVideoSink : public std::enable_shared_from_this<CVideoSink> {
 public:
  CVideoSink(int captureWidth, int captureHeight, VideoFrameCallback callback, void* pUser);

  // Takes the format when it is one of the renderer's layouts with packed
  // lines: kVideoOk, else kVideoTypeNotAccepted (the accepted one stays).
  VideoResult CheckMediaType(const VideoMediaType& type);
  // Output size, flips and rotation; the planes follow a new size.
  void Configure(int outWidth, int outHeight, bool mirrorA, bool mirrorB, int rotation);
  // One frame from the capture thread: copied and posted when the buffer is
  // free, dropped while it is busy. Always kVideoOk.
  VideoResult DoRenderSample(const uint8_t* pData, size_t length);
  // No callback from now on; waits for one that is running. A conversion
  // still posted outlives the engine, its callback's user data may not.
  void Detach();

 private:
  struct Settings {
    int outWidth;
    int outHeight;
    VideoSinkSettings sink;
    e_VideoLayout layout;
    int frameWidth;
    int frameHeight;
  };
  static void ConvertPosted(void* pUser, uintptr_t data);
  void Convert();
  Settings CurrentSettings();
  VideoPlanes* PlanesOfSize(int width, int height);

  const VideoFrameCallback m_callback;
  void* const m_pUser;
  std::mutex m_callbackLock;  // held while the callback runs
  std::atomic<bool> m_detached{false};
  std::mutex m_settingsLock;  // the owner configures while the core thread converts
  Settings m_settings;
  // The one frame buffer: written by the capture thread only while free,
  // read by the core thread only while busy.
  std::atomic<bool> m_busy{false};
  std::vector<uint8_t> m_frame;
  size_t m_frameLength = 0;
  std::unique_ptr<VideoPlanes, void (*)(VideoPlanes*)> m_planes;  // core thread only
  int m_planesWidth = 0;
  int m_planesHeight = 0;
};

}  // namespace VideoCapture

#endif
