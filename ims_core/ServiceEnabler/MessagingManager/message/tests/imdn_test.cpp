// IMDN: the notification we write (RFC 5438's form, values escaped and
// kept UTF-8), the reader of both forms whatever the prefixes, the request
// headers, and the getters of a received report.
#include "message_world.h"

namespace {

using message_test::Contact;
using message_test::Message;

// A received kind-0 message that asked for notifications.
Message Asking(const char* id = "34jk324j", const char* recipient = "sip:bob@example.com") {
  // The contacts and the id text leave scope on return, so whatever is written later must come
  // from what the report itself stored.
  Message m = Message::Pager();
  Contact me(recipient);
  Contact sender("sip:alice@example.com");
  CoreText text(id);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a message.
  EXPECT_EQ(Qor_ImdnCreateReport(m.h, text, me.h, sender.h), e_Qor_Status_Success);
  return m;
}

// Takes plain integers so that the tables can also try pairs that do not belong together, such as
// a delivery with the status of processing.
std::string Written(const Message& m, int disposition, int status) {
  T_Qor_HString h = nullptr;
  EXPECT_EQ(Qor_ImdnWriteXml(m.h, disposition, status, &h), e_Qor_Status_Success);
  return TakeUtf8(h);
}

// The start shared by the expected documents, up to where the notification element begins. There
// is no datetime element because Asking sets no date, and the original recipient repeats the
// recipient.
constexpr const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">"
    "<message-id>34jk324j</message-id><recipient-uri>sip:bob@example.com</recipient-uri>"
    "<original-recipient-uri>sip:bob@example.com</original-recipient-uri>";

// The disposition picks the outer element and the status the inner one, but only if the two fit.
// Status 2 is "processed" under disposition 2, yet under disposition 1 it falls back to "error".
// Status 0 is "delivered" under 1 and "displayed" under 4. Disposition 3, which a report has
// before one is read, is written as a display notification.
TEST(ImdnDocument, WritesTheNotificationPerDispositionAndStatus) {
  struct Case {
    int disposition, status;
    const char* body;
  };
  const Case cases[] = {
      {1, 0, "<delivery-notification><status><delivered/></status></delivery-notification>"},
      {1, 1, "<delivery-notification><status><failed/></status></delivery-notification>"},
      {1, 4, "<delivery-notification><status><forbidden/></status></delivery-notification>"},
      {1, 5, "<delivery-notification><status><error/></status></delivery-notification>"},
      {1, 2, "<delivery-notification><status><error/></status></delivery-notification>"},
      {2, 2, "<processing-notification><status><processed/></status></processing-notification>"},
      {2, 3, "<processing-notification><status><stored/></status></processing-notification>"},
      {4, 0, "<display-notification><status><displayed/></status></display-notification>"},
      {4, 6, "<display-notification><status><displayed/></status></display-notification>"},
      {3, 0, "<display-notification><status><displayed/></status></display-notification>"},
      {4, 7, "<display-notification><status><error/></status></display-notification>"},
  };
  for (const Case& c : cases) {
    Message m = Asking();
    EXPECT_EQ(Written(m, c.disposition, c.status), std::string(kHead) + c.body + "</imdn>")
        << c.disposition << " " << c.status;
  }
}

// The id and URI come from the peer and hold quotes, angle brackets and ampersands. Unescaped they
// would break the document or add elements to it. The accented letters must stay as UTF-8 bytes
// and not turn into character references.
TEST(ImdnDocument, EscapesPeerValuesAndWritesDateAndNoteWhenPresent) {
  Message m = Asking("a&b<\"c\">", "sip:b\xC3\xA9@x.org;p=\"1\"&q");
  // Asking supplies only the id and the contacts, so the date and the note are put straight into
  // the report's record.
  T_Qor_ImPagerData* pData = QorImPagerDataOf(m.h);
  Qor_StringCreateFromAscii("2008-04-04T12:16:49-05:00", &pData->m_pImdnReport->m_pMessageRef->m_hDateTime);
  Qor_StringCreateFromUtf8("d\xC3\xA9j\xC3\xA0 <vu>", &pData->m_pImdnReport->m_hNote);
  const std::string xml = Written(m, 1, 0);
  EXPECT_NE(xml.find("<message-id>a&amp;b&lt;&quot;c&quot;&gt;</message-id>"), std::string::npos);
  EXPECT_NE(xml.find("<datetime>2008-04-04T12:16:49-05:00</datetime>"), std::string::npos);
  EXPECT_NE(xml.find("<recipient-uri>sip:b\xC3\xA9@x.org;p=&quot;1&quot;&amp;q</recipient-uri>"),
            std::string::npos);
  // Including the closing imdn tag in the searched text also pins the note as the last element.
  EXPECT_NE(xml.find("<note lang=\"en\">d\xC3\xA9j\xC3\xA0 &lt;vu&gt;</note></imdn>"), std::string::npos);
  EXPECT_TRUE(XmlWellFormed(xml));
}

// Holds copies as plain strings, so the result outlives the message that ReadReport parses into.
struct Read {
  T_Qor_Status status;
  int disposition, state;
  std::string id, recipient, date, note;
};

// Parses into a new report message and then asks the getters whatever the parse answered, so a
// caller can look at both the status and the values. The message must be of the report kind, since
// the getters refuse a plain pager.
Read ReadReport(const std::string& document) {
  Message m = Message::Pager(e_Qor_ImMessageKind_ImdnReport);
  Read r;
  // The length parameter has 16 bits, so a document given here must not exceed 65535 bytes; 65536
  // would be passed on as 0.
  r.status = Qor_ImdnParseXml(m.h, document.data(), static_cast<T_Qor_UInt16>(document.size()));
  Qor_ImMessageGetImdnDisposition(m.h, &r.disposition);
  Qor_ImMessageGetImdnStatus(m.h, &r.state);
  T_Qor_HString h = nullptr;
  Qor_ImMessageGetImdnMessageId(m.h, &h);
  r.id = TakeUtf8(h);
  Qor_ImMessageGetImdnRecipientUri(m.h, &h);
  r.recipient = TakeUtf8(h);
  Qor_ImMessageGetImdnDateTime(m.h, &h);
  r.date = TakeUtf8(h);
  Qor_ImMessageGetImdnNote(m.h, &h);
  r.note = TakeUtf8(h);
  return r;
}

// RFC 5438 §7.2.1.1 and §7.2.1.2, typed from the RFC, and again with a
// prefix of the sender's choosing.
constexpr const char* kRfcDelivery =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">\n"
    "  <message-id>34jk324j</message-id>\n"
    "  <datetime>2008-04-04T12:16:49-05:00</datetime>\n"
    "  <recipient-uri>im:bob@example.com</recipient-uri>\n"
    "  <original-recipient-uri>im:bob@example.com</original-recipient-uri>\n"
    "  <delivery-notification>\n"
    "    <status>\n"
    "      <delivered/>\n"
    "    </status>\n"
    "  </delivery-notification>\n"
    "</imdn>\n";
// Here the namespace is bound to a prefix instead of being the default, so matching on literal tag
// names would find nothing. The subject, and an element of another namespace that wraps an empty
// status, come before the real notification and must neither stop the parse nor disturb the
// result.
constexpr const char* kRfcDisplayPrefixed =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<i:imdn xmlns:i=\"urn:ietf:params:xml:ns:imdn\" xmlns:x=\"urn:example:ext\">\n"
    "  <i:message-id>34jk324j</i:message-id>\n"
    "  <i:datetime>2008-04-04T12:16:49-05:00</i:datetime>\n"
    "  <i:recipient-uri>im:bob@example.com</i:recipient-uri>\n"
    "  <i:subject>Weekly report</i:subject>\n"
    "  <x:extra><i:status/></x:extra>\n"
    "  <i:display-notification>\n"
    "    <i:status>\n"
    "      <i:displayed/>\n"
    "    </i:status>\n"
    "  </i:display-notification>\n"
    "</i:imdn>\n";

TEST(ImdnDocument, ReadsBothFormsWhateverThePrefixes) {
  Read r = ReadReport(kRfcDelivery);
  EXPECT_EQ(r.status, e_Qor_Status_Success);
  EXPECT_EQ(r.disposition, e_Qor_ImdnDisposition_Delivery);
  EXPECT_EQ(r.state, e_Qor_ImdnStatus_Delivered);
  EXPECT_EQ(r.id, "34jk324j");
  EXPECT_EQ(r.recipient, "im:bob@example.com");
  EXPECT_EQ(r.date, "2008-04-04T12:16:49-05:00");

  r = ReadReport(kRfcDisplayPrefixed);
  EXPECT_EQ(r.status, e_Qor_Status_Success);
  EXPECT_EQ(r.disposition, e_Qor_ImdnDisposition_Read);
  EXPECT_EQ(r.state, e_Qor_ImdnStatus_Displayed);
  EXPECT_EQ(r.id, "34jk324j");

  // The other form names the disposition and the status in two sibling elements instead of nesting
  // one in the other. They are read independently, so "read" can stand with "stored", a pair the
  // writer does not produce. The character references 233 and 224 must arrive as the UTF-8 bytes
  // C3 A9 and C3 A0.
  r = ReadReport(
      "<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\"><message-id>m1</message-id>"
      "<disposition><read/></disposition><status><stored/></status>"
      "<note lang=\"fr\">d&#233;j&#224; &amp; lu</note></imdn>");
  EXPECT_EQ(r.status, e_Qor_Status_Success);
  EXPECT_EQ(r.disposition, e_Qor_ImdnDisposition_Read);
  EXPECT_EQ(r.state, e_Qor_ImdnStatus_Stored);
  EXPECT_EQ(r.note, "d\xC3\xA9j\xC3\xA0 & lu");
}

// The state is not compared, because the writer replaces a status that does not fit: disposition 1
// with status 2 is written as "error" and cannot come back as 2. Disposition 3 is not in the list,
// since it is written as a display notification and would read back as 4.
TEST(ImdnDocument, ReadsBackWhatWeWrite) {
  for (int disposition : {1, 2, 4}) {
    for (int status : {0, 1, 2, 3, 4, 5}) {
      // The ampersand, the quotes and the accented letter have to survive escaping by the writer
      // and unescaping by the reader.
      Message m = Asking("id&\xC3\xA9", "sip:b@x.org;q=\"&\"");
      const Read r = ReadReport(Written(m, disposition, status));
      EXPECT_EQ(r.status, e_Qor_Status_Success);
      EXPECT_EQ(r.disposition, disposition);
      EXPECT_EQ(r.id, "id&\xC3\xA9");
      EXPECT_EQ(r.recipient, "sip:b@x.org;q=\"&\"");
    }
  }
}

// The document on its own, as a chat session writes and reads it.
TEST(ImdnDocument, AStandaloneDocumentReadsBackWhatItWrote) {
  CoreText id("34jk324j"), when("2008-04-04T12:16:49Z"), uri("sip:bob@far.org"),
      note("a & b");
  // An aggregate filled by position: message id, date-time, recipient URI, note, disposition,
  // status. Its handles are borrowed from the texts above, which release them, so this structure
  // must not be cleared.
  const T_Qor_ImdnDocument written{id, when, uri, note, e_Qor_ImdnDisposition_Delivery,
                                   e_Qor_ImdnStatus_Delivered};
  T_Qor_HString hXml = nullptr;
  ASSERT_EQ(Qor_ImdnDocumentWrite(&written, &hXml), e_Qor_Status_Success);
  // Utf8Of only looks at the string, so the handle still has to be destroyed here.
  const std::string xml = Utf8Of(hXml);
  Qor_StringDestroy(&hXml);
  EXPECT_NE(xml.find("<delivery-notification><status><delivered/></status></delivery-notification>"),
            std::string::npos);
  // Starts with null handles. After the parse it owns the strings it was given, and the clear call
  // releases them.
  T_Qor_ImdnDocument read{};
  ASSERT_EQ(Qor_ImdnDocumentParse(xml.data(), static_cast<T_Qor_UInt32>(xml.size()), &read),
            e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(read.hMessageId), "34jk324j");
  EXPECT_EQ(Utf8Of(read.hDateTime), "2008-04-04T12:16:49Z");
  EXPECT_EQ(Utf8Of(read.hRecipientUri), "sip:bob@far.org");
  EXPECT_EQ(Utf8Of(read.hNote), "a & b");
  EXPECT_EQ(read.eDisposition, e_Qor_ImdnDisposition_Delivery);
  EXPECT_EQ(read.eStatus, e_Qor_ImdnStatus_Delivered);
  Qor_ImdnDocumentClear(&read);
  // The clear also resets the handle, which lets the same structure take the second parse below.
  EXPECT_EQ(read.hMessageId, nullptr);
  // With no message id and no other text there is nothing to report on, so the writer refuses even
  // though disposition 1 and status 0 go together.
  const T_Qor_ImdnDocument unnamed{nullptr, nullptr, nullptr, nullptr, 1, 0};
  EXPECT_EQ(Qor_ImdnDocumentWrite(&unnamed, &hXml), e_Qor_Status_NullPointer);
  EXPECT_NE(Qor_ImdnDocumentParse("<imdn", 5, &read), e_Qor_Status_Success);
  Qor_ImdnDocumentClear(&read);
}

// Disposition 3 and state 7 are what a report answers when neither has been read. The parser
// stores values as it meets them: the document cut off after "delivered" fails, yet leaves
// disposition 1, state 0 and the id.
TEST(ImdnDocument, BadDocumentsKeepWhatWasReadBefore) {
  struct Case {
    std::string document;
    T_Qor_Status status;
    int disposition, state;
    const char* id;
  };
  // A correct opening with an id, so the cases built on it fail only at what follows and show
  // whether the id was kept.
  const std::string ns = "<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\"><message-id>m</message-id>";
  // An imdn root without the namespace is refused like a foreign root, and so is a document type
  // declaration. A document that merely ends too early gets a different status from one with wrong
  // content. The oversized one leaves no id although its id stands near the start, so the length
  // is judged before any parsing.
  const Case cases[] = {
      {"<other xmlns=\"urn:ietf:params:xml:ns:imdn\"/>", e_Qor_Status_InvalidXml, 3, 7, ""},
      {"<imdn><message-id>m</message-id></imdn>", e_Qor_Status_InvalidXml, 3, 7, ""},
      {ns + "<read/></imdn>", e_Qor_Status_InvalidXml, 3, 7, "m"},
      {ns + "<status><bogus/></status></imdn>", e_Qor_Status_InvalidXml, 3, 7, "m"},
      {ns + "<delivery-notification><status><delivered/>", e_Qor_Status_UnknownFailure, 1, 0, "m"},
      {"<!DOCTYPE imdn><imdn/>", e_Qor_Status_InvalidXml, 3, 7, ""},
      {ns + std::string(65535, ' ') + "</imdn>", e_Qor_Status_InsufficientBuffer, 3, 7, ""},
  };
  for (const Case& c : cases) {
    // Cuts the oversized case to 65535 bytes, the largest value the 16-bit length can carry.
    // Without the cut the cast would wrap to a small number and the size limit would not be
    // tested. As the case shows, 65535 itself is already too long.
    const std::string document = c.document.substr(0, 65535);
    Message m = Message::Pager(e_Qor_ImMessageKind_ImdnReport);
    EXPECT_EQ(Qor_ImdnParseXml(m.h, document.data(), static_cast<T_Qor_UInt16>(document.size())),
              c.status)
        << c.document.substr(0, 80);
    T_Qor_Int32 disposition = 0, state = 0;
    Qor_ImMessageGetImdnDisposition(m.h, &disposition);
    Qor_ImMessageGetImdnStatus(m.h, &state);
    T_Qor_HString h = nullptr;
    Qor_ImMessageGetImdnMessageId(m.h, &h);
    EXPECT_EQ(disposition, c.disposition) << c.document.substr(0, 80);
    EXPECT_EQ(state, c.state) << c.document.substr(0, 80);
    EXPECT_EQ(TakeUtf8(h), h == nullptr ? "<null>" : c.id);
  }
}

// For a message of another kind the getter still sets its output: the variable starts at 0 and
// must come back as 3. A null message is told apart from a message of the wrong kind.
TEST(ImdnDocument, GettersAnswerForReportsOnly) {
  Message pager = Message::Pager();
  T_Qor_Int32 disposition = 0;
  EXPECT_EQ(Qor_ImMessageGetImdnDisposition(pager.h, &disposition), e_Qor_Status_NotSupported);
  EXPECT_EQ(disposition, 3);
  T_Qor_HString h = nullptr;
  EXPECT_EQ(Qor_ImMessageGetImdnNote(pager.h, &h), e_Qor_Status_NotSupported);
  EXPECT_EQ(Qor_ImMessageGetImdnNote(nullptr, &h), e_Qor_Status_InvalidHandle);
  T_Qor_HString hXml = nullptr;
  // The messages from Asking are pagers too and can be written. This one is refused because no
  // report was ever created on it.
  EXPECT_EQ(Qor_ImdnWriteXml(pager.h, 1, 0, &hXml), e_Qor_Status_NullPointer);
}

// With 0 the headers ask for notifications and with 1 they accompany one. The NS and Message-ID
// headers are needed both ways, since NS declares the "imdn" prefix that the other names use. Only
// the request may ask for dispositions, otherwise a notification would itself call for another.
TEST(ImdnRequest, AddsTheHeadersThatAskOrAnswer) {
  for (T_Qor_Bool report : {0, 1}) {
    T_Qor_HSipMessage hSip = nullptr;
    ASSERT_EQ(Qor_SipMessageCreate(message_test::OfflineAdapter(), &hSip), e_Qor_Status_Success);
    CoreText id("Xs3k2j");
    ASSERT_EQ(Qor_ImdnAddRequestHeaders(hSip, id, report), e_Qor_Status_Success);
    // The text "<null>" is what TakeUtf8 gives for a null handle, so here it stands for a header
    // that must be absent.
    const std::pair<const char*, const char*> headers[] = {
        {"imdn.Disposition-Notification", report ? "<null>" : "positive-delivery, negative-delivery"},
        {"NS", "imdn <urn:ietf:params:imdn>"},
        {"imdn.Message-ID", "Xs3k2j"},
    };
    for (const auto& [name, value] : headers) {
      CoreText hName(name);
      T_Qor_UInt16* pIterator = nullptr;
      T_Qor_HString hValue = nullptr;
      Qor_SipMessageGetHeaderByName(hSip, hName, 0, &pIterator, &hValue);
      EXPECT_EQ(TakeUtf8(hValue), value) << name << " " << int(report);
      // The iterator is freed on each round, including the one where the header was not found.
      Qor_SipMessageFreeHeaderIterator(&pIterator);
    }
    // A notification is marked as one, so that no peer shows it as a message.
    T_Qor_HString hDisposition = nullptr;
    Qor_SipMessageGetHeaderValue(hSip, 0, e_Qor_SipHeader_ContentDisposition, &hDisposition);
    EXPECT_EQ(TakeUtf8(hDisposition), report ? "notification" : "<null>");
    Qor_SipMessageDestroy(&hSip);
  }
}

// The Subject sits inside the Text element here, so the parser has to keep the two apart: the text
// must end at the question mark and not take in the subject.
TEST(EndUserConfirmation, ReadsSubjectAndTextAsUtf8) {
  Message m = Message::Pager(e_Qor_ImMessageKind_EndUserConfirmation);
  const std::string document =
      "<EndUserConfirmationRequest><Text>Pay 5 \xE2\x82\xAC?<Subject>Caf\xC3\xA9 &amp; co"
      "</Subject></Text></EndUserConfirmationRequest>";
  EXPECT_EQ(Qor_EucrParseXml(m.h, document.data(), static_cast<T_Qor_UInt16>(document.size())),
            e_Qor_Status_Success);
  char* pSubject = nullptr;
  char* pText = nullptr;
  ASSERT_EQ(Qor_ImMessageGetEndUserConfirmationRequest(m.h, &pSubject, &pText), e_Qor_Status_Success);
  EXPECT_STREQ(pSubject, "Caf\xC3\xA9 & co");
  EXPECT_STREQ(pText, "Pay 5 \xE2\x82\xAC?");
  // The getter hands out plain UTF-8 strings that the caller owns and frees with Qor_Free.
  Qor_Free(&pSubject);
  Qor_Free(&pText);

  Message pager = Message::Pager();
  EXPECT_EQ(Qor_ImMessageGetEndUserConfirmationRequest(pager.h, &pSubject, &pText),
            e_Qor_Status_NotSupported);
}

// Unlike the imdn reader, which passes over elements it does not use, this parser gives up at the
// first unknown one. The subject before it stays and the text after it is never reached.
TEST(EndUserConfirmation, StopsAtAnUnknownElementKeepingWhatCameBefore) {
  Message m = Message::Pager(e_Qor_ImMessageKind_EndUserConfirmation);
  const std::string document =
      "<EndUserConfirmationRequest><Subject>kept</Subject><Other/><Text>lost</Text>"
      "</EndUserConfirmationRequest>";
  EXPECT_EQ(Qor_EucrParseXml(m.h, document.data(), static_cast<T_Qor_UInt16>(document.size())),
            e_Qor_Status_InvalidXml);
  // Looks into the record itself, because the getter refuses a request without text and so could
  // not show that the subject was kept.
  const T_Qor_ImEndUserConfirmation* pRecord = QorImPagerDataOf(m.h)->m_pEndUserConfirmation;
  EXPECT_EQ(Utf8Of(pRecord->m_hSubject), "kept");
  EXPECT_EQ(pRecord->m_hText, nullptr);
  char* pSubject = nullptr;
  char* pText = nullptr;
  EXPECT_EQ(Qor_ImMessageGetEndUserConfirmationRequest(m.h, &pSubject, &pText),
            e_Qor_Status_InvalidHandle);  // no text: nothing to show the user
  // Blanks alone are no XML document, yet the answer is about size, so the length check comes
  // before the parsing. The limit is the same as for the imdn reader.
  const std::string big(65535, ' ');
  EXPECT_EQ(Qor_EucrParseXml(m.h, big.data(), 65535), e_Qor_Status_InsufficientBuffer);
}

}  // namespace
