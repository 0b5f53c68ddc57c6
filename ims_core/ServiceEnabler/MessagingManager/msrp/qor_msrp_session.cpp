// An MSRP session's public operations: creation, start by setup role,
// the orderly stop and the settings. The connection, the receive loop and
// the send loop live in files of their own and share the session record.
#include "qor_msrp_session_record.h"

using namespace qor_msrp;

// The log is opened before the threads start, so reading the pointer needs
// no lock; the lock keeps the two threads' blocks whole.
void qor_msrp::LogTraffic(T_Qor_MsrpSession* s, T_Qor_Int32 iDirection, const char* pBytes, size_t length,
                          bool bEnd) {
  if (s->pLog == nullptr) return;
  Lock lock(s->mutex);
  Qor_MsrpLogWrite(s->pLog, iDirection, pBytes, static_cast<T_Qor_UInt32>(length), bEnd ? 1 : 0);
}

namespace {

// The text is wrapped as a header line so the ordinary header parser can read it: a text X is
// parsed as "To-Path: X" followed by CR LF. On success the caller owns the path.
T_Qor_Status PathFromText(T_Qor_HString hText, T_Qor_MsrpPath** ppPath) {
  const std::string line = "To-Path: " + TextOf(hText) + "\r\n";
  QOR_MSRP_TRY(Qor_MsrpPathCreate(ppPath), fnSession);
  const char* pNext = nullptr;
  T_Qor_Status status = Qor_MsrpPathParse(*ppPath, line.data(), line.data() + line.size(), &pNext);
  T_Qor_UInt32 count = 0;
  if (Qor_IsSuccess(status)) Qor_VectorGetSize((*ppPath)->hUrls, &count);
  // A parse that succeeds but yields no URL is refused as well. Either way the path is destroyed
  // here and the caller sees InvalidParameter, not the parser's own status.
  if (Qor_IsFailure(status) || count == 0) {
    Qor_MsrpPathDestroy(ppPath);
    return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidParameter);
  }
  return e_Qor_Status_Success;
}

// One sign is enough: the TLS flag of the description, or a single URL with a nonzero scheme
// anywhere in its path.
bool IsSecure(const T_Qor_MsrpMediaDescription* pSide, const T_Qor_MsrpPath* pPath) {
  if (pSide->bTls) return true;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pPath->hUrls, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pPath->hUrls, i, &item);
    if (static_cast<const T_Qor_MsrpUrl*>(item)->uiScheme != 0) return true;
  }
  return false;
}

void ReleaseDescriptionCopies(T_Qor_MsrpSession* s) {
  Qor_MsrpPathDestroy(&s->pLocalPath);
  Qor_MsrpPathDestroy(&s->pRemotePath);
  for (T_Qor_HString& h : s->acceptTypes) Qor_StringDestroy(&h);
  s->acceptTypes.clear();
}

// Start calls this with the session's mutex held and before any thread exists. A failure part way
// leaves some copies in the session; the next start or the destroy releases them through
// ReleaseDescriptionCopies.
T_Qor_Status CopyDescriptions(T_Qor_MsrpSession* s, const T_Qor_MsrpMediaDescription* pRemote,
                              const T_Qor_MsrpMediaDescription* pLocal) {
  ReleaseDescriptionCopies(s);
  QOR_MSRP_TRY(PathFromText(pLocal->hPath, &s->pLocalPath), fnSession);
  QOR_MSRP_TRY(PathFromText(pRemote->hPath, &s->pRemotePath), fnSession);
  // Both sides are checked, so a plain local description does not let a secure remote one through.
  if (IsSecure(pLocal, s->pLocalPath) || IsSecure(pRemote, s->pRemotePath)) {
    return QOR_MSRP_FAIL(fnSession, e_Qor_Status_NotSupported);
  }
  auto pLines = std::make_shared<std::string>();
  // The order matters: MSRP wants To-Path, here the remote path, ahead of From-Path, the local
  // one. Both lines are written once per start and kept as ready text.
  for (const auto& [pPath, bFrom] : {std::pair<const T_Qor_MsrpPath*, T_Qor_Bool>{s->pRemotePath, 0}, {s->pLocalPath, 1}}) {
    QOR_MSRP_TRY(AppendWire(pLines.get(), kUsualRecord, [pPath = pPath, bFrom = bFrom](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
                   return Qor_MsrpPathHeaderWrite(pPath, bFrom, b, n, l);
                 }),
                 fnSession);
  }
  // The pointer is replaced and the old string is not edited, so a holder of the earlier pointer
  // keeps its text unchanged.
  s->pPathLines = std::move(pLines);
  for (T_Qor_UInt32 i = 0; i < pLocal->ucAcceptTypeCount; i++) {
    T_Qor_HString hCopy = nullptr;
    // A handle enters the list only after its copy succeeded, so the release loop never meets a
    // half-made one.
    QOR_MSRP_TRY(CopyText(pLocal->phAcceptTypes[i], &hCopy), fnSession);
    s->acceptTypes.push_back(hCopy);
  }
  s->uiMaxSize = pLocal->uiMaxSize;
  return e_Qor_Status_Success;
}

}  // namespace

