// The RegProvider's life and its records: creation on the ServiceManager's
// mutex, destruction of every registration and queued request, and the
// constructors and destructors of registrations and requests.
#include <array>

#include "qor_memory.h"
#include "qor_reg_event.h"

namespace {

// QOR_REG_FAIL picks this constant up by name, so a source that uses the macro needs its own
// kRegFunction in scope. All failures reported from here carry 101.
constexpr T_Qor_UInt16 kRegFunction = 101;

// Indexed by the value of e_Qor_RegState, so the order must follow that enum.
constexpr std::array<const char*, 6> kStateNames = {"Initialized",    "Registering", "Registered",
                                                    "Deregistereing", "Terminated",  "None"};
// Follows e_Qor_RegPuidState, whose order differs: 2 is "Init" here but "Registered" in the table
// above, so the two kinds of state must not be mixed.
constexpr std::array<const char*, 6> kPuidStateNames = {"Active",      "Terminated",     "Init",
                                                        "Registering", "Deregistereing", "None"};

void FreeContacts(T_Qor_Vector* phContacts) {
  T_Qor_VectorItem item = nullptr;
  // The null test lets FreeInfo pass a record whose contact vector was never created. The loop
  // ends when no last item can be read.
  while (*phContacts != nullptr && Qor_IsSuccess(Qor_VectorGetLastItem(*phContacts, &item))) {
    Qor_VectorRemoveLast(*phContacts);
    auto* pContact = static_cast<T_Qor_RegContact*>(item);
    Qor_RegProviderFreeContact(&pContact);
  }
  Qor_VectorDestroy(phContacts);
}

void FreeIms(T_Qor_RegImsInfo** ppIms) {
  if (*ppIms == nullptr) return;
  // The strings go first, because their handles can be reached only through the vectors destroyed
  // below.
  QorRegClearTextList((*ppIms)->hAssociatedUris);
  QorRegClearTextList((*ppIms)->hImplicitPuids);
  Qor_VectorDestroy(&(*ppIms)->hAssociatedUris);
  Qor_VectorDestroy(&(*ppIms)->hImplicitPuids);
  Qor_StringDestroy(&(*ppIms)->hDefaultPuid);
  Qor_StringDestroy(&(*ppIms)->hBarredPuid);
  Qor_RegProviderFreeRegInfo(&(*ppIms)->pRegEventInfo);
  Qor_Free(ppIms);
}

void FreeInfo(T_Qor_RegInfo** ppInfo) {
  if (*ppInfo == nullptr) return;
  FreeContacts(&(*ppInfo)->hContacts);
  Qor_StringDestroy(&(*ppInfo)->hServiceRoute);
  FreeIms(&(*ppInfo)->pIms);
  Qor_Free(ppInfo);
}

// On failure the partly built record stays in *ppIms. The caller must free it, which
// Qor_RegProviderCreateRegistration does through Qor_RegProviderFreeRegistration.
T_Qor_Status CreateIms(T_Qor_RegImsInfo** ppIms) {
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_RegImsInfo), ppIms);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&(*ppIms)->hAssociatedUris);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&(*ppIms)->hImplicitPuids);
  if (Qor_IsSuccess(status)) status = Qor_RegProviderCreateRegInfo(&(*ppIms)->pRegEventInfo);
  return status;
}

// The data records of deregistration subscribers belong to the provider.
void FreeSubscriberData(T_Qor_EventContainer hSubscribers) {
  T_Qor_UInt32 count = 0;
  Qor_EventContainerGetCount(hSubscribers, &count);
  // The entries keep pointing at the freed data, so the container must not be used for notices
  // afterwards; Qor_RegProviderDestroy destroys it straight away.
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_UInt16 id = 0;
    void* pRecord = nullptr;
    T_Qor_UserData pData = nullptr;
    Qor_EventContainerGetListenerAt(hSubscribers, i, &id, &pRecord, &pData);
    // Both kinds of subscribers share the container. Only an entry with fnDeregistration set has a
    // T_Qor_RegDeregSubscriber as its data, so the cast below would be wrong for the others.
    if (static_cast<T_Qor_RegSubscriberCallbacks*>(pRecord)->fnDeregistration == nullptr) continue;
    auto* pSubscriber = static_cast<T_Qor_RegDeregSubscriber*>(pData);
    Qor_StringDestroy(&pSubscriber->hPuid);
    Qor_Free(&pSubscriber);
  }
}

}  // namespace

