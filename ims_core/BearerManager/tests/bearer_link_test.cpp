// The bearer manager on the real link monitor: a cellular veth link in a
// network namespace the test program makes, the contexts granted, limited
// or refused by the rules of "linkcomponent_params.txt", and the link
// taken down under a reservation.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ip_tool.h"
#include "qor_bearer_private.h"
#include "qor_file.h"
#include "qor_memory.h"
#include "wait_until.h"

namespace {

// The buffer starts as an empty string, so a conversion that writes nothing yields an empty path
// instead of stray bytes.
std::string ProgramDirectory() {
  T_Qor_HString hDirectory = nullptr;
  Qor_FileGetModuleDirectory(&hDirectory);
  char directory[4096] = "";
  Qor_StringConvertStringToAsciiQuiet(hDirectory, directory);
  Qor_StringDestroy(&hDirectory);
  return directory;
}

// The file name is appended without a separator, so the module directory has to end in a slash.
std::string ParamsPath() { return ProgramDirectory() + "linkcomponent_params.txt"; }

// Empty when the namespaces were made, else why they were refused.
std::string g_refusal = "not entered";

// Runs before any test and before any thread exists, as a new mount
// namespace requires; the private sysfs shows the namespace's interfaces,
// and a private directory over the program's keeps the parameter file this
// process writes from the test processes that run beside it.
class PrivateNetwork : public testing::Environment {
 public:
  // The order matters. The private remount of "/" keeps the mounts after it from spreading to the
  // host, and sysfs shows the network namespace of whoever mounts it, so it is mounted after
  // unshare. The || chain stops at the first failure, which leaves errno describing that call.
  void SetUp() override {
    const std::string directory = ProgramDirectory();
    // Both flags need administrative rights in the current user namespace. An ordinary user ends
    // up here with a reason in g_refusal, and the tests are then skipped, not failed.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      g_refusal = std::string("unshare: ") + std::strerror(errno);
    } else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0 ||
               mount("tmpfs", directory.c_str(), "tmpfs", 0, nullptr) != 0) {
      g_refusal = std::string("private mounts: ") + std::strerror(errno);
    } else {
      // Cleared only after unshare and all three mounts succeeded, because the fixture takes any
      // text left here as a reason to skip.
      g_refusal.clear();
    }
  }
};
// The initializer runs before main, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, so nothing here deletes it.
testing::Environment* const g_network = testing::AddGlobalTestEnvironment(new PrivateNetwork);

struct FakeSdp {
  T_Qor_UInt32 as;
};

// One audio line (AMR with telephone-event), send and receive, at AS kbit/s.
const T_Qor_BearerSdpQueries kSdpQueries = {
    [](T_Qor_QosSdpContext, T_Qor_UInt8* p) {
      *p = 1;
      return T_Qor_Status{e_Qor_Status_Success};
    },
    [](T_Qor_QosSdpContext, T_Qor_UInt8, T_Qor_UInt32* p) {
      *p = 1;
      return T_Qor_Status{e_Qor_Status_Success};
    },
    [](T_Qor_QosSdpContext, T_Qor_UInt8, T_Qor_UInt32* p) {
      *p = 3;
      return T_Qor_Status{e_Qor_Status_Success};
    },
    [](T_Qor_QosSdpContext h, T_Qor_UInt8, T_Qor_UInt32 modifier, T_Qor_UInt32* p) {
      *p = modifier == 1 ? static_cast<const FakeSdp*>(h)->as : 0;
      // Only modifier 1 yields the AS value. Every other modifier reads 0, so the RR and RS shares
      // are zero in these tests.
      return T_Qor_Status{e_Qor_Status_Success};
    },
    [](T_Qor_QosSdpContext, T_Qor_UInt8, T_Qor_UInt32* p) {
      *p = 0;
      return T_Qor_Status{e_Qor_Status_Success};
    },
    [](T_Qor_QosSdpContext, T_Qor_UInt8, T_Qor_UInt16* p) {
      *p = 4000;
      return T_Qor_Status{e_Qor_Status_Success};
    },
    [](T_Qor_QosSdpContext, T_Qor_UInt8, T_Qor_HString h, T_Qor_Bool* p) {
      *p = 1;
      return Qor_StringAssignAscii(h, "10.9.0.2");
    },
};

