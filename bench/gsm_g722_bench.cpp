// Speed of our GSM and G.722 codecs against the reference libraries on the
// same speech, frame by frame with one continuous state per direction.
// Each benchmark reports its real-time factor (seconds of audio coded per
// second of CPU); the run ends with our speed relative to the reference.
#include <benchmark/benchmark.h>
#include <gsm.h>
extern "C" {
#include <spandsp.h>
}

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "g722_codec.h"
#include "gsm_codec.h"

namespace {

constexpr double kFrameSeconds = 0.020;

std::vector<int16_t> ReadSpeech(const char* path, size_t frameSamples) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm(bytes.size() / 2 / frameSamples * frameSamples);
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return pcm;
}

// One codec's speech, already cut into frames, and the payloads our encoder
// makes of it (both decoders read the same payloads).
struct Material {
  std::vector<int16_t> pcm;
  std::vector<uint8_t> payloads;
  size_t frameSamples;
  size_t payloadBytes;
  size_t frames() const { return pcm.size() / frameSamples; }
};

const Material& GsmMaterial() {
  static const Material m = [] {
    Material r{ReadSpeech(SPEECH_8K, GSM_FRAME_SAMPLES), {}, GSM_FRAME_SAMPLES, GSM_FRAME_BYTES};
    r.payloads.resize(r.frames() * GSM_FRAME_BYTES);
    GsmState* state = GsmCreate();
    for (size_t f = 0; f < r.frames(); ++f) GsmEncodeFrame(state, &r.payloads[f * GSM_FRAME_BYTES], &r.pcm[f * GSM_FRAME_SAMPLES]);
    GsmDestroy(state);
    return r;
  }();
  return m;
}

const Material& G722Material() {
  static const Material m = [] {
    Material r{ReadSpeech(SPEECH_16K, G722_FRAME_SAMPLES), {}, G722_FRAME_SAMPLES, G722_PAYLOAD_BYTES};
    r.payloads.resize(r.frames() * G722_PAYLOAD_BYTES);
    G722State* state = G722EncoderCreate();
    for (size_t f = 0; f < r.frames(); ++f) G722Encode(state, &r.payloads[f * G722_PAYLOAD_BYTES], &r.pcm[f * G722_FRAME_SAMPLES]);
    G722Destroy(state);
    return r;
  }();
  return m;
}

// Runs codeFrame(frame index) once per iteration, cycling through the speech.
template <typename CodeFrame>
void RunFrames(benchmark::State& bench, const Material& m, CodeFrame codeFrame) {
  size_t f = 0;
  for (auto _ : bench) {
    codeFrame(f);
    if (++f == m.frames()) f = 0;
  }
  bench.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(bench.iterations()) * kFrameSeconds, benchmark::Counter::kIsRate);
}

void OursGsmEncode(benchmark::State& bench) {
  const Material& m = GsmMaterial();
  GsmState* state = GsmCreate();
  uint8_t frame[GSM_FRAME_BYTES];
  RunFrames(bench, m, [&](size_t f) {
    GsmEncodeFrame(state, frame, &m.pcm[f * m.frameSamples]);
    benchmark::DoNotOptimize(frame);
  });
  GsmDestroy(state);
}

void LibgsmEncode(benchmark::State& bench) {
  const Material& m = GsmMaterial();
  gsm state = gsm_create();
  uint8_t frame[GSM_FRAME_BYTES];
  std::vector<gsm_signal> pcm(m.pcm.begin(), m.pcm.end());
  RunFrames(bench, m, [&](size_t f) {
    gsm_encode(state, &pcm[f * m.frameSamples], frame);
    benchmark::DoNotOptimize(frame);
  });
  gsm_destroy(state);
}

