// The playout buffer: order, loss, wrap, sources, lateness and early
// release, on packets whose arrival times the test sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "playout_trace.h"
#include "qor_avm_playout.h"

namespace {

constexpr T_Qor_UInt32 kSsrc = 0x1234;

class Playout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Qor_AvmBufferPoolCreate(&s_hPool), 10u);
    ASSERT_EQ(Qor_MutexCreate(&m_hLock), 10u);
    ASSERT_EQ(Qor_AvmPlayoutBufferCreate(m_hLock, e_Qor_AvmKind_Audio, &m_hPlayout), 10u);
    T_Qor_UInt16 id = 0;
    ASSERT_EQ(Qor_AvmPlayoutBufferRegister(m_hPlayout, Released, 0x00070000, &id), 10u);
    EXPECT_EQ(id, 7);
    m_codec.ucCodecType = 1;
    m_codec.usClockRate = 8000;
    m_codec.usPtime = 20;
    m_codec.usMaxPtime = 20;
    s_released = 0;
  }
  void TearDown() override {
    EXPECT_EQ(Qor_AvmPlayoutBufferDestroy(&m_hPlayout), 10u);
    EXPECT_EQ(m_hPlayout, nullptr);
    EXPECT_EQ(Qor_AvmBufferPoolInUse(s_hPool, 1), 0u);
    Qor_MutexDestroy(&m_hLock);
    Qor_AvmBufferPoolDestroy(&s_hPool);
  }

  static void Released(T_Qor_UInt32 user, T_Qor_AvmMediaBuffer* pBuffer) {
    EXPECT_EQ(user, 0x00070000u);
    ++s_released;
    Qor_AvmBufferPoolRelease(s_hPool, pBuffer);
  }

  // A 20 ms packet whose timestamp follows its sequence number.
  T_Qor_Status Put(T_Qor_UInt16 seq, T_Qor_UInt32 arrivalMs, T_Qor_UInt32 ssrc = kSsrc,
                   T_Qor_UInt32 ts = 0xFFFFFFFF) {
    T_Qor_AvmMediaBuffer* b = nullptr;
    EXPECT_EQ(Qor_AvmBufferPoolGet(s_hPool, 0, &b), 10u);
    b->m_ucKind = e_Qor_AvmKind_Audio;
    b->m_pAudioParams = &m_codec;
    b->m_usSequence = seq;
    b->m_uiSsrc = ssrc;
    b->m_uiTimestamp = ts != 0xFFFFFFFF ? ts : 160u * seq;
    Qor_AvmBufferPoolAddRef(s_hPool, b);
    const T_Qor_Status status = Qor_AvmPlayoutBufferPutAt(m_hPlayout, b, arrivalMs);
    if (status != 10u) Qor_AvmBufferPoolRelease(s_hPool, b);
    Qor_AvmBufferPoolRelease(s_hPool, b);
    return status;
  }
  // The sequence number handed out at now, or -1 for none.
  int Get(T_Qor_UInt32 nowMs, T_Qor_UInt32* pTime = nullptr) {
    T_Qor_AvmMediaBuffer* b = nullptr;
    T_Qor_UInt32 time = nowMs;
    EXPECT_EQ(Qor_AvmPlayoutBufferGet(m_hPlayout, &time, &b), 10u);
    if (pTime != nullptr) *pTime = time;
    if (b == nullptr) return -1;
    const int seq = b->m_usSequence;
    Qor_AvmBufferPoolRelease(s_hPool, b);
    return seq;
  }
  // A decoder asking once every 20 ms from the given time.
  std::vector<int> Ticks(T_Qor_UInt32 fromMs, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
      const int seq = Get(fromMs + 20 * i);
      if (seq >= 0) out.push_back(seq);
    }
    return out;
  }
  T_Qor_AvmPlayoutStats Stats() {
    T_Qor_AvmPlayoutStats stats{};
    EXPECT_EQ(Qor_AvmPlayoutBufferGetStatistics(m_hPlayout, &stats), 10u);
    return stats;
  }

  static T_Qor_AvmBufferPool s_hPool;
  static int s_released;
  T_Qor_Mutex m_hLock = nullptr;
  T_Qor_AvmPlayoutBuffer m_hPlayout = nullptr;
  T_Qor_AvmCodecParams m_codec{};
};

