// The codec engine component: its output and input tasks, their message
// loop, the posts to them, and the voice-processing hooks.
#include "qor_codec_engine.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "qor_codec_engine_private.h"
#include "qor_mutex.h"
#include "qor_trace.h"
#include "qor_wave_driver.h"

// A task runs one message at a time under its lock; a device's thread that
// takes the lock while the task is idle does the task's work in its place.
struct Qor_CodecTask {
  std::mutex lock;
  std::atomic<std::thread::id> id{};
};

struct T_Qor_CodecEngineRecord {
  T_Qor_Thread hOutput = nullptr;  // playback, decoders, wave-out events
  T_Qor_Thread hInput = nullptr;   // capture, encoders, wave-in events
  Qor_CodecTask output, input;
  // Once the engine is going every post is refused; the posts already under
  // way are counted, so that the tasks go only after the last has left.
  std::atomic<bool> going{false};
  std::atomic<T_Qor_Int32> posting{0};
  std::mutex driversMutex;
  std::vector<Qor_WaveDriver*> drivers;
};

namespace {

constexpr T_Qor_UInt32 kMessageQuit = 256;
constexpr T_Qor_UInt32 kMessageStartup = 272;
constexpr T_Qor_UInt32 kQuitTimeoutMs = 10000;
constexpr T_Qor_UInt32 kDriversTimeoutMs = 3000;
constexpr T_Qor_UInt32 kDriversPollMs = 10;
constexpr T_Qor_UInt32 kTaskStackBytes = 65536;
constexpr T_Qor_UInt16 kFnHook = 0;

std::atomic<const T_Qor_CodecEngine*> g_instanceSlot{nullptr};

std::mutex g_tapMutex;
T_Qor_CodecFrameTap g_tap{};

T_Qor_CodecFrameTap CurrentTap() {
  std::lock_guard<std::mutex> lock(g_tapMutex);
  return g_tap;
}

struct TaskStart {
  T_Qor_CodecEngine hEngine;
  bool input;
};

Qor_CodecTask& TaskOf(T_Qor_CodecEngine hEngine, bool input) {
  return input ? hEngine->input : hEngine->output;
}

// The task routine of both tasks; the parameter tells which task it is.
T_Qor_UInt32 TaskLoop(T_Qor_CodecEngine hEngine, bool input) {
  T_Qor_Thread hThread = input ? hEngine->hInput : hEngine->hOutput;
  Qor_CodecTask& task = TaskOf(hEngine, input);
  task.id.store(std::this_thread::get_id());
  for (;;) {
    T_Qor_UInt32 id = 0;
    uintptr_t w[4] = {};
    const T_Qor_Status status =
        // No time-out: an idle task sleeps until a message or its stop
        // (which wakes the queue) arrives.
        Qor_ThreadReceiveMessage(hThread, kQorWaitForever, &id, &w[0], &w[1], &w[2], &w[3]);
    if (Qor_StatusCode(status) == e_Qor_Status_EndedLifetime) return 0;
    if (Qor_IsFailure(status)) continue;
    std::lock_guard<std::mutex> held(task.lock);
    if (id == kMessageQuit) {
      Qor_ThreadQueueDestroy(hThread);
      T_Qor_Semaphore hDone = reinterpret_cast<T_Qor_Semaphore>(w[0]);
      Qor_SemaphoreRelease(&hDone);
      return 0;
    }
    if (id == kMessageStartup && input) Qor_CodecHookCaptureStartup();
    if (id == kQorThreadMessageInvoke && w[0] != 0)
      reinterpret_cast<T_Qor_ThreadInvokeFunction>(w[0])(w[1], w[2], w[3]);
  }
}

T_Qor_UInt32 OutputTask(void* pParameter) {
  return TaskLoop(static_cast<T_Qor_CodecEngine>(pParameter), false);
}

T_Qor_UInt32 InputTask(void* pParameter) {
  return TaskLoop(static_cast<T_Qor_CodecEngine>(pParameter), true);
}

T_Qor_Status StartTask(const char* pName, T_Qor_CodecEngine hEngine, T_Qor_ThreadRoutine routine,
                       T_Qor_Thread* phThread) {
  const T_Qor_ThreadTemplate task{1, kTaskStackBytes, nullptr, hEngine, routine};
  T_Qor_Status status = Qor_ThreadCreateNamed(pName, task, phThread);
  if (Qor_IsSuccess(status)) status = Qor_ThreadQueueCreate(*phThread);
  if (Qor_IsSuccess(status)) status = Qor_ThreadStart(phThread);
  if (Qor_IsFailure(status)) return QOR_FAIL(e_Qor_Module_CodecEngine, kQorFnEngineCreate, status);
  const T_Qor_Status handshake = Qor_ThreadSendMessage(*phThread, 0, kMessageStartup, 0, 0, 0, 0);
  if (Qor_IsFailure(handshake)) QOR_FAIL(e_Qor_Module_CodecEngine, kQorFnEngineCreate, handshake);
  return e_Qor_Status_Success;
}

// Asks one task to quit and waits, bounded, for its queue to be gone; then
// its record is joined and freed.
void StopTask(T_Qor_Thread* phThread, T_Qor_Semaphore hDone) {
  if (*phThread == nullptr) return;
  const uintptr_t done = reinterpret_cast<uintptr_t>(hDone);
  T_Qor_Status status =
      Qor_ThreadPostMessage(*phThread, kQorDestroyPriority, kMessageQuit, done, done, done, done);
  if (Qor_IsSuccess(status)) status = Qor_SemaphoreWait(&hDone, kQuitTimeoutMs);
  if (Qor_IsFailure(status))
    Qor_ErrorReportCleanup(e_Qor_Module_CodecEngine, __LINE__, kQorFnEngineDestroy, status);
  Qor_ThreadDestroy(phThread, 0);
}

std::vector<Qor_WaveDriver*> Drivers(T_Qor_CodecEngine hEngine) {
  std::lock_guard<std::mutex> lock(hEngine->driversMutex);
  return hEngine->drivers;
}

// Devices of destroyed streams finish closing on the tasks; their contexts
// are freed there before the tasks go.
void WaitForDrivers(T_Qor_CodecEngine hEngine) {
  for (T_Qor_UInt32 waited = 0; !Drivers(hEngine).empty() && waited < kDriversTimeoutMs;
       waited += kDriversPollMs)
    Qor_Sleep(kDriversPollMs);
  if (!Drivers(hEngine).empty())
    Qor_ErrorReportCleanup(e_Qor_Module_CodecEngine, __LINE__, kQorFnEngineDestroy,
                           e_Qor_Status_Timeout);
}

// From here on nothing reaches the tasks: a device's worker posting right
// now is waited for, and every later post is refused.
void RefusePosts(T_Qor_CodecEngine hEngine) {
  hEngine->going.store(true);
  while (hEngine->posting.load() > 0) Qor_Sleep(1);
}

// With the tasks gone, the devices still open are stopped here and their
// workers joined; released contexts are freed. What is left belongs to
// streams not destroyed yet: true then, and the engine must stay.
bool StopDriversLeft(T_Qor_CodecEngine hEngine) {
  for (Qor_WaveDriver* pDriver : Drivers(hEngine)) Qor_WaveShutDown(pDriver);
  return !Drivers(hEngine).empty();
}

T_Qor_Status Post(T_Qor_CodecEngine hEngine, bool onInput, T_Qor_UInt32 priority, T_Qor_UInt32 id,
                  uintptr_t w0, uintptr_t w1, uintptr_t w2, uintptr_t w3) {
  if (hEngine == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kQorFnEnginePost, e_Qor_Status_InvalidHandle);
  hEngine->posting.fetch_add(1);
  T_Qor_Status status = e_Qor_Status_EndedLifetime;
  if (!hEngine->going.load())
    status = Qor_ThreadPostMessage(onInput ? hEngine->hInput : hEngine->hOutput, priority, id, w0,
                                   w1, w2, w3);
  hEngine->posting.fetch_sub(1);
  if (Qor_IsFailure(status)) return QOR_FAIL(e_Qor_Module_CodecEngine, kQorFnEnginePost, status);
  return status;
}

T_Qor_Status Hook(T_Qor_UInt16 function) {
  return QOR_CATCH(e_Qor_Module_CodecEngine, function, e_Qor_Status_NotSupported);
}

}  // namespace

