// Calls per second answered by the kit's call control: at each rate sipp
// places three seconds of calls (INVITE, 180, 200, ACK, BYE, 200) to a kit
// user agent on loopback whose core rings and answers at once; a call is
// counted when its BYE reached the core. sipp's own statistics give the
// mean set-up time, INVITE to 200. Prints one line per rate and the
// highest rate at which every call completed.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_own_network.h"
#include "cc_test_core.h"
#include "kit_test_ua.h"
#include "sipp_stats.h"

namespace {

constexpr int kSeconds = 3;

// sipp's call load at the rate, for three seconds, with its statistics file.
int PlaceCalls(uint16_t usKitPort, int iRate, const std::string& statFile) {
  return RunSipp(SippCallLoadArgs("127.0.0.1:" + std::to_string(usKitPort), KIT_CALL_SCENARIO,
                                  iRate * kSeconds, iRate, "127.0.0.1", FreeLoopbackPort(),
                                  statFile));
}

}  // namespace

int main() {
  if (access("/usr/bin/sipp", X_OK) != 0) {
    std::fprintf(stderr, "sipp (package sip-tester) is not installed\n");
    return 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  KitUa::EnsureSockets();
  const std::string statFile = "/tmp/ostrel-kit-call-rate-" + std::to_string(getpid()) + ".csv";
  int best = 0;
  for (int rate : {100, 200, 400, 600, 800, 1200}) {
    CcCore core;
    KitUa ua;  // a fresh kit each round: no timer slot is held over
    ua.ServeCalls(CcCore::Callbacks(), 0);
    if (!ua.Start(FreeLoopbackPort())) return 1;
    const int placed = rate * kSeconds;
    const auto started = std::chrono::steady_clock::now();
    const int exitCode = PlaceCalls(ua.Port(), rate, statFile);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const size_t ended = core.CountNow([](const CcReport& r) { return r.method == "BYE"; });
    ua.Stop();
    std::printf(
        "%4d calls/s offered: %zu of %d calls completed in %.2f s (%.0f calls/s), "
        "set-up %.0f ms mean (sipp counts whole ms), sipp exit %d\n",
        rate, ended, placed, seconds, ended / seconds, SippStat(statFile, "ResponseTime1(C)"), exitCode);
    std::remove(statFile.c_str());
    if (ended == static_cast<size_t>(placed)) best = rate;
  }
  std::printf("highest rate with every call completed: %d calls/s\n", best);
  return 0;
}
