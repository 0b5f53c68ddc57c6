// Session records: creation on a line, destruction (deferred while the
// session notifies its listeners), the session lock, the listeners, the
// state setter and the lookup of the dialog that a Replaces names.
#include "qor_call_info_private.h"
#include "qor_memory.h"
#include "qor_session_private.h"
#include "qor_session_text.h"
#include "qor_trace.h"

namespace {

// Numbers that the failure macro and the trace calls carry to tell which operation reported. They
// run from 10 to 12 here and from 40 to 42 in the senders, so the two sets do not overlap.
enum : T_Qor_UInt16 { kFnCreateSession = 10, kFnNotify = 11, kFnReplaced = 12 };

// The components a session uses, from the ServiceManager.
T_Qor_Status TakeComponents(T_Qor_HSession p) {
  T_Qor_ServiceManager hService = nullptr;
  // Each later step runs only while the status is still a success, so the first failure is what
  // the caller gets and the getters after it are skipped.
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hService);
  T_Qor_ComponentHandle hSdp = nullptr, hBearer = nullptr;
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetRegProvider(hService, &p->hRegProvider);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetSdpProvider(hService, &hSdp);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetBearerManager(hService, &hBearer);
  // The two casts run after a failure as well. A getter that was skipped has left its local null,
  // so null is what the record then holds.
  p->hSdpProvider = static_cast<T_Qor_SdpProvider>(hSdp);
  p->hBearerManager = static_cast<T_Qor_BearerManager>(hBearer);
  return status;
}

// The security agreement counts only once it holds a Security-Verify value.
void TakeSecurityAgreement(T_Qor_HSession p) {
  if (p->hRegProvider == nullptr) return;
  T_Qor_SecAgree hAgree = nullptr;
  T_Qor_Status status = Qor_RegProviderGetSecurityAgreement(p->hRegProvider, &hAgree);
  // A session can do without an agreement: the status is handed to the cleanup helper and creation
  // goes on with the field unset.
  if (Qor_IsFailure(status) || hAgree == nullptr) {
    QorSessionCleanupFailure(status);
    return;
  }
  T_Qor_HString hClient = nullptr, hVerify = nullptr;
  if (Qor_IsSuccess(Qor_RegProviderGetSecurityTexts(hAgree, &hClient, &hVerify)) &&
      hVerify != nullptr)
    p->hSecurityAgreement = hAgree;  // the texts stay the record's own
}

// Sets just the fields that start with a value of their own. The others keep what the allocation
// gave them, and a failed creation counts on unset handles reading as null.
void SetInitialValues(T_Qor_HSession p) {
  p->bPreconditions = 1;
  p->iReplacesTag = kQorSessionTagInSupported;
  // The senders read this tag: InRequire makes a 180 or 183 go out reliably even without SDP, and
  // Absent keeps the SDP out of a 180.
  p->i100relTag = kQorSessionTagInSupported;
  p->bInitialTransaction = 1;
  p->bRemoteModifyByInvite = 1;
  p->eMode = e_Qor_SessionMode_Rel6;
}

T_Qor_Status PrepareSdp(T_Qor_HSession p) {
  T_Qor_SdpContext hSdp = p->hCallInfo->hSdp;
  // Call info without an SDP context leaves nothing to prepare and counts as success.
  if (hSdp == nullptr) return e_Qor_Status_Success;
  // The role is set to "not the answerer" before the local session is initialised, so a new
  // session starts out on the offering side.
  T_Qor_Status status = Qor_SdpProvider_SetAnswerer(hSdp, 0);
  if (Qor_IsSuccess(status)) status = Qor_SdpProvider_InitLocalSession(hSdp);
  return status;
}

// Undoes a creation that stopped at some step, so it may meet handles that are still null. No lock
// is needed, because joining the manager's list is the last step of creation and a record that
// failed is not in it. The target vector goes without FreeTargets, since a record this new has had
// no targets added.
void FreeParts(T_Qor_HSession p) {
  Qor_EventContainerDestroy(&p->hListeners);
  Qor_SessionManagerDestroyCallInfo(&p->hCallInfo);
  Qor_TimerDestroy(&p->hTimer);
  Qor_TimerDestroy(&p->hResolveTimer);
  Qor_MutexDestroy(&p->hMutex);
  Qor_VectorDestroy(&p->hTriedTargets);
}

