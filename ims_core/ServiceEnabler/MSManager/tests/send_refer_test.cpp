// Our REFER is refused before anything is sent: a session must be
// connected, on a fully usable line, and hold the one service whose peer
// it hands on; a refusal leaves the session's state as it was.
#include <gtest/gtest.h>

#include "qor_ms_state_machine_private.h"
#include "session_fixture.h"

namespace {

class SendReferTest : public ms_test::SessionFixture {
 protected:
  void TearDown() override {
    for (T_Qor_MSSessionStateMachine& hMachine : machines_) {
      if (hMachine == nullptr) continue;
      EXPECT_EQ(Qor_MSSessionStateMachineDestroy(&hMachine), e_Qor_Status_Success);
    }
    SessionFixture::TearDown();
  }
  T_Qor_MSSessionStateMachine machines_[2] = {};
};

TEST_F(SendReferTest, OnlyAConnectedSessionOfOneServiceOnAUsableLineRefers) {
  const struct {
    const char* name;
    T_Qor_UInt32 eState;
    T_Qor_Int32 iLineStatus;
    int services;
    T_Qor_Status expected;
  } kCases[] = {
      {"still starting", e_Qor_MSSessionStateStarting, 0, 1, e_Qor_Status_IllegalState},
      {"transferring already", e_Qor_MSSessionStateTransferring, 0, 1, e_Qor_Status_IllegalState},
      {"a line in its emergency status", e_Qor_MSSessionStateConnected, 4, 1,
       e_Qor_Status_IllegalState},
      {"two services", e_Qor_MSSessionStateConnected, 0, 2, e_Qor_Status_NotSupported},
  };
  int made = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (; made < c.services; made++) {
      ASSERT_EQ(
          Qor_MSSessionStateMachineCreate(&machines_[made], session_, e_Qor_MSServiceKindVoice),
          e_Qor_Status_Success);
    }
    session_->m_eState = c.eState;
    session_->m_iLineStatus = c.iLineStatus;
    T_Qor_HEventSubscription hSubscription = nullptr;
    T_Qor_MSSession hReplaced = session_;
    EXPECT_EQ(Qor_StatusCode(Qor_MSSessionSendRefer(session_, nullptr, hReplaced, 1, nullptr,
                                                    nullptr, nullptr, nullptr, &hSubscription)),
              c.expected);
    EXPECT_EQ(hSubscription, nullptr);
    EXPECT_EQ(session_->m_eState, c.eState);
  }
  session_->m_eState = e_Qor_MSSessionStateIdle;
}

}  // namespace
