// Inside record storage: the index entry and its 268-byte form, the open
// files of one operation, and the store record.
#ifndef QOR_RECORD_STORAGE_PRIVATE_H
#define QOR_RECORD_STORAGE_PRIVATE_H

#include <string>

#include "qor_file.h"
#include "qor_record_storage.h"

struct T_Qor_RecordStorageRecord {
  T_Qor_HString m_hIndexPath;  // "<name>.toc"
  T_Qor_HString m_hDataPath;   // "<name>.dat"
};

namespace record_storage {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_RecordStorage;
enum : T_Qor_UInt16 {
  fnOpen = 0,
  fnSave = 2,
  fnLoad = 3,
  fnCreateIterator = 4,
  fnLoadNext = 5,
  fnDelete = 6
};

constexpr T_Qor_UInt32 kEntrySize = 268;
constexpr T_Qor_UInt32 kKeyField = 256;

struct Entry {
  T_Qor_UInt8 key[kKeyField];
  T_Qor_UInt32 offset;    // of the slot in the data file
  T_Qor_UInt32 reserved;  // size of the slot
  T_Qor_UInt32 length;    // bytes in use; 0 marks a free entry

  bool IsFree() const { return length == 0; }
  bool HasKey(const std::string& text) const;
  std::string KeyText() const;
  void SetKey(const std::string& text);  // text fits: see KeyOf
  void Free();                           // key read as 29 underscores, length 0; the slot stays
};

// The key as the index holds it: UTF-8, at most kQorRecordStorageMaxKey bytes (else 29).
T_Qor_Status KeyOf(T_Qor_HString hKey, std::string* pText);

// One open file of an operation, closed when it goes out of scope.
class StoreFile {
 public:
  StoreFile() = default;
  ~StoreFile() { Qor_FileDestroy(&m_hFile); }
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  T_Qor_Status Open(T_Qor_HString hPath, T_Qor_UInt32 flags);
  T_Qor_Status OpenExisting(T_Qor_HString hPath);  // for reading; 30 when missing
  T_Qor_Status SeekTo(T_Qor_UInt32 position);
  T_Qor_Status SeekToEnd(T_Qor_UInt32* puiPosition);
  T_Qor_Status ReadEntry(Entry* pEntry, bool* pbGot);  // pbGot false at the end of the index
  T_Qor_Status WriteEntryAt(T_Qor_UInt32 position, const Entry& entry);
  T_Qor_Status ReadRecord(const Entry& entry, void* pBuffer);  // a short read is corruption: 11
  T_Qor_Status WriteRecord(const Entry& entry, const void* pBytes);  // flushed before it returns

 private:
  T_Qor_File m_hFile = nullptr;
};

// Reads the index from its first entry to the first entry that matches;
// *puiPosition is that entry's offset, or the offset after the last whole entry.
template <typename Match>
T_Qor_Status FindEntry(StoreFile& index, Match match, Entry* pEntry, T_Qor_UInt32* puiPosition,
                       bool* pbFound) {
  *pbFound = false;
  *puiPosition = 0;
  T_Qor_Status status = index.SeekTo(0);
  bool got = true;
  while (Qor_IsSuccess(status)) {
    status = index.ReadEntry(pEntry, &got);
    if (Qor_IsFailure(status) || !got) break;
    if (match(*pEntry)) {
      *pbFound = true;
      break;
    }
    *puiPosition += kEntrySize;
  }
  return status;
}

}  // namespace record_storage

#endif
