// Resource lists: the three documents we write, piece by piece, and the
// reader of received lists in RFC 4826 and RFC 5366 form as well as ours.
#include "message_world.h"

namespace {

using message_test::Contact;
using message_test::Message;
using message_test::RecipientsOf;

using message_test::Entries;

const std::string kProlog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kXsi = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
const std::string kListsNs = " xmlns=\"urn:ietf:params:xml:ns:resource-lists\"";

}  // namespace

// This helper and the two after it stand outside the unnamed namespace and so have external
// linkage: their names and signatures must not clash with others linked into the same program. The
// number in each entry is the recipient kind: 0 is written as "to", 1 as "cc" and 2 as "bcc".
std::string CapacityDocument(const Entries& entries) {
  T_Qor_Vector h = message_test::RecipientVector(entries);
  T_Qor_HString hXml = nullptr;
  EXPECT_EQ(Qor_ResourceListWriteCapacity(h, &hXml), e_Qor_Status_Success);
  message_test::DestroyRecipientVector(&h);
  return TakeUtf8(hXml);
}

// The copy-control document of the URIs; rejoin names the dialog first.
std::string CopyControlDocument(const std::vector<std::string>& uris, bool rejoin) {
  // Each slot is filled through the address of the last element straight after it is pushed. That
  // address must not be kept, because the next push may move the whole array.
  std::vector<T_Qor_HString> handles;
  for (const std::string& uri : uris) {
    handles.push_back(nullptr);
    Qor_StringCreateFromUtf8(uri.c_str(), &handles.back());
  }
  // A stand-alone source of the Replaces value: only its callback is set. The source is passed in
  // both modes, but its text is expected in the document only when rejoin is true.
  struct Call : T_Qor_ImReplacesSource {
  } call;
  // The lambda must capture nothing, or it would not convert to the plain function pointer. The
  // text is fixed so that the rejoin test can look for it word for word.
  call.m_fpGetReplaces = [](T_Qor_ImReplacesSource*, T_Qor_UInt32, T_Qor_HString* ph) {
    return Qor_StringCreateFromAscii("abc@host;to-tag=1;from-tag=2", ph);
  };
  // The list only points into the handles array, so that array must not grow or be released until
  // the document is written. The count is narrowed to 16 bits, which limits a caller to 65535
  // URIs.
  T_Qor_UriList list{handles.data(), static_cast<T_Qor_UInt16>(handles.size())};
  T_Qor_HString hXml = nullptr;
  EXPECT_EQ(Qor_ResourceListWriteCopyControl(rejoin ? 1 : 0, &call, &list, &hXml),
            e_Qor_Status_Success);
  for (T_Qor_HString& h : handles) Qor_StringDestroy(&h);
  return TakeUtf8(hXml);
}

// Writes the variant that has no kind for its recipients, so each entry carries a URI alone.
std::string PlainDocument(const std::vector<std::string>& uris) {
  T_Qor_Vector h = nullptr;
  Qor_VectorCreate(&h);
  // Sized in advance, unlike the array in the copy-control helper, so the slots never move while
  // they are being filled.
  std::vector<T_Qor_HString> handles(uris.size(), nullptr);
  for (size_t i = 0; i < uris.size(); ++i) {
    Qor_StringCreateFromUtf8(uris[i].c_str(), &handles[i]);
    Qor_VectorAddItem(h, handles[i]);
  }
  T_Qor_HString hXml = nullptr;
  EXPECT_EQ(Qor_MessagingControllerWriteRecipientList(h, &hXml), e_Qor_Status_Success);
  // The strings are released through this array, and the vector is destroyed separately
  // afterwards. The document has to be written before either step, since the writer reads the
  // strings through the vector.
  for (T_Qor_HString& s : handles) Qor_StringDestroy(&s);
  Qor_VectorDestroy(&h);
  return TakeUtf8(hXml);
}

