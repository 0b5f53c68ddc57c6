// The process's one MSRP manager and its session list. Work on a session
// runs without the manager's lock, under the session's own; closing holds
// it so that a second close or a new session waits for the first.
#include "qor_msrp_manager.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "qor_file.h"
#include "qor_msrp_session_record.h"

using namespace qor_msrp;

// Gates the use of MSRP sessions behind a small state machine and owns the sessions it hands out.
// Activate moves the manager from Created or Suspended to Running, and Suspend moves it back to
// Suspended. Calls on a session check the arguments and the state here, then pass to the session's
// own functions. A created session stays on the list until it is closed by its user, by the timer
// after a lost connection, or with the manager. Locks are taken in one order: the instance lock,
// the manager's, then the session's.
struct T_Qor_MsrpManager {
  qor_msrp::SpinningMutex mutex;  // guards the state and the list
  T_Qor_Int32 iState = e_Qor_MsrpManagerState_Created;
  std::vector<T_Qor_MsrpSession*> sessions;  // owned: the manager destroys them
  // Set at creation and not changed afterwards, so ConnectSession reads it without the manager
  // lock.
  T_Qor_SocketComponent hSocketProvider = nullptr;
  T_Qor_Bool bWholeFiles = 0;
  T_Qor_HString hLogPath = nullptr;  // null while the traffic log is off
};

