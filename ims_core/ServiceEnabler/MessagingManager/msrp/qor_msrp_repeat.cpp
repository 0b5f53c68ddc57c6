// The later chunks of a message received, and the messages a peer sends
// whole one after another: each repeats the header lines of the one before
// but for its transaction id, Byte-Range and (from message to message)
// Message-ID, so once one has been read in full, the next are read and
// answered from their bytes against it. Reading every chunk of a file into
// records, answering it from them and freeing them cost the receiver some
// five microseconds per 2 KiB.
#include <algorithm>

#include "qor_msrp_private.h"

namespace qor_msrp {

namespace {

constexpr std::string_view kSendLineEnd = " SEND\r\n";
constexpr std::string_view kRangeStart = "Byte-Range: ";
constexpr std::string_view kMessageIdStart = "Message-ID: ";
constexpr std::string_view kBlankLine = "\r\n\r\n";

// CR LF, the dashes, the id, the flag and CR LF.
size_t EndLineLength(std::string_view id) { return kCrLf.size() + kEndLineDashes.size() + id.size() + 1 + kCrLf.size(); }

// An id as a reading in full keeps it: visible ASCII, at least one character.
bool IsPlainId(std::string_view id) {
  for (const char c : id) {
    if (c <= ' ' || c > '~') return false;
  }
  return !id.empty();
}

// The transaction id of "MSRP <id> SEND" CR LF at the start of the bytes;
// empty when they do not start so.
std::string_view SendLineId(std::string_view bytes) {
  if (bytes.substr(0, kMsrpSpace.size()) != kMsrpSpace) return {};
  const size_t idEnd = bytes.find(' ', kMsrpSpace.size());
  if (idEnd == std::string_view::npos) return {};
  const std::string_view id = bytes.substr(kMsrpSpace.size(), idEnd - kMsrpSpace.size());
  return IsPlainId(id) && bytes.substr(idEnd, kSendLineEnd.size()) == kSendLineEnd ? id : std::string_view();
}

// "start-end/total" with every part given in digits, the total "*" allowed.
bool ReadRangeText(std::string_view text, RepeatedChunk* pChunk) {
  const size_t dash = text.find('-');
  const size_t slash = text.find('/', dash == std::string_view::npos ? 0 : dash);
  if (dash == std::string_view::npos || slash == std::string_view::npos) return false;
  const std::string_view total = text.substr(slash + 1);
  pChunk->bTotalKnown = total != "*";
  pChunk->uiTotal = 0;
  return ReadNumber(text.substr(0, dash), &pChunk->uiStart) &&
         ReadNumber(text.substr(dash + 1, slash - dash - 1), &pChunk->uiEnd) &&
         (!pChunk->bTotalKnown || ReadNumber(total, &pChunk->uiTotal));
}

// The one line of a header among the header lines, written exactly as
// "<name>: " (a line that takes part in no match unless so), before the
// MIME part (where such a line is not read) and nowhere after it; npos
// otherwise. *pEnd: where the line's CR LF begins.
size_t OneHeaderLine(std::string_view bytes, size_t headerStart, size_t blank, std::string_view prefix,
                     size_t* pEnd) {
  const std::string_view name = prefix.substr(0, prefix.size() - 1);
  size_t found = std::string_view::npos;
  bool bMime = false;
  for (size_t at = headerStart; at <= blank; at = bytes.find(kCrLf, at) + kCrLf.size()) {
    const std::string_view line = bytes.substr(at, bytes.find(kCrLf, at) - at);
    bMime = bMime || StartsWithNoCase(line, "Content-");
    if (!StartsWithNoCase(line, name)) continue;
    if (bMime || found != std::string_view::npos || line.substr(0, prefix.size()) != prefix) {
      return std::string_view::npos;
    }
    found = at;
    *pEnd = at + line.size();
  }
  return found;
}

}  // namespace

bool ChunkPattern::Learn(std::string_view bytes, std::string_view id, std::string_view response) {
  Forget();
  if (id.empty() || SendLineId(bytes) != id) return false;
  const size_t headerStart = kMsrpSpace.size() + id.size() + kSendLineEnd.size();
  const size_t blank = bytes.find(kBlankLine, headerStart);
  if (blank == std::string_view::npos) return false;
  size_t idEnd = 0, rangeEnd = 0;
  const size_t idAt = OneHeaderLine(bytes, headerStart, blank, kMessageIdStart, &idEnd);
  const size_t rangeAt = OneHeaderLine(bytes, headerStart, blank, kRangeStart, &rangeEnd);
  RepeatedChunk range;
  const size_t valueAt = rangeAt + kRangeStart.size();
  if (idAt == std::string_view::npos || rangeAt == std::string_view::npos || rangeAt < idEnd ||
      !IsPlainId(bytes.substr(idAt + kMessageIdStart.size(), idEnd - idAt - kMessageIdStart.size())) ||
      !ReadRangeText(bytes.substr(valueAt, rangeEnd - valueAt), &range)) {
    return false;
  }
  // The answer as the records wrote it: its id, then lines that repeat, then the range and the end line.
  const std::string tail = std::string(kRangeStart)
                               .append(bytes.substr(valueAt, rangeEnd - valueAt))
                               .append(kCrLf)
                               .append(kEndLineDashes)
                               .append(id)
                               .append("$\r\n");
  const size_t middleAt = kMsrpSpace.size() + id.size();
  if (!response.empty() &&
      (response.substr(0, middleAt) != std::string(kMsrpSpace).append(id) || response.size() < middleAt + tail.size() ||
       response.substr(response.size() - tail.size()) != tail)) {
    return false;
  }
  if (!response.empty()) m_answerMiddle.assign(response.substr(middleAt, response.size() - tail.size() - middleAt));
  m_before.assign(bytes.substr(headerStart, idAt - headerStart));
  m_between.assign(bytes.substr(idEnd + kCrLf.size(), rangeAt - idEnd - kCrLf.size()));
  m_after.assign(bytes.substr(rangeEnd + kCrLf.size(), blank + kBlankLine.size() - rangeEnd - kCrLf.size()));
  // A line that begins with a dash could be a later chunk's end line.
  for (const std::string* pLines : {&m_before, &m_between, &m_after}) {
    m_bDashedLines = m_bDashedLines || pLines->find("\n-") != std::string::npos ||
                     (!pLines->empty() && pLines->front() == '-');
  }
  m_bKnown = true;
  return true;
}

namespace {

// The value of the line at the cursor that begins with prefix, the cursor
// moved past its CR LF; empty when the line is not there.
std::string_view TakeValue(std::string_view bytes, std::string_view prefix, size_t* pAt) {
  if (bytes.substr(*pAt, prefix.size()) != prefix) return {};
  const size_t valueAt = *pAt + prefix.size();
  const size_t end = bytes.find(kCrLf, valueAt);
  if (end == std::string_view::npos) return {};
  *pAt = end + kCrLf.size();
  return bytes.substr(valueAt, end - valueAt);
}

}  // namespace

bool ChunkPattern::MatchLines(std::string_view bytes, RepeatedChunk* pChunk, size_t* pBodyAt) const {
  if (!m_bKnown) return false;
  const std::string_view id = SendLineId(bytes);
  if (id.empty()) return false;
  size_t at = kMsrpSpace.size() + id.size() + kSendLineEnd.size();
  if (bytes.substr(at, m_before.size()) != m_before) return false;
  at += m_before.size();
  pChunk->messageId = TakeValue(bytes, kMessageIdStart, &at);
  if (!IsPlainId(pChunk->messageId) || bytes.substr(at, m_between.size()) != m_between) return false;
  at += m_between.size();
  pChunk->range = TakeValue(bytes, kRangeStart, &at);
  if (pChunk->range.empty() || !ReadRangeText(pChunk->range, pChunk)) return false;
  if (bytes.substr(at, m_after.size()) != m_after) return false;
  pChunk->id = id;
  *pBodyAt = at + m_after.size();
  return true;
}

bool ChunkPattern::Match(std::string_view bytes, RepeatedChunk* pChunk) const {
  size_t at = 0;
  if (!MatchLines(bytes, pChunk, &at)) return false;
  // The framer ended the bytes at the first end line of this id.
  const size_t endLength = EndLineLength(pChunk->id);
  if (bytes.size() < at + endLength || !EndLineAt(bytes, bytes.size() - endLength, pChunk->id)) return false;
  pChunk->body = bytes.substr(at, bytes.size() - endLength - at);
  return true;
}

bool ChunkPattern::MatchFrame(std::string_view rest, RepeatedChunk* pChunk, size_t* pLength, char* pFlag) const {
  size_t at = 0;
  if (!MatchLines(rest, pChunk, &at) || pChunk->id.size() > kQorMsrpMaxIdentLength ||
      at - kBlankLine.size() > kQorMsrpMaxHeaderBlock || pChunk->uiEnd < pChunk->uiStart ||
      pChunk->uiEnd - pChunk->uiStart >= kQorMsrpPartSize) {
    return false;
  }
  const size_t endAt = at + static_cast<size_t>(pChunk->uiEnd - pChunk->uiStart + 1);
  const size_t length = endAt + EndLineLength(pChunk->id);
  if (length > rest.size() || length > kQorMsrpPartSize) return false;
  // The framer ends a message at the first end line of its id after its
  // first line, in the header lines or after them: it must be this one.
  // None stands among the lines unless one of the pattern's begins with a
  // dash (the values it reads hold no line break).
  const size_t scanFrom = m_bDashedLines ? kMsrpSpace.size() + pChunk->id.size() + kSendLineEnd.size() - kCrLf.size()
                                         : at - kCrLf.size();
  if (FindEndLineIn(rest.substr(scanFrom, length - scanFrom), pChunk->id) != endAt - scanFrom) return false;
  pChunk->body = rest.substr(at, endAt - at);
  *pLength = length;
  *pFlag = rest[length - 3];
  return true;
}

bool RangeFits(const RepeatedChunk& c, T_Qor_UInt64 uiMaxSize) {
  const T_Qor_UInt64 limit = SizeLimitOf(uiMaxSize);
  return c.uiStart != 0 && !c.body.empty() && c.uiEnd == c.uiStart + c.body.size() - 1 &&
         (!c.bTotalKnown || (c.uiEnd <= c.uiTotal && c.uiTotal <= limit)) && c.uiEnd <= limit;
}

void ChunkPattern::Answer(const RepeatedChunk& chunk, std::string* pOut) const {
  // Its parts put into room made once: every chunk of a file is answered.
  const std::string_view parts[] = {kMsrpSpace, chunk.id, m_answerMiddle, kRangeStart, chunk.range,
                                    kCrLf,      kEndLineDashes, chunk.id, "$\r\n"};
  size_t length = 0;
  for (const std::string_view part : parts) length += part.size();
  const size_t at = pOut->size();
  pOut->resize(at + length);
  char* pAt = &(*pOut)[at];
  for (const std::string_view part : parts) pAt = std::copy(part.begin(), part.end(), pAt);
}

void ChunkPattern::Forget() {
  m_bKnown = false;
  m_before.clear();
  m_between.clear();
  m_after.clear();
  m_answerMiddle.clear();
  m_bDashedLines = false;
}

}  // namespace qor_msrp
