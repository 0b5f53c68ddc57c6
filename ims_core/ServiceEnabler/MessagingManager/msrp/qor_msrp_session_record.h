// Private to a session's files: the session record, shared by the public
// operations, the connection set-up, the receive loop and the send loop.
#ifndef QOR_MSRP_SESSION_RECORD_H
#define QOR_MSRP_SESSION_RECORD_H

#include <array>
#include <atomic>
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
#include "qor_msrp_session.h"
#include "qor_timer.h"

namespace qor_msrp {

// A message being received: its transfer record and the body so far.
struct Incoming {
  T_Qor_MsrpTransfer* pTransfer = nullptr;
  T_Qor_MsrpAssembly* pAssembly = nullptr;
  T_Qor_HString hContentType = nullptr;
  bool bEnded = false;     // the '$' chunk came
  T_Qor_UInt64 uiEnd = 0;  // its last byte's position
  T_Qor_UInt64 uiTotal = 0;  // the total a Byte-Range gave, 0 none
  T_Qor_UInt64 uiDelivered = 0;  // bytes handed on already as pieces
};

// Messages being received by Message-ID, found by a view of the id: a
// chunk's lookup then makes no text of its own.
using IncomingMap = std::map<std::string, Incoming, std::less<>>;

// A recursive lock that spins a moment before it sleeps: a session's
// owner's thread, receive thread and send thread each hold theirs for a
// moment at a time, many thousand times a second, and a sleep and a
// wake-up whenever two of them met cost more than the wait. The spin
// outlasts the longest of those moments, the send thread's taking of a
// batch of chunks (some tens of microseconds): spun for a tenth of that,
// an owner handing a file over slept on the lock some 13,000 times a
// second.
class SpinningMutex {
 public:
  void lock() {
    for (int i = 0; i < kSpins; i++) {
      if (m_mutex.try_lock()) return;
      Relax();
    }
    m_mutex.lock();
  }
  bool try_lock() { return m_mutex.try_lock(); }
  void unlock() { m_mutex.unlock(); }

 private:
  static constexpr int kSpins = 256;
  static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  std::recursive_mutex m_mutex;
};

using Lock = std::unique_lock<SpinningMutex>;

// A queue whose room stays, for entries added at the back on one thread and
// taken from the front on another (both under the session lock): a
// std::deque took a block from the allocator on the one every few entries
// and gave it back on the other, and both waited for the allocator's lock.
// Entries taken stay behind the front until the queue empties, or move
// down once they are most of it; the room of a queue that grew large goes
// when it empties.
template <typename T>
class Fifo {
 public:
  using iterator = typename std::vector<T>::iterator;
  bool empty() const { return m_head == m_items.size(); }
  T& front() { return m_items[m_head]; }
  const T& front() const { return m_items[m_head]; }
  T& back() { return m_items.back(); }
  const T& back() const { return m_items.back(); }
  iterator begin() { return m_items.begin() + static_cast<std::ptrdiff_t>(m_head); }
  iterator end() { return m_items.end(); }
  void push_back(T item) { m_items.push_back(std::move(item)); }
  void pop_front() {
    m_items[m_head++] = T();  // what it holds goes now
    if (empty()) {
      clear();
    } else if (m_head >= kMostTaken && 2 * m_head >= m_items.size()) {
      m_items.erase(m_items.begin(), begin());
      m_head = 0;
    }
  }
  void erase(iterator first, iterator last) {
    m_items.erase(first, last);
    if (empty()) clear();
  }
  void erase(iterator at) { erase(at, at + 1); }
  void clear() {
    if (m_items.capacity() > kMostKept) m_items = std::vector<T>();
    m_items.clear();
    m_head = 0;
  }

