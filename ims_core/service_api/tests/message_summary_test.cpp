// The message summary of deferred messages reaches the application: alice
// signs in with deferred delivery on, her line subscribes at the
// deferred-messaging server (sipp, through kamailio), and of its three
// notifications the application hears the first and the changed third,
// not the second that repeats the first; also when the first NOTIFY comes
// before the 200 to the SUBSCRIBE.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "ims_message_summary.h"
#include "messaging_world.h"
#include "sipp_messages.h"
#include "source_path.h"
#include "temp_dir.h"
#include "udp_peer.h"

namespace {

using namespace service_api_test;
using controller_test::Entry;

class SummaryApp : public CallbackLog {
 public:
  T_Qor_Status Register() { return Ims_MessageSummaryRegister(OnSummary, this, &id); }
  T_Qor_UInt16 id = 0;

 private:
  static void OnSummary(void* p, const T_Ims_MessageSummaryClass* pClasses, T_Qor_UInt32 uiCount) {
    std::string text = "summary";
    for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
      const T_Ims_MessageSummaryClass& c = pClasses[i];
      text += " " + std::to_string(c.iClass) + ":" + std::to_string(c.uiNew) + "/" +
              std::to_string(c.uiOld) + "(" + std::to_string(c.uiUrgentNew) + "/" +
              std::to_string(c.uiUrgentOld) + ")";
    }
    static_cast<SummaryApp*>(p)->Add(text);
  }
};

// The line starts Offline with deferred delivery already on, and signs in
// once, with the server listening: a second sign-in would risk a SUBSCRIBE
// of the first one that it gave up while unanswered, which kamailio keeps
// retransmitting and the server would take; its NOTIFY is rightly answered
// 481 by us (RFC 6665 4.1.3), the server's one scenario then spent.
class MessageSummary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    world_ = std::make_unique<SignedInLine>(
        MessagingConfig(Entry("DeferredFunctionalityUri", "sip:deferred@ostrel.test") +
                        Entry("DeferredMsgDeliveryEnabled", "1")),
        "  if ($rU == \"deferred\") { $du = \"sip:127.0.0.1:" + std::to_string(serverPort_) +
            "\"; t_relay(); exit; }\n" + kRelayCalls);
    const std::string why = world_->StartOffline();
    ASSERT_TRUE(why.empty()) << why;
  }
  void TearDown() override { world_.reset(); }
  void SignInAgainst(const char* pcScenario);
  void ExpectToldOnceEach(SummaryApp* pApp);
  void SubscribeWhileTheServerIsDown();

  uint16_t serverPort_ = FreeLoopbackPort();
  std::unique_ptr<SignedInLine> world_;
};

// The server's scenario from the sipp folder runs while alice signs in;
// the application hears the first counts and the changed third, not the
// second that repeats the first.
void MessageSummary::SignInAgainst(const char* pcScenario) {
  SummaryApp app;
  ASSERT_EQ(app.Register(), e_Qor_Status_Success);
  int exit = -1;
  const std::string scenario = (SourcePath(__FILE__).parent_path() / "sipp" / pcScenario).string();
  std::thread server([&] { exit = RunSippShowingLogs(SippAtProxy(scenario, serverPort_)); });
  // The sign-in waits for sipp; sipp ends on its own (a time-out at worst).
  const std::string why =
      WaitUntilListening(serverPort_, false) ? world_->SignIn() : "the server does not listen";
  server.join();
  ASSERT_TRUE(why.empty()) << why;
  EXPECT_EQ(exit, 0) << "the server's subscription or notifications failed";
  ExpectToldOnceEach(&app);
}

// The first counts and the changed third are heard, once each, and the
// second that repeats the first is not; then the application leaves.
void MessageSummary::ExpectToldOnceEach(SummaryApp* pApp) {
  EXPECT_TRUE(pApp->Heard("summary 0:3/8(1/2) 4:1/0(0/0)")) << pApp->All();
  EXPECT_EQ(pApp->Count("summary 0:2/8(0/2)"), 1u) << pApp->All();
  EXPECT_EQ(pApp->Count("summary"), 2u) << pApp->All();
  EXPECT_EQ(Ims_MessageSummaryRegister(nullptr, nullptr, &pApp->id), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Ims_MessageSummaryRegister(nullptr, nullptr, &pApp->id)),
            e_Qor_Status_NotFound);
}

