// Calendar arithmetic of the date-time record, free of any clock: the
// record's fields, conversions to and from milliseconds since 1970, NTP
// time and the ISO 8601 text.
#ifndef QOR_DATETIME_CALC_H
#define QOR_DATETIME_CALC_H

#include <cstddef>

#include "qor_types.h"

// The fields in their fixed order; day of week 0 is Sunday.
struct T_Qor_DatetimeRecord {
  T_Qor_UInt16 year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

// False for invalid fields and for times before 1970 or after 30827.
bool Qor_CalendarToMilliseconds(const T_Qor_DatetimeRecord& record, T_Qor_UInt64* puiMs);
bool Qor_CalendarFromMilliseconds(T_Qor_UInt64 ms, T_Qor_DatetimeRecord* pRecord);
// Seconds since 1900 and the 32-bit fraction; a whole second has fraction 1.
void Qor_NtpFromUtcMilliseconds(T_Qor_UInt64 ms, T_Qor_UInt32* puiSeconds,
                                T_Qor_UInt32* puiFraction);
// "YYYY-MM-DDThh:mm:ss+hh:mm"; -1 when the buffer is too small.
int Qor_FormatIso8601Text(const T_Qor_DatetimeRecord& record, T_Qor_Int32 offsetMinutes,
                          char* pBuffer, size_t bufferSize);

#endif
