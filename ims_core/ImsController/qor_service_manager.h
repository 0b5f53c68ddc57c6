// The ServiceManager: the one controller object of the IMS core. It owns the
// core's components and hands out their handles, keeps line 0 with its
// public identities and feature tags, drives the line state and tells its
// listeners about it. Every public operation runs under the component
// container's global recursive mutex, which the manager shares and never
// owns. Module 149.
//
// The neighbouring subsystems that the manager calls (SIP URI operations of
// the SIP adapter, the RegProvider, the link components) are reached
// through the record T_Qor_ServiceManagerNeighbours, which their owners
// install at start; a missing slot answers 18.
#ifndef QOR_SERVICE_MANAGER_H
#define QOR_SERVICE_MANAGER_H

#include "qor_component_container.h"
#include "qor_configuration_provider.h"
#include "qor_string.h"
#include "qor_types.h"
#include "qor_vector.h"

typedef struct T_Qor_ServiceManagerRecord* T_Qor_ServiceManager;
typedef struct T_Qor_LineRecord* T_Qor_Line;
typedef struct T_Qor_RegProviderRecord* T_Qor_RegProvider;
typedef struct T_Qor_ContactProviderRecord* T_Qor_ContactProvider;
typedef void* T_Qor_ComponentHandle;  // a neighbour's own handle

// ---- Line states and causes ---------------------------------------------
enum e_Qor_LineState : T_Qor_Int32 {
  e_Qor_LineState_None,
  e_Qor_LineState_Disabled,
  e_Qor_LineState_Offline,
  e_Qor_LineState_Registering,
  e_Qor_LineState_Online,
  e_Qor_LineState_Deregistering,
  e_Qor_LineState_Suspended,
  e_Qor_LineState_DisabledToOffline,
  e_Qor_LineState_OfflineToDisabled,
  e_Qor_LineState_ToSuspended,
  e_Qor_LineState_FromSuspended,
  e_Qor_LineState_SuspendedToOffline,
  e_Qor_LineState_OfflineToEmergency,
  e_Qor_LineState_EmergencyToOffline,
  e_Qor_LineState_OnlineToEmergency,
  e_Qor_LineState_EmergencyToOnline,
  e_Qor_LineState_Emergency,
  e_Qor_LineState_Count
};
const char* Qor_ServiceManagerLineStateName(
    T_Qor_Int32 state);  // "None" .. "Emergency"; "?" beyond

enum e_Qor_LineCause : T_Qor_Int32 {
  e_Qor_LineCause_None = 0,
  e_Qor_LineCause_Failure = 1,
  e_Qor_LineCause_StartUp = 2,
  e_Qor_LineCause_AutoLogin = 3,
  e_Qor_LineCause_UserOnline = 4,
  e_Qor_LineCause_Restart = 5,
  e_Qor_LineCause_Disabled = 6,
  e_Qor_LineCause_CoverageLost = 8,
  e_Qor_LineCause_IpCanRetry = 9,
  e_Qor_LineCause_UserOffline = 11,
  e_Qor_LineCause_NetworkDeregistration = 12,
  e_Qor_LineCause_NetworkError = 20,
  e_Qor_LineCause_TransportFailure = 21,
};

// Flags word bits through which the line procedures coordinate.
enum e_Qor_ServiceManagerFlag : T_Qor_UInt32 {
  e_Qor_ServiceManagerFlag_CellularLost = 0x1,
  e_Qor_ServiceManagerFlag_DisablePending = 0x10,
  e_Qor_ServiceManagerFlag_ReenablePending = 0x20,
  e_Qor_ServiceManagerFlag_BearerUnavailable = 0x80,
  e_Qor_ServiceManagerFlag_UserOffline = 0x100,
  e_Qor_ServiceManagerFlag_SipAdapterBusy = 0x200,
  e_Qor_ServiceManagerFlag_RtpAdapterBusy = 0x400,
  e_Qor_ServiceManagerFlag_Destroying = 0x8000,
  e_Qor_ServiceManagerFlag_EmergencyOnly = 0x20000,
  e_Qor_ServiceManagerFlag_WifiLost = 0x80000,
  e_Qor_ServiceManagerFlag_Silent = 0x100000,
  e_Qor_ServiceManagerFlag_StopAfterStart = 0x200000,
  e_Qor_ServiceManagerFlag_SipAdapterStopping = 0x400000,
  // The user asked for the line: it signs in again by itself after a failure
  // that may pass, whatever the auto-login mode. The user's sign-out, and a
  // refusal that would only come again, end it.
  e_Qor_ServiceManagerFlag_UserOnline = 0x800000,
  // An RTP adapter start is under way and the line waits for its result.
  e_Qor_ServiceManagerFlag_RtpAdapterStarting = 0x1000000,
  // The line went down while its RTP adapter started: the adapter the start
  // gives is the line's to stop, not to register on.
  e_Qor_ServiceManagerFlag_RtpStopAfterStart = 0x2000000,
  // The take-down stands at the RTP adapter's stop until the start reports.
  e_Qor_ServiceManagerFlag_RtpStopWaiting = 0x4000000,
  // A NAT discovery is under way for the sign-in; a take-down ends the wait.
  e_Qor_ServiceManagerFlag_NatDiscovering = 0x8000000,
};

