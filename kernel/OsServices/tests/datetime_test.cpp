// The millisecond clock, the date-time record and its conversions: calendar
// arithmetic, NTP from UTC and ISO 8601 with the zone's true offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "qor_datetime.h"
#include "qor_datetime_calc.h"
#include "qor_duration.h"
#include "qor_string.h"

namespace {

// Sets TZ for one test and puts the previous zone back.
class ZoneScope {
 public:
  // TZ belongs to the whole process, so one scope changes local time for every thread. The old
  // value is copied into a string before setenv, because the pointer from getenv may not outlive a
  // change to the variable. The tzset call matters because localtime_r need not read TZ again by
  // itself.
  explicit ZoneScope(const char* zone) {
    const char* previous = getenv("TZ");
    m_hadZone = previous != nullptr;
    if (m_hadZone) m_previous = previous;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Scopes in one block end in reverse order, so an inner one puts back the outer one's zone and
  // the outer one then restores what the process started with.
  ~ZoneScope() {
    if (m_hadZone)
      setenv("TZ", m_previous.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Tells an unset TZ from an empty one: the C library treats the two differently, so an empty
  // m_previous alone could not say which to restore.
  bool m_hadZone = false;
  std::string m_previous;
};

// Gives each test a record of its own and checks that it can be created and destroyed. Creating a
// record also starts a stopped clock, so these tests may leave the clock running; the clock tests
// use plain TEST and set the clock state themselves before they measure.
class DatetimeTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Qor_DatetimeCreate(&m_hRecord), e_Qor_Status_Success); }
  void TearDown() override { EXPECT_EQ(Qor_DatetimeDestroy(&m_hRecord), e_Qor_Status_Success); }

  // A failed ASSERT here leaves only this helper; the calling test records the failure but carries
  // on with its next line.
  void SetSeconds(T_Qor_UInt32 seconds) {
    ASSERT_EQ(Qor_DatetimeFromSeconds(m_hRecord, seconds), e_Qor_Status_Success);
  }
  std::string Iso8601() {
    T_Qor_HString hText = nullptr;
    EXPECT_EQ(Qor_StringCreateNullString(&hText), e_Qor_Status_Success);
    EXPECT_EQ(Qor_DatetimeFormatIso8601(m_hRecord, hText), e_Qor_Status_Success);
    // The conversion is given no buffer size, so the array must be large enough by itself: the
    // text has 25 characters and its end mark. The return copies it into a std::string before the
    // array goes away.
    char text[64] = {};
    Qor_StringConvertStringToAscii(hText, text);
    Qor_StringDestroy(&hText);
    return text;
  }

  T_Qor_Datetime m_hRecord = nullptr;
};

T_Qor_UInt64 ClockMs() {
  T_Qor_UInt32 high = 0, low = 0;
  EXPECT_EQ(Qor_DatetimeGetCurrentMilliseconds(&high, &low), e_Qor_Status_Success);
  // The high word is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
  // undefined.
  return (T_Qor_UInt64{high} << 32) | low;
}

// Local wall time in ms since 1970 as the C library sees it.
T_Qor_Int64 LocalWallMs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  // tm_gmtoff is the offset east of UTC in seconds, daylight saving included. Adding it makes the
  // count read as local wall time: at UTC+2 the result is 7200000 ms ahead of the UTC count.
  return (now.tv_sec + local.tm_gmtoff) * 1000LL + now.tv_nsec / 1000000;
}

// ---- calendar arithmetic ------------------------------------------------------

