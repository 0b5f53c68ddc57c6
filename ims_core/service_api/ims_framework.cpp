// The framework's life: create with the first application, further
// applications, online and offline, and the destroy that ends with the
// controller's teardown thread. The state is process-wide and guarded by
// one lock that is never held while the ServiceManager is called, so the
// manager's threads (which call us holding its mutex) cannot meet us in
// the opposite order.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ims_service_api_private.h"
#include "qor_assembly.h"
#include "qor_deferred.h"
#include "qor_log.h"
#include "qor_memory.h"
#include "qor_mutex.h"
#include "qor_string.h"

using namespace ims_api;

namespace {

enum e_Phase { e_Phase_None, e_Phase_Creating, e_Phase_Running };

struct Framework {
  e_Phase ePhase = e_Phase_None;
  T_Qor_EventContainer hAppRegistry = nullptr;
  bool bOwnLog = false;  // the log was opened by this framework's create
};

Qor_StaticMutex g_stateLock;
Framework g_framework;
// From a destroy's start until its log is closed: a create meanwhile fails,
// as during the core's teardown.
bool g_bDestroying = false;

bool Destroying() {
  Qor_MutexGuard guard(g_stateLock.Get());
  return g_bDestroying;
}

void SetDestroying(bool bDestroying) {
  Qor_MutexGuard guard(g_stateLock.Get());
  g_bDestroying = bDestroying;
}

// What the teardown thread needs once the controller has gone.
struct DestroyRecord {
  T_Ims_Done fpDestroyDone;
  void* pUserData;
  bool bCloseLog;
};

// The log closes before the application hears of the end, and creates are
// taken from then on: a framework created from the callback, or beside it,
// keeps the log it opened instead of losing it to this close.
void DestroyCompleted(T_Qor_UserData pRecord, T_Qor_Status status) {
  DestroyRecord record = *static_cast<DestroyRecord*>(pRecord);
  Qor_Free(&pRecord);
  // Only now is the SIP adapter gone: an OPTIONS it took during the
  // teardown has its record too, and none of them hears from it again.
  ForgetCapabilities();
  if (record.bCloseLog) Qor_LogClose();
  SetDestroying(false);
  if (record.fpDestroyDone != nullptr) record.fpDestroyDone(record.pUserData, status);
}

bool LogExists() {
  T_Qor_Log* phSlot = nullptr;
  Qor_LogClaimGlobalSlot(&phSlot);
  return phSlot != nullptr && *phSlot != nullptr;
}

// How long a refused create waits for its manager's teardown; it ends in
// well under a second, the bound only keeps a stuck teardown from
// holding the caller for ever.
constexpr auto kFailedTeardownWait = std::chrono::seconds(10);

// The meeting point of a refused create and the teardown thread of the
// manager it made. Whichever of the two comes last frees it, so a create
// that stopped waiting leaves nothing the late completion could touch.
struct TeardownWait {
  std::mutex lock;
  std::condition_variable ended;
  bool bEnded = false;
  bool bAbandoned = false;
};

void TeardownEnded(T_Qor_UserData pWait, T_Qor_Status) {
  auto* pThis = static_cast<TeardownWait*>(pWait);
  std::unique_lock<std::mutex> hold(pThis->lock);
  pThis->bEnded = true;
  if (pThis->bAbandoned) {
    hold.unlock();
    delete pThis;
    return;
  }
  pThis->ended.notify_all();
}

// Takes down a manager whose start failed and returns once its teardown
// thread has destroyed the component container and the providers: the
// caller may open a configuration provider of its own right after a
// refused create, and one that the teardown still held would be closed
// under it (or the container freed twice).
void TakeDownFailedManager(T_Qor_ServiceManager hManager) {
  auto* pWait = new TeardownWait;
  if (Qor_IsFailure(Qor_ServiceManagerDestroy(hManager, TeardownEnded, pWait))) {
    delete pWait;
    return;
  }
  std::unique_lock<std::mutex> hold(pWait->lock);
  if (pWait->ended.wait_for(hold, kFailedTeardownWait, [&] { return pWait->bEnded; })) {
    hold.unlock();
    delete pWait;
    return;
  }
  pWait->bAbandoned = true;
  Qor_ErrorReportCleanup(kModule, __LINE__, fnCreate, e_Qor_Status_Timeout);
}

// Creates the controller with everything the assembly puts together, and
// the application registry; on failure nothing of it stays, not even a
// teardown still running.
T_Qor_Status CreateFramework(T_Qor_EventContainer* phRegistry) {
  Qor_AssemblyInstall(nullptr);
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Status status = Qor_ServiceManagerCreate(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_EventContainerCreate(phRegistry);
  // The listener goes with the manager: it is never removed on its own.
  T_Qor_UInt16 usListenerId = 0;
  if (Qor_IsSuccess(status)) {
    status = Qor_ServiceManagerAddListener(hManager, &FrameworkListener(), nullptr, &usListenerId);
  }
  if (Qor_IsSuccess(status)) return status;
  Qor_EventContainerDestroy(phRegistry);
  // A manager made but not started is taken down again; one that was
  // already there (11: an earlier teardown) gave no handle and stays.
  if (hManager != nullptr) TakeDownFailedManager(hManager);
  return status;
}

// The first create: opens the log, makes the framework. The phase is
// Creating meanwhile, so a second caller does not make another.
T_Qor_Status StartFramework() {
  // An earlier framework still being torn down keeps its log and its
  // components: nothing of them is touched, the create fails.
  T_Qor_ServiceManager hEarlier = nullptr;
  const bool bTearingDown = Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hEarlier)) ||
                            Qor_ServiceManagerTearingDown() || Destroying();
  const bool bOwnLog = !bTearingDown && !LogExists();
  if (!bTearingDown) Qor_LogOpen();
  T_Qor_EventContainer hRegistry = nullptr;
  const T_Qor_Status status =
      bTearingDown ? T_Qor_Status{e_Qor_Status_UnknownFailure} : CreateFramework(&hRegistry);
  Qor_MutexGuard guard(g_stateLock.Get());
  if (Qor_IsFailure(status)) {
    g_framework = Framework{};
    if (bOwnLog) Qor_LogClose();
    return status;
  }
  g_framework = Framework{e_Phase_Running, hRegistry, bOwnLog};
  return status;
}

