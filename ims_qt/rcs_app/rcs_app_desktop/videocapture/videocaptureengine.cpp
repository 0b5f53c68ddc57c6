// The engine on V4L2: the camera, its format, its mapped buffers and the
// capture thread that stands where the graph's streaming thread stood.
#include "videocaptureengine.h"

#include <linux/videodev2.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

namespace VideoCapture {
namespace {

// The layouts in the order they are offered to the camera.
const e_VideoLayout kOfferOrder[] = {e_VideoLayout_I420,  e_VideoLayout_Yv12, e_VideoLayout_Iyuv,
                                     e_VideoLayout_Yuy2,  e_VideoLayout_Yuyv, e_VideoLayout_Y422,
                                     e_VideoLayout_Uyvy,  e_VideoLayout_Rgb24, e_VideoLayout_Rgb565,
                                     e_VideoLayout_Rgb555};

// A request, not a promise: the driver may grant another number, and MapBuffers() goes by what it
// grants.
constexpr unsigned kBufferCount = 4;
// Also the pace at which CaptureLoop() looks at stopRequested when no frames come, so a longer
// wait makes captureEngineStop() block longer.
constexpr int kWaitMs = 100;

struct MappedBuffer {
  void* pStart;
  size_t length;
};

}  // namespace

// The device owns the driver's buffers and `buffers` holds their mappings, so the mappings go
// first on close. While captureThread runs it reads device, buffers and sink without a lock; they
// may change only after it has been joined. `open` is set once every step of opening has
// succeeded, `streaming` once the thread runs.
struct VideoCaptureEngine {
  std::unique_ptr<VideoIo> device;
  std::shared_ptr<CVideoSink> sink;
  VideoMediaType format;
  std::vector<MappedBuffer> buffers;
  std::thread captureThread;
  std::atomic<bool> stopRequested{false};
  bool streaming;
  bool open;
};

namespace {

bool CapturesAndStreams(VideoIo& device) {
  v4l2_capability caps = {};
  if (device.Ioctl(VIDIOC_QUERYCAP, &caps) != 0) return false;
  // `capabilities` speaks for the whole physical device, device_caps for this node alone. A
  // webcam's metadata node can list video capture in the first and lack it in the second, and must
  // not be picked.
  const uint32_t own = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
  return (own & V4L2_CAP_VIDEO_CAPTURE) && (own & V4L2_CAP_STREAMING);
}

std::unique_ptr<VideoIo> OpenFirstCamera() {
  VideoIoSource& source = CurrentVideoIoSource();
  for (const std::string& path : source.DevicePaths()) {
    std::unique_ptr<VideoIo> device = source.Open(path);
    // A device that fails the test is closed as the pointer leaves scope, before the next path is
    // opened.
    if (device != nullptr && CapturesAndStreams(*device)) return device;
  }
  return nullptr;
}

// One offer: taken only when the camera keeps the format and size it was
// asked for (V4L2 drivers answer with what they can do instead of refusing).
VideoResult OfferFormat(VideoIo& device, e_VideoLayout layout, int width, int height, VideoMediaType* pTaken) {
  v4l2_format format = {};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = static_cast<uint32_t>(width);
  format.fmt.pix.height = static_cast<uint32_t>(height);
  format.fmt.pix.pixelformat = VideoLayoutPixelFormat(layout);
  format.fmt.pix.field = V4L2_FIELD_NONE;
  const int error = device.Ioctl(VIDIOC_S_FMT, &format);
  if (error != 0) return VideoResultFromErrno(error);
  const v4l2_pix_format& pix = format.fmt.pix;
  if (pix.pixelformat != VideoLayoutPixelFormat(layout) || pix.width != static_cast<uint32_t>(width) ||
      pix.height != static_cast<uint32_t>(height)) {
    return kVideoTypeNotAccepted;
  }
  *pTaken = {pix.pixelformat, width, height, pix.bytesperline};
  return kVideoOk;
}

// Every layout at width x height, then every layout turned; the last
// refusal when none is taken.
VideoResult SetCaptureFormat(VideoIo& device, int width, int height, VideoMediaType* pTaken) {
  VideoResult result = kVideoTypeNotAccepted;
  for (int pass = 0; pass < 2; ++pass) {
    for (e_VideoLayout layout : kOfferOrder) {
      // Asked for 320x240, the first pass offers 320x240 in each of the ten layouts and the second
      // 240x320 in the same order, so an upright match in a late layout wins over a turned one in
      // the first.
      result = pass == 0 ? OfferFormat(device, layout, width, height, pTaken)
                         : OfferFormat(device, layout, height, width, pTaken);
      if (result == kVideoOk) return kVideoOk;
    }
  }
  return result;
}

void SetFrameRate(VideoIo& device, int frameRate) {
  v4l2_streamparm parm = {};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The interval is a fraction of a second: 30 frames per second is 1/30, and a rate of 0 or less
  // falls back to 1/15, which also keeps the denominator from being zero.
  parm.parm.capture.timeperframe = {1, static_cast<uint32_t>(frameRate > 0 ? frameRate : 15)};
  device.Ioctl(VIDIOC_S_PARM, &parm);  // a camera of fixed rate keeps its own
}

VideoResult MapBuffers(VideoCaptureEngine* pEngine) {
  v4l2_requestbuffers request = {};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (int error = pEngine->device->Ioctl(VIDIOC_REQBUFS, &request)) return VideoResultFromErrno(error);
  if (request.count == 0) return kVideoFail;
  // request.count now holds the number the driver granted.
  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer = {};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (int error = pEngine->device->Ioctl(VIDIOC_QUERYBUF, &buffer)) return VideoResultFromErrno(error);
    void* pStart = pEngine->device->Map(buffer.length, buffer.m.offset);
    if (pStart == nullptr) return kVideoFail;
    // Added in driver order, so the position in `buffers` is the V4L2 buffer index that
    // RenderOneFrame() looks up. When a later step fails, the mappings made so far stay listed
    // here for captureEngineClose() to undo.
    pEngine->buffers.push_back({pStart, buffer.length});
  }
  return kVideoOk;
}

// Mappings go before the request for 0 buffers, because a driver may refuse to free buffers that
// are still mapped. Needs a device, and a capture thread that has ended.
void UnmapBuffers(VideoCaptureEngine* pEngine) {
  for (const MappedBuffer& buffer : pEngine->buffers) pEngine->device->Unmap(buffer.pStart, buffer.length);
  pEngine->buffers.clear();
  v4l2_requestbuffers none = {};
  none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  none.memory = V4L2_MEMORY_MMAP;
  pEngine->device->Ioctl(VIDIOC_REQBUFS, &none);
}

int QueueBuffer(VideoIo& device, uint32_t index) {
  v4l2_buffer buffer = {};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  buffer.index = index;
  return device.Ioctl(VIDIOC_QBUF, &buffer);
}

// One filled buffer to the renderer and back to the driver; never more
// bytes than the mapping holds.
void RenderOneFrame(VideoCaptureEngine* pEngine) {
  v4l2_buffer buffer = {};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (pEngine->device->Ioctl(VIDIOC_DQBUF, &buffer) != 0) return;
  if (buffer.index >= pEngine->buffers.size()) return;
  const MappedBuffer& mapped = pEngine->buffers[buffer.index];
  // With bytesused 115200 and a mapping of 65536 bytes, the renderer gets 65536.
  const size_t length = buffer.bytesused < mapped.length ? buffer.bytesused : mapped.length;
  // The driver marks a buffer whose data may be damaged. Its picture is dropped, but the buffer
  // still goes back below; otherwise each bad frame would leave the driver one buffer fewer to
  // fill.
  if ((buffer.flags & V4L2_BUF_FLAG_ERROR) == 0) {
    pEngine->sink->DoRenderSample(static_cast<const uint8_t*>(mapped.pStart), length);
  }
  // From here on the driver may overwrite the mapping, so this has to come after the renderer's
  // call.
  QueueBuffer(*pEngine->device, buffer.index);
}

void CaptureLoop(VideoCaptureEngine* pEngine) {
  while (!pEngine->stopRequested.load()) {
    if (pEngine->device->WaitFrame(kWaitMs)) RenderOneFrame(pEngine);
  }
}

// Leaves whatever it has built in the engine when a step fails; captureEngineOpen() clears that
// up. The format comes before the buffers because the driver sizes them by it.
VideoResult OpenSteps(VideoCaptureEngine* pEngine, int width, int height, int frameRate,
                      VideoFrameCallback callback, void* pUser) {
  pEngine->device = OpenFirstCamera();
  if (pEngine->device == nullptr) return kVideoFail;
  VideoResult result = SetCaptureFormat(*pEngine->device, width, height, &pEngine->format);
  if (result != kVideoOk) return result;
  SetFrameRate(*pEngine->device, frameRate);
  pEngine->sink = std::make_shared<CVideoSink>(width, height, callback, pUser);
  result = pEngine->sink->CheckMediaType(pEngine->format);
  if (result != kVideoOk) return result;
  return MapBuffers(pEngine);
}

}  // namespace

