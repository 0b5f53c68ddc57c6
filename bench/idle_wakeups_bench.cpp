// Wake-ups of an idle, signed-in core beside baresip's: line 0 of the
// assembled core signed in to kamailio (Digest, no reg event) and baresip
// signed in to the same kamailio, both left alone at the same time, so
// that the machine's moods fall on both alike. After the sign-ins settle,
// both are watched over the same periods (3 of 60 s, or the count and the
// seconds given): each thread's wake-ups (its voluntary context switches,
// /proc/<pid>/task/*/status), the processor time of all threads and the
// resident memory, per period and as medians over the periods, with the
// ratios; each thread name's wake-ups over all periods. Ours is this
// process, the bench's own main thread left out (it sleeps meanwhile);
// its resident memory holds the bench's few pages with the core. A good
// client sleeps: the goal is below 0.2 wake-ups a second. Runs in a
// network namespace of its own (needs the privilege).
// "idle_wakeups_bench [periods] [seconds]".
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "baresip_peer.h"
#include "idle_figures.h"
#include "kamailio_line_world.h"

using namespace kamailio_line;

namespace {

constexpr int kSettleSeconds = 40;  // the sign-in's transaction timers (32 s at most) run out first
constexpr const char* kBaresipUser = "bob";

// baresip registered with Digest through the same kamailio, running for
// iSeconds at most.
std::unique_ptr<PeerProcess> StartBaresip(const TempDir& dir, int iSeconds) {
  std::ofstream(dir.File("config"))
      << "poll_method epoll\nsip_listen 10.7.0.1:5080\nmodule_path /usr/lib/baresip/modules\n"
      << "module g711.so\nmodule_app account.so\n";
  std::ofstream(dir.File("accounts"))
      << "<sip:" << kBaresipUser << "@ostrel.test>;auth_pass=pw;outbound=\"sip:"
      << kRegistrarAddress << ":5060\";regint=3600\n";
  return std::make_unique<PeerProcess>(
      std::vector<std::string>{kBaresipPath, "-f", dir.Path(), "-t", std::to_string(iSeconds)},
      dir.File("baresip.log"));
}

}  // namespace

int main(int argc, char** argv) {
  const int periods = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const BenchPeers peers(kBaresipPath);
  if (const int exit = peers.Exit(); exit >= 0) return exit;
  World world(LineConfig("ALWAYS", ""), AssembledNeighbours());
  if (world.manager == nullptr ||
      !WaitUntil([&] { return State(world.manager) == e_Qor_LineState_Online; })) {
    std::printf("failed: the core did not sign in\n");
    return 1;
  }
  TempDir dir;
  std::unique_ptr<PeerProcess> baresip =
      StartBaresip(dir, kSettleSeconds + periods * seconds + 60);
  if (!WaitUntil([&] { return peers.registrar->Bindings().find(kBaresipUser) != std::string::npos; })) {
    std::printf("failed: baresip did not sign in\n");
    return 1;
  }
  std::printf("both signed in and idle at once; %d periods of %d s after %d s to settle\n", periods,
              seconds, kSettleSeconds);
  std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
  const std::string ownThread = std::to_string(getpid());
  IdleFigures oursAll, theirsAll;
  std::vector<double> ourRates, theirRates, ourCpu, theirCpu;
  for (int period = 1; period <= periods; ++period) {
    const ProcessLook oursBefore = Look(getpid(), ownThread), theirsBefore = Look(baresip->Pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const IdleFigures ours = Between(oursBefore, Look(getpid(), ownThread), seconds);
    const IdleFigures theirs = Between(theirsBefore, Look(baresip->Pid()), seconds);
    std::printf("period %d (load %s):\n  ", period, LoadAverage().c_str());
    PrintIdle("ostrel", ours);
    std::printf("\n  ");
    PrintIdle("baresip", theirs);
    std::printf("\n");
    oursAll.Add(ours);
    theirsAll.Add(theirs);
    ourRates.push_back(ours.PerSecond());
    theirRates.push_back(theirs.PerSecond());
    ourCpu.push_back(ours.cpu);
    theirCpu.push_back(theirs.cpu);
  }
  PrintThreads("ostrel", oursAll);
  PrintThreads("baresip", theirsAll);
  const double ourRate = Median(ourRates), theirRate = Median(theirRates);
  std::printf("medians of %d periods: ostrel %.2f wake-ups/s, %.1f ms of processor a minute, "
              "resident %.1f MiB; baresip %.2f wake-ups/s, %.1f ms a minute, resident %.1f MiB;",
              periods, ourRate, 60000.0 * Median(ourCpu) / seconds, oursAll.residentKiB / 1024.0,
              theirRate, 60000.0 * Median(theirCpu) / seconds, theirsAll.residentKiB / 1024.0);
  std::printf(" ratios ostrel/baresip: wake-ups %s, processor %s, resident %s",
              RatioText(ourRate, theirRate).c_str(),
              RatioText(Median(ourCpu), Median(theirCpu)).c_str(),
              RatioText(oursAll.residentKiB, theirsAll.residentKiB).c_str());
  std::printf("\ngoal (ostrel below 0.2 wake-ups/s): %s\n", ourRate < 0.2 ? "met" : "not met");
  return 0;
}
