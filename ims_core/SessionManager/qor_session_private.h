// Records of the session manager, shared by its source files: the manager,
// its incoming-session handlers and the session with its flags.
#ifndef QOR_SESSION_PRIVATE_H
#define QOR_SESSION_PRIVATE_H

#include "qor_bearer_manager.h"
#include "qor_configuration_provider.h"
#include "qor_event_container.h"
#include "qor_mutex.h"
#include "qor_reg_security.h"
#include "qor_sdp_provider.h"
#include "qor_service_manager.h"
#include "qor_session_manager.h"
#include "qor_sip_adapter.h"
#include "qor_sip_call.h"
#include "qor_timer.h"
#include "qor_vector.h"

constexpr T_Qor_UInt16 kQorSessionModule = 141;
constexpr T_Qor_Status kQorSessionOk = e_Qor_Status_Success;

// Precondition modes of a session.
enum e_Qor_SessionMode : T_Qor_Int32 {
  e_Qor_SessionMode_Ietf = 0,     // no preconditions
  e_Qor_SessionMode_Rel5 = 1,     // "3GPP_REL5": precondition required
  e_Qor_SessionMode_Rel6 = 2,     // "3GPP_REL6": precondition supported
};
const char* Qor_SessionManagerModeName(T_Qor_Int32 eMode);  // "IETF", "3GPP_REL5", "3GPP_REL6"

// Reservation progress of a session.
enum e_Qor_SessionQosState : T_Qor_Int32 {
  e_Qor_SessionQos_None = 0,
  e_Qor_SessionQos_Requested = 1,
  e_Qor_SessionQos_Reserved = 2,
};

// Early media: not wanted, wanted, "supported" sent, authorised by the peer.
enum e_Qor_SessionEarlyMedia : T_Qor_UInt8 {
  e_Qor_SessionEarlyMedia_None = 0,
  e_Qor_SessionEarlyMedia_Wanted = 1,
  e_Qor_SessionEarlyMedia_Requested = 2,
  e_Qor_SessionEarlyMedia_Authorised = 3,
};

// Header ids in which the peer listed an option tag.
constexpr T_Qor_Int32 kQorSessionTagInRequire = 12;
constexpr T_Qor_Int32 kQorSessionTagInSupported = 21;
constexpr T_Qor_Int32 kQorSessionTagAbsent = -1;

// The step run once the public media addresses are known.
typedef T_Qor_Status (*T_Qor_SessionStep)(T_Qor_HSession hSession);

struct T_Qor_SessionManager {
  T_Qor_Mutex hMutex;                    // the ServiceManager mutex, not owned
  T_Qor_HSipAdapter hSipAdapter;
  T_Qor_ConfigurationProvider hConfigurationProvider;
  T_Qor_Vector hSessions;                // of T_Qor_Session*, in order of creation
  T_Qor_Vector hHandlers;                // of T_Qor_SessionHandler*; catch-alls first
  T_Qor_UInt16 usHandlerCounter;
  T_Qor_UInt16 usSipListenerId;
  T_Qor_EventContainer hDialogListeners;  // records of one T_Qor_SessionDialogStateFn
};

struct T_Qor_SessionHandler {
  T_Qor_Vector hFilters;  // of T_Qor_SessionHeaderFilter*, owned
  T_Qor_SessionIncomingFn fnIncomingSession;
  T_Qor_UserData pUserData;
  T_Qor_HString* phHeaderNames;  // owned copies
  T_Qor_UInt8 ucHeaderNameCount;
  T_Qor_UInt16 usHandlerId;
  T_Qor_SessionMediaDecisionFn fnMediaDecision;  // may be null
};

