// A session's sending: a message is cut into chunks and queued; the send
// thread writes queued answers before chunks and one whole message at a
// time, so that nothing interleaves on the stream, and waits for room in
// the socket within a bound.
#include "qor_msrp_session_record.h"

#include <algorithm>

namespace qor_msrp {

namespace {

T_Qor_Status QueueMessage(T_Qor_MsrpSession* s, T_Qor_MsrpTransfer* pTransfer,
                          const T_Qor_MsrpContentInfo* pContent) {
  T_Qor_MsrpChunk* pTail = pTransfer->pChunks;
  while (pTail != nullptr && pTail->pNext != nullptr) pTail = pTail->pNext;
  QOR_MSRP_TRY(Qor_MsrpTransferBuildChunks(pTransfer, pContent, s->pRemotePath, s->pLocalPath,
                                           s->iSuccessReport, s->iFailureReport),
               fnSession);
  for (T_Qor_MsrpChunk* c = pTail != nullptr ? pTail->pNext : pTransfer->pChunks; c != nullptr; c = c->pNext) {
    s->unsent.push_back({pTransfer, c});
  }
  return e_Qor_Status_Success;
}

// Writes all bytes; a full socket buffer waits for room, at most the write limit.
T_Qor_Status WriteAll(T_Qor_MsrpSession* s, T_Qor_Socket hSocket, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    T_Qor_UInt32 sent = 0;
    if (Qor_IsSuccess(Qor_SocketSend(hSocket, bytes.data() + done, static_cast<T_Qor_UInt32>(bytes.size() - done),
                                     0, &sent))) {
      done += sent;
      continue;
    }
    T_Qor_UInt32 code = 0;
    Qor_SocketGetLastError(nullptr, &code);  // this thread's own, not the other thread's
    if (code != e_Qor_SocketError_WouldBlock) return e_Qor_Status_TcpConnectionClosed;
    T_Qor_UInt32 ready = 0;
    const T_Qor_Status waited =
        Qor_SocketWait(hSocket, e_Qor_SocketWait_Writable, s->hWake, kQorMsrpWriteLimitMs, &ready);
    if (Qor_IsFailure(waited)) return waited;
    if ((ready & e_Qor_SocketWait_Writable) == 0) return e_Qor_Status_TcpConnectionClosed;
  }
  return e_Qor_Status_Success;
}

// After a chunk is put into wire bytes its body copy is no longer needed.
// The binding SEND restores the owner's report modes; the last chunk of an
// owner's message raises the sent event once it has gone out, an
// interrupted one the aborted event.
void ChunkTaken(T_Qor_MsrpSession* s, T_Qor_MsrpChunk* c, Notice* pSent) {
  if (c->pMessage->pContentInfo != nullptr) Qor_MsrpContentSetData(c->pMessage->pContentInfo->pContent, nullptr, 0);
  if (s->bindingPending) {
    s->bindingPending = false;
    return;
  }
  const T_Qor_UInt8 flag = c->pMessage->pEndLine->ucFlag;
  if (flag == '+') return;
  const IdCopy id = CopyId(c->pMessage->pHeaders->hMessageId);
  if (flag == '#') {
    *pSent = [s, id] { Qor_MsrpEventsNotifyAborted(s->pEvents, id.get(), 1, nullptr); };
  } else {
    *pSent = [s, id] { Qor_MsrpEventsNotifySent(s->pEvents, id.get(), e_Qor_Status_Success); };
  }
}

// The chunk that carries an interruption: flagged '#', and the chunks
// queued after it are never sent.
void CutAfter(T_Qor_MsrpSession* s, T_Qor_MsrpTransfer* pTransfer, T_Qor_MsrpChunk* c) {
  c->pMessage->pEndLine->ucFlag = '#';
  Qor_MsrpChunkDestroy(&c->pNext);
  s->unsent.erase(std::remove_if(s->unsent.begin(), s->unsent.end(),
                                 [pTransfer](const Queued& q) { return q.pTransfer == pTransfer; }),
                  s->unsent.end());
}

// The next thing to write, appended to *pBytes: answers go first, so that
// the peer's sender never waits on ours. False when nothing is queued or
// a chunk could not be put into wire bytes (*pFailed).
bool TakeNextWrite(T_Qor_MsrpSession* s, std::string* pBytes, std::vector<Notice>* pSent, bool* pFailed) {
  const size_t before = pBytes->size();
  if (!s->answers.empty()) {
    pBytes->append(s->answers.front());
    s->answers.pop_front();
  } else if (!s->unsent.empty()) {
    const Queued next = s->unsent.front();
    s->unsent.pop_front();
    T_Qor_MsrpChunk* c = next.pChunk;
    if (next.pTransfer->iEndFlag == '#') CutAfter(s, next.pTransfer, c);
    // Room for the body and usual headers: most chunks are written in one pass.
    const T_Qor_MsrpContentInfo* pInfo = c->pMessage->pContentInfo;
    const size_t body = pInfo != nullptr && pInfo->pContent != nullptr ? pInfo->pContent->uiLength : 0;
    *pFailed = !AppendWire(pBytes, body + 1024, [c](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
      return Qor_MsrpChunkWrite(c, b, n, l);
    });
    if (*pFailed) return false;
    Notice sent;
    ChunkTaken(s, c, &sent);
    if (sent) pSent->push_back(std::move(sent));
  } else {
    return false;
  }
  LogTraffic(s, e_Qor_MsrpLogDirection_ToTcp, pBytes->data() + before, pBytes->size() - before, true);
  return true;
}

}  // namespace

