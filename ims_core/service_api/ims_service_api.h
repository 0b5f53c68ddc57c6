// The RCS service API: an application's one entrance to the IMS core. It
// creates and destroys the framework (the ServiceManager with everything the
// assembly puts together), brings the line online and offline, tells every
// registered application about the line and its services, sorts each
// incoming session to the service that registered for it, and places,
// answers and runs voice calls.
//
// No function waits for the core: each returns at once and its outcome
// comes back through a callback on a core thread (the timer worker, or the
// teardown thread for the end of a destroy). A callback must not block.
// Service handles reach applications as 32-bit ids of live handles; an id
// whose handle is gone answers 12. Statuses are the core's (10 success);
// failures are reported under module 150.
//
// Where the core keeps its files is set before Ims_Create with the kernel's
// Qor_FileSetFolders (qor_file.h).
#ifndef IMS_SERVICE_API_H
#define IMS_SERVICE_API_H

#include <cstdint>

#include "qor_types.h"

// Line reports that are no core failure.
enum e_Ims_Status : T_Qor_Status {
  e_Ims_Status_AlreadyOnline = 109,
  e_Ims_Status_AlreadyOffline = 111,
};

// ---- The framework ---------------------------------------------------------------------
// An application's table, copied by Ims_Create. Line states as seen outside:
// 1 Disabled, 2 Offline, 3 Registering, 4 Online, 5 Deregistering,
// 6 Suspended, 12 to 16 the emergency states.
struct T_Ims_FrameworkCallbacks {
  void (*fpLineStateChanged)(void* pUserData, T_Qor_Int32 eState, T_Qor_Int32 iReason,
                             T_Qor_Int32 iStatus);
  // Bits of the services: 0x2 messaging, 0x4 XDM (8), 0x20 voice (4), 0x80
  // service 5, 0x100 service 9, 0x400 service 11, 0x1000 service 7, 0x2000
  // service 12; the online mask holds the bits whose service is online.
  void (*fpServiceStateChanged)(void* pUserData, T_Qor_UInt32 uiServiceMask,
                                T_Qor_UInt32 uiOnlineMask, T_Qor_Int32 iReason);
  void* pReserved;  // null; never called
};
typedef void (*T_Ims_CreateDone)(void* pUserData, T_Qor_UInt16 usAppId, T_Qor_Status eStatus);
typedef void (*T_Ims_Done)(void* pUserData, T_Qor_Status eStatus);

// Registers the application, creating the framework first when none runs.
// 10: fpCreateDone(pUserData, application id, 10) follows on the timer
// worker no earlier than 10 ms later, then a line report (state,
// application id, 0) 100 ms after that, and while Online a service report
// (mask, mask, 0) 200 ms after that. 12 for a null table or completion
// (nothing happens). When the framework cannot be made (11 while an
// earlier one is still being torn down), that status is returned and
// fpCreateDone(pUserData, 0, status) follows; nothing is registered.
T_Qor_Status Ims_Create(void* pUserData, const T_Ims_FrameworkCallbacks* pCallbacks,
                        T_Ims_CreateDone fpCreateDone);
