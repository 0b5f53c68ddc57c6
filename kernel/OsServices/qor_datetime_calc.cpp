/*
 * Converts between calendar fields and a millisecond count since 1970 by way of a day number, and
 * derives NTP time and ISO 8601 text. Going to milliseconds, the fields are checked first, then
 * the date becomes days and the time of day is added; coming back, the count is split into days
 * and the rest of the day. Nothing here reads a clock or keeps state, so results depend on the
 * arguments alone.
 */
#include "qor_datetime_calc.h"

#include "qor_memory.h"

namespace {

constexpr T_Qor_Int64 kMsPerDay = 86400000;
constexpr T_Qor_UInt16 kFirstYear = 1601;
constexpr T_Qor_UInt16 kLastYear = 30827;
// The date-time range follows the file-time scale (100 ns since 1601,
// signed 64-bit) that the stored values have always been converted through.
constexpr T_Qor_UInt64 kEpochFileTime = 116444736000000000ull;
// Largest count whose file time still fits a signed 64-bit value. It also keeps the year within
// its 16-bit field.
constexpr T_Qor_UInt64 kLastMs = (0x7FFFFFFFFFFFFFFFull - kEpochFileTime) / 10000;
constexpr T_Qor_UInt64 kNtpEraOffset = 2208988800ull;  // seconds 1900-01-01 to 1970-01-01

bool IsLeap(T_Qor_Int64 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

T_Qor_UInt16 DaysInMonth(T_Qor_Int64 year, T_Qor_UInt16 month) {
  static constexpr T_Qor_UInt16 kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, counted in 400-year
// eras so the arithmetic holds on both sides of 1970.
T_Qor_Int64 DaysFromCivil(T_Qor_Int64 year, T_Qor_Int64 month, T_Qor_Int64 day) {
  // Years run from March here, so the leap day falls at the end of a year and month lengths need
  // no leap case. 1970-01-01 counts as year 1969, era 4, year of era 369, day of year 306; the sum
  // is 719468, and subtracting that constant gives day 0.
  year -= month <= 2;
  T_Qor_Int64 era = (year >= 0 ? year : year - 399) / 400;
  T_Qor_Int64 yearOfEra = year - era * 400;
  T_Qor_Int64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  T_Qor_Int64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(T_Qor_Int64 days, T_Qor_Int64* pYear, T_Qor_UInt16* pMonth, T_Qor_UInt16* pDay) {
  days += 719468;
  T_Qor_Int64 era = days / 146097;  // days is never negative here
  T_Qor_Int64 dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing, or the last day of a leap year would slip into the
  // next one: day 1460 gives 1459 / 365 = 3, not 4.
  T_Qor_Int64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  T_Qor_Int64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  T_Qor_Int64 mp = (5 * dayOfYear + 2) / 153;
  *pDay = static_cast<T_Qor_UInt16>(dayOfYear - (153 * mp + 2) / 5 + 1);
  *pMonth = static_cast<T_Qor_UInt16>(mp < 10 ? mp + 3 : mp - 9);
  *pYear = yearOfEra + era * 400 + (*pMonth <= 2);
}

// The month is checked before DaysInMonth runs, since it indexes the table with month - 1. The day
// of week is not checked.
bool IsValid(const T_Qor_DatetimeRecord& r) {
  return r.year >= kFirstYear && r.year <= kLastYear && r.month >= 1 && r.month <= 12 &&
         r.day >= 1 && r.day <= DaysInMonth(r.year, r.month) && r.hour < 24 && r.minute < 60 &&
         r.second < 60 && r.milliseconds < 1000;
}

}  // namespace

bool Qor_CalendarToMilliseconds(const T_Qor_DatetimeRecord& record, T_Qor_UInt64* puiMs) {
  if (!IsValid(record)) return false;
  T_Qor_Int64 ms = DaysFromCivil(record.year, record.month, record.day) * kMsPerDay +
                   ((record.hour * 60 + record.minute) * 60 + record.second) * 1000LL +
                   record.milliseconds;
  // Before 1970 there is no count of milliseconds since 1970 to give.
  if (ms < 0) return false;
  *puiMs = static_cast<T_Qor_UInt64>(ms);
  return true;
}

// On failure the record is left untouched.
bool Qor_CalendarFromMilliseconds(T_Qor_UInt64 ms, T_Qor_DatetimeRecord* pRecord) {
  if (ms > kLastMs) return false;
  T_Qor_Int64 days = static_cast<T_Qor_Int64>(ms / kMsPerDay);
  T_Qor_Int64 inDay = static_cast<T_Qor_Int64>(ms % kMsPerDay);
  T_Qor_Int64 year = 0;
  CivilFromDays(days, &year, &pRecord->month, &pRecord->day);
  pRecord->year = static_cast<T_Qor_UInt16>(year);
  pRecord->dayOfWeek = static_cast<T_Qor_UInt16>((days + 4) % 7);  // 1970-01-01 was a Thursday
  pRecord->hour = static_cast<T_Qor_UInt16>(inDay / 3600000);
  pRecord->minute = static_cast<T_Qor_UInt16>(inDay / 60000 % 60);
  pRecord->second = static_cast<T_Qor_UInt16>(inDay / 1000 % 60);
  pRecord->milliseconds = static_cast<T_Qor_UInt16>(inDay % 1000);
  return true;
}

void Qor_NtpFromUtcMilliseconds(T_Qor_UInt64 ms, T_Qor_UInt32* puiSeconds,
                                T_Qor_UInt32* puiFraction) {
  // Below 1000, so the scaled fraction always fits 32 bits: 500 ms gives 2147483648, half of 2^32.
  // The seconds keep only their low 32 bits and wrap.
  T_Qor_UInt64 remainder = ms % 1000;
  *puiSeconds = static_cast<T_Qor_UInt32>(ms / 1000 + kNtpEraOffset);
  // A fraction of 0 would read as "no time" to some peers, hence 1.
  *puiFraction = remainder == 0 ? 1 : static_cast<T_Qor_UInt32>((remainder << 32) / 1000);
}

int Qor_FormatIso8601Text(const T_Qor_DatetimeRecord& record, T_Qor_Int32 offsetMinutes,
                          char* pBuffer, size_t bufferSize) {
  // The sign is printed once, apart from the digits: -210 gives "-03:30".
  T_Qor_Int32 magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  return Qor_Sprintf(pBuffer, bufferSize, "%d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", record.year,
                     record.month, record.day, record.hour, record.minute, record.second,
                     offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}
