// The device core: one worker thread per open device moves audio between
// the queued buffers and the host stream (or the null device's clock) in
// chunks of up to 20 ms, a call's packet time, each across as many queued
// buffers as it reaches: the worker wakes once a chunk, and hands back
// every buffer the chunk finished at once (a call's two 10 ms output
// buffers, or its frames of one packet). A reset or close never waits
// longer than one chunk. Buffers are copied through a scratch chunk under
// the device lock: once a buffer is handed back, the worker never touches
// it again.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "env_audio_backend.h"
#include "env_audio_device.h"
#include "env_clock.h"
#include "env_sync.h"
#include "env_thread.h"

namespace {

constexpr uint32_t kChunksPerSecond = 50;
constexpr uint32_t kJoinTimeoutMs = 2000;
constexpr uint64_t kIdleWaitNs = 100000000u;
// A null device that fell this far behind while working restarts its clock
// instead of rushing to catch up.
constexpr uint64_t kMaxLagNs = 200000000u;
// The null device's pace starts with its first chunk: after the open, and
// again once recording begins.
constexpr uint64_t kClockStopped = 0;

std::atomic<e_Env_AudioBackend> g_backend{e_Env_AudioBackend_Auto};
std::atomic<e_Env_AudioCarrier> g_carrier{e_Env_AudioCarrier_Unknown};
// The carrier last told on the standard error: the first fall back to the
// null device, then each change between it and a card.
std::atomic<e_Env_AudioCarrier> g_told{e_Env_AudioCarrier_Unknown};
Env_StaticMutex g_tapMutex;
Env_AudioNullTap g_tap{};

struct ErrorRow {
  uint32_t code;
  const char* text;
};
constexpr ErrorRow kErrorTexts[] = {
    {e_Env_AudioError_None, "The operation succeeded."},
    {e_Env_AudioError_Host, "The sound host reported an error."},
    {e_Env_AudioError_NoDevice, "No sound device could be opened."},
    {e_Env_AudioError_NoMemory, "Not enough memory for the sound device."},
    {e_Env_AudioError_BadArgument, "An argument of the sound operation is invalid."},
    {e_Env_AudioError_StillPlaying, "Buffers are still queued on the sound device."},
    {e_Env_AudioError_NotPrepared, "The buffer was not prepared."},
};

// The carrier of the device opened last. A host without sound (no card, no
// sound server) would otherwise find out only by hearing nothing, and a
// line at every open would fill the log: a fall back and each change after
// it are told once. error: why no card opened (none when the null backend
// was chosen, which is no fall back).
void NoteCarrier(e_Env_AudioCarrier carrier, uint32_t error) {
  g_carrier.store(carrier);
  if (carrier == e_Env_AudioCarrier_Null && error != e_Env_AudioError_None &&
      g_told.exchange(e_Env_AudioCarrier_Null) != e_Env_AudioCarrier_Null) {
    char text[128];
    Env_AudioErrorText(error, text, sizeof text);
    std::fprintf(stderr, "Sound: no sound device opens (%s); calls carry silence.\n", text);
  }
  e_Env_AudioCarrier told = e_Env_AudioCarrier_Null;
  if (carrier == e_Env_AudioCarrier_Card &&
      g_told.compare_exchange_strong(told, e_Env_AudioCarrier_Card)) {
    std::fprintf(stderr, "Sound: a sound device opens again.\n");
  }
}

}  // namespace

struct Env_AudioDevice {
  e_Env_AudioDirection direction;
  Env_AudioFormat format;
  Env_AudioCallback callback;
  void* pInstance;
  Env_AudioHostStream* pHost;  // null: the null device
  Env_Mutex* pMutex;
  Env_Condition* pWake;
  std::deque<Env_AudioBuffer*> queue;
  uint32_t position;  // bytes of the front buffer moved so far
  bool recording;
  bool closing;
  uint64_t resets;  // counted, so that a transfer under way knows its buffers went back
  bool orphaned;    // the closer gave up waiting: the worker frees
  uint32_t volume;
  uint64_t deadlineNs;  // the null device's real-time pace, monotonic; kClockStopped: not begun
  std::vector<uint8_t> chunk;
  std::vector<Env_AudioBuffer*> finished;  // of the last chunk, handed back in order
  Env_Thread* pThread;
};

