// What an outgoing call says about itself before anyone answers: the
// MMTel headers of an IMS telephony call, and the wait for a busy callee
// that the session redials.
#include <gtest/gtest.h>

#include "sipp_callee.h"

namespace {

// Our INVITEs as sipp received them (a repeat counts once).
std::vector<SippLoggedMessage> ReceivedInvites(const std::string& log) {
  std::vector<SippLoggedMessage> invites;
  std::set<std::string> seen;
  for (const SippLoggedMessage& m : ReadSippMessages(log)) {
    if (m.bReceived && m.startLine.rfind("INVITE ", 0) == 0 &&
        seen.insert(m.Header("Call-ID") + " " + m.Header("CSeq")).second) {
      invites.push_back(m);
    }
  }
  return invites;
}

class OutgoingCallsWithSipp : public VoiceCallsWithSipp {
 protected:
  using VoiceCallsWithSipp::VoiceCallsWithSipp;
  std::string Log() const { return dir_.File("callee-" + std::to_string(scenarios_) + ".log"); }
};

const std::string kIcsi = "+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\"";
struct MmtelCase {
  std::string imsVoip;        // the IMS VoIP switch with its feature tags
  std::string acceptContact;  // on our INVITE; "" none
};
void PrintTo(const MmtelCase& c, std::ostream* pOut) { *pOut << c.imsVoip; }
class MmtelHeaders : public OutgoingCallsWithSipp, public ::testing::WithParamInterface<MmtelCase> {
 protected:
  MmtelHeaders() : OutgoingCallsWithSipp(GetParam().imsVoip) {}
};

// The feature tags behind the IMS VoIP switch make the call ask for a
// callee of IMS telephony and name the service; a switch without them
// (plain VoIP) sends neither header.
TEST_P(MmtelHeaders, FollowTheImsVoipFeatureTags) {
  User user;
  const auto events =
      Call(Scenario("m=audio", Refusal("603 Decline")), T_Qor_VoipCallParams{}, &user);
  EXPECT_EQ(events, (std::vector<T_Qor_UInt32>{1, 14})) << user.Names();
  const std::vector<SippLoggedMessage> invites = ReceivedInvites(Log());
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0].Header("Accept-Contact"), GetParam().acceptContact);
  EXPECT_EQ(invites[0].Header("P-Preferred-Service"),
            GetParam().acceptContact.empty() ? "" : "urn:urn-7:3gpp-service.ims.icsi.mmtel");
}
INSTANTIATE_TEST_SUITE_P(Switches, MmtelHeaders,
                         ::testing::Values(MmtelCase{"YES;" + kIcsi + ";",
                                                     "*;" + kIcsi + ";audio;require"},
                                           MmtelCase{"YES;", ""}));

// sipp refuses our call 486 and takes our watch of the callee's dialogs
// (the multimedia sessions' own scenario): the callee is free once its
// dialog ends, and the session sends the call again.
class BusyCalleeWithSipp : public OutgoingCallsWithSipp {
 protected:
  // The call placed with the busy-callee watch while sipp runs `text` for
  // `calls` of its calls; answers what the user heard.
  std::vector<T_Qor_UInt32> Watch(const std::string& text, const char* pCalls, User* pUser) {
    const std::string scenario = dir_.File("watched-" + std::to_string(++scenarios_) + ".xml");
    std::ofstream(scenario) << text;
    std::vector<std::string> args = EchoingSippArgs(scenario, peerPort_, Log());
    args[3] = pCalls;
    // sipp sends NOTIFYs of its own: to the core named here.
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
    int exitCode = -1;
    std::thread sipp([&] { exitCode = RunSipp(args); });
    EXPECT_TRUE(WaitUntilListening(peerPort_, false));
    const T_Qor_MSSessionStateMachine hCall =
        Place(T_Qor_VoipCallParams{}, pUser, e_Qor_MSCreateFlagWatchBusy);
    if (!pUser->WaitEnd()) {
      ADD_FAILURE() << "the call did not end: " << pUser->Names();
      Qor_VoipCallHangUp(hCall);
      EXPECT_TRUE(pUser->WaitEnd()) << pUser->Names();
    }
    sipp.join();
    EXPECT_EQ(exitCode, 0) << pUser->Names() << "\n" << ReadFile(Log());
    EXPECT_TRUE(NoSessionsLeft());
    return pUser->Events();
  }
  const std::string kWatched =
      ReadFile(kSippDir + "/../../../MSManager/tests/sipp/uas_busy_watched.xml");
};

