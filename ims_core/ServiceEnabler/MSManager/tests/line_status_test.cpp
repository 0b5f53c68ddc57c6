// What the line's status does to the sessions: the emergency status ends
// every session (reason 14), a line whose identities went ends its own
// (reason 9), a usable line again ends nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "qor_ms_state_machine.h"
#include "session_fixture.h"

namespace {

T_Qor_Status RecordEnd(T_Qor_MSSessionStateMachine* phMachine, T_Qor_Int32 eReason, T_Qor_Int32) {
  *static_cast<T_Qor_Int32*>((*phMachine)->m_pServiceData) = eReason;
  return Qor_MSSessionStateMachineDestroy(phMachine);
}

class LineStatusTest : public ms_test::SessionFixture {
 protected:
  // A started session on line 0 with one service that notes its end.
  void SetUp() override {
    SessionFixture::SetUp();
    session_->m_eState = e_Qor_MSSessionStateConnected;
    T_Qor_MSSessionStateMachine hService = nullptr;
    ASSERT_EQ(Qor_MSSessionStateMachineCreate(&hService, session_, e_Qor_MSServiceKindVoice),
              e_Qor_Status_Success);
    hService->m_pServiceData = &reason_;
    hService->m_fpOnEnded = RecordEnd;
  }
  // The session, when ended, goes by itself on the timer thread.
  bool SessionGone() {
    for (int i = 0; i < 200; i++) {
      T_Qor_Bool alive = 1;
      Qor_MSSessionIsAlive(session_, &alive);
      if (alive == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  T_Qor_Int32 reason_ = -1;
};

TEST_F(LineStatusTest, EndsTheSessionsTheStatusConcerns) {
  const struct {
    T_Qor_Int32 status;
    T_Qor_UInt8 line;
    T_Qor_Int32 reason;  // -1: the session stays
  } kCases[] = {
      {0, 0, -1},                             // usable again
      {2, 1, -1},                             // another line's identities went
      {2, 0, e_Qor_MSEndReasonDeregistered},  // ours went
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    Qor_MSManagerOnLineStatus(manager_, nullptr, c.line, c.status);
    EXPECT_EQ(reason_, c.reason);
  }
  EXPECT_TRUE(SessionGone());
  session_ = nullptr;
}

TEST_F(LineStatusTest, TheEmergencyStatusEndsTheSessionsOfEveryLine) {
  Qor_MSManagerOnLineStatus(manager_, nullptr, 1, 4);
  EXPECT_EQ(reason_, e_Qor_MSEndReasonEmergency);
  T_Qor_UInt32 state = 0;
  Qor_MSManagerGetState(manager_, &state);
  EXPECT_EQ(state, e_Qor_MSManagerStateEmergency);
  EXPECT_TRUE(SessionGone());
  session_ = nullptr;
}

}  // namespace
