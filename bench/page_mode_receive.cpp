// Page-mode MESSAGEs received and answered: sipp (carol) sends the same
// MESSAGEs through one kamailio to alice, the signed-in line whose
// application takes them through the service API, and to bob, a sipp UAS,
// in one run: 1000 at 200 per second, and 5000 as fast as the answers come
// back (at most 50 unanswered); three rounds of each (or the count given),
// the sides in turn, one first in a round and the other in the next. Each
// run starts once kamailio holds no transaction of the run before (see
// ProxyIdle). A capture of carol's port times each MESSAGE to its 200 to
// the microsecond (sipp's own statistics count whole milliseconds). Per
// run: MESSAGEs answered 200 per second, MESSAGE to 200 median and p99,
// carol's failures and retransmissions, how many reached the application,
// and the answering side's resident memory at its peak in the run with its
// growth from the run's start (ours: this process, the bench with the
// core; bob: the sipp UAS process). Per load: each side's medians over the rounds and
// ours over bob's, min / median / max.
// "page_mode_receive [rounds]".
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cpu_seconds.h"
#include "page_mode_line.h"
#include "quantiles.h"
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

// One run of carol's MESSAGEs against a side.
struct Run {
  double answered = 0, failed = 0;
  double unexpected = 0;  // of the failed: answered otherwise than 200
  double retransmitted = 0;
  double perSecond = 0;
  std::vector<double> toAnswerMs;  // each MESSAGE's, from the capture
  long residentKiB = 0, growthKiB = 0;  // at the run's peak, and from its start to it
  int delivered = -1;  // to the application (ours)
};

// Each MESSAGE carol sent to its first 200, in ms, from the capture's
// lines (Call-ID, time, method, status).
std::vector<double> AnswerTimes(const std::vector<std::string>& lines) {
  std::map<std::string, double> sentAt;
  std::vector<double> times;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string callId, time, method, status;
    for (std::string* field : {&callId, &time, &method, &status}) std::getline(fields, *field, '\t');
    const double ms = std::atof(time.c_str()) * 1000.0;
    if (method == "MESSAGE") {
      sentAt.emplace(callId, ms);
    } else if (status == "200") {
      const auto sent = sentAt.find(callId);
      if (sent == sentAt.end()) continue;
      times.push_back(ms - sent->second);
      sentAt.erase(sent);
    }
  }
  return times;
}

// carol's MESSAGEs to the user; the answering side's memory watched by its pid.
Run Carol(const std::string& to, const Load& load, pid_t side) {
  TempDir dir;
  const uint16_t usPort = FreeLoopbackPort();
  const std::string stats = dir.File("carol.csv");
  LoopbackCapture capture(dir.Path(), usPort);
  ResidentPeak peak(side);
  RunSipp({std::string(kRegistrarAddress) + ":5060", "-sf", UAC_SCENARIO, "-s", to, "-m",
           std::to_string(load.messages), "-r", std::to_string(load.perSecond), "-l",
           std::to_string(load.unanswered), "-i", "127.0.0.1", "-p", std::to_string(usPort),
           "-timeout", "90s", "-nostdin", "-trace_stat", "-stf", stats, "-fd", "60"});
  Run r;
  r.growthKiB = peak.Stop();
  r.residentKiB = peak.Peak();
  r.answered = SippStat(stats, "SuccessfulCall(C)");
  r.failed = SippStat(stats, "FailedCall(C)");
  r.unexpected = SippStat(stats, "FailedUnexpectedMessage(C)");
  r.retransmitted = SippStat(stats, "Retransmissions(C)");
  // Its elapsed-time column counts whole seconds; the moments are finer.
  const double seconds = SippStat(stats, "CurrentTime") - SippStat(stats, "StartTime");
  r.perSecond = seconds > 0 ? r.answered / seconds : 0;
  r.toAnswerMs = AnswerTimes(capture.Fields(
      "sip", {"sip.Call-ID", "frame.time_epoch", "sip.Method", "sip.Status-Code"}));
  return r;
}

Run Ours(const Load& load, std::atomic<int>* pReceived) {
  *pReceived = 0;
  Run r = Carol("alice", load, getpid());
  // What the timer worker still has queued reaches the application too.
  WaitUntil([&] { return pReceived->load() >= r.answered; }, std::chrono::seconds(10));
  r.delivered = pReceived->load();
  return r;
}