// Busy, then free: the call waits, is redialled with an offer built anew,
// is answered, and ends with the callee's BYE.
TEST_F(BusyCalleeWithSipp, TheCallWaitsAndIsRedialledWithAFreshOffer) {
  ASSERT_FALSE(kWatched.empty());
  User user;
  // The refused INVITE, the subscription, the redial.
  const auto events = Watch(kWatched, "3", &user);
  EXPECT_EQ(events, (std::vector<T_Qor_UInt32>{
                        e_Ims_ServiceEvent_Created, e_Ims_ServiceEvent_WaitingForRedial,
                        e_Ims_ServiceEvent_Redialing, e_Ims_ServiceEvent_Connected,
                        e_Ims_ServiceEvent_Disconnected}))
      << user.Names();
  const std::vector<SippLoggedMessage> invites = ReceivedInvites(Log());
  ASSERT_EQ(invites.size(), 2u);
  for (const SippLoggedMessage& invite : invites) {
    EXPECT_NE(invite.body.find("m=audio "), std::string::npos) << invite.body;
    EXPECT_NE(invite.body.find("a=rtpmap:8 PCMA/8000"), std::string::npos) << invite.body;
  }
}

// The callee's side refuses the watch: the waiting call's redial fails,
// then it ends.
TEST_F(BusyCalleeWithSipp, AWatchRefusedEndsTheWaitingCallAsARedialFailed) {
  ASSERT_FALSE(kWatched.empty());
  std::string text = kWatched;
  const size_t watch = text.find("<label id=\"watch\"/>");
  const size_t answered = text.find("</send>", watch) + 7;
  text.replace(watch, answered - watch,
               "<label id=\"watch\"/>\n" + Response("489 Bad Event") + "  <nop next=\"done\"/>");
  User user;
  // The refused INVITE, the refused subscription.
  const auto events = Watch(text, "2", &user);
  EXPECT_EQ(events, (std::vector<T_Qor_UInt32>{
                        e_Ims_ServiceEvent_Created, e_Ims_ServiceEvent_WaitingForRedial,
                        e_Ims_ServiceEvent_RedialFailed, e_Ims_ServiceEvent_Disconnected}))
      << user.Names();
  EXPECT_EQ(ReceivedInvites(Log()).size(), 1u);
}

// The callee sends early media, then tells us the call goes elsewhere:
// the media of the first answer goes, and the final answer's media carries
// the call (our voice echoed and heard).
TEST_F(OutgoingCallsWithSipp, AForwardedCallTalksOnTheFinalAnswersMedia) {
  User user;
  const auto events =
      Call(Scenario("m=audio", Response("183 Session Progress", CalleeSdp(1, "")) + Pause(500) +
                                   Response("181 Call Is Being Forwarded") + Pause(200) +
                                   AnswerThenBye(2500)),
           T_Qor_VoipCallParams{}, &user);
  EXPECT_EQ(events, (std::vector<T_Qor_UInt32>{
                        e_Ims_ServiceEvent_Created, e_Ims_ServiceEvent_Forwarded,
                        e_Ims_ServiceEvent_Connected, e_Ims_ServiceEvent_Disconnected}))
      << user.Names();
  EXPECT_GT(ears_.heard.load(), 4000u) << "the echoed voice never reached the speaker";
}

}  // namespace
