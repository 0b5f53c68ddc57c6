// IMDN (RFC 5438): the report record a message keeps, the notification we
// write, the reader of a peer's notification, the request headers, and the
// getters of a received report. We write RFC 5438's form; we read it and
// the older form with <disposition> and <status> side by side under <imdn>.
#include <string>
#include <vector>

#include "qor_im_message_private.h"
#include "qor_memory.h"

namespace {

// Turns delivery, processing and display notifications into XML and back, and keeps what was read
// in a report record on the message. Reading is event driven: ReadInto hands an ImdnReading to the
// XML reader, and OnStart, OnText and OnEnd move through its stack of levels while they fill the
// record. Writing goes through WriteDocument, whether the values come from a message or from a
// standalone T_Qor_ImdnDocument. The functions that take a message work under its lock and need
// its pager data; the standalone ones use neither. The report getters go through ReportAccess,
// which checks lock, argument, kind and record in that order.
enum Function : T_Qor_UInt16 {
  fnCreate = 120,
  fnWrite,
  fnParse,
  fnHeaders,
  fnGet,
};

// OnStart compares against this, while WriteDocument has the same text inside its opening literal;
// change both together, or our own documents will be refused when read.
constexpr const char* kImdnNs = "urn:ietf:params:xml:ns:imdn";

// One row serves both directions: the writer picks it by disposition, the reader by element name.
struct Notification {
  T_Qor_Int32 disposition;
  const char* element;
  T_Qor_Int32 statuses[4];  // those the notification may carry, -1 ends
};
// RFC 5438 §7: what each kind of notification may say.
const Notification kNotifications[] = {
    {e_Qor_ImdnDisposition_Delivery, "delivery-notification",
     {e_Qor_ImdnStatus_Delivered, e_Qor_ImdnStatus_Failed, e_Qor_ImdnStatus_Forbidden, -1}},
    {e_Qor_ImdnDisposition_Processing, "processing-notification",
     {e_Qor_ImdnStatus_Processed, e_Qor_ImdnStatus_Stored, e_Qor_ImdnStatus_Forbidden, -1}},
    {e_Qor_ImdnDisposition_Read, "display-notification",
     {e_Qor_ImdnStatus_Displayed, e_Qor_ImdnStatus_Forbidden, -1, -1}},
};
// The older form's disposition elements.
struct Name {
  const char* text;
  T_Qor_Int32 value;
};
const Name kDispositions[] = {{"delivery", e_Qor_ImdnDisposition_Delivery},
                              {"processing", e_Qor_ImdnDisposition_Processing},
                              {"read", e_Qor_ImdnDisposition_Read}};
// Used to find the name when writing and the value when reading. It is searched by value, so the
// order of rows does not matter.
const Name kStatuses[] = {{"delivered", e_Qor_ImdnStatus_Delivered},
                          {"failed", e_Qor_ImdnStatus_Failed},
                          {"processed", e_Qor_ImdnStatus_Processed},
                          {"stored", e_Qor_ImdnStatus_Stored},
                          {"forbidden", e_Qor_ImdnStatus_Forbidden},
                          {"error", e_Qor_ImdnStatus_Error},
                          {"displayed", e_Qor_ImdnStatus_Displayed}};

// The fallback depends on the display row staying last in the table, at index 2. A disposition of
// None (3) matches no row and ends there.
const Notification& NotificationOf(T_Qor_Int32 disposition) {
  for (const Notification& n : kNotifications)
    if (n.disposition == disposition) return n;
  return kNotifications[2];  // any other disposition is written as a display notification
}

// Gives the element name for a status if the notification may carry it, else "error". Delivery
// with Failed gives "failed"; delivery with Displayed is not in the row and gives "error". The
// test uses the row's disposition, not the caller's, so a request that fell back to the display
// row also has Delivered turned into "displayed".
const char* StatusElement(const Notification& n, T_Qor_Int32 status) {
  // A display notification's positive answer is "displayed", however it was asked.
  if (n.disposition == e_Qor_ImdnDisposition_Read && status == e_Qor_ImdnStatus_Delivered)
    status = e_Qor_ImdnStatus_Displayed;
  // The -1 fillers are compared too, but no row of kStatuses has that value, so a status of -1
  // still ends as "error".
  for (T_Qor_Int32 allowed : n.statuses)
    if (allowed == status)
      for (const Name& s : kStatuses)
        if (s.value == status) return s.text;
  return "error";
}

// The values in both tables are 0 or more, so -1 can stand for an unknown name.
T_Qor_Int32 Lookup(const Name* pNames, size_t count, T_Qor_HString hName) {
  for (size_t i = 0; i < count; ++i)
    if (QorImEquals(hName, pNames[i].text)) return pNames[i].value;
  return -1;
}

// Where the reader stands: which text it takes, whether a status element may open.
enum Level { kDocument, kImdn, kText, kDisposition, kNotification, kStatus, kStatusValue };

// The bottom kDocument entry stays for the whole reading, since OnEnd does not pop the last level;
// levels.back() is therefore valid in every callback.
struct ImdnReading {
  T_Qor_ImImdnReport* pReport;
  std::vector<Level> levels{kDocument};
  T_Qor_HString* phText = nullptr;  // the field the current text element fills
};

ImdnReading& StateOf(T_Qor_XmlParser hParser) {
  return *static_cast<ImdnReading*>(QorImXmlReadingOf(hParser).pUser);
}

// Maps an element to the record field its text goes to, or null if it is not a text element. The
// first two fields lie in the message reference, so that must exist before reading starts.
T_Qor_HString* TextField(T_Qor_ImImdnReport* pReport, T_Qor_HString hName) {
  if (QorImEquals(hName, "message-id")) return &pReport->m_pMessageRef->m_hMessageId;
  if (QorImEquals(hName, "datetime")) return &pReport->m_pMessageRef->m_hDateTime;
  if (QorImEquals(hName, "recipient-uri")) return &pReport->m_hRecipientUri;
  if (QorImEquals(hName, "original-recipient-uri")) return &pReport->m_hOriginalRecipientUri;
  if (QorImEquals(hName, "note")) return &pReport->m_hNote;
  return nullptr;
}

void OnImdnChild(T_Qor_XmlParser hParser, ImdnReading& s, T_Qor_HString hName) {
  // Set for every child, so a non-text element leaves no pointer to an earlier field behind.
  s.phText = TextField(s.pReport, hName);
  if (s.phText != nullptr) return s.levels.push_back(kText);
  // The newer form names the disposition in this element and nests the status in it: kImdn,
  // kNotification, kStatus, kStatusValue.
  for (const Notification& n : kNotifications) {
    if (QorImEquals(hName, n.element)) {
      s.pReport->m_eDisposition = n.disposition;
      return s.levels.push_back(kNotification);
    }
  }
  // In the older form the two are siblings, so the stack returns to kImdn between them:
  // "disposition" holding "read" sets Read (4), then "status" holding "displayed" sets Displayed
  // (6).
  if (QorImEquals(hName, "disposition")) return s.levels.push_back(kDisposition);
  if (QorImEquals(hName, "status")) return s.levels.push_back(kStatus);
  // The subject of the reported message: nothing the report record keeps.
  if (QorImEquals(hName, "subject")) return QorImXmlSkip(hParser);
  QorImXmlFail(hParser, e_Qor_Status_InvalidXml);
}

void OnStart(T_Qor_XmlParser hParser, T_Qor_HString hNs, T_Qor_HString hName, T_Qor_HString*,
             T_Qor_UInt16) {
  ImdnReading& s = StateOf(hParser);
  // A foreign element is refused as the root but skipped further down. Skipping pushes no level,
  // so the stack stays in step only as long as the reader reports no end for a skipped element.
  if (!QorImEquals(hNs, kImdnNs)) {
    if (s.levels.back() == kDocument) return QorImXmlFail(hParser, e_Qor_Status_InvalidXml);
    return QorImXmlSkip(hParser);  // extensions (RFC 5438 §7.2.1.1)
  }
  switch (s.levels.back()) {
    case kDocument:
      if (!QorImEquals(hName, "imdn")) return QorImXmlFail(hParser, e_Qor_Status_InvalidXml);
      return s.levels.push_back(kImdn);
    case kImdn:
      return OnImdnChild(hParser, s, hName);
    case kDisposition: {
      const T_Qor_Int32 disposition = Lookup(kDispositions, 3, hName);
      if (disposition < 0) return QorImXmlFail(hParser, e_Qor_Status_InvalidXml);
      s.pReport->m_eDisposition = disposition;
      // kStatusValue serves here as well: it marks a leaf that takes neither text nor child
      // elements of this namespace.
      return s.levels.push_back(kStatusValue);
    }
    case kNotification:
      if (!QorImEquals(hName, "status")) return QorImXmlFail(hParser, e_Qor_Status_InvalidXml);
      return s.levels.push_back(kStatus);
    case kStatus: {
      const T_Qor_Int32 status = Lookup(kStatuses, sizeof(kStatuses) / sizeof(kStatuses[0]), hName);
      if (status < 0) return QorImXmlFail(hParser, e_Qor_Status_InvalidXml);
      s.pReport->m_eStatus = status;
      return s.levels.push_back(kStatusValue);
    }
    // What remains is kText and kStatusValue, which may not contain further IMDN elements.
    default:
      return QorImXmlFail(hParser, e_Qor_Status_InvalidXml);
  }
}

void OnEnd(T_Qor_XmlParser hParser, T_Qor_HString, T_Qor_HString) {
  ImdnReading& s = StateOf(hParser);
  // Drops the field pointer with the element that set it, so later text cannot land in that field.
  if (s.levels.back() == kText) s.phText = nullptr;
  if (s.levels.size() > 1) s.levels.pop_back();
}

void OnText(T_Qor_XmlParser hParser, T_Qor_HString hText) {
  ImdnReading& s = StateOf(hParser);
  // White space between elements arrives at other levels and is ignored here.
  if (s.levels.back() != kText || s.phText == nullptr) return;
  const T_Qor_Status status = QorImKeepText(s.phText, hText);
  if (Qor_IsFailure(status)) QorImXmlFail(hParser, status);
}

// Null both for a message without pager data and for one whose report has not been made.
T_Qor_ImImdnReport* ReportOf(T_Qor_ImMessage hMessage) {
  T_Qor_ImPagerData* pData = QorImPagerDataOf(hMessage);
  return pData != nullptr ? pData->m_pImdnReport : nullptr;
}

// Makes the record and its message reference together and attaches them once both exist, so a
// failure leaves the message as it was. A record already there is kept with its contents, which
// lets a parse add to what Qor_ImdnCreateReport stored.
T_Qor_Status NewReport(T_Qor_ImPagerData* pData) {
  if (pData->m_pImdnReport != nullptr) return e_Qor_Status_Success;
  T_Qor_ImImdnReport* pReport = nullptr;
  QOR_IM_TRY(Qor_AllocT(sizeof(*pReport), &pReport), fnCreate);
  const T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_ImImdnMessageRef), &pReport->m_pMessageRef);
  if (Qor_IsFailure(status)) {
    Qor_Free(&pReport);
    return QOR_FAIL(kImModule, fnCreate, status);
  }
  // None is not 0 in either enum (3 and 7). A status left at 0 would read as Delivered.
  pReport->m_eDisposition = e_Qor_ImdnDisposition_None;
  pReport->m_eStatus = e_Qor_ImdnStatus_None;
  pData->m_pImdnReport = pReport;
  return e_Qor_Status_Success;
}

