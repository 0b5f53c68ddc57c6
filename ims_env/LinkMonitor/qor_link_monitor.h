// The link monitor: whether the IMS core has an IP access network, over
// which local interface and with which addresses. It owns two link
// components, cellular (type 0: a PPP or wired Ethernet interface) and Wi-Fi
// (type 1: a wireless interface), each with a coverage flag, a preferred
// interface and listeners told about coverage changes. Each component also
// carries packet-data contexts, decided locally under the rules and QoS
// profiles of "linkcomponent_params.txt" in the program's directory; every
// context result arrives on the timer worker thread as soon as it is free
// (nothing is asked of a network, so nothing is waited for).
// Listener calls are deferred notifications on the timer worker thread.
// Failures are reported under module 168.
#ifndef QOR_LINK_MONITOR_H
#define QOR_LINK_MONITOR_H

#include "qor_string.h"
#include "qor_types.h"
#include "qor_vector.h"

typedef struct T_Qor_LinkMonitorRecord* T_Qor_LinkMonitor;
typedef struct T_Qor_LinkComponentRecord* T_Qor_LinkComponent;

enum e_Qor_LinkType : T_Qor_UInt32 {
  e_Qor_LinkType_Cellular = 0,
  e_Qor_LinkType_WiFi = 1,
};

// ---- QoS and context requests ------------------------------------------------

enum e_Qor_TrafficClass : T_Qor_UInt32 {
  e_Qor_TrafficClass_Background = 1,
  e_Qor_TrafficClass_Interactive = 2,
  e_Qor_TrafficClass_Streaming = 3,
  e_Qor_TrafficClass_Conversational = 4,
};

// The QoS of a context: four rates (kbit/s, as the media manager uses them)
// and the traffic class. The default is {128, 128, 128, 128, Conversational}.
struct T_Qor_QosParams {
  T_Qor_UInt32 uiMaxBitRateDl;         // value 1
  T_Qor_UInt32 uiMaxBitRateUl;         // value 2
  T_Qor_UInt32 uiGuaranteedBitRateDl;  // value 3
  T_Qor_UInt32 uiGuaranteedBitRateUl;  // value 4
  T_Qor_UInt32 eTrafficClass;          // e_Qor_TrafficClass
};

// One traffic-flow filter of a secondary context; the component keeps a copy.
struct T_Qor_QosPacketFilter {
  T_Qor_UInt8 ucFilterByte;
  T_Qor_HString hRemoteAddress;
  T_Qor_HString hSecondAddress;
  T_Qor_UInt8 ucProtocol;
  T_Qor_UInt8 ucMarker1;
  T_Qor_UInt8 aucFields1[14];
  T_Qor_UInt8 ucMarker2;
  T_Qor_UInt8 ucMarker3;
  T_Qor_UInt8 aucFields2[6];
};

// A flow identifier of the media authorisation: (media index, flow number).
struct T_Qor_QosFlowId {
  T_Qor_UInt16 usMediaIndex;
  T_Qor_UInt16 usFlowNumber;
};

// The media authorisation of a request: token and T_Qor_QosFlowId items.
struct T_Qor_QosAuthorization {
  T_Qor_HString hToken;
  T_Qor_Vector hFlowIds;
};

// What a caller asks of an activation; every member may be null.
struct T_Qor_QosRequest {
  T_Qor_QosParams* pProfile;    // requested QoS
  T_Qor_Vector hPacketFilters;  // of T_Qor_QosPacketFilter*
  T_Qor_QosAuthorization* pAuthorization;
};

// ---- Listeners and results ---------------------------------------------------

enum e_Qor_LinkContextEvent : T_Qor_UInt32 {
  e_Qor_LinkContextEvent_Modified = 2,     // a modification completed
  e_Qor_LinkContextEvent_Modifying = 4,    // a modification was accepted
  e_Qor_LinkContextEvent_Deactivated = 5,  // cause 0 released, 2 with its primary
};

typedef void (*T_Qor_LinkContextEventFunction)(T_Qor_UserData user, T_Qor_UInt16 contextId,
                                               T_Qor_UInt32 linkType, T_Qor_UInt32 event,
                                               T_Qor_UInt16 cause);
typedef void (*T_Qor_LinkCoverageFunction)(T_Qor_UserData user, T_Qor_UInt32 linkType,
                                           T_Qor_UInt32 coverage);

// Four slots, copied at registration; a null slot is skipped.
struct T_Qor_LinkListener {
  void* pUnused1;
  T_Qor_LinkContextEventFunction pfnContextEvent;
  T_Qor_LinkCoverageFunction pfnCoverage;
  void* pUnused4;
};

// A context operation's outcome: status 10, or 16 with the refusing cause.
// The last word is the link type (primary activation, release) or a
// const T_Qor_QosParams* valid during the call (secondary activation, modification).
typedef void (*T_Qor_LinkContextResult)(T_Qor_UserData user, T_Qor_Status status,
                                        T_Qor_UInt16 cause, T_Qor_UInt16 contextId,
                                        uintptr_t extra);

// ---- Link monitor ------------------------------------------------------------

