// Decoding speed of our AMR-WB decoder and of opencore-amrwb on the same
// stream: the project's speech fixture doubled to 16 kHz, coded by
// vo-amrwbenc in each mode. Items are 20 ms frames.

#include <vector>

extern "C" {
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>
}

#include "amrwb/amrwb.h"
#include "testing/codec_test_signals.h"
#include "codec_bench.h"

namespace {

// Doubles the rate by putting between each two samples their mean: 100, 200, 400 becomes 100, 150,
// 200, 300. The last sample has no successor and is left out, so n samples give 2(n - 1).
std::vector<std::vector<uint8_t>> EncodedSpeech(int mode) {
  const codec_test::Samples speech8k = codec_test::ReadPcm(AMRWB_BENCH_SPEECH, 160);
  codec_test::Samples speech;
  for (size_t i = 0; i + 1 < speech8k.size(); ++i) {
    speech.push_back(speech8k[i]);
    // The sum is formed as int, so two loud samples cannot overflow before the halving.
    speech.push_back(static_cast<int16_t>((speech8k[i] + speech8k[i + 1]) / 2));
  }
  std::vector<std::vector<uint8_t>> frames;
  void* encoder = E_IF_init();
  // The doubled speech seldom ends on a frame boundary: 320 samples read give 638, of which one
  // frame of 320 is coded and the rest dropped.
  for (size_t pos = 0; pos + kAmrWbFrame16k <= speech.size(); pos += kAmrWbFrame16k) {
    uint8_t out[64];
    const int n = E_IF_encode(encoder, mode, &speech[pos], out, 0);
    frames.emplace_back(out, out + n);
  }
  E_IF_exit(encoder);
  return frames;
}

void BM_OstrelDecode(benchmark::State& state) {
  const auto frames = EncodedSpeech(static_cast<int>(state.range(0)));
  AmrWbDecoder decoder{};
  AMRWB_Decoder_Initialize(&decoder);
  int16_t out[kAmrWbFrame16k];
  size_t k = 0;
  for (auto _ : state) {
    const auto& p = frames[k++ % frames.size()];
    AmrWbDecodePayload(&decoder, p.data(), p.size(), out);
    benchmark::DoNotOptimize(out);
  }
  AMRWB_Decoder_Finalize(&decoder);
  state.SetItemsProcessed(state.iterations());
}

void BM_OpencoreDecode(benchmark::State& state) {
  auto frames = EncodedSpeech(static_cast<int>(state.range(0)));
  void* decoder = D_IF_init();
  int16_t out[kAmrWbFrame16k];
  size_t k = 0;
  // D_IF_decode is given no length and goes by the mode in the first octet, so all frames are
  // brought to one size, the shorter ones filled with zeros. This is done before the timed loop.
  for (auto& f : frames) f.resize(kAmrWbMaxFrameBytes + 1);
  for (auto _ : state) {
    D_IF_decode(decoder, frames[k++ % frames.size()].data(), out, 0);
    benchmark::DoNotOptimize(out);
  }
  D_IF_exit(decoder);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Nine modes, 6.60 to 23.85 kbit/s.
BENCHMARK(BM_OstrelDecode)->DenseRange(0, 8);
BENCHMARK(BM_OpencoreDecode)->DenseRange(0, 8);
int main(int argc, char** argv) {
  return codec_bench::RunWithRatios(argc, argv, {{"BM_OstrelDecode", "BM_OpencoreDecode"}});
}
