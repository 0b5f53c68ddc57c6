// The event manager through the running SIP adapter and the real kit, with
// sipp as notifier behind the line's proxy port and as watcher in front of
// the line's SIP port: NOTIFY after and before the 200, a broken body
// answered 400 with the subscription intact, unsubscribe from inside the
// NOTIFY callback, 423 re-sent with Min-Expires, 503 with Retry-After, 481
// to a refresh, an RLMI multipart NOTIFY read part by part, and incoming
// SUBSCRIBE and REFER served or refused.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "line_adapter.h"
#include "qor_event_manager.h"
#include "qor_sip_subscription.h"
#include "sipp_run.h"
#include "wait_until.h"

namespace {

using controller_test::World;

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

std::string Take(T_Qor_HString* ph) {
  std::string text;
  if (*ph != nullptr) Qor_StringConvertStringToUtf8Text(*ph, &text);
  Qor_StringDestroy(ph);
  return text;
}

// What the subscriber heard; its NOTIFY callback reads message summaries and
// RLMI parts, and may unsubscribe from inside.
struct Subscriber {
  std::mutex lock;
  std::condition_variable changed;
  T_Qor_HEventManager hManager = nullptr;
  std::vector<T_Qor_Status> results, unsubscribed, listened;
  std::vector<T_Qor_UInt32> newCounts;
  std::vector<std::string> rlmi;  // "type charset" per part
  int iNotifies = 0;
  bool bUnsubscribeInCallback = false;

  template <typename Pred>
  bool Wait(Pred pred) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), pred);
  }
  void Push(std::vector<T_Qor_Status>* pList, T_Qor_Status status) {
    std::lock_guard<std::mutex> guard(lock);
    pList->push_back(status);
    changed.notify_all();
  }
  static void OnResult(T_Qor_HEventSubscription, T_Qor_UserData user, T_Qor_Status status) {
    auto* self = static_cast<Subscriber*>(user);
    self->Push(&self->results, status);
  }
  static void OnUnsubscribed(T_Qor_HEventSubscription, T_Qor_UserData user, T_Qor_Status status) {
    auto* self = static_cast<Subscriber*>(user);
    self->Push(&self->unsubscribed, status);
  }
  static void OnListener(T_Qor_HEventSubscription, T_Qor_UserData user, T_Qor_Status code) {
    auto* self = static_cast<Subscriber*>(user);
    self->Push(&self->listened, code);
  }
  static void OnNotify(T_Qor_HEventSubscription hSubscription, const T_Qor_EventBody* pBody,
                       T_Qor_UserData user, T_Qor_Status*) {
    auto* self = static_cast<Subscriber*>(user);
    T_Qor_Int32 eType = -1;
    Qor_EventManagerGetBodyType(self->hManager, pBody, &eType);
    T_Qor_UInt32 uiNew = 0, uiParts = 0;
    std::vector<std::string> parts;
    if (eType == e_Qor_EventBody_MessageSummary)
      Qor_EventManagerGetNewMessages(self->hManager, pBody, 0, &uiNew);
    if (eType == e_Qor_EventBody_MultipartRelated && Qor_IsSuccess(Qor_EventManagerGetRlmiPartCount(pBody, &uiParts))) {
      for (T_Qor_UInt32 i = 0; i < uiParts; ++i) {
        T_Qor_Int32 ePart = -1;
        T_Qor_HString hText = nullptr, hCharset = nullptr;
        Qor_EventManagerGetRlmiPart(pBody, i, &ePart, &hText, &hCharset);
        const std::string text = Take(&hText);
        parts.push_back(std::to_string(ePart) + " " + Take(&hCharset) + " " +
                        (text.find("<") == 0 ? "xml" : "?"));
      }
    }
    if (self->bUnsubscribeInCallback) {
      self->bUnsubscribeInCallback = false;
      EXPECT_EQ(e_Qor_Status_Success,
                Qor_EventManagerUnsubscribe(self->hManager, hSubscription, OnUnsubscribed, nullptr, self));
    }
    std::lock_guard<std::mutex> guard(self->lock);
    ++self->iNotifies;
    if (eType == e_Qor_EventBody_MessageSummary) self->newCounts.push_back(uiNew);
    self->rlmi.insert(self->rlmi.end(), parts.begin(), parts.end());
    self->changed.notify_all();
  }
};

