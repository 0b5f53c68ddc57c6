// The media engine adapter: between the media manager and the codec engine.
// It owns the process-wide engine context (the media buffer pool and the
// table of engine channels) and the channels that turn the codec engine's
// frame-by-frame pull and push into packets: a playback channel asks the
// media manager for the next received packet and hands its frames out one
// by one (rebuilding the AMR frame header in place); a capture channel
// gathers encoded frames into one RTP packet in a pool buffer, stamps its
// timestamp and marker and hands it to the media manager.
#ifndef QOR_AVM_ENGINE_H
#define QOR_AVM_ENGINE_H

#include "qor_avm_buffer_pool.h"
#include "qor_codec_config.h"

typedef struct T_Qor_AvmEngineRecord* T_Qor_AvmEngine;
typedef struct T_Qor_AvmDecoderChannelRecord* T_Qor_AvmDecoderChannel;
typedef struct T_Qor_AvmEncoderChannelRecord* T_Qor_AvmEncoderChannel;

// Events of a channel, as fnEngineEvent receives them.
enum e_Qor_AvmEngineEvent : T_Qor_UInt32 {
  e_Qor_AvmEngineEvent_PlaybackStarted = 2,
  e_Qor_AvmEngineEvent_CaptureStarted = 3,
  e_Qor_AvmEngineEvent_Stopped = 7,
  e_Qor_AvmEngineEvent_Created = 8,
  e_Qor_AvmEngineEvent_Released = 9,
  e_Qor_AvmEngineEvent_Failure = 12,
};

// The media manager's one registration: events, playout requests (in: the
// playout clock; out: the packet's playout time, or when to ask again),
// complete encoded packets, and played packets going back.
struct T_Qor_AvmEngineCallbacks {
  void (*fnEngineEvent)(void* pUser, void* pOwner, T_Qor_UInt32 uiEvent);
  void (*fnGetPlayoutFrame)(void* pUser, void* pOwner, T_Qor_UInt32* puiTimeMs,
                            T_Qor_AvmMediaBuffer** ppBuffer);
  void (*fnEncodedFrame)(void* pUser, void* pOwner, T_Qor_AvmMediaBuffer* pBuffer);
  void (*fnReleaseFrame)(void* pUser, void* pOwner, T_Qor_AvmMediaBuffer* pBuffer);
  void* pUserData;
};

// A media's channel handle: the one of the kind created is set.
struct T_Qor_AvmEngineChannel {
  T_Qor_AvmDecoderChannel pDecoder;
  T_Qor_AvmEncoderChannel pEncoder;
};
enum e_Qor_AvmChannelKind : T_Qor_UInt8 {
  e_Qor_AvmChannel_Capture = 1,
  e_Qor_AvmChannel_Playback = 4
};

// ---- Context and registration ---------------------------------------------------
T_Qor_Status Qor_AvmEngineCreate(T_Qor_AvmEngine* phEngine);   // with the buffer pool
T_Qor_Status Qor_AvmEngineDestroy(T_Qor_AvmEngine* phEngine);  // channels are not touched
T_Qor_AvmBufferPool Qor_AvmEngineGetPool(T_Qor_AvmEngine hEngine);
// One registration at a time (32 for a second); the id is never 0.
T_Qor_Status Qor_AvmEngineRegister(T_Qor_AvmEngine hEngine,
                                   const T_Qor_AvmEngineCallbacks* pCallbacks, T_Qor_UInt16* pusId);
T_Qor_Status Qor_AvmEngineUnregister(T_Qor_AvmEngine hEngine, T_Qor_UInt16 usId);  // 26 wrong id

// ---- Channels --------------------------------------------------------------------
// A capture (1) or playback (4) channel over the codec engine's stream, at
// most 6 of each (11); audio codecs only (32 for video). pOwner comes back
// in every callback. The codec engine reports the creation (event 8).
T_Qor_Status Qor_AvmEngineCreateChannel(T_Qor_AvmEngine hEngine, T_Qor_UInt8 ucKind,
                                        const T_Qor_AvmCodecParams* pAudioCodecs,
                                        T_Qor_UInt8 ucAudioCount, T_Qor_UInt8 ucVideoCount,
                                        void* pOwner, T_Qor_AvmEngineChannel* pChannel);
// Asks the codec engine to release it; the record goes with event 9.
T_Qor_Status Qor_AvmEngineReleaseChannel(T_Qor_AvmEngine hEngine, T_Qor_AvmEngineChannel* pChannel);
// The call of the channel (either or both kinds) ended: it no longer counts
// among the 6, and keeps one of the places beside them (12 of a kind)
// while its device stops, until its release.
T_Qor_Status Qor_AvmEngineRetireChannel(T_Qor_AvmEngine hEngine,
                                        const T_Qor_AvmEngineChannel* pChannel);

T_Qor_Status Qor_AvmDecoderStart(T_Qor_AvmDecoderChannel pDecoder);
T_Qor_Status Qor_AvmDecoderStop(T_Qor_AvmDecoderChannel pDecoder);
T_Qor_Status Qor_AvmDecoderAddCodec(T_Qor_AvmDecoderChannel pDecoder,
                                    const T_Qor_AvmCodecParams* pCodec);
T_Qor_Status Qor_AvmDecoderRemoveCodec(T_Qor_AvmDecoderChannel pDecoder, T_Qor_UInt8 ucCodecType);

T_Qor_Status Qor_AvmEncoderStart(T_Qor_AvmEncoderChannel pEncoder);
T_Qor_Status Qor_AvmEncoderStop(T_Qor_AvmEncoderChannel pEncoder);
T_Qor_Status Qor_AvmEncoderSetMode(T_Qor_AvmEncoderChannel pEncoder, T_Qor_UInt16 usModeBit);
T_Qor_Status Qor_AvmEncoderGetMode(T_Qor_AvmEncoderChannel pEncoder, T_Qor_UInt8 ucCodecType,
                                   T_Qor_UInt16* pusModeBit);
T_Qor_Status Qor_AvmEncoderUpdateCodec(T_Qor_AvmEncoderChannel pEncoder,
                                       const T_Qor_AvmCodecParams* pCodec);
T_Qor_Status Qor_AvmEncoderAddCodec(T_Qor_AvmEncoderChannel pEncoder,
                                    const T_Qor_AvmCodecParams* pCodec);
T_Qor_Status Qor_AvmEncoderRemoveCodec(T_Qor_AvmEncoderChannel pEncoder, T_Qor_UInt8 ucCodecType);
// Encodes with this codec from the next packet on, at its packet time.
T_Qor_Status Qor_AvmEncoderSwitchCodec(T_Qor_AvmEncoderChannel pEncoder,
                                       const T_Qor_AvmCodecParams* pCodec);
// Frames per RTP packet from the next packet on (0 is 1; G.711 at most 10,
// or 20 with 10 ms frames; AMR at most 12).
T_Qor_Status Qor_AvmEncoderSetFramesPerPacket(T_Qor_AvmEncoderChannel pEncoder,
                                              T_Qor_UInt8 ucFrames);
T_Qor_Status Qor_AvmEncoderSetMute(T_Qor_AvmEncoderChannel pEncoder, T_Qor_UInt8 bMute);

// The codec engine's record of a codec.
T_Qor_CodecConfig Qor_AvmToCodecConfig(const T_Qor_AvmCodecParams& params);

#endif
