// The encoder against the opencore-amrnb reference: bit-exact payloads for
// speech, noise and silence in every mode, with and without DTX; homing
// frames; and the round trip through our decoder and the reference decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

#include "amrnb_enc.h"
#include "testing/codec_test_signals.h"

namespace {

using Payload = std::vector<uint8_t>;

// 8 kHz 16-bit speech of the test data folder (two synthetic voices).
std::vector<int16_t> LoadSpeech(const char* name = "speech_8k.raw") {
  return codec_test::ReadPcm(std::string(AMRNB_TEST_DATA) + "/" + name, kAmrNbFrame);
}

// Speech, quiet and louder background noise, silence, a second voice (so that
// a DTX encoder leaves and re-enters comfort noise), then a rising tone.
std::vector<int16_t> TestSignal() {
  std::vector<int16_t> speech = LoadSpeech();
  std::vector<int16_t> signal = speech;
  std::mt19937 rng(7);
  for (double sigma : {200.0, 3000.0}) {
    std::normal_distribution<double> noise(0.0, sigma);
    for (int i = 0; i < 8000; i++) {
      signal.push_back(static_cast<int16_t>(noise(rng)));
    }
  }
  signal.insert(signal.end(), 8000, 0);
  std::vector<int16_t> voice2 = LoadSpeech("amrnb_enc_voice2_8k.raw");
  signal.insert(signal.end(), voice2.begin(), voice2.end());
  for (int t = 0; t < 32000; t++) {
    double seconds = t / 8000.0;
    signal.push_back(static_cast<int16_t>(
        12000 * std::sin(2 * M_PI * (100 * seconds + 450 * seconds * seconds))));
  }
  signal.resize(signal.size() / kAmrNbFrame * kAmrNbFrame);
  return signal;
}

std::vector<Payload> EncodeWithReference(const std::vector<int16_t>& signal, int mode, bool dtx) {
  std::vector<Payload> out;
  void* enc = Encoder_Interface_init(dtx ? 1 : 0);
  for (size_t pos = 0; pos < signal.size(); pos += kAmrNbFrame) {
    // The reference filters its input in place: hand it a copy.
    int16_t frame[kAmrNbFrame];
    std::copy(&signal[pos], &signal[pos] + kAmrNbFrame, frame);
    uint8_t bytes[64];
    int n = Encoder_Interface_Encode(enc, static_cast<Mode>(mode), frame, bytes, 0);
    out.emplace_back(bytes, bytes + n);
  }
  Encoder_Interface_exit(enc);
  return out;
}

// Payload of one coded frame in the octet-aligned storage format: a speech
// frame of its mode, a SID frame (35 bits, the update flag, the mode in three
// bits, least significant first) or a one-byte no-data frame.
Payload PackFrame(const AmrNbCodecFrameRecord& rec) {
  if (rec.type == kAmrNbTxNoData) {
    return Payload(1, static_cast<uint8_t>((static_cast<int>(kAmrNbNoData) << 3) | 0x04));
  }
  const int mode = rec.type == kAmrNbTxSpeech ? rec.mode : static_cast<int>(kAmrNbModeSid);
  int16_t bits[kAmrNbMaxBits];
  int16_t sorted[kAmrNbMaxBits];
  uint8_t bytes[kAmrNbPackedBytes];
  AmrNbParamsToBits(rec.params, bits, mode);
  AmrNbSortBits(bits, sorted, mode);
  AmrNbPackPayload(sorted, bytes, mode);
  Payload p(bytes, bytes + AmrNbPayloadSize(mode));
  if (mode == kAmrNbModeSid) {
    int extra[4] = {rec.type == kAmrNbTxSidUpdate, rec.mode & 1, (rec.mode >> 1) & 1,
                    (rec.mode >> 2) & 1};
    for (int i = 0; i < 4; i++) {
      int bit = kAmrNbSidBits + i;
      p[1 + bit / 8] = static_cast<uint8_t>(p[1 + bit / 8] | (extra[i] << (7 - bit % 8)));
    }
  }
  return p;
}

class Encoder {
 public:
  Encoder() { AmrNbEncoderInit(&state_, &kAmrNbTables); }
  AmrNbCodecFrameRecord Code(const int16_t* samples, int mode, bool dtx) {
    int16_t frame[kAmrNbFrame];
    std::copy(samples, samples + kAmrNbFrame, frame);
    // One record serves every frame, as in the codec state of a call.
    AmrNbEncodeFrame(frame, &record_, &state_, static_cast<int16_t>(mode), dtx ? 1 : 0);
    return record_;
  }
  std::vector<Payload> Encode(const std::vector<int16_t>& signal, int mode, bool dtx) {
    std::vector<Payload> out;
    for (size_t pos = 0; pos < signal.size(); pos += kAmrNbFrame) {
      out.push_back(PackFrame(Code(&signal[pos], mode, dtx)));
    }
    return out;
  }

