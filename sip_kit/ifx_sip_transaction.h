// SIP transactions of the stack kit: client and server transactions for INVITE
// and the other methods, their retransmission and time-out timers, the Via
// rules (branch, received, rport), the per-method callback set, and the
// location of the next hop (explicit override, or NAPTR/SRV/address lookup with
// failover). The layer runs on one thread (the SIP stack thread): the
// environment record gives it a timer table, a sender and a resolver, and the
// owner of the thread hands it received bytes, timer expiries and lookup results.
// Kit convention: 0 for success, -1 for failure.
#ifndef IFX_SIP_TRANSACTION_H
#define IFX_SIP_TRANSACTION_H

#include <cstdint>
#include <string>
#include "ifx_sip_kit.h"
#include "ifx_sip_message.h"

// Transport of a target that names none: NAPTR records (or UDP) decide.
constexpr uint8_t IFX_SIP_TRANSPORT_ANY = 0;

// Transaction kinds and states (RFC 3261 section 17, Accepted from RFC 6026).
enum IFX_SIP_TxnKind { IFX_SIP_TXN_ICT, IFX_SIP_TXN_NICT, IFX_SIP_TXN_IST, IFX_SIP_TXN_NIST };
enum IFX_SIP_TxnState {
  IFX_SIP_TXN_IDLE,
  IFX_SIP_TXN_CALLING,
  IFX_SIP_TXN_TRYING,
  IFX_SIP_TXN_PROCEEDING,
  IFX_SIP_TXN_COMPLETED,
  IFX_SIP_TXN_CONFIRMED,
  IFX_SIP_TXN_ACCEPTED,
  IFX_SIP_TXN_TERMINATED
};

// Error types handed to the transaction-error callback. A transport failure
// moves on to the next located address by itself; on a time-out with another
// address left the callback gets type 0 and may call IFX_SIP_TxnSendToNextAddr
// before it returns, otherwise the transaction ends.
enum {
  IFX_SIP_TXN_ERR_ADDRESS = 0,    // the address in use failed or the name did not resolve
  IFX_SIP_TXN_ERR_TRANSPORT = 1,  // the last address failed to send
  IFX_SIP_TXN_ERR_TIMEOUT = 3,    // no final response (or no ACK) within the transaction time-out
  IFX_SIP_TXN_ERR_ENDED = 4,      // released before it was ever sent (IFX_SIP_TxnEndUnsent)
  IFX_SIP_TXN_ERR_NO_TIMER = 5,   // never sent: no timer was left for its time-out
  // Its last timer ended (RFC 3261 17) while its owner still held it:
  // nothing more comes of it, and the owner lets go of it. Told on the
  // layer's own thread from its timers, never inside the call that ended it.
  IFX_SIP_TXN_ERR_OVER = 6
};
// IFX_SIP_TxnSendRequest's answer when no timer is left for the time-out.
constexpr int IFX_SIP_TXN_NO_TIMER = -2;

// Addresses are the kit's peer records (x_IFX_SIP_Peer); the interface a
// transaction sends from is its own field, not the record's.

// What the layer needs of the thread that runs it.
struct IFX_SIP_TxnEnv {
  void* pCtx;
  // Arms a one-shot timer; its expiry comes back through IFX_SIP_TxnLayerTimerExpired(cookie).
  // The cookie's bit 0 is set for a transaction's time-out, bit 7 for a
  // transaction a peer started (a server transaction). An answer of 0 with
  // timer id 0 means no timer could be held and the expiry falls due at once.
  int (*pfnTimerStart)(void* pCtx, uint32_t uiMs, uintptr_t uiCookie, int* piTimerId);
  void (*pfnTimerStop)(void* pCtx, int iTimerId);
  // Sends bytes from the interface (and local port when non-zero) to the address.
  int (*pfnSend)(void* pCtx, int iInterface, uint16_t usLocalPort, const x_IFX_SIP_Peer* pTo,
                 const char* pData, uint32_t uiLen);
  // Unguessable bytes for branches and tags.
  void (*pfnRandom)(void* pCtx, uint8_t* pBuf, uint32_t uiLen);
  // The sent-by address of an interface for the Via of outgoing requests.
  int (*pfnLocalAddr)(void* pCtx, int iInterface, x_IFX_SIP_Peer* pAddr);
  // Starts locating a host; the result comes back through IFX_SIP_TxnLayerResolved(cookie).
  int (*pfnResolve)(void* pCtx, int iInterface, const x_IFX_SIP_Peer* pTarget, uintptr_t uiCookie);
  // Optional: the dialog a received request belongs to (null outside any), handed to the request
  // callback.
  void* (*pfnFindDialog)(void* pCtx, const x_IFX_SIP_Message* pRequest);
  // Optional: signalling compression of an encoded message (psWire holds its
  // text and gets the bytes to send); 0 sent as it stands or compressed, -1 a
  // compression failure (nothing goes out).
  int (*pfnCompress)(void* pCtx, IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pMsg, std::string* psWire);
  // Optional: whether a new request (not a retransmission, not an ACK) from
  // a sender may have a server transaction: 0 yes (headers the core does
  // not believe from that sender may have been taken off); a status code
  // to answer it without one (no timer, nothing kept; Retry-After added
  // when *puiRetryAfter is set); -1 to drop it unanswered.
  int (*pfnAdmit)(void* pCtx, x_IFX_SIP_Message* pRequest, const x_IFX_SIP_Peer& xSender,
                  uint32_t* puiRetryAfter);
  // Optional: a monotonic clock in milliseconds. With it, answered
  // transactions wait out their linger on one shared timer instead of one
  // timer each.
  uint64_t (*pfnNowMs)(void* pCtx);
};

