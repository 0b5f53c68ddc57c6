// The texts a session reads from headers: the Replaces value, option-tag
// lists, P-Forward-History entries and the Warning texts.
#include <gtest/gtest.h>

#include "core_text.h"
#include "qor_session_text.h"

namespace {

// A null handle reads as "<null>", so a table row can tell an absent parameter from one that is
// present but empty, as in "abc;to-tag=".
std::string Str(T_Qor_HString h) { return h == nullptr ? "<null>" : AsciiOf(h); }

TEST(SessionText, ReplacesValuesSplitIntoDialogIdentifiers) {
  struct Case {
    const char* pText;
    const char* pCallId;
    const char* pToTag;
    const char* pFromTag;
    T_Qor_Bool bEarly;
  };
  // Tags may come in either order, names match in any letter case and blanks around the parts are
  // dropped. Unknown parameters are skipped: "early-flag" leaves bEarlyOnly at 0.
  const Case cases[] = {
      {"abc@host;to-tag=1;from-tag=2;early-only", "abc@host", "1", "2", 1},
      {"abc@host", "abc@host", "<null>", "<null>", 0},
      {"abc;other=x;from-tag=f;to-tag=t", "abc", "t", "f", 0},
      {"abc;early-flag;to-tag=t", "abc", "t", "<null>", 0},
      {" abc ; To-Tag = t ;FROM-TAG=f", "abc", "t", "f", 0},
      {"abc;to-tag=", "abc", "", "<null>", 0},
  };
  for (const Case& c : cases) {
    T_Qor_ReplacesValue value{};
    // A failed parse ends the test here, so the fields below are read only after success.
    ASSERT_EQ(Qor_SessionManagerParseReplaces(c.pText, strlen(c.pText), &value), e_Qor_Status_Success)
        << c.pText;
    EXPECT_EQ(Str(value.hCallId), c.pCallId) << c.pText;
    EXPECT_EQ(Str(value.hToTag), c.pToTag) << c.pText;
    EXPECT_EQ(Str(value.hFromTag), c.pFromTag) << c.pText;
    EXPECT_EQ(value.bEarlyOnly, c.bEarly) << c.pText;
    Qor_SessionManagerFreeReplaces(&value);
  }
}

TEST(SessionText, AReplacesValueWithoutCallIdOrWithControlBytesIsRefused) {
  // The explicit length 7 keeps the zero byte inside the string; without it the text would stop at
  // "abc", which is a valid value.
  for (const std::string& p : {std::string(""), std::string(";to-tag=1"), std::string("  ;from-tag=2"),
                              std::string("abc\r\nX: y"), std::string("abc\0def", 7),
                              std::string("abc;to-tag=\xfa")}) {
    T_Qor_ReplacesValue value{};
    EXPECT_EQ(Qor_SessionManagerParseReplaces(p.data(), p.size(), &value), e_Qor_Status_IllegalArgument) << p;
    // Nothing is freed in this loop, so a refused parse has to leave the Call-ID handle null.
    EXPECT_EQ(value.hCallId, nullptr);
  }
}

TEST(SessionText, UnsupportedRequireTagsAreListedAsTheyCame) {
  struct Case {
    const char* pRequire;
    const char* pUnsupported;
  };
  // Tags compare whole and in any letter case: "TIMER" is supported, "100relx" is not covered by
  // "100rel". Empty items vanish, and the result is joined with ", " whatever the input spacing.
  const Case cases[] = {
      {"100rel", ""},
      {"100rel, foo", "foo"},
      {"foo,bar", "foo, bar"},
      {"TIMER, Precondition,sec-agree,replaces", ""},
      {" , ,foo , ", "foo"},
      {"100relx", "100relx"},
  };
  for (const Case& c : cases) {
    std::string out;
    QorSessionCollectUnsupported(c.pRequire, &out);
    EXPECT_EQ(out, c.pUnsupported) << c.pRequire;
  }
}

TEST(SessionText, HistoryEntriesSplitAtCommasOutsideBracketsAndQuotes) {
  std::vector<std::string> entries;
  // Of the four commas only two separate entries; the one in "p=1,2" is inside brackets and the
  // one in "b, c" inside quotes.
  QorSessionForEachHistoryEntry("<sip:a@x;p=1,2>, \"b, c\" <sip:b@y>,sip:c@z",
                                [&](std::string_view e) { entries.emplace_back(e); });
  EXPECT_EQ(entries, (std::vector<std::string>{"<sip:a@x;p=1,2>", "\"b, c\" <sip:b@y>", "sip:c@z"}));
}

TEST(SessionText, WarningTextsByCode) {
  EXPECT_STREQ(Qor_SessionManagerWarningText(307), " Session description parameter not understood");
  EXPECT_STREQ(Qor_SessionManagerWarningText(304), "Media type not available");
  EXPECT_STREQ(Qor_SessionManagerWarningText(399), "Miscellaneous warning");
  // A code without a text of its own gets the 399 text, not null.
  EXPECT_STREQ(Qor_SessionManagerWarningText(1), "Miscellaneous warning");
}

}  // namespace