 private:
  AmrNbEncoderState state_{};
  AmrNbCodecFrameRecord record_{};
};

int FirstDifference(const std::vector<Payload>& a, const std::vector<Payload>& b) {
  for (size_t k = 0; k < std::min(a.size(), b.size()); k++) {
    if (a[k] != b[k]) {
      return static_cast<int>(k);
    }
  }
  return a.size() == b.size() ? -1 : static_cast<int>(std::min(a.size(), b.size()));
}

// The first frame that the reference decoder and ours decode to different
// samples, or that ours refuses; -1 when they agree throughout.
int FirstFrameDecodedApart(const std::vector<Payload>& payloads) {
  void* ref = Decoder_Interface_init();
  AmrNbDecoderState decoder;
  AmrNbDecoderInit(&decoder, &kAmrNbTables);
  int first = -1;
  for (size_t k = 0; k < payloads.size() && first < 0; k++) {
    int16_t expected[kAmrNbFrame];
    int16_t actual[kAmrNbFrame];
    Decoder_Interface_Decode(ref, payloads[k].data(), expected, 0);
    if (AmrNbDecodePayload(&decoder, payloads[k].data(), payloads[k].size(), actual) !=
            kAmrNbPayloadDecoded ||
        !std::equal(expected, expected + kAmrNbFrame, actual)) {
      first = static_cast<int>(k);
    }
  }
  Decoder_Interface_exit(ref);
  return first;
}

class AmrNbEncoderReference : public ::testing::TestWithParam<int> {};

TEST_P(AmrNbEncoderReference, PayloadsEqualTheReferenceForSpeechNoiseAndSilence) {
  std::vector<int16_t> signal = TestSignal();
  ASSERT_GT(signal.size(), 16000u) << "speech fixture missing";
  Encoder ours;
  EXPECT_EQ(FirstDifference(ours.Encode(signal, GetParam(), false),
                            EncodeWithReference(signal, GetParam(), false)),
            -1);
}

TEST_P(AmrNbEncoderReference, DtxPayloadsWithSidAndNoDataFramesEqualTheReference) {
  std::vector<int16_t> signal = TestSignal();
  Encoder ours;
  std::vector<Payload> payloads = ours.Encode(signal, GetParam(), true);
  EXPECT_EQ(FirstDifference(payloads, EncodeWithReference(signal, GetParam(), true)), -1);
  int sid = 0;
  int noData = 0;
  for (const Payload& p : payloads) {
    sid += ((p[0] >> 3) & 15) == kAmrNbModeSid;
    noData += ((p[0] >> 3) & 15) == kAmrNbNoData;
  }
  EXPECT_GT(sid, 1);
  EXPECT_GT(noData, sid);
}

// Our payloads decode to the same samples with our decoder as with the reference decoder.
TEST_P(AmrNbEncoderReference, OurPayloadsDecodeAlikeWithBothDecoders) {
  std::vector<int16_t> signal = TestSignal();
  for (bool dtx : {false, true}) {
    Encoder ours;
    EXPECT_EQ(FirstFrameDecodedApart(ours.Encode(signal, GetParam(), dtx)), -1)
        << (dtx ? "with DTX" : "without DTX");
  }
}

// A reset encoder fed the encoder homing frame produces the decoder homing
// frame of the mode, as the reference does; a homing frame in the middle of
// speech resets the encoder, so the next homing frame produces it too (the
// reference library skips that reset, so the comparison stops there).
TEST_P(AmrNbEncoderReference, HomingFrameGivesTheDecoderHomingFrameAndResets) {
  const int mode = GetParam();
  const int count = AmrNbParamCount(mode);
  std::vector<int16_t> speech = LoadSpeech();
  ASSERT_GE(speech.size(), 20u * kAmrNbFrame);
  const std::vector<int16_t> homing(kAmrNbFrame, 0x0008);

  Encoder fresh;
  AmrNbCodecFrameRecord rec = fresh.Code(homing.data(), mode, false);
  EXPECT_TRUE(std::equal(rec.params, rec.params + count, kAmrNbTables.decoderHomingFrame[mode]));
  EXPECT_EQ(PackFrame(rec), EncodeWithReference(homing, mode, false)[0]);

  std::vector<int16_t> signal(speech.begin(), speech.begin() + 20 * kAmrNbFrame);
  signal.insert(signal.end(), homing.begin(), homing.end());
  signal.insert(signal.end(), homing.begin(), homing.end());
  signal.insert(signal.end(), speech.begin(), speech.begin() + 10 * kAmrNbFrame);
  Encoder used;
  std::vector<Payload> payloads = used.Encode(signal, mode, false);
  std::vector<Payload> reference = EncodeWithReference(signal, mode, false);
  EXPECT_TRUE(std::equal(payloads.begin(), payloads.begin() + 21, reference.begin()));
  EXPECT_EQ(payloads[21], PackFrame(rec)) << "second homing frame after speech";
  // After the homing frames the encoder codes speech as a fresh one does.
  Encoder restarted;
  std::vector<int16_t> tail(signal.begin() + 22 * kAmrNbFrame, signal.end());
  std::vector<Payload> expected = restarted.Encode(tail, mode, false);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), payloads.begin() + 22));
}

