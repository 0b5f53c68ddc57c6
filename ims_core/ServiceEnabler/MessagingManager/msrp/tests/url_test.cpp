// MSRP URLs and paths: what a URL text reads into, what it writes back as,
// and the texts that are refused.
#include <gtest/gtest.h>

#include <string>

#include "msrp_test_util.h"
#include "qor_msrp.h"

namespace {

// One accepted text and what the parse must leave in each field. In the table below scheme 1 is
// msrps and 0 is msrp; transport 2 is tcp, 1 is tls and 0 is a name like udp. Port 0 means the
// text gave no port.
struct UrlCase {
  const char* text;
  T_Qor_UInt32 scheme;
  const char* user;
  const char* host;
  T_Qor_Int32 port;
  const char* session;
  T_Qor_UInt32 transport;
  const char* params;   // name=value;... as read
  const char* written;  // null: the text itself
};

// Flattens the parameters into one text, so a single comparison covers names, values and their
// order. A parameter without a value still gets its "=": "ep=1;flag" comes out as "ep=1;flag=;".
std::string ParamsOf(const T_Qor_MsrpUrl* pUrl) {
  std::string out;
  T_Qor_UInt32 count = 0;
  // A URL without parameters may have no vector at all; the count then stays 0 and the result is
  // the empty text.
  if (pUrl->hParams != nullptr) Qor_VectorGetSize(pUrl->hParams, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pUrl->hParams, i, &item);
    auto* pField = static_cast<T_Qor_MsrpHeaderField*>(item);
    out += Utf8(pField->hName) + "=" + Utf8(pField->hValue) + ";";
  }
  return out;
}

std::string WriteUrl(const T_Qor_MsrpUrl* pUrl) {
  return Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) { return Qor_MsrpUrlWrite(pUrl, b, c, l); });
}

class UrlReadTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlReadTest, ReadsEachPartAndWritesTheSameText) {
  const UrlCase& c = GetParam();
  // The parser is given a whole line, because the line end is what closes the last URL. The string
  // has to outlive pNext, which points into it.
  const std::string line = std::string(c.text) + "\r\n";
  T_Qor_MsrpUrl* pUrl = nullptr;
  ASSERT_EQ(Qor_MsrpUrlCreate(&pUrl), e_Qor_Status_Success);
  const char* pNext = nullptr;
  T_Qor_Bool last = 0;
  ASSERT_EQ(Qor_MsrpUrlParse(pUrl, line.data(), line.data() + line.size(), &pNext, &last),
            e_Qor_Status_Success);
  // The flag says that no further URL follows on this line. The parse stops in front of the CR,
  // two bytes before the end, and leaves the line end to its caller.
  EXPECT_EQ(last, 1);
  EXPECT_EQ(pNext, line.data() + line.size() - 2);
  EXPECT_EQ(pUrl->uiScheme, c.scheme);
  EXPECT_EQ(Utf8(pUrl->hUser), c.user);
  EXPECT_EQ(Utf8(pUrl->hHost), c.host);
  EXPECT_EQ(pUrl->iPort, c.port);
  EXPECT_EQ(Utf8(pUrl->hSessionId), c.session);
  EXPECT_EQ(pUrl->uiTransport, c.transport);
  EXPECT_EQ(ParamsOf(pUrl), c.params);
  EXPECT_EQ(WriteUrl(pUrl), c.written != nullptr ? c.written : c.text);

  T_Qor_MsrpUrl* pCopy = nullptr;
  ASSERT_EQ(Qor_MsrpUrlCopy(pUrl, &pCopy), e_Qor_Status_Success);
  // Comparing the written texts covers scheme, host, port, session, transport and parameters of
  // the copy in one step.
  EXPECT_EQ(WriteUrl(pCopy), WriteUrl(pUrl));
  Qor_MsrpUrlDestroy(&pCopy);
  Qor_MsrpUrlDestroy(&pUrl);
  // Destroy takes the address of the pointer and sets it to null, so a stale pointer can't be used
  // by mistake.
  EXPECT_EQ(pUrl, nullptr);
}