T_Qor_Status Qor_CodecEngineCreate(T_Qor_CodecEngine* phEngine) {
  if (phEngine == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kQorFnEngineCreate, e_Qor_Status_InvalidHandle);
  T_Qor_CodecEngine hEngine = new (std::nothrow) T_Qor_CodecEngineRecord();
  if (hEngine == nullptr)
    return QOR_FAIL(e_Qor_Module_CodecEngine, kQorFnEngineCreate, e_Qor_Status_InsufficientMemory);
  T_Qor_Status status = StartTask("CodecOutput", hEngine, OutputTask, &hEngine->hOutput);
  if (Qor_IsSuccess(status)) status = StartTask("CodecInput", hEngine, InputTask, &hEngine->hInput);
  if (Qor_IsFailure(status)) {
    Qor_CodecEngineDestroy(&hEngine);
    return status;
  }
  *phEngine = hEngine;
  return e_Qor_Status_Success;
}

void Qor_CodecEngineDestroy(T_Qor_CodecEngine* phEngine) {
  if (phEngine == nullptr || *phEngine == nullptr) return;
  T_Qor_Semaphore hDone = nullptr;
  const T_Qor_Status status = Qor_SemaphoreCreate(2, 0, nullptr, &hDone);
  if (Qor_IsFailure(status)) {
    QOR_FAIL(e_Qor_Module_CodecEngine, kQorFnEngineDestroy, status);
    return;
  }
  T_Qor_CodecEngine hEngine = *phEngine;
  *phEngine = nullptr;
  WaitForDrivers(hEngine);
  RefusePosts(hEngine);
  StopTask(&hEngine->hOutput, hDone);
  StopTask(&hEngine->hInput, hDone);
  Qor_SemaphoreDestroy(&hDone);
  if (!StopDriversLeft(hEngine)) {
    delete hEngine;
    return;
  }
  // Streams still to be destroyed keep their handle on the engine: it is
  // left to them (a leak, reported), refusing their posts, rather than
  // freed under them.
  Qor_ErrorReportCleanup(e_Qor_Module_CodecEngine, __LINE__, kQorFnEngineDestroy,
                         e_Qor_Status_IllegalState);
}