// Registers the application with an empty table (its real one enters with
// its completion) and queues that completion.
T_Qor_Status RegisterApplication(void* pUserData, const T_Ims_FrameworkCallbacks& callbacks,
                                 T_Ims_CreateDone fpCreateDone) {
  static const T_Ims_FrameworkCallbacks kEmpty{};
  T_Qor_UInt16 usAppId = 0;
  {
    Qor_MutexGuard guard(g_stateLock.Get());
    if (g_framework.ePhase != e_Phase_Running) return e_Qor_Status_NotInitialized;
    T_Qor_Status status = Qor_EventContainerAddListener(g_framework.hAppRegistry, &kEmpty,
                                                        sizeof kEmpty, pUserData, &usAppId);
    if (Qor_IsFailure(status)) return status;
  }
  T_Ims_DeferredCallback job{};
  job.eType = e_Job_CreateDone;
  job.fpCreateDone = fpCreateDone;
  job.pUserData = pUserData;
  job.uiArg1 = usAppId;
  job.uiArg2 = e_Qor_Status_Success;
  job.tCallbacks = {callbacks.fpLineStateChanged, callbacks.fpServiceStateChanged, nullptr};
  T_Qor_Status status = QueueJob(job, 0);
  if (Qor_IsFailure(status)) {
    Qor_MutexGuard guard(g_stateLock.Get());
    if (g_framework.hAppRegistry != nullptr)
      Qor_EventContainerRemoveListener(g_framework.hAppRegistry, usAppId);
  }
  return status;
}

// Claims the first create; 14 while another create is making the framework.
T_Qor_Status ClaimPhase(bool* pbFirst) {
  Qor_MutexGuard guard(g_stateLock.Get());
  if (g_framework.ePhase == e_Phase_Creating) return e_Qor_Status_IllegalState;
  *pbFirst = g_framework.ePhase == e_Phase_None;
  if (*pbFirst) g_framework.ePhase = e_Phase_Creating;
  return e_Qor_Status_Success;
}

T_Qor_Status LineState(T_Qor_Int32* pState) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Status status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetState(hManager, pState);
  return status;
}

// Hands the request to the controller, which calls fpDone when the procedure ends.
typedef T_Qor_Status (*LineProcedure)(T_Qor_ServiceManager, T_Qor_RequestCompletion,
                                      T_Qor_UserData);
T_Qor_Status StartLineProcedure(T_Qor_UInt16 function, LineProcedure start, T_Ims_Done fpDone,
                                void* pUserData) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Status status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = start(hManager, fpDone, pUserData);
  if (Qor_IsFailure(status)) return Fail(function, status);
  return status;
}

