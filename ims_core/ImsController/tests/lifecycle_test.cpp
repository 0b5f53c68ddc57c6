// The manager's life: start-up steps and their failure bits, the DHCP
// SIP-server option, and line 0 going online and offline over a veth link
// in the test's own network namespace, with the components above the
// controller played by fakes that answer later on threads of their own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "busy_timer_worker.h"
#include "controller_world.h"
#include "dns_zone.h"
#include "ip_tool.h"
#include "private_network.h"
#include "qor_dhcp.h"
#include "qor_dns.h"
#include "qor_file.h"
#include "qor_service_manager_private.h"
#include "temp_dir.h"
#include "wait_until.h"

using namespace controller_test;

namespace {

testing::Environment* const g_network = testing::AddGlobalTestEnvironment(new PrivateNetwork);

// What a Digest account (the default authentication) cannot sign in without.
const std::string kDigestAccount = controller_test::Entry("HomeDomainName", "sip:ims.example.net") +
                                   controller_test::Entry("PrivateId", "alice") +
                                   controller_test::Entry("SipUserPassword", "pw");

// ---- Fakes of the components above the controller -------------------------------

struct Fakes {
  static inline std::mutex mutex;
  static inline std::vector<std::thread> threads;
  static inline std::atomic<int> registers{0}, deregisters{0}, sipStarts{0}, sipStops{0};
  static inline std::atomic<int> rtpStarts{0}, rtpStops{0}, graceful{-1};
  static inline std::atomic<int> emergencies{0}, discoveries{0};
  static inline T_Qor_Status registerAnswer = e_Qor_Status_Success;
  static inline T_Qor_Status natAnswer = e_Qor_Status_Success;
  static inline T_Qor_Status registerStart = e_Qor_Status_Success;
  static inline std::atomic<T_Qor_Status> onceAnswer{0};  // the next answer only, when set
  // While set, deregistrations are answered only once it is cleared: a test
  // sees what happens while one awaits its answer, however slow the machine.
  static inline std::atomic<bool> deregisterHeld{false};
  static inline std::vector<std::string> deregistered;  // in order, under the mutex
  static inline T_Qor_UInt8 stack = 0;
  // While set, an RTP adapter start or a NAT discovery answers only when
  // the test releases it: the test sees what happens while one is under way.
  static inline std::atomic<bool> rtpHeld{false}, natHeld{false};
  static inline T_Qor_Status rtpAnswer = e_Qor_Status_Success;
  static inline std::function<void()> heldAnswer;  // under the mutex
  static inline std::atomic<int> sipStopped{0};  // SIP stop completions delivered

  // Every completion comes later, on a thread of the fake's own.
  template <typename F>
  static void Later(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    threads.emplace_back([f]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      f();
    });
  }
  static void Join() {
    std::vector<std::thread> taken;
    {
      std::lock_guard<std::mutex> lock(mutex);
      taken.swap(threads);
    }
    for (std::thread& t : taken) t.join();
  }
  static void Reset() {
    registers = deregisters = sipStarts = sipStops = rtpStarts = rtpStops = 0;
    graceful = -1;
    emergencies = discoveries = 0;
    registerAnswer = natAnswer = registerStart = e_Qor_Status_Success;
    onceAnswer = 0;
    deregisterHeld = false;
    rtpHeld = natHeld = false;
    rtpAnswer = e_Qor_Status_Success;
    sipStopped = 0;
    std::lock_guard<std::mutex> lock(mutex);
    deregistered.clear();
    heldAnswer = nullptr;
  }
  static void Hold(std::function<void()> answer) {
    std::lock_guard<std::mutex> lock(mutex);
    heldAnswer = std::move(answer);
  }
  static bool Held() {
    std::lock_guard<std::mutex> lock(mutex);
    return heldAnswer != nullptr;
  }
  // The held answer comes, on the test's thread.
  static void Release() {
    std::function<void()> answer;
    {
      std::lock_guard<std::mutex> lock(mutex);
      answer.swap(heldAnswer);
    }
    if (answer != nullptr) answer();
  }

  static T_Qor_Status Register(T_Qor_RegProvider, T_Qor_HString hPuid, T_Qor_HString,
                               T_Qor_RegistrationResult fn, T_Qor_UserData user) {
    ++registers;
    if (Qor_IsFailure(registerStart)) return registerStart;
    T_Qor_HString hCopy = nullptr;
    Qor_StringCreateCopy(hPuid, &hCopy);
    const T_Qor_Status once = onceAnswer.exchange(0);
    const T_Qor_Status answer = once != 0 ? once : registerAnswer;
    Later([=]() mutable {
      fn(user, hCopy, nullptr, answer);
      Qor_StringDestroy(&hCopy);
    });
    return e_Qor_Status_Success;
  }
  static T_Qor_Status RegisterEmergency(T_Qor_RegProvider hReg, T_Qor_HString hPuid,
                                        T_Qor_HString hTags, T_Qor_RegistrationResult fn,
                                        T_Qor_UserData user) {
    ++emergencies;
    --registers;
    return Register(hReg, hPuid, hTags, fn, user);
  }
  // A port-restricted NAT (3) behind 203.0.113.5:40000, or the failure set.
  static T_Qor_Status Discover(const T_Qor_LineStunServers*, T_Qor_HString, T_Qor_UInt16,
                               T_Qor_UserData user, T_Qor_NatResult fn) {
    ++discoveries;
    const T_Qor_Status answer = natAnswer;
    const auto report = [=] {
      T_Qor_HString hMapped = nullptr;
      Qor_StringCreateFromAscii("203.0.113.5", &hMapped);
      fn(answer, user, 3, Qor_IsSuccess(answer) ? hMapped : nullptr, 40000);
      Qor_StringDestroy(&hMapped);
    };
    if (natHeld)
      Hold(report);
    else
      Later(report);
    return e_Qor_Status_Success;
  }
  static T_Qor_Status Deregister(T_Qor_RegProvider, T_Qor_HString hPuid,
                                 T_Qor_DeregistrationResult fn, T_Qor_UserData user,
                                 T_Qor_Bool bGraceful) {
    ++deregisters;
    graceful = bGraceful;
    {
      std::lock_guard<std::mutex> lock(mutex);
      deregistered.push_back(Str(hPuid));
    }
    T_Qor_HString hCopy = nullptr;
    Qor_StringCreateCopy(hPuid, &hCopy);
    Later([=]() mutable {
      WaitUntil([] { return !deregisterHeld.load(); });
      fn(user, hCopy, e_Qor_Status_Success);
      Qor_StringDestroy(&hCopy);
    });
    return e_Qor_Status_Success;
  }
  static T_Qor_Status SipStart(T_Qor_StackStarted fn, T_Qor_UserData user, T_Qor_UInt8) {
    ++sipStarts;
    Later([=] { fn(user, e_Qor_Status_Success, &stack); });
    return e_Qor_Status_Success;
  }
  static void SipStop(T_Qor_ComponentHandle* ph, T_Qor_StackStopped fn, T_Qor_UserData user) {
    ++sipStops;
    *ph = nullptr;
    Later([=] {
      fn(user);
      ++sipStopped;
    });
  }
  static T_Qor_Status RtpStart(T_Qor_StackStarted fn, T_Qor_UserData user) {
    ++rtpStarts;
    const T_Qor_Status answer = rtpAnswer;
    const auto report = [=] { fn(user, answer, Qor_IsSuccess(answer) ? &stack : nullptr); };
    if (rtpHeld)
      Hold(report);
    else
      Later(report);
    return e_Qor_Status_Success;
  }
  static void RtpStop(T_Qor_ComponentHandle* ph, T_Qor_StackStopped fn, T_Qor_UserData user) {
    ++rtpStops;
    *ph = nullptr;
    Later([=] { fn(user); });
  }
};

T_Qor_ServiceManagerNeighbours LineNeighbours() {
  T_Qor_ServiceManagerNeighbours n = FakeNeighbours();
  n.pfnRegisterPUID = Fakes::Register;
  n.pfnDeregisterPUID = Fakes::Deregister;
  n.pfnRegisterEmergencyPUID = Fakes::RegisterEmergency;
  n.pfnStunDiscoverAsync = Fakes::Discover;
  n.pfnSipAdapterStart = Fakes::SipStart;
  n.pfnSipAdapterStop = Fakes::SipStop;
  n.pfnRtpAdapterStart = Fakes::RtpStart;
  n.pfnRtpAdapterStop = Fakes::RtpStop;
  return n;
}

struct Request {
  std::atomic<int> calls{0};
  std::atomic<T_Qor_Status> status{0};
  static void On(T_Qor_UserData user, T_Qor_Status status) {
    auto* self = static_cast<Request*>(user);
    self->status = status;
    ++self->calls;
  }
};

T_Qor_Int32 State(T_Qor_ServiceManager h) {
  T_Qor_Int32 state = -1;
  Qor_ServiceManagerGetState(h, &state);
  return state;
}

// Line 0 on a cellular veth link with an address, signing in by itself.
T_Qor_LineSignIn SignIn(T_Qor_ServiceManager h) {
  T_Qor_LineSignIn signIn{};
  EXPECT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetSignIn(h, &signIn));
  return signIn;
}

