// The byte stream of stored message records. A writer grows its buffer in
// steps of at least 1024 bytes and always keeps one spare byte behind the
// written ones (a text is converted with its NUL, which the next value
// overwrites); a reader walks bytes it does not own and never past their end.
#include <cstring>

#include "qor_im_message_private.h"
#include "qor_memory.h"

// Turns numbers, texts, dates and contacts into a flat run of bytes and back. The bytes carry no
// type marks, so a record must be read in exactly the order in which it was written. The larger
// values are built from the small ones, which end in WriteBytes and ReadBytes, and all of them
// move the one shared position. A composite call keeps the stream's mutex while its inner calls
// lock it again, so the mutex must be recursive. A failed step sets m_bFailed, after which reads,
// writes and Qor_DataStreamGetData are refused.
struct T_Qor_DataStreamRecord {
  T_Qor_Mutex m_hMutex;
  T_Qor_Bool m_bWriter;
  // Tells Qor_DataStreamDestroy whether to free m_pData; a reader starts with 0 because its bytes
  // belong to the caller.
  T_Qor_Bool m_bOwnsData;
  // The next byte to write or read. In a writer it is also the number of bytes written so far.
  T_Qor_UInt32 m_uiPosition;
  // A writer's capacity, spare byte included, or the length of a reader's bytes. The position
  // never passes it.
  T_Qor_UInt32 m_uiSize;
  T_Qor_UInt8* m_pData;
  T_Qor_Bool m_bFailed;
};

namespace {

enum Function : T_Qor_UInt16 {
  fnCreate = 1,
  fnDestroy,
  fnCheck,
  fnGetData,
  fnReserve,
  fnWrite,
  fnRead,
  fnWriteText,
  fnReadText,
  fnDatetime,
  fnContact,
};

// Used when a writer is created with an initial size of 0.
constexpr T_Qor_UInt32 kDefaultSize = 512;
constexpr T_Qor_UInt32 kGrowthStep = 1024;

// One operation's hold on the stream; a failure marks the stream failed for good.
class StreamOp {
 public:
  // Locks through h at once, so the caller must have refused a null handle before.
  StreamOp(T_Qor_DataStream h) : m_h(h), m_guard(h->m_hMutex) {}
  // Every failure after the lock attempt should leave through here. A bare return would leave the
  // stream usable with half a value in it, and later values would be written or read at the wrong
  // place.
  T_Qor_Status Fail(T_Qor_UInt16 function, T_Qor_Status status) {
    m_h->m_bFailed = 1;
    return QOR_FAIL(kImModule, function, status);
  }
  T_Qor_Status Status() const { return m_guard.Status(); }

