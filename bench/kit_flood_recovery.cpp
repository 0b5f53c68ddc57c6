// The kit under floods, three in a row at each rate: sipp sends OPTIONS,
// then INVITE, for 20 s at 500, 2,000 and 10,000 a second to a kit user
// agent on loopback with its full transaction time-out (64 x T1), while the
// core signs in to a kamailio registrar every 5 s and sends an OPTIONS to a
// silent port every 10 s. Per flood it prints the 200s and 503s sipp
// received, the requests left unanswered, the fewest free timer slots seen,
// whether the free slots came back to their resting count and when, the
// REGISTERs that failed (0, or the reserve failed), and the resident memory
// before and after. The silent-port OPTIONS must each time out after the
// whole transaction time-out, never sooner; tracing is on, and "sip.txt"
// with its one older part must stay under their cap and read back as SIP
// entries. One more flood at the highest rate, tracing off, must leave no
// "sip.txt" at all. kamailio answering statelessly takes the same floods as
// the yardstick: what a proxy built for load answers on this machine, and
// the memory it takes.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "bench_own_network.h"
#include "ifx_sip_port.h"
#include "ifx_sip_register.h"
#include "kit_test_ua.h"
#include "peer_process.h"
#include "sip_trace_path.h"
#include "sipp_stats.h"
#include "temp_dir.h"
#include "udp_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFloodSeconds = 20;
constexpr int kFloodsPerRate = 3;
constexpr int kRates[] = {500, 2000, 10000};
constexpr auto kRegisterEvery = std::chrono::seconds(5);
constexpr auto kSilentEvery = std::chrono::seconds(10);
constexpr uint32_t kTraceCap = 10u << 20;  // the kit's own cap on "sip.txt"
// How early a timer of the kit may fire, read from another thread's clock.
constexpr uint32_t kTimerGrainMs = 10;

// A flood's scenario, and the columns of sipp's message counts that hold
// the 503s and the 200s it received.
struct Method {
  const char* name;
  const char* scenario;
  const char* count503;
  const char* count200;
};
constexpr Method kMethods[] = {{"OPTIONS", KIT_FLOOD_OPTIONS, "1_503_Recv", "2_200_Recv"},
                               {"INVITE", KIT_FLOOD_INVITE, "2_503_Recv", "3_200_Recv"}};

long StatusKiB(const std::string& path, const char* pcField) {
  std::ifstream status(path);
  std::string word;
  long kib = 0;
  while (status >> word)
    if (word == pcField && status >> kib) return kib;
  return 0;
}

long ResidentKiB() { return StatusKiB("/proc/self/status", "VmRSS:"); }

// The proportional set of every process in the group: kamailio's workers
// share its memory, which a sum of their RSS would count once per worker.
long GroupPssKiB(pid_t group) {
  long kib = 0;
  DIR* pDir = opendir("/proc");
  if (pDir == nullptr) return 0;
  while (const dirent* pEntry = readdir(pDir)) {
    const std::string name = pEntry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t uiEnd = line.rfind(')');
    if (uiEnd == std::string::npos) continue;
    std::istringstream fields(line.substr(uiEnd + 2));
    std::string state;
    long parent = 0, pgrp = 0;
    if (fields >> state >> parent >> pgrp && pgrp == group)
      kib += StatusKiB("/proc/" + name + "/smaps_rollup", "Pss:");
  }
  closedir(pDir);
  return kib;
}

long FileSize(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  return file ? static_cast<long>(file.tellg()) : -1;
}

// A trace file read back: its entries, and those whose message the kit
// could not decode again (an entry cut by the cap, or text that is not one).
struct TraceReading {
  long entries = 0;
  long unreadable = 0;
};

TraceReading ReadTrace(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  const std::string text = content.str();
  TraceReading reading;
  size_t uiAt = text.rfind("\n>>>>>(", 0) == 0 || text.rfind("\n<<<<<(", 0) == 0 ? 0 : text.npos;
  if (uiAt != 0 && !text.empty()) reading.unreadable = 1;  // no entry at its start
  while (uiAt != text.npos) {
    const size_t uiMessage = text.find("\n\n", uiAt + 1);
    size_t uiNext = std::min(text.find("\n>>>>>(", uiAt + 1), text.find("\n<<<<<(", uiAt + 1));
    ++reading.entries;
    const size_t uiEnd = uiNext == text.npos ? text.size() : uiNext;
    x_IFX_SIP_Message* pMsg = nullptr;
    IFX_SIP_MsgAlloc(&pMsg);
    if (uiMessage == text.npos || uiMessage > uiEnd ||
        IFX_SIP_MsgDecode(pMsg, text.data() + uiMessage + 2,
                          static_cast<uint32_t>(uiEnd - uiMessage - 2)) != 0)
      ++reading.unreadable;
    IFX_SIP_MsgRelease(&pMsg);
    uiAt = uiNext;
  }
  return reading;
}

