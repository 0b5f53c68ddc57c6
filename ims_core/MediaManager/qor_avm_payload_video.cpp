// Video payload formats: H.263-2000 with its RFC 4629 header, MP4V-ES and
// H.264 cut into packets of at most 1900 bytes. No video codec is offered
// yet, so only these packers and unpackers exist, exercised by their tests.
#include <cstring>

#include "qor_avm_payload_private.h"

namespace {

constexpr T_Qor_UInt32 kMaxPacket = 1900;
constexpr T_Qor_UInt32 kH264Whole = 2020;  // an H.264 rest up to this goes as one

enum e_VideoCodec : T_Qor_UInt8 { kH263_2000 = 2, kMp4v = 3, kH264 = 4 };

struct Sender {
  T_Qor_AvmMediaBuffer* pBuffer;
  void* pContext;
  T_Qor_AvmSendPayload fnSend;
  void operator()(T_Qor_UInt8* p, T_Qor_UInt32 length, T_Qor_UInt8 marker) const {
    fnSend(pContext, pBuffer->m_pData, p, static_cast<T_Qor_UInt16>(length), pBuffer->m_uiTimestamp,
           marker, pBuffer->m_pVideoParams->ucCodecType);
  }
};

bool ZeroPair(const T_Qor_UInt8* d, T_Qor_UInt32 k) { return d[k] == 0 && d[k + 1] == 0; }

// Each packet ends at a zero pair (the next one then starts a picture
// segment, P = 1, its two zero bytes implied by the header) or is cut at
// 1900 bytes (P = 0, the two bytes held back open the next payload).
void PacketizeH263(const Sender& send, T_Qor_UInt8* d, T_Qor_UInt32 length) {
  bool startCode = length >= kQorAvmH263Start + 2 && ZeroPair(d, kQorAvmH263Start);
  T_Qor_UInt32 header = startCode ? kQorAvmH263Start : kQorAvmPayloadRoom;
  T_Qor_UInt32 c = startCode ? kQorAvmH263Start + 2 : kQorAvmH263Start;
  while (c < length) {
    const bool last = length - c <= kMaxPacket;
    T_Qor_UInt32 e = length;
    bool nextStart = false;
    if (!last) {
      e = c + kMaxPacket;
      for (T_Qor_UInt32 k = c + kMaxPacket - 2;; --k) {
        if (ZeroPair(d, k)) {
          e = k + 2;
          nextStart = true;
          break;
        }
        if (k == c) break;
      }
    }
    d[header] = startCode ? 0x04 : 0x00;
    d[header + 1] = 0;
    send(d + header, (last ? e : e - 2) - header, last ? 1 : 0);
    header = nextStart ? e - 2 : e - 4;
    startCode = nextStart;
    c = e;
  }
}

// 00 00 01 followed by a visual-object, VOL or VOS code from payload byte
// 1900 on, or one whose 01 is byte 1900: such a stream is not cut.
bool Mp4vStartCodeLate(const T_Qor_UInt8* p, T_Qor_UInt32 length) {
  if (length >= kMaxPacket + 1 && p[kMaxPacket - 2] == 0 && p[kMaxPacket - 1] == 0 &&
      p[kMaxPacket] == 1)
    return true;
  for (T_Qor_UInt32 i = kMaxPacket; i + 3 < length; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    const T_Qor_UInt8 code = p[i + 3];
    if (code <= 0x2F || (code >= 0xB0 && code <= 0xB5)) return true;
  }
  return false;
}

// Cuts packets of 1900 bytes while more than `whole` remain; the marker
// closes a picture that went in several packets.
void PacketizeCut(const Sender& send, T_Qor_UInt8* p, T_Qor_UInt32 length, T_Qor_UInt32 whole) {
  bool cut = false;
  while (length > whole) {
    send(p, kMaxPacket, 0);
    p += kMaxPacket;
    length -= kMaxPacket;
    cut = true;
  }
  send(p, length, cut ? 1 : 0);
}

}  // namespace

T_Qor_Status Qor_AvmPacketizeVideo(T_Qor_AvmMediaBuffer* pBuffer, void* pContext,
                                   T_Qor_AvmSendPayload fnSend) {
  const T_Qor_AvmVideoParams* pCodec = pBuffer->m_pVideoParams;
  if (pCodec == nullptr || pBuffer->m_uiLength > pBuffer->m_uiCapacity)
    return e_Qor_Status_IllegalArgument;
  const Sender send{pBuffer, pContext, fnSend};
  T_Qor_UInt8* d = pBuffer->m_pData;
  const T_Qor_UInt32 length = pBuffer->m_uiLength;
  if (pCodec->ucCodecType == kH263_2000) {
    PacketizeH263(send, d, length);
  } else if ((pCodec->ucCodecType == kMp4v || pCodec->ucCodecType == kH264) &&
             length > kQorAvmPayloadRoom) {
    T_Qor_UInt8* p = d + kQorAvmPayloadRoom;
    const T_Qor_UInt32 n = length - kQorAvmPayloadRoom;
    if (pCodec->ucCodecType == kH264)
      PacketizeCut(send, p, n, kH264Whole);
    else
      PacketizeCut(send, p, n, Mp4vStartCodeLate(p, n) ? n : kMaxPacket);
  }
  return e_Qor_Status_Success;
}

// H.263-2000: skip the header, the VRC byte and the extra picture header;
// with P set the start code's two zero bytes are put back in front.
T_Qor_Status Qor_AvmDepacketizeVideo(T_Qor_AvmMediaBuffer* pBuffer) {
  if (pBuffer->m_pVideoParams->ucCodecType != kH263_2000) return e_Qor_Status_Success;
  const T_Qor_UInt8* p = pBuffer->m_pPos;
  if (pBuffer->m_uiLength < 2) return e_Qor_Status_UnknownFailure;
  const bool picture = (p[0] & 0x04) != 0;
  const T_Qor_UInt32 vrc = (p[0] & 0x02) ? 1 : 0;
  const T_Qor_UInt32 plen = ((p[0] & 0x01) << 5) | (p[1] >> 3);
  T_Qor_UInt32 skip = 2 + vrc + plen;
  if (skip > pBuffer->m_uiLength) return e_Qor_Status_UnknownFailure;
  if (picture) skip -= 2;
  pBuffer->m_pPos += skip;
  pBuffer->m_uiLength -= skip;
  if (picture) pBuffer->m_pPos[0] = pBuffer->m_pPos[1] = 0;
  return e_Qor_Status_Success;
}
