// The manager's states gate what may be done; one manager at a time; a
// session created, connected, used and closed through it.
#include <gtest/gtest.h>

#include <atomic>

#include "msrp_test_util.h"
#include "qor_msrp_manager.h"
#include "sipp_run.h"
#include "wait_until.h"

namespace {

class MsrpManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Qor_SocketsCreate(&sockets_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MsrpManagerCreate(sockets_, 0, &manager_), e_Qor_Status_Success);
  }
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
  EXPECT_EQ(Qor_MsrpManagerCreate(sockets_, 0, &pSecond), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(pSecond, nullptr);
  T_Qor_MsrpManager* pStranger = reinterpret_cast<T_Qor_MsrpManager*>(&pSecond);
  EXPECT_EQ(Qor_MsrpManagerDestroy(&pStranger), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_MsrpManagerDestroy(nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(State(), e_Qor_MsrpManagerState_Created);
}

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
  EXPECT_EQ(Qor_MsrpManagerSendMessage(manager_, pSession, nullptr, &hId), e_Qor_Status_IllegalState);
  T_Qor_MsrpSession* pOther = nullptr;
  EXPECT_EQ(Qor_MsrpManagerCreateSession(manager_, &pOther, nullptr, nullptr), e_Qor_Status_IllegalState);
  // Disconnecting and closing remain allowed while suspended.
  EXPECT_EQ(Qor_MsrpManagerDisconnectSession(manager_, pSession), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MsrpManagerCloseSession(manager_, &pSession), e_Qor_Status_Success);
  EXPECT_EQ(pSession, nullptr);
}

TEST_F(MsrpManagerTest, ASessionConnectedSendsAndIsClosedThroughTheManager) {
  ASSERT_EQ(Qor_MsrpManagerActivate(manager_), e_Qor_Status_Success);
  const uint16_t ports = FreeLoopbackPorts(2);
  static std::atomic<int> connected, received;
  connected = 0;
  received = 0;
  T_Qor_MsrpSessionCallbacks c = {};
  c.m_fpConnectionStatus = [](T_Qor_Int32 s, void*) { connected += s == e_Qor_Status_Success; };
  c.m_fpContentReceived = [](T_Qor_MsrpContentInfo* p, void*, T_Qor_UInt8*) {
    received += static_cast<int>(p->pContent->uiLength);
    Qor_MsrpContentInfoDestroy(&p);
  };
  T_Qor_MsrpSession *pPassive = nullptr, *pActive = nullptr;
  T_Qor_HString hIdText = nullptr;
  Qor_StringCreateNullString(&hIdText);
  ASSERT_EQ(Qor_MsrpManagerCreateSession(manager_, &pPassive, &c, hIdText), e_Qor_Status_Success);
  EXPECT_FALSE(Utf8(hIdText).empty());  // the new session's id for the local path
  Qor_StringDestroy(&hIdText);
  ASSERT_EQ(Qor_MsrpManagerCreateSession(manager_, &pActive, &c, nullptr), e_Qor_Status_Success);
  Description a(Url(static_cast<uint16_t>(ports + 1), "a")), p(Url(ports, "p"));
  ASSERT_EQ(Qor_MsrpManagerConnectSession(manager_, pPassive, &a.d, &p.d, e_Qor_MsrpSetup_Passive), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntilListening(ports, true));
  ASSERT_EQ(Qor_MsrpManagerConnectSession(manager_, pActive, &p.d, &a.d, e_Qor_MsrpSetup_Active), e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([] { return connected == 2; }));
  T_Qor_MsrpContentInfo* pContent = nullptr;
  Qor_MsrpContentInfoCreate(&pContent);
  Qor_StringCreateFromAscii("text/plain", &pContent->pContent->hContentType);
  Qor_MsrpContentSetData(pContent->pContent, "hello", 5);
  T_Qor_HString hId = nullptr;
  EXPECT_EQ(Qor_MsrpManagerSendMessage(manager_, pActive, pContent, &hId), e_Qor_Status_Success);
  Qor_StringDestroy(&hId);
  Qor_MsrpContentInfoDestroy(&pContent);
  EXPECT_TRUE(WaitUntil([] { return received == 5; }));
  EXPECT_EQ(Qor_MsrpManagerCloseSession(manager_, &pActive), e_Qor_Status_Success);
  // The passive session is left for the manager's destroy to close.
}

}  // namespace
