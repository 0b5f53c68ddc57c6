// REFER inside a session's dialog, for the tests against a real far end:
// what the session and the REFER's owner heard (the REFER's outcome, the
// sipfrag text of each NOTIFY of its implicit subscription, what its
// listeners heard; callbacks come on the SIP thread, so the texts are
// guarded), and a fixture with line 0 on 127.0.0.1 whose proxy is the far
// end, a session manager, an event manager and one prepared subscription.
#ifndef REFER_SESSION_H
#define REFER_SESSION_H

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "event_line.h"
#include "qor_event_manager.h"
#include "qor_string.h"
#include "session_call.h"

struct ReferHeard : SessionHeard {
  T_Qor_HEventManager hManager = nullptr;
  // The outcome with the answer the manager kept for it, as its owner reads it then.
  static void OnResult(T_Qor_HEventSubscription hSubscription, T_Qor_UserData user,
                       T_Qor_Status status) {
    auto* self = static_cast<ReferHeard*>(user);
    std::string heard = "result " + std::to_string(Qor_StatusCode(status));
    T_Qor_UInt16 usCode = 0;
    T_Qor_HString hReason = nullptr;
    if (Qor_IsSuccess(
            Qor_EventManagerGetLastResponse(self->hManager, hSubscription, &usCode, &hReason))) {
      std::string reason;
      Qor_StringConvertStringToUtf8Text(hReason, &reason);
      heard += " " + std::to_string(usCode) + " " + reason;
    }
    Qor_StringDestroy(&hReason);
    self->Add(heard);
  }
  static void OnNotify(T_Qor_HEventSubscription, const T_Qor_EventBody* pBody, T_Qor_UserData user,
                       T_Qor_Status*) {
    auto* self = static_cast<ReferHeard*>(user);
    T_Qor_HString hText = nullptr;
    std::string text;
    if (Qor_IsSuccess(Qor_EventManagerGetSipfragText(self->hManager, pBody, &hText)))
      Qor_StringConvertStringToUtf8Text(hText, &text);
    Qor_StringDestroy(&hText);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    self->Add("notify " + text);
  }
  static void OnListener(T_Qor_HEventSubscription, T_Qor_UserData user, T_Qor_Status code) {
    static_cast<ReferHeard*>(user)->Add("listener " + std::to_string(Qor_StatusCode(code)));
  }
};

class ReferSession : public EventManagerWithSessions {
 protected:
  explicit ReferSession(const char* pcPeerAddress = "127.0.0.1")
      : EventManagerWithSessions(pcPeerAddress) {}
  void SetUp() override {
    EventManagerWithSessions::SetUp();
    if (HasFatalFailure()) return;
    heard_.hManager = manager_;
    ASSERT_EQ(e_Qor_Status_Success, Qor_EventManagerCreateSubscription(manager_, &sub_));
  }
  void TearDown() override {
    if (line_ == nullptr) return;
    {
      Qor_MutexGuard lock(hMutex_);
      if (sub_ != nullptr) Qor_EventManagerReleaseSubscription(manager_, sub_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EventManagerWithSessions::TearDown();
  }
  T_Qor_Status Set(T_Qor_Int32 eParam, const std::string& value) {
    Text text(value);
    return Qor_StatusCode(
        Qor_EventManagerSetSubscriptionParam(manager_, sub_, eParam, nullptr, text.h));
  }
  // The REFER, with a listener on it once it is sent.
  T_Qor_Status Refer() {
    Qor_MutexGuard lock(hMutex_);
    const T_Qor_Status status = Qor_StatusCode(Qor_EventManagerRefer(
        manager_, sub_, nullptr, ReferHeard::OnResult, ReferHeard::OnNotify, &heard_));
    T_Qor_UInt16 usId = 0;
    if (status == 10)
      Qor_EventManagerAddSubscriptionListener(manager_, sub_, ReferHeard::OnListener, &heard_,
                                              &usId);
    return status;
  }
  // A session to bob at the far end, not yet started.
  T_Qor_HSession NewSession() {
    Qor_MutexGuard lock(hMutex_);
    return NewSessionTo(sessions_,
                        "sip:bob@" + std::string(peerAddress_) + ":" + std::to_string(peerPort_),
                        &heard_, ConnectedEndedListener<ReferHeard>());
  }
  // The REFER in the session's dialog, to the target, as alice.
  void ReferTo(T_Qor_HSession h, const std::string& target) {
    EXPECT_EQ(10, Set(e_Qor_EventParam_ModeRefer, "x"));
    EXPECT_EQ(10, Set(e_Qor_EventParam_ReferTo, "<" + target + ">"));
    EXPECT_EQ(10, Set(e_Qor_EventParam_ReferredBy, "<sip:alice@127.0.0.1>"));
    EXPECT_EQ(10, Qor_StatusCode(Qor_EventManagerSetExtraHeaders(manager_, sub_, h)));
    EXPECT_EQ(10, Refer());
  }

  T_Qor_HEventSubscription sub_ = nullptr;
  ReferHeard heard_;
};

#endif