// Some rows don't keep their bytes. An IPv6 host is stored without its brackets and gets them back
// when written, an upper-case scheme or transport is written in lower case, and udp, read as 0, is
// written as tls. A URL read without a port is written without one, not as ":0".
INSTANTIATE_TEST_SUITE_P(
    Urls, UrlReadTest,
    ::testing::Values(
        UrlCase{"msrps://u@h:2855/s;tcp", 1, "u", "h", 2855, "s", 2, "", nullptr},
        UrlCase{"msrp://biloxi.example.com:12763/kjhd37s2s20w2a;tcp", 0, "", "biloxi.example.com",
                12763, "kjhd37s2s20w2a", 2, "", nullptr},
        UrlCase{"msrp://[2001:db8::7]:2855/s1;tcp", 0, "", "2001:db8::7", 2855, "s1", 2, "", nullptr},
        UrlCase{"msrp://[::1]/s1;tcp", 0, "", "::1", 0, "s1", 2, "", nullptr},
        UrlCase{"msrp://10.0.0.1/abc;tcp", 0, "", "10.0.0.1", 0, "abc", 2, "", nullptr},
        UrlCase{"msrp://h:1/s;udp", 0, "", "h", 1, "s", 0, "", "msrp://h:1/s;tls"},
        UrlCase{"MSRP://h:9/s;TLS", 0, "", "h", 9, "s", 1, "", "msrp://h:9/s;tls"},
        // Parameters after the transport belong to the URL and stay with it.
        UrlCase{"msrp://h:9/s;tcp;ep=1;flag", 0, "", "h", 9, "s", 2, "ep=1;flag=;",
                "msrp://h:9/s;tcp;ep=1;flag"}),
    [](const auto& info) { return CaseName(info.param.text, info.index); });

// The code is what Qor_StatusCode makes of the returned status: 22 when the text doesn't open with
// a known scheme and "://", 60 for a fault anywhere behind that.
struct RefusedUrl {
  const char* text;
  T_Qor_UInt16 code;
};

class UrlRefusedTest : public ::testing::TestWithParam<RefusedUrl> {};

TEST_P(UrlRefusedTest, AnswersTheFault) {
  const std::string line = std::string(GetParam().text) + "\r\n";
  T_Qor_MsrpUrl* pUrl = nullptr;
  Qor_MsrpUrlCreate(&pUrl);
  const char* pNext = nullptr;
  T_Qor_Bool last = 0;
  EXPECT_EQ(Qor_StatusCode(Qor_MsrpUrlParse(pUrl, line.data(), line.data() + line.size(), &pNext, &last)),
            GetParam().code);
  // A failed parse leaves the URL with its caller, who still has to destroy it.
  Qor_MsrpUrlDestroy(&pUrl);
}

// The port rows cover both limits: 65536 is one more than 16 bits hold, and the 24-digit number
// would overflow even 64 bits, so it must not wrap round into a valid port. The byte \xa3 alone is
// a UTF-8 continuation byte without its lead byte. A ";" at the very end is refused because no
// parameter follows it.
INSTANTIATE_TEST_SUITE_P(
    Urls, UrlRefusedTest,
    ::testing::Values(RefusedUrl{"sip://h/s;tcp", 22}, RefusedUrl{"msrp:/h/s;tcp", 22},
                      RefusedUrl{"msrp://h:2855/s", 60},          // no ";" after the session id
                      RefusedUrl{"msrp://h:2855/;tcp", 60},       // empty session id
                      RefusedUrl{"msrp://h:2855;tcp", 60},        // no "/"
                      RefusedUrl{"msrp://h:65536/s;tcp", 60},     // no such port
                      RefusedUrl{"msrp://h:123456789012345678901234/s;tcp", 60},
                      RefusedUrl{"msrp://h:x1/s;tcp", 60}, RefusedUrl{"msrp://h:/s;tcp", 60},
                      RefusedUrl{"msrp://[::1/s;tcp", 60}, RefusedUrl{"msrp://[::1]x/s;tcp", 60},
                      RefusedUrl{"msrp:///s;tcp", 60}, RefusedUrl{"msrp://h/s;tcp;", 60},
                      RefusedUrl{"msrp://h\tx/s;tcp", 60}, RefusedUrl{"msrp://h/s\x01;tcp", 60},
                      RefusedUrl{"msrp://h/s\xa3;tcp", 60},
                      // A bracket inside a host would be written back as another host.
                      RefusedUrl{"msrp://[[20]:2855/s;tcp", 60}, RefusedUrl{"msrp://h]x:1/s;tcp", 60}),
    [](const auto& info) { return CaseName(info.param.text, info.index); });

