// Start-up and shut-down: the component container's platform services,
// the manager's providers in their fixed order with one failure bit each,
// and the end of the manager: take-down completion, provider shut-down and
// the teardown thread that frees everything and reports completion.
#include <array>
#include <atomic>

#include "qor_announcement.h"
#include "qor_codec_engine.h"
#include "qor_config_store.h"
#include "qor_contact.h"
#include "qor_memory.h"
#include "qor_service_manager_private.h"
#include "qor_sim_provider.h"
#include "qor_socket.h"
#include "qor_thread.h"

namespace {

// The component container is one per process: a manager made while a
// teardown thread still runs would take the container that thread is
// about to free.
std::atomic<bool> g_bTearingDown{false};

// Start-up failure bits.
enum e_Qor_StartUpBit : T_Qor_UInt32 {
  e_Qor_StartUpBit_Container = 0x1,
  e_Qor_StartUpBit_Stun = 0x2,
  e_Qor_StartUpBit_Configuration = 0x8,
  e_Qor_StartUpBit_RegProvider = 0x10,
  e_Qor_StartUpBit_ContactProvider = 0x20,
  e_Qor_StartUpBit_BearerManager = 0x40,
  e_Qor_StartUpBit_SdpProvider = 0x80,
  e_Qor_StartUpBit_Messaging = 0x1000,
  e_Qor_StartUpBit_Avm = 0x4000,
};

constexpr T_Qor_UInt32 kDeliveriesDoneMs = 30;
constexpr T_Qor_UInt32 kDeliveriesWaitMs = 2000;

// The destroy completion, kept outside the record that the teardown frees.
T_Qor_RequestCompletion g_destroyFn = nullptr;
T_Qor_UserData g_destroyUser = nullptr;

// ---- Container start-up ------------------------------------------------------

struct ContainerStep {
  T_Qor_UInt32 bit;
  T_Qor_Status (*start)(T_Qor_ComponentContainer hThis);
};

// A component the process already handed to the container is kept as started.
template <typename Handle>
T_Qor_Status StartInto(Handle* phField, T_Qor_Status (*create)(Handle*)) {
  return *phField != nullptr ? T_Qor_Status{e_Qor_Status_Success} : create(phField);
}

// The SIM may be missing (50) only when the configuration store says that
// Digest authentication is used, compared exactly.
bool SimFailureTolerated(T_Qor_ComponentContainer hThis, T_Qor_Status status) {
  if (Qor_StatusCode(status) != e_Qor_Status_UnknownSimType) return false;
  T_Qor_HString hKey = nullptr, hAuthType = nullptr, hRights = nullptr;
  Qor_StringCreateFromAscii("e_Qor_Configuration_AuthenticationType", &hKey);
  Qor_StringCreateNullString(&hAuthType);
  Qor_StringCreateNullString(&hRights);
  if (hThis->m_hConfigurationStore != nullptr && hKey != nullptr)
    Qor_ConfigurationStoreGet(hThis->m_hConfigurationStore, hKey, hRights, hAuthType);
  T_Qor_Int8 cmp = 1;
  if (hAuthType != nullptr) Qor_StringCompareAscii(hAuthType, "DIGEST", &cmp);
  Qor_StringDestroy(&hKey);
  Qor_StringDestroy(&hAuthType);
  Qor_StringDestroy(&hRights);
  return cmp == 0;
}

T_Qor_Status StartSim(T_Qor_ComponentContainer hThis) {
  if (hThis->m_hSimProvider != nullptr) return e_Qor_Status_Success;
  T_Qor_Status status = Qor_SimProviderCreate(&hThis->m_hSimProvider);
  return Qor_IsFailure(status) && SimFailureTolerated(hThis, status)
             ? T_Qor_Status{e_Qor_Status_Success}
             : status;
}

T_Qor_Status StartPrintTable(T_Qor_ComponentContainer hThis) {
  hThis->m_hPrintTable = hThis;  // stands for the print-component table
  return e_Qor_Status_Success;
}

void CodecDestroy(T_Qor_CodecEngine* ph) { Qor_CodecEngineDestroy(ph); }

const ContainerStep kContainerSteps[e_Qor_ComponentStep_Count] = {
    {0x800,
     [](T_Qor_ComponentContainer h) {
       return StartInto(&h->m_hTimerService, Qor_TimerServiceCreate);
     }},
    {0x1,
     [](T_Qor_ComponentContainer h) {
       return StartInto(&h->m_hLinkMonitor, Qor_LinkMonitorCreate);
     }},
    {0x4,
     [](T_Qor_ComponentContainer h) {
       return StartInto(&h->m_hConfigurationStore, Qor_ConfigurationStoreOpen);
     }},
    {0x2, StartSim},
    {0x8,
     [](T_Qor_ComponentContainer h) {
       return StartInto(&h->m_hAnnouncementProvider, Qor_AnnouncementProviderCreate);
     }},
    {0x20, [](T_Qor_ComponentContainer h) { return StartInto(&h->m_hSockets, Qor_SocketsCreate); }},
    {0x100,
     [](T_Qor_ComponentContainer h) {
       return StartInto(&h->m_hCodecEngine, Qor_CodecEngineCreate);
     }},
    {0x400, StartPrintTable},
};

// ---- The manager's own steps ---------------------------------------------------

void SetBit(T_Qor_ServiceManager hThis, T_Qor_UInt32 bit, T_Qor_Status status) {
  if (Qor_IsFailure(status)) hThis->failureMask |= bit;
}

// The providers that the neighbours give; an empty slot is skipped.
void StartProviders(T_Qor_ServiceManager hThis) {
  const T_Qor_ServiceManagerNeighbours& n = Qor_ServiceManagerNeighbours();
  if (n.pfnStartNatTraversal != nullptr)
    SetBit(hThis, e_Qor_StartUpBit_Stun, n.pfnStartNatTraversal());
  SetBit(hThis, e_Qor_StartUpBit_Configuration, Qor_ConfigurationStart(&hThis->hConfigPvdr));
  if (n.pfnRegProviderCreate != nullptr)
    SetBit(hThis, e_Qor_StartUpBit_RegProvider, n.pfnRegProviderCreate(&hThis->hRegProvider));
  else
    Qor_ServiceManagerTraceAbsent("RegProvider");
  SetBit(hThis, e_Qor_StartUpBit_ContactProvider,
         Qor_ContactProviderStart(&hThis->hContactProvider));
}

// The media manager first: the SDP provider reads its codec set and the
// bearer manager the SDP provider's queries.
void StartMedia(T_Qor_ServiceManager hThis) {
  const T_Qor_ServiceManagerNeighbours& n = Qor_ServiceManagerNeighbours();
  if (n.pfnAvmManagerCreate != nullptr)
    SetBit(hThis, e_Qor_StartUpBit_Avm, n.pfnAvmManagerCreate(hThis->hConfigPvdr, &hThis->hAvm));
  if (n.pfnSdpProviderCreate != nullptr)
    SetBit(hThis, e_Qor_StartUpBit_SdpProvider,
           n.pfnSdpProviderCreate(hThis->hAvm, hThis->hConfigPvdr, &hThis->hSdpProvider));
  if (n.pfnBearerManagerCreate != nullptr)
    SetBit(hThis, e_Qor_StartUpBit_BearerManager, n.pfnBearerManagerCreate(&hThis->hBearerManager));
}

// The IM service follows chat, file transfer and image share.
T_Qor_Int32 ImServiceSetting(T_Qor_ServiceManager hThis) {
  const T_Qor_Int32 parts[] = {hThis->chat, hThis->fileTransfer, hThis->imageShare};
  T_Qor_Int32 setting = e_Qor_ServiceSetting_None;
  for (T_Qor_Int32 part : parts) setting = part < setting ? part : setting;
  return setting;
}

void StartMessaging(T_Qor_ServiceManager hThis, T_Qor_Line hLine) {
  hThis->imService = ImServiceSetting(hThis);
  const auto start = Qor_ServiceManagerNeighbours().pfnMessagingManagerStart;
  if (hThis->imService != e_Qor_ServiceSetting_None) {
    if (start == nullptr) {
      Qor_ServiceManagerTraceAbsent("MessagingManager");
    } else if (Qor_IsSuccess(start(hThis))) {
      for (T_Qor_UInt32 service : {7u, 10u, 8u, 9u, 11u})
        Qor_ServiceManagerSetLineService(hLine, hThis->imService, service);
    } else {
      hThis->failureMask |= e_Qor_StartUpBit_Messaging;
    }
  }
  Qor_ServiceManagerSetLineService(hLine, hThis->imsVoip, 4);
  Qor_ServiceManagerSetLineService(hLine, hThis->videoShare, 5);
}

void OnParamChanged(T_Qor_UserData user, T_Qor_eConfigurationParams eParam);
const T_Qor_ConfigurationListener kConfigListener = {nullptr, OnParamChanged};

// The steps after the configuration: line 0, media, messaging, the
// configuration listener and the enable procedure.
T_Qor_Status StartLineAndServices(T_Qor_ServiceManager hThis) {
  T_Qor_Status status = Qor_ServiceManagerCreateLine(hThis);
  if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_StartUp, e_Qor_Status_UnknownFailure);
  T_Qor_Line hLine = nullptr;
  Qor_ServiceManagerLineAt(hThis, 0, &hLine);
  hLine->services = 0;
  StartMedia(hThis);
  StartMessaging(hThis, hLine);
  status = Qor_ConfigurationAddListener(hThis->hConfigPvdr, &kConfigListener, hThis,
                                        &hThis->configListenerId);
  if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_StartUp, status);
  hThis->cause = e_Qor_LineCause_StartUp;
  return Qor_ServiceManagerEnable(hThis);
}

