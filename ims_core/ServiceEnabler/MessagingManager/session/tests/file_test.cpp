// Received files: offered names cut down to safe base names, and the sink
// that writes pieces under a temporary name, bounds them, names the whole
// file without replacing anything and leaves nothing behind on a failure.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "qor_file.h"
#include "qor_im_file.h"
#include "qor_status.h"

namespace {

// Both slash kinds cut a path down to its last part, control bytes and invalid UTF-8 are dropped,
// leading dots, dashes and blanks go, and a run of dots shrinks to one. When nothing is left, as
// with ".." or "dir/", the second argument becomes the name, so the result is not empty.
TEST(ReceivedFileName, OfferedNamesBecomePlainBaseNames) {
  struct Case {
    std::string offered, safe;
  } const cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../x", "x"},
      {"/abs", "abs"},
      {"a\\..\\b", "b"},
      {"C:\\Users\\me\\photo.jpg", "photo.jpg"},
      {"bell\x07name\n.txt", "bellname.txt"},
      {".bashrc", "bashrc"},
      {"-rf", "rf"},
      {"..", "ID"},
      {"", "ID"},
      {"dir/", "ID"},
      {" . - ", "ID"},
      {"a..b...c", "a.b.c"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {"bad\xff\xc3.txt", "bad.txt"},
      {"\xed\xa0\x80x", "x"},  // a surrogate is no character
  };
  for (const Case& c : cases) EXPECT_EQ(Qor_ImFileSafeName(c.offered, "ID"), c.safe) << c.offered;
}

// The 305-byte name has to land exactly on the cap with ".jpeg" intact, so the bytes come off the
// stem and not off the end.
TEST(ReceivedFileName, LongNamesAreCappedAtACharacterKeepingTheExtension) {
  const std::string safe = Qor_ImFileSafeName(std::string(300, 'n') + ".jpeg", "ID");
  EXPECT_EQ(safe.size(), kQorImFileNameMax);
  EXPECT_EQ(safe.substr(safe.size() - 5), ".jpeg");
  std::string wide;
  for (int i = 0; i < 150; i++) wide += "\xc3\xa9";  // 300 bytes of two-byte characters
  const std::string cut = Qor_ImFileSafeName(wide, "ID");
  // At most the cap, not equal to it: where the cap falls inside a two-byte character, the whole
  // character has to go.
  EXPECT_LE(cut.size(), kQorImFileNameMax);
  EXPECT_EQ(cut.size() % 2, 0u) << "never half a character";
  EXPECT_EQ(Qor_ImFileSafeName(std::string(300, 'n') + "." + std::string(40, 'e'), "ID").size(),
            kQorImFileNameMax)
      << "an overlong extension is no extension";
  // A cut that meets the extension's dot, or ends on a blank, is cleaned again.
  for (const std::string& offered : {std::string(198, 'n') + ". " + std::string(100, 'x') + ".",
                                     std::string(198, 'n') + " " + std::string(100, 'x')}) {
    const std::string safe = Qor_ImFileSafeName(offered, "ID");
    EXPECT_EQ(safe.find(".."), std::string::npos) << safe;
    EXPECT_NE(safe.back(), ' ');
    // Cleaning a cleaned name must change nothing. This catches a cut that leaves behind something
    // the rules would strip, such as a double dot or a trailing blank.
    EXPECT_EQ(Qor_ImFileSafeName(safe, "ID"), safe);
  }
}

// The number goes before the last dot, so "a.tar.gz" becomes "a.tar(1).gz", and to the end of a
// name without a dot. A store directory loses its trailing slash, except the root, which would
// otherwise become empty.
TEST(ReceivedFileName, ClashesAndStoreDirectories) {
  EXPECT_EQ(Qor_ImFileNumberedName("photo.jpg", 2), "photo(2).jpg");
  EXPECT_EQ(Qor_ImFileNumberedName("name", 1), "name(1)");
  EXPECT_EQ(Qor_ImFileNumberedName("a.tar.gz", 1), "a.tar(1).gz");
  EXPECT_EQ(Qor_ImFileStoreDirectory("C:\\store\\"), "C:/store");
  EXPECT_EQ(Qor_ImFileStoreDirectory("/var/files/"), "/var/files");
  EXPECT_EQ(Qor_ImFileStoreDirectory("/"), "/");
  // Settings that mean the current directory resolve to the data folder, or to "." where no data
  // folder is configured, so the expected value is taken at run time.
  const std::string data = Qor_FileGetFolder(e_Qor_Folder_Data);
  for (const char* setting : {".\\", "", ".", "./"})
    EXPECT_EQ(Qor_ImFileStoreDirectory(setting), data.empty() ? "." : data) << setting;
}

// A store directory of the test's own, and what is in it.
class Store : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X's, hence a writable array. If it fails, dir_ stays
  // empty; gtest still runs TearDown, which then finds no names.
  void SetUp() override {
    char pattern[] = "/tmp/file_sink_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // rmdir takes an empty directory only, so the files go first.
  void TearDown() override {
    for (const std::string& name : Names()) std::remove((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  // Lists whatever is in the directory, temporary names included, so an empty set shows that no
  // partial file stayed behind. The set makes comparisons independent of readdir's order.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (d != nullptr) {
      const dirent* e = readdir(d);
      if (e == nullptr) break;
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    if (d != nullptr) closedir(d);
    return names;
  }
  // A missing file reads as an empty string too, so an expected empty content proves something
  // only together with Names().
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Opens a sink that the test must hand to Qor_ImFileSinkClose. With sized 1 the bound is the
  // announced size that the file must reach exactly; with 0 it is just an upper limit. EXPECT is
  // used because gtest's ASSERT needs a function returning void.
  T_Qor_ImFileSink* Open(const std::string& name, T_Qor_UInt64 bound, T_Qor_Bool sized) {
    T_Qor_ImFileSink* s = nullptr;
    EXPECT_EQ(Qor_ImFileSinkOpen(dir_, name, bound, sized, &s), e_Qor_Status_Success);
    return s;
  }
  // Appends behind what was put before; a test that doesn't care about progress leaves step out
  // and a local one takes it.
  T_Qor_Status Put(T_Qor_ImFileSink* s, const std::string& bytes, bool last,
                   T_Qor_ImFileStep* step = nullptr) {
    T_Qor_ImFileStep own{};
    return Qor_ImFileSinkPut(s, bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()), last,
                             step != nullptr ? step : &own);
  }
  std::string dir_;
};

TEST_F(Store, AFileIsNamedOnlyWhenCompleteAndClashesAreNumbered) {
  // The temporary stream closes at the end of the statement, so the clashing file is on disk
  // before the sink opens.
  std::ofstream(dir_ + "/photo.jpg") << "mine";
  T_Qor_ImFileSink* s = Open("photo.jpg", 6, 1);
  T_Qor_ImFileStep step{};
  ASSERT_EQ(Put(s, "abc", false, &step), e_Qor_Status_Success);
  EXPECT_EQ(step.iPercent, 50);
  EXPECT_EQ(Names().count("photo(1).jpg"), 0u) << "no name before the file is whole";
  ASSERT_EQ(Put(s, "def", true, &step), e_Qor_Status_Success);
  EXPECT_EQ(step.iPercent, 100);
  EXPECT_EQ(step.bComplete, 1);
  EXPECT_EQ(Qor_ImFileSinkPath(s), dir_ + "/photo(1).jpg");
  Qor_ImFileSinkClose(&s);
  // Now both "photo.jpg" and "photo(1).jpg" are taken, so the numbering has to go on to 2.
  T_Qor_ImFileSink* second = Open("photo.jpg", 1, 1);
  ASSERT_EQ(Put(second, "x", true), e_Qor_Status_Success);
  Qor_ImFileSinkClose(&second);
  EXPECT_EQ(Names(), (std::set<std::string>{"photo.jpg", "photo(1).jpg", "photo(2).jpg"}));
  EXPECT_EQ(Read("photo.jpg"), "mine") << "an existing file is never replaced";
  EXPECT_EQ(Read("photo(1).jpg"), "abcdef");
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/photo(1).jpg").c_str(), &st), 0);
  // A received file is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Pieces that come out of order are written at their offsets: the file is
// whole and named once the last piece comes, its percentage rising with
// the bytes written, and a piece past the announced size is refused
// wherever it would land.
TEST_F(Store, PiecesOutOfOrderLandAtTheirOffsets) {
  T_Qor_ImFileSink* s = Open("shuffled.bin", 12, 1);
  T_Qor_ImFileStep step{};
  // 4 of 12 bytes is 33.3 percent and 8 of 12 is 66.7; both are rounded down.
  ASSERT_EQ(Qor_ImFileSinkPutAt(s, 8, "ijkl", 4, 0, &step), e_Qor_Status_Success);
  EXPECT_EQ(step.iPercent, 33);
  ASSERT_EQ(Qor_ImFileSinkPutAt(s, 0, "abcd", 4, 0, &step), e_Qor_Status_Success);
  EXPECT_EQ(step.iPercent, 66);
  // The last flag marks the last piece to arrive, not the one at the end of the file: this one
  // fills bytes 4 to 7 and brings the total to 12.
  ASSERT_EQ(Qor_ImFileSinkPutAt(s, 4, "efgh", 4, 1, &step), e_Qor_Status_Success);
  EXPECT_EQ(step.bComplete, 1);
  Qor_ImFileSinkClose(&s);
  EXPECT_EQ(Read("shuffled.bin"), "abcdefghijkl");
  T_Qor_ImFileSink* over = Open("over.bin", 12, 1);
  // Offset 10 plus 3 bytes ends at 13, past 12, although just 3 bytes would have been written.
  EXPECT_EQ(Qor_ImFileSinkPutAt(over, 10, "xyz", 3, 0, &step), e_Qor_Status_SizeLimitation);
  Qor_ImFileSinkClose(&over);
  EXPECT_EQ(Names(), std::set<std::string>{"shuffled.bin"});
}

// Every way a transfer fails leaves no file, partial or named.
TEST_F(Store, FailuresWriteNothingPastTheBoundAndLeaveNoFile) {
  // The first piece must be accepted and the last one fail. A piece that would cross the bound is
  // refused whole: "abc" then "de" against 4 leaves 3 written. A short file fails after its last
  // piece went in: 3 + 1 = 4 of 6.
  struct Case {
    const char* what;
    T_Qor_UInt64 bound;
    T_Qor_Bool sized;
    std::string first;
    std::string last;
    T_Qor_Status failure;
    T_Qor_UInt64 written;
  } const cases[] = {
      {"past the announced size", 4, 1, "abc", "de", e_Qor_Status_SizeLimitation, 3},
      {"short at the last piece", 6, 1, "abc", "d", e_Qor_Status_FileTransferFailed, 4},
      {"any byte of a 0-byte file", 0, 1, "", "a", e_Qor_Status_SizeLimitation, 0},
      {"past the bound of a sizeless offer", 5, 0, "abcd", "ef", e_Qor_Status_SizeLimitation, 4},
  };
  for (const Case& c : cases) {
    T_Qor_ImFileSink* s = Open("f.bin", c.bound, c.sized);
    ASSERT_EQ(Put(s, c.first, false), e_Qor_Status_Success) << c.what;
    EXPECT_EQ(Put(s, c.last, true), c.failure) << c.what;
    EXPECT_EQ(Qor_ImFileSinkWritten(s), c.written) << c.what;
    EXPECT_EQ(Put(s, "z", true), e_Qor_Status_IllegalState) << c.what << ": a failed sink stays failed";
    Qor_ImFileSinkClose(&s);
    EXPECT_TRUE(Names().empty()) << c.what;
  }
  T_Qor_ImFileSink* s = Open("f.bin", 10, 1);
  ASSERT_EQ(Put(s, "abc", false), e_Qor_Status_Success);
  Qor_ImFileSinkClose(&s);
  EXPECT_TRUE(Names().empty()) << "a transfer closed midway leaves nothing";
}

// The disk refuses a write (here the process's file-size limit stands for
// a full disk): the disk's fault (83), and nothing is left of the file.
TEST_F(Store, AWriteTheDiskRefusesFailsWithItsStatusAndLeavesNoFile) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // The default action of SIGXFSZ ends the process; with the signal ignored, write fails with an
  // error that the sink can report.
  void (*const oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);  // a failed write, not a signal
  rlimit small = old;
  // Lowers the soft limit alone, so it can be raised again afterwards. The first 3000 bytes fit
  // under 4096; the second 3000 would reach 6000, still below the announced 10000, so the size
  // check isn't what stops them.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  T_Qor_ImFileSink* s = Open("full.bin", 10000, 1);
  const T_Qor_Status first = Put(s, std::string(3000, 'a'), false);
  const T_Qor_Status second = Put(s, std::string(3000, 'b'), false);
  // The limit holds for the whole process, so it is lifted before any result is checked or
  // reported.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(first, e_Qor_Status_Success);
  EXPECT_EQ(second, e_Qor_Status_DiskSpace);
  // 4000 more bytes would stay within the announced size, so the refusal comes from the sink's
  // state.
  EXPECT_EQ(Put(s, std::string(4000, 'c'), true), e_Qor_Status_IllegalState) << "a failed sink stays failed";
  Qor_ImFileSinkClose(&s);
  EXPECT_TRUE(Names().empty());
}

TEST_F(Store, ZeroByteAndSizelessFilesComplete) {
  T_Qor_ImFileSink* s = Open("empty", 0, 1);
  T_Qor_ImFileStep step{};
  ASSERT_EQ(Put(s, "", true, &step), e_Qor_Status_Success);
  EXPECT_EQ(step.bComplete, 1);
  Qor_ImFileSinkClose(&s);
  // Without a size, a bound of 0 means no limit; with a size, the same 0 means an empty file that
  // refuses its first byte.
  T_Qor_ImFileSink* free = Open("free", 0, 0);
  ASSERT_EQ(Put(free, std::string(5000, 'q'), false, &step), e_Qor_Status_Success);
  EXPECT_EQ(step.iPercent, -1) << "no percentage without a size";
  ASSERT_EQ(Put(free, "end", true, &step), e_Qor_Status_Success);
  Qor_ImFileSinkClose(&free);
  EXPECT_EQ(Names(), (std::set<std::string>{"empty", "free"}));
  EXPECT_EQ(Read("empty"), "");
  EXPECT_EQ(Read("free").size(), 5003u);
}

// The sink does not create the store directory, and a failed open hands out no sink, so there is
// nothing to close.
TEST_F(Store, AMissingDirectoryIsRefused) {
  T_Qor_ImFileSink* s = nullptr;
  EXPECT_EQ(Qor_ImFileSinkOpen(dir_ + "/none", "f", 1, 1, &s), e_Qor_Status_IoError);
  EXPECT_EQ(s, nullptr);
}

}  // namespace
