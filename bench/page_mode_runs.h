// What the page-mode rate benches share: runs of MESSAGEs between a sender
// and an answering side through the world's kamailio, ours against sipp in
// the same run, timed from a capture of the sender's link alone (to the
// microsecond; sipp's own statistics count whole milliseconds), rounds
// taking the sides in turn, each run starting once kamailio holds no
// transaction of the one before (ProxyIdle).
#ifndef OSTREL_BENCH_PAGE_MODE_RUNS_H
#define OSTREL_BENCH_PAGE_MODE_RUNS_H

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cpu_seconds.h"
#include "page_mode_line.h"
#include "quantiles.h"

namespace page_mode_runs {

struct Load {
  const char* name;
  int messages;
  int perSecond;   // 0: flat out
  int unanswered;  // the most the sender keeps waiting for their 200
};

inline constexpr Load kLoads[] = {{"at 200/s", 1000, 200, 1000}, {"flat out", 5000, 0, 50}};

// One run as the sender's link showed it, and the measured side's memory.
struct Run {
  int sent = 0, answered = 0, answeredOtherwise = 0, resent = 0;
  std::map<int, int> otherwise;    // the final answers but 200, by code
  double perSecond = 0;            // answered over the first MESSAGE to the last answer
  std::vector<double> toAnswerMs;  // each MESSAGE's first copy to its 200
  long residentKiB = 0, growthKiB = 0;  // at the run's peak, and from its start to it
  int delivered = -1;                   // to the application, when ours received them
};

// The run from the capture's lines (Call-ID, time, method, status) of the
// sender's link alone: MESSAGEs out, final answers back.
inline Run ReadLink(const std::vector<std::string>& lines) {
  Run run;
  std::map<std::string, double> waiting;  // by Call-ID: its first copy's time
  double first = -1, last = -1;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string callId, time, method, status;
    for (std::string* field : {&callId, &time, &method, &status}) std::getline(fields, *field, '\t');
    const double ms = std::atof(time.c_str()) * 1000.0;
    if (method == "MESSAGE") {
      const bool bNew = waiting.emplace(callId, ms).second;
      run.sent += bNew;
      run.resent += !bNew;
      if (first < 0) first = ms;
      continue;
    }
    const auto sent = waiting.find(callId);
    const int code = std::atoi(status.c_str());
    if (sent == waiting.end() || code < 200) continue;
    if (code == 200) {
      ++run.answered;
      run.toAnswerMs.push_back(ms - sent->second);
      last = ms;
    } else {
      ++run.answeredOtherwise;
      ++run.otherwise[code];
    }
    waiting.erase(sent);
  }
  run.perSecond = last > first && first >= 0 ? run.answered * 1000.0 / (last - first) : 0;
  return run;
}

// A capture of the link that `filter` picks, from construction to Stop(),
// and the memory of the process measured from Watch() on.
class RunWatch {
 public:
  explicit RunWatch(const std::string& filter) : m_capture(m_dir.Path(), filter) {}
  RunWatch(const std::string& filter, pid_t measured) : RunWatch(filter) { Watch(measured); }
  void Watch(pid_t measured) { m_resident = std::make_unique<ResidentPeak>(measured); }
  Run Stop() {
    Run run = ReadLink(
        m_capture.Fields("sip", {"sip.Call-ID", "frame.time_epoch", "sip.Method", "sip.Status-Code"}));
    if (m_resident != nullptr) {
      run.growthKiB = m_resident->Stop();
      run.residentKiB = m_resident->Peak();
    }
    return run;
  }

 private:
  TempDir m_dir;
  LoopbackCapture m_capture;
  std::unique_ptr<ResidentPeak> m_resident;
};

inline void PrintRun(const char* pSide, const Load& load, int round, const Run& r) {
  std::printf("%d MESSAGEs %s, round %d, %-11s %6.0f answered a second; MESSAGE to 200 median "
              "%.3f ms, p99 %.3f ms; %d sent, %d answered 200, %d otherwise, %d resent",
              load.messages, load.name, round, pSide, r.perSecond, Median(r.toAnswerMs),
              Quantile(r.toAnswerMs, 0.99), r.sent, r.answered, r.answeredOtherwise, r.resent);
  for (const auto& [code, count] : r.otherwise) std::printf(" (%d: %d)", code, count);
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

inline void PrintSummary(const Load& load, const char* pOurs, const std::vector<Run>& ours,
                         const char* pTheirs, const std::vector<Run>& theirs) {
  auto rate = [](const Run& r) { return r.perSecond; };
  auto median = [](const Run& r) { return Median(r.toAnswerMs); };
  auto p99 = [](const Run& r) { return Quantile(r.toAnswerMs, 0.99); };
  auto resent = [](const Run& r) { return static_cast<double>(r.resent); };
  auto resident = [](const Run& r) { return r.residentKiB / 1024.0; };
  auto side = [&](const char* pName, const std::vector<Run>& runs) {
    std::printf(" %s %.0f/s, MESSAGE to 200 %.3f ms (p99 %.3f), %.0f resent, resident %.1f MiB;",
                pName, Median(PerRun(runs, rate)), Median(PerRun(runs, median)),
                Median(PerRun(runs, p99)), Median(PerRun(runs, resent)),
                Median(PerRun(runs, resident)));
  };
  std::printf("%d MESSAGEs %s, medians of %zu rounds:", load.messages, load.name, ours.size());
  side(pOurs, ours);
  side(pTheirs, theirs);
  std::printf("\n  ratio %s/%s (min / median / max): answered a second %s; MESSAGE to 200 median "
              "%s, p99 %s; resident %s\n",
              pOurs, pTheirs, Ratios(PerRun(ours, rate), PerRun(theirs, rate)).c_str(),
              Ratios(PerRun(ours, median), PerRun(theirs, median)).c_str(),
              Ratios(PerRun(ours, p99), PerRun(theirs, p99)).c_str(),
              Ratios(PerRun(ours, resident), PerRun(theirs, resident)).c_str());
}

// Each load's rounds, ours and the peer's run in turn (ours first in odd
// rounds), each once kamailio is idle; false (with the reason printed)
// when a run could not be made.
struct Side {
  const char* name;
  std::function<bool(const Load&, Run*)> run;
};

inline bool CompareSides(const service_api_test::SignedInLine& world, int rounds, const Side& ours,
                         const Side& theirs) {
  for (const Load& load : kLoads) {
    std::vector<Run> runs[2];
    for (int round = 1; round <= rounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const int s = (round + turn + 1) % 2;  // 0 ours, 1 the peer's
        const Side& side = s == 0 ? ours : theirs;
        Run run;
        if (!ProxyIdle(world)) {
          std::printf("failed: kamailio still held transactions after a minute\n");
          return false;
        }
        if (!side.run(load, &run)) {
          std::printf("failed: %s's run did not start\n", side.name);
          return false;
        }
        PrintRun(side.name, load, round, run);
        runs[s].push_back(run);
      }
    }
    PrintSummary(load, ours.name, runs[0], theirs.name, runs[1]);
  }
  return true;
}

}  // namespace page_mode_runs

#endif
