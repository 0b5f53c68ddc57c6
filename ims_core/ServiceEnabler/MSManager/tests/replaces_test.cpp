// The answer to an INVITE with Replaces: who may take a dialog over, and
// the SIP code for each dialog the session layer finds.
#include <gtest/gtest.h>

#include <vector>

#include "captured_log_test.h"
#include "core_text.h"
#include "qor_ms_replaces_private.h"

namespace {

// Tests the two decisions behind answering an INVITE with Replaces: whether the caller may take
// the dialog over, and which SIP code follows from the lookup result and that permission. Uri
// parses text into handles that the fixture collects, so tests can pass them inline and TearDown
// destroys them together before the base class cleans up.
class ReplacesTest : public CapturedLogTest {
 protected:
  T_Qor_HSipUri Uri(const char* pText) {
    // Null text gives a null handle, which is how a row says that there is no Referred-By.
    if (pText == nullptr) return nullptr;
    Text text(pText);
    T_Qor_HSipUri hUri = nullptr;
    EXPECT_EQ(Qor_SipUriParse(&hUri, text.h), e_Qor_Status_Success) << pText;
    m_uris.push_back(hUri);
    return hUri;
  }
  void TearDown() override {
    for (T_Qor_HSipUri& h : m_uris) Qor_SipUriDestroy(&h);
    CapturedLogTest::TearDown();
  }
  std::vector<T_Qor_HSipUri> m_uris;
};

TEST_F(ReplacesTest, OnlyThePeerOrAPartyItReferredMayTakeOver) {
  const struct {
    const char* caller;
    const char* referredBy;
    T_Qor_Bool authorised;
  } kCases[] = {
      {"sip:bob@example.com", nullptr, 1},
      {"\"Bob\" <sip:bob@EXAMPLE.com>", nullptr, 1},
      {"sip:carol@example.com", "<sip:bob@example.com>", 1},
      {"sip:carol@example.com", nullptr, 0},
      {"sip:carol@example.com", "<sip:mallory@example.com>", 0},
      {"sip:bob@other.example.com", nullptr, 0},
  };
  for (const auto& c : kCases) {
    // Neither 0 nor 1, so a call that succeeds without writing its result fails the comparison.
    T_Qor_Bool authorised = 7;
    ASSERT_EQ(Qor_MSReplacesIsAuthorised(Uri("sip:bob@example.com"), Uri(c.caller),
                                         Uri(c.referredBy), &authorised),
              e_Qor_Status_Success)
        << c.caller;
    EXPECT_EQ(authorised, c.authorised) << c.caller;
  }
  T_Qor_Bool authorised = 0;
  EXPECT_EQ(Qor_MSReplacesIsAuthorised(nullptr, nullptr, nullptr, &authorised),
            e_Qor_Status_NullPointer);
}

// A failed lookup gives 500 even with found 1 and permission granted. For found 1 the permission
// picks 200 or 403, and the unlisted value 9 is answered 481, like 0.
TEST_F(ReplacesTest, EachFoundDialogHasItsAnswer) {
  const struct {
    T_Qor_Status findStatus;
    T_Qor_Int32 found;
    T_Qor_Bool authorised;
    T_Qor_UInt16 code;
  } kCases[] = {
      {e_Qor_Status_Success, 1, 1, 200}, {e_Qor_Status_Success, 1, 0, 403},
      {e_Qor_Status_Success, 0, 1, 481}, {e_Qor_Status_Success, 2, 1, 486},
      {e_Qor_Status_Success, 3, 1, 486}, {e_Qor_Status_Success, 4, 1, 603},
      {e_Qor_Status_Success, 9, 1, 481}, {e_Qor_Status_UnknownFailure, 1, 1, 500},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Qor_MSReplacesCode(c.findStatus, c.found, c.authorised), c.code) << c.found;
  }
}

}  // namespace
