// G.711 speed: our mu-law and A-law converters against spandsp's on the
// same 8 kHz speech, in 20 ms frames. Each benchmark reports samples per
// second; the items counter gives the rate of audio converted.
#include <benchmark/benchmark.h>
extern "C" {
#include <spandsp.h>
}

#include <vector>

#include "qor_codec_payload.h"
#include "testing/codec_test_signals.h"

namespace {

// 20 ms at 8000 samples a second is 160 samples. G.711 codes each sample in one byte, so the same
// number serves as the frame's length in bytes.
constexpr size_t kFrame = 160;

// The file is read once, on the first call, and every benchmark shares the result. Each calls this
// before its timed loop, so reading is not measured.
const codec_test::Samples& Speech() {
  static const codec_test::Samples pcm = codec_test::ReadPcm(SPEECH_8K, kFrame);
  return pcm;
}

using OurEncode = T_Qor_Int32 (*)(const T_Qor_Int16*, T_Qor_UInt32, T_Qor_UInt8*, T_Qor_UInt32*);
using OurDecode = T_Qor_Int32 (*)(const T_Qor_UInt8*, T_Qor_UInt32, T_Qor_Int16*, T_Qor_UInt32*);

// Encodes the whole speech in one call, before any timing. One byte per sample makes the speech's
// length the exact buffer size.
std::vector<uint8_t> Codes(OurEncode encode) {
  std::vector<uint8_t> codes(Speech().size());
  T_Qor_UInt32 written = 0;
  encode(Speech().data(), Speech().size(), codes.data(), &written);
  return codes;
}

// The converter is a template argument, so one body serves both laws.
template <OurEncode encode>
void BM_OurEncode(benchmark::State& state) {
  const auto& pcm = Speech();
  std::vector<uint8_t> out(kFrame);
  T_Qor_UInt32 written = 0;
  for (auto _ : state) {
    // Takes whole frames only: 400 samples would give frames at 0 and 160 and leave the last 80
    // out.
    for (size_t f = 0; f + kFrame <= pcm.size(); f += kFrame) {
      encode(&pcm[f], kFrame, out.data(), &written);
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Counts every sample of the speech in each iteration, which is exact when its length is a
  // multiple of kFrame.
  state.SetItemsProcessed(state.iterations() * pcm.size());
}

// spandsp's converter takes a single sample, so the loop over the frame is part of what is timed
// here.
template <uint8_t (*encode)(int)>
void BM_SpandspEncode(benchmark::State& state) {
  const auto& pcm = Speech();
  std::vector<uint8_t> out(kFrame);
  for (auto _ : state) {
    for (size_t f = 0; f + kFrame <= pcm.size(); f += kFrame) {
      for (size_t i = 0; i < kFrame; ++i) out[i] = encode(pcm[f + i]);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * pcm.size());
}

// The encoder only prepares the input; the timed loop runs the decoder alone.
template <OurEncode encode, OurDecode decode>
void BM_OurDecode(benchmark::State& state) {
  const std::vector<uint8_t> codes = Codes(encode);
  std::vector<int16_t> out(kFrame);
  T_Qor_UInt32 written = 0;
  for (auto _ : state) {
    for (size_t f = 0; f + kFrame <= codes.size(); f += kFrame) {
      decode(&codes[f], kFrame, out.data(), &written);
      benchmark::DoNotOptimize(out.data());
    }
  }
  // One code stands for one sample, so this rate compares directly with the encoders'.
  state.SetItemsProcessed(state.iterations() * codes.size());
}

template <OurEncode encode, int16_t (*decode)(uint8_t)>
void BM_SpandspDecode(benchmark::State& state) {
  const std::vector<uint8_t> codes = Codes(encode);
  std::vector<int16_t> out(kFrame);
  for (auto _ : state) {
    for (size_t f = 0; f + kFrame <= codes.size(); f += kFrame) {
      for (size_t i = 0; i < kFrame; ++i) out[i] = decode(codes[f + i]);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * codes.size());
}

// Names pair up as law and direction, then whose converter it is, so each two neighbouring results
// compare directly.
BENCHMARK(BM_OurEncode<Qor_G711UlawEncode>)->Name("ulaw_encode/ours");
BENCHMARK(BM_SpandspEncode<linear_to_ulaw>)->Name("ulaw_encode/spandsp");
BENCHMARK(BM_OurDecode<Qor_G711UlawEncode, Qor_G711UlawDecode>)->Name("ulaw_decode/ours");
// Our encoder makes the codes here too, so both decoders read identical input.
BENCHMARK(BM_SpandspDecode<Qor_G711UlawEncode, ulaw_to_linear>)->Name("ulaw_decode/spandsp");
BENCHMARK(BM_OurEncode<Qor_G711AlawEncode>)->Name("alaw_encode/ours");
BENCHMARK(BM_SpandspEncode<linear_to_alaw>)->Name("alaw_encode/spandsp");
BENCHMARK(BM_OurDecode<Qor_G711AlawEncode, Qor_G711AlawDecode>)->Name("alaw_decode/ours");
BENCHMARK(BM_SpandspDecode<Qor_G711AlawEncode, alaw_to_linear>)->Name("alaw_decode/spandsp");

}  // namespace

BENCHMARK_MAIN();
