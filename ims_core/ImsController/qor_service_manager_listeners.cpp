// The manager's listener registry and its state queries: the folded line
// state, provider states reported as service states, and the per-line
// 2-bit service settings.
#include "qor_service_manager_private.h"

namespace {

// Reported service state of each provider state 0..15.
constexpr T_Qor_Int32 kReportedState[16] = {1, 1, 2, 2, 3, 4, 5, 4, 7, 7, 7, 4, 6, 2, 6, 6};

// Service 15 uses bits 30 and 31. A service 16 would shift by 32, which is undefined for a 32-bit
// word, so both line-service functions test this bound before they shift.
constexpr T_Qor_UInt32 kMaxServiceNumber = 15;  // 2 bits each in a 32-bit word

// Tells a listener that joins late that an automatic login awaits confirmation. Only the new
// listener is called, and only in auto-login mode 2 with the line Offline; otherwise the answer is
// success with nothing done. The caller holds the manager's mutex, so the callback runs under it.
T_Qor_Status ConfirmAutoLoginAtOnce(T_Qor_ServiceManager hThis,
                                    const T_Qor_ServiceManagerListener* pListener,
                                    T_Qor_UserData user) {
  if (pListener->pfnConfirmAutoLogin == nullptr || hThis->autoLoginMode != 2 ||
      hThis->lineState != e_Qor_LineState_Offline)
    return e_Qor_Status_Success;
  T_Qor_Bool coverage = 0;
  if (Qor_ServiceManagerNeighbours().pfnGetCellularCoverage == nullptr)
    return SM_FAIL(e_Qor_SmFn_AddListener, e_Qor_Status_NullPointer);
  T_Qor_Status status = Qor_ServiceManagerNeighbours().pfnGetCellularCoverage(&coverage);
  if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_AddListener, status);
  if (coverage == 1) pListener->pfnConfirmAutoLogin(user, hThis);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_ServiceManagerAddListener(T_Qor_ServiceManager hManager,
                                           const T_Qor_ServiceManagerListener* pListener,
                                           T_Qor_UserData user, T_Qor_UInt16* puiId) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_AddListener);
  if (Qor_IsFailure(status)) return status;
  if (pListener == nullptr || puiId == nullptr)
    return SM_FAIL(e_Qor_SmFn_AddListener, e_Qor_Status_NullPointer);
  Qor_MutexGuard guard(hManager->hMutex);
  *puiId = 0;
  // The registration comes before the auto-login step, so the status of that step becomes the
  // answer when the listener is already in the container.
  status = Qor_EventContainerAddListener(hManager->hListeners, pListener, sizeof(*pListener), user,
                                         puiId);
  if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_AddListener, status);
  return ConfirmAutoLoginAtOnce(hManager, pListener, user);
}

T_Qor_Status Qor_ServiceManagerRemoveListener(T_Qor_ServiceManager hManager, T_Qor_UInt16 id) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_RemoveListener);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  status = Qor_EventContainerRemoveListener(hManager->hListeners, id);
  return Qor_IsFailure(status) ? SM_FAIL(e_Qor_SmFn_RemoveListener, status) : status;
}

