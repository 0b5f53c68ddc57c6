// A file (1 GiB, or the MiB given as the first argument) from file to file
// between two cores: ours (alice, this process) offers and sends it, the
// second-core program (bob, a process in a network namespace of its own)
// accepts it into its store directory; both signed in at one kamailio, the
// MSRP connection running directly between the two namespaces. Against
// socat copying the same file over raw TCP across the same link (its
// listener in bob's namespace, its sender in ours), and over loopback
// for reference, alternating round by round (3, or the second argument):
// each round's rate as a ratio to the socat copy across the link, each
// core's processor seconds and context switches per MiB beside socat's,
// and how far each core's resident memory rose during its transfer. Runs
// in a network namespace of its own; no side is pinned to a processor.
// What differs, and how each is timed:
// - ours from its send task's start, on a session already up, to bob's
//   report of the file complete; socat from its sender's start, a TCP
//   connect before its bytes. Ours is also timed from its offer (the
//   INVITE through kamailio, bob's answer and the MSRP connection), printed
//   beside it;
// - both until the file is on disk: bob starts the disk's writes every
//   8 MiB as he receives and flushes the file at its end before he reports
//   it complete; socat's file is flushed once, after both ends exit.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_chat_line.h"
#include "control_line.h"
#include "core_text.h"
#include "qor_im_file_transfer.h"
#include "quantiles.h"
#include "second_core.h"
#include "socat_file_copy.h"
#include "temp_dir.h"

using namespace chat_line;

namespace {

constexpr auto kTransferLimit = std::chrono::seconds(600);

// Our sending side's reports.
struct Done {
  std::atomic<int> completed{0}, failed{0};
  static void Progress(T_Qor_Int32, T_Qor_UserData) {}
  static void Result(T_Qor_Int32 iStatus, T_Qor_UserData u) {
    if (iStatus == e_Qor_Status_FileTransferFailed) ++static_cast<Done*>(u)->failed;
  }
  static void Completed(T_Qor_UserData u) { ++static_cast<Done*>(u)->completed; }
};

// What one side of a transfer cost: processor seconds, context switches,
// resident growth in KiB.
struct Cost {
  double cpu = 0;
  long switches = 0;
  long growthKiB = 0;
};

// Measures a process (this one for pid 0) from its construction to Stop().
class Meter {
 public:
  explicit Meter(pid_t pid) : m_pid(pid), m_resident(pid) {
    m_cpu = Cpu();
    m_switches = Switches();
  }
  Cost Stop() { return {Cpu() - m_cpu, Switches() - m_switches, m_resident.Stop()}; }

 private:
  double Cpu() const { return m_pid == 0 ? CpuSeconds(RUSAGE_SELF) : ProcessCpuSeconds(m_pid); }
  long Switches() const { return m_pid == 0 ? ContextSwitches(RUSAGE_SELF) : ProcessSwitches(m_pid); }

  const pid_t m_pid;
  ResidentPeak m_resident;
  double m_cpu = 0;
  long m_switches = 0;
};

struct Round {
  double seconds = -1;  // ours, from the send task's start to bob's completion
  double offerSeconds = -1;  // ours, from the offer to bob's completion
  Cost alice, bob;
  double socat = -1;  // across the link
  Cost socatCost;
  double socatLoopback = -1;
  std::string load;  // /proc/loadavg's first three figures when the round began
};

// Both cores signed in; the file goes from ours to bob once per call.
class Cores {
 public:
  Cores(const std::string& bobsStore)
      : m_alice(Entry("FileTransferEnabled", "YES;")),
        m_bob("bob", {"FileTransferStorePath=" + bobsStore, "FileTransferEnabled=YES;",
                      "ChatEnabled=YES;+g.oma.sip-im;"}) {}

  // Empty once both are online and we know bob; else what failed.
  std::string Start() {
    std::string failure = m_alice.Start();
    if (failure.empty()) failure = m_bob.Ready();
    if (failure.empty() && (m_bob.Do("online") != 10 || !m_bob.Heard("online 10")))
      failure = "bob did not sign in: " + m_bob.Joined();
    return failure;
  }

  pid_t BobsPid() const { return m_bob.Pid(); }

