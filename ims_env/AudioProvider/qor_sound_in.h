// The wave-in driver: records the microphone for one capture stream with
// eight buffers of one codec frame each, fades a muted signal down and hands
// each frame over as the device fills it. All driver work runs on the codec
// engine's input task.
#ifndef QOR_SOUND_IN_H
#define QOR_SOUND_IN_H

#include "qor_types.h"

typedef struct T_Qor_SoundInRecord* T_Qor_SoundIn;
typedef struct T_Qor_CodecEngineRecord* T_Qor_CodecEngine;

// Takes one frame with its media time stamp; answers 0 to stop recording.
typedef T_Qor_Int32 (*T_Qor_SoundInFrame)(void* pUser, const T_Qor_Int16* pSamples,
                                          T_Qor_UInt32 bytes, T_Qor_UInt32 tsHigh,
                                          T_Qor_UInt32 tsLow);
typedef T_Qor_Status (*T_Qor_SoundInState)(void* pUser, T_Qor_UInt32 opened, T_Qor_UInt32 error);

constexpr T_Qor_UInt32 kQorSoundInBufferCount = 8;
constexpr T_Qor_UInt32 kQorSoundInBufferBytes = 10240;  // room of a buffer: the longest frame

T_Qor_Status SoundInCreate(T_Qor_CodecEngine hEngine, T_Qor_SoundIn* phSoundIn);
T_Qor_Int32 SoundInStart(T_Qor_SoundIn hSoundIn, T_Qor_SoundInFrame fnFrame,
                         T_Qor_SoundInState fnState, void* pUser, T_Qor_UInt32 frameMs,
                         T_Qor_UInt32 sampleRate);  // 1 accepted or running, 0 failed
T_Qor_Int32 SoundInStop(T_Qor_SoundIn hSoundIn);
void SoundInRelease(T_Qor_SoundIn hSoundIn);  // detaches; freed once closed
T_Qor_Int32 SoundInSetFrame(T_Qor_SoundIn hSoundIn, T_Qor_UInt32 frameMs,
                            T_Qor_UInt32 samplesPerFrame);
T_Qor_SoundIn SoundInSetMute(T_Qor_SoundIn hSoundIn, T_Qor_UInt32 mute);  // exactly 1 mutes
// Right after the device opened: frames of silence handed over at once (at
// most a buffer's room), the microphone's frames following on their times.
void SoundInLeadIn(T_Qor_SoundIn hSoundIn, T_Qor_UInt32 frames);

#endif
