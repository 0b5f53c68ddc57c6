// Capture streams: a codec list with one encoder per entry (entry 0 is the
// active codec), run on the engine's input task; each microphone frame from
// the wave-in driver is encoded into a packet buffer borrowed from the
// media manager and handed back when it holds the frames asked for.
#include <atomic>

#include "qor_codec_stream.h"
#include "qor_datetime.h"
#include "qor_sound_in.h"
#include "qor_trace.h"

// One packet is open at a time. While pBuffer is null the four size and count fields below it are
// 0; BorrowBuffer opens a packet and Deliver ends it.
struct T_Qor_CaptureStreamRecord {
  // Set by DriverState as the driver opens and closes, and read by CaptureFrame for each frame,
  // hence atomic.
  std::atomic<T_Qor_UInt32> state;
  T_Qor_CaptureCallbacks callbacks;
  T_Qor_CodecEngine hEngine;
  T_Qor_UInt8* pBuffer;  // the borrowed packet buffer
  T_Qor_UInt32 capacity;
  T_Qor_UInt32 bytesWritten;
  // Comes from the owner with each borrowed buffer, so it may differ from packet to packet.
  T_Qor_UInt8 framesWanted;
  T_Qor_UInt8 framesWritten;
  Qor_CodecList<T_Qor_CodecEncoderState> codecs;
  T_Qor_SoundIn hSoundIn;
  T_Qor_Int16 work[kQorSoundInBufferBytes / 2];  // capture hook's buffer
};

