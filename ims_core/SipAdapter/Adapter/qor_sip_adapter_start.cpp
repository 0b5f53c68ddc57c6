// Start and stop: the context is made, the settings loaded and the kit
// configured on the caller's thread; the kit's loop runs on the SIP thread,
// which reports the start through a timer on the timer worker and, after
// the loop has ended, releases the context and calls fnDone.
#include <condition_variable>
#include <mutex>
#include <string>

#include "qor_memory.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"
#include "qor_socket.h"
#include "qor_thread.h"

namespace {

// The one SIP thread of the process. The stop request clears bRunning; the
// thread, its loop ended, waits on the condition for that before it
// releases the context. The state lives as long as the process: a SIP
// thread may still be on its last steps when the process exits.
struct SipThreadState {
  std::mutex lock;
  std::condition_variable changed;
  bool bRunning = false;
  bool bStopAsked = false;
  T_Qor_HSipAdapter hSipAdapter = nullptr;
  T_Qor_Thread hThread = nullptr;
};
SipThreadState& g_thread = *new SipThreadState;
T_Qor_SipAdapterNeighbours g_neighbours{};

constexpr T_Qor_UInt32 kSipThreadStack = 256 * 1024;
// fnStarted comes from the timer worker, as soon as it is free: the kit has
// its sockets bound when it reports, and a fixed wait here only delayed
// every sign-in's first REGISTER.
constexpr T_Qor_UInt32 kReportDelayMs = kQorTimerAsap;

void SetRunning(bool bRunning) {
  std::lock_guard<std::mutex> guard(g_thread.lock);
  g_thread.bRunning = bRunning;
  g_thread.changed.notify_all();
}

void ReportStarted(T_Qor_UserData pUser, T_Qor_Status) {
  auto hSipAdapter = static_cast<T_Qor_HSipAdapter>(pUser);
  // The line learns its port before anything is sent from it.
  Qor_SipAdapterTakeBoundPort(hSipAdapter);
  hSipAdapter->fnStarted(hSipAdapter->pUserData, e_Qor_Status_Success, hSipAdapter);
}

// The kit did not start: the context goes, and the caller learns why.
void ReportStartFailure(T_Qor_UserData pUser, T_Qor_Status) {
  auto hSipAdapter = static_cast<T_Qor_HSipAdapter>(pUser);
  T_Qor_SipAdapterStarted fnStarted = hSipAdapter->fnStarted;
  T_Qor_UserData pUserData = hSipAdapter->pUserData;
  T_Qor_Status status = hSipAdapter->startStatus;
  Qor_TimerStop(hSipAdapter->hDeferral);
  Qor_SipAdapterDestroyContext(&hSipAdapter);
  fnStarted(pUserData, status, nullptr);
}

void Defer(T_Qor_HSipAdapter hSipAdapter, T_Qor_TimerCallback fnReport) {
  T_Qor_Status status =
      Qor_TimerStart(hSipAdapter->hDeferral, fnReport, hSipAdapter, kReportDelayMs);
  if (Qor_IsFailure(status)) Qor_SipAdapterFatal(e_Qor_SipAdapterFn_Start, status);
}

// What the core needs beside the kit: the socket component and the link
// component of the line's preferred access network.
T_Qor_Status CheckPlatform(T_Qor_HSipAdapter hSipAdapter) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_SocketComponent hSockets = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsFailure(Qor_ServiceManagerGetSocketProvider(hManager, &hSockets)) ||
      hSockets == nullptr || hSipAdapter->linkWait.hLink == nullptr)
    return e_Qor_Status_NotInitialized;
  return e_Qor_Status_Success;
}

// The sign-in ends here: the error names the port and the address that
// would not take it.
void ReportPortTaken(T_Qor_HSipAdapter hSipAdapter) {
  uint16_t usPort = 0;
  IFX_SIP_InterfaceGetPort(hSipAdapter->ucStackInstance, hSipAdapter->ucInterface, &usPort);
  std::string address;
  for (const auto& record : hSipAdapter->interfaces)
    if (record->ucInterface == hSipAdapter->ucInterface) address = record->localAddress;
  Qor_TraceMessageValueAscii(e_Qor_Level_Error, kQorSipAdapterModule, __LINE__,
                             e_Qor_SipAdapterFn_Start, 0, usPort, address.c_str());
  QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Start, e_Qor_Status_SipPortUnavailable);
}

