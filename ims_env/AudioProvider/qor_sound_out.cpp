// The wave-out driver: two buffers stay queued on the output device and
// each is refilled through the stream's fill operation when it comes back.
// A buffer asks for one device period at the device's rate: what is queued
// is what the listener waits for, 10 to 20 ms. One buffer plays while the
// other waits, so a refill has a whole period to come before the device
// runs dry.
#include "qor_sound_out.h"

#include "qor_memory.h"
#include "qor_wave_driver.h"

namespace {

struct SoundOutBuffer {
  Env_AudioBuffer header;
  T_Qor_Int16 samples[kQorSoundOutBufferBytes / 2];
};

}  // namespace

struct T_Qor_SoundOutRecord {
  Qor_WaveDriver driver;  // first: the shared code frees the context through it
  SoundOutBuffer buffers[kQorSoundOutBufferCount];
  T_Qor_UInt32 fillBytes;   // one frame period at the open device's rate
  T_Qor_UInt32 sampleRate;  // of the open device
};

namespace {

// The reset hands every queued (still empty) buffer back as done; the done
// events then find the driver running and fill them with real audio.
T_Qor_UInt32 BeginPlaying(Env_AudioDevice* pDevice) {
  const T_Qor_UInt32 error = Env_AudioReset(pDevice);
  return error != e_Env_AudioError_None ? error : Env_AudioRestart(pDevice);
}

// The audio the device holds ahead of a buffer queued now. A device that
// moves several buffers a chunk hands them back together: the first one
// refilled plays at once, the next behind it, though both are asked for at
// one instant.
T_Qor_UInt32 AheadMs(T_Qor_SoundOut hOut) {
  const T_Qor_UInt64 bytes = Env_AudioQueuedBytes(hOut->driver.pDevice);
  return static_cast<T_Qor_UInt32>(bytes * 1000 / 2 / hOut->sampleRate);
}

void RefillAndQueue(Qor_WaveDriver* pDriver, Env_AudioBuffer* pHeader) {
  T_Qor_SoundOut hOut = reinterpret_cast<T_Qor_SoundOut>(pDriver);
  const T_Qor_UInt32 index = static_cast<T_Qor_UInt32>(pHeader->user);
  const auto fnFill = reinterpret_cast<T_Qor_SoundOutFill>(pDriver->fnData);
  T_Qor_UInt32 produced = 0;
  if (fnFill == nullptr || !fnFill(pDriver->pUser, AheadMs(hOut), hOut->buffers[index].samples,
                                   hOut->fillBytes, &produced)) {
    pDriver->running = 0;
    pDriver->endReason = 1;
    return;
  }
  pDriver->queueLength = produced > kQorSoundOutBufferBytes ? kQorSoundOutBufferBytes : produced;
  if (!Qor_WaveAddBuffer(pDriver, index)) {
    pDriver->running = 0;
    pDriver->endReason = 2;
  }
}

constexpr Qor_WaveKind kSoundOut = {e_Env_Audio_Output,  5889,           "SoundOutStart",
                                    "SoundOutAddBuffer", "SoundOutProc", BeginPlaying,
                                    RefillAndQueue,      nullptr};

}  // namespace

T_Qor_Status SoundOutCreate(T_Qor_CodecEngine hEngine, T_Qor_SoundOut* phSoundOut) {
  if (hEngine == nullptr || phSoundOut == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_SoundOut hOut = nullptr;
  const T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SoundOutRecord), &hOut);
  if (Qor_IsFailure(status)) return status;
  Qor_WaveInit(&hOut->driver, hEngine, &kSoundOut, 0, hOut->buffers);
  *phSoundOut = hOut;
  return e_Qor_Status_Success;
}

T_Qor_Int32 SoundOutStart(T_Qor_SoundOut hSoundOut, T_Qor_SoundOutFill fnFill,
                          T_Qor_SoundOutState fnState, void* pUser, T_Qor_UInt32 sampleRate) {
  if (hSoundOut == nullptr) return 0;
  if (hSoundOut->driver.running) return 1;
  const T_Qor_UInt32 fillBytes = 2 * sampleRate * kQorSoundOutFillMs / 1000;
  hSoundOut->fillBytes = fillBytes > kQorSoundOutBufferBytes ? kQorSoundOutBufferBytes : fillBytes;
  hSoundOut->sampleRate = sampleRate;
  return Qor_WaveStart(&hSoundOut->driver, reinterpret_cast<Qor_WaveFunction>(fnFill), fnState,
                       pUser, sampleRate);
}

T_Qor_Int32 SoundOutStop(T_Qor_SoundOut hSoundOut) {
  return hSoundOut == nullptr ? 0 : Qor_WaveStop(&hSoundOut->driver);
}

void SoundOutRelease(T_Qor_SoundOut hSoundOut) {
  if (hSoundOut != nullptr) Qor_WaveRelease(&hSoundOut->driver);
}

void SoundOutSetVolume(T_Qor_SoundOut hSoundOut, T_Qor_UInt32 percent) {
  if (hSoundOut == nullptr || hSoundOut->driver.pDevice == nullptr) return;
  const T_Qor_UInt32 level = (percent > 100 ? 100 : percent) * 65535u / 100u;
  const T_Qor_UInt32 error = Env_AudioSetVolume(hSoundOut->driver.pDevice, level | level << 16);
  if (error != e_Env_AudioError_None) Qor_WaveError(&hSoundOut->driver, error, "SoundOutSetVolume");
}