namespace {

// Highest first: ApplyHighestAmrModes stops at the first bit it finds in the mode set, so the
// order decides the pick.
constexpr T_Qor_UInt16 kAmrModeBits[] = {512, 256, 128, 64, 32, 16, 8, 4, 2};

// Job arguments travel as plain words; the first one is the stream handle.
T_Qor_CaptureStream Stream(uintptr_t word) { return reinterpret_cast<T_Qor_CaptureStream>(word); }

// Forgets the buffer without handing it back, so a borrowed one must go through fnDeliverPacket
// first.
void ClearBuffer(T_Qor_CaptureStream hStream) {
  hStream->pBuffer = nullptr;
  hStream->capacity = hStream->bytesWritten = 0;
  hStream->framesWanted = hStream->framesWritten = 0;
}

// Ends the open packet. The owner gets its buffer back together with the byte and frame counts and
// the active codec's config.
void Deliver(T_Qor_CaptureStream hStream, T_Qor_UInt32 timestampMs) {
  const T_Qor_Status status = hStream->callbacks.fnDeliverPacket(
      hStream->callbacks.pUser, hStream->pBuffer, hStream->bytesWritten, hStream->framesWritten,
      &hStream->codecs.entries[0].config, timestampMs);
  // A refused packet is reported and not retried. The buffer counts as returned either way, and
  // the next frame borrows a new one.
  if (Qor_IsFailure(status))
    Qor_ErrorReportCleanup(e_Qor_Module_CodecEngine, __LINE__, kQorFnCaptureStop, status);
  ClearBuffer(hStream);
}

bool BorrowBuffer(T_Qor_CaptureStream hStream) {
  // A packet under way keeps its buffer, so the owner is asked once per packet and not once per
  // frame.
  if (hStream->pBuffer != nullptr) return true;
  T_Qor_UInt8* pBuffer = nullptr;
  T_Qor_UInt32 capacity = 0;
  T_Qor_UInt8 frames = 0;
  const T_Qor_Status status =
      hStream->callbacks.fnGetPacketBuffer(hStream->callbacks.pUser, &pBuffer, &capacity, &frames);
  // A success status alone is not enough: without a pointer or any capacity there is nowhere to
  // encode, and the caller drops the frame.
  if (Qor_StatusCode(status) > e_Qor_Status_Success || pBuffer == nullptr || capacity == 0) {
    ClearBuffer(hStream);
    return false;
  }
  hStream->pBuffer = pBuffer;
  hStream->capacity = capacity;
  hStream->framesWanted = frames;
  hStream->bytesWritten = hStream->framesWritten = 0;
  return true;
}

T_Qor_Status EncodeInto(T_Qor_CaptureStream hStream, const T_Qor_Int16* pSamples,
                        T_Qor_UInt16 count, T_Qor_UInt16* puiLength) {
  // The length goes in as the room left and comes back as the bytes encoded. It has 16 bits, so
  // larger rooms are capped; uncapped, a room of 65536 would turn into 0.
  const T_Qor_UInt32 room = hStream->capacity - hStream->bytesWritten;
  *puiLength = static_cast<T_Qor_UInt16>(room > 0xFFFF ? 0xFFFF : room);
  return Qor_CodecEncode(hStream->codecs.entries[0].hState, pSamples, count,
                         hStream->pBuffer + hStream->bytesWritten, puiLength);
}

// The frame handler: called by the wave-in driver for every frame.
T_Qor_Int32 CaptureFrame(void* pUser, const T_Qor_Int16* pSamples, T_Qor_UInt32 bytes, T_Qor_UInt32,
                         T_Qor_UInt32 tsLow) {
  T_Qor_CaptureStream hStream = static_cast<T_Qor_CaptureStream>(pUser);
  // Frames that arrive before the driver reports open or after it reports closed are dropped, as
  // are frames without an active codec. The handler returns 1 on every path, whether or not the
  // frame was used.
  if (hStream->state.load() != e_Qor_Stream_Running || hStream->codecs.count == 0) return 1;
  if (!BorrowBuffer(hStream)) return 1;
  // Bytes to 16-bit samples: 640 bytes are 320 samples.
  const T_Qor_UInt16 count = static_cast<T_Qor_UInt16>(bytes / 2);
  // Hook and tap come before the encoding and outside the retry below, so they see a frame once
  // even when it is encoded twice.
  Qor_CodecHookCapture(pSamples, count, hStream->work);
  Qor_CodecTapEncoderInput(pSamples, count);
  T_Qor_UInt16 length = 0;
  T_Qor_Status status = EncodeInto(hStream, pSamples, count, &length);
  // A frame that does not fit behind what the buffer holds closes the
  // packet and starts the next one, rather than being lost for good.
  if (Qor_StatusCode(status) == e_Qor_Status_InsufficientBuffer && hStream->framesWritten > 0) {
    // The closed packet carries the time of the frame that did not fit, not of the last frame in
    // it.
    Deliver(hStream, tsLow);
    if (!BorrowBuffer(hStream)) return 1;
    // There is one retry, in an empty buffer. If that fails too, the frame is dropped and the new
    // buffer stays borrowed for the next one.
    status = EncodeInto(hStream, pSamples, count, &length);
  }
  // Leaves before the counts move, so the next frame is written over whatever a failed encode left
  // behind.
  if (Qor_IsFailure(status)) return 1;
  hStream->bytesWritten += length;
  hStream->framesWritten += 1;
  // With two frames wanted, the first leaves the packet open at 1 of 2 and the second delivers it
  // with its own timestamp. A full buffer ends the packet early.
  if (hStream->framesWritten == hStream->framesWanted || hStream->bytesWritten >= hStream->capacity)
    Deliver(hStream, tsLow);
  return 1;
}

// The frames of one packet of the active codec: a start's lead-in.
T_Qor_UInt32 PacketFrames(T_Qor_CaptureStream hStream) {
  if (hStream->codecs.count == 0) return 0;
  const T_Qor_CodecConfig& active = hStream->codecs.entries[0].config;
  // Keeps a frame length of 0 out of the division below; a packet no longer than one frame counts
  // as one frame.
  if (active.frameMs == 0 || active.packetMs <= active.frameMs) return 1;
  // 60 ms packets of 20 ms frames give 3; a remainder is dropped, so 50 ms gives 2.
  return active.packetMs / active.frameMs;
}

// Called by the driver when the device opens or closes. This is where the stream becomes running
// or stopped; the start and stop jobs merely ask for it.
T_Qor_Status DriverState(void* pUser, T_Qor_UInt32 opened, T_Qor_UInt32 error) {
  T_Qor_CaptureStream hStream = static_cast<T_Qor_CaptureStream>(pUser);
  const T_Qor_UInt32 state = opened ? e_Qor_Stream_Running : e_Qor_Stream_Stopped;
  // Stored before anything else, so that on closing CaptureFrame already turns new frames away
  // while the last packet is flushed.
  hStream->state.store(state);
  // A packet still open at the close goes out short, even with 0 frames in it, because delivery is
  // how the owner gets its buffer back.
  if (!opened && hStream->pBuffer != nullptr) {
    T_Qor_UInt32 high = 0, low = 0;
    // No frame supplies a time here, so the media clock is read instead. If that fails, the error
    // is reported and the packet still goes out.
    const T_Qor_Status status = Qor_DatetimeMediaReferenceTime64Bits(&high, &low);
    if (Qor_IsFailure(status))
      Qor_ErrorReportCleanup(e_Qor_Module_CodecEngine, __LINE__, kQorFnCaptureStop, status);
    Deliver(hStream, low);
  }
  Qor_StreamReportState(hStream, state,
                        error ? e_Qor_StreamReason_Failure : e_Qor_StreamReason_Normal);
  // After the report: the owner sends what it is given only once it knows the stream runs.
  if (opened) SoundInLeadIn(hStream->hSoundIn, PacketFrames(hStream));
  return e_Qor_Status_Success;
}

// Every AMR encoder starts at the highest mode its mode set allows; an
// entry without one takes the previous entry's pick.
T_Qor_Status ApplyHighestAmrModes(T_Qor_CaptureStream hStream) {
  // Declared outside the loop so that a pick carries over to later entries; it is 0 until some
  // entry has a match.
  T_Qor_UInt16 picked = 0;
  for (T_Qor_UInt32 i = 0; i < hStream->codecs.count; ++i) {
    const Qor_CodecEntry<T_Qor_CodecEncoderState>& entry = hStream->codecs.entries[i];
    // The range test relies on the AMR codec types having consecutive numbers.
    if (entry.config.codecType < e_Qor_Codec_AmrNb || entry.config.codecType > e_Qor_Codec_AmrWb2)
      continue;
    for (T_Qor_UInt16 bit : kAmrModeBits) {
      // A mode set of 148 (128 + 16 + 4) picks 128.
      if (entry.config.amrModeSet & bit) {
        picked = bit;
        break;
      }
    }
    const T_Qor_Status status = Qor_CodecSetAmrMode(entry.hState, picked);
    if (Qor_IsFailure(status))
      return QOR_FAIL(e_Qor_Module_CodecEngine, kQorFnCaptureStart, status);
  }
  return e_Qor_Status_Success;
}

// ---- Jobs on the input task -------------------------------------------------

void CreateJob(uintptr_t stream, uintptr_t, uintptr_t) {
  T_Qor_CaptureStream hStream = Stream(stream);
  // The shared set-up runs this step for the capture side; the later jobs use the sound-in handle
  // it stores.
  Qor_StreamSetUp(hStream, kQorFnCaptureCreate,
                  [hStream] { return SoundInCreate(hStream->hEngine, &hStream->hSoundIn); });
}

void StartJob(uintptr_t stream, uintptr_t, uintptr_t) {
  T_Qor_CaptureStream hStream = Stream(stream);
  // Modes are set before the device opens, so the first frame is already encoded at the chosen
  // one.
  if (Qor_IsFailure(ApplyHighestAmrModes(hStream))) return;
  Qor_TraceText(e_Qor_Level_Object, e_Qor_Module_CodecEngine, __LINE__, kQorFnCaptureStart,
                "SoundInStart");
  // The active codec supplies the frame length and clock rate to open the device with. Without
  // one, the start is reported as failed and the stream goes back to created.
  const T_Qor_CodecConfig* pActive =
      hStream->codecs.count > 0 ? &hStream->codecs.entries[0].config : nullptr;
  if (pActive == nullptr || !SoundInStart(hStream->hSoundIn, CaptureFrame, DriverState, hStream,
                                          pActive->frameMs, pActive->clockRate))
    Qor_StreamReportState(hStream, e_Qor_Stream_Created, e_Qor_StreamReason_Failure);
}

// State and open packet are left alone here; DriverState settles both when the driver reports
// closed.
void StopJob(uintptr_t stream, uintptr_t, uintptr_t) { SoundInStop(Stream(stream)->hSoundIn); }

void DestroyJob(uintptr_t stream, uintptr_t, uintptr_t) {
  T_Qor_CaptureStream hStream = Stream(stream);
  Qor_StreamTearDown(hStream, [hStream] { SoundInRelease(hStream->hSoundIn); });
}

void UpdateJob(uintptr_t stream, uintptr_t config, uintptr_t) {
  T_Qor_CaptureStream hStream = Stream(stream);
  T_Qor_CodecConfig* pConfig = reinterpret_cast<T_Qor_CodecConfig*>(config);
  const T_Qor_Int32 index = hStream->codecs.FindLast(pConfig->codecType);
  // The encoder handle stays and the stored config changes. A new mode set thus counts at the next
  // start and for later mode calls.
  if (index >= 0) hStream->codecs.entries[index].config = *pConfig;
  // The job owns the config it was posted and frees it even when no entry has that codec type.
  Qor_Free(&pConfig);
}

void SwitchJob(uintptr_t stream, uintptr_t codecType, uintptr_t) {
  T_Qor_CaptureStream hStream = Stream(stream);
  auto& entries = hStream->codecs.entries;
  // Switching to the codec already active leaves the driver's frame size untouched.
  if (hStream->codecs.count == 0 || entries[0].config.codecType == codecType) return;
  const T_Qor_Int32 index = hStream->codecs.FindLast(static_cast<T_Qor_UInt8>(codecType));
  if (index < 0) return;
  // Config and encoder move together, and the former active codec stays in the list, so a later
  // switch can bring it back.
  std::swap(entries[0], entries[index]);
  // The device keeps the sample rate it was opened with; only the frame
  // size follows the new codec.
  const T_Qor_CodecConfig& active = entries[0].config;
  // The driver takes the frame in milliseconds and in samples: 20 ms at 8000 Hz is 160 samples.
  SoundInSetFrame(hStream->hSoundIn, active.frameMs,
                  static_cast<T_Qor_UInt32>(active.frameMs) * active.clockRate / 1000);
}

// What the shared stream functions need to act for capture: its function codes for error reports
// and its four jobs. The values are positional and must follow the field order of Qor_StreamKind.
constexpr Qor_StreamKind kCapture = {true,
                                     kQorFnCaptureCreate,
                                     kQorFnCaptureDestroy,
                                     kQorFnCaptureStart,
                                     kQorFnCaptureStop,
                                     kQorFnCaptureAdd,
                                     kQorFnCaptureRemove,
                                     e_Qor_Status_EndedLifetime,
                                     CreateJob,
                                     DestroyJob,
                                     StartJob,
                                     StopJob};

// The entry's encoder found from entry 0 on, for the AMR mode calls.
T_Qor_CodecEncoderState FindEncoder(T_Qor_CaptureStream hStream, T_Qor_UInt8 codecType,
                                    const T_Qor_CodecConfig** ppConfig) {
  // If a codec type is listed twice, the entry nearest the front wins, the active one first. With
  // no match *ppConfig is left as it was, so callers must check the handle before using it.
  for (T_Qor_UInt32 i = 0; i < hStream->codecs.count; ++i) {
    if (hStream->codecs.entries[i].config.codecType != codecType) continue;
    *ppConfig = &hStream->codecs.entries[i].config;
    return hStream->codecs.entries[i].hState;
  }
  return nullptr;
}

}  // namespace

