// Chat lines as markup: a peer's text stays text, and the smileys become
// pictures in the tables' order, also where the text needed escaping.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "chat_html.h"
#include "emoticons.h"

namespace {

std::string Tag(const char* icon) { return EmoticonTag(icon); }

TEST(ChatLineHtml, SmileysBecomePicturesInTheTablesOrder) {
  const struct {
    std::string line;
    std::string html;
  } cases[] = {
      {":-)", Tag("smile")},
      {":)", Tag("smile")},          // the late table
      {":-))", Tag("smile") + ")"},  // ":-)" sorts before ":-))"
      {":-x", Tag("blush") + "x"},   // what is left of ":-"
      {"x(", Tag("mad")},
      {">:)", Tag("diablo")},
      {">:-)", "&gt;" + Tag("smile")},
      {"O:-)", "O" + Tag("smile")},
      {":O))", Tag("shok") + "))"},  // "lol " is never produced
      {":o))", Tag("shok") + "))"},
      {":-SS", Tag("unsure") + "S"},
      {":SS", Tag("unsure") + "S"},
      {"<3", Tag("heart")},
      {":&", Tag("bad")},
      {";o&", Tag("bad")},
      {":$", Tag("blush")},
      {"$5 and $$", "$5 and $$"},  // a dollar alone is no smiley
      {":\xC3\xA2\xC2\x80\xC2\x9D)", Tag("blush")},
      {":\xE2\x80\x9D)", ":\xE2\x80\x9D)"},  // a typed U+201D is not the blush key
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x9D\x8E :-) <3",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x9D\x8E " +
           Tag("smile") + " " + Tag("heart")},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ChatLineHtml(c.line), c.html) << c.line;
}

TEST(ChatLineHtml, MarkupOfAPeerStaysText) {
  const struct {
    std::string line;
    std::string html;
  } cases[] = {
      {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
      {"<script>window.pwned=1</script>", "&lt;script&gt;window.pwned=1&lt;/script&gt;"},
      {"\"><img src=x onerror=\"rcsVoipCtrl.endVoIPCall(1)\">",
       "&quot;&gt;&lt;img src=x onerror=&quot;rcsVoipCtrl.endVoIPCall(1)&quot;&gt;"},
      {"a & b", "a &amp; b"},
      // The ";" ending an entity of the escaped line does not start a smiley.
      {"\")", "&quot;)"},
      {"&)", "&amp;)"},
      {">o)", "&gt;o)"},
      {"'", "'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChatLineHtml(c.line), c.html) << c.line;
}

TEST(ChatLineHtml, APictureIsAQuotedResourceAndOnlyEscapedTextAround) {
  EXPECT_EQ(Tag("smile"), "<img src=\"qrc:/emoticons/smile.svg\"/> ");
  // A picture's own markup is not searched by later keys.
  EXPECT_EQ(ChatLineHtml(":-) :/"), Tag("smile") + " :/");
}

TEST(EmoticonTables, KeysAreUniqueAndOrderedByCodeUnits) {
  EXPECT_EQ(EmoticonMap().size(), 107u);
  EXPECT_EQ(EmoticonMap().count("$"), 0u);
  EXPECT_EQ(EmoticonMap().at(":$"), "blush");
  EXPECT_EQ(EmoticonMap().at(":,o("), "cray");
  EXPECT_EQ(EmoticonMap().at(":O))"), "lol ");
  ASSERT_EQ(LateEmoticonMap().size(), 2u);
  EXPECT_EQ(LateEmoticonMap().begin()->first, ":)");
  // UTF-8 bytes compare as code points: the blush keys follow every ":"
  // key of ASCII alone.
  EXPECT_EQ(std::prev(EmoticonMap().find(":\xC3\xA2\xC2\x80\xC2\x9D)"))->first, ":|");
}

}  // namespace
