// The link monitor: creation and destruction, the watcher thread that
// re-checks coverage after every link or address change, and the
// component operations on coverage, listeners and local addresses.
#include <netinet/in.h>

#include <cstdio>

#include "qor_deferred.h"
#include "qor_file.h"
#include "qor_link_internal.h"
#include "qor_memory.h"
#include "qor_mutex.h"

namespace {

// The order fixes the slots of apComponents: the cellular component is created first and also
// re-checked first after a change.
constexpr T_Qor_UInt32 kLinkTypes[2] = {e_Qor_LinkType_Cellular, e_Qor_LinkType_WiFi};
// The watcher sleeps until the kernel reports a change or its stop descriptor
// wakes it: an idle, signed-in core has no reason to look every second.
constexpr T_Qor_UInt32 kWatchPeriodMs = kQorWaitForever;

// The argument that DispatchCoverage receives. The link type lets one callback serve the listeners
// of both components.
struct CoverageEvent {
  T_Qor_UInt32 linkType;
  T_Qor_UInt32 coverage;
};

// Called for a listener record with the user value given at registration. A listener may leave
// pfnCoverage null, in which case coverage changes pass it by.
void DispatchCoverage(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const CoverageEvent* pEvent = static_cast<const CoverageEvent*>(pArgument);
  const T_Qor_LinkListener* pListener = static_cast<const T_Qor_LinkListener*>(pRecord);
  if (pEvent != nullptr && pListener->pfnCoverage != nullptr) {
    pListener->pfnCoverage(user, pEvent->linkType, pEvent->coverage);
  }
}

void ComponentDestroy(T_Qor_LinkComponentRecord** ppComponent) {
  T_Qor_LinkComponentRecord* p = *ppComponent;
  // An empty slot is accepted, so MonitorFree can run on a monitor whose creation stopped before
  // both components existed.
  if (p == nullptr) return;
  // The contexts go first, while the component's listeners and mutex still exist; the record that
  // holds all of them goes last.
  Qor_LinkContextsFree(p);
  Qor_EventContainerDestroy(&p->hListeners);
  Qor_MutexDestroy(&p->hMutex);
  delete p;
  *ppComponent = nullptr;
}

// Builds one component with its initial coverage already known. On failure the partly built record
// is destroyed here and *ppComponent is left as it was, null for a new monitor.
T_Qor_Status ComponentCreate(T_Qor_UInt32 linkType, T_Qor_LinkShared* pShared,
                             T_Qor_LinkComponentRecord** ppComponent) {
  // The parentheses zero the plain members, so the handles start null and no interface is
  // preferred yet.
  T_Qor_LinkComponentRecord* p = new T_Qor_LinkComponentRecord();
  p->uiLinkType = linkType;
  p->pShared = pShared;
  T_Qor_Status status = Qor_MutexCreate(&p->hMutex);
  if (Qor_IsSuccess(status)) {
    Qor_LinkTrace(e_Qor_Level_Detail, e_Qor_LinkFn_MonitorCreate,
                  "Link component created, type [%u]", linkType);
    T_Qor_UInt32 coverage = 0;
    Qor_LinkComponentCheckCoverage(p, &coverage);  // a failed check is only no coverage yet
    // Stored directly instead of through Qor_LinkComponentApplyCoverage: this is the starting
    // state, not a change to announce.
    p->uiCoverage = coverage;
    // Must stay after the check above, which takes a null hListeners as the sign that the
    // component is still being made and then logs the adapters of the cellular one.
    status = Qor_EventContainerCreate(&p->hListeners);
  }
  if (Qor_IsFailure(status)) {
    ComponentDestroy(&p);
    return LINK_FAIL(e_Qor_LinkFn_MonitorCreate, status);
  }
  *ppComponent = p;
  return e_Qor_Status_Success;
}

// Waits for link and address changes and re-checks both components. Device
// arrival needs no watch of its own: a new interface shows as a link change.
T_Qor_UInt32 MonitorThread(void* pParameter) {
  T_Qor_LinkMonitorRecord* pMonitor = static_cast<T_Qor_LinkMonitorRecord*>(pParameter);
  for (;;) {
    const T_Qor_Status status = Qor_LinkWatchWait(&pMonitor->watch, kWatchPeriodMs);
    // The only way out of the loop: the stop descriptor was signalled or the wait itself failed.
    if (status == e_Qor_Status_EndedLifetime) break;
    if (status != e_Qor_Status_Success) continue;
    // Both slots are filled by now, since the thread starts only after both components were
    // created. Each check queries the host anew, so the two may see slightly different states.
    for (T_Qor_LinkComponentRecord* pComponent : pMonitor->apComponents) {
      T_Qor_UInt32 coverage = 0;
      // The status is not needed: a failed check gives coverage 0, which the next call applies
      // like any loss, releasing the contexts.
      Qor_LinkComponentCheckCoverage(pComponent, &coverage);
      Qor_LinkComponentApplyCoverage(pComponent, coverage);
    }
  }
  return 0;
}

// If the thread is created but does not start, hThread stays set and the caller's MonitorFree
// destroys it.
T_Qor_Status ThreadStart(T_Qor_LinkMonitorRecord* pMonitor) {
  T_Qor_ThreadTemplate thread{};
  T_Qor_Status status = Qor_StringCreateFromAscii("LinkMonitorThread", &thread.name);
  thread.parameter = pMonitor;
  thread.routine = MonitorThread;
  if (Qor_IsSuccess(status)) status = Qor_ThreadCreate(&thread, &pMonitor->hThread);
  // Released on every path, whether or not the name or the thread could be created.
  Qor_StringDestroy(&thread.name);
  if (Qor_IsSuccess(status)) status = Qor_ThreadStart(&pMonitor->hThread);
  return status;
}

// Takes down a complete or partly built monitor, and the order matters. The stop wakes the watcher
// from a wait that has no time limit; the thread is destroyed before the descriptors and
// components it uses; and the monitor goes last because the components point to its shared tables.
void MonitorFree(T_Qor_LinkMonitorRecord* pMonitor) {
  Qor_LinkWatchStop(&pMonitor->watch);
  if (pMonitor->hThread != nullptr) Qor_ThreadDestroy(&pMonitor->hThread, 0);
  Qor_LinkWatchClose(&pMonitor->watch);
  for (T_Qor_LinkComponentRecord*& pComponent : pMonitor->apComponents)
    ComponentDestroy(&pComponent);
  delete pMonitor;
}

// The caller destroys the string on failure too, as the directory may have been stored before the
// append failed.
T_Qor_Status ParamsPath(T_Qor_HString* phPath) {
  T_Qor_Status status = Qor_FileGetConfigurationDirectory(phPath);
  if (Qor_IsSuccess(status)) status = Qor_StringAppendAscii(*phPath, "linkcomponent_params.txt");
  return status;
}

// The host's interfaces and the component's preferred one, read together.
T_Qor_Status HostAndPreferred(T_Qor_LinkComponent hComponent, T_Qor_LinkAdapterList* pList,
                              T_Qor_LinkPreferred* pPreferred) {
  // Runs before the mutex is taken, so a slow answer from the kernel does not hold up other users
  // of the component. The preferred interface is copied even when the query fails.
  const T_Qor_Status status = Qor_LinkHostQuery(pList);
  Qor_MutexGuard guard(hComponent->hMutex);
  *pPreferred = hComponent->preferred;
  return status;
}

}  // namespace

