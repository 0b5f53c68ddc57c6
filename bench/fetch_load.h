// The fetch-exchange load of the notifier benchmarks: sipp as the
// subscriber sends kExchanges SUBSCRIBEs with Expires 0 (at most kOpen at a
// time) to a notifier on loopback, and sipp itself as the notifier gives
// the yardstick in the same run.
#ifndef OSTREL_BENCH_FETCH_LOAD_H
#define OSTREL_BENCH_FETCH_LOAD_H

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sipp_run.h"

namespace fetch_load {

// Few enough that the transactions of one run (each holds timer slots for
// up to 32 s) stay inside the kit's timer table.
constexpr int kExchanges = 1500;
constexpr int kOpen = 50;

inline std::string Scenario(const char* pcName) { return std::string(KIT_SIPP_DIR) + "/" + pcName; }

// sipp as the subscriber against the notifier at the port; exchanges per
// second, or 0 when not every exchange completed.
inline double SubscriberRun(uint16_t usNotifierPort) {
  const std::vector<std::string> args = {"127.0.0.1:" + std::to_string(usNotifierPort),
                                         "-sf",
                                         Scenario("uac_subscribe_fetch.xml"),
                                         "-m",
                                         std::to_string(kExchanges),
                                         "-r",
                                         "50000",
                                         "-l",
                                         std::to_string(kOpen),
                                         "-i",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(FreeLoopbackPort()),
                                         "-t",
                                         "u1",
                                         "-timeout",
                                         "60s",
                                         "-timeout_error",
                                         "-nostdin"};
  const auto start = std::chrono::steady_clock::now();
  const int iExit = RunSipp(args);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return iExit == 0 ? kExchanges / elapsed.count() : 0.0;
}

inline double SippNotifierRate() {
  const uint16_t usPort = FreeLoopbackPort();
  const std::vector<std::string> args = {"-sf",      Scenario("uas_fetch_notifier.xml"),
                                         "-m",       std::to_string(kExchanges),
                                         "-i",       "127.0.0.1",
                                         "-p",       std::to_string(usPort),
                                         "-t",       "u1",
                                         "-timeout", "60s",
                                         "-nostdin"};
  std::thread notifier([&] { RunSipp(args); });
  WaitUntilListening(usPort, false);
  const double dRate = SubscriberRun(usPort);
  notifier.join();
  return dRate;
}

}  // namespace fetch_load

#endif