void Qor_CodecEngineUseSlot(const T_Qor_CodecEngine* phEngine) { g_instanceSlot.store(phEngine); }

T_Qor_Status Qor_CodecEngineGetInstance(T_Qor_CodecEngine* phEngine) {
  if (phEngine == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kQorFnEngineGetInstance, e_Qor_Status_NullPointer);
  const T_Qor_CodecEngine* slot = g_instanceSlot.load();
  *phEngine = slot == nullptr ? nullptr : *slot;
  if (slot == nullptr)
    return QOR_FAIL(e_Qor_Module_CodecEngine, kQorFnEngineGetInstance, e_Qor_Status_NotInitialized);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_CodecEnginePostOutput(T_Qor_CodecEngine hEngine, T_Qor_UInt32 priority,
                                       T_Qor_UInt32 id, uintptr_t w0, uintptr_t w1, uintptr_t w2,
                                       uintptr_t w3) {
  return Post(hEngine, false, priority, id, w0, w1, w2, w3);
}

T_Qor_Status Qor_CodecEnginePostInput(T_Qor_CodecEngine hEngine, T_Qor_UInt32 priority,
                                      T_Qor_UInt32 id, uintptr_t w0, uintptr_t w1, uintptr_t w2,
                                      uintptr_t w3) {
  return Post(hEngine, true, priority, id, w0, w1, w2, w3);
}

T_Qor_Status Qor_CodecEngineRunOn(T_Qor_CodecEngine hEngine, bool onInput, T_Qor_UInt32 priority,
                                  T_Qor_ThreadInvokeFunction fn, uintptr_t w1, uintptr_t w2,
                                  uintptr_t w3) {
  return Post(hEngine, onInput, priority, kQorThreadMessageInvoke, reinterpret_cast<uintptr_t>(fn),
              w1, w2, w3);
}

bool Qor_CodecEngineHoldTask(T_Qor_CodecEngine hEngine, bool onInput) {
  Qor_CodecTask& task = TaskOf(hEngine, onInput);
  if (std::this_thread::get_id() == task.id.load()) return false;
  hEngine->posting.fetch_add(1);  // the engine's destruction waits for it, as for a post
  if (!hEngine->going.load() && task.lock.try_lock()) return true;
  hEngine->posting.fetch_sub(1);
  return false;
}

void Qor_CodecEngineReleaseTask(T_Qor_CodecEngine hEngine, bool onInput) {
  TaskOf(hEngine, onInput).lock.unlock();
  hEngine->posting.fetch_sub(1);
}

void Qor_CodecEngineAddDriver(T_Qor_CodecEngine hEngine, Qor_WaveDriver* pDriver) {
  std::lock_guard<std::mutex> lock(hEngine->driversMutex);
  hEngine->drivers.push_back(pDriver);
}

void Qor_CodecEngineRemoveDriver(T_Qor_CodecEngine hEngine, Qor_WaveDriver* pDriver) {
  std::lock_guard<std::mutex> lock(hEngine->driversMutex);
  hEngine->drivers.erase(std::remove(hEngine->drivers.begin(), hEngine->drivers.end(), pDriver),
                         hEngine->drivers.end());
}

T_Qor_Status Qor_CodecEngineNotSupported() { return e_Qor_Status_NotSupported; }

void Qor_CodecEngineSetFrameTap(const T_Qor_CodecFrameTap* pTap) {
  std::lock_guard<std::mutex> lock(g_tapMutex);
  g_tap = pTap != nullptr ? *pTap : T_Qor_CodecFrameTap{};
}

void Qor_CodecTapEncoderInput(const T_Qor_Int16* pSamples, T_Qor_UInt32 count) {
  const T_Qor_CodecFrameTap tap = CurrentTap();
  if (tap.fnEncoderInput != nullptr) tap.fnEncoderInput(tap.pUser, pSamples, count);
}

void Qor_CodecTapDecoderOutput(const T_Qor_Int16* pSamples, T_Qor_UInt32 count) {
  const T_Qor_CodecFrameTap tap = CurrentTap();
  if (tap.fnDecoderOutput != nullptr) tap.fnDecoderOutput(tap.pUser, pSamples, count);
}

T_Qor_Status Qor_CodecConfigCopy(const T_Qor_CodecConfig* pConfig, T_Qor_CodecConfig** ppCopy) {
  const T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_CodecConfig), ppCopy);
  if (Qor_IsSuccess(status)) **ppCopy = *pConfig;
  return status;
}

T_Qor_Status Qor_CodecHookPlaybackStart() { return Hook(kQorFnPlaybackStart); }
T_Qor_Status Qor_CodecHookPlaybackStop() { return Hook(kQorFnPlaybackStop); }
T_Qor_Status Qor_CodecHookGoodFrame(const T_Qor_Int16*, T_Qor_UInt32) { return Hook(kFnHook); }
T_Qor_Status Qor_CodecHookConceal(T_Qor_Int16*, T_Qor_UInt32) { return Hook(kFnHook); }
T_Qor_Status Qor_CodecHookFarEnd(const T_Qor_Int16*, T_Qor_UInt32) { return Hook(kFnHook); }
T_Qor_Status Qor_CodecHookCapture(const T_Qor_Int16*, T_Qor_UInt32, T_Qor_Int16*) {
  return Hook(kFnHook);
}
T_Qor_Status Qor_CodecHookCaptureStartup() {
  return QOR_FAIL(e_Qor_Module_CodecEngine, kQorFnEngineCreate, e_Qor_Status_NotSupported);
}