struct IFX_SIP_TxnConfig {
  uint32_t uiT1Ms;        // round-trip estimate
  uint32_t uiTimeoutMs;   // timers B, F, H, J (64 x T1)
  int32_t iUdpSizeLimit;  // a request longer than this goes over TCP
  const char* pcUserAgent;  // the product every request names (User-Agent); null: none
};

struct IFX_SIP_TxnLayer;
struct IFX_SIP_Txn;

// Per-method callback set (kit method numbers 1 INVITE ... 14 REGISTER, 15 any other).
struct IFX_SIP_MethodCallbacks {
  int (*pfnRequest)(x_IFX_SIP_Message* pMsg, IFX_SIP_Txn* pTxn, void* pDialog, void** ppAppData);
  int (*pfnResponse)(x_IFX_SIP_Message* pMsg, IFX_SIP_Txn* pTxn, void* pAppData);
  int (*pfnError)(int iErrorType, IFX_SIP_Txn* pTxn, void* pAppData);
  int (*pfnEncode)(x_IFX_SIP_Message* pMsg, IFX_SIP_Txn* pTxn,
                   void* pAppData);  // -1 cancels the send
  int (*pfnNextHop)(const char* pHost, uint16_t usPort, void* pAppData);
};

// Layer: create on the environment and configuration, register callbacks, destroy.
int IFX_SIP_TxnLayerCreate(const IFX_SIP_TxnEnv* pEnv, const IFX_SIP_TxnConfig* pConfig,
                           IFX_SIP_TxnLayer** ppLayer);
int IFX_SIP_TxnLayerSetCallbacks(IFX_SIP_TxnLayer* pLayer, int iMethod,
                                 const IFX_SIP_MethodCallbacks* pCallbacks);
void IFX_SIP_TxnLayerDestroy(IFX_SIP_TxnLayer** ppLayer);

// Events from the thread that runs the layer.
int IFX_SIP_TxnLayerReceive(IFX_SIP_TxnLayer* pLayer, int iInterface, const x_IFX_SIP_Peer* pFrom,
                            const char* pData, uint32_t uiLen);
// The same for a message the transport already decoded; always takes it.
int IFX_SIP_TxnLayerReceiveMessage(IFX_SIP_TxnLayer* pLayer, int iInterface,
                                   const x_IFX_SIP_Peer* pFrom, x_IFX_SIP_Message* pMsg);
// Bytes the kit refused to decode: a request among them is answered 400 (505
// for its version) where the answer can be routed, anything else dropped.
void IFX_SIP_TxnLayerRefuse(IFX_SIP_TxnLayer* pLayer, int iInterface, const x_IFX_SIP_Peer* pFrom,
                            const char* pData, uint32_t uiLen);
// The first bytes of a message over the kit's size bound: a request among
// them is answered 513 (RFC 3261 21.5.14) where the answer can be routed.
void IFX_SIP_TxnLayerRefuseTooLarge(IFX_SIP_TxnLayer* pLayer, int iInterface,
                                    const x_IFX_SIP_Peer* pFrom, const char* pHead,
                                    uint32_t uiLen);
void IFX_SIP_TxnLayerTimerExpired(IFX_SIP_TxnLayer* pLayer, uintptr_t uiCookie);
void IFX_SIP_TxnLayerResolved(IFX_SIP_TxnLayer* pLayer, uintptr_t uiCookie,
                              const x_IFX_SIP_Peer* pAddrs, int iCount);
