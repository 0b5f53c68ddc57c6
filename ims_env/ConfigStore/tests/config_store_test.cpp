// The configuration store against real files in a directory of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core_text.h"
#include "qor_config_store.h"
#include "qor_file.h"
#include "qor_string.h"
#include "source_path.h"
#include "temp_dir.h"
#include "trace_capture.h"
#include "test_bytes.h"

namespace {

const std::string kFixtures = SourcePath(__FILE__).parent_path() / "fixtures";
const std::string kLive = "IMS_Config.ini";

std::string Fixture(const std::string& name) {
  const Record bytes = ReadAll(kFixtures + "/" + name);
  return std::string(bytes.begin(), bytes.end());
}

// A file as the store writes it: its entry lines between the opening and
// the closing line.
std::string Written(const std::string& lines) {
  return "# Ostrel configuration\n" + lines + "# end of configuration\n";
}

// Every test runs in a fresh directory that is the current one while it
// runs; the store takes its directory from there.
class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.Path());
  }
  void TearDown() override {
    Qor_ConfigurationStoreClose(&m_hStore);
    std::filesystem::current_path(m_previous);
  }

  void Write(const std::string& name, const std::string& bytes) {
    WriteAll(m_dir.File(name), bytes);
  }
  std::string Read(const std::string& name) const {
    const Record bytes = ReadAll(m_dir.File(name));
    return std::string(bytes.begin(), bytes.end());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(m_dir.File(name)); }
  unsigned Mode(const std::string& name) const {
    struct stat info {};
    return stat(m_dir.File(name).c_str(), &info) == 0 ? info.st_mode & 0777 : 01000;
  }
  T_Qor_Status Open() { return Qor_ConfigurationStoreOpen(&m_hStore); }
  T_Qor_Status Set(const std::string& key, const std::string& rights, const std::string& value) {
    Text k(key), r(rights), v(value);
    return Qor_ConfigurationStoreSet(m_hStore, k.h, r.h, v.h);
  }
  // "rights|value", or the status when the key is absent.
  std::string Get(const std::string& key) {
    Text k(key), r("untouched"), v("untouched");
    T_Qor_Status status = Qor_ConfigurationStoreGet(m_hStore, k.h, r.h, v.h);
    if (status != e_Qor_Status_Success)
      return std::to_string(status) + ":" + r.Str() + ":" + v.Str();
    return r.Str() + "|" + v.Str();
  }

  TempDir m_dir;
  std::filesystem::path m_previous;
  T_Qor_ConfigurationStore m_hStore = nullptr;
};

TEST_F(ConfigStoreTest, LoadSetSaveRewritesTheFileWithLineFeedsInFileOrder) {
  Write(kLive, Fixture("live_crlf.ini"));
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  EXPECT_EQ(Get("e_Qor_Configuration_SipPort"), "H|5060");  // the first of two lines wins
  ASSERT_EQ(Set("e_Qor_Configuration_SipPort", "H", "5070"), e_Qor_Status_Success);
  ASSERT_EQ(Set("e_Qor_Configuration_DisplayName", "W", "Alice"), e_Qor_Status_Success);
  ASSERT_EQ(Set("e_Qor_Configuration_UserAgent", "W", "Ostrel/1.0"), e_Qor_Status_Success);
  EXPECT_EQ(Read(kLive), Fixture("live_after_set.ini"));
}

TEST_F(ConfigStoreTest, CanonicalFileSurvivesLoadAndSaveByteForByte) {
  const std::string canonical = Fixture("live_canonical.ini");
  Write(kLive, canonical);
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  EXPECT_EQ(Get("e_Qor_Configuration_AutoLoginPuidList"),
            "R|D|sip:a@example.net|1|sip:b@example.net");
  ASSERT_EQ(Set("e_Qor_Configuration_DisplayName", "W", ""), e_Qor_Status_Success);
  EXPECT_EQ(Read(kLive), canonical);
}

struct LineCase {
  const char* line;
  T_Qor_Status status;
  const char* key;
  const char* expected;  // "rights|value" of the key after the load
};

