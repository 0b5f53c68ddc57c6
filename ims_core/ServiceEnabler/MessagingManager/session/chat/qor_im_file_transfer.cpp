// The file of a file-transfer or image-share session. The transfer record
// is shared by the session and a running send task and freed by whichever
// lets go last; the MSRP events reach it at once on the MSRP threads, under
// its own lock, which is never held while the ServiceManager mutex is
// taken. Listener events travel through the sessions' courier to the timer
// worker, each holding the listener, so one posted as the session ends
// still arrives.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qor_deferred.h"
#include "qor_im_chat_private.h"
#include "qor_im_file.h"
#include "qor_im_file_transfer.h"
#include "qor_msrp_session.h"

namespace qor_im_chat {
namespace {

constexpr T_Qor_UInt64 kLargestOffer = 0xFFFFFFFFu;  // the offer's size is a 32-bit field
constexpr T_Qor_UInt32 kFirstPieces = 10240;
constexpr T_Qor_UInt32 kLastPieces = 2048;
// Bytes handed to MSRP that the peer has not answered yet: enough to keep
// the connection busy, little enough to keep memory flat. An answer may be
// some milliseconds behind on a loaded machine; 256 KiB then held a
// transfer to about 50 MiB/s, and 1 MiB left the sender and the receiver
// each idle half the time on loopback, waiting on one another.
constexpr T_Qor_UInt64 kWindow = 4 * 1024 * 1024;
// A send task that found the window full waits until this much of it is
// answered again: woken once per refill, not once per answered chunk.
constexpr T_Qor_UInt64 kRefill = 1024 * 1024;
// The file is read in blocks of 25 first pieces, about one refill.
constexpr size_t kReadAhead = 25 * kFirstPieces;
// A peer that answers nothing for this long has stalled the transfer.
constexpr auto kStallLimit = std::chrono::seconds(30);
// How long the session end waits for a send task to notice its stop.
constexpr auto kEndLimit = std::chrono::seconds(5);
constexpr T_Qor_Int32 kStoppedByOwner = 63;

enum EventKind { kProgress, kResult, kCompleted };
struct Event {
  std::shared_ptr<FileListener> listener;
  EventKind eKind;
  T_Qor_Int32 iValue;
};

}  // namespace

struct T_Qor_FileTransfer {
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<int> refs{1};
  std::shared_ptr<FileListener> listener;
  T_Qor_UInt32 uiSessionId = 0;
  bool bIncoming = false;
  T_Qor_MsrpManager* pManager = nullptr;
  T_Qor_MsrpSession* pMsrp = nullptr;
  FileOffer file;
  std::string disposition;
  // Sending
  T_Qor_UInt64 uiTransferred = 0, uiAcknowledged = 0;
  bool bAwaitingRoom = false;  // the send task waits for the window to refill
  bool bHandingOver = false;   // the send task is inside MSRP, maybe without the lock
  T_Qor_Int32 iLastPercent = 0;
  T_Qor_HString hMessageId = nullptr;
  std::string messageId;  // its text, which every chunk's answer is matched against
  bool bTaskRan = false, bTaskRunning = false, bStopped = false, bDestroyed = false;
  // Either side: completion or failure came (each reported once)
  bool bCompleted = false, bFailed = false;
  // Receiving
  T_Qor_ImFileSink* pSink = nullptr;
  std::string receivedPath;
};

namespace {

using Guard = std::unique_lock<std::mutex>;

void Dispatch(void* pArgument, void*, T_Qor_UserData) {
  Event* e = *static_cast<Event**>(pArgument);
  FileListener& l = *e->listener;
  std::unique_lock<std::mutex> guard(l.lock);
  const auto fpProgress = l.fpProgress;
  const auto fpResult = l.fpResult;
  const auto fpCompleted = l.fpCompleted;
  const T_Qor_UserData user = l.user;
  guard.unlock();
  if (e->eKind == kProgress && fpProgress != nullptr) fpProgress(e->iValue, user);
  if (e->eKind == kResult && fpResult != nullptr) fpResult(e->iValue, user);
  if (e->eKind == kCompleted && fpCompleted != nullptr) fpCompleted(user);
  delete e;
}

void Notify(T_Qor_FileTransfer* t, EventKind eKind, T_Qor_Int32 iValue) {
  auto* e = new Event{t->listener, eKind, iValue};
  const T_Qor_Status status = Qor_DeferredCallPost(Courier(), Dispatch, &e, sizeof e);
  if (Qor_IsSuccess(status)) return;
  Qor_ErrorReportCleanup(kModule, __LINE__, fnFile, status);
  delete e;
}

// Under the transfer lock: the one failure report of a transfer.
void FailLocked(T_Qor_FileTransfer* t, T_Qor_Int32 iStatus) {
  if (t->bFailed || t->bCompleted) return;
  t->bFailed = t->bStopped = true;
  Qor_ImFileSinkClose(&t->pSink);  // an unfinished file goes
  Notify(t, kResult, iStatus);
  t->changed.notify_all();
}

void CompleteLocked(T_Qor_FileTransfer* t) {
  if (t->bCompleted || t->bFailed) return;
  t->bCompleted = true;
  Notify(t, kCompleted, 0);
  t->changed.notify_all();
}

void ProgressLocked(T_Qor_FileTransfer* t, T_Qor_Int32 iPercent) {
  if (iPercent == t->iLastPercent) return;
  t->iLastPercent = iPercent;
  Notify(t, kProgress, iPercent);
}

void Unref(T_Qor_FileTransfer* t) {
  if (--t->refs != 0) return;
  Qor_StringDestroy(&t->hMessageId);
  Qor_ImFileSinkClose(&t->pSink);
  delete t;
}

// The sender's session ends once its file is done with: an empty one
// complete at once, or one the peer refused a chunk of. It ends on the
// timer worker, as any other, since the caller may be the send task the
// end waits for, or an MSRP thread the end may join.
void EndSession(const T_Qor_FileTransfer* t) {
  Post({t->uiSessionId, kSlotTransferEnd, 0, 0, nullptr, nullptr, nullptr, nullptr});
}

T_Qor_FileTransfer* Of(void* pUserData) { return static_cast<T_Qor_FileTransfer*>(pUserData); }

// ---- MSRP events, on the MSRP threads

// Events that reach a transfer after its session ended (an MSRP session
// lingering to finish its last chunk) tell nobody anything.
void OnContent(T_Qor_MsrpContentInfo* pInfo, void* pUserData, T_Qor_UInt8*) {
  T_Qor_FileTransfer* t = Of(pUserData);
  Guard guard(t->lock);
  const T_Qor_MsrpContent* c = pInfo != nullptr ? pInfo->pContent : nullptr;
  if (t->pSink != nullptr && c != nullptr && !t->bDestroyed) {
    T_Qor_ImFileStep step{};
    const T_Qor_Status status =
        Qor_ImFileSinkPutAt(t->pSink, pInfo->uiOffset, c->pData, c->uiLength, pInfo->bLastPiece, &step);
    if (Qor_IsFailure(status)) {
      FailLocked(t, e_Qor_Status_FileTransferFailed);
    } else {
      if (step.iPercent >= 0) ProgressLocked(t, step.iPercent);
      if (step.bComplete != 0) {
        t->receivedPath = Qor_ImFileSinkPath(t->pSink);
        CompleteLocked(t);
      }
    }
  }
  guard.unlock();
  if (pInfo != nullptr) Qor_MsrpContentInfoDestroy(&pInfo);
}

bool SameMessage(const T_Qor_FileTransfer* t, T_Qor_HString hMessageId) {
  thread_local std::string text;  // its room is reused: every chunk's answer asks
  text.clear();
  if (hMessageId != nullptr) Qor_StringConvertStringToUtf8Text(hMessageId, &text);
  return !t->messageId.empty() && text == t->messageId;
}

// Responses to our chunks: each 200 covers one chunk of at most 2048 bytes.
void OnResult(T_Qor_HString hMessageId, T_Qor_Int32 iStatus, T_Qor_Int32 iKind, void* pUserData) {
  T_Qor_FileTransfer* t = Of(pUserData);
  Guard guard(t->lock);
  if (t->bIncoming || t->bDestroyed || !SameMessage(t, hMessageId)) return;
  if (iStatus != 200) {
    // MSRP interrupts the rest itself ('#'); the session's end lets that go out.
    FailLocked(t, e_Qor_Status_FileTransferFailed);
    EndSession(t);
    return;
  }
  if (iKind != 1) return;
  t->uiAcknowledged = std::min(t->uiAcknowledged + kQorMsrpChunkSize, t->uiTransferred);
  if (t->bAwaitingRoom && t->uiTransferred - t->uiAcknowledged <= kWindow - kRefill) {
    t->bAwaitingRoom = false;
    t->changed.notify_all();
  }
  if (t->file.uiSize == 0) return;
  ProgressLocked(t, static_cast<T_Qor_Int32>(t->uiAcknowledged * 100 / t->file.uiSize));
  if (t->uiAcknowledged >= t->file.uiSize) CompleteLocked(t);
}

void OnSent(T_Qor_Int32, T_Qor_HString, void*) {}

void OnAborted(T_Qor_HString, void*, T_Qor_Int32, T_Qor_MsrpContentInfo* pInfo, void* pUserData,
               T_Qor_UInt8*) {
  T_Qor_FileTransfer* t = Of(pUserData);
  {
    Guard guard(t->lock);
    FailLocked(t, e_Qor_Status_FileTransferFailed);
  }
  if (pInfo != nullptr) Qor_MsrpContentInfoDestroy(&pInfo);
}

// The session hears its connection as before; a lost one fails an unfinished transfer.
void OnConnection(T_Qor_Int32 iStatus, void* pUserData) {
  T_Qor_FileTransfer* t = Of(pUserData);
  {
    Guard guard(t->lock);
    if (t->bDestroyed) return;
    Notify(t, kResult, iStatus);
    if (iStatus != e_Qor_Status_Success) FailLocked(t, e_Qor_Status_FileTransferFailed);
  }
  PostConnection(t->uiSessionId, iStatus);
}

// ---- Sending

std::string Disposition(const Record* p, const std::string& name) {
  const char* kind = p->eKind == e_Qor_ImSessionKind_ImageShare ? "render" : "attachment";
  const bool token = !name.empty() && name.find_first_of(" \t\"();,=\\<>@:/[]?") == std::string::npos;
  return std::string(kind) + "; filename=" + (token ? name : "\"" + name + "\"");
}

// The next piece's length: 10240 while more remain, then 2048, then the rest.
T_Qor_UInt32 PieceLength(T_Qor_UInt64 uiRemaining) {
  if (uiRemaining > kFirstPieces) return kFirstPieces;
  if (uiRemaining > kLastPieces) return kLastPieces;
  return static_cast<T_Qor_UInt32>(uiRemaining);
}

// Waits until the window has room: once full, until a refill of it was
// answered. False when the transfer ended or stalled.
bool WaitForRoom(T_Qor_FileTransfer* t, Guard& guard) {
  T_Qor_UInt64 seen = t->uiAcknowledged;
  auto deadline = std::chrono::steady_clock::now() + kStallLimit;
  t->bAwaitingRoom = t->uiTransferred - t->uiAcknowledged > kWindow;
  while (!t->bStopped && !t->bDestroyed && t->bAwaitingRoom) {
    if (t->changed.wait_until(guard, deadline) == std::cv_status::timeout) {
      if (t->uiAcknowledged == seen) return false;
      seen = t->uiAcknowledged;
      deadline = std::chrono::steady_clock::now() + kStallLimit;
    }
  }
  return !t->bStopped && !t->bDestroyed;
}

// The interruption of a message on its way, when one is.
void Interrupt(T_Qor_FileTransfer* t) {
  if (t->hMessageId != nullptr && !t->bDestroyed)
    Qor_MsrpManagerAbortMessage(t->pManager, t->pMsrp, t->hMessageId);
}

// The file read ahead in blocks of whole first pieces: a read of the file
// per piece cost more than the piece's own handing over. Pieces are handed
// to MSRP straight from the block, which copies what it sends.
class FileBlocks {
 public:
  explicit FileBlocks(int fd) : m_fd(fd), m_block(kReadAhead) {}
  // The next n bytes, reading on when fewer are at hand; null when the
  // file ends (or fails) first. At most uiWanted bytes are read in all,
  // so nothing past the announced size is ever read.
  const T_Qor_UInt8* Take(T_Qor_UInt32 n, T_Qor_UInt64 uiWanted) {
    if (m_end - m_begin < n && !ReadOn(n, uiWanted)) return nullptr;
    const T_Qor_UInt8* p = m_block.data() + m_begin;
    m_begin += n;
    return p;
  }

