// The device life shared by the wave-out and wave-in drivers. The device's
// own thread only queues its events; everything here runs on the driver's
// codec engine task, so the driver's fields need no lock.
#include "qor_wave_driver.h"

#include "qor_codec_engine.h"
#include "qor_memory.h"
#include "qor_thread.h"

namespace {

enum : T_Qor_UInt32 { kPriorityDeviceEvent = 1, kPriorityFree = 2 };
enum : T_Qor_UInt32 { kEventOpened = 0, kEventDone = 1, kEventClosed = 2 };

T_Qor_Status Post(Qor_WaveDriver* pDriver, T_Qor_UInt32 priority, T_Qor_ThreadInvokeFunction fn,
                  uintptr_t w1, uintptr_t w2, uintptr_t w3) {
  const uintptr_t w0 = reinterpret_cast<uintptr_t>(fn);
  return pDriver->direction == e_Env_Audio_Output
             ? Qor_CodecEnginePostOutput(pDriver->hEngine, priority, kQorThreadMessageInvoke, w0,
                                         w1, w2, w3)
             : Qor_CodecEnginePostInput(pDriver->hEngine, priority, kQorThreadMessageInvoke, w0,
                                        w1, w2, w3);
}

void RunEvent(uintptr_t driver, uintptr_t header, uintptr_t code) {
  Qor_WaveDriver* pDriver = reinterpret_cast<Qor_WaveDriver*>(driver);
  pDriver->fnEvent(pDriver, static_cast<T_Qor_UInt32>(code),
                   reinterpret_cast<Env_AudioBuffer*>(header));
}

// The context was allocated with the driver record at its start.
void FreeContext(uintptr_t driver, uintptr_t, uintptr_t) {
  void* pContext = reinterpret_cast<void*>(driver);
  Qor_Free(&pContext);
}

// On the device's thread: nothing but queuing the event to the task.
void DeviceCallback(Env_AudioDevice*, e_Env_AudioEvent event, void* pInstance,
                    Env_AudioBuffer* pBuffer) {
  Qor_WaveDriver* pDriver = static_cast<Qor_WaveDriver*>(pInstance);
  const T_Qor_UInt32 offset = event == e_Env_AudioEvent_Opened ? kEventOpened
                              : event == e_Env_AudioEvent_Done ? kEventDone
                                                               : kEventClosed;
  if (offset == kEventDone && pDriver->fnStamp != nullptr) pDriver->fnStamp(pDriver, pBuffer);
  Post(pDriver, kPriorityDeviceEvent, RunEvent, reinterpret_cast<uintptr_t>(pDriver),
       reinterpret_cast<uintptr_t>(pBuffer), pDriver->eventBase + offset);
}

bool AllBuffersBack(const Qor_WaveDriver* pDriver) {
  for (const Env_AudioBuffer* pHeader : pDriver->headers)
    if (!(pHeader->flags & e_Env_AudioBuffer_Done) || (pHeader->flags & e_Env_AudioBuffer_Prepared))
      return false;
  return true;
}

void CloseDevice(Qor_WaveDriver* pDriver, const char* operation) {
  const T_Qor_UInt32 error = Env_AudioClose(pDriver->pDevice);
  if (error != e_Env_AudioError_None) {
    Qor_WaveError(pDriver, error, operation);
    return;
  }
  pDriver->pDevice = nullptr;
}

}  // namespace

void Qor_WaveError(const Qor_WaveDriver* pDriver, T_Qor_UInt32 error, const char* operation) {
  Env_AudioPrintError(pDriver->direction, error, operation);
}

void Qor_WaveReportState(Qor_WaveDriver* pDriver, T_Qor_UInt32 opened, T_Qor_UInt32 error) {
  if (pDriver->fnState != nullptr) pDriver->fnState(pDriver->pUser, opened, error);
}

