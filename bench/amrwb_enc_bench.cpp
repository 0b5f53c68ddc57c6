// Encoding speed of our AMR-WB encoder and of vo-amrwbenc on the same
// speech (the project's speech fixture doubled to 16 kHz), per mode, without
// DTX. Items are 20 ms frames.

#include <vector>

extern "C" {
#include <vo-amrwbenc/enc_if.h>
}

#include "amrwb/amrwb.h"
#include "testing/codec_test_signals.h"
#include "codec_bench.h"

namespace {

// Built at the first call and then shared by both benchmarks in every mode, so the file is read
// and doubled once. The reference stays good until the program ends.
const std::vector<int16_t>& Speech() {
  static const std::vector<int16_t> speech = [] {
    const codec_test::Samples speech8k = codec_test::ReadPcm(AMRWB_BENCH_SPEECH, 160);
    std::vector<int16_t> out;
    for (size_t i = 0; i + 1 < speech8k.size(); ++i) {
      out.push_back(speech8k[i]);
      out.push_back(static_cast<int16_t>((speech8k[i] + speech8k[i + 1]) / 2));
    }
    // Cuts the tail to whole frames: 638 samples become 320. The loops below can then step and
    // wrap by frames without reading past the end. Less than one frame leaves the vector empty,
    // which both benchmarks check.
    out.resize(out.size() / kAmrWbFrame16k * kAmrWbFrame16k);
    return out;
  }();
  return speech;
}

void BM_OstrelEncode(benchmark::State& state) {
  const std::vector<int16_t>& speech = Speech();
  const int mode = static_cast<int>(state.range(0));
  AmrWbEncoder encoder;
  // The speech is tested first, so with none the encoder is not initialized and the early return
  // has nothing to finalize.
  if (speech.empty() || AMRWB_Encoder_Initialize(&encoder) != 0) {
    state.SkipWithError("no speech or no encoder");
    return;
  }
  uint8_t payload[kAmrWbMaxFrameBytes];
  size_t pos = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AmrWbEncodePayload(&encoder, mode, &speech[pos], payload, false));
    pos = (pos + kAmrWbFrame16k) % speech.size();
  }
  AMRWB_Encoder_Finalize(&encoder);
  state.SetItemsProcessed(state.iterations());
}

void BM_VoAmrwbencEncode(benchmark::State& state) {
  const std::vector<int16_t>& speech = Speech();
  const int mode = static_cast<int>(state.range(0));
  if (speech.empty()) {
    // SkipWithError only marks the run as failed; the return is what keeps the loop, and its
    // modulo by the speech's size, from being reached.
    state.SkipWithError("no speech");
    return;
  }
  void* encoder = E_IF_init();
  uint8_t out[64];
  size_t pos = 0;
  for (auto _ : state) {
    // The final 0 is DTX off. The frame is read in place from the shared speech, as on our side,
    // so no copy is timed.
    benchmark::DoNotOptimize(E_IF_encode(encoder, mode, &speech[pos], out, 0));
    pos = (pos + kAmrWbFrame16k) % speech.size();
  }
  E_IF_exit(encoder);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_OstrelEncode)->DenseRange(0, 8);
BENCHMARK(BM_VoAmrwbencEncode)->DenseRange(0, 8);
int main(int argc, char** argv) {
  return codec_bench::RunWithRatios(argc, argv, {{"BM_OstrelEncode", "BM_VoAmrwbencEncode"}});
}
