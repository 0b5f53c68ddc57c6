// An application signs in to kamailio through the service API and the whole
// assembled core: the three folders set to temporary ones, the create
// completion and first line report on time, Registering then Online with
// the service reports of line 0, the binding in kamailio's location table,
// a second application joining while Online, the sign-out's REGISTER with
// Expires 0, and the destroy completing once on the teardown thread; then
// every file the core wrote is in its folder and none elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>

#include "framework_world.h"
#include "ip_tool.h"
#include "kamailio_reginfo.h"
#include "line_link.h"
#include "peer_process.h"
#include "private_network.h"
#include "sipp_run.h"
#include "signed_in_world.h"

using namespace service_api_test;
using controller_test::Entry;

namespace {

std::vector<std::string> LogLines(const std::string& path, const std::string& mark) {
  std::ifstream log(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);)
    if (line.find(mark) != std::string::npos) lines.push_back(line);
  return lines;
}

unsigned ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 01000;
}

// The service reports that followed the first Online line report: mask to online mask.
std::map<std::int64_t, std::int64_t> ServiceReportsAfterOnline(App& app) {
  std::map<std::int64_t, std::int64_t> reports;
  bool bOnline = false;
  for (const Heard& h : app.All()) {
    if (h.kind == "line") bOnline = bOnline || h.a == e_Qor_LineState_Online;
    if (bOnline && h.kind == "service") reports[h.a] = h.b;
  }
  return reports;
}

// The line's link, kamailio and the three folders, made for each test.
class OnlineMilestone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0 || access(kKamcmdPath, X_OK) != 0)
      GTEST_SKIP() << "kamailio is not installed";
    line_ = std::make_unique<LineLink>();
    ASSERT_TRUE(line_->Ok());
    registrar_ = std::make_unique<KamailioPeer>(registrarDir_.Path(), FreeLoopbackPort(),
                                                RegistrarRoute(registrarDir_.Path(), kNoCalls));
    ASSERT_TRUE(registrar_->Listening());
    folders_ = std::make_unique<Folders>(LineConfig());
    ASSERT_EQ(folders_->status, e_Qor_Status_Success);
  }
  void TearDown() override {
    App last;
    if (Ims_Destroy(0, App::OnDestroy, &last) == e_Qor_Status_Success) last.WaitFor("destroy");
    folders_.reset();
    registrar_.reset();
    line_.reset();
  }
  // Creates the application's framework and signs it in.
  void SignIn(App& app) {
    ASSERT_EQ(app.Create(), e_Qor_Status_Success);
    ASSERT_TRUE(app.WaitLine(e_Qor_LineState_Offline));
    ASSERT_EQ(Ims_SwitchToOnline(App::OnDone, &app), e_Qor_Status_Success);
    ASSERT_TRUE(app.WaitLine(e_Qor_LineState_Online));
  }
  std::vector<std::string> Registers() const {
    return LogLines(registrarDir_.File("kamailio.log"), "SEEN REGISTER");
  }
  std::string Bindings() const {
    std::string table;
    Kamcmd(registrarDir_.Path(), {"ul.dump"}, &table);
    return table;
  }

  std::unique_ptr<LineLink> line_;
  TempDir registrarDir_;
  std::unique_ptr<KamailioPeer> registrar_;
  std::unique_ptr<Folders> folders_;
};

