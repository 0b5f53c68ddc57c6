// SIP subscriptions against a fake kit and a fake clock: the subscriber's
// event table (responses and NOTIFYs in either order, refresh times, the
// guard time, fetch, un-SUBSCRIBE, failures), what the kit was asked, and
// the body written into an outgoing request.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <tuple>

#include "controller_world.h"
#include "qor_line.h"
#include "qor_service_manager.h"
#include "qor_sip_subscription_private.h"
#include "subscription_texts.h"

namespace {

using controller_test::Entry;
using controller_test::World;

// Stands in for the kit and the clock. The callbacks in kFakeKit log into ops what they were
// asked, and a started timer sits in timers until a test fires it, so hours of refresh time pass
// without waiting.
struct Fake {
  std::vector<std::string> ops;
  struct Timer {
    T_Qor_TimerCallback fn;
    T_Qor_UserData user;
    T_Qor_UInt32 uiMs;
  };
  // Keyed by handle, so starting a timer that already runs replaces its entry, delay included.
  std::map<T_Qor_Timer, Timer> timers;  // the running ones
};
// The kit's table holds plain function pointers, whose lambdas can capture nothing; they reach the
// current test's Fake through this. It must be set whenever the fake kit can be called.
Fake* g_fake = nullptr;

// The 0 it returns is passed on as the kit's own return value, so a logged operation also counts
// as a successful one.
int Op(const std::string& name) {
  g_fake->ops.push_back(name);
  return 0;
}

std::atomic<bool> g_linkUp{true};  // read on the timer worker

// The entries are matched by position, so their order must be that of the members of
// T_Qor_SipSubscriptionKit. Two lambdas with the same signature could be swapped without the
// compiler noticing.
const T_Qor_SipSubscriptionKit kFakeKit{
    [](uint8_t, void*, uint8_t ucPackage, x_IFX_SIP_SubscId* p) {
      *p = 3;
      // The package number shows which event the code chose: "create 0" for message-summary,
      // "create 1" for a REFER.
      return Op("create " + std::to_string(ucPackage));
    },
    [](x_IFX_SIP_SubscId, const char*, uint16_t, uint16_t, uint8_t) { return Op("nexthop"); },
    [](x_IFX_SIP_SubscId, uint8_t) { return Op("bind"); },
    [](x_IFX_SIP_SubscId, const x_IFX_SIP_Message*, const char*, const char*, const char* pcEvent,
       uint32_t uiExpires) {
      // The event is logged as the kit gets it, parameters included: "subscribe
      // message-summary;x=1 3600".
      return Op("subscribe " + std::string(pcEvent) + " " + std::to_string(uiExpires));
    },
    [](x_IFX_SIP_SubscId, const x_IFX_SIP_Message*, uint32_t uiExpires) {
      // An un-SUBSCRIBE comes through here too, as "refresh 0".
      return Op("refresh " + std::to_string(uiExpires));
    },
    [](x_IFX_SIP_SubscId) { return Op("subscribe again"); },
    [](x_IFX_SIP_SubscId, const x_IFX_SIP_Message*, x_IFX_SIP_DialogId, const char* pcReferTo) {
      return Op("refer " + std::string(pcReferTo));
    },
    [](x_IFX_SIP_SubscId, const x_IFX_SIP_Message*, int iCode, const char*,
       const x_IFX_SIP_Message*) { return Op("answer " + std::to_string(iCode)); },
    [](x_IFX_SIP_SubscId) { return Op("remove"); },
    [](x_IFX_SIP_SubscId, int iCode, const char*, const x_IFX_SIP_Message*) {
      return Op("respond " + std::to_string(iCode));
    },
    [](x_IFX_SIP_SubscId, const x_IFX_SIP_Message*, uint8_t ucState, uint8_t ucReason,
       uint32_t uiExpires) {
      // These are the kit's numbers, not the owner's: a NOTIFY the owner sends with state 1 and
      // reason 0 is logged as "notify 5 0 600", one with 3 and 4 as "notify 7 3 0".
      return Op("notify " + std::to_string(ucState) + " " + std::to_string(ucReason) + " " +
                std::to_string(uiExpires));
    },
    [](x_IFX_SIP_SubscId, uint8_t* pucInterface) {
      *pucInterface = 0;
      // A mere query, left out of the log so that it cannot become the last operation a test
      // compares.
      return 0;
    },
    [](T_Qor_Timer hTimer, T_Qor_TimerCallback fn, T_Qor_UserData user, T_Qor_UInt32 uiMs) {
      // Nothing counts down here; the callback runs when a test calls Fire with this handle.
      g_fake->timers[hTimer] = {fn, user, uiMs};
      return static_cast<T_Qor_Status>(e_Qor_Status_Success);
    },
    [](T_Qor_Timer hTimer) {
      // Erasing a handle that is not in the map does nothing, so stopping an idle timer succeeds
      // as well.
      g_fake->timers.erase(hTimer);
      return static_cast<T_Qor_Status>(e_Qor_Status_Success);
    },
};

// Runs the text through the real decoder, so the code under test sees a message like one from the
// network. The caller owns the result and gives it back with IFX_SIP_MsgRelease.
x_IFX_SIP_Message* KitMessage(const std::string& sText) {
  x_IFX_SIP_Message* pMsg = nullptr;
  IFX_SIP_MsgAlloc(&pMsg);
  IFX_SIP_MsgDecode(pMsg, sText.data(), static_cast<uint32_t>(sText.size()));
  return pMsg;
}

// The headers the test messages share. The Via matters for incoming requests: without one the line
// of a REFER outside a call cannot be told and the request is refused.
const char kDialog[] =
    "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\nFrom: <sip:a@h>;tag=1\r\n"
    "To: <sip:b@h>;tag=2\r\nCall-ID: c\r\n";

// sExtra is pasted in as it stands, so it must be empty or whole header lines, each with its own
// CRLF. NotifyAnswer uses this for answers to a NOTIFY as well; there the event passed along tells
// what was answered, not the CSeq.
std::string Response(int iCode, const std::string& sExtra) {
  return "SIP/2.0 " + std::to_string(iCode) + " X\r\n" + kDialog + "CSeq: 1 SUBSCRIBE\r\n" + sExtra +
         "Content-Length: 0\r\n\r\n";
}

// sExtra follows the same rule as in Response; without it the NOTIFY has no Subscription-State,
// which is a case of its own in the tests.
std::string Notify(const std::string& sExtra) {
  return std::string("NOTIFY sip:a@h SIP/2.0\r\n") + kDialog + "CSeq: 2 NOTIFY\r\n" +
         "Event: reg\r\n" + sExtra + "Content-Length: 0\r\n\r\n";
}

// One line, one adapter and one subscription under test. A test usually calls Subscribe, feeds
// events with Step, and then compares the state, the refresh timer, the completions in done_ and
// the log of the kit. The real routing callbacks are not involved: events go straight to
// Qor_SipSubscriptionProcessEvent.
class SipSubscriptions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    T_Qor_HString hProxy = nullptr;
    Qor_StringCreateFromAscii("127.0.0.1", &hProxy);
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ServiceManagerSetLineProxyAddress(world_.manager, 0, hProxy));
    Qor_StringDestroy(&hProxy);
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterCreateContext(0, &adapter_));
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetSipAdapter(world_.manager, adapter_));
    // The flag is global and outlives a test, so one that ended with the link down must not affect
    // the next.
    g_linkUp = true;
    Qor_SipAdapterUseLinkSource(
        adapter_, [](T_Qor_UserData) -> T_Qor_Bool { return g_linkUp ? 1 : 0; }, nullptr);
    // Set before the fake kit is installed, because its callbacks dereference this pointer.
    g_fake = &fake_;
    Qor_SipSubscriptionUseKit(&kFakeKit);
  }
  // The order matters: releasing a subscription still calls the kit ("remove"), so that comes
  // while the fake is installed and g_fake is set. The adapter is taken out of the manager before
  // it is destroyed, so the manager is not left with a dead handle. sub_ may already be null here.
  void TearDown() override {
    Qor_SipSubscriptionTerminate(&sub_);
    Qor_SipSubscriptionUseKit(nullptr);
    g_fake = nullptr;
    Qor_ServiceManagerSetSipAdapter(world_.manager, nullptr);
    Qor_SipAdapterDestroyContext(&adapter_);
  }

  // Collects completions in order, so a test can tell a missing or doubled report from a wrong
  // one.
  static void OnDone(T_Qor_UserData user, T_Qor_Status status, T_Qor_HSipMessage) {
    static_cast<SipSubscriptions*>(user)->done_.push_back(status);
  }
  // Passes the address of the fixture's own handle, so sub_ turns null while the event that caused
  // the report is still being processed.
  static void OnDoneTerminate(T_Qor_UserData user, T_Qor_Status, T_Qor_HSipMessage) {
    Qor_SipSubscriptionTerminate(&static_cast<SipSubscriptions*>(user)->sub_);
  }
  static void OnNotify(T_Qor_UserData user, void* pRef, T_Qor_HSipMessage) {
    auto* self = static_cast<SipSubscriptions*>(user);
    // Any answer_ other than 200 is itself the code of the rejection, such as 489.
    if (self->answer_ == 200)
      Qor_SipSubscriptionAcceptNotify(self->sub_, pRef);
    else
      Qor_SipSubscriptionRejectNotify(self->sub_, pRef, self->answer_);
  }

  // Creates, sets up and sends in one go. sub_ is overwritten, so an earlier subscription must
  // have been terminated first.
  T_Qor_Status Subscribe(T_Qor_Int32 iExpires, const char* pcEvent = "reg") {
    T_Qor_Status status = Qor_SipSubscriptionCreate(&sub_, adapter_);
    if (Qor_IsSuccess(status))
      status = SetupWith(sub_, "<sip:a@h>", "<sip:a@h>", iExpires, pcEvent);
    // sub_ is kept after a failure, so a test can still look at its state and has to terminate it.
    if (Qor_IsFailure(status)) return status;
    T_Qor_SipSubscriptionListener listener{};
    listener.m_fpNotifyReceived = OnNotify;
    return Qor_SipSubscriptionSendSubscribe(sub_, OnDone, this, &listener);
  }

  // One step of the network or the clock, as the kit's routing hands it on:
  // a NOTIFY counts as after the 2xx when the last step was the 2xx.
  T_Qor_Status Step(const std::string& sStep) {
    // Splits at the first space: "notify active;expires=600" gives "notify" and
    // "active;expires=600". Without a space, find returns npos, substr takes the whole text and
    // sArg stays empty.
    const std::string sWhat = sStep.substr(0, sStep.find(' '));
    const std::string sArg = sStep.size() > sWhat.size() ? sStep.substr(sWhat.size() + 1) : "";
    if (sWhat == "guard") return Fire(sub_->hGuardTimer);
    // "refresh" is the timer running out, while "ask" below is the owner requesting a refresh.
    // They differ in what is reported: the owner hears a completion for "ask" but none for the
    // timer's refresh.
    if (sWhat == "refresh") return Fire(sub_->hRefreshTimer);
    if (sWhat == "unsubscribe") return Qor_SipSubscriptionSendUnsubscribe(sub_, OnDone, this);
    if (sWhat == "ask") return Qor_SipSubscriptionSendRefresh(sub_, OnDone, this);
    x_IFX_SIP_Message* pMsg = nullptr;
    T_Qor_Int32 iEvent = 0;
    if (sWhat == "notify") {
      // A bare "notify" leaves the Subscription-State header out altogether instead of sending an
      // empty one.
      pMsg = KitMessage(Notify(sArg.empty() ? "" : "Subscription-State: " + sArg + "\r\n"));
      iEvent = sub_->iLastEvent == e_Qor_SipSubStep_Got2xx ? e_Qor_SipSubEvent_Notify
                                                           : e_Qor_SipSubEvent_NotifyFirst;
    } else {
      // Whatever word is left must be a status code; std::stoi throws on anything else, so a
      // misspelt step fails the test. Use final codes: the routing drops those below 200 before
      // they become an event, whereas here they would count as a success.
      const int iCode = std::stoi(sWhat);
      pMsg = KitMessage(Response(iCode, sArg.empty() ? "" : "Expires: " + sArg + "\r\n"));
      iEvent = iCode < 300 ? e_Qor_SipSubEvent_Success : e_Qor_SipSubEvent_Failure;
    }
    const T_Qor_Status status = Qor_SipSubscriptionProcessEvent(sub_, iEvent, pMsg, pMsg);
    // Released after the event, since the callbacks it sets off are handed this message.
    IFX_SIP_MsgRelease(&pMsg);
    return status;
  }
  // Plays the clock for one timer. NotFound means it was not running, which Step passes on.
  T_Qor_Status Fire(T_Qor_Timer hTimer) {
    auto it = fake_.timers.find(hTimer);
    if (it == fake_.timers.end()) return e_Qor_Status_NotFound;
    // Copied and erased before the call, as a timer that ran out is no longer running. Erasing
    // afterwards would also remove the entry of a callback that starts the same timer again.
    const Fake::Timer timer = it->second;
    fake_.timers.erase(it);
    timer.fn(timer.user, e_Qor_Status_Success);
    return e_Qor_Status_Success;
  }
  // The refresh timer's delay in seconds, -1 when it does not run.
  long RefreshSeconds() {
    auto it = fake_.timers.find(sub_->hRefreshTimer);
    // The kit is given milliseconds: 3000000 reads as 3000 here, and a fraction of a second is cut
    // off.
    return it == fake_.timers.end() ? -1 : static_cast<long>(it->second.uiMs / 1000);
  }
  // -1 cannot be mistaken for a state, as a subscription not yet sent already has state 0.
  T_Qor_Int32 State() { return sub_ != nullptr ? sub_->iState : -1; }
  // Read under the ServiceManager mutex: the link-wait list fires on the
  // timer worker, which holds that mutex while the subscription goes on.
  bool WaitsForLink() {
    T_Qor_Mutex hMutex = nullptr;
    Qor_ServiceManagerGetMutex(world_.manager, &hMutex);
    Qor_MutexGuard guard(hMutex);
    return sub_->bLinkWaitArmed != 0;
  }

  // Declared first and therefore destroyed last, after the other members of the fixture.
  World world_{Entry("PrivateId", "alice@h") + Entry("SipPort", "5070") +
               Entry("OutboundProxyPort", "5080")};
  T_Qor_HSipAdapter adapter_ = nullptr;
  T_Qor_HSipSubscription sub_ = nullptr;
  Fake fake_;
  std::vector<T_Qor_Status> done_;
  // What OnNotify answers. The event table sets it anew for each row.
  T_Qor_UInt16 answer_ = 200;
};

