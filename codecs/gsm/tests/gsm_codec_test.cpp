// GSM full-rate codec: bit-exactness against libgsm in both directions, and
// the handling of damaged payloads.
#include <gsm.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gsm_codec.h"
#include "testing/codec_test_signals.h"

namespace {

using codec_test::Samples;
using Frame = std::vector<uint8_t>;

Samples Speech() {
  return codec_test::ReadPcm(std::string(GSM_TEST_DATA) + "/speech_8k.raw", GSM_FRAME_SAMPLES);
}

// One state runs through the whole signal, so the payloads also depend on the history carried
// between frames. The signal must hold whole frames, as each step reads 160 samples.
std::vector<Frame> EncodeOurs(const Samples& pcm) {
  GsmState* state = GsmCreate();
  std::vector<Frame> frames;
  for (size_t at = 0; at < pcm.size(); at += GSM_FRAME_SAMPLES) {
    Frame frame(GSM_FRAME_BYTES);
    GsmEncodeFrame(state, frame.data(), &pcm[at]);
    frames.push_back(frame);
  }
  GsmDestroy(state);
  return frames;
}

std::vector<Frame> EncodeLibgsm(const Samples& pcm) {
  gsm reference = gsm_create();
  std::vector<Frame> frames;
  for (size_t at = 0; at < pcm.size(); at += GSM_FRAME_SAMPLES) {
    Frame frame(GSM_FRAME_BYTES);
    gsm_signal block[GSM_FRAME_SAMPLES];
    // gsm_encode takes a pointer to non-const samples, so it works on a copy and the shared input
    // stays the same for both encoders.
    std::copy_n(&pcm[at], GSM_FRAME_SAMPLES, block);
    gsm_encode(reference, block, frame.data());
    frames.push_back(frame);
  }
  gsm_destroy(reference);
  return frames;
}

// Expects every frame to be accepted, so it suits only payloads of the right length and signature.
Samples DecodeOurs(const std::vector<Frame>& frames) {
  GsmState* state = GsmCreate();
  Samples pcm(frames.size() * GSM_FRAME_SAMPLES);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(GSM_DECODE_OK, GsmDecodeFrame(state, &pcm[i * GSM_FRAME_SAMPLES], frames[i].data(),
                                            frames[i].size()));
  }
  GsmDestroy(state);
  return pcm;
}

Samples DecodeLibgsm(const std::vector<Frame>& frames) {
  gsm reference = gsm_create();
  Samples pcm(frames.size() * GSM_FRAME_SAMPLES);
  for (size_t i = 0; i < frames.size(); ++i) {
    Frame copy = frames[i];
    gsm_signal block[GSM_FRAME_SAMPLES];
    EXPECT_EQ(0, gsm_decode(reference, copy.data(), block));
    std::copy_n(block, GSM_FRAME_SAMPLES, &pcm[i * GSM_FRAME_SAMPLES]);
  }
  gsm_destroy(reference);
  return pcm;
}

TEST(GsmBitExact, EncoderAndDecoderMatchLibgsmOnEverySignal) {
  for (const codec_test::Signal& signal : codec_test::Signals(Speech(), GSM_FRAME_SAMPLES, 8000)) {
    SCOPED_TRACE(signal.name);
    std::vector<Frame> ours = EncodeOurs(signal.pcm);
    // A payload mismatch ends the test here, so the decoders are compared only on frames both
    // encoders agree on.
    ASSERT_EQ(EncodeLibgsm(signal.pcm), ours);
    EXPECT_EQ(DecodeLibgsm(ours), DecodeOurs(ours));
  }
}

TEST(GsmBitExact, DecoderMatchesLibgsmOnRandomFrames) {
  // Random frames reach what no encoder sends: lags outside 40..120,
  // extreme block maxima, any grid and pulse pattern.
  std::vector<Frame> frames;
  // Fixed seeds make a failing frame reproducible.
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    frames.push_back(codec_test::RandomBytes(GSM_FRAME_BYTES, seed));
    // Forces the signature 0xD into the high four bits, without which the decoders would reject
    // the frame. The low four bits belong to the first LAR code and stay random: 0x37 becomes
    // 0xD7.
    frames.back()[0] = static_cast<uint8_t>(0xD0 | (frames.back()[0] & 0x0F));
  }
  EXPECT_EQ(DecodeLibgsm(frames), DecodeOurs(frames));
}

