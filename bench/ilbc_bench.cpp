// Speed of our iLBC (20 ms frames) on speech, frame by frame with one
// continuous state per direction: microseconds per frame and the real-time
// factor (seconds of audio coded per second of CPU). Our decoder and
// ffmpeg's decode the same payloads in the same run; the run ends with
// their speed ratio.
#include <vector>

#include "codec_bench.h"
#include "ilbc_codec.h"
#include "testing/codec_test_signals.h"
#include "testing/ffmpeg_ilbc_decoder.h"

namespace {

struct Material {
  std::vector<float> pcm;
  std::vector<uint8_t> payloads;
  size_t frames;
};

const Material& Speech() {
  static const Material m = [] {
    const codec_test::Samples speech = codec_test::ReadPcm(SPEECH_8K, ILBC_FRAME_SAMPLES);
    Material r{
        std::vector<float>(speech.begin(), speech.end()), {}, speech.size() / ILBC_FRAME_SAMPLES};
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
  void operator()(const Material& m, size_t f) {
    IlbcEncodeFrame(state, &m.pcm[f * ILBC_FRAME_SAMPLES], payload);
  }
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
  void operator()(const Material& m, size_t f) {
    decoder.Decode(&m.payloads[f * ILBC_PAYLOAD_BYTES], pcm);
  }
};

template <typename Coder>
void RunCoder(benchmark::State& bench) {
  const Material& m = Speech();
  Coder coder;
  codec_bench::CodeFrames(bench, m.frames, [&](size_t f) {
    coder(m, f);
    benchmark::DoNotOptimize(coder);
  });
}

BENCHMARK(RunCoder<OursEncoder>)->Name("OursIlbcEncode")->Unit(benchmark::kMicrosecond);
BENCHMARK(RunCoder<OursDecoder>)->Name("OursIlbcDecode")->Unit(benchmark::kMicrosecond);
BENCHMARK(RunCoder<FfmpegDecoder>)->Name("FfmpegIlbcDecode")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return codec_bench::RunWithRatios(argc, argv, {{"OursIlbcDecode", "FfmpegIlbcDecode"}});
}
