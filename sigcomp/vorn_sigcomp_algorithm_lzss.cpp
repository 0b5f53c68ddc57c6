// LZSS and its cold-start form. Tokens: a literal is a 0 bit and the byte;
// a match is a 1 bit, the distance in 12 bits (4096 written as 0, which the
// peer's 4096-byte circular buffer reads as the same byte) and length - 3 in
// 4 bits. A match never overlaps the bytes it produces.
#include "vorn_sigcomp_algorithm.h"

namespace vorn {

namespace {

constexpr uint16_t kStateAddress = 64;
constexpr uint16_t kColdStartWindow = 512;

}  // namespace

vorn_sigcomp_algorithm_lzss::vorn_sigcomp_algorithm_lzss() {
  required_memory = 6144;
  use_variant(true);
}

void vorn_sigcomp_algorithm_lzss::use_variant(bool stateless_variant) {
  set_bytecode(stateless_variant ? kLzssStateless : kLzssStateful);
}

std::unique_ptr<vorn_sigcomp_algorithm_base> vorn_sigcomp_algorithm_lzss::clone() const {
  return std::make_unique<vorn_sigcomp_algorithm_lzss>(*this);
}

void vorn_sigcomp_algorithm_lzss::write_tokens(const Bytes& work, size_t from,
                                               Bytes& output) const {
  MatchFinder finder(work, window_, longest_match(), matches_overlap());
  BitWriter bits(output);
  for (size_t p = 0; p < from; ++p) finder.enter(p);
  size_t position = from;
  while (position < work.size()) {
    const Match match = finder.find(position);
    if (match.length == 0) {
      put_literal(bits, work[position]);
      finder.enter(position++);
      continue;
    }
    put_match(bits, match);
    for (size_t end = position + match.length; position < end;) finder.enter(position++);
  }
  end_bits(bits);
}

void vorn_sigcomp_algorithm_lzss::put_literal(BitWriter& bits, uint8_t byte) const {
  bits.put(byte, 9);  // its leading 0 bit marks a literal
}

void vorn_sigcomp_algorithm_lzss::put_match(BitWriter& bits, const Match& match) const {
  bits.put(1, 1);
  bits.put(static_cast<uint32_t>(match.distance & 0x0FFF), 12);
  bits.put(static_cast<uint32_t>(match.length - 3), 4);
}

Bytes vorn_sigcomp_algorithm_lzss::state_prefix(uint16_t byte_copy_left) const {
  Bytes prefix;
  const uint16_t words[] = {
      byte_copy_left, static_cast<uint16_t>(byte_copy_left + window_), 0, 16, window_, 0};
  for (uint16_t word : words) Put16(prefix, word);
  prefix.resize(load_address - kStateAddress, 0);
  prefix.insert(prefix.end(), bytecode().begin(), bytecode().end());
  return prefix;
}

void vorn_sigcomp_algorithm_lzss::write_header_extras(Bytes& output) {
  if (!stateless && mirror_.state_length != 0) {
    write_requested_feedback(output);
  } else if (!stateless) {
    Put16(output, 0);
  }
  write_returned_parameters(output);
}

// The stateful bytecode saves addresses 64 up to the end of the history:
// its scratch words, the bytecode and the circular buffer. The identifier
// asked for is computed over exactly what the peer's memory then holds.
// Payload: window (or, continuing, the write offset), the state length
// (stateful only), the feedback and parameter blocks, then the tokens.
void vorn_sigcomp_algorithm_lzss::compress(const Bytes& input, Bytes& output) {
  const bool continuing = !stateless && has_acknowledged_image();
  const uint16_t left = static_cast<uint16_t>(load_address + bytecode().size());
  mirror_.restore(continuing ? &acknowledged() : nullptr, left);
  const uint16_t continued_offset = mirror_.write_offset;
  Bytes work = mirror_.history;
  const size_t from = work.size();
  work.insert(work.end(), input.begin(), input.end());

  Bytes tokens;
  write_tokens(work, from, tokens);

  mirror_.state_length = 0;
  if (!stateless) {
    mirror_.advance(work, input.size(), window_);
    ask_for_state(mirror_, state_prefix(left), state_length_at(), state_instruction());
  }
  Put16(output, continuing ? continued_offset : window_);
  if (!stateless) Put16(output, mirror_.state_length);
  write_header_extras(output);
  output.insert(output.end(), tokens.begin(), tokens.end());
  if (!stateless) create_state_ = false;
}

// --- cold start ------------------------------------------------------------

vorn_sigcomp_algorithm_cold_start_lzss::vorn_sigcomp_algorithm_cold_start_lzss() {
  required_memory = 1024;
  window_ = kColdStartWindow;
  set_bytecode(kColdStartLzss);
}

std::unique_ptr<vorn_sigcomp_algorithm_base> vorn_sigcomp_algorithm_cold_start_lzss::clone() const {
  return std::make_unique<vorn_sigcomp_algorithm_cold_start_lzss>(*this);
}

// Chosen as a compartment's own algorithm it has no prepared block: it then
// writes an empty requested-feedback block and its returned parameters, as
// its bytecode reads both lengths before the tokens.
void vorn_sigcomp_algorithm_cold_start_lzss::write_header_extras(Bytes& output) {
  if (header_block.empty()) {
    Put16(output, 0);
    write_returned_parameters(output);
    return;
  }
  output.insert(output.end(), header_block.begin(), header_block.end());
}

void vorn_sigcomp_algorithm_cold_start_lzss::compress(const Bytes& input, Bytes& output) {
  Put16(output, window_);
  write_header_extras(output);
  write_tokens(input, 0, output);
}

}  // namespace vorn
