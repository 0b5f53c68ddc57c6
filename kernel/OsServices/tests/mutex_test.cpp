// The traced recursive mutex, the counting semaphore and the plain mutex,
// exercised across real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qor_mutex.h"
#include "qor_string.h"

namespace {

// Exercises three kinds of lock through their handles, mostly by letting a second thread try
// something while the test thread holds or has released the lock. The fixture supplies a fresh
// traced mutex to each of its tests, and a small wrapper does the same for semaphores. Joining a
// thread serves two purposes: it makes that thread's results readable, and it ends a thread that
// still holds a lock, which is how abandoned locks are produced. Where a thread must be shown to
// be blocked, the test waits a short while and checks a flag.
class MutexTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Qor_MutexCreate(&m_hMutex), e_Qor_Status_Success); }
  // A test may destroy the mutex itself: the handle is null afterwards, and destroying a null
  // handle succeeds.
  void TearDown() override { EXPECT_EQ(Qor_MutexDestroy(&m_hMutex), e_Qor_Status_Success); }

  // Runs fn on another thread and waits for it.
  template <typename Fn>
  static void OnOtherThread(Fn fn) {
    // The thread has ended by the time this returns, so a lock that fn did not release is left
    // with a dead owner.
    std::thread(fn).join();
  }

  T_Qor_Mutex m_hMutex = nullptr;
};

TEST_F(MutexTest, RecursiveHoldsMustAllBeReleasedBeforeAnotherThreadEnters) {
  ASSERT_EQ(Qor_MutexLock(m_hMutex), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MutexLock(m_hMutex), e_Qor_Status_Success);
  // Atomic because this thread reads it while the other one may be writing it.
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EXPECT_EQ(Qor_MutexLock(m_hMutex), e_Qor_Status_Success);
    entered = true;
    EXPECT_EQ(Qor_MutexUnlock(m_hMutex), e_Qor_Status_Success);
  });
  EXPECT_EQ(Qor_MutexUnlock(m_hMutex), e_Qor_Status_Success);
  // Gives the other thread time to get in if it wrongly can. A slow machine can only hide such an
  // error, not cause a false failure, since the remaining hold blocks entry for any length of
  // time.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered) << "one of two holds released, yet another thread entered";
  EXPECT_EQ(Qor_MutexUnlock(m_hMutex), e_Qor_Status_Success);
  other.join();
  EXPECT_TRUE(entered);
}

TEST_F(MutexTest, UnlockByAThreadThatDoesNotHoldItIsRefused) {
  ASSERT_EQ(Qor_MutexLock(m_hMutex), e_Qor_Status_Success);
  OnOtherThread(
      [&] { EXPECT_EQ(Qor_StatusCode(Qor_MutexUnlock(m_hMutex)), e_Qor_Status_UnknownFailure); });
  // The count is readable here because this thread is the owner; it must still be 1 after the
  // refused unlock.
  T_Qor_Int32 count = 0;
  ASSERT_EQ(Qor_MutexGetLockCount(m_hMutex, &count), e_Qor_Status_Success);
  EXPECT_EQ(count, 1) << "the owner's hold must survive a stranger's unlock";
  EXPECT_EQ(Qor_MutexUnlock(m_hMutex), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Qor_MutexUnlock(m_hMutex)),
            e_Qor_Status_UnknownFailure);  // already free
}

TEST_F(MutexTest, LockCountIsShownToTheOwnerOnly) {
  ASSERT_EQ(Qor_MutexLock(m_hMutex), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MutexLock(m_hMutex), e_Qor_Status_Success);
  T_Qor_Int32 count = 0;
  EXPECT_EQ(Qor_MutexGetLockCount(m_hMutex, &count), e_Qor_Status_Success);
  EXPECT_EQ(count, 2);
  OnOtherThread([&] {
    // A thread that is not the owner gets success but no value, so the only sign is that -7 is
    // still there. Callers must preset the variable to tell the two cases apart.
    T_Qor_Int32 untouched = -7;
    EXPECT_EQ(Qor_MutexGetLockCount(m_hMutex, &untouched), e_Qor_Status_Success);
    EXPECT_EQ(untouched, -7);
  });
  Qor_MutexUnlock(m_hMutex);
  Qor_MutexUnlock(m_hMutex);
}

TEST_F(MutexTest, OwnerThatEndedWhileHoldingIsReportedOnceThenTheMutexWorks) {
  OnOtherThread([&] {
    ASSERT_EQ(Qor_MutexLock(m_hMutex), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MutexLock(m_hMutex), e_Qor_Status_Success);
  });  // ends holding it twice
  // The call that reports the abandoned lock does not leave the caller holding it: after the next
  // lock the count is 1, not 2, and a single unlock frees the mutex.
  EXPECT_EQ(Qor_StatusCode(Qor_MutexLock(m_hMutex)), e_Qor_Status_MutexAbandoned);
  ASSERT_EQ(Qor_MutexLock(m_hMutex), e_Qor_Status_Success);
  T_Qor_Int32 count = 0;
  Qor_MutexGetLockCount(m_hMutex, &count);
  EXPECT_EQ(count, 1) << "the dead owner's holds must not be counted";
  EXPECT_EQ(Qor_MutexUnlock(m_hMutex), e_Qor_Status_Success);
  OnOtherThread([&] {  // really free for everybody
    EXPECT_EQ(Qor_MutexLock(m_hMutex), e_Qor_Status_Success);
    EXPECT_EQ(Qor_MutexUnlock(m_hMutex), e_Qor_Status_Success);
  });
}