class LineLife : public testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) {
      GTEST_SKIP() << "no network namespace here (" << NetworkRefusal() << ")";
    }
    Fakes::Reset();
    ASSERT_TRUE(Ip({"link", "set", "lo", "up"}));
    ASSERT_TRUE(Ip({"link", "add", "ostl0", "type", "veth", "peer", "name", "ostl1"}));
    // Both ends keep the kernel's fe80:: address beside the IPv4 one, as
    // every interface of a user's machine does.
    ASSERT_TRUE(IpKernelLinkLocal("ostl0") && IpKernelLinkLocal("ostl1"));
    ASSERT_TRUE(Ip({"addr", "add", "10.7.0.1/24", "dev", "ostl0"}));
    LinkUp(true);
    // The carrier follows a moment later (later still on a loaded machine):
    // a line started before it would wait out a whole activation retry.
    ASSERT_TRUE(WaitUntil([] { return Carrier(); }));
    ASSERT_TRUE(WaitUntil([] { return IpLinkLocalReady("ostl0"); }));
  }
  static bool Carrier() {
    std::ifstream carrier("/sys/class/net/ostl0/carrier");
    int value = 0;
    return static_cast<bool>(carrier >> value) && value == 1;
  }
  void TearDown() override {
    if (world_ != nullptr) {
      EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
    }
    Fakes::Join();
    world_.reset();
    Ip({"link", "del", "ostl0"});
  }
  static void LinkUp(bool up) {
    Ip({"link", "set", "ostl1", up ? "up" : "down"});
    Ip({"link", "set", "ostl0", up ? "up" : "down"});
  }
  // Extra settings come first and so win (the store keeps the first of two).
  // The line signs in with Digest (the registration is faked).
  void Start(const std::string& autoLogin = "ALWAYS", const std::string& extra = "",
             const std::string& sim = kSimParams,
             std::vector<std::string> puids = {"sip:alice@ims.example.net"},
             const T_Qor_ServiceManagerNeighbours& neighbours = LineNeighbours()) {
    world_ = std::make_unique<World>(
        extra + PuidListEntry(puids) + IpCanEntry("CELLULAR") + Entry("ImsVoipEnabled", "YES;") +
            Entry("OutboundProxyName", "STATIC;10.7.0.2") + Entry("AutoLogin", autoLogin) +
            kDigestAccount,
        neighbours, sim);
    h = world_->manager;
  }
  // Goes online on request and waits for the request's completion.
  T_Qor_Status Online() {
    Request online;
    const T_Qor_Status status = Qor_ServiceManagerSwitchToOnline(h, Request::On, &online);
    if (Qor_IsFailure(status)) return status;
    EXPECT_TRUE(WaitUntil([&] { return online.calls.load() == 1; }));
    return online.status.load();
  }
  bool WaitState(T_Qor_Int32 state) {
    return WaitUntil([&] { return State(h) == state; });
  }
  // The user's sign-in meets a registrar that does not answer (113): the
  // line waits for its next try, which the registrar will answer.
  void UsersSignInWaitsForItsNextTry() {
    Fakes::registerAnswer = Qor_StatusMake(113);
    Start("NEVER");
    EXPECT_EQ(113, Qor_StatusCode(Online()));
    ASSERT_TRUE(WaitUntil([&] { return SignIn(h).phase == e_Qor_LineSignIn_Waiting; }));
    Fakes::registerAnswer = e_Qor_Status_Success;
  }
  // The user's sign-out: its request completes with success, Offline for that cause.
  void SignOut() {
    Request offline;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline));
    ASSERT_TRUE(WaitUntil([&] { return offline.calls.load() == 1; }));
    EXPECT_EQ(e_Qor_Status_Success, offline.status.load());
    EXPECT_EQ(e_Qor_LineState_Offline, State(h));
    EXPECT_EQ(e_Qor_LineCause_UserOffline, h->cause);
  }
  std::unique_ptr<World> world_;
  T_Qor_ServiceManager h = nullptr;
};

TEST_F(LineLife, SignsInByItselfFollowsTheLinkAndGoesOfflineOnRequest) {
  Start();
  ASSERT_EQ(e_Qor_Status_Success, world_->createStatus);
  ASSERT_TRUE(WaitState(e_Qor_LineState_Online));
  EXPECT_EQ(e_Qor_LineCause_AutoLogin, h->cause);
  EXPECT_EQ(1, Fakes::registers.load());
  EXPECT_EQ(1, Fakes::sipStarts.load());
  EXPECT_EQ(1, Fakes::rtpStarts.load());
  // A second online request while registered changes nothing.
  Request refused;
  EXPECT_EQ(e_Qor_Status_NotAllowedOnLine,
            Qor_ServiceManagerSwitchToOnline(h, Request::On, &refused));
  EXPECT_EQ(e_Qor_LineState_Online, State(h));

  // The link goes: deregistration without signalling, then Offline.
  LinkUp(false);
  ASSERT_TRUE(WaitUntil([&] { return h->lineState == e_Qor_LineState_Offline; }));
  EXPECT_EQ(0, Fakes::graceful.load());
  EXPECT_EQ(e_Qor_LineCause_NetworkDeregistration, h->cause);
  // It comes back: automatic sign-in with a new REGISTER.
  LinkUp(true);
  ASSERT_TRUE(WaitState(e_Qor_LineState_Online));
  EXPECT_EQ(e_Qor_LineCause_AutoLogin, h->cause);
  EXPECT_EQ(2, Fakes::registers.load());

  SignOut();
  EXPECT_EQ(1, Fakes::graceful.load());
  EXPECT_EQ(2, Fakes::sipStops.load());
  EXPECT_EQ(2, Fakes::rtpStops.load());
}

// The wait before each automatic try: half to all of a bound that starts at
// 30 s and doubles per failure up to 30 min, scaled by the time-out scale.
TEST(SignInRetryWait, GrowsDoublingToThirtyMinutesWithJitterInTheUpperHalfAndFollowsTheScale) {
  struct Case {
    T_Qor_Int32 failures;
    T_Qor_UInt32 scale, boundMs;
  };
  for (const Case& c : {Case{0, 100, 30000}, Case{1, 100, 60000}, Case{2, 100, 120000},
                        Case{5, 100, 960000}, Case{6, 100, 1800000}, Case{30, 100, 1800000},
                        Case{1000, 100, 1800000}, Case{0, 50, 15000}, Case{6, 50, 900000},
                        Case{3, 400, 960000}}) {
    SCOPED_TRACE(testing::Message() << c.failures << " failures at scale " << c.scale);
    EXPECT_EQ(c.boundMs / 2, Qor_ServiceManagerRetryWaitMs(c.failures, c.scale, 0));
    EXPECT_EQ(c.boundMs, Qor_ServiceManagerRetryWaitMs(c.failures, c.scale, 0xFFFF));
    for (T_Qor_UInt32 random : {1u, 0x1234u, 0x8000u, 0xFFFEu}) {
      const T_Qor_UInt32 wait = Qor_ServiceManagerRetryWaitMs(c.failures, c.scale, random);
      EXPECT_GE(wait, c.boundMs / 2);
      EXPECT_LE(wait, c.boundMs);
    }
  }
  // Two clients with different draws do not come back together.
  EXPECT_NE(Qor_ServiceManagerRetryWaitMs(2, 100, 0x1000), Qor_ServiceManagerRetryWaitMs(2, 100, 0x9000));
}

// A registrar that does not answer (113 after the transaction's time-out)
// leaves the line waiting for its next try, whose wait grows with each
// failure; a try that succeeds starts the count over.
TEST_F(LineLife, AnUnansweredSignInWaitsGrowingTimesAndSuccessStartsTheCountOver) {
  Fakes::registerAnswer = Qor_StatusMake(113);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return SignIn(h).phase == e_Qor_LineSignIn_Waiting; }));
  T_Qor_LineSignIn waiting = SignIn(h);
  EXPECT_EQ(113, Qor_StatusCode(waiting.lastStatus));
  EXPECT_GE(waiting.secondsLeft, 1u);
  EXPECT_LE(waiting.secondsLeft, 30u);
  EXPECT_EQ(1, h->autoLoginRetries);
  EXPECT_EQ(1, Fakes::registers.load());

  // Trying at once fails the same way: the next wait is longer.
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerRetrySignIn(h));
  ASSERT_TRUE(WaitUntil([&] { return Fakes::registers.load() == 2 && h->autoLoginRetries == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return SignIn(h).phase == e_Qor_LineSignIn_Waiting; }));
  EXPECT_GE(SignIn(h).secondsLeft, 30u);
  EXPECT_LE(SignIn(h).secondsLeft, 60u);

  Fakes::registerAnswer = e_Qor_Status_Success;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerRetrySignIn(h));
  ASSERT_TRUE(WaitState(e_Qor_LineState_Online));
  EXPECT_EQ(e_Qor_LineSignIn_Online, SignIn(h).phase);
  EXPECT_EQ(e_Qor_LineCause_AutoLogin, h->cause);
  EXPECT_EQ(0, h->autoLoginRetries);
  // Nothing waits while Online.
  EXPECT_EQ(e_Qor_Status_IllegalState, Qor_StatusCode(Qor_ServiceManagerRetrySignIn(h)));
  // The user's sign-out ends every automatic try.
  SignOut();
  EXPECT_EQ(e_Qor_LineSignIn_Stopped, SignIn(h).phase);
}

// A link that goes and comes back while the line waits for its next try
// ends the wait: the try follows at once, long before the wait's end (at
// least 15 s at this scale, beyond WaitUntil's limit).
TEST_F(LineLife, ALinkThatComesBackEndsTheWaitForTheNextTry) {
  Fakes::registerAnswer = Qor_StatusMake(113);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return SignIn(h).phase == e_Qor_LineSignIn_Waiting; }));
  ASSERT_GE(SignIn(h).secondsLeft, 15u);
  Fakes::registerAnswer = e_Qor_Status_Success;
  LinkUp(false);
  ASSERT_TRUE(WaitUntil([] { return !Carrier(); }));
  LinkUp(true);
  ASSERT_TRUE(WaitState(e_Qor_LineState_Online));
  EXPECT_EQ(2, Fakes::registers.load());
  EXPECT_EQ(0, h->autoLoginRetries);
}

// Refused credentials would be refused again: nothing is tried by itself.
TEST_F(LineLife, RefusedCredentialsStopTheAutomaticSignIn) {
  for (T_Qor_Status refusal : {Qor_StatusMake(125), T_Qor_Status{e_Qor_Status_UserForbidden}}) {
    SCOPED_TRACE(refusal);
    Fakes::registerAnswer = refusal;
    Start();
    ASSERT_TRUE(WaitUntil([&] {
      return State(h) == e_Qor_LineState_Offline && Qor_StatusCode(SignIn(h).lastStatus) == refusal;
    }));
    EXPECT_EQ(e_Qor_LineSignIn_Stopped, SignIn(h).phase);
    EXPECT_EQ(e_Qor_Status_IllegalState, Qor_StatusCode(Qor_ServiceManagerRetrySignIn(h)));
    EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
    Fakes::Join();
    world_.reset();
  }
}