namespace {

uint32_t BytesPerFrame(const Env_AudioFormat& format) {
  return format.channels * (format.bitsPerSample / 8u);
}

void Emit(Env_AudioDevice* pDevice, e_Env_AudioEvent event, Env_AudioBuffer* pBuffer) {
  if (pDevice->callback != nullptr) pDevice->callback(pDevice, event, pDevice->pInstance, pBuffer);
}

// A host input reads on while no buffer is queued, as its stream would
// overflow otherwise; the null device's microphone waits for a buffer
// instead, as a capture keeps its samples until they are read: a wave
// driver slow to queue its buffers again under load loses none of them.
bool HasWork(const Env_AudioDevice* pDevice) {
  if (pDevice->direction == e_Env_Audio_Input)
    return pDevice->recording && (pDevice->pHost != nullptr || !pDevice->queue.empty());
  return !pDevice->queue.empty();
}

// The bytes the next chunk moves: up to a chunk, as far as the queued
// buffers reach (what is left of them to play, or their room to record).
// A host input with nothing queued reads a chunk all the same, and drops it.
size_t NextChunkBytes(const Env_AudioDevice* pDevice) {
  if (pDevice->queue.empty()) return pDevice->chunk.size();
  size_t bytes = 0, position = pDevice->position;
  for (const Env_AudioBuffer* pBuffer : pDevice->queue) {
    bytes += pBuffer->length - position;
    position = 0;
    if (bytes >= pDevice->chunk.size()) return pDevice->chunk.size();
  }
  return bytes;
}

// Output: the next bytes of the queued buffers, with the volume applied.
void TakeOutputChunk(Env_AudioDevice* pDevice, size_t bytes) {
  size_t taken = 0, position = pDevice->position;
  for (auto it = pDevice->queue.begin(); it != pDevice->queue.end() && taken < bytes; ++it) {
    const size_t piece = std::min<size_t>(bytes - taken, (*it)->length - position);
    std::memcpy(pDevice->chunk.data() + taken, (*it)->data + position, piece);
    taken += piece;
    position = 0;
  }
  if (pDevice->format.bitsPerSample == 16 && pDevice->volume != 0xFFFFu) {
    int16_t* pSamples = reinterpret_cast<int16_t*>(pDevice->chunk.data());
    for (size_t i = 0; i < bytes / 2; ++i)
      pSamples[i] =
          static_cast<int16_t>(pSamples[i] * static_cast<int32_t>(pDevice->volume) / 0xFFFF);
  }
}

// Waits under the device lock until the deadline or until the device closes.
void WaitUntilClosingOr(Env_AudioDevice* pDevice, uint64_t deadlineNs) {
  while (!pDevice->closing && Env_ConditionWaitUntil(pDevice->pWake, pDevice->pMutex, deadlineNs)) {
  }
}

// Paces the null device and feeds or drains its test tap. The tap runs
// unlocked, as a host stream's transfer does: a reset or a queued buffer
// never waits for the chunk in hand.
void NullTransfer(Env_AudioDevice* pDevice, Env_MutexGuard& lock, size_t bytes) {
  // The time between an input's open and its start is not owed: a device
  // that rushed through it would read a burst of microphone chunks before
  // the wave driver could queue buffers for them.
  const uint64_t now = Env_ClockMonotonicNs();
  if (pDevice->deadlineNs == kClockStopped || pDevice->deadlineNs + kMaxLagNs < now)
    pDevice->deadlineNs = now;
  pDevice->deadlineNs +=
      1000000000ull * bytes / BytesPerFrame(pDevice->format) / pDevice->format.sampleRate;
  WaitUntilClosingOr(pDevice, pDevice->deadlineNs);
  Env_AudioNullTap tap;
  {
    Env_MutexGuard tapLock(g_tapMutex.Get());
    tap = g_tap;
  }
  if (pDevice->format.bitsPerSample != 16) return;
  int16_t* pSamples = reinterpret_cast<int16_t*>(pDevice->chunk.data());
  lock.Unlock();
  if (pDevice->direction == e_Env_Audio_Output) {
    if (tap.fnSink != nullptr) tap.fnSink(tap.pUser, pSamples, bytes / 2);
  } else if (tap.fnSource != nullptr) {
    tap.fnSource(tap.pUser, pSamples, bytes / 2);
  }
  lock.Lock();
}

uint32_t Transfer(Env_AudioDevice* pDevice, Env_MutexGuard& lock, size_t bytes) {
  if (pDevice->pHost == nullptr) {
    NullTransfer(pDevice, lock, bytes);
    return e_Env_AudioError_None;
  }
  lock.Unlock();
  const uint32_t error = Env_AudioHostTransfer(pDevice->pHost, pDevice->chunk.data(),
                                               bytes / BytesPerFrame(pDevice->format));
  lock.Lock();
  return error;
}

// Moves the queue on by a chunk's bytes (input: the recorded bytes go into
// the buffers first); every buffer played or full is marked done, unqueued
// and kept in finished, in order. A buffer of no bytes at the front is done
// at once.
void ConsumeChunk(Env_AudioDevice* pDevice, size_t bytes) {
  pDevice->finished.clear();
  size_t offset = 0;
  while (!pDevice->queue.empty()) {
    Env_AudioBuffer* pBuffer = pDevice->queue.front();
    const size_t piece = std::min<size_t>(bytes - offset, pBuffer->length - pDevice->position);
    if (pDevice->direction == e_Env_Audio_Input)
      std::memcpy(pBuffer->data + pDevice->position, pDevice->chunk.data() + offset, piece);
    pDevice->position += static_cast<uint32_t>(piece);
    offset += piece;
    if (pDevice->position < pBuffer->length) break;
    pDevice->queue.pop_front();
    pBuffer->recorded = pDevice->position;
    pBuffer->flags = (pBuffer->flags & ~e_Env_AudioBuffer_Queued) | e_Env_AudioBuffer_Done;
    pDevice->position = 0;
    pDevice->finished.push_back(pBuffer);
  }
}

void FreeDevice(Env_AudioDevice* pDevice) {
  if (pDevice->pHost != nullptr) Env_AudioHostClose(pDevice->pHost);
  Env_ConditionDestroy(pDevice->pWake);
  Env_MutexDestroy(pDevice->pMutex);
  delete pDevice;
}

uint32_t DeviceWorker(void* pParameter) {
  Env_AudioDevice* pDevice = static_cast<Env_AudioDevice*>(pParameter);
  // Named for itself: a thread takes its creator's name otherwise (a codec
  // engine task's), and would pass for a second engine.
  Env_ThreadSetCurrentName(pDevice->direction == e_Env_Audio_Output ? "SoundOut" : "SoundIn");
  Env_MutexGuard lock(pDevice->pMutex);
  while (!pDevice->closing) {
    if (!HasWork(pDevice)) {
      Env_ConditionWaitUntil(pDevice->pWake, pDevice->pMutex, Env_ClockMonotonicNs() + kIdleWaitNs);
      continue;
    }
    const uint64_t resets = pDevice->resets;
    const size_t bytes = NextChunkBytes(pDevice);
    if (pDevice->direction == e_Env_Audio_Output) TakeOutputChunk(pDevice, bytes);
    const uint32_t error = Transfer(pDevice, lock, bytes);
    if (error != e_Env_AudioError_None) {
      // A failing host stream (a headset pulled out) plays on as the null
      // device would.
      Env_AudioHostClose(pDevice->pHost);
      pDevice->pHost = nullptr;
      NoteCarrier(e_Env_AudioCarrier_Null, error);
    }
    // A reset while the chunk moved has already handed the buffers back.
    if (pDevice->closing || pDevice->resets != resets) continue;
    ConsumeChunk(pDevice, bytes);
    if (pDevice->finished.empty()) continue;
    // The owner may queue each again from the callback: it goes into the
    // next chunk without a wake-up of its own. Only this thread changes
    // the finished list.
    lock.Unlock();
    for (Env_AudioBuffer* pDone : pDevice->finished) Emit(pDevice, e_Env_AudioEvent_Done, pDone);
    lock.Lock();
  }
  const bool orphaned = pDevice->orphaned;
  lock.Unlock();
  if (orphaned) FreeDevice(pDevice);
  return 0;
}

uint32_t CheckFormat(const Env_AudioFormat* pFormat) {
  if (pFormat == nullptr || pFormat->sampleRate == 0 || pFormat->sampleRate > 192000 ||
      (pFormat->channels != 1 && pFormat->channels != 2) ||
      (pFormat->bitsPerSample != 8 && pFormat->bitsPerSample != 16))
    return e_Env_AudioError_BadArgument;
  return e_Env_AudioError_None;
}

uint32_t OpenHost(e_Env_AudioDirection direction, const Env_AudioFormat* pFormat,
                  Env_AudioHostStream** ppHost) {
  *ppHost = nullptr;
  uint32_t error = e_Env_AudioError_None;
  switch (g_backend.load()) {
    case e_Env_AudioBackend_Null: break;
    case e_Env_AudioBackend_PortAudio:
      error = Env_AudioHostOpen(direction, pFormat, ppHost);
      if (error != e_Env_AudioError_None) return error;
      break;
    case e_Env_AudioBackend_Auto:
      // No sound card (headless, CI): the null device keeps everything running.
      error = Env_AudioHostOpen(direction, pFormat, ppHost);
      break;
  }
  NoteCarrier(*ppHost != nullptr ? e_Env_AudioCarrier_Card : e_Env_AudioCarrier_Null, error);
  return e_Env_AudioError_None;
}

}  // namespace

