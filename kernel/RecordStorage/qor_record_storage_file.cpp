// The index entry's byte form and the file steps that every store operation
// shares.
#include <climits>
#include <cstring>

#include "qor_memory.h"
#include "qor_record_storage_private.h"
#include "qor_string.h"

namespace record_storage {

namespace {

constexpr T_Qor_UInt32 kFreeKeyLength = 29;  // a freed key reads as 29 underscores

void PutLe32(T_Qor_UInt8* p, T_Qor_UInt32 value) {
  // Shifting instead of copying memory fixes the byte order whatever the machine: 268 is stored as
  // 0C 01 00 00.
  for (int i = 0; i < 4; i++) p[i] = static_cast<T_Qor_UInt8>(value >> (8 * i));
}

T_Qor_UInt32 GetLe32(const T_Qor_UInt8* p) {
  // The top byte is widened to unsigned first, since shifting a byte of 0x80 or more by 24 would
  // run into the sign bit of an int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<T_Qor_UInt32>(p[3]) << 24;
}

}  // namespace

// A key field without its zero byte (a damaged index) still ends at the field's end.
std::string Entry::KeyText() const {
  const void* pZero = std::memchr(key, 0, kKeyField);
  const size_t length = pZero == nullptr ? kKeyField : static_cast<const T_Qor_UInt8*>(pZero) - key;
  return std::string(reinterpret_cast<const char*>(key), length);
}

// The free check comes first, so a caller's key of 29 underscores is not mistaken for a freed
// entry.
bool Entry::HasKey(const std::string& text) const { return !IsFree() && KeyText() == text; }

void Entry::SetKey(const std::string& text) {
  // Clearing the whole field removes the previous key or the underscores of a freed entry, and
  // supplies the closing zero: a text of 254 bytes leaves two zero bytes behind it.
  std::memset(key, 0, kKeyField);
  std::memcpy(key, text.data(), text.size());
}

void Entry::Free() {
  // The underscores fill the field to its end, beyond the zero that closes the text. What marks
  // the entry as free is the length, not this key.
  std::memset(key, '_', kKeyField);
  key[kFreeKeyLength] = 0;
  length = 0;
}

T_Qor_Status KeyOf(T_Qor_HString hKey, std::string* pText) {
  T_Qor_Status status = Qor_StringConvertStringToUtf8Text(hKey, pText);
  if (Qor_IsFailure(status)) return status;
  // The field must keep its closing zero: a longer key is refused, never cut,
  // since a cut key would match another record's; a zero inside the key would
  // end it early in the key field.
  if (pText->size() > kQorRecordStorageMaxKey || pText->find('\0') != std::string::npos)
    return e_Qor_Status_InvalidParameter;
  return status;
}

T_Qor_Status StoreFile::Open(T_Qor_HString hPath, T_Qor_UInt32 flags) {
  // Each call creates a new handle over m_hFile, so a StoreFile is opened once. If the open fails,
  // the handle stays in m_hFile for the destructor.
  T_Qor_Status status = Qor_FileCreate(&m_hFile);
  return Qor_IsSuccess(status) ? Qor_FileOpen(m_hFile, hPath, flags) : status;
}

T_Qor_Status StoreFile::OpenExisting(T_Qor_HString hPath) {
  T_Qor_Bool exists = 0;
  // Asking first gives a missing file its own answer, which callers pass on as "no such key" or
  // "no store to walk".
  T_Qor_Status status = Qor_FileExists(hPath, &exists);
  if (Qor_IsFailure(status)) return status;
  return exists != 0 ? Open(hPath, e_Qor_FileOpen_Read) : T_Qor_Status{e_Qor_Status_NotFound};
}

T_Qor_Status StoreFile::SeekTo(T_Qor_UInt32 position) {
  // The seek takes a signed 32-bit offset; a position above 2147483647 would turn negative in the
  // cast.
  if (position > INT32_MAX) return e_Qor_Status_OutOfBounds;
  return Qor_FileSeek(m_hFile, static_cast<T_Qor_Int32>(position), e_Qor_FileSeek_Start);
}

T_Qor_Status StoreFile::SeekToEnd(T_Qor_UInt32* puiPosition) {
  T_Qor_Status status = Qor_FileSeek(m_hFile, 0, e_Qor_FileSeek_End);
  return Qor_IsSuccess(status) ? Qor_FileGetPosition(m_hFile, puiPosition) : status;
}

T_Qor_Status StoreFile::ReadEntry(Entry* pEntry, bool* pbGot) {
  T_Qor_UInt8 bytes[kEntrySize];
  T_Qor_UInt32 length = kEntrySize;
  T_Qor_Status status = Qor_FileRead(m_hFile, &length, bytes);
  *pbGot = Qor_IsSuccess(status) && length == kEntrySize;
  // Fewer than 268 bytes, a torn last entry included, count as the end of the index and leave
  // *pEntry alone. FindEntry then reports the start of that remainder as the position, and an
  // appended entry overwrites it.
  if (!*pbGot) return status;
  std::memcpy(pEntry->key, bytes, kKeyField);
  pEntry->offset = GetLe32(bytes + kKeyField);
  pEntry->reserved = GetLe32(bytes + kKeyField + 4);
  pEntry->length = GetLe32(bytes + kKeyField + 8);
  return status;
}

T_Qor_Status StoreFile::WriteEntryAt(T_Qor_UInt32 position, const Entry& entry) {
  T_Qor_UInt8 bytes[kEntrySize];
  std::memcpy(bytes, entry.key, kKeyField);
  PutLe32(bytes + kKeyField, entry.offset);
  PutLe32(bytes + kKeyField + 4, entry.reserved);
  PutLe32(bytes + kKeyField + 8, entry.length);
  // The position is a byte offset, not an entry number: the second entry is at 268.
  T_Qor_Status status = SeekTo(position);
  return Qor_IsSuccess(status) ? Qor_FileWrite(m_hFile, kEntrySize, bytes) : status;
}

T_Qor_Status StoreFile::ReadRecord(const Entry& entry, void* pBuffer) {
  T_Qor_Status status = SeekTo(entry.offset);
  // The read takes the wanted count in this variable and leaves the count it got, so the two can
  // be compared afterwards.
  T_Qor_UInt32 length = entry.length;
  if (Qor_IsSuccess(status)) status = Qor_FileRead(m_hFile, &length, pBuffer);
  if (Qor_IsSuccess(status) && length != entry.length) status = e_Qor_Status_UnknownFailure;
  return status;
}

T_Qor_Status StoreFile::WriteRecord(const Entry& entry, const void* pBytes) {
  T_Qor_Status status = SeekTo(entry.offset);
  // Only the bytes in use are written; a slot longer than the record keeps old bytes in its tail.
  if (Qor_IsSuccess(status)) status = Qor_FileWrite(m_hFile, entry.length, pBytes);
  if (Qor_IsSuccess(status)) status = Qor_FileFlush(m_hFile);
  return status;
}

}  // namespace record_storage