// Destroying while Online asks the next start to publish again at once.
void KeepPersistentPublish(T_Qor_ServiceManager hManager) {
  T_Qor_Int32 state = 0;
  if (Qor_IsFailure(Qor_ServiceManagerGetState(hManager, &state)) ||
      state != e_Qor_LineState_Online)
    return;
  T_Qor_ConfigurationProvider hConfig = nullptr;
  T_Qor_HString hProfile = nullptr, hValue = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetConfigurationProvider(hManager, &hConfig);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii("default", &hProfile);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii("YES", &hValue);
  if (Qor_IsSuccess(status)) {
    status = Qor_ConfigurationSetParam(hConfig, hProfile, e_Qor_Configuration_PsPersistantPublish,
                                       hValue);
  }
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnDestroy, status);
  Qor_StringDestroy(&hProfile);
  Qor_StringDestroy(&hValue);
}

// Removes the application(s); *pbLast when none remains.
T_Qor_Status RemoveApplications(T_Qor_UInt16 usAppId, bool* pbLast) {
  Qor_MutexGuard guard(g_stateLock.Get());
  if (g_framework.ePhase != e_Phase_Running) return e_Qor_Status_InvalidHandle;
  T_Qor_Status status = usAppId == 0
                            ? Qor_EventContainerRemoveAllListeners(g_framework.hAppRegistry)
                            : Qor_EventContainerRemoveListener(g_framework.hAppRegistry, usAppId);
  T_Qor_UInt32 uiCount = 0;
  if (Qor_IsSuccess(status))
    status = Qor_EventContainerGetCount(g_framework.hAppRegistry, &uiCount);
  *pbLast = uiCount == 0;
  return status;
}

}  // namespace

namespace ims_api {

T_Qor_Status Fail(T_Qor_UInt16 function, T_Qor_Status status) {
  return QOR_CATCH(kModule, function, status);
}

T_Qor_Status ReportToApplications(T_Qor_EventDispatch forward, const void* pWords,
                                  T_Qor_UInt32 uiLength) {
  Qor_MutexGuard guard(g_stateLock.Get());
  if (g_framework.ePhase != e_Phase_Running) return e_Qor_Status_NotInitialized;
  return Qor_DeferredCallPost(g_framework.hAppRegistry, forward, pWords, uiLength);
}

T_Qor_Status EnterApplicationCallbacks(T_Qor_UInt16 usAppId, const T_Ims_FrameworkCallbacks& table,
                                       void (*fnEntered)(const void*), const void* pArg) {
  Qor_MutexGuard guard(g_stateLock.Get());
  if (g_framework.ePhase != e_Phase_Running) return e_Qor_Status_IllegalArgument;
  T_Qor_UInt32 uiCount = 0;
  Qor_EventContainerGetCount(g_framework.hAppRegistry, &uiCount);
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    T_Qor_UInt16 usId = 0;
    void* pRecord = nullptr;
    T_Qor_UserData pUser = nullptr;
    if (Qor_IsSuccess(Qor_EventContainerGetListenerAt(g_framework.hAppRegistry, i, &usId, &pRecord,
                                                      &pUser)) &&
        usId == usAppId) {
      const T_Qor_Status status = Qor_EventContainerAddListener(
          g_framework.hAppRegistry, &table, sizeof table, pUser, &usId);
      if (Qor_IsSuccess(status)) fnEntered(pArg);
      return status;
    }
  }
  return e_Qor_Status_IllegalArgument;
}

T_Qor_Status CurrentManager(T_Qor_ServiceManager* phManager) {
  {
    Qor_MutexGuard guard(g_stateLock.Get());
    if (g_framework.ePhase != e_Phase_Running) return e_Qor_Status_NotInitialized;
  }
  return Qor_ServiceManagerGetHandle(phManager);
}

}  // namespace ims_api

T_Qor_Status Ims_Create(void* pUserData, const T_Ims_FrameworkCallbacks* pCallbacks,
                        T_Ims_CreateDone fpCreateDone) {
  if (pCallbacks == nullptr || fpCreateDone == nullptr) {
    return Fail(fnCreate, e_Qor_Status_InvalidHandle);
  }
  bool bFirst = false;
  T_Qor_Status status = ClaimPhase(&bFirst);
  if (Qor_IsSuccess(status) && bFirst) {
    status = StartFramework();
    // The application hears the failure, never a success it cannot use.
    if (Qor_IsFailure(status)) {
      CompleteCreateFailure(fpCreateDone, pUserData, status);
      return Fail(fnCreate, status);
    }
  }
  if (Qor_IsSuccess(status)) status = RegisterApplication(pUserData, *pCallbacks, fpCreateDone);
  if (Qor_IsFailure(status)) return Fail(fnCreate, status);
  return status;
}

