// A file (256 MiB, or the MiB given as the first argument) between our
// core and the strict MSRP peer of the tests (python, written from RFC 4975
// alone), both ways, its SIP side sipp as bob through kamailio: our core
// offers the file to bob and sends it (the peer writes each 2048-byte chunk
// of ours where it belongs), and bob offers one that the peer sends us in
// 2048-byte chunks; against socat copying the same file over raw TCP on
// the same path (our line's and bob's addresses are both this network's
// own, so their connection runs over loopback as socat's does),
// alternating round by round (3, or the second argument). Each direction's
// rate as a ratio to socat's, and the processor seconds of our core, of the
// peer and of socat. Timed from the sender's start to the receiver's file
// complete: the peer's as soon as its last chunk is written, ours once the
// file is flushed and named; socat's once both its processes ended, and
// for the way to us on until its file was flushed too.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_chat_line.h"
#include "chat_sipp_peers.h"
#include "cpu_seconds.h"
#include "msrp_strict_peer.h"
#include "oracle_run.h"
#include "qor_im_file_transfer.h"
#include "socat_file_copy.h"
#include "strict_peer_sipp.h"
#include "temp_dir.h"
#include "transfer_heard.h"

using namespace chat_line;

namespace {

constexpr auto kTransferLimit = std::chrono::seconds(600);

struct Leg {
  double seconds = -1;
  double ourCpu = 0, peerCpu = 0;
};

struct Round {
  Leg toPeer, fromPeer;
  double socat = -1, socatCpu = 0;
  double flush = -1;  // seconds to flush socat's file, counted where ours is flushed
  std::string load;
};

// Our core signed in with bob's sipp beside it; one file each way per round.
class Bench {
 public:
  explicit Bench(const std::string& dir)
      : m_dir(dir), m_store(dir + "/store"),
        m_alice(Entry("FileTransferStorePath", m_store) + Entry("FileTransferEnabled", "YES;")) {
    mkdir(m_store.c_str(), 0700);
  }

  std::string Start() {
    std::ofstream(m_dir + "/sign-in.xml") << chat_sipp::SignIn("bob", "[local_ip]:[local_port]");
    m_alice.line->onOffered = [this](T_Qor_ImSession h) { m_received.Listen(h); };
    return m_alice.Start();
  }

  // Our file to bob's peer; empty when it arrived whole, else what failed.
  std::string ToPeer(const std::string& source, size_t bytes, const std::string& digest, Leg* pLeg) {
    std::string failure = NewPeer(true);
    if (!failure.empty()) return failure;
    JoiningThread bob(std::thread([this] { Sipp("answer", strict_peer_sipp::Answer(m_peer->Url(), true)); }));
    m_sides.push_back(std::make_unique<Side>());  // kept: events may follow the session's end
    Side& a = *m_sides.back();
    const CoreText name("bench.bin"), type("application/octet-stream"), path(source.c_str());
    const T_Qor_ImSessionDescriptor file = {e_Qor_ImSessionKind_FileTransfer, e_Qor_ImSessionTransport_Tcp,
                                            nullptr, name, type, bytes, nullptr};
    if (!WaitUntilListening(m_sipPort, false)) return "sipp did not start\n" + Logs("answer");
    failure = m_alice.line->Invite(&a, m_alice.hBob, &file);
    if (failure.empty() && (!a.Heard("connection 10") || !m_peer->WaitForEvents("BOUND ")))
      failure = "no MSRP connection: " + Joined(a.Take()) + m_peer->Told();
    if (!failure.empty()) {
      if (a.h != nullptr) Qor_ImSessionEnd(a.h);  // bob's sipp waits for our BYE
      return failure + "\n" + Logs("answer");
    }
    const double start = NowMs(), cpu = CpuSeconds(RUSAGE_SELF), peerCpu = ProcessCpuSeconds(m_peer->Pid());
    Qor_FileTransferRunSendTask(a.h, path);
    if (!m_peer->WaitForEvents("WHOLE ", 1, kTransferLimit)) failure = "the peer never had the file";
    pLeg->seconds = (NowMs() - start) / 1000;
    pLeg->ourCpu = CpuSeconds(RUSAGE_SELF) - cpu;
    pLeg->peerCpu = ProcessCpuSeconds(m_peer->Pid()) - peerCpu;
    if (failure.empty() && !m_peer->WaitForEvents("MESSAGE ", 1, std::chrono::seconds(60))) failure = "no digest";
    if (failure.empty() && m_peer->Events("MESSAGE ")[0].find(" " + digest + " ") == std::string::npos)
      failure = "the peer's copy differs";
    End(a);
    return failure.empty() && !m_peer->Violations().empty() ? m_peer->Told() : failure;
  }

