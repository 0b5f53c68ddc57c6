// The SILK decoder without an oracle: the packet interface (rates, frames of
// a payload, damaged and oversized payloads, refusals), the resampler for
// every rate pair, the NLSF and LPC conversions and the fixed-point
// primitives at their edges.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "silk.h"
#include "silk_decoder.h"
#include "silk_lpc.h"
#include "silk_math.h"
#include "silk_resampler.h"
#include "testing/silk_packet_builder.h"

namespace {

using Packet = std::vector<uint8_t>;

// Holds one decoder state and one control block that the calls in a test share, so pending frames
// and the count of lost frames carry over from call to call. Googletest builds a fresh fixture for
// each test, so nothing carries over between tests.
class SilkInterface : public ::testing::Test {
 protected:
  SilkInterface() : state_(SilkDecoderCreate()) {}
  ~SilkInterface() override { SilkDecoderDestroy(state_); }

  // Decodes one frame at rate; the status, with the samples in out.
  int Decode(const Packet& packet, int rate, std::vector<int16_t>* out, int room = 960) {
    // Only the output rate is set here; the rest of control_ keeps what earlier calls left in it.
    control_.outputRateHz = rate;
    out->assign(static_cast<size_t>(room), 0x5555);
    // Goes in as the room in samples and comes back as the number of samples delivered.
    int16_t count = static_cast<int16_t>(room);
    const int status =
        SilkDecode(state_, &control_, packet.data(), packet.size(), out->data(), &count);
    // Cutting out to the returned count lets the tests read its size as the decoder's answer: 320
    // after a 20 ms frame at 16 kHz, and empty after a refusal.
    out->resize(static_cast<size_t>(count));
    return status;
  }

  SilkDecoderState* state_;
  SilkDecControl control_{8000, 0, 1, 0, 0};
};

TEST_F(SilkInterface, FirstPayloadSetsTheInternalRateAndTheOutputRateSetsTheLength) {
  const struct {
    int rateIndex;
    int outputRate;
    int samples;
  } cases[] = {{0, 8000, 160}, {0, 16000, 320}, {1, 8000, 160}, {1, 16000, 320},
               {2, 8000, 160}, {2, 16000, 320}, {3, 8000, 160}, {3, 48000, 960}};
  for (const auto& c : cases) {
    // Without this the state would go on from the case before, and the payload would no longer be
    // the first one, which is what sets the internal rate.
    SilkInitDecoder(state_);
    std::vector<int16_t> out;
    EXPECT_EQ(Decode(silk_test::RandomPacket(9, c.rateIndex, 1), c.outputRate, &out), 0);
    EXPECT_EQ(state_->rateKhz, SilkRateKhz(c.rateIndex));
    EXPECT_EQ(out.size(), static_cast<size_t>(c.samples)) << c.rateIndex << " at " << c.outputRate;
    // A frame lasts 20 ms, a fiftieth of a second, whatever the internal rate: 48000 / 50 = 960,
    // which just fills the default room.
    EXPECT_EQ(control_.frameSamples, c.outputRate / 50);
  }
}

TEST_F(SilkInterface, FramesOfOnePayloadComeOneCallEach) {
  const Packet packet = silk_test::RandomPacket(3, 2, 3);
  std::vector<int16_t> out;
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(Decode(packet, 16000, &out), 0) << frame;
    EXPECT_EQ(out.size(), 320u);
    // Three frames give 1, 1, 0, so a caller can loop on the same payload until the flag drops.
    EXPECT_EQ(control_.moreFrames, frame < 2 ? 1 : 0) << frame;
  }
  EXPECT_EQ(control_.framesInPacket, 3);
  // While frames remain, the payload passed is not read.
  const Packet two = silk_test::RandomPacket(4, 2, 2);
  ASSERT_EQ(Decode(two, 16000, &out), 0);
  const Packet nothing;
  // An empty payload passes here because the second frame of the one before is still pending. With
  // nothing pending it counts as corrupt, as the next test shows.
  EXPECT_EQ(Decode(nothing, 16000, &out), 0);
  EXPECT_EQ(control_.framesInPacket, 2);
}

TEST_F(SilkInterface, DamagedPayloadsAreConcealedAndDecodingGoesOn) {
  std::vector<int16_t> out;
  // An intact frame first fixes the internal rate at 16 kHz, which the concealed frames must then
  // keep.
  ASSERT_EQ(Decode(silk_test::RandomPacket(5, 2, 1), 16000, &out), 0);
  Packet damaged = silk_test::RandomPacket(6, 2, 1);
  damaged.back() ^= 1;  // the closing padding
  EXPECT_EQ(Decode(damaged, 16000, &out), kSilkErrorPayloadCorrupt);
  // The error status still comes with a full frame of concealment, so a caller must not take a
  // non-zero status to mean that there is no output.
  EXPECT_EQ(out.size(), 320u);
  EXPECT_EQ(state_->lostFrames, 1);
  EXPECT_EQ(state_->rateKhz, 16);
  EXPECT_EQ(Decode(Packet(), 16000, &out), kSilkErrorPayloadCorrupt);  // empty
  EXPECT_EQ(state_->lostFrames, 2);
  EXPECT_EQ(Decode(silk_test::RandomPacket(7, 2, 1), 16000, &out), 0);
  // The count runs over consecutive losses, here 1 then 2, and one good frame clears it.
  EXPECT_EQ(state_->lostFrames, 0);
}

