// The event manager through the running SIP adapter and the real kit, with
// sipp as notifier behind the line's proxy port and as watcher in front of
// the line's SIP port: NOTIFY after and before the 200 (and before the
// un-SUBSCRIBE's, or before a refusal read with the result), a broken body
// answered 400 with the subscription intact, a listener that destroys the
// manager when told the end, unsubscribe from inside the NOTIFY callback,
// 423 re-sent with Min-Expires, 503 with Retry-After, 481 to a refresh, a
// NOTIFY in a dialog left for a re-send answered 481, an
// RLMI multipart NOTIFY read part by part, and incoming SUBSCRIBE and REFER
// served or refused (the dialog event package's watchers have tests of
// their own).
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <filesystem>

#include "event_line.h"
#include "event_text.h"
#include "peer_process.h"
#include "wait_until.h"

namespace {

// What the subscriber heard; its NOTIFY callback reads message summaries and
// RLMI parts, and may unsubscribe from inside.
struct Subscriber {
  std::mutex lock;
  std::condition_variable changed;
  T_Qor_HEventManager hManager = nullptr;
  std::vector<T_Qor_Status> results, unsubscribed, listened, refreshed;
  std::vector<T_Qor_UInt16> resultCodes;  // the last response read with each result; 0 none
  std::vector<T_Qor_UInt32> endCauses;  // as the listeners read them
  std::vector<T_Qor_UInt32> newCounts;
  std::vector<std::string> rlmi;  // "type charset" per part
  int iNotifies = 0;
  bool bUnsubscribeInCallback = false;
  bool bDisableRefreshInCallback = false;
  // Set: the listener destroys the manager (this handle) once told the end,
  // as a line that goes offline on that news does.
  T_Qor_HEventManager* phDestroyWhenEnded = nullptr;

  template <typename Pred>
  bool Wait(Pred pred) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), pred);
  }
  void Push(std::vector<T_Qor_Status>* pList, T_Qor_Status status) {
    std::lock_guard<std::mutex> guard(lock);
    pList->push_back(status);
    changed.notify_all();
  }
  static void OnResult(T_Qor_HEventSubscription hSubscription, T_Qor_UserData user,
                       T_Qor_Status status) {
    auto* self = static_cast<Subscriber*>(user);
    T_Qor_UInt16 usCode = 0;
    T_Qor_HString hReason = nullptr;
    Qor_EventManagerGetLastResponse(self->hManager, hSubscription, &usCode, &hReason);
    Qor_StringDestroy(&hReason);
    {
      std::lock_guard<std::mutex> guard(self->lock);
      self->resultCodes.push_back(usCode);
    }
    self->Push(&self->results, status);
  }
  static void OnUnsubscribed(T_Qor_HEventSubscription, T_Qor_UserData user, T_Qor_Status status) {
    auto* self = static_cast<Subscriber*>(user);
    self->Push(&self->unsubscribed, status);
  }
  static void OnRefreshed(T_Qor_HEventSubscription, T_Qor_UserData user, T_Qor_Status status) {
    auto* self = static_cast<Subscriber*>(user);
    self->Push(&self->refreshed, status);
  }
  static void OnListener(T_Qor_HEventSubscription hSubscription, T_Qor_UserData user,
                         T_Qor_Status code) {
    auto* self = static_cast<Subscriber*>(user);
    T_Qor_UInt32 uiCause = 0;
    if (Qor_IsSuccess(Qor_EventManagerGetSubscriptionState(hSubscription, &uiCause))) {
      std::lock_guard<std::mutex> guard(self->lock);
      self->endCauses.push_back(uiCause);
    }
    if (self->phDestroyWhenEnded != nullptr) {
      Qor_EventManagerDestroy(self->phDestroyWhenEnded);
      self->hManager = nullptr;
    }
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
    if (eType == e_Qor_EventBody_MultipartRelated &&
        Qor_IsSuccess(Qor_EventManagerGetRlmiPartCount(pBody, &uiParts))) {
      for (T_Qor_UInt32 i = 0; i < uiParts; ++i) {
        T_Qor_Int32 ePart = -1;
        T_Qor_HString hText = nullptr, hCharset = nullptr;
        Qor_EventManagerGetRlmiPart(pBody, i, &ePart, &hText, &hCharset);
        const std::string text = TakeText(&hText);
        parts.push_back(std::to_string(ePart) + " " + TakeText(&hCharset) + " " +
                        (text.find("<") == 0 ? "xml" : "?"));
      }
    }
    if (self->bDisableRefreshInCallback) {
      self->bDisableRefreshInCallback = false;
      EXPECT_EQ(e_Qor_Status_Success, Qor_EventManagerDisableAutoRefresh(hSubscription));
    }
    if (self->bUnsubscribeInCallback) {
      self->bUnsubscribeInCallback = false;
      EXPECT_EQ(e_Qor_Status_Success, Qor_EventManagerUnsubscribe(self->hManager, hSubscription,
                                                                  OnUnsubscribed, nullptr, self));
    }
    std::lock_guard<std::mutex> guard(self->lock);
    ++self->iNotifies;
    if (eType == e_Qor_EventBody_MessageSummary) self->newCounts.push_back(uiNew);
    self->rlmi.insert(self->rlmi.end(), parts.begin(), parts.end());
    self->changed.notify_all();
  }
};

