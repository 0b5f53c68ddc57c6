// The history's words for each outcome and for durations, as the page
// shows them live and after a restart.
#include <gtest/gtest.h>

#include "history_text.h"

namespace {

TEST(HistoryText, EachCallOutcomeHasOneTextByDirection) {
  struct Case {
    int state;
    bool outgoing;
    const char* text;
  };
  // The failed calls get their codes from CallFailedState, so they follow the base if it changes,
  // while 6 to 10 are written out. 200 and 700 fall on either side of the accepted statuses, and
  // -1 lies below the base.
  const Case cases[] = {
      {6, true, "Call ended"},
      {6, false, "Call ended"},
      {7, false, "Missed call"},
      {7, true, "Not answered"},
      {10, false, "Declined"},
      {10, true, "Declined by the other party"},
      {CallFailedState(486), true, "Failed: Busy (486)"},
      {CallFailedState(404), true, "Failed: Not found (404)"},
      {CallFailedState(503), true, "Failed: Server failure (503)"},
      // Running, or what no writer gives, shows nothing.
      {9, true, ""},
      {8, false, ""},
      {CallFailedState(200), true, ""},
      {CallFailedState(700), true, ""},
      {-1, true, ""},
  };
  // The text function returns a std::string, so the comparison is of characters, not pointers; the
  // state is printed because all cases fail at this same line.
  for (const Case& c : cases) EXPECT_EQ(CallOutcomeText(c.state, c.outgoing), c.text) << c.state;
}

TEST(HistoryText, ATransferSaysWhichWayItWentAndWhetherItArrived) {
  EXPECT_EQ(TransferOutcomeText(false, 4, true), "File sent");
  EXPECT_EQ(TransferOutcomeText(false, 4, false), "File received");
  EXPECT_EQ(TransferOutcomeText(false, 5, true), "File not sent");
  EXPECT_EQ(TransferOutcomeText(false, 5, false), "File not received");
  EXPECT_EQ(TransferOutcomeText(true, 4, false), "Image received");
  EXPECT_EQ(TransferOutcomeText(true, 5, true), "Image not sent");
  // A state that is neither 4 nor 5 must give no words at all, not "not sent".
  EXPECT_EQ(TransferOutcomeText(false, 0, true), "");
}

TEST(HistoryText, DurationsReadInTheirLargestTwoUnits) {
  struct Case {
    uint64_t ms;
    const char* text;
  };
  // Fractions are cut, not rounded: 59999 ms stays at 59 s. The largest value checks that nothing
  // overflows: its 18446744073709551 s leave 1551 s after the full hours, hence 25 min.
  const Case cases[] = {
      {0, "0 s"},          {999, "0 s"},           {12000, "12 s"},
      {59999, "59 s"},     {60000, "1 min 0 s"},   {72000, "1 min 12 s"},
      {3599000, "59 min 59 s"}, {3600000, "1 h 0 min"}, {3720000 + 59000, "1 h 2 min"},
      {25 * 3600000ULL, "25 h 0 min"}, {UINT64_MAX, "5124095576030 h 25 min"},
  };
  for (const Case& c : cases) EXPECT_EQ(DurationText(c.ms), c.text) << c.ms;
}

}  // namespace
