// The message reader: a received SEND, REPORT or response into its records,
// the body of a SEND that spans several buffers, and the checks of its
// Byte-Range against the body that came and the size we accept.
#include <cstring>

#include "qor_msrp_private.h"

using namespace qor_msrp;

namespace {

constexpr T_Qor_UInt64 kNoNumber = UINT64_MAX;  // "*" or absent

T_Qor_Status Malformed(T_Qor_UInt16 function) {
  return QOR_MSRP_FAIL(function, e_Qor_Status_MsrpHeaderParser);
}

bool ValidRange(const char* pText, const char* pEnd) {
  return pText != nullptr && pEnd != nullptr && pEnd >= pText;
}

// A worse answer replaces a better one, never the other way round.
void Answer(T_Qor_MsrpChunk* pChunk, T_Qor_UInt32 code) {
  if (pChunk->uiAnswerStatus == 200) pChunk->uiAnswerStatus = code;
}

bool IsFlag(char c) { return c == '$' || c == '+' || c == '#'; }

// Valid until the thread's next call: every chunk's end line is looked for by it.
std::string_view TransactionIdOf(const T_Qor_MsrpChunk* pChunk) {
  thread_local std::string room;
  const T_Qor_MsrpMessage* m = pChunk->pMessage;
  return TextIn(m != nullptr && m->pRequestLine != nullptr ? m->pRequestLine->hTransactionId : nullptr, &room);
}

struct RangeNumbers {
  T_Qor_UInt64 start = 1, end = kNoNumber, total = kNoNumber;
};

bool ReadPart(T_Qor_HString hText, T_Qor_UInt64* puiValue) {
  if (hText == nullptr) return true;
  const std::string text = TextOf(hText);
  return text == "*" || ReadNumber(text, puiValue);
}

// The Byte-Range in 64 bits; false when it cannot be a range at all.
bool ReadRange(const T_Qor_MsrpHeaders* pHeaders, RangeNumbers* pRange) {
  const T_Qor_MsrpByteRange* r = pHeaders != nullptr ? pHeaders->pByteRange : nullptr;
  if (r == nullptr) return true;
  if (r->hStart == nullptr || !ReadPart(r->hStart, &pRange->start)) return false;
  return ReadPart(r->hEnd, &pRange->end) && ReadPart(r->hTotal, &pRange->total);
}

// The announced range before any body byte is looked at (RFC 4975 §7.1.1).
void CheckAnnouncedRange(T_Qor_MsrpChunk* pChunk, T_Qor_UInt64 uiSizeLimit) {
  RangeNumbers n;
  if (!ReadRange(pChunk->pMessage->pHeaders, &n) || n.start == 0 ||
      (n.end != kNoNumber && n.end + 1 < n.start) ||
      (n.total != kNoNumber && n.end != kNoNumber && n.end > n.total) ||
      (n.total != kNoNumber && n.start > n.total + 1)) {
    Answer(pChunk, 400);
    return;
  }
  pChunk->uiRangeStart = n.start;
  const T_Qor_UInt64 limit = SizeLimitOf(uiSizeLimit);
  const T_Qor_UInt64 last = n.end != kNoNumber ? n.end : n.start - 1;
  if (last > limit || (n.total != kNoNumber && n.total > limit)) Answer(pChunk, 413);
}

// Once the end line came: the body must fill the announced range exactly.
void CheckPiece(T_Qor_MsrpChunk* pChunk) {
  RangeNumbers n;
  if (!ReadRange(pChunk->pMessage->pHeaders, &n)) return;
  const T_Qor_MsrpContentInfo* pInfo = pChunk->pMessage->pContentInfo;
  const T_Qor_UInt64 length =
      pInfo != nullptr && pInfo->pContent != nullptr ? pInfo->pContent->uiLength : 0;
  const T_Qor_UInt64 last = n.start + length - 1;
  if ((n.end != kNoNumber && n.end != last) || (n.total != kNoNumber && last > n.total)) {
    Answer(pChunk, 400);
  }
}

// Once the end line came: a SEND whose MIME part holds nothing but a type
// over no bytes is a SEND without content, as it is written again (a type
// goes only with a body).
void DropEmptyContent(T_Qor_MsrpChunk* pChunk) {
  T_Qor_MsrpMessage* m = pChunk->pMessage;
  const T_Qor_MsrpContentInfo* p = m->pContentInfo;
  if (m->bHasContent == 0 || p == nullptr || pChunk->uiAnswerStatus != 200) return;
  T_Qor_UInt32 fields = 0;
  if (p->hContentHeaders != nullptr) Qor_VectorGetSize(p->hContentHeaders, &fields);
  if (p->pContent->uiLength != 0 || p->hContentId != nullptr || p->hContentDescription != nullptr ||
      p->hContentDisposition != nullptr || fields != 0)
    return;
  Qor_MsrpContentInfoDestroy(&m->pContentInfo);
  m->bHasContent = 0;
}

// Takes body bytes into the chunk, refusing (413) what goes beyond the limit.
T_Qor_Status TakeBody(T_Qor_MsrpChunk* pChunk, std::string_view bytes, T_Qor_UInt64 uiSizeLimit) {
  T_Qor_MsrpContent* pContent = pChunk->pMessage->pContentInfo->pContent;
  const T_Qor_UInt64 limit = SizeLimitOf(uiSizeLimit);
  const T_Qor_UInt64 last = pChunk->uiRangeStart - 1 + pContent->uiLength + bytes.size();
  if (last > limit) {
    Answer(pChunk, 413);
    return e_Qor_Status_Success;
  }
  if (pChunk->uiAnswerStatus != 200) return e_Qor_Status_Success;  // no use keeping a refused piece
  pChunk->bHasBody = 1;
  // The body grows in room to spare, but never past what the limit lets this chunk hold.
  return AppendContent(pContent, bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()),
                       limit - (pChunk->uiRangeStart - 1));
}

