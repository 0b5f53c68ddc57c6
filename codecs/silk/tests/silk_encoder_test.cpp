// The SILK encoder: its control errors and settings, its local decode
// against our decoder's synthesis of the same payloads, its payload sizes and
// bit rate at the adapters' settings, and hard inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "silk_encoder.h"
#include "testing/codec_test_signals.h"
#include "testing/silk_stream_file.h"

namespace {

using silk_test::Bytes;
using silk_test::Packets;
using silk_test::Samples;

struct EncoderDeleter {
  void operator()(SilkEncoderState* s) const { SilkEncoderDestroy(s); }
};
using Encoder = std::unique_ptr<SilkEncoderState, EncoderDeleter>;

SilkEncControl Settings(int rateHz, int bitRate, int complexity = 0, int fec = 0, int loss = 0) {
  SilkEncControl c{};
  c.apiRateHz = rateHz;
  c.maxInternalRateHz = rateHz;
  c.packetSamples = rateHz / 50;
  c.bitRateBps = bitRate;
  c.lossPercent = loss;
  c.complexitySetting = complexity;
  c.inBandFec = fec;
  return c;
}

Samples Speech(int rateKhz) {
  return codec_test::ReadPcm(
      std::string(SILK_TEST_DATA) + "/speech_" + std::to_string(rateKhz) + "k.raw",
      static_cast<size_t>(rateKhz) * 20);
}

struct Encoded {
  Packets packets;
  Samples localDecode;  // the quantiser's output, frame by frame
  std::vector<int> statuses;
};

Encoded EncodeAll(const Samples& pcm, const SilkEncControl& control, int capacity) {
  Encoder enc(SilkEncoderCreate());
  Encoded out;
  const size_t frame = static_cast<size_t>(control.packetSamples);
  for (size_t at = 0; at + frame <= pcm.size(); at += frame) {
    uint8_t payload[1024];
    int16_t bytes = static_cast<int16_t>(capacity);
    out.statuses.push_back(
        SilkEncode(enc.get(), &control, &pcm[at], static_cast<int>(frame), payload, &bytes));
    out.packets.emplace_back(payload, payload + bytes);
    const SilkQuantizerState& q = enc->quantizer;
    out.localDecode.insert(out.localDecode.end(), q.outHistory, q.outHistory + enc->frameLength);
  }
  return out;
}

TEST(SilkEncoderControl, RefusesAndClampsAsTheSettingsSay) {
  struct Case {
    const char* name;
    SilkEncControl control;
    int samples;
    int status;
    int32_t bitRateAfter;  // as SilkQueryEncoder reports it; -1: not checked
  };
  SilkEncControl odd = Settings(11025, 14000);
  SilkEncControl oddMax = Settings(8000, 14000);
  oddMax.maxInternalRateHz = 11000;
  SilkEncControl packet30 = Settings(8000, 14000);
  packet30.packetSamples = 240;
  SilkEncControl complexity3 = Settings(8000, 14000, 3);
  SilkEncControl loss = Settings(8000, 14000, 0, 0, 101);
  SilkEncControl fec2 = Settings(8000, 14000, 0, 2);
  SilkEncControl dtx2 = Settings(8000, 14000);
  dtx2.dtx = 2;
  const Case cases[] = {
      {"API rate 11025", odd, 160, kSilkErrorRate, 0},
      {"maximum internal rate 11000", oddMax, 160, kSilkErrorRate, 0},
      {"150 samples at 8000 Hz", Settings(8000, 14000), 150, kSilkErrorInputLength, 0},
      {"two packets of input", Settings(8000, 14000), 320, kSilkErrorInputLength, 14000},
      {"200000 bit/s used as 100000", Settings(8000, 200000), 160, 0, 100000},
      {"1000 bit/s used as 5000", Settings(8000, 1000), 160, 0, 5000},
      {"30 ms packets", packet30, 160, kSilkErrorPacketSize, -1},
      {"complexity 3", complexity3, 160, kSilkErrorComplexity, -1},
      {"loss 101 %", loss, 160, kSilkErrorLoss, -1},
      {"FEC 2", fec2, 160, kSilkErrorFec, -1},
      {"DTX 2", dtx2, 160, kSilkErrorDtx, -1},
  };
  const Samples silence(320);
  for (const Case& c : cases) {
    Encoder enc(SilkEncoderCreate());
    uint8_t payload[64];
    int16_t bytes = 35;
    EXPECT_EQ(SilkEncode(enc.get(), &c.control, silence.data(), c.samples, payload, &bytes),
              c.status)
        << c.name;
    if (c.status == kSilkErrorRate || c.status == kSilkErrorInputLength) {
      EXPECT_EQ(bytes, 35) << c.name;
    }
    if (c.status == kSilkErrorComplexity) {
      // The frame after a refused level is coded at level 0's settings.
      bytes = 35;
      EXPECT_EQ(SilkEncode(enc.get(), &c.control, silence.data(), c.samples, payload, &bytes), 0)
          << c.name;
      EXPECT_GT(bytes, 0) << c.name;
      EXPECT_EQ(enc->nlsfSurvivors, 2) << c.name;
    }
    SilkEncControl now{};
    SilkQueryEncoder(enc.get(), &now);
    if (c.bitRateAfter >= 0) {
      EXPECT_EQ(now.bitRateBps, c.bitRateAfter) << c.name;
    }
  }
}

TEST(SilkEncoderControl, AdapterSettingsGiveTheirRateOrderAndSnrTarget) {
  struct Case {
    int rate, bitRate, khz, order, snrQ7;
  } const cases[] = {{8000, 14000, 8, 10, 2836}, {16000, 24000, 16, 16, 2904}};
  for (const Case& c : cases) {
    Encoder enc(SilkEncoderCreate());
    const SilkEncControl control = Settings(c.rate, c.bitRate);
    const Samples silence(static_cast<size_t>(c.rate / 50));
    uint8_t payload[64];
    int16_t bytes = 60;
    ASSERT_EQ(SilkEncode(enc.get(), &control, silence.data(), c.rate / 50, payload, &bytes), 0);
    EXPECT_EQ(enc->internalKhz, c.khz);
    EXPECT_EQ(enc->lpcOrder, c.order);
    EXPECT_EQ(enc->snrTargetQ7, c.snrQ7);
    EXPECT_EQ(enc->redundantActive, 0);
    EXPECT_GT(bytes, 0);
  }
}

// The detector: silence stays below the speech threshold, a loud tone
// reaches full activity within a few frames, and the tilt leans towards the
// band the tone is in.
TEST(SilkVoiceActivity, SilenceAndTones) {
  struct Case {
    const char* name;
    double frequency;  // 0: silence
    int minActivity, maxActivity, tiltSign;
  } const cases[] = {
      {"silence", 0, 0, 25, 0},
      {"full-scale 200 Hz", 200, 255, 255, 1},
      {"full-scale 3500 Hz", 3500, 255, 255, -1},
  };
  for (const Case& c : cases) {
    SilkVadState vad;
    SilkVadReset(&vad);
    SilkVadResult result{};
    int16_t frame[160];
    for (int f = 0; f < 5; ++f) {
      for (int i = 0; i < 160; ++i)
        frame[i] =
            static_cast<int16_t>(32767 * std::sin(2 * M_PI * c.frequency * (f * 160 + i) / 8000));
      SilkVadAnalyse(&vad, &result, frame, 160);
    }
    EXPECT_GE(result.activityQ8, c.minActivity) << c.name;
    EXPECT_LE(result.activityQ8, c.maxActivity) << c.name;
    if (c.tiltSign != 0) {
      EXPECT_EQ(result.tiltQ15 > 0 ? 1 : -1, c.tiltSign) << c.name;
    }
  }
}

// At 24 kHz the encoder watches for audio above 8 kHz: white noise has it
// within 300 ms, a 1 kHz tone never.
TEST(SilkEncoder, HighBandDetectorAt24Khz) {
  struct Case {
    const char* name;
    bool noise;
    int32_t detected;
  } const cases[] = {{"white noise", true, 1}, {"1 kHz tone", false, 0}};
  for (const Case& c : cases) {
    Samples pcm(20 * 480);
    uint32_t seed = 7;
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] =
          c.noise
              ? static_cast<int16_t>(static_cast<int>(codec_test::NextRandom(seed) >> 12) - 2048)
              : static_cast<int16_t>(8000 *
                                     std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 24000));
    Encoder enc(SilkEncoderCreate());
    const SilkEncControl control = Settings(24000, 30000);
    for (size_t at = 0; at < pcm.size(); at += 480) {
      uint8_t payload[1024];
      int16_t bytes = 1024;
      ASSERT_EQ(SilkEncode(enc.get(), &control, &pcm[at], 480, payload, &bytes), 0) << c.name;
    }
    EXPECT_EQ(enc->swbDetect.swbDetected, c.detected) << c.name;
  }
}

