// How late core timers fire, and what the clock and timer threads cost while
// nothing is due. Lateness: 10,000 timers of 10 to 1000 ms started together;
// each one's lateness is the time its callback began minus its start time
// plus its delay. Idle cost: the context switches of the process's other
// threads (from /proc) while the main thread sleeps, per second.
#include <dirent.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qor_timer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Probe {
  Clock::time_point due;
  Clock::time_point fired;
  std::atomic<int>* done;
};

void Fired(T_Qor_UserData user, T_Qor_Status) {
  Probe* probe = static_cast<Probe*>(user);
  probe->fired = Clock::now();
  probe->done->fetch_add(1);
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

void MeasureLateness(int count) {
  std::mt19937 random(20261212);
  std::uniform_int_distribution<T_Qor_UInt32> delayMs(10, 1000);
  std::vector<T_Qor_Timer> timers(count);
  std::vector<Probe> probes(count);
  std::atomic<int> done{0};
  for (int i = 0; i < count; ++i) {
    Qor_TimerCreate(&timers[i]);
    T_Qor_UInt32 delay = delayMs(random);
    probes[i].done = &done;
    probes[i].due = Clock::now() + std::chrono::milliseconds(delay);
    Qor_TimerStart(timers[i], Fired, &probes[i], delay);
  }

  while (done.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<double> lateMs;
  for (const Probe& p : probes)
    lateMs.push_back(std::chrono::duration<double, std::milli>(p.fired - p.due).count());
  for (T_Qor_Timer& t : timers) Qor_TimerDestroy(&t);
  std::printf(
      "lateness of %d timers (10-1000 ms): median %.3f ms, 99th percentile %.3f ms, "
      "min %.3f ms, max %.3f ms\n",
      count, Percentile(lateMs, 0.5), Percentile(lateMs, 0.99),
      *std::min_element(lateMs.begin(), lateMs.end()),
      *std::max_element(lateMs.begin(), lateMs.end()));
}

// Voluntary and involuntary context switches of every thread but the caller.
long OtherThreadsSwitches() {
  long total = 0;
  std::string self = std::to_string(gettid());
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (dirent* entry = readdir(tasks)) {
    std::string tid = entry->d_name;
    if (tid == "." || tid == ".." || tid == self) continue;
    std::ifstream status("/proc/self/task/" + tid + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos)
        total += std::stol(line.substr(line.find(':') + 1));
  }
  closedir(tasks);
  return total;
}

void MeasureIdle(const char* what, int seconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settle
  long before = OtherThreadsSwitches();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  long after = OtherThreadsSwitches();
  std::printf("idle wake-ups, %s: %.1f per second\n", what,
              static_cast<double>(after - before) / seconds);
}

// Keeps one timer far in the future, so the manager is idle but not empty.
void StartFarTimer(T_Qor_Timer* timer) {
  Qor_TimerCreate(timer);
  Qor_TimerStart(
      *timer, [](T_Qor_UserData, T_Qor_Status) {}, nullptr, 3600 * 1000);
}

}  // namespace

int main() {
  T_Qor_Timer far = nullptr;
  StartFarTimer(&far);  // starts the timer manager alone, without the clock
  MeasureIdle("timer tick and worker threads (one timer an hour away)", 3);

  T_Qor_TimerService service = nullptr;
  Qor_TimerServiceCreate(&service);  // the manager and the 2 ms millisecond clock
  Qor_TimerDestroy(&far);
  StartFarTimer(&far);
  MeasureIdle("timer service (timer threads + 2 ms millisecond clock)", 3);

  MeasureLateness(10000);
  Qor_TimerDestroy(&far);
  Qor_TimerServiceDestroy(&service);
  return 0;
}
