// The messaging controller as the ServiceManager drives it: its state
// table, and the provider signed in to kamailio with the chat tag going
// Online, answering per service, suspending, resuming and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "kamailio_line_fixture.h"
#include "qor_im_controller_private.h"
#include "qor_status.h"
#include "sipp_run.h"
#include "temp_dir.h"

using namespace kamailio_line;

// The identities' watch on their deregistration, as the registration
// provider offers it, refused while a case asks (CMakeLists.txt wraps the
// call at link time under its C++ link name): an identity job that fails.
#define OSTREL_DEREGISTRATION_WATCH \
  "_Z56Qor_RegProviderSubcribePUIDAndServiceDeregistrationEventP23T_Qor_RegProviderRecordP17T_Qor_HStringCelljPFvPvS2_jjES3_Pt"
T_Qor_Status RealDeregistrationWatch(T_Qor_RegProvider, T_Qor_HString, T_Qor_UInt32,
                                     T_Qor_DeregistrationEvent, T_Qor_UserData,
                                     T_Qor_UInt16*) __asm__("__real_" OSTREL_DEREGISTRATION_WATCH);
T_Qor_Status WrappedDeregistrationWatch(T_Qor_RegProvider, T_Qor_HString, T_Qor_UInt32,
                                        T_Qor_DeregistrationEvent, T_Qor_UserData,
                                        T_Qor_UInt16*) __asm__("__wrap_" OSTREL_DEREGISTRATION_WATCH);
static std::atomic<bool> g_bRefuseDeregistrationWatch{false};
T_Qor_Status WrappedDeregistrationWatch(T_Qor_RegProvider hReg, T_Qor_HString hPuid,
                                        T_Qor_UInt32 uiFlag, T_Qor_DeregistrationEvent fn,
                                        T_Qor_UserData user, T_Qor_UInt16* pusId) {
  if (g_bRefuseDeregistrationWatch) return e_Qor_Status_IllegalState;
  return RealDeregistrationWatch(hReg, hPuid, uiFlag, fn, user, pusId);
}

// The registration provider's list of the identities registered for
// messaging, answered empty while a case asks: a start that finds none yet.
#define OSTREL_MESSAGING_IDENTITIES \
  "_Z39Qor_RegProviderGetRegPUIDListForServiceP23T_Qor_RegProviderRecordjPjPPP17T_Qor_HStringCell"
T_Qor_Status RealMessagingIdentities(T_Qor_RegProvider, T_Qor_UInt32, T_Qor_UInt32*,
                                     T_Qor_HString**) __asm__("__real_" OSTREL_MESSAGING_IDENTITIES);
T_Qor_Status WrappedMessagingIdentities(T_Qor_RegProvider, T_Qor_UInt32, T_Qor_UInt32*,
                                        T_Qor_HString**) __asm__("__wrap_" OSTREL_MESSAGING_IDENTITIES);
static std::atomic<bool> g_bHideMessagingIdentities{false};
T_Qor_Status WrappedMessagingIdentities(T_Qor_RegProvider hReg, T_Qor_UInt32 uiService,
                                        T_Qor_UInt32* puiCount, T_Qor_HString** pphPuids) {
  if (!g_bHideMessagingIdentities) return RealMessagingIdentities(hReg, uiService, puiCount, pphPuids);
  *puiCount = 0;
  *pphPuids = nullptr;
  return e_Qor_Status_NotFound;
}

namespace {

struct MessagingIdentitiesHidden {
  MessagingIdentitiesHidden() { g_bHideMessagingIdentities = true; }
  ~MessagingIdentitiesHidden() { g_bHideMessagingIdentities = false; }
};

// The state changes a listener heard, by name, in order.
struct Heard {
  std::mutex lock;
  std::vector<std::string> states;
  static void OnState(T_Qor_UserData user, T_Qor_MessagingController, T_Qor_Int32 eState) {
    auto* self = static_cast<Heard*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->states.push_back(Qor_MessagingControllerStateName(eState));
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock);
    return std::move(states);
  }
  bool Has(const std::string& name) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> guard(lock);
      return !states.empty() && states.back() == name;
    });
  }
  // At least that many heard: a run of changes that ends where an earlier
  // one ended is told after the call that made it returned.
  bool Reaches(size_t count) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> guard(lock);
      return states.size() >= count;
    });
  }
};