 private:
  // A pipe hands out what it has: the rest of a piece is waited for, the
  // next block is not.
  bool ReadOn(T_Qor_UInt32 n, T_Qor_UInt64 uiWanted) {
    std::copy(m_block.begin() + m_begin, m_block.begin() + m_end, m_block.begin());
    m_end -= m_begin;
    m_begin = 0;
    while (m_end < n) {
      const T_Qor_UInt64 room = std::min<T_Qor_UInt64>(m_block.size() - m_end, uiWanted - m_read);
      const ssize_t got = room == 0 ? 0 : read(m_fd, m_block.data() + m_end, room);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      m_end += static_cast<size_t>(got);
      m_read += static_cast<T_Qor_UInt64>(got);
    }
    return true;
  }

  const int m_fd;
  std::vector<T_Qor_UInt8> m_block;
  size_t m_begin = 0, m_end = 0;
  T_Qor_UInt64 m_read = 0;
};

// Hands one piece over with the transfer lock released, so the answers to
// the pieces before it, which take that lock, are not held up behind the
// socket write. The first piece goes under the lock: its answers are
// matched by the Message-ID it brings back. Its bytes count as handed over
// before they go, or an answer quicker than the return would be capped.
T_Qor_Status HandOver(T_Qor_FileTransfer* t, Guard& guard, T_Qor_MsrpContentInfo* pInfo,
                      const T_Qor_UInt8* pBytes, T_Qor_UInt32 n) {
  pInfo->pContent->pData = const_cast<T_Qor_UInt8*>(pBytes);
  pInfo->pContent->uiLength = n;
  pInfo->bPieceMode = 1;
  pInfo->bLastPiece = t->uiTransferred + n >= t->file.uiSize ? 1 : 0;
  t->uiTransferred += n;
  T_Qor_HString hId = t->hMessageId;
  const bool bFirst = hId == nullptr;
  t->bHandingOver = true;
  if (!bFirst) guard.unlock();
  const T_Qor_Status status = Qor_MsrpManagerSendMessage(t->pManager, t->pMsrp, pInfo, &hId);
  if (!bFirst) guard.lock();
  t->bHandingOver = false;
  t->changed.notify_all();
  if (bFirst && Qor_IsSuccess(status)) {
    t->hMessageId = hId;
    t->messageId = TextOf(hId);
  }
  return status;
}

// Ends the send task on a failure of its own, the peer told by '#'.
T_Qor_Status FailSending(T_Qor_FileTransfer* t, T_Qor_Status status) {
  Interrupt(t);
  FailLocked(t, e_Qor_Status_FileTransferFailed);
  return status;
}

T_Qor_Status SendPieces(T_Qor_FileTransfer* t, int fd, T_Qor_MsrpContentInfo* pInfo) {
  FileBlocks file(fd);
  Guard guard(t->lock);
  while (t->uiTransferred < t->file.uiSize && !t->bFailed) {
    const T_Qor_UInt32 n = PieceLength(t->file.uiSize - t->uiTransferred);
    guard.unlock();
    const T_Qor_UInt8* pBytes = file.Take(n, t->file.uiSize);
    guard.lock();
    // Shorter than announced: the peer must not wait for bytes that never come.
    if (pBytes == nullptr) return FailSending(t, e_Qor_Status_FileTransferFailed);
    if (!WaitForRoom(t, guard)) {
      if (t->bStopped || t->bDestroyed) return e_Qor_Status_Success;
      return FailSending(t, e_Qor_Status_Timeout);
    }
    const T_Qor_Status status = HandOver(t, guard, pInfo, pBytes, n);
    // A stop or a failure while the piece was on its way has told its own
    // result; one that came before the first piece had nothing to interrupt.
    if (t->bStopped || t->bDestroyed) {
      Interrupt(t);
      return e_Qor_Status_Success;
    }
    if (Qor_IsFailure(status)) return FailSending(t, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status RunTask(T_Qor_FileTransfer* t, const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Guard guard(t->lock);
    FailLocked(t, e_Qor_Status_FileTransferFailed);
    return e_Qor_Status_IoError;
  }
  T_Qor_Status status = e_Qor_Status_Success;
  if (t->file.uiSize == 0) {
    // Nothing to send: a 0-byte file is complete at once.
    Guard guard(t->lock);
    ProgressLocked(t, 100);
    CompleteLocked(t);
    EndSession(t);
  } else {
    T_Qor_MsrpContentInfo* pInfo = nullptr;
    status = Qor_MsrpContentInfoCreate(&pInfo);
    if (Qor_IsSuccess(status))
      status = Qor_StringCreateFromUtf8(t->file.bTyped ? t->file.type.c_str() : "application/octet-stream",
                                        &pInfo->pContent->hContentType);
    if (Qor_IsSuccess(status))
      status = Qor_StringCreateFromUtf8(t->disposition.c_str(), &pInfo->hContentDisposition);
    if (Qor_IsSuccess(status)) status = SendPieces(t, fd, pInfo);
    if (pInfo != nullptr) pInfo->pContent->pData = nullptr;  // the file's block, not the content's own
    Qor_MsrpContentInfoDestroy(&pInfo);
  }
  close(fd);
  return status;
}

}  // namespace

// ---- The session's seams

bool IsFileKind(T_Qor_Int32 eKind) {
  return eKind == e_Qor_ImSessionKind_FileTransfer || eKind == e_Qor_ImSessionKind_ImageShare;
}

T_Qor_Status FileOfferTake(Record* p, const T_Qor_ImSessionDescriptor* d) {
  if (d->uiFileSize > kLargestOffer) return e_Qor_Status_InvalidParameter;
  p->fileListener = std::make_shared<FileListener>();
  p->file.bNamed = d->hFileName != nullptr;
  p->file.name = TextOf(d->hFileName);
  p->file.bTyped = d->hFileType != nullptr;
  p->file.type = TextOf(d->hFileType);
  p->file.bSized = true;
  p->file.uiSize = d->uiFileSize;
  return e_Qor_Status_Success;
}

T_Qor_Status FileOfferRead(Record* p, const T_Qor_MsrpMediaDescription& remote) {
  if (remote.eFileSize == e_Qor_MsrpFileSize_Refused) return e_Qor_Status_InvalidParameter;
  p->fileListener = std::make_shared<FileListener>();
  p->file.bNamed = remote.hFileName != nullptr;
  p->file.name = TextOf(remote.hFileName);
  p->file.bTyped = remote.hFileType != nullptr;
  p->file.type = TextOf(remote.hFileType);
  p->file.bSized = remote.eFileSize == e_Qor_MsrpFileSize_Given;
  p->file.uiSize = remote.uiFileSize;
  p->file.transferId = TextOf(remote.hFileTransferId);
  const bool image = p->eKind == e_Qor_ImSessionKind_ImageShare;
  T_Qor_UInt32 uiMaxKb = 0;
  Qor_MessagingUtilReadNumericParam(p->hLocal, image ? e_Qor_Configuration_ImageShareMaxSize
                                                     : e_Qor_Configuration_FileTransferMaxSize,
                                    0, &uiMaxKb);
  if (uiMaxKb == 0) return e_Qor_Status_Success;
  // The maximum is the one the user sets in the program, in kilobytes of
  // 1000 bytes, the size rounded down: N takes every size up to N*1000+999.
  const T_Qor_UInt64 uiMax = T_Qor_UInt64{uiMaxKb} * 1000u + 999u;
  if (p->file.bSized && p->file.uiSize > uiMax) return e_Qor_Status_SizeLimitation;
  if (!p->file.bSized) p->file.uiSize = uiMax;  // a sizeless file is bounded by the maximum
  return e_Qor_Status_Success;
}

void FileDescribe(const Record* p, T_Qor_MediaDescription* pMedia) {
  T_Qor_MsrpMediaDescription* pLocal = &pMedia->part.msrp[0];
  pMedia->eLocalDirection =
      p->bIncoming != 0 ? e_Qor_MediaDirection_RecvOnly : e_Qor_MediaDirection_SendOnly;
  const auto put = [](T_Qor_HString* ph, bool bGiven, const std::string& text) {
    Qor_StringDestroy(ph);
    if (bGiven) Qor_StringCreateFromUtf8(text.c_str(), ph);
  };
  // An answer names the offered file again, as the offerer checks it.
  put(&pLocal->hFileName, p->file.bNamed, p->file.name);
  put(&pLocal->hFileType, p->file.bTyped, p->file.type);
  put(&pLocal->hFileTransferId, !p->file.transferId.empty(), p->file.transferId);
  const bool image = p->eKind == e_Qor_ImSessionKind_ImageShare;
  put(&pLocal->hFileDisposition, p->bIncoming == 0, image ? "render" : "attachment");
  pLocal->uiFileSize = p->file.bSized ? static_cast<T_Qor_UInt32>(p->file.uiSize) : 0;
  pLocal->eFileSize = p->file.bSized ? e_Qor_MsrpFileSize_Given : e_Qor_MsrpFileSize_Absent;
}

T_Qor_UInt64 FileReceiveBound(const Record* p) { return p->file.uiSize; }

T_Qor_Status FileTransferStart(Record* p) {
  if (p->pTransfer != nullptr) return e_Qor_Status_Success;
  auto* t = new T_Qor_FileTransfer;
  t->uiSessionId = p->uiId;
  t->bIncoming = p->bIncoming != 0;
  t->listener = p->fileListener;
  t->pManager = p->pMsrpManager;
  t->pMsrp = p->pMsrp;
  t->file = p->file;
  t->disposition = Disposition(p, p->file.name);
  T_Qor_Status status = e_Qor_Status_Success;
  if (t->bIncoming) {
    const bool image = p->eKind == e_Qor_ImSessionKind_ImageShare;
    const std::string directory = Qor_ImFileStoreDirectory(Qor_MessagingUtilReadTextParam(
        image ? e_Qor_Configuration_ImageShareStorePath : e_Qor_Configuration_FileTransferStorePath));
    T_Qor_HString hId = nullptr;
    std::string id;
    if (Qor_IsSuccess(Qor_StringCreateNullString(&hId)) && Qor_IsSuccess(Qor_MsrpGenerateId(hId)))
      id = TextOf(hId);
    Qor_StringDestroy(&hId);
    status = Qor_ImFileSinkOpen(directory, Qor_ImFileSafeName(p->file.name, id), t->file.uiSize,
                                t->file.bSized ? 1 : 0, &t->pSink);
  }
  T_Qor_MsrpSessionCallbacks callbacks{t,         OnContent,    OnResult, OnSent,
                                       OnAborted, OnConnection, nullptr,  nullptr};
  if (Qor_IsSuccess(status)) status = Qor_MsrpSessionSetCallbacks(p->pMsrp, &callbacks);
  if (Qor_IsSuccess(status) && t->bIncoming) status = Qor_MsrpSessionSetPieceDelivery(p->pMsrp, 1);
  if (Qor_IsFailure(status)) {
    Unref(t);
    return QOR_FAIL(kModule, fnFile, status);
  }
  p->pTransfer = t;
  return e_Qor_Status_Success;
}

void FileTransferConnected(Record* p) {
  T_Qor_FileTransfer* t = p->pTransfer;
  if (t == nullptr || !t->bIncoming || !t->file.bSized || t->file.uiSize != 0) return;
  // A 0-byte file has no piece to wait for: it is whole now.
  Guard guard(t->lock);
  T_Qor_ImFileStep step{};
  if (t->pSink == nullptr || Qor_IsFailure(Qor_ImFileSinkPut(t->pSink, nullptr, 0, 1, &step))) {
    FailLocked(t, e_Qor_Status_FileTransferFailed);
    return;
  }
  t->receivedPath = Qor_ImFileSinkPath(t->pSink);
  ProgressLocked(t, 100);
  CompleteLocked(t);
}

void FileTransferEnd(Record* p) {
  T_Qor_FileTransfer* t = p->pTransfer;
  if (t == nullptr) return;
  Guard guard(t->lock);
  // Ended unfinished: a failure, unless its owner stopped it (63 told already).
  if (!t->bCompleted) Interrupt(t);
  if (!t->bStopped) FailLocked(t, e_Qor_Status_FileTransferFailed);
  t->bStopped = true;
  t->changed.notify_all();
  t->changed.wait_for(guard, kEndLimit, [t] { return !t->bTaskRunning; });
  // A piece on its way is not waited for within that bound: handing over
  // never waits for the peer, and the MSRP session must outlive it.
  t->changed.wait(guard, [t] { return !t->bHandingOver; });
  // From here on the task touches no MSRP session.
  t->bDestroyed = true;
}

void FileTransferRelease(Record* p) { FileTransferDrop(&p->pTransfer); }

void FileTransferDrop(T_Qor_FileTransfer** ppTransfer) {
  if (*ppTransfer != nullptr) Unref(*ppTransfer);
  *ppTransfer = nullptr;
}

}  // namespace qor_im_chat

using namespace qor_im_chat;

namespace {

// The live transfer of the record, with a reference for the caller.
T_Qor_FileTransfer* Hold(Record* p) {
  if (p == nullptr || p->pTransfer == nullptr) return nullptr;
  ++p->pTransfer->refs;
  return p->pTransfer;
}

// Sends the file of the session that find() looks up under the mutex. From
// then on the task knows only its transfer record, never the session's
// handle: a later session at the same address is out of its reach.
template <typename Lookup>
T_Qor_Status RunFoundSendTask(Lookup find, T_Qor_HString hFilePath) {
  if (hFilePath == nullptr) return QOR_CATCH(kModule, fnFile, e_Qor_Status_InvalidHandle);
  T_Qor_FileTransfer* t = nullptr;
  T_Qor_Status status = e_Qor_Status_Success;
  {
    Scope scope;
    Record* p = find();
    t = Hold(p);
    if (p != nullptr && p->eState != e_Qor_ImSessionState_Connected) status = e_Qor_Status_IllegalState;
    if (t == nullptr || t->bIncoming) status = e_Qor_Status_InvalidHandle;
    if (Qor_IsSuccess(status)) {
      Guard guard(t->lock);
      if (t->bTaskRan || t->bStopped) status = e_Qor_Status_InvalidSession;
      t->bTaskRan = t->bTaskRunning = Qor_IsSuccess(status);
    }
  }
  if (Qor_IsSuccess(status)) status = RunTask(t, TextOf(hFilePath));
  if (t != nullptr) {
    {
      Guard guard(t->lock);
      t->bTaskRunning = false;
      t->changed.notify_all();
    }
    Unref(t);
  }
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnFile, status);
}

}  // namespace

T_Qor_Status Qor_FileTransferAddListener(T_Qor_ImSession h, T_Qor_FileTransferProgress fpProgress,
                                         T_Qor_FileTransferResult fpResult,
                                         T_Qor_FileTransferCompleted fpCompleted,
                                         T_Qor_UserData user) {
  std::shared_ptr<FileListener> listener;
  {
    Scope scope;
    const Record* p = FindByMachine(h);
    if (p != nullptr) listener = p->fileListener;
  }
  if (listener == nullptr) return QOR_FAIL(kModule, fnFile, e_Qor_Status_InvalidHandle);
  std::lock_guard<std::mutex> guard(listener->lock);
  listener->fpProgress = fpProgress;
  listener->fpResult = fpResult;
  listener->fpCompleted = fpCompleted;
  listener->user = user;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_FileTransferRunSendTask(T_Qor_ImSession h, T_Qor_HString hFilePath) {
  return RunFoundSendTask([h] { return FindByMachine(h); }, hFilePath);
}

T_Qor_Status Qor_FileTransferRunSendTaskOf(T_Qor_UInt32 uiNumber, T_Qor_HString hFilePath) {
  return RunFoundSendTask([uiNumber] { return Find(uiNumber); }, hFilePath);
}

T_Qor_Status Qor_FileTransferStop(T_Qor_ImSession h) {
  T_Qor_FileTransfer* t = nullptr;
  {
    Scope scope;
    Record* p = FindByMachine(h);
    if (p == nullptr) return QOR_FAIL(kModule, fnFile, e_Qor_Status_InvalidHandle);
    t = Hold(p);
  }
  if (t == nullptr) return e_Qor_Status_Success;
  {
    Guard guard(t->lock);
    if (!t->bStopped && !t->bCompleted && !t->bIncoming) {
      Interrupt(t);
      t->bStopped = true;
      Notify(t, kResult, kStoppedByOwner);
      t->changed.notify_all();
    }
  }
  Unref(t);
  return e_Qor_Status_Success;
}

namespace {

// A text of the session's offered file, null when the offer had none.
T_Qor_Status OfferedText(T_Qor_ImSession h, T_Qor_HString* ph,
                         bool (*fpPick)(const Record*, std::string*)) {
  if (ph == nullptr) return QOR_CATCH(kModule, fnFile, e_Qor_Status_NullPointer);
  *ph = nullptr;
  Scope scope;
  const Record* p = FindByMachine(h);
  if (p == nullptr) return QOR_FAIL(kModule, fnFile, e_Qor_Status_InvalidHandle);
  std::string text;
  if (!fpPick(p, &text)) return e_Qor_Status_Success;
  return Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()), ph);
}

}  // namespace

