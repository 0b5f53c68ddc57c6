// The parse engine: boundary, line style, delimiters, header lines and the
// extent of each part's bytes. Everything it keeps lives in one Splitter per
// call, so parses on different threads never meet.
#include <new>

#include "qor_mime_private.h"

namespace qor_mime {

namespace {

// Used in two roles: in front of the boundary it makes a delimiter, and after a delimiter it marks
// the closing one.
constexpr std::string_view kClose = "--";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool Contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

class Splitter {
 public:
  // The body is only viewed, so the caller's bytes must outlive the Splitter; the delimiter is an
  // owned copy. Boundary "abc" gives "--abc".
  Splitter(std::string_view body, std::string_view boundary)
      : m_body(body), m_delimiter(std::string(kClose) + std::string(boundary)) {}

  T_Qor_UInt32 Run(std::vector<FoundPart>* pParts);

 private:
  // The length of the line break at a position (CRLF 2, LF 1), 0 for none.
  size_t BreakAt(size_t at) const {
    // compare throws std::out_of_range for a start past the end, so the position may equal the
    // body's size but not exceed it. At the very end it compares an empty piece and the answer is
    // 0. A lone CR is no break either.
    if (m_body.compare(at, 2, "\r\n") == 0) return 2;
    return at < m_body.size() && m_body[at] == '\n' ? 1 : 0;
  }
  // Past spaces, tabs and folded line breaks.
  size_t SkipBlanks(size_t at) const {
    for (;;) {
      if (at < m_body.size() && IsBlank(m_body[at])) {
        at++;
        continue;
      }
      const size_t lineBreak = BreakAt(at);
      // A break counts as blank only if a space or tab follows it. Otherwise its own position is
      // returned, which lets Run test for the line end there. For "\r\n\tX" from 0, the break of 2
      // and the tab are passed and the answer is 3.
      if (lineBreak == 0 || at + lineBreak >= m_body.size() || !IsBlank(m_body[at + lineBreak])) {
        return at;
      }
      at += lineBreak + 1;
    }
  }
  // Blanks and folds between the delimiter and its "--" are accepted, as in Run, so both agree on
  // what closes the body.
  bool IsClosingAt(size_t delimiter) const {
    return m_body.compare(SkipBlanks(delimiter + m_delimiter.size()), kClose.size(), kClose) == 0;
  }
  bool HasClosingDelimiter() const {
    for (size_t at = m_body.find(m_delimiter); at != std::string_view::npos;
         at = m_body.find(m_delimiter, at + 1)) {
      if (IsClosingAt(at)) return true;
    }
    return false;
  }
  T_Qor_UInt32 ChooseLineStyle();
  T_Qor_UInt32 ReadPart(size_t delimiter, FoundPart* pPart, size_t* pNext) const;
  T_Qor_UInt32 ReadHeaders(size_t delimiter, FoundPart* pPart, size_t* pBytes,
                           std::string* pInner) const;
  T_Qor_UInt32 ReadHeaderLine(std::string_view line, FoundPart* pPart, std::string* pInner) const;
  std::string Unfold(std::string_view line) const;
  T_Qor_UInt32 FindInnerExtent(const std::string& innerDelimiter, size_t from, FoundPart* pPart,
                               size_t* pNext) const;

