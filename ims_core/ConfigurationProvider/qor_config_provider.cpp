// The configuration provider's life: start (table, listeners, load), stop,
// listener registration, the delivery of change notifications and the
// named values.
#include <atomic>

#include "qor_component_container.h"
#include "qor_config_provider_private.h"
#include "qor_config_store.h"
#include "qor_deferred.h"
#include "qor_memory.h"
#include "qor_string.h"

using namespace qor_config;

namespace {

// Publishes one configuration provider at a time through this atomic pointer, which is null while
// none runs. Start builds a record, fills its parameter table, stores the pointer and then runs
// the load; stop clears the pointer under the mutex and frees the record. Listener registration
// and delivery compare a handle with this pointer before they use the record. A posted change goes
// through the listener container to DeliverChange, which takes the same global mutex as stop, so
// the record outlives a running callback.
std::atomic<T_Qor_ConfigurationProvider> g_started{nullptr};

// What a deferred notification carries for one accepted change.
struct T_Qor_ConfigurationChange {
  T_Qor_UInt32 eParam;
  // At delivery this is only compared with the published pointer, because the record may be freed
  // by then.
  T_Qor_ConfigurationProvider hProvider;
};

// Folds a failed lookup and a successful one that yields null into InvalidHandle, so after a
// success the callers use the container without a null test.
T_Qor_Status Container(T_Qor_ComponentContainer* phContainer) {
  const T_Qor_Status status = Qor_ComponentContainerGetInstance(phContainer);
  return Qor_IsSuccess(status) && *phContainer != nullptr
             ? T_Qor_Status{e_Qor_Status_Success}
             : T_Qor_Status{e_Qor_Status_InvalidHandle};
}

// The store never reports a change; should one arrive, it is traced and
// the values in memory stay authoritative until the next write saves them.
void OnStoreChanged(T_Qor_UserData, T_Qor_UInt32 uiCount) {
  Qor_TraceMessageValue(e_Qor_Level_Info, kModule, __LINE__, fnStart, msgStoreChange,
                        static_cast<T_Qor_Int32>(uiCount));
}

// Undoes a start that got any distance, so members may still hold their initial values: listener
// id 0 means nothing was registered with the store, and an unfilled table slot is null, which
// delete accepts. The mutex is left alone because the container owns it.
void FreeProvider(T_Qor_ConfigurationProvider hProvider) {
  T_Qor_ConfigurationStore hStore = nullptr;
  // The store was given this record as user data, so the registration has to go before the record
  // is deleted.
  if (hProvider->storeListenerId != 0 && Qor_IsSuccess(ContainerStore(&hStore))) {
    Qor_ConfigurationStoreUnregisterListener(hStore, hProvider->storeListenerId);
  }
  for (ParamEntry*& entry : hProvider->table) {
    delete entry;
    entry = nullptr;
  }
  Qor_EventContainerDestroy(&hProvider->listeners);
  delete hProvider;
}

// Puts each entry at the index of its descriptor's id, not of its row, since the reads index the
// table by parameter number. A row without a validator ends the fill; the entries made so far stay
// in the table for FreeProvider to delete.
T_Qor_Status FillTable(T_Qor_ConfigurationProvider hProvider) {
  T_Qor_UInt32 count = 0;
  const T_Qor_ConfigurationDescriptor* rows = Qor_ConfigurationGetDescriptors(&count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    const T_Qor_ConfigurationDescriptor& row = rows[i];
    if (row.validator == nullptr) return e_Qor_Status_NullPointer;
    ParamEntry* entry = new ParamEntry;
    entry->name = row.pName;
    entry->reload = (row.uiMarks & e_Qor_ConfigurationMark_Reload) != 0;
    entry->optional = (row.uiMarks & e_Qor_ConfigurationMark_Optional) != 0;
    entry->secret = (row.uiMarks & e_Qor_ConfigurationMark_Secret) != 0;
    entry->validator = row.validator;
    hProvider->table[static_cast<size_t>(row.id)] = entry;
  }
  return e_Qor_Status_Success;
}

// Start steps 2 to 8: everything but the load.
T_Qor_Status CreateProvider(T_Qor_ConfigurationProvider hProvider) {
  hProvider->state = kStateReady;
  T_Qor_ConfigurationStore hStore = nullptr;
  T_Qor_Status status = ContainerStore(&hStore);
  if (Qor_IsSuccess(status)) {
    status = Qor_ConfigurationStoreRegisterListener(hStore, &OnStoreChanged, hProvider,
                                                    &hProvider->storeListenerId);
  }
  // Each step runs only while the status is a success, so the first failure is the one returned.
  // What was acquired before it stays in the record for FreeProvider.
  if (Qor_IsSuccess(status)) status = ContainerMutex(&hProvider->mutex);
  if (Qor_IsSuccess(status)) status = Qor_EventContainerCreate(&hProvider->listeners);
  if (Qor_IsSuccess(status)) status = FillTable(hProvider);
  return status;
}

}  // namespace

