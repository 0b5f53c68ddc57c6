// What the file benches share: a source file of random bytes, a byte-wise
// comparison of two files, socat copying a file over raw TCP on loopback
// or across a link into another network namespace (the peer the core's
// transfer is measured against).
#ifndef SOCAT_FILE_COPY_H
#define SOCAT_FILE_COPY_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cpu_seconds.h"
#include "sipp_run.h"
#include "wait_until.h"

inline bool WriteSource(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(42);
  std::vector<uint64_t> block(1 << 17);
  for (size_t written = 0; written < bytes && out;) {
    for (uint64_t& word : block) word = random();
    const size_t n = std::min(bytes - written, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
  return static_cast<bool>(out);
}

inline bool SameFile(const std::string& a, const std::string& b) {
  return std::system(("/usr/bin/cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

// Where socat's listener runs: on loopback here, or in the network
// namespace of another process (by its pid) at that process's address, so
// that socat crosses the same link as the transfer it is measured against.
struct SocatListener {
  pid_t namespaceOf = 0;
  std::string address = "127.0.0.1";
};

// A TCP port the kernel hands out at the address in the namespace of pid,
// free again when this returns; 0 when none. A thread of its own enters
// the namespace, as setns() moves only the calling thread.
inline uint16_t PortIn(pid_t pid, const std::string& address) {
  uint16_t port = 0;
  std::thread([&] {
    const int ns = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
      if (ns >= 0) close(ns);
      return;
    }
    close(ns);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    socklen_t length = sizeof at;
    if (fd >= 0 && inet_pton(AF_INET, address.c_str(), &at.sin_addr) == 1 &&
        bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0)
      port = ntohs(at.sin_port);
    if (fd >= 0) close(fd);
  }).join();
  return port;
}

// Whether a TCP socket listens on the port in the namespace of pid (its
// /proc/<pid>/net/tcp), within a bound.
inline bool ListeningIn(pid_t pid, uint16_t port) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  return WaitUntil([&] {
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string slot, local, remote, state;
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      if (fields >> slot >> local >> remote >> state && state == "0A" &&
          local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
        return true;
    }
    return false;
  }, std::chrono::seconds(30));
}

// socat's block on both ends: an MSRP session's largest read and write
// (256 KiB), so that socat moves the bytes in the blocks ours does and
// not in its own default of 8 KiB.
constexpr const char* kSocatBlock = "-b 262144 ";

// socat: a listener writing into target, a sender reading source. Seconds
// from the sender's start to both ending (-1 when either failed), and
// their processor seconds in *pCpu (and their context switches in
// *pSwitches when asked).
inline double SocatCopySeconds(const std::string& source, const std::string& target, double* pCpu,
                               long* pSwitches = nullptr, const SocatListener& at = {}) {
  const bool here = at.namespaceOf == 0;
  const uint16_t port = here ? FreeLoopbackPort() : PortIn(at.namespaceOf, at.address);
  const std::string enter =
      here ? "" : "/usr/bin/nsenter --net=/proc/" + std::to_string(at.namespaceOf) + "/ns/net ";
  int listened = -1;
  std::thread listener([&] {
    listened = std::system((enter + "/usr/bin/socat -u " + kSocatBlock + "TCP-LISTEN:" +
                            std::to_string(port) +
                            ",bind=" + at.address + " 'CREATE:" + target + "'").c_str());
  });
  if (port == 0 || !(here ? WaitUntilListening(port, true) : ListeningIn(at.namespaceOf, port))) {
    listener.detach();
    return -1;
  }
  const double start = NowMs(), cpuStart = CpuSeconds(RUSAGE_CHILDREN);
  const long switchesStart = ContextSwitches(RUSAGE_CHILDREN);
  const int sent = std::system(("/usr/bin/socat -u " + std::string(kSocatBlock) + "'OPEN:" + source +
                                "' TCP:" + at.address + ":" +
                                std::to_string(port)).c_str());
  listener.join();
  *pCpu = CpuSeconds(RUSAGE_CHILDREN) - cpuStart;
  if (pSwitches != nullptr) *pSwitches = ContextSwitches(RUSAGE_CHILDREN) - switchesStart;
  return sent == 0 && listened == 0 ? (NowMs() - start) / 1000 : -1;
}

// Seconds to flush a written file to disk (-1 when that failed).
inline double FlushSeconds(const std::string& path) {
  const double start = NowMs();
  return std::system(("/usr/bin/sync '" + path + "'").c_str()) == 0 ? (NowMs() - start) / 1000 : -1;
}

// socat's copy timed on until its file is on disk: what a core's receiving
// side is timed to, as it reports a file complete only once flushed.
// Timed without the flush, socat left up to half a second of writing to
// the disk uncounted for 512 MiB where the core's time counted it.
inline double SocatFlushedCopySeconds(const std::string& source, const std::string& target, double* pCpu,
                                      long* pSwitches = nullptr, const SocatListener& at = {}) {
  const double copied = SocatCopySeconds(source, target, pCpu, pSwitches, at);
  const double flushed = copied > 0 ? FlushSeconds(target) : -1;
  return flushed >= 0 ? copied + flushed : -1;
}

#endif