TEST_F(ConfigStoreTest, EdgeLinesLoadOrFailTheWholeOpen) {
  const LineCase cases[] = {
      {"R|1|key|W|a|b|\n", e_Qor_Status_Success, "key", "W|a|b"},
      {"R|1|key|W|\n", e_Qor_Status_Success, "key", "W|"},
      {"R|1|key|\n", e_Qor_Status_Success, "key", "|"},
      {"R||1|key|||\n", e_Qor_Status_Success, "key", "|"},   // no rights field, so no value
      {"R|1|key||v|\n", e_Qor_Status_Success, "key", "v|"},  // an empty field is skipped
      {"R|1|key|W|v|  \t\n", e_Qor_Status_Success, "key", "W|v"},
      {"# R|1|key|W|v|\n\n   \nR|1|other|W|x|\n", e_Qor_Status_Success, "key",
       "30:untouched:untouched"},
      {"R|1|key|W|v|\n# a comment cut", e_Qor_Status_Success, "key", "W|v"},
      // An entry that ends the file without its line end may be cut after
      // any bar, one without its closing bar has lost its end.
      {"R|1|key|W|a|b|", e_Qor_Status_ConfigurationError, "key", ""},
      {"R|1|key|W|", e_Qor_Status_ConfigurationError, "key", ""},
      {"R|1|key|W|v\n", e_Qor_Status_ConfigurationError, "key", ""},
      {"R|1|key|W|v\nR|1|k2|W|w|\n", e_Qor_Status_ConfigurationError, "key", ""},
      {"X|1|key|W|v|\n", e_Qor_Status_ConfigurationError, "key", ""},
      {"R|1|\n", e_Qor_Status_ConfigurationError, "key", ""},
      {"R\n", e_Qor_Status_ConfigurationError, "key", ""},
      {"|||\n", e_Qor_Status_ConfigurationError, "key", ""},
      {"R|1|ok|W|v|\nR|1|\n", e_Qor_Status_ConfigurationError, "ok", ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    Write(kLive, c.line);
    ASSERT_EQ(Open(), c.status);
    if (c.status == e_Qor_Status_Success) {
      EXPECT_EQ(Get(c.key), c.expected);
    }
    Qor_ConfigurationStoreClose(&m_hStore);
  }
}

TEST_F(ConfigStoreTest, LineLengthIsBoundedAtLoadAndRefusedAtSet) {
  const std::string key = "k";
  const std::string fits(1024 - 7 - 2, 'v');  // "R|1|k|W|" + value + "|" is 1024
  Write(kLive, "R|1|k|W|" + fits + "|\n");
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  EXPECT_EQ(Set(key, "W", fits + "x"), e_Qor_Status_InvalidParameter);
  EXPECT_EQ(Get(key), "W|" + fits);
  EXPECT_EQ(Read(kLive), "R|1|k|W|" + fits + "|\n");
  Qor_ConfigurationStoreClose(&m_hStore);

  Write(kLive, "R|1|k|W|" + fits + "x|\n");
  EXPECT_EQ(Open(), e_Qor_Status_OutOfBounds);
}

TEST_F(ConfigStoreTest, TextsThatWouldBreakTheFileAreRefused) {
  Write(kLive, Written(""));
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  const struct {
    const char* key;
    const char* rights;
    std::string value;
  } refused[] = {
      {"k", "W", "two\nlines"}, {"k", "W", "cr\r"}, {"k", "W", std::string("nul\0x", 5)},
      {"k|x", "W", "v"},        {"", "W", "v"},     {"k", "", "v"},
      {"k", "W|", "v"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(Set(r.key, r.rights, r.value), e_Qor_Status_InvalidParameter) << r.key << r.rights;
  }
  EXPECT_EQ(Read(kLive), Written(""));
  EXPECT_EQ(Set("k", "W", "|bars|are|kept|"), e_Qor_Status_Success);
  Qor_ConfigurationStoreClose(&m_hStore);
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  EXPECT_EQ(Get("k"), "W||bars|are|kept|");
}

TEST_F(ConfigStoreTest, GetOfAnAbsentKeyLeavesTheOutputs) {
  Write(kLive, "R|1|k|W|v|\n");
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  EXPECT_EQ(Get("K"), "30:untouched:untouched");  // keys match exactly
  Text k("k"), r("");
  EXPECT_EQ(Qor_ConfigurationStoreGet(m_hStore, k.h, r.h, nullptr), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_ConfigurationStoreGet(nullptr, k.h, r.h, r.h), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_ConfigurationStoreSet(nullptr, k.h, r.h, r.h), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_ConfigurationStoreSet(m_hStore, k.h, nullptr, r.h), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_ConfigurationStoreOpen(nullptr), e_Qor_Status_NullPointer);
}

TEST_F(ConfigStoreTest, FactoryFileStandsInForAMissingLiveFile) {
  EXPECT_EQ(Open(), e_Qor_Status_ConfigFileNotFound);
  EXPECT_EQ(m_hStore, nullptr);

  Write("IMS_Config_Factory.ini", "R|1|k|H|factory|\n");
  chmod(m_dir.File("IMS_Config_Factory.ini").c_str(), 0444);
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  EXPECT_EQ(Get("k"), "H|factory");
  EXPECT_EQ(Mode(kLive), 0600u);  // writable, and private: it will hold passwords
  EXPECT_EQ(Set("k", "H", "mine"), e_Qor_Status_Success);
  EXPECT_EQ(Read("IMS_Config_Factory.ini"), "R|1|k|H|factory|\n");
}

TEST_F(ConfigStoreTest, ProfileNamedAtTheHeadOfTheLiveFileReplacesIt) {
  const std::string head = "R|1|e_Qor_Configuration_ProfileName|W|Work.ini|\n";
  Write(kLive, head + "R|1|k|W|live|\n");
  Write("Work.ini", head + "R|1|k|W|work|\n");
  Write("IMS_Config_Factory.ini", "R|1|k|W|factory|\n");
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  EXPECT_EQ(Get("k"), "W|work");
  Qor_ConfigurationStoreClose(&m_hStore);

  std::filesystem::remove(m_dir.File("Work.ini"));
  Write(kLive, head + "R|1|k|W|live|\n");
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  EXPECT_EQ(Get("k"), "W|factory");
  Qor_ConfigurationStoreClose(&m_hStore);

  std::filesystem::remove(m_dir.File("IMS_Config_Factory.ini"));
  Write(kLive, head);
  EXPECT_EQ(Open(), e_Qor_Status_ConfigFileNotFound);
}

TEST_F(ConfigStoreTest, ProfileNamesOutsideTheDirectoryOrFarDownAreIgnored) {
  std::filesystem::create_directory(m_dir.File("sub"));
  Write("sub/x.ini", "R|1|k|W|elsewhere|\n");
  Write("IMS_Config_Factory.ini", "R|1|k|W|factory|\n");
  const std::string heads[] = {
      "R|1|e_Qor_Configuration_ProfileName|W|sub/x.ini|\n",
      "R|1|e_Qor_Configuration_ProfileName|W|../x.ini|\n",
      // Not on the first line: the name derived from the head is no file name
      // ("1|e_Qor_Configuration_DMRVersion|H|1.ini"), so the live file stays.
      "R|1|e_Qor_Configuration_DMRVersion|H|1.0|\nR|1|e_Qor_Configuration_ProfileName|W|Work.ini|"
      "\n",
      "R|1|pad|H|" + std::string(260, 'p') + "|\nR|1|e_Qor_Configuration_ProfileName|W|Work.ini|\n",
  };
  for (const std::string& head : heads) {
    SCOPED_TRACE(head);
    Write(kLive, head + "R|1|k|W|live|\n");
    ASSERT_EQ(Open(), e_Qor_Status_Success);
    EXPECT_EQ(Get("k"), "W|live");
    Qor_ConfigurationStoreClose(&m_hStore);
  }
}

TEST_F(ConfigStoreTest, OpensShareOneStoreAndTheLastCloseKeepsTheBackup) {
  Write(kLive, "R|1|k|W|one|\n");
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  ASSERT_EQ(Set("k", "W", "two"), e_Qor_Status_Success);
  EXPECT_EQ(Read("IMS_Config.bak"), "R|1|k|W|one|\n");
  EXPECT_EQ(Mode(kLive), 0600u);
  EXPECT_EQ(Mode("IMS_Config.bak"), 0600u);
  Write(kLive, "R|1|k|W|changed outside|\n");

  T_Qor_ConfigurationStore hSecond = nullptr;
  ASSERT_EQ(Qor_ConfigurationStoreOpen(&hSecond), e_Qor_Status_Success);
  EXPECT_EQ(hSecond, m_hStore);
  EXPECT_EQ(Get("k"), "W|two");  // not read again
  Qor_ConfigurationStoreClose(&hSecond);
  EXPECT_EQ(hSecond, nullptr);
  EXPECT_TRUE(Exists("IMS_Config.bak"));
  Qor_ConfigurationStoreClose(&m_hStore);
  EXPECT_EQ(Read("IMS_Config.bak"), "R|1|k|W|one|\n");
}

TEST_F(ConfigStoreTest, FailedSaveLeavesTheOldFileIntact) {
  Write(kLive, "R|1|k|W|old|\n");
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  // The temporary file of the save cannot be created where a directory is.
  std::filesystem::create_directory(m_dir.File(kLive + ".tmp"));
  EXPECT_EQ(Set("k", "W", "new"), e_Qor_Status_DiskSpace);
  EXPECT_EQ(Set("k3", "W", "added"), e_Qor_Status_DiskSpace);
  EXPECT_EQ(Read(kLive), "R|1|k|W|old|\n");
  // A change that was not saved is not live either, nor written by the next save.
  EXPECT_EQ(Get("k"), "W|old");
  EXPECT_EQ(Get("k3"), "30:untouched:untouched");

  std::filesystem::remove(m_dir.File(kLive + ".tmp"));
  EXPECT_EQ(Set("k2", "W", "v"), e_Qor_Status_Success);
  EXPECT_EQ(Read(kLive), Written("R|1|k|W|old|\nR|1|k2|W|v|\n"));
}

TEST_F(ConfigStoreTest, TextIsStoredAsUtf8AndBytesThatAreNotUtf8AreRefused) {
  // "J\u00fcrgen" one byte per character is not UTF-8: read as Latin-1 it
  // would be written back encoded twice the next time.
  Write(kLive, "R|1|latin|W|J\xfcrgen|\n");
  EXPECT_EQ(Open(), e_Qor_Status_ConfigurationError);
  Write(kLive, "R|1|latin|W|J\xc3\xbcrgen|\n");
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  const struct {
    const char* key;
    const char* utf8;
  } cases[] = {
      {"latin", "J\xc3\xbcrgen"},
      {"name", "J\xc3\xbcrgen"},
      {"han", "\xe6\x9d\x8e"},
      {"beyond16bits", "\xf0\x9f\x98\x80 ok"},
  };
  for (const auto& c : cases) {
    if (std::string(c.key) == "latin") continue;  // already in the file
    CoreText value(c.utf8);
    Text key(c.key), rights("W");
    ASSERT_EQ(Qor_ConfigurationStoreSet(m_hStore, key.h, rights.h, value.h), e_Qor_Status_Success);
  }
  EXPECT_EQ(Read(kLive), Written("R|1|latin|W|J\xc3\xbcrgen|\nR|1|name|W|J\xc3\xbcrgen|\n"
                                 "R|1|han|W|\xe6\x9d\x8e|\nR|1|beyond16bits|W|\xf0\x9f\x98\x80 ok|\n"));
  // Read back from the file, every text is the one that was set.
  Qor_ConfigurationStoreClose(&m_hStore);
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  for (const auto& c : cases) {
    Text key(c.key), rights(""), value("");
    ASSERT_EQ(Qor_ConfigurationStoreGet(m_hStore, key.h, rights.h, value.h), e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(value.h), c.utf8) << c.key;
  }
}

TEST_F(ConfigStoreTest, ManyEntriesAreSetWithOneBackupAndOneRewrite) {
  Write(kLive, "R|1|a|W|1|\n");
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  Text a("a"), b("b"), w("W"), two("2"), three("3");
  const T_Qor_ConfigurationStoreChange changes[] = {{a.h, w.h, two.h, 0}, {b.h, w.h, three.h, 0}};
  ASSERT_EQ(Qor_ConfigurationStoreSetEntries(m_hStore, 2, changes), e_Qor_Status_Success);
  EXPECT_EQ(Read(kLive), Written("R|1|a|W|2|\nR|1|b|W|3|\n"));
  // The backup is the file before this one save, not a state halfway through it.
  EXPECT_EQ(Read("IMS_Config.bak"), "R|1|a|W|1|\n");

  // One refused text refuses the whole set.
  Text bar("c|d");
  const T_Qor_ConfigurationStoreChange refused[] = {{a.h, w.h, three.h, 0}, {bar.h, w.h, two.h, 0}};
  EXPECT_EQ(Qor_ConfigurationStoreSetEntries(m_hStore, 2, refused), e_Qor_Status_InvalidParameter);
  EXPECT_EQ(Get("a"), "W|2");
}

// A secret that a save changes is changed in the backup too, whether the
// backup is the live file before the save or the one a cut live file left
// in place: the password it replaced is in no file. The backup's other
// values stay those before the save, and it gains no key.
TEST_F(ConfigStoreTest, ASecretChangedBySaveReplacesTheOldOneInTheBackupToo) {
  const struct {
    const char* what;
    std::string live, backup;
  } cases[] = {
      {"whole live file", Written("R|1|pw|W|old-secret|\nR|1|a|W|1|\n"), ""},
      {"cut live file", "R|1|pw|W|cut-secret|\nR|1|a|W|",
       Written("R|1|pw|W|old-secret|\nR|1|a|W|1|\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(m_dir.File("IMS_Config.bak"));
    Write(kLive, c.live);
    if (!c.backup.empty()) Write("IMS_Config.bak", c.backup);
    ASSERT_EQ(Open(), e_Qor_Status_Success);
    Text pw("pw"), a("a"), b("b"), w("W"), secret("new-secret"), two("2");
    const T_Qor_ConfigurationStoreChange changes[] = {{pw.h, w.h, secret.h, 1},
                                                      {a.h, w.h, two.h, 0}};
    ASSERT_EQ(Qor_ConfigurationStoreSetEntries(m_hStore, 2, changes), e_Qor_Status_Success);
    EXPECT_EQ(Read(kLive), Written("R|1|pw|W|new-secret|\nR|1|a|W|2|\n"));
    EXPECT_EQ(Read("IMS_Config.bak"), Written("R|1|pw|W|new-secret|\nR|1|a|W|1|\n"));
    EXPECT_EQ(Mode("IMS_Config.bak"), 0600u);
    // A secret the backup never held stays out of it.
    const T_Qor_ConfigurationStoreChange fresh[] = {{b.h, w.h, secret.h, 1}};
    ASSERT_EQ(Qor_ConfigurationStoreSetEntries(m_hStore, 1, fresh), e_Qor_Status_Success);
    EXPECT_EQ(Read("IMS_Config.bak"), Written("R|1|pw|W|new-secret|\nR|1|a|W|2|\n"));
    Qor_ConfigurationStoreClose(&m_hStore);
  }
}

TEST_F(ConfigStoreTest, SavesStayInTheStoreDirectoryWithoutChangingDirectory) {
  Write(kLive, "R|1|k|W|v|\n");
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  TempDir elsewhere;
  std::filesystem::current_path(elsewhere.Path());
  ASSERT_EQ(Set("k", "W", "w"), e_Qor_Status_Success);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(elsewhere.Path()));
  EXPECT_EQ(Read(kLive), Written("R|1|k|W|w|\n"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.File(kLive)));
  std::filesystem::current_path(m_dir.Path());
}

TEST_F(ConfigStoreTest, TheConfigurationFolderHoldsLiveFileBackupAndProfiles) {
  TempDir folder;
  ASSERT_EQ(Qor_FileSetFolders(folder.Path().c_str(), nullptr, nullptr), e_Qor_Status_Success);
  WriteAll(folder.File(kLive), "R|1|k|W|v|\n");
  Write(kLive, "R|1|k|W|working directory|\n");
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  EXPECT_EQ(Get("k"), "W|v");
  ASSERT_EQ(Set("k", "W", "w"), e_Qor_Status_Success);
  Text work("Work.ini");
  EXPECT_EQ(Qor_ConfigurationStoreExport(m_hStore, work.h), e_Qor_Status_Success);
  Qor_FileSetFolders(nullptr, nullptr, nullptr);
  const Record live = ReadAll(folder.File(kLive));
  EXPECT_EQ(std::string(live.begin(), live.end()), Written("R|1|k|W|w|\n"));
  EXPECT_TRUE(std::filesystem::exists(folder.File("IMS_Config.bak")));
  EXPECT_TRUE(std::filesystem::exists(folder.File("Work.ini")));
  EXPECT_EQ(Read(kLive), "R|1|k|W|working directory|\n");
  EXPECT_FALSE(Exists("IMS_Config.bak"));
  EXPECT_FALSE(Exists("Work.ini"));
}

TEST_F(ConfigStoreTest, ExportCopiesTheLiveFileOnlyToAPlainProfileName) {
  Write(kLive, "R|1|k|W|v|\n");
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  Write("Work.ini", "stale");
  Text work("Work.ini");
  EXPECT_EQ(Qor_ConfigurationStoreExport(m_hStore, work.h), e_Qor_Status_Success);
  EXPECT_EQ(Read("Work.ini"), "R|1|k|W|v|\n");
  EXPECT_EQ(Mode("Work.ini"), 0600u);

  for (const char* name : {"../Work.ini", "sub/Work.ini", ".ini", ".hidden.ini", "Work.txt",
                           "a|b.ini", "/tmp/Work.ini", ""}) {
    Text bad(name);
    EXPECT_EQ(Qor_ConfigurationStoreExport(m_hStore, bad.h), e_Qor_Status_UnknownFailure) << name;
  }
  EXPECT_EQ(Qor_ConfigurationStoreExport(nullptr, work.h), e_Qor_Status_InvalidHandle);
  std::filesystem::remove(m_dir.File(kLive));
  EXPECT_EQ(Qor_ConfigurationStoreExport(m_hStore, work.h), e_Qor_Status_UnknownFailure);
}

TEST_F(ConfigStoreTest, ChangeInterfaceIsAcceptedAndInert) {
  Write(kLive, Written(""));
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  auto callback = [](T_Qor_UserData, T_Qor_UInt32) { FAIL() << "the store reports no change"; };
  T_Qor_UInt32 id = 0;
  EXPECT_EQ(Qor_ConfigurationStoreRegisterListener(m_hStore, callback, nullptr, &id),
            e_Qor_Status_Success);
  EXPECT_EQ(Qor_ConfigurationStoreRegisterListener(m_hStore, nullptr, nullptr, &id),
            e_Qor_Status_InvalidHandle);
  T_Qor_ConfigurationStoreChange change{};
  EXPECT_EQ(Qor_ConfigurationStoreGetChanges(m_hStore, 1, &change), e_Qor_Status_Success);
  EXPECT_EQ(change.hKey, nullptr);
  EXPECT_EQ(Set("k", "W", "v"), e_Qor_Status_Success);
  EXPECT_EQ(Qor_ConfigurationStoreUnregisterListener(m_hStore, id), e_Qor_Status_Success);
  EXPECT_EQ(Qor_ConfigurationStoreUnregisterListener(nullptr, id), e_Qor_Status_InvalidHandle);
}

// A live file that cannot be read whole is left as it is and the backup,
// when there is a good one, is read in its place; a value never comes in
// changed. The backup outlives open, close and a failed save.
struct DamagedCase {
  const char* what;
  std::string live;      // null-like: see bLiveMissing
  bool bLiveMissing;
  T_Qor_Status status;   // of the open
  const char* value;     // of "k" after the open, "" when it failed
};

TEST_F(ConfigStoreTest, ADamagedOrMissingLiveFileIsKeptAndTheBackupReadInItsPlace) {
  const std::string backup = "R|1|k|W|from backup|\n";
  const std::string longLine = "R|1|k|W|" + std::string(1 << 20, 'v') + "|\n";
  const DamagedCase cases[] = {
      {"missing last bar", "R|1|k|W|live", false, e_Qor_Status_Success, "W|from backup"},
      {"last line cut after a bar", "R|1|k|W|", false, e_Qor_Status_Success, "W|from backup"},
      {"a 1 MB line", longLine, false, e_Qor_Status_Success, "W|from backup"},
      {"not UTF-8", "R|1|k|W|J\xfcrgen|\n", false, e_Qor_Status_Success, "W|from backup"},
      {"missing live file", "", true, e_Qor_Status_Success, "W|from backup"},
      {"whole live file", "R|1|k|W|live|\n", false, e_Qor_Status_Success, "W|live"},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(m_dir.File(kLive));
    if (!c.bLiveMissing) Write(kLive, c.live);
    Write("IMS_Config.bak", backup);
    ASSERT_EQ(Open(), c.status);
    EXPECT_EQ(Get("k"), c.value);
    const bool bFromBackup = std::string(c.value) == "W|from backup";
    EXPECT_EQ(Qor_ConfigurationStoreReadFromBackup(m_hStore), bFromBackup);
    EXPECT_EQ(Exists(kLive), !c.bLiveMissing);
    if (!c.bLiveMissing) {
      EXPECT_TRUE(Read(kLive) == c.live) << "the live file is left as it was";
    }
    // A save, failed or not, keeps the previous good file as the backup:
    // the backup that was read, never the live file that was refused.
    const std::string previous = bFromBackup ? backup : c.live;
    std::filesystem::create_directory(m_dir.File(kLive + ".tmp"));
    EXPECT_EQ(Set("k2", "W", "x"), e_Qor_Status_DiskSpace);
    std::filesystem::remove(m_dir.File(kLive + ".tmp"));
    EXPECT_EQ(Read("IMS_Config.bak"), previous);
    ASSERT_EQ(Set("k2", "W", "x"), e_Qor_Status_Success);
    EXPECT_EQ(Read("IMS_Config.bak"), previous);
    Qor_ConfigurationStoreClose(&m_hStore);
    EXPECT_TRUE(Exists("IMS_Config.bak"));
  }
}

TEST_F(ConfigStoreTest, ADamagedLiveFileWithoutABackupFailsTheOpenNamingTheLine) {
  const struct {
    const char* live;
    const char* where;
  } cases[] = {
      {"R|1|a|W|1|\nR|1|k|W|cut", "IMS_Config.ini:2"},
      {"R|1|a|W|1|\r\n# note\r\n\r\nR|1|k|W|cut", "IMS_Config.ini:4"},
      {"R|1|a|W|1|\rR|1|k|W|no bar\n", "IMS_Config.ini:2"},
  };
  for (const auto& c : cases) {
    Write(kLive, c.live);
    TraceCapture trace;
    EXPECT_EQ(Open(), e_Qor_Status_ConfigurationError) << c.live;
    EXPECT_TRUE(trace.Contains(c.where)) << c.where;
  }
}

// The entries of the open store, key by key, as "key=rights|value" lines.
class Snapshot {
 public:
  explicit Snapshot(std::vector<std::string> keys) : m_keys(std::move(keys)) {}
  std::string Of(T_Qor_ConfigurationStore hStore) const {
    std::string all;
    for (const std::string& key : m_keys) {
      Text k(key), r("-"), v("-");
      const T_Qor_Status status = Qor_ConfigurationStoreGet(hStore, k.h, r.h, v.h);
      all += key + "=" + (status == e_Qor_Status_Success ? r.Str() + "|" + v.Str() : "absent") + "\n";
    }
    return all;
  }

 private:
  std::vector<std::string> m_keys;
};

// A file the store wrote, cut at every length (the empty file and a cut
// exactly at a line end among them), with and without a good backup: no
// open ever gives some of the entries. It gives them all, or the backup's,
// or fails with 19 naming the file; the cut file is left as it is, and a
// save after a backup was read keeps that backup.
TEST_F(ConfigStoreTest, AFileCutAtAnyLengthNeverLoadsWithEntriesMissing) {
  const std::string whole = Fixture("live_canonical.ini");
  const std::string backup = Written("R|1|e_Qor_Configuration_DisplayName|W|older|\n");
  const Snapshot snapshot({"e_Qor_Configuration_ProfileName", "e_Qor_Configuration_VideoCodecs",
                           "e_Qor_Configuration_AutoLoginPuidList",
                           "e_Qor_Configuration_DisplayName",
                           "e_Qor_Configuration_MessagingFileStorePath"});
  Write(kLive, whole);
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  const std::string all = snapshot.Of(m_hStore);
  Qor_ConfigurationStoreClose(&m_hStore);
  Write(kLive, backup);
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  const std::string older = snapshot.Of(m_hStore);
  Qor_ConfigurationStoreClose(&m_hStore);

  // Without a backup every cut short of the last line end fails; with one,
  // the backup stands in.
  for (const bool bBackup : {false, true}) {
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      SCOPED_TRACE(std::to_string(cut) + (bBackup ? " with a backup" : " alone"));
      const std::string live = whole.substr(0, cut);
      const bool bAllThere = cut >= whole.size() - 1;
      std::filesystem::remove(m_dir.File("IMS_Config.bak"));
      if (bBackup) Write("IMS_Config.bak", backup);
      Write(kLive, live);
      TraceCapture trace;
      const T_Qor_Status status = Open();
      EXPECT_EQ(Read(kLive), live) << "the cut file is left as it is";
      if (!bAllThere && !bBackup) {
        EXPECT_EQ(status, e_Qor_Status_ConfigurationError);
        EXPECT_TRUE(trace.Contains("IMS_Config.ini:"));
        continue;
      }
      ASSERT_EQ(status, e_Qor_Status_Success);
      EXPECT_EQ(Qor_ConfigurationStoreReadFromBackup(m_hStore), !bAllThere);
      EXPECT_EQ(snapshot.Of(m_hStore), bAllThere ? all : older);
      ASSERT_EQ(Set("e_Qor_Configuration_DisplayName", "W", "new"), e_Qor_Status_Success);
      if (bBackup) {
        EXPECT_EQ(Read("IMS_Config.bak"), bAllThere ? live : backup);
      }
      Qor_ConfigurationStoreClose(&m_hStore);
    }
  }
}

// Files written before the store wrote its opening and closing lines carry
// neither, so a cut at a line end does not show in them: they are read as
// they stand, unless the backup holds a key they lack (the store never
// removes one), and then the backup is read.
TEST_F(ConfigStoreTest, AFileWithoutTheClosingLineIsReadUnlessItsBackupSaysItIsCut) {
  const std::string whole = "R|1|a|W|1|\nR|1|b|W|2|\nR|1|c|W|3|\n";
  const Snapshot snapshot({"a", "b", "c"});
  const struct {
    const char* what;
    std::string live;
    const char* backup;  // null: none
    const char* loaded;
  } cases[] = {
      {"whole, no backup", whole, nullptr, "a=W|1\nb=W|2\nc=W|3\n"},
      {"cut at a line end, no backup: read as before", "R|1|a|W|1|\n", nullptr,
       "a=W|1\nb=absent\nc=absent\n"},
      {"cut at a line end, the backup holds more keys", "R|1|a|W|1|\n", "R|1|a|W|0|\nR|1|b|W|0|\n",
       "a=W|0\nb=W|0\nc=absent\n"},
      {"cut at a line end, the backup written by the store",
       "R|1|a|W|1|\nR|1|b|W|2|\n", "# Ostrel configuration\nR|1|c|W|0|\n# end of configuration\n",
       "a=absent\nb=absent\nc=W|0\n"},
      {"whole, the backup holds fewer keys", whole, "R|1|a|W|0|\n", "a=W|1\nb=W|2\nc=W|3\n"},
      {"empty, no backup", "", nullptr, nullptr},
      {"empty, with a backup", "", "R|1|a|W|0|\n", "a=W|0\nb=absent\nc=absent\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(m_dir.File("IMS_Config.bak"));
    if (c.backup != nullptr) Write("IMS_Config.bak", c.backup);
    Write(kLive, c.live);
    if (c.loaded == nullptr) {
      EXPECT_EQ(Open(), e_Qor_Status_ConfigurationError);
      continue;
    }
    ASSERT_EQ(Open(), e_Qor_Status_Success);
    EXPECT_EQ(snapshot.Of(m_hStore), c.loaded);
    const bool bFromBackup = Qor_ConfigurationStoreReadFromBackup(m_hStore);
    ASSERT_EQ(Set("d", "W", "4"), e_Qor_Status_Success);
    EXPECT_EQ(Read("IMS_Config.bak"), bFromBackup ? std::string(c.backup) : c.live);
    Qor_ConfigurationStoreClose(&m_hStore);
  }
}

// The live file cut while the store runs (by another program, a full disk)
// is not copied over the backup by the next save.
TEST_F(ConfigStoreTest, ALiveFileCutSinceTheOpenNeverBecomesTheBackup) {
  Write(kLive, Written("R|1|a|W|1|\nR|1|b|W|2|\n"));
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  ASSERT_EQ(Set("a", "W", "one"), e_Qor_Status_Success);
  const std::string good = Read("IMS_Config.bak");
  ASSERT_EQ(good, Written("R|1|a|W|1|\nR|1|b|W|2|\n"));
  const std::string live = Read(kLive);
  Write(kLive, live.substr(0, live.find("R|1|b")));
  ASSERT_EQ(Set("a", "W", "uno"), e_Qor_Status_Success);
  EXPECT_EQ(Read("IMS_Config.bak"), good);
  EXPECT_EQ(Read(kLive), Written("R|1|a|W|uno|\nR|1|b|W|2|\n"));
}

// A profile file cut short is not copied over the live file.
TEST_F(ConfigStoreTest, ACutProfileLeavesTheLiveFile) {
  const std::string head = "R|1|e_Qor_Configuration_ProfileName|W|Work.ini|\n";
  Write(kLive, Written(head + "R|1|k|W|live|\n"));
  Write("Work.ini", Written(head + "R|1|k|W|work|\n").substr(0, 60));
  ASSERT_EQ(Open(), e_Qor_Status_Success);
  EXPECT_EQ(Get("k"), "W|live");
}

}  // namespace
