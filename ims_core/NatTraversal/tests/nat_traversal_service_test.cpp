// The NAT traversal service: discoveries at once and queued, against coturn
// on loopback, its answers on a stopped or unreachable server, and the
// keep-alive entries with their period timer seen through the timer hooks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qor_nat_traversal.h"
#include "qor_nat_traversal_private.h"
#include "qor_socket.h"
#include "qor_timer.h"
#include "stun_test_peer.h"
#include "wait_until.h"

namespace {

// Owns one string handle for the length of a scope. The server and address structs in these tests
// hold only the handle, so a Text must outlive every struct made from it.
struct Text {
  explicit Text(const char* p) { Qor_StringCreateFromAscii(p, &h); }
  ~Text() { Qor_StringDestroy(&h); }
  T_Qor_HString h = nullptr;
};

// Asks for the size first, then converts into a buffer of that size. Returning through c_str()
// cuts the text at the first zero byte, so a terminator or padding counted in the size cannot
// spoil a comparison with a literal.
std::string Ascii(T_Qor_HString h) {
  if (h == nullptr) return "(null)";
  T_Qor_UInt32 size = 0;
  Qor_StringGetAsciiSize(h, &size);
  std::string s(size, '\0');
  Qor_StringConvertStringToAsciiQuiet(h, &s[0]);
  return s.c_str();
}

// The timer hooks' view: how often the keep-alive timer started and stopped.
struct Hooks {
  // Atomic because the hooks can run on the timer worker while the test thread reads the counts.
  std::atomic<int> starts{0}, stops{0};
  std::atomic<T_Qor_Timer> last{nullptr};
};

// The socket component and timer service are made once and shared by the tests, while the STUN
// service starts and stops around each one. The id checks depend on that restart: they expect the
// first keep-alive entry of a test to get id 1.
class NatTraversal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With a repeated run in one process the suite set-up comes round again; the components from
    // the first round are then kept.
    if (s_hSockets != nullptr) return;
    ASSERT_EQ(Qor_SocketsCreate(&s_hSockets), e_Qor_Status_Success);
    // The slot is passed by address, which stays valid because the handle is a static member.
    Qor_SocketsUseSlot(&s_hSockets);
    ASSERT_EQ(Qor_TimerServiceCreate(&s_hTimers), e_Qor_Status_Success);
    Qor_TimerServiceUseSlot(&s_hTimers);
  }
  void SetUp() override {
    // Installed before the service starts, so no timer start goes uncounted. The lambdas capture
    // nothing and so convert to plain function pointers; the counters reach them through the user
    // pointer.
    Qor_TimerServiceSetHooks(
        s_hTimers,
        [](T_Qor_UserData u, T_Qor_Timer t) {
          static_cast<Hooks*>(u)->starts++;
          static_cast<Hooks*>(u)->last = t;
        },
        [](T_Qor_UserData u, T_Qor_Timer) { static_cast<Hooks*>(u)->stops++; }, &m_hooks);
    ASSERT_EQ(Qor_StunStart(), e_Qor_Status_Success);
  }
  // The service stops before the hooks are taken out, because m_hooks dies with the fixture. The
  // status of the stop is ignored: tests that stopped the service themselves get a refusal here.
  void TearDown() override {
    Qor_StunStop();
    Qor_TimerServiceSetHooks(s_hTimers, nullptr, nullptr, nullptr);
  }
  // Names one server and leaves the alternate empty. The result borrows the handle from name.
  T_Qor_StunServers Servers(const Text& name, T_Qor_UInt16 port) {
    return {name.h, port, nullptr, 0};
  }

  static inline T_Qor_SocketComponent s_hSockets = nullptr;
  static inline T_Qor_TimerService s_hTimers = nullptr;
  Hooks m_hooks;
};

// ---- Discoveries ----

TEST_F(NatTraversal, LoopbackWithoutNatIsOpen) {
  Coturn coturn;
  if (!coturn.Ready()) GTEST_SKIP() << "coturn is not installed or did not start";
  Text server("127.0.0.1"), local("127.0.0.1");
  const T_Qor_StunServers servers = Servers(server, coturn.Port());
  T_Qor_StunResult result = {};
  ASSERT_EQ(Qor_StunDiscover(&servers, kQorStunModeFull, local.h, 0, &result),
            e_Qor_Status_Success);
  // Open needs two things: the mapped address is the host's own, and coturn's answer from its
  // other address and port gets through. Loopback gives both.
  EXPECT_EQ(result.eNatType, e_Qor_NatTypeOpen);
  EXPECT_EQ(Ascii(result.hMappedAddress), "127.0.0.1");
  // The result repeats the local port that was asked for. Port 0 leaves the choice to the system,
  // and the port it picked is not reported here.
  EXPECT_EQ(result.usLocalPort, 0);
  Qor_StunResultClear(&result);
}

