// Inside the kit's call control: the call record, its timers, and the entry
// points through which the instance's transaction bridge hands it what
// belongs to calls. Everything here runs with the kit mutex held.
#ifndef IFX_SIP_CC_PRIVATE_H
#define IFX_SIP_CC_PRIVATE_H

#include <map>
#include <string>

#include "ifx_sip_cc.h"
#include "ifx_sip_stack_private.h"
#include "ifx_sip_transaction_priv.h"

enum IfxSipCcTimer { CC_TIMER_RELIABLE = 0, CC_TIMER_2XX, CC_TIMER_SESSION, CC_TIMER_COUNT };

struct IfxSipCcTimerSlot {
  uint16_t usId;
  uint8_t ucGeneration;
  bool bArmed;
  uint32_t uiInterval;  // current retransmission interval
  uint32_t uiElapsed;   // time spent retransmitting
};

// The session timer of RFC 4028 as the call negotiated it.
struct IfxSipCcSession {
  uint32_t uiInterval;  // Session-Expires; 0 none
  uint32_t uiMinSE;
  uint8_t ucRefresher;  // e_IFX_SIP_Refresher as configured for the next request or answer
};

// A 2xx to an INVITE of ours and its ACK. The ACK as it went (a
// transaction kept ended, not released) is sent again, the very bytes,
// branch and all, for each repetition of the 2xx; the core's content of it
// stays for an ACK that found no address, so that the next repetition
// builds it anew.
struct IfxSipCcAnswered {
  uint32_t uiInviteTxn;
  uint32_t uiAckTxn;            // 0 while the core has not acknowledged, or it was lost
  bool bAcknowledged;           // the core's ACK went once
  x_IFX_SIP_Message* pContent;  // what the core gave that ACK (may be null)
};

struct IfxSipCcCall {
  x_IFX_SIP_CallId uiId;
  void* pAppData;
  bool bIncoming;
  uint8_t ucInterface;
  bool bNextHopSet;
  x_IFX_SIP_Peer xNextHop;
  uint16_t usLocalPort;
  IFX_SIP_Dialog* pDialog;
  x_IFX_SIP_Message* pInvite;              // the initial or last INVITE as it went out or came in
  uint32_t uiInviteTxn;                    // its transaction
  bool bInviteAnswered;                    // a final response to the received INVITE went out
  uint32_t uiClientInviteTxn;              // a re-INVITE of ours still without final response
  bool bCancelSent;                        // a CANCEL of the initial INVITE went
  uint32_t uiAckTxn;                       // the INVITE server transaction whose 2xx awaits its ACK
  std::map<uint8_t, uint32_t> serverTxns;  // pending received request by kit method number
  // Reliable provisional responses (RFC 3262).
  uint32_t uiLocalRSeq;
  std::string sReliableWire;  // the one awaiting its PRACK; "" when none
  uint32_t uiReliableTxn;     // the INVITE or re-INVITE transaction it answers
  uint32_t uiRemoteRSeq;      // the last one received
  uint32_t uiRemoteRSeqCSeq;
  uint32_t uiAckCSeq;  // of our INVITE whose 2xx came last: what its ACK carries
  // Our INVITEs answered 2xx, by CSeq number, while their transactions may
  // still bring repetitions of that 2xx.
  std::map<uint32_t, IfxSipCcAnswered> answered;
  // The 2xx to a received INVITE, repeated until its ACK.
  std::string s2xxWire;
  uint32_t ui2xxCSeq;
  IfxSipCcSession session;
  uint32_t uiSessionSeconds;  // the interval the last 2xx set
  bool bSessionLocalRefresh;
  bool bSessionRefreshDue;  // the session timer runs to the refresh, not to the expiry
  IfxSipCcTimerSlot timers[CC_TIMER_COUNT];
};

IfxSipCcCall* IfxSipCcFind(x_IFX_SIP_CallId uiCall);