TEST(MsrpPathTest, ReadsEveryUrlOfTheLineInOrderAndWritesThemBack) {
  const std::string line =
      "To-Path: msrp://a.example.com:1/one;tcp msrp://[2001:db8::1]:2/two;tcp\r\nrest";
  T_Qor_MsrpPath* pPath = nullptr;
  ASSERT_EQ(Qor_MsrpPathCreate(&pPath), e_Qor_Status_Success);
  const char* pNext = nullptr;
  ASSERT_EQ(Qor_MsrpPathParse(pPath, line.data(), line.data() + line.size(), &pNext),
            e_Qor_Status_Success);
  // Unlike the parse of a single URL, the path parse consumes the CRLF too and stops at the first
  // byte of the next line.
  EXPECT_STREQ(pNext, "rest");
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pPath->hUrls, &count);
  ASSERT_EQ(count, 2u);
  T_Qor_VectorItem second = nullptr;
  Qor_VectorGetItemAt(pPath->hUrls, 1, &second);
  EXPECT_EQ(Utf8(static_cast<T_Qor_MsrpUrl*>(second)->hSessionId), "two");
  // Index 0 writes the path as To-Path. Cutting the 4 bytes of "rest" leaves the header line with
  // its CRLF, which the writer adds itself.
  EXPECT_EQ(Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) {
              return Qor_MsrpPathHeaderWrite(pPath, 0, b, c, l);
            }),
            line.substr(0, line.size() - 4));
  // The name isn't part of the path: the same object, read from a To-Path line, is written as
  // From-Path when the argument is 1. The 11 characters are that name, the colon and the space.
  EXPECT_EQ(Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) {
              return Qor_MsrpPathHeaderWrite(pPath, 1, b, c, l);
            }).substr(0, 11),
            "From-Path: ");
  Qor_MsrpPathDestroy(&pPath);
}

// The four lines have nothing behind the colon, only a space, no CRLF, and a space between the
// last URL and the CRLF. Just the failure is checked here, not its code.
TEST(MsrpPathTest, RefusesALineWithoutUrlsOrWithoutItsEnd) {
  for (const std::string line : {"To-Path:\r\n", "To-Path: \r\n", "To-Path: msrp://h/s;tcp",
                                 "To-Path: msrp://h/s;tcp \r\n"}) {
    T_Qor_MsrpPath* pPath = nullptr;
    Qor_MsrpPathCreate(&pPath);
    const char* pNext = nullptr;
    EXPECT_FALSE(Qor_IsSuccess(Qor_MsrpPathParse(pPath, line.data(), line.data() + line.size(), &pNext)))
        << line;
    Qor_MsrpPathDestroy(&pPath);
  }
}

TEST(MsrpPathTest, AWriterMeasuresALongPathBeforeItWrites) {
  // No space after the colon, since each URL appended below brings its own in front.
  std::string line = "From-Path:";
  for (int i = 0; i < 40; i++) line += " msrp://relay" + std::to_string(i) + ".example.com:2855/" + std::string(30, 'a' + i % 26) + ";tcp";
  line += "\r\n";
  T_Qor_MsrpPath* pPath = nullptr;
  Qor_MsrpPathCreate(&pPath);
  const char* pNext = nullptr;
  ASSERT_EQ(Qor_MsrpPathParse(pPath, line.data(), line.data() + line.size(), &pNext), e_Qor_Status_Success);
  char small[64];
  T_Qor_UInt32 length = 0;
  // The line is 2682 bytes long, so 64 bytes can't hold even the first URL. The writer must still
  // go through all 40 to report the full length.
  EXPECT_EQ(Qor_MsrpPathHeaderWrite(pPath, 1, small, sizeof small, &length), e_Qor_Status_InsufficientBuffer);
  EXPECT_EQ(length, line.size());
  std::string out(length, '\0');
  // The second call gets exactly the reported room. It must succeed, so the length counts every
  // byte and the writer asks for no extra one for a terminating NUL.
  EXPECT_EQ(Qor_MsrpPathHeaderWrite(pPath, 1, out.data(), length, &length), e_Qor_Status_Success);
  EXPECT_EQ(out, line);
  Qor_MsrpPathDestroy(&pPath);
}

}  // namespace
