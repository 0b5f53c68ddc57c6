// Core timers: minimum delay and worker thread, due order, as-soon-as-
// possible entries, restart and destroy from inside a callback, stops that
// race the expiry, the timer service's lifetime, and what a burst of
// timers leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "heap_in_use.h"
#include "qor_timer.h"
#include "wait_until.h"
#include "worker_gate.h"

namespace {

struct OwnedTimer {
  T_Qor_Timer h = nullptr;
  OwnedTimer() { EXPECT_EQ(Qor_TimerCreate(&h), e_Qor_Status_Success); }
  ~OwnedTimer() { Qor_TimerDestroy(&h); }
};

// Records the order in which callbacks ran; the user pointer is the name.
struct Order {
  std::mutex lock;
  std::string names;
  void Add(char name) {
    std::lock_guard<std::mutex> guard(lock);
    names += name;
  }
  std::string Get() {
    std::lock_guard<std::mutex> guard(lock);
    return names;
  }
};
Order g_order;

void RecordName(T_Qor_UserData user, T_Qor_Status) {
  g_order.Add(static_cast<char>(reinterpret_cast<uintptr_t>(user)));
}
T_Qor_UserData Name(char c) { return reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(c)); }

void Count(T_Qor_UserData user, T_Qor_Status) {
  static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

// Returns once every callback due now has run: a 10 ms marker timer runs
// after them.
void Drain() {
  OwnedTimer marker;
  std::atomic<int> ran{0};
  ASSERT_EQ(Qor_TimerStart(marker.h, Count, &ran, 10), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return ran.load() == 1; }));
}

TEST(TimerExpiry, AZeroDelayRunsAfterTheMinimumOnTheWorkerWithSuccess) {
  struct Seen {
    std::atomic<bool> ran{false};
    std::thread::id thread;
    T_Qor_Status status = 0;
    double atMs = 0;
  } seen;
  OwnedTimer timer;
  double startedMs = NowMs();
  ASSERT_EQ(Qor_TimerStart(
                timer.h,
                [](T_Qor_UserData user, T_Qor_Status status) {
                  Seen* s = static_cast<Seen*>(user);
                  s->thread = std::this_thread::get_id();
                  s->status = status;
                  s->atMs = NowMs();
                  s->ran = true;
                },
                &seen, 0),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return seen.ran.load(); }));
  EXPECT_NE(seen.thread, std::this_thread::get_id());
  EXPECT_EQ(seen.status, e_Qor_Status_Success);
  EXPECT_GE(seen.atMs - startedMs, 10.0);
}

TEST(TimerExpiry, EveryDelayIsAtLeastTheOneAsked) {
  struct Probe {
    std::atomic<bool> ran{false};
    double atMs = 0;
  };
  const T_Qor_UInt32 delays[] = {10, 25, 40, 75};
  Probe probes[4];
  OwnedTimer timers[4];
  double startedMs = NowMs();
  for (int i = 0; i < 4; ++i)
    Qor_TimerStart(
        timers[i].h,
        [](T_Qor_UserData user, T_Qor_Status) {
          static_cast<Probe*>(user)->atMs = NowMs();
          static_cast<Probe*>(user)->ran = true;
        },
        &probes[i], delays[i]);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return probes[i].ran.load(); }));
    EXPECT_GE(probes[i].atMs - startedMs, delays[i]) << delays[i] << " ms";
  }
}

// When a timer was started, seen from outside the call: its entry fell due
// between before + delay and after + delay. On a loaded machine the starts
// of a test may lie further apart than its delays, so the order a test may
// demand follows from these windows, not from the delays alone.
struct StartWindow {
  double beforeMs = 0, afterMs = 0;
  T_Qor_UInt32 delay = 0;
};

