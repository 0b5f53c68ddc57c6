// Playback streams: a codec list with one decoder per entry, run on the
// engine's output task, and the fill that decodes received packets straight
// into the wave-out buffers.
#include <algorithm>
#include <atomic>

#include "qor_codec_payload.h"
#include "qor_codec_stream.h"
#include "qor_sound_out.h"
#include "qor_trace.h"

namespace {

// Room for the longest frame the fill decodes at once: a G.711 packet of
// up to 512 ms at 8 kHz, a SILK packet of up to 100 ms, or any fixed-size frame.
constexpr T_Qor_UInt32 kFrameRoom = 4096;
constexpr T_Qor_UInt32 kDefaultFrameSamples = 160;
constexpr T_Qor_UInt32 kSilenceBytes = 160;
// What the fill asks for is the period the stream's sources time their packets by.
static_assert(kQorSoundOutFillMs == kQorPlaybackPeriodMs, "one playback period");

}  // namespace

struct T_Qor_PlaybackStreamRecord {
  std::atomic<T_Qor_UInt32> state;
  T_Qor_PlaybackCallbacks callbacks;
  T_Qor_CodecEngine hEngine;
  T_Qor_UInt8* pPacket;  // the packet in hand
  T_Qor_UInt32 packetLength;
  T_Qor_UInt32 packetFrames;
  T_Qor_UInt8 packetCodecType;
  T_Qor_UInt32 readPosition;
  T_Qor_UInt32 framesConsumed;
  Qor_CodecList<T_Qor_CodecDecoderState> codecs;
  T_Qor_SoundOut hSoundOut;
  // A decoded frame waits here until the wave-out buffers have taken all of
  // it; what does not fit one buffer starts the next.
  T_Qor_Int16 frame[kFrameRoom];
  T_Qor_UInt32 frameSamples;
  T_Qor_UInt32 frameTaken;
};

