// The playout buffer replaying the recorded jitter trace (delay, jitter,
// reorder, loss, a delay spike) with a decoder asking every 20 ms: the time
// per packet put and taken, and the late-packet loss (dropped as too late or
// overdue, or refused as older than the head) as a share of the packets that
// arrived.
#include <benchmark/benchmark.h>

#include "playout_trace.h"

namespace {

T_Qor_AvmBufferPool g_hPool = nullptr;
void ReleaseToPool(T_Qor_UInt32, T_Qor_AvmMediaBuffer* pBuffer) {
  Qor_AvmBufferPoolRelease(g_hPool, pBuffer);
}

void PlayoutOnTrace(benchmark::State& state) {
  const std::vector<TracePacket> packets = LoadTrace();
  if (packets.empty()) {
    state.SkipWithError("no trace");
    return;
  }
  T_Qor_Mutex hLock = nullptr;
  Qor_AvmBufferPoolCreate(&g_hPool);
  Qor_MutexCreate(&hLock);
  T_Qor_AvmCodecParams codec{};
  codec.ucCodecType = 1;
  codec.usClockRate = 8000;
  codec.usPtime = 20;
  codec.usMaxPtime = 20;
  double lateShare = 0;
  for (auto _ : state) {
    T_Qor_AvmPlayoutBuffer hPlayout = nullptr;
    Qor_AvmPlayoutBufferCreate(hLock, e_Qor_AvmKind_Audio, &hPlayout);
    T_Qor_UInt16 id = 0;
    Qor_AvmPlayoutBufferRegister(hPlayout, ReleaseToPool, 0, &id);
    const TraceResult result = ReplayTrace(g_hPool, hPlayout, &codec, packets);
    T_Qor_AvmPlayoutStats stats{};
    Qor_AvmPlayoutBufferGetStatistics(hPlayout, &stats);
    lateShare = static_cast<double>(stats.uiDropped + result.refused) / packets.size();
    Qor_AvmPlayoutBufferDestroy(&hPlayout);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
  state.counters["late_loss"] = lateShare;
  Qor_MutexDestroy(&hLock);
  Qor_AvmBufferPoolDestroy(&g_hPool);
}

BENCHMARK(PlayoutOnTrace)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