void Env_AudioSelectBackend(e_Env_AudioBackend backend) { g_backend.store(backend); }

e_Env_AudioCarrier Env_AudioLastCarrier() { return g_carrier.load(); }

void Env_AudioSetNullTap(const Env_AudioNullTap* pTap) {
  Env_MutexGuard lock(g_tapMutex.Get());
  g_tap = pTap != nullptr ? *pTap : Env_AudioNullTap{};
}

uint32_t Env_AudioOpen(e_Env_AudioDirection direction, const Env_AudioFormat* pFormat,
                       Env_AudioCallback callback, void* pInstance, Env_AudioDevice** ppDevice) {
  if (ppDevice == nullptr) return e_Env_AudioError_BadArgument;
  uint32_t error = CheckFormat(pFormat);
  Env_AudioHostStream* pHost = nullptr;
  if (error == e_Env_AudioError_None) error = OpenHost(direction, pFormat, &pHost);
  if (error != e_Env_AudioError_None) return error;
  Env_AudioDevice* pDevice = new Env_AudioDevice();
  pDevice->direction = direction;
  pDevice->format = *pFormat;
  pDevice->callback = callback;
  pDevice->pInstance = pInstance;
  pDevice->pHost = pHost;
  pDevice->volume = 0xFFFFu;
  const uint32_t frameBytes = BytesPerFrame(*pFormat);
  pDevice->chunk.resize(std::max<uint32_t>(1, pFormat->sampleRate / kChunksPerSecond) * frameBytes);
  if (!Env_MutexCreate(&pDevice->pMutex) || !Env_ConditionCreate(&pDevice->pWake) ||
      !Env_ThreadStart(0, 1, DeviceWorker, pDevice, &pDevice->pThread, nullptr)) {
    FreeDevice(pDevice);
    return e_Env_AudioError_NoMemory;
  }
  // Open once its stream is: the worker's first run, which a loaded machine
  // may put off for milliseconds, would hold up the call's first packet.
  // No buffer can be done before this report, as none is queued yet.
  Emit(pDevice, e_Env_AudioEvent_Opened, nullptr);
  *ppDevice = pDevice;
  return e_Env_AudioError_None;
}

