// Records of the ServiceManager and its lines, shared by its source files.
#ifndef QOR_SERVICE_MANAGER_PRIVATE_H
#define QOR_SERVICE_MANAGER_PRIVATE_H

#include <functional>

#include "qor_event_container.h"
#include "qor_line.h"
#include "qor_link_monitor.h"
#include "qor_mutex.h"
#include "qor_service_manager.h"
#include "qor_timer.h"
#include "qor_trace.h"

struct T_Qor_Completion {
  T_Qor_RequestCompletion fn;
  T_Qor_UserData user;
  T_Qor_Status status;
};

// Service settings: 0 "YES", 1 "NO", 2 "NONE".
enum e_Qor_ServiceSetting : T_Qor_Int32 {
  e_Qor_ServiceSetting_Yes = 0,
  e_Qor_ServiceSetting_No = 1,
  e_Qor_ServiceSetting_None = 2,
};

struct T_Qor_ServiceManagerRecord {
  T_Qor_ServiceProvider hProvider;
  T_Qor_ComponentHandle hSipAdapter;
  T_Qor_ComponentHandle hRtpAdapter;
  T_Qor_ComponentHandle hAvm;
  T_Qor_ComponentHandle hAvmEngine;
  T_Qor_ConfigurationProvider hConfigPvdr;
  T_Qor_RegProvider hRegProvider;
  T_Qor_ContactProvider hContactProvider;
  T_Qor_ComponentHandle hMSManager;
  T_Qor_ComponentHandle hEventManager;
  T_Qor_ComponentHandle hBearerManager;
  T_Qor_ComponentHandle hSdpProvider;
  T_Qor_ComponentHandle hSessionManager;
  T_Qor_Int32 lineState;
  T_Qor_UInt32 flags;
  T_Qor_Int32 previousState;
  T_Qor_Int32 cause;
  T_Qor_Int32 changedService;
  T_Qor_Int32 changedServiceState;
  T_Qor_Int32 lineServiceNumber;
  T_Qor_Int32 lineServiceState;
  T_Qor_Int32 serviceCause;
  T_Qor_UInt16 configListenerId;
  T_Qor_EventContainer hListeners;
  T_Qor_Completion completions[3];  // e_Qor_CompletionSlot order
  T_Qor_Bool idle;
  T_Qor_Int32 autoLoginMode;
  T_Qor_Int32 imService;
  T_Qor_Int32 imageShare;
  T_Qor_Int32 fileTransfer;
  T_Qor_Int32 chat;
  T_Qor_Int32 noService;
  T_Qor_Int32 ietfVoip;
  T_Qor_Int32 imsVoip;
  T_Qor_Int32 videoShare;
  T_Qor_Bool autoShutDown;
  T_Qor_ComponentContainer hContainer;
  T_Qor_Mutex hMutex;
  T_Qor_Timer hTimer;
  T_Qor_Int16 bearerIndex;
  T_Qor_Vector hLines;
  T_Qor_UInt8 currentLine;
  T_Qor_HString hIdentity;
  T_Qor_Int32 deregistrationState;
  T_Qor_Status stateStatus;
  // Life cycle (start-up, take-down, link supervision).
  T_Qor_UInt32 failureMask;         // start-up steps that failed
  T_Qor_LinkListener linkListener;  // slot 2 context events, slot 3 coverage
  T_Qor_UInt16 linkListenerIds[2];  // by link type: 0 cellular, 1 Wi-Fi (0: none)
  T_Qor_UInt16 serviceRegSubsId;    // IMS service registration events
  T_Qor_Int32 ipCanRetries;
  T_Qor_UInt32 ipCanRetryMs;  // 15000; tests shorten it
  T_Qor_Int32 autoLoginRetries;  // failures since the line was last Online
  T_Qor_UInt64 retryDueMs;       // monotonic time of the next try; 0 while none waits
  T_Qor_Status lastSignInStatus;
  T_Qor_UInt32 roaming;
  T_Qor_Bool takeDownSeen;
  T_Qor_Int32 rememberedCause;  // the cause when the take-down began
  T_Qor_Timer hTakeDownTimer;
  T_Qor_Timer hDeregisterTimer;
  T_Qor_Timer hLineDeregTimer;
  T_Qor_Timer hEmergencyTimer;  // leaving the emergency state, 2000 ms
  T_Qor_Timer hBeepTimer;       // the bearer-lost beep, played off the mutex
  T_Qor_Int16 lostContext;      // the bearer lost in Emergency
  T_Qor_UInt32 lostLinkType;
  T_Qor_UInt16 lostCause;
  T_Qor_Vector hLinesWaiting;
  T_Qor_UInt32 hopLookup;  // moves on with each lookup and each line taken down
  T_Qor_Timer hRtpStartTimer;   // the take-down's wait for an RTP adapter start
  T_Qor_UInt32 rtpStartWaitMs;  // 5000; tests shorten it
};