// The common start of the report getters: a kind-2 message with its record.
struct ReportAccess {
  // The lock is held as long as this object lives, so a getter must finish with pReport before the
  // object goes out of scope. pReport may be used only when status is a success.
  ReportAccess(T_Qor_ImMessage hMessage, void* pOut) : lock(hMessage, fnGet) {
    status = lock.Status();
    if (Qor_IsFailure(status)) return;
    if (pOut == nullptr) {
      status = QOR_FAIL(kImModule, fnGet, e_Qor_Status_NullPointer);
    } else if (hMessage->m_eKind != e_Qor_ImMessageKind_ImdnReport ||
               (pReport = ReportOf(hMessage)) == nullptr) {
      status = QOR_FAIL(kImModule, fnGet, e_Qor_Status_NotSupported);
    }
  }
  QorImMessageLock lock;
  T_Qor_Status status;
  T_Qor_ImImdnReport* pReport = nullptr;
};

// An absent text is a success with a null result, so callers must check the handle as well as the
// status. pick returns the record's own handle; the copy is made while the lock is still held.
T_Qor_Status GetText(T_Qor_ImMessage hMessage, T_Qor_HString* phOut,
                     T_Qor_HString (*pick)(const T_Qor_ImImdnReport*)) {
  if (phOut != nullptr) *phOut = nullptr;
  ReportAccess access(hMessage, phOut);
  if (Qor_IsFailure(access.status)) return access.status;
  const T_Qor_HString hText = pick(access.pReport);
  if (hText == nullptr) return e_Qor_Status_Success;
  return Qor_StringCreateCopy(hText, phOut);
}

