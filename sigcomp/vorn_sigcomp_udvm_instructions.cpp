// The instruction set: operand decoding, costs and effects. An instruction
// pays its cost as soon as the operands that fix it are decoded and before
// it changes anything.
#include <algorithm>
#include <numeric>

#include "vorn_sha1.h"
#include "vorn_sigcomp_data.h"
#include "vorn_sigcomp_udvm.h"

namespace vorn {

namespace {

// Executes SigComp bytecode one instruction at a time. step() reads the opcode at pc_ and picks a
// handler, which decodes its operands by moving next_ forward, charges cycles, works on the
// machine's memory and normally passes the following address to continue_at(). pc_ keeps pointing
// at the opcode meanwhile, so address operands can be taken relative to it. Operands have to be
// decoded in bytecode order, since each decoder starts where the previous one stopped. Compressed
// input comes in through source_.serve_input() and results leave through source_.take_output().
// The handlers count on raise() not returning.
enum Opcode : uint8_t {
  DECOMPRESSION_FAILURE = 0,
  AND = 1,
  OR = 2,
  NOT = 3,
  LSHIFT = 4,
  RSHIFT = 5,
  ADD = 6,
  SUBTRACT = 7,
  MULTIPLY = 8,
  DIVIDE = 9,
  REMAINDER = 10,
  SORT_ASCENDING = 11,
  SORT_DESCENDING = 12,
  SHA_1 = 13,
  LOAD = 14,
  MULTILOAD = 15,
  PUSH = 16,
  POP = 17,
  COPY = 18,
  COPY_LITERAL = 19,
  COPY_OFFSET = 20,
  MEMSET = 21,
  JUMP = 22,
  COMPARE = 23,
  CALL = 24,
  RETURN = 25,
  SWITCH = 26,
  CRC = 27,
  INPUT_BYTES = 28,
  INPUT_BITS = 29,
  INPUT_HUFFMAN = 30,
  STATE_ACCESS = 31,
  STATE_CREATE = 32,
  STATE_FREE = 33,
  OUTPUT = 34,
  END_MESSAGE = 35,
};

// input_bit_order: bit 0 is the packet order, bit 1 reverses Huffman
// values, bit 2 reverses INPUT-BITS values.
constexpr uint16_t kHuffmanBitOrder = 2, kFlagBitOrder = 4;

// The smallest c with 2^c >= k.
uint32_t CeilLog2(uint32_t k) {
  // 5 gives 3, since 4 < 5 <= 8, while 0 and 1 both give 0. The shift stays below 32 because
  // sort() passes a 16-bit count.
  uint32_t c = 0;
  while ((1u << c) < k) ++c;
  return c;
}

}  // namespace

// The first byte fixes the length: below 0x80 it is the value, 0x80 to 0xBF adds one byte for 14
// bits in all, and 0xC0 is followed by a full 16-bit value. The bytes 0x85 0x10 give 5 * 256 + 16
// = 1296.
uint16_t vorn_sigcomp_entity_decompressor::literal() {
  const uint8_t first = read_byte(next_++);
  if (first < 0x80) return first;
  if (first < 0xC0) return static_cast<uint16_t>((first & 0x3F) << 8 | read_byte(next_++));
  if (first == 0xC0) {
    const uint16_t high = read_byte(next_++);
    return static_cast<uint16_t>(high << 8 | read_byte(next_++));
  }
  raise(INVALID_OPERAND);
}

// A reference names a word; the operand is that word's address.
uint32_t vorn_sigcomp_entity_decompressor::reference() {
  // The short forms hold a word index and are doubled: 0x80 0x21 names word 33 at address 66. The
  // form after 0xC0 holds the address itself, so it can also name an odd one.
  const uint8_t first = read_byte(next_++);
  if (first < 0x80) return 2u * first;
  if (first < 0xC0) return 2u * static_cast<uint32_t>((first & 0x3F) << 8 | read_byte(next_++));
  if (first == 0xC0) {
    const uint32_t high = read_byte(next_++);
    return high << 8 | read_byte(next_++);
  }
  raise(INVALID_OPERAND);
}

// Unlike literal(), an operand may name memory, and its value is then what the word holds at this
// moment. The time of decoding therefore matters when an instruction also writes memory.
uint16_t vorn_sigcomp_entity_decompressor::multitype() {
  const uint8_t first = read_byte(next_++);
  if (first < 0x40) return first;
  if (first < 0x80) return read_word(2u * (first & 0x3F));
  if (first == 0x80 || first == 0x81) {
    const uint16_t high = read_byte(next_++);
    const uint16_t value = static_cast<uint16_t>(high << 8 | read_byte(next_++));
    return first == 0x80 ? value : read_word(value);
  }
  if (first < 0x86) raise(INVALID_OPERAND);
  if (first < 0x88) return static_cast<uint16_t>(1u << ((first & 0x01) + 6));
  if (first < 0x90) return static_cast<uint16_t>(1u << ((first & 0x07) + 8));
  if (first < 0xA0) {
    return static_cast<uint16_t>(((first & 0x0F) << 8 | read_byte(next_++)) + 61440);
  }
  if (first < 0xC0) return static_cast<uint16_t>((first & 0x1F) << 8 | read_byte(next_++));
  if (first < 0xE0) {
    return read_word(static_cast<uint32_t>((first & 0x1F) << 8 | read_byte(next_++)));
  }
  // 0xE0 to 0xFF cover 65504 to 65535, which act as -32 to -1 in sums modulo 2^16 and so give
  // short backward jumps.
  return static_cast<uint16_t>(first + 65504 - 0xE0);
}

// Address operands are relative to the instruction, modulo 2^16.
uint16_t vorn_sigcomp_entity_decompressor::address_operand() {
  // pc_ is still the opcode's address, however many operands came before. With pc_ at 1000, an
  // operand of 65526 gives 66526, which the cast cuts to 990, ten bytes back.
  return static_cast<uint16_t>(multitype() + pc_);
}

// Steps over a multitype encoding without reading the word it may name.
void vorn_sigcomp_entity_decompressor::skip_multitype() {
  const uint8_t first = read_byte(next_++);
  // Each range has to consume as many bytes as it does in multitype(), or multiload() would
  // measure a wrong extent.
  if (first < 0x80 || (first >= 0x86 && first < 0x90) || first >= 0xE0) return;
  if (first == 0x80 || first == 0x81) {
    read_byte(next_++);
    read_byte(next_++);
    return;
  }
  if (first < 0x86) raise(INVALID_OPERAND);
  read_byte(next_++);
}

void vorn_sigcomp_entity_decompressor::step() {
  const uint8_t opcode = read_byte(pc_);
  next_ = pc_ + 1;
  switch (opcode) {
    case DECOMPRESSION_FAILURE: raise(USER_REQUESTED);
    case AND:
    case OR:
    case NOT:
    case LSHIFT:
    case RSHIFT:
    case ADD:
    case SUBTRACT:
    case MULTIPLY:
    case DIVIDE:
    case REMAINDER: arithmetic(opcode); break;
    case SORT_ASCENDING:
    case SORT_DESCENDING: sort(opcode == SORT_ASCENDING); break;
    case SHA_1: sha1(); break;
    case LOAD: {
      charge(1);
      // The address gets its own statement because C++ does not fix the order in which the
      // arguments of one call are evaluated, and these two operands must be decoded in order.
      const uint16_t address = multitype();
      write_word(address, multitype());
      continue_at(next_);
      break;
    }
    case MULTILOAD: multiload(); break;
    case PUSH:
      charge(1);
      push(multitype());
      continue_at(next_);
      break;
    case POP: {
      charge(1);
      // The operand is decoded before pop() lowers the fill count, so an operand that names that
      // word sees the count from before the pop.
      const uint16_t address = multitype();
      write_word(address, pop());
      continue_at(next_);
      break;
    }
    case COPY:
    case COPY_LITERAL:
    case COPY_OFFSET: copy_instruction(opcode); break;
    case MEMSET: memset_instruction(); break;
    case JUMP:
      charge(1);
      continue_at(address_operand());
      break;
    case COMPARE: {
      charge(1);
      const uint16_t a = multitype(), b = multitype();
      const uint16_t below = address_operand(), equal = address_operand(),
                     above = address_operand();
      continue_at(a < b ? below : a == b ? equal : above);
      break;
    }
    case CALL: {
      charge(1);
      const uint16_t target = address_operand();
      push(static_cast<uint16_t>(next_));
      continue_at(target);
      break;
    }
    case RETURN:
      charge(1);
      continue_at(pop());
      break;
    case SWITCH: switch_instruction(); break;
    case CRC: crc(); break;
    case INPUT_BYTES: input_bytes(); break;
    case INPUT_BITS: input_bits(); break;
    case INPUT_HUFFMAN: input_huffman(); break;
    case STATE_ACCESS: state_access(); break;
    case STATE_CREATE: state_create(); break;
    case STATE_FREE: state_free(); break;
    case OUTPUT: output(); break;
    case END_MESSAGE: end_message(); break;
    default: raise(INVALID_OPCODE);
  }
}

void vorn_sigcomp_entity_decompressor::arithmetic(uint8_t opcode) {
  charge(1);
  const uint32_t target = reference();
  const uint32_t value = opcode == NOT ? 0 : multitype();
  const uint32_t word = read_word(target);
  uint32_t result = 0;
  switch (opcode) {
    case AND: result = word & value; break;
    case OR: result = word | value; break;
    case NOT: result = ~word; break;
    // Counts of 16 and more clear the word. The test also keeps the C++ shift below the width of
    // the type, beyond which it is undefined.
    case LSHIFT: result = value >= 16 ? 0 : word << value; break;
    case RSHIFT: result = value >= 16 ? 0 : word >> value; break;
    case ADD: result = word + value; break;
    case SUBTRACT: result = word - value; break;
    case MULTIPLY: result = word * value; break;
    case DIVIDE:
    case REMAINDER:
      if (value == 0) raise(DIV_BY_ZERO);
      result = opcode == DIVIDE ? word / value : word % value;
      break;
  }
  write_word(target, static_cast<uint16_t>(result));
  continue_at(next_);
}

// Sorts the first list and moves the words of every list with it; equal
// words keep their order.
void vorn_sigcomp_entity_decompressor::sort(bool ascending) {
  const uint32_t start = multitype(), n = multitype(), k = multitype();
  // The product is taken in 64 bits, so large counts cannot wrap to a small cost. Two lists of
  // five words cost 1 + 5 * (3 + 2) = 26 cycles.
  charge(1 + static_cast<uint64_t>(k) * (CeilLog2(k) + n));
  if (n == 0 || k == 0) {
    continue_at(next_);
    return;
  }
  std::vector<uint16_t> keys(k);
  for (uint32_t i = 0; i < k; ++i) keys[i] = read_word(start + 2 * i);
  // order[i] is the old position of the word that moves to position i. Keys 30, 10, 20 in
  // ascending order give 1, 2, 0, and the same permutation is then applied to each list.
  std::vector<uint32_t> order(k);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return ascending ? keys[a] < keys[b] : keys[a] > keys[b];
  });
  std::vector<uint16_t> list(k);
  for (uint32_t list_index = 0; list_index < n; ++list_index) {
    const uint32_t base = start + 2 * k * list_index;
    for (uint32_t i = 0; i < k; ++i) list[i] = read_word(base + 2 * i);
    for (uint32_t i = 0; i < k; ++i) write_word(base + 2 * i, list[order[i]]);
  }
  continue_at(next_);
}