// One scenario of the event table. In done, 10 stands for a request that ran through and 11 for
// one that ended otherwise; a scenario with no completion yet has an empty list.
struct Row {
  const char* name;
  T_Qor_Int32 iExpires;
  T_Qor_UInt16 usAnswer;            // the owner's answer to NOTIFYs
  std::vector<std::string> steps;   // after the SUBSCRIBE was sent
  T_Qor_Int32 iState;               // afterwards
  long lRefresh;                    // refresh timer in seconds, -1 none
  std::vector<T_Qor_Status> done;   // completions the owner heard
  std::string lastOp;               // the kit's last operation
};

TEST_F(SipSubscriptions, SubscriberEventTable) {
  // The refresh times follow one rule: above 1200 seconds the refresh is due 600 before the
  // expiry, otherwise at half of it. So 3600 gives 3000, 1201 gives 601 and 600 gives 300; at 1200
  // both ways give 600, which is why the rows sit on both sides of that limit. The expiry used is
  // the smaller one when the 2xx or the NOTIFY lowers what was requested.
  const std::vector<Row> rows = {
      {"3600 granted, NOTIFY active", 3600, 200, {"200 3600", "notify active"}, 2, 3000, {10},
       "answer 200"},
      {"1200 granted", 1200, 200, {"200 1200", "notify active"}, 2, 600, {10}, "answer 200"},
      {"1201 granted", 1201, 200, {"200 1201", "notify active"}, 2, 601, {10}, "answer 200"},
      {"smaller grant lowers the expiry", 3600, 200, {"200 1200", "notify pending"}, 2, 600, {10},
       "answer 200"},
      {"NOTIFY expires 600 lowers 3600", 3600, 200, {"200 3600", "notify active;expires=600"}, 2,
       300, {10}, "answer 200"},
      {"NOTIFY before the 2xx arms the refresh", 3600, 200, {"notify active", "200 3600"}, 2, 3000,
       {10}, "answer 200"},
      {"2xx without Expires keeps the request", 1200, 200, {"200", "notify active"}, 2, 600, {10},
       "answer 200"},
      {"NOTIFY rejected 489 changes nothing", 3600, 489, {"200 3600", "notify active"}, 1, -1, {},
       "answer 489"},
      {"NOTIFY without Subscription-State", 3600, 200, {"200 3600", "notify"}, 1, -1, {},
       "subscribe reg 3600"},
      {"423 ends it", 3600, 200, {"423"}, 3, -1, {11}, "subscribe reg 3600"},
      {"terminated NOTIFY ends it", 3600, 200, {"200 3600", "notify terminated;reason=rejected"}, 3,
       -1, {11}, "answer 200"},
      {"fetch done by its terminated NOTIFY", 0, 200, {"200 0", "notify terminated"}, 1, -1, {10},
       "answer 200"},
      {"no NOTIFY within the guard time", 3600, 200, {"200 3600", "guard"}, 4, -1, {11},
       "subscribe reg 3600"},
      {"refresh when due, re-armed by its 2xx", 3600, 200,
       {"200 3600", "notify active", "refresh", "200 3600"}, 2, 3000, {10}, "refresh 3600"},
      {"un-SUBSCRIBE ended by NOTIFY terminated", 3600, 200,
       {"200 3600", "notify active", "unsubscribe", "200 0", "notify terminated"}, 2, -1, {10, 10},
       "answer 200"},
      {"after a refresh the owner asked for, un-SUBSCRIBE still waits for its NOTIFY", 3600, 200,
       {"200 3600", "notify active", "ask", "200 3600", "unsubscribe", "200 0"}, 2, -1, {10, 10},
       "refresh 0"},
      {"un-SUBSCRIBE without its NOTIFY", 3600, 200,
       {"200 3600", "notify active", "unsubscribe", "200 0", "guard"}, 4, -1, {10, 11},
       "refresh 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_.ops.clear();
    done_.clear();
    answer_ = row.usAnswer;
    ASSERT_EQ(e_Qor_Status_Success, Subscribe(row.iExpires));
    // The status of a step is not checked, because some rows contain steps that are meant to fail,
    // such as the NOTIFY without a state. The row is judged by where it ends up.
    for (const std::string& step : row.steps) Step(step);
    // The state alone does not show that an exchange is over: a finished fetch stays at 1 and a
    // finished un-SUBSCRIBE at 2. The completions and the refresh timer tell those apart from a
    // subscription that goes on.
    EXPECT_EQ(row.iState, State());
    EXPECT_EQ(row.lRefresh, RefreshSeconds());
    EXPECT_EQ(row.done, done_);
    EXPECT_EQ(row.lastOp, fake_.ops.back());
    Qor_SipSubscriptionTerminate(&sub_);
    // A leftover entry could otherwise be taken for a running timer of the next row's
    // subscription.
    fake_.timers.clear();
  }
}

// A refresh due while the link is down waits for it instead of ending the
// subscription, and goes once the link is back; one whose link stays down
// until the subscription would expire (2 s here) ends.
TEST_F(SipSubscriptions, ARefreshDueWhileTheLinkIsDownWaitsForIt) {
  for (const bool bLinkReturns : {true, false}) {
    SCOPED_TRACE(bLinkReturns ? "link returns" : "link stays down");
    // The wait for the link runs on the real timer worker and not on the fake timers, so the
    // second round takes real time; a long expiry would hold up the test.
    const T_Qor_Int32 iExpires = bLinkReturns ? 3600 : 2;
    fake_.ops.clear();
    done_.clear();
    ASSERT_EQ(e_Qor_Status_Success, Subscribe(iExpires));
    Step("200 " + std::to_string(iExpires));
    Step("notify active");
    // Taken down after the subscription became active, so that the SUBSCRIBE itself still goes out
    // and just the refresh meets a dead link.
    g_linkUp = false;
    Step("refresh");
    EXPECT_EQ(2, State());
    EXPECT_TRUE(WaitsForLink());
    // The last operation is still the answer to the NOTIFY, so no refresh has reached the kit.
    EXPECT_EQ("answer 200", fake_.ops.back());
    if (bLinkReturns) {
      g_linkUp = true;
      // Any change of the list has it look at the link again (on the timer worker).
      T_Qor_UInt16 usOther = 0;
      Qor_SipTimerListAdd(
          adapter_, [](T_Qor_UserData, T_Qor_Status, T_Qor_Bool) {}, nullptr, 1000, 1000, &usOther);
    }
    // The worker ends the wait on its own thread, so this has to poll. The state and the log are
    // compared once the wait is over.
    EXPECT_TRUE(WaitUntil([this] { return !WaitsForLink(); }));
    // 2 is the active subscription carrying on after its late refresh, 3 the one that ended with
    // the link still down.
    EXPECT_EQ(bLinkReturns ? 2 : 3, State());
    EXPECT_EQ(bLinkReturns ? "refresh 3600" : "answer 200", fake_.ops.back());
    g_linkUp = true;
    Qor_SipSubscriptionTerminate(&sub_);
    fake_.timers.clear();
  }
}

// An owner that refreshes by itself stops the refresh timer, before the
// subscription is active or after: it does not start again, not even after
// the owner's own refresh.
TEST_F(SipSubscriptions, AStoppedRefreshTimerStaysStopped) {
  for (const bool bBeforeActive : {true, false}) {
    SCOPED_TRACE(bBeforeActive ? "stopped after the 2xx" : "stopped once active");
    done_.clear();
    ASSERT_EQ(e_Qor_Status_Success, Subscribe(600));
    Step("200 600");
    if (bBeforeActive) {
      ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionStopRefreshTimer(sub_));
    }
    Step("notify active");
    // With 600 granted the NOTIFY would start the timer at 300, as it does in the second round; a
    // stop that came earlier keeps it from starting at all.
    EXPECT_EQ(bBeforeActive ? -1 : 300, RefreshSeconds());
    // In the first round this is a second stop of the same timer, which has to succeed too.
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionStopRefreshTimer(sub_));
    EXPECT_EQ(-1, RefreshSeconds());
    ASSERT_EQ(e_Qor_Status_Success, Step("ask"));
    // The 2xx to a refresh is the other place where the timer gets armed, so this is where a
    // forgotten stop would show.
    Step("200 600");
    EXPECT_EQ(-1, RefreshSeconds());
    EXPECT_EQ(2, State());
    // One completion for the SUBSCRIBE and one for the refresh the owner asked for.
    EXPECT_EQ((std::vector<T_Qor_Status>{10, 10}), done_);
    Qor_SipSubscriptionTerminate(&sub_);
    fake_.timers.clear();
  }
  // A null handle is turned down with a status whose code is 12.
  EXPECT_EQ(12, Qor_StatusCode(Qor_SipSubscriptionStopRefreshTimer(nullptr)));
}

