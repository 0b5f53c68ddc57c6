// The kit's SDP decoder: items by kind and 1-based index, type codes, and
// the bodies it refuses.
#include <gtest/gtest.h>

#include <string>

#include "ifx_sdp.h"

namespace {

// Decodes in the constructor and frees the decoder in the destructor, so a refused body needs no
// extra clean-up. Tests read result first: 0 when the body was taken, IFX_SIP_SDP_INVALID when
// not.
class Decoded {
 public:
  explicit Decoded(const std::string& body) {
    IFX_SIP_SdpDecoderCreate(&p);
    // The body is passed as a begin and a one-past-the-end pointer, so it may contain a NUL byte.
    result = IFX_SIP_SdpDecode(p, body.data(), body.data() + body.size());
  }
  ~Decoded() { IFX_SIP_SdpDecoderRelease(&p); }
  x_IFX_SIP_SdpDecoder* p = nullptr;
  uint8_t result = 0;
};

// Session and first media each have their own c= and b= line, so a getter that mixes up the levels
// returns the wrong value. The other two media have none.
const std::string kBody =
    "v=0\r\n"
    "o=bob 7 8 IN IP6 ::1\r\n"
    "s=talk\r\n"
    "c=IN IP4 10.0.0.1\r\n"
    "b=AS:64\r\n"
    "t=0 0\r\n"
    "a=tool:test\r\n"
    "m=audio 6000 RTP/AVP 97 8\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "b=RR:800\r\n"
    "a=sendonly\r\n"
    "a=recvonly\r\n"
    "m=message 2855 TCP/MSRP *\r\n"
    "m=text 7 RTP/AVP 100\r\n";

TEST(SdpDecoder, HandsOutItemsByKindAndIndex) {
  Decoded d(kBody);
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(IFX_SIP_SdpGetVersion(d.p), 0u);
  x_IFX_SIP_SdpOrigin origin{};
  ASSERT_EQ(IFX_SIP_SdpGetOrigin(d.p, &origin), 0);
  EXPECT_STREQ(origin.pcUserName, "bob");
  EXPECT_EQ(origin.ucNetType, IFX_SIP_SDP_NET_IN);
  EXPECT_EQ(origin.ucAddrType, IFX_SIP_SDP_ADDR_IP6);
  EXPECT_STREQ(IFX_SIP_SdpGetSessionName(d.p), "talk");
  x_IFX_SIP_SdpBandwidth bandwidth{};
  // The first number picks the level, 0 for the session and 1 upwards for the media; the second is
  // the item's index within that level.
  ASSERT_EQ(IFX_SIP_SdpGetBandwidth(d.p, 0, 1, &bandwidth), 0);
  EXPECT_EQ(bandwidth.iValue, 64);
  EXPECT_EQ(IFX_SIP_SdpGetBandwidth(d.p, 0, 2, &bandwidth), -1);
  ASSERT_EQ(IFX_SIP_SdpGetBandwidth(d.p, 1, 1, &bandwidth), 0);
  EXPECT_STREQ(bandwidth.pcModifier, "RR");
  x_IFX_SIP_SdpConnection connection{};
  ASSERT_EQ(IFX_SIP_SdpGetConnection(d.p, 0, 1, &connection), 0);
  EXPECT_STREQ(connection.pcAddress, "10.0.0.1");
  EXPECT_EQ(IFX_SIP_SdpGetConnection(d.p, 0, 2, &connection), -1);
  ASSERT_EQ(IFX_SIP_SdpGetConnection(d.p, 1, 1, &connection), 0);
  EXPECT_STREQ(connection.pcAddress, "0.0.0.0");
  // The second media has no c= line. The getter reports that and does not fall back on the
  // session's 10.0.0.1.
  EXPECT_EQ(IFX_SIP_SdpGetConnection(d.p, 2, 1, &connection), -1);
  x_IFX_SIP_SdpAttribute attribute{};
  ASSERT_EQ(IFX_SIP_SdpGetAttribute(d.p, 1, 1, &attribute), 0);
  EXPECT_STREQ(attribute.pcName, "sendonly");
  EXPECT_STREQ(attribute.pcValue, "");
  EXPECT_EQ(IFX_SIP_SdpGetAttribute(d.p, 1, 0, &attribute), -1);  // indexes count from 1
  EXPECT_EQ(IFX_SIP_SdpGetMediaDirection(d.p, 1), IFX_SIP_SDP_DIR_RECVONLY);  // the last one counts
  // With no direction attribute the answer is NONE; applying a default is left to the caller.
  EXPECT_EQ(IFX_SIP_SdpGetMediaDirection(d.p, 2), IFX_SIP_SDP_DIR_NONE);
}

TEST(SdpDecoder, CodesMediaLines) {
  Decoded d(kBody);
  const struct {
    uint32_t media;
    uint8_t type;
    uint16_t port;
    const char* pFirstFormat;
  } cases[] = {{1, IFX_SIP_SDP_MEDIA_AUDIO, 6000, "97"},
               {2, IFX_SIP_SDP_MEDIA_MESSAGE, 2855, "*"},
               {3, IFX_SIP_SDP_MEDIA_TEXT, 7, "100"}};
  for (const auto& c : cases) {
    x_IFX_SIP_SdpMediaLine line{};
    ASSERT_EQ(IFX_SIP_SdpGetMediaLine(d.p, c.media, &line), 0);
    EXPECT_EQ(line.ucType, c.type);
    EXPECT_STREQ(line.pcType, c.media == 3 ? "text" : c.media == 2 ? "message" : "audio");
    EXPECT_EQ(line.usPort, c.port);
    EXPECT_STREQ(IFX_SIP_SdpGetMediaFormat(d.p, c.media, 1), c.pFirstFormat);
  }
  EXPECT_STREQ(IFX_SIP_SdpGetMediaFormat(d.p, 1, 2), "8");
  // The first media lists "97 8", so index 3 is one past the end and gives a null pointer, not an
  // empty string.
  EXPECT_EQ(IFX_SIP_SdpGetMediaFormat(d.p, 1, 3), nullptr);
  x_IFX_SIP_SdpMediaLine line{};
  EXPECT_EQ(IFX_SIP_SdpGetMediaLine(d.p, 4, &line), -1);
  // 0 stands for the session in the other getters, but the session has no media line.
  EXPECT_EQ(IFX_SIP_SdpGetMediaLine(d.p, 0, &line), -1);
}

TEST(SdpDecoder, AcceptsAnEmptySessionNameAsPeersSendIt) {
  Decoded d("v=0\r\no=a 1 1 IN IP4 h\r\ns=\r\nt=0 0\r\n");
  ASSERT_EQ(d.result, 0);
  // An empty s= line gives an empty string, not a null pointer.
  EXPECT_STREQ(IFX_SIP_SdpGetSessionName(d.p), "");
}

TEST(SdpDecoder, RefusesBodiesThatAreNotSdp) {
  const std::string head = "v=0\r\no=a 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\n";
  // The numbers lie just outside their fields: port 65536 is one above what 16 bits hold, and
  // bandwidth 2147483648 is one above the largest signed 32-bit value. The last body is built with
  // an explicit length so that its NUL stays in.
  const std::string bodies[] = {
      "",
      "v=x\r\no=a 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\n",
      head + "m=audio 65536 RTP/AVP 0\r\n",
      head + "m=audio -1 RTP/AVP 0\r\n",
      head + "m=audio 1 RTP/AVP 0\r\nb=AS:2147483648\r\n",
      head + std::string("a=x:\0\r\n", 6),
  };
  for (const std::string& body : bodies)
    EXPECT_EQ(Decoded(body).result, IFX_SIP_SDP_INVALID) << body;
  x_IFX_SIP_SdpDecoder* p = nullptr;
  IFX_SIP_SdpDecoderCreate(&p);
  // The end lies four bytes before the beginning, so the range must be refused before its length
  // is used.
  EXPECT_EQ(IFX_SIP_SdpDecode(p, head.data() + 4, head.data()), IFX_SIP_SDP_INVALID);
  EXPECT_EQ(IFX_SIP_SdpDecode(p, nullptr, nullptr), IFX_SIP_SDP_INVALID);
  x_IFX_SIP_SdpOrigin origin{};
  EXPECT_EQ(IFX_SIP_SdpGetOrigin(p, &origin), -1);  // nothing decoded
  IFX_SIP_SdpDecoderRelease(&p);
  // Release takes the pointer's address and sets it to null.
  EXPECT_EQ(p, nullptr);
}

}  // namespace
