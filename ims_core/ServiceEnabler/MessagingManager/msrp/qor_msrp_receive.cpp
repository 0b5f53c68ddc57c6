// A session's receive loop: the stream is framed, each request answered
// and its body assembled, each response matched to the chunk it answers.
// Events wait in a list and are raised once the session lock is released,
// so an owner may call back in.
#include <algorithm>

#include "qor_msrp_session_record.h"

namespace qor_msrp {

namespace {

// A read takes up to 256 KiB: each read of a streaming message earns one
// write of its answers, and each of those wakes the sender's receive
// thread, so 64 KiB reads cost a file twice the wake-ups on both sides.
// The read goes straight into the framer's room, which is left
// uninitialised: a chat session's short reads touch only its first pages.
constexpr T_Qor_UInt32 kReadSize = 262144;

// Where an answered chunk stands: the link to its message, the link to it
// and the chunk before it (null for the first).
struct ChunkPlace {
  T_Qor_MsrpTransfer** ppTransfer = nullptr;
  T_Qor_MsrpChunk** ppChunk = nullptr;
  T_Qor_MsrpChunk* pBefore = nullptr;
};

bool FindOutgoingChunk(T_Qor_MsrpSession* s, std::string_view transactionId, ChunkPlace* pPlace) {
  for (T_Qor_MsrpTransfer** pt = &s->pOutgoing; *pt != nullptr; pt = &(*pt)->pNext) {
    T_Qor_MsrpChunk* pBefore = nullptr;
    for (T_Qor_MsrpChunk** pc = &(*pt)->pChunks; *pc != nullptr; pBefore = *pc, pc = &(*pc)->pNext) {
      if (TextIs((*pc)->pMessage->pRequestLine->hTransactionId, transactionId)) {
        *pPlace = {pt, pc, pBefore};
        return true;
      }
    }
  }
  return false;
}

// Where the chunk an answer is for stands, taken off those whose answer is
// due (see Due): the first due when it is the one and still first in its
// message, as answers in order find it; else found in the messages' lists.
bool TakeDue(T_Qor_MsrpSession* s, std::string_view transactionId, ChunkPlace* pPlace) {
  Fifo<Due>& due = s->unanswered;
  if (!due.empty() && transactionId == std::string_view(due.front().id.data(), due.front().id.size()) &&
      due.front().pTransfer->pChunks == due.front().pChunk) {
    T_Qor_MsrpTransfer** ppTransfer = &s->pOutgoing;
    while (*ppTransfer != nullptr && *ppTransfer != due.front().pTransfer) ppTransfer = &(*ppTransfer)->pNext;
    if (*ppTransfer != nullptr) {
      *pPlace = {ppTransfer, &(*ppTransfer)->pChunks, nullptr};
      due.pop_front();
      return true;
    }
  }
  if (!FindOutgoingChunk(s, transactionId, pPlace)) return false;
  const auto it = std::find_if(due.begin(), due.end(), [c = *pPlace->ppChunk](const Due& d) { return d.pChunk == c; });
  if (it != due.end()) due.erase(it);
  return true;
}

// An answered chunk is released at once, so memory follows what is in
// flight; a finished message is kept only while a success REPORT may come.
// It is finished once its last piece was cut and every chunk answered, in
// whatever order the answers came: a peer that answered the final chunk
// before an earlier one left the message, and the session that waits for
// it to settle, held until the session closed.
void ReleaseAnswered(T_Qor_MsrpSession* s, const ChunkPlace& place) {
  T_Qor_MsrpChunk* c = *place.ppChunk;
  T_Qor_MsrpTransfer* t = *place.ppTransfer;
  if (c->pNext == nullptr) t->pLastChunk = place.pBefore;
  *place.ppChunk = c->pNext;
  c->pNext = s->pAnswered;
  s->pAnswered = c;
  ++s->uiAnsweredCount;
  if (t->pChunks != nullptr || t->iEndFlag == '+') return;
  // A message that ends leaves its records for the owner's next messages,
  // unless more have piled up than a run of messages sent whole reuses:
  // freed here, each message sent whole had this thread wait for the
  // allocator's lock while the owner's thread took memory.
  constexpr size_t kMostKept = 256;
  if (s->uiAnsweredCount > kMostKept) {
    Qor_MsrpChunkDestroy(&s->pAnswered);
    s->uiAnsweredCount = 0;
  }
  if (t->iSuccessReport != e_Qor_MsrpReport_Yes) DropOutgoing(s, place.ppTransfer);
}

// The responses of one read, each read for its transaction id and code
// alone as it comes (its paths and Byte-Range only repeat the chunk's, and
// reading every answer into records cost the sender a dozen allocations
// per chunk), then handled together under one taking of the lock, with
// one event for them all: a lock, a copy of the Message-ID and an event
// per answer made the thread that reads a file's answers as busy as the
// one that cuts its chunks.
class Answers {
 public:
  void Add(std::string_view bytes) {
    std::string_view id;
    T_Qor_UInt32 uiCode = 0;
    if (ReadResponseStart(bytes, &id, &uiCode)) Add(id, uiCode);
  }
  void Add(std::string_view id, T_Qor_UInt32 uiCode) {
    m_ids.append(id);
    m_read.push_back({m_ids.size() - id.size(), id.size(), uiCode});
  }
  // Handled in the order they came, before anything read after them.
  void Handle(T_Qor_MsrpSession* s, EventBatch& notices);

