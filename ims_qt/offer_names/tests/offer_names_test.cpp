// What a peer's offered name and size become on the desktop: a path that
// stays in the download folder, a name a label shows as text, and the
// kilobytes and limits the offer is measured by.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include "offer_names.h"
#include "temp_dir.h"

namespace {

TEST(OfferNames, AnOfferedNameBecomesAPlainBaseName) {
  const std::string longStem(300, 'a');
  std::string longUtf8;  // 150 two-byte characters: 300 bytes
  for (int i = 0; i < 150; i++) longUtf8 += "\xc3\xa9";
  // The name with a NUL gives its length, 7, since a plain literal would end at the NUL. The one
  // with \x7f is split because the b after it would be read as another hex digit. Of the long
  // names, 196 letters plus ".png" make the 200 bytes allowed, and 200 bytes hold exactly 100
  // two-byte characters.
  const struct {
    std::string offered;
    std::string safe;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"\"><img src=x onerror=alert(1)>.png", "\"><img src=x onerror=alert(1)>.png"},
      {"../../evil", "evil"},
      {"..\\..\\evil.exe", "evil.exe"},
      {"/etc/passwd", "passwd"},
      {"", "file"},
      {".", "file"},
      {"..", "file"},
      {"dir/", "file"},
      {".bashrc", "bashrc"},
      {"-rf", "rf"},
      {std::string("a\0b.txt", 7), "ab.txt"},
      {"a\x01\x1f\x7f" "b\r\n.txt", "ab.txt"},
      {"bad\xff\xfe utf8.txt", "bad utf8.txt"},
      {"many...dots..png", "many.dots.png"},
      {longStem + ".png", std::string(196, 'a') + ".png"},
      {longUtf8, longUtf8.substr(0, 200)},
      {longUtf8 + "x", longUtf8.substr(0, 200)},
  };
  for (const auto& c : cases) {
    const std::string safe = OfferSafeName(c.offered);
    EXPECT_EQ(safe, c.safe) << c.offered;
    // A name already cut down must come through unchanged, so passing one in again does no harm.
    EXPECT_EQ(OfferSafeName(safe), safe) << c.offered;
  }
  // A cut never splits a character: 199 bytes of one-byte text then a
  // two-byte one keeps 199.
  EXPECT_EQ(OfferSafeName(std::string(199, 'b') + "\xc3\xa9" + "cc"), std::string(199, 'b'));
}

TEST(OfferNames, TheNameShownInMarkupIsEscaped) {
  EXPECT_EQ(OfferSafeNameHtml("\"><img src=x onerror=alert(1)>.png"),
            "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;.png");
  // The %1 is expected back as it went in; only the characters with a meaning in markup change.
  EXPECT_EQ(OfferSafeNameHtml("<b>%1<i> & co"), "&lt;b&gt;%1&lt;i&gt; &amp; co");
}

TEST(OfferNames, ATakenNameIsNumberedLikeTheCoreNumbersIt) {
  std::set<std::string> taken = {"/d/photo.png", "/d/photo(1).png", "/d/notes", "/d/file"};
  // A set answers in place of the file system. It holds both photo.png and photo(1).png, which
  // leaves (2); notes has no extension, so its number goes at the end.
  const auto isTaken = [&](const std::string& path) { return taken.count(path) > 0; };
  EXPECT_EQ(OfferSafePath("/d", "photo.png", isTaken), "/d/photo(2).png");
  EXPECT_EQ(OfferSafePath("/d", "../notes", isTaken), "/d/notes(1)");
  // The name ".." becomes "file" before the folder is asked, and "/d/file" is taken, hence the
  // number.
  EXPECT_EQ(OfferSafePath("/d", "..", isTaken), "/d/file(1)");
  EXPECT_EQ(OfferSafePath("/d", "new.txt", isTaken), "/d/new.txt");
}