T_Qor_Status Qor_CodecEngineCaptureCreate(T_Qor_CodecEngine hEngine,
                                          const T_Qor_CodecConfig* pCodecs, T_Qor_UInt8 count,
                                          const T_Qor_CaptureCallbacks* pCallbacks,
                                          T_Qor_CaptureStream* phStream) {
  // CaptureFrame's helpers call the buffer and delivery callbacks without a null check, so an
  // incomplete set has to be caught at creation.
  const bool complete = pCallbacks != nullptr && pCallbacks->fnDeliverPacket != nullptr &&
                        pCallbacks->fnGetPacketBuffer != nullptr &&
                        pCallbacks->fnStateChanged != nullptr;
  return Qor_StreamCreate(kCapture, hEngine, pCodecs, count, pCallbacks, complete, phStream);
}

void Qor_CodecEngineCaptureDestroy(T_Qor_CaptureStream* phStream) {
  Qor_StreamDestroy(kCapture, phStream);
}

T_Qor_Status Qor_CodecEngineCaptureStart(T_Qor_CaptureStream hStream) {
  // The return value does not say that sound is flowing: the outcome comes later as a state report
  // from StartJob or DriverState.
  return Qor_StreamStartOrStop(kCapture, hStream, true);
}

T_Qor_Status Qor_CodecEngineCaptureStop(T_Qor_CaptureStream hStream) {
  return Qor_StreamStartOrStop(kCapture, hStream, false);
}

