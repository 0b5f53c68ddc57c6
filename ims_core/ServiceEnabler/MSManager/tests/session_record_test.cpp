// A session record on the controller's test world: its place in the
// manager's list, its nesting lock, its operations and its destroy.
#include <gtest/gtest.h>

#include <thread>

#include "qor_msmanager_private.h"
#include "session_fixture.h"

namespace {

using SessionRecordTest = ms_test::SessionFixture;

TEST_F(SessionRecordTest, StartsIdleUnderTheIdTheManagerGave) {
  // The outputs start at values the checks below would reject, so a getter that returned success
  // without writing is noticed.
  T_Qor_UInt32 state = 7;
  T_Qor_UInt32 id = 0;
  T_Qor_UInt8 line = 7;
  ASSERT_EQ(Qor_MSSessionGetState(session_, &state), e_Qor_Status_Success);
  EXPECT_EQ(state, e_Qor_MSSessionStateIdle);
  ASSERT_EQ(Qor_MSSessionGetUniqueId(session_, &id), e_Qor_Status_Success);
  EXPECT_NE(id, 0u);
  ASSERT_EQ(Qor_MSSessionGetLineIndex(session_, &line), e_Qor_Status_Success);
  EXPECT_EQ(line, 0);
  T_Qor_Bool alive = 0;
  ASSERT_EQ(Qor_MSSessionIsAlive(session_, &alive), e_Qor_Status_Success);
  EXPECT_EQ(alive, 1);
}

TEST_F(SessionRecordTest, LockNestsAndAnExtraUnlockIsHarmless) {
  ASSERT_EQ(Qor_MSSessionLock(session_), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MSSessionLock(session_), e_Qor_Status_Success);
  EXPECT_EQ(session_->m_iLockCount, 2);
  EXPECT_EQ(Qor_MSSessionUnlock(session_), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MSSessionUnlock(session_), e_Qor_Status_Success);
  EXPECT_EQ(session_->m_iLockCount, 0);
  // One unlock too many succeeds but must leave the count at 0. If it fell to -1, the next lock
  // would bring it only to 0 and look like no lock at all.
  EXPECT_EQ(Qor_MSSessionUnlock(session_), e_Qor_Status_Success);
  EXPECT_EQ(session_->m_iLockCount, 0);
}

TEST_F(SessionRecordTest, ASessionTheManagerDroppedIsNeverEntered) {
  T_Qor_UInt32 id = 0;
  ASSERT_EQ(Qor_MSSessionGetUniqueId(session_, &id), e_Qor_Status_Success);
  T_Qor_MSSession hTaken = nullptr;
  // Takes the record off the list without freeing it, so the memory stays valid while the manager
  // no longer knows the session.
  ASSERT_EQ(Qor_MSManagerRemoveSession(manager_, id, &hTaken), e_Qor_Status_Success);
  EXPECT_EQ(hTaken, session_);
  T_Qor_UInt32 state = 0;
  // The list decides, not the pointer: the record is intact, yet lock, state and destroy all
  // answer InvalidHandle.
  EXPECT_EQ(Qor_MSSessionLock(session_), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_MSSessionGetState(session_, &state), e_Qor_Status_InvalidHandle);
  // This refusal leaves session_ as it was, which the lines below rely on to put the record back.
  EXPECT_EQ(Qor_MSSessionDestroy(&session_, manager_), e_Qor_Status_InvalidHandle);
  // Back in the list under a new id, only so the fixture can free it.
  ASSERT_EQ(Qor_MSManagerAddSession(manager_, session_, &session_->m_uiUniqueId),
            e_Qor_Status_Success);
}

TEST_F(SessionRecordTest, OperationsJoinOrAreRefusedThroughTheLock) {
  // Update opens the operation, General is refused beside it and EndServices joins it. That makes
  // two successful begins, so two ends succeed and the third finds nothing to end.
  ASSERT_EQ(Qor_MSSessionBeginOperation(session_, e_Qor_MSOperationUpdate), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MSSessionBeginOperation(session_, e_Qor_MSOperationGeneral),
            e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Qor_MSSessionBeginOperation(session_, e_Qor_MSOperationEndServices),
            e_Qor_Status_Success);
  EXPECT_EQ(Qor_MSSessionEndOperation(session_), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MSSessionEndOperation(session_), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MSSessionEndOperation(session_), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(session_->m_iLockCount, 0) << "a refused operation kept the lock";
}

TEST_F(SessionRecordTest, DestroyLeavesTheListAndClearsTheHandle) {
  // With session_ cleared, the fixture's TearDown skips its own destroy and goes straight to
  // checking that the manager's list is empty.
  ASSERT_EQ(Qor_MSSessionDestroy(&session_, manager_), e_Qor_Status_Success);
  EXPECT_EQ(session_, nullptr);
}

// A destroy from inside a locked scope (a step that ends its own session)
// must leave the record for that scope's unlock; under ASan an unlock of
// freed memory fails the run.
TEST_F(SessionRecordTest, DestroyInsideAHeldLockWaitsForTheLastUnlock) {
  // The destroy clears session_, so a copy is needed to go on using and unlocking the record.
  T_Qor_MSSession hHeld = session_;
  ASSERT_EQ(Qor_MSSessionLock(hHeld), e_Qor_Status_Success);
  // Locked twice so that the two unlocks can be told apart: the first takes the count from 2 to 1
  // and must leave the record alive, the second takes it to 0 and frees it.
  ASSERT_EQ(Qor_MSSessionLock(hHeld), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MSSessionDestroy(&session_, manager_), e_Qor_Status_Success);
  EXPECT_EQ(session_, nullptr) << "the caller's handle is cleared at once";
  T_Qor_Bool alive = 0;
  ASSERT_EQ(Qor_MSSessionIsAlive(hHeld, &alive), e_Qor_Status_Success);
  EXPECT_EQ(alive, 1) << "freed under the caller's lock";
  T_Qor_UInt32 state = 0;
  // The thread that holds the lock can still use the session after the destroy, as a step that
  // ended its own session would.
  EXPECT_EQ(Qor_MSSessionGetState(hHeld, &state), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MSSessionUnlock(hHeld), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MSSessionIsAlive(hHeld, &alive), e_Qor_Status_Success);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(Qor_MSSessionUnlock(hHeld), e_Qor_Status_Success);  // the last one frees it
  // Asking about a freed session is allowed: the call succeeds and answers 0, so the old handle
  // can be tested without being used.
  ASSERT_EQ(Qor_MSSessionIsAlive(hHeld, &alive), e_Qor_Status_Success);
  EXPECT_EQ(alive, 0);
  // The ServiceManager mutex is free again: another thread takes it.
  std::thread other([] {
    // The lock nests on its own thread, so only another thread can reveal a hold that was left
    // behind; it would wait here and the join would not return.
    ASSERT_EQ(Qor_MSManagerLock(), e_Qor_Status_Success);
    Qor_MSManagerUnlock();
  });
  other.join();
}

TEST_F(SessionRecordTest, DestroyUnderAStoppingManagerSays14AndStillFrees) {
  manager_->m_eState = 2;
  // Here the error status does not mean that the session was kept: the handle is cleared all the
  // same, so a caller must not try the destroy again. Compare the InvalidHandle refusals, which
  // leave the handle alone.
  EXPECT_EQ(Qor_MSSessionDestroy(&session_, manager_), e_Qor_Status_IllegalState);
  EXPECT_EQ(session_, nullptr);
}

TEST_F(SessionRecordTest, OnlyItsOwnSessionLayerSessionIsItsOwn) {
  // Two locals lend their distinct addresses as handles. No session stands behind them, so they
  // are good for comparison only.
  int layer;
  int other;
  auto hLayer = reinterpret_cast<T_Qor_HSession>(&layer);
  // The record's own handle is null at this point too, and two nulls must not count as a match.
  EXPECT_EQ(Qor_MSSessionCheckSession(session_, nullptr), e_Qor_Status_BadSessionType);
  session_->m_hSession = hLayer;
  EXPECT_EQ(Qor_MSSessionCheckSession(session_, hLayer), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MSSessionCheckSession(session_, reinterpret_cast<T_Qor_HSession>(&other)),
            e_Qor_Status_BadSessionType);
  session_->m_hSession = nullptr;  // a stand-in: not for the destroy to hang up
  EXPECT_EQ(Qor_MSSessionCheckSession(nullptr, hLayer), e_Qor_Status_InvalidHandle);
}

TEST_F(SessionRecordTest, TheSavedStateComesBackOnceAndOnlyWhenSaved) {
  session_->m_eState = e_Qor_MSSessionStateConnected;
  // The saved state is still Idle, which stands for nothing saved, so Connected stays.
  ASSERT_EQ(Qor_MSSessionRestoreSavedState(session_), e_Qor_Status_Success);
  EXPECT_EQ(session_->m_eState, e_Qor_MSSessionStateConnected);
  session_->m_eSavedState = e_Qor_MSSessionStateProceeding;
  session_->m_eState = e_Qor_MSSessionStateTransferring;
  ASSERT_EQ(Qor_MSSessionRestoreSavedState(session_), e_Qor_Status_Success);
  EXPECT_EQ(session_->m_eState, e_Qor_MSSessionStateProceeding);
  // The restore uses up the saved state by setting it back to Idle, so a second restore would
  // change nothing.
  EXPECT_EQ(session_->m_eSavedState, e_Qor_MSSessionStateIdle);
  session_->m_eState = e_Qor_MSSessionStateIdle;
}

TEST_F(SessionRecordTest, RefusedArguments) {
  T_Qor_MSSession hNone = nullptr;
  T_Qor_Bool alive = 1;
  EXPECT_EQ(Qor_MSSessionDestroy(nullptr, manager_), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_MSSessionDestroy(&hNone, manager_), e_Qor_Status_InvalidHandle);
  // A missing manager is refused before the handle is touched; session_ is used again below and
  // destroyed by the fixture.
  EXPECT_EQ(Qor_MSSessionDestroy(&session_, nullptr), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_MSSessionLock(nullptr), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_MSSessionIsAlive(nullptr, &alive), e_Qor_Status_InvalidHandle);
  // The output is written even on refusal: it started at 1, so a caller that ignores the status
  // still reads "not alive".
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(Qor_MSSessionGetState(session_, nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_MSSessionCreateRecord(manager_, 0, nullptr), e_Qor_Status_NullPointer);
}

}  // namespace