// Replaces a transitional line state by the settled state it is leaving: DisabledToOffline reads
// as Disabled, OfflineToDisabled as Offline. It takes no lock although it reads previousState, so
// Qor_ServiceManagerGetState calls it with the mutex held.
T_Qor_Status Qor_ServiceManagerFoldState(T_Qor_ServiceManager hManager, T_Qor_Int32 state,
                                         T_Qor_Int32* pFolded) {
  if (hManager == nullptr)
    return QOR_CATCH(e_Qor_Module_ServiceManager, e_Qor_SmFn_Fold, e_Qor_Status_InvalidHandle);
  if (pFolded == nullptr) return SM_FAIL(e_Qor_SmFn_Fold, e_Qor_Status_NullPointer);
  switch (state) {
    case e_Qor_LineState_DisabledToOffline: *pFolded = e_Qor_LineState_Disabled; break;
    case e_Qor_LineState_OfflineToDisabled: *pFolded = e_Qor_LineState_Offline; break;
    case e_Qor_LineState_FromSuspended:
    case e_Qor_LineState_SuspendedToOffline: *pFolded = e_Qor_LineState_Suspended; break;
    // This state does not say where it came from, so the answer is previousState. That must lie
    // from Registering to Deregistering, both included; otherwise the call fails and *pFolded
    // stays unwritten. The test depends on the numeric order of the enum.
    case e_Qor_LineState_ToSuspended:
      if (hManager->previousState < e_Qor_LineState_Registering ||
          hManager->previousState > e_Qor_LineState_Deregistering)
        return SM_FAIL(e_Qor_SmFn_Fold, e_Qor_Status_IllegalState);
      *pFolded = hManager->previousState;
      break;
    // Settled states, and values the enum does not know, pass through unchanged.
    default: *pFolded = state; break;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerGetState(T_Qor_ServiceManager hManager, T_Qor_Int32* pState) {
  // Null is caught here for both arguments, so the check that follows can only refuse a handle
  // that is not the manager.
  if (hManager == nullptr || pState == nullptr)
    return SM_FAIL(e_Qor_SmFn_GetState, e_Qor_Status_NullPointer);
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_GetState);
  if (Qor_IsFailure(status)) return status;
  // One lock covers the fold and the trace, so lineState and previousState are read as a matching
  // pair.
  Qor_MutexGuard guard(hManager->hMutex);
  status = Qor_ServiceManagerFoldState(hManager, hManager->lineState, pState);
  if (Qor_IsFailure(status)) return status;
  Qor_TraceMessage2Ascii(e_Qor_Level_Object, e_Qor_Module_ServiceManager, __LINE__,
                         e_Qor_SmFn_GetState, 1,
                         Qor_ServiceManagerLineStateName(hManager->lineState),
                         Qor_ServiceManagerLineStateName(*pState));
  return e_Qor_Status_Success;
}

// Looks the state up in kReportedState: provider state 6 gives 5, and state 12 gives 6. A value
// outside 0 to 15 gives 0, which no table entry uses, and still succeeds. The manager is not read,
// so the result depends on the number alone.
T_Qor_Status Qor_ServiceManagerMapProviderState(T_Qor_ServiceManager hManager,
                                                T_Qor_Int32 providerState, T_Qor_Int32* pReported) {
  if (pReported == nullptr) return SM_FAIL(e_Qor_SmFn_ServiceState, e_Qor_Status_NullPointer);
  (void)hManager;
  *pReported = providerState >= 0 && providerState < 16 ? kReportedState[providerState] : 0;
  return e_Qor_Status_Success;
}

// Takes exactly one flag, 1 or 2. Combinations fail and leave *pKind unwritten; 3 has bit 0 set
// and is traced first, while 4 fails without that trace.
T_Qor_Status Qor_ServiceManagerServiceFlagToIndex(T_Qor_UInt32 flag, T_Qor_Int32* pKind) {
  if (pKind == nullptr) return SM_FAIL(e_Qor_SmFn_ServiceState, e_Qor_Status_NullPointer);
  if (flag == 1)
    *pKind = e_Qor_ProviderKind_MessagingManager;
  else if (flag == 2)
    *pKind = e_Qor_ProviderKind_NoProvider;
  else {
    if ((flag & 1u) != 0)
      Qor_TraceMessageValue(e_Qor_Level_Info, e_Qor_Module_ServiceManager, __LINE__,
                            e_Qor_SmFn_ServiceState, 2, static_cast<T_Qor_Int32>(flag));
    return SM_FAIL(e_Qor_SmFn_ServiceState, e_Qor_Status_UnknownFailure);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerIndexToServiceFlag(T_Qor_Int32 kind, T_Qor_UInt32* puiFlag) {
  if (puiFlag == nullptr) return SM_FAIL(e_Qor_SmFn_ServiceState, e_Qor_Status_NullPointer);
  // The bound also keeps a negative kind out of the shift. Kind 0 gives flag 1 and kind 1 gives
  // flag 2.
  if (kind < 0 || kind >= 2) return SM_FAIL(e_Qor_SmFn_ServiceState, e_Qor_Status_UnknownFailure);
  *puiFlag = 1u << kind;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerGetServiceState(T_Qor_ServiceManager hManager, T_Qor_UInt32 flag,
                                               T_Qor_Int32* pState) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_ServiceState);
  if (Qor_IsFailure(status)) return status;
  if (pState == nullptr) return SM_FAIL(e_Qor_SmFn_ServiceState, e_Qor_Status_NullPointer);
  T_Qor_Int32 kind = 0;
  status = Qor_ServiceManagerServiceFlagToIndex(flag, &kind);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hManager->hMutex);
  *pState = 0;
  // A service without a messaging provider behind it is no error: the state stays 0 and the call
  // succeeds.
  if (kind != e_Qor_ProviderKind_MessagingManager || hManager->hProvider == nullptr)
    return e_Qor_Status_Success;
  return Qor_ServiceManagerMapProviderState(hManager, hManager->hProvider->state, pState);
}

T_Qor_Status Qor_ServiceManagerSetLineService(T_Qor_Line hLine, T_Qor_Int32 setting,
                                              T_Qor_UInt32 service) {
  if (hLine == nullptr) return SM_FAIL(e_Qor_SmFn_LineService, e_Qor_Status_NullPointer);
  if (setting < 0 || setting > 2 || service > kMaxServiceNumber)
    return SM_FAIL(e_Qor_SmFn_LineService, e_Qor_Status_UnknownFailure);
  // YES is stored as 10, NO as 01, NONE as 00.
  const T_Qor_UInt32 pattern = setting == 0 ? 2u : setting == 1 ? 1u : 0u;
  // The service's two bits are cleared before the new pattern goes in, or old and new would merge:
  // NO (01) followed by YES (10) would leave 11, which the getter refuses. For service 3 the mask
  // is 0xC0, so a word of 0x40 set to YES becomes 0x80.
  hLine->services = (hLine->services & ~(3u << (2 * service))) | (pattern << (2 * service));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerGetLineService(T_Qor_Line hLine, T_Qor_Int32* pSetting,
                                              T_Qor_UInt32 service) {
  if (hLine == nullptr || pSetting == nullptr)
    return SM_FAIL(e_Qor_SmFn_LineService, e_Qor_Status_NullPointer);
  if (service > kMaxServiceNumber)
    return SM_FAIL(e_Qor_SmFn_LineService, e_Qor_Status_UnknownFailure);
  // Reverses the packing: a word of 0x80 shifted by 6 for service 3 gives 2, which is YES. A word
  // of zero reads as NONE for each service.
  const T_Qor_UInt32 pattern = (hLine->services >> (2 * service)) & 3u;
  // The setter never stores 11, so this pattern is refused and *pSetting is left alone.
  if (pattern == 3u) return SM_FAIL(e_Qor_SmFn_LineService, e_Qor_Status_UnknownFailure);
  *pSetting = pattern == 2u ? 0 : pattern == 1u ? 1 : 2;
  return e_Qor_Status_Success;
}

// Runs without the mutex, as the messaging services ask it from their own threads.
T_Qor_Status Qor_ServiceManagerGetLineServiceState(T_Qor_ServiceManager hManager, T_Qor_UInt8 line,
                                                   T_Qor_UInt32 service, T_Qor_Int32* pState) {
  T_Qor_Status status = Qor_ServiceManagerCheck(hManager, e_Qor_SmFn_LineServiceState);
  if (Qor_IsFailure(status)) return status;
  if (pState == nullptr) return SM_FAIL(e_Qor_SmFn_LineServiceState, e_Qor_Status_NullPointer);
  T_Qor_Line hLine = nullptr;
  T_Qor_Int32 setting = 0;
  // The lookup keeps its default of refusing removed lines, so a line taken out gives a failure
  // and not a state.
  status = Qor_ServiceManagerLineAt(hManager, line, &hLine);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetLineService(hLine, &setting, service);
  // This must come before the setting is used: setting starts at 0, which means YES, and a failed
  // lookup would otherwise pass as an enabled service.
  if (Qor_IsFailure(status)) return SM_FAIL(e_Qor_SmFn_LineServiceState, status);
  // NO and NONE are treated alike.
  if (setting != e_Qor_ServiceSetting_Yes) {
    *pState = e_Qor_LineState_Disabled;
    return e_Qor_Status_Success;
  }
  // Number 9 is not in this group, so it is answered from the line like the remaining services.
  // That answer compares the raw lineState, not the folded one, and is either Online or Disabled.
  const bool messaging = service == 7 || service == 8 || service == 10 || service == 11;
  if (!messaging) {
    *pState = hManager->lineState == e_Qor_LineState_Online ? e_Qor_LineState_Online
                                                            : e_Qor_LineState_Disabled;
    return e_Qor_Status_Success;
  }
  // A missing provider is a failure here, whereas Qor_ServiceManagerGetServiceState reports 0 with
  // success.
  if (hManager->hProvider == nullptr)
    return SM_FAIL(e_Qor_SmFn_LineServiceState, e_Qor_Status_InvalidHandle);
  T_Qor_Int32 value = hManager->hProvider->state;
  // In provider states 4 and 6 a change recorded for service 0 takes precedence over the
  // provider's own state. Only the local copy is replaced; if it becomes 5, the provider is
  // queried below.
  if ((value == 4 || value == 6) && hManager->changedService == 0)
    value = hManager->changedServiceState;
  // State 5 is kept out of the table, which would give 4 for each messaging service alike. Other
  // values are mapped, so 4 is reported as 3.
  if (value != 5) return Qor_ServiceManagerMapProviderState(hManager, value, pState);
  // An active provider answers per service.
  const auto query = Qor_ServiceManagerNeighbours().pfnGetMessagingServiceState;
  if (query == nullptr) return SM_FAIL(e_Qor_SmFn_LineServiceState, e_Qor_Status_NullPointer);
  // The query gets the inner provider handle, the one Qor_ServiceManagerGetMessagingManager gives
  // out, and its answer goes to the caller without passing through kReportedState.
  status = query(hManager->hProvider->hProvider, service, pState);
  return Qor_IsFailure(status) ? SM_FAIL(e_Qor_SmFn_LineServiceState, status) : status;
}
