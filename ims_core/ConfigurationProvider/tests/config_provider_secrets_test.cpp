// Passwords never reach the trace log: not when the file is loaded, not
// when one is written or read, not when a written one is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config_world.h"
#include "trace_capture.h"

using config_test::World;

namespace {

class ConfigurationSecrets : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(captured.IsOpen()); }
  TraceCapture captured;
};

TEST_F(ConfigurationSecrets, PasswordsAreTracedAsStars) {
  {
    World world;
    ASSERT_EQ(world.Start(), e_Qor_Status_Success);  // the file holds "D|secret"
    EXPECT_EQ(world.ReadParam(e_Qor_Configuration_SipUserPassword), "secret");
    ASSERT_EQ(world.Set(e_Qor_Configuration_SipUserPassword, "hunter2-new"), e_Qor_Status_Success);
    EXPECT_EQ(world.ReadParam(e_Qor_Configuration_SipUserPassword), "hunter2-new");
    EXPECT_NE(world.Set(e_Qor_Configuration_SipUserPassword, "bad\x01pass"), e_Qor_Status_Success);
  }
  ASSERT_FALSE(captured.Bytes().empty());
  EXPECT_TRUE(captured.Contains("***"));
  EXPECT_TRUE(captured.Contains("e_Qor_Configuration_SipUserPassword"));
  for (const char* secret : {"secret", "hunter2-new", "bad\x01pass"}) {
    EXPECT_FALSE(captured.Contains(secret)) << secret;
  }
}

// A password held for the run (the desktop keeps it in the user's secret
// store) is live at once and in a provider started later, and never in a
// file: the value saved before goes from the file and its backup, and a
// later save of another value leaves it out. A Set ends the hold and saves.
TEST_F(ConfigurationSecrets, AHeldPasswordIsLiveAndNeverSaved) {
  World world;
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);  // the file holds "D|secret"
  const auto hold = [&world](const char* value) {
    Text text(value);
    return Qor_ConfigurationHoldParam(world.provider, e_Qor_Configuration_SipUserPassword, text.h);
  };
  ASSERT_EQ(hold("kept-elsewhere"), e_Qor_Status_Success);
  EXPECT_EQ(world.ReadParam(e_Qor_Configuration_SipUserPassword), "kept-elsewhere");
  ASSERT_EQ(world.Set(e_Qor_Configuration_DisplayName, "Alice"), e_Qor_Status_Success);
  const auto files = [&world] {
    std::string text;
    for (const auto& file : std::filesystem::directory_iterator(world.File("")))
      text += world.FileText(file.path().filename().string());
    return text;
  };
  EXPECT_EQ(files().find("secret"), std::string::npos);
  EXPECT_EQ(files().find("kept-elsewhere"), std::string::npos);
  world.Stop();
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);
  EXPECT_EQ(world.ReadParam(e_Qor_Configuration_SipUserPassword), "kept-elsewhere");
  EXPECT_EQ(hold("a|b"), e_Qor_Status_InvalidParameter);
  ASSERT_EQ(world.Set(e_Qor_Configuration_SipUserPassword, "kept-elsewhere"), e_Qor_Status_Success);
  EXPECT_NE(world.FileText("IMS_Config.ini").find("kept-elsewhere"), std::string::npos);
}

// Without a secret store the password is saved in the file; a new one
// replaces the old in the backup as well, so that no file keeps a
// password the user changed. The backup still holds the other values of
// the file before the save.
TEST_F(ConfigurationSecrets, AChangedPasswordLeavesTheOldOneInNoFile) {
  World world;
  ASSERT_EQ(world.Start(), e_Qor_Status_Success);  // the file holds "D|secret"
  ASSERT_EQ(world.Set(e_Qor_Configuration_DisplayName, "Alice"), e_Qor_Status_Success);
  ASSERT_EQ(world.Set(e_Qor_Configuration_SipUserPassword, "first-pw"), e_Qor_Status_Success);
  ASSERT_EQ(world.Set(e_Qor_Configuration_DisplayName, "Alice B"), e_Qor_Status_Success);
  ASSERT_EQ(world.Set(e_Qor_Configuration_SipUserPassword, "second-pw"), e_Qor_Status_Success);
  for (const auto& file : std::filesystem::directory_iterator(world.File(""))) {
    const std::string text = world.FileText(file.path().filename().string());
    EXPECT_EQ(text.find("secret"), std::string::npos) << file.path();
    EXPECT_EQ(text.find("first-pw"), std::string::npos) << file.path();
  }
  const std::string backup = world.FileText("IMS_Config.bak");
  EXPECT_NE(backup.find("second-pw"), std::string::npos) << backup;
  EXPECT_NE(backup.find("Alice B"), std::string::npos) << backup;
}

}  // namespace
