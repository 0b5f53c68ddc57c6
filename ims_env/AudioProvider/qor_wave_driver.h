// What the wave-out and wave-in drivers share: the device's life from open
// to close on one codec engine task, the drain after a stop, and the
// freeing of a released context once its device has closed. A driver
// context begins with this record; the drivers add their buffers and the
// handling of a done buffer.
#ifndef QOR_WAVE_DRIVER_H
#define QOR_WAVE_DRIVER_H

#include <atomic>

#include "env_audio_device.h"
#include "qor_codec_config.h"
#include "qor_types.h"

constexpr T_Qor_UInt32 kQorWaveBufferCount = 8;  // the most a driver keeps

struct Qor_WaveDriver;
typedef void (*Qor_WaveFunction)();  // the driver's data operation, stored untyped

// How one kind of driver differs from the other.
struct Qor_WaveKind {
  e_Env_AudioDirection direction;
  T_Qor_UInt32 eventBase;  // code of "opened"; done and closed follow
  const char* startName;   // operation names of the error lines
  const char* addName;
  const char* procName;
  T_Qor_UInt32 (*fnBegin)(Env_AudioDevice* pDevice);                  // once the buffers are queued
  void (*fnDone)(Qor_WaveDriver* pDriver, Env_AudioBuffer* pHeader);  // while running
  // Called on the device's thread for a done buffer before it is queued
  // (the wave-in driver stamps its time there); may be null.
  void (*fnStamp)(Qor_WaveDriver* pDriver, Env_AudioBuffer* pHeader);
};

struct Qor_WaveDriver {
  Env_AudioDevice* pDevice;
  T_Qor_UInt32 endReason;  // 1 the data operation declined, 2 re-queuing failed
  T_Qor_UInt32 running;
  T_Qor_UInt32 stopRequested;
  T_Qor_UInt32 closePending;  // released: free the context once the device has closed
  T_Qor_UInt32 closesDue;     // devices closed whose "closed" event is still to come
  T_Qor_UInt32 queueLength;   // bytes of the next buffer to queue
  // Device events queued to the task and not yet run: while there are any,
  // a buffer back on the device's thread queues behind them, in order.
  std::atomic<T_Qor_UInt32> eventsQueued;
  const Qor_WaveKind* pKind;
  T_Qor_CodecEngine hEngine;
  Env_AudioBuffer* headers[kQorWaveBufferCount];
  T_Qor_UInt32 bufferCount;  // of headers in use
  T_Qor_Status (*fnState)(void* pUser, T_Qor_UInt32 opened, T_Qor_UInt32 error);
  Qor_WaveFunction fnData;  // fill or frame operation of the stream
  void* pUser;
};

// Fills in the driver record of a new (zeroed) context and gives it to the
// engine, which waits for its freeing when it shuts down.
void Qor_WaveCount(Qor_WaveDriver* pDriver, T_Qor_CodecEngine hEngine, const Qor_WaveKind* pKind,
                   T_Qor_UInt32 queueLength);

// Attaches the context's buffers, then as Qor_WaveCount.
template <typename Buffer, size_t N>
void Qor_WaveInit(Qor_WaveDriver* pDriver, T_Qor_CodecEngine hEngine, const Qor_WaveKind* pKind,
                  T_Qor_UInt32 queueLength, Buffer (&buffers)[N]) {
  static_assert(N >= 2 && N <= kQorWaveBufferCount, "a driver keeps two to eight buffers");
  for (size_t i = 0; i < N; ++i) {
    buffers[i].header.data = reinterpret_cast<T_Qor_UInt8*>(buffers[i].samples);
    pDriver->headers[i] = &buffers[i].header;
  }
  pDriver->bufferCount = N;
  Qor_WaveCount(pDriver, hEngine, pKind, queueLength);
}

T_Qor_Int32 Qor_WaveStart(Qor_WaveDriver* pDriver, Qor_WaveFunction fnData,
                          T_Qor_Status (*fnState)(void*, T_Qor_UInt32, T_Qor_UInt32), void* pUser,
                          T_Qor_UInt32 sampleRate);  // 1 accepted or running, 0 failed
T_Qor_Int32 Qor_WaveAddBuffer(Qor_WaveDriver* pDriver, T_Qor_UInt32 index);
void Qor_WaveReportState(Qor_WaveDriver* pDriver, T_Qor_UInt32 opened, T_Qor_UInt32 error);
void Qor_WaveError(const Qor_WaveDriver* pDriver, T_Qor_UInt32 error, const char* operation);
T_Qor_Int32 Qor_WaveStop(Qor_WaveDriver* pDriver);
void Qor_WaveRelease(Qor_WaveDriver* pDriver);
// For the engine's destruction, after its tasks have stopped: the device is
// stopped, its worker joined, and a released context freed.
void Qor_WaveShutDown(Qor_WaveDriver* pDriver);

#endif
