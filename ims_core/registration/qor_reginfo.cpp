// The reginfo state's records: creation, deep copy and release, and the
// two lookups the reader and the evaluation share.
#include "qor_reginfo.h"

#include <array>

#include "qor_memory.h"
#include "qor_reg_provider_private.h"

namespace {

// Manages a tree that owns its parts: the info holds registrations, a registration holds contacts,
// and both levels own their strings. Creation sets "not given" markers, release works from the
// leaves up, and the deep copy shares no string or list with its source. The Find methods and the
// first-contact helper return pointers into the tree, which the caller must not free and which die
// with the tree.
constexpr T_Qor_UInt16 kRegFunction = 111;

// Indexed by state number, so the order is fixed: the 5 given to a fresh registration entry reads
// "None".
constexpr std::array<const char*, 6> kStateNames = {"Active",      "Terminated",     "Init",
                                                    "Registering", "Deregistereing", "None"};

T_Qor_Status CopyContact(const T_Qor_RegInfoContact* pFrom, T_Qor_RegInfoContact** ppCopy) {
  T_Qor_RegInfoContact* p = nullptr;
  T_Qor_Status status = Qor_RegProviderCreateRegInfoContact(&p);
  if (Qor_IsSuccess(status)) {
    *p = *pFrom;
    // The assignment above also copied the source's string handles. They are cleared at once,
    // because a failed copy below frees p and would otherwise destroy strings that still belong to
    // the source.
    p->hUri = p->hId = p->hCallId = p->hQ = nullptr;
    status = QorRegCopyText(pFrom->hUri, &p->hUri);
  }
  if (Qor_IsSuccess(status)) status = QorRegCopyText(pFrom->hId, &p->hId);
  if (Qor_IsSuccess(status)) status = QorRegCopyText(pFrom->hCallId, &p->hCallId);
  if (Qor_IsSuccess(status)) status = QorRegCopyText(pFrom->hQ, &p->hQ);
  if (Qor_IsFailure(status)) Qor_RegProviderFreeRegInfoContact(&p);
  *ppCopy = p;
  return status;
}

T_Qor_Status CopyEntry(const T_Qor_RegInfoRegistration* pFrom, T_Qor_RegInfoRegistration** ppCopy) {
  T_Qor_RegInfoRegistration* p = nullptr;
  T_Qor_Status status = Qor_RegProviderCreateRegInfoRegistration(&p);
  if (Qor_IsSuccess(status)) {
    // Fields are copied one by one, since assigning the whole structure would overwrite the
    // contact list that creation has just made for p. A field added to the structure has to be
    // added here as well.
    p->eState = pFrom->eState;
    p->eMark = pFrom->eMark;
    status = QorRegCopyText(pFrom->hAor, &p->hAor);
  }
  if (Qor_IsSuccess(status)) status = QorRegCopyText(pFrom->hId, &p->hId);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pFrom->hContacts, &count);
  for (T_Qor_UInt32 i = 0; Qor_IsSuccess(status) && i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    T_Qor_RegInfoContact* pContact = nullptr;
    Qor_VectorGetItemAt(pFrom->hContacts, i, &item);
    status = CopyContact(static_cast<const T_Qor_RegInfoContact*>(item), &pContact);
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(p->hContacts, pContact);
    // The contact belongs to the entry once it has been added; until then a failure must free it
    // here. After a failed CopyContact this relies on Qor_Free clearing the pointer it is given.
    if (Qor_IsFailure(status)) Qor_RegProviderFreeRegInfoContact(&pContact);
  }
  // Releases the contacts added so far together with the entry.
  if (Qor_IsFailure(status)) Qor_RegProviderFreeRegInfoRegistration(&p);
  *ppCopy = p;
  return status;
}

template <typename T, typename Free>
void FreeAll(T_Qor_Vector* phList, Free fnFree) {
  T_Qor_VectorItem item = nullptr;
  // An item leaves the list before it is freed, so the list does not point at released memory. T
  // gives the items their type back, as fnFree needs the address of a typed pointer.
  while (*phList != nullptr && Qor_IsSuccess(Qor_VectorGetLastItem(*phList, &item))) {
    Qor_VectorRemoveLast(*phList);
    T* p = static_cast<T*>(item);
    fnFree(&p);
  }
  Qor_VectorDestroy(phList);
}

}  // namespace

