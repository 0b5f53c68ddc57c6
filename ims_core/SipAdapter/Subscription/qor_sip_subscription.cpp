// SIP subscription records: creation, set-up, the guard, the subscriber's
// requests (SUBSCRIBE, refresh, un-SUBSCRIBE), the answer to a NOTIFY, the
// body of outgoing requests and release.
#include <strings.h>

#include "qor_line.h"
#include "qor_memory.h"
#include "qor_service_manager.h"
#include "qor_sip_subscription_private.h"
#include "qor_string.h"

namespace {

const T_Qor_SipSubscriptionKit kRealKit{IFX_SIP_SubscCreate,      IFX_SIP_SubscSetNextHopAddr,
                                        IFX_SIP_SubscBindInterface, IFX_SIP_SubscSubscribe,
                                        IFX_SIP_SubscRefresh,     IFX_SIP_SubscRefer,
                                        IFX_SIP_SubscRespondNotify, IFX_SIP_SubscRemove,
                                        IFX_SIP_SubscRespond,     IFX_SIP_SubscNotify,
                                        Qor_TimerStart,           Qor_TimerStop};
const T_Qor_SipSubscriptionKit* g_pKit = &kRealKit;

T_Qor_Status Kit(int iResult) {
  if (iResult != 0) return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

T_Qor_Status LinkDown(T_Qor_HSipSubscription hSub) {
  T_Qor_Bool bDown = 0;
  Qor_SipAdapterIsLinkDown(hSub->hAdapter, &bDown);
  if (bDown) return QOR_SIPSUB_FAIL(e_Qor_Status_NetworkError);
  return e_Qor_Status_Success;
}

// What a refresh or an un-SUBSCRIBE needs: the link up and the subscription active.
T_Qor_Status ActiveAndLinked(T_Qor_HSipSubscription hSub) {
  const T_Qor_Status status = LinkDown(hSub);
  if (Qor_IsFailure(status)) return status;
  if (hSub->iState != e_Qor_SipSubscriptionState_Active || !hSub->bPrepared)
    return QOR_SIPSUB_FAIL(e_Qor_Status_IllegalState);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Int32 Qor_SipSubscriptionKindOf(const std::string& sEvent) {
  const std::string sPackage = sEvent.substr(0, sEvent.find(';'));
  if (strcasecmp(sPackage.c_str(), "refer") == 0) return 1;
  return strcasecmp(sPackage.c_str(), "message-summary") == 0 ? 0 : 2;
}

namespace {

// The line's proxy as next hop and its interface, for the initial request.
T_Qor_Status BindLine(T_Qor_HSipSubscription hSub) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_UInt16 usProxyPort = 0, usSipPort = 0;
  T_Qor_HString hProxy = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetLineProxyPort(hManager, 0, &usProxyPort);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetLineProxyAddress(hManager, 0, &hProxy);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetLineSipPort(hManager, 0, &usSipPort);
  char* pcProxy = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_SipStringToUtf8(hProxy, &pcProxy);
  Qor_StringDestroy(&hProxy);
  if (Qor_IsFailure(status)) return QOR_SIPSUB_FAIL(status);
  const T_Qor_SipSubscriptionKit& kit = Qor_SipSubscriptionKit();
  kit.pfnSetNextHop(hSub->uiKitSub, pcProxy, usSipPort, usProxyPort, IFX_SIP_UDP);
  Qor_Free(&pcProxy);
  T_Qor_UInt8 ucInterface = 0, ucInstance = 0;
  Qor_SipAdapterGetLineStackInstance(hSub->hAdapter, 0, &ucInterface, &ucInstance);
  return Kit(kit.pfnBindInterface(hSub->uiKitSub, ucInterface));
}

}  // namespace

const T_Qor_SipSubscriptionKit& Qor_SipSubscriptionKit() { return *g_pKit; }
void Qor_SipSubscriptionUseKit(const T_Qor_SipSubscriptionKit* pKit) {
  g_pKit = pKit != nullptr ? pKit : &kRealKit;
}

Qor_SipSubscriptionGuard::Qor_SipSubscriptionGuard(T_Qor_HSipSubscription hSub) {
  m_status = e_Qor_Status_InvalidHandle;
  if (hSub == nullptr) return;
  T_Qor_ServiceManager hManager = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerGetHandle(&hManager)) ||
      Qor_IsFailure(Qor_ServiceManagerGetMutex(hManager, &m_hManager)) ||
      Qor_IsFailure(Qor_MutexLock(m_hManager))) {
    m_hManager = nullptr;
    return;
  }
  m_status = Qor_SipRegistryValidate(e_Qor_SipRegistry_Subscriptions, hSub);
}

