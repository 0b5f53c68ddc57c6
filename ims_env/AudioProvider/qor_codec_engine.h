// The codec engine: the platform component that moves call audio between
// the codecs and the sound devices. Its output task runs every playback
// stream (decoders, wave-out), its input task every capture stream
// (encoders, wave-in); each stream operation is posted to its stream's task
// and every completed start, stop, creation and destruction is reported
// through fnStateChanged on that task.
#ifndef QOR_CODEC_ENGINE_H
#define QOR_CODEC_ENGINE_H

#include "qor_codec_config.h"
#include "qor_types.h"

typedef struct T_Qor_PlaybackStreamRecord* T_Qor_PlaybackStream;
typedef struct T_Qor_CaptureStreamRecord* T_Qor_CaptureStream;

enum e_Qor_StreamState : T_Qor_UInt32 {
  e_Qor_Stream_Created = 0,
  e_Qor_Stream_Running = 1,
  e_Qor_Stream_Stopped = 2,
  e_Qor_Stream_Destroying = 3,
};
enum e_Qor_StreamReason : T_Qor_UInt32 {
  e_Qor_StreamReason_Normal = 1,
  e_Qor_StreamReason_Failure = 2
};

constexpr T_Qor_UInt32 kQorStreamMaxCodecs = 32;

// A playback stream asks for packets as its device plays them: each ask
// fills a buffer of this period at most, and an ask answered with none
// plays silence. An ask comes with the audio the device holds ahead of the
// buffer it fills: a source that times its packets reads the device's clock
// at the end of that buffer, now plus that lead and this period. A device that moves several
// buffers at once asks for them at one instant, each with its own lead; the leads of the asks then
// run on by a period or less from one ask to the next, as the buffers play.
constexpr T_Qor_UInt32 kQorPlaybackPeriodMs = 10;

struct T_Qor_PlaybackCallbacks {
  // 10 hands out one packet, the caller's until released; above 10: none now.
  T_Qor_Status (*fnGetFrame)(T_Qor_UserData pUser, T_Qor_UInt32 aheadMs, T_Qor_UInt8** ppPacket,
                             T_Qor_UInt32* puiLength, T_Qor_UInt32* puiFrames,
                             T_Qor_UInt8* pucCodecType);
  T_Qor_Status (*fnReleaseFrame)(T_Qor_UserData pUser, T_Qor_UInt8* pPacket,
                                 T_Qor_UInt32 bytesConsumed, T_Qor_UInt32 framesConsumed);
  T_Qor_Status (*fnStateChanged)(T_Qor_UserData pUser, T_Qor_UInt32 state, T_Qor_UInt32 reason);
  T_Qor_UserData pUser;
};

struct T_Qor_CaptureCallbacks {
  T_Qor_Status (*fnDeliverPacket)(T_Qor_UserData pUser, T_Qor_UInt8* pBuffer, T_Qor_UInt32 bytes,
                                  T_Qor_UInt8 frames, const T_Qor_CodecConfig* pCodec,
                                  T_Qor_UInt32 timestampMs);
  // 10 lends a buffer until it is delivered.
  T_Qor_Status (*fnGetPacketBuffer)(T_Qor_UserData pUser, T_Qor_UInt8** ppBuffer,
                                    T_Qor_UInt32* puiCapacity, T_Qor_UInt8* pucFrames);
  T_Qor_Status (*fnStateChanged)(T_Qor_UserData pUser, T_Qor_UInt32 state, T_Qor_UInt32 reason);
  T_Qor_UserData pUser;
};

// ---- Engine -------------------------------------------------------------
T_Qor_Status Qor_CodecEngineCreate(T_Qor_CodecEngine* phEngine);  // starts both tasks
void Qor_CodecEngineDestroy(T_Qor_CodecEngine* phEngine);         // stops both tasks, frees
// The process's engine, read through the address given to UseSlot (the
// component container gives its field); 23 without one.
void Qor_CodecEngineUseSlot(const T_Qor_CodecEngine* phEngine);
T_Qor_Status Qor_CodecEngineGetInstance(T_Qor_CodecEngine* phEngine);
T_Qor_Status Qor_CodecEnginePostOutput(T_Qor_CodecEngine hEngine, T_Qor_UInt32 priority,
                                       T_Qor_UInt32 id, uintptr_t w0, uintptr_t w1, uintptr_t w2,
                                       uintptr_t w3);
