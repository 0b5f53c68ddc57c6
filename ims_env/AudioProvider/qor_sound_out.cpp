// The wave-out driver: eight buffers stay queued on the output device and
// each is refilled through the stream's fill operation when it comes back.
#include "qor_sound_out.h"

#include "qor_memory.h"
#include "qor_wave_driver.h"

namespace {

constexpr T_Qor_UInt32 kEventOpened = 5889;
constexpr T_Qor_UInt32 kEventDone = 5890;
constexpr T_Qor_UInt32 kEventClosed = 5891;

struct SoundOutBuffer {
  Env_AudioBuffer header;
  T_Qor_Int16     samples[kQorSoundOutBufferBytes / 2];
};

}  // namespace

struct T_Qor_SoundOutRecord {
  Qor_WaveDriver     driver;  // first: the shared code frees the context through it
  SoundOutBuffer     buffers[kQorSoundOutBufferCount];
  T_Qor_SoundOutFill fnFill;
  T_Qor_UInt32       nextLength;  // bytes of the next buffer to queue
};

namespace {

void OnOpened(T_Qor_SoundOut hOut) {
  Qor_WaveDriver* pDriver = &hOut->driver;
  if (pDriver->stopRequested || !Qor_WaveQueueAll(pDriver, hOut->nextLength, "SoundOutAddBuffer")) {
    Qor_WaveFailOpen(pDriver);
    return;
  }
  // The reset hands every buffer back as done; the done events then find
  // the driver running and fill them with real audio.
  T_Qor_UInt32 error = Env_AudioReset(pDriver->pDevice);
  if (error == e_Env_AudioError_None) error = Env_AudioRestart(pDriver->pDevice);
  if (error != e_Env_AudioError_None) {
    Qor_WaveError(pDriver, error, "SoundOutProc");
    pDriver->running = 0;
    Env_AudioReset(pDriver->pDevice);
    Qor_WaveReportState(pDriver, 0, 2);
    return;
  }
  pDriver->running = 1;
  Qor_WaveReportState(pDriver, 1, 0);
}

void RefillAndQueue(T_Qor_SoundOut hOut, T_Qor_UInt32 index) {
  Qor_WaveDriver* pDriver = &hOut->driver;
  T_Qor_UInt32 produced = 0;
  const T_Qor_Int32 more =
      hOut->fnFill != nullptr &&
      hOut->fnFill(pDriver->pUser, hOut->buffers[index].samples, kQorSoundOutFillBytes, &produced);
  if (!more) {
    pDriver->running = 0;
    pDriver->endReason = 1;
    return;
  }
  hOut->nextLength = produced > kQorSoundOutBufferBytes ? kQorSoundOutBufferBytes : produced;
  if (!Qor_WaveAddBuffer(pDriver, index, hOut->nextLength, "SoundOutAddBuffer")) {
    pDriver->running = 0;
    pDriver->endReason = 2;
  }
}

void OnDone(T_Qor_SoundOut hOut, Env_AudioBuffer* pHeader) {
  Qor_WaveDriver* pDriver = &hOut->driver;
  if (pDriver->pDevice == nullptr || !Qor_WaveUnprepare(pDriver, pHeader, "SoundOutProc")) return;
  if (pDriver->running) RefillAndQueue(hOut, static_cast<T_Qor_UInt32>(pHeader->user));
  if (!pDriver->running) Qor_WaveDrain(pDriver, "SoundOutProc");
}

// SoundOutProc: one device event, on the output task.
void SoundOutProc(Qor_WaveDriver* pDriver, T_Qor_UInt32 eventCode, Env_AudioBuffer* pHeader) {
  T_Qor_SoundOut hOut = reinterpret_cast<T_Qor_SoundOut>(pDriver);
  switch (eventCode) {
    case kEventOpened: OnOpened(hOut); break;
    case kEventDone: OnDone(hOut, pHeader); break;
    case kEventClosed: Qor_WaveClosed(pDriver); break;
    default: break;
  }
}

}  // namespace

T_Qor_Status SoundOutCreate(T_Qor_CodecEngine hEngine, T_Qor_SoundOut* phSoundOut) {
  if (hEngine == nullptr || phSoundOut == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_SoundOut hOut = nullptr;
  const T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SoundOutRecord), &hOut);
  if (Qor_IsFailure(status)) return status;
  hOut->driver.direction = e_Env_Audio_Output;
  hOut->driver.eventBase = kEventOpened;
  hOut->driver.hEngine = hEngine;
  hOut->driver.fnEvent = SoundOutProc;
  for (T_Qor_UInt32 i = 0; i < kQorSoundOutBufferCount; ++i) {
    hOut->buffers[i].header.data = reinterpret_cast<T_Qor_UInt8*>(hOut->buffers[i].samples);
    hOut->driver.headers[i] = &hOut->buffers[i].header;
  }
  *phSoundOut = hOut;
  return e_Qor_Status_Success;
}

T_Qor_Int32 SoundOutStart(T_Qor_SoundOut hSoundOut, T_Qor_SoundOutFill fnFill,
                          T_Qor_SoundOutState fnState, void* pUser, T_Qor_UInt32 sampleRate) {
  if (hSoundOut == nullptr || fnFill == nullptr || fnState == nullptr) return 0;
  Qor_WaveDriver* pDriver = &hSoundOut->driver;
  if (pDriver->running) return 1;
  if (pDriver->pDevice != nullptr) return 0;  // still draining its last run
  pDriver->fnState = fnState;
  pDriver->pUser = pUser;
  hSoundOut->fnFill = fnFill;
  return Qor_WaveOpen(pDriver, sampleRate, "SoundOutStart");
}

T_Qor_Int32 SoundOutStop(T_Qor_SoundOut hSoundOut) {
  return hSoundOut == nullptr ? 0 : Qor_WaveStop(&hSoundOut->driver);
}

void SoundOutRelease(T_Qor_SoundOut hSoundOut) {
  if (hSoundOut == nullptr) return;
  hSoundOut->fnFill = nullptr;
  Qor_WaveRelease(&hSoundOut->driver);
}

void SoundOutSetVolume(T_Qor_SoundOut hSoundOut, T_Qor_UInt32 percent) {
  if (hSoundOut == nullptr || hSoundOut->driver.pDevice == nullptr) return;
  const T_Qor_UInt32 level = (percent > 100 ? 100 : percent) * 65535u / 100u;
  const T_Qor_UInt32 error = Env_AudioSetVolume(hSoundOut->driver.pDevice, level | level << 16);
  if (error != e_Env_AudioError_None) Qor_WaveError(&hSoundOut->driver, error, "SoundOutSetVolume");
}
