// The line state machine: every transition's stored state, cause and
// listener deliveries, with slot-1 deliveries on the timer worker thread
// reading the state current at delivery time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "controller_world.h"
#include "qor_service_manager_private.h"
#include "qor_uri_utils.h"

using namespace controller_test;

namespace {

// One report to slot 1 as the listener saw it. The thread is kept so that a test can prove which
// thread made the call.
struct Delivery {
  T_Qor_Int32 state;
  T_Qor_Int32 cause;
  std::thread::id thread;
  // Leaves the thread out, so an expected delivery can be written with an empty thread id. A test
  // that cares about the thread has to compare it separately.
  bool operator==(const Delivery& o) const { return state == o.state && cause == o.cause; }
};

// A listener that records what reaches slots 1 and 3.
struct Recorder {
  // Guards both lists, because line state reports arrive on the timer worker while the test thread
  // takes the results.
  std::mutex mutex;
  std::vector<Delivery> lineStates;
  std::vector<T_Qor_Int32> lineServices;

  static void OnLineState(T_Qor_UserData user, T_Qor_ServiceManager, T_Qor_Int32 state,
                          T_Qor_Int32 cause, T_Qor_Status) {
    // The user pointer is the Recorder handed to Qor_ServiceManagerAddListener, so it must outlive
    // the registration.
    auto* self = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->lineStates.push_back({state, cause, std::this_thread::get_id()});
  }
  static void OnLineService(T_Qor_UserData user, T_Qor_ServiceManager, T_Qor_Int32 service,
                            T_Qor_Int32 state, T_Qor_Int32) {
    auto* self = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    // Packs both values into one number so that a test can compare a plain list: service 4 with
    // state 4 becomes 44. The pair stays readable only for states below 10, as service 4 with
    // state 14 would give 54, the same as service 5 with state 4.
    self->lineServices.push_back(service * 10 + state);
  }
  std::vector<Delivery> TakeStates() {
    std::lock_guard<std::mutex> lock(mutex);
    // Hands out the list and leaves an empty one under a single lock, so the next take sees only
    // what arrived after this one.
    return std::exchange(lineStates, {});
  }
  std::vector<T_Qor_Int32> TakeServices() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(lineServices, {});
  }
};

// Waits until the timer worker has run everything due before a timer
// started now; answers the worker's thread id. Timers run in due order on
// one worker, so every delivery posted before has run by then.
std::thread::id DrainTimerWorker() {
  // Shared between the waiting test thread and the timer callback, which gets its address as user
  // data. It lives on this stack frame, so the function waits for the callback before it returns.
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    bool fired = false;
    std::thread::id worker;
  } waiter;
  T_Qor_Timer hTimer = nullptr;
  Qor_TimerCreate(&hTimer);
  // The lambda captures nothing, since only then does it convert to the plain function pointer the
  // timer takes. Everything it needs comes in through the user pointer.
  Qor_TimerStart(
      hTimer,
      [](T_Qor_UserData user, T_Qor_Status) {
        auto* w = static_cast<Waiter*>(user);
        std::lock_guard<std::mutex> lock(w->mutex);
        // The flag and the thread id change under one lock, so a waiter that sees the flag also
        // sees the id.
        w->fired = true;
        w->worker = std::this_thread::get_id();
        w->done.notify_all();
      },
      &waiter, 20);
  std::unique_lock<std::mutex> lock(waiter.mutex);
  // The predicate covers a timer that fires before the wait begins as well as a spurious wake-up.
  // If ten seconds pass without the timer, the answer is a default thread id, which equals no
  // running thread.
  waiter.done.wait_for(lock, std::chrono::seconds(10), [&] { return waiter.fired; });
  // Released before the timer is destroyed, so this thread does not hold the mutex the callback
  // needs.
  lock.unlock();
  Qor_TimerDestroy(&hTimer);
  return waiter.worker;
}

T_Qor_UInt8 g_regProvider;  // stands for the RegProvider's handle

// Builds a manager with one identity and a home domain, and hangs a Recorder on it. A test picks
// its starting point with Place, runs a change with Set, drains the timer worker and then takes
// what the Recorder heard.
class LineStateMachine : public ::testing::Test {
 protected:
  LineStateMachine()
      : world(PuidListEntry({"sip:alice@ims.example.net"}) +
              Entry("HomeDomainName", "sip:ims.example.net")) {}