// Does nothing once *pStatus is a failure, so calls can follow one another without checks and the
// first failure is the one reported. The value is escaped; the name goes in as it is and must be a
// plain element name.
void Element(T_Qor_HString hXml, T_Qor_Status* pStatus, const char* pName, T_Qor_HString hValue) {
  const std::string open = std::string("<") + pName + ">";
  const std::string close = std::string("</") + pName + ">";
  if (Qor_IsSuccess(*pStatus)) *pStatus = Qor_StringAppendAscii(hXml, open.c_str());
  if (Qor_IsSuccess(*pStatus)) *pStatus = QorImAppendEscaped(hXml, hValue);
  if (Qor_IsSuccess(*pStatus)) *pStatus = Qor_StringAppendAscii(hXml, close.c_str());
}

T_Qor_Status WriteDocument(const T_Qor_ImdnDocument& d, T_Qor_HString hXml) {
  T_Qor_Status status = Qor_StringAppendAscii(
      hXml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">");
  Element(hXml, &status, "message-id", d.hMessageId);
  // The date is left out when absent, whereas the id and both URI elements are written in any
  // case.
  if (d.hDateTime != nullptr) Element(hXml, &status, "datetime", d.hDateTime);
  Element(hXml, &status, "recipient-uri", d.hRecipientUri);
  Element(hXml, &status, "original-recipient-uri", d.hRecipientUri);
  const Notification& n = NotificationOf(d.eDisposition);
  // Read with Delivered, for example, gives a display-notification element holding a status
  // element holding an empty "displayed" element.
  const std::string body = std::string("<") + n.element + "><status><" +
                           StatusElement(n, d.eStatus) + "/></status></" + n.element + ">";
  if (Qor_IsSuccess(status)) status = Qor_StringAppendAscii(hXml, body.c_str());
  // Element cannot write attributes, so the note with its language is put together by hand.
  if (d.hNote != nullptr && Qor_IsSuccess(status)) {
    status = Qor_StringAppendAscii(hXml, "<note lang=\"en\">");
    if (Qor_IsSuccess(status)) status = QorImAppendEscaped(hXml, d.hNote);
    if (Qor_IsSuccess(status)) status = Qor_StringAppendAscii(hXml, "</note>");
  }
  if (Qor_IsSuccess(status)) status = Qor_StringAppendAscii(hXml, "</imdn>");
  // After a failure hXml may hold half a document; both callers destroy it then.
  return status;
}

