// Passwords never reach the trace log: not when the file is loaded, not
// when one is written or read, not when a written one is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_provider_support.h"
#include "qor_log.h"

using config_test::World;

namespace {

// Every record the log writes, as bytes.
struct Captured {
  std::vector<std::string> records;
  static T_Qor_Status Write(void* context, T_Qor_UInt32 length, const T_Qor_UInt8* record) {
    static_cast<Captured*>(context)->records.emplace_back(reinterpret_cast<const char*>(record), length);
    return e_Qor_Status_Success;
  }
  static T_Qor_Status Flush(void*) { return e_Qor_Status_Success; }
  static void Release(void*) {}

  // The text in 8-bit or 16-bit units anywhere in a record.
  bool Contains(const std::string& text) const {
    std::string wide;
    for (char c : text) wide += std::string{c, '\0'};
    for (const std::string& record : records) {
      if (record.find(text) != std::string::npos || record.find(wide) != std::string::npos) return true;
    }
    return false;
  }
};

class ConfigurationSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    Qor_LogClaimGlobalSlot(&slot);
    ASSERT_EQ(Qor_LogCreate(slot), e_Qor_Status_Success);
    ASSERT_EQ(Qor_LogReset(*slot), e_Qor_Status_Success);  // level 6: everything is written
    T_Qor_LogSink sink = nullptr;
    ASSERT_EQ(Qor_LogCreateSink(&Captured::Write, &Captured::Flush, &captured, &Captured::Release, &sink),
              e_Qor_Status_Success);
    ASSERT_EQ(Qor_LogAddSink(*slot, sink), e_Qor_Status_Success);
  }
  void TearDown() override { Qor_LogDestroy(slot); }

  Captured captured;
  T_Qor_Log* slot = nullptr;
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
  ASSERT_FALSE(captured.records.empty());
  EXPECT_TRUE(captured.Contains("***"));
  EXPECT_TRUE(captured.Contains("e_Qor_Configuration_SipUserPassword"));
  for (const char* secret : {"secret", "hunter2-new", "bad\x01pass"}) {
    EXPECT_FALSE(captured.Contains(secret)) << secret;
  }
}

}  // namespace
