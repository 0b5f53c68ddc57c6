// A second assembled core for tests of two cores: the program of
// second_core/ started in a network namespace of its own, linked to the
// test's (its address kSecondCoreAddress), or in the test's own as a
// second program on the same host, signed in to the test's kamailio as
// its own identity. The test drives it by command lines and
// waits for its event lines (second_core/second_core_driver.h lists both).
// One at a time: its link's names and address are fixed. A test target
// that uses it calls ostrel_uses_second_core() in CMake.
#ifndef SECOND_CORE_H
#define SECOND_CORE_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_line.h"
#include "wait_until.h"

extern char** environ;

constexpr const char* kSecondCoreAddress = "10.7.2.2";

class SecondCore {
 public:
  // Its own network linked to the test's, or the test's own (a second
  // program on the same host: its address, its ports).
  enum class Network { Own, Shared };
  // "sip:USER@ostrel.test"; settings "Key=Value" win over the line's own.
  explicit SecondCore(const std::string& user, const std::vector<std::string>& settings = {},
                      Network network = Network::Own)
      : uri("sip:" + user + "@ostrel.test") {
    // Commands go over a socket: a write to a program that has died fails
    // (MSG_NOSIGNAL) instead of ending the test with SIGPIPE.
    int in[2], out[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]), close(in[1]);
      return;
    }
    std::vector<std::string> args = {SECOND_CORE_PROGRAM, user};
    if (network == Network::Shared) args.insert(args.begin() + 1, "--here");
    args.insert(args.end(), settings.begin(), settings.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (m_pid > 0) m_reader = std::thread([this] { Read(); });
  }
  ~SecondCore() {
    Command("quit");
    if (m_in >= 0) close(m_in);
    if (m_pid > 0 && !WaitUntil([&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; },
                                std::chrono::seconds(20))) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) close(m_out);
  }
  SecondCore(const SecondCore&) = delete;
  SecondCore& operator=(const SecondCore&) = delete;

  // Ends the program at once, as a crash would: no BYE, no MSRP end line.
  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = 0;
  }

  // The program's process (0 once killed): a bench reads its processor time and memory.
  pid_t Pid() const { return m_pid; }

  // Empty once the core is made in its namespace; else the program's "failed" line.
  std::string Ready() {
    std::string line;
    WaitUntil([&] { return !(line = Find("ready")).empty() || !(line = Find("failed")).empty(); },
              std::chrono::seconds(20));
    return line == "ready" ? "" : line.empty() ? "the second core never answered" : line;
  }
  void Command(const std::string& line) {
    const std::string text = line + "\n";
    if (m_in >= 0 && send(m_in, text.data(), text.size(), MSG_NOSIGNAL) < 0)
      std::perror("second core");
  }
  // Sends a command and answers the status of its "done" line (-1 none).
  int Do(const std::string& line) {
    const std::vector<std::string> f = control_line::Fields(line, 2);
    const std::string what = f.size() > 1 ? f[0] + " " + f[1] : f[0];
    const size_t before = Count("done " + what + " ");
    Command(line);
    WaitUntil([&] { return Count("done " + what + " ") > before; });
    const std::vector<std::string> all = Starting("done " + what + " ");
    if (all.size() <= before) return -1;
    return std::atoi(all[before].substr(what.size() + 6).c_str());
  }
  // Until an event line equal to `line` was heard.
  bool Heard(const std::string& line,
             std::chrono::seconds limit = std::chrono::seconds(10)) {
    return WaitUntil([&] { return Count(line, true) > 0; }, limit);
  }
  // The first event line starting with `prefix` (empty when none yet).
  std::string Find(const std::string& prefix) {
    const std::vector<std::string> found = Starting(prefix);
    return found.empty() ? "" : found[0];
  }
  std::vector<std::string> Starting(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> found;
    for (const std::string& e : m_events)
      if (e.rfind(prefix, 0) == 0) found.push_back(e);
    return found;
  }
  size_t Count(const std::string& text, bool bWhole = false) {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t n = 0;
    for (const std::string& e : m_events) n += (bWhole ? e == text : e.rfind(text, 0) == 0);
    return n;
  }
  // When each event line starting with `prefix` was read here (NowMs()).
  std::vector<double> Times(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<double> times;
    for (size_t i = 0; i < m_events.size(); i++)
      if (m_events[i].rfind(prefix, 0) == 0) times.push_back(m_times[i]);
    return times;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events;
  }
  std::string Joined() {
    std::string text;
    for (const std::string& e : Events()) text += e.substr(0, 120) + "\n";
    return text;
  }

  const std::string uri;

 private:
  void Read() {
    std::string pending;
    char chunk[4096];
    for (ssize_t n; (n = read(m_out, chunk, sizeof chunk)) > 0;) {
      pending.append(chunk, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(pending.substr(0, end));
        m_times.push_back(::NowMs());
        pending.erase(0, end + 1);
      }
    }
  }

  pid_t m_pid = 0;
  int m_in = -1;
  int m_out = -1;
  std::mutex m_lock;
  std::vector<std::string> m_events;
  std::vector<double> m_times;  // of each event line
  std::thread m_reader;
};

#endif
