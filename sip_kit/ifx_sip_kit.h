// The SIP stack kit's instance and its thread: start-up in a fixed order
// (prepare, take an instance id, configure, register the callback sets, run
// the main loop on the SIP stack thread), interfaces with their UDP and TCP
// sockets, and shut-down. Every kit callback runs on the SIP stack thread;
// other threads reach it through the loopback socket, or through the one kit
// mutex that the direct calls below take. Operations answer 0 or -1.
#ifndef IFX_SIP_KIT_H
#define IFX_SIP_KIT_H

#include <cstdint>

#include "ifx_sip_message.h"

constexpr uint8_t kIfxSipMaxInterfaces = 10;
constexpr uint32_t kIfxSipAddressSize = 128;
constexpr uint32_t kIfxSipUserAgentSize = 128;

// The stack configuration record the core hands over before the loop runs.
struct x_IFX_SIP_StackConfig {
  uint8_t ucSectionMask;  // 255: every section present
  uint8_t ucLogLevel;     // "SipUA" print level, at most 4
  uint8_t ucLogEnabled;
  uint16_t usLocalPort;
  char acLocalAddress[kIfxSipAddressSize];  // empty: the record is refused
  uint16_t usT1;                            // ms; 0 means 500
  uint32_t uiTransactionTimeout;            // ms
  uint16_t usDnsLifetime;                   // minutes
  uint8_t ucReservedCount;
  uint32_t uiMinSessionInterval;
  uint32_t uiSessionRefreshMargin;
  uint8_t ucSigComp;
  uint32_t uiCompressionStart;
  uint8_t ucMessageFlag;
  uint16_t usReservedPort;
  int32_t iUdpSizeLimit;  // a longer request goes over TCP
  // The product every request names in its User-Agent ("" for none),
  // after whatever products the request's owner named there itself.
  char acUserAgent[kIfxSipUserAgentSize];
  // The most transactions live at once; a new request beyond them is
  // answered 503 (a CANCEL of a live INVITE never is). 0: the kit's own
  // bound, which stands well above what a line is ever offered.
  uint32_t uiMostLiveTransactions;
};

// Transports of a kit address.
enum e_IFX_SIP_Transport : uint8_t { IFX_SIP_UDP = 1, IFX_SIP_TCP = 2, IFX_SIP_TLS = 3 };

// Where a received message came from, or where a message goes.
struct x_IFX_SIP_Peer {
  uint8_t ucTransport;                 // e_IFX_SIP_Transport
  char acAddress[kIfxSipAddressSize];  // numeric address text
  uint16_t usPort;
  uint8_t ucInterface;  // the instance's interface it arrived on or leaves by
};

struct IFX_SIP_Txn;

// A transaction is named to the core by its id, never by a pointer: the kit
// finds it again by id after every call into the core, and refuses (-1) the
// id of a transaction that has ended. 0 names none.
typedef uint32_t x_IFX_SIP_TxnId;

// A transaction as the kit hands it to the per-method callbacks: its
// request, the peer (the sender of a request or response), the slot for the
// application's data and its id. Valid until the callback returns.
// pTxn serves IFX_SIP_SendResponse inside a request callback only.
struct x_IFX_SIP_Transaction {
  uint8_t ucInstance;
  x_IFX_SIP_Message* pRequest;
  x_IFX_SIP_Peer xPeer;
  int32_t iSocket;  // the TCP connection it arrived on, -1 for UDP
  void* pAppData;
  IFX_SIP_Txn* pTxn;
  x_IFX_SIP_TxnId uiTxn;
  // Set by a request callback that keeps the server transaction: the core
  // answers it later by id, from any thread, and releases it. A request
  // left unanswered and not kept is answered 500 (501 without a callback).
  uint8_t bKeep;
  // The call-control dialog a received request belongs to (ifx_sip_cc.h), 0 outside any.
  uint32_t uiDialog;
};

