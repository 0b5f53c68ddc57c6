// SILK decoding speed in microseconds per 20 ms frame, at 8 and 16 kHz
// output, on speech that the reference encoder (npm silk-wasm) coded. The
// reference decoder is timed by its own script in the same run; it is
// WebAssembly under node against our native code, so the ratio printed at
// the end is informational.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "oracle_run.h"
#include "temp_dir.h"
#include "testing/silk_stream_file.h"

namespace {

constexpr int kRounds = 50;

struct Stream {
  std::string file;  // the stream file, for the reference's timing
  silk_test::Packets packets;
};

TempDir& Folder() {
  static TempDir dir;
  return dir;
}

bool RunOracle(const std::vector<std::string>& jobs, std::string* output) {
  std::vector<std::string> args = {SILK_NODE, SILK_ORACLE_SCRIPT, SILK_ORACLE_DIR};
  args.insert(args.end(), jobs.begin(), jobs.end());
  return access(SILK_NODE, X_OK) == 0 && Oracle_Run(args, output);
}

// The speech at an input rate, coded by the reference encoder once.
const Stream& SpeechStream(int khz) {
  static std::map<int, Stream> streams;
  auto found = streams.find(khz);
  if (found != streams.end()) return found->second;
  Stream& s = streams[khz];
  const std::string pcm = std::string(SILK_TEST_DATA) + "/speech_" + std::to_string(khz) + "k.raw";
  s.file = Folder().File("speech" + std::to_string(khz) + ".silk");
  std::string output;
  if (RunOracle({"encode", std::to_string(khz * 1000), pcm, s.file}, &output))
    s.packets = silk_test::ParseStream(silk_test::ReadFile(s.file));
  return s;
}

void BM_SilkDecode(benchmark::State& state) {
  const int inputKhz = static_cast<int>(state.range(0));
  const int outputRate = static_cast<int>(state.range(1));
  const Stream& stream = SpeechStream(inputKhz);
  if (stream.packets.empty()) {
    state.SkipWithError("the reference encoder (node, npm silk-wasm) is not available");
    return;
  }
  size_t frames = 0;
  for (auto _ : state) {
    const silk_test::Samples pcm = silk_test::DecodeStream(stream.packets, outputRate);
    frames += pcm.size() / static_cast<size_t>(outputRate / 50);
    benchmark::DoNotOptimize(pcm.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));  // frames per second
}
BENCHMARK(BM_SilkDecode)->Args({8, 8000})->Args({16, 16000})->Args({16, 8000})->Args({24, 16000});

// The reference's microseconds per frame for the same stream and rate.
double OracleMicrosPerFrame(int inputKhz, int outputRate) {
  const Stream& stream = SpeechStream(inputKhz);
  std::string output;
  if (stream.packets.empty() ||
      !RunOracle({"time", std::to_string(outputRate), stream.file, std::to_string(kRounds)},
                 &output))
    return -1;
  return std::stod(output) / static_cast<double>(stream.packets.size());
}

// Ours, once more outside the framework, for the closing table.
double OurMicrosPerFrame(int inputKhz, int outputRate) {
  const Stream& stream = SpeechStream(inputKhz);
  if (stream.packets.empty()) return -1;
  benchmark::DoNotOptimize(silk_test::DecodeStream(stream.packets, outputRate));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i)
    benchmark::DoNotOptimize(silk_test::DecodeStream(stream.packets, outputRate));
  const std::chrono::duration<double, std::micro> elapsed =
      std::chrono::steady_clock::now() - start;
  return elapsed.count() / kRounds / static_cast<double>(stream.packets.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf(
      "\nSILK decoding, microseconds per 20 ms frame (reference: WebAssembly under node)\n");
  std::printf("%-22s %10s %12s\n", "stream -> output", "ours", "reference");
  const int cases[][2] = {{8, 8000}, {16, 16000}, {16, 8000}, {24, 16000}};
  for (const auto& c : cases) {
    std::printf("%2d kHz speech -> %5d %10.2f %12.2f\n", c[0], c[1], OurMicrosPerFrame(c[0], c[1]),
                OracleMicrosPerFrame(c[0], c[1]));
  }
  benchmark::Shutdown();
  return 0;
}
