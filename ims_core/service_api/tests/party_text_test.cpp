// The party texts applications get from display texts callers write: the
// URI a reader finds in the text is always the party's own, whatever the
// display text holds.
#include <gtest/gtest.h>

#include "bare_sip_uri.h"
#include "core_text.h"
#include "ims_name_addr.h"
#include "ims_service_api_private.h"

namespace {

TEST(PartyText, ADisplayTextNeverPassesForTheAddress) {
  const struct {
    const char* name;
    std::string display;
    const char* pszText;
  } kCases[] = {
      {"none", "", "sip:carol@ostrel.test"},
      {"blanks only", "  \t ", "sip:carol@ostrel.test"},
      {"plain", "Carol Caller", "\"Carol Caller\"<sip:carol@ostrel.test>"},
      {"quoted as it came", "\"Carol Caller\"", "\"Carol Caller\"<sip:carol@ostrel.test>"},
      {"quoted pairs kept", "\"Carol \\\"C\\\" \\\\\"",
       "\"Carol \\\"C\\\" \\\\\"<sip:carol@ostrel.test>"},
      {"an address in the name", "x\" <sip:evil@a> \"y",
       "\"x\\\" sip:evil@a \\\"y\"<sip:carol@ostrel.test>"},
      {"a line break in the name", "Carol\r\nVia: x", "\"CarolVia: x\"<sip:carol@ostrel.test>"},
      {"brackets only", "<>", "sip:carol@ostrel.test"},
      {"stray bytes", "Ca\x94rol \xC0\xAF\xED\xA0\x80", "\"Carol\"<sip:carol@ostrel.test>"},
      {"other scripts kept", "Zo\xC3\xAB \xE6\x97\xA5", "\"Zo\xC3\xAB \xE6\x97\xA5\"<sip:carol@ostrel.test>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CoreText uri("sip:carol@ostrel.test");
    std::string text;
    ASSERT_EQ(ims_api::NameAddrText(c.display, uri, &text), e_Qor_Status_Success);
    EXPECT_EQ(text, c.pszText);
    EXPECT_EQ(BareSipUri(text), "sip:carol@ostrel.test");
  }
}

// A party text that came off the wire (a From, a P-Asserted-Identity, a
// chat inviter's Referred-By) names its own URI, whatever brackets and
// quotes its display name holds; a text with no readable address names
// nobody rather than a piece of itself.
TEST(PartyText, AQuotedDisplayNameNeverGivesTheAddress) {
  const struct {
    const char* name;
    const char* pszText;
    const char* pszUri;
    const char* pszDisplay;
  } kCases[] = {
      {"plain URI", "sip:bob@example.net", "sip:bob@example.net", ""},
      {"tokens", " Bob  Smith <sip:bob@example.net> ", "sip:bob@example.net", "Bob  Smith"},
      {"brackets in quotes", "\"Bob <boss>\" <sip:bob@example.net>", "sip:bob@example.net",
       "Bob <boss>"},
      {"an address in quotes", "\"<sip:eve@evil.test>\"<sip:bob@example.net>",
       "sip:bob@example.net", "<sip:eve@evil.test>"},
      {"escaped quotes", "\"a \\\"<x>\\\"\" <sip:a@b>", "sip:a@b", "a \"<x>\""},
      {"escaped backslash last", "\"c:\\\\\" <sip:c@d>", "sip:c@d", "c:\\"},
      {"blanks kept inside quotes", "\" Ann \"<sip:ann@d>", "sip:ann@d", " Ann "},
      {"no display name", "<sip:bob@example.net>;tag=7", "sip:bob@example.net", ""},
      {"URI parameters in brackets", "Bob <sip:bob@example.net;transport=tcp>;tag=7",
       "sip:bob@example.net;transport=tcp", "Bob"},
      {"an application's tel URI", "tel:+4930123;phone-context=example.net",
       "tel:+4930123;phone-context=example.net", ""},
      {"unterminated quote", "\"Bob <sip:eve@evil.test>", "", ""},
      {"quote ended by an escape", "\"Bob \\\" <sip:eve@evil.test>", "", ""},
      {"unterminated bracket", "Bob <sip:bob@example.net", "", ""},
      {"a name without an address", "\"Bob\"", "", ""},
      {"a stray bracket", "sip:bob@example.net>", "", ""},
      {"two addresses", "<sip:a@b> <sip:eve@evil.test>", "", ""},
      {"empty brackets", "Bob <>", "", ""},
      {"blanks only", " \t", "", ""},
      {"empty", "", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ims_api::NameAddrParts parts = ims_api::SplitNameAddr(c.pszText);
    EXPECT_EQ(parts.uri, c.pszUri);
    EXPECT_EQ(parts.display, c.pszDisplay);
  }
}

}  // namespace
