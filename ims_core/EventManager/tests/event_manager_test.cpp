// The event manager's own rules on a running line: the parameter kinds
// (what each accepts and answers), the checks before a SUBSCRIBE goes out,
// handler ids, release of a record that never went out, an unsubscribe
// before any answer, REFER's checks, and destruction with records and
// handlers still held.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "event_line.h"
#include "qor_event_manager_private.h"
#include "wait_until.h"

namespace {

T_Qor_Int32 g_identityState = 0;
T_Qor_Status IdentityState(T_Qor_HString, T_Qor_Int32* peState) {
  *peState = g_identityState;
  return e_Qor_Status_Success;
}

class EventManagerRules : public EventManagerOnALine {
 protected:
  void SetUp() override {
    EventManagerOnALine::SetUp();
    ASSERT_EQ(e_Qor_Status_Success, Qor_EventManagerCreateSubscription(manager_, &sub_));
    g_identityState = 0;
  }
  T_Qor_Status Set(T_Qor_Int32 eParam, const char* pcValue, const char* pcName = nullptr) {
    Text value(pcValue);
    std::unique_ptr<Text> name(pcName != nullptr ? new Text(pcName) : nullptr);
    return Qor_StatusCode(Qor_EventManagerSetSubscriptionParam(manager_, sub_, eParam,
                                                               name ? name->h : nullptr, value.h));
  }
  std::pair<T_Qor_Status, std::string> Get(T_Qor_Int32 eParam) {
    T_Qor_HString hValue = nullptr;
    const T_Qor_Status status =
        Qor_StatusCode(Qor_EventManagerGetSubscriptionParam(manager_, sub_, eParam, &hValue));
    std::string text;
    if (hValue != nullptr) Qor_StringConvertStringToUtf8Text(hValue, &text);
    Qor_StringDestroy(&hValue);
    return {status, text};
  }
  void Prepare(const char* pcEvent) {
    ASSERT_EQ(10, Set(e_Qor_EventParam_TargetUri, "<sip:vm@127.0.0.1>"));
    ASSERT_EQ(10, Set(e_Qor_EventParam_LocalUri, "<sip:alice@127.0.0.1>"));
    ASSERT_EQ(10, Set(e_Qor_EventParam_Event, pcEvent));
    ASSERT_EQ(10, Set(e_Qor_EventParam_Expires, "600"));
  }
  T_Qor_Status Subscribe(const T_Qor_EventRequestBody* pBody = nullptr) {
    return Qor_StatusCode(
        Qor_EventManagerSubscribe(manager_, sub_, pBody, nullptr, nullptr, nullptr));
  }