// Holds the kit mutex for one operation of the public header and finds its call.
class IfxSipCcOp {
 public:
  explicit IfxSipCcOp(x_IFX_SIP_CallId uiCall) {
    IFX_SIP_LockMutex(IFX_SIP_KitMutex());
    x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
    m_pCall = pInst != nullptr && pInst->bRunning ? IfxSipCcFind(uiCall) : nullptr;
  }
  ~IfxSipCcOp() { IFX_SIP_UnlockMutex(IFX_SIP_KitMutex()); }
  IfxSipCcOp(const IfxSipCcOp&) = delete;
  IfxSipCcOp& operator=(const IfxSipCcOp&) = delete;
  IfxSipCcCall* Get() const { return m_pCall; }

 private:
  IfxSipCcCall* m_pCall = nullptr;
};

// ---- Records (ifx_sip_cc_call.cpp) -----------------------------------------------
IfxSipCcCall* IfxSipCcNew(void* pAppData);
void IfxSipCcFree(IfxSipCcCall* pCall);
IFX_SIP_DialogSet* IfxSipCcDialogs();
IFX_SIP_TxnLayer* IfxSipCcLayer();
void IfxSipCcArm(IfxSipCcCall* pCall, IfxSipCcTimer eTimer, uint32_t uiMs);
void IfxSipCcDisarm(IfxSipCcCall* pCall, IfxSipCcTimer eTimer);
uint32_t IfxSipCcT1();
// Reports into the core without the kit mutex; the call may be gone afterwards.
// uiPinTxn, when not 0, names a transaction (and so its request) kept while the core runs.
int IfxSipCcReport(x_IFX_SIP_CallId uiCall, int iSlot, void* pArg1, void* pArg2, void* pArg3,
                   uint32_t uiPinTxn = 0);
void IfxSipCcEvent(x_IFX_SIP_CallId uiCall, int iEvent);
// A transaction of the call: flagged so that the bridge hands it here.
void IfxSipCcOwn(IfxSipCcCall* pCall, IFX_SIP_Txn* pTxn);
// Lets go of a transaction of the call by id (none: nothing): it finishes
// its work alone, and one the core is still running with stays until then.
void IfxSipCcRelease(uint32_t uiTxn);
// The message the kit built with the core's headers and body: a copy of
// pCore (null: pKit as it is) whose start line, Via, From, To, Call-ID,
// CSeq, Max-Forwards, Route and Record-Route are pKit's. Takes pKit; null on
// failure.
x_IFX_SIP_Message* IfxSipCcCombine(x_IFX_SIP_Message* pKit, const x_IFX_SIP_Message* pCore);
// A Contact of the call's interface where the message has none.
int IfxSipCcAddContact(const IfxSipCcCall* pCall, x_IFX_SIP_Message* pMsg);
// The CSeq number of a message, 0 when it has none.
uint32_t IfxSipCcCSeqOf(const x_IFX_SIP_Message* pMsg);
bool IfxSipCcHasOption(const x_IFX_SIP_Message* pMsg, int32_t iId, const char* pcOption);

// ---- Session timers (ifx_sip_cc_session.cpp) ----------------------------------------
// Session-Expires and Min-SE for a request, or for the answer to pRequest.
int IfxSipCcAddSessionHeaders(IfxSipCcCall* pCall, x_IFX_SIP_Message* pMsg,
                              const x_IFX_SIP_Message* pRequest);
// Reads a received request's session timer: 0 fine, 400 malformed, 422
// shorter than uiMinSE.
int IfxSipCcCheckSessionRequest(IfxSipCcCall* pCall, const x_IFX_SIP_Message* pRequest,
                                uint32_t uiMinSE);
// The smallest interval this side accepts: the configured one, at least 90 s.
uint32_t IfxSipCcLocalMinSE();
// A 422 to our INVITE: its Min-SE raises the call's interval (-1 when it cannot).
int IfxSipCcRaiseForMinSE(IfxSipCcCall* pCall, const x_IFX_SIP_Message* p422);
// A 2xx sent or received starts the timers it negotiated.
void IfxSipCcStartSession(IfxSipCcCall* pCall, const x_IFX_SIP_Message* p2xx, bool bUac);
void IfxSipCcOnSessionTimer(IfxSipCcCall* pCall);

