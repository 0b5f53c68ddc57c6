// The process-wide session manager: creation with its SIP listener,
// destruction with every remaining session, the incoming-session handlers,
// the dialog listeners and the lookups over the live sessions.
#include "qor_memory.h"
#include "qor_msrp_file.h"
#include "qor_session_private.h"
#include "qor_trace.h"

namespace {

// Keeps the one manager object that session code reaches through a global pointer, with its lists
// of live sessions, incoming-session handlers and dialog listeners. Creation borrows the mutex,
// the SIP adapter and the configuration provider from the service manager, and publishes the
// object only once it is complete. Handlers are stored as deep copies, and their place in the list
// decides who is asked first about an INVITE. Dialog state changes go from the session to the
// listeners through an event container. Changes to handlers and dialog listeners, and the search
// by SIP call, take the manager mutex; the other lookups leave locking to the caller.
enum : T_Qor_UInt16 {
  kFnCreate = 1,
  kFnRegisterHandler = 2,
  kFnUnregisterHandler = 3,
  kFnDialogListener = 4,
  kFnLookup = 5,
};

// Set as the last step of a successful creation and cleared during destruction. Null therefore
// means that there is no usable manager, and the functions that work through it test for that
// first.
T_Qor_HSessionManager g_hManager = nullptr;

// The braces zero the whole structure, so every callback other than the one for new calls stays
// null.
T_Qor_SipListener SipListener() {
  T_Qor_SipListener listener{};
  listener.pfnNewCall = Qor_SessionManagerOnIncomingInvite;
  return listener;
}

// Also used for a copy that failed halfway, when hName or hValue may not have been assigned yet.
// This counts on Qor_AllocT delivering zeroed memory.
void FreeFilter(T_Qor_SessionHeaderFilter** ppFilter) {
  if (*ppFilter == nullptr) return;
  Qor_StringDestroy(&(*ppFilter)->hName);
  Qor_StringDestroy(&(*ppFilter)->hValue);
  Qor_Free(ppFilter);
}

// Releases a handler in any stage of construction, which is why BuildHandler needs no cleanup of
// its own. The caller must already have taken it out of the handler list, or be about to destroy
// that list.
void FreeHandler(T_Qor_SessionHandler** ppHandler) {
  T_Qor_SessionHandler* p = *ppHandler;
  if (p == nullptr) return;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(p->hFilters, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(p->hFilters, i, &item);
    auto* pFilter = static_cast<T_Qor_SessionHeaderFilter*>(item);
    FreeFilter(&pFilter);
  }
  Qor_VectorDestroy(&p->hFilters);
  // ucHeaderNameCount covers only the names that were really copied. If the third of five copies
  // failed, it is 2 and just those two strings are destroyed.
  for (T_Qor_UInt8 i = 0; i < p->ucHeaderNameCount; ++i) Qor_StringDestroy(&p->phHeaderNames[i]);
  Qor_Free(&p->phHeaderNames);
  Qor_Free(ppHandler);
}

// A null source counts as an empty filter list. On failure the copies already added stay in
// hTarget, and its owner has to free them.
T_Qor_Status CopyFilters(T_Qor_Vector hSource, T_Qor_Vector hTarget) {
  T_Qor_UInt32 count = 0;
  if (hSource != nullptr) Qor_VectorGetSize(hSource, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    T_Qor_Status status = Qor_VectorGetItemAt(hSource, i, &item);
    const auto* pFrom = static_cast<const T_Qor_SessionHeaderFilter*>(item);
    // A null entry in the caller's vector becomes an ordinary failure here, before pFrom is
    // dereferenced for its strings.
    if (Qor_IsSuccess(status) && pFrom == nullptr) status = e_Qor_Status_InvalidHandle;
    T_Qor_SessionHeaderFilter* pCopy = nullptr;
    if (Qor_IsSuccess(status)) status = Qor_AllocT(sizeof *pCopy, &pCopy);
    if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(pFrom->hName, &pCopy->hName);
    if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(pFrom->hValue, &pCopy->hValue);
    if (Qor_IsSuccess(status)) {
      pCopy->fnCompare = pFrom->fnCompare;
      status = Qor_VectorAddItem(hTarget, pCopy);
    }
    // Once the add has succeeded the copy belongs to hTarget. Until then, even when the add itself
    // fails, it belongs to this loop and must be freed here.
    if (Qor_IsFailure(status)) {
      FreeFilter(&pCopy);
      return status;
    }
  }
  return e_Qor_Status_Success;
}

// Fills only the parts that need copying; the callbacks and the id are set by the caller. After a
// failure the handler is left half built and must go to FreeHandler.
T_Qor_Status BuildHandler(T_Qor_SessionHandler* p, T_Qor_Vector hFilters,
                          const T_Qor_HString* phNames, T_Qor_UInt8 ucCount) {
  T_Qor_Status status = Qor_VectorCreate(&p->hFilters);
  if (Qor_IsSuccess(status)) status = CopyFilters(hFilters, p->hFilters);
  if (Qor_IsSuccess(status) && ucCount != 0)
    status = Qor_AllocT(sizeof(T_Qor_HString) * ucCount, &p->phHeaderNames);
  for (T_Qor_UInt8 i = 0; Qor_IsSuccess(status) && i < ucCount; ++i) {
    status = Qor_StringCreateCopy(phNames[i], &p->phHeaderNames[i]);
    // Raised after each successful copy rather than once at the end, so that the count matches the
    // strings that exist at every moment.
    if (Qor_IsSuccess(status)) p->ucHeaderNameCount = static_cast<T_Qor_UInt8>(i + 1);
  }
  return status;
}


}  // namespace