// The body from the cursor: up to the CR LF before the end line when it is
// in this buffer, else everything received. The cursor ends at the end line.
T_Qor_Status ReadBody(T_Qor_MsrpChunk* pChunk, Cursor& c, bool endLineInBuffer,
                      T_Qor_UInt64 uiSizeLimit, T_Qor_UInt16 function) {
  size_t length = c.rest.size();
  if (endLineInBuffer) {
    length = FindEndLineIn(c.rest, TransactionIdOf(pChunk));
    if (length == std::string_view::npos) return Malformed(function);
  }
  QOR_MSRP_TRY(TakeBody(pChunk, c.rest.substr(0, length), uiSizeLimit), function);
  c.Skip(endLineInBuffer ? length + kCrLf.size() : length);
  return e_Qor_Status_Success;
}

T_Qor_Status SetField(T_Qor_MsrpContentInfo* pInfo, std::string_view name, std::string_view value) {
  struct Row {
    std::string_view name;
    T_Qor_HString T_Qor_MsrpContentInfo::*field;
  };
  static constexpr Row kRows[] = {
      {"Content-ID", &T_Qor_MsrpContentInfo::hContentId},
      {"Content-Description", &T_Qor_MsrpContentInfo::hContentDescription},
      {"Content-Disposition", &T_Qor_MsrpContentInfo::hContentDisposition},
  };
  for (const Row& row : kRows) {
    if (EqualsNoCase(name, row.name)) {
      return SetText(value, &(pInfo->*row.field));
    }
  }
  if (pInfo->hContentHeaders == nullptr) QOR_MSRP_TRY(Qor_VectorCreate(&pInfo->hContentHeaders), fnSendParse);
  T_Qor_MsrpHeaderField* pField = nullptr;
  QOR_MSRP_TRY(Qor_MsrpHeaderFieldCreate(&pField), fnSendParse);
  T_Qor_Status status = SetText(name, &pField->hName);
  if (Qor_IsSuccess(status)) status = SetText(value, &pField->hValue);
  if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(pInfo->hContentHeaders, pField);
  if (Qor_IsFailure(status)) Qor_MsrpHeaderFieldDestroy(&pField);
  return status;
}

