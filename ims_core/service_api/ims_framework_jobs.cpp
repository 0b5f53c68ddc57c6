// How results and reports reach the applications: jobs on one-shot core
// timers (the create completion with its first line and service reports),
// and the ServiceManager's line and provider reports posted to every
// registered application, which hears them 10 ms later on the timer worker.
#include <algorithm>
#include <atomic>
#include <vector>

#include "ims_service_api_private.h"
#include "qor_memory.h"
#include "qor_mutex.h"
#include "qor_thread.h"

using namespace ims_api;

namespace {

constexpr T_Qor_UInt32 kFirstLineReportMs = 100;
constexpr T_Qor_UInt32 kFirstServiceReportMs = 200;

// Which services were online at their last report: one bit per service.
std::atomic<T_Qor_UInt32> g_uiOnlineServices{0};

// A report as posted: the three words every application receives.
struct ReportWords {
  T_Qor_Int32 iWord1;
  T_Qor_Int32 iWord2;
  T_Qor_Int32 iWord3;
};

// The services a line report carries, in the order they are reported.
struct ServiceBit {
  T_Qor_UInt32 uiService;
  T_Qor_UInt32 uiBit;
};
constexpr ServiceBit kLineServices[] = {{4, 0x20}, {5, 0x80}, {12, 0x2000}};
// The services a messaging provider report carries; service 10 is asked
// and has no bit.
constexpr ServiceBit kProviderServices[] = {
    {8, 0x4}, {9, 0x100}, {7, 0x1000}, {10, 0}, {11, 0x400}};
constexpr T_Qor_UInt32 kMessagingBit = 0x2;

void SetOnline(T_Qor_UInt32 uiBit, bool bOnline) {
  if (bOnline) {
    g_uiOnlineServices |= uiBit;
  } else {
    g_uiOnlineServices &= ~uiBit;
  }
}

bool LineServiceOnline(T_Qor_ServiceManager hManager, T_Qor_UInt32 uiService, T_Qor_Int32* pState) {
  *pState = 0;
  const T_Qor_Status status = Qor_ServiceManagerGetLineServiceState(hManager, 0, uiService, pState);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnServiceReport, status);
  return *pState == e_Qor_LineState_Online;
}

// The line's state now; false (reported) when no manager answers.
bool CurrentLineState(T_Qor_Int32* pState) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Status status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetState(hManager, pState);
  if (Qor_IsFailure(status)) Fail(fnJob, status);
  return Qor_IsSuccess(status);
}

// The first reports say the state when they are heard, not when they were
// queued: a line that signs in within their delay has already been
// reported Online by then, and a state read at the completion would come
// after it and leave the application with an old one.
void QueueFirstReports(const T_Ims_DeferredCallback& done) {
  const T_Ims_FrameworkCallbacks& table = done.tCallbacks;
  if (table.fpLineStateChanged == nullptr) return;
  T_Ims_DeferredCallback line{};
  line.eType = e_Job_LineState;
  line.fpLineState = table.fpLineStateChanged;
  line.pUserData = done.pUserData;
  line.uiArg2 = done.uiArg1;  // the application's id
  QueueJob(line, kFirstLineReportMs);
  if (table.fpServiceStateChanged == nullptr) return;
  T_Ims_DeferredCallback services{};
  services.eType = e_Job_ServiceState;
  services.fpServiceState = table.fpServiceStateChanged;
  services.pUserData = done.pUserData;
  QueueJob(services, kFirstServiceReportMs);
}

// The first service report, only while the line is Online with a service online.
void RunFirstServiceReport(const T_Ims_DeferredCallback& job) {
  T_Qor_Int32 state = 0;
  const T_Qor_UInt32 uiOnline = g_uiOnlineServices;
  if (!CurrentLineState(&state) || state != e_Qor_LineState_Online || uiOnline == 0) return;
  job.fpServiceState(job.pUserData, uiOnline, uiOnline, 0);
}

// Runs the job's callback; the create completion then enters the
// application's table, from which on it hears every report, and queues
// its first reports under the lock a destroy removes applications under:
// a destroy at once after the completion either finds them queued and
// drops them, or has removed the application, and nothing is queued.
void RunJob(const T_Ims_DeferredCallback& job) {
  switch (job.eType) {
    case e_Job_CreateDone:
      job.fpCreateDone(job.pUserData, static_cast<T_Qor_UInt16>(job.uiArg1),
                       static_cast<T_Qor_Status>(job.uiArg2));
      EnterApplicationCallbacks(
          static_cast<T_Qor_UInt16>(job.uiArg1), job.tCallbacks,
          [](const void* pJob) { QueueFirstReports(*static_cast<const T_Ims_DeferredCallback*>(pJob)); },
          &job);
      break;
    case e_Job_LineState: {
      T_Qor_Int32 state = 0;
      if (CurrentLineState(&state)) {
        job.fpLineState(job.pUserData, state, static_cast<T_Qor_Int32>(job.uiArg2),
                        static_cast<T_Qor_Int32>(job.uiArg3));
      }
      break;
    }
    case e_Job_ServiceState:
      RunFirstServiceReport(job);
      break;
  }
}

