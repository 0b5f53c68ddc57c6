// The contact provider's records: finding or making the contact record of a
// URI under a canonical identity, handles and shared references with their
// counts, moving a contact to another canonical identity, start and stop.
#include <algorithm>

#include "qor_component_container.h"
#include "qor_contact_private.h"
#include "qor_memory.h"
#include "qor_print.h"
#include "qor_trace.h"

using namespace qor_contact;

namespace {

// Lines of the stop's reports of records that users still hold.
constexpr T_Qor_UInt16 kLineSharedStillHeld = 4845;
// Fixed line numbers handed to the debug print in place of __LINE__, so these reports keep their
// numbers when the code above them moves.
constexpr T_Qor_UInt16 kLineRecordStillHeld = 4948;
constexpr T_Qor_UInt8 kLevelStillHeld = 3;

// Returns the list itself, not a copy, since callers add to it and erase from it. Kind 1 goes to
// list 0, kind 2 to list 1 and everything else to list 2.
std::vector<T_Qor_ContactGroup*>& ListOfKind(T_Qor_ContactProvider hProvider, T_Qor_UInt32 kind) {
  return hProvider->lists[kind == e_Qor_ContactUriKind_Sip   ? 0
                          : kind == e_Qor_ContactUriKind_Tel ? 1
                                                             : 2];
}

// Takes the item by value, so it may be passed an element of the very vector it changes. The
// remaining items keep their order, and an item that is not in the vector changes nothing.
template <typename T>
void Erase(std::vector<T>& items, T item) {
  items.erase(std::remove(items.begin(), items.end(), item), items.end());
}

// ---- Handles and shared references keep the counts ----

void AttachHandle(T_Qor_ContactRecord* record, T_Qor_Contact hContact) {
  // The handle must not be on another record at this point: its pointers are simply overwritten,
  // and the old record would go on counting it. Both counts rise together, because the record
  // lives by its own handles and the shared record by all handles and references below it.
  hContact->record = record;
  hContact->shared = record->shared;
  record->group->handles.push_back(hContact);
  ++record->handleCount;
  ++record->shared->referenceCount;
}

// For a record without handles, as any handle left would point at freed memory. The group is taken
// out of both vectors that list it before it is deleted, and the kind must still be the one it was
// filed under. The shared record is left to the caller.
void FreeRecord(T_Qor_ContactProvider hProvider, T_Qor_ContactRecord* record) {
  Erase(ListOfKind(hProvider, record->kind), record->group);
  Erase(record->shared->groups, record->group);
  Qor_StringDestroy(&record->uri);
  delete record->group;
  delete record;
}

// A shared record left with no contact URI and no holder but the
// provider's own reference carries nothing a new one would not: it goes,
// or every party of every message and call (a stranger's above all, with
// no canonical identity to find it by again) would leave one behind.
void FreeSharedIfUnheld(T_Qor_ContactProvider hProvider, T_Qor_ContactSharedRecord* shared) {
  // For example, a shared record with one contact handle and one user reference counts 3.
  // Releasing the handle frees the contact record and leaves 2, so the shared record stays;
  // releasing the reference leaves 1, the provider's own, and it goes. Callers must not use the
  // pointer afterwards.
  if (!shared->groups.empty() || shared->referenceCount != 1 || shared->references.size() != 1)
    return;
  // The one reference left is the provider's own, since users' references are erased by pointer
  // when they are released.
  delete shared->references.front();
  Erase(hProvider->shared, shared);
  Qor_StringDestroy(&shared->canonical);
  delete shared;
}

// Takes the handle off its record; the record goes with its last handle,
// and its shared record with its last holder.
void DetachHandle(T_Qor_ContactProvider hProvider, T_Qor_Contact hContact) {
  // Both pointers are kept in locals: the handle's are cleared below, and the record may be
  // deleted before the shared record is looked at.
  T_Qor_ContactRecord* record = hContact->record;
  T_Qor_ContactSharedRecord* shared = record->shared;
  Erase(record->group->handles, hContact);
  --record->handleCount;
  --shared->referenceCount;
  hContact->record = nullptr;
  hContact->shared = nullptr;
  // This has to come first, because it takes the group out of the shared record, and the check
  // that follows frees nothing while a group is listed. The handle itself is not deleted; the
  // caller deletes it or attaches it elsewhere.
  if (record->handleCount == 0) FreeRecord(hProvider, record);
  FreeSharedIfUnheld(hProvider, shared);
}

T_Qor_Contact NewHandle(T_Qor_ContactRecord* record) {
  T_Qor_Contact hContact = new T_Qor_ContactHolder{nullptr, nullptr};
  AttachHandle(record, hContact);
  return hContact;
}

// A null record is what marks a holder as a shared reference; release and duplicate choose their
// path by it.
T_Qor_Contact NewReference(T_Qor_ContactSharedRecord* shared) {
  T_Qor_Contact hReference = new T_Qor_ContactHolder{nullptr, shared};
  shared->references.push_back(hReference);
  ++shared->referenceCount;
  return hReference;
}

// Leaves the shared record in place even at count 0. The release follows up with
// FreeSharedIfUnheld; the stop must not, because that would erase from the vector it is looping
// over.
void DropReference(T_Qor_Contact hReference) {
  Erase(hReference->shared->references, hReference);
  --hReference->shared->referenceCount;
  delete hReference;
}

// ---- Finding and making records ----

T_Qor_ContactSharedRecord* FindShared(T_Qor_ContactProvider hProvider, T_Qor_HString hCanonical) {
  for (T_Qor_ContactSharedRecord* shared : hProvider->shared) {
    // Records without a canonical URI are passed over, so parties of no known identity are not
    // gathered under one another's record.
    if (shared->canonical != nullptr && UrisEqual(shared->canonical, hCanonical)) return shared;
  }
  return nullptr;
}

T_Qor_ContactRecord* FindRecordIn(T_Qor_ContactSharedRecord* shared, T_Qor_HString hUri) {
  for (T_Qor_ContactGroup* group : shared->groups) {
    if (UrisEqual(group->record->uri, hUri)) return group->record;
  }
  return nullptr;
}

// The record of the URI under the canonical URI: both null count as equal.
T_Qor_ContactRecord* FindRecord(T_Qor_ContactProvider hProvider, T_Qor_HString hUri,
                                T_Qor_HString hCanonical) {
  // Searches only the list of the URI's kind. This works because MakeRecord files a record by the
  // same function on the same text.
  for (T_Qor_ContactGroup* group : ListOfKind(hProvider, UriKind(hUri))) {
    const T_Qor_ContactRecord* record = group->record;
    if (UrisEqual(record->uri, hUri) && UrisEqual(record->shared->canonical, hCanonical))
      return group->record;
  }
  return nullptr;
}

T_Qor_ContactRecord* MakeRecord(T_Qor_ContactProvider hProvider, T_Qor_ContactSharedRecord* shared,
                                T_Qor_HString hUri) {
  // The new record has no handle yet. Records are freed when their last handle is detached, so the
  // caller must attach one, or the record stays until the stop.
  T_Qor_ContactRecord* record = new T_Qor_ContactRecord;
  // The record keeps a string of its own, so callers destroy theirs once the record is made.
  Qor_StringCreateCopy(hUri, &record->uri);
  record->kind = UriKind(hUri);
  record->shared = shared;
  record->group = new T_Qor_ContactGroup;
  record->group->record = record;
  shared->groups.push_back(record->group);
  ListOfKind(hProvider, record->kind).push_back(record->group);
  return record;
}

bool IsEmpty(T_Qor_HString hText) {
  T_Qor_Bool empty = 1;
  // If the check itself fails, the text counts as not empty.
  return hText == nullptr || (Qor_IsSuccess(Qor_StringIsNull(hText, &empty)) && empty);
}

// A new shared record keeps one reference of the provider's own, so it
// lives while anything holds it or one of its records.
T_Qor_ContactSharedRecord* MakeShared(T_Qor_ContactProvider hProvider, T_Qor_HString hCanonical) {
  T_Qor_ContactSharedRecord* shared = new T_Qor_ContactSharedRecord;
  if (hCanonical != nullptr) Qor_StringCreateCopy(hCanonical, &shared->canonical);
  hProvider->shared.push_back(shared);
  // The returned pointer is not needed: the reference stays first in the vector and brings the
  // count to 1, the value at which the shared record counts as unheld.
  NewReference(shared);
  return shared;
}

// Equal URIs under one canonical identity share a record; a URI new to a
// known canonical identity joins that identity's shared record.
T_Qor_ContactRecord* FindOrMakeRecord(T_Qor_ContactProvider hProvider, T_Qor_HString hCanonical,
                                      T_Qor_HString hUri) {
  T_Qor_ContactRecord* record = FindRecord(hProvider, hUri, hCanonical);
  if (record != nullptr) return record;
  T_Qor_ContactSharedRecord* shared =
      IsEmpty(hCanonical) ? nullptr : FindShared(hProvider, hCanonical);
  if (shared == nullptr) return MakeRecord(hProvider, MakeShared(hProvider, hCanonical), hUri);
  record = FindRecordIn(shared, hUri);
  return record != nullptr ? record : MakeRecord(hProvider, shared, hUri);
}

T_Qor_Status CutToAngleBrackets(T_Qor_HString hUri, T_Qor_HString* phCut) {
  // Cuts a copy, so the caller's string stays as it was. After success the caller owns the copy
  // and must destroy it; after a failure it is already destroyed.
  T_Qor_Status status = Qor_StringCreateCopy(hUri, phCut);
  if (Qor_IsSuccess(status)) status = Qor_StringStripToAngleBrackets(*phCut);
  if (Qor_IsFailure(status)) Qor_StringDestroy(phCut);
  return status;
}

// The lock's status comes first, because the state may be read only while the lock is held.
T_Qor_Status CheckStarted(T_Qor_ContactProvider hProvider, const ContactLock& lock) {
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  return hProvider->state == e_Qor_ContactProvider_Started
             ? T_Qor_Status{e_Qor_Status_Success}
             : T_Qor_Status{e_Qor_Status_IllegalState};
}

// The line is a parameter because __LINE__ must be taken where the failure is found; written in
// here, it would be the same for every report.
T_Qor_Status Fail(T_Qor_UInt16 line, T_Qor_UInt16 function, T_Qor_Status status) {
  return Qor_ReportFailure(kModule, line, function, status);
}

void FreeEverything(T_Qor_ContactProvider hProvider) {
  // Drops the provider's own and the users' references first, so the count that remains is the
  // number of contact handles still held. With two handles and one user reference the count is 4
  // before this pass and 2 after it, and 2 is what gets reported.
  for (T_Qor_ContactSharedRecord* shared : hProvider->shared) {
    while (!shared->references.empty()) DropReference(shared->references.back());
  }
  for (T_Qor_ContactSharedRecord* shared : hProvider->shared) {
    if (shared->referenceCount != 0) {
      Qor_DebugPrint(kLevelStillHeld, kModule, kLineSharedStillHeld, fnFreeShared,
                     "Reference count: %d ", static_cast<int>(shared->referenceCount));
    }
    for (T_Qor_ContactGroup* group : shared->groups) {
      T_Qor_ContactRecord* record = group->record;
      if (record->handleCount != 0) {
        Qor_DebugPrint(kLevelStillHeld, kModule, kLineRecordStillHeld, fnFreeRecord,
                       "Reference count: %d ", static_cast<int>(record->handleCount));
      }
      // Handles that users still hold are deleted here, so none may be used or released once the
      // provider has stopped.
      for (T_Qor_Contact hContact : group->handles) delete hContact;
      Qor_StringDestroy(&record->uri);
      delete record;
      delete group;
    }
    Qor_StringDestroy(&shared->canonical);
    delete shared;
  }
  // The mutex is not destroyed along with the provider, as it belongs to the component container.
  Qor_EventContainerDestroy(&hProvider->listeners);
  delete hProvider;
}

}  // namespace