struct T_Qor_LineRecord {
  T_Qor_Int32 ietf;
  T_Qor_Int32 linkType;
  T_Qor_HString hDomain;
  T_Qor_HString hProxyAddress;
  T_Qor_UInt16 proxyPort;
  T_Qor_HString hPrivateId;
  T_Qor_HString hPassword;
  T_Qor_HString hFeatureTags;
  T_Qor_UInt16 sipPort;       // configured
  T_Qor_UInt16 boundSipPort;  // the port the SIP adapter's interface got; 0 while none is open
  T_Qor_HString hStunServer;
  T_Qor_UInt16 stunPort;
  T_Qor_HString hAltStunServer;
  T_Qor_UInt16 altStunPort;
  T_Qor_HString hHomeDomainName;
  T_Qor_UInt8 lineNumber;
  T_Qor_Int32 preRel5Server;
  T_Qor_Int32 natType;
  T_Qor_HString hMappedAddress;
  T_Qor_UInt16 mappedPort;
  T_Qor_Vector hPuids;  // T_Qor_PuidEntry*
  T_Qor_Int32 pending;
  T_Qor_Int32 status;
  T_Qor_Int16 bearerContext;
  T_Qor_Int32 ipMode;
  T_Qor_PuidEntry defaultPuid;
  T_Qor_HString hLocalAddress;
  T_Qor_UInt32 services;
};

// Function numbers of the manager's error records.
enum e_Qor_SmFunction : T_Qor_UInt16 {
  e_Qor_SmFn_Create = 1,
  e_Qor_SmFn_Destroy,
  e_Qor_SmFn_SetFlags,
  e_Qor_SmFn_Complete,
  e_Qor_SmFn_Getter,
  e_Qor_SmFn_AddListener,
  e_Qor_SmFn_RemoveListener,
  e_Qor_SmFn_GetState,
  e_Qor_SmFn_Fold,
  e_Qor_SmFn_ServiceState,
  e_Qor_SmFn_LineServiceState,
  e_Qor_SmFn_LineService,
  e_Qor_SmFn_Provider,
  e_Qor_SmFn_Operation,
  e_Qor_SmFn_Condition,
  e_Qor_SmFn_Walk,
  e_Qor_SmFn_CreateLine,
  e_Qor_SmFn_ReadLine,
  e_Qor_SmFn_DefaultPuid,
  e_Qor_SmFn_PuidList,
  e_Qor_SmFn_FindPuid,
  e_Qor_SmFn_RegData,
  e_Qor_SmFn_ReplacePuid,
  e_Qor_SmFn_LineAccess,
  e_Qor_SmFn_SetLineState,
  e_Qor_SmFn_Deliver,
  e_Qor_SmFn_SetServiceState,
  e_Qor_SmFn_Neighbours,
  e_Qor_SmFn_Settings,
  e_Qor_SmFn_StartUp,
  e_Qor_SmFn_ShutDown,
  e_Qor_SmFn_Online,
  e_Qor_SmFn_Network,
  e_Qor_SmFn_Offline,
  e_Qor_SmFn_Enable,
  e_Qor_SmFn_Link,
  e_Qor_SmFn_Emergency,
};