TEST_F(SilkInterface, PayloadLengthLimits) {
  std::vector<int16_t> out;
  Packet padded = silk_test::RandomPacket(8, 0, 1);
  padded.resize(1024, 0);  // trailing bytes after a last frame are not frames
  EXPECT_EQ(Decode(padded, 8000, &out), 0);
  EXPECT_EQ(control_.moreFrames, 0);
  // The same seed builds the same packet, so its size before padding can be subtracted to get the
  // bytes left over.
  EXPECT_EQ(state_->bytesRemaining,
            1024 - static_cast<int>(silk_test::RandomPacket(8, 0, 1).size()));
  // 1024 bytes were accepted; this makes 1025, one past the limit. The refusal still delivers a
  // frame of 8000 / 50 = 160 samples.
  padded.push_back(0);
  EXPECT_EQ(Decode(padded, 8000, &out), kSilkErrorPayloadTooLarge);
  EXPECT_EQ(out.size(), 160u);
}

TEST_F(SilkInterface, RefusedOutputRateOrRoomWritesNothing) {
  const Packet packet = silk_test::RandomPacket(10, 0, 1);
  std::vector<int16_t> out;
  EXPECT_EQ(Decode(packet, 7999, &out), kSilkErrorOutputRate);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Decode(packet, 48001, &out), kSilkErrorOutputRate);
  // The frame needs 16000 / 50 = 320 samples, so this room is one short.
  EXPECT_EQ(Decode(packet, 16000, &out, 319), kSilkErrorNoRoom);
  EXPECT_TRUE(out.empty());
}

// Which main filter each rate pair gets.
TEST(SilkResampler, ChoosesTheFilterOfTheRatePair) {
  const struct {
    int in;
    int out;
    SilkMainFilter filter;
    // For the decimating rows this is the top of out / in in lowest terms: 32000 to 12000 is 3/8
    // and gives 3, 48000 to 8000 is 1/6 and gives 1. The other filters leave it at 0.
    int phases;
    int doubleRate;
  } cases[] = {
      {16000, 8000, SilkMainFilter::kDecimating, 1, 0},
      {8000, 16000, SilkMainFilter::kUp2Sharp, 0, 0},
      {24000, 16000, SilkMainFilter::kDecimating, 2, 0},
      {12000, 8000, SilkMainFilter::kDecimating, 2, 0},
      {24000, 8000, SilkMainFilter::kDecimating, 1, 0},
      {8000, 12000, SilkMainFilter::kInterpolating, 0, 1},
      {44100, 16000, SilkMainFilter::kInterpolating, 0, 0},
      {48000, 8000, SilkMainFilter::kDecimating, 1, 1},
      {16000, 12000, SilkMainFilter::kDecimating, 3, 0},
      {32000, 12000, SilkMainFilter::kDecimating, 3, 0},
      {16000, 16000, SilkMainFilter::kCopy, 0, 0},
      {12000, 11025, SilkMainFilter::kInterpolating, 0, 1},
  };
  for (const auto& c : cases) {
    SilkResamplerState s;
    ASSERT_EQ(SilkResamplerInit(&s, c.in, c.out), 0);
    EXPECT_EQ(s.mainFilter, c.filter) << c.in << " -> " << c.out;
    EXPECT_EQ(s.firPhases, c.phases) << c.in << " -> " << c.out;
    EXPECT_EQ(s.doubleRate, c.doubleRate) << c.in << " -> " << c.out;
  }
}

// The start index must lie below the size, or the mean divides by zero.
double Rms(const std::vector<int16_t>& x, size_t from) {
  double sum = 0;
  for (size_t i = from; i < x.size(); ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(x.size() - from));
}