TEST(CalendarArithmetic, MillisecondsAndFieldsConvertBothWays) {
  struct Case {
    T_Qor_UInt64 ms;
    T_Qor_DatetimeRecord fields;
  };
  // The fields stand in the order year, month, weekday, day, then the time. Weekdays count from
  // Sunday as 0, so 1 January 1970, a Thursday, has 4, and 28 February 2100, a Sunday, has 0.
  const Case cases[] = {
      {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {1342692303000ull, {2012, 7, 4, 19, 10, 5, 3, 0}},
      {951782400123ull, {2000, 2, 2, 29, 0, 0, 0, 123}},      // leap day of a 400-year
      {4107542399999ull, {2100, 2, 0, 28, 23, 59, 59, 999}},  // 2100 is no leap year
      {4294967295000ull, {2106, 2, 0, 7, 6, 28, 15, 0}},      // beyond 32-bit seconds
  };
  for (const Case& c : cases) {
    T_Qor_DatetimeRecord fields{};
    ASSERT_TRUE(Qor_CalendarFromMilliseconds(c.ms, &fields)) << c.ms;
    EXPECT_EQ(fields.year, c.fields.year) << c.ms;
    EXPECT_EQ(fields.month, c.fields.month) << c.ms;
    EXPECT_EQ(fields.day, c.fields.day) << c.ms;
    EXPECT_EQ(fields.dayOfWeek, c.fields.dayOfWeek) << c.ms;
    EXPECT_EQ(fields.hour, c.fields.hour) << c.ms;
    EXPECT_EQ(fields.minute, c.fields.minute) << c.ms;
    EXPECT_EQ(fields.second, c.fields.second) << c.ms;
    EXPECT_EQ(fields.milliseconds, c.fields.milliseconds) << c.ms;
    // The way back starts from the expected fields, not the computed ones, so an error in one
    // direction cannot cancel an error in the other.
    T_Qor_UInt64 back = 0;
    ASSERT_TRUE(Qor_CalendarToMilliseconds(c.fields, &back));
    EXPECT_EQ(back, c.ms);
  }
}

TEST(CalendarArithmetic, ImpossibleOrUnrepresentableTimesAreRefused) {
  // Apart from the last, each row breaks one limit: a day its month lacks, month 13, hour 24 or
  // 1000 milliseconds. The last is a valid date one millisecond before the count begins, which an
  // unsigned result cannot express.
  const T_Qor_DatetimeRecord refused[] = {
      {2011, 2, 0, 29, 0, 0, 0, 0},  // no leap year
      {2012, 13, 0, 1, 0, 0, 0, 0},       {2012, 4, 0, 31, 0, 0, 0, 0},
      {2012, 1, 0, 1, 24, 0, 0, 0},       {2012, 1, 0, 1, 0, 0, 0, 1000},
      {1969, 12, 0, 31, 23, 59, 59, 999},  // before 1970 has no count since 1970
  };
  for (const T_Qor_DatetimeRecord& r : refused) {
    T_Qor_UInt64 ms = 0;
    EXPECT_FALSE(Qor_CalendarToMilliseconds(r, &ms)) << r.year << "-" << r.month << "-" << r.day;
  }
  T_Qor_DatetimeRecord fields{};
  // The largest 64-bit count lies more than 500 million years ahead, far past any year the 16-bit
  // date getter could return.
  EXPECT_FALSE(Qor_CalendarFromMilliseconds(~0ull, &fields));
}

TEST(NtpTime, FractionOfTheSecondAndWholeSeconds) {
  struct Case {
    T_Qor_UInt64 ms;
    T_Qor_UInt32 seconds, fraction;
  };
  // Seconds count from 1900, which is 2208988800 before 1970, and the fraction is in units of
  // 1/2^32 second. So 1500 ms gives 2208988800 + 1 and half of 2^32, 2147483648. For 999 ms the
  // product is 4290672328.704, and the expected value drops the part after the point.
  const Case cases[] = {
      {1500, 2208988801u, 2147483648u},
      {2000, 2208988802u, 1u},  // a whole second carries fraction 1, not 0
      {999, 2208988800u, 4290672328u},
  };
  for (const Case& c : cases) {
    T_Qor_UInt32 seconds = 0, fraction = 0;
    Qor_NtpFromUtcMilliseconds(c.ms, &seconds, &fraction);
    EXPECT_EQ(seconds, c.seconds) << c.ms;
    EXPECT_EQ(fraction, c.fraction) << c.ms;
  }
}

TEST(Iso8601Text, SignAndOffsetOfTheZone) {
  // The formatter prints the fields as they are and only appends the offset, given in minutes:
  // 10:05:03 stays the same in each case. For -330 the sign is written first, then 330 splits into
  // 5 hours and 30 minutes.
  const T_Qor_DatetimeRecord at{2012, 7, 4, 19, 10, 5, 3, 0};
  struct Case {
    T_Qor_Int32 offset;
    const char* text;
  };
  const Case cases[] = {{120, "2012-07-19T10:05:03+02:00"},
                        {-330, "2012-07-19T10:05:03-05:30"},
                        {0, "2012-07-19T10:05:03+00:00"}};
  for (const Case& c : cases) {
    char text[40];
    EXPECT_GT(Qor_FormatIso8601Text(at, c.offset, text, sizeof text), 0);
    EXPECT_STREQ(text, c.text);
  }
  // The full text needs 26 bytes with its end mark, so 10 cannot hold it and the call must report
  // -1 instead of a length.
  char tooSmall[10];
  EXPECT_EQ(Qor_FormatIso8601Text(at, 0, tooSmall, sizeof tooSmall), -1);
}

// ---- the record ---------------------------------------------------------------

TEST_F(DatetimeTest, NewRecordHoldsTheFirstOf2009) {
  // The milliseconds start at 99 so that the later check for 0 proves the getter wrote them.
  T_Qor_UInt16 day = 0, month = 0, year = 0, weekday = 0, ms = 99;
  ASSERT_EQ(Qor_DatetimeGetDate(m_hRecord, &day, &month, &year), e_Qor_Status_Success);
  EXPECT_EQ(year, 2009);
  EXPECT_EQ(month, 1);
  EXPECT_EQ(day, 1);
  ASSERT_EQ(Qor_DatetimeGetDayOfWeek(m_hRecord, &weekday), e_Qor_Status_Success);
  EXPECT_EQ(weekday, 7) << "a stored 0 reads as Sunday, 7";
  ASSERT_EQ(Qor_DatetimeGetTime(m_hRecord, nullptr, nullptr, nullptr, &ms), e_Qor_Status_Success);
  EXPECT_EQ(ms, 0);
}

TEST_F(DatetimeTest, SecondsAndMillisecondsRoundTrip) {
  SetSeconds(0);
  // The nines would show a getter that left its output alone. All three parts are unsigned, so
  // their sum is 0 only if each one is.
  T_Qor_UInt16 hour = 9, minute = 9, second = 9, year = 0;
  Qor_DatetimeGetDate(m_hRecord, nullptr, nullptr, &year);
  Qor_DatetimeGetTime(m_hRecord, &hour, &minute, &second, nullptr);
  EXPECT_EQ(year, 1970);
  EXPECT_EQ(hour + minute + second, 0);
  T_Qor_UInt32 seconds = 1;
  ASSERT_EQ(Qor_DatetimeToSeconds(m_hRecord, &seconds), e_Qor_Status_Success);
  EXPECT_EQ(seconds, 0u);

  // 2106-02-07 06:28:16.250 needs the high word.
  ASSERT_EQ(Qor_DatetimeFromMilliseconds(m_hRecord, 0x3E8, 0x00000FA), e_Qor_Status_Success);
  T_Qor_UInt32 high = 0, low = 0;
  ASSERT_EQ(Qor_DatetimeToMilliseconds(m_hRecord, &high, &low), e_Qor_Status_Success);
  EXPECT_EQ(high, 0x3E8u);
  EXPECT_EQ(low, 0xFAu);
  // A count this large has no representable calendar date, so the record refuses it just as the
  // bare conversion does.
  EXPECT_EQ(Qor_StatusCode(Qor_DatetimeFromMilliseconds(m_hRecord, 0xFFFFFFFF, 0)),
            e_Qor_Status_UnknownFailure);
}

TEST_F(DatetimeTest, DifferenceIsTheSameInEitherOrder) {
  T_Qor_Datetime hOther = nullptr;
  ASSERT_EQ(Qor_DatetimeCreate(&hOther), e_Qor_Status_Success);
  SetSeconds(1325376000);                                   // 2012-01-01 00:00:00
  Qor_DatetimeFromSeconds(hOther, 1325376000 + 86400 + 1);  // 2012-01-02 00:00:01
  // Each order gets a new duration, so nothing left from the first pass can make the second one
  // succeed. The gap is 86401 seconds; GetTime returns only what remains after whole days, hence 1
  // second and zeros elsewhere.
  for (bool swapped : {false, true}) {
    T_Qor_Duration hDuration = nullptr;
    ASSERT_EQ(Qor_DurationCreate(&hDuration), e_Qor_Status_Success);
    ASSERT_EQ(swapped ? Qor_DatetimeGetDifference(hOther, m_hRecord, hDuration)
                      : Qor_DatetimeGetDifference(m_hRecord, hOther, hDuration),
              e_Qor_Status_Success);
    T_Qor_UInt32 hours = 9, minutes = 9, seconds = 9, ms = 9;
    Qor_DurationGetTime(hDuration, &hours, &minutes, &seconds, &ms);
    EXPECT_EQ(hours + minutes + ms, 0u);
    EXPECT_EQ(seconds, 1u) << "the whole day goes to the days, one second is left";
    Qor_DurationDestroy(&hDuration);
  }
  Qor_DatetimeDestroy(&hOther);
}

TEST_F(DatetimeTest, NullHandlesAndAddressesAreRefused) {
  // A null handle and a null output address give different codes. The outputs in the first call
  // are valid, so only the handle can be the cause there. The date and time getters do accept null
  // for parts the caller does not want, as other tests here use.
  T_Qor_UInt16 value = 0;
  T_Qor_UInt32 word = 0;
  EXPECT_EQ(Qor_StatusCode(Qor_DatetimeGetDate(nullptr, &value, &value, &value)),
            e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StatusCode(Qor_DatetimeFromSeconds(nullptr, 0)), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StatusCode(Qor_DatetimeGetDayOfWeek(m_hRecord, nullptr)), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_DatetimeToMilliseconds(m_hRecord, &word, nullptr)),
            e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_DatetimeGetCurrentMilliseconds(nullptr, &word)),
            e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_DatetimeGetNtpTime(&word, nullptr)), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_DatetimeCreate(nullptr)), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_DatetimeDestroy(nullptr)), e_Qor_Status_NullPointer);
}