 private:
  struct Read {
    size_t at, length;
    T_Qor_UInt32 uiCode;
  };
  std::string m_ids;
  std::vector<Read> m_read;
};

void Answers::Handle(T_Qor_MsrpSession* s, EventBatch& notices) {
  if (m_read.empty()) return;
  Lock lock(s->mutex);
  for (const Read& r : m_read) {
    ChunkPlace place;
    // Not ours, or answered already. The binding SEND, which asked for no
    // answer, is let go once written: a peer that answers it anyway tells
    // the owner nothing.
    if (!TakeDue(s, std::string_view(m_ids).substr(r.at, r.length), &place)) continue;
    T_Qor_MsrpTransfer* t = *place.ppTransfer;
    const auto code = static_cast<T_Qor_Int32>(r.uiCode);
    t->uiLastStatus = r.uiCode;
    // A refused chunk ends its message: what is still to go is interrupted (RFC 4975 §7.1.1).
    if (code != 200) AbortOutgoing(s, t);
    notices.Result(t->hMessageId, code, 1);
    ReleaseAnswered(s, place);
  }
  m_ids.clear();
  m_read.clear();
}

void QueueAnswer(T_Qor_MsrpSession* s, const T_Qor_MsrpMessage* pRequest, T_Qor_UInt32 code) {
  const T_Qor_Int32 mode = pRequest->pHeaders != nullptr ? pRequest->pHeaders->iFailureReport : 0;
  if (mode == e_Qor_MsrpReport_No || (mode == e_Qor_MsrpReport_Partial && code == 200)) return;
  std::string& wire = AnswerRoom(s);
  AppendWire(&wire, kUsualRecord, [s, pRequest, code](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
    return WriteResponseTo(pRequest, static_cast<T_Qor_UInt16>(code), s->pLocalPath, b, n, l);
  });
  if (wire.empty()) s->answers.pop_back();  // it could not be written
}

// The REPORT on a received message that has ended, when its sender asked for one.
void QueueReport(T_Qor_MsrpSession* s, const T_Qor_MsrpMessage* pRequest, const T_Qor_MsrpTransfer* pTransfer,
                 T_Qor_UInt32 status, T_Qor_UInt64 uiReceived) {
  T_Qor_Bool bDue = 0;
  Qor_MsrpReportRequired(pTransfer, status, &bDue);
  T_Qor_MsrpReport* pReport = nullptr;
  if (bDue == 0 ||
      Qor_IsFailure(Qor_MsrpReportBuild(pRequest, pTransfer, status, uiReceived, s->pLocalPath, &pReport))) {
    return;
  }
  std::string wire = WireOf([pReport](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
    return Qor_MsrpRequestWrite(pReport->pMessage, 0, 0, b, n, l);
  });
  Qor_MsrpReportDestroy(&pReport);
  if (wire.empty()) return;
  s->answers.push_back(std::move(wire));
}

// A REPORT on one of our messages: its status reaches the owner. A
// message kept only for this REPORT is released with it.
void HandleReport(T_Qor_MsrpSession* s, const T_Qor_MsrpMessage* m, EventBatch& notices) {
  Lock lock(s->mutex);
  const T_Qor_MsrpHeaders* h = m->pHeaders;
  const T_Qor_MsrpUrl* pTo = h != nullptr ? UrlAt(h->pToPath, false) : nullptr;
  const T_Qor_MsrpUrl* pOurs = UrlAt(s->pLocalPath, true);
  if (pTo == nullptr || pOurs == nullptr || !SameText(pTo->hSessionId, pOurs->hSessionId) ||
      h->pStatus == nullptr || h->hMessageId == nullptr) {
    return;  // not for this session, or unreadable: REPORTs get no response (RFC 4975 §7.1.2)
  }
  T_Qor_MsrpTransfer** ppTransfer = &s->pOutgoing;
  while (*ppTransfer != nullptr && !SameText((*ppTransfer)->hMessageId, h->hMessageId)) ppTransfer = &(*ppTransfer)->pNext;
  if (*ppTransfer == nullptr) return;
  notices.Result(h->hMessageId, static_cast<T_Qor_Int32>(h->pStatus->uiCode), 0);
  T_Qor_MsrpTransfer* t = *ppTransfer;
  if (t->pChunks != nullptr || t->iEndFlag == '+') return;
  DropOutgoing(s, ppTransfer);
}

// The bytes of the message that arrived without a gap, moved out of its assembly.
T_Qor_MsrpContentInfo* TakeContent(Incoming& in) {
  T_Qor_MsrpContentInfo* pInfo = nullptr;
  if (Qor_IsFailure(Qor_MsrpContentInfoCreate(&pInfo))) return nullptr;
  Qor_MsrpAssemblyTake(in.pAssembly, pInfo->pContent);
  pInfo->pContent->hContentType = in.hContentType;
  in.hContentType = nullptr;
  return pInfo;
}

// With piece delivery, what arrived goes to the owner now: each run
// without a gap, and each piece handed on at its place. bEnd: the message
// is whole, and the last of them (an empty one if none is left) says so.
void DeliverPieces(Incoming& in, bool bEnd, EventBatch& notices) {
  T_Qor_MsrpContentInfo* pLast = nullptr;
  while (true) {
    T_Qor_MsrpContentInfo* pInfo = nullptr;
    if (Qor_IsFailure(Qor_MsrpContentInfoCreate(&pInfo))) break;
    if (Qor_MsrpAssemblyTakePiece(in.pAssembly, pInfo->pContent, &pInfo->uiOffset) != e_Qor_Status_Success) {
      if (bEnd && pLast == nullptr) pLast = pInfo;  // nothing left: the end alone
      else Qor_MsrpContentInfoDestroy(&pInfo);
      break;
    }
    in.uiDelivered += pInfo->pContent->uiLength;
    CopyText(in.hContentType, &pInfo->pContent->hContentType);
    if (pLast != nullptr) notices.Content(pLast);
    pLast = pInfo;
  }
  if (pLast == nullptr) return;
  if (bEnd) {
    pLast->bLastPiece = 1;
    CopyText(in.hContentType, &pLast->pContent->hContentType);
  }
  notices.Content(pLast);
}

// An incoming message that ends unfinished: the owner gets what arrived
// without a gap, never as complete, and the sender its REPORT when due.
void EndAborted(T_Qor_MsrpSession* s, const T_Qor_MsrpMessage* m, IncomingMap::iterator it,
                T_Qor_UInt32 status, EventBatch& notices) {
  T_Qor_UInt64 ready = 0;
  T_Qor_Bool bGap = 0;
  Qor_MsrpAssemblyGetState(it->second.pAssembly, &ready, &bGap);
  it->second.pTransfer->iEndFlag = '#';
  QueueReport(s, m, it->second.pTransfer, status, it->second.uiDelivered + ready);
  T_Qor_MsrpContentInfo* pInfo = TakeContent(it->second);
  notices.Aborted(m->pHeaders->hMessageId, 0, pInfo);
  DropIncoming(it, s->incoming);
}

// A message that came whole in one chunk and asked for no success REPORT
// goes to the owner with the chunk's own body, without a copy.
bool DeliverWhole(T_Qor_MsrpSession* s, T_Qor_MsrpChunk* pChunk, std::string_view id, char cFlag,
                  EventBatch& notices) {
  T_Qor_MsrpMessage* m = pChunk->pMessage;
  if (cFlag != '$' || pChunk->uiRangeStart != 1 || m->pHeaders->iSuccessReport == e_Qor_MsrpReport_Yes ||
      s->incoming.count(id) != 0) {
    return false;
  }
  T_Qor_MsrpContentInfo* pInfo = nullptr;
  if (Qor_IsFailure(Qor_MsrpContentInfoCreate(&pInfo))) return false;
  if (m->bHasContent != 0 && m->pContentInfo != nullptr) std::swap(*pInfo->pContent, *m->pContentInfo->pContent);
  pInfo->bLastPiece = 1;
  s->pieceWhole = s->pieceDelivery;
  notices.Content(pInfo);
  return true;
}

// The total a chunk's Byte-Range gives, 0 when it gives none ("*").
T_Qor_UInt64 TotalOf(const T_Qor_MsrpMessage* m) {
  const T_Qor_MsrpByteRange* r = m->pHeaders != nullptr ? m->pHeaders->pByteRange : nullptr;
  thread_local std::string room;  // every chunk of a file has one
  T_Qor_UInt64 total = 0;
  return r != nullptr && ReadNumber(TextIn(r->hTotal, &room), &total) ? total : 0;
}

constexpr size_t kMostMessagesReceiving = 16;

// The message a chunk belongs to (id: its Message-ID), made at its first chunk.
IncomingMap::iterator IncomingOf(T_Qor_MsrpSession* s, const T_Qor_MsrpMessage* m, std::string_view id) {
  auto it = s->incoming.find(id);
  if (it != s->incoming.end()) return it;
  const T_Qor_MsrpContent* pBody = m->bHasContent != 0 && m->pContentInfo != nullptr ? m->pContentInfo->pContent : nullptr;
  Incoming in;
  Qor_MsrpTransferCreate(m->pHeaders->hMessageId, &in.pTransfer);
  Qor_MsrpAssemblyCreate(&in.pAssembly);
  // A file is written where each piece belongs: pieces out of order beyond
  // the window go to it at their place rather than ending the transfer.
  Qor_MsrpAssemblySetSpill(in.pAssembly, s->pieceDelivery ? 1 : 0);
  in.pTransfer->iSuccessReport = m->pHeaders->iSuccessReport;
  in.pTransfer->iFailureReport = m->pHeaders->iFailureReport;
  if (pBody != nullptr) CopyText(pBody->hContentType, &in.hContentType);
  return s->incoming.emplace(std::string(id), in).first;
}

// A body piece into its message's assembly, and the total its range gave
// (0 none); false when more waits behind a gap than is kept.
bool PutBody(Incoming& in, T_Qor_UInt64 uiStart, const T_Qor_UInt8* pBytes, T_Qor_UInt32 uiLength,
             T_Qor_UInt64 uiTotal) {
  const bool bPut = uiLength == 0 || Qor_IsSuccess(Qor_MsrpAssemblyPut(in.pAssembly, uiStart, pBytes, uiLength));
  in.uiTotal = std::max(in.uiTotal, uiTotal);
  return bPut;
}

// The body piece into its message's assembly (id: its Message-ID); a
// complete message goes to the owner.
void Deliver(T_Qor_MsrpSession* s, T_Qor_MsrpChunk* pChunk, std::string_view id, char cFlag,
             EventBatch& notices) {
  if (DeliverWhole(s, pChunk, id, cFlag, notices)) return;
  const T_Qor_MsrpMessage* m = pChunk->pMessage;
  const T_Qor_MsrpContent* pBody = m->bHasContent != 0 && m->pContentInfo != nullptr ? m->pContentInfo->pContent : nullptr;
  auto it = IncomingOf(s, m, id);
  Incoming& in = it->second;
  const bool bFailed = !PutBody(in, pChunk->uiRangeStart, pBody != nullptr ? pBody->pData : nullptr,
                                pBody != nullptr ? pBody->uiLength : 0, TotalOf(m));
  if (cFlag == '$') {
    in.bEnded = true;
    in.uiEnd = pChunk->uiRangeStart + (pBody != nullptr ? pBody->uiLength : 0) - 1;
  }
  T_Qor_UInt64 ready = 0;
  T_Qor_Bool bGap = 0;
  Qor_MsrpAssemblyGetState(in.pAssembly, &ready, &bGap);
  // Chunks may come in any order: the message is whole once every byte up
  // to its total, or to the last chunk's when it gives none, is here.
  const T_Qor_UInt64 end = std::max(in.uiEnd, in.uiTotal);
  const bool bWhole = in.bEnded && bGap == 0 && in.uiDelivered + ready >= end;
  if (bFailed || cFlag == '#') {
    // Interrupted by the peer, or more waiting behind a gap than is kept.
    EndAborted(s, m, it, bFailed ? 413 : 200, notices);
    return;
  }
  if (!bWhole) return;  // its bytes so far go on after the read (DeliverPiecesOfRead)
  T_Qor_MsrpTransfer* t = in.pTransfer;
  t->iEndFlag = '$';
  t->iTotalSize = static_cast<T_Qor_Int64>(end);
  QueueReport(s, m, t, 200, end);
  s->pieceWhole = s->pieceDelivery;
  if (s->pieceDelivery) {
    DeliverPieces(in, true, notices);
  } else if (T_Qor_MsrpContentInfo* pInfo = TakeContent(in)) {
    pInfo->bLastPiece = 1;
    notices.Content(pInfo);
  }
  DropIncoming(it, s->incoming);
}

bool OwnerTakes(T_Qor_MsrpSession* s, T_Qor_HString hContentType, std::string_view body) {
  return hContentType == nullptr ||
         Qor_MsrpEventsContentTaken(s->pEvents, hContentType, reinterpret_cast<const T_Qor_UInt8*>(body.data()),
                                    static_cast<T_Qor_UInt32>(body.size()));
}

// A whole received request: answered (*puiCode), then its body delivered.
// False when the connection is not ours to keep (a first request from a stranger).
bool HandleRequest(T_Qor_MsrpSession* s, T_Qor_MsrpChunk* pChunk, char cFlag, EventBatch& notices,
                   T_Qor_UInt32* puiCode) {
  Lock lock(s->mutex);
  const T_Qor_MsrpMessage* m = pChunk->pMessage;
  thread_local std::string idRoom;
  const std::string_view id = TextIn(m->pHeaders != nullptr ? m->pHeaders->hMessageId : nullptr, &idRoom);
  auto it = s->incoming.find(id);
  const T_Qor_MsrpAnswerRules rules = {s->pLocalPath, s->pRemotePath, s->firstRequest ? T_Qor_Bool(1) : T_Qor_Bool(0),
                                       s->acceptTypes.data(), static_cast<T_Qor_UInt32>(s->acceptTypes.size())};
  T_Qor_UInt32 code = 400;
  Qor_MsrpAnswerCode(pChunk, it != s->incoming.end() ? it->second.pTransfer : nullptr, &rules, &code);
  const bool bHasBody = m->bHasContent != 0 && m->pContentInfo != nullptr;
  // A file is whole: bytes beyond it are never written, whatever message they claim.
  if (code == 200 && bHasBody && s->pieceWhole) code = 413;
  // The owner judges a new message by its type and first bytes (a CPIM
  // envelope's inner type, a text's charset): what it cannot show is refused.
  if (code == 200 && bHasBody && it == s->incoming.end() && pChunk->uiRangeStart == 1 &&
      !OwnerTakes(s, m->pContentInfo->pContent->hContentType,
                  std::string_view(reinterpret_cast<const char*>(m->pContentInfo->pContent->pData),
                                   m->pContentInfo->pContent->uiLength)))
    code = 415;
  // Each message being received may hold up to the size bound: a peer that
  // begins message after message and ends none would have us hold them all.
  if (code == 200 && cFlag == '+' && it == s->incoming.end() &&
      s->incoming.size() >= kMostMessagesReceiving)
    code = 413;
  if (m->pRequestLine != nullptr) QueueAnswer(s, m, code);
  *puiCode = code;
  if (code == 403) return false;
  // The first SEND without a body binds the connection for a passive side; a
  // later one, or any on the active side that bound it itself, is an empty message.
  const bool bBinding = s->firstRequest && !bHasBody && s->iRole == e_Qor_MsrpSetup_Passive;
  s->firstRequest = false;
  if (code != 200) {
    if (it != s->incoming.end()) EndAborted(s, m, it, code, notices);
    return true;
  }
  if (!s->announced) {
    s->announced = true;
    notices.Connection(e_Qor_Status_Success);
  }
  if (!bBinding) Deliver(s, pChunk, id, cFlag, notices);
  return true;
}

// The SEND read in full last that others may repeat, and what they repeat
// of it: those that do are read from their bytes alone (see
// qor_msrp_repeat.cpp). It keeps its records without its body, for a
// REPORT that a later chunk may be due, and its content type, which a
// message sent whole no longer has in them (the owner took its content).
struct Repeat {
  ChunkPattern pattern;
  std::string messageId;
  T_Qor_Int32 iSuccessReport = 0, iFailureReport = 0;
  bool bAnswered = false;
  T_Qor_MsrpChunk* pRecord = nullptr;
  T_Qor_HString hContentType = nullptr;
  ~Repeat() {
    Qor_MsrpChunkDestroy(&pRecord);
    Qor_StringDestroy(&hContentType);
  }
};

bool Answered(T_Qor_Int32 iFailureReport) {
  return iFailureReport != e_Qor_MsrpReport_No && iFailureReport != e_Qor_MsrpReport_Partial;
}

// A message that came whole in one SEND (bytes) of at least a chunk's
// size and went to the owner at once (a chat line is read in full as ever).
bool CameWhole(const T_Qor_MsrpChunk* pChunk, std::string_view bytes, char cFlag, T_Qor_HString hType) {
  return cFlag == '$' && pChunk->uiRangeStart == 1 && bytes.size() >= kQorMsrpChunkSize && hType != nullptr &&
         pChunk->pMessage->pHeaders->iSuccessReport != e_Qor_MsrpReport_Yes;
}

// After a SEND read in full from the bytes of one delivery was answered
// 200 (hType: its content type as read): a file's first chunk (once per
// message: one whose lines do not lend themselves is read in full
// throughout), or a message sent whole.
void LearnRepeat(T_Qor_MsrpSession* s, Repeat& r, std::string_view bytes, char cFlag, T_Qor_HString hType,
                 T_Qor_MsrpChunk** ppChunk) {
  const T_Qor_MsrpMessage* m = (*ppChunk)->pMessage;
  const bool bWhole = CameWhole(*ppChunk, bytes, cFlag, hType);
  if (cFlag != '+' && !bWhole) return;
  Lock lock(s->mutex);
  std::string id = TextOf(m->pHeaders->hMessageId);
  if (bWhole ? s->incoming.count(id) != 0 : (r.messageId == id || s->incoming.count(id) == 0)) return;
  r.messageId = std::move(id);
  Qor_MsrpChunkDestroy(&r.pRecord);
  const bool bAnswered = Answered(m->pHeaders->iFailureReport);
  std::string response;
  if (bAnswered && Qor_IsFailure(AppendWire(&response, kUsualRecord, [s, m](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
        return WriteResponseTo(m, 200, s->pLocalPath, b, n, l);
      }))) {
    return;
  }
  if (!r.pattern.Learn(bytes, TextOf(m->pRequestLine->hTransactionId), response)) return;
  r.iSuccessReport = m->pHeaders->iSuccessReport;
  r.iFailureReport = m->pHeaders->iFailureReport;
  r.bAnswered = bAnswered;
  r.pRecord = *ppChunk;
  *ppChunk = nullptr;
  Qor_StringDestroy(&r.hContentType);
  CopyText(hType, &r.hContentType);
  if (m->pContentInfo != nullptr) Qor_MsrpContentSetData(m->pContentInfo->pContent, nullptr, 0);
}

// A message sent whole that repeats the lines learnt, to the owner with a
// copy of its body and the type the learnt one had; null when the content
// cannot be made.
T_Qor_MsrpContentInfo* WholeContent(const Repeat& r, const RepeatedChunk& c) {
  T_Qor_MsrpContentInfo* pInfo = nullptr;
  if (r.hContentType == nullptr || Qor_IsFailure(Qor_MsrpContentInfoCreate(&pInfo))) return nullptr;
  if (Qor_IsFailure(CopyText(r.hContentType, &pInfo->pContent->hContentType)) ||
      Qor_IsFailure(Qor_MsrpContentSetData(pInfo->pContent, c.body.data(), static_cast<T_Qor_UInt32>(c.body.size())))) {
    Qor_MsrpContentInfoDestroy(&pInfo);
    return nullptr;
  }
  pInfo->bLastPiece = 1;
  return pInfo;
}

// A further chunk ('+') of the message learnt from, or a message sent
// whole ('$') after the one learnt from, read against the pattern:
// answered, and its body put in place or handed to the owner, as a reading
// in full would. False when it is neither and must be read in full.
bool HandleRepeated(T_Qor_MsrpSession* s, const Repeat& r, const RepeatedChunk& c, char cFlag,
                    EventBatch& notices, Lock& held) {
  if (r.pRecord == nullptr || (cFlag != '+' && cFlag != '$')) return false;
  if (!held.owns_lock()) held.lock();
  if (!RangeFits(c, s->uiMaxSize) || s->firstRequest || s->pieceWhole) return false;
  auto it = s->incoming.find(c.messageId);
  const bool bLater = cFlag == '+' && it != s->incoming.end() && c.messageId == r.messageId && !it->second.bEnded &&
                      it->second.pTransfer->iSuccessReport == r.iSuccessReport &&
                      it->second.pTransfer->iFailureReport == r.iFailureReport;
  // A new message is the owner's to judge by its type and first bytes, as
  // one read in full is: one it refuses is read in full and answered so.
  const bool bWhole = cFlag == '$' && it == s->incoming.end() && c.uiStart == 1 &&
                      r.iSuccessReport != e_Qor_MsrpReport_Yes && OwnerTakes(s, r.hContentType, c.body);
  T_Qor_MsrpContentInfo* pWhole = bWhole ? WholeContent(r, c) : nullptr;
  if (!bLater && pWhole == nullptr) return false;
  if (r.bAnswered) {
    r.pattern.Answer(c, &AnswerRoom(s));
  }
  if (pWhole != nullptr) {
    s->pieceWhole = s->pieceDelivery;
    notices.Content(pWhole);
  } else if (!PutBody(it->second, c.uiStart, reinterpret_cast<const T_Qor_UInt8*>(c.body.data()),
                      static_cast<T_Qor_UInt32>(c.body.size()), c.bTotalKnown ? c.uiTotal : 0)) {
    EndAborted(s, r.pRecord->pMessage, it, 413, notices);
  }
  return true;
}

// The same for a SEND the framer delivered whole.
bool HandleRepeat(T_Qor_MsrpSession* s, const Repeat& r, std::string_view bytes, char cFlag,
                  EventBatch& notices) {
  RepeatedChunk c;
  Lock lock(s->mutex, std::defer_lock);
  return r.pattern.Match(bytes, &c) && HandleRepeated(s, r, c, cFlag, notices, lock);
}

// A SEND at the start of the bytes not framed yet that repeats the pattern
// whole, framed and handled here: the framer's reading of its lines and
// then the pattern's again were most of the work of receiving a file's
// chunk. False when the framer must frame what comes next (having done
// only what its delivery of a new message would do first).
bool TakeRepeated(T_Qor_MsrpSession* s, T_Qor_MsrpFramer* pFramer, T_Qor_MsrpChunk** ppOpen, Repeat& r,
                  Answers& answers, EventBatch& notices, Lock& held) {
  const char* pBytes = nullptr;
  T_Qor_UInt32 uiLength = 0;
  RepeatedChunk c;
  size_t length = 0;
  char flag = 0;
  if (Qor_MsrpFramerAtStart(pFramer, &pBytes, &uiLength) != e_Qor_Status_Success ||
      !r.pattern.MatchFrame(std::string_view(pBytes, uiLength), &c, &length, &flag)) {
    return false;
  }
  // As a delivery of a new message would be: the answers read before it
  // are handled first, and a request left open goes.
  answers.Handle(s, notices);
  Qor_MsrpChunkDestroy(ppOpen);
  if (!HandleRepeated(s, r, c, flag, notices, held)) return false;
  LogTraffic(s, e_Qor_MsrpLogDirection_FromTcp, pBytes, length, true);
  Qor_MsrpFramerSkip(pFramer, static_cast<T_Qor_UInt32>(length));
  return true;
}

// A response at the start of the bytes not framed yet, framed here as the
// framer would frame it and gathered with the read's others: a sender
// reads one for every chunk it sent, and the framer's reading of each was
// most of the work of the thread that reads them.
bool TakeResponse(T_Qor_MsrpSession* s, T_Qor_MsrpFramer* pFramer, T_Qor_MsrpChunk** ppOpen, Answers& answers) {
  const char* pBytes = nullptr;
  T_Qor_UInt32 uiLength = 0;
  std::string_view id;
  T_Qor_UInt32 uiCode = 0;
  size_t length = 0;
  if (Qor_MsrpFramerAtStart(pFramer, &pBytes, &uiLength) != e_Qor_Status_Success ||
      !FrameResponse(std::string_view(pBytes, uiLength), &id, &uiCode, &length)) {
    return false;
  }
  LogTraffic(s, e_Qor_MsrpLogDirection_FromTcp, pBytes, length, true);
  Qor_MsrpChunkDestroy(ppOpen);  // a request cut short by it continues no more
  answers.Add(id, uiCode);
  Qor_MsrpFramerSkip(pFramer, static_cast<T_Qor_UInt32>(length));
  return true;
}

// One delivery of the framer; *ppOpen is the request whose body spans
// deliveries. Responses gather in `answers` until something else comes or the read ends.
bool HandleDelivery(T_Qor_MsrpSession* s, const T_Qor_MsrpDelivery& d, T_Qor_MsrpChunk** ppOpen, Repeat& r,
                    Answers& answers, EventBatch& notices) {
  const char* pEnd = d.pBytes + d.uiLength;
  const char* pNext = nullptr;
  T_Qor_Int32 kind = e_Qor_MsrpKind_Other;
  if (d.bPartial == 0) Qor_MsrpRequestKind(d.pBytes, pEnd, &kind);
  if (kind == e_Qor_MsrpKind_Response) {
    Qor_MsrpChunkDestroy(ppOpen);  // a request cut short by it continues no more
    if (d.bEndLineFound != 0) answers.Add(std::string_view(d.pBytes, d.uiLength));
    return true;
  }
  answers.Handle(s, notices);
  if (d.bPartial != 0) {
    if (*ppOpen == nullptr) return true;
    Qor_MsrpBodyContinue(*ppOpen, d.pBytes, pEnd, d.bEndLineFound, s->uiMaxSize, &pNext);
  } else {
    Qor_MsrpChunkDestroy(ppOpen);
    if (kind == e_Qor_MsrpKind_Report) {
      T_Qor_MsrpReport* pReport = nullptr;
      Qor_MsrpReportCreate(&pReport);
      if (d.bEndLineFound != 0 && Qor_IsSuccess(Qor_MsrpReportParse(pReport, d.pBytes, pEnd, &pNext))) {
        HandleReport(s, pReport->pMessage, notices);
      }
      Qor_MsrpReportDestroy(&pReport);
      return true;
    }
    const std::string_view bytes(d.pBytes, d.uiLength);
    const char cFlag = static_cast<char>(d.cEndFlag);
    if (kind == e_Qor_MsrpKind_Send && d.bEndLineFound != 0 && HandleRepeat(s, r, bytes, cFlag, notices)) return true;
    Qor_MsrpChunkCreate(ppOpen);
    Qor_MsrpSendParse(*ppOpen, d.pBytes, pEnd, kind == e_Qor_MsrpKind_Send ? 0 : 2, d.bEndLineFound,
                      s->uiMaxSize, &pNext);
  }
  if (d.bEndLineFound == 0) return true;
  T_Qor_UInt32 code = 0;
  // Its content type, which a message handed to the owner whole takes with it.
  const T_Qor_MsrpContentInfo* pInfo = (*ppOpen)->pMessage != nullptr ? (*ppOpen)->pMessage->pContentInfo : nullptr;
  T_Qor_HString hType = nullptr;
  if (d.bPartial == 0 && pInfo != nullptr) CopyText(pInfo->pContent->hContentType, &hType);
  const bool keep = HandleRequest(s, *ppOpen, static_cast<char>(d.cEndFlag), notices, &code);
  // 200 was earned by a SEND whose records are whole.
  if (code == 200 && d.bPartial == 0) {
    LearnRepeat(s, r, std::string_view(d.pBytes, d.uiLength), static_cast<char>(d.cEndFlag), hType, ppOpen);
  }
  Qor_StringDestroy(&hType);
  Qor_MsrpChunkDestroy(ppOpen);
  return keep;
}

// With piece delivery, each message's bytes go to the owner once per read
// rather than once per chunk: a file then costs one write per read of the
// socket, not one per 2048 bytes. Then what waits to be written: the
// read's answers, or chunks that no longer gather once the last answer
// has come, are written here; chunks that gather while the send thread
// sleeps (an interruption a refusal queued) wake it.
enum class AfterRead { kNothing, kWrite, kWake };
AfterRead DeliverPiecesOfRead(T_Qor_MsrpSession* s, EventBatch& notices) {
  Lock lock(s->mutex);
  if (s->pieceDelivery) {
    for (auto& entry : s->incoming) DeliverPieces(entry.second, false, notices);
  }
  if (!s->answers.empty() || !s->unwritten.empty() || (!s->unsent.empty() && !Gathering(s))) return AfterRead::kWrite;
  return SendThreadNeeded(s) ? AfterRead::kWake : AfterRead::kNothing;
}

}  // namespace

void DropIncoming(IncomingMap::iterator it, IncomingMap& incoming) {
  Qor_MsrpTransferDestroy(&it->second.pTransfer);
  Qor_MsrpAssemblyDestroy(&it->second.pAssembly);
  Qor_StringDestroy(&it->second.hContentType);
  incoming.erase(it);
}

// When the frame begun first (if one is open) must have ended, so that a
// peer's frame that never ends cannot take what follows for its body.
class FrameClock {
 public:
  explicit FrameClock(T_Qor_Int32 iLimitMs) : m_limit(std::chrono::milliseconds(iLimitMs)) {}
  // After a read: whether a frame ended in it and whether one is open now.
  void Read(bool bEnded, bool bOpen) {
    if (!bOpen) m_bOpen = false;
    if (bOpen && (bEnded || !m_bOpen)) m_begun = std::chrono::steady_clock::now();
    m_bOpen = bOpen;
  }
  // Milliseconds left for the open frame, -1 without one; 0 once over.
  T_Qor_Int32 Left() const {
    if (!m_bOpen) return -1;
    const auto left = m_limit - (std::chrono::steady_clock::now() - m_begun);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    return ms > 0 ? static_cast<T_Qor_Int32>(ms) : 0;
  }