// Forged answers from another socket, as fast as they go, beside coturn's.
class Forger {
 public:
  // The thread starts in the constructor, so forgeries may already wait at the port when the
  // discovery opens it. The destructor sets the flag and joins, which ends them with the scope.
  explicit Forger(T_Qor_UInt16 target) : m_thread([this, target] { Run(target); }) {}
  ~Forger() {
    m_stop = true;
    m_thread.join();
  }

 private:
  void Run(T_Qor_UInt16 target) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    T_Qor_StunMessage m = {};
    m.usMsgType = kQorStunBindingResponse;
    m.bHasMappedAddress = 1;
    // Port 9 and an address other than loopback: if one forgery were believed, the checks of the
    // mapped address and port would fail.
    m.MappedAddress = {0, 1, 9, 0x01020304};
    uint8_t bytes[kQorStunEncodeBuffer];
    while (!m_stop) {
      // The first byte of an id carries the test number, so each forgery looks like an answer to
      // one of the four tests. The rest of the id stays zero.
      for (int test : {1, 2, 3, 10}) {
        m.aucId[0] = static_cast<uint8_t>(test);
        const T_Qor_UInt32 n = Qor_StunEncode(&m, bytes, sizeof bytes, 0);
        // Each forgery goes out three times: whole, with its last attribute cut short by 3 bytes,
        // and as 19 bytes, one less than a STUN header. Four tests make that 12 datagrams a round.
        for (T_Qor_UInt32 cut : {n, n - 3, 19u}) {
          sendto(fd, bytes, cut, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fd);
  }
  // Declared before m_thread: members are initialised in this order, and the thread reads the flag
  // as soon as it runs.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST_F(NatTraversal, MappedAddressModeAnswersTheLocalEndDespiteForgeries) {
  Coturn coturn;
  if (!coturn.Ready()) GTEST_SKIP() << "coturn is not installed or did not start";
  Text server("127.0.0.1"), local("127.0.0.1");
  const T_Qor_StunServers servers = Servers(server, coturn.Port());
  // A fixed local port, unlike the 0 in other tests, because the forger must know where to aim.
  const T_Qor_UInt16 port = static_cast<T_Qor_UInt16>(coturn.Port() + 5000);
  for (T_Qor_UInt32 mode : {kQorStunModeMappedAddress, kQorStunModeFull}) {
    Forger forger(port);
    T_Qor_StunResult result = {};
    ASSERT_EQ(Qor_StunDiscover(&servers, mode, local.h, port, &result), e_Qor_Status_Success);
    // The mapped-address mode ends without classifying the NAT, so its type stays unknown even on
    // a network that the full mode calls open.
    EXPECT_EQ(result.eNatType, mode == kQorStunModeFull ? e_Qor_NatTypeOpen : e_Qor_NatTypeUnknown);
    EXPECT_EQ(Ascii(result.hMappedAddress), "127.0.0.1");
    EXPECT_EQ(result.usMappedPort, port);
    EXPECT_EQ(result.usLocalPort, port);
    Qor_StunResultClear(&result);
  }
}

struct Outcome {
  std::mutex lock;
  std::vector<std::string> seen;  // "status type mapped", in order of callbacks
};

// Turns each callback into one line of text while the result is at hand, so no handle is kept
// after it returns. A null result becomes "none".
void Collect(T_Qor_Status status, T_Qor_UserData user, const T_Qor_StunResult* pResult) {
  Outcome* o = static_cast<Outcome*>(user);
  std::lock_guard<std::mutex> g(o->lock);
  o->seen.push_back(std::to_string(status) + " " +
                    (pResult
                         ? std::to_string(pResult->eNatType) + " " + Ascii(pResult->hMappedAddress)
                         : std::string("none")));
}

TEST_F(NatTraversal, QueuedDiscoveriesAnswerInTurnThroughTheCallback) {
  Coturn coturn;
  if (!coturn.Ready()) GTEST_SKIP() << "coturn is not installed or did not start";
  Text server("127.0.0.1"), local("127.0.0.1");
  const T_Qor_StunServers servers = Servers(server, coturn.Port());
  Outcome outcome;
  ASSERT_EQ(Qor_StunDiscoverAsync(&servers, kQorStunModeFull, local.h, 0, &outcome, Collect),
            e_Qor_Status_Success);
  ASSERT_EQ(
      Qor_StunDiscoverAsync(&servers, kQorStunModeMappedAddress, local.h, 0, &outcome, Collect),
      e_Qor_Status_Success);
  // The lock is taken for each look, since the callbacks append from another thread. Waiting for
  // both also keeps outcome alive until the last one has come.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(outcome.lock);
    return outcome.seen.size() == 2;
  }));
  // Status, then NAT type: 10 is success, 0 is open from the full mode, and 7 is unknown from the
  // mapped-address mode. The differing types prove that the answers kept the order of the
  // requests.
  EXPECT_EQ(outcome.seen[0], "10 0 127.0.0.1");
  EXPECT_EQ(outcome.seen[1], "10 7 127.0.0.1");
}

