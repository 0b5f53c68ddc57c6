// The media's state machine on engine events, and its data path: received
// RTP packets through the payload formats into the playout buffers and the
// decoder; encoded packets from the encoder into RTP. Telephone events are
// sent by Qor_AvmSendRtpPayload and never enter the receive codec list, so
// no decoder sees one.
#include <atomic>
#include <iterator>
#include <utility>

#include "qor_avm_engine_private.h"
#include "qor_avm_media_private.h"
#include "qor_avm_payload.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_AvmMedia;
constexpr T_Qor_UInt8 kFree = 255;
constexpr T_Qor_UInt32 kMaxHeaderRoom = 1024;
constexpr T_Qor_UInt16 kAmrModeBits[] = {2, 4, 8, 16, 32, 64, 128, 256, 512};

T_Qor_AvmBufferPool Pool(T_Qor_AvmMedia m) { return Qor_AvmEngineGetPool(m->hAvm->m_hEngine); }

// The pool of the process's one engine context, for playout releases, whose
// user word cannot carry a pointer.
std::atomic<T_Qor_AvmBufferPool> g_hPool{nullptr};

bool In(T_Qor_UInt32 state, std::initializer_list<T_Qor_UInt32> states) {
  for (T_Qor_UInt32 s : states)
    if (s == state) return true;
  return false;
}

// The state an engine event leads to; false for an event the state cannot take.
bool Transition(T_Qor_UInt32 event, T_Qor_UInt32* pState) {
  const T_Qor_UInt32 s = *pState;
  switch (event) {
    case e_Qor_AvmEngineEvent_PlaybackStarted:
    case e_Qor_AvmEngineEvent_CaptureStarted:
      if (s == e_Qor_AvmMediaStateActive_Pending) *pState = e_Qor_AvmMediaStateActive;
      return true;
    case e_Qor_AvmEngineEvent_Stopped:
      if (s == e_Qor_AvmMediaStateCreated_Pending)
        *pState = e_Qor_AvmMediaStateCreated;
      else if (s != e_Qor_AvmMediaStateCreated && s != e_Qor_AvmMediaStateActive_Pending)
        *pState = e_Qor_AvmMediaStateOpened;
      return true;
    case e_Qor_AvmEngineEvent_Created:
      if (s == e_Qor_AvmMediaStateCreated_Pending)
        *pState = e_Qor_AvmMediaStateCreated;
      else if (s == e_Qor_AvmMediaStateOpen_Pending)
        *pState = e_Qor_AvmMediaStateOpened;
      else if (!In(s, {e_Qor_AvmMediaStateOpened, e_Qor_AvmMediaStateActive_Pending,
                       e_Qor_AvmMediaStateActive}))
        return false;
      return true;
    case e_Qor_AvmEngineEvent_Failure:
      if (s == e_Qor_AvmMediaStateCreated_Pending) *pState = e_Qor_AvmMediaStateCreated;
      return true;
    default: return true;
  }
}

// The media whose user callback this thread runs: a replacement of the
// callbacks from inside one does not wait for itself.
thread_local T_Qor_AvmMedia t_hInUserCall = nullptr;

// Runs one of the user's callbacks, from their callbacks as they are now,
// outside the path lock (the user may call the media); a replacement of the
// callbacks waits for it.
template <typename Call>
void CallUser(T_Qor_AvmMedia m, Call call) {
  T_Qor_AvmMediaCallbacks cb;
  {
    std::lock_guard<std::mutex> path(m->m_PathLock);
    cb = m->callbacks;
    ++m->m_uiUserCalls;
  }
  const T_Qor_AvmMedia outer = std::exchange(t_hInUserCall, m);
  call(cb);
  t_hInUserCall = outer;
  std::lock_guard<std::mutex> path(m->m_PathLock);
  --m->m_uiUserCalls;
  m->m_UserCallsDone.notify_all();
}

// The receive codec of a payload type, through the one-entry cache; under the path lock.
const T_Qor_AvmCodecSlot* ReceiveCodec(T_Qor_AvmMedia m, T_Qor_UInt8 pt) {
  if (m->ucCachePayloadType == pt && m->ucCacheSlot < m->ucRxCount) return &m->rx[m->ucCacheSlot];
  for (T_Qor_UInt8 i = m->ucRxCount; i-- > 0;) {
    if (m->rx[i].ucPayloadType != pt || m->rx[i].pStream == nullptr) continue;
    m->ucCachePayloadType = pt;
    m->ucCacheSlot = i;
    return &m->rx[i];
  }
  m->ucCachePayloadType = m->ucCacheSlot = kFree;
  return nullptr;
}

