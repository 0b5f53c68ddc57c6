// RTP sessions over the kit on loopback: delivery into lent buffers, the
// payload between header extension and padding, bad and foreign packets
// dropped and counted while audio goes on, sends between two sessions, the
// configuration rules, keep-alives and the destroy that waits for the kit.
#include "rtp_adapter_support.h"

namespace {

const Bytes kVoice(160, 0xD5);

// The kit holds the first packet of a new source on probation (RFC 3550
// A.1) and delivers it once the second validates the source: each stream
// here opens with two packets, delivered together.

TEST_F(RtpAdapterTest, PacketsFromTheNegotiatedPeerReachTheOwner) {
  UdpPeer peer(FreeEvenPort());
  RtpOwner owner;
  uint16_t port = 0;
  T_Qor_RtpSession h = Session(&owner, &port, peer.Port());
  peer.SendTo(port, RtpBytes(0, 0xABC, kVoice));
  peer.SendTo(port, RtpBytes(1, 0xABC, kVoice));
  // Extension of one word and four bytes of padding around the payload.
  Bytes padded = RtpBytes(2, 0xABC, {0xBE, 0xDE, 0, 1, 9, 9, 9, 9});
  padded[0] |= 0x30;
  padded.insert(padded.end(), kVoice.begin(), kVoice.end());
  padded.insert(padded.end(), {0, 0, 0, 4});
  peer.SendTo(port, padded);
  ASSERT_TRUE(WaitUntil([&] { return owner.Count() == 3; }));
  for (const Bytes& payload : owner.payloads) EXPECT_EQ(payload, kVoice);
  for (uint16_t seq = 0; seq < 3; ++seq) EXPECT_EQ(owner.params[seq].usSequence, seq);
  EXPECT_EQ(owner.params[2].uiSsrc, 0xABCu);
  EXPECT_EQ(owner.params[2].ucExtension, 1);
  // The session borrows the next packet's buffer after it delivered the
  // last one; on a loaded machine that can come a moment later.
  ASSERT_TRUE(WaitUntil([&] { return owner.lent.load() == 1; }));
  Destroy(&h, &owner);
  EXPECT_EQ(owner.handedBack.load(), 1);  // the buffer lent for the next packet
  EXPECT_EQ(owner.lent.load(), 0);
}

TEST_F(RtpAdapterTest, BadAndForeignPacketsAreDroppedWhileAudioGoesOn) {
  UdpPeer peer(FreeEvenPort()), stranger;
  RtpOwner owner;
  uint16_t port = 0;
  T_Qor_RtpSession h = Session(&owner, &port, peer.Port());
  Bytes wrongVersion = RtpBytes(1, 7, kVoice, 0x40);
  Bytes truncated(11, 0x80);
  Bytes extensionPastEnd = RtpBytes(1, 7, {0xBE, 0xDE, 0, 50, 1, 2, 3, 4}, 0x90);
  peer.SendTo(port, RtpBytes(0, 7, kVoice));
  peer.SendTo(port, RtpBytes(1, 7, kVoice));
  ASSERT_TRUE(WaitUntil([&] { return owner.Count() == 2; }));
  for (const Bytes& bad : {wrongVersion, truncated, extensionPastEnd}) peer.SendTo(port, bad);
  stranger.SendTo(port, RtpBytes(9, 0x666, kVoice));
  stranger.SendTo(port, RtpBytes(10, 0x666, kVoice));
  // The kit follows one source: the peer's comes back on probation again.
  for (uint16_t seq = 2; seq <= 5; ++seq) peer.SendTo(port, RtpBytes(seq, 7, kVoice));
  ASSERT_TRUE(WaitUntil([&] { return owner.Count() == 6; }));
  EXPECT_EQ(Counters(h).uiForeign, 2u);
  x_IFX_RTP_Stats stats{};
  ASSERT_EQ(IFX_RTP_SessGetStats(h->m_pStackSession, &stats), 0);
  EXPECT_EQ(stats.uiBadRtp + Counters(h).uiMalformed, 3u);  // the kit or we refused each
  for (const T_Qor_RtpPacketParams& p : owner.params) EXPECT_EQ(p.uiSsrc, 7u);
  Destroy(&h, &owner);
}

TEST_F(RtpAdapterTest, AStrangerFirstIsHeardOnlyUntilTheNegotiatedPeerSends) {
  UdpPeer peer(FreeEvenPort()), stranger;
  RtpOwner owner;
  uint16_t port = 0;
  T_Qor_RtpSession h = Session(&owner, &port, peer.Port());
  stranger.SendTo(port, RtpBytes(0, 0x666, kVoice));
  stranger.SendTo(port, RtpBytes(1, 0x666, kVoice));
  ASSERT_TRUE(WaitUntil([&] { return owner.Count() == 2; }));  // latched: a NAT'ed peer looks so
  peer.SendTo(port, RtpBytes(0, 7, kVoice));
  peer.SendTo(port, RtpBytes(1, 7, kVoice));
  ASSERT_TRUE(WaitUntil([&] { return owner.Count() == 4; }));
  stranger.SendTo(port, RtpBytes(2, 0x666, kVoice));
  stranger.SendTo(port, RtpBytes(3, 0x666, kVoice));
  ASSERT_TRUE(WaitUntil([&] { return Counters(h).uiForeign == 2; }));
  EXPECT_EQ(owner.Count(), 4u);
  Destroy(&h, &owner);
}

TEST_F(RtpAdapterTest, WithoutANegotiatedPeerTheFirstSourceIsLatched) {
  UdpPeer first, second;
  RtpOwner owner;
  uint16_t port = 0;
  T_Qor_RtpSession h = Session(&owner, &port);
  first.SendTo(port, RtpBytes(0, 1, kVoice));
  first.SendTo(port, RtpBytes(1, 1, kVoice));
  ASSERT_TRUE(WaitUntil([&] { return owner.Count() == 2; }));
  second.SendTo(port, RtpBytes(0, 2, kVoice));
  second.SendTo(port, RtpBytes(1, 2, kVoice));
  first.SendTo(port, RtpBytes(2, 1, kVoice));
  first.SendTo(port, RtpBytes(3, 1, kVoice));
  ASSERT_TRUE(WaitUntil([&] { return owner.Count() == 4; }));
  EXPECT_TRUE(WaitUntil([&] { return Counters(h).uiForeign == 2; }));
  Destroy(&h, &owner);
}

TEST_F(RtpAdapterTest, WithoutBuffersPacketsAreDrainedAndDeliveryResumes) {
  UdpPeer peer(FreeEvenPort());
  RtpOwner owner;
  owner.noBuffers = true;
  uint16_t port = 0;
  T_Qor_RtpSession h = Session(&owner, &port, peer.Port());
  peer.SendTo(port, RtpBytes(0, 5, kVoice));
  peer.SendTo(port, RtpBytes(1, 5, kVoice));
  ASSERT_TRUE(WaitUntil([&] { return Counters(h).uiNoBuffer == 2; }));
  owner.noBuffers = false;
  peer.SendTo(port, RtpBytes(2, 5, kVoice));
  ASSERT_TRUE(WaitUntil([&] { return owner.Count() == 1; }));
  EXPECT_EQ(owner.params[0].usSequence, 2);
  Destroy(&h, &owner);
}

TEST_F(RtpAdapterTest, TwoSessionsExchangePackets) {
  RtpOwner a, b;
  uint16_t portA = 0, portB = 0;
  T_Qor_RtpSession hB = Session(&b, &portB);
  T_Qor_RtpSession hA = Session(&a, &portA, portB);
  T_Qor_UInt32 ts = 1;
  EXPECT_EQ(Qor_RtpSessionGetTimestamp(hA, &ts), 11u);  // nothing sent yet
  EXPECT_EQ(ts, 0u);
  T_Qor_UInt8 buffer[12 + 160];
  for (T_Qor_UInt32 i = 0; i < 5; ++i) {  // the first delivered once the second validates
    T_Qor_RtpPacketParams params{};
    params.uiTimestamp = 1000 + 160 * i;
    params.ucMarker = i == 0 ? 1 : 0;
    std::fill(buffer + 12, buffer + sizeof buffer, static_cast<T_Qor_UInt8>(i));
    ASSERT_EQ(Qor_RtpSessionSendPacket(hA, &params, buffer, sizeof buffer, buffer + 12, 160), 10u);
  }
  ASSERT_TRUE(WaitUntil([&] { return b.Count() == 5; }));
  EXPECT_EQ(b.params[0].ucMarker, 1);
  EXPECT_EQ(b.params[4].uiTimestamp - b.params[0].uiTimestamp, 640u);  // from the kit's origin
  EXPECT_EQ(b.payloads[3], Bytes(160, 3));
  EXPECT_EQ(Qor_RtpSessionGetTimestamp(hA, &ts), 10u);
  EXPECT_GE(ts, 1000u + 640u);
  Destroy(&hA, &a);
  Destroy(&hB, &b);
}

// The send clock that digits are timed by: it runs with the voice's
// packets, a telephone event's packets (which keep the timestamp of the
// event's start) leave it alone, and it never runs back for a voice packet
// sent late; a new time line is taken as it comes.
TEST_F(RtpAdapterTest, TheSendClockRunsWithTheVoiceAndNeverBack) {
  RtpOwner a;
  uint16_t portA = 0;
  UdpPeer peer(FreeEvenPort());
  T_Qor_RtpSession hA = Session(&a, &portA, peer.Port());
  T_Qor_UInt8 buffer[12 + 160] = {};
  auto send = [&](T_Qor_UInt8 pt, T_Qor_UInt32 ts) {
    T_Qor_RtpPacketParams params{};
    params.ucPayloadType = pt;
    params.uiTimestamp = ts;
    return Qor_RtpSessionSendPacket(hA, &params, buffer, sizeof buffer, buffer + 12, 160);
  };
  auto clock = [&] {
    T_Qor_UInt32 ts = 0;
    EXPECT_EQ(Qor_RtpSessionGetTimestamp(hA, &ts), 10u);
    return ts;
  };
  ASSERT_EQ(send(0, 100000), 10u);
  ASSERT_TRUE(WaitUntil([&] { return clock() >= 100000 + 800; }));  // 100 ms on
  const T_Qor_UInt32 told = clock();
  ASSERT_EQ(send(101, 100000), 10u);  // an event that began at the first packet
  EXPECT_GE(clock(), told);
  ASSERT_EQ(send(0, 100160), 10u);  // the next voice packet, late
  EXPECT_GE(clock(), told);
  ASSERT_EQ(send(0, 50000), 10u);  // a new time line
  EXPECT_LT(clock(), 50000u + 800);
  Destroy(&hA, &a);
}

TEST_F(RtpAdapterTest, ConfigurationFollowsTheOneSocketRule) {
  T_Qor_RtpSession h = nullptr;
  ASSERT_EQ(Qor_RtpSessionCreate(&h, 2), 10u);
  T_Qor_HString hLocal = nullptr, hOther = nullptr, hCname = nullptr;
  Qor_StringCreateFromAscii("127.0.0.1", &hLocal);
  Qor_StringCreateFromAscii("127.0.0.2", &hOther);
  Qor_StringCreateFromAscii("me", &hCname);
  EXPECT_EQ(Qor_RtpSessionSetLocalRtp(h, hLocal, 6000, hLocal, 6002), 22u);
  EXPECT_EQ(Qor_RtpSessionSetLocalRtp(h, hLocal, 6000, hOther, 6000), 22u);
  EXPECT_EQ(Qor_RtpSessionSetLocalRtp(h, hLocal, 6000, nullptr, 6000), 12u);
  RtpOwner owner;
  const T_Qor_RtpSessionCallbacks cb = RtpOwner::Table();
  EXPECT_EQ(Qor_RtpSessionOpen(h, &cb, &owner), 14u);  // sides not configured
  EXPECT_EQ(Qor_RtpSessionRemoveRemoteAddress(h, hLocal, 0, 0), 14u);
  EXPECT_EQ(Qor_RtpSessionSetRemoteAddress(h, hLocal, 0, 0), 22u);
  EXPECT_EQ(Qor_RtpSessionSetRemoteAddress(h, hLocal, 7000, 7001), 10u);
  EXPECT_EQ(Qor_RtpSessionSetRemoteAddress(h, hOther, 8000, 8001), 9u);
  EXPECT_EQ(Qor_RtpSessionRemoveRemoteAddress(h, hLocal, 0, 0), 10u);
  EXPECT_EQ(Qor_RtpSessionSetRemoteAddress(h, hOther, 8000, 8001), 10u);
  const uint16_t port = FreeEvenPort();
  EXPECT_EQ(Qor_RtpSessionSetLocalRtp(h, hLocal, port, hLocal, port), 10u);
  EXPECT_EQ(Qor_RtpSessionSetRtcp(h, hCname, hLocal, static_cast<uint16_t>(port + 1), hLocal,
                                  static_cast<uint16_t>(port + 1), 1),
            10u);
  EXPECT_EQ(Qor_RtpSessionOpen(h, &cb, &owner), 14u);  // sending without a clock rate
  Qor_RtpSessionSetPayload(h, 0, 8000);
  EXPECT_EQ(Qor_RtpSessionOpen(h, &cb, &owner), 14u);  // RTCP without bandwidth
  Qor_RtpSessionSetRtcpBandwidth(h, 3000);
  EXPECT_EQ(Qor_RtpSessionOpen(h, &cb, &owner), 10u);
  EXPECT_EQ(Qor_RtpSessionOpen(h, &cb, &owner), 9u);
  EXPECT_EQ(Qor_RtpSessionSetLocalRtp(h, hLocal, 6000, hLocal, 6000), 9u);
  Qor_StringDestroy(&hLocal);
  Qor_StringDestroy(&hOther);
  Qor_StringDestroy(&hCname);
  Destroy(&h, &owner);
}

TEST_F(RtpAdapterTest, BehindANatEachBindingGetsItsKeepAlive) {
  Qor_RtpAdapterSetNatTypeQuery([](T_Qor_UInt8, T_Qor_UInt32* p) {
    *p = 1;  // a cone NAT
    return static_cast<T_Qor_Status>(10);
  });
  const uint16_t peerPort = FreeEvenPort();
  UdpPeer rtp(peerPort), rtcp(static_cast<uint16_t>(peerPort + 1));
  RtpOwner owner;
  uint16_t port = 0;
  T_Qor_RtpSession h = Session(&owner, &port, peerPort);
  EXPECT_EQ(rtp.Receive(), Bytes{' '});
  EXPECT_EQ(rtcp.Receive(), Bytes{' '});
  EXPECT_NE(h->m_ucRtpKeepAliveId, 0);
  EXPECT_NE(h->m_ucRtcpKeepAliveId, 0);
  Qor_RtpAdapterSetNatTypeQuery(nullptr);
  Destroy(&h, &owner);
}

TEST_F(RtpAdapterTest, ANeverOpenedSessionIsFreedAtOnceAfterTheKit) {
  T_Qor_RtpSession h = nullptr;
  ASSERT_EQ(Qor_RtpSessionCreate(&h, 3), 10u);
  T_Qor_RtpSession copy = h;
  ASSERT_EQ(Qor_RtpSessionDestroy(&h), 10u);
  EXPECT_EQ(h, nullptr);
  T_Qor_UInt8 live = 1;
  EXPECT_EQ(Qor_RtpRegistryGetLive(0, copy, &live), 12u);
}

// An adapter whose owner never stops it (its start completed after the
// owner had gone) still has its RTP thread at exit: the exit stops it, so
// the kit's clean-up frees its timers before the program's tables go. The
// check runs after the adapter's own exit step, registered before it.
TEST(RtpAdapterAtExit, AStackNobodyStoppedEndsItsLoopAndCleansUpBeforeTheProgramEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        T_Qor_SocketComponent hSockets = nullptr;
        T_Qor_TimerService hTimers = nullptr;
        Qor_SocketsCreate(&hSockets);
        Qor_SocketsUseSlot(&hSockets);
        Qor_TimerServiceCreate(&hTimers);
        Qor_TimerServiceUseSlot(&hTimers);
        std::atexit([] {
          if (IFX_RTP_Shutdown() == 0) _exit(3);  // the kit still runs
        });
        static std::atomic<bool> started{false};
        Qor_RtpAdapterStart([](void*, T_Qor_RtpAdapter, T_Qor_Status) { started = true; },
                            nullptr);
        if (!WaitUntil([] { return started.load(); })) _exit(4);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
