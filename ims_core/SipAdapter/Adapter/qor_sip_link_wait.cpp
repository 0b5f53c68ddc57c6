// The link-wait list: calls, subscriptions and register clients that must
// send while the access network is down wait here. An entry fires as soon
// as the link is up, or with a time-out when its deadline passes first. The
// list is evaluated on the timer worker (or the link component's thread)
// under the ServiceManager mutex, then the adapter lock.
#include <algorithm>
#include <limits>

#include "qor_datetime.h"
#include "qor_line.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter_private.h"

namespace {

T_Qor_UInt16 g_usLastId = 0;  // one process-wide counter, incremented before use

T_Qor_UInt64 MonotonicMs() {
  T_Qor_UInt64 uiMs = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&uiMs);
  return uiMs;
}

T_Qor_Bool LinkComponentUp(T_Qor_UserData pUser) {
  T_Qor_UInt32 uiCoverage = 0;
  auto hLink = static_cast<T_Qor_LinkComponent>(pUser);
  return hLink != nullptr && Qor_IsSuccess(Qor_LinkComponentGetState(hLink, &uiCoverage)) &&
         uiCoverage != 0;
}

// The link component of the line's preferred access network: 0 and 1 as
// they are, anything else as 2.
T_Qor_LinkComponent LineLinkComponent(T_Qor_UInt8 ucLine) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_LinkMonitor hMonitor = nullptr;
  T_Qor_Int32 iIpCan = 0;
  T_Qor_LinkComponent hLink = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerGetHandle(&hManager)) ||
      Qor_IsFailure(Qor_ServiceManagerGetLinkMonitor(hManager, &hMonitor)) || hMonitor == nullptr ||
      Qor_IsFailure(Qor_ServiceManagerGetLinePreferredIpCan(hManager, ucLine, &iIpCan)))
    return nullptr;
  T_Qor_UInt32 uiType = iIpCan == 0 || iIpCan == 1 ? static_cast<T_Qor_UInt32>(iIpCan) : 2;
  return Qor_IsSuccess(Qor_LinkMonitorGetComponent(hMonitor, &hLink, uiType)) ? hLink : nullptr;
}

void Arm(T_Qor_SipLinkWait& list, T_Qor_UInt32 uiMs, T_Qor_HSipAdapter hSipAdapter) {
  Qor_TimerStop(list.hTimer);
  list.uiArmedAtMs = list.fnClock();
  list.bArmed =
      Qor_IsSuccess(Qor_TimerStart(list.hTimer, Qor_SipTimerListOnTimer, hSipAdapter, uiMs));
}

bool Fires(const T_Qor_SipLinkWaitEntry& entry, bool bLinkUp) {
  return bLinkUp || entry.iDeadlineMs <= 0;
}

