// Private to the MSRP files: the bounded cursor every reader moves, the
// measuring sink every writer fills, and the text helpers between the
// wire bytes and core strings.
#ifndef QOR_MSRP_PRIVATE_H
#define QOR_MSRP_PRIVATE_H

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "qor_memory.h"
#include "qor_msrp.h"
#include "qor_trace.h"

namespace qor_msrp {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Msrp;
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kEndLineDashes = "-------";
constexpr std::string_view kMsrpSpace = "MSRP ";  // what starts every request and response, before its transaction id

// Function numbers of the trace records, one per reporting operation.
enum : T_Qor_UInt16 {
  fnText = 1,
  fnGenerateId,
  fnRecords,
  fnUrlParse,
  fnPathParse,
  fnUrlWrite,
  fnWrite,
  fnRequestLineParse,
  fnResponseLineParse,
  fnHeadersParse,
  fnEndLineParse,
  fnSendParse,
  fnBodyContinue,
  fnReportParse,
  fnResponseParse,
  fnUrlCopy,
  fnFramer,
  fnEvents,
  fnChunking,
  fnAssembly,
  fnAnswer,
  fnLog,
  fnSession,
  fnManager,
};

// Reports a failure under the MSRP module and hands the status back.
#define QOR_MSRP_FAIL(function, status) QOR_FAIL(qor_msrp::kModule, (function), (status))
#define QOR_MSRP_TRY(expression, function)                                   \
  do {                                                                       \
    T_Qor_Status qorMsrpStatus_ = (expression);                              \
    if (Qor_IsFailure(qorMsrpStatus_)) return QOR_MSRP_FAIL((function), qorMsrpStatus_); \
  } while (0)

// ASCII letters compared without regard to case, as header names are.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);

// The unread rest of a received buffer.
struct Cursor {
  std::string_view rest;

  Cursor(const char* pText, const char* pEnd)
      : rest(pText, static_cast<size_t>(pEnd - pText)) {}
  const char* Position() const { return rest.data(); }
  bool AtEnd() const { return rest.empty(); }
  bool StartsWith(std::string_view prefix) const { return rest.substr(0, prefix.size()) == prefix; }
  bool StartsWithNoCase(std::string_view prefix) const { return qor_msrp::StartsWithNoCase(rest, prefix); }
  void Skip(size_t count) { rest.remove_prefix(count < rest.size() ? count : rest.size()); }
  void SkipSpaces();
  // The text up to the next space, LF, CR or the end.
  std::string_view TakeToken();
  // The text up to the next CR LF and the cursor after it; false without a CR LF.
  bool TakeLine(std::string_view* pLine);
};

// Writes what fits into the caller's buffer and counts everything, so that
// the caller learns the size it needs instead of overflowing a guess.
struct Sink {
  char* buffer;
  T_Qor_UInt32 capacity;
  T_Qor_UInt64 length = 0;