// ---- Listeners --------------------------------------------------------------
// Five slots; null slots are skipped. Slot 1 arrives about 10 ms after the
// change on the timer worker thread and carries the state current then.
struct T_Qor_ServiceManagerListener {
  void (*pfnLineState)(T_Qor_UserData user, T_Qor_ServiceManager hManager, T_Qor_Int32 state,
                       T_Qor_Int32 cause, T_Qor_Status stateStatus);
  void (*pfnServiceState)(T_Qor_UserData user, T_Qor_ServiceManager hManager, T_Qor_Int32 kind,
                          T_Qor_Int32 serviceState, T_Qor_Int32 serviceCause);
  void (*pfnLineService)(T_Qor_UserData user, T_Qor_ServiceManager hManager, T_Qor_Int32 service,
                         T_Qor_Int32 serviceState, T_Qor_Int32 zero);
  void (*pfnLineStatus)(T_Qor_UserData user, T_Qor_ServiceManager hManager, T_Qor_UInt8 line,
                        T_Qor_Int32 lineStatus);
  void (*pfnConfirmAutoLogin)(T_Qor_UserData user, T_Qor_ServiceManager hManager);
};

// ---- Service providers --------------------------------------------------------
enum e_Qor_ProviderKind : T_Qor_Int32 {
  e_Qor_ProviderKind_MessagingManager = 0,
  e_Qor_ProviderKind_NoProvider = 1,
  e_Qor_ProviderKind_Unset = 255,  // also the end mark of a kind list
};
typedef struct T_Qor_ServiceProviderRecord* T_Qor_ServiceProvider;
// The provider's report that an operation which takes time has ended: once,
// with the user data the operation was given and the provider's kind.
typedef void (*T_Qor_ProviderCompletion)(T_Qor_UserData user, T_Qor_Status status,
                                         T_Qor_Int32 kind);
// The provider's operations, one type each, so that every call goes through
// the type its function has.
struct T_Qor_ProviderOperations {
  T_Qor_Status (*pfnInitialise)(T_Qor_ServiceProvider h, T_Qor_ProviderCompletion fn,
                                T_Qor_UserData user);
  T_Qor_Status (*pfnStart)(T_Qor_ServiceProvider h, T_Qor_ProviderCompletion fn,
                           T_Qor_UserData user);
  T_Qor_Status (*pfnStop)(T_Qor_ServiceProvider h, T_Qor_ProviderCompletion fn,
                          T_Qor_UserData user, uintptr_t delayClose);
  T_Qor_Status (*pfnResume)(T_Qor_ServiceProvider h);
  T_Qor_Status (*pfnStopSuspended)(T_Qor_ServiceProvider h, T_Qor_ProviderCompletion fn,
                                   T_Qor_UserData user);
  T_Qor_Status (*pfnSuspend)(T_Qor_ServiceProvider h);
  T_Qor_Status (*pfnDisable)(T_Qor_ServiceProvider h);
  T_Qor_Status (*pfnSetEmergency)(T_Qor_ServiceProvider h);
  T_Qor_Status (*pfnSetOffline)(T_Qor_ServiceProvider h);
  T_Qor_Status (*pfnEnterEmergency)(T_Qor_ServiceProvider h);
  T_Qor_Status (*pfnLeaveEmergency)(T_Qor_ServiceProvider h);
};
struct T_Qor_ServiceProviderRecord {
  T_Qor_ComponentHandle hProvider;
  T_Qor_Int32 kind;
  T_Qor_ProviderOperations operations;
  T_Qor_Int32 state;
};

// ---- Neighbouring services ------------------------------------------------------
typedef void (*T_Qor_DeregistrationEvent)(T_Qor_UserData user, T_Qor_HString hPuid,
                                          T_Qor_UInt32 word, T_Qor_Status status);
typedef void (*T_Qor_ServiceRegistrationEvent)(T_Qor_UserData user, T_Qor_HString hPuid);
// A request's completion: (user data, status).
typedef void (*T_Qor_RequestCompletion)(T_Qor_UserData user, T_Qor_Status status);
// Completions of the components above the controller.
typedef void (*T_Qor_RegistrationResult)(T_Qor_UserData user, T_Qor_HString hPuid,
                                         T_Qor_HString hFeatureTags, T_Qor_Status status);