T_Qor_Status Qor_CodecEngineCaptureSetAmrMode(T_Qor_CaptureStream hStream, T_Qor_UInt8 codecType,
                                              T_Qor_UInt16 modeBit) {
  if (hStream == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kQorFnCaptureSetAmrMode, e_Qor_Status_InvalidHandle);
  // Zero would pass the mode set test below, since any set masked with 0 equals 0.
  if (modeBit == 0)
    return QOR_FAIL(e_Qor_Module_CodecEngine, kQorFnCaptureSetAmrMode,
                    e_Qor_Status_IllegalArgument);
  const T_Qor_CodecConfig* pConfig = nullptr;
  T_Qor_CodecEncoderState hEncoder = FindEncoder(hStream, codecType, &pConfig);
  if (hEncoder == nullptr)
    return QOR_FAIL(e_Qor_Module_CodecEngine, kQorFnCaptureSetAmrMode, e_Qor_Status_InvalidHandle);
  // A mode outside the codec's set is ignored and still counts as success: with a set of 148,
  // asking for 32 changes nothing, while 16 goes through.
  if ((pConfig->amrModeSet & modeBit) != modeBit) return e_Qor_Status_Success;
  return Qor_CodecSetAmrMode(hEncoder, modeBit);
}

T_Qor_Status Qor_CodecEngineCaptureGetAmrMode(T_Qor_CaptureStream hStream, T_Qor_UInt8 codecType,
                                              T_Qor_UInt16* puiModeBit) {
  if (hStream == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kQorFnCaptureGetAmrMode, e_Qor_Status_InvalidHandle);
  const T_Qor_CodecConfig* pConfig = nullptr;
  // A codec type not in the list arrives here as a null encoder, and the caller gets whatever
  // status that yields.
  return Qor_CodecGetAmrMode(FindEncoder(hStream, codecType, &pConfig), puiModeBit);
}

