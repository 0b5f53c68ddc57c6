// The device life shared by the wave-out and wave-in drivers. Everything
// here runs on the driver's codec engine task, or on the device's thread
// in the task's place while holding it: one at a time, so the driver's
// fields need no lock of their own.
#include "qor_wave_driver.h"

#include "qor_codec_engine_private.h"
#include "qor_thread.h"

namespace {

enum : T_Qor_UInt32 { kPriorityDeviceEvent = 1, kPriorityFree = 2 };
enum : T_Qor_UInt32 { kEventOpened = 0, kEventDone = 1, kEventClosed = 2 };

T_Qor_Status Post(Qor_WaveDriver* pDriver, T_Qor_UInt32 priority, T_Qor_ThreadInvokeFunction fn,
                  uintptr_t w1, uintptr_t w2, uintptr_t w3) {
  return Qor_CodecEngineRunOn(pDriver->hEngine, pDriver->pKind->direction == e_Env_Audio_Input,
                              priority, fn, w1, w2, w3);
}

// The context was allocated with the driver record at its start.
void FreeContext(uintptr_t driver, uintptr_t, uintptr_t) {
  Qor_WaveDriver* pDriver = reinterpret_cast<Qor_WaveDriver*>(driver);
  Qor_CodecEngineRemoveDriver(pDriver->hEngine, pDriver);
  void* pContext = pDriver;
  Qor_Free(&pContext);
}

void PostFree(Qor_WaveDriver* pDriver) {
  Post(pDriver, kPriorityFree, FreeContext, reinterpret_cast<uintptr_t>(pDriver), 0, 0);
}

// The flags of a buffer still queued change on the device's thread, so
// they are read under its lock.
bool AllBuffersBack(const Qor_WaveDriver* pDriver) {
  for (T_Qor_UInt32 index = 0; index < pDriver->bufferCount; ++index) {
    const T_Qor_UInt32 flags = Env_AudioFlags(pDriver->pDevice, pDriver->headers[index]);
    if (!(flags & e_Env_AudioBuffer_Done) || (flags & e_Env_AudioBuffer_Prepared)) return false;
  }
  return true;
}

void CloseDevice(Qor_WaveDriver* pDriver) {
  const T_Qor_UInt32 error = Env_AudioClose(pDriver->pDevice);
  if (error != e_Env_AudioError_None) {
    Qor_WaveError(pDriver, error, pDriver->pKind->procName);
    return;
  }
  pDriver->pDevice = nullptr;
  ++pDriver->closesDue;
}

// A failure on the way up: the device is reset and closed at once.
void FailOpen(Qor_WaveDriver* pDriver) {
  pDriver->running = 0;
  Env_AudioReset(pDriver->pDevice);
  CloseDevice(pDriver);
  Qor_WaveReportState(pDriver, 0, 2);
}

bool QueueAll(Qor_WaveDriver* pDriver) {
  for (T_Qor_UInt32 index = 0; index < pDriver->bufferCount; ++index)
    if (!Qor_WaveAddBuffer(pDriver, index)) return false;
  return true;
}

// Event "opened": all the driver's buffers are queued, the stream is told
// it runs and then the device begins; a context released before its
// device opened closes it straight away. What the stream sends at its
// start (a capture's lead-in) so goes out before the device's first
// period runs: a lead-in sent after it would come late against the
// frames that follow, and the listener's playout, timed from the first
// packet, would hold every later one that much longer.
void OnOpened(Qor_WaveDriver* pDriver) {
  if (pDriver->stopRequested || !QueueAll(pDriver)) {
    FailOpen(pDriver);
    return;
  }
  pDriver->running = 1;
  Qor_WaveReportState(pDriver, 1, 0);
  const T_Qor_UInt32 error = pDriver->pKind->fnBegin(pDriver->pDevice);
  if (error == e_Env_AudioError_None) return;
  Qor_WaveError(pDriver, error, pDriver->pKind->procName);
  pDriver->running = 0;
  Env_AudioReset(pDriver->pDevice);
  Qor_WaveReportState(pDriver, 0, 2);
}

// A done buffer while not running: a pending stop resets the device, and
// the last buffer back closes it.
void Drain(Qor_WaveDriver* pDriver) {
  if (pDriver->stopRequested) {
    pDriver->stopRequested = 0;
    const T_Qor_UInt32 error = Env_AudioReset(pDriver->pDevice);
    if (error != e_Env_AudioError_None) {
      Qor_WaveError(pDriver, error, pDriver->pKind->procName);
      CloseDevice(pDriver);
      Qor_WaveReportState(pDriver, 0, 2);
      return;
    }
  }
  if (!AllBuffersBack(pDriver)) return;
  CloseDevice(pDriver);
  Qor_WaveReportState(pDriver, 0, 0);
}

// Ends a running device's run at once: the reset hands back the buffer in
// play or being recorded with the rest, as a stop of the host's sound
// device does, and the device closes once their events are through. The
// device is so free for the next call without waiting out that buffer.
void StopNow(Qor_WaveDriver* pDriver) {
  pDriver->running = 0;
  pDriver->stopRequested = 1;
  Drain(pDriver);
}

// Event "done". Buffers handed back by a failed open come after the device
// has gone and are ignored.
void OnDone(Qor_WaveDriver* pDriver, Env_AudioBuffer* pHeader) {
  if (pDriver->pDevice == nullptr) return;
  const T_Qor_UInt32 error = Env_AudioUnprepare(pDriver->pDevice, pHeader);
  if (error != e_Env_AudioError_None) {
    Qor_WaveError(pDriver, error, pDriver->pKind->procName);
    return;
  }
  if (pDriver->running) pDriver->pKind->fnDone(pDriver, pHeader);
  // A stream that asked for its end while the buffer was in hand drains now.
  if (!pDriver->running) Drain(pDriver);
}

// Event "closed": a released context goes with the last one due.
void OnClosed(Qor_WaveDriver* pDriver) {
  if (pDriver->closesDue > 0) --pDriver->closesDue;
  if (pDriver->closePending && pDriver->closesDue == 0) PostFree(pDriver);
}

// One device event of the driver (SoundOutProc / SoundInProc), on its task
// or in the task's place.
void RunEvent(uintptr_t driver, uintptr_t header, uintptr_t code) {
  Qor_WaveDriver* pDriver = reinterpret_cast<Qor_WaveDriver*>(driver);
  switch (code - pDriver->pKind->eventBase) {
    case kEventOpened: OnOpened(pDriver); break;
    case kEventDone: OnDone(pDriver, reinterpret_cast<Env_AudioBuffer*>(header)); break;
    case kEventClosed: OnClosed(pDriver); break;
    default: break;
  }
}

void RunQueuedEvent(uintptr_t driver, uintptr_t header, uintptr_t code) {
  reinterpret_cast<Qor_WaveDriver*>(driver)->eventsQueued.fetch_sub(1);
  RunEvent(driver, header, code);
}

// A buffer back on the device's own thread while the task is idle, with
// nothing of the driver waiting in the task's queue: handled right there,
// in the task's place (refilled or handed over, and queued again), so the
// task sleeps through a call and only the device's thread wakes, once a
// chunk, rather than both, each time.
bool RunInTaskPlace(Qor_WaveDriver* pDriver, Env_AudioBuffer* pBuffer, uintptr_t code) {
  const bool input = pDriver->pKind->direction == e_Env_Audio_Input;
  if (!Qor_CodecEngineHoldTask(pDriver->hEngine, input)) return false;
  const bool ran = pDriver->eventsQueued.load() == 0;
  if (ran)
    RunEvent(reinterpret_cast<uintptr_t>(pDriver), reinterpret_cast<uintptr_t>(pBuffer), code);
  Qor_CodecEngineReleaseTask(pDriver->hEngine, input);
  return ran;
}

// On the device's thread (opened, closed, and the buffers a reset hands
// back: on the caller's): the event goes to the task, or is run in its place.
void DeviceCallback(Env_AudioDevice*, e_Env_AudioEvent event, void* pInstance,
                    Env_AudioBuffer* pBuffer) {
  Qor_WaveDriver* pDriver = static_cast<Qor_WaveDriver*>(pInstance);
  const T_Qor_UInt32 offset = event == e_Env_AudioEvent_Opened ? kEventOpened
                              : event == e_Env_AudioEvent_Done ? kEventDone
                                                               : kEventClosed;
  if (offset == kEventDone && pDriver->pKind->fnStamp != nullptr)
    pDriver->pKind->fnStamp(pDriver, pBuffer);
  const uintptr_t code = pDriver->pKind->eventBase + offset;
  if (offset == kEventDone && RunInTaskPlace(pDriver, pBuffer, code)) return;
  pDriver->eventsQueued.fetch_add(1);
  if (Qor_IsFailure(Post(pDriver, kPriorityDeviceEvent, RunQueuedEvent,
                         reinterpret_cast<uintptr_t>(pDriver), reinterpret_cast<uintptr_t>(pBuffer),
                         code)))
    pDriver->eventsQueued.fetch_sub(1);
}

}  // namespace

