// baresip calls sipp, which answers with PCMU and the port of our replayer
// as its media. The replayer sends the trace's packets to baresip's RTP
// port, each at its recorded arrival time (loopback adds nothing, so
// baresip sees the trace's delays), and receives what baresip sends back.
// baresip's player and source are one aubridge device, whose thread asks
// the playout for 20 ms at a time as a sound card would and hands it
// straight to the encoder: the RTP coming back is what was played, each
// packet stamped as it arrives, a few microseconds after its frame left the
// playout.
//
// Every packet's PCMU bytes name it: pairs of a high byte (0x00-0x3F, the
// upper six bits of the sequence number's low twelve) and a low byte
// (0x80-0xBF, the lower six). No such byte decodes to silence (0xFF and
// 0x7F do), and G.711 encodes what it decoded to the same byte, so each
// played sample comes back as sent, and a played zero as 0xFF.
#include "baresip_playout.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "baresip_peer.h"
#include "sipp_echo_answer.h"

namespace {

constexpr size_t kFrame = 160;  // samples (and PCMU bytes) of 20 ms
constexpr size_t kHeader = 12;
constexpr unsigned kMarkBits = 12;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

unsigned MarkOf(T_Qor_UInt16 seq) { return seq & ((1u << kMarkBits) - 1); }

// One packet of the trace, its payload naming it.
std::vector<uint8_t> RtpPacket(const TracePacket& p) {
  std::vector<uint8_t> bytes(kHeader + kFrame, 0);
  bytes[0] = 0x80;
  bytes[2] = static_cast<uint8_t>(p.seq >> 8);
  bytes[3] = static_cast<uint8_t>(p.seq);
  for (int i = 0; i < 4; ++i) {
    bytes[4 + i] = static_cast<uint8_t>(p.ts >> (24 - 8 * i));
    bytes[8 + i] = static_cast<uint8_t>(p.ssrc >> (24 - 8 * i));
  }
  const unsigned mark = MarkOf(p.seq);
  for (size_t i = kHeader; i < bytes.size(); i += 2) {
    bytes[i] = static_cast<uint8_t>(mark >> 6);
    bytes[i + 1] = static_cast<uint8_t>(0x80 | (mark & 0x3F));
  }
  return bytes;
}

bool IsHigh(uint8_t b) { return b < 0x40; }
bool IsLow(uint8_t b) { return b >= 0x80 && b < 0xC0; }
bool IsSilent(uint8_t b) { return b == 0xFF || b == 0x7F; }

// What came back: each played byte and when its packet arrived.
struct Heard {
  std::vector<uint8_t> bytes;
  std::vector<int64_t> ns;
};

// A UDP socket on baresip's address, on a port the kernel gave.
class ReplaySocket {
 public:
  ReplaySocket() {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, kBaresipAddress, &local.sin_addr);
    socklen_t size = sizeof local;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
      return;
    m_usPort = ntohs(local.sin_port);
    const timeval tick{0, 100000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
  }
  ~ReplaySocket() {
    if (m_fd >= 0) close(m_fd);
  }
  ReplaySocket(const ReplaySocket&) = delete;
  ReplaySocket& operator=(const ReplaySocket&) = delete;
  uint16_t Port() const { return m_usPort; }

  // baresip's first RTP gives its media address (20 s at most).
  bool AwaitPeer() {
    for (int i = 0; i < 200 && !m_bPeer; ++i) {
      socklen_t size = sizeof m_peer;
      uint8_t buffer[1500];
      m_bPeer =
          recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&m_peer), &size) > 0;
    }
    return m_bPeer;
  }
  void Send(const std::vector<uint8_t>& packet) {
    sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&m_peer),
           sizeof m_peer);
  }
  // baresip's packets until stopped, in its sequence order (loopback keeps it).
  void Receive(const std::atomic<bool>& stop, Heard* pHeard) {
    uint8_t buffer[1500];
    while (!stop) {
      const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
      if (got <= static_cast<ssize_t>(kHeader)) continue;
      const int64_t now = NowNs();
      pHeard->bytes.insert(pHeard->bytes.end(), buffer + kHeader, buffer + got);
      pHeard->ns.insert(pHeard->ns.end(), static_cast<size_t>(got) - kHeader, now);
    }
  }

 private:
  int m_fd = -1;
  uint16_t m_usPort = 0;
  sockaddr_in m_peer{};
  bool m_bPeer = false;
};

// Sends each packet at its arrival time after the first's; when each went.
std::vector<int64_t> SendTrace(ReplaySocket* pSocket, const std::vector<TracePacket>& packets) {
  std::vector<int64_t> sentNs;
  const auto start = std::chrono::steady_clock::now();
  for (const TracePacket& p : packets) {
    std::this_thread::sleep_until(
        start + std::chrono::milliseconds(p.arrivalMs - packets.front().arrivalMs));
    const std::vector<uint8_t> packet = RtpPacket(p);
    sentNs.push_back(NowNs());
    pSocket->Send(packet);
  }
  return sentNs;
}

