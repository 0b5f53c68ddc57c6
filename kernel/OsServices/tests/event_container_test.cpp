// The listener registry: ids, call order, private copies of callback
// records, and listeners that add, remove, notify or destroy from inside a
// notification.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qor_event_container.h"

namespace {

// A listener's callback record: the registry copies it byte for byte.
struct Listener {
  char name;
  std::function<void()>* action;  // run when notified, may be null
};

struct Journal {
  std::string calls;  // names in the order they were notified
};

// Passed to Notify as the function to run for each listener. pArgument is the Journal given to
// Notify and pRecord is the registry's copy of the Listener. The name is written before the action
// runs, so the names from a nested notification follow the listener that started it, and a
// listener that removes itself still appears in the journal.
void Dispatch(void* pArgument, void* pRecord, T_Qor_UserData) {
  const Listener* listener = static_cast<const Listener*>(pRecord);
  static_cast<Journal*>(pArgument)->calls += listener->name;
  if (listener->action != nullptr) (*listener->action)();
}

class EventContainerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Qor_EventContainerCreate(&registry), e_Qor_Status_Success); }
  void TearDown() override { Qor_EventContainerDestroy(&registry); }

  // The id works both ways: 0 asks the registry for a new one, any other value re-registers under
  // that id, and the value the call leaves behind is returned. The journal's address goes in as
  // user data, which the replacement test reads back.
  T_Qor_UInt16 Add(char name, std::function<void()>* action = nullptr, T_Qor_UInt16 id = 0) {
    Listener record{name, action};  // on the stack: the registry must copy it
    EXPECT_EQ(Qor_EventContainerAddListener(registry, &record, sizeof(record), &journal, &id),
              e_Qor_Status_Success);
    return id;
  }
  // Clears the journal first, so the result covers this pass alone, together with any nested pass
  // that writes to the same journal.
  std::string Notify() {
    journal.calls.clear();
    EXPECT_EQ(Qor_EventContainerNotify(registry, Dispatch, &journal), e_Qor_Status_Success);
    return journal.calls;
  }
  T_Qor_UInt32 Count() {
    T_Qor_UInt32 count = 0;
    EXPECT_EQ(Qor_EventContainerGetCount(registry, &count), e_Qor_Status_Success);
    return count;
  }

  T_Qor_EventContainer registry = nullptr;
  Journal journal;
};

TEST_F(EventContainerTest, ListenersGetIdsFromOneAndAreCalledInOrderOfRegistration) {
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(Notify(), "");
  EXPECT_EQ(Add('a'), 1);
  EXPECT_EQ(Add('b'), 2);
  EXPECT_EQ(Add('c'), 3);
  EXPECT_EQ(Notify(), "abc");
  EXPECT_EQ(Count(), 3u);
}

TEST_F(EventContainerTest, ReRegisteringUnderAnIdReplacesTheListenerAndMovesItLast) {
  Add('a');
  Add('b');
  Add('c');
  // Id 2 belongs to 'b'. Its entry leaves the middle and the new one goes to the end, so a, b, c
  // becomes a, c, B under the same three ids.
  EXPECT_EQ(Add('B', nullptr, 2), 2);
  EXPECT_EQ(Notify(), "acB");

  T_Qor_UInt16 id = 0;
  void* record = nullptr;
  T_Qor_UserData user = nullptr;
  // The argument 2 is a position counted from zero, not an id; that the entry found there also has
  // id 2 is a coincidence of this setup.
  ASSERT_EQ(Qor_EventContainerGetListenerAt(registry, 2, &id, &record, &user),
            e_Qor_Status_Success);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(static_cast<Listener*>(record)->name, 'B');
  EXPECT_EQ(user, &journal);
}

TEST_F(EventContainerTest, UnknownIdsAreRefusedAndNothingIsAdded) {
  Add('a');
  Listener record{'x', nullptr};
  // Only 'a' is registered, so 7 is an id that the registry never handed out; a caller cannot
  // choose its own.
  T_Qor_UInt16 id = 7;
  EXPECT_EQ(Qor_EventContainerAddListener(registry, &record, sizeof(record), nullptr, &id),
            e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_EventContainerRemoveListener(registry, 7), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Notify(), "a");
  // Back to 0, so that the null pointer is the only thing wrong with the next call and an unknown
  // id cannot be the reason for refusal.
  id = 0;
  EXPECT_EQ(Qor_EventContainerAddListener(registry, nullptr, 4, nullptr, &id),
            e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_EventContainerAddListener(registry, &record, sizeof(record), nullptr, nullptr),
            e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_EventContainerNotify(registry, nullptr, &journal), e_Qor_Status_NullPointer);
}