typedef void (*T_Qor_DeregistrationResult)(T_Qor_UserData user, T_Qor_HString hPuid,
                                           T_Qor_Status status);
typedef void (*T_Qor_StackStarted)(T_Qor_UserData user, T_Qor_Status status,
                                   T_Qor_ComponentHandle hStack);
typedef void (*T_Qor_StackStopped)(T_Qor_UserData user);
// A NAT discovery's outcome: the STUN classification (0 open .. 7 unknown),
// the mapped address (null when none) and port.
typedef void (*T_Qor_NatResult)(T_Qor_Status status, T_Qor_UserData user, T_Qor_Int32 natType,
                                T_Qor_HString hMappedAddress, T_Qor_UInt16 mappedPort);
// The STUN servers of a line (server texts may be empty).
struct T_Qor_LineStunServers {
  T_Qor_HString hServer;
  T_Qor_UInt16 port;
  T_Qor_HString hAltServer;
  T_Qor_UInt16 altPort;
};
struct T_Qor_ServiceManagerNeighbours {
  // SIP URI operations: equality as URIs, validity, and the text form of a
  // URI re-written from its parsed record (host set again, no display name).
  T_Qor_Status (*pfnSipUriCompareStrings)(T_Qor_HString hText, T_Qor_HString hOther,
                                          T_Qor_Bool* pbEqual);
  T_Qor_Status (*pfnSipUriValidateString)(T_Qor_HString hText);
  T_Qor_Status (*pfnSipUriRewrite)(T_Qor_HString hText, T_Qor_HString hOut);
  // The RegProvider's queries and subscriptions.
  T_Qor_Status (*pfnGetDefaultPUID)(T_Qor_RegProvider hReg, T_Qor_HString hPuid,
                                    T_Qor_HString* phDefault);
  T_Qor_Status (*pfnGetRegPUIDList)(T_Qor_RegProvider hReg, T_Qor_HString** pphList,
                                    T_Qor_UInt32* puiCount);
  // The expiry (seconds) of an identity's registration; 0 when none is known.
  T_Qor_Status (*pfnGetPUIDExpires)(T_Qor_RegProvider hReg, T_Qor_HString hPuid,
                                    T_Qor_UInt32* puiExpires);
  T_Qor_Status (*pfnSubscribePUIDDeregistration)(T_Qor_RegProvider hReg, T_Qor_HString hPuid,
                                                 T_Qor_UInt32 serviceFlag,
                                                 T_Qor_DeregistrationEvent fnCallback,
                                                 T_Qor_UserData user, T_Qor_UInt16* puiSubsId);
  T_Qor_Status (*pfnUnsubscribePUIDDeregistration)(T_Qor_RegProvider hReg, T_Qor_UInt16 subsId);
  T_Qor_Status (*pfnSubscribeServiceRegistration)(T_Qor_RegProvider hReg, T_Qor_UInt32 serviceFlag,
                                                  T_Qor_ServiceRegistrationEvent fnCallback,
                                                  T_Qor_UserData user, T_Qor_UInt16* puiSubsId);
  T_Qor_Status (*pfnUnsubscribeServiceRegistration)(T_Qor_RegProvider hReg, T_Qor_UInt16 subsId);
  // Coverage flag of the cellular link component (1: a network is there).
  T_Qor_Status (*pfnGetCellularCoverage)(T_Qor_Bool* pbCoverage);
  // The media manager (its codec set first) and the SDP provider that reads
  // it, started after the configuration provider and freed before it.
  T_Qor_Status (*pfnAvmManagerCreate)(T_Qor_ConfigurationProvider hConfig,
                                      T_Qor_ComponentHandle* phAvm);
  void (*pfnAvmManagerDestroy)(T_Qor_ComponentHandle* phAvm);
  // The codec set read again from the configuration, as each sign-in
  // starts: a list the user changed reaches the calls of that sign-in.
  T_Qor_Status (*pfnAvmManagerReloadCodecs)(T_Qor_ComponentHandle hAvm);
  T_Qor_Status (*pfnSdpProviderCreate)(T_Qor_ComponentHandle hAvm,
                                       T_Qor_ConfigurationProvider hConfig,
                                       T_Qor_ComponentHandle* phSdpProvider);
  void (*pfnSdpProviderDestroy)(T_Qor_ComponentHandle* phSdpProvider);
  // The bearer manager, created after the SDP provider whose queries it reads
  // and destroyed before it.
  T_Qor_Status (*pfnBearerManagerCreate)(T_Qor_ComponentHandle* phBearerManager);
  void (*pfnBearerManagerDestroy)(T_Qor_ComponentHandle* phBearerManager);
  // The messaging manager's state of one of its services, asked while it is active.
  T_Qor_Status (*pfnGetMessagingServiceState)(T_Qor_ComponentHandle hMessaging,
                                              T_Qor_UInt32 service, T_Qor_Int32* pState);
  // The NAT traversal service, started before the configuration and stopped with the manager.
  T_Qor_Status (*pfnStartNatTraversal)(void);
  T_Qor_Status (*pfnStopNatTraversal)(void);

