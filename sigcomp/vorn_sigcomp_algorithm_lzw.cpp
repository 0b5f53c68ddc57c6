// LZW with 10-bit codes. The peer's bytecode keeps each table entry as a
// length and a position in its output area: a code's string is written
// right after the previous one, and its entry ends with the next string's
// first byte. The table resets when the area or the free codes run out;
// the compressor makes the same decision for every code it sends, the last
// of a message included, so its mirror of the peer's area and table stays
// exact and the states it asks for are named as the peer names them.
#include <algorithm>
#include <unordered_map>

#include "vorn_sha1.h"
#include "vorn_sigcomp_algorithm.h"

namespace vorn {

namespace {

constexpr uint16_t kCodes = 1024;
constexpr uint16_t kArea = 4096;
constexpr size_t kLongestString = 255;
constexpr uint32_t kUnknownPeerMemory = 16384;
constexpr uint16_t kAreaStateAddress = 128;
constexpr uint16_t kAreaStateInstruction = 185;
constexpr uint16_t kTableStateInstruction = 221;
constexpr uint16_t kSingleBytesAt = 480;  // where the stateful bytecode keeps bytes 0..255
constexpr size_t kStateOverhead = 64;

using Continuation = vorn_sigcomp_algorithm_lzw::Continuation;

class Table {
 public:
  Table(BitWriter& bits, uint16_t codes, uint16_t area) : bits_(bits), codes_(codes), area_(area) {}

  // Goes on from a message whose last string's code went out already: its
  // entry gets the first byte of this message.
  void restore(const Continuation& from) {
    for (const std::string& entry : from.dictionary) add(entry, 0);
    positions_ = from_positions(from);
    pending_ = from.pending;
    pending_at_ = from.pending_at;
    written_ = from.written;
    area_bytes_ = from.area_bytes;
    continuing_ = true;
  }

  void take(uint8_t byte) {
    if (pending_.empty()) {
      pending_.assign(1, static_cast<char>(byte));
      return;
    }
    std::string extended = pending_ + static_cast<char>(byte);
    if (continuing_) {
      continuing_ = false;
      add(extended, pending_at_);
    } else if (extended.size() < kLongestString && index_.count(extended) != 0) {
      pending_ = std::move(extended);
      return;
    } else {
      emit();
      add(extended, pending_at_);
    }
    pending_.assign(1, static_cast<char>(byte));
  }

  void finish() {
    if (!pending_.empty() && !continuing_) emit();
  }

  Continuation state() const {
    Continuation c;
    c.codes = codes_;
    c.area = area_;
    c.dictionary = dictionary_;
    c.pending = pending_;
    c.written = static_cast<uint16_t>(written_);
    c.pending_at = static_cast<uint16_t>(pending_at_);
    c.area_bytes.assign(area_bytes_.begin(), area_bytes_.begin() + written_);
    return c;
  }

  // The peer's table as STATE-CREATE saves it: length and position of each
  // entry in use, the last string's entry (still one byte short) included.
  Bytes table_bytes(uint16_t area_start) const {
    Bytes out;
    const auto entry = [&](size_t length, size_t position) {
      out.push_back(static_cast<uint8_t>(length));
      Put16(out, position);
    };
    for (int b = 0; b < 256; ++b) entry(1, kSingleBytesAt + b);
    for (size_t i = 0; i < dictionary_.size(); ++i) {
      entry(dictionary_[i].size(), area_start + positions_[i]);
    }
    entry(pending_.size() + 1, area_start + pending_at_);
    return out;
  }

 private:
  static std::vector<size_t> from_positions(const Continuation& from) {
    // Entries lie one after the other from the area start, each sharing its
    // last byte with the next.
    std::vector<size_t> positions;
    size_t at = 0;
    for (const std::string& entry : from.dictionary) {
      positions.push_back(at);
      at += entry.size() - 1;
    }
    return positions;
  }

  void add(const std::string& entry, size_t position) {
    index_[entry] = 256u + static_cast<uint32_t>(dictionary_.size());  // the newest wins
    dictionary_.push_back(entry);
    positions_.push_back(position);
  }

  // Sends the pending string's code; the peer, decoding it, resets when the
  // string and the byte after it do not fit the area or no entry is free.
  void emit() {
    const uint32_t code =
        pending_.size() == 1 ? static_cast<uint8_t>(pending_[0]) : index_.at(pending_);
    bits_.put(code, 10);
    const bool reset =
        dictionary_.size() >= codes_ - 256u || written_ + pending_.size() + 1 > area_;
    if (reset) {
      dictionary_.clear();
      positions_.clear();
      index_.clear();
    }
    pending_at_ = reset ? 0 : written_;
    area_bytes_.resize(pending_at_);
    area_bytes_.insert(area_bytes_.end(), pending_.begin(), pending_.end());
    written_ = pending_at_ + pending_.size();
  }