void vorn_sigcomp_entity_decompressor::sha1() {
  const uint32_t position = multitype(), length = multitype(), destination = multitype();
  charge(1 + static_cast<uint64_t>(length));
  write_circular(destination, vorn_sha1_digest(read_circular(position, length)));
  continue_at(next_);
}

// No word may land on the instruction's own bytes, operands still to be
// decoded included: the whole extent is measured before the first write.
void vorn_sigcomp_entity_decompressor::multiload() {
  const uint32_t address = multitype(), n = literal();
  charge(1 + static_cast<uint64_t>(n));
  const uint32_t values_start = next_;
  // This pass only finds where the operands end. The values are decoded in the second loop,
  // between the writes, so an operand that names an earlier target sees the word just loaded
  // there.
  for (uint32_t i = 0; i < n; ++i) skip_multitype();
  const uint64_t end = next_, first = address, last = first + 2ull * n;
  // Both ranges are half-open, so a target that starts exactly at end, or whose last byte lies
  // just before pc_, is accepted.
  if (n > 0 && first < end && last > pc_) raise(MULTILOAD_OVERWRITTEN);
  next_ = values_start;
  for (uint32_t i = 0; i < n; ++i) write_word(address + 2 * i, multitype());
  continue_at(next_);
}

// The word at stack holds the fill count and the values follow it. With a count of 3 the new value
// goes to stack + 8 and the count becomes 4; pop() then reads stack + 2 * 4.
void vorn_sigcomp_entity_decompressor::push(uint16_t value) {
  const uint32_t stack = read_word(kStackLocation);
  const uint16_t fill = read_word(stack);
  write_word(stack + 2u * fill + 2, value);
  write_word(stack, static_cast<uint16_t>(fill + 1));
}

