// Capability exchange on a line signed in at kamailio with chat and file
// transfer on: sipp asking alice gets her RCS feature tags in the 200's
// Contact (sipp checks them), and alice's query reaches sipp as bob with her
// tags and reports bob's answer to the application; a remembered answer,
// or one still awaited, is told without a second OPTIONS; a failed one is
// asked anew.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ims_capabilities.h"
#include "messaging_world.h"
#include "source_path.h"

namespace {

using namespace service_api_test;
using controller_test::Entry;

std::string OptionsScenario(const char* name) {
  return (SourcePath(__FILE__).parent_path() / "sipp" / name).string();
}

// What the application heard: "uri bits status age" per result.
class CapabilityApp : public CallbackLog {
 public:
  CapabilityApp() { registered = Ims_CapabilitiesRegister(OnResult, this, &id); }
  ~CapabilityApp() { Ims_CapabilitiesRegister(nullptr, nullptr, &id); }
  CapabilityApp(const CapabilityApp&) = delete;
  CapabilityApp& operator=(const CapabilityApp&) = delete;

  T_Qor_Status registered;
  T_Qor_UInt16 id = 0;

 private:
  static void OnResult(void* p, const T_Ims_Capabilities* pResult) {
    static_cast<CapabilityApp*>(p)->Add(
        std::string(pResult->pszUri) + " " + std::to_string(pResult->uiCapabilities) + " " +
        std::to_string(pResult->usSipStatus) + " " + (pResult->uiAgeSeconds == 0 ? "new" : "old"));
  }
};

const std::string kChatImageVoice = std::to_string(
    e_Ims_Capability_Chat | e_Ims_Capability_ImageShare | e_Ims_Capability_VoiceCall);

constexpr const char* kFileTags =
    "YES;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft\";";

class Capabilities : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    ASSERT_EQ(app_.registered, e_Qor_Status_Success);
    world_ = std::make_unique<SignedInLine>(
        MessagingConfig(Entry("ChatEnabled", kImTags) + Entry("FileTransferEnabled", kFileTags)),
        BobAtSipp(bobPort_));
    const std::string why = world_->Start();
    ASSERT_TRUE(why.empty()) << why;
  }
  void TearDown() override { world_.reset(); }
  // bob's client, sipp, answers one OPTIONS with its tags (and checks our
  // Contact); asked for him with the age given, the application hears them
  // as a new answer. sipp's exit status.
  int AskBobWhoAnswers(const char* contact, T_Qor_UInt32 uiMaxAge) {
    int sippExit = -1;
    std::thread bob([&] {
      sippExit = RunSippShowingLogs(SippAtProxy(OptionsScenario("uas_options_bob.xml"), bobPort_));
    });
    EXPECT_TRUE(WaitUntilListening(bobPort_, false));
    EXPECT_EQ(Ims_CapabilitiesQuery(contact, uiMaxAge), e_Qor_Status_Success);
    EXPECT_TRUE(app_.Heard("sip:bob@ostrel.test " + kChatImageVoice + " 200 new")) << app_.All();
    bob.join();
    return sippExit;
  }

  CapabilityApp app_;
  uint16_t bobPort_ = FreeLoopbackPort();
  std::unique_ptr<SignedInLine> world_;
};

TEST_F(Capabilities, OurAnswerToOptionsCarriesOurFeatureTags) {
  EXPECT_EQ(
      RunSippShowingLogs(SippAtProxy(OptionsScenario("uac_options_alice.xml"), FreeLoopbackPort())),
      0)
      << "sipp's checks of the 200's Contact failed";
}

TEST_F(Capabilities, APeersTagsReachTheApplicationAndARememberedAnswerIsToldAgain) {
  EXPECT_EQ(AskBobWhoAnswers("\"Bob\" <sip:bob@ostrel.test>", 60), 0)
      << "sipp's check of our OPTIONS' Contact failed";
  // Within the age the application accepts, bob is not asked again (sipp
  // is gone: a second OPTIONS would find nobody and report no answer).
  // Told again within its first second, the answer is still not one just
  // asked.
  ASSERT_EQ(Ims_CapabilitiesQuery("sip:bob@ostrel.test", 60), e_Qor_Status_Success);
  EXPECT_TRUE(WaitUntil([&] { return app_.Count("sip:bob@ostrel.test") == 2; })) << app_.All();
  EXPECT_EQ(app_.Count("sip:bob@ostrel.test " + kChatImageVoice + " 200 new"), 1u) << app_.All();
  EXPECT_EQ(app_.Count("sip:bob@ostrel.test " + kChatImageVoice + " 200 old"), 1u) << app_.All();
}

