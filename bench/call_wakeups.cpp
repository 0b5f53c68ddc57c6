// Wake-ups of a standing call: how often each thread of the process gives
// up the processor (voluntary context switches: it waited, then woke) or
// has it taken (involuntary ones), per second, from
// /proc/<pid>/task/*/status, over a steady stretch of one call. Ours: the
// service API calling sipp's RTP echo through kamailio with G.711 and
// AMR-NB, its media on the null sound device (which paces in real time as
// a sound card does); this whole process, the bench's own sleeping thread
// left out. baresip: the same calls from its control port, its source and
// player WAV files (aufile, paced by their own threads); its process.
//
// A call moves one 20 ms packet each way: a thread that works once a
// packet wakes about 50 times a second. Prints every thread that woke, by
// name and id, then each side's totals and the ratio ours/baresip.
// Runs in a network namespace of its own (baresip takes no loopback
// address); needs sipp, kamailio and baresip.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "cpu_seconds.h"
#include "echo_calls.h"

using namespace echo_calls;

namespace {

constexpr auto kSettle = std::chrono::seconds(2);  // the call's start left out
constexpr int kSeconds = 10;                       // the stretch measured

struct Totals {
  double voluntary = -1, involuntary = -1;
  double All() const { return voluntary + involuntary; }
};

// The switches a second of every thread that woke over the stretch, the
// thread `skip` (the bench's own) left out; printed, and their sums.
Totals Measure(const char* pszSide, pid_t pid, const std::string& skip) {
  std::this_thread::sleep_for(kSettle);
  const std::map<std::string, ThreadSwitchCount> before = ThreadSwitchCounts(pid);
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  Totals totals{0, 0};
  for (const auto& [tid, after] : ThreadSwitchCounts(pid)) {
    const auto it = before.find(tid);
    if (tid == skip || it == before.end()) continue;
    const double voluntary = static_cast<double>(after.voluntary - it->second.voluntary) / kSeconds;
    const double involuntary =
        static_cast<double>(after.involuntary - it->second.involuntary) / kSeconds;
    if (voluntary + involuntary == 0) continue;
    std::printf("  %-8s %-16s %7s  %7.1f voluntary/s  %6.1f involuntary/s\n", pszSide,
                after.name.c_str(), tid.c_str(), voluntary, involuntary);
    totals.voluntary += voluntary;
    totals.involuntary += involuntary;
  }
  return totals;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  PrivateNetwork().SetUp();  // before any thread
  std::printf("load average at start: %s; %u processors\n", LoadAverage().c_str(),
              std::thread::hardware_concurrency());
  EchoCallWorld calls;
  if (!calls.why.empty()) return calls.Refuse();
  std::printf("wake-ups a second of a standing call, over %d s after %lld s\n", kSeconds,
              static_cast<long long>(kSettle.count()));
  CallUser user;
  size_t baresipCalls = 0;
  for (const Codec& codec : kCodecs) {
    double at = 0;
    Totals ours, theirs;
    const std::string self = std::to_string(getpid());
    if (!OurCall(&user, codec, &at, [&] { ours = Measure("ours", getpid(), self); }))
      ours = Totals{};
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const pid_t pid = calls.baresip->process->Pid();
    if (!BaresipCall(calls.baresip->control.get(), codec, ++baresipCalls, &at,
                     [&] { theirs = Measure("baresip", pid, ""); }))
      theirs = Totals{};
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::printf("%-6s ours %.1f/s (%.1f voluntary, %.1f involuntary)  baresip %.1f/s (%.1f, %.1f)"
                "  ours/baresip %.2f\n",
                codec.pszName, ours.All(), ours.voluntary, ours.involuntary, theirs.All(),
                theirs.voluntary, theirs.involuntary,
                ours.All() > 0 && theirs.All() > 0 ? ours.All() / theirs.All() : 0.0);
  }
  std::printf("load average at end: %s\n", LoadAverage().c_str());
  return 0;
}