struct T_Qor_Session {
  T_Qor_HSessionManager hManager;
  T_Qor_RegProvider hRegProvider;
  T_Qor_SdpProvider hSdpProvider;
  T_Qor_BearerManager hBearerManager;
  T_Qor_SecAgree hSecurityAgreement;  // not owned; only with a Security-Verify value
  T_Qor_Timer hTimer;                 // accept delay, retries, modification end
  T_Qor_Mutex hMutex;                 // the session lock
  T_Qor_HSipCall hSipCall;            // owned
  T_Qor_UInt16 usObserverId;
  T_Qor_HCallInfo hCallInfo;          // owned
  T_Qor_EventContainer hListeners;    // copies of T_Qor_SessionListener
  T_Qor_Int32 eState;                 // e_Qor_SessionState
  T_Qor_Int32 ePrevState;
  T_Qor_UInt8 bIdentityNotified;
  T_Qor_UInt8 bPreconditions;         // [1]
  T_Qor_Int32 iReplacesTag;           // [21]
  T_Qor_Int32 i100relTag;             // [21]
  T_Qor_UInt8 bUpdateAfterPrack;
  T_Qor_UInt8 bLocalQosMet;
  T_Qor_UInt8 bRemoteQosMet;
  T_Qor_UInt8 bReserveQos;
  T_Qor_UInt8 bQosHeld;
  T_Qor_Int32 eQosState;              // e_Qor_SessionQosState
  T_Qor_UInt8 bAnswerPending;
  T_Qor_HString hMediaAuthorization;
  T_Qor_UInt8 bModifyPending;
  T_Qor_UInt8 bModifyAfterAck;        // the owner's change waits for the ACK of our 2xx
  T_Qor_UInt8 bInitialTransaction;    // [1]
  T_Qor_UInt8 ucMediaResolved;
  T_Qor_UInt8 bRemoteModifyByInvite;  // [1]
  T_Qor_UInt8 bInCallback;
  T_Qor_UInt8 bDestroyPending;
  T_Qor_Int32 eEndReason;             // e_Qor_SessionEndReason
  T_Qor_SessionMediaDecision** ppMediaDecisions;  // owned
  T_Qor_UInt8 ucMediaDecisionCount;
  T_Qor_Int32 eMode;                  // e_Qor_SessionMode [2]
  T_Qor_UInt8 bResourcesNotify;
  T_Qor_UInt8 bOfferPending;
  T_Qor_UInt8 bSetupUpdatePending;    // the pending offer is our set-up UPDATE's, not the INVITE's
  T_Qor_HString hReplaces;
  T_Qor_UInt8 ucLineIndex;
  T_Qor_UInt8 ucMediaToResolve;
  T_Qor_SessionStep fnAfterResolve;
  T_Qor_Int32 eDialogState;           // e_Qor_SessionDialogState
  T_Qor_UInt8 bModifyAnswered;
  T_Qor_HString hForwardHistory;
  T_Qor_UInt8 eEarlyMedia;            // e_Qor_SessionEarlyMedia
  // Bounds on what a peer can make a session repeat.
  T_Qor_UInt8 ucRetries503;
  T_Qor_UInt8 ucRedirections;
  T_Qor_UInt8 ucReoffers488;
  T_Qor_UInt8 bPreconditionsRefused;  // a 420 refused them: the INVITE went again without
  T_Qor_UInt32 uiMinSE;               // the Min-SE a 422 asked for; 0 none
  T_Qor_Vector hTriedTargets;         // of T_Qor_HString: request URIs already tried
  // The media binding lookup in flight: its generation (late answers of an
  // older lookup are dropped), whether the RTCP port is asked, and its bound.
  T_Qor_UInt32 uiResolveGeneration;
  T_Qor_UInt8 bResolveRtcp;
  T_Qor_Timer hResolveTimer;
};

// ---- Steps shared by the session manager's files ----------------------------------------
// Entry of every operation and callback: the ServiceManager mutex, then the
// session lock; on the way out the session lock is released only while the
// session still lives (a destruction inside released it already).
class QorSessionGuard {
 public:
  explicit QorSessionGuard(T_Qor_HSession hSession);
  ~QorSessionGuard();
  QorSessionGuard(const QorSessionGuard&) = delete;
  QorSessionGuard& operator=(const QorSessionGuard&) = delete;
  T_Qor_Status Status() const { return m_status; }

