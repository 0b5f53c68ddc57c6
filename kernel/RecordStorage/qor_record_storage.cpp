// The store: its two file names, and saving, loading and deleting one record
// by key with a linear scan of the index.
#include "qor_file.h"
#include "qor_memory.h"
#include "qor_record_storage_private.h"
#include "qor_string.h"

using namespace record_storage;

namespace {

// Store names come from callers that may pass on outside text: only a plain
// name stays inside the store's directory.
bool IsPlainBaseName(T_Qor_HString hName) {
  T_Qor_UInt32 length = 0;
  // A length that cannot be read counts the same as an empty name: neither can name a pair of
  // files.
  if (Qor_IsFailure(Qor_StringGetLength(hName, &length)) || length == 0) return false;
  for (T_Qor_UInt32 i = 0; i < length; i++) {
    T_Qor_Char16 c = 0;
    Qor_StringGetCharAt(hName, i, &c);
    // The dot is refused only as the first character, which covers "..", "../escape" and ".hidden"
    // alike, while "a.b" passes because its dot is at index 1. Characters from 0x80 up pass, so
    // names need not be ASCII.
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || (i == 0 && c == '.')) return false;
  }
  return true;
}

T_Qor_Status MakePath(T_Qor_HString hDirectory, T_Qor_HString hName, const char* pExtension,
                      T_Qor_HString* phPath) {
  // The extension goes onto a copy, so the caller's name is unchanged and the second call, for the
  // other extension, starts from the bare name again.
  T_Qor_HString hFileName = nullptr;
  T_Qor_Status status = Qor_StringCreateCopy(hName, &hFileName);
  if (Qor_IsSuccess(status)) status = Qor_StringAppendAscii(hFileName, pExtension);
  // Two cases leave here with the copy handed to *phPath. Without a directory the bare file name
  // is the whole path, relative to the working directory. After a failure, whatever was created
  // becomes the store's, and FreeStore releases it with the rest.
  if (Qor_IsFailure(status) || hDirectory == nullptr) {
    *phPath = hFileName;
    return status;
  }
  status = Qor_FileBuildPath(phPath, hDirectory, hFileName, nullptr);
  Qor_StringDestroy(&hFileName);
  return status;
}

void FreeStore(T_Qor_RecordStorage* phStore) {
  // The paths go first, because their handles lie inside the block that Qor_Free gives back.
  Qor_StringDestroy(&(*phStore)->m_hIndexPath);
  Qor_StringDestroy(&(*phStore)->m_hDataPath);
  Qor_Free(phStore);
}

bool IsFreeSlotFor(const Entry& entry, T_Qor_UInt32 length) {
  // A free slot is handed over whole, however much larger it is than the record: 8 bytes may take
  // a slot of 10, and the entry goes on recording 10 as the slot size.
  return entry.IsFree() && entry.reserved >= length;
}

// Chooses the entry and slot for a record: the key's own slot while it fits,
// else the first free slot that fits, else a new slot at the data file's end.
T_Qor_Status PlaceRecord(StoreFile& index, StoreFile& data, const std::string& key,
                         T_Qor_UInt32 length, Entry* pEntry, T_Qor_UInt32* puiPosition) {
  bool found = false;
  T_Qor_Status status = FindEntry(
      index, [&key](const Entry& e) { return e.HasKey(key); }, pEntry, puiPosition, &found);
  // An exact fit keeps the slot too. With a slot of 10, a record of 4 bytes returns here with
  // offset, slot size and position as found, and one of 20 bytes goes on to move.
  if (Qor_IsFailure(status) || (found && pEntry->reserved >= length)) return status;
  if (found) {
    // The outgrown entry is freed in the index file itself before the second scan, so that the key
    // does not end up live in two entries. That scan reads it as free but passes it over, since
    // its slot is smaller than the record.
    pEntry->Free();
    status = index.WriteEntryAt(*puiPosition, *pEntry);
    if (Qor_IsFailure(status)) return status;
  }
  // This scan starts from the first entry again and overwrites *pEntry and *puiPosition. Without a
  // match the position is just past the last whole entry, which is where a new entry belongs.
  status = FindEntry(
      index, [length](const Entry& e) { return IsFreeSlotFor(e, length); }, pEntry, puiPosition,
      &found);
  if (Qor_IsSuccess(status) && !found) {
    // *pEntry may still hold the last entry scanned, so each of its fields must be replaced: slot
    // size and offset here, the key below, the length in SaveRecord. A 20-byte record outgrowing
    // the only slot, of 10 bytes, gets offset 10, slot size 20 and index position 268.
    pEntry->reserved = length;
    status = data.SeekToEnd(&pEntry->offset);
  }
  pEntry->SetKey(key);
  return status;
}

