// Start and stop through the real ServiceManager: the start is reported on
// the timer worker, at least 10 ms after the kit started; a second start
// while the SIP thread runs answers 11; a line behind a symmetric or unknown
// NAT cannot start; stop calls fnDone once, also without an adapter. While
// it runs, sipp on loopback gets the adapter's answers out of any dialog.
#include <signal.h>

#include <fstream>
#include <iterator>

#include "running_adapter.h"

extern char** environ;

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
  EXPECT_GE(reports_.startedAt - startCalled_, std::chrono::milliseconds(10));
  Reports second;
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_StatusCode(Qor_SipAdapterStart(Reports::OnStarted, &second, 0)));
  Stop(adapter);
  EXPECT_EQ(1, reports_.done);
  EXPECT_EQ(0, second.started);
}

constexpr const char* kTshark = "/usr/bin/tshark";

// Starts a program with its output into a file; its pid, or 0.
pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Finish(pid_t pid, int signal) {
  if (signal != 0) kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A capture on lo of the adapter's port while the scenario runs; tshark's
// dissectors must find nothing malformed in it.
TEST_F(AdapterStart, SippGetsTheAnswersToRequestsOutOfAnyDialogAndTsharkFindsThemWellFormed) {
  if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  const bool bCapture = access(kTshark, X_OK) == 0 && geteuid() == 0;
  const std::string capture = std::filesystem::current_path().string() + "/run.pcapng";
  pid_t tshark = 0;
  if (bCapture) {
    tshark = Spawn({kTshark, "-i", "lo", "-f", "udp port " + std::to_string(port_), "-w", capture},
                   "/dev/null");
    for (int i = 0;
         i < 200 && (!std::filesystem::exists(capture) || std::filesystem::file_size(capture) == 0);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  T_Qor_HSipAdapter adapter = Start();
  ASSERT_NE(nullptr, adapter);
  EXPECT_EQ(0, RunSippAsProxy("uac_out_of_dialog.xml"));
  Stop(adapter);
  if (!bCapture) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Finish(tshark, SIGINT);
  const std::string report = capture + ".txt";
  Finish(
      Spawn({kTshark, "-r", capture, "-Y", "_ws.malformed || _ws.expert.severity >= \"Warning\""},
            report),
      0);
  EXPECT_EQ("", Contents(report));
  const std::string all = capture + ".all";
  Finish(Spawn({kTshark, "-r", capture, "-Y", "sip"}, all), 0);
  EXPECT_NE(std::string::npos, Contents(all).find("Status: 200")) << "the capture holds no answer";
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