const char* Qor_RegProviderStateName(T_Qor_Int32 state) {
  // The range is checked before the cast to an unsigned index: 5 gives "None", while 6 and -1 give
  // "unknown".
  return state >= 0 && state < 6 ? kStateNames[static_cast<size_t>(state)] : "unknown";
}

const char* Qor_RegProviderPuidStateName(T_Qor_Int32 state) {
  return state >= 0 && state < 6 ? kPuidStateNames[static_cast<size_t>(state)] : "unknown";
}

const char* Qor_RegProviderGetResultText(T_Qor_Status status) {
  switch (Qor_StatusCode(status)) {
    case e_Qor_Status_Success: return "Succesful";
    case e_Qor_Status_DnsFailure: return "DNS Failure";
    default: return "Unknown Failure";
  }
}

T_Qor_Status Qor_RegProviderCreate(T_Qor_RegProvider* phRegProvider) {
  if (phRegProvider == nullptr) return QOR_REG_FAIL(e_Qor_Status_NullPointer);
  *phRegProvider = nullptr;
  // Built in a local handle and handed out only when complete, so after a failure the caller's
  // handle stays null.
  T_Qor_RegProvider hRegProvider = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_RegProviderRecord), &hRegProvider);
  if (Qor_IsSuccess(status)) status = Qor_EventContainerCreate(&hRegProvider->hSubscribers);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetHandle(&hRegProvider->hServiceManager);
  // The mutex is borrowed from the ServiceManager, so the provider never destroys it.
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetMutex(hRegProvider->hServiceManager, &hRegProvider->hMutex);
  // A null mutex counts as failure even when the call succeeded, because destruction later locks
  // it.
  if (Qor_IsSuccess(status) && hRegProvider->hMutex == nullptr) status = e_Qor_Status_InvalidHandle;
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&hRegProvider->hRegistrations);
  // The registration vector is created last, so only the subscriber container and the record can
  // need undoing here. The record itself is null if its allocation failed.
  if (Qor_IsFailure(status)) {
    if (hRegProvider != nullptr) {
      Qor_EventContainerDestroy(&hRegProvider->hSubscribers);
      Qor_Free(&hRegProvider);
    }
    return QOR_REG_FAIL(status);
  }
  *phRegProvider = hRegProvider;
  return e_Qor_Status_Success;
}

// Frees without calling fnCallback, so a caller that is owed a result must be told before this.
void Qor_RegProviderFreeRequest(T_Qor_RegRequest** ppRequest) {
  if (*ppRequest == nullptr) return;
  Qor_StringDestroy(&(*ppRequest)->hPuid);
  Qor_StringDestroy(&(*ppRequest)->hFeatureTags);
  Qor_Free(ppRequest);
}

void Qor_RegProviderFreeDeregRequest(T_Qor_RegDeregRequest** ppRequest) {
  if (*ppRequest == nullptr) return;
  Qor_StringDestroy(&(*ppRequest)->hPuid);
  Qor_Free(ppRequest);
}

void Qor_RegProviderFreeSettings(T_Qor_RegProvider hRegProvider) {
  T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  if (pSettings != nullptr) {
    // Only the first uiQueueCount slots are read, so the count must match the filled slots and
    // never exceed the 5 of apQueue.
    for (T_Qor_UInt32 i = 0; i < pSettings->uiQueueCount; ++i)
      Qor_RegProviderFreeRequest(&pSettings->apQueue[i]);
    // The emergency registration is owned by the settings. It must not also be in hRegistrations,
    // or Qor_RegProviderDestroy would free it twice.
    Qor_RegProviderFreeRegistration(&pSettings->pEmergency);
    Qor_Free(&hRegProvider->pSettings);
  }
  // Outside the test above, since a security context can exist without settings.
  Qor_RegProviderFreeSecContext(&hRegProvider->pSecurityContext);
}