#define SM_FAIL(fn, status) QOR_FAIL(e_Qor_Module_ServiceManager, (fn), (status))

// 10 when the line's account has what a sign-in needs; else the status
// (86 to 90) that names the first missing setting, reported once.
T_Qor_Status Qor_ServiceManagerCheckAccount(T_Qor_ServiceManager hThis, T_Qor_Line hLine);

// The installed neighbouring services.
const T_Qor_ServiceManagerNeighbours& Qor_ServiceManagerNeighbours();
// The process-wide manager, or null.
T_Qor_ServiceManager Qor_ServiceManagerInstance();
// 18 for a null handle, 12 (with error record) for one that is not the manager.
T_Qor_Status Qor_ServiceManagerCheck(T_Qor_ServiceManager hManager, T_Qor_UInt16 function);
// Line lookup without the mutex: 11 missing, 74 removed (unless allowRemoved).
T_Qor_Status Qor_ServiceManagerLineAt(T_Qor_ServiceManager hManager, T_Qor_UInt8 line,
                                      T_Qor_Line* phLine, bool allowRemoved = false);
// Equality of two identities as SIP URIs through the installed neighbour.
T_Qor_Status Qor_ServiceManagerPuidEquals(T_Qor_HString hFirst, T_Qor_HString hSecond,
                                          T_Qor_Bool* pbEqual);
// Frees a line record with its texts and identities.
void Qor_ServiceManagerFreeLine(T_Qor_Line* phLine);
// The service setting that an enable flag text names; other texts keep *pSetting.
void Qor_ServiceManagerParseSetting(T_Qor_HString hFlag, T_Qor_Int32* pSetting);

// ---- Life-cycle steps shared by the procedures' files (caller holds the mutex
// unless said otherwise).
// An empty neighbour slot: traced once per use.
void Qor_ServiceManagerTraceAbsent(const char* pWhat);
// Fires the request completion (force: even while it is held back).
void Qor_ServiceManagerFire(T_Qor_ServiceManager hThis, T_Qor_Bool force);
// Stores the request's status without firing it.
void Qor_ServiceManagerSetRequestStatus(T_Qor_ServiceManager hThis, T_Qor_Status status);
// Registers the link listener record (as it now is) with the component of a link type,
// replacing the copy it held.
T_Qor_Status Qor_ServiceManagerListenOn(T_Qor_ServiceManager hThis, T_Qor_UInt32 linkType);
T_Qor_Status Qor_ServiceManagerLinkComponent(T_Qor_UInt32 linkType, T_Qor_LinkComponent* phComp);
// Procedure steps.
T_Qor_Status Qor_ServiceManagerStartLine(T_Qor_ServiceManager hThis, T_Qor_UInt8 line);
T_Qor_Status Qor_ServiceManagerRegisterLine(T_Qor_ServiceManager hThis, T_Qor_UInt8 line);
T_Qor_Status Qor_ServiceManagerStartLineStacks(T_Qor_ServiceManager hThis);
T_Qor_Status Qor_ServiceManagerStartProviders(T_Qor_ServiceManager hThis, T_Qor_Status status);
T_Qor_Status Qor_ServiceManagerGoOffline(T_Qor_ServiceManager hThis);
T_Qor_Status Qor_ServiceManagerOnLineRegistrationLost(T_Qor_ServiceManager hThis, T_Qor_UInt8 line);
T_Qor_Status Qor_ServiceManagerDeregisterLines(T_Qor_ServiceManager hThis);
T_Qor_Status Qor_ServiceManagerDeregisterLine(T_Qor_ServiceManager hThis, T_Qor_UInt8 line,
                                              T_Qor_RequestCompletion fn, T_Qor_UserData user);
T_Qor_Status Qor_ServiceManagerOnLineDown(T_Qor_ServiceManager hThis);
T_Qor_Status Qor_ServiceManagerReleaseLineBearer(T_Qor_ServiceManager hThis, T_Qor_UInt32 linkType,
                                                 T_Qor_UInt8 line);
