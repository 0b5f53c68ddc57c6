// The component container: one singleton, getters that hand out the stored
// handles and refuse wrong ones, and the timer hooks it carries.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qor_codec_engine.h"
#include "qor_component_container.h"
#include "qor_deferred.h"
#include "qor_socket.h"
#include "wait_until.h"

namespace {

// Fixture for the tests that need a live container. SetUp creates the singleton and fetches it,
// and TearDown destroys it, so the next test starts with none. The tests write straight into the
// record's fields and check what the getters or the lower layers give back. A value a test puts in
// a component field must be taken out again before the container goes, because destruction stops
// the components it finds there.
class ComponentContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Qor_ComponentContainerCreate(), e_Qor_Status_Success);
    ASSERT_EQ(Qor_ComponentContainerGetInstance(&container), e_Qor_Status_Success);
  }
  // A test may destroy the container itself. The handle is null by then, and destroying a null
  // handle does nothing.
  void TearDown() override { Qor_ComponentContainerDestroy(&container); }
  T_Qor_ComponentContainer container = nullptr;
};

// Uses no fixture, because its first check needs a process without a container. Each test here
// therefore has to destroy what it creates.
TEST(ComponentContainerLifecycle, NoInstanceBeforeCreateOrAfterDestroy) {
  // The value 1 is no real handle. It starts out non-null so that the null check below proves that
  // the failed call wrote the output.
  T_Qor_ComponentContainer handle = reinterpret_cast<T_Qor_ComponentContainer>(1);
  EXPECT_EQ(Qor_ComponentContainerGetInstance(&handle), e_Qor_Status_NotInitialized);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(Qor_ComponentContainerGetInstance(nullptr), e_Qor_Status_NullPointer);

  ASSERT_EQ(Qor_ComponentContainerCreate(), e_Qor_Status_Success);
  ASSERT_EQ(Qor_ComponentContainerGetInstance(&handle), e_Qor_Status_Success);
  // Create itself makes the mutex and the event container, with no start step run. Other code can
  // therefore lock before a component is up.
  EXPECT_NE(handle->m_hGlobalMutex, nullptr);
  EXPECT_NE(handle->m_hEventContainer, nullptr);
  Qor_ComponentContainerDestroy(&handle);
  EXPECT_EQ(handle, nullptr);
  Qor_ComponentContainerDestroy(&handle);  // a null handle: nothing
  EXPECT_EQ(Qor_ComponentContainerGetInstance(&handle), e_Qor_Status_NotInitialized);
}

TEST_F(ComponentContainerTest, ASecondCreateKeepsTheFirstInstance) {
  // A recognisable flag value. If the second Create built a new record or reset the old one, 0x20
  // would be gone at the end.
  container->m_bInitFailedFlags = 0x20;
  EXPECT_EQ(Qor_ComponentContainerCreate(), e_Qor_Status_Success);
  T_Qor_ComponentContainer again = nullptr;
  ASSERT_EQ(Qor_ComponentContainerGetInstance(&again), e_Qor_Status_Success);
  EXPECT_EQ(again, container);
  EXPECT_EQ(again->m_bInitFailedFlags, 0x20u);
}

// A caller that fills and frees the fields itself gets a container of its
// own or none: the one that exists stays as it was.
TEST_F(ComponentContainerTest, AnExclusiveCreateRefusesWhileOneExists) {
  container->m_bInitFailedFlags = 0x20;
  T_Qor_ComponentContainer mine = reinterpret_cast<T_Qor_ComponentContainer>(1);
  // Plain Create answers success when a container exists, but the exclusive form has to refuse.
  // Otherwise the caller would fill and free fields that belong to someone else.
  EXPECT_EQ(Qor_ComponentContainerCreateExclusive(&mine), e_Qor_Status_IllegalState);
  EXPECT_EQ(mine, nullptr);
  EXPECT_EQ(Qor_ComponentContainerCreateExclusive(nullptr), e_Qor_Status_NullPointer);
  T_Qor_ComponentContainer still = nullptr;
  ASSERT_EQ(Qor_ComponentContainerGetInstance(&still), e_Qor_Status_Success);
  EXPECT_EQ(still, container);
  EXPECT_EQ(still->m_bInitFailedFlags, 0x20u);
}