// The NOTIFY expires hook: an expires of 0, or any on a REFER's NOTIFY,
// becomes what the owner gave; any other stays.
TEST_F(SipSubscriptions, TheNotifyExpiresHookWritesTheOwnersExpires) {
  ASSERT_EQ(e_Qor_Status_Success, Subscribe(3600));
  // Written straight into the subscription, so the hook can be tried without a notifier that sent
  // anything.
  sub_->iNotifyExpires = 300;
  const std::vector<std::tuple<T_Qor_Int32, std::string, std::string>> cases = {
      {2, "active;expires=0", "active;expires=300"},
      {2, "active;expires=600", "active;expires=600"},
      {1, "active;expires=60", "active;expires=300"},
      {2, "terminated;reason=timeout", "terminated;reason=timeout"},
  };
  for (const auto& c : cases) {
    // Kind 1 is a REFER. That is why 60 is replaced by 300 in the third case, while 600 stays in
    // the second. The last case has no expires parameter, and none is added.
    sub_->iKind = std::get<0>(c);
    x_IFX_SIP_Message* pMsg = KitMessage(Notify("Subscription-State: " + std::get<1>(c) + "\r\n"));
    EXPECT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSetNotifyExpires(adapter_, sub_, pMsg));
    x_IFX_SIP_Header header{};
    char acValue[128] = {0};
    ASSERT_EQ(0, IFX_SIP_GetHeaderByName(pMsg, "Subscription-State", 1, &header));
    IFX_SIP_HdrGetValue(&header, acValue, sizeof acValue);
    EXPECT_EQ(std::get<2>(c), acValue) << std::get<1>(c);
    IFX_SIP_MsgRelease(&pMsg);
  }
}

