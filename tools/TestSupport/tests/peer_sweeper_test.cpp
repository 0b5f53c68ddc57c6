// A test program killed by ctest's time limit takes its peers with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "peer_sweeper.h"
#include "wait_until.h"

extern char** environ;

namespace {

pid_t SpawnSleep(char** environment) {
  char sleepPath[] = "/bin/sleep";
  char seconds[] = "300";
  char* argv[] = {sleepPath, seconds, nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, sleepPath, nullptr, nullptr, argv, environment) == 0 ? pid : 0;
}

// posix_spawn may return before the new program's arguments and environment
// show in /proc; both are set up together.
bool Executed(pid_t pid) {
  std::ifstream arguments("/proc/" + std::to_string(pid) + "/cmdline");
  std::string first;
  return std::getline(arguments, first, '\0') && first == "/bin/sleep";
}

// Gone, or a zombie waiting for whoever adopted it.
bool ProcessEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A stand-in for a test program: starts its sweeper and two sleeping peers,
// one with the program's environment and one with an empty one, hands their
// pids over and waits to be killed.
[[noreturn]] void RunTestProgram(int writeEnd) {
  char* noEnvironment[] = {nullptr};
  pid_t pids[2] = {0, 0};
  if (StartPeerSweeper()) {
    pids[0] = SpawnSleep(environ);
    pids[1] = SpawnSleep(noEnvironment);
  }
  if (write(writeEnd, pids, sizeof pids) != static_cast<ssize_t>(sizeof pids)) _exit(1);
  for (;;) pause();
}

}  // namespace

TEST(PeerSweeper, APeerDiesWithItsKilledTestProgramAndAnUnmarkedProcessLives) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) RunTestProgram(ends[1]);
  close(ends[1]);
  pid_t pids[2] = {0, 0};
  ASSERT_EQ(read(ends[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
  close(ends[0]);
  const pid_t peer = pids[0], stranger = pids[1];
  ASSERT_GT(peer, 0);
  ASSERT_GT(stranger, 0);

  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(peer); }));
  EXPECT_FALSE(ProcessEnded(stranger));
  kill(stranger, SIGKILL);
}

TEST(PeerSweeper, OnlyAWholeEnvironmentEntryIsTheMark) {
  const std::string mark = std::string(kPeerMarkName) + "=" + getenv(kPeerMarkName);
  // The running program itself was marked after it started, so its own
  // environment file does not carry the mark.
  EXPECT_FALSE(ProcessCarriesMark(getpid(), mark));
  char* noEnvironment[] = {nullptr};
  std::string longer = mark + "5", prefixed = "X" + mark;
  char* longerValue[] = {longer.data(), nullptr};
  char* longerName[] = {prefixed.data(), nullptr};
  std::string other = "A=1";
  char* whole[] = {other.data(), const_cast<char*>(mark.c_str()), nullptr};
  const struct {
    char** environment;
    bool bMarked;
  } cases[] = {{noEnvironment, false}, {longerValue, false}, {longerName, false}, {whole, true}};
  for (const auto& c : cases) {
    const pid_t pid = SpawnSleep(c.environment);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return Executed(pid); }));
    EXPECT_EQ(ProcessCarriesMark(pid, mark), c.bMarked);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}