  std::string_view m_body;
  std::string m_delimiter;       // "--" + boundary
  std::string_view m_lineBreak;  // "\r\n" or "\n", from the first delimiter line
  std::string m_headerEnd;       // two line breaks
};

// The first delimiter line sets the body's line style.
T_Qor_UInt32 Splitter::ChooseLineStyle() {
  // Relies on Run having called HasClosingDelimiter first: the delimiter is then known to occur,
  // so find cannot answer npos here.
  size_t at = m_body.find(m_delimiter) + m_delimiter.size();
  while (at < m_body.size() && IsBlank(m_body[at])) at++;
  const size_t lineBreak = BreakAt(at);
  // A body whose first delimiter is already the closing one ends here too, since "--" follows
  // instead of a break.
  if (lineBreak == 0) return e_Qor_MimeError_LineEnd;
  // The view points at string literals, which live as long as the program.
  m_lineBreak = lineBreak == 2 ? "\r\n" : "\n";
  m_headerEnd = std::string(m_lineBreak) + std::string(m_lineBreak);
  return e_Qor_MimeError_None;
}

// Walks from delimiter to delimiter. ReadPart moves the position to the next delimiter, or past
// the inner closing delimiter of a nested multipart, so each round starts further on and the loop
// ends at the closing delimiter or at an error.
T_Qor_UInt32 Splitter::Run(std::vector<FoundPart>* pParts) {
  if (!HasClosingDelimiter()) return e_Qor_MimeError_NoClosing;
  T_Qor_UInt32 error = ChooseLineStyle();
  size_t at = 0;
  while (error == e_Qor_MimeError_None) {
    const size_t delimiter = m_body.find(m_delimiter, at);
    if (delimiter == std::string_view::npos) return e_Qor_MimeError_NoClosing;
    const size_t after = SkipBlanks(delimiter + m_delimiter.size());
    if (m_body.compare(after, kClose.size(), kClose) == 0) return e_Qor_MimeError_None;
    if (BreakAt(after) == 0) return e_Qor_MimeError_Delimiter;
    pParts->emplace_back();
    // The pointer to the new part is good only until the next emplace_back, so ReadPart must not
    // keep it.
    error = ReadPart(delimiter, &pParts->back(), &at);
  }
  return error;
}

T_Qor_UInt32 Splitter::ReadPart(size_t delimiter, FoundPart* pPart, size_t* pNext) const {
  size_t bytes = 0;
  std::string inner;
  const T_Qor_UInt32 error = ReadHeaders(delimiter, pPart, &bytes, &inner);
  if (error != e_Qor_MimeError_None) return error;
  // A nested part takes its extent from its own delimiters, because the search for the outer one
  // below knows nothing of the inner structure.
  if (!inner.empty()) return FindInnerExtent(inner, bytes, pPart, pNext);
  while (bytes < m_body.size() && (m_body[bytes] == '\r' || m_body[bytes] == '\n')) bytes++;
  pPart->offset = bytes;
  const size_t next = m_body.find(m_delimiter, bytes);
  if (next == std::string_view::npos) return e_Qor_MimeError_Delimiter;
  // The line break before a delimiter belongs to the delimiter.
  size_t end = next;
  // Removes one break and no more, so data ending in its own CRLF keeps it. With "hi" at 40 and
  // the delimiter at 44, end becomes 42 and the length 2. The guards matter for an empty part: the
  // loop above has already passed the break, next equals bytes, and the length stays 0 instead of
  // wrapping.
  if (end > bytes && m_body[end - 1] == '\n') {
    end--;
    if (end > bytes && m_body[end - 1] == '\r') end--;
  }
  pPart->length = end - bytes;
  *pNext = next;
  return e_Qor_MimeError_None;
}

// A part that is itself multipart stays whole: from its first inner
// delimiter through its inner closing delimiter.
T_Qor_UInt32 Splitter::FindInnerExtent(const std::string& innerDelimiter, size_t from,
                                       FoundPart* pPart, size_t* pNext) const {
  const size_t start = m_body.find(innerDelimiter, from);
  if (start == std::string_view::npos) return e_Qor_MimeError_Delimiter;
  // Inner delimiters that only separate are stepped over, while start stays at the first one. With
  // a 4-character delimiter at 100 and its closing one at 160, after is 164, the length 66, and
  // the outer walk goes on at 166.
  for (size_t at = start; at != std::string_view::npos; at = m_body.find(innerDelimiter, at + 1)) {
    const size_t after = at + innerDelimiter.size();
    if (m_body.compare(after, kClose.size(), kClose) == 0) {
      pPart->offset = start;
      pPart->length = after + kClose.size() - start;
      *pNext = after + kClose.size();
      return e_Qor_MimeError_None;
    }
  }
  return e_Qor_MimeError_Delimiter;
}

// The part's header block runs to the first empty line; *pBytes is set past it.
T_Qor_UInt32 Splitter::ReadHeaders(size_t delimiter, FoundPart* pPart, size_t* pBytes,
                                   std::string* pInner) const {
  size_t start = delimiter + m_delimiter.size();
  // Two breaks straight after the delimiter mean a part without headers. This must be tested
  // before the loop below, which would run over the empty line and take data for headers.
  if (m_body.compare(start, m_headerEnd.size(), m_headerEnd) == 0) {
    *pBytes = start + m_headerEnd.size();
    return e_Qor_MimeError_None;
  }
  while (start < m_body.size() &&
         (IsBlank(m_body[start]) || m_body[start] == '\r' || m_body[start] == '\n')) {
    start++;
  }
  const size_t end = m_body.find(m_headerEnd, start);
  if (end == std::string_view::npos) return e_Qor_MimeError_Delimiter;
  *pBytes = end + m_headerEnd.size();
  const std::string_view block = m_body.substr(start, end - start);
  // lineStart holds the beginning of the logical line while searchFrom moves past its folds. In
  // "A: 1\r\n 2\r\nB: 3" the break at 4 is followed by a blank, so the search resumes at 6, finds
  // the break at 8, and the first line covers 0 to 8; the next starts at 10.
  size_t lineStart = 0;
  size_t searchFrom = 0;
  while (lineStart < block.size()) {
    size_t lineEnd = block.find(m_lineBreak, searchFrom);
    if (lineEnd == std::string_view::npos) lineEnd = block.size();
    const size_t next = lineEnd + m_lineBreak.size();
    searchFrom = next;
    // A break followed by a blank folds the line.
    if (next < block.size() && IsBlank(block[next])) continue;
    const T_Qor_UInt32 error =
        ReadHeaderLine(block.substr(lineStart, lineEnd - lineStart), pPart, pInner);
    if (error != e_Qor_MimeError_None) return error;
    lineStart = next;
  }
  return e_Qor_MimeError_None;
}

// Subject and Content-Description keep their folds; other lines lose each
// folding break with the one blank after it.
std::string Splitter::Unfold(std::string_view line) const {
  if (Contains(line, "Subject:") || Contains(line, "Content-Description:"))
    return std::string(line);
  std::string out;
  for (size_t at = 0; at < line.size();) {
    if (line.compare(at, m_lineBreak.size(), m_lineBreak) == 0) {
      // ReadHeaders leaves a break inside a line only where a blank follows, so the extra 1 drops
      // that blank and no text: "A:\r\n\tb" becomes "A:b".
      at += m_lineBreak.size() + 1;
      continue;
    }
    out.push_back(line[at++]);
  }
  return out;
}

T_Qor_UInt32 Splitter::ReadHeaderLine(std::string_view folded, FoundPart* pPart,
                                      std::string* pInner) const {
  // value and inner are views into this local string, so whatever outlives the call is copied into
  // a std::string.
  const std::string line = Unfold(folded);
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return e_Qor_MimeError_Syntax;
  std::string_view value = std::string_view(line).substr(colon + 1);
  if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
  // A header with nothing after the colon, or just one space, fails the whole parse.
  if (value.empty()) return e_Qor_MimeError_Syntax;
  // Both words are matched by case; a multipart line without "boundary" is kept as an ordinary
  // header and its part is read as plain bytes.
  if (Contains(line, "multipart") && Contains(line, "boundary")) {
    std::string_view inner;
    const T_Qor_UInt32 error = BoundaryOf(value, &inner);
    if (error != e_Qor_MimeError_None) return error;
    *pInner = std::string(kClose) + std::string(inner);
  }
  pPart->headers.push_back({line.substr(0, colon), std::string(value)});
  return e_Qor_MimeError_None;
}

}  // namespace

// Callers get either the full list or an empty one: it is cleared at the start and again after any
// error, including one met after several good parts.
T_Qor_UInt32 SplitMultipart(std::string_view contentType, std::string_view body,
                            std::vector<FoundPart>* pParts) {
  pParts->clear();
  std::string_view boundary;
  T_Qor_UInt32 error = BoundaryOf(contentType, &boundary);
  // The Splitter's strings and the part list allocate memory; running out becomes an error code,
  // which the parser stores like any other.
  try {
    if (error == e_Qor_MimeError_None) error = Splitter(body, boundary).Run(pParts);
  } catch (const std::bad_alloc&) {
    error = e_Qor_MimeError_OutOfMemory;
  }
  if (error != e_Qor_MimeError_None) pParts->clear();
  return error;
}

}  // namespace qor_mime
