/*
 * Keeps a growable, ordered list of items behind a handle. The record holds the array, the number
 * of slots in use and the number allocated, and adding or inserting goes through Grow before a
 * slot is written. Only the array and the record are freed here, so whatever the items refer to
 * remains the caller's concern. Most failures are traced under the operation's number before being
 * returned, but an empty vector is answered quietly when reading or removing. There is no locking,
 * so callers sharing a vector must keep their calls apart.
 */
#include "qor_vector.h"

#include "qor_memory.h"
#include "qor_trace.h"

struct T_Qor_VectorRecord {
  // Slots 0 to count - 1 hold the items without gaps. Slots from count up to room are spare, and
  // their content must not be relied on, since a new array is not filled beyond the copied items.
  T_Qor_VectorItem* items;
  T_Qor_UInt32 count;
  T_Qor_UInt32 room;
};

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_String;
// These numbers go into the trace records to tell which operation reported. Reading the last item
// has none of its own and reports as fnGetAt.
enum : T_Qor_UInt16 {
  fnGrow = 0,
  fnCreate = 1,
  fnDestroy = 2,
  fnReserve = 3,
  fnInsert = 4,
  fnAdd = 5,
  fnAppend = 6,
  fnRemoveAt = 7,
  fnRemoveItem = 8,
  fnRemoveLast = 9,
  fnGetAt = 12,
  fnSetAt = 13
};
constexpr T_Qor_UInt32 kInitialRoom = 5;
constexpr T_Qor_UInt32 kGrowStep = 10;
constexpr T_Qor_UInt16 kOutOfRangeMessage = 132;

// An index beyond the items: "CATCH", optionally preceded by the error
// record, then the index and the count as a trace.
enum class RangeReport { CatchOnly, WithError };
// Answers the out-of-bounds status itself, so a caller can trace and return in one statement. The
// caller picks the level of the index and count trace, which lets reads log at a more detailed
// level than changes.
T_Qor_Status OutOfRange(T_Qor_UInt16 line, T_Qor_UInt16 function, T_Qor_UInt8 level,
                        RangeReport report, T_Qor_UInt32 index, T_Qor_UInt32 count) {
  if (report == RangeReport::WithError)
    Qor_ErrorReport(kModule, line, function, e_Qor_Status_OutOfBounds);
  Qor_ReportCatch(kModule, line, function, e_Qor_Status_OutOfBounds);
  Qor_TraceMessage2Values(level, kModule, line, function, kOutOfRangeMessage,
                          static_cast<T_Qor_Int32>(index), static_cast<T_Qor_Int32>(count));
  return e_Qor_Status_OutOfBounds;
}
// A macro rather than a direct call, so that __LINE__ is the line of the failed check and not one
// inside OutOfRange.
#define QOR_VECTOR_RANGE(function, level, report, index, count) \
  OutOfRange(static_cast<T_Qor_UInt16>(__LINE__), (function), (level), (report), (index), (count))

