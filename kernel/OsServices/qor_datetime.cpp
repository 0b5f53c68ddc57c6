/*
 * Keeps a process-wide clock and converts between millisecond counts and calendar records. The
 * clock has no thread: starting it stores a period and a start time, and each read derives its
 * value from the system clocks, adding a cached zone offset for local time. Creating a record
 * starts the clock if it is stopped. Records are filled from the system time or from a count, and
 * are turned back into milliseconds for differences and for ISO 8601 text. Clock state is shared
 * through atomics, with one lock for starting and stopping and another for the zone cache.
 */
#include "qor_datetime.h"

#include <atomic>

#include "env_clock.h"
#include "env_sync.h"
#include "qor_datetime_calc.h"
#include "qor_handle_trace.h"
#include "qor_memory.h"
#include "qor_string.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Datetime;
// Identify the calling function in failure reports and trace messages; several clock readers share
// fnClockRead.
enum : T_Qor_UInt16 {
  fnCreate = 70,
  fnDestroy = 71,
  fnGetDate = 72,
  fnGetDayOfWeek = 73,
  fnGetTime = 74,
  fnToSeconds = 77,
  fnFromSeconds = 78,
  fnDifference = 79,
  fnLocalTime = 80,
  fnUtcTime = 81,
  fnIso8601 = 82,
  fnClockRead = 86,
  fnToMs = 87,
  fnFromMs = 88,
  fnSeconds = 89,
  fnZoneOffset = 90
};
enum : T_Qor_UInt16 { msgCreated = 0, msgDestroyed = 1, msgSet = 4 };

// Used when the first record finds the clock stopped; a later Qor_DatetimeClockStart replaces it.
constexpr T_Qor_UInt32 kCreatePeriodMs = 50;
constexpr T_Qor_UInt64 kMediaLimit = 33554432;  // 2^25: the media counter stays below it
constexpr T_Qor_UInt64 kNsPerMs = 1000000u;

// The clock wakes nobody: its values are derived from the system clocks
// when read, as a tick thread with the clock's period would have left them.
// While started, the local and UTC clocks show the time of the read; the
// media counter shows the whole periods since the start. Stopped, the local
// and UTC clocks keep their last value and the media counter is 0.
struct Clock {
  // Set last on a start from the stopped state, so a reader that sees true also finds the period
  // and start time stored. The fields are atomics because readers do not take g_clockLock.
  std::atomic<bool> started{false};
  // Never 0, because ClockStartLocked takes 0 as a stop and returns before storing it; MediaMs
  // divides by this value.
  std::atomic<T_Qor_UInt32> periodMs{2};
  std::atomic<T_Qor_UInt64> startNs{0};  // monotonic time of the start
  std::atomic<T_Qor_UInt64> localMs{0};  // the last value read
  std::atomic<T_Qor_UInt64> utcMs{0};
};

Clock g_clock;
// State of Qor_GenerateRandomNumber; 0 means not seeded, and the next call then takes a seed from
// the clock.
std::atomic<T_Qor_UInt32> g_randomSeed{0};

// Start and stop may come from any thread that creates a date-time record.
Env_StaticMutex g_clockLock;

// The zone offset, read again once per second of UTC.
struct ZoneCache {
  Env_StaticMutex lock;
  T_Qor_Int64 second = -1;  // the UTC second the offset was read for
  T_Qor_Int32 offsetSeconds = 0;
};
ZoneCache g_zone;

// Gives the zone offset in seconds for a UTC second, asking the system only when the second
// differs from the cached one. The lock covers both the lookup and the update, so second and
// offsetSeconds always belong together for a reader.
T_Qor_Int32 OffsetAt(T_Qor_Int64 utcSecond) {
  Env_MutexGuard guard(g_zone.lock.Get());
  // The second is recorded only after a successful read, so a failure is not cached and a later
  // call for that second tries again.
  if (utcSecond != g_zone.second && Env_ClockOffsetAtUtc(utcSecond, &g_zone.offsetSeconds))
    g_zone.second = utcSecond;
  return g_zone.offsetSeconds;
}

