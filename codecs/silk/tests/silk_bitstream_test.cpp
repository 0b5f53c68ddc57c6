// The SILK bit-stream layer without an oracle: the constant tables hold
// what the codec's description says, every CDF survives a range-coder round
// trip, frames of random elements survive the syntax round trip, and the
// coder's edge cases (carries, renormalisation widths, payload limits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "silk_pulses.h"
#include "silk_range_coder.h"
#include "silk_syntax.h"
#include "silk_tables.h"
#include "testing/silk_packet_builder.h"

namespace {

using silk_test::Random;

// Checks the SILK tables directly, then uses them to drive the range coder, the frame syntax and
// the pulse coder. AllCdfs gathers the tables as CdfCase entries, which feed both the shape test
// and the random round trips. In a round trip the encoder's length is read before the wrap-up
// call, and the decoder is then started on the same buffer with exactly that length. Other tests
// set coder fields by hand to reach states that ordinary symbols seldom produce. The random tests
// use fixed seeds, so a failure can be repeated.
struct CdfCase {
  std::string name;
  const uint16_t* cdf;
  // The number of codable values; cdf holds one entry more, since symbol s spans cdf[s] to cdf[s +
  // 1].
  int symbols;
  // Handed to SilkRangeDecodeSymbol as the place to begin its search; the encoder takes no such
  // argument.
  int start;
};

// Every CDF of the bit stream with its alphabet and search start index.
std::vector<CdfCase> AllCdfs() {
  std::vector<CdfCase> all = {
      {"rate", kSilkRateCdf, 4, kSilkRateStart},
      {"type first", kSilkTypeCdfFirst, 4, kSilkTypeStart},
      {"interpolation", kSilkInterpCdf, 5, kSilkInterpStart},
      {"periodicity", kSilkPeriodicityCdf, 3, kSilkPeriodicityStart},
      {"LTP scale", kSilkLtpScaleCdf, 3, kSilkLtpScaleStart},
      {"seed", kSilkSeedCdf, 4, kSilkSeedStart},
      {"VAD", kSilkVadCdf, 2, kSilkVadStart},
      {"termination", kSilkTerminationCdf, 4, kSilkTerminationStart},
      {"contour 8 kHz", kSilkContourCdf8, 11, kSilkContourStart8},
      {"contour", kSilkContourCdf, 34, kSilkContourStart},
      {"delta gain", kSilkDeltaGainCdf, 45, kSilkDeltaGainStart},
      {"gain voiced", kSilkGainCdf[0], 64, kSilkGainStart},
      {"gain unvoiced", kSilkGainCdf[1], 64, kSilkGainStart},
      {"LSB", kSilkLsbCdf, 2, kSilkLsbStart},
  };
  for (int k = 0; k < 4; ++k)
    all.push_back({"type after " + std::to_string(k), kSilkTypeCdf[k], 4, kSilkTypeStart});
  for (int k = 0; k < 3; ++k) {
    const SilkLtpCodebook& b = kSilkLtpCodebooks[k];
    all.push_back({"LTP gain " + std::to_string(k), b.cdf, b.vectors, b.startIndex});
  }
  for (int rate : {8, 12, 16, 24}) {
    const SilkPitchLagTable t = SilkPitchLagTableFor(rate);
    all.push_back({"pitch lag " + std::to_string(rate), t.cdf, t.symbols, t.startIndex});
  }
  // Each stage of the four NLSF codebooks has its own CDF, vector count and start index, so a
  // mismatch is reported by order, type and stage.
  for (int order : {10, 16}) {
    for (int type = 0; type < 2; ++type) {
      const SilkNlsfCodebook& book =
          order == 10 ? kSilkNlsfCodebooks10[type] : kSilkNlsfCodebooks16[type];
      for (int s = 0; s < book.stages; ++s) {
        all.push_back({"NLSF " + std::to_string(order) + "/" + std::to_string(type) + " stage " +
                           std::to_string(s),
                       book.cdf[s], book.stage[s].vectors, book.startIndex[s]});
      }
    }
  }
  for (int type = 0; type < 2; ++type)
    all.push_back(
        {"rate level " + std::to_string(type), kSilkRateLevelCdf[type], 9, kSilkRateLevelStart});
  for (int row = 0; row < 10; ++row)
    all.push_back(
        {"block count " + std::to_string(row), kSilkBlockCountCdf[row], 20, kSilkBlockCountStart});
  const struct {
    const char* name;
    const uint16_t* table;
    int maxParent;
  } shells[] = {{"pairs", kSilkShellCdf2, 6},
                {"fours", kSilkShellCdf4, 8},
                {"eights", kSilkShellCdf8, 12},
                {"blocks", kSilkShellCdf16, 18}};
  // The rows for all parents of one level lie in a single array, and kSilkShellOffset gives where
  // each begins. A parent of p pulses can give its first half 0 to p of them, hence p + 1 symbols:
  // p = 6 has 7, with the search starting at 3. Parent 0 has nothing to split, so the loop starts
  // at 1.
  for (const auto& shell : shells) {
    for (int p = 1; p <= shell.maxParent; ++p)
      all.push_back({std::string("shell ") + shell.name + " " + std::to_string(p),
                     shell.table + kSilkShellOffset[p], p + 1, p >> 1});
  }
  return all;
}

TEST(SilkTables, EveryCdfRunsFromZeroTo65535WithoutFallingAndStartsInside) {
  for (const CdfCase& c : AllCdfs()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.cdf[0], 0);
    EXPECT_EQ(c.cdf[c.symbols], 65535);
    // Equal neighbours are allowed here because a table may contain symbols of zero width; the
    // tables that must rise strictly are checked separately in the next test.
    for (int s = 0; s < c.symbols; ++s) EXPECT_LE(c.cdf[s], c.cdf[s + 1]) << s;
    EXPECT_GE(c.start, 0);
    // A start equal to the symbol count is accepted too, as it still names the CDF's last entry.
    EXPECT_LT(c.start, c.symbols + 1);
  }
}

