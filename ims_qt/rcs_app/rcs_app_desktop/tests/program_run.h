// The real `ostrel` started as a user starts it, in the test's session,
// its output in a log file, stopped by its own pid; and screenshots
// compared with the references kept beside the tests.
#ifndef OSTREL_PROGRAM_RUN_H
#define OSTREL_PROGRAM_RUN_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"

extern char** environ;

// Whether the process has ended: a child of the test's is reaped here.
inline bool ProcessEnded(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == pid || kill(pid, 0) != 0;
}

class ProgramRun {
 public:
  // workingDir: where it starts; the test's own folder when empty.
  // launcher: what runs the program, given it as its arguments (the second
  // core's --run, which puts it in a network of its own); none when empty.
  // verbose: started with --verbose, so that what it logs is in logPath
  // too, for a failure to show; without it the program prints nothing
  // there unless it cannot start.
  ProgramRun(const std::string& logPath, const std::vector<std::string>& extraArgs = {},
             const std::string& workingDir = "", const std::vector<std::string>& launcher = {},
             bool verbose = true) {
    std::vector<std::string> args = launcher;
    args.push_back(OSTREL_PROGRAM);
    if (verbose) args.push_back("--verbose");
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProgramRun() {
    if (m_pid > 0 && !m_ended) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // How long a quit may take: the program signs out and lets go of its
  // web views, under the sanitizers beside other programs for more than 5 s.
  static constexpr int kQuitMs = 20000;
  // How long a start may take until the main window shows: the program
  // with its web views under the sanitizers beside other programs.
  static constexpr int kStartMs = 60000;

  pid_t Pid() const { return m_pid; }
  // The exit code once it ended within timeoutMs; -1 while it runs, -2 for
  // a signal.
  int WaitExit(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_ended && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_ended = true;
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_ended ? m_code : -1;
  }
  void Kill() {
    kill(m_pid, SIGKILL);
    WaitExit(5000);
  }

 private:
  pid_t m_pid = 0;
  bool m_ended = false;
  int m_code = -1;
};

// How many pixels of two pictures differ by more than a tenth of their
// range; pictures that cannot be compared (another size, a missing file)
// differ everywhere. ImageMagick may write a large count as 1.2e+06.
inline long DifferingPixels(const std::string& a, const std::string& b) {
  const std::string out = Trimmed(Capture("compare -metric AE -fuzz 10% " + a + " " + b + " null:"));
  char* end = nullptr;
  const double pixels = std::strtod(out.c_str(), &end);
  return end != out.c_str() && *end == '\0' ? static_cast<long>(pixels) : 1L << 40;
}

// The shot compared with the reference kept under name: "" when at most
// allowed pixels differ. OSTREL_UPDATE_SCREENS=1 stores the shot as the
// new reference.
inline std::string CompareWithReference(const std::string& shot, const std::string& name,
                                        long allowed) {
  const std::string reference = std::string(OSTREL_SCREEN_REFERENCES) + "/" + name + ".png";
  const char* update = getenv("OSTREL_UPDATE_SCREENS");
  if (update != nullptr && std::string(update) == "1") {
    Capture("mkdir -p " + std::string(OSTREL_SCREEN_REFERENCES) + " && cp " + shot + " " + reference);
    return "";
  }
  if (FileMode(reference) == 01000) return "no reference " + reference;
  const long pixels = DifferingPixels(reference, shot);
  return pixels <= allowed ? "" : name + ": " + std::to_string(pixels) + " pixels differ";
}

// shoot() after a pause for painting to settle, again while what it
// answers differs from its reference, up to 15 s: on a loaded machine a
// window may still be painting after any fixed pause. What is left of the
// difference after the bound is the answer; a shot that cannot be taken or
// a missing reference is answered at once.
constexpr const char* kNoScreenshot = "no screenshot taken";

inline std::string ShotMatchingInTime(std::chrono::milliseconds settle,
                                      const std::function<std::string()>& shoot) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string difference;
  do {
    std::this_thread::sleep_for(settle);
    difference = shoot();
    // A shot of the whole screen fails when a window goes while xwd reads
    // it (the tray's balloon): it is taken again, as a changing screen is.
  } while ((difference.find(" pixels differ") != std::string::npos ||
            difference == kNoScreenshot) &&
           std::chrono::steady_clock::now() < deadline);
  return difference;
}

// Shot named name of the whole screen, kept in the test's folder, compared
// with the reference of that name: at most 2 % of the pixels may differ by
// more than a tenth of their range (font hinting, the caret, animations).
inline std::string CompareScreen(const DesktopSession& session, const std::string& name) {
  Capture("mkdir -p screens");
  const std::string shot = "screens/" + name + ".png";
  return ShotMatchingInTime(std::chrono::milliseconds(700), [&]() -> std::string {
    if (!session.Screenshot(shot)) return kNoScreenshot;
    return CompareWithReference(shot, name, 1280 * 1024 / 50);
  });
}

#endif
