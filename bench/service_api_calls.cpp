// Voice calls through the service API against baresip, in the same run and
// through the same kamailio, timed on the wire by a tshark capture.
// Callee: sipp calls the application, which answers in its incoming-call
// callback, and baresip, which answers by itself, one call at a time and
// the two in turn; alone, then each beside a live call of its own. Per
// callee: sipp's INVITE to the 200 back at it, the callee's INVITE in to its
// 200 out, and its 200 to its first and second RTP packet. Placed: rounds
// of the application calling baresip until Connected and sipp calling
// baresip the same way, in turn; INVITE to 200 on the wire for both, and
// ours' start to its INVITE on the wire and to Connected. Prints the
// medians and their ratios (ours over the peer's).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "baresip_peer.h"
#include "call_user.h"
#include "quantiles.h"
#include "signed_in_world.h"
#include "sipp_run.h"
#include "sipp_stats.h"

using namespace service_api_test;

namespace {

constexpr int kCalls = 10;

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
  const double dSipp = Median(sippWire), dOurs = Median(ourWire);
  std::printf("placed to baresip through kamailio, the service API and sipp in turn, medians of "
              "%zu and %zu of %d rounds:\n",
              ourWire.size(), sippWire.size(), kCalls);
  std::printf("  INVITE to 200 on the wire: service API %.2f ms, sipp %.2f ms, ratio %.2f\n", dOurs,
              dSipp, dSipp > 0 ? dOurs / dSipp : 0.0);
  std::printf("  service API alone (sipp's own start is not seen): start to INVITE on the wire "
              "%.2f ms, start to Connected %.2f ms\n",
              Median(toInvite), Median(toConnected));
}

// One call from sipp through kamailio to a callee, on the wire: sipp's
// INVITE out to the 200 back at sipp (the caller's wait), the callee's
// INVITE in to its 200 out, and its 200 to its first and second RTP.
struct CalleeCall {
  double dCallerMs = -1, dSetupMs = -1, dFirstRtpMs = -1, dSecondRtpMs = -1;
};

// The fields of one captured packet.
struct Packet {
  double ms = 0;
  std::string source, sourcePort, destination, destinationPort, callId, method, code, cseq,
      address, mediaPort;
  explicit Packet(const std::string& line) {
    std::istringstream fields(line);
    std::string time;
    for (std::string* field : {&time, &source, &sourcePort, &destination, &destinationPort,
                               &callId, &method, &code, &cseq, &address, &mediaPort})
      std::getline(fields, *field, '\t');
    ms = std::atof(time.c_str()) * 1000.0;
  }
};

// The calls sipp made to a callee (its INVITE reached the callee), in the
// order they began: a call's
// media leave from the address and port its 200 names (as ours and
// baresip send, baresip from an address of its own choice), so a call
// live beside it is told apart.
std::vector<CalleeCall> CalleeCalls(LoopbackCapture* pCapture, const std::string& callee) {
  const auto lines = pCapture->Fields(
      "udp", {"frame.time_epoch", "ip.src", "udp.srcport", "ip.dst", "udp.dstport", "sip.Call-ID",
              "sip.Method", "sip.Status-Code", "sip.CSeq.method", "sdp.connection_info.address",
              "sdp.media.port"});
  struct Pending {
    std::string callId, media;  // media: "address port" of the callee's RTP
    double dSent = -1, dIn = -1, dOut = -1, dBack = -1, dFirstRtp = -1, dSecondRtp = -1;
  };
  std::vector<Pending> calls;
  for (const std::string& line : lines) {
    const Packet p(line);
    const std::string from = p.source + " " + p.sourcePort;
    if (p.callId.empty()) {  // RTP: the first two of a call answered
      auto call = std::find_if(calls.begin(), calls.end(), [&](const Pending& c) {
        return c.dOut >= 0 && c.dSecondRtp < 0 && c.media == from;
      });
      if (call != calls.end()) (call->dFirstRtp < 0 ? call->dFirstRtp : call->dSecondRtp) = p.ms;
      continue;
    }
    auto call = std::find_if(calls.begin(), calls.end(),
                             [&](const Pending& c) { return c.callId == p.callId; });
    const bool bInvite = p.method == "INVITE", bAnswer = p.code == "200" && p.cseq == "INVITE";
    if (bInvite && call == calls.end() && p.source != callee) {
      calls.push_back({p.callId, "", p.ms});  // sipp's, on its way to kamailio
    } else if (call == calls.end()) {
      continue;
    } else if (bInvite && p.destination == callee && call->dIn < 0) {
      call->dIn = p.ms;
    } else if (bAnswer && p.source == callee && call->dOut < 0) {
      call->dOut = p.ms;
      call->media = p.address.substr(0, p.address.find(',')) + " " +
                    p.mediaPort.substr(0, p.mediaPort.find(','));
    } else if (bAnswer && p.destinationPort != "5060" && call->dBack < 0) {
      call->dBack = p.ms;  // kamailio's copy, to sipp
    }
  }
  std::vector<CalleeCall> done;
  const auto span = [](double from, double to) { return from >= 0 && to >= 0 ? to - from : -1; };
  for (const Pending& c : calls)
    if (c.dIn >= 0)  // a call to this callee
      done.push_back({span(c.dSent, c.dBack), span(c.dIn, c.dOut), span(c.dOut, c.dFirstRtp),
                      span(c.dOut, c.dSecondRtp)});
  return done;
}

