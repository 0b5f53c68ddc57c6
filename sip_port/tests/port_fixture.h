// The process's socket component, as the porting layer finds it at run
// time, plus a loopback socket with its sets.
#ifndef SIP_PORT_TESTS_PORT_FIXTURE_H
#define SIP_PORT_TESTS_PORT_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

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
  // Serves the loopback as the SIP thread does (doorbell, then the whole
  // queue, timer expiries run) until done() holds or 10 s have passed.
  void ServeLoopUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      T_Qor_SocketSet xRead = m_sets.read;
      IFX_SIP_LoopMessage xMessage{};
      T_Qor_Bool bError = 0;
      if (IFX_SIP_Select(&xRead, nullptr, nullptr, 50) > 0)
        ServeLoopMessage(IFX_SIP_RecvFromInternalSocket(&xMessage, &bError), xMessage);
      while (IFX_SIP_TakeLoopMessage(&xMessage) == 0) ServeLoopMessage(0, xMessage);
    }
  }
  // Fills the loopback socket's receive queue from a socket of the test's
  // own, as a flood would: the kernel drops what comes next.
  void FillLoopbackReceiveQueue() {
    T_Qor_Socket hStranger = nullptr;
    ASSERT_EQ(Qor_SocketCreate(IFX_SIP_SocketComponent(), e_Qor_SocketFamily_Ipv4,
                               e_Qor_SocketType_Datagram, 0, &hStranger),
              e_Qor_Status_Success);
    static const T_Qor_UInt8 filler[1000] = {0};
    for (int i = 0; i < 4000; ++i) {
      T_Qor_UInt32 uiSent = 0;
      Qor_SocketSendToAscii(hStranger, "127.0.0.1", IFX_SIP_InternalPort(), filler, sizeof filler,
                            0, &uiSent);
    }
    Qor_SocketClose(IFX_SIP_SocketComponent(), hStranger);
  }
  IFX_SIP_SocketSets m_sets{};

 private:
  static void ServeLoopMessage(int iResult, const IFX_SIP_LoopMessage& xMessage) {
    if (iResult != 0 || xMessage.uiType != e_IFX_SIP_LoopTimer) return;
    T_Qor_UInt32 uiRef = 0;
    std::memcpy(&uiRef, xMessage.payload, sizeof uiRef);
    IFX_SIP_ProcessTimerMsg(uiRef);
  }
};

#endif