uint16_t vorn_sigcomp_entity_decompressor::pop() {
  const uint32_t stack = read_word(kStackLocation);
  const uint16_t fill = read_word(stack);
  if (fill == 0) raise(STACK_UNDERFLOW);
  const uint16_t value = read_word(stack + 2u * fill);
  write_word(stack, static_cast<uint16_t>(fill - 1));
  return value;
}

void vorn_sigcomp_entity_decompressor::copy_instruction(uint8_t opcode) {
  const uint32_t left = opcode == COPY_OFFSET ? read_word(kByteCopyLeft) : 0;
  const uint32_t right = opcode == COPY_OFFSET ? read_word(kByteCopyRight) : 0;
  const uint32_t first = multitype(), length = multitype();
  if (opcode == COPY) {
    const uint32_t destination = multitype();
    charge(1 + static_cast<uint64_t>(length));
    copy_circular(first, destination, length);
    continue_at(next_);
    return;
  }
  const uint32_t pointer = reference();
  charge(1 + static_cast<uint64_t>(length));
  const uint32_t destination = read_word(pointer);
  uint32_t source = first;
  if (opcode == COPY_OFFSET) {
    const uint32_t offset = first;
    if (destination < left || left + offset <= destination || right <= left) {
      // Outside the circular buffer, inside it without wrapping, or with no
      // buffer at all: count straight back.
      if (destination < offset) raise(SEGFAULT);
      source = destination - offset;
    } else {
      const uint32_t span = right - left;
      // This branch is reached only when offset exceeds destination - left, so the subtraction
      // cannot go below zero. Taking 1 off before the modulo and adding it afterwards keeps back
      // within 1 to span, so source never equals right. With left 1000, right 1100, destination
      // 1010 and offset 30, back is (30 - 10 - 1) % 100 + 1 = 20 and source is 1080.
      const uint32_t back = (offset - (destination - left) - 1) % span + 1;
      source = right - back;
    }
  }
  write_word(pointer, static_cast<uint16_t>(copy_circular(source, destination, length)));
  continue_at(next_);
}

