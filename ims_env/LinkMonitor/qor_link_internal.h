// Internals shared by the link monitor's files: the parameter tables and
// rule application, the host's interface list, the coverage check, and the
// records of the monitor, its components and their contexts.
#ifndef QOR_LINK_INTERNAL_H
#define QOR_LINK_INTERNAL_H

#include <atomic>
#include <cstdarg>
#include <vector>

#include "qor_event_container.h"
#include "qor_link_monitor.h"
#include "qor_mutex.h"
#include "qor_thread.h"
#include "qor_timer.h"
#include "qor_trace.h"

// Function numbers of the error and trace records.
enum e_Qor_LinkFunction : T_Qor_UInt16 {
  e_Qor_LinkFn_MonitorCreate = 1,
  e_Qor_LinkFn_MonitorDestroy,
  e_Qor_LinkFn_GetComponent,
  e_Qor_LinkFn_GetState,
  e_Qor_LinkFn_RegisterListener,
  e_Qor_LinkFn_UnregisterListener,
  e_Qor_LinkFn_GetInterfaceIndex,
  e_Qor_LinkFn_GetLocalAddresses,
  e_Qor_LinkFn_GetLocalAddress,
  e_Qor_LinkFn_GetAccessNetworkInfo,
  e_Qor_LinkFn_CoverageCheck,
  e_Qor_LinkFn_CoverageChange,
  e_Qor_LinkFn_MonitorThread,
  e_Qor_LinkFn_HostQuery,
  e_Qor_LinkFn_ParamsLoad,
  e_Qor_LinkFn_ParamsLine,
  e_Qor_LinkFn_Activate,
  e_Qor_LinkFn_ActivateDefault,
  e_Qor_LinkFn_ActivateSecondary,
  e_Qor_LinkFn_Modify,
  e_Qor_LinkFn_Release,
  e_Qor_LinkFn_GetActiveContext,
  e_Qor_LinkFn_GetContextInfo,
  e_Qor_LinkFn_GetContextQos,
  e_Qor_LinkFn_GetCapabilities,
  e_Qor_LinkFn_ResultDelivery,
};

#define LINK_FAIL(function, status) QOR_FAIL(e_Qor_Module_LinkMonitor, (function), (status))
#define LINK_CATCH(function, status) QOR_CATCH(e_Qor_Module_LinkMonitor, (function), (status))

// A formatted text record of the link monitor's module, at the caller's line.
void Qor_LinkTraceAt(T_Qor_UInt8 level, T_Qor_UInt16 line, T_Qor_UInt16 function,
                     const char* format, ...) __attribute__((format(printf, 4, 5)));
#define Qor_LinkTrace(level, function, ...) \
  Qor_LinkTraceAt((level), static_cast<T_Qor_UInt16>(__LINE__), (function), __VA_ARGS__)

// ---- Parameters of "linkcomponent_params.txt" --------------------------------

constexpr T_Qor_QosParams kQorDefaultQos = {128, 128, 128, 128, e_Qor_TrafficClass_Conversational};

struct T_Qor_QosProfile {
  T_Qor_UInt16 usId;
  T_Qor_QosParams qos;
};

enum e_Qor_LinkRuleType : T_Qor_Int32 {
  e_Qor_LinkRule_Empty = -1,
  e_Qor_LinkRule_Refuse = 0,
  e_Qor_LinkRule_Scale = 1,
  e_Qor_LinkRule_Map = 2,
};

struct T_Qor_LinkClassMapping {
  T_Qor_UInt32 trafficClass;
  T_Qor_UInt16 usProfileId;
};

struct T_Qor_LinkRuleSlot {
  T_Qor_Int32 type = e_Qor_LinkRule_Empty;
  T_Qor_UInt16 usCause = 0;                      // refuse
  T_Qor_UInt8 aucPercent[4] = {};                // scale: values 1, 3, 2, 4
  std::vector<T_Qor_LinkClassMapping> mappings;  // map, in file order
};

enum e_Qor_LinkDirection : T_Qor_UInt32 { e_Qor_LinkDir_Primary = 0, e_Qor_LinkDir_Secondary = 1 };
enum e_Qor_LinkOperation : T_Qor_UInt32 {
  e_Qor_LinkOp_Activation = 0,
  e_Qor_LinkOp_Modification = 1
};

struct T_Qor_LinkParams {
  T_Qor_UInt8 ucMaxPrimary = 1;
  T_Qor_UInt8 ucMaxSecondary = 4;
  T_Qor_UInt8 ucMinWiFiStrength = 50;
  T_Qor_UInt8 ucMaxWiFiStrength = 90;
  std::vector<T_Qor_QosProfile> profiles;
  T_Qor_LinkRuleSlot slots[2][2];  // [direction][operation]
};

