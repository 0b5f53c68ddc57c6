// The element readers of MSRP messages: first lines, header lines, end lines.
#include <string>

#include "qor_msrp_private.h"

using namespace qor_msrp;

namespace {

constexpr std::string_view kMsrp = "MSRP";
constexpr T_Qor_UInt16 kKnownCodes[] = {200, 400, 403, 408, 413, 415, 423, 481, 501, 506};

T_Qor_Status Malformed(T_Qor_UInt16 function) {
  return QOR_MSRP_FAIL(function, e_Qor_Status_MsrpHeaderParser);
}

bool ValidEnd(const char* pText, const char* pEnd, const char* const* ppNext) {
  return pText != nullptr && pEnd != nullptr && pEnd >= pText && ppNext != nullptr;
}

// A header line holds no control character but tab: a NUL or a bare CR
// would cut the value short or smuggle a second line.
bool IsCleanLine(std::string_view line) {
  for (char c : line) {
    const auto u = static_cast<T_Qor_UInt8>(c);
    if (u < 0x20 && u != '\t') return false;
  }
  return true;
}

// "code" or "code text" or "code " after the code's position: the text, if any.
T_Qor_Status ReadCodeAndText(std::string_view rest, T_Qor_UInt32* puiCode, T_Qor_HString* phText,
                             T_Qor_UInt16 function) {
  if (rest.size() < 3) return Malformed(function);
  T_Qor_MsrpStatus status = {};
  const std::string code(rest.substr(0, 3));
  Qor_MsrpStatusCodeParse(code.c_str(), &status);
  *puiCode = status.uiCode;
  rest.remove_prefix(3);
  if (rest.empty()) return e_Qor_Status_Success;
  if (rest.front() != ' ') return Malformed(function);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty()) return e_Qor_Status_Success;
  QOR_MSRP_TRY(SetText(rest, phText), function);
  return e_Qor_Status_Success;
}

// ---- Header values: each reader gets the value with the spaces after the colon skipped.

using ValueReader = T_Qor_Status (*)(T_Qor_MsrpHeaders*, std::string_view value,
                                     const char* pLine, const char* pEnd);

// A path line read before, with its CR LF, and what it read as.
struct ReadPathLine {
  std::string line;
  T_Qor_MsrpPath* pPath = nullptr;
  ~ReadPathLine() { Qor_MsrpPathDestroy(&pPath); }
};

// Every chunk of a session carries the same To-Path and From-Path lines:
// each thread keeps the last two it read, and a line that comes again is
// the copy of its reading (which shares the texts) rather than read anew.
T_Qor_Status ReadPath(T_Qor_MsrpPath** ppPath, const char* pLine, const char* pEnd) {
  thread_local ReadPathLine seen[2];
  thread_local unsigned oldest = 0;
  Qor_MsrpPathDestroy(ppPath);
  const std::string_view rest(pLine, static_cast<size_t>(pEnd - pLine));
  for (const ReadPathLine& s : seen) {
    // The line ends at its only CR LF, so a line that starts the rest is the whole line.
    if (s.pPath != nullptr && rest.substr(0, s.line.size()) == s.line) return Qor_MsrpPathCopy(s.pPath, ppPath);
  }
  QOR_MSRP_TRY(Qor_MsrpPathCreate(ppPath), fnHeadersParse);
  const char* pNext = nullptr;
  const T_Qor_Status status = Qor_MsrpPathParse(*ppPath, pLine, pEnd, &pNext);
  if (Qor_IsFailure(status)) return status;
  ReadPathLine& s = seen[oldest];
  oldest = (oldest + 1) % 2;
  Qor_MsrpPathDestroy(&s.pPath);
  if (Qor_IsSuccess(Qor_MsrpPathCopy(*ppPath, &s.pPath))) s.line.assign(pLine, static_cast<size_t>(pNext - pLine));
  return status;
}

T_Qor_Status ReadToPath(T_Qor_MsrpHeaders* p, std::string_view, const char* pLine, const char* pEnd) {
  return ReadPath(&p->pToPath, pLine, pEnd);
}

T_Qor_Status ReadFromPath(T_Qor_MsrpHeaders* p, std::string_view, const char* pLine,
                          const char* pEnd) {
  return ReadPath(&p->pFromPath, pLine, pEnd);
}

T_Qor_Status ReadMessageId(T_Qor_MsrpHeaders* p, std::string_view value, const char*, const char*) {
  if (value.empty()) return Malformed(fnHeadersParse);
  return SetText(value, &p->hMessageId);
}

