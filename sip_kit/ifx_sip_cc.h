// Call control of the stack kit: INVITE sessions on the kit's dialogs and
// transactions (RFC 3261), with reliable provisional responses and PRACK
// (RFC 3262), UPDATE (RFC 3311) and session timers (RFC 4028).
//
// A call is named by id, carries the core's data, and reports through the
// call-control callback set (IFX_SIP_RegisterCallCallbacks), always on the
// SIP thread and with the kit mutex released:
//   0 request  (x_IFX_SIP_Message* request, call id, void** ppAppData): a new
//      INVITE (the slot is empty; the core fills it, -1 refuses the call) or a
//      request in the call's dialog (re-INVITE, ACK, BYE, CANCEL, UPDATE, PRACK,
//      INFO; the slot holds the call's data)
//   1 event    (event code, app data, -)          e_IFX_SIP_CC_Event
//   2 encode   (x_IFX_SIP_Message*, app data, -)  before a message of the call is written; -1 stops
//   it 3 response (x_IFX_SIP_Message*, app data, -)  every response to the call's requests but
//      100, every 2xx to the INVITE too (retransmissions included)
//   5 dialog   (dialog id, app data, -)           the call's dialog was made
// Operations run on any thread; each takes the kit mutex and finds the call
// by id, so an id that has ended is refused (-1). Kit convention: 0 or -1.
#ifndef IFX_SIP_CC_H
#define IFX_SIP_CC_H

#include <cstdint>

#include "ifx_sip_dialog.h"
#include "ifx_sip_kit.h"

typedef uint32_t x_IFX_SIP_CallId;  // 0 names none

// Events of a call.
enum e_IFX_SIP_CC_Event : int {
  IFX_SIP_CC_EV_DNS = 0,        // the next hop did not resolve
  IFX_SIP_CC_EV_TRANSPORT = 1,  // the request could not be sent
  IFX_SIP_CC_EV_FAILED = 2,     // the kit could not build or keep the call
  IFX_SIP_CC_EV_TIMEOUT = 3,    // a transaction of the call timed out
  IFX_SIP_CC_EV_NO_PRACK = 4,   // no PRACK for a reliable provisional: the INVITE got 500
  IFX_SIP_CC_EV_NO_ACK = 5,     // no ACK for a 2xx within 64 T1
  IFX_SIP_CC_EV_SESSION_EXPIRED = 6,
  IFX_SIP_CC_EV_REFRESH_DUE = 7,  // half the session interval passed and this side refreshes
};

// ---- The call --------------------------------------------------------------------------
int IFX_SIP_CC_CallCreate(uint8_t ucInstance, void* pAppData, x_IFX_SIP_CallId* puiCall);
int IFX_SIP_CC_SetAppData(x_IFX_SIP_CallId uiCall, void* pAppData);
int IFX_SIP_CC_BindLine(x_IFX_SIP_CallId uiCall, uint8_t ucInstance, uint8_t ucInterface);
int IFX_SIP_CC_GetBinding(x_IFX_SIP_CallId uiCall, uint8_t* pucInstance, uint8_t* pucInterface);
// The initial INVITE goes to this address instead of where its Request-URI leads.
int IFX_SIP_CC_SetNextHop(x_IFX_SIP_CallId uiCall, const char* pcAddress, uint16_t usLocalPort,
                          uint16_t usPort, uint8_t ucTransport);
// Session-Expires and Min-SE (seconds) of the next INVITE, UPDATE or 2xx to
// them, with the refresher (e_IFX_SIP_Refresher; 3 clears the session timer).
int IFX_SIP_CC_SetSessionTimer(x_IFX_SIP_CallId uiCall, uint32_t uiInterval, uint32_t uiMinSE,
                               uint8_t ucRefresher);
// Forgets the call without sending anything; its transactions finish alone.
int IFX_SIP_CC_ReleaseCall(x_IFX_SIP_CallId uiCall);