// An AMR codec mode request from the peer goes to our encoder once.
void FollowModeRequest(T_Qor_AvmMedia m, T_Qor_UInt8 codec, T_Qor_UInt8 firstByte) {
  const T_Qor_UInt8 cmr = firstByte >> 4;
  const T_Qor_UInt8 highest = (codec == 5 || codec == 6) ? 8 : 7;
  if (cmr > highest || cmr == m->ucLastModeRequest || !m->hCaptureChannel.pEncoder) return;
  m->ucLastModeRequest = cmr;
  Qor_AvmEncoderSetMode(m->hCaptureChannel.pEncoder, kAmrModeBits[cmr]);
}

}  // namespace

void Qor_AvmFollowModeRequestAgain(T_Qor_AvmMedia m) {
  std::lock_guard<std::mutex> path(m->m_PathLock);
  if (m->ucLastModeRequest < std::size(kAmrModeBits) && m->hCaptureChannel.pEncoder != nullptr)
    Qor_AvmEncoderSetMode(m->hCaptureChannel.pEncoder, kAmrModeBits[m->ucLastModeRequest]);
}

namespace {

// Unpacks a received payload into its stream's playout buffer.
void PlayOut(T_Qor_AvmMedia m, const T_Qor_AvmCodecSlot& codec, T_Qor_AvmMediaBuffer* b,
             const T_Qor_RtpPacketParams& params) {
  b->m_uiMarker = params.ucMarker;
  b->m_usSequence = params.usSequence;
  b->m_uiSsrc = params.uiSsrc;
  b->m_uiTimestamp = params.uiTimestamp;
  if (Qor_AvmIsAmr(codec.params.ucCodecType))
    FollowModeRequest(m, codec.params.ucCodecType, b->m_pPos[0]);
  T_Qor_AvmMediaBuffer* frames = nullptr;
  const T_Qor_Status status = Qor_AvmDepacketize(Pool(m), b, &frames);
  if (frames == nullptr) return;
  m->rxStats.uiBytes += b->m_uiLength;
  ++m->rxStats.uiPackets;
  T_Qor_AvmPlayoutBuffer hPlayout = codec.pStream->hPlayoutBuffer;
  // A packet that its source's probation kept is timed by when it came: the
  // hold would otherwise start a frame long for the whole call.
  if (status != e_Qor_Status_Success || hPlayout == nullptr ||
      (params.uiArrivalMs != 0 ? Qor_AvmPlayoutBufferPutAt(hPlayout, frames, params.uiArrivalMs)
                               : Qor_AvmPlayoutBufferPut(hPlayout, frames)) != e_Qor_Status_Success)
    Qor_AvmBufferPoolRelease(Pool(m), frames);
}

void* LendRxBuffer(void* pUser, T_Qor_UInt32, T_Qor_UInt32, T_Qor_UInt32* puiSize) {
  auto m = static_cast<T_Qor_AvmMedia>(pUser);
  T_Qor_AvmMediaBuffer* b = nullptr;
  if (Qor_AvmBufferPoolGet(Pool(m), 0, &b) != e_Qor_Status_Success) return nullptr;
  *puiSize = b->m_uiCapacity;
  return b->m_pData;
}

// The receive codec of a packet the media takes now (its state, its
// decoder), null for one it drops; under the path lock.
const T_Qor_AvmCodecSlot* Hearing(T_Qor_AvmMedia m, T_Qor_UInt8 pt) {
  if (m->hPlaybackChannel.pDecoder == nullptr ||
      !In(m->m_MediaState,
          {e_Qor_AvmMediaStateOpened, e_Qor_AvmMediaStateActive, e_Qor_AvmMediaStateEarlyMedia}))
    return nullptr;
  return ReceiveCodec(m, pt);
}

bool Hears(T_Qor_AvmMedia m, T_Qor_UInt8 pt) {
  std::lock_guard<std::mutex> path(m->m_PathLock);
  return Hearing(m, pt) != nullptr;
}

// The user's callback sees every packet the media takes and may refuse it.
bool Wanted(T_Qor_AvmMedia m, const T_Qor_RtpPacketParams* pParams) {
  bool wanted = true;
  CallUser(m, [&](const T_Qor_AvmMediaCallbacks& cb) {
    wanted = cb.fnRtpReceived == nullptr ||
             Qor_StatusCode(cb.fnRtpReceived(cb.pUserData, pParams)) < e_Qor_Status_UnknownFailure;
  });
  return wanted;
}

// The codec is looked up again after the user's callback, which ran
// without the lock: the lists may have changed meanwhile.
void OnRtpPacket(void* pUser, void* pBuffer, T_Qor_UInt8* pPayload, T_Qor_UInt32 uiLength,
                 T_Qor_RtpPacketParams* pParams) {
  auto m = static_cast<T_Qor_AvmMedia>(pUser);
  T_Qor_AvmMediaBuffer* b = Qor_AvmBufferPoolFind(Pool(m), static_cast<T_Qor_UInt8*>(pBuffer));
  if (b != nullptr && uiLength != 0 && pParams != nullptr && Hears(m, pParams->ucPayloadType) &&
      Wanted(m, pParams)) {
    std::lock_guard<std::mutex> path(m->m_PathLock);
    const T_Qor_AvmCodecSlot* codec = Hearing(m, pParams->ucPayloadType);
    if (codec != nullptr && m->m_bPlaybackRunning) {
      b->m_pPos = pPayload;
      b->m_uiLength = uiLength;
      b->m_pAudioParams = &codec->params;
      b->m_pVideoParams = nullptr;
      b->m_ucKind = e_Qor_AvmKind_Audio;
      PlayOut(m, *codec, b, *pParams);
    }
  }
  if (b != nullptr) Qor_AvmBufferPoolRelease(Pool(m), b);
  Qor_RtpPacketParamsDestroy(&pParams);
}

// Reports start and feed the rate adaptation of a sending media.
void AdaptTo(T_Qor_AvmMedia m, const T_Qor_RtcpReportBlock* pBlock) {
  if (m->m_MediaState == e_Qor_AvmMediaStateActive && m->hCaptureChannel.pEncoder != nullptr)
    Qor_AvmOnRtcpLossReport(pBlock, m);
}

void OnSrReceived(void* pUser, const T_Qor_RtcpSenderInfo* pInfo) {
  auto m = static_cast<T_Qor_AvmMedia>(pUser);
  if (!In(m->m_MediaState, {e_Qor_AvmMediaStateOpened, e_Qor_AvmMediaStateActive})) return;
  CallUser(m, [&](const T_Qor_AvmMediaCallbacks& cb) {
    if (cb.fnSrReceived != nullptr) cb.fnSrReceived(cb.pUserData, pInfo);
  });
  AdaptTo(m, nullptr);
}

void OnRrReceived(void* pUser, T_Qor_UInt32 uiSsrc, const T_Qor_RtcpReportBlock* pBlock) {
  auto m = static_cast<T_Qor_AvmMedia>(pUser);
  if (!In(m->m_MediaState,
          {e_Qor_AvmMediaStateOpened, e_Qor_AvmMediaStateActive, e_Qor_AvmMediaStatePaused}))
    return;
  CallUser(m, [&](const T_Qor_AvmMediaCallbacks& cb) {
    if (cb.fnRrReceived != nullptr) cb.fnRrReceived(cb.pUserData, uiSsrc, pBlock);
  });
  AdaptTo(m, pBlock);
}

void OnAppReceived(void* pUser, const T_Qor_RtcpApp* pApp) {
  auto m = static_cast<T_Qor_AvmMedia>(pUser);
  if (!In(m->m_MediaState, {e_Qor_AvmMediaStateOpened, e_Qor_AvmMediaStateActive_Pending,
                            e_Qor_AvmMediaStateActive}))
    return;
  CallUser(m, [&](const T_Qor_AvmMediaCallbacks& cb) {
    if (cb.fnAppReceived != nullptr) cb.fnAppReceived(cb.pUserData, pApp);
  });
}

void OnReportSent(void*, const T_Qor_RtcpSenderInfo*) {}
void OnBlockSent(void*, T_Qor_UInt32, const T_Qor_RtcpReportBlock*) {}

// The kit has let go of one of the media's sessions.
void OnRtpClosed(void* pUser) {
  auto m = static_cast<T_Qor_AvmMedia>(pUser);
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  if (m->m_uiRtpAwaited > 0) --m->m_uiRtpAwaited;
  Qor_AvmFreeMediaIfDone(m);
}

T_Qor_Status SendOn(T_Qor_AvmStream* s, T_Qor_UInt8 pt, T_Qor_UInt32 ts, T_Qor_UInt8 marker,
                    T_Qor_UInt8* pStart, T_Qor_UInt8* pPayload, T_Qor_UInt32 length) {
  T_Qor_RtpPacketParams params{};
  params.ucMarker = marker;
  params.uiTimestamp = ts;
  params.ucPayloadType = pt;
  return Qor_RtpSessionSendPacket(s->hRtpSession, &params, pStart,
                                  static_cast<T_Qor_UInt32>(pPayload - pStart) + length, pPayload,
                                  length);
}

// One packed payload of the encoder: on the stream of its send codec. The
// send runs under the path lock, so the stream's session cannot go meanwhile.
void SendEncodedPacket(void* pContext, T_Qor_UInt8* pBufferData, T_Qor_UInt8* pPayload,
                       T_Qor_UInt16 usLength, T_Qor_UInt32 uiTimestamp, T_Qor_UInt8 bMarker,
                       T_Qor_UInt8 ucCodecType) {
  auto m = static_cast<T_Qor_AvmMedia>(pContext);
  if (m->m_MediaState != e_Qor_AvmMediaStateActive) return;
  std::lock_guard<std::mutex> path(m->m_PathLock);
  const T_Qor_AvmCodecSlot* slot = nullptr;
  if (m->ucTxActive < m->ucTxCount && m->tx[m->ucTxActive].params.ucCodecType == ucCodecType)
    slot = &m->tx[m->ucTxActive];
  for (T_Qor_UInt8 i = m->ucTxCount; slot == nullptr && i-- > 0;)
    if (m->tx[i].params.ucCodecType == ucCodecType) slot = &m->tx[i];
  if (slot == nullptr || slot->pStream == nullptr || slot->pStream->bSendSuppressed) return;
  // The first packet of a media opens its stream with the marker.
  const T_Qor_UInt8 marker = m->txStats.uiPackets == 0 ? 1 : bMarker;
  T_Qor_UInt8* pStart = pBufferData;
  if (pPayload - pStart > static_cast<std::ptrdiff_t>(kMaxHeaderRoom))
    pStart = pPayload - kMaxHeaderRoom;
  if (SendOn(slot->pStream, slot->ucPayloadType, uiTimestamp, marker, pStart, pPayload, usLength) ==
      e_Qor_Status_Success) {
    m->txStats.uiBytes += usLength;
    ++m->txStats.uiPackets;
  }
}

}  // namespace