T_Qor_Int32 Qor_WaveOpen(Qor_WaveDriver* pDriver, T_Qor_UInt32 sampleRate, const char* operation) {
  pDriver->stopRequested = 0;
  pDriver->closePending = 0;
  pDriver->closed = 0;
  const Env_AudioFormat format{sampleRate, 1, 16};
  const T_Qor_UInt32 error =
      Env_AudioOpen(pDriver->direction, &format, DeviceCallback, pDriver, &pDriver->pDevice);
  if (error == e_Env_AudioError_None) return 1;
  pDriver->pDevice = nullptr;
  Qor_WaveError(pDriver, error, operation);
  return 0;
}

T_Qor_Int32 Qor_WaveAddBuffer(Qor_WaveDriver* pDriver, T_Qor_UInt32 index, T_Qor_UInt32 length,
                              const char* operation) {
  Env_AudioBuffer* pHeader = pDriver->headers[index];
  pHeader->length = length;
  pHeader->user = index;
  pHeader->flags = 0;
  T_Qor_UInt32 error = Env_AudioPrepare(pDriver->pDevice, pHeader);
  if (error == e_Env_AudioError_None) {
    error = Env_AudioQueue(pDriver->pDevice, pHeader);
    if (error != e_Env_AudioError_None) Env_AudioUnprepare(pDriver->pDevice, pHeader);
  }
  if (error == e_Env_AudioError_None) return 1;
  Qor_WaveError(pDriver, error, operation);
  return 0;
}

bool Qor_WaveQueueAll(Qor_WaveDriver* pDriver, T_Qor_UInt32 length, const char* operation) {
  for (T_Qor_UInt32 index = 0; index < kQorWaveBufferCount; ++index)
    if (!Qor_WaveAddBuffer(pDriver, index, length, operation)) return false;
  return true;
}

void Qor_WaveFailOpen(Qor_WaveDriver* pDriver) {
  pDriver->running = 0;
  Env_AudioReset(pDriver->pDevice);
  CloseDevice(pDriver, "SoundClose");
  Qor_WaveReportState(pDriver, 0, 2);
}

bool Qor_WaveUnprepare(Qor_WaveDriver* pDriver, Env_AudioBuffer* pHeader, const char* operation) {
  const T_Qor_UInt32 error = Env_AudioUnprepare(pDriver->pDevice, pHeader);
  if (error == e_Env_AudioError_None) return true;
  Qor_WaveError(pDriver, error, operation);
  return false;
}

void Qor_WaveDrain(Qor_WaveDriver* pDriver, const char* operation) {
  if (pDriver->pDevice == nullptr) return;
  if (pDriver->stopRequested) {
    pDriver->stopRequested = 0;
    const T_Qor_UInt32 error = Env_AudioReset(pDriver->pDevice);
    if (error != e_Env_AudioError_None) {
      Qor_WaveError(pDriver, error, operation);
      CloseDevice(pDriver, operation);
      Qor_WaveReportState(pDriver, 0, 2);
      return;
    }
  }
  if (!AllBuffersBack(pDriver)) return;
  CloseDevice(pDriver, operation);
  Qor_WaveReportState(pDriver, 0, 0);
}

void Qor_WaveClosed(Qor_WaveDriver* pDriver) {
  if (pDriver->closePending) {
    Post(pDriver, kPriorityFree, FreeContext, reinterpret_cast<uintptr_t>(pDriver), 0, 0);
    return;
  }
  pDriver->closed = 1;
}

T_Qor_Int32 Qor_WaveStop(Qor_WaveDriver* pDriver) {
  if (pDriver == nullptr) return 0;
  if (pDriver->running) {
    pDriver->running = 0;
    pDriver->stopRequested = 1;
  }
  return 1;
}

// The stream that owned the driver is going away: its operations are
// detached at once, so no device event still queued can reach it, and the
// context is freed on every path, opened or not.
void Qor_WaveRelease(Qor_WaveDriver* pDriver) {
  if (pDriver == nullptr) return;
  pDriver->fnState = nullptr;
  pDriver->pUser = nullptr;
  pDriver->running = 0;
  if (pDriver->pDevice == nullptr) {
    Post(pDriver, kPriorityFree, FreeContext, reinterpret_cast<uintptr_t>(pDriver), 0, 0);
    return;
  }
  pDriver->closePending = 1;
  pDriver->stopRequested = 1;
}
