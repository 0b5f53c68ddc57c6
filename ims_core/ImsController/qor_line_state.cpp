// The line state machine's core: storing a new line state with its
// listener deliveries, and reporting a provider's state change.
#include "qor_deferred.h"
#include "qor_memory.h"
#include "qor_print.h"
#include "qor_service_manager_private.h"
#include "qor_uri_utils.h"

namespace {

// Moves the line to a new state and tells the listeners about it, but only when the change is one
// they can see. Qor_ServiceManagerSetLineState folds the old and the new state into the values
// listeners are given, stores the new state, and posts a report if the folded values differ.
// Reaching Online then announces the line services and sets up the URI utilities; reaching Offline
// takes the utilities down. Reports carry the manager's cause and stateStatus, so these must be
// set beforehand. Qor_ServiceManagerSetServiceState makes the same old-against-new comparison for
// the messaging provider.
constexpr const char* kStateNames[e_Qor_LineState_Count] = {"None",
                                                            "Disabled",
                                                            "Offline",
                                                            "Registering",
                                                            "Online",
                                                            "Deregistering",
                                                            "Suspended",
                                                            "DisabledToOffline",
                                                            "OfflineToDisabled",
                                                            "ToSuspended",
                                                            "FromSuspended",
                                                            "SuspendedToOffline",
                                                            "OfflineToEmergency",
                                                            "EmergencyToOffline",
                                                            "OnlineToEmergency",
                                                            "EmergencyToOnline",
                                                            "Emergency"};

// Line services announced on reaching Online, in order.
constexpr T_Qor_UInt32 kOnlineServices[] = {4, 5, 6};

struct ServiceEvent {
  T_Qor_ServiceManager hManager;
  // The provider kind for a provider's change, or the service number (4, 5 or 6) for a line
  // service.
  T_Qor_Int32 a;
  // The state told to the listener: the mapped provider state, or Online for a line service.
  T_Qor_Int32 b;
  // Holds serviceCause for a provider's change; line services leave it 0 and DeliverLineService
  // does not read it.
  T_Qor_Int32 c;
};

// A line state change as it was when it happened: a report delivered later
// on the timer worker still tells its own state, so a burst of changes
// reaches the listeners once each, in order.
struct LineStateReport {
  T_Qor_ServiceManager hManager;
  T_Qor_Int32 folded;
  T_Qor_Int32 cause;
  T_Qor_Status stateStatus;
};

void DeliverLineState(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const auto* pReport = static_cast<const LineStateReport*>(pArgument);
  const auto* pListener = static_cast<const T_Qor_ServiceManagerListener*>(pRecord);
  if (pReport == nullptr || pListener == nullptr || pListener->pfnLineState == nullptr) return;
  T_Qor_ServiceManager hManager = pReport->hManager;
  // A deferred report can arrive after Qor_ServiceManagerForget has cleared the instance, so the
  // handle is compared before anything is read through it.
  if (hManager == nullptr || hManager != Qor_ServiceManagerInstance()) {
    SM_FAIL(e_Qor_SmFn_Deliver, e_Qor_Status_InvalidHandle);
    return;
  }
  if ((hManager->flags & e_Qor_ServiceManagerFlag_Silent) != 0) return;
  pListener->pfnLineState(user, hManager, pReport->folded, pReport->cause, pReport->stateStatus);
}

void DeliverServiceState(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const auto* pEvent = static_cast<const ServiceEvent*>(pArgument);
  const auto* pListener = static_cast<const T_Qor_ServiceManagerListener*>(pRecord);
  // Kinds from 2 upwards are not passed on, and nothing is told while the manager is Silent, as
  // when OnLeaveEmergencyTimer passes through Online.
  if (pListener->pfnServiceState == nullptr || pEvent->a >= 2 ||
      (pEvent->hManager->flags & e_Qor_ServiceManagerFlag_Silent) != 0)
    return;
  pListener->pfnServiceState(user, pEvent->hManager, pEvent->a, pEvent->b, pEvent->c);
}

void DeliverLineService(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const auto* pEvent = static_cast<const ServiceEvent*>(pArgument);
  const auto* pListener = static_cast<const T_Qor_ServiceManagerListener*>(pRecord);
  if (pListener->pfnLineService != nullptr)
    pListener->pfnLineService(user, pEvent->hManager, pEvent->a, pEvent->b, 0);
}

// Slot 3 for every service of line 0 that is on; a setting that cannot be
// read is a clean-up error, a failed notification the step's failure.
T_Qor_Status AnnounceLineServices(T_Qor_ServiceManager hThis) {
  T_Qor_Line hLine = nullptr;
  T_Qor_Status status = Qor_ServiceManagerLineAt(hThis, 0, &hLine);
  if (Qor_IsFailure(status)) {
    Qor_ErrorReportCleanup(e_Qor_Module_ServiceManager, __LINE__, e_Qor_SmFn_SetLineState, status);
    return e_Qor_Status_Success;
  }
  for (T_Qor_UInt32 service : kOnlineServices) {
    T_Qor_Int32 setting = e_Qor_ServiceSetting_None;
    status = Qor_ServiceManagerGetLineService(hLine, &setting, service);
    if (Qor_IsFailure(status)) {
      Qor_ErrorReportCleanup(e_Qor_Module_ServiceManager, __LINE__, e_Qor_SmFn_SetLineState,
                             status);
      // An unreadable setting costs only its own service: if 4 fails, 5 and 6 are still looked at.
      continue;
    }
    if (setting != e_Qor_ServiceSetting_Yes) continue;
    // These two fields keep the last service announced: with 4 and 6 on, lineServiceNumber ends at
    // 6.
    hThis->lineServiceNumber = static_cast<T_Qor_Int32>(service);
    hThis->lineServiceState = e_Qor_LineState_Online;
    ServiceEvent event = {hThis, hThis->lineServiceNumber, hThis->lineServiceState, 0};
    status = Qor_EventContainerNotify(hThis->hListeners, DeliverLineService, &event);
    // Unlike an unreadable setting, this ends the loop: later services stay unannounced and the
    // URI utilities are not set up.
    if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_SetLineState, status);
  }
  return e_Qor_Status_Success;
}