  BitWriter& bits_;
  const uint16_t codes_, area_;
  std::vector<std::string> dictionary_;
  std::vector<size_t> positions_;
  std::unordered_map<std::string, uint32_t> index_;
  std::string pending_;
  size_t pending_at_ = 0, written_ = 0;
  Bytes area_bytes_;
  bool continuing_ = false;
};

}  // namespace

vorn_sigcomp_algorithm_lzw::vorn_sigcomp_algorithm_lzw() {
  required_memory = 8192;
  use_variant(true);
}

void vorn_sigcomp_algorithm_lzw::use_variant(bool stateless_variant) {
  set_bytecode(stateless_variant ? kLzwStateless : kLzwStateful);
}

std::unique_ptr<vorn_sigcomp_algorithm_base> vorn_sigcomp_algorithm_lzw::clone() const {
  return std::make_unique<vorn_sigcomp_algorithm_lzw>(*this);
}

// The peer's memory for this message: a datagram's bytes share it.
uint32_t vorn_sigcomp_algorithm_lzw::peer_memory(size_t input_length) const {
  const int code = peer_parameters() >> 3 & 0x07;
  if (peer_parameters() == 0 || code == 0) return kUnknownPeerMemory;
  const uint32_t total = 1024u << code;
  const uint32_t memory =
      stream ? total / 2 : total - static_cast<uint32_t>(std::min<size_t>(total, input_length));
  return std::min<uint32_t>(memory, 0xFFFF);
}

// Payload: the peer's memory, codes and area (or, going on from a state,
// the table state's identifier, codes, area, entries in use and bytes in
// the area); stateful also the new state length, the feedback request;
// then the returned parameters and the codes.
void vorn_sigcomp_algorithm_lzw::compress(const Bytes& input, Bytes& output) {
  const uint32_t memory = peer_memory(input.size());
  const uint16_t area_start = static_cast<uint16_t>(load_address + bytecode().size() + 256);
  const Continuation* from = nullptr;
  if (!stateless && has_acknowledged_image()) {
    auto found = continuations_.find(acknowledged().id);
    if (found != continuations_.end()) from = &found->second;
  }
  uint16_t codes = kCodes, area = kArea;
  bool may_create = !stateless && create_state_;
  if (from != nullptr) {
    codes = from->codes;
    area = from->area;
  } else if (!stateless) {
    if (memory < 8192 && memory >= 4096) {
      codes = static_cast<uint16_t>(memory / 8);
      area = static_cast<uint16_t>(memory / 2);
    }
    // Both states must fit the peer's state memory, or none is asked for.
    const size_t fixed = 3u * codes + area_start - kAreaStateAddress + 2 * kStateOverhead;
    const size_t state_memory = peer_state_memory();
    if (state_memory < fixed + 1024) {
      may_create = false;
    } else {
      area = static_cast<uint16_t>(std::min<size_t>(area, state_memory - fixed));
    }
  }

  Bytes bits_out;
  BitWriter bits(bits_out);
  Table table(bits, codes, area);
  if (from != nullptr) table.restore(*from);
  for (uint8_t byte : input) table.take(byte);
  table.finish();

  uint16_t state_length = 0;
  if (may_create) {
    Continuation after = table.state();
    const Bytes table_bytes = table.table_bytes(area_start);
    after.table_id = vorn_state_identifier(static_cast<uint16_t>(area_start + area),
                                           kTableStateInstruction, 6, table_bytes);
    StateRecord record;
    record.address = kAreaStateAddress;
    record.instruction = kAreaStateInstruction;
    record.minimum_access_length = 6;
    record.image = bytecode();
    for (int b = 0; b < 256; ++b) record.image.push_back(static_cast<uint8_t>(b));
    record.image.insert(record.image.end(), after.area_bytes.begin(), after.area_bytes.end());
    record.length = static_cast<uint16_t>(record.image.size());
    record.companion_cost = table_bytes.size() + kStateOverhead;
    const Bytes id = register_state(record);
    if (!id.empty()) {
      state_length = record.length;
      continuations_[id] = std::move(after);
    }
  }

  if (from != nullptr) {
    output.push_back(6);
    output.insert(output.end(), from->table_id.begin(), from->table_id.begin() + 6);
    Put16(output, codes);
    Put16(output, area);
    Put16(output, 256 + from->dictionary.size() + 1);
    Put16(output, from->written);
    Put16(output, state_length);
    Put16(output, memory);
  } else {
    Put16(output, memory);
    Put16(output, codes);
    Put16(output, area);
    if (!stateless) Put16(output, state_length);
  }
  if (!stateless) {
    if (state_length != 0) {
      write_requested_feedback(output);
    } else {
      Put16(output, 0);
    }
  }
  write_returned_parameters(output);
  output.insert(output.end(), bits_out.begin(), bits_out.end());
  if (!stateless) create_state_ = false;
}

}  // namespace vorn
