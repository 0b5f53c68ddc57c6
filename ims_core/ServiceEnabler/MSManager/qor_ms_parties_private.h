// Private to the multimedia sessions: the parties of a session as contacts
// of the ContactProvider and as the URIs the session layer takes.
#ifndef QOR_MS_PARTIES_PRIVATE_H
#define QOR_MS_PARTIES_PRIVATE_H

#include "qor_contact.h"
#include "qor_sip_uri.h"

// A contact's URI: a SIP contact as a name-addr with the contact's display
// name, a telephone contact as a tel URI (a bare number gets its "+"), any
// other as its text. 22 for a contact of no kind or a telephone text that
// is neither a number nor "tel:".
T_Qor_Status Qor_MSSessionContactToUri(T_Qor_ContactProvider hProvider, T_Qor_Contact hContact,
                                       T_Qor_HSipUri* phUri);
// The same URI written as a name-addr, as a header takes it.
T_Qor_Status Qor_MSSessionContactNameAddr(T_Qor_ContactProvider hProvider, T_Qor_Contact hContact,
                                          T_Qor_HString* phText);
// The contact of a sip, sips or tel URI (a new reference); 12 for another scheme.
T_Qor_Status Qor_MSSessionUriToContact(T_Qor_ContactProvider hProvider, T_Qor_HSipUri hUri,
                                       T_Qor_Contact* phContact);

#endif