T_Qor_Status Qor_CodecEnginePostInput(T_Qor_CodecEngine hEngine, T_Qor_UInt32 priority,
                                      T_Qor_UInt32 id, uintptr_t w0, uintptr_t w1, uintptr_t w2,
                                      uintptr_t w3);
T_Qor_Status Qor_CodecEngineNotSupported();  // 32, for operations this platform lacks

// A tap on the codecs' own ends, for measuring the path between them alone:
// every frame an encoder takes (before it encodes) and every frame a
// decoder gives (as it decodes, before the device's queue). Each is called
// on the stream's task; a null function is skipped. Set or clear it (null)
// while no stream runs; the engine keeps a copy.
struct T_Qor_CodecFrameTap {
  void (*fnEncoderInput)(void* pUser, const T_Qor_Int16* pSamples, T_Qor_UInt32 count);
  void (*fnDecoderOutput)(void* pUser, const T_Qor_Int16* pSamples, T_Qor_UInt32 count);
  void* pUser;
};
void Qor_CodecEngineSetFrameTap(const T_Qor_CodecFrameTap* pTap);

// ---- Playback streams -----------------------------------------------------
T_Qor_Status Qor_CodecEnginePlaybackCreate(T_Qor_CodecEngine hEngine,
                                           const T_Qor_CodecConfig* pCodecs, T_Qor_UInt8 count,
                                           const T_Qor_PlaybackCallbacks* pCallbacks,
                                           T_Qor_PlaybackStream* phStream);
void Qor_CodecEnginePlaybackDestroy(T_Qor_PlaybackStream* phStream);
T_Qor_Status Qor_CodecEnginePlaybackStart(T_Qor_PlaybackStream hStream);
T_Qor_Status Qor_CodecEnginePlaybackStop(T_Qor_PlaybackStream hStream);
T_Qor_Status Qor_CodecEnginePlaybackAddCodec(T_Qor_PlaybackStream hStream,
                                             const T_Qor_CodecConfig* pCodec);
T_Qor_Status Qor_CodecEnginePlaybackRemoveCodec(T_Qor_PlaybackStream hStream,
                                                T_Qor_UInt8 codecType);

// ---- Capture streams ------------------------------------------------------
T_Qor_Status Qor_CodecEngineCaptureCreate(T_Qor_CodecEngine hEngine,
                                          const T_Qor_CodecConfig* pCodecs, T_Qor_UInt8 count,
                                          const T_Qor_CaptureCallbacks* pCallbacks,
                                          T_Qor_CaptureStream* phStream);
void Qor_CodecEngineCaptureDestroy(T_Qor_CaptureStream* phStream);
T_Qor_Status Qor_CodecEngineCaptureStart(T_Qor_CaptureStream hStream);
T_Qor_Status Qor_CodecEngineCaptureStop(T_Qor_CaptureStream hStream);
T_Qor_Status Qor_CodecEngineCaptureSetAmrMode(T_Qor_CaptureStream hStream, T_Qor_UInt8 codecType,
                                              T_Qor_UInt16 modeBit);
T_Qor_Status Qor_CodecEngineCaptureGetAmrMode(T_Qor_CaptureStream hStream, T_Qor_UInt8 codecType,
                                              T_Qor_UInt16* puiModeBit);
T_Qor_Status Qor_CodecEngineCaptureUpdateCodec(T_Qor_CaptureStream hStream,
                                               const T_Qor_CodecConfig* pCodec);
T_Qor_Status Qor_CodecEngineCaptureAddCodec(T_Qor_CaptureStream hStream,
                                            const T_Qor_CodecConfig* pCodec);
T_Qor_Status Qor_CodecEngineCaptureRemoveCodec(T_Qor_CaptureStream hStream, T_Qor_UInt8 codecType);
T_Qor_Status Qor_CodecEngineCaptureSwitchCodec(T_Qor_CaptureStream hStream, T_Qor_UInt8 codecType);
T_Qor_Status Qor_CodecEngineCaptureSetMute(T_Qor_CaptureStream hStream, T_Qor_UInt8 mute);

#endif