// Speech at three times the level, clipped to full scale: the input filter
// saturates like the reference instead of wrapping a clipped peak round to the
// opposite sign. (Further on, in frame 16 at 12.2 kbit/s, the reference's
// correlation of target and adaptive vector wraps negative where ours detects
// the overflow and rescales, so the streams part there.)
TEST_P(AmrNbEncoderReference, ClippedLoudSpeechIsFilteredLikeTheReference) {
  std::vector<int16_t> signal;
  for (int16_t s : LoadSpeech()) {
    signal.push_back(static_cast<int16_t>(std::clamp(3 * s, -32768, 32767)));
  }
  signal.resize(16 * kAmrNbFrame);
  Encoder ours;
  EXPECT_EQ(FirstDifference(ours.Encode(signal, GetParam(), false),
                            EncodeWithReference(signal, GetParam(), false)),
            -1);
}

INSTANTIATE_TEST_SUITE_P(AllModes, AmrNbEncoderReference, ::testing::Range(0, 8));

// White noise far beyond full scale, clipped: at 7.95 kbit/s the LP residual
// energy of the code-gain requantisation exceeds 32 bits in frame 2 and must
// saturate as in the reference; wrapped, it turned negative and switched the
// requantisation off. (From frame 3 on the streams still part.)
TEST(AmrNbEncoder, ClippedLoudNoiseSaturatesTheResidualEnergyLikeTheReference) {
  std::vector<int16_t> signal;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 20000.0);
  for (int i = 0; i < 3 * kAmrNbFrame; i++) {
    signal.push_back(static_cast<int16_t>(std::clamp(std::lround(noise(rng)), -32768L, 32767L)));
  }
  Encoder ours;
  EXPECT_EQ(FirstDifference(ours.Encode(signal, kAmrNbMode795, false),
                            EncodeWithReference(signal, kAmrNbMode795, false)),
            -1);
}

