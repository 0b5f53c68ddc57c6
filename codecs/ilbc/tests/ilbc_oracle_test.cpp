// iLBC against ffmpeg's independent fixed-point decoder. Float and fixed
// point never agree bit for bit, so the audio is compared by its
// signal-to-noise ratio: our payloads decoded by ffmpeg come within a
// margin of the same payloads decoded by us (both against the input), and
// our decoder follows ffmpeg's on the same frames, random valid ones too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ilbc_codec.h"
#include "ilbc_private.h"
#include "testing/codec_test_signals.h"
#include "testing/ffmpeg_ilbc_decoder.h"

namespace {

using codec_test::Samples;
using Payloads = std::vector<uint8_t>;

Samples Speech() { return codec_test::ReadPcm(ILBC_TEST_SPEECH, ILBC_FRAME_SAMPLES); }

Payloads EncodeOurs(const Samples& pcm) {
  IlbcEncoderState* state = IlbcEncoderCreate();
  Payloads payloads(pcm.size() / ILBC_FRAME_SAMPLES * ILBC_PAYLOAD_BYTES);
  float frame[ILBC_FRAME_SAMPLES];
  for (size_t f = 0; f * ILBC_FRAME_SAMPLES < pcm.size(); ++f) {
    std::copy_n(&pcm[f * ILBC_FRAME_SAMPLES], ILBC_FRAME_SAMPLES, frame);
    IlbcEncodeFrame(state, frame, &payloads[f * ILBC_PAYLOAD_BYTES]);
  }
  IlbcEncoderDestroy(state);
  return payloads;
}

Samples DecodeOurs(const Payloads& payloads) {
  IlbcDecoderState* state = IlbcDecoderCreate();
  Samples pcm(payloads.size() / ILBC_PAYLOAD_BYTES * ILBC_FRAME_SAMPLES);
  float frame[ILBC_FRAME_SAMPLES];
  for (size_t f = 0; f * ILBC_PAYLOAD_BYTES < payloads.size(); ++f) {
    IlbcDecodeFrame(state, frame, &payloads[f * ILBC_PAYLOAD_BYTES], ILBC_PAYLOAD_BYTES);
    IlbcToPcm(frame, ILBC_FRAME_SAMPLES, &pcm[f * ILBC_FRAME_SAMPLES]);
  }
  IlbcDecoderDestroy(state);
  return pcm;
}

// Our decoder's path without the enhancer, from the same building blocks:
// indices, LSF, excitation, synthesis per sub-frame with no look-ahead,
// output high-pass. Valid frames only.
Samples DecodeUnenhanced(const Payloads& payloads) {
  IlbcDecoderState* state = IlbcDecoderCreate();
  Samples pcm(payloads.size() / ILBC_PAYLOAD_BYTES * ILBC_FRAME_SAMPLES);
  for (size_t f = 0; f * ILBC_PAYLOAD_BYTES < payloads.size(); ++f) {
    IlbcFrameIndices x;
    IlbcUnpackFrame(&payloads[f * ILBC_PAYLOAD_BYTES], &x);
    for (int s = 1; s < ILBC_STAGES; ++s) x.subblockCb[0][s] = IlbcIndexExpand(x.subblockCb[0][s]);
    float lsf[ILBC_ORDER], synthesis[ILBC_SUBFRAMES][ILBC_POLY], y[ILBC_FRAME_SAMPLES],
        out[ILBC_FRAME_SAMPLES];
    IlbcLsfDequantize(x.lsf, lsf);
    IlbcLsfStabilize(lsf);
    IlbcDecoderInterpolateLsf(state, lsf, synthesis);
    IlbcBuildResidual(synthesis, &x, y, nullptr);
    for (int n = 0; n < ILBC_SUBFRAMES; ++n)
      IlbcSynthesisFilter(synthesis[n], y + ILBC_SUBFRAME * n, state->synthesisMemory);
    IlbcHighpassOutput(y, ILBC_FRAME_SAMPLES, out, state->outputHpMemory);
    IlbcToPcm(out, ILBC_FRAME_SAMPLES, &pcm[f * ILBC_FRAME_SAMPLES]);
  }
  IlbcDecoderDestroy(state);
  return pcm;
}

Samples DecodeFfmpeg(const Payloads& payloads) {
  codec_test::FfmpegIlbcDecoder decoder;
  EXPECT_TRUE(decoder.ok());
  return decoder.DecodeAll(payloads);
}

// SNR in dB of out against reference delayed by `delay` samples; the
// first frames (the codecs settling) are left out.
double Snr(const Samples& reference, const Samples& out, size_t delay) {
  double signal = 0, noise = 0;
  for (size_t i = 2 * ILBC_FRAME_SAMPLES + delay; i < out.size(); ++i) {
    const double r = reference[i - delay];
    signal += r * r;
    noise += (out[i] - r) * (out[i] - r);
  }
  if (noise == 0) return 200.0;
  if (signal == 0) return -200.0;
  return 10.0 * std::log10(signal / noise);
}

// ffmpeg's decoder puts out each frame's samples in step with the input;
// ours lags by the enhancer's look-ahead of one sub-frame.
constexpr size_t kOurDelay = 40;

// The SNRs of the comparisons on one stream of payloads.
struct Figures {
  double ours;        // our decoder against the input
  double ffmpeg;      // ffmpeg's decoder against the input
  double agreement;   // our decoder against ffmpeg's
  double unenhanced;  // our decoder without its enhancer against ffmpeg's (valid frames only)
};

Figures Measure(const Samples& input, const Payloads& payloads, bool allValid) {
  const Samples ours = DecodeOurs(payloads), theirs = DecodeFfmpeg(payloads);
  return {Snr(input, ours, kOurDelay), Snr(input, theirs, 0), Snr(theirs, ours, kOurDelay),
          allValid ? Snr(theirs, DecodeUnenhanced(payloads), 0) : 0.0};
}

// ffmpeg's decoder runs no enhancer (its output has no look-ahead delay,
// and it matches our decoder with the enhancer left out to about 39 dB on
// speech), so the comparison without it is the sharp one: LSF, start
// state, codebook, gains, synthesis and output filter. With our enhancer
// the two agree to about 14 dB.
//
// Floors from the first run against ffmpeg 5.1.9, set a little below what
// it measured (in dB: our round trip / ffmpeg on our payloads / ours
// against ffmpeg / ours without the enhancer against ffmpeg): speech
// 5.2 / 5.7 / 14.6 / 39.5, clipped speech 4.0 / 4.1 / 14.6 / 39.5, white
// noise 2.8 / 3.0 / 13.0 / 40.4, full-scale noise 2.3 / 2.5 / 13.0 / 39.4,
// alternation 25.4 / 22.5 / 30.0 / 33.2, square -4.2 / -4.1 / 16.8 / 26.3,
// sweep 9.2 / 10.3 / 12.9 / 41.4; silence stays exactly silent in both.
struct SignalCase {
  const char* name;
  double oursFloor;        // our own round trip against the input
  double margin;           // how far ffmpeg on our payloads may fall below it
  double agreementFloor;   // our decoder against ffmpeg's
  double unenhancedFloor;  // our decoder without its enhancer against ffmpeg's
};

constexpr SignalCase kSignalCases[] = {
    {"speech", 4.5, 1.0, 13.5, 38.0},
    {"speech clipped at full scale", 3.3, 1.0, 13.5, 38.0},
    {"silence", 199.0, 0.0, 199.0, 199.0},
    {"white noise", 2.0, 1.0, 12.0, 39.0},
    {"full-scale noise", 1.5, 1.0, 12.0, 38.0},
    {"full-scale alternation", 24.0, 4.0, 28.5, 32.0},
    {"full-scale square", -5.0, 1.0, 15.5, 25.0},
    {"full-scale sweep", 8.0, 1.0, 11.8, 40.0},
};

TEST(IlbcAgainstFfmpeg, OurPayloadsDecodeInFfmpegAsWellAsInOurs) {
  const std::vector<codec_test::Signal> signals =
      codec_test::Signals(Speech(), ILBC_FRAME_SAMPLES, 8000);
  ASSERT_EQ(signals.size(), std::size(kSignalCases));
  for (size_t i = 0; i < signals.size(); ++i) {
    const SignalCase& c = kSignalCases[i];
    ASSERT_EQ(std::string(signals[i].name), c.name);
    SCOPED_TRACE(c.name);
    const Figures f = Measure(signals[i].pcm, EncodeOurs(signals[i].pcm), true);
    std::printf(
        "%-28s input SNR ours %6.2f dB, ffmpeg %6.2f dB; ours vs ffmpeg %6.2f dB, unenhanced %6.2f "
        "dB\n",
        c.name, f.ours, f.ffmpeg, f.agreement, f.unenhanced);
    EXPECT_GE(f.ours, c.oursFloor);
    EXPECT_GE(f.ffmpeg, f.ours - c.margin);
    EXPECT_GE(f.agreement, c.agreementFloor);
    EXPECT_GE(f.unenhanced, c.unenhancedFloor);
  }
}

// Random frames with a valid start position and the empty-frame flag
// clear: indices no encoder of ours sends, read alike by both decoders.
// The extension indices 126 and 127 are left out: no encoder sends them,
// and we build them as interpolated vectors where ffmpeg builds others.
TEST(IlbcAgainstFfmpeg, RandomValidFramesDecodeLikeFfmpeg) {
  const Payloads bytes = codec_test::RandomBytes(300 * ILBC_PAYLOAD_BYTES, 99);
  Payloads payloads(bytes.size());
  for (size_t f = 0; f < 300; ++f) {
    IlbcFrameIndices x;
    IlbcUnpackFrame(&bytes[f * ILBC_PAYLOAD_BYTES], &x);
    x.position = 1 + static_cast<int>(f % 3);
    x.emptyFlag = 0;
    for (int& index : x.extensionCb) index %= 126;
    IlbcPackFrame(x, &payloads[f * ILBC_PAYLOAD_BYTES]);
  }
  const Samples ours = DecodeOurs(payloads), theirs = DecodeFfmpeg(payloads);
  const double agreement = Snr(theirs, ours, kOurDelay);
  const double unenhanced = Snr(theirs, DecodeUnenhanced(payloads), 0);
  std::printf("random valid frames: ours vs ffmpeg %6.2f dB, unenhanced %6.2f dB\n", agreement,
              unenhanced);
  EXPECT_GE(agreement, 11.5);   // 12.6 dB on the first run
  EXPECT_GE(unenhanced, 31.5);  // 32.8 dB
}

// Every seventh frame lost (38 zero bytes: start position 0): both
// decoders conceal it and carry on.
TEST(IlbcAgainstFfmpeg, LostFramesAreConcealedLikeFfmpeg) {
  const Samples speech = Speech();
  Payloads payloads = EncodeOurs(speech);
  for (size_t f = 3; f * ILBC_PAYLOAD_BYTES < payloads.size(); f += 7)
    std::fill_n(&payloads[f * ILBC_PAYLOAD_BYTES], ILBC_PAYLOAD_BYTES, 0);
  const Figures f = Measure(speech, payloads, false);
  std::printf(
      "speech, 1 in 7 lost:        input SNR ours %6.2f dB, ffmpeg %6.2f dB; ours vs ffmpeg %6.2f "
      "dB\n",
      f.ours, f.ffmpeg, f.agreement);
  // First run: 3.6 / 2.9 / 5.0 dB; the two concealments differ in detail.
  EXPECT_GE(f.ours, 3.0);
  EXPECT_GE(f.ffmpeg, f.ours - 1.5);
  EXPECT_GE(f.agreement, 4.0);
}

}  // namespace