T_Qor_Status Qor_ImSessionGetOfferedFileName(T_Qor_ImSession h, T_Qor_HString* phName) {
  return OfferedText(h, phName, [](const Record* p, std::string* pText) {
    *pText = p->file.name;
    return p->file.bNamed;
  });
}

T_Qor_Status Qor_ImSessionGetOfferedFileType(T_Qor_ImSession h, T_Qor_HString* phType) {
  return OfferedText(h, phType, [](const Record* p, std::string* pText) {
    *pText = p->file.type;
    return p->file.bTyped;
  });
}

T_Qor_Status Qor_ImSessionGetReceivedFilePath(T_Qor_ImSession h, T_Qor_HString* phPath) {
  return OfferedText(h, phPath, [](const Record* p, std::string* pText) {
    if (p->pTransfer == nullptr) return false;
    std::lock_guard<std::mutex> guard(p->pTransfer->lock);
    *pText = p->pTransfer->receivedPath;
    return !pText->empty();
  });
}

T_Qor_Status Qor_ImSessionGetOfferedFileSize(T_Qor_ImSession h, T_Qor_UInt64* puiSize,
                                             T_Qor_Bool* pbKnown) {
  if (puiSize == nullptr || pbKnown == nullptr)
    return QOR_CATCH(kModule, fnFile, e_Qor_Status_NullPointer);
  Scope scope;
  const Record* p = FindByMachine(h);
  if (p == nullptr) return QOR_FAIL(kModule, fnFile, e_Qor_Status_InvalidHandle);
  *pbKnown = p->file.bSized ? 1 : 0;
  *puiSize = p->file.bSized ? p->file.uiSize : 0;
  return e_Qor_Status_Success;
}
