// The writers of MSRP messages: each element, then whole requests and
// responses built from them.
#include "qor_msrp_private.h"

using namespace qor_msrp;

namespace {

// The reason text of each code of RFC 4975 section 10, in responses and
// in a REPORT's Status ("000 413 Message Too Large"). A code we do not
// know goes out without one.
struct StatusTextRow {
  T_Qor_UInt16 code;
  const char* text;
};
// Qor_MsrpStatusText takes the first row that matches, so a code should have one row only.
constexpr StatusTextRow kStatusTexts[] = {
    {200, "OK"},
    {400, "Bad Request"},
    {403, "Forbidden"},
    {408, "Request Timeout"},
    {413, "Message Too Large"},
    {415, "Unsupported Media Type"},
    {423, "Parameter Out Of Bounds"},
    {481, "Session Does Not Exist"},
    {501, "Unknown Method"},
    {506, "Session Already Bound"},
};

// Omit and Unreadable write no header at all, rather than a default. Any other value besides Yes
// and No becomes "partial" in a Failure-Report but "no" in a Success-Report, which has no partial
// form.
void WriteReportHeader(Sink& sink, std::string_view name, T_Qor_Int32 value, bool failure) {
  if (value == e_Qor_MsrpReport_Omit || value == e_Qor_MsrpReport_Unreadable) return;
  std::string_view word = "no";
  if (value == e_Qor_MsrpReport_Yes) word = "yes";
  if (failure && value != e_Qor_MsrpReport_Yes && value != e_Qor_MsrpReport_No) word = "partial";
  sink.PutHeader(name, word);
}

// "code text", or "code " when there is no text (a code of no table row):
// the space stays, which the grammar's empty text allows.
T_Qor_Status WriteCodeAndText(Sink& sink, T_Qor_UInt32 code, T_Qor_HString hText) {
  // Always three digits: a code we did not know (0) still reads back as a code.
  if (code < 100) sink.Put(code < 10 ? "00" : "0");
  // With the padding above, 5 goes out as "005", 42 as "042" and 413 as it is.
  sink.PutNumber(code);
  sink.Put(" ");
  return sink.PutText(hText);
}

// To-Path and From-Path must stay first and in this order, as RFC 4975 requires of every message.
// Members that are null are left out.
T_Qor_Status WriteHeaders(Sink& sink, const T_Qor_MsrpHeaders* p) {
  if (p->pToPath != nullptr) QOR_MSRP_TRY(WritePath(sink, p->pToPath, false), fnWrite);
  if (p->pFromPath != nullptr) QOR_MSRP_TRY(WritePath(sink, p->pFromPath, true), fnWrite);
  if (p->hMessageId != nullptr) QOR_MSRP_TRY(sink.PutHeader("Message-ID", p->hMessageId), fnWrite);
  WriteReportHeader(sink, "Success-Report", p->iSuccessReport, false);
  WriteReportHeader(sink, "Failure-Report", p->iFailureReport, true);
  const T_Qor_MsrpByteRange* r = p->pByteRange;
  // The header needs all three parts; with one missing it is left out whole. The parts are texts
  // and are copied as they stand, giving for example "Byte-Range: 1-2048/4096", and an end or
  // total of "*" passes through the same way.
  if (r != nullptr && r->hStart != nullptr && r->hEnd != nullptr && r->hTotal != nullptr) {
    sink.Put("Byte-Range: ");
    QOR_MSRP_TRY(sink.PutText(r->hStart), fnWrite);
    sink.Put("-");
    QOR_MSRP_TRY(sink.PutText(r->hEnd), fnWrite);
    sink.Put("/");
    QOR_MSRP_TRY(sink.PutText(r->hTotal), fnWrite);
    sink.Put(kCrLf);
  }
  if (p->pStatus != nullptr) {
    // 000 is the namespace of the code that follows. The text comes from the record, not from the
    // table above: code 200 without a text gives "Status: 000 200 " with its last space.
    sink.Put("Status: 000 ");
    QOR_MSRP_TRY(WriteCodeAndText(sink, p->pStatus->uiCode, p->pStatus->hText), fnWrite);
    sink.Put(kCrLf);
  }
  return e_Qor_Status_Success;
}

// A null list writes nothing. Sink::PutHeader takes the name as plain text, while here it is a
// string handle, so the line is put together piece by piece.
T_Qor_Status WriteFieldList(Sink& sink, T_Qor_Vector hFields) {
  T_Qor_UInt32 count = 0;
  if (hFields != nullptr) Qor_VectorGetSize(hFields, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hFields, i, &item);
    const auto* pField = static_cast<const T_Qor_MsrpHeaderField*>(item);
    QOR_MSRP_TRY(sink.PutText(pField->hName), fnWrite);
    sink.Put(": ");
    QOR_MSRP_TRY(sink.PutText(pField->hValue), fnWrite);
    sink.Put(kCrLf);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status WriteContent(Sink& sink, const T_Qor_MsrpContentInfo* p, T_Qor_UInt32 uiOffset,
                          T_Qor_UInt32 uiCount) {
  const T_Qor_MsrpContent* pContent = p->pContent;
  // Without a body the Content-Type, the blank line and the data are all left out, and the offset
  // and count are ignored.
  const bool hasBody = pContent != nullptr && pContent->pData != nullptr && pContent->uiLength != 0;
  // The piece must lie inside the body: a range past it would send memory that is not the message.
  if (hasBody && (uiOffset > pContent->uiLength || uiCount > pContent->uiLength - uiOffset)) {
    // The offset is tested first so that the subtraction cannot wrap, and subtracting avoids the
    // overflow that offset plus count could have. With a body of 100 bytes, offset 90 and count 20
    // are refused, as 20 exceeds the 10 left; offset 100 with count 0 passes.
    return QOR_MSRP_FAIL(fnWrite, e_Qor_Status_IllegalArgument);
  }
  if (p->hContentId != nullptr) QOR_MSRP_TRY(sink.PutHeader("Content-ID", p->hContentId), fnWrite);
  if (p->hContentDescription != nullptr) {
    QOR_MSRP_TRY(sink.PutHeader("Content-Description", p->hContentDescription), fnWrite);
  }
  if (p->hContentDisposition != nullptr) {
    QOR_MSRP_TRY(sink.PutHeader("Content-Disposition", p->hContentDisposition), fnWrite);
  }
  QOR_MSRP_TRY(WriteFieldList(sink, p->hContentHeaders), fnWrite);
  if (!hasBody) return e_Qor_Status_Success;
  // Content-Type has to be the last header before the data, so new content headers belong above
  // this line.
  QOR_MSRP_TRY(sink.PutHeader("Content-Type", pContent->hContentType), fnWrite);
  // The header has ended its own line, so this CR LF makes the blank line that separates headers
  // from data.
  sink.Put(kCrLf);
  // The offset counts from 0, while a Byte-Range counts from 1. Nothing here compares the two, so
  // the caller must keep them in step. The length is explicit, so zero bytes in the data go out
  // like the others.
  sink.Put(std::string_view(reinterpret_cast<const char*>(pContent->pData) + uiOffset, uiCount));
  // This CR LF belongs to the framing: it sets the end line apart from the data and is not part of
  // uiCount.
  sink.Put(kCrLf);
  return e_Qor_Status_Success;
}

T_Qor_Status WriteRequestLine(Sink& sink, const T_Qor_MsrpRequestLine* p, bool bReport) {
  sink.Put("MSRP ");
  QOR_MSRP_TRY(sink.PutText(p->hTransactionId), fnWrite);
  sink.Put(bReport ? " REPORT" : " SEND");
  sink.Put(kCrLf);
  return e_Qor_Status_Success;
}

T_Qor_Status WriteResponseLine(Sink& sink, const T_Qor_MsrpResponseLine* p) {
  sink.Put("MSRP ");
  QOR_MSRP_TRY(sink.PutText(p->hTransactionId), fnWrite);
  sink.Put(" ");
  QOR_MSRP_TRY(WriteCodeAndText(sink, p->uiStatusCode, p->hStatusText), fnWrite);
  sink.Put(kCrLf);
  return e_Qor_Status_Success;
}

// Dashes, transaction id and flag follow each other without a space. The id comes from the end
// line's own record and is not compared with the first line's, so the caller must give both the
// same one or the receiver will not find the end.
T_Qor_Status WriteEndLine(Sink& sink, const T_Qor_MsrpEndLine* p) {
  sink.Put(kEndLineDashes);
  QOR_MSRP_TRY(sink.PutText(p->hTransactionId), fnWrite);
  const char flag = static_cast<char>(p->ucFlag);
  // The flag is a single character without a terminating NUL, hence the explicit length of 1.
  sink.Put(std::string_view(&flag, 1));
  sink.Put(kCrLf);
  return e_Qor_Status_Success;
}

// The shared way in for the public writers: it refuses a null record, then lets WriteInto supply
// the Sink. The element writers use their record without testing it, so they rely on this check.
template <typename Record, typename Write>
T_Qor_Status WriteRecord(const Record* pRecord, char* pBuffer, T_Qor_UInt32 uiCapacity,
                         T_Qor_UInt32* puiLength, Write write) {
  if (pRecord == nullptr) return QOR_MSRP_FAIL(fnWrite, e_Qor_Status_InvalidHandle);
  return WriteInto(pBuffer, uiCapacity, puiLength, fnWrite,
                   [&](Sink& sink) { return write(sink, pRecord); });
}

}  // namespace

T_Qor_Status Qor_MsrpStatusText(T_Qor_UInt16 usCode, T_Qor_HString* phText) {
  if (phText == nullptr) return QOR_MSRP_FAIL(fnWrite, e_Qor_Status_NullPointer);
  for (const StatusTextRow& row : kStatusTexts) {
    if (row.code == usCode) return Qor_StringCreateFromAscii(row.text, phText);
  }
  // An unknown code is no error, but *phText is left as it was. The caller should set it to null
  // beforehand to tell the two cases apart.
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpRequestLineWrite(const T_Qor_MsrpRequestLine* pLine, T_Qor_Bool bReport,
                                      char* pBuffer, T_Qor_UInt32 uiCapacity,
                                      T_Qor_UInt32* puiLength) {
  return WriteRecord(pLine, pBuffer, uiCapacity, puiLength, [&](Sink& sink, auto* p) {
    // The method is taken from the argument; the line's own uiMethod is not looked at here, unlike
    // in Qor_MsrpRequestWrite.
    return WriteRequestLine(sink, p, bReport != 0);
  });
}

T_Qor_Status Qor_MsrpResponseLineWrite(const T_Qor_MsrpResponseLine* pLine, char* pBuffer,
                                       T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength) {
  return WriteRecord(pLine, pBuffer, uiCapacity, puiLength, WriteResponseLine);
}

T_Qor_Status Qor_MsrpHeadersWrite(const T_Qor_MsrpHeaders* pHeaders, char* pBuffer,
                                  T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength) {
  return WriteRecord(pHeaders, pBuffer, uiCapacity, puiLength, WriteHeaders);
}

T_Qor_Status Qor_MsrpContentHeadersWrite(const T_Qor_MsrpContentInfo* pInfo, T_Qor_UInt32 uiOffset,
                                         T_Qor_UInt32 uiCount, char* pBuffer,
                                         T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength) {
  // WriteRecord passes on only the Sink and the record, so the lambda carries the offset and
  // count.
  return WriteRecord(pInfo, pBuffer, uiCapacity, puiLength, [&](Sink& sink, auto* p) {
    return WriteContent(sink, p, uiOffset, uiCount);
  });
}

T_Qor_Status Qor_MsrpEndLineWrite(const T_Qor_MsrpEndLine* pEndLine, char* pBuffer,
                                  T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength) {
  return WriteRecord(pEndLine, pBuffer, uiCapacity, puiLength, WriteEndLine);
}

T_Qor_Status Qor_MsrpRequestWrite(const T_Qor_MsrpMessage* pMessage, T_Qor_UInt32 uiOffset,
                                  T_Qor_UInt32 uiCount, char* pBuffer, T_Qor_UInt32 uiCapacity,
                                  T_Qor_UInt32* puiLength) {
  // Only the parts that the writer uses without a test are checked here. A null message is let
  // through because WriteRecord refuses it with the same status.
  if (pMessage != nullptr && (pMessage->pRequestLine == nullptr || pMessage->pEndLine == nullptr)) {
    return QOR_MSRP_FAIL(fnWrite, e_Qor_Status_InvalidHandle);
  }
  return WriteRecord(pMessage, pBuffer, uiCapacity, puiLength, [&](Sink& sink, auto* p) {
    // Any method other than Report goes out as SEND.
    const bool report = p->pRequestLine->uiMethod == e_Qor_MsrpMethod_Report;
    QOR_MSRP_TRY(WriteRequestLine(sink, p->pRequestLine, report), fnWrite);
    if (p->pHeaders != nullptr) QOR_MSRP_TRY(WriteHeaders(sink, p->pHeaders), fnWrite);
    // A REPORT carries no content, so pContentInfo, the offset and the count are ignored for it.
    // In a SEND the content has to come after the headers and directly before the end line.
    if (!report && p->pContentInfo != nullptr) {
      QOR_MSRP_TRY(WriteContent(sink, p->pContentInfo, uiOffset, uiCount), fnWrite);
    }
    return WriteEndLine(sink, p->pEndLine);
  });
}

T_Qor_Status Qor_MsrpResponseWrite(const T_Qor_MsrpResponse* pResponse, char* pBuffer,
                                   T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength) {
  if (pResponse != nullptr && (pResponse->pResponseLine == nullptr || pResponse->pEndLine == nullptr)) {
    return QOR_MSRP_FAIL(fnWrite, e_Qor_Status_InvalidHandle);
  }
  // A response is a first line, headers and an end line. It has no body, so there is no offset or
  // count to pass.
  return WriteRecord(pResponse, pBuffer, uiCapacity, puiLength, [&](Sink& sink, auto* p) {
    QOR_MSRP_TRY(WriteResponseLine(sink, p->pResponseLine), fnWrite);
    if (p->pHeaders != nullptr) QOR_MSRP_TRY(WriteHeaders(sink, p->pHeaders), fnWrite);
    return WriteEndLine(sink, p->pEndLine);
  });
}
