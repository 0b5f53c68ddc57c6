// Voice calls through the service API against baresip, in the same run and
// through the same kamailio. Incoming: sipp calls the application, which
// answers in its incoming-call callback, then sipp calls baresip, which
// answers by itself; sipp times each INVITE to its 200. Placed: rounds of
// the application calling baresip until Connected and sipp calling baresip
// the same way, alternating; a tshark capture times both on the wire, and
// our start to the INVITE leaving. Prints the medians and their ratios
// (ours over the peer's).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "baresip_peer.h"
#include "call_user.h"
#include "signed_in_world.h"
#include "sipp_run.h"
#include "sipp_stats.h"

using namespace service_api_test;

namespace {

constexpr int kCalls = 10;

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// How long each Ims_VoIPAcceptCall held its caller, in ms.
std::mutex g_acceptLock;
std::vector<double> g_acceptMs;

// An application that takes every call at once.
T_Qor_Status AnswerAtOnce(void* pUser, const char*, const char*, const T_Ims_VoIPCallInfo* pInfo) {
  Ims_VoIPSetCallCallbacks(pInfo->hService, CallUser::OnEvent, nullptr, nullptr, nullptr, pUser);
  const auto start = std::chrono::steady_clock::now();
  Ims_VoIPAcceptCall(pInfo, nullptr, nullptr);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::lock_guard<std::mutex> lock(g_acceptLock);
  g_acceptMs.push_back(took.count());
  return e_Qor_Status_Success;
}

// The accepts made since the last call, their median and longest in ms.
std::pair<double, double> TakeAcceptTimes() {
  std::lock_guard<std::mutex> lock(g_acceptLock);
  std::vector<double> times;
  times.swap(g_acceptMs);
  return {Median(times), times.empty() ? -1 : *std::max_element(times.begin(), times.end())};
}
T_Qor_Status Withdrawn(void*, const char*, const char*, const T_Ims_VoIPCallInfo*) {
  return e_Qor_Status_Success;
}

// sipp calling the user through kamailio, one call at a time: the median
// time from INVITE to 200 in ms (whole ms, sipp's resolution), and the
// calls answered.
double SippCalls(const std::string& dir, const char* pszUser, double* pdAnswered,
                 int iCalls = kCalls) {
  const std::string stats = dir + "/stats-" + pszUser + ".csv";
  SippTracedTimes(CALLER_SCENARIO);  // a trace an earlier run left
  RunSipp({std::string(kRegistrarAddress) + ":5060",
           "-mp",
           std::to_string(FreeLoopbackPorts(4)),
           "-rtp_echo",
           "-sf",
           CALLER_SCENARIO,
           "-s",
           pszUser,
           "-m",
           std::to_string(iCalls),
           "-l",
           "1",
           "-i",
           kRegistrarAddress,
           "-p",
           std::to_string(FreeLoopbackPort()),
           "-timeout",
           "60s",
           "-nostdin",
           "-trace_stat",
           "-stf",
           stats,
           "-fd",
           "60",
           "-trace_rtt",
           "-rtt_freq",
           "1"});
  *pdAnswered = SippStat(stats, "SuccessfulCall(C)");
  return Median(SippTracedTimes(CALLER_SCENARIO));
}

using WallClock = std::chrono::system_clock;

double EpochMs(WallClock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// The application's view of one placed call: when it asked for the call and
// when it heard Connected, both on the clock tshark stamps frames with.
struct PlacedCall {
  std::atomic<T_Qor_UInt32> hService{0};
  std::atomic<double> dConnectedMs{0};
  CallUser* pUser = nullptr;

  static void OnEvent(void* u, T_Qor_UInt32 hService, T_Qor_UInt32 eEvent, T_Qor_UInt32 uiReason) {
    auto* self = static_cast<PlacedCall*>(u);
    if (eEvent == e_Ims_ServiceEvent_Connected && self->dConnectedMs == 0)
      self->dConnectedMs = EpochMs(WallClock::now());
    CallUser::OnEvent(self->pUser, hService, eEvent, uiReason);
  }
};

// The application calls carol once: its start and Connected times (epoch
// ms), or a start of -1 when the call did not connect.
std::pair<double, double> PlaceOneCall(CallUser* pUser) {
  const std::string to = std::string("sip:carol@") + kRegistrarAddress;
  PlacedCall call;
  call.pUser = pUser;
  T_Ims_VoIPCallParams params = pUser->Params();
  params.fpCallEvent = PlacedCall::OnEvent;
  params.pCallEventUserData = &call;
  const double dStartMs = EpochMs(WallClock::now());
  Ims_VoIPInitiateCall(
      nullptr, to.c_str(), 4, &params,
      [](void* u, T_Qor_UInt32 h, T_Qor_Status) { static_cast<PlacedCall*>(u)->hService = h; },
      &call);
  if (call.hService == 0 || !pUser->WaitEvent(call.hService, e_Ims_ServiceEvent_Connected))
    return {-1, 0};
  Ims_VoIPEndCall(call.hService);
  pUser->WaitEnd(call.hService);
  return {dStartMs, call.dConnectedMs.load()};
}

// Per call of the capture, in the order the calls began: when its INVITE
// first went out, when the 200 reached the caller (the 200 not sent to the
// proxy), and whether the line (not sipp) placed it.
struct WireCall {
  std::string callId;
  bool bOurs = false;
  double dInviteMs = -1, dAnsweredMs = -1;
};

std::vector<WireCall> WireCalls(LoopbackCapture* pCapture) {
  std::vector<WireCall> calls;
  const auto lines = pCapture->Fields("sip.CSeq.method == \"INVITE\"",
                                      {"frame.time_epoch", "sip.Call-ID", "sip.Method",
                                       "sip.Status-Code", "ip.src", "udp.dstport"});
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string time, callId, method, code, source, port;
    for (std::string* field : {&time, &callId, &method, &code, &source, &port})
      std::getline(fields, *field, '\t');
    auto call = std::find_if(calls.begin(), calls.end(),
                             [&](const WireCall& c) { return c.callId == callId; });
    const double ms = std::stod(time) * 1000.0;
    if (call == calls.end() && method == "INVITE")
      calls.push_back(WireCall{callId, source == kLineAddress, ms, -1});
    else if (call != calls.end() && code == "200" && port != "5060" && call->dAnsweredMs < 0)
      call->dAnsweredMs = ms;
  }
  return calls;
}

// Rounds of one call the application places to carol, then one sipp places
// to her, through kamailio; the medians of start to INVITE on the wire and
// start to Connected for ours, INVITE to 200 on the wire for both.
void PlacedCalls(const std::string& dir, CallUser* pUser) {
  LoopbackCapture capture(dir, "udp port 5060");
  if (!capture.Capturing()) {
    std::printf("placed calls: no capture\n");
    return;
  }
  std::vector<std::pair<double, double>> ours;
  for (int i = 0; i < kCalls; i++) {
    ours.push_back(PlaceOneCall(pUser));
    double dAnswered = 0;
    SippCalls(dir, "carol", &dAnswered, 1);
  }
  std::vector<double> toInvite, toConnected, ourWire, sippWire;
  size_t next = 0;
  for (const WireCall& call : WireCalls(&capture)) {
    if (call.dAnsweredMs < 0) continue;
    (call.bOurs ? ourWire : sippWire).push_back(call.dAnsweredMs - call.dInviteMs);
    if (!call.bOurs) continue;
    while (next < ours.size() && ours[next].first < 0) ++next;
    if (next == ours.size()) break;
    toInvite.push_back(call.dInviteMs - ours[next].first);
    toConnected.push_back(ours[next].second - ours[next].first);
    ++next;
  }
  const double dSipp = Median(sippWire), dOurs = Median(toConnected);
  std::printf("placed to baresip through kamailio, medians of %zu and %zu of %d rounds:\n",
              toConnected.size(), sippWire.size(), kCalls);
  std::printf(
      "  service API: start to INVITE on the wire %.2f ms, INVITE to 200 on the wire "
      "%.2f ms, start to Connected %.2f ms\n",
      Median(toInvite), Median(ourWire), dOurs);
  std::printf("  sipp: INVITE to 200 on the wire %.2f ms\n", dSipp);
  std::printf("  ratio start to Connected / sipp's INVITE to 200: %.2f\n",
              dSipp > 0 ? dOurs / dSipp : 0.0);
}

// One call at the callee, on the wire: INVITE in to 200 out, and 200 out to
// the callee's first RTP packet.
struct CalleeCall {
  double dSetupMs = -1, dFirstRtpMs = -1;
};

// The calls answered at the callee's SIP address, in the order their first
// RTP left: a call's media leave from the address and port its 200 names
// (as ours and baresip send, baresip from an address of its own choice),
// so a call live beside it is told apart.
std::vector<CalleeCall> CalleeCalls(LoopbackCapture* pCapture, const std::string& callee) {
  const auto lines = pCapture->Fields(
      "udp", {"frame.time_epoch", "ip.src", "udp.srcport", "sip.Call-ID", "sip.Method",
              "sip.Status-Code", "sip.CSeq.method", "sdp.connection_info.address",
              "sdp.media.port"});
  struct Pending {
    std::string callId, media;  // media: "address port" of the callee's RTP
    double dInviteMs = -1, dAnswerMs = -1;
  };
  std::vector<Pending> calls;
  std::vector<CalleeCall> done;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string time, source, port, callId, method, code, cseq, address, mediaPort;
    for (std::string* field :
         {&time, &source, &port, &callId, &method, &code, &cseq, &address, &mediaPort})
      std::getline(fields, *field, '\t');
    const double ms = std::stod(time) * 1000.0;
    const bool bFromCallee = source == callee;
    const std::string from = source + " " + port;
    auto call = std::find_if(calls.begin(), calls.end(), [&](const Pending& c) {
      return callId.empty() ? c.dAnswerMs >= 0 && c.media == from : c.callId == callId;
    });
    if (callId.empty()) {
      if (call == calls.end()) continue;
      done.push_back({call->dAnswerMs - call->dInviteMs, ms - call->dAnswerMs});
      calls.erase(call);
    } else if (!bFromCallee && method == "INVITE" && call == calls.end()) {
      calls.push_back({callId, "", ms, -1});
    } else if (bFromCallee && code == "200" && cseq == "INVITE" && call != calls.end() &&
               call->dAnswerMs < 0) {
      call->dAnswerMs = ms;
      call->media = address.substr(0, address.find(',')) + " " +
                    mediaPort.substr(0, mediaPort.find(','));
    }
  }
  return done;
}