// One pass over the entries: the elapsed time counts against every
// deadline; entries whose moment has come fire (and leave the list before
// their callback, which may add or remove entries, and which runs without
// the adapter lock); the timer is armed for the nearest remaining deadline.
void Evaluate(T_Qor_HSipAdapter hSipAdapter) {
  T_Qor_SipLinkWait& list = hSipAdapter->linkWait;
  Qor_SipAdapterLock(hSipAdapter);
  T_Qor_UInt64 uiElapsed = list.bArmed ? list.fnClock() - list.uiArmedAtMs : 0;
  T_Qor_Int32 iElapsed = static_cast<T_Qor_Int32>(
      std::min<T_Qor_UInt64>(uiElapsed, std::numeric_limits<T_Qor_Int32>::max()));
  bool bLinkUp = list.fnLinkUp(list.pLinkUser) != 0;
  for (T_Qor_SipLinkWaitEntry& entry : list.entries) {
    entry.iFirstDelayMs -= iElapsed;
    entry.iDeadlineMs = entry.iDeadlineMs > std::numeric_limits<T_Qor_Int32>::min() + iElapsed
                            ? entry.iDeadlineMs - iElapsed
                            : std::numeric_limits<T_Qor_Int32>::min();
  }
  for (size_t i = list.entries.size(); i-- > 0;) {
    if (i >= list.entries.size() || !Fires(list.entries[i], bLinkUp)) continue;
    T_Qor_SipLinkWaitEntry entry = list.entries[i];
    list.entries.erase(list.entries.begin() + static_cast<std::ptrdiff_t>(i));
    Qor_TraceMessageValue(e_Qor_Level_Detail, kQorSipAdapterModule, __LINE__,
                          e_Qor_SipAdapterFn_TimerList, 0, entry.usId);
    Qor_SipAdapterLockReleased released(hSipAdapter);
    if (bLinkUp)
      entry.fnCallback(entry.pUserData, e_Qor_Status_Success, 0);
    else
      entry.fnCallback(entry.pUserData, e_Qor_Status_Timeout, 1);
  }
  if (list.entries.empty()) {
    Qor_TimerStop(list.hTimer);
    list.bArmed = 0;
  } else {
    auto nearest = std::min_element(
        list.entries.begin(), list.entries.end(),
        [](const auto& a, const auto& b) { return a.iDeadlineMs < b.iDeadlineMs; });
    Arm(list, static_cast<T_Qor_UInt32>(std::max(nearest->iDeadlineMs, 0)), hSipAdapter);
  }
  Qor_SipAdapterUnlock(hSipAdapter);
}

// Every change is evaluated a moment later on the timer worker.
void ArmEvaluation(T_Qor_HSipAdapter hSipAdapter) {
  T_Qor_SipLinkWait& list = hSipAdapter->linkWait;
  if (list.bArmed) {
    // Time already spent counts: evaluate from the moment it was armed.
    Qor_TimerStop(list.hTimer);
    list.bArmed =
        Qor_IsSuccess(Qor_TimerStart(list.hTimer, Qor_SipTimerListOnTimer, hSipAdapter, 0));
    return;
  }
  Arm(list, 0, hSipAdapter);
}

// Takes the ServiceManager mutex around one evaluation.
void EvaluateUnderManager(T_Qor_HSipAdapter hSipAdapter) {
  if (hSipAdapter == nullptr) {
    Qor_TraceText(e_Qor_Level_Info, kQorSipAdapterModule, __LINE__, e_Qor_SipAdapterFn_TimerList,
                  "no adapter");
    return;
  }
  const T_Qor_Mutex hMutex = Qor_ServiceManagerCurrentMutex();
  if (hMutex != nullptr && Qor_IsFailure(Qor_MutexLock(hMutex)))
    Qor_SipAdapterFatal(e_Qor_SipAdapterFn_TimerList, e_Qor_Status_UnknownFailure);
  Evaluate(hSipAdapter);
  if (hMutex != nullptr && Qor_IsFailure(Qor_MutexUnlock(hMutex)))
    Qor_SipAdapterFatal(e_Qor_SipAdapterFn_TimerList, e_Qor_Status_UnknownFailure);
}

}  // namespace

T_Qor_Status Qor_SipTimerListCreate(T_Qor_HSipAdapter hSipAdapter) {
  T_Qor_SipLinkWait& list = hSipAdapter->linkWait;
  list.fnClock = MonotonicMs;
  list.fnLinkUp = LinkComponentUp;
  T_Qor_Status status = Qor_TimerCreate(&list.hTimer);
  if (Qor_IsFailure(status)) return status;
  list.hLink = LineLinkComponent(hSipAdapter->ucLineIndex);
  list.pLinkUser = list.hLink;
  if (list.hLink == nullptr) return e_Qor_Status_Success;
  const T_Qor_LinkListener listener{nullptr, nullptr, Qor_SipTimerListOnLinkChange, nullptr};
  status =
      Qor_LinkComponentRegisterListener(list.hLink, &listener, hSipAdapter, &list.usListenerId);
  list.bListenerRegistered = Qor_IsSuccess(status);
  return status;
}