T_Qor_AvmBufferPool Playout::s_hPool = nullptr;
int Playout::s_released = 0;

TEST_F(Playout, ReorderedPacketsComeOutInOrderOnceALaterOneArrived) {
  ASSERT_EQ(Put(10, 1000), 10u);
  EXPECT_EQ(Get(1000), -1);  // due at 1020
  ASSERT_EQ(Put(12, 1040), 10u);
  ASSERT_EQ(Put(11, 1045), 10u);
  EXPECT_EQ(Ticks(1020, 4), (std::vector<int>{10, 11, 12}));
  // Nothing is stored now; the next packet follows the one that played.
  ASSERT_EQ(Put(13, 1060), 10u);
  EXPECT_EQ(Get(1079), -1);
  EXPECT_EQ(Ticks(1080, 1), (std::vector<int>{13}));
}

// A packet the path held back behind its successor still plays when it
// comes before its own turn, at that turn; one still missing at its turn
// is passed as lost.
TEST_F(Playout, AMissingPacketIsAwaitedUntilItsOwnTurn) {
  ASSERT_EQ(Put(0, 1000), 10u);
  EXPECT_EQ(Get(1020), 0);
  ASSERT_EQ(Put(2, 1025), 10u);
  T_Qor_UInt32 when = 0;
  EXPECT_EQ(Get(1030, &when), -1);
  EXPECT_EQ(when, 1040u);  // 1's turn
  ASSERT_EQ(Put(1, 1035), 10u);
  EXPECT_EQ(Get(1040, &when), 1);
  EXPECT_EQ(when, 1040u);
  EXPECT_EQ(Get(1060, &when), 2);
  EXPECT_EQ(when, 1060u);
  ASSERT_EQ(Put(4, 1070), 10u);
  EXPECT_EQ(Ticks(1080, 2), (std::vector<int>{4}));
  EXPECT_EQ(Stats().uiLost, 1u);
  EXPECT_EQ(Stats().uiLate, 0u);
}

TEST_F(Playout, SequenceNumberZeroPlays) {
  ASSERT_EQ(Put(0, 1000), 10u);
  ASSERT_EQ(Put(1, 1020), 10u);
  ASSERT_EQ(Put(2, 1040), 10u);
  EXPECT_EQ(Ticks(1020, 5), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Stats().uiStored, 3u);
}

TEST_F(Playout, AGapCountsOneLostPacketPerMissingNumber) {
  ASSERT_EQ(Put(1, 1000), 10u);
  ASSERT_EQ(Put(5, 1080), 10u);
  ASSERT_EQ(Put(6, 1100), 10u);
  EXPECT_EQ(Ticks(1020, 5), (std::vector<int>{1, 5}));
  EXPECT_EQ(Stats().uiLost, 3u);
}

TEST_F(Playout, SequenceNumbersExtendAcrossTheWrap) {
  ASSERT_EQ(Put(65534, 1000, kSsrc, 160u * 65534), 10u);
  ASSERT_EQ(Put(0, 1040, kSsrc, 160u * 65536), 10u);
  ASSERT_EQ(Put(1, 1060, kSsrc, 160u * 65537), 10u);
  ASSERT_EQ(Put(65535, 1065, kSsrc, 160u * 65535), 10u);  // late, still before 0
  EXPECT_EQ(Ticks(1020, 5), (std::vector<int>{65534, 65535, 0, 1}));
  EXPECT_EQ(Stats().uiLost, 0u);
}

TEST_F(Playout, ANewSourceStartsOver) {
  ASSERT_EQ(Put(100, 1000), 10u);
  ASSERT_EQ(Put(101, 1020), 10u);
  ASSERT_EQ(Put(7, 1040, 0x9999), 10u);
  EXPECT_EQ(s_released, 2);  // both old packets
  ASSERT_EQ(Put(8, 1060, 0x9999), 10u);
  EXPECT_EQ(Ticks(1060, 3), (std::vector<int>{7, 8}));
}