namespace {

// Guards gInstance and keeps the manager alive for whoever holds it. Create, Destroy and
// CloseLostSession take it before the manager's own lock; the reverse order could deadlock.
std::mutex gInstanceLock;
// Lets CloseLostSession, which is handed nothing but a session address, find the manager.
T_Qor_MsrpManager* gInstance = nullptr;


// 12 for a null manager, 14 when the state is none of the allowed ones.
T_Qor_Status CheckState(T_Qor_MsrpManager* pManager, std::initializer_list<T_Qor_Int32> allowed) {
  // Activate, SendMessage, DisconnectSession and AbortMessage rely on this test and do not check
  // the manager for null themselves.
  if (pManager == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_InvalidHandle);
  T_Qor_Int32 state = 0;
  QOR_MSRP_TRY(Qor_MsrpManagerGetState(pManager, &state), fnManager);
  if (std::find(allowed.begin(), allowed.end(), state) == allowed.end()) {
    return QOR_MSRP_FAIL(fnManager, e_Qor_Status_IllegalState);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status SetState(T_Qor_MsrpManager* pManager, T_Qor_Int32 iState) {
  Lock lock(pManager->mutex);
  pManager->iState = iState;
  return e_Qor_Status_Success;
}

// Compares addresses and does not read through pSession, so a pointer to a session already
// destroyed may be asked about. CloseSession and CloseLostSession call this with the manager lock
// held, so the mutex must let its own thread lock it again.
bool Owned(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession* pSession) {
  Lock lock(pManager->mutex);
  return std::find(pManager->sessions.begin(), pManager->sessions.end(), pSession) != pManager->sessions.end();
}

// Takes the session off the list and destroys it; the caller holds the manager lock.
T_Qor_Status RemoveAndDestroy(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession** ppSession) {
  auto& list = pManager->sessions;
  // The session must be on the list, as erasing the end iterator is undefined; both callers ask
  // Owned first under the same lock hold. Erasing comes before destroying because the search needs
  // the address, which the destroy call sets to null.
  list.erase(std::find(list.begin(), list.end(), *ppSession));
  return Qor_MsrpSessionDestroy(ppSession);
}

// Builds the log file's path: "/tmp/a" and "/tmp/a/" both give "/tmp/a/msrp.txt".
T_Qor_Status LogPath(T_Qor_HString hDirectory, T_Qor_HString* phPath) {
  T_Qor_HString hFolder = nullptr;
  if (hDirectory == nullptr) QOR_MSRP_TRY(Qor_FileGetModuleDirectory(&hFolder), fnManager);
  std::string path = TextOf(hDirectory != nullptr ? hDirectory : hFolder);
  // The path is already a copy in a std::string, so the folder string can go. It is still null
  // when the caller gave a directory.
  Qor_StringDestroy(&hFolder);
  // An empty path gets no slash, since "/msrp.txt" would point to the root directory instead of a
  // relative file.
  if (!path.empty() && path.back() != '/') path += '/';
  return SetText(path + "msrp.txt", phPath);
}

}  // namespace

T_Qor_Status Qor_MsrpManagerCreate(T_Qor_SocketComponent hSocketProvider, T_Qor_Bool bWholeFiles,
                                   T_Qor_MsrpManager** ppManager) {
  if (ppManager == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_NullPointer);
  if (hSocketProvider == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_InvalidHandle);
  std::lock_guard<std::mutex> guard(gInstanceLock);
  // Tested before CreateObject writes to *ppManager, so a refused second call leaves the caller's
  // handle as it was.
  if (gInstance != nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_UnknownFailure);
  QOR_MSRP_TRY(CreateObject(ppManager, fnManager), fnManager);
  (*ppManager)->hSocketProvider = hSocketProvider;
  (*ppManager)->bWholeFiles = bWholeFiles;
  gInstance = *ppManager;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpManagerDestroy(T_Qor_MsrpManager** ppManager) {
  if (ppManager == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_NullPointer);
  std::lock_guard<std::mutex> guard(gInstanceLock);
  // Destroying twice through the same handle succeeds. A null handle while a manager exists falls
  // to the next test and gives 22.
  if (*ppManager == nullptr && gInstance == nullptr) return e_Qor_Status_Success;
  if (*ppManager != gInstance) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_IllegalArgument);
  T_Qor_MsrpManager* m = *ppManager;
  T_Qor_Status first = e_Qor_Status_Success;
  {
    // The sessions are closed while the lock still exists, so no other caller finds a half-gone list.
    Lock lock(m->mutex);
    // s is a copy of the list entry, so the destroy call nulls the copy and the vector keeps stale
    // addresses until it is cleared below. A failure does not stop the loop; the first one is
    // returned at the end, after the manager is gone too.
    for (T_Qor_MsrpSession* s : m->sessions) {
      const T_Qor_Status status = Qor_MsrpSessionDestroy(&s);
      if (Qor_IsSuccess(first) && Qor_IsFailure(status)) first = status;
    }
    m->sessions.clear();
  }
  // Done after the inner block has released the manager's mutex, which is deleted with the object.
  // A CloseLostSession waiting for the instance lock then finds null and returns.
  gInstance = nullptr;
  Qor_StringDestroy(&m->hLogPath);
  DestroyObject(ppManager, fnManager);
  return first;
}

T_Qor_Status Qor_MsrpManagerGetState(T_Qor_MsrpManager* pManager, T_Qor_Int32* piState) {
  if (pManager == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_InvalidHandle);
  if (piState == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_NullPointer);
  Lock lock(pManager->mutex);
  *piState = pManager->iState;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpManagerActivate(T_Qor_MsrpManager* pManager) {
  QOR_MSRP_TRY(CheckState(pManager, {e_Qor_MsrpManagerState_Created, e_Qor_MsrpManagerState_Suspended}), fnManager);
  return SetState(pManager, e_Qor_MsrpManagerState_Running);
}

T_Qor_Status Qor_MsrpManagerSuspend(T_Qor_MsrpManager* pManager) {
  T_Qor_Int32 state = 0;
  QOR_MSRP_TRY(Qor_MsrpManagerGetState(pManager, &state), fnManager);
  // Suspending a manager that was never activated succeeds and leaves it in Created, so Activate
  // is still needed before sessions can be made.
  if (state == e_Qor_MsrpManagerState_Created) return e_Qor_Status_Success;
  QOR_MSRP_TRY(CheckState(pManager, {e_Qor_MsrpManagerState_Running}), fnManager);
  return SetState(pManager, e_Qor_MsrpManagerState_Suspended);
}

T_Qor_Status Qor_MsrpManagerCreateSession(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession** ppSession,
                                          const T_Qor_MsrpSessionCallbacks* pCallbacks,
                                          T_Qor_HString hSessionIdText) {
  if (pManager == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_InvalidHandle);
  if (ppSession == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_NullPointer);
  QOR_MSRP_TRY(CheckState(pManager, {e_Qor_MsrpManagerState_Running}), fnManager);
  // Runs before the manager lock is taken; on failure the list has not been touched.
  QOR_MSRP_TRY(Qor_MsrpSessionCreate(ppSession, pCallbacks, hSessionIdText), fnManager);
  Lock lock(pManager->mutex);
  // A log that cannot be opened costs the traffic log, never the session.
  if (pManager->hLogPath != nullptr) Qor_MsrpSessionOpenLog(*ppSession, pManager->hLogPath);
  pManager->sessions.push_back(*ppSession);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpManagerConnectSession(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession* pSession,
                                           const T_Qor_MsrpMediaDescription* pRemotePath,
                                           const T_Qor_MsrpMediaDescription* pLocalPath, T_Qor_Int32 iSetupRole) {
  // A null media description is reported as an invalid handle too, not as a null pointer.
  if (pManager == nullptr || pSession == nullptr || pRemotePath == nullptr || pLocalPath == nullptr) {
    return QOR_MSRP_FAIL(fnManager, e_Qor_Status_InvalidHandle);
  }
  QOR_MSRP_TRY(CheckState(pManager, {e_Qor_MsrpManagerState_Running}), fnManager);
  return Qor_MsrpSessionStart(pSession, pManager->hSocketProvider, pRemotePath, pLocalPath, iSetupRole);
}

T_Qor_Status Qor_MsrpManagerSendMessage(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession* pSession,
                                        const T_Qor_MsrpContentInfo* pContent, T_Qor_HString* phMessageId) {
  if (phMessageId == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_NullPointer);
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_InvalidHandle);
  QOR_MSRP_TRY(CheckState(pManager, {e_Qor_MsrpManagerState_Running}), fnManager);
  return Qor_MsrpSessionSendMessage(pSession, pContent, phMessageId);
}

T_Qor_Status Qor_MsrpManagerDisconnectSession(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession* pSession) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_InvalidHandle);
  QOR_MSRP_TRY(CheckState(pManager, {e_Qor_MsrpManagerState_Running, e_Qor_MsrpManagerState_Suspended}), fnManager);
  // If marking the session fails, the function returns here and the connection is not stopped.
  QOR_MSRP_TRY(Qor_MsrpSessionSetClosing(pSession), fnManager);
  return Qor_MsrpSessionStop(pSession);
}

T_Qor_Status Qor_MsrpManagerCloseSession(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession** ppSession) {
  if (pManager == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_InvalidHandle);
  if (ppSession == nullptr || *ppSession == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_NullPointer);
  QOR_MSRP_TRY(CheckState(pManager, {e_Qor_MsrpManagerState_Running, e_Qor_MsrpManagerState_Suspended}), fnManager);
  Lock lock(pManager->mutex);
  // A session the manager does not hold is not its to destroy.
  if (!Owned(pManager, *ppSession)) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_InvalidHandle);
  return RemoveAndDestroy(pManager, ppSession);
}

