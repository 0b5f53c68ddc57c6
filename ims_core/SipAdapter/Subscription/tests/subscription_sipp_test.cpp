// SIP subscriptions through the running adapter and the real kit, with sipp
// as the notifier behind the line's proxy port: SUBSCRIBE, 200, NOTIFY
// "active", a refresh asked by the owner, and an un-SUBSCRIBE ended by a
// NOTIFY "terminated"; a first NOTIFY before the 200, after which the
// refresh timer (on a fake clock) sends the refresh in the NOTIFY's dialog;
// as notifier, a "dialog" SUBSCRIBE from sipp taken by a listener, answered,
// notified and ended by sipp's un-SUBSCRIBE.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "line_adapter.h"
#include "qor_sip_subscription_private.h"
#include "subscription_texts.h"
#include "sipp_run.h"
#include "temp_dir.h"
#include "two_endpoints.h"

namespace {

using controller_test::World;

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

// The owner: the completions and NOTIFYs it heard; it accepts every NOTIFY.
struct Owner {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<T_Qor_Status> done;
  int iNotifies = 0;
  T_Qor_HSipSubscription hSub = nullptr;
  bool WaitDone(size_t uiCount) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return done.size() >= uiCount; });
  }
  bool WaitNotifies(int iCount) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return iNotifies >= iCount; });
  }
};

void OnDone(T_Qor_UserData user, T_Qor_Status status, T_Qor_HSipMessage) {
  auto* pOwner = static_cast<Owner*>(user);
  std::lock_guard<std::mutex> guard(pOwner->lock);
  pOwner->done.push_back(status);
  pOwner->changed.notify_all();
}

void OnNotify(T_Qor_UserData user, void* pRef, T_Qor_HSipMessage) {
  auto* pOwner = static_cast<Owner*>(user);
  Qor_SipSubscriptionAcceptNotify(pOwner->hSub, pRef);
  std::lock_guard<std::mutex> guard(pOwner->lock);
  ++pOwner->iNotifies;
  pOwner->changed.notify_all();
}

// The refresh timer as last started, fired by the test instead of the clock.
struct FakeClock {
  std::mutex lock;
  std::condition_variable changed;
  T_Qor_TimerCallback fn = nullptr;
  T_Qor_UserData user = nullptr;
  T_Qor_UInt32 uiMs = 0;
  T_Qor_Timer hTimer = nullptr;
  T_Qor_UInt32 uiGuardMs = 0;  // the NOTIFY guard as last started
};
FakeClock* g_clock = nullptr;

class SubscriptionsThroughTheAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    Qor_SipSubscriptionInstallRouting();
    Qor_SipCallInstallRouting();  // a REFER goes in a call
    line_ = std::make_unique<LineAdapter>(world_.manager);
    adapter_ = line_->Get();
    ASSERT_NE(adapter_, nullptr);
    Qor_SipAdapterUseLinkSource(adapter_, LinkUp, nullptr);
  }
  void TearDown() override {
    if (adapter_ == nullptr) return;
    Qor_SipSubscriptionTerminate(&owner_.hSub);
    // The kit and the clock change back once the SIP thread has ended.
    EXPECT_TRUE(line_->Stop());
    Qor_SipSubscriptionUseKit(nullptr);
    g_clock = nullptr;
    Qor_SipAdapterSetSubscCallbacks(nullptr);
  }
  T_Qor_Int32 State() {
    T_Qor_Int32 iState = -1;
    Qor_SipSubscriptionGetState(owner_.hSub, &iState);
    return iState;
  }

  // The real kit with the refresh timer on the fake clock.
  void UseFakeClock() {
    g_clock = &clock_;
    kit_ = Qor_SipSubscriptionKit();
    kit_.pfnTimerStart = [](T_Qor_Timer hTimer, T_Qor_TimerCallback fn, T_Qor_UserData user,
                            T_Qor_UInt32 uiMs) {
      std::lock_guard<std::mutex> guard(g_clock->lock);
      if (fn == Qor_SipSubscriptionOnGuardTimer) {
        g_clock->uiGuardMs = uiMs;
        g_clock->user = user;
        g_clock->changed.notify_all();
      }
      if (fn == Qor_SipSubscriptionOnRefreshTimer) {
        g_clock->fn = fn;
        g_clock->user = user;
        g_clock->uiMs = uiMs;
        g_clock->hTimer = hTimer;
        g_clock->changed.notify_all();
      }
      return static_cast<T_Qor_Status>(e_Qor_Status_Success);
    };
    kit_.pfnTimerStop = [](T_Qor_Timer hTimer) {
      std::lock_guard<std::mutex> guard(g_clock->lock);
      if (hTimer == g_clock->hTimer) g_clock->fn = nullptr;
      return static_cast<T_Qor_Status>(e_Qor_Status_Success);
    };
    Qor_SipSubscriptionUseKit(&kit_);
  }
  void Subscribe(T_Qor_Int32 iExpires, const char* pcEvent) {
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionCreate(&owner_.hSub, adapter_));
    ASSERT_EQ(e_Qor_Status_Success,
              SetupWith(owner_.hSub, "<sip:alice@127.0.0.1>",
                                       "<sip:alice@127.0.0.1>", iExpires, pcEvent));
    T_Qor_SipSubscriptionListener listener{};
    listener.m_fpNotifyReceived = OnNotify;
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_SipSubscriptionSendSubscribe(owner_.hSub, OnDone, &owner_, &listener));
  }
  // sipp plays a scenario of the adapter's own, else one of the kit's.
  std::thread Sipp(const char* pcScenario, int* piExit, std::vector<std::string> extra = {}) {
    std::string path = pcScenario[0] == '/' ? pcScenario
                                            : std::string(SUBSCRIPTION_SIPP_DIR) + "/" + pcScenario;
    if (access(path.c_str(), R_OK) != 0) path = std::string(SIP_SUBSC_SIPP_DIR) + "/" + pcScenario;
    std::vector<std::string> args = SippScenarioArgs(path, sippPort_);
    args.insert(args.end(), extra.begin(), extra.end());
    std::thread sipp([args, piExit] { *piExit = RunSipp(args); });
    EXPECT_TRUE(WaitUntilListening(sippPort_, false));
    return sipp;
  }

  FakeClock clock_;
  T_Qor_SipSubscriptionKit kit_{};
  uint16_t port_ = FreeLoopbackPort();
  uint16_t sippPort_ = FreeLoopbackPort();
  World world_{LineAdapterConfig(port_, sippPort_)};
  std::unique_ptr<LineAdapter> line_;
  T_Qor_HSipAdapter adapter_ = nullptr;
  Owner owner_;
};

TEST_F(SubscriptionsThroughTheAdapter, SubscribeNotifyRefreshAndUnsubscribe) {
  int iExit = -1;
  std::thread sipp = Sipp("uas_subscribe_notify.xml", &iExit);
  Subscribe(3600, "message-summary");
  ASSERT_TRUE(owner_.WaitDone(1));
  EXPECT_EQ(2, State());
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSetRequestedExpires(owner_.hSub, 1200));
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSendRefresh(owner_.hSub, OnDone, &owner_));
  ASSERT_TRUE(owner_.WaitDone(2));
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipSubscriptionSendUnsubscribe(owner_.hSub, OnDone, &owner_));
  ASSERT_TRUE(owner_.WaitDone(3));
  sipp.join();
  EXPECT_EQ(0, iExit);
  std::lock_guard<std::mutex> guard(owner_.lock);
  EXPECT_EQ((std::vector<T_Qor_Status>{10, 10, 10}), owner_.done);
  EXPECT_EQ(2, owner_.iNotifies);
}