T_Qor_Mutex QorSessionManagerMutex() { return g_hManager != nullptr ? g_hManager->hMutex : nullptr; }

T_Qor_Status QorSessionReport(T_Qor_UInt16 usLine, T_Qor_UInt16 usFunction, T_Qor_Status status) {
  return Qor_ReportFailure(kQorSessionModule, usLine, usFunction, status);
}

// For cleanup paths that cannot return a status: a failure is reported and then dropped.
void QorSessionCleanupFailure(T_Qor_Status status) {
  if (Qor_IsFailure(status)) Qor_ReportCatch(kQorSessionModule, 0, 0, status);
}

T_Qor_Status Qor_SessionManagerCreate(T_Qor_HSessionManager* phManager) {
  if (phManager == nullptr) return QOR_SESSION_FAIL(kFnCreate, e_Qor_Status_InvalidHandle);
  *phManager = nullptr;
  T_Qor_HSessionManager p = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof *p, &p);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(kFnCreate, status);
  T_Qor_ServiceManager hService = nullptr;
  status = Qor_ServiceManagerGetHandle(&hService);
  // The mutex belongs to the service manager. It is only borrowed, so neither the failure path nor
  // the destruction releases it.
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetMutex(hService, &p->hMutex);
  T_Qor_ComponentHandle hAdapter = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetSipAdapter(hService, &hAdapter);
  p->hSipAdapter = static_cast<T_Qor_HSipAdapter>(hAdapter);
  bool bListening = false;
  // A missing SIP adapter is not an error: the manager is then created without a SIP listener and
  // receives no INVITE through it.
  if (Qor_IsSuccess(status) && p->hSipAdapter != nullptr) {
    const T_Qor_SipListener listener = SipListener();
    status = Qor_SipAdapterAddListener(p->hSipAdapter, &listener, p, 0, &p->usSipListenerId);
    // Remembered separately because a later step can still fail; the cleanup then removes the
    // listener only if it was really added.
    bListening = Qor_IsSuccess(status);
  }
  if (Qor_IsSuccess(status))
    status = Qor_ServiceManagerGetConfigurationProvider(hService, &p->hConfigurationProvider);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&p->hSessions);
  if (Qor_IsSuccess(status)) status = Qor_EventContainerCreate(&p->hDialogListeners);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&p->hHandlers);
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerCreateFileAttributeNames();
  if (Qor_IsFailure(status)) {
    Qor_VectorDestroy(&p->hHandlers);
    Qor_VectorDestroy(&p->hSessions);
    Qor_EventContainerDestroy(&p->hDialogListeners);
    if (bListening) Qor_SipAdapterRemoveListener(p->hSipAdapter, p->usSipListenerId);
    Qor_Free(&p);
    return QOR_SESSION_FAIL(kFnCreate, status);
  }
  // Published last, so the functions that go through the global never find a manager with some of
  // its containers missing.
  g_hManager = p;
  *phManager = p;
  return e_Qor_Status_Success;
}

