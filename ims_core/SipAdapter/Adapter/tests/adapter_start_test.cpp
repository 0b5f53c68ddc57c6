// Start and stop through the real ServiceManager: the start is reported on
// the timer worker, at least 10 ms after the kit started; a second start
// while the SIP thread runs answers 11; a line behind a symmetric or unknown
// NAT cannot start; stop calls fnDone once, also without an adapter. While
// it runs, sipp on loopback gets the adapter's answers out of any dialog.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "controller_world.h"
#include "core_text.h"
#include "qor_component_container.h"
#include "qor_line.h"
#include "qor_socket.h"
#include "qor_thread.h"
#include "sipp_run.h"
#include "qor_sip_adapter_private.h"

namespace {

using controller_test::Entry;
using controller_test::World;
using Clock = std::chrono::steady_clock;

std::string Config(uint16_t usPort) {
  return Entry("PrivateId", "alice@ims.example.net") + Entry("SipUserPassword", "pw") +
         Entry("SipPort", std::to_string(usPort)) + Entry("RegEventEnabled", "NO") + Entry("AuthenticationType", "DIGEST");
}

// What the adapter reported, and from which thread.
struct Reports {
  std::mutex lock;
  std::condition_variable changed;
  int started = 0;
  T_Qor_Status status = 0;
  T_Qor_HSipAdapter adapter = nullptr;
  T_Qor_UInt32 startedThread = 0;
  Clock::time_point startedAt;
  int done = 0;
  T_Qor_UInt32 doneThread = 0;

  static void OnStarted(T_Qor_UserData user, T_Qor_Status status, T_Qor_HSipAdapter adapter) {
    auto* r = static_cast<Reports*>(user);
    std::lock_guard<std::mutex> guard(r->lock);
    ++r->started;
    r->status = status;
    r->adapter = adapter;
    r->startedAt = Clock::now();
    Qor_GetCurrentThreadId(&r->startedThread);
    r->changed.notify_all();
  }
  static void OnDone(T_Qor_UserData user) {
    auto* r = static_cast<Reports*>(user);
    std::lock_guard<std::mutex> guard(r->lock);
    ++r->done;
    Qor_GetCurrentThreadId(&r->doneThread);
    r->changed.notify_all();
  }
  template <typename Pred>
  bool Wait(Pred pred) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), pred);
  }
};

// The ServiceManager with the platform components the adapter needs: the
// socket component and the link monitor, and line 0 on 127.0.0.1.
class AdapterStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    Qor_ComponentContainerGetInstance(&container_);
    ASSERT_EQ(e_Qor_Status_Success, Qor_SocketsCreate(&container_->m_hSockets));
    Qor_SocketsUseSlot(&container_->m_hSockets);
    ASSERT_EQ(e_Qor_Status_Success, Qor_LinkMonitorCreate(&container_->m_hLinkMonitor));
    Text address("127.0.0.1");
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetLineLocalAddress(world_.manager, 0, address.h));
  }
  void TearDown() override {
    Qor_LinkMonitorDestroy(&container_->m_hLinkMonitor);
    Qor_SocketsDestroy(&container_->m_hSockets);
  }
  // Starts and waits for the report; the adapter, or null.
  T_Qor_HSipAdapter Start() {
    startCalled_ = Clock::now();
    EXPECT_EQ(e_Qor_Status_Success, Qor_StatusCode(Qor_SipAdapterStart(Reports::OnStarted, &reports_, 0)));
    EXPECT_TRUE(reports_.Wait([&] { return reports_.started > 0; }));
    return reports_.adapter;
  }
  void Stop(T_Qor_HSipAdapter adapter) {
    Qor_SipAdapterStop(&adapter, Reports::OnDone, &reports_);
    EXPECT_TRUE(reports_.Wait([&] { return reports_.done > 0; }));
  }
  uint16_t port_ = FreeLoopbackPort();
  World world_{Config(port_)};
  T_Qor_ComponentContainer container_ = nullptr;
  Reports reports_;
  Clock::time_point startCalled_;
};

TEST_F(AdapterStart, TheStartIsReportedOnTheTimerWorkerAndASecondStartIsRefusedUntilStopped) {
  T_Qor_UInt32 self = 0;
  Qor_GetCurrentThreadId(&self);
  T_Qor_HSipAdapter adapter = Start();
  ASSERT_NE(nullptr, adapter);
  EXPECT_EQ(e_Qor_Status_Success, reports_.status);
  EXPECT_NE(self, reports_.startedThread);
  EXPECT_GE(reports_.startedAt - startCalled_, std::chrono::milliseconds(10));
  Reports second;
  EXPECT_EQ(e_Qor_Status_UnknownFailure, Qor_StatusCode(Qor_SipAdapterStart(Reports::OnStarted, &second, 0)));
  Stop(adapter);
  EXPECT_EQ(1, reports_.done);
  EXPECT_EQ(0, second.started);
}

TEST_F(AdapterStart, SippGetsTheAnswersToRequestsOutOfAnyDialog) {
  if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  T_Qor_HSipAdapter adapter = Start();
  ASSERT_NE(nullptr, adapter);
  std::vector<std::string> args = {"127.0.0.1:" + std::to_string(port_), "-sf",
                                   std::string(SIP_ADAPTER_SIPP_DIR) + "/uac_out_of_dialog.xml", "-m", "1", "-i",
                                   "127.0.0.1", "-p", std::to_string(FreeLoopbackPort()), "-timeout", "15s",
                                   "-timeout_error", "-nostdin"};
  EXPECT_EQ(0, RunSipp(args));
  Stop(adapter);
}

TEST_F(AdapterStart, ALineBehindASymmetricOrUnknownNatCannotStart) {
  // The STUN classes as the ServiceManager stores them: 6 symmetric, 5 unknown.
  for (T_Qor_Int32 stunClass : {6, 5}) {
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetLineNatType(world_.manager, 0, stunClass));
    EXPECT_EQ(e_Qor_Status_NotSupported, Qor_StatusCode(Qor_SipAdapterStart(Reports::OnStarted, &reports_, 0)))
        << stunClass;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(0, reports_.started);
}

TEST_F(AdapterStart, StopWithoutAnAdapterCallsDoneOnceFromAnotherThread) {
  T_Qor_UInt32 self = 0;
  Qor_GetCurrentThreadId(&self);
  Qor_SipAdapterStop(nullptr, Reports::OnDone, &reports_);
  ASSERT_TRUE(reports_.Wait([&] { return reports_.done > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(1, reports_.done);
  EXPECT_NE(self, reports_.doneThread);
}

}  // namespace
