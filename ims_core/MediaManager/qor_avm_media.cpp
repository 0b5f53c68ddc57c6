// Audio media objects: creation with streams, RTP sessions, codec lists,
// playout buffers and engine channels; opening and closing the streams;
// the starts and stops that go through the device queue; destruction,
// which frees the record only when nothing can call back into it.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "env_audio_device.h"
#include "qor_avm_engine_private.h"
#include "qor_avm_media_private.h"
#include "qor_memory.h"
#include "qor_trace.h"

namespace {

// Every manager's media together: what the process's sound devices carry,
// and of them those whose call has not ended.
std::atomic<T_Qor_UInt32> g_uiProcessMedia{0};
// Falls when a media is retired, while g_uiProcessMedia falls only when the record is deleted. A
// media whose call has ended but whose channels are still being released counts in
// g_uiProcessMedia alone.
std::atomic<T_Qor_UInt32> g_uiCallMedia{0};

constexpr T_Qor_UInt16 kModule = e_Qor_Module_AvmMedia;
// Marks a slot without a payload type. RTP payload types have seven bits, so 255 can't be mistaken
// for a real one, whereas 0 could.
constexpr T_Qor_UInt8 kFree = 255;
constexpr T_Qor_UInt32 kRtcpBandwidth = 3000;

T_Qor_Status Fail(T_Qor_UInt16 function, T_Qor_Status status) {
  return QOR_FAIL(kModule, function, status);
}

// The result belongs to the stream and goes back through FreeAddress; a null handle gives null.
T_Qor_HString Copy(T_Qor_HString h) {
  T_Qor_HString copy = nullptr;
  if (h != nullptr) Qor_StringCreateCopy(h, &copy);
  return copy;
}

void FreeAddress(T_Qor_AvmStreamAddress& a) {
  for (T_Qor_HString* p :
       {&a.hLocalAddress, &a.hLocalRtcpAddress, &a.hRemoteAddress, &a.hRemoteRtcpAddress})
    Qor_StringDestroy(p);
}

// A codec record as the channels take it: clock, frame length and packet
// times made consistent.
void Normalise(T_Qor_AvmCodecParams& p) {
  // The order of these steps matters, as the packet times fall back on the corrected frame length.
  // With codec type 1, a frame of 30 ms becomes 20 and one of 5 ms becomes 10; other types than 1
  // and 2 get 20 whatever they asked for.
  if (p.usClockRate == 0) p.usClockRate = 8000;
  if (p.ucCodecType == 1 || p.ucCodecType == 2)
    p.ucFrameMs = p.ucFrameMs < 10 ? 10 : p.ucFrameMs > 20 ? 20 : p.ucFrameMs;
  else
    p.ucFrameMs = 20;
  if (p.usPtime == 0) p.usPtime = p.ucFrameMs;
  // A missing maximum first takes the frame length and is then raised to the packet time if that
  // is longer: ptime 40 with maximum 0 gives 20, then 40. A maximum below the packet time can't
  // remain.
  if (p.usMaxPtime == 0) p.usMaxPtime = p.ucFrameMs;
  if (p.usMaxPtime < p.usPtime) p.usMaxPtime = p.usPtime;
}

// Appends to one of the media's two lists, which all its streams share, so each slot keeps a
// pointer to the stream it came from. The caller holds the path lock. When the list is full, the
// slots added so far stay and remain counted in ucCodecRefs.
T_Qor_Status AddCodecs(T_Qor_AvmCodecSlot* slots, T_Qor_UInt8& count,
                       const T_Qor_AvmCodecParams* codecs, const T_Qor_UInt8* types, T_Qor_UInt8 n,
                       T_Qor_AvmStream* pStream) {
  for (T_Qor_UInt8 i = 0; i < n; ++i) {
    // Telephone events get no slot. They are skipped before the limit is tested, so they don't
    // fail a list that is exactly full.
    if (codecs[i].ucCodecType == e_Qor_AudioCodec_TelephoneEvent) continue;
    if (count == kQorAvmMaxCodecs) return e_Qor_Status_AtMaximum;
    slots[count] = {codecs[i], types != nullptr ? types[i] : kFree, pStream};
    Normalise(slots[count].params);
    ++pStream->ucCodecRefs;
    ++count;
  }
  return e_Qor_Status_Success;
}

// Creates and configures the session but doesn't open it; no callbacks are attached yet. Each step
// runs only if those before it succeeded, and on failure the session is destroyed here, so the
// stream is left without one.
T_Qor_Status OpenSession(T_Qor_HString hCname, T_Qor_AvmStream& s) {
  const T_Qor_AvmStreamAddress& a = s.address;
  T_Qor_Status status = Qor_RtpSessionCreate(&s.hRtpSession, a.usSessionTag);
  if (status == e_Qor_Status_Success)
    status = Qor_RtpSessionSetLocalRtp(s.hRtpSession, a.hLocalAddress, a.usLocalPort,
                                       a.hLocalAddress, a.usLocalPort);
  // Without an RTCP address of its own the stream uses the RTP address, still with the separate
  // RTCP port.
  T_Qor_HString hRtcp = a.hLocalRtcpAddress != nullptr ? a.hLocalRtcpAddress : a.hLocalAddress;
  if (status == e_Qor_Status_Success)
    status = Qor_RtpSessionSetRtcp(s.hRtpSession, hCname, hRtcp, a.usLocalRtcpPort, hRtcp,
                                   a.usLocalRtcpPort, a.ucRtcpEnabled);
  // The remote side may be unknown at this point; it is set only when the address and both ports
  // are there.
  if (status == e_Qor_Status_Success && a.hRemoteAddress != nullptr && a.usRemotePort != 0 &&
      a.usRemoteRtcpPort != 0)
    status = Qor_RtpSessionSetRemoteAddress(s.hRtpSession, a.hRemoteAddress, a.usRemotePort,
                                            a.usRemoteRtcpPort);
  if (status == e_Qor_Status_Success && a.ucRtcpEnabled == 1)
    status = Qor_RtpSessionSetRtcpBandwidth(s.hRtpSession, kRtcpBandwidth);
  if (status != e_Qor_Status_Success && s.hRtpSession != nullptr)
    Qor_RtpSessionDestroy(&s.hRtpSession);
  return status;
}

// Fills the next unused place of m->streams. The callers check that there is one, since nothing
// here does.
T_Qor_Status AddStream(T_Qor_AvmMedia m, T_Qor_HString hCname, const T_Qor_AvmStreamDesc& d) {
  T_Qor_AvmStream& s = m->streams[m->ucStreamCount];
  // The place may hold leftovers of a stream that failed to be added, so it is cleared before use.
  s = {};
  s.address = d.address;
  s.address.hLocalAddress = Copy(d.address.hLocalAddress);
  s.address.hLocalRtcpAddress = Copy(d.address.hLocalRtcpAddress);
  if (d.address.hRemoteAddress != nullptr) {
    s.address.hRemoteAddress = Copy(d.address.hRemoteAddress);
    s.address.hRemoteRtcpAddress = Copy(d.address.hRemoteRtcpAddress);
  } else {
    // The struct assignment above copied the descriptor's handle. Left in place, it would be
    // destroyed by FreeAddress although it belongs to the caller.
    s.address.hRemoteRtcpAddress = nullptr;
  }
  {
    std::lock_guard<std::mutex> path(m->m_PathLock);
    ++m->ucStreamCount;  // counted at once, so a failure frees what was made
  }
  T_Qor_Status status = OpenSession(hCname, s);
  if (status == e_Qor_Status_Success) {
    std::lock_guard<std::mutex> path(m->m_PathLock);
    status = AddCodecs(m->rx, m->ucRxCount, d.pRxCodecs, d.pRxPayloadTypes, d.ucRxCount, &s);
    if (status == e_Qor_Status_Success)
      status = AddCodecs(m->tx, m->ucTxCount, d.pTxCodecs, d.pTxPayloadTypes, d.ucTxCount, &s);
  }
  // Called after the path lock is released, because Qor_AvmAttachPlayout takes that lock itself
  // and std::mutex can't be locked twice by one thread. A stream that receives nothing gets no
  // playout buffer.
  if (status == e_Qor_Status_Success && d.ucRxCount > 0) status = Qor_AvmAttachPlayout(m, s);
  return status;
}

// Tells whether a stream added now must be opened at once. In the two Created states it need not
// be, as Qor_AvmOpenMediaStreams will open it with the others.
bool StreamsOpen(T_Qor_AvmMedia m) {
  switch (m->m_MediaState) {
    case e_Qor_AvmMediaStateOpen_Pending:
    case e_Qor_AvmMediaStateStop_Pending:
    case e_Qor_AvmMediaStateOpened:
    case e_Qor_AvmMediaStateActive_Pending:
    case e_Qor_AvmMediaStateActive:
    case e_Qor_AvmMediaStateEarlyMedia: return true;
    default: return false;
  }
}

// Send codecs must be in the codec set and fit its longest packet.
T_Qor_Status CheckSendCodecs(T_Qor_AvmMedia m) {
  for (T_Qor_UInt8 i = m->ucTxCount; i-- > 0;) {
    T_Qor_AvmCodecParams configured{};
    const T_Qor_Status status =
        Qor_AvmGetCodecParams(m->hAvm, m->tx[i].params.ucCodecType, &configured);
    // A lookup that succeeds but leaves codec type 0 counts as not found.
    if (status != e_Qor_Status_Success || configured.ucCodecType == 0)
      return e_Qor_Status_NotSupported;
    // With a configured maximum of 40 ms, a send codec of 60 ms packets is refused and one of 40
    // ms passes.
    if (configured.usMaxPtime < m->tx[i].params.usPtime) return e_Qor_Status_NotSupported;
  }
  return e_Qor_Status_Success;
}

// The slots hold payload types and stream pointers between the codec records, while the engine
// takes a plain array, so the records are copied out. The vector has to outlive the call that gets
// its data pointer.
template <typename Slot>
std::vector<T_Qor_AvmCodecParams> Records(const Slot* slots, T_Qor_UInt8 n) {
  std::vector<T_Qor_AvmCodecParams> out;
  for (T_Qor_UInt8 i = 0; i < n; ++i) out.push_back(slots[i].params);
  return out;
}

// An engine channel of the media, handed to it under the path lock: the RTP
// thread looks at the channel handles.
T_Qor_Status CreateChannel(T_Qor_AvmMedia m, T_Qor_UInt8 ucKind, const T_Qor_AvmCodecParams* pCodecs,
                           T_Qor_UInt8 ucCount, T_Qor_AvmEngineChannel T_Qor_AvmMediaRecord::*slot) {
  // The channel is built in a local and stored only on success. After a failure the media's handle
  // is unchanged, so HasPlayback and HasCapture still say there is nothing to release.
  T_Qor_AvmEngineChannel channel{};
  const T_Qor_Status status =
      Qor_AvmEngineCreateChannel(m->hAvm->m_hEngine, ucKind, pCodecs, ucCount, 0, m, &channel);
  if (status != e_Qor_Status_Success) return status;
  std::lock_guard<std::mutex> path(m->m_PathLock);
  m->*slot = channel;
  return status;
}

}  // namespace

