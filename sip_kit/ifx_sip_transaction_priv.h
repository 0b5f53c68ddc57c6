// Internals shared by the transaction files of the kit.
#ifndef IFX_SIP_TRANSACTION_PRIV_H
#define IFX_SIP_TRANSACTION_PRIV_H

#include <deque>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>
#include "ifx_sip_message_private.h"
#include "ifx_sip_transaction.h"

enum { IFX_SIP_METHOD_SLOTS = 16 };
enum IFX_SIP_TimerSlot { IFX_SIP_TIMER_RETRANSMIT = 0, IFX_SIP_TIMER_TIMEOUT = 1 };

// T2 and T4 of RFC 3261, and the ACK-absorbing wait of timer D over UDP.
constexpr uint32_t kIfxSipT2Ms = 4000;
constexpr uint32_t kIfxSipT4Ms = 5000;
constexpr uint32_t kIfxSipTimerDMs = 32000;

struct IFX_SIP_TxnTimer {
  int iId;
  uint8_t ucGeneration;
  bool bArmed;
};

struct IFX_SIP_Txn {
  IFX_SIP_TxnLayer* pLayer;
  uint32_t uiId;
  IFX_SIP_TxnKind eKind;
  IFX_SIP_TxnState eState;
  void* pAppData;
  bool bReleased;
  int iInstance;
  int iInterface;
  uint32_t uiFlags;
  int iMethod;                  // kit method number of the request
  x_IFX_SIP_Message* pRequest;  // the request sent or received
  std::string sBranch;
  bool bInheritedBranch;  // a CANCEL keeps the Via of the INVITE it cancels
  std::string sLocalTag;  // server: the To tag of its responses
  std::string sWire;      // the last message sent, kept for retransmission
  std::string sAck;       // client INVITE: the ACK of a non-2xx final response
  x_IFX_SIP_Peer peer;    // where the wire text goes
  bool bNextHopSet;
  x_IFX_SIP_Peer nextHop;
  uint16_t usLocalPort;
  std::vector<x_IFX_SIP_Peer> addrs;  // located addresses, tried in order
  size_t uiAddrIndex;
  bool bResolving;
  uint32_t uiInterval;  // current retransmission interval
  IFX_SIP_TxnTimer timers[2];
  bool bLingering;  // its time-out is an entry of the layer's linger queue
  bool bEndTold;    // its owner has heard that it ended
  std::multimap<uint64_t, uint32_t>::iterator lingerAt;
  uint32_t uiCompartment;  // signalling-compression compartment, 0 for none
  std::string sPlain;      // the last compressed message's text, for a NACK's resend
};

// A request turned away without a transaction: what its copies get again,
// under the same To tag.
struct IFX_SIP_Refusal {
  std::string sTag;
  int iCode;
  uint32_t uiRetryAfter;
  uint64_t uiAtMs;
};

struct IFX_SIP_TxnLayer {
  IFX_SIP_TxnEnv env;
  IFX_SIP_TxnConfig config;
  std::string sUserAgent;  // config.pcUserAgent's text, kept by the layer
  IFX_SIP_MethodCallbacks callbacks[IFX_SIP_METHOD_SLOTS];
  std::map<uint32_t, IFX_SIP_Txn*> txns;
  uint32_t uiEnded;  // of txns, those terminated that their owners still hold
  uint32_t uiNextId;
  std::unordered_multimap<std::string, uint32_t> byBranch;  // branch -> transaction id
  std::multimap<uint64_t, uint32_t> lingering;  // due time -> transaction id
  IFX_SIP_TxnTimer sweep;  // the one timer of the linger queue, for its earliest entry
  uint64_t uiSweepDue;
  std::unordered_map<std::string, IFX_SIP_Refusal> refused;  // by sent-by and branch
  std::deque<std::string> refusedOrder;                      // their keys, oldest first
};

// Layer services (ifx_sip_transaction_layer.cpp).
IFX_SIP_Txn* IfxSipTxnFind(IFX_SIP_TxnLayer* pLayer, const osip_message_t* pMsg, bool bServer,
                           const char* pMethod);
