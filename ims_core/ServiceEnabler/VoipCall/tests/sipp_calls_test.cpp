// Outgoing voice calls in an online core through the real multimedia
// sessions, with sipp as the line's proxy and the callee: the offer the
// call builds, and what the user hears as the callee rings, refuses,
// answers and hangs up.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sipp_messages.h"
#include "temp_dir.h"
#include "voice_world.h"

namespace {

const std::string kSippDir = VOIPCALL_SIPP_DIR;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Response(const std::string& status, const std::string& body = "") {
  return "  <send>\n    <![CDATA[\n\n      SIP/2.0 " + status +
         "\n      [last_Via:]\n      [last_From:]\n      [last_To:];tag=[pid]Callee[call_number]\n"
         "      [last_Call-ID:]\n      [last_CSeq:]\n"
         "      Contact: <sip:alice@[local_ip]:[local_port]>\n" +
         (body.empty()
              ? "      Content-Length: 0\n"
              : "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" + body) +
         "\n    ]]>\n  </send>\n";
}
const std::string kRinging = Response("180 Ringing");
std::string Refusal(const std::string& status) {
  return Response(status) + "  <recv request=\"ACK\"/>\n";
}
constexpr const char* kCalleeDialog =
    "      From: <sip:alice@127.0.0.1>;tag=[pid]Callee[call_number]\n"
    "      To: <sip:bob@127.0.0.1>;tag=[$fromtag]\n      [last_Call-ID:]\n";
std::string CalleeSdp(int iVersion, const std::string& direction) {
  return "      v=0\n      o=alice 1 " + std::to_string(iVersion) +
         " IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [local_ip]\n"
         "      t=0 0\n      m=audio [media_port] RTP/AVP 8\n      a=rtpmap:8 PCMA/8000\n" +
         direction;
}
// A request of the callee in the call's dialog.
std::string CalleeRequest(const std::string& method, int iCseq, const std::string& body) {
  // An ACK is never answered: it goes once.
  return std::string(method == "ACK" ? "  <send>" : "  <send retrans=\"500\">") +
         "\n    <![CDATA[\n\n      " + method +
         " [$contact] SIP/2.0\n"
         "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n" +
         kCalleeDialog + "      CSeq: " + std::to_string(iCseq) + " " + method +
         "\n      Contact: <sip:alice@[local_ip]:[local_port]>\n      Max-Forwards: 70\n" +
         (body.empty()
              ? "      Content-Length: 0\n"
              : "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" + body) +
         "\n    ]]>\n  </send>\n";
}
// Our BYE answered (its To carries our tag already).
const std::string kOkToBye =
    Response("200 OK").replace(Response("200 OK").find(";tag=[pid]Callee[call_number]"), 29, "");
// Answers with PCMA and takes the ACK.
const std::string kAnswer = Response("200 OK", CalleeSdp(1, "")) + "  <recv request=\"ACK\"/>\n";
std::string Pause(int ms) { return "  <pause milliseconds=\"" + std::to_string(ms) + "\"/>\n"; }
std::string Bye(int iCseq) {
  return CalleeRequest("BYE", iCseq, "") + "  <recv response=\"200\"/>\n";
}
// Answers, talks for a while, hangs up.
std::string AnswerThenBye(int talkMs) { return kAnswer + Pause(talkMs) + Bye(1); }
// A re-INVITE of the callee with its audio in a new direction; our answer
// must match the expression given, and is acknowledged.
std::string ReInvite(int iCseq, const std::string& direction, const std::string& answered) {
  return CalleeRequest("INVITE", iCseq, CalleeSdp(iCseq, "      a=" + direction + "\n")) +
         "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"200\">\n"
         "    <action><ereg regexp=\"" +
         answered + "\" search_in=\"body\" check_it=\"true\" assign_to=\"a" +
         std::to_string(iCseq) + "\"/></action>\n  </recv>\n" + "  <Reference variables=\"a" +
         std::to_string(iCseq) + "\"/>\n" + CalleeRequest("ACK", iCseq, "");
}

class VoiceCallsWithSipp : public VoiceWorld {
 protected:
  VoiceCallsWithSipp() : VoiceWorld("PCMA;PCMU;") {}
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    VoiceWorld::SetUp();
  }
  std::string Scenario(const std::string& offerCheck, const std::string& steps) {
    std::string text = ReadFile(kSippDir + "/callee.xml");
    text.replace(text.find("OFFER_CHECK"), 11, offerCheck);
    text.replace(text.find("ANSWER_STEPS"), 12, steps);
    const std::string path = dir_.File("callee-" + std::to_string(++scenarios_) + ".xml");
    std::ofstream(path) << text;
    return path;
  }
  // Places the call while sipp, echoing our RTP, runs the scenario; answers
  // what the user heard.
  std::vector<T_Qor_UInt32> Call(const std::string& scenario, const T_Qor_VoipCallParams& params,
                                 User* pUser) {
    const std::string log = dir_.File("callee-" + std::to_string(scenarios_) + ".log");
    std::vector<std::string> args = SippScenarioArgs(scenario, peerPort_);
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    args.insert(args.end(), {"-mp", std::to_string(FreeLoopbackPorts(4)), "-rtp_echo"});
    int exitCode = -1;
    std::thread sipp([&] { exitCode = RunSipp(args); });
    EXPECT_TRUE(WaitUntilListening(peerPort_, false));
    Place(params, pUser);
    EXPECT_TRUE(pUser->WaitEnd()) << pUser->Names();
    sipp.join();
    std::string wire;
    for (const SippLoggedMessage& m : ReadSippMessages(log)) {
      wire += (m.bReceived ? "<< " : ">> ") + m.startLine + "\n";
    }
    EXPECT_EQ(exitCode, 0) << pUser->Names() << "\n" << wire << ReadFile(scenario) << ReadFile(log);
    EXPECT_TRUE(NoSessionsLeft());
    return pUser->Events();
  }