TEST_F(Playout, APacketOlderThanTheHeadIsRefused) {
  ASSERT_EQ(Put(10, 1000), 10u);
  ASSERT_EQ(Put(11, 1020), 10u);
  ASSERT_EQ(Put(12, 1040), 10u);
  EXPECT_EQ(Ticks(1020, 3), (std::vector<int>{10, 11, 12}));
  EXPECT_EQ(Put(9, 1050), 27u);
  EXPECT_EQ(Put(11, 1050), 27u);
  EXPECT_EQ(Stats().uiLate, 2u);
}

// A packet that came after its turn was lost to lateness: the packets
// still to play, and those that follow them, wait one frame longer. A
// second copy of a packet that played is no such loss.
TEST_F(Playout, APacketLostForLatenessTakesTheDelayUpAFrameADuplicateDoesNot) {
  for (T_Qor_UInt16 seq : {0, 2, 3}) ASSERT_EQ(Put(seq, 1000 + 20 * seq), 10u);
  EXPECT_EQ(Ticks(1020, 3), (std::vector<int>{0, 2}));  // 1 passed as lost
  EXPECT_EQ(Put(1, 1065), 27u);
  ASSERT_EQ(Put(4, 1080), 10u);
  T_Qor_UInt32 when = 0;
  EXPECT_EQ(Get(1080, &when), -1);  // 3 was due at 1080
  EXPECT_EQ(when, 1100u);
  EXPECT_EQ(Put(2, 1085), 27u);
  EXPECT_EQ(Get(1100), 3);
  ASSERT_EQ(Put(5, 1100), 10u);
  EXPECT_EQ(Get(1120, &when), 4);
  EXPECT_EQ(when, 1120u);
  EXPECT_EQ(Stats().uiLate, 2u);
}

// A packet that comes just after its turn went by takes the delay up a
// frame, and the frame that adds is its own turn on the new timing: it
// plays there, so one frame is silent where two were (its turn and the
// frame added) and it is not lost. Past that turn too, it is refused.
TEST_F(Playout, APacketJustPastItsTurnPlaysInTheFrameItsLatenessAdds) {
  for (T_Qor_UInt16 seq : {0, 1}) ASSERT_EQ(Put(seq, 1000 + 20 * seq), 10u);
  ASSERT_EQ(Put(3, 1055), 10u);  // ahead of 2
  EXPECT_EQ(Ticks(1020, 3), (std::vector<int>{0, 1}));  // 2's turn, 1060, goes silent
  ASSERT_EQ(Put(2, 1065), 10u);
  T_Qor_UInt32 when = 0;
  EXPECT_EQ(Get(1080, &when), 2);
  EXPECT_EQ(when, 1080u);
  EXPECT_EQ(Get(1100, &when), 3);
  EXPECT_EQ(when, 1100u);
  EXPECT_EQ(Stats().uiLost, 0u);
  EXPECT_EQ(Stats().uiLate, 0u);
  // 5 goes by at 1140 and comes at 1165, after its new turn (1160).
  for (T_Qor_UInt16 seq : {4, 6}) ASSERT_EQ(Put(seq, 1080 + 20 * (seq - 4)), 10u);
  EXPECT_EQ(Ticks(1120, 2), (std::vector<int>{4}));
  EXPECT_EQ(Put(5, 1165), 27u);
  EXPECT_EQ(Ticks(1160, 2), (std::vector<int>{6}));
  EXPECT_EQ(Stats().uiLost, 1u);
  EXPECT_EQ(Stats().uiLate, 1u);
}

