// Clocks and time zone of the host: the monotonic clock, UTC wall time, the
// local zone's offsets and sleeping to an absolute monotonic deadline.
#ifndef ENV_CLOCK_H
#define ENV_CLOCK_H

#include <time.h>

#include <cstdint>

uint64_t Env_ClockMonotonicNs();
int64_t Env_ClockUtcMs();  // since 1970-01-01 00:00 UTC
bool Env_ClockOffsetAtUtc(int64_t utcSeconds, int32_t* piOffsetSeconds);  // east positive, DST in
bool Env_ClockOffsetAtLocal(int64_t localSeconds,
                            int32_t* piOffsetSeconds);   // for a local wall time
bool Env_ClockStandardOffset(int32_t* piOffsetSeconds);  // without daylight saving
void Env_SleepUntilMonotonic(uint64_t deadlineNs);
timespec Env_ClockDeadlineAfter(uint32_t timeoutMs);  // absolute, on CLOCK_MONOTONIC
timespec Env_ClockTimespec(uint64_t ns);              // the same instant as a timespec

#endif
