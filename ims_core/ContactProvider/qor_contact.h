// The contact provider: the registry of the remote parties that sessions
// and messages name. A user asks for a contact handle by URI and keeps the
// handle instead of the URI; equal URIs give handles on one contact record,
// and contact records whose parties share a canonical identity hang under
// one shared contact record. Each handle has exactly one owner, who
// duplicates and releases it explicitly. Every operation runs under the
// component container's global recursive mutex. Module 163.
#ifndef QOR_CONTACT_H
#define QOR_CONTACT_H

#include "qor_string.h"
#include "qor_types.h"

typedef struct T_Qor_ContactProviderRecord* T_Qor_ContactProvider;
// A contact handle (on a contact record) or a shared reference (on a
// shared contact record): a small holder owned by one user.
typedef struct T_Qor_ContactHolder* T_Qor_Contact;

// Kinds of contact URI.
enum e_Qor_ContactUriKind : T_Qor_UInt32 {
  e_Qor_ContactUriKind_Empty = 0,
  e_Qor_ContactUriKind_Sip = 1,  // "sip:" or "sips:", exact case
  e_Qor_ContactUriKind_Tel = 2,  // "tel:", or a number with an optional sign
  e_Qor_ContactUriKind_Other = 3,
};

enum e_Qor_ContactProviderState : T_Qor_UInt32 {
  e_Qor_ContactProvider_Stopped = 0,
  e_Qor_ContactProvider_Started = 2,
};

// Creates the provider on the component container's global mutex.
T_Qor_Status Qor_ContactProviderStart(T_Qor_ContactProvider* phProvider);
// Frees everything, also the handles users still hold, and clears the handle.
T_Qor_Status Qor_ContactProviderStop(T_Qor_ContactProvider* phProvider);
T_Qor_Status Qor_ContactProviderGetState(T_Qor_ContactProvider hProvider, T_Qor_UInt32* puiState);

// Finds or makes the contact of a URI (cut to its angle brackets) under the
// canonical URI (null for none): a shared reference and/or a contact handle.
// uiUnused is accepted and not used.
T_Qor_Status Qor_ContactProviderGetContact(T_Qor_ContactProvider hProvider,
                                           T_Qor_HString hCanonicalUri, T_Qor_HString hContactUri,
                                           T_Qor_UInt32 uiUnused, T_Qor_Contact* phShared,
                                           T_Qor_Contact* phContact);
// A new handle on the first contact record of the URI; 30 when none.
T_Qor_Status Qor_ContactProviderFindContact(T_Qor_ContactProvider hProvider,
                                            T_Qor_HString hContactUri, T_Qor_Contact* phContact);
T_Qor_Status Qor_ContactProviderDuplicateContact(T_Qor_ContactProvider hProvider,
                                                 T_Qor_Contact hContact, T_Qor_Contact* phCopy);
// Drops a handle or shared reference and nulls it; a null handle answers 10.
T_Qor_Status Qor_ContactProviderReleaseContact(T_Qor_ContactProvider hProvider,
                                               T_Qor_Contact* phContact);
// Moves the handle to the shared record of the new canonical URI (null: none).
T_Qor_Status Qor_ContactProviderSetContactCanonicalUri(T_Qor_ContactProvider hProvider,
                                                       T_Qor_Contact hContact,
                                                       T_Qor_HString hCanonicalUri);
// New references to the contact URI and the canonical URI (null when none).
T_Qor_Status Qor_ContactProviderGetContactUri(T_Qor_ContactProvider hProvider,
                                              T_Qor_Contact hContact, T_Qor_HString* phUri);
T_Qor_Status Qor_ContactProviderGetContactCanonicalUri(T_Qor_ContactProvider hProvider,
                                                       T_Qor_Contact hContact,
                                                       T_Qor_HString* phUri);
T_Qor_Status Qor_ContactProviderGetContactUriKind(T_Qor_ContactProvider hProvider,
                                                  T_Qor_Contact hContact, T_Qor_UInt32* puiKind);
// 1 when the two handles' contact URIs are equal.
T_Qor_Status Qor_ContactProviderIsSameContact(T_Qor_ContactProvider hProvider,
                                              T_Qor_Contact hContact, T_Qor_Contact hOther,
                                              T_Qor_Bool* pbSame);
// The kind of a URI text as given (not cut to angle brackets).
T_Qor_Status Qor_ContactProviderGetContactUriType(T_Qor_ContactProvider hProvider,
                                                  T_Qor_HString hUri, T_Qor_UInt32* puiKind);
// *piDifferent 0 when equal (both null count as equal), 1 otherwise.
T_Qor_Status Qor_ContactUtilsCompare(T_Qor_HString hUri, T_Qor_HString hOther,
                                     T_Qor_Int32* piDifferent);

#endif
