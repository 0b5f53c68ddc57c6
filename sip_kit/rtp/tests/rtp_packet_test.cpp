// The RTP stack's wire work without sockets: headers and compound reports
// that lie about their lengths, the receiver statistics of RFC 3550
// Appendix A on sequences with loss, reordering, wraps and restarts, the
// jitter estimate, and the report interval's bounds.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "ifx_rtp_private.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a packet with no marker, payload type 0, timestamp 0 and SSRC bytes 1 to 4, with the
// sequence in network order. uiPayload counts all bytes after the fixed 12, so CSRCs, extensions
// and padding in a test take their room from it: Rtp(0x82, 1, 8) leaves no payload at all.
Bytes Rtp(uint8_t ucByte0, uint16_t usSeq = 1, size_t uiPayload = 4) {
  Bytes b = {
      ucByte0, 0, static_cast<uint8_t>(usSeq >> 8), static_cast<uint8_t>(usSeq), 0, 0, 0, 0, 1, 2,
      3,       4};
  b.resize(12 + uiPayload, 0xAA);
  return b;
}

// Most bad cases miss by as little as possible, so that a bound off by one shows: 11 bytes where
// 12 are needed, or 15 CSRCs needing 72 bytes where 68 came.
TEST(RtpHeader, LengthsAreCheckedBeforeAnythingIsRead) {
  Bytes csrc2 = Rtp(0x82, 1, 8);  // two CSRCs take the 8 bytes
  Bytes ext = Rtp(0x90, 1, 8);    // extension of one word after its 4-byte head
  // Bytes 14 and 15 hold the extension's length in 32-bit words, without its own 4-byte head. One
  // word ends at 12 + 4 + 4 = 20, the packet's exact end; the two words of extLying would end at
  // 24.
  ext[14] = 0, ext[15] = 1;
  Bytes extLying = ext;
  extLying[15] = 2;
  Bytes padded = Rtp(0xA0, 1, 8);
  // The last byte is the padding count and includes itself, so 3 leaves 8 - 3 = 5 payload bytes.
  padded.back() = 3;
  Bytes padLying = Rtp(0xA0, 1, 4);
  // One more than the 4 bytes after the header.
  padLying.back() = 5;
  Bytes padZero = Rtp(0xA0, 1, 4);
  padZero.back() = 0;
  const struct {
    const char* name;
    Bytes bytes;
    bool valid;
    uint32_t offset, payload;
  } cases[] = {
      {"plain", Rtp(0x80), true, 12, 4},
      {"header only", Rtp(0x80, 1, 0), true, 12, 0},
      {"truncated", Bytes(11, 0x80), false, 0, 0},
      {"version 1", Rtp(0x40), false, 0, 0},
      {"version 3", Rtp(0xC0), false, 0, 0},
      {"CSRCs inside", csrc2, true, 20, 0},
      {"CC 15 past the end", Rtp(0x8F, 1, 56), false, 0, 0},
      {"extension inside", ext, true, 20, 0},
      {"extension length past the end", extLying, false, 0, 0},
      {"extension head cut", Rtp(0x90, 1, 2), false, 0, 0},
      {"padding inside", padded, true, 12, 5},
      {"padding past the end", padLying, false, 0, 0},
      {"padding count 0", padZero, false, 0, 0},
  };
  for (const auto& c : cases) {
    x_IFX_RTP_Header h{};
    EXPECT_EQ(IFX_RTP_ReadHeader(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &h),
              c.valid)
        << c.name;
    // For a refused header only the return value is checked; the contents of h are not relied on.
    if (!c.valid) continue;
    EXPECT_EQ(h.uiPayloadOffset, c.offset) << c.name;
    EXPECT_EQ(h.uiPayloadLength, c.payload) << c.name;
  }
}

