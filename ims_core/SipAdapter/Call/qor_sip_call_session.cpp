// SIP call records: creation for both directions, the lock guard, the
// observers and their notification (at once, or deferred to the timer
// worker), destruction (deferred while a notification runs) and the
// accessors.
#include <algorithm>
#include <cstring>

#include "qor_deferred.h"
#include "qor_line.h"
#include "qor_memory.h"
#include "qor_service_manager.h"
#include "qor_sip_call_private.h"
#include "qor_sip_reg_client.h"
#include "qor_string.h"
#include "qor_vector.h"

namespace {

int RealDialogIds(x_IFX_SIP_DialogId uiDialog, char* a, uint32_t na, char* b, uint32_t nb, char* c,
                  uint32_t nc) {
  return IFX_SIP_CC_GetDialogIds(uiDialog, a, na, b, nb, c, nc);
}

const T_Qor_SipCallKit kRealKit{IFX_SIP_CC_CallCreate,
                                IFX_SIP_CC_SetNextHop,
                                IFX_SIP_CC_BindLine,
                                IFX_SIP_CC_Dial,
                                IFX_SIP_CC_SetSessionTimer,
                                IFX_SIP_CC_SessionRefresh,
                                IFX_SIP_CC_SendRequest,
                                IFX_SIP_CC_SendAck,
                                IFX_SIP_CC_EndCall,
                                IFX_SIP_CC_ReleaseCall,
                                IFX_SIP_CC_SendProvisional,
                                IFX_SIP_CC_Accept,
                                IFX_SIP_CC_Reject,
                                IFX_SIP_CC_RespondInCall,
                                IFX_SIP_CC_IsReliable,
                                RealDialogIds,
                                IFX_SIP_CC_GetBinding,
                                Qor_TimerStart,
                                Qor_TimerStop};
const T_Qor_SipCallKit* g_pKit = &kRealKit;

// Whether the call is in registry list 5, by pointer only: a freed call is never read.
bool Listed(T_Qor_HSipCall hCall) {
  T_Qor_HSipAdapter hSipAdapter = Qor_SipAdapterRunning();
  if (hSipAdapter == nullptr) return false;
  Qor_SipAdapterLock(hSipAdapter);
  T_Qor_UInt32 uiCount = 0;
  bool bListed = false;
  Qor_SipRegistryGetCount(e_Qor_SipRegistry_Calls, &uiCount);
  for (T_Qor_UInt32 n = 0; n < uiCount && !bListed; ++n) {
    void* pObject = nullptr;
    Qor_SipRegistryGetAt(e_Qor_SipRegistry_Calls, n, &pObject);
    bListed = pObject == hCall;
  }
  Qor_SipAdapterUnlock(hSipAdapter);
  return bListed;
}

// What one notification carries to every observer.
struct Event {
  T_Qor_HSipCall hCall;
  int iSlot;
  T_Qor_Int32 iKind;
  T_Qor_HSipMessage hMessage;
};

void Dispatch(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const Event& e = *static_cast<const Event*>(pArgument);
  const T_Qor_SipCallObserver& o = *static_cast<const T_Qor_SipCallObserver*>(pRecord);
  T_Qor_HSipCall h = e.hCall;
  switch (e.iSlot) {
    case 0:
      if (o.m_fpStateChanged) o.m_fpStateChanged(user, h, h->iPreviousState, h->iState);
      break;
    case 1:
      if (o.m_fpProvisionalReceived) o.m_fpProvisionalReceived(user, h, e.hMessage);
      break;
    case 2:
      if (o.m_fpReliableProvisionalReceived) o.m_fpReliableProvisionalReceived(user, h, e.hMessage);
      break;
    case 3:
      if (o.m_fpResponseReceived) o.m_fpResponseReceived(user, h, e.iKind, e.hMessage);
      break;
    case 4:
      if (o.m_fpRequestReceived) o.m_fpRequestReceived(user, h, e.iKind, e.hMessage);
      break;
    case 5:
      if (o.m_fpRefreshDue) o.m_fpRefreshDue(user, h);
      break;
    case 6:
      if (o.m_fpSessionExpired) o.m_fpSessionExpired(user, h);
      break;
    default:
      if (o.m_fpFailure)
        o.m_fpFailure(user, h, h->iLastError, h->iLastKind, h->bLastWasRequest ? 1 : 0);
      break;
  }
}

// Lets go of every level of the call's lock this thread holds; answers how many.
T_Qor_Int32 ReleaseLock(T_Qor_HSipCall hCall) {
  const T_Qor_Int32 iDepth = hCall->iLockDepth;
  while (hCall->iLockDepth > 0) {
    --hCall->iLockDepth;
    Qor_MutexUnlock(hCall->hLock);
  }
  return iDepth;
}

void RetakeLock(T_Qor_HSipCall hCall, T_Qor_Int32 iDepth) {
  for (; iDepth > 0; --iDepth) {
    Qor_MutexLock(hCall->hLock);
    ++hCall->iLockDepth;
  }
}

// Runs the observers; a destroy asked for meanwhile happens now, and the
// answer is 24 (the caller must not touch the call again). Observers run
// without the call's lock, the ServiceManager mutex still held: they belong
// to the layers above (a session), which take their own lock and then the
// call's. The order is: the ServiceManager mutex, an owner's lock, the
// call's lock, the adapter lock. A destroy while they run waits for their
// end (busy), so the record outlives them.
T_Qor_Status Notify(const Event& event) {
  T_Qor_HSipCall hCall = event.hCall;
  const T_Qor_Bool bWasBusy = hCall->bBusy;
  hCall->bBusy = 1;
  const T_Qor_Int32 iDepth = ReleaseLock(hCall);
  Qor_EventContainerNotify(hCall->hObservers, Dispatch, const_cast<Event*>(&event));
  RetakeLock(hCall, iDepth);
  if (!bWasBusy) hCall->bBusy = 0;
  if (!hCall->bDeletePending || bWasBusy) return e_Qor_Status_Success;
  ReleaseLock(hCall);
  Qor_SipCallDestroy(&hCall);
  return e_Qor_Status_EndedLifetime;
}

// What a deferred state report carries: the call, and which report it is.
struct DeferredReport {
  T_Qor_HSipCall hCall;
  T_Qor_UInt32 uiNumber;
};

// Slot 0 on the timer worker with the state found then; nothing for a call
// that went, nor for a report already delivered early (FlushDeferred).
void DispatchDeferred(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const DeferredReport& report = *static_cast<const DeferredReport*>(pArgument);
  T_Qor_HSipCall hCall = report.hCall;
  T_Qor_Mutex hManager = Qor_ServiceManagerCurrentMutex();
  Qor_MutexLock(hManager);
  if (Qor_SipCallIsAlive(hCall) && report.uiNumber > hCall->uiDeferredFlushed) {
    hCall->uiDeferredDelivered = report.uiNumber;
    const T_Qor_SipCallObserver& o = *static_cast<const T_Qor_SipCallObserver*>(pRecord);
    if (o.m_fpStateChanged) o.m_fpStateChanged(user, hCall, hCall->iPreviousState, hCall->iState);
  }
  Qor_MutexUnlock(hManager);
}

// A deferred state report waits about 10 ms for the timer worker, while the
// far end's next message (a BYE straight after our ACK) may arrive on the
// SIP thread before it. A state change or a message reported at once
// therefore first delivers a state report still waiting, so that observers
// hear the changes in the order they happened on the wire (Established
// before Closed); the waiting report then finds itself delivered and stays
// silent.
T_Qor_Status FlushDeferred(T_Qor_HSipCall hCall) {
  const T_Qor_UInt32 uiSettled = std::max(hCall->uiDeferredDelivered, hCall->uiDeferredFlushed);
  if (hCall->uiDeferredPosted <= uiSettled) return e_Qor_Status_Success;
  hCall->uiDeferredFlushed = hCall->uiDeferredPosted;
  return Notify(Event{hCall, 0, 0, nullptr});
}

// The record both creations start from.
T_Qor_Status Allocate(T_Qor_HSipAdapter hSipAdapter, T_Qor_HSipCall* phCall) {
  void* pBlock = nullptr;
  if (Qor_IsFailure(Qor_Alloc(sizeof(T_Qor_SipCall), &pBlock)))
    return QOR_SIPCALL_FAIL(e_Qor_Status_InsufficientMemory);
  T_Qor_HSipCall hCall = static_cast<T_Qor_HSipCall>(pBlock);
  hCall->hAdapter = hSipAdapter;
  hCall->iLastError = e_Qor_SipCallError_Unknown;
  T_Qor_Status status = Qor_EventContainerCreate(&hCall->hObservers);
  if (Qor_IsSuccess(status)) status = Qor_MutexCreate(&hCall->hLock);
  for (T_Qor_Timer* phTimer :
       {&hCall->hProvisionalGuard, &hCall->hAckWindow, &hCall->hAckGuard, &hCall->hRetry})
    if (Qor_IsSuccess(status)) status = Qor_TimerCreate(phTimer);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageCreate(hSipAdapter, &hCall->hOutgoing);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageCreate(hSipAdapter, &hCall->hSaved);
  if (Qor_IsFailure(status)) {
    Qor_SipCallFree(&hCall);
    return QOR_SIPCALL_FAIL(status);
  }
  Qor_SipCallHookInDialogRequests(hSipAdapter);
  *phCall = hCall;
  return e_Qor_Status_Success;
}

T_Qor_Status Register(T_Qor_HSipCall hCall) {
  T_Qor_Status status = Qor_SipRegistryAdd(e_Qor_SipRegistry_Calls, hCall);
  return Qor_IsFailure(status) ? QOR_SIPCALL_FAIL(status) : kQorSipCallOk;
}

// The line of a received INVITE and the identity it is for: the line that
// has its To identity, else the line its interface and sender name (the
// first identity of that line then stands for the call; 11 when it has none).
T_Qor_Status MatchIdentity(T_Qor_HSipAdapter hSipAdapter, x_IFX_SIP_CallId uiKitCall,
                           const x_IFX_SIP_Message* pKitRequest, T_Qor_HString* phIdentity,
                           T_Qor_UInt8* pucLine) {
  T_Qor_ServiceManager hManager = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  *pucLine = 255;
  if (Qor_IsSuccess(Qor_ServiceManagerFindLineByPuid(hManager, pucLine, *phIdentity)) &&
      *pucLine != 255)
    return kQorSipCallOk;
  Qor_StringDestroy(phIdentity);
  uint8_t ucInstance = 0, ucInterface = 0;
  if (Qor_SipCallKit().pfnGetBinding(uiKitCall, &ucInstance, &ucInterface) != 0)
    return QOR_SIPCALL_FAIL(e_Qor_Status_NotFound);
  T_Qor_HString hHost = nullptr;
  T_Qor_UInt16 usPort = 0;
  if (Qor_IsSuccess(Qor_SipMessageGetViaSentBy(hSipAdapter, pKitRequest, &hHost, &usPort)))
    Qor_SipAdapterFindLineByInterface(hSipAdapter, ucInterface, usPort, hHost, pucLine);
  Qor_StringDestroy(&hHost);
  T_Qor_Vector hPuids = nullptr;
  T_Qor_VectorItem pFirst = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerGetLinePuidList(hManager, *pucLine, &hPuids)) ||
      hPuids == nullptr || Qor_IsFailure(Qor_VectorGetItemAt(hPuids, 0, &pFirst)) ||
      pFirst == nullptr)
    return QOR_SIPCALL_FAIL(e_Qor_Status_UnknownFailure);
  const T_Qor_Status status =
      Qor_StringCreateCopy(static_cast<T_Qor_PuidEntry*>(pFirst)->hPuid, phIdentity);
  return Qor_IsFailure(status) ? QOR_SIPCALL_FAIL(status) : kQorSipCallOk;
}

