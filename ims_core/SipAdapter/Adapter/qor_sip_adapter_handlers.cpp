// The kit's per-method callbacks for transactions outside any dialog, the
// chain of request handlers they offer incoming requests to, and the
// contexts by which the adapter knows its transactions. Every callback
// takes the ServiceManager mutex, then the adapter lock, and lets go of the
// adapter lock while the owner hears the event; a context is used only once
// it is found in the adapter's list again, as the owner or another thread
// may have released its transaction meanwhile.
#include <algorithm>
#include <string>

#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"

namespace {

constexpr T_Qor_UInt16 kFn = e_Qor_SipAdapterFn_Handler;

T_Qor_Status Fail(T_Qor_Status status) { return QOR_SIPA_FAIL(kFn, status); }

// The listed context of a transaction, or null.
T_Qor_SipTransactionContext* ListedContext(T_Qor_HSipAdapter hSipAdapter, const void* pAppData,
                                           x_IFX_SIP_TxnId uiTxn) {
  if (pAppData == nullptr) return nullptr;
  for (auto& context : hSipAdapter->contexts)
    if (context.get() == pAppData && context->uiTxn == uiTxn) return context.get();
  return nullptr;
}

const char* ReasonOf(const x_IFX_SIP_Message* pMsg) {
  const char* pcReason = IFX_SIP_MsgGetReasonPhrase(pMsg);
  return pcReason != nullptr ? pcReason : "";
}

// Walks the chain from the highest priority until a handler takes the
// request; a handler that cannot read the request refuses it.
T_Qor_Status OfferToHandlers(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_Transaction* pTrans,
                             T_Qor_SipTransactionContext* pContext, T_Qor_Bool* pbTaken) {
  const std::vector<T_Qor_SipRequestHandler> handlers = hSipAdapter->handlers;  // may change
  for (const T_Qor_SipRequestHandler& handler : handlers) {
    pTrans->pAppData = pContext;
    T_Qor_Status status = handler.fnTake(handler.pUserValue, pTrans, pContext, pbTaken);
    pContext->uiTxn = pTrans->uiTxn;
    if (*pbTaken) return e_Qor_Status_Success;
    if (Qor_IsFailure(status) && Qor_StatusCode(status) != e_Qor_Status_NotSupported) return status;
  }
  return e_Qor_Status_Success;
}

int OnRequest(x_IFX_SIP_Transaction* pTrans, void* pInstanceData) {
  auto hSipAdapter = static_cast<T_Qor_HSipAdapter>(pInstanceData);
  Qor_SipAdapterLocks locks(hSipAdapter);
  auto context = std::make_unique<T_Qor_SipTransactionContext>();
  context->hAdapter = hSipAdapter;
  context->uiTxn = pTrans->uiTxn;
  T_Qor_Bool bTaken = 0;
  T_Qor_Status status = OfferToHandlers(hSipAdapter, pTrans, context.get(), &bTaken);
  if (!bTaken) {
    pTrans->pAppData = nullptr;
    if (Qor_IsFailure(status))
      return IFX_SIP_TransactionRespond(pTrans->uiTxn, 400, "Bad Request", nullptr);
    return Qor_SipAdapterAnswerRequest(hSipAdapter, pTrans);
  }
  pTrans->bKeep = 1;
  const T_Qor_SipTransactionCallbacks xCallbacks = context->xCallbacks;
  void* pOwner = context->pOwner;
  hSipAdapter->contexts.push_back(std::move(context));
  if (xCallbacks.pfnEvent != nullptr) {
    Qor_SipAdapterLockReleased released(hSipAdapter);
    xCallbacks.pfnEvent(pTrans->pRequest, pOwner, pTrans->uiTxn, e_Qor_SipTxnEvent_Request, "");
  }
  return 0;
}

// A challenge is answered by the owner sending again; a response that
// proves nothing, or a challenge that cannot be answered, is a failure.
int OnResponse(x_IFX_SIP_Message* pResponse, const x_IFX_SIP_Transaction* pTrans,
               void* pInstanceData) {
  auto hSipAdapter = static_cast<T_Qor_HSipAdapter>(pInstanceData);
  Qor_SipAdapterLocks locks(hSipAdapter);
  T_Qor_SipTransactionContext* pContext =
      ListedContext(hSipAdapter, pTrans->pAppData, pTrans->uiTxn);
  const int iCode = IFX_SIP_MsgGetStatusCode(pResponse);
  if (pContext == nullptr || iCode == 100) return 0;
  const T_Qor_SipTransactionCallbacks xCallbacks = pContext->xCallbacks;
  void* pOwner = pContext->pOwner;
  const bool bProved = Qor_IsSuccess(Qor_SipAdapterAuthenticateResponse(pContext, pResponse));
  if (xCallbacks.pfnEvent != nullptr) {
    Qor_SipAdapterLockReleased released(hSipAdapter);
    xCallbacks.pfnEvent(pResponse, pOwner, pTrans->uiTxn,
                        bProved ? e_Qor_SipTxnEvent_Response : e_Qor_SipTxnEvent_Unproved,
                        ReasonOf(pResponse));
  }
  if (iCode >= 200 && iCode != 401 && iCode != 407 && xCallbacks.pfnResponse != nullptr &&
      ListedContext(hSipAdapter, pTrans->pAppData, pTrans->uiTxn) != nullptr) {
    Qor_SipAdapterLockReleased released(hSipAdapter);
    xCallbacks.pfnResponse(pOwner, pTrans->uiTxn, pResponse);
  }
  return 0;
}

// The kit moves on to the next located address by itself; the owner hears
// only how the transaction ended.
int OnError(x_IFX_SIP_Transaction* pTrans, int, void* pInstanceData) {
  auto hSipAdapter = static_cast<T_Qor_HSipAdapter>(pInstanceData);
  Qor_SipAdapterLocks locks(hSipAdapter);
  T_Qor_SipTransactionContext* pContext =
      ListedContext(hSipAdapter, pTrans->pAppData, pTrans->uiTxn);
  if (pContext == nullptr || pContext->xCallbacks.pfnEvent == nullptr) return 0;
  const T_Qor_SipTransactionCallbacks xCallbacks = pContext->xCallbacks;
  void* pOwner = pContext->pOwner;
  Qor_SipAdapterLockReleased released(hSipAdapter);
  xCallbacks.pfnEvent(nullptr, pOwner, pTrans->uiTxn, e_Qor_SipTxnEvent_Ended, "Error");
  return 0;
}

// Requests of the adapter's transactions get credentials and decoration
// before the kit writes them; a failure keeps the request off the wire.
int OnEncode(x_IFX_SIP_Message* pMsg, const x_IFX_SIP_Transaction* pTrans, void* pInstanceData) {
  auto hSipAdapter = static_cast<T_Qor_HSipAdapter>(pInstanceData);
  Qor_SipAdapterLocks locks(hSipAdapter);
  T_Qor_SipTransactionContext* pContext =
      ListedContext(hSipAdapter, pTrans->pAppData, pTrans->uiTxn);
  if (pContext == nullptr || IFX_SIP_MsgGetKind(pMsg) != IFX_SIP_MSG_REQUEST) return 0;
  return Qor_IsSuccess(Qor_SipAdapterDecorateRequest(pContext, pMsg)) ? 0 : -1;
}

const x_IFX_SIP_MethodCallbacks kMethodCallbacks{OnRequest, OnResponse, OnError, OnEncode, nullptr};

}  // namespace

