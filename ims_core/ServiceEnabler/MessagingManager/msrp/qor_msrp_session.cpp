// An MSRP session's connection and its two threads. The receive thread
// opens the connection by the setup role, then reads, frames and answers;
// the send thread writes queued answers and chunks, one whole message at a
// time so that nothing interleaves on the stream. Both wait on the socket
// and the session's wake-up, so a stop is seen at once. Events reach the
// owner with the session lock released, so an owner may call back in.
#include "qor_msrp_session.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "qor_msrp_private.h"

using namespace qor_msrp;

namespace {

constexpr T_Qor_UInt32 kReadSize = 65536;

// A message being received: its transfer record and the body so far.
struct Incoming {
  T_Qor_MsrpTransfer* pTransfer = nullptr;
  T_Qor_MsrpAssembly* pAssembly = nullptr;
  T_Qor_HString hContentType = nullptr;
  bool bEnded = false;     // the '$' chunk came
  T_Qor_UInt64 uiEnd = 0;  // its last byte's position
};

using Notice = std::function<void()>;  // an event raised once the lock is released

// A copy of a Message-ID that a pending event holds: freed with the event,
// whether it was raised or dropped with a connection that failed.
using IdCopy = std::shared_ptr<std::remove_pointer_t<T_Qor_HString>>;
IdCopy CopyId(T_Qor_HString hMessageId) {
  T_Qor_HString hCopy = nullptr;
  CopyText(hMessageId, &hCopy);
  return IdCopy(hCopy, [](T_Qor_HString h) { Qor_StringDestroy(&h); });
}

}  // namespace

struct T_Qor_MsrpSession {
  std::recursive_mutex mutex;  // guards every field below
  std::condition_variable_any changed;  // queue filled, stop asked, a thread ended
  T_Qor_MsrpEvents* pEvents = nullptr;
  T_Qor_HString hSessionId = nullptr;
  T_Qor_SocketComponent hSockets = nullptr;
  T_Qor_SocketWake hWake = nullptr;
  T_Qor_Socket hSocket = nullptr;
  T_Qor_Socket hListen = nullptr;
  T_Qor_MsrpPath* pLocalPath = nullptr;
  T_Qor_MsrpPath* pRemotePath = nullptr;
  std::vector<T_Qor_HString> acceptTypes;
  T_Qor_UInt64 uiMaxSize = 0;
  T_Qor_Int32 iRole = e_Qor_MsrpSetup_Passive;
  T_Qor_Int32 iConnState = e_Qor_MsrpConnState_Idle;
  T_Qor_Int32 iSuccessReport = e_Qor_MsrpReport_Omit;
  T_Qor_Int32 iFailureReport = e_Qor_MsrpReport_Omit;
  std::thread receiver, sender;
  bool running = false, stop = false, receiveEnded = true, sendEnded = true;
  bool firstRequest = true, announced = false, bindingPending = false;
  T_Qor_MsrpTransfer* pOutgoing = nullptr;
  std::map<std::string, Incoming> incoming;
  std::deque<std::string> answers;            // responses waiting for the send thread
  std::deque<T_Qor_MsrpChunk*> unsent;        // chunks of pOutgoing not written yet
};

namespace {

using Lock = std::unique_lock<std::recursive_mutex>;

void RaiseAll(std::vector<Notice>& notices) {
  for (Notice& n : notices) n();
  notices.clear();
}

T_Qor_Status PathFromText(T_Qor_HString hText, T_Qor_MsrpPath** ppPath) {
  const std::string line = "To-Path: " + TextOf(hText) + "\r\n";
  QOR_MSRP_TRY(Qor_MsrpPathCreate(ppPath), fnSession);
  const char* pNext = nullptr;
  T_Qor_Status status = Qor_MsrpPathParse(*ppPath, line.data(), line.data() + line.size(), &pNext);
  T_Qor_UInt32 count = 0;
  if (Qor_IsSuccess(status)) Qor_VectorGetSize((*ppPath)->hUrls, &count);
  if (Qor_IsFailure(status) || count == 0) {
    Qor_MsrpPathDestroy(ppPath);
    return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidParameter);
  }
  return e_Qor_Status_Success;
}