const T_Qor_RtpSessionCallbacks* Qor_AvmRtpCallbacks() {
  static const T_Qor_RtpSessionCallbacks table{LendRxBuffer, OnRtpPacket,   OnSrReceived,
                                               OnRrReceived, OnAppReceived, OnReportSent,
                                               OnBlockSent,  OnRtpClosed};
  return &table;
}

void Qor_AvmReplaceCallbacks(T_Qor_AvmMedia m, const T_Qor_AvmMediaCallbacks& callbacks) {
  {
    Qor_MutexGuard guard(m->hAvm->m_hMutex);
    std::lock_guard<std::mutex> path(m->m_PathLock);
    m->callbacks = callbacks;
  }
  const T_Qor_UInt32 own = t_hInUserCall == m ? 1 : 0;
  std::unique_lock<std::mutex> path(m->m_PathLock);
  m->m_UserCallsDone.wait(path, [&] { return m->m_uiUserCalls <= own; });
}

void Qor_AvmNotifyUser(T_Qor_AvmMedia m, T_Qor_UInt32 uiEvent) {
  if (m->callbacks.fnEvent == nullptr) return;
  m->m_bInCallback = 1;
  m->callbacks.fnEvent(m->callbacks.pUserData, uiEvent);
  m->m_bInCallback = 0;
}