void RunAndFreeJob(void* pJob) {
  RunJob(*static_cast<const T_Ims_DeferredCallback*>(pJob));
  Qor_Free(&pJob);
}

void FreeJob(void* pJob) { Qor_Free(&pJob); }

// ---- Calls waiting on a core timer ---------------------------------------------------------
// Each waits in this list until its timer fires. A framework that goes
// takes its timers with it, so the calls still waiting are dropped then,
// their records freed, never run.

struct PendingCall {
  T_Qor_Timer hTimer;
  void (*fnRun)(void* pData);   // runs and frees pData
  void (*fnDrop)(void* pData);  // frees pData without running
  void* pData;
};

Qor_StaticMutex g_pendingLock;
std::vector<PendingCall*> g_pending;

bool TakePending(PendingCall* pCall) {
  Qor_MutexGuard guard(g_pendingLock.Get());
  auto it = std::find(g_pending.begin(), g_pending.end(), pCall);
  if (it == g_pending.end()) return false;
  g_pending.erase(it);
  return true;
}

void OnCallTimer(T_Qor_UserData pCall, T_Qor_Status) {
  auto* call = static_cast<PendingCall*>(pCall);
  // A call dropped meanwhile is gone: only its address was compared.
  if (!TakePending(call)) return;
  call->fnRun(call->pData);
  Qor_TimerDestroy(&call->hTimer);
  delete call;
}

// ---- Reports to every application --------------------------------------------------------

void ForwardLineState(void* pWords, void* pRecord, T_Qor_UserData pUser) {
  const auto& words = *static_cast<const ReportWords*>(pWords);
  const auto& table = *static_cast<const T_Ims_FrameworkCallbacks*>(pRecord);
  if (table.fpLineStateChanged != nullptr)
    table.fpLineStateChanged(pUser, words.iWord1, words.iWord2, words.iWord3);
}

// Words: the service mask, the reported state, the reason.
void ForwardServiceState(void* pWords, void* pRecord, T_Qor_UserData pUser) {
  const auto& words = *static_cast<const ReportWords*>(pWords);
  const auto& table = *static_cast<const T_Ims_FrameworkCallbacks*>(pRecord);
  if (table.fpServiceStateChanged == nullptr) return;
  const auto uiMask = static_cast<T_Qor_UInt32>(words.iWord1);
  table.fpServiceStateChanged(pUser, uiMask, words.iWord2 == e_Qor_LineState_Online ? uiMask : 0,
                              words.iWord3);
}

void Post(T_Qor_EventDispatch forward, const ReportWords& words, T_Qor_UInt16 function) {
  const T_Qor_Status status = ReportToApplications(forward, &words, sizeof words);
  if (Qor_IsFailure(status)) Fail(function, status);
}

// The line's state, then each of its services; the reason rides with the
// first service report only.
void OnLineStateChanged(T_Qor_UserData, T_Qor_ServiceManager hManager, T_Qor_Int32 state,
                        T_Qor_Int32 reason, T_Qor_Status lineStatus) {
  Post(ForwardLineState, {state, reason, static_cast<T_Qor_Int32>(lineStatus)}, fnLineReport);
  T_Qor_Int32 iReason = reason;
  for (const ServiceBit& service : kLineServices) {
    T_Qor_Int32 serviceState = 0;
    SetOnline(service.uiBit, LineServiceOnline(hManager, service.uiService, &serviceState));
    Post(ForwardServiceState, {static_cast<T_Qor_Int32>(service.uiBit), serviceState, iReason},
         fnLineReport);
    iReason = 0;
  }
  InstallIncomingCallbacks();
  CapabilitiesFollowLine(hManager, state);
}

