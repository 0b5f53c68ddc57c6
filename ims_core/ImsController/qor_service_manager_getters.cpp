// Handles that the manager hands out: its own fields and the component
// container's platform components. Getters read without the mutex; the
// fields are set during start-up and by the line procedures.
#include "qor_service_manager_private.h"
#include "qor_sim_provider.h"

namespace {

// A null manager answers 12 with only the CATCH text, unless the getter
// reports it (18 with an error record).
enum NullManager { kQuietInvalid, kReportedNull };

// The manager is tested before the out pointer and nothing is written here, so a getter that stops
// on this check leaves the caller's variable as it was. A handle passes only when it equals the
// process-wide instance, which refuses a foreign one before any field is read through it.
T_Qor_Status CheckGetter(T_Qor_ServiceManager hManager, const void* pOut, NullManager onNull) {
  if (hManager == nullptr) {
    if (onNull == kReportedNull) return SM_FAIL(e_Qor_SmFn_Getter, e_Qor_Status_NullPointer);
    return QOR_CATCH(e_Qor_Module_ServiceManager, e_Qor_SmFn_Getter, e_Qor_Status_InvalidHandle);
  }
  // While no manager exists the instance is null, so every non-null handle is refused here too.
  if (hManager != Qor_ServiceManagerInstance())
    return SM_FAIL(e_Qor_SmFn_Getter, e_Qor_Status_InvalidHandle);
  if (pOut == nullptr) return SM_FAIL(e_Qor_SmFn_Getter, e_Qor_Status_NullPointer);
  return e_Qor_Status_Success;
}

// T is deduced from both the out pointer and the member pointer, so a getter whose output type
// differs from its field does not compile. A field that is null is handed out with success:
// callers must test the value as well as the status.
template <typename T>
T_Qor_Status GetField(T_Qor_ServiceManager hManager, T* pOut, T T_Qor_ServiceManagerRecord::*field,
                      NullManager onNull = kQuietInvalid) {
  T_Qor_Status status = CheckGetter(hManager, pOut, onNull);
  if (Qor_IsFailure(status)) return status;
  *pOut = hManager->*field;
  return e_Qor_Status_Success;
}

// Reads through the component container instead of the manager's own fields. While hContainer is
// null the caller gets an empty value, null for a pointer type, together with success, so the
// status alone does not prove that the component exists.
template <typename T>
T_Qor_Status GetPlatform(T_Qor_ServiceManager hManager, T* pOut,
                         T T_Qor_ComponentContainerRecord::*field) {
  T_Qor_Status status = CheckGetter(hManager, pOut, kQuietInvalid);
  if (Qor_IsFailure(status)) return status;
  *pOut = hManager->hContainer != nullptr ? hManager->hContainer->*field : T{};
  return e_Qor_Status_Success;
}

using R = T_Qor_ServiceManagerRecord;
using C = T_Qor_ComponentContainerRecord;

}  // namespace

T_Qor_Status Qor_ServiceManagerGetHandle(T_Qor_ServiceManager* phManager) {
  if (phManager == nullptr) return SM_FAIL(e_Qor_SmFn_Getter, e_Qor_Status_NullPointer);
  *phManager = Qor_ServiceManagerInstance();
  // The instance is stored before it is tested, so on NotInitialized the caller's variable holds
  // null and not its old value.
  if (*phManager == nullptr) return SM_FAIL(e_Qor_SmFn_Getter, e_Qor_Status_NotInitialized);
  return e_Qor_Status_Success;
}