  Sink(char* pBuffer, T_Qor_UInt32 uiCapacity) : buffer(pBuffer), capacity(uiCapacity) {}
  void Put(std::string_view text);
  void PutNumber(T_Qor_UInt64 value);
  T_Qor_Status PutText(T_Qor_HString hText);  // its UTF-8 form
  T_Qor_Status PutHeader(std::string_view name, T_Qor_HString hValue);  // "name: value" CR LF
  void PutHeader(std::string_view name, std::string_view value);
};

// The public writer's frame: argument checks, the sink, the 27 when it overflowed.
template <typename Write>
T_Qor_Status WriteInto(char* pBuffer, T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength,
                       T_Qor_UInt16 function, Write write) {
  if (puiLength == nullptr || (pBuffer == nullptr && uiCapacity != 0)) {
    return QOR_MSRP_FAIL(function, e_Qor_Status_NullPointer);
  }
  Sink sink(pBuffer, uiCapacity);
  T_Qor_Status status = write(sink);
  if (Qor_IsFailure(status)) return QOR_MSRP_FAIL(function, status);
  if (sink.length > 0xFFFFFFFFu) return QOR_MSRP_FAIL(function, e_Qor_Status_InsufficientBuffer);
  *puiLength = static_cast<T_Qor_UInt32>(sink.length);
  if (sink.length > uiCapacity) return e_Qor_Status_InsufficientBuffer;
  return e_Qor_Status_Success;
}

// Appends a record's wire bytes to *pOut: written at once into room for
// `guess` bytes, measured and written again only when it needs more, so a
// usual record is put into bytes once rather than twice. The writer's
// failure leaves *pOut as it was.
template <typename Write>
T_Qor_Status AppendWire(std::string* pOut, size_t guess, Write write) {
  const size_t before = pOut->size();
  pOut->resize(before + guess);
  T_Qor_UInt32 length = 0;
  T_Qor_Status status = write(&(*pOut)[before], static_cast<T_Qor_UInt32>(guess), &length);
  if (status == e_Qor_Status_InsufficientBuffer) {
    pOut->resize(before + length);
    status = write(&(*pOut)[before], length, &length);
  }
  pOut->resize(Qor_IsSuccess(status) ? before + length : before);
  return status;
}

// Replaces *phText with a new string holding the bytes as UTF-8; 60 for
// bytes that are no UTF-8 text.
T_Qor_Status SetText(std::string_view bytes, T_Qor_HString* phText);
// A new string with the source's text into *phCopy; nothing for a null source.
T_Qor_Status CopyText(T_Qor_HString hSource, T_Qor_HString* phCopy);
// The UTF-8 form of a string; empty for a null one.
std::string TextOf(T_Qor_HString hText);
// The same into the caller's room, which a text read for every chunk
// reuses rather than allocating anew; valid until the room changes.
std::string_view TextIn(T_Qor_HString hText, std::string* pRoom);
// TextOf(a) == TextOf(b) and TextOf(h) == text, put into texts this thread
// keeps: every chunk compares ids, and a new text each time was a fair
// share of its cost.
bool SameText(T_Qor_HString a, T_Qor_HString b);
bool TextIs(T_Qor_HString hText, std::string_view text);
bool IsDigits(std::string_view text);  // at least one, all decimal
// uiLength (at most kQorMsrpMaxIdentLength) random letters and digits into pText.
T_Qor_Status GenerateIdentText(char* pText, T_Qor_UInt32 uiLength);
// Decimal digits to a number; false on overflow of 64 bits.
bool ReadNumber(std::string_view digits, T_Qor_UInt64* puiValue);

// Frees the content's block (kept for reuse when it is of one chunk's size).
void FreeContentData(T_Qor_MsrpContent* pContent);
// Gives the content's block room for uiRoom bytes (none less than it holds).
T_Qor_Status GrowContent(T_Qor_MsrpContent* pContent, T_Qor_UInt32 uiRoom);
// The room of a kept block that holds uiRoom bytes (uiRoom itself beyond the largest kept).
T_Qor_UInt32 KeptRoomFor(T_Qor_UInt32 uiRoom);
// Qor_MsrpContentAppendData whose block, when it must grow, grows to at
// most uiMostRoom bytes (never below what the bytes need).
T_Qor_Status AppendContent(T_Qor_MsrpContent* pContent, const void* pBytes, T_Qor_UInt32 uiCount,
                           T_Qor_UInt64 uiMostRoom);

// A response's transaction id (a view into the bytes) and status code (0
// for one we do not know) from its first line: all a session needs of the
// answer to each chunk it sent. False when the line is not a response's.
bool ReadResponseStart(std::string_view bytes, std::string_view* pId, T_Qor_UInt32* puiCode);
// A whole response at the start of bytes not framed yet, framed as the
// framer frames one (its first end line, within the bounds on its lines),
// with what ReadResponseStart reads of it; *pLength: its bytes with the
// end line. False when it must go through the framer.
bool FrameResponse(std::string_view bytes, std::string_view* pId, T_Qor_UInt32* puiCode, size_t* pLength);

// Index of the CR LF before "-------<id><flag>" CR LF, npos when the bytes hold none.
size_t FindEndLineIn(std::string_view bytes, std::string_view id);
// Whether that end line, whole, begins at the index.
bool EndLineAt(std::string_view bytes, size_t at, std::string_view id);
// FindEndLineIn with the end line's first bytes (CR LF, the dashes and the
// id) given, as a reader that looks for one id many times keeps them.
size_t FindEndLineStart(std::string_view bytes, std::string_view start);

// Room for bytes written before they are read, taken from the heap
// uncleared: every other allocation comes zero-filled, and a cut's room
// was cleared byte by byte only to be written over (a fifth of a sender
// of messages' time).
template <typename T>
struct UnclearedAllocator {
  using value_type = T;
  UnclearedAllocator() = default;
  template <typename U>
  explicit UnclearedAllocator(const UnclearedAllocator<U>&) {}
  T* allocate(size_t count) {
    void* p = nullptr;
    if (Qor_IsFailure(Qor_AllocUncleared(count * sizeof(T), &p))) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) {
    void* block = p;
    Qor_Free(&block);
  }
  bool operator==(const UnclearedAllocator&) const { return true; }
  bool operator!=(const UnclearedAllocator&) const { return false; }
};
using RawBytes = std::basic_string<char, std::char_traits<char>, UnclearedAllocator<char>>;

// The SENDs of a cut, one after another, and where each ends.
struct WrittenChunks {
  RawBytes bytes;
  std::vector<size_t> ends;
};
// Qor_MsrpTransferBuildChunks for a session, whose chunks go out as they
// were cut: each chunk's SEND is written at once, straight from the
// owner's content, into *pWritten, with pathLines (the session's To-Path
// and From-Path lines) after its first line. The chunk records keep what
// a session needs of a chunk whose bytes exist: its transaction id, its
// end line and the start of its Byte-Range. Some twenty records built per
// chunk, then written, copied and freed, were most of a sender's cost.
// The records of answered chunks linked at *ppSpare (may be null) are
// taken for the new chunks first. A piece is cut into chunks of at most
// uiChunkSize body bytes (22 for 0); a piece that is not the last is still
// a whole number of kQorMsrpChunkSize.
T_Qor_Status BuildWrittenChunks(T_Qor_MsrpTransfer* pTransfer, const T_Qor_MsrpContentInfo* pContent,
                                std::string_view pathLines, T_Qor_Int32 iSuccessReport,
                                T_Qor_Int32 iFailureReport, T_Qor_MsrpChunk** ppSpare,
                                WrittenChunks* pWritten, T_Qor_UInt32 uiChunkSize = kQorMsrpChunkSize);

// A chunk read against a ChunkPattern: views into its bytes.
struct RepeatedChunk {
  std::string_view id;         // its transaction id
  std::string_view messageId;  // its Message-ID
  std::string_view range;      // its Byte-Range value as written
  std::string_view body;
  T_Qor_UInt64 uiStart = 0, uiEnd = 0, uiTotal = 0;
  bool bTotalKnown = false;  // the total is a number, not "*"
};

// What the later chunks of a received message, and the messages after
// one sent whole, repeat of one read in full (see qor_msrp_repeat.cpp):
// its header lines but the Message-ID and the Byte-Range, and the lines of
// its answer but the ids and the range.
class ChunkPattern {
 public:
  // From a SEND (id: its transaction id) read in full and answered 200 with
  // the response's wire bytes, empty when it asked for none. False, and
  // nothing known, when its lines do not lend themselves to it.
  bool Learn(std::string_view bytes, std::string_view id, std::string_view response);
  // A SEND whose lines are those learnt but for its ids and range, whole in
  // the bytes, as the framer delivered it; false when it must be read in full.
  bool Match(std::string_view bytes, RepeatedChunk* pChunk) const;
  // The same at the start of bytes not framed yet, framed here as the framer
  // would frame them: whole within a part, its body as long as its range
  // says, its end line right after the body and nowhere before it.
  // *pLength: its bytes with the end line, *pFlag: the end line's flag.
  // False when it must go through the framer.
  bool MatchFrame(std::string_view rest, RepeatedChunk* pChunk, size_t* pLength, char* pFlag) const;
  // Its 200 response, as the records would have written it, appended to *pOut.
  void Answer(const RepeatedChunk& chunk, std::string* pOut) const;
  void Forget();

