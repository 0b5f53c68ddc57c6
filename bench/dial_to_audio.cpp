// Dial to first audio: from placing a call to the first RTP packet sipp's
// echo sends back to the caller, G.711 (PCMU) and AMR-NB, against baresip
// placing the same call in the same run. Both sign in at one kamailio,
// which relays every call to a sipp -rtp_echo UAS answering with the one
// codec the callee's user part names ("pcmu" or "amr").
//
// Ours: the service API's call start. baresip: its control port's "dial".
// The clock starts just before either is asked (the wall clock, as tshark
// stamps packets), and tshark on loopback, which carries every packet
// between this namespace's own addresses, sees the first RTP packet the
// caller sends to the echo and the first the echo sends back (one call at
// a time). Rounds alternate between the two callers so that the machine's
// load falls on both alike. Prints the median and p90 per caller and
// codec, and the ratios ours/baresip.
//
// Then the CPU a standing call costs, per call-minute: one longer call per
// caller and codec to the same echo, measured over a steady stretch after
// it connected. Ours: this whole process (the core with its SIP stack,
// media and null sound device; the bench's own thread sleeps), kamailio,
// sipp and tshark being processes of their own. baresip: its process, from
// /proc. Both send silence (our null device's, baresip's WAV file).
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cpu_seconds.h"
#include "echo_calls.h"

using namespace echo_calls;

namespace {

constexpr int kRounds = 10;
constexpr auto kTalk = std::chrono::milliseconds(600);  // long enough for the echo to come back
constexpr auto kSettle = std::chrono::seconds(2);       // a standing call's start left out
constexpr int kCpuSeconds = 15;                         // a standing call measured

// A call placed: when it was asked for, and which echo answers it.
struct Dial {
  double dAt;
  uint16_t usEchoPort;
  bool bOurs;
  int iCodec;
};

void Briefly() { std::this_thread::sleep_for(kTalk); }

// Per dial, in ms after it, the first packet its echo took (sent) or sent
// back (echoed); -1 when none. Calls go one at a time with a quiet pause
// between them, so that packet is that call's. (baresip takes the line's
// address for its media, so the caller's address would not tell the two
// apart.)
std::vector<double> FirstPackets(const std::vector<Dial>& dials,
                                 const std::vector<std::string>& packets, bool bEchoed) {
  std::vector<double> delays;
  for (const Dial& d : dials) {
    double first = -1;
    for (const std::string& line : packets) {
      std::istringstream fields(line);
      double at = 0;
      unsigned source = 0, destination = 0;
      if (!(fields >> at >> source >> destination) || at < d.dAt ||
          (bEchoed ? source : destination) != d.usEchoPort)
        continue;
      first = (at - d.dAt) * 1000.0;
      break;
    }
    delays.push_back(first);
  }
  return delays;
}

// The q quantile of what was measured (the failed left out); -1 when nothing was.
double Quantile(std::vector<double> ms, double q) {
  ms.erase(std::remove(ms.begin(), ms.end(), -1.0), ms.end());
  if (ms.empty()) return -1;
  std::sort(ms.begin(), ms.end());
  return ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1) + 0.5)];
}

// One codec's figures of the first RTP sent or echoed: ours, baresip's, the ratios.
void PrintRow(const char* pszWhat, int iCodec, const std::vector<Dial>& dials,
              const std::vector<double>& delays) {
  std::vector<double> ours, theirs;
  for (size_t i = 0; i < dials.size(); ++i)
    if (dials[i].iCodec == iCodec) (dials[i].bOurs ? ours : theirs).push_back(delays[i]);
  const auto heard = [](const std::vector<double>& ms) {
    return std::count_if(ms.begin(), ms.end(), [](double d) { return d >= 0; });
  };
  const double o50 = Quantile(ours, 0.5), o90 = Quantile(ours, 0.9);
  const double b50 = Quantile(theirs, 0.5), b90 = Quantile(theirs, 0.9);
  std::printf("%-6s first RTP %-6s ours median %6.1f p90 %6.1f (%ld)  baresip median %6.1f "
              "p90 %6.1f (%ld)  ours/baresip %.2f, p90 %.2f\n",
              kCodecs[iCodec].pszName, pszWhat, o50, o90, heard(ours), b50, b90, heard(theirs),
              b50 > 0 ? o50 / b50 : 0.0, b90 > 0 ? o90 / b90 : 0.0);
}