// Text beyond 511 characters is cut. When formatting fails, no record is written.
void Qor_LinkTraceAt(T_Qor_UInt8 level, T_Qor_UInt16 line, T_Qor_UInt16 function,
                     const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int written = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (written >= 0) Qor_TraceText(level, e_Qor_Module_LinkMonitor, line, function, text);
}

T_Qor_Status Qor_LinkComponentCheckCoverage(T_Qor_LinkComponent hComponent,
                                            T_Qor_UInt32* puiCoverage) {
  T_Qor_LinkAdapterList list;
  const T_Qor_Status status = Qor_LinkHostQuery(&list);
  // Taken after the host query, which may wait on the kernel, and held for the evaluation, because
  // that updates the preferred interface.
  Qor_MutexGuard guard(hComponent->hMutex);
  if (Qor_IsFailure(status)) {
    *puiCoverage = 0;
    // The text speaks of GetAdaptersAddresses, but the call that failed is Qor_LinkHostQuery, and
    // the number is its status.
    Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_CoverageCheck,
                  "GetAdaptersAddresses failed retval => [%u]", status);
    return LINK_FAIL(e_Qor_LinkFn_CoverageCheck, e_Qor_Status_UnknownFailure);
  }
  if (hComponent->uiLinkType == e_Qor_LinkType_Cellular && hComponent->hListeners == nullptr) {
    Qor_LinkAdapterLog(list);  // once, when the cellular component is made
  }
  *puiCoverage = Qor_LinkCoverageEvaluate(hComponent->uiLinkType, list, &hComponent->preferred);
  return e_Qor_Status_Success;
}

