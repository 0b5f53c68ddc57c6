// Registration queries and subscriptions that the line procedures and the
// core's services address to the manager; the manager forwards them to its
// RegProvider. Failures report by source position.
#include "qor_memory.h"
#include "qor_service_manager_private.h"
#include "qor_status.h"

namespace {

// Passes registration queries and subscriptions on to the RegProvider through the neighbours'
// function table. The public calls hand Forward a table slot, the text of the call for reports and
// the arguments; Forward finds the provider and puts its handle in front. Warn reports a failure
// and returns the status unchanged, so it can stand in a return statement. The two watch functions
// build on the subscription calls and keep the subscription number in the PUID entry, where 0
// means none.
T_Qor_Status Warn(T_Qor_Int32 line, T_Qor_Status status, const char* expression) {
  Qor_ReportWarning(__FILE__, line, "Warning", status, expression);
  Qor_TraceText(e_Qor_Level_Entry, e_Qor_Module_ByPosition, static_cast<T_Qor_UInt16>(line), 0,
                "CATCH @ " __FILE__);
  return status;
}

// Looks up the RegProvider and calls one of its operations.
template <typename Fn, typename... Args>
T_Qor_Status Forward(T_Qor_ServiceManager hThis, Fn T_Qor_ServiceManagerNeighbours::*slot,
                     const char* expression, Args... args) {
  // The position reported is the one inside Forward, the same for all its callers; from the slot
  // check on, it is the expression text that tells which operation failed.
  if (hThis == nullptr) return Warn(__LINE__, e_Qor_Status_NullPointer, "hThis!=NULL");
  T_Qor_RegProvider hRegProvider = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetRegProvider(hThis, &hRegProvider);
  if (Qor_IsFailure(status))
    return Warn(__LINE__, status, "Qor_ServiceManagerGetRegProvider(hThis, &hRegProvider)");
  // A lookup that succeeds but finds no provider is answered without a warning, unlike the other
  // failures here.
  if (hRegProvider == nullptr) return e_Qor_Status_InvalidHandle;
  Fn fn = Qor_ServiceManagerNeighbours().*slot;
  // An operation the table doesn't offer is reported as a null pointer under the name of the call
  // that was meant.
  if (fn == nullptr) return Warn(__LINE__, e_Qor_Status_NullPointer, expression);
  status = fn(hRegProvider, args...);
  // A success status is passed through as the provider gave it.
  return Qor_IsFailure(status) ? Warn(__LINE__, status, expression) : status;
}

using N = T_Qor_ServiceManagerNeighbours;

}  // namespace

T_Qor_Status Qor_ServiceManagerGetDefaultPUID(T_Qor_ServiceManager hThis, T_Qor_HString hPUID,
                                              T_Qor_HString* phDefaultPUID) {
  return Forward(hThis, &N::pfnGetDefaultPUID,
                 "Qor_RegProviderGetDefaultPUID(hRegProvider, hPUID,phDefaultPUID)", hPUID,
                 phDefaultPUID);
}

// The caller has to release the result as Qor_ServiceManagerGetFirstRegPUID does: destroy each
// string, then free the array.
T_Qor_Status Qor_ServiceManagerGetRegPUIDList(T_Qor_ServiceManager hThis,
                                              T_Qor_HString** pphRegisteredPUIDList,
                                              T_Qor_UInt32* puiRegisteredPUIDsCount) {
  return Forward(
      hThis, &N::pfnGetRegPUIDList,
      "Qor_RegProviderGetRegPUIDList(hRegProvider, pphRegisteredPUIDList, puiRegisteredPUIDsCount)",
      pphRegisteredPUIDList, puiRegisteredPUIDsCount);
}

// Fetches the whole list, hands its first string to the caller, who then owns it, and releases the
// rest. An empty list gives Success with *phPUID null, so the status alone doesn't tell whether
// there is a PUID.
T_Qor_Status Qor_ServiceManagerGetFirstRegPUID(T_Qor_ServiceManager hThis, T_Qor_HString* phPUID) {
  if (phPUID == nullptr) return Warn(__LINE__, e_Qor_Status_NullPointer, "phPUID!=NULL");
  *phPUID = nullptr;
  // Preset together with the count, because Forward can fail before the provider has written
  // either, and the clean-up below runs in that case too.
  T_Qor_HString* phList = nullptr;
  T_Qor_UInt32 uiCount = 0;
  const T_Qor_Status status = Qor_ServiceManagerGetRegPUIDList(hThis, &phList, &uiCount);
  if (Qor_IsSuccess(status) && phList != nullptr && uiCount > 0) {
    *phPUID = phList[0];
    // Takes the string out of the list, or the loop below would destroy what the caller has just
    // been given. With three entries, 1 and 2 are destroyed and 0 is already null.
    phList[0] = nullptr;
  }
  for (T_Qor_UInt32 i = 0; i < uiCount && phList != nullptr; i++) Qor_StringDestroy(&phList[i]);
  Qor_Free(&phList);
  return status;
}