  // Bob's file from the peer to us; empty when it arrived whole.
  std::string FromPeer(const std::string& source, size_t bytes, Leg* pLeg) {
    std::string failure = NewPeer(true);
    if (!failure.empty()) return failure;
    m_received.Clear();
    m_sides.push_back(std::make_unique<Side>());
    Side& b = *m_sides.back();
    m_alice.line->answering = &b;
    const std::string media = "a=sendonly\na=file-selector:name:\"from-peer.bin\" type:application/octet-stream size:" +
                              std::to_string(bytes) + "\n";
    JoiningThread bob(std::thread([&] { Sipp("offer", strict_peer_sipp::Offer(m_peer->Url(), "passive", media)); }));
    // The peer sends once it knows our path, from the SEND that binds the connection.
    if (!b.Heard("connection 10") || !m_peer->WaitForEvents("BOUND ")) {
      if (b.h != nullptr) Qor_ImSessionEnd(b.h);
      return "no MSRP connection: " + Joined(b.Take()) + "\n" + m_peer->Told() + Logs("offer");
    }
    const double start = NowMs(), cpu = CpuSeconds(RUSAGE_SELF), peerCpu = ProcessCpuSeconds(m_peer->Pid());
    const std::string id = m_peer->SendFile(source, "application/octet-stream", "chunk=2048");
    if (id.rfind("error", 0) == 0) failure = "the peer did not send: " + id;
    if (failure.empty() &&
        (!WaitUntil([&] { return m_received.Completions() == 1 || m_received.Failed(); }, kTransferLimit) ||
         m_received.Failed()))
      failure = "the file did not arrive: " + m_received.Text() + "\n" + m_peer->Told();
    pLeg->seconds = (NowMs() - start) / 1000;
    pLeg->ourCpu = CpuSeconds(RUSAGE_SELF) - cpu;
    pLeg->peerCpu = ProcessCpuSeconds(m_peer->Pid()) - peerCpu;
    const std::string stored = m_store + "/from-peer.bin";
    if (failure.empty() && !SameFile(source, stored)) failure = "our copy differs";
    std::remove(stored.c_str());
    End(b);
    return failure;
  }

 private:
  // Our end, and the next round only once it has ended: a new offer must
  // not meet this session still ending.
  static void End(Side& s) {
    Qor_ImSessionEnd(s.h);
    WaitUntil([&] { return s.Count("state 3 ") > 0; });
  }
  std::string Logs(const std::string& name) { return SippLogs(m_dir + "/" + name + ".log"); }
  // Bob signed in at fresh ports, with a fresh peer at his MSRP port: a
  // BYE of the round before, sent again, reaches no scenario of this one.
  std::string NewPeer(bool bListen) {
    m_peer.reset();
    m_sipPort = FreeLoopbackPorts(2);
    if (Sipp("sign-in") != 0) return "bob did not sign in\n" + Logs("sign-in");
    m_peer = std::make_unique<StrictMsrpPeer>(kamailio_line::kRegistrarAddress,
                                              static_cast<uint16_t>(m_sipPort + 1), bListen);
    return m_peer->Started() ? "" : "the peer did not start: " + m_peer->Told();
  }
  // sipp playing the scenario (written beside the others when given) until it ends.
  int Sipp(const std::string& name, const std::string& scenario = "") {
    if (!scenario.empty()) std::ofstream(m_dir + "/" + name + ".xml") << scenario;
    std::vector<std::string> args = {std::string(kamailio_line::kRegistrarAddress) + ":5060", "-sf",
                                     m_dir + "/" + name + ".xml", "-m", "1", "-i", kamailio_line::kRegistrarAddress,
                                     "-p", std::to_string(m_sipPort), "-timeout", "600s", "-timeout_error", "-nostdin"};
    const std::vector<std::string> logs = SippLogArgs(m_dir + "/" + name + ".log");
    args.insert(args.end(), logs.begin(), logs.end());
    return RunSipp(args);
  }

