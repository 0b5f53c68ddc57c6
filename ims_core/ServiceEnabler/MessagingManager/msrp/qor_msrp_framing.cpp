// Framing of the received byte stream: where each MSRP message ends is
// known only from its end line, "-------" with the transaction id of its
// first line, a flag and CR LF (RFC 4975 §7.1), so the first line is read
// first and the end line searched from then on. A frame that cannot be
// delimited (a first line or header block past its bound, a body that runs
// on past what its Byte-Range promised) leaves nothing to resynchronise
// on: whatever followed would be taken for its body, so the stream ends.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "qor_msrp_private.h"

using namespace qor_msrp;

namespace {

constexpr std::string_view kMsrp = "MSRP";
constexpr std::string_view kByteRange = "Byte-Range:";
constexpr std::string_view kBlankLine = "\r\n\r\n";
// A first line is "MSRP", an id of at most 32 characters (RFC 4975 §9), a
// method or a status with its text: one longer than this frames nothing.
constexpr size_t kMaxStartLine = 1024;

enum class Step { Wait, Ready, Broken };

// The body length a Byte-Range line promises, npos when it promises none
// (an end of "*", or no number).
size_t PromisedLength(std::string_view line) {
  std::string_view value = line.substr(kByteRange.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  const size_t dash = value.find('-'), slash = value.find('/');
  T_Qor_UInt64 first = 0, last = 0;
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash ||
      !ReadNumber(value.substr(0, dash), &first) || !ReadNumber(value.substr(dash + 1, slash - dash - 1), &last) ||
      last + 1 < first || last - first + 1 > kQorMsrpMaxFrameBody) {
    return std::string_view::npos;
  }
  return static_cast<size_t>(last + 1 - first);
}

// The bytes received and not yet framed away, with room after them that a
// read fills directly: copying every read into the framer was a fifth of a
// receiver's own work. The room is not cleared before it is read into.
class Received {
 public:
  const char* data() const { return m_pBytes.get(); }
  size_t size() const { return m_size; }
  // The first count bytes go; what follows moves to the front.
  void erase(size_t count) {
    std::memmove(m_pBytes.get(), m_pBytes.get() + count, m_size - count);
    m_size -= count;
  }
  // Room for count more bytes after the held ones; false when none can be had.
  bool Room(size_t count, char** ppRoom) {
    if (m_capacity - m_size < count) {
      const size_t capacity = std::max(m_size + count, 2 * m_capacity);
      std::unique_ptr<char[]> pBytes(new (std::nothrow) char[capacity]);
      if (pBytes == nullptr) return false;
      if (m_size != 0) std::memcpy(pBytes.get(), m_pBytes.get(), m_size);
      m_pBytes = std::move(pBytes);
      m_capacity = capacity;
    }
    *ppRoom = m_pBytes.get() + m_size;
    return true;
  }
  // count bytes put into the room join the held ones.
  void Grow(size_t count) { m_size += std::min(count, m_capacity - m_size); }

 private:
  std::unique_ptr<char[]> m_pBytes;
  size_t m_size = 0, m_capacity = 0;
};

}  // namespace

struct T_Qor_MsrpFramer {
  Received bytes;         // received; what lies before start has been handed over or dropped
  size_t start = 0;       // moved on rather than erased, so a read of many messages is not shifted for each
  size_t consumed = 0;    // handed over by the last delivery, dropped at the next call
  bool expectStart = true;
  bool partial = false;   // a part of the current message has gone out
  bool broken = false;    // a frame could not be delimited: nothing more is framed
  // The current message's end line but its flag and CR LF: CR LF, the
  // dashes and its transaction id, kept so that each chunk's search and
  // each header line's test does not put it together again.
  std::string endStart = std::string(kCrLf).append(kEndLineDashes);
  size_t keep = 0;        // bytes that may begin its end line: the above, flag, CR
  size_t scanFrom = 0;    // where the end-line search goes on
  bool headerRead = false;  // the current message's header block has come whole
  size_t handedOver = 0;  // bytes of the current message handed over in parts
  size_t frameBound = std::string::npos;  // its length by its Byte-Range, with a part's slack
  T_Qor_UInt64 dropped = 0;