// While the clock runs, the wall clock now; else the last value read.
void ReadWallClock() {
  // Returning here is what freezes the local and UTC values while the clock is stopped.
  if (!g_clock.started.load()) return;
  T_Qor_Int64 utc = Env_ClockUtcMs();
  g_clock.utcMs.store(static_cast<T_Qor_UInt64>(utc));
  // The offset is in seconds and the clock in milliseconds: UTC 1000500 with an offset of 3600
  // gives local 4600500. The LL suffix makes the product 64-bit.
  g_clock.localMs.store(static_cast<T_Qor_UInt64>(utc + OffsetAt(utc / 1000) * 1000LL));
}

// Whole periods since the start; at the limit the count starts again at 0.
T_Qor_UInt64 MediaMs() {
  if (!g_clock.started.load()) return 0;
  const T_Qor_UInt64 period = g_clock.periodMs.load();
  // Whole periods only: with a period of 50 ms, 120 ms after the start counts as 2 periods and
  // reads as 100.
  const T_Qor_UInt64 periods =
      (Env_ClockMonotonicNs() - g_clock.startNs.load()) / (period * kNsPerMs);
  // Number of periods before the count returns to 0, rounded up so that the highest value is the
  // last multiple below the limit. A period of 50 gives 671089 periods and a highest value of
  // 671088 * 50 = 33554400, under 33554432.
  const T_Qor_UInt64 cycle = (kMediaLimit + period - 1) / period;
  return (periods % cycle) * period;
}

// Expects g_clockLock to be held. It takes the zone lock inside it, so code that holds the zone
// lock must not start the clock, or two threads could wait for each other.
T_Qor_Status ClockStartLocked(T_Qor_UInt32 periodMs) {
  if (periodMs == 0) {
    // A period of 0 stops the clock. The last local and UTC values stay readable and the media
    // counter reads 0.
    g_clock.started.store(false);
    return e_Qor_Status_Success;
  }
  if (!g_clock.started.load()) {
    Env_MutexGuard guard(g_zone.lock.Get());
    // No current second equals -1, so the next OffsetAt reads the zone afresh.
    g_zone.second = -1;  // the zone may have changed while stopped
  }
  g_clock.periodMs.store(periodMs);
  // Also done when the clock is already running, so a new period restarts the media count at 0.
  g_clock.startNs.store(Env_ClockMonotonicNs());
  g_clock.started.store(true);
  // Fills the local and UTC values at once, so that a stop right afterwards leaves the time of
  // this start and not an older one.
  ReadWallClock();
  return e_Qor_Status_Success;
}

// The public calls pass 64-bit values as two 32-bit words; JoinWords is the reverse. 4294967301
// splits into high 1 and low 5.
void SplitWords(T_Qor_UInt64 value, T_Qor_UInt32* puiHigh, T_Qor_UInt32* puiLow) {
  *puiHigh = static_cast<T_Qor_UInt32>(value >> 32);
  *puiLow = static_cast<T_Qor_UInt32>(value);
}

T_Qor_UInt64 JoinWords(T_Qor_UInt32 high, T_Qor_UInt32 low) {
  // The cast comes before the shift, since shifting a 32-bit value by 32 is undefined.
  return (static_cast<T_Qor_UInt64>(high) << 32) | low;
}

// Shared by the setters from seconds and from milliseconds. The caller's function id and trace
// level go in, so that reports name the public call and not this helper.
T_Qor_Status SetFromMilliseconds(T_Qor_Datetime hDatetime, T_Qor_UInt64 ms, T_Qor_UInt16 function,
                                 T_Qor_UInt8 level) {
  if (hDatetime == nullptr) return QOR_CATCH(kModule, function, e_Qor_Status_InvalidHandle);
  if (!Qor_CalendarFromMilliseconds(ms, hDatetime))
    return QOR_FAIL(kModule, function, e_Qor_Status_UnknownFailure);
  Qor_TraceMessage2Values(level, kModule, static_cast<T_Qor_UInt16>(__LINE__), function, msgSet,
                          static_cast<T_Qor_Int32>(ms >> 32), static_cast<T_Qor_Int32>(ms));
  return e_Qor_Status_Success;
}

