// The framework's life as applications see it, with the real assembly and
// no network peer: when the create completion and the first reports come
// and on which thread, several applications, the destroy that ends on the
// teardown thread, a create while one is torn down, and the calls that
// must change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "busy_timer_worker.h"
#include "framework_world.h"
#include "qor_component_container.h"
#include "qor_log.h"

using namespace service_api_test;

namespace {

class Framework : public ::testing::Test {
 protected:
  void TearDown() override {
    // Whatever a test left running goes, so the next program starts clean.
    App last;
    if (Ims_Destroy(0, App::OnDestroy, &last) == e_Qor_Status_Success) last.WaitFor("destroy");
  }
  Folders folders{OfflineLineConfig()};
};

TEST_F(Framework, CreateCompletesAfterTenMillisecondsAndTheLineReportFollowsAHundredLater) {
  ASSERT_EQ(folders.status, e_Qor_Status_Success);
  App app;
  const T_Qor_UInt32 caller = ThreadId();
  ASSERT_EQ(app.Create(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("line"));
  const std::vector<Heard> heard = app.All();
  ASSERT_GE(heard.size(), 2u);
  const Heard& created = heard[0];
  ASSERT_EQ(created.kind, "create");
  EXPECT_EQ(created.b, e_Qor_Status_Success);
  EXPECT_NE(created.a, 0);
  EXPECT_GE(created.ms - app.started, 10);
  EXPECT_NE(created.thread, caller);
  const Heard& line = heard[1];
  ASSERT_EQ(line.kind, "line");
  EXPECT_EQ(line.a, e_Qor_LineState_Offline);
  EXPECT_EQ(line.b, created.a);  // the application's id rides in the reason
  EXPECT_EQ(line.c, 0);
  EXPECT_GE(line.ms - created.ms, 100);
  EXPECT_EQ(line.thread, created.thread);  // both on the timer worker
  EXPECT_EQ(app.Count("service"), 0u);     // not Online: no service report

  // Signing in while Offline is accepted; offline while Offline answers 111.
  EXPECT_EQ(Ims_SwitchToOffline(App::OnDone, &app), e_Ims_Status_AlreadyOffline);
}

TEST_F(Framework, EveryApplicationHasItsOwnIdAndOnlyTheLastDestroyEndsTheFramework) {
  App first, second;
  ASSERT_EQ(first.Create(), e_Qor_Status_Success);
  ASSERT_EQ(second.Create(), e_Qor_Status_Success);
  ASSERT_TRUE(first.WaitFor("line"));
  ASSERT_TRUE(second.WaitFor("line"));
  EXPECT_NE(first.appId.load(), second.appId.load());
  EXPECT_EQ(second.Of("line")[0].b, second.appId.load());

  // One of two goes: 10 and nothing called; the framework stays.
  ASSERT_EQ(first.Destroy(), e_Qor_Status_Success);
  EXPECT_EQ(Ims_Destroy(first.appId.load(), App::OnDestroy, &first), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Ims_SwitchToOffline(App::OnDone, &second), e_Ims_Status_AlreadyOffline);

  // The last goes: one completion, 10, on the teardown thread.
  const T_Qor_UInt32 caller = ThreadId();
  ASSERT_EQ(second.Destroy(), e_Qor_Status_Success);
  ASSERT_TRUE(second.WaitFor("destroy"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<Heard> destroyed = second.Of("destroy");
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0].a, e_Qor_Status_Success);
  EXPECT_NE(destroyed[0].thread, caller);
  EXPECT_NE(destroyed[0].thread, second.Of("create")[0].thread);
  EXPECT_EQ(first.Count("destroy"), 0u);
  EXPECT_EQ(Ims_SwitchToOnline(App::OnDone, &second), e_Qor_Status_NotInitialized);
}

// Without a line callback an application gets no first reports at all.
TEST_F(Framework, AnApplicationWithoutALineCallbackGetsNoFirstReports) {
  App app;
  const T_Ims_FrameworkCallbacks servicesOnly{nullptr, App::OnService, nullptr};
  ASSERT_EQ(Ims_Create(&app, &servicesOnly, App::OnCreate), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("create"));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(app.All().size(), 1u);
}

TEST_F(Framework, ACreateDuringTheTeardownFailsAndOneAfterItStartsAfresh) {
  App app;
  ASSERT_EQ(app.Create(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("line"));
  ASSERT_EQ(app.Destroy(), e_Qor_Status_Success);

  // The teardown thread still runs: the failure, never 10, and no reports.
  App early;
  const T_Qor_Status refused = early.Create();
  if (app.Count("destroy") == 0) {
    EXPECT_NE(refused, e_Qor_Status_Success);
    ASSERT_TRUE(early.WaitFor("create"));
    const Heard created = early.Of("create")[0];
    EXPECT_EQ(created.a, 0);
    EXPECT_EQ(created.b, refused);
  }
  ASSERT_TRUE(app.WaitFor("destroy"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(early.Count("line"), 0u);

  App again;
  ASSERT_EQ(again.Create(), e_Qor_Status_Success);
  ASSERT_TRUE(again.WaitFor("line"));
  EXPECT_EQ(again.Of("create")[0].b, e_Qor_Status_Success);
  EXPECT_EQ(again.Of("line")[0].a, e_Qor_LineState_Offline);
}

// Results still waiting when the framework goes are dropped with it: the
// application hears its destroy and nothing after, and nothing is left
// waiting on a timer the teardown took. The create's completion is 10 ms
// away: a loaded machine could let it come before the destroy, so the
// timer worker is held meanwhile.
TEST_F(Framework, ADestroyRightAfterCreateDropsWhatWasStillToCome) {
  App app;
  {
    BusyTimerWorker busy;
    ASSERT_EQ(app.Create(), e_Qor_Status_Success);
    ASSERT_EQ(Ims_Destroy(0, App::OnDestroy, &app), e_Qor_Status_Success);
  }
  ASSERT_TRUE(app.WaitFor("destroy"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(app.Count("create"), 0u);
  EXPECT_EQ(app.Count("line"), 0u);
  // And once the completion came, the first line report still waiting is dropped.
  App next;
  ASSERT_EQ(next.Create(), e_Qor_Status_Success);
  ASSERT_TRUE(next.WaitFor("create"));
  ASSERT_EQ(next.Destroy(), e_Qor_Status_Success);
  ASSERT_TRUE(next.WaitFor("destroy"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(next.Count("line"), 0u);
}

bool LogOpen() {
  T_Qor_Log* phSlot = nullptr;
  Qor_LogClaimGlobalSlot(&phSlot);
  return phSlot != nullptr && *phSlot != nullptr;
}

// An application may create again once it hears its destroy, from that
// callback or from another thread while the callback still runs: the new
// framework keeps the log it opened. (The old framework's log closed after
// that callback, so a create beside it found the old log, took it for the
// program's own and was left without one.)
TEST_F(Framework, ACreateBesideTheDestroyCallbackKeepsTheLogItOpened) {
  ASSERT_FALSE(LogOpen()) << "the program has no log of its own here";
  App app;
  ASSERT_EQ(app.Create(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("line"));
  ASSERT_TRUE(LogOpen());
  struct Holding {
    std::mutex lock;
    std::condition_variable changed;
    bool bEntered = false, bReleased = false, bLeft = false;
    static void OnDestroy(void* pUser, T_Qor_Status) {
      auto* self = static_cast<Holding*>(pUser);
      std::unique_lock<std::mutex> guard(self->lock);
      self->bEntered = true;
      self->changed.notify_all();
      self->changed.wait_for(guard, std::chrono::seconds(30), [&] { return self->bReleased; });
      self->bLeft = true;
      self->changed.notify_all();
    }
  } holding;
  ASSERT_EQ(Ims_Destroy(app.appId.load(), Holding::OnDestroy, &holding), e_Qor_Status_Success);
  {
    std::unique_lock<std::mutex> guard(holding.lock);
    ASSERT_TRUE(holding.changed.wait_for(guard, std::chrono::seconds(20),
                                         [&] { return holding.bEntered; }));
  }
  App again;
  const T_Qor_Status created = again.Create();
  {
    std::unique_lock<std::mutex> guard(holding.lock);
    holding.bReleased = true;
    holding.changed.notify_all();
    ASSERT_TRUE(holding.changed.wait_for(guard, std::chrono::seconds(20),
                                         [&] { return holding.bLeft; }));
  }
  ASSERT_EQ(created, e_Qor_Status_Success);
  ASSERT_TRUE(again.WaitFor("line"));
  // Whatever the old framework still did after its callback is done by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(LogOpen()) << "the new framework lost its log to the old one's destroy";
}

// Without a configuration the controller cannot start: the application
// hears only the failure, nothing stays registered, and the log closes only
// when this create opened it.
TEST_F(Framework, AFailedCreateCompletesWithItsStatusOnlyAndClosesOnlyItsOwnLog) {
  std::filesystem::remove(folders.configuration.File("IMS_Config.ini"));
  for (const bool bLogBefore : {false, true}) {
    SCOPED_TRACE(bLogBefore ? "the program's own log" : "no log before");
    if (bLogBefore) {
      T_Qor_Log* phSlot = nullptr;
      Qor_LogClaimGlobalSlot(&phSlot);
      ASSERT_EQ(Qor_LogCreate(phSlot), e_Qor_Status_Success);
    }
    App app;
    const T_Qor_Status status = app.Create();
    EXPECT_NE(status, e_Qor_Status_Success);
    ASSERT_TRUE(app.WaitFor("create"));
    EXPECT_EQ(app.Of("create")[0].a, 0);
    EXPECT_EQ(app.Of("create")[0].b, status);
    EXPECT_NE(app.Of("create")[0].thread, ThreadId());
    EXPECT_EQ(LogOpen(), bLogBefore);
    EXPECT_EQ(Ims_SwitchToOnline(App::OnDone, &app), e_Qor_Status_NotInitialized);
    EXPECT_EQ(Ims_Destroy(0, App::OnDestroy, &app), e_Qor_Status_InvalidHandle);
    // The failed framework's teardown ends before the next attempt.
    ASSERT_TRUE(WaitUntil([] {
      T_Qor_ServiceManager h = nullptr;
      return Qor_ServiceManagerGetHandle(&h) != e_Qor_Status_Success;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(app.Count("line"), 0u);
    EXPECT_EQ(app.Count("create"), 1u);
  }
  Qor_LogClose();
}

// A refused create returns only once the manager it made is gone: the
// caller may open the configuration with a container of its own at once,
// and no teardown still running frees that container under it.
TEST_F(Framework, ARefusedCreateReturnsWithItsTeardownEnded) {
  std::filesystem::remove(folders.configuration.File("IMS_Config.ini"));
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    App app;
    ASSERT_NE(app.Create(), e_Qor_Status_Success);
    T_Qor_ServiceManager hManager = nullptr;
    EXPECT_NE(Qor_ServiceManagerGetHandle(&hManager), e_Qor_Status_Success);
    T_Qor_ComponentContainer hContainer = nullptr;
    EXPECT_NE(Qor_ComponentContainerGetInstance(&hContainer), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ComponentContainerCreate(), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ComponentContainerGetInstance(&hContainer), e_Qor_Status_Success);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    T_Qor_ComponentContainer hLater = nullptr;
    EXPECT_EQ(Qor_ComponentContainerGetInstance(&hLater), e_Qor_Status_Success);
    EXPECT_EQ(hLater, hContainer);
    Qor_ComponentContainerDestroy(&hContainer);
    ASSERT_TRUE(app.WaitFor("create"));
  }
}

TEST_F(Framework, FilesGoToTheirFoldersAndTracesAreTheOwnersAlone) {
  const std::filesystem::path beside = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::filesystem::path working = std::filesystem::current_path();
  App app;
  ASSERT_EQ(app.Create(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("line"));
  ASSERT_EQ(app.Destroy(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("destroy"));
  struct stat info {};
  ASSERT_EQ(stat(folders.traces.File("imslogs.ilg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_GT(info.st_size, 19);
  EXPECT_TRUE(std::filesystem::exists(folders.configuration.File("IMS_Config.ini")));
  for (const std::filesystem::path& place : {beside, working}) {
    for (const char* name : {"imslogs.ilg", "IMS_Config.bak", "sip.txt"})
      EXPECT_FALSE(std::filesystem::exists(place / name)) << place / name;
  }
}

// Calls that find nothing to act on answer their status and change nothing.
TEST_F(Framework, BadCallsAnswerTheirStatusAndChangeNothing) {
  App app;
  EXPECT_EQ(Ims_Create(&app, nullptr, App::OnCreate), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Ims_Create(&app, &app.table, nullptr), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Ims_SwitchToOnline(App::OnDone, &app), e_Qor_Status_NotInitialized);
  EXPECT_EQ(Ims_SwitchToOffline(App::OnDone, &app), e_Qor_Status_NotInitialized);
  EXPECT_EQ(Ims_Destroy(0, App::OnDestroy, &app), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Ims_Destroy(7, App::OnDestroy, &app), e_Qor_Status_InvalidHandle);
  T_Ims_IncomingServiceEntry stale{};
  stale.hService = 0x00010001;
  EXPECT_EQ(Ims_MSAcceptSession(&stale, 1, &app, App::OnDone), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Ims_MSRejectSession(&stale, 1, 486, "Busy"), e_Qor_Status_InvalidHandle);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(app.All().empty());
  EXPECT_FALSE(std::filesystem::exists(folders.traces.File("imslogs.ilg")));

  ASSERT_EQ(app.Create(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("line"));
  EXPECT_EQ(Ims_Destroy(app.appId.load() + 1, App::OnDestroy, &app), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Ims_MSAcceptSession(&stale, 1, &app, App::OnDone), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Ims_MSAcceptSession(nullptr, 1, &app, App::OnDone), e_Qor_Status_NullPointer);
  // The framework is untouched: the application is still there.
  EXPECT_EQ(Ims_SwitchToOffline(App::OnDone, &app), e_Ims_Status_AlreadyOffline);
  EXPECT_EQ(app.Count("done"), 0u);
}

}  // namespace
