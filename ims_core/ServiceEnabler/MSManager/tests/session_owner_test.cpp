// The owner's say on an incoming INVITE that ends before the owner
// answered: the owner hears the cancel of the services still waiting for
// it, never of one it ended meanwhile (a messaging controller going
// offline ends its own), whose handle is freed by then.
#include <gtest/gtest.h>

#include <vector>

#include "qor_ms_state_machine_private.h"
#include "qor_msmanager_private.h"
#include "session_fixture.h"

namespace {

struct WithdrawnHeard {
  int calls = 0;
  std::vector<T_Qor_MSSessionStateMachine> services;
};

void OnOwnerHearsCancel(T_Qor_UserData pUserData, T_Qor_Contact, T_Qor_Contact,
                        const T_Qor_MSIncomingService* pEntries, T_Qor_UInt32 uiCount) {
  auto* heard = static_cast<WithdrawnHeard*>(pUserData);
  heard->calls++;
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) heard->services.push_back(pEntries[i].hService);
}

class OwnerCancelTest : public ms_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    session_->m_fpIncomingServiceNotifyCancel = OnOwnerHearsCancel;
    session_->m_fpIncomingServiceNotifyUserData = &heard_;
  }
  void TearDown() override {
    for (T_Qor_MSSessionStateMachine hMachine : machines_) {
      if (Qor_MSSessionStateMachineListed(hMachine)) {
        EXPECT_EQ(Qor_MSSessionStateMachineDestroy(&hMachine), e_Qor_Status_Success);
      }
    }
    SessionFixture::TearDown();
  }
  // A new service of the INVITE, waiting for the owner's word.
  T_Qor_MSSessionStateMachine Pending() {
    T_Qor_MSSessionStateMachine hMachine = nullptr;
    EXPECT_EQ(Qor_MSSessionStateMachineCreate(&hMachine, session_, e_Qor_MSServiceKindVoice),
              e_Qor_Status_Success);
    machines_.push_back(hMachine);
    session_->m_ahPendingServices[session_->m_uiPendingCount++] = hMachine;
    return hMachine;
  }

  WithdrawnHeard heard_;
  std::vector<T_Qor_MSSessionStateMachine> machines_;
};

TEST_F(OwnerCancelTest, AServiceItsOwnerEndedIsNotWithdrawnAgain) {
  T_Qor_MSSessionStateMachine hEnded = Pending();
  T_Qor_MSSessionStateMachine hWaiting = Pending();
  ASSERT_EQ(Qor_MSSessionStateMachineDestroy(&hEnded), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MSSessionNotifyIncomingServicesCancel(session_), e_Qor_Status_Success);
  EXPECT_EQ(heard_.calls, 1);
  EXPECT_EQ(heard_.services, std::vector<T_Qor_MSSessionStateMachine>{hWaiting});
  EXPECT_EQ(session_->m_uiPendingCount, 0u);

  // The owner ended the only one left waiting: it hears no cancel at all.
  session_->m_ahPendingServices[session_->m_uiPendingCount++] = hWaiting;
  ASSERT_EQ(Qor_MSSessionStateMachineDestroy(&hWaiting), e_Qor_Status_Success);
  EXPECT_EQ(Qor_MSSessionNotifyIncomingServicesCancel(session_), e_Qor_Status_Success);
  EXPECT_EQ(heard_.calls, 1);
  EXPECT_EQ(session_->m_uiPendingCount, 0u);
}

}  // namespace
