// One Binding Response (transaction id and MAPPED-ADDRESS) written and read
// back per iteration, by our STUN codec and by libre's on the same message;
// the run ends with the speed ratio (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <cstring>

#include "codec_bench.h"
#include "qor_stun_message.h"

extern "C" {
#include <re.h>
}

namespace {

// The id starts with the RFC 5389 magic cookie, which libre's reader asks
// for and ours reads as id bytes: both see the same 32 bytes.
const uint8_t kId[kQorStunIdSize] = {0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
constexpr uint16_t kPort = 40000;
constexpr uint32_t kAddress = 0xC0000207;  // 192.0.2.7

void Ours(benchmark::State& state) {
  T_Qor_StunMessage message = {};
  message.usMsgType = kQorStunBindingResponse;
  std::memcpy(message.aucId, kId, kQorStunIdSize);
  message.bHasMappedAddress = 1;
  message.MappedAddress = {0, 1, kPort, kAddress};
  uint8_t bytes[kQorStunEncodeBuffer];
  T_Qor_StunMessage back;
  for (auto _ : state) {
    const T_Qor_UInt32 n = Qor_StunEncode(&message, bytes, sizeof bytes, 0);
    if (!Qor_StunParse(bytes, n, &back, 0) || back.MappedAddress.usPort != kPort) {
      state.SkipWithError("read back differs");
      break;
    }
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations());
}

void Libre(benchmark::State& state) {
  struct mbuf* mb = mbuf_alloc(kQorStunEncodeBuffer);
  struct sa mapped;
  sa_set_in(&mapped, kAddress, kPort);
  const uint8_t* tid = kId + 4;  // libre keeps the cookie apart from its 12-byte id
  for (auto _ : state) {
    mbuf_rewind(mb);
    if (stun_msg_encode(mb, STUN_METHOD_BINDING, STUN_CLASS_SUCCESS_RESP, tid, nullptr, nullptr, 0,
                        false, 0, 1, STUN_ATTR_MAPPED_ADDR, &mapped) != 0) {
      state.SkipWithError("libre refused to write");
      break;
    }
    mb->pos = 0;
    struct stun_msg* msg = nullptr;
    if (stun_msg_decode(&msg, mb, nullptr) != 0 ||
        stun_msg_attr(msg, STUN_ATTR_MAPPED_ADDR) == nullptr) {
      state.SkipWithError("libre refused to read");
      mem_deref(msg);
      break;
    }
    benchmark::DoNotOptimize(msg);
    mem_deref(msg);
  }
  mem_deref(mb);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Ours);
BENCHMARK(Libre);

}  // namespace

int main(int argc, char** argv) {
  return codec_bench::RunWithRatios(argc, argv, {{"Ours", "Libre"}});
}