T_Qor_Status Qor_MsrpManagerAbortMessage(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession* pSession,
                                         T_Qor_HString hMessageId) {
  if (pSession == nullptr || hMessageId == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_InvalidHandle);
  QOR_MSRP_TRY(CheckState(pManager, {e_Qor_MsrpManagerState_Running, e_Qor_MsrpManagerState_Suspended}), fnManager);
  return Qor_MsrpSessionAbortTransfer(pSession, hMessageId);
}

// Changes the path given to sessions created later; sessions that exist already are not touched.
T_Qor_Status Qor_MsrpManagerSetLogging(T_Qor_MsrpManager* pManager, T_Qor_Bool bOn, T_Qor_HString hDirectory) {
  if (pManager == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_InvalidHandle);
  T_Qor_HString hPath = nullptr;
  T_Qor_MsrpLog* pLog = nullptr;
  if (bOn != 0) {
    QOR_MSRP_TRY(LogPath(hDirectory, &hPath), fnManager);
    // A trial open: the log is closed again at once, and CreateSession has each session open the
    // path for itself. When it fails, the new path is freed and the former logging setting stays
    // in force.
    const T_Qor_Status status = Qor_MsrpLogOpen(hPath, 1, &pLog);
    Qor_MsrpLogClose(&pLog);
    if (Qor_IsFailure(status)) {
      Qor_StringDestroy(&hPath);
      return QOR_MSRP_FAIL(fnManager, status);
    }
  }
  Lock lock(pManager->mutex);
  Qor_StringDestroy(&pManager->hLogPath);
  // The manager takes over the string. With bOn 0 it is still null, which switches the log off.
  pManager->hLogPath = hPath;
  return e_Qor_Status_Success;
}

// Disconnected sessions still count until they are closed.
T_Qor_Status Qor_MsrpManagerGetSessionCount(T_Qor_MsrpManager* pManager, T_Qor_UInt32* puiCount) {
  if (pManager == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_InvalidHandle);
  if (puiCount == nullptr) return QOR_MSRP_FAIL(fnManager, e_Qor_Status_NullPointer);
  Lock lock(pManager->mutex);
  *puiCount = static_cast<T_Qor_UInt32>(pManager->sessions.size());
  return e_Qor_Status_Success;
}

// On the timer worker. The session is looked up by its address before it
// is touched: its owner may have closed it meanwhile.
void qor_msrp::CloseLostSession(T_Qor_UserData user, T_Qor_Status) {
  auto* s = static_cast<T_Qor_MsrpSession*>(user);
  // Held to the end, so the manager cannot be destroyed while its list is searched and changed.
  std::lock_guard<std::mutex> guard(gInstanceLock);
  if (gInstance == nullptr) return;
  Lock lock(gInstance->mutex);
  if (!Owned(gInstance, s)) return;
  {
    // The inner block releases the session's lock before the session is destroyed; otherwise the
    // guard would unlock a mutex that no longer exists.
    Lock sessionLock(s->mutex);
    if (!s->autoClose) return;
  }
  // Nulls the local pointer, not the owner's: an owner still holding the address gets an invalid
  // handle from CloseSession once the session is off the list.
  RemoveAndDestroy(gInstance, &s);
}
