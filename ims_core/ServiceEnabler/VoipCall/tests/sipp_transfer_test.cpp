// The user transfers the peer of a call by our REFER, with sipp as the
// caller: it accepts and reports the target's progress, or refuses; the
// call follows the reports to "Transferred" and its end, or back to
// "Connected".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "peer_process.h"
#include "sipp_callee.h"

namespace {

// A response of the caller to our request, or to our BYE.
std::string Answer(const std::string& status, const std::string& sdp = "") {
  return "  <send>\n    <![CDATA[\n\n      SIP/2.0 " + status +
         "\n      [last_Via:]\n      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n"
         "      [last_CSeq:]\n      Contact: <sip:carol@[local_ip]:[local_port]>\n" +
         (sdp.empty() ? "      Content-Length: 0\n"
                      : "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" +
                            sdp) +
         "\n    ]]>\n  </send>\n";
}

// The caller's answer to our hold.
const std::string kHeldSdp =
    "      v=0\n      o=carol 1 2 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [local_ip]\n"
    "      t=0 0\n      m=audio [media_port] RTP/AVP 8\n      a=rtpmap:8 PCMA/8000\n"
    "      a=recvonly\n";

// The call loses the sound device to the next one: our hold, answered.
const std::string kOurHoldAnswered =
    "  <recv request=\"INVITE\">\n    <action><ereg regexp=\"a=sendonly\" search_in=\"body\" "
    "check_it=\"true\" assign_to=\"h\"/></action>\n  </recv>\n"
    "  <Reference variables=\"h\"/>\n" +
    Answer("200 OK", kHeldSdp) + "  <recv request=\"ACK\"/>\n";

// Our REFER, naming the target and us as referrer; the caller answers as
// given, after a moment (below our first retransmission) in which the REFER
// is out: a test asking for a second transfer then is refused, where an
// answer at once could already have let it through on a loaded machine.
std::string OurRefer(const std::string& referTo, const std::string& answer) {
  return "  <recv request=\"REFER\">\n    <action>\n      <ereg regexp=\"Refer-To: " + referTo +
         "\" search_in=\"msg\" check_it=\"true\" assign_to=\"r\"/>\n"
         "      <ereg regexp=\"Referred-By: .?sip:bob@\" search_in=\"msg\" check_it=\"true\" "
         "assign_to=\"b\"/>\n    </action>\n  </recv>\n"
         "  <Reference variables=\"r,b\"/>\n" +
         Pause(300) + Answer(answer);
}

// One report of the target's progress, the last one ending the subscription.
std::string Report(int iCseq, const std::string& statusLine, bool bLast,
                   const std::string& answered = "  <recv response=\"200\"/>\n") {
  const std::string state = bLast ? "terminated;reason=noresource" : "active;expires=60";
  return Pause(100) + CallerRequest("NOTIFY", iCseq,
                                    "      Event: refer\n      Subscription-State: " + state +
                                        "\n      Content-Type: message/sipfrag\n"
                                        "      Content-Length: [len]\n\n      " +
                                        statusLine + "\n",
                                    answered);
}
std::string TheirBye(int iCseq) {
  return Pause(300) + CallerRequest("BYE", iCseq, "      Content-Length: 0\n");
}
// The report of success ends the call: our answer to that report comes
// before or after our BYE.
const std::string kOurByeAndTheAnswer =
    "  <recv response=\"200\" optional=\"true\"/>\n  <recv request=\"BYE\"/>\n" +
    Answer("200 OK") +
    "  <recv response=\"200\" timeout=\"1000\" ontimeout=\"answered\"/>\n"
    "  <label id=\"answered\"/>\n";

class CallTransfers : public CalledBySipp {};

TEST_F(CallTransfers, TheCallFollowsTheReportsOfOurRefer) {
  const std::string kToDave = ".?sip:dave@127.0.0.1";
  const struct {
    const char* name;
    std::string steps;
    std::vector<T_Qor_UInt32> events;
  } kCases[] = {
      {"transferred: the call ends",
       OurRefer(kToDave, "202 Accepted") + Report(2, "SIP/2.0 100 Trying", false) +
           Report(3, "SIP/2.0 200 OK", true, kOurByeAndTheAnswer),
       {2, 20, 21, 3}},
      {"the target busy: the call is back",
       OurRefer(kToDave, "202 Accepted") + Report(2, "SIP/2.0 100 Trying", false) +
           Report(3, "SIP/2.0 486 Busy Here", true) + TheirBye(4),
       {2, 20, 22, 2, 3}},
      {"the subscription ends with no final status: the call is back",
       OurRefer(kToDave, "202 Accepted") + Report(2, "SIP/2.0 100 Trying", true) + TheirBye(3),
       {2, 20, 22, 2, 3}},
      {"refused outright: the call hears it and stays",
       OurRefer(kToDave, "603 Declined") + TheirBye(2), {2, 22, 2, 3}},
  };
  T_Qor_Contact hDave = Contact("sip:dave@127.0.0.1");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto heard = Called({c.steps}, [&](const std::vector<T_Qor_MSSessionStateMachine>& calls) {
      EXPECT_EQ(Qor_VoipCallTransfer(calls[0], hDave), e_Qor_Status_Success);
      EXPECT_EQ(Qor_StatusCode(Qor_VoipCallTransfer(calls[0], hDave)), 14)
          << "while our REFER is out";
    });
    EXPECT_EQ(heard, std::vector<std::vector<T_Qor_UInt32>>{c.events});
  }
  Qor_ContactProviderReleaseContact(provider_, &hDave);
}

