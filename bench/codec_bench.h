// Shared by the codec benchmarks: the frame loop that reports a real-time
// factor (seconds of audio coded per second of CPU), and a console
// reporter that ends the run with the speed of ours against a reference.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace codec_bench {

constexpr double kFrameSeconds = 0.020;

// Calls code(f) once per iteration for frames f = 0, 1, ... cycling.
template <typename Code>
void CodeFrames(benchmark::State& bench, size_t frames, Code&& code) {
  size_t f = 0;
  for (auto _ : bench) {
    code(f);
    if (++f == frames) f = 0;
  }
  bench.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(bench.iterations()) * kFrameSeconds, benchmark::Counter::kIsRate);
}

// Console output plus, at the end, the CPU time of the reference divided by
// ours for each pair {ours, reference} of benchmark functions, argument by
// argument (above 1: ours is faster): its median over the repetitions, each
// ours against the reference's of the same index, and the spread.
class SpeedRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit SpeedRatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
      : ConsoleReporter(OO_Tabular), pairs_(std::move(pairs)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      cpuTimes_[run.run_name.function_name][run.run_name.args].push_back(
          run.GetAdjustedCPUTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& pair : pairs_) {
      for (const auto& [args, ours] : cpuTimes_[pair.first]) {
        const std::vector<double>& reference = cpuTimes_[pair.second][args];
        PrintRatios(pair.first + (args.empty() ? "" : "/" + args), pair.second,
                    Ratios(ours, reference));
      }
    }
  }

 private:
  static std::vector<double> Ratios(const std::vector<double>& ours,
                                    const std::vector<double>& reference) {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < reference.size(); ++i)
      ratios.push_back(reference[i] / ours[i]);
    std::sort(ratios.begin(), ratios.end());
    return ratios;
  }
  static void PrintRatios(const std::string& ours, const std::string& reference,
                          const std::vector<double>& ratios) {
    if (ratios.empty()) return;
    std::printf("%-22s vs %-20s speed ratio %.2f (spread %.2f-%.2f over %zu)\n", ours.c_str(),
                reference.c_str(), ratios[ratios.size() / 2], ratios.front(), ratios.back(),
                ratios.size());
  }

  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, std::map<std::string, std::vector<double>>> cpuTimes_;
};

// Runs the registered benchmarks with the ratio reporter: five repetitions
// in random interleaved order unless the command line says otherwise, so
// that a loaded machine slows ours and the reference alike.
inline int RunWithRatios(int argc, char** argv,
                         std::vector<std::pair<std::string, std::string>> pairs) {
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetitions, interleaving});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  SpeedRatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace codec_bench