void Qor_SipTimerListDestroy(T_Qor_HSipAdapter hSipAdapter) {
  T_Qor_SipLinkWait& list = hSipAdapter->linkWait;
  Qor_SipAdapterLock(hSipAdapter);
  list.entries.clear();
  Qor_SipAdapterUnlock(hSipAdapter);
  Qor_TimerDestroy(&list.hTimer);
  if (list.bListenerRegistered) Qor_LinkComponentUnregisterListener(list.hLink, list.usListenerId);
  list.bListenerRegistered = 0;
}

void Qor_SipTimerListUseSources(T_Qor_HSipAdapter hSipAdapter, T_Qor_SipLinkUpFn fnLinkUp,
                                T_Qor_UserData pLinkUser, T_Qor_SipClockFn fnClock) {
  hSipAdapter->linkWait.fnLinkUp = fnLinkUp;
  hSipAdapter->linkWait.pLinkUser = pLinkUser;
  hSipAdapter->linkWait.fnClock = fnClock;
}

void Qor_SipTimerListOnTimer(T_Qor_UserData pUser, T_Qor_Status) {
  EvaluateUnderManager(static_cast<T_Qor_HSipAdapter>(pUser));
}

void Qor_SipTimerListOnLinkChange(T_Qor_UserData pUser, T_Qor_UInt32, T_Qor_UInt32) {
  EvaluateUnderManager(static_cast<T_Qor_HSipAdapter>(pUser));
}

T_Qor_Status Qor_SipTimerListAdd(T_Qor_HSipAdapter hSipAdapter, T_Qor_SipLinkWaitFn fnCallback,
                                 T_Qor_UserData pUserData, T_Qor_Int32 iFirstDelayMs,
                                 T_Qor_Int32 iDelayMs, T_Qor_UInt16* pusId) {
  if (hSipAdapter == nullptr || fnCallback == nullptr || pusId == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_TimerList, e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLock(hSipAdapter);
  *pusId = ++g_usLastId;
  hSipAdapter->linkWait.entries.push_back({*pusId, fnCallback, iFirstDelayMs, iDelayMs, pUserData});
  Qor_TraceMessageValue(e_Qor_Level_Detail, kQorSipAdapterModule, __LINE__,
                        e_Qor_SipAdapterFn_TimerList, 1, *pusId);
  ArmEvaluation(hSipAdapter);
  Qor_SipAdapterUnlock(hSipAdapter);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipTimerListRemove(T_Qor_HSipAdapter hSipAdapter, T_Qor_UInt16 usId) {
  if (hSipAdapter == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_TimerList, e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLock(hSipAdapter);
  auto& entries = hSipAdapter->linkWait.entries;
  auto it = std::find_if(entries.begin(), entries.end(),
                         [usId](const auto& e) { return e.usId == usId; });
  T_Qor_Status status = e_Qor_Status_NotFound;
  if (it != entries.end()) {
    entries.erase(it);
    ArmEvaluation(hSipAdapter);
    status = e_Qor_Status_Success;
  }
  Qor_SipAdapterUnlock(hSipAdapter);
  return status;
}

T_Qor_Status Qor_SipAdapterIsLinkDown(T_Qor_HSipAdapter hSipAdapter, T_Qor_Bool* pbDown) {
  if (hSipAdapter == nullptr || pbDown == nullptr)
    return QOR_SIPA_FAIL(e_Qor_SipAdapterFn_LinkDown, e_Qor_Status_InvalidHandle);
  Qor_SipAdapterLock(hSipAdapter);
  const T_Qor_SipLinkWait& list = hSipAdapter->linkWait;
  *pbDown = list.fnLinkUp(list.pLinkUser) ? 0 : 1;
  Qor_SipAdapterUnlock(hSipAdapter);
  return e_Qor_Status_Success;
}
