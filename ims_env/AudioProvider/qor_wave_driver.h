// What the wave-out and wave-in drivers share: the device's life from open
// to close on one codec engine task, the drain after a stop, and the
// freeing of a released context once its device has closed. A driver
// context begins with this record.
#ifndef QOR_WAVE_DRIVER_H
#define QOR_WAVE_DRIVER_H

#include "env_audio_device.h"
#include "qor_codec_config.h"
#include "qor_types.h"

constexpr T_Qor_UInt32 kQorWaveBufferCount = 8;

struct Qor_WaveDriver;
typedef void (*Qor_WaveEventHandler)(Qor_WaveDriver* pDriver, T_Qor_UInt32 eventCode,
                                     Env_AudioBuffer* pHeader);

struct Qor_WaveDriver {
  Env_AudioDevice*     pDevice;
  T_Qor_UInt32         endReason;     // 1 the data operation declined, 2 re-queuing failed
  T_Qor_UInt32         running;
  T_Qor_UInt32         stopRequested;
  T_Qor_UInt32         closePending;  // free the context when the device reports closed
  T_Qor_UInt32         closed;        // the device has reported closed
  e_Env_AudioDirection direction;
  T_Qor_UInt32         eventBase;     // code of "opened"; done and closed follow
  T_Qor_CodecEngine    hEngine;
  Env_AudioBuffer*     headers[kQorWaveBufferCount];
  T_Qor_Status       (*fnState)(void* pUser, T_Qor_UInt32 opened, T_Qor_UInt32 error);
  void*                pUser;
  Qor_WaveEventHandler fnEvent;       // runs each device event on the task
  // Called on the device's thread for a done buffer before it is queued
  // (the wave-in driver stamps its time there); may be null.
  void               (*fnStamp)(Qor_WaveDriver* pDriver, Env_AudioBuffer* pHeader);
};

// Opens the device; its events reach fnEvent on the driver's task.
T_Qor_Int32 Qor_WaveOpen(Qor_WaveDriver* pDriver, T_Qor_UInt32 sampleRate, const char* operation);
T_Qor_Int32 Qor_WaveAddBuffer(Qor_WaveDriver* pDriver, T_Qor_UInt32 index, T_Qor_UInt32 length,
                              const char* operation);
bool        Qor_WaveQueueAll(Qor_WaveDriver* pDriver, T_Qor_UInt32 length, const char* operation);
void        Qor_WaveReportState(Qor_WaveDriver* pDriver, T_Qor_UInt32 opened, T_Qor_UInt32 error);
void        Qor_WaveFailOpen(Qor_WaveDriver* pDriver);           // reset, close, report (0, 2)
bool        Qor_WaveUnprepare(Qor_WaveDriver* pDriver, Env_AudioBuffer* pHeader, const char* operation);
void        Qor_WaveDrain(Qor_WaveDriver* pDriver, const char* operation);  // a done buffer while stopped
void        Qor_WaveClosed(Qor_WaveDriver* pDriver);             // the device's close report
T_Qor_Int32 Qor_WaveStop(Qor_WaveDriver* pDriver);
void        Qor_WaveRelease(Qor_WaveDriver* pDriver);
void        Qor_WaveError(const Qor_WaveDriver* pDriver, T_Qor_UInt32 error, const char* operation);

#endif
