// The compression side (private): the compressor dispatcher, which owns
// every compartment's compressor, routes requests and results, frames
// results for stream transports and matches NACKs from the peer to the
// messages it sent.
#ifndef VORN_SIGCOMP_COMPRESSOR_DISPATCHER_H
#define VORN_SIGCOMP_COMPRESSOR_DISPATCHER_H

#include <deque>
#include <map>

#include "vorn_sigcomp_compressor.h"
#include "vorn_sigcomp_state_handler.h"

namespace vorn {

class vorn_sigcomp_entity_compressor_dispatcher : public vorn_entity_base {
 public:
  enum Result { created = 0, state_handler_refused = 1, exists = 2, removed = 3, unknown = 4 };
  enum Status { no_compartment = 9, not_owner = 10 };
  static constexpr size_t kDigestsPerCompartment = 16;

  vorn_sigcomp_entity_compressor_dispatcher(
      Driver& driver, std::shared_ptr<vorn_sigcomp_entity_state_handler> state_handler);

  int create_compartment(const std::string& key, uint32_t state_memory_size, uint32_t algorithm,
                         vorn_entity_base& owner);
  int remove_compartment(const std::string& key);
  void reset_compartment(const std::string& key);
  // False when the compartment is unknown or the number names no algorithm.
  bool select_algorithm(const std::string& key, int number, vorn_sigcomp_event_cb on_event);
  bool has_compartment(const std::string& key) const;

  void handle(const vorn_message_base& message, vorn_entity_base& sender) override;
  void on_stop() override;

 private:
  struct Compartment {
    std::string key;
    std::shared_ptr<vorn_entity_base> owner;
    std::shared_ptr<vorn_sigcomp_entity_compressor> compressor;
    std::deque<Bytes> digests;  // the recent messages sent, oldest first
  };
  struct Sent {
    std::string key;
    Bytes feedback;
  };

  Compartment* find(const std::string& key);
  void route_request(const vorn_sigcomp_message_user_compression& request,
                     vorn_entity_base& sender);
  void pass_result(const vorn_sigcomp_message_user_compressed& result, vorn_entity_base& sender);
  void route_nack(const vorn_sigcomp_message_nack_message& nack);
  void remember(Compartment& compartment, const vorn_sigcomp_message_user_compressed& result);

  std::shared_ptr<vorn_sigcomp_entity_state_handler> state_handler_;
  std::vector<Compartment> compartments_;  // in the order of creation
  std::map<Bytes, Sent> sent_;
};

}  // namespace vorn

#endif