T_Qor_Status ReadDisposition(T_Qor_MsrpHeaders* p, std::string_view value, const char*,
                             const char*) {
  return SetText(value, &p->hDispositionNotification);
}

T_Qor_Status ReadDateTime(T_Qor_MsrpHeaders* p, std::string_view value, const char*, const char*) {
  return SetText(value, &p->hDateTime);
}

T_Qor_Status ReadReport(T_Qor_Int32* piValue, std::string_view value, bool failure) {
  *piValue = e_Qor_MsrpReport_Unreadable;
  if (EqualsNoCase(value, "yes")) *piValue = e_Qor_MsrpReport_Yes;
  if (EqualsNoCase(value, "no")) *piValue = e_Qor_MsrpReport_No;
  if (failure && EqualsNoCase(value, "partial")) *piValue = e_Qor_MsrpReport_Partial;
  if (*piValue == e_Qor_MsrpReport_Unreadable) return Malformed(fnHeadersParse);
  return e_Qor_Status_Success;
}

T_Qor_Status ReadSuccessReport(T_Qor_MsrpHeaders* p, std::string_view value, const char*,
                               const char*) {
  return ReadReport(&p->iSuccessReport, value, false);
}

T_Qor_Status ReadFailureReport(T_Qor_MsrpHeaders* p, std::string_view value, const char*,
                               const char*) {
  return ReadReport(&p->iFailureReport, value, true);
}

// One part of a Byte-Range: digits, or "*" for the end and the total, which
// a sender that does not know them yet writes so (RFC 4975 §9); empty
// stores nothing.
T_Qor_Status ReadRangePart(std::string_view part, bool starAllowed, T_Qor_HString* phText) {
  if (part.empty()) return e_Qor_Status_Success;
  if (!(starAllowed && part == "*") && !IsDigits(part)) return Malformed(fnHeadersParse);
  return SetText(part, phText);
}

T_Qor_Status ReadByteRange(T_Qor_MsrpHeaders* p, std::string_view value, const char*, const char*) {
  Qor_MsrpByteRangeDestroy(&p->pByteRange);
  QOR_MSRP_TRY(Qor_MsrpByteRangeCreate(&p->pByteRange), fnHeadersParse);
  const size_t dash = value.find('-');
  const size_t slash = value.find('/', dash == std::string_view::npos ? 0 : dash);
  if (dash == std::string_view::npos || slash == std::string_view::npos) {
    return Malformed(fnHeadersParse);
  }
  T_Qor_MsrpByteRange* r = p->pByteRange;
  QOR_MSRP_TRY(ReadRangePart(value.substr(0, dash), false, &r->hStart), fnHeadersParse);
  QOR_MSRP_TRY(ReadRangePart(value.substr(dash + 1, slash - dash - 1), true, &r->hEnd),
               fnHeadersParse);
  QOR_MSRP_TRY(ReadRangePart(value.substr(slash + 1), true, &r->hTotal), fnHeadersParse);
  return e_Qor_Status_Success;
}

T_Qor_Status ReadStatus(T_Qor_MsrpHeaders* p, std::string_view value, const char*, const char*) {
  Qor_MsrpStatusDestroy(&p->pStatus);
  QOR_MSRP_TRY(Qor_MsrpStatusCreate(&p->pStatus), fnHeadersParse);
  // The namespace is "000" on every status we know; it is not compared.
  if (value.size() < 4 || value[3] != ' ') return Malformed(fnHeadersParse);
  value.remove_prefix(4);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return ReadCodeAndText(value, &p->pStatus->uiCode, &p->pStatus->hText, fnHeadersParse);
}

struct HeaderRow {
  std::string_view name;
  ValueReader read;
};
constexpr HeaderRow kHeaderRows[] = {
    {"To-Path", ReadToPath},
    {"From-Path", ReadFromPath},
    {"Message-ID", ReadMessageId},
    {"Disposition-Notification", ReadDisposition},
    {"DateTime", ReadDateTime},
    {"Success-Report", ReadSuccessReport},
    {"Failure-Report", ReadFailureReport},
    {"Byte-Range", ReadByteRange},
    {"Status", ReadStatus},
};

// "MSRP" SP id SP rest CR LF at the cursor, which moves past the line;
// false when the line is not of that form.
bool SplitFirstLine(Cursor& c, std::string_view* pId, std::string_view* pRest) {
  std::string_view line;
  if (!c.StartsWith(kMsrp) || !c.TakeLine(&line) || !IsCleanLine(line)) return false;
  Cursor words(line.data() + kMsrp.size(), line.data() + line.size());
  if (!words.StartsWith(" ")) return false;
  words.SkipSpaces();
  *pId = words.TakeToken();
  if (pId->empty() || !words.StartsWith(" ")) return false;
  words.SkipSpaces();
  *pRest = words.rest;
  return !pRest->empty();
}

