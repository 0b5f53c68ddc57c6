// Private to the multimedia sessions: the record of one session (one INVITE
// dialog and the services on its media), its lock and its operations.
#ifndef QOR_MS_SESSION_PRIVATE_H
#define QOR_MS_SESSION_PRIVATE_H

#include "qor_announcement.h"
#include "qor_call_info.h"
#include "qor_contact.h"
#include "qor_event_manager.h"
#include "qor_linkedlist.h"
#include "qor_ms_headers_private.h"
#include "qor_ms_units_private.h"
#include "qor_msmanager.h"
#include "qor_mutex.h"
#include "qor_session_manager.h"
#include "qor_session_media.h"
#include "qor_sip_uri.h"
#include "qor_timer.h"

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

// The pending action of a medium until the peer answered it.
enum e_Qor_MSMediaAction : T_Qor_UInt8 {
  e_Qor_MSMediaActionNone = 0,
  e_Qor_MSMediaActionOffered = 1,
  e_Qor_MSMediaActionModify = 2,
  e_Qor_MSMediaActionRemove = 3,
};
constexpr T_Qor_UInt32 kQorMSMaxMedia = 256;       // media indexes are bytes
constexpr T_Qor_UInt32 kQorMSMaxDue = 16;          // services with events to hand over
constexpr T_Qor_UInt32 kQorMSMaxPending = 16;      // services offered to the owner
constexpr T_Qor_UInt32 kQorMSMaxOwnerEntries = 4;  // the owner is shown at most four
// The answer to an offer that rang out or whose kind is turned off.
constexpr T_Qor_UInt16 kQorMSTemporarilyUnavailable = 480;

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
  T_Qor_LinkedList m_hServices;  // its service state machines
  T_Qor_MSSessionStateMachine m_ahMediaServices[kQorMSMaxMedia];
  T_Qor_UInt8 m_aucMediaActions[kQorMSMaxMedia];  // e_Qor_MSMediaAction
  T_Qor_MSSessionStateMachine m_ahDueServices[kQorMSMaxDue];
  T_Qor_UInt32 m_uiDueCount;
  T_Qor_MSSessionStateMachine m_ahPendingServices[kQorMSMaxPending];
  T_Qor_UInt32 m_uiPendingCount;
  // The peer's change of a connected session whose new media wait for the
  // owner: its decisions, answered once the owner has spoken.
  T_Qor_SessionMediaDecision m_astChangeDecisions[kQorMSMaxMedia];
  T_Qor_UInt8 m_ucChangeDecisionCount;
  T_Qor_MSSlotMap m_stSlots;  // media gathered for the next service made
  T_Qor_MSForwarding m_stForwarding;  // of an incoming voice call, read when it is offered
  T_Qor_Bool m_bUpdatePending;
  T_Qor_UInt16 m_usListenerId;      // on m_hSession
  T_Qor_UInt16 m_usReferHandlerId;  // REFERs in its dialog, at the event manager
  // A session made to follow a peer's REFER reports to its subscription.
  T_Qor_HEventSubscription m_hReferSubscription;
  T_Qor_UInt16 m_usReferListenerId;  // on m_hReferSubscription
  // A busy callee watched for a redial: the dialog subscription, our
  // listener on it, and the callee's dialogs its NOTIFYs tell (owned).
  T_Qor_HEventSubscription m_hOutSubscription;
  T_Qor_UInt16 m_usOutListenerId;
  struct T_Qor_MSDialogList* m_pCalleeDialogs;
  T_Qor_Timer m_hWatchTimer;  // the end of the time the callee's side granted
  T_Qor_UInt32 m_uiWatchMs;   // that time
  T_Qor_Timer m_hRingTimer;   // a new INVITE's wait for the owner's word; null once said
  T_Qor_UInt16 m_usFinalStatus;
  T_Qor_HString m_hFinalReason;
  T_Qor_AnnouncementTone m_hTone;  // the one progress or ring tone the session plays
  T_Qor_Bool m_bToneDone;          // a progress tone played out, or resources are reserved
  T_Qor_MSIncomingServiceFn m_fpIncomingServiceNotify;
  T_Qor_MSIncomingServiceFn m_fpIncomingServiceNotifyCancel;
  T_Qor_UserData m_fpIncomingServiceNotifyUserData;
  T_Qor_Bool m_bDestroyOnUnlock;  // destroyed while locked: the last unlock frees it
  T_Qor_UInt16 m_usRegSubscriptionId;  // the watch on our identity's registration; 0 none
  T_Qor_MSOperation m_stOperation;
};

