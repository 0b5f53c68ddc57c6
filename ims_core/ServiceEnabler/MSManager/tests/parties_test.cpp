// A session's parties: contacts into URIs and back, with the contact
// provider the controller's test world starts.
#include <gtest/gtest.h>

#include <string>

#include "controller_world.h"
#include "core_text.h"
#include "qor_ms_parties_private.h"

namespace {

// Checks both directions of the conversion between contacts and SIP or tel URIs against a contact
// provider taken from a live test world. SetUp fetches that provider from the world's manager, and
// a failure there keeps the test body from running. One test builds contacts from text and
// compares the URI text they turn into; the other parses URIs, turns them into contacts and reads
// address and name back. Each table row releases the handles it obtained before the next row
// starts.
class PartiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(world_.createStatus, e_Qor_Status_Success);
    ASSERT_EQ(Qor_ServiceManagerGetContactProvider(world_.manager, &provider_),
              e_Qor_Status_Success);
  }
  T_Qor_Contact Contact(const char* pName, const char* pUri) {
    Text uri(pUri);
    // A null pName stays a null handle instead of becoming an empty text, so a contact without a
    // name is distinct from one with an empty name. The pointer keeps the text alive until the
    // provider call returns.
    std::unique_ptr<Text> name(pName != nullptr ? new Text(pName) : nullptr);
    T_Qor_Contact hContact = nullptr;
    EXPECT_EQ(Qor_ContactProviderGetContact(provider_, name ? name->h : nullptr, uri.h, 1, nullptr,
                                            &hContact),
              e_Qor_Status_Success);
    return hContact;
  }
  // The URI's text with its display name, or the status when it failed.
  std::string UriOf(T_Qor_Contact hContact) {
    T_Qor_HSipUri hUri = nullptr;
    const T_Qor_Status status = Qor_MSSessionContactToUri(provider_, hContact, &hUri);
    // A failure becomes text too, so one expected column covers both outcomes: the empty address
    // gives "status 22".
    if (Qor_IsFailure(status)) return "status " + std::to_string(Qor_StatusCode(status));
    T_Qor_HString hText = nullptr;
    Qor_SipUriToString(hUri, &hText, 1);
    const std::string text = AsciiOf(hText);
    Qor_StringDestroy(&hText);
    Qor_SipUriDestroy(&hUri);
    return text;
  }

  // Constructed with the fixture, before SetUp runs, so createStatus can be checked there.
  controller_test::World world_{""};
  T_Qor_ContactProvider provider_ = nullptr;
};

// A bare number gains scheme and plus sign: "4930123" and "+4930123" both end as "tel:+4930123".
// The empty address still makes a contact, since Contact expects success for it, and fails only on
// conversion to a URI.
TEST_F(PartiesTest, ContactsBecomeTheUrisSessionsSend) {
  const struct {
    const char* name;
    const char* uri;
    const char* expected;
  } kCases[] = {
      {nullptr, "sip:bob@example.com", "sip:bob@example.com"},
      {"Bob", "<sip:bob@example.com>", "\"Bob\"<sip:bob@example.com>"},
      {nullptr, "4930123", "tel:+4930123"},
      {nullptr, "+4930123", "tel:+4930123"},
      {nullptr, "tel:+4930123", "tel:+4930123"},
      {nullptr, "", "status 22"},
  };
  for (const auto& c : kCases) {
    T_Qor_Contact hContact = Contact(c.name, c.uri);
    EXPECT_EQ(UriOf(hContact), c.expected) << c.uri;
    Qor_ContactProviderReleaseContact(provider_, &hContact);
  }
}

TEST_F(PartiesTest, ReceivedUrisBecomeContactsOfTheirKind) {
  // A display name's own brackets and quotes stay in the name: the
  // contact is always the sender's address, read once.
  const struct {
    const char* uri;
    // An escaped quote does not close the display name, so in the third row bob's address is still
    // name text and mallory's is the contact; the name comes back without the backslash.
    const char* contactUri;  // null: refused with 12
    const char* name;
  } kCases[] = {
      {"\"Carol\" <sip:carol@example.com>", "sip:carol@example.com", "Carol"},
      {"\"<sip:bob@example.com>\" <sip:mallory@evil.example>", "sip:mallory@evil.example",
       "<sip:bob@example.com>"},
      {"\"x \\\" <sip:bob@example.com>\" <sip:mallory@evil.example;user=phone>",
       "sip:mallory@evil.example;user=phone", "x \" <sip:bob@example.com>"},
      {"<sip:carol@example.com;user=phone>", "sip:carol@example.com;user=phone", ""},
      {"tel:+4930123", "tel:+4930123", ""},
      {"mailto:carol@example.com", nullptr, ""},
  };
  for (const auto& c : kCases) {
    Text text(c.uri);
    T_Qor_HSipUri hUri = nullptr;
    // Parsing must succeed in every row, mailto included, so its refusal comes from the conversion
    // to a contact and not from the parser.
    ASSERT_EQ(Qor_SipUriParse(&hUri, text.h), e_Qor_Status_Success) << c.uri;
    T_Qor_Contact hContact = nullptr;
    const T_Qor_Status status = Qor_MSSessionUriToContact(provider_, hUri, &hContact);
    // Destroyed before the contact is read, so the checks below need a contact that outlives its
    // URI.
    Qor_SipUriDestroy(&hUri);
    if (c.contactUri == nullptr) {
      EXPECT_EQ(status, e_Qor_Status_InvalidHandle) << c.uri;
      continue;
    }
    ASSERT_EQ(status, e_Qor_Status_Success) << c.uri;
    T_Qor_HString hContactUri = nullptr;
    Qor_ContactProviderGetContactUri(provider_, hContact, &hContactUri);
    EXPECT_EQ(AsciiOf(hContactUri), c.contactUri);
    Qor_StringDestroy(&hContactUri);
    T_Qor_HString hName = nullptr;
    // The display name is read through the canonical URI getter; a null result counts as the empty
    // name.
    Qor_ContactProviderGetContactCanonicalUri(provider_, hContact, &hName);
    EXPECT_EQ(hName != nullptr ? AsciiOf(hName) : std::string(), c.name) << c.uri;
    Qor_StringDestroy(&hName);
    Qor_ContactProviderReleaseContact(provider_, &hContact);
  }
}

}  // namespace
