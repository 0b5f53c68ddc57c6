// Record storage: a small persistent key-value store of byte records in two
// files named after the store, "<name>.toc" (an index of 268-byte entries:
// key field of 256 bytes, then slot offset, slot size and record length, each
// 32-bit little-endian) and "<name>.dat" (the slots). A record keeps its slot
// while it fits; freed slots are reused first-fit; the data file never
// shrinks. Every operation opens the files it needs and closes them before
// it returns; the owner serialises the operations on one store.
// A record's bytes reach the data file before the index entry that describes
// them. Failures are reported under module 188.
#ifndef QOR_RECORD_STORAGE_H
#define QOR_RECORD_STORAGE_H

#include "qor_trace.h"

typedef struct T_Qor_RecordStorageRecord* T_Qor_RecordStorage;
typedef struct T_Qor_RecordIteratorRecord* T_Qor_RecordIterator;

// A key holds at most this many bytes of UTF-8 (the key field keeps a closing zero).
constexpr T_Qor_UInt32 kQorRecordStorageMaxKey = 254;

// The store's files sit in the data folder (unset: the working directory). The name is a plain base
// name: no separator, no "..", no control character, no leading dot (29).
T_Qor_Status Qor_RecordStorageOpen(T_Qor_HString hName, T_Qor_RecordStorage* phStore);
// The same with the files in the given directory.
T_Qor_Status Qor_RecordStorageOpenIn(T_Qor_HString hDirectory, T_Qor_HString hName,
                                     T_Qor_RecordStorage* phStore);
T_Qor_Status Qor_RecordStorageClose(T_Qor_RecordStorage* phStore);  // frees, sets null
// Stores the record under the key, replacing the key's record; a key longer
// than the key field allows answers 29, an empty record 83.
T_Qor_Status Qor_RecordStorageSaveRecord(T_Qor_RecordStorage hStore, T_Qor_HString hKey,
                                         T_Qor_UInt32 length, const void* pBytes);
// *puiLength: in, the buffer's room; out, the record's length. 30 no such key,
// 27 room too small (the length is still written).
T_Qor_Status Qor_RecordStorageLoadRecord(T_Qor_RecordStorage hStore, T_Qor_HString hKey,
                                         T_Qor_UInt32* puiLength, void* pBuffer);
T_Qor_Status Qor_RecordStorageDeleteRecord(T_Qor_RecordStorage hStore,
                                           T_Qor_HString hKey);  // 30 absent
// An iterator at the first entry; 30 when either file is missing.
T_Qor_Status Qor_RecordStorageCreateIterator(T_Qor_RecordStorage hStore,
                                             T_Qor_RecordIterator* phIterator);
// The next live record in index order and its key. 30 after the last one;
// 27 when it is longer than the room: *puiLength is its length and the
// iterator stays on it, so that a call with that room loads it. On every
// other answer but 10 the iterator is destroyed and *phIterator set to null.
T_Qor_Status Qor_RecordStorageLoadNextRecord(T_Qor_RecordStorage hStore, T_Qor_UInt32* puiLength,
                                             void* pBuffer, T_Qor_HString hKey,
                                             T_Qor_RecordIterator* phIterator);
T_Qor_Status Qor_RecordStorageDestroyIterator(T_Qor_RecordIterator* phIterator);  // null left alone

#endif