// Every pair of rates: 10 ms blocks give exactly their share of output, and
// a 440 Hz tone keeps its level.
TEST(SilkResampler, EveryRatePairKeepsLengthAndLevel) {
  const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 96000, 192000};
  for (int in : rates) {
    for (int out : rates) {
      SCOPED_TRACE(testing::Message() << in << " -> " << out);
      SilkResamplerState s;
      ASSERT_EQ(SilkResamplerInit(&s, in, out), 0);
      // Integer division drops the fraction, so 11025 Hz works in blocks of 110 samples.
      std::vector<int16_t> tone(static_cast<size_t>(in / 100));
      std::vector<int16_t> result;
      for (int block = 0; block < 20; ++block) {
        // The phase counts samples across blocks, so the tone has no jump at a block edge that
        // would disturb the level.
        for (size_t i = 0; i < tone.size(); ++i)
          tone[i] = static_cast<int16_t>(
              10000 * std::sin(2 * M_PI * 440.0 * double(block * tone.size() + i) / in));
        std::vector<int16_t> part(static_cast<size_t>(out / 100) + 8, 0);
        ASSERT_EQ(SilkResample(&s, part.data(), tone.data(), static_cast<int>(tone.size())), 0);
        part.resize(static_cast<size_t>(out / 100));
        result.insert(result.end(), part.begin(), part.end());
      }
      // Only the second half is measured, which leaves out the filters' start-up. A sine of
      // amplitude 10000 has an RMS of about 7071, so a level of 1 means unchanged.
      const double level = Rms(result, result.size() / 2) / (10000 / std::sqrt(2.0));
      EXPECT_GT(level, 0.85);
      EXPECT_LT(level, 1.15);
    }
  }
}

TEST(SilkResampler, RefusesRatesOutOfRangeAndAStateNeverSetUp) {
  SilkResamplerState s;
  EXPECT_EQ(SilkResamplerInit(&s, 7999, 8000), -1);
  int16_t in[80] = {};
  int16_t out[160];
  // A refused setup must leave a state that resampling refuses as well.
  EXPECT_EQ(SilkResample(&s, out, in, 80), -1);
  EXPECT_EQ(SilkResamplerInit(&s, 8000, 192001), -1);
  ASSERT_EQ(SilkResamplerInit(&s, 8000, 8000), 0);
  // The ramp climbs from -16000 to 16469 with no value repeated, so even a shift by one sample
  // would fail the copy check.
  for (int i = 0; i < 80; ++i) in[i] = static_cast<int16_t>(i * 411 - 16000);
  ASSERT_EQ(SilkResample(&s, out, in, 80), 0);
  for (int i = 0; i < 80; ++i) EXPECT_EQ(out[i], in[i]);
}

std::vector<int32_t> DecodedNlsf(uint32_t seed, int rateKhz, int signalType) {
  silk_test::Random r(seed);
  const SilkNlsfCodebook& book = SilkNlsfCodebookFor(rateKhz, signalType);
  std::vector<int32_t> nlsf(static_cast<size_t>(book.order), 0);
  for (int s = 0; s < book.stages; ++s) {
    // The vectors of a stage lie end to end, each with order values, so the picked index is scaled
    // by the order.
    const int16_t* v = book.stage[s].values + r.Below(book.stage[s].vectors) * book.order;
    for (int i = 0; i < book.order; ++i) nlsf[static_cast<size_t>(i)] += v[i];
  }
  // Sums of randomly picked vectors can come out too close together or out of order, and the
  // conversions need ordered, spaced values.
  SilkNlsfEnforceSpacing(nlsf.data(), book.minSpacingQ15, book.order);
  return nlsf;
}

TEST(SilkLpc, EvenlySpacedNlsfsGiveAFlatFilter) {
  for (int order : {10, 16}) {
    std::vector<int32_t> nlsf(static_cast<size_t>(order));
    // For order 10 the values run from 2978 to 29789 in steps of about 32768 / 11. Even spacing
    // stands for a filter whose coefficients are all zero.
    for (int k = 0; k < order; ++k) nlsf[static_cast<size_t>(k)] = (k + 1) * 32768 / (order + 1);
    int16_t a[16];
    SilkNlsfToStableLpc(nlsf.data(), a, order);
    for (int k = 0; k < order; ++k)
      EXPECT_LE(std::abs(a[k]), 8) << order << " " << k;  // 0.002: the grid's rounding
  }
}

TEST(SilkLpc, CloseNlsfsMoveApartAroundTheirCentre) {
  const int32_t spacing[11] = {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
  int32_t nlsf[10] = {2000, 5000, 8000, 11000, 15000, 15010, 20000, 24000, 28000, 31000};
  SilkNlsfEnforceSpacing(nlsf, spacing, 10);
  // The centre of 15000 and 15010 is 15005; half the spacing of 100 to each side gives 14955 and
  // 15055. The neighbour at 11000 is already far enough away and stays.
  EXPECT_EQ(nlsf[4], 14955);
  EXPECT_EQ(nlsf[5], 15055);
  EXPECT_EQ(nlsf[3], 11000);
}

// NLSF -> stable LPC -> NLSF lands near where it started, and decoded
// NLSFs always give a stable filter.
TEST(SilkLpc, RootSearchInvertsTheConversion) {
  for (int rateKhz : {8, 16}) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      // The low bit of the seed switches the signal type, so both codebooks of each rate are used.
      const std::vector<int32_t> nlsf = DecodedNlsf(seed, rateKhz, seed & 1);
      const int order = static_cast<int>(nlsf.size());
      int16_t a[16];
      SilkNlsfToStableLpc(nlsf.data(), a, order);
      int32_t invGain = 0;
      ASSERT_TRUE(SilkLpcIsStable(a, order, &invGain));
      int32_t aQ16[16];
      // The stable filter is in Q12 and the root search takes Q16, hence the factor of 16.
      for (int k = 0; k < order; ++k) aQ16[k] = a[k] * 16;
      int32_t back[16];
      SilkLpcToNlsf(back, aQ16, order);
      for (int k = 0; k < order; ++k)
        EXPECT_NEAR(back[k], nlsf[static_cast<size_t>(k)], 96) << seed << " " << k;
    }
  }
}