// The live entry with the key, or 30.
T_Qor_Status FindKey(StoreFile& index, const std::string& key, Entry* pEntry,
                     T_Qor_UInt32* puiPosition) {
  bool found = false;
  T_Qor_Status status = FindEntry(
      index, [&key](const Entry& e) { return e.HasKey(key); }, pEntry, puiPosition, &found);
  // FindEntry answers success when it merely reaches the end of the index, so the missing match
  // becomes a status here. A failed read keeps its own status.
  if (Qor_IsSuccess(status) && !found) status = e_Qor_Status_NotFound;
  return status;
}

T_Qor_Status SaveRecord(const T_Qor_RecordStorageRecord& store, const std::string& key,
                        T_Qor_UInt32 length, const void* pBytes) {
  StoreFile data;
  StoreFile index;
  // The data file is opened first: if that fails, the index is neither created nor changed.
  T_Qor_Status status = data.Open(store.m_hDataPath, e_Qor_FileOpen_Write | e_Qor_FileOpen_Create);
  if (Qor_IsSuccess(status)) {
    // The index needs both directions, since PlaceRecord scans it and entries are then rewritten
    // in place.
    status = index.Open(store.m_hIndexPath, e_Qor_FileOpen_ReadWrite | e_Qor_FileOpen_Create);
  }
  Entry entry{};
  T_Qor_UInt32 position = 0;
  if (Qor_IsSuccess(status)) status = PlaceRecord(index, data, key, length, &entry, &position);
  // PlaceRecord leaves the length to this line. WriteRecord takes its byte count from it, and a
  // nonzero length is what makes the entry live once it is written.
  entry.length = length;
  // The bytes are on their way to the disk before the entry that describes
  // them: a crash in between leaves no entry pointing at missing data.
  if (Qor_IsSuccess(status)) status = data.WriteRecord(entry, pBytes);
  if (Qor_IsSuccess(status)) status = index.WriteEntryAt(position, entry);
  return status;
}

T_Qor_Status LoadRecord(const T_Qor_RecordStorageRecord& store, const std::string& key,
                        T_Qor_UInt32* puiLength, void* pBuffer) {
  StoreFile index;
  T_Qor_Status status = index.OpenExisting(store.m_hIndexPath);
  Entry entry{};
  T_Qor_UInt32 position = 0;
  if (Qor_IsSuccess(status)) status = FindKey(index, key, &entry, &position);
  if (Qor_IsFailure(status)) return status;
  // The caller's room is saved before *puiLength is overwritten with the record's length, which
  // the caller gets even when the room is too small.
  const T_Qor_UInt32 room = *puiLength;
  *puiLength = entry.length;
  // The room is compared before the buffer is looked at, so a call with room 0 and a null buffer
  // is a way to ask for the length: a live record has at least 1 byte and always ends here.
  if (entry.length > room) return e_Qor_Status_InsufficientBuffer;
  if (pBuffer == nullptr) return e_Qor_Status_NullPointer;
  StoreFile data;
  status = data.OpenExisting(store.m_hDataPath);
  return Qor_IsSuccess(status) ? data.ReadRecord(entry, pBuffer) : status;
}

T_Qor_Status DeleteRecord(const T_Qor_RecordStorageRecord& store, const std::string& key) {
  StoreFile index;
  T_Qor_Status status = index.Open(store.m_hIndexPath, e_Qor_FileOpen_ReadWrite);
  Entry entry{};
  T_Qor_UInt32 position = 0;
  if (Qor_IsSuccess(status)) status = FindKey(index, key, &entry, &position);
  if (Qor_IsFailure(status)) return status;
  // Only the index changes. Offset and slot size stay in the entry, so that PlaceRecord can give
  // the slot to a later record.
  entry.Free();
  return index.WriteEntryAt(position, entry);
}

}  // namespace