// Whatever is queued goes out in one write, up to a bound, so that a run of
// small messages and answers costs one system call rather than one each.
void SendThread(T_Qor_MsrpSession* s) {
  constexpr size_t kBatchBytes = 256 * 1024;
  Lock lock(s->mutex);
  std::string bytes;
  std::vector<Notice> sent;
  for (bool failed = false; !failed;) {
    s->changed.wait(lock, [s] { return s->stop || !s->answers.empty() || !s->unsent.empty(); });
    if (s->stop || s->hSocket == nullptr) break;
    bytes.clear();
    while (bytes.size() < kBatchBytes && TakeNextWrite(s, &bytes, &sent, &failed)) {
    }
    T_Qor_Socket hSocket = s->hSocket;
    s->writing = true;
    lock.unlock();
    const T_Qor_Status status = WriteAll(s, hSocket, bytes);
    if (Qor_IsSuccess(status)) RaiseAll(sent);
    sent.clear();
    lock.lock();
    s->writing = false;
    s->changed.notify_all();
    if (Qor_IsFailure(status)) break;  // the receive thread sees the loss and reports it
  }
  s->sendEnded = true;
  s->changed.notify_all();
}

// The binding SEND asks for no answer and no report; the owner's modes
// stand again as soon as it is queued, so a message the owner sends before
// the send thread has taken the binding is still answered as it asked.
T_Qor_Status SendBinding(T_Qor_MsrpSession* s) {
  const T_Qor_Int32 iSuccess = s->iSuccessReport, iFailure = s->iFailureReport;
  s->iSuccessReport = e_Qor_MsrpReport_No;
  s->iFailureReport = e_Qor_MsrpReport_No;
  s->bindingPending = true;
  T_Qor_HString hId = nullptr;
  const T_Qor_Status status = Qor_MsrpSessionSendMessage(s, nullptr, &hId);
  s->iSuccessReport = iSuccess;
  s->iFailureReport = iFailure;
  s->bindingId = TextOf(hId);
  Qor_StringDestroy(&hId);
  return status;
}

T_Qor_MsrpTransfer* FindOutgoing(T_Qor_MsrpSession* s, const std::string& messageId) {
  for (T_Qor_MsrpTransfer* t = s->pOutgoing; t != nullptr; t = t->pNext) {
    if (TextOf(t->hMessageId) == messageId) return t;
  }
  return nullptr;
}

