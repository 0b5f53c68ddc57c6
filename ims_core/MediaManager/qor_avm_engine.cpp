// The media engine context: the buffer pool, the tables of channels, the
// media manager's registration, and the channel operations that go on to
// the codec engine's streams.
#include <cstring>
#include <vector>

#include "qor_avm_engine_private.h"
#include "qor_avm_payload.h"
#include "qor_memory.h"
#include "qor_random.h"
#include "qor_trace.h"

namespace {

// Joins the media manager to the codec engine's streams. A channel is a heap record that sits in
// the table of its kind and is handed to the codec engine as callback user data, so each stream
// callback finds its channel again. The tables, their counts and the registration change under the
// engine mutex, while the channel controls take no engine lock and go straight to the stream. A
// channel is created, optionally retired when its call ends, then released; its record outlives
// the release until the stream's Destroying event deletes it.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_AvmMedia;
constexpr T_Qor_UInt16 kMaxListenerId = 4095;

// The function number tells the failing call apart: 10 create, 11 register, 12 unregister, 13
// create channel.
T_Qor_Status Fail(T_Qor_UInt16 function, T_Qor_Status status) {
  return QOR_FAIL(kModule, function, status);
}

// At most kQorAvmMaxChannels counted at once, in any free place.
template <typename Channel, typename Create>
T_Qor_Status AddChannel(Channel (&table)[kQorAvmChannelPlaces], T_Qor_UInt8& count, Create create,
                        Channel* pOut) {
  // The count leaves retired channels out, so the table may hold more records than it says: 6
  // active and 6 retired ones fill 12 places.
  if (count == kQorAvmMaxChannels) return e_Qor_Status_UnknownFailure;
  for (Channel& slot : table) {
    if (slot != nullptr) continue;
    // Create writes the slot only on success, so after a failure the place is still free and the
    // count unchanged.
    const T_Qor_Status status = create(&slot);
    if (status != e_Qor_Status_Success) return status;
    ++count;
    *pOut = slot;
    return status;
  }
  // Reached when the count is below the limit but retired channels still hold the remaining
  // places.
  return e_Qor_Status_UnknownFailure;
}

// Compares pointer values only and does not read the record, so a handle can be looked up before
// it is dereferenced. A null channel would match an empty place, which is why the callers rule out
// null first.
template <typename Channel>
Channel* Find(Channel (&table)[kQorAvmChannelPlaces], Channel channel) {
  for (Channel& slot : table)
    if (slot == channel) return &slot;
  return nullptr;
}

// Takes the channel out of the count but leaves it in its place, so a later release still finds
// it. Null, unknown and already retired handles change nothing.
template <typename Channel>
void Retire(Channel (&table)[kQorAvmChannelPlaces], T_Qor_UInt8& count, Channel channel) {
  // The lookup has to come before m_bRetired is read: only a pointer found in the table is
  // dereferenced.
  if (channel == nullptr || Find(table, channel) == nullptr || channel->m_bRetired) return;
  channel->m_bRetired = true;
  --count;
}

// Empties the channel's place for the next AddChannel; false means that the table does not hold it
// and nothing changed.
template <typename Channel>
bool TakeOut(Channel (&table)[kQorAvmChannelPlaces], T_Qor_UInt8& count, Channel channel) {
  Channel* slot = Find(table, channel);
  if (slot == nullptr) return false;
  *slot = nullptr;
  // A retired channel was already subtracted. Counting it down again with the count at 0 would
  // wrap the unsigned byte to 255 and block AddChannel.
  if (!channel->m_bRetired) --count;
  return true;
}

// Keeps the order of the codecs. With a count of 0 the list is empty and pCodecs is not read, so
// it may be null then.
std::vector<T_Qor_CodecConfig> Configs(const T_Qor_AvmCodecParams* pCodecs, T_Qor_UInt8 count) {
  std::vector<T_Qor_CodecConfig> configs;
  for (T_Qor_UInt8 i = 0; i < count; ++i) configs.push_back(Qor_AvmToCodecConfig(pCodecs[i]));
  return configs;
}

// Builds the record first and the stream second, since the stream needs the record as its
// callbacks' user data.
T_Qor_Status CreateDecoder(T_Qor_AvmEngine hEngine, const std::vector<T_Qor_CodecConfig>& codecs,
                           void* pOwner, T_Qor_AvmDecoderChannel* pSlot) {
  T_Qor_CodecEngine hCodecs = nullptr;
  T_Qor_Status status = Qor_CodecEngineGetInstance(&hCodecs);
  if (status != e_Qor_Status_Success) return status;
  auto* d = new T_Qor_AvmDecoderChannelRecord();
  // Engine and owner are set before the stream exists, because the event callback reads both.
  d->m_hEngine = hEngine;
  d->m_pOwner = pOwner;
  const T_Qor_PlaybackCallbacks callbacks{Qor_AvmDecoderGetFrame, Qor_AvmDecoderFrameDone,
                                          Qor_AvmDecoderOnEngineEvent, d};
  status =
      Qor_CodecEnginePlaybackCreate(hCodecs, codecs.data(), static_cast<T_Qor_UInt8>(codecs.size()),
                                    &callbacks, &d->m_hEngineDecoder);
  if (status != e_Qor_Status_Success) {
    // Without a stream no Destroying event will come to delete the record, so it goes here.
    delete d;
    return status;
  }
  *pSlot = d;
  return status;
}

// Works like CreateDecoder, and also sets the codec that the first packets are built with.
T_Qor_Status CreateEncoder(T_Qor_AvmEngine hEngine, const T_Qor_AvmCodecParams* pCodecs,
                           const std::vector<T_Qor_CodecConfig>& codecs, void* pOwner,
                           T_Qor_AvmEncoderChannel* pSlot) {
  T_Qor_CodecEngine hCodecs = nullptr;
  T_Qor_Status status = Qor_CodecEngineGetInstance(&hCodecs);
  if (status != e_Qor_Status_Success) return status;
  auto* e = new T_Qor_AvmEncoderChannelRecord();
  e->m_hEngine = hEngine;
  e->m_pOwner = pOwner;
  // The first codec of the list is the one encoded with. The pending copy starts out equal, so
  // that a frames-per-packet setting made before any codec switch finds the codec its limit
  // depends on.
  if (!codecs.empty()) e->m_ActiveCodec = e->m_PendingCodec = pCodecs[0];
  const T_Qor_CaptureCallbacks callbacks{Qor_AvmEncoderOnEncodedFrame, Qor_AvmEncoderGetWriteBuffer,
                                         Qor_AvmEncoderOnEngineEvent, e};
  status =
      Qor_CodecEngineCaptureCreate(hCodecs, codecs.data(), static_cast<T_Qor_UInt8>(codecs.size()),
                                   &callbacks, &e->m_hEngineEncoder);
  if (status != e_Qor_Status_Success) {
    delete e;
    return status;
  }
  *pSlot = e;
  return status;
}

}  // namespace