 private:
  // The lines learnt, read from the start of the bytes: *pBodyAt, where the body begins.
  bool MatchLines(std::string_view bytes, RepeatedChunk* pChunk, size_t* pBodyAt) const;

  bool m_bKnown = false;
  // The header bytes before the Message-ID line, between it and the
  // Byte-Range line, and after that.
  std::string m_before, m_between, m_after;
  std::string m_answerMiddle;     // the response between its id and its Byte-Range
  bool m_bDashedLines = false;    // one of the lines above begins with a dash
};

// The checks a chunk read in full passes on what a repeating one varies:
// its range against its body, and the session's size limit (0: none).
bool RangeFits(const RepeatedChunk& chunk, T_Qor_UInt64 uiMaxSize);

// The largest body byte position a session accepts for its size limit (0: none).
T_Qor_UInt64 SizeLimitOf(T_Qor_UInt64 uiSizeLimit);

// Appends to hTarget a copy of every record of hSource, in order.
template <typename Record>
T_Qor_Status CopyList(T_Qor_Vector hSource, T_Qor_Vector hTarget,
                      T_Qor_Status (*copy)(const Record*, Record**), T_Qor_Status (*destroy)(Record**)) {
  T_Qor_UInt32 count = 0;
  if (hSource != nullptr) Qor_VectorGetSize(hSource, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Record* pCopy = nullptr;
    Qor_VectorGetItemAt(hSource, i, &item);
    T_Qor_Status status = copy(static_cast<const Record*>(item), &pCopy);
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(hTarget, pCopy);
    if (Qor_IsFailure(status)) {
      destroy(&pCopy);
      return status;
    }
  }
  return e_Qor_Status_Success;
}

// Releases every record of the vector, then the vector.
template <typename Record>
T_Qor_Status DestroyList(T_Qor_Vector* phVector, T_Qor_Status (*destroy)(Record**)) {
  if (phVector == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_NullPointer);
  if (*phVector == nullptr) return e_Qor_Status_Success;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(*phVector, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(*phVector, i, &item);
    auto* pRecord = static_cast<Record*>(item);
    destroy(&pRecord);
  }
  return Qor_VectorDestroy(phVector);
}

// The stack's C++ objects behind opaque handles (framer, assembly, events).
template <typename Object>
T_Qor_Status CreateObject(Object** ppObject, T_Qor_UInt16 function) {
  if (ppObject == nullptr) return QOR_MSRP_FAIL(function, e_Qor_Status_NullPointer);
  *ppObject = new (std::nothrow) Object();
  if (*ppObject == nullptr) return QOR_MSRP_FAIL(function, e_Qor_Status_InsufficientMemory);
  return e_Qor_Status_Success;
}
template <typename Object>
T_Qor_Status DestroyObject(Object** ppObject, T_Qor_UInt16 function) {
  if (ppObject == nullptr) return QOR_MSRP_FAIL(function, e_Qor_Status_NullPointer);
  delete *ppObject;
  *ppObject = nullptr;
  return e_Qor_Status_Success;
}

// A session's immediate events gathered while its lock is held, raised in
// the order they came once it is released, through one notification of
// the owner's slot rather than one each: each notification takes the
// listener registry's lock three times, and a file's chunks, answered and
// delivered, raised some three events apiece. An owner that replaces or
// detaches its record from inside a slot is honoured at once: the events
// after that one go to the new record, or nowhere. Contents and Message-ID
// copies that were not raised are freed with the batch.
class EventBatch {
 public:
  EventBatch() = default;
  EventBatch(const EventBatch&) = delete;
  EventBatch& operator=(const EventBatch&) = delete;
  ~EventBatch() { Drop(0); }
  bool Empty() const { return m_events.empty(); }
  // Each takes a copy of the Message-ID of its own (dropped when it cannot be made).
  void Content(T_Qor_MsrpContentInfo* pInfo);  // the owner takes the content
  void Result(T_Qor_HString hMessageId, T_Qor_Int32 iStatus, T_Qor_Int32 iKind);
  void Sent(T_Qor_HString hMessageId);
  void Aborted(T_Qor_HString hMessageId, T_Qor_Int32 iDirection, T_Qor_MsrpContentInfo* pInfo);
  void Connection(T_Qor_Int32 iStatus);  // deferred as ever: posted in its turn
  void Raise(T_Qor_MsrpEvents* pEvents);
  void Clear() { Drop(0); }  // forgets every event unraised
  void Take(EventBatch& other);  // other's events join the end, other is left empty