// Automatic sign-in off: the user's own sign-in is what is tried again,
// after a failure that may pass (no answer, 408, 503, 500, a network
// error), not after one that would only come again (credentials, no such
// user, declined, no server for the name), which also ends the user's wish
// to be online. A sign-out before it does not hold it back.
TEST_F(LineLife, TheUsersSignInIsTriedAgainOnlyAfterAFailureThatMayPass) {
  const struct {
    T_Qor_UInt16 status;
    bool again;
  } kCases[] = {{113, true},
                {122, true},
                {124, true},
                {115, true},
                {e_Qor_Status_NetworkError, true},
                {125, false},
                {e_Qor_Status_UserForbidden, false},
                {114, false},
                {116, false},
                {e_Qor_Status_DnsFailure, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    Fakes::registerAnswer = e_Qor_Status_Success;
    Start("NEVER");
    ASSERT_EQ(e_Qor_Status_Success, Online());
    SignOut();
    Fakes::registerAnswer = Qor_StatusMake(c.status);
    EXPECT_EQ(c.status, Qor_StatusCode(Online()));
    ASSERT_TRUE(WaitUntil([&] {
      return State(h) == e_Qor_LineState_Offline &&
             Qor_StatusCode(SignIn(h).lastStatus) == c.status;
    }));
    EXPECT_EQ(c.again ? e_Qor_LineSignIn_Waiting : e_Qor_LineSignIn_Stopped, SignIn(h).phase);
    EXPECT_EQ(c.again, (h->flags & e_Qor_ServiceManagerFlag_UserOnline) != 0);
    EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
    Fakes::Join();
    world_.reset();
  }
}

TEST_F(LineLife, AForbiddenRegistrationEndsTheRequestWithItsStatusAndKeepsTheIdentities) {
  Fakes::registerAnswer = e_Qor_Status_UserForbidden;
  Start("NEVER");
  ASSERT_EQ(e_Qor_LineState_Offline, State(h));
  Request online;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOnline(h, Request::On, &online));
  ASSERT_TRUE(WaitUntil([&] { return online.calls.load() == 1; }));
  EXPECT_EQ(e_Qor_Status_UserForbidden, Qor_StatusCode(online.status.load()));
  ASSERT_TRUE(WaitUntil([&] { return h->lineState == e_Qor_LineState_Offline; }));
  T_Qor_Vector hPuids = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLinePuidList(h, 0, &hPuids));
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hPuids, &count);
  EXPECT_EQ(1u, count);
  // Once Offline nothing is outstanding: the offline request is refused.
  EXPECT_EQ(e_Qor_Status_IllegalState, Qor_ServiceManagerSwitchToOffline(h, Request::On, &online));
  EXPECT_EQ(1, online.calls.load());
}

TEST_F(LineLife, DestroyWhileOnlineCompletesFromTheTeardownThread) {
  Start();
  ASSERT_TRUE(WaitState(e_Qor_LineState_Online));
  T_Qor_UInt32 self = 0;
  Qor_GetCurrentThreadId(&self);
  EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
  EXPECT_EQ(1, Fakes::deregisters.load());
  EXPECT_EQ(1, Fakes::sipStops.load());
  T_Qor_ServiceManager none = nullptr;
  EXPECT_EQ(e_Qor_Status_NotInitialized, Qor_StatusCode(Qor_ServiceManagerGetHandle(&none)));
  world_.reset();
}

TEST_F(LineLife, TheNatVerdictLandsInTheLineAndAFailedDiscoveryStillSignsIn) {
  Start("NEVER", Entry("ImsStunServer", "10.7.0.2"));
  ASSERT_EQ(e_Qor_Status_Success, Online());
  EXPECT_EQ(e_Qor_LineState_Online, State(h));
  EXPECT_EQ(1, Fakes::discoveries.load());
  T_Qor_Int32 nat = -1;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLineNatType(h, 0, &nat));
  EXPECT_EQ(Qor_ServiceManagerRecodeNatType(3), nat);
  T_Qor_HString hMapped = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLineMappedAddress(h, 0, &hMapped));
  EXPECT_EQ("203.0.113.5", Take(&hMapped));
  T_Qor_UInt16 port = 0;
  Qor_ServiceManagerGetLineMappedPort(h, 0, &port);
  EXPECT_EQ(40000, port);

  Request offline;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline));
  ASSERT_TRUE(WaitUntil([&] { return offline.calls.load() == 1; }));
  Fakes::natAnswer = e_Qor_Status_UnknownFailure;
  h->flags &= ~e_Qor_ServiceManagerFlag_UserOffline;
  ASSERT_EQ(e_Qor_Status_Success, Online());
  EXPECT_EQ(e_Qor_LineState_Online, State(h));
  EXPECT_EQ(2, Fakes::discoveries.load());
}

TEST_F(LineLife, ARegistrationThatCannotStartEndsTheRequestInsteadOfStayingRegistering) {
  Fakes::registerStart = e_Qor_Status_IllegalState;
  Start("NEVER");
  EXPECT_EQ(e_Qor_Status_UnknownFailure, Qor_StatusCode(Online()));
  ASSERT_TRUE(WaitUntil([&] { return h->lineState == e_Qor_LineState_Offline; }));
  EXPECT_EQ(1, Fakes::registers.load());
  EXPECT_EQ(1, Fakes::sipStops.load());
  EXPECT_EQ(1, Fakes::rtpStops.load());
}

TEST_F(LineLife, AFailedFirstIdentityTriesTheNextAndTheLastFailureEndsTheRequest) {
  Fakes::registerAnswer = e_Qor_Status_RegistrationFailure;
  Start("NEVER", "", kSimParams, {"sip:alice@ims.example.net", "sip:bob@ims.example.net"});
  EXPECT_EQ(e_Qor_Status_RegistrationFailure, Qor_StatusCode(Online()));
  EXPECT_EQ(2, Fakes::registers.load());
  ASSERT_TRUE(WaitUntil([&] { return h->lineState == e_Qor_LineState_Offline; }));
}

TEST_F(LineLife, AnOfflineRequestWhileTheBearerComesUpTakesTheLineDownAtOnce) {
  Start("NEVER");
  Request online, offline;
  BusyTimerWorker busy;  // the activation result waits until the offline request is in
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOnline(h, Request::On, &online));
  ASSERT_EQ(e_Qor_LineState_Registering, State(h));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline));
  // Nothing to stop and no bearer yet: the line-down step runs at once.
  EXPECT_EQ(1, offline.calls.load());
  EXPECT_EQ(e_Qor_Status_Success, offline.status.load());
  EXPECT_EQ(1, online.calls.load());
  EXPECT_EQ(e_Qor_Status_UnknownFailure, online.status.load());
  EXPECT_EQ(e_Qor_LineCause_UserOffline, h->cause);
  // The activation result that follows signs nobody in.
  busy.Release();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(e_Qor_LineState_Offline, State(h));
  EXPECT_EQ(0, Fakes::sipStarts.load());
}

// ---- The RTP adapter's start under way while the line goes down -----------------

// The line's sign-in, held at its RTP adapter's start.
void SignInHeldAtRtpStart(T_Qor_ServiceManager h, Request* pOnline) {
  Fakes::rtpHeld = true;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOnline(h, Request::On, pOnline));
  ASSERT_TRUE(WaitUntil([] { return Fakes::Held(); }));
  EXPECT_EQ(e_Qor_LineState_Registering, State(h));
}

// A start still under way at the sign-out is the line's: the adapter it
// gives is stopped with the line and signs nobody in, whether it comes
// while the SIP adapter stops or after (the take-down waits for it).
TEST_F(LineLife, AnRtpStartUnderWayAtSignOutIsStoppedWithTheLineAndSignsNobodyIn) {
  for (const bool afterSipStop : {false, true}) {
    SCOPED_TRACE(afterSipStop ? "reported after the SIP stop" : "reported while the SIP stops");
    Fakes::Reset();
    Start("NEVER");
    Request online, offline;
    SignInHeldAtRtpStart(h, &online);
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline));
    if (afterSipStop) {
      ASSERT_TRUE(WaitUntil([] { return Fakes::sipStopped.load() == 1; }));
    }
    Fakes::Release();
    ASSERT_TRUE(WaitUntil([&] { return offline.calls.load() == 1; }));
    Fakes::Join();
    EXPECT_EQ(e_Qor_Status_Success, offline.status.load());
    EXPECT_EQ(1, online.calls.load());
    EXPECT_EQ(e_Qor_LineState_Offline, State(h));
    EXPECT_EQ(0, Fakes::registers.load());
    EXPECT_EQ(1, Fakes::rtpStops.load());
    // The next sign-in starts stacks of its own and goes online.
    Fakes::rtpHeld = false;
    EXPECT_EQ(e_Qor_Status_Success, Online());
    EXPECT_EQ(e_Qor_LineState_Online, State(h));
    EXPECT_EQ(2, Fakes::rtpStarts.load());
    EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
    Fakes::Join();
    world_.reset();
  }
}

// The destroy waits for it too: the adapter does not outlive the manager.
TEST_F(LineLife, AnRtpStartUnderWayAtDestroyIsStoppedBeforeTheManagerGoes) {
  Start("NEVER");
  Request online;
  SignInHeldAtRtpStart(h, &online);
  std::atomic<T_Qor_Status> destroyed{e_Qor_Status_UnknownFailure};
  JoiningThread destroyer(std::thread([&] { destroyed = world_->Destroy(); }));
  ASSERT_TRUE(WaitUntil([] { return Fakes::sipStopped.load() == 1; }));
  Fakes::Release();
  destroyer.join();
  Fakes::Join();
  EXPECT_EQ(e_Qor_Status_Success, destroyed.load());
  EXPECT_EQ(0, Fakes::registers.load());
  EXPECT_EQ(1, Fakes::rtpStops.load());
  world_.reset();
}

