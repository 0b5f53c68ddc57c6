// The decompressor virtual machine (private): one machine per received
// message. It loads the uploaded bytecode or the state the header names,
// runs it under a cycle budget, pulls compressed input from the dispatcher,
// hands output back chunk by chunk, and holds the state changes that
// END-MESSAGE asks for until the application names the compartment.
#ifndef VORN_SIGCOMP_UDVM_H
#define VORN_SIGCOMP_UDVM_H

#include "vorn_sigcomp_framework.h"
#include "vorn_sigcomp_state_handler.h"

namespace vorn {

class vorn_sigcomp_entity_decompressor;

struct InputRequest {
  uint16_t count = 0;
  bool bytes = false;         // bytes, else bits (at most 16)
  bool packet_order = false;  // take the bits of each byte from its least significant end
  bool reverse = false;       // reverse the order of the bits of the value
};

// What the machine needs of its dispatcher, called while it runs. The
// dispatcher starts a machine only on a complete message, so input is
// always answered at once.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // The requested bytes, or bits as a two-byte value; fewer bytes than
  // asked for mean that the message has no more.
  virtual Bytes serve_input(const InputRequest& request,
                            vorn_sigcomp_entity_decompressor& machine) = 0;
  virtual void take_output(const Bytes& bytes, vorn_sigcomp_entity_decompressor& machine) = 0;
};

class vorn_sigcomp_entity_decompressor : public vorn_entity_base {
 public:
  static constexpr size_t kMaxOutput = 65535;  // the largest message the kit handles

  vorn_sigcomp_entity_decompressor(
      Driver& driver, vorn_entity_base& parent, InputSource& source,
      std::shared_ptr<vorn_sigcomp_entity_state_handler> state_handler);

  void handle(const vorn_message_base& message, vorn_entity_base& sender) override;
  // Sends the held state changes and feedback for the compartment; only
  // after END-MESSAGE.
  void release_pending(const std::string& key);

 private:
  enum State { idle, running, ended, failed };
  // Where the bytecode keeps the words the machine reads (RFC 3320 layout).
  static constexpr uint32_t kByteCopyLeft = 64, kByteCopyRight = 66, kInputBitOrder = 68,
                            kStackLocation = 70;
  struct Fault {
    uint8_t reason;
    Bytes details;
  };
  struct Copy {
    uint32_t l, r;  // byte_copy_left and byte_copy_right
  };

  // Run loop and protocol (vorn_sigcomp_udvm.cpp).
  void begin_message(const vorn_sigcomp_message_start_udvm& start);
  void load_header_state(const Bytes& state_id);
  void execute();
  void fail(const Fault& fault);
  [[noreturn]] static void raise(uint8_t reason, Bytes details = {});

  // Memory under the rules of the machine.
  uint8_t read_byte(uint32_t address) const;
  void write_byte(uint32_t address, uint8_t value);
  uint16_t read_word(uint32_t address) const;
  void write_word(uint32_t address, uint16_t value);
  Copy copy_bounds() const;
  uint32_t advance(uint32_t address, const Copy& copy) const;
  Bytes read_circular(uint32_t address, uint32_t count) const;
  void write_circular(uint32_t address, const Bytes& bytes);
  uint32_t copy_circular(uint32_t source, uint32_t destination, uint32_t count);
  void continue_at(uint32_t address);
  void charge(uint64_t cycles);

  // Operands and instructions (vorn_sigcomp_udvm_instructions.cpp).
  uint16_t literal();
  uint32_t reference();
  uint16_t multitype();
  uint16_t address_operand();
  void skip_multitype();
  void step();
  void arithmetic(uint8_t opcode);
  void sort(bool ascending);
  void sha1();
  void multiload();
  void push(uint16_t value);
  uint16_t pop();
  void copy_instruction(uint8_t opcode);
  void memset_instruction();
  void switch_instruction();
  void crc();
  void input_bytes();
  void input_bits();
  void input_huffman();
  bool take_bits(uint32_t count, uint16_t reverse_flag, uint16_t& value);
  void output();

  // State instructions and END-MESSAGE (vorn_sigcomp_udvm_state.cpp).
  void state_access();
  void state_create();
  void state_free();
  void end_message();
  void build_feedback(uint32_t requested_location, uint32_t returned_location);
  uint16_t state_request_count(size_t words) const;

  InputSource& source_;
  std::shared_ptr<vorn_sigcomp_entity_state_handler> state_handler_;
  State state_ = idle;
  bool in_instruction_ = false;  // a NACK names the instruction only while one runs
  uint32_t cycles_per_bit_ = 0, sigcomp_version_ = 0;
  Bytes feedback_item_;
  Bytes memory_;
  int64_t cycles_left_ = 0;
  uint64_t cycles_used_ = 0;
  uint32_t pc_ = 0, next_ = 0;
  size_t output_total_ = 0;
  std::vector<std::vector<uint16_t>> state_requests_;
  std::vector<std::shared_ptr<vorn_sigcomp_message_compartment_id_base>> pending_;
};

}  // namespace vorn

#endif