// The manager's hProvider is a record, and the handle given out is the field of the same name
// inside it. Without that record the answer is a null handle with success.
T_Qor_Status Qor_ServiceManagerGetMessagingManager(T_Qor_ServiceManager h,
                                                   T_Qor_ComponentHandle* p) {
  T_Qor_Status status = CheckGetter(h, p, kReportedNull);
  if (Qor_IsFailure(status)) return status;
  *p = h->hProvider != nullptr ? h->hProvider->hProvider : nullptr;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerGetAvm(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p) {
  T_Qor_Status status = GetField(h, p, &R::hAvm);
  // An unset AVM is a failure here, unlike in the plain field getters, and *p is already null by
  // then. The status must be tested first, because p itself may be null when GetField failed.
  if (Qor_IsSuccess(status) && *p == nullptr)
    return SM_FAIL(e_Qor_SmFn_Getter, e_Qor_Status_NotInitialized);
  return status;
}

T_Qor_Status Qor_ServiceManagerGetSipAdapter(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p) {
  return GetField(h, p, &R::hSipAdapter);
}

namespace {

// The SIP thread reads these slots under the mutex while the adapter runs.
T_Qor_Status SetSlot(T_Qor_ServiceManager h, T_Qor_ComponentHandle hValue,
                     T_Qor_ComponentHandle R::*pSlot) {
  // The address of a parameter cannot be null, so only the handle tests can fail here. The value
  // itself is not checked, which lets a caller store null to empty the slot.
  T_Qor_Status status = CheckGetter(h, &hValue, kQuietInvalid);
  if (Qor_IsFailure(status)) return status;
  // Locking has to follow the check, since hMutex is read from the record. The guard lasts until
  // the return and so covers the store.
  Qor_MutexGuard guard(h->hMutex);
  h->*pSlot = hValue;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_ServiceManagerSetSipAdapter(T_Qor_ServiceManager h,
                                             T_Qor_ComponentHandle hSipAdapter) {
  return SetSlot(h, hSipAdapter, &R::hSipAdapter);
}

T_Qor_Status Qor_ServiceManagerSetEventManager(T_Qor_ServiceManager h,
                                               T_Qor_ComponentHandle hEventManager) {
  return SetSlot(h, hEventManager, &R::hEventManager);
}
T_Qor_Status Qor_ServiceManagerGetRtpAdapter(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p) {
  return GetField(h, p, &R::hRtpAdapter);
}
T_Qor_Status Qor_ServiceManagerGetAvmEngine(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p) {
  return GetField(h, p, &R::hAvmEngine);
}
T_Qor_Status Qor_ServiceManagerGetConfigurationProvider(T_Qor_ServiceManager h,
                                                        T_Qor_ConfigurationProvider* p) {
  return GetField(h, p, &R::hConfigPvdr);
}
T_Qor_Status Qor_ServiceManagerGetRegProvider(T_Qor_ServiceManager h, T_Qor_RegProvider* p) {
  return GetField(h, p, &R::hRegProvider);
}
T_Qor_Status Qor_ServiceManagerGetContactProvider(T_Qor_ServiceManager h,
                                                  T_Qor_ContactProvider* p) {
  return GetField(h, p, &R::hContactProvider);
}
// A null manager is answered with 18 and an error record, where the other getters built on
// GetField answer 12 quietly.
T_Qor_Status Qor_ServiceManagerGetMSManager(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p) {
  return GetField(h, p, &R::hMSManager, kReportedNull);
}
T_Qor_Status Qor_ServiceManagerGetEventManager(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p) {
  return GetField(h, p, &R::hEventManager);
}
T_Qor_Status Qor_ServiceManagerGetBearerManager(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p) {
  return GetField(h, p, &R::hBearerManager);
}
T_Qor_Status Qor_ServiceManagerGetSdpProvider(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p) {
  return GetField(h, p, &R::hSdpProvider);
}
T_Qor_Status Qor_ServiceManagerGetSessionManager(T_Qor_ServiceManager h, T_Qor_ComponentHandle* p) {
  return GetField(h, p, &R::hSessionManager);
}
T_Qor_Status Qor_ServiceManagerGetMutex(T_Qor_ServiceManager h, T_Qor_Mutex* p) {
  return GetField(h, p, &R::hMutex);
}
// Answers null when there is no manager, in which case the handle lookup also leaves an error
// record. The inner getter's status can be dropped because hMutex starts null and is written only
// on success. The mutex is not locked here; that is up to the caller.
T_Qor_Mutex Qor_ServiceManagerCurrentMutex() {
  T_Qor_ServiceManager h = nullptr;
  T_Qor_Mutex hMutex = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerGetHandle(&h)) && h != nullptr)
    Qor_ServiceManagerGetMutex(h, &hMutex);
  return hMutex;
}
T_Qor_Status Qor_ServiceManagerGetLinkMonitor(T_Qor_ServiceManager h, T_Qor_LinkMonitor* p) {
  return GetPlatform(h, p, &C::m_hLinkMonitor);
}
T_Qor_Status Qor_ServiceManagerGetSim(T_Qor_ServiceManager h, T_Qor_SimProvider* p) {
  return GetPlatform(h, p, &C::m_hSimProvider);
}
// Answers false on each path that does not reach the type query, because uiType starts as None.
bool Qor_ServiceManagerHasSim() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_SimProvider hSim = nullptr;
  T_Qor_UInt32 uiType = e_Qor_SimType_None;
  Qor_ServiceManagerGetHandle(&hManager);
  // GetSim also succeeds with a null provider, when the container or its SIM slot is empty, so the
  // handle needs its own test before the query.
  if (hManager != nullptr && Qor_IsSuccess(Qor_ServiceManagerGetSim(hManager, &hSim)) &&
      hSim != nullptr)
    Qor_SimProviderGetSimType(hSim, &uiType);
  return uiType != e_Qor_SimType_None;
}
T_Qor_Status Qor_ServiceManagerGetConfigurationStore(T_Qor_ServiceManager h,
                                                     T_Qor_ConfigurationStore* p) {
  return GetPlatform(h, p, &C::m_hConfigurationStore);
}
T_Qor_Status Qor_ServiceManagerGetAnnouncementProvider(T_Qor_ServiceManager h,
                                                       T_Qor_AnnouncementProvider* p) {
  return GetPlatform(h, p, &C::m_hAnnouncementProvider);
}
T_Qor_Status Qor_ServiceManagerGetSocketProvider(T_Qor_ServiceManager h, T_Qor_SocketComponent* p) {
  return GetPlatform(h, p, &C::m_hSockets);
}
T_Qor_Status Qor_ServiceManagerGetCodecManager(T_Qor_ServiceManager h, T_Qor_CodecEngine* p) {
  return GetPlatform(h, p, &C::m_hCodecEngine);
}
// With a void** output T becomes void*, so the container's field must have exactly that type.
T_Qor_Status Qor_ServiceManagerGetLogComponentTable(T_Qor_ServiceManager h, void** p) {
  return GetPlatform(h, p, &C::m_hPrintTable);
}