T_Qor_ServiceManagerNeighbours WithMessaging() {
  T_Qor_ServiceManagerNeighbours n = FakeNeighbours();
  n.pfnMessagingManagerStart = Qor_MessagingManagerStart;
  n.pfnMessagingManagerStop = Qor_MessagingManagerStop;
  n.pfnGetMessagingServiceState = Qor_MessagingManagerGetServiceState;
  return n;
}

T_Qor_MessagingController Controller() {
  T_Qor_MessagingController h = nullptr;
  Qor_MessagingControllerGet(&h);
  return h;
}

// The allowed changes, written out as the states' names.
const std::vector<std::pair<std::string, std::vector<std::string>>> kAllowed = {
    {"Disabled", {"DisabledToOffline"}},
    {"Offline",
     {"Disabled", "Emergency", "OfflineToOnline", "OfflineToEmergency", "SuspendPOCAlerts"}},
    {"Online", {"Emergency", "Suspended", "OnlineToOffline", "OnlineToEmergency"}},
    {"Emergency", {"Offline", "Online", "EmergencyToOnline", "EmergencyToOffline"}},
    {"Suspended", {"Online", "SuspendedToOffline"}},
    {"SuspendedToOffline", {"Offline"}},
    {"DisabledToOffline", {"Disabled", "Offline"}},
    {"OfflineToOnline", {"Offline", "Online"}},
    {"OnlineToOffline", {"Offline"}},
    {"OnlineToEmergency", {"Emergency"}},
    {"EmergencyToOnline", {"Online", "Emergency"}},
    {"OfflineToEmergency", {"Offline", "Emergency"}},
    {"EmergencyToOffline", {"Offline"}},
    {"SuspendPOCAlerts", {"Offline"}},
};

TEST(MessagingControllerStates, OnlyTheTableChangesAreMadeAndEachIsHeardOnce) {
  Heard heard;  // outlives the world, whose end is heard too
  World world(Entry("ImServiceEnabled", "YES;+g.oma.sip-im;"), WithMessaging());
  ASSERT_EQ(e_Qor_Status_Success, world.createStatus);
  T_Qor_Mutex hMutex = nullptr;
  Qor_ServiceManagerGetMutex(world.manager, &hMutex);
  auto guard = std::make_unique<Qor_MutexGuard>(hMutex);
  T_Qor_MessagingController h = Controller();
  ASSERT_NE(nullptr, h);
  T_Qor_MessagingListener listener = {};
  listener.m_fpStateChanged = Heard::OnState;
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_MessagingControllerAddListener(h, &listener, &heard, &id));
  const T_Qor_Int32 saved = h->m_eState;
  size_t expectedHeard = 0;
  for (T_Qor_Int32 from = 0; from < 14; ++from) {
    const auto& row = kAllowed[static_cast<size_t>(from)];
    ASSERT_EQ(row.first, Qor_MessagingControllerStateName(from));
    for (T_Qor_Int32 to = -1; to <= 14; ++to) {
      SCOPED_TRACE(row.first + " > " + Qor_MessagingControllerStateName(to));
      h->m_eState = from;
      const bool same = to == from;
      const bool allowed = std::find(row.second.begin(), row.second.end(),
                                     Qor_MessagingControllerStateName(to)) != row.second.end();
      const T_Qor_Status status = Qor_MessagingControllerSetState(h, to);
      EXPECT_EQ(same || allowed ? 10 : 14, Qor_StatusCode(status));
      EXPECT_EQ(allowed ? to : from, h->m_eState);
      if (allowed) ++expectedHeard;
    }
  }
  EXPECT_STREQ("unknown", Qor_MessagingControllerStateName(14));
  h->m_eState = saved;
  guard.reset();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(heard.lock);
    return heard.states.size() >= expectedHeard;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(expectedHeard, heard.Take().size()) << "a state set again is not heard";
}