void vorn_sigcomp_entity_decompressor::memset_instruction() {
  const uint32_t address = multitype(), length = multitype();
  const uint32_t start = multitype(), offset = multitype();
  charge(1 + static_cast<uint64_t>(length));
  Bytes bytes(length);
  // The cast makes the sequence wrap at 256: start 250 with offset 4 gives 250, 254, 2, 6.
  for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(start + i * offset);
  write_circular(address, bytes);
  continue_at(next_);
}

void vorn_sigcomp_entity_decompressor::switch_instruction() {
  const uint32_t n = literal(), j = multitype();
  charge(1 + static_cast<uint64_t>(n));
  if (j >= n) raise(SWITCH_VALUE_TOO_HIGH);
  uint16_t target = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Encodings vary in length, so the address at position j can be found only by decoding the
    // ones before it.
    const uint16_t address = address_operand();
    if (i == j) target = address;
  }
  continue_at(target);
}

void vorn_sigcomp_entity_decompressor::crc() {
  const uint16_t value = multitype();
  const uint32_t position = multitype(), length = multitype();
  const uint16_t address = address_operand();
  charge(1 + static_cast<uint64_t>(length));
  uint16_t fcs = 0xFFFF;
  for (uint8_t byte : read_circular(position, length)) {
    // The low half of the register and the input byte pick the table entry. The final register is
    // compared as it stands, without an inversion.
    fcs = static_cast<uint16_t>(fcs >> 8 ^ vorn_fcs16_table[(fcs ^ byte) & 0xFF]);
  }
  continue_at(fcs == value ? next_ : address);
}

