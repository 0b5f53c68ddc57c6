// Page-mode MESSAGEs received and answered: sipp (carol) sends the same
// MESSAGEs through one kamailio to alice, the signed-in line whose
// application takes them through the service API, and to bob, a sipp UAS,
// in one run. Twice each: 1000 at 200 per second, and 5000 as fast as the
// answers come back (at most 50 unanswered). From carol's statistics:
// MESSAGEs answered 200 per second and the mean time to the 200, ours
// against bob's as ratios (sipp counts whole ms, so a time under 1 ms reads
// 0 and its ratio 0); the failed ones, those answered otherwise than 200
// (kamailio's own refusals among them) and carol's retransmissions; and
// how many reached the application.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "page_mode_line.h"
#include "sipp_stats.h"
#include "temp_dir.h"

using namespace service_api_test;

namespace {

struct Load {
  const char* name;
  int messages;
  int perSecond;
  int unanswered;  // the most carol keeps waiting for their 200
};

constexpr Load kLoads[] = {{"at 200/s", 1000, 200, 1000}, {"flat out", 5000, 20000, 50}};

// carol's figures of one run.
struct Answered {
  double count = 0;
  double failed = 0;
  double unexpected = 0;  // of the failed: answered otherwise than 200
  double retransmitted = 0;
  double perSecond = 0;
  double meanMs = 0;
  double deviationMs = 0;
};

Answered Carol(const std::string& to, const Load& load, const std::string& stats) {
  RunSipp({std::string(kRegistrarAddress) + ":5060", "-sf", UAC_SCENARIO, "-s", to, "-m",
           std::to_string(load.messages), "-r", std::to_string(load.perSecond), "-l",
           std::to_string(load.unanswered), "-i", "127.0.0.1", "-p",
           std::to_string(FreeLoopbackPort()), "-timeout", "90s", "-nostdin", "-trace_stat",
           "-stf", stats, "-fd", "60"});
  Answered a;
  a.count = SippStat(stats, "SuccessfulCall(C)");
  a.failed = SippStat(stats, "FailedCall(C)");
  a.unexpected = SippStat(stats, "FailedUnexpectedMessage(C)");
  a.retransmitted = SippStat(stats, "Retransmissions(C)");
  // Its elapsed-time column counts whole seconds; the moments are finer.
  const double seconds = SippStat(stats, "CurrentTime") - SippStat(stats, "StartTime");
  a.perSecond = seconds > 0 ? a.count / seconds : 0;
  a.meanMs = SippStat(stats, "ResponseTime1(C)");
  a.deviationMs = SippStat(stats, "ResponseTime1StDev(C)");
  return a;
}

bool ToBob(uint16_t usBob, const Load& load, const std::string& stats, Answered* pAnswered) {
  std::thread bob([&] {
    RunSipp({"-sf", UAS_SCENARIO, "-m", std::to_string(load.messages), "-i", "127.0.0.1", "-p",
             std::to_string(usBob), "-timeout", "90s", "-nostdin"});
  });
  const bool listening = WaitUntilListening(usBob, false);
  if (listening) *pAnswered = Carol("bob", load, stats);
  bob.join();
  return listening;
}

std::string Outcome(const Answered& a) {
  char text[160];
  std::snprintf(text, sizeof text, "%.0f answered, %.0f failed (%.0f answered otherwise), %.0f resent",
                a.count, a.failed, a.unexpected, a.retransmitted);
  return text;
}

double Ratio(double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; }

}  // namespace

int main() {
  uint16_t usBob = 0;
  const auto world = PageModeLine(&usBob);
  if (world == nullptr) return 0;
  std::atomic<int> received{0};
  T_Ims_MessagingCallbacks table{};
  table.fpMessageReceived = [](void* p, const char*, const char*, const char*, void*) {
    ++*static_cast<std::atomic<int>*>(p);
  };
  Ims_MessagingRegisterCallbacks(&table, &received, nullptr);
  TempDir dir;
  for (const Load& load : kLoads) {
    received = 0;
    const Answered ours = Carol("alice", load, dir.File("alice" + std::to_string(load.messages)));
    // What the timer worker still has queued reaches the application too.
    WaitUntil([&] { return received.load() >= ours.count; }, std::chrono::seconds(10));
    Answered theirs;
    if (!ToBob(usBob, load, dir.File("bob" + std::to_string(load.messages)), &theirs)) {
      std::printf("failed: bob's sipp did not listen\n");
      return 1;
    }
    std::printf("%d MESSAGEs %s: answered per second: service API %.0f (%s, %d to the "
                "application), sipp UAS %.0f (%s), ratio %.2f\n",
                load.messages, load.name, ours.perSecond, Outcome(ours).c_str(), received.load(),
                theirs.perSecond, Outcome(theirs).c_str(), Ratio(ours.perSecond, theirs.perSecond));
    std::printf("%d MESSAGEs %s: MESSAGE to 200, mean (deviation): service API %.2f ms (%.2f), "
                "sipp UAS %.2f ms (%.2f), ratio %.2f\n",
                load.messages, load.name, ours.meanMs, ours.deviationMs, theirs.meanMs,
                theirs.deviationMs, Ratio(ours.meanMs, theirs.meanMs));
  }
  return 0;
}
