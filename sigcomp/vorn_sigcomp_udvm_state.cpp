// The state instructions and END-MESSAGE. State changes are collected
// during the run and turned into messages at END-MESSAGE from the memory as
// it is then; they reach the state store only when the application has
// named the compartment.
#include "vorn_sigcomp_udvm.h"

namespace vorn {

namespace {

// Carries out the bytecode's work on stored state and closes a message. state_access() asks the
// handler at once and copies the value into memory, while state_create() and state_free() only
// append their operands to state_requests_, where a row's word count, 5 or 2, tells its kind.
// end_message() may add one creation of its own, then fills pending_ in request order with the
// feedback last and sets state_ to ended. release_pending() has to come after that, because it
// sends nothing in any other state.
constexpr size_t kFreeWords = 2, kCreateWords = 5;
constexpr uint16_t kMaxRequestsOfAKind = 4;
constexpr uint16_t kMinIdLength = 6, kMaxIdLength = 20;
constexpr uint16_t kForbiddenPriority = 65535;

bool ValidIdLength(uint32_t length) { return length >= kMinIdLength && length <= kMaxIdLength; }

// 0..3 for 16..128 cycles per bit, -1 otherwise.
int CyclesCode(uint32_t cycles_per_bit) {
  for (int code = 0; code < 4; ++code) {
    if (cycles_per_bit == (16u << code)) return code;
  }
  return -1;
}

// 1..7 for 2048..131072 bytes, -1 otherwise.
int MemoryCode(uint32_t size) {
  for (int code = 1; code <= 7; ++code) {
    if (size == (1024u << code)) return code;
  }
  return -1;
}

}  // namespace

uint16_t vorn_sigcomp_entity_decompressor::state_request_count(size_t words) const {
  uint16_t count = 0;
  for (const auto& request : state_requests_) count += request.size() == words;
  return count;
}

void vorn_sigcomp_entity_decompressor::state_access() {
  const uint32_t id_start = multitype(), id_length = multitype();
  if (!ValidIdLength(id_length)) raise(INVALID_STATE_ID_LENGTH);
  const uint16_t begin = multitype(), length = multitype();
  if (length == 0 && begin != 0) raise(INVALID_STATE_PROBE);
  charge(1 + static_cast<uint64_t>(length));
  const uint16_t address = multitype(), instruction = multitype();
  const Bytes id = read_circular(id_start, id_length);
  const vorn_sigcomp_entity_state_handler::Access access =
      state_handler_->access_state(id, false, begin, length);
  switch (access.result) {
    case vorn_sigcomp_entity_state_handler::found: break;
    case vorn_sigcomp_entity_state_handler::not_unique: raise(ID_NOT_UNIQUE, id);
    case vorn_sigcomp_entity_state_handler::out_of_range: raise(STATE_TOO_SHORT, id);
    default: raise(STATE_NOT_FOUND, id);
  }
  // With length 0 the size is known only after the lookup, so the first charge covered just the
  // base cost and the rest is paid here, before memory is written.
  if (length == 0) charge(access.value.size());
  write_circular(address != 0 ? address : access.address, access.value);
  // An operand of 0 falls back to the address stored with the state, and if that is 0 too,
  // execution goes on with the next instruction. These addresses are absolute, not relative to
  // pc_.
  const uint32_t target = instruction != 0 ? instruction : access.instruction;
  continue_at(target != 0 ? target : next_);
}

void vorn_sigcomp_entity_decompressor::state_create() {
  if (state_request_count(kCreateWords) >= kMaxRequestsOfAKind) raise(TOO_MANY_STATE_REQUESTS);
  const uint16_t length = multitype();
  charge(1 + static_cast<uint64_t>(length));
  const uint16_t address = multitype(), instruction = multitype();
  const uint16_t minimum = multitype();
  if (!ValidIdLength(minimum)) raise(INVALID_STATE_ID_LENGTH);
  const uint16_t priority = multitype();
  if (priority == kForbiddenPriority) raise(INVALID_STATE_PRIORITY);
  // Only the location and length are kept, not the bytes, so later writes to that range still
  // change the state. The order of the words must match the indexes used in end_message().
  state_requests_.push_back({length, address, instruction, minimum, priority});
  continue_at(next_);
}

void vorn_sigcomp_entity_decompressor::state_free() {
  charge(1);
  if (state_request_count(kFreeWords) >= kMaxRequestsOfAKind) raise(TOO_MANY_STATE_REQUESTS);
  const uint16_t start = multitype(), length = multitype();
  if (!ValidIdLength(length)) raise(INVALID_STATE_ID_LENGTH);
  state_requests_.push_back({start, length});
  continue_at(next_);
}

void vorn_sigcomp_entity_decompressor::end_message() {
  const uint32_t requested = multitype(), returned = multitype();
  const uint16_t length = multitype();
  charge(1 + static_cast<uint64_t>(length));
  const uint16_t address = multitype(), instruction = multitype();
  const uint16_t minimum = multitype(), priority = multitype();
  // END-MESSAGE's own state is optional: invalid values just mean none.
  if (ValidIdLength(minimum) && priority != kForbiddenPriority) {
    if (state_request_count(kCreateWords) >= kMaxRequestsOfAKind) raise(TOO_MANY_STATE_REQUESTS);
    state_requests_.push_back({length, address, instruction, minimum, priority});
  }
  for (const auto& request : state_requests_) {
    if (request.size() == kFreeWords) {
      auto deletion = std::make_shared<vorn_sigcomp_message_state_deletion_request>();
      deletion->partial_id = read_circular(request[0], request[1]);
      pending_.push_back(deletion);
    } else {
      auto creation = std::make_shared<vorn_sigcomp_message_state_creation_request>();
      creation->value = read_circular(request[1], request[0]);
      creation->address = request[1];
      creation->instruction = request[2];
      // The cast loses nothing, since both places that queue a creation have limited this value to
      // 6 to 20.
      creation->minimum_access_length = static_cast<uint8_t>(request[3]);
      creation->priority = request[4];
      pending_.push_back(creation);
    }
  }
  build_feedback(requested, returned);
  // Set last, so that an error raised while the messages are built leaves nothing for
  // release_pending() to send.
  state_ = ended;
}

void vorn_sigcomp_entity_decompressor::build_feedback(uint32_t requested_location,
                                                      uint32_t returned_location) {
  const int cycles_code = CyclesCode(cycles_per_bit_);
  const int memory_code = MemoryCode(driver_.config.decompression_memory_size);
  // Either setting without a code suppresses both kinds of feedback, the returned one included.
  if (cycles_code < 0 || memory_code < 0) return;
  if (requested_location != 0) {
    const uint8_t flags = read_byte(requested_location);
    auto feedback = std::make_shared<vorn_sigcomp_message_requested_feedback>();
    feedback->s_bit = flags >> 1 & 1;
    feedback->i_bit = flags & 1;
    // The cycles code fills the top two bits, the memory code the next three, and the version the
    // low byte. 64 cycles per bit, 8192 bytes and version 1 give 2 << 14 | 3 << 11 | 1 = 0x9801.
    feedback->parameters =
        static_cast<uint16_t>(cycles_code << 14 | memory_code << 11 | (sigcomp_version_ & 0xFF));
    if (flags & 0x04) {
      const uint8_t first = read_byte(requested_location + 1);
      feedback->item.push_back(first);
      // A first byte below 0x80 is the whole item. Otherwise its low seven bits count the bytes
      // that follow, so 0x83 brings three more and the item has four.
      for (uint32_t i = 0; first >= 0x80 && i < first - 0x80u; ++i) {
        feedback->item.push_back(read_byte(requested_location + 2 + i));
      }
    }
    pending_.push_back(feedback);
  }
  if (returned_location != 0) {
    auto feedback = std::make_shared<vorn_sigcomp_message_returned_feedback>();
    feedback->item = feedback_item_;
    feedback->parameters = read_byte(returned_location);
    feedback->version = read_byte(returned_location + 1);
    uint32_t at = returned_location + 2;
    // The list has no count: each identifier follows its length byte, and the first length outside
    // 6 to 20 ends it.
    for (uint8_t length = read_byte(at); ValidIdLength(length); length = read_byte(at)) {
      Bytes id;
      for (uint32_t i = 1; i <= length; ++i) id.push_back(read_byte(at + i));
      feedback->state_ids.push_back(std::move(id));
      at += 1 + length;
    }
    pending_.push_back(feedback);
  }
}

void vorn_sigcomp_entity_decompressor::release_pending(const std::string& key) {
  if (state_ != ended) return;
  for (auto& message : pending_) {
    message->key = key;
    send(message, *state_handler_);
  }
  // Emptying the list keeps a second call from sending the same messages again.
  pending_.clear();
}

}  // namespace vorn
