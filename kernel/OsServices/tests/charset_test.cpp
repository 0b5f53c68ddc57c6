// Declared character sets read as UTF-8: a text arrives whole whatever set
// its sender wrote it in; a set we do not know, or a name that is none, is
// refused and writes nothing; a stray byte is marked, never a cut.
#include <gtest/gtest.h>

#include <string>

#include "qor_charset.h"

namespace {

struct Case {
  const char* name;
  const char* charset;
  std::string bytes;
  T_Qor_Status status;
  std::string utf8;
};

TEST(Charset, DeclaredSetsReadAsUtf8) {
  const std::string kGruesse = "Gr\xc3\xbc\xc3\x9f" "e";
  const Case cases[] = {
      {"Latin-1", "ISO-8859-1", "latin1 Gr\xfc\xdf" "e", 10, "latin1 " + kGruesse},
      {"its alias in lower case", "latin1", "Gr\xfc\xdf" "e", 10, kGruesse},
      {"windows-1252's euro sign", "windows-1252", "5 \x80", 10, "5 \xe2\x82\xac"},
      {"UTF-16 with its mark", "UTF-16", std::string("\xff\xfeG\0r\0\xfc\0", 8), 10, "Gr\xc3\xbc"},
      {"UTF-8 declared", "utf-8", kGruesse, 10, kGruesse},
      {"nothing declared reads UTF-8", "", kGruesse, 10, kGruesse},
      {"a character beyond 16 bits", "UTF-8", "\xf0\x9f\x98\x80!", 10, "\xf0\x9f\x98\x80!"},
      // A byte no UTF-8 text holds is marked and the rest still comes.
      {"a stray byte in UTF-8", "UTF-8", "latin1 Gr\xfc\xdf" "e", 10,
       "latin1 Gr\xef\xbf\xbd\xef\xbf\xbd" "e"},
      {"a character cut short at the end", "UTF-8", "ok \xc3", 10, "ok \xef\xbf\xbd"},
      // The system's converter passes these through as they came; each of
      // their bytes is marked, and the text after them still comes.
      {"a sequence beyond U+10FFFF", "UTF-8", "a\xf4\x94\xbf\xbf" "b", 10,
       "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b"},
      {"an encoded surrogate", "UTF-8", "a\xed\xa0\x80" "b", 10,
       "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b"},
      {"an empty text", "ISO-8859-1", "", 10, ""},
      {"a set nobody knows", "x-no-such-set", "hello", 32, "before"},
      {"a name with a path", "../../tmp/evil", "hello", 32, "before"},
      {"a name with the converter's options", "UTF-8//IGNORE", "hello", 32, "before"},
      {"a name too long to be one", "ISO-8859-1-ISO-8859-1-ISO-8859-1-ISO-8859-1", "hi", 32,
       "before"},
  };
  for (const Case& c : cases) {
    std::string utf8 = "before";
    EXPECT_EQ(Qor_StatusCode(Qor_CharsetToUtf8(c.charset, c.bytes.data(),
                                               static_cast<T_Qor_UInt32>(c.bytes.size()), &utf8)),
              c.status)
        << c.name;
    EXPECT_EQ(utf8, c.utf8) << c.name;
  }
  std::string utf8;
  EXPECT_EQ(Qor_CharsetToUtf8(nullptr, "plain", 5, &utf8), e_Qor_Status_Success);
  EXPECT_EQ(utf8, "plain");
  EXPECT_EQ(Qor_CharsetToUtf8("UTF-8", nullptr, 3, &utf8), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_CharsetToUtf8("UTF-8", "x", 1, nullptr), e_Qor_Status_NullPointer);
}

}  // namespace
