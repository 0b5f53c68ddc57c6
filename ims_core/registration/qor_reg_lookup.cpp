// Finding the registration that serves an identity, the operation contexts
// of asynchronous requests, and the subscriber registry with its notices.
#include <set>
#include <vector>

#include "qor_line.h"
#include "qor_memory.h"
#include "qor_reg_provider_private.h"

namespace {

constexpr T_Qor_UInt16 kRegFunction = 109;

// Whether the identity is the registration's own or its barred one.
T_Qor_Status Serves(T_Qor_Registration* p, T_Qor_HString hPuid, T_Qor_Bool* pbServes) {
  *pbServes = 0;
  // An incomplete record is an error and not a miss; the search that calls this gives up on it.
  if (p == nullptr || p->hPuid == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_Status status = QorRegUriEqual(p->hPuid, hPuid, pbServes);
  // A plain SIP registration answers for its own identity only, so it needs no IMS data.
  if (Qor_IsFailure(status) || *pbServes != 0 || p->bIetf != 0) return status;
  if (p->pInfo == nullptr || p->pInfo->pIms == nullptr) return e_Qor_Status_InvalidHandle;
  if (p->pInfo->pIms->hBarredPuid == nullptr) return e_Qor_Status_Success;
  return QorRegUriEqual(p->pInfo->pIms->hBarredPuid, hPuid, pbServes);
}

// No primary, or one without IMS data, means "not found" with a success status, not an error. The
// walk stops at the first match.
T_Qor_Status IsImplicitOfPrimary(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                 T_Qor_Bool* pbFound) {
  *pbFound = 0;
  T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  if (pSettings == nullptr || pSettings->pPrimary == nullptr ||
      pSettings->pPrimary->pInfo->pIms == nullptr)
    return e_Qor_Status_Success;
  T_Qor_Vector hImplicit = pSettings->pPrimary->pInfo->pIms->hImplicitPuids;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hImplicit, &count);
  for (T_Qor_UInt32 i = 0; i < count && *pbFound == 0; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hImplicit, i, &item);
    QorRegUriEqual(static_cast<T_Qor_HString>(item), hPuid, pbFound);
  }
  return e_Qor_Status_Success;
}

// Contexts handed to register clients and timers, so that a late report of
// an ended operation is recognised and dropped. Read and changed only under
// the ServiceManager's mutex.
std::set<const T_Qor_RegOperation*>& LiveOperations() {
  // Created on first use and shared by all providers in the process, which is why freeing one
  // provider's operations has to filter by provider.
  static std::set<const T_Qor_RegOperation*> live;
  return live;
}

// Passed through the container as an untyped argument. It lives on the notifier's stack and only
// borrows the identity, so a visitor must not keep a pointer to it.
struct DeregNotice {
  T_Qor_Status reason;
  T_Qor_HString hPuid;
};

struct ServiceNotice {
  T_Qor_HString hPuid;
  T_Qor_UInt32 uiLineIndex;
};

// Runs for each subscriber but calls only those whose identity equals the one that was lost. A
// subscriber with a deregistration callback must have given a T_Qor_RegDeregSubscriber as its
// data, because the identity and the real user data are read from there.
void VisitDeregistration(void* pArgument, void* pRecord, T_Qor_UserData pData) {
  const auto* pNotice = static_cast<const DeregNotice*>(pArgument);
  const auto* pCallbacks = static_cast<const T_Qor_RegSubscriberCallbacks*>(pRecord);
  const auto* pSubscriber = static_cast<const T_Qor_RegDeregSubscriber*>(pData);
  // The callback is checked before the data is read: without one, the data may be of a different
  // type and must not be read as a deregistration subscriber.
  if (pCallbacks->fnDeregistration == nullptr || pSubscriber == nullptr) return;
  T_Qor_Bool bEqual = 0;
  QorRegUriEqual(pSubscriber->hPuid, pNotice->hPuid, &bEqual);
  if (bEqual != 0)
    pCallbacks->fnDeregistration(pSubscriber->pUserData, pNotice->hPuid, 0, pNotice->reason);
}

// Unlike the deregistration notice there is no filter by identity, and the subscriber's data is
// passed on as it was given.
void VisitServiceRegistration(void* pArgument, void* pRecord, T_Qor_UserData pData) {
  const auto* pNotice = static_cast<const ServiceNotice*>(pArgument);
  const auto* pCallbacks = static_cast<const T_Qor_RegSubscriberCallbacks*>(pRecord);
  if (pCallbacks->fnServiceRegistration != nullptr)
    pCallbacks->fnServiceRegistration(pData, pNotice->hPuid);
}

}  // namespace