void OnParamChanged(T_Qor_UserData user, T_Qor_eConfigurationParams eParam) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  if (eParam == e_Qor_Configuration_ImServiceEnabled || eParam == e_Qor_Configuration_AutoLogin ||
      eParam == e_Qor_Configuration_ImsVoipEnabled || eParam == e_Qor_Configuration_IetfVoipEnabled)
    Qor_ServiceManagerReadServiceSettingsInto(hThis);
}

// ---- Shut-down and teardown ----------------------------------------------------

void StopProviders(T_Qor_ServiceManager hThis) {
  const T_Qor_ServiceManagerNeighbours& n = Qor_ServiceManagerNeighbours();
  if (hThis->hAvm != nullptr && n.pfnAvmManagerDestroy != nullptr)
    n.pfnAvmManagerDestroy(&hThis->hAvm);
  if (hThis->hSessionManager != nullptr && n.pfnSessionManagerDestroy != nullptr)
    n.pfnSessionManagerDestroy(&hThis->hSessionManager);
  if (hThis->hEventManager != nullptr && n.pfnEventManagerDestroy != nullptr)
    n.pfnEventManagerDestroy(&hThis->hEventManager);
  if (hThis->hBearerManager != nullptr && n.pfnBearerManagerDestroy != nullptr)
    n.pfnBearerManagerDestroy(&hThis->hBearerManager);
  if (hThis->hSdpProvider != nullptr && n.pfnSdpProviderDestroy != nullptr)
    n.pfnSdpProviderDestroy(&hThis->hSdpProvider);
  if (hThis->hProvider != nullptr) {
    if (n.pfnMessagingManagerStop != nullptr) n.pfnMessagingManagerStop(hThis);
    if (hThis->hProvider != nullptr) Qor_ServiceManagerFreeProvider(&hThis->hProvider);
  }
  if (hThis->hConfigPvdr != nullptr) Qor_ConfigurationStop(&hThis->hConfigPvdr);
  if (hThis->hRegProvider != nullptr && n.pfnRegProviderDestroy != nullptr)
    n.pfnRegProviderDestroy(&hThis->hRegProvider);
  if (hThis->hContactProvider != nullptr) Qor_ContactProviderStop(&hThis->hContactProvider);
  if (n.pfnStopNatTraversal != nullptr) n.pfnStopNatTraversal();
}

