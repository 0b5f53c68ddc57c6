// iLBC where exactness exists: the constant tables, the payload's bit
// layout, the excitation the encoder builds against the one the decoder
// rebuilds from the payload, deterministic encoding, the frames that must
// be concealed, and the safe edges of the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ilbc_codec.h"
#include "ilbc_private.h"
#include "ilbc_tables.h"
#include "testing/codec_test_signals.h"

namespace {

using codec_test::Samples;
using Payload = std::vector<uint8_t>;

Samples Speech() { return codec_test::ReadPcm(ILBC_TEST_SPEECH, ILBC_FRAME_SAMPLES); }

// ---- Tables ----------------------------------------------------------------------

struct TableCase {
  const char* name;
  const float* values;
  size_t count;
  float first, last;
  double sum;  // the values added in index order in a double
};

TEST(IlbcTables, GeneratedTablesHoldTheStandardsValues) {
  const TableCase cases[] = {
      {"IlbcLpcAsymWindow", IlbcLpcAsymWindow, 240, 0.000061f, 0.078461f, 123.47592191933654},
      {"IlbcLsfCodebook", IlbcLsfCodebook, 1088, 0.155396f, IlbcLsfCodebook[1087],
       1763.8537624627352},
      {"IlbcStateScales", IlbcStateScales, 64, 1.000085f, 4.101764f, 163.93413233757019},
      {"IlbcGainLevels5", IlbcGainLevels5, 32, 0.037476f, 1.200012f, 19.799987968057394},
      {"IlbcGainLevels4", IlbcGainLevels4, 16, -1.049988f, 1.200012f, 1.2000119686126709},
      {"IlbcInputHpCoefs", IlbcInputHpCoefs, 6, 0.92727436f, 0.9114024f, 0.0055105090141296387},
      {"IlbcOutputHpCoefs", IlbcOutputHpCoefs, 6, 0.9398058f, 0.935892f, 0.0028467178344726562},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    double sum = 0;
    for (size_t i = 0; i < c.count; ++i) sum += c.values[i];
    EXPECT_EQ(sum, c.sum);
    EXPECT_EQ(c.values[0], c.first);
    EXPECT_EQ(c.values[c.count - 1], c.last);
  }
  EXPECT_EQ(IlbcLsfCodebook[1], 0.273193f);
  EXPECT_EQ(IlbcLsfCodebook[2], 0.451172f);
  // The scalar quantiser relies on the scales rising.
  EXPECT_TRUE(std::is_sorted(IlbcStateScales, IlbcStateScales + 64, std::less_equal<float>()));
}

// ---- Payload format --------------------------------------------------------------

// Every parameter, with its width and a way to reach it in the index record.
struct Field {
  const char* name;
  int bits;
  int& (*at)(IlbcFrameIndices&);
};

const Field kFields[] = {
    {"LSF 1", 6, [](IlbcFrameIndices& x) -> int& { return x.lsf[0]; }},
    {"LSF 2", 7, [](IlbcFrameIndices& x) -> int& { return x.lsf[1]; }},
    {"LSF 3", 7, [](IlbcFrameIndices& x) -> int& { return x.lsf[2]; }},
    {"position", 2, [](IlbcFrameIndices& x) -> int& { return x.position; }},
    {"side", 1, [](IlbcFrameIndices& x) -> int& { return x.side; }},
    {"scale", 6, [](IlbcFrameIndices& x) -> int& { return x.scale; }},
    {"first sample", 3, [](IlbcFrameIndices& x) -> int& { return x.samples[0]; }},
    {"last sample", 3, [](IlbcFrameIndices& x) -> int& { return x.samples[56]; }},
    {"extension index 1", 7, [](IlbcFrameIndices& x) -> int& { return x.extensionCb[0]; }},
    {"extension index 2", 7, [](IlbcFrameIndices& x) -> int& { return x.extensionCb[1]; }},
    {"extension index 3", 7, [](IlbcFrameIndices& x) -> int& { return x.extensionCb[2]; }},
    {"extension gain 1", 5, [](IlbcFrameIndices& x) -> int& { return x.extensionGain[0]; }},
    {"extension gain 2", 4, [](IlbcFrameIndices& x) -> int& { return x.extensionGain[1]; }},
    {"extension gain 3", 3, [](IlbcFrameIndices& x) -> int& { return x.extensionGain[2]; }},
    {"sub-block 1 index 1", 8, [](IlbcFrameIndices& x) -> int& { return x.subblockCb[0][0]; }},
    {"sub-block 1 index 2", 7, [](IlbcFrameIndices& x) -> int& { return x.subblockCb[0][1]; }},
    {"sub-block 1 index 3", 7, [](IlbcFrameIndices& x) -> int& { return x.subblockCb[0][2]; }},
    {"sub-block 2 index 1", 8, [](IlbcFrameIndices& x) -> int& { return x.subblockCb[1][0]; }},
    {"sub-block 2 index 2", 8, [](IlbcFrameIndices& x) -> int& { return x.subblockCb[1][1]; }},
    {"sub-block 2 index 3", 8, [](IlbcFrameIndices& x) -> int& { return x.subblockCb[1][2]; }},
    {"sub-block 1 gain 1", 5, [](IlbcFrameIndices& x) -> int& { return x.subblockGain[0][0]; }},
    {"sub-block 1 gain 2", 4, [](IlbcFrameIndices& x) -> int& { return x.subblockGain[0][1]; }},
    {"sub-block 1 gain 3", 3, [](IlbcFrameIndices& x) -> int& { return x.subblockGain[0][2]; }},
    {"sub-block 2 gain 1", 5, [](IlbcFrameIndices& x) -> int& { return x.subblockGain[1][0]; }},
    {"sub-block 2 gain 2", 4, [](IlbcFrameIndices& x) -> int& { return x.subblockGain[1][1]; }},
    {"sub-block 2 gain 3", 3, [](IlbcFrameIndices& x) -> int& { return x.subblockGain[1][2]; }},
};

std::set<int> SetBits(const uint8_t payload[ILBC_PAYLOAD_BYTES]) {
  std::set<int> bits;
  for (int b = 0; b < 8 * ILBC_PAYLOAD_BYTES; ++b)
    if (payload[b / 8] & (0x80 >> (b % 8))) bits.insert(b);
  return bits;
}

// Each value of each field, alone in an otherwise zero frame and then
// among random neighbours, comes back unchanged; a lone field sets only as
// many bits as its value has, and the last bit stays clear.
TEST(IlbcPayload, EveryIndexRoundTripsThroughPackAndUnpack) {
  uint32_t seed = 5;
  for (const Field& field : kFields) {
    SCOPED_TRACE(field.name);
    for (int value = 0; value < (1 << field.bits); ++value) {
      IlbcFrameIndices x{}, random{}, back{};
      field.at(x) = value;
      uint8_t payload[ILBC_PAYLOAD_BYTES];
      IlbcPackFrame(x, payload);
      EXPECT_EQ(SetBits(payload).size(), static_cast<size_t>(__builtin_popcount(value)));
      IlbcUnpackFrame(payload, &back);
      ASSERT_EQ(field.at(back), value);

      for (const Field& other : kFields)
        other.at(random) = static_cast<int>(codec_test::NextRandom(seed) % (1u << other.bits));
      for (int& s : random.samples) s = static_cast<int>(codec_test::NextRandom(seed) % 8);
      field.at(random) = value;
      IlbcPackFrame(random, payload);
      EXPECT_EQ(payload[ILBC_PAYLOAD_BYTES - 1] & 1, 0);
      IlbcUnpackFrame(payload, &back);
      ASSERT_EQ(std::memcmp(&back, &random, sizeof back), 0) << "value " << value;
    }
  }
}

// A value is split over the three protection classes, its top bits first.
TEST(IlbcPayload, ClassSharesLandAtTheirBitPositions) {
  struct Case {
    const char* name;
    int (*set)(IlbcFrameIndices&);
    std::set<int> bits;
  };
  const Case cases[] = {
      // 1001: 1 in class 1 (bit 37), 0 in class 2 (bit 105), 01 in class 3 (bits 244, 245).
      {"extension gain 2 = 9",
       [](IlbcFrameIndices& x) { return x.extensionGain[1] = 9; },
       {37, 245}},
      {"LSF 1 = 63", [](IlbcFrameIndices& x) { return x.lsf[0] = 63; }, {0, 1, 2, 3, 4, 5}},
      {"position = 2", [](IlbcFrameIndices& x) { return x.position = 2; }, {20}},
      // Class 2 holds each sample's top bit, class 3 its two low bits.
      {"sample 0 = 7", [](IlbcFrameIndices& x) { return x.samples[0] = 7; }, {48, 112, 113}},
      {"sub-block 2 gain 3 = 5",
       [](IlbcFrameIndices& x) { return x.subblockGain[1][2] = 5; },
       {300, 302}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IlbcFrameIndices x{};
    c.set(x);
    uint8_t payload[ILBC_PAYLOAD_BYTES];
    IlbcPackFrame(x, payload);
    EXPECT_EQ(SetBits(payload), c.bits);
  }
}

TEST(IlbcPayload, FirstSubblockLaterStagesTravelCompacted) {
  const struct {
    int index, packed;
  } cases[] = {{236, 108}, {255, 127}, {120, 56}, {108, 44},
               {171, 107}, {40, 40},   {0, 0},    {43, 43}};
  for (const auto& c : cases) {
    EXPECT_EQ(IlbcIndexCompact(c.index), c.packed) << c.index;
    EXPECT_EQ(IlbcIndexExpand(c.packed), c.index) << c.index;
  }
}

// ---- Primitives ------------------------------------------------------------------

TEST(IlbcFilters, ImpulseResponsesAndUntouchedHistory) {
  float memory[4] = {};
  float impulse[3] = {1, 0, 0}, out[3];
  IlbcHighpassInput(impulse, 3, out, memory);
  EXPECT_EQ(out[0], IlbcInputHpCoefs[0]);

  // The pole filter reads the ten samples before its buffer, never writes them.
  float signal[ILBC_ORDER + 20];
  for (int i = 0; i < ILBC_ORDER + 20; ++i) signal[i] = static_cast<float>(i % 7) - 3.0f;
  const std::vector<float> before(signal, signal + ILBC_ORDER);
  const float poly[ILBC_POLY] = {1, -0.9f, 0.2f, 0, 0, 0, 0, 0, 0, 0, 0.01f};
  IlbcPoleFilter(signal + ILBC_ORDER, 20, poly);
  EXPECT_EQ(std::vector<float>(signal, signal + ILBC_ORDER), before);

  const float target[3] = {1, 2, 3}, opposite[3] = {-3, -2, -1}, orthogonal[3] = {1, 1, -1};
  EXPECT_EQ(IlbcCorrCoef(3, target, opposite), 0.0f);
  EXPECT_EQ(IlbcCorrCoef(3, target, orthogonal), 0.0f);
  EXPECT_FLOAT_EQ(IlbcCorrCoef(3, target, target), 14.0f);
}

TEST(IlbcLsf, StabilisationKeepsOrderSpacingAndRange) {
  float lsf[ILBC_ORDER] = {0.005f, 0.3f, 0.2f, 0.9f, 1.2f, 1.5f, 1.8f, 2.1f, 2.5f, 3.0f};
  IlbcLsfStabilize(lsf);
  EXPECT_EQ(lsf[0], 0.01f);
  for (int k = 0; k + 1 < ILBC_ORDER; ++k) EXPECT_GT(lsf[k + 1], lsf[k]) << k;

  // A zero frame gives the flat polynomial, whose LSF come out ascending.
  float r[ILBC_POLY] = {}, a[ILBC_POLY], roots[ILBC_ORDER];
  IlbcLevinsonDurbin(r, a);
  EXPECT_EQ(std::vector<float>(a, a + ILBC_POLY),
            std::vector<float>({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  IlbcLpcToLsf(a, roots);
  EXPECT_TRUE(std::is_sorted(roots, roots + ILBC_ORDER));
  EXPECT_GT(roots[0], 0.0f);
  EXPECT_LT(roots[ILBC_ORDER - 1], 3.1416f);
}

// Nearest level, the lower one at an exact midpoint; ends clamp.
TEST(IlbcStartState, ScalarQuantiserPicksTheNearestLevel) {
  const struct {
    float x;
    int index;
  } cases[] = {
      {-10.0f, 0},    {-3.719849f, 0}, {(-3.719849f + -2.17749f) / 2.0f, 0}, {-2.9f, 1},
      {0.0f, 3},      {0.444214f, 4},  {(0.444214f + 1.329712f) / 2.0f, 4},  {1.0f, 5},
      {3.983887f, 7}, {99.0f, 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IlbcScalarQuantize(IlbcStateLevels, 8, c.x), c.index) << c.x;
  float silent[ILBC_FRAME_SAMPLES] = {};
  EXPECT_EQ(IlbcStateLocate(silent), 1);
  EXPECT_EQ(IlbcStateSide(silent, 1), 0);
}

TEST(IlbcCodebook, VectorsByIndexAndGainFloor) {
  float memory[ILBC_CB_MEMORY], vec[ILBC_SUBFRAME];
  for (int i = 0; i < ILBC_CB_MEMORY; ++i) memory[i] = static_cast<float>(i);
  IlbcCodebookVector(vec, memory, 107, ILBC_CB_MEMORY, ILBC_SUBFRAME);  // the oldest 40 samples
  for (int j = 0; j < ILBC_SUBFRAME; ++j) EXPECT_EQ(vec[j], static_cast<float>(j));
  // Augmented, lag 20: the last 20 samples, then again with the first
  // five of the repeat cross-faded from the samples 40 before the end.
  IlbcCodebookVector(vec, memory, 108, ILBC_CB_MEMORY, ILBC_SUBFRAME);
  for (int j = 0; j < 15; ++j) EXPECT_EQ(vec[j], 127.0f + j) << j;
  for (int j = 20; j < ILBC_SUBFRAME; ++j) EXPECT_EQ(vec[j], 107.0f + j) << j;

  EXPECT_EQ(IlbcGainDequantize(0, IlbcGainDequantize(0, 1.0f, IlbcGainLevels5), IlbcGainLevels4),
            0.1f * -1.049988f);
}

// ---- Encoder ---------------------------------------------------------------------

TEST(IlbcEncoder, SilenceFromAFreshEncoderHasTheKnownStartState) {
  IlbcEncoderState* state = IlbcEncoderCreate();
  const float silence[ILBC_FRAME_SAMPLES] = {};
  uint8_t payload[ILBC_PAYLOAD_BYTES];
  IlbcEncodeFrame(state, silence, payload);
  IlbcEncoderDestroy(state);
  IlbcFrameIndices x;
  IlbcUnpackFrame(payload, &x);
  EXPECT_EQ(x.position, 1);
  EXPECT_EQ(x.side, 0);
  EXPECT_EQ(x.scale, 0);
  EXPECT_EQ(x.samples[0], 3);
  EXPECT_EQ(x.emptyFlag, 0);
}

// The decoder's rebuild from the payload is the encoder's own excitation,
// bit for bit, on every signal; and two encoders agree byte for byte.
TEST(IlbcEncoder, DecoderRebuildsTheEncodersExcitationExactly) {
  for (const codec_test::Signal& signal : codec_test::Signals(Speech(), ILBC_FRAME_SAMPLES, 8000)) {
    SCOPED_TRACE(signal.name);
    IlbcEncoderState* encoder = IlbcEncoderCreate();
    IlbcEncoderState* twin = IlbcEncoderCreate();
    IlbcDecoderState* decoder = IlbcDecoderCreate();
    for (size_t at = 0; at < signal.pcm.size(); at += ILBC_FRAME_SAMPLES) {
      float samples[ILBC_FRAME_SAMPLES];
      std::copy_n(&signal.pcm[at], ILBC_FRAME_SAMPLES, samples);
      IlbcFrameIndices built;
      float encoded[ILBC_FRAME_SAMPLES];
      IlbcEncodeIndices(encoder, samples, &built, encoded);
      for (int s = 1; s < ILBC_STAGES; ++s)
        built.subblockCb[0][s] = IlbcIndexCompact(built.subblockCb[0][s]);
      uint8_t payload[ILBC_PAYLOAD_BYTES], twinPayload[ILBC_PAYLOAD_BYTES];
      IlbcPackFrame(built, payload);
      IlbcEncodeFrame(twin, samples, twinPayload);
      ASSERT_EQ(std::memcmp(payload, twinPayload, ILBC_PAYLOAD_BYTES), 0)
          << "frame " << at / ILBC_FRAME_SAMPLES;

      IlbcFrameIndices x;
      IlbcUnpackFrame(payload, &x);
      for (int s = 1; s < ILBC_STAGES; ++s)
        x.subblockCb[0][s] = IlbcIndexExpand(x.subblockCb[0][s]);
      float lsf[ILBC_ORDER], synthesis[ILBC_SUBFRAMES][ILBC_POLY], rebuilt[ILBC_FRAME_SAMPLES];
      IlbcLsfDequantize(x.lsf, lsf);
      IlbcLsfStabilize(lsf);
      IlbcDecoderInterpolateLsf(decoder, lsf, synthesis);
      IlbcBuildResidual(synthesis, &x, rebuilt, nullptr);
      ASSERT_EQ(std::memcmp(encoded, rebuilt, sizeof rebuilt), 0)
          << "frame " << at / ILBC_FRAME_SAMPLES;
    }
    IlbcEncoderDestroy(encoder);
    IlbcEncoderDestroy(twin);
    IlbcDecoderDestroy(decoder);
  }
}

// ---- Decoder ---------------------------------------------------------------------

Payload EncodedFrame(const Samples& pcm, size_t frame) {
  IlbcEncoderState* state = IlbcEncoderCreate();
  Payload payload(ILBC_PAYLOAD_BYTES);
  for (size_t f = 0; f <= frame; ++f) {
    float samples[ILBC_FRAME_SAMPLES];
    std::copy_n(&pcm[f * ILBC_FRAME_SAMPLES], ILBC_FRAME_SAMPLES, samples);
    IlbcEncodeFrame(state, samples, payload.data());
  }
  IlbcEncoderDestroy(state);
  return payload;
}

// Payloads that are no 20 ms frame, or that the sender marked empty, are
// concealed; the length is checked before any byte is read.
TEST(IlbcDecoder, InvalidPayloadsAreConcealed) {
  const Payload valid = EncodedFrame(Speech(), 12);
  Payload lastBit(valid), badPosition(valid), thirtyMs(valid);
  lastBit[ILBC_PAYLOAD_BYTES - 1] |= 1;
  badPosition[2] &= 0xF3;  // start position 0
  thirtyMs.resize(50, 0x5A);
  const struct {
    const char* name;
    Payload payload;
    int expected;
  } cases[] = {
      {"valid", valid, ILBC_DECODED},
      {"38 zero bytes", Payload(ILBC_PAYLOAD_BYTES, 0), ILBC_CONCEALED},
      {"last bit set", lastBit, ILBC_CONCEALED},
      {"start position 0", badPosition, ILBC_CONCEALED},
      {"a 30 ms frame of 50 bytes", thirtyMs, ILBC_CONCEALED},
      {"one byte short", Payload(valid.begin(), valid.end() - 1), ILBC_CONCEALED},
      {"empty", Payload(), ILBC_CONCEALED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IlbcDecoderState* state = IlbcDecoderCreate();
    float out[ILBC_FRAME_SAMPLES];
    Payload exact(c.payload);  // exactly its length: a read past it is a sanitizer report
    EXPECT_EQ(IlbcDecodeFrame(state, out, exact.empty() ? nullptr : exact.data(), exact.size()),
              c.expected);
    EXPECT_EQ(state->lossRun, c.expected == ILBC_CONCEALED ? 1 : 0);
    IlbcDecoderDestroy(state);
  }
}

// From the fresh state a lost frame is silence; a run of losses fades out
// by 1, 1, 0.9, 0.9, 0.7, 0.7, 0.5, 0.5, then 0; a good frame ends the run.
TEST(IlbcDecoder, LossRunsFadeOutAndAGoodFrameResumes) {
  IlbcDecoderState* state = IlbcDecoderCreate();
  float out[ILBC_FRAME_SAMPLES];
  const Payload lost(ILBC_PAYLOAD_BYTES, 0);
  EXPECT_EQ(IlbcDecodeFrame(state, out, lost.data(), lost.size()), ILBC_CONCEALED);
  EXPECT_TRUE(std::all_of(out, out + ILBC_FRAME_SAMPLES, [](float v) { return v == 0.0f; }));
  // The noise generator runs on through losses only; a good frame ends the
  // run and leaves the generator where it was.
  const uint32_t seed = state->noiseSeed;
  EXPECT_NE(seed, 777u);
  const Payload good = EncodedFrame(Speech(), 3);
  EXPECT_EQ(IlbcDecodeFrame(state, out, good.data(), good.size()), ILBC_DECODED);
  EXPECT_EQ(state->noiseSeed, seed);
  EXPECT_EQ(state->lossRun, 0);
  EXPECT_EQ(state->prevLost, 0);
  EXPECT_EQ(state->enhancerAfterLoss, 0);
  IlbcDecoderDestroy(state);

  // A strongly periodic previous excitation (pulses every 40 samples): the
  // concealment repeats it at twice the lag, each frame's first sample the
  // previous frame's sample 80 times that frame's attenuation.
  state = IlbcDecoderCreate();
  for (int i = 0; i < ILBC_FRAME_SAMPLES; ++i)
    state->concealResidual[i] = i % 40 == 0 ? 20000.0f : 0.0f;
  state->lastPitchLag = 40;
  for (float attenuation : {1.0f, 1.0f, 0.9f, 0.9f, 0.7f, 0.7f, 0.5f, 0.5f}) {
    const float previous = state->concealResidual[80];
    float residual[ILBC_FRAME_SAMPLES], lpc[ILBC_POLY];
    IlbcConceal(state, state->lastPitchLag, residual, lpc);
    EXPECT_EQ(residual[0], attenuation * previous) << "loss " << state->lossRun;
  }
  EXPECT_EQ(state->concealLag, 40);
  IlbcDecoderDestroy(state);
}

// After a loss the enhancer hands over twice a full-rate lag (up to 238
// samples); the next concealment still reads only the previous frame.
TEST(IlbcDecoder, ConcealmentAfterALongLagStaysInsideThePreviousFrame) {
  IlbcDecoderState* state = IlbcDecoderCreate();
  for (int i = 0; i < ILBC_FRAME_SAMPLES; ++i) state->concealResidual[i] = (i % 9) * 100.0f;
  std::fill_n(state->concealLpc, ILBC_POLY, std::numeric_limits<float>::quiet_NaN());
  float residual[ILBC_FRAME_SAMPLES], lpc[ILBC_POLY];
  IlbcConceal(state, 238, residual, lpc);
  EXPECT_TRUE(std::all_of(residual, residual + ILBC_FRAME_SAMPLES,
                          [](float v) { return std::isfinite(v); }));
  IlbcDecoderDestroy(state);
}

// The enhancer from the fresh state leaves zero excitation silent; after a
// concealed frame a silent new frame gives periods 20, 19 and lag 38.
TEST(IlbcDecoder, EnhancerOnSilenceAndAfterALoss) {
  IlbcDecoderState* state = IlbcDecoderCreate();
  const float zero[ILBC_FRAME_SAMPLES] = {};
  float out[ILBC_FRAME_SAMPLES];
  IlbcEnhancer(state, out, zero);
  EXPECT_TRUE(std::all_of(out, out + ILBC_FRAME_SAMPLES, [](float v) { return v == 0.0f; }));
  state->enhancerAfterLoss = 1;
  EXPECT_EQ(IlbcEnhancer(state, out, zero), 38);
  EXPECT_EQ(state->enhancerPeriods[5], 19.0f);
  EXPECT_EQ(state->enhancerPeriods[6], 20.0f);
  EXPECT_EQ(state->enhancerPeriods[7], 20.0f);
  IlbcDecoderDestroy(state);
}

// Pitch pulses every `period` samples: each block's pitch-aligned
// neighbours are copies of it, so the enhancer hands the excitation back
// unchanged, one sub-frame late. Any slip in the lag search, the segment
// refinement or the fractional-delay filters shows as a difference.
TEST(IlbcDecoder, EnhancerPassesAPeriodicPulseTrainUnchanged) {
  for (int period : {40, 50, 57, 73}) {
    SCOPED_TRACE(period);
    IlbcDecoderState* state = IlbcDecoderCreate();
    auto pulse = [period](int n) {
      return n % period == 0 ? 1000.0f : n % period == 1 ? -600.0f : 0.0f;
    };
    for (int f = 0; f < 8; ++f) {
      float excitation[ILBC_FRAME_SAMPLES], out[ILBC_FRAME_SAMPLES];
      for (int i = 0; i < ILBC_FRAME_SAMPLES; ++i)
        excitation[i] = pulse(f * ILBC_FRAME_SAMPLES + i);
      IlbcEnhancer(state, out, excitation);
      if (f < 5) continue;  // the history fills first
      for (int i = 0; i < ILBC_FRAME_SAMPLES; ++i)
        ASSERT_NEAR(out[i], pulse(f * ILBC_FRAME_SAMPLES + i - 40), 0.01)
            << "frame " << f << " sample " << i;
    }
    IlbcDecoderDestroy(state);
  }
}

TEST(IlbcDecoder, PcmConversionSaturatesTruncatesAndZeroesNan) {
  const float in[] = {40000.0f,
                      -40000.0f,
                      1.9f,
                      -1.9f,
                      32767.9f,
                      -32768.0f,
                      std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()};
  const int16_t expected[] = {32767, -32768, 1, -1, 32767, -32768, 0, 32767, -32768};
  int16_t out[std::size(in)];
  IlbcToPcm(in, std::size(in), out);
  EXPECT_EQ(std::vector<int16_t>(out, out + std::size(out)),
            std::vector<int16_t>(expected, expected + std::size(expected)));
}

}  // namespace
