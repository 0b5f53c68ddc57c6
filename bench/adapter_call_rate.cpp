// Calls per second answered through the SIP adapter, against baresip: at
// each rate sipp places three seconds of calls (INVITE, 200, ACK, BYE, 200)
// to line 0 of a running adapter, whose listener rings and answers each
// call and releases it once its BYE is answered, and then the same load to
// baresip with answermode=auto. sipp's statistics give the calls that
// completed and the mean set-up time, INVITE to 200. Runs in a network
// namespace of its own: baresip on one end of a veth pair, the adapter and
// sipp on the other. Prints one line per rate and side, and the ratio.
#include <sched.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "controller_world.h"
#include "ip_tool.h"
#include "line_adapter.h"
#include "peer_process.h"
#include "qor_sip_call.h"
#include "sipp_stats.h"
#include "temp_dir.h"

namespace {

constexpr int kSeconds = 3;
constexpr const char* kBaresipAddress = "10.80.0.1";
constexpr const char* kOurAddress = "10.80.0.2";
constexpr uint16_t kBaresipPort = 5070;

// The BYE answered, the call goes (inside the report: released once it returns).
T_Qor_Status OnRequest(T_Qor_UserData, T_Qor_HSipCall hCall, T_Qor_Int32 iKind, T_Qor_HSipMessage) {
  if (iKind != e_Qor_SipCallRequest_Bye) return e_Qor_Status_Success;
  Qor_SipCallSendResponse(hCall, iKind, 200, 0);
  Qor_SipCallDestroy(&hCall);
  return e_Qor_Status_Success;
}

const T_Qor_SipCallObserver kAnswerer{nullptr,   nullptr, nullptr, nullptr,
                                      OnRequest, nullptr, nullptr, nullptr};

void OnNewCall(T_Qor_UserData, void* hSipCall, T_Qor_HSipMessage) {
  auto hCall = static_cast<T_Qor_HSipCall>(hSipCall);
  T_Qor_UInt16 usId = 0;
  Qor_SipCallAddObserver(hCall, nullptr, &kAnswerer, &usId);
  Qor_SipCallSendResponse(hCall, e_Qor_SipCallRequest_Invite, 180, 0);
  Qor_SipCallSendResponse(hCall, e_Qor_SipCallRequest_Invite, 200, 0);
}

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

struct Round {
  double dCompleted = 0;
  double dSeconds = 0;
  double dSetupMs = -1;
};

// sipp's call load at the rate to the address, for three seconds.
Round PlaceCalls(const std::string& target, int iRate, const std::string& statFile) {
  const auto started = std::chrono::steady_clock::now();
  RunSipp({target,
           "-sf",
           CALL_LOAD_SCENARIO,
           "-m",
           std::to_string(iRate * kSeconds),
           "-r",
           std::to_string(iRate),
           "-rp",
           "1000",
           "-i",
           kOurAddress,
           "-p",
           std::to_string(FreeLoopbackPort()),
           "-mp",
           std::to_string(FreeLoopbackPort()),
           "-t",
           "u1",
           "-timeout",
           "30s",
           "-nostdin",
           "-trace_stat",
           "-stf",
           statFile,
           "-fd",
           "60"});
  Round round;
  round.dSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  round.dCompleted = SippStat(statFile, "SuccessfulCall(C)");
  round.dSetupMs = SippStat(statFile, "ResponseTime1(C)");
  std::remove(statFile.c_str());
  return round;
}

void Print(const char* pcSide, int iRate, const Round& r) {
  std::printf(
      "%4d calls/s offered, %-8s %5.0f of %d completed in %.2f s (%4.0f calls/s), "
      "set-up %.0f ms mean\n",
      iRate, pcSide, r.dCompleted, iRate * kSeconds, r.dSeconds, r.dCompleted / r.dSeconds,
      r.dSetupMs);
}

std::unique_ptr<PeerProcess> StartBaresip(const std::string& dir) {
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

}  // namespace

int main() {
  if (access(kSippPath, X_OK) != 0 || access("/usr/bin/baresip", X_OK) != 0) {
    std::fprintf(stderr, "sipp (sip-tester) or baresip (baresip-core) is not installed\n");
    return 1;
  }
  if (unshare(CLONE_NEWNET) != 0 || !Ip({"link", "set", "lo", "up"}) ||
      !Ip({"link", "add", "ostb0", "type", "veth", "peer", "name", "ostb1"}) ||
      !Ip({"addr", "add", "10.80.0.1/24", "dev", "ostb0"}) ||
      !Ip({"addr", "add", "10.80.0.2/24", "dev", "ostb1"}) || !Ip({"link", "set", "ostb0", "up"}) ||
      !Ip({"link", "set", "ostb1", "up"})) {
    std::fprintf(stderr, "no network namespace with a veth pair here\n");
    return 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  TempDir dir;
  const std::string statFile = dir.Path() + "/stat.csv";
  std::unique_ptr<PeerProcess> baresip = StartBaresip(dir.Path());
  Qor_SipCallInstallRouting();
  for (int rate : {100, 200, 400, 800}) {
    Round ours;
    {
      const uint16_t usPort = FreeLoopbackPort();
      controller_test::World world(LineAdapterConfig(usPort, FreeLoopbackPort()) +
                                   controller_test::PuidListEntry({"sip:bob@10.80.0.2"}));
      LineAdapter line(world.manager, kOurAddress);
      if (line.Get() == nullptr) return 1;
      Qor_SipAdapterUseLinkSource(line.Get(), LinkUp, nullptr);
      T_Qor_SipListener xListener{nullptr, OnNewCall, nullptr};
      T_Qor_UInt16 usListener = 0;
      Qor_SipAdapterAddListener(line.Get(), &xListener, nullptr, 0, &usListener);
      ours = PlaceCalls(std::string(kOurAddress) + ":" + std::to_string(usPort), rate, statFile);
      line.Stop();
    }
    const Round theirs = PlaceCalls(
        std::string(kBaresipAddress) + ":" + std::to_string(kBaresipPort), rate, statFile);
    Print("adapter", rate, ours);
    Print("baresip", rate, theirs);
    const double dTheirs = theirs.dCompleted / theirs.dSeconds;
    // sipp counts set-up times in whole milliseconds: a mean of 0 is below 1 ms.
    std::printf("     ratio adapter/baresip %.2f calls/s; set-up %s\n",
                dTheirs > 0 ? ours.dCompleted / ours.dSeconds / dTheirs : 0.0,
                ours.dSetupMs > 0 && theirs.dSetupMs > 0
                    ? std::to_string(ours.dSetupMs / theirs.dSetupMs).c_str()
                    : "ratio undefined (a mean below sipp's 1 ms resolution)");
  }
  return 0;
}