// Takes the mutex itself, after the check has released it. Comparing and storing under one lock
// means that listeners hear of transitions only: coverage 1, 1, 0 posts one event for the loss if
// 1 was already stored.
void Qor_LinkComponentApplyCoverage(T_Qor_LinkComponent hComponent, T_Qor_UInt32 coverage) {
  Qor_MutexGuard guard(hComponent->hMutex);
  if (coverage == hComponent->uiCoverage) return;
  hComponent->uiCoverage = coverage;
  // Runs with the component mutex held, and before the coverage event is posted.
  if (coverage == 0) Qor_LinkContextsReleaseAll(hComponent);
  const CoverageEvent event = {hComponent->uiLinkType, coverage};
  // Listeners are reached through DispatchCoverage as a posted call; this function does not call
  // them itself while it holds the mutex.
  Qor_DeferredCallPost(hComponent->hListeners, DispatchCoverage, &event, sizeof(event));
  Qor_LinkTrace(e_Qor_Level_Detail, e_Qor_LinkFn_CoverageChange,
                "Coverage of link type [%u] => [%u]", hComponent->uiLinkType, coverage);
}

// Builds the monitor in the order of its dependencies: parameters, watch, components, thread. Each
// step runs only if the previous ones succeeded. On failure *phMonitor is not written, and the
// caller gets UnknownFailure whatever the cause.
T_Qor_Status Qor_LinkMonitorCreateFromFile(T_Qor_HString hPath, T_Qor_LinkMonitor* phMonitor) {
  if (phMonitor == nullptr) return LINK_CATCH(e_Qor_LinkFn_MonitorCreate, e_Qor_Status_NullPointer);
  T_Qor_LinkMonitorRecord* pMonitor = new T_Qor_LinkMonitorRecord();
  T_Qor_Status status = Qor_LinkParamsLoad(hPath, &pMonitor->shared.params);
  // Only a missing file is forgiven; one that exists but cannot be read stops the creation.
  if (status == e_Qor_Status_NotFound) status = e_Qor_Status_Success;  // the built-in values hold
  // The watch opens before the first check, so no change falls between them.
  if (Qor_IsSuccess(status)) status = Qor_LinkWatchOpen(&pMonitor->watch);
  for (size_t i = 0; i < 2 && Qor_IsSuccess(status); ++i) {
    status = ComponentCreate(kLinkTypes[i], &pMonitor->shared, &pMonitor->apComponents[i]);
  }
  // The thread comes last, since it uses the watch and both components without testing whether
  // they exist.
  if (Qor_IsSuccess(status)) status = ThreadStart(pMonitor);
  if (Qor_IsFailure(status)) {
    // Works at whatever step the creation stopped: descriptors not yet opened are -1, and the
    // thread handle and component slots are null.
    MonitorFree(pMonitor);
    return LINK_FAIL(e_Qor_LinkFn_MonitorCreate, e_Qor_Status_UnknownFailure);
  }
  *phMonitor = pMonitor;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LinkMonitorCreate(T_Qor_LinkMonitor* phMonitor) {
  T_Qor_HString hPath = nullptr;
  T_Qor_Status status = ParamsPath(&hPath);
  if (Qor_IsSuccess(status)) status = Qor_LinkMonitorCreateFromFile(hPath, phMonitor);
  // The path is needed only during the creation and is released on success and failure alike.
  Qor_StringDestroy(&hPath);
  return status;
}

// Also ends the life of the component handles given out by Qor_LinkMonitorGetComponent, so callers
// must be done with them. The caller's handle is set to null, which makes a second call succeed
// without effect.
T_Qor_Status Qor_LinkMonitorDestroy(T_Qor_LinkMonitor* phMonitor) {
  if (phMonitor == nullptr)
    return LINK_CATCH(e_Qor_LinkFn_MonitorDestroy, e_Qor_Status_NullPointer);
  if (*phMonitor == nullptr) return e_Qor_Status_Success;  // nothing to stop
  MonitorFree(*phMonitor);
  *phMonitor = nullptr;
  Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_MonitorDestroy, "Link monitor destroyed");
  return e_Qor_Status_Success;
}