// A restart lets the sign-in under way end first (the pending disable ends
// it at its registration's answer): the adapter of that sign-in is stopped
// with the line, and the restart's own sign-in starts one of its own.
TEST_F(LineLife, ARestartWhileTheRtpAdapterStartsSignsInAgainWithOneAdapter) {
  Start("NEVER");
  Request online;
  SignInHeldAtRtpStart(h, &online);
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerRestart(h));
  Fakes::rtpHeld = false;
  Fakes::Release();
  ASSERT_TRUE(WaitUntil([&] {
    return State(h) == e_Qor_LineState_Online && h->cause == e_Qor_LineCause_Restart;
  }));
  Fakes::Join();
  EXPECT_EQ(1, online.calls.load());
  EXPECT_EQ(2, Fakes::rtpStarts.load());
  EXPECT_EQ(1, Fakes::rtpStops.load());
}

// A start that never reports holds neither the sign-out nor the destroy
// beyond a bound; the adapter it gives after all is stopped on arrival.
TEST_F(LineLife, AnRtpStartThatDoesNotReportHoldsTheTakeDownOnlyForABound) {
  Start("NEVER");
  h->rtpStartWaitMs = 20;
  Request online;
  SignInHeldAtRtpStart(h, &online);
  SignOut();
  EXPECT_EQ(0, Fakes::rtpStops.load());
  Fakes::Release();
  Fakes::Join();
  EXPECT_EQ(1, Fakes::rtpStops.load());
  EXPECT_EQ(0, Fakes::registers.load());
  EXPECT_EQ(e_Qor_LineState_Offline, State(h));

  Request again;
  SignInHeldAtRtpStart(h, &again);
  EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
  Fakes::Release();  // the manager is gone
  Fakes::Join();
  EXPECT_EQ(2, Fakes::rtpStops.load());
  EXPECT_EQ(0, Fakes::registers.load());
  world_.reset();
}

// A NAT discovery whose sign-in ended before its answer starts no stacks:
// the answer is for a request nobody holds any more.
TEST_F(LineLife, ANatDiscoveryAnsweredAfterTheSignOutSignsNobodyIn) {
  Start("NEVER", Entry("ImsStunServer", "10.7.0.2"));
  Fakes::natHeld = true;
  Request online, offline;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOnline(h, Request::On, &online));
  ASSERT_TRUE(WaitUntil([] { return Fakes::Held(); }));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline));
  Fakes::Release();
  ASSERT_TRUE(WaitUntil([&] { return offline.calls.load() == 1; }));
  Fakes::Join();
  EXPECT_EQ(e_Qor_LineState_Offline, State(h));
  EXPECT_EQ(0, Fakes::sipStarts.load());
  EXPECT_EQ(0, Fakes::registers.load());
  Fakes::natHeld = false;
  EXPECT_EQ(e_Qor_Status_Success, Online());
  EXPECT_EQ(2, Fakes::discoveries.load());
}

// A failed start does not hold the sign-in: the line registers without an
// RTP adapter, and every later sign-in (the automatic try, the user's)
// starts one again.
TEST_F(LineLife, AFailedRtpStartRegistersWithoutItAndEachLaterSignInStartsOneAgain) {
  Fakes::rtpAnswer = e_Qor_Status_UnknownFailure;
  ASSERT_NO_FATAL_FAILURE(UsersSignInWaitsForItsNextTry());
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerRetrySignIn(h));
  ASSERT_TRUE(WaitState(e_Qor_LineState_Online));
  EXPECT_EQ(2, Fakes::rtpStarts.load());
  EXPECT_EQ(nullptr, h->hRtpAdapter);
  SignOut();
  Fakes::rtpAnswer = e_Qor_Status_Success;
  ASSERT_EQ(e_Qor_Status_Success, Online());
  EXPECT_EQ(3, Fakes::rtpStarts.load());
  EXPECT_NE(nullptr, h->hRtpAdapter);
  EXPECT_EQ(e_Qor_LineState_Online, State(h));
}

TEST_F(LineLife, RestartWhileOnlineSignsInAgainWithItsCause) {
  Start();
  ASSERT_TRUE(WaitState(e_Qor_LineState_Online));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerRestart(h));
  ASSERT_TRUE(WaitUntil(
      [&] { return Fakes::registers.load() == 2 && State(h) == e_Qor_LineState_Online; }));
  EXPECT_EQ(e_Qor_LineCause_Restart, h->cause);
  EXPECT_EQ(1, Fakes::deregisters.load());
}

// A line waiting for its next try was on its way up: the restart stops
// the wait's timer and signs in at once instead.
TEST_F(LineLife, RestartWhileWaitingForTheNextTrySignsInAgain) {
  ASSERT_NO_FATAL_FAILURE(UsersSignInWaitsForItsNextTry());
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerRestart(h));
  ASSERT_TRUE(WaitState(e_Qor_LineState_Online));
  EXPECT_EQ(e_Qor_LineCause_Restart, h->cause);
  EXPECT_EQ(2, Fakes::registers.load());
}

// The restart cuts the user's sign-in short: that request hears its end
// once, before the restart's own sign-in sends its REGISTER.
TEST_F(LineLife, RestartWhileRegisteringAnswersTheOnlineRequestBeforeSigningInAgain) {
  Start("NEVER");
  struct Answer {
    std::atomic<int> calls{0};
    std::atomic<int> registersThen{-1};
    static void On(T_Qor_UserData user, T_Qor_Status) {
      auto* self = static_cast<Answer*>(user);
      if (self->calls++ == 0) self->registersThen = Fakes::registers.load();
    }
  } answer;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOnline(h, Answer::On, &answer));
  ASSERT_EQ(e_Qor_LineState_Registering, State(h));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerRestart(h));
  ASSERT_TRUE(WaitUntil([&] {
    return State(h) == e_Qor_LineState_Online && h->cause == e_Qor_LineCause_Restart;
  }));
  EXPECT_EQ(1, answer.calls.load());
  // Answered before the restart's sign-in sent its REGISTER.
  EXPECT_LT(answer.registersThen.load(), Fakes::registers.load());
}

// Without SIM and Digest credentials only emergency service is offered.
const std::string kNoSim =
    "e_Qor_Configuration_SimType|NONE|\n"
    "e_Qor_Configuration_Impu|sip:+4915112345678@ims.operator.example|\n";

TEST_F(LineLife, EmergencyOnlyServiceLeavesThroughOnlineWithoutHoldingTheManager) {
  Start("ALWAYS", Entry("AuthenticationType", "EARLY"), kNoSim);
  ASSERT_TRUE(WaitState(e_Qor_LineState_Emergency));
  EXPECT_EQ(1, Fakes::emergencies.load());
  T_Qor_Int32 lineStatus = -1;
  Qor_ServiceManagerGetLineStatus(h, 0, &lineStatus);
  EXPECT_EQ(e_Qor_LineStatus_Emergency, lineStatus);
  EXPECT_EQ(e_Qor_Status_NotAllowedOnLine, Online());
  EXPECT_EQ(e_Qor_LineState_Emergency, State(h));

  LinkUp(false);
  // The 2000 ms before leaving run on a timer: the manager answers meanwhile.
  ASSERT_TRUE(WaitUntil([&] { return h->hEmergencyTimer != nullptr; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double before = NowMs();
  T_Qor_UInt32 flags = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetFlags(h, &flags));
  EXPECT_LT(NowMs() - before, 1000.0);
  EXPECT_EQ(e_Qor_LineState_Emergency, State(h));
  ASSERT_TRUE(WaitUntil([&] { return h->lineState == e_Qor_LineState_Offline; }));
}

TEST_F(LineLife, AnEmergencyRegistrationWithoutNameServiceEndsTheRequestOffline) {
  Fakes::registerAnswer = e_Qor_Status_DnsFailure;
  Start("NEVER", Entry("AuthenticationType", "EARLY"), kNoSim);
  h->flags |= e_Qor_ServiceManagerFlag_EmergencyOnly;
  EXPECT_EQ(e_Qor_Status_DnsFailure, Qor_StatusCode(Online()));
  EXPECT_EQ(1, Fakes::emergencies.load());
  ASSERT_TRUE(WaitUntil([&] { return h->lineState == e_Qor_LineState_Offline; }));
}

// A multimedia-session manager that cannot be destroyed keeps the manager
// and stops the shut-down; the destroyer still hears of it, and may try again.
TEST_F(LineLife, ADestroyThatCannotShutDownStillCompletesWithTheFailure) {
  static std::atomic<bool> failNext{false};
  T_Qor_ServiceManagerNeighbours n = LineNeighbours();
  n.pfnMSManagerCreate = [](T_Qor_ComponentHandle* ph) {
    *ph = &Fakes::stack;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  n.pfnMSManagerDestroy = [](T_Qor_ComponentHandle* ph) {
    if (failNext.exchange(false)) return T_Qor_Status{e_Qor_Status_UnknownFailure};
    *ph = nullptr;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  Start("NEVER", "", kSimParams, {"sip:alice@ims.example.net"}, n);
  ASSERT_EQ(e_Qor_Status_Success, Online());
  EXPECT_NE(nullptr, h->hMSManager);
  Request offline;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline));
  ASSERT_TRUE(WaitUntil([&] { return offline.calls.load() == 1; }));
  EXPECT_EQ(nullptr, h->hMSManager);  // going offline destroyed it
  // One left behind, whose destroy fails at the shut-down.
  h->hMSManager = &Fakes::stack;
  failNext = true;
  Request destroyed;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerDestroy(h, Request::On, &destroyed));
  ASSERT_TRUE(WaitUntil([&] { return destroyed.calls.load() == 1; }));
  EXPECT_EQ(e_Qor_Status_UnknownFailure, destroyed.status.load());
  T_Qor_ServiceManager still = nullptr;
  EXPECT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetHandle(&still));
  EXPECT_EQ(e_Qor_LineState_Disabled, State(h));
  // Disabled refuses both requests and changes nothing.
  Request refused;
  EXPECT_EQ(e_Qor_Status_IllegalState, Qor_ServiceManagerSwitchToOnline(h, Request::On, &refused));
  EXPECT_EQ(e_Qor_Status_IllegalState, Qor_ServiceManagerSwitchToOffline(h, Request::On, &refused));
  EXPECT_EQ(e_Qor_LineState_Disabled, State(h));
  // TearDown destroys it again, and that one completes with 10.
}