// Sequence and second CSRC have all bits set and the timestamp has four different bytes, so a
// truncated field or a swapped byte order would show.
TEST(RtpHeader, WhatIsWrittenReadsBackTheSame) {
  x_IFX_RTP_Header h{};
  h.ucMarker = 1;
  h.ucPayloadType = 96;
  h.usSequence = 0xFFFF;
  h.uiTimestamp = 0x89ABCDEF;
  h.uiSsrc = 0x01020304;
  h.ucCsrcCount = 2;
  h.auiCsrc[0] = 7;
  h.auiCsrc[1] = 0xFFFFFFFF;
  // The exact size of a header with two CSRCs, 12 + 2 * 4. It is also the whole packet for the
  // read below, which therefore finds the payload at offset 20 and empty.
  uint8_t aucOut[20];
  IFX_RTP_WriteHeader(h, aucOut);
  x_IFX_RTP_Header back{};
  ASSERT_TRUE(IFX_RTP_ReadHeader(aucOut, sizeof aucOut, &back));
  // Version 2 in the top two bits, no padding or extension, CSRC count 2 in the low four. The raw
  // bytes are compared too, since a writer and a reader with the same mistake would still agree
  // with each other.
  EXPECT_EQ(aucOut[0], 0x82);
  EXPECT_EQ(aucOut[1], 0x80 | 96);
  EXPECT_EQ(back.usSequence, h.usSequence);
  EXPECT_EQ(back.uiTimestamp, h.uiTimestamp);
  EXPECT_EQ(back.uiSsrc, h.uiSsrc);
  EXPECT_EQ(back.auiCsrc[1], 0xFFFFFFFFu);
  EXPECT_EQ(back.uiPayloadOffset, 20u);
}

// ---- RTCP ------------------------------------------------------------------------

Bytes Compound(const x_IFX_RTP_Report& r, bool bBye = false) {
  // Scratch room for the writers. Each returns the bytes it wrote, so n is both the offset of the
  // next packet and, at the end, the datagram's length.
  Bytes b(1500);
  uint32_t n = IFX_RTP_WriteReport(r, b.data());
  n += IFX_RTP_WriteSdes(r.uiSsrc, "kit@example", b.data() + n);
  if (bBye) n += IFX_RTP_WriteBye(r.uiSsrc, b.data() + n);
  b.resize(n);
  return b;
}

// With its one block this report takes 28 + 24 = 52 bytes, an offset the length tests below depend
// on. Adding a block here would move the packets they edit.
x_IFX_RTP_Report SampleSr() {
  x_IFX_RTP_Report r{};
  r.ucSenderReport = 1;
  r.uiSsrc = 0xCAFE;
  r.uiNtpSeconds = 3900000000u;
  r.uiNtpFraction = 0x80000000u;
  r.uiRtpTimestamp = 12345;
  r.uiPackets = 50;
  r.uiOctets = 8000;
  r.ucBlocks = 1;
  // The loss of -3 needs its sign extended from a 24-bit field when read. The highest sequence
  // 0x1FFFF is 65535 after one wrap, and the last value, the delay since the last report, is one
  // second in units of 1/65536.
  r.axBlocks[0] = {0xBEEF, 25, -3, 0x1FFFF, 40, 0x12345678, 65536};
  return r;
}

TEST(RtcpCompound, AReportReadsBackTheSame) {
  x_IFX_RTP_Report rr = SampleSr();
  rr.ucSenderReport = 0;
  // The largest positive value of a signed 24-bit field, the counterpart to the -3 of the sender
  // report.
  rr.axBlocks[0].iCumulativeLost = 0x7FFFFF;
  for (const x_IFX_RTP_Report& r : {SampleSr(), rr}) {
    Bytes b = Compound(r, true);
    ASSERT_TRUE(IFX_RTP_RtcpIsValid(b.data(), static_cast<uint32_t>(b.size())));
    x_IFX_RTP_Report back{};
    IFX_RTP_ReadReport(b.data(), &back);
    EXPECT_EQ(back.ucSenderReport, r.ucSenderReport);
    EXPECT_EQ(back.uiSsrc, r.uiSsrc);
    // A receiver report has no sender information on the wire, so the 50 packets set in r must
    // come back as 0.
    EXPECT_EQ(back.uiPackets, r.ucSenderReport ? r.uiPackets : 0u);
    ASSERT_EQ(back.ucBlocks, 1);
    EXPECT_EQ(back.axBlocks[0].iCumulativeLost, r.axBlocks[0].iCumulativeLost);
    EXPECT_EQ(back.axBlocks[0].ucFractionLost, 25);
    EXPECT_EQ(back.axBlocks[0].uiDlsr, 65536u);
  }
}