// Global because the pfnGetComponent entry is a plain function pointer: its lambda cannot capture
// the fixture. Open fills it and TearDown destroys it.
T_Qor_LinkMonitor g_monitor = nullptr;

// Shared between the callbacks and the waiting test, so each access takes the lock. Results and
// Lost lock for themselves and must not be called with the lock held, since std::mutex is not
// recursive.
struct Seen {
  std::mutex lock;
  std::vector<std::string> results;
  std::vector<T_Qor_UInt16> lost;
  size_t Results() {
    std::lock_guard<std::mutex> g(lock);
    return results.size();
  }
  size_t Lost() {
    std::lock_guard<std::mutex> g(lock);
    return lost.size();
  }
};

// Turns one callback into one line, such as "status 10; ctx 7 reserved 67 class 4", with a further
// "; ctx" part for each extra media. The text is built before locking, so the lock covers only the
// append.
void OnResult(T_Qor_QosSession, T_Qor_UserData user, const T_Qor_QosMediaResult* pResults,
              T_Qor_UInt8 count, T_Qor_Status status) {
  std::string text = "status " + std::to_string(status);
  for (T_Qor_UInt8 i = 0; i < count; ++i) {
    const T_Qor_QosMediaResult& r = pResults[i];
    text += "; ctx " + std::to_string(r.usContextId) +
            (r.bReserved ? " reserved " : " not reserved ") + std::to_string(r.uiGrantedBandwidth) +
            " class " + std::to_string(r.eGrantedClass);
  }
  Seen* pSeen = static_cast<Seen*>(user);
  std::lock_guard<std::mutex> g(pSeen->lock);
  pSeen->results.push_back(text);
}

void OnLost(T_Qor_UserData user, T_Qor_UInt16 id) {
  Seen* pSeen = static_cast<Seen*>(user);
  std::lock_guard<std::mutex> g(pSeen->lock);
  pSeen->lost.push_back(id);
}