  // ---- Components above the controller that the line's procedures drive.
  // An empty slot is skipped with a trace and counts as done: a create or
  // start as succeeded, a stop as completed, a registration as accepted.
  // Completions may come on any thread, or inside the call itself.
  T_Qor_Status (*pfnRegProviderCreate)(T_Qor_RegProvider* phReg);
  void (*pfnRegProviderDestroy)(T_Qor_RegProvider* phReg);
  T_Qor_Status (*pfnRegisterPUID)(T_Qor_RegProvider hReg, T_Qor_HString hPuid,
                                  T_Qor_HString hFeatureTags, T_Qor_RegistrationResult fnResult,
                                  T_Qor_UserData user);
  T_Qor_Status (*pfnRegisterEmergencyPUID)(T_Qor_RegProvider hReg, T_Qor_HString hPuid,
                                           T_Qor_HString hFeatureTags,
                                           T_Qor_RegistrationResult fnResult, T_Qor_UserData user);
  T_Qor_Status (*pfnDeregisterPUID)(T_Qor_RegProvider hReg, T_Qor_HString hPuid,
                                    T_Qor_DeregistrationResult fnResult, T_Qor_UserData user,
                                    T_Qor_Bool bGraceful);  // 0: the bearer is gone, no signalling
  // The SIP adapter of the line: start reports (user, status, handle) once.
  T_Qor_Status (*pfnSipAdapterStart)(T_Qor_StackStarted fnStarted, T_Qor_UserData user,
                                     T_Qor_UInt8 line);
  void (*pfnSipAdapterStop)(T_Qor_ComponentHandle* phSipAdapter, T_Qor_StackStopped fnDone,
                            T_Qor_UserData user);
  T_Qor_Status (*pfnSipAdapterAddLine)(T_Qor_ComponentHandle hSipAdapter, T_Qor_UInt8 line);
  T_Qor_Status (*pfnSipAdapterRemoveLine)(T_Qor_ComponentHandle hSipAdapter, T_Qor_UInt8 line);
  // The media manager's RTP adapter: start reports (user, status, handle) once.
  T_Qor_Status (*pfnRtpAdapterStart)(T_Qor_StackStarted fnStarted, T_Qor_UserData user);
  void (*pfnRtpAdapterStop)(T_Qor_ComponentHandle* phRtpAdapter, T_Qor_StackStopped fnDone,
                            T_Qor_UserData user);
  // Managers that need a running SIP adapter.
  T_Qor_Status (*pfnSessionManagerCreate)(T_Qor_ComponentHandle* phManager);
  void (*pfnSessionManagerDestroy)(T_Qor_ComponentHandle* phManager);
  T_Qor_Status (*pfnEventManagerCreate)(T_Qor_ComponentHandle* phManager);
  void (*pfnEventManagerDestroy)(T_Qor_ComponentHandle* phManager);
  T_Qor_Status (*pfnMSManagerCreate)(T_Qor_ComponentHandle* phManager);
  T_Qor_Status (*pfnMSManagerDestroy)(T_Qor_ComponentHandle* phManager);
  T_Qor_Status (*pfnMSManagerHasSessions)(T_Qor_ComponentHandle hManager, T_Qor_Bool* pbHas);
  // A NAT type discovery (full mode) of the line's local address, queued to
  // the NAT traversal service; the result comes once on its thread.
  T_Qor_Status (*pfnStunDiscoverAsync)(const T_Qor_LineStunServers* pServers,
                                       T_Qor_HString hLocalAddress, T_Qor_UInt16 localPort,
                                       T_Qor_UserData user, T_Qor_NatResult fnResult);
  // The messaging manager registers its provider record at start.
  T_Qor_Status (*pfnMessagingManagerStart)(T_Qor_ServiceManager hManager);
  void (*pfnMessagingManagerStop)(T_Qor_ServiceManager hManager);
};