 private:
  static constexpr size_t kMostTaken = 256, kMostKept = 8192;
  std::vector<T> m_items;
  size_t m_head = 0;
};

// A chunk waiting for the send thread, with the message it belongs to,
// its SEND among those written when it was cut and that SEND's end-line
// flag, which only an interruption changes later (to '#'). The flag is
// kept here, read from the bytes by the thread that cut them: read from
// those bytes or the chunk's records by the send thread, under the lock,
// it was most of the lock's time there, waiting for memory the other
// thread had written.
struct Queued {
  T_Qor_MsrpTransfer* pTransfer;
  T_Qor_MsrpChunk* pChunk;
  std::shared_ptr<const WrittenChunks> pCut;
  size_t at, end;
  char flag;
  std::array<char, kQorMsrpIdentLength> id;  // its transaction id, as the cut wrote it
};

// A chunk written whose answer is due, with its transaction id: answers
// come in the order the chunks went, and the first due is compared before
// the messages' chunk lists are searched. That search followed a chain of
// records per answer, each written last on another thread, and under the
// lock it was most of what held up the owner's thread handing a file over.
struct Due {
  T_Qor_MsrpTransfer* pTransfer;
  T_Qor_MsrpChunk* pChunk;
  std::array<char, kQorMsrpIdentLength> id;
};

// What one write sends, in order: runs of the cuts' SENDs, which go to the
// socket from where they were cut, and bytes copied here (answers, the
// rest of a write begun elsewhere, a chunk whose flag an interruption
// changed after its cut). Copying every chunk into one text to write it
// cost the send thread more than the write, and held the lock meanwhile.
class WriteBatch {
 public:
  // The bytes copied to the end; where the copy lies, until the next Copy.
  char* Copy(std::string_view bytes);
  void Refer(const std::shared_ptr<const WrittenChunks>& pCut, size_t at, size_t length);
  size_t Size() const { return m_size; }
  bool Empty() const { return m_size == 0; }
  // No room for further runs: it goes as it is.
  bool Full() const { return m_runs.size() >= kMostRuns; }
  // Lets the cuts go and keeps the rooms for the next batch.
  void Clear();
  // Clear, the cuts handed to *pSpent rather than let go here.
  void ClearInto(std::vector<std::shared_ptr<const WrittenChunks>>* pSpent);
  // One send of the bytes from `done` on, as Qor_SocketSendParts answers.
  T_Qor_Status SendFrom(T_Qor_Socket hSocket, size_t done, T_Qor_UInt32* puiSent) const;
  // The bytes from `done` on, appended to *pOut.
  void AppendFrom(size_t done, std::string* pOut) const;

 private:
  static constexpr size_t kMostRuns = 4 * kQorSocketMostParts;
  struct Run {
    std::shared_ptr<const WrittenChunks> pCut;  // null: the bytes lie in m_copied
    size_t at, length;
  };
  const char* Start(const Run& run) const { return (run.pCut ? run.pCut->bytes.data() : m_copied.data()) + run.at; }
  // Each run's bytes from `done` on, in order, to visit(start, length),
  // until it answers false.
  template <typename Visit>
  void EachFrom(size_t done, Visit visit) const {
    for (const Run& run : m_runs) {
      if (done >= run.length) {
        done -= run.length;
        continue;
      }
      if (!visit(Start(run) + done, run.length - done)) return;
      done = 0;
    }
  }
  std::string m_copied;
  std::vector<Run> m_runs;
  size_t m_size = 0;
};

// What an owner's message or piece is cut against, read under the lock:
// the session's report modes, its path lines, its chunk size and, for a
// further piece, the bytes its message has had so far.
struct CutBasis {
  T_Qor_Int32 iSuccessReport;
  T_Qor_Int32 iFailureReport;
  T_Qor_UInt64 uiBuilt;
  std::shared_ptr<const std::string> pPathLines;
  T_Qor_UInt32 uiChunkSize;
};

// What an owner's send takes before it cuts: the basis, the records and
// the cut to write into, and the spent cuts to let go. A send makes the
// next one's ready while it holds the lock to queue its own, so that a
// file's every piece takes the lock once, not twice: the owner's thread
// handing a file over spent a fifth of its time waiting for the lock.
struct Provision {
  CutBasis basis{};
  std::string pieceOf;  // the message whose next piece the basis is for; empty: new messages only
  T_Qor_MsrpChunk* pSpare = nullptr;
  T_Qor_MsrpTransfer* pRecord = nullptr;
  std::vector<std::shared_ptr<const WrittenChunks>> spent;
  std::shared_ptr<WrittenChunks> pWritten;

  Provision() = default;
  Provision(const Provision&) = delete;
  Provision& operator=(const Provision&) = delete;
  ~Provision();
  void Swap(Provision& other);
};

constexpr size_t kUsualRecord = 1024;  // bytes of a record without a body, as a rule

// The wire bytes of a record without a body; empty when the writer fails.
template <typename Write>
std::string WireOf(Write write) {
  std::string out;
  AppendWire(&out, kUsualRecord, write);
  return out;
}

}  // namespace qor_msrp