TEST(SilkTables, GeneratedTablesHoldTheirAnchorsAndShapes) {
  const uint16_t lag8[] = {0, 194, 395, 608, 841};
  const uint16_t lag16[] = {0, 106, 213, 321, 429};
  const uint16_t voiced10[] = {0, 2658, 4420, 6107};
  const uint16_t voiced10Stage1[17] = {0,     4977,  9542,  14106, 18671, 23041,
                                       27319, 31596, 35873, 39969, 43891, 47813,
                                       51652, 55490, 59009, 62307, 65535};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(kSilkPitchLagCdf8[i], lag8[i]);
    EXPECT_EQ(kSilkPitchLagCdf16[i], lag16[i]);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kSilkNlsfCodebooks10[0].cdf[0][i], voiced10[i]);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(kSilkNlsfCodebooks10[0].cdf[1][i], voiced10Stage1[i]);
  // The pitch-lag and NLSF stage CDFs rise strictly.
  for (int rate : {8, 12, 16, 24}) {
    const SilkPitchLagTable t = SilkPitchLagTableFor(rate);
    for (int s = 0; s < t.symbols; ++s) EXPECT_LT(t.cdf[s], t.cdf[s + 1]) << rate << " " << s;
  }
  // Rows follow the order of books below. The order-10 rows list six stages and leave the rest
  // zero, so a seventh stage in one of those books would be compared with 0 and fail.
  const int expectedVectors[4][10] = {{64, 16, 8, 8, 8, 16},
                                      {32, 8, 8, 8, 8, 8},
                                      {128, 16, 8, 8, 8, 8, 8, 8, 8, 16},
                                      {32, 8, 8, 8, 8, 8, 8, 8, 8, 8}};
  const SilkNlsfCodebook* books[4] = {&kSilkNlsfCodebooks10[0], &kSilkNlsfCodebooks10[1],
                                      &kSilkNlsfCodebooks16[0], &kSilkNlsfCodebooks16[1]};
  for (int b = 0; b < 4; ++b) {
    const SilkNlsfCodebook& book = *books[b];
    for (int s = 0; s < book.stages; ++s) {
      EXPECT_EQ(book.stage[s].vectors, expectedVectors[b][s]) << b << " " << s;
      for (int v = 0; v < book.stage[s].vectors; ++v) EXPECT_LT(book.cdf[s][v], book.cdf[s][v + 1]);
    }
    // Stage 0 holds absolute NLSFs: increasing within 0..32767.
    for (int v = 0; v < book.stage[0].vectors; ++v) {
      const int16_t* x = book.stage[0].values + v * book.order;
      // Only the lower end needs a check, since int16_t cannot hold more than 32767.
      EXPECT_GE(x[0], 0);
      for (int i = 1; i < book.order; ++i) EXPECT_GT(x[i], x[i - 1]) << b << " vector " << v;
    }
  }
  // Table F: the quoted rows, and every phase's six taps sum to 32744..32751.
  const int16_t firstRows[4][3] = {
      {-647, 1884, 30078}, {-625, 1736, 30044}, {-603, 1591, 30005}, {-581, 1448, 29963}};
  const int16_t lastRows[4][3] = {
      {97, -1003, 2820}, {89, -952, 2614}, {81, -901, 2409}, {73, -851, 2207}};
  // Rows 0 to 3 and 140 to 143 are mirror partners, so these anchors cover both halves of the
  // first four phases.
  for (int r = 0; r < 4; ++r) {
    for (int t = 0; t < 3; ++t) {
      EXPECT_EQ(kSilkFracInterpTable[3 * r + t], firstRows[r][t]);
      EXPECT_EQ(kSilkFracInterpTable[3 * (140 + r) + t], lastRows[r][t]);
    }
  }
  // Each row stores three of a phase's six taps, and the other three come from the mirrored row
  // 143 - p. For phase 0 that is -647 + 1884 + 30078 = 31315 from row 0 and 73 - 851 + 2207 = 1429
  // from row 143, together 32744, exactly the lower bound.
  for (int p = 0; p < 144; ++p) {
    int sum = 0;
    for (int t = 0; t < 3; ++t)
      sum += kSilkFracInterpTable[3 * p + t] + kSilkFracInterpTable[3 * (143 - p) + t];
    EXPECT_GE(sum, 32744) << p;
    EXPECT_LE(sum, 32751) << p;
  }
}