// The number written to puiSubsId is what Qor_ServiceManagerUnsubscribePUIDDeregistration needs to
// end the subscription, so the caller must keep it.
T_Qor_Status Qor_ServiceManagerSubscribePUIDDeregistration(
    T_Qor_ServiceManager hThis, T_Qor_HString hPUID, T_Qor_UInt32 uiServiceFlag,
    T_Qor_DeregistrationEvent fnCallback, T_Qor_UserData pUserData, T_Qor_UInt16* puiSubsId) {
  return Forward(hThis, &N::pfnSubscribePUIDDeregistration,
                 "Qor_RegProviderSubcribePUIDAndServiceDeregistrationEvent(hRegProvider, hPUID, "
                 "uiServiceFlag, fnCallback, pUserData, puiSubsId)",
                 hPUID, uiServiceFlag, fnCallback, pUserData, puiSubsId);
}

T_Qor_Status Qor_ServiceManagerUnsubscribePUIDDeregistration(T_Qor_ServiceManager hThis,
                                                             T_Qor_UInt16 uiSubsId) {
  return Forward(
      hThis, &N::pfnUnsubscribePUIDDeregistration,
      "Qor_RegProviderUnSubcribePUIDAndServiceDeregistrationEvent(hRegProvider, uiSubsId)",
      uiSubsId);
}

// Selects by service flag alone, with no PUID; its number belongs to the matching service
// unsubscribe, not to the PUID one.
T_Qor_Status Qor_ServiceManagerSubscribeServiceRegistration(
    T_Qor_ServiceManager hThis, T_Qor_UInt32 uiServiceFlag,
    T_Qor_ServiceRegistrationEvent fnCallback, T_Qor_UserData pUserData, T_Qor_UInt16* puiSubsId) {
  return Forward(hThis, &N::pfnSubscribeServiceRegistration,
                 "Qor_RegProviderSubscribeIMSServiceRegistrationEvent(hRegProvider, uiServiceFlag, "
                 "fnCallback, pUserData, puiSubsId)",
                 uiServiceFlag, fnCallback, pUserData, puiSubsId);
}

T_Qor_Status Qor_ServiceManagerUnsubscribeServiceRegistration(T_Qor_ServiceManager hThis,
                                                              T_Qor_UInt16 uiSubsId) {
  return Forward(hThis, &N::pfnUnsubscribeServiceRegistration,
                 "Qor_RegProviderUnSubscribeIMSServiceRegistrationEvent(hRegProvider, uiSubsId)",
                 uiSubsId);
}

void Qor_ServiceManagerUnwatchPuid(T_Qor_ServiceManager hThis, T_Qor_PuidEntry* pEntry) {
  // An entry with number 0 is skipped, so the call can be repeated. The result is not looked at,
  // and the number is cleared even if the provider refused.
  if (pEntry->subsId != 0) Qor_ServiceManagerUnsubscribePUIDDeregistration(hThis, pEntry->subsId);
  pEntry->subsId = 0;
}

void Qor_ServiceManagerWatchPuid(T_Qor_ServiceManager hThis, T_Qor_PuidEntry* pEntry) {
  // A subscription left from an earlier registration would hear the loss
  // notice that precedes the next de-REGISTER and take the line down in the
  // middle of it: the old one goes before the new one comes.
  Qor_ServiceManagerUnwatchPuid(hThis, pEntry);
  // Checked here because Forward would report an empty slot as a warning; without the operation
  // the entry simply stays unwatched with number 0.
  if (Qor_ServiceManagerNeighbours().pfnSubscribePUIDDeregistration != nullptr)
    Qor_ServiceManagerSubscribePUIDDeregistration(hThis, pEntry->hPuid, 0,
                                                  Qor_ServiceManagerOnPuidDeregistrationEvent,
                                                  hThis, &pEntry->subsId);
}