// Fields not assigned here stay zero from the initialisation.
T_Qor_CodecConfig Qor_AvmToCodecConfig(const T_Qor_AvmCodecParams& p) {
  T_Qor_CodecConfig c{};
  c.codecType = p.ucCodecType;
  c.flag = p.ucEnabled;
  c.clockRate = p.usClockRate;
  c.channels = p.ucChannels;
  c.minBitRate = p.uiMinBitRate;
  c.maxBitRate = p.uiMaxBitRate;
  c.frameMs = p.ucFrameMs;
  c.packetMs = p.usPtime;
  c.maxPacketMs = p.usMaxPtime;
  // The options are copied by position, so the order of this list fixes what each index of
  // amrOptions means, and amrOptions has to hold at least 8 bytes.
  const T_Qor_UInt8 options[8] = {p.ucTelephoneEvents,  p.ucModeChangeNeighbor, p.ucCrc,
                                  p.ucOption3,          p.ucBandwidthEfficient, p.ucOctetAlign,
                                  p.ucModeChangePeriod, p.ucInterleaving};
  std::memcpy(c.amrOptions, options, sizeof options);
  c.amrModeSet = p.usModeSet;
  return c;
}

bool Qor_AvmIsAmr(T_Qor_UInt8 ucCodecType) { return ucCodecType >= 3 && ucCodecType <= 6; }

