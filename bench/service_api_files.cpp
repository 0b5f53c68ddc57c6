// A file (256 MiB, or the MiB given as the first argument) through the
// service API's file transfer, both ways between the application in this
// process (alice) and the second-core program (bob), both signed in at one
// kamailio, against socat copying the same file over raw TCP on loopback
// in the same run: bytes per second as ratios, and how far this process's
// resident memory rose during each transfer. Our sending side waits its
// fixed 1000 ms after Connected before the first byte; that pause is left
// out of its time. The receiving core reports a file complete once it is
// on disk, so socat's copy is timed until its file is flushed as well.
// Runs in a network namespace of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ims_file_transfer.h"
#include "messaging_world.h"
#include "qor_im_session.h"
#include "second_core.h"
#include "socat_file_copy.h"
#include "temp_dir.h"

using namespace service_api_test;
using controller_test::Entry;

namespace {

constexpr const char* kBobUri = "sip:bob@ostrel.test";
constexpr double kSenderPauseSeconds = 1.0;

// The application's side: the offer it hears, when its transfer connected,
// and how it ended.
struct Application {
  std::atomic<T_Qor_UInt32> offered{0};
  std::atomic<double> connectedMs{0}, completedMs{0};
  std::atomic<int> failed{0};
  T_Qor_UInt16 id = 0;

  T_Qor_Status Register() {
    const T_Ims_FileTransferCallbacks table{OnOffer, nullptr,    OnComplete, OnResult,
                                            nullptr, OnState, nullptr};
    return Ims_FileTransferRegisterCallbacks(&table, this, &id);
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
  static void OnState(void* p, T_Qor_UInt32, T_Qor_Int32 eState, T_Qor_Int32, uintptr_t) {
    if (eState == 1) Of(p)->connectedMs = ::NowMs();
  }
};

struct Figures {
  double seconds = -1;
  double cpu = 0;
  long growthKiB = 0;
};

// bob's id of the offer he heard or made, from his event line.
std::string BobId(SecondCore& bob, const std::string& prefix) {
  const std::vector<std::string> f = control_line::Fields(bob.Find(prefix), 3);
  return f.size() > 1 ? f[1] : "";
}

// Ours to bob, timed from the end of the sender's pause to bob's completion.
Figures OursToBob(Application& app, SecondCore& bob, const std::string& source, size_t bytes,
                  std::string* pReceived) {
  Figures figures;
  const T_Ims_FileDescription description{source.c_str(), bytes, "application/octet-stream", nullptr};
  T_Qor_UInt32 h = 0;
  if (Ims_FileTransferInitiate(kBobUri, nullptr, 0, &description, nullptr, &app, &h) !=
          e_Qor_Status_Success ||
      !WaitUntil([&] { return !bob.Find("offered").empty(); }))
    return figures;
  const std::string id = BobId(bob, "offered");
  ResidentPeak resident;
  const double cpuStart = CpuSeconds(RUSAGE_SELF);
  const std::string done = "complete " + id + " ";
  if (WaitUntil([&] { return !bob.Find(done).empty() || app.failed > 0; }, std::chrono::seconds(600)) &&
      !bob.Find(done).empty()) {
    figures.seconds = (::NowMs() - app.connectedMs) / 1000 - kSenderPauseSeconds;
    *pReceived = bob.Find(done).substr(done.size());
  }
  figures.cpu = CpuSeconds(RUSAGE_SELF) - cpuStart;
  figures.growthKiB = resident.Stop();
  Ims_FileTransferEnd(h);
  return figures;
}

// bob's to us, timed from bob's send to our completion.
Figures BobToUs(Application& app, SecondCore& bob, const std::string& source) {
  Figures figures;
  if (bob.Do("file start " + std::to_string(e_Qor_ImSessionKind_FileTransfer) + " " + kAliceUri +
             " application/octet-stream " + source) != 10 ||
      !WaitUntil([&] { return app.offered != 0; }) || Ims_FileTransferAccept(app.offered) != e_Qor_Status_Success)
    return figures;
  const std::string id = BobId(bob, "chat ");
  if (!bob.Heard("connection " + id + " 10")) return figures;
  ResidentPeak resident;
  const double cpuStart = CpuSeconds(RUSAGE_SELF);
  const double start = ::NowMs();
  if (bob.Do("file send " + id + " " + source) == 10 &&
      WaitUntil([&] { return app.completedMs > 0 || app.failed > 0; }, std::chrono::seconds(600)) &&
      app.completedMs > 0)
    figures.seconds = (app.completedMs - start) / 1000;
  figures.cpu = CpuSeconds(RUSAGE_SELF) - cpuStart;
  figures.growthKiB = resident.Stop();
  Ims_FileTransferEnd(app.offered);
  return figures;
}

void Print(const char* pszWay, const Figures& ours, double socat, double socatCpu, double mib) {
  std::printf("%-11s %8.1f MiB/s (socat %8.1f MiB/s), rate ratio %.2f; processor seconds "
              "in this process %.2f (socat %.2f); resident growth %ld MiB\n",
              pszWay, mib / ours.seconds, mib / socat, socat / ours.seconds, ours.cpu, socatCpu,
              ours.growthKiB / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  PrivateNetwork().SetUp();  // before any thread
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const size_t bytes = mib << 20;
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
  // socat copies the file just before each transfer: both meet the same load.
  double socat[2] = {-1, -1}, socatCpu[2] = {0, 0};
  const std::string copy = dir.File("socat.bin");
  const auto Socat = [&](int i) {
    socat[i] = SocatFlushedCopySeconds(source, copy, &socatCpu[i]);
    if (!SameFile(source, copy)) socat[i] = -1;
    std::remove(copy.c_str());
    return socat[i] > 0;
  };
  std::string received;
  const Figures out = Socat(0) ? OursToBob(app, bob, source, bytes, &received) : Figures{};
  if (out.seconds <= 0 || !SameFile(source, received)) {
    std::printf("failed: socat's copy or our file %s at bob's\n%s",
                out.seconds <= 0 ? "did not arrive" : "differs", bob.Joined().c_str());
    return 1;
  }
  std::remove(received.c_str());
  const Figures in = Socat(1) ? BobToUs(app, bob, source) : Figures{};
  if (in.seconds <= 0 || !SameFile(source, ours + "/bench.bin")) {
    std::printf("failed: socat's copy or bob's file %s\n%s",
                in.seconds <= 0 ? "did not arrive" : "differs", bob.Joined().c_str());
    return 1;
  }
  std::remove((ours + "/bench.bin").c_str());
  std::printf("%zu MiB file to file through kamailio, service API against socat over loopback TCP\n", mib);
  Print("ours to bob", out, socat[0], socatCpu[0], static_cast<double>(mib));
  Print("bob to ours", in, socat[1], socatCpu[1], static_cast<double>(mib));
  return 0;
}
