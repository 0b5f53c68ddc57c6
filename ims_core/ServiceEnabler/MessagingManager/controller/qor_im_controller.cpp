// The controller record: creation into the ServiceManager's provider slot,
// its state machine, its listeners and the questions others ask it.
#include <algorithm>
#include <atomic>

#include "qor_deferred.h"
#include "qor_im_controller_private.h"
#include "qor_status.h"
#include "qor_string.h"

namespace {

// Keeps the messaging controller's record from its creation in the ServiceManager's provider slot
// to its release, and answers questions from it. The record borrows the ServiceManager's mutex,
// under which the state is read and changed. A state change is checked against kAllowed, stored,
// and then posted to the listener container, from which DeliverState passes it to a listener's
// callback. Shut-down takes the record offline and disables it before freeing it. The page-mode
// hooks and the large sender are process-wide and do not belong to a record.
enum Function : T_Qor_UInt16 {
  // The values after this one count on from 40, so fnState is 41 and fnConfiguration 45; a new
  // entry in the middle would renumber those below it in the traces.
  fnCreate = 40,
  fnState,
  fnListener,
  fnServiceState,
  fnKind,
  fnConfiguration,
};

// Indexed by the state's number, in the same order as the rows of kAllowed. The array takes its
// size from its entries, so kStateCount has to be changed by hand along with it.
constexpr const char* kStateNames[] = {
    "Disabled",           "Offline",           "Online",
    "Emergency",          "Suspended",         "SuspendedToOffline",
    "DisabledToOffline",  "OfflineToOnline",   "OnlineToOffline",
    "OnlineToEmergency",  "EmergencyToOnline", "OfflineToEmergency",
    "EmergencyToOffline", "SuspendPOCAlerts"};
constexpr T_Qor_Int32 kStateCount = 14;

// The changes each state allows, as a bit mask of target states.
constexpr T_Qor_UInt32 Bits(std::initializer_list<T_Qor_Int32> states) {
  T_Qor_UInt32 mask = 0;
  // States 1 and 4 give 2 + 16 = 18. A state number must stay below 32 to have a bit in the mask.
  for (T_Qor_Int32 s : states) mask |= 1u << s;
  return mask;
}
using S = e_Qor_MessagingState;
// The row is the present state and the bits are the states it may go to. Online and Offline do not
// reach each other directly: Online goes through OnlineToOffline, whose row allows Offline alone,
// while OfflineToOnline may end in Online or fall back to Offline.
constexpr T_Qor_UInt32 kAllowed[kStateCount] = {
    Bits({S::e_Qor_MessagingState_DisabledToOffline}),
    Bits({S::e_Qor_MessagingState_Disabled, S::e_Qor_MessagingState_Emergency,
          S::e_Qor_MessagingState_OfflineToOnline, S::e_Qor_MessagingState_OfflineToEmergency,
          S::e_Qor_MessagingState_SuspendPocAlerts}),
    Bits({S::e_Qor_MessagingState_Emergency, S::e_Qor_MessagingState_Suspended,
          S::e_Qor_MessagingState_OnlineToOffline, S::e_Qor_MessagingState_OnlineToEmergency}),
    Bits({S::e_Qor_MessagingState_Offline, S::e_Qor_MessagingState_Online,
          S::e_Qor_MessagingState_EmergencyToOnline, S::e_Qor_MessagingState_EmergencyToOffline}),
    Bits({S::e_Qor_MessagingState_Online, S::e_Qor_MessagingState_SuspendedToOffline}),
    Bits({S::e_Qor_MessagingState_Offline}),
    Bits({S::e_Qor_MessagingState_Disabled, S::e_Qor_MessagingState_Offline}),
    Bits({S::e_Qor_MessagingState_Offline, S::e_Qor_MessagingState_Online}),
    Bits({S::e_Qor_MessagingState_Offline}),
    Bits({S::e_Qor_MessagingState_Emergency}),
    Bits({S::e_Qor_MessagingState_Online, S::e_Qor_MessagingState_Emergency}),
    Bits({S::e_Qor_MessagingState_Offline, S::e_Qor_MessagingState_Emergency}),
    Bits({S::e_Qor_MessagingState_Offline}),
    Bits({S::e_Qor_MessagingState_Offline}),
};

struct StateEvent {
  T_Qor_MessagingController hController;
  T_Qor_Int32 eState;
};

// The state comes from the posted event and not from the controller, so a listener hears of the
// change that was made even if the state has moved on since. A listener may leave its callback
// null and is then passed over.
void DeliverState(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const auto* pEvent = static_cast<const StateEvent*>(pArgument);
  const auto* pListener = static_cast<const T_Qor_MessagingListener*>(pRecord);
  if (pEvent != nullptr && pListener != nullptr && pListener->m_fpStateChanged != nullptr)
    pListener->m_fpStateChanged(user, pEvent->hController, pEvent->eState);
}

// The handle is tested first, so a call with both arguments null reports InvalidHandle. The output
// is not written here; callers that promise a value on failure set it themselves.
T_Qor_Status Check(T_Qor_MessagingController h, T_Qor_UInt16 fn, const void* pOut) {
  if (h == nullptr) return QOR_CATCH(kImcModule, fn, e_Qor_Status_InvalidHandle);
  if (pOut == nullptr) return QOR_CATCH(kImcModule, fn, e_Qor_Status_NullPointer);
  return e_Qor_Status_Success;
}

// Kinds 0, 1, 3 and 4 are the ones the controller sends; for them the
// answer is the state's, for others the given failure.
template <typename Rule>
T_Qor_Status AnswerForKind(T_Qor_MessagingController h, T_Qor_Int32 eKind, T_Qor_Bool* pbAnswer,
                           T_Qor_UInt16 otherKind, Rule rule) {
  const T_Qor_Status status = Check(h, fnKind, pbAnswer);
  if (Qor_IsFailure(status)) return status;
  // Kind 2, like anything below 0 or above 4, fails before the mutex is taken and leaves *pbAnswer
  // as it was.
  if (eKind != 0 && eKind != 1 && eKind != 3 && eKind != 4)
    return QOR_FAIL(kImcModule, fnKind, otherKind);
  Qor_MutexGuard guard(h->m_hMutex);
  *pbAnswer = rule(h->m_eState) ? 1 : 0;
  return e_Qor_Status_Success;
}

// The listener is registered without user data, so the controller is looked up through the guard
// at each change, and there may be none by then.
void OnConfigurationChange(T_Qor_UserData, T_Qor_eConfigurationParams eParam) {
  if (eParam != e_Qor_Configuration_ImProviderAutoStore) return;
  QorImcGuard guard;
  if (guard.Controller() != nullptr)
    guard.Controller()->m_bAutoStore = QorImcParamIsYes(e_Qor_Configuration_ImProviderAutoStore);
}
const T_Qor_ConfigurationListener kConfigListener = {nullptr, OnConfigurationChange};

// Also used by the start-up code for a record whose later set-up steps failed. The mutex is the
// ServiceManager's and is not destroyed with the record.
void Free(T_Qor_MessagingController h) {
  Qor_EventContainerDestroy(&h->m_hListeners);
  delete h;
}

}  // namespace

