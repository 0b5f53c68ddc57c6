// Playback channels: the codec engine's output worker pulls one frame at a
// time; the channel fetches the next received packet from the media
// manager, keeps its playout clock, and hands the packet's frames out one
// by one. AMR decoders want each frame behind its one-byte header: the byte
// in front of the frame is borrowed for it and put back afterwards.
#include "qor_avm_engine_private.h"
#include "qor_datetime.h"

namespace {

T_Qor_Int32 Diff(T_Qor_UInt32 a, T_Qor_UInt32 b) { return static_cast<T_Qor_Int32>(a - b); }

T_Qor_UInt32 NowMs() {
  T_Qor_UInt64 now = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&now);
  return static_cast<T_Qor_UInt32>(now);
}

T_Qor_UInt8 CodecOf(const T_Qor_AvmMediaBuffer* b) {
  return b->m_pAudioParams != nullptr ? b->m_pAudioParams->ucCodecType : 0;
}

// The audio a packet holds, which the clock moves on by.
T_Qor_UInt32 DurationMs(const T_Qor_AvmMediaBuffer* b) {
  const T_Qor_UInt8 codec = CodecOf(b);
  if (codec == 1 || codec == 2) {
    if (b->m_ucFrameBytes == 80) return b->m_ucFrameCount * 10u;
    if (b->m_ucFrameBytes == 160) return b->m_ucFrameCount * 20u;
    return b->m_uiLength / 80 * 10;
  }
  if (codec < 3 || codec > 15) return 0;
  const T_Qor_UInt32 frameMs =
      b->m_pAudioParams->ucFrameMs != 0 ? b->m_pAudioParams->ucFrameMs : 20;
  return b->m_ucFrameCount * frameMs;
}

// Bytes of one frame of a fixed-frame or single-frame payload.
T_Qor_UInt32 OtherFrameBytes(const T_Qor_AvmMediaBuffer* b) {
  return b->m_ucFrameCount != 0 ? b->m_uiLength / b->m_ucFrameCount : b->m_uiLength;
}

void GiveBack(T_Qor_AvmDecoderChannel d, T_Qor_UInt32 index) {
  T_Qor_AvmMediaBuffer* b = d->m_apQueue[index];
  Qor_AvmDequeue(d, index);
  const T_Qor_AvmEngineCallbacks& cb = d->m_hEngine->m_Callbacks;
  if (cb.fnReleaseFrame != nullptr) cb.fnReleaseFrame(cb.pUserData, d->m_pOwner, b);
}

// Asks the media manager for the packet due at *puiTimeMs; answers it, or
// null with the time to ask again in *puiTimeMs (0: nothing stored).
T_Qor_AvmMediaBuffer* Ask(T_Qor_AvmDecoderChannel d, T_Qor_UInt32* puiTimeMs) {
  T_Qor_AvmMediaBuffer* b = nullptr;
  const T_Qor_AvmEngineCallbacks& cb = d->m_hEngine->m_Callbacks;
  if (cb.fnGetPlayoutFrame != nullptr)
    cb.fnGetPlayoutFrame(cb.pUserData, d->m_pOwner, puiTimeMs, &b);
  return b;
}

// The first packet of a playout that the device would play a period or
// more after its time sets that lateness for every packet after it, for
// the rest of the call (the source's probation hands a stream's first
// packet over only with the second, when its time has come). When a later
// packet is already stored, the first gives way to it: the playout begins
// with that one, on its own time.
T_Qor_AvmMediaBuffer* BeginOnTime(T_Qor_AvmDecoderChannel d, T_Qor_AvmMediaBuffer* b,
                                  T_Qor_UInt32* puiTimeMs) {
  if (Diff(d->m_uiPlayoutClockMs, *puiTimeMs) < static_cast<T_Qor_Int32>(kQorPlaybackPeriodMs))
    return b;
  T_Qor_UInt32 t = d->m_uiPlayoutClockMs;
  T_Qor_AvmMediaBuffer* next = Ask(d, &t);
  // Nothing handed out and no later time answered: nothing else is stored.
  if (next == nullptr && (t == 0 || t == d->m_uiPlayoutClockMs)) return b;
  const T_Qor_AvmEngineCallbacks& cb = d->m_hEngine->m_Callbacks;
  if (cb.fnReleaseFrame != nullptr) cb.fnReleaseFrame(cb.pUserData, d->m_pOwner, b);
  *puiTimeMs = t;
  return next;
}

