// The compression algorithms (private): each turns one SIP message into the
// payload that its own decompression bytecode decodes at the peer, and keeps
// what the peer's decompressor holds of it: the peer's parameters, the states
// asked for and the one acknowledged, and for the stateful variants a mirror
// of the peer's history.
#ifndef VORN_SIGCOMP_ALGORITHM_H
#define VORN_SIGCOMP_ALGORITHM_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vorn_sigcomp_data.h"
#include "vorn_sigcomp_format.h"
#include "vorn_sigcomp_lz.h"

namespace vorn {

// One state a message asks the peer to create, with the bytes the peer's
// memory holds from its address on.
struct StateRecord {
  Bytes id;
  uint16_t length = 0, address = 0, instruction = 0, minimum_access_length = 0;
  Bytes image;
  size_t companion_cost = 0;  // a second state the same message creates beside it
  // What the state takes of the peer's state memory: its bytes and 64.
  size_t cost() const { return image.size() + 64 + companion_cost; }
};

// The peer's circular buffer as the stateful LZSS and DEFLATE bytecodes keep
// it, mirrored so that matches may reach into it and states can be named.
struct CircularMirror {
  struct Position {
    uint16_t write_offset = 0, state_length = 0;
  };
  Bytes history;  // oldest first
  uint16_t write_offset = 0;
  uint16_t state_length = 0;
  std::map<Bytes, Position> positions;

  // Restores history and write offset from the acknowledged state, whose
  // circular buffer starts at `byte_copy_left`; empties them without one.
  void restore(const StateRecord* acknowledged, uint16_t byte_copy_left);
  // Keeps the last `window` bytes of the work string and moves the write
  // offset past the `input_length` new bytes.
  void advance(const Bytes& work, size_t input_length, uint16_t window);
  // The history in the order it lies in the peer's buffer.
  Bytes buffer_image() const;
};

class vorn_sigcomp_algorithm_base {
 public:
  virtual ~vorn_sigcomp_algorithm_base() = default;

  // Appends the payload for `input` to `output`.
  virtual void compress(const Bytes& input, Bytes& output) = 0;
  virtual std::unique_ptr<vorn_sigcomp_algorithm_base> clone() const = 0;
  // What the peer announced: its parameters byte, the feedback item it
  // returned last and its state identifiers.
  void update_peer(uint8_t parameters, const Bytes& returned_feedback,
                   const std::vector<Bytes>& peer_states);

  const Bytes& bytecode() const { return bytecode_; }
  size_t acknowledged_state_size();
  const Bytes& acknowledged_id() const { return acknowledged_.id; }
  void forget_acknowledged_state();
  void set_local_parameters(uint8_t parameters, uint8_t version, const std::vector<Bytes>& ids);
  void set_announcement(const std::vector<Bytes>& ids, bool suppress);
  void set_parameters_pending(bool pending) { parameters_pending_ = pending; }
  // The peer's state memory in bytes (0: none announced).
  uint32_t peer_state_memory() const;

  uint32_t required_memory = 0;
  uint32_t required_state_memory = 0;
  uint8_t required_cycles = 16;
  bool stateless = true;
  bool stream = false;
  uint16_t load_address = 128;

 protected:
  // Stateful and stateless variants are switched at this state memory;
  // 0 keeps the algorithm stateless for ever.
  virtual uint32_t stateful_threshold() const = 0;
  virtual void use_variant(bool stateless_variant) = 0;

  void set_bytecode(vorn_bytecode_kind kind);
  // Registers a state the message asks for and answers its identifier;
  // empty (nothing asked) when the peer has no state memory or the state
  // would not fit in it.
  Bytes register_state(StateRecord record);
  // Asks, when the create-state flag is set, for a state of the peer's
  // memory from address 64: `prefix` (up to the circular buffer, with the
  // state length word at `length_at` left for this to fill) and the buffer.
  // Sets the mirror's state length (0 when nothing is asked).
  void ask_for_state(CircularMirror& mirror, Bytes prefix, size_t length_at, uint16_t instruction);
  void write_returned_parameters(Bytes& out);
  void write_requested_feedback(Bytes& out) const;
  uint8_t peer_parameters() const { return peer_parameters_; }
  bool has_acknowledged_image() const { return !acknowledged_.image.empty(); }
  const StateRecord& acknowledged() const { return acknowledged_; }

  bool create_state_ = true;
  Bytes requested_item_;  // 0x94 and the identifier of the state this message asks for

 private:
  void acknowledge(const Bytes& returned_feedback);
  void forget_what_the_peer_evicts(uint32_t memory);

  bool parameters_pending_ = false;
  uint8_t peer_parameters_ = 0;
  std::vector<Bytes> usable_ids_;
  std::vector<StateRecord> pending_;
  StateRecord acknowledged_;
  Bytes bytecode_;
  uint8_t local_parameters_ = 0, local_version_ = 0;
  std::vector<Bytes> announced_ids_;
  bool suppress_ids_ = false;