class EventManagerThroughSipp : public EventManagerOnALine {
 protected:
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) {
      GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    }
    EventManagerOnALine::SetUp();
    subscriber_.hManager = manager_;
  }

  std::vector<std::string> SippArgs(const char* pcScenario) {
    return SippScenarioArgs(std::string(EVENT_SIPP_DIR) + "/" + pcScenario, peerPort_);
  }
  // sipp as notifier on the proxy port, listening when this returns.
  std::thread Notifier(std::vector<std::string> args, int* piExit) {
    std::thread sipp([args, piExit] { *piExit = RunSipp(args); });
    EXPECT_TRUE(WaitUntilListening(peerPort_, false));
    return sipp;
  }
  std::thread Notifier(const char* pcScenario, int* piExit) {
    return Notifier(SippArgs(pcScenario), piExit);
  }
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
    return TakeText(&hValue);
  }
  void Prepare(const char* pcEvent, const char* pcExpires = "3600") {
    ASSERT_EQ(e_Qor_Status_Success, Qor_EventManagerCreateSubscription(manager_, &sub_));
    Set(e_Qor_EventParam_TargetUri, "<sip:vm@127.0.0.1>");
    Set(e_Qor_EventParam_LocalUri, "<sip:alice@127.0.0.1>");
    Set(e_Qor_EventParam_Event, pcEvent);
    Set(e_Qor_EventParam_Expires, pcExpires);
    Set(e_Qor_EventParam_Privacy, "none");
  }
  void Subscribe(const char* pcEvent, const char* pcExpires = "3600") {
    Prepare(pcEvent, pcExpires);
    Send();
  }
  void Send() {
    // The listener is in place before any answer is handled, as for a
    // subscriber that runs under the ServiceManager mutex.
    T_Qor_Mutex hMutex = nullptr;
    Qor_ServiceManagerGetMutex(world_.manager, &hMutex);
    Qor_MutexLock(hMutex);
    EXPECT_EQ(e_Qor_Status_Success,
              Qor_EventManagerSubscribe(manager_, sub_, nullptr, Subscriber::OnResult,
                                        Subscriber::OnNotify, &subscriber_));
    T_Qor_UInt16 usId = 0;
    EXPECT_EQ(e_Qor_Status_Success,
              Qor_EventManagerAddSubscriptionListener(manager_, sub_, Subscriber::OnListener,
                                                      &subscriber_, &usId));
    Qor_MutexUnlock(hMutex);
  }
  void Unsubscribe() {
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_EventManagerUnsubscribe(manager_, sub_, Subscriber::OnUnsubscribed, nullptr,
                                          &subscriber_));
  }

  T_Qor_HEventSubscription sub_ = nullptr;
  Subscriber subscriber_;
};

// 200 first: no result callback, the granted 600 s lowers the expiry; a count
// beyond 32 bits is answered 400 and the subscription goes on.
TEST_F(EventManagerThroughSipp, NotifyAfterThe200AndABrokenBodyLosesNothing) {
  int iExit = -1;
  JoiningThread sipp = Notifier("uas_notify_after_200.xml", &iExit);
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
  JoiningThread sipp = Notifier("uas_notify_before_200.xml", &iExit);
  Subscribe("message-summary");
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.listened.empty(); }));
  sipp.join();
  EXPECT_EQ(0, iExit);
  EXPECT_EQ((std::vector<T_Qor_Status>{10}), subscriber_.results);
  EXPECT_EQ((std::vector<T_Qor_UInt32>{5}), subscriber_.newCounts);
  EXPECT_EQ((std::vector<T_Qor_Status>{54}), subscriber_.listened);
}