TEST_F(EventContainerTest, IdsNeverRepeatAnIdInUseNorTakeZeroAfterTheCounterWraps) {
  T_Qor_UInt16 first = Add('a');
  T_Qor_UInt16 second = Add('b');
  // Churn through the whole 16-bit range twice while 'a' and 'b' stay.
  for (int i = 0; i < 2 * 65536; ++i) {
    // The 131072 rounds exceed the 65536 values of a 16-bit id, so the numbering has to come round
    // to 0 and to the ids of 'a' and 'b' and step over them. Each 'x' is removed at once, which
    // keeps at most three listeners registered.
    T_Qor_UInt16 id = Add('x');
    ASSERT_NE(id, 0);
    ASSERT_NE(id, first);
    ASSERT_NE(id, second);
    ASSERT_EQ(Qor_EventContainerRemoveListener(registry, id), e_Qor_Status_Success);
  }
  // Removing by the first id must still hit 'a' after the churn, which leaves only 'b' to be
  // called.
  EXPECT_EQ(Qor_EventContainerRemoveListener(registry, first), e_Qor_Status_Success);
  EXPECT_EQ(Notify(), "b");
}

TEST_F(EventContainerTest, AListenerRemovingItselfIsNotCalledAgainAndTheOthersStillAre) {
  T_Qor_UInt16 selfId = 0;
  // Captures by reference because the id is known only once Add has returned, after this function
  // has been built. The registry copies just the pointer inside the record, so the function object
  // itself must outlive the notifications.
  std::function<void()> removeSelf = [&] {
    EXPECT_EQ(Qor_EventContainerRemoveListener(registry, selfId), e_Qor_Status_Success);
    // Mid-notification, position 0 already skips the removed listener.
    T_Qor_UInt16 id = 0;
    void* record = nullptr;
    T_Qor_UserData user = nullptr;
    ASSERT_EQ(Qor_EventContainerGetListenerAt(registry, 0, &id, &record, &user),
              e_Qor_Status_Success);
    EXPECT_EQ(static_cast<Listener*>(record)->name, 'b');
  };
  selfId = Add('a', &removeSelf);
  Add('b');
  Add('c');
  // The 'a' is there because its name was written before it removed itself; 'b' and 'c' must not
  // be skipped when the entry before them goes.
  EXPECT_EQ(Notify(), "abc");
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(Notify(), "bc");
}

TEST_F(EventContainerTest, AListenerRemovedByAnEarlierOneInTheSamePassIsSkipped) {
  T_Qor_UInt16 victim = 0;
  std::function<void()> removeOther = [&] { Qor_EventContainerRemoveListener(registry, victim); };
  Add('a', &removeOther);
  // Set before the first Notify, so removeOther sees the id of 'b' when it runs. In the second
  // pass that id is already gone and the refused removal changes nothing.
  victim = Add('b');
  Add('c');
  EXPECT_EQ(Notify(), "ac");
  EXPECT_EQ(Notify(), "ac");
}

TEST_F(EventContainerTest, AListenerAddedDuringANotificationIsCalledFromTheNextOne) {
  bool added = false;
  // 'a' runs in both passes; the flag keeps it from registering a second 'n'.
  std::function<void()> addOne = [&] {
    if (!added) Add('n');
    added = true;
  };
  Add('a', &addOne);
  Add('b');
  EXPECT_EQ(Notify(), "ab");
  EXPECT_EQ(Notify(), "abn");
}

TEST_F(EventContainerTest, RemovingAllDuringANotificationSkipsTheRestOfThePass) {
  std::function<void()> removeAll = [&] {
    EXPECT_EQ(Qor_EventContainerRemoveAllListeners(registry), e_Qor_Status_Success);
  };
  Add('a', &removeAll);
  Add('b');
  EXPECT_EQ(Notify(), "a");
  EXPECT_EQ(Count(), 0u);
  // The registry stays usable after being emptied in the middle of a pass, and the same call also
  // empties it when no pass is running.
  Add('c');
  Add('d');
  EXPECT_EQ(Qor_EventContainerRemoveAllListeners(registry), e_Qor_Status_Success);
  EXPECT_EQ(Notify(), "");
}

TEST_F(EventContainerTest, ANestedNotificationDoesNotPurgeEntriesTheOuterPassStillWalks) {
  // 'a' removes 'b' and notifies again from inside; the outer pass must still
  // reach 'c' at its own position and never 'b'.
  T_Qor_UInt16 victim = 0;
  int depth = 0;
  std::function<void()> removeAndNest = [&] {
    // The nested pass calls 'a' again; returning here at the second entry stops the recursion.
    if (depth++ > 0) return;
    Qor_EventContainerRemoveListener(registry, victim);
    EXPECT_EQ(Qor_EventContainerNotify(registry, Dispatch, &journal), e_Qor_Status_Success);
  };
  Add('a', &removeAndNest);
  victim = Add('b');
  Add('c');
  // The outer pass calls 'a', which removes 'b'; the nested pass then calls 'a' and 'c', and the
  // outer one goes on to 'c', giving a, a, c, c. If the nested pass dropped the entry of 'b' when
  // it ended, 'c' would move up a position under the outer walk.
  EXPECT_EQ(Notify(), "aacc");
  EXPECT_EQ(Count(), 2u);
}