// ---- Creation and the end ------------------------------------------------------------
// Creates the manager and runs its start-up: the container's platform
// services, the listener registry and timer, then the NAT traversal
// service, the configuration, RegProvider and contact providers, the service
// settings, line 0 from the profile "default", the media manager, SDP
// provider and bearer manager, the messaging manager, and the enable
// procedure with cause 2 (which may sign in at once). 10; 65 when a
// provider failed to start (the rest started; see the failure mask); 19
// when the configuration cannot be read (no line); 11 while a manager exists.
// The handle is given whenever a record was made, so it can be destroyed.
T_Qor_Status Qor_ServiceManagerCreate(T_Qor_ServiceManager* phManager);
// The start-up steps that failed: 0x1 container, 0x2 STUN, 0x8 configuration,
// 0x10 RegProvider, 0x20 contacts, 0x40 bearer manager, 0x80 SDP provider,
// 0x1000 messaging, 0x4000 media manager.
T_Qor_Status Qor_ServiceManagerGetStartUpFailures(T_Qor_ServiceManager hManager,
                                                  T_Qor_UInt32* puiMask);
// Begins the end: an open online or offline request completes with 11, the
// line is taken down (deregistered 2000 ms later when Online) and disabled,
// the providers stop, and a teardown thread stops the platform services and
// frees everything; then fn(user, status) runs on that thread, status 10 or
// the failure of a platform service's stop.
T_Qor_Status Qor_ServiceManagerDestroy(T_Qor_ServiceManager hManager, T_Qor_RequestCompletion fn,
                                       T_Qor_UserData user);
// Platform services of the component container, started once in a fixed
// order with one failure bit each (10, or 11 with the bits set), and stopped.
T_Qor_Status Qor_ComponentContainerInit(T_Qor_ComponentContainer hThis);
T_Qor_Status Qor_ComponentContainerStop(T_Qor_ComponentContainer hThis);

// ---- Going online and offline ----------------------------------------------------------
// Brings line 0 up: access network, NAT discovery, SIP and RTP adapters,
// REGISTER of its identities; fn(user, status) once, 10 on Online or
// Emergency. 74 when registered or in emergency service, 14 when Disabled.
T_Qor_Status Qor_ServiceManagerSwitchToOnline(T_Qor_ServiceManager hManager,
                                              T_Qor_RequestCompletion fn, T_Qor_UserData user);
// Takes the line down: deregistration, adapters stopped, bearer released;
// fn(user, status) on Offline. Offline and waiting to sign in again, it
// stops the tries instead: the listeners hear Offline (cause 11) again
// and fn runs before it returns. 14 outside Registering and Online
// otherwise, 74 while an identity deregistration is outstanding. No
// automatic sign-in follows.
T_Qor_Status Qor_ServiceManagerSwitchToOffline(T_Qor_ServiceManager hManager,
                                               T_Qor_RequestCompletion fn, T_Qor_UserData user);
// Deregisters one registered identity of a line; fn(user, status) once
// when the registrar answered (or at once when the deregistration could not
// start). The last registered identity takes its line down. 18 null, 14
// Disabled, 72 not a SIP URI, 74 on no line, 11 while another
// deregistration, a disable or a lost bearer is under way; 14 for an
// identity that is not registered.
T_Qor_Status Qor_ServiceManagerDeregisterPuid(T_Qor_ServiceManager hManager, T_Qor_HString hPuid,
                                             T_Qor_RequestCompletion fn, T_Qor_UserData user);
// Where line 0 stands in signing in by itself: under way, waiting for its
// next try (seconds left, rounded up), Online, or stopped (no try is
// planned: signed out, refused credentials, no automatic sign-in). The
// last status a sign-in ended with stays until another one ends.
enum e_Qor_LineSignInPhase : T_Qor_Int32 {
  e_Qor_LineSignIn_SigningIn = 1,
  e_Qor_LineSignIn_Waiting = 2,
  e_Qor_LineSignIn_Online = 3,
  e_Qor_LineSignIn_Stopped = 4,
};
struct T_Qor_LineSignIn {
  T_Qor_Int32 phase;  // e_Qor_LineSignInPhase
  T_Qor_UInt32 secondsLeft;
  T_Qor_Status lastStatus;  // 0 before any sign-in ended
};
T_Qor_Status Qor_ServiceManagerGetSignIn(T_Qor_ServiceManager hManager, T_Qor_LineSignIn* pSignIn);
// Ends a wait for the next try and signs in now; 14 when no try is waiting.
T_Qor_Status Qor_ServiceManagerRetrySignIn(T_Qor_ServiceManager hManager);
// Disables and enables the line again, signing in again when it was up.
T_Qor_Status Qor_ServiceManagerRestart(T_Qor_ServiceManager hManager);
// Installs the neighbouring services (copied) for the process, before the
// manager is created; null clears them.
void Qor_ServiceManagerSetNeighbours(const T_Qor_ServiceManagerNeighbours* pNeighbours);
// A copy of the installed neighbouring services.
void Qor_ServiceManagerGetNeighbours(T_Qor_ServiceManagerNeighbours* pNeighbours);
// Sets the RegProvider handle that the neighbour calls receive.
T_Qor_Status Qor_ServiceManagerSetRegProvider(T_Qor_ServiceManager hManager,
                                              T_Qor_RegProvider hReg);