const char* Qor_RegProviderGetRegInfoStateName(T_Qor_Int32 state) {
  // The range test guards the array: 5 gives "None", while -1 and 6 give "unknown".
  return state >= 0 && state < 6 ? kStateNames[static_cast<size_t>(state)] : "unknown";
}

T_Qor_Status Qor_RegProviderCreateRegInfoContact(T_Qor_RegInfoContact** ppContact) {
  if (ppContact == nullptr) return QOR_REG_FAIL(e_Qor_Status_NullPointer);
  const T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_RegInfoContact), ppContact);
  if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
  T_Qor_RegInfoContact* p = *ppContact;
  p->eState = e_Qor_RegInfoContact_Unset;
  p->eEvent = e_Qor_RegInfoEvent_None;
  // A marker instead of zero keeps "not given" apart from a real 0, such as an expiry of 0
  // seconds. The string handles are not set here, so releasing a half-filled contact relies on
  // zeroed memory from Qor_AllocT.
  p->uiExpires = p->uiRetryAfter = p->uiDurationRegistered = p->uiCseq = kQorRegInfoAbsent;
  return e_Qor_Status_Success;
}

void Qor_RegProviderFreeRegInfoContact(T_Qor_RegInfoContact** ppContact) {
  // Freeing does not take the contact out of a registration's list; the caller must have removed
  // it, as FreeAll does.
  if (ppContact == nullptr || *ppContact == nullptr) return;
  T_Qor_RegInfoContact* p = *ppContact;
  Qor_StringDestroy(&p->hUri);
  Qor_StringDestroy(&p->hId);
  Qor_StringDestroy(&p->hCallId);
  Qor_StringDestroy(&p->hQ);
  Qor_Free(ppContact);
}

T_Qor_Status Qor_RegProviderCreateRegInfoRegistration(T_Qor_RegInfoRegistration** ppEntry) {
  if (ppEntry == nullptr) return QOR_REG_FAIL(e_Qor_Status_NullPointer);
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_RegInfoRegistration), ppEntry);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&(*ppEntry)->hContacts);
  if (Qor_IsFailure(status)) {
    // Covers a failed list creation, where the entry exists but has no contacts yet. After a
    // failed allocation the call returns at its null test, provided *ppEntry is null.
    Qor_RegProviderFreeRegInfoRegistration(ppEntry);
    return QOR_REG_FAIL(status);
  }
  (*ppEntry)->eState = 5;  // none yet
  (*ppEntry)->eMark = e_Qor_RegInfoMark_Created;
  return e_Qor_Status_Success;
}

void Qor_RegProviderFreeRegInfoRegistration(T_Qor_RegInfoRegistration** ppEntry) {
  if (ppEntry == nullptr || *ppEntry == nullptr) return;
  T_Qor_RegInfoRegistration* p = *ppEntry;
  Qor_StringDestroy(&p->hAor);
  Qor_StringDestroy(&p->hId);
  // The contacts go with their entry, so a pointer obtained from Qor_RegProviderFindRegInfoContact
  // is invalid after this.
  FreeAll<T_Qor_RegInfoContact>(&p->hContacts, Qor_RegProviderFreeRegInfoContact);
  Qor_Free(ppEntry);
}

T_Qor_Status Qor_RegProviderCreateRegInfo(T_Qor_RegEventInfo** ppInfo) {
  if (ppInfo == nullptr) return QOR_REG_FAIL(e_Qor_Status_NullPointer);
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_RegEventInfo), ppInfo);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&(*ppInfo)->hRegistrations);
  if (Qor_IsFailure(status)) {
    // A half-built info is released here, so a caller that sees a failure has nothing to free.
    Qor_RegProviderFreeRegInfo(ppInfo);
    return QOR_REG_FAIL(status);
  }
  (*ppInfo)->uiVersion = kQorRegInfoAbsent;
  (*ppInfo)->bFull = 1;
  return e_Qor_Status_Success;
}

void Qor_RegProviderFreeRegInfo(T_Qor_RegEventInfo** ppInfo) {
  if (ppInfo == nullptr || *ppInfo == nullptr) return;
  // The release runs down the tree: each registration removed here frees its own contacts through
  // a second FreeAll.
  FreeAll<T_Qor_RegInfoRegistration>(&(*ppInfo)->hRegistrations,
                                     Qor_RegProviderFreeRegInfoRegistration);
  Qor_Free(ppInfo);
}

