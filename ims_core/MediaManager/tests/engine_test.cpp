// The media engine adapter's channels, driven the way the codec engine
// drives them: playback frames handed out one by one with the AMR header
// rebuilt in place, the playout clock, capture packets gathered from frames
// with timestamps and markers, and the registration rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <numeric>
#include <thread>
#include <vector>

#include "qor_avm_engine_private.h"
#include "qor_avm_payload.h"
#include "qor_datetime.h"

namespace {

using Bytes = std::vector<T_Qor_UInt8>;

struct Offer {
  T_Qor_AvmMediaBuffer* buffer;
  T_Qor_UInt32 timeMs;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Qor_AvmEngineCreate(&m_hEngine), 10u);
    const T_Qor_AvmEngineCallbacks cb{Event, Playout, Encoded, Release, this};
    ASSERT_EQ(Qor_AvmEngineRegister(m_hEngine, &cb, &m_usId), 10u);
    m_decoder.m_hEngine = m_encoder.m_hEngine = m_hEngine;
    m_decoder.m_pOwner = m_encoder.m_pOwner = &m_owner;
  }
  void TearDown() override {
    EXPECT_EQ(Qor_AvmBufferPoolInUse(Pool(), 1), 0u);
    EXPECT_EQ(Qor_AvmBufferPoolInUse(Pool(), 2), 0u);
    EXPECT_EQ(Qor_AvmEngineUnregister(m_hEngine, m_usId), 10u);
    Qor_AvmEngineDestroy(&m_hEngine);
  }
  T_Qor_AvmBufferPool Pool() { return Qor_AvmEngineGetPool(m_hEngine); }

  static void Event(void* pUser, void*, T_Qor_UInt32 event) {
    static_cast<EngineTest*>(pUser)->m_events.push_back(event);
  }
  static void Playout(void* pUser, void*, T_Qor_UInt32* puiTime, T_Qor_AvmMediaBuffer** pp) {
    auto* t = static_cast<EngineTest*>(pUser);
    t->m_asked.push_back(*puiTime);
    if (t->m_offers.empty()) return;
    *puiTime = t->m_offers.front().timeMs;
    *pp = t->m_offers.front().buffer;
    t->m_offers.pop_front();
  }
  static void Encoded(void* pUser, void*, T_Qor_AvmMediaBuffer* b) {
    auto* t = static_cast<EngineTest*>(pUser);
    t->m_packets.push_back(b);
    Qor_AvmBufferPoolAddRef(t->Pool(), b);  // kept beyond the call
  }
  static void Release(void* pUser, void*, T_Qor_AvmMediaBuffer* b) {
    auto* t = static_cast<EngineTest*>(pUser);
    ++t->m_released;
    Qor_AvmBufferPoolRelease(t->Pool(), b);
  }

  // A received, unpacked packet: frames from m_pPos.
  T_Qor_AvmMediaBuffer* Received(const T_Qor_AvmCodecParams* pCodec, const Bytes& frames,
                                 const Bytes& types, T_Qor_UInt8 frameBytes = 0) {
    T_Qor_AvmMediaBuffer* b = nullptr;
    EXPECT_EQ(Qor_AvmBufferPoolGet(Pool(), 0, &b), 10u);
    b->m_ucKind = e_Qor_AvmKind_Audio;
    b->m_pAudioParams = pCodec;
    b->m_pPos = b->m_pData + 12 + 1 + types.size();
    std::memset(b->m_pData, 0xEE, b->m_pPos - b->m_pData);
    std::memcpy(b->m_pPos, frames.data(), frames.size());
    b->m_uiLength = static_cast<T_Qor_UInt32>(frames.size());
    if (!types.empty()) std::memcpy(b->m_aucFrameTypes, types.data(), types.size());
    b->m_ucFrameCount =
        static_cast<T_Qor_UInt8>(types.empty() ? frames.size() / frameBytes : types.size());
    b->m_ucFrameBytes = frameBytes;
    return b;
  }
  // One frame request for a buffer that plays behind aheadMs of the
  // device's audio (by default at once); the frame's bytes, empty for none.
  T_Qor_Status Frame(Bytes* pFrame, T_Qor_UInt8** ppAt = nullptr, T_Qor_UInt32 aheadMs = 0) {
    T_Qor_UInt8* p = nullptr;
    T_Qor_UInt32 length = 0, frames = 0;
    T_Qor_UInt8 codec = 0;
    const T_Qor_Status status =
        Qor_AvmDecoderGetFrame(&m_decoder, aheadMs, &p, &length, &frames, &codec);
    pFrame->assign(p, p == nullptr ? p : p + length);
    if (ppAt != nullptr) *ppAt = p;
    return status;
  }

  // The engine's side of one encoded frame: ask room, write, deliver.
  void Encode(const Bytes& frame, T_Qor_UInt8 codec, T_Qor_UInt32 timeMs) {
    T_Qor_UInt8* p = nullptr;
    T_Qor_UInt32 room = 0;
    T_Qor_UInt8 frames = 0;
    ASSERT_EQ(Qor_AvmEncoderGetWriteBuffer(&m_encoder, &p, &room, &frames), 10u);
    ASSERT_GE(room, frame.size());
    std::memcpy(p, frame.data(), frame.size());
    T_Qor_CodecConfig config{};
    config.codecType = codec;
    ASSERT_EQ(Qor_AvmEncoderOnEncodedFrame(&m_encoder, p, static_cast<T_Qor_UInt32>(frame.size()),
                                           1, &config, timeMs),
              10u);
  }
  void ReleasePackets() {
    for (T_Qor_AvmMediaBuffer* b : m_packets) Qor_AvmBufferPoolReleaseEncoderBuffer(Pool(), b);
    m_packets.clear();
  }

  T_Qor_AvmEngine m_hEngine = nullptr;
  T_Qor_UInt16 m_usId = 0;
  int m_owner = 0;
  T_Qor_AvmDecoderChannelRecord m_decoder{};
  T_Qor_AvmEncoderChannelRecord m_encoder{};
  std::vector<T_Qor_UInt32> m_events, m_asked;
  std::deque<Offer> m_offers;
  std::vector<T_Qor_AvmMediaBuffer*> m_packets;
  int m_released = 0;
};

