// The XML reader: event order and text runs on worked examples, the same
// events as Python's expat binding on RFC documents and malformed ones, stop,
// reuse, and refusal of documents with a DTD.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "captured_log_test.h"
#include "core_text.h"
#include "oracle_run.h"
#include "qor_string.h"
#include "qor_xml.h"

namespace {

// Feeds documents to the XML reader and compares what its handlers report with expected text.
// Static handlers find their log through the user data pointer and append one event per call, and
// Lines then flattens the log into one string, so a single comparison covers order, names,
// attributes and text runs. The plain reader, the namespaced reader and the UTF-8 form each have a
// log type of their own. The Parse helpers empty the log before they read, so a test has to look
// at Lines before it parses the next document.
const std::string kTestDir = QOR_XML_TEST_DIR;

// The encoding for comparison with the Python script: a text run holding spaces or newlines, such
// as the indentation between two elements, cannot be confused with the separators that Lines
// writes.
std::string Hex(const std::string& text) {
  return Oracle_ToHex(std::vector<uint8_t>(text.begin(), text.end()));
}
// Leaves the text as it is but has the signature Lines wants, for expected events written out by
// hand.
std::string Plain(const std::string& text) { return text; }

// Every handler call as a list of fields: the kind letter, then texts.
// "D"/"d" are the start and end of the document.
struct EventLog {
  // The kind letter comes first, then the name or text; an attribute takes one field, its name and
  // value joined by \x01.
  std::vector<std::vector<std::string>> events;
  std::string stopAtElement;  // calls Qor_XmlParserStop in this element's start

  // The cast is unchecked: these handlers may be installed only on a parser whose m_pUserData
  // points at an EventLog.
  static EventLog& Of(T_Qor_XmlParser hParser) {
    return *static_cast<EventLog*>(hParser->m_pUserData);
  }
  static void StartDocument(T_Qor_XmlParser h) { Of(h).events.push_back({"D"}); }
  static void EndDocument(T_Qor_XmlParser h) { Of(h).events.push_back({"d"}); }
  // The pairs lie flat, name then value, so two attributes fill indexes 0 to 3 and count is half
  // the number of strings.
  static void StartElement(T_Qor_XmlParser h, T_Qor_HString hName, T_Qor_HString* phPairs,
                           T_Qor_UInt16 count) {
    std::vector<std::string> event = {"S", Utf8Of(hName)};
    for (T_Qor_UInt16 i = 0; i < count; i++) {
      // XML 1.0 does not allow the character \x01 in a document, so it marks the split reliably,
      // whereas '=' may well occur inside a value.
      event.push_back(Utf8Of(phPairs[2 * i]) + "\x01" + Utf8Of(phPairs[2 * i + 1]));
    }
    // Logged before the stop is asked for, so the stopping element's own start still shows among
    // the events.
    Of(h).events.push_back(event);
    if (event[1] == Of(h).stopAtElement) Qor_XmlParserStop(h);
  }
  static void EndElement(T_Qor_XmlParser h, T_Qor_HString hName) {
    Of(h).events.push_back({"E", Utf8Of(hName)});
  }
  // Nothing is joined here: a run that the reader handed over in pieces would show up as several T
  // events and fail the comparison.
  static void Text(T_Qor_XmlParser h, T_Qor_HString hText) {
    Of(h).events.push_back({"T", Utf8Of(hText)});
  }

