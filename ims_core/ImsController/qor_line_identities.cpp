// Public identities of the lines: which line carries an identity, its
// registration expiry, and replacing an identity's text.
#include "qor_service_manager_private.h"

namespace {

// The read's status is dropped and callers dereference the result at once, so the index must be
// below the vector's size: a loop bound, or a hit from FindEntry under the same hold of the mutex.
T_Qor_PuidEntry* EntryAt(T_Qor_Line hLine, T_Qor_UInt32 index) {
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(hLine->hPuids, index, &item);
  return static_cast<T_Qor_PuidEntry*>(item);
}

// Index of the entry equal to the identity as a URI, -1 when none.
T_Qor_Status FindEntry(T_Qor_Line hLine, T_Qor_HString hPuid, T_Qor_Int32* pIndex) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hLine->hPuids, &count);
  *pIndex = -1;
  // Entries are tried in order and the first match wins.
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_Bool equal = 0;
    T_Qor_Status status = Qor_ServiceManagerPuidEquals(EntryAt(hLine, i)->hPuid, hPuid, &equal);
    // A comparison that fails ends the search with the index still at -1, so callers must test the
    // status before they read -1 as "no such entry".
    if (Qor_IsFailure(status)) return status;
    if (equal == 1) {
      *pIndex = static_cast<T_Qor_Int32>(i);
      return e_Qor_Status_Success;
    }
  }
  // No match is a success too; only the index tells it from a hit.
  return e_Qor_Status_Success;
}

// The default identity is empty until the line has identities; an empty
// text is no URI and matches nothing.
T_Qor_Status EqualsDefault(T_Qor_Line hLine, T_Qor_HString hPuid, T_Qor_Bool* pbEqual) {
  // Starts as 1, so that a query which leaves it unwritten counts as no default identity.
  T_Qor_Bool empty = 1;
  Qor_StringIsNull(hLine->defaultPuid.hPuid, &empty);
  *pbEqual = 0;
  if (empty == 1) return e_Qor_Status_Success;
  return Qor_ServiceManagerPuidEquals(hLine->defaultPuid.hPuid, hPuid, pbEqual);
}

// Lines are tried in index order, each one's default identity before its entries, and the first
// line that matches wins. It takes no lock: the callers hold the manager's mutex. With NotFound or
// a failed comparison *pLine stays 255.
T_Qor_Status FindLine(T_Qor_ServiceManager hThis, T_Qor_HString hPuid, T_Qor_UInt8* pLine) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hThis->hLines, &count);
  *pLine = 255;
  // A line number must fit T_Qor_UInt8 and 255 stands for no line, so 254 is the last index tried.
  for (T_Qor_UInt32 i = 0; i < count && i < 255; ++i) {
    T_Qor_Line hLine = nullptr;
    // A line that cannot be had is passed over and the search goes on, unlike a failed comparison
    // below, which ends it.
    if (Qor_IsFailure(Qor_ServiceManagerLineAt(hThis, static_cast<T_Qor_UInt8>(i), &hLine)))
      continue;
    T_Qor_Bool equal = 0;
    T_Qor_Int32 index = -1;
    T_Qor_Status status = EqualsDefault(hLine, hPuid, &equal);
    if (Qor_IsSuccess(status) && equal == 0) status = FindEntry(hLine, hPuid, &index);
    if (Qor_IsFailure(status)) return status;
    if (equal == 1 || index >= 0) {
      *pLine = static_cast<T_Qor_UInt8>(i);
      return e_Qor_Status_Success;
    }
  }
  return e_Qor_Status_NotFound;
}

// The handle check and the null checks of two arguments.
T_Qor_Status Checked(T_Qor_ServiceManager hManager, const void* pFirst, const void* pSecond,
                     T_Qor_UInt16 function) {
  // The handle comes first because callers lock hManager->hMutex right after this. A caller with a
  // single pointer to check passes it twice.
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, function);
  if (Qor_IsFailure(status)) return status;
  return pFirst == nullptr || pSecond == nullptr ? SM_FAIL(function, e_Qor_Status_NullPointer)
                                                 : status;
}

}  // namespace