// The timers' tickets: each callback notes its index in the run order.
struct RunOrder {
  std::mutex lock;
  std::vector<int> order;
  struct Ticket {
    RunOrder* run;
    int index;
  };
  std::vector<Ticket> tickets;
  std::vector<StartWindow> windows;
  explicit RunOrder(size_t count) : tickets(count), windows(count) {}
  static void Ran(T_Qor_UserData user, T_Qor_Status) {
    Ticket* t = static_cast<Ticket*>(user);
    std::lock_guard<std::mutex> guard(t->run->lock);
    t->run->order.push_back(t->index);
  }
  T_Qor_Status Start(T_Qor_Timer h, int index, T_Qor_UInt32 delay) {
    tickets[index] = {this, index};
    StartWindow& w = windows[index];
    w.delay = delay;
    w.beforeMs = NowMs();
    const T_Qor_Status status = Qor_TimerStart(h, Ran, &tickets[index], delay);
    w.afterMs = NowMs();
    return status;
  }
  bool WaitCount(size_t count) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> guard(lock);
      return order.size() >= count;
    });
  }
  // What is wrong with the order the timers ran in ("" nothing): equal
  // delays run in start order, and no timer runs before one that certainly
  // fell due earlier (the two clocks' milliseconds differ by < 1 ms).
  std::string Fault() {
    std::lock_guard<std::mutex> guard(lock);
    for (size_t a = 0; a < order.size(); ++a)
      for (size_t b = a + 1; b < order.size(); ++b) {
        const StartWindow& first = windows[order[a]];
        const StartWindow& later = windows[order[b]];
        const bool wrong = first.delay == later.delay
                               ? order[a] > order[b]
                               : first.beforeMs + first.delay > later.afterMs + later.delay + 1;
        if (wrong)
          return "timer " + std::to_string(order[a]) + " (" + std::to_string(first.delay) +
                 " ms) ran before timer " + std::to_string(order[b]) + " (" +
                 std::to_string(later.delay) + " ms)";
      }
    return "";
  }
};

TEST(TimerOrder, TimersRunInDueOrderAndEqualDelaysInStartOrder) {
  // Started in this order: 60 ms, four with 30 ms, 10 ms; started at once,
  // they run 5, 1, 2, 3, 4, 0.
  const T_Qor_UInt32 delays[] = {60, 30, 30, 30, 30, 10};
  OwnedTimer timers[6];
  RunOrder run(6);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(run.Start(timers[i].h, i, delays[i]), e_Qor_Status_Success);
  ASSERT_TRUE(run.WaitCount(6));
  EXPECT_EQ(run.Fault(), "");
}

TEST(TimerOrder, ManyTimersWithStopsAmongThemKeepDueAndStartOrder) {
  // 200 timers on four delays; every third one is stopped again at once.
  constexpr int kCount = 200;
  std::vector<OwnedTimer> timers(kCount);
  RunOrder run(kCount);
  std::vector<int> kept;
  std::mt19937 random(7);
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(run.Start(timers[i].h, i, 30 + 30 * (random() % 4)), e_Qor_Status_Success);
    if (i % 3 == 1)
      Qor_TimerStop(timers[i].h);
    else
      kept.push_back(i);
  }
  ASSERT_TRUE(run.WaitCount(kept.size()));
  Drain();
  EXPECT_EQ(run.Fault(), "");
  std::lock_guard<std::mutex> guard(run.lock);
  std::vector<int> ran = run.order;
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, kept) << "each timer not stopped ran once, no stopped one ran";
}