T_Qor_Status Qor_ServiceManagerEnable(T_Qor_ServiceManager hThis);
T_Qor_Status Qor_ServiceManagerDisable(T_Qor_ServiceManager hThis);
T_Qor_Status Qor_ServiceManagerCheckAutomaticSignIn(T_Qor_ServiceManager hThis, T_Qor_Bool* pb);
void Qor_ServiceManagerOnLinkAvailable(T_Qor_UserData user, T_Qor_UInt32 linkType,
                                       T_Qor_UInt32 coverage);
void Qor_ServiceManagerOnContextEvent(T_Qor_UserData user, T_Qor_UInt16 contextId,
                                      T_Qor_UInt32 linkType, T_Qor_UInt32 event,
                                      T_Qor_UInt16 cause);
T_Qor_Status Qor_ServiceManagerRegisterEmergency(T_Qor_ServiceManager hThis);
void Qor_ServiceManagerOnTakeDownDone(T_Qor_UserData user, T_Qor_Status status);
void Qor_ServiceManagerOnPuidDeregistrationEvent(T_Qor_UserData user, T_Qor_HString hPuid,
                                                 T_Qor_UInt32 word, T_Qor_Status status);
// The first line (removed ones included) that matches, or null; walked
// without the mutex, which the callers hold.
T_Qor_Line Qor_ServiceManagerFirstLine(T_Qor_ServiceManager hThis,
                                      const std::function<bool(T_Qor_Line)>& match);
// True while a registered line exists (status 0); one on the link type; an IETF one.
bool Qor_ServiceManagerAnyLineRegistered(T_Qor_ServiceManager hThis);
bool Qor_ServiceManagerIsLinkTypeRegistered(T_Qor_ServiceManager hThis, T_Qor_UInt32 linkType);
bool Qor_ServiceManagerIsIetfLineRegistered(T_Qor_ServiceManager hThis);

// Start-up pieces of the record's file.
T_Qor_Status Qor_ServiceManagerReadServiceSettingsInto(T_Qor_ServiceManager hThis);
// The service switches a line's feature tags are built from, as the
// configuration holds them now: all but the IM service's, which start-up
// derives from chat, file transfer and image share. 19 when one cannot be read.
T_Qor_Status Qor_ServiceManagerReadFeatureSwitches(T_Qor_ServiceManager hThis);
T_Qor_Status Qor_ServiceManagerInit(T_Qor_ServiceManager hThis);
T_Qor_Status Qor_ServiceManagerShutdown(T_Qor_ServiceManager hThis);
void Qor_ServiceManagerForget(T_Qor_ServiceManager hThis);  // clears the process-wide pointer
void Qor_ServiceManagerOnTakeDownTimer(T_Qor_UserData user, T_Qor_Status status);
T_Qor_Status Qor_ServiceManagerTakeDown(T_Qor_ServiceManager hThis, T_Qor_RequestCompletion fn,
                                        T_Qor_UserData user);

T_Qor_Status Qor_ServiceManagerTakeLineDown(T_Qor_ServiceManager hThis, T_Qor_UInt8 line);
// The RTP adapter's stop in a take-down; the line-down step follows its end.
void Qor_ServiceManagerStopRtpAdapter(T_Qor_ServiceManager hThis);
// Answers whether the take-down waits (bounded) for an RTP adapter start
// under way, whose result then stops the adapter and goes on with the stop.
bool Qor_ServiceManagerAwaitRtpStart(T_Qor_ServiceManager hThis);
void Qor_ServiceManagerOnServiceRegistration(T_Qor_UserData user, T_Qor_HString hPuid);
T_Qor_Status Qor_ServiceManagerSetLineStatus(T_Qor_ServiceManager hThis, T_Qor_UInt8 line,
                                             T_Qor_Int32 lineStatus);  // slot 4 on a change
