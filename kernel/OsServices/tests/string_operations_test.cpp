// Core string operations: searching, comparing, editing, numbers and the
// shaping of SIP texts.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core_text.h"

namespace {

constexpr T_Qor_UInt32 kNone = kQorStringNotFound;

// ---- Searching and counting ----------------------------------------------

TEST(StringSearch, FindOperationsAnswerPositionsOrNotFound) {
  // One start position serves both directions. The outputs are preset to 7, so a 7 in the last row
  // means that a refused call leaves its output untouched, while a search that merely finds
  // nothing succeeds and writes kNone.
  struct Case {
    const char* text;
    const char* sought;
    T_Qor_UInt32 from;
    T_Qor_Status status;
    T_Qor_UInt32 forward;   // Qor_StringFindAscii
    T_Qor_UInt32 backward;  // Qor_StringFindAsciiReverse
  };
  // In "a;b;c" the separators stand at 1 and 3. From 2 the forward search therefore answers 3 and
  // the reverse search 1; from 0 the reverse search has nothing at or before its start, and from 4
  // the forward search has nothing left.
  const Case cases[] = {
      {"a;b;c", ";", 0, e_Qor_Status_Success, 1, kNone},
      {"a;b;c", ";", 2, e_Qor_Status_Success, 3, 1},
      {"a;b;c", ";", 4, e_Qor_Status_Success, kNone, 3},
      {"abcabc", "bc", 0, e_Qor_Status_Success, 1, kNone},
      {"abcabc", "bc", 5, e_Qor_Status_Success, kNone, 4},  // reverse starts at length - 2
      {"abc", "abcd", 0, e_Qor_Status_Success, kNone, kNone},
      {"abc", "", 0, e_Qor_Status_Success, kNone, kNone},
      {"", "a", 5, e_Qor_Status_Success, kNone, kNone},  // any from on an empty text
      {"abc", "a", 3, e_Qor_Status_OutOfBounds, 7, 7},
  };
  for (const Case& c : cases) {
    CoreText s(c.text);
    T_Qor_UInt32 forward = 7;
    T_Qor_UInt32 backward = 7;
    EXPECT_EQ(Qor_StringFindAscii(s, c.sought, c.from, &forward), c.status)
        << c.text << " " << c.sought;
    EXPECT_EQ(Qor_StringFindAsciiReverse(s, c.sought, c.from, &backward), c.status) << c.text;
    EXPECT_EQ(forward, c.forward) << c.text << " " << c.sought << " from " << c.from;
    EXPECT_EQ(backward, c.backward) << c.text << " " << c.sought << " from " << c.from;
    // The variant taking a string handle must agree with the forward search on every row,
    // including the empty sought text and the refused start.
    CoreText sought(c.sought);
    T_Qor_UInt32 byHandle = 7;
    EXPECT_EQ(Qor_StringFind(s, sought, c.from, &byHandle), c.status);
    EXPECT_EQ(byHandle, c.forward);
  }
}

TEST(StringSearch, CharactersAreFoundByValueInEitherWidth) {
  CoreText bytes;
  // Created from raw bytes, the text holds the character 0xE9 as one byte, so the search has to
  // match a 16-bit argument against an 8-bit character.
  ASSERT_EQ(Qor_StringCreateFromBytes("A\xE9", 2, &bytes.h), e_Qor_Status_Success);
  T_Qor_UInt32 at = 0;
  ASSERT_EQ(Qor_StringFindChar(bytes, 0x00E9, 0, &at), e_Qor_Status_Success);
  EXPECT_EQ(at, 1u);
  // U+0141 is not the byte 0x41 ("A").
  ASSERT_EQ(Qor_StringFindChar(bytes, 0x0141, 0, &at), e_Qor_Status_Success);
  EXPECT_EQ(at, kNone);
  // Positions count characters, not UTF-8 bytes: this text has four, with the euro sign at 1 and
  // 3. The reverse search includes its start position, so from 3 it answers 3 and from 2 it
  // answers 1. Position 4 equals the length and is refused.
  CoreText wide("x\xE2\x82\xACx\xE2\x82\xAC");
  ASSERT_EQ(Qor_StringFindCharReverse(wide, 0x20AC, 2, &at), e_Qor_Status_Success);
  EXPECT_EQ(at, 1u);
  ASSERT_EQ(Qor_StringFindCharReverse(wide, 0x20AC, 3, &at), e_Qor_Status_Success);
  EXPECT_EQ(at, 3u);
  EXPECT_EQ(Qor_StringFindChar(wide, 'x', 4, &at), e_Qor_Status_OutOfBounds);
}

// The start position is only range-checked: from 4 the count is still 2, although no separator
// follows. An empty text has no valid start here, not even 0, whereas the find operations accept
// any start on an empty text.
TEST(StringSearch, CountsOccurrencesInTheWholeTextButChecksFrom) {
  CoreText list("a;b;c");
  T_Qor_UInt32 count = 0;
  ASSERT_EQ(Qor_StringCountChar(list, ';', 4, &count), e_Qor_Status_Success);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Qor_StringCountChar(list, ';', 5, &count), e_Qor_Status_OutOfBounds);
  CoreText empty("");
  EXPECT_EQ(Qor_StringCountChar(empty, ';', 0, &count), e_Qor_Status_OutOfBounds);

