// RTP payload formats: an encoded media buffer becomes RTP payloads for
// sending, and a received payload becomes, in place, a list of codec frames
// the decoder takes. Audio: AMR and AMR-WB (RFC 4867, octet-aligned or
// bandwidth-efficient by the codec record), G.711 frames, and whole frames of
// the fixed-frame codecs; video: H.263-2000 (RFC 4629 header), MP4V-ES and
// H.264 split into packets of at most 1900 bytes. Telephone events are not
// payloads of this kind: they are sent on their own and never unpacked.
#ifndef QOR_AVM_PAYLOAD_H
#define QOR_AVM_PAYLOAD_H

#include "qor_avm_buffer_pool.h"

// Room an encoder leaves in front of the data for the RTP and payload headers.
constexpr T_Qor_UInt32 kQorAvmPayloadRoom = 20;
// Where an H.263 picture starts in an encoded video buffer.
constexpr T_Qor_UInt32 kQorAvmH263Start = 22;

// Called once per payload, in order; pPayload lies inside the buffer with at
// least 12 free bytes in front of it, which the callee may overwrite.
typedef void (*T_Qor_AvmSendPayload)(void* pContext, T_Qor_UInt8* pBufferData,
                                     T_Qor_UInt8* pPayload, T_Qor_UInt16 usLength,
                                     T_Qor_UInt32 uiTimestamp, T_Qor_UInt8 bMarker,
                                     T_Qor_UInt8 ucCodecType);

// Packs an encoded buffer (layout: kQorAvmPayloadRoom free bytes, then the
// frames; AMR frames from m_pPos in octet-aligned storage with their types in
// m_aucFrameTypes) into payloads. 12 null buffer, 22 null fnSend or a buffer
// whose frames do not fit its data; the caller keeps its reference.
T_Qor_Status Qor_AvmPacketize(T_Qor_AvmMediaBuffer* pBuffer, void* pContext,
                              T_Qor_AvmSendPayload fnSend);

// Unpacks a received payload (m_pPos, m_uiLength) in place into frames.
// A kind or codec it does not handle answers 10 with *ppFrames null; a
// handled one gets a reference from the pool and *ppFrames = pBuffer, then
// 11 (malformed, to be dropped), 32 (clock rate) or 10.
T_Qor_Status Qor_AvmDepacketize(T_Qor_AvmBufferPool hPool, T_Qor_AvmMediaBuffer* pBuffer,
                                T_Qor_AvmMediaBuffer** ppFrames);

// Speech bits of one AMR (types 3, 4) or AMR-WB (5, 6) frame on the wire:
// the comfort-noise frames carry 39 and 40 bits (RFC 4867).
T_Qor_UInt16 Qor_AvmAmrWireBits(T_Qor_UInt8 ucCodecType, T_Qor_UInt8 ucFrameType);

#endif
