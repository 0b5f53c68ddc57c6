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

const T_Qor_SipSubscriptionKit kRealKit{IFX_SIP_SubscCreate,        IFX_SIP_SubscSetNextHopAddr,
                                        IFX_SIP_SubscBindInterface, IFX_SIP_SubscSubscribe,
                                        IFX_SIP_SubscRefresh,       IFX_SIP_SubscSubscribeAgain,
                                        IFX_SIP_SubscRefer,         IFX_SIP_SubscRespondNotify,
                                        IFX_SIP_SubscRemove,        IFX_SIP_SubscRespond,
                                        IFX_SIP_SubscNotify,        IFX_SIP_SubscGetInterface,
                                        Qor_TimerStart,             Qor_TimerStop};
const T_Qor_SipSubscriptionKit* g_pKit = &kRealKit;

T_Qor_Status Kit(int iResult) {
  if (iResult != 0) return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

// The UTF-8 of a core string; a null one is "" and absent.
bool Utf8Of(T_Qor_HString hText, std::string* psText) {
  psText->clear();
  if (hText == nullptr) return false;
  char* pcText = nullptr;
  const bool bOk = Qor_IsSuccess(Qor_SipStringToUtf8(hText, &pcText));
  if (bOk) psText->assign(pcText);
  Qor_Free(&pcText);
  return bOk;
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
  const T_Qor_UInt8 ucLine = hSub->ucLine;
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineProxyPort(hManager, ucLine, &usProxyPort);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetLineProxyAddress(hManager, ucLine, &hProxy);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetLineSipPort(hManager, ucLine, &usSipPort);
  char* pcProxy = nullptr;
  if (Qor_IsSuccess(status) && hProxy != nullptr) status = Qor_SipStringToUtf8(hProxy, &pcProxy);
  Qor_StringDestroy(&hProxy);
  if (Qor_IsFailure(status)) return QOR_SIPSUB_FAIL(status);
  const T_Qor_SipSubscriptionKit& kit = Qor_SipSubscriptionKit();
  // Without a proxy the SUBSCRIBE goes where its Request-URI is located.
  if (pcProxy != nullptr && *pcProxy != '\0')
    kit.pfnSetNextHop(hSub->uiKitSub, pcProxy, usSipPort, usProxyPort, IFX_SIP_UDP);
  Qor_Free(&pcProxy);
  T_Qor_UInt8 ucInterface = 0, ucInstance = 0;
  Qor_SipAdapterGetLineStackInstance(hSub->hAdapter, ucLine, &ucInterface, &ucInstance);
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

// A REFER of the call goes in its dialog, on its line.
T_Qor_Status Qor_SipSubscriptionCreateInDialog(T_Qor_HSipSubscription* phSub,
                                               T_Qor_HSipAdapter hSipAdapter,
                                               T_Qor_HSipCall hCall) {
  if (hCall == nullptr) return Qor_SipSubscriptionCreate(phSub, hSipAdapter);
  if (phSub != nullptr) *phSub = nullptr;
  T_Qor_UInt32 uiDialog = 0;
  T_Qor_UInt8 ucLine = 0;
  T_Qor_Status status = Qor_SipCallGetDialog(hCall, &uiDialog);
  if (Qor_IsSuccess(status)) status = Qor_SipCallGetLineId(hCall, &ucLine);
  if (Qor_IsFailure(status)) return QOR_SIPSUB_FAIL(status);
  status = Qor_SipSubscriptionCreateOnDialog(phSub, hSipAdapter, uiDialog);
  if (Qor_IsSuccess(status)) (*phSub)->ucLine = ucLine;
  return status;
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

T_Qor_Status Qor_SipSubscriptionSetup(T_Qor_HSipSubscription hSub, T_Qor_HString hFrom,
                                      T_Qor_HString hTo, T_Qor_Int32 iExpires,
                                      T_Qor_HString hEvent) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  std::string sEvent, sFrom, sTo;
  if (!Utf8Of(hEvent, &sEvent) || sEvent.empty())
    return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  if (hSub->iState != e_Qor_SipSubscriptionState_Idle || hSub->uiKitSub != 0)
    return QOR_SIPSUB_FAIL(e_Qor_Status_IllegalState);
  const bool bFrom = Utf8Of(hFrom, &sFrom), bTo = Utf8Of(hTo, &sTo);
  hSub->sEvent = sEvent;
  hSub->sEventPackage = hSub->sEvent.substr(0, hSub->sEvent.find(';'));
  hSub->iKind = Qor_SipSubscriptionKindOf(hSub->sEvent);
  if (hSub->bInDialog && hSub->iKind != 1)
    return QOR_SIPSUB_FAIL(bFrom || bTo ? e_Qor_Status_IllegalArgument
                                        : e_Qor_Status_InvalidHandle);
  if (bFrom) hSub->sFrom = sFrom;
  if (bTo) hSub->sTarget = sTo;
  if (bFrom && hSub->iKind != 1 && hSub->sLocalIdentity.empty()) hSub->sLocalIdentity = sFrom;
  T_Qor_UInt8 ucInterface = 0, ucInstance = 0;
  Qor_SipAdapterGetLineStackInstance(hSub->hAdapter, hSub->ucLine, &ucInterface, &ucInstance);
  if (Qor_SipSubscriptionKit().pfnCreate(ucInstance, hSub, static_cast<uint8_t>(hSub->iKind),
                                         &hSub->uiKitSub) != 0)
    return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  hSub->iRequestedExpires = hSub->iCurrentExpires = iExpires;
  hSub->bFetch = iExpires == 0 ? 1 : 0;
  hSub->bPrepared = 1;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipSubscriptionSetLocalIdentity(T_Qor_HSipSubscription hSub,
                                                 T_Qor_HString hIdentity) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  std::string sIdentity;
  if (!Utf8Of(hIdentity, &sIdentity)) return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  hSub->sLocalIdentity = sIdentity;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipSubscriptionAddHeader(T_Qor_HSipSubscription hSub, T_Qor_HString hName,
                                          T_Qor_HString hValue) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  std::string sName, sValue;
  if (!Utf8Of(hName, &sName) || !Utf8Of(hValue, &sValue) || sName.empty())
    return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  hSub->extraHeaders.emplace_back(sName, sValue);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipSubscriptionClearHeaders(T_Qor_HSipSubscription hSub) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsSuccess(guard.Status())) hSub->extraHeaders.clear();
  return guard.Status();
}

T_Qor_Status Qor_SipSubscriptionSetLineId(T_Qor_HSipSubscription hSub, T_Qor_UInt8 ucLine) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsSuccess(guard.Status())) hSub->ucLine = ucLine;
  return guard.Status();
}

