// The manager's states gate what may be done; one manager at a time; a
// session created, connected, used and closed through it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "msrp_test_util.h"
#include "qor_msrp_manager.h"
#include "sipp_run.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

// Drives the manager through its public calls, with a fresh socket component and manager for each
// test. The base fixture serves the tests of states and refusals; a derived one adds two sessions
// that talk to each other over loopback ports. Their callbacks add to two shared atomic counters,
// which the tests poll until the expected number of connections or bytes is reached. Those
// counters are reset when the callbacks are made, so that has to happen before the sessions
// connect. Sessions still open at the end of a test are left to the manager's destroy in the
// teardown.
class MsrpManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Qor_SocketsCreate(&sockets_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MsrpManagerCreate(sockets_, 0, &manager_), e_Qor_Status_Success);
  }
  // The manager goes before the sockets it was created with. EXPECT rather than ASSERT lets the
  // sockets be destroyed even when destroying the manager fails.
  void TearDown() override {
    EXPECT_EQ(Qor_MsrpManagerDestroy(&manager_), e_Qor_Status_Success);
    Qor_SocketsDestroy(&sockets_);
  }
  T_Qor_Int32 State() {
    T_Qor_Int32 state = -1;
    Qor_MsrpManagerGetState(manager_, &state);
    return state;
  }

  T_Qor_SocketComponent sockets_ = nullptr;
  T_Qor_MsrpManager* manager_ = nullptr;
};

