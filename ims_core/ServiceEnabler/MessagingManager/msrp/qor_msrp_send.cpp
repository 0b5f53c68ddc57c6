// A session's sending: a message is cut into chunks and queued; queued
// answers go before chunks and one whole message at a time, so that
// nothing interleaves on the stream. The thread that queued something
// writes it itself, when nobody else writes, as far as the socket takes it
// at once; the send thread waits for room in the socket within a bound,
// writes chunks that waited for a batch, and raises the events of chunks
// other threads wrote, never inside the owner's own call.
#include "qor_msrp_session_record.h"

#include <algorithm>
#include <chrono>

namespace qor_msrp {

namespace {

using Cut = std::shared_ptr<const WrittenChunks>;

constexpr size_t kBatchBytes = 256 * 1024;  // bytes one write takes from the queues at most

// Chunks already cut join their message's list after its last chunk and
// the send queue, each with its SEND among the cut's. They may be linked
// there already: the interruption's chunk is cut onto the list itself.
void Enqueue(T_Qor_MsrpSession* s, T_Qor_MsrpTransfer* pTransfer, T_Qor_MsrpChunk* pFirst, const Cut& pCut) {
  T_Qor_MsrpChunk*& pLast = pTransfer->pLastChunk;
  (pLast != nullptr ? pLast->pNext : pTransfer->pChunks) = pFirst;
  if (s->unsent.empty()) s->unsentSince = std::chrono::steady_clock::now();
  size_t i = 0;
  for (T_Qor_MsrpChunk* c = pFirst; c != nullptr; c = c->pNext, i++) {
    const size_t at = i == 0 ? 0 : pCut->ends[i - 1], end = pCut->ends[i];
    Queued q{pTransfer, c, pCut, at, end, pCut->bytes[end - 3], {}};
    pCut->bytes.copy(q.id.data(), q.id.size(), at + kMsrpSpace.size());
    s->unsent.push_back(std::move(q));
    s->unsentBytes += s->unsent.back().end - s->unsent.back().at;
    pLast = c;
  }
}

// Cuts and queues under the lock; only for the rare empty chunk that
// carries an interruption. The owner's messages are cut outside it.
T_Qor_Status QueueMessage(T_Qor_MsrpSession* s, T_Qor_MsrpTransfer* pTransfer,
                          const T_Qor_MsrpContentInfo* pContent) {
  T_Qor_MsrpChunk* pTail = pTransfer->pLastChunk;
  auto pCut = std::make_shared<WrittenChunks>();
  QOR_MSRP_TRY(BuildWrittenChunks(pTransfer, pContent, *s->pPathLines, s->iSuccessReport, s->iFailureReport,
                                  nullptr, pCut.get()),
               fnSession);
  T_Qor_MsrpChunk* pFirst = pTail != nullptr ? pTail->pNext : pTransfer->pChunks;
  if (pFirst != nullptr) Enqueue(s, pTransfer, pFirst, pCut);
  return e_Qor_Status_Success;
}

// Writes all bytes; a full socket buffer waits for room, at most the write limit.
T_Qor_Status WriteAll(T_Qor_MsrpSession* s, T_Qor_Socket hSocket, const WriteBatch& batch) {
  size_t done = 0;
  while (done < batch.Size()) {
    T_Qor_UInt32 sent = 0;
    if (Qor_IsSuccess(batch.SendFrom(hSocket, done, &sent))) {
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

// The binding SEND asks for no answer, so none will release it: its
// message is done once written. Kept, it held every active session from
// ever being settled.
void ReleaseBinding(T_Qor_MsrpSession* s, T_Qor_MsrpTransfer* pTransfer) {
  T_Qor_MsrpTransfer** ppLink = &s->pOutgoing;
  while (*ppLink != nullptr && *ppLink != pTransfer) ppLink = &(*ppLink)->pNext;
  if (*ppLink == nullptr) return;
  DropOutgoing(s, ppLink);
}

// The binding SEND is let go once taken; the last chunk of an owner's
// message (flag: its end line's) raises the sent event once it has gone
// out, an interrupted one the aborted event.
void ChunkTaken(T_Qor_MsrpSession* s, const Queued& taken, char flag, EventBatch* pSent) {
  if (s->bindingPending) {
    s->bindingPending = false;
    ReleaseBinding(s, taken.pTransfer);
    return;
  }
  if (flag == '#') {
    pSent->Aborted(taken.pTransfer->hMessageId, 1, nullptr);
  } else if (flag != '+' && SentHeard(s->pEvents)) {
    pSent->Sent(taken.pTransfer->hMessageId);
  }
}

// The chunk that carries an interruption: flagged '#', and the chunks
// queued after it are never sent.
void CutAfter(T_Qor_MsrpSession* s, T_Qor_MsrpTransfer* pTransfer, T_Qor_MsrpChunk* c) {
  c->pMessage->pEndLine->ucFlag = '#';
  Qor_MsrpChunkDestroy(&c->pNext);
  pTransfer->pLastChunk = c;
  s->unsent.erase(std::remove_if(s->unsent.begin(), s->unsent.end(),
                                 [pTransfer](const Queued& q) { return q.pTransfer == pTransfer; }),
                  s->unsent.end());
  s->unsentBytes = 0;
  for (const Queued& q : s->unsent) s->unsentBytes += q.end - q.at;
}

// An empty text for answers' wire bytes: the room of one that went out
// when there is one, so a file's answered chunks allocate none.
std::string SpareRoom(T_Qor_MsrpSession* s) {
  if (s->spareRooms.empty()) return std::string();
  std::string room = std::move(s->spareRooms.back());
  s->spareRooms.pop_back();
  room.clear();
  return room;
}

// The first queued text of answers appended to the batch, its room kept
// for the next; false when none waits. As many rooms are kept as a read of
// whole chunks has answers when each has a text of its own (while the
// traffic log is kept; a 256 KiB read of 2 KiB chunks, 128).
bool TakeAnswer(T_Qor_MsrpSession* s, WriteBatch* pBatch) {
  if (s->answers.empty()) return false;
  constexpr size_t kMostRooms = 256;
  const std::string& answer = s->answers.front();
  LogTraffic(s, e_Qor_MsrpLogDirection_ToTcp, pBatch->Copy(answer), answer.size(), true);
  if (s->spareRooms.size() < kMostRooms) s->spareRooms.push_back(std::move(s->answers.front()));
  s->answers.pop_front();
  return true;
}

// The next queued chunk's wire bytes appended to the batch, its event (if
// it raises one once gone) in *pSent. False when none is queued.
bool TakeChunk(T_Qor_MsrpSession* s, WriteBatch* pBatch, EventBatch* pSent) {
  if (s->unsent.empty()) return false;
  const Queued next = std::move(s->unsent.front());
  s->unsent.pop_front();
  s->unsentBytes -= next.end - next.at;
  if (s->unsent.empty()) s->lastDrained = std::chrono::steady_clock::now();
  // The binding SEND asks for no answer.
  if (!s->bindingPending && ExpectsAnswer(next.pTransfer)) {
    s->unanswered.push_back({next.pTransfer, next.pChunk, next.id});
  }
  const bool bInterrupted = next.pTransfer->iEndFlag == '#';
  if (bInterrupted) CutAfter(s, next.pTransfer, next.pChunk);
  const size_t length = next.end - next.at;
  // The end line ("<flag>" CR LF ends the SEND) changes only for an interruption.
  const char flag = bInterrupted ? '#' : next.flag;
  if (flag == next.flag) {
    pBatch->Refer(next.pCut, next.at, length);
    // The cut's bytes are read only for the log.
    if (s->pLog != nullptr) {
      LogTraffic(s, e_Qor_MsrpLogDirection_ToTcp, next.pCut->bytes.data() + next.at, length, true);
    }
  } else {
    char* pCopy = pBatch->Copy(std::string_view(next.pCut->bytes.data() + next.at, length));
    pCopy[length - 3] = flag;
    LogTraffic(s, e_Qor_MsrpLogDirection_ToTcp, pCopy, length, true);
  }
  ChunkTaken(s, next, flag, pSent);
  return true;
}

// The rest of a write begun on another thread, appended to the batch with
// the events of its chunks.
bool TakeUnwritten(T_Qor_MsrpSession* s, WriteBatch* pBatch, EventBatch* pSent) {
  if (s->unwritten.empty()) return false;
  pBatch->Copy(s->unwritten);
  s->unwritten.clear();
  pSent->Take(s->unwrittenEvents);
  return true;
}

// The next thing to write, appended to the batch: the rest of a write
// begun elsewhere, then answers, so that the peer's sender never waits on
// ours, then chunks. False when nothing is queued or the batch is full.
bool TakeNextWrite(T_Qor_MsrpSession* s, WriteBatch* pBatch, EventBatch* pSent) {
  if (pBatch->Size() >= kBatchBytes || pBatch->Full()) return false;
  return TakeUnwritten(s, pBatch, pSent) || TakeAnswer(s, pBatch) || TakeChunk(s, pBatch, pSent);
}

// How long queued chunks that fill no batch wait at most before they go.
constexpr auto kGatherLimit = std::chrono::milliseconds(1);
// While a stream goes out, until this long after the queue last ran dry,
// the send thread looks at it every kGatherLimit of its own accord. Asleep
// until woken, it was woken by the owner's thread once for nearly every
// batch, when the next message began to gather: a system call and a call
// across processors each time, paid by the thread that sets the stream's pace.
constexpr auto kStreamTail = 4 * kGatherLimit;

// The events of chunks another thread wrote, raised without the lock; false when there were none.
bool RaisePending(T_Qor_MsrpSession* s, Lock& lock, EventBatch* pRoom) {
  if (s->pendingEvents.Empty()) return false;
  pRoom->Take(s->pendingEvents);
  s->raising = true;
  lock.unlock();
  pRoom->Raise(s->pEvents);
  lock.lock();
  s->raising = false;
  return true;
}

}  // namespace

char* WriteBatch::Copy(std::string_view bytes) {
  if (m_runs.empty() || m_runs.back().pCut != nullptr) m_runs.push_back({nullptr, m_copied.size(), 0});
  const size_t at = m_copied.size();
  m_copied.append(bytes);
  m_runs.back().length += bytes.size();
  m_size += bytes.size();
  return &m_copied[at];
}

void WriteBatch::Refer(const std::shared_ptr<const WrittenChunks>& pCut, size_t at, size_t length) {
  // A cut's chunks lie one after another: taken in turn they make one run.
  if (!m_runs.empty() && m_runs.back().pCut == pCut && m_runs.back().at + m_runs.back().length == at) {
    m_runs.back().length += length;
  } else {
    m_runs.push_back({pCut, at, length});
  }
  m_size += length;
}

void WriteBatch::Clear() {
  m_copied.clear();
  m_runs.clear();
  m_size = 0;
}

void WriteBatch::ClearInto(std::vector<std::shared_ptr<const WrittenChunks>>* pSpent) {
  constexpr size_t kMostSpent = 1024;  // beyond it (an owner that sends no more for a while) they go here
  for (Run& run : m_runs) {
    if (run.pCut != nullptr && pSpent->size() < kMostSpent) pSpent->push_back(std::move(run.pCut));
  }
  Clear();
}

T_Qor_Status WriteBatch::SendFrom(T_Qor_Socket hSocket, size_t done, T_Qor_UInt32* puiSent) const {
  T_Qor_SocketPart parts[kQorSocketMostParts];
  T_Qor_UInt32 count = 0;
  EachFrom(done, [&](const char* pStart, size_t length) {
    parts[count++] = {pStart, static_cast<T_Qor_UInt32>(length)};
    return count < kQorSocketMostParts;
  });
  return Qor_SocketSendParts(hSocket, parts, count, puiSent);
}

void WriteBatch::AppendFrom(size_t done, std::string* pOut) const {
  EachFrom(done, [pOut](const char* pStart, size_t length) {
    pOut->append(pStart, length);
    return true;
  });
}

void DropOutgoing(T_Qor_MsrpSession* s, T_Qor_MsrpTransfer** ppLink) {
  T_Qor_MsrpTransfer* t = *ppLink;
  if (s->pLastOutgoing == t) s->pLastOutgoing = nullptr;
  *ppLink = t->pNext;
  t->pNext = nullptr;
  // Kept for as many messages as a run of messages sent whole has in flight.
  constexpr size_t kMostSpareTransfers = 256;
  if (t->pChunks != nullptr || t->pReports != nullptr || s->uiSpareTransfers >= kMostSpareTransfers) {
    Qor_MsrpTransferDestroy(&t);
    return;
  }
  t->pNext = s->pSpareTransfers;
  s->pSpareTransfers = t;
  ++s->uiSpareTransfers;
}

bool ExpectsAnswer(const T_Qor_MsrpTransfer* pTransfer) {
  return pTransfer->iFailureReport != e_Qor_MsrpReport_No && pTransfer->iFailureReport != e_Qor_MsrpReport_Partial;
}

std::string& AnswerRoom(T_Qor_MsrpSession* s) {
  constexpr size_t kMostJoined = 64 * 1024;
  if (s->pLog == nullptr && !s->answers.empty() && s->answers.back().size() < kMostJoined) return s->answers.back();
  s->answers.push_back(SpareRoom(s));
  return s->answers.back();
}

// Chunks wait to go while they fill no batch yet and either the peer still
// has some of ours to answer, or the chunks before them went out moments
// ago: the owner's next message or piece follows, and the thread that
// queues a full batch writes it, or the thread that reads the last answer
// of a quiet stream. A write per message or piece, and a read per write at
// the peer, cost a transfer more than moving its bytes did; written as
// soon as nothing was in flight, each went alone again half the time, as a
// peer answered a single chunk before the next was handed over.
bool Gathering(const T_Qor_MsrpSession* s) {
  // Full once the next chunk of the size of the last would not fit: a run of
  // like chunks that just misses the batch waits for nothing.
  const size_t last = s->unsent.empty() ? 0 : s->unsent.back().end - s->unsent.back().at;
  return s->answers.empty() && s->unwritten.empty() && s->unsentBytes + last <= kBatchBytes && !s->unsent.empty() &&
         (!s->unanswered.empty() || s->unsentSince < s->lastDrained + kGatherLimit);
}

bool HasWrites(const T_Qor_MsrpSession* s) {
  return !s->unwritten.empty() || !s->answers.empty() || !s->unsent.empty();
}

// A thread that is writing looks at what was queued meanwhile once it is
// done. Otherwise answers, and the rest of a write, go at once; chunks
// and the events of chunks written wait for the send thread while it is
// awake: it is gathering, or a stream is going out (kStreamTail), and it
// looks at them within kGatherLimit. Woken whenever anything was queued,
// it woke once per read of the peer's answers only to wait again.
bool SendThreadNeeded(const T_Qor_MsrpSession* s) {
  if (s->writing || s->stop) return false;
  if (!s->unwritten.empty() || !s->answers.empty()) return true;
  return !s->sendAwake && (!s->unsent.empty() || !s->pendingEvents.Empty());
}

// Whatever is queued goes out in one write, up to a bound, so that a run of
// small messages and answers costs one system call rather than one each.
// Chunks that gather (see Gathering) wait up to kGatherLimit, unless the
// thread that fills the batch or reads the last answer writes them first;
// the rest of a write the socket did not take waits here for room; and
// the events of chunks other threads wrote are raised here.
void SendThread(T_Qor_MsrpSession* s) {
  Lock lock(s->mutex);
  WriteBatch batch;
  EventBatch sent;
  const auto due = [s] {
    return s->stop || (!s->writing && HasWrites(s)) || !s->pendingEvents.Empty();
  };
  while (true) {
    if (std::chrono::steady_clock::now() < s->lastDrained + kStreamTail) {
      // Awake all along (sendAwake stays set): nobody need wake it.
      if (!s->changed.wait_for(lock, kGatherLimit, due)) continue;
    } else {
      s->sendAwake = false;
      s->changed.wait(lock, due);
      s->sendAwake = true;
    }
    if (s->stop || s->hSocket == nullptr) break;
    if (RaisePending(s, lock, &sent)) continue;
    if (s->writing) continue;
    if (Gathering(s) && std::chrono::steady_clock::now() < s->unsentSince + kGatherLimit) {
      // Not woken when the owner's thread writes the batch itself: it looks
      // again at the limit, at the chunks queued since.
      s->changed.wait_until(lock, s->unsentSince + kGatherLimit, [s] { return s->stop || !Gathering(s); });
      continue;
    }
    while (TakeNextWrite(s, &batch, &sent)) {
    }
    T_Qor_Socket hSocket = s->hSocket;
    s->writing = true;
    lock.unlock();
    const T_Qor_Status status = WriteAll(s, hSocket, batch);
    if (Qor_IsSuccess(status)) sent.Raise(s->pEvents);
    sent.Clear();
    lock.lock();
    batch.ClearInto(&s->spentCuts);
    s->writing = false;
    s->changed.notify_all();
    if (Qor_IsFailure(status)) {
      // A peer that took nothing for the write's whole bound is as good as
      // gone, though its side stays open: the receive thread only learns so
      // from a connection shut down, and then reports the loss.
      Qor_SocketShutdown(hSocket);
      break;
    }
  }
  // Chunks written before a lost connection have gone out; after a stop
  // the owner hears nothing more.
  if (!s->stop) RaisePending(s, lock, &sent);
  s->pendingEvents.Clear();
  s->sendAwake = false;
  s->sendEnded = true;
  s->changed.notify_all();
}

// The receive thread's answers, and the owner's chunks, go out on the
// thread that queued them when nobody else writes: a wake-up of the send
// thread per read or per batch cost a transfer more than the write itself,
// and the owner's thread writes a batch from memory it has just written.
// One write that the socket takes at once; a full socket leaves the rest
// to the send thread, which waits for room.
bool WriteHere(T_Qor_MsrpSession* s) {
  Lock lock(s->mutex);
  if (s->writing || !s->unwritten.empty() || s->stop || s->hSocket == nullptr) return SendThreadNeeded(s);
  WriteBatch batch = std::move(s->writeRoom);
  EventBatch taken;  // the chunks' events, raised by a session thread once they have gone
  const bool bChunks = !Gathering(s);
  while (batch.Size() < kBatchBytes && !batch.Full() &&
         (TakeAnswer(s, &batch) || (bChunks && TakeChunk(s, &batch, &taken)))) {
  }
  if (batch.Empty()) {
    s->writeRoom = std::move(batch);
    return SendThreadNeeded(s);
  }
  T_Qor_Socket hSocket = s->hSocket;
  s->writing = true;
  lock.unlock();
  size_t done = 0;
  for (T_Qor_UInt32 sent = 0; done < batch.Size(); done += sent) {
    if (Qor_IsFailure(batch.SendFrom(hSocket, done, &sent))) {
      break;  // a full socket or a lost connection: the send thread waits or fails
    }
  }
  lock.lock();
  s->writing = false;
  if (done < batch.Size()) batch.AppendFrom(done, &s->unwritten);
  (done < batch.Size() ? s->unwrittenEvents : s->pendingEvents).Take(taken);
  // The cuts go back to the owner's next sends, to be cut into again.
  batch.ClearInto(&s->spentCuts);
  s->writeRoom = std::move(batch);
  const bool wake = SendThreadNeeded(s);
  // A stop waits for this write to end before it closes the socket, and a
  // receive thread that ended for the last answers to go.
  if (!wake && (s->stop || s->lingering)) s->changed.notify_all();
  return wake;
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
  Qor_StringDestroy(&hId);
  return status;
}

T_Qor_MsrpTransfer* FindOutgoing(T_Qor_MsrpSession* s, T_Qor_HString hMessageId) {
  for (T_Qor_MsrpTransfer* t = s->pOutgoing; t != nullptr; t = t->pNext) {
    if (SameText(t->hMessageId, hMessageId)) return t;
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
    T_Qor_MsrpTransfer* pTransfer = FindOutgoing(pSession, hMessageId);
    if (pTransfer != nullptr) AbortOutgoing(pSession, pTransfer);
  }
  pSession->changed.notify_all();
  return e_Qor_Status_Success;
}

namespace {

// Whether the session takes the owner's message or piece now; the caller holds the lock.
T_Qor_Status ReadBasis(T_Qor_MsrpSession* s, T_Qor_HString hMessageId, CutBasis* pBasis) {
  if (s->iConnState != e_Qor_MsrpConnState_Connected || s->stop) {
    return QOR_MSRP_FAIL(fnSession, e_Qor_Status_IllegalState);
  }
  *pBasis = {s->iSuccessReport, s->iFailureReport, 0, s->pPathLines, s->uiChunkSize};
  if (hMessageId == nullptr) return e_Qor_Status_Success;
  const T_Qor_MsrpTransfer* t = FindOutgoing(s, hMessageId);
  if (t == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  // An interrupted message takes no further piece.
  if (t->iEndFlag == '#') return QOR_MSRP_FAIL(fnSession, e_Qor_Status_IllegalState);
  pBasis->uiBuilt = t->uiBuilt;
  return e_Qor_Status_Success;
}

// The id's text put into the record's string as a text of its own, never
// shared with the id handed to the owner: the owner's thread releases its
// handle while the thread that reads the answers copies the record's for
// each event, and both counting on one shared text made its cache line go
// back and forth between them for every message.
T_Qor_Status SetOwnText(T_Qor_HString hTarget, T_Qor_HString hSource) {
  thread_local std::string room;
  const std::string_view text = TextIn(hSource, &room);
  return Qor_StringAssignBytes(hTarget, text.data(), static_cast<T_Qor_UInt32>(text.size()));
}

// A transfer record for the id, as Qor_MsrpTransferCreate makes one: the
// spare one at *ppSpare (null after) when there is one, its string taking
// the id's text (a text of its own, see SetOwnText) in place of its former one.
T_Qor_Status TakeTransfer(T_Qor_MsrpTransfer** ppSpare, T_Qor_HString hMessageId, T_Qor_MsrpTransfer** ppTransfer) {
  T_Qor_MsrpTransfer* t = *ppSpare;
  if (t == nullptr) {
    QOR_MSRP_TRY(Qor_MsrpTransferCreate(hMessageId, ppTransfer), fnSession);
    return SetOwnText((*ppTransfer)->hMessageId, hMessageId);
  }
  if (t->hMessageId == nullptr) QOR_MSRP_TRY(Qor_StringCreateNullString(&t->hMessageId), fnSession);
  QOR_MSRP_TRY(SetOwnText(t->hMessageId, hMessageId), fnSession);
  *ppSpare = nullptr;
  const T_Qor_HString hId = t->hMessageId;
  *t = {};
  t->hMessageId = hId;
  t->iTotalSize = -1;
  t->uiLastStatus = 200;
  *ppTransfer = t;
  return e_Qor_Status_Success;
}

// The owner's content cut into the chunks of a transfer record of its own
// (the spare one in *ppRecord when there is one) and their SENDs
// (*pWritten): for a new message the message itself (its fresh id in
// *phNewId), for a further piece a scratch record that carries the chunks
// to their message.
T_Qor_Status CutOwners(const T_Qor_MsrpContentInfo* pContent, T_Qor_HString hMessageId, const CutBasis& basis,
                       T_Qor_MsrpChunk** ppSpare, T_Qor_MsrpTransfer** ppRecord, T_Qor_MsrpTransfer** ppCut,
                       WrittenChunks* pWritten, T_Qor_HString* phNewId) {
  if (hMessageId == nullptr) {
    const T_Qor_UInt64 length = pContent != nullptr ? pContent->pContent->uiLength : 0;
    QOR_MSRP_TRY(Qor_MsrpMessageIdCreate(length, phNewId), fnSession);
    hMessageId = *phNewId;
  }
  T_Qor_Status status = TakeTransfer(ppRecord, hMessageId, ppCut);
  if (Qor_IsSuccess(status)) {
    (*ppCut)->iSuccessReport = basis.iSuccessReport;
    (*ppCut)->iFailureReport = basis.iFailureReport;
    (*ppCut)->uiBuilt = basis.uiBuilt;
    status = BuildWrittenChunks(*ppCut, pContent, *basis.pPathLines, basis.iSuccessReport, basis.iFailureReport,
                                ppSpare, pWritten, basis.uiChunkSize);
  }
  if (Qor_IsFailure(status)) {
    Qor_MsrpTransferDestroy(ppCut);
    Qor_StringDestroy(phNewId);
    return QOR_MSRP_FAIL(fnSession, status);
  }
  return e_Qor_Status_Success;
}

// A cut to write the owner's next message into: a spent one that nothing
// else holds any more (its rooms taken as they are), or a new one. Small
// spent cuts wait in the session's pool for the messages after it: a
// batch of the send thread hands back some 25 messages' cuts at once, and
// with one of them taken and the rest freed, each message sent whole had
// a new room of fresh pages to cut into. The caller holds the lock, under
// which the cuts' holders change.
std::shared_ptr<WrittenChunks> ReuseCut(T_Qor_MsrpSession* s, std::vector<Cut>& spent) {
  constexpr size_t kMostPooled = 128, kLargestPooled = 64 * 1024;  // 8 MiB at most
  std::shared_ptr<WrittenChunks> pCut;
  for (Cut& pSpent : spent) {
    if (pSpent.use_count() != 1) continue;
    auto pFree = std::const_pointer_cast<WrittenChunks>(std::move(pSpent));
    if (s->cutPool.size() < kMostPooled && pFree->bytes.capacity() <= kLargestPooled) {
      s->cutPool.push_back(std::move(pFree));
    } else if (pCut == nullptr) {
      pCut = std::move(pFree);
    }
  }
  if (pCut == nullptr && !s->cutPool.empty()) {
    pCut = std::move(s->cutPool.back());
    s->cutPool.pop_back();
  }
  if (pCut == nullptr) return std::make_shared<WrittenChunks>();
  pCut->bytes.clear();
  pCut->ends.clear();
  return pCut;
}

// A new message joins the outgoing list, oldest first: answers come in
// sending order and find theirs at the head.
void JoinNew(T_Qor_MsrpSession* s, T_Qor_MsrpTransfer* pTransfer, const Cut& pCut) {
  T_Qor_MsrpTransfer** ppEnd = s->pLastOutgoing != nullptr ? &s->pLastOutgoing->pNext : &s->pOutgoing;
  while (*ppEnd != nullptr) ppEnd = &(*ppEnd)->pNext;
  *ppEnd = pTransfer;
  s->pLastOutgoing = pTransfer;
  if (pTransfer->pChunks != nullptr) Enqueue(s, pTransfer, pTransfer->pChunks, pCut);
}

// A further piece's chunks join their message (*ppJoined), unless it was
// interrupted or had another piece meanwhile (its Byte-Ranges would no
// longer follow on).
T_Qor_Status JoinPiece(T_Qor_MsrpSession* s, T_Qor_HString hMessageId, const CutBasis& basis,
                       T_Qor_MsrpTransfer* pCut, const Cut& pWritten, T_Qor_MsrpTransfer** ppJoined) {
  T_Qor_MsrpTransfer* t = FindOutgoing(s, hMessageId);
  if (t == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  *ppJoined = t;
  if (t->iEndFlag == '#' || t->uiBuilt != basis.uiBuilt) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_IllegalState);
  if (pCut->pChunks == nullptr) return e_Qor_Status_Success;  // an empty piece that is not the last
  t->uiBuilt = pCut->uiBuilt;
  t->iTotalSize = pCut->iTotalSize;
  t->iEndFlag = pCut->iEndFlag;
  Enqueue(s, t, pCut->pChunks, pWritten);
  pCut->pChunks = nullptr;
  return e_Qor_Status_Success;
}

enum : int { kProvisionEmpty, kProvisionReady, kProvisionTaken };

// The provision the send before made ready, taken without the lock; false
// when there is none (the first send, one after a drop, or another
// thread's send has it). Whoever takes a ready provision alone touches it
// until it is empty again, and only a send holding the lock fills it then.
bool TakeProvision(T_Qor_MsrpSession* s, Provision* p) {
  int ready = kProvisionReady;
  if (!s->provisionState.compare_exchange_strong(ready, kProvisionTaken, std::memory_order_acquire)) return false;
  p->Swap(s->provision);
  s->provisionState.store(kProvisionEmpty, std::memory_order_release);
  return true;
}

// The provision's basis serves the owner's message: a new one, or the next
// piece of the message it was made for.
bool BasisServes(Provision* p, T_Qor_HString hMessageId) {
  if (hMessageId == nullptr) {
    p->basis.uiBuilt = 0;
    return true;
  }
  return !p->pieceOf.empty() && TextIs(hMessageId, p->pieceOf);
}

// The records, the transfer record and the cut a send cuts into, where the
// provision lacks them; the caller holds the lock.
void Provide(T_Qor_MsrpSession* s, Provision* p) {
  if (p->pSpare == nullptr) {
    if (s->pSpareRecords == nullptr) {
      std::swap(s->pSpareRecords, s->pAnswered);
      s->uiAnsweredCount = 0;
    }
    std::swap(p->pSpare, s->pSpareRecords);
  }
  if (p->pRecord == nullptr && s->pSpareTransfers != nullptr) {
    p->pRecord = s->pSpareTransfers;
    s->pSpareTransfers = p->pRecord->pNext;
    p->pRecord->pNext = nullptr;
    --s->uiSpareTransfers;
  }
  if (p->spent.empty()) p->spent.swap(s->spentCuts);  // its room, for the cuts to come
  if (p->pWritten == nullptr) p->pWritten = ReuseCut(s, p->spent);
}

// The send that has queued its message makes the next one's provision
// ready, unless one is ready or taken already; the caller holds the lock.
// Its basis is the session's now, and the message's own for a next piece
// (pJoined, the message just joined). Not while the binding SEND is
// pending: its report modes are not the owner's.
void MakeReady(T_Qor_MsrpSession* s, Provision* p, const T_Qor_MsrpTransfer* pJoined) {
  if (s->bindingPending || s->provisionState.load(std::memory_order_acquire) != kProvisionEmpty) return;
  p->basis = {s->iSuccessReport, s->iFailureReport, 0, s->pPathLines, s->uiChunkSize};
  if (pJoined->iEndFlag == '+') {
    p->basis.uiBuilt = pJoined->uiBuilt;
  } else {
    p->pieceOf.clear();
  }
  Provide(s, p);
  s->provision.Swap(*p);
  s->provisionState.store(kProvisionReady, std::memory_order_release);
}

}  // namespace

namespace qor_msrp {

Provision::~Provision() {
  Qor_MsrpChunkDestroy(&pSpare);
  Qor_MsrpTransferDestroy(&pRecord);
}

void Provision::Swap(Provision& other) {
  std::swap(basis, other.basis);
  pieceOf.swap(other.pieceOf);
  std::swap(pSpare, other.pSpare);
  std::swap(pRecord, other.pRecord);
  spent.swap(other.spent);
  pWritten.swap(other.pWritten);
}

void DropProvision(T_Qor_MsrpSession* s) {
  Provision dropped;
  TakeProvision(s, &dropped);
}

}  // namespace qor_msrp

// The owner's content is cut into chunks with the lock released, so that
// the send and receive threads are not held up while a piece is copied;
// the lock is taken to queue it, and first to read what the cut depends
// on only when the send before left no provision that serves it.
T_Qor_Status Qor_MsrpSessionSendMessage(T_Qor_MsrpSession* pSession, const T_Qor_MsrpContentInfo* pContent,
                                        T_Qor_HString* phMessageId) {
  if (pSession == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_InvalidHandle);
  if (phMessageId == nullptr) return QOR_MSRP_FAIL(fnSession, e_Qor_Status_NullPointer);
  T_Qor_MsrpSession* s = pSession;
  Provision p;  // what the lock did not take back is let go after it is released
  if (!TakeProvision(s, &p) || !BasisServes(&p, *phMessageId)) {
    Lock lock(s->mutex);
    QOR_MSRP_TRY(ReadBasis(s, *phMessageId, &p.basis), fnSession);
    Provide(s, &p);
    lock.unlock();
    if (*phMessageId != nullptr) TextIn(*phMessageId, &p.pieceOf);
  }
  p.spent.clear();
  T_Qor_MsrpTransfer* pCut = nullptr;
  T_Qor_HString hNewId = nullptr;
  T_Qor_Status status =
      CutOwners(pContent, *phMessageId, p.basis, &p.pSpare, &p.pRecord, &pCut, p.pWritten.get(), &hNewId);
  if (Qor_IsFailure(status)) return QOR_MSRP_FAIL(fnSession, status);
  if (hNewId != nullptr && pCut->iEndFlag == '+') TextIn(hNewId, &p.pieceOf);  // its next piece's basis
  Lock lock(s->mutex);
  // The connection may have gone while the lock was free.
  if (s->iConnState != e_Qor_MsrpConnState_Connected || s->stop) {
    status = QOR_MSRP_FAIL(fnSession, e_Qor_Status_IllegalState);
  }
  T_Qor_MsrpTransfer* pJoined = nullptr;
  const Cut pWritten = std::move(p.pWritten);
  if (Qor_IsSuccess(status) && hNewId != nullptr) {
    JoinNew(s, pCut, pWritten);
    pJoined = pCut;
    pCut = nullptr;
    *phMessageId = hNewId;
    hNewId = nullptr;
  } else if (Qor_IsSuccess(status)) {
    status = JoinPiece(s, *phMessageId, p.basis, pCut, pWritten, &pJoined);
    // The scratch record that carried the piece's chunks serves the next piece.
    if (Qor_IsSuccess(status) && p.pRecord == nullptr) std::swap(p.pRecord, pCut);
  }
  if (Qor_IsSuccess(status)) MakeReady(s, &p, pJoined);
  // Chunks that do not gather are written here, from the memory this
  // thread has just written them into; a batch still filling waits for
  // the next message or piece, or for the answers, and the send thread
  // (woken only when it sleeps) writes it once it has waited kGatherLimit.
  const bool bWrite = !Gathering(s);
  const bool bWake = !bWrite && !s->sendAwake;
  lock.unlock();
  Qor_MsrpTransferDestroy(&pCut);
  Qor_StringDestroy(&hNewId);
  if (Qor_IsFailure(status)) return status;
  // What the socket does not take at once, and the events of what it
  // took, wake the send thread once the lock is free, so it does not wake
  // only to wait for it.
  if (bWrite ? WriteHere(s) : bWake) s->changed.notify_all();
  return status;
}