T_Qor_Status Qor_RegProviderCopyRegInfo(const T_Qor_RegEventInfo* pInfo,
                                        T_Qor_RegEventInfo** ppCopy) {
  if (pInfo == nullptr || ppCopy == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  *ppCopy = nullptr;
  T_Qor_RegEventInfo* pCopy = nullptr;
  // Allocated directly rather than through Qor_RegProviderCreateRegInfo, because a source without
  // a registration list gives a copy without one, and that method would create it.
  T_Qor_Status status = Qor_AllocT(sizeof *pCopy, &pCopy);
  if (Qor_IsSuccess(status)) {
    pCopy->uiVersion = pInfo->uiVersion;
    pCopy->bFull = pInfo->bFull;
    if (pInfo->hRegistrations != nullptr) status = Qor_VectorCreate(&pCopy->hRegistrations);
  }
  T_Qor_UInt32 count = 0;
  if (pInfo->hRegistrations != nullptr) Qor_VectorGetSize(pInfo->hRegistrations, &count);
  for (T_Qor_UInt32 i = 0; Qor_IsSuccess(status) && i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    T_Qor_RegInfoRegistration* pEntry = nullptr;
    Qor_VectorGetItemAt(pInfo->hRegistrations, i, &item);
    status = CopyEntry(static_cast<const T_Qor_RegInfoRegistration*>(item), &pEntry);
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(pCopy->hRegistrations, pEntry);
    // An entry that could not be added has no owner yet and is freed here. The entries already
    // added are released with pCopy below.
    if (Qor_IsFailure(status)) Qor_RegProviderFreeRegInfoRegistration(&pEntry);
  }
  if (Qor_IsFailure(status)) {
    // *ppCopy is still null at this point, so the caller sees either a complete copy or none.
    Qor_RegProviderFreeRegInfo(&pCopy);
    return QOR_REG_FAIL(status);
  }
  *ppCopy = pCopy;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderFindRegInfoRegistration(const T_Qor_RegEventInfo* pInfo,
                                                    T_Qor_HString hAor,
                                                    T_Qor_RegInfoRegistration** ppEntry) {
  *ppEntry = nullptr;
  if (pInfo == nullptr || hAor == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pInfo->hRegistrations, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pInfo->hRegistrations, i, &item);
    auto* pEntry = static_cast<T_Qor_RegInfoRegistration*>(item);
    T_Qor_Bool bEqual = 0;
    // Addresses are compared as SIP URIs, so differently written but equal ones can match. An
    // entry whose address does not parse counts as no match and the search goes on. An unreadable
    // hAor therefore ends in e_Qor_Status_NotFound, not in a parse error.
    if (Qor_IsSuccess(QorRegUriEqual(pEntry->hAor, hAor, &bEqual)) && bEqual != 0) {
      *ppEntry = pEntry;
      return e_Qor_Status_Success;
    }
  }
  return e_Qor_Status_NotFound;
}

T_Qor_Status Qor_RegProviderFindRegInfoContact(const T_Qor_RegInfoRegistration* pEntry,
                                               T_Qor_HString hId,
                                               T_Qor_RegInfoContact** ppContact) {
  *ppContact = nullptr;
  if (pEntry == nullptr || hId == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pEntry->hContacts, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pEntry->hContacts, i, &item);
    auto* pContact = static_cast<T_Qor_RegInfoContact*>(item);
    T_Qor_Int8 result = 1;
    // Ids are compared as plain strings, unlike the addresses above. A contact without an id is
    // skipped, and a failed comparison does not count as a match.
    if (pContact->hId != nullptr && Qor_IsSuccess(Qor_StringCompare(pContact->hId, hId, &result)) &&
        result == 0) {
      *ppContact = pContact;
      return e_Qor_Status_Success;
    }
  }
  return e_Qor_Status_NotFound;
}

T_Qor_RegInfoContact* Qor_RegProviderFirstRegInfoContact(const T_Qor_RegInfoRegistration* pEntry) {
  T_Qor_VectorItem item = nullptr;
  // An empty contact list makes the read of index 0 fail, so it gives nullptr just as a null entry
  // does.
  if (pEntry == nullptr || Qor_IsFailure(Qor_VectorGetItemAt(pEntry->hContacts, 0, &item)))
    return nullptr;
  return static_cast<T_Qor_RegInfoContact*>(item);
}
