// Capture channels: the codec engine's input worker asks for room before
// each frame and delivers it encoded; the channel gathers the frames of one
// RTP packet in an encoder-class pool buffer (the AMR storage header of
// each frame written over the last byte of the previous one, then put
// back), stamps timestamp and marker and hands the packet on.
#include "qor_avm_engine_private.h"
#include "qor_trace.h"

namespace {

// Builds RTP packets from single encoded frames. Qor_AvmEncoderGetWriteBuffer opens a packet or
// continues the queued one, and Qor_AvmEncoderOnEncodedFrame finds that packet by its write
// position, stores the frame and delivers the packet once complete. Codec and packet size changes
// wait in pending fields under m_PendingLock until StartPacket, so they take effect between
// packets. Timestamps come from a running clock that advances by the audio stored.
constexpr T_Qor_Int32 kTimeJumpMs = 65535;

// The unsigned subtraction read as signed keeps the order across a wrap: 5 against 4294967295
// gives 6.
T_Qor_Int32 Diff(T_Qor_UInt32 a, T_Qor_UInt32 b) { return static_cast<T_Qor_Int32>(a - b); }

// Comfort noise is frame type 8 in AMR and 9 in AMR-WB; the result has a meaning for AMR codecs
// only.
bool IsSid(T_Qor_UInt8 codec, T_Qor_UInt8 ft) { return ft == (codec >= 5 ? 9 : 8); }

// Where the first frame of a packet lies: behind the room for the RTP
// header, and for AMR the CMR and one table-of-contents byte per frame.
T_Qor_UInt32 FirstFrameOffset(T_Qor_AvmEncoderChannel e) {
  // For AMR with 4 frames per packet this is 25: 20 in front, 1 for the CMR and 4 for the table.
  // It goes by the planned frame count, not by the frames gathered.
  return Qor_AvmIsAmr(e->m_ActiveCodec.ucCodecType) ? e->m_ucFramesPerPacket + 21u : 20u;
}

// Gives the packet back undelivered, with the frames gathered in it. The pointer is read first
// because the entry then leaves the queue.
void Drop(T_Qor_AvmEncoderChannel e, T_Qor_UInt32 index) {
  T_Qor_AvmMediaBuffer* b = e->m_apQueue[index];
  Qor_AvmDequeue(e, index);
  Qor_AvmBufferPoolReleaseEncoderBuffer(e->m_hEngine->m_hBufferPool, b);
}

// The frame header byte lands on the byte in front of the write position,
// which is kept to be put back.
void BorrowHeaderByte(T_Qor_AvmMediaBuffer* b) {
  // The entry holds the borrowed byte only until StoreFrame puts the byte back and writes the
  // frame type there.
  b->m_aucFrameTypes[b->m_ucFrameCount] = b->m_pPos[-1];
  --b->m_pPos;
}

T_Qor_Status StartPacket(T_Qor_AvmEncoderChannel e) {
  T_Qor_AvmMediaBuffer* b = nullptr;
  const T_Qor_Status status = Qor_AvmBufferPoolGetEncoderBuffer(e->m_hEngine->m_hBufferPool, &b);
  if (status != e_Qor_Status_Success) return status;
  e->m_apQueue[e->m_ucQueued++] = b;
  // Taken only once a buffer is there: if the pool has none, the pending changes wait for the next
  // try.
  std::lock_guard<std::mutex> lock(e->m_PendingLock);
  if (e->m_bFramesPerPacketChanged) {
    e->m_ucFramesPerPacket = e->m_ucPendingFramesPerPacket;
    e->m_bFramesPerPacketChanged = 0;
    e->m_ucDiscontinuity = 1;
  }
  if (e->m_bCodecChanged) {
    e->m_ActiveCodec = e->m_PendingCodec;
    // 16000 Hz gives 16 samples per millisecond, the factor from clock to timestamp.
    e->m_usSamplesPerMs = static_cast<T_Qor_UInt16>(e->m_ActiveCodec.usClockRate / 1000);
    e->m_bCodecChanged = 0;
    e->m_ucDiscontinuity = 1;
  }
  // Covers the first packet of a channel whose codec was never switched.
  if (e->m_usSamplesPerMs == 0)
    e->m_usSamplesPerMs = static_cast<T_Qor_UInt16>(e->m_ActiveCodec.usClockRate / 1000);
  // Comes after the pending changes, because the offset depends on both codec and frame count.
  b->m_uiLength = FirstFrameOffset(e);
  b->m_pPos = b->m_pData + b->m_uiLength;
  b->m_ucFrameCount = 0;
  b->m_uiMarker = 0;
  // Points into the channel record and is no copy: it lasts as long as the channel and follows its
  // next codec switch.
  b->m_pAudioParams = &e->m_ActiveCodec;
  b->m_pVideoParams = nullptr;
  b->m_ucKind = e_Qor_AvmKind_Audio;
  if (Qor_AvmIsAmr(e->m_ActiveCodec.ucCodecType)) BorrowHeaderByte(b);
  return e_Qor_Status_Success;
}

// G.711 takes 8 bytes per millisecond, so 80 bytes are 10 ms; other lengths count as 20. The other
// codecs use their configured frame time, or 20 if it is 0.
T_Qor_UInt32 FrameMs(const T_Qor_AvmEncoderChannel e, T_Qor_UInt32 uiLength) {
  const T_Qor_UInt8 codec = e->m_ActiveCodec.ucCodecType;
  if (codec == 1 || codec == 2) return uiLength == 80 ? 10 : 20;
  return e->m_ActiveCodec.ucFrameMs != 0 ? e->m_ActiveCodec.ucFrameMs : 20;
}

void StoreFrame(T_Qor_AvmEncoderChannel e, T_Qor_AvmMediaBuffer* b, T_Qor_UInt32 uiLength) {
  if (Qor_AvmIsAmr(e->m_ActiveCodec.ucCodecType)) {
    // The type sits in bits 3 to 6 of the header, so 0x3C gives 7. It has to be read before the
    // next line overwrites the header.
    const T_Qor_UInt8 ft = (b->m_pPos[0] >> 3) & 0x0F;
    b->m_pPos[0] = b->m_aucFrameTypes[b->m_ucFrameCount];
    b->m_aucFrameTypes[b->m_ucFrameCount] = ft;
    // The header byte is not part of the payload: a 32-byte frame adds 31.
    b->m_uiLength += uiLength - 1;
  } else {
    b->m_uiLength += uiLength;
  }
  ++b->m_ucFrameCount;
  b->m_pPos += uiLength;
}

// Runs after StoreFrame, so there is at least one frame to look at. AMR comfort noise ends a
// packet early, and codecs 7 to 15 send one frame per packet.
bool Complete(T_Qor_AvmEncoderChannel e, const T_Qor_AvmMediaBuffer* b) {
  const T_Qor_UInt8 codec = e->m_ActiveCodec.ucCodecType;
  if (Qor_AvmIsAmr(codec) && IsSid(codec, b->m_aucFrameTypes[b->m_ucFrameCount - 1])) return true;
  if (codec >= 7 && codec <= 15) return true;
  const T_Qor_UInt32 wanted = e->m_ucFramesPerPacket != 0 ? e->m_ucFramesPerPacket : 1;
  return b->m_ucFrameCount >= wanted || b->m_ucFrameCount >= kQorAvmMaxFrames;
}

void Deliver(T_Qor_AvmEncoderChannel e, T_Qor_UInt32 index) {
  T_Qor_AvmMediaBuffer* b = e->m_apQueue[index];
  // The marker goes out once: the flag is cleared for the packets that follow.
  b->m_uiMarker = e->m_ucDiscontinuity;
  e->m_ucDiscontinuity = 0;
  Qor_AvmDequeue(e, index);
  b->m_pPos = b->m_pData + FirstFrameOffset(e);
  const T_Qor_AvmEngineCallbacks& cb = e->m_hEngine->m_Callbacks;
  if (cb.fnEncodedFrame != nullptr) cb.fnEncodedFrame(cb.pUserData, e->m_pOwner, b);
  // Done with or without a registered receiver, since otherwise the buffer would not return to the
  // pool.
  Qor_AvmBufferPoolReleaseEncoderBuffer(e->m_hEngine->m_hBufferPool, b);
}

}  // namespace

