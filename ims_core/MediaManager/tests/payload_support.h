// Test fixture of the payload formats: a pool, encoded buffers laid out as
// the capture channel leaves them, received buffers holding given bytes, and
// the payloads a packetizer sent.
#ifndef PAYLOAD_SUPPORT_H
#define PAYLOAD_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qor_avm_payload.h"

using Bytes = std::vector<T_Qor_UInt8>;

// Supplies payload tests with pool buffers in the two layouts the code under test reads, and with
// a way to collect its output. EncodedAmr and Encoded build buffers for Pack, which runs the
// packetizer and gathers its payloads through CollectPayload; Received builds one for Unpack,
// which runs the depacketizer. Pack and Unpack give back the reference taken when the buffer was
// built, and TearDown checks that none is left.
struct SentPayload {
  Bytes bytes;
  T_Qor_UInt8 marker;
  T_Qor_UInt8 codec;
};

inline void CollectPayload(void* pContext, T_Qor_UInt8*, T_Qor_UInt8* pPayload,
                           T_Qor_UInt16 usLength, T_Qor_UInt32, T_Qor_UInt8 bMarker,
                           T_Qor_UInt8 ucCodecType) {
  // The bytes are copied because Pack releases the buffer they come from before the test looks at
  // them. pContext must be the vector that Pack passes.
  static_cast<std::vector<SentPayload>*>(pContext)->push_back(
      {Bytes(pPayload, pPayload + usLength), bMarker, ucCodecType});
}

inline T_Qor_AvmCodecParams AudioCodec(T_Qor_UInt8 type, T_Qor_UInt16 clock = 8000,
                                       T_Qor_UInt8 frameMs = 20) {
  T_Qor_AvmCodecParams p{};
  p.ucCodecType = type;
  p.usClockRate = clock;
  p.ucFrameMs = frameMs;
  p.usPtime = 20;
  p.usMaxPtime = 20;
  // Types 4 and 6 are the octet-aligned forms of AMR and AMR-WB; 3 and 5 stay bandwidth-efficient.
  p.ucOctetAlign = (type == 4 || type == 6) ? 1 : 0;
  return p;
}

class PayloadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Qor_AvmBufferPoolCreate(&m_hPool), 10u); }
  void TearDown() override {
    // A reference that a test or the code under test forgot to release fails here, in either
    // buffer size.
    EXPECT_EQ(Qor_AvmBufferPoolInUse(m_hPool, 0) + Qor_AvmBufferPoolInUse(m_hPool, 1), 0u);
    Qor_AvmBufferPoolDestroy(&m_hPool);
  }

  // AMR frames in octet-aligned storage after the room the capture leaves.
  T_Qor_AvmMediaBuffer* EncodedAmr(const T_Qor_AvmCodecParams* pCodec, const Bytes& types,
                                   const std::vector<Bytes>& frames) {
    T_Qor_AvmMediaBuffer* b = Taken(0);
    b->m_ucKind = e_Qor_AvmKind_Audio;
    b->m_pAudioParams = pCodec;
    b->m_ucFrameCount = static_cast<T_Qor_UInt8>(types.size());
    if (!types.empty()) std::memcpy(b->m_aucFrameTypes, types.data(), types.size());
    // The room is the 20 free bytes, one for the CMR and one per table entry: two frames start at
    // offset 23.
    b->m_pPos = b->m_pData + types.size() + 21;
    T_Qor_UInt8* p = b->m_pPos;
    for (const Bytes& f : frames) p = std::copy(f.begin(), f.end(), p);
    // On the sending side the length counts from the start of the buffer, free room included;
    // Received counts the payload alone.
    b->m_uiLength = static_cast<T_Qor_UInt32>(p - b->m_pData);
    return b;
  }
  // Any other payload: the bytes after the 20 free ones.
  T_Qor_AvmMediaBuffer* Encoded(T_Qor_UInt8 kind, const Bytes& data, T_Qor_UInt8 large = 0) {
    T_Qor_AvmMediaBuffer* b = Taken(large);
    b->m_ucKind = kind;
    std::memcpy(b->m_pData + kQorAvmPayloadRoom, data.data(), data.size());
    b->m_uiLength = static_cast<T_Qor_UInt32>(kQorAvmPayloadRoom + data.size());
    return b;
  }
  // A received payload behind a 12-byte RTP header.
  T_Qor_AvmMediaBuffer* Received(const T_Qor_AvmCodecParams* pCodec, const Bytes& payload) {
    T_Qor_AvmMediaBuffer* b = Taken(0);
    b->m_ucKind = e_Qor_AvmKind_Audio;
    b->m_pAudioParams = pCodec;
    b->m_pPos = b->m_pData + 12;
    if (!payload.empty()) std::memcpy(b->m_pPos, payload.data(), payload.size());
    b->m_uiLength = static_cast<T_Qor_UInt32>(payload.size());
    return b;
  }
  std::vector<SentPayload> Pack(T_Qor_AvmMediaBuffer* b, T_Qor_Status expected = 10) {
    std::vector<SentPayload> sent;
    EXPECT_EQ(Qor_AvmPacketize(b, &sent, CollectPayload), expected);
    // The reference goes whatever the status, so a test builds a new buffer for each call.
    Qor_AvmBufferPoolRelease(m_hPool, b);
    return sent;
  }
  // Unpacks; answers the status and leaves both references released.
  T_Qor_Status Unpack(T_Qor_AvmMediaBuffer* b, Bytes* pFrames = nullptr) {
    T_Qor_AvmMediaBuffer* f = nullptr;
    const T_Qor_Status status = Qor_AvmDepacketize(m_hPool, b, &f);
    if (f != nullptr) {
      // Unpacking happens in place: the result is the same buffer under a second reference, which
      // is why two releases follow.
      EXPECT_EQ(f, b);
      // The frames must be copied out before the releases below.
      if (pFrames != nullptr) *pFrames = Bytes(f->m_pPos, f->m_pPos + f->m_uiLength);
      Qor_AvmBufferPoolRelease(m_hPool, f);
    }
    Qor_AvmBufferPoolRelease(m_hPool, b);
    return status;
  }

  T_Qor_AvmBufferPool m_hPool = nullptr;

 private:
  T_Qor_AvmMediaBuffer* Taken(T_Qor_UInt8 large) {
    T_Qor_AvmMediaBuffer* b = nullptr;
    EXPECT_EQ(Qor_AvmBufferPoolGet(m_hPool, large, &b), 10u);
    // Cleared here because the builders do not set them all: Encoded, for one, leaves both
    // parameter pointers to the test.
    b->m_pAudioParams = nullptr;
    b->m_pVideoParams = nullptr;
    b->m_uiMarker = 0;
    b->m_ucFrameCount = 0;
    return b;
  }
};

#endif
