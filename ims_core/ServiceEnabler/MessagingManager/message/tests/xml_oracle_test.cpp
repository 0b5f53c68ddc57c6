// Our documents as other parsers read them: Python's namespace-aware
// xml.etree must find the values we put in, "&", "<", '"' and characters
// beyond ASCII included, and libxml2's xmllint must find each well-formed.
#include "message_world.h"
#include "oracle_run.h"

std::string CapacityDocument(const std::vector<std::pair<std::string, int>>& entries);
std::string CopyControlDocument(const std::vector<std::string>& uris, bool rejoin);
std::string PlainDocument(const std::vector<std::string>& uris);

namespace {

using message_test::Contact;
using message_test::Message;

// One line per element: "{namespace}tag", its attributes and its own text
// as JSON, so that quotes and line feeds read plainly.
constexpr const char* kScript = R"(
import json, sys, xml.etree.ElementTree as ET
for e in ET.parse(sys.argv[1]).getroot().iter():
    text = (e.text or '') if len(e) == 0 else ''
    line = e.tag + ' ' + json.dumps(e.attrib, ensure_ascii=False, sort_keys=True) + ' ' + json.dumps(text, ensure_ascii=False)
    sys.stdout.buffer.write((line + '\n').encode('utf-8'))
)";

std::string EtreeOf(const std::string& document) {
  OracleTempFile file(Record(document.begin(), document.end()));
  std::string out;
  EXPECT_TRUE(Oracle_Run({"/usr/bin/python3", "-c", kScript, file.Path()}, &out)) << document;
  return out;
}

const std::string kTricky = "a&b<c>\"d\" \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
const std::string kTrickyJson = "a&b<c>\\\"d\\\" \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

TEST(XmlOracle, ImdnReadsBackInPython) {
  Message m = Message::Pager();
  // The contact provider cuts a URI to its angle brackets: none in this one.
  Contact me("sip:a&b'\"d\" \xC3\xA9@x.org");
  CoreText id(kTricky.c_str());
  Qor_ImdnCreateReport(m.h, id, me.h, nullptr);
  Qor_StringCreateFromUtf8(kTricky.c_str(), &QorImPagerDataOf(m.h)->m_pImdnReport->m_hNote);
  T_Qor_HString hXml = nullptr;
  ASSERT_EQ(Qor_ImdnWriteXml(m.h, 1, 0, &hXml), e_Qor_Status_Success);
  const std::string xml = TakeUtf8(hXml);
  EXPECT_TRUE(XmlWellFormed(xml));
  const std::string ns = "{urn:ietf:params:xml:ns:imdn}";
  EXPECT_EQ(EtreeOf(xml),
            ns + "imdn {} \"\"\n" +
            ns + "message-id {} \"" + kTrickyJson + "\"\n" +
            ns + "recipient-uri {} \"sip:a&b'\\\"d\\\" \xC3\xA9@x.org\"\n" +
            ns + "original-recipient-uri {} \"sip:a&b'\\\"d\\\" \xC3\xA9@x.org\"\n" +
            ns + "delivery-notification {} \"\"\n" +
            ns + "status {} \"\"\n" +
            ns + "delivered {} \"\"\n" +
            ns + "note {\"lang\": \"en\"} \"" + kTrickyJson + "\"\n");
}

TEST(XmlOracle, ResourceListsReadBackInPython) {
  const std::string rl = "{urn:ietf:params:xml:ns:resource-lists}";
  const std::string uri = "sip:a&b\\\"c@x.org;n=\xC3\xA9";  // as JSON shows it
  const std::string head = rl + "resource-lists {} \"\"\n" + rl + "list {} \"\"\n";

  std::string xml = CapacityDocument({{"sip:a&b\"c@x.org;n=\xC3\xA9", 0}, {"sip:z@x.org", 2}});
  EXPECT_TRUE(XmlWellFormed(xml));
  EXPECT_EQ(EtreeOf(xml), head + rl + "entry {\"uri\": \"" + uri +
                              "\", \"{urn:ietf:params:xml:ns:capacity}capacity\": \"to\"} \"\"\n" +
                              rl + "entry {\"uri\": \"sip:z@x.org\", "
                              "\"{urn:ietf:params:xml:ns:capacity}capacity\": \"bcc\"} \"\"\n");

  xml = CopyControlDocument({"sip:a&b\"c@x.org;n=\xC3\xA9"}, false);
  EXPECT_TRUE(XmlWellFormed(xml));
  EXPECT_EQ(EtreeOf(xml), head + rl + "entry {\"uri\": \"" + uri +
                              "\", \"{urn:ietf:params:xml:ns:copyControl}copyControl\": \"to\"} \"\"\n");

  // Tab, CR and LF survive an attribute only as references.
  xml = PlainDocument({"sip:x@y.org?h=<a>&b\t\r\n"});
  EXPECT_TRUE(XmlWellFormed(xml));
  EXPECT_EQ(EtreeOf(xml), head + rl + "entry {\"uri\": \"sip:x@y.org?h=<a>&b\\t\\r\\n\"} \"\"\n");
}

TEST(XmlOracle, AlertReadsBackInPython) {
  Message m = Message::Alert();
  CoreText note((kTricky + "'").c_str());
  m.h->m_pMethods->m_fpSetNote(m.data, note);
  T_Qor_HString hXml = nullptr;
  ASSERT_EQ(m.h->m_pMethods->m_fpGetBodyText(m.data, &hXml), e_Qor_Status_Success);
  const std::string xml = TakeUtf8(hXml);
  EXPECT_TRUE(XmlWellFormed(xml));
  EXPECT_EQ(EtreeOf(xml), "alert {} \"\"\nnote {} \"" + kTrickyJson + "'\"\n");
}

}  // namespace
