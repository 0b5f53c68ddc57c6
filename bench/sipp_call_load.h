// sipp's call load (bench/adapter_call_load.xml: INVITE, 200, ACK, BYE) at a
// rate for three seconds against our answering side and against baresip
// answering the same load in the same run, in a network namespace of the
// program's own: baresip on one end of a veth pair, we and sipp on the other.
// Each rate meets a freshly started side on both ends, so the set-up times
// of the first 100 calls show what a client just started costs. With media,
// sipp echoes every RTP packet to its sender, and a capture counts the
// packets each side sent.
#ifndef OSTREL_BENCH_SIPP_CALL_LOAD_H
#define OSTREL_BENCH_SIPP_CALL_LOAD_H

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ip_tool.h"
#include "peer_process.h"
#include "qor_sip_call.h"
#include "sipp_run.h"
#include "sipp_stats.h"
#include "temp_dir.h"

namespace call_load {

constexpr int kSeconds = 3;
constexpr const char* kBaresipAddress = "10.80.0.1";
constexpr const char* kOurAddress = "10.80.0.2";
constexpr uint16_t kBaresipPort = 5070;

// The calls of a round: three seconds of the rate, and at least 200 so a
// low rate still shows the first 100 calls beside the next 100.
inline int Calls(int iRate) { return std::max(iRate * kSeconds, 200); }

// One round's load: the rate, sipp's statistics file (its folder takes the
// capture too), and sipp's RTP port when the calls carry media (0: none).
struct Load {
  int iRate = 0;
  std::string statFile;
  uint16_t usMediaPort = 0;
};

struct Round {
  double dCompleted = 0;
  double dSeconds = 0;
  double dSetupMs = -1;
  std::vector<double> setupsMs;  // each answered call's INVITE to 200, in call order
  double dAnsweredRate = 0;      // calls answered a second, first answer to last
  long lRtpPackets = -1, lRtpPcmu = -1;  // RTP sent to sipp, and of it PCMU; -1 no capture
  std::string note;                      // what the side itself tells of the round
};

// Answers a second over the answers' own span: a call placed late or
// failing at the end (sipp waits out its retransmissions) does not count
// the wait, but answers that fall behind the offered rate do.
inline double AnsweredRate(const std::vector<SippTracedCall>& calls) {
  if (calls.size() < 2) return 0;
  const auto [first, last] = std::minmax_element(
      calls.begin(), calls.end(),
      [](const SippTracedCall& a, const SippTracedCall& b) { return a.dAtMs < b.dAtMs; });
  const double spanMs = last->dAtMs - first->dAtMs;
  return spanMs > 0 ? (calls.size() - 1) * 1000.0 / spanMs : 0;
}

// The RTP packets the capture holds, and how many of them carry PCMU.
inline void CountRtp(LoopbackCapture* pCapture, uint16_t usPort, Round* pRound) {
  const std::vector<std::string> types = pCapture->Fields(
      "rtp", {"rtp.p_type"}, {"-d", "udp.port==" + std::to_string(usPort) + ",rtp"});
  pRound->lRtpPackets = static_cast<long>(types.size());
  pRound->lRtpPcmu = static_cast<long>(std::count(types.begin(), types.end(), "0"));
}

// sipp's call load at the rate to the address (Calls(rate) calls); sipp's
// statistics give the calls that completed and the mean set-up time, its
// trace each call's and when it was answered.
inline Round PlaceCalls(const std::string& target, const Load& load) {
  SippTracedCalls(CALL_LOAD_SCENARIO);  // a trace an earlier run left
  std::unique_ptr<LoopbackCapture> capture;
  if (load.usMediaPort != 0) {
    const std::string dir = std::filesystem::path(load.statFile).parent_path().string();
    capture = std::make_unique<LoopbackCapture>(
        dir, "udp dst port " + std::to_string(load.usMediaPort), "lo");
  }
  const auto started = std::chrono::steady_clock::now();
  // Each call's set-up time goes to a trace of its own, beside the statistics.
  std::vector<std::string> args =
      SippCallLoadArgs(target, CALL_LOAD_SCENARIO, Calls(load.iRate), load.iRate, kOurAddress,
                       FreeLoopbackPort(), load.statFile);
  args.insert(args.end(), {"-trace_rtt", "-rtt_freq", "1"});
  if (load.usMediaPort != 0)
    args.insert(args.end(), {"-mp", std::to_string(load.usMediaPort), "-rtp_echo"});
  RunSipp(args);
  Round round;
  round.dSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  round.dCompleted = SippStat(load.statFile, "SuccessfulCall(C)");
  round.dSetupMs = SippStat(load.statFile, "ResponseTime1(C)");
  const std::vector<SippTracedCall> calls = SippTracedCalls(CALL_LOAD_SCENARIO);
  for (const SippTracedCall& call : calls) round.setupsMs.push_back(call.dRttMs);
  round.dAnsweredRate = AnsweredRate(calls);
  if (capture != nullptr && capture->Capturing()) CountRtp(capture.get(), load.usMediaPort, &round);
  std::remove(load.statFile.c_str());
  return round;
}

// The median of the calls [from, from + count) of the round; -1 without them.
inline double MedianSetup(const Round& r, size_t from, size_t count) {
  if (r.setupsMs.size() < from + count) return -1;
  std::vector<double> part(r.setupsMs.begin() + from, r.setupsMs.begin() + from + count);
  std::nth_element(part.begin(), part.begin() + count / 2, part.end());
  return part[count / 2];
}

// Carried: under 1% of the offered calls failed, and they were answered at
// no less than 90% of the offered rate (a side that falls behind answers
// late calls long after the load ended).
inline bool Carried(int iRate, const Round& r) {
  return r.dCompleted >= 0.99 * Calls(iRate) && r.dAnsweredRate >= 0.9 * iRate;
}

inline void Print(const char* pcSide, int iRate, const Round& r) {
  std::printf(
      "%4d calls/s offered, %-8s %5.0f of %d completed in %.2f s (%4.0f calls/s), answered at "
      "%4.0f calls/s, set-up %.0f ms mean, median of calls 1-100 %.0f ms, of 101-200 %.0f ms",
      iRate, pcSide, r.dCompleted, Calls(iRate), r.dSeconds, r.dCompleted / r.dSeconds,
      r.dAnsweredRate, r.dSetupMs, MedianSetup(r, 0, 100), MedianSetup(r, 100, 100));
  if (r.lRtpPackets >= 0)
    std::printf("; RTP sent %ld packets (%ld PCMU), %.1f a completed call", r.lRtpPackets,
                r.lRtpPcmu, r.dCompleted > 0 ? r.lRtpPackets / r.dCompleted : 0.0);
  std::printf("\n");
  if (!r.note.empty()) std::printf("     %s: %s\n", pcSide, r.note.c_str());
}

// Calls per second and mean set-up, ours over baresip's.
inline void PrintRatio(const char* pcSide, const Round& ours, const Round& theirs) {
  const double dTheirs = theirs.dCompleted / theirs.dSeconds;
  // sipp counts set-up times in whole milliseconds: a mean of 0 is below 1 ms.
  std::printf("     ratio %s/baresip %.2f calls/s; set-up %s\n", pcSide,
              dTheirs > 0 ? ours.dCompleted / ours.dSeconds / dTheirs : 0.0,
              ours.dSetupMs > 0 && theirs.dSetupMs > 0
                  ? std::to_string(ours.dSetupMs / theirs.dSetupMs).c_str()
                  : "ratio undefined (a mean below sipp's 1 ms resolution)");
}

// baresip answering every call at once, its audio a tone from a file.
inline std::unique_ptr<PeerProcess> StartBaresip(const std::string& dir) {
  std::system(
      ("sox -n -r 8000 -c 1 -b 16 " + dir + "/tone.wav synth 5 sine 440 2>/dev/null").c_str());
  std::ofstream(dir + "/config") << "poll_method poll\nsip_listen " << kBaresipAddress << ":"
                                 << kBaresipPort << "\naudio_player aufile," << dir
                                 << "/heard.wav\naudio_source aufile," << dir
                                 << "/tone.wav\naudio_alert aufile,/dev/null\n"
                                 << "call_max_calls 100000\n"
                                 << "module_path /usr/lib/baresip/modules\n"
                                 << "module g711.so\nmodule aufile.so\nmodule_app account.so\n";
  std::ofstream(dir + "/accounts")
      << "<sip:bob@" << kBaresipAddress << ">;regint=0;answermode=auto\n";
  auto baresip = std::make_unique<PeerProcess>(
      std::vector<std::string>{"/usr/bin/baresip", "-f", dir}, dir + "/baresip.log");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return baresip;
}

// sipp and baresip at hand, and the program in a namespace of its own with
// the veth pair; false (with the reason printed) otherwise.
inline bool EnterNetwork() {
  if (access(kSippPath, X_OK) != 0 || access("/usr/bin/baresip", X_OK) != 0) {
    std::fprintf(stderr, "sipp (sip-tester) or baresip (baresip-core) is not installed\n");
    return false;
  }
  if (unshare(CLONE_NEWNET) != 0 || !Ip({"link", "set", "lo", "up"}) ||
      !Ip({"link", "add", "ostb0", "type", "veth", "peer", "name", "ostb1"}) ||
      !Ip({"addr", "add", "10.80.0.1/24", "dev", "ostb0"}) ||
      !Ip({"addr", "add", "10.80.0.2/24", "dev", "ostb1"}) || !Ip({"link", "set", "ostb0", "up"}) ||
      !Ip({"link", "set", "ostb1", "up"})) {
    std::fprintf(stderr, "no network namespace with a veth pair here\n");
    return false;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return true;
}

// Each rate against our side (fnOurs(load) places the load on a line of
// its own) and then against a baresip started for it, the calls carrying
// media or not; one line per rate and side, and the ratio; then each side's
// capacity, the highest rate it carried. 0, or 1 without the peers or the
// namespace.
template <typename Ours>
int CompareWithBaresip(const char* pcSide, Ours fnOurs, bool bMedia = false,
                       const std::vector<int>& rates = {100, 200, 400, 800}) {
  if (!EnterNetwork()) return 1;
  TempDir dir;
  const std::string statFile = dir.Path() + "/stat.csv";
  Qor_SipCallInstallRouting();
  int iOurCapacity = 0, iTheirCapacity = 0;
  for (int rate : rates) {
    const Load load{rate, statFile, bMedia ? FreeLoopbackPorts(4) : uint16_t{0}};
    const Round ours = fnOurs(load);
    Round theirs;
    {
      std::unique_ptr<PeerProcess> baresip = StartBaresip(dir.Path());
      theirs = PlaceCalls(std::string(kBaresipAddress) + ":" + std::to_string(kBaresipPort), load);
    }
    Print(pcSide, rate, ours);
    Print("baresip", rate, theirs);
    PrintRatio(pcSide, ours, theirs);
    if (Carried(rate, ours)) iOurCapacity = rate;
    if (Carried(rate, theirs)) iTheirCapacity = rate;
  }
  std::printf(
      "capacity (highest rate offered with under 1%% failed, answered at 90%% of it or more): "
      "%s %d calls/s, baresip %d calls/s, ratio %.2f\n",
      pcSide, iOurCapacity, iTheirCapacity,
      iTheirCapacity > 0 ? static_cast<double>(iOurCapacity) / iTheirCapacity : 0.0);
  return 0;
}

}  // namespace call_load

#endif