// Checks the handle and reports failures itself, so callers pass its status on without reporting
// it again. The output is meaningful only after success.
T_Qor_Status GetMilliseconds(T_Qor_Datetime hDatetime, T_Qor_UInt16 function, T_Qor_UInt64* puiMs) {
  if (hDatetime == nullptr) return QOR_CATCH(kModule, function, e_Qor_Status_InvalidHandle);
  if (!Qor_CalendarToMilliseconds(*hDatetime, puiMs))
    return QOR_FAIL(kModule, function, e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

template <typename T>
void CopyIfAsked(T* pTarget, T value) {
  // Lets a caller pass null for the parts of a date or time it does not want.
  if (pTarget != nullptr) *pTarget = value;
}

// ---- Clocks ---------------------------------------------------------------

// Starts the clock with the period; when onlyIfStopped, a running clock keeps
// the period it has (a record must not slow the timer service's tick).
T_Qor_Status ClockStart(T_Qor_UInt32 periodMs, bool onlyIfStopped) {
  // The test for a running clock and the start happen under one lock. Otherwise two threads
  // creating records could both find it stopped, and the second would reset the media count of the
  // first.
  Env_MutexGuard guard(g_clockLock.Get());
  return onlyIfStopped && g_clock.started.load() ? T_Qor_Status{e_Qor_Status_Success}
                                                 : ClockStartLocked(periodMs);
}

}  // namespace

// Replaces the period even on a running clock, unlike the start made by Qor_DatetimeCreate; 0
// stops the clock.
T_Qor_Status Qor_DatetimeClockStart(T_Qor_UInt32 periodMs) { return ClockStart(periodMs, false); }

// Gives local time, not UTC, split into two words. While the clock is stopped it repeats the last
// value read, which is 0 if the clock never ran.
T_Qor_Status Qor_DatetimeGetCurrentMilliseconds(T_Qor_UInt32* puiHigh, T_Qor_UInt32* puiLow) {
  if (puiHigh == nullptr || puiLow == nullptr)
    return QOR_FAIL(kModule, fnClockRead, e_Qor_Status_NullPointer);
  ReadWallClock();
  SplitWords(g_clock.localMs.load(), puiHigh, puiLow);
  return e_Qor_Status_Success;
}

// Local time as well, cut to 32 bits after the division by 1000.
T_Qor_Status Qor_DatetimeGetCurrentSeconds(T_Qor_UInt32* puiSeconds) {
  if (puiSeconds == nullptr) return QOR_FAIL(kModule, fnSeconds, e_Qor_Status_NullPointer);
  ReadWallClock();
  *puiSeconds = static_cast<T_Qor_UInt32>(g_clock.localMs.load() / 1000);
  return e_Qor_Status_Success;
}

// Elapsed time in steps of the clock's period, not a time of day. It wraps to 0 below 2^25 ms, so
// compare two readings with that in mind.
T_Qor_Status Qor_DatetimeMediaReferenceTime64Bits(T_Qor_UInt32* puiHigh, T_Qor_UInt32* puiLow) {
  if (puiHigh == nullptr || puiLow == nullptr)
    return QOR_FAIL(kModule, fnClockRead, e_Qor_Status_NullPointer);
  SplitWords(MediaMs(), puiHigh, puiLow);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DatetimeGetNtpTime(T_Qor_UInt32* puiSeconds, T_Qor_UInt32* puiFraction) {
  if (puiSeconds == nullptr || puiFraction == nullptr)
    return QOR_FAIL(kModule, fnClockRead, e_Qor_Status_NullPointer);
  // NTP time is UTC on the wire, whatever zone the local clock runs in.
  ReadWallClock();
  // Takes the stored UTC value, so a stopped clock gives the NTP time of its last read.
  Qor_NtpFromUtcMilliseconds(g_clock.utcMs.load(), puiSeconds, puiFraction);
  return e_Qor_Status_Success;
}

// Reads the system's monotonic clock directly: it works while the date-time clock is stopped and
// is untouched by its restarts.
T_Qor_Status Qor_DatetimeGetMonotonicMilliseconds(T_Qor_UInt64* puiMilliseconds) {
  if (puiMilliseconds == nullptr) return QOR_FAIL(kModule, fnClockRead, e_Qor_Status_NullPointer);
  *puiMilliseconds = Env_ClockMonotonicNs() / 1000000u;
  return e_Qor_Status_Success;
}

// Steps a 16-bit linear congruential generator and scales its state to the range. Results run from
// 0 to range - 1, and a range of 0 or 1 gives 0.
T_Qor_Status Qor_GenerateRandomNumber(T_Qor_Int32 range, T_Qor_UInt32* puiResult) {
  if (puiResult == nullptr) return QOR_FAIL(e_Qor_Module_Memory, 0, e_Qor_Status_NullPointer);
  T_Qor_UInt32 seed = g_randomSeed.load();
  if (seed == 0) {
    ReadWallClock();
    seed = static_cast<T_Qor_UInt32>(g_clock.localMs.load());
  }
  // The mask keeps 16 bits of state: seed 1 becomes 2351, and with range 100 the result is 235100
  // >> 16 = 3. Even 65535 * 65535 fits in 32 bits, so the scaling does not overflow. A state of 0
  // causes a new seed from the clock on the next call.
  seed = (seed * 2345u + 6u) & 0xFFFFu;
  g_randomSeed.store(seed);
  // A negative range has no numbers below it; it gives 0 like range 0.
  T_Qor_UInt32 capped = range < 0 ? 0 : range > 65535 ? 65535 : static_cast<T_Qor_UInt32>(range);
  *puiResult = (seed * capped) >> 16;
  return e_Qor_Status_Success;
}

// ---- Date-time record -----------------------------------------------------

T_Qor_Status Qor_DatetimeCreate(T_Qor_Datetime* phDatetime) {
  if (phDatetime == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_NullPointer);
  *phDatetime = nullptr;
  // Done before the allocation, so the clock runs even if the record cannot be had. The new record
  // starts from a fixed date, not from the current time.
  ClockStart(kCreatePeriodMs, true);
  T_Qor_DatetimeRecord* pRecord = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_DatetimeRecord), &pRecord);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCreate, status);
  *pRecord = T_Qor_DatetimeRecord{2009, 1, 0, 1, 0, 0, 0, 0};
  *phDatetime = pRecord;
  Qor_TraceMessageValue(e_Qor_Level_Entry, kModule, static_cast<T_Qor_UInt16>(__LINE__), fnCreate,
                        msgCreated, Qor_TraceHandleValue(pRecord));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DatetimeDestroy(T_Qor_Datetime* phDatetime) {
  if (phDatetime == nullptr) return QOR_FAIL(kModule, fnDestroy, e_Qor_Status_NullPointer);
  // Traced before the release, while the handle still holds its value. The clock that creation may
  // have started keeps running.
  Qor_TraceMessageValue(e_Qor_Level_Entry, kModule, static_cast<T_Qor_UInt16>(__LINE__), fnDestroy,
                        msgDestroyed, Qor_TraceHandleValue(*phDatetime));
  Qor_Free(phDatetime);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DatetimeGetLocalTime(T_Qor_Datetime hDatetime) {
  if (hDatetime == nullptr) return QOR_CATCH(kModule, fnLocalTime, e_Qor_Status_InvalidHandle);
  // Asks the system clock and not g_clock, so the record gets the current time even while the
  // clock is stopped, and the clock's stored values do not change.
  T_Qor_Int64 utc = Env_ClockUtcMs();
  // Through the zone cache: the C library's zone state is read under its
  // one lock, not from two threads at once (the SIP trace and RTCP's clock).
  const T_Qor_Int32 offset = OffsetAt(utc / 1000);
  if (!Qor_CalendarFromMilliseconds(static_cast<T_Qor_UInt64>(utc + offset * 1000LL), hDatetime))
    return QOR_FAIL(kModule, fnLocalTime, e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DatetimeGetUtcTime(T_Qor_Datetime hDatetime) {
  if (hDatetime == nullptr) return QOR_CATCH(kModule, fnUtcTime, e_Qor_Status_InvalidHandle);
  // Fills the record with UTC fields. Nothing in the record marks its zone, so the caller must
  // remember which kind it holds.
  if (!Qor_CalendarFromMilliseconds(static_cast<T_Qor_UInt64>(Env_ClockUtcMs()), hDatetime))
    return QOR_FAIL(kModule, fnUtcTime, e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DatetimeGetDate(T_Qor_Datetime hDatetime, T_Qor_UInt16* puiDay,
                                 T_Qor_UInt16* puiMonth, T_Qor_UInt16* puiYear) {
  if (hDatetime == nullptr) return QOR_CATCH(kModule, fnGetDate, e_Qor_Status_InvalidHandle);
  // Each output is optional; a null pointer just skips that part.
  CopyIfAsked(puiDay, hDatetime->day);
  CopyIfAsked(puiMonth, hDatetime->month);
  CopyIfAsked(puiYear, hDatetime->year);
  return e_Qor_Status_Success;
}

// Sunday is returned as 7, so 0 is never a result. Unlike the date and time getters, the output
// pointer is required here.
T_Qor_Status Qor_DatetimeGetDayOfWeek(T_Qor_Datetime hDatetime, T_Qor_UInt16* puiDay) {
  if (hDatetime == nullptr) return QOR_CATCH(kModule, fnGetDayOfWeek, e_Qor_Status_InvalidHandle);
  if (puiDay == nullptr) return QOR_FAIL(kModule, fnGetDayOfWeek, e_Qor_Status_NullPointer);
  *puiDay = hDatetime->dayOfWeek == 0 ? 7 : hDatetime->dayOfWeek;  // stored 0 is Sunday
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DatetimeGetTime(T_Qor_Datetime hDatetime, T_Qor_UInt16* puiHour,
                                 T_Qor_UInt16* puiMinute, T_Qor_UInt16* puiSecond,
                                 T_Qor_UInt16* puiMilliseconds) {
  if (hDatetime == nullptr) return QOR_CATCH(kModule, fnGetTime, e_Qor_Status_InvalidHandle);
  CopyIfAsked(puiHour, hDatetime->hour);
  CopyIfAsked(puiMinute, hDatetime->minute);
  CopyIfAsked(puiSecond, hDatetime->second);
  CopyIfAsked(puiMilliseconds, hDatetime->milliseconds);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DatetimeToMilliseconds(T_Qor_Datetime hDatetime, T_Qor_UInt32* puiHigh,
                                        T_Qor_UInt32* puiLow) {
  if (hDatetime == nullptr) return QOR_CATCH(kModule, fnToMs, e_Qor_Status_InvalidHandle);
  if (puiHigh == nullptr || puiLow == nullptr)
    return QOR_FAIL(kModule, fnToMs, e_Qor_Status_NullPointer);
  T_Qor_UInt64 ms = 0;
  T_Qor_Status status = GetMilliseconds(hDatetime, fnToMs, &ms);
  // The words are written only on success; after a failure the caller's variables keep their old
  // values.
  if (Qor_IsSuccess(status)) SplitWords(ms, puiHigh, puiLow);
  return status;
}

T_Qor_Status Qor_DatetimeFromMilliseconds(T_Qor_Datetime hDatetime, T_Qor_UInt32 high,
                                          T_Qor_UInt32 low) {
  return SetFromMilliseconds(hDatetime, JoinWords(high, low), fnFromMs, e_Qor_Level_Detail);
}

T_Qor_Status Qor_DatetimeToSeconds(T_Qor_Datetime hDatetime, T_Qor_UInt32* puiSeconds) {
  if (hDatetime == nullptr) return QOR_CATCH(kModule, fnToSeconds, e_Qor_Status_InvalidHandle);
  if (puiSeconds == nullptr) return QOR_FAIL(kModule, fnToSeconds, e_Qor_Status_NullPointer);
  T_Qor_UInt64 ms = 0;
  T_Qor_Status status = GetMilliseconds(hDatetime, fnToSeconds, &ms);
  // Milliseconds are dropped, not rounded: 1999 ms gives 1 second.
  if (Qor_IsSuccess(status)) *puiSeconds = static_cast<T_Qor_UInt32>(ms / 1000);
  return status;
}

T_Qor_Status Qor_DatetimeFromSeconds(T_Qor_Datetime hDatetime, T_Qor_UInt32 seconds) {
  // Widened before the multiplication: in 32 bits the product would wrap from 4294968 seconds on,
  // about 49 days.
  return SetFromMilliseconds(hDatetime, T_Qor_UInt64{seconds} * 1000u, fnFromSeconds,
                             e_Qor_Level_Object);
}

// The difference has no sign, so the order of the two records does not matter. Both must be in the
// same zone, as their fields are compared as they stand.
T_Qor_Status Qor_DatetimeGetDifference(T_Qor_Datetime hFirst, T_Qor_Datetime hSecond,
                                       T_Qor_Duration hDuration) {
  if (hDuration == nullptr) return QOR_CATCH(kModule, fnDifference, e_Qor_Status_InvalidHandle);
  T_Qor_UInt64 first = 0, second = 0;
  // The two record handles are checked inside GetMilliseconds, and a failure of the first skips
  // the second.
  T_Qor_Status status = GetMilliseconds(hFirst, fnDifference, &first);
  if (Qor_IsSuccess(status)) status = GetMilliseconds(hSecond, fnDifference, &second);
  if (Qor_IsFailure(status)) return status;
  T_Qor_UInt64 difference = first > second ? first - second : second - first;
  constexpr T_Qor_UInt64 kMsPerDay = 86400000;
  // Split into days and the rest of a day, so that each part fits its 32-bit setter: 90000000 ms
  // becomes 1 day and 3600000 ms.
  status = Qor_DurationSetDays(hDuration, static_cast<T_Qor_UInt32>(difference / kMsPerDay));
  if (Qor_IsSuccess(status))
    status =
        Qor_DurationSetMilliseconds(hDuration, static_cast<T_Qor_UInt32>(difference % kMsPerDay));
  // Only failures of the duration setters are reported here; those of GetMilliseconds returned
  // above, already reported.
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnDifference, status) : status;
}

T_Qor_Status Qor_DatetimeGetZoneOffset(T_Qor_Int16* piMinutes) {
  if (piMinutes == nullptr) return QOR_FAIL(kModule, fnZoneOffset, e_Qor_Status_NullPointer);
  T_Qor_Int32 offset = 0;
  // Takes no moment in time, so it goes round the per-second zone cache. The offset comes in
  // seconds and leaves in minutes: 19800 gives 330.
  if (!Env_ClockStandardOffset(&offset))
    return QOR_FAIL(kModule, fnZoneOffset, e_Qor_Status_UnknownFailure);
  *piMinutes = static_cast<T_Qor_Int16>(offset / 60);
  return e_Qor_Status_Success;
}

// The record's fields are taken as local time. One filled by Qor_DatetimeGetUtcTime would be
// labelled with the local offset and so name another instant.
T_Qor_Status Qor_DatetimeFormatIso8601(T_Qor_Datetime hDatetime, T_Qor_HString hText) {
  if (hDatetime == nullptr || hText == nullptr)
    return QOR_CATCH(kModule, fnIso8601, e_Qor_Status_InvalidHandle);
  // The offset is the one the zone had at the record's own time, daylight
  // saving included, so a peer reading the text gets the true instant.
  T_Qor_UInt64 localMs = 0;
  T_Qor_Int32 offset = 0;
  if (!Qor_CalendarToMilliseconds(*hDatetime, &localMs) ||
      !Env_ClockOffsetAtLocal(static_cast<T_Qor_Int64>(localMs / 1000), &offset))
    return QOR_FAIL(kModule, fnIso8601, e_Qor_Status_UnknownFailure);
  char text[40];
  // A negative result means the text did not fit, and hText is then left untouched.
  if (Qor_FormatIso8601Text(*hDatetime, offset / 60, text, sizeof text) < 0)
    return QOR_FAIL(kModule, fnIso8601, e_Qor_Status_InsufficientBuffer);
  T_Qor_Status status = Qor_StringAssignAscii(hText, text);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnIso8601, status) : status;
}