T_Qor_Status Qor_SipSubscriptionGetLineId(T_Qor_HSipSubscription hSub, T_Qor_UInt8* pucLine) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (pucLine == nullptr) return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  *pucLine = hSub->ucLine;
  return e_Qor_Status_Success;
}

namespace {
// Both texts, or neither (clears the body).
T_Qor_Status StoreBody(T_Qor_HSipSubscription hSub, T_Qor_HString hText,
                       T_Qor_HString hContentType, bool bNotify) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if ((hText == nullptr) != (hContentType == nullptr))
    return QOR_SIPSUB_FAIL(e_Qor_Status_UnknownFailure);
  std::string sText, sType;
  if (hText != nullptr && (!Utf8Of(hText, &sText) || !Utf8Of(hContentType, &sType)))
    return QOR_SIPSUB_FAIL(e_Qor_Status_IllegalArgument);
  (bNotify ? hSub->sNotifyBody : hSub->sBody) = sText;
  (bNotify ? hSub->sNotifyBodyType : hSub->sBodyType) = sType;
  return e_Qor_Status_Success;
}
}  // namespace

T_Qor_Status Qor_SipSubscriptionSetBody(T_Qor_HSipSubscription hSub, T_Qor_HString hText,
                                        T_Qor_HString hContentType) {
  return StoreBody(hSub, hText, hContentType, false);
}

