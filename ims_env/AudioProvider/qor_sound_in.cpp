// The wave-in driver: eight large buffers stay queued on the input device;
// each full one is faded when muted, cut into codec frames and handed over
// at about the pace at which it was spoken.
#include "qor_sound_in.h"

#include <algorithm>

#include "qor_datetime.h"
#include "qor_memory.h"
#include "qor_status.h"
#include "qor_wave_driver.h"

namespace {

constexpr T_Qor_UInt32 kEventOpened = 5633;
constexpr T_Qor_UInt32 kEventDone = 5634;
constexpr T_Qor_UInt32 kEventClosed = 5635;
constexpr T_Qor_UInt32 kMaxShift = 14;
constexpr T_Qor_UInt32 kShiftStep = 2;

struct SoundInBuffer {
  Env_AudioBuffer header;
  T_Qor_Int16     samples[kQorSoundInBufferBytes / 2];
  T_Qor_UInt32    tsHigh;  // media reference time at which the device reported it full
  T_Qor_UInt32    tsLow;
};

}  // namespace

struct T_Qor_SoundInRecord {
  Qor_WaveDriver     driver;  // first: the shared code frees the context through it
  SoundInBuffer      buffers[kQorSoundInBufferCount];
  T_Qor_SoundInFrame fnFrame;
  volatile T_Qor_UInt32 mute;  // written by the caller's thread, read once per buffer
  T_Qor_UInt32       shift;    // current attenuation, 0 to 14 in steps of 2
  T_Qor_UInt32       samplesPerFrame;
  T_Qor_UInt32       bytesPerFrame;
  T_Qor_UInt32       frameMs;
};

namespace {

// On the device's thread: the buffer's own entry takes the time it filled.
void StampBuffer(Qor_WaveDriver* pDriver, Env_AudioBuffer* pHeader) {
  SoundInBuffer& buffer = reinterpret_cast<T_Qor_SoundIn>(pDriver)->buffers[pHeader->user];
  const T_Qor_Status status = Qor_DatetimeMediaReferenceTime64Bits(&buffer.tsHigh, &buffer.tsLow);
  if (Qor_IsFailure(status))
    Qor_ReportWarning(__FILE__, __LINE__, "Warning", status,
                      "Qor_DatetimeMediaReferenceTime64Bits( &((hSoundIn->pcmBuffers[lpWaveHdr->dwUser].iTsHigh)), "
                      "&((hSoundIn->pcmBuffers[lpWaveHdr->dwUser].iTsLow)))");
}

void OnOpened(T_Qor_SoundIn hIn) {
  Qor_WaveDriver* pDriver = &hIn->driver;
  if (pDriver->stopRequested || !Qor_WaveQueueAll(pDriver, kQorSoundInBufferBytes, "SoundInAddBuffer")) {
    Qor_WaveFailOpen(pDriver);
    return;
  }
  const T_Qor_UInt32 error = Env_AudioStart(pDriver->pDevice);
  if (error != e_Env_AudioError_None) {
    Qor_WaveError(pDriver, error, "SoundInProc");
    pDriver->running = 0;
    Env_AudioReset(pDriver->pDevice);
    Qor_WaveReportState(pDriver, 0, 2);
    return;
  }
  pDriver->running = 1;
  Qor_WaveReportState(pDriver, 1, 0);
}

// Soft mute: 12 dB quieter per buffer down to -84 dB, and back at the same
// pace; a flag other than exactly 1 counts as not muted.
void ApplyMute(T_Qor_SoundIn hIn, SoundInBuffer& buffer) {
  if (hIn->mute == 1) {
    if (hIn->shift < kMaxShift) hIn->shift += kShiftStep;
  } else if (hIn->shift > 0) {
    hIn->shift -= kShiftStep;
  }
  if (hIn->shift == 0) return;
  const T_Qor_UInt32 count = buffer.header.recorded / 2;
  for (T_Qor_UInt32 i = 0; i < count; ++i)
    buffer.samples[i] = static_cast<T_Qor_Int16>(buffer.samples[i] >> hIn->shift);
}

T_Qor_UInt64 NowMs() {
  T_Qor_UInt64 now = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&now);
  return now;
}

// Hands the buffer's frames over one by one, sleeping between them so that
// the burst of a whole buffer leaves at about the rate it was spoken.
void HandOverFrames(T_Qor_SoundIn hIn, SoundInBuffer& buffer) {
  Qor_WaveDriver* pDriver = &hIn->driver;
  const T_Qor_UInt32 recorded = buffer.header.recorded;
  T_Qor_UInt32 framesLeft = recorded / hIn->bytesPerFrame;
  const T_Qor_UInt32 budget = recorded / 16;  // the buffer's ms at 8000 samples per second
  const T_Qor_UInt32 longestSleep = hIn->frameMs == 10 ? 10 : 20;
  const T_Qor_UInt64 start = NowMs();
  T_Qor_UInt32 lag = 0;
  for (T_Qor_UInt32 offset = 0; framesLeft > 0 && offset + hIn->bytesPerFrame <= recorded;) {
    const T_Qor_UInt64 before = NowMs();
    const T_Qor_Int16* pFrame = buffer.samples + offset / 2;
    if (hIn->fnFrame == nullptr ||
        hIn->fnFrame(pDriver->pUser, pFrame, hIn->bytesPerFrame, buffer.tsHigh, buffer.tsLow) == 0) {
      pDriver->running = 0;
      pDriver->endReason = 1;
      return;
    }
    offset += hIn->bytesPerFrame;
    buffer.tsLow += hIn->frameMs;
    const T_Qor_UInt64 after = NowMs();
    if (--framesLeft == 0) return;
    lag += after > start ? static_cast<T_Qor_UInt32>(after - start) : 1;
    const T_Qor_UInt32 spent = static_cast<T_Qor_UInt32>(after - before);
    const T_Qor_UInt32 allowance = lag <= budget ? (budget - lag) / framesLeft : UINT32_MAX;
    Qor_Sleep(allowance > spent ? std::min(allowance - spent, longestSleep) : 0);
  }
}

