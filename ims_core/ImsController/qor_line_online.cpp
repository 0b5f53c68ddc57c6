// Going online: the access network through a link component, the NAT
// discovery, the SIP and RTP adapters with the managers that need them, and
// the REGISTER of the line's identities. Each step is started by the
// completion of the one before and runs under the manager's mutex; the
// request completes once, and the line ends Online, Emergency or Offline.
#include <cstring>
#include <string>

#include "qor_memory.h"
#include "qor_service_manager_private.h"
#include "qor_socket.h"

namespace {

// A stack handle given for an empty neighbour slot: the stack counts as running.
T_Qor_UInt8 g_absentStack;
T_Qor_ComponentHandle const kAbsentStack = &g_absentStack;

constexpr T_Qor_Int32 kIpCanRetries = 5;

// The marks of an RTP adapter start under way and of the take-down's wait for it.
constexpr T_Qor_UInt32 kRtpStartFlags = e_Qor_ServiceManagerFlag_RtpAdapterStarting |
                                        e_Qor_ServiceManagerFlag_RtpStopAfterStart |
                                        e_Qor_ServiceManagerFlag_RtpStopWaiting;

void OnIpCanResult(T_Qor_UserData user, T_Qor_Status status, T_Qor_UInt16, T_Qor_UInt16 contextId,
                   uintptr_t);
void OnNatDiscovered(T_Qor_Status status, T_Qor_UserData user, T_Qor_Int32 natType,
                     T_Qor_HString hMapped, T_Qor_UInt16 mappedPort);
void OnSipAdapterStarted(T_Qor_UserData user, T_Qor_Status status, T_Qor_ComponentHandle h);
void OnRtpAdapterStarted(T_Qor_UserData user, T_Qor_Status status, T_Qor_ComponentHandle h);
void OnFirstPuidRegistered(T_Qor_UserData user, T_Qor_HString hPuid, T_Qor_HString hTags,
                           T_Qor_Status status);
void OnPuidRegistered(T_Qor_UserData user, T_Qor_HString hPuid, T_Qor_HString hTags,
                      T_Qor_Status status);

void OnRetryTimer(T_Qor_UserData user, T_Qor_Status) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  if (hThis->lineState != e_Qor_LineState_Offline &&
      hThis->lineState != e_Qor_LineState_Registering)
    return;
  hThis->cause = e_Qor_LineCause_IpCanRetry;
  Qor_ServiceManagerStartLine(hThis, hThis->currentLine);
}

// No stack runs yet, so no offer reads the codec set while it is built
// again; a call still being torn down keeps the set it had.
void ReloadCodecs(T_Qor_ServiceManager hThis) {
  const auto reload = Qor_ServiceManagerNeighbours().pfnAvmManagerReloadCodecs;
  if (reload == nullptr || hThis->hAvm == nullptr) return;
  if (Qor_IsFailure(reload(hThis->hAvm)))
    Qor_TraceText(e_Qor_Level_Info, e_Qor_Module_ServiceManager, __LINE__, e_Qor_SmFn_Online,
                  "codec set kept: the media of an ended call are not gone yet");
}

void StartSipAdapter(T_Qor_ServiceManager hThis) {
  hThis->flags |= e_Qor_ServiceManagerFlag_SipAdapterBusy;
  ReloadCodecs(hThis);
  // The new stack binds the configured port again (or its stand-in).
  Qor_ServiceManagerForgetBoundSipPort(hThis);
  const auto start = Qor_ServiceManagerNeighbours().pfnSipAdapterStart;
  if (start == nullptr) {
    Qor_ServiceManagerTraceAbsent("SipAdapter");
    OnSipAdapterStarted(hThis, e_Qor_Status_Success, kAbsentStack);
    return;
  }
  T_Qor_Status status = start(OnSipAdapterStarted, hThis, hThis->currentLine);
  if (Qor_IsFailure(status)) OnSipAdapterStarted(hThis, status, nullptr);
}

void StartRtpAdapter(T_Qor_ServiceManager hThis) {
  hThis->flags |=
      e_Qor_ServiceManagerFlag_RtpAdapterBusy | e_Qor_ServiceManagerFlag_RtpAdapterStarting;
  const auto start = Qor_ServiceManagerNeighbours().pfnRtpAdapterStart;
  if (start == nullptr) {
    Qor_ServiceManagerTraceAbsent("RtpAdapter");
    OnRtpAdapterStarted(hThis, e_Qor_Status_Success, kAbsentStack);
    return;
  }
  T_Qor_Status status = start(OnRtpAdapterStarted, hThis);
  if (Qor_IsFailure(status)) OnRtpAdapterStarted(hThis, status, nullptr);
}

T_Qor_Status AddLineToSipAdapter(T_Qor_ServiceManager hThis) {
  const auto add = Qor_ServiceManagerNeighbours().pfnSipAdapterAddLine;
  if (add == nullptr || hThis->hSipAdapter == kAbsentStack) return e_Qor_Status_Success;
  T_Qor_Status status = add(hThis->hSipAdapter, hThis->currentLine);
  if (Qor_StatusCode(status) == e_Qor_Status_DuplicatedEntry) return e_Qor_Status_Success;
  return Qor_IsFailure(status) ? Qor_StatusMake(Qor_StatusCode(status), 88) : status;
}

