// A caller descheduled between two of its steps, as on a loaded machine,
// but every time: the call runs on a thread of its own that gets the CPU
// only when nothing else there wants it (SCHED_IDLE), on one CPU shared
// with every other thread of the process and a busy neighbour. Whatever
// those threads are woken for (a peer's answer, a due timer) runs ahead of
// it, and the few microseconds between two of its steps last long enough
// for a peer on the network to answer in between. The threads get their
// CPUs back afterwards, and those the call started run as the others.
#ifndef OSTREL_TEST_STARVED_CALL_H
#define OSTREL_TEST_STARVED_CALL_H

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace starved_call {

// Every thread of this process, by id.
inline std::vector<pid_t> Threads() {
  std::vector<pid_t> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  closedir(dir);
  return ids;
}

inline void PlaceAll(const cpu_set_t& cpus) {
  for (pid_t id : Threads()) sched_setaffinity(id, sizeof cpus, &cpus);
}

// A thread the starved call started took its policy along: it runs as
// every other thread again, or it would crawl on a loaded machine for the
// rest of the test.
inline void UnstarveNew(const std::vector<pid_t>& before) {
  const sched_param none{};
  for (pid_t id : Threads()) {
    if (std::find(before.begin(), before.end(), id) == before.end() &&
        sched_getscheduler(id) == SCHED_IDLE)
      sched_setscheduler(id, SCHED_OTHER, &none);
  }
}

}  // namespace starved_call

// Runs call starved as above; false when the thread could not be made to
// yield to all others (call then did not run).
inline bool RunStarved(const std::function<void()>& call) {
  cpu_set_t own;
  CPU_ZERO(&own);
  const int cpu = sched_getcpu();
  if (sched_getaffinity(0, sizeof own, &own) != 0 || cpu < 0) return false;
  // The CPU this test runs on now: tests beside it run on others.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  const std::vector<pid_t> before = starved_call::Threads();
  starved_call::PlaceAll(one);  // the two threads below are made on it too
  std::atomic<bool> done{false};
  std::thread neighbour([&] {
    while (!done.load(std::memory_order_relaxed)) {
    }
  });
  bool yielding = false;
  std::thread caller([&] {
    const sched_param none{};
    yielding = pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0;
    if (yielding) call();
  });
  caller.join();
  done = true;
  neighbour.join();
  starved_call::UnstarveNew(before);
  starved_call::PlaceAll(own);
  return yielding;
}

#endif