class BearerOnLink : public testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once, but GoogleTest still runs TearDown, which is why the handles
    // there are tested for null.
    if (!g_refusal.empty())
      GTEST_SKIP() << "network namespaces are refused here (" << g_refusal << ")";
    ASSERT_EQ(Qor_TimerServiceCreate(&m_timers), e_Qor_Status_Success);
    ASSERT_TRUE(Ip({"link", "set", "lo", "up"}));
    // A veth pair works like a cable: ostc0 carries the address, and ostp0 is the far end that a
    // test can take down to cut the carrier of ostc0.
    ASSERT_TRUE(Ip({"link", "add", "ostc0", "type", "veth", "peer", "name", "ostp0"}));
    ASSERT_TRUE(Ip({"addr", "add", "10.9.0.1/24", "dev", "ostc0"}));
    ASSERT_TRUE(Ip({"link", "set", "ostp0", "up"}));
    ASSERT_TRUE(Ip({"link", "set", "ostc0", "up"}));
    Qor_QosSetSdpQueries(&kSdpQueries);
    // Starts from the real link operations and replaces two entries: the component lookup, to use
    // this test's monitor, and the secondary-context setting, fixed to on. The table is a fixture
    // member, so it stays valid until TearDown detaches it.
    m_ops = Qor_QosLinkOps();
    m_ops.pfnGetComponent = [](T_Qor_UInt32 type, T_Qor_LinkComponent* ph) {
      return Qor_LinkMonitorGetComponent(g_monitor, ph, type);
    };
    m_ops.pfnSecondaryConfigured = [] { return T_Qor_Bool{1}; };
    Qor_QosSetLinkOps(&m_ops);
  }
  // Tears down from user to used: session, manager, monitor, then the operations and queries.
  // Deleting ostc0 removes its peer too, so the next SetUp can create the same pair again.
  void TearDown() override {
    if (m_session != nullptr) Qor_QosDestroySession(&m_session);
    if (m_manager != nullptr) Qor_QosDestroy(&m_manager);
    Qor_LinkMonitorDestroy(&g_monitor);
    Qor_QosSetLinkOps(nullptr);
    Qor_QosSetSdpQueries(nullptr);
    Ip({"link", "del", "ostc0"});
    if (m_timers != nullptr) Qor_TimerServiceDestroy(&m_timers);
  }

  // A monitor under the rules, with coverage and its default (primary) context.
  void Open(const std::string& rules) {
    // The temporary stream closes at the end of this statement, so the rules are on disk before
    // the monitor is created. Opening it also truncates the file, so no rule survives from an
    // earlier test.
    std::ofstream(ParamsPath()) << rules;
    const T_Qor_Status created = Qor_LinkMonitorCreate(&g_monitor);
    ASSERT_EQ(created, e_Qor_Status_Success);
    ASSERT_EQ(Qor_LinkMonitorGetComponent(g_monitor, &m_cellular, 0), e_Qor_Status_Success);
    ASSERT_TRUE(WaitUntil([&] {
      T_Qor_UInt32 coverage = 0;
      Qor_LinkComponentGetState(m_cellular, &coverage);
      return coverage == 1;
    }));
    // No callback is passed, so the test learns of the activation by polling the context until its
    // state reads 2.
    ASSERT_EQ(Qor_LinkComponentActivateDefaultContext(m_cellular, nullptr, nullptr, &m_primary),
              e_Qor_Status_Success);
    ASSERT_TRUE(WaitUntil([&] {
      T_Qor_UInt32 state = 0;
      Qor_LinkComponentGetContextInfo(m_cellular, m_primary, &state);
      return state == 2;
    }));
    ASSERT_EQ(Qor_QosCreate(&m_manager), e_Qor_Status_Success);
    ASSERT_EQ(Qor_QosCreateSession(m_manager, &m_session, 0), e_Qor_Status_Success);
    const T_Qor_QosListener listener = {OnLost};
    T_Qor_UInt16 id = 0;
    ASSERT_EQ(Qor_QosAddListener(m_session, &listener, &m_seen, &id), e_Qor_Status_Success);
  }

  // Counts from 1 over the whole test: NextResult(2) waits for two results and returns results[1].
  // The wait ends before the lock is taken, because its predicate locks too. A timeout records a
  // failure and returns "none".
  std::string NextResult(size_t count) {
    EXPECT_TRUE(WaitUntil([&] { return m_seen.Results() >= count; }));
    std::lock_guard<std::mutex> g(m_seen.lock);
    return m_seen.results.size() >= count ? m_seen.results[count - 1] : "none";
  }

  // The 99 remains when the call writes no state, so it cannot be mistaken for the 0 or 2 the
  // tests wait for.
  T_Qor_UInt32 State(T_Qor_UInt16 id) {
    T_Qor_UInt32 state = 99;
    Qor_LinkComponentGetContextInfo(m_cellular, id, &state);
    return state;
  }

  T_Qor_TimerService m_timers = nullptr;
  T_Qor_BearerLinkOps m_ops{};
  T_Qor_LinkComponent m_cellular = nullptr;
  T_Qor_UInt16 m_primary = 0;
  T_Qor_BearerManager m_manager = nullptr;
  T_Qor_QosSession m_session = nullptr;
  Seen m_seen;
  FakeSdp m_sdp{64};
};

