// Lock/unlock, post/receive, send hand-over and clock reads, measured with
// Google Benchmark. Traces are off (no log is open), as in a quiet client.
#include <benchmark/benchmark.h>

#include "qor_datetime.h"
#include "qor_mutex.h"
#include "qor_thread.h"

namespace {

void MutexLockUnlock(benchmark::State& state) {
  T_Qor_Mutex hMutex = nullptr;
  Qor_MutexCreate(&hMutex);
  for (auto _ : state) {
    Qor_MutexLock(hMutex);
    Qor_MutexUnlock(hMutex);
  }
  Qor_MutexDestroy(&hMutex);
}
BENCHMARK(MutexLockUnlock);

void QueuePostThenReceive(benchmark::State& state) {
  T_Qor_Thread hThread = nullptr;
  Qor_ThreadCreate(nullptr, &hThread);
  Qor_ThreadQueueCreate(hThread);
  T_Qor_UInt32 id = 0;
  uintptr_t w = 0;
  for (auto _ : state) {
    Qor_ThreadPostMessage(hThread, 1, 7, 1, 2, 3, 4);
    Qor_ThreadReceiveMessage(hThread, 0, &id, &w, &w, &w, &w);
  }
  Qor_ThreadDestroy(&hThread, 0);
}
BENCHMARK(QueuePostThenReceive);

// A receiving loop on its own thread; each send returns once it is taken.
T_Qor_UInt32 ReceiveUntilStopped(void* pHandle) {
  T_Qor_Thread hSelf = *static_cast<T_Qor_Thread*>(pHandle);
  T_Qor_UInt32 id = 0;
  uintptr_t w = 0;
  while (Qor_StatusCode(Qor_ThreadReceiveMessage(hSelf, kQorWaitForever, &id, &w, &w, &w, &w)) !=
         e_Qor_Status_EndedLifetime) {
  }
  return 0;
}

void SendHandOverBetweenThreads(benchmark::State& state) {
  static T_Qor_Thread hReceiver = nullptr;
  T_Qor_ThreadTemplate tpl{0, 0, nullptr, &hReceiver, ReceiveUntilStopped};
  Qor_ThreadCreate(&tpl, &hReceiver);
  Qor_ThreadQueueCreate(hReceiver);
  Qor_ThreadStart(&hReceiver);
  for (auto _ : state) Qor_ThreadSendMessage(hReceiver, 0, 1, 0, 0, 0, 0);
  Qor_ThreadDestroy(&hReceiver, 0);
}
BENCHMARK(SendHandOverBetweenThreads)->UseRealTime();

void ClockRead(benchmark::State& state) {
  Qor_DatetimeClockStart(2);
  T_Qor_UInt32 high = 0, low = 0;
  for (auto _ : state) {
    Qor_DatetimeGetCurrentMilliseconds(&high, &low);
    benchmark::DoNotOptimize(low);
  }
  Qor_DatetimeClockStart(0);
}
BENCHMARK(ClockRead);

}  // namespace

BENCHMARK_MAIN();