// The vector holds untyped pointers, so the strings are destroyed one by one. It still lists the
// dead pointers afterwards, which is why the caller must destroy the vector next. If the size
// cannot be read, count stays 0 and the loop does nothing.
void FreeTargets(T_Qor_HSession p) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(p->hTriedTargets, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(p->hTriedTargets, i, &item);
    auto hText = static_cast<T_Qor_HString>(item);
    Qor_StringDestroy(&hText);
  }
}

// What the session holds besides its record, released under its lock.
void ReleaseHoldings(T_Qor_HSession p) {
  Qor_StringDestroy(&p->hReplaces);
  if (p->bQosHeld) QorSessionReleaseBearers(p);
  // Observer id 0 stands for none registered. The removal needs the call, so it must come before
  // the call is destroyed further down.
  if (p->usObserverId != 0 && p->hSipCall != nullptr)
    QorSessionCleanupFailure(Qor_SipCallRemoveObserver(p->hSipCall, p->usObserverId));
  p->usObserverId = 0;
  Qor_TimerDestroy(&p->hTimer);
  Qor_TimerDestroy(&p->hResolveTimer);
  Qor_SessionManagerDestroyCallInfo(&p->hCallInfo);
  Qor_EventContainerDestroy(&p->hListeners);
  Qor_SipCallDestroy(&p->hSipCall);
  QorSessionFreeDecisions(p);
  Qor_StringDestroy(&p->hForwardHistory);
  Qor_StringDestroy(&p->hMediaAuthorization);
  // The strings go before the vector that is the way to reach them. The session mutex is left out
  // of this method because the caller still holds it and has to unlock it first.
  FreeTargets(p);
  Qor_VectorDestroy(&p->hTriedTargets);
}

}  // namespace

// Locks in a fixed order: manager mutex, alive check, session lock. The manager mutex stays held
// for the guard's whole life, so another thread's destroy, which takes the same mutex first, has
// to wait. A null handle locks nothing and leaves the status at InvalidHandle. Callers must test
// Status() before they touch the session.
QorSessionGuard::QorSessionGuard(T_Qor_HSession hSession)
    : m_hSession(hSession), m_status(e_Qor_Status_InvalidHandle) {
  if (hSession == nullptr) return;
  m_hManagerMutex = QorSessionManagerMutex();
  if (m_hManagerMutex != nullptr) Qor_MutexLock(m_hManagerMutex);
  // The check comes before hSession->hMutex is read, because a handle to a destroyed session
  // points to freed memory.
  m_status = Qor_SessionManagerIsSessionAlive(hSession);
  if (Qor_IsSuccess(m_status)) m_status = Qor_MutexLock(hSession->hMutex);
  // Clearing the handle tells the destructor that there is no session lock to give back. The
  // manager mutex is still held and is released there.
  if (Qor_IsFailure(m_status)) m_hSession = nullptr;
}

// The session may have been destroyed on this same thread while the guard stood, for example by
// ending it inside the guarded block. Destruction then has already released every level of the
// session lock and freed the record, so the alive check has to come before hMutex is read. The
// manager mutex is released last and in either case.
QorSessionGuard::~QorSessionGuard() {
  if (m_hSession != nullptr && Qor_IsSuccess(Qor_SessionManagerIsSessionAlive(m_hSession)))
    Qor_MutexUnlock(m_hSession->hMutex);
  if (m_hManagerMutex != nullptr) Qor_MutexUnlock(m_hManagerMutex);
}