// Reads a document into a report record (its message reference made).
T_Qor_Status ReadInto(T_Qor_ImImdnReport* pReport, const void* pBytes, T_Qor_UInt32 uiLength) {
  ImdnReading state;
  state.pReport = pReport;
  // The callbacks reach this local state through the reading's user pointer, so it has to outlive
  // the QorImXmlRead call.
  QorImXmlReading reading(&state, OnStart, OnEnd, OnText);
  return QorImXmlRead(&reading, pBytes, uiLength);
}

// The name string is made for this one call and destroyed whether or not the header was added; the
// value remains the caller's.
T_Qor_Status AddHeader(T_Qor_HSipMessage hSip, const char* pName, T_Qor_HString hValue) {
  T_Qor_HString hName = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(pName, &hName);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageAddHeader(hSip, hName, hValue, 0);
  Qor_StringDestroy(&hName);
  return status;
}

T_Qor_Status AddHeaderAscii(T_Qor_HSipMessage hSip, const char* pName, const char* pValue) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(pValue, &hValue);
  if (Qor_IsSuccess(status)) status = AddHeader(hSip, pName, hValue);
  Qor_StringDestroy(&hValue);
  return status;
}

}  // namespace

// For records made by NewReport, as both the record and its reference are freed. The contacts are
// references and are released, while the strings belong to the record and are destroyed.
void QorImImdnReportDestroy(T_Qor_ImImdnReport** ppReport) {
  T_Qor_ImImdnReport* pReport = *ppReport;
  if (pReport == nullptr) return;
  if (pReport->m_pMessageRef != nullptr) {
    Qor_StringDestroy(&pReport->m_pMessageRef->m_hMessageId);
    Qor_StringDestroy(&pReport->m_pMessageRef->m_hDateTime);
    QorImRelease(&pReport->m_pMessageRef->m_hRecipient);
    QorImRelease(&pReport->m_pMessageRef->m_hOriginator);
    Qor_Free(&pReport->m_pMessageRef);
  }
  Qor_StringDestroy(&pReport->m_hRecipientUri);
  Qor_StringDestroy(&pReport->m_hOriginalRecipientUri);
  Qor_StringDestroy(&pReport->m_hNote);
  Qor_Free(ppReport);
}