const char* Qor_MessagingControllerStateName(T_Qor_Int32 eState) {
  // The range test keeps the table from being read outside its 14 entries; state 14 gives
  // "unknown".
  return eState >= 0 && eState < kStateCount ? kStateNames[eState] : "unknown";
}

T_Qor_Status Qor_MessagingManagerStart(T_Qor_ServiceManager hManager) {
  T_Qor_Status status =
      Qor_ServiceManagerRegisterProvider(hManager, e_Qor_ProviderKind_MessagingManager);
  if (Qor_IsFailure(status)) return QOR_FAIL(kImcModule, fnCreate, status);
  T_Qor_ServiceProvider pProvider = nullptr;
  Qor_ServiceManagerGetProvider(hManager, &pProvider);
  // The nothrow form returns null instead of throwing, which the next line turns into a status.
  // The steps after it run only while the status is good, so a null record is never used.
  T_Qor_MessagingController h = new (std::nothrow) T_Qor_MessagingControllerRecord{};
  if (h == nullptr) status = e_Qor_Status_InsufficientMemory;
  if (Qor_IsSuccess(status)) status = Qor_EventContainerCreate(&h->m_hListeners);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetMutex(hManager, &h->m_hMutex);
  if (Qor_IsFailure(status)) {
    if (h != nullptr) Free(h);
    // The slot was registered before the record was made, so a failed start has to give it back as
    // well.
    Qor_ServiceManagerFreeProvider(&pProvider);
    return QOR_FAIL(kImcModule, fnCreate, status);
  }
  // The record goes into the slot only after its listeners and mutex are in place, so the slot
  // never points to a half-made controller.
  h->m_pProvider = pProvider;
  pProvider->hProvider = h;
  pProvider->state = 0;
  QorImcFillOperations(&pProvider->operations);
  return e_Qor_Status_Success;
}

