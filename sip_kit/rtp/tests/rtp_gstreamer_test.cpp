// The kit's sessions against GStreamer's rtpbin on loopback: rtpbin sends
// five seconds of PCMU with its RTCP to a kit session, whose counts match
// what rtpbin's sender reports say it sent; and a kit session sends to
// rtpbin, whose jitter buffer, depayloader and decoder take every packet.
#include "ifx_rtp_private.h"
#include "rtp_test_kit.h"
#include "rtp_test_peer.h"
#include "temp_dir.h"

namespace {

constexpr const char* kGstLaunch = "/usr/bin/gst-launch-1.0";
const char* const kPcmuCaps =
    "application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0";

class RtpWithGstreamer : public RtpStackTest {
 protected:
  RtpWithGstreamer() : RtpStackTest(kGstLaunch, "gstreamer1.0-tools, gstreamer1.0-plugins-good") {}
  TempDir m_dir;
};

TEST_F(RtpWithGstreamer, RtpbinSendsPcmuThatTheSessionCountsAsItsReportsSay) {
  RtpOwner owner;
  TestSession s;
  uint16_t usGstRtcp = FreeRtpPortPair();
  ASSERT_TRUE(s.Open(&owner, 0, IFX_RTP_MODE_RECV, 3000));
  ASSERT_EQ(IFX_RTP_SessConfigureRtcp(s.hSess, 0x06, 0, "127.0.0.1", usGstRtcp, nullptr, 0), 0);
  constexpr int kPackets = 250;  // 5 s of 20 ms frames: the session reports within them
  std::string sPort = std::to_string(s.usPort), sRtcp = std::to_string(s.usPort + 1);
  SpawnedPeer gst;
  ASSERT_TRUE(gst.Start({kGstLaunch,
                         "-q",
                         "rtpbin",
                         "name=rb",
                         "audiotestsrc",
                         "is-live=true",
                         "num-buffers=" + std::to_string(kPackets),
                         "samplesperbuffer=160",
                         "!",
                         "audio/x-raw,rate=8000,channels=1",
                         "!",
                         "mulawenc",
                         "!",
                         "rtppcmupay",
                         "!",
                         "rb.send_rtp_sink_0",
                         "rb.send_rtp_src_0",
                         "!",
                         "udpsink",
                         "host=127.0.0.1",
                         "port=" + sPort,
                         "rb.send_rtcp_src_0",
                         "!",
                         "udpsink",
                         "host=127.0.0.1",
                         "port=" + sRtcp,
                         "sync=false",
                         "async=false",
                         "udpsrc",
                         "port=" + std::to_string(usGstRtcp),
                         "!",
                         "rb.recv_rtcp_sink_0"},
                        m_dir.File("gst-send.log")));
  // Five seconds of live audio; a first run on a fresh machine also builds
  // GStreamer's plugin registry, which takes long on a loaded one. Now and
  // then rtpbin does not end its pipeline after its BYE: what counts is what
  // the session received, so a pipeline still running then is stopped.
  x_IFX_RTP_Stats st{};
  ASSERT_TRUE(WaitFor(
      [&] { return IFX_RTP_SessGetStats(s.hSess, &st) == 0 && st.uiPacketsReceived == kPackets; },
      60000))
      << gst.Log();
  if (!gst.Exited(10000)) gst.Stop(SIGTERM, 5000);
  EXPECT_EQ(st.uiExpected, static_cast<uint32_t>(kPackets));
  EXPECT_EQ(st.uiBadRtp + st.uiBadRtcp, 0u);
  EXPECT_EQ(owner.Count(), static_cast<size_t>(kPackets));  // the probation's packet too
  for (const RtpOwner::Packet& p : owner.Packets()) {
    EXPECT_EQ(p.ucPayloadType, 0);
    EXPECT_EQ(p.payload.size(), 160u);
  }
  std::vector<RtpOwner::Packet> got = owner.Packets();
  for (size_t i = 1; i < got.size(); ++i)
    EXPECT_EQ(got[i].uiTimestamp - got[i - 1].uiTimestamp, 160u);
  std::unique_lock<std::mutex> guard(owner.lock);
  // Each SR of rtpbin counts what the session had received when it came,
  // give or take what was on the way (a second's worth on a loaded machine).
  ASSERT_FALSE(owner.srReceived.empty());
  for (size_t i = 0; i < owner.srReceived.size(); ++i) {
    x_IFX_RTP_Report sr{};
    IFX_RTP_ReadReport(owner.srReceived[i].data(), &sr);
    EXPECT_EQ(sr.uiSsrc, got[0].uiSsrc);
    EXPECT_EQ(sr.uiOctets, sr.uiPackets * 160);
    EXPECT_LE(sr.uiPackets, static_cast<uint32_t>(kPackets));
    EXPECT_NEAR(static_cast<double>(sr.uiPackets), static_cast<double>(owner.receivedAtSr[i]),
                50.0);
  }
  // The session's own reports to rtpbin said what it received: nothing lost.
  // (One built after rtpbin's BYE carries no block: the source is gone.)
  int iBlocks = 0;
  for (const std::vector<uint8_t>& built : owner.rrBuilt) {
    x_IFX_RTP_Report rr{};
    IFX_RTP_ReadReport(built.data(), &rr);
    if (rr.ucBlocks == 0) continue;
    ++iBlocks;
    EXPECT_EQ(rr.axBlocks[0].uiSsrc, got[0].uiSsrc);
    EXPECT_EQ(rr.axBlocks[0].iCumulativeLost, 0);
  }
  EXPECT_GE(iBlocks, 1);
  guard.unlock();  // the close calls the owner back
  EXPECT_TRUE(CloseAndWait(s.hSess));
}

TEST_F(RtpWithGstreamer, RtpbinDecodesEveryPacketTheSessionSends) {
  uint16_t usGst = FreeRtpPortPair();
  SpawnedPeer gst;
  ASSERT_TRUE(gst.Start({kGstLaunch,
                         "-e",
                         "-v",
                         "rtpbin",
                         "name=rb",
                         "latency=500",
                         "udpsrc",
                         "port=" + std::to_string(usGst),
                         std::string("caps=") + kPcmuCaps,
                         "!",
                         "rb.recv_rtp_sink_0",
                         "udpsrc",
                         "port=" + std::to_string(usGst + 1),
                         "!",
                         "rb.recv_rtcp_sink_0",
                         "rb.",
                         "!",
                         "rtppcmudepay",
                         "!",
                         "mulawdec",
                         "!",
                         "fakesink",
                         "silent=false"},
                        m_dir.File("gst-receive.log")));
  ASSERT_TRUE(gst.WaitForLog("Setting pipeline to PLAYING", 10000)) << gst.Log();
  RtpOwner owner;
  TestSession s;
  ASSERT_TRUE(s.Open(&owner, usGst, IFX_RTP_MODE_SEND, 3000));
  constexpr int kPackets = 100;
  G711Frame frame;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kPackets; ++i) {
    ASSERT_EQ(frame.Send(s.hSess, 160u * i, i == 0), 0);
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
  EXPECT_TRUE(CloseAndWait(s.hSess));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past rtpbin's 500 ms latency
  EXPECT_EQ(gst.Stop(SIGINT, 10000), 0);
  int iDecoded = 0;
  for (const std::string& line : Lines(gst.Log()))
    if (line.find("last-message = chain") != std::string::npos &&
        line.find("(320 bytes") != std::string::npos)
      ++iDecoded;
  EXPECT_EQ(iDecoded, kPackets);
}

}  // namespace