TEST_F(OnlineMilestone, AnApplicationSignsInAndOutThroughKamailioAndEveryFileKeepsToItsFolder) {
  const std::filesystem::path beside = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::filesystem::path working = std::filesystem::current_path();
  Folders& folders = *folders_;
  App app;
  ASSERT_EQ(app.Create(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitLine(e_Qor_LineState_Offline));
  const Heard created = app.Of("create")[0];
  const Heard offline = app.Of("line")[0];
  EXPECT_EQ(created.b, e_Qor_Status_Success);
  EXPECT_GE(created.ms - app.started, 10);
  EXPECT_GE(offline.ms - created.ms, 100);
  EXPECT_EQ(offline.b, created.a);
  EXPECT_EQ(offline.c, 0);

  // Signing in: Registering, then Online with the three services of the line.
  ASSERT_EQ(Ims_SwitchToOnline(App::OnDone, &app), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitLine(e_Qor_LineState_Registering));
  ASSERT_TRUE(app.WaitLine(e_Qor_LineState_Online));
  ASSERT_TRUE(app.WaitFor("done"));
  EXPECT_EQ(app.Of("done")[0].a, e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return ServiceReportsAfterOnline(app).size() >= 3; }));
  const std::map<std::int64_t, std::int64_t> services = ServiceReportsAfterOnline(app);
  for (std::int64_t mask : {0x20, 0x80, 0x2000}) {
    ASSERT_EQ(services.count(mask), 1u) << mask;
    const std::int64_t online = services.at(mask);
    EXPECT_TRUE(online == 0 || online == mask) << mask << " " << online;
  }
  EXPECT_EQ(services.at(0x20), 0x20);  // voice is switched on
  EXPECT_EQ(Ims_SwitchToOnline(App::OnDone, &app), e_Ims_Status_AlreadyOnline);
  std::string bindings = Bindings();
  EXPECT_NE(bindings.find("alice"), std::string::npos) << bindings;
  EXPECT_NE(bindings.find(std::string(kLineAddress) + ":5070"), std::string::npos) << bindings;

  // A second application joining while Online hears Online, then the services.
  App second;
  ASSERT_EQ(second.Create(), e_Qor_Status_Success);
  ASSERT_TRUE(second.WaitFor("service"));
  const Heard joined = second.Of("line")[0];
  EXPECT_EQ(joined.a, e_Qor_LineState_Online);
  EXPECT_EQ(joined.b, second.appId.load());
  const Heard first = second.Of("service")[0];
  EXPECT_GE(first.ms - second.Of("create")[0].ms, 200);  // 100 ms after the line report
  EXPECT_GT(first.ms, joined.ms);
  EXPECT_NE(first.a & 0x20, 0);
  EXPECT_EQ(first.a, first.b);
  EXPECT_EQ(first.c, 0);
  ASSERT_EQ(second.Destroy(), e_Qor_Status_Success);

  // Signing out: a REGISTER ending the binding.
  const size_t before = app.Count("done");
  ASSERT_EQ(Ims_SwitchToOffline(App::OnDone, &app), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("done", before + 1));
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<Heard> lines = app.Of("line");
    return lines.back().a == e_Qor_LineState_Offline;
  }));
  const std::vector<std::string> registers = Registers();
  ASSERT_FALSE(registers.empty());
  EXPECT_NE(registers.back().find("expires=[0]"), std::string::npos) << registers.back();
  bindings = Bindings();
  EXPECT_EQ(bindings.find("alice"), std::string::npos) << bindings;

  // The end: once, on the teardown thread.
  const T_Qor_UInt32 caller = ThreadId();
  ASSERT_EQ(app.Destroy(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("destroy"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(app.Count("destroy"), 1u);
  EXPECT_NE(app.Of("destroy")[0].thread, caller);
  EXPECT_NE(app.Of("destroy")[0].thread, created.thread);
  EXPECT_EQ(second.Count("destroy"), 0u);

  // Every file the core wrote is in its folder, the traces its owner's alone.
  for (const char* trace : {"imslogs.ilg", "sip.txt"}) {
    EXPECT_EQ(ModeOf(folders.traces.File(trace)), 0600u) << trace;
  }
  EXPECT_TRUE(std::filesystem::exists(folders.configuration.File("IMS_Config.ini")));
  for (const std::filesystem::path& place : {beside, working}) {
    for (const char* name : {"imslogs.ilg", "sip.txt", "sip.txt.1", "IMS_Config.ini",
                             "IMS_Config.bak", "sim_params.txt"})
      EXPECT_FALSE(std::filesystem::exists(place / name)) << place / name;
  }
  for (const TempDir* folder : {&folders.configuration, &folders.traces}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder->Path())) {
      const std::string name = entry.path().filename().string();
      const bool bTrace = folder == &folders.traces;
      EXPECT_TRUE(bTrace ? name.rfind("sip.txt", 0) == 0 || name == "imslogs.ilg"
                         : name.rfind("IMS_Config", 0) == 0 || name == "sim_params.txt" ||
                               (name.size() > 4 && name.substr(name.size() - 4) == ".ini"))
          << folder->Path() << "/" << name;
    }
  }
}

// Destroying while Online keeps the persistent publication for the next
// start and still ends the binding on the way down.
// A line that signs in by itself at the create is Online before the first
// line report is due: that report says Online too, so the last state the
// application heard is the line's.
TEST_F(OnlineMilestone, TheFirstReportNeverComesAfterANewerState) {
  const std::string path = folders_->configuration.File("IMS_Config.ini");
  std::ifstream in(path, std::ios::binary);
  std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string never = Entry("AutoLogin", "NEVER");
  ASSERT_NE(config.find(never), std::string::npos);
  config.replace(config.find(never), never.size(), Entry("AutoLogin", "ALWAYS"));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << config;
  App app;
  ASSERT_EQ(app.Create(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitLine(e_Qor_LineState_Online));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const std::vector<Heard> lines = app.Of("line");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().a, e_Qor_LineState_Online);
}

TEST_F(OnlineMilestone, DestroyWhileOnlineDeregistersAndKeepsPersistentPublish) {
  App app;
  SignIn(app);
  ASSERT_NE(Bindings().find("alice"), std::string::npos);
  ASSERT_EQ(app.Destroy(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("destroy", 1, std::chrono::seconds(30)));
  EXPECT_EQ(app.Of("destroy")[0].a, e_Qor_Status_Success);
  const std::vector<std::string> registers = Registers();
  ASSERT_FALSE(registers.empty());
  EXPECT_NE(registers.back().find("expires=[0]"), std::string::npos) << registers.back();
  EXPECT_EQ(Bindings().find("alice"), std::string::npos);
  std::ifstream file(folders_->configuration.File("IMS_Config.ini"));
  const std::string config(std::istreambuf_iterator<char>(file), {});
  EXPECT_NE(config.find("e_Qor_Configuration_PsPersistantPublish|H|YES"), std::string::npos)
      << config;
  EXPECT_EQ(Ims_SwitchToOffline(App::OnDone, &app), e_Qor_Status_NotInitialized);
}

}  // namespace
