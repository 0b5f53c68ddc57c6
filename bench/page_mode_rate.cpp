// Page-mode MESSAGEs sent: the application's texts through
// Ims_MessagingSendMessage against sipp sending the same number the same
// way, both to bob (a sipp UAS) through the same kamailio, in one run.
// Twice each: 1000 at 200 per second, and 5000 flat out (as fast as the
// answers come back, at most 50 unanswered). For each: how long all of them
// took to be answered, so MESSAGEs per second, and the mean time from a
// MESSAGE going out to its 200; printed with their ratios (ours over
// sipp's).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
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
  int perSecond;  // 0: flat out
  int unanswered;  // the most kept waiting for their 200
};

constexpr Load kLoads[] = {{"at 200/s", 1000, 200, 1000}, {"flat out", 5000, 0, 50}};

using Clock = std::chrono::steady_clock;

// When each of our messages went out and when its 200 came; how many are
// still open (given to the API, neither answered nor failed).
struct Timings {
  std::mutex lock;
  std::condition_variable changed;
  std::map<void*, Clock::time_point> sending;
  std::vector<double> answeredMs;
  int open = 0;
  Clock::time_point last;
  static void OnState(void* p, void* hMessage, T_Qor_Int32 eState) {
    auto* self = static_cast<Timings*>(p);
    std::lock_guard<std::mutex> guard(self->lock);
    const auto now = Clock::now();
    if (eState == 2) self->sending[hMessage] = now;
    if (eState == 4 || eState == 5) {
      --self->open;
      self->changed.notify_all();
    }
    const auto it = self->sending.find(hMessage);
    if (eState != 4 || it == self->sending.end()) return;
    self->answeredMs.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
    self->sending.erase(it);
    self->last = now;
  }
  // Counts one more open message once fewer than the most are open.
  void Open(int most) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::seconds(30), [&] { return open < most; });
    ++open;
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(lock);
    sending.clear();
    answeredMs.clear();
    open = 0;
  }
  size_t Answered() {
    std::lock_guard<std::mutex> guard(lock);
    return answeredMs.size();
  }
};

int Bob(uint16_t usPort, const Load& load) {
  return RunSipp({"-sf", UAS_SCENARIO, "-m", std::to_string(load.messages), "-i", "127.0.0.1",
                  "-p", std::to_string(usPort), "-timeout", "90s", "-nostdin"});
}

// Ours: the elapsed time in ms to the last 200, and the mean MESSAGE-to-200 time.
bool Ours(uint16_t usBob, const Load& load, double* pdTotalMs, double* pdMeanMs,
          size_t* puiAnswered) {
  // A listener lasts as long as the framework: one for every load.
  static Timings timings;
  static const bool registered = [] {
    T_Ims_MessagingCallbacks table{};
    table.fpMessageStateChanged = Timings::OnState;
    Ims_MessagingRegisterCallbacks(&table, &timings, nullptr);
    return true;
  }();
  (void)registered;
  timings.Reset();
  std::thread bob([&] { Bob(usBob, load); });
  if (!WaitUntilListening(usBob, false)) return false;
  const char* to[] = {"sip:bob@ostrel.test", nullptr};
  const auto start = Clock::now();
  for (int i = 0; i < load.messages; i++) {
    if (load.perSecond > 0)
      std::this_thread::sleep_until(start +
                                    std::chrono::microseconds(i * 1000000LL / load.perSecond));
    timings.Open(load.unanswered);
    Ims_MessagingSendMessage(kAliceUri, to, "a page-mode line of the benchmark", 0, nullptr,
                             [](void*, T_Qor_Status) {});
  }
  WaitUntil([&] { return timings.Answered() == static_cast<size_t>(load.messages); },
            std::chrono::seconds(90));
  bob.join();
  std::lock_guard<std::mutex> guard(timings.lock);
  *puiAnswered = timings.answeredMs.size();
  double sum = 0;
  for (double ms : timings.answeredMs) sum += ms;
  *pdMeanMs = *puiAnswered > 0 ? sum / *puiAnswered : -1;
  *pdTotalMs = std::chrono::duration<double, std::milli>(timings.last - start).count();
  return true;
}

// sipp's: the same, from its statistics.
bool Theirs(uint16_t usBob, const Load& load, const std::string& dir, double* pdTotalMs,
            double* pdMeanMs, double* pdAnswered) {
  std::thread bob([&] { Bob(usBob, load); });
  if (!WaitUntilListening(usBob, false)) return false;
  const std::string stats = dir + "/carol-" + std::to_string(load.messages) + ".csv";
  const int perSecond = load.perSecond > 0 ? load.perSecond : 20000;
  const auto start = Clock::now();
  RunSipp({std::string(kRegistrarAddress) + ":5060", "-sf", UAC_SCENARIO, "-s", "bob", "-m",
           std::to_string(load.messages), "-r", std::to_string(perSecond), "-l",
           std::to_string(load.unanswered), "-i", "127.0.0.1", "-p",
           std::to_string(FreeLoopbackPort()), "-timeout", "90s", "-nostdin", "-trace_stat",
           "-stf", stats, "-fd", "60"});
  *pdTotalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  bob.join();
  *pdAnswered = SippStat(stats, "SuccessfulCall(C)");
  *pdMeanMs = SippStat(stats, "ResponseTime1(C)");
  return true;
}

}  // namespace

int main() {
  uint16_t usBob = 0;
  const auto world = PageModeLine(&usBob);
  if (world == nullptr) return 0;
  TempDir dir;
  for (const Load& load : kLoads) {
    double dOursTotal = 0, dOursMean = 0, dTheirsTotal = 0, dTheirsMean = 0, dTheirsAnswered = 0;
    size_t uiOursAnswered = 0;
    if (!Ours(usBob, load, &dOursTotal, &dOursMean, &uiOursAnswered) ||
        !Theirs(usBob, load, dir.Path(), &dTheirsTotal, &dTheirsMean, &dTheirsAnswered)) {
      std::printf("failed: bob's sipp did not listen\n");
      return 1;
    }
    const double dOursRate = dOursTotal > 0 ? uiOursAnswered * 1000.0 / dOursTotal : 0;
    const double dTheirsRate = dTheirsTotal > 0 ? dTheirsAnswered * 1000.0 / dTheirsTotal : 0;
    std::printf("%d MESSAGEs %s, all answered after: service API %.0f ms (%zu answered, %.0f/s), "
                "sipp %.0f ms (%.0f answered, %.0f/s), rate ratio %.2f\n",
                load.messages, load.name, dOursTotal, uiOursAnswered, dOursRate, dTheirsTotal,
                dTheirsAnswered, dTheirsRate, dTheirsRate > 0 ? dOursRate / dTheirsRate : 0.0);
    std::printf("  MESSAGE to 200, mean: service API %.2f ms, sipp %.2f ms (whole ms), ratio %.2f\n",
                dOursMean, dTheirsMean, dTheirsMean > 0 ? dOursMean / dTheirsMean : 0.0);
  }
  return 0;
}
