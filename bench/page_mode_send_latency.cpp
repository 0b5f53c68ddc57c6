// How long Ims_MessagingSendMessage keeps its caller: the call's own time,
// from the call to its return, for texts of 5,000 and 60,000 characters,
// ASCII and two-byte (é), against a ten-character text in the same run
// (like with like: the same line, the same call; ratios printed). A text
// within the page-mode limit (5,000 bytes) goes as a MESSAGE; one beyond
// goes over a session of its own, whose outcome comes later to fpDone and
// is not waited for by the call (the goal: under 10 ms whatever the size).
// bob is a sipp UAS behind the same kamailio; the large messages' INVITEs
// are never answered (their outcome is no part of the call's time).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "page_mode_line.h"
#include "qor_configuration.h"

using namespace service_api_test;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 15;

struct Case {
  const char* name;
  int characters;
  const char* character;  // UTF-8 of the character repeated
};
constexpr Case kCases[] = {{"10 ASCII", 10, "a"},
                           {"5,000 ASCII (a MESSAGE)", 5000, "a"},
                           {"5,000 two-byte (a large message)", 5000, "\xc3\xa9"},
                           {"60,000 ASCII (a large message)", 60000, "a"},
                           {"60,000 two-byte (a large message)", 60000, "\xc3\xa9"}};

std::atomic<int> g_told{0};

// Median and largest call time in ms, and how many calls answered 10.
struct Timing {
  double medianMs = 0, maxMs = 0;
  int succeeded = 0;
};

Timing Measure(uint16_t usBob, const Case& c) {
  std::string text;
  for (int i = 0; i < c.characters; i++) text += c.character;
  const char* to[] = {"sip:bob@ostrel.test", nullptr};
  std::vector<double> ms;
  Timing t;
  for (int i = 0; i < kRounds; i++) {
    const auto start = Clock::now();
    const T_Qor_Status status = Ims_MessagingSendMessage(
        kAliceUri, to, text.c_str(), 0, nullptr, [](void*, T_Qor_Status) { ++g_told; });
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (status == e_Qor_Status_Success) t.succeeded++;
    // bob's MESSAGE answers come meanwhile; no round waits on the one before.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  (void)usBob;
  std::sort(ms.begin(), ms.end());
  t.medianMs = ms[ms.size() / 2];
  t.maxMs = ms.back();
  return t;
}

}  // namespace

int main() {
  uint16_t usBob = 0;
  const auto world = PageModeLine(&usBob);
  if (world == nullptr) return 0;
  if (Qor_IsFailure(SetParam(e_Qor_Configuration_ImLargePmmSupportOverMsrp, "YES"))) {
    std::printf("failed: large messages could not be allowed\n");
    return 1;
  }
  std::thread bob([&] {
    RunSipp({"-sf", UAS_SCENARIO, "-m", std::to_string(kRounds * 2), "-i", "127.0.0.1", "-p",
             std::to_string(usBob), "-timeout", "60s", "-nostdin"});
  });
  if (!WaitUntilListening(usBob, false)) {
    std::printf("failed: bob's sipp did not listen\n");
    bob.join();
    return 1;
  }
  Timing base;
  for (const Case& c : kCases) {
    const Timing t = Measure(usBob, c);
    if (c.characters == 10) base = t;
    std::printf("%-36s call returns in %.3f ms median, %.3f ms at most (%d of %d taken); "
                "ratio to 10 characters %.2f\n",
                c.name, t.medianMs, t.maxMs, t.succeeded, kRounds,
                base.medianMs > 0 ? t.medianMs / base.medianMs : 0.0);
  }
  bob.join();
  return 0;
}
