// The capture layer's only road to a camera: the V4L2 calls of one opened
// device, and the list of devices to open. The system's devices answer by
// default; a test puts a scripted camera in their place.
#ifndef VIDEOCAPTURE_VIDEO_IO_H
#define VIDEOCAPTURE_VIDEO_IO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VideoCapture {

// One opened device.
class VideoIo {
 public:
  virtual ~VideoIo() = default;
  // One V4L2 request (VIDIOC_*): 0, or the errno it failed with.
  virtual int Ioctl(unsigned long request, void* pArg) = 0;
  // Maps the driver's buffer at `offset`; null when it cannot.
  virtual void* Map(size_t length, int64_t offset) = 0;
  virtual void Unmap(void* pAddress, size_t length) = 0;
  // Waits at most `timeoutMs` for a filled buffer; true when one is ready.
  virtual bool WaitFrame(int timeoutMs) = 0;
};

// Where devices come from.
class VideoIoSource {
 public:
  virtual ~VideoIoSource() = default;
  // Device paths in the order they are tried.
  virtual std::vector<std::string> DevicePaths() = 0;
  // The opened device, or null.
  virtual std::unique_ptr<VideoIo> Open(const std::string& path) = 0;
};

// The source in use; UseVideoIoSource(nullptr) goes back to the system's
// /dev/video* devices through libv4l2.
VideoIoSource& CurrentVideoIoSource();
void UseVideoIoSource(VideoIoSource* pSource);

}  // namespace VideoCapture

#endif
