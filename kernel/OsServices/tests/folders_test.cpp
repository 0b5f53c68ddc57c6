// The three folders the core keeps its files in: what a setting accepts,
// where each kind of file goes with and without it, and that a refused
// setting changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core_text.h"
#include "qor_file.h"
#include "qor_log.h"
#include "qor_trace.h"
#include "temp_dir.h"

namespace {

std::string TextOf(T_Qor_HString h) {
  std::string text;
  Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

using Getter = T_Qor_Status (*)(T_Qor_HString*);

// The handle starts as a value that is neither null nor a real string, so the getter must write it
// even when its answer is null. Null is returned as a marker text, which keeps it apart from an
// empty string. The caller owns the string it gets, so it is destroyed here.
std::string DirectoryFrom(Getter getter, T_Qor_Status* pStatus = nullptr) {
  T_Qor_HString h = reinterpret_cast<T_Qor_HString>(1);
  const T_Qor_Status status = getter(&h);
  if (pStatus != nullptr) *pStatus = status;
  std::string text = h == nullptr ? "<null>" : TextOf(h);
  Qor_StringDestroy(&h);
  return text;
}

std::string ModuleDirectory() { return DirectoryFrom(Qor_FileGetModuleDirectory); }

class FoldersTest : public ::testing::Test {
 protected:
  // The folders belong to the whole process and not to an object, so they are unset again after
  // each test to keep one from steering the next.
  void TearDown() override { Qor_FileSetFolders(nullptr, nullptr, nullptr); }
  TempDir m_configuration, m_data, m_traces;
};

TEST_F(FoldersTest, UnsetFoldersKeepEveryFileWhereItWas) {
  // Null and the empty string both mean that a folder is not set.
  ASSERT_EQ(Qor_FileSetFolders(nullptr, "", nullptr), e_Qor_Status_Success);
  EXPECT_EQ(DirectoryFrom(Qor_FileGetConfigurationDirectory), ModuleDirectory());
  EXPECT_EQ(DirectoryFrom(Qor_FileGetTraceDirectory), ModuleDirectory());
  T_Qor_Status status = 0;
  EXPECT_EQ(DirectoryFrom(Qor_FileGetDataDirectory, &status), "<null>");  // working directory
  EXPECT_EQ(status, e_Qor_Status_Success);
  for (e_Qor_Folder folder : {e_Qor_Folder_Configuration, e_Qor_Folder_Data, e_Qor_Folder_Traces})
    EXPECT_EQ(Qor_FileGetFolder(folder), "");
}

TEST_F(FoldersTest, SetFoldersAreHandedOutWithTheirClosingSeparator) {
  // The data folder is given with two closing separators. It is kept with none, as the last check
  // shows, and the directory getters add exactly one.
  ASSERT_EQ(Qor_FileSetFolders(m_configuration.Path().c_str(), (m_data.Path() + "//").c_str(),
                               m_traces.Path().c_str()),
            e_Qor_Status_Success);
  EXPECT_EQ(DirectoryFrom(Qor_FileGetConfigurationDirectory), m_configuration.Path() + "/");
  EXPECT_EQ(DirectoryFrom(Qor_FileGetDataDirectory), m_data.Path() + "/");
  EXPECT_EQ(DirectoryFrom(Qor_FileGetTraceDirectory), m_traces.Path() + "/");
  EXPECT_EQ(Qor_FileGetFolder(e_Qor_Folder_Data), m_data.Path());
}

TEST_F(FoldersTest, AnUnusableFolderIsRefusedAndChangesNothing) {
  // Sets usable folders first, so the refused calls below have something they could damage.
  ASSERT_EQ(Qor_FileSetFolders(m_configuration.Path().c_str(), m_data.Path().c_str(),
                               m_traces.Path().c_str()),
            e_Qor_Status_Success);
  const std::string file = m_data.File("plain");
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  struct Case {
    std::string folder;
    T_Qor_Status expected;
  };
  // The path with a line break does not exist either, yet it is an illegal argument and not a
  // missing folder, so the text is judged before the disk is asked.
  const Case cases[] = {
      {"relative/dir", e_Qor_Status_IllegalArgument},
      {"./", e_Qor_Status_IllegalArgument},
      {m_data.Path() + "/\nline", e_Qor_Status_IllegalArgument},
      {m_data.Path() + "/missing", e_Qor_Status_NotFound},
      {file, e_Qor_Status_NotFound},  // a file is no folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // Had this call taken effect in part, the null arguments would have unset the other folders.
    // The bad folder is tried in the last and the first place, so everything must be checked
    // before anything is stored.
    EXPECT_EQ(Qor_FileSetFolders(nullptr, nullptr, c.folder.c_str()), c.expected);
    EXPECT_EQ(Qor_FileSetFolders(c.folder.c_str(), nullptr, nullptr), c.expected);
    EXPECT_EQ(Qor_FileGetFolder(e_Qor_Folder_Configuration), m_configuration.Path());
    EXPECT_EQ(Qor_FileGetFolder(e_Qor_Folder_Traces), m_traces.Path());
  }
}

TEST_F(FoldersTest, TheCoreLogGoesToTheTraceFolderReadableByItsOwnerOnly) {
  TempDir work;
  const std::filesystem::path previous = std::filesystem::current_path();
  // Works from an empty directory, so a log written to the working directory by mistake would be
  // found there by the check further down.
  std::filesystem::current_path(work.Path());
  ASSERT_EQ(Qor_FileSetFolders(nullptr, nullptr, m_traces.Path().c_str()), e_Qor_Status_Success);
  ASSERT_EQ(Qor_LogOpen(), e_Qor_Status_Success);
  EXPECT_EQ(Qor_TraceMessage(1, 1, 1, 1, 1), e_Qor_Status_Success);
  // Closed before the file is examined, so the size covers the records written.
  ASSERT_EQ(Qor_LogClose(), e_Qor_Status_Success);
  struct stat info {};
  ASSERT_EQ(stat(m_traces.File("imslogs.ilg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_GT(info.st_size, 19);  // the version record and ours
  EXPECT_TRUE(std::filesystem::is_empty(work.Path()));
  // Goes back before the temporary working directory is destroyed at the end of the test, so the
  // process does not stay in a removed directory.
  std::filesystem::current_path(previous);
}

}  // namespace
