// The multipart parser: worked examples and error codes as a table, the same
// parts as Python's email package on RFC 2046 messages in both line styles,
// and parses running on two threads at once.
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "mime_test_support.h"
#include "oracle_run.h"

namespace {

// Puts a '\r' before each '\n' without looking at what precedes it, so the input must use bare LF:
// "a\nb" gives "a\r\nb", but text already in CRLF would get a second '\r'.
std::string WithCrlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// One row of the table: the two inputs of ParseMultipart and what must come out. An error of 0
// means the parse succeeds; a row with an error leaves parts empty, which also demands that a
// failed parse hands back no parts.
struct Example {
  const char* what;
  std::string contentType;
  std::string body;
  T_Qor_UInt32 error;
  std::vector<ParsedPart> parts;
};

// The line break before a delimiter belongs to the delimiter, not to the part. So the first part
// is "first\nline", with its inner break kept and no break at the end, and the second is "v=0".
const std::string kTwoParts =
    "--b1\nContent-Type: text/plain\n\nfirst\nline\n--b1\nContent-Type: "
    "application/sdp\n\nv=0\n--b1--\n";
const std::vector<ParsedPart> kTwoPartsParsed = {
    {{{"Content-Type", "text/plain"}}, "first\nline"},
    {{{"Content-Type", "application/sdp"}}, "v=0"},
};

// Works on its own copy, so the shared expectation stays as it is. Only the bytes are converted:
// the header values used here hold no line break. A folded Subject would keep its LF and need more
// than this.
std::vector<ParsedPart> CrlfParts(std::vector<ParsedPart> parts) {
  for (ParsedPart& part : parts) part.bytes = WithCrlf(part.bytes);
  return parts;
}

// Boundaries of 70 and 71 characters sit on both sides of the longest length accepted: the first
// parses, the second must give e_Qor_MimeError_BoundaryLength, the same code as an empty boundary.
TEST(MultipartParser, WorkedExamplesAndErrorCodes) {
  const std::string b71(71, 'x');
  const std::string b70(70, 'x');
  // Some rows fix choices that are easy to change by accident. "x--b1--" must still end the part
  // after "x", although no line break precedes the delimiter. With the outer boundary "b", the
  // lines "--b2" and "--b2--" of the inner multipart must stay in the part's bytes. Extra blank
  // lines after the headers are dropped, so "\r\n\r\n\r\nbytes" still yields "bytes".
  const Example kExamples[] = {
      {"LF line ends", "multipart/mixed; boundary=\"b1\"", kTwoParts, 0, kTwoPartsParsed},
      {"CRLF line ends", "multipart/mixed; boundary=\"b1\"", WithCrlf(kTwoParts), 0,
       CrlfParts(kTwoPartsParsed)},
      {"unquoted boundary, last parameter", "multipart/mixed;boundary=b1", kTwoParts, 0,
       kTwoPartsParsed},
      {"unquoted boundary, more parameters", "multipart/related; boundary=b1 ; type=x", kTwoParts,
       0, kTwoPartsParsed},
      {"preamble and epilogue", "multipart/mixed; boundary=b1",
       "preamble\n" + kTwoParts + "epilogue\n", 0, kTwoPartsParsed},
      {"boundary of 70",
       "multipart/mixed; boundary=" + b70,
       "--" + b70 + "\nA: 1\n\nx\n--" + b70 + "--",
       0,
       {{{{"A", "1"}}, "x"}}},
      {"boundary of 71",
       "multipart/mixed; boundary=" + b71,
       "--" + b71 + "\nA: 1\n\nx\n--" + b71 + "--",
       e_Qor_MimeError_BoundaryLength,
       {}},
      {"empty boundary",
       "multipart/mixed; boundary=\"\"",
       kTwoParts,
       e_Qor_MimeError_BoundaryLength,
       {}},
      {"no boundary", "multipart/mixed", kTwoParts, e_Qor_MimeError_NoBoundary, {}},
      {"boundary without =", "multipart/mixed; boundary b1", kTwoParts, e_Qor_MimeError_Syntax, {}},
      {"unclosed quote", "multipart/mixed; boundary=\"b1", kTwoParts, e_Qor_MimeError_Syntax, {}},
      {"no closing delimiter",
       "multipart/mixed; boundary=b1",
       "--b1\nA: 1\n\nx\n--b1\nA: 2\n\ny\n",
       e_Qor_MimeError_NoClosing,
       {}},
      {"first delimiter line not ended",
       "multipart/mixed; boundary=b1",
       "--b1 x\nA: 1\n\nx\n--b1--",
       e_Qor_MimeError_LineEnd,
       {}},
      {"junk on a delimiter line",
       "multipart/mixed; boundary=b1",
       "--b1\nA: 1\n\nx\n--b1x\nB: 2\n\ny\n--b1--",
       e_Qor_MimeError_Delimiter,
       {}},
      {"header line without colon",
       "multipart/mixed; boundary=b1",
       "--b1\nno colon\n\nx\n--b1--",
       e_Qor_MimeError_Syntax,
       {}},
      {"header with empty value",
       "multipart/mixed; boundary=b1",
       "--b1\nA: \n\nx\n--b1--",
       e_Qor_MimeError_Syntax,
       {}},
      {"header block never ends",
       "multipart/mixed; boundary=b1",
       "--b1\nA: 1\nx\n--b1--",
       e_Qor_MimeError_Delimiter,
       {}},
      {"folds: Subject keeps them, others are joined",
       "multipart/mixed; boundary=b1",
       "--b1\nSubject: one\n two\nContent-Type: text/plain;\n charset=utf-8\n\nx\n--b1--",
       0,
       {{{{"Subject", "one\n two"}, {"Content-Type", "text/plain;charset=utf-8"}}, "x"}}},
      {"part without header lines",
       "multipart/mixed; boundary=b1",
       "--b1\r\n\r\nbare bytes\r\n--b1--",
       0,
       {{{}, "bare bytes"}}},
      {"blank lines before the bytes are skipped",
       "multipart/mixed; boundary=b1",
       "--b1\r\nA: 1\r\n\r\n\r\n\r\nbytes\r\n--b1--",
       0,
       {{{{"A", "1"}}, "bytes"}}},
      {"empty part",
       "multipart/mixed; boundary=b1",
       "--b1\r\nA: 1\r\n\r\n\r\n--b1--",
       0,
       {{{{"A", "1"}}, ""}}},
      {"delimiter not after a line break",
       "multipart/mixed; boundary=b1",
       "--b1\nA: 1\n\nx--b1--",
       0,
       {{{{"A", "1"}}, "x"}}},
      {"inner multipart stays one part",
       "multipart/mixed; boundary=out",
       "--out\nContent-Type: multipart/alternative; boundary=\"in\"\n\n--in\nA: 1\n\nx\n--in--\n\n"
       "--out\nB: 2\n\ny\n--out--",
       0,
       {{{{"Content-Type", "multipart/alternative; boundary=\"in\""}}, "--in\nA: 1\n\nx\n--in--"},
        {{{"B", "2"}}, "y"}}},
      {"inner boundary extends the outer one",
       "multipart/mixed; boundary=b",
       "--b\nContent-Type: multipart/mixed; boundary=b2\n\n--b2\nA: 1\n\nx\n--b2--\n--b--",
       0,
       {{{{"Content-Type", "multipart/mixed; boundary=b2"}}, "--b2\nA: 1\n\nx\n--b2--"}}},
      {"empty content type", "", kTwoParts, e_Qor_MimeError_MissingInput, {}},
  };
  // The checks are EXPECT, not ASSERT, so one failing row does not hide the rows after it; the
  // row's text in each message tells which one failed.
  for (const Example& example : kExamples) {
    const ParseOutcome outcome = ParseMultipart(example.contentType, example.body);
    EXPECT_EQ(outcome.error, example.error) << example.what;
    // The status only tells success from failure: each kind of bad input gives the same
    // e_Qor_Status_UnknownFailure, and the reason is in the error code checked above.
    EXPECT_EQ(outcome.status,
              example.error == 0 ? e_Qor_Status_Success : e_Qor_Status_UnknownFailure)
        << example.what;
    EXPECT_TRUE(outcome.parts == example.parts) << example.what;
  }
}

// Calls the parser directly because ParseMultipart takes strings and always passes a header, so it
// cannot pass a null header or a null body with a length.
TEST(MultipartParser, MissingBodyIsReportedAsMissingInput) {
  T_Qor_SParserMain* hParser = nullptr;
  T_Qor_SMimeParser* hResult = nullptr;
  ASSERT_EQ(Qor_MimeParserCreate(&hParser), e_Qor_Status_Success);
  ASSERT_EQ(Qor_MimeParserCreateInfo(&hResult), e_Qor_Status_Success);
  CoreText value("multipart/mixed; boundary=b1");
  // Only the value of the Content-Type header is filled in; the name stays null, as in
  // ParseMultipart.
  T_Qor_SMimeHeaderInfo header = {nullptr, value.h};
  T_Qor_UInt32 error = 0;
  // The length of 10 claims bytes that the null pointer does not have, so the parser has to refuse
  // by the pointer and not by the length.
  EXPECT_EQ(Qor_MimeParserParse(hParser, &header, nullptr, 10, hResult),
            e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Qor_MimeParserGetError(hParser, &error), e_Qor_Status_Success);
  EXPECT_EQ(error, e_Qor_MimeError_MissingInput);
  // A null header fails with the same status; its error code is not checked here.
  EXPECT_EQ(Qor_MimeParserParse(hParser, nullptr, "x", 1, hResult), e_Qor_Status_UnknownFailure);
  // The getter tells its two bad arguments apart: a null parser is an invalid handle, a null place
  // for the result is a null pointer.
  EXPECT_EQ(Qor_MimeParserGetError(nullptr, &error), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_MimeParserGetError(hParser, nullptr), e_Qor_Status_NullPointer);
  Qor_MimeParserDestroyInfo(&hResult);
  Qor_MimeParserDestroy(&hParser);
}

// The same readable form as the reference script prints, nested parts of a
// multipart part parsed again with its own Content-Type.
void Describe(const std::vector<ParsedPart>& parts, std::ostringstream& out) {
  // Each part gives a "P" line, one "H" line per header and then its content: "X" for a message,
  // "M" to "/M" around nested parts, or "B" with the bytes. The test compares this text as a
  // whole, so a change of format here needs the same change in mime_parts.py.
  for (const ParsedPart& part : parts) {
    out << "P\n";
    std::string contentType;
    for (const auto& [name, value] : part.headers) {
      // Hex keeps a folded value or one with spaces on a single line, so the fields cannot run
      // into each other.
      out << "H " << Oracle_ToHex({name.begin(), name.end()}) << ' '
          << Oracle_ToHex({value.begin(), value.end()}) << '\n';
      // Header names are compared without regard to case, so "Content-type" is found too. Should a
      // part have several, the last one counts.
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "content-type") contentType = value;
    }
    // The lowered copy serves only the prefix tests below. The nested parse gets contentType as
    // written, because the case of a boundary matters. A part without Content-Type leaves both
    // empty and is described as plain bytes.
    std::string type = contentType;
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An enclosed message is only marked, and its bytes are not compared.
    if (type.rfind("message/", 0) == 0) {
      out << "X\n";
    } else if (type.rfind("multipart/", 0) == 0) {
      const ParseOutcome inner = ParseMultipart(contentType, part.bytes);
      EXPECT_EQ(inner.status, e_Qor_Status_Success) << contentType;
      out << "M\n";
      // The recursion works on bytes cut from the enclosing part. If the nested parse failed, it
      // adds no parts, and the missing lines show up in the final comparison as well.
      Describe(inner.parts, out);
      out << "/M\n";
    } else {
      out << "B " << Oracle_ToHex({part.bytes.begin(), part.bytes.end()}) << '\n';
    }
  }
}