void OursGsmDecode(benchmark::State& bench) {
  const Material& m = GsmMaterial();
  GsmState* state = GsmCreate();
  int16_t pcm[GSM_FRAME_SAMPLES];
  RunFrames(bench, m, [&](size_t f) {
    GsmDecodeFrame(state, pcm, &m.payloads[f * m.payloadBytes], m.payloadBytes);
    benchmark::DoNotOptimize(pcm);
  });
  GsmDestroy(state);
}

void LibgsmDecode(benchmark::State& bench) {
  const Material& m = GsmMaterial();
  gsm state = gsm_create();
  std::vector<uint8_t> payloads = m.payloads;
  gsm_signal pcm[GSM_FRAME_SAMPLES];
  RunFrames(bench, m, [&](size_t f) {
    gsm_decode(state, &payloads[f * m.payloadBytes], pcm);
    benchmark::DoNotOptimize(pcm);
  });
  gsm_destroy(state);
}

void OursG722Encode(benchmark::State& bench) {
  const Material& m = G722Material();
  G722State* state = G722EncoderCreate();
  uint8_t payload[G722_PAYLOAD_BYTES];
  RunFrames(bench, m, [&](size_t f) {
    G722Encode(state, payload, &m.pcm[f * m.frameSamples]);
    benchmark::DoNotOptimize(payload);
  });
  G722Destroy(state);
}

void SpandspG722Encode(benchmark::State& bench) {
  const Material& m = G722Material();
  g722_encode_state_t* state = g722_encode_init(nullptr, 48000, G722_PACKED);
  uint8_t payload[G722_PAYLOAD_BYTES];
  RunFrames(bench, m, [&](size_t f) {
    g722_encode(state, payload, &m.pcm[f * m.frameSamples], static_cast<int>(m.frameSamples));
    benchmark::DoNotOptimize(payload);
  });
  g722_encode_free(state);
}

void OursG722Decode(benchmark::State& bench) {
  const Material& m = G722Material();
  G722State* state = G722DecoderCreate();
  int16_t pcm[G722_FRAME_SAMPLES];
  RunFrames(bench, m, [&](size_t f) {
    G722Decode(state, pcm, &m.payloads[f * m.payloadBytes], m.payloadBytes);
    benchmark::DoNotOptimize(pcm);
  });
  G722Destroy(state);
}

void SpandspG722Decode(benchmark::State& bench) {
  const Material& m = G722Material();
  g722_decode_state_t* state = g722_decode_init(nullptr, 48000, G722_PACKED);
  int16_t pcm[G722_FRAME_SAMPLES + 2];
  RunFrames(bench, m, [&](size_t f) {
    g722_decode(state, pcm, &m.payloads[f * m.payloadBytes], static_cast<int>(m.payloadBytes));
    benchmark::DoNotOptimize(pcm);
  });
  g722_decode_free(state);
}

BENCHMARK(OursGsmEncode);
BENCHMARK(LibgsmEncode);
BENCHMARK(OursGsmDecode);
BENCHMARK(LibgsmDecode);
BENCHMARK(OursG722Encode);
BENCHMARK(SpandspG722Encode);
BENCHMARK(OursG722Decode);
BENCHMARK(SpandspG722Decode);

// Console output plus, at the end, the CPU time of the reference divided by
// ours for each pair (above 1: ours is faster).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) cpuTime_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const char* pairs[][2] = {{"OursGsmEncode", "LibgsmEncode"},
                              {"OursGsmDecode", "LibgsmDecode"},
                              {"OursG722Encode", "SpandspG722Encode"},
                              {"OursG722Decode", "SpandspG722Decode"}};
    for (const auto& pair : pairs) {
      auto ours = cpuTime_.find(pair[0]);
      auto reference = cpuTime_.find(pair[1]);
      if (ours == cpuTime_.end() || reference == cpuTime_.end()) continue;
      std::printf("%-16s vs %-18s speed ratio %.2f\n", pair[0], pair[1], reference->second / ours->second);
    }
  }

 private:
  std::map<std::string, double> cpuTime_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
