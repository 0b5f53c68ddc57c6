// A multimedia-session manager on the controller's test world with one
// session record in its list; the record must be gone again at the end,
// destroyed there or let go by the manager itself.
#ifndef MS_SESSION_FIXTURE_H
#define MS_SESSION_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "controller_world.h"
#include "qor_ms_session_private.h"

namespace ms_test {

class SessionFixture : public ::testing::Test {
 protected:
  explicit SessionFixture(const std::string& config = "") : world_(config) {}
  void SetUp() override {
    ASSERT_EQ(world_.createStatus, e_Qor_Status_Success);
    ASSERT_EQ(Qor_MSManagerCreate(&manager_), e_Qor_Status_Success);
    ASSERT_EQ(Qor_MSSessionCreateRecord(manager_, 0, &session_), e_Qor_Status_Success);
  }
  void TearDown() override {
    // A session whose last service left is let go by itself moments later
    // (on the timer worker): on a busy machine it may be gone already.
    const T_Qor_MSSession hSession = session_;
    if (hSession != nullptr && Qor_MSSessionDestroy(&session_, manager_) != e_Qor_Status_Success) {
      T_Qor_Bool alive = 1;
      EXPECT_EQ(Qor_MSSessionIsAlive(hSession, &alive), e_Qor_Status_Success);
      EXPECT_EQ(alive, 0) << "a live session could not be destroyed";
    }
    T_Qor_Bool any = 1;
    EXPECT_EQ(Qor_MSManagerHasSessions(manager_, &any), e_Qor_Status_Success);
    EXPECT_EQ(any, 0) << "a destroyed session stayed in the manager's list";
    EXPECT_EQ(Qor_MSManagerDestroy(&manager_), e_Qor_Status_Success);
  }

  controller_test::World world_;
  T_Qor_MSManager manager_ = nullptr;
  T_Qor_MSSession session_ = nullptr;
};

}  // namespace ms_test

#endif
