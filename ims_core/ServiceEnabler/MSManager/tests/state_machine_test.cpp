// A service's state machine on a session record: its place in the
// session's list, and the events it hands the service: newest first, the
// media of its slots by slot number, an empty batch too, and a full queue
// emptied rather than half delivered.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core_text.h"
#include "qor_ms_state_machine_private.h"
#include "qor_msmanager_private.h"
#include "session_fixture.h"

namespace {

struct Heard {
  std::vector<std::string> batches;
  std::vector<std::string> progress;
  int ended = 0;
  T_Qor_Bool consent = 0;
};

Heard* Of(T_Qor_MSSessionStateMachine hMachine) {
  return static_cast<Heard*>(hMachine->m_pServiceData);
}

T_Qor_Status OnProgress(T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt16 usStatus,
                        T_Qor_HString hText) {
  Of(hMachine)->progress.push_back(std::to_string(usStatus) + " " + AsciiOf(hText));
  return e_Qor_Status_Success;
}

T_Qor_Status OnMoveRequest(T_Qor_MSSessionStateMachine hMachine, T_Qor_Contact, T_Qor_Contact,
                           T_Qor_Bool, T_Qor_Bool* pbAccept,
                           T_Qor_MSTransferProgressFn* pfpProgress) {
  *pbAccept = Of(hMachine)->consent;
  *pfpProgress = OnProgress;
  return e_Qor_Status_Success;
}

T_Qor_Status OnEnded(T_Qor_MSSessionStateMachine* phMachine, T_Qor_Int32, T_Qor_Int32) {
  Of(*phMachine)->ended++;
  return e_Qor_Status_Success;
}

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
    machine_->m_fpOnEnded = OnEnded;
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

// A service moving to another session (a REFER followed, a replacement):
// listed by both until the new session answers its medium or one of the
// two ends. Each session keeps a second service, so that neither ends when
// the moving one leaves it.
class MoveTest : public StateMachineTest {
 protected:
  void SetUp() override {
    StateMachineTest::SetUp();
    ASSERT_EQ(Qor_MSSessionCreateRecord(manager_, 0, &new_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MSSessionStateMachineCreate(&stayOld_, session_, e_Qor_MSServiceKindVoice),
              e_Qor_Status_Success);
    ASSERT_EQ(Qor_MSSessionStateMachineCreate(&stayNew_, new_, e_Qor_MSServiceKindVoice),
              e_Qor_Status_Success);
    machine_->m_fpOnMoveRequest = OnMoveRequest;
    heard_.consent = 1;
    T_Qor_Bool accept = 0;
    ASSERT_EQ(Qor_MSSessionStateMachineRequestMove(machine_, nullptr, nullptr, 1, &accept),
              e_Qor_Status_Success);
    ASSERT_EQ(accept, 1);
    machine_->m_bStarted = 1;
    // The new session's medium 9 takes the highest slot the service held.
    ASSERT_EQ(Qor_MSSessionStateMachineMoveToSession(machine_, new_, 9), e_Qor_Status_Success);
  }
  void TearDown() override {
    {
      // A session whose last service goes is let go 10 ms later from the
      // manager's timer; the lock holds that off until both sessions are
      // destroyed here (under load it came first, and the destroy failed).
      qor_msmanager::ManagerLock global;
      if (machine_ != nullptr) {
        EXPECT_EQ(Qor_MSSessionStateMachineDestroy(&machine_), e_Qor_Status_Success);
      }
      EXPECT_EQ(Qor_MSSessionStateMachineDestroy(&stayOld_), e_Qor_Status_Success);
      EXPECT_EQ(Qor_MSSessionStateMachineDestroy(&stayNew_), e_Qor_Status_Success);
      EXPECT_EQ(Qor_MSSessionDestroy(&new_, manager_), e_Qor_Status_Success);
      EXPECT_EQ(Qor_MSSessionDestroy(&session_, manager_), e_Qor_Status_Success);
    }
    StateMachineTest::TearDown();
  }
  std::pair<T_Qor_Bool, T_Qor_Bool> ListedBy() {
    T_Qor_Bool inOld = 0;
    T_Qor_Bool inNew = 0;
    Qor_MSSessionHasService(session_, machine_, &inOld);
    Qor_MSSessionHasService(new_, machine_, &inNew);
    return {inOld, inNew};
  }

  T_Qor_MSSession new_ = nullptr;
  T_Qor_MSSessionStateMachine stayOld_ = nullptr;
  T_Qor_MSSessionStateMachine stayNew_ = nullptr;
};

TEST_F(MoveTest, IsListedByBothSessionsAndStartsAnewInTheNewOne) {
  EXPECT_EQ(ListedBy(), std::make_pair(T_Qor_Bool{1}, T_Qor_Bool{1}));
  EXPECT_EQ(machine_->m_hSession, new_);
  EXPECT_EQ(machine_->m_stSlots.aucIndex[3], 9);
  EXPECT_EQ(machine_->m_stSlots.aucIndex[2], kQorMSFreeSlot);
  EXPECT_EQ(new_->m_ahMediaServices[9], machine_);
  EXPECT_EQ(machine_->m_bStarted, 0) << "it builds its offer anew";
}

// The answer is the move's success: the service hears it first, then the
// new session's events.
TEST_F(MoveTest, TheNewSessionAnsweringItsMediumLetsTheOldOneGo) {
  ASSERT_EQ(Qor_MSSessionStateMachineQueueEvent(machine_, nullptr, 8, 9), e_Qor_Status_Success);
  Deliver(180);
  EXPECT_EQ(ListedBy(), std::make_pair(T_Qor_Bool{1}, T_Qor_Bool{1})) << "offered, not answered";
  ASSERT_EQ(Qor_MSSessionStateMachineQueueEvent(machine_, nullptr, 2, 9), e_Qor_Status_Success);
  Deliver(200);
  EXPECT_EQ(heard_.batches, (std::vector<std::string>{"180: 8@3", "200: 2@3"}));
  EXPECT_EQ(ListedBy(), std::make_pair(T_Qor_Bool{0}, T_Qor_Bool{1}));
  EXPECT_EQ(heard_.progress, std::vector<std::string>{"200 OK"});
  ASSERT_EQ(Qor_MSSessionStateMachineQueueEvent(machine_, nullptr, 2, 9), e_Qor_Status_Success);
  Deliver(200);
  EXPECT_EQ(heard_.progress, std::vector<std::string>{"200 OK"}) << "told once";
}

// The old session still answers what the service asked there before the
// move (its hold): those events name that session's media, reach the
// service on the slots it held there, and never count as the new session's
// answer, which alone completes the move.
TEST_F(MoveTest, TheOldSessionsLateAnswersNameTheSlotsTheServiceHadThere) {
  const auto deliverOf = [&](T_Qor_MSSession hSession, T_Qor_UInt16 usStatus) {
    T_Qor_Bool handled = 0;
    EXPECT_EQ(Qor_MSSessionStateMachineDeliverEventsOf(machine_, hSession, usStatus, nullptr, 3,
                                                       &handled),
              e_Qor_Status_Success);
  };
  ASSERT_EQ(Qor_MSSessionStateMachineQueueEvent(machine_, nullptr, 14, 4), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MSSessionStateMachineQueueEvent(machine_, nullptr, 2, 7), e_Qor_Status_Success);
  deliverOf(session_, 200);
  EXPECT_EQ(ListedBy(), std::make_pair(T_Qor_Bool{1}, T_Qor_Bool{1})) << "still moving";
  EXPECT_TRUE(heard_.progress.empty());
  ASSERT_EQ(Qor_MSSessionStateMachineQueueEvent(machine_, nullptr, 2, 9), e_Qor_Status_Success);
  deliverOf(new_, 200);
  EXPECT_EQ(heard_.batches, (std::vector<std::string>{"200: 2@2 14@3", "200: 2@3"}));
  EXPECT_EQ(ListedBy(), std::make_pair(T_Qor_Bool{0}, T_Qor_Bool{1}));
  EXPECT_EQ(heard_.progress, std::vector<std::string>{"200 OK"});
}

TEST_F(MoveTest, WhichSessionEndsDecidesWhereTheServiceStays) {
  // Sessions end their services with the final status and reason they have.
  T_Qor_HString hReason = nullptr;
  ASSERT_EQ(Qor_StringCreateFromAscii("Busy Here", &hReason), e_Qor_Status_Success);
  const struct {
    const char* name;
    bool oldEnds;
    T_Qor_Int32 iValue;
    std::pair<T_Qor_Bool, T_Qor_Bool> listedBy;
    T_Qor_UInt8 slot3;
    std::vector<std::string> progress;
  } kCases[] = {
      {"the new session fails: back in the old one, told why", false, 486, {1, 0}, 4,
       {"486 Busy Here"}},
      {"the new session ends after its 2xx, the medium unanswered: a move cut short", false, 200,
       {1, 0}, 4, {"487 Request Terminated"}},
      {"the old session ends: the move waits for the new one's answer", true, 486, {0, 1}, 9, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!ListedBy().second) {  // the previous case took it back: move it again
      T_Qor_Bool accept = 0;
      ASSERT_EQ(Qor_MSSessionStateMachineRequestMove(machine_, nullptr, nullptr, 1, &accept),
                e_Qor_Status_Success);
      ASSERT_EQ(Qor_MSSessionStateMachineMoveToSession(machine_, new_, 9), e_Qor_Status_Success);
    }
    heard_.progress.clear();
    T_Qor_MSSessionStateMachine hMachine = machine_;
    EXPECT_EQ(Qor_MSSessionStateMachineEnd(&hMachine, c.oldEnds ? session_ : new_,
                                           e_Qor_MSEndReasonBusy, c.iValue, hReason),
              e_Qor_Status_Success);
    EXPECT_EQ(ListedBy(), c.listedBy);
    EXPECT_EQ(machine_->m_stSlots.aucIndex[3], c.slot3);
    EXPECT_EQ(heard_.progress, c.progress);
    EXPECT_EQ(heard_.ended, 0) << "a moving service never ends with either session";
  }
  Qor_StringDestroy(&hReason);
}

TEST_F(MoveTest, ItsDestroyLeavesBothSessions) {
  ASSERT_EQ(Qor_MSSessionStateMachineDestroy(&machine_), e_Qor_Status_Success);
  T_Qor_UInt32 left = 0;
  Qor_MSSessionGetServiceCount(session_, &left);
  EXPECT_EQ(left, 1u);
  Qor_MSSessionGetServiceCount(new_, &left);
  EXPECT_EQ(left, 1u);
}

TEST_F(StateMachineTest, AServiceWithoutASayNeverMoves) {
  T_Qor_Bool accept = 1;
  EXPECT_NE(Qor_MSSessionStateMachineRequestMove(machine_, nullptr, nullptr, 1, &accept),
            e_Qor_Status_Success);
  EXPECT_EQ(accept, 0);
  machine_->m_fpOnMoveRequest = OnMoveRequest;  // asked, and refusing
  EXPECT_EQ(Qor_MSSessionStateMachineRequestMove(machine_, nullptr, nullptr, 0, &accept),
            e_Qor_Status_Success);
  EXPECT_EQ(accept, 0);
}

}  // namespace