TEST(SilkLpc, FilterTooCloseToTheUnitCircleEndsEvenlySpaced) {
  // These are 2 and -1 in Q16. As a predictor they give 1 - 2z^-1 + z^-2, a double root at z = 1,
  // right on the unit circle.
  int32_t aQ16[10] = {65536 * 2, -65536, 0, 0, 0, 0, 0, 0, 0, 0};
  int32_t nlsf[10];
  SilkLpcToNlsf(nlsf, aQ16, 10);
  for (int k = 1; k < 10; ++k) EXPECT_GT(nlsf[k], nlsf[k - 1]);
}

TEST(SilkMath, PrimitivesAtTheirEdges) {
  EXPECT_EQ(SilkLeadingZeros32(0), 32);
  EXPECT_EQ(SilkLeadingZeros32(1), 31);
  EXPECT_EQ(SilkLeadingZeros32(0x80000000u), 0);
  // The exact quotient is 65536; the approximation lands one below, and so does the reciprocal on
  // the next line.
  EXPECT_EQ(SilkDivideToQ(1, 1, 16), 65535);
  EXPECT_EQ(SilkReciprocalToQ(65536, 32), 65535);
  EXPECT_NEAR(SilkSquareRoot(1 << 24), 4096, 16);
  EXPECT_EQ(SilkSquareRoot(0), 0);
  EXPECT_EQ(SilkSquareRoot(-5), 0);
  EXPECT_EQ(SilkExp2Approx(-1), 0);
  // The argument counts in 128ths of an octave, so 1280 means 2^10.
  EXPECT_EQ(SilkExp2Approx(128 * 10), 1024);
  EXPECT_EQ(SilkMulShr16(-65536, 3), -3);
  // The product is 2^32, which overflows 32 bits before the shift brings it back to 65536.
  EXPECT_EQ(SilkMul32Shr16(65536, 65536), 65536);
  int16_t a[4] = {1000, -2000, 3000, -4000};
  // 65536 is 1.0 in Q16, a factor that must leave the coefficients exactly as they were.
  SilkBandwidthExpand(a, 4, 65536);
  EXPECT_EQ(a[0], 1000);
  EXPECT_EQ(a[3], -4000);
}

TEST(SilkMath, EnergyWithShiftFitsThirtyBits) {
  const struct {
    int length;
    int16_t value;
  } cases[] = {{480, 32767}, {480, -32768}, {1, 32767}, {7, 1000}, {0, 0}};
  for (const auto& c : cases) {
    std::vector<int16_t> x(static_cast<size_t>(c.length), c.value);
    int32_t energy = 0;
    int shift = 0;
    SilkEnergyWithShift(x.data(), c.length, &energy, &shift);
    // The two top bits must be clear, so the energy is never negative and stays below 2^30. For
    // 480 samples of -32768 the sum is 480 * 2^30, which takes a shift of at least 9.
    EXPECT_EQ(static_cast<uint32_t>(energy) & 0xC0000000u, 0u) << c.length;
    const double exact = double(c.length) * c.value * c.value;
    // Scaling back by the shift must come within 1 % of the true sum; the added 1 allows for
    // rounding when the sum is tiny or zero.
    EXPECT_NEAR(std::ldexp(double(energy), shift), exact, exact * 0.01 + 1) << c.length;
  }
  // Pairs go by index, wherever the samples start.
  std::vector<int16_t> buffer(9, 30000);
  int32_t e1 = 0, e2 = 0;
  int s1 = 0, s2 = 0;
  SilkEnergyWithShift(buffer.data(), 8, &e1, &s1);
  // Starting one sample later changes the alignment but not the values, so energy and shift must
  // both match. The ninth sample keeps this read inside the buffer.
  SilkEnergyWithShift(buffer.data() + 1, 8, &e2, &s2);
  EXPECT_EQ(e1, e2);
  EXPECT_EQ(s1, s2);
}

}  // namespace
