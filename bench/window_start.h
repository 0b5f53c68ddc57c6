// Starting a desktop program as a person does and timing it to its window:
// on the bench's Xvfb, its output dropped, killed once the window is
// mapped; a fresh home for each start.
#ifndef OSTREL_WINDOW_START_H
#define OSTREL_WINDOW_START_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop_session.h"

extern char** environ;

// Milliseconds from the start of args until a window named title is
// mapped; the program is killed then. -1 when none came within limitMs.
inline double TimeToWindow(const DesktopSession& session, const std::vector<std::string>& args,
                           const std::string& title, int limitMs = 20000) {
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
  const std::string window = session.WaitWindow(title, limitMs);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // The server drops a killed client's window when it notices: the next
  // start must not find this one's.
  if (!window.empty()) session.WindowGone(window, 20000);
  return window.empty() ? -1 : ms;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A fresh home for one start below the folder, its data.db made from the
// schema and that many rows of history.
inline std::string FreshHome(const std::string& below, const std::string& schema, int rows) {
  const std::string home = below + "/" + std::to_string(rand());
  const std::string data = home + "/.local/share/ostrel";
  Capture("mkdir -p " + data + " && sqlite3 " + data + "/data.db < " + schema);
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

#endif