// The managers that need a running SIP adapter; an empty slot is skipped.
void CreateSipManagers(T_Qor_ServiceManager hThis) {
  const T_Qor_ServiceManagerNeighbours& n = Qor_ServiceManagerNeighbours();
  if (n.pfnSessionManagerCreate != nullptr) n.pfnSessionManagerCreate(&hThis->hSessionManager);
  if (n.pfnEventManagerCreate != nullptr) n.pfnEventManagerCreate(&hThis->hEventManager);
  if (n.pfnMSManagerCreate != nullptr) n.pfnMSManagerCreate(&hThis->hMSManager);
  hThis->serviceRegSubsId = 0;
  if (Qor_ServiceManagerNeighbours().pfnSubscribeServiceRegistration != nullptr)
    Qor_ServiceManagerSubscribeServiceRegistration(
        hThis, 0, Qor_ServiceManagerOnServiceRegistration, hThis, &hThis->serviceRegSubsId);
}

T_Qor_Status StartStacks(T_Qor_ServiceManager hThis, T_Qor_Status status) {
  if (Qor_IsSuccess(status)) {
    hThis->linkListener.pfnContextEvent = Qor_ServiceManagerOnContextEvent;
    T_Qor_Line hLine = nullptr;
    if (Qor_IsSuccess(Qor_ServiceManagerLineAt(hThis, hThis->currentLine, &hLine)))
      Qor_ServiceManagerListenOn(hThis, static_cast<T_Qor_UInt32>(hLine->linkType));
    hThis->flags &=
        ~(e_Qor_ServiceManagerFlag_CellularLost | e_Qor_ServiceManagerFlag_BearerUnavailable);
    if (hThis->hSipAdapter == nullptr) {
      StartSipAdapter(hThis);
      return e_Qor_Status_Success;
    }
    if (hThis->hRtpAdapter == nullptr) {
      // The start under way registers; after a start that failed, a new one does.
      if ((hThis->flags & e_Qor_ServiceManagerFlag_RtpAdapterStarting) == 0) StartRtpAdapter(hThis);
      return e_Qor_Status_Success;
    }
    status = AddLineToSipAdapter(hThis);
    if (Qor_IsSuccess(status)) status = Qor_ServiceManagerRegisterLine(hThis, hThis->currentLine);
  }
  if (Qor_IsFailure(status)) Qor_ServiceManagerEndOnline(hThis, status);
  return status;
}

// The NAT discovery when a STUN server is configured for an IPv4 local
// address and no sibling line has NAT data; else the stacks at once.
T_Qor_Status DiscoverNat(T_Qor_ServiceManager hThis, T_Qor_Line hLine) {
  T_Qor_UInt32 kind = 0;
  Qor_SocketResolveNumericHost(hLine->hLocalAddress, &kind);
  T_Qor_UInt32 serverLength = 0, altLength = 0;
  if (hLine->hStunServer != nullptr) Qor_StringGetLength(hLine->hStunServer, &serverLength);
  if (hLine->hAltStunServer != nullptr) Qor_StringGetLength(hLine->hAltStunServer, &altLength);
  const auto discover = Qor_ServiceManagerNeighbours().pfnStunDiscoverAsync;
  if (kind != 1 || serverLength + altLength == 0) return StartStacks(hThis, e_Qor_Status_Success);
  T_Qor_Bool copied = 0;
  Qor_ServiceManagerCopyLineNat(hThis, hThis->currentLine, &copied);
  if (copied == 1) return StartStacks(hThis, e_Qor_Status_Success);
  if (discover == nullptr) {
    Qor_ServiceManagerTraceAbsent("NatTraversal");
    return StartStacks(hThis, e_Qor_Status_Success);
  }
  const T_Qor_LineStunServers servers = {hLine->hStunServer, hLine->stunPort, hLine->hAltStunServer,
                                         hLine->altStunPort};
  hThis->flags |= e_Qor_ServiceManagerFlag_NatDiscovering;
  T_Qor_Status status =
      discover(&servers, hLine->hLocalAddress, hLine->sipPort, hThis, OnNatDiscovered);
  if (Qor_IsSuccess(status)) return status;
  // A discovery that cannot even be queued leaves the line without NAT data.
  hThis->flags &= ~e_Qor_ServiceManagerFlag_NatDiscovering;
  return StartStacks(hThis, e_Qor_Status_Success);
}

void FailIpCan(T_Qor_ServiceManager hThis) {
  Qor_ServiceManagerSetRequestStatus(hThis, e_Qor_Status_GprsFailure);
  Qor_ServiceManagerFire(hThis, 1);
  if (hThis->ipCanRetries >= kIpCanRetries) {
    hThis->cause = e_Qor_LineCause_NetworkError;
  } else {
    ++hThis->ipCanRetries;
    Qor_TimerStop(hThis->hTimer);
    Qor_TimerStart(hThis->hTimer, OnRetryTimer, hThis, hThis->ipCanRetryMs);
    hThis->cause = e_Qor_LineCause_IpCanRetry;
  }
  Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Offline);
}

// Without proxy or address the request ends with the line taken down.
T_Qor_Status EndWithoutAddress(T_Qor_ServiceManager hThis, T_Qor_Status status) {
  hThis->cause = e_Qor_LineCause_Failure;
  Qor_ServiceManagerEndOnline(hThis, status);
  return status;
}

T_Qor_Status HopLocated(T_Qor_ServiceManager hThis, T_Qor_UInt32 family) {
  T_Qor_Line hLine = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, hThis->currentLine, &hLine);
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerSelectLineLocalAddress(hThis, hThis->currentLine, family);
  if (Qor_IsFailure(status)) return EndWithoutAddress(hThis, status);
  return DiscoverNat(hThis, hLine);
}

