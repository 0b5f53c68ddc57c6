// The session manager: INVITE sessions from the first INVITE to the end of
// the dialog, each on one SIP call of the SIP adapter, with option tags,
// reliable provisional responses, UPDATE, session timer, QoS preconditions
// with bearer reservation, early media and modification. One manager per
// process, made by the online procedure once the SIP adapter runs. Its lock
// is the ServiceManager mutex; each session has a lock of its own, always
// taken after that mutex. Listeners are called synchronously with the
// session lock held; a listener may destroy its own session, which then
// happens when the notification ends (the notifying code answers 24).
// Operations answer status words; module 141.
#ifndef QOR_SESSION_MANAGER_H
#define QOR_SESSION_MANAGER_H

#include "qor_string.h"
#include "qor_types.h"
#include "qor_vector.h"

typedef struct T_Qor_SessionManager* T_Qor_HSessionManager;
typedef struct T_Qor_Session* T_Qor_HSession;
typedef struct T_Qor_CallInfo* T_Qor_HCallInfo;  // the session's call information
typedef struct T_Qor_SipCall* T_Qor_HSipCall;
typedef struct T_Qor_SipMessage* T_Qor_HSipMessage;

enum e_Qor_SessionState : T_Qor_Int32 {
  e_Qor_SessionState_Idle = 0,
  e_Qor_SessionState_Connecting = 1,
  e_Qor_SessionState_Retrying = 2,
  e_Qor_SessionState_Reserving = 3,
  e_Qor_SessionState_Cancelling = 4,
  e_Qor_SessionState_Ringing = 5,
  e_Qor_SessionState_Inviting = 6,
  e_Qor_SessionState_Rejecting = 7,
  e_Qor_SessionState_Proceeding = 8,
  e_Qor_SessionState_Accepting = 9,
  e_Qor_SessionState_RemoteAccepted = 10,
  e_Qor_SessionState_LocalAccepted = 11,
  e_Qor_SessionState_Connected = 12,
  e_Qor_SessionState_LocalModifying = 13,
  e_Qor_SessionState_RemoteModifying = 14,
  e_Qor_SessionState_Disconnecting = 15,
  e_Qor_SessionState_Disconnected = 16,
};
const char* Qor_SessionManagerStateName(T_Qor_Int32 eState);  // "Idle" .. "Disconnected"

// Why a session ended (slot 13).
enum e_Qor_SessionEndReason : T_Qor_Int32 {
  e_Qor_SessionEnd_None = 0,            // not set, or a local processing failure
  e_Qor_SessionEnd_LocalCancel = 1,     // cancelled here before an answer
  e_Qor_SessionEnd_RemoteCancel = 2,    // cancelled by the peer
  e_Qor_SessionEnd_Local = 3,           // ended or refused here
  e_Qor_SessionEnd_Remote = 4,          // ended or refused by the peer
  e_Qor_SessionEnd_Timeout = 5,         // session expired
  e_Qor_SessionEnd_TransportError = 6,  // a transaction in the dialog or the transport failed
  e_Qor_SessionEnd_NoBearer = 7,        // bearer reservation failed before the INVITE
};

// Dialog states reported to dialog listeners (dialog event package).
enum e_Qor_SessionDialogState : T_Qor_Int32 {
  e_Qor_SessionDialog_None = 0,
  e_Qor_SessionDialog_Trying = 1,
  e_Qor_SessionDialog_Proceeding = 2,
  e_Qor_SessionDialog_Early = 3,
  e_Qor_SessionDialog_Confirmed = 4,
  e_Qor_SessionDialog_Terminated = 5,
};

// One media of a modification: how it differs from the agreed SDP and
// whether it is accepted (preset 1).
struct T_Qor_SessionMediaDecision {
  T_Qor_UInt8 ucMediaIndex;
  T_Qor_UInt16 usChangeMark;  // 2: a media beyond the previous count
  T_Qor_UInt8 bAccept;
};

