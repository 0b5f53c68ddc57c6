// Start and stop through the real ServiceManager: the start is reported on
// the timer worker once the kit started, without a fixed wait; a second start
// while the SIP thread runs answers 11; a line behind a symmetric or unknown
// NAT cannot start; stop calls fnDone once, also without an adapter. While
// it runs, sipp on loopback gets the adapter's answers out of any dialog.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "peer_process.h"
#include "running_adapter.h"

namespace {

using namespace sip_adapter_test;
using AdapterStart = RunningAdapter;

TEST_F(AdapterStart, TheStartIsReportedOnTheTimerWorkerAndASecondStartIsRefusedUntilStopped) {
  T_Qor_UInt32 self = 0;
  Qor_GetCurrentThreadId(&self);
  T_Qor_HSipAdapter adapter = Start();
  ASSERT_NE(nullptr, adapter);
  EXPECT_EQ(e_Qor_Status_Success, reports_.status);
  EXPECT_NE(self, reports_.startedThread);
  EXPECT_GE(reports_.startedAt, startCalled_);
  Reports second;
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_StatusCode(Qor_SipAdapterStart(Reports::OnStarted, &second, 0)));
  Stop(adapter);
  EXPECT_EQ(1, reports_.done);
  EXPECT_EQ(0, second.started);
}

// A capture on lo of the adapter's port while the scenario runs; tshark's
// dissectors must find nothing malformed in it.
TEST_F(AdapterStart, SippGetsTheAnswersToRequestsOutOfAnyDialogAndTsharkFindsThemWellFormed) {
  if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  // Without tshark the test would pass having judged nothing.
  if (access(kTsharkPath, X_OK) != 0 || geteuid() != 0)
    GTEST_SKIP() << "tshark is not installed, or cannot capture without root";
  LoopbackCapture capture(std::filesystem::current_path().string(), port_);
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  T_Qor_HSipAdapter adapter = Start();
  ASSERT_NE(nullptr, adapter);
  EXPECT_EQ(0, RunSippAsProxy("uac_out_of_dialog.xml"));
  Stop(adapter);
  EXPECT_EQ(std::vector<std::string>{}, capture.Flagged());
  EXPECT_FALSE(capture.Fields("sip.Status-Code == 200", {"frame.number"}).empty())
      << "the capture holds no answer";
}

TEST_F(AdapterStart, ALineBehindASymmetricOrUnknownNatCannotStart) {
  // The STUN classes as the ServiceManager stores them: 6 symmetric, 5 unknown.
  for (T_Qor_Int32 stunClass : {6, 5}) {
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetLineNatType(world_.manager, 0, stunClass));
    EXPECT_EQ(e_Qor_Status_NotSupported,
              Qor_StatusCode(Qor_SipAdapterStart(Reports::OnStarted, &reports_, 0)))
        << stunClass;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(0, reports_.started);
}

TEST_F(AdapterStart, StopWithoutAnAdapterCallsDoneOnceFromAnotherThread) {
  T_Qor_UInt32 self = 0;
  Qor_GetCurrentThreadId(&self);
  Qor_SipAdapterStop(nullptr, Reports::OnDone, &reports_);
  ASSERT_TRUE(reports_.Wait([&] { return reports_.done > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(1, reports_.done);
  EXPECT_NE(self, reports_.doneThread);
}

}  // namespace
