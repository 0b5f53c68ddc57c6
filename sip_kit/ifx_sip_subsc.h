// Event subscriptions of the stack kit on its dialogs and transactions:
// SUBSCRIBE and NOTIFY (RFC 6665) and REFER with its implicit subscription
// (RFC 3515), as subscriber and as notifier.
//
// A subscription is named by id, carries the core's data, belongs to one
// event package (e_IFX_SIP_Package) and reports through that package's set
// (IFX_SIP_RegisterSubscCallbacks), always on the SIP thread and with the
// kit mutex released. Slots and their arguments:
//   0 request   (x_IFX_SIP_Message* SUBSCRIBE or REFER, subscription id, void** ppAppData):
//      a new one (the slot is empty: the core fills it and answers with
//      IFX_SIP_SubscRespond, now or later; -1 refuses it, 489, or 403 for a
//      REFER), or a refresh or un-SUBSCRIBE in its dialog (the slot holds the data)
//   1 notify    (x_IFX_SIP_Message* NOTIFY, subscription id, app data): answered
//      with IFX_SIP_SubscRespondNotify, in the call or later; -1 answers it 500.
//      A NOTIFY still waiting when the next comes keeps waiting for its own
//      answer; a ninth waiting one is answered 500 and not reported
//   2 error     (error type e_IFX_SIP_TransError, app data, subscription id): a
//      SUBSCRIBE, REFER or NOTIFY of ours failed to go or got no answer
//   3 encode    (x_IFX_SIP_Message*, subscription id, app data): before a message of
//      the subscription is written; -1 stops it
//   4 response  (x_IFX_SIP_Message*, subscription id, app data): to our SUBSCRIBE or REFER
//   5 notify response (x_IFX_SIP_Message*, subscription id, app data): to our NOTIFY
//   6 next hop: not called (the kit locates the next hop itself)
//   7 dialog    (dialog id, app data, subscription id): the subscription's own
//      dialog was made, by a 2xx or by the first NOTIFY, whichever came first
// The kit checks what it receives before the core hears of it: a NOTIFY that
// matches no subscription is answered 481, one without Event 489, without a
// known Subscription-State 400; a new SUBSCRIBE without an Event or with an
// Expires that is not a number is answered 400. The kit keeps no timers of
// subscriptions: refresh and expiry are the core's.
// Operations run on any thread; each takes the kit mutex and finds the
// subscription by id, so an id that has been removed is refused (-1).
#ifndef IFX_SIP_SUBSC_H
#define IFX_SIP_SUBSC_H

#include <cstdint>

#include "ifx_sip_dialog.h"
#include "ifx_sip_kit.h"

typedef uint32_t x_IFX_SIP_SubscId;  // 0 names none

// Subscription-State of a NOTIFY we send.
enum e_IFX_SIP_SubscState : uint8_t {
  IFX_SIP_SUBSC_PENDING = 4,
  IFX_SIP_SUBSC_ACTIVE = 5,
  IFX_SIP_SUBSC_TERMINATED = 7,
};
// The reason of a terminating NOTIFY.
enum e_IFX_SIP_SubscReason : uint8_t {
  IFX_SIP_SUBSC_DEACTIVATED = 0,
  IFX_SIP_SUBSC_PROBATION = 1,
  IFX_SIP_SUBSC_REJECTED = 2,
  IFX_SIP_SUBSC_TIMEOUT = 3,
  IFX_SIP_SUBSC_GIVEUP = 4,
  IFX_SIP_SUBSC_NORESOURCE = 5,
};

// ---- The subscription -----------------------------------------------------------------
// ucPackage: 0 "message-summary", 1 "refer", 2 any other (named by SUBSCRIBE's pcEvent).
int IFX_SIP_SubscCreate(uint8_t ucInstance, void* pAppData, uint8_t ucPackage,
                        x_IFX_SIP_SubscId* puiSubsc);
