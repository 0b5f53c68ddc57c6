// Inside the SIP adapter: the context record and the steps of its life
// that the adapter's own files share.
#ifndef QOR_SIP_ADAPTER_PRIVATE_H
#define QOR_SIP_ADAPTER_PRIVATE_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ifx_sip_kit.h"
#include "qor_link_monitor.h"
#include "qor_mutex.h"
#include "qor_sip_adapter.h"
#include "qor_sip_adapter_transactions.h"
#include "qor_sip_auth.h"
#include "qor_status.h"
#include "qor_timer.h"
#include "qor_trace.h"

constexpr T_Qor_UInt16 kQorSipAdapterModule = e_Qor_Module_SipAdapter;
enum e_Qor_SipAdapterFn : T_Qor_UInt16 {
  e_Qor_SipAdapterFn_Lock = 100,
  e_Qor_SipAdapterFn_Unlock = 101,
  e_Qor_SipAdapterFn_Registry = 102,
  e_Qor_SipAdapterFn_TimerList = 103,
  e_Qor_SipAdapterFn_LinkDown = 104,
  e_Qor_SipAdapterFn_Context = 105,
  e_Qor_SipAdapterFn_Settings = 106,
  e_Qor_SipAdapterFn_GetSetting = 107,
  e_Qor_SipAdapterFn_Start = 108,
  e_Qor_SipAdapterFn_Stop = 109,
  e_Qor_SipAdapterFn_Configure = 110,
  e_Qor_SipAdapterFn_Decorate = 111,
  e_Qor_SipAdapterFn_Request = 112,
  e_Qor_SipAdapterFn_Listener = 113,
  e_Qor_SipAdapterFn_Line = 114,
  e_Qor_SipAdapterFn_Handler = 115,
  e_Qor_SipAdapterFn_Credentials = 116,
  e_Qor_SipAdapterFn_Security = 117,
  e_Qor_SipAdapterFn_UriUtils = 118,
};
#define QOR_SIPA_FAIL(function, status) QOR_FAIL(kQorSipAdapterModule, (function), (status))

struct T_Qor_SipRegistryEntry {
  void* pObject;
  T_Qor_Int32 iAlive;
};

struct T_Qor_SipLinkWaitEntry {
  T_Qor_UInt16 usId;
  T_Qor_SipLinkWaitFn fnCallback;
  T_Qor_Int32 iFirstDelayMs;
  T_Qor_Int32 iDeadlineMs;  // counted down at each evaluation
  T_Qor_UserData pUserData;
};

typedef T_Qor_UInt64 (*T_Qor_SipClockFn)();

struct T_Qor_SipLinkWait {
  std::vector<T_Qor_SipLinkWaitEntry> entries;
  T_Qor_Timer hTimer;
  T_Qor_UInt64 uiArmedAtMs;  // monotonic: a wall-clock step must not fire or stall entries
  T_Qor_Bool bArmed;
  T_Qor_LinkComponent hLink;
  T_Qor_UInt16 usListenerId;
  T_Qor_Bool bListenerRegistered;
  T_Qor_SipLinkUpFn fnLinkUp;
  T_Qor_UserData pLinkUser;
  T_Qor_SipClockFn fnClock;
};

// Authentication types of the line.
enum e_Qor_SipAdapterAuthType : T_Qor_Int32 {
  e_Qor_SipAuth_Digest = 0,
  e_Qor_SipAuth_EarlyIms = 3,
  e_Qor_SipAuth_ImsAka = 4
};

// Settings cached from the configuration when the adapter starts.
struct T_Qor_SipAdapterSettings {
  T_Qor_HString hReserved;      // kind 0: nothing fills it
  T_Qor_HString hDisplayName;   // kind 1
  T_Qor_HString hAuthPublicId;  // kind 2: filled on first use on an early-IMS line
  T_Qor_HString hPrivateId;     // kind 3
  T_Qor_HString hContact;       // kind 5
  T_Qor_HString hPocSwitch;     // kind 6
  T_Qor_HString hPsSwitch;      // kind 7
  T_Qor_HString hImSwitch;
  T_Qor_HString hRegEventSwitch;
  T_Qor_HString hAllow;        // kind 8
  T_Qor_HString hContactHost;  // kind 12
  T_Qor_HString hContactPort;  // kind 13
  std::vector<char> password;  // never a setting kind; wiped when the adapter goes
  T_Qor_Int32 iAuthType;
  T_Qor_Bool bPocEnabled;
  T_Qor_Bool bLooseRouter;  // kind 11 as "YES"/"NO"
  T_Qor_Bool bIetfMode;     // IETFModeEnabled "YES": a plain SIP account, not an IMS one
  T_Qor_Bool bSigComp;
  T_Qor_Int32 iTimeoutScale;  // percent; 100 until loaded
  T_Qor_UInt32 uiMinSessionInterval;
};