T_Qor_Status TextOf(const char* pcText, T_Qor_HString* phString) {
  return *pcText == '\0' ? kQorSipCallOk : Qor_StringCreateFromAscii(pcText, phString);
}

}  // namespace

const T_Qor_SipCallKit& Qor_SipCallKit() { return *g_pKit; }
void Qor_SipCallUseKit(const T_Qor_SipCallKit* pKit) {
  g_pKit = pKit != nullptr ? pKit : &kRealKit;
}

Qor_SipCallGuard::Qor_SipCallGuard(T_Qor_HSipCall hCall, bool bAcceptEnding) : m_hCall(hCall) {
  m_status = e_Qor_Status_InvalidHandle;
  if (hCall == nullptr) return;
  m_hManager = Qor_ServiceManagerCurrentMutex();
  if (m_hManager == nullptr || Qor_IsFailure(Qor_MutexLock(m_hManager))) {
    m_hManager = nullptr;
    return;
  }
  T_Qor_UInt8 ucAlive = 0;
  if (!Listed(hCall)) {
    m_status = QOR_SIPCALL_FAIL(e_Qor_Status_InvalidHandle);
    return;
  }
  Qor_SipRegistryGetValue(e_Qor_SipRegistry_Calls, hCall, &ucAlive);
  if (ucAlive == 0 && !bAcceptEnding) {
    m_status = e_Qor_Status_EndedLifetime;
    return;
  }
  Qor_MutexLock(hCall->hLock);
  ++hCall->iLockDepth;
  m_bLocked = true;
  m_status = e_Qor_Status_Success;
}