// Takes no lock and traces nothing, so that callers which already hold the mutex can use it and
// report the failure under their own function code.
T_Qor_Status Qor_ServiceManagerLineAt(T_Qor_ServiceManager hManager, T_Qor_UInt8 line,
                                      T_Qor_Line* phLine, bool allowRemoved) {
  T_Qor_VectorItem item = nullptr;
  if (Qor_IsFailure(Qor_VectorGetItemAt(hManager->hLines, line, &item)) || item == nullptr)
    return e_Qor_Status_UnknownFailure;
  *phLine = static_cast<T_Qor_Line>(item);
  // *phLine is already set when a removed line is refused: callers must go by the status, not by
  // the handle.
  if (!allowRemoved && (*phLine)->status == e_Qor_LineStatus_Removed)
    return e_Qor_Status_NotAllowedOnLine;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerGetLine(T_Qor_ServiceManager hManager, T_Qor_UInt8 line,
                                       T_Qor_Line* phLine) {
  T_Qor_Status status = Checked(hManager, phLine, phLine, e_Qor_SmFn_LineAccess);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  // Removed lines are handed out here as well. The mutex covers the look-up only, not what the
  // caller then does with the line.
  status = Qor_ServiceManagerLineAt(hManager, line, phLine, true);
  return Qor_IsFailure(status) ? SM_FAIL(e_Qor_SmFn_LineAccess, status) : status;
}

T_Qor_Status Qor_ServiceManagerFindLineByPuid(T_Qor_ServiceManager hManager, T_Qor_UInt8* pLine,
                                              T_Qor_HString hPuid) {
  T_Qor_Status status = Checked(hManager, pLine, hPuid, e_Qor_SmFn_FindPuid);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  status = FindLine(hManager, hPuid, pLine);
  return Qor_IsFailure(status) ? SM_FAIL(e_Qor_SmFn_FindPuid, status) : status;
}

T_Qor_Status Qor_ServiceManagerFindLinePuid(T_Qor_ServiceManager hManager, T_Qor_HString hPuid,
                                            T_Qor_UInt8* pLine, T_Qor_Int32* pIndex,
                                            T_Qor_Int32* pState) {
  // Only the two extra outputs are checked here; the handle, pLine and hPuid are checked by the
  // call below.
  if (pIndex == nullptr || pState == nullptr)
    return SM_FAIL(e_Qor_SmFn_FindPuid, e_Qor_Status_NullPointer);
  // This call takes the mutex and lets it go again before the guard below takes it. The line is
  // therefore fetched anew afterwards, and the call fails if it can no longer be had.
  T_Qor_Status status = Qor_ServiceManagerFindLineByPuid(hManager, pLine, hPuid);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  T_Qor_Line hLine = nullptr;
  status = Qor_ServiceManagerLineAt(hManager, *pLine, &hLine);
  // The line may have matched by its default identity alone. No entry is found then, and the call
  // still succeeds with index -1 and state 3.
  if (Qor_IsSuccess(status)) status = FindEntry(hLine, hPuid, pIndex);
  if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_FindPuid, status);
  *pState = *pIndex >= 0 ? EntryAt(hLine, static_cast<T_Qor_UInt32>(*pIndex))->state : 3;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerSetPuidRegData(T_Qor_ServiceManager hManager, T_Qor_HString hPuid,
                                              T_Qor_Int32 expiry) {
  T_Qor_Status status = Checked(hManager, hPuid, hPuid, e_Qor_SmFn_RegData);
  if (Qor_IsFailure(status)) return status;
  // Zero is refused before any look-up, even for an identity that no line carries.
  if (expiry == 0) return SM_FAIL(e_Qor_SmFn_RegData, e_Qor_Status_IllegalArgument);
  Qor_MutexGuard guard(hManager->hMutex);
  T_Qor_UInt8 line = 255;
  // An identity that no line carries is not an error here: nothing is stored and the caller sees
  // success.
  if (Qor_IsFailure(FindLine(hManager, hPuid, &line))) return e_Qor_Status_Success;
  T_Qor_Line hLine = nullptr;
  Qor_ServiceManagerLineAt(hManager, line, &hLine);
  // Starts as "different", so a comparison that leaves it unwritten does not select the default
  // identity.
  T_Qor_Int8 cmp = 1;
  Qor_StringCompare(hLine->defaultPuid.hPuid, hPuid, &cmp);
  if (line == 0 && cmp == 0) {
    hLine->defaultPuid.expiry = expiry;
    return e_Qor_Status_Success;
  }
  T_Qor_Int32 index = -1;
  status = FindEntry(hLine, hPuid, &index);
  if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_RegData, status);
  if (index >= 0) EntryAt(hLine, static_cast<T_Qor_UInt32>(index))->expiry = expiry;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerGetPuidRegData(T_Qor_ServiceManager hManager, T_Qor_HString hPuid,
                                              T_Qor_Int32* pExpiry) {
  T_Qor_Status status = Checked(hManager, pExpiry, hPuid, e_Qor_SmFn_RegData);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  T_Qor_UInt8 line = 255;
  status = FindLine(hManager, hPuid, &line);
  if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_RegData, status);
  T_Qor_Line hLine = nullptr;
  Qor_ServiceManagerLineAt(hManager, line, &hLine);
  T_Qor_Bool equal = 0;
  T_Qor_Int32 index = -1;
  // FindLine tells the line but not what matched in it, so the comparison is made again. When both
  // the default identity and an entry match, the default's expiry is the one returned.
  status = EqualsDefault(hLine, hPuid, &equal);
  // With no match on the default, an entry must match: FindLine found this line under the same
  // hold of the mutex. That is why the index is used below without a test for -1.
  if (Qor_IsSuccess(status) && equal == 0) status = FindEntry(hLine, hPuid, &index);
  if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_RegData, status);
  *pExpiry = equal == 1 ? hLine->defaultPuid.expiry
                        : EntryAt(hLine, static_cast<T_Qor_UInt32>(index))->expiry;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerReplaceLinePuid(T_Qor_ServiceManager hManager, T_Qor_UInt8 line,
                                               T_Qor_HString hOld, T_Qor_HString hNew) {
  T_Qor_Status status = Checked(hManager, hOld, hNew, e_Qor_SmFn_ReplacePuid);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  T_Qor_UInt8 found = 255;
  status = FindLine(hManager, hOld, &found);
  if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_ReplacePuid, status);
  if (found != line) return SM_FAIL(e_Qor_SmFn_ReplacePuid, e_Qor_Status_IllegalArgument);
  T_Qor_Line hLine = nullptr;
  T_Qor_Int32 index = -1;
  status = Qor_ServiceManagerLineAt(hManager, line, &hLine);
  if (Qor_IsSuccess(status)) status = FindEntry(hLine, hOld, &index);
  // Matched only as the default identity: no entry text to replace.
  if (Qor_IsSuccess(status) && index < 0) status = e_Qor_Status_NotFound;
  // Only the text behind the entry's string handle changes; its place in the vector, its state and
  // its expiry stay.
  if (Qor_IsSuccess(status))
    status = Qor_StringAssign(EntryAt(hLine, static_cast<T_Qor_UInt32>(index))->hPuid, hNew);
  return Qor_IsFailure(status) ? SM_FAIL(e_Qor_SmFn_ReplacePuid, status) : status;
}