// Calls from sipp to the callee, one at a time, with the callee's other
// call live beside them when bBeside: a call to it that agrees to every
// hold and stays until the timed calls are done.
std::vector<CalleeCall> TimedCalls(const std::string& dir, const char* pszUser,
                                   const std::string& callee, bool bBeside) {
  TempDir captureDir;
  LoopbackCapture capture(captureDir.Path(), "udp");
  if (!capture.Capturing()) return {};
  std::future<int> beside;
  if (bBeside) {
    beside = std::async(std::launch::async, [&] {
      return RunSipp({std::string(kRegistrarAddress) + ":5060", "-sf", STAYING_SCENARIO, "-s",
                      pszUser, "-m", "1", "-i", kRegistrarAddress, "-p",
                      std::to_string(FreeLoopbackPort()), "-mp",
                      std::to_string(FreeLoopbackPorts(4)), "-rtp_echo", "-timeout", "120s",
                      "-nostdin"});
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));  // answered and flowing
  }
  double dAnswered = 0;
  SippCalls(dir, pszUser, &dAnswered);
  std::vector<CalleeCall> calls = CalleeCalls(&capture, callee);
  // The live call went first: only the timed calls count.
  if (bBeside && !calls.empty()) calls.erase(calls.begin());
  return calls;
}

