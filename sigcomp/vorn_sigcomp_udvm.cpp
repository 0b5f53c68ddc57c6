// The machine's memory rules, start, run loop and input protocol. Every
// failure unwinds to the loop as a Fault and becomes exactly one NACK.
#include "vorn_sigcomp_udvm.h"

namespace vorn {

namespace {

// Runs one message through the machine: handle accepts a start only while idle and only from the
// parent, begin_message prepares memory, budget and program counter, and execute then steps until
// the machine has ended or failed. The memory helpers check addresses and raise a Fault, which
// begin_message or execute catches and gives to fail. That sends the NACK and sets the state, and
// the next turn of the loop sends the closing report, so the parent sees the NACK first.
constexpr uint32_t kMinimumMemory = 32;
constexpr uint32_t kReservedEnd = 32;  // a header state never lands below this
// Each word takes two bytes, so these fill addresses 0 to 9 and fit even in the smallest memory
// accepted.
constexpr uint32_t kWordMemorySize = 0, kWordCyclesPerBit = 2, kWordVersion = 4,
                   kWordStateIdLength = 6, kWordStateLength = 8;
constexpr uint32_t kBudgetBase = 126;  // (1000 + 8) / 8: the fixed part of the budget

}  // namespace

vorn_sigcomp_entity_decompressor::vorn_sigcomp_entity_decompressor(
    Driver& driver, vorn_entity_base& parent, InputSource& source,
    std::shared_ptr<vorn_sigcomp_entity_state_handler> state_handler)
    : vorn_entity_base(driver, &parent),
      source_(source),
      state_handler_(std::move(state_handler)) {}

void vorn_sigcomp_entity_decompressor::raise(uint8_t reason, Bytes details) {
  throw Fault{reason, std::move(details)};
}

uint8_t vorn_sigcomp_entity_decompressor::read_byte(uint32_t address) const {
  if (address >= memory_.size()) raise(SEGFAULT);
  return memory_[address];
}

void vorn_sigcomp_entity_decompressor::write_byte(uint32_t address, uint8_t value) {
  if (address >= memory_.size()) raise(SEGFAULT);
  memory_[address] = value;
}

uint16_t vorn_sigcomp_entity_decompressor::read_word(uint32_t address) const {
  // Both bytes must lie in memory: with 2048 bytes the last word starts at 2046. The address has
  // 32 bits, so 65535 + 1 does not wrap to 0.
  if (address + 1 >= memory_.size()) raise(SEGFAULT);
  return static_cast<uint16_t>(memory_[address] << 8 | memory_[address + 1]);
}

void vorn_sigcomp_entity_decompressor::write_word(uint32_t address, uint16_t value) {
  // Checked before the first byte is stored, so a fault never leaves half a word behind.
  if (address + 1 >= memory_.size()) raise(SEGFAULT);
  memory_[address] = static_cast<uint8_t>(value >> 8);
  memory_[address + 1] = static_cast<uint8_t>(value);
}

vorn_sigcomp_entity_decompressor::Copy vorn_sigcomp_entity_decompressor::copy_bounds() const {
  // Callers take the bounds once, before they copy, so a copy that overwrites these words does not
  // change its own path. A memory of fewer than 68 bytes faults here.
  return {read_word(kByteCopyLeft), read_word(kByteCopyRight)};
}

// The byte copying rule: the address after `address`, wrapped from
// byte_copy_right back to byte_copy_left.
uint32_t vorn_sigcomp_entity_decompressor::advance(uint32_t address, const Copy& copy) const {
  ++address;
  // Only an exact match wraps. With bounds 100 and 200, 199 is followed by 100, but 200 by 201.
  return address == copy.r ? copy.l : address;
}

Bytes vorn_sigcomp_entity_decompressor::read_circular(uint32_t address, uint32_t count) const {
  const Copy copy = copy_bounds();
  Bytes bytes(count);
  for (uint32_t i = 0; i < count; ++i, address = advance(address, copy)) {
    bytes[i] = read_byte(address);
  }
  return bytes;
}

void vorn_sigcomp_entity_decompressor::write_circular(uint32_t address, const Bytes& bytes) {
  const Copy copy = copy_bounds();
  for (uint8_t byte : bytes) {
    // Bytes written before a fault stay written; nothing is rolled back.
    write_byte(address, byte);
    address = advance(address, copy);
  }
}

// Copies one byte at a time, so an overlapping copy repeats what it has
// just written; answers the updated destination.
uint32_t vorn_sigcomp_entity_decompressor::copy_circular(uint32_t source, uint32_t destination,
                                                         uint32_t count) {
  const Copy copy = copy_bounds();
  if (count == 0) return destination;
  // Judged on the starting destination, before the loop moves it.
  const bool inside = destination >= copy.l && destination < copy.r;
  for (uint32_t i = 0; i + 1 < count; ++i) {
    write_byte(destination, read_byte(source));
    source = advance(source, copy);
    destination = advance(destination, copy);
  }
  // The last byte is copied outside the loop because the address after it follows a different
  // rule. With bounds 100 and 200, two bytes to 198 answer 100, while 105 bytes to 95 also end at
  // 199 but answer 200, since they started outside.
  write_byte(destination, read_byte(source));
  const uint32_t after = destination + 1;
  return after == copy.r && inside ? copy.l : after;
}

void vorn_sigcomp_entity_decompressor::continue_at(uint32_t address) {
  if (address >= memory_.size()) raise(SEGFAULT);
  pc_ = address;
  state_ = running;
}

void vorn_sigcomp_entity_decompressor::charge(uint64_t cycles) {
  // Refused before anything is subtracted, so cycles_left_ never goes negative, which the unsigned
  // cast relies on, and cycles_used_ leaves out the refused charge.
  if (static_cast<uint64_t>(cycles_left_) < cycles) raise(CYCLES_EXHAUSTED);
  cycles_left_ -= static_cast<int64_t>(cycles);
  cycles_used_ += cycles;
}

void vorn_sigcomp_entity_decompressor::handle(const vorn_message_base& message,
                                              vorn_entity_base& sender) {
  if (state_ == idle && message.type == kStartUdvm && &sender == parent()) {
    begin_message(static_cast<const vorn_sigcomp_message_start_udvm&>(message));
  }
}

void vorn_sigcomp_entity_decompressor::begin_message(const vorn_sigcomp_message_start_udvm& start) {
  state_ = running;  // leaves idle whatever happens next
  try {
    const uint32_t size = start.memory_size;
    if (size < kMinimumMemory) raise(INTERNAL_ERROR);
    // Compares lengths only; code that fits by length but runs past the end from its start address
    // faults in write_byte.
    if (size < start.bytecode.size()) raise(BYTECODES_TOO_LARGE);
    memory_.assign(size, 0);
    cycles_per_bit_ = start.cycles_per_bit;
    sigcomp_version_ = start.sigcomp_version;
    feedback_item_ = start.feedback;
    write_word(kWordMemorySize, static_cast<uint16_t>(size));  // 65536 reads as 0
    write_word(kWordCyclesPerBit, static_cast<uint16_t>(cycles_per_bit_));
    write_word(kWordVersion, static_cast<uint16_t>(sigcomp_version_));
    // The budget is counted in bytes and then multiplied by 8 and by the cycles per bit. At 16
    // cycles, 100 bytes of bytecode and 1 byte of feedback give (126 + 1 + 102) * 8 * 16 = 29312.
    uint64_t budget_bytes = kBudgetBase + feedback_item_.size();
    if (start.state_id.empty()) {
      for (size_t i = 0; i < start.bytecode.size(); ++i) {
        write_byte(start.code_address + static_cast<uint32_t>(i), start.bytecode[i]);
      }
      budget_bytes += start.bytecode.size() + 2;
      cycles_left_ = static_cast<int64_t>(cycles_per_bit_ * 8 * budget_bytes);
      continue_at(start.code_address);
    } else {
      write_word(kWordStateIdLength, static_cast<uint16_t>(start.state_id.size()));
      budget_bytes += start.state_id.size();
      cycles_left_ = static_cast<int64_t>(cycles_per_bit_ * 8 * budget_bytes);
      load_header_state(start.state_id);
    }
  } catch (const Fault& fault) {
    fail(fault);
  }
  // Also called after a fault above: the state is then failed and the loop only sends the report.
  execute();
}

void vorn_sigcomp_entity_decompressor::load_header_state(const Bytes& state_id) {
  const vorn_sigcomp_entity_state_handler::Access access =
      state_handler_->access_state(state_id, true, 0, 0);
  switch (access.result) {
    case vorn_sigcomp_entity_state_handler::found: break;
    case vorn_sigcomp_entity_state_handler::not_unique: raise(ID_NOT_UNIQUE, state_id);
    // Every other refusal of the state handler is reported as a state that was not found.
    default: raise(STATE_NOT_FOUND, state_id);
  }
  write_word(kWordStateLength, static_cast<uint16_t>(access.value.size()));
  // A state meant for the reserved area keeps only what lies above it; one
  // that starts at or past the end of memory has no place at all.
  if (access.address >= memory_.size()) raise(SEGFAULT);
  // A state for address 20 loses its first 12 bytes, so byte 12 lands on 32. One no longer than
  // the skip writes nothing.
  const uint32_t skip = access.address < kReservedEnd ? kReservedEnd - access.address : 0;
  for (uint32_t i = skip; i < access.value.size(); ++i) {
    write_byte(access.address + i, access.value[i]);
  }
  continue_at(access.instruction);
}

void vorn_sigcomp_entity_decompressor::fail(const Fault& fault) {
  auto nack = std::make_shared<vorn_sigcomp_message_nack_message>();
  nack->nack.reason = fault.reason;
  // A fault during preparation belongs to no instruction, so these fields keep their defaults.
  if (in_instruction_) {
    nack->nack.pc = static_cast<uint16_t>(pc_);
    // The program counter may itself be the bad address, so it is checked before the opcode is
    // read.
    nack->nack.opcode = pc_ < memory_.size() ? memory_[pc_] : 0;
  }
  nack->nack.details = fault.details;
  if (fault.reason == CYCLES_EXHAUSTED) {
    nack->nack.details.assign(1, static_cast<uint8_t>(driver_.config.cycles_per_bit));
  }
  state_ = failed;
  in_instruction_ = false;
  send(nack, *parent());
}

void vorn_sigcomp_entity_decompressor::execute() {
  for (;;) {
    try {
      switch (state_) {
        case running:
          in_instruction_ = true;
          step();
          break;
        case ended:
        case failed: {
          in_instruction_ = false;
          driver_.last_cycles = cycles_used_;
          auto report = std::make_shared<vorn_sigcomp_message_decompressed>();
          report->status = state_ == ended ? vorn_sigcomp_message_decompressed::end_of_message
                                           : vorn_sigcomp_message_decompressed::failed;
          send(report, *parent());
          // What waits for the compartment was copied out of the memory.
          memory_ = Bytes();
          return;
        }
        case idle: return;
      }
    } catch (const Fault& fault) {
      fail(fault);
    }
  }
}

}  // namespace vorn