bool AtHeaderBlockEnd(const Cursor& c) {
  return c.StartsWith(kCrLf) || c.StartsWith(kEndLineDashes) || c.StartsWithNoCase("Content-");
}

// One header line at the cursor; lines of names we do not know are passed over.
T_Qor_Status ReadHeaderLine(T_Qor_MsrpHeaders* pHeaders, Cursor& c) {
  const char* pLine = c.Position();
  const char* pEnd = pLine + c.rest.size();
  std::string_view line;
  if (!c.TakeLine(&line) || !IsCleanLine(line)) return Malformed(fnHeadersParse);
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return Malformed(fnHeadersParse);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  for (const HeaderRow& row : kHeaderRows) {
    if (EqualsNoCase(line.substr(0, colon), row.name)) return row.read(pHeaders, value, pLine, pEnd);
  }
  return e_Qor_Status_Success;
}

}  // namespace

namespace qor_msrp {

bool ReadResponseStart(std::string_view bytes, std::string_view* pId, T_Qor_UInt32* puiCode) {
  Cursor c(bytes.data(), bytes.data() + bytes.size());
  std::string_view rest;
  if (!SplitFirstLine(c, pId, &rest) || rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) return false;
  T_Qor_MsrpStatus status = {};
  Qor_MsrpStatusCodeParse(rest.data(), &status);  // reads the three characters only
  *puiCode = status.uiCode;
  return true;
}

namespace {

// The first line of a response as a sender's peers write it, walked once:
// "MSRP" SP id SP code (SP text) CR LF within the framer's bound on a
// first line. Its length with the CR LF, 0 when it is not of that form
// (a request, or bytes that begin no message): the framer reads those.
size_t ReadResponseLine(std::string_view head, std::string_view* pId, T_Qor_UInt32* puiCode) {
  constexpr size_t kMostStartLine = 1024;  // the framer's bound on a first line
  const std::string_view line = head.substr(0, kMostStartLine + kCrLf.size());
  if (line.substr(0, kMsrpSpace.size()) != kMsrpSpace) return 0;
  size_t at = kMsrpSpace.size();
  while (at < line.size() && static_cast<T_Qor_UInt8>(line[at]) > ' ') at++;
  *pId = line.substr(kMsrpSpace.size(), at - kMsrpSpace.size());
  if (pId->empty() || at >= line.size() || line[at] != ' ') return 0;
  const std::string_view digits = line.substr(at + 1, 3);
  if (digits.size() < 3 || !IsDigits(digits)) return 0;
  at += 1 + digits.size();
  if (at < line.size() && line[at] == ' ') {
    while (at < line.size() && (static_cast<T_Qor_UInt8>(line[at]) >= ' ' || line[at] == '\t')) at++;
  }
  if (line.substr(at, kCrLf.size()) != kCrLf || at > kMostStartLine) return 0;
  T_Qor_MsrpStatus status = {};
  Qor_MsrpStatusCodeParse(digits.data(), &status);
  *puiCode = status.uiCode;
  return at + kCrLf.size();
}

}  // namespace

bool FrameResponse(std::string_view bytes, std::string_view* pId, T_Qor_UInt32* puiCode, size_t* pLength) {
  const std::string_view head = bytes.substr(0, kQorMsrpMaxHeaderBlock);
  const size_t lineLength = ReadResponseLine(head, pId, puiCode);
  if (lineLength == 0) return false;
  // The lines after it, up to the first that is its end line; an empty
  // one before that would begin a body, which the framer bounds otherwise.
  const size_t endLength = kEndLineDashes.size() + pId->size() + 1 + kCrLf.size();
  for (size_t at = lineLength - kCrLf.size(); at != std::string_view::npos; at = head.find(kCrLf, at + kCrLf.size())) {
    if (head.substr(at + kCrLf.size(), kCrLf.size()) == kCrLf) return false;
    if (EndLineAt(head, at, *pId)) {
      *pLength = at + kCrLf.size() + endLength;
      return true;
    }
  }
  return false;
}

}  // namespace qor_msrp