// Error types a transaction reports: its address failed (0), the last
// address failed to send (1), no final response in time (3), the core
// released it before it was ever sent (4, reported on the SIP thread to the
// callbacks of "any other method", as it never had a request), it was
// never sent because no timer was left for its time-out (5), or its last
// timer ended while the core still held it (6: a kept request answered
// and its retransmissions absorbed, or a request whose final response
// came): the kit frees it when the callback returns, and the id then
// names nothing.
enum e_IFX_SIP_TransError : int {
  IFX_SIP_TRANS_ERR_ADDRESS = 0,
  IFX_SIP_TRANS_ERR_TRANSPORT = 1,
  IFX_SIP_TRANS_ERR_TIMEOUT = 3,
  IFX_SIP_TRANS_ERR_ENDED_UNSENT = 4,
  IFX_SIP_TRANS_ERR_NO_TIMER = 5,
  IFX_SIP_TRANS_ERR_OVER = 6,
};
// What a send of the core's own request answers, at once and with nothing
// sent, when the timer table has no slot left for its time-out.
constexpr int IFX_SIP_ERR_NO_TIMER = -2;

// Callback sets, each registered with the instance it serves. A callback
// answers 0 (handled) or -1 (refused). Every callback runs without the kit
// mutex held, so it may call the kit from any thread's point of view.
typedef int (*pfn_IFX_SIP_Request)(x_IFX_SIP_Transaction* pTrans, void* pInstanceData);
typedef int (*pfn_IFX_SIP_Response)(x_IFX_SIP_Message* pResponse,
                                    const x_IFX_SIP_Transaction* pTrans, void* pInstanceData);
typedef int (*pfn_IFX_SIP_TransError)(x_IFX_SIP_Transaction* pTrans, int iError,
                                      void* pInstanceData);
// Just before a request or response of the transaction is written; -1 stops the send.
typedef int (*pfn_IFX_SIP_Encode)(x_IFX_SIP_Message* pMsg, const x_IFX_SIP_Transaction* pTrans,
                                  void* pInstanceData);
typedef int (*pfn_IFX_SIP_NextHop)(void* pAppData);
struct x_IFX_SIP_MethodCallbacks {  // per kit method number
  pfn_IFX_SIP_Request pfnRequest;
  pfn_IFX_SIP_Response pfnResponse;
  pfn_IFX_SIP_TransError pfnTransError;
  pfn_IFX_SIP_Encode pfnEncode;
  pfn_IFX_SIP_NextHop pfnNextHop;
};
// The engines of register clients, calls and subscriptions call the slots of
// their sets with their own event arguments.
typedef int (*pfn_IFX_SIP_Event)(void* pArg1, void* pArg2, void* pArg3);
struct x_IFX_SIP_RegClientCallbacks {
  pfn_IFX_SIP_Event apfn[5];
};  // time-out, encode, response, next hop, state
struct x_IFX_SIP_CallCallbacks {
  pfn_IFX_SIP_Event apfn[7];
};  // request, event, encode, response, -, dialog, -
struct x_IFX_SIP_SubscCallbacks {
  pfn_IFX_SIP_Event apfn[8];
};  // subscribe, notify, error, encode, responses, next hop, dialog
enum e_IFX_SIP_Package : uint8_t {
  IFX_SIP_PKG_MESSAGE_SUMMARY = 0,
  IFX_SIP_PKG_REFER = 1,
  IFX_SIP_PKG_OTHER = 2
};

// Start-up status callback: reported once by the main loop (bFailed 0, or 1 with an error type).
typedef void (*pfn_IFX_SIP_StackStatus)(uint8_t ucInstance, uint8_t bFailed, int32_t iErrorType,
                                        void* pData);
enum e_IFX_SIP_StartError : int32_t {
  IFX_SIP_ERR_MEMORY = 3,
  IFX_SIP_ERR_MUTEX = 5,
  IFX_SIP_ERR_SOCKET = 6,
  IFX_SIP_ERR_TRACE = 7,
  IFX_SIP_ERR_TIMER = 34,
  IFX_SIP_ERR_BIND = 35,     // an interface's port (and every stand-in) could not be bound
  IFX_SIP_ERR_ADDRESS = 36,  // an interface's address was refused for another reason
};