// Starts signing in when the line is Offline; fpDone when the procedure
// ends. 109 while Online, 14 in any other state, 23 without a framework.
T_Qor_Status Ims_SwitchToOnline(T_Ims_Done fpDone, void* pUserData);
// Starts signing out; fpDone when Offline. Offline and waiting to sign in
// again by itself (Ims_GetLineSignIn), the line stops trying until the
// next sign-in: Offline is reported again (reason 11) and fpDone runs
// before it returns. 111 while Offline otherwise, 23 without a framework.
T_Qor_Status Ims_SwitchToOffline(T_Ims_Done fpDone, void* pUserData);
// Where the line stands in signing in by itself. After a registrar that
// did not answer, refused for now (5xx, 408) or a link that went, the line
// tries again with growing waits; refused credentials stop it, and so does
// the user's sign-out, also while a try waits.
enum e_Ims_LineSignIn : T_Qor_Int32 {
  e_Ims_LineSignIn_SigningIn = 1,
  e_Ims_LineSignIn_Waiting = 2,  // uiSecondsLeft until the next try
  e_Ims_LineSignIn_Online = 3,
  e_Ims_LineSignIn_Stopped = 4,
};
struct T_Ims_LineSignIn {
  T_Qor_Int32 iPhase;  // e_Ims_LineSignIn
  T_Qor_UInt32 uiSecondsLeft;
  T_Qor_Status eLastStatus;  // what the last sign-in ended with; 0 before any
};
// 29 for null, 23 without a framework.
T_Qor_Status Ims_GetLineSignIn(T_Ims_LineSignIn* pSignIn);
// Ends the wait and tries at once; 14 when no try is waiting.
T_Qor_Status Ims_RetrySignInNow();
// Removes the application (0: every one); 22 for an id not registered, 12
// without a framework. When none remains the framework goes:
// fpDestroyDone(pUserData, 10) then runs once on the teardown thread, and
// the core's log closes after it. A create before that completion fails.
T_Qor_Status Ims_Destroy(T_Qor_UInt16 usAppId, T_Ims_Done fpDestroyDone, void* pUserData);

// ---- Incoming services -----------------------------------------------------------------
// The service flag of each offered medium; a registration's mask is an OR.
enum e_Ims_ServiceFlag : T_Qor_UInt32 {
  e_Ims_ServiceFlag_Chat = 1,
  e_Ims_ServiceFlag_Voice = 2,
  e_Ims_ServiceFlag_Media4 = 4,
  e_Ims_ServiceFlag_Media8 = 8,
  e_Ims_ServiceFlag_FileTransfer = 32,
  e_Ims_ServiceFlag_ImageShare = 64,
  e_Ims_ServiceFlag_GroupChat = 128,
};

// An array of NUL-terminated 8-bit URI texts.
struct T_Ims_UriList {
  char** ppszUris;
  T_Qor_UInt16 usCount;
};

// One offered medium, in the session's order.
struct T_Ims_IncomingServiceEntry {
  T_Qor_UInt32 uiServiceFlag;   // e_Ims_ServiceFlag, 0 for a medium no flag names
  T_Qor_UInt32 hService;        // the medium's service handle, as an id
  T_Qor_UInt8 aucFlags[2];      // 0 as offered; handed back with an accept or reject
  const char* pszFilePath;      // file transfer: where the offered file goes
  const char* pszOfferText;     // the first entry only: the offer's text
  T_Ims_UriList tParticipants;  // group chat: its participants
};

// Offer: (user data, local party, remote party, entries, count, service
// text or null, 0); an answer of 10 or less takes the offer. Withdrawal:
// the same with null service text; the answer is only counted. Party texts
// are name-addr texts ("display"<uri>, or the URI alone). Every text and
// the entries are valid only during the call.
typedef T_Qor_Status (*T_Ims_IncomingServiceFn)(void* pUserData, const char* pszLocal,
                                                const char* pszRemote,
                                                T_Ims_IncomingServiceEntry* pEntries,
                                                T_Qor_UInt32 uiCount, const char* pszServiceText,
                                                uintptr_t uiReserved);

// Registers for the offers whose flags all lie in uiServiceMask, and when a
// service name is given (at most 127 bytes) for those whose service text
// holds it; an unnamed registration takes an offer with a service text only
// when every other declined. *pusId 0 adds a registration and writes its
// id; another id replaces it (22 unknown); fpNotify null removes it (an id
// never handed out changes nothing). 12 for a removal before any
// registration, 29 for a longer name.
T_Qor_Status Ims_MSRegisterIncomingService(T_Ims_IncomingServiceFn fpNotify,
                                           T_Ims_IncomingServiceFn fpCancel, void* pUserData,
                                           T_Qor_UInt32 uiServiceMask, const char* pszServiceName,
                                           T_Qor_UInt16* pusId);