T_Qor_Status Qor_SipSubscriptionSetNotifyBody(T_Qor_HSipSubscription hSub, T_Qor_HString hText,
                                              T_Qor_HString hContentType) {
  return StoreBody(hSub, hText, hContentType, true);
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

T_Qor_Status Qor_SipSubscriptionGetKeptReason(T_Qor_HSipSubscription hSub,
                                              T_Qor_HString* phReason) {
  if (phReason == nullptr) return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  *phReason = nullptr;
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (hSub->hKept == nullptr) return QOR_SIPSUB_FAIL(e_Qor_Status_NotFound);
  return Qor_SipMessageGetReasonPhrase(hSub->hKept, phReason);
}

T_Qor_Status Qor_SipSubscriptionGetCall(T_Qor_HSipSubscription hSub, T_Qor_HSipCall* phCall) {
  if (phCall == nullptr) return QOR_SIPSUB_FAIL(e_Qor_Status_InvalidHandle);
  *phCall = nullptr;
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  x_IFX_SIP_DialogId uiDialog = hSub->uiKitDialog;
  if (uiDialog == 0 && hSub->uiKitSub != 0 && IFX_SIP_SubscGetDialog(hSub->uiKitSub, &uiDialog) != 0)
    uiDialog = 0;
  // A dialog of the subscription's own (an out-of-dialog SUBSCRIBE) is no call's.
  if (uiDialog != 0) Qor_SipCallFindByDialog(uiDialog, phCall);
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
                    : kit.pfnSubscribe(hSub->uiKitSub, nullptr,
                                       Qor_SipSubscriptionFromText(hSub).c_str(),
                                       hSub->sTarget.c_str(), hSub->sEvent.c_str(),
                                       static_cast<uint32_t>(hSub->iRequestedExpires)));
}

std::string Qor_SipSubscriptionFromText(T_Qor_HSipSubscription hSub) {
  for (const auto& header : hSub->extraHeaders) {
    if (strcasecmp(header.first.c_str(), "Privacy") != 0) continue;
    if (strcasecmp(header.second.c_str(), "none") != 0)
      return "\"Anonymous\" <sip:anonymous@anonymous.invalid>";
    if (!hSub->sLocalIdentity.empty()) return hSub->sLocalIdentity;
  }
  return hSub->sFrom;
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

T_Qor_Status Qor_SipSubscriptionStopRefreshTimer(T_Qor_HSipSubscription hSub) {
  Qor_SipSubscriptionGuard guard(hSub);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  hSub->bNoRefreshTimer = 1;
  if (hSub->bLinkWaitArmed) Qor_SipTimerListRemove(hSub->hAdapter, hSub->usLinkWaitId);
  hSub->bLinkWaitArmed = 0;
  Qor_SipSubscriptionKit().pfnTimerStop(hSub->hRefreshTimer);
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
  status = Kit(Qor_SipSubscriptionKit().pfnRespondNotify(
      hSub->uiKitSub, static_cast<const x_IFX_SIP_Message*>(pRequestRef), usCode, nullptr,
      nullptr));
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
  T_Qor_Status status = Qor_SipSubscriptionAddIdentityData(hSub, pStackMessage);
  if (Qor_IsFailure(status)) return status;
  if (IFX_SIP_MsgGetMethodNumber(pStackMessage) == IFX_SIP_NOTIFY) {
    status = Qor_SipSubscriptionSetNotifyExpires(hSub->hAdapter, hSub, pStackMessage);
    if (Qor_IsFailure(status)) return status;
    return Qor_SipSubscriptionSetBodyOf(pStackMessage, hSub->sNotifyBody, hSub->sNotifyBodyType);
  }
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
