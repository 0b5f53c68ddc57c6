// Any bytes compressed by one system and decompressed by the other come
// back equal, or are refused; never changed. The first byte picks the
// algorithm (bits 0-1) and the transport (bit 2); the rest is a chain of
// messages, each a two-byte length (high byte first, the top bit choosing
// the direction) and its bytes, so that feedback, state references and
// the algorithms' histories all come into play.
#include <cstdint>
#include <vector>

#include "sigcomp_fuzz_results.h"
#include "vorn_sigcomp.h"

namespace {

using namespace sigcomp_fuzz;

Result TakeOne() {
  Require(g_results.size() == 1);
  Result r = std::move(g_results[0]);
  g_results.clear();
  return r;
}

struct Peer {
  explicit Peer(uint32_t algorithm) {
    system.configure(32768, 32, 2, nullptr);
    system.init(0, nullptr);
    system.compartment_create(0, 8192, 0, [](int, uint32_t id, uintptr_t) { g_id = id; });
    compartment = g_id;
    system.select_algorithm(compartment, algorithm, nullptr);
  }
  static inline uint32_t g_id = 0;
  vorn_sigcomp_instance system;
  uint32_t compartment = 0;
};

uintptr_t g_key = 0;

void Carry(Peer& from, Peer& to, const Bytes& text, bool stream) {
  from.system.compress(from.compartment, 1, stream, text.data(), static_cast<uint32_t>(text.size()),
                       Record);
  const Result sent = TakeOne();
  if (sent.status == VORN_SIGCOMP_SENT_UNCOMPRESSED) {
    Require(sent.data == text);
    return;
  }
  const bool message =
      sent.status == 0 || sent.status == 13 || (sent.status >= 15 && sent.status <= 18);
  Require(message);
  const uintptr_t key = ++g_key;
  to.system.decompress(key, stream, sent.data.data(), static_cast<uint32_t>(sent.data.size()),
                       Record);
  const Result got = TakeOne();
  if (got.status == VORN_SIGCOMP_DECOMPRESSED) {
    Require(got.data == text);
    to.system.decompression_confirm(to.compartment, key, nullptr);
    return;
  }
  // Refused: the NACK goes back to the sender, which recovers.
  if (got.status == VORN_SIGCOMP_SEND_NACK) {
    from.system.decompress(++g_key, stream, got.data.data(), static_cast<uint32_t>(got.data.size()),
                           Record);
    g_results.clear();
  }
  to.system.decompression_confirm(0, key, nullptr);
  g_results.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t algorithm = data[0] & 0x03;
  const bool stream = data[0] & 0x04;
  Peer a(algorithm), b(algorithm);
  for (size_t at = 1; at + 2 <= size;) {
    const bool from_a = !(data[at] & 0x80);
    const size_t n = std::min<size_t>((data[at] & 0x7F) << 8 | data[at + 1], size - at - 2);
    const Bytes text(data + at + 2, data + at + 2 + n);
    if (from_a) {
      Carry(a, b, text, stream);
    } else {
      Carry(b, a, text, stream);
    }
    at += 2 + n;
  }
  return 0;
}