// Accepts offered media; fpDone(pUserData, 10 or 11) when given. 12 for a
// stale handle, 23 without a multimedia-session manager.
T_Qor_Status Ims_MSAcceptSession(const T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                                 void* pUserData, T_Ims_Done fpDone);
// Refuses offered media with a SIP status 401 to 699 (22 otherwise) and a reason.
T_Qor_Status Ims_MSRejectSession(const T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount,
                                 T_Qor_UInt16 usSipCode, const char* pszReason);

// ---- Voice calls -------------------------------------------------------------------------
// A call is known by hService, the id of its voice medium. Its events are
// e_Ims_ServiceEvent codes (qor_voip_call.h); 3 Disconnected and 14
// Destroyed end it, and its id then answers 12. A Connected after a hold
// comes as 17 Resumed.
// uiReason: its low 16 bits the termination reason, 1 to 11 with 3, else
// 0; its high 16 bits the SIP status (300 to 699) of a refusal that ended
// the call, else 0.
typedef void (*T_Ims_CallEventFn)(void* pUserData, T_Qor_UInt32 hService, T_Qor_UInt32 eEvent,
                                  T_Qor_UInt32 uiReason);
// 1 a playback operation failed, 2 a capture operation failed, 3 the media
// changed, 4 no sound card: the call's sound devices are the null device,
// so the call carries silence both ways (once a call, as its sound starts).
typedef void (*T_Ims_MediaOpResultFn)(void* pUserData, T_Qor_UInt32 hService,
                                      T_Qor_UInt32 eResult);
// The peer asks to move the call: *pbAccept 1 lets it go on (it stays 0 otherwise).
typedef void (*T_Ims_ConsentFn)(void* pUserData, T_Qor_UInt32 hService, const char* pszRequester,
                                const char* pszNewRemote, T_Qor_UInt8* pbAccept);
// The same request told afterwards (uiOne is 1); the call moves only on a consent.
typedef void (*T_Ims_TransferRequestFn)(void* pUserData, T_Qor_UInt32 hService,
                                        const char* pszRequester, const char* pszNewRemote,
                                        T_Qor_UInt32 uiOne);
typedef void (*T_Ims_ServiceResultFn)(void* pUserData, T_Qor_UInt32 hService, T_Qor_Status eStatus);

// A placed call's options and callbacks, copied by the call: zero-filled is
// the configuration's codecs and no consent to any transfer.
struct T_Ims_VoIPCallParams {
  T_Qor_UInt8 ucCodecSelection;  // 1: the codec types below, up to the first 0
  T_Qor_UInt8 aucCodecTypes[5];  // e_Qor_AudioCodecType
  T_Ims_CallEventFn fpCallEvent;
  void* pCallEventUserData;
  T_Ims_MediaOpResultFn fpMediaOpResult;
  void* pMediaOpResultUserData;
  T_Ims_ConsentFn fpConsent;
  void* pConsentUserData;
};

// An offered call, as the incoming-call callbacks hand it.
struct T_Ims_VoIPCallInfo {
  T_Qor_UInt32 hService;
  T_Qor_UInt8 aucFlags[2];  // as offered; handed back with the answer
  const char* pszText;      // null for a call
};
// Offer: answering 10 takes the call. Withdrawal: the answer is not looked
// at. pszTo is the called party, pszFrom the caller, both name-addr texts.
typedef T_Qor_Status (*T_Ims_IncomingCallFn)(void* pUserData, const char* pszTo,
                                             const char* pszFrom,
                                             const T_Ims_VoIPCallInfo* pCallInfo);