// The packets heard, their holds, and the silence and the frames played
// again between the first and the last. A packet's frame plays from where
// its first sample lies in the frame that came back: a frame left the
// playout when it was sent back, and its samples play one after another
// from then.
BaresipPlayout Tally(const Heard& heard, const std::vector<TracePacket>& packets,
                     const std::vector<int64_t>& sentNs) {
  std::map<unsigned, size_t> byMark;
  for (size_t i = 0; i < packets.size(); ++i) byMark[MarkOf(packets[i].seq)] = i;
  std::map<size_t, size_t> firstByte, bytesHeard;
  size_t first = heard.bytes.size(), last = 0;
  for (size_t i = 0; i + 1 < heard.bytes.size(); ++i) {
    if (!IsHigh(heard.bytes[i]) || !IsLow(heard.bytes[i + 1])) continue;
    const unsigned mark = (heard.bytes[i] << 6u) | (heard.bytes[i + 1] & 0x3Fu);
    const auto found = byMark.find(mark);
    if (found == byMark.end()) continue;
    firstByte.emplace(found->second, i);
    bytesHeard[found->second] += 2;
    first = std::min(first, i);
    last = std::max(last, i + 1);
  }
  BaresipPlayout result;
  size_t repeated = 0;
  for (const auto& [packet, at] : firstByte) {
    if (bytesHeard[packet] < kFrame / 2) continue;  // a scrap of a frame is not the frame played
    ++result.played;
    repeated += bytesHeard[packet] > kFrame ? bytesHeard[packet] - kFrame : 0;
    const size_t inFrame = at % kFrame;  // every frame came back whole, 160 bytes
    const double playNs = static_cast<double>(heard.ns[at]) + inFrame * 1e9 / 8000;
    result.holdsMs.push_back((playNs - static_cast<double>(sentNs[packet])) / 1e6);
  }
  size_t silent = 0;
  for (size_t i = first; i <= last && i < heard.bytes.size(); ++i)
    silent += IsSilent(heard.bytes[i]);
  result.silentFrames = static_cast<unsigned>((silent + kFrame / 2) / kFrame);
  result.repeatedFrames = static_cast<unsigned>((repeated + kFrame / 2) / kFrame);
  return result;
}

}  // namespace

std::string BaresipPlayoutRefusal() {
  if (access(kBaresipPath, X_OK) != 0) return "baresip (package baresip-core) is not installed";
  if (access(kSippPath, X_OK) != 0) return "sipp (package sip-tester) is not installed";
  if (!OwnNetworkRefusal().empty()) return "no network namespace (" + OwnNetworkRefusal() + ")";
  if (!BaresipLinkUp()) return "no veth pair for baresip's address";
  return "";
}

BaresipPlayout BaresipPlayTrace(const std::vector<TracePacket>& packets) {
  BaresipPlayout result;
  TempDir dir;
  ReplaySocket replayer;
  const std::string scenario = dir.File("uas.xml");
  WriteEchoAnswerScenario(scenario, "      m=audio " + std::to_string(replayer.Port()) +
                                        " RTP/AVP 0\n      a=rtpmap:0 PCMU/8000\n"
                                        "      a=ptime:20\n");
  BaresipSetup setup;
  setup.usSipPort = FreeLoopbackPort();
  setup.bPlaysIntoSource = true;
  // A floor of one frame, as ours starts: its default floor of five frames
  // would hold every packet 100 ms and never play a late one as silence.
  setup.jitterFrames = "1-10";
  BaresipPeer peer(dir.Path(), setup);
  const uint16_t sippPort = FreeLoopbackPort();
  const int seconds =
      static_cast<int>((packets.back().arrivalMs - packets.front().arrivalMs) / 1000);
  std::thread sipp([&] {
    RunSipp({"-sf", scenario, "-m", "1", "-i", kBaresipAddress, "-p", std::to_string(sippPort),
             "-timeout", std::to_string(seconds + 60) + "s", "-nostdin"});
  });
  auto baresip =
      peer.Start("/dial sip:trace@" + std::string(kBaresipAddress) + ":" + std::to_string(sippPort),
                 seconds + 40);
  if (!replayer.AwaitPeer()) {
    result.failure = "baresip sent no RTP:\n" + peer.Log();
  } else {
    std::atomic<bool> stop{false};
    Heard heard;
    std::thread receiver([&] { replayer.Receive(stop, &heard); });
    const std::vector<int64_t> sentNs = SendTrace(&replayer, packets);
    // Two seconds more, as our replay asks on after the trace's end.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    receiver.join();
    result = Tally(heard, packets, sentNs);
  }
  baresip->Stop();
  sipp.join();
  return result;
}