class EventManagerThroughSipp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) {
      GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    }
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    Qor_SipSubscriptionInstallRouting();
    line_ = std::make_unique<LineAdapter>(world_.manager);
    ASSERT_NE(line_->Get(), nullptr);
    Qor_SipAdapterUseLinkSource(line_->Get(), LinkUp, nullptr);
    ASSERT_EQ(e_Qor_Status_Success, Qor_EventManagerCreate(&manager_));
    subscriber_.hManager = manager_;
  }
  void TearDown() override {
    Qor_EventManagerDestroy(&manager_);
    if (line_ != nullptr) {
      EXPECT_TRUE(line_->Stop());
    }
  }

  std::vector<std::string> SippArgs(const char* pcScenario) {
    return {"-sf", std::string(EVENT_SIPP_DIR) + "/" + pcScenario, "-m", "1", "-i", "127.0.0.1",
            "-p", std::to_string(sippPort_), "-timeout", "15s", "-timeout_error", "-nostdin"};
  }
  // sipp as notifier on the proxy port, listening when this returns.
  std::thread Notifier(std::vector<std::string> args, int* piExit) {
    std::thread sipp([args, piExit] { *piExit = RunSipp(args); });
    EXPECT_TRUE(WaitUntilListening(sippPort_, false));
    return sipp;
  }
  std::thread Notifier(const char* pcScenario, int* piExit) { return Notifier(SippArgs(pcScenario), piExit); }
  int Watcher(const char* pcScenario) {
    std::vector<std::string> args = SippArgs(pcScenario);
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
    return RunSipp(args);
  }

  void Set(T_Qor_Int32 eParam, const char* pcValue) {
    Text value(pcValue);
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_EventManagerSetSubscriptionParam(manager_, sub_, eParam, nullptr, value.h));
  }
  std::string Get(T_Qor_Int32 eParam) {
    T_Qor_HString hValue = nullptr;
    Qor_EventManagerGetSubscriptionParam(manager_, sub_, eParam, &hValue);
    return Take(&hValue);
  }
  void Subscribe(const char* pcEvent, const char* pcExpires = "3600") {
    ASSERT_EQ(e_Qor_Status_Success, Qor_EventManagerCreateSubscription(manager_, &sub_));
    Set(e_Qor_EventParam_TargetUri, "<sip:vm@127.0.0.1>");
    Set(e_Qor_EventParam_LocalUri, "<sip:alice@127.0.0.1>");
    Set(e_Qor_EventParam_Event, pcEvent);
    Set(e_Qor_EventParam_Expires, pcExpires);
    Set(e_Qor_EventParam_Privacy, "none");
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_EventManagerSubscribe(manager_, sub_, nullptr, Subscriber::OnResult,
                                        Subscriber::OnNotify, &subscriber_));
    T_Qor_UInt16 usId = 0;
    ASSERT_EQ(e_Qor_Status_Success, Qor_EventManagerAddSubscriptionListener(
                                        manager_, sub_, Subscriber::OnListener, &subscriber_, &usId));
  }
  void Unsubscribe() {
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_EventManagerUnsubscribe(manager_, sub_, Subscriber::OnUnsubscribed, nullptr, &subscriber_));
  }

  uint16_t port_ = FreeLoopbackPort();
  uint16_t sippPort_ = FreeLoopbackPort();
  World world_{LineAdapterConfig(port_, sippPort_)};
  std::unique_ptr<LineAdapter> line_;
  T_Qor_HEventManager manager_ = nullptr;
  T_Qor_HEventSubscription sub_ = nullptr;
  Subscriber subscriber_;
};

// 200 first: no result callback, the granted 600 s lowers the expiry; a count
// beyond 32 bits is answered 400 and the subscription goes on.
TEST_F(EventManagerThroughSipp, NotifyAfterThe200AndABrokenBodyLosesNothing) {
  int iExit = -1;
  std::thread sipp = Notifier("uas_notify_after_200.xml", &iExit);
  Subscribe("message-summary");
  ASSERT_TRUE(subscriber_.Wait([&] { return subscriber_.iNotifies >= 2; }));
  EXPECT_EQ("600", Get(e_Qor_EventParam_Expires));
  Unsubscribe();
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.unsubscribed.empty(); }));
  sipp.join();
  EXPECT_EQ(0, iExit);
  EXPECT_EQ((std::vector<T_Qor_UInt32>{2, 3}), subscriber_.newCounts);
  EXPECT_TRUE(subscriber_.results.empty());
  EXPECT_EQ((std::vector<T_Qor_Status>{10}), subscriber_.unsubscribed);
  EXPECT_EQ((std::vector<T_Qor_Status>{54}), subscriber_.listened);
}