// A NOTIFY may come before the answer to the request it follows (RFC 6665
// 4.1.2.4): a "pending" one before the 200 to the SUBSCRIBE, which then
// reports 10, and the "terminated" one before the 200 to the
// un-SUBSCRIBE. Each is accepted (sipp fails on any other answer).
TEST_F(EventManagerThroughSipp, NotifiesBeforeTheirAnswersAreAccepted) {
  int iExit = -1;
  JoiningThread sipp = Notifier("uas_notify_before_answers.xml", &iExit);
  Subscribe("message-summary");
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.newCounts.empty(); }));
  EXPECT_EQ((std::vector<T_Qor_Status>{10}), subscriber_.results);
  Unsubscribe();
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.unsubscribed.empty(); }));
  sipp.join();
  EXPECT_EQ(0, iExit);
  EXPECT_EQ(3, subscriber_.iNotifies);
  EXPECT_EQ((std::vector<T_Qor_UInt32>{2}), subscriber_.newCounts);
  EXPECT_EQ((std::vector<T_Qor_Status>{10}), subscriber_.unsubscribed);
}

// A refusal of the SUBSCRIBE is read with the result, also when a NOTIFY
// came before it (RFC 6665 4.1.2.4 lets one come first): the refusal is
// still the SUBSCRIBE's answer, not a request that got none.
TEST_F(EventManagerThroughSipp, ARefusalIsReadWithTheResultAlsoAfterAFirstNotify) {
  const struct {
    const char* pcScenario;
    T_Qor_UInt16 usCode;
  } kCases[] = {{"uas_503.xml", 503}, {"uas_notify_then_403.xml", 403}};
  for (const auto& refusal : kCases) {
    SCOPED_TRACE(refusal.pcScenario);
    std::vector<std::string> args = SippArgs(refusal.pcScenario);
    args.insert(args.end(), {"-key", "retry", "31"});  // longer than a re-send waits for
    int iExit = -1;
    JoiningThread sipp = Notifier(args, &iExit);
    const size_t uiHeard = subscriber_.results.size();
    Subscribe("message-summary");
    ASSERT_TRUE(subscriber_.Wait([&] { return subscriber_.results.size() > uiHeard; }));
    sipp.join();
    EXPECT_EQ(0, iExit);
    EXPECT_EQ(11, subscriber_.results.back());
    EXPECT_EQ(refusal.usCode, subscriber_.resultCodes.back());
  }
}

// The listener told the end takes the manager with it: nothing of the
// manager is read after that report (AddressSanitizer watches it).
TEST_F(EventManagerThroughSipp, AListenerMayDestroyTheManagerWhenTheSubscriptionEnds) {
  subscriber_.phDestroyWhenEnded = &manager_;
  int iExit = -1;
  std::thread sipp = Notifier("uas_notify_before_200.xml", &iExit);
  Subscribe("message-summary");
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.listened.empty(); }));
  sipp.join();
  EXPECT_EQ((std::vector<T_Qor_Status>{54}), subscriber_.listened);
  std::lock_guard<std::mutex> guard(subscriber_.lock);
  EXPECT_EQ(nullptr, manager_);
}

TEST_F(EventManagerThroughSipp, UnsubscribeInsideTheNotifyCallbackGoesAfterTheAnswer) {
  subscriber_.bUnsubscribeInCallback = true;
  int iExit = -1;
  JoiningThread sipp = Notifier("uas_accept.xml", &iExit);
  Subscribe("message-summary");
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.unsubscribed.empty(); }));
  sipp.join();
  EXPECT_EQ(0, iExit) << "sipp missed the un-SUBSCRIBE";
  EXPECT_EQ((std::vector<T_Qor_Status>{10}), subscriber_.unsubscribed);
}

