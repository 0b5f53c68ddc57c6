// DEFLATE's symbols and fixed codes (RFC 1951) without block header or end
// code: the message ends where the bits end. The peer's bytecode reads each
// Huffman code in chunks of 7, 1 and 1 bits, the first bit of a chunk the
// least significant, and extra bits most significant first.
#include "vorn_sigcomp_algorithm.h"

namespace vorn {

namespace {

constexpr int kLengthCodes = 29;
constexpr int kDistanceCodes = 30;

struct Range {
  uint16_t extra_bits, base;
};

// RFC 1951 section 3.2.5: length symbols 257..285, distance codes 0..29.
struct Tables {
  Range length[kLengthCodes];
  Range distance[kDistanceCodes];
  Tables() {
    uint16_t base = 3;
    for (int i = 0; i < kLengthCodes - 1; ++i) {
      const uint16_t extra = static_cast<uint16_t>(i < 8 ? 0 : (i - 4) / 4);
      length[i] = {extra, base};
      base = static_cast<uint16_t>(base + (1 << extra));
    }
    length[kLengthCodes - 1] = {0, 258};
    uint32_t distance_base = 1;
    for (int i = 0; i < kDistanceCodes; ++i) {
      const uint16_t extra = static_cast<uint16_t>(i < 4 ? 0 : i / 2 - 1);
      distance[i] = {extra, static_cast<uint16_t>(distance_base)};
      distance_base += 1u << extra;
    }
  }
};

const Tables& Rfc1951() {
  static const Tables tables;
  return tables;
}

int CodeFor(const Range* ranges, int count, size_t value) {
  int code = count - 1;
  while (ranges[code].base > value) --code;
  return code;
}

// A fixed Huffman code of 7, 8 or 9 bits in the peer's chunk order.
void PutCode(BitWriter& bits, uint32_t code, int length) {
  const int tail = length - 7;
  bits.put_reversed(code >> tail, 7);
  for (int i = tail - 1; i >= 0; --i) bits.put(code >> i & 1, 1);
}

}  // namespace

vorn_sigcomp_algorithm_deflate::vorn_sigcomp_algorithm_deflate() {
  load_address = 320;
  use_variant(true);
}

void vorn_sigcomp_algorithm_deflate::use_variant(bool stateless_variant) {
  set_bytecode(stateless_variant ? kDeflateStateless : kDeflateStateful);
}

std::unique_ptr<vorn_sigcomp_algorithm_base> vorn_sigcomp_algorithm_deflate::clone() const {
  return std::make_unique<vorn_sigcomp_algorithm_deflate>(*this);
}

// Literals 0-143 are the 8-bit codes 48-191, 144-255 the 9-bit codes 400-511.
void vorn_sigcomp_algorithm_deflate::put_literal(BitWriter& bits, uint8_t byte) const {
  if (byte < 144) {
    PutCode(bits, 48u + byte, 8);
  } else {
    PutCode(bits, 400u + (byte - 144u), 9);
  }
}

void vorn_sigcomp_algorithm_deflate::put_match(BitWriter& bits, const Match& match) const {
  const Tables& t = Rfc1951();
  const int length_code = CodeFor(t.length, kLengthCodes, match.length);
  const uint32_t symbol = 257u + static_cast<uint32_t>(length_code);
  if (symbol < 280) {
    PutCode(bits, symbol - 256, 7);
  } else {
    PutCode(bits, 192 + (symbol - 280), 8);
  }
  bits.put(static_cast<uint32_t>(match.length - t.length[length_code].base),
           t.length[length_code].extra_bits);
  const int distance_code = CodeFor(t.distance, kDistanceCodes, match.distance);
  bits.put_reversed(static_cast<uint32_t>(distance_code), 5);
  bits.put(static_cast<uint32_t>(match.distance - t.distance[distance_code].base),
           t.distance[distance_code].extra_bits);
}

// A last byte holding a single bit gets its lowest bit set, so that its
// padding never reads as the 7-bit code 0 (end of block).
void vorn_sigcomp_algorithm_deflate::end_bits(BitWriter& bits) const {
  if (bits.bits_in_last_byte() == 1) bits.out().back() |= 0x01;
}

// Addresses 64..319 as the stateful bytecode's MULTILOAD and its scratch
// words leave them, then the bytecode itself.
Bytes vorn_sigcomp_algorithm_deflate::state_prefix(uint16_t byte_copy_left) const {
  Bytes prefix;
  Put16(prefix, byte_copy_left);
  Put16(prefix, byte_copy_left + window_);
  Put16(prefix, 2);  // input bit order: the H bit
  Put16(prefix, 16);
  const Tables& t = Rfc1951();
  for (const Range& r : t.length) {
    Put16(prefix, r.extra_bits);
    Put16(prefix, r.base);
  }
  for (const Range& r : t.distance) {
    Put16(prefix, r.extra_bits);
    Put16(prefix, r.base);
  }
  Put16(prefix, window_);
  Put16(prefix, 0);  // the state length
  prefix.resize(load_address - 64, 0);
  prefix.insert(prefix.end(), bytecode().begin(), bytecode().end());
  return prefix;
}

}  // namespace vorn
