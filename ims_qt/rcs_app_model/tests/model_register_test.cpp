// The register model against the core's real configuration provider and
// store, in a folder of the test's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#include <QThread>
#include <fstream>
#include <limits>

#include "controller_world.h"
#include "env_audio_device.h"
#include "env_tone_player.h"
#include "qor_file.h"
#include "qor_service_manager.h"
#include "rcsmodelpresence.h"
#include "rcsmodelregister.h"
#include "rcsmodelsms.h"
#include "rcsmodelvideoshare.h"
#include "rcsmodelvideotelephony.h"
#include "temp_dir.h"

namespace {

class ModelRegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(m_folder.File("IMS_Config_Factory.ini"))
        << "R|1|e_Qor_Configuration_ImServiceEnabled|W|YES;|\n";
    Qor_FileSetFolders(m_folder.Path().c_str(), nullptr, nullptr);
  }
  void TearDown() override { Qor_FileSetFolders(nullptr, nullptr, nullptr); }

  std::string LiveFile() const {
    std::ifstream in(m_folder.File("IMS_Config.ini"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir m_folder;
};

// A display name in any script crosses as UTF-8 both ways and comes back
// whole from the file.
TEST_F(ModelRegisterTest, ValuesAreSavedInTheNamedFolderAndReadBackByANewModel) {
  const QString name = "GSM; AMR ;";
  const QString display = QString::fromUtf8("Zo\xC3\xAB \xE6\x9D\x8E");
  {
    rcs_app_model::RCSModelRegister model;
    ASSERT_EQ(model.ConfigurationSetParam(e_Qor_Configuration_AudioCodecs, name), 10);
    QString back;
    ASSERT_EQ(model.ConfigurationGetParam(e_Qor_Configuration_AudioCodecs, back), 10);
    EXPECT_EQ(back, name);
    EXPECT_EQ(model.ConfigurationSetParam(e_Qor_Configuration_DisplayName, display), 10);
    ASSERT_EQ(model.ConfigurationGetParam(e_Qor_Configuration_ImServiceEnabled, back), 10);
    EXPECT_EQ(back, "YES");
  }
  EXPECT_NE(LiveFile().find("GSM; AMR ;"), std::string::npos);
  rcs_app_model::RCSModelRegister reopened;
  QString back;
  ASSERT_EQ(reopened.ConfigurationGetParam(e_Qor_Configuration_AudioCodecs, back), 10);
  EXPECT_EQ(back, name);
  ASSERT_EQ(reopened.ConfigurationGetParam(e_Qor_Configuration_DisplayName, back), 10);
  EXPECT_EQ(back, display);
}

TEST_F(ModelRegisterTest, RefusedValuesAndUnknownIdsAreReportedAndChangeNothing) {
  rcs_app_model::RCSModelRegister model;
  ASSERT_EQ(model.ConfigurationSetParam(e_Qor_Configuration_OutboundProxyPort, "5060"), 10);
  EXPECT_EQ(model.ConfigurationSetParam(e_Qor_Configuration_OutboundProxyPort, "port"), 29);
  QString value = "untouched";
  ASSERT_EQ(model.ConfigurationGetParam(e_Qor_Configuration_OutboundProxyPort, value), 10);
  EXPECT_EQ(value, "5060");
  value = "untouched";
  EXPECT_EQ(model.ConfigurationGetParam(static_cast<T_Qor_eConfigurationParams>(9999), value), 19);
  EXPECT_EQ(value, "untouched");
}

// The models of the services the core lacks come with the register model,
// pass on what they are told at once, and go with it; a later register
// model has them again.
TEST_F(ModelRegisterTest, ItsCompanionModelsRelayWhileItLivesAndGoWithIt) {
  using namespace rcs_app_model;
  QPointer<RCSModelPresence> presence;
  QPointer<RCSModelSMS> sms;
  QPointer<RCSModelVideoShare> videoShare;
  QPointer<RCSModelVideoTelephony> videoTelephony;
  {
    RCSModelRegister model;
    presence = model.presenceModel();
    sms = model.smsModel();
    videoShare = model.videoShareModel();
    videoTelephony = model.videoTelephonyModel();
    ASSERT_TRUE(presence && sms && videoShare && videoTelephony);
    EXPECT_EQ(sms, RCSModelSMS::instance());
    QSignalSpy watcher(presence, &RCSModelPresence::RCSModel_PresenceWatcherAuthorizationCB);
    QSignalSpy list(sms, &RCSModelSMS::RCSModel_SMSGetListCB);
    QSignalSpy held(videoShare, &RCSModelVideoShare::RCSModel_VSOnHoldCB);
    QSignalSpy moved(videoTelephony, &RCSModelVideoTelephony::RCSModel_VTGetWindowPositionCB);
    presence->T_Ims_PresenceWatcherAuthorizationEvent("sip:me@h", "sip:you@h");
    sms->IMS_SMSGetList();
    videoShare->T_Ims_videoShareOnHoldCB(4, 10);
    videoTelephony->getWindowPositionResult(10, 3, 7);
    EXPECT_EQ(watcher.value(0), QVariantList({"sip:me@h", "sip:you@h"}));
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(held.value(0), QVariantList({4u, 10}));
    EXPECT_EQ(moved.value(0), QVariantList({10, 3, 7}));
  }
  EXPECT_TRUE(presence.isNull() && sms.isNull() && videoShare.isNull() && videoTelephony.isNull());
  RCSModelRegister later;
  EXPECT_TRUE(later.presenceModel() && later.smsModel() && later.videoShareModel() &&
              later.videoTelephonyModel());
}

// The counts a network reports reach 32 bits: their sums stay at the
// largest int rather than wrap into negative counts.
TEST(MessageSummaryTotals, ClassesAddUpAndHugeCountsStayAtTheLargestInt) {
  const T_Ims_MessageSummaryClass normal[] = {{0, 2, 8, 0, 2}, {4, 1, 0, 3, 0}};
  const rcs_app_model::MessageSummaryTotals totals = rcs_app_model::SumMessageSummary(normal, 2);
  EXPECT_EQ(totals.newMessages, 3);
  EXPECT_EQ(totals.oldMessages, 8);
  EXPECT_EQ(totals.urgentNew, 3);
  EXPECT_EQ(totals.urgentOld, 2);
  const T_Ims_MessageSummaryClass huge[] = {{0, 0xFFFFFFFFu, 0x7FFFFFFFu, 1, 0},
                                            {1, 5, 0x7FFFFFFFu, 0x7FFFFFFFu, 0}};
  const rcs_app_model::MessageSummaryTotals held = rcs_app_model::SumMessageSummary(huge, 2);
  EXPECT_EQ(held.newMessages, std::numeric_limits<int>::max());
  EXPECT_EQ(held.oldMessages, std::numeric_limits<int>::max());
  EXPECT_EQ(held.urgentNew, std::numeric_limits<int>::max());
  EXPECT_EQ(held.urgentOld, 0);
  EXPECT_EQ(rcs_app_model::SumMessageSummary(nullptr, 0).newMessages, 0);
}

TEST_F(ModelRegisterTest, WithoutAUsableStoreReadsFailAndLeaveTheOutput) {
  TempDir empty;  // no factory file, no live file: nothing the store can load
  ASSERT_EQ(Qor_FileSetFolders(empty.Path().c_str(), nullptr, nullptr), e_Qor_Status_Success);
  rcs_app_model::RCSModelRegister model;
  QString value = "untouched";
  EXPECT_EQ(model.ConfigurationGetParam(e_Qor_Configuration_DisplayName, value), 19);
  EXPECT_EQ(value, "untouched");
  EXPECT_NE(model.ConfigurationSetParam(e_Qor_Configuration_DisplayName, "x"), 10);
}

// The model over the real framework, in process and without a network:
// the core's reports reach the GUI thread as queued signals, the line
// switches follow the reported state, configuration is served by the
// framework's provider while it runs, and a report that comes after the
// model is gone reaches nothing.
class ModelLifecycleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "model";
    static char* argv[] = {name, nullptr};
    s_app = new QCoreApplication(argc, argv);
    // No desktop sound system starting threads beside the core's.
    Env_TonePlayerSelectSink(e_Env_ToneSink_None);
    Env_AudioSelectBackend(e_Env_AudioBackend_Null);
  }
  static void TearDownTestSuite() { delete s_app; }
  void SetUp() override {
    using controller_test::Entry;
    std::ofstream(m_config.File("IMS_Config.ini"))
        << Entry("ProfileName", "IMS_Config.ini")
        << controller_test::PuidListEntry({"sip:alice@ostrel.test"}) << Entry("AutoLogin", "NEVER")
        << Entry("HomeDomainName", "sip:ostrel.test") << Entry("ImServiceEnabled", "YES;");
    std::ofstream(m_config.File("sim_params.txt")) << controller_test::kSimParams;
    ASSERT_EQ(
        Qor_FileSetFolders(m_config.Path().c_str(), m_data.Path().c_str(), m_traces.Path().c_str()),
        e_Qor_Status_Success);
  }
  void TearDown() override {
    // Whatever a test left running goes, so the next one starts clean.
    rcs_app_model::RCSModelRegister last;
    QSignalSpy destroyed(&last, &rcs_app_model::RCSModelRegister::RCSModel_DestroyCB);
    if (last.Destroy() == e_Qor_Status_Success) destroyed.wait(10000);
    Qor_FileSetFolders(nullptr, nullptr, nullptr);
  }

  // Until the spy has heard count signals, letting queued ones arrive.
  static bool Heard(QSignalSpy& spy, int count = 1) {
    for (int i = 0; i < 100 && spy.count() < count; ++i) spy.wait(100);
    return spy.count() >= count;
  }

  static QCoreApplication* s_app;
  TempDir m_config, m_data, m_traces;
};
QCoreApplication* ModelLifecycleTest::s_app = nullptr;