// ---- Flags and completion slots ---------------------------------------------------
enum e_Qor_CompletionSlot : T_Qor_UInt8 {
  e_Qor_CompletionSlot_Request,
  e_Qor_CompletionSlot_LineDeregistration,
  e_Qor_CompletionSlot_PuidDeregistration,
};
T_Qor_Status Qor_ServiceManagerSetFlags(T_Qor_ServiceManager hManager, T_Qor_UInt32 setMask,
                                        T_Qor_UInt32 clearMask);  // clear wins over set
T_Qor_Status Qor_ServiceManagerGetFlags(T_Qor_ServiceManager hManager, T_Qor_UInt32* puiFlags);
T_Qor_Status Qor_ServiceManagerSetCompletion(T_Qor_ServiceManager hManager, T_Qor_UInt8 slot,
                                             T_Qor_RequestCompletion fn, T_Qor_UserData user,
                                             T_Qor_Status status);  // fills one slot
T_Qor_Status Qor_ServiceManagerCompleteRequest(T_Qor_ServiceManager hManager, T_Qor_Bool force);
T_Qor_Status Qor_ServiceManagerCompletePuidDeregistration(T_Qor_ServiceManager hManager,
                                                          T_Qor_Bool force);
T_Qor_Status Qor_ServiceManagerCompleteLineDeregistration(T_Qor_ServiceManager hManager);

// ---- Getters (10 with the handle, null when absent) -------------------------------
T_Qor_Status Qor_ServiceManagerGetHandle(T_Qor_ServiceManager* phManager);  // 23 when none
// True from a shutdown's start until its teardown thread has freed the
// component container (the manager is gone by then): no manager is made
// meanwhile.
bool Qor_ServiceManagerTearingDown();
T_Qor_Status Qor_ServiceManagerGetMessagingManager(T_Qor_ServiceManager h,
                                                   T_Qor_ComponentHandle* p);
T_Qor_Status Qor_ServiceManagerGetSipAdapter(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p);
// The running SIP adapter, kept from its start report (null when it stops).
T_Qor_Status Qor_ServiceManagerSetSipAdapter(T_Qor_ServiceManager h,
                                             T_Qor_ComponentHandle hSipAdapter);
T_Qor_Status Qor_ServiceManagerGetRtpAdapter(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p);
T_Qor_Status Qor_ServiceManagerGetAvm(T_Qor_ServiceManager h,
                                      T_Qor_ComponentHandle* p);  // 23 when null
T_Qor_Status Qor_ServiceManagerGetAvmEngine(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p);
T_Qor_Status Qor_ServiceManagerGetConfigurationProvider(T_Qor_ServiceManager h,
                                                        T_Qor_ConfigurationProvider* p);
// Reads one parameter of the profile "default" into a new string; null when unset.
T_Qor_Status Qor_ServiceManagerReadDefault(T_Qor_ServiceManager hManager, T_Qor_UInt32 eParam,
                                           T_Qor_HString* phValue);
T_Qor_Status Qor_ServiceManagerGetRegProvider(T_Qor_ServiceManager h, T_Qor_RegProvider* p);
T_Qor_Status Qor_ServiceManagerGetContactProvider(T_Qor_ServiceManager h, T_Qor_ContactProvider* p);
T_Qor_Status Qor_ServiceManagerGetMSManager(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p);
T_Qor_Status Qor_ServiceManagerGetEventManager(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p);
// The event manager in use (the online procedure makes it; tests that do
// its steps hand in their own).
T_Qor_Status Qor_ServiceManagerSetEventManager(T_Qor_ServiceManager h,
                                               T_Qor_ComponentHandle hEventManager);
T_Qor_Status Qor_ServiceManagerGetBearerManager(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p);
T_Qor_Status Qor_ServiceManagerGetSdpProvider(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p);
T_Qor_Status Qor_ServiceManagerGetSessionManager(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p);
T_Qor_Status Qor_ServiceManagerGetMutex(T_Qor_ServiceManager h, T_Qor_Mutex* p);
// The mutex of the process's ServiceManager; null while there is none.
T_Qor_Mutex Qor_ServiceManagerCurrentMutex();
T_Qor_Status Qor_ServiceManagerGetLinkMonitor(T_Qor_ServiceManager h, T_Qor_LinkMonitor* p);
T_Qor_Status Qor_ServiceManagerGetSim(T_Qor_ServiceManager h, T_Qor_SimProvider* p);
// Whether the process's manager has a SIM (a card or its parameter file) of a known type.
bool Qor_ServiceManagerHasSim();
T_Qor_Status Qor_ServiceManagerGetConfigurationStore(T_Qor_ServiceManager h,
                                                     T_Qor_ConfigurationStore* p);
