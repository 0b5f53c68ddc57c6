// Files: whole-file operations on paths and file objects.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core_text.h"
#include "machine_limit.h"
#include "qor_file.h"
#include "temp_dir.h"
#include "test_bytes.h"

namespace {

// Asks the file system directly, so the checks do not depend on the functions under test.
bool ExistsOnDisk(const std::string& path) { return std::filesystem::exists(path); }

// The flag starts at 7, which is neither answer, so a call that leaves it unwritten fails the
// comparison with 0 or 1.
T_Qor_Bool ExistsFlag(const std::string& path, T_Qor_Status* status) {
  CoreText hPath(path.c_str());
  T_Qor_Bool flag = 7;
  *status = Qor_FileExists(hPath, &flag);
  return flag;
}

TEST(FileExists, ReportsFilesAndDirectoriesAndLeavesNothingBehind) {
  TempDir dir;
  WriteAll(dir.File("present"), "x");
  T_Qor_Status status = 0;
  EXPECT_EQ(ExistsFlag(dir.File("missing"), &status), 0);
  EXPECT_EQ(status, e_Qor_Status_Success);
  // Asking about a missing file must not create it.
  EXPECT_FALSE(ExistsOnDisk(dir.File("missing")));
  EXPECT_EQ(ExistsFlag(dir.File("present"), &status), 1);
  EXPECT_EQ(ExistsFlag(dir.Path(), &status), 1);
  EXPECT_EQ(ExistsFlag(dir.File("present/below"), &status), 0);  // a file is no directory
  EXPECT_EQ(status, e_Qor_Status_Success);
  // Even where creating a probe file would be refused, nothing changes.
  chmod(dir.Path().c_str(), 0500);
  EXPECT_EQ(ExistsFlag(dir.File("missing"), &status), 0);
  EXPECT_EQ(status, e_Qor_Status_Success);
}

TEST(FilePaths, BuildPathJoinsElementsWithOneSeparator) {
  struct Case {
    const char* base;
    const char* expected;
  };
  const Case cases[] = {
      {"/dir", "/dir/a/b"},
      {"/dir/", "/dir/a/b"},
      {"", "a/b"},
      {nullptr, "a/b"},
  };
  CoreText a("a"), b("b");
  for (const Case& c : cases) {
    // For the null case this stays without a string, which is a different input from the empty
    // string. Both must join to a/b with no leading separator.
    CoreText base;
    if (c.base != nullptr) Qor_StringCreateFromUtf8(c.base, &base.h);
    CoreText result;
    // The elements end at the nullptr, and their number varies between the two calls in this test.
    // A null base comes before the elements and does not end the list.
    ASSERT_EQ(Qor_FileBuildPath(&result.h, base.h, a.h, b.h, nullptr), e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(result), c.expected) << (c.base ? c.base : "(null)");
  }
  // One element holds a two-byte and the other a four-byte UTF-8 sequence, so a path narrowed to a
  // single-byte character set on the way would not compare equal.
  CoreText accented("/caf\xC3\xA9"), emoji("\xF0\x9F\x98\x80.txt");
  CoreText result;
  ASSERT_EQ(Qor_FileBuildPath(&result.h, accented.h, emoji.h, nullptr), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(result), "/caf\xC3\xA9/\xF0\x9F\x98\x80.txt");  // paths keep their UTF-8
}

TEST(FilePaths, NameAndExtensionComeFromTheLastElement) {
  struct Case {
    const char* path;
    const char* name;       // null: no name
    const char* extension;  // null: no extension
  };
  // Only the part after the last separator counts, so the dot in dir.x gives no extension, and the
  // last dot splits, so archive.tar.gz gives archive.tar and gz. Without any separator the name
  // stays null, while a path ending in one gives an empty name.
  const Case cases[] = {
      {"/dir/name.txt", "name", "txt"},
      {"/dir.x/name", "name", nullptr},
      {"name.txt", nullptr, "txt"},
      {"/dir/archive.tar.gz", "archive.tar", "gz"},
      {"/dir/", "", nullptr},
      {".hidden", nullptr, nullptr},  // the first character is never looked at
  };
  for (const Case& c : cases) {
    CoreText path(c.path), name, extension;
    ASSERT_EQ(Qor_FileGetNameAndExtension(path, &name.h, &extension.h), e_Qor_Status_Success)
        << c.path;
    // Null and empty are different answers here, so a null handle is turned into a visible text
    // before comparing; /dir/ must give an empty name and name.txt none at all.
    EXPECT_EQ(name.h == nullptr ? "(null)" : Utf8Of(name), c.name ? c.name : "(null)") << c.path;
    EXPECT_EQ(extension.h == nullptr ? "(null)" : Utf8Of(extension),
              c.extension ? c.extension : "(null)")
        << c.path;
  }
}

TEST(FilePaths, AppendSeparatorOnlyWhenMissingAndRefusesAnEmptyPath) {
  CoreText plain("/dir"), ended("/dir/"), empty("");
  // Takes the address of the handle, since the string behind it may change; a path that already
  // ends in a separator comes back as it was.
  EXPECT_EQ(Qor_FileAppendSeparator(&plain.h), e_Qor_Status_Success);
  EXPECT_EQ(Qor_FileAppendSeparator(&ended.h), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(plain), "/dir/");
  EXPECT_EQ(Utf8Of(ended), "/dir/");
  EXPECT_EQ(Qor_FileAppendSeparator(&empty.h), e_Qor_Status_OutOfBounds);
}

TEST(FilePaths, ModuleDirectoryIsTheExecutablesDirectoryWithItsSeparator) {
  CoreText directory;
  ASSERT_EQ(Qor_FileGetModuleDirectory(&directory.h), e_Qor_Status_Success);
  // On Linux this link names the running executable. parent_path drops the closing separator, so
  // it is added again to match the result.
  std::string expected =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(Utf8Of(directory), expected);
}

TEST(FileOperations, DeleteRenameAndCopyChangeTheDiskOrAnswer11) {
  TempDir dir;
  WriteAll(dir.File("a"), "content");
  CoreText a(dir.File("a").c_str()), b(dir.File("b").c_str()), missing(dir.File("none").c_str());
  EXPECT_EQ(Qor_FileRename(a, b), e_Qor_Status_Success);
  EXPECT_FALSE(ExistsOnDisk(dir.File("a")));
  // Refused because the source is missing; 'a' no longer exists at this point, so no existing
  // target is involved.
  EXPECT_EQ(Qor_FileRename(missing, a), e_Qor_Status_UnknownFailure);

  CoreText directory(dir.Path().c_str()), nameB("b"), nameC("c"), nameNone("none");
  // The two names are source and target, and the last argument says whether an existing target may
  // be overwritten: 0 refuses, 1 replaces.
  EXPECT_EQ(Qor_FileCopy(directory, directory, nameB, nameC, 0), e_Qor_Status_Success);
  EXPECT_EQ(ReadAll(dir.File("c")), ReadAll(dir.File("b")));
  // Gives the source a different content from the copy, so the next checks can tell whether the
  // refused call touched the target.
  WriteAll(dir.File("b"), "newer");
  EXPECT_EQ(Qor_FileCopy(directory, directory, nameB, nameC, 0), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(ReadAll(dir.File("c")), Record({'c', 'o', 'n', 't', 'e', 'n', 't'}));
  EXPECT_EQ(Qor_FileCopy(directory, directory, nameB, nameC, 1), e_Qor_Status_Success);
  EXPECT_EQ(ReadAll(dir.File("c")), ReadAll(dir.File("b")));
  EXPECT_EQ(Qor_FileCopy(directory, directory, nameNone, nameC, 1), e_Qor_Status_UnknownFailure);
  // A copy onto itself would empty the file before reading it.
  EXPECT_EQ(Qor_FileCopy(directory, directory, nameB, nameB, 1), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(ReadAll(dir.File("b")), Record({'n', 'e', 'w', 'e', 'r'}));

  EXPECT_EQ(Qor_FileDelete(b), e_Qor_Status_Success);
  EXPECT_FALSE(ExistsOnDisk(dir.File("b")));
  // The first delete removed the file, so a second one finds nothing and reports a failure rather
  // than passing silently.
  EXPECT_EQ(Qor_FileDelete(b), e_Qor_Status_UnknownFailure);
}

// A whole-file read holds at most the limit: a larger file, or one with no
// end such as a device, is refused without being read into memory.
TEST(FileOperations, ReadAllReadsUpToTheLimitAndRefusesMore) {
  TempDir dir;
  WriteAll(dir.File("four"), "abcd");
  WriteAll(dir.File("empty"), "");
  struct Case {
    std::string path;
    T_Qor_UInt32 limit;
    T_Qor_Status status;
    const char* content;
  };
  // The limit is inclusive: four bytes pass with a limit of 4 and fail with 3, and an empty file
  // passes even with 0. The device never reaches an end, so the refusal has to come from counting
  // what is read. A missing file and a directory give a different status from one that is too
  // large.
  const Case cases[] = {
      {dir.File("four"), 4, e_Qor_Status_Success, "abcd"},
      {dir.File("four"), 3, e_Qor_Status_SizeLimitation, ""},
      {dir.File("empty"), 0, e_Qor_Status_Success, ""},
      {"/dev/zero", 1024, e_Qor_Status_SizeLimitation, ""},
      {dir.File("missing"), 4, e_Qor_Status_UnknownFailure, ""},
      {dir.Path(), 4, e_Qor_Status_UnknownFailure, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CoreText hPath(c.path.c_str());
    // Old content that a successful read must replace and not append to; the empty file shows it
    // best, since its result has to be an empty string.
    std::string bytes = "stale";
    EXPECT_EQ(Qor_FileReadAll(hPath, c.limit, &bytes), c.status);
    // After a refused read only the status is checked, so these cases promise nothing about what
    // the output holds.
    if (Qor_IsSuccess(c.status)) {
      EXPECT_EQ(bytes, c.content);
    }
  }
}

TEST(FileOperations, AttributesSetReadOnlyAndRefuseUnknownKindsAndMissingFiles) {
  TempDir dir;
  WriteAll(dir.File("f"), "x");
  CoreText path(dir.File("f").c_str()), missing(dir.File("none").c_str());
  // Asks for the permission bits again at every call, so each check sees the effect of the call
  // just before it.
  auto mode = [&] {
    struct stat info;
    stat(dir.File("f").c_str(), &info);
    return info.st_mode & 0777;
  };
  EXPECT_EQ(Qor_FileSetAttributes(path, e_Qor_FileAttribute_ReadOnly), e_Qor_Status_Success);
  // 0222 is the write bit of owner, group and others; read-only has to clear all three, while
  // Normal need only give the owner's back.
  EXPECT_EQ(mode() & 0222, 0u);
  EXPECT_EQ(Qor_FileSetAttributes(path, e_Qor_FileAttribute_Normal), e_Qor_Status_Success);
  EXPECT_NE(mode() & S_IWUSR, 0u);
  EXPECT_EQ(Qor_FileSetAttributes(path, e_Qor_FileAttribute_Hidden), e_Qor_Status_Success);
  // An unknown kind on an existing file and a known kind on a missing file are reported with
  // different statuses.
  EXPECT_EQ(Qor_FileSetAttributes(path, 3), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Qor_FileSetAttributes(missing, e_Qor_FileAttribute_Normal), e_Qor_Status_NotFound);
}

// ---- File objects ----

class FileObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Qor_FileCreate(&m_hFile), e_Qor_Status_Success); }
  // Runs before m_dir is destroyed, so the file object is gone before its directory. Some tests
  // end with the file still open, so destroying must cope with that, and it must leave the handle
  // null.
  void TearDown() override {
    Qor_FileDestroy(&m_hFile);
    EXPECT_EQ(m_hFile, nullptr);
  }
  T_Qor_Status Open(const std::string& name, T_Qor_UInt32 flags) {
    CoreText path(m_dir.File(name).c_str());
    return Qor_FileOpen(m_hFile, path, flags);
  }
  // The length goes in as the room available and comes back as the bytes read, and the buffer is
  // cut to it. The write-only test expects an empty string, so a refused read has to set the
  // length to zero.
  std::string Read(T_Qor_UInt32 most, T_Qor_Status* status = nullptr) {
    std::string buffer(most, '\0');
    T_Qor_UInt32 length = most;
    T_Qor_Status result = Qor_FileRead(m_hFile, &length, buffer.data());
    if (status != nullptr) *status = result;
    buffer.resize(length);
    return buffer;
  }
  T_Qor_Status Write(const std::string& bytes) {
    return Qor_FileWrite(m_hFile, static_cast<T_Qor_UInt32>(bytes.size()), bytes.data());
  }

  TempDir m_dir;
  T_Qor_File m_hFile = nullptr;
};

TEST_F(FileObjectTest, OpenFlagsChooseCreationTruncationAndWritePosition) {
  struct Case {
    const char* name;
    T_Qor_UInt32 flags;
    const char* before;  // null: the file does not exist
    T_Qor_Status status;
    const char* after;  // content after writing "XY" (when opened)
  };
  const T_Qor_UInt32 R = e_Qor_FileOpen_Read, W = e_Qor_FileOpen_Write,
                     RW = e_Qor_FileOpen_ReadWrite, A = e_Qor_FileOpen_Append,
                     C = e_Qor_FileOpen_Create, T = e_Qor_FileOpen_Truncate;
  // Writing alone keeps what it does not overwrite, so XY over abcd gives XYcd. Append moves the
  // write to the end and gives abcdXY. With truncate as well, the file is emptied first and the
  // end is the start, so only XY remains. Write access creates a missing file without the create
  // flag; read access does not.
  const Case cases[] = {
      {"no access flag", 0, "abcd", e_Qor_Status_UnknownFailure, "abcd"},
      {"read a missing file", R, nullptr, e_Qor_Status_UnknownFailure, nullptr},
      {"write overwrites from the start", W, "abcd", e_Qor_Status_Success, "XYcd"},
      {"write creates", W, nullptr, e_Qor_Status_Success, "XY"},
      {"write truncates", W | T, "abcd", e_Qor_Status_Success, "XY"},
      {"write appends", W | A, "abcd", e_Qor_Status_Success, "abcdXY"},
      {"write truncates then appends", W | A | T, "abcd", e_Qor_Status_Success, "XY"},
      {"trace log flags", W | C | T, "abcd", e_Qor_Status_Success, "XY"},
      {"read-write keeps content", RW, "abcd", e_Qor_Status_Success, "XYcd"},
      {"read-write creates", RW, nullptr, e_Qor_Status_Success, "XY"},
      {"read-write truncates", RW | T, "abcd", e_Qor_Status_Success, "XY"},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each case has a file of its own, so none sees what an earlier one left.
    std::string name = "f" + std::to_string(index++);
    if (c.before != nullptr) WriteAll(m_dir.File(name), c.before);
    ASSERT_EQ(Open(name, c.flags), c.status) << c.name;
    if (c.status == e_Qor_Status_Success) {
      EXPECT_EQ(Write("XY"), e_Qor_Status_Success) << c.name;
    }
    // Closed before the content is compared, because written bytes may still sit in a buffer. This
    // also runs after a refused open, where closing must succeed as well.
    EXPECT_EQ(Qor_FileClose(m_hFile), e_Qor_Status_Success);
    if (c.after == nullptr) {
      // A refused open for reading must not leave a new file behind.
      EXPECT_FALSE(ExistsOnDisk(m_dir.File(name))) << c.name;
    } else {
      Record expected(c.after, c.after + std::strlen(c.after));
      EXPECT_EQ(ReadAll(m_dir.File(name)), expected) << c.name;
    }
  }
}

TEST_F(FileObjectTest, CreateWithReadOpensANewEmptyFile) {
  ASSERT_EQ(Open("new", e_Qor_FileOpen_Create | e_Qor_FileOpen_Read), e_Qor_Status_Success);
  T_Qor_Status status = 0;
  EXPECT_EQ(Read(10, &status), "");
  EXPECT_EQ(status, e_Qor_Status_Success);
}

TEST_F(FileObjectTest, ReadsAreShortAtTheEndAndRefusedOnWriteOnlyFiles) {
  WriteAll(m_dir.File("f"), std::string(40, 'r'));
  ASSERT_EQ(Open("f", e_Qor_FileOpen_Read), e_Qor_Status_Success);
  T_Qor_Status status = 0;
  // Asking for 100 bytes of a 40-byte file succeeds with 40, and the next read succeeds with none.
  // The end of the file therefore shows in the length and not in the status.
  EXPECT_EQ(Read(100, &status).size(), 40u);
  EXPECT_EQ(status, e_Qor_Status_Success);
  EXPECT_EQ(Read(100, &status).size(), 0u);
  EXPECT_EQ(status, e_Qor_Status_Success);
  EXPECT_EQ(Write("no"), e_Qor_Status_UnknownFailure);

  // Opens again without closing first: the object must let go of the reading access, since the
  // read below is refused.
  ASSERT_EQ(Open("f", e_Qor_FileOpen_Write | e_Qor_FileOpen_Append), e_Qor_Status_Success);
  EXPECT_EQ(Read(10, &status), "");
  EXPECT_EQ(status, e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Write(""), e_Qor_Status_Success);  // nothing to write is no error
  Qor_FileClose(m_hFile);
  // Still 40 bytes: neither the refused write nor the empty append changed the file.
  EXPECT_EQ(ReadAll(m_dir.File("f")).size(), 40u);
}

TEST_F(FileObjectTest, SeekPositionAndSizeFollowTheOrigins) {
  WriteAll(m_dir.File("f"), std::string(536, 's'));
  ASSERT_EQ(Open("f", e_Qor_FileOpen_ReadWrite), e_Qor_Status_Success);
  // Neither value is one of the origins, so the argument itself is refused. A known origin with a
  // target before the start, as in the last check, fails with a different status.
  for (T_Qor_UInt32 origin : {0u, 4u}) {
    EXPECT_EQ(Qor_FileSeek(m_hFile, 0, origin), e_Qor_Status_IllegalArgument);
  }
  T_Qor_UInt32 position = 0, size = 0;
  // Counted back from the end, 536 - 268 gives 268; the step of 10 from there gives 278. The size
  // is read in between and must not move the position.
  ASSERT_EQ(Qor_FileSeek(m_hFile, -268, e_Qor_FileSeek_End), e_Qor_Status_Success);
  Qor_FileGetPosition(m_hFile, &position);
  EXPECT_EQ(position, 268u);
  ASSERT_EQ(Qor_FileSeek(m_hFile, 10, e_Qor_FileSeek_Current), e_Qor_Status_Success);
  ASSERT_EQ(Qor_FileGetSize(m_hFile, &size), e_Qor_Status_Success);
  EXPECT_EQ(size, 536u);
  Qor_FileGetPosition(m_hFile, &position);
  EXPECT_EQ(position, 278u);
  EXPECT_EQ(Qor_FileSeek(m_hFile, -1, e_Qor_FileSeek_Start), e_Qor_Status_UnknownFailure);
}

TEST_F(FileObjectTest, ReadingRightAfterWritingSeesTheFileNotStaleBuffers) {
  ASSERT_EQ(Open("f", e_Qor_FileOpen_ReadWrite | e_Qor_FileOpen_Truncate), e_Qor_Status_Success);
  ASSERT_EQ(Write("0123456789"), e_Qor_Status_Success);
  ASSERT_EQ(Qor_FileSeek(m_hFile, 2, e_Qor_FileSeek_Start), e_Qor_Status_Success);
  // Reading from 2 leaves the position at 5, so ab replaces 5 and 6, and the next read starts at
  // 7. The caller changes between reading and writing without a seek or a flush.
  EXPECT_EQ(Read(3), "234");
  ASSERT_EQ(Write("ab"), e_Qor_Status_Success);
  EXPECT_EQ(Read(3), "789");
  ASSERT_EQ(Qor_FileFlush(m_hFile), e_Qor_Status_Success);
  // The file is still open, so the flush is what brings the written bytes to disk for this
  // separate read.
  EXPECT_EQ(ReadAll(m_dir.File("f")), Record({'0', '1', '2', '3', '4', 'a', 'b', '7', '8', '9'}));
}

TEST_F(FileObjectTest, CloseIsHarmlessAndAFailedOpenLeavesTheObjectReusable) {
  EXPECT_EQ(Qor_FileClose(m_hFile), e_Qor_Status_Success);
  EXPECT_EQ(Qor_FileClose(nullptr), e_Qor_Status_Success);
  // The failed open leaves the object without a file, so the write answers invalid handle, yet the
  // same object opens the next file normally.
  EXPECT_EQ(Open("missing", e_Qor_FileOpen_Read), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Write("x"), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_FileOpen(m_hFile, nullptr, e_Qor_FileOpen_Read), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Open("made", e_Qor_FileOpen_Write), e_Qor_Status_Success);
  EXPECT_EQ(Write("x"), e_Qor_Status_Success);
}

TEST_F(FileObjectTest, WriteAndFlushFailuresAnswerDiskSpace) {
  // Every write to this Linux device fails as if the disk were full; the test is skipped on
  // machines that lack it.
  if (!ExistsOnDisk("/dev/full")) GTEST_SKIP() << MachineLimit("no /dev/full");
  CoreText full("/dev/full");
  ASSERT_EQ(Qor_FileOpen(m_hFile, full, e_Qor_FileOpen_Write), e_Qor_Status_Success);
  // Succeeds because the few bytes are only buffered; the error appears when the flush hands them
  // to the device.
  EXPECT_EQ(Write("buffered"), e_Qor_Status_Success);
  EXPECT_EQ(Qor_FileFlush(m_hFile), e_Qor_Status_DiskSpace);
  EXPECT_EQ(Write(std::string(100000, 'x')), e_Qor_Status_DiskSpace);  // beyond the buffer
}

}  // namespace