// The URI utilities learn whether the registered identity is a number.
T_Qor_Status SetUpUriUtils(T_Qor_ServiceManager hThis) {
  T_Qor_Status status = Qor_UriUtilsInit();
  if (Qor_IsFailure(status)) return status;
  T_Qor_HString* pList = nullptr;
  T_Qor_UInt32 count = 0;
  status = Qor_ServiceManagerGetRegPUIDList(hThis, &pList, &count);
  // A success without a list is still a success; the utilities are then initialised but are given
  // no identity here.
  if (Qor_IsFailure(status) || pList == nullptr) return status;
  T_Qor_HString hDefault = nullptr;
  // pList[0] may be read only when count is above 0. With no entries status stays a success, while
  // a failed look-up of the default identity is kept in status and returned after the clean-up.
  if (count > 0 &&
      Qor_IsSuccess(status = Qor_ServiceManagerGetDefaultPUID(hThis, pList[0], &hDefault))) {
    T_Qor_UInt32 size = 0;
    char text[256] = {};
    Qor_StringGetAsciiSize(hDefault, &size);
    // An identity that does not fit the buffer is passed over, not cut.
    if (size <= sizeof(text) && Qor_IsSuccess(Qor_StringConvertStringToAsciiQuiet(hDefault, text)))
      Qor_UriUtilsSetIdentity(text);
  }
  // The list and its strings are this function's to release, the strings first because their
  // handles are in the array.
  for (T_Qor_UInt32 i = 0; i < count; ++i) Qor_StringDestroy(&pList[i]);
  Qor_Free(&pList);
  Qor_StringDestroy(&hDefault);
  return status;
}

// Runs after the new state is stored and its report posted, so a failure here becomes the caller's
// result but undoes neither. Folded states other than Online and Offline need no step.
T_Qor_Status FollowVisibleState(T_Qor_ServiceManager hThis, T_Qor_Int32 folded) {
  if (folded == e_Qor_LineState_Online) {
    T_Qor_Status status = AnnounceLineServices(hThis);
    return Qor_IsSuccess(status) ? SetUpUriUtils(hThis) : status;
  }
  if (folded == e_Qor_LineState_Offline) return Qor_UriUtilsDestroy();
  return e_Qor_Status_Success;
}

}  // namespace

// The table is indexed by the enum value, so a new state needs its name at the same position; a
// missing last entry would be a null pointer. Values outside the range, such as -1 or
// e_Qor_LineState_Count, give "?".
const char* Qor_ServiceManagerLineStateName(T_Qor_Int32 state) {
  return state >= 0 && state < e_Qor_LineState_Count ? kStateNames[state] : "?";
}

// Sends nothing by itself: the two values go out with the next report, so this has to come before
// the Qor_ServiceManagerSetLineState or Qor_ServiceManagerRestateLine call they belong to. It
// takes no lock.
T_Qor_Status Qor_ServiceManagerSetCause(T_Qor_ServiceManager hManager, T_Qor_Int32 cause,
                                        T_Qor_Status stateStatus) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_SetLineState);
  if (Qor_IsFailure(status)) return status;
  hManager->cause = cause;
  hManager->stateStatus = stateStatus;
  return e_Qor_Status_Success;
}