void Qor_AvmOnEngineEvent(void* pUser, void* pOwner, T_Qor_UInt32 uiEvent) {
  auto hAvm = static_cast<T_Qor_AvmManager>(pUser);
  auto m = static_cast<T_Qor_AvmMedia>(pOwner);
  if (hAvm == nullptr || m == nullptr) return;
  // One hold of the lock from the bookkeeping to the user's report. The
  // queue, served in between, could take the device this event started
  // for another media: that silences the media (m_bNotify), its user
  // never heard the start it waits for, and with its start pending for
  // good it refused every later change (the hold its lost device calls for).
  Qor_MutexGuard guard(hAvm->m_hMutex);
  const T_Qor_Int32 remaining = Qor_AvmHandleEngineEvent(hAvm, m, uiEvent);
  if (uiEvent == e_Qor_AvmEngineEvent_Released) return;  // the media may be gone
  if (m->m_MediaState == e_Qor_AvmMediaStateDestroyPending) {
    QOR_FAIL(kModule, 60, e_Qor_Status_IllegalState);
    return;
  }
  if (remaining != 0) return;  // the state moves once every request has completed
  Qor_AvmTellUser(m, uiEvent);
}

void Qor_AvmTellUser(T_Qor_AvmMedia m, T_Qor_UInt32 uiEvent) {
  T_Qor_UInt32 state = m->m_MediaState;
  if (!Transition(uiEvent, &state)) {
    QOR_FAIL(kModule, 60, e_Qor_Status_IllegalState);
    return;
  }
  m->m_MediaState = state;
  if (m->m_bNotify) Qor_AvmNotifyUser(m, uiEvent);
  m->m_uiLastEvent = uiEvent;
  if (m->m_bDestroyRequested) {
    m->m_bDestroyRequested = 0;
    T_Qor_AvmMedia h = m;
    Qor_AvmDestroyAudioMedia(&h);
  }
}

