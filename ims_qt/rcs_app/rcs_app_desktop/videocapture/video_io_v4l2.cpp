// The system's cameras: /dev/video<N> in number order, through libv4l2 so
// that formats a driver lacks are converted for us where libv4l can.
#include <dirent.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "video_io.h"

namespace VideoCapture {
namespace {

class V4l2Io : public VideoIo {
 public:
  explicit V4l2Io(int fd) : m_fd(fd) {}
  ~V4l2Io() override { v4l2_close(m_fd); }

  int Ioctl(unsigned long request, void* pArg) override {
    int result;
    do {
      result = v4l2_ioctl(m_fd, request, pArg);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? errno : 0;
  }
  void* Map(size_t length, int64_t offset) override {
    void* p = v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, offset);
    return p == MAP_FAILED ? nullptr : p;
  }
  void Unmap(void* pAddress, size_t length) override { v4l2_munmap(pAddress, length); }
  bool WaitFrame(int timeoutMs) override {
    pollfd entry = {m_fd, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) return false;
    if ((entry.revents & POLLIN) != 0) return true;
    // A camera gone (unplugged, driver error) answers at once, every time:
    // wait out the time rather than spin until the engine is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return false;
  }

 private:
  int m_fd;
};

// The number after "video", or -1 for any other name.
long DeviceNumber(const char* pName) {
  if (std::strncmp(pName, "video", 5) != 0 || pName[5] == '\0') return -1;
  char* pEnd = nullptr;
  const long number = std::strtol(pName + 5, &pEnd, 10);
  return *pEnd == '\0' && number >= 0 ? number : -1;
}

class SystemSource : public VideoIoSource {
 public:
  std::vector<std::string> DevicePaths() override {
    std::vector<long> numbers;
    if (DIR* pDir = opendir("/dev")) {
      while (dirent* pEntry = readdir(pDir)) {
        const long number = DeviceNumber(pEntry->d_name);
        if (number >= 0) numbers.push_back(number);
      }
      closedir(pDir);
    }
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::string> paths;
    for (long number : numbers) paths.push_back("/dev/video" + std::to_string(number));
    return paths;
  }
  std::unique_ptr<VideoIo> Open(const std::string& path) override {
    const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<V4l2Io>(fd);
  }
};

SystemSource gSystemSource;
std::atomic<VideoIoSource*> gpSource{nullptr};

}  // namespace

VideoIoSource& CurrentVideoIoSource() {
  VideoIoSource* pSource = gpSource.load();
  return pSource != nullptr ? *pSource : gSystemSource;
}

void UseVideoIoSource(VideoIoSource* pSource) { gpSource.store(pSource); }

}  // namespace VideoCapture