// The MIME headers up to Content-Type, then the body.
T_Qor_Status ReadMimePart(T_Qor_MsrpChunk* pChunk, Cursor& c, bool endLineInBuffer,
                          T_Qor_UInt64 uiSizeLimit) {
  T_Qor_MsrpContentInfo* pInfo = pChunk->pMessage->pContentInfo;
  while (!c.StartsWith(kEndLineDashes)) {
    std::string_view line;
    if (!c.TakeLine(&line)) return Malformed(fnSendParse);
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return Malformed(fnSendParse);
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (EqualsNoCase(name, "Content-Type")) {
      QOR_MSRP_TRY(SetText(value, &pInfo->pContent->hContentType), fnSendParse);
      // RFC 4975 §7.1: an empty line separates the MIME headers from the body.
      if (c.StartsWith(kCrLf)) {
        c.Skip(kCrLf.size());
      } else {
        Answer(pChunk, 400);
      }
      return ReadBody(pChunk, c, endLineInBuffer, uiSizeLimit, fnSendParse);
    }
    // Any other MIME header is kept by its name; none costs the message.
    if (StartsWithNoCase(name, "Content-")) {
      QOR_MSRP_TRY(SetField(pInfo, name, value), fnSendParse);
    }
  }
  return e_Qor_Status_Success;
}

T_Qor_Status ReadEndLine(T_Qor_MsrpEndLine** ppEndLine, Cursor& c, bool endLineInBuffer,
                         const char** ppNext, T_Qor_UInt16 function) {
  QOR_MSRP_TRY(Qor_MsrpEndLineCreate(ppEndLine), function);
  if (!endLineInBuffer) {
    (*ppEndLine)->ucFlag = kQorMsrpEndLinePending;
    *ppNext = nullptr;
    return e_Qor_Status_Success;
  }
  return Qor_MsrpEndLineParse(*ppEndLine, c.Position(), c.Position() + c.rest.size(), ppNext);
}

// Headers of a request or response that carries no body: header lines, then the end line.
T_Qor_Status ReadHeadersAndEnd(T_Qor_MsrpHeaders** ppHeaders, T_Qor_MsrpEndLine** ppEndLine,
                               Cursor& c, const char** ppNext, T_Qor_UInt16 function) {
  QOR_MSRP_TRY(Qor_MsrpHeadersCreate(ppHeaders), function);
  const char* pNext = nullptr;
  QOR_MSRP_TRY(Qor_MsrpHeadersParse(nullptr, *ppHeaders, c.Position(),
                                    c.Position() + c.rest.size(), &pNext),
               function);
  c.Skip(static_cast<size_t>(pNext - c.Position()));
  return ReadEndLine(ppEndLine, c, true, ppNext, function);
}

}  // namespace

namespace qor_msrp {

T_Qor_UInt64 SizeLimitOf(T_Qor_UInt64 uiSizeLimit) {
  // Content lengths are 32-bit: nothing beyond that can be taken whatever the limit.
  return uiSizeLimit == 0 || uiSizeLimit > 0xFFFFFFFFu ? 0xFFFFFFFFu : uiSizeLimit;
}

namespace {

// RFC 4975 §7.1: the flag and its CR LF make the end line; anything else is body.
bool FlagEnds(std::string_view rest) { return rest.size() >= 3 && IsFlag(rest[0]) && rest.substr(1, 2) == kCrLf; }

}  // namespace

bool EndLineAt(std::string_view bytes, size_t at, std::string_view id) {
  // CR LF and the dashes compared as one run of known length: every answer
  // and every chunk is tried here.
  constexpr char kStart[] = "\r\n-------";
  constexpr size_t kStartLength = sizeof kStart - 1;
  if (at > bytes.size() || bytes.size() - at < kStartLength + id.size()) return false;
  const char* p = bytes.data() + at;
  return std::memcmp(p, kStart, kStartLength) == 0 && std::memcmp(p + kStartLength, id.data(), id.size()) == 0 &&
         FlagEnds(bytes.substr(at + kStartLength + id.size()));
}

size_t FindEndLineStart(std::string_view bytes, std::string_view start) {
  for (size_t at = bytes.find(start); at != std::string_view::npos; at = bytes.find(start, at + 1)) {
    if (FlagEnds(bytes.substr(at + start.size()))) return at;
  }
  return std::string_view::npos;
}

size_t FindEndLineIn(std::string_view bytes, std::string_view id) {
  thread_local std::string start;  // its room kept: every chunk looks for its end line
  start.assign(kCrLf).append(kEndLineDashes).append(id);
  return FindEndLineStart(bytes, start);
}

}  // namespace qor_msrp

