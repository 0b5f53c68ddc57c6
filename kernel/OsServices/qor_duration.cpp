/*
 * Holds a length of time as whole days plus the milliseconds within a day, behind a handle that is
 * created, set, read and destroyed. Setting milliseconds carries whole days into the day count,
 * while setting days replaces that count, so a carry survives only if the days are set first.
 */
#include "qor_duration.h"

#include "qor_memory.h"
#include "qor_trace.h"

struct T_Qor_DurationRecord {
  // Stays below 86400000 in the second field: creation stores 0 and the setter stores a remainder.
  T_Qor_UInt32 days;
  T_Qor_UInt32 milliseconds;  // within the day
};

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_String;
enum : T_Qor_UInt16 {
  fnCreate = 14,
  fnDestroy = 15,
  fnGetTime = 17,
  fnSetDays = 18,
  fnSetMilliseconds = 20
};
constexpr T_Qor_UInt32 kMsPerDay = 86400000;

// Lets a caller pass null for parts it does not want.
void Store(T_Qor_UInt32* pOut, T_Qor_UInt32 value) {
  if (pOut != nullptr) *pOut = value;
}

}  // namespace

T_Qor_Status Qor_DurationCreate(T_Qor_Duration* phDuration) {
  if (phDuration == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_NullPointer);
  *phDuration = nullptr;
  T_Qor_DurationRecord* record = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_DurationRecord), &record);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCreate, status);
  *record = T_Qor_DurationRecord{0, 0};
  *phDuration = record;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DurationDestroy(T_Qor_Duration* phDuration) {
  if (phDuration == nullptr) return QOR_FAIL(kModule, fnDestroy, e_Qor_Status_NullPointer);
  Qor_Free(phDuration);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DurationGetTime(T_Qor_Duration hDuration, T_Qor_UInt32* puiHours,
                                 T_Qor_UInt32* puiMinutes, T_Qor_UInt32* puiSeconds,
                                 T_Qor_UInt32* puiMilliseconds) {
  if (hDuration == nullptr) return QOR_CATCH(kModule, fnGetTime, e_Qor_Status_InvalidHandle);
  // Each part is what the larger unit leaves over: 3723004 gives 1 h, 2 min, 3 s and 4 ms. Days
  // are not folded into the hours, which stay below 24.
  T_Qor_UInt32 ms = hDuration->milliseconds;
  Store(puiHours, ms / 3600000);
  Store(puiMinutes, ms % 3600000 / 60000);
  Store(puiSeconds, ms % 60000 / 1000);
  Store(puiMilliseconds, ms % 1000);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DurationSetDays(T_Qor_Duration hDuration, T_Qor_UInt32 days) {
  if (hDuration == nullptr) return QOR_CATCH(kModule, fnSetDays, e_Qor_Status_InvalidHandle);
  hDuration->days = days;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DurationSetMilliseconds(T_Qor_Duration hDuration, T_Qor_UInt32 milliseconds) {
  if (hDuration == nullptr)
    return QOR_CATCH(kModule, fnSetMilliseconds, e_Qor_Status_InvalidHandle);
  // Adds to the days but replaces the milliseconds: 90000000 adds one day and leaves 3600000. A
  // second such call adds another day.
  hDuration->days += milliseconds / kMsPerDay;
  hDuration->milliseconds = milliseconds % kMsPerDay;
  return e_Qor_Status_Success;
}