// The sign-in ends here: the host refused the address itself (not its own,
// a family it lacks); the status carries the system's reason.
T_Qor_Status ReportAddressRefused(T_Qor_HSipAdapter hSipAdapter) {
  uint32_t uiError = 0;
  IFX_SIP_InterfaceGetBindError(hSipAdapter->ucStackInstance, hSipAdapter->ucInterface, &uiError);
  std::string address;
  for (const auto& record : hSipAdapter->interfaces)
    if (record->ucInterface == hSipAdapter->ucInterface) address = record->localAddress;
  const std::string why = "address " + address + " refused: " + Qor_SocketErrorReason(uiError);
  Qor_TraceText(e_Qor_Level_Error, kQorSipAdapterModule, __LINE__, e_Qor_SipAdapterFn_Start,
                why.c_str());
  QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Start, e_Qor_Status_LocalAddressRefused);
  return Qor_StatusMake(e_Qor_Status_LocalAddressRefused, static_cast<T_Qor_UInt16>(uiError));
}

T_Qor_Status StartFailure(T_Qor_HSipAdapter hSipAdapter, T_Qor_Int32 iErrorType) {
  switch (iErrorType) {
    case IFX_SIP_ERR_MEMORY:
    case 4:
    case 8:
    case IFX_SIP_ERR_TIMER:
      return e_Qor_Status_InsufficientMemory;
    case IFX_SIP_ERR_BIND:
      ReportPortTaken(hSipAdapter);
      return e_Qor_Status_SipPortUnavailable;
    case IFX_SIP_ERR_ADDRESS:
      return ReportAddressRefused(hSipAdapter);
    default:
      return e_Qor_Status_TransportFailure;
  }
}

// On the SIP thread, once the kit reported its start-up.
void OnStackStatus(T_Qor_UInt8, T_Qor_UInt8 bFailed, T_Qor_Int32 iErrorType, void* pData) {
  auto hSipAdapter = static_cast<T_Qor_HSipAdapter>(pData);
  if (bFailed) {
    hSipAdapter->startStatus = StartFailure(hSipAdapter, iErrorType);
    SetRunning(false);
    return;  // the loop ends at once; the thread reports after it
  }
  T_Qor_UInt16 usHandlerId = 0;
  hSipAdapter->startStatus = Qor_SipAdapterAddRequestHandler(
      hSipAdapter, Qor_SipAdapterHandleRequest, hSipAdapter, 0, &usHandlerId);
  if (Qor_IsSuccess(hSipAdapter->startStatus))
    hSipAdapter->startStatus = CheckPlatform(hSipAdapter);
  if (Qor_IsSuccess(hSipAdapter->startStatus))
    hSipAdapter->startStatus = Qor_SipAdapterCreateAuthContext(hSipAdapter);
  if (Qor_IsSuccess(hSipAdapter->startStatus)) {
    Defer(hSipAdapter, ReportStarted);
    return;
  }
  // The kit runs but the core cannot: take the kit down again before the
  // context goes, so that no callback can reach it afterwards.
  QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Start, hSipAdapter->startStatus);
  SetRunning(false);
  IFX_SIP_StackShutdown(hSipAdapter->ucStackInstance);
}