// ---- zones ------------------------------------------------------------------------

TEST_F(DatetimeTest, Iso8601CarriesTheOffsetTrueAtThatTimeDaylightSavingIncluded) {
  struct Case {
    const char* zone;
    T_Qor_UInt32 seconds;
    const char* text;
  };
  // In these zone strings a positive number means west of UTC, the reverse of the ISO sign: 5:30
  // becomes -05:30. CEST runs from the last Sunday of March to the last Sunday of October. The
  // seconds are taken as wall time, so every row reads 10:05:03 and only date and offset vary.
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1342692303, "2012-07-19T10:05:03+02:00"},  // summer
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1326967503, "2012-01-19T10:05:03+01:00"},  // winter
      {"<-0530>5:30", 1342692303, "2012-07-19T10:05:03-05:30"},
      {"UTC0", 1342692303, "2012-07-19T10:05:03+00:00"},
  };
  for (const Case& c : cases) {
    // The zone must be in force before the text is made, because the offset is looked up for the
    // record's own date. The scope ends with each pass, so no row inherits the zone of the one
    // before.
    ZoneScope zone(c.zone);
    SetSeconds(c.seconds);
    EXPECT_EQ(Iso8601(), c.text) << c.zone;
  }
}

TEST(ZoneOffset, IsTheStandardOffsetWithoutDaylightSaving) {
  ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
  T_Qor_Int16 minutes = 0;
  ASSERT_EQ(Qor_DatetimeGetZoneOffset(&minutes), e_Qor_Status_Success);
  // The answer is 60 in summer too, so this test does not depend on the day it runs; the ISO text,
  // by contrast, would carry +02:00 then.
  EXPECT_EQ(minutes, 60);
  ZoneScope west("<-0530>5:30");
  ASSERT_EQ(Qor_DatetimeGetZoneOffset(&minutes), e_Qor_Status_Success);
  EXPECT_EQ(minutes, -330);
}

