#include "run_log.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

int RunLogOpen(const std::string& path) {
  // A missing file has nothing to keep; any other failure to move it is
  // the open's failure too (the old log stays as it was).
  if (rename(path.c_str(), (path + ".1").c_str()) != 0 && errno != ENOENT) return -1;
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool RunLogWrite(int fd, const std::string& line) {
  ssize_t written;
  do {
    written = write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(line.size());
}

int RunLogTakeStandardError(int fd) {
  fflush(stderr);
  const int before = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (before < 0) return -1;
  if (dup2(fd, STDERR_FILENO) < 0) {
    close(before);
    return -1;
  }
  return before;
}