 private:
  T_Qor_DataStream m_h;
  Qor_MutexGuard m_guard;
};

// Reports without marking the stream; the operations that call it do that through Fail. So a
// single read tried on a writer spoils that writer for good.
T_Qor_Status Check(T_Qor_DataStream h, bool writer) {
  if (h == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(h->m_hMutex);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  return (h->m_bWriter != 0) == writer && h->m_bFailed == 0 ? e_Qor_Status_Success
                                                            : e_Qor_Status_IllegalState;
}

// The new handle goes to pNew and not to *ph, which stays null until the caller has finished the
// setup. Only the mutex is set here: a reader relies on Qor_AllocT to deliver the other fields as
// zero.
T_Qor_Status Create(T_Qor_DataStream* ph, T_Qor_DataStream* pNew) {
  if (ph == nullptr) return QOR_FAIL(kImModule, fnCreate, e_Qor_Status_NullPointer);
  *ph = nullptr;
  T_Qor_DataStream h = nullptr;
  QOR_IM_TRY(Qor_AllocT(sizeof(*h), &h), fnCreate);
  const T_Qor_Status status = Qor_MutexCreate(&h->m_hMutex);
  if (Qor_IsFailure(status)) {
    Qor_Free(&h);
    return QOR_FAIL(kImModule, fnCreate, status);
  }
  *pNew = h;
  return e_Qor_Status_Success;
}

// Little-endian bytes of value at the writer's position.
T_Qor_Status WriteBytes(T_Qor_DataStream h, T_Qor_UInt32 value, T_Qor_UInt32 count) {
  if (h == nullptr) return QOR_CATCH(kImModule, fnWrite, e_Qor_Status_InvalidHandle);
  StreamOp op(h);
  if (Qor_IsFailure(op.Status())) return op.Fail(fnWrite, op.Status());
  // The mode is checked before any room is made, so a write to a reader is refused with its bytes
  // untouched.
  if (Qor_IsFailure(Qor_DataStreamCheckWriter(h))) return op.Fail(fnWrite, e_Qor_Status_IllegalState);
  const T_Qor_Status status = Qor_DataStreamReserve(h, count);
  if (Qor_IsFailure(status)) return op.Fail(fnWrite, status);
  // Lowest byte first, whatever the machine's own order: 0x0102 with a count of 2 is stored as 02
  // 01.
  for (T_Qor_UInt32 i = 0; i < count; ++i)
    h->m_pData[h->m_uiPosition++] = static_cast<T_Qor_UInt8>(value >> (8 * i));
  return e_Qor_Status_Success;
}

// Little-endian bytes at the reader's position; a read past the end fails.
template <typename T>
T_Qor_Status ReadBytes(T_Qor_DataStream h, T* pValue) {
  if (h == nullptr) return QOR_CATCH(kImModule, fnRead, e_Qor_Status_InvalidHandle);
  // A null output pointer is refused before the stream is touched, so it does not mark the stream
  // failed.
  if (pValue == nullptr) return QOR_FAIL(kImModule, fnRead, e_Qor_Status_NullPointer);
  *pValue = 0;
  StreamOp op(h);
  if (Qor_IsFailure(op.Status())) return op.Fail(fnRead, op.Status());
  if (Qor_IsFailure(Qor_DataStreamCheckReader(h))) return op.Fail(fnRead, e_Qor_Status_IllegalState);
  // The position is at most the size, so the subtraction cannot wrap. With size 10 and position 8,
  // a 32-bit read finds 2 bytes where it needs 4 and fails without moving.
  if (h->m_uiSize - h->m_uiPosition < sizeof(T)) return op.Fail(fnRead, e_Qor_Status_OutOfBounds);
  T_Qor_UInt32 value = 0;
  // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a high top byte
  // shifted by 24 would overflow.
  for (T_Qor_UInt32 i = 0; i < sizeof(T); ++i)
    value |= static_cast<T_Qor_UInt32>(h->m_pData[h->m_uiPosition++]) << (8 * i);
  *pValue = static_cast<T>(value);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_DataStreamCreateWriter(T_Qor_UInt32 uiInitialSize, T_Qor_DataStream* phStream) {
  T_Qor_DataStream h = nullptr;
  QOR_IM_TRY(Create(phStream, &h), fnCreate);
  h->m_bWriter = 1;
  h->m_bOwnsData = 1;
  h->m_uiSize = uiInitialSize == 0 ? kDefaultSize : uiInitialSize;
  const T_Qor_Status status = Qor_AllocT(h->m_uiSize, &h->m_pData);
  // Destroy frees the half-made record with its mutex. The caller's handle is still null from
  // Create.
  if (Qor_IsFailure(status)) {
    Qor_DataStreamDestroy(&h);
    return QOR_FAIL(kImModule, fnCreate, status);
  }
  *phStream = h;
  return e_Qor_Status_Success;
}

// Makes no copy, so the caller must keep the bytes alive and unchanged for as long as the reader
// is used. A length of 0 is accepted, and the first read then fails with OutOfBounds.
T_Qor_Status Qor_DataStreamCreateReader(T_Qor_UInt32 uiLength, const void* pData,
                                        T_Qor_DataStream* phStream) {
  if (pData == nullptr) {
    if (phStream != nullptr) *phStream = nullptr;
    return QOR_FAIL(kImModule, fnCreate, e_Qor_Status_NullPointer);
  }
  T_Qor_DataStream h = nullptr;
  QOR_IM_TRY(Create(phStream, &h), fnCreate);
  h->m_uiSize = uiLength;
  h->m_pData = static_cast<T_Qor_UInt8*>(const_cast<void*>(pData));
  *phStream = h;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DataStreamDestroy(T_Qor_DataStream* phStream) {
  if (phStream == nullptr || *phStream == nullptr) return e_Qor_Status_Success;
  T_Qor_DataStream h = *phStream;
  *phStream = nullptr;
  {
    // The guard has its own block because the mutex must be unlocked before it is destroyed below.
    Qor_MutexGuard guard(h->m_hMutex);
    if (Qor_IsFailure(guard.Status())) return QOR_FAIL(kImModule, fnDestroy, guard.Status());
    if (h->m_bOwnsData != 0) Qor_Free(&h->m_pData);
  }
  Qor_MutexDestroy(&h->m_hMutex);
  Qor_Free(&h);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DataStreamCheckWriter(T_Qor_DataStream hStream) { return Check(hStream, true); }
T_Qor_Status Qor_DataStreamCheckReader(T_Qor_DataStream hStream) { return Check(hStream, false); }

// Lends the stream's own buffer: the pointer holds until a later write makes the buffer grow or
// the stream is destroyed. The length is the position, so on a reader it tells how far reading has
// come.
T_Qor_Status Qor_DataStreamGetData(T_Qor_DataStream hStream, T_Qor_UInt32* puiLength,
                                   const T_Qor_UInt8** ppData) {
  if (hStream == nullptr) return QOR_CATCH(kImModule, fnGetData, e_Qor_Status_InvalidHandle);
  if (puiLength == nullptr || ppData == nullptr)
    return QOR_FAIL(kImModule, fnGetData, e_Qor_Status_NullPointer);
  Qor_MutexGuard guard(hStream->m_hMutex);
  QOR_IM_TRY(guard.Status(), fnGetData);
  // A record that failed half way must never reach storage.
  if (hStream->m_bFailed != 0) return QOR_FAIL(kImModule, fnGetData, e_Qor_Status_IllegalState);
  *puiLength = hStream->m_uiPosition;
  *ppData = hStream->m_pData;
  return e_Qor_Status_Success;
}

// Gives the capacity of a writer, not what was written: a fresh writer made with size 0 answers
// 512 here, while Qor_DataStreamGetData answers 0.
T_Qor_Status Qor_DataStreamGetSize(T_Qor_DataStream hStream, T_Qor_UInt32* puiSize) {
  if (hStream == nullptr) return QOR_CATCH(kImModule, fnGetData, e_Qor_Status_InvalidHandle);
  if (puiSize == nullptr) return QOR_FAIL(kImModule, fnGetData, e_Qor_Status_NullPointer);
  *puiSize = hStream->m_uiSize;
  return e_Qor_Status_Success;
}

// Makes room for uiCount bytes and the spare one behind them without moving the position. The
// buffer may move, so a pointer into m_pData must be taken after this call.
T_Qor_Status Qor_DataStreamReserve(T_Qor_DataStream hStream, T_Qor_UInt32 uiCount) {
  if (hStream == nullptr) return QOR_CATCH(kImModule, fnReserve, e_Qor_Status_InvalidHandle);
  StreamOp op(hStream);
  if (Qor_IsFailure(op.Status())) return op.Fail(fnReserve, op.Status());
  T_Qor_DataStream h = hStream;
  // A writer's size is at least 1 and larger than its position, so this does not wrap. With size
  // 512 and position 508 there is room for 3 bytes, not 4.
  if (h->m_uiSize - h->m_uiPosition - 1 >= uiCount) return e_Qor_Status_Success;
  // Computed in 64 bits, so that a huge count shows up as too large below and does not wrap to a
  // small size.
  const T_Qor_UInt64 needed = static_cast<T_Qor_UInt64>(h->m_uiPosition) + uiCount + 1;
  const T_Qor_UInt64 candidate = static_cast<T_Qor_UInt64>(h->m_uiSize) + kGrowthStep;
  // One step is enough for small values: 512 grows to 1536. For 3000 bytes at position 0, needed
  // is 3001, more than 1536, and the size becomes (2 + 1) * 1024 = 3072.
  const T_Qor_UInt64 size =
      needed > candidate ? (needed / kGrowthStep + 1) * kGrowthStep : candidate;
  if (size > 0xFFFFFFFFu) return op.Fail(fnReserve, e_Qor_Status_InsufficientMemory);
  T_Qor_UInt8* pData = nullptr;
  // The old buffer is kept until the new one exists, so a failed allocation loses none of the
  // written bytes.
  const T_Qor_Status status = Qor_AllocT(size, &pData);
  if (Qor_IsFailure(status)) return op.Fail(fnReserve, status);
  if (h->m_uiPosition > 0) std::memcpy(pData, h->m_pData, h->m_uiPosition);
  Qor_Free(&h->m_pData);
  h->m_pData = pData;
  h->m_uiSize = static_cast<T_Qor_UInt32>(size);
  h->m_bOwnsData = 1;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_DataStreamWriteUInt8(T_Qor_DataStream h, T_Qor_UInt8 v) { return WriteBytes(h, v, 1); }
T_Qor_Status Qor_DataStreamWriteUInt16(T_Qor_DataStream h, T_Qor_UInt16 v) { return WriteBytes(h, v, 2); }
T_Qor_Status Qor_DataStreamWriteUInt32(T_Qor_DataStream h, T_Qor_UInt32 v) { return WriteBytes(h, v, 4); }
// Any nonzero value is stored as 1, in one byte.
T_Qor_Status Qor_DataStreamWriteBool(T_Qor_DataStream h, T_Qor_Bool v) {
  return WriteBytes(h, v != 0 ? 1 : 0, 1);
}
T_Qor_Status Qor_DataStreamReadUInt8(T_Qor_DataStream h, T_Qor_UInt8* p) { return ReadBytes(h, p); }
T_Qor_Status Qor_DataStreamReadUInt16(T_Qor_DataStream h, T_Qor_UInt16* p) { return ReadBytes(h, p); }
T_Qor_Status Qor_DataStreamReadUInt32(T_Qor_DataStream h, T_Qor_UInt32* p) { return ReadBytes(h, p); }
// ReadBytes takes sizeof(T) bytes, so T_Qor_Bool must be one byte wide to match the writer. A
// stored value other than 0 is read as 1.
T_Qor_Status Qor_DataStreamReadBool(T_Qor_DataStream h, T_Qor_Bool* p) {
  const T_Qor_Status status = ReadBytes(h, p);
  if (p != nullptr) *p = *p != 0 ? 1 : 0;
  return status;
}

// Stores a 32-bit byte count and then the UTF-8 bytes without a NUL. "abc" becomes 03 00 00 00 61
// 62 63.
T_Qor_Status Qor_DataStreamWriteString(T_Qor_DataStream hStream, T_Qor_HString hText) {
  if (hStream == nullptr) return QOR_CATCH(kImModule, fnWriteText, e_Qor_Status_InvalidHandle);
  StreamOp op(hStream);
  if (Qor_IsFailure(op.Status())) return op.Fail(fnWriteText, op.Status());
  // A null text and an empty one give the same four zero bytes, so a reader cannot tell them
  // apart.
  if (hText == nullptr) return Qor_DataStreamWriteUInt32(hStream, 0);
  T_Qor_UInt32 size = 0;  // UTF-8 bytes and the NUL
  T_Qor_Status status = Qor_StringGetUtf8Size(hText, &size);
  if (Qor_IsFailure(status)) return op.Fail(fnWriteText, status);
  const T_Qor_UInt32 n = size - 1;
  // Four bytes for the length, n for the text and one for its NUL. Reserving them together means
  // the length write below finds room and the buffer does not move before the conversion.
  status = Qor_DataStreamReserve(hStream, n + 5);
  if (Qor_IsSuccess(status)) status = Qor_DataStreamWriteUInt32(hStream, n);
  if (Qor_IsSuccess(status))
    status = Qor_StringConvertStringToUtf8(
        hText, reinterpret_cast<char*>(hStream->m_pData + hStream->m_uiPosition));
  if (Qor_IsFailure(status)) return op.Fail(fnWriteText, status);
  // Only the text is counted. For "abc" the position ends 7 bytes further, on the NUL.
  hStream->m_uiPosition += n;
  return e_Qor_Status_Success;
}

// The caller owns the text. The position moves past the bytes only after the text was made.
T_Qor_Status Qor_DataStreamReadString(T_Qor_DataStream hStream, T_Qor_HString* phText) {
  if (hStream == nullptr) return QOR_CATCH(kImModule, fnReadText, e_Qor_Status_InvalidHandle);
  if (phText == nullptr) return QOR_FAIL(kImModule, fnReadText, e_Qor_Status_NullPointer);
  *phText = nullptr;
  StreamOp op(hStream);
  if (Qor_IsFailure(op.Status())) return op.Fail(fnReadText, op.Status());
  T_Qor_UInt32 n = 0;
  T_Qor_Status status = Qor_DataStreamReadUInt32(hStream, &n);
  if (Qor_IsFailure(status)) return op.Fail(fnReadText, status);
  // A length beyond the bytes left is a broken record: refused before any
  // allocation, so a few bytes cannot ask for gigabytes.
  if (n > hStream->m_uiSize - hStream->m_uiPosition)
    return op.Fail(fnReadText, e_Qor_Status_OutOfBounds);
  status = Qor_StringCreateFromUtf8Bytes(hStream->m_pData + hStream->m_uiPosition, n, phText);
  if (Qor_IsFailure(status)) return op.Fail(fnReadText, status);
  hStream->m_uiPosition += n;
  return e_Qor_Status_Success;
}

// Stored as 32-bit seconds. A null handle is an error here and fails the stream; a date that may
// be missing goes through the optional form.
T_Qor_Status Qor_DataStreamWriteDatetime(T_Qor_DataStream hStream, T_Qor_Datetime hDatetime) {
  if (hStream == nullptr) return QOR_CATCH(kImModule, fnDatetime, e_Qor_Status_InvalidHandle);
  StreamOp op(hStream);
  if (Qor_IsFailure(op.Status())) return op.Fail(fnDatetime, op.Status());
  if (Qor_IsFailure(Qor_DataStreamCheckWriter(hStream)))
    return op.Fail(fnDatetime, e_Qor_Status_IllegalState);
  if (hDatetime == nullptr) return op.Fail(fnDatetime, e_Qor_Status_InvalidHandle);
  T_Qor_UInt32 seconds = 0;
  T_Qor_Status status = Qor_DatetimeToSeconds(hDatetime, &seconds);
  if (Qor_IsSuccess(status)) status = Qor_DataStreamWriteUInt32(hStream, seconds);
  return Qor_IsFailure(status) ? op.Fail(fnDatetime, status) : status;
}

T_Qor_Status Qor_DataStreamReadDatetime(T_Qor_DataStream hStream, T_Qor_Datetime* phDatetime) {
  if (hStream == nullptr) return QOR_CATCH(kImModule, fnDatetime, e_Qor_Status_InvalidHandle);
  if (phDatetime == nullptr) return QOR_FAIL(kImModule, fnDatetime, e_Qor_Status_NullPointer);
  *phDatetime = nullptr;
  StreamOp op(hStream);
  if (Qor_IsFailure(op.Status())) return op.Fail(fnDatetime, op.Status());
  T_Qor_UInt32 seconds = 0;
  T_Qor_Status status = Qor_DataStreamReadUInt32(hStream, &seconds);
  if (Qor_IsSuccess(status)) status = Qor_DatetimeCreate(phDatetime);
  if (Qor_IsSuccess(status)) status = Qor_DatetimeFromSeconds(*phDatetime, seconds);
  // The datetime may already exist when setting it fails, so it is destroyed here and the caller
  // is not left with a half-set one.
  if (Qor_IsFailure(status)) {
    Qor_DatetimeDestroy(phDatetime);
    return op.Fail(fnDatetime, status);
  }
  return e_Qor_Status_Success;
}

// A flag byte comes first: a missing date takes 1 byte, a present one 5. It must be read with the
// matching optional call, since the plain one would take the flag for part of the seconds.
T_Qor_Status Qor_DataStreamWriteOptionalDatetime(T_Qor_DataStream hStream,
                                                 T_Qor_Datetime hDatetime) {
  QOR_IM_TRY(Qor_DataStreamWriteBool(hStream, hDatetime != nullptr ? 1 : 0), fnDatetime);
  if (hDatetime == nullptr) return e_Qor_Status_Success;
  return Qor_DataStreamWriteDatetime(hStream, hDatetime);
}

T_Qor_Status Qor_DataStreamReadOptionalDatetime(T_Qor_DataStream hStream,
                                                T_Qor_Datetime* phDatetime) {
  if (phDatetime == nullptr) return QOR_FAIL(kImModule, fnDatetime, e_Qor_Status_NullPointer);
  T_Qor_Bool present = 0;
  QOR_IM_TRY(Qor_DataStreamReadBool(hStream, &present), fnDatetime);
  // The caller's handle is left as it was, so it must be null on entry if null is to mean that
  // there is no date.
  if (present == 0) return e_Qor_Status_Success;
  return Qor_DataStreamReadDatetime(hStream, phDatetime);
}

// The contact's URI, the shared record's URI and its state. The contact
// provider keeps no state of its own for a handle yet; 0 stands in its place.
T_Qor_Status Qor_DataStreamWriteContact(T_Qor_DataStream hStream, T_Qor_Contact hContact) {
  if (hStream == nullptr) return QOR_CATCH(kImModule, fnContact, e_Qor_Status_InvalidHandle);
  StreamOp op(hStream);
  if (Qor_IsFailure(op.Status())) return op.Fail(fnContact, op.Status());
  if (Qor_IsFailure(Qor_DataStreamCheckWriter(hStream)))
    return op.Fail(fnContact, e_Qor_Status_IllegalState);
  if (hContact == nullptr) return op.Fail(fnContact, e_Qor_Status_InvalidHandle);
  T_Qor_ContactProvider hProvider = nullptr;
  T_Qor_HString hUri = nullptr;
  T_Qor_HString hShared = nullptr;
  // Both URIs are fetched before the first byte is written, so a contact the provider cannot
  // resolve leaves no partial bytes, though the stream still counts as failed.
  T_Qor_Status status = QorImContacts(&hProvider);
  if (Qor_IsSuccess(status)) status = Qor_ContactProviderGetContactUri(hProvider, hContact, &hUri);
  if (Qor_IsSuccess(status))
    status = Qor_ContactProviderGetContactCanonicalUri(hProvider, hContact, &hShared);
  if (Qor_IsSuccess(status)) status = Qor_DataStreamWriteString(hStream, hUri);
  if (Qor_IsSuccess(status)) status = Qor_DataStreamWriteString(hStream, hShared);
  if (Qor_IsSuccess(status)) status = Qor_DataStreamWriteUInt8(hStream, 0);
  // Reached on success and failure alike, so the two texts are released on every path after they
  // were fetched.
  Qor_StringDestroy(&hUri);
  Qor_StringDestroy(&hShared);
  return Qor_IsFailure(status) ? op.Fail(fnContact, status) : status;
}

T_Qor_Status Qor_DataStreamReadContact(T_Qor_DataStream hStream, T_Qor_Contact* phContact) {
  if (hStream == nullptr) return QOR_CATCH(kImModule, fnContact, e_Qor_Status_InvalidHandle);
  if (phContact == nullptr) return QOR_FAIL(kImModule, fnContact, e_Qor_Status_NullPointer);
  *phContact = nullptr;
  StreamOp op(hStream);
  if (Qor_IsFailure(op.Status())) return op.Fail(fnContact, op.Status());
  T_Qor_HString hUri = nullptr;
  T_Qor_HString hShared = nullptr;
  T_Qor_UInt8 state = 0;
  T_Qor_ContactProvider hProvider = nullptr;
  // The same order as in Qor_DataStreamWriteContact: URI, shared URI, state. The provider is asked
  // only when all three were read.
  T_Qor_Status status = Qor_DataStreamReadString(hStream, &hUri);
  if (Qor_IsSuccess(status)) status = Qor_DataStreamReadString(hStream, &hShared);
  if (Qor_IsSuccess(status)) status = Qor_DataStreamReadUInt8(hStream, &state);
  if (Qor_IsSuccess(status)) status = QorImContacts(&hProvider);
  if (Qor_IsSuccess(status)) {
    // Starts at 1, so if the test itself fails the shared URI counts as missing. The provider then
    // gets a null pointer for it and not a null string.
    T_Qor_Bool noShared = 1;
    Qor_StringIsNull(hShared, &noShared);
    status = Qor_ContactProviderGetContact(hProvider, noShared != 0 ? nullptr : hShared, hUri,
                                           state, nullptr, phContact);
  }
  Qor_StringDestroy(&hUri);
  Qor_StringDestroy(&hShared);
  return Qor_IsFailure(status) ? op.Fail(fnContact, status) : status;
}

// The plain call refuses a null contact, so the flag byte records its absence and nothing follows
// it.
T_Qor_Status Qor_DataStreamWriteOptionalContact(T_Qor_DataStream hStream, T_Qor_Contact hContact) {
  QOR_IM_TRY(Qor_DataStreamWriteBool(hStream, hContact != nullptr ? 1 : 0), fnContact);
  if (hContact == nullptr) return e_Qor_Status_Success;
  return Qor_DataStreamWriteContact(hStream, hContact);
}

// Lock and failure mark come from the calls inside. As with dates, a flag of 0 leaves *phContact
// untouched.
T_Qor_Status Qor_DataStreamReadOptionalContact(T_Qor_DataStream hStream,
                                               T_Qor_Contact* phContact) {
  if (phContact == nullptr) return QOR_FAIL(kImModule, fnContact, e_Qor_Status_NullPointer);
  T_Qor_Bool present = 0;
  QOR_IM_TRY(Qor_DataStreamReadBool(hStream, &present), fnContact);
  if (present == 0) return e_Qor_Status_Success;
  return Qor_DataStreamReadContact(hStream, phContact);
}
