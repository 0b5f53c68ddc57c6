// The multimedia-session manager: the one owner of every multimedia session
// of the services (voice calls, chats) over the session layer. The online
// procedure makes it and going offline or shutting down destroys it; other
// components reach it through the ServiceManager. It has no lock of its
// own: it serialises on the ServiceManager mutex. Module 136.
#ifndef QOR_MSMANAGER_H
#define QOR_MSMANAGER_H

#include "qor_contact.h"
#include "qor_service_manager.h"
#include "qor_string.h"
#include "qor_types.h"

typedef struct T_Qor_MSManagerRecord* T_Qor_MSManager;
typedef struct T_Qor_MSSessionRecord* T_Qor_MSSession;
typedef struct T_Qor_MSSessionStateMachineRecord* T_Qor_MSSessionStateMachine;

enum e_Qor_MSManagerState : T_Qor_UInt32 {
  e_Qor_MSManagerStateRunning = 4,
  e_Qor_MSManagerStateEmergency = 6,  // only voice; no new outgoing session, no accept
};

// Service kinds, bits of a mask; other bits travel through masks unchanged.
enum e_Qor_MSServiceKind : T_Qor_UInt32 {
  e_Qor_MSServiceKindMessaging = 1,
  e_Qor_MSServiceKindVoice = 2,
};

// Events a session queues to its services, with the session's media index.
enum e_Qor_MSServiceEvent : T_Qor_Int32 {
  e_Qor_MSServiceEventNone = 0,
  e_Qor_MSServiceEventMediaRemoved = 1,
  e_Qor_MSServiceEventMediaEstablished = 2,
  e_Qor_MSServiceEventRemoteChange36 = 3,  // the peer changed a medium (change 12 or 36)
  e_Qor_MSServiceEventRemoteChange32 = 4,
  e_Qor_MSServiceEventRemoteChange4 = 5,
  e_Qor_MSServiceEventRemoteChange8 = 6,
  e_Qor_MSServiceEventRemoteChange16 = 7,  // also: own change failed for want of resources
  e_Qor_MSServiceEventOfferSent = 8,
  e_Qor_MSServiceEventProgress = 9,
  e_Qor_MSServiceEventMediaEvent = 10,
  e_Qor_MSServiceEventOwnChangeFailed = 11,
  e_Qor_MSServiceEventOwnChange36 = 12,  // the peer answered our change (change 36)
  e_Qor_MSServiceEventOwnChange32 = 13,
  e_Qor_MSServiceEventOwnChange4 = 14,
  e_Qor_MSServiceEventOwnChange8 = 15,
  e_Qor_MSServiceEventOwnChange16 = 16,
};

// Why a session ends a service.
enum e_Qor_MSEndReason : T_Qor_Int32 {
  e_Qor_MSEndReasonOther = 0,   // a termination the session layer does not name
  e_Qor_MSEndReasonFailed = 1,  // termination kind 0, or the session failed to start
  e_Qor_MSEndReasonKind1 = 2,   // termination kinds 1 to 3
  e_Qor_MSEndReasonKind2 = 3,
  e_Qor_MSEndReasonKind3 = 4,
  e_Qor_MSEndReasonRejected = 5,  // kind 4 with another final status
  e_Qor_MSEndReasonKind5 = 6,
  e_Qor_MSEndReasonKind6 = 7,
  e_Qor_MSEndReasonNotAccepted = 8,
  e_Qor_MSEndReasonDeregistered = 9,
  e_Qor_MSEndReasonCreateFailed = 10,
  e_Qor_MSEndReasonManagerStopped = 12,
  e_Qor_MSEndReasonOwner = 13,
  e_Qor_MSEndReasonEmergency = 14,
  e_Qor_MSEndReasonForbidden = 15,  // kind 4 with 403
  e_Qor_MSEndReasonBusy = 17,       // kind 4 with 486
  e_Qor_MSEndReasonDeclined = 18,   // kind 4 with 603
  e_Qor_MSEndReasonWatchFailed = 19,  // a busy callee's watch failed or was refused
  e_Qor_MSEndReasonWatchEnded = 20,   // it expired or the callee's side ended it
  e_Qor_MSEndReasonNotFound = 25,   // kind 4 with 404
};

