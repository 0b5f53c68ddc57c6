// A camera played from a script in place of /dev/video*: which formats it
// keeps, what S_FMT answers otherwise, the frames it delivers and what the
// engine asked of it.
#ifndef VIDEOCAPTURE_TESTS_SCRIPTED_CAMERA_H
#define VIDEOCAPTURE_TESTS_SCRIPTED_CAMERA_H

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "video_io.h"

// Plays the camera's side of the V4L2 calls from memory, so that the engine can be opened,
// started, stopped and closed with no hardware. After Install() the engine opens an Io, whose
// requests, mappings and waits come back to Serve(), MapBuffer() and FrameReady(). The test's
// thread and the engine's capture thread share the queues and counters under m_lock. The public
// script fields are written without that lock, so set them before the engine opens the device. Io
// keeps a bare pointer to this object, which therefore has to outlive it.
class ScriptedCamera : public VideoCapture::VideoIoSource {
 public:
  using Bytes = std::vector<uint8_t>;

  // What the script says.
  uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  // Runs inside Serve() with m_lock held, and the mutex is not recursive: a script that calls
  // Deliver(), Settled(), Offers() or StreamOffs() from here would deadlock.
  std::function<bool(uint32_t format, uint32_t width, uint32_t height)> keeps = [](uint32_t, uint32_t, uint32_t) {
    return true;
  };
  int refusal = 0;  // errno of a refused S_FMT; 0: answers a format of its own instead
  std::vector<std::string> inputs = {"Camera 1"};
  size_t bufferLength = 64 * 1024;
  bool repeatLastFrame = false;  // an endless stream

  ~ScriptedCamera() override { VideoCapture::UseVideoIoSource(nullptr); }

  void Install() { VideoCapture::UseVideoIoSource(this); }