T_Qor_Status Qor_RecordStorageOpenIn(T_Qor_HString hDirectory, T_Qor_HString hName,
                                     T_Qor_RecordStorage* phStore) {
  if (phStore == nullptr) return QOR_FAIL(kModule, fnOpen, e_Qor_Status_NullPointer);
  *phStore = nullptr;
  if (hName == nullptr) return QOR_CATCH(kModule, fnOpen, e_Qor_Status_InvalidHandle);
  if (!IsPlainBaseName(hName)) return QOR_FAIL(kModule, fnOpen, e_Qor_Status_InvalidParameter);
  T_Qor_RecordStorage hStore = nullptr;
  // The zero fill matters for the failure path below: a path that was not reached is null when
  // FreeStore runs.
  T_Qor_Status status = Qor_AllocAndFill(sizeof(*hStore), 0, reinterpret_cast<void**>(&hStore));
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnOpen, status);
  status = MakePath(hDirectory, hName, ".toc", &hStore->m_hIndexPath);
  if (Qor_IsSuccess(status)) status = MakePath(hDirectory, hName, ".dat", &hStore->m_hDataPath);
  if (Qor_IsFailure(status)) {
    FreeStore(&hStore);
    return QOR_FAIL(kModule, fnOpen, status);
  }
  *phStore = hStore;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RecordStorageOpen(T_Qor_HString hName, T_Qor_RecordStorage* phStore) {
  T_Qor_HString hDirectory = nullptr;
  T_Qor_Status status = Qor_FileGetDataDirectory(&hDirectory);
  // A null directory is passed on as it is; MakePath then uses the bare file name.
  if (Qor_IsSuccess(status)) status = Qor_RecordStorageOpenIn(hDirectory, hName, phStore);
  Qor_StringDestroy(&hDirectory);
  return status;
}

T_Qor_Status Qor_RecordStorageClose(T_Qor_RecordStorage* phStore) {
  if (phStore == nullptr) return e_Qor_Status_NullPointer;
  // A handle that is already null answers success, so closing twice does no harm.
  if (*phStore != nullptr) FreeStore(phStore);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RecordStorageSaveRecord(T_Qor_RecordStorage hStore, T_Qor_HString hKey,
                                         T_Qor_UInt32 length, const void* pBytes) {
  if (hStore == nullptr || hKey == nullptr) {
    return QOR_CATCH(kModule, fnSave, e_Qor_Status_InvalidHandle);
  }
  if (pBytes == nullptr) return QOR_FAIL(kModule, fnSave, e_Qor_Status_NullPointer);
  // An empty record would read as a free entry and lose its key.
  if (length == 0) return QOR_FAIL(kModule, fnSave, e_Qor_Status_DiskSpace);
  std::string key;
  T_Qor_Status status = KeyOf(hKey, &key);
  // The key is converted and checked before SaveRecord opens a file, so a refused key leaves both
  // files as they were.
  if (Qor_IsSuccess(status)) status = SaveRecord(*hStore, key, length, pBytes);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnSave, status) : status;
}

T_Qor_Status Qor_RecordStorageLoadRecord(T_Qor_RecordStorage hStore, T_Qor_HString hKey,
                                         T_Qor_UInt32* puiLength, void* pBuffer) {
  if (hStore == nullptr || hKey == nullptr) {
    return QOR_CATCH(kModule, fnLoad, e_Qor_Status_InvalidHandle);
  }
  if (puiLength == nullptr) return QOR_FAIL(kModule, fnLoad, e_Qor_Status_NullPointer);
  std::string key;
  T_Qor_Status status = KeyOf(hKey, &key);
  // A null pBuffer is not refused up front, because LoadRecord first reports the length when the
  // room is too small.
  if (Qor_IsSuccess(status)) status = LoadRecord(*hStore, key, puiLength, pBuffer);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnLoad, status) : status;
}

T_Qor_Status Qor_RecordStorageDeleteRecord(T_Qor_RecordStorage hStore, T_Qor_HString hKey) {
  if (hStore == nullptr || hKey == nullptr) {
    return QOR_CATCH(kModule, fnDelete, e_Qor_Status_InvalidHandle);
  }
  std::string key;
  T_Qor_Status status = KeyOf(hKey, &key);
  if (Qor_IsSuccess(status)) status = DeleteRecord(*hStore, key);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnDelete, status) : status;
}