// Every timer of the record.
std::array<T_Qor_Timer*, 7> Timers(T_Qor_ServiceManager hThis) {
  return {&hThis->hTimer,          &hThis->hTakeDownTimer,  &hThis->hDeregisterTimer,
          &hThis->hLineDeregTimer, &hThis->hEmergencyTimer, &hThis->hBeepTimer,
          &hThis->hRtpStartTimer};
}

// None of them runs again. A callback running now may be waiting for the
// mutex the caller holds: the teardown destroys them once it has let go of
// the mutex, waiting for such a callback to find the manager gone and
// return before the mutex and the record go with the container.
void StopTimers(T_Qor_ServiceManager hThis) {
  for (T_Qor_Timer* ph : Timers(hThis))
    if (*ph != nullptr) Qor_TimerStop(*ph);
}

void DestroyTimersWaiting(T_Qor_ServiceManager hThis) {
  for (T_Qor_Timer* ph : Timers(hThis)) Qor_TimerDestroyWaiting(ph);
}

void FreeLines(T_Qor_ServiceManager hThis) {
  T_Qor_UInt32 count = 0;
  if (hThis->hLines != nullptr) Qor_VectorGetSize(hThis->hLines, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hThis->hLines, i, &item);
    T_Qor_Line hLine = static_cast<T_Qor_Line>(item);
    Qor_ServiceManagerFreeLine(&hLine);
  }
  Qor_VectorDestroy(&hThis->hLines);
  if (hThis->hLinesWaiting != nullptr) Qor_VectorDestroy(&hThis->hLinesWaiting);
}