// The owner's callback takes the ServiceManager's mutex, which another thread
// may hold while it calls into the service: that thread must get the service
// lock while the callback runs.
struct LockSeenFromCallback {
  std::atomic<bool> called{false};
  std::atomic<bool> otherThreadLocked{false};
};

// Stays inside the callback until a second thread has had the service lock. That thread is
// detached, not joined: if the service held its lock during the callback, a join would never
// return.
void TryTheLockFromAnotherThread(T_Qor_Status, T_Qor_UserData user, const T_Qor_StunResult*) {
  auto* seen = static_cast<LockSeenFromCallback*>(user);
  std::thread([seen] {
    Qor_MutexGuard guard(Qor_StunLock());
    seen->otherThreadLocked = true;
  }).detach();
  WaitUntil([&] { return seen->otherThreadLocked.load(); });
  // Set last, so once the test sees it, the attempt is over and otherThreadLocked holds its
  // outcome.
  seen->called = true;
}

TEST_F(NatTraversal, TheResultCallbackRunsWithTheServiceLockFree) {
  Coturn coturn;
  if (!coturn.Ready()) GTEST_SKIP() << "coturn is not installed or did not start";
  Text server("127.0.0.1"), local("127.0.0.1");
  const T_Qor_StunServers servers = Servers(server, coturn.Port());
  static LockSeenFromCallback seen;  // the helper thread may outlive a failing test
  ASSERT_EQ(Qor_StunDiscoverAsync(&servers, kQorStunModeMappedAddress, local.h, 0, &seen,
                                  TryTheLockFromAnotherThread),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return seen.called.load(); }));
  EXPECT_TRUE(seen.otherThreadLocked);
}

TEST_F(NatTraversal, StopAnswersQueuedAndRunningDiscoveriesWithoutResult) {
  Text server("127.0.0.1"), local("127.0.0.1");
  const T_Qor_StunServers servers = Servers(server, 9);  // nobody answers there
  Outcome outcome;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Qor_StunDiscoverAsync(&servers, kQorStunModeFull, local.h, 0, &outcome, Collect),
              e_Qor_Status_Success);
  }
  // Gives the first discovery time to begin, so the stop meets one running and two queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double start = NowMs();
  EXPECT_EQ(Qor_StunStop(), e_Qor_Status_Success);
  // An unanswered test takes eleven seconds to run out, so staying under two shows that the stop
  // breaks off the running discovery.
  EXPECT_LT(NowMs() - start, 2000.0);
  // Read without the lock, because the stop must have delivered all three callbacks before it
  // returned. 11 is the unknown-failure status.
  EXPECT_EQ(outcome.seen, std::vector<std::string>(3, "11 none"));
}

TEST_F(NatTraversal, ServerChoiceAndRefusals) {
  Text empty(""), loopback("127.0.0.1"), local("127.0.0.1");
  T_Qor_StunResult result = {};
  // Neither name resolves: 11 at once, nothing queued.
  T_Qor_StunServers none = {empty.h, 0, empty.h, 0};
  EXPECT_EQ(Qor_StunDiscover(&none, kQorStunModeFull, local.h, 0, &result),
            e_Qor_Status_UnknownFailure);
  // The user pointer is null and Collect would use it, so a refused request must report through
  // its return value alone and never call back.
  EXPECT_EQ(Qor_StunDiscoverAsync(&none, kQorStunModeFull, local.h, 0, nullptr, Collect),
            e_Qor_Status_UnknownFailure);
  // Missing arguments.
  T_Qor_StunServers servers = {loopback.h, 0, nullptr, 0};
  EXPECT_EQ(Qor_StunDiscover(nullptr, 0, local.h, 0, &result), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StunDiscover(&servers, 0, nullptr, 0, &result), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StunDiscoverAsync(&servers, 0, local.h, 0, nullptr, nullptr),
            e_Qor_Status_InvalidHandle);
  // Stopped service.
  Qor_StunStop();
  // After a stop every call below gets the same refusal, a second stop included.
  EXPECT_EQ(Qor_StunDiscover(&servers, 0, local.h, 0, &result), e_Qor_Status_InvalidHandle);
  T_Qor_UInt8 id = 0;
  T_Qor_StunKeepAliveAddress address = {};
  EXPECT_EQ(Qor_StunAddKeepAlive(&address, nullptr, nullptr, &id), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StunRemoveKeepAlive(1), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StunStop(), e_Qor_Status_InvalidHandle);
}

