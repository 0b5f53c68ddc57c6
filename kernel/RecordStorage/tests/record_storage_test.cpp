// Record storage: the index file's exact bytes through the slot life cycle,
// loading, deleting, iterating and reopening, key and name limits, and the
// order of data and index writes when the data cannot be written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include <filesystem>

#include "core_text.h"
#include "qor_file.h"
#include "qor_record_storage.h"
#include "qor_string.h"
#include "temp_dir.h"
#include "test_bytes.h"

namespace {

// One index entry as the file must hold it: the key with zero bytes after it,
// then offset, slot size and length as 32-bit little-endian.
Record IndexEntry(const std::string& key, uint32_t offset, uint32_t reserved, uint32_t length) {
  // The bytes are built here by hand, apart from the store's own code, so a change of the file
  // format shows up as a failing comparison. The 256-byte key field and three 4-byte numbers make
  // 268 bytes.
  Record entry(256, 0);
  std::copy(key.begin(), key.end(), entry.begin());
  for (uint32_t value : {offset, reserved, length}) {
    for (int i = 0; i < 4; i++) entry.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  return entry;
}

Record FreeEntry(uint32_t offset, uint32_t reserved) {
  // The empty key serves only to get the three numbers in place; the key field is then overwritten
  // with the freed form, 29 underscores, a zero and underscores to the end.
  Record entry = IndexEntry("", offset, reserved, 0);
  std::fill(entry.begin(), entry.begin() + 256, '_');
  entry[29] = 0;
  return entry;
}

Record Concat(std::initializer_list<Record> entries) {
  Record all;
  for (const Record& e : entries) all.insert(all.end(), e.begin(), e.end());
  return all;
}

// Each test gets a store in a temporary directory of its own. The helpers go through the public
// functions, while IndexFile and DataFile read the files directly, so that tests can compare what
// callers see with what is on disk.
class RecordStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { Reopen(); }
  void TearDown() override { Qor_RecordStorageClose(&m_hStore); }
  void Reopen() {
    // On the first call the handle is still null, which Close accepts. Later calls drop the handle
    // but keep the directory, so the new store has only the files to go by.
    Qor_RecordStorageClose(&m_hStore);
    CoreText dir(m_dir.Path().c_str());
    CoreText name("QOR_IM_PMM_H");
    ASSERT_EQ(Qor_RecordStorageOpenIn(dir.h, name.h, &m_hStore), e_Qor_Status_Success);
  }
  T_Qor_Status Save(const std::string& key, const std::string& bytes) {
    CoreText hKey(key.c_str());
    return Qor_RecordStorageSaveRecord(m_hStore, hKey.h, static_cast<T_Qor_UInt32>(bytes.size()),
                                       bytes.data());
  }
  T_Qor_Status Load(const std::string& key, T_Qor_UInt32 room, std::string* pBytes) {
    CoreText hKey(key.c_str());
    pBytes->assign(room, '\0');
    T_Qor_UInt32 length = room;
    T_Qor_Status status = Qor_RecordStorageLoadRecord(m_hStore, hKey.h, &length, pBytes->data());
    // After a failure the bytes are emptied, so filler from the buffer cannot pass for a record.
    pBytes->resize(status == e_Qor_Status_Success ? length : 0);
    // Kept on failure too: with too little room it is the length the record needs.
    m_lastLength = length;
    return status;
  }
  T_Qor_Status Delete(const std::string& key) {
    CoreText hKey(key.c_str());
    return Qor_RecordStorageDeleteRecord(m_hStore, hKey.h);
  }
  // Every record the iterator returns, as "key=bytes", then its final
  // status; a record longer than the room shows as "room N" and is loaded
  // again with the room it asked for.
  std::vector<std::string> Walk(T_Qor_UInt32 room) {
    std::vector<std::string> seen;
    T_Qor_RecordIterator hIterator = nullptr;
    T_Qor_Status status = Qor_RecordStorageCreateIterator(m_hStore, &hIterator);
    CoreText key("");
    while (status == e_Qor_Status_Success) {
      std::string buffer(room, '\0');
      T_Qor_UInt32 length = room;
      status = Qor_RecordStorageLoadNextRecord(m_hStore, &length, buffer.data(), key.h, &hIterator);
      if (status == e_Qor_Status_Success)
        seen.push_back(Utf8Of(key.h) + "=" + buffer.substr(0, length));
      // Retrying only when the reported length exceeds the room means that the room grows each
      // time, so the loop cannot repeat the same request for ever.
      if (status == e_Qor_Status_InsufficientBuffer && length > room) {
        seen.push_back("room " + std::to_string(length));
        // The larger room stays for the rest of the walk. Starting from 4, "alpha" raises it to 5
        // and "beta" then loads at once.
        room = length;
        status = e_Qor_Status_Success;
      }
    }
    // The loop is left only with a status that ends the walk. A failed creation leaves the handle
    // null, and LoadNextRecord destroys the iterator, so nothing needs to be freed here.
    EXPECT_EQ(hIterator, nullptr);
    seen.push_back("end " + std::to_string(status));
    return seen;
  }
  Record IndexFile() const { return ReadAll(m_dir.File("QOR_IM_PMM_H.toc")); }
  std::string DataFile() const {
    Record data = ReadAll(m_dir.File("QOR_IM_PMM_H.dat"));
    return std::string(data.begin(), data.end());
  }

  TempDir m_dir;
  T_Qor_RecordStorage m_hStore = nullptr;
  T_Qor_UInt32 m_lastLength = 0;
};

TEST_F(RecordStorageTest, SlotsAreKeptReusedAndAppendedWithExactIndexBytes) {
  struct Step {
    const char* key;
    std::string bytes;
    Record index;
    std::string data;
  };
  // The steps build on one another: each expects the files as the previous one left them, so their
  // order matters. Every step states the full contents of both files.
  const Step kSteps[] = {
      {"1", "0123456789", IndexEntry("1", 0, 10, 10), "0123456789"},
      // A shorter record keeps its slot; the slot's tail keeps its old bytes.
      {"1", "abcd", IndexEntry("1", 0, 10, 4), "abcd456789"},
      // A longer one frees the slot and takes a new one at the end.
      {"1", std::string(20, 'L'), Concat({FreeEntry(0, 10), IndexEntry("1", 10, 20, 20)}),
       "abcd456789" + std::string(20, 'L')},
      // The freed slot is reused before the data file grows.
      {"2", "22222222", Concat({IndexEntry("2", 0, 10, 8), IndexEntry("1", 10, 20, 20)}),
       "2222222289" + std::string(20, 'L')},
  };
  for (const Step& step : kSteps) {
    // A failed save stops the test, since the later steps would compare against files that are out
    // of step.
    ASSERT_EQ(Save(step.key, step.bytes), e_Qor_Status_Success) << step.key << " " << step.bytes;
    EXPECT_EQ(IndexFile(), step.index) << step.bytes;
    EXPECT_EQ(DataFile(), step.data) << step.bytes;
  }
  std::string bytes;
  // Room for exactly the record's 8 bytes is enough; the store refuses only a length greater than
  // the room.
  EXPECT_EQ(Load("2", 8, &bytes), e_Qor_Status_Success);
  EXPECT_EQ(bytes, "22222222");
  EXPECT_EQ(Load("1", 100, &bytes), e_Qor_Status_Success);
  EXPECT_EQ(bytes, std::string(20, 'L'));
}

TEST_F(RecordStorageTest, LoadReportsShortRoomAndMissingKey) {
  ASSERT_EQ(Save("k", "12345678"), e_Qor_Status_Success);
  std::string bytes;
  // Five bytes of room for a record of eight: the call fails but still reports 8.
  EXPECT_EQ(Load("k", 5, &bytes), e_Qor_Status_InsufficientBuffer);
  EXPECT_EQ(m_lastLength, 8u);
  EXPECT_EQ(Load("missing", 100, &bytes), e_Qor_Status_NotFound);
  // Keys compare whole and case-sensitively.
  EXPECT_EQ(Load("K", 100, &bytes), e_Qor_Status_NotFound);
  // A stored key that is only the beginning of the wanted one does not match.
  EXPECT_EQ(Load("kk", 100, &bytes), e_Qor_Status_NotFound);
}

TEST_F(RecordStorageTest, DeleteFreesTheEntryAndLeavesTheData) {
  EXPECT_EQ(Delete("1"), e_Qor_Status_NotFound);
  EXPECT_EQ(IndexFile(), Record());  // created empty by the attempt
  ASSERT_EQ(Save("1", "abc"), e_Qor_Status_Success);
  EXPECT_EQ(Delete("1"), e_Qor_Status_Success);
  // The freed entry keeps offset 0 and slot size 3, which a later save needs to reuse the slot.
  EXPECT_EQ(IndexFile(), FreeEntry(0, 3));
  EXPECT_EQ(DataFile(), "abc");
  std::string bytes;
  EXPECT_EQ(Load("1", 10, &bytes), e_Qor_Status_NotFound);
  // The second attempt still reads the freed entry, but a free entry matches no key.
  EXPECT_EQ(Delete("1"), e_Qor_Status_NotFound);
}

TEST_F(RecordStorageTest, IteratorSkipsFreeEntriesSurvivesReopenAndLoadsAnyLength) {
  // Creating the iterator already answers 30, so the walk consists of its final status alone.
  EXPECT_EQ(Walk(100), std::vector<std::string>({"end 30"}));  // no files yet
  ASSERT_EQ(Save("A", "alpha"), e_Qor_Status_Success);
  ASSERT_EQ(Save("X", "gone"), e_Qor_Status_Success);
  ASSERT_EQ(Save("B", "beta"), e_Qor_Status_Success);
  // The entry between A and B becomes free, so the walk has to step over a gap rather than stop at
  // it.
  ASSERT_EQ(Delete("X"), e_Qor_Status_Success);
  Reopen();
  EXPECT_EQ(Walk(100), std::vector<std::string>({"A=alpha", "B=beta", "end 30"}));
  // A record longer than the room tells its length and is loaded next time.
  EXPECT_EQ(Walk(4), std::vector<std::string>({"room 5", "A=alpha", "B=beta", "end 30"}));
  const std::string large(70000, 'z');
  // The freed slot of 4 bytes is too small, so this record gets a new entry at the end and comes
  // after B in the walk. Room for 1000 bytes loads the first two directly and makes only this one
  // ask for more.
  ASSERT_EQ(Save("C", large), e_Qor_Status_Success);
  EXPECT_EQ(Walk(1000),
            std::vector<std::string>({"A=alpha", "B=beta", "room 70000", "C=" + large, "end 30"}));
}

TEST_F(RecordStorageTest, KeyLongerThanTheKeyFieldIsRefusedNotCut) {
  // The longest key allowed: 254 bytes, which IndexEntry pads with two zero bytes.
  const std::string longest(254, 'k');
  ASSERT_EQ(Save(longest, "fits"), e_Qor_Status_Success);
  EXPECT_EQ(IndexFile(), IndexEntry(longest, 0, 4, 4));
  std::string bytes;
  EXPECT_EQ(Load(longest, 10, &bytes), e_Qor_Status_Success);
  // Keys of 255, 260 and 300 bytes that share their first 254 with the stored key. If any were cut
  // to fit, it would find or overwrite that record instead of being refused.
  for (const std::string& key : {longest + "k", longest + "-other", std::string(300, 'k')}) {
    EXPECT_EQ(Save(key, "x"), e_Qor_Status_InvalidParameter) << key.size();
    EXPECT_EQ(Load(key, 10, &bytes), e_Qor_Status_InvalidParameter) << key.size();
    EXPECT_EQ(Delete(key), e_Qor_Status_InvalidParameter) << key.size();
  }
  // The stored record is read once more to show that none of the refused saves and deletes touched
  // it.
  EXPECT_EQ(Load(longest, 10, &bytes), e_Qor_Status_Success);
  EXPECT_EQ(bytes, "fits");
}

TEST_F(RecordStorageTest, KeyWithAZeroIsRefused) {
  CoreText key;
  // The key is put together character by character, because a C string would end at the zero. Held
  // in the key field, this key would read back as "a".
  ASSERT_EQ(Qor_StringCreateNullString(&key.h), e_Qor_Status_Success);
  ASSERT_EQ(Qor_StringAppendChar(key.h, 'a'), e_Qor_Status_Success);
  ASSERT_EQ(Qor_StringAppendChar(key.h, 0), e_Qor_Status_Success);
  ASSERT_EQ(Qor_StringAppendChar(key.h, 'b'), e_Qor_Status_Success);
  EXPECT_EQ(Qor_RecordStorageSaveRecord(m_hStore, key.h, 1, "x"), e_Qor_Status_InvalidParameter);
  // The key is refused before a file is opened, so no entry reaches the index.
  EXPECT_EQ(IndexFile(), Record());
}

TEST_F(RecordStorageTest, EmptyRecordIsRefused) {
  EXPECT_EQ(Save("1", ""), e_Qor_Status_DiskSpace);
  // Length 0 marks a free entry, so such a record could not be found again; nothing may be written
  // for it.
  EXPECT_EQ(IndexFile(), Record());
}

TEST_F(RecordStorageTest, UnwritableDataLeavesNoIndexEntry) {
  // Every write to /dev/full fails for want of space.
  ASSERT_EQ(symlink("/dev/full", m_dir.File("QOR_IM_PMM_H.dat").c_str()), 0);
  // The index is already open when the data write fails, but its entry is written only after the
  // data has been flushed, so the save returns before that step.
  EXPECT_EQ(Save("1", "lost"), e_Qor_Status_DiskSpace);
  EXPECT_EQ(IndexFile(), Record());
  std::string bytes;
  EXPECT_EQ(Load("1", 10, &bytes), e_Qor_Status_NotFound);
}

TEST_F(RecordStorageTest, EntryBeyondTheDataFileIsAFailureNotGarbage) {
  ASSERT_EQ(Save("1", "0123456789"), e_Qor_Status_Success);
  // The index still describes 10 bytes at offset 0 while the data file now holds 5. The short read
  // has to surface as a failure instead of returning half a record.
  WriteAll(m_dir.File("QOR_IM_PMM_H.dat"), "01234");
  std::string bytes;
  EXPECT_EQ(Load("1", 10, &bytes), e_Qor_Status_UnknownFailure);
  // The iterator reads through the same check: it ends with 11 and hands out no record.
  EXPECT_EQ(Walk(100), std::vector<std::string>({"end 11"}));
}

TEST(RecordStorageNames, OnlyPlainBaseNamesOpen) {
  // Each name breaks a rule of the plain name: empty, a leading dot, a slash or backslash, or a
  // control character such as the line break.
  const char* kRefused[] = {"",     "..",      "../escape",  "a/b", "/etc/passwd",
                            "a\\b", ".hidden", "line\nbreak"};
  for (const char* name : kRefused) {
    CoreText hName(name);
    // The handle starts as a non-null value, so the null seen afterwards proves that the refused
    // call wrote it. It is compared but not used as a store.
    T_Qor_RecordStorage hStore = reinterpret_cast<T_Qor_RecordStorage>(1);
    EXPECT_EQ(Qor_RecordStorageOpen(hName.h, &hStore), e_Qor_Status_InvalidParameter) << name;
    EXPECT_EQ(hStore, nullptr);
  }
  CoreText hName("QOR_IM_SMS_TB");
  T_Qor_RecordStorage hStore = nullptr;
  EXPECT_EQ(Qor_RecordStorageOpen(hName.h, &hStore), e_Qor_Status_Success);
  EXPECT_EQ(Qor_RecordStorageClose(&hStore), e_Qor_Status_Success);
  EXPECT_EQ(hStore, nullptr);
}

// A store opened by name alone lives in the data folder once one is set,
// whatever the working directory; unset, in the working directory.
TEST(RecordStorageNames, StoresOpenedByNameLiveInTheDataFolder) {
  TempDir data, work;
  // The working directory belongs to the whole process, so it is remembered here and put back at
  // the end for the tests that follow.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(work.Path());
  CoreText hName("QOR_IM_PMM_H"), hKey("k");
  // The data folder comes first on purpose: that pass checks that no data file appeared in the
  // working directory, so the one found there in the second pass must come from the second pass.
  // Ending with the folder unset also leaves that setting cleared.
  for (const bool set : {true, false}) {
    ASSERT_EQ(Qor_FileSetFolders(nullptr, set ? data.Path().c_str() : nullptr, nullptr),
              e_Qor_Status_Success);
    T_Qor_RecordStorage hStore = nullptr;
    ASSERT_EQ(Qor_RecordStorageOpen(hName.h, &hStore), e_Qor_Status_Success);
    // A record is saved because opening a store only works out its paths; the two files appear
    // with the first save.
    EXPECT_EQ(Qor_RecordStorageSaveRecord(hStore, hKey.h, 1, "x"), e_Qor_Status_Success);
    Qor_RecordStorageClose(&hStore);
    const TempDir& expected = set ? data : work;
    EXPECT_TRUE(std::filesystem::exists(expected.File("QOR_IM_PMM_H.toc"))) << set;
    EXPECT_TRUE(std::filesystem::exists(expected.File("QOR_IM_PMM_H.dat"))) << set;
    if (set) {
      EXPECT_FALSE(std::filesystem::exists(work.File("QOR_IM_PMM_H.dat")));
    }
  }
  std::filesystem::current_path(previous);
}

}  // namespace