// What the core does of its own while floods come: a REGISTER to the
// registrar every 5 s, and an OPTIONS to a silent port every 10 s, each of
// which must time out after the whole transaction time-out. Both pause
// while the bench waits for the slots to come back, so that their rest can
// be seen exactly (a REGISTER keeps its slot for 5 s after its answer,
// Timer K, as long as the time between two).
class OwnTraffic {
 public:
  OwnTraffic(KitUa& ua, uint16_t usRegistrar) : m_ua(ua) {
    const x_IFX_SIP_RegClientCallbacks xSet{
        {OnRegTimeout, nullptr, OnRegResponse, nullptr, nullptr}};
    m_bReady = IFX_SIP_RegClientSetCallbacks(ua.Instance(), &xSet) == 0 &&
               IFX_SIP_RegClientCreate(this, &m_uiClient) == 0 &&
               IFX_SIP_RegClientBind(m_uiClient, ua.Instance(), 0) == 0 &&
               IFX_SIP_RegClientSetNextHop(m_uiClient, "127.0.0.1", 0, usRegistrar,
                                           IFX_SIP_UDP) == 0;
    m_sampler = std::thread([this] { Sample(); });
    m_sender = std::thread([this] { Send(); });
  }
  ~OwnTraffic() {
    m_stop = true;
    m_sampler.join();
    m_sender.join();
    IFX_SIP_RegClientRelease(m_uiClient);
  }
  bool Ready() const { return m_bReady; }
  void Pause(bool bPause) { m_pause = bPause; }
  // The fewest free slots since the last call.
  uint32_t TakeMinFree() { return m_minFree.exchange(kIfxSipTimerSlots); }
  int RegistersFailed() const { return m_regFailed; }
  int RegistersDone() const { return m_regDone; }