  T_Qor_HEventSubscription sub_ = nullptr;
};

TEST_F(EventManagerRules, ParameterKindsAcceptAndAnswerAsTheirTable) {
  struct SetCase {
    T_Qor_Int32 eParam;
    const char* value;
    T_Qor_Status status;
  };
  const SetCase kSets[] = {
      {0, "<sip:bob@example.com>", 10},
      {0, "no uri", 12},
      {1, "sip:alice@example.com", 10},
      {3, "600", 10},
      {3, "-5", 29},
      {3, "4294967296", 21},
      {6, "ID", 11},
      {6, "none", 10},
      {6, "id", 10},
      {7, "sip:alice@example.com", 10},
      {8, "sip:x@y", 11},
      {9, "<sip:carol@x>", 10},
      {12, "application/simple-message-summary", 10},
      {14, "x", 20},
      {15, "x", 11},
      {4, "ignored", 10},
  };
  for (const SetCase& c : kSets)
    EXPECT_EQ(c.status, Set(c.eParam, c.value)) << c.eParam << " " << c.value;
  EXPECT_EQ(12, Set(13, "x"));  // an extra header needs its name
  EXPECT_EQ(10, Set(13, "*;+g.oma.sip-im", "Accept-Contact"));

  struct GetCase {
    T_Qor_Int32 eParam;
    T_Qor_Status status;
    const char* value;
  };
  const GetCase kGets[] = {
      {0, 10, "<sip:bob@example.com>"},
      {3, 10, "600"},
      {6, 10, "id"},
      {2, 11, ""},
      {8, 11, ""},
      {4, 29, ""},
      {5, 29, ""},
      {13, 29, ""},
      {14, 20, ""},
      {15, 29, ""},
  };
  for (const GetCase& c : kGets) {
    const auto [status, value] = Get(c.eParam);
    EXPECT_EQ(c.status, status) << c.eParam;
    EXPECT_EQ(c.value, value) << c.eParam;
  }
}

TEST_F(EventManagerRules, SubscribeChecksBeforeAnythingGoesOut) {
  EXPECT_EQ(12, Subscribe());
  ASSERT_EQ(10, Set(e_Qor_EventParam_TargetUri, "<sip:vm@127.0.0.1>"));
  ASSERT_EQ(10, Set(e_Qor_EventParam_LocalUri, "<sip:alice@127.0.0.1>"));
  ASSERT_EQ(10, Set(e_Qor_EventParam_Event, "refer"));
  EXPECT_EQ(30, Subscribe());
  ASSERT_EQ(10, Set(e_Qor_EventParam_Expires, "600"));
  EXPECT_EQ(29, Subscribe());  // a refer package without Refer-To
  ASSERT_EQ(10, Set(e_Qor_EventParam_ReferTo, "<sip:carol@x>"));
  EXPECT_EQ(25, Subscribe());  // a "refer" subscription exists only behind a REFER
  ASSERT_EQ(10, Set(e_Qor_EventParam_Event, "presence"));
  Qor_EventManagerSetIdentityCheck(manager_, IdentityState);
  g_identityState = 3;  // registering
  EXPECT_EQ(22, Subscribe());
  Text type("text/plain"), empty("");
  T_Qor_EventRequestBody body{type.h, empty.h, 0};
  g_identityState = 0;
  EXPECT_EQ(29, Subscribe(&body));
  g_identityState = 3;
  ASSERT_EQ(10, Set(e_Qor_EventParam_Event, "reg"));
  EXPECT_EQ(10, Subscribe());  // the reg subscription goes before the identity is Active
  EXPECT_EQ(11, Set(e_Qor_EventParam_TargetUri, "<sip:other@127.0.0.1>"));
  EXPECT_EQ(10, Set(e_Qor_EventParam_Expires, "1200"));
  EXPECT_EQ(14, Subscribe());
}

TEST_F(EventManagerRules, HandlerIdsAlternateByKind) {
  auto handler = [](T_Qor_HEventSubscription, T_Qor_Int32, T_Qor_Bool, T_Qor_UserData,
                    T_Qor_UInt16*) {};
  std::vector<T_Qor_UInt16> ids;
  for (T_Qor_Int32 eKind : {0, 1, 0, 1, 0, 1}) {
    T_Qor_UInt16 usId = 0;
    ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerAddHandler(manager_, handler, nullptr, eKind,
                                                            nullptr, 0, nullptr, &usId)));
    ids.push_back(usId);
  }
  // SUBSCRIBE id 2 is the manager's own dialog event package.
  EXPECT_EQ((std::vector<T_Qor_UInt16>{1, 4, 3, 6, 5, 8}), ids);
  T_Qor_UInt16 usId = 0;
  EXPECT_EQ(22, Qor_StatusCode(Qor_EventManagerAddHandler(manager_, handler, nullptr, 2, nullptr, 0,
                                                          nullptr, &usId)));
  EXPECT_EQ(10, Qor_StatusCode(Qor_EventManagerRemoveById(manager_, 3)));
  EXPECT_EQ(26, Qor_StatusCode(Qor_EventManagerRemoveById(manager_, 3)));
  EXPECT_EQ(26, Qor_StatusCode(Qor_EventManagerRemoveById(manager_, 10)));
}

TEST_F(EventManagerRules, ReleaseOfARecordThatNeverWentOutFreesIt) {
  Prepare("message-summary");
  ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerReleaseSubscription(manager_, sub_)));
  EXPECT_EQ(11, Set(e_Qor_EventParam_Expires, "60"));
  EXPECT_EQ(11, Qor_StatusCode(Qor_EventManagerReleaseSubscription(manager_, sub_)));
}

TEST_F(EventManagerRules, ListenersOnlyWhileRunningAndBodiesWithoutOne) {
  auto listener = [](T_Qor_HEventSubscription, T_Qor_UserData, T_Qor_Status) {};
  T_Qor_UInt16 usId = 0;
  EXPECT_EQ(14, Qor_StatusCode(Qor_EventManagerAddSubscriptionListener(manager_, sub_, listener,
                                                                       nullptr, &usId)));
  EXPECT_EQ(22, Qor_StatusCode(Qor_EventManagerRemoveListener(manager_, 7)));
  T_Qor_Int32 eType = 0;
  EXPECT_EQ(30, Qor_StatusCode(Qor_EventManagerGetBodyType(manager_, nullptr, &eType)));
  EXPECT_EQ(e_Qor_EventBody_None, eType);
  T_Qor_UInt32 uiCause = 0;
  EXPECT_EQ(14, Qor_StatusCode(Qor_EventManagerGetSubscriptionState(sub_, &uiCause)));
}

// Destroying the manager frees what it holds and sends nothing; the
// sanitizer build sees anything left.
TEST_F(EventManagerRules, DestroyFreesRecordsAndHandlers) {
  Prepare("message-summary");
  ASSERT_EQ(10, Subscribe());
  T_Qor_HEventSubscription hSecond = nullptr;
  ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerCreateSubscription(manager_, &hSecond)));
  T_Qor_HEventCriteria hCriteria = nullptr;
  Text name("Event"), value("dialog");
  ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerCriteriaCreate(&hCriteria)));
  ASSERT_EQ(10,
            Qor_StatusCode(Qor_EventManagerCriteriaAddHeader(hCriteria, name.h, value.h, nullptr)));
  T_Qor_UInt16 usId = 0;
  ASSERT_EQ(
      10,
      Qor_StatusCode(Qor_EventManagerAddHandler(
          manager_,
          [](T_Qor_HEventSubscription, T_Qor_Int32, T_Qor_Bool, T_Qor_UserData, T_Qor_UInt16*) {},
          hCriteria, 1, &name.h, 1, nullptr, &usId)));
  Qor_EventManagerCriteriaFree(&hCriteria);
  Qor_EventManagerDestroy(&manager_);
  EXPECT_EQ(nullptr, manager_);
}

}  // namespace

