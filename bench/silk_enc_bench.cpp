// SILK encoding speed in microseconds per 20 ms frame, narrow band (8 kHz,
// 14000 bit/s) and wide band (16 kHz, 24000 bit/s), at complexities 0 and 2,
// on the test speech, and at the reference encoder's own settings (34500
// bit/s, complexity 2), where our stream equals its stream at every rate. The
// reference is timed by its own script in the same run on the same speech;
// it is WebAssembly under node against our native code, so the table is
// informational.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "oracle_run.h"
#include "testing/silk_stream_file.h"

namespace {

constexpr int kRounds = 20;

std::string SpeechFile(int khz) {
  return std::string(SILK_TEST_DATA) + "/speech_" + std::to_string(khz) + "k.raw";
}

silk_test::Samples Speech(int khz) {
  return silk_test::ToSamples(silk_test::ReadFile(SpeechFile(khz)));
}

SilkEncControl Settings(int khz, int complexity, int32_t bitRate = 0) {
  SilkEncControl control = silk_test::AdapterSettings(1000 * khz);
  control.complexitySetting = complexity;
  if (bitRate > 0) control.bitRateBps = bitRate;
  return control;
}

constexpr int32_t kReferenceBitRate = 34500;

void BM_SilkEncode(benchmark::State& state) {
  const int khz = static_cast<int>(state.range(0));
  const SilkEncControl control = Settings(khz, static_cast<int>(state.range(1)));
  const silk_test::Samples speech = Speech(khz);
  size_t frames = 0;
  for (auto _ : state) {
    const silk_test::Packets packets = silk_test::EncodeStream(speech, control);
    frames += packets.size();
    benchmark::DoNotOptimize(packets.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));  // frames per second
}
BENCHMARK(BM_SilkEncode)->Args({8, 0})->Args({8, 2})->Args({16, 0})->Args({16, 2});

double OurMicrosPerFrame(int khz, int complexity, int32_t bitRate = 0) {
  const SilkEncControl control = Settings(khz, complexity, bitRate);
  const silk_test::Samples speech = Speech(khz);
  const double frames = static_cast<double>(speech.size() / static_cast<size_t>(20 * khz));
  benchmark::DoNotOptimize(silk_test::EncodeStream(speech, control));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i)
    benchmark::DoNotOptimize(silk_test::EncodeStream(speech, control));
  const std::chrono::duration<double, std::micro> elapsed =
      std::chrono::steady_clock::now() - start;
  return elapsed.count() / kRounds / frames;
}

// The reference's microseconds per frame of the same speech; -1 without node.
double OracleMicrosPerFrame(int khz) {
  std::string output;
  const std::vector<std::string> args = {SILK_NODE,
                                         SILK_ORACLE_SCRIPT,
                                         SILK_ORACLE_DIR,
                                         "time-encode",
                                         std::to_string(1000 * khz),
                                         SpeechFile(khz),
                                         std::to_string(kRounds)};
  if (access(SILK_NODE, X_OK) != 0 || !Oracle_Run(args, &output)) return -1;
  const double frames = static_cast<double>(Speech(khz).size() / static_cast<size_t>(20 * khz));
  return std::stod(output) / frames;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf(
      "\nSILK encoding, microseconds per 20 ms frame (reference: WebAssembly under node, its own "
      "settings)\n");
  std::printf("%-8s %14s %14s %22s %12s\n", "band", "complexity 0", "complexity 2",
              "reference's settings", "reference");
  for (int khz : {8, 16}) {
    std::printf("%2d kHz   %14.2f %14.2f %22.2f %12.2f\n", khz, OurMicrosPerFrame(khz, 0),
                OurMicrosPerFrame(khz, 2), OurMicrosPerFrame(khz, 2, kReferenceBitRate),
                OracleMicrosPerFrame(khz));
  }
  benchmark::Shutdown();
  return 0;
}