TEST_F(SipSubscriptions, BadNotifyLeavesTheSubscriptionIntact) {
  ASSERT_EQ(e_Qor_Status_Success, Subscribe(3600));
  Step("200 3600");
  // The missing header is reported as a failure, while an unknown value in the next step is not;
  // neither may move the state from 1.
  EXPECT_EQ(e_Qor_Status_NotFound, Step("notify"));
  EXPECT_EQ(e_Qor_Status_Success, Step("notify bogus"));  // unknown text: state kept
  EXPECT_EQ(1, State());
  Step("notify active");
  EXPECT_EQ(2, State());
  // The refresh still follows from the 3600 granted before the bad NOTIFYs, so they did not
  // disturb the expiry either.
  EXPECT_EQ(3000, RefreshSeconds());
}

TEST_F(SipSubscriptions, StatusOfTheLastResponse) {
  ASSERT_EQ(e_Qor_Status_Success, Subscribe(3600));
  // The failure ends the subscription but does not release it, so the owner can still ask for the
  // code until it terminates the handle.
  Step("481");
  T_Qor_UInt16 usCode = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionGetLastStatus(sub_, &usCode));
  EXPECT_EQ(481, usCode);
}

TEST_F(SipSubscriptions, SetupAndSendChecks) {
  ASSERT_EQ(e_Qor_Status_Success, Subscribe(3600, "message-summary;x=1"));
  EXPECT_EQ("create 0", fake_.ops.front());
  EXPECT_EQ("subscribe message-summary;x=1 3600", fake_.ops.back());
  // The package name is kept without the parameters, although the kit got the full text.
  EXPECT_EQ("message-summary", sub_->sEventPackage);
  // The SUBSCRIBE is already out, so it cannot be sent a second time. The refresh below is refused
  // as well, because the subscription has neither its 2xx nor a NOTIFY yet.
  EXPECT_EQ(e_Qor_Status_IllegalState, Qor_SipSubscriptionSendSubscribe(sub_, OnDone, this, nullptr));
  EXPECT_EQ(e_Qor_Status_IllegalState, Qor_SipSubscriptionSendRefresh(sub_, OnDone, this));
}