uint32_t Env_AudioPrepare(Env_AudioDevice* pDevice, Env_AudioBuffer* pBuffer) {
  if (pDevice == nullptr || pBuffer == nullptr || pBuffer->data == nullptr)
    return e_Env_AudioError_BadArgument;
  Env_MutexGuard lock(pDevice->pMutex);
  pBuffer->flags = (pBuffer->flags & ~e_Env_AudioBuffer_Done) | e_Env_AudioBuffer_Prepared;
  return e_Env_AudioError_None;
}

uint32_t Env_AudioUnprepare(Env_AudioDevice* pDevice, Env_AudioBuffer* pBuffer) {
  if (pDevice == nullptr || pBuffer == nullptr) return e_Env_AudioError_BadArgument;
  Env_MutexGuard lock(pDevice->pMutex);
  if (pBuffer->flags & e_Env_AudioBuffer_Queued) return e_Env_AudioError_StillPlaying;
  pBuffer->flags &= ~e_Env_AudioBuffer_Prepared;
  return e_Env_AudioError_None;
}

uint32_t Env_AudioFlags(Env_AudioDevice* pDevice, const Env_AudioBuffer* pBuffer) {
  if (pDevice == nullptr || pBuffer == nullptr) return 0;
  Env_MutexGuard lock(pDevice->pMutex);
  return pBuffer->flags;
}

