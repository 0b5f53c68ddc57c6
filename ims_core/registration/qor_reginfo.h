// The reginfo state of the primary registration (RFC 3680 documents as the
// reg event delivers them), its small utilities and the document reader.
// Private to the RegProvider.
#ifndef QOR_REGINFO_H
#define QOR_REGINFO_H

#include "qor_string.h"
#include "qor_types.h"
#include "qor_vector.h"

// How an entry was read in the current document.
enum e_Qor_RegInfoMark : T_Qor_Int32 {
  e_Qor_RegInfoMark_Created = 0,
  e_Qor_RegInfoMark_Read = 2,         // read; its contacts are read into it
  e_Qor_RegInfoMark_ContactOpen = 3,  // a contact is open, its URI not yet seen
  e_Qor_RegInfoMark_OwnNamed = 4,     // the terminal's own contact was named
  e_Qor_RegInfoMark_Dropped = 5,      // the contact being read was dropped
  e_Qor_RegInfoMark_Done = 6,         // not read here, rejected, or evaluated
};

enum e_Qor_RegInfoEvent : T_Qor_Int32 {
  e_Qor_RegInfoEvent_Registered = 0,
  e_Qor_RegInfoEvent_Created = 1,
  e_Qor_RegInfoEvent_Refreshed = 2,
  e_Qor_RegInfoEvent_Expired = 3,
  e_Qor_RegInfoEvent_Rejected = 4,
  e_Qor_RegInfoEvent_Unregistered = 5,
  e_Qor_RegInfoEvent_Probation = 6,
  e_Qor_RegInfoEvent_Deactivated = 7,
  e_Qor_RegInfoEvent_Shortened = 8,
  e_Qor_RegInfoEvent_None = 9,
};

// Contact states of a reginfo contact.
enum e_Qor_RegInfoContactState : T_Qor_Int32 {
  e_Qor_RegInfoContact_Active = 0,
  e_Qor_RegInfoContact_Terminated = 1,
  e_Qor_RegInfoContact_Unset = 2,
};

constexpr T_Qor_UInt32 kQorRegInfoAbsent = 0xFFFFFFFFu;  // a number not given

struct T_Qor_RegInfoContact {
  T_Qor_HString hUri;  // null until its "uri" child is read
  T_Qor_HString hId;
  T_Qor_Int32 eState;  // e_Qor_RegInfoContactState
  T_Qor_Int32 eEvent;  // e_Qor_RegInfoEvent
  T_Qor_UInt32 uiExpires, uiRetryAfter, uiDurationRegistered, uiCseq;  // or absent
  T_Qor_HString hCallId;
  T_Qor_HString hQ;
};

struct T_Qor_RegInfoRegistration {
  T_Qor_HString hAor;
  T_Qor_HString hId;
  T_Qor_Int32 eState;    // e_Qor_RegPuidState: 0 active, 1 terminated, 2 init; 5 unset
  T_Qor_Vector hContacts;  // of T_Qor_RegInfoContact*
  T_Qor_Int32 eMark;     // e_Qor_RegInfoMark
};

struct T_Qor_RegEventInfo {
  T_Qor_UInt32 uiVersion;  // of the last accepted document; absent before the first
  T_Qor_UInt8 bFull;
  T_Qor_Vector hRegistrations;  // of T_Qor_RegInfoRegistration*, in document order
};

// ---- Records ---------------------------------------------------------------------
T_Qor_Status Qor_RegProviderCreateRegInfo(T_Qor_RegEventInfo** ppInfo);  // no document yet
void Qor_RegProviderFreeRegInfo(T_Qor_RegEventInfo** ppInfo);
// A deep copy: version, full flag, every entry with its contacts.
T_Qor_Status Qor_RegProviderCopyRegInfo(const T_Qor_RegEventInfo* pInfo, T_Qor_RegEventInfo** ppCopy);
T_Qor_Status Qor_RegProviderCreateRegInfoRegistration(T_Qor_RegInfoRegistration** ppEntry);
void Qor_RegProviderFreeRegInfoRegistration(T_Qor_RegInfoRegistration** ppEntry);
T_Qor_Status Qor_RegProviderCreateRegInfoContact(T_Qor_RegInfoContact** ppContact);
void Qor_RegProviderFreeRegInfoContact(T_Qor_RegInfoContact** ppContact);
// The first entry whose address of record equals hAor as a SIP URI (30: none).
T_Qor_Status Qor_RegProviderFindRegInfoRegistration(const T_Qor_RegEventInfo* pInfo,
                                                    T_Qor_HString hAor,
                                                    T_Qor_RegInfoRegistration** ppEntry);
// The first contact of the entry whose id equals hId exactly (30: none).
T_Qor_Status Qor_RegProviderFindRegInfoContact(const T_Qor_RegInfoRegistration* pEntry,
                                               T_Qor_HString hId, T_Qor_RegInfoContact** ppContact);
// "Active" .. "None" for traces; "unknown" beyond 5.
const char* Qor_RegProviderGetRegInfoStateName(T_Qor_Int32 state);
// The entry's first contact, or null.
T_Qor_RegInfoContact* Qor_RegProviderFirstRegInfoContact(const T_Qor_RegInfoRegistration* pEntry);

// ---- Reader ------------------------------------------------------------------------
// Reads one document into the reginfo state. bAccepted is 1 afterwards when
// the document was taken (its version and state were valid); the marks tell
// how each entry was read. The caller keeps a copy of the state to put back
// when the NOTIFY fails. Answers the XML reader's status (11: not well
// formed, 31: it carries a DTD); on failure the state may be half updated.
struct T_Qor_RegInfoRead {
  T_Qor_RegEventInfo* pInfo;
  T_Qor_HString hOwnContact;  // the terminal's own Contact URI
  T_Qor_UInt32 bAccepted;
};
T_Qor_Status Qor_RegProviderReadRegInfo(T_Qor_RegInfoRead* pRead, const void* pBytes,
                                        T_Qor_UInt32 uiLength);

#endif