  std::string_view Rest() const { return std::string_view(bytes.data(), bytes.size()).substr(start); }
  std::string_view Id() const { return std::string_view(endStart).substr(kCrLf.size() + kEndLineDashes.size()); }
  void Drop(size_t count) {
    start += count;
    dropped += count;
  }
  Step ReadStartLine();
  Step ReadHeaderBlock();
  void HeaderBlockEnd(std::string_view window, size_t* pBlank, size_t* pEnd, size_t* pRange) const;
  Step Take(T_Qor_MsrpDelivery* pDelivery);
  void Deliver(T_Qor_MsrpDelivery* pDelivery, size_t length, bool endLine, char flag);
  // What the last delivery handed over goes.
  void Settle() {
    start += consumed;
    scanFrom -= scanFrom < consumed ? scanFrom : consumed;
    consumed = 0;
  }
  // Before more bytes come, the handed-over ones before start go, once
  // they are the larger part: only the unframed tail moves, once a read.
  // Moved after each delivery instead, a read's bytes moved about once
  // more in all, as many as its chunks' copies to their message's body.
  void Compact() {
    Settle();
    if (start > bytes.size() / 2) {
      bytes.erase(start);
      start = 0;
    }
  }
};

// Resynchronises on "MSRP" and reads the transaction id; Wait while the
// first line is not complete.
Step T_Qor_MsrpFramer::ReadStartLine() {
  while (true) {
    const size_t at = Rest().find(kMsrp);
    if (at == std::string::npos) {
      // Keep what could be the start of a split "MSRP".
      if (Rest().size() > kMsrp.size() - 1) Drop(Rest().size() - (kMsrp.size() - 1));
      return Step::Wait;
    }
    if (at > 0) Drop(at);
    const std::string_view rest = Rest();
    const size_t lineEnd = rest.find(kCrLf);
    // Decided as a whole stream decides it, whatever the segments: the CR LF
    // would begin past the bound once more than one byte past it has come.
    if (lineEnd == std::string::npos) return rest.size() <= kMaxStartLine + 1 ? Step::Wait : Step::Broken;
    if (lineEnd > kMaxStartLine) return Step::Broken;
    Cursor c(rest.data() + kMsrp.size(), rest.data() + (lineEnd > kMsrp.size() ? lineEnd : kMsrp.size()));
    const bool spaced = c.StartsWith(" ");
    c.SkipSpaces();
    const std::string_view id = c.TakeToken();
    if (!spaced || id.empty()) {
      // "MSRP" inside bytes that begin no message: not a first line.
      Drop(kMsrp.size());
      continue;
    }
    endStart.replace(kCrLf.size() + kEndLineDashes.size(), std::string::npos, id);
    keep = endStart.size() + 2;
    scanFrom = 0;
    expectStart = false;
    partial = false;
    headerRead = false;
    handedOver = 0;
    frameBound = std::string::npos;
    return Step::Ready;
  }
}

// The header lines end at the empty line before a body or at the end
// line, within kQorMsrpMaxHeaderBlock bytes; a Byte-Range there bounds
// how far the end line may be. The window is always the same, so the
// stream breaks at the same frames however it was segmented.
Step T_Qor_MsrpFramer::ReadHeaderBlock() {
  const size_t windowSize = kQorMsrpMaxHeaderBlock + kBlankLine.size();
  const std::string_view window = Rest().substr(0, windowSize);
  size_t blank = std::string::npos, end = std::string::npos, range = std::string::npos;
  HeaderBlockEnd(window, &blank, &end, &range);
  if (blank == std::string::npos && end == std::string::npos) {
    return Rest().size() < windowSize ? Step::Wait : Step::Broken;
  }
  headerRead = true;
  // Every line break before it was tried as an end line's start: the
  // search goes on from it, not over the header lines again (an answer
  // has no more than its header lines, and was scanned twice).
  scanFrom = blank != std::string::npos ? blank : end;
  if (blank != std::string::npos && range != std::string::npos) {
    const size_t body = PromisedLength(window.substr(range, window.find(kCrLf, range) - range));
    if (body != std::string::npos) frameBound = blank + kBlankLine.size() + body + keep + 1 + kQorMsrpPartSize;
  }
  return Step::Ready;
}