// Makes room for `wanted` items by one step of 10 slots, whatever was asked.
T_Qor_Status Grow(T_Qor_Vector v, T_Qor_UInt32 wanted) {
  if (wanted <= v->room) return e_Qor_Status_Success;
  T_Qor_VectorItem* items = nullptr;
  // The old array stays in place until the new one exists, so a failed allocation leaves the
  // vector as it was. A full vector of 5 asked for 6 gets 15 slots, and its 5 items are copied
  // across in order.
  T_Qor_Status status = Qor_AllocT((v->room + kGrowStep) * sizeof(T_Qor_VectorItem), &items);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnGrow, status);
  for (T_Qor_UInt32 i = 0; i < v->count; ++i) items[i] = v->items[i];
  Qor_Free(&v->items);
  v->items = items;
  v->room += kGrowStep;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_VectorCreate(T_Qor_Vector* phVector) {
  if (phVector == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_NullPointer);
  T_Qor_Vector v = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(*v), &v);
  if (Qor_IsSuccess(status)) {
    status = Qor_AllocT(kInitialRoom * sizeof(T_Qor_VectorItem), &v->items);
    // Without its array the record is of no use, so it is given back before the failure is
    // reported. The caller's handle is written only once both allocations have succeeded.
    if (Qor_IsFailure(status)) Qor_Free(&v);
  }
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCreate, status);
  v->count = 0;
  v->room = kInitialRoom;
  *phVector = v;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_VectorDestroy(T_Qor_Vector* phVector) {
  if (phVector == nullptr) {
    Qor_ErrorReport(kModule, static_cast<T_Qor_UInt16>(__LINE__), fnDestroy,
                    e_Qor_Status_NullPointer);
    return e_Qor_Status_NullPointer;
  }
  // A handle that is already null counts as destroyed, so clean-up code need not test it first.
  if (*phVector == nullptr) return e_Qor_Status_Success;
  // The array goes first because it can be reached only through the record.
  Qor_Free(&(*phVector)->items);
  Qor_Free(phVector);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_VectorReserve(T_Qor_Vector hVector, T_Qor_UInt32 wanted) {
  if (hVector == nullptr) return QOR_CATCH(kModule, fnReserve, e_Qor_Status_InvalidHandle);
  T_Qor_Status status = Grow(hVector, wanted);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnReserve, status);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_VectorAddItem(T_Qor_Vector hVector, T_Qor_VectorItem item) {
  if (hVector == nullptr) return QOR_CATCH(kModule, fnAdd, e_Qor_Status_InvalidHandle);
  // When this fails, count has not moved yet and the vector keeps its former items.
  T_Qor_Status status = Grow(hVector, hVector->count + 1);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnAdd, status);
  hVector->items[hVector->count++] = item;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_VectorAppendItem(T_Qor_Vector hVector, T_Qor_VectorItem item) {
  T_Qor_Status status = Qor_VectorAddItem(hVector, item);
  // A failure leaves a second record under the append number, on top of the one from the add. For
  // a null handle the add's "CATCH" text is enough.
  if (Qor_IsFailure(status) && hVector != nullptr) return QOR_FAIL(kModule, fnAppend, status);
  return status;
}

T_Qor_Status Qor_VectorInsertItemAt(T_Qor_Vector hVector, T_Qor_UInt32 index,
                                    T_Qor_VectorItem item) {
  if (hVector == nullptr) return QOR_CATCH(kModule, fnInsert, e_Qor_Status_InvalidHandle);
  if (index > hVector->count)
    return QOR_VECTOR_RANGE(fnInsert, e_Qor_Level_Detail, RangeReport::WithError, index,
                            hVector->count);
  // An index equal to count is valid and means adding at the end, where nothing has to move.
  if (index == hVector->count) return Qor_VectorAddItem(hVector, item);
  T_Qor_Status status = Grow(hVector, hVector->count + 1);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnInsert, status);
  // Moves from the end downwards so that no item is overwritten before it is copied. With 3 items
  // and index 1, slot 2 goes to 3 and slot 1 to 2, which frees slot 1 for the new item.
  for (T_Qor_UInt32 i = hVector->count; i > index; --i) hVector->items[i] = hVector->items[i - 1];
  hVector->items[index] = item;
  ++hVector->count;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_VectorRemoveItemAt(T_Qor_Vector hVector, T_Qor_UInt32 index) {
  if (hVector == nullptr) return QOR_CATCH(kModule, fnRemoveAt, e_Qor_Status_InvalidHandle);
  // Callers end their loops on this answer, so an empty vector writes nothing.
  if (hVector->count == 0) return e_Qor_Status_OutOfBounds;
  if (index >= hVector->count)
    return QOR_VECTOR_RANGE(fnRemoveAt, e_Qor_Level_Detail, RangeReport::CatchOnly, index,
                            hVector->count);
  // Closes the gap to keep the order of the rest. Later items drop by one index, so a loop that
  // removes while counting upwards has to look at the same index again. The condition i + 1 <
  // count keeps the read inside the used slots.
  for (T_Qor_UInt32 i = index; i + 1 < hVector->count; ++i)
    hVector->items[i] = hVector->items[i + 1];
  // The vacated last slot is cleared so that it keeps no stale copy of an item.
  hVector->items[--hVector->count] = nullptr;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_VectorRemoveItem(T_Qor_Vector hVector, T_Qor_VectorItem item) {
  if (hVector == nullptr) return QOR_CATCH(kModule, fnRemoveItem, e_Qor_Status_InvalidHandle);
  // Compares the item values themselves, not what they refer to, and removes only the first match.
  // An item that is not there still gives success, so the answer does not tell whether anything
  // was removed.
  for (T_Qor_UInt32 i = 0; i < hVector->count; ++i)
    if (hVector->items[i] == item) return Qor_VectorRemoveItemAt(hVector, i);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_VectorRemoveLast(T_Qor_Vector hVector) {
  if (hVector == nullptr) return QOR_CATCH(kModule, fnRemoveLast, e_Qor_Status_InvalidHandle);
  // Must come before the subtraction below, because count - 1 would wrap around to a huge index
  // when count is 0.
  if (hVector->count == 0) return e_Qor_Status_OutOfBounds;
  return Qor_VectorRemoveItemAt(hVector, hVector->count - 1);
}

T_Qor_Status Qor_VectorGetSize(T_Qor_Vector hVector, T_Qor_UInt32* puiCount) {
  // A null handle or null output pointer is passed over with success and no trace. The output is
  // then left unwritten, so callers should set it beforehand.
  if (hVector != nullptr && puiCount != nullptr) *puiCount = hVector->count;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_VectorGetItemAt(T_Qor_Vector hVector, T_Qor_UInt32 index,
                                 T_Qor_VectorItem* pItem) {
  if (hVector == nullptr) return QOR_CATCH(kModule, fnGetAt, e_Qor_Status_InvalidHandle);
  if (pItem == nullptr) return QOR_FAIL(kModule, fnGetAt, e_Qor_Status_NullPointer);
  // Out of bounds is returned here without a trace, and *pItem keeps its old value on every
  // failure.
  if (hVector->count == 0) return e_Qor_Status_OutOfBounds;
  if (index >= hVector->count)
    return QOR_VECTOR_RANGE(fnGetAt, e_Qor_Level_Entry, RangeReport::CatchOnly, index,
                            hVector->count);
  *pItem = hVector->items[index];
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_VectorSetItemAt(T_Qor_Vector hVector, T_Qor_UInt32 index, T_Qor_VectorItem item) {
  if (hVector == nullptr) return QOR_CATCH(kModule, fnSetAt, e_Qor_Status_InvalidHandle);
  // Replaces existing items only; an index equal to count is refused here, unlike when inserting.
  // The former item is simply overwritten.
  if (index >= hVector->count)
    return QOR_VECTOR_RANGE(fnSetAt, e_Qor_Level_Detail, RangeReport::WithError, index,
                            hVector->count);
  hVector->items[index] = item;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_VectorGetLastItem(T_Qor_Vector hVector, T_Qor_VectorItem* pItem) {
  if (hVector == nullptr) return QOR_CATCH(kModule, fnGetAt, e_Qor_Status_InvalidHandle);
  // Emptiness is tested before pItem, so an empty vector gives out of bounds even for a null
  // pItem; otherwise the call below reports the null pointer.
  if (hVector->count == 0) return e_Qor_Status_OutOfBounds;
  return Qor_VectorGetItemAt(hVector, hVector->count - 1, pItem);
}
