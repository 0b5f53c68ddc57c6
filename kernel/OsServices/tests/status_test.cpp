// Status texts and the warning reporter.
#include <gtest/gtest.h>

#include <string>

#include "captured_log_test.h"
#include "qor_status.h"

namespace {

// The table covers both edges of the text range: 3 and 85 lie just outside the run from 4 to 84,
// and 63 is a hole inside it. Codes 13 and 33 share "Timeout", so a text cannot be mapped back to
// a single code.
TEST(StatusText, CodesAnswerTheirTextsAndUnknownCodesUnknownError) {
  struct Case {
    T_Qor_Status status;
    const char* text;
  };
  const Case cases[] = {
      {4, "Already at maximum value"},
      {10, "Success"},
      {Qor_StatusMake(10, 1), "Success"},  // only the low 16 bits count
      {13, "Timeout"},
      {33, "Timeout"},
      {19, "Configuration error"},
      {65, " Requested Services Not Enabled"},
      {83, "Disk Space not available"},
      {84, "Incorrect DMR (Ims_Config.txt) Version"},
      {0, "Unknown Error"},
      {3, "Unknown Error"},
      {63, "Unknown Error"},
      {85, "Unknown Error"},
      {88, "Setting missing: OutboundProxyName"},
      {91, "Transport failure: SIP port in use"},
      {92, "Transport failure: local address refused"},
      {93, "Unknown Error"},
      {0xFFFF, "Unknown Error"},
  };
  for (const Case& c : cases) EXPECT_STREQ(Qor_StatusGetText(c.status), c.text) << c.status;
  EXPECT_TRUE(Qor_IsSuccess(Qor_StatusMake(10, 1)));
}

TEST(StatusText, EveryCodeFrom4To84ButTheGapHasItsOwnText) {
  for (T_Qor_UInt16 code = 4; code <= 84; ++code) {
    // Both sides are booleans, so the check fails if 63 gains a text as well as if another code in
    // the range loses its own.
    EXPECT_EQ(std::string(Qor_StatusGetText(code)) == "Unknown Error", code == 63) << code;
  }
}

using WarningTest = CapturedLogTest;

TEST_F(WarningTest, WarningGoesToTheDebuggerAndTheLogAsALevelZeroText) {
  testing::internal::CaptureStderr();
  Qor_ReportWarning("core/record_store.cpp", 585, "Warning", e_Qor_Status_InvalidHandle,
                    "(phHandle != NULL)");
  std::string output = testing::internal::GetCapturedStderr();
  const std::string expected =
      "Error.Warning[Invalid handle] @ core/record_store.cpp(585):(phHandle != NULL)";
  // The debugger line ends in a newline that the log record does not carry, which is why the last
  // check compares with the bare text.
  EXPECT_EQ(output, expected + "\n");
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 1u);
  // Byte 0 is the record kind and byte 1 the level. The 16-bit fields after them hold module,
  // source line and function number, and the text starts at byte 21, behind its length byte.
  EXPECT_EQ(traces[0][0], 2);
  EXPECT_EQ(traces[0][1], 0);
  EXPECT_EQ(Le16(traces[0], 2), e_Qor_Module_Print);
  EXPECT_EQ(Le16(traces[0], 4), 585);
  EXPECT_EQ(Le16(traces[0], 6), 0);
  EXPECT_EQ(std::string(traces[0].begin() + 21, traces[0].end()), expected);
}

TEST_F(WarningTest, LineIsCutTo16BitsAndTheTextTo254Characters) {
  std::string expression(300, 'e');
  testing::internal::CaptureStderr();
  Qor_ReportWarning("f.cpp", 65536 + 7, "Failure", 999, expression.c_str());
  std::string output = testing::internal::GetCapturedStderr();
  const std::string start = "Error.Failure[Unknown Error] @ f.cpp(7):";
  // The prefix takes 40 characters, so 214 of the 300 letters fit before the cut at 254; the
  // newline comes on top.
  ASSERT_EQ(output.size(), 254u + 1u);
  EXPECT_EQ(output.substr(0, start.size()), start);
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(Le16(traces[0], 4), 7);
  EXPECT_EQ(traces[0][20], 254);
}

TEST(WarningWithoutLog, StillReachesTheDebuggerOutput) {
  testing::internal::CaptureStderr();
  Qor_ReportWarning("f.cpp", 1, "Warning", 11, "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error.Warning[Unknown failure] @ f.cpp(1):x\n");
}

}  // namespace
