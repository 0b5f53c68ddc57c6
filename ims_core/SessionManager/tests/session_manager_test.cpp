// The manager's records: handler order and ids, dialog listeners, the
// lookups, nested notifications, the Replaces match table and destruction
// with live sessions.
#include <gtest/gtest.h>

#include "session_world.h"

namespace {

using namespace session_test;

// The user data must point to a std::vector<int>: it is cast back unchecked and gets one 0 per
// call. The session and the output pointers are left untouched, and the handler still answers
// Success.
T_Qor_Status Decline(T_Qor_UserData u, T_Qor_HSession, T_Qor_UInt8*, T_Qor_UInt8*, T_Qor_UInt8*,
                     T_Qor_UInt16*) {
  static_cast<std::vector<int>*>(u)->push_back(0);
  return e_Qor_Status_Success;
}

// Every test gets a SessionWorld of its own. The ASSERT in SetUp keeps a test body from running on
// a world whose manager could not be created.
class Manager : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(w.createStatus, e_Qor_Status_Success); }
  SessionWorld w;
};

// Registers a plain, a filtered and another plain handler, which get ids 1, 2 and 3. The list must
// then read 3, 1, 2: a plain handler goes to the front, a filtered one to the end.
TEST_F(Manager, HandlersWithFiltersGoLastAndIdsAreNotReused) {
  T_Qor_Vector hFilters = nullptr;
  Qor_VectorCreate(&hFilters);
  T_Qor_SessionHeaderFilter filter{};
  CoreText name("Subject"), value("x");
  filter.hName = name.h;
  filter.hValue = value.h;
  Qor_VectorAddItem(hFilters, &filter);
  std::vector<int> calls;
  T_Qor_UInt16 a = 0, b = 0, c = 0;
  Qor_SessionManagerRegisterHandler(w.manager, Decline, nullptr, nullptr, 0, &calls, &a);
  Qor_SessionManagerRegisterHandler(w.manager, Decline, hFilters, nullptr, 0, &calls, &b);
  Qor_SessionManagerRegisterHandler(w.manager, Decline, nullptr, nullptr, 0, &calls, &c);
  Qor_VectorDestroy(&hFilters);
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({1, 2, 3}));
  T_Qor_VectorItem last = nullptr;
  Qor_VectorGetLastItem(w.manager->hHandlers, &last);
  EXPECT_EQ(static_cast<T_Qor_SessionHandler*>(last)->usHandlerId, b);
  T_Qor_VectorItem first = nullptr;
  Qor_VectorGetItemAt(w.manager->hHandlers, 0, &first);
  EXPECT_EQ(static_cast<T_Qor_SessionHandler*>(first)->usHandlerId, c);
  // 99 was not handed out, and the second removal of b finds its id gone; both give NotSubscribed,
  // so a caller can't tell the two apart.
  EXPECT_EQ(Qor_SessionManagerUnregisterHandler(w.manager, 99), e_Qor_Status_NotSubscribed);
  EXPECT_EQ(Qor_SessionManagerUnregisterHandler(w.manager, b), e_Qor_Status_Success);
  EXPECT_EQ(Qor_SessionManagerUnregisterHandler(w.manager, b), e_Qor_Status_NotSubscribed);
}

TEST_F(Manager, DialogListenersHearChangesOnly) {
  std::vector<int> heard;
  T_Qor_UInt16 id = 0;
  // The lambda captures nothing, so it converts to a plain function pointer; the vector has to
  // travel as user data.
  ASSERT_EQ(Qor_SessionManagerAddDialogListener(
                [](T_Qor_UserData u, T_Qor_HSession, T_Qor_Int32 state, T_Qor_Int32) {
                  static_cast<std::vector<int>*>(u)->push_back(state);
                },
                &heard, &id),
            e_Qor_Status_Success);
  T_Qor_HSession h = w.Outgoing();
  Qor_SessionManagerStart(h);
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Trying);
  Qor_SessionManagerSetDialogState(h, e_Qor_SessionDialog_Early);
  // Start and the explicit Trying together yield a single 1, because setting the state a dialog
  // already has is silent. Early then adds the 3.
  EXPECT_EQ(heard, (std::vector<int>{1, 3}));
  // The listener holds the address of the local vector, and the world is torn down after the test
  // body. Left registered, it could write to a vector that is gone.
  Qor_SessionManagerRemoveDialogListener(id);
}

TEST_F(Manager, LookupsFindLiveSessionsByCallAndLine) {
  T_Qor_HSession h = w.Outgoing();
  Qor_SessionManagerStart(h);
  T_Qor_HSession hFound = nullptr;
  EXPECT_EQ(Qor_SessionManagerFindSessionByCall(h->hSipCall, &hFound), e_Qor_Status_Success);
  EXPECT_EQ(hFound, h);
  // A valid address that belongs to no session gives NotFound, while null is refused earlier with
  // InvalidHandle.
  T_Qor_SipCall other;
  EXPECT_EQ(Qor_SessionManagerFindSessionByCall(&other, &hFound), e_Qor_Status_NotFound);
  EXPECT_EQ(Qor_SessionManagerFindSessionByCall(nullptr, &hFound), e_Qor_Status_InvalidHandle);
  T_Qor_UInt32 count = 0;
  Qor_SessionManagerCountLineSessions(0, &count);
  EXPECT_EQ(count, 1u);
  Qor_SessionManagerCountLineSessions(1, &count);
  EXPECT_EQ(count, 0u);
}