namespace {

enum e_FrameKind : T_Qor_UInt8 { kWholePacket, kAmrNb, kAmrWb, kFixed, kUnknown };

struct FrameShape {
  e_FrameKind kind;
  T_Qor_UInt16 bytes;
  T_Qor_UInt16 samples;
};

// Frame length and samples by codec type; AMR frames size themselves from
// their header byte. A SILK packet (20 to 100 ms) goes to its decoder whole.
constexpr FrameShape kFrameShapes[e_Qor_Codec_Count] = {
    {kUnknown, 0, 0},  {kWholePacket, 0, 160}, {kWholePacket, 0, 160}, {kAmrNb, 0, 160},
    {kAmrNb, 0, 160},  {kAmrWb, 0, 320},       {kAmrWb, 0, 320},       {kFixed, 38, 160},
    {kFixed, 70, 320}, {kFixed, 90, 640},      {kFixed, 120, 320},     {kFixed, 33, 160},
    {kFixed, 38, 160}, {kFixed, 100, 320},     {kWholePacket, 0, 160}, {kWholePacket, 0, 320},
};

struct Frame {
  T_Qor_UInt32 length;   // bytes of the packet it takes
  T_Qor_UInt32 samples;  // assumed until the decoder answers (whole packets)
  bool wholePacket;
};

T_Qor_PlaybackStream Stream(uintptr_t word) { return reinterpret_cast<T_Qor_PlaybackStream>(word); }

void ClearPacket(T_Qor_PlaybackStream hStream) {
  hStream->pPacket = nullptr;
  hStream->packetLength = hStream->packetFrames = 0;
  hStream->packetCodecType = 0;
  hStream->readPosition = hStream->framesConsumed = 0;
}

void ReleasePacket(T_Qor_PlaybackStream hStream, T_Qor_UInt32 bytes, T_Qor_UInt32 frames) {
  hStream->callbacks.fnReleaseFrame(hStream->callbacks.pUser, hStream->pPacket, bytes, frames);
  ClearPacket(hStream);
}

// A packet in hand, fetched when the stream runs and has none; a packet of
// more than one frame is handed straight back.
bool HavePacket(T_Qor_PlaybackStream hStream, T_Qor_UInt32 aheadMs) {
  if (hStream->pPacket != nullptr) return true;
  if (hStream->state.load() != e_Qor_Stream_Running) return false;
  T_Qor_UInt8* pPacket = nullptr;
  T_Qor_UInt32 length = 0, frames = 0;
  T_Qor_UInt8 codecType = 0;
  const T_Qor_Status status = hStream->callbacks.fnGetFrame(hStream->callbacks.pUser, aheadMs,
                                                            &pPacket, &length, &frames, &codecType);
  if (Qor_StatusCode(status) > e_Qor_Status_Success || pPacket == nullptr) {
    ClearPacket(hStream);
    return false;
  }
  hStream->pPacket = pPacket;
  hStream->packetLength = length;
  hStream->packetFrames = frames;
  hStream->packetCodecType = codecType;
  if (frames != 1) {
    ReleasePacket(hStream, 0, 0);
    return false;
  }
  return true;
}

// The next frame's size. A frame that claims more bytes than the packet
// still holds takes only what is there and reaches its decoder with that
// real length: the frame decoders conceal a short payload themselves. Both
// AMR decoders also play comfort noise from SID frames and conceal the
// other non-speech frame types.
Frame ShapeFrame(T_Qor_PlaybackStream hStream, T_Qor_UInt8 codecType, T_Qor_UInt32 lastSamples) {
  const T_Qor_UInt32 left = hStream->packetLength - hStream->readPosition;
  const FrameShape shape =
      codecType < e_Qor_Codec_Count ? kFrameShapes[codecType] : FrameShape{kUnknown, 0, 0};
  Frame frame{shape.bytes, shape.samples, shape.kind == kWholePacket};
  if (shape.kind == kWholePacket) frame.length = left;
  if (shape.kind == kUnknown) frame.samples = lastSamples;
  if ((shape.kind == kAmrNb || shape.kind == kAmrWb) && left > 0) {
    const T_Qor_UInt8 frameType = (hStream->pPacket[hStream->readPosition] >> 3) & 15;
    frame.length = Qor_AmrGetFrameBytes(codecType, frameType) + 1u;
  }
  frame.length = std::min(frame.length, left);
  return frame;
}

T_Qor_CodecDecoderState FindDecoder(T_Qor_PlaybackStream hStream, T_Qor_UInt8 codecType) {
  const T_Qor_Int32 index = hStream->codecs.FindLast(codecType);
  return index < 0 ? nullptr : hStream->codecs.entries[index].hState;
}

// Decodes one frame into the stream's frame store; an undecodable
// frame becomes silence of its length. False when no packet is available.
bool DecodeNextFrame(T_Qor_PlaybackStream hStream, T_Qor_UInt32 aheadMs,
                     T_Qor_UInt32* puiLastSamples) {
  if (!HavePacket(hStream, aheadMs)) return false;
  const T_Qor_UInt8 codecType = hStream->packetCodecType;
  const Frame frame = ShapeFrame(hStream, codecType, *puiLastSamples);
  T_Qor_CodecDecoderState hDecoder = FindDecoder(hStream, codecType);
  T_Qor_UInt32 samples = std::min(frame.samples, kFrameRoom);
  bool decoded = false;
  if (hDecoder != nullptr) {
    T_Qor_UInt16 count = kFrameRoom;
    decoded = Qor_IsSuccess(
        Qor_CodecDecode(hDecoder, hStream->pPacket + hStream->readPosition,
                        static_cast<T_Qor_UInt16>(std::min<T_Qor_UInt32>(frame.length, 0xFFFF)),
                        hStream->frame, &count));
    if (decoded) {
      if (frame.wholePacket) samples = count;
      Qor_CodecHookGoodFrame(hStream->frame, samples);
    }
  }
  if (!decoded &&
      Qor_StatusCode(Qor_CodecHookConceal(hStream->frame, samples)) > e_Qor_Status_Success)
    std::fill_n(hStream->frame, samples, 0);
  Qor_CodecTapDecoderOutput(hStream->frame, samples);
  hStream->frameSamples = samples;
  hStream->frameTaken = 0;
  *puiLastSamples = samples;
  hStream->framesConsumed += 1;
  hStream->readPosition += frame.length;
  if (hStream->framesConsumed == hStream->packetFrames)
    ReleasePacket(hStream, hStream->readPosition, hStream->framesConsumed);
  return true;
}

// Moves as much of the waiting frame as the buffer asked for takes (a frame
// longer than the period plays over several buffers); answers the samples
// the buffer now has.
T_Qor_UInt32 TakeFrame(T_Qor_PlaybackStream hStream, T_Qor_Int16* pOut, T_Qor_UInt32 produced,
                       T_Qor_UInt32 capacity) {
  const T_Qor_UInt32 room = capacity / 2 > produced ? capacity / 2 - produced : 0;
  const T_Qor_UInt32 count = std::min(room, hStream->frameSamples - hStream->frameTaken);
  std::copy_n(hStream->frame + hStream->frameTaken, count, pOut + produced);
  hStream->frameTaken += count;
  return produced + count;
}

// The fill the wave-out driver calls for every buffer it queues: decoded
// frames until capacity bytes are there (the rest of a frame waits for the
// next buffer), the audio so far when the source runs dry, and a short
// silence when there is none at all. Every packet asked for goes with the
// buffer's lead: the source's clock moves on by the packets it hands out.
T_Qor_Int32 PlaybackFill(void* pUser, T_Qor_UInt32 aheadMs, T_Qor_Int16* pSamples,
                         T_Qor_UInt32 capacity, T_Qor_UInt32* puiProduced) {
  T_Qor_PlaybackStream hStream = static_cast<T_Qor_PlaybackStream>(pUser);
  T_Qor_UInt32 produced = 0;  // samples
  T_Qor_UInt32 lastSamples = kDefaultFrameSamples;
  for (;;) {
    produced = TakeFrame(hStream, pSamples, produced, capacity);
    if (2 * produced >= capacity || hStream->frameTaken < hStream->frameSamples) break;
    if (!DecodeNextFrame(hStream, aheadMs, &lastSamples)) {
      if (produced == 0) {
        std::fill_n(pSamples, kSilenceBytes / 2, 0);
        produced = kSilenceBytes / 2;
      }
      break;
    }
  }
  Qor_CodecHookFarEnd(pSamples, produced);
  *puiProduced = 2 * produced;
  return 1;
}

T_Qor_Status DriverState(void* pUser, T_Qor_UInt32 opened, T_Qor_UInt32 error) {
  T_Qor_PlaybackStream hStream = static_cast<T_Qor_PlaybackStream>(pUser);
  const T_Qor_UInt32 state = opened ? e_Qor_Stream_Running : e_Qor_Stream_Stopped;
  hStream->state.store(state);
  if (!opened) {
    if (hStream->pPacket != nullptr)
      ReleasePacket(hStream, hStream->readPosition, hStream->framesConsumed);
    hStream->frameSamples = hStream->frameTaken = 0;
  }
  const T_Qor_Status hook = Qor_CodecHookPlaybackStop();
  if (Qor_IsFailure(hook))
    Qor_ErrorReportCleanup(e_Qor_Module_CodecEngine, __LINE__, kQorFnPlaybackStop, hook);
  Qor_StreamReportState(hStream, state,
                        error ? e_Qor_StreamReason_Failure : e_Qor_StreamReason_Normal);
  return e_Qor_Status_Success;
}

// ---- Jobs on the output task ------------------------------------------------

void CreateJob(uintptr_t stream, uintptr_t, uintptr_t) {
  T_Qor_PlaybackStream hStream = Stream(stream);
  Qor_StreamSetUp(hStream, kQorFnPlaybackCreate,
                  [hStream] { return SoundOutCreate(hStream->hEngine, &hStream->hSoundOut); });
}

void StartJob(uintptr_t stream, uintptr_t, uintptr_t) {
  T_Qor_PlaybackStream hStream = Stream(stream);
  Qor_CodecHookPlaybackStart();
  const T_Qor_UInt32 rate =
      hStream->codecs.count > 0 ? hStream->codecs.entries[0].config.clockRate : 0;
  if (!SoundOutStart(hStream->hSoundOut, PlaybackFill, DriverState, hStream, rate)) {
    QOR_FAIL(e_Qor_Module_CodecEngine, kQorFnPlaybackStart, e_Qor_Status_UnknownFailure);
    Qor_StreamReportState(hStream, hStream->state.load(), e_Qor_StreamReason_Failure);
  }
}

void StopJob(uintptr_t stream, uintptr_t, uintptr_t) { SoundOutStop(Stream(stream)->hSoundOut); }

// The packet in hand goes back to its owner too.
void DestroyJob(uintptr_t stream, uintptr_t, uintptr_t) {
  T_Qor_PlaybackStream hStream = Stream(stream);
  Qor_StreamTearDown(hStream, [hStream] {
    SoundOutRelease(hStream->hSoundOut);
    if (hStream->pPacket != nullptr)
      ReleasePacket(hStream, hStream->readPosition, hStream->framesConsumed);
  });
}

constexpr Qor_StreamKind kPlayback = {false,
                                      kQorFnPlaybackCreate,
                                      kQorFnPlaybackDestroy,
                                      kQorFnPlaybackStart,
                                      kQorFnPlaybackStop,
                                      kQorFnPlaybackAdd,
                                      kQorFnPlaybackRemove,
                                      e_Qor_Status_IllegalState,
                                      CreateJob,
                                      DestroyJob,
                                      StartJob,
                                      StopJob};

}  // namespace