// The quantiser's output must be what our decoder synthesises from the same
// payload: any drift between the two loops shows up here. With redundancy
// the payloads carry their copies, which the decoder announces.
TEST(SilkEncoder, LocalDecodeEqualsTheDecodersSynthesis) {
  for (int khz : {8, 16}) {
    for (int complexity : {0, 1, 2}) {
      for (int fec : {0, 1}) {
        const std::string name = std::to_string(khz) + " kHz, complexity " +
                                 std::to_string(complexity) + (fec != 0 ? ", redundancy" : "");
        const SilkEncControl control =
            Settings(1000 * khz, khz == 8 ? 14000 : 24000, complexity, fec, 20);
        const Encoded e = EncodeAll(Speech(khz), control, 1024);
        SilkDecoderState* dec = SilkDecoderCreate();
        SilkDecControl dc{};
        dc.outputRateHz = 1000 * khz;
        const size_t frame = static_cast<size_t>(20 * khz);
        bool announced = false;
        for (size_t f = 0; f < e.packets.size(); ++f) {
          ASSERT_EQ(e.statuses[f], 0) << name;
          int16_t out[960];
          int16_t count = 960;
          ASSERT_EQ(SilkDecode(dec, &dc, e.packets[f].data(), e.packets[f].size(), out, &count), 0)
              << name;
          ASSERT_EQ(std::memcmp(dec->outputHistory, &e.localDecode[f * frame], frame * 2), 0)
              << name << ": frame " << f;
          announced = announced || dc.fecOffset == 1;
        }
        EXPECT_EQ(announced, fec != 0) << name;
        SilkDecoderDestroy(dec);
      }
    }
  }
}

