// LZW with 10-bit codes. The peer's bytecode keeps each table entry as a
// length and a position in its output area and resets the table when the
// area or the codes run out; the compressor counts the bytes placed in the
// area so that both reset at the same code.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "vorn_sigcomp_algorithm.h"
#include "vorn_sigcomp_lz.h"

namespace vorn {

namespace {

constexpr uint16_t kCodes = 1024;
constexpr uint16_t kArea = 4096;
constexpr size_t kLongestString = 255;
constexpr uint32_t kUnknownPeerMemory = 16384;

class Table {
 public:
  explicit Table(BitWriter& bits) : bits_(bits) {}

  // Takes the message's bytes one by one; `finish` sends the last string.
  void take(uint8_t byte) {
    if (pending_.empty()) {
      pending_.push_back(static_cast<char>(byte));
      area_count_ = 1;
      return;
    }
    ++area_count_;
    std::string extended = pending_ + static_cast<char>(byte);
    if (extended.size() < kLongestString && entries_.count(extended) != 0) {
      pending_ = std::move(extended);
      return;
    }
    send(pending_);
    if (added_ >= kCodes - 256u || area_count_ > kArea) {
      entries_.clear();
      added_ = 0;
      area_count_ = extended.size();
    }
    entries_[extended] = 256u + static_cast<uint32_t>(added_++);
    pending_.assign(1, static_cast<char>(byte));
  }

  void finish() {
    if (!pending_.empty()) send(pending_);
  }

 private:
  void send(const std::string& s) {
    const uint32_t code = s.size() == 1 ? static_cast<uint8_t>(s[0]) : entries_.at(s);
    bits_.put(code, 10);
  }

  BitWriter& bits_;
  std::unordered_map<std::string, uint32_t> entries_;  // later equal entries win
  size_t added_ = 0;
  std::string pending_;
  size_t area_count_ = 0;
};

}  // namespace

vorn_sigcomp_algorithm_lzw::vorn_sigcomp_algorithm_lzw() {
  required_memory = 8192;
  set_bytecode(kLzwStateless);
}

std::unique_ptr<vorn_sigcomp_algorithm_base> vorn_sigcomp_algorithm_lzw::clone() const {
  return std::make_unique<vorn_sigcomp_algorithm_lzw>(*this);
}

// Payload: byte_copy_right (the peer's memory for this message), codes and
// area, the returned-parameters block, then the codes.
void vorn_sigcomp_algorithm_lzw::compress(const Bytes& input, Bytes& output) {
  uint32_t memory = kUnknownPeerMemory;
  const int memory_code = peer_parameters() >> 3 & 0x07;
  if (peer_parameters() != 0 && memory_code != 0) {
    const uint32_t total = 1024u << memory_code;
    memory = stream ? total / 2 : total - std::min<uint32_t>(total, input.size());
  }
  Put16(output, std::min<uint32_t>(memory, 0xFFFF));
  Put16(output, kCodes);
  Put16(output, kArea);
  write_returned_parameters(output);
  BitWriter bits(output);
  Table table(bits);
  for (uint8_t byte : input) table.take(byte);
  table.finish();
}

}  // namespace vorn