  // One line per event, texts passed through encode; attribute pairs as name=value.
  std::string Lines(std::string (*encode)(const std::string&), bool withDocument) const {
    std::ostringstream out;
    for (const auto& event : events) {
      // The Python comparison leaves out the document's start and end; the hand-written examples
      // mostly keep them.
      if (!withDocument && (event[0] == "D" || event[0] == "d")) continue;
      out << event[0];
      for (size_t i = 1; i < event.size(); i++) {
        // Name and value are encoded separately so that the '=' between them stays readable under
        // either encoding: "x\x01" followed by "1" becomes x=1 with Plain.
        const size_t mark = event[i].find('\x01');
        out << ' ';
        if (mark == std::string::npos) {
          out << encode(event[i]);
        } else {
          out << encode(event[i].substr(0, mark)) << '=' << encode(event[i].substr(mark + 1));
        }
      }
      out << '\n';
    }
    return out.str();
  }
};

class XmlReaderTest : public CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    // A fatal assertion, because the lines below write through the handle; on failure the test
    // body is skipped while TearDown still runs.
    ASSERT_EQ(Qor_XmlParserCreate(&m_hParser), e_Qor_Status_Success);
    m_hParser->m_fpStartDocument = EventLog::StartDocument;
    m_hParser->m_fpEndDocument = EventLog::EndDocument;
    m_hParser->m_fpStartElement = EventLog::StartElement;
    m_hParser->m_fpEndElement = EventLog::EndElement;
    m_hParser->m_fpCharacterData = EventLog::Text;
    m_hParser->m_pUserData = &m_log;
  }
  void TearDown() override {
    // Destroy takes the handle's address and has to clear it. It also accepts a handle that is
    // still null, which is what it gets when creation failed.
    Qor_XmlParserDestroy(&m_hParser);
    EXPECT_EQ(m_hParser, nullptr);
    CapturedLogTest::TearDown();
  }
  T_Qor_Status Parse(const std::string& document) {
    // Without this the events of an earlier document would stand in front of the new ones, as one
    // log serves the whole test.
    m_log.events.clear();
    return Qor_XmlParserParse(m_hParser, document.data(),
                              static_cast<T_Qor_UInt32>(document.size()));
  }
  // Line and column of the last parse failure, from its trace record.
  std::string TracedPosition() const {
    // The first matching record wins, so the caller has to empty the sink before the parse whose
    // position it wants.
    for (const Record& r : Traces()) {
      // The size check keeps both four-byte reads, bytes 23 to 26 and 27 to 30, inside the record.
      if (r[0] == 4 && Le16(r, 2) == e_Qor_Module_Xml && r.size() > 31) {
        return std::to_string(Le32(r, 23)) + " " + std::to_string(Le32(r, 27));
      }
    }
    // Can never equal a line and column, so a failure that left no trace record fails the
    // comparison instead of passing unnoticed.
    return "none";
  }

  T_Qor_XmlParser m_hParser = nullptr;
  // The parser keeps this address as its user data; the log lives as long as the fixture and so
  // outlasts the parser, which TearDown destroys.
  EventLog m_log;
};

struct WorkedExample {
  const char* document;
  const char* events;
};

// The plain reader does not interpret namespaces: names keep their prefix and an xmlns declaration
// arrives as an ordinary attribute. White space inside the root counts as text, while the newline
// and the comment after the root give no event.
TEST_F(XmlReaderTest, DeliversEventsInDocumentOrderWithEachTextRunWhole) {
  const WorkedExample kExamples[] = {
      {"<a x=\"1\" y=\"2\">hi</a>", "D\nS a x=1 y=2\nT hi\nE a\nd\n"},
      {"<a>one<b/>two</a>", "D\nS a\nT one\nS b\nE b\nT two\nE a\nd\n"},
      // Entity references and CDATA come from expat in pieces.
      {"<a>x&amp;y<![CDATA[<z>]]>&#233;</a>", "D\nS a\nT x&y<z>\xC3\xA9\nE a\nd\n"},
      {"<p:a xmlns:p=\"urn:x\"><p:b p:k=\"v\"/></p:a>",
       "D\nS p:a xmlns:p=urn:x\nS p:b p:k=v\nE p:b\nE p:a\nd\n"},
      {"<a>\n  <b>t</b>\n</a>\n<!-- tail -->", "D\nS a\nT \n  \nS b\nT t\nE b\nT \n\nE a\nd\n"},
  };
  // One parser reads all the examples in turn, so each also depends on the one before leaving
  // nothing behind.
  for (const WorkedExample& example : kExamples) {
    EXPECT_EQ(Parse(example.document), e_Qor_Status_Success) << example.document;
    EXPECT_EQ(m_log.Lines(Plain, true), example.events) << example.document;
  }
}