// One line's record: its kit interface and addresses.
struct T_Qor_SipInterface {
  T_Qor_UInt8 ucLine;
  T_Qor_UInt8 ucInstance;
  T_Qor_UInt8 ucInterface;  // 255: none
  T_Qor_UInt8 ucKeepAliveId;
  bool bKeepAlive;
  T_Qor_UInt16 usMappedPort;
  T_Qor_UInt16 usProxyPort;
  T_Qor_UInt16 usSipPort;
  T_Qor_UInt16 usPeerPort;  // expected sender of incoming requests
  std::string peerHost;
  std::string proxyAddress;
  std::string localAddress;
  std::string mappedAddress;
  std::string serviceRoute;
  T_Qor_SipKeepAlive keepAlive;  // handed to the NAT keep-alive service
  T_Qor_HSipAdapter hAdapter;
};

struct T_Qor_SipListenerEntry {
  T_Qor_UInt16 usId;
  T_Qor_SipListener xSlots;
  T_Qor_UserData pValue;
  T_Qor_UInt32 uiMask;
};

struct T_Qor_SipRequestHandler {
  T_Qor_UInt16 usId;
  T_Qor_UInt16 usPriority;
  T_Qor_UserData pUserValue;
  T_Qor_SipRequestHandlerFn fnTake;
};

// Protected ports of a security agreement: opened as interfaces of their
// own; once in force the line's requests leave from port-c to the proxy's
// port-s and the Contact names port-s.
struct T_Qor_SipSecurity {
  T_Qor_UInt16 usClientPort, usServerPort;  // ours
  T_Qor_UInt8 ucClientInterface, ucServerInterface;
  T_Qor_UInt16 usProxyClientPort, usProxyServerPort;
  bool bOpened, bInForce;
};

struct T_Qor_SipAdapter {
  T_Qor_Mutex hManagerMutex;  // the ServiceManager's, always taken before hMutex
  T_Qor_Mutex hMutex;
  T_Qor_Int32 iLockDepth;
  T_Qor_UInt8 ucLineIndex;
  T_Qor_UInt8 ucStackInstance;
  T_Qor_UInt8 ucInterface;
  T_Qor_Timer hDeferral;  // reports the start from the timer worker
  T_Qor_SipAdapterStarted fnStarted;
  T_Qor_SipAdapterDone fnDone;
  T_Qor_UserData pUserData;  // the start's, replaced by the stop's
  T_Qor_Status startStatus;  // what the deferral timer reports
  T_Qor_SipAdapterSettings settings;
  std::array<std::vector<T_Qor_SipRegistryEntry>, e_Qor_SipRegistry_ListCount> registry;
  T_Qor_SipLinkWait linkWait;
  std::vector<T_Qor_SipListenerEntry> listeners;
  std::vector<std::unique_ptr<T_Qor_SipInterface>> interfaces;
  T_Qor_UInt16 usNextListenerId;
  std::vector<T_Qor_SipRequestHandler> handlers;  // descending priority
  T_Qor_UInt16 usNextHandlerId;
  std::vector<std::unique_ptr<T_Qor_SipTransactionContext>> contexts;
  T_Qor_SipAuthContext hAuth;  // the core's shared authentication, from the stack's start
  T_Qor_SipSecurity security;
};

// The call-control set the calls installed, registered at start.
const x_IFX_SIP_CallCallbacks& Qor_SipAdapterCallCallbacksOf();
const x_IFX_SIP_SubscCallbacks& Qor_SipAdapterSubscCallbacksOf();

// One parameter of the profile "default", as text or as an integer.
T_Qor_Status Qor_SipAdapterReadParam(T_Qor_UInt32 uiParam, T_Qor_HString* phValue);
T_Qor_Status Qor_SipAdapterReadInteger(T_Qor_UInt32 uiParam, T_Qor_Int32* piValue);