TEST_F(ModelLifecycleTest, ReportsArriveQueuedAndTheSwitchesFollowTheLine) {
  rcs_app_model::RCSModelRegister model;
  QSignalSpy registered(&model, &rcs_app_model::RCSModelRegister::RCSModel_RegisterCB);
  QSignalSpy line(&model, &rcs_app_model::RCSModelRegister::RCSModel_StateChangedCB);
  QSignalSpy destroyed(&model, &rcs_app_model::RCSModelRegister::RCSModel_DestroyCB);
  // Where each report is handled: the queued delivery brings it to this thread.
  std::vector<QThread*> handledOn;
  QObject receiver;
  QObject::connect(
      &model, &rcs_app_model::RCSModelRegister::RCSModel_StateChangedCB, &receiver,
      [&] { handledOn.push_back(QThread::currentThread()); }, Qt::QueuedConnection);

  ASSERT_EQ(model.CreateAsync(), e_Qor_Status_Success);
  // Before the line has been reported Offline there is nothing to switch on.
  EXPECT_EQ(model.SwitchToOnlineAsync(), e_Ims_Status_AlreadyOnline);
  ASSERT_TRUE(Heard(registered));
  EXPECT_EQ(registered[0][1].toInt(), e_Qor_Status_Success);
  const int appId = registered[0][0].toInt();
  EXPECT_NE(appId, 0);
  ASSERT_TRUE(Heard(line));
  EXPECT_EQ(line[0][0].toInt(), e_Qor_LineState_Offline);
  EXPECT_EQ(line[0][1].toInt(), appId);
  EXPECT_EQ(line[0][2].toInt(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !handledOn.empty(); }, 5000));
  EXPECT_EQ(handledOn[0], QThread::currentThread());
  EXPECT_EQ(model.SwitchToOfflineAsync(), e_Ims_Status_AlreadyOffline);

  // While the framework runs, configuration comes from its provider.
  QString value;
  ASSERT_EQ(model.ConfigurationGetParam(e_Qor_Configuration_HomeDomainName, value), 10);
  EXPECT_EQ(value, "sip:ostrel.test");
  EXPECT_EQ(model.ConfigurationSetParam(e_Qor_Configuration_OutboundProxyPort, "port"), 29);

  ASSERT_EQ(model.Destroy(), e_Qor_Status_Success);
  ASSERT_TRUE(Heard(destroyed));
  EXPECT_EQ(destroyed[0][0].toInt(), e_Qor_Status_Success);
  QTest::qWait(200);
  EXPECT_EQ(destroyed.count(), 1);
  // Once it has gone, the desktop's own provider serves the same store.
  ASSERT_EQ(model.ConfigurationGetParam(e_Qor_Configuration_HomeDomainName, value), 10);
  EXPECT_EQ(value, "sip:ostrel.test");
}