T_Qor_Status Qor_MsrpStatusCodeParse(const char* pText, T_Qor_MsrpStatus* pStatus) {
  if (pText == nullptr || pStatus == nullptr) return QOR_MSRP_FAIL(fnHeadersParse, e_Qor_Status_NullPointer);
  pStatus->uiCode = 0;
  T_Qor_UInt64 code = 0;
  const std::string_view digits(pText, pText[0] && pText[1] && pText[2] ? 3 : 0);
  if (!ReadNumber(digits, &code)) return e_Qor_Status_Success;
  for (T_Qor_UInt16 known : kKnownCodes) {
    if (known == code) pStatus->uiCode = known;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpRequestLineParse(T_Qor_MsrpRequestLine* pLine, const char* pText,
                                      const char* pEnd, T_Qor_UInt32 uiMethod, const char** ppNext) {
  if (!ValidEnd(pText, pEnd, ppNext)) return QOR_MSRP_FAIL(fnRequestLineParse, e_Qor_Status_NullPointer);
  if (pLine == nullptr) return QOR_MSRP_FAIL(fnRequestLineParse, e_Qor_Status_InvalidHandle);
  Cursor c(pText, pEnd);
  std::string_view id;
  std::string_view rest;
  if (!SplitFirstLine(c, &id, &rest)) return Malformed(fnRequestLineParse);
  QOR_MSRP_TRY(SetText(id, &pLine->hTransactionId), fnRequestLineParse);
  pLine->uiMethod = uiMethod;
  *ppNext = c.Position();
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpResponseLineParse(T_Qor_MsrpResponseLine* pLine, const char* pText,
                                       const char* pEnd, const char** ppNext) {
  if (!ValidEnd(pText, pEnd, ppNext)) return QOR_MSRP_FAIL(fnResponseLineParse, e_Qor_Status_NullPointer);
  if (pLine == nullptr) return QOR_MSRP_FAIL(fnResponseLineParse, e_Qor_Status_InvalidHandle);
  Cursor c(pText, pEnd);
  std::string_view id;
  std::string_view rest;
  if (!SplitFirstLine(c, &id, &rest)) return Malformed(fnResponseLineParse);
  QOR_MSRP_TRY(SetText(id, &pLine->hTransactionId), fnResponseLineParse);
  QOR_MSRP_TRY(ReadCodeAndText(rest, &pLine->uiStatusCode, &pLine->hStatusText, fnResponseLineParse),
               fnResponseLineParse);
  *ppNext = c.Position();
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpHeadersParse(T_Qor_MsrpChunk* pChunk, T_Qor_MsrpHeaders* pHeaders,
                                  const char* pText, const char* pEnd, const char** ppNext) {
  if (!ValidEnd(pText, pEnd, ppNext)) return QOR_MSRP_FAIL(fnHeadersParse, e_Qor_Status_NullPointer);
  if (pHeaders == nullptr) return QOR_MSRP_FAIL(fnHeadersParse, e_Qor_Status_InvalidHandle);
  pHeaders->iSuccessReport = e_Qor_MsrpReport_Omit;
  pHeaders->iFailureReport = e_Qor_MsrpReport_Omit;
  Cursor c(pText, pEnd);
  T_Qor_Status status = e_Qor_Status_Success;
  while (Qor_IsSuccess(status) && !AtHeaderBlockEnd(c)) status = ReadHeaderLine(pHeaders, c);
  if (Qor_IsFailure(status)) {
    if (pChunk != nullptr && pChunk->uiAnswerStatus == 200) pChunk->uiAnswerStatus = 400;
    return QOR_MSRP_FAIL(fnHeadersParse, status);
  }
  *ppNext = c.Position();
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpEndLineParse(T_Qor_MsrpEndLine* pEndLine, const char* pText, const char* pEnd,
                                  const char** ppNext) {
  if (!ValidEnd(pText, pEnd, ppNext)) return QOR_MSRP_FAIL(fnEndLineParse, e_Qor_Status_NullPointer);
  if (pEndLine == nullptr) return QOR_MSRP_FAIL(fnEndLineParse, e_Qor_Status_InvalidHandle);
  Cursor c(pText, pEnd);
  std::string_view line;
  if (!c.StartsWith(kEndLineDashes) || !c.TakeLine(&line) || !IsCleanLine(line)) {
    return Malformed(fnEndLineParse);
  }
  line.remove_prefix(kEndLineDashes.size());
  if (line.size() < 2) return Malformed(fnEndLineParse);
  const char flag = line.back();
  if (flag != '$' && flag != '+' && flag != '#') return Malformed(fnEndLineParse);
  QOR_MSRP_TRY(SetText(line.substr(0, line.size() - 1), &pEndLine->hTransactionId), fnEndLineParse);
  pEndLine->ucFlag = static_cast<T_Qor_UInt8>(flag);
  *ppNext = c.Position();
  return e_Qor_Status_Success;
}
