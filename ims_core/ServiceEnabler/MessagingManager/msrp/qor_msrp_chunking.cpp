// Cutting an outgoing message into SEND chunks: Message-IDs, transaction
// ids that cannot be mistaken for an end line in the body, Byte-Ranges and
// continuation flags. Each chunk keeps its own copy of its piece, so the
// owner's content may go as soon as the call returns and a chunk's memory
// goes with the chunk.
#include <algorithm>
#include <array>
#include <string>

#include "qor_msrp_private.h"

using namespace qor_msrp;

namespace {

T_Qor_Status CopyFields(T_Qor_Vector hSource, T_Qor_Vector* phCopy) {
  if (hSource == nullptr) return e_Qor_Status_Success;
  QOR_MSRP_TRY(Qor_VectorCreate(phCopy), fnChunking);
  return CopyList(hSource, *phCopy, Qor_MsrpHeaderFieldCopy, Qor_MsrpHeaderFieldDestroy);
}

// The chunk's own content: the owner's MIME headers and the piece's bytes.
T_Qor_Status CopyPiece(const T_Qor_MsrpContentInfo* pSource, T_Qor_UInt64 uiOffset, T_Qor_UInt32 uiCount,
                       T_Qor_MsrpMessage* pMessage) {
  QOR_MSRP_TRY(Qor_MsrpContentInfoCreate(&pMessage->pContentInfo), fnChunking);
  pMessage->bHasContent = 1;
  T_Qor_MsrpContentInfo* p = pMessage->pContentInfo;
  QOR_MSRP_TRY(CopyText(pSource->hContentId, &p->hContentId), fnChunking);
  QOR_MSRP_TRY(CopyText(pSource->hContentDescription, &p->hContentDescription), fnChunking);
  QOR_MSRP_TRY(CopyText(pSource->hContentDisposition, &p->hContentDisposition), fnChunking);
  QOR_MSRP_TRY(CopyFields(pSource->hContentHeaders, &p->hContentHeaders), fnChunking);
  if (pSource->pContent == nullptr) return e_Qor_Status_Success;
  QOR_MSRP_TRY(CopyText(pSource->pContent->hContentType, &p->pContent->hContentType), fnChunking);
  if (uiCount == 0) return e_Qor_Status_Success;
  QOR_MSRP_TRY(Qor_MsrpContentSetData(p->pContent, pSource->pContent->pData + uiOffset, uiCount), fnChunking);
  return e_Qor_Status_Success;
}

T_Qor_Status RenewTransactionId(std::string_view body, T_Qor_HString hId);

// A fresh transaction id whose end line does not occur in the body piece.
T_Qor_Status NewTransactionId(std::string_view body, T_Qor_HString* phId) {
  QOR_MSRP_TRY(Qor_StringCreateNullString(phId), fnChunking);
  return RenewTransactionId(body, *phId);
}

std::string_view BodyOf(const T_Qor_MsrpContentInfo* pInfo) {
  const T_Qor_MsrpContent* pContent = pInfo != nullptr ? pInfo->pContent : nullptr;
  return pContent != nullptr && pContent->pData != nullptr && pContent->uiLength != 0
             ? std::string_view(reinterpret_cast<const char*>(pContent->pData), pContent->uiLength)
             : std::string_view();
}

T_Qor_Status SetNumber(T_Qor_Int64 value, T_Qor_HString* phText) {
  char digits[20];
  T_Qor_UInt32 length = 0;
  if (value < 0) return SetText("*", phText);
  Qor_MsrpUtilFormatUnsigned(static_cast<T_Qor_UInt64>(value), digits, &length);
  return SetText(std::string_view(digits, length), phText);
}

struct Piece {
  T_Qor_UInt64 offset;  // within the content handed in
  T_Qor_UInt32 count;
  char flag;
};

T_Qor_Status FillChunk(T_Qor_MsrpTransfer* pTransfer, const T_Qor_MsrpContentInfo* pContent,
                       const T_Qor_MsrpPath* pTo, const T_Qor_MsrpPath* pFrom, T_Qor_Int32 iSuccessReport,
                       T_Qor_Int32 iFailureReport, const Piece& piece, T_Qor_MsrpChunk* pChunk) {
  QOR_MSRP_TRY(Qor_MsrpMessageCreate(&pChunk->pMessage), fnChunking);
  T_Qor_MsrpMessage* m = pChunk->pMessage;
  QOR_MSRP_TRY(Qor_MsrpHeadersCreate(&m->pHeaders), fnChunking);
  if (pContent != nullptr) QOR_MSRP_TRY(CopyPiece(pContent, piece.offset, piece.count, m), fnChunking);
  QOR_MSRP_TRY(Qor_MsrpRequestLineCreate(m), fnChunking);
  QOR_MSRP_TRY(NewTransactionId(BodyOf(m->pContentInfo), &m->pRequestLine->hTransactionId), fnChunking);
  T_Qor_MsrpHeaders* h = m->pHeaders;
  if (pTo != nullptr) QOR_MSRP_TRY(Qor_MsrpPathCopy(pTo, &h->pToPath), fnChunking);
  if (pFrom != nullptr) QOR_MSRP_TRY(Qor_MsrpPathCopy(pFrom, &h->pFromPath), fnChunking);
  QOR_MSRP_TRY(CopyText(pTransfer->hMessageId, &h->hMessageId), fnChunking);
  h->iSuccessReport = iSuccessReport;
  h->iFailureReport = iFailureReport;
  QOR_MSRP_TRY(Qor_MsrpByteRangeCreate(&h->pByteRange), fnChunking);
  pChunk->uiRangeStart = pTransfer->uiBuilt + 1;
  pChunk->bHasBody = piece.count != 0 ? 1 : 0;
  QOR_MSRP_TRY(SetNumber(static_cast<T_Qor_Int64>(pChunk->uiRangeStart), &h->pByteRange->hStart), fnChunking);
  QOR_MSRP_TRY(SetNumber(static_cast<T_Qor_Int64>(pTransfer->uiBuilt + piece.count), &h->pByteRange->hEnd),
               fnChunking);
  QOR_MSRP_TRY(SetNumber(pTransfer->iTotalSize, &h->pByteRange->hTotal), fnChunking);
  QOR_MSRP_TRY(Qor_MsrpEndLineCreate(&m->pEndLine), fnChunking);
  QOR_MSRP_TRY(CopyText(m->pRequestLine->hTransactionId, &m->pEndLine->hTransactionId), fnChunking);
  m->pEndLine->ucFlag = static_cast<T_Qor_UInt8>(piece.flag);
  return e_Qor_Status_Success;
}

// An answered chunk's record taken off *ppSpare (null when none is left),
// or a new one.
T_Qor_Status TakeChunkRecord(T_Qor_MsrpChunk** ppSpare, T_Qor_MsrpChunk** ppChunk) {
  if (ppSpare == nullptr || *ppSpare == nullptr) return Qor_MsrpChunkCreate(ppChunk);
  *ppChunk = *ppSpare;
  *ppSpare = (*ppChunk)->pNext;
  (*ppChunk)->pNext = nullptr;
  return e_Qor_Status_Success;
}

// The pieces the content is cut into, each made a chunk by fill and linked
// after the transfer's chunks in order; their records taken from *ppSpare
// while it has any.
template <typename Fill>
T_Qor_Status CutPieces(T_Qor_MsrpTransfer* pTransfer, const T_Qor_MsrpContentInfo* pContent,
                       T_Qor_MsrpChunk** ppSpare, T_Qor_UInt32 uiChunkSize, Fill fill) {
  if (pTransfer == nullptr) return QOR_MSRP_FAIL(fnChunking, e_Qor_Status_InvalidHandle);
  const T_Qor_MsrpContent* pData = pContent != nullptr ? pContent->pContent : nullptr;
  const T_Qor_UInt32 length = pData != nullptr && pData->pData != nullptr ? pData->uiLength : 0;
  const bool pieceMode = pContent != nullptr && pContent->bPieceMode != 0;
  const bool last = !pieceMode || pContent->bLastPiece != 0;
  // A piece that is not the last would lose its tail past its last whole chunk.
  if (!last && length % kQorMsrpChunkSize != 0) return QOR_MSRP_FAIL(fnChunking, e_Qor_Status_IllegalArgument);
  if (!last && length == 0) return e_Qor_Status_Success;
  pTransfer->iTotalSize = last ? static_cast<T_Qor_Int64>(pTransfer->uiBuilt + length) : -1;
  // The chunks still unanswered stand before the new ones: found once, not once per new chunk.
  T_Qor_MsrpChunk** ppLast = &pTransfer->pChunks;
  while (*ppLast != nullptr) ppLast = &(*ppLast)->pNext;
  T_Qor_UInt32 remaining = length;
  do {
    const T_Qor_UInt32 count = pieceMode && remaining > uiChunkSize ? uiChunkSize : remaining;
    const char flag = last && count == remaining ? '$' : '+';
    T_Qor_MsrpChunk* pChunk = nullptr;
    QOR_MSRP_TRY(TakeChunkRecord(ppSpare, &pChunk), fnChunking);
    const Piece piece = {length - remaining, count, flag};
    T_Qor_Status status = fill(piece, pChunk);
    if (Qor_IsFailure(status)) {
      Qor_MsrpChunkDestroy(&pChunk);
      return QOR_MSRP_FAIL(fnChunking, status);
    }
    *ppLast = pChunk;
    ppLast = &pChunk->pNext;
    pTransfer->uiBuilt += count;
    pTransfer->iEndFlag = flag;
    remaining -= count;
  } while (remaining > 0);
  return e_Qor_Status_Success;
}

constexpr size_t kUsualHeaders = 256;  // bytes of a chunk's lines besides its paths, as a rule

// A written chunk's lines, kept from an answered chunk's record: only its
// first and end lines, each with a text of its own that a new id is
// written over in place.
bool HasLinesOnly(const T_Qor_MsrpChunk* c) {
  const T_Qor_MsrpMessage* m = c->pMessage;
  return m != nullptr && m->pRequestLine != nullptr && m->pRequestLine->hTransactionId != nullptr &&
         m->pEndLine != nullptr && m->pEndLine->hTransactionId != nullptr && m->pHeaders == nullptr &&
         m->pContentInfo == nullptr && c->pResponse == nullptr;
}

// A fresh transaction id whose end line does not occur in the body piece, as text.
T_Qor_Status NewIdText(std::string_view body, char (&id)[kQorMsrpIdentLength]) {
  // Most bodies hold no dashes at all: then no id can clash.
  const bool bDashes = body.find(kEndLineDashes) != std::string_view::npos;
  std::string endLine;
  do {
    QOR_MSRP_TRY(GenerateIdentText(id, kQorMsrpIdentLength), fnChunking);
    if (bDashes) endLine.assign(kEndLineDashes).append(id, kQorMsrpIdentLength);
  } while (bDashes && body.find(endLine) != std::string_view::npos);
  return e_Qor_Status_Success;
}

// A fresh transaction id for the body piece in the first line's text, kept when it has one.
T_Qor_Status RenewTransactionId(std::string_view body, T_Qor_HString hId) {
  char id[kQorMsrpIdentLength];
  QOR_MSRP_TRY(NewIdText(body, id), fnChunking);
  return Qor_StringAssignBytes(hId, id, kQorMsrpIdentLength);
}

// A written chunk's record: its first and end lines, and where its range
// starts. An answered chunk's record goes round again: building some
// seven records and texts per chunk and freeing them once answered was a
// third of a sender's time. The id is made as text and put into both
// lines' texts from it, not read back out of the first.
T_Qor_Status FillLines(const T_Qor_MsrpTransfer* pTransfer, std::string_view piece, const Piece& p,
                       T_Qor_MsrpChunk* pChunk, char (&id)[kQorMsrpIdentLength]) {
  if (pChunk->pMessage != nullptr && !HasLinesOnly(pChunk)) Qor_MsrpMessageRelease(&pChunk->pMessage);
  if (pChunk->pMessage == nullptr) {
    QOR_MSRP_TRY(Qor_MsrpMessageCreate(&pChunk->pMessage), fnChunking);
    QOR_MSRP_TRY(Qor_MsrpRequestLineCreate(pChunk->pMessage), fnChunking);
    QOR_MSRP_TRY(Qor_StringCreateNullString(&pChunk->pMessage->pRequestLine->hTransactionId), fnChunking);
    QOR_MSRP_TRY(Qor_MsrpEndLineCreate(&pChunk->pMessage->pEndLine), fnChunking);
    QOR_MSRP_TRY(Qor_StringCreateNullString(&pChunk->pMessage->pEndLine->hTransactionId), fnChunking);
  }
  T_Qor_MsrpMessage* m = pChunk->pMessage;
  QOR_MSRP_TRY(NewIdText(piece, id), fnChunking);
  QOR_MSRP_TRY(Qor_StringAssignBytes(m->pRequestLine->hTransactionId, id, kQorMsrpIdentLength), fnChunking);
  QOR_MSRP_TRY(Qor_StringAssignBytes(m->pEndLine->hTransactionId, id, kQorMsrpIdentLength), fnChunking);
  pChunk->uiAnswerStatus = 200;
  m->pEndLine->ucFlag = static_cast<T_Qor_UInt8>(p.flag);
  pChunk->uiRangeStart = pTransfer->uiBuilt + 1;
  pChunk->bHasBody = p.count != 0 ? 1 : 0;
  return e_Qor_Status_Success;
}

// "Byte-Range: start-end/total" CR LF as the headers' writer puts it, "*" for a total not known yet.
void AppendRange(RawBytes* pOut, T_Qor_UInt64 uiStart, T_Qor_UInt64 uiEnd, T_Qor_Int64 iTotal) {
  char digits[20];
  T_Qor_UInt32 length = 0;
  const auto number = [&](T_Qor_UInt64 value) {
    Qor_MsrpUtilFormatUnsigned(value, digits, &length);
    pOut->append(digits, length);
  };
  pOut->append("Byte-Range: ");
  number(uiStart);
  pOut->append("-");
  number(uiEnd);
  pOut->append("/");
  if (iTotal < 0) {
    pOut->append("*");
  } else {
    number(static_cast<T_Qor_UInt64>(iTotal));
  }
  pOut->append(kCrLf);
}

// The MIME part of a SEND up to where its piece goes, and the texts it was
// written from (each with whether it is set): the next cut on the thread
// that reads the same texts puts the same lines, without writing them anew
// from the records (most of what a message sent whole cost besides its
// body's copy). Further content headers are written every time.
class MimeLines {
 public:
  T_Qor_Status For(const T_Qor_MsrpContentInfo* pContent, std::string_view body, std::string_view* pLines) {
    const bool bSame = Read(pContent, body) && m_key == m_read;
    if (!bSame) {
      m_lines.clear();
      m_key.bKnown = false;
      QOR_MSRP_TRY(Write(pContent, body), fnChunking);
      std::swap(m_key, m_read);
    }
    *pLines = m_lines;
    return e_Qor_Status_Success;
  }