namespace qor_config {

T_Qor_ConfigurationProvider StartedProvider() { return g_started.load(); }

// Compares the address without reading the record, so a handle that was already freed can be
// passed. The null test matters while nothing is started: g_started is then null and would match a
// null handle.
bool IsStartedProvider(T_Qor_ConfigurationProvider hProvider) {
  return hProvider != nullptr && hProvider == g_started.load();
}

// Writes the output in both cases, null on failure. InvalidHandle covers a container that cannot
// be had as well as one without a store.
T_Qor_Status ContainerStore(T_Qor_ConfigurationStore* phStore) {
  T_Qor_ComponentContainer hContainer = nullptr;
  T_Qor_Status status = Container(&hContainer);
  *phStore = Qor_IsSuccess(status) ? hContainer->m_hConfigurationStore : nullptr;
  return *phStore != nullptr ? T_Qor_Status{e_Qor_Status_Success}
                             : T_Qor_Status{e_Qor_Status_InvalidHandle};
}

T_Qor_Status ContainerSim(T_Qor_SimProvider* phSim) {
  T_Qor_ComponentContainer hContainer = nullptr;
  T_Qor_Status status = Container(&hContainer);
  *phSim = Qor_IsSuccess(status) ? hContainer->m_hSimProvider : nullptr;
  return *phSim != nullptr ? T_Qor_Status{e_Qor_Status_Success}
                           : T_Qor_Status{e_Qor_Status_InvalidHandle};
}

// A missing mutex is answered with NullPointer, unlike a missing store or SIM provider.
T_Qor_Status ContainerMutex(T_Qor_Mutex* phMutex) {
  T_Qor_ComponentContainer hContainer = nullptr;
  T_Qor_Status status = Container(&hContainer);
  *phMutex = Qor_IsSuccess(status) ? hContainer->m_hGlobalMutex : nullptr;
  return *phMutex != nullptr ? T_Qor_Status{e_Qor_Status_Success}
                             : T_Qor_Status{e_Qor_Status_NullPointer};
}

// Construction completes even when the lock fails, so the owner of the scope must test Status()
// before it touches guarded data.
ProviderLock::ProviderLock(T_Qor_Mutex hMutex, T_Qor_UInt16 function, T_Qor_Int32 exitCode)
    : m_hMutex(hMutex),
      m_function(function),
      m_exitCode(exitCode),
      m_status(Qor_MutexLock(hMutex)) {
  if (Qor_IsFailure(m_status)) QOR_FAIL(kModule, m_function, m_status);
}

ProviderLock::~ProviderLock() {
  // A lock that was not obtained must not be released.
  if (Qor_IsFailure(m_status)) return;
  const T_Qor_Status status = Qor_MutexUnlock(m_hMutex);
  if (Qor_IsSuccess(status)) return;
  QOR_FAIL(kModule, m_function, status);
  Qor_TraceMessage(e_Qor_Level_Cleanup, kModule, __LINE__, m_function, msgMutexRelease);
  Qor_Exit(m_exitCode);
}

}  // namespace qor_config

T_Qor_Status Qor_ConfigurationStart(T_Qor_ConfigurationProvider* phConfigPvdr) {
  if (phConfigPvdr == nullptr) return QOR_FAIL(kModule, fnStart, e_Qor_Status_NullPointer);
  *phConfigPvdr = nullptr;
  if (g_started.load() != nullptr) return QOR_FAIL(kModule, fnStart, e_Qor_Status_UnknownFailure);
  T_Qor_ConfigurationProvider hProvider = new T_Qor_ConfigurationProviderRecord;
  T_Qor_Status status = CreateProvider(hProvider);
  if (Qor_IsFailure(status)) {
    FreeProvider(hProvider);
    return QOR_FAIL(kModule, fnStart, status);
  }
  // Published before the load and not withdrawn when the load fails. The caller then gets a
  // failure status together with a usable handle, and has to pass that handle to
  // Qor_ConfigurationStop to have the record freed.
  g_started.store(hProvider);
  *phConfigPvdr = hProvider;
  status = LoadConfiguration(hProvider);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnStart, status) : status;
}

void Qor_ConfigurationStop(T_Qor_ConfigurationProvider* phConfigPvdr) {
  if (phConfigPvdr == nullptr) {
    QOR_FAIL(kModule, fnStop, e_Qor_Status_NullPointer);
    return;
  }
  T_Qor_ConfigurationProvider hProvider = *phConfigPvdr;
  if (hProvider == nullptr) return;
  {
    // Waits until a running read or delivery has released the mutex. A delivery that gets the
    // mutex afterwards finds the provider no longer started and drops its change.
    ProviderLock lock(hProvider->mutex, fnStop, 1);
    if (Qor_IsFailure(lock.Status())) return;  // left started: nothing is freed under a live reader
    // The exchange overwrites its first argument when it fails, hence the copy. It clears the
    // pointer only if this provider is the published one.
    T_Qor_ConfigurationProvider expected = hProvider;
    g_started.compare_exchange_strong(expected, nullptr);
  }
  FreeProvider(hProvider);
  *phConfigPvdr = nullptr;
}