TEST_F(MutexTest, GuardReleasesAtTheEndOfItsScope) {
  {
    // The guard locks in its constructor, so the result has to be asked for through Status before
    // the protected work starts.
    Qor_MutexGuard guard(m_hMutex);
    ASSERT_EQ(guard.Status(), e_Qor_Status_Success);
    T_Qor_Int32 count = 0;
    Qor_MutexGetLockCount(m_hMutex, &count);
    EXPECT_EQ(count, 1);
  }
  // Tried from another thread on purpose: the mutex is recursive, so locking again on this thread
  // would succeed even if the guard had not released it.
  OnOtherThread([&] {
    EXPECT_EQ(Qor_MutexLock(m_hMutex), e_Qor_Status_Success);
    EXPECT_EQ(Qor_MutexUnlock(m_hMutex), e_Qor_Status_Success);
  });
}

TEST_F(MutexTest, DestroyOfAMutexTheCallerHoldsSucceeds) {
  ASSERT_EQ(Qor_MutexLock(m_hMutex), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MutexLock(m_hMutex), e_Qor_Status_Success);
  // Two holds are still open at this point and do not prevent the destroy.
  EXPECT_EQ(Qor_MutexDestroy(&m_hMutex), e_Qor_Status_Success);
  EXPECT_EQ(m_hMutex, nullptr);
}

// A null handle and a null address are different cases: destroying a null handle is a success with
// nothing to do, while a null address is an error. Locking, unlocking and counting need a real
// handle.
TEST(MutexHandles, NullHandlesAndAddressesAreRefused) {
  T_Qor_Mutex hNone = nullptr;
  EXPECT_EQ(Qor_MutexDestroy(&hNone), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StatusCode(Qor_MutexDestroy(nullptr)), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_MutexCreate(nullptr)), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_MutexLock(nullptr)), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StatusCode(Qor_MutexUnlock(nullptr)), e_Qor_Status_InvalidHandle);
  T_Qor_Int32 count = 0;
  EXPECT_EQ(Qor_StatusCode(Qor_MutexGetLockCount(nullptr, &count)), e_Qor_Status_InvalidHandle);
  // The guard's constructor cannot return a status, so the failed lock has to be visible through
  // the guard.
  Qor_MutexGuard guard(nullptr);
  EXPECT_EQ(Qor_StatusCode(guard.Status()), e_Qor_Status_InvalidHandle);
}

// ---- semaphore ----------------------------------------------------------------

struct Semaphore {
  // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
  // allow.
  explicit Semaphore(T_Qor_Int32 maximum, T_Qor_Int32 initial = 0, T_Qor_HString hName = nullptr) {
    EXPECT_EQ(Qor_SemaphoreCreate(maximum, initial, hName, &h), e_Qor_Status_Success);
  }
  ~Semaphore() { EXPECT_EQ(Qor_SemaphoreDestroy(&h), e_Qor_Status_Success); }
  // Reduces the status to its bare code, so that tests can compare refusals directly.
  T_Qor_UInt16 Wait(T_Qor_UInt32 timeoutMs) {
    return Qor_StatusCode(Qor_SemaphoreWait(&h, timeoutMs));
  }
  T_Qor_UInt16 Release() { return Qor_StatusCode(Qor_SemaphoreRelease(&h)); }
  T_Qor_Semaphore h = nullptr;
};

// The count starts at 0, so both the immediate and the 20 ms wait run out. Two releases then pay
// for exactly two waits, and the third times out again.
TEST(SemaphoreCounting, WaitTimesOutAtZeroAndTakesWhatWasReleased) {
  Semaphore sem(3);
  EXPECT_EQ(sem.Wait(0), e_Qor_Status_Timeout);
  EXPECT_EQ(sem.Wait(20), e_Qor_Status_Timeout);
  EXPECT_EQ(sem.Release(), e_Qor_Status_Success);
  EXPECT_EQ(sem.Release(), e_Qor_Status_Success);
  EXPECT_EQ(sem.Wait(0), e_Qor_Status_Success);
  EXPECT_EQ(sem.Wait(0), e_Qor_Status_Success);
  EXPECT_EQ(sem.Wait(0), e_Qor_Status_Timeout);
}