Qor_SipCallGuard::~Qor_SipCallGuard() {
  if (m_bLocked && Listed(m_hCall) && m_hCall->iLockDepth > 0) {
    --m_hCall->iLockDepth;
    Qor_MutexUnlock(m_hCall->hLock);
  }
  if (m_hManager != nullptr) Qor_MutexUnlock(m_hManager);
}

T_Qor_Status Qor_SipCallGuard::Finish(T_Qor_Status status) {
  if (m_bLocked && !Listed(m_hCall)) {
    m_bLocked = false;
    return e_Qor_Status_EndedLifetime;
  }
  return status;
}

bool Qor_SipCallIsAlive(T_Qor_HSipCall hCall) {
  T_Qor_UInt8 ucAlive = 0;
  return hCall != nullptr && Listed(hCall) &&
         Qor_IsSuccess(Qor_SipRegistryGetValue(e_Qor_SipRegistry_Calls, hCall, &ucAlive)) &&
         ucAlive == 1;
}

T_Qor_Status Qor_SipCallCreate(T_Qor_HSipAdapter hSipAdapter, T_Qor_HSipCall* phCall) {
  if (hSipAdapter == nullptr || phCall == nullptr)
    return QOR_SIPCALL_FAIL(e_Qor_Status_InvalidHandle);
  *phCall = nullptr;
  T_Qor_HSipCall hCall = nullptr;
  T_Qor_Status status = Allocate(hSipAdapter, &hCall);
  if (Qor_IsFailure(status)) return status;
  T_Qor_SipAdapterCallSettings xSettings{};
  Qor_SipAdapterGetCallSettings(hSipAdapter, &xSettings);
  if (Qor_SipCallKit().pfnCreateCall(xSettings.ucStackInstance, hCall, &hCall->uiKitCall) != 0) {
    Qor_SipCallFree(&hCall);
    return QOR_SIPCALL_FAIL(e_Qor_Status_UnknownFailure);
  }
  status = Register(hCall);
  if (Qor_IsFailure(status)) {
    Qor_SipCallKit().pfnReleaseCall(hCall->uiKitCall);
    Qor_SipCallFree(&hCall);
    return status;
  }
  *phCall = hCall;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipCallCreateIncoming(T_Qor_HSipCall* phCall, T_Qor_HSipAdapter hSipAdapter,
                                       x_IFX_SIP_CallId uiKitCall, x_IFX_SIP_Message* pKitRequest) {
  if (phCall == nullptr || hSipAdapter == nullptr || pKitRequest == nullptr)
    return QOR_SIPCALL_FAIL(e_Qor_Status_InvalidHandle);
  *phCall = nullptr;
  T_Qor_HSipMessage hRequest = nullptr;
  T_Qor_HString hTo = nullptr;
  T_Qor_Status status = Qor_SipMessageCreateFromStack(hSipAdapter, pKitRequest, &hRequest);
  if (Qor_IsSuccess(status))
    status = Qor_SipMessageGetHeaderValue(hRequest, 0, e_Qor_SipHeader_To, &hTo);
  Qor_SipMessageDestroy(&hRequest);
  T_Qor_UInt8 ucLine = 255;
  if (Qor_IsSuccess(status))
    status = MatchIdentity(hSipAdapter, uiKitCall, pKitRequest, &hTo, &ucLine);
  T_Qor_HSipCall hCall = nullptr;
  if (Qor_IsSuccess(status)) status = Allocate(hSipAdapter, &hCall);
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(&hTo);
    return QOR_SIPCALL_FAIL(status);
  }
  hCall->bIncoming = 1;
  hCall->hIdentity = hTo;
  hCall->iState = e_Qor_SipCallState_Offered;
  hCall->iPreviousState = e_Qor_SipCallState_Offered;
  hCall->uiKitCall = uiKitCall;
  hCall->ucLine = ucLine;
  Qor_SipAdapterGetRegContactParams(hSipAdapter, hCall->hIdentity, &hCall->hContact);
  Qor_SipCallReadSessionExpires(hCall, pKitRequest, true);
  status = Register(hCall);
  if (Qor_IsFailure(status)) {
    Qor_SipCallFree(&hCall);
    return status;
  }
  *phCall = hCall;
  return e_Qor_Status_Success;
}

