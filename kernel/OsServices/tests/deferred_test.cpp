// Deferred notifications arrive later, on the timer worker, with the data as
// it was when posted, in order of posting; a registry destroyed meanwhile
// cancels those not yet begun, and the last one running frees it.
// Core-thread invoke reaches the core thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "qor_deferred.h"
#include "qor_timer.h"
#include "qor_timer_manager.h"
#include "wait_until.h"
#include "worker_gate.h"

namespace {

struct Seen {
  std::mutex lock;
  std::string texts;  // every delivered event text, "|"-separated
  std::thread::id thread;
  std::atomic<int> calls{0};
};

// The listener's callback record: one slot.
struct TextListener {
  void (*onText)(Seen* seen, const char* text);
};

void RecordText(Seen* seen, const char* text) {
  std::lock_guard<std::mutex> guard(seen->lock);
  seen->texts += std::string(text) + "|";
  seen->thread = std::this_thread::get_id();
  seen->calls.fetch_add(1);
}

void DispatchText(void* pArgument, void* pRecord, T_Qor_UserData user) {
  static_cast<TextListener*>(pRecord)->onText(static_cast<Seen*>(user),
                                              static_cast<const char*>(pArgument));
}

class DeferredTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Qor_EventContainerCreate(&registry), e_Qor_Status_Success); }
  void TearDown() override { Qor_EventContainerDestroy(&registry); }

  void Listen(Seen* seen) {
    TextListener record{RecordText};
    T_Qor_UInt16 id = 0;
    ASSERT_EQ(Qor_EventContainerAddListener(registry, &record, sizeof(record), seen, &id),
              e_Qor_Status_Success);
  }
  T_Qor_Status Post(const char* text) {
    return Qor_DeferredCallPost(registry, DispatchText, text,
                                static_cast<T_Qor_UInt32>(strlen(text) + 1));
  }
  T_Qor_UInt16 Pending() {
    T_Qor_UInt16 count = 0;
    Qor_EventContainerGetPendingCount(registry, &count);
    return count;
  }

  T_Qor_EventContainer registry = nullptr;
};

std::thread::id WorkerThread() {
  struct Probe {
    std::atomic<bool> ran{false};
    std::thread::id id;
  } probe;
  T_Qor_Timer timer = nullptr;
  Qor_TimerCreate(&timer);
  Qor_TimerStart(
      timer,
      [](T_Qor_UserData user, T_Qor_Status) {
        static_cast<Probe*>(user)->id = std::this_thread::get_id();
        static_cast<Probe*>(user)->ran = true;
      },
      &probe, 10);
  WaitUntil([&] { return probe.ran.load(); });
  Qor_TimerDestroy(&timer);
  return probe.id;
}

TEST_F(DeferredTest, ListenersGetAPrivateCopyLaterOnTheTimerWorkerInOrderOfPosting) {
  Seen seen;
  Listen(&seen);
  char event[16];
  strcpy(event, "online");
  ASSERT_EQ(Post(event), e_Qor_Status_Success);
  strcpy(event, "CHANGED");  // the caller may reuse its buffer at once
  ASSERT_EQ(Post("offline"), e_Qor_Status_Success);
  ASSERT_EQ(Post("gone"), e_Qor_Status_Success);
  EXPECT_EQ(seen.calls.load(), 0);  // nothing on the posting thread
  ASSERT_TRUE(WaitUntil([&] { return seen.calls.load() == 3; }));
  EXPECT_EQ(seen.texts, "online|offline|gone|");
  EXPECT_EQ(seen.thread, WorkerThread());
  EXPECT_TRUE(WaitUntil([&] { return Pending() == 0; }));
}

TEST_F(DeferredTest, EmptyEventsReachListenersWithNoData) {
  struct NullCheck {
    std::atomic<int> nullArguments{0};
  } check;
  T_Qor_UInt16 id = 0;
  TextListener record{nullptr};
  ASSERT_EQ(Qor_EventContainerAddListener(registry, &record, sizeof(record), &check, &id),
            e_Qor_Status_Success);
  ASSERT_EQ(Qor_DeferredCallPost(
                registry,
                [](void* pArgument, void*, T_Qor_UserData user) {
                  if (pArgument == nullptr)
                    static_cast<NullCheck*>(user)->nullArguments.fetch_add(1);
                },
                nullptr, 0),
            e_Qor_Status_Success);
  EXPECT_TRUE(WaitUntil([&] { return check.nullArguments.load() == 1; }));
}

TEST_F(DeferredTest, ARegistryWithoutListenersPostsNothing) {
  EXPECT_EQ(Post("unheard"), e_Qor_Status_Success);
  EXPECT_EQ(Pending(), 0);
}