// With DTX a long silence sends five frames, suppresses the next fifteen,
// sends one, and so on; without it every frame is sent.
TEST(SilkEncoder, DtxSuppressesLongSilence) {
  const Samples silence(60 * 160);
  SilkEncControl control = Settings(8000, 14000);
  control.dtx = 1;
  const Encoded withDtx = EncodeAll(silence, control, 35);
  std::string pattern;
  for (const Bytes& p : withDtx.packets) pattern += p.empty() ? '-' : 's';
  const std::string sent(6, 's'), quiet(15, '-');
  EXPECT_EQ(pattern, sent.substr(1) + quiet + sent + quiet + sent + quiet.substr(2));
  for (const Bytes& p : EncodeAll(silence, Settings(8000, 14000), 35).packets)
    EXPECT_FALSE(p.empty());
}

// A budget below what the packet needs is refused, not overrun.
TEST(SilkEncoder, APacketOverTheBudgetIsRefused) {
  Encoder enc(SilkEncoderCreate());
  const SilkEncControl control = Settings(8000, 14000);
  const Samples speech = Speech(8);
  uint8_t payload[8] = {};
  int16_t bytes = 3;
  EXPECT_EQ(SilkEncode(enc.get(), &control, &speech[160 * 20], 160, payload, &bytes),
            kSilkErrorPayloadFull);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(payload[0], 0);
}

