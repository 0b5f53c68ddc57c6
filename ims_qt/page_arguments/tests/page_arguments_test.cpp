/*
 * Checks the script text built for the page, byte for byte. A table of texts is written out,
 * compared with the expected bytes and read back, so writer and reader are held to each other as
 * well as to the table. The other tests cover literals the reader must refuse and the assembly of
 * calls, with nested objects among the arguments.
 */
#include "page_arguments.h"

#include <gtest/gtest.h>

namespace {

struct LiteralCase {
  const char* name;
  std::u16string text;
  std::string literal;
};

// Texts that would end the literal, end the script element, end a script
// line or be substituted further on, each written as data.
const LiteralCase kLiterals[] = {
    {"plain", u"hello", "\"hello\""},
    {"quote", u"say \"hi\"", "\"say \\\"hi\\\"\""},
    {"apostrophe", u"O'Brien", "\"O'Brien\""},
    {"backslash", u"C:\\tmp", "\"C:\\\\tmp\""},
    {"cr lf", u"a\r\nb", "\"a\\r\\nb\""},
    {"line separators", u"a\u2028b\u2029c", "\"a\\u2028b\\u2029c\""},
    {"closing script tag", u"</script>", "\"<\\/script>\""},
    {"slash alone", u"a/b", "\"a/b\""},
    {"control", u"\x01", "\"\\u0001\""},
    {"placeholder", u"%2 and %1", "\"%2 and %1\""},
    {"non-ascii", u"\u00e9\u20ac", "\"\xc3\xa9\xe2\x82\xac\""},
    {"astral pair", u"\U0001F600", "\"\xf0\x9f\x98\x80\""},
    {"lone high surrogate", std::u16string(1, char16_t(0xD83D)), "\"\\ud83d\""},
    {"lone low surrogate", std::u16string(1, char16_t(0xDE00)) + u"x", "\"\\ude00x\""},
};

TEST(PageArguments, EveryTextIsWrittenAsDataAndReadsBack) {
  for (const auto& c : kLiterals) {
    SCOPED_TRACE(c.name);
    const std::string literal = JsonStringLiteral(c.text);
    EXPECT_EQ(literal, c.literal);
    std::u16string back;
    // Stops on a refusal, as back is then unspecified and not worth comparing.
    ASSERT_TRUE(ReadJsonStringLiteral(literal, &back));
    EXPECT_EQ(back, c.text);
  }
}

TEST(PageArguments, StrictReaderRefusesWhatJsonDoesNot) {
  // C0 AF is an overlong slash, ED A0 80 a surrogate and F4 90 80 80 a value past U+10FFFF. E2 82
  // lacks its third byte: the closing quote is taken in its place and is no continuation byte.
  const char* const kRefused[] = {
      "",          "\"",          "abc",           "\"a\"x",     "\"\\x\"",
      "\"\\u12\"", "\"\\u12g4\"", "\"\x01\"",      "\"\xc0\xaf\"", "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",     "\"\xe2\x82\"",  "'single'",   "\"tab\there\"",
  };
  for (const char* literal : kRefused) {
    SCOPED_TRACE(literal);
    std::u16string text;
    EXPECT_FALSE(ReadJsonStringLiteral(literal, &text));
  }
}

TEST(PageArguments, CallListsItsArgumentsAndEndsInFalse) {
  const std::string script = PageCall("addHistoryChatWidget")
                                 .number(7)
                                 .text(u"Monday")
                                 .text(u"it's \"%2\"")
                                 .number(-1)
                                 .script();
  EXPECT_EQ(script, "addHistoryChatWidget(7, \"Monday\", \"it's \\\"%2\\\"\", -1);false;");
  EXPECT_EQ(PageCall("clearTimeline").script(), "clearTimeline();false;");
  // The value of "when" goes in as an object, not as a quoted string, and the closing tag's slash
  // is escaped inside an object just as in a plain argument.
  EXPECT_EQ(PageCall("appendLiveEntry")
                .object(JsonObject().number("handle", 3).text("text", u"</b>").object(
                    "when", JsonObject().text("day", u"Monday")))
                .script(),
            "appendLiveEntry({\"handle\": 3, \"text\": \"<\\/b>\", \"when\": {\"day\": "
            "\"Monday\"}});false;");
}

}  // namespace