// ---- Start-up, in this order ------------------------------------------------
int IFX_SIP_StackPrepare(uint8_t ucInstances,
                         uint8_t ucInterfaces);  // one instance, 10 interface slots
int IFX_SIP_StackGetFreeInstance(uint8_t* pucInstance);
int IFX_SIP_StackConfigure(uint8_t ucInstance, const x_IFX_SIP_StackConfig* pConfig);
int IFX_SIP_RegisterRegClientCallbacks(uint8_t ucInstance,
                                       const x_IFX_SIP_RegClientCallbacks* pSet);
int IFX_SIP_RegisterMethodCallbacks(uint8_t ucInstance, uint8_t ucMethod,
                                    const x_IFX_SIP_MethodCallbacks* pSet, void* pInstanceData);
int IFX_SIP_RegisterCallCallbacks(uint8_t ucInstance, const x_IFX_SIP_CallCallbacks* pSet);
int IFX_SIP_RegisterSubscCallbacks(uint8_t ucInstance, uint8_t ucPackage,
                                   const x_IFX_SIP_SubscCallbacks* pSet);
int IFX_SIP_RegisterCredentialHook(uint8_t ucInstance, pfn_IFX_SIP_Event pfnHook);  // may be null
// Asked on the SIP thread, without the kit's lock, of every new request
// from a peer (not a copy a transaction absorbs, not an ACK) before the kit
// makes anything for it, with the sender it came from: 0 takes it (the
// core may first take off headers it does not believe from that sender);
// a final status code turns it away at once without a transaction, with a
// Retry-After when *puiRetryAfter is set (copies of it get the same
// answer). It answers at once and calls nothing of the kit.
typedef int (*pfn_IFX_SIP_Admit)(x_IFX_SIP_Message* pRequest, const x_IFX_SIP_Peer* pSender,
                                 uint32_t* puiRetryAfter, void* pData);
int IFX_SIP_RegisterAdmission(uint8_t ucInstance, pfn_IFX_SIP_Admit pfnAdmit,
                              void* pData);  // may be null
// Runs on the calling thread, which becomes the SIP stack thread; returns
// after shut-down (0) or when the instance cannot run (-1).
int IFX_SIP_StackRun(uint8_t ucInstance, pfn_IFX_SIP_StackStatus pfnStatus, void* pData);
// How often the stack threads have given back what a burst of traffic left
// once it was over and the line had been quiet a second: the pieces kept
// for the next parses, and the heap's free pages (any thread).
uint32_t IFX_SIP_QuietGiveBacks();
// Any thread: closes every interface and makes the loop end.
int IFX_SIP_StackShutdown(uint8_t ucInstance);

// ---- Interfaces ---------------------------------------------------------------
// A local address and port with its UDP and listening TCP sockets.
int IFX_SIP_InterfaceAdd(uint8_t ucInstance, const char* pcLocalAddress, uint16_t usPort,
                         uint8_t* pucInterface);
// The same, but when the port is taken (another program listens there) the
// first of the usSearch ports above it whose UDP and TCP sockets both bind
// stands in; IFX_SIP_InterfaceGetPort tells which once the sockets are open.
int IFX_SIP_InterfaceAddNearest(uint8_t ucInstance, const char* pcLocalAddress, uint16_t usPort,
                                uint16_t usSearch, uint8_t* pucInterface);
// The port the interface's sockets are bound to (the one asked for before they open).
int IFX_SIP_InterfaceGetPort(uint8_t ucInstance, uint8_t ucInterface, uint16_t* pusPort);
// Why the interface's address was refused (IFX_SIP_ERR_ADDRESS): the socket error code.
int IFX_SIP_InterfaceGetBindError(uint8_t ucInstance, uint8_t ucInterface, uint32_t* puiError);
int IFX_SIP_InterfaceRemove(uint8_t ucInstance, uint8_t ucInterface);

