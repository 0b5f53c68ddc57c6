// Bit-exact decoding against the opencore-amrnb reference: frames that the
// reference encoder produces from speech, noise and silence must decode to the
// same samples with our decoder as with the reference decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

#include "amrnb.h"
#include "testing/codec_test_signals.h"

namespace {

std::vector<int16_t> LoadSpeech() {
  return codec_test::ReadPcm(AMRNB_TEST_DATA "/speech_8k.raw", kAmrNbFrame);
}

// Speech, then background noise and silence (where a DTX encoder sends SID
// frames), then loud speech that drives the arithmetic near its limits.
std::vector<int16_t> TestSignal() {
  std::vector<int16_t> speech = LoadSpeech();
  std::vector<int16_t> signal = speech;
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 300.0);
  for (int i = 0; i < 8000 * 2; i++) {
    signal.push_back(static_cast<int16_t>(noise(rng)));
  }
  signal.insert(signal.end(), 8000, 0);
  for (int16_t s : speech) {
    int v = s * 3;
    signal.push_back(static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)));
  }
  signal.resize(signal.size() / kAmrNbFrame * kAmrNbFrame);
  return signal;
}

struct Stream {
  std::vector<std::vector<uint8_t>> payloads;
};

Stream EncodeWithReference(const std::vector<int16_t>& signal, int mode, bool dtx) {
  Stream stream;
  void* enc = Encoder_Interface_init(dtx ? 1 : 0);
  for (size_t pos = 0; pos < signal.size(); pos += kAmrNbFrame) {
    // The reference encoder filters its input in place: hand it a copy.
    int16_t frame[kAmrNbFrame];
    std::copy(&signal[pos], &signal[pos] + kAmrNbFrame, frame);
    uint8_t out[64];
    int n = Encoder_Interface_Encode(enc, static_cast<Mode>(mode), frame, out, 0);
    stream.payloads.emplace_back(out, out + n);
  }
  Encoder_Interface_exit(enc);
  return stream;
}

// Decodes the stream with both decoders; returns the index of the first
// frame that differs, or -1.
int FirstDifference(const Stream& stream, int* sidFrames) {
  void* ref = Decoder_Interface_init();
  AmrNbDecoderState ours;
  AmrNbDecoderInit(&ours, &kAmrNbTables);
  int result = -1;
  *sidFrames = 0;
  for (size_t k = 0; k < stream.payloads.size(); k++) {
    const std::vector<uint8_t>& p = stream.payloads[k];
    int16_t expected[kAmrNbFrame];
    int16_t actual[kAmrNbFrame];
    // The reference ignores the quality bit; its bad-frame flag says the same.
    const int bad = (p[0] & 0x04) == 0 ? 1 : 0;
    Decoder_Interface_Decode(ref, p.data(), expected, bad);
    EXPECT_EQ(AmrNbDecodePayload(&ours, p.data(), p.size(), actual), kAmrNbPayloadDecoded);
    *sidFrames += ((p[0] >> 3) & 15) == kAmrNbModeSid ? 1 : 0;
    if (result < 0 && !std::equal(expected, expected + kAmrNbFrame, actual)) {
      result = static_cast<int>(k);
    }
  }
  Decoder_Interface_exit(ref);
  return result;
}

class AmrNbReference : public ::testing::TestWithParam<int> {};

TEST_P(AmrNbReference, SpeechFramesDecodeBitExactly) {
  std::vector<int16_t> signal = TestSignal();
  ASSERT_GT(signal.size(), 8000u) << "speech fixture missing";
  int sid = 0;
  EXPECT_EQ(FirstDifference(EncodeWithReference(signal, GetParam(), false), &sid), -1);
}

TEST_P(AmrNbReference, DtxStreamsWithSidFramesDecodeBitExactly) {
  std::vector<int16_t> signal = TestSignal();
  int sid = 0;
  EXPECT_EQ(FirstDifference(EncodeWithReference(signal, GetParam(), true), &sid), -1);
  EXPECT_GT(sid, 0) << "the stream should contain SID frames";
}

// Lost frames (no-data headers) and damaged frames (quality bit clear) are
// concealed the way the reference conceals them.
TEST_P(AmrNbReference, LostAndDamagedFramesAreConcealedLikeTheReference) {
  std::vector<int16_t> signal = TestSignal();
  for (bool dtx : {false, true}) {
    Stream stream = EncodeWithReference(signal, GetParam(), dtx);
    for (size_t k = 0; k < stream.payloads.size(); k++) {
      std::vector<uint8_t>& p = stream.payloads[k];
      if (k % 7 == 3 || (k >= 40 && k < 46)) {
        p.assign(1, 0x7C);
      } else if (k % 11 == 5 || k % 13 == 6 ||
                 (((p[0] >> 3) & 15) == kAmrNbModeSid && k % 3 == 0)) {
        p[0] = static_cast<uint8_t>(p[0] & ~0x04);
      }
    }
    int sid = 0;
    EXPECT_EQ(FirstDifference(stream, &sid), -1) << (dtx ? "with DTX" : "without DTX");
  }
}

INSTANTIATE_TEST_SUITE_P(AllModes, AmrNbReference, ::testing::Range(0, 8));

}  // namespace
