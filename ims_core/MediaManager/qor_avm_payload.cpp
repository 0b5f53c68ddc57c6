// Audio payload formats: AMR and AMR-WB per RFC 4867 in both modes, G.711
// frames, and whole frames of the fixed-frame codecs. Packing and unpacking
// work in place inside the pool buffer.
#include "qor_avm_payload.h"

#include <array>
#include <cstring>

#include "qor_avm_payload_private.h"
#include "qor_codec_payload.h"

namespace {

constexpr T_Qor_UInt8 kNoData = 15;  // AMR FT 15: no frame
constexpr T_Qor_UInt8 kCmrNone = 0xF0;

bool IsAmr(T_Qor_UInt8 type) { return type >= 3 && type <= 6; }
bool IsWideband(T_Qor_UInt8 type) { return type == 5 || type == 6; }

// FT values a receiver accepts: speech, comfort noise and "no data". The
// reserved ones (AMR 9 to 14, AMR-WB 10 to 13) discard the whole payload.
bool ValidFrameType(T_Qor_UInt8 codec, T_Qor_UInt8 ft) {
  return ft == kNoData || ft <= (IsWideband(codec) ? 9 : 8) ||
         (IsWideband(codec) && ft == 14);  // AMR-WB 14: speech lost
}

T_Qor_UInt32 StoredBytes(T_Qor_UInt8 codec, T_Qor_UInt8 ft) {
  return (Qor_AvmAmrWireBits(codec, ft) + 7u) / 8u;
}

// One-frame-per-payload sizes of the other codecs, by codec type.
struct FixedFrame {
  T_Qor_UInt8 ucBytes;
  bool bWhole;  // fixed size: k whole frames; else one frame of any length
};
constexpr FixedFrame kFixedFrames[16] = {{},         {},           {},           {},
                                         {},         {},           {},           {38, true},
                                         {70, true}, {90, true},   {120, true},  {33, true},
                                         {38, true}, {100, false}, {100, false}, {150, false}};

T_Qor_UInt8 FixedBytes(const T_Qor_AvmCodecParams* pCodec) {
  // iLBC in its 30 ms mode sends 50-byte frames (RFC 3952).
  if (pCodec->ucCodecType == e_Qor_AudioCodec_Ilbc && pCodec->ucFrameMs == 30) return 50;
  return kFixedFrames[pCodec->ucCodecType].ucBytes;
}

void Send(T_Qor_AvmMediaBuffer* pBuffer, void* pContext, T_Qor_AvmSendPayload fnSend,
          T_Qor_UInt8* pPayload, T_Qor_UInt32 uiLength) {
  fnSend(pContext, pBuffer->m_pData, pPayload, static_cast<T_Qor_UInt16>(uiLength),
         pBuffer->m_uiTimestamp, static_cast<T_Qor_UInt8>(pBuffer->m_uiMarker),
         pBuffer->m_pAudioParams->ucCodecType);
}

// The frames of an encoded AMR buffer must lie inside its data, with room
// for the CMR and the table of contents in front of them.
bool AmrFramesFit(const T_Qor_AvmMediaBuffer* pBuffer, T_Qor_UInt8 codec) {
  const T_Qor_UInt32 n = pBuffer->m_ucFrameCount;
  if (n == 0 || n > kQorAvmMaxFrames || pBuffer->m_uiLength > pBuffer->m_uiCapacity) return false;
  if (pBuffer->m_pPos < pBuffer->m_pData + n + 1) return false;
  const T_Qor_UInt8* pEnd = pBuffer->m_pData + pBuffer->m_uiLength;
  if (pBuffer->m_pPos > pEnd) return false;
  T_Qor_UInt32 bytes = 0;
  for (T_Qor_UInt32 i = 0; i < n; ++i) {
    if (!ValidFrameType(codec, pBuffer->m_aucFrameTypes[i])) return false;
    bytes += StoredBytes(codec, pBuffer->m_aucFrameTypes[i]);
  }
  return bytes <= static_cast<T_Qor_UInt32>(pEnd - pBuffer->m_pPos);
}

// Octet-aligned (RFC 4867 4.4): CMR byte, one ToC byte per frame, the frames.
T_Qor_UInt32 PackOctetAligned(T_Qor_AvmMediaBuffer* pBuffer, T_Qor_UInt8* pPayload) {
  const T_Qor_UInt32 n = pBuffer->m_ucFrameCount;
  pPayload[0] = kCmrNone;
  for (T_Qor_UInt32 i = 0; i < n; ++i) {
    const T_Qor_UInt8 follow = i + 1 < n ? 0x80 : 0x00;
    pPayload[1 + i] = static_cast<T_Qor_UInt8>(follow | (pBuffer->m_aucFrameTypes[i] << 3) | 0x04);
  }
  return static_cast<T_Qor_UInt32>(pBuffer->m_pData + pBuffer->m_uiLength - pPayload);
}

// Bandwidth-efficient (RFC 4867 4.3): CMR, 6-bit ToC entries and the speech
// bits back to back. The write position never passes the read position, so
// every bit is read before its place is written.
T_Qor_UInt32 PackBandwidthEfficient(T_Qor_AvmMediaBuffer* pBuffer, T_Qor_UInt8* pPayload,
                                    T_Qor_UInt8 codec) {
  const T_Qor_UInt32 n = pBuffer->m_ucFrameCount;
  T_Qor_UInt32 w = 0;
  auto put = [&](T_Qor_UInt32 value, T_Qor_UInt32 bits) {
    for (T_Qor_UInt32 k = bits; k-- > 0;) Qor_AvmSetBit(pPayload, w++, (value >> k) & 1);
  };
  put(0xF, 4);
  for (T_Qor_UInt32 i = 0; i < n; ++i) {
    put(((i + 1 < n) ? 0x20u : 0u) | (pBuffer->m_aucFrameTypes[i] << 1) | 1u, 6);
  }
  T_Qor_UInt32 r = (n + 1) * 8;
  for (T_Qor_UInt32 i = 0; i < n; ++i) {
    const T_Qor_UInt8 ft = pBuffer->m_aucFrameTypes[i];
    const T_Qor_UInt32 bits = Qor_AvmAmrWireBits(codec, ft);
    for (T_Qor_UInt32 k = 0; k < bits; ++k)
      Qor_AvmSetBit(pPayload, w++, Qor_AvmGetBit(pPayload, r + k));
    r += StoredBytes(codec, ft) * 8;
  }
  while ((w & 7) != 0) Qor_AvmSetBit(pPayload, w++, 0);
  return w / 8;
}

T_Qor_Status PacketizeAudio(T_Qor_AvmMediaBuffer* pBuffer, void* pContext,
                            T_Qor_AvmSendPayload fnSend) {
  const T_Qor_AvmCodecParams* pCodec = pBuffer->m_pAudioParams;
  if (pCodec == nullptr) return e_Qor_Status_IllegalArgument;
  const T_Qor_UInt8 codec = pCodec->ucCodecType;
  if (codec == 0 || codec > 15) return e_Qor_Status_Success;  // nothing to send
  if (!IsAmr(codec)) {
    if (pBuffer->m_uiLength <= kQorAvmPayloadRoom || pBuffer->m_uiLength > pBuffer->m_uiCapacity)
      return e_Qor_Status_IllegalArgument;
    Send(pBuffer, pContext, fnSend, pBuffer->m_pData + kQorAvmPayloadRoom,
         pBuffer->m_uiLength - kQorAvmPayloadRoom);
    return e_Qor_Status_Success;
  }
  if (!AmrFramesFit(pBuffer, codec)) return e_Qor_Status_IllegalArgument;
  T_Qor_UInt8* pPayload = pBuffer->m_pPos - pBuffer->m_ucFrameCount - 1;
  const T_Qor_UInt32 length = pCodec->ucOctetAlign != 0
                                  ? PackOctetAligned(pBuffer, pPayload)
                                  : PackBandwidthEfficient(pBuffer, pPayload, codec);
  Send(pBuffer, pContext, fnSend, pPayload, length);
  return e_Qor_Status_Success;
}

T_Qor_Status UnpackG711(T_Qor_AvmMediaBuffer* pBuffer) {
  const T_Qor_AvmCodecParams* pCodec = pBuffer->m_pAudioParams;
  if (pCodec->usClockRate != 8000) return e_Qor_Status_NotSupported;
  pBuffer->m_ucFrameBytes = pCodec->ucFrameMs == 10 ? 80 : 160;
  const T_Qor_UInt32 count = pBuffer->m_uiLength / pBuffer->m_ucFrameBytes;
  if (count == 0 || count > 0xFF) return e_Qor_Status_UnknownFailure;
  pBuffer->m_ucFrameCount = static_cast<T_Qor_UInt8>(count);
  return e_Qor_Status_Success;
}

// Fixed-frame codecs: k whole frames; a payload shorter than one frame is
// refused. The variable-rate ones (iSAC, SILK) travel as one frame.
T_Qor_Status UnpackFixed(T_Qor_AvmMediaBuffer* pBuffer) {
  const T_Qor_AvmCodecParams* pCodec = pBuffer->m_pAudioParams;
  const T_Qor_UInt32 bytes = FixedBytes(pCodec);
  if (!kFixedFrames[pCodec->ucCodecType].bWhole) {
    if (pBuffer->m_uiLength == 0) return e_Qor_Status_UnknownFailure;
    pBuffer->m_ucFrameCount = 1;
    return e_Qor_Status_Success;
  }
  const T_Qor_UInt32 count = pBuffer->m_uiLength / bytes;
  if (count == 0 || count > kQorAvmMaxFrames) return e_Qor_Status_UnknownFailure;
  pBuffer->m_ucFrameCount = static_cast<T_Qor_UInt8>(count);
  pBuffer->m_uiLength = count * bytes;
  return e_Qor_Status_Success;
}

// The table of contents of either mode: at most 32 entries, each inside the
// payload, each of a frame type the codec knows; then the frames must fit.
struct TocReader {
  const T_Qor_UInt8* p;
  T_Qor_UInt32 uiBits;   // payload bits
  T_Qor_UInt32 uiPos;    // bit position
  T_Qor_UInt32 uiEntry;  // bits per entry: 8 or 6
};

T_Qor_Status ReadToc(T_Qor_AvmMediaBuffer* pBuffer, TocReader& toc, T_Qor_UInt8 codec,
                     T_Qor_UInt32* puiFrameBits) {
  T_Qor_UInt32 n = 0, frameBits = 0;
  for (bool more = true; more; ++n) {
    if (n == kQorAvmMaxFrames || toc.uiPos + toc.uiEntry > toc.uiBits)
      return e_Qor_Status_UnknownFailure;
    more = Qor_AvmGetBit(toc.p, toc.uiPos) != 0;
    T_Qor_UInt8 ft = 0;
    for (T_Qor_UInt32 k = 1; k <= 4; ++k)
      ft = static_cast<T_Qor_UInt8>((ft << 1) | Qor_AvmGetBit(toc.p, toc.uiPos + k));
    if (!ValidFrameType(codec, ft)) return e_Qor_Status_UnknownFailure;
    pBuffer->m_aucFrameTypes[n] = ft;
    frameBits += toc.uiEntry == 8 ? StoredBytes(codec, ft) * 8 : Qor_AvmAmrWireBits(codec, ft);
    toc.uiPos += toc.uiEntry;
  }
  if (toc.uiPos + frameBits > toc.uiBits) return e_Qor_Status_UnknownFailure;
  pBuffer->m_ucFrameCount = static_cast<T_Qor_UInt8>(n);
  *puiFrameBits = frameBits;
  return e_Qor_Status_Success;
}

T_Qor_Status UnpackOctetAligned(T_Qor_AvmMediaBuffer* pBuffer, T_Qor_UInt8 codec) {
  TocReader toc{pBuffer->m_pPos, pBuffer->m_uiLength * 8, 8, 8};
  T_Qor_UInt32 frameBits = 0;
  const T_Qor_Status status = ReadToc(pBuffer, toc, codec, &frameBits);
  if (status != e_Qor_Status_Success) return status;
  pBuffer->m_pPos += toc.uiPos / 8;
  pBuffer->m_uiLength -= toc.uiPos / 8;
  return e_Qor_Status_Success;
}

// The frames are rewritten octet-aligned from the payload start; padding
// may make the output outgrow the bits not yet read, so those are read from
// a copy of the payload.
T_Qor_Status UnpackBandwidthEfficient(T_Qor_AvmMediaBuffer* pBuffer, T_Qor_UInt8 codec) {
  std::array<T_Qor_UInt8, kQorAvmSmallSize> copy;
  if (pBuffer->m_uiLength > copy.size()) return e_Qor_Status_UnknownFailure;
  TocReader toc{pBuffer->m_pPos, pBuffer->m_uiLength * 8, 4, 6};
  T_Qor_UInt32 frameBits = 0;
  const T_Qor_Status status = ReadToc(pBuffer, toc, codec, &frameBits);
  if (status != e_Qor_Status_Success) return status;
  T_Qor_UInt32 outBytes = 0;
  for (T_Qor_UInt32 i = 0; i < pBuffer->m_ucFrameCount; ++i)
    outBytes += StoredBytes(codec, pBuffer->m_aucFrameTypes[i]);
  const auto room =
      static_cast<T_Qor_UInt32>(pBuffer->m_pData + pBuffer->m_uiCapacity - pBuffer->m_pPos);
  if (outBytes > room) return e_Qor_Status_UnknownFailure;
  std::memcpy(copy.data(), pBuffer->m_pPos, pBuffer->m_uiLength);
  std::memset(pBuffer->m_pPos, 0, outBytes);
  T_Qor_UInt32 r = toc.uiPos, w = 0;
  for (T_Qor_UInt32 i = 0; i < pBuffer->m_ucFrameCount; ++i) {
    const T_Qor_UInt8 ft = pBuffer->m_aucFrameTypes[i];
    const T_Qor_UInt32 bits = Qor_AvmAmrWireBits(codec, ft);
    for (T_Qor_UInt32 k = 0; k < bits; ++k)
      Qor_AvmSetBit(pBuffer->m_pPos, w + k, Qor_AvmGetBit(copy.data(), r + k));
    r += bits;
    w += StoredBytes(codec, ft) * 8;
  }
  pBuffer->m_uiLength = outBytes;
  return e_Qor_Status_Success;
}

// 32: not an audio codec this format unpacks.
T_Qor_Status DepacketizeAudio(T_Qor_AvmMediaBuffer* pBuffer) {
  const T_Qor_AvmCodecParams* pCodec = pBuffer->m_pAudioParams;
  if (pCodec == nullptr || pCodec->ucCodecType == 0 || pCodec->ucCodecType > 15)
    return e_Qor_Status_NotSupported;
  const T_Qor_UInt8 codec = pCodec->ucCodecType;
  if (codec <= 2) return UnpackG711(pBuffer);
  if (!IsAmr(codec)) return UnpackFixed(pBuffer);
  return pCodec->ucOctetAlign != 0 ? UnpackOctetAligned(pBuffer, codec)
                                   : UnpackBandwidthEfficient(pBuffer, codec);
}

bool Handles(const T_Qor_AvmMediaBuffer* pBuffer) {
  if (pBuffer->m_ucKind == e_Qor_AvmKind_Audio) {
    const T_Qor_AvmCodecParams* p = pBuffer->m_pAudioParams;
    return p != nullptr && p->ucCodecType >= 1 && p->ucCodecType <= 15;
  }
  if (pBuffer->m_ucKind == e_Qor_AvmKind_Video) {
    const T_Qor_AvmVideoParams* p = pBuffer->m_pVideoParams;
    return p != nullptr && p->ucCodecType >= 2 && p->ucCodecType <= 4;
  }
  return false;
}

}  // namespace