T_Qor_Status Qor_ServiceManagerReplaceLineDefaultPuid(T_Qor_ServiceManager hManager,
                                                      T_Qor_UInt8 line, T_Qor_HString hOld,
                                                      T_Qor_HString hNew) {
  T_Qor_Status status = Checked(hManager, hOld, hNew, e_Qor_SmFn_ReplacePuid);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  T_Qor_Line hLine = nullptr;
  // The line number alone selects the text to replace: hOld is checked for null but not compared.
  // A removed line is accepted.
  status = Qor_ServiceManagerLineAt(hManager, line, &hLine, true);
  if (Qor_IsSuccess(status)) status = Qor_StringAssign(hLine->defaultPuid.hPuid, hNew);
  return Qor_IsFailure(status) ? SM_FAIL(e_Qor_SmFn_ReplacePuid, status) : status;
}

T_Qor_Status Qor_ServiceManagerReplaceEmergencyPuid(T_Qor_ServiceManager hManager,
                                                    T_Qor_UInt8 line, T_Qor_HString hOld,
                                                    T_Qor_HString hNew) {
  // An emergency identity takes the place of the line's default one, so failures are reported as
  // those of a default replacement.
  return Qor_ServiceManagerReplaceLineDefaultPuid(hManager, line, hOld, hNew);
}
