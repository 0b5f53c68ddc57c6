// Voice calls through the service API against baresip, in the same run and
// through the same kamailio. Incoming: sipp calls the application, which
// answers in its incoming-call callback, then sipp calls baresip, which
// answers by itself; sipp times each INVITE to its 200. Placed: the
// application calls baresip until Connected, then sipp calls baresip the
// same way. Prints the means and their ratios (ours over the peer's).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "baresip_peer.h"
#include "call_user.h"
#include "signed_in_world.h"
#include "sipp_run.h"
#include "sipp_stats.h"

using namespace service_api_test;

namespace {

constexpr int kCalls = 10;

// An application that takes every call at once.
T_Qor_Status AnswerAtOnce(void* pUser, const char*, const char*, const T_Ims_VoIPCallInfo* pInfo) {
  Ims_VoIPSetCallCallbacks(pInfo->hService, CallUser::OnEvent, nullptr, nullptr, nullptr, pUser);
  Ims_VoIPAcceptCall(pInfo, nullptr, nullptr);
  return e_Qor_Status_Success;
}
T_Qor_Status Withdrawn(void*, const char*, const char*, const T_Ims_VoIPCallInfo*) {
  return e_Qor_Status_Success;
}

// sipp calling the user through kamailio, one call at a time: the mean time
// from INVITE to 200 in ms, and the calls answered.
double SippCalls(const std::string& dir, const char* pszUser, double* pdAnswered) {
  const std::string stats = dir + "/stats-" + pszUser + ".csv";
  RunSipp({std::string(kRegistrarAddress) + ":5060", "-sf", CALLER_SCENARIO, "-s", pszUser, "-m",
           std::to_string(kCalls), "-l", "1", "-i", kRegistrarAddress, "-p",
           std::to_string(FreeLoopbackPort()), "-timeout", "60s", "-nostdin", "-trace_stat",
           "-stf", stats, "-fd", "60"});
  *pdAnswered = SippStat(stats, "SuccessfulCall(C)");
  return SippStat(stats, "ResponseTime1(C)");
}

// The application placing calls to carol one at a time: the mean time to Connected in ms.
double PlacedCalls(CallUser* pUser, int* piConnected) {
  double dTotal = 0;
  *piConnected = 0;
  const std::string to = std::string("sip:carol@") + kRegistrarAddress;
  for (int i = 0; i < kCalls; i++) {
    T_Ims_VoIPCallParams params = pUser->Params();
    std::atomic<T_Qor_UInt32> hService{0};
    const auto started = std::chrono::steady_clock::now();
    Ims_VoIPInitiateCall(
        nullptr, to.c_str(), 4, &params,
        [](void* u, T_Qor_UInt32 h, T_Qor_Status) {
          static_cast<std::atomic<T_Qor_UInt32>*>(u)->store(h);
        },
        &hService);
    if (hService == 0 || !pUser->WaitEvent(hService, e_Ims_ServiceEvent_Connected)) continue;
    dTotal += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                  .count();
    ++*piConnected;
    Ims_VoIPEndCall(hService);
    pUser->WaitEvent(hService, e_Ims_ServiceEvent_Disconnected);
  }
  return *piConnected > 0 ? dTotal / *piConnected : -1;
}

}  // namespace

int main() {
  PrivateNetwork().SetUp();  // before any thread
  if (access(kSippPath, X_OK) != 0 || !BaresipRefusal().empty()) {
    std::printf("skipped: sipp or baresip cannot run here (%s)\n", BaresipRefusal().c_str());
    return 0;
  }
  SignedInLine world;
  const std::string why = world.Start();
  if (!why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return 0;
  }
  TempDir dir;
  const std::string address = std::string(kBaresipAddress) + "/24";
  if (!Ip({"addr", "add", address.c_str(), "dev", "oskl0"}) ||
      !WriteSilence(dir.File("silence.wav"), 120)) {
    std::printf("failed: no address or no sound file for baresip\n");
    return 1;
  }
  BaresipSetup setup;
  setup.usSipPort = FreeLoopbackPort();
  setup.source = dir.File("silence.wav");
  setup.outbound = std::string("sip:") + kRegistrarAddress + ":5060";
  BaresipPeer peer(dir.Path(), setup);
  std::unique_ptr<PeerProcess> baresip = peer.Start("", 300);
  if (!WaitUntil([&] { return peer.Log().find("[1 binding]") != std::string::npos; },
                 std::chrono::seconds(20))) {
    std::printf("failed: baresip did not register\n%s\n", peer.Log().c_str());
    return 1;
  }
  CallUser answering;
  Ims_VoIPRegisterCallbacks(AnswerAtOnce, Withdrawn, &answering);
  double dOursAnswered = 0, dTheirsAnswered = 0;
  const double dOurs = SippCalls(dir.Path(), "alice", &dOursAnswered);
  const double dTheirs = SippCalls(dir.Path(), "carol", &dTheirsAnswered);
  CallUser user;
  int iPlaced = 0;
  const double dPlaced = PlacedCalls(&user, &iPlaced);
  std::printf("incoming, INVITE to 200: service API %.2f ms (%.0f of %d), baresip %.2f ms "
              "(%.0f of %d), ratio %.2f\n",
              dOurs, dOursAnswered, kCalls, dTheirs, dTheirsAnswered, kCalls,
              dTheirs > 0 ? dOurs / dTheirs : 0.0);
  std::printf("placed to baresip, to Connected: service API %.2f ms (%d of %d), sipp %.2f ms, "
              "ratio %.2f\n",
              dPlaced, iPlaced, kCalls, dTheirs, dTheirs > 0 ? dPlaced / dTheirs : 0.0);
  Ims_VoIPRegisterCallbacks(nullptr, nullptr, nullptr);
  return 0;
}
