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
  T_Qor_UInt32 uiMinSE;               // the Min-SE a 422 asked for; 0 none
  T_Qor_Vector hTriedTargets;         // of T_Qor_HString: request URIs already tried
};

#endif