T_Qor_Status Ims_SwitchToOnline(T_Ims_Done fpDone, void* pUserData) {
  T_Qor_Int32 state = 0;
  T_Qor_Status status = LineState(&state);
  if (Qor_IsFailure(status)) return Fail(fnOnline, status);
  if (state == e_Qor_LineState_Online) return e_Ims_Status_AlreadyOnline;
  if (state != e_Qor_LineState_Offline) return Fail(fnOnline, e_Qor_Status_IllegalState);
  return StartLineProcedure(fnOnline, Qor_ServiceManagerSwitchToOnline, fpDone, pUserData);
}

// Offline, only the line's own tries are left to stop.
T_Qor_Status Ims_SwitchToOffline(T_Ims_Done fpDone, void* pUserData) {
  T_Qor_Int32 state = 0;
  T_Qor_Status status = LineState(&state);
  if (Qor_IsFailure(status)) return Fail(fnOffline, status);
  T_Ims_LineSignIn signIn{};
  if (state == e_Qor_LineState_Offline &&
      (Qor_IsFailure(Ims_GetLineSignIn(&signIn)) || signIn.iPhase != e_Ims_LineSignIn_Waiting))
    return e_Ims_Status_AlreadyOffline;
  return StartLineProcedure(fnOffline, Qor_ServiceManagerSwitchToOffline, fpDone, pUserData);
}

static_assert(T_Qor_Int32{e_Ims_LineSignIn_Waiting} == e_Qor_LineSignIn_Waiting &&
                  T_Qor_Int32{e_Ims_LineSignIn_Stopped} == e_Qor_LineSignIn_Stopped,
              "the line's sign-in phases pass through unchanged");

T_Qor_Status Ims_GetLineSignIn(T_Ims_LineSignIn* pSignIn) {
  if (pSignIn == nullptr) return e_Qor_Status_InvalidParameter;
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Status status = CurrentManager(&hManager);
  T_Qor_LineSignIn signIn{};
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetSignIn(hManager, &signIn);
  if (Qor_IsFailure(status)) return status;
  *pSignIn = {signIn.phase, signIn.secondsLeft, signIn.lastStatus};
  return e_Qor_Status_Success;
}

T_Qor_Status Ims_RetrySignInNow() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Status status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerRetrySignIn(hManager);
  return status;
}

T_Qor_Status Ims_Destroy(T_Qor_UInt16 usAppId, T_Ims_Done fpDestroyDone, void* pUserData) {
  bool bLast = false;
  T_Qor_Status status = RemoveApplications(usAppId, &bLast);
  if (Qor_IsFailure(status)) return Fail(fnDestroy, status);
  if (!bLast) return e_Qor_Status_Success;
  T_Qor_ServiceManager hManager = nullptr;
  DestroyRecord* pRecord = nullptr;
  status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_AllocT(sizeof(DestroyRecord), &pRecord);
  if (Qor_IsFailure(status)) return Fail(fnDestroy, status);
  {
    Qor_MutexGuard guard(g_stateLock.Get());
    *pRecord = {fpDestroyDone, pUserData, g_framework.bOwnLog};
    g_bDestroying = true;  // before the teardown, whose completion may come at once
  }
  KeepPersistentPublish(hManager);
  // The teardown takes the core's timers: what still waits on one goes now.
  DropPendingCalls();
  status = Qor_ServiceManagerDestroy(hManager, DestroyCompleted, pRecord);
  if (Qor_IsFailure(status)) {
    SetDestroying(false);
    Qor_Free(&pRecord);
    return Fail(fnDestroy, status);
  }
  Qor_MutexGuard guard(g_stateLock.Get());
  Qor_EventContainerDestroy(&g_framework.hAppRegistry);
  g_framework = Framework{};
  ResetOnlineServices();
  HandleRemoveAll();
  ForgetAllListeners();
  ForgetVoiceService();
  ForgetChatSessions();
  DropTransferRegistrations();
  ForgetPageModeRegistrations();
  ForgetSummaryRegistrations();
  return e_Qor_Status_Success;
}