// A create while the framework is still being torn down fails with the
// core's status and registers nothing; a later create works again.
TEST_F(ModelLifecycleTest, ACreateDuringTeardownFailsAndALaterOneWorks) {
  auto* first = new rcs_app_model::RCSModelRegister;
  QSignalSpy firstRegistered(first, &rcs_app_model::RCSModelRegister::RCSModel_RegisterCB);
  ASSERT_EQ(first->CreateAsync(), e_Qor_Status_Success);
  ASSERT_TRUE(Heard(firstRegistered));

  rcs_app_model::RCSModelRegister second;
  QSignalSpy registered(&second, &rcs_app_model::RCSModelRegister::RCSModel_RegisterCB);
  ASSERT_EQ(first->Destroy(), e_Qor_Status_Success);
  const int refused = second.CreateAsync();
  EXPECT_NE(refused, e_Qor_Status_Success);
  // The first model goes before its destroy completion: the completion
  // that still comes reaches nothing (under the sanitizers, no freed model).
  // A create succeeds only after that completion has run.
  delete first;
  QTest::qWait(100);
  EXPECT_EQ(registered.count(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return second.CreateAsync() == e_Qor_Status_Success; }, 10000));
  ASSERT_TRUE(Heard(registered));
  EXPECT_EQ(registered[0][1].toInt(), e_Qor_Status_Success);
}