T_Qor_Status IpCanResult(T_Qor_ServiceManager hThis, T_Qor_Status status, T_Qor_UInt16 contextId) {
  T_Qor_Line hLine = nullptr;
  T_Qor_Status found = Qor_ServiceManagerLineAt(hThis, hThis->currentLine, &hLine);
  if (Qor_IsFailure(found)) return found;
  if (Qor_IsSuccess(status)) hLine->bearerContext = static_cast<T_Qor_Int16>(contextId);
  if ((hThis->flags & e_Qor_ServiceManagerFlag_DisablePending) != 0) {
    hThis->cause = e_Qor_LineCause_Failure;
    Qor_ServiceManagerReleaseLineBearer(hThis, static_cast<T_Qor_UInt32>(hLine->linkType),
                                        hThis->currentLine);
    return e_Qor_Status_Success;
  }
  if (Qor_IsFailure(status)) {
    FailIpCan(hThis);
    return e_Qor_Status_Success;
  }
  hThis->ipCanRetries = 0;
  Qor_ServiceManagerListenOn(hThis, static_cast<T_Qor_UInt32>(hLine->linkType));
  status = Qor_ServiceManagerSelectLineProxy(hThis);
  if (Qor_IsFailure(status)) return EndWithoutAddress(hThis, status);
  return Qor_ServiceManagerLocateLineHop(hThis, HopLocated);
}

// The preferred link component, else the other one; 77 when neither serves.
T_Qor_Status ChooseComponent(T_Qor_Line hLine, T_Qor_LinkComponent* phComponent,
                             T_Qor_UInt32* puiContextState) {
  const T_Qor_UInt16 context = static_cast<T_Qor_UInt16>(hLine->bearerContext);
  for (T_Qor_UInt32 pass = 0; pass < 2; ++pass) {
    const T_Qor_UInt32 type = static_cast<T_Qor_UInt32>(hLine->linkType) ^ pass;
    T_Qor_LinkComponent hComponent = nullptr;
    if (Qor_IsFailure(Qor_ServiceManagerLinkComponent(type, &hComponent))) continue;
    T_Qor_UInt32 coverage = 0, state = 0;
    Qor_LinkComponentGetContextInfo(hComponent, context, &state);
    Qor_LinkComponentGetState(hComponent, &coverage);
    const bool usable = pass == 0 ? coverage == 1 && state != 2 : coverage == 1 || state == 2;
    if (usable) {
      hLine->linkType = static_cast<T_Qor_Int32>(type);
      *phComponent = hComponent;
      *puiContextState = state;
      return e_Qor_Status_Success;
    }
  }
  return e_Qor_Status_NoCoverage;
}

T_Qor_Status ActivateBearer(T_Qor_ServiceManager hThis, T_Qor_Line hLine,
                            T_Qor_LinkComponent hComponent) {
  T_Qor_HString hApn = nullptr;
  if (hLine->linkType == e_Qor_LinkType_Cellular)
    Qor_ServiceManagerReadDefault(hThis, e_Qor_Configuration_APNName, &hApn);
  T_Qor_Int8 isNone = 0;
  T_Qor_UInt32 length = 0;
  if (hApn != nullptr) {
    Qor_StringCompareAsciiNoCase(hApn, "none", &isNone);
    Qor_StringGetLength(hApn, &length);
  }
  T_Qor_UInt16 id = 0;
  T_Qor_Status status =
      hApn != nullptr && isNone != 0 && length > 0
          ? Qor_LinkComponentActivateContext(hComponent, nullptr, OnIpCanResult, hThis, hApn, 0, 2,
                                             &id)
          : Qor_LinkComponentActivateDefaultContext(hComponent, OnIpCanResult, hThis, &id);
  Qor_StringDestroy(&hApn);
  return status;
}

T_Qor_Status StartLine(T_Qor_ServiceManager hThis, T_Qor_Line hLine) {
  hThis->linkListener.pfnCoverage = Qor_ServiceManagerOnLinkAvailable;
  Qor_ServiceManagerListenOn(hThis, e_Qor_LinkType_WiFi);
  Qor_ServiceManagerListenOn(hThis, e_Qor_LinkType_Cellular);
  T_Qor_LinkComponent hComponent = nullptr;
  T_Qor_UInt32 contextState = 0;
  T_Qor_Status status = ChooseComponent(hLine, &hComponent, &contextState);
  if (Qor_IsFailure(status)) {
    hThis->flags |= e_Qor_ServiceManagerFlag_BearerUnavailable;
    return status;
  }
  if (contextState == 2) {
    // The bearer is up already: the access network step runs at once.
    status =
        IpCanResult(hThis, e_Qor_Status_Success, static_cast<T_Qor_UInt16>(hLine->bearerContext));
    if (Qor_IsFailure(status)) hThis->cause = e_Qor_LineCause_None;
    return Qor_IsFailure(status) ? T_Qor_Status{e_Qor_Status_UnknownFailure} : status;
  }
  Qor_ServiceManagerListenOn(hThis, static_cast<T_Qor_UInt32>(hLine->linkType));
  T_Qor_UInt16 registered = 0;
  Qor_ServiceManagerGetLineRegisteredPuidCount(hThis, hThis->currentLine, &registered);
  if (registered == 0) {
    hThis->stateStatus = e_Qor_Status_Success;
    Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Registering);
  }
  status = ActivateBearer(hThis, hLine, hComponent);
  if (Qor_StatusCode(status) == e_Qor_Status_NoCoverage)
    hThis->flags |= e_Qor_ServiceManagerFlag_BearerUnavailable;
  return status;
}

// ---- Completions of the neighbours ------------------------------------------------

void OnIpCanResult(T_Qor_UserData user, T_Qor_Status status, T_Qor_UInt16, T_Qor_UInt16 contextId,
                   uintptr_t) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  if (hThis->lineState != e_Qor_LineState_Registering) {
    // The line was taken down while its bearer came up: the bearer goes
    // again instead of signing the line in behind the user's back.
    T_Qor_LinkComponent hComponent = nullptr;
    T_Qor_Line hLine = nullptr;
    if (Qor_IsSuccess(status) &&
        Qor_IsSuccess(Qor_ServiceManagerLineAt(hThis, hThis->currentLine, &hLine, true)) &&
        Qor_IsSuccess(Qor_ServiceManagerLinkComponent(static_cast<T_Qor_UInt32>(hLine->linkType),
                                                      &hComponent)))
      Qor_LinkComponentReleaseContext(hComponent, nullptr, nullptr, contextId);
    return;
  }
  IpCanResult(hThis, status, contextId);
}