  struct Case {
    const char* text;
    const char* sought;
    T_Qor_UInt32 count;
  };
  // Matches do not overlap: in "aaa" the first match uses positions 0 and 1, and the single
  // character left cannot hold another. An empty sought text counts as 0 occurrences.
  const Case cases[] = {
      {"aaaa", "aa", 2}, {"aaa", "aa", 1}, {"abab", "b", 2}, {"abc", "", 0}, {"ab", "abc", 0}};
  for (const Case& c : cases) {
    CoreText s(c.text);
    CoreText sought(c.sought);
    ASSERT_EQ(Qor_StringCountString(s, sought, 0, &count), e_Qor_Status_Success);
    EXPECT_EQ(count, c.count) << c.text << " / " << c.sought;
  }
}

// ---- Comparing -----------------------------------------------------------

TEST(StringCompare, StringsCompareByCharacterValue) {
  struct Case {
    const char* first;
    const char* second;
    T_Qor_Int8 exact;
    T_Qor_Int8 noCase;
  };
  // Results are exactly -1, 0 or 1, not a difference. When one text is a prefix of the other, the
  // longer one is greater. "ABC" sorts before "abc" because 0x41 is below 0x61, and 0xE9 sorts
  // after "z" (0x7A). The last pair stays unequal without case, as 0xE9 and 0xC9 are not folded
  // together.
  const Case cases[] = {
      {"abc", "abd", -1, -1},  {"abc", "ab", 1, 1},
      {"ab", "abc", -1, -1},   {"", "", 0, 0},
      {"", "a", -1, -1},       {"ABC", "abc", -1, 0},
      {"\xC3\xA9", "z", 1, 1}, {"\xC3\xA9", "\xC3\x89", 1, 1},  // folding is ASCII only
  };
  for (const Case& c : cases) {
    CoreText a(c.first);
    CoreText b(c.second);
    T_Qor_Int8 result = 9;
    ASSERT_EQ(Qor_StringCompare(a, b, &result), e_Qor_Status_Success);
    EXPECT_EQ(result, c.exact) << c.first << " vs " << c.second;
    ASSERT_EQ(Qor_StringCompareNoCase(a, b, &result), e_Qor_Status_Success);
    EXPECT_EQ(result, c.noCase) << c.first << " vs " << c.second;
  }
}

TEST(StringCompare, EightBitAndUcs2TextsOfTheSameCharactersAreEqual) {
  // The same three characters arrive once as raw bytes and once as UTF-8. How a text was created
  // must not show in a comparison.
  CoreText narrow;
  ASSERT_EQ(Qor_StringCreateFromBytes("ab\xE9", 3, &narrow.h), e_Qor_Status_Success);
  CoreText wide("ab\xC3\xA9");
  T_Qor_Int8 result = 9;
  ASSERT_EQ(Qor_StringCompare(narrow, wide, &result), e_Qor_Status_Success);
  EXPECT_EQ(result, 0);
}

TEST(StringCompare, RangeCompareLooksOnlyAtTheRange) {
  CoreText a("sip:alice");
  CoreText b("tel:alice");
  T_Qor_Int8 result = 9;
  // The arguments are start and count: 3 and 6 select ":alice" in both texts, while 0 and 1
  // compare only "s" with "t".
  ASSERT_EQ(Qor_StringCompareRange(a, b, 3, 6, &result), e_Qor_Status_Success);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(Qor_StringCompareRange(a, b, 0, 1, &result), e_Qor_Status_Success);
  EXPECT_EQ(result, -1);
  CoreText shorter("sip:al");
  // From position 4 the range reads "alice" against "al", so the shorter text ends inside the
  // range and the longer one is greater. The next call starts at 6, the shorter text's length, and
  // is refused.
  ASSERT_EQ(Qor_StringCompareRange(a, shorter, 4, 5, &result), e_Qor_Status_Success);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Qor_StringCompareRange(a, shorter, 6, 1, &result), e_Qor_Status_OutOfBounds);
}

