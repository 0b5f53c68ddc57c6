// The AMR-WB encoder end to end: every frame it codes decodes in
// opencore-amrwb to exactly the samples our decoder gives, and its quality
// (segmental SNR after decoding) is compared with vo-amrwbenc's on the same
// spoken text. The encoder is floating point and vo-amrwbenc fixed point, so
// the streams differ; only quality can be compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "amrwb/amrwb.h"
#include "amrwb_test_speech.h"
#include "sanitized_build.h"

extern "C" {
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>
}

namespace {

using codec_test::Samples;
constexpr size_t kFrame = 320;

// Our payloads of a whole signal at one mode.
std::vector<std::vector<uint8_t>> EncodeOurs(const Samples& pcm, int mode, bool dtx = false) {
  AmrWbEncoder encoder;
  EXPECT_EQ(AMRWB_Encoder_Initialize(&encoder), 0);
  std::vector<std::vector<uint8_t>> payloads;
  for (size_t i = 0; i + kFrame <= pcm.size(); i += kFrame) {
    uint8_t payload[kAmrWbMaxFrameBytes] = {};
    const int length = AmrWbEncodePayload(&encoder, mode, pcm.data() + i, payload, dtx);
    EXPECT_GT(length, 0);
    payloads.emplace_back(payload, payload + length);
  }
  AMRWB_Encoder_Finalize(&encoder);
  return payloads;
}

std::vector<std::vector<uint8_t>> EncodeReference(const Samples& pcm, int mode) {
  void* encoder = E_IF_init();
  std::vector<std::vector<uint8_t>> payloads;
  for (size_t i = 0; i + kFrame <= pcm.size(); i += kFrame) {
    uint8_t out[64] = {};
    const int length = E_IF_encode(encoder, mode, pcm.data() + i, out, 0);
    payloads.emplace_back(out, out + length);
  }
  E_IF_exit(encoder);
  return payloads;
}

Samples DecodeOpencore(const std::vector<std::vector<uint8_t>>& payloads) {
  void* decoder = D_IF_init();
  Samples out;
  for (const auto& p : payloads) {
    int16_t pcm[kFrame];
    D_IF_decode(decoder, p.data(), pcm, 0);
    out.insert(out.end(), pcm, pcm + kFrame);
  }
  D_IF_exit(decoder);
  return out;
}

// The delay of up to 400 samples at which output and input correlate best.
// It runs over the whole signal 400 times: on raw pointers, since the test
// code of the sanitizer build is not optimised and an element access through
// the vector there cost half of each case's time.
size_t BestDelay(const Samples& in, const Samples& out) {
  const int16_t* x = in.data();
  const int16_t* y = out.data();
  size_t bestDelay = 0;
  double bestCorr = -1e300;
  for (size_t d = 0; d < 400 && d < out.size(); ++d) {
    const size_t length = std::min(in.size(), out.size() - d);
    double c = 0;
    for (size_t n = 0; n < length; ++n) c += double(x[n]) * y[n + d];
    if (c > bestCorr) bestCorr = c, bestDelay = d;
  }
  return bestDelay;
}

// Segmental SNR in dB (frames clamped to -10..60 dB, silent frames skipped)
// at the delay that best aligns output with input.
double SegmentalSnr(const Samples& in, const Samples& out) {
  const size_t bestDelay = BestDelay(in, out);
  double total = 0;
  int frames = 0;
  for (size_t f = 0; (f + 1) * kFrame + bestDelay <= out.size(); ++f) {
    double signal = 0, noise = 0;
    for (size_t n = f * kFrame; n < (f + 1) * kFrame; ++n) {
      const double e = double(in[n]) - out[n + bestDelay];
      signal += double(in[n]) * in[n];
      noise += e * e;
    }
    if (signal < kFrame * 100.0) continue;
    total += std::clamp(10 * std::log10(signal / (noise + 1)), -10.0, 60.0);
    ++frames;
  }
  return frames ? total / frames : 0.0;
}

// Our decoder's and opencore's output of the same payloads must agree.
void ExpectOpencoreAgrees(const std::vector<std::vector<uint8_t>>& payloads, const char* what) {
  const Samples reference = DecodeOpencore(payloads);
  AmrWbDecoder decoder;
  ASSERT_EQ(AMRWB_Decoder_Initialize(&decoder), 0);
  Samples ours;
  for (const auto& p : payloads) {
    int16_t pcm[kFrame];
    ASSERT_EQ(AmrWbDecodePayload(&decoder, p.data(), p.size(), pcm), kAmrWbPayloadDecoded);
    ours.insert(ours.end(), pcm, pcm + kFrame);
  }
  AMRWB_Decoder_Finalize(&decoder);
  ASSERT_EQ(ours.size(), reference.size());
  const auto diff = std::mismatch(ours.begin(), ours.end(), reference.begin());
  EXPECT_TRUE(diff.first == ours.end())
      << what << ": first difference in frame " << (diff.first - ours.begin()) / kFrame;
}

int FrameType(const std::vector<uint8_t>& payload) { return (payload[0] >> 3) & 15; }

}  // namespace