// The messaging provider's state with the services that stand on it.
void OnServiceStateChanged(T_Qor_UserData, T_Qor_ServiceManager hManager, T_Qor_Int32 kind,
                           T_Qor_Int32 state, T_Qor_Int32 reason) {
  if (kind != e_Qor_ProviderKind_MessagingManager) {
    Post(ForwardServiceState, {0, state, reason}, fnServiceReport);
    return;
  }
  T_Qor_UInt32 uiMask = kMessagingBit;
  SetOnline(kMessagingBit, state == e_Qor_LineState_Online);
  for (const ServiceBit& service : kProviderServices) {
    T_Qor_Int32 serviceState = 0;
    const bool bOnline = LineServiceOnline(hManager, service.uiService, &serviceState);
    if (service.uiBit == 0) continue;
    if (bOnline) uiMask |= service.uiBit;
    SetOnline(service.uiBit, bOnline);
  }
  Post(ForwardServiceState, {static_cast<T_Qor_Int32>(uiMask), state, reason}, fnServiceReport);
}

// A line's status changed: the online procedure may have made a new
// multimedia-session manager, which needs the incoming callbacks.
void OnLineStatus(T_Qor_UserData, T_Qor_ServiceManager, T_Qor_UInt8, T_Qor_Int32) {
  InstallIncomingCallbacks();
}

// ---- A failed create's completion ---------------------------------------------------------

struct FailedCreate {
  T_Ims_CreateDone fpCreateDone;
  void* pUserData;
  T_Qor_Status status;
  T_Qor_Thread hThread;
};

T_Qor_UInt32 RunFailedCreate(void* pParameter) {
  auto* pFailed = static_cast<FailedCreate*>(pParameter);
  pFailed->fpCreateDone(pFailed->pUserData, 0, pFailed->status);
  T_Qor_Thread hThread = pFailed->hThread;
  Qor_Free(&pFailed);
  Qor_ThreadDestroy(&hThread, 0);  // ends this thread
  return 0;
}

}  // namespace

namespace ims_api {

T_Qor_Status QueueCall(void (*fnRun)(void*), void (*fnDrop)(void*), void* pData,
                       T_Qor_UInt32 uiDelayMs) {
  auto* call = new PendingCall{nullptr, fnRun, fnDrop, pData};
  T_Qor_Status status = Qor_TimerCreate(&call->hTimer);
  Qor_MutexGuard guard(g_pendingLock.Get());
  if (Qor_IsSuccess(status)) status = Qor_TimerStart(call->hTimer, OnCallTimer, call, uiDelayMs);
  if (Qor_IsFailure(status)) {
    Qor_TimerDestroy(&call->hTimer);
    delete call;
    return status;
  }
  g_pending.push_back(call);
  return status;
}

void DropPendingCalls() {
  std::vector<PendingCall*> dropped;
  {
    Qor_MutexGuard guard(g_pendingLock.Get());
    dropped.swap(g_pending);
  }
  // Outside the lock: dropping an offer releases contacts under the
  // controller's mutex, which the threads that queue offers may hold.
  for (PendingCall* call : dropped) {
    Qor_TimerDestroy(&call->hTimer);
    call->fnDrop(call->pData);
    delete call;
  }
}

T_Qor_Status QueueJob(const T_Ims_DeferredCallback& job, T_Qor_UInt32 uiDelayMs) {
  T_Ims_DeferredCallback* pJob = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Ims_DeferredCallback), &pJob);
  if (Qor_IsFailure(status)) return Fail(fnJob, status);
  *pJob = job;
  status = QueueCall(RunAndFreeJob, FreeJob, pJob, uiDelayMs);
  if (Qor_IsFailure(status)) {
    Qor_Free(&pJob);
    return Fail(fnJob, status);
  }
  return status;
}

T_Qor_Status CompleteCreateFailure(T_Ims_CreateDone fpCreateDone, void* pUserData,
                                   T_Qor_Status status) {
  FailedCreate* pFailed = nullptr;
  T_Qor_Status result = Qor_AllocT(sizeof(FailedCreate), &pFailed);
  if (Qor_IsFailure(result)) return Fail(fnCreate, result);
  *pFailed = {fpCreateDone, pUserData, status, nullptr};
  T_Qor_ThreadTemplate xTemplate{};
  xTemplate.parameter = pFailed;
  xTemplate.routine = RunFailedCreate;
  result = Qor_ThreadCreateNamed("ims-create", xTemplate, &pFailed->hThread);
  if (Qor_IsSuccess(result)) result = Qor_ThreadStart(&pFailed->hThread);
  if (Qor_IsFailure(result)) {
    Qor_ThreadDestroy(&pFailed->hThread, 0);
    Qor_Free(&pFailed);
    return Fail(fnCreate, result);
  }
  return result;
}

const T_Qor_ServiceManagerListener& FrameworkListener() {
  static const T_Qor_ServiceManagerListener kListener{OnLineStateChanged, OnServiceStateChanged,
                                                      nullptr, OnLineStatus, nullptr};
  return kListener;
}

void ResetOnlineServices() { g_uiOnlineServices = 0; }

}  // namespace ims_api
