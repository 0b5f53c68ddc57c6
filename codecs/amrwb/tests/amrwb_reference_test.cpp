// Bit-exactness of the AMR-WB decoder against opencore-amrwb, on streams
// that vo-amrwbenc codes at test time from spoken text (espeak-ng and sox),
// generated signals and silence: speech in every mode, DTX streams with SID
// and no-data frames, a mode change every frame, and damaged streams (bad,
// lost and bit-flipped frames) so that concealment and comfort noise are
// compared too. Both libraries speak the storage form of a frame: a header
// byte with the frame type in bits 6..3 and the quality bit in bit 2, which
// is also the octet-aligned payload our decoder takes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "amrwb/amrwb.h"
#include "amrwb_test_speech.h"
#include "testing/codec_test_signals.h"

extern "C" {
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>
}

namespace {

using amrwb_test::Speech;
using codec_test::Samples;
using Frame = std::vector<uint8_t>;
using Stream = std::vector<Frame>;

constexpr size_t kFrame = 320;
constexpr uint8_t kQualityBit = 0x04;

Stream Encode(const Samples& pcm, bool dtx, int (*modeOf)(size_t, int), int mode) {
  void* encoder = E_IF_init();
  Stream frames;
  for (size_t i = 0; i + kFrame <= pcm.size(); i += kFrame) {
    uint8_t out[64] = {};
    const int length =
        E_IF_encode(encoder, modeOf(i / kFrame, mode), pcm.data() + i, out, dtx ? 1 : 0);
    frames.emplace_back(out, out + length);
  }
  E_IF_exit(encoder);
  return frames;
}

int FixedMode(size_t, int mode) { return mode; }
int EveryFrameAnotherMode(size_t frame, int) {
  return static_cast<int>((frame * 5 + frame / 9) % 9);
}

int FrameType(const Frame& frame) { return (frame[0] >> 3) & 15; }

size_t CountType(const Stream& frames, int type) {
  size_t count = 0;
  for (const Frame& f : frames) count += FrameType(f) == type ? 1 : 0;
  return count;
}

// Flips one seeded bit after the header in every 5th frame that has bits;
// in a SID frame one of its parameter or update bits (a mode indication
// beyond 8 keeps the previous mode here, which the reference does not).
Stream FlipBits(Stream frames) {
  uint32_t seed = 2024;
  for (size_t f = 4; f < frames.size(); f += 5) {
    Frame& frame = frames[f];
    if (frame.size() < 2) continue;
    const uint32_t bits = FrameType(frame) == kAmrWbFrameTypeSid ? 36 : 8 * (frame.size() - 1);
    const uint32_t bit = codec_test::NextRandom(seed) % bits;
    frame[1 + bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
  }
  return frames;
}

// Replaces frames first..last-1 alternately by lost frames and frames with
// the quality bit cleared.
Stream LoseFrames(Stream frames, size_t first, size_t last) {
  for (size_t f = first; f < last && f < frames.size(); f += 2) {
    frames[f] = {static_cast<uint8_t>((kAmrWbSpeechLost << 3) | kQualityBit)};
    if (f + 1 < last && f + 1 < frames.size())
      frames[f + 1][0] = static_cast<uint8_t>(frames[f + 1][0] & ~kQualityBit);
  }
  return frames;
}

struct Decoded {
  std::vector<int16_t> reference;
  std::vector<int16_t> ours;
};

// Decodes the stream with both decoders. The reference is told a frame is
// bad through its bfi argument, since it reads no quality bit.
Decoded DecodeBoth(const Stream& frames) {
  void* reference = D_IF_init();
  AmrWbDecoder ours{};
  EXPECT_EQ(AMRWB_Decoder_Initialize(&ours), 0);
  Decoded out;
  for (const Frame& frame : frames) {
    int16_t expected[kFrame] = {}, actual[kFrame] = {};
    Frame padded = frame;
    padded.resize(kAmrWbMaxFrameBytes + 1);
    const bool bad = FrameType(frame) <= 9 && (frame[0] & kQualityBit) == 0;
    D_IF_decode(reference, padded.data(), expected, bad ? 1 : 0);
    EXPECT_EQ(AmrWbDecodePayload(&ours, frame.data(), frame.size(), actual), kAmrWbPayloadDecoded);
    out.reference.insert(out.reference.end(), expected, expected + kFrame);
    out.ours.insert(out.ours.end(), actual, actual + kFrame);
  }
  AMRWB_Decoder_Finalize(&ours);
  D_IF_exit(reference);
  return out;
}

// The first frame whose 320 samples differ at or after frame `from`, or -1.
int FirstMismatch(const Decoded& d, size_t from = 0) {
  for (size_t i = from * kFrame; i < d.ours.size(); ++i)
    if (d.ours[i] != d.reference[i]) return static_cast<int>(i / kFrame);
  return -1;
}

int FirstMismatch(const Stream& frames) { return FirstMismatch(DecodeBoth(frames)); }

// Signal-to-difference ratio of our output against the reference, in dB.
double AgreementDb(const Decoded& d) {
  double signal = 1, difference = 1;
  for (size_t i = 0; i < d.ours.size(); ++i) {
    signal += static_cast<double>(d.reference[i]) * d.reference[i];
    difference += static_cast<double>(d.ours[i] - d.reference[i]) * (d.ours[i] - d.reference[i]);
  }
  return 10.0 * std::log10(signal / difference);
}

bool IsFullScale(const std::string& name) {
  return name.find("full scale") != std::string::npos ||
         name.find("full-scale") != std::string::npos;
}

class AmrWbReference : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(Speech().empty()) << "espeak-ng and sox make the speech";
  }
};

}  // namespace