// The NOTIFY "active;expires=600" comes before the 200: the subscription
// becomes active with the 200 and its refresh is due after 300 s.
TEST_F(SubscriptionsThroughTheAdapter, NotifyBeforeThe200ArmsTheRefresh) {
  UseFakeClock();
  int iExit = -1;
  std::thread sipp = Sipp("uas_notify_before_200.xml", &iExit);
  Subscribe(3600, "reg;id=5");
  ASSERT_TRUE(owner_.WaitDone(1));
  EXPECT_EQ(2, State());
  {
    std::unique_lock<std::mutex> guard(clock_.lock);
    ASSERT_TRUE(clock_.changed.wait_for(guard, std::chrono::seconds(5),
                                        [&] { return clock_.fn != nullptr; }));
    EXPECT_EQ(300000u, clock_.uiMs);
  }
  Qor_SipSubscriptionOnRefreshTimer(clock_.user, e_Qor_Status_Success);
  sipp.join();
  EXPECT_EQ(0, iExit) << "sipp missed the refresh in the NOTIFY's dialog";
}

// An anonymous subscription challenged with 401 goes again in the same
// call with credentials and CSeq 2, from the anonymous URI and with the
// owner's extra header; the owner hears only the success.
TEST_F(SubscriptionsThroughTheAdapter, AChallengedSubscribeIsSentAgainWithCredentials) {
  int iExit = -1;
  std::thread sipp = Sipp("uas_subscribe_challenged.xml", &iExit);
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionCreate(&owner_.hSub, adapter_));
  ASSERT_EQ(e_Qor_Status_Success,
            SetupWith(owner_.hSub, "<sip:alice@127.0.0.1>", "<sip:alice@127.0.0.1>", 600, "reg"));
  Text privacy("Privacy"), id("id"), name("X-Ostrel-Test"), yes("yes");
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionAddHeader(owner_.hSub, privacy.h, id.h));
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionAddHeader(owner_.hSub, name.h, yes.h));
  T_Qor_SipSubscriptionListener listener{};
  listener.m_fpNotifyReceived = OnNotify;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipSubscriptionSendSubscribe(owner_.hSub, OnDone, &owner_, &listener));
  EXPECT_TRUE(owner_.WaitDone(1));
  sipp.join();
  EXPECT_EQ(0, iExit) << "the repeated SUBSCRIBE was not the same call, CSeq 2, anonymous, "
                         "with credentials and the extra header";
  EXPECT_EQ(2, State());
  std::lock_guard<std::mutex> guard(owner_.lock);
  EXPECT_EQ((std::vector<T_Qor_Status>{10}), owner_.done);
}

// The refusing scenario with its status written in, as a file of the test's own.
std::string StatusScenario(T_Qor_UInt16 usStatus) {
  std::ifstream in(std::string(SUBSCRIPTION_SIPP_DIR) + "/uas_subscribe_status.xml");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text.replace(text.find("STATUS Refused"), 6, std::to_string(usStatus));
  const std::string path =
      ::testing::TempDir() + "/uas_subscribe_" + std::to_string(usStatus) + ".xml";
  std::ofstream(path) << text;
  return path;
}

// 423, 481 and 503 to the SUBSCRIBE each end the request as a failure the
// owner hears, with the status it can read.
TEST_F(SubscriptionsThroughTheAdapter, RefusalsReachTheOwnerWithTheirStatus) {
  size_t uiDone = 0;
  for (T_Qor_UInt16 usStatus : {423, 481, 503}) {
    int iExit = -1;
    const std::string scenario = StatusScenario(usStatus);
    std::thread sipp = Sipp(scenario.c_str(), &iExit);
    Subscribe(3600, "reg");
    EXPECT_TRUE(owner_.WaitDone(++uiDone)) << usStatus;
    sipp.join();
    EXPECT_EQ(0, iExit) << usStatus;
    T_Qor_UInt16 usLast = 0;
    Qor_SipSubscriptionGetLastStatus(owner_.hSub, &usLast);
    EXPECT_EQ(usStatus, usLast);
    {
      std::lock_guard<std::mutex> guard(owner_.lock);
      EXPECT_EQ(11, owner_.done.back()) << usStatus;
    }
    EXPECT_GE(State(), e_Qor_SipSubscriptionState_Ending) << usStatus;
    Qor_SipSubscriptionTerminate(&owner_.hSub);
  }
}

