// Core string: the record, sharing and copy on write, creation, assignment,
// accessors and the conversions to UTF-8 and ASCII.
#include <algorithm>
#include <cstring>
#include <new>

#include "qor_memory.h"
#include "qor_string_internal.h"
#include "qor_utf8_codec.h"

namespace qor_string {

// Only a view: the bytes are not copied, so pText must outlive the result, and it must end in a
// NUL.
Units UnitsOfAscii(const char* pText) {
  return {pText, static_cast<T_Qor_UInt32>(strlen(pText)), true};
}

// An 8-bit record keeps just the low byte, so 0x0141 would be stored as 0x41. Widen the record
// before storing units above 255. Neither the index nor the room is checked here.
void StoreUnit(T_Qor_StringRecord* r, T_Qor_UInt32 i, T_Qor_Char16 c) {
  if (r->is8Bit)
    Bytes(r)[i] = static_cast<T_Qor_UInt8>(c);
  else
    Wide(r)[i] = c;
}

// The new record is empty, 8 bits wide and has one reference, which belongs to the caller. Its
// null buffer tells Grow that the next buffer is the first.
T_Qor_Status NewRecord(T_Qor_StringRecord** ppRecord) {
  void* block = nullptr;
  QOR_STRING_TRY(Qor_Alloc(sizeof(T_Qor_StringRecord), &block), fnNewRecord);
  // The allocator gives raw memory; placement new starts the life of the atomic counter, and
  // Release ends it with an explicit destructor call.
  T_Qor_StringRecord* r = new (block) T_Qor_StringRecord;
  r->is8Bit = 1;
  r->length = 0;
  r->capacity = 0;
  r->references.store(1, std::memory_order_relaxed);
  r->buffer = nullptr;
  *ppRecord = r;
  return e_Qor_Status_Success;
}

// Relaxed order is enough, because the caller reaches the record through a reference that already
// keeps it alive.
void Retain(T_Qor_StringRecord* r) { r->references.fetch_add(1, std::memory_order_relaxed); }

void Release(T_Qor_StringRecord* r) {
  // fetch_sub answers the count before the decrement, so 1 means this was the last holder. The
  // acquire-release order makes the other holders' accesses finish before the memory is freed.
  if (r->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // A buffer equal to room is part of the record itself and goes away with it; freeing it
  // separately would corrupt the heap.
  if (r->buffer != r->room) Qor_Free(&r->buffer);
  r->~T_Qor_StringRecord();
  Qor_Free(&r);
}

// A string is a small cell that points to a shareable record. If the record cannot be made, the
// cell is freed again and *ph is left as it was.
T_Qor_Status NewString(T_Qor_HString* ph) {
  T_Qor_HString h = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_HStringCell), &h);
  if (Qor_IsFailure(status)) return status;
  status = NewRecord(&h->record);
  if (Qor_IsFailure(status)) {
    Qor_Free(&h);
    return status;
  }
  *ph = h;
  return e_Qor_Status_Success;
}

// Needs a non-null handle. It gives up only this handle's share, so the text lives on while
// another handle uses the same record.
void DestroyString(T_Qor_HString* ph) {
  Release((*ph)->record);
  Qor_Free(ph);
}

// Growth: a first buffer of w(n + 2) bytes, later ones of 2w(n + 2), so
// appending unit by unit costs amortised constant time.
T_Qor_Status Grow(T_Qor_StringRecord* r, T_Qor_UInt32 n) {
  // Capacity counts bytes while n counts units, so the width must be applied in each comparison. A
  // record whose width changes can then reuse its buffer correctly.
  const T_Qor_UInt64 width = r->is8Bit ? 1 : 2;
  if (r->buffer != nullptr && r->capacity >= width * n) return e_Qor_Status_Success;
  // The sum is done in 64 bits so that it cannot wrap before the limit check below. A first growth
  // to 100 wide units asks for 2 * 102 = 204 bytes; a later one to 200 asks for 2 * 202 * 2 = 808.
  const T_Qor_UInt64 size = width * (T_Qor_UInt64{n} + 2) * (r->buffer != nullptr ? 2 : 1);
  if (size > 0xFFFFFFFFu) return QOR_FAIL(kModule, fnGrow, e_Qor_Status_InsufficientMemory);
  // A small first text lives inside the record and needs no allocation. The capacity is then the
  // whole room, not just the size asked for.
  if (r->buffer == nullptr && size <= sizeof r->room) {
    r->buffer = r->room;
    r->capacity = sizeof r->room;
    return e_Qor_Status_Success;
  }
  void* block = nullptr;
  // The new block is obtained before the old buffer is given up, so a failed allocation leaves the
  // text intact.
  QOR_STRING_TRY(Qor_Alloc(size, &block), fnGrow);
  if (r->buffer != nullptr) {
    // Copies in the record's present width. A caller that changes is8Bit first must also set the
    // length to 0, as AssignUnits does, or old bytes would be read in the wrong width.
    memcpy(block, r->buffer, width * r->length);
    if (r->buffer != r->room) Qor_Free(&r->buffer);
  }
  r->buffer = block;
  r->capacity = static_cast<T_Qor_UInt32>(size);
  return e_Qor_Status_Success;
}