// One service a session offers its owner for an incoming request; the owner
// sets bAccepted on those it takes and hands the entries back.
struct T_Qor_MSIncomingService {
  T_Qor_UInt32 eKind;                    // e_Qor_MSServiceKind
  T_Qor_MSSessionStateMachine hService;  // the service's handle
  T_Qor_UInt8 bAccepted;                 // written 0; the owner's answer
  T_Qor_UInt8 bNewSession;               // 1 a new INVITE, 0 new media of a connected session
};
// The owner's incoming-service callbacks: services offered, and withdrawn.
typedef void (*T_Qor_MSIncomingServiceFn)(T_Qor_UserData pUserData, T_Qor_Contact hRemoteContact,
                                          T_Qor_Contact hLocalContact,
                                          const T_Qor_MSIncomingService* pEntries,
                                          T_Qor_UInt32 uiCount);

// One service an outgoing request asks for; hService names the service's
// state machine once a session made it.
struct T_Qor_MSServiceRequest {
  T_Qor_UInt32 eKind;  // e_Qor_MSServiceKind
  T_Qor_MSSessionStateMachine hService;
  T_Qor_UserData pRequestData;  // handed to the service that is made
};

// Flags of an outgoing request.
enum e_Qor_MSCreateFlag : T_Qor_UInt32 {
  e_Qor_MSCreateFlagPrivacy = 1,     // hide the caller's identity
  e_Qor_MSCreateFlagCsi = 2,         // combined CS/IMS: not offered, always refused
  e_Qor_MSCreateFlagNoReuse = 4,     // never share a session, nor let this one be shared
  e_Qor_MSCreateFlagWatchBusy = 8,   // watch a busy callee's dialogs
};

// The service of a kind that takes media of a session: voice calls and
// chats register theirs. It makes the service's state machine on the
// session (Qor_MSSessionStateMachineCreate) and answers it; pRequestData is
// the request's for an outgoing session, null for an incoming one.
typedef T_Qor_Status (*T_Qor_MSCreateServiceFn)(T_Qor_UserData pUserData, T_Qor_MSSession hSession,
                                                T_Qor_Contact hRemoteContact,
                                                T_Qor_Contact hLocalContact,
                                                T_Qor_UserData pRequestData,
                                                T_Qor_MSSessionStateMachine* phService);

// The services the requests ask for between the remote party and the local
// identity (each hService then names its state machine). Unless flag 4 is
// set, a connected session between the same parties that is not itself
// marked "never share", whose privacy fits (an incoming one whose caller
// hid itself never joins; one without privacy is not joined by a request
// with flag 1) and, for a chat, already carries IM, is joined: its
// services go on whatever the join meets. Otherwise a new session is made;
// its INVITE goes once the services added their media. Refused before
// anything is built as the create checks say; 11 when no service kind asked
// for runs on the line (a new session is then not kept).
T_Qor_Status Qor_MSManagerCreateSession(T_Qor_MSManager hMSManager, T_Qor_Contact hRemoteContact,
                                        T_Qor_Contact hLocalContact, T_Qor_UInt32 uiFlags,
                                        T_Qor_UInt32 uiCount,
                                        T_Qor_MSServiceRequest* const* ppRequests);

// Creates and starts the manager (the handle only on success).
T_Qor_Status Qor_MSManagerCreate(T_Qor_MSManager* phMSManager);

