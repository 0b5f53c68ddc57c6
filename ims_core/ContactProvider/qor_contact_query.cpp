// Questions about contact handles: their URIs, kinds and sameness, and the
// kind of a URI text.
#include "qor_contact_private.h"
#include "qor_trace.h"

using namespace qor_contact;

namespace {

// Checks a handle on a contact record and runs the question under the lock.
template <typename Question>
T_Qor_Status AskHandle(T_Qor_ContactProvider hProvider, T_Qor_Contact hContact, void* pOut,
                       T_Qor_UInt16 function, Question question) {
  // A handle that holds only a shared reference has a null record, so it is refused here, even
  // when the question is about the canonical URI.
  if (hProvider == nullptr || hContact == nullptr || hContact->record == nullptr) {
    return QOR_FAIL(kModule, function, e_Qor_Status_InvalidHandle);
  }
  if (pOut == nullptr) return QOR_FAIL(kModule, function, e_Qor_Status_NullPointer);
  // When the lock cannot be taken, the question is not run and the status of the lock is what the
  // caller gets.
  ContactLock lock(hProvider, function);
  T_Qor_Status status = lock.Status();
  if (Qor_IsSuccess(status)) status = question(*hContact->record);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, function, status) : status;
}

// A missing text counts as success and leaves *phCopy untouched, so the caller must have set it to
// null before. A copy that was made belongs to the caller, who destroys it.
T_Qor_Status CopyOrNull(T_Qor_HString hText, T_Qor_HString* phCopy) {
  return hText == nullptr ? T_Qor_Status{e_Qor_Status_Success}
                          : Qor_StringCreateCopy(hText, phCopy);
}

}  // namespace

T_Qor_Status Qor_ContactProviderGetContactUri(T_Qor_ContactProvider hProvider,
                                              T_Qor_Contact hContact, T_Qor_HString* phUri) {
  // Cleared before the checks, so a refused call and a contact without the text both leave null.
  // Only the status tells them apart.
  if (phUri != nullptr) *phUri = nullptr;
  return AskHandle(hProvider, hContact, phUri, fnGetUri, [&](const T_Qor_ContactRecord& record) {
    return CopyOrNull(record.uri, phUri);
  });
}

T_Qor_Status Qor_ContactProviderGetContactCanonicalUri(T_Qor_ContactProvider hProvider,
                                                       T_Qor_Contact hContact,
                                                       T_Qor_HString* phUri) {
  if (phUri != nullptr) *phUri = nullptr;
  return AskHandle(hProvider, hContact, phUri, fnGetCanonical,
                   [&](const T_Qor_ContactRecord& record) {
                     // The canonical URI lives in the shared record, which contact records of one
                     // identity have in common.
                     return CopyOrNull(record.shared->canonical, phUri);
                   });
}

T_Qor_Status Qor_ContactProviderGetContactUriKind(T_Qor_ContactProvider hProvider,
                                                  T_Qor_Contact hContact, T_Qor_UInt32* puiKind) {
  // The kind of an empty URI is 0 too, so the status must be read before the value.
  if (puiKind != nullptr) *puiKind = 0;
  return AskHandle(hProvider, hContact, puiKind, fnGetKind, [&](const T_Qor_ContactRecord& record) {
    *puiKind = record.kind;
    return T_Qor_Status{e_Qor_Status_Success};
  });
}

T_Qor_Status Qor_ContactProviderIsSameContact(T_Qor_ContactProvider hProvider,
                                              T_Qor_Contact hContact, T_Qor_Contact hOther,
                                              T_Qor_Bool* pbSame) {
  if (pbSame != nullptr) *pbSame = 0;
  // AskHandle checks only hContact, so the other handle needs its own check before the question
  // reads its record.
  if (hOther == nullptr || hOther->record == nullptr)
    return QOR_FAIL(kModule, fnSame, e_Qor_Status_InvalidHandle);
  // The URIs decide, not the records: two contacts with one URI but different canonical identities
  // are the same contact here.
  return AskHandle(hProvider, hContact, pbSame, fnSame, [&](const T_Qor_ContactRecord& record) {
    *pbSame = UrisEqual(record.uri, hOther->record->uri) ? 1 : 0;
    return T_Qor_Status{e_Qor_Status_Success};
  });
}

T_Qor_Status Qor_ContactProviderGetContactUriType(T_Qor_ContactProvider hProvider,
                                                  T_Qor_HString hUri, T_Qor_UInt32* puiKind) {
  if (hProvider == nullptr) return QOR_FAIL(kModule, fnGetType, e_Qor_Status_InvalidHandle);
  if (hUri == nullptr || puiKind == nullptr)
    return QOR_FAIL(kModule, fnGetType, e_Qor_Status_NullPointer);
  ContactLock lock(hProvider, fnGetType);
  if (Qor_IsSuccess(lock.Status())) *puiKind = UriKind(hUri);
  return lock.Status();
}