// Builds a record step by step and puts it into the manager's list at the end. The steps are
// chained on the status, so the first failure skips the rest and leads to one common cleanup.
T_Qor_Status Qor_SessionManagerCreateSession(T_Qor_HSessionManager hManager,
                                             T_Qor_UInt8 ucLineIndex, T_Qor_HSession* phSession) {
  if (hManager == nullptr || phSession == nullptr)
    return QOR_SESSION_FAIL(kFnCreateSession, e_Qor_Status_InvalidHandle);
  T_Qor_HSessionManager hCurrent = nullptr;
  Qor_SessionManagerGetInstance(&hCurrent);
  // Only the current manager instance may own new sessions; a handle to another one gives
  // IllegalState. Up to this point *phSession is left as the caller had it. From here on it is
  // null unless creation succeeds.
  if (hManager != hCurrent) return QOR_SESSION_FAIL(kFnCreateSession, e_Qor_Status_IllegalState);
  *phSession = nullptr;
  T_Qor_HSession p = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof *p, &p);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(kFnCreateSession, status);
  p->hManager = hManager;
  status = TakeComponents(p);
  if (Qor_IsSuccess(status)) {
    TakeSecurityAgreement(p);
    SetInitialValues(p);
    p->ucLineIndex = ucLineIndex;
    status = Qor_MutexCreate(&p->hMutex);
  }
  if (Qor_IsSuccess(status)) status = Qor_TimerCreate(&p->hTimer);
  if (Qor_IsSuccess(status)) status = Qor_TimerCreate(&p->hResolveTimer);
  if (Qor_IsSuccess(status)) status = Qor_VectorCreate(&p->hTriedTargets);
  // PrepareSdp reads hCallInfo->hSdp, so the call info has to exist before it runs.
  if (Qor_IsSuccess(status)) status = Qor_SessionManagerCreateCallInfo(p, &p->hCallInfo);
  if (Qor_IsSuccess(status)) status = PrepareSdp(p);
  if (Qor_IsSuccess(status)) status = Qor_EventContainerCreate(&p->hListeners);
  if (Qor_IsSuccess(status)) {
    // Joining the list makes the session visible to searches such as the one for a replaced
    // dialog, so it waits until every part exists. The guard covers just this one addition.
    Qor_MutexGuard guard(hManager->hMutex);
    status = Qor_VectorAddItem(hManager->hSessions, p);
  }
  // The record did not get into the list, so its parts and its memory are freed directly instead
  // of through the normal destroy, which works on live sessions.
  if (Qor_IsFailure(status)) {
    FreeParts(p);
    Qor_Free(&p);
    return QOR_SESSION_FAIL(kFnCreateSession, status);
  }
  *phSession = p;
  return e_Qor_Status_Success;
}

// Destroys the session now, or marks it when its listeners are being called. The caller's handle
// is cleared in both cases, so it cannot tell from the handle which of the two happened.
void Qor_SessionManagerDestroySession(T_Qor_HSession* phSession) {
  if (phSession == nullptr || *phSession == nullptr) return;
  T_Qor_HSession p = *phSession;
  *phSession = nullptr;
  T_Qor_Mutex hManagerMutex = QorSessionManagerMutex();
  if (hManagerMutex != nullptr) Qor_MutexLock(hManagerMutex);
  // A session that is already gone is left alone, which makes a second destroy through another
  // copy of the handle do nothing.
  if (Qor_IsFailure(Qor_SessionManagerIsSessionAlive(p))) {
    if (hManagerMutex != nullptr) Qor_MutexUnlock(hManagerMutex);
    return;
  }
  Qor_MutexLock(p->hMutex);
  // A notification further up this session's calls still uses the record and its listener
  // container. The request is only noted here, and NotifyListeners carries it out when the
  // outermost notification returns.
  if (p->bInCallback) {
    p->bDestroyPending = 1;
    Qor_MutexUnlock(p->hMutex);
    if (hManagerMutex != nullptr) Qor_MutexUnlock(hManagerMutex);
    return;
  }
  ReleaseHoldings(p);
  // The session lock goes first, every level this thread holds, before the
  // record leaves the manager's list: guards further up see a dead session.
  T_Qor_Int32 iHeld = 0;
  // The thread may hold the lock more than once, from guards or LockSession above plus the lock
  // taken here. With one guard above, iHeld is 2, the loop unlocks twice and the mutex is free.
  Qor_MutexGetLockCount(p->hMutex, &iHeld);
  while (iHeld-- > 0) Qor_MutexUnlock(p->hMutex);
  // From here the alive check fails for this handle. The manager is reached through the record, so
  // this must come before the record is freed.
  Qor_VectorRemoveItem(p->hManager->hSessions, p);
  // By now the mutex is unlocked at every level and the session is off the list, so no guard will
  // go for it again.
  Qor_MutexDestroy(&p->hMutex);
  Qor_TraceMessageValueAscii(3, kQorSessionModule, __LINE__, 0, 2,
                             static_cast<T_Qor_Int32>(reinterpret_cast<uintptr_t>(p)),
                             "session destroyed");
  Qor_Free(&p);
  // Releases just the level taken in this method. Guards above release their own level of the
  // manager mutex in their destructors.
  if (hManagerMutex != nullptr) Qor_MutexUnlock(hManagerMutex);
}