void OnNatDiscovered(T_Qor_Status status, T_Qor_UserData user, T_Qor_Int32 natType,
                     T_Qor_HString hMapped, T_Qor_UInt16 mappedPort) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  // The sign-in that asked was taken down meanwhile: nobody waits for this.
  if ((hThis->flags & e_Qor_ServiceManagerFlag_NatDiscovering) == 0) return;
  hThis->flags &= ~e_Qor_ServiceManagerFlag_NatDiscovering;
  T_Qor_Line hLine = nullptr;
  // A failed discovery goes on without NAT data rather than leaving the
  // request open.
  if (Qor_IsSuccess(status) &&
      Qor_IsSuccess(Qor_ServiceManagerLineAt(hThis, hThis->currentLine, &hLine))) {
    hLine->natType = natType;
    hLine->mappedPort = mappedPort;
    Qor_StringDestroy(&hLine->hMappedAddress);
    if (hMapped != nullptr) Qor_StringCreateCopy(hMapped, &hLine->hMappedAddress);
  }
  StartStacks(hThis, e_Qor_Status_Success);
}

void OnSipAdapterStarted(T_Qor_UserData user, T_Qor_Status status, T_Qor_ComponentHandle h) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  hThis->flags &= ~e_Qor_ServiceManagerFlag_SipAdapterBusy;
  if (Qor_IsFailure(status)) {
    const T_Qor_UInt16 code = Qor_StatusCode(status);
    if (code == e_Qor_Status_TransportFailure || code == e_Qor_Status_SipPortUnavailable ||
        code == e_Qor_Status_LocalAddressRefused) {
      hThis->cause = e_Qor_LineCause_TransportFailure;
      // The application hears why with the line state (a port taken by
      // another program, say), not only that the sign-in failed.
      hThis->stateStatus = code;
    }
    Qor_ServiceManagerEndOnline(hThis, status);
    return;
  }
  hThis->hSipAdapter = h;
  if ((hThis->flags & e_Qor_ServiceManagerFlag_StopAfterStart) != 0) {
    hThis->flags &= ~e_Qor_ServiceManagerFlag_StopAfterStart;
    Qor_ServiceManagerTakeLineDown(hThis, hThis->currentLine);
    return;
  }
  if (h == nullptr) return;
  CreateSipManagers(hThis);
  if (hThis->hRtpAdapter != nullptr) {
    Qor_ServiceManagerRegisterLine(hThis, hThis->currentLine);
    return;
  }
  StartRtpAdapter(hThis);
}

void OnLateRtpAdapterStopped(T_Qor_UserData) {}

// An adapter whose line no longer waits for it (the manager is gone, or
// its take-down gave up waiting) would run with nobody to stop it, and the
// next start would find the RTP stack taken.
void StopLateRtpAdapter(T_Qor_Status status, T_Qor_ComponentHandle h) {
  const auto stop = Qor_ServiceManagerNeighbours().pfnRtpAdapterStop;
  if (Qor_IsFailure(status) || h == nullptr || stop == nullptr) return;
  Qor_TraceText(e_Qor_Level_Info, e_Qor_Module_ServiceManager, __LINE__, e_Qor_SmFn_Online,
                "RTP adapter started after its line stopped waiting: stopped");
  stop(&h, OnLateRtpAdapterStopped, nullptr);
}

void OnRtpAdapterStarted(T_Qor_UserData user, T_Qor_Status status, T_Qor_ComponentHandle h) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) {
    StopLateRtpAdapter(status, h);
    return;
  }
  Qor_MutexGuard guard(hThis->hMutex);
  if ((hThis->flags & e_Qor_ServiceManagerFlag_RtpAdapterStarting) == 0) {
    StopLateRtpAdapter(status, h);
    return;
  }
  if (hThis->hRtpStartTimer != nullptr) Qor_TimerStop(hThis->hRtpStartTimer);
  hThis->flags &= ~e_Qor_ServiceManagerFlag_RtpAdapterStarting;
  hThis->hRtpAdapter = Qor_IsSuccess(status) ? h : nullptr;
  if ((hThis->flags & e_Qor_ServiceManagerFlag_RtpStopAfterStart) != 0) {
    // The request ended while the adapter started: nobody asked for the
    // registration any more. The take-down stops the adapter, at once when
    // it already waits for this result.
    const bool waiting = (hThis->flags & e_Qor_ServiceManagerFlag_RtpStopWaiting) != 0;
    hThis->flags &= ~kRtpStartFlags;
    if (waiting) Qor_ServiceManagerStopRtpAdapter(hThis);
    return;
  }
  hThis->flags &= ~e_Qor_ServiceManagerFlag_RtpAdapterBusy;
  // Registration goes on without an RTP adapter. A registration step that
  // fails here ends the request instead of leaving it open.
  status = AddLineToSipAdapter(hThis);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerRegisterLine(hThis, hThis->currentLine);
  if (Qor_IsFailure(status)) Qor_ServiceManagerEndOnline(hThis, status);
}

T_Qor_Status StartRegistration(T_Qor_ServiceManager hThis, T_Qor_HString hPuid, T_Qor_HString hTags,
                               T_Qor_RegistrationResult fn) {
  const auto reg = Qor_ServiceManagerNeighbours().pfnRegisterPUID;
  if (reg == nullptr) {
    Qor_ServiceManagerTraceAbsent("RegProvider");
    fn(hThis, hPuid, hTags, e_Qor_Status_Success);
    return e_Qor_Status_Success;
  }
  return reg(hThis->hRegProvider, hPuid, hTags, fn, hThis);
}