// Accept, P-Preferred-Identity, Privacy and the caller's own header go on
// the SUBSCRIBE and, once each, on the refresh the subscriber asks for.
TEST_F(EventManagerThroughSipp, TheSubscribersHeadersGoOnSubscribeAndRefresh) {
  int iExit = -1;
  JoiningThread sipp = Notifier("uas_headers.xml", &iExit);
  Prepare("message-summary");
  Set(e_Qor_EventParam_Accept, "application/simple-message-summary");
  Set(e_Qor_EventParam_PreferredIdentity, "<sip:alice@127.0.0.1>");
  Text name("X-Ostrel-Test"), value("one");
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_EventManagerSetSubscriptionParam(manager_, sub_, e_Qor_EventParam_ExtraHeader,
                                                 name.h, value.h));
  Send();
  // sipp is joined whatever happens; it gives up after its timeout.
  if (subscriber_.Wait([&] { return subscriber_.iNotifies >= 1; }) &&
      Qor_IsSuccess(Qor_EventManagerResubscribe(manager_, sub_, nullptr, Subscriber::OnRefreshed,
                                                nullptr, &subscriber_)) &&
      subscriber_.Wait([&] { return !subscriber_.refreshed.empty(); })) {
    Unsubscribe();
    EXPECT_TRUE(subscriber_.Wait([&] { return !subscriber_.unsubscribed.empty(); }));
  }
  sipp.join();
  EXPECT_EQ(0, iExit) << "sipp missed a header or saw one twice";
  EXPECT_EQ((std::vector<T_Qor_Status>{10}), subscriber_.refreshed);
}

// With privacy the From is the anonymous URI and "Privacy: id" goes with
// it, while the request still goes on the local identity's line.
TEST_F(EventManagerThroughSipp, AnAnonymousSubscribeSaysPrivacyId) {
  int iExit = -1;
  JoiningThread sipp = Notifier("uas_anonymous.xml", &iExit);
  Prepare("message-summary");
  Set(e_Qor_EventParam_Privacy, "id");
  Send();
  EXPECT_TRUE(subscriber_.Wait([&] { return !subscriber_.results.empty(); }));
  sipp.join();
  EXPECT_EQ(0, iExit);
  EXPECT_EQ((std::vector<T_Qor_Status>{11}), subscriber_.results);
}

// A subscriber that turned automatic refresh off gets no refresh from the
// adapter (sipp would see it after 1 s of the 2 s granted); the notifier's
// "terminated" then ends it with end cause 3.
TEST_F(EventManagerThroughSipp, DisabledAutomaticRefreshSendsNoRefresh) {
  subscriber_.bDisableRefreshInCallback = true;
  int iExit = -1;
  JoiningThread sipp = Notifier("uas_no_refresh.xml", &iExit);
  Subscribe("message-summary", "2");
  EXPECT_TRUE(subscriber_.Wait([&] { return !subscriber_.listened.empty(); }));
  sipp.join();
  EXPECT_EQ(0, iExit) << "a refresh went out";
  EXPECT_EQ((std::vector<T_Qor_Status>{54}), subscriber_.listened);
  EXPECT_EQ((std::vector<T_Qor_UInt32>{3}), subscriber_.endCauses);
}

// 423 with Min-Expires: the expiry becomes 1800 and the SUBSCRIBE goes
// again at once in a new dialog, which sipp accepts.
TEST_F(EventManagerThroughSipp, A423IsSentAgainWithMinExpires) {
  std::vector<std::string> args = SippArgs("uas_423.xml");
  args[std::find(args.begin(), args.end(), "-m") - args.begin() + 1] = "2";
  int iExit = -1;
  JoiningThread sipp = Notifier(args, &iExit);
  Subscribe("message-summary");
  EXPECT_TRUE(WaitUntil([&] { return Get(e_Qor_EventParam_Expires) == "1800"; }));
  ASSERT_TRUE(subscriber_.Wait([&] { return subscriber_.iNotifies >= 1; }));
  EXPECT_EQ("600", Get(e_Qor_EventParam_Expires));
  Unsubscribe();
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.unsubscribed.empty(); }));
  sipp.join();
  EXPECT_EQ(0, iExit);
  EXPECT_TRUE(subscriber_.results.empty());
}

// 503 with Retry-After 1: the SUBSCRIBE goes again a second later (a
// second sipp answers it) and the record stays.
TEST_F(EventManagerThroughSipp, A503WithRetryAfterIsSentAgainLater) {
  std::vector<std::string> args = SippArgs("uas_503.xml");
  args.insert(args.end(), {"-key", "retry", "1"});
  int iFirst = -1, iSecond = -1;
  std::thread first = Notifier(args, &iFirst);
  Subscribe("message-summary");
  first.join();
  ASSERT_EQ(0, iFirst);
  std::thread second = Notifier("uas_accept.xml", &iSecond);
  ASSERT_TRUE(subscriber_.Wait([&] { return subscriber_.iNotifies >= 1; }));
  Unsubscribe();
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.unsubscribed.empty(); }));
  second.join();
  EXPECT_EQ(0, iSecond);
  EXPECT_TRUE(subscriber_.results.empty());
}