// The script's output is the expected result: either event lines in the format of Lines with hex
// texts, or one line of the form "ERROR line column". For a malformed document the status and
// position are compared, not the events that came before the fault.
TEST_F(XmlReaderTest, MatchesPythonExpatOnRfcAndMalformedDocuments) {
  const char* kDocuments[] = {
      "reginfo.xml",
      "dialog-info.xml",
      "conference-info.xml",
      "is-composing.xml",
      "imdn.xml",
      "resource-lists.xml",
      "mixed-text.xml",
      "malformed-mismatched.xml",
      "malformed-unclosed.xml",
      "malformed-duplicate-attribute.xml",
      "malformed-undefined-entity.xml",
      "malformed-two-roots.xml",
      "malformed-bad-utf8.xml",
      "malformed-empty.xml",
  };
  for (const char* name : kDocuments) {
    const std::string path = kTestDir + "/documents/" + name;
    std::string expected;
    // Fatal, since without the script's output there is nothing to compare the reader with.
    ASSERT_TRUE(Oracle_Run({"/usr/bin/python3", kTestDir + "/xml_events.py", path}, &expected))
        << name;
    // Binary mode hands the reader the file's exact bytes, which matters for the invalid UTF-8 and
    // for the reported columns.
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them this line would
    // declare a function instead of a string.
    const std::string document((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // TracedPosition takes the first match, which would otherwise be the position of an earlier
    // malformed document.
    Sink().records.clear();
    const T_Qor_Status status = Parse(document);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    if (expected.rfind("ERROR ", 0) == 0) {
      EXPECT_EQ(status, e_Qor_Status_UnknownFailure) << name;
      EXPECT_EQ("ERROR " + TracedPosition() + "\n", expected) << name;
    } else {
      EXPECT_EQ(status, e_Qor_Status_Success) << name;
      EXPECT_EQ(m_log.Lines(Hex, false), expected) << name;
    }
  }
}

// With no handler the text must vanish without disturbing the elements around it: one, two and
// three are gone, and the starts and ends keep their order.
TEST_F(XmlReaderTest, TextIsDroppedWithoutCharacterDataHandler) {
  m_hParser->m_fpCharacterData = nullptr;
  EXPECT_EQ(Parse("<a>one<b>two</b>three</a>"), e_Qor_Status_Success);
  EXPECT_EQ(m_log.Lines(Plain, false), "S a\nS b\nE b\nE a\n");
}

TEST_F(XmlReaderTest, StopFromHandlerEndsParseWithNoFurtherEvents) {
  m_log.stopAtElement = "b";
  // The stop comes inside an empty element's start: expat would still report its end.
  EXPECT_EQ(Parse("<a>t<b/><c>u</c></a>"), e_Qor_Status_UnknownFailure);
  // The text t comes out before the start of b, as a pending run has to be delivered ahead of the
  // next element. After the stop there is no end of b, no c and no end of document.
  EXPECT_EQ(m_log.Lines(Plain, true), "D\nS a\nT t\nS b\n");
  // The next document is read from a fresh start.
  m_log.stopAtElement.clear();
  EXPECT_EQ(Parse("<r/>"), e_Qor_Status_Success);
  EXPECT_EQ(m_log.Lines(Plain, true), "D\nS r\nE r\nd\n");
}

TEST_F(XmlReaderTest, ReaderStartsEachDocumentAfresh) {
  // Breaks off with a and b still open. If their depth or state lasted into the next parse, the
  // events below would differ.
  EXPECT_EQ(Parse("<a><b>"), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Parse("<a>x</a>"), e_Qor_Status_Success);
  EXPECT_EQ(m_log.Lines(Plain, true), "D\nS a\nT x\nE a\nd\n");
  EXPECT_EQ(Parse("<b/>"), e_Qor_Status_Success);
  EXPECT_EQ(m_log.Lines(Plain, true), "D\nS b\nE b\nd\n");
}

// The refusal has its own status, distinct from the one malformed documents give, and it comes so
// early that not even the start of the document is reported.
TEST_F(XmlReaderTest, DocumentWithDtdIsRefusedBeforeAnyEntityIsDeclared) {
  // In the first document &c; would grow to 10 * 10 * 10 = 1000 characters, and each further level
  // of this kind would multiply that by ten.
  const char* kDocuments[] = {
      // Exponential entity expansion.
      "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "]><l>&c;</l>",
      // External entity: a local file pulled into the document.
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>",
      "<!DOCTYPE r SYSTEM \"http://example.com/r.dtd\"><r/>",
  };
  for (const char* document : kDocuments) {
    EXPECT_EQ(Parse(document), e_Qor_Status_InvalidXml) << document;
    EXPECT_TRUE(m_log.events.empty()) << document;
  }
}

TEST_F(XmlReaderTest, NestingBeyondTheDepthCounterIsRefused) {
  // Without element handlers the log stays small despite the tens of thousands of tags, and the
  // depth has to be counted all the same.
  m_hParser->m_fpStartElement = nullptr;
  m_hParser->m_fpEndElement = nullptr;
  const int kDeepest = 32767;  // the depth counter's limit
  std::string fits;
  // 32767 start tags of 3 bytes and as many end tags of 4 make a document of 229369 bytes.
  for (int i = 0; i < kDeepest; i++) fits += "<e>";
  for (int i = 0; i < kDeepest; i++) fits += "</e>";
  EXPECT_EQ(Parse(fits), e_Qor_Status_Success);
  EXPECT_EQ(m_log.Lines(Plain, true), "D\nd\n");
  // One more level makes 32768. The document's start has already been reported when the limit is
  // met, but its end must not follow.
  EXPECT_EQ(Parse("<e>" + fits + "</e>"), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(m_log.Lines(Plain, true), "D\n");
}

TEST_F(XmlReaderTest, CoreStringDocumentParsesAsItsUtf8) {
  // Mixes characters of one, two and four UTF-8 bytes in text and attribute, so a conversion that
  // mishandles any of these lengths changes the events.
  const std::string document = "<m lang=\"\xC3\xA9\">caf\xC3\xA9 \xF0\x9F\x98\x80</m>";
  T_Qor_HString hDocument = nullptr;
  ASSERT_EQ(Qor_StringCreateFromUtf8(document.c_str(), &hDocument), e_Qor_Status_Success);
  // ParseString goes round the fixture's Parse, so the log has to be emptied by hand.
  m_log.events.clear();
  EXPECT_EQ(Qor_XmlParserParseString(m_hParser, hDocument), e_Qor_Status_Success);
  // Copied now because the Parse below clears the log.
  const std::string fromString = m_log.Lines(Plain, true);
  EXPECT_EQ(Parse(document), e_Qor_Status_Success);
  EXPECT_EQ(fromString, m_log.Lines(Plain, true));
  // The fixed text catches an error that both ways of reading would share.
  EXPECT_EQ(fromString, "D\nS m lang=\xC3\xA9\nT caf\xC3\xA9 \xF0\x9F\x98\x80\nE m\nd\n");
  Qor_StringDestroy(&hDocument);
}

// A namespaced reader's events: "S {namespace}local pairs..." and "E {namespace}local".
struct NamespacedLog {
  std::vector<std::string> events;
  static NamespacedLog& Of(T_Qor_XmlParser h) {
    return *static_cast<NamespacedLog*>(h->m_pUserData);
  }
  // The element's namespace and local name arrive as two strings, but an attribute has one name
  // string, into which the reader has already put the namespace, as in {urn:p}k.
  static void Start(T_Qor_XmlParser h, T_Qor_HString hNamespace, T_Qor_HString hLocal,
                    T_Qor_HString* phPairs, T_Qor_UInt16 count) {
    std::string event = "S {" + Utf8Of(hNamespace) + "}" + Utf8Of(hLocal);
    for (T_Qor_UInt16 i = 0; i < count; i++) {
      event += " " + Utf8Of(phPairs[2 * i]) + "=" + Utf8Of(phPairs[2 * i + 1]);
    }
    Of(h).events.push_back(event);
  }
  static void End(T_Qor_XmlParser h, T_Qor_HString hNamespace, T_Qor_HString hLocal) {
    Of(h).events.push_back("E {" + Utf8Of(hNamespace) + "}" + Utf8Of(hLocal));
  }
  std::string Lines() const {
    std::string out;
    for (const std::string& event : events) out += event + "\n";
    return out;
  }
};

// Installs the namespace-aware element handlers and no others, so text is not logged unless a test
// sets a character data handler itself.
class NamespacedReaderTest : public CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    ASSERT_EQ(Qor_XmlParserCreateNamespaced(&m_hParser), e_Qor_Status_Success);
    m_hParser->m_fpStartElementNs = NamespacedLog::Start;
    m_hParser->m_fpEndElementNs = NamespacedLog::End;
    m_hParser->m_pUserData = &m_log;
  }
  void TearDown() override {
    Qor_XmlParserDestroy(&m_hParser);
    CapturedLogTest::TearDown();
  }
  T_Qor_Status Parse(const std::string& document) {
    m_log.events.clear();
    return Qor_XmlParserParse(m_hParser, document.data(),
                              static_cast<T_Qor_UInt32>(document.size()));
  }
  T_Qor_XmlParser m_hParser = nullptr;
  NamespacedLog m_log;
};