// A 200 and no NOTIFY: after 64 T1 (32 s; the guard is fired by the test)
// the subscription ends and the owner hears the failure.
TEST_F(SubscriptionsThroughTheAdapter, TheGuardEndsASubscriptionThatGetsNoNotify) {
  UseFakeClock();
  int iExit = -1;
  std::thread sipp = Sipp("uas_subscribe_silent.xml", &iExit);
  Subscribe(600, "reg");
  T_Qor_UserData user = nullptr;
  {
    std::unique_lock<std::mutex> guard(clock_.lock);
    ASSERT_TRUE(clock_.changed.wait_for(guard, std::chrono::seconds(5),
                                        [&] { return clock_.uiGuardMs != 0; }));
    EXPECT_EQ(32000u, clock_.uiGuardMs);
    user = clock_.user;
  }
  sipp.join();
  EXPECT_EQ(0, iExit);
  Qor_SipSubscriptionOnGuardTimer(user, e_Qor_Status_Success);
  ASSERT_TRUE(owner_.WaitDone(1));
  std::lock_guard<std::mutex> guard(owner_.lock);
  EXPECT_EQ(11, owner_.done.back());
}

// The call's owner: acknowledges the 2xx and notes the state.
struct CallOwner {
  std::mutex lock;
  std::condition_variable changed;
  T_Qor_Int32 iState = 0;
  bool WaitState(T_Qor_Int32 iWanted) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return iState == iWanted; });
  }
};
const T_Qor_SipCallObserver kCallOwner{
    [](T_Qor_UserData u, T_Qor_HSipCall, T_Qor_Int32, T_Qor_Int32 s) {
      auto* self = static_cast<CallOwner*>(u);
      std::lock_guard<std::mutex> guard(self->lock);
      self->iState = s;
      self->changed.notify_all();
      return static_cast<T_Qor_Status>(10);
    },
    nullptr,
    nullptr,
    [](T_Qor_UserData, T_Qor_HSipCall h, T_Qor_Int32 k, T_Qor_HSipMessage) {
      if (k == e_Qor_SipCallRequest_Invite) Qor_SipCallSendRequest(h, e_Qor_SipCallRequest_Ack);
      return static_cast<T_Qor_Status>(10);
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// A REFER inside a call through the core: 202, then the NOTIFYs of the
// referred call (sipfrag 100, then 200, terminating) reach the owner.
TEST_F(SubscriptionsThroughTheAdapter, AReferInsideACallHearsItsNotifies) {
  int iExit = -1;
  std::thread sipp = Sipp("uas_call_refer.xml", &iExit);
  T_Qor_HSipCall hCall = nullptr;
  CallOwner callOwner;
  T_Qor_UInt16 usId = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipCallCreate(adapter_, &hCall));
  Qor_SipCallAddObserver(hCall, &callOwner, &kCallOwner, &usId);
  T_Qor_HSipMessage hOut = nullptr;
  Qor_SipCallGetOutgoingMessage(hCall, &hOut);
  Text from("<sip:alice@127.0.0.1>"), to("<sip:bob@127.0.0.1>");
  Qor_SipMessageSetHeader(hOut, e_Qor_SipHeader_From, from.h);
  Qor_SipMessageSetHeader(hOut, e_Qor_SipHeader_To, to.h);
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipCallSendRequest(hCall, e_Qor_SipCallRequest_Invite));
  if (callOwner.WaitState(e_Qor_SipCallState_Established)) {
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_SipSubscriptionCreateInDialog(&owner_.hSub, adapter_, hCall));
    EXPECT_EQ(e_Qor_Status_Success,
              SetupWith(owner_.hSub, nullptr, "<sip:carol@127.0.0.1>", 60, "refer"));
    T_Qor_SipSubscriptionListener listener{};
    listener.m_fpNotifyReceived = OnNotify;
    EXPECT_EQ(e_Qor_Status_Success,
              Qor_SipSubscriptionSendSubscribe(owner_.hSub, OnDone, &owner_, &listener));
    owner_.WaitNotifies(2);
    EXPECT_EQ(e_Qor_Status_Success, Qor_SipCallSendRequest(hCall, e_Qor_SipCallRequest_Bye));
  } else {
    ADD_FAILURE() << "the call was not established";
  }
  sipp.join();
  EXPECT_EQ(0, iExit);
  {
    std::lock_guard<std::mutex> guard(owner_.lock);
    EXPECT_EQ(2, owner_.iNotifies);
  }
  T_Qor_Mutex hManager = nullptr;
  Qor_ServiceManagerGetMutex(world_.manager, &hManager);
  Qor_MutexLock(hManager);
  Qor_SipCallDestroy(&hCall);
  Qor_MutexUnlock(hManager);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