bool IfxSipTxnAlive(IFX_SIP_TxnLayer* pLayer, uint32_t uiId);  // still there after a callback
IFX_SIP_Txn* IfxSipTxnNew(IFX_SIP_TxnLayer* pLayer, IFX_SIP_TxnKind eKind, void* pAppData);
// Gives the transaction its branch (empty: none), under which it is found.
void IfxSipTxnSetBranch(IFX_SIP_Txn* pTxn, const std::string& sBranch);
const IFX_SIP_MethodCallbacks& IfxSipTxnCallbacks(const IFX_SIP_Txn* pTxn);
void IfxSipTxnArm(IFX_SIP_Txn* pTxn, IFX_SIP_TimerSlot eSlot, uint32_t uiMs);
void IfxSipTxnDisarm(IFX_SIP_Txn* pTxn, IFX_SIP_TimerSlot eSlot);
// The time-out of an answered transaction, whose only work left is absorbing
// copies: a place in the layer's linger queue where the layer has a clock.
void IfxSipTxnLinger(IFX_SIP_Txn* pTxn, uint32_t uiMs);
int IfxSipTxnEncode(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pMsg, std::string& sOut);
int IfxSipTxnSerialise(x_IFX_SIP_Message* pMsg, std::string& sOut);
// Hands the encoded text to the layer's compression hook, when it has one.
int IfxSipTxnCompress(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pMsg, std::string& sWire);
int IfxSipTxnTransmit(IFX_SIP_Txn* pTxn, const std::string& sWire);
void IfxSipTxnReportError(IFX_SIP_Txn* pTxn, int iErrorType);
void IfxSipTxnTerminate(IFX_SIP_Txn* pTxn);
bool IfxSipTxnReliable(const IFX_SIP_Txn* pTxn);

// Client transactions (ifx_sip_transaction_client.cpp). Start answers 0, -1
// when the request cannot be sent at all, 1 when the peer could not be reached.
// IFX_SIP_START_NO_TIMER when no timer is left for its time-out (nothing sent).
enum {
  IFX_SIP_START_OK = 0,
  IFX_SIP_START_FAILED = -1,
  IFX_SIP_START_UNREACHABLE = 1,
  IFX_SIP_START_NO_TIMER = 2
};
int IfxSipClientStart(IFX_SIP_Txn* pTxn);
void IfxSipClientOnResponse(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pResponse);
void IfxSipClientOnTimer(IFX_SIP_Txn* pTxn, IFX_SIP_TimerSlot eSlot);
void IfxSipClientOnPeerLost(IFX_SIP_Txn* pTxn);
x_IFX_SIP_Message* IfxSipBuildFromInvite(const osip_message_t* pInvite, const osip_to_t* pTo,
                                         const char* pMethod);

// Server transactions (ifx_sip_transaction_server.cpp).
void IfxSipServerStart(IFX_SIP_Txn* pTxn);
bool IfxSipServerOnRetransmit(IFX_SIP_Txn* pTxn, osip_message_t* pRequest);  // false: not absorbed
int IfxSipServerRespond(IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pResponse);
void IfxSipServerOnTimer(IFX_SIP_Txn* pTxn, IFX_SIP_TimerSlot eSlot);
// Once its request is answered and no callback holds it any more, the
// transaction keeps only the parts of it that answers and matching read.
void IfxSipServerKeepAnswerOnly(IFX_SIP_Txn* pTxn);
// Sends one answer (with Retry-After when given) under the transaction's To
// tag, and changes no state.
void IfxSipServerSendStateless(IFX_SIP_Txn* pTxn, int iCode, uint32_t uiRetryAfter);

// Via rules (ifx_sip_transaction_via.cpp).
std::string IfxSipRandomToken(IFX_SIP_TxnLayer* pLayer, const char* pPrefix);
int IfxSipViaPush(osip_message_t* pMsg, const x_IFX_SIP_Peer& local, uint8_t ucTransport,
                  const std::string& sBranch);
void IfxSipViaPop(osip_message_t* pMsg);
void IfxSipViaSetTransport(osip_message_t* pMsg, uint8_t ucTransport);
std::string IfxSipViaBranch(const osip_message_t* pMsg);
void IfxSipViaStampSource(osip_message_t* pRequest, const x_IFX_SIP_Peer& from);
void IfxSipViaResponseTarget(const osip_message_t* pRequest, const x_IFX_SIP_Peer& from,
                             x_IFX_SIP_Peer* pTo);

// Next-hop location for a client transaction (ifx_sip_transaction_route.cpp).
int IfxSipRouteStart(IFX_SIP_Txn* pTxn);
// Both answer 0, -1, or IFX_SIP_TXN_NO_TIMER when no timer was left.
int IfxSipRouteUseAddresses(IFX_SIP_Txn* pTxn, const x_IFX_SIP_Peer* pAddrs, int iCount);

#endif