// Which messages may be made and which go out now, by state and kind.
TEST(MessagingControllerStates, MessagesAreMadeUnlessDisabledOrOfflineAndSentOnlyOnline) {
  World world(Entry("ImServiceEnabled", "YES;+g.oma.sip-im;"), WithMessaging());
  ASSERT_EQ(e_Qor_Status_Success, world.createStatus);
  T_Qor_Mutex hMutex = nullptr;
  Qor_ServiceManagerGetMutex(world.manager, &hMutex);
  Qor_MutexGuard guard(hMutex);
  T_Qor_MessagingController h = Controller();
  ASSERT_NE(nullptr, h);
  const T_Qor_Int32 saved = h->m_eState;
  struct Case {
    T_Qor_Int32 state;
    T_Qor_Bool available, sendNow;
  };
  const Case states[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 1}, {3, 1, 0},
                         {4, 1, 0}, {7, 1, 0}, {13, 1, 0}};
  for (const Case& c : states) {
    h->m_eState = c.state;
    for (T_Qor_Int32 kind : {0, 1, 3, 4}) {
      SCOPED_TRACE(std::string(Qor_MessagingControllerStateName(c.state)) + " kind " +
                   std::to_string(kind));
      T_Qor_Bool available = 9, sendNow = 9;
      EXPECT_EQ(e_Qor_Status_Success, Qor_MessagingControllerIsKindAvailable(h, kind, &available));
      EXPECT_EQ(e_Qor_Status_Success, Qor_MessagingControllerIsKindSendable(h, kind, &sendNow));
      EXPECT_EQ(c.available, available);
      EXPECT_EQ(c.sendNow, sendNow);
    }
  }
  h->m_eState = saved;
  for (T_Qor_Int32 kind : {2, 5, 6, -1}) {
    T_Qor_Bool answer = 0;
    EXPECT_EQ(e_Qor_Status_NotSupported,
              Qor_StatusCode(Qor_MessagingControllerIsKindAvailable(h, kind, &answer)));
    EXPECT_EQ(e_Qor_Status_IllegalArgument,
              Qor_StatusCode(Qor_MessagingControllerIsKindSendable(h, kind, &answer)));
  }
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_MessagingControllerIsKindSendable(nullptr, 0, nullptr)));
}

// ---- Against kamailio --------------------------------------------------------

class MessagingOnline : public KamailioLineFixture {
 protected:
  // The chat setting's feature text names the tags the line registers.
  void Start(const std::string& chat, const std::string& more = "") {
    const std::string extra = more + Entry("ImServiceEnabled", chat) + Entry("ChatEnabled", chat) +
                              Entry("FileTransferEnabled", "YES;") +
                              Entry("ImageShareEnabled", "NO;");
    world_ = std::make_unique<World>(LineConfig("NEVER", extra), AssembledNeighbours());
    h = world_->manager;
    ASSERT_EQ(e_Qor_Status_Success, world_->createStatus);
    ASSERT_TRUE(WaitUntil([&] { return ProviderState() == 2; })) << "initialised";
    T_Qor_MessagingListener listener = {};
    listener.m_fpStateChanged = Heard::OnState;
    T_Qor_UInt16 id = 0;
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_MessagingControllerAddListener(Controller(), &listener, &heard_, &id));
  }
  T_Qor_Int32 ProviderState() {
    Qor_MutexGuard guard(Mutex());
    T_Qor_ServiceProvider p = Provider();
    return p != nullptr ? p->state : -1;
  }
  T_Qor_ServiceProvider Provider() {
    T_Qor_ServiceProvider p = nullptr;
    Qor_ServiceManagerGetProvider(h, &p);
    return p;
  }
  T_Qor_Mutex Mutex() {
    T_Qor_Mutex hMutex = nullptr;
    Qor_ServiceManagerGetMutex(h, &hMutex);
    return hMutex;
  }
  T_Qor_Status Online() {
    Request online;
    const T_Qor_Status status = Qor_ServiceManagerSwitchToOnline(h, Request::On, &online);
    if (Qor_IsFailure(status)) return status;
    WaitUntil([&] { return online.calls.load() != 0; });
    return online.status.load();
  }
  T_Qor_Status Offline() {
    Request offline;
    const T_Qor_Status status = Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline);
    if (Qor_IsFailure(status)) return status;
    WaitUntil([&] { return offline.calls.load() != 0; });
    return offline.status.load();
  }
  T_Qor_Int32 ServiceState(T_Qor_UInt32 service) {
    T_Qor_Int32 state = -1;
    Qor_MessagingControllerGetServiceState(Controller(), service, &state);
    return state;
  }
  T_Qor_Int32 MsrpState() {
    Qor_MutexGuard guard(Mutex());
    T_Qor_MsrpManager* pManager = nullptr;
    Qor_MessagingControllerGetMsrpManager(Controller(), &pManager);
    T_Qor_Int32 state = -1;
    if (pManager != nullptr) Qor_MsrpManagerGetState(pManager, &state);
    return state;
  }