// The loudest unvoiced gain levels: entry 63 is the codec's 65521.
TEST(SilkTables, UnvoicedGainCdfEndsWithTheCodecsValues) {
  // These are the lower edges of the last two levels. With the closing 65535 they leave level 62 a
  // width of 16 and level 63 a width of 14, so both can still be coded.
  EXPECT_EQ(kSilkGainCdf[1][62], 65505);
  EXPECT_EQ(kSilkGainCdf[1][63], 65521);
}

// Random symbols of one table, encoded then decoded with its start index.
TEST(SilkRangeCoder, EveryCdfSurvivesARoundTripOfRandomSymbols) {
  Random r(7);
  for (const CdfCase& c : AllCdfs()) {
    SCOPED_TRACE(c.name);
    std::vector<int> symbols;
    for (int i = 0; i < 300; ++i) {
      const int s = r.Below(c.symbols);
      if (c.cdf[s + 1] > c.cdf[s]) symbols.push_back(s);  // zero-width symbols cannot be coded
    }
    SilkRangeCoderState enc{};
    SilkRangeEncoderStart(&enc);
    for (int s : symbols) SilkRangeEncodeSymbol(&enc, s, c.cdf);
    // The length has to come from this call and not from position, which leaves out what is still
    // held in base and range: the width test below codes a symbol and finds position still at 0.
    const int32_t bytes = SilkRangeCoderGetLength(&enc);
    SilkRangeEncoderWrapUp(&enc);
    ASSERT_EQ(enc.error, 0);
    SilkRangeCoderState dec{};
    SilkRangeDecoderInit(&dec, enc.buffer, static_cast<size_t>(bytes));
    for (size_t i = 0; i < symbols.size(); ++i)
      ASSERT_EQ(SilkRangeDecodeSymbol(&dec, c.cdf, c.start), symbols[i]) << i;
    // Decoding the right symbols is not enough: the decoder must also arrive at the encoder's byte
    // count, and the end check must accept what remains of the last byte.
    EXPECT_EQ(SilkRangeCoderGetLength(&dec), bytes);
    SilkRangeDecoderCheckEnd(&dec);
    EXPECT_EQ(dec.error, 0);
  }
}