void Qor_SipCallDestroy(T_Qor_HSipCall* phCall) {
  if (phCall == nullptr || *phCall == nullptr) return;
  T_Qor_HSipCall hCall = *phCall;
  *phCall = nullptr;
  Qor_SipCallGuard guard(hCall, true);
  if (Qor_IsFailure(guard.Status())) return;
  if (hCall->bBusy) {
    hCall->bDeletePending = 1;
    return;
  }
  Qor_SipRegistrySetValue(e_Qor_SipRegistry_Calls, hCall, 0);
  Qor_SipRegistryRemove(e_Qor_SipRegistry_Calls, hCall);
  // The kit keeps a call until it is released, in every state: releasing
  // sends nothing, and what is still under way (a BYE, a CANCEL) finishes alone.
  if (hCall->uiKitCall != 0) Qor_SipCallKit().pfnReleaseCall(hCall->uiKitCall);
  if (hCall->bLinkWaitArmed) Qor_SipTimerListRemove(hCall->hAdapter, hCall->usLinkWaitId);
  Qor_SipCallReleaseTransactions(hCall);
  ReleaseLock(hCall);
  Qor_SipCallFree(&hCall);
}

void Qor_SipCallFree(T_Qor_HSipCall* phCall) {
  if (phCall == nullptr || *phCall == nullptr) return;
  T_Qor_HSipCall hCall = *phCall;
  for (T_Qor_Timer* phTimer :
       {&hCall->hProvisionalGuard, &hCall->hAckWindow, &hCall->hAckGuard, &hCall->hRetry})
    Qor_TimerDestroy(phTimer);
  IFX_SIP_MsgRelease(&hCall->pChallenge);
  for (T_Qor_HString* phText : {&hCall->hContact, &hCall->hCallId, &hCall->hLocalTag,
                                &hCall->hRemoteTag, &hCall->hIdentity})
    Qor_StringDestroy(phText);
  Qor_EventContainerDestroy(&hCall->hObservers);
  Qor_MutexDestroy(&hCall->hLock);
  Qor_SipCallFreePending(hCall);
  Qor_SipMessageDestroy(&hCall->hOutgoing);
  Qor_SipMessageDestroy(&hCall->hSaved);
  Qor_Free(phCall);
}