// After the stop: nothing of the adapter is left when fnDone runs.
void OnStackStopped(T_Qor_HSipAdapter hSipAdapter) {
  Qor_SipAdapterLock(hSipAdapter);  // no other thread is inside the adapter any more
  Qor_SipAdapterUnlock(hSipAdapter);
  T_Qor_SipAdapterDone fnDone = hSipAdapter->fnDone;
  T_Qor_UserData pUserData = hSipAdapter->pUserData;
  if (g_neighbours.pfnEventManagerReleasePending != nullptr) {
    T_Qor_Status status = g_neighbours.pfnEventManagerReleasePending();
    Qor_TraceMessageValue(e_Qor_Level_Cleanup, kQorSipAdapterModule, __LINE__,
                          e_Qor_SipAdapterFn_Stop, 0, status);
  }
  Qor_SipAdapterDestroyContext(&hSipAdapter);
  if (fnDone != nullptr) fnDone(pUserData);
}

T_Qor_UInt32 SipThread(void* pParameter) {
  auto hSipAdapter = static_cast<T_Qor_HSipAdapter>(pParameter);
  const bool bEntered =
      IFX_SIP_StackRun(hSipAdapter->ucStackInstance, OnStackStatus, hSipAdapter) == 0;
  if (!bEntered) {
    hSipAdapter->startStatus = e_Qor_Status_UnknownFailure;
    SetRunning(false);
  }
  {
    std::unique_lock<std::mutex> lock(g_thread.lock);
    g_thread.changed.wait(lock, [] { return !g_thread.bRunning; });
  }
  if (hSipAdapter->fnDone != nullptr)
    OnStackStopped(hSipAdapter);
  else if (Qor_IsFailure(hSipAdapter->startStatus))
    Defer(hSipAdapter, ReportStartFailure);
  std::lock_guard<std::mutex> guard(g_thread.lock);
  g_thread.hSipAdapter = nullptr;
  g_thread.changed.notify_all();
  // The thread ends with its own record: nobody would join the last SIP
  // thread of the process, and a start after it finds no record to wait for.
  Qor_ThreadDestroy(&g_thread.hThread, 0);
  return 0;
}

T_Qor_Status StartSipThread(T_Qor_HSipAdapter hSipAdapter) {
  std::lock_guard<std::mutex> guard(g_thread.lock);
  if (g_thread.hSipAdapter != nullptr) return e_Qor_Status_UnknownFailure;
  // The record of the thread before has ended with its routine.
  if (g_thread.hThread != nullptr) Qor_ThreadDestroy(&g_thread.hThread, 0);
  T_Qor_ThreadTemplate xTemplate{0, kSipThreadStack, nullptr, hSipAdapter, SipThread};
  T_Qor_Status status = Qor_ThreadCreateNamed("SipStack", xTemplate, &g_thread.hThread);
  if (Qor_IsFailure(status)) return status;
  g_thread.bRunning = true;
  g_thread.bStopAsked = false;
  g_thread.hSipAdapter = hSipAdapter;
  status = Qor_ThreadStart(&g_thread.hThread);
  if (Qor_IsFailure(status)) {
    g_thread.bRunning = false;
    g_thread.hSipAdapter = nullptr;
    Qor_ThreadDestroy(&g_thread.hThread, 0);
  }
  return status;
}

// The stop of the running adapter is taken once; a second stop, or one of
// an adapter whose thread has ended, finds nothing to stop.
bool ClaimStop(T_Qor_HSipAdapter hSipAdapter) {
  std::lock_guard<std::mutex> guard(g_thread.lock);
  if (g_thread.hSipAdapter != hSipAdapter || g_thread.bStopAsked) return false;
  g_thread.bStopAsked = true;
  return true;
}

bool SipThreadBusy() {
  std::lock_guard<std::mutex> guard(g_thread.lock);
  return g_thread.hSipAdapter != nullptr;
}

T_Qor_Status PrepareAndRun(T_Qor_HSipAdapter hSipAdapter) {
  if (IFX_SIP_StackPrepare(1, 10) != 0 ||
      IFX_SIP_StackGetFreeInstance(&hSipAdapter->ucStackInstance) != 0)
    return e_Qor_Status_UnknownFailure;
  T_Qor_Status status = Qor_TimerCreate(&hSipAdapter->hDeferral);
  if (Qor_IsSuccess(status)) status = Qor_SipAdapterLoadSettings(hSipAdapter);
  if (Qor_IsSuccess(status)) status = Qor_SipAdapterConfigureStack(hSipAdapter);
  if (Qor_IsSuccess(status)) status = StartSipThread(hSipAdapter);
  return status;
}