// Two threads call the exclusive create at the same time. Exactly one may win, and the instance
// must be the winner's record. Fifty rounds give the calls many chances to overlap.
TEST(ComponentContainerLifecycle, RacingExclusiveCreatorsEndWithOneContainer) {
  for (int round = 0; round < 50; ++round) {
    T_Qor_ComponentContainer made[2] = {};
    T_Qor_Status status[2] = {};
    std::thread other([&] { status[1] = Qor_ComponentContainerCreateExclusive(&made[1]); });
    status[0] = Qor_ComponentContainerCreateExclusive(&made[0]);
    // The join comes before the first ASSERT. A failed ASSERT returns from the test, and
    // destroying a thread that is still joinable would end the process.
    other.join();
    // Not equal means one success and one failure, so both two winners and two losers fail here.
    ASSERT_NE(Qor_IsSuccess(status[0]), Qor_IsSuccess(status[1])) << round;
    T_Qor_ComponentContainer winner = made[Qor_IsSuccess(status[0]) ? 0 : 1];
    EXPECT_EQ(made[Qor_IsSuccess(status[0]) ? 1 : 0], nullptr);
    T_Qor_ComponentContainer instance = nullptr;
    ASSERT_EQ(Qor_ComponentContainerGetInstance(&instance), e_Qor_Status_Success);
    EXPECT_EQ(instance, winner);
    // Each round must end without a container, or both creators of the next round would be
    // refused.
    Qor_ComponentContainerDestroy(&winner);
  }
}

TEST_F(ComponentContainerTest, DestroyWithAForeignHandleChangesNothing) {
  // A record on the stack that was never registered as the instance. Destroy must compare the
  // handle with the instance before it frees anything.
  T_Qor_ComponentContainerRecord other{};
  T_Qor_ComponentContainer foreign = &other;
  Qor_ComponentContainerDestroy(&foreign);
  // The foreign handle is not even set to null, which sets this case apart from a real
  // destruction.
  EXPECT_EQ(foreign, &other);
  T_Qor_ComponentContainer still = nullptr;
  EXPECT_EQ(Qor_ComponentContainerGetInstance(&still), e_Qor_Status_Success);
  Qor_ComponentContainerDestroy(nullptr);
}

// One row per getter: stores a recognisable value in the field, then reads it
// with the right, a null and a foreign container, and with a null address.
struct GetterCase {
  const char* name;
  // Getter with its handle type erased to void*, so that getters of different types fit in one
  // table.
  T_Qor_Status (*get)(T_Qor_ComponentContainer, void**);
  void* T_Qor_ComponentContainerRecord::*field;
  // Expected result for a null output address. It is a column of its own because the timer service
  // getter answers InvalidHandle where the others answer NullPointer.
  T_Qor_Status nullAddress;
};

// The getter is a template argument and not a parameter, so each instantiation is an ordinary
// function with the signature that GetterCase::get wants.
template <typename Handle, T_Qor_Status (*Getter)(T_Qor_ComponentContainer, Handle*)>
T_Qor_Status Erased(T_Qor_ComponentContainer c, void** pp) {
  return Getter(c, reinterpret_cast<Handle*>(pp));
}

// The same erasing for the field: a pointer to a member of some handle type becomes a pointer to a
// void* member.
template <typename Handle>
void* T_Qor_ComponentContainerRecord::*Field(Handle T_Qor_ComponentContainerRecord::*field) {
  return reinterpret_cast<void * T_Qor_ComponentContainerRecord::*>(field);
}