// The headers of the peer the sessions read back (their received values,
// the caller's privacy, the Subject).
constexpr T_Qor_UInt32 kQorMSKeptHeaderCount = 11;
extern const char* const kQorMSKeptHeaders[kQorMSKeptHeaderCount];

// Calls fn with every user pointer of the list, oldest first; the next
// element is taken before fn runs, so fn may take its own out of the list.
template <typename T, typename Fn>
void Qor_MSForEachListed(T_Qor_LinkedList hList, Fn fn) {
  T_Qor_LinkedListElement hElement = nullptr;
  Qor_LinkedListGetFirst(hList, &hElement);
  while (hElement != nullptr) {
    void* pData = nullptr;
    Qor_LinkedListGetData(hElement, &pData);
    Qor_LinkedListGetNext(hElement, &hElement);
    fn(static_cast<T>(pData));
  }
}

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
// Runs fnStep on the timer thread after the delay with the session that
// then carries this session's id, null when it is gone by then (its
// address may be a newer session's).
typedef void (*T_Qor_MSSessionFoundStep)(T_Qor_MSSession hFound, T_Qor_UserData pArgument);
T_Qor_Status Qor_MSSessionDeferById(T_Qor_MSSession hSession, T_Qor_MSSessionFoundStep fnStep,
                                    T_Qor_UserData pArgument, T_Qor_UInt32 uiDelayMs);
// The same for the session the manager lists under the id, from a thread
// that holds no lock of the sessions.
T_Qor_Status Qor_MSSessionDeferByNumber(T_Qor_UInt32 uiId, T_Qor_MSSessionFoundStep fnStep,
                                        T_Qor_UserData pArgument, T_Qor_UInt32 uiDelayMs);
// Destroys the session after the delay, on the timer thread; nothing when
// it is gone by then.
T_Qor_Status Qor_MSSessionDestroyAfter(T_Qor_MSSession hSession, T_Qor_UInt32 uiDelayMs);
// The destroy itself, with the session locked once by the caller; the lock
// is released and the record freed.
T_Qor_Status Qor_MSSessionTearDown(T_Qor_MSSession hSession, T_Qor_MSManager hMSManager);

// The session lock: 12 once the manager has let the session go. Nests.
T_Qor_Status Qor_MSSessionLock(T_Qor_MSSession hSession);
T_Qor_Status Qor_MSSessionUnlock(T_Qor_MSSession hSession);
T_Qor_Status Qor_MSSessionIsAlive(T_Qor_MSSession hSession, T_Qor_Bool* pbAlive);
T_Qor_Status Qor_MSSessionBeginOperation(T_Qor_MSSession hSession, T_Qor_UInt8 eKind);
T_Qor_Status Qor_MSSessionEndOperation(T_Qor_MSSession hSession);

// The watch on the registration of the session's own identity, made at
// both creations: when the network deregisters or bars that identity, or
// its registration fails, the session ends (reason 9), the line's other
// identities' sessions going on. Nothing is watched without a
// RegProvider, nor for an anonymous emergency identity. An incoming
// session on an IMS line whose identity has no default identity takes the
// first registered one as its local URI. A failure is reported and leaves
// the session unwatched (the line's own status still ends it). The
// subscription goes with the destroy.
T_Qor_Status Qor_MSSessionWatchRegistration(T_Qor_MSSession hSession);
void Qor_MSSessionUnwatchRegistration(T_Qor_MSSession hSession);
void Qor_MSSessionOnDeregistration(T_Qor_UserData pUser, T_Qor_HString hPuid, T_Qor_UInt32 uiWord,
                                   T_Qor_Status status);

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

// ---- Incoming sessions
// A session around the session layer's session of a new INVITE: parties,
// the peer's identities and headers, one entry per offered medium (a
// default audio medium for an INVITE without SDP), the listener. On a
// failure the session layer keeps its session and the handle is null.
T_Qor_Status Qor_MSSessionCreateIncoming(T_Qor_MSSession* phSession, T_Qor_MSManager hMSManager,
                                         T_Qor_HSession hLayer);
