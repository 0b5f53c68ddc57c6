// The refusals of an outgoing request, in the order the manager tries them:
// each row breaks one thing more than the manager tolerates.
#include <gtest/gtest.h>

#include "controller_world.h"
#include "qor_msmanager_private.h"

namespace {

// Runs qor_msmanager::CheckCreate against a real manager on a fake world and compares its status
// with the one each table row expects. A row's switches decide whether the manager is first put
// into its emergency state, and whether a remote contact and a request list are passed. The two
// ints here just lend their addresses as contact handles.
int g_remote;
int g_local;

struct CreateCase {
  const char* what;
  bool emergency;
  bool contacts;
  bool requests;
  T_Qor_UInt32 count;
  T_Qor_UInt32 flags;
  T_Qor_Status status;
};

class CreateCheckTest : public ::testing::TestWithParam<CreateCase> {
 protected:
  // The world is checked first, so a world that failed to start is reported as such and no manager
  // is made on it.
  void SetUp() override {
    ASSERT_EQ(world_.createStatus, e_Qor_Status_Success);
    ASSERT_EQ(Qor_MSManagerCreate(&manager_), e_Qor_Status_Success);
  }
  void TearDown() override { EXPECT_EQ(Qor_MSManagerDestroy(&manager_), e_Qor_Status_Success); }

  controller_test::World world_{"", controller_test::FakeNeighbours()};
  T_Qor_MSManager manager_ = nullptr;
};

TEST_P(CreateCheckTest, AnswersTheFirstFault) {
  const CreateCase& c = GetParam();
  // Must come before CheckCreate: status 4 changes the manager's state, which the check then
  // reads.
  if (c.emergency) Qor_MSManagerOnLineStatus(manager_, world_.manager, 0, 4);
  T_Qor_MSServiceRequest request = {e_Qor_MSServiceKindVoice, nullptr, nullptr};
  T_Qor_MSServiceRequest* requests[] = {&request};
  auto hRemote = c.contacts ? reinterpret_cast<T_Qor_Contact>(&g_remote) : nullptr;
  auto hLocal = reinterpret_cast<T_Qor_Contact>(&g_local);
  EXPECT_EQ(qor_msmanager::CheckCreate(manager_, hRemote, hLocal, c.requests ? requests : nullptr,
                                       c.count, c.flags),
            c.status)
      << c.what;
}

// Several rows break more than one rule to pin the order. The emergency row also lacks contact,
// requests and count, yet expects IllegalState; "count 0" carries flags 3, yet expects
// NotSupported, so the count is judged before the flags. Flag value 2 is CSI: 13 is 8+4+1 and
// passes, 14 is 8+4+2 and is refused, and 3 is 2+1, CSI with privacy, which has a status of its
// own.
INSTANTIATE_TEST_SUITE_P(
    Requests, CreateCheckTest,
    ::testing::Values(
        CreateCase{"plain voice", false, true, true, 1, 0, e_Qor_Status_Success},
        CreateCase{"privacy, no reuse, busy watch", false, true, true, 1, 13, e_Qor_Status_Success},
        CreateCase{"emergency before all else", true, false, false, 0, 3,
                   e_Qor_Status_IllegalState},
        CreateCase{"no remote contact", false, false, true, 1, 0, e_Qor_Status_InvalidHandle},
        CreateCase{"no requests", false, true, false, 1, 0, e_Qor_Status_NullPointer},
        CreateCase{"count 0", false, true, true, 0, 3, e_Qor_Status_NotSupported},
        CreateCase{"CSI with privacy", false, true, true, 1, 3, e_Qor_Status_CsiPrivacy},
        CreateCase{"CSI alone", false, true, true, 1, 2, e_Qor_Status_CsiNotEnabled},
        CreateCase{"CSI among other flags", false, true, true, 1, 14, e_Qor_Status_CsiNotEnabled}));

// Shares the fixture but runs without a row, so it must not call GetParam, which gtest aborts on
// outside a parameterised test.
TEST_F(CreateCheckTest, NoManagerIsAnInvalidHandle) {
  T_Qor_MSServiceRequest* requests[] = {nullptr};
  EXPECT_EQ(qor_msmanager::CheckCreate(nullptr, reinterpret_cast<T_Qor_Contact>(&g_remote),
                                       reinterpret_cast<T_Qor_Contact>(&g_local), requests, 1, 0),
            e_Qor_Status_InvalidHandle);
}

}  // namespace
