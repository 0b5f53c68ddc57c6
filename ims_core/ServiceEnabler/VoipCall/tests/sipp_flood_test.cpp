// Calls offered at twice what the core carries: the user takes one call at
// a time, and sipp places a call every 200 ms, each held 400 ms once
// answered. The calls beyond are turned away 486 Busy Here with a
// Retry-After as they arrive, before anything is made for them, while the
// calls taken are carried whole; an INVITE that sipp sends again (from 2 ms on, until it
// hears anything) never makes a second call and is never answered under two
// To tags. All read on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "peer_process.h"
#include "sipp_callee.h"

namespace {

constexpr int kCalls = 10;
constexpr int kHoldMs = 400;
constexpr int kCallsPerSecond = 5;
// Copies of an INVITE sipp sends before it gives its call up: from 2 ms on,
// doubling, ten of them wait two seconds. Our line answers the calls one
// after another on one thread, so a call arriving while the first call of
// the process is being set up waits for that set-up: a few milliseconds
// here, but on a machine starved by other work (a sanitized build beside
// others on two cores) it outlasted sipp's default seven (254 ms) and sipp
// gave a call up that was answered in the end.
constexpr int kInviteCopies = 10;

// What the capture saw of one call: sipp's first INVITE, our first answer
// and refusal to it (ms), the To tags of our final answers, and whether a
// refusal said when to come back.
struct CallOnWire {
  double dInvite = -1, dAnswer = -1, dRefusal = -1;
  std::set<std::string> finalTags;
  bool bRetryAfter = false;
};

// Capture lines (time, Call-ID, method, status, CSeq method, To tag,
// Retry-After, source port) by Call-ID; sipp sends from usSipp.
std::map<std::string, CallOnWire> ReadCalls(const std::vector<std::string>& lines,
                                            uint16_t usSipp) {
  std::map<std::string, CallOnWire> calls;
  for (const std::string& line : lines) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
    f.resize(8);
    CallOnWire& call = calls[f[1]];
    const double dAt = std::atof(f[0].c_str()) * 1000.0;
    const int iStatus = std::atoi(f[3].c_str());
    const bool bOurs = std::atoi(f[7].c_str()) != usSipp;
    if (!bOurs && f[2] == "INVITE" && call.dInvite < 0) call.dInvite = dAt;
    if (!bOurs || f[4] != "INVITE" || iStatus < 200) continue;
    call.finalTags.insert(f[5]);
    if (iStatus == 200 && call.dAnswer < 0) call.dAnswer = dAt;
    if (iStatus == 486 && call.dRefusal < 0) call.dRefusal = dAt;
    call.bRetryAfter = call.bRetryAfter || (iStatus == 486 && !f[6].empty());
  }
  return calls;
}

class FloodOfCalls : public VoiceWorld {
 protected:
  FloodOfCalls() : VoiceWorld("PCMA;") {}
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    VoiceWorld::SetUp();
    Qor_VoipCallSetMostCalls(1);
  }
  void TearDown() override {
    Qor_VoipCallSetMostCalls(0);
    VoiceWorld::TearDown();
  }
  // sipp's flood against our line; the capture of its SIP port.
  std::vector<std::string> Flood(const std::string& dir, uint16_t usSipp) {
    std::string text = ReadFile(kSippDir + "/flood_caller.xml");
    text.replace(text.find("HOLD_MS"), 7, std::to_string(kHoldMs));
    std::ofstream(dir + "/flood.xml") << text;
    LoopbackCapture capture(dir, "udp port " + std::to_string(usSipp));
    EXPECT_TRUE(capture.Capturing()) << capture.Log();
    std::vector<std::string> args{"127.0.0.1:" + std::to_string(port_),
                                  "-sf", dir + "/flood.xml", "-m", std::to_string(kCalls),
                                  "-r", std::to_string(kCallsPerSecond), "-rp", "1000",
                                  "-i", "127.0.0.1", "-p", std::to_string(usSipp),
                                  "-mp", std::to_string(FreeLoopbackPorts(4)), "-rtp_echo",
                                  "-max_invite_retrans", std::to_string(kInviteCopies),
                                  "-timeout", "30s", "-timeout_error", "-nostdin"};
    EXPECT_EQ(RunSippShowingLogs(args), 0);
    return capture.Fields("sip",
                          {"frame.time_epoch", "sip.Call-ID", "sip.Method", "sip.Status-Code",
                           "sip.CSeq.method", "sip.to.tag", "sip.Retry-After", "udp.srcport"},
                          {"-d", "udp.port==" + std::to_string(usSipp) + ",sip"});
  }
};

TEST_F(FloodOfCalls, CallsBeyondWhatIsTakenAreTurnedAwayAsTheyArriveAndTheRestCarried) {
  std::vector<User> users(kCalls);
  Answerer answerer(kCalls);
  answerer.hManager = manager_;
  for (size_t i = 0; i < users.size(); i++) answerer.users[i] = &users[i];
  ASSERT_EQ(Qor_MSManagerSetIncomingServiceCallbacks(manager_, Answerer::Offered,
                                                     Answerer::Withdrawn, &answerer),
            e_Qor_Status_Success);
  TempDir dir;
  const uint16_t usSipp = FreeLoopbackPort();
  const std::map<std::string, CallOnWire> calls = ReadCalls(Flood(dir.Path(), usSipp), usSipp);
  if (!NoSessionsLeft()) {
    // A call left live would tell its end to a user already gone.
    ADD_FAILURE() << "calls outlived the flood";
    for (size_t i = 0; i < std::min<size_t>(answerer.offered, users.size()); i++) {
      Qor_VoipCallHangUp(answerer.calls[i].load());
      EXPECT_TRUE(users[i].WaitEnd()) << users[i].Names();
    }
  }
  Qor_MSManagerSetIncomingServiceCallbacks(manager_, nullptr, nullptr, nullptr);

  int iAnswered = 0;
  std::vector<double> refusalsMs;
  for (const auto& [id, call] : calls) {
    SCOPED_TRACE(id);
    EXPECT_EQ(call.finalTags.size(), 1u) << "answered under one To tag, copies and all";
    if (call.dAnswer >= 0) ++iAnswered;
    if (call.dRefusal < 0) continue;
    EXPECT_TRUE(call.bRetryAfter);
    refusalsMs.push_back(call.dRefusal - call.dInvite);
  }
  EXPECT_EQ(static_cast<int>(calls.size()), kCalls);
  EXPECT_EQ(iAnswered + static_cast<int>(refusalsMs.size()), kCalls);
  EXPECT_GE(iAnswered, 2) << "the calls it takes are carried";
  EXPECT_GE(refusalsMs.size(), 2u) << "the calls beyond are turned away";
  EXPECT_EQ(answerer.offered, static_cast<size_t>(iAnswered))
      << "a refused call, or an INVITE sent again, never reached the user";
  ASSERT_FALSE(refusalsMs.empty());
  std::sort(refusalsMs.begin(), refusalsMs.end());
  // How soon is a figure for the call-rate benchmark, not a bound here: on a
  // loaded machine a 486 may come after the INVITE was sent again, which the
  // one final answer per call above already covers.
  RecordProperty("median_invite_to_486_ms", std::to_string(refusalsMs[refusalsMs.size() / 2]));
  RecordProperty("slowest_invite_to_486_ms", std::to_string(refusalsMs.back()));
}

}  // namespace
