// Two kit sessions on loopback exchange 20 ms G.711 packets for ten seconds
// while tshark captures the link. One direction passes a relay of the test
// that drops, reorders and delays packets. tshark's dissection must show no
// malformed packet and no expert warning; reports keep RFC 3550's schedule
// and carry NTP times that match the capture's clock; the loss, reordering
// and jitter the relay made are reported as they were made.
#include <algorithm>
#include <cmath>
#include <map>
#include <queue>
#include <set>

#include "oracle_run.h"
#include "rtp_test_kit.h"
#include "rtp_test_peer.h"
#include "temp_dir.h"

namespace {

constexpr const char* kTshark = "/usr/bin/tshark";
constexpr double kNtpToUnix = 2208988800.0;
// Report intervals: 5 s (2.5 s for the first) times [0.5, 1.5] over e - 3/2,
// with a margin for the timer worker and the loopback path.
constexpr double kFirstLow = 2.5 * 0.5 / 1.21828 - 0.05, kFirstHigh = 2.5 * 1.5 / 1.21828 + 0.3;
constexpr double kNextLow = 5.0 * 0.5 / 1.21828 - 0.05, kNextHigh = 5.0 * 1.5 / 1.21828 + 0.3;

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Forwards datagrams to the target port: every 25th (from the 13th on)
// dropped, every 50th (from the 31st on) held back behind its successor,
// and every second one from the fourth on delayed by 10 ms. The first three
// pass unchanged, so the source's probation sees a plain start and what
// the test counts is only what the relay did later.
class Relay {
 public:
  Relay(uint16_t usPort, uint16_t usTarget) : m_in(usPort), m_usTarget(usTarget) {
    m_thread = std::thread([this] { Run(); });
  }
  ~Relay() {
    m_bStop = true;
    m_thread.join();
  }
  uint16_t Port() const { return m_in.Port(); }
  int Dropped() const { return m_iDropped; }
  int Reordered() const { return m_iReordered; }