// The poster hears once that its event was told: after every listener
// had it, on the timer worker; also when none listens, or the registry
// went before the run.
TEST_F(DeferredTest, TheEndComesOnceAfterEveryListenerWhateverListens) {
  struct Told {
    std::mutex lock;
    std::string order;
    Seen* seen = nullptr;
  };
  static Told told;
  Seen seen;
  told.seen = &seen;
  const T_Qor_DeferredEnd end = [](void* pArgument) {
    std::lock_guard<std::mutex> guard(told.lock);
    told.order += "end " + std::string(static_cast<const char*>(pArgument)) + " after " +
                  std::to_string(told.seen->calls.load()) + "|";
  };
  const auto post = [&](const char* text) {
    return Qor_DeferredCallPostThen(registry, DispatchText, text,
                                    static_cast<T_Qor_UInt32>(strlen(text) + 1), end);
  };
  const auto ends = [&] {
    std::lock_guard<std::mutex> guard(told.lock);
    return std::count(told.order.begin(), told.order.end(), '|');
  };
  ASSERT_EQ(post("unheard"), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return ends() == 1; }));
  Listen(&seen);
  Listen(&seen);
  ASSERT_EQ(post("heard"), e_Qor_Status_Success);
  WorkerGate gate;
  gate.Close();
  if (HasFatalFailure()) return;
  ASSERT_EQ(post("gone"), e_Qor_Status_Success);
  ASSERT_EQ(Qor_EventContainerDestroy(&registry), e_Qor_Status_Success);
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return ends() == 3; }));
  WorkerThread();  // nothing more comes after a later timer
  std::lock_guard<std::mutex> guard(told.lock);
  EXPECT_EQ(told.order, "end unheard after 0|end heard after 2|end gone after 2|");
}

TEST_F(DeferredTest, DestroyRightAfterPostingDeliversNothingAndFreesTheRegistry) {
  Seen seen;
  Listen(&seen);
  // "Right after" whatever the load: the worker is held until the destroy.
  WorkerGate gate;
  gate.Close();
  if (HasFatalFailure()) return;
  ASSERT_EQ(Post("one"), e_Qor_Status_Success);
  ASSERT_EQ(Post("two"), e_Qor_Status_Success);
  ASSERT_EQ(Qor_EventContainerDestroy(&registry), e_Qor_Status_Success);
  EXPECT_EQ(registry, nullptr);
  gate.Open();
  // Nothing runs after a later timer; the sanitizer build reports the
  // registry as leaked if nothing freed it.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  WorkerThread();
  EXPECT_EQ(seen.calls.load(), 0);
}

// The timer service drops queued timers when it stops, so a queued
// notification may never run: the registry's destroy frees it (and the
// registry) at once, whichever of the two goes first. The sanitizer build
// reports the registry, its locks and the notification as leaked otherwise.
TEST_F(DeferredTest, ADestroyFreesQueuedNotificationsWhetherOrNotTheTimerServiceStoppedFirst) {
  for (bool serviceFirst : {true, false}) {
    SCOPED_TRACE(serviceFirst ? "service first" : "registry first");
    if (registry == nullptr) ASSERT_EQ(Qor_EventContainerCreate(&registry), e_Qor_Status_Success);
    Seen seen;
    Listen(&seen);
    T_Qor_TimerService service = nullptr;
    ASSERT_EQ(Qor_TimerServiceCreate(&service), e_Qor_Status_Success);
    WorkerGate gate;  // the notification stays queued until the destroys
    gate.Close();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Post("never told"), e_Qor_Status_Success);
    ASSERT_EQ(Pending(), 1);
    if (serviceFirst) {
      // The stop drops the queued timers, then waits for the held worker:
      // the gate opens once the worker's manager is gone.
      std::thread opener([&gate] {
        WaitUntil([&gate] {
          Qor_TimerLock lock;
          return !Qor_TimerManagerRunsCallbackOf(gate.timer);
        });
        gate.Open();
      });
      EXPECT_EQ(Qor_TimerServiceDestroy(&service), e_Qor_Status_Success);
      opener.join();
    }
    ASSERT_EQ(Qor_EventContainerDestroy(&registry), e_Qor_Status_Success);
    gate.Open();
    EXPECT_EQ(Qor_TimerServiceDestroy(&service), e_Qor_Status_Success);
    WorkerThread();  // a run that was still to come has come by now
    EXPECT_EQ(seen.calls.load(), 0);
  }
}

