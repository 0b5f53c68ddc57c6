/*
 * Holds a lock through an open descriptor: Acquire polls flock and keeps the descriptor in m_fd
 * only once locked, and closing it in the destructor lets go.
 */
#include "single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 50;

void SleepMs(int ms) {
  const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

}  // namespace

SingleInstance::~SingleInstance() {
  if (m_fd >= 0) close(m_fd);
}

bool SingleInstance::Acquire(const std::string& folder, int waitMs, std::string* pError) {
  if (m_fd >= 0) return true;
  const std::string path = folder + "/ostrel.lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (pError != nullptr) *pError = path + ": " + strerror(errno);
    return false;
  }
  // With waitMs 200 the lock is tried at 0, 50, 100, 150 and 200, with 0 just once.
  for (int waited = 0;; waited += kPollMs) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      m_fd = fd;
      return true;
    }
    if (waited >= waitMs) break;
    SleepMs(kPollMs);
  }
  close(fd);
  return false;
}