void Qor_SessionManagerDestroy(T_Qor_HSessionManager* phManager) {
  if (phManager == nullptr || *phManager == nullptr) return;
  T_Qor_HSessionManager p = *phManager;
  Qor_SessionManagerFreeFileAttributeNames();
  // The stored adapter handle may be out of date by now, so it is compared with the running
  // adapter before it is used.
  if (p->hSipAdapter != nullptr && Qor_SipAdapterRunning() == p->hSipAdapter)
    Qor_SipAdapterRemoveListener(p->hSipAdapter, p->usSipListenerId);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(p->hHandlers, &count);
  while (count-- > 0) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(p->hHandlers, count, &item);
    auto* pHandler = static_cast<T_Qor_SessionHandler*>(item);
    FreeHandler(&pHandler);
  }
  Qor_VectorDestroy(&p->hHandlers);
  Qor_EventContainerDestroy(&p->hDialogListeners);
  // The countdown above ends with count wrapped around to 4294967295, so it must be read afresh
  // here before it is tested or used.
  Qor_VectorGetSize(p->hSessions, &count);
  if (count != 0)
    Qor_TraceMessageValueAscii(2, kQorSessionModule, __LINE__, 0, 1, static_cast<T_Qor_Int32>(count),
                               "sessions left at manager destruction");
  // Going from the end keeps the remaining lower indexes valid even if destroying a session takes
  // it out of this list.
  while (count-- > 0) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(p->hSessions, count, &item);
    auto hSession = static_cast<T_Qor_HSession>(item);
    Qor_SessionManagerDestroySession(&hSession);
  }
  Qor_VectorDestroy(&p->hSessions);
  // Cleared only after the sessions are gone, so their teardown can still find the manager, but
  // before the memory is freed. A global that points to another manager is left alone.
  if (g_hManager == p) g_hManager = nullptr;
  Qor_Free(phManager);
}

T_Qor_Status Qor_SessionManagerGetInstance(T_Qor_HSessionManager* phManager) {
  if (phManager == nullptr) return e_Qor_Status_InvalidHandle;
  *phManager = g_hManager;
  return g_hManager != nullptr ? e_Qor_Status_Success : e_Qor_Status_EndedLifetime;
}

T_Qor_Status Qor_SessionManagerGetSessionCount(T_Qor_UInt32* puiCount) {
  if (puiCount == nullptr) return e_Qor_Status_InvalidHandle;
  if (g_hManager == nullptr) return e_Qor_Status_IllegalState;
  return Qor_VectorGetSize(g_hManager->hSessions, puiCount);
}

// Without a lock here, an index from an earlier count holds only while the list does not change. A
// caller that walks the list should hold the manager mutex for the whole walk.
T_Qor_Status Qor_SessionManagerGetSessionAt(T_Qor_UInt32 uiIndex, T_Qor_HSession* phSession) {
  if (phSession == nullptr) return e_Qor_Status_InvalidHandle;
  if (g_hManager == nullptr) return e_Qor_Status_IllegalState;
  T_Qor_VectorItem item = nullptr;
  const T_Qor_Status status = Qor_VectorGetItemAt(g_hManager->hSessions, uiIndex, &item);
  *phSession = static_cast<T_Qor_HSession>(item);
  return status;
}

