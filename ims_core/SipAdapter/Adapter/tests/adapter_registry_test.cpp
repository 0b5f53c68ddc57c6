// The registry of live SIP objects, reached through the adapter the
// ServiceManager holds, and the link-wait list: entries fire with 10 once
// the link is up, with 13 when their deadline passes while it is down, and
// elapsed time is measured on the monotonic clock.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controller_world.h"
#include "qor_sip_adapter_private.h"

namespace {

using controller_test::Entry;
using controller_test::World;

std::string Config() {
  return Entry("PrivateId", "alice@ims.example.net") + Entry("SipPort", "5070") +
         Entry("OutboundProxyPort", "5080");
}

// A started ServiceManager holding a fresh adapter context.
class AdapterWorld : public ::testing::Test {
 protected:
  // The world is built with the fixture, so its outcome is checked here first. The registry calls
  // take no adapter handle; they find the context through the manager, which is why it must be set
  // before a test uses them.
  void SetUp() override {
    ASSERT_EQ(e_Qor_Status_Success, world_.createStatus);
    ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterCreateContext(0, &adapter_));
    ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetSipAdapter(world_.manager, adapter_));
  }
  void TearDown() override {
    // Taken from the manager before it is destroyed, so the manager does not keep a handle to a
    // dead context.
    Qor_ServiceManagerSetSipAdapter(world_.manager, nullptr);
    Qor_SipAdapterDestroyContext(&adapter_);
  }
  World world_{Config()};
  T_Qor_HSipAdapter adapter_ = nullptr;
};

using Registry = AdapterWorld;

TEST_F(Registry, AnObjectIsListedAliveFromAddUntilRemove) {
  int call = 0;
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRegistryAdd(e_Qor_SipRegistry_Calls, &call));
  // Adding the same pointer twice is refused and leaves a single entry, as the count of 1 below
  // confirms.
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_StatusCode(Qor_SipRegistryAdd(e_Qor_SipRegistry_Calls, &call)));
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRegistryValidate(e_Qor_SipRegistry_Calls, &call));
  T_Qor_UInt8 alive = 0;
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRegistryGetValue(e_Qor_SipRegistry_Calls, &call, &alive));
  EXPECT_EQ(1, alive);
  // The value is a flag beside the entry: Add sets it to 1, and clearing it does not take the
  // object off the list, which still counts one and returns it at index 0.
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRegistrySetValue(e_Qor_SipRegistry_Calls, &call, 0));
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRegistryGetValue(e_Qor_SipRegistry_Calls, &call, &alive));
  EXPECT_EQ(0, alive);
  T_Qor_UInt32 count = 0;
  void* object = nullptr;
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRegistryGetCount(e_Qor_SipRegistry_Calls, &count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRegistryGetAt(e_Qor_SipRegistry_Calls, 0, &object));
  EXPECT_EQ(&call, object);
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRegistryRemove(e_Qor_SipRegistry_Calls, &call));
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_SipRegistryRemove(e_Qor_SipRegistry_Calls, &call)));
}

TEST_F(Registry, ListsAreSeparateAndOnlyTheirOwnObjectsValidate) {
  int request = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipRegistryAdd(e_Qor_SipRegistry_Requests, &request));
  T_Qor_UInt8 alive = 0;
  // The object is in the Requests list only. A valid list that lacks it answers InvalidHandle,
  // while 6 is no list at all and answers IllegalArgument.
  const struct {
    T_Qor_Status status;
    T_Qor_UInt32 list;
  } rows[] = {
      {e_Qor_Status_Success, e_Qor_SipRegistry_Requests},
      {e_Qor_Status_InvalidHandle, e_Qor_SipRegistry_Calls},
      {e_Qor_Status_InvalidHandle, e_Qor_SipRegistry_RegClients},
      {e_Qor_Status_IllegalArgument, 6},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.status, Qor_StatusCode(Qor_SipRegistryValidate(row.list, &request))) << row.list;
    EXPECT_EQ(row.status, Qor_StatusCode(Qor_SipRegistryGetValue(row.list, &request, &alive)))
        << row.list;
  }
  EXPECT_EQ(e_Qor_Status_UnknownFailure, Qor_StatusCode(Qor_SipRegistryAdd(2, &request)))
      << "list 2 stays empty";
  EXPECT_EQ(e_Qor_Status_Success, Qor_SipRegistryRemove(e_Qor_SipRegistry_Requests, &request));
}

// Uses no fixture, so no adapter is set in a manager: even a valid list and a valid object pointer
// get InvalidHandle.
TEST(RegistryWithoutAdapter, EveryOperationAnswersInvalidHandle) {
  int object = 0;
  T_Qor_UInt32 count = 0;
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_SipRegistryAdd(e_Qor_SipRegistry_Calls, &object)));
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_SipRegistryValidate(e_Qor_SipRegistry_Calls, &object)));
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_SipRegistryGetCount(e_Qor_SipRegistry_Calls, &count)));
}

// ---- Link-wait list ----------------------------------------------------------------

