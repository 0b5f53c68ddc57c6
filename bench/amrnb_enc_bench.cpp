// Encoding speed of our AMR-NB encoder and of opencore-amrnb on the same
// speech, per mode, without DTX. Items are 20 ms frames.

#include <algorithm>
#include <cstdio>
#include <vector>

extern "C" {
#include <opencore-amrnb/interf_enc.h>
}

#include "amrnb_enc.h"
#include "codec_bench.h"

namespace {

// Only full frames are kept, so the length is a multiple of kAmrNbFrame. The encoding loops rely
// on this when they wrap round.
std::vector<int16_t> Speech() {
  std::vector<int16_t> samples;
  if (FILE* f = std::fopen(AMRNB_BENCH_SPEECH, "rb")) {
    int16_t buffer[kAmrNbFrame];
    while (std::fread(buffer, sizeof(int16_t), kAmrNbFrame, f) == kAmrNbFrame) {
      samples.insert(samples.end(), buffer, buffer + kAmrNbFrame);
    }
    std::fclose(f);
  }
  return samples;
}

void BM_OstrelEncode(benchmark::State& state) {
  const std::vector<int16_t> speech = Speech();
  const int16_t mode = static_cast<int16_t>(state.range(0));
  AmrNbEncoderState st;
  AmrNbEncoderInit(&st, &kAmrNbTables);
  AmrNbCodecFrameRecord rec;
  int16_t frame[kAmrNbFrame];
  size_t pos = 0;
  for (auto _ : state) {
    // The copy is inside the timed loop, but the other benchmark makes the same one, so both sides
    // bear its cost.
    std::copy(&speech[pos], &speech[pos] + kAmrNbFrame, frame);
    // Steps one frame and returns to the start after the last: with three frames, pos goes 0, 1,
    // 2, 0 times kAmrNbFrame, and the copy above stays within the speech.
    pos = (pos + kAmrNbFrame) % speech.size();
    AmrNbEncodeFrame(frame, &rec, &st, mode, 0);
    benchmark::DoNotOptimize(rec);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_OpencoreEncode(benchmark::State& state) {
  const std::vector<int16_t> speech = Speech();
  const Mode mode = static_cast<Mode>(state.range(0));
  // DTX is off here as well, so every frame is coded as speech in the mode asked for.
  void* enc = Encoder_Interface_init(0);
  int16_t frame[kAmrNbFrame];
  uint8_t out[64];
  size_t pos = 0;
  for (auto _ : state) {
    std::copy(&speech[pos], &speech[pos] + kAmrNbFrame, frame);
    pos = (pos + kAmrNbFrame) % speech.size();
    // The byte count returned is handed to DoNotOptimize, which keeps the compiler from discarding
    // the result.
    benchmark::DoNotOptimize(Encoder_Interface_Encode(enc, mode, frame, out, 0));
  }
  Encoder_Interface_exit(enc);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// One run for each of the eight speech modes, 4.75 to 12.2 kbit/s; both sides need the same range
// for their runs to pair up.
BENCHMARK(BM_OstrelEncode)->DenseRange(0, 7);
BENCHMARK(BM_OpencoreEncode)->DenseRange(0, 7);

int main(int argc, char** argv) {
  return codec_bench::RunWithRatios(argc, argv, {{"BM_OstrelEncode", "BM_OpencoreEncode"}});
}