// The first of the codecs goes to the encoder and its stream's session.
T_Qor_Status Qor_AvmCreateCaptureChannel(T_Qor_AvmMedia m, const T_Qor_AvmCodecParams* pCodecs,
                                         T_Qor_UInt8 ucCount) {
  // Needs at least one codec, as pCodecs[0] is read. If the codec switch fails, the channel
  // already belongs to the media and stays there until the media is destroyed, which queues its
  // release.
  T_Qor_Status status = CreateChannel(m, e_Qor_AvmChannel_Capture, pCodecs, ucCount,
                                      &T_Qor_AvmMediaRecord::hCaptureChannel);
  if (status == e_Qor_Status_Success) status = Qor_AvmSwitchCodec(m, pCodecs[0].ucCodecType);
  if (status != e_Qor_Status_Success) return status;
  // The nonzero request code also marks the media as busy: from here on Accepts goes by the media
  // state.
  ++m->m_uiPendingCount;
  m->m_eRequestCode = e_Qor_AvmRequest_CreateCapture;
  return e_Qor_Status_Success;
}

// Adds a stream to an existing media. The descriptor passed on carries no codecs, so the stream
// gets neither codec slots nor a playout buffer here; the codec argument only supplies the
// session's clock. *ppStream is written on success only.
T_Qor_Status Qor_AvmAddStream(T_Qor_AvmMedia m, T_Qor_HString hCname,
                              const T_Qor_AvmStreamAddress& address,
                              const T_Qor_AvmCodecParams& codec, T_Qor_UInt8 ucPayloadType,
                              T_Qor_AvmStream** ppStream) {
  if (m->ucStreamCount == kQorAvmMaxStreams) return e_Qor_Status_OutOfBounds;
  T_Qor_AvmStreamDesc d{};
  d.address = address;
  // Taken before AddStream raises the count, so it refers to the very place that AddStream fills.
  T_Qor_AvmStream& stream = m->streams[m->ucStreamCount];
  T_Qor_Status status = AddStream(m, hCname, d);
  // Between opening and closing the media's streams a new one opens at once.
  if (status == e_Qor_Status_Success && StreamsOpen(m)) {
    // The session's clock comes from its codec before it may open.
    status = Qor_RtpSessionSetPayload(stream.hRtpSession, ucPayloadType,
                                      codec.usClockRate != 0 ? codec.usClockRate : 8000);
    if (status == e_Qor_Status_Success)
      status = Qor_RtpSessionOpen(stream.hRtpSession, Qor_AvmRtpCallbacks(), m);
    if (status != e_Qor_Status_Success) Qor_RtpSessionDestroy(&stream.hRtpSession);
    stream.bOpened = status == e_Qor_Status_Success;
  }
  if (status != e_Qor_Status_Success) {  // nothing of it stays: its session is gone already
    // Only the address copies are left to free: with no codecs in the descriptor, no slot points
    // to this stream and no playout buffer was made.
    FreeAddress(stream.address);
    std::lock_guard<std::mutex> path(m->m_PathLock);
    --m->ucStreamCount;
    return status;
  }
  *ppStream = &stream;
  return e_Qor_Status_Success;
}

