// The multipart generator: the boundary it writes into the caller's
// Content-Type, the exact body it builds, and bodies that the parser and
// Python's email package split back into the same parts.
#include <regex>

#include "mime_test_support.h"
#include "oracle_run.h"
#include "qor_memory.h"

namespace {

// Parts with an empty header list are added without a header call, which covers bodies that never
// got headers.
struct PartSpec {
  HeaderList headers;
  std::string bytes;
};

// A multipart built from tables; its Content-Type value as the generator left it.
class Multipart {
 public:
  // Takes the headers without a boundary; the generator adds it to the value, and OwnHeader reads
  // the result back.
  explicit Multipart(const HeaderList& own) {
    Qor_MultipartMimeCreate(&m_hMime);
    T_Qor_Vector hHeaders = MakeHeaders(own);
    Qor_MultipartMimeSetHeaders(hHeaders, &m_hMime);
  }
  ~Multipart() { Qor_MultipartMimeDestroy(&m_hMime); }
  // A copy would share the handle, and both destructors would destroy it.
  Multipart(const Multipart&) = delete;
  Multipart& operator=(const Multipart&) = delete;

  // The ASSERT macros need a function returning void. A failed one leaves only Add, so the calling
  // test goes on and reports its own mismatches as well.
  void Add(const PartSpec& part) {
    T_Qor_MimeGeneratorBody hBody = nullptr;
    ASSERT_EQ(Qor_MultipartMimeCreateBody(&hBody), e_Qor_Status_Success);
    if (!part.headers.empty()) {
      ASSERT_EQ(Qor_MultipartMimeBodySetHeaders(MakeHeaders(part.headers), &hBody),
                e_Qor_Status_Success);
    }
    ASSERT_EQ(Qor_MultipartMimeBodySetData(part.bytes.data(),
                                           static_cast<T_Qor_UInt32>(part.bytes.size()), &hBody),
              e_Qor_Status_Success);
    ASSERT_EQ(Qor_MultipartMimeAddBody(hBody, &m_hMime), e_Qor_Status_Success);
  }
  // Also checks what holds for every build: a failure leaves the buffer null, and a success
  // answers the multipart's own header vector and puts a zero byte just past the counted length.
  // The bytes are copied out before the buffer is freed.
  T_Qor_Status Build(std::string* pBody) {
    T_Qor_UInt8* pBuffer = nullptr;
    T_Qor_UInt32 length = 0;
    T_Qor_Vector hHeaders = nullptr;
    T_Qor_Status status = Qor_MultipartMimeBuild(m_hMime, &pBuffer, &length, &hHeaders);
    if (status != e_Qor_Status_Success) {
      EXPECT_EQ(pBuffer, nullptr);
      return status;
    }
    EXPECT_EQ(hHeaders, m_hMime->m_sMimeGeneratorHeader);
    EXPECT_EQ(pBuffer[length], 0);
    pBody->assign(reinterpret_cast<const char*>(pBuffer), length);
    Qor_Free(&pBuffer);
    return status;
  }
  // Header at index of the multipart's own headers, as "name: value".
  std::string OwnHeader(T_Qor_UInt32 index) const {
    T_Qor_HString hName = nullptr;
    T_Qor_HString hValue = nullptr;
    EXPECT_EQ(Qor_MultipartMimeGetHeaderAt(m_hMime->m_sMimeGeneratorHeader, index, &hName, &hValue),
              e_Qor_Status_Success);
    // The text is copied out first, because both strings are destroyed right after.
    std::string line = Utf8Of(hName) + ": " + Utf8Of(hValue);
    Qor_StringDestroy(&hName);
    Qor_StringDestroy(&hValue);
    return line;
  }

 private:
  static T_Qor_Vector MakeHeaders(const HeaderList& list) {
    T_Qor_Vector hHeaders = nullptr;
    Qor_VectorCreate(&hHeaders);
    for (const auto& [name, value] : list) {
      // These texts end with each round while the vector lives on, so the headers in it must not
      // depend on them.
      CoreText hName(name.c_str());
      CoreText hValue(value.c_str());
      EXPECT_EQ(Qor_MultipartMimeAddHeader(hName.h, hValue.h, &hHeaders), e_Qor_Status_Success);
    }
    return hHeaders;
  }

