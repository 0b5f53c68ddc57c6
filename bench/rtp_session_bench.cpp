// The kit's RTP path against GStreamer's. Kit: 20 ms PCMU packets from one
// session to another over loopback (header written in place, sendto, the
// select loop, the receiver statistics, delivery into a lent buffer), with
// at most 32 packets in flight so that none is dropped; and the receiver
// statistics alone. GStreamer: gst-launch-1.0 moving 20000 packets of the
// same stream through rtpbin's send session and a jitter buffer, less the
// same pipeline without them (source, encoder, payloader, sink). The last
// benchmark reports GStreamer's per-packet cost over the kit's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_own_network.h"
#include "ifx_rtp_private.h"
#include "qor_timer.h"
#include "sipp_run.h"

// Each benchmark body leaves its per-packet cost in a file-level variable, and the final one
// divides the two, so registration order matters: the ratio needs both measurements made earlier
// in the same process. The loopback run sends from the benchmark thread while the stack's thread
// counts deliveries in an atomic, which also paces the sender. The statistics run calls the
// receive function directly on a hand-filled session, with no sockets. The GStreamer run times
// whole child processes and keeps the difference between two pipelines.
extern char** environ;

namespace {

// Atomic because the stack's thread increments it while the benchmark thread polls it to pace
// sending and to detect the end.
std::atomic<uint64_t> g_delivered{0};
uint8_t g_aucBuffer[2000];
// Zero means not measured; the ratio is reported only when both are positive.
double g_dKitNsPerPacket = 0, g_dGstNsPerPacket = 0;

// The same buffer is lent for every packet, so each one overwrites the last. That works only
// because Delivered counts packets and never reads or keeps the data.
int Lend(IFX_RTP_Session, void*, uint8_t** pp) {
  *pp = g_aucBuffer;
  return 0;
}
int Delivered(IFX_RTP_Session, void*, uint8_t*, int16_t) {
  ++g_delivered;
  return 0;
}

// The runtime, the stack's loop on a thread, and two sessions A -> B.
struct Kit {
  std::thread loop;
  IFX_RTP_Session hA = nullptr, hB = nullptr;
  Kit() {
    // Static, so the socket component is created and put in use once per process, even if another
    // Kit were built.
    static T_Qor_SocketComponent s_hSockets = nullptr;
    if (s_hSockets == nullptr) {
      Qor_SocketsCreate(&s_hSockets);
      Qor_SocketsUseSlot(&s_hSockets);
    }
    T_Qor_TimerService hTimers = nullptr;
    Qor_TimerServiceCreate(&hTimers);
    // Static storage lets the lambda below use the flag without a capture, which it needs in order
    // to convert to a plain function pointer. The constructor polls the flag, so no session is
    // created before the stack has called back.
    static std::atomic<bool> s_bReady{false};
    loop = std::thread([] { IFX_RTP_Init(2, nullptr, 0, [](T_Qor_Int32) { s_bReady = true; }); });
    while (!s_bReady) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    x_IFX_RTP_Callbacks xCb{};
    xCb.pfnGetRtpBuffer = Lend;
    xCb.pfnRtpReceived = Delivered;
    hA = IFX_RTP_SessCreate(1, 0, nullptr, &xCb);
    hB = IFX_RTP_SessCreate(1, 0, nullptr, &xCb);
    const uint16_t a = FreeLoopbackPorts(2), b = FreeLoopbackPorts(2);
    // Port b is both A's destination and B's local port; that shared number is what joins the two
    // sessions. B only receives, so it is given no remote address.
    IFX_RTP_SessConfigure(hA, 0x1F, IFX_RTP_MODE_SEND, "127.0.0.1", b, "127.0.0.1", a);
    IFX_RTP_SessConfigure(hB, 0x19, IFX_RTP_MODE_RECV, nullptr, 0, "127.0.0.1", b);
    // Both handles are cleared if either open fails, so the benchmark has to test only hA.
    if (IFX_RTP_SessOpen(hA) != 0 || IFX_RTP_SessOpen(hB) != 0) hA = hB = nullptr;
  }
  ~Kit() {
    // Shutdown must come before the join: the loop thread would otherwise keep running and the
    // join would not return.
    IFX_RTP_Shutdown();
    loop.join();
  }
};

void KitLoopbackPackets(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the stack and its sessions are then reused.
  static Kit kit;
  if (kit.hA == nullptr) {
    state.SkipWithError("the sessions did not open on the ports handed out");
    return;
  }
  // The payload starts 12 bytes in, which leaves room for the RTP header directly in front of it.
  // 160 bytes of PCMU at 8000 samples a second are 20 ms.
  uint8_t aucFrame[12 + 160] = {0};
  // Deliveries are counted from this starting value, since g_delivered is not reset between calls.
  uint64_t ullSent = 0, ullStart = g_delivered;
  auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    while (ullSent - (g_delivered - ullStart) >= 32) std::this_thread::yield();
    // Only an accepted send advances ullSent, so a refused packet is neither waited for nor
    // counted, and the next attempt uses the same timestamp. Timestamps step by 160: 0, 160, 320.
    if (IFX_RTP_SendPacket(kit.hA, aucFrame, sizeof aucFrame, aucFrame + 12, 160, 0, 0,
                           static_cast<uint32_t>(160 * ullSent), 0) == 0)
      ++ullSent;
  }
  while (g_delivered - ullStart + 1 < ullSent)
    std::this_thread::yield();  // the first waits in probation
  // The clock is read after the wait above, so the figure covers delivery as well as sending.
  double dNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
  g_dKitNsPerPacket = dNs / static_cast<double>(ullSent);
  state.SetItemsProcessed(static_cast<int64_t>(ullSent));
  state.counters["ns_per_packet"] = g_dKitNsPerPacket;
}
// Wall time is used because part of the work happens on the stack's thread, which the benchmark
// thread's CPU time would miss.
BENCHMARK(KitLoopbackPackets)->UseRealTime()->MinTime(1.0);