// A call that completes a frame begun by the call before and starts the
// next takes what is left of its own samples, no more: 10 ms, then 20 ms at
// 16 kHz into an 8 kHz coder leave 10 ms waiting (reading a whole call's
// worth again ran past the caller's samples).
TEST(SilkEncoder, ACallThatCompletesAFrameKeepsOnlyItsOwnRest) {
  Encoder enc(SilkEncoderCreate());
  SilkEncControl control = Settings(16000, 14000);
  control.maxInternalRateHz = 8000;
  const Samples speech = Speech(16);
  uint8_t payload[256];
  int16_t bytes = sizeof payload;
  ASSERT_EQ(SilkEncode(enc.get(), &control, &speech[3200], 160, payload, &bytes), 0);
  EXPECT_EQ(enc->inputFill, 80);
  const Samples call(speech.begin() + 3360, speech.begin() + 3680);  // its own block: 20 ms
  bytes = sizeof payload;
  ASSERT_EQ(SilkEncode(enc.get(), &control, call.data(), 320, payload, &bytes), 0);
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(enc->inputFill, 80);
}

// At the adapters' settings every payload fits the adapter's budget, the
// long-run rate sits near the target and the speech comes through.
TEST(SilkEncoder, AdapterSettingsKeepBudgetRateAndQuality) {
  struct Case {
    int khz, bitRate, budget;
  } const cases[] = {{8, 14000, 35}, {16, 24000, 60}};
  for (const Case& c : cases) {
    const Samples speech = Speech(c.khz);
    const Encoded e = EncodeAll(speech, Settings(1000 * c.khz, c.bitRate), c.budget);
    size_t total = 0;
    for (size_t f = 0; f < e.packets.size(); ++f) {
      EXPECT_EQ(e.statuses[f], 0) << c.khz << " kHz frame " << f;
      EXPECT_LE(e.packets[f].size(), static_cast<size_t>(c.budget));
      total += e.packets[f].size();
    }
    const double bps = 8.0 * total / (0.02 * e.packets.size());
    EXPECT_GT(bps, 0.6 * c.bitRate) << c.khz << " kHz";
    EXPECT_LT(bps, 1.05 * c.bitRate) << c.khz << " kHz";
    const Samples decoded = silk_test::DecodeStream(e.packets, 1000 * c.khz);
    // Against the raw input: the input high-pass costs some of it.
    const double snr = silk_test::SegmentalSnr(speech, decoded, static_cast<size_t>(20 * c.khz));
    EXPECT_GT(snr, 3.0) << c.khz << " kHz: " << bps << " bit/s";
    std::printf("%d kHz: %.0f bit/s, segmental SNR %.2f dB\n", c.khz, bps, snr);
  }
}

// Full scale, DC, clipping and silence: every payload within its budget and
// decodable.
TEST(SilkEncoder, HardInputsStayWithinBudget) {
  for (int khz : {8, 16}) {
    const size_t frame = static_cast<size_t>(20 * khz);
    std::vector<codec_test::Signal> signals = codec_test::Signals(Speech(khz), frame, 1000.0 * khz);
    signals.push_back({"DC +32767", Samples(50 * frame, 32767)});
    signals.push_back({"DC -32768", Samples(50 * frame, -32768)});
    const int budget = khz == 8 ? 35 : 60;
    for (const codec_test::Signal& s : signals) {
      const Encoded e = EncodeAll(s.pcm, Settings(1000 * khz, khz == 8 ? 14000 : 24000), budget);
      for (size_t f = 0; f < e.packets.size(); ++f) {
        EXPECT_LE(e.packets[f].size(), static_cast<size_t>(budget)) << s.name;
        EXPECT_TRUE(e.statuses[f] == 0 || e.statuses[f] == kSilkErrorPayloadFull) << s.name;
      }
      silk_test::DecodeStream(e.packets, 1000 * khz);
    }
  }
}

}  // namespace
