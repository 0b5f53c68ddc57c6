// Page-mode MESSAGEs sent: the application's texts through
// Ims_MessagingSendMessage against sipp (carol) sending the same number
// the same way, both to bob (a sipp UAS) through the same kamailio, in one
// run: 1000 at 200 per second, and 5000 flat out (as fast as the answers
// come back, at most 50 unanswered); three rounds of each (or the count
// given), the sides in turn (page_mode_runs.h). A capture of the sender's
// own link times each MESSAGE to its 200 and the whole run from its first
// MESSAGE to its last answer. Per run: MESSAGEs answered per second,
// MESSAGE to 200 median and p99, MESSAGEs sent again, and the sender's
// resident memory at its peak in the run with its growth from the run's
// start (ours: this process, the bench with the core; carol: the sipp
// process). Per load: each side's medians and ours over sipp's.
// "page_mode_rate [rounds]".
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "page_mode_runs.h"
#include "temp_dir.h"

using namespace service_api_test;
using namespace page_mode_runs;

namespace {

using Clock = std::chrono::steady_clock;

// How many of our messages are open (given to the API, neither answered
// nor failed) and how many were answered.
struct Outcomes {
  std::mutex lock;
  std::condition_variable changed;
  int open = 0, answered = 0;
  static void OnState(void* p, void*, T_Qor_Int32 eState) {
    auto* self = static_cast<Outcomes*>(p);
    if (eState != 4 && eState != 5) return;
    std::lock_guard<std::mutex> guard(self->lock);
    --self->open;
    self->answered += eState == 4;
    self->changed.notify_all();
  }
  // Counts one more open message once fewer than the most are open.
  void Open(int most) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::seconds(30), [&] { return open < most; });
    ++open;
  }
  bool AllAnswered(int messages) {
    std::lock_guard<std::mutex> guard(lock);
    return answered >= messages;
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(lock);
    open = answered = 0;
  }
};

// bob's sipp UAS for one run; its process goes with it.
std::unique_ptr<PeerProcess> Bob(uint16_t usPort, const Load& load, const TempDir& dir) {
  auto bob = std::make_unique<PeerProcess>(
      std::vector<std::string>{kSippPath, "-sf", UAS_SCENARIO, "-m", std::to_string(load.messages),
                               "-i", "127.0.0.1", "-p", std::to_string(usPort), "-timeout", "90s",
                               "-nostdin"},
      dir.File("bob.log"));
  return WaitUntilListening(usPort, false) ? std::move(bob) : nullptr;
}

// Ours: the application's messages to bob, paced or as the answers allow.
bool Ours(uint16_t usBob, const Load& load, Run* pRun) {
  // A listener lasts as long as the framework: one for every load.
  static Outcomes outcomes;
  static const bool registered = [] {
    T_Ims_MessagingCallbacks table{};
    table.fpMessageStateChanged = Outcomes::OnState;
    Ims_MessagingRegisterCallbacks(&table, &outcomes, nullptr);
    return true;
  }();
  (void)registered;
  outcomes.Reset();
  TempDir dir;
  const auto bob = Bob(usBob, load, dir);
  if (bob == nullptr) return false;
  RunWatch watch(std::string("host ") + kLineAddress, getpid());
  const char* to[] = {"sip:bob@ostrel.test", nullptr};
  const auto start = Clock::now();
  for (int i = 0; i < load.messages; i++) {
    if (load.perSecond > 0)
      std::this_thread::sleep_until(start +
                                    std::chrono::microseconds(i * 1000000LL / load.perSecond));
    outcomes.Open(load.unanswered);
    Ims_MessagingSendMessage(kAliceUri, to, "a page-mode line of the benchmark", 0, nullptr,
                             [](void*, T_Qor_Status) {});
  }
  WaitUntil([&] { return outcomes.AllAnswered(load.messages); }, std::chrono::seconds(90));
  *pRun = watch.Stop();
  bob->Wait(10000);
  return true;
}

// carol's: the same through sipp.
bool Theirs(uint16_t usBob, const Load& load, Run* pRun) {
  TempDir dir;
  const auto bob = Bob(usBob, load, dir);
  if (bob == nullptr) return false;
  const uint16_t usPort = FreeLoopbackPort();
  RunWatch watch("udp port " + std::to_string(usPort));
  PeerProcess carol({kSippPath, std::string(kRegistrarAddress) + ":5060", "-sf", UAC_SCENARIO,
                     "-s", "bob", "-m", std::to_string(load.messages), "-r",
                     std::to_string(load.perSecond > 0 ? load.perSecond : 20000), "-l",
                     std::to_string(load.unanswered), "-i", "127.0.0.1", "-p",
                     std::to_string(usPort), "-mp", std::to_string(FreeLoopbackPorts(4)),
                     "-timeout", "90s", "-nostdin"},
                    dir.File("carol.log"));
  watch.Watch(carol.Pid());
  carol.Wait(120000);
  *pRun = watch.Stop();
  bob->Wait(10000);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  uint16_t usBob = 0;
  const auto world = PageModeLine(&usBob);
  if (world == nullptr) return 0;
  const Side ours{"service API",
                  [usBob](const Load& load, Run* pRun) { return Ours(usBob, load, pRun); }};
  const Side carol{"sipp", [usBob](const Load& load, Run* pRun) { return Theirs(usBob, load, pRun); }};
  return CompareSides(*world, rounds, ours, carol) ? 0 : 1;
}