TEST(StringCompare, TextCompareTellsPrefixesAndRanges) {
  struct Case {
    const char* string;
    const char* text;
    T_Qor_UInt32 start;
    T_Qor_UInt32 count;
    T_Qor_Status status;
    T_Qor_Int8 result;
  };
  // The start applies to both sides, so "xxxxbob" is read from its position 4 as well. Either side
  // ending before or at the start is refused and leaves the preset 9 in place. The exception is
  // the last row, where two empty texts compare equal from 0.
  const Case cases[] = {
      {"sip:bob", "sip:", 0, 4, e_Qor_Status_Success, 0},
      {"tel:123", "sip:", 0, 4, e_Qor_Status_Success, 1},
      {"sip", "sip:", 0, 4, e_Qor_Status_Success, -1},  // the text goes on
      {"sip:bob", "xxxxbob", 4, 3, e_Qor_Status_Success, 0},
      {"sip:bob", "sip", 4, 3, e_Qor_Status_OutOfBounds, 9},  // text ends before start
      {"sip", "sip", 3, 1, e_Qor_Status_OutOfBounds, 9},
      {"", "", 0, 1, e_Qor_Status_Success, 0},
  };
  for (const Case& c : cases) {
    CoreText s(c.string);
    T_Qor_Int8 result = 9;
    EXPECT_EQ(Qor_StringCompareBytes(s, c.text, c.start, c.count, &result), c.status)
        << c.string << " vs " << c.text;
    EXPECT_EQ(result, c.result) << c.string << " vs " << c.text;
  }
}

TEST(StringCompare, WholeTextCompareWithAndWithoutCase) {
  struct Case {
    const char* string;
    const char* text;
    T_Qor_Int8 exact;
    T_Qor_Int8 noCase;
  };
  // In the first row the exact compare is decided at once by "C" (0x43) against "c" (0x63), giving
  // -1, while folding makes the two header names equal. The length rules are the same in both
  // forms.
  const Case cases[] = {
      {"Content-Type", "content-type", -1, 0},
      {"abc", "abc", 0, 0},
      {"abc", "ab", 1, 1},
      {"ab", "abc", -1, -1},
      {"", "", 0, 0},
      {"", "a", -1, -1},
  };
  for (const Case& c : cases) {
    CoreText s(c.string);
    T_Qor_Int8 result = 9;
    ASSERT_EQ(Qor_StringCompareAscii(s, c.text, &result), e_Qor_Status_Success);
    EXPECT_EQ(result, c.exact) << c.string << " vs " << c.text;
    ASSERT_EQ(Qor_StringCompareAsciiNoCase(s, c.text, &result), e_Qor_Status_Success);
    EXPECT_EQ(result, c.noCase) << c.string << " vs " << c.text;
  }
}

// ---- Editing -------------------------------------------------------------

TEST(StringEdit, InsertAndAppendPlaceTextAndRefusePositionsPastTheEnd) {
  // The text grows from "ac" to "abc", ">abc" and ">abc<". Inserting at the length is allowed and
  // works as an append; 6 is one past the length of 5 and is refused.
  CoreText s("ac");
  ASSERT_EQ(Qor_StringInsertChar(s, 'b', 1), e_Qor_Status_Success);
  ASSERT_EQ(Qor_StringInsertAscii(s, ">", 0), e_Qor_Status_Success);
  ASSERT_EQ(Qor_StringInsertAscii(s, "<", 4), e_Qor_Status_Success);  // the length appends
  EXPECT_EQ(Utf8Of(s), ">abc<");
  EXPECT_EQ(Qor_StringInsertChar(s, 'x', 6), e_Qor_Status_OutOfBounds);
  CoreText euro("\xE2\x82\xAC");
  ASSERT_EQ(Qor_StringInsertString(s, euro, 1), e_Qor_Status_Success);
  ASSERT_EQ(Qor_StringAppendBytes(s, "12", 2), e_Qor_Status_Success);
  // This character lies beyond the 16-bit range, so it checks that a four-byte UTF-8 sequence
  // comes back as the same four bytes.
  ASSERT_EQ(Qor_StringAppendUtf8(s, "\xF0\x9F\x98\x80"), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(s),
            ">\xE2\x82\xAC"
            "abc<12\xF0\x9F\x98\x80");
  CoreText empty("");
  ASSERT_EQ(Qor_StringAppendString(s, empty), e_Qor_Status_Success);
  // A null source is accepted like an empty one, so callers may append an optional string without
  // testing it first.
  ASSERT_EQ(Qor_StringAppendString(s, nullptr), e_Qor_Status_Success);
}

// Source and destination are the same string here, so an edit must not read characters it has
// already moved or lose them when the buffer grows. Inserting "xy" into itself at 1 gives "x",
// "xy", "y".
TEST(StringEdit, AppendingAStringToItselfDoublesIt) {
  CoreText s("ab\xC3\xA9");
  ASSERT_EQ(Qor_StringAppendString(s, s), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(s),
            "ab\xC3\xA9"
            "ab\xC3\xA9");
  CoreText t("xy");
  ASSERT_EQ(Qor_StringInsertString(t, t, 1), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(t), "xxyy");
}

