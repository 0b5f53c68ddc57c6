// The answer to a received request: which status it earns and the
// response that carries it (RFC 4975 §7.2, §7.3, §8.6).
#include <string>

#include "qor_msrp_private.h"

using namespace qor_msrp;

namespace {

// RFC 4975 §6.1: scheme and host compare without case, the session id exactly.
bool SameUrl(const T_Qor_MsrpUrl* a, const T_Qor_MsrpUrl* b) {
  return a->uiScheme == b->uiScheme && EqualsNoCase(TextOf(a->hHost), TextOf(b->hHost)) &&
         a->iPort == b->iPort && TextOf(a->hSessionId) == TextOf(b->hSessionId) &&
         a->uiTransport == b->uiTransport;
}

// Order counts: hop i is compared with hop i, so the same URLs in another order are a different
// path. Two empty paths are equal.
bool SamePath(const T_Qor_MsrpPath* a, const T_Qor_MsrpPath* b) {
  T_Qor_UInt32 countA = 0, countB = 0;
  Qor_VectorGetSize(a->hUrls, &countA);
  Qor_VectorGetSize(b->hUrls, &countB);
  // The sizes must match before the loop, since one index then reads both vectors.
  if (countA != countB) return false;
  for (T_Qor_UInt32 i = 0; i < countA; i++) {
    T_Qor_VectorItem itemA = nullptr, itemB = nullptr;
    Qor_VectorGetItemAt(a->hUrls, i, &itemA);
    Qor_VectorGetItemAt(b->hUrls, i, &itemB);
    if (!SameUrl(static_cast<const T_Qor_MsrpUrl*>(itemA), static_cast<const T_Qor_MsrpUrl*>(itemB))) return false;
  }
  return true;
}

// Compares session ids alone, not host, port or transport. If either path yields no URL the
// request counts as not ours, which FirstBrokenRule turns into 481.
bool ForThisSession(const T_Qor_MsrpHeaders* h, const T_Qor_MsrpAnswerRules* pRules) {
  const T_Qor_MsrpUrl* pTo = UrlAt(h->pToPath, false);
  const T_Qor_MsrpUrl* pOurs = UrlAt(pRules->pLocalPath, true);
  return pTo != nullptr && pOurs != nullptr && SameText(pTo->hSessionId, pOurs->hSessionId);
}

// Looks only at whether the three texts are present, not at their values, so a total of "*" passes
// like a number.
bool HasWholeRange(const T_Qor_MsrpHeaders* h) {
  const T_Qor_MsrpByteRange* r = h->pByteRange;
  return r != nullptr && r->hStart != nullptr && r->hEnd != nullptr && r->hTotal != nullptr;
}

// The order of the checks decides the answer when several rules are broken: a request with an
// unsupported method and no Message-ID gets 400, not 501. Moving a check changes what the peer
// sees.
T_Qor_UInt32 FirstBrokenRule(const T_Qor_MsrpMessage* m, const T_Qor_MsrpTransfer* pTransfer,
                             const T_Qor_MsrpAnswerRules* pRules) {
  const T_Qor_MsrpHeaders* h = m->pHeaders;
  // Must stay first, because the checks below read these headers without testing them for null
  // again.
  if (h == nullptr || h->pToPath == nullptr || h->pFromPath == nullptr || h->hMessageId == nullptr) return 400;
  if (!ForThisSession(h, pRules)) return 481;
  // Only the peer the session was negotiated with may bind the connection
  // (RFC 4975 §14.5); the session id alone is not proof of that.
  if (pRules->bFirstRequest != 0 && (pRules->pRemotePath == nullptr || !SamePath(h->pFromPath, pRules->pRemotePath))) {
    // With no known remote path the first request is refused too. On later requests the From-Path
    // is not compared at all.
    return 403;
  }
  // A message without an end line gets flag 0 and so is not treated as a chunk with more to
  // follow.
  const T_Qor_UInt8 flag = m->pEndLine != nullptr ? m->pEndLine->ucFlag : 0;
  // '+' says more chunks follow, so the piece needs a range to be placed by. A range that is sent
  // must be whole whatever the flag is: start and end without a total is a 400.
  if ((flag == '+' && h->pByteRange == nullptr) || (h->pByteRange != nullptr && !HasWholeRange(h))) return 400;
  const T_Qor_MsrpContent* c = m->pContentInfo != nullptr ? m->pContentInfo->pContent : nullptr;
  // An empty body needs no Content-Type; one byte of body does.
  if (c != nullptr && c->uiLength != 0 && c->hContentType == nullptr) return 400;
  if (m->pRequestLine == nullptr || m->pRequestLine->uiMethod != e_Qor_MsrpMethod_Send) return 501;
  // Starts as accepted so that a request without a Content-Type, such as an empty SEND, is not
  // answered with 415.
  T_Qor_Bool accepted = 1;
  if (c != nullptr && c->hContentType != nullptr) {
    Qor_MsrpContentTypeAccepted(pRules->phAcceptTypes, pRules->uiAcceptTypeCount, c->hContentType, &accepted);
  }
  if (accepted == 0) return 415;
  // Each chunk must ask for the same reports as the transfer it belongs to. Without a transfer
  // there is nothing to compare with, and the check is skipped.
  if (pTransfer != nullptr &&
      (pTransfer->iSuccessReport != h->iSuccessReport || pTransfer->iFailureReport != h->iFailureReport)) {
    return 400;
  }
  return 200;
}

}  // namespace