TEST_F(NatTraversal, AlternateServerServesWhenTheFirstDoesNotResolve) {
  Coturn coturn;
  if (!coturn.Ready()) GTEST_SKIP() << "coturn is not installed or did not start";
  Text empty(""), loopback("127.0.0.1"), local("127.0.0.1");
  // The two entries have different ports, so success needs the alternate's own port as well as its
  // name.
  const T_Qor_StunServers servers = {empty.h, 1, loopback.h, coturn.Port()};
  T_Qor_StunResult result = {};
  ASSERT_EQ(Qor_StunDiscover(&servers, kQorStunModeMappedAddress, local.h, 0, &result),
            e_Qor_Status_Success);
  EXPECT_EQ(Ascii(result.hMappedAddress), "127.0.0.1");
  Qor_StunResultClear(&result);
}

// ---- Keep-alive entries ----

// What an owner heard, from the timer worker.
struct Calls {
  std::mutex lock;
  std::vector<std::string> seen;  // "id user remote:port"
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return seen.size();
  }
  // Returns a copy, so a test can index it while the timer worker goes on appending.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> guard(lock);
    return seen;
  }
};

void KeepAlive(T_Qor_UInt8 id, const T_Qor_StunKeepAliveAddress* a, T_Qor_UserData user) {
  auto* calls = static_cast<Calls*>(user);
  // The id test registers its entries without a user pointer.
  if (calls == nullptr) return;
  std::lock_guard<std::mutex> guard(calls->lock);
  calls->seen.push_back(std::to_string(id) + " " + Ascii(a->hRemoteAddress) + ":" +
                        std::to_string(a->usRemotePort));
}

TEST_F(NatTraversal, KeepAliveEntriesAreCalledOncePerPeriodAndTheLastRemovalStopsTheTimer) {
  Text remote("192.0.2.1"), local("10.0.0.1");
  T_Qor_StunKeepAliveAddress address = {5060, 5061, remote.h, local.h};
  Calls a, b;
  T_Qor_UInt8 idA = 0, idB = 0;
  ASSERT_EQ(Qor_StunAddKeepAliveEvery(&address, 100, &a, KeepAlive, &idA), e_Qor_Status_Success);
  EXPECT_EQ(m_hooks.starts.load(), 1);
  ASSERT_EQ(Qor_StunAddKeepAliveEvery(&address, 100, &b, KeepAlive, &idB), e_Qor_Status_Success);
  EXPECT_EQ(m_hooks.starts.load(), 1);  // the timer already ticks at that period
  EXPECT_EQ(idA, 1);
  EXPECT_EQ(idB, 2);

  // Each tick calls the entries, then starts the timer again: a tick, and
  // the next.
  ASSERT_TRUE(WaitUntil(
      [&] { return a.Count() >= 2 && b.Count() >= 2 && m_hooks.starts.load() >= 3; }));
  EXPECT_EQ(a.Seen()[0], "1 192.0.2.1:5060");
  EXPECT_EQ(b.Seen()[1], "2 192.0.2.1:5060");

  // Taken as a base, so the checks below count only the stops caused by the removals.
  const int stops = m_hooks.stops.load();
  EXPECT_EQ(Qor_StunRemoveKeepAlive(idA), e_Qor_Status_Success);
  EXPECT_EQ(m_hooks.stops.load(), stops);
  // An id that has been removed is reported as not subscribed, and the timer is left alone.
  EXPECT_EQ(Qor_StunRemoveKeepAlive(idA), e_Qor_Status_NotSubscribed);
  EXPECT_EQ(Qor_StunRemoveKeepAlive(idB), e_Qor_Status_Success);
  EXPECT_EQ(m_hooks.stops.load(), stops + 1);
}

