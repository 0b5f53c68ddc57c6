// AMR under loss, end to end: one media sends AMR through a lossy relay to
// a second media, which plays it and reports the loss in its RTCP receiver
// reports; the sender folds them into its loss average and, after four
// ticks of high loss, steps its encoder down to the mode the loss leaves
// room for, which the packets on the wire then carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <ostream>
#include <vector>

#include "media_world.h"
#include "udp_relay.h"

namespace {

struct LossCase {
  const char* name;
  T_Qor_UInt8 codec;      // AMR octet-aligned (4) or bandwidth-efficient (3)
  unsigned lost, of;      // the relay drops that many of every run towards the receiver
  T_Qor_UInt16 modeBit;   // where the sender's encoder steps to from 12200
  T_Qor_UInt8 frameType;  // the AMR frame type of that mode on the wire
};

void PrintTo(const LossCase& k, std::ostream* os) { *os << k.name; }

// The receiver reports each interval's loss; the sender averages the reports
// as (report + average + 1) / 2 from 0, restarted by the first report that
// names its source. So that the average stands at the loss from its first
// fold on (and the step does not depend on how many reports the kit's
// random interval let in before the fourth tick), the interval after that
// first report loses twice the share, at most 15 of 16. The relay switches
// as each receiver report passes it on its way to the sender. Each report
// is checked against what the relay dropped of the sequence numbers its
// interval covers: on a loaded machine the relay judges packets sent before
// the report by the level it switches to after, so an interval's loss is
// known only from the relay's own record.
class Reports {
 public:
  explicit Reports(const LossCase& k) : m_case(k) {}
  // A compound RTCP packet on its way to the sender: its leading RR's first
  // block, and the loss of the RTP relay from now on.
  void Passing(const std::vector<uint8_t>& packet, UdpRelay& rtp) {
    if (packet.size() < 8 + 24 || packet[1] != 201 || (packet[0] & 0x1F) == 0) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_reports.push_back({packet[12], static_cast<T_Qor_UInt32>(packet[16] << 24 | packet[17] << 16 |
                                                               packet[18] << 8 | packet[19])});
    if (m_reports.size() == 1) {
      const unsigned doubled = 2 * m_case.lost * 16 / m_case.of;
      rtp.SetLoss(std::min(doubled, 15u), 16);
    } else if (m_reports.size() == 2) {
      rtp.SetLoss(m_case.lost, m_case.of);
    }
  }
  // An RTP packet from the sender and whether the relay passed it on; its
  // sequence number extended with the wraps, as the receiver counts them.
  void Judged(const std::vector<uint8_t>& packet, bool bPassed) {
    if (packet.size() < 12 || (packet[1] >= 192 && packet[1] <= 223))
      return;  // RTCP on the RTP port is not counted
    const T_Qor_UInt16 seq = static_cast<T_Qor_UInt16>(packet[2] << 8 | packet[3]);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_judged.empty() && seq < (m_lastSeq & 0xFFFF) && (m_lastSeq & 0xFFFF) - seq > 0x8000)
      m_lastSeq += 0x10000;
    m_lastSeq = (m_lastSeq & ~0xFFFFu) | seq;
    m_judged.push_back({m_lastSeq, !bPassed});
  }
  // The fractions the receiver reported from the second report on, each
  // beside what the relay's record gives for its interval, in 256ths.
  std::vector<std::pair<T_Qor_UInt32, T_Qor_UInt32>> Fractions() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::pair<T_Qor_UInt32, T_Qor_UInt32>> pairs;
    for (size_t i = 1; i < m_reports.size(); ++i) {
      const T_Qor_UInt32 from = m_reports[i - 1].highest, to = m_reports[i].highest;
      const size_t lost = std::count_if(m_judged.begin(), m_judged.end(), [&](const Verdict& j) {
        return j.seq > from && j.seq <= to && j.bDropped;
      });
      const T_Qor_UInt32 expected = to - from;
      pairs.push_back({m_reports[i].fraction,
                       expected == 0 ? 0 : static_cast<T_Qor_UInt32>((lost << 8) / expected)});
    }
    return pairs;
  }

 private:
  struct Report {
    T_Qor_UInt32 fraction, highest;
  };
  struct Verdict {
    T_Qor_UInt32 seq;
    bool bDropped;
  };
  LossCase m_case;
  std::mutex m_lock;
  std::vector<Report> m_reports;
  std::vector<Verdict> m_judged;
  T_Qor_UInt32 m_lastSeq = 0;
};