  std::string m_dir, m_store;
  BenchChatLine m_alice;
  uint16_t m_sipPort = 0;
  std::unique_ptr<StrictMsrpPeer> m_peer;
  std::vector<std::unique_ptr<Side>> m_sides;
  Heard m_received;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Print(const std::vector<Round>& rounds, double mib) {
  std::printf("%.0f MiB file to file between our core and the strict MSRP peer (sipp as bob through kamailio),\n"
              "against socat on the same path, alternating\n", mib);
  std::vector<double> to, from;
  for (size_t i = 0; i < rounds.size(); i++) {
    const Round& r = rounds[i];
    to.push_back(r.socat / r.toPeer.seconds);
    from.push_back((r.socat + r.flush) / r.fromPeer.seconds);
    std::printf("round %zu (load %s): to the peer %.1f MiB/s (ratio %.2f), from the peer %.1f MiB/s (ratio %.2f), "
                "socat %.1f MiB/s (flushed %.1f)\n", i + 1, r.load.c_str(), mib / r.toPeer.seconds, to.back(),
                mib / r.fromPeer.seconds, from.back(), mib / r.socat, mib / (r.socat + r.flush));
    std::printf("  processor seconds: to the peer ours %.2f, peer %.2f; from the peer ours %.2f, peer %.2f; "
                "socat %.2f\n", r.toPeer.ourCpu, r.toPeer.peerCpu, r.fromPeer.ourCpu, r.fromPeer.peerCpu, r.socatCpu);
  }
  std::printf("median rate ratio to socat: to the peer %.2f, from the peer %.2f (goal >= 0.7 each)\n", Median(to),
              Median(from));
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const size_t bytes = mib << 20;
  const kamailio_line::BenchPeers peers(kSippPath);
  if (const int exit = peers.Exit(); exit >= 0) return exit;
  if (access("/usr/bin/python3", X_OK) != 0) {
    std::printf("skipped: python3 is not installed\n");
    return 0;
  }
  TempDir dir;
  const std::string source = dir.File("source.bin"), copy = dir.File("socat.bin");
  if (!WriteSource(source, bytes)) {
    std::printf("failed: no room for the source file\n");
    return 1;
  }
  const std::string digest = Oracle_Sha256File(source);
  Bench bench(dir.Path());
  if (const std::string why = bench.Start(); !why.empty()) {
    std::printf("failed: %s\n", why.c_str());
    return 1;
  }
  std::vector<Round> rounds(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    Round& r = rounds[static_cast<size_t>(i)];
    r.load = LoadAverage();
    std::string why = bench.ToPeer(source, bytes, digest, &r.toPeer);
    if (why.empty()) why = bench.FromPeer(source, bytes, &r.fromPeer);
    if (!why.empty()) {
      std::printf("failed in round %d: %s\n", i + 1, why.c_str());
      return 1;
    }
    r.socat = SocatCopySeconds(source, copy, &r.socatCpu);
    r.flush = r.socat > 0 ? FlushSeconds(copy) : -1;
    if (r.socat <= 0 || r.flush < 0 || !SameFile(source, copy)) {
      std::printf("failed: socat's copy did not complete\n");
      return 1;
    }
    std::remove(copy.c_str());
  }
  Print(rounds, static_cast<double>(mib));
  return 0;
}
