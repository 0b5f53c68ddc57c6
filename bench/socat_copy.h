// socat copying a file over loopback TCP: the like-for-like mark the file
// transfer benches compare their rate with. A listener writes the target,
// a sender reads the source; the seconds it took (-1 when either failed)
// and the processor seconds both socats cost.
#ifndef SOCAT_COPY_H
#define SOCAT_COPY_H

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "cpu_seconds.h"
#include "peer_process.h"

inline double SocatCopy(const std::string& source, const std::string& target, double* pCpu) {
  const uint16_t port = FreeLoopbackPort();
  int listened = -1;
  std::thread listener([&] {
    listened = std::system(("/usr/bin/socat -u TCP-LISTEN:" + std::to_string(port) +
                            ",bind=127.0.0.1 'CREATE:" + target + "'").c_str());
  });
  if (!WaitUntilListening(port, true)) {
    listener.detach();
    return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = CpuSeconds(RUSAGE_CHILDREN);
  const int sent = std::system(
      ("/usr/bin/socat -u 'OPEN:" + source + "' TCP:127.0.0.1:" + std::to_string(port)).c_str());
  listener.join();
  *pCpu = CpuSeconds(RUSAGE_CHILDREN) - cpuStart;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return sent == 0 && listened == 0 ? took.count() : -1;
}

#endif
