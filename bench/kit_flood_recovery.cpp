// The kit under floods, three in a row at each rate: sipp sends OPTIONS for
// a bounded time to a kit user agent on loopback (transaction time-out 4 s,
// so that the slots of a flood come back within the run), while the core
// sends a request of its own to a silent port every 200 ms. Per flood it
// prints the requests the core answered, those turned away (503) or lost,
// the fewest free timer slots seen, whether the free slots came back to
// their resting count and how long that took, the core's own requests the
// kit refused (0, or the reserve failed), and the resident memory (the test
// user agent keeps a record of every request, so some growth is its own).
// kamailio answering every OPTIONS statelessly takes the same floods as the
// yardstick: what a proxy built for load answers on this machine.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "ifx_sip_port.h"
#include "kit_test_ua.h"
#include "peer_process.h"
#include "sipp_stats.h"
#include "temp_dir.h"
#include "udp_peer.h"

namespace {

constexpr uint32_t kTransactionTimeoutMs = 4000;
constexpr int kFloodSeconds = 5;
constexpr int kFloodsPerRate = 3;
constexpr int kRates[] = {500, 2000, 10000};

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string word;
  long kib = 0;
  while (status >> word)
    if (word == "VmRSS:" && status >> kib) break;
  return kib;
}

size_t AnsweredRequests(KitUa& ua) {
  size_t count = 0;
  for (const Received& item : ua.WaitFor(0)) count += item.method == "OPTIONS";
  return count;
}

// While it lives: the fewest free slots seen, and the core's own requests
// to a silent peer, each of which must be taken.
class FloodWatch {
 public:
  explicit FloodWatch(uint8_t ucInstance) : m_ucInstance(ucInstance) {
    m_sampler = std::thread([this] { Sample(); });
    m_sender = std::thread([this] { SendOwn(); });
  }
  ~FloodWatch() {
    m_stop = true;
    m_sampler.join();
    m_sender.join();
  }
  uint32_t MinFree() const { return m_minFree; }
  int Refused() const { return m_refused; }

 private:
  void Sample() {
    while (!m_stop) {
      const uint32_t uiFree = IFX_SIP_FreeTimerSlots();
      if (uiFree < m_minFree) m_minFree = uiFree;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void SendOwn() {
    for (int i = 0; !m_stop; ++i) {
      const std::string callId = "own-" + std::to_string(i);
      x_IFX_SIP_Message* pRequest = NewRequest("MESSAGE", m_silent.Port(), callId.c_str(), "own");
      x_IFX_SIP_Peer xPeer = LoopbackPeer(m_silent.Port(), IFX_SIP_UDP);
      if (IFX_SIP_SendRequest(m_ucInstance, pRequest, 0, &xPeer) != 0) ++m_refused;
      IFX_SIP_MsgRelease(&pRequest);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  uint8_t m_ucInstance;
  UdpPeer m_silent;
  std::atomic<bool> m_stop{false};
  std::atomic<uint32_t> m_minFree{kIfxSipTimerSlots};
  std::atomic<int> m_refused{0};
  std::thread m_sampler, m_sender;
};

// Bounded wait for the free slots to reach the resting count; the ms taken, or -1.
long WaitForRest(uint32_t uiResting) {
  const auto start = std::chrono::steady_clock::now();
  const auto limit = start + std::chrono::milliseconds(4 * kTransactionTimeoutMs);
  while (IFX_SIP_FreeTimerSlots() != uiResting) {
    if (std::chrono::steady_clock::now() > limit) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// What sipp saw of one flood: requests answered (200 or 503) and not (a
// request the kit dropped beyond its 503 budget never completes: sipp's
// run ends on its time-out with it still open). At 10,000 a second sipp
// itself falls behind and misses answers, so its count is a lower bound.
struct FloodResult {
  double dAnswered;
  double dUnanswered;
};

FloodResult Flood(uint16_t usTarget, int iRate) {
  TempDir dir;
  const std::string statFile = dir.File("stat.csv");
  std::vector<std::string> args = SippScenarioArgs(KIT_SIPP_SCENARIO, FreeLoopbackPort(), "10s");
  args[3] = std::to_string(iRate * kFloodSeconds);  // -m
  args.insert(args.end(), {"-r", std::to_string(iRate), "-rp", "1000", "-t", "u1", "-trace_stat",
                           "-stf", statFile, "-fd", "60"});
  args.insert(args.begin(), "127.0.0.1:" + std::to_string(usTarget));
  RunSipp(args);
  const double dAnswered = SippStat(statFile, "SuccessfulCall(C)");
  return {dAnswered, iRate * kFloodSeconds - dAnswered};
}

void Yardstick() {
  const uint16_t usPort = FreeLoopbackPort();
  KamailioPeer kamailio(usPort, KamailioRoute("loadmodule \"sl.so\"\n", "  sl_send_reply(\"200\", \"OK\");\n"));
  if (!kamailio.Listening()) {
    std::printf("kamailio did not start: no yardstick\n");
    return;
  }
  for (int iRate : kRates) {
    const FloodResult result = Flood(usPort, iRate);
    std::printf("kamailio %5d/s: sent %d, answered %.0f, unanswered %.0f\n", iRate,
                iRate * kFloodSeconds, result.dAnswered, result.dUnanswered);
  }
}

}  // namespace

int main() {
  if (access(kSippPath, X_OK) != 0) {
    std::fprintf(stderr, "sipp (package sip-tester) is not installed\n");
    return 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  KitUa::EnsureSockets();
  KitUa ua;
  if (!ua.Start(FreeLoopbackPort(), kTransactionTimeoutMs)) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const uint32_t uiResting = IFX_SIP_FreeTimerSlots();
  std::printf("resting free timer slots %u of %u, RSS %ld KiB\n", uiResting, kIfxSipTimerSlots,
              ResidentKiB());
  bool bAllBack = true;
  int iRefused = 0;
  for (int iRate : kRates) {
    for (int iFlood = 1; iFlood <= kFloodsPerRate; ++iFlood) {
      const size_t before = AnsweredRequests(ua);
      const long rssBefore = ResidentKiB();
      uint32_t uiMinFree = 0;
      FloodResult result{};
      {
        FloodWatch watch(ua.Instance());
        result = Flood(ua.Port(), iRate);
        uiMinFree = watch.MinFree();
        iRefused += watch.Refused();
      }
      const long backMs = WaitForRest(uiResting);
      bAllBack = bAllBack && backMs >= 0;
      const double d200 = static_cast<double>(AnsweredRequests(ua) - before);
      std::printf(
          "kit %5d/s flood %d: sent %d, answered (200 or 503) %.0f, of them 200 from the core "
          "%.0f, unanswered %.0f, min free slots %u, slots back at rest %s (%ld ms), own requests "
          "refused so far %d, RSS %ld -> %ld KiB\n",
          iRate, iFlood, iRate * kFloodSeconds, result.dAnswered, d200, result.dUnanswered,
          uiMinFree, backMs >= 0 ? "yes" : "NO", backMs, iRefused, rssBefore, ResidentKiB());
    }
  }
  ua.Stop();
  std::printf("every flood's slots came back: %s; own requests refused: %d\n",
              bAllBack ? "yes" : "NO", iRefused);
  Yardstick();
  return bAllBack && iRefused == 0 ? 0 : 1;
}