// ---- Multimedia sessions that carry a call
// The medium a session is made for: uiKind 2 (voice) with its parameters.
struct T_Ims_MSMedia {
  T_Qor_UInt32 uiKind;
  const T_Ims_VoIPCallParams* pCallParams;
};
// A new session from pszFrom (null: the first registered identity) to
// pszTo with the session flags (1 hide the caller, 2 a CSI session, 4 never
// share, 8 watch a busy callee: a 486 that a service agrees to wait out
// subscribes to the callee's dialog state and calls again once the callee
// has no dialog left);
// fpResult(pUserData, hService, 10), or (pUserData, 0, 11) on a failure,
// before it returns. 12 without fpResult, media or parameters; 11 for
// another kind, fpResult not called.
T_Qor_Status Ims_MSCreateSession(const char* pszFrom, const char* pszTo, T_Qor_UInt32 uiFlags,
                                 const T_Ims_MSMedia* pMedia, T_Ims_ServiceResultFn fpResult,
                                 void* pUserData);
// Ends the session that carries the medium; an unknown id changes nothing.
void Ims_MSEndSession(T_Qor_UInt32 hMedia);

// ---- Calls
// Places a call (uiFlags as above, 8 included; the desktop passes 4): the call's events
// reach fpCallEvent on the timer worker in order, with the reason on
// Disconnected; fpCreateResult as with Ims_MSCreateSession. 18 for null
// parameters (fpCreateResult not called), 23 without a framework.
T_Qor_Status Ims_VoIPInitiateCall(const char* pszFrom, const char* pszTo, T_Qor_UInt32 uiFlags,
                                  const T_Ims_VoIPCallParams* pParams,
                                  T_Ims_ServiceResultFn fpCreateResult, void* pUserData);
void Ims_VoIPEndCall(T_Qor_UInt32 hService);  // 0 or a stale id: nothing
// Answers an offered call; fpAcceptDone(pUserData, 10 or 11) when given. 12 for null info.
T_Qor_Status Ims_VoIPAcceptCall(const T_Ims_VoIPCallInfo* pCallInfo, void* pUserData,
                                T_Ims_Done fpAcceptDone);
// Refuses it with a SIP status 401 to 699 (22 otherwise; 486 "User busy",
// 603 "User rejected"). 12 for null info.
T_Qor_Status Ims_VoIPRejectCall(const T_Ims_VoIPCallInfo* pCallInfo, T_Qor_UInt32 uiSipStatus,
                                const char* pszReason);
// Registers for offered calls (each call adds a registration; the last is
// the current one); both null removes the current one (none: 10, nothing changes).
T_Qor_Status Ims_VoIPRegisterCallbacks(T_Ims_IncomingCallFn fpIncomingCall,
                                       T_Ims_IncomingCallFn fpIncomingCallCancelled,
                                       void* pUserData);
// The application's callbacks on one call, kept per call: attaching call B
// leaves call A's as they are. fpOptional is not supported (given, it is
// reported and passed over). The transfer request is only told: the call
// does not move.
T_Qor_Status Ims_VoIPSetCallCallbacks(T_Qor_UInt32 hService, T_Ims_CallEventFn fpCallEvent,
                                      T_Ims_MediaOpResultFn fpMediaOpResult, void* fpOptional,
                                      T_Ims_TransferRequestFn fpTransferRequest, void* pUserData);
// One DTMF key, an RFC 4733 event code (0 to 9, 10 star, 11 hash): start, then stop.
// Each key lasts at least 100 ms on the wire however soon it is stopped;
// keys started while the last one still lasts follow it in order (up to
// 32 waiting). A start while the last key is still held is refused.
T_Qor_Status Ims_VoIPStartDtmf(T_Qor_UInt32 hService, T_Qor_UInt32 uiDigit);
T_Qor_Status Ims_VoIPStopDtmf(T_Qor_UInt32 hService);
// Outcomes of hold and resume follow as events 15 to 19.
T_Qor_Status Ims_VoIPHoldCall(T_Qor_UInt32 hService);
T_Qor_Status Ims_VoIPResumeCall(T_Qor_UInt32 hService);
T_Qor_Status Ims_VoIPMuteCall(T_Qor_UInt32 hService);
T_Qor_Status Ims_VoIPUnmuteCall(T_Qor_UInt32 hService);

#endif