VideoCaptureEngine* captureEngineCreate() {
  VideoCaptureEngine* pEngine = new (std::nothrow) VideoCaptureEngine;
  if (pEngine != nullptr) {
    // These members have no initializers, and this form of new leaves them indeterminate, so they
    // are set before captureEngineClose() can read them.
    pEngine->format = {};
    pEngine->streaming = false;
    pEngine->open = false;
  }
  return pEngine;
}

void captureEngineFree(VideoCaptureEngine* pEngine) {
  if (pEngine == nullptr) return;
  captureEngineClose(pEngine);
  delete pEngine;
}

VideoResult captureEngineOpen(VideoCaptureEngine* pEngine, int width, int height, int frameRate,
                              VideoFrameCallback callback, void* pUser) {
  if (pEngine == nullptr) return kVideoFail;
  if (pEngine->open) captureEngineClose(pEngine);
  const VideoResult result = OpenSteps(pEngine, width, height, frameRate, callback, pUser);
  if (result != kVideoOk) {
    // `open` is still false here, so the close skips the stop and just releases the parts that
    // exist.
    captureEngineClose(pEngine);
    return result;
  }
  pEngine->open = true;
  return kVideoOk;
}

void captureEngineClose(VideoCaptureEngine* pEngine) {
  if (pEngine == nullptr) return;
  // First of all the thread has to end: it reads the mappings and calls the sink, both of which go
  // away below.
  if (pEngine->open) captureEngineStop(pEngine);
  if (pEngine->device != nullptr) UnmapBuffers(pEngine);
  // A conversion still posted keeps its own hold on the renderer, but
  // calls nobody once the engine is closed.
  if (pEngine->sink != nullptr) pEngine->sink->Detach();
  pEngine->sink.reset();
  // After UnmapBuffers(), which still needs the device for its calls.
  pEngine->device.reset();
  pEngine->format = {};
  pEngine->open = false;
}