  void SetUp() override {
    // A fatal failure here makes the test framework skip the test body, so the tests use h without
    // checking it again.
    ASSERT_EQ(e_Qor_Status_Success, world.createStatus);
    h = world.manager;
    // The handle is just the address of a byte, enough for the manager to have a RegProvider set.
    Qor_ServiceManagerSetRegProvider(h, reinterpret_cast<T_Qor_RegProvider>(&g_regProvider));
    // The braces zero the slots that are not filled in below, so only slots 1 and 3 have a
    // function.
    T_Qor_ServiceManagerListener listener{};
    listener.pfnLineState = Recorder::OnLineState;
    listener.pfnLineService = Recorder::OnLineService;
    ASSERT_EQ(e_Qor_Status_Success,
              Qor_ServiceManagerAddListener(h, &listener, &recorder, &listenerId));
    // The list is shared by the tests in the process. Emptying it keeps identities from an earlier
    // test out of this one.
    RegisteredPuids().clear();
  }
  void TearDown() override {
    // Lets reports still queued run while the recorder is attached, so none is left over when it
    // is removed.
    DrainTimerWorker();
    // The recorder goes before the world, whose take-down reports states too.
    Qor_ServiceManagerRemoveListener(h, listenerId);
    // Going Online sets up the URI utilities, and some tests end Online. Dropping the record here
    // lets the next test start without one.
    Qor_UriUtilsDestroy();
  }

  // Puts the manager in a state without a notification, as start-up does.
  void Place(T_Qor_Int32 state, T_Qor_Int32 cause) {
    // Writing the fields directly posts no report and applies no rule for the cause, so a table
    // row can start from any pair of state and cause.
    h->lineState = state;
    h->cause = cause;
  }
  T_Qor_Status Set(T_Qor_Int32 state) {
    // The state is changed with the manager's mutex held. The guard lets go on return, so the
    // deliveries can run as soon as the caller drains the worker.
    Qor_MutexGuard guard(h->hMutex);
    return Qor_ServiceManagerSetLineState(h, state);
  }

  // Members are destroyed in reverse order, so the recorder is gone before the world takes the
  // manager down. TearDown must therefore remove the listener first.
  World world;
  T_Qor_ServiceManager h = nullptr;
  Recorder recorder;
  T_Qor_UInt16 listenerId = 0;
};

// One row of the table: Place gets the first state and cause, Set gets the wanted state, and the
// remaining fields are what must come out.
struct Transition {
  const char* name;
  T_Qor_Int32 from;
  T_Qor_Int32 causeBefore;
  T_Qor_Int32 to;
  T_Qor_UInt16 status;
  // Differs from the wanted state when the change is refused: asking for ToSuspended from Offline
  // leaves Offline here.
  T_Qor_Int32 stored;
  T_Qor_Int32 causeAfter;
  // Empty when listeners notice nothing, either because the state shown to them stays the same or
  // because the change was refused.
  std::vector<Delivery> deliveries;
};

}  // namespace