TEST(OfferNames, TheFileSystemsEntriesCountAsTakenDanglingLinksToo) {
  TempDir dir;
  std::ofstream(dir.File("a.txt")) << "x";
  // The link's target does not exist, so a check that follows links would find nothing there;
  // b(1).txt below shows that the link itself counts. If the link cannot be made the test stops
  // here, as that check would mean nothing.
  ASSERT_EQ(symlink("/nonexistent/target", dir.File("b.txt").c_str()), 0);
  EXPECT_EQ(OfferSafePath(dir.Path(), "a.txt"), dir.File("a(1).txt"));
  EXPECT_EQ(OfferSafePath(dir.Path(), "sub/../b.txt"), dir.File("b(1).txt"));
  EXPECT_EQ(OfferSafePath(dir.Path(), "c.txt"), dir.File("c.txt"));
}

TEST(OfferNames, LimitsReadLikeTheConfigurationsNumbers) {
  // "2147483648" passes the guard in the digit loop and falls at the final range check, while the
  // twenty nines are stopped inside the loop. The lowest int is written as a subtraction because
  // 2147483648 itself does not fit an int.
  const struct {
    const char* text;
    int kilobytes;
  } cases[] = {
      {"0", 0},       {"", 0},          {"500", 500},         {" 42 ", 42},   {"+7", 7},
      {"-3", -3},     {"12KB", 0},      {"1 2", 0},           {"abc", 0},     {"-", 0},
      {"2147483647", 2147483647},       {"2147483648", 0},    {"-2147483648", -2147483647 - 1},
      {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(OfferLimitKilobytes(c.text), c.kilobytes) << c.text;
}

TEST(OfferNames, SizesAreCheckedInKilobytesOf1000Bytes) {
  using C = OfferSizeCheck;
  // 5 << 32 is 21474836480 bytes, or 21474836 KB, which is within the limit; cut to 32 bits it
  // would be 0. 1 << 62 bytes are more kilobytes than an int can hold, so the comparison has to be
  // made in 64 bits.
  const struct {
    uint64_t bytes;
    const char* maximum;
    const char* warning;
    OfferSizeCheck check;
  } cases[] = {
      {1999, "1", "0", C::Within},        // 1 KB, not 2
      {5 * 1000 + 999, "5", "", C::Within},
      {6 * 1000, "5", "", C::AboveMaximum},
      {6 * 1000, "0", "", C::Within},     // a maximum of 0 is off
      {6 * 1000, "-1", "", C::Within},
      {6 * 1000, "junk", "", C::Within},
      {6 * 1000, "0", "5", C::AboveWarning},
      {6 * 1000, "5", "5", C::AboveMaximum},  // the refusal, not the question
      {5 * 1000 + 999, "9", "5", C::Within},
      {uint64_t{5} << 32, "2147483647", "", C::Within},
      {uint64_t{1} << 62, "2147483647", "", C::AboveMaximum},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OfferCheckSize(c.bytes, c.maximum, c.warning), c.check)
        << c.bytes << " " << c.maximum << " " << c.warning;
  }
  EXPECT_EQ(OfferKilobytes(uint64_t{5} << 32), 21474836u);
  EXPECT_EQ(OfferKilobytes(999), 0u);
}

}  // namespace

// The dialogs and the timeline show sizes alike, in units of 1000.
TEST(OfferNames, SizesReadInUnitsOf1000) {
  // 1024 bytes give 1.02 KB since the unit is 1000, and the odd byte of 300001 is lost to
  // rounding. UINT64_MAX stays in GB, the largest unit.
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 Bytes"},
               {999, "999 Bytes"},
               {1000, "1 KB"},
               {1024, "1.02 KB"},
               {1500, "1.5 KB"},
               {300001, "300 KB"},
               {999999, "1000 KB"},
               {1000000, "1 MB"},
               {1234567, "1.23 MB"},
               {uint64_t{5} << 30, "5.37 GB"},
               {UINT64_MAX, "18446744073.71 GB"}};
  for (const auto& c : cases) EXPECT_EQ(OfferSizeText(c.bytes), c.text) << c.bytes;
}