// The kind of service (e_Qor_MSServiceKind) a medium of this kind and
// direction asks for on the session's line; 0 none.
T_Qor_UInt32 Qor_MSSessionServiceKindFor(T_Qor_MSSession hThis, T_Qor_UInt32 eKind,
                                         T_Qor_UInt32 eDirection);
// An INVITE replacing the dialog of hOld (RFC 3891): for each of the new
// session's media, the first service of hOld of the kind it asks for is
// asked to move with it; media no service takes leave the answer.
// *pbMoved tells whether any service moved.
T_Qor_Status Qor_MSSessionReplaceServices(T_Qor_MSSession hOld, T_Qor_MSSession hNew,
                                          T_Qor_Bool* pbMoved);
// A medium the peer adds to a connected session, offered to a service of
// its own, which waits for the owner; true when one took it.
bool Qor_MSSessionOfferAddedMedium(T_Qor_MSSession hSession, T_Qor_UInt8 ucIndex);
// Answers the peer's change that waited for the owner: an added medium
// whose service the owner did not accept is refused. 14 when none waits.
T_Qor_Status Qor_MSSessionAnswerChange(T_Qor_MSSession hSession);
// Offers the INVITE's media to the services and starts the session. Success
// with a count above 0 lets the INVITE ring; otherwise *pusRejectStatus
// (486 when no service took a medium) may name the refusal.
T_Qor_Status Qor_MSSessionDispatchIncoming(T_Qor_MSSession hSession, T_Qor_UInt32* puiCount,
                                           T_Qor_UInt16* pusRejectStatus);
// The owner's answer; entries of other sessions are skipped. An entry not
// marked accepted, and a pending service not named, ends (reason 8).
T_Qor_Status Qor_MSSessionAcceptServices(T_Qor_MSSession hSession,
                                         const T_Qor_MSIncomingService* pEntries,
                                         T_Qor_UInt32 uiCount);
// Refuses the INVITE with a status 401 to 699 and a reason (may be null).
T_Qor_Status Qor_MSSessionRejectServices(T_Qor_MSSession hSession, T_Qor_UInt16 usStatus,
                                         T_Qor_HString hReason);
// Shows the owner the pending services (26 without its callback, 32 more
// than four); with none left the INVITE is answered at once.
T_Qor_Status Qor_MSSessionNotifyIncomingServices(T_Qor_MSSession hSession);
T_Qor_Status Qor_MSSessionNotifyIncomingServicesCancel(T_Qor_MSSession hSession);
T_Qor_Status Qor_MSSessionAnswerPending(T_Qor_MSSession hSession);
// The INVITE refused with the status (603 when the refusal fails); its
// services end with the session.
T_Qor_Status Qor_MSSessionRefuse(T_Qor_MSSession hSession, T_Qor_UInt16 usStatus,
                                 T_Qor_HString hReason);
// Nobody answered the INVITE: the owner hears its services withdrawn, the
// caller 480, and the services end as when the caller gives up.
T_Qor_Status Qor_MSSessionRingOut(T_Qor_MSSession hSession);

// ---- Forwarding of an incoming voice call by the local identity's settings
// An INVITE of one voice service is diverted or always forwarded before
// it rings: true with *pusStatus 302 (the target our Contact) or 603 (all
// diverted, no target).
bool Qor_MSSessionForwardAtOnce(T_Qor_MSSession hSession, T_Qor_UInt32 uiKinds,
                                T_Qor_UInt16* pusStatus);
// A new INVITE whose services wait for the owner's word: unless the owner
// answers first, it rings out (480, the owner told its services were
// withdrawn) after the ring time, counted from its arrival whether or not
// it got as far as ringing.
void Qor_MSSessionWatchRinging(T_Qor_MSSession hSession);
// The owner was shown one service: with forwarding on no reply the INVITE
// is redirected after that delay instead, unless the owner answered first.
void Qor_MSSessionWatchNoReply(T_Qor_MSSession hSession);
// The owner has spoken, or the session goes: the wait ends.
void Qor_MSSessionStopRinging(T_Qor_MSSession hSession);
// The owner's 486 to one pending service becomes a redirect when the
// identity forwards on busy; false when it does not.
bool Qor_MSSessionForwardOnBusy(T_Qor_MSSession hSession, T_Qor_UInt16 usStatus);
// Refuses the ringing INVITE with 302, the contact our Contact; the owner
// hears its services withdrawn. 32 outside Starting and Proceeding.
T_Qor_Status Qor_MSSessionRedirect(T_Qor_MSSession hSession, T_Qor_Contact hContact);
// The services start (they build their offers), then the update step; a
// session following a REFER reports "100 Trying".
T_Qor_Status Qor_MSSessionStart(T_Qor_MSSession hSession);
// Qor_MSSessionStart on the timer thread after the delay, unless the
// session went meanwhile.
T_Qor_Status Qor_MSSessionStartLater(T_Qor_MSSession hSession, T_Qor_UInt32 uiDelayMs = 0);
void Qor_MSSessionReadPeerIdentities(T_Qor_MSSession hSession);
T_Qor_Status Qor_MSSessionCopyReceivedHeaders(T_Qor_MSSession hSession);