// ---- Public operations ------------------------------------------------------------------------

T_Qor_Status Qor_MsrpSessionCreate(T_Qor_MsrpSession** ppSession, const T_Qor_MsrpSessionCallbacks* pCallbacks,
                                   T_Qor_HString hSessionIdText) {
  if (ppSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_NullPointer);
  QOR_MSRP_TRY(CreateObject(ppSession, fnSession), fnSession);
  T_Qor_MsrpSession* s = *ppSession;
  // Each step runs only if the ones before it succeeded, which leaves one place below to undo a
  // half-built session.
  T_Qor_Status status = Qor_MsrpEventsCreate(&s->pEvents);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateNullString(&s->hSessionId);
  if (Qor_IsSuccess(status)) status = Qor_MsrpGenerateId(s->hSessionId);
  if (Qor_IsSuccess(status) && pCallbacks != nullptr) status = Qor_MsrpEventsSetCallbacks(s->pEvents, pCallbacks);
  // The output text is optional. The id is appended, not assigned, so a caller that wants the id
  // alone passes an empty string.
  if (Qor_IsSuccess(status) && hSessionIdText != nullptr) {
    status = Qor_StringAppendAscii(hSessionIdText, TextOf(s->hSessionId).c_str());
  }
  if (Qor_IsFailure(status)) {
    // Destroy also serves a session that was never started: its stop returns at once and there are
    // no threads to join.
    Qor_MsrpSessionDestroy(ppSession);
    return QOR_MSRP_FAIL(fnSession, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionDestroy(T_Qor_MsrpSession** ppSession) {
  if (ppSession == nullptr || *ppSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_NullPointer);
  T_Qor_MsrpSession* s = *ppSession;
  // The result is dropped on purpose of the order below: a stop that timed out returns before its
  // joins and its clean-up, and the next lines do that work without a time limit.
  Qor_MsrpSessionStop(s);
  // A thread that outlived the stop's bound is still joined, never killed.
  if (s->receiver.joinable()) s->receiver.join();
  if (s->sender.joinable()) s->sender.join();
  // After a stop in time the sockets are closed already; after a timed-out one this is where they
  // close, once neither thread can still use them.
  CloseSockets(s);
  Qor_SocketWakeDestroy(&s->hWake);
  ReleaseDescriptionCopies(s);
  Qor_MsrpTransferDestroy(&s->pOutgoing);
  s->pLastOutgoing = nullptr;
  Qor_MsrpChunkDestroy(&s->pAnswered);
  Qor_MsrpChunkDestroy(&s->pSpareRecords);
  Qor_MsrpTransferDestroy(&s->pSpareTransfers);
  while (!s->incoming.empty()) DropIncoming(s->incoming.begin(), s->incoming);
  Qor_MsrpEventsDestroy(&s->pEvents);
  Qor_StringDestroy(&s->hSessionId);
  // LogTraffic reads the pointer without the lock, so the log may close only after both threads
  // are joined.
  Qor_MsrpLogClose(&s->pLog);
  // Not the waiting destroy: the timer's own callback may be what destroys the session.
  Qor_TimerDestroy(&s->hCloseTimer);
  return DestroyObject(ppSession, fnSession);
}

T_Qor_Status Qor_MsrpSessionOpenLog(T_Qor_MsrpSession* pSession, T_Qor_HString hPath) {
  if (pSession == nullptr || hPath == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  Lock lock(pSession->mutex);
  // A stop that timed out leaves running set, so the log is refused then too. Once opened, the log
  // stays through later starts until the session is destroyed.
  if (pSession->running || pSession->pLog != nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_IllegalState);
  return Qor_MsrpLogOpen(hPath, 0, &pSession->pLog);
}

namespace {

// The pointer to member lets the setters share one null check and one lock. Any nonzero value
// turns the flag on, so 2 is stored as true.
T_Qor_Status SetFlag(T_Qor_MsrpSession* pSession, bool T_Qor_MsrpSession::*flag, T_Qor_Bool bOn) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  Lock lock(pSession->mutex);
  pSession->*flag = bOn != 0;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_MsrpSessionSetAutoClose(T_Qor_MsrpSession* pSession, T_Qor_Bool bAutoClose) {
  return SetFlag(pSession, &T_Qor_MsrpSession::autoClose, bAutoClose);
}

T_Qor_Status Qor_MsrpSessionSetPieceDelivery(T_Qor_MsrpSession* pSession, T_Qor_Bool bOn) {
  return SetFlag(pSession, &T_Qor_MsrpSession::pieceDelivery, bOn);
}

T_Qor_Status Qor_MsrpSessionSetChunkSize(T_Qor_MsrpSession* pSession, T_Qor_UInt32 uiBytes) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  if (uiBytes == 0) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_IllegalArgument);
  // The new size and the drop happen under one lock, so no other holder of the mutex finds the new
  // size beside chunks cut to the old one.
  Lock lock(pSession->mutex);
  pSession->uiChunkSize = uiBytes;
  DropProvision(pSession);  // cut with the size before
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionSetFrameLimit(T_Qor_MsrpSession* pSession, T_Qor_Int32 iLimitMs) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  // The least limit is 1 ms; zero and negative values leave the earlier limit in place.
  if (iLimitMs < 1) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_IllegalArgument);
  Lock lock(pSession->mutex);
  pSession->iFrameLimitMs = iLimitMs;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionSetCallbacks(T_Qor_MsrpSession* pSession, const T_Qor_MsrpSessionCallbacks* pCallbacks) {
  if (pSession == nullptr || pCallbacks == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  // The session's mutex is not taken: pEvents is made in the create and stays until the destroy.
  return Qor_MsrpEventsSetCallbacks(pSession->pEvents, pCallbacks);
}

T_Qor_Status Qor_MsrpSessionDetach(T_Qor_MsrpSession* pSession) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  return Qor_MsrpEventsDetach(pSession->pEvents);
}

T_Qor_Status Qor_MsrpSessionStart(T_Qor_MsrpSession* pSession, T_Qor_SocketComponent hSocketProvider,
                                  const T_Qor_MsrpMediaDescription* pRemotePath,
                                  const T_Qor_MsrpMediaDescription* pLocalPath, T_Qor_Int32 iSetupRole) {
  if (pSession == nullptr || hSocketProvider == nullptr || pRemotePath == nullptr || pLocalPath == nullptr) {
    return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  }
  T_Qor_MsrpSession* s = pSession;
  Lock lock(s->mutex);
  // Only a stop that finished in time clears running. After a timed-out stop a new start is
  // refused until a later stop succeeds.
  if (s->running) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_IllegalState);
  // This comes before running is set, so refused descriptions leave the session stopped and
  // another start may follow.
  QOR_MSRP_TRY(CopyDescriptions(s, pRemotePath, pLocalPath), fnSession);
  DropProvision(s);  // cut against the earlier paths
  if (s->receiver.joinable()) s->receiver.join();  // the pair of an earlier start ended within its stop
  if (s->sender.joinable()) s->sender.join();
  Qor_SocketWakeDestroy(&s->hWake);
  // The last stop signalled the old wake object; a fresh one starts without that signal.
  QOR_MSRP_TRY(Qor_SocketWakeCreate(&s->hWake), fnSession);
  s->hSockets = hSocketProvider;
  s->iRole = iSetupRole;
  s->iConnState = e_Qor_MsrpConnState_Idle;
  s->stop = false;
  s->announced = false;
  s->running = true;
  // Stop waits for these two flags. Left true from an earlier run, they would let the next stop
  // pass its wait at once and go on to joins that have no time limit.
  s->receiveEnded = false;
  s->sendEnded = false;
  ListenEarly(s);
  // The threads get the bare session pointer, so the session must outlive them; the joins in the
  // destroy see to that. The mutex is still held here, so a thread that locks it waits until the
  // start is complete.
  s->receiver = std::thread(ReceiveThread, s);
  s->sender = std::thread(SendThread, s);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionSetClosing(T_Qor_MsrpSession* pSession) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  Lock lock(pSession->mutex);
  // Only a connected session moves to Closing. In any other state the call changes nothing and
  // still reports success.
  if (pSession->iConnState == e_Qor_MsrpConnState_Connected) pSession->iConnState = e_Qor_MsrpConnState_Closing;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionStop(T_Qor_MsrpSession* pSession) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  T_Qor_MsrpSession* s = pSession;
  Lock lock(s->mutex);
  // A session never started or already stopped counts as success, so the destroy can call this
  // unconditionally.
  if (!s->running) return e_Qor_Status_Success;
  s->stop = true;
  s->iConnState = e_Qor_MsrpConnState_Closed;
  // A thread may be blocked on the wake object, on a socket or on the condition variable, so each
  // is stirred in turn. The sockets are shut down but not closed, as the threads may still hold
  // their handles.
  Qor_SocketWakeSignal(s->hWake);
  if (s->hSocket != nullptr) Qor_SocketShutdown(s->hSocket);
  if (s->hListen != nullptr) Qor_SocketShutdown(s->hListen);
  s->changed.notify_all();
  // The wait gives up the mutex, which lets the threads take it to finish. The flags are checked
  // first, so threads that have already ended cost no delay.
  const bool ended = s->changed.wait_for(lock, std::chrono::milliseconds(kQorMsrpStopLimitMs),
                                         [s] { return s->receiveEnded && s->sendEnded; });
  // Running stays true and nothing is released, since a thread may still be at work. Calling again
  // repeats the wake-up and the wait.
  if (!ended) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_Timeout);
  s->running = false;
  // A thread that has set its flag may still need the mutex on its way out; joining with it held
  // could block forever.
  lock.unlock();
  s->receiver.join();
  s->sender.join();
  lock.lock();
  // An owner's thread may be writing its chunks (without waiting, so not
  // for long): the socket stays until it is done with it.
  s->changed.wait(lock, [s] { return !s->writing; });
  CloseSockets(s);
  // The threads are gone and no owner is writing, so the queues can be emptied. The byte count is
  // reset together with the queue it measures.
  s->unsent.clear();
  s->unsentBytes = 0;
  s->unanswered.clear();
  s->answers.clear();
  s->unwritten.clear();
  s->unwrittenEvents.Clear();
  s->pendingEvents.Clear();
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionGetConnState(T_Qor_MsrpSession* pSession, T_Qor_Int32* piState) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  if (piState == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_NullPointer);
  // The value is a snapshot. After a stop it reads Closed, even if that stop timed out.
  Lock lock(pSession->mutex);
  *piState = pSession->iConnState;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionIsSettled(T_Qor_MsrpSession* pSession, T_Qor_Bool* pbSettled) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  if (pbSettled == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_NullPointer);
  Lock lock(pSession->mutex);
  // Settled needs every condition at once: with empty queues but a transfer still in pOutgoing the
  // answer is 0. Work being written or raised at this moment counts as unsettled too.
  const T_Qor_MsrpSession& s = *pSession;
  *pbSettled = !HasWrites(&s) && !s.writing && s.pOutgoing == nullptr && s.pendingEvents.Empty() && !s.raising ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionSetSuccessReport(T_Qor_MsrpSession* pSession, T_Qor_Int32 iMode) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  Lock lock(pSession->mutex);
  pSession->iSuccessReport = iMode;
  // What was prepared ahead was made under the earlier report mode, so it is dropped under the
  // same lock.
  DropProvision(pSession);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionSetFailureReport(T_Qor_MsrpSession* pSession, T_Qor_Int32 iMode) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  Lock lock(pSession->mutex);
  // The mode is stored as given, without a range check.
  pSession->iFailureReport = iMode;
  DropProvision(pSession);
  return e_Qor_Status_Success;
}
