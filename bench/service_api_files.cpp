// A file (256 MiB, or the MiB given first) through the service API's file
// transfer, both ways between the application in this process (alice) and
// the second-core program (bob), both signed in at one kamailio, against
// socat copying the same file over raw TCP on loopback in the same run;
// three rounds (or the count given second), socat and ours in turn, one
// first in a round and the other in the next.
// What differs, and how each is timed:
// - ours, from the offer to the file complete at the receiver: the session's
//   set-up through kamailio, and on our sending side the service API's
//   sender pause of 1000 ms after Connected, are in it; socat's copy from
//   its sender's start has only a TCP connect before its bytes;
// - so ours is also timed from its first 1 % of progress (our sender's
//   acknowledged bytes, or our receiver's written ones) to complete, the
//   remaining 99 % of the file, and that rate set beside socat's;
// - both are timed until the file is on disk: the receiving core starts
//   the disk's writes every 8 MiB as it receives and flushes the file at
//   its end before it reports it complete; socat's file is flushed once,
//   after both ends exit.
// Runs in a network namespace of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ims_file_transfer.h"
#include "messaging_world.h"
#include "qor_im_session.h"
#include "quantiles.h"
#include "second_core.h"
#include "socat_file_copy.h"
#include "temp_dir.h"

using namespace service_api_test;
using controller_test::Entry;

namespace {

constexpr const char* kBobUri = "sip:bob@ostrel.test";
constexpr auto kTransferLimit = std::chrono::seconds(600);

// The application's side: the offer it hears, when a transfer of its own
// first reported progress, and how it ended.
struct Application {
  std::atomic<T_Qor_UInt32> offered{0};
  std::atomic<double> firstPercentMs{0}, completedMs{0};
  std::atomic<int> failed{0};
  T_Qor_UInt16 id = 0;

  T_Qor_Status Register() {
    const T_Ims_FileTransferCallbacks table{OnOffer,    nullptr, OnComplete, OnResult,
                                            OnProgress, nullptr, nullptr};
    return Ims_FileTransferRegisterCallbacks(&table, this, &id);
  }
  void Reset() {
    offered = 0;
    firstPercentMs = completedMs = 0;
    failed = 0;
  }
  static Application* Of(void* p) { return static_cast<Application*>(p); }
  static void OnOffer(T_Qor_UInt32 h, const T_Ims_FileOffer*, const char*, void* p) { Of(p)->offered = h; }
  // Only the received file's completion: our own sending completes too.
  static void OnComplete(T_Qor_UInt32 h, void* p) {
    if (h == Of(p)->offered) Of(p)->completedMs = ::NowMs();
  }
  static void OnResult(T_Qor_UInt32, T_Qor_Int32 iStatus, void* p) {
    if (iStatus == e_Qor_Status_FileTransferFailed) ++Of(p)->failed;
  }
  static void OnProgress(T_Qor_UInt32, T_Qor_UInt32 uiPercent, void* p) {
    if (uiPercent >= 1 && Of(p)->firstPercentMs == 0) Of(p)->firstPercentMs = ::NowMs();
  }
};

// One transfer of ours: from the offer, and from the first 1 % of progress,
// to the file complete at the receiver; this process's processor time and
// resident growth meanwhile.
struct Figures {
  double offerSeconds = -1, streamSeconds = -1;
  double cpu = 0;
  long growthKiB = 0;
};

// What this process costs from construction to Stop().
class Meter {
 public:
  Figures Stop(double startMs, double firstPercentMs, double completeMs) {
    Figures f;
    f.cpu = CpuSeconds(RUSAGE_SELF) - m_cpu;
    f.growthKiB = m_resident.Stop();
    if (completeMs > 0) f.offerSeconds = (completeMs - startMs) / 1000;
    if (completeMs > 0 && firstPercentMs > 0) f.streamSeconds = (completeMs - firstPercentMs) / 1000;
    return f;
  }