// A session's listener: seventeen slots, each with the user pointer first;
// a null slot is skipped, a failing one only reported.
struct T_Qor_SessionListener {
  // 0: a 503 with Retry-After; clear *pbRetry to refuse the retry.
  T_Qor_Status (*fnRetryAfter)(T_Qor_UserData, T_Qor_HSession, T_Qor_UInt32 uiSeconds,
                               T_Qor_UInt8* pbRetry);
  // 1: the first response of an outgoing INVITE; the peer is known.
  T_Qor_Status (*fnRemoteParty)(T_Qor_UserData, T_Qor_HSession);
  // 2: media of a response or in-dialog request applied; the flags tell
  // whether captured headers and bodies wait in the call information.
  T_Qor_Status (*fnMediaApplied)(T_Qor_UserData, T_Qor_HSession, T_Qor_UInt8 bHeaders,
                                 T_Qor_UInt8 bBodies);
  // 3: media of a received SDP changed; clear *pbKeep to refuse them.
  T_Qor_Status (*fnMediaChanged)(T_Qor_UserData, T_Qor_HSession, const T_Qor_UInt8* pIndexes,
                                 T_Qor_UInt8 ucCount, T_Qor_UInt8* pbKeep);
  // 4: the session's resources are ready.
  T_Qor_Status (*fnResourcesReady)(T_Qor_UserData, T_Qor_HSession);
  // 5: 180 received.
  T_Qor_Status (*fnRinging)(T_Qor_UserData, T_Qor_HSession, T_Qor_UInt8 bHeaders,
                            T_Qor_UInt8 bBodies, T_Qor_UInt8 bEarlyMedia);
  // 6: an incoming session starts alerting.
  T_Qor_Status (*fnAlerting)(T_Qor_UserData, T_Qor_HSession);
  // 7: Connected after the initial INVITE.
  T_Qor_Status (*fnConnected)(T_Qor_UserData, T_Qor_HSession, T_Qor_UInt8 bHeaders,
                              T_Qor_UInt8 bBodies);
  // 8: the bearer of a media changed.
  T_Qor_Status (*fnBearerChanged)(T_Qor_UserData, T_Qor_HSession, T_Qor_UInt8 ucMediaIndex);
  // 9: the peer offers a modification; answer with Qor_SessionManagerAcceptModification.
  T_Qor_Status (*fnModifyOffered)(T_Qor_UserData, T_Qor_HSession, T_Qor_UInt8 bFlag,
                                  T_Qor_UInt8 bGroupsChanged, T_Qor_SessionMediaDecision* pDecisions,
                                  T_Qor_UInt8 ucCount);
  // 10: a modification ended: 10 success, 11 refused, 16 preconditions, 82 no resources.
  T_Qor_Status (*fnModifyResult)(T_Qor_UserData, T_Qor_HSession, T_Qor_Status usResult,
                                 T_Qor_UInt16 usStatusCode, T_Qor_HString hReason,
                                 T_Qor_SessionMediaDecision* pDecisions, T_Qor_UInt8 ucCount);
  // 11: OPTIONS in the dialog; the listener may create the answer's message.
  T_Qor_Status (*fnOptions)(T_Qor_UserData, T_Qor_HSession, T_Qor_HSipMessage hRequest,
                            T_Qor_HSipMessage* phAnswer);
  // 12: the answer to an OPTIONS sent in the dialog.
  T_Qor_Status (*fnOptionsAnswer)(T_Qor_UserData, T_Qor_HSession, T_Qor_HSipMessage hResponse);
  // 13: the session ended (e_Qor_SessionEndReason).
  T_Qor_Status (*fnEnded)(T_Qor_UserData, T_Qor_HSession, T_Qor_Int32 eEndReason);
  // 14: a redirection was followed and the new INVITE sent, or a 181 came
  // (then the final response reads 181 until the final one).
  T_Qor_Status (*fnRedirected)(T_Qor_UserData, T_Qor_HSession);
  // 15: the outgoing session's bearer reservation is complete.
  T_Qor_Status (*fnReserved)(T_Qor_UserData, T_Qor_HSession);
  // 16: never called.
  T_Qor_Status (*fnReserved16)(T_Qor_UserData);
};