TEST(SemaphoreCounting, ReleaseBeyondTheMaximumIsRefused) {
  // The count starts at its maximum of 1, so the first release is already one too many.
  Semaphore sem(1, 1);
  EXPECT_EQ(sem.Release(), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(sem.Wait(0), e_Qor_Status_Success);
  EXPECT_EQ(sem.Wait(0), e_Qor_Status_Timeout) << "the refused release must not count";
}

TEST(SemaphoreCounting, ImpossibleCountsAreRefusedAtCreation) {
  struct Case {
    T_Qor_Int32 maximum, initial;
  };
  // The three pairs break one rule each: the maximum must be at least 1, the initial count must
  // not exceed it, and it must not be negative.
  for (Case c : {Case{0, 0}, Case{2, 3}, Case{2, -1}}) {
    T_Qor_Semaphore h = nullptr;
    EXPECT_EQ(Qor_StatusCode(Qor_SemaphoreCreate(c.maximum, c.initial, nullptr, &h)),
              e_Qor_Status_UnknownFailure)
        << c.maximum << "/" << c.initial;
    EXPECT_EQ(h, nullptr);
  }
}

TEST(SemaphoreCounting, ReleaseWakesAWaiterOnAnotherThread) {
  Semaphore sem(1);
  // Either order works: if the release comes first, the count of 1 is waiting for the thread. With
  // no time limit, a lost release would hang the test.
  std::thread waiter([&] { EXPECT_EQ(sem.Wait(kQorWaitForever), e_Qor_Status_Success); });
  EXPECT_EQ(sem.Release(), e_Qor_Status_Success);
  waiter.join();
}

TEST(SemaphoreCounting, TwoSemaphoresOfOneNameAreIndependent) {
  T_Qor_HString hName = nullptr;
  ASSERT_EQ(Qor_StringCreateFromAscii("queue", &hName), e_Qor_Status_Success);
  {
    // If the name were shared, the release of the first would satisfy the wait on the second. The
    // inner scope destroys both before the name is checked and destroyed.
    Semaphore first(1, 0, hName), second(1, 0, hName);
    std::thread waiter([&] { EXPECT_EQ(second.Wait(100), e_Qor_Status_Timeout); });
    EXPECT_EQ(first.Release(), e_Qor_Status_Success);
    waiter.join();
    EXPECT_EQ(first.Wait(0), e_Qor_Status_Success);
  }
  // Starts at 1 because 0 is the answer for equal texts.
  T_Qor_Int8 same = 1;
  EXPECT_EQ(Qor_StringCompareAscii(hName, "queue", &same), e_Qor_Status_Success);
  EXPECT_EQ(same, 0) << "the caller's name must stay as it was";
  Qor_StringDestroy(&hName);
}

TEST(SemaphoreCounting, NullHandlesAreRefused) {
  T_Qor_Semaphore hNone = nullptr;
  EXPECT_EQ(Qor_StatusCode(Qor_SemaphoreWait(&hNone, 0)), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StatusCode(Qor_SemaphoreRelease(nullptr)), e_Qor_Status_InvalidHandle);
  // Unlike the traced mutex, destroying a null semaphore handle is an error.
  EXPECT_EQ(Qor_StatusCode(Qor_SemaphoreDestroy(&hNone)), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StatusCode(Qor_SemaphoreCreate(1, 0, nullptr, nullptr)), e_Qor_Status_NullPointer);
}

// ---- plain mutex ----------------------------------------------------------------

TEST(PlainMutex, IsRecursiveAndExcludesOtherThreads) {
  T_Qor_PlainMutex hMutex = nullptr;
  ASSERT_EQ(Qor_PlainMutexCreate(&hMutex), e_Qor_Status_Success);
  ASSERT_EQ(Qor_PlainMutexLock(hMutex), e_Qor_Status_Success);
  ASSERT_EQ(Qor_PlainMutexLock(hMutex), e_Qor_Status_Success);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    Qor_PlainMutexLock(hMutex);
    entered = true;
    Qor_PlainMutexUnlock(hMutex);
  });
  EXPECT_EQ(Qor_PlainMutexUnlock(hMutex), e_Qor_Status_Success);
  // The same timed check as for the traced mutex: one of two holds is still open, so the other
  // thread must stay outside.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered);
  EXPECT_EQ(Qor_PlainMutexUnlock(hMutex), e_Qor_Status_Success);
  other.join();
  EXPECT_TRUE(entered);
  // Takes the handle by value, so the variable is not cleared and must not be used again.
  EXPECT_EQ(Qor_PlainMutexClose(hMutex), e_Qor_Status_Success);
  EXPECT_EQ(Qor_PlainMutexLock(nullptr), e_Qor_Status_InvalidHandle);
}

TEST(PlainMutex, KeepsWorkingAfterItsHolderEnded) {
  T_Qor_PlainMutex hMutex = nullptr;
  ASSERT_EQ(Qor_PlainMutexCreate(&hMutex), e_Qor_Status_Success);
  // The thread ends while holding the lock. Unlike the traced mutex, the next lock gives no
  // abandoned status and simply succeeds.
  std::thread([&] { Qor_PlainMutexLock(hMutex); }).join();
  EXPECT_EQ(Qor_PlainMutexLock(hMutex), e_Qor_Status_Success);
  EXPECT_EQ(Qor_PlainMutexUnlock(hMutex), e_Qor_Status_Success);
  Qor_PlainMutexClose(hMutex);
}

}  // namespace