// Rounds the bits up to whole bytes: 244 bits give (244 + 7) / 8 = 31. The frame's header byte is
// not included; callers that need it add 1.
T_Qor_UInt32 Qor_AvmAmrFrameBytes(T_Qor_UInt8 ucCodecType, T_Qor_UInt8 ucFrameType) {
  return (Qor_AvmAmrWireBits(ucCodecType, ucFrameType) + 7u) / 8u;
}

// On failure everything made so far is undone and *phEngine is not written.
T_Qor_Status Qor_AvmEngineCreate(T_Qor_AvmEngine* phEngine) {
  if (phEngine == nullptr) return e_Qor_Status_InvalidHandle;
  auto* h = new T_Qor_AvmEngineRecord();
  T_Qor_Status status = Qor_AvmBufferPoolCreate(&h->m_hBufferPool);
  if (status == e_Qor_Status_Success) status = Qor_MutexCreate(&h->m_hMutex);
  if (status != e_Qor_Status_Success) {
    // If only the mutex failed, the pool already exists and has to go before the record that holds
    // its handle.
    if (h->m_hBufferPool != nullptr) Qor_AvmBufferPoolDestroy(&h->m_hBufferPool);
    delete h;
    return Fail(10, status);
  }
  *phEngine = h;
  return e_Qor_Status_Success;
}

