// The party texts applications get from display texts callers write: the
// URI a reader finds in the text is always the party's own, whatever the
// display text holds.
#include <gtest/gtest.h>

#include "bare_sip_uri.h"
#include "core_text.h"
#include "ims_name_addr.h"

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

}  // namespace
