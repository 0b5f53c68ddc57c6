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

#include "baresip_peer.h"
#include "call_user.h"
#include "cpu_seconds.h"
#include "peer_process.h"
#include "signed_in_world.h"
#include "sipp_echo_answer.h"
#include "sipp_run.h"

using namespace service_api_test;

namespace {

constexpr int kRounds = 10;
constexpr auto kTalk = std::chrono::milliseconds(600);  // long enough for the echo to come back
constexpr auto kSettle = std::chrono::seconds(2);       // a standing call's start left out
constexpr int kCpuSeconds = 15;                         // a standing call measured

struct Codec {
  const char* pszName;
  const char* pszUser;  // what kamailio routes by
  const char* pszAnswer;
};
const Codec kCodecs[] = {
    {"G.711", "pcmu", "      m=audio [media_port] RTP/AVP 0\n      a=rtpmap:0 PCMU/8000\n"},
    {"AMR-NB", "amr",
     "      m=audio [media_port] RTP/AVP 96\n      a=rtpmap:96 AMR/8000\n"
     "      a=fmtp:96 octet-align=1\n"},
};

double WallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// sipp answering every call with the codec and echoing its RTP; its ports
// are known before kamailio's route is written, and it starts once the
// line link carries its address.
struct EchoUas {
  EchoUas() : usSipPort(FreeLoopbackPort()), usMediaPort(FreeLoopbackPorts(4)) {}
  bool Start(const TempDir& dir, const Codec& codec) {
    const std::string scenario = dir.File(std::string(codec.pszUser) + ".xml");
    WriteEchoAnswerScenario(scenario, codec.pszAnswer);
    sipp = std::make_unique<PeerProcess>(
        std::vector<std::string>{kSippPath, "-sf", scenario, "-i", kRegistrarAddress, "-p",
                                 std::to_string(usSipPort), "-mp", std::to_string(usMediaPort),
                                 "-rtp_echo", "-nostdin"},
        dir.File(std::string(codec.pszUser) + "-sipp.log"));
    return WaitUntilListening(usSipPort, false);
  }
  uint16_t usSipPort, usMediaPort;
  std::unique_ptr<PeerProcess> sipp;
};

// kamailio's route for calls: to the echo the user part names.
std::string RouteToEchoes(const EchoUas& pcmu, const EchoUas& amr) {
  const auto to = [](const EchoUas& e) {
    return std::string("\"sip:") + kRegistrarAddress + ":" + std::to_string(e.usSipPort) + "\"";
  };
  return "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
         "  if (has_totag()) { loose_route(); t_relay(); exit; }\n"
         "  record_route();\n"
         "  if ($rU == \"amr\") $du = " + to(amr) + "; else $du = " + to(pcmu) + ";\n"
         "  t_relay();\n";
}

// Our line with PCMU and AMR-NB offered, calling without preconditions.
std::string OurConfig() {
  std::string config = LineConfig() + controller_test::Entry("IETFModeEnabled", "YES");
  const std::string offered = controller_test::Entry("AudioCodecs", "PCMA;PCMU;");
  config.replace(config.find(offered), offered.size(),
                 controller_test::Entry("AudioCodecs", "PCMU;AMR;"));
  return config;
}

// A call placed: when it was asked for, and which echo answers it.
struct Dial {
  double dAt;
  uint16_t usEchoPort;
  bool bOurs;
  int iCodec;
};

// What a caller does while its call stands.
using Talk = std::function<void()>;
void Briefly() { std::this_thread::sleep_for(kTalk); }

// The service API placing one call to the echo; false when it did not connect.
bool OurCall(CallUser* pUser, const Codec& codec, double* pdAt, const Talk& talk = Briefly) {
  const std::string to = std::string("sip:") + codec.pszUser + "@" + kRegistrarAddress;
  T_Ims_VoIPCallParams params = pUser->Params();
  std::atomic<T_Qor_UInt32> hService{0};
  *pdAt = WallSeconds();
  Ims_VoIPInitiateCall(
      nullptr, to.c_str(), 4, &params,
      [](void* u, T_Qor_UInt32 h, T_Qor_Status) {
        static_cast<std::atomic<T_Qor_UInt32>*>(u)->store(h);
      },
      &hService);
  if (hService == 0 || !pUser->WaitEvent(hService, e_Ims_ServiceEvent_Connected)) return false;
  talk();
  Ims_VoIPEndCall(hService);
  return pUser->WaitEnd(hService);
}

// baresip placing the same call through its control port.
bool BaresipCall(BaresipControl* pControl, const Codec& codec, size_t round, double* pdAt,
                 const Talk& talk = Briefly) {
  const std::string to = std::string("sip:") + codec.pszUser + "@" + kRegistrarAddress;
  *pdAt = WallSeconds();
  if (!pControl->Send("dial", to) || !pControl->WaitFor("CALL_ESTABLISHED", round)) return false;
  talk();
  return pControl->Send("hangup") && pControl->WaitFor("CALL_CLOSED", round);
}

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
  if (access(kSippPath, X_OK) != 0 || access(kTsharkPath, X_OK) != 0 ||
      !BaresipRefusal().empty()) {
    std::printf("skipped: sipp, tshark or baresip cannot run here (%s)\n",
                BaresipRefusal().c_str());
    return 0;
  }
  std::printf("load average at start: %s\n", LoadAverage().c_str());
  TempDir dir;
  EchoUas pcmu, amr;
  SignedInLine world(OurConfig(), RouteToEchoes(pcmu, amr));
  const std::string why = world.Start();
  if (!why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return 0;
  }
  if (!pcmu.Start(dir, kCodecs[0]) || !amr.Start(dir, kCodecs[1])) {
    std::printf("failed: sipp's echo does not listen\n");
    return 1;
  }
  const std::string address = std::string(kBaresipAddress) + "/24";
  if (!Ip({"addr", "add", address.c_str(), "dev", "oskl0"}) ||
      !WriteSilence(dir.File("silence.wav"), 300)) {
    std::printf("failed: no address or no sound file for baresip\n");
    return 1;
  }
  BaresipSetup setup;
  setup.usSipPort = FreeLoopbackPort();
  setup.usControlPort = FreeLoopbackPort();
  setup.source = dir.File("silence.wav");
  setup.codecs = {"g711", "amr"};
  setup.outbound = std::string("sip:") + kRegistrarAddress + ":5060";
  BaresipPeer peer(dir.Path(), setup);
  std::unique_ptr<PeerProcess> baresip = peer.Start("", 600);
  BaresipControl control(setup.usControlPort);
  if (!control.Connected() ||
      !WaitUntil([&] { return peer.Log().find("[1 binding]") != std::string::npos; },
                 std::chrono::seconds(20))) {
    std::printf("failed: baresip did not register\n%s\n", peer.Log().c_str());
    return 1;
  }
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
      if (OurCall(&user, kCodecs[c], &at))
        dials.push_back({at, echo, true, c});
      else
        std::printf("  (our %s call of round %d failed)\n", kCodecs[c].pszName, round);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the echo's last packets
      if (BaresipCall(&control, kCodecs[c], ++baresipCalls, &at))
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
    const pid_t pid = baresip->Pid();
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