// Asks the media manager for the packet due at the playout clock. The
// clock is the device's at the end of the period the refill fills: the
// refill plays once the audio the device holds ahead of it has played, and
// a packet due within its period starts there rather than a period late
// (the playout's own hold, a frame and the jitter, stays what it waits for
// the path). The device plays on (silence) while there is nothing to hand
// out, so the clock reads now plus that lead and period. Within one refill
// it moves on by the packets handed out, by up to one more period. Two
// refills asked for at one instant (a device moving both its buffers in one
// chunk) so read the clock a buffer apart, as they play: read alike, a
// packet due between them would wait for the next pair and be a period
// late, and a start that gives way to a later packet would meet that one
// as late at every pair after, and never play. A clock that waited for
// packets would add every gap to the delay for the rest of the call, and
// one that ran ahead (a device catching up after a stall takes refills
// back to back) would hand packets out as they come, with nothing held
// against jitter. Packets that the clock passed are overdue, and the
// playout buffer skips them to catch up.
T_Qor_Status FetchPacket(T_Qor_AvmDecoderChannel d, T_Qor_UInt32 uiAheadMs) {
  const T_Qor_UInt32 device = NowMs() + uiAheadMs + kQorPlaybackPeriodMs;
  const T_Qor_Int32 ahead = Diff(d->m_uiPlayoutClockMs, device);
  if (!d->m_bClockRunning || ahead < 0 || ahead > static_cast<T_Qor_Int32>(kQorPlaybackPeriodMs)) {
    d->m_uiPlayoutClockMs = device;
    d->m_bClockRunning = true;
  }
  T_Qor_UInt32 t = d->m_uiPlayoutClockMs;
  T_Qor_AvmMediaBuffer* b = Ask(d, &t);
  if (b != nullptr && !d->m_bPlaying) b = BeginOnTime(d, b, &t);
  // A packet handed out before its time (the buffer hurries) moves the clock on to it.
  if (b != nullptr && Diff(t, d->m_uiPlayoutClockMs) > 0) d->m_uiPlayoutClockMs = t;
  if (b == nullptr) return e_Qor_Status_InvalidHandle;
  d->m_bPlaying = true;
  d->m_apQueue[d->m_ucQueued++] = b;
  d->m_uiFrameIndex = 0;
  d->m_uiPlayoutClockMs += DurationMs(b);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_AvmDecoderGetFrame(T_Qor_UserData pDecoder, T_Qor_UInt32 uiAheadMs,
                                    T_Qor_UInt8** ppFrame, T_Qor_UInt32* puiLength,
                                    T_Qor_UInt32* puiFrames, T_Qor_UInt8* pucCodecType) {
  auto d = static_cast<T_Qor_AvmDecoderChannel>(pDecoder);
  if (d == nullptr || ppFrame == nullptr || puiLength == nullptr || pucCodecType == nullptr)
    return e_Qor_Status_InvalidHandle;
  *ppFrame = nullptr;
  *puiLength = 0;
  *pucCodecType = 0;
  if (d->m_ucQueued == kQorAvmChannelQueue) return e_Qor_Status_InsufficientMemory;
  if (d->m_ucQueued == 0) {
    const T_Qor_Status status = FetchPacket(d, uiAheadMs);
    if (status != e_Qor_Status_Success) return status;
  }
  const T_Qor_UInt32 last = d->m_ucQueued - 1u;
  T_Qor_AvmMediaBuffer* b = d->m_apQueue[last];
  const T_Qor_UInt8 codec = CodecOf(b);
  T_Qor_UInt32 length = 0;
  if (codec == 1 || codec == 2) {
    length = b->m_ucFrameBytes;
  } else if (Qor_AvmIsAmr(codec)) {
    const T_Qor_UInt8 ft = b->m_aucFrameTypes[d->m_uiFrameIndex];
    // Reserved and AMR-WB comfort-noise types are not decoded: the packet goes.
    if ((ft >= 9 && ft <= 14) || b->m_pPos <= b->m_pData) {
      GiveBack(d, last);
      return e_Qor_Status_UnknownFailure;
    }
    --b->m_pPos;
    b->m_aucFrameTypes[d->m_uiFrameIndex] = b->m_pPos[0];
    b->m_pPos[0] = static_cast<T_Qor_UInt8>(ft << 3 | 0x04);
    length = 1 + Qor_AvmAmrFrameBytes(codec, ft);
  } else if (codec >= 7 && codec <= 15) {
    length = OtherFrameBytes(b);
  } else {
    GiveBack(d, last);
    return e_Qor_Status_UnknownFailure;
  }
  *ppFrame = b->m_pPos;
  *puiLength = length;
  if (puiFrames != nullptr) *puiFrames = 1;
  *pucCodecType = codec;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmDecoderFrameDone(T_Qor_UserData pDecoder, T_Qor_UInt8* pFrame, T_Qor_UInt32,
                                     T_Qor_UInt32) {
  auto d = static_cast<T_Qor_AvmDecoderChannel>(pDecoder);
  if (d == nullptr) return e_Qor_Status_InvalidHandle;
  T_Qor_UInt32 index = d->m_ucQueued;
  while (index > 0 && d->m_apQueue[index - 1]->m_pPos != pFrame) --index;
  if (index == 0) return e_Qor_Status_InvalidHandle;
  T_Qor_AvmMediaBuffer* b = d->m_apQueue[--index];
  const T_Qor_UInt8 codec = CodecOf(b);
  const T_Qor_UInt32 done = d->m_uiFrameIndex++;
  if (Qor_AvmIsAmr(codec)) {
    // The borrowed byte goes back; the position moves to the next frame's speech.
    const T_Qor_UInt8 ft = (b->m_pPos[0] >> 3) & 0x0F;
    b->m_pPos[0] = b->m_aucFrameTypes[done];
    b->m_pPos += 1 + Qor_AvmAmrFrameBytes(codec, ft);
  } else if (codec == 1 || codec == 2) {
    b->m_pPos += b->m_ucFrameBytes;
  } else {
    b->m_pPos += OtherFrameBytes(b);
  }
  if (d->m_uiFrameIndex >= b->m_ucFrameCount) GiveBack(d, index);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmDecoderOnEngineEvent(T_Qor_UserData pDecoder, T_Qor_UInt32 uiState,
                                         T_Qor_UInt32 uiReason) {
  auto d = static_cast<T_Qor_AvmDecoderChannel>(pDecoder);
  if (d == nullptr) return e_Qor_Status_InvalidHandle;
  const T_Qor_UInt32 event = Qor_AvmEngineEventOf(uiState, uiReason, true);
  if (event == e_Qor_AvmEngineEvent_PlaybackStarted) d->m_bClockRunning = d->m_bPlaying = false;
  T_Qor_AvmEngine hEngine = d->m_hEngine;
  void* pOwner = d->m_pOwner;
  if (uiState == e_Qor_Stream_Destroying) {
    // Packets still queued go back to the pool with the channel.
    while (d->m_ucQueued > 0) GiveBack(d, d->m_ucQueued - 1u);
    delete d;
  }
  Qor_AvmEngineNotifyEvent(hEngine, pOwner, event);
  return e_Qor_Status_Success;
}
