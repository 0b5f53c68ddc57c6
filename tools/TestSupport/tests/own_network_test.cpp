// The test main's two promises: each test program has a network of its own,
// and under CI a skip fails unless the machine is the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "machine_limit.h"
#include "own_network.h"
#include "sipp_run.h"
#include "source_path.h"

namespace {

std::string NetworkOf(const std::string& process) {
  char link[256] = {};
  const ssize_t n = readlink(("/proc/" + process + "/ns/net").c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : "";
}

TEST(OwnNetwork, TheProgramRunsInANamespaceOfItsOwnWithItsLoopbackUp) {
  ASSERT_EQ(OwnNetworkRefusal(), "");
  EXPECT_NE(NetworkOf("self"), NetworkOf(std::to_string(getppid())));
  EXPECT_TRUE(LoopbackPortFree(FreeLoopbackPort()));
}

TEST(OwnNetwork, PortRunsAreFreeAlignedAndNeverHandedOutTwice) {
  std::set<int> given;
  for (int count : {1, 4, 1, 2, 4, 3}) {
    const uint16_t usFirst = FreeLoopbackPorts(count);
    ASSERT_NE(usFirst, 0);
    EXPECT_EQ(usFirst % count, 0);
    EXPECT_LT(usFirst + count, EphemeralPortsStart() + 1);
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(LoopbackPortFree(static_cast<uint16_t>(usFirst + i)));
      EXPECT_TRUE(given.insert(usFirst + i).second) << usFirst + i;
    }
  }
}

TEST(CiSkips, OnlyAMachineLimitStaysASkipUnderCi) {
  const struct {
    std::string message;
    bool bUnderCi;
    bool bFails;
  } cases[] = {
      {"sipp (package sip-tester) is not installed", true, true},
      {"sipp (package sip-tester) is not installed", false, false},
      {MachineLimit("this kernel has no ESP transform"), true, false},
      {MachineLimit("no PC/SC reader"), false, false},
      {"", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SkipFails(c.message, c.bUnderCi), c.bFails) << c.message << " " << c.bUnderCi;
}

// Run only by the test below, as a child program of its own.
TEST(SkipProbe, DISABLED_APeerIsMissing) { GTEST_SKIP() << "sipp is not installed"; }
TEST(SkipProbe, DISABLED_TheKernelLacksSomething) {
  GTEST_SKIP() << MachineLimit("this kernel has no ESP transform");
}

// This program run on one probe with CI set or unset: its exit code and output.
std::pair<int, std::string> RunProbe(const std::string& probe, bool bUnderCi) {
  const std::string command = std::string(bUnderCi ? "CI=true" : "env -u CI") +
                              " /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_also_run_disabled_tests --gtest_filter=SkipProbe." +
                              probe + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, output};
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(CiSkips, AMissingPeerFailsUnderCiAndAMachineLimitSkips) {
  const struct {
    const char* probe;
    bool bUnderCi;
    const char* verdict;
    int exit;
  } cases[] = {
      {"DISABLED_APeerIsMissing", true, "[  FAILED  ]", 1},
      {"DISABLED_APeerIsMissing", false, "[  SKIPPED ]", 0},
      {"DISABLED_TheKernelLacksSomething", true, "[  SKIPPED ]", 0},
  };
  for (const auto& c : cases) {
    const auto [exit, output] = RunProbe(c.probe, c.bUnderCi);
    EXPECT_EQ(exit, c.exit) << output;
    EXPECT_NE(output.find(c.verdict), std::string::npos) << output;
    // ctest takes any "[  SKIPPED ]" in the output for a skip, whatever the exit code.
    if (c.exit != 0) {
      EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
    }
  }
}

// Relative to the build folder, as ccache's base_dir leaves it, or absolute:
// either way the path opens from the test's own folder.
TEST(SourcePaths, ASourceFileIsFoundFromTheTestsFolder) {
  const std::filesystem::path self = SourcePath(__FILE__);
  EXPECT_TRUE(std::filesystem::exists(self)) << self;
  EXPECT_EQ(SourcePath(self.c_str()), self);
  EXPECT_EQ(self.filename(), "own_network_test.cpp");
}

}  // namespace