  TempDir dir_;
  int scenarios_ = 0;
};

// What the callee does, and what the caller hears with the reason it reads.
TEST_F(VoiceCallsWithSipp, TheCallersEventsFollowTheCallee) {
  const struct {
    const char* name;
    std::string steps;
    std::vector<T_Qor_UInt32> events;
    T_Qor_UInt32 uiReason;
  } kCases[] = {
      {"busy after ringing", kRinging + Refusal("486 Busy Here"), {1, 28, 7}, 5},
      {"declined after ringing", kRinging + Refusal("603 Decline"), {1, 28, 6}, 4},
      {"declined before ringing", Refusal("603 Decline"), {1, 14}, 4},
      {"not found after ringing", kRinging + Refusal("404 Not Found"), {1, 28, 3}, 2},
      {"answered, then their BYE", kRinging + AnswerThenBye(300), {1, 28, 2, 3}, 2},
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
TEST_F(VoiceCallsWithSipp, AnAnsweredCallHearsItsOwnVoiceEchoed) {
  User user;
  const auto events = Call(Scenario("m=audio", kRinging + AnswerThenBye(2500)), {}, &user);
  EXPECT_EQ(events, (std::vector<T_Qor_UInt32>{1, 28, 2, 3})) << user.Names();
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
// at once and the user hears "RemoteHold", then "Connected" again.
TEST_F(VoiceCallsWithSipp, TheCalleesHoldAndResume) {
  const struct {
    const char* name;
    const char* direction;
    const char* answered;
  } kCases[] = {{"sendonly", "sendonly", "a=recvonly"}, {"inactive", "inactive", "a=inactive"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    User user;
    const std::string steps =
        kRinging + kAnswer + Pause(400) + ReInvite(2, c.direction, c.answered) + Pause(400) +
        ReInvite(3, "sendrecv", "m=audio [1-9][0-9]* RTP") + Pause(400) + Bye(4);
    const auto events = Call(Scenario("m=audio", steps), {}, &user);
    EXPECT_EQ(events, (std::vector<T_Qor_UInt32>{1, 28, 2, 16, 2, 3})) << user.Names();
  }
}

}  // namespace
