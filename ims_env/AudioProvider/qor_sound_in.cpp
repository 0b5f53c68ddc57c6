// The wave-in driver: eight buffers of one codec frame each stay queued on
// the input device; each full one is faded when muted and handed over as
// soon as the device reports it. A buffer of many frames would hold the
// first of them back for the whole buffer's time before the call hears any.
#include "qor_sound_in.h"

#include <atomic>
#include <cstring>

#include "qor_datetime.h"
#include "qor_memory.h"
#include "qor_status.h"
#include "qor_wave_driver.h"

namespace {

constexpr T_Qor_UInt32 kMaxShift = 14;
constexpr T_Qor_UInt32 kShiftStep = 2;
constexpr T_Qor_UInt32 kLostAfterFrames = 3;  // a stamp this far ahead: the device lost buffers

struct SoundInBuffer {
  Env_AudioBuffer header;
  T_Qor_Int16* samples;  // its room in the record's sample store
  T_Qor_UInt32 tsHigh;   // media reference time at which the device reported it full
  T_Qor_UInt32 tsLow;
};

}  // namespace

struct T_Qor_SoundInRecord {
  Qor_WaveDriver driver;  // first: the shared code frees the context through it
  SoundInBuffer buffers[kQorSoundInBufferCount];
  std::atomic<T_Qor_UInt32> mute;  // written by the caller's thread, read once per buffer
  T_Qor_UInt32 shift;              // current attenuation, 0 to 14 in steps of 2
  T_Qor_UInt32 samplesPerFrame;
  T_Qor_UInt32 bytesPerFrame;
  T_Qor_UInt32 frameMs;
  T_Qor_UInt32 sampleRate;  // of the open device
  T_Qor_UInt64 nextMs;      // media time of the next frame; 0 before the first
  // Last, and left as the heap gave it (80 KiB a call): the device writes
  // each buffer before its recorded bytes are read.
  T_Qor_Int16 sampleStore[kQorSoundInBufferCount][kQorSoundInBufferBytes / 2];
};