// ---- Name resolution (any thread) --------------------------------------------
// Resolves a host name on a lookup thread (DNS through the servers of the
// interface's network, then the system's resolver); the callback runs on the
// SIP thread with the address text, or bResolved 0.
typedef void (*pfn_IFX_SIP_Resolved)(uint8_t bResolved, const char* pcAddress, void* pData);
int IFX_SIP_ResolveHost(uint8_t ucInstance, uint8_t ucInterface, const char* pcHost, uint8_t bIpv6,
                        pfn_IFX_SIP_Resolved pfnResolved, void* pData);

// ---- Sending (any thread) ----------------------------------------------------
// Serialises and sends a message to the peer outside any transaction; over
// TCP a connection to the peer is reused or opened. TLS is not offered and fails.
int IFX_SIP_SendMessage(uint8_t ucInstance, x_IFX_SIP_Message* pMsg, const x_IFX_SIP_Peer* pPeer);
// Sends a request through a new client transaction from the interface, to the
// next hop or (null) where its Route or Request-URI lead; its responses and
// errors reach the method's callbacks on the SIP thread. The caller keeps pRequest.
// 0, -1, or IFX_SIP_ERR_NO_TIMER.
int IFX_SIP_SendRequest(uint8_t ucInstance, x_IFX_SIP_Message* pRequest, uint8_t ucInterface,
                        const x_IFX_SIP_Peer* pNextHop);
// Answers a received request through its server transaction, which keeps
// the answer for retransmissions; the caller keeps pResponse.
int IFX_SIP_SendResponse(const x_IFX_SIP_Transaction* pTrans, x_IFX_SIP_Message* pResponse);

// ---- Transactions the core owns (any thread) ----------------------------------
// A client transaction with the core's data in its slot, sent from interface 0
// until bound elsewhere. Its responses and errors reach the method's callbacks
// until the core releases it, or until its last timer ends (error 6), when
// the kit lets go of it itself.
int IFX_SIP_TransactionCreate(uint8_t ucInstance, void* pAppData, x_IFX_SIP_TxnId* puiTxn);
int IFX_SIP_TransactionBind(x_IFX_SIP_TxnId uiTxn, uint8_t ucInterface, uint32_t uiFlags);
// The next hop replaces location by the Request-URI; usLocalPort 0 sends from the interface's port.
int IFX_SIP_TransactionSetNextHop(x_IFX_SIP_TxnId uiTxn, const char* pcAddress,
                                  uint16_t usLocalPort, uint16_t usPort, uint8_t ucTransport);
// Sends a request the kit completes: pMsg (optional, the caller keeps it)
// gives headers and body; the kit sets the method, the Request-URI and To
// from pcTo, From from pcFrom with a new tag, and a new Call-ID, CSeq and
// Max-Forwards where pMsg has none. usLocalPort, when not 0, must be the
// port of the bound interface, whose socket the request leaves from.
// 0, -1, or IFX_SIP_ERR_NO_TIMER.
int IFX_SIP_TransactionSendRequest(x_IFX_SIP_TxnId uiTxn, const char* pcMethod, const char* pcTo,
                                   const char* pcFrom, uint16_t usLocalPort,
                                   const x_IFX_SIP_Message* pMsg);
// Answers a server transaction the core kept with iCode and, when given, the
// reason phrase; pMsg (optional, the caller keeps it) gives further headers
// and a body. The kit echoes the request's Via, From, To (with its tag),
// Call-ID and CSeq.
int IFX_SIP_TransactionRespond(x_IFX_SIP_TxnId uiTxn, int iCode, const char* pcReason,
                               const x_IFX_SIP_Message* pMsg);
// Hands the transaction back: the core hears no more of it. A kept request
// still unanswered gets 500; a request never sent reports its end
// (IFX_SIP_TRANS_ERR_ENDED_UNSENT) once more, on the SIP thread.
int IFX_SIP_TransactionRelease(x_IFX_SIP_TxnId uiTxn);
// The instance's transactions (any thread): those live (their work not
// over, the ones the bound counts) and those ended that an owner still
// holds. A line at rest returns to the counts it had before any traffic.
int IFX_SIP_TransactionCounts(uint8_t ucInstance, uint32_t* puiLive, uint32_t* puiHeld);

#endif