TEST_F(DeferredTest, AListenerMayDestroyTheRegistryFromInsideADeferredNotification) {
  struct Destroyer {
    T_Qor_EventContainer* registry;
    std::atomic<int> calls{0};
  } destroyer{&registry};
  T_Qor_UInt16 id = 0;
  TextListener record{nullptr};
  Qor_EventContainerAddListener(registry, &record, sizeof(record), &destroyer, &id);
  auto destroyAndCount = [](void*, void*, T_Qor_UserData user) {
    Destroyer* d = static_cast<Destroyer*>(user);
    if (*d->registry != nullptr) Qor_EventContainerDestroy(d->registry);
    d->calls.fetch_add(1);
  };
  // Both are posted before either runs: the first would otherwise destroy
  // the registry under the second post when this thread runs late.
  WorkerGate gate;
  gate.Close();
  ASSERT_EQ(Qor_DeferredCallPost(registry, destroyAndCount, nullptr, 0), e_Qor_Status_Success);
  ASSERT_EQ(Qor_DeferredCallPost(registry, destroyAndCount, nullptr, 0), e_Qor_Status_Success);
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return destroyer.calls.load() == 1; }));
  WorkerThread();  // the second ran before this later timer
  EXPECT_EQ(destroyer.calls.load(), 1);  // the second run found it destroyed
}

TEST_F(DeferredTest, BadArgumentsAreRefused) {
  EXPECT_EQ(Qor_DeferredCallPost(nullptr, DispatchText, "x", 2), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_DeferredCallPost(registry, nullptr, "x", 2), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_DeferredCallPost(registry, DispatchText, nullptr, 2), e_Qor_Status_NullPointer);
}

// A core thread as a platform component would run it: a queue and a loop
// that serves the invoke message.
struct CoreThread {
  T_Qor_Thread thread = nullptr;
  static T_Qor_UInt32 Loop(void* pParameter) {
    T_Qor_Thread self = static_cast<CoreThread*>(pParameter)->thread;
    for (;;) {
      T_Qor_UInt32 id = 0;
      uintptr_t w[4] = {};
      T_Qor_Status status = Qor_ThreadReceiveMessage(self, 100, &id, &w[0], &w[1], &w[2], &w[3]);
      if (status == e_Qor_Status_EndedLifetime) return 0;
      if (status == e_Qor_Status_Success && id == kQorThreadMessageInvoke)
        reinterpret_cast<T_Qor_ThreadInvokeFunction>(w[0])(w[1], w[2], w[3]);
    }
  }
};

TEST(CoreThreadInvoke, TheCallRunsOnTheCoreThreadWithUserAndData) {
  EXPECT_EQ(Qor_CoreThreadInvoke([](T_Qor_UserData, uintptr_t) {}, nullptr, 0),
            e_Qor_Status_NotInitialized);  // nowhere to look
  T_Qor_Thread coreThread = nullptr;
  Qor_CoreThreadUseSlot(&coreThread);
  // No start step fills the slot: the invoke is refused.
  EXPECT_EQ(Qor_CoreThreadInvoke([](T_Qor_UserData, uintptr_t) {}, nullptr, 0),
            e_Qor_Status_InvalidHandle);

  CoreThread core;
  T_Qor_ThreadTemplate layout{0, 0, nullptr, &core, CoreThread::Loop};
  ASSERT_EQ(Qor_ThreadCreate(&layout, &core.thread), e_Qor_Status_Success);
  ASSERT_EQ(Qor_ThreadQueueCreate(core.thread), e_Qor_Status_Success);
  ASSERT_EQ(Qor_ThreadStart(&core.thread), e_Qor_Status_Success);
  coreThread = core.thread;

  struct Call {
    std::atomic<bool> done{false};
    uintptr_t data = 0;
    std::thread::id thread;
  } call;
  ASSERT_EQ(Qor_CoreThreadInvoke(
                [](T_Qor_UserData user, uintptr_t data) {
                  Call* c = static_cast<Call*>(user);
                  c->data = data;
                  c->thread = std::this_thread::get_id();
                  c->done = true;
                },
                &call, 0xC0FFEE),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return call.done.load(); }));
  EXPECT_EQ(call.data, 0xC0FFEEu);
  EXPECT_NE(call.thread, std::this_thread::get_id());

  coreThread = nullptr;
  Qor_ThreadDestroy(&core.thread, 0);
  Qor_CoreThreadUseSlot(nullptr);
  EXPECT_NE(Qor_CoreThreadInvoke([](T_Qor_UserData, uintptr_t) {}, nullptr, 0),
            e_Qor_Status_Success);
}

}  // namespace