double MedianOf(const std::vector<CalleeCall>& calls, double CalleeCall::*field) {
  std::vector<double> values;
  for (const CalleeCall& c : calls)
    if (c.*field >= 0) values.push_back(c.*field);
  return Median(values);
}

// Our callee set-up and first RTP against baresip's, alone and beside a
// live call, each side in turn.
void CalleeSetup(const std::string& dir) {
  for (bool bBeside : {false, true}) {
    TakeAcceptTimes();
    const std::vector<CalleeCall> ours = TimedCalls(dir, "alice", kLineAddress, bBeside);
    const std::pair<double, double> accepts = TakeAcceptTimes();
    const std::vector<CalleeCall> theirs = TimedCalls(dir, "carol", kBaresipAddress, bBeside);
    const double dOurSetup = MedianOf(ours, &CalleeCall::dSetupMs);
    const double dTheirSetup = MedianOf(theirs, &CalleeCall::dSetupMs);
    const double dOurRtp = MedianOf(ours, &CalleeCall::dFirstRtpMs);
    const double dTheirRtp = MedianOf(theirs, &CalleeCall::dFirstRtpMs);
    std::printf(
        "callee on the wire%s, medians of %zu and %zu calls: INVITE in to 200 out service API "
        "%.2f ms, baresip %.2f ms, ratio %.2f; 200 to first RTP service API %.2f ms, baresip "
        "%.2f ms, ratio %.2f\n",
        bBeside ? " beside a live call" : " alone", ours.size(), theirs.size(), dOurSetup,
        dTheirSetup, dTheirSetup > 0 ? dOurSetup / dTheirSetup : 0.0, dOurRtp, dTheirRtp,
        dTheirRtp > 0 ? dOurRtp / dTheirRtp : 0.0);
    std::printf("  Ims_VoIPAcceptCall held its caller %.2f ms (median), %.2f ms at most\n",
                accepts.first, accepts.second);
  }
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
  std::printf(
      "incoming, INVITE to 200 (medians): service API %.0f ms (%.0f of %d), baresip %.0f ms "
      "(%.0f of %d), ratio %.2f\n",
      dOurs, dOursAnswered, kCalls, dTheirs, dTheirsAnswered, kCalls,
      dTheirs > 0 ? dOurs / dTheirs : 0.0);
  CalleeSetup(dir.Path());
  CallUser user;
  PlacedCalls(dir.Path(), &user);
  Ims_VoIPRegisterCallbacks(nullptr, nullptr, nullptr);
  return 0;
}