// Starts the registrations of the line's identities from an index on, in
// order; with bFirstOnly it stops at the first that starts. Each start that
// fails takes one off the pending count. Answers whether one started.
bool RegisterFrom(T_Qor_ServiceManager hThis, T_Qor_Line hLine, T_Qor_UInt32 first, bool bFirstOnly,
                  T_Qor_RegistrationResult fn) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hLine->hPuids, &count);
  bool started = false;
  for (T_Qor_UInt32 i = first; i < count && !(bFirstOnly && started); ++i) {
    T_Qor_PuidEntry* pEntry = Qor_ServiceManagerPuidAt(hLine, i);
    if (i == 0 && hLine->ietf == 0) {
      Qor_StringDestroy(&hThis->hIdentity);
      Qor_StringCreateCopy(pEntry->hPuid, &hThis->hIdentity);
    }
    T_Qor_HString hTags = nullptr;
    if (hLine->hFeatureTags != nullptr) Qor_StringCreateCopy(hLine->hFeatureTags, &hTags);
    const T_Qor_Status status = StartRegistration(hThis, pEntry->hPuid, hTags, fn);
    Qor_StringDestroy(&hTags);
    if (Qor_IsSuccess(status)) {
      started = true;
      if (bFirstOnly) hLine->status = e_Qor_LineStatus_Registering;
    } else {
      --hLine->pending;
    }
  }
  return started;
}

T_Qor_Int32 IndexOf(T_Qor_ServiceManager hThis, T_Qor_HString hPuid, T_Qor_Line* phLine) {
  T_Qor_UInt8 line = 0;
  T_Qor_Int32 index = -1, state = 0;
  if (Qor_IsFailure(Qor_ServiceManagerFindLinePuid(hThis, hPuid, &line, &index, &state)) ||
      Qor_IsFailure(Qor_ServiceManagerLineAt(hThis, line, phLine, true)))
    return -2;
  return index;
}

void SubscribeDeregistration(T_Qor_ServiceManager hThis, T_Qor_PuidEntry* pEntry) {
  pEntry->state = 0;
  Qor_ServiceManagerWatchPuid(hThis, pEntry);
}

void KeepRegisteredDomain(T_Qor_Line hLine, T_Qor_HString hPuid) {
  // The host of "sip:user@host;params": between '@' and the first ';', '>' or ':'.
  char text[512] = {};
  T_Qor_UInt32 size = 0;
  Qor_StringGetAsciiSize(hPuid, &size);
  if (size >= sizeof(text) || Qor_IsFailure(Qor_StringConvertStringToAsciiQuiet(hPuid, text)))
    return;
  const char* pAt = std::strchr(text, '@');
  if (pAt == nullptr) return;
  const size_t length = std::strcspn(pAt + 1, ";>:?");
  std::string host(pAt + 1, length);
  Qor_StringDestroy(&hLine->hHomeDomainName);
  Qor_StringCreateFromAscii(host.c_str(), &hLine->hHomeDomainName);
}

void EndRegistration(T_Qor_ServiceManager hThis, T_Qor_Line hLine, T_Qor_Status status) {
  Qor_ServiceManagerSetLineStatus(hThis, hLine->lineNumber, e_Qor_LineStatus_NotRegistered);
  Qor_ServiceManagerEndOnline(hThis, status);
}

void OnStoppedForRestart(T_Qor_UserData user) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  hThis->flags &= ~e_Qor_ServiceManagerFlag_SipAdapterBusy;
  StartStacks(hThis, e_Qor_Status_Success);
}

void FirstPuidRegistered(T_Qor_ServiceManager hThis, T_Qor_HString hPuid, T_Qor_Status status) {
  T_Qor_Line hLine = nullptr;
  const T_Qor_Int32 index = IndexOf(hThis, hPuid, &hLine);
  if (index < 0) return;
  Qor_ServiceManagerSetRequestStatus(hThis, status);
  hThis->stateStatus = status;
  --hLine->pending;
  if ((hThis->flags &
       (e_Qor_ServiceManagerFlag_DisablePending | e_Qor_ServiceManagerFlag_CellularLost)) != 0) {
    Qor_ServiceManagerFire(hThis, 0);
    hThis->idle = 1;
    EndRegistration(hThis, hLine, e_Qor_Status_NetworkError);
    return;
  }
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hLine->hPuids, &count);
  if (Qor_IsSuccess(status)) {
    SubscribeDeregistration(hThis,
                            Qor_ServiceManagerPuidAt(hLine, static_cast<T_Qor_UInt32>(index)));
    if (static_cast<T_Qor_UInt32>(index) + 1 < count)
      RegisterFrom(hThis, hLine, static_cast<T_Qor_UInt32>(index) + 1, false, OnPuidRegistered);
    if (hLine->pending <= 0) Qor_ServiceManagerSetLineStatus(hThis, hLine->lineNumber, 0);
    KeepRegisteredDomain(hLine, hPuid);
    Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Online);
    hThis->autoLoginRetries = 0;
    hThis->lastSignInStatus = e_Qor_Status_Success;
    Qor_ServiceManagerFire(hThis, 0);
    hThis->idle = 1;
    Qor_ServiceManagerStartProviders(hThis, e_Qor_Status_Success);
    return;
  }
  const T_Qor_Int32 code = Qor_StatusCode(status);
  if (code == e_Qor_Status_NetworkError || code == e_Qor_Status_DnsFailure) {
    Qor_ServiceManagerSetLineStatus(hThis, hLine->lineNumber, e_Qor_LineStatus_NotRegistered);
    if (Qor_ServiceManagerRestartStacksOnIpv4(hThis, hLine)) return;
  }
  if (code != e_Qor_Status_UserForbidden && code != e_Qor_Status_NetworkError &&
      code != e_Qor_Status_DnsFailure && static_cast<T_Qor_UInt32>(index) + 1 < count &&
      RegisterFrom(hThis, hLine, static_cast<T_Qor_UInt32>(index) + 1, true, OnFirstPuidRegistered))
    return;
  // No further identity starts: the request ends with this status.
  EndRegistration(hThis, hLine, status);
}

