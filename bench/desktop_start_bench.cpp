// Cold start of `ostrel` to its main window mapped, median of five, with an
// empty and a 100,000-row "data.db", beside the floor: a minimal QtWebKit
// window opening the same database, started alike, in turn, on the same
// Xvfb. The figures are the medians and their ratio (goal: under 1 s).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"

extern char** environ;

namespace {

constexpr int kRounds = 5;

// Milliseconds from the start of program (with args) until a window named
// title is mapped; the program is killed then. -1 when none came in 20 s.
double TimeToWindow(const DesktopSession& session, const std::vector<std::string>& args,
                    const std::string& title) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return -1;
  const bool mapped = !session.WaitWindow(title, 20000).empty();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return mapped ? ms : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A fresh home for one start, its data.db made from the schema and rows.
std::string FreshHome(const std::string& below, int rows) {
  const std::string home = below + "/" + std::to_string(rand());
  const std::string data = home + "/.local/share/ostrel";
  Capture("mkdir -p " + data + " && sqlite3 " + data + "/data.db < " DATA_DB_SCHEMA);
  if (rows > 0) {
    Capture("sqlite3 " + data +
            "/data.db 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
            std::to_string(rows) +
            ") INSERT INTO COMMUNICATION_HISTORY (Contact_Id, Number, ServiceType, Direction, "
            "Start_Time) SELECT i % 50, \"sip:peer\" || (i % 50) || \"@example.net\", i % 3, "
            "i % 2, 1700000000 + i FROM n;'");
  }
  return home;
}

}  // namespace

int main() {
  DesktopSession session;
  if (!session.Ready()) {
    fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  for (int rows : {0, 100000}) {
    std::vector<double> ours, floor;
    for (int round = 0; round < kRounds; ++round) {
      const std::string home = FreshHome(session.Home(), rows);
      setenv("HOME", home.c_str(), 1);
      ours.push_back(TimeToWindow(session, {OSTREL_PROGRAM}, "Ostrel"));
      floor.push_back(TimeToWindow(
          session, {FLOOR_PROGRAM, home + "/.local/share/ostrel/data.db"}, "Floor"));
    }
    const double o = Median(ours), f = Median(floor);
    printf("data.db with %6d rows: ostrel %7.1f ms, floor %7.1f ms, ratio %.2f\n", rows, o, f,
           f > 0 ? o / f : 0.0);
  }
  return 0;
}
