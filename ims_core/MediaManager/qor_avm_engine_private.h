// The engine adapter's records, shared by its context, playback and
// capture files and by their tests, which play the codec engine's part.
#ifndef QOR_AVM_ENGINE_PRIVATE_H
#define QOR_AVM_ENGINE_PRIVATE_H

#include <mutex>

#include "qor_avm_engine.h"
#include "qor_codec_engine.h"
#include "qor_mutex.h"

constexpr T_Qor_UInt32 kQorAvmMaxChannels = 6;
// Places of the tables: the channels of the calls, and beside them those
// that ended calls retired, still stopping or on their way out.
constexpr T_Qor_UInt32 kQorAvmChannelPlaces = 3 * kQorAvmMaxChannels;
constexpr T_Qor_UInt32 kQorAvmChannelQueue = 12;

struct T_Qor_AvmEngineRecord {
  // The counts are of the channels not retired.
  T_Qor_AvmEncoderChannel m_apCaptureChannels[kQorAvmChannelPlaces];
  T_Qor_UInt8 m_ucCaptureCount;
  T_Qor_AvmDecoderChannel m_apPlaybackChannels[kQorAvmChannelPlaces];
  T_Qor_UInt8 m_ucPlaybackCount;
  T_Qor_Mutex m_hMutex;
  T_Qor_AvmBufferPool m_hBufferPool;
  T_Qor_AvmEngineCallbacks m_Callbacks;
  T_Qor_UInt16 m_usListenerId;
};

struct T_Qor_AvmDecoderChannelRecord {
  T_Qor_PlaybackStream m_hEngineDecoder;
  T_Qor_AvmEngine m_hEngine;
  void* m_pOwner;
  T_Qor_AvmMediaBuffer* m_apQueue[kQorAvmChannelQueue];
  T_Qor_UInt8 m_ucQueued;
  T_Qor_UInt32 m_uiPlayoutClockMs;
  bool m_bClockRunning;  // 0 ms is a time like any other
  bool m_bPlaying;       // a packet was handed out since the start
  T_Qor_UInt32 m_uiFrameIndex;
  bool m_bRetired;  // its call ended: no longer among the counted channels
};

struct T_Qor_AvmEncoderChannelRecord {
  T_Qor_CaptureStream m_hEngineEncoder;
  T_Qor_AvmEngine m_hEngine;
  void* m_pOwner;
  T_Qor_AvmCodecParams m_ActiveCodec;
  T_Qor_UInt8 m_ucFramesPerPacket;
  T_Qor_UInt16 m_usSamplesPerMs;
  T_Qor_UInt32 m_uiRunningMs;
  T_Qor_UInt8 m_ucDiscontinuity;
  T_Qor_AvmMediaBuffer* m_apQueue[kQorAvmChannelQueue];
  T_Qor_UInt8 m_ucQueued;
  T_Qor_AvmCodecParams m_PendingCodec;
  T_Qor_UInt8 m_bCodecChanged;
  T_Qor_UInt8 m_ucPendingFramesPerPacket;
  T_Qor_UInt8 m_bFramesPerPacketChanged;
  // The hand-over between the callers and the capture thread: the pending
  // changes, and the active codec, which only the capture thread writes.
  std::mutex m_PendingLock;
  bool m_bRetired;  // its call ended: no longer among the counted channels
};

// The channels' callbacks to the codec engine.
T_Qor_Status Qor_AvmDecoderGetFrame(T_Qor_UserData pDecoder, T_Qor_UInt32 uiAheadMs,
                                    T_Qor_UInt8** ppFrame, T_Qor_UInt32* puiLength,
                                    T_Qor_UInt32* puiFrames, T_Qor_UInt8* pucCodecType);
T_Qor_Status Qor_AvmDecoderFrameDone(T_Qor_UserData pDecoder, T_Qor_UInt8* pFrame, T_Qor_UInt32,
                                     T_Qor_UInt32);
T_Qor_Status Qor_AvmDecoderOnEngineEvent(T_Qor_UserData pDecoder, T_Qor_UInt32 uiState,
                                         T_Qor_UInt32 uiReason);
T_Qor_Status Qor_AvmEncoderOnEncodedFrame(T_Qor_UserData pEncoder, T_Qor_UInt8* pData,
                                          T_Qor_UInt32 uiLength, T_Qor_UInt8 ucFrames,
                                          const T_Qor_CodecConfig* pCodec, T_Qor_UInt32 uiTimeMs);
T_Qor_Status Qor_AvmEncoderGetWriteBuffer(T_Qor_UserData pEncoder, T_Qor_UInt8** ppWrite,
                                          T_Qor_UInt32* puiRoom, T_Qor_UInt8* pucFrames);
T_Qor_Status Qor_AvmEncoderOnEngineEvent(T_Qor_UserData pEncoder, T_Qor_UInt32 uiState,
                                         T_Qor_UInt32 uiReason);

// The registered callbacks, called with the registered user first.
void Qor_AvmEngineNotifyEvent(T_Qor_AvmEngine hEngine, void* pOwner, T_Qor_UInt32 uiEvent);
// The engine's (state, reason) report as a channel event.
T_Qor_UInt32 Qor_AvmEngineEventOf(T_Qor_UInt32 uiState, T_Qor_UInt32 uiReason, bool bPlayback);

// Takes entry index out of a channel's queue; the last entry fills its place.
template <typename Channel>
void Qor_AvmDequeue(Channel* c, T_Qor_UInt32 index) {
  c->m_apQueue[index] = c->m_apQueue[--c->m_ucQueued];
  c->m_apQueue[c->m_ucQueued] = nullptr;
}

bool Qor_AvmIsAmr(T_Qor_UInt8 ucCodecType);
// Bytes of one AMR frame of the type on the wire, header excluded.
T_Qor_UInt32 Qor_AvmAmrFrameBytes(T_Qor_UInt8 ucCodecType, T_Qor_UInt8 ucFrameType);

#endif