// The referrer's side of a move it asked for, step by step: each of our
// re-INVITEs ("hold" or "resume") answered in kind, each of our NOTIFYs
// (the status line it reports) answered 200; then, a second later, its
// BYE, which only a dialog still up answers 200. "hold later" takes our
// hold and leaves it unanswered until the step "answer the hold" (our
// NOTIFYs come in between, so the hold's Via and CSeq are kept for it).
std::string ReferAndKeepTheDialog(const std::vector<std::string>& ours) {
  const std::string kSendRecvSdp = kHeldSdp.substr(0, kHeldSdp.find("      a=recvonly"));
  std::string steps = Pause(300) + CallerRequest("REFER", 2,
                                                 "      Refer-To: <sip:dave@127.0.0.1>\n"
                                                 "      Referred-By: <sip:carol@[local_ip]:"
                                                 "[local_port]>\n      Content-Length: 0\n",
                                                 "  <recv response=\"202\"/>\n");
  for (const std::string& step : ours) {
    if (step == "hold" || step == "resume") {
      steps += "  <recv request=\"INVITE\"/>\n" +
               Answer("200 OK", step == "hold" ? kHeldSdp : kSendRecvSdp) +
               "  <recv request=\"ACK\"/>\n";
    } else if (step == "hold later") {
      steps +=
          "  <recv request=\"INVITE\">\n    <action>\n"
          "      <ereg regexp=\"[^\\r\\n]+\" search_in=\"hdr\" header=\"Via:\" "
          "assign_to=\"holdvia\"/>\n"
          "      <ereg regexp=\"[0-9]+ INVITE\" search_in=\"hdr\" header=\"CSeq:\" "
          "assign_to=\"holdcseq\"/>\n    </action>\n  </recv>\n";
    } else if (step == "answer the hold") {
      std::string answer = Answer("200 OK", kHeldSdp);
      answer.replace(answer.find("[last_Via:]"), 11, "Via: [$holdvia]");
      answer.replace(answer.find("[last_CSeq:]"), 12, "CSeq: [$holdcseq]");
      steps += answer + "  <recv request=\"ACK\"/>\n";
    } else {
      steps += "  <recv request=\"NOTIFY\"/>\n" + Answer("200 OK");
    }
  }
  return steps + Pause(1000) + TheirBye(3);
}