TEST(EventContainerLifecycle, DestroyFromInsideItsOwnNotificationFreesItWhenThePassEnds) {
  T_Qor_EventContainer registry = nullptr;
  ASSERT_EQ(Qor_EventContainerCreate(&registry), e_Qor_Status_Success);
  // Destroy sets the handle it is given to null, so it gets a copy while registry keeps the value
  // for the calls that follow.
  T_Qor_EventContainer handle = registry;
  std::function<void()> destroy = [&] {
    EXPECT_EQ(Qor_EventContainerDestroy(&handle), e_Qor_Status_Success);
    EXPECT_EQ(handle, nullptr);
  };
  Journal journal;
  Listener first{'a', &destroy}, second{'b', nullptr};
  T_Qor_UInt16 id = 0;
  Qor_EventContainerAddListener(registry, &first, sizeof(first), nullptr, &id);
  // The first registration wrote its id here. Without the reset the second call would re-register
  // under that id and replace 'a'.
  id = 0;
  Qor_EventContainerAddListener(registry, &second, sizeof(second), nullptr, &id);
  // The sanitizer build reports any use after the free, or a leak.
  EXPECT_EQ(Qor_EventContainerNotify(registry, Dispatch, &journal), e_Qor_Status_Success);
  // 'b' is still called: destroying during a pass does not cut it short, whereas removing all
  // listeners does.
  EXPECT_EQ(journal.calls, "ab");
}

TEST(EventContainerLifecycle, DestroyWithADeferredNotificationPendingWaitsForItsEnd) {
  T_Qor_EventContainer registry = nullptr;
  ASSERT_EQ(Qor_EventContainerCreate(&registry), e_Qor_Status_Success);
  T_Qor_EventContainer handle = registry;
  // Counts one deferred notification as outstanding. Destroy then clears the caller's handle but
  // only marks the registry, which is why the queries below may still use the other copy.
  ASSERT_EQ(Qor_EventContainerChangePendingCount(registry, 1), e_Qor_Status_Success);
  EXPECT_EQ(Qor_EventContainerDestroy(&handle), e_Qor_Status_Success);
  EXPECT_EQ(handle, nullptr);
  T_Qor_Bool pending = 0;
  T_Qor_UInt16 count = 0;
  EXPECT_EQ(Qor_EventContainerIsDestroyPending(registry, &pending), e_Qor_Status_Success);
  EXPECT_EQ(Qor_EventContainerGetPendingCount(registry, &count), e_Qor_Status_Success);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Qor_EventContainerEndDeferred(registry, nullptr), e_Qor_Status_Success);  // frees it
}

TEST(EventContainerHandles, ANullRegistryIsRefusedEverywhere) {
  T_Qor_UInt16 id = 0;
  T_Qor_UInt32 count = 0;
  T_Qor_Bool flag = 0;
  T_Qor_Mutex mutex = nullptr;
  void* record = nullptr;
  T_Qor_UserData user = nullptr;
  Listener l{'a', nullptr};
  // Each call gets usable values for its other arguments, so the null registry is the only reason
  // left to refuse, and all must give the same status.
  const T_Qor_Status refused[] = {
      Qor_EventContainerAddListener(nullptr, &l, sizeof(l), nullptr, &id),
      Qor_EventContainerRemoveListener(nullptr, 1),
      Qor_EventContainerNotify(nullptr, Dispatch, nullptr),
      Qor_EventContainerGetCount(nullptr, &count),
      Qor_EventContainerGetListenerAt(nullptr, 0, &id, &record, &user),
      Qor_EventContainerRemoveAllListeners(nullptr),
      Qor_EventContainerIsDestroyPending(nullptr, &flag),
      Qor_EventContainerGetMutex(nullptr, &mutex),
      Qor_EventContainerGetPendingCount(nullptr, &id),
      Qor_EventContainerChangePendingCount(nullptr, 1)};
  for (T_Qor_Status status : refused) EXPECT_EQ(status, e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_EventContainerCreate(nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_EventContainerDestroy(nullptr), e_Qor_Status_NullPointer);
  T_Qor_EventContainer none = nullptr;
  EXPECT_EQ(Qor_EventContainerDestroy(&none), e_Qor_Status_Success);
}

}  // namespace
