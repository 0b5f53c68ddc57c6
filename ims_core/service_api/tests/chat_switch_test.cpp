// The chat switch read from the line's configuration as the application
// finds it: only the word "YES" before the ";" of the feature text turns
// chat on; other spellings the store takes ("yes") leave every chat entry
// answering 52, and one with a blank it refuses outright.
#include <gtest/gtest.h>

#include "framework_world.h"
#include "ims_chat.h"

namespace {

using namespace service_api_test;
using controller_test::Entry;

struct SwitchCase {
  const char* value;
  bool on;
  bool stored = true;  // false: the store refuses the spelling, no framework starts
};

class ChatSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(ChatSwitch, OnlyYesTurnsChatOn) {
  const SwitchCase& c = GetParam();
  Folders folders(Entry("ImServiceEnabled", "YES;") + Entry("ChatEnabled", c.value) +
                  OfflineLineConfig());
  ASSERT_EQ(folders.status, e_Qor_Status_Success);
  App app;
  if (!c.stored) {
    EXPECT_EQ(Qor_StatusCode(app.Create()), e_Qor_Status_ConfigurationError);
    // Its completion still comes, on a thread of its own: the app must outlive it.
    EXPECT_TRUE(app.WaitFor("create"));
    return;
  }
  ASSERT_EQ(app.Create(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("create"));
  T_Qor_UInt8 bOn = 2;
  EXPECT_EQ(Ims_ChatIsEnabled(&bOn), e_Qor_Status_Success);
  EXPECT_EQ(bOn, c.on ? 1 : 0);
  T_Ims_ChatCallbacks table{};
  T_Qor_UInt16 id = 0;
  const T_Qor_Status registered = Ims_ChatRegisterCallbacks(&table, nullptr, &id);
  EXPECT_EQ(Qor_StatusCode(registered), c.on ? 10 : 52);
  if (Qor_IsSuccess(registered)) {
    EXPECT_EQ(Ims_ChatRegisterCallbacks(nullptr, nullptr, &id), 10);
  }
  ASSERT_EQ(app.Destroy(), e_Qor_Status_Success);
  ASSERT_TRUE(app.WaitFor("destroy", 1, std::chrono::seconds(30)));
}

INSTANTIATE_TEST_SUITE_P(Values, ChatSwitch,
                         ::testing::Values(SwitchCase{"YES;", true},
                                           SwitchCase{"YES;+g.oma.sip-im;", true},
                                           SwitchCase{"yes;", false}, SwitchCase{"YES ;", false, false},
                                           SwitchCase{"NO;", false}),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

}  // namespace