// A destruction asked for inside an inner notification waits for the outer one.
TEST_F(Manager, NestedNotificationsKeepTheRecordUntilTheOuterEnds) {
  T_Qor_HSession h = w.Outgoing();
  int depth = 0;
  bool aliveAfterInner = false;
  w.heard.act = [&](T_Qor_HSession hSession, int slot) {
    // depth lets the inner notification start just once. Slot 4 raises slot 6, slot 6 asks for the
    // destruction, and control returns here with the record still alive.
    if (slot == 4 && depth == 0) {
      ++depth;
      T_Qor_HSession hInner = hSession;
      EXPECT_EQ(QorSessionNotifySlot(&hInner, 6), e_Qor_Status_Success);
      aliveAfterInner = w.Alive(hSession);
    } else if (slot == 6) {
      T_Qor_HSession hCopy = hSession;
      Qor_SessionManagerDestroySession(&hCopy);
    }
  };
  Qor_MutexGuard lock(w.hMutex);
  // The notification clears the handle it is given when the session has ended. h keeps the old
  // value, which afterwards serves merely as a key for Alive.
  T_Qor_HSession hOuter = h;
  EXPECT_EQ(QorSessionNotifySlot(&hOuter, 4), e_Qor_Status_EndedLifetime);
  EXPECT_TRUE(aliveAfterInner);
  EXPECT_EQ(hOuter, nullptr);
  EXPECT_FALSE(w.Alive(h));
}

TEST_F(Manager, AReplacesNamesADialogAsItsSessionStands) {
  struct Row {
    T_Qor_Int32 state, previous;
    const char* pReplaces;
    T_Qor_Int32 match;
  };
  // The to-tag is compared with the target's local tag and the from-tag with its remote one, so
  // the swapped last row gives 0. With early-only, Reserving after LocalModifying drops from 2 to
  // 0 and Connected from 1 to 0. Inviting gives 0 even with matching tags.
  const Row rows[] = {
      {e_Qor_SessionState_Ringing, 0, "call-1;to-tag=local;from-tag=remote", 3},
      {e_Qor_SessionState_Reserving, e_Qor_SessionState_LocalModifying,
       "call-1;to-tag=local;from-tag=remote", 2},
      {e_Qor_SessionState_Reserving, e_Qor_SessionState_LocalModifying,
       "call-1;to-tag=local;from-tag=remote;early-only", 0},
      {e_Qor_SessionState_Connected, 0, "call-1;to-tag=local;from-tag=remote", 1},
      {e_Qor_SessionState_Connected, 0, "call-1;to-tag=local;from-tag=remote;early-only", 0},
      {e_Qor_SessionState_Disconnecting, 0, "call-1;to-tag=local;from-tag=remote", 4},
      {e_Qor_SessionState_Inviting, 0, "call-1;to-tag=local;from-tag=remote", 0},
      {e_Qor_SessionState_Connected, 0, "call-1;to-tag=remote;from-tag=local", 0},
  };
  T_Qor_HSession hTarget = w.Outgoing();
  Qor_SessionManagerStart(hTarget);
  T_Qor_HSession hNew = nullptr;
  Qor_SessionManagerCreateSession(w.manager, 0, &hNew);
  Qor_MutexGuard lock(w.hMutex);
  for (const Row& r : rows) {
    // The states are written straight into one started session instead of being reached by
    // messages, so a row doesn't depend on the one before it.
    hTarget->eState = r.state;
    hTarget->ePrevState = r.previous;
    Qor_StringDestroy(&hNew->hReplaces);
    Qor_StringCreateFromAscii(r.pReplaces, &hNew->hReplaces);
    // No row expects -1, so a lookup that forgets to write the result fails even where 0 is
    // wanted. Finding no dialog is still a Success, with a null session.
    T_Qor_Int32 match = -1;
    T_Qor_HSession hReplaced = nullptr;
    ASSERT_EQ(Qor_SessionManagerFindReplacedSession(hNew, &match, &hReplaced), e_Qor_Status_Success);
    EXPECT_EQ(match, r.match) << r.state << " " << r.pReplaces;
    EXPECT_EQ(hReplaced, r.match != 0 ? hTarget : nullptr);
  }
}

TEST_F(Manager, DestroyingTheManagerDestroysItsSessions) {
  // One session is started and one stays idle, so the destruction meets a session with a SIP call
  // and one that was not started.
  T_Qor_HSession a = w.Outgoing(), b = w.Outgoing();
  Qor_SessionManagerStart(a);
  // Fetched beforehand because a's record goes with the manager; the fake call can still be read
  // afterwards.
  T_Qor_SipCall* pCall = a->hSipCall;
  Qor_SessionManagerDestroy(&w.manager);
  EXPECT_EQ(w.manager, nullptr);
  EXPECT_TRUE(pCall->bDestroyed);
  T_Qor_HSessionManager hNone = nullptr;
  EXPECT_EQ(Qor_SessionManagerGetInstance(&hNone), e_Qor_Status_EndedLifetime);
  T_Qor_UInt32 count = 0;
  EXPECT_EQ(Qor_SessionManagerGetSessionCount(&count), e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_SessionManagerIsSessionAlive(b), e_Qor_Status_EndedLifetime);
}

}  // namespace
