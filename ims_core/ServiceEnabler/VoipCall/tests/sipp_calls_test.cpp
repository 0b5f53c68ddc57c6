// Outgoing voice calls in an online core through the real multimedia
// sessions, with sipp as the line's proxy and the callee: the offer the
// call builds, and what the user hears as the callee rings, refuses,
// answers and hangs up.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "peer_process.h"
#include "sipp_callee.h"

namespace {

// The callee's answer refusing our audio (port 0): the call has no medium
// left before it ever connected; it acknowledges, then takes our BYE.
std::string AnswerWithoutAudio() {
  std::string sdp = CalleeSdp(1, "");
  sdp.replace(sdp.find("[media_port]"), 12, "0");
  return Response("200 OK", sdp) + kAckToTheAnswer + "  <recv request=\"BYE\"/>\n" + kOkToBye;
}

// What the callee does, and what the caller hears with the reason it reads.
TEST_F(VoiceCallsWithSipp, TheCallersEventsFollowTheCallee) {
  const struct {
    const char* name;
    std::string steps;
    std::vector<T_Qor_UInt32> events;
    T_Qor_UInt32 uiReason;
  } kCases[] = {
      {"busy after ringing", kRinging + Refusal("486 Busy Here"), {1, 28, 7}, 5},
      {"forwarded, ringing, then busy",
       Response("181 Call Is Being Forwarded") + kRinging + Refusal("486 Busy Here"),
       {1, 26, 28, 7},
       5},
      {"declined after ringing", kRinging + Refusal("603 Decline"), {1, 28, 6}, 4},
      {"declined before ringing", Refusal("603 Decline"), {1, 14}, 4},
      {"not found after ringing", kRinging + Refusal("404 Not Found"), {1, 28, 3}, 2},
      {"answered, then their BYE", kRinging + AnswerThenBye(300), {1, 28, 2, 3}, 2},
      // The BYE comes straight behind the ACK, before the media is made:
      // the call connected all the same, and the user hears it did.
      {"answered, then their BYE at once", kRinging + kAnswer + Bye(1), {1, 28, 2, 3}, 2},
      {"answered with our audio refused", kRinging + AnswerWithoutAudio(), {1, 28, 4}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    User user;
    T_Qor_VoipCallParams params{};
    const auto events = Call(Scenario("m=audio [0-9]+ RTP/AVP 8 0", c.steps), params, &user);
    EXPECT_EQ(events, c.events) << user.Names();
    EXPECT_EQ(user.uiReason, c.uiReason);
  }
}

// The caller hangs up the moment it has acknowledged our answer: the user
// heard the call connect before it ended.
TEST_F(CalledBySipp, TheCallersByeRightBehindItsAckEndsAConnectedCall) {
  const auto heard = Called({CallerRequest("BYE", 2, "      Content-Length: 0\n")},
                            [](const std::vector<T_Qor_MSSessionStateMachine>&) {});
  EXPECT_EQ(heard, (std::vector<std::vector<T_Qor_UInt32>>{{2, 3}}));
}

// sipp's caller sends no RTP of its own, it only echoes ours: the answered
// call starts capture and speaks first, without waiting to hear the
// caller, and then hears its own voice come back.
TEST_F(CalledBySipp, AConnectedCallSpeaksFirstToACallerThatSendsNothing) {
  const auto heard = Called({"  <recv request=\"BYE\"/>\n" + kOkToBye +
                             "  <Reference variables=\"ourtag\"/>\n"},
                            [&](const std::vector<T_Qor_MSSessionStateMachine>& calls) {
                              EXPECT_TRUE(WaitUntil([&] {
                                return ears_.spoken.load() > 1600 && ears_.heard.load() > 800;
                              })) << "spoken " << ears_.spoken.load() << ", heard "
                                  << ears_.heard.load();
                              EXPECT_EQ(Qor_VoipCallHangUp(calls[0]), e_Qor_Status_Success);
                            });
  EXPECT_EQ(heard, (std::vector<std::vector<T_Qor_UInt32>>{{2, 3}}));
}

// The caller's own codec list, telephone-event behind it with the packet
// time of the codec before it.
TEST_F(VoiceCallsWithSipp, TheOfferCarriesTheCallersCodecsAndTelephoneEvent) {
  const T_Qor_UInt8 kOwn[] = {1, 2};
  T_Qor_VoipCallParams params{};
  params.m_bCodecListSet = 1;
  params.m_pucCodecTypes = kOwn;
  params.m_ucCodecCount = 2;
  params.m_bTelephoneEvent = 1;
  User user;
  const auto events = Call(Scenario("m=audio [0-9]+ RTP/AVP 0 8 ([0-9]+).*a=rtpmap:[0-9]+ "
                                    "telephone-event/8000",
                                    Refusal("486 Busy Here")),
                           params, &user);
  EXPECT_EQ(events, (std::vector<T_Qor_UInt32>{1, 14})) << user.Names();
}

// The answered call speaks into sipp, which echoes it: playback starts on
// the RTP that comes back and the user hears the voice the call captured.
// Its devices are the null device: the user is told once that the call
// carries silence, though both started.
TEST_F(VoiceCallsWithSipp, AnAnsweredCallHearsItsOwnVoiceEchoed) {
  User user;
  const auto events = Call(Scenario("m=audio", kRinging + AnswerThenBye(2500)), {}, &user);
  EXPECT_EQ(events, (std::vector<T_Qor_UInt32>{1, 28, 2, 3})) << user.Names();
  const std::vector<T_Qor_UInt32> results = user.Results();
  EXPECT_EQ(std::count(results.begin(), results.end(), 4u), 1) << results.size();
  EXPECT_GT(ears_.spoken.load(), 8000u) << "capture never ran";
  EXPECT_GT(ears_.heard.load(), 4000u) << "the echoed voice never reached the speaker";
}

// Our hang-up while the echo still flows: RTP callbacks on their way meet
// a call that is gone (the ThreadSanitizer build watches the race), and
// nothing of the call stays behind.
TEST_F(VoiceCallsWithSipp, HangingUpWhileRtpFlows) {
  const std::string answerThenTheirOk =
      AnswerThenBye(0).substr(0, AnswerThenBye(0).find("  <pause")) +
      "  <recv request=\"BYE\"/>\n" + kOkToBye;
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE("call " + std::to_string(i));
    User user;
    ears_.heard = 0;
    const std::string scenario = Scenario("m=audio", kRinging + answerThenTheirOk);
    std::vector<std::string> args = SippScenarioArgs(scenario, peerPort_);
    args.insert(args.end(), {"-mp", std::to_string(FreeLoopbackPorts(4)), "-rtp_echo"});
    int exitCode = -1;
    std::thread sipp([&] { exitCode = RunSipp(args); });
    ASSERT_TRUE(WaitUntilListening(peerPort_, false));
    T_Qor_MSSessionStateMachine hCall = Place({}, &user);
    EXPECT_TRUE(WaitUntil([&] { return ears_.heard.load() > 800; }, std::chrono::seconds(10)))
        << user.Names();
    EXPECT_EQ(Qor_VoipCallHangUp(hCall), e_Qor_Status_Success);
    EXPECT_TRUE(user.WaitEnd()) << user.Names();
    sipp.join();
    EXPECT_EQ(exitCode, 0) << ReadFile(scenario);
    EXPECT_EQ(user.Events().back(), e_Ims_ServiceEvent_Disconnected) << user.Names();
    EXPECT_EQ(Qor_StatusCode(Qor_VoipCallHangUp(hCall)), 24) << "a second hang-up reached the call";
    EXPECT_TRUE(NoSessionsLeft());
    EXPECT_TRUE(WaitUntil([&] { return Qor_AvmManagerCountMedia(avm_) == 0; }));
  }
}

// The callee holds the call and takes it back: its re-INVITEs are answered
// at once and the user hears "RemoteHold", then "Connected" again. Both
// are heard also when they come straight behind the answer, while the
// call's media is still being made and its devices started: the devices
// follow later, the user hears each change as it comes.
TEST_F(VoiceCallsWithSipp, TheCalleesHoldAndResume) {
  const struct {
    const char* name;
    const char* direction;
    const char* answered;
    int iPauseMs;
  } kCases[] = {{"sendonly", "sendonly", "a=recvonly", 400},
                {"inactive", "inactive", "a=inactive", 400},
                {"sendonly at once", "sendonly", "a=recvonly", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    User user;
    const std::string pause = c.iPauseMs != 0 ? Pause(c.iPauseMs) : "";
    const std::string steps =
        kRinging + kAnswer + pause + ReInvite(2, c.direction, c.answered) + pause +
        ReInvite(3, "sendrecv", "m=audio [1-9][0-9]* RTP") + Pause(400) + Bye(4);
    const auto events = Call(Scenario("m=audio", steps), {}, &user);
    EXPECT_EQ(events, (std::vector<T_Qor_UInt32>{1, 28, 2, 16, 2, 3})) << user.Names();
  }
}

// sipp's own answering scenario behind kamailio takes our calls one after
// another, each ended by our hang-up. Its 200 leaves out the proxy's
// Record-Route, so the dialog has no route set and our BYE goes straight
// to its Contact (RFC 3261 12.2.1.1) with its tag and the next CSeq; sipp
// answers it towards the proxy the INVITE came from, which drops that
// answer. The user hears the call end at once all the same, and the next
// call to the same callee goes out and connects while the last BYE is
// still unanswered.
TEST_F(VoiceCallsWithSipp, OurHangUpEndsEachCallAtOnceThoughTheCalleesAnswersGoAstray) {
  if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
  const uint16_t usCallee = FreeLoopbackPort();
  KamailioPeer proxy(dir_.Path(), peerPort_, KamailioProxyTo(usCallee));
  ASSERT_TRUE(proxy.Listening()) << ReadFile(proxy.Dir() + "/kamailio.log");
  LoopbackCapture capture(dir_.Path(), "udp port " + std::to_string(usCallee));
  ASSERT_TRUE(capture.Capturing());
  constexpr int kCalls = 3;
  const std::string log = dir_.File("uas.log");
  int exitCode = -1;
  std::thread uas([&] {
    exitCode = RunSipp({"-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(usCallee), "-m",
                        std::to_string(kCalls), "-timeout", "40s", "-timeout_error", "-nostdin",
                        "-trace_msg", "-message_file", log});
  });
  ASSERT_TRUE(WaitUntilListening(usCallee, false));
  for (int i = 0; i < kCalls; i++) {
    SCOPED_TRACE("call " + std::to_string(i));
    User user;
    T_Qor_MSSessionStateMachine hCall = Place({}, &user);
    ASSERT_TRUE(user.WaitFor(e_Ims_ServiceEvent_Connected)) << user.Names();
    EXPECT_EQ(Qor_VoipCallHangUp(hCall), e_Qor_Status_Success);
    EXPECT_TRUE(user.WaitFor(e_Ims_ServiceEvent_Disconnected, 2)) << user.Names();
  }
  uas.join();
  EXPECT_EQ(exitCode, 0) << ReadFile(log);
  // On the wire, towards the callee: each BYE of ours to the Contact of
  // its 200, without Route, to the callee's tag, one CSeq above the INVITE.
  std::vector<std::string> contacts = capture.Fields(
      "sip.Status-Code == 200 && sip.CSeq.method == \"INVITE\"",
      {"sip.Call-ID", "sip.contact.uri", "sip.to.tag", "sip.CSeq.seq"});
  // A 200 the callee repeated (our ACK, through the proxy, came late on a
  // loaded machine) is the same answer.
  std::sort(contacts.begin(), contacts.end());
  contacts.erase(std::unique(contacts.begin(), contacts.end()), contacts.end());
  const std::vector<std::string> byes = capture.Fields(
      "sip.Method == \"BYE\" && !sip.Route && udp.dstport == " + std::to_string(usCallee),
      {"sip.Call-ID", "sip.r-uri", "sip.to.tag", "sip.CSeq.seq"});
  ASSERT_EQ(contacts.size(), static_cast<size_t>(kCalls));
  for (const std::string& answer : contacts) {
    std::vector<std::string> f;
    for (size_t at = 0, tab; at != std::string::npos; at = tab == std::string::npos ? tab : tab + 1)
      f.push_back(answer.substr(at, (tab = answer.find('\t', at)) - at));
    ASSERT_EQ(f.size(), 4u) << answer;
    const std::string expected = f[0] + "\t" + f[1] + "\t" + f[2] + "\t" +
                                 std::to_string(std::stoi(f[3]) + 1);
    EXPECT_NE(std::find(byes.begin(), byes.end(), expected), byes.end())
        << expected << "\n" << ::testing::PrintToString(byes);
  }
}

}  // namespace
