// Header values read as RFC 3261 reads them: a bare address's parameters
// are the header's, a bracketed URI keeps its own, a list gives its first
// value, and what the writer writes reads back as the same parts.
#include <gtest/gtest.h>

#include "qor_name_addr.h"

namespace {

TEST(NameAddr, ParametersBelongWhereTheBracketsSay) {
  const struct {
    const char* pszText;
    const char* pszUri;
    const char* pszParameters;
    bool bBracketed;
  } kCases[] = {
      {"sip:bob@x.test;cid=7", "sip:bob@x.test", "cid=7", false},
      {"<sip:bob@x.test;lr>;cid=7", "sip:bob@x.test;lr", "cid=7", true},
      {"\"Bob\" <sip:bob@x.test> ; expires=60", "sip:bob@x.test", "expires=60", true},
      {"\"A\" <sip:a@x.test>, <tel:+4930123>", "sip:a@x.test", "", true},
      {"<sip:conf@x.test>;isfocus", "sip:conf@x.test", "isfocus", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszText);
    T_Qor_NameAddr parts;
    ASSERT_EQ(Qor_NameAddrRead(c.pszText, &parts), e_Qor_Status_Success);
    EXPECT_EQ(parts.uri, c.pszUri);
    EXPECT_EQ(parts.parameters, c.pszParameters);
    EXPECT_EQ(parts.bBracketed, c.bBracketed);
  }
  T_Qor_NameAddr parts;
  EXPECT_EQ(Qor_NameAddrRead("<sip:a@x.test> sip:eve@x.test", &parts), e_Qor_Status_InvalidUri);
  EXPECT_TRUE(parts.uri.empty() && parts.parameters.empty());
}

TEST(NameAddr, WrittenPartsReadBack) {
  const struct {
    const char* pszDisplay;
    const char* pszUri;
    const char* pszText;
  } kCases[] = {
      {"", "sip:bob@x.test", "sip:bob@x.test"},
      {"", "sip:bob@x.test;transport=tcp", "<sip:bob@x.test;transport=tcp>"},
      {"Bob <boss>", "sip:bob@x.test", "\"Bob <boss>\"<sip:bob@x.test>"},
      {"a \"q\" \\", "sip:a@b", "\"a \\\"q\\\" \\\\\"<sip:a@b>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszText);
    EXPECT_EQ(Qor_NameAddrWrite(c.pszDisplay, c.pszUri), c.pszText);
    T_Qor_NameAddr parts;
    ASSERT_EQ(Qor_NameAddrRead(c.pszText, &parts), e_Qor_Status_Success);
    EXPECT_EQ(parts.display, c.pszDisplay);
    EXPECT_EQ(parts.uri, c.pszUri);
  }
}

}  // namespace