// One dialog document written with a default namespace, with a prefix, and with a mix of both. A
// handler that matches on namespace and local name must not be able to tell them apart.
TEST_F(NamespacedReaderTest, AnyPrefixOrDefaultNamespaceReadsAlike) {
  const std::string kDialog = "urn:ietf:params:xml:ns:dialog-info";
  // The xmlns declarations are missing on purpose: this reader uses them up, where the plain one
  // passes them on as attributes.
  const std::string kExpected = "S {" + kDialog + "}dialog-info version=1\nS {" + kDialog +
                                "}dialog id=a\nE {" + kDialog + "}dialog\nE {" + kDialog +
                                "}dialog-info\n";
  const std::string kDocuments[] = {
      "<dialog-info xmlns=\"" + kDialog + "\" version=\"1\"><dialog id=\"a\"/></dialog-info>",
      "<d:dialog-info xmlns:d=\"" + kDialog +
          "\" version=\"1\"><d:dialog id=\"a\"/></d:dialog-info>",
      "<x:dialog-info xmlns:x=\"" + kDialog +
          "\" version=\"1\">"
          "<dialog xmlns=\"" +
          kDialog + "\" id=\"a\"/></x:dialog-info>",
  };
  for (const std::string& document : kDocuments) {
    EXPECT_EQ(Parse(document), e_Qor_Status_Success) << document;
    EXPECT_EQ(m_log.Lines(), kExpected) << document;
  }
}

