// The adapter running through the real ServiceManager for tests: the
// platform components it needs (socket component, link monitor), line 0 on
// 127.0.0.1 with a chosen proxy, and what the adapter reported.
#ifndef SIP_ADAPTER_TESTS_RUNNING_ADAPTER_H
#define SIP_ADAPTER_TESTS_RUNNING_ADAPTER_H

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "controller_world.h"
#include "core_text.h"
#include "qor_component_container.h"
#include "qor_line.h"
#include "qor_sip_adapter_private.h"
#include "qor_sip_message.h"
#include "qor_socket.h"
#include "qor_thread.h"
#include "sipp_run.h"

namespace sip_adapter_test {

using controller_test::Entry;
using controller_test::World;
using Clock = std::chrono::steady_clock;

// Line 0 listens on usPort; its outbound proxy is 127.0.0.1:usProxyPort.
inline std::string Config(uint16_t usPort, uint16_t usProxyPort, const char* pAuthType) {
  return Entry("PrivateId", "alice@ims.example.net") + Entry("SipUserPassword", "pw") +
         Entry("SipPort", std::to_string(usPort)) + Entry("RegEventEnabled", "NO") +
         Entry("AuthenticationType", pAuthType) +
         Entry("OutboundProxyPort", std::to_string(usProxyPort));
}

// sipp's arguments for a scenario of this folder, from its own port.
inline std::vector<std::string> SippArgs(const char* pScenario, uint16_t usSippPort) {
  return {"-sf",
          std::string(SIP_ADAPTER_SIPP_DIR) + "/" + pScenario,
          "-m",
          "1",
          "-i",
          "127.0.0.1",
          "-p",
          std::to_string(usSippPort),
          "-timeout",
          "15s",
          "-timeout_error",
          "-nostdin"};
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
class RunningAdapter : public ::testing::Test {
 protected:
  explicit RunningAdapter(
      const char* pAuthType = "DIGEST",
      const T_Qor_ServiceManagerNeighbours& neighbours = controller_test::FakeNeighbours())
      : world_(Config(port_, sippPort_, pAuthType), neighbours) {}
  void SetUp() override {
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    Qor_ComponentContainerGetInstance(&container_);
    ASSERT_NE(nullptr, container_->m_hSockets);
    ASSERT_NE(nullptr, container_->m_hLinkMonitor);
    Text address("127.0.0.1");
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ServiceManagerSetLineLocalAddress(world_.manager, 0, address.h));
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ServiceManagerSetLineProxyAddress(world_.manager, 0, address.h));
  }
  // Starts and waits for the report; the adapter, or null.
  T_Qor_HSipAdapter Start() {
    startCalled_ = Clock::now();
    EXPECT_EQ(e_Qor_Status_Success,
              Qor_StatusCode(Qor_SipAdapterStart(Reports::OnStarted, &reports_, 0)));
    EXPECT_TRUE(reports_.Wait([&] { return reports_.started > 0; }));
    return reports_.adapter;
  }
  void Stop(T_Qor_HSipAdapter adapter) {
    Qor_SipAdapterStop(&adapter, Reports::OnDone, &reports_);
    EXPECT_TRUE(reports_.Wait([&] { return reports_.done > 0; }));
  }
  // sipp plays the line's proxy from its own port.
  int RunSippAsProxy(const char* pScenario, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = SippArgs(pScenario, sippPort_);
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
    args.insert(args.end(), extra.begin(), extra.end());
    return RunSipp(args);
  }
  uint16_t port_ = FreeLoopbackPort();
  uint16_t sippPort_ = FreeLoopbackPort();
  World world_;
  T_Qor_ComponentContainer container_ = nullptr;
  Reports reports_;
  Clock::time_point startCalled_;
};

inline T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

