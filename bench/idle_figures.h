// What an idle process does over a stretch of time, every thread counted:
// how often its threads woke (their voluntary context switches: a thread
// that slept and was woken; a switch forced by another thread's turn is
// the machine's load, not a wake-up), the processor time they took, and
// its resident memory at the end. A thread may be left out: a bench's own
// measuring thread, asleep meanwhile.
#ifndef OSTREL_BENCH_IDLE_FIGURES_H
#define OSTREL_BENCH_IDLE_FIGURES_H

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cpu_seconds.h"
#include "quantiles.h"

// One look at a process: per thread id, its wake-ups and processor seconds so far.
struct ProcessLook {
  struct Thread {
    std::string name;
    long wakeUps = 0;
    double cpu = 0;
  };
  std::map<std::string, Thread> threads;
  long residentKiB = 0;
};

inline ProcessLook Look(pid_t pid, const std::string& leftOut = "") {
  ProcessLook look;
  for (const auto& [id, switches] : ThreadSwitchCounts(pid)) {
    if (id == leftOut) continue;
    look.threads[id] = {switches.name, switches.voluntary,
                        std::max(0.0, ProcessCpuSeconds(pid, id))};
  }
  look.residentKiB = ResidentKiB(pid);
  return look;
}

// Between two looks: wake-ups by thread name (a thread that began in
// between counts from zero), processor seconds, the resident memory of the
// later look.
struct IdleFigures {
  std::map<std::string, long> wakeUpsByName;
  double seconds = 0, cpu = 0;
  long residentKiB = 0;

  long WakeUps() const {
    long total = 0;
    for (const auto& entry : wakeUpsByName) total += entry.second;
    return total;
  }
  double PerSecond() const { return seconds > 0 ? WakeUps() / seconds : 0; }
  void Add(const IdleFigures& later) {
    for (const auto& [name, count] : later.wakeUpsByName) wakeUpsByName[name] += count;
    seconds += later.seconds;
    cpu += later.cpu;
    residentKiB = later.residentKiB;
  }
};

inline IdleFigures Between(const ProcessLook& before, const ProcessLook& after, double seconds) {
  IdleFigures figures;
  figures.seconds = seconds;
  figures.residentKiB = after.residentKiB;
  for (const auto& [id, thread] : after.threads) {
    const auto earlier = before.threads.find(id);
    const bool bOld = earlier != before.threads.end();
    figures.wakeUpsByName[thread.name] += thread.wakeUps - (bOld ? earlier->second.wakeUps : 0);
    figures.cpu += thread.cpu - (bOld ? earlier->second.cpu : 0);
  }
  return figures;
}

// One line: wake-ups a second, processor milliseconds a minute, resident MiB.
inline void PrintIdle(const char* pWho, const IdleFigures& f) {
  std::printf("%-8s %6.2f wake-ups/s, %7.1f ms of processor a minute, resident %6.1f MiB",
              pWho, f.PerSecond(), f.seconds > 0 ? 60000.0 * f.cpu / f.seconds : 0.0,
              f.residentKiB / 1024.0);
}

// Ours over theirs, or why there is none.
inline std::string RatioText(double ours, double theirs) {
  if (theirs <= 0) return "none (baresip's is 0)";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ours / theirs);
  return text;
}

// Each thread name's wake-ups, busiest first.
inline void PrintThreads(const char* pWho, const IdleFigures& f) {
  std::vector<std::pair<long, std::string>> names;
  for (const auto& [name, count] : f.wakeUpsByName) names.push_back({count, name});
  std::sort(names.rbegin(), names.rend());
  for (const auto& [count, name] : names)
    std::printf("  %-8s %-16s %6ld wake-ups in %.0f s\n", pWho, name.c_str(), count, f.seconds);
}

#endif
