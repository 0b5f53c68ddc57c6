// Inside the REGISTER client: its record, the kit operations it drives
// (replaceable by a test's fake kit), and the steps its files share.
#ifndef QOR_SIP_REG_CLIENT_PRIVATE_H
#define QOR_SIP_REG_CLIENT_PRIVATE_H

#include <string>
#include <vector>

#include "ifx_sip_register.h"
#include "qor_mutex.h"
#include "qor_sip_reg_client.h"
#include "qor_timer.h"
#include "qor_trace.h"

enum e_Qor_SipRegClientFn : T_Qor_UInt16 {
  e_Qor_SipRegClientFn_Life = 130,
  e_Qor_SipRegClientFn_Send = 131,
  e_Qor_SipRegClientFn_Response = 132,
  e_Qor_SipRegClientFn_Refresh = 133,
  e_Qor_SipRegClientFn_Routing = 134,
};
#define QOR_SIPRC_FAIL(function, status) QOR_FAIL(e_Qor_Module_SipAdapter, (function), (status))

// REGISTER transaction in progress.
enum e_Qor_SipRegTransaction : T_Qor_Int32 {
  e_Qor_SipRegTxn_None = 0,
  e_Qor_SipRegTxn_Initial = 1,
  e_Qor_SipRegTxn_Refresh = 2,  // a refresh or a re-REGISTER
  e_Qor_SipRegTxn_Deregister = 3,
};

// Register events (the kit's register-client states, 5 for a checked 200).
enum e_Qor_SipRegEvent : T_Qor_Int32 {
  e_Qor_SipRegEvent_ProxyChallenge = 3,
  e_Qor_SipRegEvent_Challenge = 4,
  e_Qor_SipRegEvent_Ok = 5,
  e_Qor_SipRegEvent_Unregistered = 6,
  e_Qor_SipRegEvent_Redirect = 7,
  e_Qor_SipRegEvent_Timeout = 8,
  e_Qor_SipRegEvent_Failure = 9,
  e_Qor_SipRegEvent_DnsFailure = 10,
};

// The kit's register engine as the client calls it.
struct T_Qor_SipRegKitOps {
  int (*pfnCreate)(void* pAppData, x_IFX_SIP_RegClientId* puiClient);
  int (*pfnBind)(x_IFX_SIP_RegClientId uiClient, T_Qor_UInt8 ucInstance, T_Qor_UInt8 ucInterface);
  int (*pfnSetNextHop)(x_IFX_SIP_RegClientId uiClient, const char* pcAddress,
                       T_Qor_UInt16 usLocalPort, T_Qor_UInt16 usPort, T_Qor_UInt8 ucTransport);
  int (*pfnSend)(x_IFX_SIP_RegClientId uiClient, x_IFX_SIP_Message* pMsg, T_Qor_UInt32 uiExpires,
                 const char* pcRegistrar, const char* pcAor, T_Qor_UInt32 uiFlags);
  int (*pfnGetLastResponse)(x_IFX_SIP_RegClientId uiClient, x_IFX_SIP_Message** ppCopy);
  int (*pfnRelease)(x_IFX_SIP_RegClientId uiClient);
};
// Replaces the kit the clients drive (tests); null restores the real one.
void Qor_SipRegClientUseKit(const T_Qor_SipRegKitOps* pOps);
const T_Qor_SipRegKitOps& Qor_SipRegClientKit();

// The link state and the clock the clients read (tests replace them).
struct T_Qor_SipRegClientEnv {
  T_Qor_Status (*pfnIsLinkDown)(T_Qor_HSipAdapter hSipAdapter, T_Qor_Bool* pbDown);
  T_Qor_Status (*pfnTimerStart)(T_Qor_Timer hTimer, T_Qor_TimerCallback callback,
                                T_Qor_UserData user, T_Qor_UInt32 milliseconds);
  T_Qor_Status (*pfnTimerStop)(T_Qor_Timer hTimer);
};
void Qor_SipRegClientUseEnv(const T_Qor_SipRegClientEnv* pEnv);  // null restores the real one
const T_Qor_SipRegClientEnv& Qor_SipRegClientEnvOf();