TEST_F(LineLife, RefusedActivationsAreRetriedFiveTimesThenTheLineStaysOffline) {
  // The rules file lives beside the program, which the other tests of this
  // program share while they run: this process alone (it has a mount
  // namespace of its own) sees a folder of its own there.
  T_Qor_HString hDirectory = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_FileGetModuleDirectory(&hDirectory));
  const std::string moduleDir = Take(&hDirectory);
  TempDir rules;
  std::ofstream(rules.File("linkcomponent_params.txt")) << "Rule|0|Primary|Activation|33\n";
  ASSERT_EQ(0, mount(rules.Path().c_str(), moduleDir.c_str(), nullptr, MS_BIND, nullptr));
  Start("NEVER");
  umount2(moduleDir.c_str(), MNT_DETACH);
  // The retry timer is the manager's own; its starts are counted through
  // the timer service's hooks, and its 15000 ms shortened, not waited out.
  EXPECT_EQ(15000u, h->ipCanRetryMs);
  h->ipCanRetryMs = 20;
  struct Starts {
    T_Qor_Timer hTimer;
    std::atomic<int> count{0};
  } starts{h->hTimer};
  T_Qor_ComponentContainer hContainer = nullptr;
  Qor_ComponentContainerGetInstance(&hContainer);
  Qor_TimerServiceSetHooks(
      hContainer->m_hTimerService,
      [](T_Qor_UserData user, T_Qor_Timer hTimer) {
        auto* p = static_cast<Starts*>(user);
        if (hTimer == p->hTimer) ++p->count;
      },
      nullptr, &starts);
  Request online;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOnline(h, Request::On, &online));
  ASSERT_TRUE(WaitUntil([&] { return h->cause == e_Qor_LineCause_NetworkError; }));
  EXPECT_EQ(e_Qor_LineState_Offline, State(h));
  EXPECT_EQ(5, starts.count.load());
  EXPECT_EQ(1, online.calls.load());
  EXPECT_EQ(e_Qor_Status_GprsFailure, online.status.load());
  Qor_TimerServiceSetHooks(hContainer->m_hTimerService, nullptr, nullptr, nullptr);
}

// The outbound proxy by mode, with and without a DHCP lease that carries
// option 120 (the name "pcf.net") for the line's interface.
TEST_F(LineLife, TheOutboundProxyFollowsItsModeAndTheDhcpLease) {
  struct Case {
    const char* proxy;
    bool lease;
    T_Qor_Status status;
    const char* chosen;
  } cases[] = {
      {"STATIC;10.7.0.2", true, e_Qor_Status_Success, "10.7.0.2"},
      {"DYNAMIC;10.7.0.2", true, e_Qor_Status_Success, "pcf.net"},
      {"dynamic;10.7.0.2", true, e_Qor_Status_Success, "pcf.net"},
      {"DYNAMIC;10.7.0.2", false, e_Qor_Status_UnknownFailure, "<null>"},
      {"ORDERED;10.7.0.2", true, e_Qor_Status_Success, "pcf.net"},
      {"ORDERED;10.7.0.2", false, e_Qor_Status_Success, "10.7.0.2"},
  };
  TempDir root;
  for (const Case& c : cases) {
    std::filesystem::remove_all(root.Path() + "/var");
    if (c.lease) {
      std::filesystem::create_directories(root.Path() + "/var/lib/dhcp");
      std::ofstream(root.Path() + "/var/lib/dhcp/dhclient.leases")
          << "lease { interface \"ostl0\"; option unknown-120 0:3:70:63:66:3:6e:65:74:0; }\n";
    }
    Qor_DhcpSetLeaseRoot(root.Path().c_str());
    world_ = std::make_unique<World>(
        PuidListEntry({"sip:alice@ims.example.net"}) + IpCanEntry("CELLULAR") +
            Entry("OutboundProxyName", c.proxy) + Entry("AutoLogin", "NEVER"),
        LineNeighbours());
    h = world_->manager;
    T_Qor_Status status = 0;
    {
      Qor_MutexGuard guard(h->hMutex);
      status = Qor_ServiceManagerSelectLineProxy(h);
    }
    EXPECT_EQ(c.status, Qor_StatusCode(status)) << c.proxy << " lease " << c.lease;
    T_Qor_HString hProxy = nullptr;
    Qor_ServiceManagerGetLineProxyAddress(h, 0, &hProxy);
    EXPECT_EQ(c.chosen, Take(&hProxy)) << c.proxy << " lease " << c.lease;
    EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
    world_.reset();
  }
  Qor_DhcpSetLeaseRoot(nullptr);
}

// ---- Start-up bits --------------------------------------------------------------------

TEST(StartUp, FailedProviderStartsSetTheirBitsAndTheRestStillStarts) {
  struct Case {
    bool failStun, failReg;
    T_Qor_Status expected;
    T_Qor_UInt32 mask;
  } cases[] = {
      {false, false, e_Qor_Status_Success, 0},
      {true, false, e_Qor_Status_ServicesNotEnabled, 0x2},
      {false, true, e_Qor_Status_ServicesNotEnabled, 0x10},
      {true, true, e_Qor_Status_ServicesNotEnabled, 0x12},
  };
  for (const Case& c : cases) {
    T_Qor_ServiceManagerNeighbours n = FakeNeighbours();
    n.pfnStartNatTraversal = c.failStun ? +[] { return T_Qor_Status{e_Qor_Status_UnknownFailure}; }
                                        : +[] { return T_Qor_Status{e_Qor_Status_Success}; };
    n.pfnRegProviderCreate =
        c.failReg
            ? +[](T_Qor_RegProvider*) { return T_Qor_Status{e_Qor_Status_InsufficientMemory}; }
            : +[](T_Qor_RegProvider*) { return T_Qor_Status{e_Qor_Status_Success}; };
    World w(PuidListEntry({"sip:alice@ims.example.net"}), n);
    EXPECT_EQ(c.expected, Qor_StatusCode(w.createStatus)) << c.mask;
    T_Qor_UInt32 mask = 99;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetStartUpFailures(w.manager, &mask));
    EXPECT_EQ(c.mask, mask);
    T_Qor_ConfigurationProvider hConfig = nullptr;
    Qor_ServiceManagerGetConfigurationProvider(w.manager, &hConfig);
    EXPECT_NE(nullptr, hConfig) << "the configuration still started";
    EXPECT_EQ(e_Qor_Status_Success, w.Destroy());
  }
}

TEST(StartUp, TheContainerKeepsWhatItWasGivenAndRefusesASecondInit) {
  World w(PuidListEntry({"sip:alice@ims.example.net"}));
  T_Qor_ComponentContainer hContainer = nullptr;
  Qor_ComponentContainerGetInstance(&hContainer);
  EXPECT_EQ(1, hContainer->m_bInitialized);
  EXPECT_NE(nullptr, hContainer->m_hSockets);
  EXPECT_NE(nullptr, hContainer->m_hTimerService);
  EXPECT_EQ(e_Qor_Status_UnknownFailure, Qor_StatusCode(Qor_ComponentContainerInit(hContainer)));
  EXPECT_EQ(e_Qor_Status_InvalidHandle, Qor_StatusCode(Qor_ComponentContainerInit(nullptr)));
}

// ---- DHCP SIP-server option -----------------------------------------------------------

TEST(DhcpSipServer, DecodesTheFirstServerAndRefusesWhatRunsPastTheData) {
  struct Case {
    std::vector<T_Qor_UInt8> data;
    T_Qor_Status status;
    const char* text;
  } cases[] = {
      {{12, 0, 3, 'p', 'c', 'f', 3, 'n', 'e', 't', 0, 1, 'x'}, e_Qor_Status_Success, "pcf.net"},
      {{6, 1, 10, 0, 0, 1, 9}, e_Qor_Status_Success, "10.0.0.1"},
      {{4, 1, 10, 0, 0}, e_Qor_Status_NotFound, nullptr},
      {{1}, e_Qor_Status_UnknownFailure, nullptr},
      {{0, 0, 0}, e_Qor_Status_UnknownFailure, nullptr},
      // A label that claims more bytes than the data holds.
      {{6, 0, 40, 'a', 'b', 'c', 'd'}, e_Qor_Status_NotFound, nullptr},
      // An option length beyond the answer is cut to the answer.
      {{200, 0, 1, 'a', 0}, e_Qor_Status_Success, "a"},
      // A name that never ends within the data.
      {{4, 0, 2, 'a', 'b'}, e_Qor_Status_NotFound, nullptr},
  };
  for (const Case& c : cases) {
    T_Qor_HString hText = nullptr;
    EXPECT_EQ(c.status, Qor_ServiceManagerDecodeDhcpSipServer(
                            &hText, c.data.data(), static_cast<T_Qor_UInt32>(c.data.size())));
    EXPECT_EQ(c.text == nullptr ? "<null>" : c.text, Take(&hText));
  }
  // The longest name an option can carry (252 characters) is taken; one more
  // runs past the option and is refused.
  for (const size_t total : {252u, 253u}) {
    std::vector<T_Qor_UInt8> data = {0, 0};
    size_t used = 0;
    while (used < total) {
      size_t label = std::min<size_t>(63, total - used - (used > 0 ? 1 : 0));
      if (used > 0) ++used;
      data.push_back(static_cast<T_Qor_UInt8>(label));
      data.insert(data.end(), label, 'a');
      used += label;
    }
    data.push_back(0);
    data[0] = static_cast<T_Qor_UInt8>(std::min<size_t>(255, data.size() - 1));
    T_Qor_HString hText = nullptr;
    const T_Qor_Status status = Qor_ServiceManagerDecodeDhcpSipServer(
        &hText, data.data(), static_cast<T_Qor_UInt32>(data.size()));
    EXPECT_EQ(total == 252 ? e_Qor_Status_Success : e_Qor_Status_NotFound, status) << total;
    Qor_StringDestroy(&hText);
  }
}

}  // namespace