// Quality margin: our segmental SNR after decoding may fall at most this far
// below vo-amrwbenc's on the same input (set from the first run, where the
// two were within 0.1 dB in every mode).
constexpr double kSnrMarginDb = 0.5;

class AmrWbEncoderReference : public ::testing::TestWithParam<int> {};

TEST_P(AmrWbEncoderReference, OpencoreDecodesOurFramesAsOurDecoderAndQualityMatchesTheReference) {
  const int mode = GetParam();
  const Samples& spoken = amrwb_test::Speech();
  ASSERT_GT(spoken.size(), 50 * kFrame) << "espeak-ng and sox make the test speech";
  const size_t threeSeconds = std::min<size_t>(spoken.size(), 150 * kFrame);
  // Under AddressSanitizer our encoder codes a frame several times slower,
  // and the whole text took a nine-mode run most of a CPU-minute: there the
  // first three seconds (words, pauses and onsets all in them) show memory
  // faults as well. The plain build codes the whole text.
  const Samples speech(spoken.begin(), spoken.begin() + (kAddressSanitized ? threeSeconds : spoken.size()));
  // Noisy and clipped forms of the first three seconds.
  Samples noisy(speech.begin(), speech.begin() + threeSeconds);
  Samples clipped = noisy;
  uint32_t seed = 9;
  for (size_t n = 0; n < noisy.size(); ++n) {
    seed = seed * 1664525u + 1013904223u;
    noisy[n] = static_cast<int16_t>(
        std::clamp(speech[n] + static_cast<int>(seed >> 22) - 512, -32768, 32767));
    clipped[n] = static_cast<int16_t>(std::clamp(speech[n] * 6, -32768, 32767));
  }
  // On heavily clipped input our decoder and opencore part ways after some
  // frames even on vo-amrwbenc's streams (a decoder difference under
  // overload), so there only quality is compared.
  struct Input {
    const char* name;
    const Samples& pcm;
    bool decodersAgree;
  };
  const Input inputs[] = {{"speech", speech, true},
                          {"speech + noise", noisy, true},
                          {"clipped speech", clipped, false}};
  for (const Input& in : inputs) {
    const auto payloads = EncodeOurs(in.pcm, mode);
    if (in.decodersAgree) ExpectOpencoreAgrees(payloads, in.name);
    if (&in.pcm == &speech) ExpectOpencoreAgrees(EncodeOurs(in.pcm, mode, true), "speech with DTX");
    const double snrOurs = SegmentalSnr(in.pcm, DecodeOpencore(payloads));
    const double snrVo = SegmentalSnr(in.pcm, DecodeOpencore(EncodeReference(in.pcm, mode)));
    std::printf("segSNR %-16s mode %d: ours %6.2f dB, vo-amrwbenc %6.2f dB\n", in.name, mode,
                snrOurs, snrVo);
    EXPECT_GT(snrOurs, snrVo - kSnrMarginDb) << in.name << " mode " << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(AllModes, AmrWbEncoderReference, ::testing::Range(0, 9));

TEST(AmrWbEncoder, HomingFrameGivesEachModesDecoderHomingFrameAndResets) {
  const Samples& speech = amrwb_test::Speech();
  ASSERT_GT(speech.size(), 50 * kFrame);
  const std::vector<int16_t> homing(kFrame, 0x0008);
  for (bool dtx : {false, true}) {
    for (int mode = 0; mode <= 8; ++mode) {
      AmrWbEncoder encoder, fresh;
      ASSERT_EQ(AMRWB_Encoder_Initialize(&encoder), 0);
      ASSERT_EQ(AMRWB_Encoder_Initialize(&fresh), 0);
      uint8_t payload[kAmrWbMaxFrameBytes], expected[kAmrWbMaxFrameBytes];
      for (int f = 0; f < 10; ++f)
        AmrWbEncodePayload(&encoder, mode, speech.data() + (30 + f) * kFrame, payload, dtx);
      const int length = AmrWbEncodePayload(&encoder, mode, homing.data(), payload, dtx);
      int16_t params[kAmrWbMaxParams] = {};
      AmrWbCopyHomingParams(mode, params);
      const int expectedLength = AmrWbPackPayload(mode, params, expected, kAmrWbTxSpeech, mode);
      ASSERT_EQ(length, expectedLength) << mode;
      EXPECT_TRUE(std::equal(payload, payload + length, expected))
          << "mode " << mode << " dtx " << dtx;
      // The next frame is coded from a reset encoder.
      const int16_t* next = speech.data() + 45 * kFrame;
      const int a = AmrWbEncodePayload(&encoder, mode, next, payload, dtx);
      const int b = AmrWbEncodePayload(&fresh, mode, next, expected, dtx);
      EXPECT_EQ(a, b);
      EXPECT_TRUE(std::equal(payload, payload + a, expected)) << "mode " << mode;
      AMRWB_Encoder_Finalize(&encoder);
      AMRWB_Encoder_Finalize(&fresh);
    }
  }
}

TEST(AmrWbEncoder, SilenceWithDtxFollowsTheSidSchedule) {
  AmrWbEncoder encoder;
  ASSERT_EQ(AMRWB_Encoder_Initialize(&encoder), 0);
  const std::vector<int16_t> silence(kFrame, 0);
  std::vector<int> types;
  std::vector<int> lengths;
  for (int f = 0; f < 30; ++f) {
    uint8_t payload[kAmrWbMaxFrameBytes];
    const int length = AmrWbEncodePayload(&encoder, 2, silence.data(), payload, true);
    types.push_back(FrameType({payload, payload + length}));
    lengths.push_back(length);
  }
  // Seven hangover frames of speech, then SID first, two no-data frames,
  // an update, and an update every eighth frame after that.
  for (int f = 0; f < 7; ++f) EXPECT_EQ(types[f], 2) << f;
  EXPECT_EQ(types[7], 9);
  EXPECT_EQ(lengths[7], 6);
  EXPECT_EQ(types[8], 15);
  EXPECT_EQ(types[9], 15);
  EXPECT_EQ(types[10], 9);
  for (int f = 11; f < 18; ++f) EXPECT_EQ(types[f], 15) << f;
  EXPECT_EQ(types[18], 9);
  AMRWB_Encoder_Finalize(&encoder);
}

TEST(AmrWbEncoder, RefusesBadModesAndLeavesTheInput) {
  const Samples& speech = amrwb_test::Speech();
  ASSERT_GT(speech.size(), 50 * kFrame);
  AmrWbEncoder encoder, fresh;
  ASSERT_EQ(AMRWB_Encoder_Initialize(&encoder), 0);
  ASSERT_EQ(AMRWB_Encoder_Initialize(&fresh), 0);
  uint8_t payload[kAmrWbMaxFrameBytes], expected[kAmrWbMaxFrameBytes];
  std::vector<int16_t> input(speech.begin() + 40 * kFrame, speech.begin() + 41 * kFrame);
  input[0] = 0x7FFF;
  const std::vector<int16_t> copy = input;
  for (int bad : {-1, 9, 10, 15})
    EXPECT_EQ(AmrWbEncodePayload(&encoder, bad, input.data(), payload, false), -1);
  const int a = AmrWbEncodePayload(&encoder, 4, input.data(), payload, false);
  const int b = AmrWbEncodePayload(&fresh, 4, input.data(), expected, false);
  ASSERT_EQ(a, b);
  EXPECT_TRUE(std::equal(payload, payload + a, expected)) << "a refused mode changed nothing";
  EXPECT_EQ(input, copy) << "the samples are not changed";
  AMRWB_Encoder_Finalize(&encoder);
  AMRWB_Encoder_Finalize(&fresh);
}

// Every payload is accepted by both decoders. On full-scale square waves
// and clipped noise our decoder and opencore part ways after a few frames
// even on vo-amrwbenc's own streams (a decoder difference under overload),
// so there only decoding is checked; elsewhere the outputs must agree.
TEST(AmrWbEncoder, ExtremeInputsStillDecode) {
  struct Signal {
    const char* name;
    int16_t (*sample)(size_t);
    bool decodersAgree;
  };
  const Signal signals[] = {
      {"full-scale square",
       [](size_t n) { return static_cast<int16_t>((n / 40) % 2 ? 32767 : -32768); }, false},
      {"fast square", [](size_t n) { return static_cast<int16_t>(n % 2 ? 32767 : -32768); }, true},
      {"positive DC", [](size_t) { return int16_t{32767}; }, true},
      {"negative DC", [](size_t) { return int16_t{-32768}; }, true},
      {"silence", [](size_t) { return int16_t{0}; }, true},
      {"clipped noise",
       [](size_t n) {
         return static_cast<int16_t>(((n * 2654435761u) >> 7) % 3 == 0 ? 32767 : -32768);
       },
       false},
  };
  for (const Signal& s : signals) {
    Samples pcm(25 * kFrame);
    for (size_t n = 0; n < pcm.size(); ++n) pcm[n] = s.sample(n);
    for (int mode : {0, 2, 8}) {
      for (bool dtx : {false, true}) {
        const auto payloads = EncodeOurs(pcm, mode, dtx);
        if (s.decodersAgree) {
          ExpectOpencoreAgrees(payloads, s.name);
          continue;
        }
        AmrWbDecoder decoder;
        ASSERT_EQ(AMRWB_Decoder_Initialize(&decoder), 0);
        for (const auto& p : payloads) {
          int16_t pcmOut[kFrame];
          EXPECT_EQ(AmrWbDecodePayload(&decoder, p.data(), p.size(), pcmOut), kAmrWbPayloadDecoded)
              << s.name;
        }
        AMRWB_Decoder_Finalize(&decoder);
        EXPECT_EQ(DecodeOpencore(payloads).size(), payloads.size() * kFrame);
      }
    }
  }
}