// ---- Sending side -----------------------------------------------------------------------
// The initial INVITE: pMsg (may be null; the caller keeps it) gives headers
// and body, pcFrom and pcTo the addresses; the kit adds tag, Call-ID, CSeq,
// Contact (the interface's when none), Supported and the session timer. A
// 422 with Min-SE is answered by the kit with the INVITE again, raised.
int IFX_SIP_CC_Dial(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg, const char* pcFrom,
                    const char* pcTo, uint16_t usLocalPort);
// A request in the dialog: "INVITE" (re-INVITE), "PRACK" (for the last
// reliable provisional response), "UPDATE", "INFO", "BYE", or "CANCEL" of
// the pending INVITE or re-INVITE.
int IFX_SIP_CC_SendRequest(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg,
                           x_IFX_SIP_DialogId uiDialog, const char* pcMethod);
// A re-INVITE (bInvite 1) or UPDATE that refreshes the session timer.
int IFX_SIP_CC_SessionRefresh(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg,
                              x_IFX_SIP_DialogId uiDialog, uint8_t bInvite);
// The ACK of the 2xx of the last INVITE.
int IFX_SIP_CC_SendAck(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg,
                       x_IFX_SIP_DialogId uiDialog);
// CANCEL while the INVITE is pending (after a provisional response), BYE once
// the dialog is confirmed; stops the session timer.
int IFX_SIP_CC_EndCall(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg);

// ---- Receiving side ----------------------------------------------------------------------
// A 1xx to the INVITE, or to a re-INVITE still open in the dialog (RFC 3262
// allows a reliable one there too); bReliable numbers it with RSeq, requires 100rel and
// repeats it until its PRACK (500 to the INVITE and event 4 after 64 T1).
int IFX_SIP_CC_SendProvisional(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg, int iCode,
                               uint8_t bReliable);
// The 2xx to the initial INVITE, repeated until its ACK (event 5 after 64 T1).
int IFX_SIP_CC_Accept(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg);
// A final failure (300-699) to the initial INVITE.
int IFX_SIP_CC_Reject(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg, int iCode,
                      const char* pcReason);
// A response to the pending request of that method in the dialog ("INVITE"
// answers a re-INVITE; a 2xx to it is repeated until its ACK). A CANCEL
// was answered (200, and 487 to its INVITE) when it arrived: 0, nothing sent.
int IFX_SIP_CC_RespondInCall(x_IFX_SIP_CallId uiCall, const x_IFX_SIP_Message* pMsg, int iCode,
                             const char* pcReason, x_IFX_SIP_DialogId uiDialog,
                             const char* pcMethod);

// ---- Other requests in a call's dialog (OPTIONS, MESSAGE) ---------------------------------
// Sends pcMethod on a transaction the core owns (IFX_SIP_TransactionCreate)
// inside the dialog: Request-URI, Route, From, To, Call-ID and the next
// CSeq come from the dialog, headers and body from pMsg (may be null; the
// caller keeps it). Its answer reaches the method's callbacks.
int IFX_SIP_TransactionSendInDialog(x_IFX_SIP_TxnId uiTxn, const char* pcMethod,
                                    const x_IFX_SIP_Message* pMsg, x_IFX_SIP_DialogId uiDialog);

// ---- Reading ------------------------------------------------------------------------------
// 1 when a provisional response is sent reliably (100rel in Require, with RSeq).
uint8_t IFX_SIP_CC_IsReliable(const x_IFX_SIP_Message* pResponse);
int IFX_SIP_CC_GetDialog(x_IFX_SIP_CallId uiCall, x_IFX_SIP_DialogId* puiDialog);
// Call-ID, local and remote tag of a dialog, copied out.
int IFX_SIP_CC_GetDialogIds(x_IFX_SIP_DialogId uiDialog, char* pcCallId, uint32_t uiCallIdSize,
                            char* pcLocalTag, uint32_t uiLocalSize, char* pcRemoteTag,
                            uint32_t uiRemoteSize);

#endif
