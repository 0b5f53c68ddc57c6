// RTP sessions on loopback: the loop's start and stop, configuration
// refusals, the header written in front of the caller's payload, sends that
// are refused, lent buffers, bad datagrams dropped with a count while the
// session goes on, two sessions exchanging packets and reports, and BYE.
#include <set>

#include "ifx_rtp_private.h"
#include "rtp_test_kit.h"

namespace {

using RtpSession = RtpStackTest;

std::vector<uint8_t> RtpBytes(uint16_t usSeq, uint32_t uiTimestamp, uint32_t uiSsrc,
                              size_t uiPayload = 160) {
  std::vector<uint8_t> b = {0x80, 0, static_cast<uint8_t>(usSeq >> 8), static_cast<uint8_t>(usSeq)};
  for (uint32_t v : {uiTimestamp, uiSsrc})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
  b.resize(12 + uiPayload, 0xD5);
  return b;
}

TEST_F(RtpSession, TheLoopStartsOnceAndRefusesASecondStart) {
  EXPECT_EQ(RtpStackThread::s_iInitCalls, 1);
  EXPECT_EQ(IFX_RTP_Init(2, nullptr, 0, [](T_Qor_Int32) {}), -1);
  EXPECT_EQ(IFX_RTP_Init(1, nullptr, 0, [](T_Qor_Int32) {}), -1);
}

TEST(RtpStack, NothingRunsWithoutTheLoop) {
  RtpStackThread::EnsureRuntime();
  x_IFX_RTP_Callbacks xCb = RtpOwner::Table();
  EXPECT_EQ(IFX_RTP_SessCreate(1, 1, nullptr, &xCb), nullptr);
  EXPECT_EQ(IFX_RTP_Shutdown(), -1);
}

TEST_F(RtpSession, ConfigurationRefusesOddPortsAndBadAddressesAndChangesNothingThen) {
  RtpOwner owner;
  x_IFX_RTP_Callbacks xCb = RtpOwner::Table();
  IFX_RTP_Session h = IFX_RTP_SessCreate(1, 1, &owner, &xCb);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(IFX_RTP_SessSetTag(h, 7), 0);
  const struct {
    const char* name;
    uint32_t flags;
    uint8_t mode;
    const char* remote;
    uint16_t rport;
    const char* local;
    uint16_t lport;
    int result;
  } rtp[] = {
      {"even ports", 0x1F, 3, "127.0.0.1", 6000, "127.0.0.1", 6002, 0},
      {"odd remote port", 0x04, 0, nullptr, 6001, nullptr, 0, -1},
      {"odd local port", 0x10, 0, nullptr, 0, nullptr, 6003, -1},
      {"odd port without its flag", 0x02, 0, "127.0.0.1", 6001, nullptr, 0, 0},
      {"reset to no destination", 0x06, 0, "0.0.0.0", 0, "0.0.0.0", 0, 0},
      {"IPv6 remote", 0x06, 0, "::1", 7000, nullptr, 0, 0},
      {"a name, not an address", 0x02, 0, "localhost", 0, nullptr, 0, -1},
      {"null address", 0x08, 0, nullptr, 0, nullptr, 0, -1},
      {"mode 4", 0x01, 4, nullptr, 0, nullptr, 0, -1},
  };
  for (const auto& c : rtp)
    EXPECT_EQ(IFX_RTP_SessConfigure(h, c.flags, c.mode, c.remote, c.rport, c.local, c.lport),
              c.result)
        << c.name;
  // RTCP ports are odd by custom: no parity rule there.
  EXPECT_EQ(IFX_RTP_SessConfigureRtcp(h, 0x3F, 3000.0, "127.0.0.1", 6001, "127.0.0.1", 6003), 0);
  EXPECT_EQ(IFX_RTP_SessConfigureRtcp(h, 0x01, -1.0, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(IFX_RTP_SessSetSdesItem(h, IFX_RTP_SDES_CNAME, "me@127.0.0.1"), 0);
  EXPECT_EQ(IFX_RTP_SessSetSdesItem(h, 2, "name"), -1);
  EXPECT_EQ(IFX_RTP_SessSetSdesItem(h, IFX_RTP_SDES_CNAME, std::string(256, 'x').c_str()), -1);
  EXPECT_TRUE(CloseAndWait(h));
  EXPECT_EQ(IFX_RTP_SessClose(h), -1);
}

// A session that never opened, or whose open failed (its port taken by
// another), has no BYE to send and no socket to let go: its close lets it
// go at once rather than through the loop, whose turn its owner's record
// would otherwise wait for (a media's refused stream waited on a timer).
TEST_F(RtpSession, ASessionThatNeverOpenedGoesAtItsClose) {
  RtpOwner owner;
  TestSession open;
  ASSERT_TRUE(open.Open(&owner, 0));
  x_IFX_RTP_Callbacks xCb = RtpOwner::Table();
  IFX_RTP_Session hNever = IFX_RTP_SessCreate(1, 1, &owner, &xCb);
  IFX_RTP_Session hRefused = IFX_RTP_SessCreate(1, 1, &owner, &xCb);
  ASSERT_NE(hNever, nullptr);
  ASSERT_NE(hRefused, nullptr);
  ASSERT_EQ(IFX_RTP_SessConfigure(hRefused, 0x1F, IFX_RTP_MODE_BOTH, "127.0.0.1", 0, "127.0.0.1", open.usPort), 0);
  ASSERT_NE(IFX_RTP_SessOpen(hRefused), 0);
  for (IFX_RTP_Session h : {hNever, hRefused}) {
    ASSERT_EQ(IFX_RTP_SessClose(h), 0);
    x_IFX_RTP_Stats st{};
    EXPECT_EQ(IFX_RTP_SessGetStats(h, &st), -1);
  }
  EXPECT_TRUE(CloseAndWait(open.hSess));
}

TEST_F(RtpSession, TheHeaderIsWrittenInFrontOfThePayloadWithTheSequenceGrowingByOne) {
  RtpOwner owner;
  UdpPeer peer(FreeRtpPortPair());
  TestSession s;
  ASSERT_TRUE(s.Open(&owner, peer.Port()));
  std::vector<uint8_t> first, second;
  G711Frame frame;
  ASSERT_EQ(frame.Send(s.hSess, 0, 1), 0);
  first = peer.Receive();
  std::vector<uint8_t> header(frame.aucBuffer, frame.aucBuffer + 12);
  ASSERT_EQ(frame.Send(s.hSess, 160, 0), 0);
  second = peer.Receive();
  ASSERT_EQ(first.size(), 172u);
  ASSERT_EQ(second.size(), 172u);
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 12), header);  // what the room held
  EXPECT_EQ(first[0], 0x80);
  EXPECT_EQ(first[1], 0x80);  // marker, PT 0
  EXPECT_EQ(second[1], 0x00);
  uint16_t s1 = static_cast<uint16_t>(first[2] << 8 | first[3]),
           s2 = static_cast<uint16_t>(second[2] << 8 | second[3]);
  EXPECT_EQ(static_cast<uint16_t>(s1 + 1), s2);
  uint32_t t1 = ntohl(*reinterpret_cast<uint32_t*>(&first[4])),
           t2 = ntohl(*reinterpret_cast<uint32_t*>(&second[4]));
  EXPECT_EQ(t2 - t1, 160u);
  EXPECT_EQ(std::vector<uint8_t>(first.begin() + 8, first.begin() + 12),
            std::vector<uint8_t>(second.begin() + 8, second.begin() + 12));
  x_IFX_RTP_Stats st{};
  ASSERT_EQ(IFX_RTP_SessGetStats(s.hSess, &st), 0);
  EXPECT_EQ(st.uiSsrc, ntohl(*reinterpret_cast<uint32_t*>(&first[8])));
  EXPECT_EQ(st.uiPacketsSent, 2u);
  EXPECT_EQ(st.uiOctetsSent, 320u);
  EXPECT_EQ(IFX_RTP_SendRaw(s.hSess, " ", 1), 0);
  EXPECT_EQ(peer.Receive(), std::vector<uint8_t>{0x20});
  EXPECT_TRUE(CloseAndWait(s.hSess));
}

// Fifty calls at once, each with its own session: every one opens and
// sends, none refused for a table too small.
TEST_F(RtpSession, FiftyCallsOpenSessionsAtOnceAndEachSends) {
  RtpOwner owner;
  UdpPeer peer(FreeRtpPortPair());
  std::vector<TestSession> sessions(50);
  for (TestSession& s : sessions) ASSERT_TRUE(s.Open(&owner, peer.Port()));
  std::set<uint32_t> ssrcs;
  for (TestSession& s : sessions) {
    G711Frame frame;
    ASSERT_EQ(frame.Send(s.hSess, 0), 0);
    const std::vector<uint8_t> b = peer.Receive();
    ASSERT_EQ(b.size(), 172u);
    ssrcs.insert(ntohl(*reinterpret_cast<const uint32_t*>(&b[8])));
  }
  EXPECT_EQ(ssrcs.size(), sessions.size());
  for (TestSession& s : sessions) EXPECT_TRUE(CloseAndWait(s.hSess));
}

TEST_F(RtpSession, OriginsDifferBetweenSessions) {
  RtpOwner owner;
  UdpPeer peer(FreeRtpPortPair());
  std::set<uint32_t> ssrcs, seqs, stamps;
  for (int i = 0; i < 3; ++i) {
    TestSession s;
    ASSERT_TRUE(s.Open(&owner, peer.Port()));
    G711Frame frame;
    ASSERT_EQ(frame.Send(s.hSess, 0), 0);
    std::vector<uint8_t> b = peer.Receive();
    ASSERT_EQ(b.size(), 172u);
    seqs.insert(b[2] << 8 | b[3]);
    stamps.insert(ntohl(*reinterpret_cast<uint32_t*>(&b[4])));
    ssrcs.insert(ntohl(*reinterpret_cast<uint32_t*>(&b[8])));
    EXPECT_TRUE(CloseAndWait(s.hSess));
  }
  EXPECT_EQ(ssrcs.size(), 3u);
  EXPECT_GE(seqs.size(), 2u);
  EXPECT_EQ(stamps.size(), 3u);  // a given timestamp 0 leaves with the session's random origin
}

TEST_F(RtpSession, SendsAreRefusedWithoutRoomDestinationOrDirection) {
  RtpOwner owner;
  TestSession s;
  ASSERT_TRUE(s.Open(&owner, 40000));
  uint8_t buf[200] = {0};
  const struct {
    const char* name;
    uint8_t* buffer;
    uint32_t length;
    const uint8_t* payload;
    uint32_t payloadLength;
    uint8_t pt;
  } cases[] = {
      {"header would start before the buffer", buf, 200, buf + 11, 160, 0},
      {"buffer shorter than payload + 12", buf, 171, buf + 12, 160, 0},
      {"payload ends past the buffer", buf, 180, buf + 30, 160, 0},
      {"payload type over 127", buf, 200, buf + 12, 160, 128},
      {"no buffer", nullptr, 200, buf + 12, 160, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        IFX_RTP_SendPacket(s.hSess, c.buffer, c.length, c.payload, c.payloadLength, 0, c.pt, 0, 0),
        -1)
        << c.name;
  EXPECT_EQ(IFX_RTP_SendPacket(s.hSess, buf, 200, buf + 12, 160, 0, 0, 0, 0), 0);
  // Reset to "0.0.0.0" and port 0: nowhere to send; set again: sends go.
  ASSERT_EQ(IFX_RTP_SessConfigure(s.hSess, 0x06, 0, "0.0.0.0", 0, "0.0.0.0", 0), 0);
  EXPECT_EQ(IFX_RTP_SendPacket(s.hSess, buf, 200, buf + 12, 160, 0, 0, 0, 0), -1);
  EXPECT_EQ(IFX_RTP_SendRaw(s.hSess, " ", 1), -1);
  ASSERT_EQ(IFX_RTP_SessConfigure(s.hSess, 0x06, 0, "127.0.0.1", 40000, nullptr, 0), 0);
  EXPECT_EQ(IFX_RTP_SendPacket(s.hSess, buf, 200, buf + 12, 160, 0, 0, 0, 0), 0);
  // The local side is fixed once open.
  EXPECT_EQ(IFX_RTP_SessConfigure(s.hSess, 0x18, 0, nullptr, 0, "127.0.0.1", 50000), -1);
  TestSession receiveOnly;
  ASSERT_TRUE(receiveOnly.Open(&owner, 40000, IFX_RTP_MODE_RECV));
  EXPECT_EQ(IFX_RTP_SendPacket(receiveOnly.hSess, buf, 200, buf + 12, 160, 0, 0, 0, 0), -1);
  IFX_RTP_Session hClosed = s.hSess;
  ASSERT_EQ(IFX_RTP_SessClose(hClosed), 0);
  EXPECT_EQ(IFX_RTP_SendPacket(hClosed, buf, 200, buf + 12, 160, 0, 0, 0, 0), -1);
  EXPECT_TRUE(CloseAndWait(receiveOnly.hSess));
}

TEST_F(RtpSession, ALentBufferIsKeptUntilAPacketIsDeliveredInIt) {
  RtpOwner owner;
  TestSession s;
  ASSERT_TRUE(s.Open(&owner, 0, IFX_RTP_MODE_RECV));
  UdpPeer peer;
  // Two packets bring the source through probation; both are delivered.
  peer.SendTo(s.usPort, RtpBytes(100, 0, 0x55));
  peer.SendTo(s.usPort, RtpBytes(101, 160, 0x55));
  ASSERT_TRUE(WaitFor([&] { return owner.Count() == 2; }));
  // A short one and a lying one are not delivered: the same buffer waits on.
  peer.SendTo(s.usPort, std::vector<uint8_t>(8, 0x80));
  std::vector<uint8_t> lying = RtpBytes(102, 320, 0x55, 4);
  lying[0] = 0x8F;  // fifteen CSRCs in 16 bytes
  peer.SendTo(s.usPort, lying);
  peer.SendTo(s.usPort, RtpBytes(102, 320, 0x55));
  ASSERT_TRUE(WaitFor([&] { return owner.Count() == 3; }));
  std::vector<RtpOwner::Packet> got = owner.Packets();
  EXPECT_EQ(got[2].usSeq, 102);
  EXPECT_EQ(got[2].payload.size(), 160u);
  EXPECT_NE(got[1].pBuffer, got[2].pBuffer);
  x_IFX_RTP_Stats st{};
  ASSERT_EQ(IFX_RTP_SessGetStats(s.hSess, &st), 0);
  EXPECT_EQ(st.uiBadRtp, 2u);
  EXPECT_EQ(st.uiPacketsReceived, 3u);
  // The kit asks for a buffer before every read, but each buffer handed
  // out carried a delivered packet, but for the one lent now: the buffer
  // under the refused datagrams stayed lent until 102 came.
  EXPECT_GE(owner.getBufferCalls, 5);
  EXPECT_EQ(owner.uiNext, owner.Count() + 1);
  EXPECT_FALSE(owner.bForeignThread);
  EXPECT_EQ(owner.callbackThread.load(), m_stack.Thread());
  EXPECT_TRUE(CloseAndWait(s.hSess));
}

TEST_F(RtpSession, WithoutBuffersTheSocketIsDrainedAndDeliveryResumesLater) {
  RtpOwner owner;
  owner.bBuffers = false;
  TestSession s;
  ASSERT_TRUE(s.Open(&owner, 0, IFX_RTP_MODE_RECV));
  UdpPeer peer;
  for (uint16_t i = 0; i < 5; ++i) peer.SendTo(s.usPort, RtpBytes(i, 160u * i, 0x66));
  x_IFX_RTP_Stats st{};
  ASSERT_TRUE(WaitFor(
      [&] { return IFX_RTP_SessGetStats(s.hSess, &st) == 0 && st.uiPacketsReceived == 5; }));
  EXPECT_EQ(st.uiNoBuffer, 5u);  // the first waited in probation, and came with the second
  EXPECT_EQ(owner.Count(), 0u);
  owner.bBuffers = true;
  peer.SendTo(s.usPort, RtpBytes(5, 800, 0x66));
  ASSERT_TRUE(WaitFor([&] { return owner.Count() == 1; }));
  EXPECT_EQ(owner.Packets()[0].usSeq, 5);
  EXPECT_TRUE(CloseAndWait(s.hSess));
}

// The network swapped a call's first packets: the source is valid all the
// same, and the owner gets every packet, each in a buffer of its own, in
// sequence order, the first words included.
TEST_F(RtpSession, ASwappedStartIsDeliveredWholeAndInOrder) {
  RtpOwner owner;
  TestSession s;
  ASSERT_TRUE(s.Open(&owner, 0, IFX_RTP_MODE_RECV));
  UdpPeer peer;
  for (uint16_t usSeq : {501, 500, 503, 502, 504})
    peer.SendTo(s.usPort, RtpBytes(usSeq, 160u * usSeq, 0x77, 100 + usSeq % 10));
  ASSERT_TRUE(WaitFor([&] { return owner.Count() == 5; })) << owner.Count();
  std::vector<uint16_t> order;
  for (const RtpOwner::Packet& p : owner.Packets()) {
    order.push_back(p.usSeq);
    EXPECT_EQ(p.payload.size(), 100u + p.usSeq % 10) << p.usSeq;
    EXPECT_EQ(p.uiTimestamp, 160u * p.usSeq);
  }
  // 503 before 502 is the network's reordering after the start, passed on.
  EXPECT_EQ(order, (std::vector<uint16_t>{500, 501, 503, 502, 504}));
  const std::vector<RtpOwner::Packet> got = owner.Packets();
  EXPECT_NE(got[0].pBuffer, got[1].pBuffer);
  x_IFX_RTP_Stats st{};
  ASSERT_EQ(IFX_RTP_SessGetStats(s.hSess, &st), 0);
  EXPECT_EQ(st.uiPacketsReceived, 5u);
  EXPECT_EQ(st.uiExpected, 5u);
  EXPECT_TRUE(CloseAndWait(s.hSess));
}

TEST_F(RtpSession, TheSpareBufferServesAnOwnerWithoutBuffers) {
  // An owner that lends the shared spare buffer gets its packets there.
  struct Spare {
    static int Get(IFX_RTP_Session, void*, uint8_t** pp) {
      *pp = IFX_RTP_SpareBuffer();
      IFX_RTP_SetReceiveSize(kIfxRtpSpareSize);
      return 0;
    }
    static int Got(IFX_RTP_Session, void* pUser, uint8_t* p, int16_t n) {
      if (p == IFX_RTP_SpareBuffer()) *static_cast<std::atomic<int>*>(pUser) += n;
      return 0;
    }
  };
  std::atomic<int> bytes{0};
  x_IFX_RTP_Callbacks xCb{};
  xCb.pfnGetRtpBuffer = Spare::Get;
  xCb.pfnRtpReceived = Spare::Got;
  uint16_t usPort = FreeRtpPortPair();
  IFX_RTP_Session h = IFX_RTP_SessCreate(1, 0, &bytes, &xCb);
  ASSERT_EQ(IFX_RTP_SessConfigure(h, 0x19, IFX_RTP_MODE_RECV, nullptr, 0, "127.0.0.1", usPort), 0);
  ASSERT_EQ(IFX_RTP_SessOpen(h), 0);
  UdpPeer peer;
  for (uint16_t i = 0; i < 3; ++i) peer.SendTo(usPort, RtpBytes(i, 160u * i, 0x77, 1900));
  EXPECT_TRUE(WaitFor([&] { return bytes == 2 * 1912; }));
  EXPECT_TRUE(CloseAndWait(h));
}

TEST_F(RtpSession, BadDatagramsAreDroppedWithACountAndReceptionGoesOn) {
  RtpOwner owner;
  TestSession s;
  ASSERT_TRUE(s.Open(&owner, 0, IFX_RTP_MODE_RECV));
  UdpPeer peer;
  std::vector<uint8_t> padPast = RtpBytes(0, 0, 0x88, 4);
  padPast[0] |= 0x20;
  padPast.back() = 40;
  std::vector<uint8_t> wrongVersion = RtpBytes(0, 0, 0x88);
  wrongVersion[0] = 0x40;
  const std::vector<std::vector<uint8_t>> badRtp = {{0x80, 0, 0}, padPast, wrongVersion, {}};
  const std::vector<std::vector<uint8_t>> badRtcp = {
      {0x80, 201, 0, 9, 0, 0, 0, 1},  // length says 40 bytes, 8 came
      {0x81, 201, 0, 1, 0, 0, 0, 1},  // one report block in 8 bytes
      {0x81, 202, 0, 1, 0, 0, 0, 1},  // SDES first
      {0x40, 201, 0, 1, 0, 0, 0, 1},  // version 1
  };
  for (const auto& b : badRtp) peer.SendTo(s.usPort, b);
  for (const auto& b : badRtcp) peer.SendTo(static_cast<uint16_t>(s.usPort + 1), b);
  x_IFX_RTP_Stats st{};
  ASSERT_TRUE(WaitFor([&] {
    return IFX_RTP_SessGetStats(s.hSess, &st) == 0 && st.uiBadRtp == 4 && st.uiBadRtcp == 4;
  }));
  for (uint16_t i = 0; i < 3; ++i) peer.SendTo(s.usPort, RtpBytes(i, 160u * i, 0x88));
  peer.SendTo(static_cast<uint16_t>(s.usPort + 1), {0x80, 201, 0, 1, 0, 0, 0, 0x88});
  EXPECT_TRUE(WaitFor([&] { return owner.Count() == 3; }));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(owner.lock);
    return owner.rrReceived.size() == 1;
  }));
  ASSERT_EQ(IFX_RTP_SessGetStats(s.hSess, &st), 0);
  EXPECT_EQ(st.uiBadRtp, 4u);
  EXPECT_EQ(st.uiBadRtcp, 4u);
  EXPECT_EQ(st.uiRrReceived, 1u);
  EXPECT_TRUE(CloseAndWait(s.hSess));
}