TEST(TimerOrder, AnAsSoonAsPossibleTimerRunsAheadOfTimersAlreadyDue) {
  g_order.names.clear();
  WorkerGate gate;
  gate.Close();
  OwnedTimer due1, due2, asap;
  Qor_TimerStart(due1.h, RecordName, Name('1'), 10);
  Qor_TimerStart(due2.h, RecordName, Name('2'), 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // both are due, the worker is busy
  Qor_TimerStart(asap.h, RecordName, Name('!'), kQorTimerAsap);
  gate.Open();
  ASSERT_TRUE(WaitUntil([] { return g_order.Get().size() == 3; }));
  EXPECT_EQ(g_order.Get(), "!12");
}

TEST(TimerStartStop, StartingARunningTimerIsRefusedAndOnlyTheRestartCallsBack) {
  g_order.names.clear();
  OwnedTimer timer;
  ASSERT_EQ(Qor_TimerStart(timer.h, RecordName, Name('x'), 20), e_Qor_Status_Success);
  EXPECT_EQ(Qor_TimerStart(timer.h, RecordName, Name('y'), 20), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Qor_TimerStop(timer.h), e_Qor_Status_Success);
  EXPECT_EQ(Qor_TimerStop(timer.h), e_Qor_Status_Success);  // not running: still fine
  ASSERT_EQ(Qor_TimerStart(timer.h, RecordName, Name('z'), 20), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([] { return !g_order.Get().empty(); }));
  Drain();
  EXPECT_EQ(g_order.Get(), "z");
}

TEST(TimerStartStop, AStoppedTimerNeverCallsBackWhetherPendingOrAlreadyDue) {
  std::atomic<int> calls{0};
  OwnedTimer pending, due;
  ASSERT_EQ(Qor_TimerStart(pending.h, Count, &calls, 30), e_Qor_Status_Success);
  EXPECT_EQ(Qor_TimerStop(pending.h), e_Qor_Status_Success);

  // The second one sits in the due queue behind a busy worker when stopped.
  WorkerGate gate;
  gate.Close();
  ASSERT_EQ(Qor_TimerStart(due.h, Count, &calls, 10), e_Qor_Status_Success);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Qor_TimerStop(due.h), e_Qor_Status_Success);
  gate.Open();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));  // past the first one's due time
  Drain();
  EXPECT_EQ(calls.load(), 0);
}

TEST(TimerCallbacks, ACallbackMayStartItsOwnTimerAgain) {
  struct Repeater {
    T_Qor_Timer timer = nullptr;
    std::atomic<int> runs{0};
  } repeater;
  OwnedTimer timer;
  repeater.timer = timer.h;
  struct Trampoline {
    static void Run(T_Qor_UserData user, T_Qor_Status) {
      Repeater* r = static_cast<Repeater*>(user);
      if (r->runs.fetch_add(1) + 1 < 3) {
        EXPECT_EQ(Qor_TimerStart(r->timer, Run, r, 10), e_Qor_Status_Success);
      }
    }
  };
  ASSERT_EQ(Qor_TimerStart(timer.h, Trampoline::Run, &repeater, 10), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return repeater.runs.load() == 3; }));
  Drain();
  EXPECT_EQ(repeater.runs.load(), 3);
}

TEST(TimerCallbacks, ACallbackMayStopOrDestroyItsOwnTimer) {
  struct Owner {
    T_Qor_Timer timer = nullptr;
    std::atomic<bool> done{false};
    T_Qor_Status stopStatus = 0, destroyStatus = 0;
  } owner;
  ASSERT_EQ(Qor_TimerCreate(&owner.timer), e_Qor_Status_Success);
  ASSERT_EQ(Qor_TimerStart(
                owner.timer,
                [](T_Qor_UserData user, T_Qor_Status) {
                  Owner* o = static_cast<Owner*>(user);
                  o->stopStatus = Qor_TimerStop(o->timer);         // must not wait for itself
                  o->destroyStatus = Qor_TimerDestroy(&o->timer);  // frees it from inside
                  o->done = true;
                },
                &owner, 10),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return owner.done.load(); }));
  EXPECT_EQ(owner.stopStatus, e_Qor_Status_Success);
  EXPECT_EQ(owner.destroyStatus, e_Qor_Status_Success);
  EXPECT_EQ(owner.timer, nullptr);
}

TEST(TimerStartStop, AWaitingDestroyReturnsOnlyAfterTheRunningCallbackHasFinished) {
  struct Slow {
    std::atomic<bool> entered{false}, finished{false};
  } slow;
  T_Qor_Timer timer = nullptr;
  ASSERT_EQ(Qor_TimerCreate(&timer), e_Qor_Status_Success);
  ASSERT_EQ(Qor_TimerStart(
                timer,
                [](T_Qor_UserData user, T_Qor_Status) {
                  Slow* s = static_cast<Slow*>(user);
                  s->entered = true;
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  s->finished = true;
                },
                &slow, 10),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return slow.entered.load(); }));
  EXPECT_EQ(Qor_TimerDestroyWaiting(&timer), e_Qor_Status_Success);
  EXPECT_EQ(timer, nullptr);
  EXPECT_TRUE(slow.finished.load());
}