// ---- the running clock -----------------------------------------------------------

TEST(MillisecondClock, ShowsTheLocalWallTimeAcrossPeriodChanges) {
  ASSERT_EQ(Qor_DatetimeClockStart(0), e_Qor_Status_Success);  // forget zones of earlier tests
  ASSERT_EQ(Qor_DatetimeClockStart(50), e_Qor_Status_Success);
  EXPECT_NEAR(static_cast<double>(ClockMs()), static_cast<double>(LocalWallMs()), 1000.0);
  T_Qor_UInt64 before = ClockMs();
  ASSERT_EQ(Qor_DatetimeClockStart(2), e_Qor_Status_Success);
  // Ten periods of 2 ms, enough for the count to pass the earlier reading even though it moves in
  // steps.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  T_Qor_UInt64 after = ClockMs();
  EXPECT_GT(after, before) << "a new period keeps counting forward";
  EXPECT_NEAR(static_cast<double>(after), static_cast<double>(LocalWallMs()), 1000.0);
  T_Qor_UInt32 seconds = 0;
  Qor_DatetimeGetCurrentSeconds(&seconds);
  EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(after / 1000), 2.0);
}

TEST(MillisecondClock, NtpTimeIsUtcWhateverTheLocalZone) {
  ZoneScope zone("<+05>-5");
  // Stopping first makes the next start read the zone just set. The clock is still running on this
  // zone when the test ends, which is why later tests that compare with local time stop it before
  // they start.
  ASSERT_EQ(Qor_DatetimeClockStart(0), e_Qor_Status_Success);
  ASSERT_EQ(Qor_DatetimeClockStart(2), e_Qor_Status_Success);
  T_Qor_UInt32 seconds = 0, fraction = 0;
  ASSERT_EQ(Qor_DatetimeGetNtpTime(&seconds, &fraction), e_Qor_Status_Success);
  // 2208988800 is the number of seconds from 1900 to 1970. The local clock must be 5 * 3600
  // seconds ahead of UTC here, so NTP time built from it without removing the offset would miss by
  // 18000, far beyond the tolerance of 2.
  double utcNow = static_cast<double>(time(nullptr)) + 2208988800.0;
  EXPECT_NEAR(static_cast<double>(seconds), utcNow, 2.0);
  EXPECT_NEAR(static_cast<double>(ClockMs() / 1000), static_cast<double>(time(nullptr) + 5 * 3600),
              2.0)
      << "the millisecond clock itself stays local";
}