// Where incoming voice calls to an identity go instead of ringing here:
// always, when the user is busy (refuses with 486), when nobody answers
// within the delay, or every call diverted (refused with 603 without a
// target). Targets are contact handles.
enum {
  e_Qor_MSForwardAlways = 1,
  e_Qor_MSForwardBusy = 2,
  e_Qor_MSForwardNoReply = 4,
  e_Qor_MSForwardDivertAll = 8,
};
struct T_Qor_MSForwarding {
  T_Qor_UInt8 m_ucFlags;  // e_Qor_MSForward bits
  T_Qor_Contact m_hAlwaysContact;
  T_Qor_Contact m_hDivertContact;  // may be absent
  T_Qor_Contact m_hBusyContact;
  T_Qor_Contact m_hNoReplyContact;
  T_Qor_UInt8 m_ucNoReplySeconds;
};
// The forwarding of the identity's calls on the line, its targets
// duplicated; a block without flags takes the identity's settings away. On
// an IMS line the settings belong to the network's default identity for it,
// so they hold for all its aliases. 12 null manager or identity, 18 null
// block, 22 a flag whose target is missing (divert-all excepted) or an
// identity that is not on the line (or, on an IMS line, has no default).
T_Qor_Status Qor_MSManagerSetForwarding(T_Qor_MSManager hMSManager, T_Qor_Contact hIdentity,
                                        T_Qor_UInt8 ucLine, const T_Qor_MSForwarding* pForwarding);
// Fills a block (targets the caller releases with
// Qor_MSManagerReleaseForwarding; its own former ones released first) with
// the settings of the identity on the line for a service kind, only targets
// a call can go to (SIP URIs, telephone numbers): 12 null manager, 14 not
// running, 32 a kind other than voice, 22 as for the setting, 30 none set,
// 11 a busy, no-reply or always target left out (the rest filled in).
T_Qor_Status Qor_MSManagerGetForwarding(T_Qor_MSManager hMSManager, T_Qor_Contact hIdentity,
                                        T_Qor_UInt8 ucLine, T_Qor_UInt32 eKind,
                                        T_Qor_MSForwarding* pForwarding);
void Qor_MSManagerReleaseForwarding(T_Qor_MSForwarding* pForwarding);
// How long a new incoming session rings for the owner before it ends by
// itself (480, the owner told it was withdrawn), unless the identity
// forwards on no reply: 0 restores the default of 60 s. Process-wide, any
// thread; sessions already ringing keep their time.
void Qor_MSManagerSetRingTime(T_Qor_UInt32 uiMilliseconds);
// Stops listening, frees the manager and nulls the handle; 12 for none.
T_Qor_Status Qor_MSManagerDestroy(T_Qor_MSManager* phMSManager);
T_Qor_Status Qor_MSManagerGetState(T_Qor_MSManager hMSManager, T_Qor_UInt32* peState);
// The owner's callbacks, handed to every session made afterwards; 18 when one is null.
T_Qor_Status Qor_MSManagerSetIncomingServiceCallbacks(T_Qor_MSManager hMSManager,
                                                      T_Qor_MSIncomingServiceFn fpNotify,
                                                      T_Qor_MSIncomingServiceFn fpNotifyCancel,
                                                      T_Qor_UserData pUserData);
// The service of a kind (messaging or voice; 22 another); null removes it.
T_Qor_Status Qor_MSManagerSetServiceProvider(T_Qor_MSManager hMSManager, T_Qor_UInt32 eKind,
                                             T_Qor_MSCreateServiceFn fnCreate,
                                             T_Qor_UserData pUserData);
// The owner's answer to services offered: accepts the entries marked
// accepted (the others of their sessions end), each session the entries
// name answered once for its own; 14 unless running, 18 no entries, 22
// none, 12 a null handle (nothing answered) or a service gone (the other
// sessions named are still answered).
T_Qor_Status Qor_MSManagerAcceptMedia(T_Qor_MSManager hMSManager,
                                      const T_Qor_MSIncomingService* pEntries, T_Qor_UInt32 uiCount);