 private:
  using Due = std::pair<std::chrono::steady_clock::time_point, std::vector<uint8_t>>;
  struct Later {
    bool operator()(const Due& a, const Due& b) const { return a.first > b.first; }
  };
  void Run() {
    std::priority_queue<Due, std::vector<Due>, Later> queue;
    std::vector<uint8_t> held;
    for (int k = 0; !m_bStop;) {
      std::vector<uint8_t> bytes = m_in.Receive(2);
      auto now = std::chrono::steady_clock::now();
      if (!bytes.empty()) {
        int i = k++;
        if (i % 25 == 12) {
          ++m_iDropped;
        } else if (i % 50 == 30) {
          held = bytes;
        } else {
          auto due = now + std::chrono::milliseconds(i % 2 && i > 2 ? 10 : 0);
          queue.push({due, bytes});
          if (!held.empty()) {
            queue.push({due + std::chrono::milliseconds(1), held});
            held.clear();
            ++m_iReordered;
          }
        }
      }
      while (!queue.empty() && queue.top().first <= now) {
        m_in.SendTo(m_usTarget, queue.top().second);
        queue.pop();
      }
    }
  }
  UdpPeer m_in;
  uint16_t m_usTarget;
  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_iDropped{0}, m_iReordered{0};
  std::thread m_thread;
};

struct Report {
  double time;
  bool sr, bye;
  double ntp;
  std::vector<long> cumulative, jitter, lsr, dlsr;
  unsigned long middle;  // the middle 32 bits of the SR's NTP time: what an LSR quotes
  uint32_t rtp;          // the SR's RTP timestamp
};

std::vector<long> Numbers(const std::string& sField) {
  std::vector<long> numbers;
  for (const std::string& s : Fields(sField, ','))
    if (!s.empty()) numbers.push_back(std::stol(s, nullptr, 0));
  return numbers;
}

class RtpOnTheWire : public RtpStackTest {
 protected:
  RtpOnTheWire() : RtpStackTest(kTshark, "tshark") {}
};

TEST_F(RtpOnTheWire, G711BothWaysDissectsCleanlyAndReportsWhatTheRelayDid) {
  TempDir dir;
  uint16_t usA = FreeRtpPortPair(), usB = FreeRtpPortPair(), usRelay = FreeRtpPortPair();
  ASSERT_NE(usA, usB);
  std::string sCapture = dir.File("rtp.pcap");
  std::string sFilter = "udp and (port " + std::to_string(usA) + " or port " +
                        std::to_string(usA + 1) + " or port " + std::to_string(usB) + " or port " +
                        std::to_string(usB + 1) + " or port " + std::to_string(usRelay) + ")";
  SpawnedPeer capture;
  ASSERT_TRUE(capture.Start({kTshark, "-i", "lo", "-f", sFilter, "-w", sCapture, "-q"},
                            dir.File("tshark.log")));
  if (!capture.WaitForLog("Capture started", 60000)) {
    GTEST_SKIP() << "tshark cannot capture on lo here (capturing needs root or CAP_NET_RAW): "
                 << capture.Log();
  }

  RtpOwner ownerA, ownerB;
  Relay relay(usRelay, usB);
  x_IFX_RTP_Callbacks xCb = RtpOwner::Table();
  IFX_RTP_Session hA = IFX_RTP_SessCreate(1, 1, &ownerA, &xCb),
                  hB = IFX_RTP_SessCreate(1, 1, &ownerB, &xCb);
  // A sends its RTP through the relay and its RTCP straight to B.
  ASSERT_EQ(IFX_RTP_SessConfigure(hA, 0x1F, 3, "127.0.0.1", usRelay, "127.0.0.1", usA), 0);
  ASSERT_EQ(IFX_RTP_SessConfigureRtcp(hA, 0x3F, 64000, "127.0.0.1", usB + 1, "127.0.0.1", usA + 1),
            0);
  ASSERT_EQ(IFX_RTP_SessConfigure(hB, 0x1F, 3, "127.0.0.1", usA, "127.0.0.1", usB), 0);
  ASSERT_EQ(IFX_RTP_SessConfigureRtcp(hB, 0x3F, 64000, "127.0.0.1", usA + 1, "127.0.0.1", usB + 1),
            0);
  ASSERT_EQ(IFX_RTP_SessSetSdesItem(hA, IFX_RTP_SDES_CNAME, "a@127.0.0.1"), 0);
  ASSERT_EQ(IFX_RTP_SessOpen(hA), 0);
  ASSERT_EQ(IFX_RTP_SessOpen(hB), 0);
  double dOpened = Now();

  // Ten seconds of 20 ms frames each way: enough for two scheduled reports.
  constexpr uint32_t kFrames = 500;
  G711Frame fa(0x11), fb(0x22);
  auto next = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(fa.Send(hA, 160 * i, i == 0), 0);
    ASSERT_EQ(fb.Send(hB, 160 * i, i == 0), 0);
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
  // B's own view of A's stream: every drop lost, every reordered packet found.
  // The relay's last packets may still be on their way on a loaded machine.
  x_IFX_RTP_Stats sb{}, sa{};
  WaitFor([&] { return IFX_RTP_SessGetStats(hB, &sb) == 0 && sb.uiExpected == kFrames; }, 20000);
  ASSERT_EQ(IFX_RTP_SessGetStats(hB, &sb), 0);
  EXPECT_EQ(sb.uiExpected, kFrames);
  EXPECT_EQ(sb.iCumulativeLost, relay.Dropped());
  EXPECT_EQ(sb.uiPacketsReceived, kFrames - relay.Dropped());
  EXPECT_GE(relay.Reordered(), 9);
  // Every second packet 10 ms late: transit changes of 80 units at 8 kHz.
  // (Scheduling noise on a loaded machine adds to it, on both paths.)
  EXPECT_GE(sb.uiJitter, 40u);
  EXPECT_LE(sb.uiJitter, 400u);
  ASSERT_EQ(IFX_RTP_SessGetStats(hA, &sa), 0);
  EXPECT_EQ(sa.iCumulativeLost, 0);
  EXPECT_LT(sa.uiJitter, sb.uiJitter);
  // B leaves first: its last report, in the compound with its BYE, tells A the final count.
  ASSERT_TRUE(CloseAndWait(hB));
  ASSERT_TRUE(WaitFor([&] { return IFX_RTP_SessGetStats(hA, &sa) == 0 && sa.uiByeReceived == 1; }));
  EXPECT_EQ(sa.xPeer.ucValid, 1);
  EXPECT_EQ(sa.xPeer.iCumulativeLost, relay.Dropped());
  EXPECT_EQ(sa.xPeer.uiExtendedHighest, sb.uiExtendedHighest);
  ASSERT_TRUE(CloseAndWait(hA));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  capture.Stop(SIGINT, 10000);

  std::vector<std::string> decode = {"tshark", "-r", sCapture};
  for (uint16_t usPort : {usA, usB, usRelay})
    decode.insert(decode.end(), {"-d", "udp.port==" + std::to_string(usPort) + ",rtp"});
  for (uint16_t usPort : {usA + 1, usB + 1})
    decode.insert(decode.end(), {"-d", "udp.port==" + std::to_string(usPort) + ",rtcp"});
  std::vector<std::string> args = decode;
  args.insert(args.end(), {"-Y", "_ws.malformed || _ws.expert.severity >= \"Warning\""});
  std::string sOut;
  ASSERT_TRUE(Oracle_Run(args, &sOut));
  EXPECT_EQ(sOut, "") << "malformed packets or expert warnings";

  args = decode;
  args.insert(args.end(), {"-Y", "rtp", "-T", "fields", "-E", "separator=;", "-e", "udp.dstport",
                           "-e", "frame.time_epoch", "-e", "rtp.timestamp"});
  ASSERT_TRUE(Oracle_Run(args, &sOut));
  std::map<long, int> rtpTo;
  std::vector<std::pair<double, uint32_t>>
      rtpFromA;  // capture time and RTP timestamp of A's packets
  for (const std::string& line : Lines(sOut)) {
    std::vector<std::string> f = Fields(line, ';');
    ASSERT_EQ(f.size(), 3u) << line;
    ++rtpTo[std::stol(f[0])];
    if (std::stol(f[0]) == usRelay)
      rtpFromA.push_back({std::stod(f[1]), static_cast<uint32_t>(std::stoul(f[2]))});
  }
  EXPECT_EQ(rtpTo[usRelay], static_cast<int>(kFrames));
  EXPECT_EQ(rtpTo[usB], static_cast<int>(kFrames) - relay.Dropped());
  EXPECT_EQ(rtpTo[usA], static_cast<int>(kFrames));

  args = decode;
  args.insert(args.end(), {"-Y", "rtcp",
                           "-T", "fields",
                           "-E", "separator=;",
                           "-E", "aggregator=,",
                           "-e", "frame.time_epoch",
                           "-e", "udp.srcport",
                           "-e", "rtcp.pt",
                           "-e", "rtcp.timestamp.ntp.msw",
                           "-e", "rtcp.timestamp.ntp.lsw",
                           "-e", "rtcp.ssrc.cum_nr",
                           "-e", "rtcp.ssrc.jitter",
                           "-e", "rtcp.ssrc.lsr",
                           "-e", "rtcp.ssrc.dlsr",
                           "-e", "rtcp.timestamp.rtp"});
  ASSERT_TRUE(Oracle_Run(args, &sOut));
  std::map<long, std::vector<Report>> reports;
  for (const std::string& line : Lines(sOut)) {
    std::vector<std::string> f = Fields(line, ';');
    f.resize(10);
    std::vector<long> types = Numbers(f[2]);
    Report r{std::stod(f[0]),
             types.front() == 200,
             std::find(types.begin(), types.end(), 203) != types.end(),
             0,
             Numbers(f[5]),
             Numbers(f[6]),
             Numbers(f[7]),
             Numbers(f[8]),
             0,
             0};
    if (r.sr) {
      r.rtp = static_cast<uint32_t>(std::stoul(f[9]));
      unsigned long msw = std::stoul(f[3]), lsw = std::stoul(f[4]);
      r.ntp = static_cast<double>(msw) + static_cast<double>(lsw) / 4294967296.0 - kNtpToUnix;
      r.middle = (msw & 0xFFFF) << 16 | lsw >> 16;
    }
    reports[std::stol(f[1])].push_back(r);
  }
  for (uint16_t usPort : {usA + 1, usB + 1}) {
    const std::vector<Report>& list = reports[usPort];
    ASSERT_GE(list.size(), 3u) << "two scheduled reports and the BYE from port " << usPort;
    EXPECT_TRUE(list.back().bye);
    EXPECT_GE(list[0].time - dOpened, kFirstLow);
    EXPECT_LE(list[0].time - dOpened, kFirstHigh);
    for (size_t i = 1; i + 1 < list.size(); ++i) {
      EXPECT_GE(list[i].time - list[i - 1].time, kNextLow) << "report " << i << " from " << usPort;
      EXPECT_LE(list[i].time - list[i - 1].time, kNextHigh) << "report " << i << " from " << usPort;
    }
    for (const Report& r : list) {
      EXPECT_TRUE(r.sr);  // both sides send all along
      EXPECT_NEAR(r.ntp, r.time, 0.05) << "SR NTP time against the capture's clock";
    }
  }
  // A's SR timestamps run on the clock of its packets, random origin included:
  // the last packet's timestamp plus 8 units a millisecond since it left.
  // A report built just before a packet left can reach the wire after it,
  // a little behind that packet's timestamp: the difference is signed.
  int iTimed = 0;
  for (const Report& r : reports[usA + 1]) {
    const std::pair<double, uint32_t>* pLast = nullptr;
    for (const auto& p : rtpFromA)
      if (p.first <= r.time) pLast = &p;
    if (!r.sr || r.bye || pLast == nullptr) continue;
    EXPECT_NEAR(static_cast<double>(static_cast<int32_t>(r.rtp - pLast->second)),
                (r.time - pLast->first) * 8000.0,
                8 * 10.0);
    ++iTimed;
  }
  EXPECT_GE(iTimed, 2);
  // B's blocks about A: losses only grow, and the last one counts them all.
  const std::vector<Report>& fromB = reports[usB + 1];
  long lPrevious = 0;
  for (const Report& r : fromB) {
    ASSERT_EQ(r.cumulative.size(), 1u);
    EXPECT_GE(r.cumulative[0], lPrevious);
    lPrevious = r.cumulative[0];
  }
  EXPECT_EQ(fromB.back().cumulative[0], relay.Dropped());
  EXPECT_GE(fromB.back().jitter[0], 40);
  // Each LSR of B quotes one of A's SRs captured before it: the last one
  // B had received, which on a loaded machine may be the one before the
  // last captured. The DLSR is the time between that SR's capture and B's
  // report, in 1/65536 s (within 100 ms: a loaded machine delays the
  // capture and the send; a wrong SR or unit would be seconds off).
  const std::vector<Report>& fromA = reports[usA + 1];
  int iQuoted = 0;
  for (const Report& r : fromB) {
    if (r.lsr[0] == 0) continue;
    const Report* pSr = nullptr;
    for (const Report& a : fromA)
      if (a.sr && a.time < r.time && a.middle == static_cast<unsigned long>(r.lsr[0])) pSr = &a;
    ASSERT_NE(pSr, nullptr) << "LSR " << r.lsr[0] << " quotes none of A's SRs before it";
    EXPECT_NEAR(r.dlsr[0] / 65536.0, r.time - pSr->time, 0.1);
    ++iQuoted;
  }
  EXPECT_GE(iQuoted, 1);
}

}  // namespace

