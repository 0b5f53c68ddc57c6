// Page-mode MESSAGEs at 200 per second: the application's texts through
// Ims_MessagingSendMessage against sipp sending the same number at the
// same rate, both to bob (a sipp UAS) through the same kamailio, in one
// run. For each: how long all of them took to be answered and the mean
// time from a MESSAGE going out to its 200; printed with their ratios
// (ours over sipp's).
#include <chrono>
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

constexpr int kMessages = 1000;
constexpr int kPerSecond = 200;

using Clock = std::chrono::steady_clock;

// When each of our messages went out and when its 200 came.
struct Timings {
  std::mutex lock;
  std::map<void*, Clock::time_point> sending;
  std::vector<double> answeredMs;
  Clock::time_point last;
  static void OnState(void* p, void* hMessage, T_Qor_Int32 eState) {
    auto* self = static_cast<Timings*>(p);
    std::lock_guard<std::mutex> guard(self->lock);
    const auto now = Clock::now();
    if (eState == 2) self->sending[hMessage] = now;
    const auto it = self->sending.find(hMessage);
    if (eState != 4 || it == self->sending.end()) return;
    self->answeredMs.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
    self->sending.erase(it);
    self->last = now;
  }
  size_t Answered() {
    std::lock_guard<std::mutex> guard(lock);
    return answeredMs.size();
  }
};

int Bob(uint16_t usPort) {
  return RunSipp({"-sf", UAS_SCENARIO, "-m", std::to_string(kMessages), "-i", "127.0.0.1", "-p",
                  std::to_string(usPort), "-timeout", "60s", "-nostdin"});
}

// Ours: the elapsed time in ms to the last 200, and the mean MESSAGE-to-200 time.
bool Ours(uint16_t usBob, double* pdTotalMs, double* pdMeanMs, size_t* puiAnswered) {
  Timings timings;
  T_Ims_MessagingCallbacks table{};
  table.fpMessageStateChanged = Timings::OnState;
  Ims_MessagingRegisterCallbacks(&table, &timings, nullptr);
  std::thread bob([&] { Bob(usBob); });
  if (!WaitUntilListening(usBob, false)) return false;
  const char* to[] = {"sip:bob@ostrel.test", nullptr};
  const auto start = Clock::now();
  for (int i = 0; i < kMessages; i++) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / kPerSecond));
    Ims_MessagingSendMessage(kAliceUri, to, "a page-mode line of the benchmark", 0, nullptr,
                             [](void*, T_Qor_Status) {});
  }
  WaitUntil([&] { return timings.Answered() == kMessages; }, std::chrono::seconds(60));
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
bool Theirs(uint16_t usBob, const std::string& dir, double* pdTotalMs, double* pdMeanMs,
            double* pdAnswered) {
  std::thread bob([&] { Bob(usBob); });
  if (!WaitUntilListening(usBob, false)) return false;
  const std::string stats = dir + "/carol.csv";
  const auto start = Clock::now();
  RunSipp({std::string(kRegistrarAddress) + ":5060", "-sf", UAC_SCENARIO, "-s", "bob", "-m",
           std::to_string(kMessages), "-r", std::to_string(kPerSecond), "-i", "127.0.0.1", "-p",
           std::to_string(FreeLoopbackPort()), "-timeout", "60s", "-nostdin", "-trace_stat",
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
  double dOursTotal = 0, dOursMean = 0, dTheirsTotal = 0, dTheirsMean = 0, dTheirsAnswered = 0;
  size_t uiOursAnswered = 0;
  if (!Ours(usBob, &dOursTotal, &dOursMean, &uiOursAnswered) ||
      !Theirs(usBob, dir.Path(), &dTheirsTotal, &dTheirsMean, &dTheirsAnswered)) {
    std::printf("failed: bob's sipp did not listen\n");
    return 1;
  }
  std::printf("%d MESSAGEs at %d/s, all answered after: service API %.0f ms (%zu answered), "
              "sipp %.0f ms (%.0f answered), ratio %.2f\n",
              kMessages, kPerSecond, dOursTotal, uiOursAnswered, dTheirsTotal, dTheirsAnswered,
              dTheirsTotal > 0 ? dOursTotal / dTheirsTotal : 0.0);
  std::printf("MESSAGE to 200, mean: service API %.2f ms, sipp %.2f ms, ratio %.2f\n", dOursMean,
              dTheirsMean, dTheirsMean > 0 ? dOursMean / dTheirsMean : 0.0);
  return 0;
}
