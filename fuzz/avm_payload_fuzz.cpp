// Each depacketizer on arbitrary payloads: the first byte picks the codec
// (and for AMR the mode), the rest is the received payload. Never out of
// bounds; AMR frames it accepts, packed again and unpacked, come back with
// the same frame types and bytes.
#include <cstdlib>
#include <cstring>

#include "qor_avm_payload.h"

namespace {

// Starts zeroed in RoundTrip: a length of 0 means that no payload has been kept yet.
struct Sent {
  T_Qor_UInt8 bytes[kQorAvmSmallSize];
  T_Qor_UInt32 length;
};

// Copies the payload out, because RoundTrip releases the packed buffer before it reads these bytes
// again.
void Keep(void* pContext, T_Qor_UInt8*, T_Qor_UInt8* pPayload, T_Qor_UInt16 usLength, T_Qor_UInt32,
          T_Qor_UInt8, T_Qor_UInt8) {
  auto* pSent = static_cast<Sent*>(pContext);
  // A nonzero length shows an earlier call; a first payload that was empty is caught by
  // RoundTrip's own length check.
  if (pSent->length != 0 || usLength > sizeof pSent->bytes) abort();  // one payload, in bounds
  std::memcpy(pSent->bytes, pPayload, usLength);
  pSent->length = usLength;
}

// Created on the first call and kept for all later inputs, so a buffer one input fails to return
// still counts as in use.
T_Qor_AvmBufferPool Pool() {
  static T_Qor_AvmBufferPool hPool = [] {
    T_Qor_AvmBufferPool h = nullptr;
    if (Qor_AvmBufferPoolCreate(&h) != 10u) abort();
    return h;
  }();
  return hPool;
}

T_Qor_AvmMediaBuffer* Take() {
  T_Qor_AvmMediaBuffer* b = nullptr;
  if (Qor_AvmBufferPoolGet(Pool(), 0, &b) != 10u) abort();
  return b;
}

// Unpacks; the frames buffer is the received one, with one more reference.
T_Qor_Status Unpack(T_Qor_AvmMediaBuffer* b) {
  T_Qor_AvmMediaBuffer* f = nullptr;
  const T_Qor_Status status = Qor_AvmDepacketize(Pool(), b, &f);
  if (f != nullptr) {
    // The frames must lie in the received buffer itself, between its start and its capacity.
    if (f != b || f->m_pPos < f->m_pData ||
        f->m_pPos + f->m_uiLength > f->m_pData + f->m_uiCapacity)
      abort();
    // Drops only the added reference; the caller still holds its own and may go on reading the
    // buffer.
    Qor_AvmBufferPoolRelease(Pool(), f);
  }
  return status;
}

// Packs the unpacked AMR frames as the capture leaves them and unpacks again.
void RoundTrip(const T_Qor_AvmMediaBuffer* first) {
  const T_Qor_AvmCodecParams* pCodec = first->m_pAudioParams;
  T_Qor_AvmMediaBuffer* e = Take();
  e->m_ucKind = e_Qor_AvmKind_Audio;
  e->m_pAudioParams = pCodec;
  e->m_uiTimestamp = 0;
  e->m_uiMarker = 0;
  e->m_ucFrameCount = first->m_ucFrameCount;
  std::memcpy(e->m_aucFrameTypes, first->m_aucFrameTypes, kQorAvmMaxFrames);
  // Leaves 21 bytes plus one per frame ahead of the speech data: 3 frames start at byte 24.
  e->m_pPos = e->m_pData + first->m_ucFrameCount + 21;
  T_Qor_UInt32 bytes = 0;
  // Each frame is rounded up to whole bytes by itself, so 95 bits take 12.
  for (T_Qor_UInt32 i = 0; i < first->m_ucFrameCount; ++i)
    bytes += (Qor_AvmAmrWireBits(pCodec->ucCodecType, first->m_aucFrameTypes[i]) + 7u) / 8u;
  std::memcpy(e->m_pPos, first->m_pPos, bytes);
  // Here the length counts from m_pData, gap included; on the receiving side it counts from
  // m_pPos.
  e->m_uiLength = static_cast<T_Qor_UInt32>(e->m_pPos - e->m_pData) + bytes;
  Sent sent{};
  if (Qor_AvmPacketize(e, &sent, Keep) != 10u || sent.length == 0) abort();
  Qor_AvmBufferPoolRelease(Pool(), e);

  T_Qor_AvmMediaBuffer* again = Take();
  again->m_ucKind = e_Qor_AvmKind_Audio;
  again->m_pAudioParams = pCodec;
  again->m_pPos = again->m_pData + 12;
  std::memcpy(again->m_pPos, sent.bytes, sent.length);
  again->m_uiLength = sent.length;
  if (Unpack(again) != 10u || again->m_ucFrameCount != first->m_ucFrameCount ||
      std::memcmp(again->m_aucFrameTypes, first->m_aucFrameTypes, first->m_ucFrameCount) != 0 ||
      std::memcmp(again->m_pPos, first->m_pPos, bytes) != 0)
    abort();
  Qor_AvmBufferPoolRelease(Pool(), again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The copy at offset 12 thus ends inside kQorAvmSmallSize.
  if (size == 0 || size > kQorAvmSmallSize - 12) return 0;
  // The bits combine freely: 0x53 gives audio codec 3, 16000 Hz, 20 ms, octet-aligned.
  const T_Qor_UInt8 pick = data[0];
  static T_Qor_AvmCodecParams audio{};
  static T_Qor_AvmVideoParams video{};
  // Static, so cleared here to carry nothing over from the previous input.
  audio = {};
  audio.ucCodecType = static_cast<T_Qor_UInt8>(pick & 0x0F);
  audio.usClockRate = (pick & 0x40) ? 16000 : 8000;
  audio.ucFrameMs = (pick & 0x20) ? 30 : 20;
  audio.ucOctetAlign = (pick & 0x10) ? 1 : 0;
  video = {static_cast<T_Qor_UInt8>(pick & 0x03), 90000, 0, 0};

  T_Qor_AvmMediaBuffer* b = Take();
  b->m_ucKind = (pick & 0x80) ? e_Qor_AvmKind_Video : e_Qor_AvmKind_Audio;
  b->m_pAudioParams = &audio;
  b->m_pVideoParams = &video;
  b->m_pPos = b->m_pData + 12;
  std::memcpy(b->m_pPos, data + 1, size - 1);
  b->m_uiLength = static_cast<T_Qor_UInt32>(size - 1);
  // Other codecs, and video, get only the bounds checks in Unpack.
  const bool amr =
      b->m_ucKind == e_Qor_AvmKind_Audio && audio.ucCodecType >= 3 && audio.ucCodecType <= 6;
  if (Unpack(b) == 10u && amr) RoundTrip(b);
  Qor_AvmBufferPoolRelease(Pool(), b);
  // By now every reference taken for this input must have been given back.
  if (Qor_AvmBufferPoolInUse(Pool(), 1) != 0) abort();
  return 0;
}