TEST(GsmFrame, SilenceFromAFreshEncoderHasTheKnownParameters) {
  // LARc 32, 32, 20, 11, 8, 5, 3, 2; every sub-frame Nc 40, bc 0, Mc 0,
  // xmaxc 0 and thirteen pulses of 4.
  const Frame expectedStart = {0xD8, 0x20, 0xA2, 0xE1, 0x5A, 0x50,
                               0x00, 0x49, 0x24, 0x92, 0x49, 0x24};
  // The twelve expected bytes end exactly with the first sub-frame: 4 signature bits, 36 for the
  // LARs, then 7 + 2 + 2 + 6 + 39 make 96 bits. The LAR codes are not zero because the quantiser
  // adds its offsets: the third is (2048 + 256) >> 9 = 4, plus 16, hence 20.
  Frame frame = EncodeOurs(Samples(GSM_FRAME_SAMPLES, 0))[0];
  EXPECT_EQ(expectedStart, Frame(frame.begin(), frame.begin() + expectedStart.size()));
}

struct DamagedPayload {
  const char* name;
  Frame payload;
  int expected;
};

// Decodes twenty good frames with one damaged payload slipped in before frame 10. The payload is
// an extra call and replaces no frame, so all twenty outputs must equal those of an undisturbed
// decoder. The recording must hold at least twenty frames.
TEST(GsmDecoderDamage, DamagedPayloadsPlaySilenceAndKeepTheHistory) {
  std::vector<Frame> frames = EncodeOurs(Speech());
  Frame badSignature = frames[10];
  // Only the high four bits carry the signature, and 0xC differs from the required 0xD; the length
  // stays right, so this case tests the signature alone.
  badSignature[0] = 0xC3;
  Frame tooLong = frames[10];
  tooLong.push_back(0);
  const DamagedPayload cases[] = {
      {"bad signature", badSignature, GSM_DECODE_REFUSED},
      {"one byte too long", tooLong, GSM_DECODE_REFUSED},
      {"empty", Frame(), GSM_DECODE_CONCEALED},
      {"one byte short", Frame(frames[10].begin(), frames[10].end() - 1), GSM_DECODE_CONCEALED},
      {"signature only", Frame(1, 0xD0), GSM_DECODE_CONCEALED},
  };
  Samples expected = DecodeOurs(std::vector<Frame>(frames.begin(), frames.begin() + 20));
  for (const DamagedPayload& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case keeps one payload's effect out of the next.
    GsmState* state = GsmCreate();
    Samples pcm(GSM_FRAME_SAMPLES);
    for (size_t i = 0; i < 20; ++i) {
      if (i == 10) {
        // The damaged payload is heard as silence, whatever the buffer held,
        // and must not disturb the history the next good frame needs.
        std::vector<uint8_t> owned(c.payload);  // exact size: ASan sees any over-read
        std::fill(pcm.begin(), pcm.end(), 0x5555);
        // For the empty case the length is 0 and data() may be null, so the decoder must not read
        // through the pointer.
        EXPECT_EQ(c.expected, GsmDecodeFrame(state, pcm.data(), owned.data(), owned.size()));
        EXPECT_EQ(Samples(GSM_FRAME_SAMPLES, 0), pcm);
      }
      GsmDecodeFrame(state, pcm.data(), frames[i].data(), frames[i].size());
      // Stops at the first frame that differs, since a disturbed history would make later frames
      // differ too.
      ASSERT_TRUE(std::equal(pcm.begin(), pcm.end(), expected.begin() + i * GSM_FRAME_SAMPLES))
          << "frame " << i;
    }
    GsmDestroy(state);
  }
}

}  // namespace