// Single appends force the string through many lengths, so a growth step that dropped or repeated
// a character would show in the final compare. The last append adds a non-ASCII character to a
// long text that was plain ASCII until then.
TEST(StringEdit, GrowingCharacterByCharacterKeepsEveryCharacter) {
  CoreText s("");
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    ASSERT_EQ(Qor_StringAppendChar(s, static_cast<T_Qor_Char16>(c)), e_Qor_Status_Success);
    expected += c;
  }
  ASSERT_EQ(Qor_StringAppendChar(s, 0x00E9), e_Qor_Status_Success);  // widens 3000 bytes
  EXPECT_EQ(Utf8Of(s), expected + "\xC3\xA9");
}

TEST(StringEdit, RemoveCropAndReplace) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, which is what lets them convert to this plain function pointer;
    // a case that captured a variable would not compile.
    T_Qor_Status (*edit)(T_Qor_HString);
    const char* before;
    T_Qor_Status status;
    const char* after;
  };
  // A count running past the end is cut to what is there: removing 10 characters from 2 leaves
  // "ab", and cropping 9 from 4 leaves "ef". A start equal to the length is refused and the text
  // stays as it was. Cropping to a count of 0 is valid and empties the string.
  const Case cases[] = {
      {"remove to end", [](T_Qor_HString h) { return Qor_StringRemove(h, 2, 10); }, "abcdef",
       e_Qor_Status_Success, "ab"},
      {"remove inside", [](T_Qor_HString h) { return Qor_StringRemove(h, 1, 2); }, "abcdef",
       e_Qor_Status_Success, "adef"},
      {"remove at end", [](T_Qor_HString h) { return Qor_StringRemove(h, 6, 1); }, "abcdef",
       e_Qor_Status_OutOfBounds, "abcdef"},
      {"remove empty", [](T_Qor_HString h) { return Qor_StringRemove(h, 0, 1); }, "",
       e_Qor_Status_OutOfBounds, ""},
      {"crop", [](T_Qor_HString h) { return Qor_StringCropToSubstring(h, 1, 3); }, "abcdef",
       e_Qor_Status_Success, "bcd"},
      {"crop past end", [](T_Qor_HString h) { return Qor_StringCropToSubstring(h, 4, 9); },
       "abcdef", e_Qor_Status_Success, "ef"},
      {"crop zero", [](T_Qor_HString h) { return Qor_StringCropToSubstring(h, 1, 0); }, "abcdef",
       e_Qor_Status_Success, ""},
      {"crop at end", [](T_Qor_HString h) { return Qor_StringCropToSubstring(h, 6, 1); }, "abcdef",
       e_Qor_Status_OutOfBounds, "abcdef"},
      {"wide remove", [](T_Qor_HString h) { return Qor_StringRemove(h, 1, 1); },
       "a\xE2\x82\xAC"
       "b",
       e_Qor_Status_Success, "ab"},
  };
  for (const Case& c : cases) {
    CoreText s(c.before);
    EXPECT_EQ(c.edit(s), c.status) << c.name;
    EXPECT_EQ(Utf8Of(s), c.after) << c.name;
  }
}

TEST(StringEdit, ReplaceChangesOnlyTheFirstOccurrenceFromThePosition) {
  struct Case {
    const char* text;
    const char* replacement;
    const char* sought;
    T_Qor_UInt32 from;
    T_Qor_Status status;
    const char* after;
  };
  // Finding nothing is a success that leaves the text alone. The start must lie inside the text,
  // so 5 is refused for "a;b;c" and 0 is refused for an empty text. An empty replacement deletes
  // the match.
  const Case cases[] = {
      {"a;b;c", ",", ";", 0, e_Qor_Status_Success, "a,b;c"},
      {"a;b;c", ",", ";", 2, e_Qor_Status_Success, "a;b,c"},
      {"a;b;c", ",", "x", 0, e_Qor_Status_Success, "a;b;c"},
      {"a;b;c", "", ";b", 0, e_Qor_Status_Success, "a;c"},
      {"a;b;c", "\xE2\x82\xAC", "b", 0, e_Qor_Status_Success, "a;\xE2\x82\xAC;c"},
      {"a;b;c", ",", ";", 5, e_Qor_Status_OutOfBounds, "a;b;c"},
      {"", ",", ";", 0, e_Qor_Status_OutOfBounds, ""},
  };
  for (const Case& c : cases) {
    CoreText s(c.text);
    CoreText replacement(c.replacement);
    CoreText sought(c.sought);
    // The replacement comes before the sought text. Both are string handles, so swapping them
    // would compile and quietly do the wrong edit.
    EXPECT_EQ(Qor_StringReplace(s, replacement, sought, c.from), c.status) << c.text;
    EXPECT_EQ(Utf8Of(s), c.after) << c.text << " " << c.sought;
  }
  CoreText self("ab");
  CoreText b("b");
  // The string is its own replacement: "b" gives way to the original "ab", which makes "aab". The
  // replacement must be read as it was before the edit began.
  ASSERT_EQ(Qor_StringReplace(self, self, b, 0), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(self), "aab");
}