Qor_SipSubscriptionGuard::~Qor_SipSubscriptionGuard() {
  if (m_hManager != nullptr) Qor_MutexUnlock(m_hManager);
}

T_Qor_Status Qor_SipSubscriptionCreate(T_Qor_HSipSubscription* phSub,
                                       T_Qor_HSipAdapter hSipAdapter) {
  return Qor_SipSubscriptionCreateOnDialog(phSub, hSipAdapter, 0);
}

T_Qor_Status Qor_SipSubscriptionCreateOnDialog(T_Qor_HSipSubscription* phSub,
                                               T_Qor_HSipAdapter hSipAdapter,
                                               x_IFX_SIP_DialogId uiDialog) {
  if (phSub == nullptr || hSipAdapter == nullptr) return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  *phSub = nullptr;
  T_Qor_HSipSubscription hSub = new T_Qor_SipSubscription{};
  hSub->hAdapter = hSipAdapter;
  hSub->iLastEvent = e_Qor_SipSubStep_None;
  hSub->bImplicit = 1;
  hSub->iSubscriptionState = kQorSipSubStateNone;
  hSub->iNotifyExpires = -1;
  hSub->pUserData = hSub;
  hSub->uiKitDialog = uiDialog;
  hSub->bInDialog = uiDialog != 0 ? 1 : 0;
  T_Qor_Status status = Qor_TimerCreate(&hSub->hRefreshTimer);
  if (Qor_IsSuccess(status)) status = Qor_TimerCreate(&hSub->hGuardTimer);
  if (Qor_IsSuccess(status)) status = Qor_SipRegistryAdd(e_Qor_SipRegistry_Subscriptions, hSub);
  if (Qor_IsFailure(status)) {
    Qor_SipSubscriptionFree(&hSub);
    return QOR_SIPSUB_FAIL(status);
  }
  *phSub = hSub;
  return e_Qor_Status_Success;
}

void Qor_SipSubscriptionFree(T_Qor_HSipSubscription* phSub) {
  if (phSub == nullptr || *phSub == nullptr) return;
  T_Qor_HSipSubscription hSub = *phSub;
  Qor_TimerDestroy(&hSub->hRefreshTimer);
  Qor_TimerDestroy(&hSub->hGuardTimer);
  Qor_SipMessageDestroy(&hSub->hKept);
  delete hSub;
  *phSub = nullptr;
}

T_Qor_Status Qor_SipSubscriptionTerminate(T_Qor_HSipSubscription* phSub) {
  if (phSub == nullptr) return QOR_SIPSUB_FAIL(e_Qor_Status_NullPointer);
  if (*phSub == nullptr) return e_Qor_Status_Success;
  T_Qor_HSipSubscription hSub = *phSub;
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  *phSub = nullptr;
  Qor_SipSubscriptionEndLocally(hSub);
  hSub->iState = e_Qor_SipSubscriptionState_Ended;
  hSub->fnDone = nullptr;
  hSub->listener = T_Qor_SipSubscriptionListener{};
  if (hSub->uiKitSub != 0) Qor_SipSubscriptionKit().pfnRemove(hSub->uiKitSub);
  hSub->uiKitSub = 0;
  Qor_SipRegistryRemove(e_Qor_SipRegistry_Subscriptions, hSub);
  hSub->bTerminatePending = 1;
  Qor_SipSubscriptionReleaseIfTerminated(hSub);
  return e_Qor_Status_Success;
}