 private:
  T_Qor_HSession m_hSession;
  T_Qor_Mutex m_hManagerMutex = nullptr;
  T_Qor_Status m_status;
};
T_Qor_Mutex QorSessionManagerMutex();  // the ServiceManager mutex, null without a manager
T_Qor_Status QorSessionReport(T_Qor_UInt16 usLine, T_Qor_UInt16 usFunction, T_Qor_Status status);
#define QOR_SESSION_FAIL(function, status) \
  QorSessionReport(static_cast<T_Qor_UInt16>(__LINE__), (function), (status))
void QorSessionCleanupFailure(T_Qor_Status status);  // reported one level lower, changes nothing

// State and notification.
void QorSessionSetState(T_Qor_HSession hSession, T_Qor_Int32 eState);
T_Qor_Status Qor_SessionManagerSetDialogState(T_Qor_HSession hSession, T_Qor_Int32 eDialogState);
T_Qor_Status Qor_SessionManagerNotifyListeners(T_Qor_HSession* phSession,
                                               T_Qor_EventDispatch fnDispatcher, void* pArg);
// One listener event: the slot and its arguments (unused ones zero).
struct T_Qor_SessionEvent {
  T_Qor_Int32 iSlot;
  T_Qor_HSession hSession;
  T_Qor_UInt32 uiValue;  // slot 0 seconds, slot 8 media index
  T_Qor_UInt8 bFlag1;    // slots 2, 5, 7 headers; slot 9 flag
  T_Qor_UInt8 bFlag2;    // slots 2, 5, 7 bodies; slot 9 groups changed
  T_Qor_UInt8 bKeep;     // slot 0 retry, slot 3 keep
  const T_Qor_UInt8* pIndexes;
  T_Qor_UInt8 ucCount;
  T_Qor_Status usResult;
  T_Qor_UInt16 usStatusCode;
  T_Qor_HString hReason;
  T_Qor_SessionMediaDecision* pDecisions;
  T_Qor_HSipMessage hMessage;
  T_Qor_HSipMessage* phAnswer;
};
// Calls the event's slot of every listener; 24 when the session was destroyed meanwhile.
T_Qor_Status QorSessionNotify(T_Qor_HSession* phSession, T_Qor_SessionEvent* pEvent);
T_Qor_Status QorSessionNotifySlot(T_Qor_HSession* phSession, T_Qor_Int32 iSlot);
T_Qor_Status Qor_SessionManagerReportRemoteParty(T_Qor_HSession* phSession,
                                                 T_Qor_HSipMessage hMessage);
// iSlot 2 or 5, or -1 to collect only.
T_Qor_Status Qor_SessionManagerDeliverCaptured(T_Qor_HSession* phSession,
                                               T_Qor_HSipMessage hMessage, T_Qor_Int32 iSlot);
T_Qor_Status Qor_SessionManagerOfferMediaChange(T_Qor_HSession* phSession, T_Qor_UInt8* pbKeep);
void QorSessionEnd(T_Qor_HSession* phSession, T_Qor_Int32 eReason);  // Disconnected, slot 13

// Message content.
T_Qor_Status Qor_SessionManagerDecorateMessage(T_Qor_HSession hSession, T_Qor_HSipMessage hMessage,
                                               T_Qor_Bool bFreeBodies, T_Qor_Bool bIsRequest,
                                               T_Qor_Int32 iKind);
T_Qor_Status Qor_SessionManagerReadOptionTags(T_Qor_HSession hSession, T_Qor_HSipMessage hMessage);
T_Qor_Status Qor_SessionManagerRefreshFromMessage(T_Qor_HSession hSession,
                                                  T_Qor_HSipMessage hMessage);
T_Qor_Status Qor_SessionManagerGetUnsupportedTags(T_Qor_HString* phResult,
                                                  T_Qor_HSipMessage hInvite);