// The settings: loaded at start (the first failing read from the
// authentication type on ends the start), released with the context.
T_Qor_Status Qor_SipAdapterLoadSettings(T_Qor_HSipAdapter hSipAdapter);
void Qor_SipAdapterClearSettings(T_Qor_HSipAdapter hSipAdapter);
// The Allow list from the service switches.
T_Qor_Status Qor_SipAdapterBuildAllowText(T_Qor_HSipAdapter hSipAdapter);

// The link-wait list's life and its two triggers.
T_Qor_Status Qor_SipTimerListCreate(T_Qor_HSipAdapter hSipAdapter);
void Qor_SipTimerListDestroy(T_Qor_HSipAdapter hSipAdapter);
void Qor_SipTimerListOnTimer(T_Qor_UserData pUser, T_Qor_Status status);
void Qor_SipTimerListOnLinkChange(T_Qor_UserData pUser, T_Qor_UInt32 linkType,
                                  T_Qor_UInt32 coverage);
// Replaces the link state and the clock the list reads (tests).
void Qor_SipTimerListUseSources(T_Qor_HSipAdapter hSipAdapter, T_Qor_SipLinkUpFn fnLinkUp,
                                T_Qor_UserData pLinkUser, T_Qor_SipClockFn fnClock);

// The NAT types (as the ServiceManager numbers them) the adapter tells apart.
constexpr T_Qor_Int32 kQorSipNatOpen = 5;
constexpr T_Qor_Int32 kQorSipNatSymmetric = 4;
constexpr T_Qor_Int32 kQorSipNatUnknown = 6;
T_Qor_Int32 Qor_SipAdapterLineNatType(T_Qor_UInt8 ucLineIndex);  // open when it cannot be read

// The line's record from the ServiceManager's view of it (bProxyPeer: the
// proxy is the expected sender, else the local address), and the release
// of every record with its keep-alive.
T_Qor_Status Qor_SipAdapterMakeInterface(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLine,
                                         bool bProxyPeer,
                                         std::unique_ptr<T_Qor_SipInterface>* pRecord);
T_Qor_Status Qor_SipAdapterStartKeepAlive(T_Qor_SipInterface* pRecord);
void Qor_SipAdapterClearInterfaces(T_Qor_HSipAdapter hSipAdapter);

// Reads the configuration, fills the kit's stack record, adds the line's
// interface and registers the callback sets.
T_Qor_Status Qor_SipAdapterConfigureStack(T_Qor_HSipAdapter hSipAdapter);
// Once the kit has opened the line's interface: the line, its record (with
// its keep-alive) and the Contact take the port the interface really got.
T_Qor_Status Qor_SipAdapterTakeBoundPort(T_Qor_HSipAdapter hSipAdapter);
const T_Qor_SipAdapterNeighbours& Qor_SipAdapterNeighboursOf();
// Whether the sender is the line's resolved next hop.
bool Qor_SipAdapterIsLinePeer(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt8 ucLineIndex,
                              const x_IFX_SIP_Peer& xSender);

// Requests and the kit: an incoming one for a kept server transaction, and
// the kit's reports for a request's transaction (on the SIP thread, with the
// ServiceManager mutex held).
// The incoming request names itself owner of the context, with its callbacks.
T_Qor_Status Qor_SipRequestCreateIncoming(T_Qor_HSipRequest* phRequest,
                                          T_Qor_SipTransactionContext* pContext,
                                          T_Qor_HSipAdapter hSipAdapter);
T_Qor_Status Qor_SipRequestTake(T_Qor_HSipRequest hRequest, T_Qor_SipRequestStateFn fnState,
                                T_Qor_UserData pStateUser);
void Qor_SipRequestDrop(T_Qor_HSipRequest hRequest);  // an incoming request nobody took
T_Qor_Status Qor_SipRequestSetLineIndex(T_Qor_HSipRequest hRequest, T_Qor_UInt8 ucLine);
// Frees the requests still listed once the kit has stopped: no transaction
// of theirs will report an end any more.
void Qor_SipRequestFreeListed(T_Qor_HSipAdapter hSipAdapter);
// Frees, with their owners' release, the objects still listed once the kit
// has stopped (requests excepted: they go with Qor_SipRequestFreeListed).
void Qor_SipRegistryDestroyObjects(T_Qor_HSipAdapter hSipAdapter);

