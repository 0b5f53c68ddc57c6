// The later chunks of a message received: each repeats the header lines
// of the one before but for its transaction id and Byte-Range, so once one
// has been read in full, the next are read and answered from their bytes
// against it. Reading every chunk of a file into records, answering it from
// them and freeing them cost the receiver some five microseconds per 2 KiB.
#include "qor_msrp_private.h"

namespace qor_msrp {

namespace {

constexpr std::string_view kMsrpSpace = "MSRP ";
constexpr std::string_view kSendLineEnd = " SEND\r\n";
constexpr std::string_view kRangeStart = "Byte-Range: ";
constexpr std::string_view kBlankLine = "\r\n\r\n";

// The transaction id of "MSRP <id> SEND" CR LF at the start of the bytes:
// visible ASCII only, as the one read in full had; empty when not so.
std::string_view SendLineId(std::string_view bytes) {
  if (bytes.substr(0, kMsrpSpace.size()) != kMsrpSpace) return {};
  const size_t idEnd = bytes.find(' ', kMsrpSpace.size());
  if (idEnd == std::string_view::npos) return {};
  const std::string_view id = bytes.substr(kMsrpSpace.size(), idEnd - kMsrpSpace.size());
  for (const char c : id) {
    if (c <= ' ' || c > '~') return {};
  }
  return bytes.substr(idEnd, kSendLineEnd.size()) == kSendLineEnd ? id : std::string_view();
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

}  // namespace

bool ChunkPattern::Learn(std::string_view bytes, std::string_view id, std::string_view response) {
  Forget();
  if (id.empty() || SendLineId(bytes) != id) return false;
  const size_t headerStart = kMsrpSpace.size() + id.size() + kSendLineEnd.size();
  const size_t blank = bytes.find(kBlankLine, headerStart);
  if (blank == std::string_view::npos) return false;
  // The one Byte-Range line among the header lines, before the MIME part
  // (where such a line is not read), and nowhere after it.
  size_t rangeAt = std::string_view::npos, rangeEnd = 0;
  bool bMime = false;
  for (size_t at = headerStart; at <= blank; at = bytes.find(kCrLf, at) + kCrLf.size()) {
    const std::string_view line = bytes.substr(at, bytes.find(kCrLf, at) - at);
    bMime = bMime || StartsWithNoCase(line, "Content-");
    if (!StartsWithNoCase(line, "Byte-Range:")) continue;
    if (bMime || rangeAt != std::string_view::npos || line.substr(0, kRangeStart.size()) != kRangeStart) return false;
    rangeAt = at;
    rangeEnd = at + line.size();
  }
  RepeatedChunk range;
  const size_t valueAt = rangeAt + kRangeStart.size();
  if (rangeAt == std::string_view::npos || !ReadRangeText(bytes.substr(valueAt, rangeEnd - valueAt), &range)) {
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
  m_before.assign(bytes.substr(headerStart, rangeAt - headerStart));
  m_after.assign(bytes.substr(rangeEnd + kCrLf.size(), blank + kBlankLine.size() - rangeEnd - kCrLf.size()));
  m_bKnown = true;
  return true;
}

bool ChunkPattern::Match(std::string_view bytes, RepeatedChunk* pChunk) const {
  if (!m_bKnown) return false;
  const std::string_view id = SendLineId(bytes);
  if (id.empty()) return false;
  size_t at = kMsrpSpace.size() + id.size() + kSendLineEnd.size();
  if (bytes.substr(at, m_before.size()) != m_before) return false;
  at += m_before.size();
  if (bytes.substr(at, kRangeStart.size()) != kRangeStart) return false;
  at += kRangeStart.size();
  const size_t rangeEnd = bytes.find(kCrLf, at);
  if (rangeEnd == std::string_view::npos || !ReadRangeText(bytes.substr(at, rangeEnd - at), pChunk)) return false;
  pChunk->range = bytes.substr(at, rangeEnd - at);
  at = rangeEnd + kCrLf.size();
  if (bytes.substr(at, m_after.size()) != m_after) return false;
  at += m_after.size();
  // The framer ended the bytes at the first end line of this id.
  const size_t endLength = kCrLf.size() + kEndLineDashes.size() + id.size() + 1 + kCrLf.size();
  if (bytes.size() < at + endLength || !EndLineAt(bytes, bytes.size() - endLength, id)) return false;
  pChunk->id = id;
  pChunk->body = bytes.substr(at, bytes.size() - endLength - at);
  return true;
}

bool RangeFits(const RepeatedChunk& c, T_Qor_UInt64 uiMaxSize) {
  const T_Qor_UInt64 limit = SizeLimitOf(uiMaxSize);
  return c.uiStart != 0 && !c.body.empty() && c.uiEnd == c.uiStart + c.body.size() - 1 &&
         (!c.bTotalKnown || (c.uiEnd <= c.uiTotal && c.uiTotal <= limit)) && c.uiEnd <= limit;
}

void ChunkPattern::Answer(const RepeatedChunk& chunk, std::string* pOut) const {
  pOut->append(kMsrpSpace).append(chunk.id).append(m_answerMiddle).append(kRangeStart).append(chunk.range);
  pOut->append(kCrLf).append(kEndLineDashes).append(chunk.id).append("$\r\n");
}

void ChunkPattern::Forget() {
  m_bKnown = false;
  m_before.clear();
  m_after.clear();
  m_answerMiddle.clear();
}

}  // namespace qor_msrp