// A chirp under noise, louder by the gain and clipped at full scale, 800 frames.
std::vector<int16_t> LoudClippedChirp(int gain) {
  std::vector<int16_t> signal;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 2000.0);
  for (int t = 0; t < 800 * kAmrNbFrame; t++) {
    const double seconds = t / 8000.0;
    const double v =
        8000 * std::sin(2 * M_PI * (100 * seconds + 150 * seconds * seconds)) + noise(rng);
    signal.push_back(static_cast<int16_t>(std::clamp(std::lround(v * gain), -32768L, 32767L)));
  }
  return signal;
}

// The parameters of a 12.2 kbit/s payload of the storage format.
std::vector<int16_t> Params122(const Payload& payload) {
  int16_t sorted[kAmrNbMaxBits];
  int16_t bits[kAmrNbMaxBits];
  std::vector<int16_t> params(kAmrNbMaxParams);
  AmrNbUnpackPayload(payload.data(), payload.size(), sorted);
  AmrNbUnsortBits(sorted, bits, kAmrNbMode122);
  AmrNbBitsToParams(bits, params.data(), kAmrNbMode122);
  return params;
}

// Loud, clipped input at 12.2 kbit/s, frame by frame against the reference.
// Three times too loud, every frame is the reference's. Four times too loud,
// frame 598 is the first where the filtered past excitation of a lag search
// (its fourth sub-frame's) holds more than 32 bits of energy: the standard's
// saturating sum calls for the search on the excitation scaled down, and ours
// does that, while the reference's sum wraps, skips the scaling and picks
// another lag (the stage test beside the lag search shows the standard's
// choice); the streams part there, from the fourth lag on, and never meet
// again. Both decoders read every frame of ours alike all the same.
TEST(AmrNbEncoder, LoudClippedChirpAt122FollowsTheReferenceUntilItLeavesTheStandardsArithmetic) {
  struct Case {
    int gain;
    int firstDifference;
  };
  for (const Case& c : {Case{3, -1}, Case{4, 598}}) {
    const std::vector<int16_t> signal = LoudClippedChirp(c.gain);
    Encoder ours;
    const std::vector<Payload> payloads = ours.Encode(signal, kAmrNbMode122, false);
    const std::vector<Payload> reference = EncodeWithReference(signal, kAmrNbMode122, false);
    const int first = FirstDifference(payloads, reference);
    ASSERT_EQ(first, c.firstDifference) << "gain " << c.gain;
    if (first >= 0) {
      const std::vector<int16_t> a = Params122(payloads[first]);
      const std::vector<int16_t> b = Params122(reference[first]);
      const int fourthLag = 5 + 3 * 13;  // the LSF indices, then 13 parameters a sub-frame
      EXPECT_TRUE(std::equal(a.begin(), a.begin() + fourthLag, b.begin())) << "gain " << c.gain;
      EXPECT_NE(a[fourthLag], b[fourthLag]) << "gain " << c.gain;
    }
    EXPECT_EQ(FirstFrameDecodedApart(payloads), -1) << "gain " << c.gain;
  }
}

// Switching the mode every frame needs no reset: the reference switches the same way.
TEST(AmrNbEncoder, ModeSwitchingFrameByFrameMatchesTheReference) {
  std::vector<int16_t> signal = LoadSpeech();
  ASSERT_FALSE(signal.empty());
  Encoder ours;
  void* ref = Encoder_Interface_init(0);
  for (size_t pos = 0, k = 0; pos + kAmrNbFrame <= signal.size(); pos += kAmrNbFrame, k++) {
    const int mode = static_cast<int>((k * 5) % 8);
    int16_t frame[kAmrNbFrame];
    std::copy(&signal[pos], &signal[pos] + kAmrNbFrame, frame);
    uint8_t bytes[64];
    int n = Encoder_Interface_Encode(ref, static_cast<Mode>(mode), frame, bytes, 0);
    ASSERT_EQ(PackFrame(ours.Code(&signal[pos], mode, false)), Payload(bytes, bytes + n))
        << "frame " << k;
  }
  Encoder_Interface_exit(ref);
}