struct T_Qor_SipRegClient {
  T_Qor_Int32 iState;
  bool bResend;
  T_Qor_Int32 iTransaction;  // e_Qor_SipRegTransaction
  bool bPrepared;
  bool bMayAnswerChallenge;
  bool bDeregisterPending;
  bool bReRegisterPending;
  T_Qor_HString hParamsInEffect;
  T_Qor_HSipAdapter hAdapter;
  T_Qor_UInt16 usLinkWaitId;
  bool bLinkWaitArmed;
  T_Qor_HString hPendingParams;
  T_Qor_HString hContactSuffix;
  T_Qor_UserData pDoneUser;
  T_Qor_SipRegClientResultFn fnDone;
  // A de-REGISTER or re-REGISTER asked for during a refresh keeps its own
  // completion here until it is sent.
  T_Qor_UserData pDeferredUser;
  T_Qor_SipRegClientResultFn fnDeferred;
  T_Qor_UserData pListenerUser;
  T_Qor_SipRegClientListener listener;
  T_Qor_Int32 iRequestedExpiry;  // after a 2xx: the time left after the refresh
  T_Qor_Int32 iCurrentExpiry;
  T_Qor_Timer hTimer;
  T_Qor_Mutex hLock;  // the ServiceManager mutex
  T_Qor_UInt32 uiLockDepth;
  T_Qor_SipAuthContext hAuth;
  T_Qor_UInt32 uiChallengeCount;  // consecutive challenges answered
  bool bForbidden;                 // a 403 refused our credentials since the last outcome
  bool bAnswered;                  // the REGISTER in flight answers a password challenge
  T_Qor_Status refusal;            // why the last challenge could not be answered; 0 none
  std::string firstIdentity;
  std::string aor;        // "<" identity ">"
  std::string registrar;  // "<sip:" domain ">"
  std::string nextHop;    // "host:port" of the outbound proxy
  x_IFX_SIP_RegClientId uiKitClient;
  std::string callId;  // one Call-ID for every REGISTER of the registration
  T_Qor_UInt32 uiCSeq;
  T_Qor_Int32 iAuthType;
  T_Qor_HString hPublicId;
  T_Qor_HString hContactAddress;
  std::vector<T_Qor_HString> associated;
  T_Qor_UInt8 ucLine;
  T_Qor_Int32 bIetf;
};

// The record {hClient, iEvent, pStackResponse, uiKitClient} of one register event.
struct T_Qor_SipRegEventRecord {
  T_Qor_HSipRegClient hClient;
  T_Qor_Int32 iEvent;
  x_IFX_SIP_Message* pStackResponse;
  x_IFX_SIP_RegClientId uiKitClient;
};
// Handles one register event on the SIP stack thread (the ServiceManager
// mutex held by the caller). The client may be gone afterwards.
void Qor_SipRegClientProcessResponse(const T_Qor_SipRegEventRecord* pRecord);
// Adds the registration headers to an outgoing REGISTER of this client.
T_Qor_Status Qor_SipRegClientDecorateRegister(T_Qor_HSipRegClient hClient,
                                              x_IFX_SIP_Message* pStackMessage);
// Keeps one Call-ID and a rising CSeq across the kit clients of one registration.
T_Qor_Status Qor_SipRegClientKeepDialogId(T_Qor_HSipRegClient hClient,
                                          x_IFX_SIP_Message* pStackMessage);
T_Qor_Status Qor_SipRegClientGetAuth(T_Qor_HSipRegClient hClient, T_Qor_SipAuthContext* phAuth,
                                     std::string* pNextHop);
bool Qor_SipRegClientIsIms(T_Qor_HSipRegClient hClient);
// After a 401 or 407 whose challenge could not be answered, with why (the
// outcome names a missing setting when that was the reason).
void Qor_SipRegClientRefuseChallenge(T_Qor_HSipRegClient hClient, T_Qor_Status why);

