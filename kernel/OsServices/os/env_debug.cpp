#include "env_debug.h"

#include <unistd.h>

#include <cerrno>

void Env_DebugOutput(const char* text, size_t length) {
  // One write per line keeps lines of different threads apart on stderr.
  while (length > 0) {
    ssize_t written = write(STDERR_FILENO, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}