TEST(MultipartParser, MatchesPythonEmailOnRfcMessages) {
  for (const char* name : {"simple.eml", "complex.eml", "sip-sdp-resource-list.eml"}) {
    std::ifstream in(std::string(QOR_MIME_TEST_DIR) + "/messages/" + name, std::ios::binary);
    // Binary mode and stream buffer iterators take the file byte by byte, so neither line ends nor
    // white space are changed.
    const std::string lf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each line style gets its own run of the script, since the added '\r' bytes move the place
    // where the body starts.
    for (const std::string& message : {lf, WithCrlf(lf)}) {
      OracleTempFile file(std::vector<uint8_t>(message.begin(), message.end()));
      std::string python;
      // ASSERT, because everything below cuts up the script's output and would throw on empty
      // text.
      ASSERT_TRUE(Oracle_Run(
          {"/usr/bin/python3", std::string(QOR_MIME_TEST_DIR) + "/mime_parts.py", file.Path()},
          &python))
          << name;
      std::istringstream lines(python);
      std::string ctLine;
      std::string atLine;
      std::getline(lines, ctLine);
      std::getline(lines, atLine);
      // The first line holds the message's Content-Type in hex and the second the decimal offset
      // of the body, each after a prefix of three characters that substr(3) skips.
      const std::vector<uint8_t> ct = Oracle_FromHex(ctLine.substr(3));
      // The parser gets the message from the body's offset on, without the top-level header lines;
      // its Content-Type is passed separately.
      const ParseOutcome outcome = ParseMultipart(std::string(ct.begin(), ct.end()),
                                                  message.substr(std::stoul(atLine.substr(3))));
      ASSERT_EQ(outcome.status, e_Qor_Status_Success) << name;
      std::ostringstream ours;
      Describe(outcome.parts, ours);
      // The search finds the line break before the first "P" line, and adding 1 steps onto the
      // "P", which leaves out the lines before it. If there is no such line, npos + 1 wraps to 0
      // and the whole output is compared.
      EXPECT_EQ(ours.str(), python.substr(python.find("\nP\n") + 1)) << name;
    }
  }
}