 private:
  std::chrono::steady_clock::duration m_limit;
  std::chrono::steady_clock::time_point m_begun;
  bool m_bOpen = false;
};

// Reads until a stop (10) or the loss of the connection (59); a peer's
// stream that cannot be framed, or a frame not ended within the session's
// frame limit, is lost too: the connection is shut down.
T_Qor_Status ReceiveLoop(T_Qor_MsrpSession* s, T_Qor_Socket hSocket) {
  T_Qor_MsrpFramer* pFramer = nullptr;
  QOR_MSRP_TRY(Qor_MsrpFramerCreate(&pFramer), fnSession);
  EventBatch notices;
  T_Qor_MsrpChunk* pOpen = nullptr;
  Repeat repeat;
  Answers answers;
  T_Qor_Status result = e_Qor_Status_TcpConnectionClosed;
  FrameClock clock([s] {
    Lock lock(s->mutex);
    return s->iFrameLimitMs;
  }());
  // The socket is read until it has nothing, and waited on only then:
  // while a transfer streams in, more has come by the time a read's
  // frames are handled, even after a read that did not fill the buffer.
  // Waiting first after such a read cost a wait per read, and each read
  // that found more spared the peer's reader a write of its answers.
  // A stop shuts the socket down, so a read in progress ends as well.
  for (bool keep = true, waitFirst = false; keep;) {
    if (clock.Left() == 0) break;
    if (waitFirst) {
      T_Qor_UInt32 ready = 0;
      Qor_SocketWait(hSocket, e_Qor_SocketWait_Readable, s->hWake, clock.Left(), &ready);
      if ((ready & e_Qor_SocketWait_Woken) != 0) {
        result = e_Qor_Status_Success;
        break;
      }
      if ((ready & (e_Qor_SocketWait_Readable | e_Qor_SocketWait_Failed)) == 0) continue;  // the frame's time ran out
    }
    T_Qor_UInt32 received = 0;
    char* pRoom = nullptr;
    if (Qor_IsFailure(Qor_MsrpFramerRoom(pFramer, kReadSize, &pRoom))) break;
    if (Qor_IsFailure(Qor_SocketReceive(hSocket, 0, kReadSize, pRoom, &received))) {
      T_Qor_UInt32 code = 0;
      Qor_SocketGetLastError(nullptr, &code);  // this thread's own, not the other thread's
      if (code != e_Qor_SocketError_WouldBlock) break;
      waitFirst = true;
      continue;
    }
    if (received == 0) break;  // the peer closed
    waitFirst = false;
    Qor_MsrpFramerCommit(pFramer, received);
    T_Qor_MsrpDelivery d = {};
    T_Qor_Status framed = e_Qor_Status_Success;
    bool bEnded = false;
    // Repeated chunks in a row take the session lock once between them:
    // taken for each, it was a tenth of a file receiver's time.
    Lock held(s->mutex, std::defer_lock);
    while (keep) {
      if (TakeRepeated(s, pFramer, &pOpen, repeat, answers, notices, held)) {
        bEnded = true;
        continue;
      }
      if (held.owns_lock()) held.unlock();
      if (TakeResponse(s, pFramer, &pOpen, answers)) {
        bEnded = true;
        continue;
      }
      if ((framed = Qor_MsrpFramerNext(pFramer, &d)) != e_Qor_Status_Success) break;
      LogTraffic(s, e_Qor_MsrpLogDirection_FromTcp, d.pBytes, d.uiLength, d.bEndLineFound != 0);
      keep = HandleDelivery(s, d, &pOpen, repeat, answers, notices);
      bEnded = bEnded || d.bEndLineFound != 0;
    }
    if (held.owns_lock()) held.unlock();
    answers.Handle(s, notices);
    keep = keep && framed != e_Qor_Status_MsrpHeaderParser;
    T_Qor_Bool bOpen = 0;
    Qor_MsrpFramerIsOpen(pFramer, &bOpen);
    clock.Read(bEnded, bOpen != 0);
    // The answers this read queued go out at once when the send thread is
    // idle; otherwise one wake-up for all of them and the chunks, with the
    // lock free. None for a read that queued nothing (a sender's stream of
    // 200s), which would only wake the send thread to wait again.
    const AfterRead after = DeliverPiecesOfRead(s, notices);
    if (after == AfterRead::kWake || (after == AfterRead::kWrite && WriteHere(s))) s->changed.notify_all();
    notices.Raise(s->pEvents);
  }
  Qor_MsrpChunkDestroy(&pOpen);
  Qor_MsrpFramerDestroy(&pFramer);
  Lock lock(s->mutex);
  if (s->stop) result = e_Qor_Status_Success;
  return result;
}

}  // namespace qor_msrp