// ---- Client side (ifx_sip_cc_client.cpp) ---------------------------------------------
void IfxSipCcOnResponse(IfxSipCcCall* pCall, IFX_SIP_Txn* pTxn, x_IFX_SIP_Message* pResponse);
// A request inside the call's dialog, built from it with the core's
// headers and body (null when the call has no dialog).
x_IFX_SIP_Message* IfxSipCcInDialog(IfxSipCcCall* pCall, const char* pcMethod, uint32_t uiCSeq,
                                    const x_IFX_SIP_Message* pMsg);
// Sends a request of the call on a transaction of its own; its id, 0 when it could not go.
uint32_t IfxSipCcSendOnTransaction(IfxSipCcCall* pCall, x_IFX_SIP_Message* pRequest,
                                   bool bNextHop);
// Whether the call's dialog is the one named (0 names the call's own, when it has one).
bool IfxSipCcDialogNamed(const IfxSipCcCall* pCall, x_IFX_SIP_DialogId uiDialog);
// Lets go of a request that went (an ACK, or one nobody waits for); one
// still waiting for its next hop's name goes once it is found.
void IfxSipCcLetGo(uint32_t uiTxn);

// The initial INVITE of a call going away before any final answer, nor
// cancelled yet, stays in the kit on its own (true): it is cancelled as soon
// as a provisional answer shows it arrived (at once when one already came),
// and a 2xx that crosses that is acknowledged and ended with a BYE (each
// repetition of that 2xx acknowledged again). It ends with its failure, an
// error or a time-out, or a transaction time-out after its 2xx, unheard.
bool IfxSipCcAbandon(const IfxSipCcCall* pCall);
void IfxSipCcOnAbandonedResponse(IFX_SIP_Txn* pTxn, const x_IFX_SIP_Message* pResponse);
void IfxSipCcOnAbandonedError(IFX_SIP_Txn* pTxn);
void IfxSipCcForgetAbandoned();  // the kit stops: the layer frees the transactions

// ---- The ACK of our INVITEs' 2xx (ifx_sip_cc_ack.cpp) ------------------------------------
// Sends a kept ACK again (RFC 3261 13.2.2.4); one still waiting for its next
// hop's name answers too: it goes once the name is found.
int IfxSipCcSendAckAgain(uint32_t uiAckTxn);
// A 2xx to our INVITE that repeats one the core heard already, matched by
// CSeq number and the dialog's remote tag: only acknowledged again (true),
// never taken for the answer to anything else. False for any other.
bool IfxSipCcAbsorbRepeated2xx(IfxSipCcCall* pCall, const x_IFX_SIP_Message* p2xx);
// The first copy of a 2xx to our INVITE on pTxn, which the core hears now.
void IfxSipCcNote2xx(IfxSipCcCall* pCall, const IFX_SIP_Txn* pTxn, const x_IFX_SIP_Message* p2xx);
// An ACK transaction of the call that failed: true when it was one of its
// ACKs, forgotten now (the next repetition of its 2xx builds it anew).
bool IfxSipCcOnAckLost(IfxSipCcCall* pCall, uint32_t uiTxn);
// The call goes: every ACK kept for it goes too.
void IfxSipCcForgetAcks(IfxSipCcCall* pCall);

// ---- Server side (ifx_sip_cc_server.cpp) ------------------------------------------------
// A request for call control; false leaves it to the bridge.
bool IfxSipCcOnRequest(x_IFX_SIP_Message* pRequest, IFX_SIP_Txn* pTxn, IFX_SIP_Dialog* pDialog);
void IfxSipCcOnRetransmitTimer(IfxSipCcCall* pCall, IfxSipCcTimer eTimer);

#endif