T_Qor_Status Qor_MsrpContentTypeAccepted(const T_Qor_HString* phAcceptTypes, T_Qor_UInt32 uiCount,
                                         T_Qor_HString hContentType, T_Qor_Bool* pbAccepted) {
  if (pbAccepted == nullptr) return QOR_MSRP_FAIL(fnAnswer, e_Qor_Status_NullPointer);
  // A null list is fine with a count of 0. The call then succeeds and accepts nothing.
  if (hContentType == nullptr || (phAcceptTypes == nullptr && uiCount != 0)) {
    return QOR_MSRP_FAIL(fnAnswer, e_Qor_Status_InvalidHandle);
  }
  *pbAccepted = 0;
  // Rooms kept by the thread: every received chunk's type is looked at.
  thread_local std::string typeRoom, entryRoom;
  std::string_view type = TextIn(hContentType, &typeRoom);
  // Parameters play no part in the match. Without a ';' find gives npos and substr keeps the whole
  // text; the loop below drops spaces left before the ';'.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  const std::string_view major = type.substr(0, type.find('/'));
  for (T_Qor_UInt32 i = 0; i < uiCount && *pbAccepted == 0; i++) {
    const std::string_view entry = TextIn(phAcceptTypes[i], &entryRoom);
    const bool anyOfMajor = entry.size() == major.size() + 2 && StartsWithNoCase(entry, major) &&
                            entry.substr(major.size()) == "/*";
    if (entry == "*" || EqualsNoCase(entry, type) || anyOfMajor) *pbAccepted = 1;
  }
  return e_Qor_Status_Success;
}

// A status other than 200 already on the chunk stands, and the rules are not consulted. pTransfer
// may be null; a null message is an error even when the chunk has its status.
T_Qor_Status Qor_MsrpAnswerCode(const T_Qor_MsrpChunk* pChunk, const T_Qor_MsrpTransfer* pTransfer,
                                const T_Qor_MsrpAnswerRules* pRules, T_Qor_UInt32* puiCode) {
  if (puiCode == nullptr) return QOR_MSRP_FAIL(fnAnswer, e_Qor_Status_NullPointer);
  if (pChunk == nullptr || pChunk->pMessage == nullptr || pRules == nullptr) {
    return QOR_MSRP_FAIL(fnAnswer, e_Qor_Status_InvalidHandle);
  }
  *puiCode = pChunk->uiAnswerStatus != 200 ? pChunk->uiAnswerStatus
                                           : FirstBrokenRule(pChunk->pMessage, pTransfer, pRules);
  return e_Qor_Status_Success;
}

