// Bodies with a Content-Encoding: gzip and deflate as python's zlib and
// gzip modules write them undone, the header gone afterwards; a broken
// stream, one that would grow past a message's size, and a coding we do
// not know each give the status their request is answered with, the
// message left as it came.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ifx_sip_message.h"
#include "oracle_run.h"

namespace {

const std::string kText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">"
    "<message-id>34jk324j</message-id><delivery-notification><status><delivered/></status>"
    "</delivery-notification></imdn>";

// What python writes for kText (and for 1 MiB of zeros, "bomb") under
// each coding, asked once: "gzip", "deflate", "raw" (the bare stream),
// "twice" (gzip, then deflate).
const std::map<std::string, std::string>& PythonTable() {
  static const std::map<std::string, std::string> coded = [] {
    const std::vector<uint8_t> bytes(kText.begin(), kText.end());
    OracleTempFile in(bytes);
    const std::string program =
        "import sys, zlib, gzip\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "o = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
        "out = {'gzip': gzip.compress(data), 'deflate': zlib.compress(data, 9),\n"
        "       'raw': o.compress(data) + o.flush(),\n"
        "       'twice': zlib.compress(gzip.compress(data)),\n"
        "       'bomb': gzip.compress(bytes(1 << 20))}\n"
        "for name, value in out.items(): print(name, value.hex())\n";
    std::string lines;
    EXPECT_TRUE(Oracle_Run({"python3", "-c", program, in.Path()}, &lines));
    std::map<std::string, std::string> table;
    std::istringstream read(lines);
    for (std::string name, hex; read >> name >> hex;) {
      const std::vector<uint8_t> value = Oracle_FromHex(hex);
      table[name] = std::string(value.begin(), value.end());
    }
    return table;
  }();
  return coded;
}

std::string PythonCoded(const std::string& name) {
  const auto found = PythonTable().find(name);
  return found != PythonTable().end() ? found->second : std::string();
}

std::string Decoded(const std::string& coding, const std::string& in, int* pResult,
                    uint32_t uiCap = IFX_SIP_MAX_MESSAGE) {
  std::string out;
  *pResult = IFX_SIP_ContentDecode(coding, in, uiCap, &out);
  return out;
}

TEST(ContentCoding, PythonsGzipAndDeflateStreamsAreUndone) {
  struct Case {
    const char* coding;  // as the header names it
    const char* written;  // as python writes it
  } cases[] = {{"gzip", "gzip"}, {"GZIP", "gzip"}, {"x-gzip", "gzip"},
               {"deflate", "deflate"}, {" Deflate ", "deflate"},
               {"deflate", "raw"}};  // the bare stream some peers send as deflate
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coding);
    int iResult = -1;
    EXPECT_EQ(kText, Decoded(c.coding, PythonCoded(c.written), &iResult));
    EXPECT_EQ(IFX_SIP_CODING_OK, iResult);
  }
  int iResult = -1;
  EXPECT_EQ(kText, Decoded("identity", kText, &iResult));
  EXPECT_EQ(IFX_SIP_CODING_OK, iResult);
}

