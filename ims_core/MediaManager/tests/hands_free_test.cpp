// Hands-free: the first open switches the audio path, the last close
// switches it back; a failing switch leaves the path and the count as they
// were, and without a switch nothing changes.
#include <gtest/gtest.h>

#include <vector>

#include "config_world.h"
#include "qor_avm_media_private.h"

namespace {

struct PathSwitch {
  T_Qor_Status answer = e_Qor_Status_Success;
  std::vector<int> calls;
  static T_Qor_Status Switch(void* pUser, T_Qor_UInt8 bHandsFree) {
    auto* self = static_cast<PathSwitch*>(pUser);
    self->calls.push_back(bHandsFree);
    return self->answer;
  }
};

struct Step {
  T_Qor_UInt8 bOn;
  T_Qor_Status switchAnswer;
  T_Qor_Status expected;
  T_Qor_UInt8 handsFree, count;
  std::vector<int> calls;  // every switch call so far
};

constexpr T_Qor_Status kOk = e_Qor_Status_Success;
constexpr T_Qor_Status kNo = e_Qor_Status_NotSupported;

TEST(HandsFree, OpensAndClosesCountTheirRequestsAndSwitchAtTheEnds) {
  const std::vector<std::vector<Step>> scenarios = {
      // Off while off is a remark; two opens need two closes.
      {{0, kOk, e_Qor_Status_AlreadySet, 0, 0, {}},
       {1, kOk, kOk, 1, 1, {1}},
       {1, kOk, kOk, 1, 2, {1}},
       {0, kOk, kOk, 1, 1, {1}},
       {0, kOk, kOk, 0, 0, {1, 0}},
       {0, kOk, e_Qor_Status_AlreadySet, 0, 0, {1, 0}}},
      // A refused switch on leaves the path off.
      {{1, kNo, kNo, 0, 0, {1}}, {1, kOk, kOk, 1, 1, {1, 1}}},
      // A refused switch back keeps one open request, so the next close retries.
      {{1, kOk, kOk, 1, 1, {1}}, {0, kNo, kNo, 1, 1, {1, 0}}, {0, kOk, kOk, 0, 0, {1, 0, 0}}},
  };
  for (size_t i = 0; i < scenarios.size(); ++i) {
    T_Qor_AvmManager hAvm = nullptr;
    ASSERT_EQ(Qor_AvmManagerCreateFromText("PCMU;", &hAvm), kOk);
    PathSwitch path;
    ASSERT_EQ(Qor_AvmManagerSetAudioPathSwitch(hAvm, PathSwitch::Switch, &path), kOk);
    for (size_t j = 0; j < scenarios[i].size(); ++j) {
      SCOPED_TRACE(testing::Message() << "scenario " << i << " step " << j);
      const Step& step = scenarios[i][j];
      path.answer = step.switchAnswer;
      EXPECT_EQ(Qor_AvmSetHandsFree(hAvm, step.bOn, 0), step.expected);
      EXPECT_EQ(hAvm->m_bHandsFree, step.handsFree);
      EXPECT_EQ(hAvm->m_ucHandsFreeCount, step.count);
      EXPECT_EQ(path.calls, step.calls);
    }
    Qor_AvmManagerDestroy(&hAvm);
  }
}

TEST(HandsFree, WithoutAPathSwitchNothingChanges) {
  T_Qor_AvmManager hAvm = nullptr;
  ASSERT_EQ(Qor_AvmManagerCreateFromText("PCMU;", &hAvm), kOk);
  EXPECT_EQ(Qor_AvmSetHandsFree(hAvm, 1, 0), kNo);
  EXPECT_EQ(Qor_AvmSetHandsFree(hAvm, 0, 0), e_Qor_Status_AlreadySet);
  EXPECT_EQ(hAvm->m_bHandsFree, 0);
  EXPECT_EQ(Qor_AvmRequestAudioPath(hAvm, 1), e_Qor_Status_InvalidHandle);  // no device queue yet
  EXPECT_EQ(Qor_AvmRequestAudioPath(nullptr, 1), e_Qor_Status_InvalidHandle);
  Qor_AvmManagerDestroy(&hAvm);
}

// A path hands-free by configuration ("yes" in any case) refuses every
// request and never touches the switch; "NO" lets them through.
TEST(HandsFree, AConfiguredHandsFreePathRefusesEveryRequest) {
  for (const char* value : {"yes", "YES", "NO"}) {
    SCOPED_TRACE(value);
    config_test::Files files;
    files.configFirstLines =
        std::string("R|1|e_Qor_Configuration_DefaultHandsFree|W|") + value + "|\n";
    config_test::World world(files);
    ASSERT_EQ(world.Start(), kOk);
    T_Qor_AvmManager hAvm = nullptr;
    ASSERT_EQ(Qor_AvmManagerCreate(world.provider, &hAvm), kOk);
    PathSwitch path;
    ASSERT_EQ(Qor_AvmManagerSetAudioPathSwitch(hAvm, PathSwitch::Switch, &path), kOk);
    const bool configured = value[0] != 'N';
    const T_Qor_Bool bConfigured = Qor_AvmHandsFreeConfigured(hAvm);
    EXPECT_EQ(bConfigured, configured ? 1 : 0);
    EXPECT_EQ(Qor_AvmSetHandsFree(hAvm, 1, bConfigured), configured ? kNo : kOk);
    EXPECT_EQ(Qor_AvmSetHandsFree(hAvm, 0, bConfigured), configured ? kNo : kOk);
    EXPECT_EQ(path.calls, (configured ? std::vector<int>() : std::vector<int>({1, 0})));
    Qor_AvmManagerDestroy(&hAvm);
  }
}

}  // namespace