// Renormalisation: a width of 2^24 or more writes nothing, below that one
// byte, below 2^16 two.
TEST(SilkRangeCoder, WritesBytesByTheWidthLeft) {
  const uint16_t half[] = {0, 32768, 65535};  // 0xFFFF * 32768 >= 2^24
  const uint16_t narrow[] = {0, 256, 65535};  // 0xFFFF * 256 just under 2^24
  const uint16_t tiny[] = {0, 1, 65535};      // 0xFFFF * 1 under 2^16
  const struct {
    const uint16_t* cdf;
    int bytes;
  } cases[] = {{half, 0}, {narrow, 1}, {tiny, 2}};
  for (const auto& c : cases) {
    SilkRangeCoderState enc{};
    SilkRangeEncoderStart(&enc);
    // Symbol 0 starts at cumulative value 0, so nothing is added to base and no carry can occur;
    // the byte count depends on the width alone.
    SilkRangeEncodeSymbol(&enc, 0, c.cdf);
    EXPECT_EQ(enc.position, c.bytes);
  }
}

// A carry out of base ripples through 0xFF bytes into the byte before them.
TEST(SilkRangeCoder, CarryRipplesThroughFfBytes) {
  SilkRangeCoderState enc{};
  SilkRangeEncoderStart(&enc);
  enc.buffer[0] = 0x12;
  enc.buffer[1] = 0xFF;
  enc.buffer[2] = 0xFF;
  enc.position = 3;
  // Adding 0xFFFF * 32768 = 0x7FFF8000 to this base passes 2^32. The written bytes then take the
  // carry as one number, 0x12FFFF + 1 = 0x130000. The width left, 0xFFFF * 32767, is above 2^24,
  // so no new byte is written after them.
  enc.base = 0xFFFFFF00u;
  enc.range = 0xFFFF;
  const uint16_t top[] = {0, 32768, 65535};
  SilkRangeEncodeSymbol(&enc, 1, top);  // base + range * 32768 overflows
  EXPECT_EQ(enc.buffer[0], 0x13);
  EXPECT_EQ(enc.buffer[1], 0x00);
  EXPECT_EQ(enc.buffer[2], 0x00);
}

// A carry with no byte written yet has nothing to step back into.
TEST(SilkRangeCoder, CarryBeforeAnyByteStaysInsideTheBuffer) {
  SilkRangeCoderState enc{};
  SilkRangeEncoderStart(&enc);
  // Base is forced close to its top while position is still 0, so the addition overflows with no
  // earlier byte to raise. The test asks only that this is not reported as an error.
  enc.base = 0xFFFFFFF0u;
  const uint16_t top[] = {0, 32768, 65535};
  SilkRangeEncodeSymbol(&enc, 1, top);
  EXPECT_EQ(enc.error, 0);
}

