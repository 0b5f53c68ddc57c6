// The receive parsers: where the payload of an RTP packet lies, and which
// RTCP packets give records.
#include <gtest/gtest.h>

#include <vector>

#include "qor_rtp_adapter_private.h"

namespace {

using Bytes = std::vector<T_Qor_UInt8>;

// The offset and length of a refused row are not compared: the loop leaves such a row after
// checking the verdict.
struct RtpCase {
  const char* what;
  Bytes packet;
  bool valid;
  T_Qor_UInt32 offset, length;
};

// The second byte sets the marker and payload type 8, and the last one makes the SSRC 7, which the
// loop checks on every accepted row. The first byte steers the case: 0x20 is padding, 0x10 an
// extension, the low four bits the CSRC count.
Bytes Header(T_Qor_UInt8 first, size_t more) {
  Bytes b = {first, 0x80 | 8, 0, 1, 0, 0, 0, 160, 0, 0, 0, 7};
  b.resize(12 + more, 0x55);
  return b;
}

TEST(RtpReceive, ThePayloadLiesBetweenHeaderExtensionAndPadding) {
  Bytes extension = Header(0x90, 4 + 8 + 20);
  // The length leaves out the extension's own 4-byte header, so the payload starts at 12 + 4 + 8 =
  // 24 and 20 bytes remain.
  extension[14] = 0, extension[15] = 2;  // two words
  Bytes padded = Header(0xA0, 20);
  // The last byte counts itself among the padding: 20 - 4 leaves 16 bytes.
  padded.back() = 4;
  Bytes both =
      Header(0xB1, 4 + 4 + 4 + 10 + 2);  // one CSRC, one extension word, 10 bytes, 2 padding
  // The CSRC pushes the extension header to byte 16, so its length lies at 18 and 19. The payload
  // starts at 12 + 4 + 4 + 4 = 24.
  both[18] = 0, both[19] = 1;
  both.back() = 2;
  Bytes extensionPastEnd = Header(0x90, 4 + 4);
  // Byte 14 keeps the 0x55 fill, so 0x5502 words are claimed where one word follows.
  extensionPastEnd[15] = 2;
  Bytes allPadding = Header(0xA0, 4);
  allPadding.back() = 4;
  Bytes paddingZero = Header(0xA0, 4);
  paddingZero.back() = 0;
  const RtpCase cases[] = {
      {"plain", Header(0x80, 160), true, 12, 160},
      {"extension", extension, true, 24, 20},
      {"padding", padded, true, 12, 16},
      {"CSRC, extension and padding", both, true, 24, 10},
      {"wrong version", Header(0x40, 160), false, 0, 0},
      {"truncated header", Bytes(11, 0x80), false, 0, 0},
      {"CSRCs past the end", Header(0x8F, 60), false, 0, 0},
      {"extension past the end", extensionPastEnd, false, 0, 0},
      {"nothing but padding", allPadding, false, 0, 0},
      {"padding count 0", paddingZero, false, 0, 0},
      {"header only", Header(0x80, 0), false, 0, 0},
  };
  for (const RtpCase& k : cases) {
    T_Qor_RtpPacketParams params{};
    T_Qor_UInt32 offset = 0, length = 0;
    const bool valid = Qor_RtpParsePacket(
        k.packet.data(), static_cast<T_Qor_UInt32>(k.packet.size()), &params, &offset, &length);
    EXPECT_EQ(valid, k.valid) << k.what;
    if (!valid) continue;
    EXPECT_EQ(offset, k.offset) << k.what;
    EXPECT_EQ(length, k.length) << k.what;
    EXPECT_EQ(params.ucMarker, 1) << k.what;
    EXPECT_EQ(params.ucPayloadType, 8) << k.what;
    EXPECT_EQ(params.uiSsrc, 7u) << k.what;
  }
}

Bytes Rtcp(T_Qor_UInt8 count, T_Qor_UInt8 type, size_t length) {
  Bytes b(length, 0);
  b[0] = static_cast<T_Qor_UInt8>(0x80 | count);
  b[1] = type;
  // RTCP counts its length in 32-bit words less one: 32 bytes give 7.
  b[3] = static_cast<T_Qor_UInt8>(length / 4 - 1);
  b[7] = 0x42;  // sender SSRC
  return b;
}

TEST(RtpReceive, RtcpRecordsComeOnlyFromWholePackets) {
  T_Qor_RtcpSenderInfo info{};
  T_Qor_RtcpReportBlock block{};
  EXPECT_FALSE(Qor_RtcpParseSenderInfo(Rtcp(0, 200, 24).data(), 27, &info));  // an SR needs 28
  EXPECT_TRUE(Qor_RtcpParseSenderInfo(Rtcp(0, 200, 28).data(), 28, &info));
  EXPECT_EQ(info.uiSsrc, 0x42u);
  // There is room for a block here, but the count in the first byte is 0.
  EXPECT_FALSE(Qor_RtcpParseReportBlock(Rtcp(0, 201, 32).data(), 32, &block));  // no blocks
  EXPECT_FALSE(Qor_RtcpParseReportBlock(Rtcp(1, 201, 28).data(), 28, &block));  // block cut short
  // In an SR the block follows 28 bytes of header and sender info, so it would need 28 + 24 = 52.
  EXPECT_FALSE(
      Qor_RtcpParseReportBlock(Rtcp(1, 200, 48).data(), 48, &block));  // SR block cut short
  Bytes rr = Rtcp(1, 201, 32);
  // The block starts at byte 8 with its source's SSRC. The loss count is a signed 24-bit field, so
  // 0xFFFFFE must be sign-extended to give -2.
  rr[12] = 0x10, rr[13] = 0xFF, rr[14] = 0xFF, rr[15] = 0xFE;  // fraction 16, lost -2
  ASSERT_TRUE(Qor_RtcpParseReportBlock(rr.data(), 32, &block));
  EXPECT_EQ(block.uiFractionLost, 0x10u);
  EXPECT_EQ(block.iCumulativeLost, -2);
  EXPECT_EQ(block.uiSenderSsrc, 0x42u);
  T_Qor_RtcpApp app{};
  Bytes bare = Rtcp(3, 204, 12);
  ASSERT_TRUE(Qor_RtcpParseApp(bare.data(), 12, &app));
  EXPECT_EQ(app.uiLength, 0u);
  EXPECT_EQ(app.ucSubtype, 3);
  Bytes claimsMore = Rtcp(0, 204, 12);
  // The field claims (9 + 1) * 4 bytes.
  claimsMore[3] = 9;  // 40 bytes claimed in 12
  EXPECT_FALSE(Qor_RtcpParseApp(claimsMore.data(), 12, &app));
}

}  // namespace