// 10; 11 when the parameter file exists but cannot be read or the host cannot be watched.
T_Qor_Status Qor_LinkMonitorCreate(T_Qor_LinkMonitor* phMonitor);
// Stops the watcher, frees both components and the parameter tables, clears the handle.
T_Qor_Status Qor_LinkMonitorDestroy(T_Qor_LinkMonitor* phMonitor);
// The component of a link type; 11 for another type, 12 for a null argument.
T_Qor_Status Qor_LinkMonitorGetComponent(T_Qor_LinkMonitor hMonitor,
                                         T_Qor_LinkComponent* phComponent, T_Qor_UInt32 linkType);
// New IPv4 and IPv6 texts of the preferred interface (a missing one stays null); 11 when neither.
T_Qor_Status Qor_LinkMonitorGetLocalAddresses(T_Qor_LinkComponent hComponent, T_Qor_UInt32 unused,
                                              T_Qor_HString* phIpv4, T_Qor_HString* phIpv6);

// ---- Link component: coverage and addresses ----------------------------------

// Always 10: the coverage flag (1 available).
T_Qor_Status Qor_LinkComponentGetState(T_Qor_LinkComponent hComponent, T_Qor_UInt32* puiCoverage);
T_Qor_Status Qor_LinkComponentRegisterListener(T_Qor_LinkComponent hComponent,
                                               const T_Qor_LinkListener* pListener,
                                               T_Qor_UserData user, T_Qor_UInt16* pusId);
T_Qor_Status Qor_LinkComponentUnregisterListener(T_Qor_LinkComponent hComponent, T_Qor_UInt16 usId);
// The interface value (0: home network, never roaming here).
T_Qor_Status Qor_LinkComponentGetInterfaceIndex(T_Qor_LinkComponent hComponent,
                                                T_Qor_UInt32* puiValue);
// The preferred interface's IPv6 address, else its IPv4 one, into *phAddress; 11 when neither.
T_Qor_Status Qor_LinkComponentGetLocalAddress(T_Qor_LinkComponent hComponent, T_Qor_UInt32 unused,
                                              T_Qor_HString* phAddress);
// Access type 5, kind 1 and the cell identity text; 30 (text left null) when
// the link has no cell identity, which is so for every host interface.
T_Qor_Status Qor_LinkComponentGetAccessNetworkInfo(T_Qor_LinkComponent hComponent,
                                                   T_Qor_UInt32* puiAccessType,
                                                   T_Qor_UInt32* puiInfoKind,
                                                   T_Qor_HString* phText);

// ---- Link component: packet-data contexts ------------------------------------

// A primary context (reused for the same key and access point name); 77 without coverage, 11 at the
// limit.
T_Qor_Status Qor_LinkComponentActivateContext(T_Qor_LinkComponent hComponent,
                                              const T_Qor_QosRequest* pRequest,
                                              T_Qor_LinkContextResult pfnResult,
                                              T_Qor_UserData user, T_Qor_HString hAccessPointName,
                                              T_Qor_UInt32 purpose, T_Qor_UInt32 contextKey,
                                              T_Qor_UInt16* pusContextId);
// The default primary context; its result always comes by timer.
T_Qor_Status Qor_LinkComponentActivateDefaultContext(T_Qor_LinkComponent hComponent,
                                                     T_Qor_LinkContextResult pfnResult,
                                                     T_Qor_UserData user,
                                                     T_Qor_UInt16* pusContextId);
// A secondary context under a primary; 11 on Wi-Fi, at the limit or for an unknown primary.
T_Qor_Status Qor_LinkComponentActivateSecondaryContext(
    T_Qor_LinkComponent hComponent, T_Qor_LinkContextResult pfnResult, T_Qor_UserData user,
    T_Qor_UInt16 usPrimaryId, const T_Qor_QosRequest* pRequest, T_Qor_UInt16* pusContextId);
// A new QoS for a context; 30 for an unknown id, 11 on Wi-Fi.
T_Qor_Status Qor_LinkComponentModifyContext(T_Qor_LinkComponent hComponent,
                                            T_Qor_LinkContextResult pfnResult, T_Qor_UserData user,
                                            T_Qor_UInt16 usContextId, const T_Qor_QosParams* pQos);
// Drops one reference; at zero the context (and its secondaries) goes. 30 for an unknown id.
T_Qor_Status Qor_LinkComponentReleaseContext(T_Qor_LinkComponent hComponent,
                                             T_Qor_LinkContextResult pfnResult, T_Qor_UserData user,
                                             T_Qor_UInt16 usContextId);
// The Wi-Fi pseudo-context or the first primary; 11 when there is none.
T_Qor_Status Qor_LinkComponentGetActiveContext(T_Qor_LinkComponent hComponent,
                                               T_Qor_UInt16* pusContextId);
// The context's state (1 activating, 2 active, 4 modifying), 0 when there is none.
T_Qor_Status Qor_LinkComponentGetContextInfo(T_Qor_LinkComponent hComponent,
                                             T_Qor_UInt16 usContextId, T_Qor_UInt32* puiState);
// A pointer to the context's QoS (the secondary's own); 11 on Wi-Fi, 30 when not found.
T_Qor_Status Qor_LinkComponentGetContextQos(T_Qor_LinkComponent hComponent,
                                            T_Qor_UInt16 usContextId,
                                            const T_Qor_QosParams** ppQos);
// All three flags 1: primary QoS, second flag, secondary contexts.
T_Qor_Status Qor_LinkComponentGetCapabilities(T_Qor_LinkComponent hComponent,
                                              T_Qor_UInt8* pbPrimaryQos, T_Qor_UInt8* pbSecond,
                                              T_Qor_UInt8* pbSecondary);

#endif