uint32_t Env_AudioQueue(Env_AudioDevice* pDevice, Env_AudioBuffer* pBuffer) {
  if (pDevice == nullptr || pBuffer == nullptr) return e_Env_AudioError_BadArgument;
  Env_MutexGuard lock(pDevice->pMutex);
  if (!(pBuffer->flags & e_Env_AudioBuffer_Prepared)) return e_Env_AudioError_NotPrepared;
  if (pBuffer->flags & e_Env_AudioBuffer_Queued) return e_Env_AudioError_StillPlaying;
  pBuffer->flags = (pBuffer->flags & ~e_Env_AudioBuffer_Done) | e_Env_AudioBuffer_Queued;
  pBuffer->recorded = 0;
  pDevice->queue.push_back(pBuffer);
  Env_ConditionSignalAll(pDevice->pWake);
  return e_Env_AudioError_None;
}

uint32_t Env_AudioQueuedBytes(Env_AudioDevice* pDevice) {
  if (pDevice == nullptr) return 0;
  Env_MutexGuard lock(pDevice->pMutex);
  uint32_t bytes = 0;
  for (const Env_AudioBuffer* pBuffer : pDevice->queue) bytes += pBuffer->length;
  return bytes - pDevice->position;
}

uint32_t Env_AudioStart(Env_AudioDevice* pDevice) {
  if (pDevice == nullptr) return e_Env_AudioError_BadArgument;
  Env_MutexGuard lock(pDevice->pMutex);
  pDevice->recording = true;
  pDevice->deadlineNs = kClockStopped;
  Env_ConditionSignalAll(pDevice->pWake);
  return e_Env_AudioError_None;
}

uint32_t Env_AudioReset(Env_AudioDevice* pDevice) {
  if (pDevice == nullptr) return e_Env_AudioError_BadArgument;
  std::deque<Env_AudioBuffer*> returned;
  {
    Env_MutexGuard lock(pDevice->pMutex);
    returned.swap(pDevice->queue);
    ++pDevice->resets;
    if (!returned.empty()) returned.front()->recorded = pDevice->position;
    for (Env_AudioBuffer* pBuffer : returned)
      pBuffer->flags = (pBuffer->flags & ~e_Env_AudioBuffer_Queued) | e_Env_AudioBuffer_Done;
    pDevice->position = 0;
    pDevice->recording = false;
    Env_ConditionSignalAll(pDevice->pWake);
  }
  for (Env_AudioBuffer* pBuffer : returned) Emit(pDevice, e_Env_AudioEvent_Done, pBuffer);
  return e_Env_AudioError_None;
}

uint32_t Env_AudioRestart(Env_AudioDevice* pDevice) {
  return pDevice == nullptr ? e_Env_AudioError_BadArgument : e_Env_AudioError_None;
}