void OnDone(T_Qor_SoundIn hIn, Env_AudioBuffer* pHeader) {
  Qor_WaveDriver* pDriver = &hIn->driver;
  if (pDriver->pDevice == nullptr || !Qor_WaveUnprepare(pDriver, pHeader, "SoundInProc")) return;
  if (!pDriver->running) {
    Qor_WaveDrain(pDriver, "SoundInProc");
    return;
  }
  const T_Qor_UInt32 index = static_cast<T_Qor_UInt32>(pHeader->user);
  SoundInBuffer& buffer = hIn->buffers[index];
  if (pHeader->recorded >= hIn->bytesPerFrame) {
    ApplyMute(hIn, buffer);
    HandOverFrames(hIn, buffer);
  }
  if (pDriver->running && !Qor_WaveAddBuffer(pDriver, index, kQorSoundInBufferBytes, "SoundInAddBuffer")) {
    pDriver->running = 0;
    pDriver->endReason = 2;
  }
}

// SoundInProc: one device event, on the input task.
void SoundInProc(Qor_WaveDriver* pDriver, T_Qor_UInt32 eventCode, Env_AudioBuffer* pHeader) {
  T_Qor_SoundIn hIn = reinterpret_cast<T_Qor_SoundIn>(pDriver);
  switch (eventCode) {
    case kEventOpened: OnOpened(hIn); break;
    case kEventDone: OnDone(hIn, pHeader); break;
    case kEventClosed: Qor_WaveClosed(pDriver); break;
    default: break;
  }
}

}  // namespace

T_Qor_Status SoundInCreate(T_Qor_CodecEngine hEngine, T_Qor_SoundIn* phSoundIn) {
  if (hEngine == nullptr || phSoundIn == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_SoundIn hIn = nullptr;
  const T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SoundInRecord), &hIn);
  if (Qor_IsFailure(status)) return status;
  hIn->driver.direction = e_Env_Audio_Input;
  hIn->driver.eventBase = kEventOpened;
  hIn->driver.hEngine = hEngine;
  hIn->driver.fnEvent = SoundInProc;
  hIn->driver.fnStamp = StampBuffer;
  for (T_Qor_UInt32 i = 0; i < kQorSoundInBufferCount; ++i) {
    hIn->buffers[i].header.data = reinterpret_cast<T_Qor_UInt8*>(hIn->buffers[i].samples);
    hIn->driver.headers[i] = &hIn->buffers[i].header;
  }
  *phSoundIn = hIn;
  return e_Qor_Status_Success;
}

T_Qor_Int32 SoundInStart(T_Qor_SoundIn hSoundIn, T_Qor_SoundInFrame fnFrame,
                         T_Qor_SoundInState fnState, void* pUser, T_Qor_UInt32 frameMs,
                         T_Qor_UInt32 sampleRate) {
  if (hSoundIn == nullptr || fnFrame == nullptr || fnState == nullptr) return 0;
  Qor_WaveDriver* pDriver = &hSoundIn->driver;
  if (pDriver->running) return 1;
  if (pDriver->pDevice != nullptr) return 0;  // still draining its last run
  const T_Qor_UInt32 samplesPerFrame = frameMs * sampleRate / 1000;
  if (samplesPerFrame == 0 || 2 * samplesPerFrame > kQorSoundInBufferBytes) return 0;
  SoundInSetFrame(hSoundIn, frameMs, samplesPerFrame);
  pDriver->fnState = fnState;
  pDriver->pUser = pUser;
  hSoundIn->fnFrame = fnFrame;
  return Qor_WaveOpen(pDriver, sampleRate, "SoundInStart");
}

T_Qor_Int32 SoundInStop(T_Qor_SoundIn hSoundIn) {
  return hSoundIn == nullptr ? 0 : Qor_WaveStop(&hSoundIn->driver);
}

void SoundInRelease(T_Qor_SoundIn hSoundIn) {
  if (hSoundIn == nullptr) return;
  hSoundIn->fnFrame = nullptr;
  Qor_WaveRelease(&hSoundIn->driver);
}

// A frame of no samples, or of more than one buffer, would never be handed
// over (or be cut wrongly): such a size is refused and the old one kept.
T_Qor_Int32 SoundInSetFrame(T_Qor_SoundIn hSoundIn, T_Qor_UInt32 frameMs,
                            T_Qor_UInt32 samplesPerFrame) {
  if (hSoundIn == nullptr) return 0;
  if (samplesPerFrame == 0 || 2 * samplesPerFrame > kQorSoundInBufferBytes) return 1;
  hSoundIn->frameMs = frameMs;
  hSoundIn->samplesPerFrame = samplesPerFrame;
  hSoundIn->bytesPerFrame = 2 * samplesPerFrame;
  return 1;
}

T_Qor_SoundIn SoundInSetMute(T_Qor_SoundIn hSoundIn, T_Qor_UInt32 mute) {
  if (hSoundIn != nullptr) hSoundIn->mute = mute;
  return hSoundIn;
}