// ---- The messaging provider on the line's way up and down ----------------------------

// A provider that enables at once, starts later on a thread of its own and
// holds its stop until the test lets it report.
struct Messaging {
  typedef T_Qor_ProviderCompletion Done;
  static inline std::atomic<int> starts{0}, stops{0};
  static inline std::atomic<Done> heldStop{nullptr};
  static inline T_Qor_Status startAnswer = e_Qor_Status_Success;
  static T_Qor_Status Enable(T_Qor_ServiceProvider, Done fn, T_Qor_UserData user) {
    fn(user, e_Qor_Status_Success, 0);
    return e_Qor_Status_Success;
  }
  static T_Qor_Status Start(T_Qor_ServiceProvider, Done fn, T_Qor_UserData user) {
    ++starts;
    const T_Qor_Status answer = startAnswer;
    Fakes::Later([=] { fn(user, answer, 0); });
    return e_Qor_Status_Success;
  }
  static T_Qor_Status Stop(T_Qor_ServiceProvider, Done fn, T_Qor_UserData, uintptr_t) {
    ++stops;
    heldStop = fn;
    return e_Qor_Status_Success;
  }
  static T_Qor_Status Disable(T_Qor_ServiceProvider) { return e_Qor_Status_Success; }
  static T_Qor_Status Register(T_Qor_ServiceManager h) {
    T_Qor_Status status = Qor_ServiceManagerRegisterProvider(h, e_Qor_ProviderKind_MessagingManager);
    if (Qor_IsFailure(status)) return status;
    T_Qor_ProviderOperations& ops = h->hProvider->operations;
    ops.pfnInitialise = Enable;
    ops.pfnStart = Start;
    ops.pfnStop = Stop;
    ops.pfnDisable = Disable;
    return e_Qor_Status_Success;
  }
  static void Unregister(T_Qor_ServiceManager h) { Qor_ServiceManagerFreeProvider(&h->hProvider); }
};

TEST_F(LineLife, TheMessagingProviderStartsOnlineAndTheLineWaitsForItsStop) {
  T_Qor_ServiceManagerNeighbours n = LineNeighbours();
  n.pfnMessagingManagerStart = Messaging::Register;
  n.pfnMessagingManagerStop = Messaging::Unregister;
  struct Case {
    const char* what;
    T_Qor_Status startAnswer;
    T_Qor_Int32 stateOnline;  // the provider's state once its start reported
  };
  const Case cases[] = {{"started", e_Qor_Status_Success, 5},
                        {"start failed", e_Qor_Status_UnknownFailure, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fakes::Reset();
    Messaging::starts = Messaging::stops = 0;
    Messaging::heldStop = nullptr;
    Messaging::startAnswer = c.startAnswer;
    Start("NEVER", Entry("ImServiceEnabled", "YES;+g.oma.sip-im;"), kSimParams,
          {"sip:alice@ims.example.net"}, n);
    ASSERT_NE(nullptr, h->hProvider);
    ASSERT_EQ(2, h->hProvider->state);
    ASSERT_EQ(e_Qor_Status_Success, Online());
    ASSERT_TRUE(WaitUntil([&] { return h->hProvider->state == c.stateOnline; }));
    EXPECT_EQ(1, Messaging::starts.load());
    // A failed start leaves the line Online.
    EXPECT_EQ(e_Qor_LineState_Online, State(h));

    Request offline;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline));
    if (c.stateOnline == 5) {
      // Nothing is deregistered until the provider reports its stop.
      EXPECT_EQ(1, Messaging::stops.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(0, Fakes::deregisters.load());
      EXPECT_EQ(e_Qor_LineState_Online, State(h));
      Messaging::heldStop.load()(h, e_Qor_Status_Success, 0);
    } else {
      EXPECT_EQ(0, Messaging::stops.load());
    }
    ASSERT_TRUE(WaitUntil([&] { return offline.calls.load() == 1; }));
    EXPECT_EQ(1, Fakes::deregisters.load());
    EXPECT_EQ(2, h->hProvider->state);
    EXPECT_EQ(e_Qor_LineState_Offline, State(h));
    EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
    Fakes::Join();
    world_.reset();
  }
}

// A sign-in from the link's IPv6 address that fails in the network (16) or
// in name service (79), on a host with both families: the SIP stack starts
// again on the link's IPv4 address and the sign-in succeeds there. On an
// IPv4 address the failure ends the request.
TEST_F(LineLife, ANetworkFailureOnAnIpv6AddressSignsInAgainOnTheIpv4One) {
  ASSERT_TRUE(Ip({"addr", "add", "fd00:7::1/64", "dev", "ostl0", "nodad"}));
  struct Case {
    const char* what;
    T_Qor_Status failure;
    const char* proxy;  // a name: the line takes its IPv6 address
    T_Qor_Status result;
    int sipStarts;
    const char* local;
  };
  const Case cases[] = {
      {"network failure", e_Qor_Status_NetworkError, "STATIC;pcscf.ims.example.net", 10, 2,
       "10.7.0.1"},
      {"name failure", e_Qor_Status_DnsFailure, "STATIC;pcscf.ims.example.net", 10, 2, "10.7.0.1"},
      {"already on IPv4", e_Qor_Status_NetworkError, "STATIC;10.7.0.2", 16, 1, "10.7.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fakes::Reset();
    Fakes::onceAnswer = c.failure;
    Start("NEVER", Entry("OutboundProxyName", c.proxy));
    EXPECT_EQ(c.result, Qor_StatusCode(Online()));
    EXPECT_EQ(c.sipStarts, Fakes::sipStarts.load());
    T_Qor_HString hLocal = nullptr;
    Qor_ServiceManagerGetLineLocalAddress(h, 0, &hLocal);
    EXPECT_EQ(c.local, Take(&hLocal));
    if (c.result == e_Qor_Status_Success) {
      EXPECT_EQ(e_Qor_LineState_Online, State(h));
      EXPECT_EQ(2, Fakes::registers.load());
      EXPECT_EQ(1, Fakes::rtpStarts.load());
    } else {
      EXPECT_TRUE(WaitUntil([&] { return h->lineState == e_Qor_LineState_Offline; }));
    }
    EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
    Fakes::Join();
    world_.reset();
  }
}

// On a host with both families the line takes the address of the family
// its proxy's name resolves to: a registrar with only an A record is
// reached over IPv4 although the link has a global IPv6 address, one with
// only AAAA over IPv6. Without a proxy the same holds for the registrar
// that the domain's SRV record names, the domain written as the settings
// keep it, a SIP URI.
TEST_F(LineLife, TheLineTakesTheFamilyItsProxysNameResolvesTo) {
  if (!DnsZone::Installed()) GTEST_SKIP() << "dnsmasq is not installed";
  ASSERT_TRUE(Ip({"addr", "add", "fd00:7::1/64", "dev", "ostl0", "nodad"}));
  DnsZone zone("10.7.0.1", {"--host-record=v4only.ostrel.test,10.7.0.9",
                            "--host-record=v6only.ostrel.test,fd00:7::9",
                            "--srv-host=_sip._udp.v4.ostrel.test,v4only.ostrel.test,5060,1,10",
                            "--srv-host=_sip._udp.v6.ostrel.test,v6only.ostrel.test,5060,1,10"});
  ASSERT_TRUE(zone.Ready()) << zone.Log();
  ASSERT_EQ(e_Qor_Status_Success, Qor_SocketsSetDnsServers("10.7.0.1"));
  const std::string noProxy = Entry("OutboundProxyName", "DYNAMIC;");
  const std::pair<std::string, const char*> cases[] = {
      {Entry("OutboundProxyName", "STATIC;v4only.ostrel.test"), "10.7.0.1"},
      {Entry("OutboundProxyName", "STATIC;v6only.ostrel.test"), "fd00:7::1"},
      {noProxy + Entry("HomeDomainName", "sip:v4.ostrel.test"), "10.7.0.1"},
      {noProxy + Entry("HomeDomainName", "sip:v6.ostrel.test"), "fd00:7::1"},
  };
  for (const auto& [settings, local] : cases) {
    SCOPED_TRACE(settings);
    Fakes::Reset();
    Start("NEVER", settings);
    EXPECT_EQ(e_Qor_Status_Success, Qor_StatusCode(Online()));
    T_Qor_HString hLocal = nullptr;
    Qor_ServiceManagerGetLineLocalAddress(h, 0, &hLocal);
    EXPECT_EQ(local, Take(&hLocal)) << zone.Log();
    EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
    Fakes::Join();
    world_.reset();
  }
  Qor_SocketsSetDnsServers(nullptr);
}

// A name server of the test's own on a port the kernel hands out: it reads
// every query and answers none until it is let go; then it refuses the ones
// it held and every later one, so that a lookup ends without waiting out
// its tries.
class SilentNameServer {
 public:
  explicit SilentNameServer(const char* address) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    socklen_t length = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    self_ = a;
    where_ = std::string(address) + ":" + std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this] { Serve(); });
  }
  ~SilentNameServer() {
    LetGo();
    stopping_ = true;
    if (thread_.joinable()) {
      // An empty datagram wakes the reader to see it is done.
      sendto(fd_, "", 0, 0, reinterpret_cast<const sockaddr*>(&self_), sizeof self_);
      thread_.join();
    }
    if (fd_ >= 0) close(fd_);
  }
  const std::string& Where() const { return where_; }  // "address:port"; empty when none
  int Queries() const { return queries_.load(); }
  void LetGo() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    for (Held& held : held_) Refuse(held);
    held_.clear();
  }

 private:
  struct Held {
    std::vector<unsigned char> query;
    sockaddr_in from;
  };
  void Serve() {
    for (;;) {
      Held held{std::vector<unsigned char>(512), {}};
      socklen_t length = sizeof held.from;
      const ssize_t n = recvfrom(fd_, held.query.data(), held.query.size(), 0,
                                 reinterpret_cast<sockaddr*>(&held.from), &length);
      if (stopping_) return;
      if (n < 12) continue;  // no header: nothing to refuse
      held.query.resize(static_cast<size_t>(n));
      ++queries_;
      std::lock_guard<std::mutex> lock(mutex_);
      if (released_)
        Refuse(held);
      else
        held_.push_back(held);
    }
  }
  // The query sent back as a response with the code REFUSED (5).
  void Refuse(Held& held) {
    held.query[2] |= 0x80;
    held.query[3] = static_cast<unsigned char>((held.query[3] & 0xF0) | 5);
    sendto(fd_, held.query.data(), held.query.size(), 0,
           reinterpret_cast<const sockaddr*>(&held.from), sizeof held.from);
  }
  int fd_ = -1;
  sockaddr_in self_{};
  std::string where_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> queries_{0};
  std::mutex mutex_;
  bool released_ = false;
  std::vector<Held> held_;
};

