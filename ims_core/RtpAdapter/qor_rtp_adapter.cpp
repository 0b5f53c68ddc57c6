// The RTP adapter: the thread that runs the kit's RTP loop, its start and
// stop reports, and the registry of live sessions that every call from the
// RTP thread consults.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "qor_memory.h"
#include "qor_rtp_adapter_private.h"
#include "qor_thread.h"
#include "qor_trace.h"

struct T_Qor_RtpAdapterRecord {
  void* m_pStartUserData;
  void* m_pStopUserData;
  T_Qor_RtpAdapterStartDone m_fpStartDone;
  T_Qor_RtpAdapterStopDone m_fpStopDone;
  T_Qor_Thread m_hThread;
  T_Qor_Timer m_hTimer;
  std::atomic<bool> m_bStopAsked;
};

namespace {

constexpr T_Qor_UInt32 kStackBytes = 16384;
constexpr T_Qor_UInt32 kStopPollMs = 20;
constexpr T_Qor_UInt32 kExitWaitMs = 2000;

// The registry has its own lock: sessions come and go on any thread while
// the RTP and timer threads look them up.
Qor_StaticMutex g_registryLock;
struct Entry {
  T_Qor_RtpSession h;
  T_Qor_UInt8 ucLive;
};
std::vector<Entry> g_live;
std::atomic<T_Qor_RtpNatTypeQuery> g_natTypeQuery{nullptr};
std::atomic<T_Qor_RtpAdapter> g_running{nullptr};
// RTP threads from their start until their last step, and the program's exit.
std::atomic<int> g_stackThreads{0};
std::atomic<bool> g_exiting{false};

// An adapter still running when the program exits (an owner that ends the
// program without stopping it) would have its thread run on in exit()
// while the kit's tables (its timers among them) are destroyed under it. The exit stops the kit's
// loop and waits, bounded, for the thread's clean-up; a shutdown asked
// before the kit runs is refused, so it is asked again until taken.
void StopStacksAtExit() {
  g_exiting = true;
  bool asked = false;
  for (T_Qor_UInt32 waited = 0; g_stackThreads.load() > 0 && waited < kExitWaitMs;
       waited += kStopPollMs) {
    if (!asked) asked = IFX_RTP_Shutdown() == 0;
    Qor_Sleep(kStopPollMs);
  }
}

void ReportStarted(T_Qor_UserData pUser, T_Qor_Status status) {
  auto h = static_cast<T_Qor_RtpAdapter>(pUser);
  h->m_fpStartDone(h->m_pStartUserData, h, status);
}

void StackReady(T_Qor_Int32 iStatus) {
  T_Qor_RtpAdapter h = g_running.load();
  // The report leaves the RTP thread for the timer worker at once: a 0 ms
  // delay counts as 10 ms, which a sign-in would spend waiting on nothing.
  if (h != nullptr && iStatus == 0) Qor_TimerStart(h->m_hTimer, ReportStarted, h, kQorTimerAsap);
}

void FreeAdapter(T_Qor_RtpAdapter h) {
  Qor_TimerDestroy(&h->m_hTimer);
  delete h;
}

T_Qor_UInt32 RunStack(void* pParameter) {
  auto h = static_cast<T_Qor_RtpAdapter>(pParameter);
  g_running = h;
  T_Qor_Thread hThread = h->m_hThread;
  if (IFX_RTP_Init(2, nullptr, 0, StackReady) != 0) {
    g_running = nullptr;
    Qor_TimerDestroy(&h->m_hTimer);
    h->m_fpStartDone(h->m_pStartUserData, nullptr, e_Qor_Status_UnknownFailure);
    delete h;
  } else {
    // The loop has ended; a stop (or the exit) asked for it.
    while (!h->m_bStopAsked && !g_exiting) Qor_Sleep(kStopPollMs);
    g_running = nullptr;
    if (h->m_fpStopDone != nullptr) h->m_fpStopDone(h->m_pStopUserData, e_Qor_Status_Success);
    FreeAdapter(h);
  }
  --g_stackThreads;
  Qor_ThreadDestroy(&hThread, 0);  // ends this thread
  return 0;
}

std::vector<Entry>::iterator Find(T_Qor_RtpSession h) {
  return std::find_if(g_live.begin(), g_live.end(), [h](const Entry& e) { return e.h == h; });
}

}  // namespace