// ---- Outgoing sessions
// The services the requests ask for (each request's hService names its
// state machine, null for a kind not enabled on the line); the session
// starts on the timer thread when any was made. On a failure every service
// made here ends (reason 10), those the session had go on, and the count is 0.
T_Qor_Status Qor_MSSessionOfferServices(T_Qor_MSSession hSession,
                                        T_Qor_MSServiceRequest* const* ppRequests,
                                        T_Qor_UInt32 uiCount, T_Qor_UInt32* puiCreated);
// New media in the next offer, each from a description (its kind, our
// direction); their session indexes in the caller's order. 14 outside
// Starting to Connected.
T_Qor_Status Qor_MSSessionAddMedia(T_Qor_MSSession hSession, T_Qor_UInt32 uiCount,
                                   const T_Qor_MediaDescription* const* ppDescriptions,
                                   T_Qor_UInt8* pucIndexesOut);

// ---- Media a session has (by session media index)
// Changes our side of the media (their actions 2); the update step sends
// them. 22 none, 14 on a line not fully usable, 11 when one fails.
T_Qor_Status Qor_MSSessionModifyMedia(T_Qor_MSSession hSession, T_Qor_UInt32 uiCount,
                                      const T_Qor_MediaDescription* const* ppDescriptions,
                                      const T_Qor_UInt8* pucIndexes);
// New descriptions the caller frees (Qor_SessionManagerFreeMediaDescription).
T_Qor_Status Qor_MSSessionGetMediaDescriptions(T_Qor_MSSession hSession, T_Qor_UInt32 uiCount,
                                               const T_Qor_UInt8* pucIndexes,
                                               T_Qor_MediaDescription** ppDescriptions);
T_Qor_Status Qor_MSSessionAddMediaGroup(T_Qor_MSSession hSession, T_Qor_UInt32 uiCount,
                                        const T_Qor_UInt8* pucIndexes, T_Qor_UInt32 eSemantics,
                                        T_Qor_UInt8* pucGroupId);
// An attribute of the medium, or of the session for index 255.
T_Qor_Status Qor_MSSessionSetSdpAttribute(T_Qor_MSSession hSession, T_Qor_UInt8 ucMediaIndex,
                                          T_Qor_HString hName, T_Qor_HString hValue);
// Bodies of the next request (Starting to Connected).
T_Qor_Status Qor_MSSessionAddBodies(T_Qor_MSSession hSession, T_Qor_UInt32 uiCount,
                                    const T_Qor_HSipBody* phBodies);
// Every pending media action failed: its service hears event 1 (an
// offered medium) or 11, and the actions are cleared.
T_Qor_Status Qor_MSSessionFailMediaActions(T_Qor_MSSession hThis);

// The service that serves a medium; none takes it out of the next offer.
T_Qor_Status Qor_MSSessionServeMedium(T_Qor_MSSession hSession, T_Qor_UInt8 ucMediaIndex,
                                      T_Qor_MSSessionStateMachine hMachine);

// REFERs inside the session's dialog come to the session (none without an
// event manager); the handler goes with the session-layer session.
T_Qor_Status Qor_MSSessionAddReferHandler(T_Qor_MSSession hSession);
void Qor_MSSessionRemoveReferHandler(T_Qor_MSSession hSession);
// The event manager of the ServiceManager; null when it has none.
T_Qor_HEventManager Qor_MSEventManager();
// The services of the session that consent follow the REFER into a new
// session to its Refer-To target, which starts on the timer thread and
// reports to the subscription (released at once when the referrer wants
// no reports). When none follows, or the session is gone (null), the
// referrer hears "603 Declined".
T_Qor_Status Qor_MSSessionFollowRefer(T_Qor_MSSession hSession,
                                      T_Qor_HEventSubscription hSubscription);