// Rows do not build on each other, because each one places its own state and cause first. A new
// row can go anywhere in the table.
TEST_F(LineStateMachine, TransitionTableStoresStateCauseAndDeliversVisibleChanges) {
  using S = e_Qor_LineState;
  // Only fills the third field of the expected deliveries, as the comparison ignores it.
  const std::thread::id any;
  // Leaving Online for Deregistering rewrites the cause in one row, from 8 to 12, while cause 11
  // survives the same change and cause 1 survives it from Registering. The in-between states are
  // stored but stay silent: Disabled to DisabledToOffline delivers nothing, and the following step
  // to Offline delivers one report.
  const Transition table[] = {
      {"enable towards Offline stays Disabled to listeners",
       S::e_Qor_LineState_Disabled,
       2,
       S::e_Qor_LineState_DisabledToOffline,
       10,
       S::e_Qor_LineState_DisabledToOffline,
       2,
       {}},
      {"enabled",
       S::e_Qor_LineState_DisabledToOffline,
       2,
       S::e_Qor_LineState_Offline,
       10,
       S::e_Qor_LineState_Offline,
       2,
       {{S::e_Qor_LineState_Offline, 2, any}}},
      {"online request",
       S::e_Qor_LineState_Offline,
       4,
       S::e_Qor_LineState_Registering,
       10,
       S::e_Qor_LineState_Registering,
       4,
       {{S::e_Qor_LineState_Registering, 4, any}}},
      {"registered",
       S::e_Qor_LineState_Registering,
       4,
       S::e_Qor_LineState_Online,
       10,
       S::e_Qor_LineState_Online,
       4,
       {{S::e_Qor_LineState_Online, 4, any}}},
      {"network takes the line down",
       S::e_Qor_LineState_Online,
       8,
       S::e_Qor_LineState_Deregistering,
       10,
       S::e_Qor_LineState_Deregistering,
       12,
       {{S::e_Qor_LineState_Deregistering, 12, any}}},
      {"user goes offline",
       S::e_Qor_LineState_Online,
       11,
       S::e_Qor_LineState_Deregistering,
       10,
       S::e_Qor_LineState_Deregistering,
       11,
       {{S::e_Qor_LineState_Deregistering, 11, any}}},
      {"deregistering from Registering keeps the cause",
       S::e_Qor_LineState_Registering,
       1,
       S::e_Qor_LineState_Deregistering,
       10,
       S::e_Qor_LineState_Deregistering,
       1,
       {{S::e_Qor_LineState_Deregistering, 1, any}}},
      {"line down",
       S::e_Qor_LineState_Deregistering,
       11,
       S::e_Qor_LineState_Offline,
       10,
       S::e_Qor_LineState_Offline,
       11,
       {{S::e_Qor_LineState_Offline, 11, any}}},
      {"disable begins, still Offline to listeners",
       S::e_Qor_LineState_Offline,
       6,
       S::e_Qor_LineState_OfflineToDisabled,
       10,
       S::e_Qor_LineState_OfflineToDisabled,
       6,
       {}},
      {"disabled",
       S::e_Qor_LineState_OfflineToDisabled,
       6,
       S::e_Qor_LineState_Disabled,
       10,
       S::e_Qor_LineState_Disabled,
       6,
       {{S::e_Qor_LineState_Disabled, 6, any}}},
      {"emergency registration",
       S::e_Qor_LineState_Registering,
       3,
       S::e_Qor_LineState_Emergency,
       10,
       S::e_Qor_LineState_Emergency,
       3,
       {{S::e_Qor_LineState_Emergency, 3, any}}},
      {"the same state again",
       S::e_Qor_LineState_Online,
       4,
       S::e_Qor_LineState_Online,
       10,
       S::e_Qor_LineState_Online,
       4,
       {}},
      {"suspension without a state to fold to",
       S::e_Qor_LineState_Offline,
       0,
       S::e_Qor_LineState_ToSuspended,
       14,
       S::e_Qor_LineState_Offline,
       0,
       {}},
  };
  for (const Transition& t : table) {
    SCOPED_TRACE(t.name);
    Place(t.from, t.causeBefore);
    // The last row depends on this. With Offline as the previous state, ToSuspended has nothing to
    // fold to, so the request answers 14 and both state and cause stay as placed.
    h->previousState = e_Qor_LineState_Offline;
    EXPECT_EQ(t.status, Qor_StatusCode(Set(t.to)));
    EXPECT_EQ(t.stored, h->lineState);
    EXPECT_EQ(t.causeAfter, h->cause);
    // Reports are posted rather than made inside Set, so the list is complete only after the
    // worker has caught up.
    const std::thread::id worker = DrainTimerWorker();
    const std::vector<Delivery> got = recorder.TakeStates();
    EXPECT_EQ(t.deliveries, got);
    for (const Delivery& d : got) EXPECT_EQ(worker, d.thread) << "delivered off the timer worker";
    // Without this the thread check above would prove little, since it would also hold if timers
    // ran on the test thread.
    EXPECT_NE(std::this_thread::get_id(), worker);
  }
}

// Two changes are posted before either can be delivered, and the cause is altered after each one.
// Only a report that carries its own copy of state and cause gives the expected list.
TEST_F(LineStateMachine, BurstOfChangesDeliversEachChangeWithItsOwnStateInOrder) {
  Place(e_Qor_LineState_Offline, e_Qor_LineCause_UserOnline);
  {
    // Under the mutex, as the procedures run: no delivery can slip in between.
    Qor_MutexGuard guard(h->hMutex);
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetLineState(h, e_Qor_LineState_Registering));
    // Changed after the first report was posted, so that report must still say UserOnline. The
    // second change then picks up this value.
    h->cause = e_Qor_LineCause_IpCanRetry;
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetLineState(h, e_Qor_LineState_Offline));
    // Comes after the last post, so NetworkError must appear in neither report.
    h->cause = e_Qor_LineCause_NetworkError;
  }
  DrainTimerWorker();
  // A fast sign-out must be heard as Registering then Offline, not Offline
  // twice: each report tells the state and cause it was posted with.
  const std::vector<Delivery> expected = {
      {e_Qor_LineState_Registering, e_Qor_LineCause_UserOnline, {}},
      {e_Qor_LineState_Offline, e_Qor_LineCause_IpCanRetry, {}}};
  EXPECT_EQ(expected, recorder.TakeStates());
}

