/*
 * Takes the thread id and the sleep straight from Linux system calls.
 */
#include "env_thread.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

uint32_t Env_ThreadCurrentId() {
  return static_cast<uint32_t>(syscall(SYS_gettid));
}

void Env_Sleep(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep stores the unslept rest in left, so a signal only interrupts, never restarts.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