TEST_F(NamespacedReaderTest, NamesKeepTheirNamespaceApart) {
  // In the last example c stands outside b, so the inner default namespace has ended and c belongs
  // to urn:a again.
  const WorkedExample kExamples[] = {
      // No namespace at all: an empty namespace, the name as written.
      {"<a k=\"v\"/>", "S {}a k=v\nE {}a\n"},
      // A qualified attribute never reads like an unqualified one of the same name.
      {"<a xmlns:p=\"urn:p\" p:k=\"1\" k=\"2\"/>", "S {}a {urn:p}k=1 k=2\nE {}a\n"},
      // An element of another namespace keeps that namespace.
      {"<a xmlns=\"urn:a\"><b xmlns=\"urn:b\"/><c/></a>",
       "S {urn:a}a\nS {urn:b}b\nE {urn:b}b\nS {urn:a}c\nE {urn:a}c\nE {urn:a}a\n"},
  };
  for (const WorkedExample& example : kExamples) {
    EXPECT_EQ(Parse(example.document), e_Qor_Status_Success) << example.document;
    EXPECT_EQ(m_log.Lines(), example.events) << example.document;
  }
}

TEST_F(NamespacedReaderTest, UnboundPrefixAndDtdAreRefused) {
  EXPECT_EQ(Parse("<p:a/>"), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Parse("<a xmlns:p=\"urn:p\"><q:b/></a>"), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Parse("<!DOCTYPE a [<!ENTITY x \"y\">]><a xmlns=\"urn:a\">&x;</a>"),
            e_Qor_Status_InvalidXml);
  // Looks at the DTD document alone, as each Parse call cleared what the unbound prefixes before
  // it may have left.
  EXPECT_TRUE(m_log.events.empty());
  // The reader stays namespaced for the next document.
  EXPECT_EQ(Parse("<a xmlns=\"urn:a\"/>"), e_Qor_Status_Success);
  EXPECT_EQ(m_log.Lines(), "S {urn:a}a\nE {urn:a}a\n");
}

