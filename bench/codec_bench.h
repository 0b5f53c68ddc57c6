// Shared by the codec benchmarks: the frame loop that reports a real-time
// factor (seconds of audio coded per second of CPU), and a console
// reporter that ends the run with the speed of ours against a reference.
#pragma once
#include <benchmark/benchmark.h>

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
// ours for each pair {ours, reference} (above 1: ours is faster).
class SpeedRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit SpeedRatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
      : ConsoleReporter(OO_Tabular), pairs_(std::move(pairs)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    // Plain runs, or the mean when the run is repeated (it comes last).
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      cpuTime_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& pair : pairs_) {
      auto ours = cpuTime_.find(pair.first);
      auto reference = cpuTime_.find(pair.second);
      if (ours == cpuTime_.end() || reference == cpuTime_.end()) continue;
      std::printf("%-16s vs %-18s speed ratio %.2f\n", pair.first.c_str(), pair.second.c_str(),
                  reference->second / ours->second);
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> cpuTime_;
};

// Runs the registered benchmarks with the ratio reporter.
inline int RunWithRatios(int argc, char** argv,
                         std::vector<std::pair<std::string, std::string>> pairs) {
  benchmark::Initialize(&argc, argv);
  SpeedRatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace codec_bench