// Stops the platform services in their fixed order; 10 even when one of
// them fails, which the answer then carries, so the rest still stops.
T_Qor_Status StopContainer(T_Qor_ComponentContainer hThis) {
  T_Qor_Status result = e_Qor_Status_Success;
  auto keep = [&result](T_Qor_Status status) {
    if (Qor_IsFailure(status) && Qor_IsSuccess(result)) result = status;
  };
  if (hThis->m_hLinkMonitor != nullptr) keep(Qor_LinkMonitorDestroy(&hThis->m_hLinkMonitor));
  if (hThis->m_hSimProvider != nullptr) keep(Qor_SimProviderDestroy(&hThis->m_hSimProvider));
  if (hThis->m_hAnnouncementProvider != nullptr)
    keep(Qor_AnnouncementProviderDestroy(&hThis->m_hAnnouncementProvider));
  if (hThis->m_hSockets != nullptr) keep(Qor_SocketsDestroy(&hThis->m_hSockets));
  if (hThis->m_hConfigurationStore != nullptr)
    Qor_ConfigurationStoreClose(&hThis->m_hConfigurationStore);
  if (hThis->m_hCodecEngine != nullptr) CodecDestroy(&hThis->m_hCodecEngine);
  hThis->m_hPrintTable = nullptr;
  if (hThis->m_hTimerService != nullptr) keep(Qor_TimerServiceDestroy(&hThis->m_hTimerService));
  return result;
}

// Deferred deliveries to the listener registry are timers 10 ms out: a
// timer due after them has run once they all have, so the registry they
// hold is released before the timer service goes (bounded wait, on the
// teardown thread, without the mutex).
void LetDeliveriesRun() {
  T_Qor_Semaphore hDone = nullptr;
  T_Qor_Timer hTimer = nullptr;
  if (Qor_IsFailure(Qor_SemaphoreCreate(1, 0, nullptr, &hDone))) return;
  if (Qor_IsSuccess(Qor_TimerCreate(&hTimer)) && Qor_IsSuccess(Qor_TimerStart(
                                                     hTimer,
                                                     [](T_Qor_UserData user, T_Qor_Status) {
                                                       auto* ph =
                                                           static_cast<T_Qor_Semaphore*>(user);
                                                       Qor_SemaphoreRelease(ph);
                                                     },
                                                     &hDone, kDeliveriesDoneMs)))
    Qor_SemaphoreWait(&hDone, kDeliveriesWaitMs);
  Qor_TimerDestroyWaiting(&hTimer);
  Qor_SemaphoreDestroy(&hDone);
}

struct TeardownContext {
  T_Qor_ServiceManager hManager;
  T_Qor_Thread hThread;
};

