// The state store (private): the static dictionary, the states that
// decompressed messages create per compartment, state memory accounting
// with eviction by retention priority, and lookup by partial identifier.
#ifndef VORN_SIGCOMP_STATE_HANDLER_H
#define VORN_SIGCOMP_STATE_HANDLER_H

#include <map>
#include <set>

#include "vorn_sigcomp_framework.h"

namespace vorn {

class vorn_sigcomp_entity_state_handler : public vorn_entity_base {
 public:
  enum Result {
    found = 0,
    not_found = 1,
    not_unique = 3,
    too_short = 4,
    out_of_range = 7,
    already_registered = 8,
    unknown_compartment = 6
  };

  vorn_sigcomp_entity_state_handler(Driver& driver, vorn_entity_base* parent);

  int register_compartment(const std::string& key, uint32_t size,
                           std::shared_ptr<vorn_entity_base> compressor);
  int forget_compartment(const std::string& key);

  struct Access {
    int result = not_found;
    uint16_t address = 0, instruction = 0;
    Bytes value;
  };
  // `whole`: the header names the state; begin and length are then unused.
  // A length of 0 stands for the state's full length.
  Access access_state(const Bytes& partial_id, bool whole, uint16_t begin, uint16_t length) const;

  const std::vector<Bytes>& local_state_ids() const { return local_state_ids_; }
  size_t state_count() const { return states_.size(); }

  void handle(const vorn_message_base& message, vorn_entity_base& sender) override;

 private:
  struct State {
    bool local = false;
    std::set<std::string> holders;
    uint16_t address = 0, instruction = 0, minimum_access_length = 0;
    Bytes value;
  };
  struct Entry {
    uint16_t priority;
    Bytes id;
    uint32_t cost;
  };
  struct Compartment {
    std::shared_ptr<vorn_entity_base> compressor;
    int64_t free = 0;
    uint32_t size = 0;
    bool state_not_needed = false;
    std::vector<Entry> entries;
  };
  using StateMap = std::map<Bytes, State>;

  int find_state(const Bytes& partial_id, StateMap::const_iterator& state) const;
  void create_state(const vorn_sigcomp_message_state_creation_request& request);
  void free_state(const vorn_sigcomp_message_state_deletion_request& request);
  void evict_one(Compartment& compartment, const std::string& key);
  void detach_state(const Bytes& id, Compartment& compartment, const std::string& key);
  void release_holder(const Bytes& id, const std::string& key);
  void on_requested_feedback(const vorn_sigcomp_message_requested_feedback& message);
  Compartment* find_compartment(const std::string& key);

  StateMap states_;
  std::vector<Bytes> local_state_ids_;
  std::map<std::string, Compartment> compartments_;
};

}  // namespace vorn

#endif