// The flag silences the reports only; the change itself still succeeds while it is set.
TEST_F(LineStateMachine, SilentFlagDropsLineStateDeliveries) {
  Place(e_Qor_LineState_Registering, 0);
  Qor_ServiceManagerSetFlags(h, e_Qor_ServiceManagerFlag_Silent, 0);
  ASSERT_EQ(e_Qor_Status_Success, Set(e_Qor_LineState_Emergency));
  // Drained while the flag is still on, so a queued report would have to run, and be dropped,
  // before the flag is cleared.
  DrainTimerWorker();
  EXPECT_TRUE(recorder.TakeStates().empty());
  Qor_ServiceManagerSetFlags(h, 0, e_Qor_ServiceManagerFlag_Silent);
  ASSERT_EQ(e_Qor_Status_Success, Set(e_Qor_LineState_Offline));
  DrainTimerWorker();
  // Exactly one report: the change to Emergency made in silence is not saved up and delivered
  // later.
  EXPECT_EQ(1u, recorder.TakeStates().size());
}

TEST_F(LineStateMachine, OnlineAnnouncesTheLineServicesThatAreOn) {
  T_Qor_Line hLine = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLine(h, 0, &hLine));
  // The middle argument 0 switches a service on and 1 switches it off. Services 4 and 5 are on
  // here and 6 is off, which is why the expected list has 44 and 54 but no entry for 6.
  Qor_ServiceManagerSetLineService(hLine, 0, 4);
  Qor_ServiceManagerSetLineService(hLine, 0, 5);
  Qor_ServiceManagerSetLineService(hLine, 1, 6);
  Place(e_Qor_LineState_Registering, e_Qor_LineCause_UserOnline);
  ASSERT_EQ(e_Qor_Status_Success, Set(e_Qor_LineState_Online));
  // Synchronous, in service order, each with the state Online.
  EXPECT_EQ((std::vector<T_Qor_Int32>{44, 54}), recorder.TakeServices());
  T_Qor_Int32 state = 0;
  // A service that is off answers Disabled even though the line is Online, while one that is on
  // follows the line.
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLineServiceState(h, 0, 6, &state));
  EXPECT_EQ(e_Qor_LineState_Disabled, state);
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerGetLineServiceState(h, 0, 4, &state));
  EXPECT_EQ(e_Qor_LineState_Online, state);
}

// The record appears when the line goes Online and is gone once it is back Offline. The pointer
// read in between must not be used after that.
TEST_F(LineStateMachine, UriUtilitiesLiveWhileTheLineIsOnline) {
  // An identity holding a number with a leading plus, which the record shows as
  // internationalIdentity 1.
  RegisteredPuids() = {"sip:+4930123@ims.example.net"};
  Text domain("ims.example.net");
  Qor_ServiceManagerSetLineHomeDomainName(h, 0, domain.h);
  Place(e_Qor_LineState_Registering, 0);
  ASSERT_EQ(e_Qor_Status_Success, Set(e_Qor_LineState_Online));
  const T_Qor_UriUtilsData* pData = Qor_UriUtilsGetData();
  ASSERT_NE(nullptr, pData);
  EXPECT_EQ(1, pData->internationalIdentity);
  EXPECT_STREQ("ims.example.net", pData->m_sOperatorDotCom);
  EXPECT_EQ(1, pData->domainKnown);
  ASSERT_EQ(e_Qor_Status_Success, Set(e_Qor_LineState_Deregistering));
  ASSERT_EQ(e_Qor_Status_Success, Set(e_Qor_LineState_Offline));
  EXPECT_EQ(nullptr, Qor_UriUtilsGetData());
  // Online with nothing registered: set up, no identity.
  RegisteredPuids().clear();
  Place(e_Qor_LineState_Registering, 0);
  ASSERT_EQ(e_Qor_Status_Success, Set(e_Qor_LineState_Online));
  ASSERT_NE(nullptr, Qor_UriUtilsGetData());
  EXPECT_EQ(0, Qor_UriUtilsGetData()->internationalIdentity);
}