namespace {

// The listener that takes a new subscription: 200 and a NOTIFY "active"; an
// un-SUBSCRIBE gets 200 and a NOTIFY "terminated".
struct Notifier {
  std::mutex lock;
  std::condition_variable changed;
  T_Qor_HSipSubscription hSub = nullptr;
  T_Qor_Int32 iState = 0;
  static void OnUnsubscribe(T_Qor_UserData, T_Qor_HSipSubscription hSub, T_Qor_HSipMessage) {
    Qor_SipSubscriptionSendResponse(hSub, 200);
    Qor_SipSubscriptionSendNotify(hSub, 3, 1, 0);
  }
  static void OnState(T_Qor_UserData user, T_Qor_HSipSubscription, T_Qor_Int32, T_Qor_Int32 iState) {
    auto* self = static_cast<Notifier*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->iState = iState;
    self->changed.notify_all();
  }
  static void OnNew(T_Qor_UserData user, void* hSubscription, T_Qor_HSipMessage) {
    auto* self = static_cast<Notifier*>(user);
    self->hSub = static_cast<T_Qor_HSipSubscription>(hSubscription);
    T_Qor_SipSubscriptionListener listener{};
    listener.m_fpUnsubscribeReceived = OnUnsubscribe;
    listener.m_fpStateChangedWithReason = OnState;
    Qor_SipSubscriptionSetNotifierCallbacks(self->hSub, self, &listener);
    Qor_SipSubscriptionSendResponse(self->hSub, 200);
    Qor_SipSubscriptionSendNotify(self->hSub, 1, 0, 600);
  }
};

TEST_F(SubscriptionsThroughTheAdapter, NotifierServesADialogSubscription) {
  Notifier notifier;
  T_Qor_SipListener xListener{nullptr, nullptr, Notifier::OnNew};
  T_Qor_UInt16 usListener = 0;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipAdapterAddListener(adapter_, &xListener, &notifier, 0, &usListener));
  EXPECT_EQ(0, RunSipp({"127.0.0.1:" + std::to_string(port_), "-sf",
                        std::string(SIP_SUBSC_SIPP_DIR) + "/uac_subscribe_dialog.xml", "-m", "1",
                        "-i", "127.0.0.1", "-p", std::to_string(sippPort_), "-timeout", "15s",
                        "-timeout_error", "-nostdin"}));
  {
    std::unique_lock<std::mutex> guard(notifier.lock);
    EXPECT_TRUE(notifier.changed.wait_for(guard, std::chrono::seconds(5),
                                          [&] { return notifier.iState == 4; }));
  }
  Qor_SipAdapterRemoveListener(adapter_, usListener);
  owner_.hSub = notifier.hSub;  // released by the teardown
}

// A SUBSCRIBE that no component takes is refused, never answered 2xx.
TEST_F(SubscriptionsThroughTheAdapter, SubscribeNobodyTakesIsRefused) {
  EXPECT_EQ(0, RunSipp({"127.0.0.1:" + std::to_string(port_), "-sf",
                        std::string(SIP_SUBSC_SIPP_DIR) + "/uac_subscribe_refused.xml", "-m", "1",
                        "-i", "127.0.0.1", "-p", std::to_string(sippPort_), "-timeout", "15s",
                        "-timeout_error", "-nostdin"}));
}