const T_Qor_MsrpUrl* UrlAt(const T_Qor_MsrpPath* pPath, bool bLast) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pPath->hUrls, &count);
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(pPath->hUrls, bLast ? count - 1 : 0, &item);
  return static_cast<const T_Qor_MsrpUrl*>(item);
}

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

T_Qor_Status CopyDescriptions(T_Qor_MsrpSession* s, const T_Qor_MsrpMediaDescription* pRemote,
                              const T_Qor_MsrpMediaDescription* pLocal) {
  ReleaseDescriptionCopies(s);
  QOR_MSRP_TRY(PathFromText(pLocal->hPath, &s->pLocalPath), fnSession);
  QOR_MSRP_TRY(PathFromText(pRemote->hPath, &s->pRemotePath), fnSession);
  if (IsSecure(pLocal, s->pLocalPath) || IsSecure(pRemote, s->pRemotePath)) {
    return QOR_MSRP_FAIL(fnSession, e_Qor_Status_NotSupported);
  }
  for (T_Qor_UInt32 i = 0; i < pLocal->ucAcceptTypeCount; i++) {
    T_Qor_HString hCopy = nullptr;
    QOR_MSRP_TRY(CopyText(pLocal->phAcceptTypes[i], &hCopy), fnSession);
    s->acceptTypes.push_back(hCopy);
  }
  s->uiMaxSize = pLocal->uiMaxSize;
  return e_Qor_Status_Success;
}

void CloseSockets(T_Qor_MsrpSession* s) {
  if (s->hListen != nullptr) Qor_SocketClose(s->hSockets, s->hListen);
  if (s->hSocket != nullptr) Qor_SocketClose(s->hSockets, s->hSocket);
  s->hListen = nullptr;
  s->hSocket = nullptr;
}

// ---- Opening the connection -----------------------------------------------------------

T_Qor_Status NewStreamSocket(T_Qor_MsrpSession* s, const T_Qor_MsrpUrl* pUrl, T_Qor_Socket* phSocket) {
  T_Qor_UInt32 family = 0;
  Qor_SocketResolveNumericHost(pUrl->hHost, &family);
  QOR_MSRP_TRY(Qor_SocketCreate(s->hSockets, family == e_Qor_SocketFamily_Ipv6 ? e_Qor_SocketFamily_Ipv6 : e_Qor_SocketFamily_Ipv4,
                                e_Qor_SocketType_Stream, 0, phSocket),
               fnSession);
  // A listener restarted on its port must not wait for the old connection's TIME_WAIT.
  const int one = 1;
  Qor_SocketSetOption(*phSocket, 0, e_Qor_SocketOption_ReuseAddr, &one, sizeof one);
  const T_Qor_UInt16 port = static_cast<T_Qor_UInt16>(pUrl->iPort > 0 ? pUrl->iPort : 0);
  return Qor_SocketBind(*phSocket, pUrl->hHost, port);
}

// Passive role: one peer is accepted; the wait ends early on a stop.
T_Qor_Status Accept(T_Qor_MsrpSession* s, T_Qor_Socket hListen, T_Qor_Socket* phSocket) {
  QOR_MSRP_TRY(Qor_SocketListen(hListen, 1), fnSession);
  T_Qor_UInt32 ready = 0;
  Qor_SocketWait(hListen, e_Qor_SocketWait_Readable, s->hWake, -1, &ready);
  if ((ready & e_Qor_SocketWait_Readable) == 0) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_UnknownFailure);
  return Qor_SocketAccept(s->hSockets, hListen, nullptr, nullptr, phSocket);
}

// Active role: connect to the next hop, the first URL of the peer's path. A
// stop shuts the socket down, which ends a connect still in progress.
T_Qor_Status Connect(T_Qor_Socket hSocket, const T_Qor_MsrpUrl* pRemote) {
  if (pRemote->iPort <= 0) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_TcpConnectFailed);
  for (int attempt = 0; attempt < 5; attempt++) {
    if (Qor_IsSuccess(Qor_SocketConnect(hSocket, pRemote->hHost, static_cast<T_Qor_UInt16>(pRemote->iPort)))) {
      return e_Qor_Status_Success;
    }
    T_Qor_UInt32 code = 0;
    Qor_SocketGetLastError(hSocket, &code);
    if (code != e_Qor_SocketError_AddrNotAvail) break;
  }
  return QOR_MSRP_FAIL(fnSession, e_Qor_Status_TcpConnectFailed);
}