TEST_F(EventManagerThroughSipp, TooLongRetryAfterEndsTheSubscription) {
  std::vector<std::string> args = SippArgs("uas_503.xml");
  args.insert(args.end(), {"-key", "retry", "31"});
  int iExit = -1;
  JoiningThread sipp = Notifier(args, &iExit);
  Subscribe("message-summary");
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.listened.empty(); }));
  sipp.join();
  EXPECT_EQ((std::vector<T_Qor_Status>{11}), subscriber_.results);
  EXPECT_EQ((std::vector<T_Qor_Status>{11}), subscriber_.listened);
}

// The notifier lost the dialog: its 481 to the adapter's refresh brings a
// new SUBSCRIBE in a new dialog, which the same sipp accepts.
TEST_F(EventManagerThroughSipp, A481ToARefreshSubscribesAgain) {
  std::vector<std::string> args = SippArgs("uas_481_refresh.xml");
  args[std::find(args.begin(), args.end(), "-m") - args.begin() + 1] = "2";
  int iExit = -1;
  JoiningThread sipp = Notifier(args, &iExit);
  Subscribe("message-summary");
  ASSERT_TRUE(subscriber_.Wait([&] { return subscriber_.iNotifies >= 2; }));
  Unsubscribe();
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.unsubscribed.empty(); }));
  sipp.join();
  EXPECT_EQ(0, iExit);
  EXPECT_EQ((std::vector<T_Qor_Status>{10}), subscriber_.unsubscribed);
}

// The subscriber's refresh met 503 with Retry-After: the SUBSCRIBE goes
// again later in a new dialog, and a NOTIFY the notifier still sends in the
// old one meanwhile is answered 481 (a 500 would have it try again) and
// never reaches the subscriber. Once the new dialog is made the kit finds
// no subscription for the old one and answers 481 as well, so the answer
// does not hang on when the re-send runs.
TEST_F(EventManagerThroughSipp, ANotifyInTheDialogLeftForARetryIsAnswered481) {
  std::vector<std::string> args = SippArgs("uas_503_refresh.xml");
  args[std::find(args.begin(), args.end(), "-m") - args.begin() + 1] = "2";
  args.insert(args.end(), {"-key", "retry", "2"});
  int iExit = -1;
  JoiningThread sipp = Notifier(args, &iExit);
  Subscribe("message-summary");
  ASSERT_TRUE(subscriber_.Wait([&] { return subscriber_.iNotifies >= 1; }));
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_EventManagerResubscribe(manager_, sub_, nullptr, Subscriber::OnRefreshed,
                                        Subscriber::OnNotify, &subscriber_));
  ASSERT_TRUE(subscriber_.Wait([&] { return subscriber_.iNotifies >= 2; }));
  Unsubscribe();
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.unsubscribed.empty(); }));
  sipp.join();
  EXPECT_EQ(0, iExit) << "the NOTIFY in the dialog left got no 481";
  // Its 9 new messages never reached the subscriber.
  EXPECT_EQ(subscriber_.newCounts.end(),
            std::find(subscriber_.newCounts.begin(), subscriber_.newCounts.end(), 9u));
  EXPECT_EQ((std::vector<T_Qor_Status>{10}), subscriber_.unsubscribed);
}

// Any other failure of the adapter's refresh ends the subscription: the
// listeners hear 54 and the record goes.
TEST_F(EventManagerThroughSipp, AFailedRefreshEndsTheSubscription) {
  int iExit = -1;
  JoiningThread sipp = Notifier("uas_refresh_500.xml", &iExit);
  Subscribe("message-summary");
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.listened.empty(); }));
  sipp.join();
  EXPECT_EQ(0, iExit);
  EXPECT_EQ((std::vector<T_Qor_Status>{54}), subscriber_.listened);
  EXPECT_EQ(11, Qor_StatusCode(Qor_EventManagerReleaseSubscription(manager_, sub_)));
}