T_Qor_UInt32 TeardownThread(void* pParameter) {
  auto* pContext = static_cast<TeardownContext*>(pParameter);
  T_Qor_ServiceManager hThis = pContext->hManager;
  T_Qor_Thread hThread = pContext->hThread;
  Qor_Free(&pContext);
  // The starter may still hold the mutex (several levels deep): taking it
  // once waits until it is wholly released, so neither the mutex nor the
  // record goes while the starter still uses them.
  Qor_MutexLock(hThis->hMutex);
  Qor_MutexUnlock(hThis->hMutex);
  // A next-hop lookup still running queries through the container's
  // sockets; with the manager forgotten it stops after its current query.
  Qor_ServiceManagerAwaitLineLookups();
  DestroyTimersWaiting(hThis);
  Qor_EventContainerDestroy(&hThis->hListeners);
  LetDeliveriesRun();
  T_Qor_Status status = Qor_ComponentContainerStop(hThis->hContainer);
  FreeLines(hThis);
  Qor_ComponentContainerDestroy(&hThis->hContainer);
  Qor_Free(&hThis);
  g_bTearingDown = false;  // before the completion: its caller may create again
  T_Qor_RequestCompletion fn = g_destroyFn;
  T_Qor_UserData user = g_destroyUser;
  g_destroyFn = nullptr;
  g_destroyUser = nullptr;
  if (fn != nullptr) {
    Qor_TraceMessageValue(e_Qor_Level_Error, e_Qor_Module_ServiceManager, __LINE__,
                          e_Qor_SmFn_ShutDown, 415, static_cast<T_Qor_Int32>(status));
    fn(user, status);
  }
  Qor_ThreadDestroy(&hThread, 0);
  return 0;
}

T_Qor_Status StartTeardown(T_Qor_ServiceManager hThis) {
  TeardownContext* pContext = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(TeardownContext), &pContext);
  if (Qor_IsFailure(status)) return status;
  pContext->hManager = hThis;
  const T_Qor_ThreadTemplate tmpl = {0, 0, nullptr, pContext, TeardownThread};
  status = Qor_ThreadCreateNamed("Teardown", tmpl, &pContext->hThread);
  if (Qor_IsSuccess(status)) status = Qor_ThreadStart(&pContext->hThread);
  if (Qor_IsFailure(status)) Qor_Free(&pContext);
  return status;
}

}  // namespace

// ---- Container ---------------------------------------------------------------------

T_Qor_Status Qor_ComponentContainerInit(T_Qor_ComponentContainer hThis) {
  T_Qor_ComponentContainer hInstance = nullptr;
  Qor_ComponentContainerGetInstance(&hInstance);
  if (hThis == nullptr || hThis != hInstance)
    return SM_FAIL(e_Qor_SmFn_StartUp, e_Qor_Status_InvalidHandle);
  if (hThis->m_bInitialized != 0) return SM_FAIL(e_Qor_SmFn_StartUp, e_Qor_Status_UnknownFailure);
  for (T_Qor_UInt32 i = 0; i < e_Qor_ComponentStep_Count; ++i) {
    hThis->m_startResults[i] = kContainerSteps[i].start(hThis);
    if (Qor_IsFailure(hThis->m_startResults[i]))
      hThis->m_bInitFailedFlags |= kContainerSteps[i].bit;
  }
  hThis->m_bInitialized = 1;
  if (hThis->m_bInitFailedFlags == 0) return e_Qor_Status_Success;
  return SM_FAIL(e_Qor_SmFn_StartUp, e_Qor_Status_UnknownFailure);
}

T_Qor_Status Qor_ComponentContainerStop(T_Qor_ComponentContainer hThis) {
  T_Qor_ComponentContainer hInstance = nullptr;
  Qor_ComponentContainerGetInstance(&hInstance);
  if (hThis == nullptr || hThis != hInstance)
    return SM_FAIL(e_Qor_SmFn_ShutDown, e_Qor_Status_InvalidHandle);
  return StopContainer(hThis);
}

// ---- Manager -----------------------------------------------------------------------

