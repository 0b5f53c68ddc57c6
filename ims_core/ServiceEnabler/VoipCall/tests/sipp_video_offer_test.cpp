// sipp calls us offering audio and video (H.264 and H.263, as RFC 6184 and
// RFC 4629 write them) while no video codec is configured here: the answer
// keeps the audio line and refuses the video line with port 0 (RFC 3264 6),
// and the call carries audio both ways, as tshark sees it on the wire. (The
// session layer's own test with sipp reads the offered video formats.)
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "peer_process.h"
#include "qor_voip_call_private.h"
#include "sipp_callee.h"

namespace {

constexpr const char* kAudioAndVideo =
    "      m=audio [media_port] RTP/AVP 8\n"
    "      a=rtpmap:8 PCMA/8000\n"
    "      m=video 49170 RTP/AVP 98 99\n"
    "      b=AS:384\n"
    "      a=rtpmap:98 H264/90000\n"
    "      a=fmtp:98 profile-level-id=42e01e; packetization-mode=1\n"
    "      a=rtpmap:99 H263-2000/90000\n"
    "      a=fmtp:99 profile=0;level=30\n"
    "      a=framesize:99 352-288\n";

// The m= lines of our answer as sipp received it, ports as numbers.
std::vector<std::string> AnswerMediaLines(const std::string& log) {
  std::vector<std::string> lines;
  for (const SippLoggedMessage& m : ReadSippMessages(log)) {
    if (!m.bReceived || m.startLine.rfind("SIP/2.0 200", 0) != 0 || m.body.empty()) continue;
    size_t at = 0;
    while ((at = m.body.find("m=", at)) != std::string::npos) {
      lines.push_back(m.body.substr(at, m.body.find_first_of("\r\n", at) - at));
      at += 2;
    }
    break;
  }
  return lines;
}

TEST_F(CalledBySipp, AnOfferWithVideoIsAnsweredWithAudioAndTheVideoLineRefused) {
  LoopbackCapture capture(dir_.Path(), "udp");
  ASSERT_TRUE(capture.Capturing()) << capture.Log();
  offerMedia_ = kAudioAndVideo;
  bool soundRan = false;
  // The caller stays until we hang up, once our voice comes back echoed.
  const auto heard =
      Called({"  <recv request=\"BYE\"/>\n" + kOkToBye + "  <Reference variables=\"ourtag\"/>\n"},
             [&](const std::vector<T_Qor_MSSessionStateMachine>& calls) {
               const size_t spoken = ears_.spoken.load(), echoed = ears_.heard.load();
               soundRan = WaitUntil([&] {
                 return ears_.spoken.load() > spoken + 1600 && ears_.heard.load() > echoed + 800;
               });
               EXPECT_EQ(Qor_VoipCallHangUp(calls[0]), e_Qor_Status_Success);
             });
  EXPECT_EQ(heard, (std::vector<std::vector<T_Qor_UInt32>>{{2, 3}}));
  // Our answer: audio on a port, the video line refused.
  const std::vector<std::string> media = AnswerMediaLines(logs_[0]);
  ASSERT_EQ(media.size(), 2u) << ReadFile(logs_[0]);
  EXPECT_EQ(media[0].rfind("m=audio ", 0), 0u) << media[0];
  EXPECT_NE(media[0].rfind("m=audio 0 ", 0), 0u) << media[0];
  EXPECT_EQ(media[1], "m=video 0 RTP/AVP 98");
  // The wire: PCMA both ways between our port and sipp's, nothing to the
  // refused video port.
  EXPECT_TRUE(soundRan);
  const std::vector<std::string> packets =
      capture.Fields("rtp || udp.port == 49170", {"udp.srcport", "udp.dstport", "rtp.p_type"},
                     {"-o rtp.heuristic_rtp:TRUE"});
  // Before the hang-up we had spoken 1600 samples and heard 800 echoed:
  // at least ten 20 ms packets went to sipp and five came back.
  std::map<std::string, size_t> flows;
  for (const std::string& line : packets) {
    EXPECT_EQ(line.find("49170"), std::string::npos) << line;
    if (line.substr(line.rfind('\t') + 1) == "8") ++flows[line.substr(0, line.rfind('\t'))];
  }
  ASSERT_EQ(flows.size(), 2u);  // ours to sipp, and sipp's echo back
  for (const auto& flow : flows) EXPECT_GE(flow.second, 5u) << flow.first;
}

}  // namespace