T_Qor_Status OpenConnection(T_Qor_MsrpSession* s) {
  Lock lock(s->mutex);
  if (s->iRole != e_Qor_MsrpSetup_Passive && s->iRole != e_Qor_MsrpSetup_Active) {
    return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidParameter);
  }
  const bool bActive = s->iRole == e_Qor_MsrpSetup_Active;
  T_Qor_Socket hOwn = nullptr;
  T_Qor_Status status = NewStreamSocket(s, UrlAt(s->pLocalPath, true), &hOwn);
  // Stored before the wait, so that a stop can shut it down.
  (bActive ? s->hSocket : s->hListen) = hOwn;
  if (Qor_IsFailure(status) || s->stop) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_UnknownFailure);
  const T_Qor_MsrpUrl* pRemote = UrlAt(s->pRemotePath, false);
  T_Qor_Socket hAccepted = nullptr;
  lock.unlock();
  status = bActive ? Connect(hOwn, pRemote) : Accept(s, hOwn, &hAccepted);
  lock.lock();
  if (Qor_IsFailure(status) || s->stop) return QOR_MSRP_FAIL(fnSession, bActive ? e_Qor_Status_TcpConnectFailed
                                                                          : e_Qor_Status_UnknownFailure);
  if (!bActive) {
    s->hSocket = hAccepted;
    Qor_SocketClose(s->hSockets, s->hListen);
    s->hListen = nullptr;
  }
  s->iConnState = e_Qor_MsrpConnState_Connected;
  // The kernel sizes the send buffer itself: a fixed 8 KiB one held a file
  // transfer to a fraction of what the connection carries.
  T_Qor_UInt32 on = 1;
  return Qor_SocketIoctl(s->hSocket, e_Qor_SocketIoctl_NonBlocking, &on);
}

// ---- Sending ----------------------------------------------------------------------------