  // Our file to bob, timed and measured on both sides; empty when it
  // arrived whole, else what failed.
  std::string Send(const std::string& source, size_t bytes, int round, Round* pRound) {
    const std::string name = "bench-" + std::to_string(round) + ".bin";
    m_sides.push_back(std::make_unique<Side>());  // kept: events may follow the session's end
    m_done.push_back(std::make_unique<Done>());
    Side& a = *m_sides.back();
    Done& sender = *m_done.back();
    const size_t offers = m_bob.Count("offered ");
    const CoreText hName(name.c_str()), hType("application/octet-stream"), hPath(source.c_str());
    const double offered = NowMs();
    const T_Qor_ImSessionDescriptor d = {e_Qor_ImSessionKind_FileTransfer,
                                         e_Qor_ImSessionTransport_Tcp, nullptr, hName, hType,
                                         bytes, nullptr};
    std::string failure = m_alice.line->Invite(&a, m_alice.hBob, &d);
    if (failure.empty() && Qor_IsFailure(Qor_FileTransferAddListener(a.h, Done::Progress, Done::Result,
                                                                      Done::Completed, &sender)))
      failure = "no file listener";
    if (failure.empty() && (!a.Heard("state 1 13") || !a.Heard("connection 10") ||
                            !WaitUntil([&] { return m_bob.Count("offered ") > offers; })))
      failure = "bob did not take the offer: " + Joined(a.Take()) + "\n" + m_bob.Joined();
    if (!failure.empty()) return failure;
    const std::string id = control_line::Fields(m_bob.Starting("offered ")[offers], 2)[1];
    const std::string complete = "complete " + id + " ", failed = "transfer " + id + " 62";
    Meter ours(0), bobs(m_bob.Pid());
    const double start = NowMs();
    const T_Qor_Status status = Qor_FileTransferRunSendTask(a.h, hPath);
    const bool ended = WaitUntil(
        [&] { return m_bob.Count(complete) > 0 || m_bob.Count(failed) > 0 || sender.failed > 0; },
        kTransferLimit);
    pRound->alice = ours.Stop();
    pRound->bob = bobs.Stop();
    if (status != e_Qor_Status_Success || !ended || m_bob.Count(complete) == 0)
      failure = "the file did not arrive (send task " + std::to_string(status) + ")\n" + m_bob.Joined();
    else {
      pRound->seconds = (m_bob.Times(complete)[0] - start) / 1000;
      pRound->offerSeconds = (m_bob.Times(complete)[0] - offered) / 1000;
    }
    const std::string line = m_bob.Find(complete);
    const std::string stored = line.size() > complete.size() ? line.substr(complete.size()) : "";
    if (failure.empty() && !SameFile(source, stored)) failure = "bob's copy differs";
    std::remove(stored.c_str());
    // The next round's offer must not meet this session still ending.
    Qor_ImSessionEnd(a.h);
    if (!WaitUntil([&] { return a.Count("state 3 ") > 0; }) ||
        !WaitUntil([&] { return m_bob.Count("state " + id + " 3 ") > 0; }))
      failure += failure.empty() ? "the session did not end" : "";
    return failure;
  }

 private:
  BenchChatLine m_alice;
  SecondCore m_bob;
  std::vector<std::unique_ptr<Side>> m_sides;
  std::vector<std::unique_ptr<Done>> m_done;
};

double PerMiB(long count, double mib) { return static_cast<double>(count) / mib; }

void Print(const std::vector<Round>& rounds, double mib) {
  std::printf("%.0f MiB file to file, our core to the second core through kamailio's signalling,\n"
              "against socat across the same link (and over loopback), alternating\n", mib);
  std::vector<double> ratios, offerRatios, cpuRatios;
  for (size_t i = 0; i < rounds.size(); i++) {
    const Round& r = rounds[i];
    const double cores = r.alice.cpu + r.bob.cpu;
    ratios.push_back(r.socat / r.seconds);
    offerRatios.push_back(r.socat / r.offerSeconds);
    cpuRatios.push_back(r.socatCost.cpu / cores);
    std::printf("round %zu (load %s): cores %.1f MiB/s from the send task (%.1f from the offer), "
                "socat %.1f MiB/s (loopback %.1f), rate ratio %.2f (%.2f from the offer)\n",
                i + 1, r.load.c_str(), mib / r.seconds, mib / r.offerSeconds, mib / r.socat,
                mib / r.socatLoopback, ratios.back(), offerRatios.back());
    std::printf("  processor seconds: sender %.2f + receiver %.2f, socat %.2f; ratio socat/cores %.2f\n",
                r.alice.cpu, r.bob.cpu, r.socatCost.cpu, cpuRatios.back());
    std::printf("  context switches per MiB: sender %.1f, receiver %.1f, socat %.1f\n",
                PerMiB(r.alice.switches, mib), PerMiB(r.bob.switches, mib), PerMiB(r.socatCost.switches, mib));
    std::printf("  resident growth: sender %.1f MiB, receiver %.1f MiB (goal <= 64)\n",
                static_cast<double>(r.alice.growthKiB) / 1024, static_cast<double>(r.bob.growthKiB) / 1024);
  }
  std::printf("rate ratio cores/socat (min / median / max) from the send task %s (goal >= 0.7 at "
              "the median), from the offer %s; processor ratio socat/cores %s\n",
              Spread(ratios).c_str(), Spread(offerRatios).c_str(), Spread(cpuRatios).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const size_t bytes = mib << 20;
  const BenchPeers peers(kKamailioPath);
  if (const int exit = peers.Exit(); exit >= 0) return exit;
  TempDir dir;
  const std::string source = dir.File("source.bin"), store = dir.File("bobs");
  mkdir(store.c_str(), 0700);
  if (!WriteSource(source, bytes)) {
    std::printf("failed: no room for the source file\n");
    return 1;
  }
  Cores cores(store);
  if (const std::string why = cores.Start(); !why.empty()) {
    std::printf("failed: %s\n", why.c_str());
    return 1;
  }
  std::vector<Round> rounds(static_cast<size_t>(count));
  const std::string copy = dir.File("socat.bin");
  for (int i = 0; i < count; i++) {
    Round& r = rounds[static_cast<size_t>(i)];
    r.load = LoadAverage();
    if (const std::string why = cores.Send(source, bytes, i + 1, &r); !why.empty()) {
      std::printf("failed in round %d: %s\n", i + 1, why.c_str());
      return 1;
    }
    const SocatListener acrossTheLink{cores.BobsPid(), kSecondCoreAddress};
    r.socat = SocatFlushedCopySeconds(source, copy, &r.socatCost.cpu, &r.socatCost.switches, acrossTheLink);
    const bool same = r.socat > 0 && SameFile(source, copy);
    std::remove(copy.c_str());
    double cpu = 0;
    r.socatLoopback = same ? SocatFlushedCopySeconds(source, copy, &cpu) : -1;
    if (r.socatLoopback <= 0 || !SameFile(source, copy)) {
      std::printf("failed: socat's copy did not complete\n");
      return 1;
    }
    std::remove(copy.c_str());
  }
  Print(rounds, static_cast<double>(mib));
  return 0;
}
