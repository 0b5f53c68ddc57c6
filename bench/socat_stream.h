// socat moving bytes from memory to a reader that discards them, over a
// loopback TCP connection made before the clock starts, timed from the
// first byte offered to the last byte read: the yardstick a stream of the
// core's own is held against, timed the same way. Its sender reads a
// sparse file of memory (tmpfs: every block a copy of the kernel's zero
// page, as a sender of ours copies the owner's piece), opened only once its
// connection is made and held back by a lock on that file until the clock
// starts; its reader writes every block to /dev/null. Processor time is
// each process's own from the scheduler (user and system), read at the two
// instants, so neither process's start, connect nor exit is counted.
#ifndef SOCAT_STREAM_H
#define SOCAT_STREAM_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cpu_seconds.h"

extern char** environ;

// Seconds on the processor of every thread of a process so far, from the
// scheduler's own count (/proc/<pid>/task/*/schedstat); threads that
// ended are not in it.
inline double ThreadsCpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  double ns = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
    double running = 0;
    if (stat >> running) ns += running;
  }
  closedir(dir);
  return ns / 1e9;
}

struct SocatStreamFigures {
  double seconds = -1;  // first byte offered to last byte read
  double cpuSeconds = 0;  // both processes
  long switches = 0;      // both processes' context switches meanwhile
};

namespace socat_stream {

inline pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, "/usr/bin/socat", nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Whether the process has the path open.
inline bool Holds(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  char target[4096];
  while (dirent* entry = readdir(dir)) {
    const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) found = true;
  }
  closedir(dir);
  return found;
}

// Bytes the process has read so far through read() (its sockets included).
inline long long ReadBytes(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return -1;
}

template <typename Condition>
bool Within(std::chrono::seconds limit, std::chrono::microseconds step, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// Ends a socat of ours that is left, by its pid, and collects it.
inline bool Reap(pid_t pid, bool bKill) {
  if (pid <= 0) return false;
  if (bKill) kill(pid, SIGTERM);
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace socat_stream

// bytes over 127.0.0.1:port in blocks of `block` both ends; bListenerSends:
// the listening socat writes and the connecting one reads (else the other
// way). The figures' seconds stay -1 when a side failed.
inline SocatStreamFigures SocatStream(size_t bytes, size_t block, uint16_t port, bool bListenerSends) {
  using namespace socat_stream;
  SocatStreamFigures figures;
  char path[] = "/dev/shm/socat-stream-XXXXXX";
  const int source = mkstemp(path);
  if (source < 0) return figures;
  if (ftruncate(source, static_cast<off_t>(bytes)) != 0 || flock(source, LOCK_EX) != 0) {
    close(source);
    unlink(path);
    return figures;
  }
  const std::string b = std::to_string(block), p = std::to_string(port);
  const std::string listen = "TCP-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr";
  const std::string connect = "TCP:127.0.0.1:" + p + ",retry=500,interval=0.01";
  // -U: data from the second address to the first, which is opened first:
  // the file only once the connection is made, then its lock waits.
  const std::vector<std::string> sender = {"socat", "-U", "-b", b, bListenerSends ? listen : connect,
                                           std::string("OPEN:") + path + ",flock-sh"};
  const std::vector<std::string> reader = {"socat", "-u", "-b", b, bListenerSends ? connect : listen,
                                           "OPEN:/dev/null"};
  const pid_t first = Spawn(bListenerSends ? sender : reader);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // listening before the other's first try
  const pid_t second = Spawn(bListenerSends ? reader : sender);
  const pid_t pSender = bListenerSends ? first : second, pReader = bListenerSends ? second : first;
  const bool bConnected = first > 0 && second > 0 && Within(std::chrono::seconds(10), std::chrono::milliseconds(1), [&] {
    return Holds(pSender, path) && Holds(pReader, "/dev/null");
  });
  bool bRead = false;
  if (bConnected) {
    const long long readBefore = ReadBytes(pReader);
    const double cpuBefore = ThreadsCpuSeconds(pSender) + ThreadsCpuSeconds(pReader);
    const long switchesBefore = ProcessSwitches(pSender) + ProcessSwitches(pReader);
    const auto start = std::chrono::steady_clock::now();
    flock(source, LOCK_UN);
    bRead = Within(std::chrono::seconds(300), std::chrono::microseconds(50), [&] {
      return ReadBytes(pReader) - readBefore >= static_cast<long long>(bytes);
    });
    const auto end = std::chrono::steady_clock::now();
    figures.cpuSeconds = ThreadsCpuSeconds(pSender) + ThreadsCpuSeconds(pReader) - cpuBefore;
    figures.switches = ProcessSwitches(pSender) + ProcessSwitches(pReader) - switchesBefore;
    if (bRead) figures.seconds = std::chrono::duration<double>(end - start).count();
  }
  const bool bSent = Reap(pSender, !bRead), bEnded = Reap(pReader, !bRead);
  close(source);
  unlink(path);
  if (!bSent || !bEnded) figures.seconds = -1;
  return figures;
}

#endif