void OnFirstPuidRegistered(T_Qor_UserData user, T_Qor_HString hPuid, T_Qor_HString,
                           T_Qor_Status status) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr || hPuid == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  FirstPuidRegistered(hThis, hPuid, status);
}

void OnPuidRegistered(T_Qor_UserData user, T_Qor_HString hPuid, T_Qor_HString hTags,
                      T_Qor_Status status) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr || hPuid == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  T_Qor_Line hLine = nullptr;
  const T_Qor_Int32 index = IndexOf(hThis, hPuid, &hLine);
  if (index < 0) return;
  const bool failed = Qor_IsFailure(status) || (hThis->flags & (0x10u | 0x800u | 0x3u)) != 0;
  --hLine->pending;
  Qor_StringDestroy(&hLine->hFeatureTags);
  if (hTags != nullptr) Qor_StringCreateCopy(hTags, &hLine->hFeatureTags);
  if (hLine->pending <= 0) Qor_ServiceManagerSetLineStatus(hThis, hLine->lineNumber, 0);
  if (failed) return;
  SubscribeDeregistration(hThis, Qor_ServiceManagerPuidAt(hLine, static_cast<T_Qor_UInt32>(index)));
  Qor_ServiceManagerFire(hThis, 0);
}

}  // namespace

// Ends an online request that cannot go on: the line is taken down through
// the registration-lost step and the request completes with the status.
void Qor_ServiceManagerEndOnline(T_Qor_ServiceManager hThis, T_Qor_Status status) {
  Qor_ServiceManagerSetRequestStatus(hThis, status);
  // A start under way stays busy: the take-down waits for its adapter.
  if (hThis->hRtpAdapter == nullptr &&
      (hThis->flags & e_Qor_ServiceManagerFlag_RtpAdapterStarting) == 0)
    hThis->flags &= ~e_Qor_ServiceManagerFlag_RtpAdapterBusy;
  if (hThis->hSipAdapter == nullptr) hThis->flags &= ~e_Qor_ServiceManagerFlag_SipAdapterBusy;
  Qor_ServiceManagerOnLineRegistrationLost(hThis, hThis->currentLine);
  Qor_ServiceManagerFire(hThis, 0);
  hThis->idle = 1;
}

namespace {

// Every sign-in of the account's line, the user's and the automatic ones
// alike, needs the account (emergency service goes without): when it is
// incomplete nothing is sent, and the line is Offline with the status that
// names what is missing.
T_Qor_Status CheckAccountOf(T_Qor_ServiceManager hThis, T_Qor_UInt8 line, T_Qor_Line hLine) {
  if (line != 0 || (hThis->flags & e_Qor_ServiceManagerFlag_EmergencyOnly) != 0)
    return e_Qor_Status_Success;
  const T_Qor_Status status = Qor_ServiceManagerCheckAccount(hThis, hLine);
  if (Qor_IsSuccess(status)) return status;
  hThis->stateStatus = status;
  hThis->cause = e_Qor_LineCause_Failure;
  Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Offline);
  return status;
}

}  // namespace

T_Qor_Status Qor_ServiceManagerStartLine(T_Qor_ServiceManager hThis, T_Qor_UInt8 line) {
  T_Qor_Line hLine = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, line, &hLine);
  if (Qor_IsSuccess(status)) {
    status = CheckAccountOf(hThis, line, hLine);
    if (Qor_IsFailure(status)) return status;
  }
  if (Qor_IsSuccess(status)) status = StartLine(hThis, hLine);
  if (Qor_IsFailure(status) && (hThis->flags & e_Qor_ServiceManagerFlag_BearerUnavailable) != 0) {
    hThis->cause = e_Qor_LineCause_NetworkError;
    Qor_ServiceManagerSetLineState(hThis, e_Qor_LineState_Offline);
  }
  return status;
}

T_Qor_Status Qor_ServiceManagerRegisterLine(T_Qor_ServiceManager hThis, T_Qor_UInt8 line) {
  if ((hThis->flags & e_Qor_ServiceManagerFlag_EmergencyOnly) != 0)
    return Qor_ServiceManagerRegisterEmergency(hThis);
  T_Qor_Line hLine = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, line, &hLine);
  if (Qor_IsFailure(status)) return status;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hLine->hPuids, &count);
  if (count == 0) return SM_FAIL(e_Qor_SmFn_Online, e_Qor_Status_UnknownFailure);
  hLine->pending = static_cast<T_Qor_Int32>(count);
  // Pending counts every identity; the others start once the first registered.
  if (!RegisterFrom(hThis, hLine, 0, true, OnFirstPuidRegistered) || hLine->pending == 0)
    return SM_FAIL(e_Qor_SmFn_Online, e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

namespace {

// A start that never reports must not hold the line's take-down (a sign-out,
// a destroy) for ever: the stop goes on without it, and the adapter it
// gives later is stopped on arrival.
void OnRtpStartWaitOver(T_Qor_UserData user, T_Qor_Status) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  if ((hThis->flags & e_Qor_ServiceManagerFlag_RtpStopWaiting) == 0) return;
  hThis->flags &= ~kRtpStartFlags;
  Qor_TraceText(e_Qor_Level_Info, e_Qor_Module_ServiceManager, __LINE__, e_Qor_SmFn_Offline,
                "RTP adapter start did not report: the line goes down without it");
  Qor_ServiceManagerStopRtpAdapter(hThis);
}

}  // namespace

