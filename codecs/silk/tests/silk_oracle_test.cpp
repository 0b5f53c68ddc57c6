// Bit-exactness against the reference SILK codec (npm silk-wasm, run by
// node): streams it encodes from speech, noise and silence at 8, 12, 16 and
// 24 kHz decode to the same samples with our decoder as with its own, at 8
// and 16 kHz output, intact and with damaged packets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "oracle_run.h"
#include "temp_dir.h"
#include "testing/codec_test_signals.h"
#include "testing/silk_stream_file.h"

namespace {

using silk_test::Bytes;
using silk_test::Packets;
using silk_test::Samples;

bool HaveNode() { return access(SILK_NODE, X_OK) == 0; }

struct Source {
  std::string name;
  int rate;
  Samples pcm;
};

Samples Speech(int rateKhz) {
  return codec_test::ReadPcm(
      std::string(SILK_TEST_DATA) + "/speech_" + std::to_string(rateKhz) + "k.raw",
      static_cast<size_t>(rateKhz) * 20);
}

std::vector<Source> Sources() {
  std::vector<Source> sources;
  for (int khz : {8, 12, 16, 24}) {
    const size_t n = static_cast<size_t>(khz) * 1000;  // one second
    sources.push_back({"speech", khz * 1000, Speech(khz)});
    sources.push_back({"noise", khz * 1000, codec_test::Generate(n, [](size_t, uint32_t& seed) {
                         return static_cast<int16_t>(
                             static_cast<int32_t>(codec_test::NextRandom(seed) >> 8) - 32768);
                       })});
    sources.push_back({"silence", khz * 1000, Samples(n)});
  }
  return sources;
}

// Runs the oracle over jobs of four words (command, rate, input, output).
void RunOracle(const std::vector<std::string>& jobs) {
  std::vector<std::string> args = {SILK_NODE, SILK_ORACLE_SCRIPT, SILK_ORACLE_DIR};
  args.insert(args.end(), jobs.begin(), jobs.end());
  std::string output;
  ASSERT_TRUE(Oracle_Run(args, &output)) << output;
}

// Flips the lowest bit of the last byte of every fifth packet: mostly the
// closing padding, so the payload fails its end check with every element
// read from its own bytes, and the frames after the concealed one compare too.
Packets BreakPadding(Packets packets) {
  for (size_t i = 5; i < packets.size(); i += 5) {
    if (!packets[i].empty()) packets[i].back() ^= 1;
  }
  return packets;
}

class SilkOracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveNode())
      GTEST_SKIP() << "node is not installed: the SILK oracle (npm silk-wasm) cannot run";
    ASSERT_EQ(access(SILK_ORACLE_DIR "/node_modules/silk-wasm/package.json", R_OK), 0)
        << "the SILK oracle is missing: scripts/install-silk-oracle.sh " SILK_ORACLE_DIR;
  }
  TempDir dir_;
};

struct Stream {
  std::string name;
  Packets packets;
};

TEST_F(SilkOracleTest, DecodesTheReferenceStreamsSampleForSample) {
  const std::vector<Source> sources = Sources();
  std::vector<std::string> encodeJobs;
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string pcm = dir_.File("in" + std::to_string(i) + ".pcm");
    silk_test::WriteFile(pcm, sources[i].pcm.data(), sources[i].pcm.size() * 2);
    encodeJobs.insert(encodeJobs.end(),
                      {"encode", std::to_string(sources[i].rate), pcm, pcm + ".silk"});
  }
  RunOracle(encodeJobs);
  std::vector<Stream> streams;
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string name = sources[i].name + " " + std::to_string(sources[i].rate);
    const Packets packets = silk_test::ParseStream(
        silk_test::ReadFile(dir_.File("in" + std::to_string(i) + ".pcm.silk")));
    ASSERT_FALSE(packets.empty()) << name;
    streams.push_back({name, packets});
    streams.push_back({name + " damaged", BreakPadding(packets)});
  }
  std::vector<std::string> decodeJobs;
  for (size_t i = 0; i < streams.size(); ++i) {
    const std::string file = dir_.File("s" + std::to_string(i) + ".silk");
    const Bytes bytes = silk_test::BuildStream(streams[i].packets);
    silk_test::WriteFile(file, bytes.data(), bytes.size());
    for (int rate : {8000, 16000})
      decodeJobs.insert(decodeJobs.end(), {"decode", std::to_string(rate), file,
                                           file + std::to_string(rate) + ".pcm"});
  }
  RunOracle(decodeJobs);
  for (size_t i = 0; i < streams.size(); ++i) {
    for (int rate : {8000, 16000}) {
      const std::string file =
          dir_.File("s" + std::to_string(i) + ".silk" + std::to_string(rate) + ".pcm");
      Samples expected = silk_test::ToSamples(silk_test::ReadFile(file));
      std::vector<silk_test::FrameReport> reports;
      Samples ours =
          silk_test::DecodeStream(silk_test::AsThePlayerOrders(streams[i].packets), rate, &reports);
      const size_t frame = static_cast<size_t>(rate / 50);
      ASSERT_EQ(expected.size(), ours.size() + 2 * frame) << streams[i].name << " at " << rate;
      // From a damaged frame that read beyond its payload on the two
      // decoders may part: the reference reads stale bytes of an earlier
      // packet there, ours zeros. Before that frame they must agree, and
      // the part compared must hold concealed frames.
      size_t compared = 0;
      size_t concealed = 0;
      for (; compared < reports.size() && !reports[compared].damagedPastEnd; ++compared)
        concealed += reports[compared].status != 0 ? 1 : 0;
      if (streams[i].name.find("damaged") != std::string::npos) {
        EXPECT_GT(concealed, 0u) << streams[i].name;
      }
      ours.resize(compared * frame);
      expected.resize(ours.size());
      size_t first = 0;
      while (first < ours.size() && first < expected.size() && ours[first] == expected[first])
        ++first;
      EXPECT_EQ(first, ours.size())
          << streams[i].name << " at " << rate << ": first difference at sample " << first
          << " (frame " << first / (rate / 50) << ")";
    }
  }
}