// The header block ends at its first line break followed by another (the
// blank line before a body, *pBlank) or by the end line (a message without
// a body, *pEnd): the lines are walked once up to it, and the first that
// gives a Byte-Range is where *pRange points. Searching the window for
// each, a response (which has no blank line) was scanned a window's length
// on, over the dozens of answers after it, and a chunk into its body; and
// the byte after each line break tells which it may begin before a line
// is compared, as each chunk of a file has half a dozen lines.
void T_Qor_MsrpFramer::HeaderBlockEnd(std::string_view window, size_t* pBlank, size_t* pEnd, size_t* pRange) const {
  for (size_t at = window.find(kCrLf); at != std::string::npos; at = window.find(kCrLf, at + 1)) {
    const size_t next = at + kCrLf.size();
    const char first = next < window.size() ? window[next] : '\0';
    if (first == '\r' && window.substr(at, kBlankLine.size()) == kBlankLine) {
      *pBlank = at;
      return;
    }
    if (first == '-' && EndLineAt(window, at, Id())) {
      *pEnd = at;
      return;
    }
    if ((first == 'B' || first == 'b') && *pRange == std::string::npos &&
        StartsWithNoCase(window.substr(next), kByteRange)) {
      *pRange = next;
    }
  }
}

void T_Qor_MsrpFramer::Deliver(T_Qor_MsrpDelivery* pDelivery, size_t length, bool endLine, char flag) {
  pDelivery->pBytes = Rest().data();
  pDelivery->uiLength = static_cast<T_Qor_UInt32>(length);
  pDelivery->bEndLineFound = endLine ? 1 : 0;
  pDelivery->bPartial = partial ? 1 : 0;
  pDelivery->cEndFlag = static_cast<T_Qor_UInt8>(flag);
  consumed = length;
}

// The message whole when its end line is here and it fits a part; else a
// part of it that holds no byte of its end line (the tail that may begin
// one stays for the next search).
Step T_Qor_MsrpFramer::Take(T_Qor_MsrpDelivery* pDelivery) {
  if (!headerRead) {
    const Step header = ReadHeaderBlock();
    if (header != Step::Ready) return header;
  }
  const std::string_view rest = Rest();
  const size_t found = FindEndLineStart(rest.substr(scanFrom), endStart);
  if (found == std::string::npos) scanFrom = rest.size() > keep ? rest.size() - keep : 0;
  const size_t end = found == std::string::npos ? std::string::npos : scanFrom + found;
  // The body has run on well past its range with no end line: one beginning
  // past the bound, or none by the time one could no longer begin within it.
  if (frameBound != std::string::npos &&
      (end != std::string::npos ? handedOver + end > frameBound : handedOver + rest.size() > frameBound + keep)) {
    return Step::Broken;
  }
  if (end != std::string::npos && end + keep + 1 <= kQorMsrpPartSize) {
    const size_t flagAt = end + keep - 2;
    Deliver(pDelivery, flagAt + 1 + kCrLf.size(), true, rest[flagAt]);
    expectStart = true;
    partial = false;
    return Step::Ready;
  }
  // Parts are cut at the same places however the stream was segmented.
  const size_t room = end != std::string::npos ? end : (rest.size() > keep ? rest.size() - keep : 0);
  if (end == std::string::npos && room < kQorMsrpPartSize) return Step::Wait;
  if (room == 0) return Step::Wait;
  Deliver(pDelivery, room < kQorMsrpPartSize ? room : kQorMsrpPartSize, false, 0);
  handedOver += pDelivery->uiLength;
  partial = true;
  if (end != std::string::npos) scanFrom = end;
  return Step::Ready;
}