// Our REFER in the session's dialog, to the target (blind) or, with
// hReplaced, to the peer of that session with its dialog in Replaces
// (attended); Referred-By names us; no subscription unless bSubscribe. The
// session is Transferring until the transfer ends. 14 a session not
// connected or on a line not fully usable, 32 one with other than one
// service.
T_Qor_Status Qor_MSSessionSendRefer(T_Qor_MSSession hSession, T_Qor_Contact hTarget,
                                    T_Qor_MSSession hReplaced, T_Qor_Bool bSubscribe,
                                    const T_Qor_EventRequestBody* pExtra,
                                    T_Qor_EventResultFn fnResult, T_Qor_EventNotifyFn fnNotify,
                                    T_Qor_UserData pUserData,
                                    T_Qor_HEventSubscription* phSubscription);

// ---- Transfer progress reports (RFC 3515): "message/sipfrag" NOTIFYs
// A final report on a subscription no session keeps, which is released.
void Qor_MSReferReportFinal(T_Qor_HEventSubscription hSubscription, T_Qor_UInt16 usCode);
// Takes the REFER subscription into a new session, listening for its end.
T_Qor_Status Qor_MSSessionKeepReferSubscription(T_Qor_MSSession hSession,
                                                T_Qor_HEventSubscription hSubscription);
// A report of the session's progress: "100 Trying" keeps the subscription
// active; any other status is final, and the session lets the subscription
// go. hReason null: the standard phrase. Nothing without a subscription.
void Qor_MSSessionReportTransfer(T_Qor_MSSession hThis, T_Qor_UInt16 usCode, T_Qor_HString hReason);
// The session goes without having connected: the referrer hears its final
// status, or "487 Request Terminated" when it had none.
void Qor_MSSessionReportTransferEnd(T_Qor_MSSession hThis);

// ---- A busy callee watched for a redial
// Subscribes to the callee's dialogs (RFC 4235) for a bounded time, then
// WatchingCallee. Once the callee has no dialog left the INVITE goes out
// anew, once, and the subscription ends; when it ends first, or fails, so
// does the session. A failure here leaves the session to the caller.
T_Qor_Status Qor_MSSessionWatchCallee(T_Qor_MSSession hSession);
// Lets go of the watch: listener, subscription (ended on the wire when
// bUnsubscribe), the dialogs read. Nothing without a watch.
void Qor_MSSessionStopWatching(T_Qor_MSSession hThis, bool bUnsubscribe);

// A session's id carried as a callback's user data, and back.
T_Qor_UserData Qor_MSSessionIdAsUserData(T_Qor_MSSession hSession);
T_Qor_UInt32 Qor_MSSessionIdOf(T_Qor_UserData pUserData);

// ---- Call-progress tones (announcement provider; none without one)
// Stops and frees the session's tone.
void Qor_MSSessionStopTone(T_Qor_MSSession hThis);
// Replaces the session's tone by one of the kind, repeated until stopped;
// hText (may be null) goes with the request (the caller's URI of a ring tone).
void Qor_MSSessionPlayTone(T_Qor_MSSession hThis, T_Qor_UInt32 eKind, T_Qor_HString hText);
// Our call's final status sounds once: 486 and 603 the busy tone, any
// other failure the error tone; 0 and 200 nothing, and nothing for an
// incoming session. Not kept by the session.
void Qor_MSSessionPlayEndTone(T_Qor_MSSession hThis);

// ---- Session-layer events and the update step
// Registers the session's listener on its session-layer session.
T_Qor_Status Qor_MSSessionListen(T_Qor_MSSession hSession);
// The session layer's session is gone (termination kind of the session
// layer; its final response read where it has one): the services end and
// the session goes once the caller's lock is released.
T_Qor_Status Qor_MSSessionTerminated(T_Qor_MSSession hThis, T_Qor_Int32 eTermination);
// Hands the session layer the work the services left: the INVITE of a
// starting outgoing session, media removals. Recorded (and success) while
// another operation runs.
T_Qor_Status Qor_MSSessionUpdate(T_Qor_MSSession hSession);
// The outgoing INVITE: parties, identities, flags, headers, then the start.
T_Qor_Status Qor_MSSessionSendInvite(T_Qor_MSSession hSession);
// The identity we present: the one a service preferred, else the local URI
// by its scheme (sip or sips, tel; none for another).
T_Qor_Status Qor_MSSessionPresentIdentity(T_Qor_MSSession hSession);
// The header values the services set, onto the session layer's requests.
T_Qor_Status Qor_MSSessionAddLocalHeaders(T_Qor_MSSession hSession);