T_Qor_Status Qor_SipCallSetState(T_Qor_HSipCall hCall, T_Qor_Int32 iState) {
  if (hCall->iState == iState) return e_Qor_Status_Success;
  const T_Qor_Status status = FlushDeferred(hCall);
  if (status == e_Qor_Status_EndedLifetime) return status;
  hCall->iPreviousState = hCall->iState;
  hCall->iState = iState;
  return Notify(Event{hCall, 0, 0, nullptr});
}

T_Qor_Status Qor_SipCallReportWaitingState(T_Qor_HSipCall hCall) { return FlushDeferred(hCall); }

void Qor_SipCallSetStateDeferred(T_Qor_HSipCall hCall, T_Qor_Int32 iState) {
  if (hCall->iState == iState) return;
  hCall->iPreviousState = hCall->iState;
  hCall->iState = iState;
  const DeferredReport report{hCall, hCall->uiDeferredPosted + 1};
  if (Qor_IsSuccess(Qor_DeferredCallPost(hCall->hObservers, DispatchDeferred, &report, sizeof report)))
    hCall->uiDeferredPosted = report.uiNumber;
}

T_Qor_Status Qor_SipCallReport(T_Qor_HSipCall hCall, int iSlot, T_Qor_Int32 iKind,
                               x_IFX_SIP_Message* pKitMessage) {
  T_Qor_HSipMessage hMessage = nullptr;
  if (pKitMessage != nullptr)
    Qor_SipMessageCreateFromStack(hCall->hAdapter, pKitMessage, &hMessage);
  T_Qor_Status status = FlushDeferred(hCall);
  if (status != e_Qor_Status_EndedLifetime) status = Notify(Event{hCall, iSlot, iKind, hMessage});
  Qor_SipMessageDestroy(&hMessage);
  return status;
}