namespace {

// From-Path our own path; To-Path the previous hop (the first URL of the
// request's From-Path) for a response (RFC 4975 §7.2), the request's whole
// From-Path, back to its sender, for a REPORT (§7.1.2).
T_Qor_Status SetAnswerPaths(const T_Qor_MsrpHeaders* pRequest, const T_Qor_MsrpPath* pLocalPath, bool bReport,
                            T_Qor_MsrpHeaders* pHeaders) {
  // Stays null when the request has no headers or no From-Path URL. A response is then built
  // without a To-Path, while a REPORT fails.
  const T_Qor_MsrpUrl* pPrevious = pRequest != nullptr ? UrlAt(pRequest->pFromPath, false) : nullptr;
  // A REPORT goes back along the request's From-Path: without one it has
  // nowhere to go.
  if (bReport && pPrevious == nullptr) return QOR_MSRP_FAIL(fnAnswer, e_Qor_Status_InvalidParameter);
  if (bReport) {
    QOR_MSRP_TRY(Qor_MsrpPathCopy(pRequest->pFromPath, &pHeaders->pToPath), fnAnswer);
  } else if (pPrevious != nullptr) {
    QOR_MSRP_TRY(Qor_MsrpPathCreate(&pHeaders->pToPath), fnAnswer);
    T_Qor_MsrpUrl* pTo = nullptr;
    QOR_MSRP_TRY(Qor_MsrpUrlCopy(pPrevious, &pTo), fnAnswer);
    // Until the vector has taken the copy it belongs to this function, so a failed add must
    // destroy it here. What already hangs on pHeaders is left to the caller's cleanup.
    const T_Qor_Status status = Qor_VectorAddItem(pHeaders->pToPath->hUrls, pTo);
    if (Qor_IsFailure(status)) {
      Qor_MsrpUrlDestroy(&pTo);
      return QOR_MSRP_FAIL(fnAnswer, status);
    }
  }
  if (pLocalPath != nullptr) QOR_MSRP_TRY(Qor_MsrpPathCopy(pLocalPath, &pHeaders->pFromPath), fnAnswer);
  return e_Qor_Status_Success;
}

// Expects a request line, which Qor_MsrpResponseBuild has checked. On failure the record stays
// half filled for that caller to destroy.
T_Qor_Status FillResponse(const T_Qor_MsrpMessage* pRequest, T_Qor_UInt16 usCode, const T_Qor_MsrpPath* pLocalPath,
                          T_Qor_MsrpResponse* r) {
  const T_Qor_MsrpHeaders* h = pRequest->pHeaders;
  QOR_MSRP_TRY(Qor_MsrpResponseLineCreate(r), fnAnswer);
  // The sender matches a response to its request by this id, so it is the request's own, here and
  // in the end line.
  QOR_MSRP_TRY(CopyText(pRequest->pRequestLine->hTransactionId, &r->pResponseLine->hTransactionId), fnAnswer);
  r->pResponseLine->uiStatusCode = usCode;
  QOR_MSRP_TRY(Qor_MsrpStatusText(usCode, &r->pResponseLine->hStatusText), fnAnswer);
  QOR_MSRP_TRY(Qor_MsrpHeadersCreate(&r->pHeaders), fnAnswer);
  QOR_MSRP_TRY(SetAnswerPaths(h, pLocalPath, false, r->pHeaders), fnAnswer);
  // The range is echoed as received, and left out if the request had none.
  if (h != nullptr && h->pByteRange != nullptr) QOR_MSRP_TRY(Qor_MsrpByteRangeCopy(h->pByteRange, &r->pHeaders->pByteRange), fnAnswer);
  QOR_MSRP_TRY(Qor_MsrpEndLineCreate(&r->pEndLine), fnAnswer);
  r->pEndLine->ucFlag = '$';
  return CopyText(pRequest->pRequestLine->hTransactionId, &r->pEndLine->hTransactionId);
}

T_Qor_Status SetNumberText(T_Qor_UInt64 value, T_Qor_HString* phText) {
  // Room for the largest 64-bit value, 18446744073709551615, which has 20 digits. The length marks
  // the end, so no terminator is counted.
  char digits[20];
  T_Qor_UInt32 length = 0;
  Qor_MsrpUtilFormatUnsigned(value, digits, &length);
  return SetText(std::string_view(digits, length), phText);
}

T_Qor_Status FillReport(const T_Qor_MsrpMessage* pRequest, const T_Qor_MsrpTransfer* pTransfer,
                        T_Qor_UInt32 uiStatus, T_Qor_UInt64 uiReceived, const T_Qor_MsrpPath* pLocalPath,
                        T_Qor_MsrpMessage* m) {
  QOR_MSRP_TRY(Qor_MsrpRequestLineCreate(m), fnAnswer);
  m->pRequestLine->uiMethod = e_Qor_MsrpMethod_Report;
  QOR_MSRP_TRY(Qor_StringCreateNullString(&m->pRequestLine->hTransactionId), fnAnswer);
  // A REPORT is a request in its own right and gets a fresh transaction id. The handle must exist
  // before this call, hence the empty string created first.
  QOR_MSRP_TRY(Qor_MsrpGenerateIdent(m->pRequestLine->hTransactionId, kQorMsrpIdentLength), fnAnswer);
  QOR_MSRP_TRY(Qor_MsrpHeadersCreate(&m->pHeaders), fnAnswer);
  T_Qor_MsrpHeaders* h = m->pHeaders;
  QOR_MSRP_TRY(SetAnswerPaths(pRequest->pHeaders, pLocalPath, true, h), fnAnswer);
  // The Message-ID ties the report to the reported message; it comes from the transfer, not from
  // the request at hand.
  QOR_MSRP_TRY(CopyText(pTransfer->hMessageId, &h->hMessageId), fnAnswer);
  QOR_MSRP_TRY(Qor_MsrpByteRangeCreate(&h->pByteRange), fnAnswer);
  QOR_MSRP_TRY(SetNumberText(1, &h->pByteRange->hStart), fnAnswer);
  QOR_MSRP_TRY(SetNumberText(uiReceived, &h->pByteRange->hEnd), fnAnswer);
  QOR_MSRP_TRY(pTransfer->iTotalSize < 0 ? SetText("*", &h->pByteRange->hTotal)
                                         : SetNumberText(static_cast<T_Qor_UInt64>(pTransfer->iTotalSize),
                                                         &h->pByteRange->hTotal),
               fnAnswer);
  QOR_MSRP_TRY(Qor_MsrpStatusCreate(&h->pStatus), fnAnswer);
  h->pStatus->uiCode = uiStatus;
  QOR_MSRP_TRY(Qor_MsrpStatusText(static_cast<T_Qor_UInt16>(uiStatus), &h->pStatus->hText), fnAnswer);
  QOR_MSRP_TRY(Qor_MsrpEndLineCreate(&m->pEndLine), fnAnswer);
  m->pEndLine->ucFlag = '$';
  // Repeats the id generated above, not the request's, as start and end line must agree.
  return CopyText(m->pRequestLine->hTransactionId, &m->pEndLine->hTransactionId);
}

}  // namespace