TEST(StringEdit, CaseAndTrimTouchOnlyAsciiLettersAndBlanks) {
  // The accented letter has an upper-case form but must stay unchanged between two ASCII letters
  // that do change.
  CoreText s("sIp:\xC3\xA9Z");
  ASSERT_EQ(Qor_StringToUpper(s), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(s), "SIP:\xC3\xA9Z");
  ASSERT_EQ(Qor_StringToLower(s), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(s), "sip:\xC3\xA9z");

  struct Case {
    const char* before;
    const char* after;
  };
  // Tabs and line ends count as blanks, a text of blanks alone becomes empty, and blanks between
  // other characters stay.
  const Case cases[] = {
      {"\t x\r\n", "x"}, {"  \t ", ""}, {"", ""}, {"a b", "a b"}, {" \xC3\xA9 ", "\xC3\xA9"}};
  for (const Case& c : cases) {
    CoreText t(c.before);
    ASSERT_EQ(Qor_StringTrim(t), e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(t), c.after) << testing::PrintToString(std::string(c.before));
  }
}

// ---- Numbers -------------------------------------------------------------

// Each case is parsed both from a C text and from a core string.
template <typename T>
struct ParseCase {
  const char* text;
  T_Qor_Status status;
  T value;
};

// The value is reset to 99 before each call, so a 0 in a failing row proves that the parser itself
// writes 0. That differs from the find and compare operations, which leave their output alone when
// they refuse.
template <typename T>
void ExpectParses(const std::vector<ParseCase<T>>& cases, T_Qor_Status (*fromText)(const char*, T*),
                  T_Qor_Status (*fromString)(T_Qor_HString, T*)) {
  for (const ParseCase<T>& c : cases) {
    T value = 99;
    EXPECT_EQ(fromText(c.text, &value), c.status) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    CoreText s(c.text);
    value = 99;
    EXPECT_EQ(fromString(s, &value), c.status) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(StringNumbers, SignedParsing) {
  // Parsing stops at the first character that is not a digit, so "-12abc" gives -12, but at least
  // one digit must come first. The limits are tested on both sides: 2147483647 is accepted and one
  // more is a math error. 4294967296 would wrap to 0 in 32 bits, so only the status tells it from
  // a real zero.
  ExpectParses<T_Qor_Int32>(
      {
          {"-12abc", e_Qor_Status_Success, -12},
          {"+7", e_Qor_Status_Success, 7},
          {"abc", e_Qor_Status_NotANumber, 0},
          {"-", e_Qor_Status_NotANumber, 0},
          {"", e_Qor_Status_NotANumber, 0},
          {"2147483647", e_Qor_Status_Success, 2147483647},
          {"-2147483648", e_Qor_Status_Success, INT32_MIN},  // the full signed range
          {"2147483648", e_Qor_Status_MathError, 0},
          {"-2147483649", e_Qor_Status_MathError, 0},
          {"4294967296", e_Qor_Status_MathError, 0},
          {"99999999999999999999", e_Qor_Status_MathError, 0},
      },
      Qor_StringParseInteger, Qor_StringConvertStringToInteger);
}

TEST(StringNumbers, UnsignedParsing) {
  // "5060;transport=tcp" gives 5060 because parsing stops at the semicolon. A leading plus sign is
  // an invalid parameter here, whereas the signed parser accepts "+7".
  ExpectParses<T_Qor_UInt32>(
      {
          {"4294967295", e_Qor_Status_Success, 4294967295u},
          {"5060;transport=tcp", e_Qor_Status_Success, 5060},
          {"+5", e_Qor_Status_InvalidParameter, 0},
          {"x", e_Qor_Status_NotANumber, 0},
          {"4294967296", e_Qor_Status_MathError, 0},
      },
      Qor_StringParseUnsigned, Qor_StringConvertStringToUnsigned);
}

TEST(StringNumbers, NumbersWrittenAsTextReadBack) {
  // The string starts with other content, so the first round also shows that a conversion replaces
  // the text and does not append. INT32_MIN matters because its magnitude does not fit a signed
  // 32-bit integer.
  CoreText s("\xC3\xA9");
  const T_Qor_Int32 values[] = {INT32_MIN, -1, 0, 42, INT32_MAX};
  for (T_Qor_Int32 v : values) {
    ASSERT_EQ(Qor_StringConvertIntegerToString(s, v), e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(s), std::to_string(v));
    T_Qor_Int32 back = 0;
    ASSERT_EQ(Qor_StringConvertStringToInteger(s, &back), e_Qor_Status_Success);
    EXPECT_EQ(back, v);
  }
  ASSERT_EQ(Qor_StringConvertUnsignedToString(s, 4294967295u), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(s), "4294967295");
}

TEST(StringNumbers, DigitsOfABase) {
  struct Case {
    const char* text;
    T_Qor_UInt32 base;
    T_Qor_Status status;
    T_Qor_UInt32 value;
  };
  // Digits are read up to the first one that the base does not have: "129" in base 8 stops at 9
  // and gives 1 * 8 + 2 = 10, and "1012" in base 2 gives 5. With no valid digit at all the answer
  // is success and 0, unlike the decimal parsers. An unsupported base or a non-ASCII text leaves
  // the output at 99.
  const Case cases[] = {
      {"1f", 16, e_Qor_Status_Success, 31},       {"1F", 16, e_Qor_Status_Success, 31},
      {"129", 8, e_Qor_Status_Success, 10},       {"1012", 2, e_Qor_Status_Success, 5},
      {"33", 4, e_Qor_Status_Success, 15},        {"z", 10, e_Qor_Status_Success, 0},
      {"12", 3, e_Qor_Status_NotImplemented, 99}, {"\xC3\xA9", 16, e_Qor_Status_NotSupported, 99},
  };
  for (const Case& c : cases) {
    CoreText s(c.text);
    T_Qor_UInt32 value = 99;
    EXPECT_EQ(Qor_StringConvertStringToIntegerBase(s, c.base, &value), c.status) << c.text;
    EXPECT_EQ(value, c.value) << c.text << " base " << c.base;
  }
}

TEST(StringNumbers, DigitTests) {
  struct Case {
    const char* text;
    T_Qor_Bool startsWithDigit;
    T_Qor_Bool numeric;
    T_Qor_Bool control;
  };
  // One sign may precede the digits, but a sign alone or two signs do not count as a number. "12a"
  // starts with a digit without being numeric, and the tab in "1\t" both spoils the number and
  // counts as a control character.
  const Case cases[] = {
      {"-", 0, 0, 0},  {"+12", 1, 1, 0}, {"", 0, 0, 0},    {"12a", 1, 0, 0},
      {"a1", 0, 0, 0}, {"-7", 1, 1, 0},  {"1\t", 1, 0, 1}, {"+-1", 0, 0, 0},
  };
  for (const Case& c : cases) {
    CoreText s(c.text);
    T_Qor_Bool flag = 9;
    ASSERT_EQ(Qor_StringStartsWithDigit(s, &flag), e_Qor_Status_Success);
    EXPECT_EQ(flag, c.startsWithDigit) << c.text;
    ASSERT_EQ(Qor_StringAsciiStartsWithDigit(c.text, &flag), e_Qor_Status_Success);
    EXPECT_EQ(flag, c.startsWithDigit) << c.text;
    ASSERT_EQ(Qor_StringIsNumeric(s, &flag), e_Qor_Status_Success);
    EXPECT_EQ(flag, c.numeric) << c.text;
    ASSERT_EQ(Qor_StringHasControlChar(s, &flag), e_Qor_Status_Success);
    EXPECT_EQ(flag, c.control) << c.text;
  }
}

TEST(StringNumbers, FormatIsBoundedTo999Characters) {
  CoreText s("");
  ASSERT_EQ(Qor_StringFormat(s, "%s:%d", "port", 5060), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(s), "port:5060");
  const std::string long1200(1200, 'x');
  // The second format replaces the first result. Text beyond 999 characters is cut and the call
  // still reports success, so a caller cannot learn of the cut from the status.
  ASSERT_EQ(Qor_StringFormat(s, "%s", long1200.c_str()), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(s), long1200.substr(0, 999));
}

// ---- Shaping SIP texts ---------------------------------------------------

TEST(StringShape, NameAddressQuotesTheNameAndBracketsTheUri) {
  struct Case {
    const char* name;  // null: no display name
    const char* uri;
    const char* out;
  };
  // Outer blanks, one enclosing pair of quotes and existing brackets are taken off before new ones
  // are added, so finished halves are not wrapped twice. A quote without its partner belongs to
  // the name and is escaped. Without a name the URI stands bare, and without a URI no empty
  // brackets appear.
  const Case cases[] = {
      {"Alice", "sip:alice", "\"Alice\"<sip:alice>"},
      {" \"Bob\" ", "<sip:bob>", "\"Bob\"<sip:bob>"},
      {nullptr, " sip:carol ", "sip:carol"},
      {"", "sip:dave", "sip:dave"},
      {"Eve", "", "\"Eve\""},
      // A name's own quotes escaped, so a reader finds where it ends.
      {"\"", "<sip:x>", "\"\\\"\"<sip:x>"},
      {"Al \"Bo\" Cy", "sip:a", "\"Al \\\"Bo\\\" Cy\"<sip:a>"},
      {"\"half", "sip:h", "\"\\\"half\"<sip:h>"},
  };
  for (const Case& c : cases) {
    // The preset text must survive in front of the result, since this operation appends.
    CoreText out("To: ");
    CoreText uri(c.uri);
    CoreText name;
    if (c.name != nullptr) Qor_StringCreateFromUtf8(c.name, &name.h);
    ASSERT_EQ(Qor_StringAppendNameAddress(out, name, uri), e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(out), std::string("To: ") + c.out);
  }
}

// Unlike the appending form, the composer replaces its output and leaves
// the halves as they came, even when the output is one of them.
TEST(StringShape, UnquoteReplacesItsOutputAndLeavesTheHalvesAlone) {
  CoreText name(" Alice "), uri(" sip:alice ");
  CoreText out("stale text");
  ASSERT_EQ(Qor_StringUnquote(out, name, uri), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(out), "\"Alice\"<sip:alice>");
  EXPECT_EQ(Utf8Of(name), " Alice ");
  EXPECT_EQ(Utf8Of(uri), " sip:alice ");
  ASSERT_EQ(Qor_StringUnquote(out, nullptr, uri), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(out), "sip:alice");
  // The output is now the URI half itself, and below it is the name half. Both inputs must be read
  // completely before the output is overwritten.
  ASSERT_EQ(Qor_StringUnquote(uri, name, uri), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(uri), "\"Alice\"<sip:alice>");
  CoreText bob("Bob"), bobUri("sip:bob");
  ASSERT_EQ(Qor_StringUnquote(bob, bob, bobUri), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(bob), "\"Bob\"<sip:bob>");
  // Output and URI are required while the name may be null, as the call above shows. The refused
  // calls leave the output at its last good value.
  EXPECT_NE(Qor_StringUnquote(nullptr, name, uri), e_Qor_Status_Success);
  EXPECT_NE(Qor_StringUnquote(out, name, nullptr), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(out), "sip:alice");
}

TEST(StringShape, AngleBrackets) {
  struct Case {
    const char* text;
    const char* stripped;
    const char* before;  // the output of the text-before operation, starting as "-"
  };
  // A "-" in the last column means that the operation left its output untouched, which happens
  // when the text has no bracket or begins with one. A caller must therefore not take the old
  // content of the output for a result.
  const Case cases[] = {
      {"Bob <sip:bob>", "sip:bob", "Bob"},
      {"<sip:bob>;tag=1", "sip:bob", "-"},
      {"sip:bob", "sip:bob", "-"},
      {"x<y>", "y", ""},
      // Blanks and control bytes at the edges go, inside brackets as without.
      {"x <\x10>", "", "x"},
      {"<\tsip:bob >", "sip:bob", "-"},
      {" sip:bob\x01", "sip:bob", "-"},
  };
  for (const Case& c : cases) {
    CoreText s(c.text);
    CoreText before("-");
    // The text before the bracket has to be fetched first, because stripping changes the string in
    // place and discards that part.
    ASSERT_EQ(Qor_StringGetTextBeforeAngleBracket(s, before), e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(before), c.before) << c.text;
    ASSERT_EQ(Qor_StringStripToAngleBrackets(s), e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(s), c.stripped) << c.text;
    // What is stripped once strips to itself.
    ASSERT_EQ(Qor_StringStripToAngleBrackets(s), e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(s), c.stripped) << c.text;
  }
}

// A display name's own brackets are not the address: the text inside the
// brackets is the sender's URI however the name is written.
TEST(StringShape, StrippingReadsPastBracketsInsideADisplayName) {
  // Brackets between quotes are skipped, and an escaped quote does not close the name, so the
  // second row still finds the second address. In the last row the quote never closes, the bracket
  // stays part of the name and the result is empty.
  const std::pair<const char*, const char*> cases[] = {
      {"\"<sip:bob@x>\" <sip:eve@y>", "sip:eve@y"},
      {"\"a\\\" <sip:bob@x>\" <sip:eve@y>;tag=1", "sip:eve@y"},
      {"\"<sip:bob@x>", ""},  // no address at all
  };
  for (const auto& [text, stripped] : cases) {
    CoreText s(text);
    ASSERT_EQ(Qor_StringStripToAngleBrackets(s), e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(s), stripped) << text;
  }
}

TEST(StringShape, SplitAtCharacter) {
  struct Case {
    const char* text;
    const char* head;
    const char* tail;
  };
  // Only the first separator splits, so "a=b=c" leaves "b=c" in the tail. Without a separator the
  // whole text goes to the tail and the head is empty: "name" is a tail, while "name=" is a head.
  const Case cases[] = {
      {"name=value", "name", "value"},
      {"name", "", "name"},
      {"name=", "name", ""},
      {"=v", "", "v"},
      {"", "", ""},
      {"a=b=c", "a", "b=c"},
  };
  for (const Case& c : cases) {
    CoreText s(c.text);
    CoreText head;
    CoreText tail;
    ASSERT_EQ(Qor_StringSplitAtChar(s, '=', &head.h, &tail.h), e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(head), c.head) << c.text;
    EXPECT_EQ(Utf8Of(tail), c.tail) << c.text;
  }
  CoreText s("k=v");  // the tail may be the split string itself
  CoreText head("old");
  ASSERT_EQ(Qor_StringSplitAtChar(s, '=', &head.h, &s.h), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(head), "k");
  EXPECT_EQ(Utf8Of(s), "v");
}

TEST(StringShape, RepeatedParametersMergeLaterValueFirst) {
  struct Case {
    const char* text;
    const char* merged;
  };
  // Merged values stand where the name first occurred, newest first, so "a=1;b=2;a=3" gives
  // "a=3,1". Quoted values are joined inside one pair of quotes. Merging values ends the text with
  // a semicolon, but a text without repeats comes back unchanged, and repeated names without
  // values simply collapse into one.
  const Case cases[] = {
      {"a=1;b=2;a=3", "a=3,1;b=2;"},
      {"x=\"1\";x=\"2\"", "x=\"2,1\";"},
      {"a=1;a=2;a=3", "a=3,2,1;"},
      {"a=1;b=2", "a=1;b=2"},
      {"lr;lr;a=1", "lr;a=1"},
      // A name inside another segment's name or value is not the same name,
      // and a segment that merely occurs inside an earlier one is kept.
      {"ab=1;b=2;c=b", "ab=1;b=2;c=b"},
      {"ab=1;b=1", "ab=1;b=1"},
  };
  for (const Case& c : cases) {
    CoreText s(c.text);
    CoreText out;
    ASSERT_EQ(Qor_StringMergeParameters(s, &out.h), e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(out), c.merged) << c.text;
  }
}

TEST(StringShape, PercentDecoding) {
  struct Case {
    const char* text;
    T_Qor_Status status;
    const char* after;
  };
  // A cut-off or non-hex escape fails the call and leaves the text as it was. Two escapes may
  // together form one character: %C3 and %A9 become the UTF-8 bytes of a single letter.
  const Case cases[] = {
      {"a%20b", e_Qor_Status_Success, "a b"},
      {"%3a%3A", e_Qor_Status_Success, "::"},
      {"a%2", e_Qor_Status_UnknownFailure, "a%2"},
      {"a%zz", e_Qor_Status_UnknownFailure, "a%zz"},
      {"%C3%A9", e_Qor_Status_Success, "\xC3\xA9"},        // UTF-8 bytes stay UTF-8
      {"\xC3\xA9%21", e_Qor_Status_Success, "\xC3\xA9!"},  // a UCS-2 text loses no character
  };
  for (const Case& c : cases) {
    CoreText s(c.text);
    EXPECT_EQ(Qor_StringPercentDecode(s), c.status) << c.text;
    EXPECT_EQ(Utf8Of(s), c.after) << c.text;
  }
}

TEST(StringShape, XmlEscapeAppendsWithTheFiveEntities) {
  // The input holds each of the five special characters, and the euro sign must pass through
  // unescaped. The ampersands that begin the new entities are not escaped a second time.
  CoreText s("<a href=\"x\">Tom & Jerry's</a> \xE2\x82\xAC");
  CoreText out("body:");
  ASSERT_EQ(Qor_StringXmlEscape(s, out), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(out),
            "body:&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt; \xE2\x82\xAC");
}

TEST(StringShape, HexDigitsOfEitherCaseBecomeBytes) {
  struct Case {
    const char* text;
    T_Qor_UInt32 count;
    T_Qor_Status status;
    std::vector<T_Qor_UInt8> bytes;
  };
  // The count is in hex digits, not bytes: 4 digits fill 2 bytes. The buffer is preset to 0xEE, so
  // the third byte shows that nothing is written beyond the result, and the failing rows show that
  // nothing is written at all.
  const Case cases[] = {
      {"0a1b", 4, e_Qor_Status_Success, {0x0A, 0x1B, 0xEE}},
      {"0A1B", 4, e_Qor_Status_Success, {0x0A, 0x1B, 0xEE}},
      {"ff0", 3, e_Qor_Status_Success, {0xFF, 0xEE, 0xEE}},  // odd last digit ignored
      {"0g", 2, e_Qor_Status_InvalidParameter, {0xEE, 0xEE, 0xEE}},
      {"0a", 4, e_Qor_Status_OutOfBounds, {0xEE, 0xEE, 0xEE}},  // never past the text
  };
  for (const Case& c : cases) {
    CoreText s(c.text);
    std::vector<T_Qor_UInt8> bytes(3, 0xEE);
    EXPECT_EQ(Qor_StringHexToBytes(s, bytes.data(), c.count), c.status) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

}  // namespace