namespace {

// REFER needs a session: none bound is refused before anything is read;
// the binding is kept as given. The checks on a real session are in
// event_refer_test.cpp.
TEST_F(EventManagerRules, ReferNeedsItsSessionBound) {
  T_Qor_Status status =
      Qor_StatusCode(Qor_EventManagerRefer(manager_, sub_, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(12, status);  // no session bound
  int session = 0;
  ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerSetExtraHeaders(manager_, sub_, &session)));
  T_Qor_HEventSession hSession = nullptr;
  ASSERT_EQ(10, Qor_StatusCode(Qor_EventManagerGetSubscriptionSession(sub_, &hSession)));
  EXPECT_EQ(&session, hSession);
}

}  // namespace

namespace {

struct Outcomes {
  std::mutex lock;
  std::vector<T_Qor_Status> unsubscribed, listened;
  static void OnUnsubscribed(T_Qor_HEventSubscription, T_Qor_UserData user, T_Qor_Status status) {
    auto* self = static_cast<Outcomes*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->unsubscribed.push_back(status);
  }
  static void OnListener(T_Qor_HEventSubscription, T_Qor_UserData user, T_Qor_Status code) {
    auto* self = static_cast<Outcomes*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->listened.push_back(code);
  }
};

// An unsubscribe before any answer sends nothing: the owner hears 11 at
// once and 10 from a timer, the listeners 54, and the record is gone.
TEST_F(EventManagerRules, UnsubscribeBeforeAnyAnswerEndsLocally) {
  Prepare("message-summary");
  Outcomes outcomes;
  T_Qor_Mutex hMutex = nullptr;
  Qor_ServiceManagerGetMutex(world_.manager, &hMutex);
  Qor_MutexLock(hMutex);  // no answer can come between these calls
  EXPECT_EQ(10, Qor_StatusCode(Qor_EventManagerSubscribe(manager_, sub_, nullptr, nullptr, nullptr,
                                                         &outcomes)));
  T_Qor_UInt16 usId = 0;
  EXPECT_EQ(10, Qor_StatusCode(Qor_EventManagerAddSubscriptionListener(
                    manager_, sub_, Outcomes::OnListener, &outcomes, &usId)));
  EXPECT_EQ(10, Qor_StatusCode(Qor_EventManagerUnsubscribe(manager_, sub_, Outcomes::OnUnsubscribed,
                                                           nullptr, &outcomes)));
  Qor_MutexUnlock(hMutex);
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(outcomes.lock);
    return outcomes.unsubscribed.size() == 2;
  }));
  {
    // Not held across a call into the manager: its listeners take this lock under its own.
    std::lock_guard<std::mutex> guard(outcomes.lock);
    EXPECT_EQ((std::vector<T_Qor_Status>{11, 10}), outcomes.unsubscribed);
    EXPECT_EQ((std::vector<T_Qor_Status>{54}), outcomes.listened);
  }
  EXPECT_EQ(11, Set(e_Qor_EventParam_Expires, "60"));
}

// The request goes on the line whose identity is its local identity: one
// that no line has goes nowhere.
TEST_F(EventManagerRules, ASubscriptionOfAnIdentityNoLineHasIsNotSent) {
  ASSERT_EQ(10, Set(e_Qor_EventParam_TargetUri, "<sip:vm@127.0.0.1>"));
  ASSERT_EQ(10, Set(e_Qor_EventParam_LocalUri, "<sip:bob@127.0.0.1>"));
  ASSERT_EQ(10, Set(e_Qor_EventParam_Event, "message-summary"));
  ASSERT_EQ(10, Set(e_Qor_EventParam_Expires, "600"));
  EXPECT_NE(10, Subscribe());
  T_Qor_UInt8 ucLine = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionGetLineId(sub_->hSipSubscription, &ucLine));
  EXPECT_EQ(255, ucLine);
}

// When the stack stops only the newest subscription is discarded; with no
// manager on the ServiceManager the stop finds nothing to discard.
TEST_F(EventManagerRules, TheStackStopDiscardsTheNewestSubscription) {
  T_Qor_HEventSubscription hNewest = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_EventManagerCreateSubscription(manager_, &hNewest));
  EXPECT_EQ(e_Qor_Status_Success, Qor_EventManagerReleasePending());
  EXPECT_TRUE(Qor_EventManagerIsListed(manager_, hNewest));
  Qor_EventManagerDiscardNewest(manager_);
  EXPECT_FALSE(Qor_EventManagerIsListed(manager_, hNewest));
  EXPECT_EQ(10, Set(e_Qor_EventParam_Event, "reg"));
  Qor_EventManagerDiscardNewest(manager_);
  EXPECT_FALSE(Qor_EventManagerIsListed(manager_, sub_));
  Qor_EventManagerDiscardNewest(manager_);
}

}  // namespace