void Qor_WaveCount(Qor_WaveDriver* pDriver, T_Qor_CodecEngine hEngine, const Qor_WaveKind* pKind,
                   T_Qor_UInt32 queueLength) {
  pDriver->hEngine = hEngine;
  pDriver->pKind = pKind;
  pDriver->queueLength = queueLength;
  pDriver->eventsQueued.store(0);
  Qor_CodecEngineAddDriver(hEngine, pDriver);
}

void Qor_WaveError(const Qor_WaveDriver* pDriver, T_Qor_UInt32 error, const char* operation) {
  Env_AudioPrintError(pDriver->pKind->direction, error, operation);
}

void Qor_WaveReportState(Qor_WaveDriver* pDriver, T_Qor_UInt32 opened, T_Qor_UInt32 error) {
  if (pDriver->fnState != nullptr) pDriver->fnState(pDriver->pUser, opened, error);
}

T_Qor_Int32 Qor_WaveStart(Qor_WaveDriver* pDriver, Qor_WaveFunction fnData,
                          T_Qor_Status (*fnState)(void*, T_Qor_UInt32, T_Qor_UInt32), void* pUser,
                          T_Qor_UInt32 sampleRate) {
  if (pDriver == nullptr || fnData == nullptr || fnState == nullptr) return 0;
  if (pDriver->running) return 1;
  if (pDriver->pDevice != nullptr) return 0;  // still draining its last run
  pDriver->fnData = fnData;
  pDriver->fnState = fnState;
  pDriver->pUser = pUser;
  pDriver->stopRequested = 0;
  pDriver->closePending = 0;
  const Env_AudioFormat format{sampleRate, 1, 16};
  const T_Qor_UInt32 error =
      Env_AudioOpen(pDriver->pKind->direction, &format, DeviceCallback, pDriver, &pDriver->pDevice);
  if (error == e_Env_AudioError_None) return 1;
  pDriver->pDevice = nullptr;
  Qor_WaveError(pDriver, error, pDriver->pKind->startName);
  return 0;
}