 private:
  struct Key {
    std::array<std::string, 4> texts;  // Content-ID, Content-Description, Content-Disposition, Content-Type
    std::array<bool, 4> set{};
    bool bBody = false;
    bool bKnown = false;
    bool operator==(const Key& other) const {
      return bKnown && other.bKnown && bBody == other.bBody && set == other.set && texts == other.texts;
    }
  };
  // The key of the content's MIME part; false when it has lines no key holds.
  bool Read(const T_Qor_MsrpContentInfo* p, std::string_view body) {
    T_Qor_UInt32 fields = 0;
    if (p == nullptr || p->pContent == nullptr) return false;
    if (p->hContentHeaders != nullptr) Qor_VectorGetSize(p->hContentHeaders, &fields);
    const T_Qor_HString texts[4] = {p->hContentId, p->hContentDescription, p->hContentDisposition,
                                    p->pContent->hContentType};
    for (size_t i = 0; i < 4; i++) {
      m_read.set[i] = texts[i] != nullptr;
      TextIn(texts[i], &m_read.texts[i]);
    }
    m_read.bBody = !body.empty();
    m_read.bKnown = fields == 0;
    return m_read.bKnown;
  }
  // The MIME part of an empty piece, cut before that piece's (empty) bytes
  // and CR LF: each chunk puts its own piece there.
  T_Qor_Status Write(const T_Qor_MsrpContentInfo* pContent, std::string_view body) {
    if (pContent == nullptr) return e_Qor_Status_Success;
    QOR_MSRP_TRY(AppendWire(&m_lines, kUsualHeaders, [pContent](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
                   return Qor_MsrpContentHeadersWrite(pContent, 0, 0, b, n, l);
                 }),
                 fnChunking);
    if (!body.empty()) m_lines.resize(m_lines.size() - kCrLf.size());
    return e_Qor_Status_Success;
  }