TEST_F(Playout, TooLatePacketsAreDroppedOnlyWhileManyAreQueued) {
  // Steady 20 ms arrivals: delay and jitter stay 0, so both margins are 20
  // and a packet is too late once its playout lies 20 + 20 + 20 + 456 ms
  // before now. Packet s plays at 1020 + 20 s; 1 and 9 never come, so no
  // overdue pair is skipped at first.
  for (T_Qor_UInt16 seq : {0, 2, 3, 4, 5, 6, 7, 8}) ASSERT_EQ(Put(seq, 1000 + 20 * seq), 10u);
  T_Qor_UInt32 playout = 0;
  EXPECT_EQ(Get(1020 + 516, &playout), 0);  // exactly at the limit: due
  // Six more are queued: the first hand-out tells the decoder to catch up
  // with the tail (8 plays at 1180).
  EXPECT_EQ(playout, 1180u - 456u);
  EXPECT_EQ(Get(11040, &playout), 2);
  EXPECT_EQ(playout,
            1060u);  // the hint waits 128 hand-outs  // far too late, but only 6 queued: played
  EXPECT_EQ(Stats().uiLost, 1u);
  for (T_Qor_UInt16 seq = 10; seq < 30; ++seq) ASSERT_EQ(Put(seq, 1000 + 20 * seq), 10u);
  // 26 queued: 3 is too late and goes; 4, looked at with the limit lowered
  // once more, is due but overdue with 5 overdue behind it, so 5 plays.
  const T_Qor_UInt32 dropsBefore = Stats().uiDropped;
  EXPECT_EQ(Get(1700), 5);
  EXPECT_EQ(Stats().uiDropped - dropsBefore, 2u);
}

TEST_F(Playout, ManyQueuedReleasesEarly) {
  for (T_Qor_UInt16 seq = 0; seq < 20; ++seq) ASSERT_EQ(Put(seq, 1000), 10u);
  // Ahead of time, but more than 16 are queued behind each of 0, 1, 2.
  for (int seq = 0; seq < 3; ++seq) EXPECT_EQ(Get(1001), seq);
  T_Qor_UInt32 when = 0;
  EXPECT_EQ(Get(1001, &when), -1);  // 16 queued: it waits
  EXPECT_EQ(when, 1080u);
}

TEST_F(Playout, TimesCompareAcrossTheClockWrap) {
  const T_Qor_UInt32 start = 0xFFFFFFF0u;
  ASSERT_EQ(Put(1, start), 10u);
  ASSERT_EQ(Put(2, start + 20), 10u);
  T_Qor_UInt32 when = 0;
  EXPECT_EQ(Get(start + 5, &when), -1);  // 20 ms ahead, across the wrap
  EXPECT_EQ(when, start + 20);
  EXPECT_EQ(Get(start + 30), 1);  // after the wrap: due
}

TEST_F(Playout, NullsAndBareReferencesAreRefused) {
  T_Qor_AvmMediaBuffer* b = nullptr;
  ASSERT_EQ(Qor_AvmBufferPoolGet(s_hPool, 0, &b), 10u);
  EXPECT_EQ(Qor_AvmPlayoutBufferPut(m_hPlayout, b), 11u);  // only the buffer's own reference
  EXPECT_EQ(Qor_AvmPlayoutBufferPut(nullptr, b), 12u);
  EXPECT_EQ(Qor_AvmPlayoutBufferPut(m_hPlayout, nullptr), 12u);
  Qor_AvmBufferPoolRelease(s_hPool, b);
}

}  // namespace

namespace {

// The recorded trace: delay, jitter, reorder, loss and a delay spike.
TEST_F(Playout, ARecordedJitterTracePlaysInOrderAndAccountsForEveryNumber) {
  const std::vector<TracePacket> packets = LoadTrace();
  ASSERT_GT(packets.size(), 1000u);
  const TraceResult result = ReplayTrace(s_hPool, m_hPlayout, &m_codec, packets);
  const T_Qor_AvmPlayoutStats stats = Stats();
  // Played in strictly rising order (the trace wraps once), none twice.
  for (size_t i = 1; i < result.played.size(); ++i)
    ASSERT_LT(static_cast<T_Qor_UInt16>(result.played[i - 1] - 65000),
              static_cast<T_Qor_UInt16>(result.played[i] - 65000));
  // Every number from the first to the last is played, dropped or lost.
  T_Qor_UInt16 last = packets.front().seq;
  for (const TracePacket& p : packets)
    if (static_cast<T_Qor_UInt16>(p.seq - 65000) > static_cast<T_Qor_UInt16>(last - 65000))
      last = p.seq;
  const T_Qor_UInt32 span = static_cast<T_Qor_UInt16>(last - packets.front().seq);
  EXPECT_EQ(result.played.size() + stats.uiDropped + stats.uiLost, span + 1);
  EXPECT_EQ(stats.uiStored + result.refused, packets.size());
  EXPECT_EQ(stats.uiLate, result.refused);
  // The path lost 34 of 1500; the spike and the held packets cost a few more.
  // Lost: what the path lost, and the packets that came after their turn.
  EXPECT_EQ(stats.uiLost, span + 1 - packets.size() + result.refused);
  // The held packets and the spike cost a few percent at most.
  EXPECT_LT(stats.uiLost + stats.uiDropped + result.refused, 90u) << stats.uiLost << " lost, " << stats.uiDropped << " dropped, " << result.refused << " refused";
}

}  // namespace