// Sessions an identity suspends and resumes, as the IM session layer hears
// it: an older listening end, a connecting one, a newer listening one.
struct Resumed {
  static inline std::mutex lock;
  static inline std::vector<std::string> taken;
  static inline std::string names[] = {"listening", "connecting", "listening too"};
  static std::vector<void*> Sessions() { return {&names[0], &names[1], &names[2]}; }
  static void Suspend(void* hSession, T_Qor_Bool bSuspend) {
    std::lock_guard<std::mutex> guard(lock);
    taken.push_back((bSuspend != 0 ? "suspend " : "resume ") + *static_cast<std::string*>(hSession));
  }
  static T_Qor_Bool Connects(void* hSession) { return hSession == &names[1] ? 1 : 0; }
  static void Clear() {
    std::lock_guard<std::mutex> guard(lock);
    taken.clear();
  }
  static std::vector<std::string> Taken() {
    std::lock_guard<std::mutex> guard(lock);
    return taken;
  }
};

  Heard heard_;
};

TEST_F(MessagingOnline, SignedInWithTheChatTagItGoesOnlineOnceAndAnswersPerService) {
  Start("YES;+g.oma.sip-im;");
  ASSERT_EQ(e_Qor_Status_Success, Online()) << registrar_->Log();
  ASSERT_TRUE(WaitUntil([&] { return ProviderState() == 5; }));
  ASSERT_TRUE(heard_.Has("Online"));
  EXPECT_EQ((std::vector<std::string>{"OfflineToOnline", "Online"}), heard_.Take());
  const std::vector<std::string> registers = registrar_->Registers();
  ASSERT_FALSE(registers.empty());
  EXPECT_NE(std::string::npos, registers.back().find("+g.oma.sip-im")) << registers.back();
  {
    Qor_MutexGuard guard(Mutex());
    T_Qor_MessagingController hc = Controller();
    ASSERT_EQ(1u, hc->m_vIdentities.size());
    EXPECT_EQ(1, hc->m_vIdentities[0]->m_bSipIm);
    EXPECT_EQ("+g.oma.sip-im", AsciiOf(hc->m_vIdentities[0]->m_hFeatureTags));
  }
  ASSERT_TRUE(WaitUntil([&] {
    Qor_MutexGuard guard(Mutex());
    return Controller()->m_vIdentities[0]->m_iState == 1;
  })) << "the identity's set-up job ran";

  struct ServiceCase {
    T_Qor_UInt32 service;
    T_Qor_Int32 online, suspended;
  };
  // Chat and file transfer are on and registered; image share is off and
  // its tag not registered; 9 is no messaging service.
  const ServiceCase services[] = {{7, 4, 7}, {8, 4, 7}, {10, 4, 7}, {11, 2, 7}, {9, 0, 7}};
  for (const ServiceCase& c : services) EXPECT_EQ(c.online, ServiceState(c.service)) << c.service;
  EXPECT_EQ(e_Qor_MsrpManagerState_Running, MsrpState());

  // Suspend and resume as the ServiceManager's dispatchers call them; three
  // sessions of the IM layer's (here recorded) resume their listening ends
  // first, whatever their age.
  const T_Qor_ImIdentitySessionHooks hooks = {nullptr, Resumed::Suspend, nullptr,
                                              Resumed::Connects};
  Qor_ImIdentitySetSessionHooks(&hooks);
  Resumed::Clear();
  {
    Qor_MutexGuard guard(Mutex());
    for (void* hSession : Resumed::Sessions())
      ASSERT_EQ(e_Qor_Status_Success,
                Qor_ImIdentityAddSession(Controller()->m_vIdentities[0], hSession));
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceProviderCallOperation6(Provider()));
  }
  ASSERT_TRUE(heard_.Has("Suspended"));
  for (const ServiceCase& c : services)
    EXPECT_EQ(c.suspended, ServiceState(c.service)) << c.service;
  EXPECT_EQ(e_Qor_MsrpManagerState_Suspended, MsrpState());
  {
    Qor_MutexGuard guard(Mutex());
    Provider()->state = 8;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceProviderCallOperation4(Provider()));
    Provider()->state = 5;
  }
  ASSERT_TRUE(heard_.Has("Online"));
  ASSERT_TRUE(WaitUntil([&] { return MsrpState() == e_Qor_MsrpManagerState_Running; }))
      << "the resume job activates the MSRP manager again";
  {
    Qor_MutexGuard guard(Mutex());
    EXPECT_EQ(1u, Controller()->m_vIdentities.size()) << "a running manager is no failure";
  }
  ASSERT_TRUE(WaitUntil([&] { return Resumed::Taken().size() == 6; }));
  const std::vector<std::string> expected = {"suspend listening", "suspend connecting",
                                             "suspend listening too", "resume listening",
                                             "resume listening too", "resume connecting"};
  EXPECT_EQ(expected, Resumed::Taken());
  {
    Qor_MutexGuard guard(Mutex());
    for (void* hSession : Resumed::Sessions())
      Qor_ImIdentityRemoveSession(Controller()->m_vIdentities[0], hSession);
  }
  Qor_ImIdentitySetSessionHooks(nullptr);

  // Signing out stops the provider before the de-REGISTER.
  EXPECT_EQ(e_Qor_Status_Success, Offline());
  ASSERT_TRUE(heard_.Has("Offline"));
  EXPECT_EQ((std::vector<std::string>{"Suspended", "Online", "OnlineToOffline", "Offline"}),
            heard_.Take());
  EXPECT_EQ(-1, MsrpState());
  {
    Qor_MutexGuard guard(Mutex());
    EXPECT_TRUE(Controller()->m_vIdentities.empty());
  }
  EXPECT_EQ(2, ServiceState(7));
  EXPECT_TRUE(Ends(registrar_->Registers().back()));
}

