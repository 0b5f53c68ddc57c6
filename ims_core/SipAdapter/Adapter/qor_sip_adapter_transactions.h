// Requests of the adapter's other components on the adapter's own kit
// transactions (its decoration, routing and credentials included), and the
// chain of handlers an incoming request is offered to.
#ifndef QOR_SIP_ADAPTER_TRANSACTIONS_H
#define QOR_SIP_ADAPTER_TRANSACTIONS_H

#include <string>

#include "ifx_sip_kit.h"
#include "qor_sip_adapter.h"

// What a transaction's owner hears of it: events (2 its request arrived, 3 a
// response other than 100, 5 it ended) and the final response. Copied into
// the transaction's context.
enum e_Qor_SipTxnEvent : T_Qor_Int32 {
  e_Qor_SipTxnEvent_Request = 2,
  e_Qor_SipTxnEvent_Response = 3,
  e_Qor_SipTxnEvent_Unproved = 4,  // a final response whose authentication failed
  e_Qor_SipTxnEvent_Ended = 5,
};
struct T_Qor_SipTransactionCallbacks {
  void (*pfnEvent)(x_IFX_SIP_Message* pStackMessage, void* pOwner, x_IFX_SIP_TxnId uiTxn,
                   T_Qor_Int32 iEvent, const char* pcReason);
  void (*pfnResponse)(void* pOwner, x_IFX_SIP_TxnId uiTxn, x_IFX_SIP_Message* pStackMessage);
};

// The adapter's record of one kit transaction; the kit keeps a pointer to
// it in the transaction's data slot. Listed from creation until the
// transaction is released.
struct T_Qor_SipTransactionContext {
  void* pOwner;
  T_Qor_SipTransactionCallbacks xCallbacks;
  T_Qor_HSipAdapter hAdapter;
  x_IFX_SIP_TxnId uiTxn;
  T_Qor_UInt8 ucLine;
  std::string nextHop;  // "host:port" the request goes to: credentials are bound to it
};

// One entry of the chain of request handlers, walked from the highest
// priority; the first that takes a request keeps its server transaction.
// 32: the handler does not serve the request; another failure refuses it.
typedef T_Qor_Status (*T_Qor_SipRequestHandlerFn)(T_Qor_UserData pUserValue,
                                                  x_IFX_SIP_Transaction* pTrans,
                                                  T_Qor_SipTransactionContext* pContext,
                                                  T_Qor_Bool* pbTaken);

// The request handler chain and the transaction contexts. A handler with
// the id in *pusId and the same priority is replaced; otherwise a new entry
// gets the next id. Contexts are created with a kit transaction routed to
// the line's proxy and leave the list when it is released.
T_Qor_Status Qor_SipAdapterAddRequestHandler(T_Qor_HSipAdapter hSipAdapter,
                                             T_Qor_SipRequestHandlerFn fnTake,
                                             T_Qor_UserData pUserValue, T_Qor_UInt16 usPriority,
                                             T_Qor_UInt16* pusId);
T_Qor_Status Qor_SipAdapterCreateTransaction(T_Qor_HSipAdapter hSipAdapter, void* pOwner,
                                             const T_Qor_SipTransactionCallbacks* pCallbacks,
                                             x_IFX_SIP_TxnId* puiTxn);
T_Qor_Status Qor_SipAdapterReleaseTransaction(T_Qor_HSipAdapter hSipAdapter,
                                              x_IFX_SIP_TxnId uiTxn);  // 12 when unknown
// Binds the transaction to the line's interface and sets its next hop: the
// line's proxy, or its protected port once a security agreement is in force.
T_Qor_Status Qor_SipAdapterRouteTransaction(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_TxnId uiTxn);
// The line's proxy as "host:port", the hop whose challenges the credentials
// of the line's requests answer.
std::string Qor_SipAdapterLineNextHop(T_Qor_UInt8 ucLine);

#endif