// Makes the record writable when its old text is about to be replaced. A shared record is swapped
// for an empty one without copying the text; use MakeUnique when the text must survive.
T_Qor_Status DetachForAssignment(T_Qor_HString h) {
  T_Qor_StringRecord* shared = h->record;
  // A count of 1 means no other handle sees this record. The acquire pairs with the decrement in
  // Release, so a former sharer has finished reading before the text is overwritten.
  if (shared->references.load(std::memory_order_acquire) < 2) return e_Qor_Status_Success;
  T_Qor_StringRecord* fresh = nullptr;
  // The fresh record exists before the shared one is released, so on failure the handle still has
  // its text.
  QOR_STRING_TRY(NewRecord(&fresh), fnDetach);
  h->record = fresh;
  Release(shared);
  return e_Qor_Status_Success;
}

namespace {

// The caller must have made room with Grow, and sets the length itself. The position and the
// length count units, not bytes.
void CopyUnits(T_Qor_StringRecord* r, T_Qor_UInt32 at, Units units) {
  // An empty view may have a null pointer, which memcpy must not get even for zero bytes.
  if (units.length == 0) return;
  if (r->is8Bit == units.is8Bit) {
    memcpy(Bytes(r) + at * (r->is8Bit ? 1 : 2), units.data, units.length * (r->is8Bit ? 1 : 2));
    return;
  }
  for (T_Qor_UInt32 i = 0; i < units.length; ++i) StoreUnit(r, at + i, units.At(i));
}

// Gives the handle a record it holds alone, in UCS-2 when widen is set
// (else in its present width), with room for max(n, length) units and the
// text kept; bytes widen by value.
T_Qor_Status Reshape(T_Qor_HString h, bool widen, T_Qor_UInt32 n, T_Qor_UInt16 function) {
  // A sole holder that already has the wanted width grows in place; otherwise the text is copied
  // into a fresh record.
  T_Qor_StringRecord* old = h->record;
  // Never less than the present length, so a request for 0 units, as MakeUnique makes, still keeps
  // the whole text.
  const T_Qor_UInt32 room = std::max(n, old->length);
  // A wide record is never narrowed here, even when widen is not set.
  const bool to8Bit = old->is8Bit && !widen;
  if (old->references.load(std::memory_order_acquire) < 2 && (old->is8Bit != 0) == to8Bit) {
    QOR_STRING_TRY(Grow(old, room), function);
    return e_Qor_Status_Success;
  }
  T_Qor_StringRecord* fresh = nullptr;
  QOR_STRING_TRY(NewRecord(&fresh), function);
  fresh->is8Bit = to8Bit;
  T_Qor_Status status = Grow(fresh, room);
  if (Qor_IsFailure(status)) {
    // Only the unfinished copy is dropped; the handle still points to its old record and text.
    Release(fresh);
    return QOR_FAIL(kModule, function, status);
  }
  CopyUnits(fresh, 0, UnitsOf(old));
  fresh->length = old->length;
  h->record = fresh;
  // Released last, because the copy reads from the old record and this reference may be the one
  // that keeps it alive.
  Release(old);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status MakeUnique(T_Qor_HString h) { return Reshape(h, false, 0, fnMakeUnique); }
T_Qor_Status MakeUniqueWithRoom(T_Qor_HString h, T_Qor_UInt32 n) {
  return Reshape(h, false, n, fnMakeUniqueWithRoom);
}
T_Qor_Status WidenWithRoom(T_Qor_HString h, T_Qor_UInt32 n) {
  return Reshape(h, true, n, fnWidenWithRoom);
}

// Replaces the whole text and takes over the width of the units. The view must not point into the
// handle's own buffer unless the caller holds the record, as Qor_StringAssignSubstring does.
T_Qor_Status AssignUnits(T_Qor_HString h, Units units) {
  T_Qor_Status status = DetachForAssignment(h);
  if (Qor_IsFailure(status)) return status;
  T_Qor_StringRecord* r = h->record;
  // Set to 0 before the width changes, so that Grow carries no old bytes over. If Grow fails, the
  // string is left empty.
  r->length = 0;
  r->is8Bit = units.is8Bit;
  status = Grow(r, units.length);
  if (Qor_IsFailure(status)) return status;
  CopyUnits(r, 0, units);
  r->length = units.length;
  return e_Qor_Status_Success;
}

// The position must not exceed the length; it is not checked here. On failure the old text stays
// as it was.
T_Qor_Status InsertUnits(T_Qor_HString h, T_Qor_UInt32 position, Units units) {
  const T_Qor_UInt64 total = T_Qor_UInt64{h->record->length} + units.length;
  // Keeps the byte offsets below within 32 bits: two bytes for each of 0x7FFFFFF0 units make
  // 0xFFFFFFE0.
  if (total > 0x7FFFFFF0u) return QOR_FAIL(kModule, fnInsert, e_Qor_Status_InsufficientMemory);
  // The result is wide as soon as either side is wide; only two 8-bit texts join as an 8-bit one.
  const bool widen = !units.is8Bit || !h->record->is8Bit;
  T_Qor_Status status = widen ? WidenWithRoom(h, static_cast<T_Qor_UInt32>(total))
                              : MakeUniqueWithRoom(h, static_cast<T_Qor_UInt32>(total));
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnInsert, status);
  T_Qor_StringRecord* r = h->record;
  const T_Qor_UInt32 width = r->is8Bit ? 1 : 2;
  // Source and target can overlap, hence memmove. Inserting "cd" at 2 into "abef" moves "ef" from
  // 2 to 4, then fills the gap and gives "abcdef".
  memmove(Bytes(r) + (position + units.length) * width, Bytes(r) + position * width,
          (r->length - position) * width);
  CopyUnits(r, position, units);
  r->length = static_cast<T_Qor_UInt32>(total);
  return e_Qor_Status_Success;
}

T_Qor_Status DecodeUtf8Into(T_Qor_HString h, const T_Qor_UInt8* pBytes, T_Qor_UInt32 maxBytes) {
  // Works in two passes: the scan tells the number of UTF-16 units and usable bytes, then the text
  // is decoded into a buffer of just that need. The record must not be shared, since it is
  // overwritten in place.
  const qor_utf8::Scan scan = qor_utf8::ScanText(pBytes, maxBytes);
  T_Qor_StringRecord* r = h->record;
  r->length = 0;
  r->is8Bit = scan.allAscii;
  // The room for all the units is made here, so the loop below writes without checks. On failure
  // the string stays empty.
  T_Qor_Status status = Grow(r, scan.units);
  if (Qor_IsFailure(status)) return status;
  if (scan.allAscii) {
    CopyUnits(r, 0, Units{pBytes, scan.units, true});
  } else {
    T_Qor_UInt32 unit = 0;
    for (T_Qor_UInt32 at = 0; at < scan.bytes;) {
      const qor_utf8::Decoded d = qor_utf8::DecodeOne(pBytes + at, scan.bytes - at);
      // ToUtf16 answers how many units it wrote. The seven bytes of "a", U+00E9 and U+1F600 become
      // 1 + 1 + 2 = 4 units.
      unit += qor_utf8::ToUtf16(d.codePoint, Wide(r) + unit);
      at += d.size;
    }
  }
  r->length = scan.units;
  return e_Qor_Status_Success;
}

// The buffer must hold length + 1 bytes. An 8-bit text is copied byte for byte, even above 127,
// and never counts as replaced.
bool CopyOutAscii(Units units, char* pBuffer) {
  bool replaced = false;
  if (units.is8Bit) {
    if (units.length != 0) memcpy(pBuffer, units.data, units.length);
  } else {
    for (T_Qor_UInt32 i = 0; i < units.length; ++i) {
      const T_Qor_Char16 c = units.At(i);
      replaced = replaced || c > 127;
      // Each unit gives one byte, so a surrogate pair becomes two blanks and the size from
      // Qor_StringGetAsciiSize stays right.
      pBuffer[i] = c > 127 ? ' ' : static_cast<char>(c);
    }
  }
  pBuffer[units.length] = '\0';
  return replaced;
}

}  // namespace qor_string