T_Qor_Status Qor_ServiceManagerGetAnnouncementProvider(T_Qor_ServiceManager h,
                                                       T_Qor_AnnouncementProvider* p);
T_Qor_Status Qor_ServiceManagerGetSocketProvider(T_Qor_ServiceManager h, T_Qor_SocketComponent* p);
T_Qor_Status Qor_ServiceManagerGetCodecManager(T_Qor_ServiceManager h, T_Qor_CodecEngine* p);
T_Qor_Status Qor_ServiceManagerGetLogComponentTable(T_Qor_ServiceManager h, void** p);

// ---- Listeners and state queries ----------------------------------------------------
T_Qor_Status Qor_ServiceManagerAddListener(T_Qor_ServiceManager hManager,
                                           const T_Qor_ServiceManagerListener* pListener,
                                           T_Qor_UserData user, T_Qor_UInt16* puiId);
T_Qor_Status Qor_ServiceManagerRemoveListener(T_Qor_ServiceManager hManager, T_Qor_UInt16 id);
T_Qor_Status Qor_ServiceManagerGetState(T_Qor_ServiceManager hManager,
                                        T_Qor_Int32* pState);  // folded
T_Qor_Status Qor_ServiceManagerFoldState(T_Qor_ServiceManager hManager, T_Qor_Int32 state,
                                         T_Qor_Int32* pFolded);  // 14: ToSuspended from 1, 2 ...
T_Qor_Status Qor_ServiceManagerGetServiceState(T_Qor_ServiceManager hManager, T_Qor_UInt32 flag,
                                               T_Qor_Int32* pState);
T_Qor_Status Qor_ServiceManagerGetLineServiceState(T_Qor_ServiceManager hManager, T_Qor_UInt8 line,
                                                   T_Qor_UInt32 service, T_Qor_Int32* pState);
T_Qor_Status Qor_ServiceManagerSetLineService(T_Qor_Line hLine, T_Qor_Int32 setting,
                                              T_Qor_UInt32 service);  // 0 YES, 1 NO, 2 NONE
T_Qor_Status Qor_ServiceManagerGetLineService(T_Qor_Line hLine, T_Qor_Int32* pSetting,
                                              T_Qor_UInt32 service);
T_Qor_Status Qor_ServiceManagerMapProviderState(T_Qor_ServiceManager hManager,
                                                T_Qor_Int32 providerState, T_Qor_Int32* pReported);
T_Qor_Status Qor_ServiceManagerServiceFlagToIndex(T_Qor_UInt32 flag, T_Qor_Int32* pKind);
T_Qor_Status Qor_ServiceManagerIndexToServiceFlag(T_Qor_Int32 kind, T_Qor_UInt32* puiFlag);

// ---- The line state machine ------------------------------------------------------------
// Caller holds the mutex. Stores the state, posts the slot-1 delivery when
// the visible state changes, notifies slot 3 on reaching Online.
T_Qor_Status Qor_ServiceManagerSetLineState(T_Qor_ServiceManager hManager, T_Qor_Int32 state);
T_Qor_Status Qor_ServiceManagerSetServiceState(T_Qor_ServiceManager hManager, T_Qor_Int32 kind,
                                               T_Qor_Int32 providerState);
T_Qor_Status Qor_ServiceManagerSetCause(T_Qor_ServiceManager hManager, T_Qor_Int32 cause,
                                        T_Qor_Status stateStatus);  // the values listeners read

// ---- Provider interface ------------------------------------------------------------------
T_Qor_Status Qor_ServiceManagerRegisterProvider(T_Qor_ServiceManager hManager, T_Qor_Int32 kind);
T_Qor_Status Qor_ServiceManagerGetProvider(T_Qor_ServiceManager hManager,
                                           T_Qor_ServiceProvider* phProvider);  // null when none
T_Qor_Status Qor_ServiceManagerFreeProvider(T_Qor_ServiceProvider* phProvider);
T_Qor_Status Qor_ServiceManagerGetProviderState(T_Qor_ServiceProvider hProvider,
                                                T_Qor_Int32* pState);
T_Qor_Status Qor_ServiceManagerSetProviderState(T_Qor_ServiceProvider hProvider, T_Qor_Int32 state);
// Operation wrappers: state check, busy state, the call, state restored on failure (14 -> 11).
T_Qor_Status Qor_ServiceProviderCallOperation1(T_Qor_ServiceProvider h,
                                               T_Qor_ProviderCompletion fn, T_Qor_UserData user);