T_Qor_Status Qor_CodecEnginePlaybackCreate(T_Qor_CodecEngine hEngine,
                                           const T_Qor_CodecConfig* pCodecs, T_Qor_UInt8 count,
                                           const T_Qor_PlaybackCallbacks* pCallbacks,
                                           T_Qor_PlaybackStream* phStream) {
  const bool complete = pCallbacks != nullptr && pCallbacks->fnGetFrame != nullptr &&
                        pCallbacks->fnReleaseFrame != nullptr &&
                        pCallbacks->fnStateChanged != nullptr;
  return Qor_StreamCreate(kPlayback, hEngine, pCodecs, count, pCallbacks, complete, phStream);
}

void Qor_CodecEnginePlaybackDestroy(T_Qor_PlaybackStream* phStream) {
  Qor_StreamDestroy(kPlayback, phStream);
}

T_Qor_Status Qor_CodecEnginePlaybackStart(T_Qor_PlaybackStream hStream) {
  return Qor_StreamStartOrStop(kPlayback, hStream, true);
}

T_Qor_Status Qor_CodecEnginePlaybackStop(T_Qor_PlaybackStream hStream) {
  return Qor_StreamStartOrStop(kPlayback, hStream, false);
}

T_Qor_Status Qor_CodecEnginePlaybackAddCodec(T_Qor_PlaybackStream hStream,
                                             const T_Qor_CodecConfig* pCodec) {
  return Qor_StreamAddCodec(kPlayback, hStream, pCodec);
}

T_Qor_Status Qor_CodecEnginePlaybackRemoveCodec(T_Qor_PlaybackStream hStream,
                                                T_Qor_UInt8 codecType) {
  return Qor_StreamRemoveCodec(kPlayback, hStream, codecType);
}