// A REFER outside a call's dialog is refused with nothing sent, instead of reported as sent.
TEST_F(SipSubscriptions, ReferOnlyInsideADialog) {
  EXPECT_EQ(e_Qor_Status_IllegalState, Subscribe(0, "REFER"));
  // "create 1" is still the last operation: the kit was given a subscription, but no REFER
  // followed.
  EXPECT_EQ("create 1", fake_.ops.back());
  EXPECT_EQ(0, State());
  Qor_SipSubscriptionTerminate(&sub_);
  fake_.ops.clear();

  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionCreateOnDialog(&sub_, adapter_, 5));
  // A subscription made on a dialog takes no event other than a REFER. The refused setup leaves it
  // usable, so the next one succeeds on the same handle.
  EXPECT_EQ(e_Qor_Status_IllegalArgument,
            SetupWith(sub_, "<sip:a@h>", "<sip:c@h>", 0, "presence"));
  // The event name is matched without regard to case: "refer" works here as "REFER" did above. The
  // first address may be null in a dialog.
  ASSERT_EQ(e_Qor_Status_Success, SetupWith(sub_, nullptr, "<sip:c@h>", 0, "refer"));
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSendSubscribe(sub_, OnDone, this, nullptr));
  EXPECT_EQ("refer <sip:c@h>", fake_.ops.back());
  EXPECT_EQ(1, State());
}

