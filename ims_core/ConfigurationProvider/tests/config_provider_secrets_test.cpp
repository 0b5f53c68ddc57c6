// Passwords never reach the trace log: not when the file is loaded, not
// when one is written or read, not when a written one is refused.
#include <gtest/gtest.h>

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

}  // namespace