// The live call beside the timed ones: the test's staying caller, which
// hangs up 30 s after the last hold it was asked for; here it stays long
// enough for every timed call of both callees, however slow the machine.
std::string StayingScenario(const std::string& dir) {
  std::ifstream in(STAYING_SCENARIO);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string thirty = "timeout=\"30000\"";
  const size_t at = text.find(thirty);
  if (at != std::string::npos) text.replace(at, thirty.size(), "timeout=\"90000\"");
  const std::string path = dir + "/caller_stays.xml";
  std::ofstream(path) << text;
  return path;
}

// The timed calls of both callees and each one's live call (the first).
struct CalleeRounds {
  std::vector<CalleeCall> ours, theirs;
};

// kCalls calls from sipp to each callee, one at a time, alice (ours) and
// carol (baresip) in turn; with each one's other call live beside them
// when bBeside: a call that agrees to every hold and stays until the
// timed calls are done.
CalleeRounds TimedCalls(const std::string& dir, bool bBeside) {
  TempDir captureDir;
  LoopbackCapture capture(captureDir.Path(), "udp");
  if (!capture.Capturing()) return {};
  std::vector<std::future<int>> beside;
  for (const char* pszUser : {"alice", "carol"}) {
    if (!bBeside) break;
    beside.push_back(std::async(std::launch::async, [&dir, pszUser] {
      return RunSipp({std::string(kRegistrarAddress) + ":5060", "-sf", StayingScenario(dir), "-s",
                      pszUser, "-m", "1", "-i", kRegistrarAddress, "-p",
                      std::to_string(FreeLoopbackPort()), "-mp",
                      std::to_string(FreeLoopbackPorts(4)), "-rtp_echo", "-timeout", "180s",
                      "-nostdin"});
    }));
  }
  if (bBeside) std::this_thread::sleep_for(std::chrono::seconds(2));  // answered and flowing
  for (int i = 0; i < kCalls; i++) {
    double dAnswered = 0;
    SippCalls(dir, "alice", &dAnswered, 1);
    SippCalls(dir, "carol", &dAnswered, 1);
  }
  CalleeRounds rounds{CalleeCalls(&capture, kLineAddress), CalleeCalls(&capture, kBaresipAddress)};
  // The live calls went first: only the timed calls count.
  for (std::vector<CalleeCall>* pCalls : {&rounds.ours, &rounds.theirs})
    if (bBeside && !pCalls->empty()) pCalls->erase(pCalls->begin());
  return rounds;
}

double MedianOf(const std::vector<CalleeCall>& calls, double CalleeCall::*field) {
  std::vector<double> values;
  for (const CalleeCall& c : calls)
    if (c.*field >= 0) values.push_back(c.*field);
  return Median(values);
}

void PrintFigure(const char* pszWhat, const CalleeRounds& r, double CalleeCall::*field) {
  const double ours = MedianOf(r.ours, field), theirs = MedianOf(r.theirs, field);
  std::printf("  %-44s service API %6.2f ms, baresip %6.2f ms, ratio %.2f\n", pszWhat, ours,
              theirs, theirs > 0 ? ours / theirs : 0.0);
}

// Our callee set-up and first RTP against baresip's, alone and beside a
// live call, the calls of both in turn.
void CalleeSetup(const std::string& dir) {
  std::printf("callee: sipp calls alice (the service API) and carol (baresip) through kamailio in "
              "turn, one call at a time, timed on the wire. Neither side's first RTP waited for a "
              "microphone: ours is its capture's lead-in of silence, sent as the capture starts; "
              "baresip's the first frame of its sound file, read at once. The second packet is "
              "each source's next 20 ms, on its own clock.\n");
  for (bool bBeside : {false, true}) {
    TakeAcceptTimes();
    const CalleeRounds r = TimedCalls(dir, bBeside);
    const std::pair<double, double> accepts = TakeAcceptTimes();
    std::printf("callee%s, medians of %zu and %zu calls:\n", bBeside ? " beside a live call" : " alone",
                r.ours.size(), r.theirs.size());
    PrintFigure("sipp's INVITE to its 200, through kamailio:", r, &CalleeCall::dCallerMs);
    PrintFigure("the callee's INVITE in to its 200 out:", r, &CalleeCall::dSetupMs);
    PrintFigure("its 200 to its first RTP:", r, &CalleeCall::dFirstRtpMs);
    PrintFigure("its 200 to its second RTP:", r, &CalleeCall::dSecondRtpMs);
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
  CalleeSetup(dir.Path());
  CallUser user;
  PlacedCalls(dir.Path(), &user);
  Ims_VoIPRegisterCallbacks(nullptr, nullptr, nullptr);
  return 0;
}