TEST(SilkRangeCoder, PayloadLimitAndZerosPastTheEnd) {
  // One byte more than the limit, so that both the largest accepted size and the first refused one
  // point at real memory.
  std::vector<uint8_t> payload(1025, 0xA5);
  SilkRangeCoderState dec{};
  SilkRangeDecoderInit(&dec, payload.data(), 1024);
  EXPECT_EQ(dec.error, 0);
  SilkRangeDecoderInit(&dec, payload.data(), 1025);
  EXPECT_EQ(dec.error, kSilkRangePayloadTooLarge);
  // A two-byte payload: its bytes, then zeros, whatever the buffer held.
  SilkRangeCoderState shortDec{};
  // The filler makes leftovers visible: if the bytes past the payload were not cleared, base would
  // start as 0x8142EEEE instead of 0x81420000.
  std::fill(std::begin(shortDec.buffer), std::end(shortDec.buffer), 0xEE);
  const uint8_t two[] = {0x81, 0x42};
  SilkRangeDecoderInit(&shortDec, two, 2);
  EXPECT_EQ(shortDec.base, 0x81420000u);
  const uint16_t flat[] = {0, 16384, 32768, 49152, 65535};
  // Each of the four nearly equal symbols takes about two bits, so 40 of them need some 80 bits
  // from a payload of 16.
  for (int i = 0; i < 40; ++i) SilkRangeDecodeSymbol(&shortDec, flat, 2);
  EXPECT_EQ(shortDec.position, 2);  // running past the end raises no error by itself
}

// Frames of random elements written as one packet read back the same, in
// every rate and with one to five frames.
TEST(SilkSyntax, FramesOfRandomElementsSurviveARoundTrip) {
  for (int rateIndex = 0; rateIndex < 4; ++rateIndex) {
    for (int frameCount = 1; frameCount <= 5; ++frameCount) {
      SCOPED_TRACE(testing::Message()
                   << "rate index " << rateIndex << ", " << frameCount << " frames");
      // The seed is different for each rate and frame count, and so is the content, yet every run
      // repeats it.
      Random r(static_cast<uint32_t>(100 * rateIndex + frameCount));
      std::vector<silk_test::FrameContent> frames;
      for (int i = 0; i < frameCount; ++i)
        frames.push_back(silk_test::RandomFrame(r, rateIndex, i == 0));
      const std::vector<uint8_t> packet = silk_test::BuildPacket(frames);
      ASSERT_FALSE(packet.empty());
      SilkRangeCoderState rc{};
      SilkRangeDecoderInit(&rc, packet.data(), packet.size());
      // The rate index is read once, ahead of the first frame. The frames cannot be decoded
      // without it, since their tables and pulse counts depend on the rate.
      ASSERT_EQ(SilkDecodeRateIndex(&rc), rateIndex);
      const int rateKhz = SilkRateKhz(rateIndex);
      int32_t prevType = 0;
      for (int i = 0; i < frameCount; ++i) {
        const SilkFrameIndices& want = frames[static_cast<size_t>(i)].indices;
        // Starts from zero because the whole struct is compared below, including elements that a
        // given frame type may leave unread.
        SilkFrameIndices got{};
        std::vector<int32_t> pulses(static_cast<size_t>(20 * rateKhz));
        SilkDecodeFrameIndices(&rc, &got, pulses.data(), i == 0, prevType, rateKhz);
        // The type symbol is passed on to the next frame's decoding, so the frames must be read in
        // packet order; one wrong type would upset those after it.
        prevType = got.typeSymbol;
        // The packet carries the rate outside the frames, so it is copied from the expected
        // indices to keep it from failing the comparison.
        got.rateIndex = want.rateIndex;
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "frame " << i;
        for (size_t k = 0; k < pulses.size(); ++k)
          ASSERT_EQ(pulses[k], frames[static_cast<size_t>(i)].pulses[k]) << k;
      }
      ASSERT_EQ(rc.error, 0);
      // Checks that the last frame ends where the packet does, with no bytes left over or
      // borrowed.
      EXPECT_EQ(SilkRangeCoderGetLength(&rc), static_cast<int32_t>(packet.size()));
      SilkRangeDecoderCheckEnd(&rc);
      EXPECT_EQ(rc.error, 0);
    }
  }
}

