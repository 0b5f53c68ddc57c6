// The message summary of deferred messages reaches the application: alice
// signs in with deferred delivery on, her line subscribes at the
// deferred-messaging server (sipp, through kamailio), and of its three
// notifications the application hears the first and the changed third,
// not the second that repeats the first; also when the first NOTIFY comes
// before the 200 to the SUBSCRIBE.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ims_message_summary.h"
#include "messaging_world.h"
#include "source_path.h"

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
  EXPECT_TRUE(app.Heard("summary 0:3/8(1/2) 4:1/0(0/0)")) << app.All();
  EXPECT_EQ(app.Count("summary 0:2/8(0/2)"), 1u) << app.All();
  EXPECT_EQ(app.Count("summary"), 2u) << app.All();
  EXPECT_EQ(Ims_MessageSummaryRegister(nullptr, nullptr, &app.id), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Ims_MessageSummaryRegister(nullptr, nullptr, &app.id)),
            e_Qor_Status_NotFound);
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

}  // namespace
