// A span of time as whole days and milliseconds within the day, as the
// date-time difference produces it.
#ifndef QOR_DURATION_H
#define QOR_DURATION_H

#include "qor_types.h"

typedef struct T_Qor_DurationRecord* T_Qor_Duration;

T_Qor_Status Qor_DurationCreate(T_Qor_Duration* phDuration);   // 0 days, 0 ms
T_Qor_Status Qor_DurationDestroy(T_Qor_Duration* phDuration);  // frees, sets null
T_Qor_Status Qor_DurationGetTime(
    T_Qor_Duration hDuration, T_Qor_UInt32* puiHours, T_Qor_UInt32* puiMinutes,
    T_Qor_UInt32* puiSeconds,
    T_Qor_UInt32* puiMilliseconds);  // of the ms field; outputs may be null
T_Qor_Status Qor_DurationSetDays(T_Qor_Duration hDuration, T_Qor_UInt32 days);
T_Qor_Status Qor_DurationSetMilliseconds(T_Qor_Duration hDuration,
                                         T_Qor_UInt32 milliseconds);  // whole days carry into days

#endif