// Searches own and barred identities of all registrations first and only then the primary's
// implicit ones, so an identity with a registration of its own is never answered with the primary.
// The result points into the provider's list and is not the caller's to free.
T_Qor_Status Qor_RegProviderFindRegistration(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                             T_Qor_UInt8 bWithAssociated,
                                             T_Qor_Registration** ppRegistration) {
  // Cleared before the checks, so the caller has null after every result but a success.
  if (ppRegistration != nullptr) *ppRegistration = nullptr;
  if (hRegProvider == nullptr || hPuid == nullptr || ppRegistration == nullptr ||
      hRegProvider->hRegistrations == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hRegProvider->hRegistrations, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hRegProvider->hRegistrations, i, &item);
    auto* pRegistration = static_cast<T_Qor_Registration*>(item);
    T_Qor_Bool bServes = 0;
    const T_Qor_Status status = Serves(pRegistration, hPuid, &bServes);
    // A broken record or a failed comparison ends the search, even if a later registration would
    // have matched.
    if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
    if (bServes != 0) {
      *ppRegistration = pRegistration;
      return e_Qor_Status_Success;
    }
  }
  T_Qor_Bool bImplicit = 0;
  if (bWithAssociated != 0 && count > 0) IsImplicitOfPrimary(hRegProvider, hPuid, &bImplicit);
  if (bImplicit != 0) {
    *ppRegistration = hRegProvider->pSettings->pPrimary;
    return e_Qor_Status_Success;
  }
  // Returned without the failure macro, as an unknown identity is an ordinary answer that callers
  // use to choose their next step.
  return e_Qor_Status_NotFound;
}

// Creates the context that a register client or timer later hands back, and points the
// registration's result target at the same callback and data. The caller owns the context and
// releases it with Qor_RegProviderFreeOperation. On failure hTimer stays with the caller; on
// success it is destroyed together with the context.
T_Qor_Status Qor_RegProviderCreateOperation(T_Qor_Int32 eKind, T_Qor_Timer hTimer,
                                            T_Qor_UserData pUserData, void* fnCallback,
                                            T_Qor_RegProvider hRegProvider,
                                            T_Qor_Registration* pRegistration,
                                            T_Qor_RegOperation** ppOperation) {
  if (hRegProvider == nullptr || pRegistration == nullptr || ppOperation == nullptr ||
      pRegistration->pResultTarget == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_RegOperation* pOperation = nullptr;
  const T_Qor_Status status = Qor_AllocT(sizeof *pOperation, &pOperation);
  if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
  // A reg-event subscription without a callback is of the plain kind; the
  // emergency update reports like a registration.
  const bool bSubscribe = eKind == e_Qor_RegOperation_Subscribe;
  // The operation and the result target can differ in kind: a subscription without a callback is
  // Plain here but Subscribe in the target, and an emergency update keeps its kind here but is
  // Register in the target.
  pOperation->eKind = bSubscribe && fnCallback == nullptr ? e_Qor_RegOperation_Plain : eKind;
  pOperation->hTimer = hTimer;
  pOperation->pUserData = pUserData;
  pOperation->fnCallback = fnCallback;
  pOperation->hRegProvider = hRegProvider;
  pOperation->pRegistration = pRegistration;
  // There is one target per registration, so each new operation replaces the callback and data of
  // the one before it.
  pRegistration->pResultTarget->eKind =
      eKind == e_Qor_RegOperation_EmergencyUpdate ? e_Qor_RegOperation_Register : eKind;
  pRegistration->pResultTarget->fnCallback = fnCallback;
  pRegistration->pResultTarget->pUserData = pUserData;
  // Listed last, when every field is set, since from here on a report for this context is
  // accepted.
  LiveOperations().insert(pOperation);
  *ppOperation = pOperation;
  return e_Qor_Status_Success;
}

// Looks up the pointer value without reading through it, so it can be asked about a context that
// has already been freed. It must come before any access to the context.
bool Qor_RegProviderIsLiveOperation(T_Qor_RegOperation* pOperation) {
  return pOperation != nullptr && LiveOperations().count(pOperation) != 0;
}

// Compares addresses only, which lets a delayed step ask about a registration that may be gone.
bool Qor_RegProviderIsListed(T_Qor_RegProvider hRegProvider, T_Qor_Registration* pRegistration) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hRegProvider->hRegistrations, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hRegProvider->hRegistrations, i, &item);
    if (item == pRegistration) return true;
  }
  return false;
}