namespace {

// Capture comes first, so unsupported send codecs are refused before any channel exists. A failure
// leaves earlier channels in place for the caller's destroy to release.
T_Qor_Status CreateChannels(T_Qor_AvmMedia m) {
  if (m->ucTxCount > 0) {
    T_Qor_Status status = CheckSendCodecs(m);
    const std::vector<T_Qor_AvmCodecParams> tx = Records(m->tx, m->ucTxCount);
    if (status == e_Qor_Status_Success)
      status = Qor_AvmCreateCaptureChannel(m, tx.data(), m->ucTxCount);
    if (status != e_Qor_Status_Success) return status;
  }
  if (m->ucRxCount > 0) {
    const std::vector<T_Qor_AvmCodecParams> rx = Records(m->rx, m->ucRxCount);
    const T_Qor_Status status = CreateChannel(m, e_Qor_AvmChannel_Playback, rx.data(),
                                              m->ucRxCount, &T_Qor_AvmMediaRecord::hPlaybackChannel);
    if (status != e_Qor_Status_Success) return status;
    // A media that only receives never passes through Qor_AvmCreateCaptureChannel, which otherwise
    // gives the session its codec, so the first receive codec sets the payload type and clock.
    if (m->ucTxCount == 0) {
      m->ucRxActive = 0;
      Qor_RtpSessionSetPayload(m->rx[0].pStream->hRtpSession, m->rx[0].ucPayloadType,
                               m->rx[0].params.usClockRate);
    }
    // With both directions the pending count has risen by two, and the request code ends as the
    // one for playback.
    ++m->m_uiPendingCount;
    m->m_eRequestCode = e_Qor_AvmRequest_CreatePlayback;
  }
  return e_Qor_Status_Success;
}

// The sessions and playout buffers leave the streams under the path lock,
// so the RTP and device threads, which use them only under it, are done
// with them before they go.
void ReleaseStreams(T_Qor_AvmMedia m) {
  // The stream count stays as it is; the emptied handles are what later loops go by, such as the
  // null test in ForEachPlayout.
  for (T_Qor_UInt8 i = m->ucStreamCount; i-- > 0;) {
    T_Qor_AvmStream& s = m->streams[i];
    T_Qor_RtpSession hSession = nullptr;
    T_Qor_AvmPlayoutBuffer hPlayout = nullptr;
    {
      std::lock_guard<std::mutex> path(m->m_PathLock);
      std::swap(hSession, s.hRtpSession);
      std::swap(hPlayout, s.hPlayoutBuffer);
    }
    if (hSession != nullptr) {
      // Only an opened session was given the callbacks with this media as their user. It is
      // counted before the destroy call, and Qor_AvmFreeMediaIfDone keeps the record as long as
      // the count isn't zero.
      if (s.bOpened) ++m->m_uiRtpAwaited;
      Qor_RtpSessionDestroy(&hSession);
    }
    FreeAddress(s.address);
    if (hPlayout != nullptr) {
      // Frames still waiting go back to the pool while the release is known.
      Qor_AvmPlayoutBufferFlush(hPlayout);
      Qor_AvmPlayoutBufferUnregister(hPlayout, s.usPlayoutId);
      Qor_AvmPlayoutBufferDestroy(&hPlayout);
    }
    // The buffer was created on this lock, so the lock goes after it.
    Qor_MutexDestroy(&s.hPlayoutLock);
  }
}

// The operations' state rule: some states, or any with no request in progress.
bool Accepts(T_Qor_AvmMedia m, std::initializer_list<T_Qor_UInt32> states) {
  // The list matters only while a request is in progress. With request code 0, a stop is accepted
  // in state Opened although kStopStates doesn't name it.
  if (m->m_eRequestCode == 0) return true;
  for (T_Qor_UInt32 s : states)
    if (m->m_MediaState == s) return true;
  return false;
}

// Streams that receive nothing have no buffer and are skipped; the operation's status is ignored.
void ForEachPlayout(T_Qor_AvmMedia m, T_Qor_Status (*op)(T_Qor_AvmPlayoutBuffer)) {
  for (T_Qor_UInt8 i = 0; i < m->ucStreamCount; ++i)
    if (m->streams[i].hPlayoutBuffer != nullptr) op(m->streams[i].hPlayoutBuffer);
}

// The handle inside the channel record doubles as the sign that the channel exists. These two
// tests decide which requests are queued and, in Qor_AvmFreeMediaIfDone, whether the record may
// go.
bool HasPlayback(T_Qor_AvmMedia m) { return m->hPlaybackChannel.pDecoder != nullptr; }
bool HasCapture(T_Qor_AvmMedia m) { return m->hCaptureChannel.pEncoder != nullptr; }

}  // namespace