// The owner's extra headers go on the REFER; "Refer-Sub: false" among them
// asks for no implicit subscription.
TEST_F(SipSubscriptions, ExtraHeadersGoOnTheReferAndReferSubFalseEndsTheImplicitSubscription) {
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionCreateOnDialog(&sub_, adapter_, 5));
  ASSERT_EQ(e_Qor_Status_Success, SetupWith(sub_, nullptr, "<sip:c@h>", 0, "refer"));
  Text name("Refer-Sub"), value("false");
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionAddHeader(sub_, name.h, value.h));
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSendSubscribe(sub_, OnDone, this, nullptr));
  // Adding the header and sending change nothing yet; the implicit subscription is dropped when
  // the headers are written into the request.
  EXPECT_TRUE(sub_->bImplicit);
  // The fake kit never asks for a request to be completed as the real one does through its encode
  // callback, so the test builds the REFER and makes that call itself.
  x_IFX_SIP_Message* pRefer =
      KitMessage(std::string("REFER sip:c@h SIP/2.0\r\n") + kDialog +
                 "CSeq: 3 REFER\r\nRefer-To: <sip:c@h>\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionDecorateRequest(sub_, pRefer));
  EXPECT_FALSE(sub_->bImplicit);
  x_IFX_SIP_Header header{};
  char acValue[64] = {0};
  ASSERT_EQ(0, IFX_SIP_GetHeaderByName(pRefer, "Refer-Sub", 1, &header));
  IFX_SIP_HdrGetValue(&header, acValue, sizeof acValue);
  EXPECT_STREQ("false", acValue);
  IFX_SIP_MsgRelease(&pRefer);
}

// The body goes out as exactly its bytes, with no zero byte after them.
TEST_F(SipSubscriptions, BodyAsItsBytes) {
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionCreate(&sub_, adapter_));
  ASSERT_EQ(e_Qor_Status_Success, SetupWith(sub_, "<sip:a@h>", "<sip:a@h>", 60, "reg"));
  ASSERT_EQ(e_Qor_Status_Success, SetBodyWith(sub_, "abc", "text/plain"));
  // A body needs a content type. The refused call leaves the body set before in place, as the
  // checks below show.
  EXPECT_EQ(e_Qor_Status_UnknownFailure, SetBodyWith(sub_, "abc", nullptr));
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSendSubscribe(sub_, OnDone, this, nullptr));
  x_IFX_SIP_Message* pMsg = nullptr;
  IFX_SIP_MsgAlloc(&pMsg);
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionDecorateRequest(sub_, pMsg));
  uint32_t uiLength = 0;
  const char* pBody = IFX_SIP_MsgGetBody(pMsg, &uiLength);
  ASSERT_NE(nullptr, pBody);
  // Compared by length, not as a C string: a zero byte sent along would make this four bytes long
  // and unequal to "abc".
  EXPECT_EQ("abc", std::string(pBody, uiLength));
  x_IFX_SIP_Header header{};
  char acType[64] = {0};
  ASSERT_EQ(0, IFX_SIP_GetHeaderByName(pMsg, "Content-Type", 1, &header));
  IFX_SIP_HdrGetValue(&header, acType, sizeof acType);
  EXPECT_STREQ("text/plain", acType);
  IFX_SIP_MsgRelease(&pMsg);
}