 private:
  enum Kind : T_Qor_UInt8 { kContent, kResult, kSent, kAborted, kConnection };
  struct Event {
    Kind eKind;
    T_Qor_Int32 iStatus;  // or the direction of an abort
    T_Qor_Int32 iKind;
    T_Qor_HString hId;
    T_Qor_MsrpContentInfo* pInfo;
  };
  struct Dispatch;
  void Add(Kind eKind, T_Qor_HString hMessageId, T_Qor_Int32 iStatus, T_Qor_Int32 iKind,
           T_Qor_MsrpContentInfo* pInfo);
  void Drop(size_t from);  // frees what the events from `from` on hold, and forgets them all
  std::vector<Event> m_events;
};

// Whether the owner's record has a m_fpMessageSent slot now. The sent event
// of a message is gathered only then: each copied its Message-ID, and its
// raising woke the send thread, for every write of an owner that does not
// listen for it.
bool SentHeard(const T_Qor_MsrpEvents* pEvents);

// The response's wire bytes as Qor_MsrpResponseBuild and then
// Qor_MsrpResponseWrite give them, written from the request's own fields
// where they can be: a file's every chunk is answered.
T_Qor_Status WriteResponseTo(const T_Qor_MsrpMessage* pRequest, T_Qor_UInt16 usCode, const T_Qor_MsrpPath* pLocalPath,
                             char* pBuffer, T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength);

// URL and path steps the header reader and writer share.
T_Qor_Status WritePath(Sink& sink, const T_Qor_MsrpPath* pPath, bool bFrom);
// The first or the last URL of a path; null for a null or empty path.
const T_Qor_MsrpUrl* UrlAt(const T_Qor_MsrpPath* pPath, bool last);

}  // namespace qor_msrp

#endif
