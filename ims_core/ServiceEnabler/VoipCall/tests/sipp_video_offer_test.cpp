// sipp calls us offering audio and video (H.264 and H.263, as RFC 6184 and
// RFC 4629 write them) while no video codec is configured here: the
// session reads the offered video formats, the answer keeps the audio line
// and refuses the video line with port 0 (RFC 3264 6), and the call carries
// audio both ways, as tshark sees it on the wire.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "peer_process.h"
#include "qor_ms_session_private.h"
#include "qor_session_media.h"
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

struct SeenVideo {
  bool found = false;
  T_Qor_UInt8 localCount = 0;
  std::vector<T_Qor_UInt8> types;
  std::vector<T_Qor_UInt8> payloadTypes;
  T_Qor_UInt8 levelIdc = 0, h263Level = 0;
  T_Qor_UInt32 h263Sizes = 0;
};

// The call's video medium as the session describes it.
SeenVideo DescribeVideo(T_Qor_MSSessionStateMachine hCall) {
  SeenVideo seen;
  const T_Qor_HCallInfo hCallInfo = hCall->m_hSession->m_hCallInfo;
  T_Qor_UInt8 count = 0;
  EXPECT_EQ(Qor_SessionManagerGetMediaCount(hCallInfo, &count), e_Qor_Status_Success);
  for (T_Qor_UInt8 i = 0; i < count; ++i) {
    T_Qor_MediaEntry* pEntry = nullptr;
    if (Qor_SessionManagerGetMediaAt(hCallInfo, i, &pEntry) != e_Qor_Status_Success ||
        pEntry->eKind != e_Qor_MediaKind_Video)
      continue;
    T_Qor_MediaDescription* d = nullptr;
    EXPECT_EQ(Qor_SessionManagerGetMediaDescription(pEntry, &d), e_Qor_Status_Success);
    if (d == nullptr) continue;
    const T_Qor_RtpMediaDescription& rtp = d->part.rtp;
    seen.found = true;
    seen.localCount = rtp.ucLocalCount;
    for (T_Qor_UInt8 k = 0; k < rtp.ucRemoteCount; ++k) {
      seen.types.push_back(rtp.pRemoteTypes[k]);
      seen.payloadTypes.push_back(rtp.pRemotePayloadTypes[k]);
      if (rtp.pRemoteTypes[k] == e_Qor_VideoCodec_H264)
        seen.levelIdc = rtp.pRemoteVideoCodecs[k].ucLevelIdc;
      if (rtp.pRemoteTypes[k] == e_Qor_VideoCodec_H263_2000) {
        seen.h263Level = rtp.pRemoteVideoCodecs[k].ucLevel;
        seen.h263Sizes = rtp.pRemoteVideoCodecs[k].uiPictureSizes;
      }
    }
    Qor_SessionManagerFreeMediaDescription(&d);
  }
  return seen;
}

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
  SeenVideo seen;
  bool soundRan = false;
  // The caller stays until we hang up, once our voice comes back echoed.
  const auto heard =
      Called({"  <recv request=\"BYE\"/>\n" + kOkToBye},
             [&](const std::vector<T_Qor_MSSessionStateMachine>& calls) {
               seen = DescribeVideo(calls[0]);
               const size_t spoken = ears_.spoken.load(), echoed = ears_.heard.load();
               soundRan = WaitUntil([&] {
                 return ears_.spoken.load() > spoken + 1600 && ears_.heard.load() > echoed + 800;
               });
               EXPECT_EQ(Qor_VoipCallHangUp(calls[0]), e_Qor_Status_Success);
             });
  EXPECT_EQ(heard, (std::vector<std::vector<T_Qor_UInt32>>{{2, 3}}));
  // The offered formats, read by the video table, with what they carry.
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.localCount, 0);
  EXPECT_EQ(seen.types, (std::vector<T_Qor_UInt8>{e_Qor_VideoCodec_H264, e_Qor_VideoCodec_H263_2000}));
  EXPECT_EQ(seen.payloadTypes, (std::vector<T_Qor_UInt8>{98, 99}));
  EXPECT_EQ(seen.levelIdc, 30);
  EXPECT_EQ(seen.h263Level, 30);
  EXPECT_EQ(seen.h263Sizes, 0x01u | 0x04u | 0x08u);  // CIF from the frame size, QCIF, SQCIF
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
  std::set<std::string> flows;
  size_t voice = 0;
  for (const std::string& line : packets) {
    EXPECT_EQ(line.find("49170"), std::string::npos) << line;
    if (line.substr(line.rfind('\t') + 1) != "8") continue;
    ++voice;
    flows.insert(line.substr(0, line.rfind('\t')));
  }
  EXPECT_GE(voice, 50u);
  EXPECT_EQ(flows.size(), 2u);  // ours to sipp, and sipp's echo back
}

}  // namespace