// The owner may release the subscription from inside a report.
TEST_F(SipSubscriptions, TerminateInsideACompletion) {
  T_Qor_Status status = Qor_SipSubscriptionCreate(&sub_, adapter_);
  ASSERT_EQ(e_Qor_Status_Success, status);
  ASSERT_EQ(e_Qor_Status_Success, SetupWith(sub_, "<sip:a@h>", "<sip:a@h>", 60, "reg"));
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipSubscriptionSendSubscribe(sub_, OnDoneTerminate, this, nullptr));
  // A second copy of the handle, because the completion sets sub_ to null before the event
  // returns.
  T_Qor_HSipSubscription hSub = sub_;
  x_IFX_SIP_Message* pMsg = KitMessage(Response(503, ""));
  // The owner releases the subscription in the middle of this call, and it must still return
  // success.
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionProcessEvent(hSub, e_Qor_SipSubEvent_Failure, pMsg, pMsg));
  IFX_SIP_MsgRelease(&pMsg);
  EXPECT_EQ(nullptr, sub_);
  // The kit's own subscription was removed along with ours.
  EXPECT_EQ("remove", fake_.ops.back());
}

}  // namespace

namespace {

// The notifier's side: a SUBSCRIBE from the network, answered and notified
// by the owner, refreshed and ended by the subscriber or by its expiry.
class SipNotifier : public SipSubscriptions {
 protected:
  static void OnRefresh(T_Qor_UserData user, T_Qor_HSipSubscription hSub, T_Qor_HSipMessage) {
    static_cast<SipNotifier*>(user)->heard_.push_back("refresh");
    // Set before the 200, so the new expiry is known when the answer goes out.
    Qor_SipSubscriptionSetRequestedExpires(hSub, 300);
    Qor_SipSubscriptionSendResponse(hSub, 200);
  }
  static void OnUnsubscribe(T_Qor_UserData user, T_Qor_HSipSubscription hSub, T_Qor_HSipMessage) {
    static_cast<SipNotifier*>(user)->heard_.push_back("unsubscribe");
    // Answers and no more; the closing NOTIFY is left to the test, so the time between the two can
    // be examined.
    Qor_SipSubscriptionSendResponse(hSub, 200);
  }
  // The reason comes before the state in the parameters, but the recorded text has them the other
  // way round.
  static void OnStateReason(T_Qor_UserData user, T_Qor_HSipSubscription, T_Qor_Int32 iReason,
                            T_Qor_Int32 iState) {
    static_cast<SipNotifier*>(user)->heard_.push_back("state " + std::to_string(iState) +
                                                      " reason " + std::to_string(iReason));
  }
  // Accepts the request directly, without the routing and its offer to the listeners, and then
  // sets the callbacks as an owner would. The 4 is the kit's id of the subscription.
  void Incoming(const std::string& sMethod, const std::string& sExtra) {
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionCreate(&sub_, adapter_));
    x_IFX_SIP_Message* pMsg = KitMessage(sMethod + " sip:a@h SIP/2.0\r\n" + kDialog + "CSeq: 1 " +
                                         sMethod + "\r\n" + sExtra + "Content-Length: 0\r\n\r\n");
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionAcceptIncoming(sub_, 4, pMsg));
    IFX_SIP_MsgRelease(&pMsg);
    T_Qor_SipSubscriptionListener listener{};
    listener.m_fpRefreshReceived = OnRefresh;
    listener.m_fpUnsubscribeReceived = OnUnsubscribe;
    listener.m_fpStateChangedWithReason = OnStateReason;
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSetNotifierCallbacks(sub_, this, &listener));
  }
  // Raises the event the routing raises for a request in a known dialog. An Expires of 0 makes it
  // an un-SUBSCRIBE, any larger value a refresh.
  T_Qor_Status InDialog(const std::string& sExpires) {
    x_IFX_SIP_Message* pMsg = KitMessage(std::string("SUBSCRIBE sip:a@h SIP/2.0\r\n") + kDialog +
                                         "CSeq: 2 SUBSCRIBE\r\nEvent: dialog\r\nExpires: " +
                                         sExpires + "\r\nContent-Length: 0\r\n\r\n");
    const T_Qor_Status status =
        Qor_SipSubscriptionProcessEvent(sub_, e_Qor_SipSubEvent_IncomingRefresh, pMsg, nullptr);
    IFX_SIP_MsgRelease(&pMsg);
    return status;
  }
  // Splits success from refusal at 300, as the routing does for the answer to our NOTIFY.
  T_Qor_Status NotifyAnswer(int iCode) {
    x_IFX_SIP_Message* pMsg = KitMessage(Response(iCode, ""));
    const T_Qor_Status status = Qor_SipSubscriptionProcessEvent(
        sub_, iCode < 300 ? e_Qor_SipSubEvent_NotifyAnswered : e_Qor_SipSubEvent_NotifyRefused,
        pMsg, nullptr);
    IFX_SIP_MsgRelease(&pMsg);
    return status;
  }
  std::vector<std::string> heard_;
};