T_Qor_Status Qor_ServiceManagerInit(T_Qor_ServiceManager hThis) {
  Qor_MutexGuard guard(hThis->hMutex);
  if (Qor_IsFailure(guard.Status())) return SM_FAIL(e_Qor_SmFn_StartUp, guard.Status());
  SetBit(hThis, e_Qor_StartUpBit_Container, Qor_ComponentContainerInit(hThis->hContainer));
  T_Qor_Status status = Qor_EventContainerCreate(&hThis->hListeners);
  if (Qor_IsSuccess(status)) status = Qor_TimerCreate(&hThis->hTimer);
  if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_StartUp, status);
  StartProviders(hThis);
  if ((hThis->failureMask & e_Qor_StartUpBit_Configuration) != 0 ||
      Qor_IsFailure(Qor_ServiceManagerReadServiceSettingsInto(hThis))) {
    hThis->failureMask |= e_Qor_StartUpBit_Configuration;
    return SM_FAIL(e_Qor_SmFn_StartUp, e_Qor_Status_ConfigurationError);
  }
  status = StartLineAndServices(hThis);
  if (Qor_IsFailure(status)) return status;
  if (hThis->failureMask == 0) return e_Qor_Status_Success;
  return SM_FAIL(e_Qor_SmFn_StartUp, e_Qor_Status_ServicesNotEnabled);
}

T_Qor_Status Qor_ServiceManagerGetStartUpFailures(T_Qor_ServiceManager hManager,
                                                  T_Qor_UInt32* puiMask) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_StartUp);
  if (Qor_IsFailure(status)) return status;
  if (puiMask == nullptr) return SM_FAIL(e_Qor_SmFn_StartUp, e_Qor_Status_NullPointer);
  *puiMask = hManager->failureMask;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerDestroy(T_Qor_ServiceManager hManager, T_Qor_RequestCompletion fn,
                                       T_Qor_UserData user) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_Destroy);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  g_destroyFn = fn;
  g_destroyUser = user;
  hManager->flags |= e_Qor_ServiceManagerFlag_Destroying;
  return Qor_ServiceManagerTakeDown(hManager, Qor_ServiceManagerOnTakeDownDone, hManager);
}

T_Qor_Status Qor_ServiceManagerShutdown(T_Qor_ServiceManager hThis) {
  Qor_MutexGuard guard(hThis->hMutex);
  if (hThis->lineState != e_Qor_LineState_None && hThis->lineState != e_Qor_LineState_Disabled)
    return SM_FAIL(e_Qor_SmFn_ShutDown, e_Qor_Status_IllegalState);
  if (hThis->hConfigPvdr != nullptr)
    Qor_ConfigurationRemoveListener(hThis->hConfigPvdr, hThis->configListenerId);
  hThis->configListenerId = 0;
  StopTimers(hThis);
  const auto destroyMs = Qor_ServiceManagerNeighbours().pfnMSManagerDestroy;
  if (hThis->hMSManager != nullptr && destroyMs != nullptr) {
    T_Qor_Status status = destroyMs(&hThis->hMSManager);
    if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_ShutDown, status);
  }
  StopProviders(hThis);
  // Raised before the manager is forgotten, so that a create never finds
  // neither the manager nor its teardown.
  g_bTearingDown = true;
  Qor_ServiceManagerForget(hThis);
  T_Qor_Status status = StartTeardown(hThis);
  if (Qor_IsFailure(status)) g_bTearingDown = false;
  return Qor_IsFailure(status) ? SM_FAIL(e_Qor_SmFn_ShutDown, status) : status;
}

bool Qor_ServiceManagerTearingDown() { return g_bTearingDown.load(); }

void Qor_ServiceManagerOnTakeDownDone(T_Qor_UserData user, T_Qor_Status) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  if (hThis->lineState != e_Qor_LineState_Disabled) return;
  if (hThis->takeDownSeen == 0) {
    hThis->takeDownSeen = 1;  // the first completion only arms
    return;
  }
  Qor_StringDestroy(&hThis->hIdentity);
  if (Qor_IsFailure(Qor_ServiceManagerShutdown(hThis))) {
    // No teardown: report it to the destroyer instead of leaving it waiting.
    T_Qor_RequestCompletion fn = g_destroyFn;
    g_destroyFn = nullptr;
    if (fn != nullptr) fn(g_destroyUser, e_Qor_Status_UnknownFailure);
  }
}

void Qor_ServiceManagerOnTakeDownTimer(T_Qor_UserData user, T_Qor_Status) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  if (hThis != Qor_ServiceManagerInstance()) return;
  Qor_ServiceManagerFire(hThis, 1);
  if (hThis->takeDownSeen == 1) Qor_ServiceManagerOnTakeDownDone(hThis, e_Qor_Status_Success);
}