void Qor_SipSubscriptionReleaseIfTerminated(T_Qor_HSipSubscription hSub) {
  if (hSub->bTerminatePending && hSub->iBusy == 0) Qor_SipSubscriptionFree(&hSub);
}

T_Qor_Status Qor_SipSubscriptionSetup(T_Qor_HSipSubscription hSub, const char* pcFrom,
                                      const char* pcTo, T_Qor_Int32 iExpires, const char* pcEvent) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (pcEvent == nullptr) return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  if (hSub->iState != e_Qor_SipSubscriptionState_Idle || hSub->uiKitSub != 0)
    return QOR_SIPSUB_FAIL(e_Qor_Status_IllegalState);
  hSub->sEvent = pcEvent;
  hSub->sEventPackage = hSub->sEvent.substr(0, hSub->sEvent.find(';'));
  hSub->iKind = Qor_SipSubscriptionKindOf(hSub->sEvent);
  if (hSub->bInDialog && hSub->iKind != 1)
    return QOR_SIPSUB_FAIL(pcFrom != nullptr || pcTo != nullptr ? e_Qor_Status_IllegalArgument
                                                                 : e_Qor_Status_InvalidHandle);
  if (pcFrom != nullptr) hSub->sFrom = pcFrom;
  if (pcTo != nullptr) hSub->sTarget = pcTo;
  T_Qor_UInt8 ucInterface = 0, ucInstance = 0;
  Qor_SipAdapterGetLineStackInstance(hSub->hAdapter, 0, &ucInterface, &ucInstance);
  if (Qor_SipSubscriptionKit().pfnCreate(ucInstance, hSub, static_cast<uint8_t>(hSub->iKind),
                                         &hSub->uiKitSub) != 0)
    return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  hSub->iRequestedExpires = hSub->iCurrentExpires = iExpires;
  hSub->bFetch = iExpires == 0 ? 1 : 0;
  hSub->bPrepared = 1;
  return e_Qor_Status_Success;
}

namespace {
// Both texts, or neither (clears the body).
T_Qor_Status StoreBody(T_Qor_HSipSubscription hSub, const char* pcText, const char* pcContentType,
                       bool bNotify) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if ((pcText == nullptr) != (pcContentType == nullptr))
    return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  (bNotify ? hSub->sNotifyBody : hSub->sBody) = pcText != nullptr ? pcText : "";
  (bNotify ? hSub->sNotifyBodyType : hSub->sBodyType) = pcContentType != nullptr ? pcContentType : "";
  return e_Qor_Status_Success;
}
}  // namespace

T_Qor_Status Qor_SipSubscriptionSetBody(T_Qor_HSipSubscription hSub, const char* pcText,
                                        const char* pcContentType) {
  return StoreBody(hSub, pcText, pcContentType, false);
}

T_Qor_Status Qor_SipSubscriptionSetNotifyBody(T_Qor_HSipSubscription hSub, const char* pcText,
                                              const char* pcContentType) {
  return StoreBody(hSub, pcText, pcContentType, true);
}

T_Qor_Status Qor_SipSubscriptionSetRequestedExpires(T_Qor_HSipSubscription hSub,
                                                    T_Qor_Int32 iSeconds) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  hSub->iRequestedExpires = hSub->iCurrentExpires = iSeconds;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipSubscriptionGetRequestedExpires(T_Qor_HSipSubscription hSub,
                                                    T_Qor_Int32* piSeconds) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (piSeconds == nullptr) return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  *piSeconds = hSub->iRequestedExpires;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipSubscriptionGetState(T_Qor_HSipSubscription hSub, T_Qor_Int32* piState) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (piState == nullptr) return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  *piState = hSub->iState;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipSubscriptionGetLastStatus(T_Qor_HSipSubscription hSub, T_Qor_UInt16* pusCode) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (pusCode == nullptr) return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  *pusCode = hSub->usLastStatus;
  if (hSub->hKept != nullptr) Qor_SipMessageGetStatusCode(hSub->hKept, pusCode);
  return e_Qor_Status_Success;
}

