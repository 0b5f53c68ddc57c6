// Decoding speed of our AMR-NB decoder and of opencore-amrnb on the same
// stream (speech encoded by opencore in each mode). Items are 20 ms frames.

#include <algorithm>
#include <cstdio>
#include <vector>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

#include "amrnb.h"
#include "codec_bench.h"

namespace {

// Reads the speech in whole frames, so a partial frame at the end is dropped, and codes it in
// order through one encoder. Each element of the result is one coded frame, its mode octet first.
std::vector<std::vector<uint8_t>> EncodedSpeech(int mode) {
  std::vector<int16_t> samples;
  if (FILE* f = std::fopen(AMRNB_BENCH_SPEECH, "rb")) {
    int16_t buffer[kAmrNbFrame];
    while (std::fread(buffer, sizeof(int16_t), kAmrNbFrame, f) == kAmrNbFrame) {
      samples.insert(samples.end(), buffer, buffer + kAmrNbFrame);
    }
    std::fclose(f);
  }
  std::vector<std::vector<uint8_t>> frames;
  // The 0 turns DTX off, so pauses in the speech are coded as full frames of the mode too.
  void* enc = Encoder_Interface_init(0);
  for (size_t pos = 0; pos + kAmrNbFrame <= samples.size(); pos += kAmrNbFrame) {
    int16_t frame[kAmrNbFrame];
    std::copy(&samples[pos], &samples[pos] + kAmrNbFrame, frame);
    uint8_t out[64];
    // Returns the bytes written; the largest, at 12.2 kbit/s, is 32 with the mode octet, well
    // inside the 64.
    int n = Encoder_Interface_Encode(enc, static_cast<Mode>(mode), frame, out, 0);
    frames.emplace_back(out, out + n);
  }
  Encoder_Interface_exit(enc);
  return frames;
}

void BM_OstrelDecode(benchmark::State& state) {
  auto frames = EncodedSpeech(static_cast<int>(state.range(0)));
  AmrNbDecoderState st;
  AmrNbDecoderInit(&st, &kAmrNbTables);
  int16_t out[kAmrNbFrame];
  size_t k = 0;
  // Encoding and decoder setup are done by now, so only decoding is timed. The stream repeats from
  // its first frame while the decoder keeps its state.
  for (auto _ : state) {
    const auto& p = frames[k++ % frames.size()];
    AmrNbDecodePayload(&st, p.data(), p.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_OpencoreDecode(benchmark::State& state) {
  auto frames = EncodedSpeech(static_cast<int>(state.range(0)));
  void* dec = Decoder_Interface_init();
  int16_t out[kAmrNbFrame];
  size_t k = 0;
  for (auto _ : state) {
    const auto& p = frames[k++ % frames.size()];
    // No length is passed: the decoder finds the frame's size from its first octet. The 0 marks
    // the frame as good.
    Decoder_Interface_Decode(dec, p.data(), out, 0);
    benchmark::DoNotOptimize(out);
  }
  Decoder_Interface_exit(dec);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_OstrelDecode)->DenseRange(0, 7);
BENCHMARK(BM_OpencoreDecode)->DenseRange(0, 7);
int main(int argc, char** argv) {
  return codec_bench::RunWithRatios(argc, argv, {{"BM_OstrelDecode", "BM_OpencoreDecode"}});
}