TEST_F(EventManagerThroughSipp, RlmiMultipartNotifyIsReadPartByPart) {
  int iExit = -1;
  JoiningThread sipp = Notifier("uas_rlmi.xml", &iExit);
  Subscribe("presence");
  ASSERT_TRUE(subscriber_.Wait([&] { return subscriber_.iNotifies >= 1; }));
  sipp.join();
  EXPECT_EQ(0, iExit);
  EXPECT_EQ((std::vector<std::string>{"8 \"UTF-8\" xml", "1 \"UTF-8\" xml"}), subscriber_.rlmi);
}

// kamailio as presence server: a message summary that sipp PUBLISHes
// reaches our subscription as its counts.
TEST_F(EventManagerThroughSipp, KamailioDeliversAPublishedMessageSummary) {
  const char* kModule = "/usr/lib/x86_64-linux-gnu/kamailio/modules/presence_mwi.so";
  if (access(kKamailioPath, X_OK) != 0 || access(kModule, R_OK) != 0) {
    GTEST_SKIP() << "kamailio with kamailio-presence-modules is not installed";
  }
  TempDir dir;
  std::filesystem::copy("/usr/share/kamailio/dbtext/kamailio", dir.Path() + "/db");
  const std::string modules =
      "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
      "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\nloadmodule \"db_text.so\"\n"
      "loadmodule \"presence.so\"\nloadmodule \"presence_mwi.so\"\n"
      "modparam(\"presence\", \"db_url\", \"text://" +
      dir.Path() +
      "/db\")\n"
      "modparam(\"presence\", \"server_address\", \"sip:127.0.0.1:" +
      std::to_string(peerPort_) + "\")\n";
  KamailioPeer presence(
      dir.Path(), peerPort_,
      KamailioRoute(modules,
                    "  if (is_method(\"PUBLISH\")) { handle_publish(); exit; }\n"
                    "  if (is_method(\"SUBSCRIBE\")) { handle_subscribe(); exit; }\n"
                    "  sl_send_reply(\"404\", \"Not here\");\n"));
  ASSERT_TRUE(presence.Listening());
  std::vector<std::string> publish = SippArgs("uac_publish_summary.xml");
  publish.insert(publish.begin(), "127.0.0.1:" + std::to_string(peerPort_));
  publish[std::find(publish.begin(), publish.end(), "-p") - publish.begin() + 1] =
      std::to_string(FreeLoopbackPort());
  ASSERT_EQ(0, RunSipp(publish));
  Subscribe("message-summary");
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.newCounts.empty(); }));
  EXPECT_EQ(4u, subscriber_.newCounts[0]);
  Unsubscribe();
  ASSERT_TRUE(subscriber_.Wait([&] { return !subscriber_.unsubscribed.empty(); }));
  EXPECT_EQ((std::vector<T_Qor_Status>{10}), subscriber_.unsubscribed);
}

// ---- Serving -----------------------------------------------------------------------------------

TEST_F(EventManagerThroughSipp, RequestsNoHandlerTakesAreRefused) {
  EXPECT_EQ(0, Watcher("uac_unserved.xml"));
}

