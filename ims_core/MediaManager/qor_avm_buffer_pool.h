// The media buffer pool: every encoded packet the media manager moves (a
// received RTP payload on its way to the decoder, an encoded frame on its way
// to the packetizer) lives in a buffer of one process-wide pool, made in one
// allocation at start-up and never grown. Buffers are shared by reference
// count and go back to the pool when the last reference is released.
#ifndef QOR_AVM_BUFFER_POOL_H
#define QOR_AVM_BUFFER_POOL_H

#include "qor_avm_codec_set.h"
#include "qor_types.h"

// A video codec record, as far as packing and playout read it.
struct T_Qor_AvmVideoParams {
  T_Qor_UInt8 ucCodecType;  // 1 H263-1998, 2 H263-2000, 3 MP4V-ES, 4 H264
  T_Qor_UInt32 uiClockRate;
  T_Qor_UInt32 uiNominalMs;   // nominal picture interval; 0: 66
  T_Qor_UInt32 uiMaxDelayMs;  // 0: 200
};

constexpr T_Qor_UInt32 kQorAvmMaxFrames = 32;
enum e_Qor_AvmBufferKind : T_Qor_UInt8 { e_Qor_AvmKind_Audio = 1, e_Qor_AvmKind_Video = 2 };

// One media buffer; its descriptor sits directly in front of its data.
struct T_Qor_AvmMediaBuffer {
  T_Qor_UInt8* m_pData;
  T_Qor_UInt32 m_uiCapacity;
  T_Qor_UInt8* m_pPos;      // first payload byte or first frame
  T_Qor_UInt32 m_uiLength;  // filling: from m_pData; received: from m_pPos
  T_Qor_UInt32 m_uiMarker;
  T_Qor_UInt32 m_uiTimestamp;
  T_Qor_UInt32 m_uiMediaTimeMs;
  T_Qor_UInt16 m_usSequence;
  T_Qor_UInt32 m_uiSsrc;
  T_Qor_UInt32 m_uiArrivalMs;
  T_Qor_UInt32 m_uiPlayoutMs;
  T_Qor_UInt8 m_ucSameTimestamp;  // continues the previous buffer's picture
  T_Qor_UInt8 m_ucKind;           // e_Qor_AvmBufferKind
  const T_Qor_AvmCodecParams* m_pAudioParams;
  const T_Qor_AvmVideoParams* m_pVideoParams;
  T_Qor_UInt8 m_ucFrameBytes;  // G.711 frame size, 80 or 160
  T_Qor_UInt8 m_aucFrameTypes[kQorAvmMaxFrames];
  T_Qor_UInt8 m_ucFrameCount;
  T_Qor_UInt8 m_ucRefCount;
  T_Qor_UInt64 m_ullTakenTime;
};

typedef struct T_Qor_AvmBufferPoolRecord* T_Qor_AvmBufferPool;

constexpr T_Qor_UInt32 kQorAvmLargeBuffers = 2;
constexpr T_Qor_UInt32 kQorAvmSmallBuffers = 128;
constexpr T_Qor_UInt32 kQorAvmEncoderBuffers = 64;
constexpr T_Qor_UInt32 kQorAvmLargeSize = 16384;
constexpr T_Qor_UInt32 kQorAvmSmallSize = 2048;

T_Qor_Status Qor_AvmBufferPoolCreate(T_Qor_AvmBufferPool* phPool);
T_Qor_Status Qor_AvmBufferPoolDestroy(T_Qor_AvmBufferPool* phPool);  // clears the handle
// A large (ucLarge 1) or small buffer with one reference; 11 when the class
// is exhausted.
T_Qor_Status Qor_AvmBufferPoolGet(T_Qor_AvmBufferPool hPool, T_Qor_UInt8 ucLarge,
                                  T_Qor_AvmMediaBuffer** ppBuffer);
// Drops one reference; 22 for an address that is no buffer of the class.
T_Qor_Status Qor_AvmBufferPoolRelease(T_Qor_AvmBufferPool hPool, T_Qor_AvmMediaBuffer* pBuffer);
T_Qor_Status Qor_AvmBufferPoolAddRef(T_Qor_AvmBufferPool hPool, T_Qor_AvmMediaBuffer* pBuffer);
// The buffer whose data start or current position is pData, or null.
T_Qor_AvmMediaBuffer* Qor_AvmBufferPoolFind(T_Qor_AvmBufferPool hPool, const T_Qor_UInt8* pData);
// The encoder class: 15 when exhausted, 11 for a foreign address.
T_Qor_Status Qor_AvmBufferPoolGetEncoderBuffer(T_Qor_AvmBufferPool hPool,
                                               T_Qor_AvmMediaBuffer** ppBuffer);
T_Qor_Status Qor_AvmBufferPoolReleaseEncoderBuffer(T_Qor_AvmBufferPool hPool,
                                                   T_Qor_AvmMediaBuffer* pBuffer);
// Buffers of a class in use: 0 large, 1 small, 2 encoder.
T_Qor_UInt32 Qor_AvmBufferPoolInUse(T_Qor_AvmBufferPool hPool, T_Qor_UInt8 ucClass);

#endif