// Provider states are finer than the states listeners are told, so several of them share one
// reported state. A step between two such states must stay silent.
TEST_F(LineStateMachine, ProviderStateChangesReachSlotTwoOnlyWhenTheReportedStateChanges) {
  struct Seen {
    std::vector<T_Qor_Int32> states;
    static void On(T_Qor_UserData user, T_Qor_ServiceManager, T_Qor_Int32 kind, T_Qor_Int32 state,
                   T_Qor_Int32) {
      // Kind and state in one number: kind 0 with state 3 is recorded as 3, and kind 1 would give
      // 103.
      static_cast<Seen*>(user)->states.push_back(kind * 100 + state);
    }
  } seen;
  T_Qor_ServiceManagerListener listener{};
  listener.pfnServiceState = Seen::On;
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerAddListener(h, &listener, &seen, &id));
  Qor_MutexGuard guard(h->hMutex);
  // No provider is registered yet, so there is nothing whose state could change. Once the
  // messaging provider is there, kind 1 still fails, with a different code.
  EXPECT_EQ(e_Qor_Status_InvalidHandle, Qor_StatusCode(Qor_ServiceManagerSetServiceState(h, 0, 2)));
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ServiceManagerRegisterProvider(h, e_Qor_ProviderKind_MessagingManager));
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_StatusCode(Qor_ServiceManagerSetServiceState(h, 1, 2)));
  // Each pair is the state before and the state asked for. By their reported values 0 to 2 goes
  // from 1 to 2, 13 to 4 from 2 to 3, and 4 to 5 from 3 to 4, which gives the three entries heard.
  const T_Qor_Int32 steps[][2] = {{0, 1}, {0, 2}, {2, 3}, {2, 13}, {13, 4}, {4, 5}, {5, 7}};
  for (const auto& step : steps) {
    // The starting state is written directly, so a pair need not continue from the one before.
    h->hProvider->state = step[0];
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetServiceState(h, 0, step[1]));
    // The new state is noted here on each step, also when no listener is told.
    EXPECT_EQ(step[1], h->changedServiceState);
  }
  // 0->1, 2->3, 2->13 and 5->7 keep their reported state.
  EXPECT_EQ((std::vector<T_Qor_Int32>{2, 3, 4}), seen.states);
  Qor_ServiceManagerRemoveListener(h, id);  // the take-down reports states too
}

namespace {

// The URI utilities' record after going online with the given settings.
struct UriSettingsCase {
  const char* name;
  std::string config;
  std::string domain;
  // Expected sipUriMode: 1 for the word no, 2 for NONE, and 0 when the entry is missing.
  T_Qor_Int32 mode;
  const char* operatorDomain;
  T_Qor_Bool domainKnown;
};

}  // namespace

// Calls Qor_UriUtilsInit directly instead of going Online, so the settings are tested without the
// state machine.
TEST(UriUtilsRecord, TakesTheLineDomainAndTheConfiguredModeAndKeepsThemOnASecondInit) {
  const std::string longDomain = std::string(59, 'd') + ".net";  // 63 characters
  // The first two rows also show that the word is accepted in lower and in upper case. The third
  // has no mode entry and a domain that is too long, so the mode is 0, the text empty and
  // domainKnown 0.
  const UriSettingsCase cases[] = {
      {"mode no in lower case", Entry("UseSipUri", "no"), "ims.example.net", 1, "ims.example.net",
       1},
      {"mode none", Entry("UseSipUri", "NONE"), "ims.example.net", 2, "ims.example.net", 1},
      {"a domain of 63 characters is not kept", "", longDomain, 0, "", 0},
  };
  for (const UriSettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row, as the process holds one manager at a time.
    World w(PuidListEntry({"sip:alice@ims.example.net"}) + c.config);
    ASSERT_EQ(e_Qor_Status_Success, w.createStatus);
    Text domain(c.domain);
    Qor_ServiceManagerSetLineHomeDomainName(w.manager, 0, domain.h);
    ASSERT_EQ(e_Qor_Status_Success, Qor_UriUtilsInit());
    const T_Qor_UriUtilsData* pData = Qor_UriUtilsGetData();
    ASSERT_NE(nullptr, pData);
    EXPECT_EQ(c.mode, pData->sipUriMode);
    EXPECT_STREQ(c.operatorDomain, pData->m_sOperatorDotCom);
    EXPECT_EQ(c.domainKnown, pData->domainKnown);
    // Marks the record between the two calls. The second Qor_UriUtilsInit must return the same
    // record with this mark still in it, where a rebuilt one would have lost it.
    ASSERT_EQ(e_Qor_Status_Success, Qor_UriUtilsSetIdentity("tel:+4930"));
    ASSERT_EQ(e_Qor_Status_Success, Qor_UriUtilsInit());
    EXPECT_EQ(pData, Qor_UriUtilsGetData());
    EXPECT_EQ(1, pData->internationalIdentity);
    // A second init keeps an existing record, so without this the next row would still see the
    // settings of this one.
    Qor_UriUtilsDestroy();
  }
}