T_Qor_Status QueueMessage(T_Qor_MsrpSession* s, T_Qor_MsrpTransfer* pTransfer,
                          const T_Qor_MsrpContentInfo* pContent) {
  T_Qor_MsrpChunk* pTail = pTransfer->pChunks;
  while (pTail != nullptr && pTail->pNext != nullptr) pTail = pTail->pNext;
  QOR_MSRP_TRY(Qor_MsrpTransferBuildChunks(pTransfer, pContent, s->pRemotePath, s->pLocalPath,
                                           s->iSuccessReport, s->iFailureReport),
               fnSession);
  for (T_Qor_MsrpChunk* c = pTail != nullptr ? pTail->pNext : pTransfer->pChunks; c != nullptr; c = c->pNext) {
    s->unsent.push_back(c);
  }
  s->changed.notify_all();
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
    Qor_SocketGetLastError(hSocket, &code);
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
// owner's message raises the sent event once it has gone out.
void ChunkTaken(T_Qor_MsrpSession* s, T_Qor_MsrpChunk* c, Notice* pSent) {
  if (c->pMessage->pContentInfo != nullptr) Qor_MsrpContentSetData(c->pMessage->pContentInfo->pContent, nullptr, 0);
  if (s->bindingPending) {
    s->bindingPending = false;
    s->iSuccessReport = e_Qor_MsrpReport_Omit;
    s->iFailureReport = e_Qor_MsrpReport_Omit;
    return;
  }
  if (c->pMessage->pEndLine->ucFlag != '$') return;
  const IdCopy id = CopyId(c->pMessage->pHeaders->hMessageId);
  *pSent = [s, id] { Qor_MsrpEventsNotifySent(s->pEvents, id.get(), e_Qor_Status_Success); };
}

// The next thing to write: answers go first, so that the peer's sender never waits on ours.
bool TakeNextWrite(T_Qor_MsrpSession* s, std::string* pBytes, Notice* pSent) {
  if (!s->answers.empty()) {
    *pBytes = std::move(s->answers.front());
    s->answers.pop_front();
    return true;
  }
  if (s->unsent.empty()) return false;
  T_Qor_MsrpChunk* c = s->unsent.front();
  s->unsent.pop_front();
  T_Qor_UInt32 needed = 0;
  Qor_MsrpChunkWrite(c, nullptr, 0, &needed);
  pBytes->assign(needed, '\0');
  T_Qor_UInt32 length = 0;
  if (Qor_IsFailure(Qor_MsrpChunkWrite(c, &(*pBytes)[0], needed, &length))) return false;
  pBytes->resize(length);
  ChunkTaken(s, c, pSent);
  return true;
}

void SendThread(T_Qor_MsrpSession* s) {
  Lock lock(s->mutex);
  for (;;) {
    s->changed.wait(lock, [s] { return s->stop || !s->answers.empty() || !s->unsent.empty(); });
    std::string bytes;
    Notice sent;
    if (s->stop || s->hSocket == nullptr || !TakeNextWrite(s, &bytes, &sent)) break;
    T_Qor_Socket hSocket = s->hSocket;
    lock.unlock();
    const T_Qor_Status status = WriteAll(s, hSocket, bytes);
    if (Qor_IsSuccess(status) && sent) sent();
    lock.lock();
    if (Qor_IsFailure(status)) break;  // the receive thread sees the loss and reports it
  }
  s->sendEnded = true;
  s->changed.notify_all();
}

// ---- Receiving ----------------------------------------------------------------------------

// The link that holds the sent chunk with this transaction id, and its transfer's link.
bool FindOutgoingChunk(T_Qor_MsrpSession* s, const std::string& transactionId, T_Qor_MsrpTransfer*** pppTransfer,
                       T_Qor_MsrpChunk*** pppChunk) {
  for (T_Qor_MsrpTransfer** pt = &s->pOutgoing; *pt != nullptr; pt = &(*pt)->pNext) {
    for (T_Qor_MsrpChunk** pc = &(*pt)->pChunks; *pc != nullptr; pc = &(*pc)->pNext) {
      if (TextOf((*pc)->pMessage->pRequestLine->hTransactionId) == transactionId) {
        *pppTransfer = pt;
        *pppChunk = pc;
        return true;
      }
    }
  }
  return false;
}

// An answered chunk is released at once, so memory follows what is in
// flight; a finished message is kept only while a success REPORT may come.
void ReleaseAnswered(T_Qor_MsrpTransfer** ppTransfer, T_Qor_MsrpChunk** ppChunk) {
  T_Qor_MsrpChunk* c = *ppChunk;
  const bool bLast = c->pMessage->pEndLine->ucFlag == '$';
  *ppChunk = c->pNext;
  c->pNext = nullptr;
  Qor_MsrpChunkDestroy(&c);
  T_Qor_MsrpTransfer* t = *ppTransfer;
  if (!bLast || t->pChunks != nullptr || t->iSuccessReport == e_Qor_MsrpReport_Yes) return;
  *ppTransfer = t->pNext;
  t->pNext = nullptr;
  Qor_MsrpTransferDestroy(&t);
}

void HandleResponse(T_Qor_MsrpSession* s, const T_Qor_MsrpResponse* pResponse, std::vector<Notice>& notices) {
  Lock lock(s->mutex);
  T_Qor_MsrpTransfer** ppTransfer = nullptr;
  T_Qor_MsrpChunk** ppChunk = nullptr;
  // Not ours, or answered already.
  if (!FindOutgoingChunk(s, TextOf(pResponse->pResponseLine->hTransactionId), &ppTransfer, &ppChunk)) return;
  const IdCopy id = CopyId((*ppTransfer)->hMessageId);
  const T_Qor_Int32 code = static_cast<T_Qor_Int32>(pResponse->pResponseLine->uiStatusCode);
  (*ppTransfer)->uiLastStatus = static_cast<T_Qor_UInt32>(code);
  ReleaseAnswered(ppTransfer, ppChunk);
  notices.push_back([s, id, code] { Qor_MsrpEventsNotifyResult(s->pEvents, id.get(), code, 1); });
}

void QueueAnswer(T_Qor_MsrpSession* s, const T_Qor_MsrpMessage* pRequest, T_Qor_UInt32 code) {
  const T_Qor_Int32 mode = pRequest->pHeaders != nullptr ? pRequest->pHeaders->iFailureReport : 0;
  if (mode == e_Qor_MsrpReport_No || (mode == e_Qor_MsrpReport_Partial && code == 200)) return;
  T_Qor_MsrpResponse* pResponse = nullptr;
  if (Qor_IsFailure(Qor_MsrpResponseBuild(pRequest, static_cast<T_Qor_UInt16>(code), s->pLocalPath, &pResponse))) {
    return;
  }
  const std::string wire = [&] {
    T_Qor_UInt32 needed = 0;
    Qor_MsrpResponseWrite(pResponse, nullptr, 0, &needed);
    std::string out(needed, '\0');
    T_Qor_UInt32 length = 0;
    Qor_MsrpResponseWrite(pResponse, &out[0], needed, &length);
    out.resize(length);
    return out;
  }();
  Qor_MsrpResponseDestroy(&pResponse);
  s->answers.push_back(wire);
  s->changed.notify_all();
}

void DropIncoming(std::map<std::string, Incoming>::iterator it, std::map<std::string, Incoming>& incoming) {
  Qor_MsrpTransferDestroy(&it->second.pTransfer);
  Qor_MsrpAssemblyDestroy(&it->second.pAssembly);
  Qor_StringDestroy(&it->second.hContentType);
  incoming.erase(it);
}

void NoticeAborted(T_Qor_MsrpSession* s, T_Qor_HString hMessageId, std::vector<Notice>& notices) {
  const IdCopy id = CopyId(hMessageId);
  notices.push_back([s, id] { Qor_MsrpEventsNotifyAborted(s->pEvents, id.get(), 0, nullptr); });
}

// The body piece into its message's assembly; a complete message goes to the owner.
void Deliver(T_Qor_MsrpSession* s, const T_Qor_MsrpChunk* pChunk, char cFlag, std::vector<Notice>& notices) {
  const T_Qor_MsrpMessage* m = pChunk->pMessage;
  const T_Qor_MsrpContent* pBody = m->bHasContent != 0 && m->pContentInfo != nullptr ? m->pContentInfo->pContent : nullptr;
  const std::string id = TextOf(m->pHeaders->hMessageId);
  auto it = s->incoming.find(id);
  if (it == s->incoming.end()) {
    Incoming in;
    Qor_MsrpTransferCreate(m->pHeaders->hMessageId, &in.pTransfer);
    Qor_MsrpAssemblyCreate(&in.pAssembly);
    in.pTransfer->iSuccessReport = m->pHeaders->iSuccessReport;
    in.pTransfer->iFailureReport = m->pHeaders->iFailureReport;
    if (pBody != nullptr) CopyText(pBody->hContentType, &in.hContentType);
    it = s->incoming.emplace(id, in).first;
  }
  const bool bFailed = pBody != nullptr && pBody->uiLength != 0 &&
                       Qor_IsFailure(Qor_MsrpAssemblyPut(it->second.pAssembly, pChunk->uiRangeStart, pBody->pData,
                                                         pBody->uiLength));
  if (cFlag == '$') {
    it->second.bEnded = true;
    it->second.uiEnd = pChunk->uiRangeStart + (pBody != nullptr ? pBody->uiLength : 0) - 1;
  }
  T_Qor_UInt64 ready = 0;
  T_Qor_Bool bGap = 0;
  Qor_MsrpAssemblyGetState(it->second.pAssembly, &ready, &bGap);
  // Chunks may come in any order: the message is whole once every byte up to the last chunk's is here.
  const bool bWhole = it->second.bEnded && bGap == 0 && ready >= it->second.uiEnd;
  if (!bFailed && cFlag != '#' && !bWhole) return;
  T_Qor_MsrpContentInfo* pInfo = nullptr;
  if (bWhole && !bFailed && Qor_IsSuccess(Qor_MsrpContentInfoCreate(&pInfo))) {
    Qor_MsrpAssemblyTake(it->second.pAssembly, pInfo->pContent);
    pInfo->pContent->hContentType = it->second.hContentType;
    it->second.hContentType = nullptr;
    pInfo->bLastPiece = 1;
    notices.push_back([s, pInfo] { Qor_MsrpEventsNotifyContent(s->pEvents, pInfo); });
  } else {
    // Aborted by the peer, or ending with a gap: nothing is handed on as complete.
    NoticeAborted(s, m->pHeaders->hMessageId, notices);
  }
  DropIncoming(it, s->incoming);
}

// A whole received request: answered, then its body delivered. False when
// the connection is not ours to keep (a first request from a stranger).
bool HandleRequest(T_Qor_MsrpSession* s, T_Qor_MsrpChunk* pChunk, char cFlag, std::vector<Notice>& notices) {
  Lock lock(s->mutex);
  const T_Qor_MsrpMessage* m = pChunk->pMessage;
  const std::string id = m->pHeaders != nullptr ? TextOf(m->pHeaders->hMessageId) : std::string();
  auto it = s->incoming.find(id);
  const T_Qor_MsrpAnswerRules rules = {s->pLocalPath, s->pRemotePath, s->firstRequest ? T_Qor_Bool(1) : T_Qor_Bool(0),
                                       s->acceptTypes.data(), static_cast<T_Qor_UInt32>(s->acceptTypes.size())};
  T_Qor_UInt32 code = 400;
  Qor_MsrpAnswerCode(pChunk, it != s->incoming.end() ? it->second.pTransfer : nullptr, &rules, &code);
  if (m->pRequestLine != nullptr) QueueAnswer(s, m, code);
  if (code == 403) return false;
  const bool bHasBody = m->bHasContent != 0 && m->pContentInfo != nullptr;
  // The connection's first SEND without a body only binds it; a later one is an empty message.
  const bool bBinding = s->firstRequest && !bHasBody;
  s->firstRequest = false;
  if (code != 200) {
    if (it != s->incoming.end()) {
      NoticeAborted(s, m->pHeaders->hMessageId, notices);
      DropIncoming(it, s->incoming);
    }
    return true;
  }
  if (!s->announced) {
    s->announced = true;
    notices.push_back([s] { Qor_MsrpEventsNotifyConnection(s->pEvents, e_Qor_Status_Success); });
  }
  if (!bBinding) Deliver(s, pChunk, cFlag, notices);
  return true;
}

// One delivery of the framer; *ppOpen is the request whose body spans deliveries.
bool HandleDelivery(T_Qor_MsrpSession* s, const T_Qor_MsrpDelivery& d, T_Qor_MsrpChunk** ppOpen,
                    std::vector<Notice>& notices) {
  const char* pEnd = d.pBytes + d.uiLength;
  const char* pNext = nullptr;
  if (d.bPartial != 0) {
    if (*ppOpen == nullptr) return true;
    Qor_MsrpBodyContinue(*ppOpen, d.pBytes, pEnd, d.bEndLineFound, s->uiMaxSize, &pNext);
  } else {
    Qor_MsrpChunkDestroy(ppOpen);
    T_Qor_Int32 kind = e_Qor_MsrpKind_Other;
    Qor_MsrpRequestKind(d.pBytes, pEnd, &kind);
    if (kind == e_Qor_MsrpKind_Response) {
      T_Qor_MsrpResponse* pResponse = nullptr;
      Qor_MsrpResponseCreate(&pResponse);
      if (d.bEndLineFound != 0 && Qor_IsSuccess(Qor_MsrpResponseParse(pResponse, d.pBytes, pEnd, &pNext))) {
        HandleResponse(s, pResponse, notices);
      }
      Qor_MsrpResponseDestroy(&pResponse);
      return true;
    }
    Qor_MsrpChunkCreate(ppOpen);
    Qor_MsrpSendParse(*ppOpen, d.pBytes, pEnd, kind == e_Qor_MsrpKind_Send ? 0 : 2, d.bEndLineFound,
                      s->uiMaxSize, &pNext);
  }
  if (d.bEndLineFound == 0) return true;
  const bool keep = HandleRequest(s, *ppOpen, static_cast<char>(d.cEndFlag), notices);
  Qor_MsrpChunkDestroy(ppOpen);
  return keep;
}

// Reads until a stop (10) or the loss of the connection (59).
T_Qor_Status ReceiveLoop(T_Qor_MsrpSession* s, T_Qor_Socket hSocket) {
  T_Qor_MsrpFramer* pFramer = nullptr;
  QOR_MSRP_TRY(Qor_MsrpFramerCreate(&pFramer), fnSession);
  std::vector<char> buffer(kReadSize);
  std::vector<Notice> notices;
  T_Qor_MsrpChunk* pOpen = nullptr;
  T_Qor_Status result = e_Qor_Status_TcpConnectionClosed;
  for (bool keep = true; keep;) {
    T_Qor_UInt32 ready = 0;
    Qor_SocketWait(hSocket, e_Qor_SocketWait_Readable, s->hWake, -1, &ready);
    if ((ready & e_Qor_SocketWait_Woken) != 0) {
      result = e_Qor_Status_Success;
      break;
    }
    T_Qor_UInt32 received = 0;
    if (Qor_IsFailure(Qor_SocketReceive(hSocket, 0, kReadSize, buffer.data(), &received))) {
      T_Qor_UInt32 code = 0;
      Qor_SocketGetLastError(hSocket, &code);
      if (code == e_Qor_SocketError_WouldBlock) continue;
      break;
    }
    if (received == 0) break;  // the peer closed
    Qor_MsrpFramerPut(pFramer, buffer.data(), received);
    T_Qor_MsrpDelivery d = {};
    while (keep && Qor_MsrpFramerNext(pFramer, &d) == e_Qor_Status_Success) {
      keep = HandleDelivery(s, d, &pOpen, notices);
    }
    RaiseAll(notices);
  }
  Qor_MsrpChunkDestroy(&pOpen);
  Qor_MsrpFramerDestroy(&pFramer);
  Lock lock(s->mutex);
  if (s->stop) result = e_Qor_Status_Success;
  return result;
}

T_Qor_Status SendBinding(T_Qor_MsrpSession* s) {
  s->iSuccessReport = e_Qor_MsrpReport_No;
  s->iFailureReport = e_Qor_MsrpReport_No;
  s->bindingPending = true;
  T_Qor_HString hId = nullptr;
  const T_Qor_Status status = Qor_MsrpSessionSendMessage(s, nullptr, &hId);
  Qor_StringDestroy(&hId);
  return status;
}

void ReceiveThread(T_Qor_MsrpSession* s) {
  T_Qor_Status status = OpenConnection(s);
  Lock lock(s->mutex);
  T_Qor_Socket hSocket = s->hSocket;
  s->firstRequest = true;
  if (Qor_IsSuccess(status) && s->iRole == e_Qor_MsrpSetup_Active) {
    status = SendBinding(s);
    s->announced = Qor_IsSuccess(status);
  }
  const bool bAnnounce = s->announced;
  lock.unlock();
  if (Qor_IsSuccess(status)) {
    if (bAnnounce) Qor_MsrpEventsNotifyConnection(s->pEvents, e_Qor_Status_Success);
    status = ReceiveLoop(s, hSocket);
  }
  // A stop is the owner's own doing; anything else is reported once, and
  // the connection is shut down so that the peer learns it is gone too.
  lock.lock();
  const bool bStopped = s->stop;
  if (!bStopped && hSocket != nullptr) Qor_SocketShutdown(hSocket);
  lock.unlock();
  if (!bStopped || Qor_IsFailure(status)) Qor_MsrpEventsNotifyConnection(s->pEvents, status);
  lock.lock();
  s->receiveEnded = true;
  s->changed.notify_all();
}

}  // namespace