// The datagram is the sender report at bytes 0 to 51, the SDES from 52 and the BYE in the last 8.
// Length fields count 32-bit words minus one: the report's true value is 12, while 30 claims 124
// bytes and 5 only 24.
TEST(RtcpCompound, PacketsThatLieAboutTheirLengthsAreRefused) {
  Bytes good = Compound(SampleSr(), true);
  // Changes one byte in a copy of the valid compound, so that a refusal can come only from that
  // byte.
  auto Edit = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  Bytes truncated(good.begin(), good.end() - 4);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes sdesFirst(good.begin() + 52, good.end());
  // Padding on the first packet of the compound.
  Bytes padFirst = Edit(0, static_cast<uint8_t>(good[0] | 0x20));
  // An SDES item that runs past its packet.
  Bytes sdesLong = Edit(53 + 8, 200);
  // A report count that needs more blocks than the length holds.
  Bytes countLying = Edit(0, 0x82);
  // Padding on the last packet whose count exceeds the packet.
  Bytes padLast = good;
  // Four bytes are added and the BYE's length raised to match, so the lengths still add up and
  // only the count is wrong. Taking 9 from the BYE's 12 bytes would leave 3, less than its header.
  padLast.insert(padLast.end(), {0, 0, 0, 9});
  padLast[good.size() - 8] |= 0x20;
  padLast[good.size() - 8 + 3] = 2;  // BYE now 12 bytes
  const struct {
    const char* name;
    Bytes bytes;
    bool valid;
  } cases[] = {
      {"whole", good, true},
      {"length longer than the datagram", Edit(3, 30), false},
      {"length shorter than the packets", Edit(3, 5), false},
      {"cut short", truncated, false},
      {"bytes after the last packet", trailing, false},
      {"SDES first", sdesFirst, false},
      {"version 1", Edit(0, static_cast<uint8_t>((good[0] & 0x3F) | 0x40)), false},
      {"padding not on the last packet", padFirst, false},
      {"SDES item past the end", sdesLong, false},
      {"report count past the length", countLying, false},
      {"padding count past the packet", padLast, false},
      {"nothing", Bytes{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IFX_RTP_RtcpIsValid(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.valid)
        << c.name;
}

// ---- Receiver statistics ------------------------------------------------------------

struct SeqCase {
  const char* name;
  std::vector<uint16_t> seqs;
  // The extended highest is the number of wraps times 65536 plus the highest sequence; expected
  // runs from the stream's first number to it, both included.
  uint32_t received, expected, extendedHighest;
  // Expected minus received, so duplicates can make it negative: 4 - 5 = -1.
  int32_t lost;
  // Lost packets in 256ths of those expected, rounded down: one of six gives 256 / 6 = 42, one of
  // five gives 51. A negative loss is reported as 0.
  uint8_t fraction;
};

TEST(RtpReceiverStatistics, LossReorderingWrapsAndRestartsAreCountedAsTheRfcSays) {
  // A far jump is neither counted nor taken as the highest until its successor arrives. After
  // 20000, the arrival of 20001 starts the count anew from itself, so 20001 and 20002 make 2 and
  // the earlier packets are forgotten.
  const SeqCase cases[] = {
      {"in order", {10, 11, 12, 13, 14}, 5, 5, 14, 0, 0},
      {"one lost", {10, 11, 12, 14, 15}, 5, 6, 15, 1, 42},
      {"reordered", {10, 11, 13, 12, 14}, 5, 5, 14, 0, 0},
      {"duplicate", {10, 11, 12, 12, 13}, 5, 4, 13, -1, 0},
      {"wrap", {65534, 65535, 0, 1}, 4, 4, 65536 + 1, 0, 0},
      {"a stray jump is not believed", {10, 11, 12, 20000, 13}, 4, 4, 13, 0, 0},
      {"two packets after a jump restart the count",
       {10, 11, 12, 20000, 20001, 20002},
       2,
       2,
       20002,
       0,
       0},
      // The probation's packets count from the lowest: 11 is lost.
      {"probation broken then passed", {10, 12, 13, 14}, 4, 5, 14, 1, 51},
      {"a start the network swapped", {11, 10, 12, 13}, 4, 4, 13, 0, 0},
      {"a swapped start over the wrap", {0, 65535, 1}, 3, 3, 65536 + 1, 0, 0},
      {"a stray number before the start is not the stream's", {5000, 10, 11, 12}, 3, 3, 12, 0, 0},
  };
  for (const SeqCase& c : cases) {
    x_IFX_RTP_Receiver rx{};
    x_IFX_RTP_Header h{};
    h.uiSsrc = 0x1234;
    for (uint16_t usSeq : c.seqs) {
      h.usSequence = usSeq;
      // No packet bytes are given here: the counts must come out right for packets that were not
      // kept.
      IFX_RTP_ReceiverUpdate(&rx, h, 1000, 8000);
    }
    EXPECT_EQ(rx.uiReceived, c.received) << c.name;
    EXPECT_EQ(IFX_RTP_ReceiverExpected(rx), c.expected) << c.name;
    x_IFX_RTP_ReportBlock block{};
    // Takes rx by pointer because it also closes the report interval. It is called once per case,
    // so the fraction covers the whole run.
    IFX_RTP_ReceiverBlock(&rx, 1000, &block);
    EXPECT_EQ(block.uiExtendedHighest, c.extendedHighest) << c.name;
    EXPECT_EQ(block.iCumulativeLost, c.lost) << c.name;
    EXPECT_EQ(block.ucFractionLost, c.fraction) << c.name;
    EXPECT_EQ(block.uiSsrc, 0x1234u) << c.name;
  }
}

// The packets of a source on probation are kept, and once two consecutive
// numbers came (in either order) those of the stream are released in
// sequence order, each with its own bytes and the time it came (the
// playout times a held packet by it); nothing is released twice.
TEST(RtpReceiverProbation, TheHeldStartIsReleasedInSequenceOrder) {
  const struct {
    const char* name;
    std::vector<uint16_t> arrivals;
    // Order is modulo 65536, so 65535 comes before 0. Numbers far from the validated run are
    // dropped: 40 is not released with 50 and 51.
    std::vector<uint16_t> released;  // by the last arrival
  } cases[] = {
      {"in order", {100, 101}, {100, 101}},
      {"swapped", {101, 100}, {100, 101}},
      {"the third first", {102, 100, 101}, {100, 101, 102}},
      {"reversed, the first two validate", {103, 102}, {102, 103}},
      {"a duplicate on probation is kept once", {100, 100, 101}, {100, 101}},
      {"a stray number is left out", {5000, 100, 101}, {100, 101}},
      {"the oldest of a full hold makes room", {10, 20, 30, 40, 50, 51}, {50, 51}},
      {"over the wrap", {0, 65535}, {65535, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    x_IFX_RTP_Receiver rx{};
    x_IFX_RTP_Header h{};
    h.uiSsrc = 0x1234;
    std::vector<uint16_t> delivered;
    x_IFX_RTP_HeldPacket out[kIfxRtpHeldPackets];
    for (size_t i = 0; i < c.arrivals.size(); ++i) {
      h.usSequence = c.arrivals[i];
      // The packet's bytes: its number, then its arrival index.
      const uint8_t bytes[3] = {static_cast<uint8_t>(h.usSequence >> 8),
                                static_cast<uint8_t>(h.usSequence), static_cast<uint8_t>(i)};
      const bool bDeliver =
          IFX_RTP_ReceiverUpdate(&rx, h, 1000 + 20 * i, 8000, bytes, sizeof bytes);
      // Taken after each arrival, not just the last, so that a packet released too early or twice
      // would show up in delivered.
      const uint32_t n = IFX_RTP_ReceiverTakeReleased(&rx, out);
      EXPECT_EQ(bDeliver, i + 1 == c.arrivals.size()) << "arrival " << i;
      for (uint32_t k = 0; k < n; ++k) {
        ASSERT_EQ(out[k].usLength, 3u);
        EXPECT_EQ(out[k].usSeq, out[k].aucBytes[0] << 8 | out[k].aucBytes[1]);
        // The third byte leads back to the arrival. For 101 then 100, the first packet out is 100
        // with index 1, so its time must be 1020 and not that of the packet before it.
        EXPECT_EQ(out[k].ullArrivalMs, 1000u + 20u * out[k].aucBytes[2]) << out[k].usSeq;
        delivered.push_back(out[k].usSeq);
      }
    }
    EXPECT_EQ(delivered, c.released);
    EXPECT_EQ(IFX_RTP_ReceiverTakeReleased(&rx, out), 0u) << "released twice";
    EXPECT_EQ(rx.uiReceived, c.released.size());
    // Each released run is free of gaps, so expected equals received; a dropped stray must not
    // count as loss.
    EXPECT_EQ(IFX_RTP_ReceiverExpected(rx), c.released.size());
  }
}

// A validating packet too long to keep is delivered as it came (the caller
// keeps it in its own buffer), and the stream goes on as usual.
TEST(RtpReceiverProbation, AValidatingPacketTooLongToKeepIsDeliveredInPlace) {
  x_IFX_RTP_Receiver rx{};
  x_IFX_RTP_Header h{};
  h.uiSsrc = 7;
  // One byte over what a held packet can store.
  std::vector<uint8_t> big(kIfxRtpHeldSize + 1, 0x55);
  x_IFX_RTP_HeldPacket out[kIfxRtpHeldPackets];
  h.usSequence = 1;
  EXPECT_FALSE(IFX_RTP_ReceiverUpdate(&rx, h, 0, 8000, big.data(), 20));
  h.usSequence = 2;
  EXPECT_TRUE(
      IFX_RTP_ReceiverUpdate(&rx, h, 0, 8000, big.data(), static_cast<uint32_t>(big.size())));
  // The return value alone tells the caller to deliver packet 2 from its own buffer. Nothing is
  // handed out from the hold, packet 1 included, yet packet 1 counts among the 3 received.
  EXPECT_EQ(IFX_RTP_ReceiverTakeReleased(&rx, out), 0u);
  h.usSequence = 3;
  EXPECT_TRUE(IFX_RTP_ReceiverUpdate(&rx, h, 0, 8000, big.data(), 20));
  EXPECT_EQ(IFX_RTP_ReceiverTakeReleased(&rx, out), 0u);
  EXPECT_EQ(rx.uiReceived, 3u);
}

TEST(RtpReceiverStatistics, FractionLostCoversOnlyTheLastInterval) {
  x_IFX_RTP_Receiver rx{};
  x_IFX_RTP_Header h{};
  x_IFX_RTP_ReportBlock block{};
  for (uint16_t s = 0; s < 100; ++s) {  // 100 in, none lost
    h.usSequence = s;
    IFX_RTP_ReceiverUpdate(&rx, h, 0, 8000);
  }
  // Closes the first interval at 100 expected and 100 received; the next block is measured from
  // there.
  IFX_RTP_ReceiverBlock(&rx, 0, &block);
  EXPECT_EQ(block.ucFractionLost, 0);
  // The last number sent is 198, so the interval expects 99 packets, not 100, and 50 arrive. The
  // fraction is 49 * 256 / 99 = 126; over the whole run it would be only 63.
  for (uint16_t s = 100; s < 200; s += 2) {  // every second one lost
    h.usSequence = s;
    IFX_RTP_ReceiverUpdate(&rx, h, 0, 8000);
  }
  IFX_RTP_ReceiverBlock(&rx, 0, &block);
  EXPECT_EQ(block.iCumulativeLost, 49);
  EXPECT_EQ(block.ucFractionLost, 49 * 256 / 99);
}

TEST(RtpReceiverStatistics, JitterFollowsTheTransitTimeVariation) {
  const struct {
    const char* name;
    int delayMs[2];
    uint32_t low, high;
  } cases[] = {
      {"steady", {0, 0}, 0, 0},
      {"alternating 10 ms", {0, 10}, 70, 80},  // |D| = 80 units at 8 kHz, J approaches it
  };
  for (const auto& c : cases) {
    x_IFX_RTP_Receiver rx{};
    x_IFX_RTP_Header h{};
    for (uint32_t i = 0; i < 400; ++i) {
      h.usSequence = static_cast<uint16_t>(i);
      // 160 units at 8 kHz are the 20 ms between arrivals, so transit time is constant but for
      // delayMs. The estimate moves a sixteenth of the way to |D| per packet, and 400 packets
      // bring it close to 80 from below.
      h.uiTimestamp = 160 * i;
      IFX_RTP_ReceiverUpdate(&rx, h, 20 * i + c.delayMs[i % 2], 8000);
    }
    x_IFX_RTP_ReportBlock block{};
    IFX_RTP_ReceiverBlock(&rx, 0, &block);
    EXPECT_GE(block.uiJitter, c.low) << c.name;
    EXPECT_LE(block.uiJitter, c.high) << c.name;
  }
}

TEST(RtpReceiverStatistics, DelaySinceTheLastSenderReportIsInSixtyFourThousandthsOfASecond) {
  x_IFX_RTP_Receiver rx{};
  // The state a sender report would leave is set by hand, so the result depends on the two times
  // only: (6500 - 5000) * 65536 / 1000 = 98304.
  rx.ucActive = 1;
  rx.ucHaveSr = 1;
  rx.uiLsr = 0xABCD1234;
  rx.ullSrArrivalMs = 5000;
  x_IFX_RTP_ReportBlock block{};
  IFX_RTP_ReceiverBlock(&rx, 6500, &block);
  EXPECT_EQ(block.uiLsr, 0xABCD1234u);
  EXPECT_EQ(block.uiDlsr, 98304u);  // 1.5 s
}

// The results are exact, without the random spread of a real timer. Senders get their own quarter
// only while they are at most a quarter of the members; with 50 of 100 all share alike: 100 * 125
// / 1000 = 12.5 s.
TEST(RtcpInterval, SendersShareAQuarterAndNothingGoesBelowTheMinimum) {
  const struct {
    const char* name;
    uint32_t members, senders;
    // In bits per second, while avg is in bytes. For 99 receivers, 8000 gives 1000 bytes per
    // second, three quarters of it 750, and 99 * 100 / 750 = 13.2 s.
    double bw;
    bool weSent;
    double avg;
    bool initial;
    double expect;
  } cases[] = {
      {"two members, small reports: the minimum", 2, 1, 64000, true, 100, false, 5.0},
      {"the first report: half the minimum", 2, 1, 64000, true, 100, true, 2.5},
      {"receiver of many senders: plain share", 100, 50, 8000, false, 125, false, 12.5},
      {"one sender among 100: a quarter for senders", 100, 1, 80000, true, 125, false, 5.0},
      {"one slow sender among 100", 100, 1, 800, true, 125, false, 5.0},
      {"one sender among 100 on a thin link", 100, 1, 400, true, 125, false, 10.0},
      {"receivers among 100 with 1 sender: three quarters", 100, 1, 8000, false, 100, false, 13.2},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(IFX_RTP_RtcpInterval(c.members, c.senders, c.bw, c.weSent, c.avg, c.initial),
                c.expect, 0.01)
        << c.name;
}

}  // namespace
