// What a bench side costs: processor time, this process's own
// (RUSAGE_SELF), that of the children it has waited for (RUSAGE_CHILDREN),
// or that of a peer still running, read from /proc by its pid; context
// switches; resident memory and its peak over a stretch; and the
// machine's load beside them. On a shared machine a rate moves with
// whatever else runs; the processor time a transfer costs moves much
// less, so the benches print both.
#ifndef CPU_SECONDS_H
#define CPU_SECONDS_H

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

inline double CpuSeconds(int who) {
  rusage usage = {};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Times the threads of this process (or its waited-for children) gave up
// or lost the processor: on a quiet machine a transfer's rate follows its
// wake-ups more than its processor time.
inline long ContextSwitches(int who) {
  rusage usage = {};
  getrusage(who, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// A thread's name and its context switches so far: voluntary (it waited,
// then woke) and involuntary (the processor was taken from it).
struct ThreadSwitchCount {
  std::string name;
  long voluntary = 0, involuntary = 0;
};

// Every live thread of a process by thread id, from /proc/<pid>/task/*/status.
inline std::map<std::string, ThreadSwitchCount> ThreadSwitchCounts(pid_t pid) {
  std::map<std::string, ThreadSwitchCount> threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return threads;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    ThreadSwitchCount& t = threads[entry->d_name];
    for (std::string line; std::getline(status, line);) {
      const std::string value = line.substr(line.find(':') + 1);
      if (line.rfind("Name:", 0) == 0) t.name = value.substr(value.find_first_not_of(" \t"));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary = std::stol(value);
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) t.involuntary = std::stol(value);
    }
  }
  closedir(dir);
  return threads;
}

// Context switches (voluntary and not) of every live thread of a process,
// by thread id.
inline std::map<std::string, long> ThreadSwitches(pid_t pid) {
  std::map<std::string, long> switches;
  for (const auto& [tid, t] : ThreadSwitchCounts(pid)) switches[tid] = t.voluntary + t.involuntary;
  return switches;
}

// The sum over a process's live threads: for one that is not this
// process's child, where getrusage() cannot reach.
inline long ProcessSwitches(pid_t pid) {
  long total = 0;
  for (const auto& entry : ThreadSwitches(pid)) total += entry.second;
  return total;
}

// User and system CPU seconds of a process (or of one of its threads, by
// its id) so far, from /proc; -1 when gone.
inline double ProcessCpuSeconds(pid_t pid, const std::string& thread = "") {
  std::ifstream in("/proc/" + std::to_string(pid) + (thread.empty() ? "" : "/task/" + thread) +
                   "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// VmRSS of this process (pid 0) or of another; 0 when it is gone.
inline long ResidentKiB(pid_t pid = 0) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status")
                                : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The highest resident size of this process (or of the one given) sampled
// while it lives, against the size at its start.
class ResidentPeak {
 public:
  explicit ResidentPeak(pid_t pid = 0) : m_before(ResidentKiB(pid)), m_peak(m_before) {
    m_sampler = std::thread([this, pid] {
      while (m_running) {
        m_peak = std::max(m_peak.load(), ResidentKiB(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~ResidentPeak() { Stop(); }
  ResidentPeak(const ResidentPeak&) = delete;
  ResidentPeak& operator=(const ResidentPeak&) = delete;
  // The growth in KiB; sampling ends.
  long Stop() {
    m_running = false;
    if (m_sampler.joinable()) m_sampler.join();
    return m_peak - m_before;
  }
  // The highest size sampled, in KiB.
  long Peak() const { return m_peak; }

 private:
  const long m_before;
  std::atomic<long> m_peak;
  std::atomic<bool> m_running{true};
  std::thread m_sampler;
};

#endif