namespace {

// Generated traces of 20 ms PCMU packets: what a path does to them, and
// from which packet on (mark) the change shows.
struct GeneratedTrace {
  const char* pName;
  std::vector<TracePacket> packets;
  size_t mark;             // first packet after the change (0: none)
  double waitLimitMs = 60; // mean wait of a packet from 2 s after the change on
};

constexpr int kTracePackets = 500;

T_Qor_Int32 Diff(T_Qor_UInt32 a, T_Qor_UInt32 b) { return static_cast<T_Qor_Int32>(a - b); }

std::vector<TracePacket> Sent(T_Qor_UInt16 firstSeq = 1000, T_Qor_UInt32 firstTs = 0) {
  std::vector<TracePacket> packets;
  for (int i = 0; i < kTracePackets; ++i)
    packets.push_back({static_cast<T_Qor_UInt16>(firstSeq + i), firstTs + 160u * i,
                       1000u + 20u * i});
  return packets;
}

std::vector<TracePacket> ByArrival(std::vector<TracePacket> packets) {
  std::stable_sort(packets.begin(), packets.end(),
                   [](const TracePacket& a, const TracePacket& b) { return a.arrivalMs < b.arrivalMs; });
  return packets;
}

std::vector<GeneratedTrace> GeneratedTraces() {
  std::vector<GeneratedTrace> traces;
  traces.push_back({"steady 20 ms", Sent(), 0});
  std::mt19937 random(47);
  std::vector<TracePacket> jitter = Sent();
  for (TracePacket& p : jitter) p.arrivalMs += random() % 61;
  traces.push_back({"0-60 ms jitter", ByArrival(jitter), 0, 90});
  std::vector<TracePacket> step = Sent();
  for (int i = 100; i < 300; ++i) step[i].arrivalMs += 100;
  traces.push_back({"100 ms delay step for 200 packets", ByArrival(step), 300});
  std::vector<TracePacket> bursts;
  for (const TracePacket& p : Sent())
    if ((p.seq % 50) >= 5) bursts.push_back(p);  // five lost in every fifty
  traces.push_back({"loss bursts", bursts, 0});
  std::vector<TracePacket> reorder = Sent();
  for (int i = 10; i + 1 < kTracePackets; i += 10) std::swap(reorder[i].arrivalMs, reorder[i + 1].arrivalMs);
  traces.push_back({"reorder", ByArrival(reorder), 0});
  std::vector<TracePacket> duplicate;
  for (const TracePacket& p : Sent()) {
    duplicate.push_back(p);
    if (p.seq % 7 == 0) duplicate.push_back({p.seq, p.ts, p.arrivalMs + 5});
  }
  traces.push_back({"duplicate", ByArrival(duplicate), 0});
  std::vector<TracePacket> back = Sent(5000);
  for (int i = 200; i < kTracePackets; ++i) back[i].seq = static_cast<T_Qor_UInt16>(back[i].seq - 1000);
  traces.push_back({"sequence back by 1000", back, 200});
  std::vector<TracePacket> leap = Sent();
  for (int i = 200; i < kTracePackets; ++i) leap[i].ts += 80000;  // +10 s
  traces.push_back({"timestamp +10 s", leap, 200});
  std::vector<TracePacket> source = Sent();
  for (int i = 200; i < kTracePackets; ++i) {
    source[i].ssrc = 0xbeef;
    source[i].seq = static_cast<T_Qor_UInt16>(40000 + i);
    source[i].ts = 0x70000000u + 160u * i;
  }
  traces.push_back({"SSRC change", source, 200});
  traces.push_back({"sequence and timestamp wrap", Sent(65436, 0xFFFFF000u), 0});
  return traces;
}

T_Qor_AvmBufferPool g_hTracePool = nullptr;  // the release user word holds no pointer

void ReleaseToTracePool(T_Qor_UInt32, T_Qor_AvmMediaBuffer* pBuffer) {
  Qor_AvmBufferPoolRelease(g_hTracePool, pBuffer);
}

TEST(PlayoutTraces, EveryPacketIsTimedAndWhatFollowsAChangePlays) {
  ASSERT_EQ(Qor_AvmBufferPoolCreate(&g_hTracePool), 10u);
  T_Qor_AvmBufferPool hPool = g_hTracePool;
  T_Qor_AvmCodecParams codec{};
  codec.ucCodecType = 1;
  codec.usClockRate = 8000;
  codec.usPtime = 20;
  for (const GeneratedTrace& trace : GeneratedTraces()) {
    SCOPED_TRACE(trace.pName);
    T_Qor_Mutex hLock = nullptr;
    T_Qor_AvmPlayoutBuffer hPlayout = nullptr;
    ASSERT_EQ(Qor_MutexCreate(&hLock), 10u);
    ASSERT_EQ(Qor_AvmPlayoutBufferCreate(hLock, e_Qor_AvmKind_Audio, &hPlayout), 10u);
    T_Qor_UInt16 id = 0;
    ASSERT_EQ(Qor_AvmPlayoutBufferRegister(hPlayout, ReleaseToTracePool, 0, &id), 10u);
    const TraceResult result = ReplayTrace(hPool, hPlayout, &codec, trace.packets);
    // A packet is timed at most the path's largest step or reorder depth
    // (100 ms) before it came, and at most the bound of the delay (200 ms)
    // plus that step after.
    for (const TraceHandOut& out : result.handOuts) {
      EXPECT_NE(out.playoutMs, 0u) << out.seq;
      EXPECT_GE(static_cast<T_Qor_Int32>(out.playoutMs - out.arrivalMs), -120) << out.seq;
      EXPECT_LE(static_cast<T_Qor_Int32>(out.playoutMs - out.arrivalMs), 300) << out.seq;
    }
    // What follows a change plays, nearly all of it.
    if (trace.mark != 0) {
      const T_Qor_UInt32 changeMs = trace.packets[trace.mark].arrivalMs;
      const size_t after = std::count_if(result.handOuts.begin(), result.handOuts.end(),
                                         [&](const TraceHandOut& o) { return o.arrivalMs >= changeMs; });
      EXPECT_GE(after, (trace.packets.size() - trace.mark) * 9 / 10);
    }
    // Delay built up by a change drains: two seconds after it (or over the
    // trace's last second) a packet waits no longer than the path needs.
    const T_Qor_UInt32 settledMs = trace.mark != 0 ? trace.packets[trace.mark].arrivalMs + 2000
                                                   : trace.packets.back().arrivalMs - 1000;
    double wait = 0;
    int waited = 0;
    for (const TraceHandOut& out : result.handOuts)
      if (Diff(out.arrivalMs, settledMs) >= 0 && Diff(out.arrivalMs, settledMs + 1000) < 0) {
        wait += Diff(out.tickMs, out.arrivalMs);
        ++waited;
      }
    ASSERT_GT(waited, 0);
    EXPECT_LE(wait / waited, trace.waitLimitMs);
    EXPECT_EQ(Qor_AvmPlayoutBufferDestroy(&hPlayout), 10u);
    EXPECT_EQ(Qor_AvmBufferPoolInUse(hPool, 1), 0u);
    Qor_MutexDestroy(&hLock);
  }
  Qor_AvmBufferPoolDestroy(&g_hTracePool);
}

}  // namespace
