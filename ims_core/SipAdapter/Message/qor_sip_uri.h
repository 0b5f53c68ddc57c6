// URIs as SIP writes them: sip and sips with display name, user, host,
// parameters and headers; tel URIs; any other absolute URI as scheme and
// rest. Parsing uses the kit's name-addr / addr-spec parser; printing and
// comparison are the core's. The message operations turn a message's address
// headers into URIs and back. Status words as in qor_sip_message.h.
#ifndef QOR_SIP_URI_H
#define QOR_SIP_URI_H

#include "qor_sip_message.h"

enum e_Qor_SipUriKind : T_Qor_Int32 {
  e_Qor_SipUri_Sip = 0,
  e_Qor_SipUri_Sips = 1,
  e_Qor_SipUri_Tel = 2,
  e_Qor_SipUri_Other = 3,
};
typedef struct T_Qor_SipUri* T_Qor_HSipUri;

T_Qor_Status Qor_SipUriCreate(T_Qor_HSipUri* phUri, T_Qor_Int32 iKind);  // all parts null
void Qor_SipUriDestroy(T_Qor_HSipUri* phUri);
T_Qor_Status Qor_SipUriCopy(T_Qor_HSipUri hUri, T_Qor_HSipUri* phCopy);   // headers not copied
T_Qor_Status Qor_SipUriParse(T_Qor_HSipUri* phUri, T_Qor_HString hText);  // name-addr or addr-spec
T_Qor_Status Qor_SipUriValidate(T_Qor_HSipUri hUri);                      // 10 valid, 29 not
T_Qor_Status Qor_SipUriCompare(T_Qor_HSipUri hUri, T_Qor_HSipUri hOther, T_Qor_Bool* pbEqual);
T_Qor_Status Qor_SipUriGetScheme(T_Qor_HSipUri hUri, T_Qor_Int32* piKind);
T_Qor_Status Qor_SipUriToString(T_Qor_HSipUri hUri, T_Qor_HString* phText,
                                T_Qor_Bool bFull);  // bFull: name, params, headers
T_Qor_Status Qor_SipUriGetDisplayName(T_Qor_HSipUri hUri, T_Qor_HString* phDisplayName);
T_Qor_Status Qor_SipUriSetDisplayName(T_Qor_HSipUri hUri, T_Qor_HString hDisplayName);
T_Qor_Status Qor_SipUriGetUser(T_Qor_HSipUri hUri, T_Qor_HString* phUser);
T_Qor_Status Qor_SipUriGetHost(T_Qor_HSipUri hUri, T_Qor_HString* phHost);  // with ":port"
T_Qor_Status Qor_SipUriSetHost(T_Qor_HSipUri hUri, T_Qor_HString hHost);
T_Qor_Status Qor_SipUriSetHeaders(T_Qor_HSipUri hUri, T_Qor_HString hHeaders);  // "a=b&c=d"
T_Qor_Status Qor_SipUriGetTelNumber(T_Qor_HSipUri hUri, T_Qor_HString* phNumber);
T_Qor_Status Qor_SipUriSetTelNumber(T_Qor_HSipUri hUri, T_Qor_HString hNumber);

// ---- Addresses of a message ---------------------------------------------------------------
T_Qor_Status Qor_SipMessageSetRequestUri(T_Qor_HSipMessage hMessage, T_Qor_HSipUri hUri);
T_Qor_Status Qor_SipMessageGetRequestUri(T_Qor_HSipMessage hMessage, T_Qor_HSipUri* phUri);
T_Qor_Status Qor_SipMessageSetFromUri(T_Qor_HSipMessage hMessage, T_Qor_HSipUri hUri);
T_Qor_Status Qor_SipMessageSetToUri(T_Qor_HSipMessage hMessage, T_Qor_HSipUri hUri);  // bracketed
T_Qor_Status Qor_SipMessageSetPreferredIdentity(T_Qor_HSipMessage hMessage, T_Qor_HSipUri hSipUri,
                                                T_Qor_HSipUri hTelUri);  // either may be null
T_Qor_Status Qor_SipMessageGetFromUri(T_Qor_HSipMessage hMessage, T_Qor_HSipUri* phUri);
T_Qor_Status Qor_SipMessageGetToUri(T_Qor_HSipMessage hMessage, T_Qor_HSipUri* phUri);
T_Qor_Status Qor_SipMessageGetAssertedIdentity(T_Qor_HSipMessage hMessage, T_Qor_HSipUri* phSipUri,
                                               T_Qor_HSipUri* phTelUri);
T_Qor_Status Qor_SipMessageGetContactUri(T_Qor_HSipMessage hMessage,
                                         T_Qor_HSipUri* phUri);  // first Contact

#endif