// The ServiceManager mutex comes first here too, so that an owner holding
// its session locked can call any operation without inverting the order.
T_Qor_Status Qor_SessionManagerLockSession(T_Qor_HSession hSession) {
  // On success both mutexes stay held on return, and the same thread must give them back with
  // UnlockSession. On failure nothing stays held.
  if (hSession == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_Mutex hManagerMutex = QorSessionManagerMutex();
  if (hManagerMutex != nullptr) Qor_MutexLock(hManagerMutex);
  T_Qor_Status status = Qor_SessionManagerIsSessionAlive(hSession);
  if (Qor_IsSuccess(status)) status = Qor_MutexLock(hSession->hMutex);
  // The session lock is the last step, so after a failure the manager mutex is the only one to
  // give back.
  if (Qor_IsFailure(status) && hManagerMutex != nullptr) Qor_MutexUnlock(hManagerMutex);
  return status;
}

// Counterpart of a successful LockSession; calling it without one would release a manager mutex
// that the caller does not hold. If the session was destroyed in between, its lock is already gone
// and only the manager mutex is released, while the returned status tells that the session is
// dead. A null handle returns before anything is released.
T_Qor_Status Qor_SessionManagerUnlockSession(T_Qor_HSession hSession) {
  if (hSession == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_Status status = Qor_SessionManagerIsSessionAlive(hSession);
  if (Qor_IsSuccess(status)) status = Qor_MutexUnlock(hSession->hMutex);
  T_Qor_Mutex hManagerMutex = QorSessionManagerMutex();
  if (hManagerMutex != nullptr) Qor_MutexUnlock(hManagerMutex);
  return status;
}

// Takes no lock and makes no alive check, so the caller must know that the session lives. The call
// info stays the session's own and is destroyed with it.
T_Qor_Status Qor_SessionManagerGetCallInfo(T_Qor_HSession hSession, T_Qor_HCallInfo* phCallInfo) {
  if (hSession == nullptr || phCallInfo == nullptr) return e_Qor_Status_InvalidHandle;
  *phCallInfo = hSession->hCallInfo;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SessionManagerGetLineIndex(T_Qor_HSession hSession, T_Qor_UInt8* pucLineIndex) {
  if (hSession == nullptr || pucLineIndex == nullptr) return e_Qor_Status_InvalidHandle;
  *pucLineIndex = hSession->ucLineIndex;
  return e_Qor_Status_Success;
}

// The state is read without the lock; a caller that needs it to hold still takes LockSession
// around its work.
T_Qor_Status Qor_SessionManagerGetState(T_Qor_HSession hSession, T_Qor_Int32* peState) {
  if (hSession == nullptr || peState == nullptr) return e_Qor_Status_InvalidHandle;
  *peState = hSession->eState;
  return e_Qor_Status_Success;
}

// Null arguments give UnknownFailure here, not the InvalidHandle of the neighbouring getters. The
// returned handle can be null, and it remains the session's: destroying the session destroys the
// call.
T_Qor_Status Qor_SessionManagerGetSipCall(T_Qor_HSession hSession, T_Qor_HSipCall* phSipCall) {
  if (hSession == nullptr || phSipCall == nullptr) return e_Qor_Status_UnknownFailure;
  QorSessionGuard guard(hSession);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  *phSipCall = hSession->hSipCall;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SessionManagerAddListener(T_Qor_HSession hSession, T_Qor_UserData pUserData,
                                           const T_Qor_SessionListener* pListener,
                                           T_Qor_UInt16* pusListenerId) {
  if (hSession == nullptr || pListener == nullptr || pusListenerId == nullptr)
    return e_Qor_Status_InvalidHandle;
  QorSessionGuard guard(hSession);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  *pusListenerId = 0;
  // The id was set to 0 once the session proved alive, so a caller does not keep an old id when
  // the container refuses the listener.
  return Qor_EventContainerAddListener(hSession->hListeners, pListener, sizeof *pListener,
                                       pUserData, pusListenerId);
}

T_Qor_Status Qor_SessionManagerRemoveListener(T_Qor_HSession hSession, T_Qor_UInt16 usListenerId) {
  if (hSession == nullptr) return e_Qor_Status_InvalidHandle;
  QorSessionGuard guard(hSession);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  return Qor_EventContainerRemoveListener(hSession->hListeners, usListenerId);
}

T_Qor_Status Qor_SessionManagerGetDialogInfo(T_Qor_HSession hSession, T_Qor_HString* phLocalTag,
                                             T_Qor_HString* phRemoteTag, T_Qor_HString* phCallId,
                                             T_Qor_Int32* peDialogState) {
  if (hSession == nullptr || phLocalTag == nullptr || phRemoteTag == nullptr ||
      phCallId == nullptr || peDialogState == nullptr)
    return e_Qor_Status_InvalidHandle;
  QorSessionGuard guard(hSession);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  *phLocalTag = *phRemoteTag = *phCallId = nullptr;
  *peDialogState = hSession->eDialogState;
  // A session without a SIP call is no error: the caller gets three null strings, the dialog state
  // and success.
  if (hSession->hSipCall == nullptr) return e_Qor_Status_Success;
  const T_Qor_Status status =
      Qor_SipCallGetDialogIds(hSession->hSipCall, phLocalTag, phRemoteTag, phCallId);
  // Ids that are not found count as success too, so callers have to test the strings for null and
  // not rely on the status.
  return Qor_StatusCode(status) == e_Qor_Status_NotFound ? kQorSessionOk : status;
}

// Takes no lock itself. Only one step back is remembered, so setting the same state twice makes
// ePrevState equal to eState. That matters to ClassifyMatch, which reads ePrevState to tell how a
// session came to Reserving.
void QorSessionSetState(T_Qor_HSession hSession, T_Qor_Int32 eState) {
  hSession->ePrevState = hSession->eState;
  hSession->eState = eState;
  Qor_TraceMessage2ValuesAscii(3, kQorSessionModule, __LINE__, 0, 3, hSession->ePrevState, eState,
                               Qor_SessionManagerStateName(eState));
}

// Keeps the record alive while listeners run, even if one of them destroys the session. After
// EndedLifetime the record is freed and *phSession is null, so the caller must return without
// touching the session.
T_Qor_Status Qor_SessionManagerNotifyListeners(T_Qor_HSession* phSession,
                                               T_Qor_EventDispatch fnDispatcher, void* pArg) {
  T_Qor_HSession p = *phSession;
  const T_Qor_UInt8 bWasInCallback = p->bInCallback;
  p->bInCallback = 1;
  const T_Qor_Status status = Qor_EventContainerNotify(p->hListeners, fnDispatcher, pArg);
  // A listener can cause another notification. The inner one finds the flag already set and leaves
  // it, so only the outermost clears it and performs a pending destroy.
  if (!bWasInCallback) p->bInCallback = 0;
  if (p->bDestroyPending && !p->bInCallback) {
    Qor_TraceMessageAscii(2, kQorSessionModule, __LINE__, kFnNotify, 4,
                          "session destroyed by its listener");
    // bInCallback is 0 by now, so this destroy goes through instead of being deferred again.
    p->bDestroyPending = 0;
    Qor_SessionManagerDestroySession(phSession);
    return e_Qor_Status_EndedLifetime;
  }
  return status;
}

namespace {

// How a Replaces match stands, by the matched session's state.
T_Qor_Int32 ClassifyMatch(T_Qor_HSession h, T_Qor_Bool bEarlyOnly) {
  switch (h->eState) {
    case e_Qor_SessionState_Connecting:
    case e_Qor_SessionState_Ringing:
    case e_Qor_SessionState_Proceeding:
    case e_Qor_SessionState_Accepting:
      return 3;
    case e_Qor_SessionState_Reserving:
      // Reserving occurs during setup and during a later change of media, and the previous state
      // tells which. Connected, LocalModifying, Reserving gives 2, or 0 when the Replaces is for
      // early dialogs only; Inviting, Reserving gives 3 either way.
      if (h->ePrevState != e_Qor_SessionState_LocalModifying &&
          h->ePrevState != e_Qor_SessionState_RemoteModifying)
        return 3;
      return bEarlyOnly ? 0 : 2;
    case e_Qor_SessionState_LocalAccepted:
      return 2;
    case e_Qor_SessionState_RemoteAccepted:
    case e_Qor_SessionState_Connected:
    case e_Qor_SessionState_LocalModifying:
    case e_Qor_SessionState_RemoteModifying:
      // An early-only Replaces does not match an established dialog. The 0 also lets the search go
      // on.
      return bEarlyOnly ? 0 : 1;
    case e_Qor_SessionState_Cancelling:
    case e_Qor_SessionState_Rejecting:
    case e_Qor_SessionState_Disconnecting:
    case e_Qor_SessionState_Disconnected:
      // A dialog that is ending still gives a match of its own kind, so the search stops here and
      // the caller can tell it from no dialog at all.
      return 4;
    default:
      return 0;
  }
}

// Two missing texts do not count as equal, so a dialog without a tag is not matched by a value
// without one. iResult starts at 1 so that a compare that leaves it unwritten does not read as
// equal.
bool SameText(T_Qor_HString hOne, T_Qor_HString hOther) {
  if (hOne == nullptr || hOther == nullptr) return false;
  T_Qor_Int8 iResult = 1;
  return Qor_IsSuccess(Qor_StringCompare(hOne, hOther, &iResult)) && iResult == 0;
}

bool NamesDialog(T_Qor_HSession h, const T_Qor_ReplacesValue& value) {
  if (h->hSipCall == nullptr) return false;
  T_Qor_HString hLocal = nullptr, hRemote = nullptr, hCallId = nullptr;
  if (Qor_IsFailure(Qor_SipCallGetDialogIds(h->hSipCall, &hLocal, &hRemote, &hCallId)))
    return false;
  // The tags are crossed because the header is written from the peer's side: a from-tag of "a" and
  // a to-tag of "b" name the dialog whose remote tag is "a" and local tag is "b".
  return SameText(hRemote, value.hFromTag) && SameText(hLocal, value.hToTag) &&
         SameText(hCallId, value.hCallId);
}

}  // namespace

T_Qor_Status Qor_SessionManagerFindReplacedSession(T_Qor_HSession hSession, T_Qor_Int32* peMatch,
                                                   T_Qor_HSession* phReplaced) {
  if (hSession == nullptr || peMatch == nullptr || phReplaced == nullptr)
    return e_Qor_Status_InvalidHandle;
  QorSessionGuard guard(hSession);
  if (Qor_IsFailure(guard.Status())) return guard.Status();
  *peMatch = 0;
  *phReplaced = nullptr;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hSession->hManager->hSessions, &count);
  // With fewer than two sessions there is no other one to replace. Having no Replaces is a success
  // with match 0.
  if (hSession->hReplaces == nullptr || count < 2) return e_Qor_Status_Success;
  T_Qor_ReplacesValue value{};
  T_Qor_Status status = Qor_SessionManagerParseReplacesString(hSession->hReplaces, &value);
  if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(kFnReplaced, status);
  // Ends at the first session that gives a class other than 0. The other sessions are read without
  // their own locks; the manager mutex held by the guard keeps them from being destroyed
  // meanwhile.
  for (T_Qor_UInt32 i = 0; i < count && *peMatch == 0; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hSession->hManager->hSessions, i, &item);
    auto h = static_cast<T_Qor_HSession>(item);
    if (h == hSession || !NamesDialog(h, value)) continue;
    *peMatch = ClassifyMatch(h, value.bEarlyOnly);
    // The handle is set only along with a class other than 0, so the two results agree.
    if (*peMatch != 0) *phReplaced = h;
  }
  // The parsed strings are compared in each round, so they are freed after the loop.
  Qor_SessionManagerFreeReplaces(&value);
  return e_Qor_Status_Success;
}
