// What a stranger can make our core hold: the strict MSRP peer of the tests
// (python, written from RFC 4975 alone), bob's side of a chat through
// kamailio, streams one SEND of 400 MiB (or the MiB given as the first
// argument) that never tells its size (Byte-Range 1-*/*), then an ordinary
// line. Our core, with no message size set, must answer the SEND 413, keep
// none of its bytes and take the line after it. The growth of our resident
// memory from before the stream to its peak, against socat carrying the
// same number of bytes over loopback into /dev/null in the same run (a
// process that holds nothing), both in MiB. The goal: under 20 MiB.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench_chat_line.h"
#include "chat_sipp_peers.h"
#include "msrp_strict_peer.h"
#include "socat_file_copy.h"
#include "strict_peer_sipp.h"
#include "temp_dir.h"

using namespace chat_line;

namespace {

constexpr auto kStreamLimit = std::chrono::seconds(900);
constexpr double kGoalMiB = 20;

struct Outcome {
  double growthMiB = -1;
  bool refused = false, lineAfter = false;
};

double MiB(long kib) { return static_cast<double>(kib) / 1024; }

// Our core signed in, bob's sipp answering our chat with the peer as his MSRP end.
class Bench {
 public:
  explicit Bench(const std::string& dir) : m_dir(dir), m_alice("") {}

  std::string Start() {
    std::ofstream(m_dir + "/sign-in.xml") << chat_sipp::SignIn("bob", "[local_ip]:[local_port]");
    return m_alice.Start();
  }

  // The endless SEND into our chat; empty when it ran to its end, else what failed.
  std::string Stream(size_t mib, Outcome* pOut) {
    m_sipPort = FreeLoopbackPorts(2);
    if (Sipp("sign-in") != 0) return "bob did not sign in\n" + Logs("sign-in");
    m_peer = std::make_unique<StrictMsrpPeer>(kamailio_line::kRegistrarAddress,
                                              static_cast<uint16_t>(m_sipPort + 1), true);
    if (!m_peer->Started()) return "the peer did not start: " + m_peer->Told();
    JoiningThread bob(std::thread([this] { Sipp("answer", strict_peer_sipp::Answer(m_peer->Url(), false)); }));
    if (!WaitUntilListening(m_sipPort, false)) return "sipp did not start\n" + Logs("answer");
    std::string failure = m_alice.line->Invite(&m_side, m_alice.hBob, nullptr);
    if (failure.empty() && (!m_side.Heard("connection 10") || !m_peer->WaitForEvents("BOUND ")))
      failure = "no MSRP connection: " + Joined(m_side.Take()) + m_peer->Told();
    if (failure.empty()) failure = Measure(mib, pOut);
    if (m_side.h != nullptr) {
      Qor_ImSessionEnd(m_side.h);  // bob's sipp waits for our BYE
      WaitUntil([&] { return m_side.Count("state 3 ") > 0; });
    }
    return failure;
  }

 private:
  std::string Measure(size_t mib, Outcome* pOut) {
    ResidentPeak peak;
    if (!m_peer->Hostile("endless", "mib=" + std::to_string(mib))) return "the peer refused: " + m_peer->Told();
    pOut->lineAfter = WaitUntil([&] { return !m_side.Lines().empty(); }, kStreamLimit);
    pOut->growthMiB = MiB(peak.Stop());
    pOut->refused = m_peer->WaitForEvents("RESPONSE hostile1 413");
    if (pOut->lineAfter) pOut->lineAfter = m_side.Lines()[0].find("|after endless") != std::string::npos;
    return pOut->lineAfter ? "" : "no line after the stream: " + Joined(m_side.Take()) + m_peer->Told();
  }
  std::string Logs(const std::string& name) { return SippLogs(m_dir + "/" + name + ".log"); }
  int Sipp(const std::string& name, const std::string& scenario = "") {
    if (!scenario.empty()) std::ofstream(m_dir + "/" + name + ".xml") << scenario;
    std::vector<std::string> args = {std::string(kamailio_line::kRegistrarAddress) + ":5060", "-sf",
                                     m_dir + "/" + name + ".xml", "-m", "1", "-i", kamailio_line::kRegistrarAddress,
                                     "-p", std::to_string(m_sipPort), "-timeout", "900s", "-timeout_error", "-nostdin"};
    const std::vector<std::string> logs = SippLogArgs(m_dir + "/" + name + ".log");
    args.insert(args.end(), logs.begin(), logs.end());
    return RunSipp(args);
  }

  std::string m_dir;
  Side m_side;  // before the core: its events may follow the session's end
  BenchChatLine m_alice;
  uint16_t m_sipPort = 0;
  std::unique_ptr<StrictMsrpPeer> m_peer;
};

// socat's growth in MiB carrying the bytes over loopback into /dev/null; -1 when it failed.
double SocatGrowthMiB(size_t mib) {
  const uint16_t port = FreeLoopbackPort();
  const pid_t listener = fork();
  if (listener == 0) {
    const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1";
    execl("/usr/bin/socat", "socat", "-u", listen.c_str(), "OPEN:/dev/null", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (listener < 0 || port == 0 || !WaitUntilListening(port, true)) {
    if (listener > 0) {
      kill(listener, SIGTERM);
      waitpid(listener, nullptr, 0);
    }
    return -1;
  }
  ResidentPeak peak(listener);
  const int sent = std::system(("/usr/bin/head -c " + std::to_string(mib) + "M /dev/zero | /usr/bin/socat -u STDIN "
                                "TCP:127.0.0.1:" + std::to_string(port)).c_str());
  const double growth = MiB(peak.Stop());
  int status = 0;
  waitpid(listener, &status, 0);
  return sent == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 400;
  const kamailio_line::BenchPeers peers(kSippPath);
  if (const int exit = peers.Exit(); exit >= 0) return exit;
  if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/socat", X_OK) != 0) {
    std::printf("skipped: python3 or socat is not installed\n");
    return 0;
  }
  TempDir dir;
  Bench bench(dir.Path());
  if (const std::string why = bench.Start(); !why.empty()) {
    std::printf("failed: %s\n", why.c_str());
    return 1;
  }
  Outcome ours;
  const std::string why = bench.Stream(mib, &ours);
  const double socat = SocatGrowthMiB(mib);
  std::printf("one endless MSRP SEND of %zu MiB (Byte-Range 1-*/*) from the strict peer into our chat, "
              "no message size set\n", mib);
  std::printf("our core: resident memory grew %.1f MiB (goal < %.0f), 413: %s, the line after it arrived: %s\n",
              ours.growthMiB, kGoalMiB, ours.refused ? "yes" : "no", ours.lineAfter ? "yes" : "no");
  std::printf("socat, the same %zu MiB over loopback into /dev/null: resident memory grew %.1f MiB\n", mib, socat);
  if (!why.empty()) std::printf("failed: %s\n", why.c_str());
  const bool met = why.empty() && ours.refused && ours.growthMiB >= 0 && ours.growthMiB < kGoalMiB && socat >= 0;
  std::printf("%s\n", met ? "goal met" : "goal missed");
  return met ? 0 : 1;
}