void Qor_AvmGetPlayoutFrame(void*, void* pOwner, T_Qor_UInt32* puiTimeMs,
                            T_Qor_AvmMediaBuffer** ppBuffer) {
  auto m = static_cast<T_Qor_AvmMedia>(pOwner);
  *ppBuffer = nullptr;
  std::lock_guard<std::mutex> path(m->m_PathLock);
  for (T_Qor_UInt8 i = m->ucStreamCount; i-- > 0;) {
    T_Qor_AvmPlayoutBuffer hPlayout = m->streams[i].hPlayoutBuffer;
    if (hPlayout != nullptr &&
        Qor_AvmPlayoutBufferGet(hPlayout, puiTimeMs, ppBuffer) == e_Qor_Status_Success)
      return;
  }
}

void Qor_AvmOnEncodedFrame(void*, void* pOwner, T_Qor_AvmMediaBuffer* pBuffer) {
  auto m = static_cast<T_Qor_AvmMedia>(pOwner);
  if (m->m_MediaState == e_Qor_AvmMediaStateActive) Qor_AvmPacketize(pBuffer, m, SendEncodedPacket);
}

void Qor_AvmReleaseFrame(void* pUser, void*, T_Qor_AvmMediaBuffer* pBuffer) {
  auto hAvm = static_cast<T_Qor_AvmManager>(pUser);
  Qor_AvmBufferPoolRelease(Qor_AvmEngineGetPool(hAvm->m_hEngine), pBuffer);
}

void Qor_AvmPlayoutRelease(T_Qor_UInt32, T_Qor_AvmMediaBuffer* pBuffer) {
  Qor_AvmBufferPoolRelease(g_hPool.load(), pBuffer);
}

void Qor_AvmUsePlayoutPool(T_Qor_AvmBufferPool hPool) { g_hPool = hPool; }

T_Qor_Status Qor_AvmSendRtpPayload(T_Qor_AvmMedia m, T_Qor_UInt32 uiTimestamp, T_Qor_UInt8 ucMarker,
                                   T_Qor_UInt8 ucPayloadType, T_Qor_UInt32 uiLength,
                                   T_Qor_UInt32 uiPayloadOffset, T_Qor_UInt8* pBuffer) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  if (pBuffer == nullptr) return e_Qor_Status_NullPointer;
  if (uiPayloadOffset >= uiLength) return e_Qor_Status_IllegalArgument;
  std::lock_guard<std::mutex> path(m->m_PathLock);
  for (T_Qor_UInt8 i = m->ucTxCount; i-- > 0;) {
    if (m->tx[i].ucPayloadType != ucPayloadType || m->tx[i].pStream == nullptr) continue;
    return SendOn(m->tx[i].pStream, ucPayloadType, uiTimestamp, ucMarker, pBuffer,
                  pBuffer + uiPayloadOffset, uiLength - uiPayloadOffset);
  }
  return e_Qor_Status_IllegalArgument;
}