TEST_F(SipNotifier, AnsweredNotifiedRefreshedAndUnsubscribed) {
  Incoming("SUBSCRIBE", "Event: dialog\r\nExpires: 600\r\n");
  EXPECT_EQ(1, State());
  EXPECT_EQ(2, sub_->iKind);
  // Codes from 100 to 699 are the valid ones, and these two lie just outside. Both are turned down
  // without using up the one answer, so the 200 can still follow.
  EXPECT_EQ(e_Qor_Status_IllegalArgument, Qor_SipSubscriptionSendResponse(sub_, 99));
  EXPECT_EQ(e_Qor_Status_IllegalArgument, Qor_SipSubscriptionSendResponse(sub_, 700));
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSendResponse(sub_, 200));
  EXPECT_EQ(2, State());
  // On this side the timer marks the end of the subscription, so it runs the full 600 seconds and
  // not half of them as a subscriber's refresh would.
  EXPECT_EQ(600, RefreshSeconds());  // the expiry
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSendNotify(sub_, 1, 0, 600));
  EXPECT_EQ("notify 5 0 600", fake_.ops.back());
  // Neither a state of 4 nor a reason of 7 can be expressed to the kit, so nothing is sent for
  // them.
  EXPECT_EQ(e_Qor_Status_NotSupported, Qor_SipSubscriptionSendNotify(sub_, 4, 0, 600));
  EXPECT_EQ(e_Qor_Status_NotSupported, Qor_SipSubscriptionSendNotify(sub_, 3, 7, 0));
  NotifyAnswer(200);
  ASSERT_EQ(e_Qor_Status_Success, InDialog("300"));
  EXPECT_EQ(300, RefreshSeconds());
  ASSERT_EQ(e_Qor_Status_Success, InDialog("0"));
  // The un-SUBSCRIBE stops the expiry but does not finish the subscription: 3 lasts until the
  // closing NOTIFY has been answered, which brings it to 4.
  EXPECT_EQ(3, State());
  EXPECT_EQ(-1, RefreshSeconds());
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSendNotify(sub_, 3, 4, 0));
  EXPECT_EQ("notify 7 3 0", fake_.ops.back());  // timeout
  NotifyAnswer(200);
  EXPECT_EQ(4, State());
  EXPECT_EQ((std::vector<std::string>{"refresh", "unsubscribe",
                                      "state 3 reason 3", "state 4 reason 3"}),
            heard_);
}

TEST_F(SipNotifier, ExpiresUnlessRefreshed) {
  Incoming("SUBSCRIBE", "Event: message-summary\r\nExpires: 60\r\n");
  EXPECT_EQ(0, sub_->iKind);
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSendResponse(sub_, 202));
  // Running out without a refresh ends the subscription at once, without waiting for an answer
  // from the other side.
  ASSERT_EQ(e_Qor_Status_Success, Fire(sub_->hRefreshTimer));
  EXPECT_EQ(4, State());
  EXPECT_EQ(9, sub_->iEndReason);
}

TEST_F(SipNotifier, FetchAndRefer) {
  Incoming("SUBSCRIBE", "Event: reg\r\nExpires: 0\r\n");
  EXPECT_EQ(1, sub_->bFetch);
  EXPECT_EQ(0, sub_->iRequestedExpires);
  // Incoming creates a new subscription into sub_, so the first must be released before that.
  Qor_SipSubscriptionTerminate(&sub_);
  Incoming("REFER", "Refer-To: <sip:c@h>\r\n");
  EXPECT_EQ(1, sub_->iKind);
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSendResponse(sub_, 202));
  EXPECT_EQ(1, State());  // a REFER becomes active with its first NOTIFY
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSendNotify(sub_, 1, 0, 60));
  EXPECT_EQ(2, State());
  // The REFER carried no Expires, so the time comes from the owner's NOTIFY.
  EXPECT_EQ(60, RefreshSeconds());
}

TEST_F(SipNotifier, RefusedRequestEndsIt) {
  Incoming("SUBSCRIBE", "Event: dialog\r\nExpires: 600\r\n");
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSendResponse(sub_, 403));
  // A final refusal is the end of it, with no NOTIFY to follow.
  EXPECT_EQ(3, State());
  EXPECT_EQ(e_Qor_Status_UnknownFailure, InDialog("600"));  // not active: answered 500
}

}  // namespace

namespace {

// An incoming request takes the line its interface and Via name; one whose
// line cannot be told (no Via, and no call for a REFER) is refused with 30.
TEST_F(SipNotifier, ARequestWhoseLineCannotBeToldIsRefused) {
  // The headers are spelt out below instead of using kDialog, since that has a Via built in. The
  // To has no tag either, so the request belongs to no dialog that could name the line.
  for (const char* pcVia : {"Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\n", ""}) {
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionCreate(&sub_, adapter_));
    x_IFX_SIP_Message* pMsg = KitMessage(
        std::string("REFER sip:a@h SIP/2.0\r\n") + pcVia +
        "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c\r\nCSeq: 1 REFER\r\n"
        "Refer-To: <sip:c@h>\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(*pcVia != '\0' ? e_Qor_Status_Success : e_Qor_Status_NotFound,
              Qor_SipSubscriptionAcceptIncoming(sub_, 4, pMsg))
        << pcVia;
    // Starts at a value other than the expected 0, so a getter that wrote nothing would be
    // noticed.
    T_Qor_UInt8 ucLine = 9;
    if (*pcVia != '\0') {
      Qor_SipSubscriptionGetLineId(sub_, &ucLine);
      EXPECT_EQ(0, ucLine);
    }
    IFX_SIP_MsgRelease(&pMsg);
    // Needed after the refusal too, because the subscription was created before the request was
    // turned down.
    Qor_SipSubscriptionTerminate(&sub_);
  }
}

}  // namespace