// The per-method callback set of the out-of-dialog methods.
const x_IFX_SIP_MethodCallbacks& Qor_SipAdapterMethodCallbacks();
// The kit's admission of new requests: a stranger on an IMS line and a
// call beyond the room are refused; an identity no proxy asserted is taken off.
int Qor_SipAdapterAdmitRequest(x_IFX_SIP_Message* pRequest, const x_IFX_SIP_Peer* pSender,
                               uint32_t* puiRetryAfter, void* pData);

void Qor_SipAdapterClearTransactions(T_Qor_HSipAdapter hSipAdapter);
// The adapter's own handler (priority 0): listeners, then the default answer.
T_Qor_Status Qor_SipAdapterHandleRequest(T_Qor_UserData pUserValue, x_IFX_SIP_Transaction* pTrans,
                                         T_Qor_SipTransactionContext* pContext,
                                         T_Qor_Bool* pbTaken);
int Qor_SipAdapterAnswerRequest(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_Transaction* pTrans);
// The line's proxy: its address with its SIP port (or its protected client
// port once an agreement is in force), or the next hop its name resolved
// to; or the line's own SIP port, in a dialog with itself.
bool Qor_SipAdapterSenderIsProxy(T_Qor_HSipAdapter hSipAdapter, const x_IFX_SIP_Peer& xSender);
// The adapter's line is a plain SIP (IETF) line rather than an IMS one.
bool Qor_SipAdapterLineIsIetf(T_Qor_HSipAdapter hSipAdapter);

// Holds the ServiceManager mutex, then the adapter lock, for one callback
// or one operation of a core thread.
class Qor_SipAdapterLocks {
 public:
  explicit Qor_SipAdapterLocks(T_Qor_HSipAdapter hSipAdapter);
  ~Qor_SipAdapterLocks();
  Qor_SipAdapterLocks(const Qor_SipAdapterLocks&) = delete;
  Qor_SipAdapterLocks& operator=(const Qor_SipAdapterLocks&) = delete;

 private:
  T_Qor_HSipAdapter m_hSipAdapter;
  T_Qor_Mutex m_hManagerMutex = nullptr;
};

// Lets go of the adapter lock for the length of one owner's callback (an
// event of its transaction, a link-wait entry firing); the ServiceManager
// mutex stays held. The order of the locks is: the ServiceManager mutex, an
// owner's own lock (a call's), the adapter lock. Owners take the adapter
// lock under their own (a call that registers, sends or releases a
// transaction), so the adapter never takes an owner's lock for it by
// calling the owner while it holds its own.
class Qor_SipAdapterLockReleased {
 public:
  explicit Qor_SipAdapterLockReleased(T_Qor_HSipAdapter hSipAdapter) : m_hSipAdapter(hSipAdapter) {
    Qor_SipAdapterUnlock(m_hSipAdapter);
  }
  ~Qor_SipAdapterLockReleased() { Qor_SipAdapterLock(m_hSipAdapter); }
  Qor_SipAdapterLockReleased(const Qor_SipAdapterLockReleased&) = delete;
  Qor_SipAdapterLockReleased& operator=(const Qor_SipAdapterLockReleased&) = delete;

 private:
  T_Qor_HSipAdapter m_hSipAdapter;
};

// Authentication: the adapter's own context (created once the stack runs),
// the credentials and decoration of an outgoing request of a transaction,
// and the registration side's AKA hooks.
T_Qor_Status Qor_SipAdapterCreateAuthContext(T_Qor_HSipAdapter hSipAdapter);
T_Qor_Status Qor_SipAdapterDecorateRequest(T_Qor_SipTransactionContext* pContext,
                                           x_IFX_SIP_Message* pStackMessage);
// A challenge (401/407) or a 2xx's Authentication-Info for the transaction's
// request; a failure means the request cannot be answered or proved nothing.
T_Qor_Status Qor_SipAdapterAuthenticateResponse(T_Qor_SipTransactionContext* pContext,
                                                x_IFX_SIP_Message* pResponse);
// P-Access-Network-Info's value from the access network's report; 22 for a
// type or kind it cannot name.
T_Qor_Status Qor_SipAdapterAccessInfoText(T_Qor_UInt32 uiAccessType, T_Qor_UInt32 uiInfoKind,
                                          const std::string& text, std::string* pValue);
void Qor_SipAdapterCloseSecurity(T_Qor_HSipAdapter hSipAdapter);

// A fatal failure of a lock the adapter depends on: error record, then exit.
[[noreturn]] void Qor_SipAdapterFatal(T_Qor_UInt16 usFunction, T_Qor_Status status);

#endif