T_Qor_Status Qor_ImdnCreateReport(T_Qor_ImMessage hMessage, T_Qor_HString hMessageId,
                                  T_Qor_Contact hRecipient, T_Qor_Contact hOriginator) {
  QorImMessageLock lock(hMessage, fnCreate);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  T_Qor_ImPagerData* pData = QorImPagerDataOf(hMessage);
  if (pData == nullptr) return QOR_FAIL(kImModule, fnCreate, e_Qor_Status_NotSupported);
  // May return a record from an earlier call; the lines below then replace its parties, and its id
  // if a new one is given.
  QOR_IM_TRY(NewReport(pData), fnCreate);
  T_Qor_ImImdnMessageRef* pRef = pData->m_pImdnReport->m_pMessageRef;
  if (hMessageId != nullptr) QOR_IM_TRY(QorImKeepText(&pRef->m_hMessageId, hMessageId), fnCreate);
  // Drops the references of an earlier call before their fields are filled again, as they would
  // otherwise leak.
  QorImRelease(&pRef->m_hRecipient);
  QorImRelease(&pRef->m_hOriginator);
  QOR_IM_TRY(QorImDuplicate(hRecipient, &pRef->m_hRecipient), fnCreate);
  QOR_IM_TRY(QorImDuplicate(hOriginator, &pRef->m_hOriginator), fnCreate);
  return e_Qor_Status_Success;
}

// The id, date and note come from the report record, disposition and status from the arguments.
// The URI is taken from the recipient contact, not from the recipient text a parsed document left
// in the record.
T_Qor_Status Qor_ImdnWriteXml(T_Qor_ImMessage hMessage, T_Qor_Int32 eDisposition,
                              T_Qor_Int32 eStatus, T_Qor_HString* phXml) {
  if (hMessage == nullptr || phXml == nullptr)
    return QOR_FAIL(kImModule, fnWrite, e_Qor_Status_NullPointer);
  *phXml = nullptr;
  QorImMessageLock lock(hMessage, fnWrite);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  const T_Qor_ImImdnReport* pReport = ReportOf(hMessage);
  if (pReport == nullptr || pReport->m_pMessageRef == nullptr)
    return QOR_FAIL(kImModule, fnWrite, e_Qor_Status_NullPointer);
  T_Qor_HString hUri = nullptr;
  T_Qor_HString hXml = nullptr;
  T_Qor_Status status = e_Qor_Status_Success;
  if (pReport->m_pMessageRef->m_hRecipient != nullptr)
    status = QorImContactUri(pReport->m_pMessageRef->m_hRecipient, &hUri);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateNullString(&hXml);
  // The document borrows its strings: three belong to the record, kept in place by the lock, and
  // hUri is destroyed after writing.
  const T_Qor_ImdnDocument document{pReport->m_pMessageRef->m_hMessageId,
                                    pReport->m_pMessageRef->m_hDateTime, hUri, pReport->m_hNote,
                                    eDisposition, eStatus};
  if (Qor_IsSuccess(status)) status = WriteDocument(document, hXml);
  Qor_StringDestroy(&hUri);
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(&hXml);
    return QOR_FAIL(kImModule, fnWrite, status);
  }
  *phXml = hXml;
  return e_Qor_Status_Success;
}

