// The bytes of signalling-compression messages (private): reading the
// header part of a SigComp message, writing NACKs, and the record marking
// that frames messages on stream transports.
#ifndef VORN_SIGCOMP_FORMAT_H
#define VORN_SIGCOMP_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

using Bytes = std::vector<uint8_t>;

enum NackReason : uint8_t {
  STATE_NOT_FOUND = 1,
  CYCLES_EXHAUSTED = 2,
  USER_REQUESTED = 3,
  SEGFAULT = 4,
  TOO_MANY_STATE_REQUESTS = 5,
  INVALID_STATE_ID_LENGTH = 6,
  INVALID_STATE_PRIORITY = 7,
  OUTPUT_OVERFLOW = 8,
  STACK_UNDERFLOW = 9,
  BAD_INPUT_BITORDER = 10,
  DIV_BY_ZERO = 11,
  SWITCH_VALUE_TOO_HIGH = 12,
  TOO_MANY_BITS_REQUESTED = 13,
  INVALID_OPERAND = 14,
  HUFFMAN_NO_MATCH = 15,
  MESSAGE_TOO_SHORT = 16,
  INVALID_CODE_LOCATION = 17,
  BYTECODES_TOO_LARGE = 18,
  INVALID_OPCODE = 19,
  INVALID_STATE_PROBE = 20,
  ID_NOT_UNIQUE = 21,
  MULTILOAD_OVERWRITTEN = 22,
  STATE_TOO_SHORT = 23,
  INTERNAL_ERROR = 24,
  FRAMING_ERROR = 25,
};

struct Nack {
  uint8_t reason = 0;
  uint8_t opcode = 0;
  uint16_t pc = 0;
  Bytes sha1;  // 20 bytes: the digest of the failed message
  Bytes details;
};

struct Header {
  enum class Kind {
    incomplete,    // the bytes end inside the header part
    not_sigcomp,   // the first byte is no SigComp header byte
    too_short,     // empty, or the bytecode is shorter than code_len
    bad_location,  // code destination 0
    nack,          // a NACK from the peer
    state,         // a partial state identifier follows
    bytecode,      // uploaded bytecode follows
  };
  Kind kind = Kind::incomplete;
  Bytes feedback;  // returned feedback item, without its length byte
  Bytes state_id;  // 6, 9 or 12 bytes
  uint16_t code_address = 0;
  Bytes bytecode;
  Nack nack;          // the fields of a received NACK
  size_t length = 0;  // bytes of the header part (kinds state and bytecode)
};

// Appends a 16-bit value, most significant byte first.
inline void Put16(Bytes& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

Header vorn_read_header(const uint8_t* bytes, size_t count);

// The NACK of RFC 4077, version 1, as it goes on the wire (before framing).
Bytes vorn_write_nack(const Nack& nack);

// Stream framing: every run of 0xFF escaped, then the delimiter FF FF.
Bytes vorn_record_mark(const Bytes& message);

// Removes the framing from received stream bytes; keeps its escape state
// between calls, so a message may arrive in any number of pieces.
class RecordUnmarker {
 public:
  enum Status { more, ended, reserved };
  // Appends message bytes to `out`; answers how the bytes ended. `used` is
  // the number of input bytes taken (the rest follow the message).
  Status feed(const uint8_t* bytes, size_t count, Bytes& out, size_t& used);

 private:
  bool escape_pending_ = false;
  uint8_t count_ = 0;  // bytes still to take as they stand
};

}  // namespace vorn

#endif
