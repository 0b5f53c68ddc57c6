// A playback channel over the codec engine on the null sound device, which
// moves both its 10 ms buffers in one 20 ms chunk and hands them back
// together: the two refills of a chunk are asked for at one instant, and
// the received packets fall due at a steady phase against those chunks.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "env_audio_device.h"
#include "qor_avm_engine_private.h"
#include "qor_codec_engine.h"
#include "wait_until.h"

namespace {

// How far the first packet is overdue at the first clock it is asked at:
// more than the refill period, less than a chunk.
constexpr T_Qor_UInt32 kChunkStartOverdueMs = 15;
constexpr T_Qor_UInt32 kChunkStartPacketMs = 20;
constexpr T_Qor_UInt8 kChunkStartPcmuBytes = 160;

T_Qor_Int32 ChunkStartSince(T_Qor_UInt32 a, T_Qor_UInt32 b) {
  return static_cast<T_Qor_Int32>(a - b);
}

// A received PCMU stream, every packet of it stored, as a playout buffer
// hands it out: the newest packet due (the older ones skipped), or none
// and when the next one is due. The packets fall due 20 ms apart from
// kChunkStartOverdueMs before the first clock asked.
class SteadySource {
 public:
  SteadySource() {
    m_codec.ucCodecType = 1;
    m_codec.usClockRate = 8000;
    m_codec.ucFrameMs = kChunkStartPacketMs;
    m_codec.usPtime = kChunkStartPacketMs;
  }
  const T_Qor_AvmCodecParams* Codec() const { return &m_codec; }

  void Ask(T_Qor_AvmBufferPool hPool, T_Qor_UInt32* puiTimeMs, T_Qor_AvmMediaBuffer** ppBuffer) {
    std::lock_guard<std::mutex> guard(m_lock);
    const T_Qor_UInt32 clock = *puiTimeMs;
    if (!m_started) m_firstDueMs = clock - kChunkStartOverdueMs;
    m_started = true;
    while (ChunkStartSince(Due(m_next + 1), clock) <= 0) ++m_next;
    *puiTimeMs = Due(m_next);
    if (ChunkStartSince(Due(m_next), clock) > 0) return;
    ++m_next;
    *ppBuffer = Packet(hPool);
  }

 private:
  T_Qor_UInt32 Due(T_Qor_UInt32 index) const { return m_firstDueMs + index * kChunkStartPacketMs; }
  // One 20 ms frame of speech (no µ-law code of it decodes to silence).
  T_Qor_AvmMediaBuffer* Packet(T_Qor_AvmBufferPool hPool) const {
    T_Qor_AvmMediaBuffer* b = nullptr;
    if (Qor_AvmBufferPoolGet(hPool, 0, &b) != e_Qor_Status_Success) return nullptr;
    b->m_ucKind = e_Qor_AvmKind_Audio;
    b->m_pAudioParams = &m_codec;
    b->m_pPos = b->m_pData + 12;
    for (T_Qor_UInt8 i = 0; i < kChunkStartPcmuBytes; ++i)
      b->m_pPos[i] = static_cast<T_Qor_UInt8>(i % 0x7F);
    b->m_uiLength = kChunkStartPcmuBytes;
    b->m_ucFrameCount = 1;
    b->m_ucFrameBytes = kChunkStartPcmuBytes;
    return b;
  }