// No identity registered for messaging: the start still completes, once.
TEST_F(MessagingOnline, AStartWithoutAMessagingIdentityStillCompletes) {
  Start("YES;");
  ASSERT_EQ(e_Qor_Status_Success, Online());
  ASSERT_TRUE(WaitUntil([&] { return ProviderState() == 5; }));
  ASSERT_TRUE(heard_.Has("Online"));
  EXPECT_EQ((std::vector<std::string>{"OfflineToOnline", "Online"}), heard_.Take());
  EXPECT_EQ(2, ServiceState(7)) << "on, but no identity registered the chat tag";
  EXPECT_EQ(e_Qor_Status_Success, Offline());
  ASSERT_TRUE(heard_.Has("Offline"));
}

// A provider operation's completion, as the ServiceManager hears it.
struct Completed {
  std::atomic<int> calls{0};
  std::atomic<T_Qor_Status> status{0};
  static void On(T_Qor_UserData user, T_Qor_Status status, T_Qor_Int32) {
    auto* self = static_cast<Completed*>(user);
    self->status = status;
    ++self->calls;
  }
};

// A stop that comes before the set-up jobs of a start ran takes the jobs
// with their identities: a later start that finds no identity registered
// for messaging yet (their registration events come after it) has nothing
// left to wait for and goes Online at once. (Else a user who signs out
// and in again quickly, or a line that signs in again by itself, finds
// chat and file transfer gone until the program restarts.)
TEST_F(MessagingOnline, AStopBeforeTheSetUpJobsRanLeavesTheNextStartNothingToWaitFor) {
  Start("YES;+g.oma.sip-im;");
  ASSERT_EQ(e_Qor_Status_Success, Online());
  ASSERT_TRUE(WaitUntil([&] { return ProviderState() == 5; }));
  ASSERT_TRUE(heard_.Has("Online"));
  heard_.Take();
  Completed stopped, started, stoppedAgain, startedAgain;
  {
    // The operations as the ServiceManager calls them, under its lock,
    // which keeps the start's set-up job from running before the stop.
    Qor_MutexGuard guard(Mutex());
    const T_Qor_ProviderOperations& ops = Provider()->operations;
    ASSERT_EQ(e_Qor_Status_Success, ops.pfnStop(Provider(), Completed::On, &stopped, 0));
    ASSERT_EQ(e_Qor_Status_Success, ops.pfnStart(Provider(), Completed::On, &started));
    ASSERT_EQ(1u, Controller()->m_vIdentities.size());
    ASSERT_NE(nullptr, Controller()->m_vIdentities[0]->m_pJob) << "its set-up job is due";
    ASSERT_EQ(e_Qor_Status_Success, ops.pfnStop(Provider(), Completed::On, &stoppedAgain, 0));
  }
  {
    const MessagingIdentitiesHidden hidden;
    Qor_MutexGuard guard(Mutex());
    ASSERT_EQ(e_Qor_Status_Success,
              Provider()->operations.pfnStart(Provider(), Completed::On, &startedAgain));
  }
  EXPECT_TRUE(WaitUntil([&] { return startedAgain.calls.load() != 0; }))
      << "the start waits for a set-up job its stop took";
  EXPECT_EQ(e_Qor_Status_Success, startedAgain.status.load());
  EXPECT_TRUE(heard_.Reaches(8));
  EXPECT_EQ((std::vector<std::string>{"OnlineToOffline", "Offline", "OfflineToOnline", "Online",
                                      "OnlineToOffline", "Offline", "OfflineToOnline", "Online"}),
            heard_.Take());
  EXPECT_EQ(e_Qor_Status_Success, Offline());
}