// An incoming-session handler's decision on a new INVITE: set *pbAccept to
// take it; or leave it 0 and set *pusStatus above 202 to refuse at once.
// *pbAutoAnswer answers without ringing.
typedef T_Qor_Status (*T_Qor_SessionIncomingFn)(T_Qor_UserData, T_Qor_HSession,
                                                T_Qor_UInt8* pbAutoAnswer,
                                                T_Qor_UInt8* pbHandlerFlag,
                                                T_Qor_UInt8* pbAccept, T_Qor_UInt16* pusStatus);
// Per media entry of an accepted INVITE: keep it (*pbAccept) and a format choice (0 none).
typedef T_Qor_Status (*T_Qor_SessionMediaDecisionFn)(T_Qor_UserData, T_Qor_HSession,
                                                     T_Qor_UInt8 ucMediaIndex,
                                                     T_Qor_UInt8* pucFormatChoice,
                                                     T_Qor_UInt8* pbAccept);
// A handler's header filter; fnCompare (optional) replaces the
// case-insensitive comparison of the whole value.
struct T_Qor_SessionHeaderFilter {
  T_Qor_HString hName;
  T_Qor_HString hValue;
  T_Qor_UInt32 uiReserved;
  T_Qor_Status (*fnCompare)(T_Qor_HString hName, T_Qor_HString hExpected, T_Qor_HString hReceived,
                            T_Qor_UInt8* pbMatch);
};
// A dialog listener, after every change of a session's dialog state.
typedef void (*T_Qor_SessionDialogStateFn)(T_Qor_UserData, T_Qor_HSession, T_Qor_Int32 eDialogState,
                                           T_Qor_Int32 eEndReason);

// ---- Manager -------------------------------------------------------------------------
T_Qor_Status Qor_SessionManagerCreate(T_Qor_HSessionManager* phManager);
void Qor_SessionManagerDestroy(T_Qor_HSessionManager* phManager);  // destroys remaining sessions
T_Qor_Status Qor_SessionManagerGetInstance(T_Qor_HSessionManager* phManager);  // 24 without one
// Reads without the manager lock (14 without a manager).
T_Qor_Status Qor_SessionManagerGetSessionCount(T_Qor_UInt32* puiCount);
T_Qor_Status Qor_SessionManagerGetSessionAt(T_Qor_UInt32 uiIndex, T_Qor_HSession* phSession);
T_Qor_Status Qor_SessionManagerCountLineSessions(T_Qor_UInt8 ucLineIndex, T_Qor_UInt32* puiCount);
T_Qor_Status Qor_SessionManagerFindSessionByCall(T_Qor_HSipCall hSipCall,
                                                 T_Qor_HSession* phSession);  // 30 none
T_Qor_Status Qor_SessionManagerIsSessionAlive(T_Qor_HSession hSession);     // 10 or 24

// Incoming-session handlers: without filters a handler takes every INVITE
// and is asked after those with filters. Header names: headers of the
// INVITE that the session keeps for the handler. 26 for an unknown id.
T_Qor_Status Qor_SessionManagerRegisterHandler(T_Qor_HSessionManager hManager,
                                               T_Qor_SessionIncomingFn fnIncomingSession,
                                               T_Qor_Vector hFilters,  // of T_Qor_SessionHeaderFilter*
                                               const T_Qor_HString* phHeaderNames,
                                               T_Qor_UInt8 ucHeaderNameCount,
                                               T_Qor_UserData pUserData, T_Qor_UInt16* pusHandlerId);
T_Qor_Status Qor_SessionManagerRegisterHandlerFull(
    T_Qor_HSessionManager hManager, T_Qor_SessionIncomingFn fnIncomingSession,
    T_Qor_SessionMediaDecisionFn fnMediaDecision, T_Qor_Vector hFilters,
    const T_Qor_HString* phHeaderNames, T_Qor_UInt8 ucHeaderNameCount, T_Qor_UserData pUserData,
    T_Qor_UInt16* pusHandlerId);