T_Qor_Status Qor_SipCallReportPlain(T_Qor_HSipCall hCall, int iSlot) {
  return Notify(Event{hCall, iSlot, 0, nullptr});
}

void Qor_SipCallFreePending(T_Qor_HSipCall hCall) { IFX_SIP_MsgRelease(&hCall->pPending); }

void Qor_SipCallResetOutgoing(T_Qor_HSipCall hCall) {
  Qor_SipMessageDestroy(&hCall->hOutgoing);
  Qor_SipMessageCreate(hCall->hAdapter, &hCall->hOutgoing);
  Qor_SipCallFreePending(hCall);
}

void Qor_SipCallResetSaved(T_Qor_HSipCall hCall) {
  Qor_SipMessageDestroy(&hCall->hSaved);
  Qor_SipMessageCreate(hCall->hAdapter, &hCall->hSaved);
}

// The saved copy is the outgoing message as its kit form reads back, so
// that headers and bodies travel whole.
T_Qor_Status Qor_SipCallSaveOutgoing(T_Qor_HSipCall hCall, T_Qor_Int32 iKind) {
  x_IFX_SIP_Message* pCopy = nullptr;
  T_Qor_Status status = Qor_SipMessageToStackMessage(hCall->hAdapter, hCall->hOutgoing, &pCopy);
  Qor_SipMessageDestroy(&hCall->hSaved);
  if (Qor_IsSuccess(status))
    status = Qor_SipMessageCreateFromStackCopy(hCall->hAdapter, pCopy, 1, &hCall->hSaved);
  IFX_SIP_MsgRelease(&pCopy);
  if (Qor_IsFailure(status)) Qor_SipMessageCreate(hCall->hAdapter, &hCall->hSaved);
  Qor_SipCallResetOutgoing(hCall);
  hCall->iSavedKind = iKind;
  return status;
}

T_Qor_Status Qor_SipCallEncodeOutgoing(T_Qor_HSipCall hCall) {
  return Qor_SipMessageToStackMessage(hCall->hAdapter, hCall->hOutgoing, &hCall->pPending);
}

T_Qor_UInt32 Qor_SipCallScaled(T_Qor_HSipCall hCall, T_Qor_UInt32 uiMs) {
  T_Qor_Int32 iScale = 100;
  Qor_SipAdapterGetTimeoutScale(hCall->hAdapter, &iScale);
  return static_cast<T_Qor_UInt32>(iScale > 0 ? iScale : 100) * uiMs / 100;
}

void Qor_SipCallStartTimer(T_Qor_HSipCall hCall, T_Qor_Timer hTimer, T_Qor_TimerCallback fn,
                           T_Qor_UInt32 uiMs) {
  Qor_SipCallKit().pfnTimerStop(hTimer);
  Qor_SipCallKit().pfnTimerStart(hTimer, fn, hCall, uiMs);
}

void Qor_SipCallStopAckTimers(T_Qor_HSipCall hCall) {
  Qor_SipCallKit().pfnTimerStop(hCall->hAckWindow);
  Qor_SipCallKit().pfnTimerStop(hCall->hAckGuard);
}

// ---- Observers and accessors -----------------------------------------------------------------

T_Qor_Status Qor_SipCallAddObserver(T_Qor_HSipCall hCall, T_Qor_UserData hUserData,
                                    const T_Qor_SipCallObserver* pTable, T_Qor_UInt16* pusId) {
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (pTable == nullptr || pusId == nullptr) return QOR_SIPCALL_FAIL(e_Qor_Status_InvalidHandle);
  return Qor_EventContainerAddListener(hCall->hObservers, pTable, sizeof *pTable, hUserData, pusId);
}

T_Qor_Status Qor_SipCallRemoveObserver(T_Qor_HSipCall hCall, T_Qor_UInt16 usId) {
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  return Qor_EventContainerRemoveListener(hCall->hObservers, usId);
}