TEST(TimerStartStop, DestroysRacingTheExpiryLeaveNoCallbackBehindThatUsesFreedData) {
  // Each round frees the callback's data right after the waiting destroy;
  // the sanitizer build reports a callback that still runs, or runs later,
  // on it, and a timer record left behind.
  struct Payload {
    std::atomic<int> touched{0};
  };
  for (int round = 0; round < 150; ++round) {
    T_Qor_Timer timer = nullptr;
    ASSERT_EQ(Qor_TimerCreate(&timer), e_Qor_Status_Success);
    Payload* payload = new Payload;
    ASSERT_EQ(Qor_TimerStart(
                  timer,
                  [](T_Qor_UserData user, T_Qor_Status) {
                    Payload* p = static_cast<Payload*>(user);
                    p->touched.fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    p->touched.fetch_add(1);
                  },
                  payload, 10),
              e_Qor_Status_Success);
    // Destroy anywhere from well before the expiry to just after it.
    std::this_thread::sleep_for(std::chrono::microseconds(8000 + (round % 30) * 150));
    ASSERT_EQ(Qor_TimerDestroyWaiting(&timer), e_Qor_Status_Success);
    int touched = payload->touched.load();
    EXPECT_TRUE(touched == 0 || touched == 2) << "destroy returned mid-callback";
    delete payload;
  }
}

// The owner's pattern: its callback takes the owner's lock and checks the
// owner's state; the owner stops (or destroys) the timer holding that lock.
// Neither side waits for the other.
struct LockedOwner {
  std::mutex lock;
  T_Qor_Timer timer = nullptr;
  bool wanted = false;
  std::atomic<bool> entered{false};
  std::atomic<int> acted{0}, ran{0};
  static void Fire(T_Qor_UserData user, T_Qor_Status) {
    LockedOwner* o = static_cast<LockedOwner*>(user);
    o->entered = true;
    std::lock_guard<std::mutex> guard(o->lock);
    o->ran.fetch_add(1);
    if (o->wanted) o->acted.fetch_add(1);
  }
};

TEST(TimerStartStop, AStopUnderTheLockTheRunningCallbackWaitsForReturnsAtOnce) {
  LockedOwner owner;
  ASSERT_EQ(Qor_TimerCreate(&owner.timer), e_Qor_Status_Success);
  {
    std::unique_lock<std::mutex> guard(owner.lock);
    ASSERT_EQ(Qor_TimerStart(owner.timer, LockedOwner::Fire, &owner, 10), e_Qor_Status_Success);
    ASSERT_TRUE(WaitUntil([&] { return owner.entered.load(); }));
    // The callback now waits for the lock held here.
    EXPECT_EQ(Qor_TimerStop(owner.timer), e_Qor_Status_Success);
    EXPECT_EQ(Qor_TimerDestroy(&owner.timer), e_Qor_Status_Success);
    EXPECT_EQ(owner.timer, nullptr);
  }
  Drain();
  // The run already under way finished and found its owner no longer waiting.
  EXPECT_EQ(owner.ran.load(), 1);
  EXPECT_EQ(owner.acted.load(), 0);
}