// Signs in while the server's port takes datagrams and answers none, until
// the SUBSCRIBE came there, then out again: the SUBSCRIBE given up unanswered.
void MessageSummary::SubscribeWhileTheServerIsDown() {
  const UdpPeer downServer(serverPort_);
  ASSERT_EQ(world_->SignIn(), "");
  ASSERT_EQ(downServer.Next(20000).rfind("SUBSCRIBE ", 0), 0u);
  ASSERT_EQ(Ims_SwitchToOffline(App::OnDone, &world_->app), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<Heard> lines = world_->app.Of("line");
    return !lines.empty() && lines.back().a == e_Qor_LineState_Offline;
  }));
}

TEST_F(MessageSummary, EachChangeOfTheWaitingMessagesIsToldOnce) {
  SignInAgainst("uas_summary.xml");
}

// RFC 6665 4.1.2.4: the first NOTIFY may overtake the 200 to the SUBSCRIBE.
// sipp sends that 200 only after our 200 to the NOTIFY, so the order is
// certain.
TEST_F(MessageSummary, ANotifyBeforeThe200IsTakenAndToldOnce) {
  SignInAgainst("uas_summary_notify_first.xml");
}

// The Call-IDs of the messages sipp logged that fit, each once, in the order
// they first came (sipp may log a retransmission too).
std::vector<std::string> CallIds(const std::string& log,
                                 const std::function<bool(const SippLoggedMessage&)>& fits) {
  std::vector<std::string> ids;
  for (const SippLoggedMessage& m : ReadSippMessages(log))
    if (fits(m) && std::find(ids.begin(), ids.end(), m.Header("Call-ID")) == ids.end())
      ids.push_back(m.Header("Call-ID"));
  return ids;
}

bool SubscribeIn(const SippLoggedMessage& m) { return m.bReceived && m.IsRequest("SUBSCRIBE"); }
bool RefusalIn(const SippLoggedMessage& m) {
  return m.bReceived && m.startLine.rfind("SIP/2.0 481", 0) == 0;
}

// The server is down at the first sign-in: the SUBSCRIBE goes unanswered
// (kamailio keeps retransmitting it) and the line gives it up when it signs
// out. The server, back, takes that SUBSCRIBE first; its NOTIFY is answered
// 481 (RFC 6665 4.1.3), which ends it there, and the next sign-in's
// subscription is told as ever.
TEST_F(MessageSummary, ANotifyOfASubscriptionGivenUpIsRefusedAndTheNextTaken) {
  SummaryApp app;
  ASSERT_EQ(app.Register(), e_Qor_Status_Success);
  ASSERT_NO_FATAL_FAILURE(SubscribeWhileTheServerIsDown());
  TempDir dir;
  const std::string log = dir.File("sipp.log");
  std::vector<std::string> args = SippAtProxy(
      (SourcePath(__FILE__).parent_path() / "sipp" / "uas_summary.xml").string(), serverPort_);
  *(std::find(args.begin(), args.end(), "-m") + 1) = "2";  // the given-up subscription and the next
  *(std::find(args.begin(), args.end(), "-timeout") + 1) = "60s";
  const std::vector<std::string> logArgs = SippLogArgs(log);
  args.insert(args.end(), logArgs.begin(), logArgs.end());
  int exit = -1;
  std::thread server([&] { exit = RunSipp(args); });
  // The given-up SUBSCRIBE reaches the server first; the sign-in (whose
  // Online was heard before) then goes on while sipp runs.
  const bool bStale = WaitUntil([&] { return !CallIds(log, SubscribeIn).empty(); },
                                std::chrono::seconds(30));
  const std::string why = bStale ? world_->SignIn() : "the given-up SUBSCRIBE never came";
  server.join();
  ASSERT_EQ(why, "");
  EXPECT_EQ(exit, 0) << SippLogs(log);
  const std::vector<std::string> subscribed = CallIds(log, SubscribeIn);
  ASSERT_EQ(subscribed.size(), 2u) << SippLogs(log);
  EXPECT_EQ(CallIds(log, RefusalIn), std::vector<std::string>{subscribed[0]}) << SippLogs(log);
  ExpectToldOnceEach(&app);
}

}  // namespace