  Key m_key, m_read;
  std::string m_lines;
};

// The Success-Report and Failure-Report lines of the modes, as the headers'
// writer puts them; kept for the modes last asked for.
class ReportLines {
 public:
  T_Qor_Status For(T_Qor_Int32 iSuccessReport, T_Qor_Int32 iFailureReport, std::string_view* pLines) {
    if (!m_bKnown || iSuccessReport != m_iSuccess || iFailureReport != m_iFailure) {
      T_Qor_MsrpHeaders modes = {};
      modes.iSuccessReport = iSuccessReport;
      modes.iFailureReport = iFailureReport;
      m_lines.clear();
      m_bKnown = false;
      QOR_MSRP_TRY(AppendWire(&m_lines, kUsualHeaders, [&modes](char* b, T_Qor_UInt32 n, T_Qor_UInt32* l) {
                     return Qor_MsrpHeadersWrite(&modes, b, n, l);
                   }),
                   fnChunking);
      m_iSuccess = iSuccessReport;
      m_iFailure = iFailureReport;
      m_bKnown = true;
    }
    *pLines = m_lines;
    return e_Qor_Status_Success;
  }

 private:
  bool m_bKnown = false;
  T_Qor_Int32 m_iSuccess = 0, m_iFailure = 0;
  std::string m_lines;
};

// What every chunk of a cut shares: the path lines, the Message-ID, the
// report lines, and the MIME part up to where each chunk's piece goes.
struct SharedLines {
  std::string_view paths, messageId, reports, mime;
  bool bMessageId = false;
  bool bBody = false;  // the piece and its CR LF follow the MIME part
};

// The chunk's SEND, as Qor_MsrpChunkWrite writes the records
// Qor_MsrpTransferBuildChunks builds, appended to the cut's bytes.
void AppendSend(const T_Qor_MsrpTransfer* pTransfer, const SharedLines& shared, std::string_view body,
                const Piece& piece, const T_Qor_MsrpChunk* pChunk, std::string_view id, WrittenChunks* pWritten) {
  RawBytes& out = pWritten->bytes;
  out.append("MSRP ").append(id).append(" SEND").append(kCrLf);
  out.append(shared.paths);
  if (shared.bMessageId) out.append("Message-ID: ").append(shared.messageId).append(kCrLf);
  out.append(shared.reports);
  AppendRange(&out, pChunk->uiRangeStart, pTransfer->uiBuilt + piece.count, pTransfer->iTotalSize);
  out.append(shared.mime);
  if (shared.bBody) out.append(body.substr(piece.offset, piece.count)).append(kCrLf);
  out.append(kEndLineDashes).append(id).push_back(static_cast<char>(pChunk->pMessage->pEndLine->ucFlag));
  out.append(kCrLf);
  pWritten->ends.push_back(out.size());
}

}  // namespace