// Our encoder's payloads, as a stream file, decode in the reference to
// exactly what our decoder makes of them: the bit stream is the standard one.
TEST_F(SilkOracleTest, DecodesOurPayloadsAsOurDecoderDoes) {
  struct Case {
    int khz;
    int complexity;
    int fec;  // with 20 % loss expected
  } const cases[] = {{8, 0, 0}, {16, 0, 0}, {8, 2, 0}, {16, 2, 0}, {8, 1, 1}, {16, 2, 1}};
  std::vector<std::string> jobs;
  std::vector<Packets> streams;
  for (const Case& c : cases) {
    SilkEncControl control = silk_test::AdapterSettings(1000 * c.khz);
    control.complexitySetting = c.complexity;
    control.inBandFec = c.fec;
    control.lossPercent = 20;
    streams.push_back(silk_test::EncodeStream(Speech(c.khz), control));
    const std::string file = dir_.File("ours" + std::to_string(streams.size()) + ".silk");
    const Bytes bytes = silk_test::BuildStream(streams.back());
    silk_test::WriteFile(file, bytes.data(), bytes.size());
    jobs.insert(jobs.end(), {"decode", std::to_string(1000 * c.khz), file, file + ".pcm"});
  }
  RunOracle(jobs);
  for (size_t i = 0; i < streams.size(); ++i) {
    const int rate = 1000 * cases[i].khz;
    const std::string decoded = dir_.File("ours" + std::to_string(i + 1) + ".silk.pcm");
    Samples expected = silk_test::ToSamples(silk_test::ReadFile(decoded));
    const Samples ours = silk_test::DecodeStream(silk_test::AsThePlayerOrders(streams[i]), rate);
    ASSERT_EQ(expected.size(), ours.size() + static_cast<size_t>(2 * rate / 50)) << rate;
    expected.resize(ours.size());
    EXPECT_EQ(ours, expected) << rate << " Hz, complexity " << cases[i].complexity << ", FEC "
                              << cases[i].fec;
  }
}