T_Qor_AvmCodecParams Codec(T_Qor_UInt8 type, T_Qor_UInt8 frameMs = 20) {
  T_Qor_AvmCodecParams p{};
  p.ucCodecType = type;
  p.usClockRate = (type == 5 || type == 6) ? 16000 : 8000;
  p.ucFrameMs = frameMs;
  p.usPtime = 20;
  p.ucOctetAlign = 1;
  return p;
}

Bytes Speech(size_t n, T_Qor_UInt8 seed) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), seed);
  return b;
}

TEST_F(EngineTest, AmrFramesReachTheDecoderBehindTheirHeaderAndThePacketStaysWhole) {
  const T_Qor_AvmCodecParams amr = Codec(4);
  Bytes frames = Speech(31, 1);
  const Bytes second = Speech(31, 101);
  frames.insert(frames.end(), second.begin(), second.end());
  T_Qor_AvmMediaBuffer* b = Received(&amr, frames, {7, 7});
  m_offers.push_back({b, 0});
  Bytes frame;
  T_Qor_UInt8* at = nullptr;
  ASSERT_EQ(Frame(&frame, &at), 10u);
  Bytes expected = {0x3C};
  expected.insert(expected.end(), frames.begin(), frames.begin() + 31);
  EXPECT_EQ(frame, expected);
  ASSERT_EQ(Qor_AvmDecoderFrameDone(&m_decoder, at, 32, 1), 10u);
  EXPECT_EQ(b->m_pData[14], 0xEE);  // the borrowed byte is back
  ASSERT_EQ(Frame(&frame, &at), 10u);
  expected = {0x3C};
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(m_released, 0);
  ASSERT_EQ(Qor_AvmDecoderFrameDone(&m_decoder, at, 32, 1), 10u);
  EXPECT_EQ(m_released, 1);
  EXPECT_EQ(Bytes(b->m_pData + 15, b->m_pData + 15 + 62), frames);  // frames never moved
}

