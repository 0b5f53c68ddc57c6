// Addresses as people type them into the wizard and the dial pad, and a
// refused call's status in words.
#include <gtest/gtest.h>

#include <string>

#include "call_outcome.h"
#include "sip_address.h"

namespace {

// Each row fills exactly one of uri and problem, and the loop below picks its checks by whether
// problem is empty.
struct DialCase {
  const char* typed;
  const char* uri;      // what is called; "" when refused
  const char* problem;  // a piece of the words; "" when taken
};

// Bare entries that look like numbers lose their punctuation: "+49 (30) 123-45" becomes +493012345
// and "1.5" becomes 15, while "#" in "*100#" is escaped as %23. Only entries without a domain of
// their own get ostrel.test.
TEST(DialTarget, WhatPeopleTypeBecomesTheUriToCallOrSaysWhatIsWrong) {
  // Several causes share one message: a blank in the host, a host ending in ".123", port 70000 and
  // a label starting with a hyphen all end as "not a domain name".
  const DialCase cases[] = {
      // Bare names and numbers take the account's domain.
      {"carol", "sip:carol@ostrel.test", ""},
      {"  carol ", "sip:carol@ostrel.test", ""},
      {"+49 (30) 123-45", "sip:+493012345@ostrel.test", ""},
      {"*100#", "sip:*100%23@ostrel.test", ""},
      {"1.5", "sip:15@ostrel.test", ""},
      // A whole address gets its scheme.
      {"bob@example.net", "sip:bob@example.net", ""},
      {"bob@10.7.0.2:5080", "sip:bob@10.7.0.2:5080", ""},
      {"bob@[::1]:5060", "sip:bob@[::1]:5060", ""},
      {"0049 30 1@example.net", "sip:0049301@example.net", ""},
      {"zoë@example.net", "sip:zo%C3%AB@example.net", ""},
      // URIs are taken as they are, the scheme in lower case.
      {"sip:bob@example.net", "sip:bob@example.net", ""},
      {"SIP:bob@example.net;transport=tcp", "sip:bob@example.net;transport=tcp", ""},
      {"sip:example.net", "sip:example.net", ""},
      {"tel:+49 30 1234", "tel:+49301234", ""},
      {"Tel:+4930123;phone-context=example.net", "tel:+4930123;phone-context=example.net", ""},
      // What is wrong, in words.
      {"", "", "Type a number"},
      {" \t", "", "Type a number"},
      {"@example.net", "", "nothing before the @"},
      {"bob@", "", "nothing after the @"},
      {"a@b@example.net", "", "only one @"},
      {"bob@exa mple.net", "", "not a domain name"},
      {"bob@example.123", "", "not a domain name"},
      {"bob@example.net:70000", "", "not a domain name"},
      {"bob@-x.net", "", "not a domain name"},
      {"bob smith", "", "Spaces"},
      {"bob smith@example.net", "", "Spaces"},
      {"sip:bob smith@example.net", "", "Spaces"},
      {"sip:", "", "nothing after sip:"},
      {"sip:@example.net", "", "nothing before the @"},
      {"sip:bob@", "", "nothing after the @"},
      {"sips:bob@example.net", "", "sips:"},
      {"http://example.net", "", "Only sip: and tel:"},
      {"tel:", "", "telephone number"},
      {"tel:abc", "", "telephone number"},
      {"<sip:bob@example.net>", "", "<"},
      {"bob\r\nVia: x@example.net", "", "control characters"},
  };
  for (const DialCase& c : cases) {
    // Filled beforehand, so that a refused row can show that the output was left untouched.
    std::string uri = "unchanged";
    const std::string problem = DialTargetUri(c.typed, "ostrel.test", &uri);
    if (c.problem[0] == '\0') {
      EXPECT_EQ(problem, "") << c.typed;
      EXPECT_EQ(uri, c.uri) << c.typed;
    } else {
      // Only a piece of the message is looked for, so the words around it may change; the whole
      // message is printed when the check fails.
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.typed << ": " << problem;
      EXPECT_EQ(uri, "unchanged") << c.typed;
    }
  }
}

TEST(DialTarget, ABareNameWithoutAnAccountDomainAsksForTheWholeAddress) {
  std::string uri;
  EXPECT_NE(DialTargetUri("carol", "", &uri).find("whole address"), std::string::npos);
  EXPECT_EQ(DialTargetUri("carol@example.net", "", &uri), "");
  EXPECT_EQ(uri, "sip:carol@example.net");
  // One byte over the limit; the call below passes a usable domain, so that the length is what
  // gets refused.
  const std::string longName(kTypedAddressMaxBytes + 1, 'a');
  EXPECT_NE(DialTargetUri(longName, "ostrel.test", &uri).find("too long"), std::string::npos);
}

// The user comes back twice, as typed and percent-escaped: "al ice" keeps its blank in user and
// becomes "al%20ice" in escapedUser. The dial target refuses such a blank, the wizard's address
// does not. A port stays part of the domain; the scheme and outer blanks are dropped.
TEST(AccountAddress, TheWizardsAddressSplitsIntoUserAndDomain) {
  const struct {
    const char* typed;
    const char* user;
    const char* escaped;
    const char* domain;
    const char* problem;
  } cases[] = {
      {"alice@10.7.0.2", "alice", "alice", "10.7.0.2", ""},
      {" sip:alice@example.net ", "alice", "alice", "example.net", ""},
      {"SIP:+4930123@example.net:5080", "+4930123", "+4930123", "example.net:5080", ""},
      {"al ice@example.net", "al ice", "al%20ice", "example.net", ""},
      {"", "", "", "", "Type your address"},
      {"alice", "", "", "", "whole address with its domain"},
      {"@example.net", "", "", "", "nothing before the @"},
      {"alice@", "", "", "", "nothing after the @"},
      {"alice@x@example.net", "", "", "", "only one @"},
      {"alice@example net", "", "", "", "not a domain name"},
      {"al\x01ice@example.net", "", "", "", "control characters"},
  };
  for (const auto& c : cases) {
    // Only the first member carries the marker, and a refused row is checked on that member alone.
    AccountAddress address{"unchanged", "", ""};
    const std::string problem = AccountAddressParse(c.typed, &address);
    if (c.problem[0] == '\0') {
      EXPECT_EQ(problem, "") << c.typed;
      EXPECT_EQ(address.user, c.user) << c.typed;
      EXPECT_EQ(address.escapedUser, c.escaped) << c.typed;
      EXPECT_EQ(address.domain, c.domain) << c.typed;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.typed << ": " << problem;
      EXPECT_EQ(address.user, "unchanged") << c.typed;
    }
  }
}

TEST(AccountAddress, TheLengthLimitCountsTheAddressNotItsScheme) {
  // Four labels of 49 letters and one of 50: a domain of 250 bytes.
  std::string domain;
  // Each label stays below the 63 bytes DNS allows and the domain below its 253, so that no other
  // rule can refuse it first.
  for (int i = 0; i < 4; i++) domain += std::string(49, 'a') + ".";
  domain += std::string(50, 'b');
  const std::string atLimit = "alice@" + domain;
  // 250 bytes of domain and 6 of "alice@" make 256. This is an ASSERT because the checks below
  // mean nothing once the limit and this length differ.
  ASSERT_EQ(atLimit.size(), kTypedAddressMaxBytes);
  AccountAddress address;
  EXPECT_EQ(AccountAddressParse(atLimit, &address), "");
  // 260 bytes in all, yet taken, since the four of "sip:" do not count.
  EXPECT_EQ(AccountAddressParse("sip:" + atLimit, &address), "");
  EXPECT_EQ(address.domain, domain);
  // The added "x" makes the address itself 257 bytes, one too many even without its scheme.
  EXPECT_NE(AccountAddressParse("sip:x" + atLimit, &address).find("too long"), std::string::npos);
}

// The port is kept and parameters after ";" are dropped. A display name with its angle brackets is
// skipped, and in a list parted by commas the first entry counts.
TEST(SipUriDomain, TheHostOfAnIdentityOrUri) {
  const struct {
    const char* uri;
    const char* domain;
  } cases[] = {
      {"sip:alice@example.net", "example.net"},
      {"sip:alice@10.7.0.2:5080;transport=udp", "10.7.0.2:5080"},
      {"\"Alice\" <sip:alice@example.net>", "example.net"},
      {"sip:example.net", "example.net"},
      {"sip:alice@a.example,sip:bob@b.example", "a.example"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SipUriDomain(c.uri), c.domain) << c.uri;
}

// Different codes may share their words, as 486 and 600 do, so the number stays in brackets to
// tell them apart. 0, 200 and 700 are no SIP failure statuses and give "Call failed" without a
// number.
TEST(CallStatusWords, ARefusedCallsStatusIsSaidInWords) {
  const struct {
    int status;
    const char* words;
  } cases[] = {
      {404, "Not found (404)"},  {408, "No answer (408)"},       {480, "No answer (480)"},
      {486, "Busy (486)"},       {487, "Cancelled (487)"},       {603, "Declined (603)"},
      {600, "Busy (600)"},       {302, "Redirected (302)"},      {403, "Refused (403)"},
      {488, "Refused (488)"},    {503, "Server failure (503)"},  {604, "Declined everywhere (604)"},
      {0, "Call failed"},        {200, "Call failed"},           {700, "Call failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(CallStatusWords(c.status), c.words) << c.status;
}

}  // namespace