T_Qor_Status Qor_MsrpFramerCreate(T_Qor_MsrpFramer** ppFramer) { return CreateObject(ppFramer, fnFramer); }

T_Qor_Status Qor_MsrpFramerDestroy(T_Qor_MsrpFramer** ppFramer) { return DestroyObject(ppFramer, fnFramer); }

T_Qor_Status Qor_MsrpFramerPut(T_Qor_MsrpFramer* pFramer, const void* pBytes, T_Qor_UInt32 uiLength) {
  if (pFramer == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_InvalidHandle);
  if (pBytes == nullptr && uiLength != 0) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_NullPointer);
  char* pRoom = nullptr;
  QOR_MSRP_TRY(Qor_MsrpFramerRoom(pFramer, uiLength, &pRoom), fnFramer);
  if (uiLength != 0) std::memcpy(pRoom, pBytes, uiLength);
  return Qor_MsrpFramerCommit(pFramer, uiLength);
}

T_Qor_Status Qor_MsrpFramerRoom(T_Qor_MsrpFramer* pFramer, T_Qor_UInt32 uiSize, char** ppRoom) {
  if (pFramer == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_InvalidHandle);
  if (ppRoom == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_NullPointer);
  pFramer->Compact();
  if (!pFramer->bytes.Room(uiSize, ppRoom)) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_InsufficientMemory);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpFramerCommit(T_Qor_MsrpFramer* pFramer, T_Qor_UInt32 uiCount) {
  if (pFramer == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_InvalidHandle);
  pFramer->bytes.Grow(uiCount);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpFramerNext(T_Qor_MsrpFramer* pFramer, T_Qor_MsrpDelivery* pDelivery) {
  if (pFramer == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_InvalidHandle);
  if (pDelivery == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_NullPointer);
  pFramer->Settle();
  Step step = pFramer->broken ? Step::Broken : Step::Ready;
  if (step == Step::Ready && pFramer->expectStart) step = pFramer->ReadStartLine();
  if (step == Step::Ready) step = pFramer->Take(pDelivery);
  pFramer->broken = step == Step::Broken;
  if (pFramer->broken) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_MsrpHeaderParser);
  return step == Step::Ready ? e_Qor_Status_Success : e_Qor_Status_NotFound;
}

T_Qor_Status Qor_MsrpFramerAtStart(T_Qor_MsrpFramer* pFramer, const char** ppBytes, T_Qor_UInt32* puiLength) {
  if (pFramer == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_InvalidHandle);
  if (ppBytes == nullptr || puiLength == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_NullPointer);
  pFramer->Settle();
  if (pFramer->broken || !pFramer->expectStart) return e_Qor_Status_NotFound;
  const std::string_view rest = pFramer->Rest();
  *ppBytes = rest.data();
  *puiLength = static_cast<T_Qor_UInt32>(std::min<size_t>(rest.size(), 0xFFFFFFFFu));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpFramerSkip(T_Qor_MsrpFramer* pFramer, T_Qor_UInt32 uiLength) {
  if (pFramer == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_InvalidHandle);
  pFramer->Settle();
  if (pFramer->broken || !pFramer->expectStart || uiLength > pFramer->Rest().size()) {
    return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_IllegalState);
  }
  pFramer->start += uiLength;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpFramerIsOpen(const T_Qor_MsrpFramer* pFramer, T_Qor_Bool* pbOpen) {
  if (pFramer == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_InvalidHandle);
  if (pbOpen == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_NullPointer);
  *pbOpen = !pFramer->expectStart || pFramer->Rest().size() > pFramer->consumed ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpFramerGetDropped(const T_Qor_MsrpFramer* pFramer, T_Qor_UInt64* puiDropped) {
  if (pFramer == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_InvalidHandle);
  if (puiDropped == nullptr) return QOR_MSRP_FAIL(fnFramer, e_Qor_Status_NullPointer);
  *puiDropped = pFramer->dropped;
  return e_Qor_Status_Success;
}
