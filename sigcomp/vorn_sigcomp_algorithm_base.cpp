// What every algorithm keeps of its peer: the variant of its bytecode that
// the peer's state memory allows, the states asked for and acknowledged, and
// the parameter and feedback blocks that ride in each payload.
#include <algorithm>

#include "vorn_sha1.h"
#include "vorn_sigcomp_algorithm.h"

namespace vorn {

namespace {

constexpr uint8_t kIdAnnouncedLength = 12;

Bytes DictionaryId() {
  return vorn_state_identifier(
      0, 0, 6,
      Bytes(vorn_sigcomp_dictionary, vorn_sigcomp_dictionary + vorn_sigcomp_dictionary_size));
}

}  // namespace

vorn_sigcomp_algorithm_base::vorn_sigcomp_algorithm_base() : usable_ids_{DictionaryId()} {}

void vorn_sigcomp_algorithm_base::set_bytecode(vorn_bytecode_kind kind) {
  const vorn_bytecode& code = vorn_bytecodes[kind];
  bytecode_.assign(code.bytes, code.bytes + code.size);
}

uint32_t vorn_sigcomp_algorithm_base::peer_state_memory() const {
  const int code = peer_parameters_ & 0x07;
  return code == 0 ? 0 : 1024u << code;
}

void vorn_sigcomp_algorithm_base::update_peer(uint8_t parameters, const Bytes& returned_feedback,
                                              const std::vector<Bytes>& peer_states) {
  peer_parameters_ = parameters;
  if (!peer_states.empty() && peer_states.size() >= usable_ids_.size()) usable_ids_ = peer_states;
  const uint32_t threshold = stateful_threshold();
  if (threshold != 0) {
    const bool now_stateless = peer_state_memory() < threshold;
    if (now_stateless != stateless) {
      stateless = now_stateless;
      use_variant(stateless);
    }
  }
  acknowledge(returned_feedback);
}

// Feedback naming a pending state acknowledges it and forgets the older
// ones; either way the next stateful message asks for a fresh state.
void vorn_sigcomp_algorithm_base::acknowledge(const Bytes& returned_feedback) {
  if (!acknowledged_.id.empty() && returned_feedback == acknowledged_.id) return;
  auto found = std::find_if(pending_.begin(), pending_.end(),
                            [&](const StateRecord& s) { return s.id == returned_feedback; });
  if (found != pending_.end()) {
    acknowledged_ = std::move(*found);
    pending_.erase(pending_.begin(), found + 1);
  }
  create_state_ = true;
}

size_t vorn_sigcomp_algorithm_base::acknowledged_state_size() {
  if (acknowledged_.image.empty()) create_state_ = true;
  return acknowledged_.image.size();
}

void vorn_sigcomp_algorithm_base::forget_acknowledged_state() { acknowledged_ = StateRecord(); }

void vorn_sigcomp_algorithm_base::set_local_parameters(uint8_t parameters, uint8_t version,
                                                       const std::vector<Bytes>& ids) {
  local_parameters_ = parameters;
  local_version_ = version;
  announced_ids_ = ids;
}

void vorn_sigcomp_algorithm_base::set_announcement(const std::vector<Bytes>& ids, bool suppress) {
  announced_ids_ = ids;
  suppress_ids_ = suppress;
  parameters_pending_ = true;
}

// A state the peer could not keep would be named by nobody: its image plus
// the overhead must fit the peer's state memory, or no state is asked for.
Bytes vorn_sigcomp_algorithm_base::register_state(StateRecord record) {
  const uint32_t memory = peer_state_memory();
  if (memory == 0 || record.cost() > memory) return Bytes();
  record.id = vorn_state_identifier(record.address, record.instruction,
                                    record.minimum_access_length, record.image);
  requested_item_ = Bytes{0x94};
  requested_item_.insert(requested_item_.end(), record.id.begin(), record.id.end());
  Bytes id = record.id;
  pending_.push_back(std::move(record));
  forget_what_the_peer_evicts(memory);
  return id;
}

void vorn_sigcomp_algorithm_base::ask_for_state(CircularMirror& mirror, Bytes prefix,
                                                size_t length_at, uint16_t instruction) {
  mirror.state_length = 0;
  if (!create_state_) return;
  const Bytes buffer = mirror.buffer_image();
  const size_t length = prefix.size() + buffer.size();
  if (length > 0xFFFF) return;
  StateRecord record;
  record.length = static_cast<uint16_t>(length);
  record.address = 64;
  record.instruction = instruction;
  record.minimum_access_length = 6;
  prefix[length_at] = static_cast<uint8_t>(length >> 8);
  prefix[length_at + 1] = static_cast<uint8_t>(length);
  record.image = std::move(prefix);
  record.image.insert(record.image.end(), buffer.begin(), buffer.end());
  const Bytes id = register_state(std::move(record));
  if (id.empty()) return;
  mirror.state_length = static_cast<uint16_t>(length);
  mirror.positions[id] = {mirror.write_offset, mirror.state_length};
}

// The peer makes room for a new state by dropping its oldest ones. Those
// are forgotten here too, the acknowledged one included, so that no later
// message names a state the peer no longer has.
void vorn_sigcomp_algorithm_base::forget_what_the_peer_evicts(uint32_t memory) {
  size_t used = 0;
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
    used += it->cost();
    if (used > memory) {
      pending_.erase(pending_.begin(), it.base());
      break;
    }
  }
  if (!acknowledged_.image.empty() && used + acknowledged_.cost() > memory) {
    forget_acknowledged_state();
  }
}

void vorn_sigcomp_algorithm_base::write_returned_parameters(Bytes& out) {
  if (!parameters_pending_) {
    Put16(out, 0);
    return;
  }
  vorn_write_returned_parameters(out, local_parameters_, local_version_,
                                 suppress_ids_ ? std::vector<Bytes>() : announced_ids_);
  parameters_pending_ = false;
}

void vorn_write_returned_parameters(Bytes& out, uint8_t parameters, uint8_t version,
                                    const std::vector<Bytes>& ids) {
  Put16(out, 2 + (1 + kIdAnnouncedLength) * ids.size());
  out.push_back(parameters);
  out.push_back(version);
  for (const Bytes& id : ids) {
    out.push_back(kIdAnnouncedLength);
    out.insert(out.end(), id.begin(), id.begin() + kIdAnnouncedLength);
  }
}

// Called only for a message that asks for a state (requested_item_ set).
void vorn_sigcomp_algorithm_base::write_requested_feedback(Bytes& out) const {
  Put16(out, 1 + requested_item_.size());
  out.push_back(0x04);  // Q: a requested feedback item follows
  out.insert(out.end(), requested_item_.begin(), requested_item_.end());
}

std::unique_ptr<vorn_sigcomp_algorithm_base> vorn_make_algorithm(int number) {
  switch (number) {
    case 0: return std::make_unique<vorn_sigcomp_algorithm_cold_start_lzss>();
    case 1: return std::make_unique<vorn_sigcomp_algorithm_lzw>();
    case 2: return std::make_unique<vorn_sigcomp_algorithm_lzss>();
    case 3: return std::make_unique<vorn_sigcomp_algorithm_deflate>();
    default: return nullptr;
  }
}

}  // namespace vorn