// The buffer is made ready before the device thread may see it.
T_Qor_Status Qor_AvmAttachPlayout(T_Qor_AvmMedia m, T_Qor_AvmStream& s) {
  // A second call for the same stream changes nothing. The path lock must not be held by the
  // caller, as it is taken below.
  if (s.hPlayoutBuffer != nullptr) return e_Qor_Status_Success;
  T_Qor_AvmPlayoutBuffer hPlayout = nullptr;
  T_Qor_Status status = Qor_MutexCreate(&s.hPlayoutLock);
  if (status == e_Qor_Status_Success)
    status = Qor_AvmPlayoutBufferCreate(s.hPlayoutLock, e_Qor_AvmKind_Audio, &hPlayout);
  if (status == e_Qor_Status_Success)
    status =
        Qor_AvmPlayoutBufferRegister(hPlayout, Qor_AvmPlayoutRelease, 0x00010000, &s.usPlayoutId);
  std::lock_guard<std::mutex> path(m->m_PathLock);
  s.hPlayoutBuffer = hPlayout;  // also a failed one: the stream's release frees it
  return status;
}

// An engine can be set once. This call also creates the manager's mutex and timer, so functions
// that lock the manager depend on it having succeeded.
T_Qor_Status Qor_AvmManagerSetEngine(T_Qor_AvmManager hAvm, T_Qor_AvmEngine hEngine) {
  if (hAvm == nullptr || hEngine == nullptr) return e_Qor_Status_InvalidHandle;
  if (hAvm->m_hEngine != nullptr) return e_Qor_Status_AlreadySet;
  T_Qor_Status status = Qor_MutexCreate(&hAvm->m_hMutex);
  if (status == e_Qor_Status_Success) status = Qor_TimerCreate(&hAvm->m_hTimer);
  const T_Qor_AvmEngineCallbacks callbacks{Qor_AvmOnEngineEvent, Qor_AvmGetPlayoutFrame,
                                           Qor_AvmOnEncodedFrame, Qor_AvmReleaseFrame, hAvm};
  if (status == e_Qor_Status_Success)
    status = Qor_AvmEngineRegister(hEngine, &callbacks, &hAvm->m_usEngineListenerId);
  // m_hEngine is still null here, so after a failure the call can be made again.
  if (status != e_Qor_Status_Success) {
    Qor_TimerDestroy(&hAvm->m_hTimer);
    Qor_MutexDestroy(&hAvm->m_hMutex);
    return Fail(50, status);
  }
  hAvm->m_hEngine = hEngine;
  Qor_AvmUsePlayoutPool(Qor_AvmEngineGetPool(hEngine));
  return e_Qor_Status_Success;
}