TEST(ContentCoding, BrokenOversizedAndUnknownStreamsAreRefusedWithTheirAnswer) {
  const std::string deflated = PythonCoded("deflate");
  const std::string bomb = PythonCoded("bomb");
  ASSERT_LT(bomb.size(), 2000u);
  struct Case {
    const char* what;
    std::string coding, in;
    int result;
  } cases[] = {
      {"cut short", "deflate", deflated.substr(0, deflated.size() / 2), IFX_SIP_CODING_CORRUPT},
      {"bytes after its end", "deflate", deflated + "x", IFX_SIP_CODING_CORRUPT},
      {"not compressed", "gzip", kText, IFX_SIP_CODING_CORRUPT},
      {"empty", "gzip", "", IFX_SIP_CODING_CORRUPT},
      {"grows past a message", "gzip", bomb, IFX_SIP_CODING_TOO_LARGE},
      {"unknown coding", "br", kText, IFX_SIP_CODING_UNKNOWN},
      {"compress", "compress", kText, IFX_SIP_CODING_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int iResult = -1;
    const std::string out = Decoded(c.coding, c.in, &iResult);
    EXPECT_EQ(c.result, iResult);
    EXPECT_LE(out.size(), IFX_SIP_MAX_MESSAGE);
  }
  // Under the cap's limit whatever the coding, the identity too.
  for (const char* coding : {"gzip", "identity"}) {
    SCOPED_TRACE(coding);
    int iResult = -1;
    const std::string in = std::string(coding) == "gzip" ? PythonCoded("gzip") : kText;
    Decoded(coding, in, &iResult, kText.size() - 1);
    EXPECT_EQ(IFX_SIP_CODING_TOO_LARGE, iResult);
  }
}

std::string Message(const std::string& codingHeaders, const std::string& body) {
  return "MESSAGE sip:bob@example.com SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1\r\n"
         "Max-Forwards: 70\r\nFrom: <sip:alice@example.com>;tag=a1\r\n"
         "To: <sip:bob@example.com>\r\nCall-ID: c1\r\nCSeq: 1 MESSAGE\r\n"
         "Content-Type: message/imdn+xml\r\n" +
         codingHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct ReceivedMessage {
  x_IFX_SIP_Message* p = nullptr;
  explicit ReceivedMessage(const std::string& wire) {
    EXPECT_EQ(0, IFX_SIP_MsgAlloc(&p));
    EXPECT_EQ(0, IFX_SIP_MsgDecode(p, wire.data(), static_cast<uint32_t>(wire.size())));
  }
  ~ReceivedMessage() { IFX_SIP_MsgRelease(&p); }
  std::string Body() const {
    uint32_t uiLen = 0;
    const char* pBody = IFX_SIP_MsgGetBody(p, &uiLen);
    return pBody != nullptr ? std::string(pBody, uiLen) : std::string();
  }
  bool HasCoding() const {
    x_IFX_SIP_Header xHeader{};
    return IFX_SIP_GetHeaderByName(p, "Content-Encoding", 1, &xHeader) == 0;
  }
};

// Codings are undone last one first, in whatever case and header form
// ("e" is Content-Encoding's compact name) the sender wrote them.
TEST(ContentCoding, AMessagesBodyIsDecodedAndTheHeaderDropped) {
  const std::string twice = PythonCoded("twice");
  const struct {
    std::string headers, body;
  } cases[] = {
      {"content-encoding: deflate\r\n", PythonCoded("deflate")},
      {"e: GZIP\r\n", PythonCoded("gzip")},
      {"Content-Encoding: gzip, deflate\r\n", twice},
      {"Content-Encoding: gzip\r\nContent-Encoding: deflate\r\n", twice},
      {"Content-Encoding: identity\r\n", kText},
      {"", kText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    ReceivedMessage message(Message(c.headers, c.body));
    EXPECT_EQ(IFX_SIP_CODING_OK, IFX_SIP_MsgDecodeContent(message.p));
    EXPECT_EQ(kText, message.Body());
    EXPECT_FALSE(message.HasCoding());
  }
  const std::string cut = PythonCoded("deflate").substr(4);
  ReceivedMessage broken(Message("Content-Encoding: deflate\r\n", cut));
  EXPECT_EQ(IFX_SIP_CODING_CORRUPT, IFX_SIP_MsgDecodeContent(broken.p));
  EXPECT_EQ(cut, broken.Body());
  EXPECT_TRUE(broken.HasCoding());
  ReceivedMessage unknown(Message("Content-Encoding: br\r\n", kText));
  EXPECT_EQ(IFX_SIP_CODING_UNKNOWN, IFX_SIP_MsgDecodeContent(unknown.p));
  EXPECT_EQ(kText, unknown.Body());
}

}  // namespace
