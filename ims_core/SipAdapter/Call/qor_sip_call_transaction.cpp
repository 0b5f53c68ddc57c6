// OPTIONS and MESSAGE inside a call's dialog. They are not part of the
// INVITE session, so they run on transactions of the adapter (its
// decoration and credentials included) and the kit builds them from the
// call's dialog. The calls hook into the adapter's request chain ahead of
// its own handler, so a request that arrives in a call's dialog reaches
// that call's observers instead of the out-of-dialog listeners.
#include "qor_sip_adapter_transactions.h"
#include "qor_sip_call_private.h"

namespace {

// Ahead of the adapter's own handler (priority 0).
constexpr T_Qor_UInt16 kHandlerPriority = 100;
T_Qor_UInt16 g_usHandlerId = 0;

const char* MethodOf(T_Qor_Int32 iKind) {
  return iKind == e_Qor_SipCallRequest_Options ? "OPTIONS" : "MESSAGE";
}

x_IFX_SIP_TxnId& ClientField(T_Qor_HSipCall hCall, T_Qor_Int32 iKind) {
  return iKind == e_Qor_SipCallRequest_Options ? hCall->uiOptionsClient : hCall->uiMessageClient;
}

x_IFX_SIP_TxnId& ServerField(T_Qor_HSipCall hCall, T_Qor_Int32 iKind) {
  return iKind == e_Qor_SipCallRequest_Options ? hCall->uiOptionsServer : hCall->uiMessageServer;
}

// The kind of a transaction the call holds as client, or -1.
T_Qor_Int32 ClientKindOf(T_Qor_HSipCall hCall, x_IFX_SIP_TxnId uiTxn) {
  if (uiTxn == 0) return -1;
  if (uiTxn == hCall->uiOptionsClient) return e_Qor_SipCallRequest_Options;
  if (uiTxn == hCall->uiMessageClient) return e_Qor_SipCallRequest_Message;
  return -1;
}

void Release(T_Qor_HSipCall hCall, x_IFX_SIP_TxnId* puiTxn) {
  if (*puiTxn != 0) Qor_SipAdapterReleaseTransaction(hCall->hAdapter, *puiTxn);
  *puiTxn = 0;
}

}  // namespace

T_Qor_Status Qor_SipCallFindByDialog(T_Qor_UInt32 uiDialog, T_Qor_HSipCall* phCall) {
  if (phCall == nullptr) return QOR_SIPCALL_FAIL(e_Qor_Status_InvalidHandle);
  *phCall = nullptr;
  T_Qor_HSipAdapter hAdapter = Qor_SipAdapterRunning();
  if (hAdapter == nullptr || uiDialog == 0) return e_Qor_Status_NotFound;
  Qor_SipAdapterLock(hAdapter);
  T_Qor_UInt32 uiCount = 0;
  Qor_SipRegistryGetCount(e_Qor_SipRegistry_Calls, &uiCount);
  for (T_Qor_UInt32 n = 0; n < uiCount; ++n) {
    void* pObject = nullptr;
    T_Qor_UInt8 ucAlive = 0;
    Qor_SipRegistryGetAt(e_Qor_SipRegistry_Calls, n, &pObject);
    auto hCall = static_cast<T_Qor_HSipCall>(pObject);
    if (hCall != nullptr && hCall->uiKitDialog == uiDialog &&
        Qor_IsSuccess(Qor_SipRegistryGetValue(e_Qor_SipRegistry_Calls, hCall, &ucAlive)) &&
        ucAlive == 1) {
      *phCall = hCall;
      break;
    }
  }
  Qor_SipAdapterUnlock(hAdapter);
  if (*phCall == nullptr) return e_Qor_Status_NotFound;
  return kQorSipCallOk;
}

namespace {

// A received OPTIONS or MESSAGE, now listed with the adapter: the call
// keeps it for the owner's answer. A second one of a kind while the first
// waits is answered 500 (RFC 3261 14.2 lets the sender retry).
void OnServerRequest(x_IFX_SIP_Message* pRequest, T_Qor_HSipCall hCall, x_IFX_SIP_TxnId uiTxn) {
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) {
    IFX_SIP_TransactionRespond(uiTxn, 481, nullptr, nullptr);
    Qor_SipAdapterReleaseTransaction(Qor_SipAdapterRunning(), uiTxn);
    return;
  }
  const T_Qor_Int32 iKind = IFX_SIP_MsgGetMethodNumber(pRequest) == IFX_SIP_OPTIONS
                                ? e_Qor_SipCallRequest_Options
                                : e_Qor_SipCallRequest_Message;
  x_IFX_SIP_TxnId& field = ServerField(hCall, iKind);
  if (field != 0) {
    IFX_SIP_TransactionRespond(uiTxn, 500, nullptr, nullptr);
    Qor_SipAdapterReleaseTransaction(hCall->hAdapter, uiTxn);
    return;
  }
  field = uiTxn;
  guard.Finish(Qor_SipCallReport(hCall, 4, iKind, pRequest));
}