T_Qor_Status Qor_ConfigurationAddListener(T_Qor_ConfigurationProvider hConfigPvdr,
                                          const T_Qor_ConfigurationListener* pListener,
                                          T_Qor_UserData pUserData, T_Qor_UInt16* puiListenerId) {
  if (!IsStartedProvider(hConfigPvdr))
    return QOR_FAIL(kModule, fnAddListener, e_Qor_Status_InvalidHandle);
  if (pListener == nullptr || puiListenerId == nullptr || hConfigPvdr->listeners == nullptr) {
    return QOR_FAIL(kModule, fnAddListener, e_Qor_Status_NullPointer);
  }
  ProviderLock lock(hConfigPvdr->mutex, fnAddListener, 1);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  *puiListenerId = 0;
  // DeliverChange casts its record back to T_Qor_ConfigurationListener, so this container must
  // hold no other kind of record.
  const T_Qor_Status status = Qor_EventContainerAddListener(
      hConfigPvdr->listeners, pListener, sizeof *pListener, pUserData, puiListenerId);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnAddListener, status) : status;
}

T_Qor_Status Qor_ConfigurationRemoveListener(T_Qor_ConfigurationProvider hConfigPvdr,
                                             T_Qor_UInt16 uiListenerId) {
  if (!IsStartedProvider(hConfigPvdr)) {
    return QOR_FAIL(kModule, fnRemoveListener, e_Qor_Status_InvalidHandle);
  }
  if (hConfigPvdr->listeners == nullptr)
    return QOR_FAIL(kModule, fnRemoveListener, e_Qor_Status_NullPointer);
  ProviderLock lock(hConfigPvdr->mutex, fnRemoveListener, 1);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  const T_Qor_Status status =
      Qor_EventContainerRemoveListener(hConfigPvdr->listeners, uiListenerId);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnRemoveListener, status) : status;
}

namespace {

// One listener's delivery of one change, on the timer worker thread. The
// provider may have stopped since the write: then the change has nobody to
// go to and is dropped with an error record.
void DeliverChange(void* pArgument, void* pRecord, T_Qor_UserData pUserData) {
  const auto* change = static_cast<const T_Qor_ConfigurationChange*>(pArgument);
  const auto* listener = static_cast<const T_Qor_ConfigurationListener*>(pRecord);
  T_Qor_Mutex hMutex = nullptr;
  // The mutex comes from the container and not from the change's provider, whose record may
  // already be gone.
  if (change == nullptr || listener == nullptr || Qor_IsFailure(ContainerMutex(&hMutex))) {
    QOR_FAIL(kModule, fnSetParam, e_Qor_Status_NullPointer);
    return;
  }
  ProviderLock lock(hMutex, fnSetParam, 1);
  if (Qor_IsFailure(lock.Status())) return;
  // Tested under the mutex that stop needs to withdraw the pointer, so the answer holds until the
  // callback has returned.
  if (!IsStartedProvider(change->hProvider)) {
    QOR_FAIL(kModule, fnSetParam, e_Qor_Status_InvalidHandle);
    return;
  }
  if (listener->pfnParamChanged == nullptr) {
    QOR_FAIL(kModule, fnSetParam, e_Qor_Status_NullPointer);
    return;
  }
  // The callback runs with the global mutex held, so a slow listener delays reads and stop.
  listener->pfnParamChanged(pUserData, static_cast<T_Qor_eConfigurationParams>(change->eParam));
}

}  // namespace

namespace qor_config {

// The handle travels with the parameter number so that each delivery can tell whether the provider
// that changed is still the started one.
T_Qor_Status PostChange(T_Qor_ConfigurationProvider hProvider, T_Qor_UInt32 eParam) {
  const T_Qor_ConfigurationChange change{eParam, hProvider};
  return Qor_DeferredCallPost(hProvider->listeners, &DeliverChange, &change, sizeof change);
}

}  // namespace qor_config

T_Qor_Bool Qor_ConfigurationLoadedFromBackup(T_Qor_ConfigurationProvider hConfigPvdr) {
  // The order of the test matters: the record is read only once the handle is known to be the
  // started one.
  return IsStartedProvider(hConfigPvdr) && hConfigPvdr->loadedFromBackup;
}

T_Qor_Status Qor_ConfigurationGetNamedValue(T_Qor_ConfigurationProvider hConfigPvdr,
                                            const char* pName, T_Qor_HString hValue) {
  if (hConfigPvdr == nullptr || pName == nullptr || hValue == nullptr) {
    return QOR_FAIL(kModule, fnGetNamedValue, e_Qor_Status_InvalidHandle);
  }
  const std::string_view name(pName);
  const auto& named = hConfigPvdr->namedValues;
  // Searched from the back, so the last pair of a name wins: with (a,1), (b,2), (a,3) the name a
  // gives 3. Names are compared with regard to case.
  for (auto it = named.rbegin(); it != named.rend(); ++it) {
    if (it->first != name) continue;
    return Qor_StringAssignBytes(hValue, it->second.data(),
                                 static_cast<T_Qor_UInt32>(it->second.size()));
  }
  return QOR_FAIL(kModule, fnGetNamedValue, e_Qor_Status_NotFound);
}