T_Qor_Status Qor_SipCallGetOutgoingMessage(T_Qor_HSipCall hCall, T_Qor_HSipMessage* phMessage) {
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (phMessage == nullptr) return QOR_SIPCALL_FAIL(e_Qor_Status_InvalidHandle);
  *phMessage = hCall->hOutgoing;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipCallBindMessage(T_Qor_HSipCall hCall, T_Qor_Int32, T_Qor_UInt16,
                                    T_Qor_HSipMessage hMessage) {
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (hMessage == nullptr) return QOR_SIPCALL_FAIL(e_Qor_Status_InvalidHandle);
  return Qor_SipMessageToStackMessage(hCall->hAdapter, hMessage, &hCall->pPending);
}

T_Qor_Status Qor_SipCallGetState(T_Qor_HSipCall hCall, T_Qor_Int32* piState) {
  Qor_SipCallGuard guard(hCall, true);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (piState == nullptr) return QOR_SIPCALL_FAIL(e_Qor_Status_InvalidHandle);
  *piState = hCall->iState;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipCallSetLocalPort(T_Qor_HSipCall hCall, T_Qor_UInt16 usPort) {
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsSuccess(guard.Status())) hCall->usLocalPort = usPort;
  return guard.Status();
}

T_Qor_Status Qor_SipCallSetLineId(T_Qor_HSipCall hCall, T_Qor_UInt8 ucLine) {
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsSuccess(guard.Status())) hCall->ucLine = ucLine;
  return guard.Status();
}

T_Qor_Status Qor_SipCallGetLineId(T_Qor_HSipCall hCall, T_Qor_UInt8* pucLine) {
  Qor_SipCallGuard guard(hCall, true);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (pucLine == nullptr) return QOR_SIPCALL_FAIL(e_Qor_Status_InvalidHandle);
  *pucLine = hCall->ucLine;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipCallSetContact(T_Qor_HSipCall hCall, T_Qor_HString hContact) {
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  Qor_StringDestroy(&hCall->hContact);
  return hContact != nullptr ? Qor_StringCreateCopy(hContact, &hCall->hContact) : kQorSipCallOk;
}

T_Qor_Status Qor_SipCallGetIdentityUri(T_Qor_HSipCall hCall, T_Qor_HSipUri* phUri) {
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (phUri == nullptr || hCall->hIdentity == nullptr)
    return QOR_SIPCALL_FAIL(e_Qor_Status_InvalidHandle);
  return Qor_SipUriParse(phUri, hCall->hIdentity);
}

// Both intervals keep their 32 bits: 90000 s stays 90000 s.
T_Qor_Status Qor_SipCallSetSessionTimer(T_Qor_HSipCall hCall, T_Qor_UInt32 uiInterval,
                                        T_Qor_UInt32 uiMinInterval) {
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  hCall->uiSessionInterval = uiInterval;
  hCall->uiMinSessionInterval = uiMinInterval;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipCallGetDialog(T_Qor_HSipCall hCall, T_Qor_UInt32* puiKitDialog) {
  Qor_SipCallGuard guard(hCall, true);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (puiKitDialog == nullptr) return QOR_SIPCALL_FAIL(e_Qor_Status_InvalidHandle);
  *puiKitDialog = hCall->uiKitDialog;
  if (hCall->uiKitDialog == 0) return e_Qor_Status_NotFound;
  return kQorSipCallOk;
}

T_Qor_Status Qor_SipCallGetDialogIds(T_Qor_HSipCall hCall, T_Qor_HString* phLocalTag,
                                     T_Qor_HString* phRemoteTag, T_Qor_HString* phCallId) {
  Qor_SipCallGuard guard(hCall);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  if (phLocalTag == nullptr || phRemoteTag == nullptr || phCallId == nullptr)
    return QOR_SIPCALL_FAIL(e_Qor_Status_InvalidHandle);
  *phLocalTag = *phRemoteTag = *phCallId = nullptr;
  if (hCall->uiKitDialog == 0) return e_Qor_Status_NotFound;
  if (hCall->hCallId == nullptr) {
    char acCallId[256], acLocal[128], acRemote[128];
    if (Qor_SipCallKit().pfnDialogIds(hCall->uiKitDialog, acCallId, sizeof acCallId, acLocal,
                                      sizeof acLocal, acRemote, sizeof acRemote) != 0)
      return QOR_SIPCALL_FAIL(e_Qor_Status_NotFound);
    TextOf(acCallId, &hCall->hCallId);
    TextOf(acLocal, &hCall->hLocalTag);
    TextOf(acRemote, &hCall->hRemoteTag);
  }
  *phLocalTag = hCall->hLocalTag;
  *phRemoteTag = hCall->hRemoteTag;
  *phCallId = hCall->hCallId;
  return e_Qor_Status_Success;
}