T_Qor_Status Qor_SessionManagerCountLineSessions(T_Qor_UInt8 ucLineIndex, T_Qor_UInt32* puiCount) {
  if (puiCount == nullptr) return e_Qor_Status_InvalidHandle;
  *puiCount = 0;
  if (g_hManager == nullptr) return e_Qor_Status_IllegalState;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(g_hManager->hSessions, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(g_hManager->hSessions, i, &item);
    if (static_cast<T_Qor_HSession>(item)->ucLineIndex == ucLineIndex) ++*puiCount;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SessionManagerFindSessionByCall(T_Qor_HSipCall hSipCall, T_Qor_HSession* phSession) {
  // A null call is refused because it would otherwise match any session that has no SIP call yet.
  if (hSipCall == nullptr || phSession == nullptr) return e_Qor_Status_InvalidHandle;
  *phSession = nullptr;
  if (g_hManager == nullptr) return e_Qor_Status_IllegalState;
  // Protects the search only. The mutex is released on return, so the caller needs its own lock to
  // keep the session found from going away.
  Qor_MutexGuard guard(g_hManager->hMutex);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(g_hManager->hSessions, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(g_hManager->hSessions, i, &item);
    if (static_cast<T_Qor_HSession>(item)->hSipCall == hSipCall) {
      *phSession = static_cast<T_Qor_HSession>(item);
      return e_Qor_Status_Success;
    }
  }
  return e_Qor_Status_NotFound;
}

T_Qor_Status Qor_SessionManagerIsSessionAlive(T_Qor_HSession hSession) {
  if (g_hManager == nullptr || hSession == nullptr) return e_Qor_Status_EndedLifetime;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(g_hManager->hSessions, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(g_hManager->hSessions, i, &item);
    // Only the pointer values are compared and hSession is never dereferenced, so a handle to a
    // session already destroyed may be passed.
    if (item == hSession) return e_Qor_Status_Success;
  }
  return e_Qor_Status_EndedLifetime;
}

// Filters and header names are copied, so the caller keeps its own vector and strings and may
// release them afterwards. pUserData is stored as given and must stay valid while the handler is
// registered.
T_Qor_Status Qor_SessionManagerRegisterHandlerFull(
    T_Qor_HSessionManager hManager, T_Qor_SessionIncomingFn fnIncomingSession,
    T_Qor_SessionMediaDecisionFn fnMediaDecision, T_Qor_Vector hFilters,
    const T_Qor_HString* phHeaderNames, T_Qor_UInt8 ucHeaderNameCount, T_Qor_UserData pUserData,
    T_Qor_UInt16* pusHandlerId) {
  if (hManager == nullptr || fnIncomingSession == nullptr || pusHandlerId == nullptr ||
      (ucHeaderNameCount != 0 && phHeaderNames == nullptr))
    return QOR_SESSION_FAIL(kFnRegisterHandler, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hManager->hMutex);
  // The id is taken first and given back on failure, all under the mutex. With the counter at 4
  // the new handler gets 5; if registration fails the counter returns to 4 and the next attempt
  // gets 5.
  ++hManager->usHandlerCounter;
  T_Qor_SessionHandler* p = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof *p, &p);
  if (Qor_IsSuccess(status)) status = BuildHandler(p, hFilters, phHeaderNames, ucHeaderNameCount);
  T_Qor_UInt32 filters = 0;
  if (Qor_IsSuccess(status)) {
    p->fnIncomingSession = fnIncomingSession;
    p->fnMediaDecision = fnMediaDecision;
    p->pUserData = pUserData;
    p->usHandlerId = hManager->usHandlerCounter;
    // Example: A without filters, B with, C without and D with, registered in that order, give the
    // list C, A, B, D. Asked from the end that is D, B, A, C: the newest filtered handler first,
    // then the unfiltered ones in order of registration.
    Qor_VectorGetSize(p->hFilters, &filters);
    // Handlers with filters go last: the INVITE asks the list from its end.
    status = filters != 0 ? Qor_VectorAddItem(hManager->hHandlers, p)
                          : Qor_VectorInsertItemAt(hManager->hHandlers, 0, p);
  }
  if (Qor_IsFailure(status)) {
    FreeHandler(&p);
    --hManager->usHandlerCounter;
    return QOR_SESSION_FAIL(kFnRegisterHandler, status);
  }
  *pusHandlerId = p->usHandlerId;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SessionManagerRegisterHandler(T_Qor_HSessionManager hManager,
                                               T_Qor_SessionIncomingFn fnIncomingSession,
                                               T_Qor_Vector hFilters,
                                               const T_Qor_HString* phHeaderNames,
                                               T_Qor_UInt8 ucHeaderNameCount,
                                               T_Qor_UserData pUserData, T_Qor_UInt16* pusHandlerId) {
  // The null stands for the media decision callback, which handlers registered this way do not
  // have.
  return Qor_SessionManagerRegisterHandlerFull(hManager, fnIncomingSession, nullptr, hFilters,
                                               phHeaderNames, ucHeaderNameCount, pUserData,
                                               pusHandlerId);
}

T_Qor_Status Qor_SessionManagerUnregisterHandler(T_Qor_HSessionManager hManager,
                                                 T_Qor_UInt16 usHandlerId) {
  if (hManager == nullptr) return QOR_SESSION_FAIL(kFnUnregisterHandler, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hManager->hMutex);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hManager->hHandlers, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hManager->hHandlers, i, &item);
    auto* p = static_cast<T_Qor_SessionHandler*>(item);
    if (p->usHandlerId != usHandlerId) continue;
    // Taken out of the list before it is freed, so the list never holds a dead pointer. The loop
    // must end here because count and the later indexes no longer fit.
    Qor_VectorRemoveItemAt(hManager->hHandlers, i);
    FreeHandler(&p);
    return e_Qor_Status_Success;
  }
  return e_Qor_Status_NotSubscribed;
}