// The adapter started before each test, held by the ServiceManager as the
// line's, with its link up; stopped after it, and its neighbours cleared.
class OnlineAdapter : public RunningAdapter {
 protected:
  using RunningAdapter::RunningAdapter;
  void SetUp() override {
    RunningAdapter::SetUp();
    adapter_ = Start();
    ASSERT_NE(nullptr, adapter_);
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetSipAdapter(world_.manager, adapter_));
    Qor_SipTimerListUseSources(adapter_, LinkUp, nullptr, adapter_->linkWait.fnClock);
  }
  void TearDown() override {
    if (adapter_ != nullptr) {
      Qor_ServiceManagerSetSipAdapter(world_.manager, nullptr);
      Stop(adapter_);
    }
    Qor_SipAdapterSetNeighbours(nullptr);
    RunningAdapter::TearDown();
  }
  T_Qor_HSipAdapter adapter_ = nullptr;
};

// What a page-mode MESSAGE reported: status and response code (0 without).
struct Outcome {
  std::mutex lock;
  std::vector<std::pair<T_Qor_Status, int>> results;
  static void OnResult(T_Qor_UserData user, T_Qor_Status status, T_Qor_HSipMessage hResponse) {
    auto* outcome = static_cast<Outcome*>(user);
    T_Qor_UInt16 code = 0;
    if (hResponse != nullptr) Qor_SipMessageGetStatusCode(hResponse, &code);
    std::lock_guard<std::mutex> guard(outcome->lock);
    outcome->results.emplace_back(status, code);
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return results.size();
  }
};

// The far end's scenarios for a page-mode MESSAGE and the one outcome each must give.
struct PageModeRow {
  const char* scenario;
  T_Qor_Status status;
  int code;
};
inline const PageModeRow kPageModeRows[] = {
    {"uas_ringing_then_ok.xml", e_Qor_Status_Success, 200},
    {"uas_challenge_then_ok.xml", e_Qor_Status_Success, 200},
    {"uas_challenge_twice.xml", e_Qor_Status_UnknownFailure, 407},
};

// Sends one MESSAGE through the line's proxy and waits for its outcome:
// the status and response code it reported (11 and 0 when none came), and
// checks that it came once. prepare may change the request before the send.
inline std::pair<T_Qor_Status, int> SendMessage(
    T_Qor_HSipAdapter adapter, const std::function<void()>& whileSent = {},
    const std::function<void(T_Qor_HSipRequest)>& prepare = {}) {
  Outcome outcome;
  T_Qor_HSipRequest hRequest = nullptr;
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRequestCreate(&hRequest, adapter));
  Text from("sip:alice@127.0.0.1"), to("sip:bob@127.0.0.1");
  EXPECT_EQ(e_Qor_Status_Success,
            Qor_SipRequestSetAddresses(hRequest, from.h, to.h, e_Qor_SipMethod_Message, to.h));
  if (prepare) prepare(hRequest);
  EXPECT_EQ(e_Qor_Status_Success,
            Qor_SipRequestSend(hRequest, Outcome::OnResult, &outcome, nullptr, nullptr));
  if (whileSent) whileSent();
  for (int i = 0; i < 500 && outcome.Count() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Qor_SipRequestDestroy(&hRequest);
  EXPECT_EQ(1u, outcome.Count());
  std::lock_guard<std::mutex> guard(outcome.lock);
  return outcome.results.empty() ? std::make_pair(T_Qor_Status{e_Qor_Status_UnknownFailure}, 0)
                                 : outcome.results[0];
}

// Sends a MESSAGE through the line's proxy to sipp playing the row's far
// end on usFarEnd; checks that the outcome came once, as the row says.
inline void SendPageModeMessage(T_Qor_HSipAdapter adapter, uint16_t usFarEnd,
                                const PageModeRow& row,
                                const std::function<void(T_Qor_HSipRequest)>& prepare = {}) {
  std::vector<std::string> args = SippArgs(row.scenario, usFarEnd);
  int exit = -1;
  std::thread sipp([&] { exit = RunSipp(args); });
  ASSERT_TRUE(WaitUntilListening(usFarEnd, false));
  const auto result = SendMessage(
      adapter, [&] { sipp.join(); }, prepare);
  EXPECT_EQ(0, exit) << row.scenario;
  EXPECT_EQ(row.status, result.first) << row.scenario;
  EXPECT_EQ(row.code, result.second) << row.scenario;
}

}  // namespace sip_adapter_test

#endif