bool Qor_ServiceManagerAwaitRtpStart(T_Qor_ServiceManager hThis) {
  if ((hThis->flags & e_Qor_ServiceManagerFlag_RtpAdapterStarting) == 0) return false;
  if (hThis->hRtpStartTimer == nullptr) Qor_TimerCreate(&hThis->hRtpStartTimer);
  if (hThis->hRtpStartTimer != nullptr) Qor_TimerStop(hThis->hRtpStartTimer);
  if (hThis->hRtpStartTimer == nullptr ||
      Qor_IsFailure(Qor_TimerStart(hThis->hRtpStartTimer, OnRtpStartWaitOver, hThis,
                                   hThis->rtpStartWaitMs))) {
    // No timer to bound the wait: the stop goes on at once.
    hThis->flags &= ~kRtpStartFlags;
    return false;
  }
  hThis->flags |=
      e_Qor_ServiceManagerFlag_RtpStopAfterStart | e_Qor_ServiceManagerFlag_RtpStopWaiting;
  return true;
}

T_Qor_Status Qor_ServiceManagerStartLineStacks(T_Qor_ServiceManager hThis) {
  return StartStacks(hThis, e_Qor_Status_Success);
}

bool Qor_ServiceManagerRestartStacksOnIpv4(T_Qor_ServiceManager hThis, T_Qor_Line hLine) {
  T_Qor_UInt32 support = 0, kind = 0;
  Qor_SocketQueryIpSupport(&support);
  Qor_SocketResolveNumericHost(hLine->hLocalAddress, &kind);
  if (support != e_Qor_IpSupport_Both || kind != 2) return false;
  T_Qor_LinkComponent hComponent = nullptr;
  T_Qor_HString hIpv4 = nullptr, hIpv6 = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerLinkComponent(static_cast<T_Qor_UInt32>(hLine->linkType),
                                                    &hComponent)))
    Qor_LinkMonitorGetLocalAddresses(hComponent, 0, &hIpv4, &hIpv6);
  Qor_StringDestroy(&hIpv6);
  // Without an IPv4 address there is nothing else to try: the sign-in ends.
  if (hIpv4 == nullptr) return false;
  Qor_StringDestroy(&hLine->hLocalAddress);
  hLine->hLocalAddress = hIpv4;
  const auto stop = Qor_ServiceManagerNeighbours().pfnSipAdapterStop;
  if (hThis->hSipAdapter == nullptr || hThis->hSipAdapter == kAbsentStack || stop == nullptr) {
    hThis->hSipAdapter = nullptr;
    StartStacks(hThis, e_Qor_Status_Success);
    return true;
  }
  // The managers on the old stack go with it; its start creates them again.
  Qor_ServiceManagerDestroySipManagers(hThis);
  if (hThis->serviceRegSubsId != 0) {
    Qor_ServiceManagerUnsubscribeServiceRegistration(hThis, hThis->serviceRegSubsId);
    hThis->serviceRegSubsId = 0;
  }
  hThis->flags |= e_Qor_ServiceManagerFlag_SipAdapterBusy;
  stop(&hThis->hSipAdapter, OnStoppedForRestart, hThis);
  hThis->hSipAdapter = nullptr;
  return true;
}

T_Qor_Status Qor_ServiceManagerSwitchToOnline(T_Qor_ServiceManager hManager,
                                              T_Qor_RequestCompletion fn, T_Qor_UserData user) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_Online);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  T_Qor_Line hLine = nullptr;
  status = Qor_ServiceManagerLineAt(hManager, 0, &hLine, true);
  if (Qor_IsSuccess(status) &&
      (hLine->status == e_Qor_LineStatus_Registered || hLine->status == e_Qor_LineStatus_Emergency))
    status = e_Qor_Status_NotAllowedOnLine;
  else if (Qor_IsSuccess(status) && hManager->lineState == e_Qor_LineState_Disabled)
    status = e_Qor_Status_IllegalState;
  else if (Qor_IsSuccess(status) && hManager->lineState != e_Qor_LineState_Offline)
    status = e_Qor_Status_IllegalState;  // a request under way keeps its own completion
  if (Qor_IsFailure(status)) {
    // Refused requests change nothing; the caller learns the refusal here.
    if (fn != nullptr) fn(user, status);
    return status;
  }
  hManager->completions[e_Qor_CompletionSlot_Request] = {fn, user, e_Qor_Status_Success};
  Qor_TimerStop(hManager->hTimer);
  hManager->retryDueMs = 0;
  hManager->ipCanRetries = 0;
  hManager->autoLoginRetries = 0;
  hManager->cause = e_Qor_LineCause_UserOnline;
  // The user wants the line up again, after an earlier sign-out too: a
  // failure that may pass is tried again by itself until it is.
  hManager->flags = (hManager->flags | e_Qor_ServiceManagerFlag_UserOnline) &
                    ~e_Qor_ServiceManagerFlag_UserOffline;
  hManager->currentLine = 0;
  // The user's sign-in takes the account as the configuration holds it
  // now: a change notice is delivered later, on the core's thread, and a
  // sign-in that the saving program asks for at once would come before it.
  status = Qor_ServiceManagerReloadLine(hManager, 0);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerStartLine(hManager, 0);
  if (Qor_IsFailure(status)) {
    hManager->idle = 1;
    Qor_ServiceManagerSetRequestStatus(hManager, status);
    Qor_ServiceManagerFire(hManager, 0);
    Qor_ServiceManagerRetryRefusedStart(hManager, status);
  }
  return status;
}