namespace {
// A REFER goes only inside a call's dialog and a SUBSCRIBE only outside one;
// the other combinations are refused rather than reported sent.
bool Sendable(T_Qor_HSipSubscription hSub) { return (hSub->iKind == 1) == (hSub->bInDialog != 0); }
}  // namespace

T_Qor_Status Qor_SipSubscriptionSendInitial(T_Qor_HSipSubscription hSub) {
  const bool bRefer = hSub->iKind == 1;
  if (!Sendable(hSub)) return QOR_SIPSUB_FAIL(e_Qor_Status_IllegalState);
  const T_Qor_SipSubscriptionKit& kit = Qor_SipSubscriptionKit();
  return Kit(bRefer ? kit.pfnRefer(hSub->uiKitSub, nullptr, hSub->uiKitDialog,
                                   hSub->sTarget.c_str())
                    : kit.pfnSubscribe(hSub->uiKitSub, nullptr, hSub->sFrom.c_str(),
                                       hSub->sTarget.c_str(), hSub->sEvent.c_str(),
                                       static_cast<uint32_t>(hSub->iRequestedExpires)));
}

T_Qor_Status Qor_SipSubscriptionSendSubscribe(T_Qor_HSipSubscription hSub,
                                              T_Qor_SipSubscriptionDoneFn fnDone,
                                              T_Qor_UserData pDoneContext,
                                              const T_Qor_SipSubscriptionListener* pListener) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  T_Qor_Status status = LinkDown(hSub);
  if (Qor_IsFailure(status)) return status;
  if (hSub->iState != e_Qor_SipSubscriptionState_Idle || !hSub->bPrepared || !Sendable(hSub))
    return QOR_SIPSUB_FAIL(e_Qor_Status_IllegalState);
  if (hSub->iLastEvent != e_Qor_SipSubStep_None) return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  hSub->iTransaction = e_Qor_SipSubTransaction_Initial;
  status = e_Qor_Status_Success;
  if (!hSub->bInDialog) status = BindLine(hSub);
  if (Qor_IsSuccess(status)) {
    hSub->iLastEvent = e_Qor_SipSubStep_RequestSent;
    status = Qor_SipSubscriptionSendInitial(hSub);
  }
  if (Qor_IsFailure(status)) {
    hSub->iLastEvent = e_Qor_SipSubStep_SendFailed;
    hSub->iTransaction = e_Qor_SipSubTransaction_None;
    return status;
  }
  hSub->fnDone = fnDone;
  hSub->pDoneContext = pDoneContext;
  if (pListener != nullptr) {
    hSub->listener = *pListener;
    hSub->pUserData = pDoneContext;
  }
  Qor_SipSubscriptionSetState(hSub, e_Qor_SipSubscriptionState_Pending);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipSubscriptionSendRefresh(T_Qor_HSipSubscription hSub,
                                            T_Qor_SipSubscriptionDoneFn fnDone,
                                            T_Qor_UserData pDoneContext) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  T_Qor_Status status = ActiveAndLinked(hSub);
  if (Qor_IsFailure(status)) return status;
  hSub->iTransaction = e_Qor_SipSubTransaction_Refresh;
  hSub->bRefreshByRequest = 1;
  status = Kit(Qor_SipSubscriptionKit().pfnRefresh(
      hSub->uiKitSub, nullptr, static_cast<uint32_t>(hSub->iRequestedExpires)));
  if (Qor_IsFailure(status)) return status;
  hSub->iLastEvent = e_Qor_SipSubStep_RequestSent;
  hSub->fnDone = fnDone;
  hSub->pDoneContext = pDoneContext;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipSubscriptionSendUnsubscribe(T_Qor_HSipSubscription hSub,
                                                T_Qor_SipSubscriptionDoneFn fnDone,
                                                T_Qor_UserData pDoneContext) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  T_Qor_Status status = ActiveAndLinked(hSub);
  if (Qor_IsFailure(status)) return status;
  hSub->fnDone = fnDone;
  hSub->pDoneContext = pDoneContext;
  if (hSub->iTransaction == e_Qor_SipSubTransaction_Refresh) {
    hSub->bUnsubscribePending = 1;
    return e_Qor_Status_Success;
  }
  Qor_SipSubscriptionKit().pfnTimerStop(hSub->hRefreshTimer);
  hSub->iTransaction = e_Qor_SipSubTransaction_Unsubscribe;
  status = Kit(Qor_SipSubscriptionKit().pfnRefresh(hSub->uiKitSub, nullptr, 0));
  hSub->iLastEvent = Qor_IsSuccess(status) ? e_Qor_SipSubStep_RequestSent : e_Qor_SipSubStep_SendFailed;
  return status;
}

