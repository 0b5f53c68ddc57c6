// The process's socket component, as the porting layer finds it at run
// time, plus a loopback socket with its sets.
#ifndef SIP_PORT_TESTS_PORT_FIXTURE_H
#define SIP_PORT_TESTS_PORT_FIXTURE_H

#include <gtest/gtest.h>

#include "ifx_sip_port.h"
#include "qor_socket.h"

class PortFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static T_Qor_SocketComponent s_hSockets = nullptr;
    if (s_hSockets == nullptr) {
      ASSERT_EQ(Qor_SocketsCreate(&s_hSockets), e_Qor_Status_Success);
      Qor_SocketsUseSlot(&s_hSockets);
    }
  }
  void SetUp() override {
    ASSERT_EQ(IFX_SIP_CreateMutex(&m_sets.hLock), 0);
    ASSERT_GE(IFX_SIP_SocketInit(&m_sets, 0), 0);
    ASSERT_EQ(IFX_SIP_InitTimers(), 0);
  }
  void TearDown() override {
    IFX_SIP_StopAllTimers();
    IFX_SIP_SocketDeInit(&m_sets);
    IFX_SIP_DestroyMutex(&m_sets.hLock);
  }
  // Waits (bounded) for one loopback message; false when none came.
  bool ReceiveLoop(IFX_SIP_LoopMessage* pMessage, T_Qor_UInt32 uiTimeoutMs = 5000) {
    T_Qor_SocketSet xRead = m_sets.read;
    if (IFX_SIP_Select(&xRead, nullptr, nullptr, (uiTimeoutMs / 1000) << 10 | uiTimeoutMs % 1000) <=
        0)
      return false;
    T_Qor_Bool bError = 0;
    return IFX_SIP_RecvFromInternalSocket(pMessage, &bError) == 0;
  }
  IFX_SIP_SocketSets m_sets{};
};

#endif