TEST_F(EngineTest, AnUnplayableAmrPacketGoesBackAtOnce) {
  const T_Qor_AvmCodecParams amr = Codec(3);
  m_offers.push_back({Received(&amr, Bytes(20), {10}), 0});
  Bytes frame;
  EXPECT_EQ(Frame(&frame), 11u);
  EXPECT_EQ(m_released, 1);
  EXPECT_EQ(m_decoder.m_ucQueued, 0);
}

// The two refills of a device that moves both its buffers in one chunk are
// asked for at one instant: the first plays at once, the second a buffer
// later, and so they read the clock.
TEST_F(EngineTest, TwoRefillsAskedAtOneInstantReadTheClockABufferApart) {
  Bytes frame;
  EXPECT_EQ(Frame(&frame, nullptr, 0), 12u);
  EXPECT_EQ(Frame(&frame, nullptr, kQorPlaybackPeriodMs), 12u);
  ASSERT_EQ(m_asked.size(), 2u);
  EXPECT_GE(m_asked[1] - m_asked[0], kQorPlaybackPeriodMs);
}

TEST_F(EngineTest, ThePlayoutClockIsTheDevicesAndMovesOnWithPacketsAndAnsweredTimes) {
  Bytes frame;
  auto now = [] {
    T_Qor_UInt64 ms = 0;
    Qor_DatetimeGetMonotonicMilliseconds(&ms);
    return static_cast<T_Qor_UInt32>(ms);
  };
  // Nothing to play: the device plays on, its clock at the end of the
  // period the refill fills.
  T_Qor_UInt32 before = now();
  EXPECT_EQ(Frame(&frame), 12u);
  EXPECT_GE(m_decoder.m_uiPlayoutClockMs, before + kQorPlaybackPeriodMs);
  EXPECT_LE(m_decoder.m_uiPlayoutClockMs, now() + kQorPlaybackPeriodMs);
  // A packet not yet due does not pull the clock towards it.
  const T_Qor_UInt32 start = m_decoder.m_uiPlayoutClockMs;
  m_offers.push_back({nullptr, start + 400});
  EXPECT_EQ(Frame(&frame), 12u);
  EXPECT_LT(static_cast<T_Qor_Int32>(m_decoder.m_uiPlayoutClockMs - start), 200);
  // Nor does a gap hold it back: after 60 ms without packets it has moved on.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  before = now();
  EXPECT_EQ(Frame(&frame), 12u);
  EXPECT_GE(m_decoder.m_uiPlayoutClockMs, before + kQorPlaybackPeriodMs);
  const T_Qor_AvmCodecParams pcmu = Codec(1), pcmu10 = Codec(1, 10);
  struct Case {
    const T_Qor_AvmCodecParams* codec;
    size_t bytes;
    T_Qor_UInt8 frameBytes;
    T_Qor_UInt32 ms;
  };
  // A packet handed out ahead of the clock (the buffer hurrying) moves it to
  // the packet's time; the packet's audio then moves it on.
  for (const Case& k : {Case{&pcmu, 320, 160, 40}, Case{&pcmu10, 240, 80, 30}}) {
    const T_Qor_UInt32 before = m_decoder.m_uiPlayoutClockMs + 10000;
    const Bytes all = Speech(k.bytes, 0);
    m_offers.push_back({Received(k.codec, all, {}, k.frameBytes), before});
    T_Qor_UInt8* at = nullptr;
    for (size_t i = 0; i < k.bytes / k.frameBytes; ++i) {
      ASSERT_EQ(Frame(&frame, &at), 10u);
      EXPECT_EQ(frame, Bytes(all.begin() + i * k.frameBytes, all.begin() + (i + 1) * k.frameBytes));
      ASSERT_EQ(Qor_AvmDecoderFrameDone(&m_decoder, at, k.frameBytes, 1), 10u);
    }
    EXPECT_EQ(m_decoder.m_uiPlayoutClockMs - before, k.ms);
  }
  EXPECT_EQ(m_released, 2);
  // A clock that ran ahead (refills back to back) comes back to the device's.
  before = now();
  EXPECT_EQ(Frame(&frame), 12u);
  EXPECT_GE(m_decoder.m_uiPlayoutClockMs, before + kQorPlaybackPeriodMs);
  EXPECT_LE(m_decoder.m_uiPlayoutClockMs, now() + kQorPlaybackPeriodMs);
}