// ---- Public operations ------------------------------------------------------------------------

T_Qor_Status Qor_MsrpSessionCreate(T_Qor_MsrpSession** ppSession, const T_Qor_MsrpSessionCallbacks* pCallbacks,
                                   T_Qor_HString hSessionIdText) {
  if (ppSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_NullPointer);
  QOR_MSRP_TRY(CreateObject(ppSession, fnSession), fnSession);
  T_Qor_MsrpSession* s = *ppSession;
  T_Qor_Status status = Qor_MsrpEventsCreate(&s->pEvents);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateNullString(&s->hSessionId);
  if (Qor_IsSuccess(status)) status = Qor_MsrpGenerateId(s->hSessionId);
  if (Qor_IsSuccess(status) && pCallbacks != nullptr) status = Qor_MsrpEventsSetCallbacks(s->pEvents, pCallbacks);
  if (Qor_IsSuccess(status) && hSessionIdText != nullptr) {
    status = Qor_StringAppendAscii(hSessionIdText, TextOf(s->hSessionId).c_str());
  }
  if (Qor_IsFailure(status)) {
    Qor_MsrpSessionDestroy(ppSession);
    return QOR_MSRP_FAIL(fnSession, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionDestroy(T_Qor_MsrpSession** ppSession) {
  if (ppSession == nullptr || *ppSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_NullPointer);
  T_Qor_MsrpSession* s = *ppSession;
  Qor_MsrpSessionStop(s);
  // A thread that outlived the stop's bound is still joined, never killed.
  if (s->receiver.joinable()) s->receiver.join();
  if (s->sender.joinable()) s->sender.join();
  CloseSockets(s);
  Qor_SocketWakeDestroy(&s->hWake);
  ReleaseDescriptionCopies(s);
  Qor_MsrpTransferDestroy(&s->pOutgoing);
  while (!s->incoming.empty()) DropIncoming(s->incoming.begin(), s->incoming);
  Qor_MsrpEventsDestroy(&s->pEvents);
  Qor_StringDestroy(&s->hSessionId);
  return DestroyObject(ppSession, fnSession);
}

T_Qor_Status Qor_MsrpSessionSetCallbacks(T_Qor_MsrpSession* pSession, const T_Qor_MsrpSessionCallbacks* pCallbacks) {
  if (pSession == nullptr || pCallbacks == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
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
  if (s->running) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_IllegalState);
  QOR_MSRP_TRY(CopyDescriptions(s, pRemotePath, pLocalPath), fnSession);
  if (s->receiver.joinable()) s->receiver.join();  // the pair of an earlier start ended within its stop
  if (s->sender.joinable()) s->sender.join();
  Qor_SocketWakeDestroy(&s->hWake);
  QOR_MSRP_TRY(Qor_SocketWakeCreate(&s->hWake), fnSession);
  s->hSockets = hSocketProvider;
  s->iRole = iSetupRole;
  s->iConnState = e_Qor_MsrpConnState_Idle;
  s->stop = false;
  s->announced = false;
  s->running = true;
  s->receiveEnded = false;
  s->sendEnded = false;
  s->receiver = std::thread(ReceiveThread, s);
  s->sender = std::thread(SendThread, s);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionSetClosing(T_Qor_MsrpSession* pSession) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  Lock lock(pSession->mutex);
  if (pSession->iConnState == e_Qor_MsrpConnState_Connected) pSession->iConnState = e_Qor_MsrpConnState_Closing;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionStop(T_Qor_MsrpSession* pSession) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  T_Qor_MsrpSession* s = pSession;
  Lock lock(s->mutex);
  if (!s->running) return e_Qor_Status_Success;
  s->stop = true;
  s->iConnState = e_Qor_MsrpConnState_Closed;
  Qor_SocketWakeSignal(s->hWake);
  if (s->hSocket != nullptr) Qor_SocketShutdown(s->hSocket);
  if (s->hListen != nullptr) Qor_SocketShutdown(s->hListen);
  s->changed.notify_all();
  const bool ended = s->changed.wait_for(lock, std::chrono::milliseconds(kQorMsrpStopLimitMs),
                                         [s] { return s->receiveEnded && s->sendEnded; });
  if (!ended) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_Timeout);
  s->running = false;
  lock.unlock();
  s->receiver.join();
  s->sender.join();
  lock.lock();
  CloseSockets(s);
  s->unsent.clear();
  s->answers.clear();
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionGetConnState(T_Qor_MsrpSession* pSession, T_Qor_Int32* piState) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  if (piState == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_NullPointer);
  Lock lock(pSession->mutex);
  *piState = pSession->iConnState;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionSetSuccessReport(T_Qor_MsrpSession* pSession, T_Qor_Int32 iMode) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  Lock lock(pSession->mutex);
  pSession->iSuccessReport = iMode;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionSetFailureReport(T_Qor_MsrpSession* pSession, T_Qor_Int32 iMode) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  Lock lock(pSession->mutex);
  pSession->iFailureReport = iMode;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSessionSendMessage(T_Qor_MsrpSession* pSession, const T_Qor_MsrpContentInfo* pContent,
                                        T_Qor_HString* phMessageId) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  if (phMessageId == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_NullPointer);
  T_Qor_MsrpSession* s = pSession;
  Lock lock(s->mutex);
  if (s->iConnState != e_Qor_MsrpConnState_Connected || s->stop) {
    return QOR_MSRP_FAIL(fnSession, e_Qor_Status_IllegalState);
  }
  if (*phMessageId != nullptr) {
    const std::string id = TextOf(*phMessageId);
    for (T_Qor_MsrpTransfer* t = s->pOutgoing; t != nullptr; t = t->pNext) {
      if (TextOf(t->hMessageId) == id) return QueueMessage(s, t, pContent);
    }
    return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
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