using namespace qor_string;

namespace {

// Numbers under which failures and trace messages name the function they come from.
enum : T_Qor_UInt16 {
  fnCreateNullString = 34,
  fnCreateWithCapacity = 35,
  fnCreateFromAscii = 36,
  fnCreateFromBytes = 37,
  fnCreateFromUtf8 = 38,
  fnCreateFromUtf8Bytes = 39,
  fnCreateCopy = 42,
  fnAssignAscii = 44,
  fnAssignBytes = 45,
  fnAssignUtf8Bytes = 46,
  fnAssignUtf8 = 47,
  fnAssign = 49,
  fnAssignSubstring = 50,
  fnGetLength = 51,
  fnGetUtf8Size = 52,
  fnGetAsciiSize = 53,
  fnGetCharAt = 54,
  fnToUtf8 = 65,
  fnToAscii = 66,
  fnToAsciiQuiet = 68,
  fnClear = 82,
  fnIsNull = 90
};
// A larger request is traced but still carried out; exactly 1000 units leave no message.
constexpr T_Qor_UInt32 kLargeCapacity = 1000;
constexpr T_Qor_UInt16 kMessageLargeCapacity = 131;

// Creation: a new handle, filled; written to the caller only on success.
template <typename Fill>
T_Qor_Status CreateFilled(T_Qor_HString* ph, T_Qor_UInt16 function, Fill fill) {
  T_Qor_HString h = nullptr;
  QOR_STRING_TRY(NewString(&h), function);
  T_Qor_Status status = fill(h);
  if (Qor_IsFailure(status)) {
    // Destroys the new string with whatever fill managed to store, so a failed creation leaks
    // nothing.
    DestroyString(&h);
    return QOR_FAIL(kModule, function, status);
  }
  *ph = h;
  return e_Qor_Status_Success;
}

// Looks at no byte beyond count: "ab", a NUL and "cd" with a count of 5 give 2, and without a NUL
// the whole count is the length.
T_Qor_UInt32 LengthUpToNul(const void* pBytes, T_Qor_UInt32 count) {
  const void* nul = memchr(pBytes, 0, count);
  return nul == nullptr ? count
                        : static_cast<T_Qor_UInt32>(static_cast<const char*>(nul) -
                                                    static_cast<const char*>(pBytes));
}

// The code point that starts at unit i of a UCS-2 text; advances i. A
// surrogate without its partner stands for U+FFFD, so output stays UTF-8.
T_Qor_UInt32 NextCodePoint(Units text, T_Qor_UInt32& i) {
  // The caller must ensure that i is below the length.
  const T_Qor_UInt32 unit = text.At(i++);
  // The length is tested before the next unit is read, so a high surrogate at the very end is not
  // paired with memory behind the text.
  if (qor_utf8::IsHighSurrogate(unit) && i < text.length && qor_utf8::IsLowSurrogate(text.At(i))) {
    const T_Qor_UInt32 low = text.At(i++);
    // Each surrogate brings ten bits: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  // A lone surrogate uses up one unit only, so the unit after it is read as a character of its
  // own.
  return qor_utf8::IsHighSurrogate(unit) || qor_utf8::IsLowSurrogate(unit) ? qor_utf8::kReplacement
                                                                           : unit;
}

// The buffer is filled in either case; remark only decides whether replaced characters are
// reported as a status.
T_Qor_Status AsciiOut(T_Qor_HString h, char* pBuffer, T_Qor_UInt16 function, bool remark) {
  QOR_STRING_NEED(h, function);
  QOR_STRING_NEED_OUT(pBuffer, function);
  const bool replaced = CopyOutAscii(UnitsOf(h), pBuffer);
  return replaced && remark ? e_Qor_Status_NonAscii : e_Qor_Status_Success;
}

}  // namespace

// ---- Creation and release ------------------------------------------------

T_Qor_Status Qor_StringCreateNullString(T_Qor_HString* phString) {
  QOR_STRING_NEED_OUT(phString, fnCreateNullString);
  return CreateFilled(phString, fnCreateNullString,
                      [](T_Qor_HString) { return T_Qor_Status{e_Qor_Status_Success}; });
}

T_Qor_Status Qor_StringCreateWithCapacity(T_Qor_UInt32 capacity, T_Qor_HString* phString) {
  QOR_STRING_NEED_OUT(phString, fnCreateWithCapacity);
  if (capacity > kLargeCapacity)
    Qor_TraceMessageValue(e_Qor_Level_Info, kModule, __LINE__, fnCreateWithCapacity,
                          kMessageLargeCapacity, static_cast<T_Qor_Int32>(capacity));
  // The capacity counts units of an 8-bit text. The string still has length 0, and wide text needs
  // twice the bytes.
  return CreateFilled(phString, fnCreateWithCapacity,
                      [capacity](T_Qor_HString h) { return Grow(h->record, capacity); });
}

T_Qor_Status Qor_StringCreateFromAscii(const char* pText, T_Qor_HString* phString) {
  QOR_STRING_NEED_OUT(phString, fnCreateFromAscii);
  // Preset so that a null text takes the same failure path as a failed creation. That path reads
  // *phString, so the variable must hold null or a live handle before the call.
  T_Qor_Status status = e_Qor_Status_InvalidHandle;
  if (pText != nullptr)
    status = Qor_StringCreateFromBytes(pText, static_cast<T_Qor_UInt32>(strlen(pText)), phString);
  if (Qor_IsSuccess(status)) return status;
  // Callers hand in an empty variable; whatever stands there is released.
  if (*phString != nullptr) DestroyString(phString);
  return QOR_CATCH(kModule, fnCreateFromAscii, status);
}

T_Qor_Status Qor_StringCreateFromBytes(const void* pBytes, T_Qor_UInt32 count,
                                       T_Qor_HString* phString) {
  QOR_STRING_NEED_OUT(phString, fnCreateFromBytes);
  QOR_STRING_NEED(pBytes, fnCreateFromBytes);
  // The text ends at the first NUL within count, unlike Qor_StringAssignBytes, which keeps
  // embedded NULs.
  const Units units{pBytes, LengthUpToNul(pBytes, count), true};
  return CreateFilled(phString, fnCreateFromBytes,
                      [units](T_Qor_HString h) { return AssignUnits(h, units); });
}

T_Qor_Status Qor_StringCreateFromUtf8(const char* pText, T_Qor_HString* phString) {
  QOR_STRING_NEED_OUT(phString, fnCreateFromUtf8);
  QOR_STRING_NEED(pText, fnCreateFromUtf8);
  return CreateFilled(phString, fnCreateFromUtf8, [pText](T_Qor_HString h) {
    return DecodeUtf8Into(h, reinterpret_cast<const T_Qor_UInt8*>(pText), kQorStringUpToNul);
  });
}

T_Qor_Status Qor_StringCreateFromUtf8Bytes(const void* pBytes, T_Qor_UInt32 count,
                                           T_Qor_HString* phString) {
  QOR_STRING_NEED_OUT(phString, fnCreateFromUtf8Bytes);
  QOR_STRING_NEED(pBytes, fnCreateFromUtf8Bytes);
  return CreateFilled(phString, fnCreateFromUtf8Bytes, [pBytes, count](T_Qor_HString h) {
    return DecodeUtf8Into(h, static_cast<const T_Qor_UInt8*>(pBytes), count);
  });
}

T_Qor_Status Qor_StringCreateCopy(T_Qor_HString hSource, T_Qor_HString* phString) {
  QOR_STRING_NEED_OUT(phString, fnCreateCopy);
  // A null source is no error: the copy is a null handle too.
  if (hSource == nullptr) {
    *phString = nullptr;
    return e_Qor_Status_Success;
  }
  T_Qor_HString h = nullptr;
  QOR_STRING_TRY(Qor_AllocT(sizeof(T_Qor_HStringCell), &h), fnCreateCopy);
  // Only the cell is new; both handles share the record until one of them is changed, and the text
  // is copied or replaced then.
  Retain(hSource->record);
  h->record = hSource->record;
  *phString = h;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringDestroy(T_Qor_HString* phString) {
  // A null pointer and a null handle are both accepted, so destroying an already cleared variable
  // does nothing.
  if (phString != nullptr && *phString != nullptr) DestroyString(phString);
  return e_Qor_Status_Success;
}

// ---- Assignment ----------------------------------------------------------

T_Qor_Status Qor_StringAssignAscii(T_Qor_HString hString, const char* pText) {
  QOR_STRING_NEED(hString, fnAssignAscii);
  QOR_STRING_NEED(pText, fnAssignAscii);
  QOR_STRING_TRY(AssignUnits(hString, UnitsOfAscii(pText)), fnAssignAscii);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringAssignBytes(T_Qor_HString hString, const void* pBytes, T_Qor_UInt32 count) {
  QOR_STRING_NEED(hString, fnAssignBytes);
  QOR_STRING_NEED(pBytes, fnAssignBytes);
  // Takes all count bytes, including NULs, as 8-bit units without decoding them.
  QOR_STRING_TRY(AssignUnits(hString, Units{pBytes, count, true}), fnAssignBytes);
  return e_Qor_Status_Success;
}

// Detaches first, so a shared text is never decoded over.
T_Qor_Status Qor_StringAssignUtf8Bytes(T_Qor_HString hString, const void* pBytes,
                                       T_Qor_UInt32 count) {
  QOR_STRING_NEED(hString, fnAssignUtf8Bytes);
  QOR_STRING_NEED(pBytes, fnAssignUtf8Bytes);
  QOR_STRING_TRY(DetachForAssignment(hString), fnAssignUtf8Bytes);
  // The old text is given up before decoding, so a failure here leaves the string empty.
  QOR_STRING_TRY(DecodeUtf8Into(hString, static_cast<const T_Qor_UInt8*>(pBytes), count),
                 fnAssignUtf8Bytes);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringAssignUtf8(T_Qor_HString hString, const char* pText) {
  QOR_STRING_NEED(hString, fnAssignUtf8);
  QOR_STRING_NEED(pText, fnAssignUtf8);
  QOR_STRING_TRY(Qor_StringAssignUtf8Bytes(hString, pText, kQorStringUpToNul), fnAssignUtf8);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringAssign(T_Qor_HString hTarget, T_Qor_HString hSource) {
  QOR_STRING_NEED(hTarget, fnAssign);
  QOR_STRING_NEED(hSource, fnAssign);
  // Assigning a handle to itself is refused as a parameter error, not treated as a change without
  // effect.
  if (hTarget == hSource) return QOR_FAIL(kModule, fnAssign, e_Qor_Status_InvalidParameter);
  T_Qor_StringRecord* old = hTarget->record;
  // Retained before the old record is released: two handles may already share one record, and its
  // count must not reach 0 in between.
  Retain(hSource->record);
  hTarget->record = hSource->record;
  Release(old);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringAssignSubstring(T_Qor_HString hTarget, T_Qor_HString hSource,
                                       T_Qor_UInt32 start, T_Qor_UInt32 count) {
  QOR_STRING_NEED(hTarget, fnAssignSubstring);
  QOR_STRING_NEED(hSource, fnAssignSubstring);
  T_Qor_StringRecord* source = hSource->record;
  // A start equal to the length is also out of bounds, so an empty source fails even with a count
  // of 0.
  if (start >= source->length)
    return QOR_FAIL(kModule, fnAssignSubstring, e_Qor_Status_OutOfBounds);
  RecordHold hold(source);  // the target may be the source itself
  // The count is cut at the end of the source: length 10, start 7 and count 100 give 3. The check
  // above keeps the subtraction from wrapping.
  const T_Qor_UInt32 n = std::min(count, source->length - start);
  const T_Qor_UInt32 width = source->is8Bit ? 1 : 2;
  const Units part{Bytes(source) + start * width, n, source->is8Bit != 0};
  // While the hold lasts, a target that uses the source's record counts as shared. AssignUnits
  // therefore gives it a fresh record and does not overwrite the units being read.
  QOR_STRING_TRY(AssignUnits(hTarget, part), fnAssignSubstring);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringClear(T_Qor_HString hString) {
  QOR_STRING_NEED(hString, fnClear);
  // Other handles that share the record keep their text. A sole holder keeps its buffer for the
  // next assignment.
  QOR_STRING_TRY(DetachForAssignment(hString), fnClear);
  hString->record->is8Bit = 1;
  hString->record->length = 0;
  return e_Qor_Status_Success;
}

// ---- Accessors -----------------------------------------------------------

T_Qor_Status Qor_StringGetLength(T_Qor_HString hString, T_Qor_UInt32* puiLength) {
  // Counts units, so a character stored as a surrogate pair counts as two.
  return AnswerOf(hString, puiLength, fnGetLength, [](Units text) { return text.length; });
}

T_Qor_Status Qor_StringIsNull(T_Qor_HString hString, T_Qor_Bool* pbIsNull) {
  return AnswerOf(hString, pbIsNull, fnIsNull, [](Units text) { return text.length == 0; });
}

T_Qor_Status Qor_StringGetCharAt(T_Qor_HString hString, T_Qor_UInt32 position,
                                 T_Qor_Char16* pcChar) {
  QOR_STRING_NEED(hString, fnGetCharAt);
  QOR_STRING_NEED_OUT(pcChar, fnGetCharAt);
  if (position >= hString->record->length)
    return QOR_FAIL(kModule, fnGetCharAt, e_Qor_Status_OutOfBounds);
  *pcChar = UnitsOf(hString).At(position);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringGetUtf8Size(T_Qor_HString hString, T_Qor_UInt32* puiSize) {
  QOR_STRING_NEED(hString, fnGetUtf8Size);
  QOR_STRING_NEED_OUT(puiSize, fnGetUtf8Size);
  const Units text = UnitsOf(hString);
  // Starts at 1 for the terminating NUL.
  T_Qor_UInt64 size = 1;
  if (text.is8Bit) {
    size += text.length;
  } else {
    // Walks the text with the same NextCodePoint as the conversion, so both agree on lone
    // surrogates. "a", U+00E9 and U+1F600 need 1 + 2 + 4 bytes, 8 with the terminator.
    for (T_Qor_UInt32 i = 0; i < text.length;) size += qor_utf8::Utf8Size(NextCodePoint(text, i));
  }
  if (size > 0xFFFFFFFFu) return QOR_FAIL(kModule, fnGetUtf8Size, e_Qor_Status_SizeLimitation);
  *puiSize = static_cast<T_Qor_UInt32>(size);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringGetAsciiSize(T_Qor_HString hString, T_Qor_UInt32* puiSize) {
  return AnswerOf(hString, puiSize, fnGetAsciiSize, [](Units text) { return text.length + 1; });
}

// ---- Conversions out -----------------------------------------------------

T_Qor_Status Qor_StringConvertStringToUtf8(T_Qor_HString hString, char* pBuffer) {
  // The buffer's size is not passed in; the caller must provide as many bytes as
  // Qor_StringGetUtf8Size answers.
  QOR_STRING_NEED(hString, fnToUtf8);
  QOR_STRING_NEED_OUT(pBuffer, fnToUtf8);
  const Units text = UnitsOf(hString);
  if (text.is8Bit) {
    // 8-bit units go out unchanged, one byte each, which matches the size computed for them. This
    // branch never replaces a character, so the result is not looked at.
    CopyOutAscii(text, pBuffer);
    return e_Qor_Status_Success;
  }
  auto* out = reinterpret_cast<T_Qor_UInt8*>(pBuffer);
  for (T_Qor_UInt32 i = 0; i < text.length;)
    out += qor_utf8::EncodeOne(NextCodePoint(text, i), out);
  *out = 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_StringConvertStringToUtf8Text(T_Qor_HString hString, std::string* pText) {
  QOR_STRING_NEED_OUT(pText, fnToUtf8);
  T_Qor_UInt32 size = 0;
  T_Qor_Status status = Qor_StringGetUtf8Size(hString, &size);
  if (Qor_IsFailure(status)) return status;
  // The size includes the terminator because the conversion writes one; the resize below removes
  // it again, or empties the text when the conversion failed.
  pText->assign(size, '\0');
  status = Qor_StringConvertStringToUtf8(hString, pText->data());
  pText->resize(Qor_IsSuccess(status) ? size - 1 : 0);
  return status;
}

// Answers e_Qor_Status_NonAscii when blanks stand in for characters, although the buffer is
// complete; the quiet form answers success for the same text.
T_Qor_Status Qor_StringConvertStringToAscii(T_Qor_HString hString, char* pBuffer) {
  return AsciiOut(hString, pBuffer, fnToAscii, true);
}

T_Qor_Status Qor_StringConvertStringToAsciiQuiet(T_Qor_HString hString, char* pBuffer) {
  return AsciiOut(hString, pBuffer, fnToAsciiQuiet, false);
}
