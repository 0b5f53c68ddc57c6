// A compartment's messages go out cold-start until the peer's returned
// parameters show enough decompression memory, state memory and cycles for
// the compartment's algorithm; from then on that algorithm's bytecode is
// uploaded until the peer acknowledges a state, and the state is named
// instead.
#include "vorn_sigcomp_compressor.h"

#include <cstdlib>

namespace vorn {

namespace {

constexpr size_t kColdStartLongest = 1024;  // payload a cold-start peer surely takes
// The low three bits of kHeader are zero, so the flags can be or'ed in: 0xFD carries feedback and
// names a state, 0xF8 does neither and is followed by uploaded bytecode.
constexpr uint8_t kHeader = 0xF8, kFeedbackBit = 0x04, kStateBit = 0x01;
constexpr size_t kPartialId = 6;

enum ResultStatus {
  kCompressed = VORN_SIGCOMP_COMPRESSED,
  kColdStartTooLong = VORN_SIGCOMP_COLD_START_TOO_LONG,
  kSeveralShort = 15,
  kMemoryShort = 16,
  kStateMemoryShort = 17,
  kCyclesShort = 18,
};

// The code is the exponent the peer applies to 16, as check_peer does in the other direction: 64
// gives 2, since 16 << 2 is 64. An unlisted value falls to 0, which announces 16.
int CyclesCode(uint32_t cycles) {
  switch (cycles) {
    case 32: return 1;
    case 64: return 2;
    case 128: return 3;
    default: return 0;
  }
}

// The code n stands for 1024 << n bytes. 16384 has no case of its own and takes the default 4, as
// does an unlisted size; 0 is not returned, which handle relies on.
int MemoryCode(uint32_t size) {
  switch (size) {
    case 2048: return 1;
    case 4096: return 2;
    case 8192: return 3;
    case 32768: return 5;
    case 65536: return 6;
    case 131072: return 7;
    default: return 4;
  }
}

// Unlike MemoryCode, this has a code for no memory at all, 0. Another unlisted size, 2048
// included, is announced as 1.
int StateMemoryCode(uint32_t size) {
  switch (size) {
    case 0: return 0;
    case 4096: return 2;
    case 8192: return 3;
    case 16384: return 4;
    case 32768: return 5;
    case 65536: return 6;
    case 131072: return 7;
    default: return 1;
  }
}

}  // namespace

vorn_sigcomp_entity_compressor::vorn_sigcomp_entity_compressor(
    Driver& driver, vorn_entity_base& parent, vorn_entity_base& state_handler, std::string key,
    uint32_t state_memory_size, std::vector<Bytes> local_ids, int algorithm)
    : vorn_entity_base(driver, &parent),
      state_handler_(state_handler),
      key_(std::move(key)),
      state_memory_size_(state_memory_size),
      local_state_ids_(std::move(local_ids)) {
  // A number vorn_make_algorithm does not know leaves algorithm_ null, and the other methods use
  // it without a check, so number 0 is selected instead.
  if (!select_algorithm(algorithm, nullptr)) select_algorithm(0, nullptr);
}

void vorn_sigcomp_entity_compressor::handle(const vorn_message_base& message,
                                            vorn_entity_base& sender) {
  // Zero in both fields means not computed yet. MemoryCode returns at least 1, so computed
  // parameters are nonzero and this runs once.
  if (local_parameters_ == 0 && local_version_ == 0) compute_local_parameters();
  // Messages are told apart by the sender's identity as well as by type; a known type from the
  // wrong sender is ignored.
  const bool from_store = &sender == &state_handler_, from_parent = &sender == parent();
  if (from_store && message.type == kRequestedFeedback) {
    take_requested_feedback(static_cast<const vorn_sigcomp_message_requested_feedback&>(message));
  } else if (from_store && message.type == kReturnedFeedback) {
    take_returned_parameters(static_cast<const vorn_sigcomp_message_returned_feedback&>(message));
  } else if (from_parent && message.type == kUserCompression) {
    const auto& request = static_cast<const vorn_sigcomp_message_user_compression&>(message);
    algorithm_->stream = request.stream != 0;
    // select_algorithm may have replaced algorithm_ since the last message, so the local
    // parameters are handed over before each compression.
    refresh_algorithms();
    compress_request(request);
  } else if (from_parent && message.type == kNackMessage) {
    handle_nack(static_cast<const vorn_sigcomp_message_nack_message&>(message));
  }
}

void vorn_sigcomp_entity_compressor::compute_local_parameters() {
  const Config& config = driver_.config;
  local_version_ = static_cast<uint8_t>(config.sigcomp_version);
  // Two bits of cycles, three of decompression memory, three of state memory. With 64 cycles, 8192
  // bytes and 4096 bytes of state: 2 << 6 | 3 << 3 | 2 = 0x9A.
  local_parameters_ = static_cast<uint8_t>(CyclesCode(config.cycles_per_bit) << 6 |
                                           MemoryCode(config.decompression_memory_size) << 3 |
                                           StateMemoryCode(state_memory_size_));
}

void vorn_sigcomp_entity_compressor::refresh_algorithms() {
  algorithm_->set_local_parameters(local_parameters_, local_version_, local_state_ids_);
  cold_start_.set_local_parameters(local_parameters_, local_version_, local_state_ids_);
}

// Positions in the algorithms' work strings are 16-bit: a message that
// could reach 65,536 goes out as plain SIP, which a peer that asked for
// compression still accepts. So does an empty one: the stateful bytecodes
// read "nothing written" as a full circular buffer and would output it.
void vorn_sigcomp_entity_compressor::compress_request(
    const vorn_sigcomp_message_user_compression& request) {
  // Kept beyond this call: take_returned_parameters and select_algorithm use its size to judge
  // whether the peer has room.
  current_request_ = request.data;
  if (request.data.empty() || request.data.size() > kLongestCompressed) {
    // write_header has not run, so feedback waiting to be returned stays queued for the next
    // compressed message.
    send_result(0, request.data, VORN_SIGCOMP_SENT_UNCOMPRESSED);
    return;
  }
  Bytes message;
  write_header(message);
  Bytes payload;
  int status = kCompressed;
  if (cold_) {
    // Must come before compress, which copies header_block into the payload ahead of the tokens.
    build_cold_start_header();
    cold_start_.compress(request.data, payload);
    // The status only informs the parent; the message is still sent.
    if (payload.size() > kColdStartLongest) status = kColdStartTooLong;
  } else {
    algorithm_->compress(request.data, payload);
    // Checked after compressing because the payload's real size counts against the peer's memory.
    // A shortage changes the status and is reported, but does not stop the message.
    const int short_of = check_peer(payload.size());
    if (short_of != 0 && on_event_ != nullptr) {
      // Indexed by the Short bits, so memory and cycles together, 1 | 4 = 5, give kSeveralShort.
      // The order must follow that enum, as must the table in report.
      static const int kStatus[] = {0,
                                    kMemoryShort,
                                    kStateMemoryShort,
                                    kSeveralShort,
                                    kCyclesShort,
                                    kSeveralShort,
                                    kSeveralShort,
                                    kSeveralShort};
      status = kStatus[short_of];
      report(short_of);
    }
  }
  message.insert(message.end(), payload.begin(), payload.end());
  send_result(request.stream, std::move(message), status);
}

// The message and the algorithm share the peer's memory. For parameters 0x9A that memory is 1024
// << 3 = 8192, so an algorithm needing 6144 leaves 2048 bytes for the message; 2049 sets the
// memory bit.
int vorn_sigcomp_entity_compressor::check_peer(size_t length) const {
  int short_of = 0;
  const uint32_t peer_memory = 1024u << (peer_parameters_ >> 3 & 0x07);
  // The first test keeps the unsigned subtraction in the second from wrapping when the message
  // alone exceeds the memory.
  if (length > peer_memory || peer_memory - length < algorithm_->required_memory) {
    short_of |= memory;
  }
  if ((16u << (peer_parameters_ >> 6)) < algorithm_->required_cycles) short_of |= cycles;
  if (algorithm_->peer_state_memory() < algorithm_->required_state_memory) {
    short_of |= state_memory;
  }
  return short_of;
}

// The compatibility status of a set of shortcomings, reported when wanted.
void vorn_sigcomp_entity_compressor::report(int short_of) const {
  if (on_event_ == nullptr) return;
  static const int kCompatibility[] = {compatible,    memory_short, state_memory_short,
                                       several_short, cycles_short, several_short,
                                       several_short, several_short};
  on_event_(kCompatibility[short_of], compartment_number());
}

uint32_t vorn_sigcomp_entity_compressor::compartment_number() const {
  // A key that does not begin with a number yields 0.
  return static_cast<uint32_t>(std::strtoul(key_.c_str(), nullptr, 10));
}

void vorn_sigcomp_entity_compressor::send_result(uint8_t stream, Bytes data, int status) {
  auto result = std::make_shared<vorn_sigcomp_message_user_compressed>();
  result->key = key_;
  result->stream = stream;
  result->data = std::move(data);
  result->status = status;
  // The item travels with the result so that the parent can give it back through
  // set_feedback_to_return if this message fails.
  result->feedback = std::move(feedback_sent_);
  // A moved-from buffer has no promised content; clearing it keeps an old item out of the next
  // result.
  feedback_sent_.clear();
  if (vorn_entity_base* to = parent()) send(result, *to);
}

void vorn_sigcomp_entity_compressor::write_header(Bytes& out) {
  const Bytes& acknowledged = algorithm_->acknowledged_id();
  const bool by_state = !cold_ && !acknowledged.empty();
  out.push_back(static_cast<uint8_t>(kHeader | (feedback_to_return_.empty() ? 0 : kFeedbackBit) |
                                     (by_state ? kStateBit : 0)));
  feedback_sent_ = feedback_to_return_;
  // The item goes back as it came, in its own length form.
  out.insert(out.end(), feedback_to_return_.begin(), feedback_to_return_.end());
  // An item is returned once; only a new request or set_feedback_to_return queues another.
  feedback_to_return_.clear();
  if (by_state) {
    out.insert(out.end(), acknowledged.begin(), acknowledged.begin() + kPartialId);
    return;
  }
  const vorn_sigcomp_algorithm_base& uploading = cold_ ? cold_start_ : *algorithm_;
  const Bytes& code = uploading.bytecode();
  // The address is sent as a multiple of 64 less one, in four bits: 128 becomes 1. The load
  // address must therefore be a multiple of 64 no higher than 1024.
  const int destination = uploading.load_address / 64 - 1;
  // The bytecode length takes 12 bits across two bytes, so it must stay below 4096. A length of
  // 0x123 loaded at 128 is written as 0x12, 0x31.
  out.push_back(static_cast<uint8_t>(code.size() >> 4));
  out.push_back(static_cast<uint8_t>((code.size() & 0x0F) << 4 | destination));
  out.insert(out.end(), code.begin(), code.end());
}

// Asks for a one-byte feedback item (0x00) and, once the peer asked us for
// feedback, announces our parameters and, unless the peer's I flag says
// otherwise, our states.
void vorn_sigcomp_entity_compressor::build_cold_start_header() {
  Bytes& block = cold_start_.header_block;
  // Assigned afresh for every cold-start message; the first two bytes give the length of the three
  // that follow.
  block = {0x00, 0x03, 0x04, 0x81, 0x00};
  if (!announce_) {
    // The empty block is still needed, since the cold-start bytecode reads this length before the
    // tokens.
    Put16(block, 0);
    return;
  }
  vorn_write_returned_parameters(block, local_parameters_, local_version_,
                                 peer_i_ ? std::vector<Bytes>() : local_state_ids_);
  announce_ = false;
}

void vorn_sigcomp_entity_compressor::take_requested_feedback(
    const vorn_sigcomp_message_requested_feedback& message) {
  peer_s_ = message.s_bit != 0;
  peer_i_ = message.i_bit != 0;
  feedback_to_return_ = message.item;
  announce_ = true;
  algorithm_->set_announcement(message.state_ids, peer_i_);
}

void vorn_sigcomp_entity_compressor::update_algorithms() {
  algorithm_->update_peer(peer_parameters_, peer_returned_feedback_, peer_state_ids_);
  cold_start_.update_peer(peer_parameters_, peer_returned_feedback_, peer_state_ids_);
}

void vorn_sigcomp_entity_compressor::take_returned_parameters(
    const vorn_sigcomp_message_returned_feedback& message) {
  peer_parameters_ = message.parameters;
  peer_state_ids_ = message.state_ids;
  peer_returned_feedback_ = message.item;
  // check_peer asks algorithm_ for the peer's state memory, so the new parameters must reach it
  // first.
  update_algorithms();
  if (cold_) {
    // No payload exists at this point, so the size of the latest uncompressed request is used.
    // Once cold_ is false, only reset sets it again.
    const int short_of = check_peer(current_request_.size());
    report(short_of);
    if (short_of == 0) cold_ = false;
  }
}

bool vorn_sigcomp_entity_compressor::select_algorithm(int number, vorn_sigcomp_event_cb on_event) {
  on_event_ = on_event;
  std::unique_ptr<vorn_sigcomp_algorithm_base> made = vorn_make_algorithm(number);
  if (!made) {
    if (on_event_ != nullptr) on_event_(unknown_algorithm, compartment_number());
    return false;
  }
  // Replaced only after the number proved valid, so a refused selection keeps the previous
  // algorithm and its type, though the callback has already changed.
  algorithm_ = std::move(made);
  algorithm_type_ = number;
  if (cold_ || on_event_ == nullptr) {
    // While cold, the check waits for the peer's parameters, and take_returned_parameters reports
    // its outcome.
    if (on_event_ != nullptr) on_event_(unchecked, compartment_number());
    return true;
  }
  // The new object has not been told about the peer, so it gets what is already known before
  // check_peer questions it.
  algorithm_->set_announcement(local_state_ids_, peer_i_);
  update_algorithms();
  const int short_of = check_peer(current_request_.size());
  // True when state memory is the sole shortage, the peer offers none, and the algorithm is in its
  // stateless form.
  const bool only_state = (short_of & ~state_memory) == 0 && (short_of & state_memory) &&
                          algorithm_->peer_state_memory() == 0 && algorithm_->stateless;
  if (only_state) {
    on_event_(stateless_would_do, compartment_number());
  } else {
    report(short_of);
  }
  return true;
}

void vorn_sigcomp_entity_compressor::handle_nack(const vorn_sigcomp_message_nack_message& nack) {
  // Copied first because reset clears the feedback and the peer's flags; take_requested_feedback
  // then puts them back and turns the announcement on again.
  vorn_sigcomp_message_requested_feedback again;
  again.item = feedback_to_return_;
  again.s_bit = peer_s_;
  again.i_bit = peer_i_;
  again.state_ids = local_state_ids_;
  // Here only the acknowledged state is dropped, and the peer's parameters and the chosen
  // algorithm stay. Another reason returns the compartment to cold start.
  if (nack.nack.reason == STATE_NOT_FOUND) {
    algorithm_->forget_acknowledged_state();
  } else {
    reset();
  }
  take_requested_feedback(again);
  algorithm_->acknowledged_state_size();
}

// Back to cold start with a fresh copy of the last valid algorithm, so the
// compressor always has one.
void vorn_sigcomp_entity_compressor::reset() {
  peer_parameters_ = 0;
  peer_state_ids_.clear();
  feedback_to_return_.clear();
  announce_ = false;
  peer_i_ = true;
  peer_s_ = false;
  // Set before select_algorithm, which then reports unchecked instead of measuring the new
  // algorithm against the cleared parameters.
  cold_ = true;
  algorithm_.reset();
  select_algorithm(algorithm_type_, on_event_);
}

}  // namespace vorn
