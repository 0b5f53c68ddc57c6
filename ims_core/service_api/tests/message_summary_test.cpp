// The message summary of deferred messages reaches the application: alice
// signs in again with deferred delivery on, her line subscribes at the
// deferred-messaging server (sipp, through kamailio), and of its three
// notifications the application hears the first and the changed third,
// not the second that repeats the first.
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

class MessageSummary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    world_ = std::make_unique<SignedInLine>(
        MessagingConfig(Entry("DeferredFunctionalityUri", "sip:deferred@ostrel.test")),
        "  if ($rU == \"deferred\") { $du = \"sip:127.0.0.1:" + std::to_string(serverPort_) +
            "\"; t_relay(); exit; }\n" + kRelayCalls);
    const std::string why = world_->Start();
    ASSERT_TRUE(why.empty()) << why;
  }
  void TearDown() override { world_.reset(); }

  uint16_t serverPort_ = FreeLoopbackPort();
  std::unique_ptr<SignedInLine> world_;
};

TEST_F(MessageSummary, EachChangeOfTheWaitingMessagesIsToldOnce) {
  SummaryApp app;
  ASSERT_EQ(app.Register(), e_Qor_Status_Success);
  ASSERT_EQ(SetParam(e_Qor_Configuration_DeferredMsgDeliveryEnabled, "1"), e_Qor_Status_Success);
  int exit = -1;
  const std::string scenario =
      (SourcePath(__FILE__).parent_path() / "sipp" / "uas_summary.xml").string();
  // Deferred delivery is read at sign-in. The server listens only once the
  // first sign-in has gone: on a loaded machine that sign-in's own work may
  // still be under way when the switch is set, and its subscription, ended
  // by the sign-out, would take the server's one scenario.
  ASSERT_EQ(Ims_SwitchToOffline(App::OnDone, &world_->app), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<Heard> lines = world_->app.Of("line");
    return !lines.empty() && lines.back().a == e_Qor_LineState_Offline;
  }));
  std::thread server([&] { exit = RunSippShowingLogs(SippAtProxy(scenario, serverPort_)); });
  ASSERT_TRUE(WaitUntilListening(serverPort_, false));
  ASSERT_EQ(Ims_SwitchToOnline(App::OnDone, &world_->app), e_Qor_Status_Success);
  server.join();
  EXPECT_EQ(exit, 0) << "the server's subscription or notifications failed";
  EXPECT_TRUE(app.Heard("summary 0:3/8(1/2) 4:1/0(0/0)")) << app.All();
  EXPECT_EQ(app.Count("summary 0:2/8(0/2)"), 1u) << app.All();
  EXPECT_EQ(app.Count("summary"), 2u) << app.All();
  EXPECT_EQ(Ims_MessageSummaryRegister(nullptr, nullptr, &app.id), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Ims_MessageSummaryRegister(nullptr, nullptr, &app.id)),
            e_Qor_Status_NotFound);
}

}  // namespace