T_Qor_Status Qor_SessionManagerUnregisterHandler(T_Qor_HSessionManager hManager,
                                                 T_Qor_UInt16 usHandlerId);
T_Qor_Status Qor_SessionManagerAddDialogListener(T_Qor_SessionDialogStateFn fnDialogState,
                                                 T_Qor_UserData pUserData, T_Qor_UInt16* pusId);
T_Qor_Status Qor_SessionManagerRemoveDialogListener(T_Qor_UInt16 usId);

// ---- Sessions ----------------------------------------------------------------------
// 14 when hManager is not the process-wide manager.
T_Qor_Status Qor_SessionManagerCreateSession(T_Qor_HSessionManager hManager,
                                             T_Qor_UInt8 ucLineIndex, T_Qor_HSession* phSession);
// Now, or when the running notification of the session ends.
void Qor_SessionManagerDestroySession(T_Qor_HSession* phSession);
// The ServiceManager mutex and then the session lock (24 for a session gone).
T_Qor_Status Qor_SessionManagerLockSession(T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerUnlockSession(T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerGetCallInfo(T_Qor_HSession hSession, T_Qor_HCallInfo* phCallInfo);
T_Qor_Status Qor_SessionManagerGetLineIndex(T_Qor_HSession hSession, T_Qor_UInt8* pucLineIndex);
T_Qor_Status Qor_SessionManagerGetState(T_Qor_HSession hSession, T_Qor_Int32* peState);
T_Qor_Status Qor_SessionManagerGetSipCall(T_Qor_HSession hSession, T_Qor_HSipCall* phSipCall);
T_Qor_Status Qor_SessionManagerAddListener(T_Qor_HSession hSession, T_Qor_UserData pUserData,
                                           const T_Qor_SessionListener* pListener,
                                           T_Qor_UInt16* pusListenerId);
T_Qor_Status Qor_SessionManagerRemoveListener(T_Qor_HSession hSession, T_Qor_UInt16 usListenerId);
// Tags and Call-ID stay owned by the SIP call.
T_Qor_Status Qor_SessionManagerGetDialogInfo(T_Qor_HSession hSession, T_Qor_HString* phLocalTag,
                                             T_Qor_HString* phRemoteTag, T_Qor_HString* phCallId,
                                             T_Qor_Int32* peDialogState);
// For an incoming session with Replaces: the session whose dialog it names;
// *peMatch 1 confirmed, 2 accepted, 3 early, 4 terminating, 0 none.
T_Qor_Status Qor_SessionManagerFindReplacedSession(T_Qor_HSession hSession, T_Qor_Int32* peMatch,
                                                   T_Qor_HSession* phReplaced);

// ---- Driving a session -------------------------------------------------------------
// Starts an outgoing session in state Idle (public media addresses first, then the INVITE).
T_Qor_Status Qor_SessionManagerStart(T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerAccept(T_Qor_HSession hSession);  // Accepting only
// Inviting or Accepting; 301 to 699 (22 otherwise); hReason may be null.
T_Qor_Status Qor_SessionManagerReject(T_Qor_HSession hSession, T_Qor_UInt16 usStatusCode,
                                      T_Qor_HString hReason);
T_Qor_Status Qor_SessionManagerDecline(T_Qor_HSession hSession);  // 603
T_Qor_Status Qor_SessionManagerDisconnect(T_Qor_HSession hSession);
// A local modification of a Connected session after its media entries changed.
T_Qor_Status Qor_SessionManagerModify(T_Qor_HSession hSession);
// The owner's decisions on a remote modification (state RemoteModifying).
T_Qor_Status Qor_SessionManagerAcceptModification(T_Qor_HSession hSession,
                                                  T_Qor_SessionMediaDecision** ppDecisions,
                                                  T_Qor_UInt8 ucCount);

#endif
