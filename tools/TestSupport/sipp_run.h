// Real SIP peers for tests: sipp started by the test itself on loopback
// (a bounded run, its exit code), and loopback ports that are free or taken.
#ifndef OSTREL_TEST_SIPP_RUN_H
#define OSTREL_TEST_SIPP_RUN_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "own_network.h"
#include "temp_dir.h"

inline sockaddr_in LoopbackAddress(uint16_t usPort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(usPort);
  return address;
}

// The first port of the kernel's ephemeral range (32768 when unreadable).
inline int EphemeralPortsStart() {
  int iStart = 32768;
  if (FILE* pFile = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(pFile, "%d", &iStart) != 1) iStart = 32768;
    fclose(pFile);
  }
  return iStart;
}

// Reserves a port among test programs that share the machine's loopback: an
// advisory lock on a file of the port's own, held by this process, so that
// another test's pick cannot land on a port between our pick and our peer's
// bind. The lock goes with the process; a process keeps its newest picks
// only, an old pick's peer has long bound its port.
inline bool ReservePortAmongTests(uint16_t usPort) {
  static const std::string dir = [] {
    const std::string path = "/tmp/ostrel-test-ports";
    if (mkdir(path.c_str(), 01777) == 0) chmod(path.c_str(), 01777);  // past the umask
    return path;
  }();
  static std::mutex lock;
  static std::deque<int> held;
  const int fd = open((dir + "/" + std::to_string(usPort)).c_str(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // nowhere to reserve: the bind check alone decides
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  std::lock_guard<std::mutex> guard(lock);
  held.push_back(fd);
  if (held.size() > 256) {
    close(held.front());
    held.pop_front();
  }
  return true;
}

// True when the port is free for both UDP and TCP on 127.0.0.1 at this moment.
// The probes close on exec: a peer another thread starts in that instant
// would inherit them and keep bound the very port handed out next.
inline bool LoopbackPortFree(uint16_t usPort) {
  sockaddr_in address = LoopbackAddress(usPort);
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool free = bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(tcp);
  close(udp);
  return free;
}

// A run of `count` free ports from a multiple of `count` up, between the
// RTP ports peers such as baresip take (10000-20000) and the ephemeral
// range our own binds to port 0 take. In the program's own network
// namespace (the test main's) nothing else binds there, so the runs are
// handed out in turn; where the namespace was refused each port is also
// reserved among the test programs sharing the loopback. 0 when none is left.
inline uint16_t FreeLoopbackPorts(int count) {
  static std::mutex lock;
  static int next = 20000;
  std::lock_guard<std::mutex> guard(lock);
  const int iHigh = std::min(EphemeralPortsStart(), 65536);
  for (int scanned = 0; scanned < iHigh - 20000; scanned += count) {
    next = (next + count - 1) / count * count;
    if (next + count > iHigh) next = 20000;
    const int iFirst = next;
    next += count;
    bool taken = false;
    for (int i = 0; i < count && !taken; ++i) {
      const auto usPort = static_cast<uint16_t>(iFirst + i);
      taken = !LoopbackPortFree(usPort) ||
              (!OwnNetworkRefusal().empty() && !ReservePortAmongTests(usPort));
    }
    if (!taken) return static_cast<uint16_t>(iFirst);
  }
  return 0;
}

inline uint16_t FreeLoopbackPort() { return FreeLoopbackPorts(1); }

// sipp playing one call of a scenario file on 127.0.0.1:usPort; a run not
// over after `timeout` ends as an error (sipp's bound is on the whole run,
// however many calls it plays, not on a wait within it).
inline std::vector<std::string> SippScenarioArgs(const std::string& scenario, uint16_t usPort,
                                                 const std::string& timeout = "15s") {
  return {"-sf",      scenario, "-m",       "1",          "-i", "127.0.0.1", "-p",
          std::to_string(usPort), "-timeout", timeout, "-timeout_error", "-nostdin"};
}

// Whether a socket of this network namespace is bound to the port (for TCP:
// listening), read from the kernel's socket tables. A probe that binds the
// port itself would hold it for an instant, and a peer binding it in that
// instant fails to start (sipp's exit 254).
inline bool PortBound(uint16_t usPort, bool bTcp) {
  const char* const udp[] = {"/proc/net/udp", "/proc/net/udp6"};
  const char* const tcp[] = {"/proc/net/tcp", "/proc/net/tcp6"};
  for (const char* table : bTcp ? tcp : udp) {
    FILE* file = std::fopen(table, "r");
    if (file == nullptr) continue;
    char line[512];
    bool bound = false;
    while (!bound && std::fgets(line, sizeof line, file) != nullptr) {
      // "  sl  local_address rem_address   st ...", addresses as HEX:PORT
      unsigned port = 0, state = 0;
      char local[64], remote[64];
      if (std::sscanf(line, "%*s %63s %63s %x", local, remote, &state) != 3) continue;
      const char* colon = std::strrchr(local, ':');
      if (colon == nullptr || std::sscanf(colon + 1, "%x", &port) != 1) continue;
      bound = port == usPort && (!bTcp || state == 0x0A);  // 0A: LISTEN
    }
    std::fclose(file);
    if (bound) return true;
  }
  return false;
}

// True once something is bound to the port (bounded wait).
inline bool WaitUntilListening(uint16_t usPort, bool bTcp) {
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (PortBound(usPort, bTcp)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

extern char** environ;

inline constexpr const char* kSippPath = "/usr/bin/sipp";

// Runs sipp with a bounded run time; its exit code, or -1 when it did not start.
// sipp binds RTP sockets even where no scenario plays media, searching up
// from port 6000 through a short range: with dozens of sipp side by side
// the range runs out (exit 254). Unless the caller chose them, its media
// ports are a reserved run of the test's own.
inline int RunSipp(std::vector<std::string> args) {
  if (std::find(args.begin(), args.end(), "-mp") == args.end())
    args.insert(args.end(), {"-mp", std::to_string(FreeLoopbackPorts(4))});
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kSippPath));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, kSippPath, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// sipp's arguments to keep the messages it sent and received at `path`
// and the errors it met at `path`.err: without them a failed run under load
// says no more than its exit code.
inline std::vector<std::string> SippLogArgs(const std::string& path) {
  return {"-trace_msg", "-message_file", path, "-trace_err", "-error_file", path + ".err"};
}

// What sipp kept with SippLogArgs(path): its errors, then its messages.
inline std::string SippLogs(const std::string& path) {
  std::string text;
  for (const std::string& file : {path + ".err", path}) {
    std::ifstream in(file);
    text += "--- " + file + "\n" + std::string(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

// RunSipp keeping sipp's logs, shown when it fails: a run that fails only
// on a loaded machine leaves what went over the wire.
inline int RunSippShowingLogs(std::vector<std::string> args) {
  TempDir dir;
  const std::string log = dir.File("sipp.log");
  const std::vector<std::string> logArgs = SippLogArgs(log);
  args.insert(args.end(), logArgs.begin(), logArgs.end());
  const int iExit = RunSipp(args);
  if (iExit != 0) std::fprintf(stderr, "sipp exited %d\n%s\n", iExit, SippLogs(log).c_str());
  return iExit;
}

#endif