// The final response to the call's own OPTIONS or MESSAGE, or its end
// without one: reported, and the transaction handed back.
void OnClientOutcome(x_IFX_SIP_Message* pResponse, T_Qor_HSipCall hCall, x_IFX_SIP_TxnId uiTxn) {
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) return;
  const T_Qor_Int32 iKind = ClientKindOf(hCall, uiTxn);
  if (iKind < 0) return;
  Release(hCall, &ClientField(hCall, iKind));
  if (pResponse != nullptr) {
    guard.Finish(Qor_SipCallReport(hCall, 3, iKind, pResponse));
    return;
  }
  hCall->iLastError = e_Qor_SipCallError_TransTimeout;
  hCall->bLastWasRequest = 1;
  hCall->iLastKind = iKind;
  guard.Finish(Qor_SipCallReportPlain(hCall, 7));
}

void OnTransactionEvent(x_IFX_SIP_Message* pMessage, void* pOwner, x_IFX_SIP_TxnId uiTxn,
                        T_Qor_Int32 iEvent, const char*) {
  auto hCall = static_cast<T_Qor_HSipCall>(pOwner);
  switch (iEvent) {
    case e_Qor_SipTxnEvent_Request: OnServerRequest(pMessage, hCall, uiTxn); break;
    case e_Qor_SipTxnEvent_Response:
    case e_Qor_SipTxnEvent_Unproved:
      if (IFX_SIP_MsgGetStatusCode(pMessage) >= 200) OnClientOutcome(pMessage, hCall, uiTxn);
      break;
    case e_Qor_SipTxnEvent_Ended: OnClientOutcome(nullptr, hCall, uiTxn); break;
    default: break;
  }
}

const T_Qor_SipTransactionCallbacks kCallbacks{OnTransactionEvent, nullptr};

// Takes OPTIONS and MESSAGE that arrive in a live call's dialog.
T_Qor_Status TakeInDialogRequest(T_Qor_UserData, x_IFX_SIP_Transaction* pTrans,
                                 T_Qor_SipTransactionContext* pContext, T_Qor_Bool* pbTaken) {
  const uint8_t ucMethod = IFX_SIP_MsgGetMethodNumber(pTrans->pRequest);
  if (pTrans->uiDialog == 0 || (ucMethod != IFX_SIP_OPTIONS && ucMethod != IFX_SIP_MESSAGE))
    return e_Qor_Status_NotSupported;
  T_Qor_HSipCall hCall = nullptr;
  if (Qor_IsFailure(Qor_SipCallFindByDialog(pTrans->uiDialog, &hCall)))
    return e_Qor_Status_NotSupported;
  pContext->pOwner = hCall;
  pContext->xCallbacks = kCallbacks;
  *pbTaken = 1;
  return e_Qor_Status_Success;
}

}  // namespace

void Qor_SipCallHookInDialogRequests(T_Qor_HSipAdapter hSipAdapter) {
  // Replaces the entry while the adapter keeps it; a restarted adapter gets a new one.
  Qor_SipAdapterAddRequestHandler(hSipAdapter, TakeInDialogRequest, nullptr, kHandlerPriority,
                                  &g_usHandlerId);
}

T_Qor_Status Qor_SipCallSendOnTransaction(T_Qor_HSipCall hCall, T_Qor_Int32 iKind) {
  x_IFX_SIP_TxnId& field = ClientField(hCall, iKind);
  if (field != 0 || hCall->uiKitDialog == 0) return QOR_SIPCALL_FAIL(e_Qor_Status_IllegalState);
  x_IFX_SIP_TxnId uiTxn = 0;
  T_Qor_Status status = Qor_SipCallEncodeOutgoing(hCall);
  if (Qor_IsSuccess(status))
    status = Qor_SipAdapterCreateTransaction(hCall->hAdapter, hCall, &kCallbacks, &uiTxn);
  if (Qor_IsSuccess(status) &&
      IFX_SIP_TransactionSendInDialog(uiTxn, MethodOf(iKind), hCall->pPending,
                                      hCall->uiKitDialog) != 0)
    status = QOR_SIPCALL_FAIL(e_Qor_Status_UnknownFailure);
  if (Qor_IsFailure(status)) {
    Release(hCall, &uiTxn);
    return status;
  }
  field = uiTxn;
  Qor_SipCallResetOutgoing(hCall);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipCallRespondOnTransaction(T_Qor_HSipCall hCall, T_Qor_Int32 iKind,
                                             T_Qor_UInt16 usStatusCode) {
  x_IFX_SIP_TxnId& field = ServerField(hCall, iKind);
  if (field == 0) return QOR_SIPCALL_FAIL(e_Qor_Status_IllegalState);
  if (IFX_SIP_TransactionRespond(field, usStatusCode, nullptr, hCall->pPending) != 0)
    return QOR_SIPCALL_FAIL(e_Qor_Status_UnknownFailure);
  Release(hCall, &field);
  return e_Qor_Status_Success;
}

// A received one still unanswered gets 500 from the kit as it is handed back.
void Qor_SipCallReleaseTransactions(T_Qor_HSipCall hCall) {
  for (x_IFX_SIP_TxnId* puiTxn : {&hCall->uiOptionsClient, &hCall->uiOptionsServer,
                                  &hCall->uiMessageClient, &hCall->uiMessageServer})
    Release(hCall, puiTxn);
}