T_Qor_Status Qor_SessionManagerReadEarlyMedia(T_Qor_HSipMessage hMessage, T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerBuildGeolocation(T_Qor_HSession hSession, T_Qor_HString* phName,
                                                T_Qor_HString* phValue, T_Qor_HSipBody* phBody);
T_Qor_Status Qor_SessionManagerSendFinalResponse(T_Qor_HSession hSession, T_Qor_Int32 iKind,
                                                 T_Qor_UInt16 usStatusCode, T_Qor_UInt16 usWarnCode);
T_Qor_Status Qor_SessionManagerGetSessionTimerConfig(T_Qor_HSession hSession,
                                                     T_Qor_UInt16* pusMinSE,
                                                     T_Qor_UInt16* pusSessionExpires);

// SDP bodies and senders.
T_Qor_Status Qor_SessionManagerGetSdpBody(T_Qor_HSipMessage hMessage, char** ppText,
                                          T_Qor_UInt16* pusLength);
T_Qor_Status Qor_SessionManagerParseRemoteSdp(T_Qor_HSipMessage hMessage, T_Qor_SdpContext hSdp,
                                              T_Qor_UInt32* peReason);
T_Qor_Status Qor_SessionManagerAttachLocalSdp(T_Qor_HSession hSession, T_Qor_HSipMessage hMessage);
T_Qor_Status Qor_SessionManagerSendSessionProgress(T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerSendRinging(T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerSendInviteOk(T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerSendByeOk(T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerSendReinvite(T_Qor_HSession hSession, T_Qor_Bool bWithSdp);
T_Qor_Status Qor_SessionManagerSendPrack(T_Qor_HSession hSession, T_Qor_Bool bWithSdp);
T_Qor_Status Qor_SessionManagerSendUpdate(T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerSendBye(T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerSendCancel(T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerSendAck(T_Qor_HSession hSession);
// A 200 to a PRACK or UPDATE (answers the pending request of that kind).
T_Qor_Status QorSessionSendOk(T_Qor_HSession hSession, T_Qor_Int32 iKind, T_Qor_Bool bWithSdp);

// Outgoing set-up and the observer.
T_Qor_Status Qor_SessionManagerSendInitialInvite(T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerResolveMediaAddresses(T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerCheckBearers(T_Qor_HSession hSession);
extern const T_Qor_SipCallObserver kQorSessionCallObserver;
T_Qor_Status QorSessionOnFinalResponse(T_Qor_HSession* phSession, T_Qor_Int32 iKind,
                                       T_Qor_HSipMessage hResponse);
void QorSessionCancelSetup(T_Qor_HSession hSession);
T_Qor_Status QorSessionGetNatType(T_Qor_HSession hSession, T_Qor_Int32* peNatType);
T_Qor_Bool QorSessionNatNeedsNoLookup(T_Qor_Int32 eNatType);  // 4 and 5
// Runs fnStep once the public addresses of the media are known: at once
// when the line's NAT needs no lookup or no media is new (bAll: every media
// counts as new), else after the lookups.
T_Qor_Status QorSessionResolveThen(T_Qor_HSession hSession, T_Qor_SessionStep fnStep, T_Qor_Bool bAll);
T_Qor_Status QorSessionStoreFinal(T_Qor_HSession hSession, T_Qor_HSipMessage hResponse);

// Modification and ending.
T_Qor_Status Qor_SessionManagerSendModification(T_Qor_HSession hSession);
// The ACK of our 2xx arrived: a change the owner asked for before it goes now.
void QorSessionModifyAfterAck(T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerAnswerModification(T_Qor_HSession hSession);
void Qor_SessionManagerOnModifyResult(T_Qor_HSession hSession, T_Qor_Status iResult);
T_Qor_Status Qor_SessionManagerOnRemoteModify(T_Qor_HSession* phSession, T_Qor_HSipMessage hRequest);
// Whether a re-INVITE of the peer's is still waiting for our final answer.
bool QorSessionReinviteOpen(T_Qor_HSession hSession);
T_Qor_Status QorSessionOnModifyResponse(T_Qor_HSession* phSession, T_Qor_Int32 iKind,
                                        T_Qor_HSipMessage hResponse);
void QorSessionReleaseBearers(T_Qor_HSession hSession);
void QorSessionFreeDecisions(T_Qor_HSession hSession);
// The pending media decisions as one array for a listener (Qor_Free it); null when none.
T_Qor_SessionMediaDecision* QorSessionFlatDecisions(T_Qor_HSession hSession);
// Slot 9 with the pending decisions (bGroupsChanged: the offer's media groups differ).
T_Qor_Status QorSessionNotifyOffered(T_Qor_HSession* phSession, T_Qor_UInt8 bGroupsChanged);
void QorSessionRestoreAgreed(T_Qor_HSession hSession);
T_Qor_Status QorSessionStartTimer(T_Qor_HSession hSession, T_Qor_TimerCallback fn, T_Qor_UInt32 ms);

// Incoming side.
void Qor_SessionManagerOnIncomingInvite(T_Qor_UserData pManager, void* hSipCall,
                                        T_Qor_HSipMessage hInvite);
T_Qor_Status Qor_SessionManagerStartIncoming(T_Qor_HSession* phSession, T_Qor_HSipMessage hInvite);
T_Qor_Status Qor_SessionManagerContinueIncoming(T_Qor_HSession hSession);
T_Qor_Status Qor_SessionManagerOnCancel(T_Qor_HSession* phSession);
T_Qor_Status Qor_SessionManagerOnBye(T_Qor_HSession* phSession);
T_Qor_Status Qor_SessionManagerOnOptions(T_Qor_HSession* phSession, T_Qor_HSipMessage hRequest);

// Preconditions and bearers.
T_Qor_Status Qor_SessionManagerArePreconditionsMet(T_Qor_SdpContext hSdp, T_Qor_Bool bLocal,
                                                   T_Qor_Bool* pbMet);
T_Qor_Status Qor_SessionManagerHasNoUsableMedia(T_Qor_Bool* pbNone, T_Qor_SdpContext hSdp);
// The agreed SDP has no line left to carry a voice (every line refused).
bool QorSessionAnswerUnusable(T_Qor_HSession h);
T_Qor_Status QorSessionReserve(T_Qor_HSession hSession, T_Qor_QosResultFunction fnResult,
                               T_Qor_Bool bUpdate);
void Qor_SessionManagerOnIncomingReservation(T_Qor_QosSession, T_Qor_UserData,
                                             const T_Qor_QosMediaResult*, T_Qor_UInt8, T_Qor_Status);
void Qor_SessionManagerOnModifyReservation(T_Qor_QosSession, T_Qor_UserData,
                                           const T_Qor_QosMediaResult*, T_Qor_UInt8, T_Qor_Status);
void Qor_SessionManagerOnInviteReservation(T_Qor_QosSession, T_Qor_UserData,
                                           const T_Qor_QosMediaResult*, T_Qor_UInt8, T_Qor_Status);
void Qor_SessionManagerOnEarlyReservation(T_Qor_QosSession, T_Qor_UserData,
                                          const T_Qor_QosMediaResult*, T_Qor_UInt8, T_Qor_Status);
void Qor_SessionManagerOnReinviteReservation(T_Qor_QosSession, T_Qor_UserData,
                                             const T_Qor_QosMediaResult*, T_Qor_UInt8, T_Qor_Status);
void Qor_SessionManagerOnResponseReservation(T_Qor_QosSession, T_Qor_UserData,
                                             const T_Qor_QosMediaResult*, T_Qor_UInt8, T_Qor_Status);
T_Qor_Status Qor_SessionManagerOnPrack(T_Qor_HSipMessage hPrack, T_Qor_HSession* phSession);
T_Qor_Status Qor_SessionManagerAnswerPrack(T_Qor_HSession* phSession, T_Qor_Bool bWithSdp);
T_Qor_Status Qor_SessionManagerOnEarlyUpdate(T_Qor_HSipMessage hUpdate, T_Qor_HSession* phSession);
T_Qor_Status Qor_SessionManagerAnswerUpdate(T_Qor_HSession* phSession);
T_Qor_Status Qor_SessionManagerOnAck(T_Qor_HSipMessage hAck, T_Qor_HSession* phSession);


#endif
