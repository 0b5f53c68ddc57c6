// The REGISTER client's test world: the ServiceManager with line 0 on
// 127.0.0.1 whose outbound proxy is a peer of the test on its own port,
// the SIP adapter running on it with the link up, and an owner that records
// every outcome and state a client reports.
#ifndef REG_CLIENT_TESTS_REG_CLIENT_WORLD_H
#define REG_CLIENT_TESTS_REG_CLIENT_WORLD_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "line_adapter.h"
#include "qor_sip_reg_client_private.h"
#include "qor_thread.h"
#include "sipp_run.h"

namespace reg_client_test {

using controller_test::Entry;
using controller_test::World;

// One outcome as a callback saw it: which callback, status, code, identities.
struct Outcome {
  char from;  // 'd' completion, 'l' listener
  T_Qor_Status status;
  T_Qor_UInt16 code;
  std::vector<std::string> identities;
};

// The owner of a client: records its reports; may destroy it when it ends.
struct Owner {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Outcome> outcomes;
  std::vector<T_Qor_Int32> states;
  int refreshQueries = 0;
  T_Qor_UInt8 refreshAnswer = 1;
  T_Qor_HSipRegClient* destroyOnEnd = nullptr;  // destroyed in its state-4 callback
  bool managerHeldAtEnd = false;  // the ServiceManager mutex was held in the state-4 callback

  static void Record(T_Qor_UserData user, char from, T_Qor_Status status, T_Qor_UInt16 code,
                     T_Qor_HString* ahIds, T_Qor_UInt32 count) {
    auto* owner = static_cast<Owner*>(user);
    Outcome outcome{from, status, code, {}};
    for (T_Qor_UInt32 i = 0; i < count; ++i) outcome.identities.push_back(AsciiOf(ahIds[i]));
    std::lock_guard<std::mutex> guard(owner->lock);
    owner->outcomes.push_back(outcome);
    owner->changed.notify_all();
  }
  static void OnDone(T_Qor_UserData user, T_Qor_Status status, T_Qor_UInt16 code,
                     T_Qor_HString* ahIds, T_Qor_UInt32 count) {
    Record(user, 'd', status, code, ahIds, count);
  }
  static void OnResult(T_Qor_UserData user, T_Qor_Status status, T_Qor_UInt16 code,
                       T_Qor_HString* ahIds, T_Qor_UInt32 count) {
    Record(user, 'l', status, code, ahIds, count);
  }
  static void OnState(T_Qor_UserData user, T_Qor_Int32 state) {
    auto* owner = static_cast<Owner*>(user);
    if (state == e_Qor_SipRegClient_Terminated) {
      T_Qor_Int32 count = 0;
      owner->managerHeldAtEnd =
          Qor_IsSuccess(Qor_MutexGetLockCount(Qor_SipRegClientManagerMutex(), &count)) && count > 0;
      if (owner->destroyOnEnd != nullptr) Qor_SipRegClientDestroy(owner->destroyOnEnd);
    }
    std::lock_guard<std::mutex> guard(owner->lock);
    owner->states.push_back(state);
    owner->changed.notify_all();
  }
  static void OnRefreshQuery(T_Qor_UserData user, T_Qor_UInt8* pbRefresh) {
    auto* owner = static_cast<Owner*>(user);
    std::lock_guard<std::mutex> guard(owner->lock);
    ++owner->refreshQueries;
    *pbRefresh = owner->refreshAnswer;
  }
  const T_Qor_SipRegClientListener* Listener() {
    static const T_Qor_SipRegClientListener listener{OnState, OnResult, OnRefreshQuery};
    return &listener;
  }
  // Waits (bounded) until the owner has heard uiCount outcomes; a copy of them.
  std::vector<Outcome> WaitOutcomes(size_t uiCount, int seconds = 15) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::seconds(seconds),
                     [&] { return outcomes.size() >= uiCount; });
    return outcomes;
  }
  bool WaitState(T_Qor_Int32 state, int seconds = 15) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(seconds), [&] {
      return std::find(states.begin(), states.end(), state) != states.end();
    });
  }
};

inline T_Qor_Status LinkUp(T_Qor_HSipAdapter, T_Qor_Bool* pbDown) {
  *pbDown = 0;
  return e_Qor_Status_Success;
}

// Line 0 on 127.0.0.1:usPort with its outbound proxy at 127.0.0.1:usProxyPort.
inline std::string LineConfig(uint16_t usPort, uint16_t usProxyPort, const char* pRel5,
                              const char* pAuthType) {
  return Entry("PrivateId", "alice@ostrel.test") + Entry("SipUserPassword", "pw") +
         Entry("SipPort", std::to_string(usPort)) + Entry("RegEventEnabled", "NO") +
         Entry("AuthenticationType", pAuthType) + Entry("ServerRel5Compliant", pRel5) +
         Entry("OutboundProxyPort", std::to_string(usProxyPort));
}

// The world with the adapter running; clients made by NewClient are
// destroyed before the adapter stops.
class RegClientWorld : public ::testing::Test {
 protected:
  explicit RegClientWorld(const char* pRel5 = "YES", const char* pAuthType = "DIGEST",
                          const std::string& extra = "")
      : world_(LineConfig(port_, proxyPort_, pRel5, pAuthType) + extra) {}
  void SetUp() override {
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    env_.pfnIsLinkDown = LinkUp;
    Qor_SipRegClientUseEnv(&env_);
    line_ = std::make_unique<LineAdapter>(world_.manager);
    adapter_ = line_->Get();
    ASSERT_NE(nullptr, adapter_);
  }
  void TearDown() override {
    for (T_Qor_HSipRegClient& hClient : clients_)
      if (hClient != nullptr) Qor_SipRegClientDestroy(&hClient);
    line_.reset();
    Qor_SipRegClientUseEnv(nullptr);
    Qor_SipRegClientUseKit(nullptr);
  }
  Owner& NewOwner() { return owners_.emplace_back(); }
  // A prepared client for alice on line 0, registered to "ostrel.test".
  T_Qor_HSipRegClient& NewClient(T_Qor_Int32 iExpires,
                                 const char* pIdentity = "sip:alice@ostrel.test") {
    clients_.push_back(nullptr);
    T_Qor_HSipRegClient& hClient = clients_.back();
    EXPECT_EQ(e_Qor_Status_Success, Qor_SipRegClientCreate(&hClient, adapter_));
    Text identity(pIdentity), registrar("ostrel.test");
    EXPECT_EQ(e_Qor_Status_Success, Qor_SipRegClientSetLineId(hClient, 0));
    EXPECT_EQ(e_Qor_Status_Success,
              Qor_SipRegClientPrepare(hClient, identity.h, identity.h, registrar.h));
    EXPECT_EQ(e_Qor_Status_Success, Qor_SipRegClientSetExpires(hClient, iExpires));
    return hClient;
  }
  uint16_t port_ = FreeLoopbackPort();
  uint16_t proxyPort_ = FreeLoopbackPort();
  World world_;
  T_Qor_SipRegClientEnv env_ = Qor_SipRegClientEnvOf();
  std::unique_ptr<LineAdapter> line_;
  T_Qor_HSipAdapter adapter_ = nullptr;
  std::deque<Owner> owners_;  // outlive the clients, which report to them until destroyed
  std::deque<T_Qor_HSipRegClient> clients_;
};

}  // namespace reg_client_test

#endif