// The timer ticks at the shortest period; an entry of a longer period is
// called at its own pace, and the default period keeps a NAT's 30 s UDP
// binding open.
TEST_F(NatTraversal, EachKeepAliveEntryKeepsItsOwnPeriod) {
  T_Qor_StunKeepAliveAddress address = {};
  Calls fast, slow, standard;
  T_Qor_UInt8 id = 0;
  ASSERT_EQ(Qor_StunAddKeepAliveEvery(&address, 500, &slow, KeepAlive, &id), e_Qor_Status_Success);
  // Added after the 500 ms entry on purpose: the running timer has to change to the shorter
  // period.
  ASSERT_EQ(Qor_StunAddKeepAliveEvery(&address, 100, &fast, KeepAlive, &id), e_Qor_Status_Success);
  ASSERT_EQ(Qor_StunAddKeepAlive(&address, &standard, KeepAlive, &id), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return slow.Count() >= 2; }));
  // The second slow call comes after about 1000 ms, when the fast entry has had about ten. Six
  // leaves room for late ticks, and the limit of three catches a slow entry called on every tick.
  EXPECT_GE(fast.Count(), 6u);
  EXPECT_LE(slow.Count(), 3u);
  EXPECT_EQ(standard.Count(), 0u);
  EXPECT_LT(kQorStunKeepAlivePeriodMs, 30000u);
  // A period of 50 ms is refused, while the 100 ms used above is accepted.
  EXPECT_EQ(Qor_StunAddKeepAliveEvery(&address, 50, &fast, KeepAlive, &id),
            e_Qor_Status_IllegalArgument);
}

TEST_F(NatTraversal, KeepAliveIdsSkipZeroAndIdsInUse) {
  T_Qor_StunKeepAliveAddress address = {};
  std::vector<T_Qor_UInt8> ids(256);
  ASSERT_EQ(Qor_StunAddKeepAlive(&address, nullptr, KeepAlive, &ids[0]), e_Qor_Status_Success);
  // The 254 rounds hand out ids 2 to 255 and free each at once, so only id 1 is in use when the
  // counter wraps. The next id then passes over 0 and 1.
  for (int i = 1; i < 255; ++i) {
    ASSERT_EQ(Qor_StunAddKeepAlive(&address, nullptr, KeepAlive, &ids[i]), e_Qor_Status_Success);
    ASSERT_EQ(Qor_StunRemoveKeepAlive(ids[i]), e_Qor_Status_Success);
  }
  // The counter is at 255 and entry 1 still lives: the next ids are 2 and 3.
  T_Qor_UInt8 next = 0;
  ASSERT_EQ(Qor_StunAddKeepAlive(&address, nullptr, KeepAlive, &next), e_Qor_Status_Success);
  EXPECT_EQ(next, 2);
  ASSERT_EQ(Qor_StunAddKeepAlive(&address, nullptr, KeepAlive, &next), e_Qor_Status_Success);
  EXPECT_EQ(next, 3);
}

TEST_F(NatTraversal, AnEntryRemovedByAnEarlierOwnerIsNotCalled) {
  // Static so that the callback, which may capture nothing, can still reach the victim's id.
  static T_Qor_UInt8 s_victim = 0, s_first = 0;
  Calls victim;
  T_Qor_StunKeepAliveAddress address = {};
  std::atomic<T_Qor_UInt8> first{1};
  // The first owner takes the victim away, then says it was called.
  ASSERT_EQ(Qor_StunAddKeepAliveEvery(
                &address, 100, &first,
                [](T_Qor_UInt8, const T_Qor_StunKeepAliveAddress*, T_Qor_UserData user) {
                  // Calls the service from inside a keep-alive callback, so the walk over the
                  // entries must bear a removal while it runs. On later ticks the id is already
                  // gone and the refusal is ignored.
                  Qor_StunRemoveKeepAlive(s_victim);
                  *static_cast<std::atomic<T_Qor_UInt8>*>(user) = 0;
                },
                &s_first),
            e_Qor_Status_Success);
  ASSERT_EQ(Qor_StunAddKeepAliveEvery(&address, 100, &victim, KeepAlive, &s_victim),
            e_Qor_Status_Success);
  // The flag drops only after the removal. The victim has the same period and was added second, so
  // without the removal it would be due in this same tick.
  ASSERT_TRUE(WaitUntil([&] { return first == 0; }));
  EXPECT_EQ(victim.Count(), 0u);
}

}  // namespace
