// A stream message is decompressed only once its end delimiter is in, so
// the result does not depend on how the stream was cut into pieces, and a
// NACK always carries the digest of the whole message. A message that is
// already known to fail is drained: its bytes are hashed, not kept.
#include "vorn_sigcomp_decompressor_dispatcher.h"

#include <algorithm>

namespace vorn {

namespace {

constexpr uint32_t kLargestMemory = 65536;
constexpr size_t kLargestHeader = 1 + 128 + 2 + 4095;  // byte, feedback, code_len, bytecode

Bytes Tail(const Bytes& data, size_t from) { return Bytes(data.begin() + from, data.end()); }

}  // namespace

vorn_sigcomp_entity_decompressor_dispatcher::vorn_sigcomp_entity_decompressor_dispatcher(
    Driver& driver, std::shared_ptr<vorn_sigcomp_entity_state_handler> state_handler)
    : vorn_entity_base(driver, nullptr), state_handler_(std::move(state_handler)) {}

vorn_sigcomp_entity_decompressor_dispatcher::Record*
vorn_sigcomp_entity_decompressor_dispatcher::find_owner(const vorn_entity_base& owner) {
  for (auto& record : records_) {
    if (record->owner.get() == &owner) return record.get();
  }
  return nullptr;
}

vorn_sigcomp_entity_decompressor_dispatcher::Record*
vorn_sigcomp_entity_decompressor_dispatcher::find_machine(const vorn_entity_base& machine) {
  for (auto& record : records_) {
    if (record->machine.get() == &machine) return record.get();
  }
  return nullptr;
}

void vorn_sigcomp_entity_decompressor_dispatcher::remove(Record& record) {
  if (record.machine) driver_.stop(*record.machine);
  records_.erase(std::find_if(records_.begin(), records_.end(),
                              [&](const auto& r) { return r.get() == &record; }));
}

void vorn_sigcomp_entity_decompressor_dispatcher::on_stop() {
  for (auto& record : records_) {
    if (record->machine) driver_.stop(*record->machine);
  }
  records_.clear();
}

void vorn_sigcomp_entity_decompressor_dispatcher::handle(const vorn_message_base& message,
                                                         vorn_entity_base& sender) {
  if (message.type == kUserDecompression) {
    decompress(static_cast<const vorn_sigcomp_message_user_decompression&>(message), sender);
    return;
  }
  Record* record = find_machine(sender);
  if (record == nullptr || record->phase != Record::started) return;
  if (message.type == kNackMessage) {
    record->verdict = static_cast<const vorn_sigcomp_message_nack_message&>(message).nack;
  } else if (message.type == kDecompressed) {
    if (static_cast<const vorn_sigcomp_message_decompressed&>(message).status ==
        vorn_sigcomp_message_decompressed::end_of_message) {
      record->input = Bytes();  // no NACK can follow a message that ended
      report(*record, 0, std::move(record->output));
    } else {
      send_nack(*record, record->verdict);
    }
  }
}

void vorn_sigcomp_entity_decompressor_dispatcher::report(Record& record, int kind, Bytes output) {
  auto result = std::make_shared<vorn_sigcomp_message_user_decompressed>();
  result->kind = kind;
  result->output = std::move(output);
  result->remainder = std::move(record.remainder);
  record.remainder.clear();
  send(result, *record.owner);
}

Bytes vorn_sigcomp_entity_decompressor_dispatcher::digest(Record& record) const {
  if (record.phase != Record::draining) return vorn_sha1_digest(record.input);
  Sha1Stream copy = record.drained;
  return copy.finish();
}

// Writes the NACK over the whole message, reports it and ends the record.
void vorn_sigcomp_entity_decompressor_dispatcher::send_nack(Record& record, Nack nack) {
  nack.sha1 = digest(record);
  Bytes bytes = vorn_write_nack(nack);
  if (record.stream) bytes = vorn_record_mark(bytes);
  report(record, 5, std::move(bytes));
  remove(record);
}

void vorn_sigcomp_entity_decompressor_dispatcher::reject(Record& record, uint8_t reason,
                                                         Bytes details) {
  Nack nack;
  nack.reason = reason;
  nack.details = std::move(details);
  send_nack(record, nack);
}

// The outcome is already fixed; the rest of the stream message is only hashed.
void vorn_sigcomp_entity_decompressor_dispatcher::drain(Record& record, uint8_t reason,
                                                        Bytes details) {
  record.phase = Record::draining;
  record.drained.add(record.input.data(), record.input.size());
  record.drained_length = record.input.size();
  record.input = Bytes();
  record.verdict = Nack();
  record.verdict.reason = reason;
  record.verdict.details = std::move(details);
}

void vorn_sigcomp_entity_decompressor_dispatcher::decompress(
    const vorn_sigcomp_message_user_decompression& message, vorn_entity_base& owner) {
  Record* record = find_owner(owner);
  if (record == nullptr) {
    records_.push_back(std::make_unique<Record>());
    record = records_.back().get();
    record->owner = owner.shared_from_this();
  }
  if (record->phase == Record::started) return;  // the proxy holds the next one back
  if (message.stream == 0) {
    // A datagram is a message of its own, whatever a stream left behind.
    *record = Record();
    record->owner = owner.shared_from_this();
    record->input = message.data;
    start(*record);
    return;
  }
  record->stream = true;
  receive_stream(*record, message.data);
}

void vorn_sigcomp_entity_decompressor_dispatcher::receive_stream(Record& record,
                                                                 const Bytes& data) {
  size_t pos = 0;
  while (pos < data.size()) {
    Bytes bytes;
    size_t used = 0;
    const RecordUnmarker::Status status =
        record.unmarker.feed(data.data() + pos, data.size() - pos, bytes, used);
    pos += used;
    if (record.phase == Record::draining) {
      record.drained.add(bytes.data(), bytes.size());
      record.drained_length += bytes.size();
    } else {
      record.input.insert(record.input.end(), bytes.begin(), bytes.end());
    }
    const size_t length =
        record.phase == Record::draining ? record.drained_length : record.input.size();
    if (status == RecordUnmarker::more) break;
    if (status == RecordUnmarker::ended && length == 0) continue;  // an empty record
    record.remainder = Tail(data, pos);
    if (status == RecordUnmarker::reserved) {
      if (length == 0) {
        // A reserved escape where a message should begin: the peer's framing
        // is broken. The NACK names the escape itself, however the stream
        // was cut.
        record.input = {0xFF, data[pos - 1]};
        reject(record, FRAMING_ERROR);
      } else {
        report(record, 3, Bytes());
        remove(record);
      }
      return;
    }
    if (record.phase == Record::draining) {
      send_nack(record, record.verdict);
    } else {
      start(record);
    }
    return;
  }
  check_stream_limits(record);
  report(record, 1, Bytes());
}

// Decides early what a partly received stream message can only end in, so
// that an endless message costs no memory.
void vorn_sigcomp_entity_decompressor_dispatcher::check_stream_limits(Record& record) {
  if (record.phase != Record::collecting || record.input.empty()) return;
  const uint32_t half = driver_.config.decompression_memory_size / 2;
  const Header header = vorn_read_header(record.input.data(), record.input.size());
  if (header.kind == Header::Kind::not_sigcomp) {
    drain(record, MESSAGE_TOO_SHORT);
  } else if (header.kind == Header::Kind::bad_location) {
    drain(record, INVALID_CODE_LOCATION);
  } else if ((header.kind == Header::Kind::state || header.kind == Header::Kind::bytecode)
                 ? record.input.size() - header.length > half
                 : record.input.size() > kLargestHeader + half) {
    drain(record, INTERNAL_ERROR);
  }
}

void vorn_sigcomp_entity_decompressor_dispatcher::start(Record& record) {
  const Header header = vorn_read_header(record.input.data(), record.input.size());
  const uint32_t dms = driver_.config.decompression_memory_size;
  switch (header.kind) {
    case Header::Kind::incomplete:
    case Header::Kind::not_sigcomp: return reject(record, MESSAGE_TOO_SHORT);
    case Header::Kind::too_short:
      if (record.input.empty()) return reject(record, MESSAGE_TOO_SHORT);
      return reject(record, MESSAGE_TOO_SHORT,
                    {static_cast<uint8_t>(dms >> 8), static_cast<uint8_t>(dms)});
    case Header::Kind::bad_location: return reject(record, INVALID_CODE_LOCATION);
    case Header::Kind::nack: return received_nack(record, header.nack);
    case Header::Kind::state:
    case Header::Kind::bytecode: break;
  }
  // A datagram leaves the machine what the whole message does not take; a
  // stream message gets half of the memory, the other half buffers it.
  const size_t remaining = record.input.size() - header.length;
  uint32_t memory = 0;
  if (record.stream) {
    if (remaining > dms / 2) return reject(record, INTERNAL_ERROR);
    memory = dms / 2;
  } else {
    if (record.input.size() > dms) return reject(record, INTERNAL_ERROR);
    memory = dms - static_cast<uint32_t>(record.input.size());
  }
  auto start = std::make_shared<vorn_sigcomp_message_start_udvm>();
  start->state_id = header.state_id;
  start->code_address = header.code_address;
  start->bytecode = header.bytecode;
  start->feedback = header.feedback;
  start->cycles_per_bit = driver_.config.cycles_per_bit;
  start->sigcomp_version = driver_.config.sigcomp_version;
  start->memory_size = std::min(memory, kLargestMemory);
  record.read = header.length;
  record.phase = Record::started;
  record.machine =
      std::make_shared<vorn_sigcomp_entity_decompressor>(driver_, *this, *this, state_handler_);
  send(start, *record.machine);
}

// A NACK from the peer: the owner hears the digest it names, the
// compressor side finds the message it concerns.
void vorn_sigcomp_entity_decompressor_dispatcher::received_nack(Record& record, const Nack& nack) {
  if (auto receiver = nack_receiver_.lock()) {
    auto forwarded = std::make_shared<vorn_sigcomp_message_nack_message>();
    forwarded->nack = nack;
    send(forwarded, *receiver);
  }
  // The proxy waits for an answer to every message it hands over, so a
  // reason outside the known ones is still answered, as a stop.
  if (nack.reason >= STATE_NOT_FOUND && nack.reason <= FRAMING_ERROR) {
    report(record, 1000 + nack.reason, nack.sha1);
  } else {
    report(record, 2, Bytes());
  }
  remove(record);
}

Bytes vorn_sigcomp_entity_decompressor_dispatcher::serve_input(
    const InputRequest& request, vorn_sigcomp_entity_decompressor& machine) {
  Record* record = find_machine(machine);
  if (record == nullptr) return Bytes();
  if (!request.bytes) return take_bits(*record, request);
  record->bits_used = 8;  // bytes start on a byte boundary
  if (record->input.size() - record->read < request.count) return Bytes();
  Bytes bytes(record->input.begin() + record->read,
              record->input.begin() + record->read + request.count);
  record->read += request.count;
  return bytes;
}

Bytes vorn_sigcomp_entity_decompressor_dispatcher::take_bits(Record& record,
                                                             const InputRequest& request) {
  if (request.packet_order != record.packet_order) {
    record.bits_used = 8;
    record.packet_order = request.packet_order;
  }
  const size_t wanted = record.bits_used + request.count;  // bits from the current byte on
  const size_t needed = wanted > 8 ? (wanted - 8 + 7) / 8 : 0;
  if (record.input.size() - record.read < needed) return Bytes();
  uint32_t value = 0;
  for (uint32_t i = 0; i < request.count; ++i) {
    if (record.bits_used == 8) {
      uint8_t byte = record.input[record.read++];
      if (record.packet_order) {
        uint8_t reversed = 0;
        for (int b = 0; b < 8; ++b)
          reversed = static_cast<uint8_t>(reversed << 1 | (byte >> b & 1));
        byte = reversed;
      }
      record.bit_byte = byte;
      record.bits_used = 0;
    }
    value = value << 1 | (record.bit_byte >> (7 - record.bits_used) & 1);
    ++record.bits_used;
  }
  if (request.reverse) {
    uint32_t reversed = 0;
    for (uint32_t i = 0; i < request.count; ++i) reversed = reversed << 1 | (value >> i & 1);
    value = reversed;
  }
  return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

void vorn_sigcomp_entity_decompressor_dispatcher::take_output(
    const Bytes& bytes, vorn_sigcomp_entity_decompressor& machine) {
  Record* record = find_machine(machine);
  if (record != nullptr) record->output.insert(record->output.end(), bytes.begin(), bytes.end());
}

void vorn_sigcomp_entity_decompressor_dispatcher::confirm_compartment(const std::string& key,
                                                                      vorn_entity_base& owner) {
  Record* record = find_owner(owner);
  if (record == nullptr || record->phase != Record::started) return;
  if (!key.empty()) record->machine->release_pending(key);
  remove(*record);
}

void vorn_sigcomp_entity_decompressor_dispatcher::abandon(vorn_entity_base& owner) {
  Record* record = find_owner(owner);
  if (record != nullptr) remove(*record);
}

}  // namespace vorn