// Pulse magnitudes around the shell code's limits: LSB layers as needed.
TEST(SilkPulses, MagnitudesAtTheShellLimitsSurviveARoundTrip) {
  struct Case {
    const char* name;
    std::vector<int8_t> block;
  };
  // The shell tables stop at 6 for a pair, 8 for four, 12 for eight and 18 for a block. So 6 alone
  // just fits, while 7 alone and the pair 3 + 4 do not. A lone 18 suits the block total but not
  // its pair, and takes two halvings, 18 to 9 to 4, to get under 6. The last case reaches both
  // ends of int8_t, where -128 has a magnitude that int8_t itself cannot hold.
  const std::vector<Case> cases = {
      {"silent", std::vector<int8_t>(16, 0)},
      {"6 alone", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"7 alone", {-7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"18 alone", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 18}},
      {"pair of 7", {3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"loudest",
       {127, -127, 127, -127, 127, -127, 127, -127, 127, -127, 127, -127, 127, -127, 127, -128}},
  };
  for (const Case& c : cases) {
    // The two bits of type become the two selector arguments, so every case runs under all four
    // combinations, and encoder and decoder must be given the same pair.
    for (int type = 0; type < 4; ++type) {
      std::vector<int8_t> pulses(160, 0);
      // Sample 32 opens the third block of 16, so silent blocks lie on both sides and a block
      // decoded in the wrong place shows up as well as a wrong value.
      std::copy(c.block.begin(), c.block.end(), pulses.begin() + 32);
      SilkRangeCoderState enc{};
      SilkRangeEncoderStart(&enc);
      SilkEncodePulses(&enc, type >> 1, type & 1, pulses.data(), 160);
      const int32_t bytes = SilkRangeCoderGetLength(&enc);
      SilkRangeEncoderWrapUp(&enc);
      SilkRangeCoderState dec{};
      SilkRangeDecoderInit(&dec, enc.buffer, static_cast<size_t>(bytes));
      std::vector<int32_t> out(160);
      SilkDecodePulses(&dec, type >> 1, type & 1, out.data(), 160);
      EXPECT_EQ(dec.error, 0) << c.name;
      for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], pulses[i]) << c.name << " sample " << i;
    }
  }
}

// A stream of escapes beyond what a pulse can hold is a damaged frame, and
// the decoder stops reading it.
TEST(SilkPulses, EndlessEscapesAreARangeError) {
  SilkRangeCoderState enc{};
  SilkRangeEncoderStart(&enc);
  // The stream is written by hand in the order the decoder reads it: the rate level first, then
  // the first block's count from the row of that level. Counts 0 to 18 are real block totals, and
  // 19, the last symbol, is the escape.
  SilkRangeEncodeSymbol(&enc, 0, kSilkRateLevelCdf[0]);
  SilkRangeEncodeSymbol(&enc, 19, kSilkBlockCountCdf[0]);
  // After an escape the count is read again from row 9, and here it is 19 every time. Forty
  // repeats are far more than the bits of an 8-bit pulse, so a decoder without a limit would go on
  // reading them.
  for (int i = 0; i < 40; ++i) SilkRangeEncodeSymbol(&enc, 19, kSilkBlockCountCdf[9]);
  const int32_t bytes = SilkRangeCoderGetLength(&enc);
  SilkRangeEncoderWrapUp(&enc);
  SilkRangeCoderState dec{};
  SilkRangeDecoderInit(&dec, enc.buffer, static_cast<size_t>(bytes));
  std::vector<int32_t> out(160);
  SilkDecodePulses(&dec, 0, 0, out.data(), 160);
  EXPECT_EQ(dec.error, kSilkRangePulseLayers);
  // The output started at zero, so this shows that the damaged frame left no stray pulses behind.
  for (int32_t p : out) ASSERT_EQ(p, 0);
}

}  // namespace