// The UTF-8 form's events, written as NamespacedLog writes them, text as "T text".
struct Utf8Log {
  std::vector<std::string> events;
  std::string stopAt;  // the handler answers 0 on this event

  // The event is logged before the answer is worked out, so the event that stops the parse is
  // still in the log, as with EventLog's stop.
  static T_Qor_Bool Note(void* p, const std::string& event) {
    auto& log = *static_cast<Utf8Log*>(p);
    log.events.push_back(event);
    return event != log.stopAt;
  }
  static T_Qor_Bool Start(T_Qor_UserData p, const char* pcNamespace, const char* pcLocal,
                          const char* const* ppcPairs, T_Qor_UInt16 count) {
    std::string event = "S {" + std::string(pcNamespace) + "}" + pcLocal;
    // The pairs pointer has to be null exactly when count is 0. A mismatch adds words that no
    // expected text contains, so the test that compares the events fails.
    if ((count == 0) != (ppcPairs == nullptr)) event += " (pairs and count disagree)";
    for (T_Qor_UInt16 i = 0; i < count; i++)
      event += " " + std::string(ppcPairs[2 * i]) + "=" + ppcPairs[2 * i + 1];
    return Note(p, event);
  }
  static T_Qor_Bool End(T_Qor_UserData p, const char* pcNamespace, const char* pcLocal) {
    return Note(p, "E {" + std::string(pcNamespace) + "}" + pcLocal);
  }
  // Takes the text by its length and does not depend on a terminating zero.
  static T_Qor_Bool Text(T_Qor_UserData p, const char* pcText, T_Qor_UInt32 length) {
    return Note(p, "T " + std::string(pcText, length));
  }
  // This form has no parser handle: handlers and user data go in with each call, and passing this
  // leads the static handlers back to the log.
  T_Qor_Status Parse(const std::string& document,
                     T_Qor_XmlUtf8Handlers handlers = {Start, End, Text}) {
    events.clear();
    return Qor_XmlParseNamespacedUtf8(document.data(), static_cast<T_Qor_UInt32>(document.size()),
                                      &handlers, this);
  }
  std::string Lines() const {
    std::string out;
    for (const std::string& event : events) out += event + "\n";
    return out;
  }
};

void NoteText(T_Qor_XmlParser h, T_Qor_HString hText) {
  NamespacedLog::Of(h).events.push_back("T " + Utf8Of(hText));
}