// A playout's first packet that the device would play a period or more
// after its time would keep every later packet as late: it gives way to a
// later one already stored. Alone, or once the playout runs, a late packet
// plays.
TEST_F(EngineTest, ALateFirstPacketGivesWayToTheNextStoredOneOnlyAtTheStart) {
  const T_Qor_AvmCodecParams pcmu = Codec(1);
  Bytes frame;
  EXPECT_EQ(Frame(&frame), 12u);  // the clock starts: now plus a period
  T_Qor_UInt32 clock = m_decoder.m_uiPlayoutClockMs;
  // Due a period and a half before the clock, a later one stored.
  m_offers.push_back({Received(&pcmu, Speech(160, 0), {}, 160), clock - 15});
  m_offers.push_back({nullptr, clock + 1000});
  EXPECT_EQ(Frame(&frame), 12u);
  EXPECT_EQ(m_released, 1);
  // Late by less than a period: it plays, and the playout runs from it.
  clock = m_decoder.m_uiPlayoutClockMs;
  const Bytes second = Speech(160, 7);
  m_offers.push_back({Received(&pcmu, second, {}, 160), clock - 5});
  T_Qor_UInt8* at = nullptr;
  ASSERT_EQ(Frame(&frame, &at), 10u);
  EXPECT_EQ(frame, second);
  ASSERT_EQ(Qor_AvmDecoderFrameDone(&m_decoder, at, 160, 1), 10u);
  // Running, a packet however late plays even with another stored.
  const Bytes third = Speech(160, 9);
  m_offers.push_back({Received(&pcmu, third, {}, 160), m_decoder.m_uiPlayoutClockMs - 100});
  m_offers.push_back({nullptr, m_decoder.m_uiPlayoutClockMs + 1000});
  ASSERT_EQ(Frame(&frame, &at), 10u);
  EXPECT_EQ(frame, third);
  ASSERT_EQ(Qor_AvmDecoderFrameDone(&m_decoder, at, 160, 1), 10u);
  m_offers.clear();
  EXPECT_EQ(m_released, 3);
  // A new start: a late first packet with nothing stored after it plays.
  m_decoder.m_bPlaying = false;
  const Bytes alone = Speech(160, 11);
  m_offers.push_back({Received(&pcmu, alone, {}, 160), m_decoder.m_uiPlayoutClockMs - 50});
  ASSERT_EQ(Frame(&frame, &at), 10u);
  EXPECT_EQ(frame, alone);
  ASSERT_EQ(Qor_AvmDecoderFrameDone(&m_decoder, at, 160, 1), 10u);
  EXPECT_EQ(m_released, 4);
}

TEST_F(EngineTest, AmrCaptureGathersFramesIntoOnePacketThatPacksAsRfc4867Says) {
  T_Qor_AvmCodecParams amr = Codec(4);
  m_encoder.m_ActiveCodec = m_encoder.m_PendingCodec = amr;
  ASSERT_EQ(Qor_AvmEncoderSetFramesPerPacket(&m_encoder, 2), 10u);
  m_encoder.m_ucDiscontinuity = 1;  // as a start leaves it
  Bytes first = {0x3C}, second = {0x3C};
  const Bytes s1 = Speech(31, 1), s2 = Speech(31, 101);
  first.insert(first.end(), s1.begin(), s1.end());
  second.insert(second.end(), s2.begin(), s2.end());
  Encode(first, 4, 1000);
  EXPECT_TRUE(m_packets.empty());
  Encode(second, 4, 1020);
  ASSERT_EQ(m_packets.size(), 1u);
  T_Qor_AvmMediaBuffer* b = m_packets[0];
  EXPECT_EQ(b->m_pPos, b->m_pData + 23);
  EXPECT_EQ(b->m_ucFrameCount, 2);
  EXPECT_EQ(b->m_aucFrameTypes[0], 7);
  EXPECT_EQ(b->m_uiMarker, 1u);
  EXPECT_EQ(b->m_uiTimestamp, 8000u);
  std::vector<Bytes> sent;
  ASSERT_EQ(Qor_AvmPacketize(
                b, &sent,
                [](void* c, T_Qor_UInt8*, T_Qor_UInt8* p, T_Qor_UInt16 n, T_Qor_UInt32, T_Qor_UInt8,
                   T_Qor_UInt8) { static_cast<std::vector<Bytes>*>(c)->emplace_back(p, p + n); }),
            10u);
  Bytes expected = {0xF0, 0xBC, 0x3C};
  expected.insert(expected.end(), s1.begin(), s1.end());
  expected.insert(expected.end(), s2.begin(), s2.end());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], expected);
  ReleasePackets();
  // The next packet carries no marker; a SID frame completes a packet alone.
  Encode(first, 4, 1040);
  Encode(Bytes{0x44, 1, 2, 3, 4, 5}, 4, 1060);
  ASSERT_EQ(m_packets.size(), 1u);
  EXPECT_EQ(m_packets[0]->m_uiMarker, 0u);
  Encode(Bytes{0x44, 1, 2, 3, 4, 5}, 4, 1080);
  ASSERT_EQ(m_packets.size(), 2u);
  EXPECT_EQ(m_packets[1]->m_ucFrameCount, 1);
  ReleasePackets();
}