// At the ServiceManager's shut-down: offline at once, disabled, destroyed.
void Qor_MessagingManagerStop(T_Qor_ServiceManager hManager) {
  T_Qor_Mutex hMutex = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerGetMutex(hManager, &hMutex))) return;
  T_Qor_ServiceProvider pProvider = nullptr;
  {
    // Held across the whole teardown. The guard uses the handle fetched above and not the record's
    // own field, because the record is freed while the guard still stands.
    Qor_MutexGuard guard(hMutex);
    Qor_ServiceManagerGetProvider(hManager, &pProvider);
    if (pProvider == nullptr) return;
    auto h = static_cast<T_Qor_MessagingController>(pProvider->hProvider);
    if (h != nullptr) {
      // Cleared before the controller goes offline, so that a completion callback set earlier is
      // no longer there to be called during shut-down.
      h->m_fpDone = nullptr;
      h->m_bCloseAtOnce = 1;
      QorImcGoOffline(h, e_Qor_MessagingState_OnlineToOffline, e_Qor_MessagingState_Offline);
      QorImcDisable(h);
      Qor_TimerDestroy(&h->m_hTimer);  // its callback finds no controller any more
      Free(h);
    }
    // Reached also when the slot holds no controller: the slot is given back either way, still
    // under the mutex.
    Qor_ServiceManagerFreeProvider(&pProvider);
  }
}

T_Qor_Status Qor_MessagingManagerGetServiceState(T_Qor_ComponentHandle hController,
                                                 T_Qor_UInt32 uiService, T_Qor_Int32* peState) {
  return Qor_MessagingControllerGetServiceState(static_cast<T_Qor_MessagingController>(hController),
                                                uiService, peState);
}

// Succeeds with a null handle when there is no ServiceManager, so callers must test the handle as
// well as the status.
T_Qor_Status Qor_MessagingControllerGet(T_Qor_MessagingController* phController) {
  if (phController == nullptr) return QOR_CATCH(kImcModule, fnState, e_Qor_Status_NullPointer);
  T_Qor_ServiceManager hManager = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  T_Qor_ComponentHandle hController = nullptr;
  if (hManager != nullptr) Qor_ServiceManagerGetMessagingManager(hManager, &hController);
  *phController = static_cast<T_Qor_MessagingController>(hController);
  return e_Qor_Status_Success;
}

// This is the ServiceManager's own mutex, not one private to the controller, so holding it also
// holds up its other users. Each successful lock needs a matching unlock.
T_Qor_Status Qor_MessagingControllerLock(T_Qor_MessagingController h) {
  if (h == nullptr) return QOR_CATCH(kImcModule, fnState, e_Qor_Status_InvalidHandle);
  return Qor_MutexLock(h->m_hMutex);
}