// The DNS client's settings for one test, given back when it ends.
struct NameServiceFor {
  NameServiceFor(const std::string& servers, T_Qor_UInt32 timeoutMs, T_Qor_UInt32 tries) {
    EXPECT_EQ(e_Qor_Status_Success, Qor_SocketsSetDnsServers(servers.c_str()));
    EXPECT_EQ(e_Qor_Status_Success, Qor_DnsSetRetryPolicy(timeoutMs, tries));
  }
  ~NameServiceFor() {
    Qor_SocketsSetDnsServers(nullptr);
    Qor_DnsSetRetryPolicy(5000, 4);
  }
};

// The lookup of the proxy's name runs without the manager's mutex: while
// the name server holds it unanswered, calls that take the mutex return at
// once, signing out among them, and the sign-in waits. A sign-in given up
// during its lookup does not go on when that lookup ends; the one that
// followed it signs the line in.
TEST_F(LineLife, ANextHopLookupThatGetsNoAnswerHoldsNoOtherCall) {
  SilentNameServer server("10.7.0.1");
  ASSERT_FALSE(server.Where().empty());
  // Tries so long that only the server's letting go ends a lookup.
  NameServiceFor names(server.Where(), 600000, 1);
  Start("NEVER", Entry("OutboundProxyName", "STATIC;pcscf.ostrel.test"));
  Request first;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOnline(h, Request::On, &first));
  ASSERT_TRUE(WaitUntil([&] { return server.Queries() == 1; }));
  // Asked on a thread of its own: a call that waited for the lookup is
  // freed by letting the server go, and the test fails instead of hanging.
  std::atomic<bool> returned{false};
  JoiningThread caller(std::thread([&] {
    T_Qor_HString hLocal = nullptr;
    Qor_ServiceManagerGetLineLocalAddress(h, 0, &hLocal);
    Take(&hLocal);
    returned = true;
  }));
  if (!WaitUntil([&] { return returned.load(); })) server.LetGo();
  ASSERT_TRUE(returned.load()) << "a call waited for the lookup";
  EXPECT_EQ(e_Qor_LineState_Registering, State(h));
  SignOut();
  EXPECT_EQ(1, first.calls.load());
  Request second;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOnline(h, Request::On, &second));
  ASSERT_TRUE(WaitUntil([&] { return server.Queries() == 2; }));
  EXPECT_EQ(e_Qor_LineState_Registering, State(h));
  EXPECT_EQ(0, Fakes::sipStarts.load());
  server.LetGo();
  ASSERT_TRUE(WaitUntil([&] { return second.calls.load() == 1; }));
  EXPECT_EQ(e_Qor_Status_Success, second.status.load());
  EXPECT_EQ(e_Qor_LineState_Online, State(h));
  EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
  world_.reset();
  EXPECT_EQ(1, Fakes::sipStarts.load());
  EXPECT_EQ(1, Fakes::registers.load());
}

// One identity deregistered on request: its own completion, the others
// stay registered; the last one takes the line down. Refusals change nothing.
TEST_F(LineLife, OneIdentityIsDeregisteredOnRequestAndTheLastTakesTheLineDown) {
  Start("NEVER", "", kSimParams, {"sip:alice@ims.example.net", "sip:bob@ims.example.net"});
  Text bob("sip:bob@ims.example.net"), alice("sip:alice@ims.example.net");
  Text stranger("sip:carol@ims.example.net"), refused("sip:refused@ims.example.net");
  Request early;
  EXPECT_EQ(e_Qor_Status_IllegalState,
            Qor_ServiceManagerDeregisterPuid(h, bob.h, Request::On, &early));  // not registered
  ASSERT_EQ(e_Qor_Status_Success, Online());
  T_Qor_Line hLine = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLine(h, 0, &hLine));
  ASSERT_TRUE(WaitUntil([&] { return Qor_ServiceManagerPuidAt(hLine, 1)->state == 0; }));

  struct Refusal {
    const char* what;
    T_Qor_ServiceManager manager;
    T_Qor_HString puid;
    T_Qor_Status status;
  };
  const Refusal refusals[] = {
      {"no identity", h, nullptr, e_Qor_Status_NullPointer},
      {"no manager", nullptr, bob.h, e_Qor_Status_NullPointer},
      {"not a SIP URI", h, refused.h, e_Qor_Status_InvalidUri},
      {"on no line", h, stranger.h, e_Qor_Status_NotAllowedOnLine},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.status, Qor_StatusCode(Qor_ServiceManagerDeregisterPuid(r.manager, r.puid,
                                                                        Request::On, &early)));
  }
  EXPECT_EQ(0, early.calls.load());
  EXPECT_EQ(0, Fakes::deregisters.load());

  Request one;
  Fakes::deregisterHeld = true;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerDeregisterPuid(h, bob.h, Request::On, &one));
  // A second while the first awaits its answer is refused.
  Request second;
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_ServiceManagerDeregisterPuid(h, alice.h, Request::On, &second));
  Fakes::deregisterHeld = false;
  ASSERT_TRUE(WaitUntil([&] { return one.calls.load() == 1; }));
  EXPECT_EQ(e_Qor_Status_Success, one.status.load());
  EXPECT_EQ(1, Qor_ServiceManagerPuidAt(hLine, 1)->state);
  EXPECT_EQ(0, Qor_ServiceManagerPuidAt(hLine, 0)->state);
  EXPECT_EQ(e_Qor_LineState_Online, State(h));
  EXPECT_EQ(1, Fakes::graceful.load());

  Request last;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerDeregisterPuid(h, alice.h, Request::On, &last));
  ASSERT_TRUE(WaitUntil([&] { return last.calls.load() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return h->lineState == e_Qor_LineState_Offline; }));
  EXPECT_EQ(2, Fakes::deregisters.load());
  EXPECT_EQ(1, Fakes::sipStops.load());
}

// The RegProvider reports an identity registered that the line did not
// list: it joins line 0, registered, with the expiry of its registration.
struct Subscription {
  static inline T_Qor_ServiceRegistrationEvent fn = nullptr;
  static inline T_Qor_UserData user = nullptr;
};

TEST_F(LineLife, AnIdentityTheNetworkRegisteredJoinsTheLineWithItsExpiry) {
  T_Qor_ServiceManagerNeighbours n = LineNeighbours();
  n.pfnSubscribeServiceRegistration = [](T_Qor_RegProvider, T_Qor_UInt32,
                                         T_Qor_ServiceRegistrationEvent fn, T_Qor_UserData user,
                                         T_Qor_UInt16* puiId) {
    Subscription::fn = fn;
    Subscription::user = user;
    *puiId = 7;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  n.pfnUnsubscribeServiceRegistration = [](T_Qor_RegProvider, T_Qor_UInt16) {
    return T_Qor_Status{e_Qor_Status_Success};
  };
  n.pfnGetPUIDExpires = [](T_Qor_RegProvider, T_Qor_HString, T_Qor_UInt32* puiExpires) {
    *puiExpires = 3600;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  Start("NEVER", "", kSimParams, {"sip:alice@ims.example.net"}, n);
  static T_Qor_UInt8 provider;  // the queries above go to a RegProvider handle
  Qor_ServiceManagerSetRegProvider(h, reinterpret_cast<T_Qor_RegProvider>(&provider));
  ASSERT_EQ(e_Qor_Status_Success, Online());
  ASSERT_NE(nullptr, Subscription::fn);
  Text extra("sip:extra@ims.example.net");
  Subscription::fn(Subscription::user, extra.h);
  T_Qor_Line hLine = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLine(h, 0, &hLine));
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hLine->hPuids, &count);
  ASSERT_EQ(2u, count);
  EXPECT_EQ(0, Qor_ServiceManagerPuidAt(hLine, 1)->state);
  T_Qor_Int32 expiry = -1;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetPuidRegData(h, extra.h, &expiry));
  EXPECT_EQ(3600, expiry);
  // Reported again, it is not added twice.
  Subscription::fn(Subscription::user, extra.h);
  Qor_VectorGetSize(hLine->hPuids, &count);
  EXPECT_EQ(2u, count);
}

// A second line beside line 0 (the system makes only line 0, so the test
// adds one): an IETF line whose registration the network ends goes alone
// while another IETF line stays registered, or while line 0 stays
// registered with sessions under way; otherwise nothing more happens to it.
// A second line from the same profile, put after line 0 and registered as
// bob (the system itself makes only line 0).
T_Qor_Line AddSecondLine(T_Qor_ServiceManager h, T_Qor_Int32 ietf) {
  if (Qor_IsFailure(Qor_ServiceManagerCreateLine(h))) return nullptr;
  T_Qor_VectorItem added = nullptr, first = nullptr;
  Qor_VectorGetItemAt(h->hLines, 0, &added);
  Qor_VectorGetItemAt(h->hLines, 1, &first);
  Qor_VectorSetItemAt(h->hLines, 0, first);
  Qor_VectorSetItemAt(h->hLines, 1, added);
  T_Qor_Line hSecond = static_cast<T_Qor_Line>(added);
  hSecond->lineNumber = 1;
  hSecond->ietf = ietf;
  hSecond->status = e_Qor_LineStatus_Registered;
  Qor_StringAssignAscii(Qor_ServiceManagerPuidAt(hSecond, 0)->hPuid, "sip:bob@ims.example.net");
  Qor_ServiceManagerPuidAt(hSecond, 0)->state = 0;
  return hSecond;
}

