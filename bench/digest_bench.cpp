// MD5 and SHA-1 over a typical Digest-authentication input and a larger
// message; Milenage per AKA challenge (f1 then f2345, as AKA runs them).
#include <benchmark/benchmark.h>

#include <vector>

#include "qor_digest.h"
#include "qor_milenage.h"

namespace {

// The message is built before the timed loop, but the context is set up anew in each pass, so a
// pass costs one whole digest: init, update and final.
void BM_Md5(benchmark::State& state) {
  const std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x61);
  uint8_t digest[QOR_MD5_DIGEST_SIZE];
  for (auto _ : state) {
    T_Qor_Md5Context context;
    Qor_Md5Init(&context);
    Qor_Md5Update(&context, message.data(), static_cast<T_Qor_UInt32>(message.size()));
    Qor_Md5Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// MD5 pads to 64-byte blocks with at least 9 extra bytes, so 64 bytes take two blocks and 4096
// take 65; the short input therefore shows the padding's cost in its byte rate.
BENCHMARK(BM_Md5)->Arg(64)->Arg(4096);

void BM_Sha1(benchmark::State& state) {
  const std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x61);
  for (auto _ : state) {
    T_Qor_Sha1Context context;
    Qor_Sha1Reset(&context);
    Qor_Sha1Input(&context, message.data(), static_cast<T_Qor_UInt32>(message.size()));
    benchmark::DoNotOptimize(Qor_Sha1Result(&context));
    // The hash words are read from the context itself, so they are kept alive along with the
    // call's result.
    benchmark::DoNotOptimize(context.auiIntermediateHash);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha1)->Arg(64)->Arg(4096);

void BM_MilenageChallenge(benchmark::State& state) {
  const uint8_t k[16] = {1}, rand[16] = {2}, op[16] = {3}, sqn[6] = {4}, amf[2] = {5};
  uint8_t mac[8], res[8], ck[16], ik[16], ak[6];
  // Neither call takes the other's output, so their order does not change the results.
  for (auto _ : state) {
    Qor_MilenageF2345(k, rand, op, res, ck, ik, ak);
    Qor_MilenageF1(k, rand, sqn, amf, op, mac);
    benchmark::DoNotOptimize(mac);
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_MilenageChallenge);

}  // namespace

BENCHMARK_MAIN();