// The channels reach the pool and the callbacks through this record, so their streams must have
// reported Destroying before this call, and no other call may still be using the mutex.
T_Qor_Status Qor_AvmEngineDestroy(T_Qor_AvmEngine* phEngine) {
  if (phEngine == nullptr || *phEngine == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexDestroy(&(*phEngine)->m_hMutex);
  Qor_AvmBufferPoolDestroy(&(*phEngine)->m_hBufferPool);
  delete *phEngine;
  *phEngine = nullptr;
  return e_Qor_Status_Success;
}

// The pool stays the engine's own: the caller must not destroy it, and the handle ends with the
// engine.
T_Qor_AvmBufferPool Qor_AvmEngineGetPool(T_Qor_AvmEngine hEngine) {
  return hEngine != nullptr ? hEngine->m_hBufferPool : nullptr;
}

T_Qor_Status Qor_AvmEngineRegister(T_Qor_AvmEngine hEngine,
                                   const T_Qor_AvmEngineCallbacks* pCallbacks,
                                   T_Qor_UInt16* pusId) {
  if (hEngine == nullptr || pCallbacks == nullptr) return e_Qor_Status_InvalidHandle;
  if (pusId == nullptr) return e_Qor_Status_NullPointer;
  Qor_MutexGuard guard(hEngine->m_hMutex);
  // Tested under the mutex, so that two callers cannot both find the registration free. An id of 0
  // stands for no registration.
  if (hEngine->m_usListenerId != 0) return Fail(11, e_Qor_Status_NotSupported);
  T_Qor_UInt16 random = 0;
  // The remainder is taken by 4094: a draw of 4093 gives the id 4094, and a draw of 4094 wraps
  // round to 1.
  Qor_RandomFill(&random, sizeof random);
  // 1 to 4094: an id of 0 could never be unregistered.
  hEngine->m_usListenerId = static_cast<T_Qor_UInt16>(1 + random % (kMaxListenerId - 1));
  // The table is copied, so the caller's struct may go after the call; what pUserData points to
  // has to last until the registration ends.
  hEngine->m_Callbacks = *pCallbacks;
  *pusId = hEngine->m_usListenerId;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmEngineUnregister(T_Qor_AvmEngine hEngine, T_Qor_UInt16 usId) {
  if (hEngine == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(hEngine->m_hMutex);
  // Zero needs its own test, because it equals m_usListenerId while nobody is registered.
  if (usId == 0 || usId != hEngine->m_usListenerId) return Fail(12, e_Qor_Status_NotSubscribed);
  // The places that call these functions test them for null, so later events and packets find no
  // receiver.
  hEngine->m_Callbacks = {};
  hEngine->m_usListenerId = 0;
  return e_Qor_Status_Success;
}

// The owner comes as an argument rather than from the channel, because on Destroying the record is
// already deleted when this is called.
void Qor_AvmEngineNotifyEvent(T_Qor_AvmEngine hEngine, void* pOwner, T_Qor_UInt32 uiEvent) {
  const T_Qor_AvmEngineCallbacks& cb = hEngine->m_Callbacks;
  if (cb.fnEngineEvent != nullptr) cb.fnEngineEvent(cb.pUserData, pOwner, uiEvent);
}

// A failure reason outranks the state. States other than Created, Running and Stopped count as
// Released, and bPlayback matters only for Running.
T_Qor_UInt32 Qor_AvmEngineEventOf(T_Qor_UInt32 uiState, T_Qor_UInt32 uiReason, bool bPlayback) {
  if (uiReason == e_Qor_StreamReason_Failure) return e_Qor_AvmEngineEvent_Failure;
  switch (uiState) {
    case e_Qor_Stream_Created: return e_Qor_AvmEngineEvent_Created;
    case e_Qor_Stream_Running:
      return bPlayback ? e_Qor_AvmEngineEvent_PlaybackStarted : e_Qor_AvmEngineEvent_CaptureStarted;
    case e_Qor_Stream_Stopped: return e_Qor_AvmEngineEvent_Stopped;
    default: return e_Qor_AvmEngineEvent_Released;
  }
}

// Arguments are checked and codecs converted before the mutex is taken. Only the handle of the
// requested kind is written to pChannel, and only on success.
T_Qor_Status Qor_AvmEngineCreateChannel(T_Qor_AvmEngine hEngine, T_Qor_UInt8 ucKind,
                                        const T_Qor_AvmCodecParams* pAudioCodecs,
                                        T_Qor_UInt8 ucAudioCount, T_Qor_UInt8 ucVideoCount,
                                        void* pOwner, T_Qor_AvmEngineChannel* pChannel) {
  if (hEngine == nullptr || pChannel == nullptr) return e_Qor_Status_InvalidHandle;
  if (ucVideoCount != 0) return Fail(13, e_Qor_Status_NotSupported);
  if (ucAudioCount != 0 && pAudioCodecs == nullptr) return Fail(13, e_Qor_Status_NullPointer);
  const std::vector<T_Qor_CodecConfig> codecs = Configs(pAudioCodecs, ucAudioCount);
  Qor_MutexGuard guard(hEngine->m_hMutex);
  // This status stands if ucKind is neither capture nor playback.
  T_Qor_Status status = e_Qor_Status_IllegalArgument;
  if (ucKind == e_Qor_AvmChannel_Capture) {
    status = AddChannel(
        hEngine->m_apCaptureChannels, hEngine->m_ucCaptureCount,
        [&](T_Qor_AvmEncoderChannel* pSlot) {
          return CreateEncoder(hEngine, pAudioCodecs, codecs, pOwner, pSlot);
        },
        &pChannel->pEncoder);
  } else if (ucKind == e_Qor_AvmChannel_Playback) {
    status = AddChannel(
        hEngine->m_apPlaybackChannels, hEngine->m_ucPlaybackCount,
        [&](T_Qor_AvmDecoderChannel* pSlot) {
          return CreateDecoder(hEngine, codecs, pOwner, pSlot);
        },
        &pChannel->pDecoder);
  }
  return status == e_Qor_Status_Success ? status : Fail(13, status);
}

// Releases one channel a call, the playback one first. A handle that the table does not hold gives
// Success and stays as it is in pChannel.
T_Qor_Status Qor_AvmEngineReleaseChannel(T_Qor_AvmEngine hEngine,
                                         T_Qor_AvmEngineChannel* pChannel) {
  if (hEngine == nullptr || pChannel == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(hEngine->m_hMutex);
  if (pChannel->pDecoder != nullptr) {
    if (!TakeOut(hEngine->m_apPlaybackChannels, hEngine->m_ucPlaybackCount, pChannel->pDecoder))
      return e_Qor_Status_Success;
    // The engine clears the handle at once; the record goes with its report.
    Qor_CodecEnginePlaybackDestroy(&pChannel->pDecoder->m_hEngineDecoder);
    // The caller's handle is cleared because the record now belongs to the stream's last event,
    // which deletes it.
    pChannel->pDecoder = nullptr;
  } else if (pChannel->pEncoder != nullptr) {
    if (!TakeOut(hEngine->m_apCaptureChannels, hEngine->m_ucCaptureCount, pChannel->pEncoder))
      return e_Qor_Status_Success;
    Qor_CodecEngineCaptureDestroy(&pChannel->pEncoder->m_hEngineEncoder);
    pChannel->pEncoder = nullptr;
  }
  return e_Qor_Status_Success;
}

// Unlike the release it handles both kinds in one call, and it leaves the handles set because the
// release still needs them.
T_Qor_Status Qor_AvmEngineRetireChannel(T_Qor_AvmEngine hEngine,
                                        const T_Qor_AvmEngineChannel* pChannel) {
  if (hEngine == nullptr || pChannel == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(hEngine->m_hMutex);
  Retire(hEngine->m_apPlaybackChannels, hEngine->m_ucPlaybackCount, pChannel->pDecoder);
  Retire(hEngine->m_apCaptureChannels, hEngine->m_ucCaptureCount, pChannel->pEncoder);
  return e_Qor_Status_Success;
}

// ---- Channel controls: each goes on to the codec engine's stream --------------------

T_Qor_Status Qor_AvmDecoderStart(T_Qor_AvmDecoderChannel d) {
  if (d == nullptr) return e_Qor_Status_InvalidHandle;
  // With no stream a start is an error, while a stop succeeds because there is nothing left to
  // stop.
  if (d->m_hEngineDecoder == nullptr) return e_Qor_Status_IllegalArgument;
  return Qor_CodecEnginePlaybackStart(d->m_hEngineDecoder);
}

T_Qor_Status Qor_AvmDecoderStop(T_Qor_AvmDecoderChannel d) {
  if (d == nullptr) return e_Qor_Status_InvalidHandle;
  if (d->m_hEngineDecoder == nullptr) return e_Qor_Status_Success;
  return Qor_CodecEnginePlaybackStop(d->m_hEngineDecoder);
}

T_Qor_Status Qor_AvmDecoderAddCodec(T_Qor_AvmDecoderChannel d, const T_Qor_AvmCodecParams* pCodec) {
  if (d == nullptr || pCodec == nullptr) return e_Qor_Status_InvalidHandle;
  const T_Qor_CodecConfig config = Qor_AvmToCodecConfig(*pCodec);
  return Qor_CodecEnginePlaybackAddCodec(d->m_hEngineDecoder, &config);
}

T_Qor_Status Qor_AvmDecoderRemoveCodec(T_Qor_AvmDecoderChannel d, T_Qor_UInt8 ucCodecType) {
  if (d == nullptr) return e_Qor_Status_InvalidHandle;
  return Qor_CodecEnginePlaybackRemoveCodec(d->m_hEngineDecoder, ucCodecType);
}

T_Qor_Status Qor_AvmEncoderStart(T_Qor_AvmEncoderChannel e) {
  if (e == nullptr) return e_Qor_Status_InvalidHandle;
  // Set before the stream starts, because the capture side may deliver soon after; the first
  // packet then carries the marker.
  e->m_ucDiscontinuity = 1;
  if (e->m_hEngineEncoder == nullptr) return e_Qor_Status_IllegalArgument;
  return Qor_CodecEngineCaptureStart(e->m_hEngineEncoder);
}

T_Qor_Status Qor_AvmEncoderStop(T_Qor_AvmEncoderChannel e) {
  if (e == nullptr) return e_Qor_Status_InvalidHandle;
  if (e->m_hEngineEncoder == nullptr) return e_Qor_Status_Success;
  return Qor_CodecEngineCaptureStop(e->m_hEngineEncoder);
}

T_Qor_Status Qor_AvmEncoderSetMode(T_Qor_AvmEncoderChannel e, T_Qor_UInt16 usModeBit) {
  if (e == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_UInt8 ucCodecType = 0;
  {
    // The codec type is copied and the lock let go before the engine call, since StartPacket needs
    // the same lock on the capture side.
    std::lock_guard<std::mutex> lock(e->m_PendingLock);  // the capture thread switches codecs
    ucCodecType = e->m_ActiveCodec.ucCodecType;
  }
  return Qor_CodecEngineCaptureSetAmrMode(e->m_hEngineEncoder, ucCodecType, usModeBit);
}

T_Qor_Status Qor_AvmEncoderGetMode(T_Qor_AvmEncoderChannel e, T_Qor_UInt8 ucCodecType,
                                   T_Qor_UInt16* pusModeBit) {
  if (e == nullptr || pusModeBit == nullptr) return e_Qor_Status_InvalidHandle;
  return Qor_CodecEngineCaptureGetAmrMode(e->m_hEngineEncoder, ucCodecType, pusModeBit);
}

// Changes the stream's configuration only. The active and pending codec, which packets are built
// by, keep their values until Qor_AvmEncoderSwitchCodec.
T_Qor_Status Qor_AvmEncoderUpdateCodec(T_Qor_AvmEncoderChannel e,
                                       const T_Qor_AvmCodecParams* pCodec) {
  if (e == nullptr || pCodec == nullptr) return e_Qor_Status_InvalidHandle;
  const T_Qor_CodecConfig config = Qor_AvmToCodecConfig(*pCodec);
  return Qor_CodecEngineCaptureUpdateCodec(e->m_hEngineEncoder, &config);
}

// Does not change which codec packets are built for; that takes Qor_AvmEncoderSwitchCodec.
T_Qor_Status Qor_AvmEncoderAddCodec(T_Qor_AvmEncoderChannel e, const T_Qor_AvmCodecParams* pCodec) {
  if (e == nullptr || pCodec == nullptr) return e_Qor_Status_InvalidHandle;
  const T_Qor_CodecConfig config = Qor_AvmToCodecConfig(*pCodec);
  return Qor_CodecEngineCaptureAddCodec(e->m_hEngineEncoder, &config);
}

T_Qor_Status Qor_AvmEncoderRemoveCodec(T_Qor_AvmEncoderChannel e, T_Qor_UInt8 ucCodecType) {
  if (e == nullptr) return e_Qor_Status_InvalidHandle;
  return Qor_CodecEngineCaptureRemoveCodec(e->m_hEngineEncoder, ucCodecType);
}

T_Qor_Status Qor_AvmEncoderSetMute(T_Qor_AvmEncoderChannel e, T_Qor_UInt8 bMute) {
  if (e == nullptr) return e_Qor_Status_InvalidHandle;
  return Qor_CodecEngineCaptureSetMute(e->m_hEngineEncoder, bMute);
}
