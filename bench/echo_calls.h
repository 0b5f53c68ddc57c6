// Calls to sipp's RTP echo through one kamailio, as the call benches place
// them: sipp answering every call with one codec (PCMU or AMR-NB, by the
// callee's user part) and echoing its RTP; our line signed in at kamailio,
// calling through the service API without preconditions; baresip signed in
// at the same kamailio, calling through its control port with a WAV file of
// silence as its source. Included once, by a bench's main source.
#ifndef OSTREL_BENCH_ECHO_CALLS_H
#define OSTREL_BENCH_ECHO_CALLS_H

#include <time.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "baresip_peer.h"
#include "call_user.h"
#include "cpu_seconds.h"
#include "peer_process.h"
#include "signed_in_world.h"
#include "sipp_echo_answer.h"
#include "sipp_run.h"

namespace echo_calls {

using namespace service_api_test;

struct Codec {
  const char* pszName;
  const char* pszUser;  // what kamailio routes by
  const char* pszAnswer;
};
inline const Codec kCodecs[] = {
    {"G.711", "pcmu", "      m=audio [media_port] RTP/AVP 0\n      a=rtpmap:0 PCMU/8000\n"},
    {"AMR-NB", "amr",
     "      m=audio [media_port] RTP/AVP 96\n      a=rtpmap:96 AMR/8000\n"
     "      a=fmtp:96 octet-align=1\n"},
};

inline double WallSeconds() {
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
inline std::string RouteToEchoes(const EchoUas& pcmu, const EchoUas& amr) {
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
inline std::string OurConfig() {
  std::string config = LineConfig() + controller_test::Entry("IETFModeEnabled", "YES");
  const std::string offered = controller_test::Entry("AudioCodecs", "PCMA;PCMU;");
  config.replace(config.find(offered), offered.size(),
                 controller_test::Entry("AudioCodecs", "PCMU;AMR;"));
  return config;
}

// What a caller does while its call stands.
using Talk = std::function<void()>;

// The service API placing one call to the echo; false when it did not connect.
inline bool OurCall(CallUser* pUser, const Codec& codec, double* pdAt, const Talk& talk) {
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
inline bool BaresipCall(BaresipControl* pControl, const Codec& codec, size_t round, double* pdAt,
                        const Talk& talk) {
  const std::string to = std::string("sip:") + codec.pszUser + "@" + kRegistrarAddress;
  *pdAt = WallSeconds();
  if (!pControl->Send("dial", to) || !pControl->WaitFor("CALL_ESTABLISHED", round)) return false;
  talk();
  return pControl->Send("hangup") && pControl->WaitFor("CALL_CLOSED", round);
}

// baresip on its veth address, registered at kamailio, its source a WAV
// file of silence; the reason when it could not be made so.
struct CallingBaresip {
  explicit CallingBaresip(const TempDir& dir) {
    const std::string address = std::string(kBaresipAddress) + "/24";
    if (!Ip({"addr", "add", address.c_str(), "dev", "oskl0"}) ||
        !WriteSilence(dir.File("silence.wav"), 300)) {
      why = "no address or no sound file for baresip";
      return;
    }
    setup.usSipPort = FreeLoopbackPort();
    setup.usControlPort = FreeLoopbackPort();
    setup.source = dir.File("silence.wav");
    setup.codecs = {"g711", "amr"};
    setup.outbound = std::string("sip:") + kRegistrarAddress + ":5060";
    peer = std::make_unique<BaresipPeer>(dir.Path(), setup);
    process = peer->Start("", 600);
    control = std::make_unique<BaresipControl>(setup.usControlPort);
    if (!control->Connected() ||
        !WaitUntil([&] { return peer->Log().find("[1 binding]") != std::string::npos; },
                   std::chrono::seconds(20)))
      why = "baresip did not register\n" + peer->Log();
  }
  BaresipSetup setup;
  std::unique_ptr<BaresipPeer> peer;
  std::unique_ptr<PeerProcess> process;
  std::unique_ptr<BaresipControl> control;
  std::string why;
};

// Everything the call benches stand on, made in order: our line signed in
// at kamailio, the two echoes, baresip registered. Empty `why` when ready;
// else what is missing, and whether that is a failure (not a machine
// without the peers).
struct EchoCallWorld {
  EchoCallWorld() {
    if (access(kSippPath, X_OK) != 0 || !BaresipRefusal().empty()) {
      why = "sipp or baresip cannot run here (" + BaresipRefusal() + ")";
      return;
    }
    why = world.Start();
    if (!why.empty()) return;
    bFailed = true;
    if (!pcmu.Start(dir, kCodecs[0]) || !amr.Start(dir, kCodecs[1])) {
      why = "sipp's echo does not listen";
      return;
    }
    baresip = std::make_unique<CallingBaresip>(dir);
    why = baresip->why;
    bFailed = !why.empty();
  }
  // A line for main: "skipped: ..." or "failed: ..."; its exit code.
  int Refuse() const {
    std::printf("%s: %s\n", bFailed ? "failed" : "skipped", why.c_str());
    return bFailed ? 1 : 0;
  }

  TempDir dir;
  EchoUas pcmu, amr;
  SignedInLine world{OurConfig(), RouteToEchoes(pcmu, amr)};
  std::unique_ptr<CallingBaresip> baresip;
  std::string why;
  bool bFailed = false;
};

}  // namespace echo_calls

#endif