TEST_F(MsrpManagerTest, OneManagerAtATime) {
  T_Qor_MsrpManager* pSecond = nullptr;
  // The fixture's manager is still alive, so a second one is refused and the output pointer stays
  // null.
  EXPECT_EQ(Qor_MsrpManagerCreate(sockets_, 0, &pSecond), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(pSecond, nullptr);
  // This is the address of a local variable with no manager behind it, so destroy has to refuse it
  // instead of treating it as one.
  T_Qor_MsrpManager* pStranger = reinterpret_cast<T_Qor_MsrpManager*>(&pSecond);
  EXPECT_EQ(Qor_MsrpManagerDestroy(&pStranger), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_MsrpManagerDestroy(nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(State(), e_Qor_MsrpManagerState_Created);
}

// Walks one manager from Created through Activate to Suspend. Suspending succeeds without effect
// in Created but is an illegal state the second time, and activating twice is refused as well.
TEST_F(MsrpManagerTest, StatesGateTheOperations) {
  EXPECT_EQ(Qor_MsrpManagerSuspend(manager_), e_Qor_Status_Success);  // nothing to suspend yet
  EXPECT_EQ(State(), e_Qor_MsrpManagerState_Created);
  T_Qor_MsrpSession* pSession = nullptr;
  EXPECT_EQ(Qor_MsrpManagerCreateSession(manager_, &pSession, nullptr, nullptr), e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_MsrpManagerActivate(manager_), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MsrpManagerActivate(manager_), e_Qor_Status_IllegalState);
  ASSERT_EQ(Qor_MsrpManagerCreateSession(manager_, &pSession, nullptr, nullptr), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MsrpManagerSuspend(manager_), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MsrpManagerSuspend(manager_), e_Qor_Status_IllegalState);
  T_Qor_HString hId = nullptr;
  // The content is null too, yet the expected answer is IllegalState: the state is judged before
  // the arguments. The same holds for the refused send in the pair test below.
  EXPECT_EQ(Qor_MsrpManagerSendMessage(manager_, pSession, nullptr, &hId), e_Qor_Status_IllegalState);
  T_Qor_MsrpSession* pOther = nullptr;
  EXPECT_EQ(Qor_MsrpManagerCreateSession(manager_, &pOther, nullptr, nullptr), e_Qor_Status_IllegalState);
  // Disconnecting and closing remain allowed while suspended.
  EXPECT_EQ(Qor_MsrpManagerDisconnectSession(manager_, pSession), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MsrpManagerCloseSession(manager_, &pSession), e_Qor_Status_Success);
  EXPECT_EQ(pSession, nullptr);
}

// Callbacks counting connections and received bytes of every session in a test.
std::atomic<int> gConnected, gReceived;
// Resets the counters as well as building the table, so calling it again while sessions are
// running would lose what they have counted.
T_Qor_MsrpSessionCallbacks CountingCallbacks() {
  gConnected = 0;
  gReceived = 0;
  T_Qor_MsrpSessionCallbacks c = {};
  // Adds 1 for a success and 0 for another status, so a later loss of the connection does not
  // change the count.
  c.m_fpConnectionStatus = [](T_Qor_Int32 s, void*) { gConnected += s == e_Qor_Status_Success; };
  c.m_fpContentReceived = [](T_Qor_MsrpContentInfo* p, void*, T_Qor_UInt8*) {
    // Bytes are summed rather than deliveries, so the total is the same however the content is
    // divided. The callback then destroys the content info it was handed.
    gReceived += static_cast<int>(p->pContent->uiLength);
    Qor_MsrpContentInfoDestroy(&p);
  };
  return c;
}

// Tests call Connect themselves rather than having it in SetUp, because some need to set up the
// manager first, as the log test does with logging.
class MsrpManagerPairTest : public MsrpManagerTest {
 protected:
  // A passive and an active session through the manager, connected to each other.
  void Connect() {
    ASSERT_EQ(Qor_MsrpManagerActivate(manager_), e_Qor_Status_Success);
    // Yields the first of two neighbouring ports: the passive session takes this one and the
    // active session the one after it.
    const uint16_t ports = FreeLoopbackPorts(2);
    T_Qor_MsrpSessionCallbacks c = CountingCallbacks();
    T_Qor_HString hIdText = nullptr;
    Qor_StringCreateNullString(&hIdText);
    ASSERT_EQ(Qor_MsrpManagerCreateSession(manager_, &passive_, &c, hIdText), e_Qor_Status_Success);
    EXPECT_FALSE(Utf8(hIdText).empty());  // the new session's id for the local path
    Qor_StringDestroy(&hIdText);
    ASSERT_EQ(Qor_MsrpManagerCreateSession(manager_, &active_, &c, nullptr), e_Qor_Status_Success);
    // Here a describes the active end and p the passive end. The connect calls below take the
    // peer's description first and the session's own second, which is why the two swap places.
    Description a(Url(static_cast<uint16_t>(ports + 1), "a")), p(Url(ports, "p"));
    ASSERT_EQ(Qor_MsrpManagerConnectSession(manager_, passive_, &a.d, &p.d, e_Qor_MsrpSetup_Passive),
              e_Qor_Status_Success);
    // The passive side must be listening before the active one connects, or the connection could
    // be refused.
    ASSERT_TRUE(WaitUntilListening(ports, true));
    ASSERT_EQ(Qor_MsrpManagerConnectSession(manager_, active_, &p.d, &a.d, e_Qor_MsrpSetup_Active),
              e_Qor_Status_Success);
    // Both sessions share the counter, so 2 means that each end has reported success.
    ASSERT_TRUE(WaitUntil([] { return gConnected == 2; }));
  }
  // Sends from the active session, so the bytes are counted by the passive one. The length comes
  // from strlen and leaves out the closing NUL: "hello" adds 5. The caller still owns the content
  // info after the send and destroys it here.
  void SendText(const char* pText) {
    T_Qor_MsrpContentInfo* pContent = nullptr;
    Qor_MsrpContentInfoCreate(&pContent);
    Qor_StringCreateFromAscii("text/plain", &pContent->pContent->hContentType);
    Qor_MsrpContentSetData(pContent->pContent, pText, static_cast<T_Qor_UInt32>(strlen(pText)));
    T_Qor_HString hId = nullptr;
    EXPECT_EQ(Qor_MsrpManagerSendMessage(manager_, active_, pContent, &hId), e_Qor_Status_Success);
    Qor_StringDestroy(&hId);
    Qor_MsrpContentInfoDestroy(&pContent);
  }
  T_Qor_UInt32 Sessions() {
    T_Qor_UInt32 count = 0;
    Qor_MsrpManagerGetSessionCount(manager_, &count);
    return count;
  }

  T_Qor_MsrpSession* passive_ = nullptr;
  T_Qor_MsrpSession* active_ = nullptr;
};

TEST_F(MsrpManagerPairTest, ASessionConnectedSendsAndIsClosedThroughTheManager) {
  Connect();
  SendText("hello");
  EXPECT_TRUE(WaitUntil([] { return gReceived == 5; }));
  EXPECT_EQ(Qor_MsrpManagerCloseSession(manager_, &active_), e_Qor_Status_Success);
  // The passive session is left for the manager's destroy to close.
}

TEST_F(MsrpManagerPairTest, SuspendingRefusesNewMessagesAndLeavesTheConnectionsRunning) {
  Connect();
  SendText("first");
  ASSERT_EQ(Qor_MsrpManagerSuspend(manager_), e_Qor_Status_Success);
  T_Qor_HString hId = nullptr;
  EXPECT_EQ(Qor_MsrpManagerSendMessage(manager_, active_, nullptr, &hId), e_Qor_Status_IllegalState);
  // What was sent before goes on arriving while suspended.
  EXPECT_TRUE(WaitUntil([] { return gReceived == 5; }));
  ASSERT_EQ(Qor_MsrpManagerActivate(manager_), e_Qor_Status_Success);
  SendText("second");
  // The counter runs on from the first message: 5 bytes of "first" and 6 of "second" make 11.
  EXPECT_TRUE(WaitUntil([] { return gReceived == 11; }));
  EXPECT_EQ(Sessions(), 2u);
}

TEST_F(MsrpManagerPairTest, ALostConnectionClosesAnAutoClosingSessionOnly) {
  Connect();
  // Both sessions get the same setting, so what becomes of them differs only by which end stopped
  // the connection.
  ASSERT_EQ(Qor_MsrpSessionSetAutoClose(passive_, 1), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MsrpSessionSetAutoClose(active_, 1), e_Qor_Status_Success);
  // A stop is the owner's own doing: the active session stays with the manager.
  ASSERT_EQ(Qor_MsrpManagerDisconnectSession(manager_, active_), e_Qor_Status_Success);
  // The count falls from 2 to 1 when the manager closes the passive session, which saw its
  // connection lost.
  EXPECT_TRUE(WaitUntil([&] { return Sessions() == 1; }));
  // The pointer still holds the address of a session that is gone. Closing it must give
  // InvalidHandle, so the manager has to recognise its sessions by address before using them.
  T_Qor_MsrpSession* pGone = passive_;
  EXPECT_EQ(Qor_MsrpManagerCloseSession(manager_, &pGone), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_MsrpManagerCloseSession(manager_, &active_), e_Qor_Status_Success);
  EXPECT_EQ(Sessions(), 0u);
}

TEST_F(MsrpManagerPairTest, TheTrafficLogHoldsHeadersBothWaysAndNoBody) {
  TempDir dir;
  const std::string path = dir.Path() + "/msrp.txt";
  std::ofstream(path) << "an earlier run";
  T_Qor_HString hDir = nullptr;
  Qor_StringCreateFromAscii(dir.Path().c_str(), &hDir);
  // Set before Connect, so the log is in place for the first message. The manager is given the
  // directory and writes msrp.txt inside it.
  ASSERT_EQ(Qor_MsrpManagerSetLogging(manager_, 1, hDir), e_Qor_Status_Success);
  Qor_StringDestroy(&hDir);
  Connect();
  SendText("secret words");
  // "secret words" is 12 bytes, so the body has arrived in full before the log is searched for it.
  ASSERT_TRUE(WaitUntil([] { return gReceived == 12; }));
  // The answer is logged as it goes out, which may trail the delivery.
  EXPECT_TRUE(WaitUntil([&] { return FileText(path).find(" 200 OK\r\n") != std::string::npos; }));
  EXPECT_EQ(Qor_MsrpManagerCloseSession(manager_, &active_), e_Qor_Status_Success);
  const std::string log = FileText(path);
  EXPECT_EQ(log.find("an earlier run"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_NE(log.find(">>>>> TO TCP"), std::string::npos) << log;
  EXPECT_NE(log.find("<<<<< FROM TCP"), std::string::npos) << log;
  EXPECT_NE(log.find(" 200 OK\r\n"), std::string::npos) << log;   // the answer, sent and received
  EXPECT_NE(log.find("Content-Type: text/plain"), std::string::npos) << log;
  struct stat info = {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