// The frame type of the first frame of an AMR RTP payload.
T_Qor_UInt8 FrameType(const std::vector<uint8_t>& packet, T_Qor_UInt8 codec) {
  if (packet.size() < 14) return 255;
  const uint8_t* p = packet.data() + 12;
  if (codec == e_Qor_AudioCodec_AmrOctetAligned) return (p[1] >> 3) & 0x0F;
  return static_cast<T_Qor_UInt8>(((p[0] & 0x07) << 1) | (p[1] >> 7));  // after 4 bits of CMR and F
}

class AmrUnderLoss : public MediaWorld, public ::testing::WithParamInterface<LossCase> {};

TEST_P(AmrUnderLoss, TheSenderStepsDownToTheModeTheLossLeavesRoomFor) {
  const LossCase k = GetParam();
  Start("AMR;");
  T_Qor_AvmCodecParams amr{};
  ASSERT_EQ(Qor_AvmGetCodecParams(m_hAvm, k.codec, &amr), 10u);
  const uint16_t portA = EvenPort(), portB = EvenPort();
  Reports reports(k);  // outlives the relays, whose thread calls it
  const uint16_t relayA = EvenPort(), relayB = EvenPort();
  UdpRelay rtp(portA, portB, 0x5eed + k.lost, relayA, relayB);
  UdpRelay rtcp(static_cast<uint16_t>(portA + 1), static_cast<uint16_t>(portB + 1), 0x5eed,
                static_cast<uint16_t>(relayA + 1), static_cast<uint16_t>(relayB + 1));
  rtcp.WatchToA([&](const std::vector<uint8_t>& packet) { reports.Passing(packet, rtp); });
  rtp.WatchFromA(
      [&](const std::vector<uint8_t>& packet, bool bPassed) { reports.Judged(packet, bPassed); });
  T_Qor_AvmMedia hA =
      Media(amr, 97, Address(portA, rtp.PortForA(), rtcp.PortForA()), true, false, nullptr);
  T_Qor_AvmMedia hB =
      Media(amr, 97, Address(portB, rtp.PortForB(), rtcp.PortForB()), false, true, nullptr);
  ASSERT_EQ(Qor_AvmStartPlayback(hB), 10u);
  ASSERT_EQ(Qor_AvmStartCapture(hA), 10u);
  ASSERT_TRUE(WaitUntil([&] { return State(hA) == e_Qor_AvmMediaStateActive; }));
  const T_Qor_AvmEncoderChannel encoder = hA->hCaptureChannel.pEncoder;
  auto mode = [&] {
    T_Qor_UInt16 bit = 0;
    Qor_AvmEncoderGetMode(encoder, k.codec, &bit);
    return bit;
  };
  ASSERT_EQ(mode(), 256);  // 12200
  ASSERT_TRUE(WaitUntil([&] { return FrameType(rtp.LastToB(), k.codec) == 7; }));
  // First report, one interval at the doubled share, four ticks of 3 s: the
  // kit reports every 2 to 6 s.
  ASSERT_TRUE(WaitUntil([&] { return mode() != 256; }, std::chrono::seconds(60)));
  rtp.SetLoss(0, 1);  // no second step: the mode stays where the loss put it
  EXPECT_EQ(mode(), k.modeBit);
  EXPECT_TRUE(WaitUntil([&] { return FrameType(rtp.LastToB(), k.codec) == k.frameType; }));
  // The receiver's reports carried the relay's loss: each interval's share
  // of what the relay dropped, to within rounding.
  const std::vector<std::pair<T_Qor_UInt32, T_Qor_UInt32>> fractions = reports.Fractions();
  ASSERT_GE(fractions.size(), 2u);
  for (size_t i = 0; i < fractions.size(); ++i) {
    EXPECT_NEAR(fractions[i].first, fractions[i].second, 1) << "report " << i + 1;
  }
  HangUp(&hA);
  HangUp(&hB);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, AmrUnderLoss,
    ::testing::Values(
        // A quarter lost: average 64, target 9102: mode 6 (10200).
        LossCase{"QuarterLostOctetAligned", e_Qor_AudioCodec_AmrOctetAligned, 1, 4, 128, 6},
        // Half lost: average 128, target 6052: mode 3 (6700).
        LossCase{"HalfLostBandwidthEfficient", e_Qor_AudioCodec_Amr, 1, 2, 16, 3}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; });

}  // namespace