// Mode 8 (the SID bit of the mode word) is no speech rate: the encoder keeps coding
// with the previous frame's mode.
TEST(AmrNbEncoder, RequestForModeEightKeepsThePreviousMode) {
  std::vector<int16_t> signal = LoadSpeech();
  ASSERT_GE(signal.size(), 4u * kAmrNbFrame);
  Encoder switched;
  Encoder steady;
  for (int k = 0; k < 4; k++) {
    AmrNbCodecFrameRecord a =
        switched.Code(&signal[k * kAmrNbFrame], k == 0 ? kAmrNbMode795 : kAmrNbModeSid, false);
    AmrNbCodecFrameRecord b = steady.Code(&signal[k * kAmrNbFrame], kAmrNbMode795, false);
    EXPECT_EQ(a.mode, kAmrNbMode795);
    EXPECT_EQ(a.type, kAmrNbTxSpeech);
    EXPECT_TRUE(std::equal(a.params, a.params + kAmrNbMaxParams, b.params)) << "frame " << k;
  }
  // The homing reset keeps the rate too.
  const std::vector<int16_t> homing(kAmrNbFrame, 0x0008);
  switched.Code(homing.data(), kAmrNbMode795, false);
  EXPECT_EQ(switched.Code(&signal[0], kAmrNbModeSid, false).mode, kAmrNbMode795);
}

// Full-scale square waves, alternating extremes and full-scale noise: every
// parameter stays within its bit width (the arithmetic wraps or saturates, it
// never produces an index the payload cannot carry).
TEST(AmrNbEncoder, ExtremeInputsGiveParametersWithinTheirWidths) {
  std::vector<int16_t> signal;
  for (int i = 0; i < 40 * kAmrNbFrame; i++) {
    signal.push_back(static_cast<int16_t>((i / 20) % 2 ? 32767 : -32768));
  }
  for (int i = 0; i < 20 * kAmrNbFrame; i++) {
    signal.push_back(static_cast<int16_t>(i % 2 ? 32767 : -32768));
  }
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> full(-32768, 32767);
  for (int i = 0; i < 40 * kAmrNbFrame; i++) {
    signal.push_back(static_cast<int16_t>(full(rng)));
  }
  for (int mode = 0; mode < 8; mode++) {
    for (bool dtx : {false, true}) {
      Encoder enc;
      for (size_t pos = 0; pos < signal.size(); pos += kAmrNbFrame) {
        AmrNbCodecFrameRecord rec = enc.Code(&signal[pos], mode, dtx);
        const int coded = rec.type == kAmrNbTxSpeech ? mode : static_cast<int>(kAmrNbModeSid);
        for (int p = 0; p < AmrNbParamCount(coded); p++) {
          ASSERT_GE(rec.params[p], 0) << "mode " << mode << " parameter " << p;
          ASSERT_LT(rec.params[p], 1 << AmrNbParamWidth(coded, p))
              << "mode " << mode << " parameter " << p;
        }
      }
    }
  }
}

TEST(AmrNbEncoder, ParametersBeyondTheModesCountAreZero) {
  std::vector<int16_t> signal = LoadSpeech();
  Encoder enc;
  enc.Code(&signal[0], kAmrNbMode122, false);
  AmrNbCodecFrameRecord rec = enc.Code(&signal[kAmrNbFrame], kAmrNbMode475, false);
  EXPECT_TRUE(std::all_of(rec.params + AmrNbParamCount(kAmrNbMode475), rec.params + kAmrNbMaxParams,
                          [](int16_t v) { return v == 0; }));
}

}  // namespace