// A failed identity job hands nothing over: the identity keeps its own
// contact, still usable, and releases it once when it goes (the sanitizer
// build finds a second release).
TEST_F(MessagingOnline, AFailedIdentityJobLeavesTheIdentityItsOwnContact) {
  struct Refusal {
    ~Refusal() { g_bRefuseDeregistrationWatch = false; }
  } refusal;
  g_bRefuseDeregistrationWatch = true;
  Start("YES;+g.oma.sip-im;");
  ASSERT_EQ(e_Qor_Status_Success, Online()) << "the chat tag completes the start at once";
  ASSERT_TRUE(WaitUntil([&] {
    Qor_MutexGuard guard(Mutex());
    const std::vector<T_Qor_ImIdentity>& identities = Controller()->m_vIdentities;
    return !identities.empty() && identities[0]->m_pJob == nullptr;
  })) << "the identity job never ran";
  {
    Qor_MutexGuard guard(Mutex());
    T_Qor_MessagingController hc = Controller();
    ASSERT_EQ(1u, hc->m_vIdentities.size());
    const T_Qor_ImIdentity p = hc->m_vIdentities[0];
    EXPECT_EQ(0, p->m_iState) << "a failed job leaves the identity not set up";
    T_Qor_ContactProvider hContacts = nullptr;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetContactProvider(h, &hContacts));
    T_Qor_HString hUri = nullptr;
    EXPECT_EQ(e_Qor_Status_Success, Qor_ContactProviderGetContactUri(hContacts, p->m_hContact, &hUri));
    EXPECT_EQ(AsciiOf(p->m_hPuid), AsciiOf(hUri));
    Qor_StringDestroy(&hUri);
  }
  EXPECT_EQ(e_Qor_Status_Success, Offline());
  ASSERT_TRUE(heard_.Has("Offline"));
}

