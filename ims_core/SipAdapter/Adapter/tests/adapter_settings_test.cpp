// The settings the adapter caches at start: handed out by kind as new
// copies; the password is no kind, is read by its own call only and is
// wiped when the adapter goes; the Allow list follows the service switches.
#include <gtest/gtest.h>

#include "controller_world.h"
#include "core_text.h"
#include "qor_sip_adapter_private.h"

namespace {

using controller_test::Entry;
using controller_test::World;

// Service switches are stored as "YES;" or "NO;", the reg event switch as "YES" or "NO".
std::string Switches(const char* pPoc, const char* pPs, const char* pRegEvent, const char* pIm) {
  return Entry("PocServiceEnabled", std::string(pPoc) + ";") +
         Entry("PsServiceEnabled", std::string(pPs) + ";") + Entry("RegEventEnabled", pRegEvent) +
         Entry("ImServiceEnabled", std::string(pIm) + ";");
}

std::string Config(const std::string& extra, const char* pAuthType = "DIGEST") {
  return Entry("PrivateId", "alice@ims.example.net") + Entry("SipUserPassword", "s3cret-pw") +
         Entry("DisplayName", "Alice") + Entry("SipPort", "5070") +
         Entry("AuthenticationType", pAuthType) + extra;
}

// A ServiceManager and an adapter context with its settings loaded.
struct Loaded {
  explicit Loaded(const std::string& extra, const char* pAuthType = "DIGEST")
      : world(Config(extra, pAuthType)) {
    if (world.createStatus == e_Qor_Status_Success &&
        Qor_IsSuccess(Qor_SipAdapterCreateContext(0, &adapter)))
      loadStatus = Qor_SipAdapterLoadSettings(adapter);
  }
  ~Loaded() { Qor_SipAdapterDestroyContext(&adapter); }
  std::string Setting(T_Qor_UInt32 kind, T_Qor_Status* pStatus = nullptr) {
    T_Qor_HString h = nullptr;
    T_Qor_Status status = Qor_StatusCode(Qor_SipAdapterGetSetting(adapter, kind, &h));
    if (pStatus != nullptr) *pStatus = status;
    std::string text = h != nullptr ? AsciiOf(h) : "<null>";
    Qor_StringDestroy(&h);
    return text;
  }
  World world;
  T_Qor_HSipAdapter adapter = nullptr;
  T_Qor_Status loadStatus = 0;
};

// A fresh configuration leaves the reg event switch out: it reads as off
// and the settings load, where it once failed the sign-in with 18.
TEST(AdapterSettings, AConfigurationWithoutTheRegEventSwitchLoads) {
  Loaded loaded(Entry("PocServiceEnabled", "NO;"));
  EXPECT_EQ(e_Qor_Status_Success, Qor_StatusCode(loaded.loadStatus));
}

TEST(AdapterSettings, EachKindHandsOutItsCachedValue) {
  Loaded loaded(Switches("NO", "YES", "NO", "YES") + Entry("OutboundProxyLooseRouter", "YES"));
  ASSERT_EQ(e_Qor_Status_Success, loaded.loadStatus);
  const struct {
    T_Qor_UInt32 kind;
    T_Qor_Status status;
    const char* value;
  } rows[] = {
      {0, e_Qor_Status_UnknownFailure, "<null>"},
      {1, e_Qor_Status_Success, "Alice"},
      {2, e_Qor_Status_UnknownFailure, "<null>"},  // only an early-IMS line has one
      {3, e_Qor_Status_Success, "alice@ims.example.net"},
      {4, e_Qor_Status_IllegalArgument, "<null>"},  // the password is no setting
      {6, e_Qor_Status_Success, "NO"},
      {7, e_Qor_Status_Success, "YES"},
      {8, e_Qor_Status_Success, "OPTIONS, NOTIFY, MESSAGE"},
      {11, e_Qor_Status_Success, "YES"},
      {12, e_Qor_Status_Success, ""},
      {13, e_Qor_Status_Success, "5070"},
      {9, e_Qor_Status_IllegalArgument, "<null>"},
  };
  for (const auto& row : rows) {
    T_Qor_Status status = 0;
    EXPECT_EQ(row.value, loaded.Setting(row.kind, &status)) << row.kind;
    EXPECT_EQ(row.status, status) << row.kind;
  }
}

TEST(AdapterSettings, ThePasswordIsReadByItsOwnCallAndWipedWhenTheAdapterGoes) {
  Loaded loaded(Switches("NO", "NO", "NO", "NO"));
  ASSERT_EQ(e_Qor_Status_Success, loaded.loadStatus);
  T_Qor_HString h = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterGetPassword(loaded.adapter, &h));
  EXPECT_EQ("s3cret-pw", AsciiOf(h));
  Qor_StringDestroy(&h);
  std::vector<char>& password = loaded.adapter->settings.password;
  const char* pBytes = password.data();
  const size_t size = password.size();
  Qor_SipAdapterClearSettings(loaded.adapter);
  // The buffer is still the vector's (clear keeps it): its bytes are zero.
  ASSERT_EQ(pBytes, password.data());
  EXPECT_EQ(std::string(size, '\0'), std::string(pBytes, size));
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_StatusCode(Qor_SipAdapterGetPassword(loaded.adapter, &h)));
}

TEST(AdapterSettings, AnEarlyImsLineReadsNeitherPrivateIdentityNorPassword) {
  Loaded loaded(Switches("NO", "NO", "NO", "NO"), "EARLY");
  ASSERT_EQ(e_Qor_Status_Success, loaded.loadStatus);
  EXPECT_EQ("<null>", loaded.Setting(3));
  T_Qor_HString h = nullptr;
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_StatusCode(Qor_SipAdapterGetPassword(loaded.adapter, &h)));
}

TEST(AdapterSettings, TheAllowListFollowsTheServiceSwitchesAndNamesEachMethodOnce) {
  const struct {
    const char* poc;
    const char* ps;
    const char* regEvent;
    const char* im;
    const char* allow;
  } rows[] = {
      {"NO", "NO", "NO", "NO", "OPTIONS"},
      {"NO", "NO", "NO", "YES", "OPTIONS, MESSAGE"},
      {"NO", "NO", "YES", "NO", "OPTIONS, NOTIFY"},
      {"YES", "YES", "YES", "YES",
       "OPTIONS, NOTIFY, MESSAGE, INVITE, ACK, CANCEL, BYE, UPDATE, PRACK"},
  };
  for (const auto& row : rows) {
    Loaded loaded(Switches(row.poc, row.ps, row.regEvent, row.im));
    ASSERT_EQ(e_Qor_Status_Success, loaded.loadStatus);
    EXPECT_EQ(row.allow, loaded.Setting(8)) << row.poc << row.ps << row.regEvent << row.im;
  }
}

}  // namespace