  std::mutex m_lock;
  T_Qor_AvmCodecParams m_codec{};
  bool m_started = false;
  T_Qor_UInt32 m_firstDueMs = 0;
  T_Qor_UInt32 m_next = 0;
};

class PlaybackInChunks : public ::testing::Test {
 protected:
  void SetUp() override {
    Env_AudioSelectBackend(e_Env_AudioBackend_Null);
    const Env_AudioNullTap tap{nullptr, Hear, this};
    Env_AudioSetNullTap(&tap);
    ASSERT_EQ(Qor_CodecEngineCreate(&m_hCodecs), 10u);
    Qor_CodecEngineUseSlot(&m_hCodecs);
    ASSERT_EQ(Qor_AvmEngineCreate(&m_hEngine), 10u);
    const T_Qor_AvmEngineCallbacks callbacks{Event, Playout, nullptr, Release, this};
    ASSERT_EQ(Qor_AvmEngineRegister(m_hEngine, &callbacks, &m_usId), 10u);
  }
  void TearDown() override {
    Qor_CodecEngineDestroy(&m_hCodecs);
    Qor_CodecEngineUseSlot(nullptr);
    Env_AudioSetNullTap(nullptr);
    EXPECT_EQ(Qor_AvmBufferPoolInUse(Qor_AvmEngineGetPool(m_hEngine), 1), 0u);
    EXPECT_EQ(Qor_AvmEngineUnregister(m_hEngine, m_usId), 10u);
    Qor_AvmEngineDestroy(&m_hEngine);
  }

  static void Hear(void* pUser, const int16_t* pSamples, size_t count) {
    size_t sound = 0;
    for (size_t i = 0; i < count; ++i) sound += pSamples[i] != 0 ? 1 : 0;
    static_cast<PlaybackInChunks*>(pUser)->m_heard += sound;
  }
  static void Event(void* pUser, void*, T_Qor_UInt32 uiEvent) {
    auto* self = static_cast<PlaybackInChunks*>(pUser);
    std::lock_guard<std::mutex> guard(self->m_eventsLock);
    self->m_events.push_back(uiEvent);
  }
  static void Playout(void* pUser, void*, T_Qor_UInt32* puiTimeMs,
                      T_Qor_AvmMediaBuffer** ppBuffer) {
    auto* self = static_cast<PlaybackInChunks*>(pUser);
    self->m_source.Ask(Qor_AvmEngineGetPool(self->m_hEngine), puiTimeMs, ppBuffer);
  }
  static void Release(void* pUser, void*, T_Qor_AvmMediaBuffer* pBuffer) {
    auto* self = static_cast<PlaybackInChunks*>(pUser);
    Qor_AvmBufferPoolRelease(Qor_AvmEngineGetPool(self->m_hEngine), pBuffer);
  }
  bool Heard(T_Qor_UInt32 uiEvent) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> guard(m_eventsLock);
      for (T_Qor_UInt32 event : m_events)
        if (event == uiEvent) return true;
      return false;
    });
  }

  T_Qor_CodecEngine m_hCodecs = nullptr;
  T_Qor_AvmEngine m_hEngine = nullptr;
  T_Qor_UInt16 m_usId = 0;
  SteadySource m_source;
  std::atomic<size_t> m_heard{0};
  std::mutex m_eventsLock;
  std::vector<T_Qor_UInt32> m_events;
};

// Read at one clock, the two refills of a chunk met each packet a chunk's
// phase late, overdue by more than a refill: the start gave way to the
// next packet, which the next chunk met as late, and so on for as long as
// the call lasted, which heard nothing. Read a buffer apart, as they play,
// one of them meets each packet within a refill of its time.
TEST_F(PlaybackInChunks, PacketsDueBetweenAChunksRefillsStartThePlayout) {
  int owner = 0;
  T_Qor_AvmEngineChannel channel{};
  ASSERT_EQ(Qor_AvmEngineCreateChannel(m_hEngine, e_Qor_AvmChannel_Playback, m_source.Codec(), 1, 0,
                                       &owner, &channel),
            10u);
  ASSERT_TRUE(Heard(e_Qor_AvmEngineEvent_Created));
  ASSERT_EQ(Qor_AvmDecoderStart(channel.pDecoder), 10u);
  ASSERT_TRUE(Heard(e_Qor_AvmEngineEvent_PlaybackStarted));
  // 100 ms of the stream's speech played.
  EXPECT_TRUE(WaitUntil([&] { return m_heard.load() >= 800; }));
  ASSERT_EQ(Qor_AvmEngineReleaseChannel(m_hEngine, &channel), 10u);
  EXPECT_TRUE(Heard(e_Qor_AvmEngineEvent_Released));
}

}  // namespace