namespace {
T_Qor_Status AnswerNotify(T_Qor_HSipSubscription hSub, void* pRequestRef, T_Qor_UInt16 usCode) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  T_Qor_Status status = LinkDown(hSub);
  if (Qor_IsFailure(status)) return status;
  if (pRequestRef == nullptr) return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  status = Kit(Qor_SipSubscriptionKit().pfnRespondNotify(hSub->uiKitSub, usCode, nullptr, nullptr));
  if (Qor_IsSuccess(status)) hSub->usNotifyAnswer = usCode;
  return status;
}
}  // namespace

T_Qor_Status Qor_SipSubscriptionAcceptNotify(T_Qor_HSipSubscription hSub, void* pRequestRef) {
  return AnswerNotify(hSub, pRequestRef, 200);
}

T_Qor_Status Qor_SipSubscriptionRejectNotify(T_Qor_HSipSubscription hSub, void* pRequestRef,
                                             T_Qor_UInt16 usCode) {
  if (usCode < 300 || usCode > 699) return QOR_SIPSUB_FAIL(e_Qor_Status_IllegalArgument);
  return AnswerNotify(hSub, pRequestRef, usCode);
}

// The body goes out as exactly its bytes: a trailing zero byte would be
// part of the body the peer reads.
T_Qor_Status Qor_SipSubscriptionDecorateRequest(T_Qor_HSipSubscription hSub,
                                                x_IFX_SIP_Message* pStackMessage) {
  if (hSub == nullptr || pStackMessage == nullptr) return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  const bool bRequestBody = hSub->iLastEvent == e_Qor_SipSubStep_RequestSent ||
                            hSub->iTransaction == e_Qor_SipSubTransaction_Initial ||
                            hSub->iTransaction == e_Qor_SipSubTransaction_Refresh;
  if (IFX_SIP_MsgGetMethodNumber(pStackMessage) == IFX_SIP_NOTIFY)
    return Qor_SipSubscriptionSetBodyOf(pStackMessage, hSub->sNotifyBody, hSub->sNotifyBodyType);
  if (!bRequestBody) return e_Qor_Status_Success;
  return Qor_SipSubscriptionSetBodyOf(pStackMessage, hSub->sBody, hSub->sBodyType);
}

T_Qor_Status Qor_SipSubscriptionSetBodyOf(x_IFX_SIP_Message* pStackMessage,
                                          const std::string& sBody, const std::string& sType) {
  if (sBody.empty()) return e_Qor_Status_Success;
  if (IFX_SIP_MsgSetBody(pStackMessage, sBody.data(), static_cast<uint32_t>(sBody.size())) != 0 ||
      IFX_SIP_AddHeaderByName(pStackMessage, "Content-Type", sType.c_str(), nullptr) != 0)
    return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}