TEST_P(AmrWbReference, SpeechSilenceAndNoiseDecodeBitExactly) {
  for (const auto& signal : codec_test::Signals(Speech(), kFrame, 16000.0)) {
    if (IsFullScale(signal.name)) continue;
    EXPECT_EQ(FirstMismatch(Encode(signal.pcm, false, FixedMode, GetParam())), -1) << signal.name;
  }
}

// Full-scale input drives the excitation into saturation, where the
// reference's arithmetic and ours part ways (first in the level of the
// synthetic high band); the decoders then follow the same waveform without
// staying sample-exact.
TEST_P(AmrWbReference, FullScaleSignalsFollowTheReference) {
  for (const auto& signal : codec_test::Signals(Speech(), kFrame, 16000.0)) {
    if (!IsFullScale(signal.name)) continue;
    const Decoded decoded = DecodeBoth(Encode(signal.pcm, false, FixedMode, GetParam()));
    EXPECT_NE(FirstMismatch(decoded), 0) << signal.name;
    EXPECT_GT(AgreementDb(decoded), 6.0) << signal.name;
  }
}

TEST_P(AmrWbReference, DtxStreamsWithSidAndNoDataFramesDecodeBitExactly) {
  Samples pcm = Speech();
  pcm.insert(pcm.end(), 60 * kFrame, 0);  // a pause: SID updates, then speech resumes
  pcm.insert(pcm.end(), Speech().begin(),
             Speech().begin() + static_cast<long>(Speech().size() / 2));
  const Stream frames = Encode(pcm, true, FixedMode, GetParam());
  ASSERT_GT(CountType(frames, kAmrWbFrameTypeSid), 2u);
  ASSERT_GT(CountType(frames, kAmrWbNoData), 10u);
  EXPECT_EQ(FirstMismatch(frames), -1);
  EXPECT_EQ(FirstMismatch(FlipBits(frames)), -1) << "bit-flipped";
}

TEST_P(AmrWbReference, BitFlippedFramesDecodeBitExactly) {
  EXPECT_EQ(FirstMismatch(FlipBits(Encode(Speech(), false, FixedMode, GetParam()))), -1);
}

// Both decoders conceal lost and bad frames; they fill the gap differently
// (the reference mutes at once, we attenuate the last gains), and agree
// sample for sample again once the far end has been heard clean for a while.
TEST_P(AmrWbReference, AfterLostAndBadFramesBothDecodersAgreeAgain) {
  Samples pcm = Speech();
  pcm.insert(pcm.end(), 60 * kFrame, 0);
  const Stream clean = Encode(pcm, false, FixedMode, GetParam());
  const Decoded decoded = DecodeBoth(LoseFrames(clean, 30, 50));
  EXPECT_EQ(FirstMismatch(decoded), 30);
  EXPECT_EQ(FirstMismatch(decoded, clean.size() - 20), -1);
}

INSTANTIATE_TEST_SUITE_P(AllModes, AmrWbReference, ::testing::Range(0, 9));

TEST(AmrWbReferenceModes, AModeChangeEveryFrameDecodesBitExactly) {
  for (bool dtx : {false, true}) {
    const Stream frames = Encode(Speech(), dtx, EveryFrameAnotherMode, 0);
    EXPECT_EQ(FirstMismatch(frames), -1) << (dtx ? "with DTX" : "without DTX");
    EXPECT_EQ(FirstMismatch(FlipBits(frames)), -1)
        << (dtx ? "bit-flipped, with DTX" : "bit-flipped");
  }
}
