// A service's state machine on a session record: its place in the
// session's list, and the events it hands the service: newest first, the
// media of its slots by slot number, an empty batch too, and a full queue
// emptied rather than half delivered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor_ms_state_machine_private.h"
#include "session_fixture.h"

namespace {

struct Heard {
  std::vector<std::string> batches;
};

T_Qor_Status OnEvents(T_Qor_MSSessionStateMachine hMachine, const T_Qor_UInt8* pucIndexes,
                      const T_Qor_Int32* piEvents, T_Qor_UInt32 uiCount, T_Qor_UInt16 usStatus,
                      T_Qor_HString, T_Qor_UInt32, T_Qor_Bool*) {
  std::string batch = std::to_string(usStatus) + ":";
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    batch += " " + std::to_string(piEvents[i]) + "@" + std::to_string(pucIndexes[i]);
  }
  static_cast<Heard*>(hMachine->m_pServiceData)->batches.push_back(batch);
  return e_Qor_Status_Success;
}

class StateMachineTest : public ms_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // The session gathered media 4 and 7 for the next service.
    session_->m_stSlots.aucIndex[3] = 4;
    session_->m_stSlots.aucIndex[2] = 7;
    ASSERT_EQ(Qor_MSSessionStateMachineCreate(&machine_, session_, e_Qor_MSServiceKindVoice),
              e_Qor_Status_Success);
    machine_->m_pServiceData = &heard_;
    machine_->m_fpOnServiceEvents = OnEvents;
  }
  void TearDown() override {
    if (machine_ != nullptr) {
      EXPECT_EQ(Qor_MSSessionStateMachineDestroy(&machine_), e_Qor_Status_Success);
    }
    SessionFixture::TearDown();
  }
  void Deliver(T_Qor_UInt16 usStatus) {
    T_Qor_UInt32 count = 99;
    T_Qor_Bool handled = 0;
    EXPECT_EQ(Qor_MSSessionStateMachineDeliverEvents(machine_, usStatus, nullptr, 3, nullptr,
                                                     &count, &handled),
              e_Qor_Status_Success);
  }

  T_Qor_MSSessionStateMachine machine_ = nullptr;
  Heard heard_;
};

TEST_F(StateMachineTest, TakesTheGatheredSlotsAndIsListedBySessionAndManager) {
  EXPECT_EQ(machine_->m_stSlots.aucIndex[3], 4);
  EXPECT_EQ(machine_->m_stSlots.aucIndex[2], 7);
  EXPECT_EQ(session_->m_stSlots.aucIndex[3], kQorMSFreeSlot) << "the slots were handed over";
  EXPECT_EQ(machine_->m_uiServiceId >> 16, session_->m_uiUniqueId) << "its id names its session";
  T_Qor_Bool alive = 0;
  EXPECT_EQ(Qor_MSSessionStateMachineIsAlive(machine_, nullptr, &alive), e_Qor_Status_Success);
  EXPECT_EQ(alive, 1);
  T_Qor_MSSession hSession = nullptr;
  EXPECT_EQ(Qor_MSSessionStateMachineGetSession(machine_, &hSession), e_Qor_Status_Success);
  EXPECT_EQ(hSession, session_);
}

TEST_F(StateMachineTest, HandsOverEventsNewestFirstWithItsSlotNumbers) {
  ASSERT_EQ(Qor_MSSessionStateMachineQueueEvent(machine_, nullptr, 9, 4), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MSSessionStateMachineQueueEvent(machine_, nullptr, 2, 7), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MSSessionStateMachineQueueEvent(machine_, nullptr, 10, 5), e_Qor_Status_Success);
  Deliver(200);
  Deliver(0);  // nothing queued: the service still hears a batch, an empty one
  EXPECT_EQ(heard_.batches, (std::vector<std::string>{"200: 10@5 2@2 9@3", "0:"}));
}

TEST_F(StateMachineTest, AFullQueueIsEmptiedRatherThanHalfDelivered) {
  for (T_Qor_UInt32 i = 0; i < kQorMSEventQueueSize; i++) {
    ASSERT_EQ(Qor_MSSessionStateMachineQueueEvent(machine_, nullptr, 10, 4), e_Qor_Status_Success);
  }
  EXPECT_EQ(Qor_MSSessionStateMachineQueueEvent(machine_, nullptr, 10, 4),
            e_Qor_Status_OutOfBounds);
  Deliver(0);
  EXPECT_EQ(heard_.batches, std::vector<std::string>{"0:"});
}

TEST_F(StateMachineTest, OneNoSessionListsIsGone) {
  ASSERT_EQ(Qor_MSSessionStateMachineDestroy(&machine_), e_Qor_Status_Success);
  EXPECT_EQ(machine_, nullptr);
  T_Qor_MSSessionStateMachine hGone = reinterpret_cast<T_Qor_MSSessionStateMachine>(&heard_);
  T_Qor_Bool alive = 1;
  EXPECT_EQ(Qor_MSSessionStateMachineIsAlive(hGone, nullptr, &alive), e_Qor_Status_Success);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(Qor_MSSessionStateMachineDestroy(&hGone), e_Qor_Status_InvalidHandle);
  T_Qor_MSSession hSession = session_;
  EXPECT_EQ(Qor_MSSessionStateMachineGetSession(hGone, &hSession), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(hSession, nullptr);
}

}  // namespace