TEST(MillisecondClock, StopFreezesItAndTheNextStartReadsTheWallClockAgain) {
  ASSERT_EQ(Qor_DatetimeClockStart(0), e_Qor_Status_Success);  // forget zones of earlier tests
  ASSERT_EQ(Qor_DatetimeClockStart(2), e_Qor_Status_Success);
  ASSERT_EQ(Qor_DatetimeClockStart(0), e_Qor_Status_Success);
  T_Qor_UInt64 frozen = ClockMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ClockMs(), frozen);
  T_Qor_Datetime hRecord = nullptr;  // a new record starts a stopped clock
  ASSERT_EQ(Qor_DatetimeCreate(&hRecord), e_Qor_Status_Success);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_GT(ClockMs(), frozen);
  EXPECT_NEAR(static_cast<double>(ClockMs()), static_cast<double>(LocalWallMs()), 1000.0);
  Qor_DatetimeDestroy(&hRecord);
}

size_t ThreadCount() {
  size_t count = 0;
  // Linux lists one entry here for each thread of the process.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Nothing wakes to keep the clock: its values come from the system clocks
// when read, so a running clock adds no thread, and the media counter still
// moves in whole periods.
TEST(MillisecondClock, ARunningClockHasNoThreadOfItsOwnAndCountsWholePeriods) {
  ASSERT_EQ(Qor_DatetimeClockStart(0), e_Qor_Status_Success);
  // Counted while the clock is stopped, so a thread added by the start would show as a rise.
  const size_t before = ThreadCount();
  ASSERT_EQ(Qor_DatetimeClockStart(50), e_Qor_Status_Success);
  // A thread an earlier case of this process let go may still be ending
  // meanwhile: the count may fall, never rise.
  EXPECT_LE(ThreadCount(), before);
  // At 50 ms a period, 120 ms hold two whole periods: the counter must show at least 100 and a
  // multiple of 50, never 120 itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  T_Qor_UInt32 high = 1, low = 1;
  ASSERT_EQ(Qor_DatetimeMediaReferenceTime64Bits(&high, &low), e_Qor_Status_Success);
  EXPECT_EQ(low % 50, 0u);
  EXPECT_GE(low, 100u);
  EXPECT_NEAR(static_cast<double>(ClockMs()), static_cast<double>(LocalWallMs()), 1000.0);
  ASSERT_EQ(Qor_DatetimeClockStart(0), e_Qor_Status_Success);
  ASSERT_EQ(Qor_DatetimeMediaReferenceTime64Bits(&high, &low), e_Qor_Status_Success);
  EXPECT_EQ(low, 0u) << "a stopped clock has no media time";
}

TEST(MillisecondClock, MediaCounterRestartsWithTheClockAndAdvances) {
  ASSERT_EQ(Qor_DatetimeClockStart(2), e_Qor_Status_Success);
  T_Qor_UInt32 high = 1, low = 0;
  ASSERT_EQ(Qor_DatetimeMediaReferenceTime64Bits(&high, &low), e_Qor_Status_Success);
  EXPECT_EQ(high, 0u);
  EXPECT_LT(low, 1000u) << "restarted at the clock start";
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  T_Qor_UInt32 later = 0;
  Qor_DatetimeMediaReferenceTime64Bits(&high, &later);
  EXPECT_GT(later, low);
}

TEST(MillisecondClock, ANewRecordLeavesARunningClockAlone) {
  ASSERT_EQ(Qor_DatetimeClockStart(2), e_Qor_Status_Success);
  // Lets the media counter move well away from 0; a restart caused by the new record would then
  // show as a smaller second reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  T_Qor_UInt32 high = 0, before = 0, after = 0;
  Qor_DatetimeMediaReferenceTime64Bits(&high, &before);
  T_Qor_Datetime hRecord = nullptr;
  ASSERT_EQ(Qor_DatetimeCreate(&hRecord), e_Qor_Status_Success);
  Qor_DatetimeMediaReferenceTime64Bits(&high, &after);
  EXPECT_GE(after, before) << "a restart would have reset the media counter and the 2 ms tick";
  Qor_DatetimeDestroy(&hRecord);
}

TEST(MonotonicClock, NeverGoesBack) {
  T_Qor_UInt64 previous = 0;
  for (int i = 0; i < 1000; ++i) {
    T_Qor_UInt64 now = 0;
    ASSERT_EQ(Qor_DatetimeGetMonotonicMilliseconds(&now), e_Qor_Status_Success);
    // Equal readings are allowed, since many passes of this loop fall within the same millisecond.
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST(RandomNumbers, StayBelowTheCappedRange) {
  ASSERT_EQ(Qor_DatetimeClockStart(2), e_Qor_Status_Success);
  struct Case {
    T_Qor_Int32 range;
    T_Qor_UInt32 bound;
  };
  // The bound is exclusive. A range of 100000 is capped so that results stay below 65535, while 0
  // and -5 act like a range of 1, which leaves 0 as the sole result.
  for (Case c : {Case{1, 1}, Case{100, 100}, Case{100000, 65535}, Case{0, 1}, Case{-5, 1}}) {
    for (int i = 0; i < 2000; ++i) {
      // Starts above every bound, so a call that reports success without writing a number fails
      // the check.
      T_Qor_UInt32 value = 0xFFFFFFFF;
      ASSERT_EQ(Qor_GenerateRandomNumber(c.range, &value), e_Qor_Status_Success);
      ASSERT_LT(value, c.bound) << "range " << c.range;
    }
  }
}

}  // namespace