// Parses the file's bytes into the tables; lines in error are dropped with
// an error record, the others kept. Always 10.
T_Qor_Status Qor_LinkParamsParse(const char* pText, size_t length, T_Qor_LinkParams* pParams);
// Reads and parses the file: 30 when it is missing (tables unchanged), 11 when unreadable.
T_Qor_Status Qor_LinkParamsLoad(T_Qor_HString hPath, T_Qor_LinkParams* pParams);

struct T_Qor_LinkRuleResult {
  T_Qor_UInt16 usCause;
  T_Qor_Bool bHasQos;
  T_Qor_QosParams qos;
};
// The cause and QoS that a slot gives a request (pRequested may be null).
T_Qor_LinkRuleResult Qor_LinkRulesApply(const T_Qor_LinkParams& params, T_Qor_UInt32 direction,
                                        T_Qor_UInt32 operation, const T_Qor_QosParams* pRequested);

// ---- The host's interfaces ---------------------------------------------------

// Interface type numbers of the adapter records.
enum e_Qor_IfType : T_Qor_UInt32 {
  e_Qor_IfType_Other = 1,
  e_Qor_IfType_Ethernet = 6,
  e_Qor_IfType_Ppp = 23,
  e_Qor_IfType_Loopback = 24,
  e_Qor_IfType_Ieee80211 = 71,
};

struct T_Qor_LinkAddress {
  T_Qor_UInt8 family;  // AF_INET or AF_INET6
  T_Qor_UInt8 aucBytes[16];
  T_Qor_Bool bPreferred;       // IPv6: usable for new connections
  T_Qor_Bool bAutoconfigured;  // IPv6: prefix from a router, interface part from the link address
};

constexpr T_Qor_UInt32 kQorLinkNoDefaultRoute = 0xFFFFFFFFu;

struct T_Qor_LinkAdapter {
  T_Qor_UInt32 uiIndex;
  T_Qor_UInt32 uiType;           // e_Qor_IfType
  T_Qor_Bool bUp;                // administratively up with carrier
  T_Qor_Bool bWirelessNamed;     // an Ethernet interface named as a wireless one
  T_Qor_Bool bCellularExcluded;  // Bluetooth, tethering, wireless or host-only virtual
  char acName[32];
  std::vector<T_Qor_LinkAddress> addresses;
  T_Qor_UInt32 uiDefaultRouteMetric = kQorLinkNoDefaultRoute;  // lowest default route's metric
};
typedef std::vector<T_Qor_LinkAdapter> T_Qor_LinkAdapterList;

// The interfaces and unicast addresses of the host (of the caller's network
// namespace): those the default routes leave by first (lowest metric first),
// then the others in interface-index order; 11 when the host cannot be asked.
T_Qor_Status Qor_LinkHostQuery(T_Qor_LinkAdapterList* pList);
// Classifies one interface from its name, hardware type and link kind
// (sysfs is consulted under sysfsRoot, normally "/sys/class/net").
void Qor_LinkClassify(const char* pSysfsRoot, T_Qor_UInt32 arphrd, const char* pKind,
                      T_Qor_LinkAdapter* pAdapter);

// Address-change watch: a notification socket and a stop eventfd.
struct T_Qor_LinkWatch {
  int fdNotify = -1;
  int fdStop = -1;
};
T_Qor_Status Qor_LinkWatchOpen(T_Qor_LinkWatch* pWatch);
void Qor_LinkWatchClose(T_Qor_LinkWatch* pWatch);
// 10 after an address or link change, 13 after a quiet period, 24 once stopped.
T_Qor_Status Qor_LinkWatchWait(T_Qor_LinkWatch* pWatch, T_Qor_UInt32 timeoutMs);
void Qor_LinkWatchStop(T_Qor_LinkWatch* pWatch);

// ---- Coverage ------------------------------------------------------------------

struct T_Qor_LinkPreferred {
  T_Qor_UInt32 uiType;   // 0 none chosen yet
  T_Qor_UInt32 uiIndex;  // 0 none
};
// The coverage of a link type on an adapter list; updates the preferred interface.
T_Qor_UInt32 Qor_LinkCoverageEvaluate(T_Qor_UInt32 linkType, const T_Qor_LinkAdapterList& list,
                                      T_Qor_LinkPreferred* pPreferred);
// Level-1 traces of every adapter, as the cellular component writes at creation.
void Qor_LinkAdapterLog(const T_Qor_LinkAdapterList& list);
// The preferred interface's address text of one family; 11 when there is none.
T_Qor_Status Qor_LinkAddressOf(const T_Qor_LinkAdapterList& list,
                               const T_Qor_LinkPreferred& preferred, T_Qor_UInt8 family,
                               T_Qor_HString* phText);

// ---- Records ---------------------------------------------------------------------

enum e_Qor_ContextState : T_Qor_UInt32 {
  e_Qor_ContextState_None = 0,
  e_Qor_ContextState_Activating = 1,
  e_Qor_ContextState_Active = 2,
  e_Qor_ContextState_Modifying = 4,
};

