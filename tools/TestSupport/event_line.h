// The event manager's tests run on a line: the controller's test world,
// line 0 on 127.0.0.1 (identity sip:alice@127.0.0.1) with its SIP adapter started (the peer's port
// as its proxy) and the subscription routing installed, and an event manager on it; or the
// same with a session manager beneath it, whose sessions the line makes to a peer.
#ifndef EVENT_LINE_H
#define EVENT_LINE_H

#include <gtest/gtest.h>

#include <memory>

#include "line_adapter.h"
#include "qor_event_manager.h"
#include "qor_session_manager.h"
#include "qor_sip_call.h"
#include "qor_sip_subscription.h"
#include "session_call.h"
#include "sipp_run.h"

class EventManagerOnALine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    Qor_SipSubscriptionInstallRouting();
    line_ = std::make_unique<LineAdapter>(world_.manager);
    ASSERT_NE(line_->Get(), nullptr);
    Qor_SipAdapterUseLinkSource(
        line_->Get(), [](T_Qor_UserData) -> T_Qor_Bool { return 1; }, nullptr);
    ASSERT_EQ(e_Qor_Status_Success, Qor_EventManagerCreate(&manager_));
  }
  void TearDown() override {
    Qor_EventManagerDestroy(&manager_);
    if (line_ != nullptr) {
      EXPECT_TRUE(line_->Stop());
    }
  }

  uint16_t port_ = FreeLoopbackPort();      // the line's SIP port
  uint16_t peerPort_ = FreeLoopbackPort();  // the line's proxy: sipp or kamailio, when running
  // The tests' local identity is line 0's: subscriptions go on its line.
  controller_test::World world_{LineAdapterConfig(port_, peerPort_) +
                                controller_test::PuidListEntry({"sip:alice@127.0.0.1"})};
  std::unique_ptr<LineAdapter> line_;
  T_Qor_HEventManager manager_ = nullptr;
};

// The session manager comes first, as the ServiceManager makes them: the
// event manager's dialog event package follows its sessions. Sessions go
// without NAT discovery from alice with PCMA over WLAN.
class EventManagerWithSessions : public ::testing::Test {
 protected:
  // The far end, which is the line's proxy, at this address and peerPort_.
  explicit EventManagerWithSessions(const char* pcPeerAddress = "127.0.0.1")
      : peerAddress_(pcPeerAddress) {}
  void SetUp() override {
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    Qor_SipCallInstallRouting();
    Qor_SipSubscriptionInstallRouting();
    line_ = std::make_unique<LineAdapter>(world_.manager, "127.0.0.1", peerAddress_);
    ASSERT_NE(line_->Get(), nullptr);
    Qor_SipAdapterUseLinkSource(
        line_->Get(), [](T_Qor_UserData) -> T_Qor_Bool { return 1; }, nullptr);
    Qor_ServiceManagerSetLineNatType(world_.manager, 0, 0);
    Qor_ServiceManagerGetMutex(world_.manager, &hMutex_);
    ASSERT_EQ(e_Qor_Status_Success, Qor_SessionManagerCreate(&sessions_));
    ASSERT_EQ(e_Qor_Status_Success, Qor_EventManagerCreate(&manager_));
  }
  void TearDown() override {
    if (line_ == nullptr) return;
    {
      Qor_MutexGuard lock(hMutex_);
      Qor_EventManagerDestroy(&manager_);
      Qor_SessionManagerDestroy(&sessions_);
    }
    EXPECT_TRUE(line_->Stop());
  }

  const char* peerAddress_;
  uint16_t port_ = FreeLoopbackPort();      // the line's SIP port
  uint16_t peerPort_ = FreeLoopbackPort();  // the line's proxy: the session's far end
  controller_test::World world_{LineAdapterConfig(port_, peerPort_) +
                                    controller_test::PuidListEntry({"sip:alice@127.0.0.1"}) +
                                    controller_test::Entry("AudioCodecs", "PCMA;") +
                                    controller_test::IpCanEntry("WLAN"),
                                SessionNeighbours()};
  std::unique_ptr<LineAdapter> line_;
  T_Qor_Mutex hMutex_ = nullptr;
  T_Qor_HSessionManager sessions_ = nullptr;
  T_Qor_HEventManager manager_ = nullptr;
};

#endif