TEST(TimerStartStop, StopAndDestroyUnderTheLockTheCallbackTakesNeverStall) {
  constexpr int kThreads = 4, kRounds = 80;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      LockedOwner owner;
      ASSERT_EQ(Qor_TimerCreate(&owner.timer), e_Qor_Status_Success);
      for (int round = 0; round < kRounds; ++round) {
        {
          std::lock_guard<std::mutex> guard(owner.lock);
          owner.wanted = true;
          if (Qor_IsFailure(Qor_TimerStart(owner.timer, LockedOwner::Fire, &owner, 10)))
            failures.fetch_add(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(9000 + (round * 7 + t * 13) % 2500));
        std::lock_guard<std::mutex> guard(owner.lock);
        // Held while the callback may be waiting for this very lock.
        if (Qor_IsFailure(Qor_TimerStop(owner.timer))) failures.fetch_add(1);
        owner.wanted = false;
      }
      {
        std::lock_guard<std::mutex> guard(owner.lock);
        if (Qor_IsFailure(Qor_TimerDestroy(&owner.timer))) failures.fetch_add(1);
      }
      // The owner goes only once no callback of its timer can still run.
      Drain();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(TimerCallbacks, ATimerDestroyedWhileItsCallbackRunsIsFreedWhenTheCallbackReturns) {
  // Leak and use-after-free checks come from the sanitizer build.
  struct Held {
    std::atomic<bool> entered{false}, open{false}, done{false};
  } held;
  T_Qor_Timer timer = nullptr;
  ASSERT_EQ(Qor_TimerCreate(&timer), e_Qor_Status_Success);
  ASSERT_EQ(Qor_TimerStart(
                timer,
                [](T_Qor_UserData user, T_Qor_Status) {
                  Held* h = static_cast<Held*>(user);
                  h->entered = true;
                  WaitUntil([&] { return h->open.load(); });
                  h->done = true;
                },
                &held, 10),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return held.entered.load(); }));
  EXPECT_EQ(Qor_TimerDestroy(&timer), e_Qor_Status_Success);  // returns while the callback runs
  EXPECT_EQ(timer, nullptr);
  EXPECT_FALSE(held.done.load());
  held.open = true;
  Drain();
  EXPECT_TRUE(held.done.load());
}

TEST(TimerHandles, NullHandlesAndEmptyVariables) {
  T_Qor_Timer none = nullptr;
  EXPECT_EQ(Qor_TimerDestroy(&none), e_Qor_Status_Success);
  EXPECT_EQ(Qor_TimerDestroy(nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_TimerCreate(nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_TimerStart(nullptr, Count, nullptr, 10), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_TimerStop(nullptr), e_Qor_Status_InvalidHandle);
}

TEST(TimerService, DestroyingTheServiceDropsPendingTimersAndALaterStartWorksAgain) {
  T_Qor_TimerService service = nullptr;
  ASSERT_EQ(Qor_TimerServiceCreate(&service), e_Qor_Status_Success);
  std::atomic<int> calls{0};
  OwnedTimer dropped;
  ASSERT_EQ(Qor_TimerStart(dropped.h, Count, &calls, 200), e_Qor_Status_Success);
  EXPECT_EQ(Qor_TimerServiceDestroy(&service), e_Qor_Status_Success);
  EXPECT_EQ(service, nullptr);

  // The dropped timer is no longer running: it may be started again.
  ASSERT_EQ(Qor_TimerStart(dropped.h, Count, &calls, 10), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(calls.load(), 1);
}

// A burst of timers leaves little behind once they are over: the entries
// it took are not all kept for reuse (a flood's thousands stayed allocated
// for good, and each held a page of the heap resident).
TEST(TimerService, ABurstOfTimersLeavesOnlyABoundedReserveBehind) {
  Drain();  // the service and its threads are up before the count starts
  const size_t before = HeapInUse();
  {
    std::vector<OwnedTimer> burst(4000);
    std::atomic<int> calls{0};
    for (size_t i = 0; i < burst.size(); ++i) {
      const T_Qor_UInt32 ms = i % 2 == 0 ? 60000 : 1;  // half stopped pending, half run
      ASSERT_EQ(Qor_TimerStart(burst[i].h, Count, &calls, ms), e_Qor_Status_Success);
    }
    ASSERT_TRUE(WaitUntil([&] { return calls.load() == 2000; }));
  }
  Drain();
  const size_t after = HeapInUse();
  // 4000 entries of 56 bytes kept would be over 200 KiB.
  EXPECT_LT(after, before + 64 * 1024) << before << " -> " << after;
}

}  // namespace