namespace {

// On the device's thread: the buffer's own entry takes the time it filled.
void StampBuffer(Qor_WaveDriver* pDriver, Env_AudioBuffer* pHeader) {
  SoundInBuffer& buffer = reinterpret_cast<T_Qor_SoundIn>(pDriver)->buffers[pHeader->user];
  const T_Qor_Status status = Qor_DatetimeMediaReferenceTime64Bits(&buffer.tsHigh, &buffer.tsLow);
  if (Qor_IsFailure(status))
    Qor_ReportWarning(__FILE__, __LINE__, "Warning", status,
                      "Qor_DatetimeMediaReferenceTime64Bits( "
                      "&((hSoundIn->pcmBuffers[lpWaveHdr->dwUser].iTsHigh)), "
                      "&((hSoundIn->pcmBuffers[lpWaveHdr->dwUser].iTsLow)))");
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

// The media time of a buffer's first frame: the frames run on from the last
// one, frame after frame, as the samples do; the media clock ticks coarser
// than a frame and its stamp would repeat or skip times. Only a stamp well
// ahead (buffers the device lost) moves the frames' time on.
T_Qor_UInt64 FirstFrameMs(T_Qor_SoundIn hIn, const SoundInBuffer& buffer) {
  const T_Qor_UInt64 stampMs = (static_cast<T_Qor_UInt64>(buffer.tsHigh) << 32) | buffer.tsLow;
  const T_Qor_UInt64 gapMs = kLostAfterFrames * hIn->frameMs;
  if (hIn->nextMs == 0 || stampMs > hIn->nextMs + gapMs) return stampMs;
  return hIn->nextMs;
}

// Hands the recorded frames over in order from the first one's time (one
// frame, unless the frame size changed since the buffer was queued).
void HandOverFrames(T_Qor_SoundIn hIn, const T_Qor_Int16* pSamples, T_Qor_UInt32 recorded,
                    T_Qor_UInt64 frameMs) {
  Qor_WaveDriver* pDriver = &hIn->driver;
  const T_Qor_UInt32 frames = recorded / hIn->bytesPerFrame;
  const auto fnFrame = reinterpret_cast<T_Qor_SoundInFrame>(pDriver->fnData);
  for (T_Qor_UInt32 frame = 0; frame < frames; ++frame, frameMs += hIn->frameMs) {
    const T_Qor_Int16* pFrame = pSamples + frame * hIn->samplesPerFrame;
    if (fnFrame == nullptr ||
        fnFrame(pDriver->pUser, pFrame, hIn->bytesPerFrame, static_cast<T_Qor_UInt32>(frameMs >> 32),
                static_cast<T_Qor_UInt32>(frameMs)) == 0) {
      pDriver->running = 0;
      pDriver->endReason = 1;
      return;
    }
  }
  hIn->nextMs = frameMs;
}

// A full buffer while recording: faded, handed over and queued again.
void HandOverAndQueue(Qor_WaveDriver* pDriver, Env_AudioBuffer* pHeader) {
  T_Qor_SoundIn hIn = reinterpret_cast<T_Qor_SoundIn>(pDriver);
  const T_Qor_UInt32 index = static_cast<T_Qor_UInt32>(pHeader->user);
  SoundInBuffer& buffer = hIn->buffers[index];
  if (pHeader->recorded >= hIn->bytesPerFrame) {
    ApplyMute(hIn, buffer);
    HandOverFrames(hIn, buffer.samples, pHeader->recorded, FirstFrameMs(hIn, buffer));
  }
  if (pDriver->running && !Qor_WaveAddBuffer(pDriver, index)) {
    pDriver->running = 0;
    pDriver->endReason = 2;
  }
}

constexpr Qor_WaveKind kSoundIn = {e_Env_Audio_Input,  5633,          "SoundInStart",
                                   "SoundInAddBuffer", "SoundInProc", Env_AudioStart,
                                   HandOverAndQueue,   StampBuffer};

}  // namespace

T_Qor_Status SoundInCreate(T_Qor_CodecEngine hEngine, T_Qor_SoundIn* phSoundIn) {
  if (hEngine == nullptr || phSoundIn == nullptr) return e_Qor_Status_NullPointer;
  void* pBlock = nullptr;
  const T_Qor_Status status = Qor_AllocUncleared(sizeof(T_Qor_SoundInRecord), &pBlock);
  if (Qor_IsFailure(status)) return status;
  T_Qor_SoundIn hIn = static_cast<T_Qor_SoundIn>(pBlock);
  // Everything before the sample store starts cleared, as a new record does.
  std::memset(pBlock, 0,
              static_cast<size_t>(reinterpret_cast<char*>(hIn->sampleStore) -
                                  static_cast<char*>(pBlock)));
  for (T_Qor_UInt32 i = 0; i < kQorSoundInBufferCount; ++i)
    hIn->buffers[i].samples = hIn->sampleStore[i];
  Qor_WaveInit(&hIn->driver, hEngine, &kSoundIn, kQorSoundInBufferBytes, hIn->buffers);
  *phSoundIn = hIn;
  return e_Qor_Status_Success;
}

T_Qor_Int32 SoundInStart(T_Qor_SoundIn hSoundIn, T_Qor_SoundInFrame fnFrame,
                         T_Qor_SoundInState fnState, void* pUser, T_Qor_UInt32 frameMs,
                         T_Qor_UInt32 sampleRate) {
  if (hSoundIn == nullptr) return 0;
  if (hSoundIn->driver.running) return 1;
  const T_Qor_UInt32 samplesPerFrame = frameMs * sampleRate / 1000;
  if (samplesPerFrame == 0 || 2 * samplesPerFrame > kQorSoundInBufferBytes) return 0;
  // The device's events run on this same task after this call, so the
  // frame size is in place before the first buffer arrives.
  if (!Qor_WaveStart(&hSoundIn->driver, reinterpret_cast<Qor_WaveFunction>(fnFrame), fnState, pUser,
                     sampleRate))
    return 0;
  SoundInSetFrame(hSoundIn, frameMs, samplesPerFrame);
  hSoundIn->sampleRate = sampleRate;
  hSoundIn->nextMs = 0;
  return 1;
}

T_Qor_Int32 SoundInStop(T_Qor_SoundIn hSoundIn) {
  return hSoundIn == nullptr ? 0 : Qor_WaveStop(&hSoundIn->driver);
}

void SoundInRelease(T_Qor_SoundIn hSoundIn) {
  if (hSoundIn != nullptr) Qor_WaveRelease(&hSoundIn->driver);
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
  hSoundIn->driver.queueLength = hSoundIn->bytesPerFrame;  // from the next buffer queued on
  return 1;
}

// The call's stream need not wait a whole packet for the microphone's first
// frames before it begins: the time before them goes as silence now, and
// the device's frames run on from its end, so the packets keep their pace.
void SoundInLeadIn(T_Qor_SoundIn hSoundIn, T_Qor_UInt32 frames) {
  static const T_Qor_Int16 kSilence[kQorSoundInBufferBytes / 2] = {};
  if (hSoundIn == nullptr || !hSoundIn->driver.running || hSoundIn->nextMs != 0) return;
  T_Qor_UInt32 high = 0, low = 0;
  if (Qor_IsFailure(Qor_DatetimeMediaReferenceTime64Bits(&high, &low))) return;
  const T_Qor_UInt32 fit = kQorSoundInBufferBytes / hSoundIn->bytesPerFrame;
  HandOverFrames(hSoundIn, kSilence, (frames < fit ? frames : fit) * hSoundIn->bytesPerFrame,
                 (static_cast<T_Qor_UInt64>(high) << 32) | low);
}

T_Qor_SoundIn SoundInSetMute(T_Qor_SoundIn hSoundIn, T_Qor_UInt32 mute) {
  if (hSoundIn != nullptr) hSoundIn->mute = mute;
  return hSoundIn;
}
