// Speed of our iLBC (20 ms frames) on speech, frame by frame with one
// continuous state per direction: microseconds per frame and the real-time
// factor (seconds of audio coded per second of CPU). Our decoder and
// ffmpeg's decode the same payloads in the same run; the run ends with
// their speed ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "ilbc_codec.h"
#include "testing/codec_test_signals.h"
#include "testing/ffmpeg_ilbc_decoder.h"

namespace {

constexpr double kFrameSeconds = 0.020;

struct Material {
  std::vector<float> pcm;
  std::vector<uint8_t> payloads;
  size_t frames;
};

const Material& Speech() {
  static const Material m = [] {
    const codec_test::Samples speech = codec_test::ReadPcm(SPEECH_8K, ILBC_FRAME_SAMPLES);
    Material r{std::vector<float>(speech.begin(), speech.end()), {}, speech.size() / ILBC_FRAME_SAMPLES};
    r.payloads.resize(r.frames * ILBC_PAYLOAD_BYTES);
    IlbcEncoderState* state = IlbcEncoderCreate();
    for (size_t f = 0; f < r.frames; ++f)
      IlbcEncodeFrame(state, &r.pcm[f * ILBC_FRAME_SAMPLES], &r.payloads[f * ILBC_PAYLOAD_BYTES]);
    IlbcEncoderDestroy(state);
    return r;
  }();
  return m;
}

struct OursEncoder {
  IlbcEncoderState* state = IlbcEncoderCreate();
  uint8_t payload[ILBC_PAYLOAD_BYTES];
  ~OursEncoder() { IlbcEncoderDestroy(state); }
  void operator()(const Material& m, size_t f) { IlbcEncodeFrame(state, &m.pcm[f * ILBC_FRAME_SAMPLES], payload); }
};

struct OursDecoder {
  IlbcDecoderState* state = IlbcDecoderCreate();
  float out[ILBC_FRAME_SAMPLES];
  int16_t pcm[ILBC_FRAME_SAMPLES];
  ~OursDecoder() { IlbcDecoderDestroy(state); }
  void operator()(const Material& m, size_t f) {
    IlbcDecodeFrame(state, out, &m.payloads[f * ILBC_PAYLOAD_BYTES], ILBC_PAYLOAD_BYTES);
    IlbcToPcm(out, ILBC_FRAME_SAMPLES, pcm);
  }
};

struct FfmpegDecoder {
  codec_test::FfmpegIlbcDecoder decoder;
  int16_t pcm[ILBC_FRAME_SAMPLES];
  void operator()(const Material& m, size_t f) { decoder.Decode(&m.payloads[f * ILBC_PAYLOAD_BYTES], pcm); }
};

template <typename Coder>
void RunCoder(benchmark::State& bench) {
  const Material& m = Speech();
  Coder coder;
  size_t f = 0;
  for (auto _ : bench) {
    coder(m, f);
    benchmark::DoNotOptimize(coder);
    if (++f == m.frames) f = 0;
  }
  bench.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(bench.iterations()) * kFrameSeconds, benchmark::Counter::kIsRate);
}

BENCHMARK(RunCoder<OursEncoder>)->Name("OursIlbcEncode")->Unit(benchmark::kMicrosecond);
BENCHMARK(RunCoder<OursDecoder>)->Name("OursIlbcDecode")->Unit(benchmark::kMicrosecond);
BENCHMARK(RunCoder<FfmpegDecoder>)->Name("FfmpegIlbcDecode")->Unit(benchmark::kMicrosecond);

// Console output, then ffmpeg's decoding CPU time divided by ours (above 1:
// ours is faster).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      if (run.run_name.function_name == "OursIlbcDecode") ours_ = run.GetAdjustedCPUTime();
      if (run.run_name.function_name == "FfmpegIlbcDecode") ffmpeg_ = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (ours_ > 0 && ffmpeg_ > 0) std::printf("OursIlbcDecode vs FfmpegIlbcDecode speed ratio %.2f\n", ffmpeg_ / ours_);
  }

 private:
  double ours_ = 0, ffmpeg_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
