// UTF-8 counting: characters and the all-ASCII flag, ending at a NUL, at
// the limit and at anything that is not a whole, well-formed character.
#include <gtest/gtest.h>

#include <string>

#include "qor_utf8.h"

namespace {

TEST(Utf8Counting, CountsWholeWellFormedCharacters) {
  struct Case {
    std::string bytes;
    T_Qor_UInt32 limit;
    T_Qor_UInt32 count;
    T_Qor_Bool allAscii;
  };
  const Case cases[] = {
      {"", kQorUtf8NoLimit, 0, 1},
      {"a\xC3\xA9"
       "b",
       kQorUtf8NoLimit, 3, 0},
      {"ab", 1, 1, 1},
      {"a\xE2\x82", kQorUtf8NoLimit, 1, 1},  // cut short by the end
      {"a\xE2\x82\xAC", 3, 1, 1},            // cut short by the limit
      {"a\x80"
       "b",
       kQorUtf8NoLimit, 1, 1},                       // cannot start a character
      {"\xF0\x9F\x98\x80!", kQorUtf8NoLimit, 2, 0},  // one character beyond 16 bits
      {"a\xE2\x41\x42", kQorUtf8NoLimit, 1, 1},      // not a continuation byte
      {"\xC1\xBF", kQorUtf8NoLimit, 0, 1},           // overlong
      {std::string("ab\0cd", 5), 5, 2, 1},           // a NUL ends the text
  };
  for (const Case& c : cases) {
    T_Qor_UInt32 count = 99;
    T_Qor_Bool allAscii = 9;
    ASSERT_EQ(Qor_Utf8CountCharacters(c.bytes.c_str(), c.limit, &count, &allAscii),
              e_Qor_Status_Success);
    EXPECT_EQ(count, c.count) << testing::PrintToString(c.bytes);
    EXPECT_EQ(allAscii, c.allAscii) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Counting, RefusesMissingArguments) {
  T_Qor_UInt32 count = 0;
  T_Qor_Bool allAscii = 0;
  EXPECT_EQ(Qor_Utf8CountCharacters(nullptr, 1, &count, &allAscii), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_Utf8CountCharacters("a", 1, nullptr, &allAscii), e_Qor_Status_NullPointer);
}

}  // namespace