void ReceiverStatistics(benchmark::State& state) {
  x_IFX_RTP_Sess xSess{};
  xSess.ucMode = IFX_RTP_MODE_RECV;
  xSess.uiClockRate = 8000;
  // 0x80 is RTP version 2 without padding, extension or contributing sources, and payload type 0
  // is PCMU. The last four bytes hold a constant SSRC, so all packets belong to one source.
  uint8_t aucPacket[12 + 160] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
  uint32_t i = 0;
  for (auto _ : state) {
    // The sequence number is the low 16 bits of i, high byte first, and wraps from 65535 to 0. For
    // i = 256 the bytes are 1 and 0, and the timestamp is 40960, written as 00 00 A0 00.
    aucPacket[2] = static_cast<uint8_t>(i >> 8);
    aucPacket[3] = static_cast<uint8_t>(i);
    uint32_t uiTimestamp = 160 * i;
    for (int b = 0; b < 4; ++b)
      aucPacket[4 + b] = static_cast<uint8_t>(uiTimestamp >> (24 - 8 * b));
    // Arrival advances 20 ms per packet, matching 160 ticks at 8000 Hz, so the stream looks
    // perfectly regular. The ull suffix keeps the product in 64 bits when i grows large.
    benchmark::DoNotOptimize(
        IFX_RTP_SessReceiveRtp(&xSess, aucPacket, sizeof aucPacket, 20ull * i));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReceiverStatistics);

// Seconds one gst-launch-1.0 run takes, or -1 when it cannot run.
double GstSeconds(const std::vector<std::string>& pipeline) {
  std::vector<std::string> args = {"/usr/bin/gst-launch-1.0", "-q"};
  args.insert(args.end(), pipeline.begin(), pipeline.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of args, so args must be complete before this loop and
  // unchanged until the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto begin = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int iStatus = -1;
  // The checks short-circuit, so waitpid runs only after a successful spawn. A run counts only if
  // the child exited normally with code 0.
  bool bRan = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
              waitpid(pid, &iStatus, 0) == pid && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return bRan ? std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count()
              : -1;
}

void GstRtpbinPackets(benchmark::State& state) {
  constexpr int kPackets = 20000;
  const std::vector<std::string> source = {"audiotestsrc",
                                           "num-buffers=" + std::to_string(kPackets),
                                           "samplesperbuffer=160",
                                           "!",
                                           "audio/x-raw,rate=8000,channels=1",
                                           "!",
                                           "mulawenc",
                                           "!",
                                           "rtppcmupay",
                                           "!"};
  // The source list ends in "!", so whatever is appended next is linked to the payloader.
  std::vector<std::string> full = {"rtpbin", "name=rb"}, base;
  full.insert(full.end(), source.begin(), source.end());
  full.insert(full.end(), {"rb.send_rtp_sink_0", "rb.send_rtp_src_0", "!", "rtpjitterbuffer", "!",
                           "rtppcmudepay", "!", "fakesink", "sync=false"});
  base.insert(base.end(), source.begin(), source.end());
  base.insert(base.end(), {"rtppcmudepay", "!", "fakesink", "sync=false"});
  double dSum = 0;
  for (auto _ : state) {
    double dFull = GstSeconds(full), dBase = GstSeconds(base);
    if (dFull < 0 || dBase < 0) {
      state.SkipWithError("gst-launch-1.0 with rtpbin did not run (gstreamer1.0-plugins-good)");
      return;
    }
    // Process start, plugin loading and the shared elements occur in both runs and largely cancel
    // out. With 0.5 s and 0.3 s, the 0.2 s left over 20000 packets gives 10000 ns each.
    dSum += dFull - dBase;
  }
  g_dGstNsPerPacket = dSum * 1e9 / (static_cast<double>(state.iterations()) * kPackets);
  state.SetItemsProcessed(state.iterations() * kPackets);
  state.counters["ns_per_packet"] = g_dGstNsPerPacket;
}
// The count is fixed because each iteration starts two processes; wall time is used because the
// work is done in those children.
BENCHMARK(GstRtpbinPackets)->UseRealTime()->Iterations(3);

void GstOverKitRatio(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_dKitNsPerPacket);
  // If a measurement was filtered out or failed before storing its figure, the counter is left out
  // rather than dividing by zero.
  if (g_dKitNsPerPacket > 0 && g_dGstNsPerPacket > 0)
    state.counters["gst_over_kit"] = g_dGstNsPerPacket / g_dKitNsPerPacket;
}
// The loop has nothing to time, so one iteration is enough to publish the counter.
BENCHMARK(GstOverKitRatio)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