void Qor_RegProviderDestroy(T_Qor_RegProvider* phRegProvider) {
  if (phRegProvider == nullptr) {
    QOR_REG_FAIL(e_Qor_Status_NullPointer);
    return;
  }
  T_Qor_RegProvider hRegProvider = *phRegProvider;
  if (hRegProvider == nullptr) return;
  {
    // The guard's block closes before the record is freed, so the mutex is released while the
    // provider still exists.
    Qor_MutexGuard guard(hRegProvider->hMutex);
    FreeSubscriberData(hRegProvider->hSubscribers);
    Qor_EventContainerDestroy(&hRegProvider->hSubscribers);
    T_Qor_VectorItem item = nullptr;
    while (Qor_IsSuccess(Qor_VectorGetLastItem(hRegProvider->hRegistrations, &item))) {
      // Taken off the list before it is freed, so the vector never holds a dangling pointer.
      Qor_VectorRemoveLast(hRegProvider->hRegistrations);
      auto* pRegistration = static_cast<T_Qor_Registration*>(item);
      Qor_RegProviderFreeRegistration(&pRegistration);
    }
    Qor_VectorDestroy(&hRegProvider->hRegistrations);
    Qor_RegProviderFreeSettings(hRegProvider);
    // Comes after the registrations have freed the contexts they own, leaving those still held
    // elsewhere.
    Qor_RegProviderFreeOperationsOf(hRegProvider);
  }
  Qor_Free(phRegProvider);
}

T_Qor_Status Qor_RegProviderCreateRegistration(T_Qor_Registration** ppRegistration,
                                               T_Qor_UInt32 bIetf) {
  if (ppRegistration == nullptr) return QOR_REG_FAIL(e_Qor_Status_NullPointer);
  T_Qor_Registration* p = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof *p, &p);
  if (Qor_IsSuccess(status)) status = Qor_AllocT(sizeof(T_Qor_RegInfo), &p->pInfo);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&p->pInfo->hContacts);
  // With bIetf 0 the registration is an IMS one and gets pIms and pEventState. Otherwise both stay
  // null, and users of these fields must allow for that.
  if (Qor_IsSuccess(status) && bIetf == 0) status = CreateIms(&p->pInfo->pIms);
  if (Qor_IsSuccess(status) && bIetf == 0)
    status = Qor_AllocT(sizeof(T_Qor_RegEventState), &p->pEventState);
  if (Qor_IsSuccess(status)) status = Qor_AllocT(sizeof(T_Qor_RegResultTarget), &p->pResultTarget);
  if (Qor_IsFailure(status)) {
    // Copes with a record at any stage of building, including a null p when the first allocation
    // failed.
    Qor_RegProviderFreeRegistration(&p);
    return QOR_REG_FAIL(status);
  }
  p->bIetf = bIetf;
  // These defaults are set explicitly because 0 is a real value in each enum: it would read as
  // Early, Initialized, Active and Subscribe.
  p->eAuthType = e_Qor_RegAuthType_Unset;
  p->eState = e_Qor_RegState_None;
  p->pInfo->ePuidState = e_Qor_RegPuidState_Init;
  p->pResultTarget->eKind = e_Qor_RegOperation_Plain;
  *ppRegistration = p;
  return e_Qor_Status_Success;
}

void Qor_RegProviderFreeRegistration(T_Qor_Registration** ppRegistration) {
  if (ppRegistration == nullptr || *ppRegistration == nullptr) return;
  T_Qor_Registration* p = *ppRegistration;
  Qor_StringDestroy(&p->hPuid);
  FreeInfo(&p->pInfo);
  // The client goes before pClientOperation, the context it reports to, so it never outlives its
  // target.
  if (p->hRegClient != nullptr) Qor_SipRegClientDestroy(&p->hRegClient);
  Qor_RegProviderFreeRequest(&p->pWaiter);
  Qor_RegProviderFreeDeregRequest(&p->pPendingDereg);
  Qor_StringDestroy(&p->hNewFeatureTags);
  Qor_RegProviderFreeEventState(&p->pEventState);
  Qor_Free(&p->pResultTarget);
  Qor_RegProviderFreeOperation(&p->pClientOperation);
  Qor_Free(ppRegistration);
}

T_Qor_Status Qor_RegProviderGetFirstContact(T_Qor_Registration* pRegistration,
                                            T_Qor_RegContact** ppContact) {
  *ppContact = nullptr;
  if (pRegistration == nullptr || pRegistration->pInfo == nullptr)
    return e_Qor_Status_InvalidHandle;
  T_Qor_VectorItem item = nullptr;
  const T_Qor_Status status = Qor_VectorGetItemAt(pRegistration->pInfo->hContacts, 0, &item);
  // Any vector error, such as an empty contact list, becomes UnknownFailure, while a missing
  // record gives InvalidHandle. On success the contact still belongs to the registration and must
  // not be freed by the caller.
  if (Qor_IsFailure(status)) return e_Qor_Status_UnknownFailure;
  *ppContact = static_cast<T_Qor_RegContact*>(item);
  return e_Qor_Status_Success;
}