// Two endpoints of ours through kamailio, both registered with Digest: ours
// subscribes to bob's presence, the second endpoint (a process of its own)
// serves it; the refresh and the un-SUBSCRIBE travel the route set.
TEST(SubscriptionsThroughKamailio, SubscribeRefreshAndUnsubscribeTravelTheRouteSet) {
  if (access(kKamailioPath, X_OK) != 0 || access(kTsharkPath, X_OK) != 0)
    GTEST_SKIP() << "kamailio or tshark is not installed";
  const uint16_t usPort = FreeLoopbackPort(), usProxyPort = FreeLoopbackPort();
  World world(LineAdapterConfig(usPort, usProxyPort) +
              controller_test::PuidListEntry({"sip:alice@ostrel.test"}));
  ASSERT_EQ(e_Qor_Status_Success, world.createStatus);
  TempDir dir;
  LoopbackCapture capture(dir.Path(), usProxyPort);
  ASSERT_TRUE(capture.Capturing());
  KamailioPeer kamailio(usProxyPort, RegistrarProxyConfig());
  ASSERT_TRUE(kamailio.Listening());
  Qor_SipSubscriptionInstallRouting();
  LineAdapter line(world.manager);
  T_Qor_HSipAdapter hAdapter = line.Get();
  ASSERT_NE(hAdapter, nullptr);
  Qor_SipAdapterUseLinkSource(hAdapter, LinkUp, nullptr);
  {
    OwnRegistration registration(world.manager, hAdapter, "alice");
    ASSERT_EQ(registration.Code(), 200) << "our REGISTER";
    EndpointHelper bob(kamailio.Dir(), FreeLoopbackPort(), usProxyPort, "bob", "notify");
    ASSERT_TRUE(bob.Said("registered 200")) << bob.Output();
    Owner owner;
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionCreate(&owner.hSub, hAdapter));
    ASSERT_EQ(e_Qor_Status_Success, SetupWith(owner.hSub, "<sip:alice@ostrel.test>",
                                              "<sip:bob@ostrel.test>", 600, "presence"));
    T_Qor_SipSubscriptionListener listener{};
    listener.m_fpNotifyReceived = OnNotify;
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_SipSubscriptionSendSubscribe(owner.hSub, OnDone, &owner, &listener));
    EXPECT_TRUE(owner.WaitDone(1)) << bob.Output();
    EXPECT_TRUE(bob.Said("subscribe"));
    EXPECT_EQ(e_Qor_Status_Success, Qor_SipSubscriptionSendRefresh(owner.hSub, OnDone, &owner));
    EXPECT_TRUE(owner.WaitDone(2)) << bob.Output();
    EXPECT_TRUE(bob.Said("refresh"));
    EXPECT_EQ(e_Qor_Status_Success,
              Qor_SipSubscriptionSendUnsubscribe(owner.hSub, OnDone, &owner));
    EXPECT_TRUE(owner.WaitDone(3)) << bob.Output();
    EXPECT_TRUE(bob.Said("unsubscribe"));
    {
      std::lock_guard<std::mutex> guard(owner.lock);
      EXPECT_EQ((std::vector<T_Qor_Status>{10, 10, 10}), owner.done);
    }
    Qor_SipSubscriptionTerminate(&owner.hSub);
  }
  // Each of our SUBSCRIBEs went to kamailio: the first, then the two in the dialog.
  const std::vector<std::string> sent =
      capture.Fields("sip.Method == \"SUBSCRIBE\" && udp.srcport == " + std::to_string(usPort),
                     {"udp.dstport", "sip.CSeq.seq"});
  const std::string to = std::to_string(usProxyPort) + "\t";
  EXPECT_EQ(sent, (std::vector<std::string>{to + "1", to + "2", to + "3"}));
  EXPECT_TRUE(line.Stop());
}

}  // namespace
