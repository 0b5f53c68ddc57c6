// Inside SIP calls: the record, the kit and clock they use (a test puts
// its own in), the guard that takes the locks in their one order, and the
// steps that the call's files share.
#ifndef QOR_SIP_CALL_PRIVATE_H
#define QOR_SIP_CALL_PRIVATE_H

#include <string>

#include "ifx_sip_cc.h"
#include "qor_event_container.h"
#include "qor_mutex.h"
#include "qor_sip_call.h"
#include "qor_timer.h"
#include "qor_trace.h"

constexpr T_Qor_UInt16 kQorSipCallModule = e_Qor_Module_SipAdapter;
constexpr T_Qor_UInt16 kQorSipCallFn = 130;
#define QOR_SIPCALL_FAIL(status) QOR_FAIL(kQorSipCallModule, kQorSipCallFn, (status))
constexpr T_Qor_Status kQorSipCallOk = e_Qor_Status_Success;

// What a call uses of the kit's call control and of the clock. Kit
// operations answer 0 or -1; timers are the core's, started through here.
struct T_Qor_SipCallKit {
  int (*pfnCreateCall)(uint8_t ucInstance, void* pAppData, x_IFX_SIP_CallId* puiCall);
  int (*pfnSetNextHop)(x_IFX_SIP_CallId, const char* pcAddress, uint16_t usLocalPort,
                       uint16_t usPort, uint8_t ucTransport);
  int (*pfnBindLine)(x_IFX_SIP_CallId, uint8_t ucInstance, uint8_t ucInterface);
  int (*pfnDial)(x_IFX_SIP_CallId, const x_IFX_SIP_Message*, const char* pcFrom, const char* pcTo,
                 uint16_t usLocalPort);
  int (*pfnSetSessionTimer)(x_IFX_SIP_CallId, uint32_t uiInterval, uint32_t uiMinSE,
                            uint8_t ucRefresher);
  int (*pfnSessionRefresh)(x_IFX_SIP_CallId, const x_IFX_SIP_Message*, x_IFX_SIP_DialogId,
                           uint8_t bInvite);
  int (*pfnSendRequest)(x_IFX_SIP_CallId, const x_IFX_SIP_Message*, x_IFX_SIP_DialogId,
                        const char* pcMethod);
  int (*pfnSendAck)(x_IFX_SIP_CallId, const x_IFX_SIP_Message*, x_IFX_SIP_DialogId);
  int (*pfnEndCall)(x_IFX_SIP_CallId, const x_IFX_SIP_Message*);
  int (*pfnReleaseCall)(x_IFX_SIP_CallId);
  int (*pfnProvisional)(x_IFX_SIP_CallId, const x_IFX_SIP_Message*, int iCode, uint8_t bReliable);
  int (*pfnAccept)(x_IFX_SIP_CallId, const x_IFX_SIP_Message*);
  int (*pfnReject)(x_IFX_SIP_CallId, const x_IFX_SIP_Message*, int iCode, const char* pcReason);
  int (*pfnRespondInCall)(x_IFX_SIP_CallId, const x_IFX_SIP_Message*, int iCode,
                          const char* pcReason, x_IFX_SIP_DialogId, const char* pcMethod);
  uint8_t (*pfnIsReliable)(const x_IFX_SIP_Message*);
  int (*pfnDialogIds)(x_IFX_SIP_DialogId, char*, uint32_t, char*, uint32_t, char*, uint32_t);
  int (*pfnGetBinding)(x_IFX_SIP_CallId, uint8_t* pucInstance, uint8_t* pucInterface);
  T_Qor_Status (*pfnTimerStart)(T_Qor_Timer, T_Qor_TimerCallback, T_Qor_UserData, T_Qor_UInt32);
  T_Qor_Status (*pfnTimerStop)(T_Qor_Timer);
};
const T_Qor_SipCallKit& Qor_SipCallKit();
void Qor_SipCallUseKit(const T_Qor_SipCallKit* pKit);  // null: the real kit and clock

// Timer values at a TimeoutScale of 100.
constexpr T_Qor_UInt32 kQorSipCallAckGuardMs = 128000;
constexpr T_Qor_UInt32 kQorSipCallProvisionalGuardMs = 120000;