T_Qor_Status Qor_SessionManagerAddDialogListener(T_Qor_SessionDialogStateFn fnDialogState,
                                                 T_Qor_UserData pUserData, T_Qor_UInt16* pusId) {
  if (fnDialogState == nullptr || pusId == nullptr) return e_Qor_Status_InvalidHandle;
  if (g_hManager == nullptr) return QOR_SESSION_FAIL(kFnDialogListener, e_Qor_Status_IllegalState);
  Qor_MutexGuard guard(g_hManager->hMutex);
  *pusId = 0;
  // The stored record is the function pointer itself, passed by address with its size.
  // VisitDialogListener reads it back as the same type, so the two must change together.
  return Qor_EventContainerAddListener(g_hManager->hDialogListeners, &fnDialogState,
                                       sizeof fnDialogState, pUserData, pusId);
}

T_Qor_Status Qor_SessionManagerRemoveDialogListener(T_Qor_UInt16 usId) {
  if (g_hManager == nullptr) return QOR_SESSION_FAIL(kFnDialogListener, e_Qor_Status_IllegalState);
  Qor_MutexGuard guard(g_hManager->hMutex);
  return Qor_EventContainerRemoveListener(g_hManager->hDialogListeners, usId);
}

namespace {

// Runs for a listener during a notification. State and end reason are read from the session at
// that moment, not passed along from the change that caused the call.
void VisitDialogListener(void* pArgument, void* pRecord, T_Qor_UserData user) {
  const auto hSession = static_cast<T_Qor_HSession>(pArgument);
  const auto fn = *static_cast<T_Qor_SessionDialogStateFn*>(pRecord);
  fn(user, hSession, hSession->eDialogState, hSession->eEndReason);
}

}  // namespace

// Set eEndReason before calling this with a final state, since listeners receive whatever reason
// the session holds during the call. No lock is taken here.
T_Qor_Status Qor_SessionManagerSetDialogState(T_Qor_HSession hSession, T_Qor_Int32 eDialogState) {
  if (hSession == nullptr) return e_Qor_Status_InvalidHandle;
  // Setting the same state again notifies nobody, so listeners see real changes only.
  if (hSession->eDialogState == eDialogState) return e_Qor_Status_Success;
  // Stored before the notification so that listeners get the new value: going from 3 to 4, they
  // are called with 4. The change stands even if the notification fails or there is no manager to
  // notify through.
  hSession->eDialogState = eDialogState;
  if (g_hManager == nullptr) return e_Qor_Status_Success;
  return Qor_EventContainerNotify(g_hManager->hDialogListeners, VisitDialogListener, hSession);
}