T_Qor_Status Qor_MsrpResponseBuild(const T_Qor_MsrpMessage* pRequest, T_Qor_UInt16 usCode,
                                   const T_Qor_MsrpPath* pLocalPath, T_Qor_MsrpResponse** ppResponse) {
  if (ppResponse == nullptr) return QOR_MSRP_FAIL(fnAnswer, e_Qor_Status_NullPointer);
  if (pRequest == nullptr || pRequest->pRequestLine == nullptr) return QOR_MSRP_FAIL(fnAnswer, e_Qor_Status_InvalidHandle);
  QOR_MSRP_TRY(Qor_MsrpResponseCreate(ppResponse), fnAnswer);
  // Filling is a separate step so that any failure inside it comes back to one place, where the
  // partial record is destroyed.
  const T_Qor_Status status = FillResponse(pRequest, usCode, pLocalPath, *ppResponse);
  if (Qor_IsFailure(status)) {
    Qor_MsrpResponseDestroy(ppResponse);
    return QOR_MSRP_FAIL(fnAnswer, status);
  }
  return e_Qor_Status_Success;
}

namespace qor_msrp {

namespace {

// "OK", made once and only read: every chunk of a file is answered with it.
T_Qor_HString OkText() {
  // The initializer of a local static runs once even when several threads arrive together. The
  // handle is shared from then on, so no caller may destroy it.
  static const T_Qor_HString hOk = [] {
    T_Qor_HString h = nullptr;
    Qor_MsrpStatusText(200, &h);
    return h;
  }();
  return hOk;
}

}  // namespace

// A From-Path of one hop (a direct peer) is the response's To-Path as it
// stands, and the texts are the request's own: nothing is copied. A longer
// path is cut to its first hop in a response record built as usual.
T_Qor_Status WriteResponseTo(const T_Qor_MsrpMessage* pRequest, T_Qor_UInt16 usCode, const T_Qor_MsrpPath* pLocalPath,
                             char* pBuffer, T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength) {
  const T_Qor_MsrpHeaders* h = pRequest != nullptr ? pRequest->pHeaders : nullptr;
  T_Qor_UInt32 hops = 0;
  if (h != nullptr && h->pFromPath != nullptr) Qor_VectorGetSize(h->pFromPath->hUrls, &hops);
  // A missing request or request line also goes this way, so that Qor_MsrpResponseBuild reports
  // the error and the code below can rely on both.
  if (pRequest == nullptr || pRequest->pRequestLine == nullptr || hops > 1) {
    T_Qor_MsrpResponse* pResponse = nullptr;
    QOR_MSRP_TRY(Qor_MsrpResponseBuild(pRequest, usCode, pLocalPath, &pResponse), fnAnswer);
    const T_Qor_Status status = Qor_MsrpResponseWrite(pResponse, pBuffer, uiCapacity, puiLength);
    // Destroyed whether or not the write succeeded; the write's status is kept for the caller.
    Qor_MsrpResponseDestroy(&pResponse);
    return status;
  }
  // Kept apart from the shared "OK" because this text is owned here and destroyed after the write.
  T_Qor_HString hOtherText = nullptr;
  if (usCode != 200) QOR_MSRP_TRY(Qor_MsrpStatusText(usCode, &hOtherText), fnAnswer);
  T_Qor_MsrpResponseLine line = {pRequest->pRequestLine->hTransactionId, usCode,
                                 usCode == 200 ? OkText() : hOtherText};
  // These records live on the stack and borrow the handles of the request and the local path. They
  // must not be passed to Qor_MsrpResponseDestroy, and the request must outlive the write.
  T_Qor_MsrpHeaders headers = {};
  headers.pToPath = hops == 1 ? h->pFromPath : nullptr;
  // The cast only satisfies the field's type; the response is handed to the writer as const.
  headers.pFromPath = const_cast<T_Qor_MsrpPath*>(pLocalPath);
  headers.pByteRange = h != nullptr ? h->pByteRange : nullptr;
  T_Qor_MsrpEndLine end = {pRequest->pRequestLine->hTransactionId, '$'};
  const T_Qor_MsrpResponse response = {&line, &headers, &end};
  const T_Qor_Status status = Qor_MsrpResponseWrite(&response, pBuffer, uiCapacity, puiLength);
  Qor_StringDestroy(&hOtherText);
  return status;
}

}  // namespace qor_msrp