// NOTIFY first: the 200 reports 10; the notifier's "terminated" ends it (54).
TEST_F(EventManagerThroughSipp, NotifyBeforeThe200ReportsTheResult) {
  int iExit = -1;
  std::thread sipp = Notifier("uas_notify_before_200.xml", &iExit);
  Subscribe("message-summary");
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.listened.empty(); }));
  sipp.join();
  EXPECT_EQ(0, iExit);
  EXPECT_EQ((std::vector<T_Qor_Status>{10}), subscriber_.results);
  EXPECT_EQ((std::vector<T_Qor_UInt32>{5}), subscriber_.newCounts);
  EXPECT_EQ((std::vector<T_Qor_Status>{54}), subscriber_.listened);
}

TEST_F(EventManagerThroughSipp, UnsubscribeInsideTheNotifyCallbackGoesAfterTheAnswer) {
  subscriber_.bUnsubscribeInCallback = true;
  int iExit = -1;
  std::thread sipp = Notifier("uas_accept.xml", &iExit);
  Subscribe("message-summary");
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.unsubscribed.empty(); }));
  sipp.join();
  EXPECT_EQ(0, iExit) << "sipp missed the un-SUBSCRIBE";
  EXPECT_EQ((std::vector<T_Qor_Status>{10}), subscriber_.unsubscribed);
}

// A refusal that asks for a retry: the request goes again in a new dialog
// (a second sipp answers it) and the record stays.
struct Retry {
  const char* scenario;
  const char* retry;  // the key of uas_503.xml
  const char* expires;  // the record's expiry once the refusal was handled
};
class RetriedSubscribe : public EventManagerThroughSipp, public ::testing::WithParamInterface<Retry> {};

TEST_P(RetriedSubscribe, GoesAgainAndIsServed) {
  std::vector<std::string> args = SippArgs(GetParam().scenario);
  args.insert(args.end(), {"-key", "retry", GetParam().retry});
  int iFirst = -1, iSecond = -1;
  std::thread first = Notifier(args, &iFirst);
  Subscribe("message-summary");
  first.join();
  ASSERT_EQ(0, iFirst);
  EXPECT_TRUE(WaitUntil([&] { return Get(e_Qor_EventParam_Expires) == GetParam().expires; }));
  std::thread second = Notifier("uas_accept.xml", &iSecond);
  ASSERT_TRUE(subscriber_.Wait([&] { return subscriber_.iNotifies >= 1; }));
  EXPECT_EQ("600", Get(e_Qor_EventParam_Expires));
  Unsubscribe();
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.unsubscribed.empty(); }));
  second.join();
  EXPECT_EQ(0, iSecond);
  EXPECT_TRUE(subscriber_.results.empty());
}

INSTANTIATE_TEST_SUITE_P(
    EventManager, RetriedSubscribe,
    ::testing::Values(Retry{"uas_423.xml", "0", "1800"}, Retry{"uas_503.xml", "1", "3600"}));

TEST_F(EventManagerThroughSipp, TooLongRetryAfterEndsTheSubscription) {
  std::vector<std::string> args = SippArgs("uas_503.xml");
  args.insert(args.end(), {"-key", "retry", "31"});
  int iExit = -1;
  std::thread sipp = Notifier(args, &iExit);
  Subscribe("message-summary");
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.listened.empty(); }));
  sipp.join();
  EXPECT_EQ((std::vector<T_Qor_Status>{11}), subscriber_.results);
  EXPECT_EQ((std::vector<T_Qor_Status>{11}), subscriber_.listened);
}

// The notifier lost the dialog: its 481 to the adapter's refresh brings a
// new SUBSCRIBE in a new dialog.
TEST_F(EventManagerThroughSipp, A481ToARefreshSubscribesAgain) {
  int iFirst = -1, iSecond = -1;
  std::thread first = Notifier("uas_481_refresh.xml", &iFirst);
  Subscribe("message-summary");
  first.join();
  ASSERT_EQ(0, iFirst);
  std::thread second = Notifier("uas_accept.xml", &iSecond);
  ASSERT_TRUE(subscriber_.Wait([&] { return subscriber_.iNotifies >= 2; }));
  Unsubscribe();
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.unsubscribed.empty(); }));
  second.join();
  EXPECT_EQ(0, iSecond);
}