// The sessions an identity ends, as the IM session layer would hear it.
struct Ended {
  static inline std::mutex lock;
  static inline std::vector<std::pair<void*, T_Qor_Int32>> sessions;
  static void Terminate(void* hSession, T_Qor_Int32 iCause) {
    std::lock_guard<std::mutex> guard(lock);
    sessions.emplace_back(hSession, iCause);
  }
  static size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return sessions.size();
  }
};

class MessagingDeregistered : public MessagingOnline {
 protected:
  MessagingDeregistered() { role_.bRegEvent = true; }
  void SetUp() override {
    if (!ReginfoServerInstalled()) GTEST_SKIP() << "kamailio-presence-modules is not installed";
    MessagingOnline::SetUp();
  }
};

// The network ends the registration: the identity's sessions end with
// cause 9 (deregistered), once, and the provider goes offline.
TEST_F(MessagingDeregistered, TheNetworksDeregistrationEndsTheIdentitysSessions) {
  Start("YES;+g.oma.sip-im;", Entry("RegEventEnabled", "YES"));
  ASSERT_EQ(e_Qor_Status_Success, Online()) << registrar_->Log();
  // After the sign-in, which registers the IM sessions' own hooks.
  const T_Qor_ImIdentitySessionHooks hooks = {Ended::Terminate, nullptr, nullptr, nullptr};
  Qor_ImIdentitySetSessionHooks(&hooks);
  ASSERT_TRUE(heard_.Has("Online"));
  int chat = 0;
  {
    Qor_MutexGuard guard(Mutex());
    ASSERT_EQ(1u, Controller()->m_vIdentities.size());
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ImIdentityAddSession(Controller()->m_vIdentities[0], &chat));
  }
  ASSERT_TRUE(WaitUntil([&] { return registrar_->Notifies().size() >= 1; })) << registrar_->Log();
  ASSERT_TRUE(registrar_->RemoveBindings("alice@ostrel.test"));
  ASSERT_TRUE(heard_.Has("Offline")) << registrar_->Log();
  ASSERT_EQ(1u, Ended::Count());
  EXPECT_EQ(&chat, Ended::sessions[0].first);
  EXPECT_EQ(9, Ended::sessions[0].second);
  Qor_ImIdentitySetSessionHooks(nullptr);
}

// ---- Message summary ---------------------------------------------------------

// What slot 13 heard: each notification's entries as "class new/old
// (urgent new/urgent old)", one text per notification.
struct Summaries {
  std::mutex lock;
  std::vector<std::string> heard;
  static void OnSummary(T_Qor_UserData user, T_Qor_Vector hEntries) {
    std::string text;
    T_Qor_UInt32 count = 0;
    Qor_VectorGetSize(hEntries, &count);
    for (T_Qor_UInt32 i = 0; i < count; i++) {
      T_Qor_VectorItem item = nullptr;
      Qor_VectorGetItemAt(hEntries, i, &item);
      const auto* e = static_cast<const T_Qor_MessageSummaryEntry*>(item);
      text += std::to_string(e->m_iClass) + " " + std::to_string(e->m_iNew) + "/" +
              std::to_string(e->m_iOld) + " (" + std::to_string(e->m_iUrgentNew) + "/" +
              std::to_string(e->m_iUrgentOld) + ");";
    }
    auto* self = static_cast<Summaries*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->heard.push_back(text);
  }
  bool Has(const std::string& text) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> guard(lock);
      return std::find(heard.begin(), heard.end(), text) != heard.end();
    });
  }
};

