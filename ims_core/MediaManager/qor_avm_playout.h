// The playout (jitter) buffer of one receiving stream: received payloads,
// already unpacked into frames, go in by sequence number on the RTP thread;
// the decoder side takes them out in playout order. It reorders, counts what
// never came, times each packet from the first one's arrival and the RTP
// timestamps, smooths delay and jitter, drops what comes too late, releases
// early when it fills up and holds a video picture's packets together.
#ifndef QOR_AVM_PLAYOUT_H
#define QOR_AVM_PLAYOUT_H

#include "qor_avm_buffer_pool.h"
#include "qor_mutex.h"

typedef struct T_Qor_AvmPlayoutBufferRecord* T_Qor_AvmPlayoutBuffer;

// Called for every buffer the playout buffer drops, with the registered user.
typedef void (*T_Qor_AvmPlayoutRelease)(T_Qor_UInt32 uiReleaseUser, T_Qor_AvmMediaBuffer* pBuffer);

struct T_Qor_AvmPlayoutStats {
  T_Qor_UInt32 uiStored, uiDropped, uiLost, uiDelayMs, uiJitterMs;
  T_Qor_UInt32 uiLate;  // refused: older than the next packet to play
};

// The lock is the stream's, shared and not owned; kind 1 audio (64 slots),
// 2 video (1024), other 256.
T_Qor_Status Qor_AvmPlayoutBufferCreate(T_Qor_Mutex hLock, T_Qor_UInt8 ucKind,
                                        T_Qor_AvmPlayoutBuffer* phPlayout);
T_Qor_Status Qor_AvmPlayoutBufferDestroy(T_Qor_AvmPlayoutBuffer* phPlayout);  // releases all
// The id is the high 16 bits of uiReleaseUser; Unregister clears with it.
T_Qor_Status Qor_AvmPlayoutBufferRegister(T_Qor_AvmPlayoutBuffer hPlayout,
                                          T_Qor_AvmPlayoutRelease fnRelease,
                                          T_Qor_UInt32 uiReleaseUser, T_Qor_UInt16* pusId);
T_Qor_Status Qor_AvmPlayoutBufferUnregister(T_Qor_AvmPlayoutBuffer hPlayout, T_Qor_UInt16 usId);
// Inserts a received packet arriving now (PutAt: at the given millisecond
// time). The caller must hold a reference besides the buffer's own (else
// 11); 27 for a packet older than the next to play, which stays the
// caller's to release.
T_Qor_Status Qor_AvmPlayoutBufferPut(T_Qor_AvmPlayoutBuffer hPlayout,
                                     T_Qor_AvmMediaBuffer* pBuffer);
T_Qor_Status Qor_AvmPlayoutBufferPutAt(T_Qor_AvmPlayoutBuffer hPlayout,
                                       T_Qor_AvmMediaBuffer* pBuffer, T_Qor_UInt32 uiNowMs);
// *puiTimeMs in: now (0: the clock); out: the handed-out packet's playout
// time, or when to ask again when *ppBuffer is null.
T_Qor_Status Qor_AvmPlayoutBufferGet(T_Qor_AvmPlayoutBuffer hPlayout, T_Qor_UInt32* puiTimeMs,
                                     T_Qor_AvmMediaBuffer** ppBuffer);
T_Qor_Status Qor_AvmPlayoutBufferFlush(T_Qor_AvmPlayoutBuffer hPlayout);
T_Qor_Status Qor_AvmPlayoutBufferReset(T_Qor_AvmPlayoutBuffer hPlayout);
T_Qor_Status Qor_AvmPlayoutBufferGetStatistics(T_Qor_AvmPlayoutBuffer hPlayout,
                                               T_Qor_AvmPlayoutStats* pStats);
T_Qor_Status Qor_AvmPlayoutBufferSetSyncReference(T_Qor_AvmPlayoutBuffer hPlayout,
                                                  T_Qor_UInt32 uiMs);

#endif