TEST_F(RtpSession, TwoSessionsExchangePacketsAndReportsAndSayByeOnClose) {
  RtpOwner ownerA, ownerB;
  TestSession a, b;
  // B first, without a destination; A aims at B; then B learns A's ports.
  ASSERT_TRUE(b.Open(&ownerB, 0));
  ASSERT_TRUE(a.Open(&ownerA, b.usPort));
  ASSERT_EQ(IFX_RTP_SessConfigure(b.hSess, 0x06, 0, "127.0.0.1", a.usPort, nullptr, 0), 0);
  ASSERT_EQ(IFX_RTP_SessConfigureRtcp(b.hSess, 0x06, 0, "127.0.0.1", a.usPort + 1, nullptr, 0), 0);
  ASSERT_EQ(IFX_RTP_SessSetSdesItem(b.hSess, IFX_RTP_SDES_CNAME, "b@127.0.0.1"), 0);
  EXPECT_EQ(IFX_RTP_SessOpen(b.hSess), -1);  // open once
  G711Frame fa(0x11), fb(0x22);
  for (uint32_t i = 0; i < 50; ++i) {
    ASSERT_EQ(fa.Send(a.hSess, 160 * i), 0);
    ASSERT_EQ(fb.Send(b.hSess, 160 * i), 0);
  }
  ASSERT_TRUE(WaitFor([&] { return ownerA.Count() == 50 && ownerB.Count() == 50; }));
  std::vector<RtpOwner::Packet> got = ownerB.Packets();
  for (size_t i = 1; i < got.size(); ++i)
    EXPECT_EQ(static_cast<uint16_t>(got[i - 1].usSeq + 1), got[i].usSeq);
  EXPECT_EQ(got[0].payload, std::vector<uint8_t>(160, 0x11));
  x_IFX_RTP_Stats sb{};
  ASSERT_EQ(IFX_RTP_SessGetStats(b.hSess, &sb), 0);
  EXPECT_EQ(sb.uiPacketsReceived, 50u);
  EXPECT_EQ(sb.uiExpected, 50u);
  EXPECT_EQ(sb.iCumulativeLost, 0);
  // The first reports come within the first interval (at most 1.5 x 2.5 s / 1.218).
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(ownerB.lock);
        return !ownerB.srReceived.empty();
      },
      4000));
  {
    std::lock_guard<std::mutex> g(ownerB.lock);
    x_IFX_RTP_Report sr{};
    IFX_RTP_ReadReport(ownerB.srReceived[0].data(), &sr);
    EXPECT_EQ(sr.uiPackets, 50u);
    EXPECT_EQ(sr.uiOctets, 8000u);
    EXPECT_FALSE(ownerA.srBuilt.empty());
    EXPECT_FALSE(ownerA.sdesBuilt.empty());
  }
  // A closes: its BYE reaches B, which keeps A's final statistics.
  ASSERT_EQ(IFX_RTP_SessClose(a.hSess), 0);
  ASSERT_TRUE(
      WaitFor([&] { return IFX_RTP_SessGetStats(b.hSess, &sb) == 0 && sb.uiByeReceived == 1; }));
  EXPECT_EQ(sb.uiPacketsReceived, 50u);
  EXPECT_EQ(ownerA.byeBuilt.size(), 1u);
  EXPECT_FALSE(ownerA.bForeignThread);
  EXPECT_FALSE(ownerB.bForeignThread);
  EXPECT_TRUE(CloseAndWait(b.hSess));
}

}  // namespace
