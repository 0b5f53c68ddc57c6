// libre's offer/answer as the oracle: for offers where RFC 3264 fixes the
// answer, our answer and libre's agree on which lines are refused, which
// codecs each line keeps under which payload types, and the directions.
// Both answer with the same codecs: PCMU, PCMA, AMR in both alignments and
// telephone-event; RFC 3264 leaves the order of an answer's formats to the
// answerer, so the kept formats are compared as a set.
#include <gtest/gtest.h>

#include <set>

#include "libre_answerer.h"
#include "sdp_provider_world.h"

namespace {

struct Line {
  bool refused = false;
  std::set<std::string> formats;  // "pt name" of an accepted line
  int direction = 3;
  bool operator==(const Line& o) const {
    return refused == o.refused && (refused || (formats == o.formats && direction == o.direction));
  }
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
  if (l.refused) return os << "refused";
  os << "dir " << l.direction << " {";
  for (const std::string& f : l.formats) os << f << ";";
  return os << "}";
}

// The lines of an answer as our reader sees them.
std::vector<Line> Lines(const std::string& body) {
  std::vector<Line> out;
  T_Qor_HSdp hSdp = nullptr;
  Qor_SdpCreate(&hSdp);
  EXPECT_EQ(Qor_SdpDecode(hSdp, static_cast<T_Qor_UInt32>(body.size()), body.data()),
            e_Qor_Status_Success)
      << body;
  T_Qor_UInt32 count = 0;
  Qor_SdpGetMediaCount(hSdp, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_HSdpMedia hMedia = nullptr;
    Qor_SdpGetMediaAt(hSdp, i, &hMedia);
    Line line;
    T_Qor_Int32 port = 0;
    Qor_SdpMediaGetPort(hMedia, &port);
    line.refused = port == 0;
    e_Qor_SdpDirection direction = e_Qor_SdpDirection_SendRecv;
    Qor_SdpMediaGetDirection(hMedia, &direction);
    line.direction = static_cast<int>(direction);
    T_Qor_UInt32 formats = 0;
    Qor_SdpMediaGetFormatCount(hMedia, &formats);
    for (T_Qor_UInt32 k = 0; k < formats; ++k) {
      T_Qor_HSdpFormat hFormat = nullptr;
      Qor_SdpMediaGetFormatAt(hMedia, k, &hFormat);
      T_Qor_Int32 pt = -1, octet = 0;
      Qor_SdpFormatGetParam(hFormat, e_Qor_SdpFormatParam_PayloadType, &pt);
      Qor_SdpFormatGetParam(hFormat, e_Qor_SdpFormatParam_OctetAlign, &octet);
      T_Qor_HString hName = nullptr;
      Qor_SdpFormatGetEncodingName(hFormat, &hName);
      std::string name = hName != nullptr ? TakeUtf8(hName)
                                          : (pt == 0   ? "PCMU"
                                             : pt == 8 ? "PCMA"
                                                       : "?");
      for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      line.formats.insert(std::to_string(pt) + " " + name + (octet > 0 ? " octet" : ""));
    }
    out.push_back(line);
  }
  Qor_SdpDestroy(&hSdp);
  return out;
}

class LibreOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { libre_init(); }
  static void TearDownTestSuite() { libre_close(); }
};

TEST_F(LibreOracle, AnswersAgreeWhereTheRulesFixThem) {
  const char* const offers[] = {
      // G.711 both ways
      "m=audio 49170 RTP/AVP 0 8\r\n",
      "m=audio 49170 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n",
      // AMR bandwidth-efficient, octet-aligned, and both
      "m=audio 49170 RTP/AVP 96\r\na=rtpmap:96 AMR/8000\r\n",
      "m=audio 49170 RTP/AVP 96\r\na=rtpmap:96 AMR/8000\r\na=fmtp:96 octet-align=1\r\n",
      "m=audio 49170 RTP/AVP 96 97 0\r\na=rtpmap:96 AMR/8000\r\na=rtpmap:97 AMR/8000\r\n"
      "a=fmtp:97 octet-align=1\r\n",
      // telephone-event beside a voice codec
      "m=audio 49170 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n",
      "m=audio 49170 RTP/AVP 96 100\r\na=rtpmap:96 AMR/8000\r\na=rtpmap:100 "
      "telephone-event/8000\r\n",
      // hold and resume
      "m=audio 49170 RTP/AVP 0\r\na=sendonly\r\n",
      "m=audio 49170 RTP/AVP 0\r\na=inactive\r\n",
      "m=audio 49170 RTP/AVP 0\r\na=recvonly\r\n",
      "m=audio 49170 RTP/AVP 0\r\na=sendrecv\r\n",
      // refused lines: nothing shared, port 0 in the offer
      "m=audio 49170 RTP/AVP 3\r\na=rtpmap:3 GSM/8000\r\n",
      "m=audio 49170 RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\n",
      "m=audio 49170 RTP/AVP 0\r\nm=audio 0 RTP/AVP 8\r\n",
  };
  for (const char* pMedia : offers) {
    const std::string offer = Offer(pMedia);
    SdpWorld w("PCMU;PCMA;AMR;", 1);
    Qor_SdpProvider_SetPreconditionMode(w.hContext, 0);
    ASSERT_EQ(w.Negotiate(offer), e_Qor_Status_Success) << pMedia;
    const std::string ours = w.Local();
    const std::string theirs = libre_answerer::Answer(offer);
    EXPECT_EQ(Lines(ours), Lines(theirs)) << pMedia << "\nours:\n"
                                          << ours << "\nlibre:\n"
                                          << theirs;
  }
}

}  // namespace