// The transport lost bytes it had taken for the peer (its connection
// failed): each client transaction sending there fails as on a failed send
// (error type 0 while another address is left, 1 otherwise).
void IFX_SIP_TxnLayerPeerLost(IFX_SIP_TxnLayer* pLayer, const x_IFX_SIP_Peer* pPeer);
// The number of live transactions: those whose work (a timer, or an
// answer still owed) is not over. A transaction leaves this count when its
// last timer ends, whether or not its owner has let go of it yet.
uint32_t IFX_SIP_TxnLayerCount(const IFX_SIP_TxnLayer* pLayer);
// Transactions that have ended and that their owners still hold.
uint32_t IFX_SIP_TxnLayerHeld(const IFX_SIP_TxnLayer* pLayer);
// Requests turned away without a transaction whose copies would still be
// answered alike (each for 32 s after its refusal).
uint32_t IFX_SIP_TxnLayerRefusals(const IFX_SIP_TxnLayer* pLayer);
// Whether the request is a CANCEL for an INVITE server transaction that is
// still live (its CANCEL is answered whatever the layer's load).
bool IFX_SIP_TxnLayerCancelsLiveInvite(IFX_SIP_TxnLayer* pLayer, const x_IFX_SIP_Message* pRequest);

// Client side: create, bind, route, send, fail over, release.
int IFX_SIP_TxnCreate(IFX_SIP_TxnLayer* pLayer, void* pAppData, IFX_SIP_Txn** ppTxn);
void IFX_SIP_TxnBind(IFX_SIP_Txn* pTxn, int iInstance, int iInterface, uint32_t uiFlags);
int IFX_SIP_TxnSetNextHop(IFX_SIP_Txn* pTxn, const char* pAddress, uint16_t usLocalPort,
                          uint16_t usPort, uint8_t ucTransport);
int IFX_SIP_TxnSendRequest(IFX_SIP_Txn* pTxn,
                           x_IFX_SIP_Message* pRequest);  // takes the request on success
int IFX_SIP_TxnSendToNextAddr(IFX_SIP_Txn* pTxn);         // inside the error callback, type 0
int IFX_SIP_TxnSendCancel(IFX_SIP_Txn* pInvite,
                          IFX_SIP_Txn* pCancel);  // on a fresh transaction, after a provisional
// A cancelled INVITE whose final response never comes ends after the
// transaction time-out (its owner hears IFX_SIP_TXN_ERR_TIMEOUT); a later
// provisional response stops that wait again, as it stops timer B.
void IFX_SIP_TxnAwaitFinal(IFX_SIP_Txn* pInvite);
void IFX_SIP_TxnRelease(IFX_SIP_Txn** ppTxn);
// Hands the transaction back without freeing it, whatever its state: the
// kit frees it when it terminates, or (one that has ended) from its own
// thread a moment later (for a holder further up the stack).
void IFX_SIP_TxnDetach(IFX_SIP_Txn* pTxn);
// A client transaction never sent ends on the layer's thread a moment later:
// its owner hears IFX_SIP_TXN_ERR_ENDED, then it is freed.
void IFX_SIP_TxnEndUnsent(IFX_SIP_Txn* pTxn);

// Server side: answer the request of a server transaction.
int IFX_SIP_TxnRespond(IFX_SIP_Txn* pTxn,
                       x_IFX_SIP_Message* pResponse);  // always takes the response
int IFX_SIP_TxnRespondWithCode(IFX_SIP_Txn* pTxn, int iStatusCode);
int IFX_SIP_TxnMakeResponse(IFX_SIP_Txn* pTxn, int iStatusCode, x_IFX_SIP_Message** ppResponse);
IFX_SIP_Txn* IFX_SIP_TxnFindCancelled(
    const IFX_SIP_Txn* pCancel);  // the INVITE server transaction a CANCEL names

// Accessors. A transaction is found again by its id (ids are never reused).
IFX_SIP_Txn* IFX_SIP_TxnFindById(IFX_SIP_TxnLayer* pLayer, uint32_t uiId);
uint32_t IFX_SIP_TxnGetId(const IFX_SIP_Txn* pTxn);
void IFX_SIP_TxnSetAppData(IFX_SIP_Txn* pTxn, void* pAppData);
void* IFX_SIP_TxnGetAppData(const IFX_SIP_Txn* pTxn);
IFX_SIP_TxnKind IFX_SIP_TxnGetKind(const IFX_SIP_Txn* pTxn);
IFX_SIP_TxnState IFX_SIP_TxnGetState(const IFX_SIP_Txn* pTxn);
const x_IFX_SIP_Message* IFX_SIP_TxnGetRequest(const IFX_SIP_Txn* pTxn);
void IFX_SIP_TxnGetBinding(const IFX_SIP_Txn* pTxn, int* piInstance, int* piInterface,
                           uint32_t* puiFlags);

// Server location: a DNS query answering the raw DNS message length or -1.
typedef int (*IFX_SIP_DnsQueryFn)(void* pCtx, const char* pName, int iType, uint8_t* pAnswer,
                                  uint16_t usSize);
// Orders the addresses of a target (host, port 0 for none, transport ANY for none)
// by NAPTR, SRV and address records; answers the number of addresses, 0 when none.
int IFX_SIP_Locate(IFX_SIP_DnsQueryFn pfnQuery, void* pCtx, const x_IFX_SIP_Peer* pTarget,
                   x_IFX_SIP_Peer* pOut, int iMax);

#endif
