// Private to the multimedia sessions: the record of one session (one INVITE
// dialog and the services on its media), its lock and its operations.
#ifndef QOR_MS_SESSION_PRIVATE_H
#define QOR_MS_SESSION_PRIVATE_H

#include "qor_contact.h"
#include "qor_ms_headers_private.h"
#include "qor_ms_units_private.h"
#include "qor_msmanager.h"
#include "qor_mutex.h"
#include "qor_session_manager.h"
#include "qor_sip_uri.h"

enum e_Qor_MSSessionState : T_Qor_UInt32 {
  e_Qor_MSSessionStateIdle = 0,
  e_Qor_MSSessionStateStarting = 1,
  e_Qor_MSSessionStateProceeding = 2,
  e_Qor_MSSessionStateConnected = 3,
  e_Qor_MSSessionStateTransferring = 5,
  e_Qor_MSSessionStateWatchingCallee = 6,
  e_Qor_MSSessionStateTerminating = 7,
  e_Qor_MSSessionStateTerminated = 8,
};

// Attribute ids of the identities, and of an extra header to send; the
// header values go by the ids the session's headers know.
enum e_Qor_MSSessionAttribute : T_Qor_UInt32 {
  e_Qor_MSAttributeRequestUri = 2,
  e_Qor_MSAttributeLocalUri = 8,
  e_Qor_MSAttributePreferredSipUri = 10,
  e_Qor_MSAttributePreferredTelUri = 11,
  e_Qor_MSAttributeRemoteUri = 22,
  e_Qor_MSAttributePeerTelUri = 33,
  e_Qor_MSAttributePeerSipUri = 35,
  e_Qor_MSAttributeExtraHeader = 128,
};

struct T_Qor_MSSessionRecord {
  T_Qor_UInt8 m_ucLineIndex;
  T_Qor_Int32 m_bIetfLine;
  T_Qor_Int32 m_iLineStatus;  // read when an outgoing session is made
  T_Qor_UInt32 m_uiUniqueId;  // in the manager's list
  T_Qor_UInt32 m_eState;
  T_Qor_UInt32 m_eSavedState;  // to return to when a transfer or a callee watch ends
  T_Qor_Bool m_bIncoming;
  T_Qor_Bool m_bNoReuse;
  T_Qor_Bool m_bWatchBusyCallee;
  T_Qor_Mutex m_hMutex;  // the ServiceManager's; shared, never destroyed here
  T_Qor_ContactProvider m_hContactProvider;
  T_Qor_Contact m_hRemoteContact;  // owned references
  T_Qor_Contact m_hLocalContact;
  T_Qor_Contact m_hCallerContact;
  T_Qor_HSession m_hSession;    // the session-layer session; owned
  T_Qor_HCallInfo m_hCallInfo;  // belongs to m_hSession
  T_Qor_HSipUri m_hRemoteUri;
  T_Qor_HSipUri m_hRequestUri;
  T_Qor_HSipUri m_hLocalUri;
  T_Qor_HSipUri m_hPreferredTelUri;
  T_Qor_HSipUri m_hPreferredSipUri;
  T_Qor_HSipUri m_hPeerTelUri;
  T_Qor_HSipUri m_hPeerSipUri;
  T_Qor_MSSessionHeaders m_stHeaders;  // sent and received values; privacy
  T_Qor_Int32 m_iLockCount;
  T_Qor_MSOperation m_stOperation;
};

// Makes an idle record in the manager's list, locked by the ServiceManager mutex.
T_Qor_Status Qor_MSSessionCreateRecord(T_Qor_MSManager hMSManager, T_Qor_Bool bIncoming,
                                       T_Qor_MSSession* phSession);
// An outgoing session (flags e_Qor_MSCreateFlag*): the two parties as
// owned contacts and their URIs, and the line (Qor_MSSessionTakeLine). On
// a failure the half-built session is destroyed and the handle is null.
T_Qor_Status Qor_MSSessionCreate(T_Qor_MSSession* phSession, T_Qor_MSManager hMSManager,
                                 T_Qor_Contact hRemoteContact, T_Qor_Contact hLocalContact,
                                 T_Qor_UInt32 uiFlags);