T_Qor_Status Qor_MessagingControllerUnlock(T_Qor_MessagingController h) {
  if (h == nullptr) return QOR_CATCH(kImcModule, fnState, e_Qor_Status_InvalidHandle);
  return Qor_MutexUnlock(h->m_hMutex);
}

T_Qor_Status Qor_MessagingControllerGetState(T_Qor_MessagingController h, T_Qor_Int32* peState) {
  const T_Qor_Status status = Check(h, fnState, peState);
  if (Qor_IsFailure(status)) {
    // A null controller still leaves a defined value behind: 0, the number of Disabled.
    if (peState != nullptr) *peState = 0;
    return status;
  }
  Qor_MutexGuard guard(h->m_hMutex);
  *peState = h->m_eState;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MessagingControllerSetState(T_Qor_MessagingController h, T_Qor_Int32 eState) {
  if (h == nullptr) return QOR_CATCH(kImcModule, fnState, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(h->m_hMutex);
  // Setting the present state again succeeds and tells the listeners nothing. It must be tested
  // before the table, since no row of kAllowed contains its own state.
  if (eState == h->m_eState) return e_Qor_Status_Success;
  // Both numbers are checked before they serve as index and shift count. Online (2) allows 3, 4, 8
  // and 9, a mask of 792; Offline (1) is bit value 2, which is not in it, so that change is
  // refused with IllegalState.
  if (eState < 0 || eState >= kStateCount || h->m_eState < 0 || h->m_eState >= kStateCount ||
      (kAllowed[h->m_eState] & (1u << eState)) == 0)
    return QOR_FAIL(kImcModule, fnState, e_Qor_Status_IllegalState);
  Qor_TraceMessage2Ascii(e_Qor_Level_Detail, kImcModule, __LINE__, fnState, 1,
                         Qor_MessagingControllerStateName(h->m_eState),
                         Qor_MessagingControllerStateName(eState));
  // Stored before posting and under the same mutex, so changes are posted in the order they were
  // made. If posting fails, the caller gets the failure although the new state stands.
  h->m_eState = eState;
  return QorImcNotifyState(h, eState);
}

// Posts the given state without checking or storing it; the change itself is SetState's work.
T_Qor_Status QorImcNotifyState(T_Qor_MessagingController h, T_Qor_Int32 eState) {
  const StateEvent event = {h, eState};
  return Qor_DeferredCallPost(h->m_hListeners, DeliverState, &event, sizeof event);
}

namespace {
// Static storage starts out zeroed, so the hooks are null until some are set.
T_Qor_MessagingPageModeHooks g_pageMode;
// Atomic, so one thread can replace the sender while another reads it; the reader may get null
// when none is set.
std::atomic<T_Qor_MessagingLargeSendFn> g_largeSender{nullptr};
}

void Qor_MessagingControllerSetLargeSender(T_Qor_MessagingLargeSendFn fpSend) {
  g_largeSender = fpSend;
}

T_Qor_MessagingLargeSendFn Qor_MessagingControllerLargeSender() { return g_largeSender; }

T_Qor_Status Qor_MessagingControllerReceiveLargeMessage(T_Qor_MessagingController h,
                                                        T_Qor_Contact hRemote, T_Qor_Contact hLocal,
                                                        const T_Qor_MsrpContent* pContent) {
  if (h == nullptr) return QOR_CATCH(kImcModule, fnListener, e_Qor_Status_InvalidHandle);
  // Without a hook the message is not taken, and the caller learns it from NotImplemented;
  // otherwise the hook's status is passed on unchanged.
  if (g_pageMode.m_fpReceiveLarge == nullptr) return e_Qor_Status_NotImplemented;
  return g_pageMode.m_fpReceiveLarge(h, hRemote, hLocal, pContent);
}

const T_Qor_MessagingPageModeHooks& QorImcPageMode() { return g_pageMode; }

void Qor_MessagingControllerSetPageModeHooks(const T_Qor_MessagingPageModeHooks* pHooks) {
  // The structure is copied, so the caller's need not outlive the call. Null puts back an empty
  // set, which makes large messages NotImplemented again.
  g_pageMode = pHooks != nullptr ? *pHooks : T_Qor_MessagingPageModeHooks{};
}

T_Qor_Status Qor_MessagingControllerGetListeners(T_Qor_MessagingController h,
                                                 T_Qor_EventContainer* phListeners) {
  // Once this test has passed, the output is nulled before the handle is looked at, so a null
  // controller leaves a null container. The container handed out still belongs to the controller
  // and goes when the record is freed.
  if (phListeners == nullptr) return QOR_CATCH(kImcModule, fnListener, e_Qor_Status_NullPointer);
  *phListeners = nullptr;
  if (h == nullptr) return QOR_CATCH(kImcModule, fnListener, e_Qor_Status_InvalidHandle);
  *phListeners = h->m_hListeners;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MessagingControllerAddListener(T_Qor_MessagingController h,
                                                const T_Qor_MessagingListener* pListener,
                                                T_Qor_UserData user, T_Qor_UInt16* pusId) {
  if (h == nullptr || pListener == nullptr)
    return QOR_CATCH(kImcModule, fnListener, e_Qor_Status_InvalidHandle);
  if (pusId == nullptr) return QOR_CATCH(kImcModule, fnListener, e_Qor_Status_NullPointer);
  // The whole listener structure is registered with its size, and DeliverState casts the
  // container's record back to that same type; the two must stay in step.
  return Qor_EventContainerAddListener(h->m_hListeners, pListener, sizeof *pListener, user, pusId);
}

T_Qor_Status Qor_MessagingControllerRemoveListener(T_Qor_MessagingController h, T_Qor_UInt16 usId) {
  if (h == nullptr) return QOR_CATCH(kImcModule, fnListener, e_Qor_Status_InvalidHandle);
  return Qor_EventContainerRemoveListener(h->m_hListeners, usId);
}

// Suspended is 7, Online and Emergency answer per service: 4 when the
// service is switched on and an identity registered its tag, else 2.
T_Qor_Status Qor_MessagingControllerGetServiceState(T_Qor_MessagingController h,
                                                    T_Qor_UInt32 uiService, T_Qor_Int32* peState) {
  const T_Qor_Status status = Check(h, fnServiceState, peState);
  if (Qor_IsFailure(status)) {
    if (peState != nullptr) *peState = 0;
    return status;
  }
  Qor_MutexGuard guard(h->m_hMutex);
  switch (h->m_eState) {
    case e_Qor_MessagingState_Disabled: *peState = 1; return e_Qor_Status_Success;
    case e_Qor_MessagingState_Offline: *peState = 2; return e_Qor_Status_Success;
    case e_Qor_MessagingState_Suspended: *peState = 7; return e_Qor_Status_Success;
    case e_Qor_MessagingState_Online:
    case e_Qor_MessagingState_Emergency: break;
    default: return e_Qor_Status_Success;  // a transition: the caller's value stands
  }
  struct Rule {
    T_Qor_UInt32 service;
    T_Qor_UInt32 param;  // 0: no switch
    // Naming the flag as a member pointer lets one loop serve all the services; a new service
    // needs just a new row.
    T_Qor_Bool T_Qor_MessagingControllerRecord::*feature;
  };
  static constexpr Rule kRules[] = {
      {7, e_Qor_Configuration_ChatEnabled, &T_Qor_MessagingControllerRecord::m_bChatFeature},
      {8, e_Qor_Configuration_FileTransferEnabled,
       &T_Qor_MessagingControllerRecord::m_bFileTransferFeature},
      {10, 0, &T_Qor_MessagingControllerRecord::m_bService10Feature},
      {11, e_Qor_Configuration_ImageShareEnabled,
       &T_Qor_MessagingControllerRecord::m_bImageShareFeature},
  };
  *peState = 0;
  // Service 8 gives 4 when file transfer is switched on and m_bFileTransferFeature is 1, otherwise
  // 2. Service 10 has no switch, so its flag alone decides. A service without a row, such as 9,
  // keeps the 0 set above.
  for (const Rule& r : kRules)
    if (r.service == uiService)
      *peState = (r.param == 0 || QorImcParamIsYes(r.param)) && h->*r.feature == 1 ? 4 : 2;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MessagingControllerIsKindAvailable(T_Qor_MessagingController h, T_Qor_Int32 eKind,
                                                    T_Qor_Bool* pbAvailable) {
  // Transitions, Suspended and Emergency count as available. In Emergency, kind 1 is therefore
  // available here but not sendable at once, which takes Online exactly.
  return AnswerForKind(h, eKind, pbAvailable, e_Qor_Status_NotSupported, [](T_Qor_Int32 s) {
    return s != e_Qor_MessagingState_Disabled && s != e_Qor_MessagingState_Offline;
  });
}

T_Qor_Status Qor_MessagingControllerIsKindSendable(T_Qor_MessagingController h, T_Qor_Int32 eKind,
                                                   T_Qor_Bool* pbSendNow) {
  return AnswerForKind(h, eKind, pbSendNow, e_Qor_Status_IllegalArgument,
                       [](T_Qor_Int32 s) { return s == e_Qor_MessagingState_Online; });
}

T_Qor_Status Qor_MessagingControllerGetMsrpManager(T_Qor_MessagingController h,
                                                   T_Qor_MsrpManager** ppManager) {
  const T_Qor_Status status = Check(h, fnState, ppManager);
  if (Qor_IsFailure(status)) return status;
  // The mutex covers the reading of the pointer, not the caller's later use of the manager.
  Qor_MutexGuard guard(h->m_hMutex);
  *ppManager = h->m_hMsrpManager;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MessagingControllerFindIdentity(T_Qor_MessagingController h,
                                                 T_Qor_Contact hContact,
                                                 T_Qor_ImIdentity* phIdentity) {
  const T_Qor_Status status = Check(h, fnState, phIdentity);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(h->m_hMutex);
  return Qor_ImIdentityFindByContact(h->m_vIdentities, hContact, phIdentity);
}

// Looks for the handle itself in the list and reads nothing through it, so it can tell whether a
// handle kept from earlier is still listed. It takes no mutex, so the caller must see to it that
// the list does not change meanwhile.
bool QorImcKnowsIdentity(T_Qor_MessagingController h, T_Qor_ImIdentity pIdentity) {
  return h != nullptr && std::find(h->m_vIdentities.begin(), h->m_vIdentities.end(), pIdentity) !=
                             h->m_vIdentities.end();
}

T_Qor_Status QorImcWatchConfiguration(T_Qor_MessagingController h) {
  // Read anew on each call, even when the listener is already registered, so the stored value does
  // not wait for the next change.
  h->m_bAutoStore = QorImcParamIsYes(e_Qor_Configuration_ImProviderAutoStore);
  // A non-zero id means registered; without this test a second call would add the listener twice
  // and lose the first id.
  if (h->m_usConfigListenerId != 0) return e_Qor_Status_Success;
  T_Qor_ConfigurationProvider hConfig = nullptr;
  T_Qor_Status status = QorImcConfig(&hConfig);
  if (Qor_IsSuccess(status))
    status =
        Qor_ConfigurationAddListener(hConfig, &kConfigListener, nullptr, &h->m_usConfigListenerId);
  return Qor_IsFailure(status) ? QOR_FAIL(kImcModule, fnConfiguration, status) : status;
}

void QorImcUnwatchConfiguration(T_Qor_MessagingController h) {
  T_Qor_ConfigurationProvider hConfig = nullptr;
  if (h->m_usConfigListenerId != 0 && Qor_IsSuccess(QorImcConfig(&hConfig)))
    Qor_ConfigurationRemoveListener(hConfig, h->m_usConfigListenerId);
  // Reset even when the configuration could not be reached, so that a later watch registers again.
  h->m_usConfigListenerId = 0;
}