TEST_F(EventManagerThroughSipp, RlmiMultipartNotifyIsReadPartByPart) {
  int iExit = -1;
  std::thread sipp = Notifier("uas_rlmi.xml", &iExit);
  Subscribe("presence");
  ASSERT_TRUE(subscriber_.Wait([&] { return subscriber_.iNotifies >= 1; }));
  sipp.join();
  EXPECT_EQ(0, iExit);
  EXPECT_EQ((std::vector<std::string>{"8 \"UTF-8\" xml", "1 \"UTF-8\" xml"}), subscriber_.rlmi);
}

// ---- Serving -----------------------------------------------------------------------------------

TEST_F(EventManagerThroughSipp, RequestsNoHandlerTakesAreRefused) {
  EXPECT_EQ(0, Watcher("uac_unserved.xml"));
}

// A handler that accepts every x-test SUBSCRIBE and notifies from the test.
struct Server {
  std::mutex lock;
  std::condition_variable changed;
  T_Qor_HEventSubscription hSubscription = nullptr;
  std::vector<T_Qor_Status> listened;
  static void OnRequest(T_Qor_HEventSubscription hSubscription, T_Qor_Int32, T_Qor_Bool,
                        T_Qor_UserData user, T_Qor_UInt16* pusCode) {
    auto* self = static_cast<Server*>(user);
    *pusCode = 200;
    std::lock_guard<std::mutex> guard(self->lock);
    self->hSubscription = hSubscription;
    self->changed.notify_all();
  }
  static void OnListener(T_Qor_HEventSubscription hSubscription, T_Qor_UserData user, T_Qor_Status code) {
    auto* self = static_cast<Server*>(user);
    Qor_EventManagerSetNotifyState(hSubscription, 3, 4, 0);
    Qor_EventManagerSendNotify(hSubscription, nullptr, nullptr);
    std::lock_guard<std::mutex> guard(self->lock);
    self->listened.push_back(code);
    self->changed.notify_all();
  }
};

TEST_F(EventManagerThroughSipp, ServedSubscriptionIsCappedNotifiedAndEnded) {
  Server server;
  T_Qor_UInt16 usId = 0;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_EventManagerAddHandler(manager_, Server::OnRequest, nullptr, 1, nullptr, 0, &server, &usId));
  EXPECT_EQ(2, usId);
  int iExit = -1;
  std::thread sipp([&] { iExit = Watcher("uac_served.xml"); });
  {
    std::unique_lock<std::mutex> guard(server.lock);
    ASSERT_TRUE(server.changed.wait_for(guard, std::chrono::seconds(10),
                                        [&] { return server.hSubscription != nullptr; }));
  }
  T_Qor_UInt16 usListener = 0;
  Text type("application/x-test"), body("x-test-body");
  {
    T_Qor_Mutex hMutex = nullptr;
    Qor_ServiceManagerGetMutex(world_.manager, &hMutex);
    Qor_MutexLock(hMutex);  // the handler's answer has gone once the lock is free
    EXPECT_EQ(e_Qor_Status_Success, Qor_EventManagerAddSubscriptionListener(
                                        manager_, server.hSubscription, Server::OnListener, &server,
                                        &usListener));
    EXPECT_EQ(e_Qor_Status_Success, Qor_EventManagerSetNotifyBody(server.hSubscription, type.h, body.h));
    EXPECT_EQ(e_Qor_Status_Success, Qor_EventManagerSetNotifyState(server.hSubscription, 1, 0, 0));
    EXPECT_EQ(e_Qor_Status_Success, Qor_EventManagerSendNotify(server.hSubscription, nullptr, nullptr));
    Qor_MutexUnlock(hMutex);
  }
  sipp.join();
  EXPECT_EQ(0, iExit);
  std::unique_lock<std::mutex> guard(server.lock);
  ASSERT_TRUE(server.changed.wait_for(guard, std::chrono::seconds(5), [&] { return !server.listened.empty(); }));
  EXPECT_EQ(11, server.listened[0]);
}

}  // namespace