TEST_F(BearerOnLink, ReserveUpdateReleaseThenALinkGoingDown) {
  Open("");
  ASSERT_EQ(Qor_QosReserveResources(m_session, &m_sdp, OnResult, nullptr, &m_seen),
            e_Qor_Status_Success);
  const std::string first = NextResult(1);
  ASSERT_NE(first.find("status 10; ctx "), std::string::npos) << first;
  // The monitor picks the id, so it is read from the text: skip the four characters of "ctx " and
  // let stoi stop at the next space.
  const T_Qor_UInt16 secondary =
      static_cast<T_Qor_UInt16>(std::stoi(first.substr(first.find("ctx ") + 4)));
  EXPECT_NE(secondary, m_primary);
  EXPECT_EQ(first, "status 10; ctx " + std::to_string(secondary) + " reserved 67 class 4");
  const T_Qor_QosParams* pQos = nullptr;
  // Asks the link itself, so the grant is checked where it is applied and not only in the
  // manager's report.
  ASSERT_EQ(Qor_LinkComponentGetContextQos(m_cellular, secondary, &pQos), e_Qor_Status_Success);
  EXPECT_EQ(pQos->uiGuaranteedBitRateUl, 67u);

  FakeSdp wider{128};
  ASSERT_EQ(Qor_QosUpdateResources(m_session, &wider, OnResult, nullptr, &m_seen),
            e_Qor_Status_Success);
  // The same id with a new rate shows the context was modified in place. 134 is 128 plus five
  // percent, 134.4, cut to a whole number; 67 follows from 64 in the same way.
  EXPECT_EQ(NextResult(2), "status 10; ctx " + std::to_string(secondary) + " reserved 134 class 4");

  ASSERT_EQ(Qor_QosReleaseResources(m_session), e_Qor_Status_Success);
  // The release call can return before the context is gone, so the test polls for state 0 before
  // reserving again.
  EXPECT_TRUE(WaitUntil([&] { return State(secondary) == 0; }));

  // Reserved again, then the link goes: the listener hears the context once.
  ASSERT_EQ(Qor_QosReserveResources(m_session, &m_sdp, OnResult, nullptr, &m_seen),
            e_Qor_Status_Success);
  // The third result overall: the release in between reported nothing through OnResult.
  const std::string again = NextResult(3);
  const T_Qor_UInt16 carried =
      static_cast<T_Qor_UInt16>(std::stoi(again.substr(again.find("ctx ") + 4)));
  // Taking the peer down removes the carrier from ostc0 while its own administrative state stays
  // up.
  ASSERT_TRUE(Ip({"link", "set", "ostp0", "down"}));
  ASSERT_TRUE(WaitUntil([&] { return m_seen.Lost() >= 1; }));
  {
    std::lock_guard<std::mutex> g(m_seen.lock);
    EXPECT_EQ(m_seen.lost.front(), carried);
  }
  // Unbound: the media has nothing to release.
  ASSERT_EQ(Qor_QosReleaseResources(m_session), e_Qor_Status_Success);
  T_Qor_QosMediaStatus* pStatus = nullptr;
  T_Qor_UInt8 count = 0;
  ASSERT_EQ(Qor_QosCheckResources(m_session, &m_sdp, 0, nullptr, &pStatus, &count),
            e_Qor_Status_Success);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(pStatus[0].bAvailable, 0);
  Qor_Free(&pStatus);
}

TEST_F(BearerOnLink, ARuleRefusingSecondariesFallsBackToThePrimary) {
  Open("Rule|0|Secondary|Activation|33\n");
  ASSERT_EQ(Qor_QosReserveResources(m_session, &m_sdp, OnResult, nullptr, &m_seen),
            e_Qor_Status_Success);
  // The default primary context's 128 kbit/s conversational covers the media.
  EXPECT_EQ(NextResult(1), "status 10; ctx " + std::to_string(m_primary) + " reserved 128 class 4");
}

TEST_F(BearerOnLink, WiFiAnswersBestEffortTwentyMillisecondsLater) {
  Open("");
  T_Qor_QosSession wifi = nullptr;
  ASSERT_EQ(Qor_QosCreateSession(m_manager, &wifi, 1), e_Qor_Status_Success);
  T_Qor_LinkComponent hWiFi = nullptr;
  T_Qor_UInt16 wifiId = 0;
  Qor_LinkMonitorGetComponent(g_monitor, &hWiFi, 1);
  Qor_LinkComponentGetActiveContext(hWiFi, &wifiId);
  // Taken before the request, so the measured time includes the full delay and the lower bound of
  // 20 ms holds.
  const double asked = NowMs();
  ASSERT_EQ(Qor_QosReserveResources(wifi, &m_sdp, OnResult, nullptr, &m_seen),
            e_Qor_Status_Success);
  // The bandwidth stays at 64 here, without the five percent seen on the cellular link.
  EXPECT_EQ(NextResult(1), "status 10; ctx " + std::to_string(wifiId) + " reserved 64 class 4");
  EXPECT_GE(NowMs() - asked, 20.0);
  // TearDown knows only m_session, so this second session has to be destroyed here, before its
  // manager.
  Qor_QosDestroySession(&wifi);
}

}  // namespace