struct T_Qor_MsrpSession {
  qor_msrp::SpinningMutex mutex;  // guards every field below
  std::condition_variable_any changed;  // queue filled, stop asked, a thread ended
  T_Qor_MsrpEvents* pEvents = nullptr;
  T_Qor_HString hSessionId = nullptr;
  T_Qor_SocketComponent hSockets = nullptr;
  T_Qor_SocketWake hWake = nullptr;
  T_Qor_Socket hSocket = nullptr;
  T_Qor_Socket hListen = nullptr;
  T_Qor_MsrpPath* pLocalPath = nullptr;
  T_Qor_MsrpPath* pRemotePath = nullptr;
  // The To-Path and From-Path lines of every SEND, written once at the
  // start; an owner's cut holds them while the lock is free.
  std::shared_ptr<const std::string> pPathLines;
  std::vector<T_Qor_HString> acceptTypes;
  T_Qor_UInt64 uiMaxSize = 0;
  T_Qor_Int32 iRole = e_Qor_MsrpSetup_Passive;
  T_Qor_Int32 iConnState = e_Qor_MsrpConnState_Idle;
  T_Qor_Int32 iSuccessReport = e_Qor_MsrpReport_Omit;
  T_Qor_Int32 iFailureReport = e_Qor_MsrpReport_Omit;
  std::thread receiver, sender;
  bool running = false, stop = false, receiveEnded = true, sendEnded = true;
  bool firstRequest = true, announced = false, bindingPending = false;
  bool writing = false;  // a thread has bytes on their way to the socket
  bool lingering = false;  // the receive loop has ended and waits for the last answers to go out
  T_Qor_MsrpTransfer* pOutgoing = nullptr;
  // The last of pOutgoing when known (null otherwise): a new message joins
  // after it without a walk over the hundreds in flight.
  T_Qor_MsrpTransfer* pLastOutgoing = nullptr;
  qor_msrp::IncomingMap incoming;
  std::deque<std::string> answers;            // responses waiting for the send thread
  std::vector<std::string> spareRooms;        // rooms of answers gone out, for the next ones
  // The rest of a write the socket did not take whole, logged already: it
  // goes out before anything else, whichever thread wrote its start.
  std::string unwritten;
  qor_msrp::EventBatch unwrittenEvents;  // the events of its chunks, due once it has gone
  // Events of chunks another thread wrote (an owner's thread writes its own
  // messages, and raises no event inside its own call): the send thread
  // raises them, or the receive thread before the answers to those chunks.
  qor_msrp::EventBatch pendingEvents;
  bool raising = false;  // a thread raises pending events without the lock
  qor_msrp::WriteBatch writeRoom;  // the room of the last write made outside the send thread, for the next
  qor_msrp::Fifo<qor_msrp::Queued> unsent;    // chunks of pOutgoing not written yet
  size_t unsentBytes = 0;                     // their SENDs' bytes
  // When the oldest of them was queued: the send thread writes chunks that
  // fill no batch once they have waited kGatherLimit.
  std::chrono::steady_clock::time_point unsentSince;
  std::chrono::steady_clock::time_point lastDrained;  // when the last queued chunk was taken to be written
  // Chunks written whose answer is due and has not come, in the order they
  // went: while the peer is busy with them, the send thread gathers what is
  // sent meanwhile into one write (see SendThread).
  qor_msrp::Fifo<qor_msrp::Due> unanswered;
  // The send thread is taking, writing, gathering or looking at a stream's
  // queue of its own accord: no wake-up needed.
  bool sendAwake = false;
  // Answered chunks of messages still going out, freed by the owner's next
  // send, on the thread that cut them: the C library's allocator serves a
  // thread's own frees from its caches, while frees from the receive thread
  // left the owner's every cut searching its free lists (half its time).
  // At most what was in flight; a message that ends frees them when more
  // than a few hundred have piled up.
  T_Qor_MsrpChunk* pAnswered = nullptr;
  size_t uiAnsweredCount = 0;  // how many pAnswered holds
  // Answered records an owner's cut did not take again, for its next cut
  // (taken before pAnswered); as bounded as what was in flight.
  T_Qor_MsrpChunk* pSpareRecords = nullptr;
  // Cuts the send thread has written, handed back to the owner's next send
  // to be cut into again or freed on the thread that made them, for the
  // reason pAnswered is: freed on the send thread, each message's cut had
  // it wait for the allocator's lock while the owner's thread took memory
  // (a third of its time with messages sent one after another).
  std::vector<std::shared_ptr<const qor_msrp::WrittenChunks>> spentCuts;
  // Spent cuts of a small size that nothing else holds, for the owner's
  // next sends (see ReuseCut).
  std::vector<std::shared_ptr<qor_msrp::WrittenChunks>> cutPool;
  // Records of outgoing messages let go (answered whole, or their REPORT
  // come), each with its Message-ID, for the owner's next messages: freed
  // on the thread that reads the answers, each message sent whole had it
  // wait for the allocator's lock while the owner's thread took memory.
  // At most kMostSpareTransfers.
  T_Qor_MsrpTransfer* pSpareTransfers = nullptr;
  size_t uiSpareTransfers = 0;
  T_Qor_MsrpLog* pLog = nullptr;              // the traffic log, when it is kept
  bool autoClose = false;                     // the manager closes the session after a loss
  bool pieceDelivery = false;                 // received bodies reach the owner as they arrive
  T_Qor_UInt32 uiChunkSize = kQorMsrpChunkSize;  // body bytes of each chunk of a message in pieces
  bool pieceWhole = false;                    // with piece delivery: the one message has ended whole
  T_Qor_Int32 iFrameLimitMs = kQorMsrpFrameLimitMs;  // how long a received frame may stay open
  T_Qor_Timer hCloseTimer = nullptr;
  // The next send's provision, handed over without the lock: a send takes
  // it when it is ready, the send that ends makes it ready again when it
  // is empty (see TakeProvision). Whatever changes what a cut depends on
  // drops it. On cache lines of its own, which only the owner's thread
  // touches while it hands a file over: beside fields the other threads
  // write, each piece's taking of it waited for the memory.
  alignas(64) std::atomic<int> provisionState{0};  // empty at first
  qor_msrp::Provision provision;
};