// The session-layer session on the session's line, keeping the peer's
// headers the session reads; then Starting, the request target a copy of
// the remote URI, and with privacy no preferred identity.
T_Qor_Status Qor_MSSessionOpen(T_Qor_MSSession hSession, T_Qor_Bool bPrivacy);
// Hangs up and lets go of the session-layer session (destroy only).
void Qor_MSSessionClose(T_Qor_MSSession hSession);
// New references to both contacts and the URIs made from them.
T_Qor_Status Qor_MSSessionSetParties(T_Qor_MSSession hSession, T_Qor_Contact hRemoteContact,
                                     T_Qor_Contact hLocalContact);
// Ends the session: Terminating (an incoming one not yet connected that
// failed lets go of the session layer and is Terminated), then destroyed
// by a deferred step, never inside this call.
T_Qor_Status Qor_MSSessionEnd(T_Qor_MSSession hSession, T_Qor_Int32 eReason);
// Runs fnStep(pArgument) on the timer thread after the delay.
typedef void (*T_Qor_MSSessionStep)(T_Qor_UserData pArgument);
T_Qor_Status Qor_MSSessionDefer(T_Qor_MSSession hSession, T_Qor_MSSessionStep fnStep,
                                T_Qor_UserData pArgument, T_Qor_UInt32 uiDelayMs);
// The deferred destroy of the session given (none when it is gone already).
void Qor_MSSessionDestroyLater(T_Qor_UserData pSession);
// Frees everything the session holds, leaves the manager's list and nulls
// the handle. 18 no address, 12 no session or manager or a session gone; a
// manager no longer running is reported (14) and the destroy goes on.
T_Qor_Status Qor_MSSessionDestroy(T_Qor_MSSession* phSession, T_Qor_MSManager hMSManager);

// The session lock: 12 once the manager has let the session go. Nests.
T_Qor_Status Qor_MSSessionLock(T_Qor_MSSession hSession);
T_Qor_Status Qor_MSSessionUnlock(T_Qor_MSSession hSession);
T_Qor_Status Qor_MSSessionIsAlive(T_Qor_MSSession hSession, T_Qor_Bool* pbAlive);
T_Qor_Status Qor_MSSessionBeginOperation(T_Qor_MSSession hSession, T_Qor_UInt8 eKind);
T_Qor_Status Qor_MSSessionEndOperation(T_Qor_MSSession hSession);

// The line of an outgoing session, with its kind and status: the default
// line for a CSI call (32 an IETF line, 14 a line not fully usable), else
// the line whose identities hold the local URI (30 none).
T_Qor_Status Qor_MSSessionTakeLine(T_Qor_MSSession hSession, T_Qor_Bool bCsi);

// The identities as URI text with display name, the header values as
// copies; an unset one or an unknown id reads as no text.
T_Qor_Status Qor_MSSessionGetAttribute(T_Qor_MSSession hSession, T_Qor_UInt32 eAttribute,
                                       T_Qor_HString hOut);
// Only while Starting, Proceeding or Connected (14 otherwise). The request
// target and the preferred identities are parsed once: a second value is
// 9 and the first stays. Header values append (Subject replaces); the
// other identities and unknown ids change nothing. 128 adds "Name: value"
// to every request of the session layer (29 for a header that makes the
// dialog or frames the message, 14 with no session-layer session).
T_Qor_Status Qor_MSSessionSetAttribute(T_Qor_MSSession hSession, T_Qor_UInt32 eAttribute,
                                       T_Qor_HString hText);

T_Qor_Status Qor_MSSessionGetState(T_Qor_MSSession hSession, T_Qor_UInt32* peState);
T_Qor_Status Qor_MSSessionGetUniqueId(T_Qor_MSSession hSession, T_Qor_UInt32* puiId);
T_Qor_Status Qor_MSSessionGetLineIndex(T_Qor_MSSession hSession, T_Qor_UInt8* pucLine);
// 10 when the session-layer session is this session's own, else 40.
T_Qor_Status Qor_MSSessionCheckSession(T_Qor_MSSession hSession, T_Qor_HSession hLayerSession);
// Back to the state a transfer or a callee watch interrupted, when one was saved.
T_Qor_Status Qor_MSSessionRestoreSavedState(T_Qor_MSSession hSession);

#endif
