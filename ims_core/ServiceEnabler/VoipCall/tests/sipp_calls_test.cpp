// Outgoing voice calls in an online core through the real multimedia
// sessions, with sipp as the line's proxy and the callee: the offer the
// call builds, and what the user hears as the callee rings, refuses,
// answers and hangs up.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_text.h"
#include "line_adapter.h"
#include "qor_event_manager.h"
#include "qor_sip_call.h"
#include "qor_sip_subscription.h"
#include "qor_voip_call.h"
#include "session_call.h"
#include "sipp_messages.h"
#include "sipp_run.h"
#include "temp_dir.h"

namespace {

using controller_test::Entry;

const std::string kSippDir = VOIPCALL_SIPP_DIR;

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The user: the events of the call, and the termination reason each found.
struct User {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<T_Qor_UInt32> events;
  T_Qor_UInt32 uiReason = 0;

  static void Hear(T_Qor_UserData u, T_Qor_MSSessionStateMachine hCall, T_Qor_UInt32 eEvent) {
    auto* self = static_cast<User*>(u);
    T_Qor_UInt32 reason = 0;
    Qor_VoipCallGetTerminationReason(hCall, &reason);
    std::lock_guard<std::mutex> guard(self->lock);
    self->events.push_back(eEvent);
    self->uiReason = reason;
    self->changed.notify_all();
  }
  // Waits for an event that ends the call (3 to 14).
  bool WaitEnd() {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] {
      return !events.empty() && events.back() >= 3 && events.back() <= 14;
    });
  }
  std::vector<T_Qor_UInt32> Events() {
    std::lock_guard<std::mutex> guard(lock);
    return events;
  }
};

std::string Names(const std::vector<T_Qor_UInt32>& events) {
  std::string text;
  for (T_Qor_UInt32 e : events) text += std::string(Qor_VoipCallEventName(e)) + " ";
  return text;
}

std::string Response(const std::string& status, const std::string& body = "") {
  return "  <send>\n    <![CDATA[\n\n      SIP/2.0 " + status +
         "\n      [last_Via:]\n      [last_From:]\n      [last_To:];tag=[pid]Callee[call_number]\n"
         "      [last_Call-ID:]\n      [last_CSeq:]\n"
         "      Contact: <sip:alice@[local_ip]:[local_port]>\n" +
         (body.empty() ? "      Content-Length: 0\n"
                       : "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" + body) +
         "\n    ]]>\n  </send>\n";
}
const std::string kRinging = Response("180 Ringing");
std::string Refusal(const std::string& status) { return Response(status) + "  <recv request=\"ACK\"/>\n"; }
const std::string kAnswerThenBye =
    "  <send retrans=\"500\">\n    <![CDATA[\n\n      SIP/2.0 200 OK\n      [last_Via:]\n"
    "      [last_From:]\n      [last_To:];tag=[pid]Callee[call_number]\n      [last_Call-ID:]\n"
    "      [last_CSeq:]\n      Contact: <sip:alice@[local_ip]:[local_port]>\n"
    "      Content-Type: application/sdp\n      Content-Length: [len]\n\n"
    "      v=0\n      o=alice 1 1 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [local_ip]\n"
    "      t=0 0\n      m=audio [media_port] RTP/AVP 8\n      a=rtpmap:8 PCMA/8000\n"
    "\n    ]]>\n  </send>\n  <recv request=\"ACK\"/>\n  <pause milliseconds=\"300\"/>\n"
    "  <send retrans=\"500\">\n    <![CDATA[\n\n      BYE [$contact] SIP/2.0\n"
    "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "      From: <sip:alice@127.0.0.1>;tag=[pid]Callee[call_number]\n"
    "      To: <sip:bob@127.0.0.1>;tag=[$fromtag]\n      [last_Call-ID:]\n      CSeq: 1 BYE\n"
    "      Max-Forwards: 70\n      Content-Length: 0\n\n    ]]>\n  </send>\n"
    "  <recv response=\"200\"/>\n";