namespace {

// Whole documents are compared, so a change in spacing, attribute order or namespace order fails
// here even when the XML would mean the same.
TEST(ResourceListWriter, WritesThePiecesOfEachVariant) {
  const std::string end = "</list></resource-lists>\r\n";
  // One entry of each kind, so all three words are seen: 0 gives "to", 1 gives "cc" and 2 gives
  // "bcc".
  EXPECT_EQ(CapacityDocument({{"sip:a@x.org", 0}, {"sip:b@x.org", 1}, {"sip:c@x.org", 2}}),
            kProlog + "<resource-lists" + kListsNs +
                " xmlns:cp=\"urn:ietf:params:xml:ns:capacity\"" + kXsi + "><list>" +
                "<entry uri=\"sip:a@x.org\" cp:capacity=\"to\" />" +
                "<entry uri=\"sip:b@x.org\" cp:capacity=\"cc\" />" +
                "<entry uri=\"sip:c@x.org\" cp:capacity=\"bcc\" />" + end);
  // The first URI is passed in angle brackets and the second bare, and both come out bare. Every
  // entry is marked "to", as a URI list has no kind to pass on.
  EXPECT_EQ(CopyControlDocument({"<sip:a@x.org>", "sip:b@x.org"}, false),
            kProlog + "<resource-lists" + kListsNs +
                " xmlns:cp=\"urn:ietf:params:xml:ns:copyControl\"" + kXsi + "><list>" +
                "<entry uri=\"sip:a@x.org\" cp:copyControl=\"to\" />" +
                "<entry uri=\"sip:b@x.org\" cp:copyControl=\"to\" />" + end);
  // Without a kind there is no cp attribute, and the cp namespace is not declared either.
  EXPECT_EQ(PlainDocument({"sip:a@x.org"}),
            kProlog + "<resource-lists" + kListsNs + kXsi + "><list>" +
                "<entry uri=\"sip:a@x.org\" />" + end);
  // The pieces' own lengths, as the peers' parsers have always seen them.
  EXPECT_EQ(std::string("<entry uri=\"").size(), 12u);
  // Counted out: quote and blank 2, cp:capacity 11, equals sign and quote 2, bcc 3, closing quote,
  // blank, slash and bracket 4, which makes 22.
  EXPECT_EQ(std::string("\" cp:capacity=\"bcc\" />").size(), 22u);
  EXPECT_EQ(std::string("\" cp:copyControl=\"to\" />").size(), 24u);
  EXPECT_EQ(std::string(";method=INVITE?Replaces: ").size(), 25u);
}

TEST(ResourceListWriter, ARejoinNamesTheDialogToReplaceFirst) {
  // The focus URI loses its brackets before the method and Replaces text is appended. Left in
  // place, the closing bracket would fall in the middle of the result.
  const std::string xml = CopyControlDocument({"<sip:focus@x.org>", "sip:b@x.org"}, true);
  // The text searched for runs from the opening to the closing list tag, so it fixes the order of
  // the two entries and rules out a third. Only the first entry may carry the Replaces text.
  EXPECT_NE(xml.find("<list><entry uri=\"sip:focus@x.org;method=INVITE?Replaces: "
                     "abc@host;to-tag=1;from-tag=2\" cp:copyControl=\"to\" />"
                     "<entry uri=\"sip:b@x.org\" cp:copyControl=\"to\" /></list>"),
            std::string::npos)
      << xml;
}

TEST(ResourceListWriter, EscapesUrisAndRefusesEmptyLists) {
  // The ampersand becomes &amp; and the quote &quot;, while \xC3\xA9 must pass through as the same
  // two bytes. An unescaped quote would end the uri attribute early.
  const std::string xml = CapacityDocument({{"sip:a&b\"c@x.org;n=\xC3\xA9", 0}});
  EXPECT_NE(xml.find("uri=\"sip:a&amp;b&quot;c@x.org;n=\xC3\xA9\""), std::string::npos) << xml;
  EXPECT_TRUE(XmlWellFormed(xml));
  // Covers the three remaining characters, the angle brackets and the apostrophe, through the
  // plain writer.
  const std::string plain = PlainDocument({"sip:x@y.org?h=<a>&b='c'"});
  EXPECT_NE(plain.find("uri=\"sip:x@y.org?h=&lt;a&gt;&amp;b=&apos;c&apos;\""), std::string::npos)
      << plain;
  EXPECT_TRUE(XmlWellFormed(plain));
  // This one vector serves the refusals below: first empty, then holding a single bad URI.
  T_Qor_Vector h = nullptr;
  Qor_VectorCreate(&h);
  T_Qor_HString hXml = nullptr;
  EXPECT_EQ(Qor_ResourceListWriteCapacity(h, &hXml), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_MessagingControllerWriteRecipientList(h, &hXml), e_Qor_Status_IllegalArgument);
  // A control character has no XML form at all: refused, not sent broken.
  T_Qor_HString hBell = nullptr;
  // XML 1.0 allows only tab, line feed and carriage return below U+0020, so 0x07 cannot be written
  // even as a character reference.
  Qor_StringCreateFromAscii("sip:a\x07@x.org", &hBell);
  Qor_VectorAddItem(h, hBell);
  EXPECT_EQ(Qor_MessagingControllerWriteRecipientList(h, &hXml), e_Qor_Status_IllegalArgument);
  // The same output handle went through all the refused calls so far, so this shows that none of
  // them left a document behind.
  EXPECT_EQ(hXml, nullptr);
  // Taken out before the string is destroyed, so the vector never holds a handle to a released
  // string.
  Qor_VectorRemoveLast(h);
  Qor_StringDestroy(&hBell);
  // An empty URI list is refused as well. The source may be null here because no rejoin is asked
  // for.
  T_Qor_UriList none{nullptr, 0};
  EXPECT_EQ(Qor_ResourceListWriteCopyControl(0, nullptr, &none, &hXml), e_Qor_Status_IllegalArgument);
  Qor_VectorDestroy(&h);
}

TEST(ResourceListWriter, BodiesCarryTypeDispositionAndTheUtf8Document) {
  T_Qor_Vector h = message_test::RecipientVector({{"sip:\xC3\xA9@x.org", 0}});
  T_Qor_HSipBody hBody = nullptr;
  ASSERT_EQ(Qor_ResourceListCreateCapacityBody(h, &hBody), e_Qor_Status_Success);
  message_test::DestroyRecipientVector(&h);
  T_Qor_HString hType = nullptr;
  T_Qor_HString hDisposition = nullptr;
  Qor_SipBodyGetHeader(hBody, e_Qor_SipHeader_ContentType, &hType);
  Qor_SipBodyGetHeader(hBody, e_Qor_SipHeader_ContentDisposition, &hDisposition);
  EXPECT_EQ(TakeUtf8(hType), "application/resource-list+xml");
  EXPECT_EQ(TakeUtf8(hDisposition), "recipient-list");
  // The buffer is larger than the document and is cut to the length reported, as otherwise the
  // trailing zero bytes would make the comparison fail.
  std::string data(4096, '\0');
  T_Qor_UInt16 length = 0;
  Qor_SipBodyCopyData(hBody, 4096, data.data(), &length);
  data.resize(length);
  EXPECT_EQ(data, CapacityDocument({{"sip:\xC3\xA9@x.org", 0}}));
  Qor_SipBodyDestroy(&hBody);
}

// Status and entries are kept side by side because a read can fail and still deliver the entries
// it understood.
struct ReadList {
  T_Qor_Status status;
  Entries entries;
};

// Reads a document into a fresh message, so entries never carry over from one call to the next.
// The length goes over as 16 bits, so a caller must not pass more than 65535 bytes. The message's
// own recipient count is expected to stay 1 whatever the list holds.
ReadList Read(const std::string& document) {
  Message m = Message::Pager();
  ReadList r;
  r.status = Qor_ImMessageReadRecipientList(m.h, document.data(),
                                            static_cast<T_Qor_UInt16>(document.size()));
  r.entries = RecipientsOf(m.h);
  EXPECT_EQ(m.h->m_uiRecipientCount, 1u);
  return r;
}

// RFC 4826 §3.3's example, typed from the RFC.
const std::string kRfc4826 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"\n"
    "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "  <list name=\"close-friends\">\n"
    "    <display-name>Close Friends</display-name>\n"
    "    <entry uri=\"sip:joe@example.com\">\n"
    "      <display-name>Joe Smith</display-name>\n"
    "    </entry>\n"
    "    <entry uri=\"sip:nancy@example.com\">\n"
    "      <display-name>Nancy Gross</display-name>\n"
    "    </entry>\n"
    "    <entry uri=\"sip:petri@example.com\">\n"
    "      <display-name>Petri Aukia</display-name>\n"
    "    </entry>\n"
    "  </list>\n"
    "</resource-lists>\n";

// RFC 5366 §4's example, and again with other prefixes.
const std::string kRfc5366 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"\n"
    "     xmlns:cp=\"urn:ietf:params:xml:ns:copycontrol\">\n"
    "  <list>\n"
    "    <entry uri=\"sip:bill@example.com\" cp:copyControl=\"to\"  />\n"
    "    <entry uri=\"sip:randy@example.net\" cp:copyControl=\"to\"\n"
    "                                          cp:anonymize=\"true\"/>\n"
    "    <entry uri=\"sip:eddy@example.com\" cp:copyControl=\"to\"\n"
    "                                          cp:anonymize=\"true\"/>\n"
    "    <entry uri=\"sip:joe@example.org\" cp:copyControl=\"cc\" />\n"
    "    <entry uri=\"sip:carol@example.net\" cp:copyControl=\"cc\"\n"
    "                                          cp:anonymize=\"true\"/>\n"
    "    <entry uri=\"sip:ted@example.net\" cp:copyControl=\"bcc\" />\n"
    "    <entry uri=\"sip:andy@example.com\" cp:copyControl=\"bcc\" />\n"
    "  </list>\n"
    "</resource-lists>\n";
// Both namespaces are bound to other prefixes, and the first entry also puts copyControl before
// uri. A reader that matched literal prefixes or relied on attribute order would fail here.
const std::string kRfc5366Prefixed =
    "<rl:resource-lists xmlns:rl=\"urn:ietf:params:xml:ns:resource-lists\"\n"
    "     xmlns:copy=\"urn:ietf:params:xml:ns:copycontrol\">\n"
    "  <rl:list>\n"
    "    <rl:entry copy:copyControl=\"cc\" uri=\"sip:joe@example.org\"/>\n"
    "    <rl:entry uri=\"sip:ted@example.net\" copy:copyControl=\"bcc\"/>\n"
    "  </rl:list>\n"
    "</rl:resource-lists>\n";

TEST(ResourceListReader, ReadsTheRfcExamplesWhateverThePrefixes) {
  ReadList r = Read(kRfc4826);
  EXPECT_EQ(r.status, e_Qor_Status_Success);
  EXPECT_EQ(r.entries, (Entries{{"sip:joe@example.com", 0}, {"sip:nancy@example.com", 0},
                               {"sip:petri@example.com", 0}}));
  // The words map to 0, 1 and 2 as in our own documents. Entries with cp:anonymize are kept and
  // the read still succeeds, so that third attribute does no harm.
  r = Read(kRfc5366);
  EXPECT_EQ(r.status, e_Qor_Status_Success);
  EXPECT_EQ(r.entries, (Entries{{"sip:bill@example.com", 0}, {"sip:randy@example.net", 0},
                               {"sip:eddy@example.com", 0}, {"sip:joe@example.org", 1},
                               {"sip:carol@example.net", 1}, {"sip:ted@example.net", 2},
                               {"sip:andy@example.com", 2}}));
  r = Read(kRfc5366Prefixed);
  EXPECT_EQ(r.status, e_Qor_Status_Success);
  EXPECT_EQ(r.entries, (Entries{{"sip:joe@example.org", 1}, {"sip:ted@example.net", 2}}));
}

TEST(ResourceListReader, ReadsBackEveryDocumentWeWrite) {
  // Kinds 0, 1 and 2 each appear once, with characters that need escaping and a tel URI, so a
  // fault in either escaping or unescaping shows as a difference.
  const Entries entries = {{"sip:a&b@x.org", 0}, {"sip:\xC3\xA9\"q@x.org", 1}, {"tel:+4912", 2}};
  EXPECT_EQ(Read(CapacityDocument(entries)).entries, entries);
  // The helper takes no kinds and the document marks everyone "to", hence the zeros. The plain
  // document below gives zeros because its entries have no kind at all.
  EXPECT_EQ(Read(CopyControlDocument({"sip:a&b@x.org", "sip:c'd\"@x.org"}, false)).entries,
            (Entries{{"sip:a&b@x.org", 0}, {"sip:c'd\"@x.org", 0}}));
  EXPECT_EQ(Read(PlainDocument({"sip:p@x.org", "sip:q@x.org"})).entries,
            (Entries{{"sip:p@x.org", 0}, {"sip:q@x.org", 0}}));
}

// The odd element is placed between two good entries. Getting both back proves that the reader
// goes on after it, while the InvalidXml status still tells the caller that something was left
// out.
TEST(ResourceListReader, SkipsUnreadableEntriesAndReadsTheRest) {
  const std::string head = "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\" "
                           "xmlns:cp=\"urn:ietf:params:xml:ns:capacity\"><list>";
  const std::string a = "<entry uri=\"sip:a@x.org\" cp:capacity=\"to\"/>";
  const std::string b = "<entry uri=\"sip:b@x.org\" cp:capacity=\"cc\"/>";
  const Entries both = {{"sip:a@x.org", 0}, {"sip:b@x.org", 1}};
  struct Case {
    const char* what;
    std::string middle;
  };
  // The first case differs from the accepted cp:anonymize: its extra attribute has no namespace,
  // and the entry is dropped. A blank URI counts as none, and an unknown capacity drops the entry
  // instead of falling back to "to". References to lists held elsewhere are not followed.
  const Case cases[] = {
      {"third attribute", "<entry uri=\"sip:z@x.org\" cp:capacity=\"to\" other=\"1\"/>"},
      {"empty uri", "<entry uri=\"\" cp:capacity=\"to\"/>"},
      {"uri of line ends and blanks", "<entry uri=\"\r\n\t  \r\" cp:capacity=\"to\"/>"},
      {"no uri", "<entry cp:capacity=\"to\"/>"},
      {"unknown capacity", "<entry uri=\"sip:z@x.org\" cp:capacity=\"all\"/>"},
      {"entry-ref", "<entry-ref ref=\"x\"/>"},
      {"external", "<external anchor=\"http://x\"/>"},
  };
  for (const Case& c : cases) {
    const ReadList r = Read(head + a + c.middle + b + "</list></resource-lists>");
    EXPECT_EQ(r.status, e_Qor_Status_InvalidXml) << c.what;
    EXPECT_EQ(r.entries, both) << c.what;
  }
  // Nested and repeated lists are all read.
  EXPECT_EQ(Read(head + a + "<list>" + b + "</list></list><list>" + a + "</list></resource-lists>").entries,
            (Entries{{"sip:a@x.org", 0}, {"sip:b@x.org", 1}, {"sip:a@x.org", 0}}));
}

// Unlike a single bad entry, these faults concern the document as a whole, and the expected status
// tells the kinds of fault apart.
TEST(ResourceListReader, RefusesWhatIsNotAWellFormedList) {
  const std::string a = "<entry uri=\"sip:a@x.org\"/>";
  const std::string ns = " xmlns=\"urn:ietf:params:xml:ns:resource-lists\"";
  struct Case {
    std::string document;
    T_Qor_Status status;
    Entries entries;
  };
  // A missing namespace, a wrong root and a DOCTYPE each give InvalidXml and no entries. The
  // document that breaks off with its lists open gives UnknownFailure but keeps the entry read
  // before the end. The oversized one keeps nothing, although the same entry stands at its start.
  const Case cases[] = {
      {"<resource-lists><list>" + a + "</list></resource-lists>", e_Qor_Status_InvalidXml, {}},
      {"<other" + ns + "><list>" + a + "</list></other>", e_Qor_Status_InvalidXml, {}},
      {"<resource-lists" + ns + "><list>" + a + "<list>", e_Qor_Status_UnknownFailure,
       {{"sip:a@x.org", 0}}},
      {"<!DOCTYPE r [<!ENTITY e \"sip:e@x\">]><resource-lists" + ns + "/>", e_Qor_Status_InvalidXml, {}},
      {"<resource-lists" + ns + "><list>" + a + std::string(65535, ' '), e_Qor_Status_InsufficientBuffer, {}},
  };
  for (const Case& c : cases) {
    // Cut to the largest length 16 bits can hold. The last case is 94 characters plus 65535
    // blanks, 65629 in all; uncut, the cast in Read would turn that into 93 and the size limit
    // would not be reached.
    const std::string document = c.document.size() > 65535 ? c.document.substr(0, 65535) : c.document;
    const ReadList r = Read(document);
    EXPECT_EQ(r.status, c.status) << c.document.substr(0, 80);
    EXPECT_EQ(r.entries, c.entries) << c.document.substr(0, 80);
  }
}

}  // namespace