// kamailio's presence server with presence_mwi as the deferred-messaging
// server: what a PUBLISH of a simple-message-summary body tells reaches
// slot 13 as entries, through the identity's subscription.
class MessageSummaryOnline : public MessagingOnline {
 protected:
  MessageSummaryOnline() {
    role_.bRegEvent = true;
    role_.bMessageSummary = true;
  }
  void SetUp() override {
    if (!ReginfoServerInstalled() ||
        access("/usr/lib/x86_64-linux-gnu/kamailio/modules/presence_mwi.so", R_OK) != 0)
      GTEST_SKIP() << "kamailio-presence-modules is not installed";
    MessagingOnline::SetUp();
  }
  // sipp publishes alice's waiting messages at kamailio.
  int Publish(const std::string& body) {
    std::ofstream(dir_.File("publish.xml"))
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"mwi\">\n"
           "<send retrans=\"500\"><![CDATA[\n\nPUBLISH " << kAlice << " SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "From: <" << kAlice << ">;tag=[pid]m\nTo: <" << kAlice << ">\nCall-ID: [call_id]\n"
           "CSeq: 1 PUBLISH\nMax-Forwards: 70\nEvent: message-summary\nExpires: 3600\n"
           "Content-Type: application/simple-message-summary\nContent-Length: [len]\n\n"
        << body << "\n]]></send>\n<recv response=\"200\"/>\n</scenario>\n";
    return RunSipp({std::string(kRegistrarAddress) + ":5060", "-sf", dir_.File("publish.xml"),
                    "-i", kRegistrarAddress, "-p", std::to_string(FreeLoopbackPort()), "-m", "1",
                    "-timeout", "10s", "-timeout_error", "-nostdin", "-trace_msg",
                    "-message_file", dir_.File("publish.log")});
  }

  // Summaries heard from now on; the line signed in.
  void SignIn() {
    T_Qor_MessagingListener listener = {};
    listener.m_fpSummary = Summaries::OnSummary;
    T_Qor_UInt16 id = 0;
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_MessagingControllerAddListener(Controller(), &listener, &summaries_, &id));
    ASSERT_EQ(e_Qor_Status_Success, Online()) << registrar_->Log();
  }

  TempDir dir_;
  Summaries summaries_;
};

TEST_F(MessageSummaryOnline, APublishedSummaryReachesSlotThirteenAsEntries) {
  Start("YES;+g.oma.sip-im;", Entry("DeferredMsgDeliveryEnabled", "1") +
                                  Entry("DeferredFunctionalityUri", kAlice));
  if (HasFatalFailure()) return;
  SignIn();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(heard_.Has("Online"));
  ASSERT_EQ(0, Publish("Messages-Waiting: yes\r\nMessage-Account: sip:alice@ostrel.test\r\n"
                       "Voice-Message: 2/8 (0/2)\r\nText-Message: 1/0\r\n"))
      << registrar_->Log();
  EXPECT_TRUE(summaries_.Has("0 2/8 (0/2);4 1/0 (0/0);")) << registrar_->Log();
  ASSERT_EQ(e_Qor_Status_Success, Offline());
}

// Deferred delivery off ("0", as the store allows only 0 and 1) subscribes to nothing, so a
// publication tells nobody.
TEST_F(MessageSummaryOnline, DeferredDeliveryOffSubscribesToNothing) {
  Start("YES;+g.oma.sip-im;", Entry("DeferredMsgDeliveryEnabled", "0") +
                                  Entry("DeferredFunctionalityUri", kAlice));
  if (HasFatalFailure()) return;
  SignIn();
  if (HasFatalFailure()) return;
  ASSERT_EQ(0, Publish("Messages-Waiting: yes\r\nVoice-Message: 1/0\r\n")) << registrar_->Log();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::lock_guard<std::mutex> guard(summaries_.lock);
  EXPECT_TRUE(summaries_.heard.empty());
}

}  // namespace