int IFX_SIP_SubscSetAppData(x_IFX_SIP_SubscId uiSubsc, void* pAppData);
int IFX_SIP_SubscBindInterface(x_IFX_SIP_SubscId uiSubsc, uint8_t ucInterface);
// The interface it sends from: bound, or the one its first request arrived on.
int IFX_SIP_SubscGetInterface(x_IFX_SIP_SubscId uiSubsc, uint8_t* pucInterface);
// The initial SUBSCRIBE goes to this address instead of where its Request-URI leads.
int IFX_SIP_SubscSetNextHopAddr(x_IFX_SIP_SubscId uiSubsc, const char* pcAddress,
                                uint16_t usLocalPort, uint16_t usPort, uint8_t ucTransport);
// Forgets the subscription without sending anything: a request of the peer
// still unanswered gets 500, its own dialog ends; transactions finish alone.
int IFX_SIP_SubscRemove(x_IFX_SIP_SubscId uiSubsc);
int IFX_SIP_SubscGetDialog(x_IFX_SIP_SubscId uiSubsc, x_IFX_SIP_DialogId* puiDialog);

// ---- Subscriber ------------------------------------------------------------------------
// The initial SUBSCRIBE: pMsg (may be null; the caller keeps it) gives
// further headers and body; the kit adds tag, Call-ID, CSeq, Contact, Event
// (pcEvent with its parameters) and Expires uiExpires (0: a fetch).
int IFX_SIP_SubscSubscribe(x_IFX_SIP_SubscId uiSubsc, const x_IFX_SIP_Message* pMsg,
                           const char* pcFrom, const char* pcTo, const char* pcEvent,
                           uint32_t uiExpires);
// The initial SUBSCRIBE again, after a challenge and before any dialog: its
// Call-ID and From tag with the next CSeq.
int IFX_SIP_SubscSubscribeAgain(x_IFX_SIP_SubscId uiSubsc);
// A SUBSCRIBE in the subscription's dialog with Expires uiExpires; 0 unsubscribes.
int IFX_SIP_SubscRefresh(x_IFX_SIP_SubscId uiSubsc, const x_IFX_SIP_Message* pMsg,
                         uint32_t uiExpires);
// REFER inside a call's dialog (IFX_SIP_CC_GetDialog) with Refer-To
// pcReferTo; its NOTIFYs carry "Event: refer;id=" with the REFER's CSeq.
// A subscription of another package, or a dialog that is not a call's, is refused.
int IFX_SIP_SubscRefer(x_IFX_SIP_SubscId uiSubsc, const x_IFX_SIP_Message* pMsg,
                       x_IFX_SIP_DialogId uiCallDialog, const char* pcReferTo);
// Accepts (2xx) or rejects a NOTIFY of the subscription not answered yet,
// named by the message slot 1 was given.
int IFX_SIP_SubscRespondNotify(x_IFX_SIP_SubscId uiSubsc, const x_IFX_SIP_Message* pNotify,
                               int iCode, const char* pcReason, const x_IFX_SIP_Message* pMsg);

// ---- Notifier ---------------------------------------------------------------------------
// Answers the SUBSCRIBE or REFER the subscription last received; a 2xx to
// the first makes the subscription's dialog (a REFER in a call stays in the call's).
int IFX_SIP_SubscRespond(x_IFX_SIP_SubscId uiSubsc, int iCode, const char* pcReason,
                         const x_IFX_SIP_Message* pMsg);
// A NOTIFY in the subscription's dialog: Event as subscribed, Subscription-State
// ucState (e_IFX_SIP_SubscState) with expires=uiExpires, or, terminated, with
// the reason ucReason (e_IFX_SIP_SubscReason); pMsg gives headers and body.
int IFX_SIP_SubscNotify(x_IFX_SIP_SubscId uiSubsc, const x_IFX_SIP_Message* pMsg,
                        uint8_t ucState, uint8_t ucReason, uint32_t uiExpires);

#endif