struct Stacks {
  static inline std::atomic<int> removed{0};
  static inline T_Qor_Bool sessions = 0;
};

TEST_F(LineLife, AnIetfLineThatLostItsRegistrationGoesAloneWhileTheOthersStayUp) {
  T_Qor_ServiceManagerNeighbours n = LineNeighbours();
  n.pfnSipAdapterRemoveLine = [](T_Qor_ComponentHandle, T_Qor_UInt8) {
    ++Stacks::removed;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  n.pfnMSManagerCreate = [](T_Qor_ComponentHandle* ph) {
    *ph = &Fakes::stack;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  n.pfnMSManagerDestroy = [](T_Qor_ComponentHandle* ph) {
    *ph = nullptr;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  n.pfnMSManagerHasSessions = [](T_Qor_ComponentHandle, T_Qor_Bool* pb) {
    *pb = Stacks::sessions;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  struct Case {
    const char* what;
    T_Qor_Int32 firstIetf;
    T_Qor_Bool sessions;
    T_Qor_Int32 secondStatus;
    int removed;
  };
  const Case cases[] = {
      {"beside another IETF line", 1, 0, e_Qor_LineStatus_Removed, 1},
      {"beside line 0 with sessions", 0, 1, e_Qor_LineStatus_NotRegistered, 1},
      {"beside line 0 without sessions", 0, 0, e_Qor_LineStatus_NotRegistered, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fakes::Reset();
    Stacks::removed = 0;
    Stacks::sessions = c.sessions;
    Start("NEVER", "", kSimParams, {"sip:alice@ims.example.net"}, n);
    ASSERT_EQ(e_Qor_Status_Success, Online());
    T_Qor_Line hSecond = AddSecondLine(h, 1);
    ASSERT_NE(nullptr, hSecond);
    T_Qor_Line hFirst = nullptr;
    Qor_ServiceManagerGetLine(h, 0, &hFirst);
    hFirst->ietf = c.firstIetf;

    Text bob("sip:bob@ims.example.net");
    Qor_ServiceManagerOnPuidDeregistrationEvent(h, bob.h, 0, e_Qor_Status_Success);
    EXPECT_EQ(c.secondStatus, hSecond->status);
    EXPECT_EQ(c.removed, Stacks::removed.load());
    EXPECT_EQ(e_Qor_LineState_Online, State(h));
    EXPECT_EQ(e_Qor_LineStatus_Registered, hFirst->status);
    EXPECT_EQ(0, Fakes::sipStops.load());

    // The network ends line 0's registration too: the line goes down.
    Text alice("sip:alice@ims.example.net");
    Qor_ServiceManagerOnPuidDeregistrationEvent(h, alice.h, 0, e_Qor_Status_Success);
    EXPECT_TRUE(WaitUntil([&] { return h->lineState == e_Qor_LineState_Offline; }));
    EXPECT_EQ(e_Qor_Status_Success, world_->Destroy());
    Fakes::Join();
    world_.reset();
  }
}

// The bearer of a line beside line 0 is lost: that line is deregistered
// without signalling, and the end of its registration takes the others
// down with it. A context that no line uses changes nothing. The user
// signed the line in and a link is still there: it signs in again.
TEST_F(LineLife, TheLostBearerOfASecondLineDeregistersItFirst) {
  Start("NEVER");
  ASSERT_EQ(e_Qor_Status_Success, Online());
  T_Qor_Line hSecond = AddSecondLine(h, 0);
  ASSERT_NE(nullptr, hSecond);
  hSecond->bearerContext = 77;
  Qor_ServiceManagerOnContextEvent(h, 99, e_Qor_LinkType_Cellular, e_Qor_LinkContextEvent_Deactivated,
                                   3);
  EXPECT_EQ(e_Qor_LineState_Online, State(h));
  EXPECT_EQ(0, Fakes::deregisters.load());

  Qor_ServiceManagerOnContextEvent(h, 77, e_Qor_LinkType_Cellular, e_Qor_LinkContextEvent_Deactivated,
                                   3);
  ASSERT_TRUE(WaitUntil([&] { return Fakes::sipStops.load() == 1; }));
  EXPECT_EQ(2, Fakes::deregisters.load());
  EXPECT_EQ(0, Fakes::graceful.load());
  EXPECT_EQ(-1, hSecond->bearerContext);
  ASSERT_TRUE(WaitUntil([&] { return Fakes::registers.load() == 2; }));
  EXPECT_TRUE(WaitState(e_Qor_LineState_Online));
}

// The user's offline request with two registered lines: the lines are
// deregistered one after the other, the highest first, then the line is Offline.
TEST_F(LineLife, TwoRegisteredLinesAreDeregisteredOneAfterTheOtherHighestFirst) {
  Start("NEVER");
  ASSERT_EQ(e_Qor_Status_Success, Online());
  ASSERT_NE(nullptr, AddSecondLine(h, 0));
  Request offline;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline));
  EXPECT_EQ(e_Qor_LineState_Deregistering, h->lineState);
  ASSERT_TRUE(WaitUntil([&] { return offline.calls.load() == 1; }));
  EXPECT_EQ(e_Qor_Status_Success, offline.status.load());
  EXPECT_EQ(e_Qor_LineState_Offline, State(h));
  std::lock_guard<std::mutex> lock(Fakes::mutex);
  EXPECT_EQ((std::vector<std::string>{"sip:bob@ims.example.net", "sip:alice@ims.example.net"}),
            Fakes::deregistered);
}

// ---- Deregistration-event subscriptions: one per identity, always ---------------
// A fake RegProvider book of subscriptions that, like the real one, tells
// every live subscriber of an identity about its loss just before the
// de-REGISTER goes out (status 49), and counts the most subscriptions an
// identity ever had at once.
struct DeregBook {
  struct Entry {
    std::string puid;
    T_Qor_DeregistrationEvent fn;
    T_Qor_UserData user;
  };
  static inline std::mutex mutex;
  static inline std::map<T_Qor_UInt16, Entry> live;
  static inline T_Qor_UInt16 nextId = 1;
  static inline int mostAtOnce = 0;

  static void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    live.clear();
    nextId = 1;
    mostAtOnce = 0;
  }
  static int LiveFor(const std::string& puid) {
    int count = 0;
    for (const auto& [id, e] : live) count += e.puid == puid ? 1 : 0;
    return count;
  }
  static T_Qor_Status Subscribe(T_Qor_RegProvider, T_Qor_HString hPuid, T_Qor_UInt32,
                                T_Qor_DeregistrationEvent fn, T_Qor_UserData user,
                                T_Qor_UInt16* pId) {
    std::lock_guard<std::mutex> lock(mutex);
    *pId = nextId++;
    live[*pId] = {Str(hPuid), fn, user};
    mostAtOnce = std::max(mostAtOnce, LiveFor(Str(hPuid)));
    return e_Qor_Status_Success;
  }
  static T_Qor_Status Unsubscribe(T_Qor_RegProvider, T_Qor_UInt16 id) {
    std::lock_guard<std::mutex> lock(mutex);
    return live.erase(id) == 1 ? e_Qor_Status_Success : e_Qor_Status_NotFound;
  }
  // The loss notice to every live subscriber of the identity, on the caller's thread.
  static void Lose(const std::string& puid, T_Qor_Status status) {
    std::vector<Entry> hearers;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& [id, e] : live)
        if (e.puid == puid) hearers.push_back(e);
    }
    for (const Entry& e : hearers) {
      Text text(puid.c_str());
      e.fn(e.user, text.h, 0, status);
    }
  }
  static T_Qor_Status Deregister(T_Qor_RegProvider hReg, T_Qor_HString hPuid,
                                 T_Qor_DeregistrationResult fn, T_Qor_UserData user,
                                 T_Qor_Bool bGraceful) {
    Lose(Str(hPuid), e_Qor_Status_RegistrationFailure);
    return Fakes::Deregister(hReg, hPuid, fn, user, bGraceful);
  }
};

TEST_F(LineLife, AfterALostRegistrationTheNextSignOutStillDeregistersOnce) {
  DeregBook::Reset();
  T_Qor_ServiceManagerNeighbours n = LineNeighbours();
  n.pfnSubscribePUIDDeregistration = DeregBook::Subscribe;
  n.pfnUnsubscribePUIDDeregistration = DeregBook::Unsubscribe;
  n.pfnDeregisterPUID = DeregBook::Deregister;
  Start("NEVER", "", kSimParams, {"sip:alice@ims.example.net"}, n);
  int provider = 0;
  Qor_ServiceManagerSetRegProvider(h, reinterpret_cast<T_Qor_RegProvider>(&provider));
  const std::string alice = "sip:alice@ims.example.net";
  ASSERT_EQ(e_Qor_Status_Success, Online());
  // The network ends the registration ("rejected", "deactivated" or a 403
  // to a refresh): the line goes down by itself.
  DeregBook::Lose(alice, e_Qor_Status_RegistrationFailure);
  ASSERT_TRUE(WaitUntil([&] { return State(h) == e_Qor_LineState_Offline; }));
  EXPECT_EQ(e_Qor_LineCause_NetworkDeregistration, h->cause);
  ASSERT_EQ(e_Qor_Status_Success, Online());
  // The user's sign-out: the de-REGISTER goes and the request reports it.
  SignOut();
  EXPECT_EQ(1, Fakes::deregisters.load());
  EXPECT_EQ(1, Fakes::graceful.load());
  EXPECT_EQ(2, Fakes::sipStops.load());
  std::lock_guard<std::mutex> lock(DeregBook::mutex);
  EXPECT_EQ(1, DeregBook::mostAtOnce);
  EXPECT_EQ(0, DeregBook::LiveFor(alice)) << "the identity's end ends its subscription";
}
