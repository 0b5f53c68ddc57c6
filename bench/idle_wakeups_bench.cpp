// Wake-ups of an idle, signed-in core: line 0 of the assembled core signed
// in to kamailio (Digest, no reg event), then left alone. Every thread's
// context switches (voluntary and not, /proc/<pid>/task/*/status) are
// counted over the idle period, per thread name, and beside them those of
// baresip signed in to the same kamailio over a period of the same length.
// A good client sleeps: the goal is below 0.2 wake-ups a second. Runs in a
// network namespace of its own (needs the privilege).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "baresip_peer.h"
#include "cpu_seconds.h"
#include "kamailio_line_world.h"

using namespace kamailio_line;

namespace {

constexpr int kIdleSeconds = 60;  // a minute signed in, as a user leaves it
constexpr int kSettleSeconds = 40;  // the sign-in's transaction timers (32 s at most) run out first
constexpr const char* kBaresipUser = "bob";

std::string ThreadName(pid_t pid, const std::string& tid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + tid + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Wake-ups per thread name over the period; the measuring thread itself
// (the process's main thread, asleep in the meantime) is left out.
std::map<std::string, long> WakeUps(pid_t pid, int seconds, bool skipMain) {
  const std::map<std::string, long> before = ThreadSwitches(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::map<std::string, long> byName;
  for (const auto& [tid, after] : ThreadSwitches(pid)) {
    if (skipMain && tid == std::to_string(pid)) continue;
    const auto it = before.find(tid);
    byName[ThreadName(pid, tid)] += after - (it != before.end() ? it->second : 0);
  }
  return byName;
}

double Report(const char* who, const std::map<std::string, long>& byName, int seconds) {
  long total = 0;
  for (const auto& [name, count] : byName) {
    std::printf("  %-10s %-16s %6ld wake-ups\n", who, name.c_str(), count);
    total += count;
  }
  const double rate = static_cast<double>(total) / seconds;
  std::printf("%-10s %.2f wake-ups/s over %d s\n", who, rate, seconds);
  return rate;
}

// baresip registered with Digest through the same kamailio; its pid, or 0.
std::unique_ptr<PeerProcess> StartBaresip(const TempDir& dir) {
  std::ofstream(dir.File("config"))
      << "poll_method epoll\nsip_listen 10.7.0.1:5080\nmodule_path /usr/lib/baresip/modules\n"
      << "module g711.so\nmodule_app account.so\n";
  std::ofstream(dir.File("accounts"))
      << "<sip:" << kBaresipUser << "@ostrel.test>;auth_pass=pw;outbound=\"sip:"
      << kRegistrarAddress << ":5060\";regint=3600\n";
  return std::make_unique<PeerProcess>(
      std::vector<std::string>{kBaresipPath, "-f", dir.Path(), "-t", "600"},
      dir.File("baresip.log"));
}

}  // namespace

int main() {
  const BenchPeers peers(kBaresipPath);
  if (const int exit = peers.Exit(); exit >= 0) return exit;
  double ours = 0;
  {
    World world(LineConfig("ALWAYS", ""), AssembledNeighbours());
    if (world.manager == nullptr ||
        !WaitUntil([&] { return State(world.manager) == e_Qor_LineState_Online; })) {
      std::printf("failed: the core did not sign in\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    ours = Report("ostrel", WakeUps(getpid(), kIdleSeconds, true), kIdleSeconds);
  }
  TempDir dir;
  std::unique_ptr<PeerProcess> baresip = StartBaresip(dir);
  if (!WaitUntil([&] { return peers.registrar->Bindings().find(kBaresipUser) != std::string::npos; })) {
    std::printf("failed: baresip did not sign in\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
  const double theirs = Report("baresip", WakeUps(baresip->Pid(), kIdleSeconds, false),
                               kIdleSeconds);
  // Both may sleep through the whole period: then there is no ratio to give.
  if (theirs > 0) std::printf("ratio ostrel/baresip %.2f\n", ours / theirs);
  std::printf("goal (ostrel below 0.2 wake-ups/s): %s\n", ours < 0.2 ? "met" : "not met");
  return 0;
}
