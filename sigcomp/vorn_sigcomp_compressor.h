// The compressor of one compartment (private): writes the SigComp header,
// has its algorithm write the payload, and keeps what it has learnt of the
// peer's decompressor and what it announces of its own. It starts with the
// cold-start LZSS, whose small bytecode any peer can run, until the peer's
// parameters show room for the compartment's own algorithm.
#ifndef VORN_SIGCOMP_COMPRESSOR_H
#define VORN_SIGCOMP_COMPRESSOR_H

#include "vorn_sigcomp.h"
#include "vorn_sigcomp_algorithm.h"
#include "vorn_sigcomp_framework.h"

namespace vorn {

class vorn_sigcomp_entity_compressor : public vorn_entity_base {
 public:
  // What select_algorithm and the peer's parameters report through on_event.
  enum Compatibility {
    compatible = 0,
    unchecked = 1,
    unknown_algorithm = 3,
    several_short = 4,
    memory_short = 5,
    state_memory_short = 6,
    cycles_short = 7,
    stateless_would_do = 8,
  };
  // A message longer than this (with the longest history an algorithm
  // keeps, it would reach 16-bit positions), or empty, is sent uncompressed.
  static constexpr size_t kLongestCompressed = 65536 - 4096 - 1;

  vorn_sigcomp_entity_compressor(Driver& driver, vorn_entity_base& parent,
                                 vorn_entity_base& state_handler, std::string key,
                                 uint32_t state_memory_size, std::vector<Bytes> local_ids,
                                 int algorithm);

  void handle(const vorn_message_base& message, vorn_entity_base& sender) override;
  bool select_algorithm(int number, vorn_sigcomp_event_cb on_event);
  void reset();
  // The item the failed message carried, to return again (before a NACK).
  void set_feedback_to_return(const Bytes& item) { feedback_to_return_ = item; }

 private:
  enum Short { memory = 1, state_memory = 2, cycles = 4 };

  void compute_local_parameters();
  void compress_request(const vorn_sigcomp_message_user_compression& request);
  void write_header(Bytes& out);
  void build_cold_start_header();
  void take_requested_feedback(const vorn_sigcomp_message_requested_feedback& message);
  void take_returned_parameters(const vorn_sigcomp_message_returned_feedback& message);
  void handle_nack(const vorn_sigcomp_message_nack_message& nack);
  void refresh_algorithms();
  void send_result(uint8_t stream, Bytes data, int status);
  int check_peer(size_t length) const;  // the Short bits not met
  void report(int short_of) const;
  uint32_t compartment_number() const;
  void update_algorithms();

  vorn_entity_base& state_handler_;
  const std::string key_;
  const uint32_t state_memory_size_;
  Bytes current_request_;
  Bytes feedback_to_return_, feedback_sent_;
  uint8_t peer_parameters_ = 0;
  std::vector<Bytes> peer_state_ids_;
  Bytes peer_returned_feedback_;
  uint8_t local_parameters_ = 0, local_version_ = 0;
  std::vector<Bytes> local_state_ids_;
  bool announce_ = false;
  bool peer_i_ = true, peer_s_ = false;

  int algorithm_type_ = 0;  // the last valid selection
  bool cold_ = true;
  std::unique_ptr<vorn_sigcomp_algorithm_base> algorithm_;
  vorn_sigcomp_event_cb on_event_ = nullptr;
  vorn_sigcomp_algorithm_cold_start_lzss cold_start_;
};

}  // namespace vorn

#endif