// Marks the engine as owned by the manager; one passed to Qor_AvmManagerSetEngine directly doesn't
// get that mark. If the manager already has an engine, the new one is destroyed and the old one
// stays.
T_Qor_Status Qor_AvmManagerCreateEngine(T_Qor_AvmManager hAvm) {
  if (hAvm == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_AvmEngine hEngine = nullptr;
  T_Qor_Status status = Qor_AvmEngineCreate(&hEngine);
  if (status == e_Qor_Status_Success) status = Qor_AvmManagerSetEngine(hAvm, hEngine);
  if (status != e_Qor_Status_Success) {
    Qor_AvmEngineDestroy(&hEngine);
    return status;
  }
  hAvm->m_bOwnsEngine = true;
  return e_Qor_Status_Success;
}

T_Qor_AvmEngine Qor_AvmManagerGetEngine(T_Qor_AvmManager hAvm) {
  return hAvm != nullptr ? hAvm->m_hEngine : nullptr;
}

T_Qor_Status Qor_AvmManagerSetAnnouncements(T_Qor_AvmManager hAvm,
                                            T_Qor_AnnouncementProvider hProvider) {
  if (hAvm == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(hAvm->m_hMutex);
  hAvm->m_hAnnouncements = hProvider;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmCreateAudioMedia(T_Qor_AvmManager hAvm, T_Qor_AvmMedia* phMedia,
                                     const T_Qor_AvmCreateParams* pParams,
                                     const T_Qor_AvmMediaCallbacks* pCallbacks) {
  if (hAvm == nullptr || phMedia == nullptr || pParams == nullptr || hAvm->m_hEngine == nullptr)
    return e_Qor_Status_InvalidHandle;
  if (pParams->ucKind != 1) return Fail(51, e_Qor_Status_IllegalArgument);
  // A fifth stream has no room in the media.
  if (pParams->uiStreamCount > kQorAvmMaxStreams) return Fail(51, e_Qor_Status_OutOfBounds);
  Qor_MutexGuard guard(hAvm->m_hMutex);
  auto* m = new T_Qor_AvmMediaRecord();
  *phMedia = m;
  m->hAvm = hAvm;
  // The three counts rise before anything can fail, because the failure path below goes through
  // the normal destroy, which takes them down again.
  ++hAvm->m_uiLiveMedia;
  ++g_uiProcessMedia;
  ++g_uiCallMedia;
  m->ucKind = 1;
  m->m_bNotify = 1;
  // Zero is a valid RTP payload type, so the zeroed record isn't enough to say that nothing is
  // set.
  m->ucLastModeRequest = m->ucCachePayloadType = m->ucCacheSlot = kFree;
  for (T_Qor_AvmCodecSlot& s : m->rx) s.ucPayloadType = kFree;
  for (T_Qor_AvmCodecSlot& s : m->tx) s.ucPayloadType = kFree;
  if (pCallbacks != nullptr) m->callbacks = *pCallbacks;
  T_Qor_Status status = e_Qor_Status_Success;
  // The descriptors are taken from last to first. Of two, the second becomes streams[0] and its
  // codecs lead the lists, so its first send codec, if it has one, is the one the encoder starts
  // with.
  for (T_Qor_UInt32 i = pParams->uiStreamCount; i-- > 0 && status == e_Qor_Status_Success;)
    status = AddStream(m, pParams->hCname, pParams->pStreams[i]);
  if (status == e_Qor_Status_Success) status = CreateChannels(m);
  if (status != e_Qor_Status_Success) {
    // Runs with the manager's lock already held and takes it again, so that mutex must allow its
    // owner to lock it repeatedly. It also sets *phMedia to null; the record itself may live on
    // until its channels are released.
    Qor_AvmDestroyAudioMedia(phMedia);
    return Fail(51, status);
  }
  m->m_MediaState = e_Qor_AvmMediaStateCreated_Pending;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmSetMediaCallbacks(T_Qor_AvmMedia hMedia,
                                      const T_Qor_AvmMediaCallbacks* pCallbacks) {
  if (hMedia == nullptr || pCallbacks == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_AvmReplaceCallbacks(hMedia, *pCallbacks);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmSetMediaEventCallback(T_Qor_AvmMedia hMedia, T_Qor_AvmDeviceEvent fnDeviceEvent,
                                          void* pUser) {
  if (hMedia == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(hMedia->hAvm->m_hMutex);
  hMedia->fnDeviceEvent = fnDeviceEvent;
  hMedia->pDeviceEventUser = pUser;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmGetMediaState(T_Qor_AvmMedia hMedia, T_Qor_UInt32* puiState) {
  if (hMedia == nullptr || puiState == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(hMedia->hAvm->m_hMutex);
  *puiState = hMedia->m_MediaState;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmOpenMediaStreams(T_Qor_AvmMedia m) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  if (m->m_MediaState != e_Qor_AvmMediaStateCreated_Pending &&
      m->m_MediaState != e_Qor_AvmMediaStateCreated)
    return Fail(52, e_Qor_Status_IllegalState);
  for (T_Qor_UInt8 i = m->ucStreamCount; i-- > 0;) {
    T_Qor_AvmStream& s = m->streams[i];
    const T_Qor_Status status = Qor_RtpSessionOpen(s.hRtpSession, Qor_AvmRtpCallbacks(), m);
    // A session that is already open counts as success. If a later one fails, the state hasn't
    // changed, and a repeated call passes over those opened the first time.
    if (status != e_Qor_Status_Success && status != e_Qor_Status_AlreadySet)
      return Fail(52, status);
    s.bOpened = true;
  }
  // A device that failed to stop is tried again with the next call's streams.
  m->hAvm->m_bPlaybackFailed = m->hAvm->m_bCaptureFailed = 0;
  // The pending form is carried over: Created_Pending becomes Open_Pending, and Created becomes
  // Opened.
  m->m_MediaState = m->m_MediaState == e_Qor_AvmMediaStateCreated_Pending
                        ? e_Qor_AvmMediaStateOpen_Pending
                        : e_Qor_AvmMediaStateOpened;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmStartPlayback(T_Qor_AvmMedia m) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  {
    Qor_MutexGuard guard(m->hAvm->m_hMutex);
    if (!HasPlayback(m)) return Fail(53, e_Qor_Status_IllegalArgument);
    // A playback start may queue up behind a capture stop still in progress, though Stop_Pending
    // isn't among the states listed below.
    const bool stoppingCapture = m->m_eRequestCode == e_Qor_AvmRequest_StopCapture &&
                                 m->m_MediaState == e_Qor_AvmMediaStateStop_Pending;
    if (!stoppingCapture &&
        !Accepts(m, {e_Qor_AvmMediaStateOpened, e_Qor_AvmMediaStateActive_Pending,
                     e_Qor_AvmMediaStateActive, e_Qor_AvmMediaStateEarlyMedia}))
      return Fail(53, e_Qor_Status_IllegalState);
    // Done before the request is queued, so playback doesn't start on what the buffers held from
    // an earlier run.
    ForEachPlayout(m, Qor_AvmPlayoutBufferReset);
    Qor_AvmPostRequest(m->hAvm, m, e_Qor_AvmRequest_StartPlayback);
    m->m_MediaState = e_Qor_AvmMediaStateActive_Pending;
  }
  // Outside the lock: stopping a tone waits for its player.
  Qor_AvmTellTones(m->hAvm, 1);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmStartCapture(T_Qor_AvmMedia m) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  if (!HasCapture(m)) return Fail(54, e_Qor_Status_IllegalArgument);
  // A call starts playback and then capture at once; the queue serves the
  // capture after the playback's start completes.
  if (m->m_eRequestCode != 0 && m->m_eRequestCode != e_Qor_AvmRequest_StartPlayback)
    return Fail(54, e_Qor_Status_IllegalState);
  Qor_AvmPostRequest(m->hAvm, m, e_Qor_AvmRequest_StartCapture);
  // Playback may already have made the media active, and adding capture doesn't take that back.
  if (m->m_MediaState != e_Qor_AvmMediaStateActive)
    m->m_MediaState = e_Qor_AvmMediaStateActive_Pending;
  return e_Qor_Status_Success;
}

namespace {

// At namespace scope the array behind the list lives as long as the program, so it can be passed
// to Accepts at any time.
const std::initializer_list<T_Qor_UInt32> kStopStates = {
    e_Qor_AvmMediaStateActive, e_Qor_AvmMediaStatePaused, e_Qor_AvmMediaStateEarlyMedia};

}  // namespace

// Stops playback only; capture has its own call, and Qor_AvmStopAllStreams handles both.
T_Qor_Status Qor_AvmStopMedia(T_Qor_AvmMedia m, T_Qor_UInt8 bFlushPlayout) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  if (!HasPlayback(m)) return Fail(55, e_Qor_Status_IllegalArgument);
  if (!Accepts(m, kStopStates)) return Fail(55, e_Qor_Status_IllegalState);
  if (bFlushPlayout == 1) ForEachPlayout(m, Qor_AvmPlayoutBufferFlush);
  Qor_AvmPostRequest(m->hAvm, m, e_Qor_AvmRequest_StopPlayback);
  m->m_MediaState = e_Qor_AvmMediaStateStop_Pending;
  Qor_AvmStopRateAdaptation(m);  // after the state: no loss report starts it again
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmStopCapture(T_Qor_AvmMedia m) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  if (!Accepts(m, kStopStates)) return Fail(56, e_Qor_Status_IllegalState);
  Qor_AvmPostRequest(m->hAvm, m, e_Qor_AvmRequest_StopCapture);
  m->m_MediaState = e_Qor_AvmMediaStateStop_Pending;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmStopAllStreams(T_Qor_AvmMedia m) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_AvmManager hAvm = m->hAvm;
  Qor_MutexGuard guard(hAvm->m_hMutex);
  if (!Accepts(m, kStopStates)) return Fail(57, e_Qor_Status_IllegalState);
  bool queued = false;
  // A stop is queued only for a device this media owns, so another media that has taken the device
  // over keeps running.
  if (hAvm->m_hCaptureOwner == m && HasCapture(m)) {
    Qor_AvmPostRequest(m->hAvm, m, e_Qor_AvmRequest_StopCapture);
    queued = true;
  }
  if (HasPlayback(m) && hAvm->m_hPlaybackOwner == m) {
    Qor_AvmPostRequest(m->hAvm, m, e_Qor_AvmRequest_StopPlayback);
    queued = true;
  }
  ForEachPlayout(m, Qor_AvmPlayoutBufferFlush);
  // With nothing queued there is no completion to wait for, so the media goes straight back to
  // Opened.
  m->m_MediaState = queued ? e_Qor_AvmMediaStateStop_Pending : e_Qor_AvmMediaStateOpened;
  Qor_AvmStopRateAdaptation(m);  // after the state: no loss report starts it again
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmCloseMediaStreams(T_Qor_AvmMedia m) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  if (m->m_MediaState != e_Qor_AvmMediaStateOpened &&
      m->m_MediaState != e_Qor_AvmMediaStateStop_Pending)
    return Fail(58, e_Qor_Status_IllegalState);
  {
    std::lock_guard<std::mutex> path(m->m_PathLock);
    m->callbacks.fnRtpReceived = nullptr;
    m->callbacks.fnSrReceived = nullptr;
    m->callbacks.fnRrReceived = nullptr;
    m->callbacks.fnAppReceived = nullptr;
  }
  // The sessions are closed but not destroyed, so Qor_AvmOpenMediaStreams can open them again from
  // the Created states. The four callbacks cleared above stay null until new ones are set. bOpened
  // stays true, so the release still counts these sessions as awaited.
  for (T_Qor_UInt8 i = m->ucStreamCount; i-- > 0;) Qor_RtpSessionClose(m->streams[i].hRtpSession);
  m->m_MediaState = m->m_MediaState == e_Qor_AvmMediaStateStop_Pending
                        ? e_Qor_AvmMediaStateCreated_Pending
                        : e_Qor_AvmMediaStateCreated;
  return e_Qor_Status_Success;
}

// Frees the call's place among the counted channels while its sessions and channels still exist,
// so a new call needn't wait for the old one to wind down. It may be called early; the flag keeps
// the later call from Qor_AvmDestroyAudioMedia from lowering the count twice.
T_Qor_Status Qor_AvmRetireMedia(T_Qor_AvmMedia m) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  if (m->m_bRetired) return e_Qor_Status_Success;
  m->m_bRetired = 1;
  --g_uiCallMedia;
  for (const T_Qor_AvmEngineChannel* c : {&m->hPlaybackChannel, &m->hCaptureChannel})
    Qor_AvmEngineRetireChannel(m->hAvm->m_hEngine, c);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmDestroyAudioMedia(T_Qor_AvmMedia* phMedia) {
  if (phMedia == nullptr || *phMedia == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_AvmMedia m = *phMedia;
  Qor_AvmRetireMedia(m);
  Qor_AvmReplaceCallbacks(m, {});
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  m->fnDeviceEvent = nullptr;
  // A callback further up the stack is still using the record, so the destruction is only noted.
  // Nothing is released and *phMedia stays set.
  if (m->m_bInCallback) {
    m->m_bDestroyRequested = 1;
    return e_Qor_Status_Success;
  }
  Qor_AvmStopRateAdaptation(m);
  ReleaseStreams(m);
  // Channels are released through the device queue, not here. Until their handles are cleared,
  // HasPlayback and HasCapture hold the record back.
  if (HasPlayback(m)) Qor_AvmPostRequest(m->hAvm, m, e_Qor_AvmRequest_ReleasePlayback);
  if (HasCapture(m)) Qor_AvmPostRequest(m->hAvm, m, e_Qor_AvmRequest_ReleaseCapture);
  *phMedia = nullptr;
  // Set before the call below, which does nothing for a media that isn't marked destroyed.
  m->m_bDestroyed = 1;
  Qor_AvmFreeMediaIfDone(m);  // a media without channels goes at once
  return e_Qor_Status_Success;
}

// Deletes the record once it is destroyed, has no channel left and awaits no RTP session. The
// caller holds the manager's lock, which guards m_uiLiveMedia, and must not touch the media
// afterwards.
void Qor_AvmFreeMediaIfDone(T_Qor_AvmMedia m) {
  if (!m->m_bDestroyed || HasPlayback(m) || HasCapture(m) || m->m_uiRtpAwaited != 0) return;
  // A loss report that came after the destroy may have started the adaptation again.
  Qor_AvmStopRateAdaptation(m);
  Qor_AvmManagerForgetMedia(m->hAvm, m);
  --m->hAvm->m_uiLiveMedia;
  --g_uiProcessMedia;
  delete m;
}

// Destroyed media still waiting for channels or sessions are included. The mutex is null until an
// engine has been set, and then the answer is 0.
T_Qor_UInt32 Qor_AvmManagerCountMedia(T_Qor_AvmManager hAvm) {
  if (hAvm == nullptr || hAvm->m_hMutex == nullptr) return 0;
  Qor_MutexGuard guard(hAvm->m_hMutex);
  return hAvm->m_uiLiveMedia;
}

T_Qor_UInt32 Qor_AvmMostAudioCalls() { return kQorAvmMaxChannels; }

T_Qor_Bool Qor_AvmSoundIsSilence() {
  return Env_AudioLastCarrier() == e_Env_AudioCarrier_Null ? 1 : 0;
}

// Media of calls take at most as many as the engine's channels of a kind;
// all media, retired ones too, at most the places of its tables. A media
// holds at most one channel of a kind, so the counts of media bound those
// of channels.
T_Qor_UInt32 Qor_AvmRoomForAudioMedia() {
  // The result is a snapshot that reserves nothing: media made or freed by another thread can
  // change it at once.
  const T_Qor_UInt32 uiCalls = g_uiCallMedia, uiAll = g_uiProcessMedia;
  // The comparison comes first because an unsigned difference would wrap to a huge number once the
  // count passes the limit.
  const T_Qor_UInt32 uiForCalls = uiCalls < kQorAvmMaxChannels ? kQorAvmMaxChannels - uiCalls : 0;
  const T_Qor_UInt32 uiInTables = uiAll < kQorAvmChannelPlaces ? kQorAvmChannelPlaces - uiAll : 0;
  // With 4 media in calls and 17 in all, the calls leave 6 - 4 = 2 and the tables 18 - 17 = 1, so
  // there is room for 1.
  return std::min(uiForCalls, uiInTables);
}