// ---- Services and media (callers hold the session lock where it says hThis)
T_Qor_Status Qor_MSSessionAddService(T_Qor_MSSession hSession, T_Qor_MSSessionStateMachine hMachine,
                                     T_Qor_UInt32* puiId);
// Takes the service out; its media leave the next offer. The last service
// to leave hangs the session up (or, never started, lets it go 10 ms later).
T_Qor_Status Qor_MSSessionRemoveService(T_Qor_MSSession hSession, T_Qor_UInt32 uiId,
                                        T_Qor_MSSessionStateMachine hMachine);
T_Qor_Status Qor_MSSessionHasService(T_Qor_MSSession hSession, T_Qor_MSSessionStateMachine hMachine,
                                     T_Qor_Bool* pbFound);
T_Qor_Status Qor_MSSessionGetServiceCount(T_Qor_MSSession hSession, T_Qor_UInt32* puiCount);
// The slots gathered for the next service, handed over and freed here.
T_Qor_Status Qor_MSSessionMoveSlots(T_Qor_MSSession hSession, T_Qor_MSSlotMap* pSlots);
T_Qor_Status Qor_MSSessionMakeDue(T_Qor_MSSession hThis, T_Qor_MSSessionStateMachine hMachine);
// Queues the event to the service of the medium (none: nothing) and makes it due.
T_Qor_Status Qor_MSSessionQueueEvent(T_Qor_MSSession hThis, T_Qor_UInt8 ucMediaIndex,
                                     T_Qor_Int32 eEvent, T_Qor_UserData pData);
// The final SIP status and reason of the session layer's session, where it has them.
void Qor_MSSessionReadFinalResponse(T_Qor_MSSession hThis);
// Hands every due service its events with the session's final response.
T_Qor_Status Qor_MSSessionRunServiceEvents(T_Qor_MSSession hThis);
void Qor_MSSessionEndEveryService(T_Qor_MSSession hThis, T_Qor_Int32 eReason);
// Ends those of the given services the session still holds; the others of
// the session go on.
void Qor_MSSessionEndSome(T_Qor_MSSession hThis, const T_Qor_MSSessionStateMachine* phServices,
                          T_Qor_UInt32 uiCount, T_Qor_Int32 eReason);
// Whether a new request from hLocal to hRemote may join this session: it is
// connected, not marked "never share", the privacy fits (an incoming
// session whose caller hid itself never; an outgoing one without privacy
// not for a request asking for it), the local party is ours and the remote
// party the peer (by its asserted identity or the session's contact).
bool Qor_MSSessionMatchesContacts(T_Qor_MSSession hSession, T_Qor_Contact hLocal,
                                  T_Qor_Contact hRemote, T_Qor_Bool bPrivacy);
// Whether the session carries IM: its Accept-Contact (sent by an outgoing
// session, received by an incoming one) holds "+g.oma.sip-im".
bool Qor_MSSessionIsImSession(T_Qor_MSSession hSession);
// Whether the service kind runs on the session's line.
bool Qor_MSSessionKindEnabled(T_Qor_MSSession hThis, T_Qor_UInt32 eKind);
// A medium's kind and direction: the peer's where its SDP has the medium,
// none (0) where our side of it is refused (port 0).
T_Qor_Status Qor_MSSessionGetMedium(T_Qor_MSSession hThis, T_Qor_UInt8 ucMediaIndex,
                                    T_Qor_UInt32* peKind, T_Qor_UInt32* peDirection);
// Media marked for removal leave the next offer (port 0).
T_Qor_Status Qor_MSSessionApplyMediaRemovals(T_Qor_MSSession hThis);
// The manager's stop: every service ends (reason 12) and the session goes.
T_Qor_Status Qor_MSSessionStop(T_Qor_MSSession hSession, T_Qor_MSManager hMSManager);

#endif