class VoiceCallsWithSipp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    ASSERT_EQ(world_.createStatus, e_Qor_Status_Success);
    Qor_SipCallInstallRouting();
    Qor_SipSubscriptionInstallRouting();
    line_ = std::make_unique<LineAdapter>(world_.manager);
    ASSERT_NE(line_->Get(), nullptr);
    Qor_SipAdapterUseLinkSource(line_->Get(), LinkUp, nullptr);
    Qor_ServiceManagerSetLineNatType(world_.manager, 0, 0);
    Qor_ServiceManagerGetMutex(world_.manager, &hMutex_);
    ASSERT_EQ(Qor_ServiceManagerGetContactProvider(world_.manager, &provider_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_SessionManagerCreate(&sessions_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_EventManagerCreate(&events_), e_Qor_Status_Success);
    Qor_ServiceManagerSetEventManager(world_.manager, events_);
    ASSERT_EQ(Qor_AvmManagerCreateFromText("PCMA;PCMU;", &avm_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MSManagerCreate(&manager_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_VoipCallRegister(manager_, avm_), e_Qor_Status_Success);
    remote_ = Contact("sip:alice@127.0.0.1");
    local_ = Contact("sip:bob@127.0.0.1");
  }
  void TearDown() override {
    if (line_ == nullptr) return;
    Qor_ContactProviderReleaseContact(provider_, &remote_);
    Qor_ContactProviderReleaseContact(provider_, &local_);
    EXPECT_EQ(Qor_MSManagerDestroy(&manager_), e_Qor_Status_Success);
    {
      Qor_MutexGuard lock(hMutex_);
      Qor_ServiceManagerSetEventManager(world_.manager, nullptr);
      Qor_EventManagerDestroy(&events_);
    }
    DestroySessionManager(hMutex_, &sessions_);
    EXPECT_TRUE(line_->Stop());
    Qor_AvmManagerDestroy(&avm_);
  }
  T_Qor_Contact Contact(const char* pUri) {
    T_Qor_Contact hContact = nullptr;
    EXPECT_EQ(Qor_ContactProviderGetContact(provider_, nullptr, Text(pUri).h, 1, nullptr, &hContact),
              e_Qor_Status_Success);
    return hContact;
  }
  std::string Scenario(const std::string& offerCheck, const std::string& steps) {
    std::string text = ReadFile(kSippDir + "/callee.xml");
    text.replace(text.find("OFFER_CHECK"), 11, offerCheck);
    text.replace(text.find("ANSWER_STEPS"), 12, steps);
    const std::string path = dir_.File("callee-" + std::to_string(++scenarios_) + ".xml");
    std::ofstream(path) << text;
    return path;
  }
  // Places the call while sipp runs the scenario; answers what the user heard.
  std::vector<T_Qor_UInt32> Call(const std::string& scenario, const T_Qor_VoipCallParams& base,
                                 User* pUser) {
    const std::string log = dir_.File("callee-" + std::to_string(scenarios_) + ".log");
    std::vector<std::string> args = SippScenarioArgs(scenario, sippPort_);
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    int exitCode = -1;
    std::thread sipp([&] { exitCode = RunSipp(args); });
    EXPECT_TRUE(WaitUntilListening(sippPort_, false));
    T_Qor_VoipCallParams params = base;
    params.m_fnEventListener = User::Hear;
    params.m_pEventUserData = pUser;
    T_Qor_MSServiceRequest request{e_Qor_MSServiceKindVoice, nullptr, &params};
    T_Qor_MSServiceRequest* requests[] = {&request};
    EXPECT_EQ(Qor_MSManagerCreateSession(manager_, remote_, local_, 0, 1, requests),
              e_Qor_Status_Success);
    EXPECT_NE(request.hService, nullptr);
    EXPECT_TRUE(pUser->WaitEnd()) << Names(pUser->Events());
    sipp.join();
    std::string wire;
    for (const SippLoggedMessage& m : ReadSippMessages(log)) {
      wire += (m.bReceived ? "<< " : ">> ") + m.startLine + "\n";
    }
    EXPECT_EQ(exitCode, 0) << Names(pUser->Events()) << "\n" << wire << ReadFile(scenario);
    return pUser->Events();
  }

  uint16_t port_ = FreeLoopbackPort();
  uint16_t sippPort_ = FreeLoopbackPort();
  controller_test::World world_{LineAdapterConfig(port_, sippPort_) +
                                    controller_test::PuidListEntry({"sip:bob@127.0.0.1"}) +
                                    Entry("AudioCodecs", "PCMA;PCMU;") +
                                    Entry("ImsVoipEnabled", "YES;") +
                                    controller_test::IpCanEntry("WLAN"),
                                SessionNeighbours()};
  std::unique_ptr<LineAdapter> line_;
  T_Qor_Mutex hMutex_ = nullptr;
  T_Qor_ContactProvider provider_ = nullptr;
  T_Qor_HSessionManager sessions_ = nullptr;
  T_Qor_HEventManager events_ = nullptr;
  T_Qor_AvmManager avm_ = nullptr;
  T_Qor_MSManager manager_ = nullptr;
  T_Qor_Contact remote_ = nullptr;
  T_Qor_Contact local_ = nullptr;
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
      {"answered, then their BYE", kRinging + kAnswerThenBye, {1, 28, 3}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    User user;
    T_Qor_VoipCallParams params{};
    const auto events = Call(Scenario("m=audio [0-9]+ RTP/AVP 8 0", c.steps), params, &user);
    EXPECT_EQ(events, c.events) << Names(events);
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
  EXPECT_EQ(events, (std::vector<T_Qor_UInt32>{1, 14})) << Names(events);
}

}  // namespace
