// Walking a store: every live record in index order, with its key.
#include <climits>
#include <new>

#include "qor_record_storage_private.h"
#include "qor_string.h"

using namespace record_storage;

// The state of one walk. Both files stay open from creation until the iterator is deleted, which
// closes them through the StoreFile destructors. The counter includes free entries, so it gives an
// entry's place in the file directly.
struct T_Qor_RecordIteratorRecord {
  StoreFile data;
  StoreFile index;
  T_Qor_UInt32 next = 0;  // number of the next index entry to read
};

namespace {

T_Qor_Status NextRecord(T_Qor_RecordIteratorRecord& iterator, T_Qor_UInt32* puiLength,
                        void* pBuffer, T_Qor_HString hKey) {
  for (;;) {
    // Beyond entry 8012998, whose offset is 2147483464, the offset would no longer fit a signed
    // 32-bit seek. The walk ends there as at the end of the index.
    if (iterator.next > INT32_MAX / kEntrySize) return e_Qor_Status_NotFound;
    Entry entry{};
    bool got = false;
    // Each round seeks anew, because after a record that was too long the file stands behind its
    // entry while the counter still names it.
    T_Qor_Status status = iterator.index.SeekTo(iterator.next * kEntrySize);
    if (Qor_IsSuccess(status)) status = iterator.index.ReadEntry(&entry, &got);
    if (Qor_IsFailure(status)) return status;
    if (!got) return e_Qor_Status_NotFound;
    // This comes before the counter moves, so the next call reads the same entry again. A free
    // entry has length 0 and cannot stop here.
    if (entry.length > *puiLength) {
      *puiLength = entry.length;
      return e_Qor_Status_InsufficientBuffer;
    }
    iterator.next++;
    if (entry.IsFree()) continue;
    *puiLength = entry.length;
    status = iterator.data.ReadRecord(entry, pBuffer);
    if (Qor_IsFailure(status)) return status;
    const std::string key = entry.KeyText();
    // The key is assigned last, so hKey is touched only once the record's bytes are in the buffer.
    return Qor_StringAssignUtf8Bytes(hKey, key.data(), static_cast<T_Qor_UInt32>(key.size()));
  }
}

}  // namespace

T_Qor_Status Qor_RecordStorageCreateIterator(T_Qor_RecordStorage hStore,
                                             T_Qor_RecordIterator* phIterator) {
  if (hStore == nullptr) return QOR_CATCH(kModule, fnCreateIterator, e_Qor_Status_InvalidHandle);
  if (phIterator == nullptr) return QOR_FAIL(kModule, fnCreateIterator, e_Qor_Status_NullPointer);
  *phIterator = nullptr;
  // The nothrow form turns a failed allocation into a status instead of an exception.
  auto* pIterator = new (std::nothrow) T_Qor_RecordIteratorRecord;
  if (pIterator == nullptr) {
    return QOR_FAIL(kModule, fnCreateIterator, e_Qor_Status_InsufficientMemory);
  }
  T_Qor_Status status = pIterator->index.OpenExisting(hStore->m_hIndexPath);
  if (Qor_IsSuccess(status)) status = pIterator->data.OpenExisting(hStore->m_hDataPath);
  if (Qor_IsFailure(status)) {
    // Deleting the iterator also closes the index when only the data file was missing.
    delete pIterator;
    return QOR_FAIL(kModule, fnCreateIterator, status);
  }
  *phIterator = pIterator;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RecordStorageLoadNextRecord(T_Qor_RecordStorage hStore, T_Qor_UInt32* puiLength,
                                             void* pBuffer, T_Qor_HString hKey,
                                             T_Qor_RecordIterator* phIterator) {
  if (phIterator == nullptr) return QOR_FAIL(kModule, fnLoadNext, e_Qor_Status_NullPointer);
  T_Qor_Status status = e_Qor_Status_Success;
  // The store is only checked for null; the walk itself reads through the files held by the
  // iterator. A null argument found here or below ends the walk as well, since its status reaches
  // the destroy step.
  if (hStore == nullptr || hKey == nullptr || *phIterator == nullptr) {
    status = e_Qor_Status_InvalidHandle;
  } else if (puiLength == nullptr || pBuffer == nullptr) {
    status = e_Qor_Status_NullPointer;
  } else {
    status = NextRecord(**phIterator, puiLength, pBuffer, hKey);
  }
  // A record longer than the room stays next: its length is reported, and
  // the caller loads it with room enough.
  if (status == e_Qor_Status_Success || status == e_Qor_Status_InsufficientBuffer) return status;
  // Any other answer ends the walk, the normal end (30) included.
  Qor_RecordStorageDestroyIterator(phIterator);
  return QOR_FAIL(kModule, fnLoadNext, status);
}

T_Qor_Status Qor_RecordStorageDestroyIterator(T_Qor_RecordIterator* phIterator) {
  if (phIterator == nullptr) return e_Qor_Status_NullPointer;
  // Deleting null does nothing, so an iterator that LoadNextRecord has already ended may be
  // destroyed again.
  delete *phIterator;
  *phIterator = nullptr;
  return e_Qor_Status_Success;
}