void captureEngineConfigure(VideoCaptureEngine* pEngine, int outWidth, int outHeight, int mirrorA, int mirrorB,
                            int rotation) {
  if (pEngine == nullptr || !pEngine->open) return;
  pEngine->sink->Configure(outWidth, outHeight, mirrorA != 0, mirrorB != 0, rotation);
}

VideoResult captureEngineStart(VideoCaptureEngine* pEngine) {
  if (pEngine == nullptr || !pEngine->open) return kVideoNotConnected;
  // A second start must not get as far as the thread below: assigning to a std::thread that is
  // still joinable terminates the process.
  if (pEngine->streaming) return kVideoOk;
  // The driver fills only buffers it has been handed, so all of them are queued before the stream
  // goes on.
  for (uint32_t i = 0; i < pEngine->buffers.size(); ++i) {
    if (int error = QueueBuffer(*pEngine->device, i)) return VideoResultFromErrno(error);
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int error = pEngine->device->Ioctl(VIDIOC_STREAMON, &type)) return VideoResultFromErrno(error);
  // Still true from the last stop; the new thread would leave its loop at once if this came after
  // its creation or not at all.
  pEngine->stopRequested = false;
  pEngine->captureThread = std::thread(CaptureLoop, pEngine);
  pEngine->streaming = true;
  return kVideoOk;
}

VideoResult captureEngineStop(VideoCaptureEngine* pEngine) {
  if (pEngine == nullptr || !pEngine->open) return kVideoNotStopped;
  if (!pEngine->streaming) return kVideoOk;
  pEngine->stopRequested = true;
  // Must not run on the capture thread, which would be joining itself. It comes before stream off
  // so that no late RenderOneFrame() can queue a buffer afterwards, which would clash with the
  // queueing of the next start.
  pEngine->captureThread.join();
  pEngine->streaming = false;
  // Stream off takes every buffer back from the driver.
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  const int error = pEngine->device->Ioctl(VIDIOC_STREAMOFF, &type);
  return error == 0 ? kVideoOk : VideoResultFromErrno(error);
}

VideoIo* captureEngineDevice(VideoCaptureEngine* pEngine) {
  // The engine keeps ownership: the pointer is dead once the engine is closed or opened again.
  return pEngine != nullptr && pEngine->open ? pEngine->device.get() : nullptr;
}

VideoMediaType captureEngineFormat(const VideoCaptureEngine* pEngine) {
  return pEngine != nullptr ? pEngine->format : VideoMediaType{};
}

}  // namespace VideoCapture