// The link state and the clock the list reads, set by the test.
struct Sources {
  // Atomic because the timer worker may read it while the test changes it. Being static, it
  // outlives a test, so LinkWait::SetUp resets it, and the clock with it.
  static std::atomic<bool>& Up() {
    static std::atomic<bool> up{true};
    return up;
  }
  // Milliseconds, moved only by the tests, so deadlines of a minute or a day pass without real
  // waiting.
  static std::atomic<T_Qor_UInt64>& Now() {
    static std::atomic<T_Qor_UInt64> now{1000};
    return now;
  }
  static T_Qor_Bool LinkUp(T_Qor_UserData) { return Up() ? 1 : 0; }
  static T_Qor_UInt64 Clock() { return Now(); }
};

struct Fired {
  std::mutex lock;
  std::vector<std::pair<T_Qor_Status, T_Qor_Bool>> calls;
  // May run on the timer worker, hence the lock around the list that the test thread counts.
  static void Record(T_Qor_UserData user, T_Qor_Status status, T_Qor_Bool down) {
    auto* fired = static_cast<Fired*>(user);
    std::lock_guard<std::mutex> guard(fired->lock);
    fired->calls.emplace_back(status, down);
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return calls.size();
  }
  // Waits (bounded) for the timer worker to have fired n entries.
  bool WaitFor(size_t n) {
    // At most 400 sleeps of 5 ms, about two seconds; the count is then read again so that a
    // timeout comes back as false.
    for (int i = 0; i < 400 && Count() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Count() >= n;
  }
};

class LinkWait : public AdapterWorld {
 protected:
  void SetUp() override {
    AdapterWorld::SetUp();
    Sources::Up() = true;
    Sources::Now() = 1000;
    // Needs the context made by the base SetUp, and must come before a test adds entries, so that
    // they are timed by the fake clock.
    Qor_SipTimerListUseSources(adapter_, Sources::LinkUp, nullptr, Sources::Clock);
  }
  // Lets the list evaluate now, as its timer or the link listener would.
  void Evaluate() { Qor_SipTimerListOnLinkChange(adapter_, 0, 1); }
  Fired fired_;
};

TEST_F(LinkWait, AnEntryAddedWhileTheLinkIsUpFiresWithSuccessWithoutWaitingForItsDeadline) {
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipTimerListAdd(adapter_, Fired::Record, &fired_, 0, 30000, &id));
  // The clock stands at 1000 and the deadline is 31000, so only the link being up can make the
  // entry fire. Evaluate is not called: the timer worker has to do it.
  ASSERT_TRUE(fired_.WaitFor(1));
  EXPECT_EQ(e_Qor_Status_Success, fired_.calls[0].first);
  EXPECT_EQ(0, fired_.calls[0].second);
  EXPECT_EQ(e_Qor_Status_NotFound, Qor_StatusCode(Qor_SipTimerListRemove(adapter_, id)))
      << "a fired entry stays listed";
}

TEST_F(LinkWait, WhileTheLinkIsDownEntriesFireAsTheirDeadlinesPassOrAllAtOnceWhenItComesBack) {
  // Taken down before the entries are added, otherwise they would fire with success at once.
  Sources::Up() = false;
  T_Qor_UInt16 first = 0, second = 0;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipTimerListAdd(adapter_, Fired::Record, &fired_, 0, 30000, &first));
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipTimerListAdd(adapter_, Fired::Record, &fired_, 0, 60000, &second));
  // At 1000 the deadlines are 31000 and 61000, so nothing is due yet.
  Evaluate();
  EXPECT_EQ(0u, fired_.Count());
  // The clock now reads 31000: the first deadline is just reached, which already counts as passed,
  // and the second still has 30000 ms to go.
  Sources::Now() += 30000;
  Evaluate();
  // Read without WaitFor, so this relies on due entries having fired by the time Evaluate returns.
  ASSERT_EQ(1u, fired_.Count());
  EXPECT_EQ(e_Qor_Status_Timeout, fired_.calls[0].first);
  EXPECT_EQ(1, fired_.calls[0].second);
  // The clock stays at 31000, so the second entry fires because of the link and reports success,
  // not a timeout.
  Sources::Up() = true;
  Evaluate();
  ASSERT_EQ(2u, fired_.Count());
  EXPECT_EQ(e_Qor_Status_Success, fired_.calls[1].first);
}

// Time spent is read from the monotonic clock: a list armed for more than a
// day still counts the whole day against its deadlines.
TEST_F(LinkWait, ADayOfWaitingCountsInFullAgainstADeadline) {
  Sources::Up() = false;
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_SipTimerListAdd(adapter_, Fired::Record, &fired_, 0, 30000, &id));
  Evaluate();
  // This is 86401000 ms. If whole days were dropped from the elapsed time, only 1000 ms would
  // remain, less than the 30000 ms deadline, and the entry would not fire.
  Sources::Now() += 24ull * 3600 * 1000 + 1000;
  Evaluate();
  ASSERT_EQ(1u, fired_.Count());
  EXPECT_EQ(e_Qor_Status_Timeout, fired_.calls[0].first);
}

TEST_F(LinkWait, RemovingAnUnknownIdAnswersNotFoundAndTheLinkStateIsReported) {
  EXPECT_EQ(e_Qor_Status_NotFound, Qor_StatusCode(Qor_SipTimerListRemove(adapter_, 65000)));
  // Starts as the opposite of the expected answer, so the check fails if the call writes nothing.
  T_Qor_Bool down = 1;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterIsLinkDown(adapter_, &down));
  EXPECT_EQ(0, down);
  Sources::Up() = false;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterIsLinkDown(adapter_, &down));
  EXPECT_EQ(1, down);
}

}  // namespace
