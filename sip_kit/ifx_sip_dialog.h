// SIP dialogs of the stack kit (RFC 3261 section 12), for every engine that
// keeps one: INVITE sessions and subscriptions alike. A dialog is made from
// the request that opened it and a 1xx (with a To tag) or 2xx to it on the
// side that sent the request, or from the received request and the tag of
// its answers on the side that received it; it keeps the Call-ID, the two
// tags and URIs, the route set, the remote target and both CSeq numbers,
// builds the requests sent inside it, and orders the requests received in
// it. Dialogs live in a set (one per kit instance), are named by id outside
// the SIP thread, and are found again for a received request by Call-ID and
// tags. Kit convention: 0 for success, -1 for failure.
#ifndef IFX_SIP_DIALOG_H
#define IFX_SIP_DIALOG_H

#include <cstdint>

#include "ifx_sip_message.h"

struct IFX_SIP_Dialog;
struct IFX_SIP_DialogSet;
typedef uint32_t x_IFX_SIP_DialogId;  // 0 names none; ids are never reused within a set

// ---- The set ---------------------------------------------------------------------
int IFX_SIP_DialogSetCreate(IFX_SIP_DialogSet** ppSet);
void IFX_SIP_DialogSetDestroy(IFX_SIP_DialogSet** ppSet);  // frees every dialog still in it

// ---- Creation and end ------------------------------------------------------------
// The sender's dialog: pRequest as it went out (From with its tag), pResponse
// a 101-199 with a To tag (early) or a 2xx (confirmed) with the request's
// Call-ID and From tag. Its route set is the
// response's Record-Route in reverse, its remote target the response's Contact.
int IFX_SIP_DialogCreateUac(IFX_SIP_DialogSet* pSet, const x_IFX_SIP_Message* pRequest,
                            const x_IFX_SIP_Message* pResponse, void* pAppData,
                            IFX_SIP_Dialog** ppDialog);
// The receiver's dialog: the request's Record-Route in order, its Contact,
// and pcLocalTag, the To tag of every answer; bConfirmed 0 makes it early.
int IFX_SIP_DialogCreateUas(IFX_SIP_DialogSet* pSet, const x_IFX_SIP_Message* pRequest,
                            const char* pcLocalTag, uint8_t bConfirmed, void* pAppData,
                            IFX_SIP_Dialog** ppDialog);
void IFX_SIP_DialogDestroy(IFX_SIP_Dialog** ppDialog);

// ---- Changes -----------------------------------------------------------------------
// A 2xx to the request that opened it confirms an early dialog; on the
// sender's side the route set and remote target are taken again from that
// 2xx, on the receiver's side (its own 2xx) only the state changes.
int IFX_SIP_DialogConfirm(IFX_SIP_Dialog* pDialog, const x_IFX_SIP_Message* pResponse);
// A target refresh (re-INVITE, UPDATE, or their 2xx): a Contact replaces the remote target.
int IFX_SIP_DialogRefreshTarget(IFX_SIP_Dialog* pDialog, const x_IFX_SIP_Message* pMsg);
// A received request in the dialog: -1 when its CSeq number is not above
// the last one (the request is then answered 500, RFC 3261 12.2.2 for a
// lower one; the same number again counts alike); ACK and CANCEL carry the
// number of their INVITE and are not ordered.
int IFX_SIP_DialogAcceptRequest(IFX_SIP_Dialog* pDialog, const x_IFX_SIP_Message* pRequest);

// ---- Requests inside the dialog ------------------------------------------------------
// A new request without Via: Request-URI and Route from the remote target and
// the route set (a strict first route becomes the Request-URI, the remote
// target the last Route), From and To with the tags, the Call-ID, Max-Forwards
// and a CSeq: uiCSeq when not 0 (ACK and CANCEL take their INVITE's),
// otherwise the local CSeq raised by one.
int IFX_SIP_DialogBuildRequest(IFX_SIP_Dialog* pDialog, const char* pcMethod, uint32_t uiCSeq,
                               x_IFX_SIP_Message** ppRequest);

// ---- Finding --------------------------------------------------------------------------
// The dialog a received request belongs to (Call-ID, To tag local, From tag
// remote), or that a received response belongs to (From tag local, To tag
// remote); null when none.
IFX_SIP_Dialog* IFX_SIP_DialogFind(IFX_SIP_DialogSet* pSet, const x_IFX_SIP_Message* pMsg);
IFX_SIP_Dialog* IFX_SIP_DialogFindById(IFX_SIP_DialogSet* pSet, x_IFX_SIP_DialogId uiId);

// ---- Accessors (texts valid while the dialog lives) -------------------------------------
x_IFX_SIP_DialogId IFX_SIP_DialogGetId(const IFX_SIP_Dialog* pDialog);
void* IFX_SIP_DialogGetAppData(const IFX_SIP_Dialog* pDialog);
void IFX_SIP_DialogSetAppData(IFX_SIP_Dialog* pDialog, void* pAppData);
uint8_t IFX_SIP_DialogIsEarly(const IFX_SIP_Dialog* pDialog);
const char* IFX_SIP_DialogCallId(const IFX_SIP_Dialog* pDialog);
const char* IFX_SIP_DialogLocalTag(const IFX_SIP_Dialog* pDialog);
const char* IFX_SIP_DialogRemoteTag(const IFX_SIP_Dialog* pDialog);  // "" while unknown
const char* IFX_SIP_DialogRemoteTarget(const IFX_SIP_Dialog* pDialog);
uint32_t IFX_SIP_DialogRouteCount(const IFX_SIP_Dialog* pDialog);
const char* IFX_SIP_DialogRoute(const IFX_SIP_Dialog* pDialog, uint32_t uiIndex);  // 0-based
uint32_t IFX_SIP_DialogLocalCSeq(const IFX_SIP_Dialog* pDialog);
uint32_t IFX_SIP_DialogRemoteCSeq(const IFX_SIP_Dialog* pDialog);  // 0 while none came

#endif