// A talk that measures the CPU seconds `cpu` gives over kCpuSeconds of the
// standing call into *pdPerMinute (per call-minute).
Talk Measuring(const std::function<double()>& cpu, double* pdPerMinute) {
  return [cpu, pdPerMinute] {
    std::this_thread::sleep_for(kSettle);
    const double start = cpu();
    std::this_thread::sleep_for(std::chrono::seconds(kCpuSeconds));
    const double used = cpu() - start;
    *pdPerMinute = start < 0 || used < 0 ? -1 : used * 60.0 / kCpuSeconds;
  };
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  PrivateNetwork().SetUp();  // before any thread
  if (access(kTsharkPath, X_OK) != 0) {
    std::printf("skipped: tshark cannot run here\n");
    return 0;
  }
  std::printf("load average at start: %s\n", LoadAverage().c_str());
  EchoCallWorld calls;
  if (!calls.why.empty()) return calls.Refuse();
  const EchoUas& pcmu = calls.pcmu;
  const EchoUas& amr = calls.amr;
  BaresipControl& control = *calls.baresip->control;
  TempDir captureDir;
  LoopbackCapture capture(captureDir.Path(), "udp port " + std::to_string(pcmu.usMediaPort) +
                                                 " or udp port " + std::to_string(amr.usMediaPort));
  if (!capture.Capturing()) {
    std::printf("failed: tshark did not capture\n");
    return 1;
  }
  CallUser user;
  std::vector<Dial> dials;
  size_t baresipCalls = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int c = 0; c < 2; ++c) {
      const uint16_t echo = c == 0 ? pcmu.usMediaPort : amr.usMediaPort;
      double at = 0;
      if (OurCall(&user, kCodecs[c], &at, Briefly))
        dials.push_back({at, echo, true, c});
      else
        std::printf("  (our %s call of round %d failed)\n", kCodecs[c].pszName, round);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the echo's last packets
      if (BaresipCall(&control, kCodecs[c], ++baresipCalls, &at, Briefly))
        dials.push_back({at, echo, false, c});
      else
        std::printf("  (baresip's %s call of round %d failed)\n", kCodecs[c].pszName, round);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  const std::vector<std::string> packets =
      capture.Fields("udp", {"frame.time_epoch", "udp.srcport", "udp.dstport"});
  std::printf("ms from the dial, %d rounds, calls through kamailio to sipp's echo\n", kRounds);
  for (bool bEchoed : {false, true}) {
    const std::vector<double> delays = FirstPackets(dials, packets, bEchoed);
    for (int c = 0; c < 2; ++c) PrintRow(bEchoed ? "echoed" : "sent", c, dials, delays);
  }
  std::printf("CPU seconds per call-minute of a standing call, over %d s after %lld s\n",
              kCpuSeconds, static_cast<long long>(kSettle.count()));
  for (int c = 0; c < 2; ++c) {
    double at = 0, ours = -1, theirs = -1;
    const bool bOurs = OurCall(&user, kCodecs[c], &at,
                               Measuring([] { return CpuSeconds(RUSAGE_SELF); }, &ours));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const pid_t pid = calls.baresip->process->Pid();
    const bool bTheirs =
        BaresipCall(&control, kCodecs[c], ++baresipCalls, &at,
                    Measuring([pid] { return ProcessCpuSeconds(pid); }, &theirs));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!bOurs) ours = -1;
    if (!bTheirs) theirs = -1;
    std::printf("%-6s CPU ours %.4f  baresip %.4f  ours/baresip %.2f\n", kCodecs[c].pszName, ours,
                theirs, ours > 0 && theirs > 0 ? ours / theirs : 0.0);
  }
  std::printf("load average at end: %s\n", LoadAverage().c_str());
  return 0;
}