struct T_Qor_ContextProfile {
  T_Qor_QosParams qos;
  std::vector<T_Qor_QosPacketFilter> filters;  // strings owned
  T_Qor_Bool bHasAuthorization;
  T_Qor_HString hToken;  // owned
  std::vector<T_Qor_QosFlowId> flowIds;
};

struct T_Qor_SecondaryPdpContext {
  T_Qor_UInt16 usId;
  T_Qor_ContextProfile profile;
  T_Qor_UInt32 uiState;
};

struct T_Qor_PdpContext {
  T_Qor_UInt16 usId;
  T_Qor_UInt8 ucRefCount;
  T_Qor_ContextProfile profile;
  T_Qor_UInt32 uiPurpose;
  T_Qor_UInt32 uiState;
  T_Qor_HString hAccessPointName;  // owned, or null
  T_Qor_UInt32 uiKey;
  std::vector<T_Qor_SecondaryPdpContext*> secondaries;
};

struct T_Qor_PendingResult;

// What both components share: the tables of the file and the context counts.
struct T_Qor_LinkShared {
  T_Qor_LinkParams params;
  std::atomic<T_Qor_UInt16> usNextContextId{1};
  std::atomic<T_Qor_UInt8> ucPrimaryCount{0};
  std::atomic<T_Qor_UInt8> ucSecondaryCount{0};
};

struct T_Qor_LinkComponentRecord {
  T_Qor_UInt32 bActive;
  T_Qor_UInt32 uiLinkType;
  T_Qor_EventContainer hListeners;
  T_Qor_UInt32 uiCoverage;
  T_Qor_Mutex hMutex;
  T_Qor_LinkPreferred preferred;
  T_Qor_UInt32 uiInterfaceValue;
  T_Qor_UInt16 usWiFiContextId;
  T_Qor_UInt8 ucWiFiRefCount;
  T_Qor_UInt32 uiWiFiState;
  std::vector<T_Qor_PdpContext*> contexts;    // cellular only
  std::vector<T_Qor_PendingResult*> pending;  // results whose timer has not fired
  T_Qor_LinkShared* pShared;
};

struct T_Qor_LinkMonitorRecord {
  T_Qor_LinkComponentRecord* apComponents[2];
  T_Qor_LinkWatch watch;
  T_Qor_Thread hThread;
  T_Qor_LinkShared shared;
};

// Creates a monitor with the parameter file at hPath (which may be missing).
T_Qor_Status Qor_LinkMonitorCreateFromFile(T_Qor_HString hPath, T_Qor_LinkMonitor* phMonitor);

// Coverage check of a component under its mutex; 11 when the host cannot be asked.
T_Qor_Status Qor_LinkComponentCheckCoverage(T_Qor_LinkComponent hComponent,
                                            T_Qor_UInt32* puiCoverage);
// Stores a changed flag, releases every context on a loss and tells the listeners.
void Qor_LinkComponentApplyCoverage(T_Qor_LinkComponent hComponent, T_Qor_UInt32 coverage);

// Context records of a component (contexts file).
void Qor_LinkContextsReleaseAll(T_Qor_LinkComponent hComponent);
void Qor_LinkContextsFree(T_Qor_LinkComponent hComponent);

// The state and profile of a context of either kind; both null when none has the id.
struct T_Qor_LinkContextRef {
  T_Qor_UInt32* puiState = nullptr;
  T_Qor_ContextProfile* pProfile = nullptr;
  bool bSecondary = false;
};
T_Qor_LinkContextRef Qor_LinkContextFind(T_Qor_LinkComponent hComponent, T_Qor_UInt16 usContextId);

// ---- Results and context events (results file) ---------------------------------

enum e_Qor_LinkResultKind : T_Qor_UInt32 {
  e_Qor_LinkResult_Primary = 0,
  e_Qor_LinkResult_Secondary = 2,
  e_Qor_LinkResult_Modification = 3,
  e_Qor_LinkResult_Release = 4,
};

// Tells the component's listeners about a context, 10 ms later on the timer worker.
void Qor_LinkPostContextEvent(T_Qor_LinkComponent hComponent, T_Qor_UInt16 usContextId,
                              T_Qor_UInt32 event, T_Qor_UInt16 cause);
// Prepares an operation's result under the component mutex.
T_Qor_Status Qor_LinkResultPrepare(T_Qor_LinkComponent hComponent, T_Qor_UInt32 kind,
                                   T_Qor_UInt16 usContextId, T_Qor_UInt16 cause,
                                   T_Qor_LinkContextResult pfnResult, T_Qor_UserData user,
                                   T_Qor_PendingResult** ppPending);
// Starts its timer, due at once; called once the component mutex is released.
void Qor_LinkResultStart(T_Qor_PendingResult* pPending);
// Drops every result not yet delivered, waiting for one being delivered.
void Qor_LinkResultsCancel(T_Qor_LinkComponent hComponent);

#endif
