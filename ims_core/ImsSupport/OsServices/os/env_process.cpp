// Running a tool as a child process: an argument vector handed to
// posix_spawn (no shell ever parses it), standard streams on /dev/null, and
// a wait that ends when the child ends or when the time is up.
#include "env_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
  SpawnSetup() {
    posix_spawn_file_actions_init(&m_actions);
    posix_spawnattr_init(&m_attributes);
    for (int fd = 0; fd <= 2; ++fd)
      posix_spawn_file_actions_addopen(&m_actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                       0);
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
  posix_spawnattr_t          m_attributes;
};

int64_t MonotonicMs() { return static_cast<int64_t>(Env_ClockMonotonicNs() / 1000000u); }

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
                   uint32_t timeoutMs, int* pExitStatus) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  pid_t pid = 0;
  const int error = setup.Spawn(&pid, program, argv.data());
  if (error != 0) return error;
  const bool ended = WaitForEnd(pid, timeoutMs);
  if (!ended) kill(pid, SIGKILL);
  const int reaped = Reap(pid, pExitStatus);
  if (reaped != 0) return reaped;
  return ended ? 0 : ETIMEDOUT;
}