// Refuses the INVITEs of the entries' sessions with a status 401 to 699
// (22 otherwise) and a reason (may be null); handles as for the accept.
T_Qor_Status Qor_MSManagerRejectMedia(T_Qor_MSManager hMSManager,
                                      const T_Qor_MSIncomingService* pEntries, T_Qor_UInt32 uiCount,
                                      T_Qor_UInt16 usStatus, T_Qor_HString hReason);
// Whether any session holds this service (locked).
T_Qor_Status Qor_MSManagerHasService(T_Qor_MSManager hMSManager,
                                     T_Qor_MSSessionStateMachine hService, T_Qor_Bool* pbFound);
// A service of the kind for a session, by the registered provider (30 none).
T_Qor_Status Qor_MSManagerCreateService(T_Qor_MSManager hMSManager, T_Qor_UInt32 eKind,
                                        T_Qor_MSSession hSession, T_Qor_Contact hRemoteContact,
                                        T_Qor_Contact hLocalContact, T_Qor_UserData pRequestData,
                                        T_Qor_MSSessionStateMachine* phService);

// Whether a service kind may be used on a line: the line's kind (IETF or
// IMS), the service's state and its configuration switch.
T_Qor_Status Qor_MSManagerIsServiceEnabled(T_Qor_MSManager hMSManager, T_Qor_UInt8 ucLine,
                                           T_Qor_UInt32 eKind, T_Qor_Bool* pbEnabled);

// ---- Session records (the manager's own, and a service provider's unit
// tests, which make a session with no dialog behind it)
// Makes an idle record in the manager's list, locked by the ServiceManager mutex.
T_Qor_Status Qor_MSSessionCreateRecord(T_Qor_MSManager hMSManager, T_Qor_Bool bIncoming,
                                       T_Qor_MSSession* phSession);
// Frees everything the session holds, leaves the manager's list and nulls
// the handle. 18 no address, 12 no session or manager or a session gone; a
// manager no longer running is reported (14) and the destroy goes on.
// Caller rule: called while the session's lock is held further up the
// stack, the record stays until that lock is released, and that last
// Qor_MSSessionUnlock frees it; the caller's handle is null at once.
T_Qor_Status Qor_MSSessionDestroy(T_Qor_MSSession* phSession, T_Qor_MSManager hMSManager);

// ---- The session list (sessions join at creation and leave at destruction)
// Appends a session (locked) and answers its unique id; 0 on failure.
T_Qor_Status Qor_MSManagerAddSession(T_Qor_MSManager hMSManager, T_Qor_MSSession hSession,
                                     T_Qor_UInt32* puiId);
// Takes the session of this id out (locked); an unknown id changes nothing.
T_Qor_Status Qor_MSManagerRemoveSession(T_Qor_MSManager hMSManager, T_Qor_UInt32 uiId,
                                        T_Qor_MSSession* phSession);
// Not locked: the session's own liveness test, and the ServiceManager's
// question while it takes an IETF line down.
T_Qor_Status Qor_MSManagerHasSession(T_Qor_MSManager hMSManager, T_Qor_MSSession hSession,
                                     T_Qor_Bool* pbFound);
T_Qor_Status Qor_MSManagerHasSessions(T_Qor_MSManager hMSManager, T_Qor_Bool* pbAny);

// The ServiceManager mutex; a failed release stops the process.
T_Qor_Status Qor_MSManagerLock(void);
void Qor_MSManagerUnlock(void);

// The line-status slot of the manager's ServiceManager listener: status 4
// (the line's emergency status) ends every session (reason 14) and moves
// the manager to Emergency; 1 to 3 end the sessions of that line (reason
// 9) and move it back, 0 only moves it back.
void Qor_MSManagerOnLineStatus(T_Qor_UserData pUserData, T_Qor_ServiceManager hServiceManager,
                               T_Qor_UInt8 ucLine, T_Qor_Int32 iLineStatus);

#endif