TEST_F(ComponentContainerTest, GettersHandOutTheStoredHandlesAndRefuseWrongArguments) {
  typedef T_Qor_ComponentContainerRecord R;
  const GetterCase cases[] = {
      {"link monitor", Erased<T_Qor_LinkMonitor, Qor_ComponentContainerGetLinkMonitor>,
       Field(&R::m_hLinkMonitor), e_Qor_Status_NullPointer},
      {"SIM provider", Erased<T_Qor_SimProvider, Qor_ComponentContainerGetSimProvider>,
       Field(&R::m_hSimProvider), e_Qor_Status_NullPointer},
      {"sockets", Erased<T_Qor_SocketComponent, Qor_ComponentContainerGetSockets>,
       Field(&R::m_hSockets), e_Qor_Status_NullPointer},
      {"codec engine", Erased<T_Qor_CodecEngine, Qor_ComponentContainerGetCodecEngine>,
       Field(&R::m_hCodecEngine), e_Qor_Status_NullPointer},
      {"core thread", Erased<T_Qor_Thread, Qor_ComponentContainerGetCoreThread>,
       Field(&R::m_hCoreThread), e_Qor_Status_NullPointer},
      {"timer service", Erased<T_Qor_TimerService, Qor_ComponentContainerGetTimerService>,
       Field(&R::m_hTimerService), e_Qor_Status_InvalidHandle},
  };
  T_Qor_ComponentContainerRecord foreign{};
  // Its address stands in for every kind of handle. That works because a getter only hands the
  // field on and does not look at what it points to.
  int marker = 0;
  for (const GetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    container->*c.field = &marker;
    void* handle = nullptr;
    EXPECT_EQ(c.get(container, &handle), e_Qor_Status_Success);
    EXPECT_EQ(handle, &marker);
    // Cleared again so that the null check after the two refused calls shows that neither wrote
    // the stored handle.
    handle = nullptr;
    EXPECT_EQ(c.get(nullptr, &handle), e_Qor_Status_InvalidHandle);
    EXPECT_EQ(c.get(&foreign, &handle), e_Qor_Status_InvalidHandle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(c.get(container, nullptr), c.nullAddress);
    // Emptied before the fixture destroys the container, which would otherwise take the marker for
    // a component to stop.
    container->*c.field = nullptr;
  }
}

// Counts hook calls over two runs of one timer, the first stopped by hand and the second left to
// expire. Both ways of ending must reach the stop hook, so two starts and two stops are expected.
TEST_F(ComponentContainerTest, TheTimerServiceHooksSeeEveryStartAndStop) {
  struct Hooks {
    // Atomic because the hooks can run on another thread while the test reads the counts.
    std::atomic<int> starts{0}, stops{0};
  } hooks;
  T_Qor_TimerService service = nullptr;
  ASSERT_EQ(Qor_TimerServiceCreate(&service), e_Qor_Status_Success);
  // Must come before the timer is created: Qor_TimerCreate is given no service and depends on the
  // one in the container.
  container->m_hTimerService = service;
  ASSERT_EQ(
      Qor_TimerServiceSetHooks(
          service, [](T_Qor_UserData user, T_Qor_Timer) { static_cast<Hooks*>(user)->starts++; },
          [](T_Qor_UserData user, T_Qor_Timer) { static_cast<Hooks*>(user)->stops++; }, &hooks),
      e_Qor_Status_Success);
  T_Qor_Timer timer = nullptr;
  ASSERT_EQ(Qor_TimerCreate(&timer), e_Qor_Status_Success);
  std::atomic<bool> expired{false};
  Qor_TimerStart(
      timer,
      [](T_Qor_UserData user, T_Qor_Status) { *static_cast<std::atomic<bool>*>(user) = true; },
      &expired, 100);
  Qor_TimerStop(timer);  // a stop of a running timer
  Qor_TimerStart(
      timer,
      [](T_Qor_UserData user, T_Qor_Status) { *static_cast<std::atomic<bool>*>(user) = true; },
      &expired, 10);  // the expiry stops it too
  ASSERT_TRUE(WaitUntil([&] { return expired.load(); }));
  // Waited for separately, since the expiry callback may set the flag before the second stop has
  // been counted.
  ASSERT_TRUE(WaitUntil([&] { return hooks.stops.load() == 2; }));
  EXPECT_EQ(hooks.starts.load(), 2);
  Qor_TimerDestroy(&timer);
  // The test made this service and destroys it itself, so the container must let go of it first.
  // The timer goes before the service it runs on.
  container->m_hTimerService = nullptr;
  EXPECT_EQ(Qor_TimerServiceDestroy(&service), e_Qor_Status_Success);
}

// Below the controller, the kernel and the platform services know only the
// fields, for as long as the container lives.
TEST_F(ComponentContainerTest, TheLowerLayersReadItsFieldsWhileItLives) {
  // Made-up handles that are only compared, never used. Two different values show that the two
  // lookups do not mix up their fields.
  container->m_hSockets = reinterpret_cast<T_Qor_SocketComponent>(0x51);
  container->m_hCodecEngine = reinterpret_cast<T_Qor_CodecEngine>(0x52);
  T_Qor_SocketComponent hSockets = nullptr;
  T_Qor_CodecEngine hEngine = nullptr;
  EXPECT_EQ(Qor_SocketsGetInstance(&hSockets), e_Qor_Status_Success);
  EXPECT_EQ(hSockets, container->m_hSockets);
  EXPECT_EQ(Qor_CodecEngineGetInstance(&hEngine), e_Qor_Status_Success);
  EXPECT_EQ(hEngine, container->m_hCodecEngine);
  // A lambda without captures, so it converts to the plain function pointer that the call takes.
  // Neither call below is expected to run it.
  auto nothing = [](T_Qor_UserData, uintptr_t) {};
  EXPECT_EQ(Qor_CoreThreadInvoke(nothing, nullptr, 0),
            e_Qor_Status_InvalidHandle);  // no thread yet

  // Taken out before destruction, which would try to stop these made-up components.
  container->m_hSockets = nullptr;
  container->m_hCodecEngine = nullptr;
  Qor_ComponentContainerDestroy(&container);
  // The same lookups now report NotInitialized. For the core thread this separates a missing
  // container from a container without a thread, which gave InvalidHandle above.
  EXPECT_EQ(Qor_SocketsGetInstance(&hSockets), e_Qor_Status_NotInitialized);
  EXPECT_EQ(Qor_CodecEngineGetInstance(&hEngine), e_Qor_Status_NotInitialized);
  EXPECT_EQ(Qor_CoreThreadInvoke(nothing, nullptr, 0), e_Qor_Status_NotInitialized);
}

}  // namespace
