// A file (1 GiB, or the MiB given as the first argument) from file to file
// between two file-transfer sessions of the assembled core (alice's transfer
// to herself through kamailio, over a real MSRP connection), against socat
// moving the same file over raw TCP on loopback in the same run: bytes per
// second as a ratio, and how far the resident memory of the core's process
// rose above its level before the transfer. Runs in a network namespace of
// its own.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "chat_line.h"
#include "cpu_seconds.h"
#include "qor_im_file_transfer.h"
#include "socat_copy.h"
#include "temp_dir.h"

using namespace chat_line;

namespace {

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

bool WriteSource(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(42);
  std::vector<uint64_t> block(1 << 17);
  for (size_t written = 0; written < bytes && out;) {
    for (uint64_t& word : block) word = random();
    const size_t n = std::min(bytes - written, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
  return static_cast<bool>(out);
}

bool Same(const std::string& a, const std::string& b) {
  return std::system(("/usr/bin/cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

struct Done {
  std::atomic<int> completed{0}, failed{0};
  static void Progress(T_Qor_Int32, T_Qor_UserData) {}
  static void Result(T_Qor_Int32 iStatus, T_Qor_UserData u) {
    if (iStatus == e_Qor_Status_FileTransferFailed) ++static_cast<Done*>(u)->failed;
  }
  static void Completed(T_Qor_UserData u) { ++static_cast<Done*>(u)->completed; }
};

// The core's transfer: seconds, and the resident growth in KiB; -1 on failure.
double Core(const std::string& source, const std::string& store, size_t bytes, long* pGrowthKiB,
            double* pCpu) {
  World world(ChatSettings(Entry("FileTransferStorePath", store) + Entry("FileTransferEnabled", "YES;")),
              AssembledNeighbours());
  Side a, b;
  Done sender, receiver;
  std::string failure = world.manager == nullptr ? "no core" : SignIn(world.manager);
  auto line = std::make_unique<ChatLine>();
  if (failure.empty()) failure = line->Start(world.manager);
  line->onOffered = [&](T_Qor_ImSession h) {
    Qor_FileTransferAddListener(h, Done::Progress, Done::Result, Done::Completed, &receiver);
  };
  T_Qor_HString hName = nullptr, hType = nullptr, hPath = nullptr;
  Qor_StringCreateFromAscii("bench.bin", &hName);
  Qor_StringCreateFromAscii("application/octet-stream", &hType);
  Qor_StringCreateFromUtf8(source.c_str(), &hPath);
  const T_Qor_ImSessionDescriptor d = {e_Qor_ImSessionKind_FileTransfer,
                                       e_Qor_ImSessionTransport_Tcp, nullptr, hName, hType,
                                       bytes, nullptr};
  if (failure.empty()) failure = line->Connect(&a, &b, &d);
  double seconds = -1;
  if (failure.empty()) {
    Qor_FileTransferAddListener(a.h, Done::Progress, Done::Result, Done::Completed, &sender);
    const long before = ResidentKiB();
    std::atomic<long> peak{before};
    std::atomic<bool> running{true};
    std::thread sampler([&] {
      while (running) {
        peak = std::max(peak.load(), ResidentKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const double start = NowMs();
    const double cpuStart = CpuSeconds(RUSAGE_SELF);
    const T_Qor_Status status = Qor_FileTransferRunSendTask(a.h, hPath);
    const bool arrived = status == e_Qor_Status_Success &&
                         WaitUntil([&] { return receiver.completed > 0 || receiver.failed > 0; },
                                   std::chrono::seconds(600)) &&
                         receiver.completed > 0;
    const double end = NowMs();
    *pCpu = CpuSeconds(RUSAGE_SELF) - cpuStart;
    running = false;
    sampler.join();
    *pGrowthKiB = peak - before;
    if (arrived) seconds = (end - start) / 1000;
    else failure = "the file did not arrive";
    Qor_ImSessionEnd(a.h);
  }
  if (!failure.empty())
    std::printf("failed: %s (offered kind %d: %s)\n", failure.c_str(), line->offeredKind.load(),
                Joined(b.Take()).c_str());
  for (T_Qor_HString* ph : {&hName, &hType, &hPath}) Qor_StringDestroy(ph);
  line.reset();
  world.Destroy();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const size_t bytes = mib << 20;
  const BenchPeers peers(kKamailioPath);
  if (const int exit = peers.Exit(); exit >= 0) return exit;
  TempDir dir;
  const std::string source = dir.File("source.bin"), store = dir.File("store");
  mkdir(store.c_str(), 0700);
  if (!WriteSource(source, bytes)) {
    std::printf("failed: no room for the source file\n");
    return 1;
  }
  long growthKiB = 0;
  double coreCpu = 0, socatCpu = 0;
  const double core = Core(source, store, bytes, &growthKiB, &coreCpu);
  if (core < 0 || !Same(source, store + "/bench.bin")) {
    std::printf("failed: the core's copy %s\n", core < 0 ? "did not complete" : "differs");
    return 1;
  }
  const double socat = SocatCopy(source, dir.File("socat.bin"), &socatCpu);
  if (socat < 0 || !Same(source, dir.File("socat.bin"))) {
    std::printf("failed: socat's copy did not complete\n");
    return 1;
  }
  const double mibs = static_cast<double>(mib);
  std::printf("%zu MiB file to file\n", mib);
  std::printf("core file transfer: %8.1f MiB/s  resident growth %ld MiB\n", mibs / core,
              growthKiB / 1024);
  std::printf("socat over TCP:     %8.1f MiB/s\n", mibs / socat);
  std::printf("ratio core/socat:   rate %.2f\n", socat / core);
  std::printf("processor seconds:  core %.2f, socat %.2f, ratio socat/core %.2f\n", coreCpu, socatCpu,
              socatCpu / coreCpu);
  return 0;
}
