// Re-INVITEs that cross: our hold is in flight when the callee's own
// re-INVITE arrives. We refuse theirs with 491 and keep ours; the callee
// refuses ours with 491 too. Neither change is lost for good: the call
// stays up, our user hears the hold fail, and the callee's later retry
// (RFC 3261 14.1: the side that does not own the Call-ID waits 0-2 s) is
// taken as any re-INVITE. And the callee's BYE crossing our hold: the BYE
// is answered 200 though our re-INVITE is pending (RFC 3261 15.1.2), the
// call ends there, and the hold's 481 that follows does not bring it back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sipp_callee.h"

namespace {

// Our hold offer arrives; its headers are kept, since the callee's own
// request and the answer to it come between the offer and the answer. The
// callee says 100 Trying at once, so that our offer is not repeated while
// it waits: sipp would take the repeat for an unexpected request.
const std::string kOurHoldArrives =
    "  <recv request=\"INVITE\">\n    <action>\n"
    "      <ereg regexp=\"m=audio [1-9][0-9]* RTP.*a=sendonly\" search_in=\"body\""
    " check_it=\"true\" assign_to=\"h\"/>\n"
    "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"Via:\" assign_to=\"via\"/>\n"
    "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"from\"/>\n"
    "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" assign_to=\"to\"/>\n"
    "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"cseq\"/>\n"
    "    </action>\n  </recv>\n  <Reference variables=\"h\"/>\n" +
    ResponseInDialog("100 Trying");

// The callee's re-INVITE while ours is pending: refused with 491, and the
// refusal acknowledged in its own transaction (the INVITE's branch).
std::string TheirCrossingReInvite(int iCseq) {
  std::string ack = CalleeRequest("ACK", iCseq, "");
  ack.replace(ack.find("[branch]"), 8, "[branch-2]");
  return CalleeRequest("INVITE", iCseq, CalleeSdp(iCseq, "      a=sendonly\n")) +
         "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"491\"/>\n" + ack;
}

// The callee refuses our hold, answering from the kept headers.
std::string OurHoldRefused(const std::string& status) {
  return "  <send>\n    <![CDATA[\n\n      SIP/2.0 " + status + "\n"
         "      Via: [$via]\n      From: [$from]\n      To: [$to]\n      [last_Call-ID:]\n"
         "      CSeq: [$cseq]\n      Contact: <sip:alice@[local_ip]:[local_port]>\n"
         "      Content-Length: 0\n\n    ]]>\n  </send>\n  <recv request=\"ACK\"/>\n";
}

TEST_F(VoiceCallsWithSipp, CrossingReInvitesAreBothRefusedAndTheCalleesRetryHolds) {
  User user;
  const std::string steps = kRinging + kAnswer + kOurHoldArrives + TheirCrossingReInvite(2) +
                            OurHoldRefused("491 Request Pending") + Pause(500) +
                            ReInvite(3, "sendonly", "a=recvonly") + Pause(400) + Bye(4);
  const auto events =
      Call(Scenario("m=audio", steps), {}, &user, [&](T_Qor_MSSessionStateMachine hCall) {
        ASSERT_TRUE(user.WaitFor(e_Ims_ServiceEvent_Connected)) << user.Names();
        ASSERT_TRUE(WaitUntil([&] { return Qor_VoipCallHold(hCall) == e_Qor_Status_Success; },
                              std::chrono::seconds(5)));
        ASSERT_TRUE(user.WaitFor(e_Ims_ServiceEvent_HoldFailed)) << user.Names();
        ASSERT_TRUE(user.WaitFor(e_Ims_ServiceEvent_RemoteHold)) << user.Names();
      });
  EXPECT_EQ(events, (std::vector<T_Qor_UInt32>{1, 28, 2, 18, 16, 3})) << user.Names();
}

// The callee hangs up with our hold unanswered; only once its BYE is
// answered does it tell our hold that the call is gone.
TEST_F(VoiceCallsWithSipp, TheCalleesByeCrossingOurHoldEndsTheCallForGood) {
  User user;
  const std::string steps = kRinging + kAnswer + kOurHoldArrives + Bye(2) +
                            OurHoldRefused("481 Call/Transaction Does Not Exist");
  const auto events =
      Call(Scenario("m=audio", steps), {}, &user, [&](T_Qor_MSSessionStateMachine hCall) {
        ASSERT_TRUE(user.WaitFor(e_Ims_ServiceEvent_Connected)) << user.Names();
        ASSERT_TRUE(WaitUntil([&] { return Qor_VoipCallHold(hCall) == e_Qor_Status_Success; },
                              std::chrono::seconds(5)));
      });
  EXPECT_EQ(events, (std::vector<T_Qor_UInt32>{1, 28, 2, 3})) << user.Names();
}

}  // namespace
