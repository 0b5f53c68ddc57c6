#include "env_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

bool Env_RandomFill(void* pBuffer, size_t length) {
  // Short reads (a signal, a large request) repeat until the buffer is full.
  auto* bytes = static_cast<uint8_t*>(pBuffer);
  while (length > 0) {
    ssize_t got = getrandom(bytes, length, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}