// A failure partway leaves the record attached, with the fields that were filled before it.
T_Qor_Status Qor_ImdnParseXml(T_Qor_ImMessage hMessage, const void* pBytes, T_Qor_UInt16 usLength) {
  if (pBytes == nullptr) return QOR_CATCH(kImModule, fnParse, e_Qor_Status_InvalidHandle);
  QorImMessageLock lock(hMessage, fnParse);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  T_Qor_ImPagerData* pData = QorImPagerDataOf(hMessage);
  if (pData == nullptr) return QOR_FAIL(kImModule, fnParse, e_Qor_Status_NotSupported);
  QOR_IM_TRY(NewReport(pData), fnParse);
  return ReadInto(pData->m_pImdnReport, pBytes, usLength);
}

T_Qor_Status Qor_ImdnDocumentWrite(const T_Qor_ImdnDocument* pDocument, T_Qor_HString* phXml) {
  if (phXml != nullptr) *phXml = nullptr;
  // The message id is required here, whereas Qor_ImdnWriteXml does not test for it.
  if (pDocument == nullptr || phXml == nullptr || pDocument->hMessageId == nullptr)
    return QOR_CATCH(kImModule, fnWrite, e_Qor_Status_NullPointer);
  T_Qor_HString hXml = nullptr;
  T_Qor_Status status = Qor_StringCreateNullString(&hXml);
  if (Qor_IsSuccess(status)) status = WriteDocument(*pDocument, hXml);
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(&hXml);
    return QOR_FAIL(kImModule, fnWrite, status);
  }
  *phXml = hXml;
  return e_Qor_Status_Success;
}

// Reads into a record on the stack and then hands its strings to the document, so no message or
// lock is involved. Earlier contents of *pDocument are overwritten without being freed; pass a new
// or cleared one. The caller must clear it after a failure too, since strings read before the
// fault are handed over as well.
T_Qor_Status Qor_ImdnDocumentParse(const void* pBytes, T_Qor_UInt32 uiLength,
                                   T_Qor_ImdnDocument* pDocument) {
  if (pDocument == nullptr || (pBytes == nullptr && uiLength != 0))
    return QOR_CATCH(kImModule, fnParse, e_Qor_Status_NullPointer);
  *pDocument = T_Qor_ImdnDocument{nullptr, nullptr, nullptr, nullptr, e_Qor_ImdnDisposition_None,
                                  e_Qor_ImdnStatus_None};
  T_Qor_ImImdnMessageRef ref{};
  T_Qor_ImImdnReport report{};
  report.m_pMessageRef = &ref;
  report.m_eDisposition = e_Qor_ImdnDisposition_None;
  report.m_eStatus = e_Qor_ImdnStatus_None;
  const T_Qor_Status status = ReadInto(&report, pBytes, uiLength);
  *pDocument = T_Qor_ImdnDocument{ref.m_hMessageId, ref.m_hDateTime, report.m_hRecipientUri,
                                  report.m_hNote, report.m_eDisposition, report.m_eStatus};
  // The document has no field for this text, so it is freed here. The record itself is on the
  // stack and must not go to QorImImdnReportDestroy.
  Qor_StringDestroy(&report.m_hOriginalRecipientUri);
  return status;
}