// Handlers with criteria are asked newest first, then those without, oldest
// first; a handler that leaves the code 0 passes the request on, one whose
// criteria do not match is not asked.
TEST_F(EventManagerThroughSipp, HandlersAreAskedInTheirOrder) {
  struct Asked {
    std::mutex lock;
    std::vector<int> order;
  } asked;
  struct Handler {
    Asked* pAsked;
    int iName;
    T_Qor_UInt16 usCode;
  };
  auto fn = [](T_Qor_HEventSubscription, T_Qor_Int32, T_Qor_Bool, T_Qor_UserData user,
               T_Qor_UInt16* pusCode) {
    auto* pHandler = static_cast<Handler*>(user);
    std::lock_guard<std::mutex> guard(pHandler->pAsked->lock);
    pHandler->pAsked->order.push_back(pHandler->iName);
    *pusCode = pHandler->usCode;
  };
  Handler handlers[] = {
      {&asked, 1, 0}, {&asked, 2, 0}, {&asked, 3, 0}, {&asked, 4, 486}, {&asked, 5, 200}};
  const char* kEvents[] = {"x-test", "x-test", nullptr, nullptr, "other"};
  for (int i = 0; i < 5; ++i) {
    T_Qor_HEventCriteria hCriteria = nullptr;
    if (kEvents[i] != nullptr) {
      Text name("Event"), value(kEvents[i]);
      ASSERT_EQ(e_Qor_Status_Success, Qor_EventManagerCriteriaCreate(&hCriteria));
      ASSERT_EQ(e_Qor_Status_Success,
                Qor_EventManagerCriteriaAddHeader(hCriteria, name.h, value.h, nullptr));
    }
    T_Qor_UInt16 usId = 0;
    ASSERT_EQ(e_Qor_Status_Success, Qor_EventManagerAddHandler(manager_, fn, hCriteria, 1, nullptr,
                                                               0, &handlers[i], &usId));
    Qor_EventManagerCriteriaFree(&hCriteria);
  }
  EXPECT_EQ(0, Watcher("uac_refused_by_handler.xml"));
  std::lock_guard<std::mutex> guard(asked.lock);
  EXPECT_EQ((std::vector<int>{2, 1, 3, 4}), asked.order);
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
  static void OnListener(T_Qor_HEventSubscription hSubscription, T_Qor_UserData user,
                         T_Qor_Status code) {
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
  ASSERT_EQ(e_Qor_Status_Success, Qor_EventManagerAddHandler(manager_, Server::OnRequest, nullptr,
                                                             1, nullptr, 0, &server, &usId));
  EXPECT_EQ(4, usId);  // 2 is the dialog event package's
  int iExit = -1;
  JoiningThread sipp = std::thread([&] { iExit = Watcher("uac_served.xml"); });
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
    EXPECT_EQ(e_Qor_Status_Success,
              Qor_EventManagerAddSubscriptionListener(manager_, server.hSubscription,
                                                      Server::OnListener, &server, &usListener));
    EXPECT_EQ(e_Qor_Status_Success,
              Qor_EventManagerSetNotifyBody(server.hSubscription, type.h, body.h));
    EXPECT_EQ(e_Qor_Status_Success, Qor_EventManagerSetNotifyState(server.hSubscription, 1, 0, 0));
    EXPECT_EQ(e_Qor_Status_Success,
              Qor_EventManagerSendNotify(server.hSubscription, nullptr, nullptr));
    Qor_MutexUnlock(hMutex);
  }
  sipp.join();
  EXPECT_EQ(0, iExit);
  std::unique_lock<std::mutex> guard(server.lock);
  ASSERT_TRUE(server.changed.wait_for(guard, std::chrono::seconds(5),
                                      [&] { return !server.listened.empty(); }));
  EXPECT_EQ(11, server.listened[0]);
  guard.unlock();
  // The watcher ended it: end cause 2; the owner releases the record.
  T_Qor_UInt32 uiCause = 0;
  EXPECT_TRUE(WaitUntil([&] {
    return Qor_IsSuccess(Qor_EventManagerGetSubscriptionState(server.hSubscription, &uiCause));
  }));
  EXPECT_EQ(2u, uiCause);
  EXPECT_EQ(e_Qor_Status_Success,
            Qor_EventManagerReleaseSubscription(manager_, server.hSubscription));
  // The SIP thread may still report the answer to the last NOTIFY: the
  // listener goes before the server it reports to.
  Qor_EventManagerRemoveListener(manager_, usListener);
}

// A handler that wants a longer subscription answers 423 and its header
// carries the Min-Expires to the watcher.
TEST_F(EventManagerThroughSipp, TheNotifiersMinExpiresGoesOnIts423) {
  auto fn = [](T_Qor_HEventSubscription hSubscription, T_Qor_Int32, T_Qor_Bool, T_Qor_UserData user,
               T_Qor_UInt16* pusCode) {
    T_Qor_HString hExpires = nullptr;
    Qor_EventManagerGetSubscriptionParam(static_cast<T_Qor_HEventManager>(user), hSubscription,
                                         e_Qor_EventParam_Expires, &hExpires);
    if (std::stoul("0" + TakeText(&hExpires)) >= 60) {
      *pusCode = 200;
      return;
    }
    Text name("Min-Expires"), value("60");
    EXPECT_EQ(e_Qor_Status_Success,
              Qor_EventManagerAddHeader(hSubscription, nullptr, name.h, value.h));
    *pusCode = 423;
  };
  T_Qor_UInt16 usId = 0;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_EventManagerAddHandler(manager_, fn, nullptr, 1, nullptr, 0, manager_, &usId));
  EXPECT_EQ(0, Watcher("uac_min_expires.xml"));
}

}  // namespace
