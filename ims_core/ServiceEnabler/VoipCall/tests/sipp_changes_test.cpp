// Changes the caller sends in its answered call, with sipp as the callee:
// hold and resume, answered as asked, answered wrongly or refused, and a
// send codec the media lacks offered to the callee first.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sipp_callee.h"

namespace {

// Our re-INVITE, its offer checked against the expression; the callee
// says 100 Trying at once, so that the INVITE is not repeated while the
// answer waits, answers as given and takes the ACK.
// Should the INVITE be repeated all the same (a loaded machine hears the
// 100 late), sipp repeats its answer, and our ACK to that repeat (each is
// ACKed, as it must be) may come after our next request: it is taken
// wherever it comes, while the ACK of each exchange is still required in
// its place. The answer names the INVITE's own Via and CSeq, since such an
// ACK may arrive while the answer waits.
std::string OurReInvite(const std::string& name, const std::string& offered,
                        std::string answer) {
  std::string kept;
  for (const std::string header : {"Via", "CSeq"}) {
    const std::string from = "[last_" + header + ":]", variable = name + header;
    answer.replace(answer.find(from), from.size(), header + ": [$" + variable + "]");
    kept += "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"" + header +
            ":\" assign_to=\"" + variable + "\"/>\n";
  }
  return "  <recv request=\"ACK\" optional=\"global\"/>\n"
         "  <recv request=\"INVITE\">\n    <action>\n      <ereg regexp=\"" + offered +
         "\" search_in=\"body\" check_it=\"true\" assign_to=\"" + name + "\"/>\n" + kept +
         "    </action>\n  </recv>\n  <Reference variables=\"" + name + "\"/>\n" +
         ResponseInDialog("100 Trying") + answer + "  <recv request=\"ACK\"/>\n";
}
std::string AnsweredWith(int iVersion, const std::string& direction) {
  return ResponseInDialog("200 OK", CalleeSdp(iVersion, "      a=" + direction + "\n"));
}
// Our BYE, answered.
const std::string kTheirOkToOurBye = "  <recv request=\"BYE\"/>\n" + kOkToBye;

class CallerChanges : public VoiceCallsWithSipp {
 protected:
  // Connected, and both devices run: no media operation is pending.
  void WaitTalking(User* pUser) {
    ASSERT_TRUE(pUser->WaitFor(e_Ims_ServiceEvent_Connected)) << pUser->Names();
    ASSERT_TRUE(WaitUntil([&] { return ears_.heard.load() > 800 && ears_.spoken.load() > 1600; },
                          std::chrono::seconds(10)))
        << pUser->Names();
  }
  static T_Qor_UInt32 State(T_Qor_MSSessionStateMachine hCall) {
    T_Qor_UInt32 state = 0;
    Qor_VoipCallGetState(hCall, &state);
    return state;
  }
};

const std::string kHoldOffer = "m=audio [1-9][0-9]* RTP.*a=sendonly";
// Our hold and resume, answered after a pause: the test's next request
// meets the first still pending even when the test thread runs late (the
// codec change below alike).
std::string OurHold(const std::string& answer) {
  return OurReInvite("h", kHoldOffer, Pause(300) + answer);
}
// Send and receive is the default: no direction line behind the last attribute.
const std::string kResumeOffer = "m=audio [1-9][0-9]* RTP.*a=maxptime:[0-9]+[[:space:]]*$";
std::string OurResume(const std::string& answer) {
  return OurReInvite("r", kResumeOffer, Pause(300) + answer);
}

// Accepted once the media has settled: a request while a device starts or
// stops is refused (11) like one while another change is pending.
bool Accepted(const std::function<T_Qor_Status()>& request) {
  return WaitUntil([&] { return request() == e_Qor_Status_Success; }, std::chrono::seconds(5));
}

// Our hold and resume, and what the callee's answers make of the call.
TEST_F(CallerChanges, HoldAndResumeFollowTheCalleesAnswers) {
  const struct {
    const char* name;
    std::string steps;
    T_Qor_UInt32 eAfterHold;  // heard before the next request; 0 the call ends
    std::vector<T_Qor_UInt32> events;
    T_Qor_UInt32 uiReason;
  } kCases[] = {
      {"held, then resumed",
       OurHold(AnsweredWith(2, "recvonly")) +
           OurResume(AnsweredWith(3, "sendrecv")) + Pause(300) + Bye(1),
       e_Ims_ServiceEvent_LocalHold,
       {1, 28, 2, 15, 2, 3},
       2},
      // The callee's BYE waits long enough to hear the media go on.
      {"hold refused 491 keeps the call",
       OurHold(ResponseInDialog("491 Request Pending")) + Pause(4000) + Bye(1),
       e_Ims_ServiceEvent_HoldFailed,
       {1, 28, 2, 18, 3},
       2},
      {"hold answered send and receive ends the call",
       OurHold(AnsweredWith(2, "sendrecv")) + kTheirOkToOurBye,
       0,
       {1, 28, 2, 3},
       2},
      {"hold refused 404 ends the call",
       OurHold(ResponseInDialog("404 Not Found")) + kTheirOkToOurBye,
       0,
       {1, 28, 2, 5},
       3},
      {"resume refused 404 ends the call",
       OurHold(AnsweredWith(2, "recvonly")) +
           OurResume(ResponseInDialog("404 Not Found")) + kTheirOkToOurBye,
       e_Ims_ServiceEvent_LocalHold,
       {1, 28, 2, 15, 5},
       3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    User user;
    ears_.heard = 0;
    ears_.spoken = 0;
    const auto events =
        Call(Scenario("m=audio", kRinging + kAnswer + c.steps), {}, &user,
             [&](T_Qor_MSSessionStateMachine hCall) {
               WaitTalking(&user);
               EXPECT_EQ(Qor_StatusCode(Qor_VoipCallResume(hCall)), 11) << "resume of a live call";
               ASSERT_TRUE(Accepted([&] { return Qor_VoipCallHold(hCall); }));
               // A second request while the first is pending is refused.
               EXPECT_EQ(Qor_StatusCode(Qor_VoipCallHold(hCall)), 11);
               EXPECT_EQ(Qor_StatusCode(Qor_VoipCallResume(hCall)), 11);
               if (c.eAfterHold == 0) return;
               ASSERT_TRUE(user.WaitFor(c.eAfterHold)) << user.Names();
               if (c.eAfterHold != e_Ims_ServiceEvent_LocalHold) {
                 EXPECT_EQ(State(hCall), T_Qor_UInt32{e_Ims_ServiceEvent_Connected});
                 // The refused hold left the media as it was: we go on
                 // speaking, and the callee's echo of it is heard.
                 const size_t heard = ears_.heard.load(), spoken = ears_.spoken.load();
                 EXPECT_TRUE(WaitUntil(
                     [&] {
                       return ears_.heard.load() > heard + 1600 &&
                              ears_.spoken.load() > spoken + 1600;
                     },
                     std::chrono::seconds(3)))
                     << "heard " << ears_.heard.load() - heard << ", spoken "
                     << ears_.spoken.load() - spoken << " after the refusal";
                 return;
               }
               EXPECT_EQ(State(hCall), T_Qor_UInt32{e_Ims_ServiceEvent_LocalHold});
               EXPECT_EQ(Qor_StatusCode(Qor_VoipCallHold(hCall)), 11) << "hold of a held call";
               ASSERT_TRUE(Accepted([&] { return Qor_VoipCallResume(hCall); }));
               EXPECT_EQ(Qor_StatusCode(Qor_VoipCallResume(hCall)), 11);
             });
    EXPECT_EQ(events, c.events) << user.Names();
    EXPECT_EQ(user.uiReason, c.uiReason);
  }
}

// The callee answered PCMA only. PCMA is sent already, AMR is no codec of
// ours: neither is offered. PCMU is: the new offer names it first, and the
// callee's answer with PCMU alone makes it the send codec.
TEST_F(CallerChanges, ACodecTheMediaLacksIsOfferedFirst) {
  const std::string pcmuAnswer =
      ResponseInDialog("200 OK", CalleeSdp(2, "", "0\n      a=rtpmap:0 PCMU/8000\n"));
  const std::string steps = kRinging + kAnswer +
                            OurReInvite("o", "m=audio [1-9][0-9]* RTP/AVP 0 8", Pause(300) + pcmuAnswer) +
                            Pause(500) + Bye(1);
  User user;
  const auto events =
      Call(Scenario("m=audio", steps), {}, &user, [&](T_Qor_MSSessionStateMachine hCall) {
        WaitTalking(&user);
        EXPECT_EQ(Qor_StatusCode(Qor_VoipCallChangeCodec(hCall, e_Qor_AudioCodec_Pcma)),
                  e_Qor_Status_AlreadySet);
        EXPECT_EQ(Qor_VoipCallChangeCodec(hCall, e_Qor_AudioCodec_Amr), e_Qor_Status_Success);
        const auto changes = [&] {
          const std::vector<T_Qor_UInt32> results = user.Results();
          return std::count(results.begin(), results.end(), 3u);
        };
        const auto before = changes();
        EXPECT_EQ(Qor_VoipCallChangeCodec(hCall, e_Qor_AudioCodec_Pcmu), e_Qor_Status_Success);
        EXPECT_EQ(Qor_StatusCode(Qor_VoipCallHold(hCall)), 11) << "while the codec is offered";
        // The answer changes the media's codecs.
        EXPECT_TRUE(WaitUntil([&] { return changes() > before; })) << user.Names();
      });
  EXPECT_EQ(events, (std::vector<T_Qor_UInt32>{1, 28, 2, 3})) << user.Names();
}

}  // namespace