namespace qor_contact {

// A failed lock is reported and remembered, not thrown: the object exists all the same, so each
// operation must look at Status() before it touches a record.
ContactLock::ContactLock(T_Qor_ContactProvider hProvider, T_Qor_UInt16 function)
    : m_hLock(hProvider->lock), m_function(function), m_status(Qor_MutexLock(hProvider->lock)) {
  if (Qor_IsFailure(m_status)) Fail(__LINE__, m_function, m_status);
}

ContactLock::~ContactLock() {
  // A lock that was never taken must not be released.
  if (Qor_IsFailure(m_status)) return;
  const T_Qor_Status status = Qor_MutexUnlock(m_hLock);
  if (Qor_IsSuccess(status)) return;
  Qor_ErrorReport(kModule, __LINE__, m_function, status);
  Qor_Exit(1);
}

}  // namespace qor_contact

T_Qor_Status Qor_ContactProviderStart(T_Qor_ContactProvider* phProvider) {
  if (phProvider == nullptr) return Fail(__LINE__, fnStart, e_Qor_Status_NullPointer);
  *phProvider = nullptr;
  T_Qor_ComponentContainer hContainer = nullptr;
  // The global mutex must exist before the provider starts, since every later operation locks it.
  if (Qor_IsFailure(Qor_ComponentContainerGetInstance(&hContainer)) ||
      hContainer->m_hGlobalMutex == nullptr) {
    return Fail(__LINE__, fnStart, e_Qor_Status_InvalidHandle);
  }
  T_Qor_ContactProvider hProvider = new T_Qor_ContactProviderRecord;
  const T_Qor_Status status = Qor_EventContainerCreate(&hProvider->listeners);
  // Nothing but the bare record exists yet, so deleting it is the whole clean-up, and the caller's
  // handle is still null from above.
  if (Qor_IsFailure(status)) {
    delete hProvider;
    return Fail(__LINE__, fnStart, status);
  }
  hProvider->lock = hContainer->m_hGlobalMutex;
  hProvider->state = e_Qor_ContactProvider_Started;
  *phProvider = hProvider;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ContactProviderStop(T_Qor_ContactProvider* phProvider) {
  if (phProvider == nullptr) return Fail(__LINE__, fnStart, e_Qor_Status_NullPointer);
  if (*phProvider == nullptr) return Fail(__LINE__, fnStart, e_Qor_Status_InvalidHandle);
  {
    ContactLock lock(*phProvider, fnStart);
    // Without the lock nothing is stopped or freed, and the caller keeps its handle and can try
    // again.
    if (Qor_IsFailure(lock.Status())) return lock.Status();
    (*phProvider)->state = e_Qor_ContactProvider_Stopped;
  }
  FreeEverything(*phProvider);
  *phProvider = nullptr;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ContactProviderGetState(T_Qor_ContactProvider hProvider, T_Qor_UInt32* puiState) {
  if (hProvider == nullptr) return Fail(__LINE__, fnGetState, e_Qor_Status_InvalidHandle);
  if (puiState == nullptr) return Fail(__LINE__, fnGetState, e_Qor_Status_NullPointer);
  ContactLock lock(hProvider, fnGetState);
  // Written only under the lock; after a failed lock the caller's variable keeps its old value.
  if (Qor_IsSuccess(lock.Status())) *puiState = hProvider->state;
  return lock.Status();
}

T_Qor_Status Qor_ContactProviderGetContact(T_Qor_ContactProvider hProvider,
                                           T_Qor_HString hCanonicalUri, T_Qor_HString hContactUri,
                                           T_Qor_UInt32, T_Qor_Contact* phShared,
                                           T_Qor_Contact* phContact) {
  // Cleared before any check, so every failure leaves the caller with null handles. Either output
  // may be left out, but not both.
  if (phShared != nullptr) *phShared = nullptr;
  if (phContact != nullptr) *phContact = nullptr;
  if (hProvider == nullptr) return Fail(__LINE__, fnGetContact, e_Qor_Status_InvalidHandle);
  if (hContactUri == nullptr || (phShared == nullptr && phContact == nullptr)) {
    return Fail(__LINE__, fnGetContact, e_Qor_Status_NullPointer);
  }
  ContactLock lock(hProvider, fnGetContact);
  T_Qor_Status status = CheckStarted(hProvider, lock);
  T_Qor_HString hUri = nullptr;
  if (Qor_IsSuccess(status)) status = CutToAngleBrackets(hContactUri, &hUri);
  if (Qor_IsFailure(status)) return Fail(__LINE__, fnGetContact, status);
  // The handle is made even when the caller wants only the shared
  // reference: releasing it then frees a record that nobody holds.
  T_Qor_Contact hContact = NewHandle(FindOrMakeRecord(hProvider, hCanonicalUri, hUri));
  Qor_StringDestroy(&hUri);
  // Must come before the detach below: when only the shared reference is wanted, it keeps the
  // shared record alive. For a new party the count goes from 1 to 2 with the handle and 3 with the
  // reference, then back to 2 as the handle and its contact record go.
  if (phShared != nullptr) *phShared = NewReference(hContact->shared);
  if (phContact != nullptr) {
    *phContact = hContact;
  } else {
    DetachHandle(hProvider, hContact);
    delete hContact;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ContactProviderFindContact(T_Qor_ContactProvider hProvider,
                                            T_Qor_HString hContactUri, T_Qor_Contact* phContact) {
  if (phContact != nullptr) *phContact = nullptr;
  if (hProvider == nullptr) return Fail(__LINE__, fnFind, e_Qor_Status_InvalidHandle);
  if (hContactUri == nullptr || phContact == nullptr)
    return Fail(__LINE__, fnFind, e_Qor_Status_NullPointer);
  ContactLock lock(hProvider, fnFind);
  T_Qor_Status status = lock.Status();
  T_Qor_HString hUri = nullptr;
  if (Qor_IsSuccess(status)) status = CutToAngleBrackets(hContactUri, &hUri);
  if (Qor_IsFailure(status)) return Fail(__LINE__, fnFind, status);
  // The canonical URI plays no part here: if a URI is known under several identities, the record
  // that was made first wins.
  for (T_Qor_ContactGroup* group : ListOfKind(hProvider, UriKind(hUri))) {
    if (!UrisEqual(group->record->uri, hUri)) continue;
    *phContact = NewHandle(group->record);
    break;
  }
  Qor_StringDestroy(&hUri);
  return *phContact != nullptr ? T_Qor_Status{e_Qor_Status_Success}
                               : Fail(__LINE__, fnFind, e_Qor_Status_NotFound);
}

T_Qor_Status Qor_ContactProviderDuplicateContact(T_Qor_ContactProvider hProvider,
                                                 T_Qor_Contact hContact, T_Qor_Contact* phCopy) {
  if (phCopy != nullptr) *phCopy = nullptr;
  if (hProvider == nullptr || hContact == nullptr || hContact->shared == nullptr) {
    return Fail(__LINE__, fnDuplicate, e_Qor_Status_InvalidHandle);
  }
  if (phCopy == nullptr) return Fail(__LINE__, fnDuplicate, e_Qor_Status_NullPointer);
  ContactLock lock(hProvider, fnDuplicate);
  const T_Qor_Status status = CheckStarted(hProvider, lock);
  // The copy is a holder of its own with its own count, so original and copy are released
  // separately, in any order. It is of the same sort as the original, a contact handle or a shared
  // reference.
  if (Qor_IsFailure(status)) return Fail(__LINE__, fnDuplicate, status);
  *phCopy =
      hContact->record != nullptr ? NewHandle(hContact->record) : NewReference(hContact->shared);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ContactProviderReleaseContact(T_Qor_ContactProvider hProvider,
                                               T_Qor_Contact* phContact) {
  if (phContact == nullptr) return Fail(__LINE__, fnRelease, e_Qor_Status_NullPointer);
  // A release nulls the caller's variable, so a second release through the same variable ends here
  // and succeeds.
  if (*phContact == nullptr) return e_Qor_Status_Success;
  if (hProvider == nullptr || (*phContact)->shared == nullptr) {
    return Fail(__LINE__, fnRelease, e_Qor_Status_InvalidHandle);
  }
  ContactLock lock(hProvider, fnRelease);
  const T_Qor_Status status = CheckStarted(hProvider, lock);
  if (Qor_IsFailure(status)) return Fail(__LINE__, fnRelease, status);
  if ((*phContact)->record != nullptr) {
    DetachHandle(hProvider, *phContact);
    delete *phContact;
  } else {
    // Saved because DropReference deletes the holder that points to it.
    T_Qor_ContactSharedRecord* shared = (*phContact)->shared;
    DropReference(*phContact);
    FreeSharedIfUnheld(hProvider, shared);
  }
  *phContact = nullptr;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ContactProviderSetContactCanonicalUri(T_Qor_ContactProvider hProvider,
                                                       T_Qor_Contact hContact,
                                                       T_Qor_HString hCanonicalUri) {
  // A shared reference has no contact record to move, so it is refused here.
  if (hProvider == nullptr || hContact == nullptr || hContact->record == nullptr) {
    return Fail(__LINE__, fnSetCanonical, e_Qor_Status_InvalidHandle);
  }
  ContactLock lock(hProvider, fnSetCanonical);
  const T_Qor_Status status = CheckStarted(hProvider, lock);
  if (Qor_IsFailure(status)) return Fail(__LINE__, fnSetCanonical, status);
  T_Qor_ContactRecord* current = hContact->record;
  // Looked up before FindOrMakeRecord, which may create the identity; afterwards a new one could
  // not be told from one already known.
  T_Qor_ContactSharedRecord* known =
      IsEmpty(hCanonicalUri) ? nullptr : FindShared(hProvider, hCanonicalUri);
  const bool joinsKnownIdentity = known != nullptr && known != current->shared;
  // Read now, because the detach below may free the old shared record.
  const T_Qor_UInt32 attribute = current->shared->attribute;
  // Made while the handle still holds the current record, whose URI is passed in. Only this handle
  // moves: if a second handle is on the record, that one stays with the old identity.
  T_Qor_ContactRecord* target = FindOrMakeRecord(hProvider, hCanonicalUri, current->uri);
  if (target == current) return e_Qor_Status_Success;
  // The detach needs the handle's old pointers, which attaching overwrites, so the order is fixed.
  DetachHandle(hProvider, hContact);  // may free the current record
  AttachHandle(target, hContact);
  // An identity that was already known keeps its own attribute; otherwise the old shared record's
  // attribute is carried over to the target.
  if (!joinsKnownIdentity) target->shared->attribute = attribute;
  return e_Qor_Status_Success;
}
