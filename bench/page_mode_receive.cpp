// Page-mode MESSAGEs received and answered: sipp (carol) sends the same
// MESSAGEs through one kamailio to alice, the signed-in line whose
// application takes them through the service API, and to bob, a sipp UAS,
// in one run: 1000 at 200 per second, and 5000 as fast as the answers come
// back (at most 50 unanswered); three rounds of each (or the count given),
// the sides in turn (page_mode_runs.h). kamailio relays both users' alike,
// to an address set in its route (AliceAtLine). A capture of carol's port times
// each MESSAGE to its 200. Per run: MESSAGEs answered 200 per second,
// MESSAGE to 200 median and p99, carol's MESSAGEs answered otherwise and
// sent again, how many reached the application, and the answering side's
// resident memory at its peak in the run with its growth from the run's
// start (ours: this process, the bench with the core; bob: the sipp UAS
// process). Per load: each side's medians over the rounds and ours over
// bob's, min / median / max.
// "page_mode_receive [rounds]".
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "page_mode_runs.h"
#include "temp_dir.h"

using namespace service_api_test;
using namespace page_mode_runs;

namespace {

// carol's MESSAGEs to the user; the answering side's memory watched by its pid.
Run Carol(const std::string& to, const Load& load, pid_t side) {
  const uint16_t usPort = FreeLoopbackPort();
  RunWatch watch("udp port " + std::to_string(usPort), side);
  RunSipp({std::string(kRegistrarAddress) + ":5060", "-sf", UAC_SCENARIO, "-s", to, "-m",
           std::to_string(load.messages), "-r",
           std::to_string(load.perSecond > 0 ? load.perSecond : 20000), "-l",
           std::to_string(load.unanswered), "-i", "127.0.0.1", "-p", std::to_string(usPort),
           "-timeout", "90s", "-nostdin"});
  return watch.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  uint16_t usBob = 0;
  const auto world = PageModeLine(&usBob, AliceAtLine());
  if (world == nullptr) return 0;
  static std::atomic<int> received{0};
  T_Ims_MessagingCallbacks table{};
  table.fpMessageReceived = [](void*, const char*, const char*, const char*, void*) { ++received; };
  Ims_MessagingRegisterCallbacks(&table, nullptr, nullptr);
  const Side ours{"service API", [](const Load& load, Run* pRun) {
                    received = 0;
                    *pRun = Carol("alice", load, getpid());
                    // What the timer worker still has queued reaches the application too.
                    WaitUntil([&] { return received.load() >= pRun->answered; },
                              std::chrono::seconds(10));
                    pRun->delivered = received.load();
                    return true;
                  }};
  const Side bob{"sipp UAS", [usBob](const Load& load, Run* pRun) {
                   TempDir dir;
                   PeerProcess uas({kSippPath, "-sf", UAS_SCENARIO, "-m",
                                    std::to_string(load.messages), "-i", "127.0.0.1", "-p",
                                    std::to_string(usBob), "-timeout", "90s", "-nostdin"},
                                   dir.File("bob.log"));
                   if (!WaitUntilListening(usBob, false)) return false;
                   *pRun = Carol("bob", load, uas.Pid());
                   uas.Wait(10000);
                   return true;
                 }};
  return CompareSides(*world, rounds, ours, bob) ? 0 : 1;
}
