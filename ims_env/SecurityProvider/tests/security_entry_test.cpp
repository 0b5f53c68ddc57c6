// The entry's life and the lists and key files an install is made from.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "security_test_support.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Golden(const char* name) {
  return ReadFile(fs::path(__FILE__).parent_path() / "golden" / name);
}


T_Qor_Status WriteFiles(const Entry& entry, const TempDir& directory) {
  SecurityRows rows;
  const T_Qor_Status status = Qor_SecurityRowsBuild(entry.Get(), &rows);
  return Qor_IsSuccess(status) ? Qor_SecurityFilesWrite(rows, directory.Path()) : status;
}

TEST(SecurityEntry, StartsEmptyAndKeepsItsOwnCopiesOfTheKeyTexts) {
  T_Qor_HString ik = Text("IK"), ck = Text("CK");
  T_Qor_SecurityEntry* pEntry = nullptr;
  ASSERT_EQ(Qor_SecurityProviderCreateEntry(ik, ck, &pEntry), T_Qor_Status{e_Qor_Status_Success});
  Qor_StringDestroy(&ik);  // the caller releases its own handles
  Qor_StringDestroy(&ck);
  T_Qor_UInt32 count = 99;
  Qor_VectorGetSize(pEntry->hPairs, &count);
  EXPECT_EQ(count, 0u);
  T_Qor_Int8 same = 1;
  Qor_StringCompareAscii(pEntry->hFirst, "IK", &same);
  EXPECT_EQ(same, 0);
  Qor_VectorAddItem(pEntry->hPairs, MakePair(ThreePairs()[0]));
  Qor_SecurityProviderDestroyEntry(&pEntry);  // pair, records and texts: leaks show under ASan
  EXPECT_EQ(pEntry, nullptr);
  Qor_SecurityProviderDestroyEntry(&pEntry);
}

TEST(SecurityEntry, RandomSpanIsTwenty) {
  T_Qor_UInt32 span = 0;
  EXPECT_EQ(Qor_SecurityProviderGetRandomSpan(&span, 12345), T_Qor_Status{e_Qor_Status_Success});
  EXPECT_EQ(span, 20u);
}

TEST(SecurityFiles, ListsMatchTheColumnLayoutWithPairsNumberedFromTheLast) {
  const struct {
    std::vector<PairSpec> pairs;
    const char*           sad;
    const char*           spd;
  } cases[] = {
    {ThreePairs(), "three_pairs.sad", "three_pairs.spd"},
    {{}, "empty.sad", "empty.spd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sad);
    Entry entry(c.pairs);
    TempDir directory;
    ASSERT_EQ(WriteFiles(entry, directory), T_Qor_Status{e_Qor_Status_Success});
    EXPECT_EQ(ReadFile(directory.Path() + "/QORIPSEC.sad"), Golden(c.sad));
    EXPECT_EQ(ReadFile(directory.Path() + "/QORIPSEC.spd"), Golden(c.spd));
  }
}

TEST(SecurityFiles, KeyFilesHoldTheKeyWithFourZeroBytesOnlyForFillFlagZeroAndOnlyTheOwnerMayRead) {
  Entry entry(ThreePairs());
  TempDir directory;
  ASSERT_EQ(WriteFiles(entry, directory), T_Qor_Status{e_Qor_Status_Success});
  const struct {
    const char* name;
    T_Qor_UInt8 first;
    size_t      size;
  } keys[] = {{"2.key", 0x10, 16}, {"3.key", 0x20, 20}, {"4.key", 0x30, 16}};
  for (const auto& key : keys) {
    SCOPED_TRACE(key.name);
    std::string expected;
    for (int i = 0; i < QOR_SECURITY_KEY_SIZE; ++i) expected += static_cast<char>(key.first + i);
    expected.resize(key.size, '\0');
    const std::string path = directory.Path() + "/" + key.name;
    EXPECT_EQ(ReadFile(path), expected);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  struct stat info {};
  ASSERT_EQ(stat((directory.Path() + "/QORIPSEC.sad").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SecurityFiles, ExistingListFileIsNotFollowedButReportedAsFailure) {
  Entry entry(ThreePairs());
  TempDir directory;
  const std::string victim = directory.Path() + "/victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, directory.Path() + "/QORIPSEC.sad");
  EXPECT_EQ(WriteFiles(entry, directory), kQorSecurityFailure);
  EXPECT_EQ(ReadFile(victim), "keep");
}

TEST(SecurityFiles, RemovalLeavesNothingBehind) {
  Entry entry(ThreePairs());
  TempDir directory;
  SecurityRows rows;
  ASSERT_EQ(Qor_SecurityRowsBuild(entry.Get(), &rows), T_Qor_Status{e_Qor_Status_Success});
  ASSERT_EQ(Qor_SecurityFilesWrite(rows, directory.Path()), T_Qor_Status{e_Qor_Status_Success});
  Qor_SecurityFilesRemove(rows, directory.Path());
  EXPECT_FALSE(fs::exists(directory.Path()));
}

TEST(SecurityFiles, AddressesThatAreNoAddressTextAreRefusedBeforeAnythingIsWritten) {
  const char* const bad[] = {"", "10.0.0.1 10.0.0.2", "10.0.0.1\n2 9 x", "-h", "../x",
                             "0123456789012345678901234567890123456789012345678901234567890123456789"};
  for (const char* address : bad) {
    SCOPED_TRACE(address);
    PairSpec spec = ThreePairs()[0];
    spec.remote = address;
    Entry entry({ThreePairs()[1], spec});
    EXPECT_EQ(Qor_SecurityProviderInstall(entry.Get()), T_Qor_Status{e_Qor_Status_InvalidParameter});
  }
}

TEST(SecurityFiles, PairWithoutItsRecordsOrNullEntryIsRefused) {
  Entry entry({});
  T_Qor_SecurityPair* pPair = nullptr;
  Qor_AllocT(sizeof(T_Qor_SecurityPair), &pPair);
  Qor_VectorAddItem(entry.Get()->hPairs, pPair);
  EXPECT_EQ(Qor_SecurityProviderInstall(entry.Get()), T_Qor_Status{e_Qor_Status_InvalidHandle});
  EXPECT_EQ(Qor_SecurityProviderInstall(nullptr), T_Qor_Status{e_Qor_Status_InvalidHandle});
}

}  // namespace