Qor_SipAdapterLocks::Qor_SipAdapterLocks(T_Qor_HSipAdapter hSipAdapter)
    : m_hSipAdapter(hSipAdapter) {
  m_hManagerMutex = Qor_ServiceManagerCurrentMutex();
  if (m_hManagerMutex != nullptr && Qor_IsFailure(Qor_MutexLock(m_hManagerMutex)))
    Qor_SipAdapterFatal(e_Qor_SipAdapterFn_Context, e_Qor_Status_UnknownFailure);
  Qor_SipAdapterLock(m_hSipAdapter);
}

Qor_SipAdapterLocks::~Qor_SipAdapterLocks() {
  Qor_SipAdapterUnlock(m_hSipAdapter);
  if (m_hManagerMutex != nullptr && Qor_IsFailure(Qor_MutexUnlock(m_hManagerMutex)))
    Qor_SipAdapterFatal(e_Qor_SipAdapterFn_Context, e_Qor_Status_UnknownFailure);
}

const x_IFX_SIP_MethodCallbacks& Qor_SipAdapterMethodCallbacks() { return kMethodCallbacks; }

T_Qor_Status Qor_SipAdapterAddRequestHandler(T_Qor_HSipAdapter hSipAdapter,
                                             T_Qor_SipRequestHandlerFn fnTake,
                                             T_Qor_UserData pUserValue, T_Qor_UInt16 usPriority,
                                             T_Qor_UInt16* pusId) {
  if (hSipAdapter == nullptr || fnTake == nullptr || pusId == nullptr)
    return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLocks locks(hSipAdapter);
  auto& handlers = hSipAdapter->handlers;
  for (T_Qor_SipRequestHandler& handler : handlers)
    if (handler.usId == *pusId && handler.usPriority == usPriority) {
      handler.fnTake = fnTake;
      handler.pUserValue = pUserValue;
      return e_Qor_Status_Success;
    }
  *pusId = hSipAdapter->usNextHandlerId++;
  // Before the entries of equal priority: the newest of a rank goes first.
  auto at = std::find_if(handlers.begin(), handlers.end(), [&](const T_Qor_SipRequestHandler& h) {
    return h.usPriority <= usPriority;
  });
  handlers.insert(at, {*pusId, usPriority, pUserValue, fnTake});
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipAdapterCreateTransaction(T_Qor_HSipAdapter hSipAdapter, void* pOwner,
                                             const T_Qor_SipTransactionCallbacks* pCallbacks,
                                             x_IFX_SIP_TxnId* puiTxn) {
  if (hSipAdapter == nullptr || pCallbacks == nullptr || puiTxn == nullptr)
    return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLocks locks(hSipAdapter);
  auto context = std::make_unique<T_Qor_SipTransactionContext>();
  context->pOwner = pOwner;
  context->xCallbacks = *pCallbacks;
  context->hAdapter = hSipAdapter;
  if (IFX_SIP_TransactionCreate(hSipAdapter->ucStackInstance, context.get(), &context->uiTxn) != 0)
    return Fail(e_Qor_Status_UnknownFailure);
  *puiTxn = context->uiTxn;
  hSipAdapter->contexts.push_back(std::move(context));
  T_Qor_Status status = Qor_SipAdapterRouteTransaction(hSipAdapter, *puiTxn);
  if (Qor_IsFailure(status)) {
    Qor_SipAdapterReleaseTransaction(hSipAdapter, *puiTxn);
    *puiTxn = 0;
    return Fail(status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipAdapterReleaseTransaction(T_Qor_HSipAdapter hSipAdapter,
                                              x_IFX_SIP_TxnId uiTxn) {
  if (hSipAdapter == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLocks locks(hSipAdapter);
  auto& contexts = hSipAdapter->contexts;
  auto it = std::find_if(contexts.begin(), contexts.end(),
                         [&](const auto& context) { return context->uiTxn == uiTxn; });
  if (uiTxn == 0 || it == contexts.end()) return e_Qor_Status_InvalidHandle;
  contexts.erase(it);
  IFX_SIP_TransactionRelease(uiTxn);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipAdapterRouteTransaction(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_TxnId uiTxn) {
  if (hSipAdapter == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLocks locks(hSipAdapter);
  auto& contexts = hSipAdapter->contexts;
  auto it = std::find_if(contexts.begin(), contexts.end(),
                         [&](const auto& context) { return context->uiTxn == uiTxn; });
  if (it == contexts.end() || hSipAdapter->interfaces.empty()) return e_Qor_Status_NotFound;
  T_Qor_SipTransactionContext& context = **it;
  const T_Qor_SipInterface* pLine = hSipAdapter->interfaces.front().get();
  for (const auto& record : hSipAdapter->interfaces)
    if (record->ucLine == context.ucLine) {
      pLine = record.get();
      break;
    }
  // Credentials stay bound to the proxy that challenged, whichever of its
  // ports the request goes to.
  context.nextHop = pLine->proxyAddress + ":" + std::to_string(pLine->usProxyPort);
  const T_Qor_SipSecurity& security = hSipAdapter->security;
  const bool bProtected = security.bInForce && pLine->ucLine == hSipAdapter->ucLineIndex;
  const T_Qor_UInt8 ucInterface = bProtected ? security.ucClientInterface : pLine->ucInterface;
  const T_Qor_UInt16 usLocalPort = bProtected ? security.usClientPort : pLine->usSipPort;
  const T_Qor_UInt16 usPort = bProtected ? security.usProxyServerPort : pLine->usProxyPort;
  // Without a proxy the request goes where its Request-URI is located.
  if (IFX_SIP_TransactionBind(uiTxn, ucInterface, 0) != 0 ||
      (!pLine->proxyAddress.empty() &&
       IFX_SIP_TransactionSetNextHop(uiTxn, pLine->proxyAddress.c_str(), usLocalPort, usPort,
                                     IFX_SIP_UDP) != 0))
    return Fail(e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipAdapterCountTransactions(T_Qor_HSipAdapter hSipAdapter,
                                             T_Qor_UInt32* puiTransactions) {
  if (hSipAdapter == nullptr || puiTransactions == nullptr) return Fail(e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLocks locks(hSipAdapter);
  *puiTransactions = static_cast<T_Qor_UInt32>(hSipAdapter->contexts.size());
  return e_Qor_Status_Success;
}

// At stop the kit has ended every transaction already.
void Qor_SipAdapterClearTransactions(T_Qor_HSipAdapter hSipAdapter) {
  hSipAdapter->contexts.clear();
  hSipAdapter->handlers.clear();
}