 private:
  const double m_cpu = CpuSeconds(RUSAGE_SELF);
  ResidentPeak m_resident;
};

// bob's id of the newest offer he heard or made, from his event line.
std::string BobId(SecondCore& bob, const std::string& prefix) {
  const std::vector<std::string> lines = bob.Starting(prefix);
  const std::vector<std::string> f =
      lines.empty() ? std::vector<std::string>{} : control_line::Fields(lines.back(), 3);
  return f.size() > 1 ? f[1] : "";
}

// Ours to bob; the received file's path in *pReceived.
Figures OursToBob(Application& app, SecondCore& bob, const std::string& source, size_t bytes,
                  std::string* pReceived) {
  app.Reset();
  const size_t offers = bob.Count("offered");
  const T_Ims_FileDescription description{source.c_str(), bytes, "application/octet-stream", nullptr};
  T_Qor_UInt32 h = 0;
  Meter meter;
  const double start = ::NowMs();
  if (Ims_FileTransferInitiate(kBobUri, nullptr, 0, &description, nullptr, &app, &h) !=
          e_Qor_Status_Success ||
      !WaitUntil([&] { return bob.Count("offered") > offers; }))
    return meter.Stop(start, 0, 0);
  const std::string done = "complete " + BobId(bob, "offered") + " ";
  double completeMs = 0;
  if (WaitUntil([&] { return !bob.Find(done).empty() || app.failed > 0; }, kTransferLimit) &&
      !bob.Find(done).empty()) {
    completeMs = bob.Times(done)[0];
    *pReceived = bob.Find(done).substr(done.size());
  }
  const Figures figures = meter.Stop(start, app.firstPercentMs, completeMs);
  Ims_FileTransferEnd(h);
  return figures;
}

// bob's to us, into our store.
Figures BobToUs(Application& app, SecondCore& bob, const std::string& source) {
  app.Reset();
  const size_t chats = bob.Count("chat ");
  Meter meter;
  const double start = ::NowMs();
  if (bob.Do("file start " + std::to_string(e_Qor_ImSessionKind_FileTransfer) + " " + kAliceUri +
             " application/octet-stream " + source) != 10 ||
      !WaitUntil([&] { return app.offered != 0 && bob.Count("chat ") > chats; }) ||
      Ims_FileTransferAccept(app.offered) != e_Qor_Status_Success)
    return meter.Stop(start, 0, 0);
  const std::string id = BobId(bob, "chat ");
  if (!bob.Heard("connection " + id + " 10") || bob.Do("file send " + id + " " + source) != 10 ||
      !WaitUntil([&] { return app.completedMs > 0 || app.failed > 0; }, kTransferLimit))
    return meter.Stop(start, 0, 0);
  const Figures figures = meter.Stop(start, app.firstPercentMs, app.completedMs);
  Ims_FileTransferEnd(app.offered);
  return figures;
}

// One way of one round: ours and socat's copy just before or after it.
struct Leg {
  Figures ours;
  double socat = -1, socatCpu = 0;
};

void PrintLeg(const char* pszWay, int round, const Leg& leg, double mib) {
  std::printf("round %d, %-11s from the offer %7.1f MiB/s (%.2f s), the last 99 %% %7.1f MiB/s; "
              "socat %7.1f MiB/s (%.2f s); processor seconds in this process %.2f (socat %.2f); "
              "resident growth %ld MiB\n",
              round, pszWay, mib / leg.ours.offerSeconds, leg.ours.offerSeconds,
              0.99 * mib / leg.ours.streamSeconds, mib / leg.socat, leg.socat, leg.ours.cpu,
              leg.socatCpu, leg.ours.growthKiB / 1024);
}

void PrintWay(const char* pszWay, const std::vector<Leg>& legs, double mib) {
  std::vector<double> offer, stream, socat;
  for (const Leg& leg : legs) {
    offer.push_back(mib / leg.ours.offerSeconds);
    stream.push_back(0.99 * mib / leg.ours.streamSeconds);
    socat.push_back(mib / leg.socat);
  }
  std::printf("%-11s medians of %zu rounds: ours from the offer %.1f MiB/s, the last 99 %% %.1f "
              "MiB/s, socat %.1f MiB/s; rate ratio ours/socat (min / median / max) from the offer "
              "%s, the last 99 %% %s\n",
              pszWay, legs.size(), Median(offer), Median(stream), Median(socat),
              Ratios(offer, socat).c_str(), Ratios(stream, socat).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  PrivateNetwork().SetUp();  // before any thread
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const size_t bytes = mib << 20;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  TempDir dir;
  const std::string ours = dir.File("ours"), theirs = dir.File("theirs");
  mkdir(ours.c_str(), 0700);
  mkdir(theirs.c_str(), 0700);
  const std::string tags = "YES;+g.oma.sip-im;";
  SignedInLine world(MessagingConfig(Entry("FileTransferStorePath", ours) +
                                     Entry("FileTransferEnabled", "YES;")));
  if (const std::string why = world.Start(); !why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return 0;
  }
  SecondCore bob("bob", {"FileTransferStorePath=" + theirs, "FileTransferEnabled=YES;",
                         "ChatEnabled=" + tags});
  Application app;
  if (const std::string why = bob.Ready(); !why.empty() || bob.Do("online") != 10 ||
                                            !bob.Heard("online 10") || app.Register() != e_Qor_Status_Success) {
    std::printf("failed: bob is not online or the application not registered: %s\n", why.c_str());
    return 1;
  }
  const std::string source = dir.File("bench.bin");
  if (!WriteSource(source, bytes)) {
    std::printf("failed: no room for the source file\n");
    return 1;
  }
  std::printf("%zu MiB file to file through kamailio, service API against socat over loopback "
              "TCP, %d rounds\n", mib, rounds);
  const std::string copy = dir.File("socat.bin");
  const auto Socat = [&](Leg* pLeg) {
    pLeg->socat = SocatFlushedCopySeconds(source, copy, &pLeg->socatCpu);
    if (!SameFile(source, copy)) pLeg->socat = -1;
    std::remove(copy.c_str());
    return pLeg->socat > 0;
  };
  std::vector<Leg> out, in;
  for (int round = 1; round <= rounds; ++round) {
    const bool socatFirst = round % 2 == 1;
    Leg toBob, toUs;
    std::string received;
    if ((socatFirst && !Socat(&toBob)) ||
        (toBob.ours = OursToBob(app, bob, source, bytes, &received)).offerSeconds <= 0 ||
        !SameFile(source, received) || (!socatFirst && !Socat(&toBob))) {
      std::printf("failed: socat's copy or our file to bob in round %d\n%s", round,
                  bob.Joined().c_str());
      return 1;
    }
    std::remove(received.c_str());
    PrintLeg("ours to bob", round, toBob, static_cast<double>(mib));
    if ((socatFirst && !Socat(&toUs)) || (toUs.ours = BobToUs(app, bob, source)).offerSeconds <= 0 ||
        !SameFile(source, ours + "/bench.bin") || (!socatFirst && !Socat(&toUs))) {
      std::printf("failed: socat's copy or bob's file to us in round %d\n%s", round,
                  bob.Joined().c_str());
      return 1;
    }
    std::remove((ours + "/bench.bin").c_str());
    PrintLeg("bob to ours", round, toUs, static_cast<double>(mib));
    out.push_back(toBob);
    in.push_back(toUs);
  }
  PrintWay("ours to bob", out, static_cast<double>(mib));
  PrintWay("bob to ours", in, static_cast<double>(mib));
  return 0;
}