// The reference encoder's own settings, as its output shows them: one
// 20 ms frame a packet at the input rate, complexity 2 (a delayed-decision
// path's seed in every frame) and a target of 34500 bit/s (35000 agreed at
// 8 kHz only, whose rate table is too coarse to tell the two apart). Our
// encoder set the same way writes the same bytes, packet for packet, at
// every internal rate, on speech, a tone (silent subframes in its voiced
// first frame), two tones and noise.
TEST_F(SilkOracleTest, EncodesEveryRateByteForByteAtTheReferenceSettings) {
  std::vector<Source> sources;
  for (int khz : {8, 12, 16, 24}) {
    const int rate = 1000 * khz;
    const size_t n = static_cast<size_t>(rate);  // one second
    auto tone = [rate](size_t i, double hz, double level) {
      return level * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
    };
    sources.push_back({"speech", rate, Speech(khz)});
    sources.push_back({"tone", rate, codec_test::Generate(n, [&](size_t i, uint32_t&) {
                                       return static_cast<int16_t>(tone(i, 440, 3000));
                                     })});
    sources.push_back({"two tones", rate, codec_test::Generate(n, [&](size_t i, uint32_t&) {
                                            return static_cast<int16_t>(tone(i, 3000, 8000) +
                                                                        tone(i, 150, 2000));
                                          })});
    sources.push_back({"noise", rate, codec_test::Generate(n, [](size_t, uint32_t& seed) {
                                        return static_cast<int16_t>(
                                            static_cast<int32_t>(codec_test::NextRandom(seed) %
                                                                 2001) -
                                            1000);
                                      })});
  }
  std::vector<std::string> jobs;
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string pcm = dir_.File("in" + std::to_string(i) + ".pcm");
    silk_test::WriteFile(pcm, sources[i].pcm.data(), sources[i].pcm.size() * 2);
    jobs.insert(jobs.end(), {"encode", std::to_string(sources[i].rate), pcm, pcm + ".silk"});
  }
  RunOracle(jobs);
  for (size_t i = 0; i < sources.size(); ++i) {
    const Source& s = sources[i];
    const std::string name = s.name + " at " + std::to_string(s.rate);
    SilkEncControl settings = silk_test::AdapterSettings(s.rate);
    settings.bitRateBps = 34500;
    settings.complexitySetting = 2;
    const Packets theirs = silk_test::ParseStream(
        silk_test::ReadFile(dir_.File("in" + std::to_string(i) + ".pcm.silk")));
    const Packets ours = silk_test::EncodeStream(s.pcm, settings);
    const size_t frame = static_cast<size_t>(s.rate / 50);
    ASSERT_EQ(theirs.size(), s.pcm.size() / frame) << name;
    ASSERT_EQ(ours.size(), theirs.size()) << name;
    for (size_t p = 0; p < ours.size(); ++p) ASSERT_EQ(ours[p], theirs[p]) << name << " packet " << p;
  }
}

// Quality against the reference encoder on the same speech, each stream
// decoded by our decoder: segmental SNR and bit rate. The reference runs at
// settings of its own (34500 bit/s, complexity 2), well above the adapters'
// rates, so only the SNR is held to a margin: ours at the adapters' rates
// came within 0.3 dB of it on the first run with the reference's analysis.
TEST_F(SilkOracleTest, CodesSpeechNearlyAsWellAsTheReferenceEncoder) {
  constexpr double kMarginDb = 0.5;
  std::vector<std::string> jobs;
  for (int khz : {8, 16}) {
    const std::string pcm = dir_.File("speech" + std::to_string(khz) + ".pcm");
    const Samples speech = Speech(khz);
    silk_test::WriteFile(pcm, speech.data(), speech.size() * 2);
    jobs.insert(jobs.end(), {"encode", std::to_string(1000 * khz), pcm, pcm + ".silk"});
  }
  RunOracle(jobs);
  for (int khz : {8, 16}) {
    const int rate = 1000 * khz;
    const size_t frame = static_cast<size_t>(rate / 50);
    const Samples speech = Speech(khz);
    const Packets theirs = silk_test::ParseStream(
        silk_test::ReadFile(dir_.File("speech" + std::to_string(khz) + ".pcm.silk")));
    const Packets ours = silk_test::EncodeStream(speech, silk_test::AdapterSettings(rate));
    SilkEncControl complex = silk_test::AdapterSettings(rate);
    complex.complexitySetting = 2;
    const Packets ours2 = silk_test::EncodeStream(speech, complex);
    auto bitRate = [](const Packets& packets) {
      size_t bytes = 0;
      for (const Bytes& p : packets) bytes += p.size();
      return 8.0 * static_cast<double>(bytes) / (0.02 * static_cast<double>(packets.size()));
    };
    const double snrTheirs =
        silk_test::SegmentalSnr(speech, silk_test::DecodeStream(theirs, rate), frame);
    const double snrOurs =
        silk_test::SegmentalSnr(speech, silk_test::DecodeStream(ours, rate), frame);
    const double snrOurs2 =
        silk_test::SegmentalSnr(speech, silk_test::DecodeStream(ours2, rate), frame);
    std::printf(
        "%5d Hz  reference: %6.0f bit/s, %5.2f dB   ours (complexity 0): %6.0f bit/s, %5.2f dB"
        "   (complexity 2): %6.0f bit/s, %5.2f dB\n",
        rate, bitRate(theirs), snrTheirs, bitRate(ours), snrOurs, bitRate(ours2), snrOurs2);
    EXPECT_GT(snrOurs, snrTheirs - kMarginDb) << rate;
    EXPECT_GT(snrOurs2, snrTheirs - kMarginDb) << rate;
  }
}

}  // namespace