T_Qor_Status Qor_CodecEngineCaptureUpdateCodec(T_Qor_CaptureStream hStream,
                                               const T_Qor_CodecConfig* pCodec) {
  if (hStream == nullptr || pCodec == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kQorFnCaptureUpdate, e_Qor_Status_InvalidHandle);
  // The change happens when UpdateJob runs. An unknown codec type is passed over there and does
  // not show in this result.
  return Qor_StreamPostConfig(kCapture, hStream, pCodec, UpdateJob, kQorFnCaptureUpdate);
}

T_Qor_Status Qor_CodecEngineCaptureAddCodec(T_Qor_CaptureStream hStream,
                                            const T_Qor_CodecConfig* pCodec) {
  return Qor_StreamAddCodec(kCapture, hStream, pCodec);
}

T_Qor_Status Qor_CodecEngineCaptureRemoveCodec(T_Qor_CaptureStream hStream, T_Qor_UInt8 codecType) {
  return Qor_StreamRemoveCodec(kCapture, hStream, codecType);
}

T_Qor_Status Qor_CodecEngineCaptureSwitchCodec(T_Qor_CaptureStream hStream, T_Qor_UInt8 codecType) {
  if (hStream == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kQorFnCaptureSwitch, e_Qor_Status_InvalidHandle);
  // The codec type travels as the job's second word. Success does not mean the codec was found, as
  // SwitchJob ignores a type that is not listed.
  return Qor_StreamPost(kCapture, hStream, kQorJobPriority, SwitchJob, kQorFnCaptureSwitch,
                        codecType);
}

T_Qor_Status Qor_CodecEngineCaptureSetMute(T_Qor_CaptureStream hStream, T_Qor_UInt8 mute) {
  if (hStream == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kQorFnCaptureSetMute, e_Qor_Status_InvalidHandle);
  // Goes straight to the sound-in on the caller's thread, without a job, so it does not wait
  // behind queued work.
  SoundInSetMute(hStream->hSoundIn, mute);
  return e_Qor_Status_Success;
}