T_Qor_Status Qor_RtpAdapterStart(T_Qor_RtpAdapterStartDone fnStartDone, void* pStartUserData) {
  if (fnStartDone == nullptr) return e_Qor_Status_NullPointer;
  if (g_running.load() != nullptr) return e_Qor_Status_IllegalState;
  auto* h = new T_Qor_RtpAdapterRecord();
  h->m_fpStartDone = fnStartDone;
  h->m_pStartUserData = pStartUserData;
  T_Qor_Status status = Qor_TimerCreate(&h->m_hTimer);
  T_Qor_ThreadTemplate thread{0, kStackBytes, nullptr, h, RunStack};
  if (status == e_Qor_Status_Success) status = Qor_ThreadCreateNamed("RtpStack", thread, &h->m_hThread);
  if (status == e_Qor_Status_Success) {
    static std::once_flag s_exitStop;
    std::call_once(s_exitStop, [] { std::atexit(StopStacksAtExit); });
    ++g_stackThreads;
    status = Qor_ThreadStart(&h->m_hThread);
    if (status != e_Qor_Status_Success) --g_stackThreads;
  }
  if (status != e_Qor_Status_Success) {
    if (h->m_hThread != nullptr) Qor_ThreadDestroy(&h->m_hThread, 0);
    FreeAdapter(h);
    return QOR_FAIL(e_Qor_Module_RtpAdapter, 20, status);
  }
  return e_Qor_Status_Success;
}

void Qor_RtpAdapterStop(T_Qor_RtpAdapter* phAdapter, T_Qor_RtpAdapterStopDone fnStopDone,
                        void* pStopUserData) {
  if (phAdapter == nullptr || fnStopDone == nullptr) {
    QOR_FAIL(e_Qor_Module_RtpAdapter, 21, e_Qor_Status_NullPointer);
    return;
  }
  T_Qor_RtpAdapter h = *phAdapter;
  *phAdapter = nullptr;
  if (h == nullptr) return;
  h->m_fpStopDone = fnStopDone;
  h->m_pStopUserData = pStopUserData;
  if (IFX_RTP_Shutdown() != 0) {
    QOR_FAIL(e_Qor_Module_RtpAdapter, 21, e_Qor_Status_UnknownFailure);
    return;
  }
  h->m_bStopAsked = true;
}

void Qor_RtpAdapterSetNatTypeQuery(T_Qor_RtpNatTypeQuery fnQuery) { g_natTypeQuery = fnQuery; }

T_Qor_UInt32 Qor_RtpLineNatType(T_Qor_UInt8 ucLine) {
  T_Qor_RtpNatTypeQuery fn = g_natTypeQuery.load();
  T_Qor_UInt32 type = kQorNatTypeNone;
  if (fn == nullptr || fn(ucLine, &type) != e_Qor_Status_Success) return kQorNatTypeNone;
  return type;
}

T_Qor_Status Qor_RtpRegistryAdd(T_Qor_UInt32 uiIndex, T_Qor_RtpSession h) {
  if (uiIndex != 0) return e_Qor_Status_IllegalArgument;
  Qor_MutexGuard guard(g_registryLock.Get());
  if (Find(h) != g_live.end()) return e_Qor_Status_UnknownFailure;
  g_live.push_back({h, 1});
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RtpRegistryRemove(T_Qor_UInt32 uiIndex, T_Qor_RtpSession h) {
  if (uiIndex != 0) return e_Qor_Status_IllegalArgument;
  Qor_MutexGuard guard(g_registryLock.Get());
  auto it = Find(h);
  if (it == g_live.end()) return e_Qor_Status_InvalidHandle;
  g_live.erase(it);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RtpRegistryGetLive(T_Qor_UInt32 uiIndex, T_Qor_RtpSession h,
                                    T_Qor_UInt8* pucLive) {
  if (uiIndex != 0) return e_Qor_Status_IllegalArgument;
  if (pucLive == nullptr) return e_Qor_Status_NullPointer;
  Qor_MutexGuard guard(g_registryLock.Get());
  auto it = Find(h);
  if (it == g_live.end()) return e_Qor_Status_InvalidHandle;
  *pucLive = it->ucLive;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RtpRegistrySetLive(T_Qor_UInt32 uiIndex, T_Qor_RtpSession h, T_Qor_UInt8 ucLive) {
  if (uiIndex != 0) return e_Qor_Status_IllegalArgument;
  Qor_MutexGuard guard(g_registryLock.Get());
  auto it = Find(h);
  if (it == g_live.end()) return e_Qor_Status_InvalidHandle;
  it->ucLive = ucLive;
  return e_Qor_Status_Success;
}

bool Qor_RtpRegistryIsLive(T_Qor_RtpSession h) {
  Qor_MutexGuard guard(g_registryLock.Get());
  auto it = Find(h);
  return it != g_live.end() && it->ucLive != 0;
}