// The handle is borrowed: the component belongs to the monitor and must not be freed by the
// caller. For an unknown link type *phComponent is left unchanged.
T_Qor_Status Qor_LinkMonitorGetComponent(T_Qor_LinkMonitor hMonitor,
                                         T_Qor_LinkComponent* phComponent, T_Qor_UInt32 linkType) {
  if (hMonitor == nullptr || phComponent == nullptr) {
    return LINK_CATCH(e_Qor_LinkFn_GetComponent, e_Qor_Status_InvalidHandle);
  }
  for (T_Qor_LinkComponentRecord* pComponent : hMonitor->apComponents) {
    if (pComponent->uiLinkType != linkType) continue;
    *phComponent = pComponent;
    return e_Qor_Status_Success;
  }
  return LINK_FAIL(e_Qor_LinkFn_GetComponent, e_Qor_Status_UnknownFailure);
}

// Returns the value stored by the latest check without asking the host, so it is cheap to call but
// only as fresh as the last notification handled.
T_Qor_Status Qor_LinkComponentGetState(T_Qor_LinkComponent hComponent, T_Qor_UInt32* puiCoverage) {
  if (hComponent == nullptr || puiCoverage == nullptr) {
    return LINK_CATCH(e_Qor_LinkFn_GetState, e_Qor_Status_InvalidHandle);
  }
  Qor_MutexGuard guard(hComponent->hMutex);
  *puiCoverage = hComponent->uiCoverage;
  return e_Qor_Status_Success;
}

// The listener record and its size go to the container; DispatchCoverage later reads a record of
// this same type.
T_Qor_Status Qor_LinkComponentRegisterListener(T_Qor_LinkComponent hComponent,
                                               const T_Qor_LinkListener* pListener,
                                               T_Qor_UserData user, T_Qor_UInt16* pusId) {
  if (hComponent == nullptr)
    return LINK_CATCH(e_Qor_LinkFn_RegisterListener, e_Qor_Status_InvalidHandle);
  if (pusId == nullptr || pListener == nullptr) {
    return LINK_CATCH(e_Qor_LinkFn_RegisterListener, e_Qor_Status_NullPointer);
  }
  *pusId = 0;
  return Qor_EventContainerAddListener(hComponent->hListeners, pListener, sizeof(*pListener), user,
                                       pusId);
}

T_Qor_Status Qor_LinkComponentUnregisterListener(T_Qor_LinkComponent hComponent,
                                                 T_Qor_UInt16 usId) {
  if (hComponent == nullptr)
    return LINK_CATCH(e_Qor_LinkFn_UnregisterListener, e_Qor_Status_InvalidHandle);
  return Qor_EventContainerRemoveListener(hComponent->hListeners, usId);
}

T_Qor_Status Qor_LinkComponentGetInterfaceIndex(T_Qor_LinkComponent hComponent,
                                                T_Qor_UInt32* puiValue) {
  if (hComponent == nullptr || puiValue == nullptr) {
    return LINK_CATCH(e_Qor_LinkFn_GetInterfaceIndex, e_Qor_Status_InvalidHandle);
  }
  *puiValue = hComponent->uiInterfaceValue;
  return e_Qor_Status_Success;
}

