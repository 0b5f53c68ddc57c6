// Received SigComp bytes through the decompress entry point. The first byte
// picks the transport:
//  - datagrams: the rest is a chain of datagrams, each a two-byte length
//    (high byte first) and its bytes, so later messages may reach the states earlier ones made;
//  - stream: the rest is one stream, fed cut at pseudo-random points drawn
//    from the second byte, and again in one piece into a second system.
// Every decompressed message is confirmed for a compartment. Only the
// statuses of the decompress callback may come back, output stays within
// the largest message, each NACK reads back as the NACK it was written
// from, the cut stream gives the same results as the whole one, and the
// stream framing reads back what it framed.
#include <cstdint>
#include <string>
#include <vector>

#include "sigcomp_fuzz_results.h"
#include "vorn_sigcomp.h"
#include "vorn_sigcomp_format.h"

namespace {

using namespace sigcomp_fuzz;

Bytes Unframe(const Bytes& marked) {
  vorn::RecordUnmarker unmarker;
  Bytes out;
  size_t used = 0;
  Require(unmarker.feed(marked.data(), marked.size(), out, used) == vorn::RecordUnmarker::ended);
  Require(used == marked.size());
  return out;
}

void CheckResult(const Result& r, bool stream) {
  const bool known = (r.status >= 0 && r.status <= 5) || (r.status >= 1001 && r.status <= 1025);
  Require(known);
  Require(r.data.size() <= 65535 + 40);
  if (r.status != VORN_SIGCOMP_SEND_NACK) return;
  const Bytes nack = stream ? Unframe(r.data) : r.data;
  const vorn::Header header = vorn::vorn_read_header(nack.data(), nack.size());
  Require(header.kind == vorn::Header::Kind::nack);
  Require(header.nack.reason >= 1 && header.nack.reason <= 25);
  Require(vorn::vorn_write_nack(header.nack) == nack);
}

class Peer {
 public:
  Peer() {
    system_.init(0, nullptr);
    system_.compartment_create(0, 4096, 0, nullptr);
  }

  // Feeds bytes, confirming what decompresses; answers the results other
  // than "more input".
  std::vector<Result> Feed(const uint8_t* data, size_t size, bool stream) {
    system_.decompress(1, stream, data, static_cast<uint32_t>(size), Record);
    std::vector<Result> results;
    while (!g_results.empty()) {
      std::vector<Result> batch;
      batch.swap(g_results);
      for (Result& r : batch) {
        CheckResult(r, stream);
        if (r.status == VORN_SIGCOMP_MORE_INPUT) continue;
        const bool decompressed = r.status == VORN_SIGCOMP_DECOMPRESSED;
        results.push_back(std::move(r));
        if (decompressed) system_.decompression_confirm(1, 1, nullptr);
      }
    }
    return results;
  }

 private:
  vorn_sigcomp_instance system_;
};

bool Same(const std::vector<Result>& a, const std::vector<Result>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].status != b[i].status || a[i].data != b[i].data) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool stream = data[0] & 1;
  const uint8_t* rest = data + 2;
  const size_t length = size - 2;

  const Bytes raw(rest, rest + length);
  const Bytes framed = vorn::vorn_record_mark(raw);
  Require(Unframe(framed) == raw);

  if (!stream) {
    Peer peer;
    for (size_t at = 0; at + 2 <= length;) {
      const size_t n = std::min<size_t>(rest[at] << 8 | rest[at + 1], length - at - 2);
      peer.Feed(rest + at + 2, n, false);
      at += 2 + n;
    }
    return 0;
  }
  Peer cut, whole;
  std::vector<Result> pieces;
  uint32_t seed = data[1] | 1u;
  for (size_t at = 0; at < length;) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(1 + (seed >> 16) % 64, length - at);
    const std::vector<Result> got = cut.Feed(rest + at, n, true);
    pieces.insert(pieces.end(), got.begin(), got.end());
    at += n;
  }
  Require(Same(pieces, whole.Feed(rest, length, true)));
  return 0;
}