T_Qor_Mutex Qor_SipRegClientManagerMutex();
// Lock (the ServiceManager mutex, with the client's depth); a failure of the mutex is fatal.
void Qor_SipRegClientLock(T_Qor_HSipRegClient hClient);
void Qor_SipRegClientUnlock(T_Qor_HSipRegClient hClient);
// Gives the lock back; a client its owner destroyed meanwhile (from a
// callback up this thread's stack) and with nothing running is freed.
void Qor_SipRegClientUnlockOrFree(T_Qor_HSipRegClient hClient);
// Holds the client's lock for one operation.
class Qor_SipRegClientGuard {
 public:
  explicit Qor_SipRegClientGuard(T_Qor_HSipRegClient hClient) : m_hClient(hClient) {
    Qor_SipRegClientLock(hClient);
  }
  ~Qor_SipRegClientGuard() { Qor_SipRegClientUnlock(m_hClient); }
  Qor_SipRegClientGuard(const Qor_SipRegClientGuard&) = delete;
  Qor_SipRegClientGuard& operator=(const Qor_SipRegClientGuard&) = delete;

 private:
  T_Qor_HSipRegClient m_hClient;
};
// Frees without any check; the client must be out of the registry.
void Qor_SipRegClientFree(T_Qor_HSipRegClient* phClient);
// Removes a client from the registry and frees it.
void Qor_SipRegClientDiscard(T_Qor_HSipRegClient hClient);
bool Qor_SipRegClientAlive(T_Qor_HSipRegClient hClient);

// Sending: a REGISTER with the client's expiry (with the next-hop step for a
// new kit client), the refresh REGISTER, and a fresh kit client.
T_Qor_Status Qor_SipRegClientSendRequest(T_Qor_HSipRegClient hClient, bool bNextHop);
// The REGISTER with expiry 0 on the current kit client, whatever the state;
// 11 when it could not go (the transaction is then none).
T_Qor_Status Qor_SipRegClientSendExpiryZero(T_Qor_HSipRegClient hClient);
T_Qor_Status Qor_SipRegClientSendReRegister(T_Qor_HSipRegClient hClient);
T_Qor_Status Qor_SipRegClientRenewKitClient(T_Qor_HSipRegClient hClient);

// Outcomes, state and refresh.
void Qor_SipRegClientReportResult(T_Qor_HSipRegClient hClient, T_Qor_Status status,
                                  T_Qor_UInt16 usCode, std::vector<T_Qor_HString>* pIdentities);
T_Qor_Status Qor_SipRegClientEndLocally(T_Qor_HSipRegClient hClient);
// Entering 4 gives back one lock level first: the client may be gone afterwards.
T_Qor_Status Qor_SipRegClientSetState(T_Qor_HSipRegClient hClient, T_Qor_Int32 iState);
T_Qor_Status Qor_SipRegClientArmRefresh(T_Qor_HSipRegClient hClient, T_Qor_Int32 iExpiry);
T_Qor_Status Qor_SipRegClientRefresh(T_Qor_HSipRegClient hClient, bool bFromLinkWait);
void Qor_SipRegClientStopTimers(T_Qor_HSipRegClient hClient);
void Qor_SipRegClientOnRefreshTimer(T_Qor_UserData pUser, T_Qor_Status status);
void Qor_SipRegClientOnExpiryTimer(T_Qor_UserData pUser, T_Qor_Status status);
// The refresh delay D for an expiry (the timer runs D seconds).
T_Qor_Int32 Qor_SipRegClientRefreshDelay(T_Qor_Int32 iExpiry, bool bIetf);

// The register-client callback set the kit calls (slots: time-out, encode,
// response, next hop, state).
const x_IFX_SIP_RegClientCallbacks& Qor_SipAdapterRegClientCallbacks();

// One parameter of the configuration profile "default".
T_Qor_Status Qor_SipRegClientReadParam(T_Qor_UInt32 uiParam, T_Qor_HString* phValue);

void Qor_SipRegClientReleaseIdentities(std::vector<T_Qor_HString>* pIdentities);
std::string Qor_SipRegClientUtf8(T_Qor_HString hText);

#endif