T_Qor_Status Qor_MsrpMessageIdCreate(T_Qor_UInt64 uiLength, T_Qor_HString* phMessageId) {
  if (phMessageId == nullptr) return QOR_MSRP_FAIL(fnChunking, e_Qor_Status_NullPointer);
  // RFC 4975 section 9: the whole Message-ID is one ident of at most 32
  // characters, so the length's digits take their room from the random part.
  // Made as text and turned into a string once: every message sent whole
  // makes one.
  char digits[20];
  T_Qor_UInt32 count = 0;
  Qor_MsrpUtilFormatUnsigned(uiLength, digits, &count);
  const T_Qor_UInt32 room = kQorMsrpMaxIdentLength - 1 - count;
  const T_Qor_UInt32 random = room < kQorMsrpIdentLength ? room : kQorMsrpIdentLength;
  char id[kQorMsrpMaxIdentLength];
  QOR_MSRP_TRY(GenerateIdentText(id, random), fnChunking);
  id[random] = '%';
  std::copy(digits, digits + count, id + random + 1);
  T_Qor_HString hId = nullptr;
  QOR_MSRP_TRY(SetText(std::string_view(id, random + 1 + count), &hId), fnChunking);
  *phMessageId = hId;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpTransferBuildChunks(T_Qor_MsrpTransfer* pTransfer,
                                         const T_Qor_MsrpContentInfo* pContent,
                                         const T_Qor_MsrpPath* pToPath, const T_Qor_MsrpPath* pFromPath,
                                         T_Qor_Int32 iSuccessReport, T_Qor_Int32 iFailureReport) {
  return CutPieces(pTransfer, pContent, nullptr, kQorMsrpChunkSize, [&](const Piece& piece, T_Qor_MsrpChunk* pChunk) {
    return FillChunk(pTransfer, pContent, pToPath, pFromPath, iSuccessReport, iFailureReport, piece, pChunk);
  });
}

T_Qor_Status qor_msrp::BuildWrittenChunks(T_Qor_MsrpTransfer* pTransfer, const T_Qor_MsrpContentInfo* pContent,
                                          std::string_view pathLines, T_Qor_Int32 iSuccessReport,
                                          T_Qor_Int32 iFailureReport, T_Qor_MsrpChunk** ppSpare,
                                          WrittenChunks* pWritten, T_Qor_UInt32 uiChunkSize) {
  if (pTransfer == nullptr || pWritten == nullptr) return QOR_MSRP_FAIL(fnChunking, e_Qor_Status_InvalidHandle);
  if (uiChunkSize == 0) return QOR_MSRP_FAIL(fnChunking, e_Qor_Status_IllegalArgument);
  // The header lines every chunk of the cut shares, written once: those of
  // a chunk's own records but its Byte-Range. The texts' rooms stay with
  // the thread for its next cut: a message sent whole is one cut.
  const std::string_view body = BodyOf(pContent);
  thread_local MimeLines mime;
  thread_local ReportLines reports;
  thread_local std::string messageId;
  SharedLines lines;
  lines.paths = pathLines;
  lines.messageId = TextIn(pTransfer->hMessageId, &messageId);
  lines.bMessageId = pTransfer->hMessageId != nullptr;
  QOR_MSRP_TRY(reports.For(iSuccessReport, iFailureReport, &lines.reports), fnChunking);
  if (pContent != nullptr) QOR_MSRP_TRY(mime.For(pContent, body, &lines.mime), fnChunking);
  lines.bBody = !body.empty();
  const size_t sharedSize = lines.paths.size() + lines.messageId.size() + lines.reports.size() + lines.mime.size();
  const size_t chunks = pContent != nullptr && pContent->bPieceMode != 0 ? body.size() / uiChunkSize + 1 : 1;
  pWritten->bytes.reserve(pWritten->bytes.size() + body.size() + (sharedSize + kUsualHeaders) * chunks);
  char id[kQorMsrpIdentLength];
  pWritten->ends.reserve(pWritten->ends.size() + chunks);
  return CutPieces(pTransfer, pContent, ppSpare, uiChunkSize, [&](const Piece& piece, T_Qor_MsrpChunk* pChunk) -> T_Qor_Status {
    QOR_MSRP_TRY(FillLines(pTransfer, body.substr(piece.offset, piece.count), piece, pChunk, id), fnChunking);
    AppendSend(pTransfer, lines, body, piece, pChunk, std::string_view(id, kQorMsrpIdentLength), pWritten);
    return e_Qor_Status_Success;
  });
}

T_Qor_Status Qor_MsrpChunkWrite(const T_Qor_MsrpChunk* pChunk, char* pBuffer, T_Qor_UInt32 uiCapacity,
                                T_Qor_UInt32* puiLength) {
  if (pChunk == nullptr || pChunk->pMessage == nullptr) return QOR_MSRP_FAIL(fnChunking, e_Qor_Status_InvalidHandle);
  const T_Qor_MsrpContentInfo* pInfo = pChunk->pMessage->pContentInfo;
  const T_Qor_UInt32 count = pInfo != nullptr && pInfo->pContent != nullptr ? pInfo->pContent->uiLength : 0;
  return Qor_MsrpRequestWrite(pChunk->pMessage, 0, count, pBuffer, uiCapacity, puiLength);
}