T_Qor_UInt16 Qor_AvmAmrWireBits(T_Qor_UInt8 ucCodecType, T_Qor_UInt8 ucFrameType) {
  // The engine's table counts the AMR SID's 35 comfort-noise bits only; on
  // the wire it also carries the STI bit and the 3-bit mode indication.
  if (!IsWideband(ucCodecType) && IsAmr(ucCodecType) && ucFrameType == 8) return 39;
  return Qor_AmrGetFrameBits(ucCodecType, ucFrameType);
}

T_Qor_Status Qor_AvmPacketize(T_Qor_AvmMediaBuffer* pBuffer, void* pContext,
                              T_Qor_AvmSendPayload fnSend) {
  if (pBuffer == nullptr) return e_Qor_Status_InvalidHandle;
  if (fnSend == nullptr) return e_Qor_Status_IllegalArgument;
  if (pBuffer->m_ucKind == e_Qor_AvmKind_Audio) return PacketizeAudio(pBuffer, pContext, fnSend);
  if (pBuffer->m_ucKind == e_Qor_AvmKind_Video)
    return Qor_AvmPacketizeVideo(pBuffer, pContext, fnSend);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_AvmDepacketize(T_Qor_AvmBufferPool hPool, T_Qor_AvmMediaBuffer* pBuffer,
                                T_Qor_AvmMediaBuffer** ppFrames) {
  if (ppFrames == nullptr) return e_Qor_Status_NullPointer;
  *ppFrames = nullptr;
  if (pBuffer == nullptr) return e_Qor_Status_InvalidHandle;
  if (!Handles(pBuffer)) return e_Qor_Status_Success;
  // A payload that claims more than its buffer holds is refused before any
  // byte of it is read.
  const T_Qor_UInt8* pEnd = pBuffer->m_pData + pBuffer->m_uiCapacity;
  if (pBuffer->m_pPos < pBuffer->m_pData || pBuffer->m_pPos > pEnd ||
      pBuffer->m_uiLength > static_cast<T_Qor_UInt32>(pEnd - pBuffer->m_pPos))
    return e_Qor_Status_IllegalArgument;
  const T_Qor_Status status = Qor_AvmBufferPoolAddRef(hPool, pBuffer);
  if (status != e_Qor_Status_Success) return status;
  *ppFrames = pBuffer;
  return pBuffer->m_ucKind == e_Qor_AvmKind_Audio ? DepacketizeAudio(pBuffer)
                                                  : Qor_AvmDepacketizeVideo(pBuffer);
}