T_Qor_Status Qor_ServiceProviderCallOperation2(T_Qor_ServiceProvider h,
                                               T_Qor_ProviderCompletion fn, T_Qor_UserData user);
T_Qor_Status Qor_ServiceProviderCallOperation3(T_Qor_ServiceProvider h,
                                               T_Qor_ProviderCompletion fn, T_Qor_UserData user,
                                               uintptr_t value);
T_Qor_Status Qor_ServiceProviderCallOperation4(T_Qor_ServiceProvider h);
T_Qor_Status Qor_ServiceProviderCallOperation5(T_Qor_ServiceProvider h,
                                               T_Qor_ProviderCompletion fn, T_Qor_UserData user);
T_Qor_Status Qor_ServiceProviderCallOperation6(T_Qor_ServiceProvider h);
T_Qor_Status Qor_ServiceProviderCallOperation7(T_Qor_ServiceProvider h);
T_Qor_Status Qor_ServiceProviderCallOperation11(T_Qor_ServiceProvider h);
// Conditions of the state machine, each answered in a byte.
T_Qor_Status Qor_ServiceManagerIsProviderInState(T_Qor_ServiceManager h, T_Qor_Int32 state,
                                                 T_Qor_Bool* p);
T_Qor_Status Qor_ServiceManagerIsAnyServiceProvisioned(T_Qor_ServiceManager h, T_Qor_Bool* p);
T_Qor_Status Qor_ServiceManagerIsProviderKindAllowed(T_Qor_ServiceManager h, T_Qor_Int32 kind,
                                                     T_Qor_Bool* p);
T_Qor_Status Qor_ServiceManagerIsProviderKindResumable(T_Qor_ServiceManager h, T_Qor_Int32 kind,
                                                       T_Qor_Bool* p);
T_Qor_Status Qor_ServiceManagerIsZero(T_Qor_ServiceManager h, T_Qor_Int32 value, T_Qor_Bool* p);
T_Qor_Status Qor_ServiceManagerIsProviderKindEnabled(T_Qor_ServiceManager h, T_Qor_Int32 kind,
                                                     T_Qor_Bool* p, T_Qor_Bool bProvisioned);
T_Qor_Status Qor_ServiceManagerFindProviderKind(T_Qor_ServiceManager h, T_Qor_UInt32 mark,
                                                T_Qor_Int32* pKind);  // always 255
// The provider walk over a kind list ended by 255; answers 1 when none remains.
T_Qor_Status Qor_ServiceManagerNextProvider(T_Qor_ServiceManager h, const T_Qor_Int32* pKinds,
                                            T_Qor_Int32 lastKind, T_Qor_Int32* pKind,
                                            T_Qor_Int32 skipState, T_Qor_Bool bRequireState,
                                            T_Qor_Bool bSkipLineCheck);

// ---- RegProvider wrappers ------------------------------------------------------------------
T_Qor_Status Qor_ServiceManagerGetDefaultPUID(T_Qor_ServiceManager hThis, T_Qor_HString hPUID,
                                              T_Qor_HString* phDefaultPUID);
T_Qor_Status Qor_ServiceManagerGetRegPUIDList(T_Qor_ServiceManager hThis,
                                              T_Qor_HString** pphRegisteredPUIDList,
                                              T_Qor_UInt32* puiRegisteredPUIDsCount);
// The first of the registered identities, the caller's to destroy; null
// while none is registered.
T_Qor_Status Qor_ServiceManagerGetFirstRegPUID(T_Qor_ServiceManager hThis, T_Qor_HString* phPUID);
T_Qor_Status Qor_ServiceManagerSubscribePUIDDeregistration(
    T_Qor_ServiceManager hThis, T_Qor_HString hPUID, T_Qor_UInt32 uiServiceFlag,
    T_Qor_DeregistrationEvent fnCallback, T_Qor_UserData pUserData, T_Qor_UInt16* puiSubsId);
T_Qor_Status Qor_ServiceManagerUnsubscribePUIDDeregistration(T_Qor_ServiceManager hThis,
                                                             T_Qor_UInt16 uiSubsId);
T_Qor_Status Qor_ServiceManagerSubscribeServiceRegistration(
    T_Qor_ServiceManager hThis, T_Qor_UInt32 uiServiceFlag,
    T_Qor_ServiceRegistrationEvent fnCallback, T_Qor_UserData pUserData, T_Qor_UInt16* puiSubsId);
T_Qor_Status Qor_ServiceManagerUnsubscribeServiceRegistration(T_Qor_ServiceManager hThis,
                                                              T_Qor_UInt16 uiSubsId);

#endif