T_Qor_Status Qor_MsrpRequestKind(const char* pText, const char* pEnd, T_Qor_Int32* piKind) {
  if (!ValidRange(pText, pEnd) || piKind == nullptr) return QOR_MSRP_FAIL(fnSendParse, e_Qor_Status_NullPointer);
  Cursor c(pText, pEnd);
  c.TakeToken();
  c.SkipSpaces();
  c.TakeToken();
  c.SkipSpaces();
  const std::string_view word = c.TakeToken();
  *piKind = e_Qor_MsrpKind_Other;
  if (word == "SEND" && c.StartsWith(kCrLf)) *piKind = e_Qor_MsrpKind_Send;
  if (word == "REPORT") *piKind = e_Qor_MsrpKind_Report;
  if (!word.empty() && word.front() >= '0' && word.front() <= '9') *piKind = e_Qor_MsrpKind_Response;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpFindEndLine(const char* pText, const char* pEnd, T_Qor_HString hTransactionId,
                                 T_Qor_Int32* piIndex) {
  if (!ValidRange(pText, pEnd) || piIndex == nullptr) return QOR_MSRP_FAIL(fnSendParse, e_Qor_Status_NullPointer);
  if (hTransactionId == nullptr) return QOR_MSRP_FAIL(fnSendParse, e_Qor_Status_InvalidHandle);
  const size_t at = FindEndLineIn(std::string_view(pText, static_cast<size_t>(pEnd - pText)),
                                  TextOf(hTransactionId));
  *piIndex = at == std::string_view::npos || at > INT32_MAX ? -1 : static_cast<T_Qor_Int32>(at);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpSendParse(T_Qor_MsrpChunk* pChunk, const char* pText, const char* pEnd,
                               T_Qor_UInt32 uiMethod, T_Qor_Bool bEndLineInBuffer,
                               T_Qor_UInt64 uiSizeLimit, const char** ppNext) {
  if (!ValidRange(pText, pEnd) || ppNext == nullptr) return QOR_MSRP_FAIL(fnSendParse, e_Qor_Status_NullPointer);
  if (pChunk == nullptr) return QOR_MSRP_FAIL(fnSendParse, e_Qor_Status_InvalidHandle);
  *ppNext = nullptr;
  if (pChunk->pMessage == nullptr) QOR_MSRP_TRY(Qor_MsrpMessageCreate(&pChunk->pMessage), fnSendParse);
  T_Qor_MsrpMessage* m = pChunk->pMessage;
  Cursor c(pText, pEnd);
  const char* pNext = nullptr;
  QOR_MSRP_TRY(Qor_MsrpRequestLineCreate(m), fnSendParse);
  T_Qor_Status status = Qor_MsrpRequestLineParse(m->pRequestLine, pText, pEnd, uiMethod, &pNext);
  if (Qor_IsFailure(status)) {
    Answer(pChunk, 400);
    return QOR_MSRP_FAIL(fnSendParse, status);  // without its id the message has no known end
  }
  c.Skip(static_cast<size_t>(pNext - pText));
  QOR_MSRP_TRY(Qor_MsrpHeadersCreate(&m->pHeaders), fnSendParse);
  status = Qor_MsrpHeadersParse(pChunk, m->pHeaders, c.Position(), pEnd, &pNext);
  if (Qor_IsSuccess(status)) {
    c.Skip(static_cast<size_t>(pNext - c.Position()));
    if (m->pHeaders->hMessageId == nullptr) Answer(pChunk, 400);
    CheckAnnouncedRange(pChunk, uiSizeLimit);
    if (!c.StartsWith(kEndLineDashes)) {
      QOR_MSRP_TRY(Qor_MsrpContentInfoCreate(&m->pContentInfo), fnSendParse);
      m->bHasContent = 1;
      status = ReadMimePart(pChunk, c, bEndLineInBuffer != 0, uiSizeLimit);
    }
  }
  if (Qor_IsFailure(status)) {
    // Unreadable inside: answered 400, and the reading goes on at its end line.
    Answer(pChunk, 400);
    const size_t at = FindEndLineIn(c.rest, TransactionIdOf(pChunk));
    if (bEndLineInBuffer == 0 || at == std::string_view::npos) return QOR_MSRP_FAIL(fnSendParse, status);
    c.Skip(at + kCrLf.size());
  }
  QOR_MSRP_TRY(ReadEndLine(&m->pEndLine, c, bEndLineInBuffer != 0, ppNext, fnSendParse), fnSendParse);
  if (bEndLineInBuffer != 0) {
    CheckPiece(pChunk);
    DropEmptyContent(pChunk);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpBodyContinue(T_Qor_MsrpChunk* pChunk, const char* pText, const char* pEnd,
                                  T_Qor_Bool bEndLineInBuffer, T_Qor_UInt64 uiSizeLimit,
                                  const char** ppNext) {
  if (!ValidRange(pText, pEnd) || ppNext == nullptr) return QOR_MSRP_FAIL(fnBodyContinue, e_Qor_Status_NullPointer);
  if (pChunk == nullptr || pChunk->pMessage == nullptr || pChunk->pMessage->pEndLine == nullptr) {
    return QOR_MSRP_FAIL(fnBodyContinue, e_Qor_Status_InvalidHandle);
  }
  T_Qor_MsrpMessage* m = pChunk->pMessage;
  if (m->pContentInfo == nullptr) {
    QOR_MSRP_TRY(Qor_MsrpContentInfoCreate(&m->pContentInfo), fnBodyContinue);
    m->bHasContent = 1;
  }
  Cursor c(pText, pEnd);
  QOR_MSRP_TRY(ReadBody(pChunk, c, bEndLineInBuffer != 0, uiSizeLimit, fnBodyContinue), fnBodyContinue);
  Qor_MsrpEndLineDestroy(&m->pEndLine);
  QOR_MSRP_TRY(ReadEndLine(&m->pEndLine, c, bEndLineInBuffer != 0, ppNext, fnBodyContinue),
               fnBodyContinue);
  if (bEndLineInBuffer != 0) {
    CheckPiece(pChunk);
    DropEmptyContent(pChunk);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpReportParse(T_Qor_MsrpReport* pReport, const char* pText, const char* pEnd,
                                 const char** ppNext) {
  if (!ValidRange(pText, pEnd) || ppNext == nullptr) return QOR_MSRP_FAIL(fnReportParse, e_Qor_Status_NullPointer);
  if (pReport == nullptr || pReport->pMessage == nullptr) {
    return QOR_MSRP_FAIL(fnReportParse, e_Qor_Status_InvalidHandle);
  }
  T_Qor_MsrpMessage* m = pReport->pMessage;
  const char* pNext = nullptr;
  QOR_MSRP_TRY(Qor_MsrpRequestLineCreate(m), fnReportParse);
  QOR_MSRP_TRY(Qor_MsrpRequestLineParse(m->pRequestLine, pText, pEnd, e_Qor_MsrpMethod_Report, &pNext),
               fnReportParse);
  Cursor c(pNext, pEnd);
  return ReadHeadersAndEnd(&m->pHeaders, &m->pEndLine, c, ppNext, fnReportParse);
}

T_Qor_Status Qor_MsrpResponseParse(T_Qor_MsrpResponse* pResponse, const char* pText,
                                   const char* pEnd, const char** ppNext) {
  if (!ValidRange(pText, pEnd) || ppNext == nullptr) return QOR_MSRP_FAIL(fnResponseParse, e_Qor_Status_NullPointer);
  if (pResponse == nullptr) return QOR_MSRP_FAIL(fnResponseParse, e_Qor_Status_InvalidHandle);
  const char* pNext = nullptr;
  QOR_MSRP_TRY(Qor_MsrpResponseLineCreate(pResponse), fnResponseParse);
  QOR_MSRP_TRY(Qor_MsrpResponseLineParse(pResponse->pResponseLine, pText, pEnd, &pNext),
               fnResponseParse);
  Cursor c(pNext, pEnd);
  return ReadHeadersAndEnd(&pResponse->pHeaders, &pResponse->pEndLine, c, ppNext, fnResponseParse);
}