// Takes no lock itself; the timer and link callbacks call it with the manager's mutex held.
T_Qor_Status Qor_ServiceManagerSetLineState(T_Qor_ServiceManager hManager, T_Qor_Int32 state) {
  if (hManager == nullptr) return Qor_StatusMake(e_Qor_Status_InvalidHandle, 88);
  Qor_DebugPrint(e_Qor_Level_Object, e_Qor_Module_ServiceManager, __LINE__, e_Qor_SmFn_SetLineState,
                 "new state: %s, old state: %s", Qor_ServiceManagerLineStateName(state),
                 Qor_ServiceManagerLineStateName(hManager->lineState));
  if (hManager != Qor_ServiceManagerInstance())
    return SM_FAIL(e_Qor_SmFn_SetLineState, Qor_StatusMake(e_Qor_Status_InvalidHandle, 88));
  T_Qor_Int32 oldFolded = 0;
  T_Qor_Int32 newFolded = 0;
  // Both states are folded before anything is stored, so a state that cannot be folded leaves the
  // manager as it was.
  T_Qor_Status status = Qor_ServiceManagerFoldState(hManager, hManager->lineState, &oldFolded);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerFoldState(hManager, state, &newFolded);
  if (Qor_IsFailure(status)) return status;
  // Leaving Online for Deregistering without the user's sign-out counts as the network's doing.
  // The cause is settled before the report below is filled, so listeners get the new value.
  if (state == e_Qor_LineState_Deregistering && hManager->lineState == e_Qor_LineState_Online &&
      hManager->cause != e_Qor_LineCause_UserOffline)
    hManager->cause = e_Qor_LineCause_NetworkDeregistration;
  if (state != hManager->lineState) {
    Qor_TraceMessage2Ascii(e_Qor_Level_Info, e_Qor_Module_ServiceManager, __LINE__,
                           e_Qor_SmFn_SetLineState, 1,
                           Qor_ServiceManagerLineStateName(hManager->lineState),
                           Qor_ServiceManagerLineStateName(state));
    hManager->lineState = state;
  }
  // The detailed state has moved but listeners would see no difference, so there is no report and
  // no follow-up step.
  if (newFolded == oldFolded) return e_Qor_Status_Success;
  Qor_TraceMessage2Ascii(e_Qor_Level_Info, e_Qor_Module_ServiceManager, __LINE__,
                         e_Qor_SmFn_SetLineState, 2, Qor_ServiceManagerLineStateName(oldFolded),
                         Qor_ServiceManagerLineStateName(newFolded));
  const LineStateReport report = {hManager, newFolded, hManager->cause, hManager->stateStatus};
  status = Qor_DeferredCallPost(hManager->hListeners, DeliverLineState, &report, sizeof(report));
  if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_SetLineState, status);
  return FollowVisibleState(hManager, newFolded);
}

// Reports the present state although it has not changed, for a new cause or status that
// Qor_ServiceManagerSetLineState would keep to itself. Qor_ServiceManagerStopSigningIn uses it
// while the line is already Offline. The handle must not be null.
T_Qor_Status Qor_ServiceManagerRestateLine(T_Qor_ServiceManager hManager) {
  T_Qor_Int32 folded = 0;
  T_Qor_Status status = Qor_ServiceManagerFoldState(hManager, hManager->lineState, &folded);
  if (Qor_IsFailure(status)) return status;
  const LineStateReport report = {hManager, folded, hManager->cause, hManager->stateStatus};
  status = Qor_DeferredCallPost(hManager->hListeners, DeliverLineState, &report, sizeof(report));
  return Qor_IsFailure(status) ? SM_FAIL(e_Qor_SmFn_SetLineState, status) : status;
}

// Call this before the provider's own state is updated, as OnLeaveEmergencyTimer does: the old
// state is read from the provider, and if it already held the new one no change would be seen.
T_Qor_Status Qor_ServiceManagerSetServiceState(T_Qor_ServiceManager hManager, T_Qor_Int32 kind,
                                               T_Qor_Int32 providerState) {
  if (hManager == nullptr || hManager != Qor_ServiceManagerInstance())
    return SM_FAIL(e_Qor_SmFn_SetServiceState, e_Qor_Status_InvalidHandle);
  if (kind != e_Qor_ProviderKind_MessagingManager)
    return SM_FAIL(e_Qor_SmFn_SetServiceState, e_Qor_Status_UnknownFailure);
  T_Qor_Int32 current = 0;
  T_Qor_Int32 reportedOld = 0;
  T_Qor_Int32 reportedNew = 0;
  T_Qor_Status status = Qor_ServiceManagerGetProviderState(hManager->hProvider, &current);
  if (Qor_IsFailure(status)) return status;
  Qor_ServiceManagerMapProviderState(hManager, current, &reportedOld);
  Qor_ServiceManagerMapProviderState(hManager, providerState, &reportedNew);
  // The raw provider state is kept even when the mapped values match and nobody is told;
  // changedService is set only for a change that is announced.
  hManager->changedServiceState = providerState;
  if (reportedOld == reportedNew) return e_Qor_Status_Success;
  Qor_TraceMessage2ValuesAscii(e_Qor_Level_Detail, e_Qor_Module_ServiceManager, __LINE__,
                               e_Qor_SmFn_SetServiceState, 1, reportedOld, reportedNew,
                               "MessagingManager");
  hManager->changedService = kind;
  ServiceEvent event = {hManager, kind, reportedNew, hManager->serviceCause};
  status = Qor_EventContainerNotify(hManager->hListeners, DeliverServiceState, &event);
  return Qor_IsFailure(status) ? SM_FAIL(e_Qor_SmFn_SetServiceState, status) : status;
}