// A file that cannot be opened reads as an empty string.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Both forms read every document alike: the same events, texts and
// outcome, whatever prefixes, qualified attributes or faults it holds.
TEST_F(NamespacedReaderTest, TheUtf8FormReadsAsTheCoreStringForm) {
  // The UTF-8 log records text too, so the core string side needs this handler for the two logs to
  // match.
  m_hParser->m_fpCharacterData = NoteText;
  std::vector<std::string> documents = {
      "<a xmlns:p=\"urn:p\" p:k=\"1\" k=\"2\" xmlns:q=\"urn:q\" q:k=\"3\"><p:b/>t&amp;u<![CDATA[<v>]]></a>",
      "<a xmlns=\"urn:a\"><b xmlns=\"urn:b\"/><c/></a>",
      "<m lang=\"\xC3\xA9\">caf\xC3\xA9 \xF0\x9F\x98\x80</m>",
      "<p:a/>",
      "<a><b></a>",
      "",
  };
  for (const char* name : {"reginfo.xml", "dialog-info.xml", "conference-info.xml",
                           "is-composing.xml", "imdn.xml", "resource-lists.xml", "mixed-text.xml",
                           "malformed-bad-utf8.xml", "malformed-duplicate-attribute.xml"})
    documents.push_back(FileText(kTestDir + "/documents/" + name));
  Utf8Log utf8;
  for (const std::string& document : documents) {
    // The core string form supplies the expected status and events. Events delivered before a
    // fault are compared as well, so both forms have to fail at the same point.
    const T_Qor_Status status = Parse(document);
    EXPECT_EQ(utf8.Parse(document), status) << document;
    EXPECT_EQ(utf8.Lines(), m_log.Lines()) << document;
  }
}

TEST(XmlReaderUtf8, AHandlersZeroEndsTheParseWithNoFurtherEvents) {
  Utf8Log log;
  log.stopAt = "S {}b";
  EXPECT_EQ(log.Parse("<a>t<b/><c>u</c></a>"), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(log.Lines(), "S {}a\nT t\nS {}b\n");
  log.stopAt = "T t";
  EXPECT_EQ(log.Parse("<a>t<b/></a>"), e_Qor_Status_UnknownFailure);
  // Stopping from the text handler must hold back the element whose start tag ended the run, so b
  // does not appear.
  EXPECT_EQ(log.Lines(), "S {}a\nT t\n");
  // Null handlers: the elements are still read, and counted for depth.
  log.stopAt.clear();
  // With start and text missing, the two ends still arrive in order, inner element first.
  EXPECT_EQ(log.Parse("<a>t<b/></a>", {nullptr, Utf8Log::End, nullptr}), e_Qor_Status_Success);
  EXPECT_EQ(log.Lines(), "E {}b\nE {}a\n");
}

TEST(XmlReaderUtf8, DtdsDeepNestingAndNullArgumentsAreRefused) {
  Utf8Log log;
  EXPECT_EQ(log.Parse("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>"),
            e_Qor_Status_InvalidXml);
  EXPECT_EQ(log.Parse("<!DOCTYPE r SYSTEM \"http://example.com/r.dtd\"><r/>"),
            e_Qor_Status_InvalidXml);
  EXPECT_TRUE(log.events.empty());
  const int kDeepest = 32767;
  std::string fits;
  for (int i = 0; i < kDeepest; i++) fits += "<e>";
  for (int i = 0; i < kDeepest; i++) fits += "</e>";
  // A table whose handlers are all null is accepted, and the depth limit holds without any
  // callback; a missing table is refused further down.
  EXPECT_EQ(log.Parse(fits, {nullptr, nullptr, nullptr}), e_Qor_Status_Success);
  EXPECT_EQ(log.Parse("<e>" + fits + "</e>", {nullptr, nullptr, nullptr}),
            e_Qor_Status_UnknownFailure);
  const T_Qor_XmlUtf8Handlers none = {nullptr, nullptr, nullptr};
  EXPECT_EQ(Qor_XmlParseNamespacedUtf8("<a/>", 4, nullptr, nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_XmlParseNamespacedUtf8(nullptr, 4, &none, nullptr), e_Qor_Status_NullPointer);
}

// A null place to put a new handle is a null pointer error, while a null parser is an invalid
// handle. Destroying a null handle succeeds, which lets cleanup run after a failed creation.
TEST(XmlReaderHandles, NullArgumentsAreRefused) {
  EXPECT_EQ(Qor_XmlParserCreate(nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_XmlParserCreateNamespaced(nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_XmlParserParse(nullptr, "<a/>", 4), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_XmlParserStop(nullptr), e_Qor_Status_InvalidHandle);
  T_Qor_XmlParser hParser = nullptr;
  EXPECT_EQ(Qor_XmlParserDestroy(&hParser), e_Qor_Status_Success);
}

}  // namespace