  T_Qor_MultipartMime m_hMime = nullptr;
};

// The dollar sign demands that the parameter ends the value. The group captures the digits, from
// which a test rebuilds the whole boundary.
const std::regex kBoundaryParameter(";  boundary=\"random([0-9]+)--O-PPK--SS\"$");

// Calls the header function without a multipart, so the test destroys the vector itself.
TEST(MultipartGenerator, BoundaryGoesIntoMultipartContentTypeOnly) {
  struct Case {
    const char* name;
    const char* value;
    bool getsBoundary;
  };
  const Case kCases[] = {
      {"Content-Type", "multipart/mixed", true},
      {"Content-Type", "multipart/related;type=\"application/sdp\"", true},
      {"MIME-Version", "1.0", false},
      {"Content-type", "multipart/mixed", false},  // the test is case-sensitive
      {"Content-Type", "application/sdp", false},
  };
  for (const Case& c : kCases) {
    T_Qor_Vector hHeaders = nullptr;
    ASSERT_EQ(Qor_VectorCreate(&hHeaders), e_Qor_Status_Success);
    CoreText name(c.name);
    CoreText value(c.value);
    ASSERT_EQ(Qor_MultipartMimeAddHeader(name.h, value.h, &hHeaders), e_Qor_Status_Success);
    // Reads the handle that was passed in, because the boundary is written into the caller's own
    // string and not just into the vector.
    const std::string after = Utf8Of(value.h);
    std::smatch match;
    // Comparing with the expected flag checks both directions: a boundary where one is due and
    // none elsewhere.
    EXPECT_EQ(std::regex_search(after, match, kBoundaryParameter), c.getsBoundary) << after;
    // rfind from position 0 can match only at the start, so this proves the original value is kept
    // and at most added to.
    EXPECT_EQ(after.rfind(c.value, 0), 0u) << after;
    if (c.getsBoundary) {
      // The number has an upper bound: 3244 passes and 3245 fails.
      EXPECT_LT(std::stoi(match[1]), 3245);
    }
    Qor_MultipartMimeDestroyHeaders(&hHeaders);
  }
}

TEST(MultipartGenerator, BuildsDelimitedPartsWithExactLength) {
  Multipart mime({{"Content-Type", "multipart/mixed"}, {"MIME-Version", "1.0"}});
  // These bytes end in a line break of their own, so the expected body has two in a row before the
  // next delimiter: one of the data, one of the delimiter.
  mime.Add({{{"Content-Type", "application/sdp"}}, "v=0\r\ns=-\r\n"});
  mime.Add({{{"Content-Type", "text/plain"}, {"Content-ID", "<x@y>"}}, "hi"});
  mime.Add({{{"Content-Type", "text/plain"}}, ""});  // empty bytes keep their lines
  std::string body;
  ASSERT_EQ(mime.Build(&body), e_Qor_Status_Success);
  std::smatch match;
  const std::string contentType = mime.OwnHeader(0);
  ASSERT_TRUE(std::regex_search(contentType, match, kBoundaryParameter)) << contentType;
  // The number is not known beforehand, so the boundary is rebuilt from the header before the body
  // can be compared byte for byte.
  const std::string b = "random" + match[1].str() + "--O-PPK--SS";
  // The comparison also fixes the end: nothing follows the closing "--", not even a line break.
  EXPECT_EQ(body, "--" + b + "\r\nContent-Type: application/sdp\r\n\r\nv=0\r\ns=-\r\n" + "\r\n--" +
                      b + "\r\nContent-Type: text/plain\r\nContent-ID: <x@y>\r\n\r\nhi" + "\r\n--" +
                      b + "\r\nContent-Type: text/plain\r\n\r\n" + "\r\n--" + b + "--");
  EXPECT_EQ(mime.OwnHeader(1), "MIME-Version: 1.0");
}

// "Content-type" with a small t is not recognised, so no header receives a boundary and the build
// has none to write.
TEST(MultipartGenerator, BuildWithoutBoundaryHeaderFails) {
  Multipart mime({{"MIME-Version", "1.0"}, {"Content-type", "multipart/mixed"}});
  mime.Add({{{"Content-Type", "text/plain"}}, "x"});
  std::string body;
  EXPECT_EQ(mime.Build(&body), e_Qor_Status_InvalidHandle);
}

// The parts as the parser hands them back, and as Python's email package
// reads the same body.
TEST(MultipartGenerator, GeneratedBodySplitsBackIntoItsParts) {
  // The cases cover data ending in a line break, several headers, no headers at all, and empty
  // bytes.
  const std::vector<PartSpec> kParts = {
      {{{"Content-Type", "application/sdp"}}, "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\n"},
      {{{"Content-Type", "application/resource-lists+xml"},
        {"Content-Disposition", "recipient-list"}},
       "<?xml version=\"1.0\"?>\r\n<resource-lists/>"},
      {{}, "a part without header lines"},
      {{{"Content-Type", "text/plain"}}, ""},
  };
  Multipart mime(HeaderList{{"Content-Type", "multipart/mixed"}});
  for (const PartSpec& part : kParts) mime.Add(part);
  std::string body;
  ASSERT_EQ(mime.Build(&body), e_Qor_Status_Success);
  // The parser takes the bare value, so the name that OwnHeader puts in front is cut off.
  const std::string contentType = mime.OwnHeader(0).substr(std::string("Content-Type: ").size());

  const ParseOutcome parsed = ParseMultipart(contentType, body);
  ASSERT_EQ(parsed.status, e_Qor_Status_Success);
  ASSERT_EQ(parsed.parts.size(), kParts.size());
  for (size_t i = 0; i < kParts.size(); i++) {
    EXPECT_EQ(parsed.parts[i].headers, kParts[i].headers) << i;
    EXPECT_EQ(parsed.parts[i].bytes, kParts[i].bytes) << i;
  }

  // The email package reads whole messages, so the Content-Type line and an empty line go before
  // the body.
  const std::string message = "Content-Type: " + contentType + "\r\n\r\n" + body;
  OracleTempFile file(std::vector<uint8_t>(message.begin(), message.end()));
  std::string python;
  ASSERT_TRUE(Oracle_Run(
      {"/usr/bin/python3", std::string(QOR_MIME_TEST_DIR) + "/mime_parts.py", file.Path()},
      &python));
  // Builds the text the script should print: a "P" line for each part, an "H" line per header and
  // a "B" line with the bytes. Hex keeps line breaks and blanks in the data from upsetting this
  // line format.
  std::string expected;
  for (const PartSpec& part : kParts) {
    expected += "P\n";
    for (const auto& [name, value] : part.headers) {
      expected += "H " + Oracle_ToHex({name.begin(), name.end()}) + " " +
                  Oracle_ToHex({value.begin(), value.end()}) + "\n";
    }
    expected += "B " + Oracle_ToHex({part.bytes.begin(), part.bytes.end()}) + "\n";
  }
  // Drops what the script prints before the first "P" line; the 1 steps over the newline in front
  // of it. If there is no such line, npos + 1 wraps to 0 and the whole output is compared.
  EXPECT_EQ(python.substr(python.find("\nP\n") + 1), expected);
}

}  // namespace