// What one of our re-INVITEs asks for, by its offer's direction: "hold"
// (sendonly), "resume" (send and receive, the default) or the line found.
std::string ReInviteKind(const std::string& sdp) {
  for (const char* line : {"a=recvonly", "a=inactive"}) {
    if (sdp.find(line) != std::string::npos) return line;
  }
  return sdp.find("a=sendonly") != std::string::npos ? "hold" : "resume";
}

// The caller refers us to dave and keeps its dialog whatever comes of it.
// With no say asked for, or the user saying no, the report is "603
// Declined" and the call never left "Connected"; with dave (the line's
// proxy) busy, the call tries, hears the move failed and is "Connected"
// again with the caller: resumed, the caller's echo heard again, and the
// user's later hold goes through, also when the caller answers the move's
// hold only after dave refused (the resume waits for that answer); either
// way the caller's BYE ends it.
TEST_F(CallTransfers, TheirFailedReferLeavesTheCallWithThem) {
  const T_Qor_VoipConsent yes = [](T_Qor_UserData, T_Qor_MSSessionStateMachine, T_Qor_Contact,
                                   T_Qor_Contact, T_Qor_UInt8* pbAccept) { *pbAccept = 1; };
  const T_Qor_VoipConsent no = [](T_Qor_UserData, T_Qor_MSSessionStateMachine, T_Qor_Contact,
                                  T_Qor_Contact, T_Qor_UInt8* pbAccept) { *pbAccept = 0; };
  const struct {
    const char* name;
    T_Qor_VoipConsent consent;
    bool daveBusy;  // dave is called and refuses
    std::vector<std::string> ours;  // our requests in the dialog, in order
    std::vector<T_Qor_UInt32> events;
    std::vector<std::string> steps;  // the caller's, when not one per request of ours
  } kCases[] = {
      {"no say asked for", nullptr, false, {"SIP/2.0 603 Declined"}, {2, 3}, {}},
      {"the user says no", no, false, {"SIP/2.0 603 Declined"}, {2, 3}, {}},
      // The move holds the call first; its failure, reported, resumes it.
      {"dave busy",
       yes,
       true,
       {"hold", "SIP/2.0 100 Trying", "SIP/2.0 486 Busy Here", "resume", "hold"},
       {2, 20, 22, 2, 15, 3},
       {}},
      {"dave busy, the hold answered after",
       yes,
       true,
       {"hold", "SIP/2.0 100 Trying", "SIP/2.0 486 Busy Here", "resume", "hold"},
       {2, 20, 22, 2, 15, 3},
       {"hold later", "SIP/2.0 100 Trying", "SIP/2.0 486 Busy Here", "answer the hold", "resume",
        "hold"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    consent_ = c.consent;
    const std::string daveLog = dir_.File("dave-" + std::to_string(scenarios_) + ".log");
    int daveExit = -1;
    std::thread dave;
    if (c.daveBusy) {
      const std::vector<std::string> args = EchoingSippArgs(
          Scenario("m=audio", Refusal("486 Busy Here")), peerPort_, daveLog);
      dave = std::thread([&daveExit, args] { daveExit = RunSipp(args); });
      ASSERT_TRUE(WaitUntilListening(peerPort_, false));
    }
    User mine;  // hears the call until its end
    const auto heard =
        Called({ReferAndKeepTheDialog(c.steps.empty() ? c.ours : c.steps)}, [&](const auto& calls) {
          if (!c.daveBusy) return;
          ASSERT_EQ(Qor_VoipCallAddEventListener(calls[0], User::Hear, &mine),
                    e_Qor_Status_Success);
          ASSERT_TRUE(mine.WaitFor(e_Ims_ServiceEvent_TransferFailed)) << mine.Names();
          // The caller's echo of our voice is played again: the media is back.
          const size_t before = ears_.heard.load();
          EXPECT_TRUE(WaitUntil([&] { return ears_.heard.load() > before + 1600; },
                                std::chrono::seconds(10)))
              << mine.Names();
          // Refused (11) only while the resume is still out.
          EXPECT_TRUE(WaitUntil([&] { return Qor_VoipCallHold(calls[0]) == e_Qor_Status_Success; },
                                std::chrono::seconds(5)));
          EXPECT_TRUE(mine.WaitFor(e_Ims_ServiceEvent_LocalHold)) << mine.Names();
        });
    EXPECT_EQ(heard, std::vector<std::vector<T_Qor_UInt32>>{c.events});
    // What we sent in the dialog after the REFER's answer, in order.
    std::vector<std::string> ours;
    for (const SippLoggedMessage& m : ReadSippMessages(logs_[0])) {
      if (!m.bReceived) continue;
      if (m.startLine.rfind("NOTIFY ", 0) == 0) {
        ours.push_back(m.body.substr(0, m.body.find_first_of("\r\n")));
      } else if (m.startLine.rfind("INVITE ", 0) == 0) {
        ours.push_back(ReInviteKind(m.body));
      }
    }
    EXPECT_EQ(ours, c.ours);
    if (c.daveBusy) {
      dave.join();
      EXPECT_EQ(daveExit, 0) << ReadFile(daveLog);
      // Our INVITE names the referrer.
      EXPECT_NE(ReadFile(daveLog).find("Referred-By: sip:carol@127.0.0.1"), std::string::npos)
          << ReadFile(daveLog);
    }
  }
}

// The call loses the sound device to the next one while its caller is in
// a change of its own: our hold, refused 491, goes out again after a wait
// (the user asked for nothing, so hears no "HoldFailed") and is answered.
// The wait holds also when the call loses its second device after the
// refusal. The next call ends first: the device comes back, the hold stays.
TEST_F(CallTransfers, AHoldForALostDeviceRefused491IsSentAgain) {
  const std::string kRefused =
      "  <recv request=\"INVITE\">\n    <action><ereg regexp=\"a=sendonly\" search_in=\"body\" "
      "check_it=\"true\" assign_to=\"p\"/></action>\n  </recv>\n"
      "  <Reference variables=\"p\"/>\n" +
      Answer("491 Request Pending") + "  <recv request=\"ACK\"/>\n";
  const auto heard = Called(
      {kRefused + kOurHoldAnswered + Pause(500) + TheirBye(2),
       "  <recv request=\"BYE\"/>\n" + Answer("200 OK") + "  <Reference variables=\"ourtag\"/>\n"},
      [&](const std::vector<T_Qor_MSSessionStateMachine>& calls) {
        EXPECT_TRUE(WaitUntil([&] {
          T_Qor_UInt32 eState = 0;
          Qor_VoipCallGetState(calls[0], &eState);
          return eState == e_Ims_ServiceEvent_LocalHold;
        }));
        EXPECT_EQ(Qor_VoipCallHangUp(calls[1]), e_Qor_Status_Success);
      });
  EXPECT_EQ(heard, (std::vector<std::vector<T_Qor_UInt32>>{{2, 15, 3}, {2, 3}}));
  // Our holds by CSeq: a loaded machine may send one again before its
  // answer arrives, and sipp logs that copy too.
  std::set<std::string> holds;
  double refusedAt = -1, retriedAt = -1;
  for (const SippLoggedMessage& m : ReadSippMessages(logs_[0])) {
    if (!m.bReceived && refusedAt < 0 && m.startLine.rfind("SIP/2.0 491", 0) == 0)
      refusedAt = m.dSeconds;
    if (m.bReceived && m.IsRequest("INVITE") && holds.insert(m.Header("CSeq")).second &&
        refusedAt >= 0)
      retriedAt = m.dSeconds;
  }
  EXPECT_EQ(holds.size(), 2u) << ReadFile(logs_[0]);
  // The first wait is 500 ms at least; a machine however loaded only makes it longer.
  EXPECT_GE(retriedAt - refusedAt, 0.5) << ReadFile(logs_[0]);
}

// Attended: the first caller, held as the second call takes the sound
// device, is referred to the second one's peer, the Refer-To carrying that
// call's dialog as an escaped Replaces (its Call-ID, the caller's tag as
// to-tag, ours as from-tag); the first call is transferred and ends, the
// second goes on until its caller hangs up.
TEST_F(CallTransfers, AnAttendedTransferNamesTheOtherCallsDialog) {
  const std::string replaces =
      ".sip:carol@[^?]+[?]Replaces=[^%]+%40127.0.0.1%3Bto-tag%3D[0-9]+Tag1%3Bfrom-tag%3D";
  const auto heard = Called(
      {kOurHoldAnswered + OurRefer(replaces, "202 Accepted") +
           Report(2, "SIP/2.0 100 Trying", false) +
           Report(3, "SIP/2.0 200 OK", true, kOurByeAndTheAnswer),
       Pause(1500) + TheirBye(2)},
      [&](const std::vector<T_Qor_MSSessionStateMachine>& calls) {
        ASSERT_TRUE(WaitUntil([&] {
          T_Qor_UInt32 eState = 0;
          Qor_VoipCallGetState(calls[0], &eState);
          return eState == e_Ims_ServiceEvent_LocalHold;
        }));
        EXPECT_EQ(Qor_StatusCode(Qor_VoipCallTransferToCall(calls[0], calls[0])),
                  e_Qor_Status_InvalidHandle)
            << "a call is not its own target";
        EXPECT_EQ(Qor_VoipCallTransferToCall(calls[0], calls[1]), e_Qor_Status_Success);
      });
  EXPECT_EQ(heard, (std::vector<std::vector<T_Qor_UInt32>>{{2, 15, 20, 21, 3}, {2, 3}}));
  // The dialog named is the second caller's.
  std::string callId = FirstHeader(1, "Call-ID");
  ASSERT_NE(callId.find('@'), std::string::npos);
  callId.replace(callId.find('@'), 1, "%40");
  const std::string referTo = FirstHeader(0, "Refer-To");
  EXPECT_NE(referTo.find("?Replaces=" + callId + "%3Bto-tag%3D" +
                         FirstHeader(1, "From").substr(FirstHeader(1, "From").find("tag=") + 4)),
            std::string::npos)
      << referTo;
}

}  // namespace

namespace {

// The caller's scenario with those steps, From the party given (empty:
// sipp itself) and a header more in its INVITE.
std::string CallerScenario(const std::string& steps, const std::string& from,
                           const std::string& header) {
  std::string text = ReadFile(kSippDir + "/caller.xml");
  text.replace(text.find("CALLER_STEPS"), 12, steps);
  text.insert(text.find("      Max-Forwards: 70\n") + 23, header);
  const std::string ours = "<sip:carol@[local_ip]:[local_port]>;tag";
  for (size_t at = text.find(ours); !from.empty() && at != std::string::npos;
       at = text.find(ours, at + from.size())) {
    text.replace(at, ours.size() - 4, from);
  }
  return text;
}

}  // namespace

// The caller's own peer picks the call up elsewhere: a new INVITE from
// another port (and another media port) names the call's dialog in a
// Replaces. With the user's consent the call moves to the new dialog, the
// old one gets our BYE, and the call's audio goes to the new party's media
// port, whose echo the user hears, until the new party hangs up.
TEST_F(CallTransfers, ACallTakenOverByReplacesTalksToTheNewPartysMedia) {
  User user;
  Answerer answerer(1);
  answerer.hManager = manager_;
  answerer.users[0] = &user;
  ASSERT_EQ(Qor_MSManagerSetIncomingServiceCallbacks(manager_, Answerer::Offered,
                                                     Answerer::Withdrawn, &answerer),
            e_Qor_Status_Success);
  const uint16_t usFirst = FreeLoopbackPort(), usSecond = FreeLoopbackPort();
  // The new party's media is captured from before the first call: tshark
  // may take seconds to start on a loaded machine, and the first caller's
  // sipp has its run's time limit running.
  const std::string secondScenario = dir_.File("second.xml");
  const std::string secondLog = dir_.File("second.log");
  std::vector<std::string> secondArgs = EchoingSippArgs(secondScenario, usSecond, secondLog);
  secondArgs.insert(secondArgs.begin(), "127.0.0.1:" + std::to_string(port_));
  const std::string secondMedia = *(std::find(secondArgs.begin(), secondArgs.end(), "-mp") + 1);
  LoopbackCapture capture(dir_.Path(), "udp and dst host 127.0.0.1 and dst port " + secondMedia);
  ASSERT_TRUE(capture.Capturing());
  const std::string firstScenario = dir_.File("first.xml");
  std::ofstream(firstScenario) << CallerScenario(
      "  <recv request=\"INVITE\" optional=\"true\" next=\"held\"/>\n  <recv request=\"BYE\"/>\n" +
          Answer("200 OK") + "  <nop next=\"done\"/>\n  <label id=\"held\"/>\n" +
          // Our BYE may overtake the ACK of the hold's answer.
          Answer("200 OK", kHeldSdp) + "  <recv request=\"ACK\" optional=\"true\"/>\n" +
          "  <recv request=\"BYE\"/>\n" + Answer("200 OK") +
          "  <label id=\"done\"/>\n  <Reference variables=\"ourtag\"/>\n",
      "", "");
  const std::string firstLog = dir_.File("first.log");
  std::vector<std::string> firstArgs = EchoingSippArgs(firstScenario, usFirst, firstLog);
  firstArgs.insert(firstArgs.begin(), "127.0.0.1:" + std::to_string(port_));
  int firstExit = -1;
  std::thread first([&] { firstExit = RunSipp(firstArgs); });
  if (!user.WaitFor(e_Ims_ServiceEvent_Connected)) {
    first.join();
    FAIL() << user.Names() << "\n" << ReadFile(firstScenario) << ReadFile(firstLog);
  }
  T_Qor_MSSessionStateMachine hCall = answerer.calls[0].load();
  Qor_VoipCallSetConsentCallback(
      hCall,
      [](T_Qor_UserData, T_Qor_MSSessionStateMachine, T_Qor_Contact, T_Qor_Contact,
         T_Qor_UInt8* pbAccept) { *pbAccept = 1; },
      nullptr);

  const std::string replaces = FirstSessionsReplaces(hMutex_);
  ASSERT_FALSE(replaces.empty());
  std::ofstream(secondScenario) << CallerScenario(
      Pause(3000) + TheirBye(2), "<sip:carol@127.0.0.1:" + std::to_string(usFirst) + ">",
      "      Replaces: " + replaces + "\n");
  int secondExit = -1;
  std::thread second([&] { secondExit = RunSipp(secondArgs); });
  EXPECT_TRUE(user.WaitFor(e_Ims_ServiceEvent_Transferred)) << user.Names();
  first.join();
  // The first caller is gone: what is heard now is the new party's echo.
  ears_.heard = 0;
  EXPECT_TRUE(WaitUntil([&] { return ears_.heard.load() > 4000; }, std::chrono::seconds(4)))
      << ears_.heard.load() << " samples heard from the new party\n" << user.Names();
  EXPECT_TRUE(user.WaitEnd()) << user.Names();
  second.join();
  EXPECT_EQ(firstExit, 0) << user.Names() << "\n" << ReadFile(firstLog);
  EXPECT_EQ(secondExit, 0) << user.Names() << "\n" << ReadFile(secondLog);
  EXPECT_EQ(user.Events(), (std::vector<T_Qor_UInt32>{2, 20, 21, 2, 3})) << user.Names();
  EXPECT_TRUE(NoSessionsLeft());
  Qor_MSManagerSetIncomingServiceCallbacks(manager_, nullptr, nullptr, nullptr);
  EXPECT_GT(
      capture.Fields("rtp", {"rtp.p_type"}, {"-d", "udp.port==" + secondMedia + ",rtp"}).size(),
      25u);
}