struct T_Qor_SipCall {
  T_Qor_EventContainer hObservers;
  T_Qor_Mutex hLock;
  T_Qor_HSipAdapter hAdapter;
  x_IFX_SIP_CallId uiKitCall;  // 0 once released
  x_IFX_SIP_DialogId uiKitDialog;
  T_Qor_HString hContact;
  T_Qor_Int32 iState;
  T_Qor_Int32 iPreviousState;
  T_Qor_UInt32 uiDeferredPosted;     // number of the last deferred state report posted
  T_Qor_UInt32 uiDeferredDelivered;  // the last one the timer worker delivered
  T_Qor_UInt32 uiDeferredFlushed;    // up to this one, delivered early (FlushDeferred)
  T_Qor_Int32 iLockDepth;
  T_Qor_HSipMessage hOutgoing;
  x_IFX_SIP_Message* pPending;  // the kit message of the next send
  T_Qor_HSipMessage hSaved;     // the last request sent, or the ACK copy
  T_Qor_Int32 iSavedKind;
  T_Qor_Timer hAckWindow;
  T_Qor_Timer hAckGuard;
  T_Qor_Timer hProvisionalGuard;
  T_Qor_Bool bProvisionalGuardArmed;
  T_Qor_UInt32 uiSessionInterval;  // seconds, 32 bits whole
  T_Qor_UInt32 uiMinSessionInterval;
  T_Qor_Int32 iRefresher;
  T_Qor_Bool bLocalRefresher;
  T_Qor_UInt16 usLinkWaitId;
  T_Qor_Bool bLinkWaitArmed;
  T_Qor_Int32 iPostponedKind;  // the request waiting for the link
  T_Qor_Bool bLastWasRequest;
  T_Qor_Int32 iLastKind;
  T_Qor_Bool bBusy;
  T_Qor_Bool bDeletePending;
  T_Qor_Bool bRejected;
  T_Qor_Bool bReliableRinging;
  T_Qor_Bool bByeAfterLate2xx;
  T_Qor_UInt16 usLocalPort;
  T_Qor_Bool bTryingReceived;
  T_Qor_Bool bAckSent;
  T_Qor_Int32 iLastError;
  T_Qor_HString hCallId;
  T_Qor_HString hLocalTag;
  T_Qor_HString hRemoteTag;
  T_Qor_UInt8 ucLine;
  T_Qor_HString hIdentity;
  T_Qor_Bool bIncoming;
  T_Qor_Bool bAuthRetry;          // 1 while the request challenged goes again
  x_IFX_SIP_Message* pChallenge;  // the 401/407 answered: whose Call-ID and CSeq the retry keeps
  T_Qor_Timer hRetry;             // sends the challenged request again, off the SIP thread
  // OPTIONS and MESSAGE in the dialog run on the adapter's transactions, one
  // of each kind and direction at a time; 0 when none.
  x_IFX_SIP_TxnId uiOptionsClient, uiOptionsServer, uiMessageClient, uiMessageServer;
};

// Takes the ServiceManager mutex and then the call's lock, always in this
// order (a core thread holds the first when it calls in; the SIP thread's
// callbacks take it first too), and releases both. Status() is 12 for a call
// not registered, 24 for one being destroyed.
class Qor_SipCallGuard {
 public:
  explicit Qor_SipCallGuard(T_Qor_HSipCall hCall, bool bAcceptEnding = false);
  ~Qor_SipCallGuard();
  Qor_SipCallGuard(const Qor_SipCallGuard&) = delete;
  Qor_SipCallGuard& operator=(const Qor_SipCallGuard&) = delete;
  T_Qor_Status Status() const { return m_status; }
  // The answer of the operation: 24 when an observer destroyed the call meanwhile.
  T_Qor_Status Finish(T_Qor_Status status);

 private:
  T_Qor_HSipCall m_hCall;
  T_Qor_Mutex m_hManager = nullptr;
  T_Qor_Status m_status;
  bool m_bLocked = false;
};

// ---- Records and reports (qor_sip_call_session.cpp) --------------------------------------
T_Qor_Status Qor_SipCallCreateIncoming(T_Qor_HSipCall* phCall, T_Qor_HSipAdapter hSipAdapter,
                                       x_IFX_SIP_CallId uiKitCall, x_IFX_SIP_Message* pKitRequest);
void Qor_SipCallFree(T_Qor_HSipCall* phCall);
bool Qor_SipCallIsAlive(T_Qor_HSipCall hCall);  // registered with registry value 1
T_Qor_Status Qor_SipCallSetState(T_Qor_HSipCall hCall, T_Qor_Int32 iState);  // notified now
void Qor_SipCallSetStateDeferred(T_Qor_HSipCall hCall, T_Qor_Int32 iState);
// A deferred state report still waiting, delivered now on this thread; 24
// when an observer destroyed the call.
T_Qor_Status Qor_SipCallReportWaitingState(T_Qor_HSipCall hCall);
// Slots 1 to 4 with the kit message wrapped for the notification; 24 when it destroyed the call.
T_Qor_Status Qor_SipCallReport(T_Qor_HSipCall hCall, int iSlot, T_Qor_Int32 iKind,
                               x_IFX_SIP_Message* pKitMessage);