namespace {

// Every session keeps its own RTCP timer running: eight sessions at once
// (more than the porting layer's first five timer slots) each send their
// scheduled reports, counted by tshark per sender SSRC before any session
// closes (the BYE's compound would carry a report of its own). The media
// goes on until every session's first report has arrived: a loaded
// machine's timers run late, and no fixed stretch of sending is enough.
TEST_F(RtpOnTheWire, EightSessionsAtOnceEachSendTheirReports) {
  TempDir dir;
  const uint16_t usSink = FreeRtpPortPair();  // only reports are read there
  ASSERT_NE(usSink, 0);
  const UdpPeer reportSink(static_cast<uint16_t>(usSink + 1));
  ASSERT_EQ(reportSink.Port(), usSink + 1);
  const std::string sCapture = dir.File("rtcp.pcap");
  SpawnedPeer capture;
  ASSERT_TRUE(capture.Start({kTshark, "-i", "lo", "-f", "udp and dst port " + std::to_string(usSink + 1),
                             "-w", sCapture, "-q"},
                            dir.File("tshark.log")));
  if (!capture.WaitForLog("Capture started", 60000)) {
    GTEST_SKIP() << "tshark cannot capture on lo here (capturing needs root or CAP_NET_RAW): "
                 << capture.Log();
  }
  constexpr int kSessions = 8;
  RtpOwner owners[kSessions];
  TestSession sessions[kSessions];
  for (int i = 0; i < kSessions; ++i) ASSERT_TRUE(sessions[i].Open(&owners[i], usSink)) << i;
  // 20 ms frames until each sender's first report (due within 3.4 s) came,
  // for at most 30 s; then a moment for the capture to take the last.
  std::set<uint32_t> reporters;
  G711Frame frame;
  auto next = std::chrono::steady_clock::now();
  for (uint32_t k = 0; reporters.size() < static_cast<size_t>(kSessions) && k < 1500; ++k) {
    for (TestSession& session : sessions) ASSERT_EQ(frame.Send(session.hSess, 160 * k, k == 0), 0);
    next += std::chrono::milliseconds(20);
    for (std::vector<uint8_t> b = reportSink.Receive(0); !b.empty(); b = reportSink.Receive(0)) {
      if (b.size() >= 8 && (b[1] == 200 || b[1] == 201))
        reporters.insert(static_cast<uint32_t>(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7]);
    }
    std::this_thread::sleep_until(next);
  }
  EXPECT_EQ(reporters.size(), static_cast<size_t>(kSessions)) << "senders whose reports came";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  capture.Stop(SIGINT, 10000);
  for (TestSession& session : sessions) ASSERT_TRUE(CloseAndWait(session.hSess));

  std::string sOut;
  ASSERT_TRUE(Oracle_Run({"tshark", "-r", sCapture, "-d", "udp.port==" + std::to_string(usSink + 1) + ",rtcp",
                          "-Y", "rtcp.pt == 200 || rtcp.pt == 201", "-T", "fields", "-e", "rtcp.senderssrc"},
                         &sOut));
  std::map<std::string, int> reportsBy;
  for (const std::string& line : Lines(sOut))
    if (!line.empty()) ++reportsBy[Fields(line, ',').front()];
  EXPECT_EQ(reportsBy.size(), static_cast<size_t>(kSessions)) << sOut;
}

}  // namespace
