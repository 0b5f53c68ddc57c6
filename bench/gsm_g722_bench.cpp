// Speed of our GSM and G.722 codecs against the reference libraries on the
// same speech, frame by frame with one continuous state per direction.
// Each benchmark reports its real-time factor (seconds of audio coded per
// second of CPU); the run ends with our speed relative to the reference.
#include <benchmark/benchmark.h>
#include <gsm.h>
extern "C" {
#include <spandsp.h>
}

#include <vector>

#include "codec_bench.h"
#include "g722_codec.h"
#include "gsm_codec.h"
#include "testing/codec_test_signals.h"

namespace {

// One codec's speech, already cut into frames, and the payloads our encoder
// makes of it (both decoders read the same payloads).
struct Material {
  std::vector<int16_t> pcm;
  std::vector<uint8_t> payloads;
  size_t frameSamples;
  size_t payloadBytes;
  size_t frames() const { return pcm.size() / frameSamples; }
};

// Reads the speech and encodes it with encode(payload, pcm) frame by frame.
template <typename Encode>
Material MakeMaterial(const char* path, size_t frameSamples, size_t payloadBytes, Encode encode) {
  Material m{codec_test::ReadPcm(path, frameSamples), {}, frameSamples, payloadBytes};
  m.payloads.resize(m.frames() * payloadBytes);
  for (size_t f = 0; f < m.frames(); ++f)
    encode(&m.payloads[f * payloadBytes], &m.pcm[f * frameSamples]);
  return m;
}

const Material& GsmMaterial() {
  static const Material m = [] {
    GsmState* state = GsmCreate();
    Material r =
        MakeMaterial(SPEECH_8K, GSM_FRAME_SAMPLES, GSM_FRAME_BYTES,
                     [state](uint8_t* out, const int16_t* in) { GsmEncodeFrame(state, out, in); });
    GsmDestroy(state);
    return r;
  }();
  return m;
}

const Material& G722Material() {
  static const Material m = [] {
    G722State* state = G722EncoderCreate();
    Material r =
        MakeMaterial(SPEECH_16K, G722_FRAME_SAMPLES, G722_PAYLOAD_BYTES,
                     [state](uint8_t* out, const int16_t* in) { G722Encode(state, out, in); });
    G722Destroy(state);
    return r;
  }();
  return m;
}

// One coder per benchmark: it owns its state for the whole run and codes
// frame f of the material per call.
struct OursGsmEncoder {
  GsmState* state = GsmCreate();
  uint8_t frame[GSM_FRAME_BYTES];
  ~OursGsmEncoder() { GsmDestroy(state); }
  void operator()(const Material& m, size_t f) {
    GsmEncodeFrame(state, frame, &m.pcm[f * m.frameSamples]);
  }
};

struct LibgsmEncoder {
  gsm state = gsm_create();
  uint8_t frame[GSM_FRAME_BYTES];
  std::vector<gsm_signal> pcm =
      std::vector<gsm_signal>(GsmMaterial().pcm.begin(), GsmMaterial().pcm.end());
  ~LibgsmEncoder() { gsm_destroy(state); }
  void operator()(const Material& m, size_t f) {
    gsm_encode(state, &pcm[f * m.frameSamples], frame);
  }
};

struct OursGsmDecoder {
  GsmState* state = GsmCreate();
  int16_t pcm[GSM_FRAME_SAMPLES];
  ~OursGsmDecoder() { GsmDestroy(state); }
  void operator()(const Material& m, size_t f) {
    GsmDecodeFrame(state, pcm, &m.payloads[f * m.payloadBytes], m.payloadBytes);
  }
};

struct LibgsmDecoder {
  gsm state = gsm_create();
  gsm_signal pcm[GSM_FRAME_SAMPLES];
  std::vector<uint8_t> payloads = GsmMaterial().payloads;  // libgsm takes them non-const
  ~LibgsmDecoder() { gsm_destroy(state); }
  void operator()(const Material& m, size_t f) {
    gsm_decode(state, &payloads[f * m.payloadBytes], pcm);
  }
};

struct OursG722Encoder {
  G722State* state = G722EncoderCreate();
  uint8_t payload[G722_PAYLOAD_BYTES];
  ~OursG722Encoder() { G722Destroy(state); }
  void operator()(const Material& m, size_t f) {
    G722Encode(state, payload, &m.pcm[f * m.frameSamples]);
  }
};

struct SpandspG722Encoder {
  g722_encode_state_t* state = g722_encode_init(nullptr, 48000, G722_PACKED);
  uint8_t payload[G722_PAYLOAD_BYTES];
  ~SpandspG722Encoder() { g722_encode_free(state); }
  void operator()(const Material& m, size_t f) {
    g722_encode(state, payload, &m.pcm[f * m.frameSamples], static_cast<int>(m.frameSamples));
  }
};

struct OursG722Decoder {
  G722State* state = G722DecoderCreate();
  int16_t pcm[G722_FRAME_SAMPLES];
  ~OursG722Decoder() { G722Destroy(state); }
  void operator()(const Material& m, size_t f) {
    G722Decode(state, pcm, &m.payloads[f * m.payloadBytes], m.payloadBytes);
  }
};

struct SpandspG722Decoder {
  g722_decode_state_t* state = g722_decode_init(nullptr, 48000, G722_PACKED);
  int16_t pcm[G722_FRAME_SAMPLES];
  ~SpandspG722Decoder() { g722_decode_free(state); }
  void operator()(const Material& m, size_t f) {
    g722_decode(state, pcm, &m.payloads[f * m.payloadBytes], static_cast<int>(m.payloadBytes));
  }
};

// Codes the material frame by frame, cycling through it.
template <typename Coder, const Material& (*material)()>
void RunCoder(benchmark::State& bench) {
  const Material& m = material();
  Coder coder;
  codec_bench::CodeFrames(bench, m.frames(), [&](size_t f) {
    coder(m, f);
    benchmark::DoNotOptimize(coder);
  });
}

BENCHMARK(RunCoder<OursGsmEncoder, GsmMaterial>)->Name("OursGsmEncode");
BENCHMARK(RunCoder<LibgsmEncoder, GsmMaterial>)->Name("LibgsmEncode");
BENCHMARK(RunCoder<OursGsmDecoder, GsmMaterial>)->Name("OursGsmDecode");
BENCHMARK(RunCoder<LibgsmDecoder, GsmMaterial>)->Name("LibgsmDecode");
BENCHMARK(RunCoder<OursG722Encoder, G722Material>)->Name("OursG722Encode");
BENCHMARK(RunCoder<SpandspG722Encoder, G722Material>)->Name("SpandspG722Encode");
BENCHMARK(RunCoder<OursG722Decoder, G722Material>)->Name("OursG722Decode");
BENCHMARK(RunCoder<SpandspG722Decoder, G722Material>)->Name("SpandspG722Decode");

}  // namespace

int main(int argc, char** argv) {
  return codec_bench::RunWithRatios(argc, argv,
                                    {{"OursGsmEncode", "LibgsmEncode"},
                                     {"OursGsmDecode", "LibgsmDecode"},
                                     {"OursG722Encode", "SpandspG722Encode"},
                                     {"OursG722Decode", "SpandspG722Decode"}});
}