// One family is enough for success, so the caller must look at each string separately. The unnamed
// number has no influence on the result.
T_Qor_Status Qor_LinkMonitorGetLocalAddresses(T_Qor_LinkComponent hComponent, T_Qor_UInt32,
                                              T_Qor_HString* phIpv4, T_Qor_HString* phIpv6) {
  if (hComponent == nullptr || phIpv4 == nullptr || phIpv6 == nullptr) {
    return LINK_CATCH(e_Qor_LinkFn_GetLocalAddresses, e_Qor_Status_InvalidHandle);
  }
  *phIpv4 = *phIpv6 = nullptr;
  T_Qor_LinkAdapterList list;
  T_Qor_LinkPreferred preferred{};
  if (Qor_IsSuccess(HostAndPreferred(hComponent, &list, &preferred)) && list.empty()) {
    // One query covers both families, so an empty list accounts for both records. This happens
    // only when the query succeeded and listed no interface at all.
    Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_GetLocalAddresses,
                  "GetAdaptersAddresses for AF_INET6 returned no addresses");
    Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_GetLocalAddresses,
                  "GetAdaptersAddresses for AF_INET returned no addresses");
  }
  const T_Qor_Status v6 = Qor_LinkAddressOf(list, preferred, AF_INET6, phIpv6);
  const T_Qor_Status v4 = Qor_LinkAddressOf(list, preferred, AF_INET, phIpv4);
  if (Qor_IsSuccess(v6) || Qor_IsSuccess(v4)) return e_Qor_Status_Success;
  // Neither family gave an address; both outputs are cleaned up before the failure is returned.
  Qor_StringDestroy(phIpv4);
  Qor_StringDestroy(phIpv6);
  return LINK_FAIL(e_Qor_LinkFn_GetLocalAddresses, e_Qor_Status_UnknownFailure);
}

// Gives a single address, IPv6 first and IPv4 only when there is none. Unlike the outputs of
// Qor_LinkMonitorGetLocalAddresses, *phAddress is read, so it must be null or a valid string on
// entry.
T_Qor_Status Qor_LinkComponentGetLocalAddress(T_Qor_LinkComponent hComponent, T_Qor_UInt32,
                                              T_Qor_HString* phAddress) {
  if (hComponent == nullptr || phAddress == nullptr) {
    return LINK_CATCH(e_Qor_LinkFn_GetLocalAddress, e_Qor_Status_InvalidHandle);
  }
  T_Qor_LinkAdapterList list;
  T_Qor_LinkPreferred preferred{};
  // The status is not examined; whether an address can be found in the resulting list decides the
  // outcome.
  HostAndPreferred(hComponent, &list, &preferred);
  T_Qor_HString hText = nullptr;
  T_Qor_Status status = Qor_LinkAddressOf(list, preferred, AF_INET6, &hText);
  if (Qor_IsFailure(status)) status = Qor_LinkAddressOf(list, preferred, AF_INET, &hText);
  if (Qor_IsFailure(status))
    return LINK_FAIL(e_Qor_LinkFn_GetLocalAddress, e_Qor_Status_UnknownFailure);
  // With no string supplied, the caller takes over the new one. Otherwise the text is assigned to
  // the caller's string, whose handle stays the same, and the temporary one is released.
  if (*phAddress == nullptr) {
    *phAddress = hText;
    return e_Qor_Status_Success;
  }
  status = Qor_StringAssign(*phAddress, hText);
  Qor_StringDestroy(&hText);
  return Qor_IsSuccess(status) ? status : LINK_FAIL(e_Qor_LinkFn_GetLocalAddress, status);
}

// Callers must go by the status: the two numbers are written although the result is NotFound, and
// *phText is never touched.
T_Qor_Status Qor_LinkComponentGetAccessNetworkInfo(T_Qor_LinkComponent hComponent,
                                                   T_Qor_UInt32* puiAccessType,
                                                   T_Qor_UInt32* puiInfoKind,
                                                   T_Qor_HString* phText) {
  if (hComponent == nullptr || puiAccessType == nullptr || puiInfoKind == nullptr ||
      phText == nullptr) {
    return LINK_CATCH(e_Qor_LinkFn_GetAccessNetworkInfo, e_Qor_Status_InvalidHandle);
  }
  *puiAccessType = 5;  // "3GPP-GERAN"
  *puiInfoKind = 1;    // "cgi-3gpp="
  // A host interface has no radio cell: no location area or cell identity
  // is made up, so the caller sends no access-network information.
  return LINK_CATCH(e_Qor_LinkFn_GetAccessNetworkInfo, e_Qor_Status_NotFound);
}