// bob's sipp UAS taking the load; false when it did not listen.
bool Bob(uint16_t usBob, const Load& load, Run* pRun) {
  TempDir dir;
  PeerProcess bob({kSippPath, "-sf", UAS_SCENARIO, "-m", std::to_string(load.messages), "-i",
                   "127.0.0.1", "-p", std::to_string(usBob), "-timeout", "90s", "-nostdin"},
                  dir.File("bob.log"));
  if (!WaitUntilListening(usBob, false)) return false;
  *pRun = Carol("bob", load, bob.Pid());
  bob.Wait(10000);
  return true;
}

void PrintRun(const char* pSide, const Load& load, int round, const Run& r) {
  std::printf("%d MESSAGEs %s, round %d, %-11s %6.0f answered a second; MESSAGE to 200 median "
              "%.3f ms, p99 %.3f ms; %.0f answered, %.0f failed (%.0f answered otherwise), %.0f "
              "resent",
              load.messages, load.name, round, pSide, r.perSecond, Median(r.toAnswerMs),
              Quantile(r.toAnswerMs, 0.99), r.answered, r.failed, r.unexpected, r.retransmitted);
  if (r.delivered >= 0) std::printf(", %d to the application", r.delivered);
  std::printf("; resident at most %.1f MiB, %.1f MiB above the run's start\n",
              r.residentKiB / 1024.0, r.growthKiB / 1024.0);
}

template <typename Figure>
std::vector<double> PerRun(const std::vector<Run>& runs, Figure figure) {
  std::vector<double> values;
  for (const Run& r : runs) values.push_back(figure(r));
  return values;
}

void PrintSummary(const Load& load, const std::vector<Run>& ours, const std::vector<Run>& bobs) {
  auto rate = [](const Run& r) { return r.perSecond; };
  auto median = [](const Run& r) { return Median(r.toAnswerMs); };
  auto p99 = [](const Run& r) { return Quantile(r.toAnswerMs, 0.99); };
  auto resent = [](const Run& r) { return r.retransmitted; };
  auto resident = [](const Run& r) { return r.residentKiB / 1024.0; };
  std::printf("%d MESSAGEs %s, medians of %zu rounds: service API %.0f/s, MESSAGE to 200 %.3f ms "
              "(p99 %.3f), %.0f resent, resident %.1f MiB; sipp UAS %.0f/s, %.3f ms (p99 %.3f), "
              "%.0f resent, resident %.1f MiB\n",
              load.messages, load.name, ours.size(), Median(PerRun(ours, rate)),
              Median(PerRun(ours, median)), Median(PerRun(ours, p99)), Median(PerRun(ours, resent)),
              Median(PerRun(ours, resident)), Median(PerRun(bobs, rate)),
              Median(PerRun(bobs, median)), Median(PerRun(bobs, p99)),
              Median(PerRun(bobs, resent)), Median(PerRun(bobs, resident)));
  std::printf("  ratio service API/sipp UAS (min / median / max): answered a second %s; MESSAGE to "
              "200 median %s, p99 %s; resident %s\n",
              Ratios(PerRun(ours, rate), PerRun(bobs, rate)).c_str(),
              Ratios(PerRun(ours, median), PerRun(bobs, median)).c_str(),
              Ratios(PerRun(ours, p99), PerRun(bobs, p99)).c_str(),
              Ratios(PerRun(ours, resident), PerRun(bobs, resident)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  uint16_t usBob = 0;
  const auto world = PageModeLine(&usBob);
  if (world == nullptr) return 0;
  std::atomic<int> received{0};
  T_Ims_MessagingCallbacks table{};
  table.fpMessageReceived = [](void* p, const char*, const char*, const char*, void*) {
    ++*static_cast<std::atomic<int>*>(p);
  };
  Ims_MessagingRegisterCallbacks(&table, &received, nullptr);
  for (const Load& load : kLoads) {
    std::vector<Run> ours, bobs;
    for (int round = 1; round <= rounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        if (!ProxyIdle(*world)) {
          std::printf("failed: kamailio still held transactions after a minute\n");
          return 1;
        }
        if ((round + turn) % 2 == 1) {
          ours.push_back(Ours(load, &received));
          PrintRun("service API", load, round, ours.back());
          continue;
        }
        Run bob;
        if (!Bob(usBob, load, &bob)) {
          std::printf("failed: bob's sipp did not listen\n");
          return 1;
        }
        bobs.push_back(bob);
        PrintRun("sipp UAS", load, round, bob);
      }
    }
    PrintSummary(load, ours, bobs);
  }
  return 0;
}
