// Call-time operations on a media: remote destinations, the send and
// receive codec lists, hold of a stream's sending, the RTP clock for
// telephone events, statistics and mute.
#include <cstdio>
#include <string>
#include "qor_avm_media_private.h"

#include "qor_trace.h"

namespace {

// Fills ucPayloadType of an unused slot and both halves of the receive cache. RTP payload types
// are seven bits wide and a list stops at 32 codecs, so 255 can match neither a packet nor a slot.
constexpr T_Qor_UInt8 kFree = 255;

// A null string counts as empty text: two nulls are the same, and so are a null and an empty
// string.
bool SameText(T_Qor_HString a, T_Qor_HString b) {
  std::string x, y;
  if (a != nullptr) Qor_StringConvertStringToUtf8Text(a, &x);
  if (b != nullptr) Qor_StringConvertStringToUtf8Text(b, &y);
  return x == y;
}

// The stream with those local endpoints, searched from the last.
T_Qor_AvmStream* FindStream(T_Qor_AvmMedia m, const T_Qor_AvmStreamEnds& e) {
  // The RTCP address falls back to the RTP address on both sides of the comparison, so a stream
  // stored with none is still found by a caller who spells it out, and the other way round.
  T_Qor_HString rtcp = e.hLocalRtcpAddress != nullptr ? e.hLocalRtcpAddress : e.hLocalAddress;
  // The test runs before the decrement, which keeps the unsigned index in range: with 3 streams it
  // visits 2, 1, 0, and with none the body does not run.
  for (T_Qor_UInt8 i = m->ucStreamCount; i-- > 0;) {
    const T_Qor_AvmStreamAddress& a = m->streams[i].address;
    T_Qor_HString own = a.hLocalRtcpAddress != nullptr ? a.hLocalRtcpAddress : a.hLocalAddress;
    // The ports come first because they are cheap; the addresses are converted to text only when
    // both ports agree.
    if (a.usLocalPort == e.usLocalPort && a.usLocalRtcpPort == e.usLocalRtcpPort &&
        SameText(a.hLocalAddress, e.hLocalAddress) && SameText(own, rtcp))
      return &m->streams[i];
  }
  return nullptr;
}

// The handles are borrowed, not copied, so the result may be used only while the strings of the
// address it came from exist.
T_Qor_AvmStreamEnds EndsOf(const T_Qor_AvmStreamAddress& a) {
  return {a.hLocalAddress, a.usLocalPort, a.hLocalRtcpAddress, a.usLocalRtcpPort};
}

// The remote parts agree: addresses (RTCP: the RTP address when none) and ports.
bool SameRemote(const T_Qor_AvmStreamAddress& a, const T_Qor_AvmStreamAddress& b) {
  auto rtcp = [](const T_Qor_AvmStreamAddress& x) {
    return x.hRemoteRtcpAddress != nullptr ? x.hRemoteRtcpAddress : x.hRemoteAddress;
  };
  return a.usRemotePort == b.usRemotePort && a.usRemoteRtcpPort == b.usRemoteRtcpPort &&
         SameText(a.hRemoteAddress, b.hRemoteAddress) && SameText(rtcp(a), rtcp(b));
}

// The old string goes before the new one is copied, so hNew must not be the very string that *ph
// holds.
void Replace(T_Qor_HString* ph, T_Qor_HString hNew) {
  Qor_StringDestroy(ph);
  if (hNew != nullptr) Qor_StringCreateCopy(hNew, ph);
}

// The stream's remote destination becomes this one, the old one removed.
T_Qor_Status SetRemote(T_Qor_AvmStream& s, T_Qor_HString hRemote, T_Qor_HString hRemoteRtcp,
                       T_Qor_UInt16 usPort, T_Qor_UInt16 usRtcpPort) {
  T_Qor_AvmStreamAddress& a = s.address;
  // Only a complete destination, with an address and both ports set, is taken out of the session.
  // This comes before the new one is set, so that the stream does not send to both.
  if (a.hRemoteAddress != nullptr && a.usRemotePort != 0 && a.usRemoteRtcpPort != 0)
    Qor_RtpSessionRemoveRemoteAddress(s.hRtpSession, a.hRemoteAddress, a.usRemotePort,
                                      a.usRemoteRtcpPort);
  const T_Qor_Status status =
      Qor_RtpSessionSetRemoteAddress(s.hRtpSession, hRemote, usPort, usRtcpPort);
  if (status != e_Qor_Status_Success) return status;
  Replace(&a.hRemoteAddress, hRemote);
  // A missing RTCP address is stored as a copy of the RTP address. SameRemote treats the two forms
  // as equal, so a later comparison with a null RTCP address still matches.
  Replace(&a.hRemoteRtcpAddress, hRemoteRtcp != nullptr ? hRemoteRtcp : hRemote);
  a.usRemotePort = usPort;
  a.usRemoteRtcpPort = usRtcpPort;
  return e_Qor_Status_Success;
}

// Whether a send codec's address brings the stream a new destination.
bool TakesRemote(const T_Qor_AvmStream& s, const T_Qor_AvmStreamAddress& a) {
  // The fixed text with a five-digit port takes 42 characters and the terminator, so 64 bytes hold
  // it.
  char text[64];
  std::snprintf(text, sizeof text, "Check for Remote RTP Port value => [%d]",
                s.address.usRemotePort);
  Qor_TraceText(e_Qor_Level_Info, e_Qor_Module_AvmMedia, __LINE__, 81, text);
  if (a.hRemoteAddress == nullptr) return false;  // it has none to give
  // Without an address or with port 0 the stream has no usable destination, so the offered one is
  // taken without a comparison.
  if (s.address.hRemoteAddress == nullptr || s.address.usRemotePort == 0) {
    Qor_TraceText(e_Qor_Level_Info, e_Qor_Module_AvmMedia, __LINE__, 81,
                  "Adding Remote RTP destination information");
    return true;
  }
  // An unchanged destination answers false, which spares the session a needless removal and new
  // setting of the same peer.
  return !SameRemote(s.address, a);
}

// Takes a codec out of a list of the media: later slots move down, the
// active index follows, the receive cache empties. Answers the codec's
// stream, null when the list has no such codec.
T_Qor_AvmStream* RemoveCodec(T_Qor_AvmMedia m, T_Qor_AvmCodecSlot* slots, T_Qor_UInt8& count,
                             T_Qor_UInt8& active, T_Qor_UInt8 type) {
  // The count itself stands for "not found", as valid slots end one below it. The search runs from
  // the last slot, so of two entries with the same type the later one goes.
  T_Qor_UInt8 at = count;
  for (T_Qor_UInt8 i = count; i-- > 0;) {
    if (slots[i].params.ucCodecType != type) continue;
    at = i;
    break;
  }
  if (at == count) return nullptr;
  // Qor_AvmGetActiveSendCodec and Qor_AvmGetRtpTimestamp read the send list under this lock alone,
  // without the manager's mutex. The shift, the count and the active index must therefore change
  // together inside it.
  std::lock_guard<std::mutex> path(m->m_PathLock);
  // The cache remembers a slot by its index, and the shift below can put another codec at that
  // index.
  m->ucCachePayloadType = m->ucCacheSlot = kFree;
  T_Qor_AvmStream* s = slots[at].pStream;
  if (s != nullptr && s->ucCodecRefs > 0) --s->ucCodecRefs;
  // With slots A B C D and active 2 (C), removing A makes active 1, still C; removing C makes it
  // 0, so A takes over; removing D leaves it at 2. When the last codec goes, active is 0 with a
  // count of 0, which is why readers compare the two before they use the slot.
  if (active == at)
    active = 0;
  else if (active > at)
    --active;
  for (T_Qor_UInt8 i = at; i + 1 < count; ++i) slots[i] = slots[i + 1];
  --count;
  // Clearing alone would leave payload type 0, which is a real one (PCMU), so the vacated slot is
  // marked free as well.
  slots[count] = {};
  slots[count].ucPayloadType = kFree;
  return s;
}

// A null pTypes asks for the count alone. Otherwise the array needs room for the whole list, since
// its size is not passed in; the list can change between two calls.
T_Qor_Status Types(const T_Qor_AvmCodecSlot* slots, T_Qor_UInt8 count, T_Qor_UInt8* pTypes,
                   T_Qor_UInt32* puiCount) {
  if (puiCount == nullptr) return e_Qor_Status_NullPointer;
  *puiCount = count;
  if (pTypes != nullptr)
    for (T_Qor_UInt8 i = 0; i < count; ++i) pTypes[i] = slots[i].params.ucCodecType;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_AvmSetStreamRemoteAddress(T_Qor_AvmMedia m, const T_Qor_AvmStreamEnds* pEnds,
                                           T_Qor_HString hRemoteAddress,
                                           T_Qor_HString hRemoteRtcpAddress,
                                           T_Qor_UInt16 usRemotePort,
                                           T_Qor_UInt16 usRemoteRtcpPort) {
  // The RTCP address may be null, as SetRemote then uses the RTP address for it.
  if (m == nullptr || pEnds == nullptr || hRemoteAddress == nullptr)
    return e_Qor_Status_InvalidHandle;
  // The manager's mutex keeps the stream found below from changing under the call. It is reached
  // through the media, so the handle must still be alive here.
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  T_Qor_AvmStream* s = FindStream(m, *pEnds);
  if (s == nullptr) return e_Qor_Status_InvalidHandle;
  const T_Qor_Status status =
      SetRemote(*s, hRemoteAddress, hRemoteRtcpAddress, usRemotePort, usRemoteRtcpPort);
  return status == e_Qor_Status_Success ? status : QOR_FAIL(e_Qor_Module_AvmMedia, 80, status);
}

T_Qor_Status Qor_AvmAddSendCodec(T_Qor_AvmMedia m, const T_Qor_AvmCodecParams* pCodec,
                                 const T_Qor_AvmStreamAddress* pAddress, T_Qor_UInt8 ucPayloadType,
                                 T_Qor_HString hCname) {
  if (m == nullptr || pCodec == nullptr || pAddress == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  // Checked before anything else, so a full list leaves streams and destinations untouched.
  if (m->ucTxCount == kQorAvmMaxCodecs) return e_Qor_Status_AtMaximum;
  const T_Qor_AvmStreamAddress& a = *pAddress;
  T_Qor_AvmStream* s = FindStream(m, EndsOf(a));
  T_Qor_Status status = e_Qor_Status_Success;
  // The stream has to stand before the codec is listed, because the slot points at it; a failure
  // here leaves the list as it was. A known stream is redirected in place rather than doubled.
  if (s == nullptr)
    status = Qor_AvmAddStream(m, hCname, a, *pCodec, ucPayloadType, &s);
  else if (TakesRemote(*s, a))
    status =
        SetRemote(*s, a.hRemoteAddress, a.hRemoteRtcpAddress, a.usRemotePort, a.usRemoteRtcpPort);
  if (status != e_Qor_Status_Success) return QOR_FAIL(e_Qor_Module_AvmMedia, 81, status);
  {
    // Slot and count appear together for readers that hold the path lock alone.
    std::lock_guard<std::mutex> path(m->m_PathLock);
    m->tx[m->ucTxCount++] = {*pCodec, ucPayloadType, s};
  }
  // RemoveCodec takes this reference back when the codec leaves the list.
  ++s->ucCodecRefs;
  if (pCodec->ucCodecType == e_Qor_AudioCodec_TelephoneEvent) return e_Qor_Status_Success;
  T_Qor_AvmCodecParams configured{};
  // A packet time of 40 against a configured longest of 20 ends here with NotSupported. The codec
  // is already listed by then, so a caller who does not want it must remove it.
  if (Qor_AvmGetCodecParams(m->hAvm, pCodec->ucCodecType, &configured) != e_Qor_Status_Success ||
      configured.ucCodecType == 0 || configured.usMaxPtime < pCodec->usPtime)
    return QOR_FAIL(e_Qor_Module_AvmMedia, 81, e_Qor_Status_NotSupported);
  if (m->hCaptureChannel.pEncoder != nullptr)
    return Qor_AvmEncoderAddCodec(m->hCaptureChannel.pEncoder, pCodec);
  // A media that did not send gets its capture channel with this codec.
  status = Qor_AvmCreateCaptureChannel(m, pCodec, 1);
  return status == e_Qor_Status_Success ? status : QOR_FAIL(e_Qor_Module_AvmMedia, 81, status);
}

T_Qor_Status Qor_AvmAddReceiveCodec(T_Qor_AvmMedia m, const T_Qor_AvmCodecParams* pCodec,
                                    const T_Qor_AvmStreamAddress* pAddress,
                                    T_Qor_UInt8 ucPayloadType, T_Qor_HString hCname) {
  if (m == nullptr || pCodec == nullptr || pAddress == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  // As on the send side, a full list is turned away before a stream or buffer is made.
  if (m->ucRxCount == kQorAvmMaxCodecs) return e_Qor_Status_AtMaximum;
  T_Qor_AvmStream* s = FindStream(m, EndsOf(*pAddress));
  T_Qor_Status status = e_Qor_Status_Success;
  // Unlike the send side, a different remote part does not redirect the stream found: it leads to
  // another stream with the same local endpoints. Two unknown remotes with equal ports count as a
  // match.
  if (s == nullptr || !SameRemote(s->address, *pAddress))
    status = Qor_AvmAddStream(m, hCname, *pAddress, *pCodec, ucPayloadType, &s);
  // A stream that did not receive before needs somewhere to play what comes.
  if (status == e_Qor_Status_Success) status = Qor_AvmAttachPlayout(m, *s);
  // The codec is listed only once its stream and playout buffer are there, so a packet matched to
  // the slot has somewhere to go.
  if (status != e_Qor_Status_Success) return QOR_FAIL(e_Qor_Module_AvmMedia, 82, status);
  {
    std::lock_guard<std::mutex> path(m->m_PathLock);
    m->rx[m->ucRxCount++] = {*pCodec, ucPayloadType, s};
    // The new entry may carry a payload type that the cache has tied to another slot.
    m->ucCachePayloadType = m->ucCacheSlot = kFree;
  }
  ++s->ucCodecRefs;
  // Without a decoder the codec is only listed. Telephone events stay out of the decoder in either
  // case.
  if (m->hPlaybackChannel.pDecoder == nullptr ||
      pCodec->ucCodecType == e_Qor_AudioCodec_TelephoneEvent)
    return e_Qor_Status_Success;
  return Qor_AvmDecoderAddCodec(m->hPlaybackChannel.pDecoder, pCodec);
}

// Changes the latest entry of the codec's type in place, so its stream, its position and the
// active index stay. If it is the active codec, the session's payload type follows too, with a
// clock rate of 0 taken as 8000.
T_Qor_Status Qor_AvmUpdateSendCodec(T_Qor_AvmMedia m, const T_Qor_AvmCodecParams* pCodec,
                                    T_Qor_UInt8 ucPayloadType) {
  if (m == nullptr || pCodec == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  for (T_Qor_UInt8 i = m->ucTxCount; i-- > 0;) {
    if (m->tx[i].params.ucCodecType != pCodec->ucCodecType) continue;
    {
      std::lock_guard<std::mutex> path(m->m_PathLock);
      // The parameters and the payload type change under one lock, so that a reader does not see
      // the new codec with the old payload type.
      m->tx[i].params = *pCodec;
      m->tx[i].ucPayloadType = ucPayloadType;
    }
    // The send clock of the active codec's stream runs with the packets of
    // its payload type: it follows the type they carry from now on.
    if (i == m->ucTxActive && m->tx[i].pStream != nullptr)
      Qor_RtpSessionSetPayload(m->tx[i].pStream->hRtpSession, ucPayloadType,
                               pCodec->usClockRate != 0 ? pCodec->usClockRate : 8000);
    if (m->hCaptureChannel.pEncoder == nullptr) return e_Qor_Status_Success;
    return Qor_AvmEncoderUpdateCodec(m->hCaptureChannel.pEncoder, pCodec);
  }
  // A type that is not listed changes nothing and still counts as success.
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmRemoveSendCodec(T_Qor_AvmMedia m, T_Qor_UInt8 ucCodecType) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  // Removing a codec that is not listed succeeds, so a repeated removal does no harm. The stream
  // itself stays, even when its last codec has gone.
  if (RemoveCodec(m, m->tx, m->ucTxCount, m->ucTxActive, ucCodecType) == nullptr)
    return e_Qor_Status_Success;
  // Qor_AvmAddSendCodec does not hand telephone events to the encoder, so there is nothing to take
  // out of it.
  if (m->hCaptureChannel.pEncoder == nullptr || ucCodecType == e_Qor_AudioCodec_TelephoneEvent)
    return e_Qor_Status_Success;
  return Qor_AvmEncoderRemoveCodec(m->hCaptureChannel.pEncoder, ucCodecType);
}

T_Qor_Status Qor_AvmRemoveReceiveCodec(T_Qor_AvmMedia m, T_Qor_UInt8 ucCodecType) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  T_Qor_AvmStream* s = RemoveCodec(m, m->rx, m->ucRxCount, m->ucRxActive, ucCodecType);
  if (s == nullptr) return e_Qor_Status_Success;
  // What waits in the buffer may be in the removed codec, so it is flushed before the decoder
  // loses that codec. Packets of other codecs on the same stream go with it.
  if (s->hPlayoutBuffer != nullptr) Qor_AvmPlayoutBufferFlush(s->hPlayoutBuffer);
  if (m->hPlaybackChannel.pDecoder == nullptr) return e_Qor_Status_Success;
  return Qor_AvmDecoderRemoveCodec(m->hPlaybackChannel.pDecoder, ucCodecType);
}

T_Qor_Status Qor_AvmGetSendCodecTypes(T_Qor_AvmMedia m, T_Qor_UInt8* pTypes,
                                      T_Qor_UInt32* puiCount) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  return Types(m->tx, m->ucTxCount, pTypes, puiCount);
}

T_Qor_Status Qor_AvmGetReceiveCodecTypes(T_Qor_AvmMedia m, T_Qor_UInt8* pTypes,
                                         T_Qor_UInt32* puiCount) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  return Types(m->rx, m->ucRxCount, pTypes, puiCount);
}

T_Qor_Status Qor_AvmGetActiveSendCodec(T_Qor_AvmMedia m, T_Qor_UInt8* pucCodecType) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  if (pucCodecType == nullptr) return e_Qor_Status_NullPointer;
  // The path lock is enough for one slot, and the caller need not wait for a longer operation
  // under the manager's mutex. An empty list answers type 0 with success.
  std::lock_guard<std::mutex> path(m->m_PathLock);
  *pucCodecType = m->ucTxActive < m->ucTxCount ? m->tx[m->ucTxActive].params.ucCodecType : 0;
  return e_Qor_Status_Success;
}

namespace {

// Sets or clears one suppression flag of the stream with those ends; ends
// that name no stream change nothing.
T_Qor_Status SuppressStream(T_Qor_AvmMedia m, const T_Qor_AvmStreamEnds* pEnds,
                            T_Qor_UInt8 T_Qor_AvmStream::*pFlag, T_Qor_UInt8 bSuspend) {
  // The member pointer picks the flag, so hold of sending and of receiving share the same checks
  // and locks.
  if (m == nullptr || pEnds == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  T_Qor_AvmStream* s = FindStream(m, *pEnds);
  // The manager's mutex comes first and the path lock second, as elsewhere in these operations;
  // the reverse order could deadlock against them.
  std::lock_guard<std::mutex> path(m->m_PathLock);
  if (s != nullptr) s->*pFlag = bSuspend != 0 ? 1 : 0;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_AvmSuspendStreamSend(T_Qor_AvmMedia m, const T_Qor_AvmStreamEnds* pEnds,
                                      T_Qor_UInt8 bSuspend) {
  return SuppressStream(m, pEnds, &T_Qor_AvmStream::bSendSuppressed, bSuspend);
}

T_Qor_Status Qor_AvmSuspendStreamReceive(T_Qor_AvmMedia m, const T_Qor_AvmStreamEnds* pEnds,
                                         T_Qor_UInt8 bSuspend) {
  return SuppressStream(m, pEnds, &T_Qor_AvmStream::bReceiveSuppressed, bSuspend);
}

T_Qor_Status Qor_AvmSetStreamsSessionValue(T_Qor_AvmMedia m, T_Qor_UInt8 ucLineIndex) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);
  // Reaches the streams the media has now; one added later does not get the value from this call.
  for (T_Qor_UInt8 i = 0; i < m->ucStreamCount; ++i)
    Qor_RtpSessionSetLineIndex(m->streams[i].hRtpSession, ucLineIndex);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmGetRtpTimestamp(T_Qor_AvmMedia m, T_Qor_UInt32* puiTimestamp) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  if (puiTimestamp == nullptr) return e_Qor_Status_NullPointer;
  std::lock_guard<std::mutex> path(m->m_PathLock);
  // The index is checked before the slot is read, since an empty list has active 0 and count 0.
  // The lock is held through the session call, so the codec cannot be removed in between.
  if (m->ucTxActive >= m->ucTxCount || m->tx[m->ucTxActive].pStream == nullptr)
    return e_Qor_Status_InvalidHandle;
  return Qor_RtpSessionGetTimestamp(m->tx[m->ucTxActive].pStream->hRtpSession, puiTimestamp);
}

T_Qor_Status Qor_AvmGetMediaStatistics(T_Qor_AvmMedia m, T_Qor_AvmStatistics* pReceive,
                                       T_Qor_AvmStatistics* pSend) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  std::lock_guard<std::mutex> path(m->m_PathLock);
  if (pReceive != nullptr) {
    *pReceive = {{m->rxStats.uiPackets, m->rxStats.uiBytes, 0, m->ucLossAvg, 0, 0, 0, 0}};
    // Jitter and delay come from one stream, not from a sum: the last one whose buffer has stored
    // or lost a packet. If stream 2 has counted nothing and stream 1 has stored 120, stream 1
    // fills words 4 and 5 and stream 0 is not asked. Without such a stream both words stay 0.
    for (T_Qor_UInt8 i = m->ucStreamCount; i-- > 0;) {
      T_Qor_AvmPlayoutStats stats{};
      if (m->streams[i].hPlayoutBuffer == nullptr ||
          Qor_AvmPlayoutBufferGetStatistics(m->streams[i].hPlayoutBuffer, &stats) !=
              e_Qor_Status_Success ||
          stats.uiStored + stats.uiLost == 0)
        continue;
      pReceive->auiWords[4] = stats.uiJitterMs;
      pReceive->auiWords[5] = stats.uiDelayMs;
      break;
    }
  }
  if (pSend != nullptr) *pSend = {{m->txStats.uiPackets, m->txStats.uiBytes, 0, 0, 0, 0, 0, 0}};
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmSetMute(T_Qor_AvmMedia m, T_Qor_UInt8 bMute) {
  if (m == nullptr) return e_Qor_Status_InvalidHandle;
  Qor_MutexGuard guard(m->hAvm->m_hMutex);  // the engine's release report clears the channel
  // The wish to mute is not kept: without an encoder the call fails, and it has to be made again
  // once the media has a capture channel.
  if (m->hCaptureChannel.pEncoder == nullptr) return e_Qor_Status_IllegalState;
  return Qor_AvmEncoderSetMute(m->hCaptureChannel.pEncoder, bMute);
}
