// Frame format: bit allocation, bit ordering, payload packing and homing frames.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "amrnb.h"

namespace {

// Takes parameters to payload bytes and back: values are split into bits, put into transmit order,
// packed behind a header byte, then led through the inverse steps and compared. The first two
// tests check the bit allocation and bit order tables that this path rests on. The last two cover
// how a header alone decides the frame type and how homing frames are recognised. Expected sizes
// are written out here, so they do not come from the functions under test.
const int kPayloadBytes[9] = {13, 14, 16, 18, 20, 21, 27, 32, 6};
// Ties in with kPayloadBytes: one header byte plus the bits rounded up to whole bytes. Mode 0 has
// 95 bits, which take 12 bytes, so its payload is 13 bytes.
const int kSpeechBits[8] = {95, 103, 118, 134, 148, 159, 204, 244};

// Random parameters that fit each parameter's width.
void RandomParams(int mode, std::mt19937* rng, int16_t* params) {
  for (int p = 0; p < kAmrNbMaxParams; p++) {
    // The mask for a width of 8 is 0xFF. Bits above the width would be lost in packing and break
    // the round trip.
    params[p] = static_cast<int16_t>((*rng)() & ((1u << AmrNbParamWidth(mode, p)) - 1));
  }
}

TEST(AmrNbFrame, BitAllocationWidthsAddUpToEachModesSpeechBits) {
  int16_t allocation[kAmrNbBitAllocationSize];
  AMRNB_BitAllocation_Initialize(allocation);
  for (int mode = 0; mode < 8; mode++) {
    // A row takes 58 entries: the parameter count first, then one width per parameter.
    const int16_t* row = &allocation[mode * 58];
    int sum = 0;
    for (int p = 0; p < row[0]; p++) {
      sum += row[1 + p];
    }
    EXPECT_EQ(sum, kSpeechBits[mode]) << "mode " << mode;
    EXPECT_EQ(row[0], AmrNbParamCount(mode));
  }
}

TEST(AmrNbFrame, TransmitOrderIsAPermutationOfEachModesBits) {
  for (int mode = 0; mode < 8; mode++) {
    // A set drops duplicates, so a full-size set with minimum 0 and maximum size - 1 can only be a
    // permutation.
    std::set<int> seen(kAmrNbTables.bitOrder[mode],
                       kAmrNbTables.bitOrder[mode] + kSpeechBits[mode]);
    EXPECT_EQ(static_cast<int>(seen.size()), kSpeechBits[mode]) << "mode " << mode;
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), kSpeechBits[mode] - 1);
  }
}

TEST(AmrNbFrame, PackedPayloadRoundTripsEveryModeAndTheSidFrame) {
  std::mt19937 rng(7);
  for (int mode = 0; mode <= kAmrNbModeSid; mode++) {
    for (int trial = 0; trial < 20; trial++) {
      int16_t params[kAmrNbMaxParams];
      int16_t bits[kAmrNbMaxBits];
      int16_t sorted[kAmrNbMaxBits];
      uint8_t payload[kAmrNbPackedBytes];
      RandomParams(mode, &rng, params);
      AmrNbParamsToBits(params, bits, mode);
      AmrNbSortBits(bits, sorted, mode);
      AmrNbPackPayload(sorted, payload, mode);
      ASSERT_EQ(payload[0], (mode << 3) | 0x04);
      int size = kPayloadBytes[mode];
      ASSERT_EQ(AmrNbPayloadSize(mode), size);
      // The packer must also clear the buffer past the payload's end.
      for (int i = size; i < kAmrNbPackedBytes; i++) {
        ASSERT_EQ(payload[i], 0) << "mode " << mode;
      }
      int usedBits = mode == kAmrNbModeSid ? kAmrNbSidBits : kSpeechBits[mode];
      if (usedBits % 8 != 0) {
        // Mode 0 uses 95 bits, 95 % 8 = 7, so the mask is 0x01 and one padding bit must be zero;
        // mode 7 has 244 bits and the mask 0x0F.
        EXPECT_EQ(payload[size - 1] & (0xFF >> (usedBits % 8)), 0) << "padding of mode " << mode;
      }

      int16_t unpacked[kAmrNbMaxBits] = {};
      int16_t ordered[kAmrNbMaxBits] = {};
      int16_t decoded[kAmrNbMaxParams] = {};
      ASSERT_EQ(AmrNbUnpackPayload(payload, static_cast<size_t>(size), unpacked), mode);
      // One byte too few must be refused. The steps below still read unpacked, so the refused call
      // must not spoil the bits already there.
      ASSERT_EQ(AmrNbUnpackPayload(payload, static_cast<size_t>(size - 1), unpacked), -1);
      AmrNbUnsortBits(unpacked, ordered, mode);
      AmrNbBitsToParams(ordered, decoded, mode);
      for (int p = 0; p < AmrNbParamCount(mode); p++) {
        ASSERT_EQ(decoded[p], params[p]) << "mode " << mode << " parameter " << p;
      }
    }
  }
}

TEST(AmrNbFrame, FrameBitsOnlyDependOnTheFrameTypeField) {
  // The F bit and the quality bit do not change what is unpacked.
  uint8_t payload[kAmrNbPackedBytes] = {};
  int16_t bits[kAmrNbMaxBits];
  for (uint8_t extra : {0x00, 0x04, 0x80, 0x84}) {
    payload[0] = static_cast<uint8_t>((7 << 3) | extra);
    EXPECT_EQ(AmrNbUnpackPayload(payload, 32, bits), 7);
  }
  // 0x7C is frame type 15 in bits 6..3 with the quality bit set.
  payload[0] = 0x7C;  // no data: header only
  EXPECT_EQ(AmrNbUnpackPayload(payload, 1, bits), kAmrNbNoData);
  EXPECT_EQ(AmrNbUnpackPayload(payload, 0, bits), -1);
}

TEST(AmrNbFrame, HomingFramesAreRecognisedInFullOrByTheirFirstSubframe) {
  for (int mode = 0; mode < 8; mode++) {
    int16_t params[kAmrNbMaxParams] = {};
    AmrNbCopy(kAmrNbTables.decoderHomingFrame[mode], params, AmrNbParamCount(mode));
    EXPECT_TRUE(AmrNbIsDecoderHomingFrame(params, mode, false));
    EXPECT_TRUE(AmrNbIsDecoderHomingFrame(params, mode, true));
    params[AmrNbParamCount(mode) - 1] ^= 1;  // last parameter lies past the first sub-frame
    EXPECT_FALSE(AmrNbIsDecoderHomingFrame(params, mode, false));
    EXPECT_TRUE(AmrNbIsDecoderHomingFrame(params, mode, true));
    // Parameter 0 belongs to the first sub-frame, so now even the short comparison must fail.
    params[0] ^= 1;
    EXPECT_FALSE(AmrNbIsDecoderHomingFrame(params, mode, true));
  }
  int16_t speech[kAmrNbFrame];
  for (int16_t& s : speech) {
    s = 0x0008;
  }
  EXPECT_TRUE(AmrNbIsEncoderHomingFrame(speech));
  speech[159] = 0;
  EXPECT_FALSE(AmrNbIsEncoderHomingFrame(speech));
}

}  // namespace