  void Deliver(const Bytes& frame) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_pending.push_back(frame);
  }
  // Every delivered frame taken and its buffer handed back: the engine is
  // done with them.
  bool Settled() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pending.empty() && m_dequeued == m_returned;
  }
  std::vector<v4l2_pix_format> Offers() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_offers;
  }
  int StreamOffs() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_streamOffs;
  }

  std::vector<std::string> DevicePaths() override { return {"/dev/video0"}; }
  std::unique_ptr<VideoCapture::VideoIo> Open(const std::string&) override { return std::make_unique<Io>(this); }

 private:
  class Io : public VideoCapture::VideoIo {
   public:
    explicit Io(ScriptedCamera* pCamera) : m_pCamera(pCamera) {}
    int Ioctl(unsigned long request, void* pArg) override { return m_pCamera->Serve(request, pArg); }
    void* Map(size_t length, int64_t offset) override { return m_pCamera->MapBuffer(length, offset); }
    // Nothing to undo: the mapped bytes are those of m_buffers, which live until the next
    // VIDIOC_REQBUFS replaces them.
    void Unmap(void*, size_t) override {}
    bool WaitFrame(int timeoutMs) override {
      if (m_pCamera->FrameReady()) return true;
      // A short nap instead of the engine's full wait, so a frame delivered meanwhile is noticed
      // on the next round, about 5 ms later.
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 5 ? timeoutMs : 5));
      return false;
    }

   private:
    ScriptedCamera* m_pCamera;
  };

  int Serve(unsigned long request, void* pArg) {
    std::lock_guard<std::mutex> hold(m_lock);
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* pCaps = static_cast<v4l2_capability*>(pArg);
        std::strcpy(reinterpret_cast<char*>(pCaps->card), "Scripted camera");
        pCaps->version = 0x060103;
        pCaps->capabilities = capabilities;
        return 0;
      }
      case VIDIOC_S_FMT: return SetFormat(static_cast<v4l2_format*>(pArg)->fmt.pix);
      case VIDIOC_S_PARM: return 0;
      case VIDIOC_ENUMINPUT: {
        auto* pInput = static_cast<v4l2_input*>(pArg);
        if (pInput->index >= inputs.size()) return EINVAL;
        // Copies at most one byte less than the field and never writes the last one, so the
        // terminator of a long name is the zero the caller put there.
        std::strncpy(reinterpret_cast<char*>(pInput->name), inputs[pInput->index].c_str(), sizeof pInput->name - 1);
        pInput->type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
      }
      case VIDIOC_S_INPUT: return *static_cast<int*>(pArg) < static_cast<int>(inputs.size()) ? 0 : EINVAL;
      case VIDIOC_REQBUFS: {
        auto* pRequest = static_cast<v4l2_requestbuffers*>(pArg);
        // Replaces all storage, so pointers given out by MapBuffer() before this are dead. A count
        // of 0, the engine's way to free the buffers, leaves none.
        m_buffers.assign(pRequest->count, Bytes(bufferLength));
        m_queued.clear();
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* pBuffer = static_cast<v4l2_buffer*>(pArg);
        if (pBuffer->index >= m_buffers.size()) return EINVAL;
        pBuffer->length = static_cast<uint32_t>(bufferLength);
        // The offset is a token that MapBuffer() divides back into an index, not a position in
        // memory: buffer 2 gets 8192, and 8192 / 4096 is 2 again, whatever bufferLength is.
        pBuffer->m.offset = pBuffer->index * 4096;
        return 0;
      }
      case VIDIOC_QBUF:
        m_queued.push_back(static_cast<v4l2_buffer*>(pArg)->index);
        // Adds 1 only while streaming. The buffers the engine queues before VIDIOC_STREAMON carry
        // no frame, and counting them would keep Settled() from ever matching m_dequeued.
        m_returned += m_streaming;
        return 0;
      case VIDIOC_DQBUF: return Dequeue(static_cast<v4l2_buffer*>(pArg));
      case VIDIOC_STREAMON: m_streaming = true; return 0;
      case VIDIOC_STREAMOFF:
        m_streaming = false;
        m_queued.clear();
        ++m_streamOffs;
        return 0;
      default: return ENOTTY;
    }
  }

  // Called from Serve() with m_lock already held, as is Dequeue(); neither may lock again.
  int SetFormat(v4l2_pix_format& pix) {
    // Recorded before the answer below overwrites pix, so Offers() shows what the engine asked for
    // and not what it got.
    m_offers.push_back(pix);
    if (keeps(pix.pixelformat, pix.width, pix.height)) {
      pix.bytesperline = 0;
      return 0;
    }
    if (refusal != 0) return refusal;
    pix.pixelformat = V4L2_PIX_FMT_MJPEG;  // what many cameras answer
    pix.width = 640;
    pix.height = 480;
    return 0;
  }

  void* MapBuffer(size_t length, int64_t offset) {
    std::lock_guard<std::mutex> hold(m_lock);
    const size_t index = static_cast<size_t>(offset / 4096);
    if (index >= m_buffers.size() || length > m_buffers[index].size()) return nullptr;
    return m_buffers[index].data();
  }

  bool FrameReady() {
    std::lock_guard<std::mutex> hold(m_lock);
    // The same condition that Dequeue() tests in its negated form. Keep the two in step, or
    // WaitFrame() will announce frames that VIDIOC_DQBUF then refuses with EAGAIN.
    return m_streaming && !m_queued.empty() && (!m_pending.empty() || (repeatLastFrame && !m_last.empty()));
  }

  int Dequeue(v4l2_buffer* pBuffer) {
    if (!m_streaming || m_queued.empty() || (m_pending.empty() && !(repeatLastFrame && !m_last.empty()))) {
      return EAGAIN;
    }
    if (!m_pending.empty()) {
      m_last = m_pending.front();
      m_pending.pop_front();
    }
    ++m_dequeued;
    const uint32_t index = m_queued.front();
    m_queued.erase(m_queued.begin());
    Bytes& buffer = m_buffers[index];
    // With the default buffer of 65536 bytes, a frame of 115200 is cut to 65536 here while
    // bytesused still says 115200, which puts the engine's own length limit to the test.
    std::memcpy(buffer.data(), m_last.data(), std::min(m_last.size(), buffer.size()));
    pBuffer->index = index;
    pBuffer->bytesused = static_cast<uint32_t>(m_last.size());  // a driver may claim more than it holds
    pBuffer->flags = 0;
    return 0;
  }

  std::mutex m_lock;
  std::deque<Bytes> m_pending;
  Bytes m_last;
  std::vector<Bytes> m_buffers;
  std::vector<uint32_t> m_queued;
  std::vector<v4l2_pix_format> m_offers;
  bool m_streaming = false;
  int m_streamOffs = 0;
  size_t m_dequeued = 0;
  size_t m_returned = 0;
};

#endif