// Reads between the destroy and its completion meet the departing
// framework: its provider stopped, its manager forgotten, its container
// still there. The desktop must neither read the stopped provider nor fill
// or free what the core's teardown frees (under the sanitizers, no use
// after free). Once the completion has come, the desktop's own provider
// serves reads, and stopping it lets a new framework start.
TEST_F(ModelLifecycleTest, AReadWhileTheFrameworkDepartsLeavesTheCoresComponentsAlone) {
  rcs_app_model::RCSModelRegister model;
  QSignalSpy registered(&model, &rcs_app_model::RCSModelRegister::RCSModel_RegisterCB);
  QSignalSpy destroyed(&model, &rcs_app_model::RCSModelRegister::RCSModel_DestroyCB);
  ASSERT_EQ(model.CreateAsync(), e_Qor_Status_Success);
  ASSERT_TRUE(Heard(registered));

  ASSERT_EQ(model.Destroy(), e_Qor_Status_Success);
  // Reads without pause until the completion, so that some fall after the
  // manager has gone and before its container has: each is served or
  // refused, never half of each.
  QString value;
  QElapsedTimer waited;
  waited.start();
  while (destroyed.count() == 0 && waited.elapsed() < 10000) {
    value.clear();
    if (model.ConfigurationGetParam(e_Qor_Configuration_HomeDomainName, value) == 10) {
      EXPECT_EQ(value, "sip:ostrel.test");
    } else {
      EXPECT_TRUE(value.isEmpty());
    }
    QCoreApplication::processEvents();
  }
  ASSERT_EQ(destroyed.count(), 1);

  value.clear();
  ASSERT_EQ(model.ConfigurationGetParam(e_Qor_Configuration_HomeDomainName, value), 10);
  EXPECT_EQ(value, "sip:ostrel.test");
  ASSERT_EQ(model.CreateAsync(), e_Qor_Status_Success);
  ASSERT_TRUE(Heard(registered, 2));
  EXPECT_EQ(registered[1][1].toInt(), e_Qor_Status_Success);
}

// Without a SIM and without Digest authentication the core cannot start:
// the create answers the core's failure, no application is registered and
// no report comes; once the configuration is mended a create works.
TEST_F(ModelLifecycleTest, ACreateTheCoreRefusesReportsNothingAndLeavesNothingRunning) {
  TempDir bare;
  std::ofstream(bare.File("IMS_Config.ini"))
      << controller_test::Entry("ProfileName", "IMS_Config.ini")
      << controller_test::Entry("AuthenticationType", "AKA");
  ASSERT_EQ(Qor_FileSetFolders(bare.Path().c_str(), m_data.Path().c_str(), m_traces.Path().c_str()),
            e_Qor_Status_Success);
  {
    rcs_app_model::RCSModelRegister model;
    QSignalSpy registered(&model, &rcs_app_model::RCSModelRegister::RCSModel_RegisterCB);
    QSignalSpy line(&model, &rcs_app_model::RCSModelRegister::RCSModel_StateChangedCB);
    const int status = model.CreateAsync();
    EXPECT_NE(status, e_Qor_Status_Success);
    QTest::qWait(500);
    EXPECT_EQ(registered.count(), 0);
    EXPECT_EQ(line.count(), 0);
    EXPECT_NE(model.Destroy(), e_Qor_Status_Success);
  }
  ASSERT_EQ(
      Qor_FileSetFolders(m_config.Path().c_str(), m_data.Path().c_str(), m_traces.Path().c_str()),
      e_Qor_Status_Success);
  rcs_app_model::RCSModelRegister model;
  QSignalSpy registered(&model, &rcs_app_model::RCSModelRegister::RCSModel_RegisterCB);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.CreateAsync() == e_Qor_Status_Success; }, 10000));
  ASSERT_TRUE(Heard(registered));
  EXPECT_EQ(registered[0][1].toInt(), e_Qor_Status_Success);
}

}  // namespace
