// Processor time a bench side costs: this process's own (RUSAGE_SELF) or
// that of the children it has waited for (RUSAGE_CHILDREN). On a shared
// machine a rate moves with whatever else runs; the processor time a
// transfer costs moves much less, so the benches print both.
#ifndef CPU_SECONDS_H
#define CPU_SECONDS_H

#include <sys/resource.h>

inline double CpuSeconds(int who) {
  rusage usage = {};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

#endif