// Frees the four strings; disposition and status keep their values.
void Qor_ImdnDocumentClear(T_Qor_ImdnDocument* pDocument) {
  if (pDocument == nullptr) return;
  for (T_Qor_HString* ph : {&pDocument->hMessageId, &pDocument->hDateTime,
                            &pDocument->hRecipientUri, &pDocument->hNote})
    Qor_StringDestroy(ph);
}

// With bReport 0 the request asks its receiver for delivery notifications; otherwise the request
// is itself a notification and asks for none. Headers are added one by one, so a failure leaves
// the earlier ones on the message.
T_Qor_Status Qor_ImdnAddRequestHeaders(T_Qor_HSipMessage hSipMessage, T_Qor_HString hMessageId,
                                       T_Qor_Bool bReport) {
  if (hSipMessage == nullptr) return QOR_CATCH(kImModule, fnHeaders, e_Qor_Status_InvalidHandle);
  if (hMessageId == nullptr) return QOR_FAIL(kImModule, fnHeaders, e_Qor_Status_NullPointer);
  if (bReport == 0)
    QOR_IM_TRY(AddHeaderAscii(hSipMessage, "imdn.Disposition-Notification",
                              "positive-delivery, negative-delivery"),
               fnHeaders);
  else
    QOR_IM_TRY(QorImSetHeaderAscii(hSipMessage, e_Qor_SipHeader_ContentDisposition, "notification"),
               fnHeaders);  // a notification is no message to show (RFC 5438)
  // Binds the "imdn" prefix used by the header names. This is the header namespace of RFC 5438, a
  // different one from the XML namespace in kImdnNs.
  QOR_IM_TRY(AddHeaderAscii(hSipMessage, "NS", "imdn <urn:ietf:params:imdn>"), fnHeaders);
  QOR_IM_TRY(AddHeader(hSipMessage, "imdn.Message-ID", hMessageId), fnHeaders);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImMessageGetImdnDisposition(T_Qor_ImMessage hMessage, T_Qor_Int32* piDisposition) {
  if (piDisposition != nullptr) *piDisposition = e_Qor_ImdnDisposition_None;
  // A null piDisposition makes the access fail, so the write below is reached only with a valid
  // pointer.
  ReportAccess access(hMessage, piDisposition);
  if (Qor_IsSuccess(access.status)) *piDisposition = access.pReport->m_eDisposition;
  return access.status;
}

T_Qor_Status Qor_ImMessageGetImdnStatus(T_Qor_ImMessage hMessage, T_Qor_Int32* piStatus) {
  // Set before the checks, so a failed call leaves None (7) and not 0, which would mean Delivered.
  if (piStatus != nullptr) *piStatus = e_Qor_ImdnStatus_None;
  ReportAccess access(hMessage, piStatus);
  if (Qor_IsSuccess(access.status)) *piStatus = access.pReport->m_eStatus;
  return access.status;
}

T_Qor_Status Qor_ImMessageGetImdnNote(T_Qor_ImMessage hMessage, T_Qor_HString* phNote) {
  return GetText(hMessage, phNote, [](const T_Qor_ImImdnReport* p) { return p->m_hNote; });
}

// Gives the text from the parsed document. A record filled by Qor_ImdnCreateReport alone holds the
// recipient as a contact, and this then gives null with success.
T_Qor_Status Qor_ImMessageGetImdnRecipientUri(T_Qor_ImMessage hMessage, T_Qor_HString* phUri) {
  return GetText(hMessage, phUri, [](const T_Qor_ImImdnReport* p) { return p->m_hRecipientUri; });
}

// Goes through m_pMessageRef without a test, relying on NewReport attaching no record without its
// reference; the message id getter does the same.
T_Qor_Status Qor_ImMessageGetImdnDateTime(T_Qor_ImMessage hMessage, T_Qor_HString* phText) {
  return GetText(hMessage, phText,
                 [](const T_Qor_ImImdnReport* p) { return p->m_pMessageRef->m_hDateTime; });
}

T_Qor_Status Qor_ImMessageGetImdnMessageId(T_Qor_ImMessage hMessage, T_Qor_HString* phId) {
  return GetText(hMessage, phId,
                 [](const T_Qor_ImImdnReport* p) { return p->m_pMessageRef->m_hMessageId; });
}
