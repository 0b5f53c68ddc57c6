// The user transfers the peer of a call by our REFER, with sipp as the
// caller: it accepts and reports the target's progress, or refuses; the
// call follows the reports to "Transferred" and its end, or back to
// "Connected".
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sipp_callee.h"

namespace {

// A response of the caller to our request, or to our BYE.
std::string Answer(const std::string& status) {
  return "  <send>\n    <![CDATA[\n\n      SIP/2.0 " + status +
         "\n      [last_Via:]\n      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n"
         "      [last_CSeq:]\n      Contact: <sip:carol@[local_ip]:[local_port]>\n"
         "      Content-Length: 0\n\n    ]]>\n  </send>\n";
}

// Our REFER, naming the target and us as referrer; the caller keeps our
// tag for its requests and answers as given.
std::string OurRefer(const std::string& referTo, const std::string& answer) {
  return "  <recv request=\"REFER\">\n    <action>\n      <ereg regexp=\"Refer-To: " + referTo +
         "\" search_in=\"msg\" check_it=\"true\" assign_to=\"r\"/>\n"
         "      <ereg regexp=\"Referred-By: .?sip:bob@\" search_in=\"msg\" check_it=\"true\" "
         "assign_to=\"b\"/>\n"
         "      <ereg regexp=\"tag=([^;>]*)\" search_in=\"hdr\" header=\"From:\" check_it=\"true\" "
         "assign_to=\"t,ourtag\"/>\n    </action>\n  </recv>\n"
         "  <Reference variables=\"r,b,t\"/>\n" +
         Answer(answer);
}

// A request of the caller in the call's dialog, with the answer it expects.
std::string CallerRequest(const std::string& method, int iCseq, const std::string& more,
                          const std::string& answered = "  <recv response=\"200\"/>\n") {
  return "  <send retrans=\"500\">\n    <![CDATA[\n\n      " + method +
         " sip:bob@[remote_ip]:[remote_port] SIP/2.0\n"
         "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "      From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]Tag[call_number]\n"
         "      To: <sip:bob@[remote_ip]:[remote_port]>;tag=[$ourtag]\n"
         "      Call-ID: [call_id]\n      CSeq: " +
         std::to_string(iCseq) + " " + method +
         "\n      Contact: <sip:carol@[local_ip]:[local_port]>\n      Max-Forwards: 70\n" + more +
         "\n    ]]>\n  </send>\n" + answered;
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

// The user answers the calls offered and hears their events.
struct Answerer {
  T_Qor_MSManager hManager = nullptr;
  User* pUser = nullptr;
  std::atomic<T_Qor_MSSessionStateMachine> hCall{nullptr};
  static void Offered(T_Qor_UserData u, T_Qor_Contact, T_Qor_Contact,
                      const T_Qor_MSIncomingService* p, T_Qor_UInt32 n) {
    auto* self = static_cast<Answerer*>(u);
    std::vector<T_Qor_MSIncomingService> entries(p, p + n);
    for (T_Qor_MSIncomingService& e : entries) {
      e.bAccepted = 1;
      Qor_VoipCallAddEventListener(e.hService, User::Hear, self->pUser);
      self->hCall = e.hService;
    }
    Qor_MSManagerAcceptMedia(self->hManager, entries.data(),
                             static_cast<T_Qor_UInt32>(entries.size()));
  }
  static void Withdrawn(T_Qor_UserData, T_Qor_Contact, T_Qor_Contact,
                        const T_Qor_MSIncomingService*, T_Qor_UInt32) {}
};

class CallTransfers : public VoiceCallsWithSipp {
 protected:
  // sipp calls us and runs the steps; the user answers, and once the call
  // is connected does what `during` says. Answers what the user heard from
  // the answer on.
  std::vector<T_Qor_UInt32> Called(const std::string& steps,
                                   const std::function<void(T_Qor_MSSessionStateMachine)>& during) {
    User user;
    Answerer answerer;
    answerer.hManager = manager_;
    answerer.pUser = &user;
    EXPECT_EQ(Qor_MSManagerSetIncomingServiceCallbacks(manager_, Answerer::Offered,
                                                       Answerer::Withdrawn, &answerer),
              e_Qor_Status_Success);
    std::string text = ReadFile(kSippDir + "/caller.xml");
    text.replace(text.find("CALLER_STEPS"), 12, steps);
    const std::string scenario = dir_.File("caller-" + std::to_string(++scenarios_) + ".xml");
    std::ofstream(scenario) << text;
    const std::string log = dir_.File("caller-" + std::to_string(scenarios_) + ".log");
    std::vector<std::string> args = SippScenarioArgs(scenario, FreeLoopbackPort());
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    args.insert(args.end(), {"-mp", std::to_string(FreeLoopbackPorts(4)), "-rtp_echo"});
    int exitCode = -1;
    std::thread sipp([&] { exitCode = RunSipp(args); });
    if (user.WaitFor(e_Ims_ServiceEvent_Connected)) during(answerer.hCall.load());
    EXPECT_TRUE(user.WaitEnd()) << user.Names();
    sipp.join();
    EXPECT_EQ(exitCode, 0) << user.Names() << "\n" << ReadFile(log);
    EXPECT_TRUE(NoSessionsLeft());
    EXPECT_EQ(user.uiReason, 2u) << "Disconnected";
    Qor_MSManagerSetIncomingServiceCallbacks(manager_, nullptr, nullptr, nullptr);
    return user.Events();
  }
};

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
      {"refused: nothing changes", OurRefer(kToDave, "603 Declined") + TheirBye(2),
       {2, 3}},
  };
  T_Qor_Contact hDave = Contact("sip:dave@127.0.0.1");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto events = Called(c.steps, [&](T_Qor_MSSessionStateMachine hCall) {
      EXPECT_EQ(Qor_VoipCallTransfer(hCall, hDave), e_Qor_Status_Success);
      EXPECT_EQ(Qor_StatusCode(Qor_VoipCallTransfer(hCall, hDave)), 14)
          << "while our REFER is out";
    });
    EXPECT_EQ(events, c.events);
  }
  Qor_ContactProviderReleaseContact(provider_, &hDave);
}

}  // namespace
