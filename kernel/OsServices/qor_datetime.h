// Time of the core. The millisecond clock counts local wall-clock time in
// milliseconds since 1970-01-01 00:00, read when asked while it runs (no
// thread ticks it); beside it the media reference counter (milliseconds since the clock
// started, below 2^25) and a monotonic clock for every elapsed-time check.
// A date-time record holds one calendar time (local by the callers'
// convention) and converts to milliseconds, seconds, NTP and ISO 8601.
#ifndef QOR_DATETIME_H
#define QOR_DATETIME_H

#include "qor_duration.h"
#include "qor_trace.h"  // T_Qor_HString
#include "qor_types.h"

typedef struct T_Qor_DatetimeRecord* T_Qor_Datetime;

// ---- Clocks ---------------------------------------------------------------
T_Qor_Status Qor_DatetimeClockStart(T_Qor_UInt32 periodMs);  // start, change period, 0 stops
T_Qor_Status Qor_DatetimeGetCurrentMilliseconds(T_Qor_UInt32* puiHigh,
                                                T_Qor_UInt32* puiLow);  // local
T_Qor_Status Qor_DatetimeGetCurrentSeconds(T_Qor_UInt32* puiSeconds);   // local
T_Qor_Status Qor_DatetimeMediaReferenceTime64Bits(T_Qor_UInt32* puiHigh, T_Qor_UInt32* puiLow);
T_Qor_Status Qor_DatetimeGetNtpTime(T_Qor_UInt32* puiSeconds, T_Qor_UInt32* puiFraction);  // UTC
T_Qor_Status Qor_DatetimeGetMonotonicMilliseconds(
    T_Qor_UInt64* puiMilliseconds);  // for elapsed times

// Pseudo-random number below the range (at most 65535), seeded from the clock.
T_Qor_Status Qor_GenerateRandomNumber(T_Qor_Int32 range, T_Qor_UInt32* puiResult);

// ---- Date-time record -----------------------------------------------------
T_Qor_Status Qor_DatetimeCreate(T_Qor_Datetime* phDatetime);      // 2009-01-01 00:00:00.000
T_Qor_Status Qor_DatetimeDestroy(T_Qor_Datetime* phDatetime);     // frees, sets null
T_Qor_Status Qor_DatetimeGetLocalTime(T_Qor_Datetime hDatetime);  // set to local time now
T_Qor_Status Qor_DatetimeGetUtcTime(T_Qor_Datetime hDatetime);    // set to UTC now
T_Qor_Status Qor_DatetimeGetDate(T_Qor_Datetime hDatetime, T_Qor_UInt16* puiDay,
                                 T_Qor_UInt16* puiMonth,
                                 T_Qor_UInt16* puiYear);  // each may be null
T_Qor_Status Qor_DatetimeGetDayOfWeek(T_Qor_Datetime hDatetime,
                                      T_Qor_UInt16* puiDay);  // 1 Mon .. 7 Sun
T_Qor_Status Qor_DatetimeGetTime(T_Qor_Datetime hDatetime, T_Qor_UInt16* puiHour,
                                 T_Qor_UInt16* puiMinute, T_Qor_UInt16* puiSecond,
                                 T_Qor_UInt16* puiMilliseconds);  // each may be null
T_Qor_Status Qor_DatetimeToMilliseconds(T_Qor_Datetime hDatetime, T_Qor_UInt32* puiHigh,
                                        T_Qor_UInt32* puiLow);  // since 1970-01-01 00:00
T_Qor_Status Qor_DatetimeFromMilliseconds(T_Qor_Datetime hDatetime, T_Qor_UInt32 high,
                                          T_Qor_UInt32 low);
T_Qor_Status Qor_DatetimeToSeconds(T_Qor_Datetime hDatetime, T_Qor_UInt32* puiSeconds);
T_Qor_Status Qor_DatetimeFromSeconds(T_Qor_Datetime hDatetime, T_Qor_UInt32 seconds);
T_Qor_Status Qor_DatetimeGetDifference(T_Qor_Datetime hFirst, T_Qor_Datetime hSecond,
                                       T_Qor_Duration hDuration);  // |first - second|
T_Qor_Status Qor_DatetimeGetZoneOffset(T_Qor_Int16* piMinutes);    // standard offset, east positive
T_Qor_Status Qor_DatetimeFormatIso8601(T_Qor_Datetime hDatetime,
                                       T_Qor_HString hText);  // offset true at that time

#endif