TEST(MultipartParser, ParsesOnTwoThreadsAtOnce) {
  // This input differs from kTwoParts in boundary, line ends and number of parts (three against
  // two), so state shared between the two parsers would show as wrong parts.
  const std::string kOther =
      "--zz\r\nX: 1\r\n\r\nabc\r\n--zz\r\nY: 2\r\n\r\ndefg\r\n--zz\r\nZ: 3\r\n\r\nh\r\n--zz--";
  const std::vector<ParsedPart> kOtherParsed = {
      {{{"X", "1"}}, "abc"}, {{{"Y", "2"}}, "defg"}, {{{"Z", "3"}}, "h"}};
  // The lambda captures nothing; each thread writes only to the counter it is given, so the
  // counters need no lock.
  auto run = [](const std::string& contentType, const std::string& body,
                const std::vector<ParsedPart>& expected, int* pMismatches) {
    for (int i = 0; i < 2000; i++) {
      const ParseOutcome outcome = ParseMultipart(contentType, body);
      if (!(outcome.parts == expected)) ++*pMismatches;
    }
  };
  int mismatchesA = 0;
  int mismatchesB = 0;
  std::thread a(run, "multipart/mixed; boundary=b1", kTwoParts, kTwoPartsParsed, &mismatchesA);
  std::thread b(run, "multipart/mixed; boundary=zz", kOther, kOtherParsed, &mismatchesB);
  // Both threads must be joined before the counters are read: join makes their writes visible
  // here, and destroying a std::thread that is still joinable ends the program.
  a.join();
  b.join();
  EXPECT_EQ(mismatchesA, 0);
  EXPECT_EQ(mismatchesB, 0);
}

}  // namespace
