// The request rate the kit answers without a 503. At each rate sipp sends
// five seconds of OPTIONS to a kit user agent on loopback (default T1, so
// every answered request holds a timer slot for 32 s); a request the core
// answered is counted by the user agent, the rest were turned away busy or
// lost. Prints one line per rate and the highest rate answered (all but
// the odd lost datagram).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_own_network.h"
#include "kit_test_ua.h"

extern char** environ;

namespace {

constexpr int kSeconds = 5;

int RunSipp(uint16_t usKitPort, int iRate) {
  const std::string calls = std::to_string(iRate * kSeconds);
  const std::string rate = std::to_string(iRate);
  const std::string port = std::to_string(FreeLoopbackPort());
  const std::string target = "127.0.0.1:" + std::to_string(usKitPort);
  std::vector<const char*> argv = {"/usr/bin/sipp",
                                   target.c_str(),
                                   "-sf",
                                   KIT_SIPP_SCENARIO,
                                   "-m",
                                   calls.c_str(),
                                   "-r",
                                   rate.c_str(),
                                   "-rp",
                                   "1000",
                                   "-i",
                                   "127.0.0.1",
                                   "-p",
                                   port.c_str(),
                                   "-t",
                                   "u1",
                                   "-timeout",
                                   "30s",
                                   "-nostdin",
                                   nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main() {
  if (access("/usr/bin/sipp", X_OK) != 0) {
    std::fprintf(stderr, "sipp (package sip-tester) is not installed\n");
    return 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  KitUa::EnsureSockets();
  int best = 0;
  for (int rate : {100, 200, 400, 700, 1000, 1500}) {
    KitUa ua;  // a fresh kit each round: no slot is held over
    if (!ua.Start(FreeLoopbackPort())) return 1;
    const int sent = rate * kSeconds;
    RunSipp(ua.Port(), rate);
    const size_t answered = ua.WaitFor(0).size();
    ua.Stop();
    std::printf("%5d OPTIONS/s for %d s: %zu of %d answered by the core, %zu turned away or lost\n",
                rate, kSeconds, answered, sent, static_cast<size_t>(sent) - answered);
    // A datagram or two may be lost on a busy machine; 503s come by the hundred.
    if (answered + static_cast<size_t>(sent) / 200 >= static_cast<size_t>(sent)) best = rate;
  }
  std::printf("highest rate answered without a 503: %d OPTIONS/s\n", best);
  return 0;
}