uint32_t Env_AudioSetVolume(Env_AudioDevice* pDevice, uint32_t volume) {
  if (pDevice == nullptr) return e_Env_AudioError_BadArgument;
  Env_MutexGuard lock(pDevice->pMutex);
  pDevice->volume = volume & 0xFFFFu;
  return e_Env_AudioError_None;
}

uint32_t Env_AudioClose(Env_AudioDevice* pDevice) {
  if (pDevice == nullptr) return e_Env_AudioError_BadArgument;
  {
    Env_MutexGuard lock(pDevice->pMutex);
    if (!pDevice->queue.empty()) return e_Env_AudioError_StillPlaying;
    pDevice->closing = true;
    Env_ConditionSignalAll(pDevice->pWake);
  }
  const bool joined = Env_ThreadIsCurrent(pDevice->pThread)
                          ? false
                          : Env_ThreadJoin(pDevice->pThread, kJoinTimeoutMs);
  Emit(pDevice, e_Env_AudioEvent_Closed, nullptr);
  if (joined) {
    FreeDevice(pDevice);
    return e_Env_AudioError_None;
  }
  // A host stream stuck past the bound: the worker frees the device when it
  // ends; nobody refers to it any more.
  Env_MutexGuard lock(pDevice->pMutex);
  pDevice->orphaned = true;
  Env_ThreadDetach(pDevice->pThread);
  return e_Env_AudioError_None;
}

void Env_AudioErrorText(uint32_t error, char* pText, size_t capacity) {
  if (pText == nullptr || capacity == 0) return;
  const char* text = Env_AudioHostErrorText(error);
  for (const ErrorRow& row : kErrorTexts)
    if (text == nullptr && row.code == error) text = row.text;
  if (text == nullptr) text = "Unknown sound device error.";
  std::strncpy(pText, text, capacity - 1);
  pText[capacity - 1] = '\0';
}

namespace {

// The played buffer coming back releases the semaphore the player waits on.
void BlockingCallback(Env_AudioDevice*, e_Env_AudioEvent event, void* pInstance, Env_AudioBuffer*) {
  if (event == e_Env_AudioEvent_Done) Env_SemaphoreRelease(static_cast<Env_Semaphore*>(pInstance));
}

}  // namespace

uint32_t Env_AudioPlayBlocking(const Env_AudioFormat* pFormat, const void* pData, size_t bytes,
                               uint32_t timeoutMs) {
  if (pData == nullptr || bytes == 0 || bytes > UINT32_MAX) return e_Env_AudioError_BadArgument;
  Env_Semaphore* pDone = nullptr;
  if (!Env_SemaphoreCreate(1, 0, &pDone)) return e_Env_AudioError_NoMemory;
  Env_AudioDevice* pDevice = nullptr;
  uint32_t error = Env_AudioOpen(e_Env_Audio_Output, pFormat, BlockingCallback, pDone, &pDevice);
  if (error != e_Env_AudioError_None) {
    Env_SemaphoreDestroy(pDone);
    return error;
  }
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(pData),
                            static_cast<const uint8_t*>(pData) + bytes);
  Env_AudioBuffer buffer{copy.data(), static_cast<uint32_t>(bytes), 0, 0, 0};
  Env_AudioPrepare(pDevice, &buffer);
  error = Env_AudioQueue(pDevice, &buffer);
  if (error == e_Env_AudioError_None) Env_SemaphoreWait(pDone, timeoutMs);
  // A play that ran past its bound is cut short; the buffer comes back first.
  Env_AudioReset(pDevice);
  Env_AudioUnprepare(pDevice, &buffer);
  Env_AudioClose(pDevice);
  Env_SemaphoreDestroy(pDone);
  return error;
}

void Env_AudioPrintError(e_Env_AudioDirection direction, uint32_t error, const char* operation) {
  char text[256];
  Env_AudioErrorText(error, text, sizeof text);
  std::printf("%s error: %08x - %s %s\n", direction == e_Env_Audio_Output ? "WaveOut" : "WaveIn",
              error, text, operation);
  std::fflush(stdout);
}