void AbortOutgoing(T_Qor_MsrpSession* s, T_Qor_MsrpTransfer* pTransfer) {
  if (pTransfer->iEndFlag == '#') return;
  const bool bQueued = std::any_of(s->unsent.begin(), s->unsent.end(),
                                   [pTransfer](const Queued& q) { return q.pTransfer == pTransfer; });
  if (!bQueued) {
    if (pTransfer->iEndFlag != '+') return;  // every chunk has gone out: nothing is left to interrupt
    if (Qor_IsFailure(QueueMessage(s, pTransfer, nullptr))) return;
  }
  pTransfer->iEndFlag = '#';
}

}  // namespace qor_msrp

using namespace qor_msrp;

T_Qor_Status Qor_MsrpSessionAbortTransfer(T_Qor_MsrpSession* pSession, T_Qor_HString hMessageId) {
  if (pSession == nullptr || hMessageId == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  {
    Lock lock(pSession->mutex);
    T_Qor_MsrpTransfer* pTransfer = FindOutgoing(pSession, TextOf(hMessageId));
    if (pTransfer != nullptr) AbortOutgoing(pSession, pTransfer);
  }
  pSession->changed.notify_all();
  return e_Qor_Status_Success;
}

namespace {

// Queues the owner's message or piece; the caller holds the session lock.
T_Qor_Status QueueOwners(T_Qor_MsrpSession* s, const T_Qor_MsrpContentInfo* pContent, T_Qor_HString* phMessageId) {
  if (s->iConnState != e_Qor_MsrpConnState_Connected || s->stop) {
    return QOR_MSRP_FAIL(fnSession, e_Qor_Status_IllegalState);
  }
  if (*phMessageId != nullptr) {
    T_Qor_MsrpTransfer* t = FindOutgoing(s, TextOf(*phMessageId));
    if (t == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
    // An interrupted message takes no further piece.
    if (t->iEndFlag == '#') return QOR_MSRP_FAIL(fnSession, e_Qor_Status_IllegalState);
    return QueueMessage(s, t, pContent);
  }
  const T_Qor_UInt64 length = pContent != nullptr ? pContent->pContent->uiLength : 0;
  T_Qor_MsrpTransfer* pTransfer = nullptr;
  QOR_MSRP_TRY(Qor_MsrpMessageIdCreate(length, phMessageId), fnSession);
  T_Qor_Status status = Qor_MsrpTransferCreate(*phMessageId, &pTransfer);
  if (Qor_IsSuccess(status)) {
    pTransfer->iSuccessReport = s->iSuccessReport;
    pTransfer->iFailureReport = s->iFailureReport;
    status = QueueMessage(s, pTransfer, pContent);
  }
  if (Qor_IsFailure(status)) {
    Qor_MsrpTransferDestroy(&pTransfer);
    Qor_StringDestroy(phMessageId);
    return QOR_MSRP_FAIL(fnSession, status);
  }
  // Oldest first: answers come in sending order and find theirs at the head.
  T_Qor_MsrpTransfer** ppEnd = &s->pOutgoing;
  while (*ppEnd != nullptr) ppEnd = &(*ppEnd)->pNext;
  *ppEnd = pTransfer;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_MsrpSessionSendMessage(T_Qor_MsrpSession* pSession, const T_Qor_MsrpContentInfo* pContent,
                                        T_Qor_HString* phMessageId) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  if (phMessageId == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_NullPointer);
  T_Qor_Status status;
  {
    Lock lock(pSession->mutex);
    status = QueueOwners(pSession, pContent, phMessageId);
  }
  // Woken once the lock is free, so the send thread does not wake only to wait for it.
  if (Qor_IsSuccess(status)) pSession->changed.notify_all();
  return status;
}
