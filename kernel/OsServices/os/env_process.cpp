// Running a tool as a child process: an argument vector handed to
// posix_spawn (no shell ever parses it), standard input from the caller or
// /dev/null, the other streams on /dev/null, and a wait that ends when the
// child ends or when the time is up.
#include "env_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "env_clock.h"

namespace {

// The tool's environment: nothing of ours leaks into it, and its messages
// (which nothing reads) stay in one known language.
char kLocale[] = "LC_ALL=C";
char* const kEnvironment[] = {kLocale, nullptr};

class SpawnSetup {
 public:
  // inputFd, when not negative, becomes the child's standard input.
  explicit SpawnSetup(int inputFd) {
    posix_spawn_file_actions_init(&m_actions);
    posix_spawnattr_init(&m_attributes);
    if (inputFd >= 0)
      posix_spawn_file_actions_adddup2(&m_actions, inputFd, 0);
    else
      posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0);
    for (int fd = 1; fd <= 2; ++fd)
      posix_spawn_file_actions_addopen(&m_actions, fd, "/dev/null", O_WRONLY, 0);
    // The child starts with every signal at its default and none blocked,
    // whatever the calling thread had set.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&m_attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&m_attributes, &signals);
    posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&m_actions);
    posix_spawnattr_destroy(&m_attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int Spawn(pid_t* pPid, const char* program, char* const argv[]) {
    return posix_spawn(pPid, program, &m_actions, &m_attributes, argv, kEnvironment);
  }

 private:
  posix_spawn_file_actions_t m_actions;
  posix_spawnattr_t m_attributes;
};

int64_t MonotonicMs() { return static_cast<int64_t>(Env_ClockMonotonicNs() / 1000000u); }

// Hands input to the child and closes its end, so the child reads an end of
// file after it. A socket, not a pipe: a child that ends without reading
// gives EPIPE here instead of a signal that would end us. False when the
// time ran out or the child stopped reading.
bool FeedInput(int fd, const std::string& input, int64_t deadline) {
  size_t sent = 0;
  while (sent < input.size()) {
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) return false;
    pollfd entry{fd, POLLOUT, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t n =
        send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  return true;
}

// True when the child ended within the time; a process descriptor makes the
// wait a poll with a time-out instead of a blocking waitpid.
bool WaitForEnd(pid_t pid, uint32_t timeoutMs) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return false;
  const int64_t deadline = MonotonicMs() + timeoutMs;
  bool ended = false;
  for (int64_t left = timeoutMs; !ended && left > 0; left = deadline - MonotonicMs()) {
    pollfd entry{pidfd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left));
    ended = ready > 0;
    if (ready < 0 && errno != EINTR) break;
  }
  close(pidfd);
  return ended;
}

int Reap(pid_t pid, int* pExitStatus) {
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return errno;
  *pExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return 0;
}

}  // namespace

int Env_ProcessRun(const char* program, const std::vector<std::string>& args,
                   const std::string* pInput, uint32_t timeoutMs, int* pExitStatus) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int channel[2] = {-1, -1};
  if (pInput != nullptr && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
    return errno;
  const int64_t deadline = MonotonicMs() + timeoutMs;
  pid_t pid = 0;
  int error = SpawnSetup(channel[1]).Spawn(&pid, program, argv.data());
  if (channel[1] >= 0) close(channel[1]);
  if (error == 0 && pInput != nullptr) FeedInput(channel[0], *pInput, deadline);
  if (channel[0] >= 0) close(channel[0]);
  if (error != 0) return error;
  const int64_t left = deadline - MonotonicMs();
  const bool ended = left > 0 && WaitForEnd(pid, static_cast<uint32_t>(left));
  if (!ended) kill(pid, SIGKILL);
  const int reaped = Reap(pid, pExitStatus);
  if (reaped != 0) return reaped;
  return ended ? 0 : ETIMEDOUT;
}