 public:
  vorn_sigcomp_algorithm_base();
};

// LZSS over a 4096-byte window, literals and matches of 3 to 18 bytes.
class vorn_sigcomp_algorithm_lzss : public vorn_sigcomp_algorithm_base {
 public:
  vorn_sigcomp_algorithm_lzss();
  void compress(const Bytes& input, Bytes& output) override;
  std::unique_ptr<vorn_sigcomp_algorithm_base> clone() const override;

 protected:
  uint32_t stateful_threshold() const override { return 4096; }
  void use_variant(bool stateless_variant) override;
  virtual void write_header_extras(Bytes& output);
  // Encodes the work string from `from` on, with the token coding below.
  void write_tokens(const Bytes& work, size_t from, Bytes& output) const;
  virtual size_t longest_match() const { return 18; }
  virtual bool matches_overlap() const { return false; }
  virtual void put_literal(BitWriter& bits, uint8_t byte) const;
  virtual void put_match(BitWriter& bits, const Match& match) const;
  virtual void end_bits(BitWriter&) const {}
  // The peer's memory from address 64 up to the circular buffer, as the
  // stateful bytecode leaves it (the state length word left 0).
  virtual Bytes state_prefix(uint16_t byte_copy_left) const;
  virtual size_t state_length_at() const { return 74 - 64; }
  virtual uint16_t state_instruction() const { return 155; }

  CircularMirror mirror_;
  uint16_t window_ = 4096;
};

// The LZSS of a peer not yet known: 512-byte window, no state, and header
// blocks that the compressor prepares.
class vorn_sigcomp_algorithm_cold_start_lzss : public vorn_sigcomp_algorithm_lzss {
 public:
  vorn_sigcomp_algorithm_cold_start_lzss();
  void compress(const Bytes& input, Bytes& output) override;
  std::unique_ptr<vorn_sigcomp_algorithm_base> clone() const override;
  Bytes header_block;

 protected:
  uint32_t stateful_threshold() const override { return 0; }
  void write_header_extras(Bytes& output) override;
};

// LZ77 with the fixed Huffman codes of RFC 1951, 3 to 258 byte matches over
// a 4096-byte window, in the bit layout that its bytecode reads. It shares
// the payload layout and the mirrored history of LZSS.
class vorn_sigcomp_algorithm_deflate : public vorn_sigcomp_algorithm_lzss {
 public:
  vorn_sigcomp_algorithm_deflate();
  std::unique_ptr<vorn_sigcomp_algorithm_base> clone() const override;

 protected:
  void use_variant(bool stateless_variant) override;
  size_t longest_match() const override { return 258; }
  bool matches_overlap() const override { return true; }
  void put_literal(BitWriter& bits, uint8_t byte) const override;
  void put_match(BitWriter& bits, const Match& match) const override;
  void end_bits(BitWriter& bits) const override;
  Bytes state_prefix(uint16_t byte_copy_left) const override;
  size_t state_length_at() const override { return 310 - 64; }
  uint16_t state_instruction() const override { return 497; }
};

// LZW with 10-bit codes whose table the peer's bytecode rebuilds. The
// stateful variant has the peer keep its output area and its table as two
// states, and continues the table from them.
class vorn_sigcomp_algorithm_lzw : public vorn_sigcomp_algorithm_base {
 public:
  // Where the table stood after a message that asked for states.
  struct Continuation {
    uint16_t codes = 0, area = 0;
    std::vector<std::string> dictionary;  // entries from code 256 on
    std::string pending;                  // the last string sent
    uint16_t written = 0;                 // bytes in the area
    uint16_t pending_at = 0;              // where the last string lies in it
    Bytes area_bytes;
    Bytes table_id;
  };

  vorn_sigcomp_algorithm_lzw();
  void compress(const Bytes& input, Bytes& output) override;
  std::unique_ptr<vorn_sigcomp_algorithm_base> clone() const override;

 protected:
  uint32_t stateful_threshold() const override { return 8192; }
  void use_variant(bool stateless_variant) override;

 private:
  uint32_t peer_memory(size_t input_length) const;
  void ask_for_states(const Continuation& after, Bytes& state_length);

  std::map<Bytes, Continuation> continuations_;
};

// The returned-parameters block: its length, the parameters byte, the
// version and the first 12 bytes of each state identifier.
void vorn_write_returned_parameters(Bytes& out, uint8_t parameters, uint8_t version,
                                    const std::vector<Bytes>& ids);

// 0 cold-start LZSS, 1 LZW, 2 LZSS, 3 DEFLATE; null for any other number.
std::unique_ptr<vorn_sigcomp_algorithm_base> vorn_make_algorithm(int number);

}  // namespace vorn

#endif
