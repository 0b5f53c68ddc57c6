#include "env_clock.h"

#include <time.h>

#include <cerrno>

static uint64_t ReadNs(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t Env_ClockMonotonicNs() { return ReadNs(CLOCK_MONOTONIC); }

int64_t Env_ClockUtcMs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool Env_ClockOffsetAtUtc(int64_t utcSeconds, int32_t* piOffsetSeconds) {
  tzset();  // follow a change of TZ, as mktime does
  time_t at = static_cast<time_t>(utcSeconds);
  tm local;
  if (localtime_r(&at, &local) == nullptr) return false;
  *piOffsetSeconds = static_cast<int32_t>(local.tm_gmtoff);
  return true;
}

bool Env_ClockOffsetAtLocal(int64_t localSeconds, int32_t* piOffsetSeconds) {
  // Read the wall time as if it were UTC to get its fields, then let mktime
  // find which offset (standard or daylight saving) the zone had then.
  time_t fields = static_cast<time_t>(localSeconds);
  tm wall;
  if (gmtime_r(&fields, &wall) == nullptr) return false;
  wall.tm_isdst = -1;
  errno = 0;
  if (mktime(&wall) == static_cast<time_t>(-1) && errno != 0) return false;
  *piOffsetSeconds = static_cast<int32_t>(wall.tm_gmtoff);
  return true;
}

bool Env_ClockStandardOffset(int32_t* piOffsetSeconds) {
  tzset();
  *piOffsetSeconds = static_cast<int32_t>(-timezone);
  return true;
}

timespec Env_ClockTimespec(uint64_t ns) {
  return timespec{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
}

timespec Env_ClockDeadlineAfter(uint32_t timeoutMs) {
  return Env_ClockTimespec(Env_ClockMonotonicNs() + static_cast<uint64_t>(timeoutMs) * 1000000u);
}

void Env_SleepUntilMonotonic(uint64_t deadlineNs) {
  timespec deadline = Env_ClockTimespec(deadlineNs);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}
