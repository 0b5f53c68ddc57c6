// The wave-out driver: plays one playback stream's decoded audio on the
// output device, keeping two buffers of one 10 ms period queued and
// refilling each through the stream's fill operation when the device hands
// it back. All driver work runs on the codec engine's output task, or on
// the device's thread in its place.
#ifndef QOR_SOUND_OUT_H
#define QOR_SOUND_OUT_H

#include "qor_types.h"

typedef struct T_Qor_SoundOutRecord* T_Qor_SoundOut;
typedef struct T_Qor_CodecEngineRecord* T_Qor_CodecEngine;

// Fills a buffer of up to capacity bytes, which plays once the audio the
// device holds ahead of it (aheadMs) has played; answers 0 to stop playing.
typedef T_Qor_Int32 (*T_Qor_SoundOutFill)(void* pUser, T_Qor_UInt32 aheadMs, T_Qor_Int16* pSamples,
                                          T_Qor_UInt32 capacity, T_Qor_UInt32* puiProduced);
// Reports the device opened (1) or closed (0); error 0, or 2 on a failure.
typedef T_Qor_Status (*T_Qor_SoundOutState)(void* pUser, T_Qor_UInt32 opened, T_Qor_UInt32 error);

constexpr T_Qor_UInt32 kQorSoundOutBufferCount = 2;
constexpr T_Qor_UInt32 kQorSoundOutBufferBytes = 1280;
// The audio asked for a buffer: the device's own period, the shortest it
// moves; a longer one would only add to what the listener waits for.
constexpr T_Qor_UInt32 kQorSoundOutFillMs = 10;

T_Qor_Status SoundOutCreate(T_Qor_CodecEngine hEngine,
                            T_Qor_SoundOut* phSoundOut);  // zeroed context
T_Qor_Int32 SoundOutStart(T_Qor_SoundOut hSoundOut, T_Qor_SoundOutFill fnFill,
                          T_Qor_SoundOutState fnState, void* pUser,
                          T_Qor_UInt32 sampleRate);  // 1 accepted or running, 0 failed
T_Qor_Int32 SoundOutStop(T_Qor_SoundOut hSoundOut);  // resets at once, then reports (0, 0)
void SoundOutRelease(T_Qor_SoundOut hSoundOut);      // detaches; freed once closed
void SoundOutSetVolume(T_Qor_SoundOut hSoundOut, T_Qor_UInt32 percent);

#endif