namespace qor_msrp {

void CloseSockets(T_Qor_MsrpSession* s);
// A passive side listens before its start returns: its answer may reach the
// peer, who then connects at once, before the receive thread has run.
void ListenEarly(T_Qor_MsrpSession* s);
// The receive thread: opens the connection by the setup role, then runs the receive loop.
void ReceiveThread(T_Qor_MsrpSession* s);
// Reads until a stop (10) or the loss of the connection (59).
T_Qor_Status ReceiveLoop(T_Qor_MsrpSession* s, T_Qor_Socket hSocket);
void DropIncoming(IncomingMap::iterator it, IncomingMap& incoming);
// Takes the outgoing message at *ppLink off the list and frees it.
void DropOutgoing(T_Qor_MsrpSession* s, T_Qor_MsrpTransfer** ppLink);
void SendThread(T_Qor_MsrpSession* s);
// The peer answers every chunk of the message (a Failure-Report of "no" or
// "partial" asks it to answer none or only its refusals).
bool ExpectsAnswer(const T_Qor_MsrpTransfer* pTransfer);
// Something waits to be written (the caller holds the lock).
bool HasWrites(const T_Qor_MsrpSession* s);
// Whether the send thread must be woken for what waits (the caller holds the lock).
bool SendThreadNeeded(const T_Qor_MsrpSession* s);
// Whether queued chunks wait for more to join them before they go (the
// caller holds the lock): while the peer has some of ours still to
// answer, they fill no batch yet, and nothing else waits.
bool Gathering(const T_Qor_MsrpSession* s);
// Writes on the calling thread, when no other thread is writing, what the
// send thread would write next: the queued answers and, unless they
// gather, the chunks after them, whose events wait in pendingEvents. Only as far as
// the socket takes them without waiting, so the caller is never held up;
// the rest waits first in line. True when the send thread must be woken:
// it has something to write, or events to raise while it sleeps.
bool WriteHere(T_Qor_MsrpSession* s);
// The queued text an answer's wire bytes are appended to: the last one
// while it has room, so that a read's answers (one per chunk of a file)
// go out as one text, or a new one; one per answer while the traffic log
// is kept, which logs each (the caller holds the lock).
std::string& AnswerRoom(T_Qor_MsrpSession* s);
// The empty SEND by which the active side binds the connection for the peer.
T_Qor_Status SendBinding(T_Qor_MsrpSession* s);
// Lets the next send's provision go: the report modes or paths changed.
void DropProvision(T_Qor_MsrpSession* s);
// The outgoing message with this Message-ID, null when none.
T_Qor_MsrpTransfer* FindOutgoing(T_Qor_MsrpSession* s, T_Qor_HString hMessageId);
// Interrupts an outgoing message: its next chunk goes out with the flag
// '#' and nothing after it. Between pieces an empty chunk carries the
// flag; a message whose chunks have all gone out is left as it is.
void AbortOutgoing(T_Qor_MsrpSession* s, T_Qor_MsrpTransfer* pTransfer);
// Adds bytes that went out or came in to the traffic log, when it is kept.
void LogTraffic(T_Qor_MsrpSession* s, T_Qor_Int32 iDirection, const char* pBytes, size_t length, bool bEnd);
// The auto-close timer's callback: the manager closes a session whose connection was lost.
void CloseLostSession(T_Qor_UserData user, T_Qor_Status status);

}  // namespace qor_msrp

#endif