T_Qor_Status Qor_MsrpReportRequired(const T_Qor_MsrpTransfer* pTransfer, T_Qor_UInt32 uiStatus,
                                    T_Qor_Bool* pbDue) {
  if (pbDue == nullptr) return QOR_MSRP_FAIL(fnAnswer, e_Qor_Status_NullPointer);
  if (pTransfer == nullptr) return QOR_MSRP_FAIL(fnAnswer, e_Qor_Status_InvalidHandle);
  const bool success = uiStatus == 200;
  // Success must be asked for explicitly, while a failure is reported unless the sender said no.
  // Status 200 with iSuccessReport other than Yes gives no report; 413 with iFailureReport other
  // than No gives one.
  const bool due = success ? pTransfer->iSuccessReport == e_Qor_MsrpReport_Yes
                           : pTransfer->iFailureReport != e_Qor_MsrpReport_No;
  *pbDue = due ? 1 : 0;
  return e_Qor_Status_Success;
}

// uiReceived becomes the end of the reported range. The request must carry a From-Path, as the
// report travels back along it; otherwise the build fails and the new report is destroyed.
T_Qor_Status Qor_MsrpReportBuild(const T_Qor_MsrpMessage* pRequest, const T_Qor_MsrpTransfer* pTransfer,
                                 T_Qor_UInt32 uiStatus, T_Qor_UInt64 uiReceived,
                                 const T_Qor_MsrpPath* pLocalPath, T_Qor_MsrpReport** ppReport) {
  if (ppReport == nullptr) return QOR_MSRP_FAIL(fnAnswer, e_Qor_Status_NullPointer);
  if (pRequest == nullptr || pTransfer == nullptr) return QOR_MSRP_FAIL(fnAnswer, e_Qor_Status_InvalidHandle);
  QOR_MSRP_TRY(Qor_MsrpReportCreate(ppReport), fnAnswer);
  const T_Qor_Status status = FillReport(pRequest, pTransfer, uiStatus, uiReceived, pLocalPath, (*ppReport)->pMessage);
  if (Qor_IsFailure(status)) {
    Qor_MsrpReportDestroy(ppReport);
    return QOR_MSRP_FAIL(fnAnswer, status);
  }
  return e_Qor_Status_Success;
}