  // Waits (bounded) for every silent OPTIONS sent to end: how long the
  // shortest and the longest took, and how many ended otherwise than by
  // their time-out.
  struct SilentOutcome {
    int sent = 0;
    long minMs = -1, maxMs = -1;
    int other = 0;
  };
  // No silent OPTIONS is sent after this; the REGISTERs go on.
  SilentOutcome SettleSilent(std::chrono::milliseconds limit) {
    m_silentOver = true;
    const auto until = Clock::now() + limit;
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_silentAt.empty() && Clock::now() < until) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      lock.lock();
    }
    return m_silent;
  }

 private:
  static OwnTraffic* Of(void* pApp) { return static_cast<OwnTraffic*>(pApp); }
  static int OnRegTimeout(void*, void*, void* pApp) {
    ++Of(pApp)->m_regFailed;
    Of(pApp)->m_regRunning = false;
    return 0;
  }
  static int OnRegResponse(void* pMsg, void*, void* pApp) {
    const int iStatus = IFX_SIP_MsgGetStatusCode(static_cast<x_IFX_SIP_Message*>(pMsg));
    ++(iStatus == 200 ? Of(pApp)->m_regDone : Of(pApp)->m_regFailed);
    Of(pApp)->m_regRunning = false;
    return 0;
  }

  void Sample() {
    while (!m_stop) {
      const uint32_t uiFree = IFX_SIP_FreeTimerSlots();
      uint32_t uiMin = m_minFree;
      while (uiFree < uiMin && !m_minFree.compare_exchange_weak(uiMin, uiFree)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // A REGISTER still running at its next turn is waited for, not stacked.
  void Register() {
    if (m_regRunning) return;
    m_regRunning = true;
    if (IFX_SIP_SendRegisterRequest(m_uiClient, nullptr, 300, "<sip:ostrel.test>",
                                    "<sip:bench@ostrel.test>", 0) != 0) {
      ++m_regFailed;
      m_regRunning = false;
    }
  }

  void SendSilent() {
    x_IFX_SIP_TxnId uiTxn = 0;
    const std::string target = "sip:silent@127.0.0.1:" + std::to_string(m_silentPort.Port());
    if (IFX_SIP_TransactionCreate(m_ua.Instance(), this, &uiTxn) != 0) return;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto sentAt = Clock::now();  // before the kit starts its time-out
    if (IFX_SIP_TransactionSetNextHop(uiTxn, "127.0.0.1", 0, m_silentPort.Port(), IFX_SIP_UDP) != 0 ||
        IFX_SIP_TransactionSendRequest(uiTxn, "OPTIONS", target.c_str(),
                                       "<sip:bench@ostrel.test>", 0, nullptr) != 0) {
      IFX_SIP_TransactionRelease(uiTxn);
      return;
    }
    m_silentAt[uiTxn] = sentAt;
    ++m_silent.sent;
  }

  // Each silent OPTIONS that ended is timed and released (the core owns it).
  void ReapSilent() {
    const std::vector<Received> items = m_ua.WaitFor(0);
    std::lock_guard<std::mutex> guard(m_lock);
    for (; m_uiSeen < items.size(); ++m_uiSeen) {
      const Received& item = items[m_uiSeen];
      const auto sent = m_silentAt.find(item.txn);
      if (item.appData != this || sent == m_silentAt.end()) continue;
      if (item.error == IFX_SIP_TRANS_ERR_TIMEOUT) {
        const long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(item.at - sent->second).count();
        m_silent.minMs = m_silent.minMs < 0 ? ms : std::min(m_silent.minMs, ms);
        m_silent.maxMs = std::max(m_silent.maxMs, ms);
      } else {
        ++m_silent.other;
      }
      m_silentAt.erase(sent);
      IFX_SIP_TransactionRelease(item.txn);
    }
  }

  void Send() {
    auto nextRegister = Clock::now();
    auto nextSilent = Clock::now();
    while (!m_stop) {
      const auto now = Clock::now();
      if (m_pause) {
        nextRegister = nextSilent = now;
      } else if (now >= nextRegister) {
        Register();
        nextRegister += kRegisterEvery;
      }
      if (!m_pause && !m_silentOver && now >= nextSilent) {
        SendSilent();
        nextSilent = now + kSilentEvery;
      }
      ReapSilent();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  KitUa& m_ua;
  UdpPeer m_silentPort;
  x_IFX_SIP_RegClientId m_uiClient = 0;
  bool m_bReady = false;
  std::atomic<bool> m_stop{false}, m_pause{false}, m_silentOver{false},
      m_regRunning{false};
  std::atomic<uint32_t> m_minFree{kIfxSipTimerSlots};
  std::atomic<int> m_regFailed{0}, m_regDone{0};
  std::mutex m_lock;
  std::map<x_IFX_SIP_TxnId, Clock::time_point> m_silentAt;  // sent, not yet ended
  size_t m_uiSeen = 0;  // of the user agent's records
  SilentOutcome m_silent;
  std::thread m_sampler, m_sender;
};

// Bounded wait for the free slots to reach the resting count; the ms taken, or -1.
long WaitForRest(uint32_t uiResting, uint32_t uiTimeoutMs) {
  const auto start = Clock::now();
  const auto limit = start + std::chrono::milliseconds(3 * uiTimeoutMs);
  while (IFX_SIP_FreeTimerSlots() != uiResting) {
    if (Clock::now() > limit) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The one file in dir whose name ends so; "" when none.
std::string FileEnding(const std::string& dir, const std::string& ending) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(),
                                                    ending) == 0)
      return entry.path().string();
  }
  return std::string();
}

// What sipp saw of one flood: the requests it sent (its first sends, from
// its message counts), the 200s and 503s, and the rest, unanswered (a
// request the kit dropped beyond its 503 budget never completes: sipp's run
// ends 10 s after the flood with it still open). At 10,000 a second sipp
// itself falls behind and misses answers, so its counts are lower bounds.
struct FloodResult {
  int offered;  // what sipp was asked to send
  double sent;  // what it sent: it opens no more calls than its limit while answers stay away
  double d200;
  double d503;
  double Unanswered() const { return sent - d200 - d503; }
};

FloodResult Flood(const Method& method, uint16_t usTarget, int iRate) {
  TempDir dir;
  const int offered = iRate * kFloodSeconds;
  std::vector<std::string> args = SippScenarioArgs(method.scenario, FreeLoopbackPort(),
                                                   std::to_string(kFloodSeconds + 10) + "s");
  args[3] = std::to_string(offered);  // -m
  args.insert(args.end(), {"-r", std::to_string(iRate), "-rp", "1000", "-t", "u1",
                           "-trace_counts", "-fd", "60"});
  args.insert(args.begin(), "127.0.0.1:" + std::to_string(usTarget));
  // sipp writes its message counts into the folder it runs in; nothing
  // else of the bench goes by the working folder.
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  RunSipp(args);
  std::filesystem::current_path(home);
  const std::string counts = FileEnding(dir.Path(), "_counts.csv");
  return {offered, SippStat(counts, std::string("0_") + method.name + "_Sent"),
          SippStat(counts, method.count200), SippStat(counts, method.count503)};
}

void Yardstick() {
  const uint16_t usPort = FreeLoopbackPort();
  KamailioPeer kamailio(usPort, KamailioRoute("loadmodule \"sl.so\"\nloadmodule \"textops.so\"\n",
                                              "  if (is_method(\"ACK\")) exit;\n"
                                              "  sl_send_reply(\"200\", \"OK\");\n"));
  if (!kamailio.Listening()) {
    std::printf("kamailio did not start: no yardstick\n");
    return;
  }
  for (const Method& method : kMethods) {
    for (int iRate : kRates) {
      const long before = GroupPssKiB(kamailio.Pid());
      const FloodResult result = Flood(method, usPort, iRate);
      std::printf(
          "kamailio %-7s %5d/s: offered %d, sent %.0f, 200 %.0f, unanswered %.0f, answered share "
          "%.3f, "
          "PSS of its processes %ld -> %ld KiB\n",
          method.name, iRate, result.offered, result.sent, result.d200, result.Unanswered(),
          result.d200 / result.sent, before, GroupPssKiB(kamailio.Pid()));
    }
  }
}

// The same kit with tracing off under one flood at the highest rate: no
// "sip.txt" may be left, and what it answers shows what tracing costs.
bool QuietFlood(const std::string& trace) {
  std::remove(trace.c_str());
  std::remove((trace + ".1").c_str());
  KitUa ua;
  ua.TraceOff();
  ua.TallyRequests();
  if (!ua.Start(FreeLoopbackPort())) return false;
  const Method& method = kMethods[0];
  const int iRate = kRates[std::size(kRates) - 1];
  const FloodResult result = Flood(method, ua.Port(), iRate);
  ua.Stop();
  const bool bNoFile = FileSize(trace) < 0 && FileSize(trace + ".1") < 0;
  std::printf(
      "kit, tracing off, %s %d/s: offered %d, sent %.0f, 200 %.0f (core answered %zu), 503 %.0f, "
      "unanswered "
      "%.0f; sip.txt written: %s\n",
      method.name, iRate, result.offered, result.sent, result.d200, ua.Tally(method.name),
      result.d503,
      result.Unanswered(), bNoFile ? "no" : "YES");
  return bNoFile;
}

struct Totals {
  bool bAllBack = true;
  bool bTraceCapped = true;
};

void RunFloods(KitUa& ua, OwnTraffic& own, uint32_t uiResting, uint32_t uiTimeoutMs,
               Totals* pTotals) {
  const std::string trace = SipTracePath();
  for (const Method& method : kMethods) {
    for (int iRate : kRates) {
      for (int iFlood = 1; iFlood <= kFloodsPerRate; ++iFlood) {
        const size_t before = ua.Tally(method.name);
        const long rssBefore = ResidentKiB();
        const int regFailedBefore = own.RegistersFailed();
        own.TakeMinFree();
        const FloodResult result = Flood(method, ua.Port(), iRate);
        const uint32_t uiMinFree = own.TakeMinFree();
        own.Pause(true);
        const long backMs = WaitForRest(uiResting, uiTimeoutMs);
        own.Pause(false);
        pTotals->bAllBack = pTotals->bAllBack && backMs >= 0;
        const long traceKiB = FileSize(trace) / 1024, oldKiB = FileSize(trace + ".1") / 1024;
        pTotals->bTraceCapped = pTotals->bTraceCapped && traceKiB * 1024 <= kTraceCap &&
                                oldKiB * 1024 <= kTraceCap;
        std::printf(
            "kit %-7s %5d/s flood %d: offered %d, sent %.0f, 200 %.0f (core answered %zu), 503 %.0f, "
            "unanswered %.0f, min free slots %u, slots back at rest %s (%ld ms after the flood), "
            "REGISTERs failed %d, RSS %ld -> %ld KiB, sip.txt %ld KiB + sip.txt.1 %ld KiB\n",
            method.name, iRate, iFlood, result.offered, result.sent, result.d200,
            ua.Tally(method.name) - before,
            result.d503, result.Unanswered(), uiMinFree, backMs >= 0 ? "yes" : "NO", backMs,
            own.RegistersFailed() - regFailedBefore, rssBefore, ResidentKiB(), traceKiB, oldKiB);
      }
    }
  }
}

}  // namespace

int main() {
  if (access(kSippPath, X_OK) != 0 || access(kKamailioPath, X_OK) != 0) {
    std::fprintf(stderr, "sipp (sip-tester) and kamailio must be installed\n");
    return 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const uint16_t usRegistrar = FreeLoopbackPort();
  KamailioPeer registrar(
      usRegistrar,
      KamailioRoute("loadmodule \"sl.so\"\nloadmodule \"textops.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
                    "modparam(\"usrloc\", \"db_mode\", 0)\n",
                    "  if (is_method(\"REGISTER\")) { save(\"location\"); exit; }\n"
                    "  sl_send_reply(\"404\", \"Not here\");\n"));
  if (!registrar.Listening()) {
    std::fprintf(stderr, "the kamailio registrar did not start\n");
    return 1;
  }
  KitUa::EnsureSockets();
  KitUa ua;
  ua.TallyRequests();
  if (!ua.Start(FreeLoopbackPort())) return 1;  // the whole transaction time-out: 64 x T1
  const uint32_t uiTimeoutMs = 64 * 500;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const uint32_t uiResting = IFX_SIP_FreeTimerSlots();
  std::printf("resting free timer slots %u of %u, transaction time-out %u ms, RSS %ld KiB\n",
              uiResting, kIfxSipTimerSlots, uiTimeoutMs, ResidentKiB());
  Totals totals;
  int iRegFailed = 0, iRegDone = 0;
  OwnTraffic::SilentOutcome silent;
  {
    OwnTraffic own(ua, usRegistrar);
    if (!own.Ready()) {
      std::fprintf(stderr, "the register client could not be made\n");
      return 1;
    }
    RunFloods(ua, own, uiResting, uiTimeoutMs, &totals);
    silent = own.SettleSilent(std::chrono::milliseconds(2 * uiTimeoutMs));
    iRegFailed = own.RegistersFailed();
    iRegDone = own.RegistersDone();
  }
  ua.Stop();
  const bool bSilentFull = silent.other == 0 && silent.minMs >= uiTimeoutMs - kTimerGrainMs;
  std::printf(
      "every flood's slots came back: %s; REGISTERs %d succeeded, %d failed; silent-port "
      "OPTIONS %d, timed out after %ld to %ld ms (the full time-out, within %u ms: %s), %d ended "
      "otherwise\n",
      totals.bAllBack ? "yes" : "NO", iRegDone, iRegFailed, silent.sent, silent.minMs,
      silent.maxMs, kTimerGrainMs, bSilentFull ? "yes" : "NO", silent.other);
  const std::string trace = SipTracePath();
  const TraceReading current = ReadTrace(trace), older = ReadTrace(trace + ".1");
  const bool bTraceReads = current.unreadable == 0 && older.unreadable == 0;
  std::printf(
      "trace never past its cap of %u KiB: %s; sip.txt %ld entries, %ld unreadable; sip.txt.1 "
      "%ld entries, %ld unreadable\n",
      kTraceCap / 1024, totals.bTraceCapped ? "yes" : "NO", current.entries, current.unreadable,
      older.entries, older.unreadable);
  const bool bQuiet = QuietFlood(trace);
  Yardstick();
  return bQuiet && totals.bAllBack && iRegFailed == 0 && bSilentFull && totals.bTraceCapped && bTraceReads
             ? 0
             : 1;
}