namespace {

// The checks that follow each provider step: a pending disable takes the
// line down (cause 5 or 6), and so do a lost bearer (16) and a failed step
// (cause 1). Answers whether the line goes on.
bool ProviderStepGoesOn(T_Qor_ServiceManager hThis, T_Qor_Status status) {
  if (Qor_IsSuccess(status) && (hThis->flags & e_Qor_ServiceManagerFlag_DisablePending) != 0) {
    hThis->cause = (hThis->flags & e_Qor_ServiceManagerFlag_ReenablePending) != 0
                       ? e_Qor_LineCause_Restart
                       : e_Qor_LineCause_Disabled;
    Qor_ServiceManagerGoOffline(hThis);
    return false;
  }
  if (Qor_IsSuccess(status) && (hThis->flags & e_Qor_ServiceManagerFlag_CellularLost) != 0)
    status = e_Qor_Status_NetworkError;
  if (Qor_IsSuccess(status)) return true;
  Qor_ServiceManagerSetRequestStatus(hThis, status);
  hThis->cause = e_Qor_LineCause_Failure;
  Qor_ServiceManagerGoOffline(hThis);
  return false;
}

// The messaging provider's start result (provider operation 2), on the
// provider's thread. A failed start leaves the line Online with the
// provider idle (state 2); the line goes down only for the reasons above,
// or when no identity of it is registered any more.
void OnProviderStarted(T_Qor_UserData user, T_Qor_Status status, T_Qor_Int32 kind) {
  const T_Qor_ServiceManager hThis = static_cast<T_Qor_ServiceManager>(user);
  if (hThis == nullptr || hThis != Qor_ServiceManagerInstance()) {
    SM_FAIL(e_Qor_SmFn_Online, e_Qor_Status_InvalidHandle);
    return;
  }
  if (kind != e_Qor_ProviderKind_MessagingManager) {
    SM_FAIL(e_Qor_SmFn_Online, e_Qor_Status_OutOfBounds);
    return;
  }
  Qor_MutexGuard guard(hThis->hMutex);
  if (hThis->hProvider == nullptr) return;
  const T_Qor_Int32 state = Qor_IsSuccess(status) ? 5 : 2;
  Qor_ServiceManagerSetServiceState(hThis, kind, state);
  Qor_ServiceManagerSetProviderState(hThis->hProvider, state);
  if (!ProviderStepGoesOn(hThis, e_Qor_Status_Success)) return;
  T_Qor_UInt16 registered = 0;
  Qor_ServiceManagerGetLineRegisteredPuidCount(hThis, hThis->currentLine, &registered);
  if (registered == 0) ProviderStepGoesOn(hThis, e_Qor_Status_UnknownFailure);
}

}  // namespace

T_Qor_Status Qor_ServiceManagerStartProviders(T_Qor_ServiceManager hThis, T_Qor_Status status) {
  if ((hThis->flags &
       (e_Qor_ServiceManagerFlag_SipAdapterBusy | e_Qor_ServiceManagerFlag_RtpAdapterBusy)) != 0)
    return e_Qor_Status_Success;  // the stack operation under way continues the line
  if (!ProviderStepGoesOn(hThis, status)) return e_Qor_Status_Success;
  // The messaging provider starts once the line is Online; its result comes
  // later through its completion (a start that cannot begin is that result).
  if (hThis->hProvider != nullptr && hThis->hProvider->state == 2) {
    Qor_ServiceManagerSetServiceState(hThis, e_Qor_ProviderKind_MessagingManager, 4);
    status = Qor_ServiceProviderCallOperation2(hThis->hProvider,
                                               OnProviderStarted, hThis);
    if (Qor_IsFailure(status))
      OnProviderStarted(hThis, status, e_Qor_ProviderKind_MessagingManager);
  }
  Qor_ServiceManagerFire(hThis, 0);
  return e_Qor_Status_Success;
}

void Qor_ServiceManagerOnServiceRegistration(T_Qor_UserData user, T_Qor_HString hPuid) {
  T_Qor_ServiceManager hThis = Qor_ServiceManagerFromUser(user);
  if (hThis == nullptr || hPuid == nullptr) return;
  Qor_MutexGuard guard(hThis->hMutex);
  T_Qor_Line hLine = nullptr;
  const T_Qor_Int32 index = IndexOf(hThis, hPuid, &hLine);
  if (index >= 0 && Qor_ServiceManagerPuidAt(hLine, static_cast<T_Qor_UInt32>(index))->state != 0)
    SubscribeDeregistration(hThis,
                            Qor_ServiceManagerPuidAt(hLine, static_cast<T_Qor_UInt32>(index)));
  if (index != -2 || Qor_IsFailure(Qor_ServiceManagerLineAt(hThis, 0, &hLine))) return;
  // An identity the network registered for the line that it did not list,
  // with the expiry of its registration.
  T_Qor_PuidEntry* pEntry = nullptr;
  if (Qor_IsFailure(Qor_AllocT(sizeof(T_Qor_PuidEntry), &pEntry))) return;
  Qor_StringCreateCopy(hPuid, &pEntry->hPuid);
  const auto expires = Qor_ServiceManagerNeighbours().pfnGetPUIDExpires;
  T_Qor_UInt32 seconds = 0;
  if (expires == nullptr || Qor_IsFailure(expires(hThis->hRegProvider, hPuid, &seconds)))
    seconds = 0;
  pEntry->expiry = static_cast<T_Qor_Int32>(seconds > 0x7FFFFFFFu ? 0x7FFFFFFFu : seconds);
  if (Qor_IsFailure(Qor_VectorAddItem(hLine->hPuids, pEntry))) {
    Qor_StringDestroy(&pEntry->hPuid);
    Qor_Free(&pEntry);
    return;
  }
  SubscribeDeregistration(hThis, pEntry);
}