void vorn_sigcomp_entity_decompressor::input_bytes() {
  const uint16_t length = multitype(), destination = multitype();
  const uint16_t address = address_operand();
  charge(1 + static_cast<uint64_t>(length));
  InputRequest request;
  request.bytes = true;
  request.count = length;
  const Bytes bytes = source_.serve_input(request, *this);
  if (bytes.size() != length) {  // the message has ended: the bytecode's own branch
    continue_at(address);
    return;
  }
  write_circular(destination, bytes);
  // Input earns cycles once it has been delivered: 10 bytes at 16 cycles per bit add 10 * 8 * 16 =
  // 1280.
  cycles_left_ += static_cast<int64_t>(length) * 8 * cycles_per_bit_;
  continue_at(next_);
}

// Takes `count` bits under input_bit_order; false when the message has ended.
bool vorn_sigcomp_entity_decompressor::take_bits(uint32_t count, uint16_t reverse_flag,
                                                 uint16_t& value) {
  const uint16_t order = read_word(kInputBitOrder);
  if (order > 7) raise(BAD_INPUT_BITORDER);
  InputRequest request;
  request.count = static_cast<uint16_t>(count);
  request.packet_order = order & 1;
  // Each caller passes its own flag, so one word controls both instructions separately. An order
  // of 5 sets packet_order and reverses INPUT-BITS values, but leaves Huffman values unreversed.
  request.reverse = order & reverse_flag;
  const Bytes bytes = source_.serve_input(request, *this);
  if (bytes.size() != 2) return false;
  value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  cycles_left_ += static_cast<int64_t>(count) * cycles_per_bit_;
  return true;
}

void vorn_sigcomp_entity_decompressor::input_bits() {
  const uint16_t length = multitype(), destination = multitype();
  const uint16_t address = address_operand();
  charge(1);
  if (length > 16) raise(TOO_MANY_BITS_REQUESTED);
  uint16_t value = 0;
  if (!take_bits(length, kFlagBitOrder, value)) {
    continue_at(address);
    return;
  }
  write_word(destination, value);
  continue_at(next_);
}

void vorn_sigcomp_entity_decompressor::input_huffman() {
  const uint16_t destination = multitype(), address = address_operand();
  const uint32_t n = literal();
  charge(1 + static_cast<uint64_t>(n));
  struct Group {
    uint16_t bits, lower, upper, uncompressed;
  };
  std::vector<Group> groups;
  uint32_t total_bits = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Group group;
    group.bits = multitype();
    total_bits += group.bits;
    // The running total keeps h within 16 bits. All groups are decoded before any input is taken,
    // which also leaves next_ behind the last group for whichever one matches.
    if (total_bits > 16) raise(TOO_MANY_BITS_REQUESTED);
    group.lower = multitype();
    group.upper = multitype();
    group.uncompressed = multitype();
    groups.push_back(group);
  }
  uint16_t h = 0;
  for (const Group& group : groups) {
    uint16_t k = 0;
    if (group.bits > 0 && !take_bits(group.bits, kHuffmanBitOrder, k)) {
      continue_at(address);
      return;
    }
    // A code grows group by group, earlier bits above later ones. If a first group of 2 bits
    // covers 0 to 2 and reads 3, it does not match; one further bit of 1 gives h = 7. A second
    // group with lower 6, upper 7 and uncompressed 65 then stores 7 + 65 - 6 = 66.
    h = static_cast<uint16_t>((static_cast<uint32_t>(h) << group.bits) + k);
    if (group.lower <= h && h <= group.upper) {
      write_word(destination, static_cast<uint16_t>(h + group.uncompressed - group.lower));
      continue_at(next_);
      return;
    }
  }
  if (n == 0) {
    continue_at(next_);
    return;
  }
  raise(HUFFMAN_NO_MATCH);
}

void vorn_sigcomp_entity_decompressor::output() {
  const uint32_t start = multitype(), length = multitype();
  charge(1 + static_cast<uint64_t>(length));
  if (output_total_ + length > kMaxOutput) raise(OUTPUT_OVERFLOW);
  output_total_ += length;
  Bytes bytes = read_circular(start, length);
  // The bytes are read and the next address is set before take_output(), which receives the
  // machine itself and so finds it already past this instruction.
  continue_at(next_);
  if (length > 0) source_.take_output(bytes, *this);
}

}  // namespace vorn
