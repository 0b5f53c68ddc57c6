// Durations: whole days carry out of the milliseconds, and the time of day
// reads from the milliseconds alone.
#include <gtest/gtest.h>

#include "qor_duration.h"

namespace {

// Ties one duration handle to a scope, so an ASSERT that returns early from a test still destroys
// it through the destructor.
struct OwnedDuration {
  T_Qor_Duration h = nullptr;
  OwnedDuration() { Qor_DurationCreate(&h); }
  ~OwnedDuration() { Qor_DurationDestroy(&h); }
};

TEST(Duration, MillisecondsCarryWholeDaysAndReadBackAsTimeOfDay) {
  struct Case {
    T_Qor_UInt32 milliseconds;
    T_Qor_UInt32 hours, minutes, seconds, ms;
  };
  // The last case is the largest 32-bit value: 49 days take 4233600000 ms and leave 61367295,
  // which is 17 h (61200000), 2 min (120000), 47 s and 295 ms.
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {90000000, 1, 0, 0, 0},  // 1 day + 1 hour
      {86399999, 23, 59, 59, 999},
      {86400000, 0, 0, 0, 0},  // exactly one day
      {3723004, 1, 2, 3, 4},
      {4294967295u, 17, 2, 47, 295},  // 49 days + 17:02:47.295
  };
  for (const Case& c : cases) {
    OwnedDuration d;
    ASSERT_EQ(Qor_DurationSetMilliseconds(d.h, c.milliseconds), e_Qor_Status_Success);
    // No case expects 99 in any field, so an output that the call fails to write shows up as a
    // mismatch.
    T_Qor_UInt32 h = 99, m = 99, s = 99, ms = 99;
    ASSERT_EQ(Qor_DurationGetTime(d.h, &h, &m, &s, &ms), e_Qor_Status_Success);
    EXPECT_EQ(h, c.hours) << c.milliseconds;
    EXPECT_EQ(m, c.minutes) << c.milliseconds;
    EXPECT_EQ(s, c.seconds) << c.milliseconds;
    EXPECT_EQ(ms, c.ms) << c.milliseconds;
  }
}

TEST(Duration, OutputsMayBeLeftOutAndNullHandlesAreRefused) {
  OwnedDuration d;
  ASSERT_EQ(Qor_DurationSetDays(d.h, 3), e_Qor_Status_Success);
  ASSERT_EQ(Qor_DurationSetMilliseconds(d.h, 61000), e_Qor_Status_Success);
  T_Qor_UInt32 minutes = 0;
  // 61000 ms is one minute and one second; the three days set before it must not show in the
  // minutes.
  ASSERT_EQ(Qor_DurationGetTime(d.h, nullptr, &minutes, nullptr, nullptr), e_Qor_Status_Success);
  EXPECT_EQ(minutes, 1u);

  EXPECT_EQ(Qor_DurationGetTime(nullptr, nullptr, nullptr, nullptr, nullptr),
            e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_DurationSetDays(nullptr, 1), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_DurationSetMilliseconds(nullptr, 1), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_DurationCreate(nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_DurationDestroy(nullptr), e_Qor_Status_NullPointer);
  // A valid pointer to a null handle is accepted, unlike the null pointer just above.
  T_Qor_Duration gone = nullptr;
  EXPECT_EQ(Qor_DurationDestroy(&gone), e_Qor_Status_Success);
}

}  // namespace