// Accepts a null operation, so owners can free their fields without checking them first.
void Qor_RegProviderFreeOperation(T_Qor_RegOperation** ppOperation) {
  if (ppOperation == nullptr || *ppOperation == nullptr) return;
  // Taken off the list before its parts are released, so a context being torn down no longer
  // counts as live.
  LiveOperations().erase(*ppOperation);
  Qor_TimerDestroy(&(*ppOperation)->hTimer);
  Qor_StringDestroy(&(*ppOperation)->hPuid);
  Qor_Free(ppOperation);
}

// The matching contexts are collected first, because freeing one erases it from the set, which
// would invalidate the iterator of a loop running over that set. Only local copies of the pointers
// are cleared or changed, so a field elsewhere that names one of these contexts keeps its old
// value.
void Qor_RegProviderFreeOperationsOf(T_Qor_RegProvider hRegProvider) {
  std::vector<T_Qor_RegOperation*> owned;
  for (const T_Qor_RegOperation* pOperation : LiveOperations())
    if (pOperation->hRegProvider == hRegProvider)
      owned.push_back(const_cast<T_Qor_RegOperation*>(pOperation));
  for (T_Qor_RegOperation* pOperation : owned) Qor_RegProviderFreeOperation(&pOperation);
}

// Either callback in the record may be null; the visitors skip a subscriber that lacks the one
// they need. The id written to *puiId is what the removal asks for.
T_Qor_Status Qor_RegProviderAddSubscriber(T_Qor_RegProvider hRegProvider,
                                          const T_Qor_RegSubscriberCallbacks* pCallbacks,
                                          T_Qor_UserData pData, T_Qor_UInt16* puiId) {
  if (hRegProvider == nullptr || pCallbacks == nullptr || puiId == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hRegProvider->hMutex);
  // If the mutex could not be taken, the subscriber list is left alone and the guard's status is
  // returned.
  if (Qor_IsFailure(guard.Status())) return QOR_REG_FAIL(guard.Status());
  const T_Qor_Status status = Qor_EventContainerAddListener(hRegProvider->hSubscribers, pCallbacks,
                                                            sizeof *pCallbacks, pData, puiId);
  return Qor_IsFailure(status) ? QOR_REG_FAIL(status) : status;
}

T_Qor_Status Qor_RegProviderRemoveSubscriber(T_Qor_RegProvider hRegProvider, T_Qor_UInt16 uiId) {
  if (hRegProvider == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hRegProvider->hMutex);
  if (Qor_IsFailure(guard.Status())) return QOR_REG_FAIL(guard.Status());
  const T_Qor_Status status = Qor_EventContainerRemoveListener(hRegProvider->hSubscribers, uiId);
  return Qor_IsFailure(status) ? QOR_REG_FAIL(status) : status;
}

void Qor_RegProviderNotifyDeregistration(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                         T_Qor_Status reason) {
  // The identity is borrowed, not copied, so it must stay valid until all subscribers have been
  // called; the caller therefore notifies before it destroys the identity.
  DeregNotice notice{reason, hPuid};
  Qor_EventContainerNotify(hRegProvider->hSubscribers, VisitDeregistration, &notice);
}

void Qor_RegProviderNotifyServiceRegistration(T_Qor_RegProvider hRegProvider, T_Qor_HString hPuid,
                                              T_Qor_UInt32 uiLineIndex) {
  T_Qor_Int32 ietf = 0;
  // Only IMS lines are announced. If the line's type cannot be read, no notice is sent either, and
  // the caller is not told. The index is passed as 8 bits, so it has to be at most 255 to name the
  // right line.
  if (Qor_IsFailure(Qor_ServiceManagerGetLineIsIetf(
          hRegProvider->hServiceManager, static_cast<T_Qor_UInt8>(uiLineIndex), &ietf)) ||
      ietf != 0)
    return;
  ServiceNotice notice{hPuid, uiLineIndex};
  Qor_EventContainerNotify(hRegProvider->hSubscribers, VisitServiceRegistration, &notice);
}