// A failed query tells only that the party could not be reached then: a
// page opened once the party is up asks again, within the age the
// application accepts, and shows what its client takes.
TEST_F(Capabilities, AFailedAnswerIsNotToldAgainButAskedAnew) {
  ASSERT_EQ(Ims_CapabilitiesQuery("sip:bob@ostrel.test", 60), e_Qor_Status_Success);
  ASSERT_TRUE(
      WaitUntil([&] { return app_.Count("sip:bob@ostrel.test") == 1; }, std::chrono::seconds(60)))
      << app_.All();
  ASSERT_EQ(app_.All().find(" 200 "), std::string::npos) << app_.All();
  EXPECT_EQ(AskBobWhoAnswers("sip:bob@ostrel.test", 60), 0);
}

// A contact list and an open chat page may ask for one party before its
// answer comes: the party gets one OPTIONS, whose answer tells both. The
// second asks with an age, so that an answer come already is told again
// rather than asked anew.
TEST_F(Capabilities, AQueryRepeatedBeforeItsAnswerSendsOneOptions) {
  TempDir dir;
  const std::string log = dir.File("sipp.log");
  std::vector<std::string> args = SippAtProxy(OptionsScenario("uas_options_bob_asked_once.xml"), bobPort_);
  const std::vector<std::string> logArgs = SippLogArgs(log);
  args.insert(args.end(), logArgs.begin(), logArgs.end());
  int sippExit = -1;
  std::thread bob([&] { sippExit = RunSipp(args); });
  ASSERT_TRUE(WaitUntilListening(bobPort_, false));
  ASSERT_EQ(Ims_CapabilitiesQuery("sip:bob@ostrel.test", 0), e_Qor_Status_Success);
  ASSERT_EQ(Ims_CapabilitiesQuery("\"Bob\" <sip:bob@ostrel.test>", 60), e_Qor_Status_Success);
  // A client that answers takes calls unless its Allow says otherwise.
  const std::string chatVoice = std::to_string(e_Ims_Capability_Chat | e_Ims_Capability_VoiceCall);
  EXPECT_TRUE(app_.Heard("sip:bob@ostrel.test " + chatVoice + " 200 new")) << app_.All();
  bob.join();
  EXPECT_EQ(sippExit, 0) << SippLogs(log);
  std::ifstream in(log);
  size_t asked = 0;
  for (std::string line; std::getline(in, line);) asked += line.rfind("OPTIONS sip:", 0) == 0 ? 1 : 0;
  EXPECT_EQ(asked, 1u) << SippLogs(log);
}

// A 2xx the adapter cannot take as proved (its Authentication-Info is
// unreadable) is a failed query: it must not read as an answer naming no
// chat, which would send the party's lines as standalone messages.
TEST_F(Capabilities, AnUnprovedAnswerTellsNothing) {
  int sippExit = -1;
  std::thread bob([&] {
    sippExit =
        RunSippShowingLogs(SippAtProxy(OptionsScenario("uas_options_bob_unproved.xml"), bobPort_));
  });
  ASSERT_TRUE(WaitUntilListening(bobPort_, false));
  ASSERT_EQ(Ims_CapabilitiesQuery("sip:bob@ostrel.test", 0), e_Qor_Status_Success);
  EXPECT_TRUE(WaitUntil([&] { return app_.Count("sip:bob@ostrel.test") == 1; })) << app_.All();
  bob.join();
  EXPECT_EQ(sippExit, 0);
  EXPECT_EQ(app_.Count("sip:bob@ostrel.test 0 0 new"), 1u) << app_.All();
}

TEST_F(Capabilities, QueriesAreRefusedWhileDetectionIsOffOrTheLineIsDown) {
  EXPECT_EQ(Qor_StatusCode(Ims_CapabilitiesQuery(nullptr, 0)), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StatusCode(Ims_CapabilitiesQuery("<>", 0)), e_Qor_Status_IllegalArgument);
  ASSERT_EQ(SetParam(e_Qor_Configuration_CapabilityDetectionEnabled, "NO"), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Ims_CapabilitiesQuery("sip:bob@ostrel.test", 0)),
            e_Qor_Status_ServiceDisabled);
  ASSERT_EQ(SetParam(e_Qor_Configuration_CapabilityDetectionEnabled, "YES"), e_Qor_Status_Success);
  ASSERT_EQ(Ims_SwitchToOffline(App::OnDone, &world_->app), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<Heard> lines = world_->app.Of("line");
    return !lines.empty() && lines.back().a == e_Qor_LineState_Offline;
  }));
  EXPECT_EQ(Qor_StatusCode(Ims_CapabilitiesQuery("sip:bob@ostrel.test", 0)),
            e_Qor_Status_IllegalState);
}

}  // namespace