T_Qor_Int32 Qor_WaveAddBuffer(Qor_WaveDriver* pDriver, T_Qor_UInt32 index) {
  Env_AudioBuffer* pHeader = pDriver->headers[index];
  pHeader->length = pDriver->queueLength;
  pHeader->user = index;
  pHeader->flags = 0;
  T_Qor_UInt32 error = Env_AudioPrepare(pDriver->pDevice, pHeader);
  if (error == e_Env_AudioError_None) {
    error = Env_AudioQueue(pDriver->pDevice, pHeader);
    if (error != e_Env_AudioError_None) Env_AudioUnprepare(pDriver->pDevice, pHeader);
  }
  if (error == e_Env_AudioError_None) return 1;
  Qor_WaveError(pDriver, error, pDriver->pKind->addName);
  return 0;
}

T_Qor_Int32 Qor_WaveStop(Qor_WaveDriver* pDriver) {
  if (pDriver == nullptr) return 0;
  if (pDriver->running) StopNow(pDriver);
  return 1;
}

// The stream that owned the driver is going away: its operations are
// detached at once, so no device event still queued can reach it, and the
// context is freed on every path, opened or not: at once when no device is
// open and no "closed" event is still to come (that event would free it a
// second time), else by that event. A device not yet running keeps the
// stop request, which its "opened" event or its next buffer back acts on.
void Qor_WaveRelease(Qor_WaveDriver* pDriver) {
  if (pDriver == nullptr) return;
  pDriver->fnData = nullptr;
  pDriver->fnState = nullptr;
  pDriver->pUser = nullptr;
  pDriver->closePending = 1;
  if (pDriver->pDevice == nullptr) {
    pDriver->running = 0;
    if (pDriver->closesDue == 0) PostFree(pDriver);
    return;
  }
  if (pDriver->running)
    StopNow(pDriver);
  else
    pDriver->stopRequested = 1;
}

// The engine is going and its tasks are gone, so nothing else touches the
// driver: a device still open is reset and closed here, which joins its
// worker (its last events find the engine refusing them), and a released
// context goes with it.
void Qor_WaveShutDown(Qor_WaveDriver* pDriver) {
  pDriver->running = 0;
  if (pDriver->pDevice != nullptr) {
    Env_AudioReset(pDriver->pDevice);
    CloseDevice(pDriver);
  }
  if (pDriver->closePending && pDriver->pDevice == nullptr)
    FreeContext(reinterpret_cast<uintptr_t>(pDriver), 0, 0);
}