T_Qor_Status Qor_SipCallReportPlain(T_Qor_HSipCall hCall, int iSlot);  // slots 5, 6, 7
void Qor_SipCallResetOutgoing(T_Qor_HSipCall hCall);
void Qor_SipCallResetSaved(T_Qor_HSipCall hCall);
T_Qor_Status Qor_SipCallSaveOutgoing(T_Qor_HSipCall hCall, T_Qor_Int32 iKind);
T_Qor_Status Qor_SipCallEncodeOutgoing(T_Qor_HSipCall hCall);
void Qor_SipCallFreePending(T_Qor_HSipCall hCall);
T_Qor_UInt32 Qor_SipCallScaled(T_Qor_HSipCall hCall, T_Qor_UInt32 uiMs);  // by the TimeoutScale
void Qor_SipCallStartTimer(T_Qor_HSipCall hCall, T_Qor_Timer hTimer, T_Qor_TimerCallback fn,
                           T_Qor_UInt32 uiMs);
void Qor_SipCallStopAckTimers(T_Qor_HSipCall hCall);

// ---- Receiving side (qor_sip_call_receive.cpp) ------------------------------------------------
T_Qor_Status Qor_SipCallHandleRequest(T_Qor_HSipCall hCall, x_IFX_SIP_Message* pKitRequest,
                                      x_IFX_SIP_CallId uiKitCall);
T_Qor_Status Qor_SipCallHandleResponse(T_Qor_HSipCall hCall, x_IFX_SIP_Message* pKitResponse);
T_Qor_Status Qor_SipCallHandleEvent(T_Qor_HSipCall hCall, int iKitEvent);
void Qor_SipCallStopProvisionalGuard(T_Qor_HSipCall hCall);
// Session-Expires of a received message; this side refreshes when the
// refresher named is itself.
void Qor_SipCallReadSessionExpires(T_Qor_HSipCall hCall, const x_IFX_SIP_Message* pMsg,
                                   bool bAsUas);
void Qor_SipCallOnAckWindow(T_Qor_UserData pUser, T_Qor_Status status);
void Qor_SipCallOnAckGuard(T_Qor_UserData pUser, T_Qor_Status status);
void Qor_SipCallOnProvisionalGuard(T_Qor_UserData pUser, T_Qor_Status status);

// ---- OPTIONS and MESSAGE in the dialog (qor_sip_call_transaction.cpp) -----------------------
// Sends kind 3 or 4 on a transaction of its own inside the call's dialog.
T_Qor_Status Qor_SipCallSendOnTransaction(T_Qor_HSipCall hCall, T_Qor_Int32 iKind);
// Answers the received one of that kind with the encoded outgoing message;
// 14 when none waits for an answer.
T_Qor_Status Qor_SipCallRespondOnTransaction(T_Qor_HSipCall hCall, T_Qor_Int32 iKind,
                                             T_Qor_UInt16 usStatusCode);
// The adapter hands the calls the requests that arrive in their dialogs.
void Qor_SipCallHookInDialogRequests(T_Qor_HSipAdapter hSipAdapter);
void Qor_SipCallReleaseTransactions(T_Qor_HSipCall hCall);

// ---- Challenges (qor_sip_call_auth.cpp) ------------------------------------------------------
// A 401 or 407 to the initial INVITE: answered once by sending the INVITE
// again with credentials, same Call-ID and the next CSeq; 10 when the retry
// is on its way; any other status leaves the response to the caller.
T_Qor_Status Qor_SipCallHandleChallenge(T_Qor_HSipCall hCall, x_IFX_SIP_Message* pKitResponse);
// Before the retried INVITE is dialled: the challenged one's Call-ID and From, CSeq + 1.
T_Qor_Status Qor_SipCallTakeChallengedIds(T_Qor_HSipCall hCall);
// The Authentication-Info of a 2xx to a request of the call; a failure
// means the response does not prove the server.
T_Qor_Status Qor_SipCallCheckAuthenticationInfo(T_Qor_HSipCall hCall,
                                                const x_IFX_SIP_Message* pKitResponse);
// The credentials of a request of the call, as its authentication context has them.
T_Qor_Status Qor_SipCallAddCredentials(T_Qor_HSipCall hCall, x_IFX_SIP_Message* pKitRequest);

// ---- Kit callback routing (qor_sip_call_route.cpp) -------------------------------------------
int Qor_SipAdapterOnCallEncode(x_IFX_SIP_Message* pKitMessage, T_Qor_HSipCall hCall);

#endif