T_Qor_Status Qor_ServiceManagerSelectLineProxy(T_Qor_ServiceManager hThis);
// A sign-in goes on once the family of its next hop is known (1 IPv4, 2
// IPv6, 0 none found); answers as that step does.
typedef T_Qor_Status (*T_Qor_LineHopFamilyFn)(T_Qor_ServiceManager hThis, T_Qor_UInt32 family);
// Finds the family of the current line's next hop and goes on with it: at
// once for a literal or no hop, else after a lookup without the mutex, under
// the mutex again and only while the same sign-in still waits for it.
T_Qor_Status Qor_ServiceManagerLocateLineHop(T_Qor_ServiceManager hThis,
                                             T_Qor_LineHopFamilyFn then);
void Qor_ServiceManagerAwaitLineLookups();  // the teardown's, without the mutex
// The line's local address of that family, else of the link's own preference.
T_Qor_Status Qor_ServiceManagerSelectLineLocalAddress(T_Qor_ServiceManager hThis, T_Qor_UInt8 line,
                                                      T_Qor_UInt32 family);
T_Qor_Status Qor_ServiceManagerCopyLineNat(T_Qor_ServiceManager hThis, T_Qor_UInt8 line,
                                           T_Qor_Bool* pbCopied);

T_Qor_Status Qor_ServiceManagerIsLoginConfirmationNeeded(T_Qor_ServiceManager hThis,
                                                         T_Qor_Bool* pb);
// Automatic sign-in after a failure: the wait before the try after
// `failures` failed ones, at a time-out scale in percent, for a random
// value 0 to 65535; arming that wait when the status is worth another try;
// and the try itself, whose start failure arms the next wait.
T_Qor_UInt32 Qor_ServiceManagerRetryWaitMs(T_Qor_Int32 failures, T_Qor_UInt32 scalePercent,
                                           T_Qor_UInt32 random16);
void Qor_ServiceManagerArmSignInRetry(T_Qor_ServiceManager hThis, T_Qor_Status status);
void Qor_ServiceManagerSignInNow(T_Qor_ServiceManager hThis);
// A start of the line that failed before any signalling and left it Offline.
void Qor_ServiceManagerRetryRefusedStart(T_Qor_ServiceManager hThis, T_Qor_Status status);
// The user's sign-out while the line waits for its next try: no try
// follows until the user signs in again; fn(user, status) before it returns.
T_Qor_Status Qor_ServiceManagerStopSigningIn(T_Qor_ServiceManager hThis,
                                             T_Qor_RequestCompletion fn, T_Qor_UserData user);
// The line's state reported to the listeners again, with the cause and
// status it has now.
T_Qor_Status Qor_ServiceManagerRestateLine(T_Qor_ServiceManager hManager);
void Qor_ServiceManagerOnDeregisterTimer(T_Qor_UserData user, T_Qor_Status status);
T_Qor_Status Qor_ServiceManagerRemoveLine(T_Qor_ServiceManager hThis, T_Qor_UInt8 line);

// The managers that need a running SIP adapter (session, event and
// multimedia-session managers), destroyed before it stops.
void Qor_ServiceManagerDestroySipManagers(T_Qor_ServiceManager hThis);
// After a network or name failure of a sign-in from an IPv6 local address
// on a dual-stack host: the line takes the link's IPv4 address and the SIP
// stack starts again on it (the registration follows its start). False,
// with nothing done, when that does not apply.
bool Qor_ServiceManagerRestartStacksOnIpv4(T_Qor_ServiceManager hThis, T_Qor_Line hLine);

// The current line's SIP interface is gone (or about to be made again):
// the line answers its configured SIP port until the next one is bound.
void Qor_ServiceManagerForgetBoundSipPort(T_Qor_ServiceManager hThis);

// Ends an online request that cannot go on: the line is taken down through
// the registration-lost step and the request completes with the status.
void Qor_ServiceManagerEndOnline(T_Qor_ServiceManager hThis, T_Qor_Status status);

// The manager a completion's user data names, while it is still the manager.
T_Qor_ServiceManager Qor_ServiceManagerFromUser(T_Qor_UserData user);
// The identity entry at an index of a line's list.
T_Qor_PuidEntry* Qor_ServiceManagerPuidAt(T_Qor_Line hLine, T_Qor_UInt32 index);

#endif