TEST_F(EngineTest, PcmuCaptureRunsTenMillisecondsPerShortFrame) {
  const T_Qor_AvmCodecParams pcmu = Codec(1, 10);
  m_encoder.m_ActiveCodec = m_encoder.m_PendingCodec = pcmu;
  ASSERT_EQ(Qor_AvmEncoderSetFramesPerPacket(&m_encoder, 2), 10u);
  for (T_Qor_UInt32 i = 0; i < 4; ++i)
    Encode(Speech(80, static_cast<T_Qor_UInt8>(i)), 1, 500 + 10 * i);
  ASSERT_EQ(m_packets.size(), 2u);
  EXPECT_EQ(m_packets[0]->m_uiTimestamp, 8u * 500u);
  EXPECT_EQ(m_packets[1]->m_uiTimestamp, 8u * 520u);
  EXPECT_EQ(m_packets[1]->m_uiLength, 20u + 160u);
  // A frame of another codec drops the packet being gathered.
  T_Qor_UInt8* p = nullptr;
  T_Qor_UInt32 room = 0;
  ASSERT_EQ(Qor_AvmEncoderGetWriteBuffer(&m_encoder, &p, &room, nullptr), 10u);
  T_Qor_CodecConfig other{};
  other.codecType = 2;
  EXPECT_EQ(Qor_AvmEncoderOnEncodedFrame(&m_encoder, p, 80, 1, &other, 540), 30u);
  EXPECT_EQ(m_encoder.m_ucQueued, 0);
  ReleasePackets();
}

TEST_F(EngineTest, FramesPerPacketAreBoundedByTheCodec) {
  struct Case {
    T_Qor_UInt8 codec, frameMs, asked, stored;
  };
  for (const Case& k : {Case{2, 20, 0, 1}, Case{2, 20, 30, 10}, Case{1, 10, 30, 20},
                        Case{3, 20, 15, 12}, Case{7, 20, 200, 32}}) {
    m_encoder.m_PendingCodec = Codec(k.codec, k.frameMs);
    ASSERT_EQ(Qor_AvmEncoderSetFramesPerPacket(&m_encoder, k.asked), 10u);
    EXPECT_EQ(m_encoder.m_ucPendingFramesPerPacket, k.stored)
        << int(k.codec) << "/" << int(k.asked);
  }
}

TEST_F(EngineTest, OneRegistrationAtATimeWithANonZeroId) {
  EXPECT_NE(m_usId, 0);
  EXPECT_LT(m_usId, 4095);
  const T_Qor_AvmEngineCallbacks cb{};
  T_Qor_UInt16 id = 0;
  EXPECT_EQ(Qor_AvmEngineRegister(m_hEngine, &cb, &id), 32u);
  EXPECT_EQ(Qor_AvmEngineRegister(m_hEngine, &cb, nullptr), 18u);
  EXPECT_EQ(Qor_AvmEngineUnregister(m_hEngine, static_cast<T_Qor_UInt16>(m_usId + 1)), 26u);
  EXPECT_EQ(Qor_AvmEngineUnregister(m_hEngine, 0), 26u);
}

}  // namespace