void CallDone(T_Qor_UserData pUser, T_Qor_Status);

struct PendingDone {
  T_Qor_Timer hTimer;
  T_Qor_SipAdapterDone fnDone;
  T_Qor_UserData pUserData;
};

void CallDone(T_Qor_UserData pUser, T_Qor_Status) {
  auto* pPending = static_cast<PendingDone*>(pUser);
  Qor_TimerDestroy(&pPending->hTimer);
  if (pPending->fnDone != nullptr) pPending->fnDone(pPending->pUserData);
  delete pPending;
}

}  // namespace

void Qor_SipAdapterSetNeighbours(const T_Qor_SipAdapterNeighbours* pNeighbours) {
  g_neighbours = pNeighbours != nullptr ? *pNeighbours : T_Qor_SipAdapterNeighbours{};
}

const T_Qor_SipAdapterNeighbours& Qor_SipAdapterNeighboursOf() { return g_neighbours; }

void Qor_SipAdapterGetAuthHooks(T_Qor_SipAuthAkaHooks* pHooks) {
  if (pHooks != nullptr) *pHooks = g_neighbours.xAuthHooks;
}

T_Qor_Status Qor_SipAdapterStart(T_Qor_SipAdapterStarted fnStarted, T_Qor_UserData pUserData,
                                 T_Qor_UInt8 ucLineIndex) {
  if (fnStarted == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Start, e_Qor_Status_NullPointer);
  const T_Qor_Int32 iNat = Qor_SipAdapterLineNatType(ucLineIndex);
  if (iNat == kQorSipNatSymmetric || iNat == kQorSipNatUnknown) return e_Qor_Status_NotSupported;
  if (SipThreadBusy()) return e_Qor_Status_UnknownFailure;
  T_Qor_HSipAdapter hSipAdapter = nullptr;
  T_Qor_Status status = Qor_SipAdapterCreateContext(ucLineIndex, &hSipAdapter);
  if (Qor_IsFailure(status)) return status;
  hSipAdapter->fnStarted = fnStarted;
  hSipAdapter->pUserData = pUserData;
  status = PrepareAndRun(hSipAdapter);
  if (Qor_IsFailure(status)) {
    Qor_SipAdapterDestroyContext(&hSipAdapter);
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_Start, status);
  }
  return e_Qor_Status_Success;
}

void Qor_SipAdapterStop(T_Qor_HSipAdapter* phSipAdapter, T_Qor_SipAdapterDone fnDone,
                        T_Qor_UserData pUserData) {
  if (phSipAdapter == nullptr || *phSipAdapter == nullptr || !ClaimStop(*phSipAdapter)) {
    // Nothing (more) to stop: the caller hears at once, from the timer worker.
    Qor_TraceMessage(e_Qor_Level_Cleanup, kQorSipAdapterModule, __LINE__, e_Qor_SipAdapterFn_Stop,
                     1);
    auto* pPending = new PendingDone{nullptr, fnDone, pUserData};
    if (Qor_IsFailure(Qor_TimerCreate(&pPending->hTimer)) ||
        Qor_IsFailure(Qor_TimerStart(pPending->hTimer, CallDone, pPending, 0)))
      Qor_SipAdapterFatal(e_Qor_SipAdapterFn_Stop, e_Qor_Status_UnknownFailure);
    return;
  }
  T_Qor_HSipAdapter hSipAdapter = *phSipAdapter;
  Qor_SipAdapterLock(hSipAdapter);
  hSipAdapter->fnDone = fnDone;
  hSipAdapter->pUserData = pUserData;
  Qor_SipAdapterUnlock(hSipAdapter);
  SetRunning(false);
  if (IFX_SIP_StackShutdown(hSipAdapter->ucStackInstance) != 0)
    Qor_SipAdapterFatal(e_Qor_SipAdapterFn_Stop, e_Qor_Status_UnknownFailure);
}