// Each call must be followed by its encoded frame before the next call: for AMR each one moves the
// write position back a byte, and only StoreFrame moves it on.
T_Qor_Status Qor_AvmEncoderGetWriteBuffer(T_Qor_UserData pEncoder, T_Qor_UInt8** ppWrite,
                                          T_Qor_UInt32* puiRoom, T_Qor_UInt8* pucFrames) {
  auto e = static_cast<T_Qor_AvmEncoderChannel>(pEncoder);
  if (e == nullptr || ppWrite == nullptr || puiRoom == nullptr) return e_Qor_Status_InvalidHandle;
  if (e->m_ucQueued == kQorAvmChannelQueue) return e_Qor_Status_InsufficientMemory;
  if (e->m_ucQueued > 0) {
    T_Qor_AvmMediaBuffer* b = e->m_apQueue[e->m_ucQueued - 1];
    if (Qor_AvmIsAmr(e->m_ActiveCodec.ucCodecType)) BorrowHeaderByte(b);
  } else {
    const T_Qor_Status status = StartPacket(e);
    if (status != e_Qor_Status_Success) return QOR_FAIL(e_Qor_Module_AvmMedia, 30, status);
  }
  T_Qor_AvmMediaBuffer* b = e->m_apQueue[e->m_ucQueued - 1];
  *ppWrite = b->m_pPos;
  *puiRoom = b->m_uiCapacity - b->m_uiLength;
  if (pucFrames != nullptr) *pucFrames = 1;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmEncoderOnEncodedFrame(T_Qor_UserData pEncoder, T_Qor_UInt8* pData,
                                          T_Qor_UInt32 uiLength, T_Qor_UInt8,
                                          const T_Qor_CodecConfig* pCodec, T_Qor_UInt32 uiTimeMs) {
  auto e = static_cast<T_Qor_AvmEncoderChannel>(pEncoder);
  if (e == nullptr) return e_Qor_Status_InvalidHandle;
  // Searches from the newest packet; index ends one past the match, or at 0 if none has this write
  // position.
  T_Qor_UInt32 index = e->m_ucQueued;
  while (index > 0 && e->m_apQueue[index - 1]->m_pPos != pData) --index;
  const bool found = index > 0;
  T_Qor_Status status = e_Qor_Status_Success;
  // A failed or foreign-codec frame costs the whole packet. With the queue empty again, the next
  // request reaches StartPacket, which takes up a waiting codec switch.
  if (uiLength == 0 || pCodec == nullptr)
    status = e_Qor_Status_UnknownFailure;
  else if (pCodec->codecType != e->m_ActiveCodec.ucCodecType)
    status = e_Qor_Status_NotFound;
  if (status != e_Qor_Status_Success || !found) {
    if (found) Drop(e, index - 1);
    return status;
  }
  T_Qor_AvmMediaBuffer* b = e->m_apQueue[--index];
  // The extra 1 is the AMR header, which lies on a byte already counted: with 25 of 100 bytes
  // used, a header and 75 speech bytes fit.
  if (uiLength > b->m_uiCapacity - b->m_uiLength + 1) {  // the engine wrote past its room
    Drop(e, index);
    return e_Qor_Status_IllegalArgument;
  }
  // Zero means that the clock has not started; the first frame's time sets it.
  if (e->m_uiRunningMs == 0) e->m_uiRunningMs = uiTimeMs;
  if (b->m_ucFrameCount == 0) {
    // Checked only at a packet's first frame. A clock more than 65535 ms ahead of the frame's time
    // starts again from that time, and the packet gets the marker.
    if (Diff(e->m_uiRunningMs, uiTimeMs) > kTimeJumpMs) {
      e->m_ucDiscontinuity = 1;
      e->m_uiRunningMs = uiTimeMs;
    }
    b->m_uiTimestamp = static_cast<T_Qor_UInt32>(e->m_usSamplesPerMs) * e->m_uiRunningMs;
  }
  // Advances after the timestamp is taken, so the next packet starts where this one ends: 4 frames
  // of 20 ms at 8 samples per ms put them 640 apart.
  e->m_uiRunningMs += FrameMs(e, uiLength);
  StoreFrame(e, b, uiLength);
  if (Complete(e, b)) Deliver(e, index);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmEncoderOnEngineEvent(T_Qor_UserData pEncoder, T_Qor_UInt32 uiState,
                                         T_Qor_UInt32 uiReason) {
  auto e = static_cast<T_Qor_AvmEncoderChannel>(pEncoder);
  if (e == nullptr) return e_Qor_Status_InvalidHandle;
  const T_Qor_UInt32 event = Qor_AvmEngineEventOf(uiState, uiReason, false);
  if (event == e_Qor_AvmEngineEvent_Stopped) e->m_ucDiscontinuity = 1;
  // Both are copied because the record may be deleted before the notification.
  T_Qor_AvmEngine hEngine = e->m_hEngine;
  void* pOwner = e->m_pOwner;
  // Goes by the state, not the event, since a failure reason turns the event into Failure. Queued
  // buffers return to the pool before the record goes.
  if (uiState == e_Qor_Stream_Destroying) {
    while (e->m_ucQueued > 0) Drop(e, e->m_ucQueued - 1u);
    delete e;
  }
  Qor_AvmEngineNotifyEvent(hEngine, pOwner, event);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmEncoderSetFramesPerPacket(T_Qor_AvmEncoderChannel e, T_Qor_UInt8 ucFrames) {
  if (e == nullptr) return e_Qor_Status_InvalidHandle;
  std::lock_guard<std::mutex> lock(e->m_PendingLock);
  // The limit follows the pending codec, the one the next packet will use.
  const T_Qor_UInt8 codec = e->m_PendingCodec.ucCodecType;
  T_Qor_UInt32 limit = kQorAvmMaxFrames;  // the frame list of a packet holds 32
  // Both G.711 limits come to 200 ms: 20 frames of 10 ms or 10 of 20 ms.
  if (codec == 1 || codec == 2)
    limit = e->m_PendingCodec.ucFrameMs == 10 ? 20 : 10;
  else if (Qor_AvmIsAmr(codec))
    limit = 12;
  T_Qor_UInt32 frames = ucFrames == 0 ? 1 : ucFrames;
  if (frames > limit) frames = limit;
  e->m_ucPendingFramesPerPacket = static_cast<T_Qor_UInt8>(frames);
  e->m_bFramesPerPacketChanged = 1;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmEncoderSwitchCodec(T_Qor_AvmEncoderChannel e,
                                       const T_Qor_AvmCodecParams* pCodec) {
  if (e == nullptr || pCodec == nullptr) return e_Qor_Status_InvalidHandle;
  // The engine is asked first, so a refused switch leaves the pending codec as it was.
  const T_Qor_Status status =
      Qor_CodecEngineCaptureSwitchCodec(e->m_hEngineEncoder, pCodec->ucCodecType);
  if (status != e_Qor_Status_Success) return QOR_FAIL(e_Qor_Module_AvmMedia, 31, status);
  T_Qor_AvmCodecParams pending = *pCodec;
  const T_Qor_UInt8 codec = pCodec->ucCodecType;
  T_Qor_UInt8 frames = 1;
  if (codec >= 1 && codec <= 15) {
    const bool wide =
        codec == 5 || codec == 6 || codec == 8 || codec == 10 || codec == 13 || codec == 15;
    // For codecs 1 to 15 the clock rate follows the type and replaces the caller's value.
    pending.usClockRate = codec == 9 ? 32000 : wide ? 16000 : 8000;
    if (pCodec->ucFrameMs != 0)
      frames = static_cast<T_Qor_UInt8>(pCodec->usPtime / pCodec->ucFrameMs);
  }
  {
    // The lock ends with this block because Qor_AvmEncoderSetFramesPerPacket takes the same
    // non-recursive mutex, and it needs the new pending codec for its limit. A packet time of 60
    // with 20 ms frames passes 3; a result of 0 becomes 1 there.
    std::lock_guard<std::mutex> lock(e->m_PendingLock);
    e->m_PendingCodec = pending;
    e->m_bCodecChanged = 1;
  }
  return Qor_AvmEncoderSetFramesPerPacket(e, frames);
}
