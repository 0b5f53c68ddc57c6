// States live while some compartment holds them (the dictionary always).
// Nothing here runs before the application has named the compartment of
// the message that asked for a change.
#include "vorn_sigcomp_state_handler.h"

#include <algorithm>

#include "vorn_sha1.h"
#include "vorn_sigcomp_data.h"

namespace vorn {

namespace {

// Saved states are kept once under their identifier and shared by the compartments that hold them.
// Each compartment lists its states as entries and pays for them from its own memory, so free plus
// the costs of its entries equals its size. Messages arrive through handle: creation may evict
// older entries, deletion detaches one, and feedback is passed on to the compartment's compressor.
// Entries and holders must change together, which is why removals go through detach_state or
// release_holder.
constexpr uint32_t kStateOverhead = 64;    // memory a state costs beyond its bytes
constexpr uint16_t kDictionaryAccess = 6;  // minimum access length of the dictionary
// evict_one takes an entry with this priority before one with the lowest priority.
constexpr uint16_t kNeverEvictFirst = 65535;

// An empty prefix matches every id.
bool BeginsWith(const Bytes& id, const Bytes& prefix) {
  return id.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), id.begin());
}

// 0 for no state memory, 1..7 for 2048..131072; -1 for any other size.
int StateMemoryCode(uint32_t size) {
  if (size == 0) return 0;
  for (int code = 1; code <= 7; ++code) {
    // For example 8192 is 1024 << 3 and gives 3.
    if (size == (1024u << code)) return code;
  }
  return -1;
}

}  // namespace

vorn_sigcomp_entity_state_handler::vorn_sigcomp_entity_state_handler(Driver& driver,
                                                                     vorn_entity_base* parent)
    : vorn_entity_base(driver, parent) {
  State dictionary;
  // A local state survives in release_holder even when no compartment holds it.
  dictionary.local = true;
  dictionary.minimum_access_length = kDictionaryAccess;
  dictionary.value.assign(vorn_sigcomp_dictionary,
                          vorn_sigcomp_dictionary + vorn_sigcomp_dictionary_size);
  // The identifier is computed from the value, so this must come before the value is moved into
  // the map.
  Bytes id = vorn_state_identifier(0, 0, kDictionaryAccess, dictionary.value);
  local_state_ids_.push_back(id);
  states_.emplace(std::move(id), std::move(dictionary));
}

// The size is stored as given; one without a memory code still works for states, but its requested
// feedback is not forwarded.
int vorn_sigcomp_entity_state_handler::register_compartment(
    const std::string& key, uint32_t size, std::shared_ptr<vorn_entity_base> compressor) {
  if (compartments_.count(key) != 0) return already_registered;
  Compartment& compartment = compartments_[key];
  compartment.compressor = std::move(compressor);
  compartment.free = compartment.size = size;
  return 0;
}

int vorn_sigcomp_entity_state_handler::forget_compartment(const std::string& key) {
  auto it = compartments_.find(key);
  if (it == compartments_.end()) return unknown_compartment;
  // States shared with another compartment stay; the rest go, unless they are local.
  for (const Entry& entry : it->second.entries) release_holder(entry.id, key);
  compartments_.erase(it);
  return 0;
}

vorn_sigcomp_entity_state_handler::Compartment* vorn_sigcomp_entity_state_handler::find_compartment(
    const std::string& key) {
  auto it = compartments_.find(key);
  return it == compartments_.end() ? nullptr : &it->second;
}

int vorn_sigcomp_entity_state_handler::find_state(const Bytes& partial_id,
                                                  StateMap::const_iterator& state) const {
  // Ids are sorted, so those starting with partial_id stand side by side from here on, and a look
  // at one neighbour is enough to tell whether the match is unique. The iterator is meaningful
  // only when the result is found.
  state = states_.lower_bound(partial_id);
  if (state == states_.end() || !BeginsWith(state->first, partial_id)) return not_found;
  auto next = std::next(state);
  if (next != states_.end() && BeginsWith(next->first, partial_id)) return not_unique;
  if (state->second.minimum_access_length > partial_id.size()) return too_short;
  return found;
}

vorn_sigcomp_entity_state_handler::Access vorn_sigcomp_entity_state_handler::access_state(
    const Bytes& partial_id, bool whole, uint16_t begin, uint16_t length) const {
  Access access;
  StateMap::const_iterator it;
  access.result = find_state(partial_id, it);
  if (access.result != found) return access;
  const State& state = it->second;
  const size_t size = state.value.size();
  const size_t first = whole ? 0 : begin;
  // Length 0 asks for the full size of the value, so it succeeds only with begin 0: for 100 bytes
  // and begin 10, count 100 exceeds the 90 left and the result is out_of_range.
  const size_t count = whole || length == 0 ? size : length;
  // first is tested before the subtraction, which would otherwise wrap around.
  if (first > size || count > size - first) {
    access.result = out_of_range;
    return access;
  }
  access.address = state.address;
  access.instruction = state.instruction;
  access.value.assign(state.value.begin() + first, state.value.begin() + first + count);
  return access;
}

void vorn_sigcomp_entity_state_handler::release_holder(const Bytes& id, const std::string& key) {
  auto it = states_.find(id);
  if (it == states_.end()) return;
  it->second.holders.erase(key);
  if (it->second.holders.empty() && !it->second.local) states_.erase(it);
}

void vorn_sigcomp_entity_state_handler::detach_state(const Bytes& id, Compartment& compartment,
                                                     const std::string& key) {
  auto entry = std::find_if(compartment.entries.begin(), compartment.entries.end(),
                            [&](const Entry& e) { return e.id == id; });
  // A compartment can give up only what it lists, so it cannot remove a state that others alone
  // hold.
  if (entry == compartment.entries.end()) return;
  compartment.free += entry->cost;
  compartment.entries.erase(entry);
  release_holder(id, key);
}

// The compartment must have at least one entry. Among equal priorities the oldest goes first,
// since entries are appended in order of creation. Priorities 5, 65535 and 0 are evicted in the
// order 65535, 0, 5.
void vorn_sigcomp_entity_state_handler::evict_one(Compartment& compartment,
                                                  const std::string& key) {
  auto& entries = compartment.entries;
  auto victim = std::find_if(entries.begin(), entries.end(),
                             [](const Entry& e) { return e.priority == kNeverEvictFirst; });
  if (victim == entries.end()) {
    victim = std::min_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.priority < b.priority;
    });
  }
  // Copied because detach_state erases the entry and then still uses the id.
  const Bytes id = victim->id;
  detach_state(id, compartment, key);
}

void vorn_sigcomp_entity_state_handler::create_state(
    const vorn_sigcomp_message_state_creation_request& request) {
  Compartment* compartment = find_compartment(request.key);
  // Below the 64-byte overhead no state fits at all; such a compartment keeps none.
  if (compartment == nullptr || compartment->state_not_needed ||
      compartment->size < kStateOverhead) {
    return;
  }
  Bytes value = request.value;
  if (value.size() + kStateOverhead > compartment->size) {
    // A value too large is cut, not refused: a compartment of 2048 keeps at most 1984 bytes.
    value.resize(compartment->size - kStateOverhead);
  }
  // Computed after the cut, so the identifier names the bytes that are really kept.
  Bytes id = vorn_state_identifier(request.address, request.instruction,
                                   request.minimum_access_length, value);
  // Charged in full to every compartment that holds the state, although its bytes are stored once.
  const uint32_t cost = static_cast<uint32_t>(value.size()) + kStateOverhead;
  auto existing = states_.find(id);
  const bool is_new = existing == states_.end();
  if (!is_new) {
    const State& state = existing->second;
    if (state.address != request.address || state.instruction != request.instruction ||
        state.minimum_access_length != request.minimum_access_length || state.value != value) {
      return;  // an identifier clash with other contents is ignored
    }
    // The entry keeps its old priority and its place in the eviction order.
    if (state.holders.count(request.key) != 0) return;  // already charged and listed
  }
  // Eviction touches only this compartment's states, and an equal state it
  // does not hold yet, so `existing` stays valid.
  while (compartment->free < cost && !compartment->entries.empty()) {
    // The loop ends with enough room, because cost is at most size and an empty compartment has
    // all of it free. With size 2048 and two states of 900 bytes, free is 120; a third costs 964,
    // so one eviction raises free to 1084 and the charge brings it back to 120.
    evict_one(*compartment, request.key);
  }
  compartment->entries.push_back({request.priority, id, cost});
  compartment->free -= cost;
  State& state = is_new ? states_[id] : existing->second;
  if (is_new) {
    state.address = request.address;
    state.instruction = request.instruction;
    state.minimum_access_length = request.minimum_access_length;
    state.value = std::move(value);
  }
  state.holders.insert(request.key);
}

void vorn_sigcomp_entity_state_handler::free_state(
    const vorn_sigcomp_message_state_deletion_request& request) {
  Compartment* compartment = find_compartment(request.key);
  StateMap::const_iterator it;
  // The partial id must match exactly one state and reach its minimum access length; otherwise the
  // request is ignored.
  if (compartment == nullptr || find_state(request.partial_id, it) != found) return;
  const Bytes id = it->first;
  detach_state(id, *compartment, request.key);
}

void vorn_sigcomp_entity_state_handler::on_requested_feedback(
    const vorn_sigcomp_message_requested_feedback& message) {
  Compartment* compartment = find_compartment(message.key);
  if (compartment == nullptr) return;
  if (message.s_bit) {
    // Repeated requests with the bit set find the states already gone and skip the work.
    if (!compartment->state_not_needed) {
      for (const Entry& entry : compartment->entries) release_holder(entry.id, message.key);
      compartment->entries.clear();
      // The entries were dropped without detach_state, so their cost is given back here in one go.
      compartment->free = compartment->size;
      compartment->state_not_needed = true;
    }
  } else {
    compartment->state_not_needed = false;
  }
  const int code = StateMemoryCode(compartment->size);
  // The s_bit has taken effect by now; only the forwarding is skipped.
  if (code < 0) return;
  auto forwarded = std::make_shared<vorn_sigcomp_message_requested_feedback>(message);
  // A size of 8192 has code 3 and adds 0x0300; the lower bits stay as received.
  forwarded->parameters = static_cast<uint16_t>(forwarded->parameters | code << 8);
  for (const auto& [id, state] : states_) {
    if (state.local) forwarded->state_ids.push_back(id);
  }
  send(forwarded, *compartment->compressor);
}

void vorn_sigcomp_entity_state_handler::handle(const vorn_message_base& message,
                                               vorn_entity_base&) {
  switch (message.type) {
    case kRequestedFeedback:
      on_requested_feedback(static_cast<const vorn_sigcomp_message_requested_feedback&>(message));
      break;
    case kReturnedFeedback: {
      Compartment* compartment =
          find_compartment(static_cast<const vorn_sigcomp_message_returned_feedback&>(message).key);
      if (compartment != nullptr) {
        // The message arrives as a const reference, while sending needs a shared pointer, so a
        // copy is passed on. Feedback for an unknown compartment is dropped.
        send(std::make_shared<vorn_sigcomp_message_returned_feedback>(
                 static_cast<const vorn_sigcomp_message_returned_feedback&>(message)),
             *compartment->compressor);
      }
      break;
    }
    case kStateCreation:
      create_state(static_cast<const vorn_sigcomp_message_state_creation_request&>(message));
      break;
    case kStateDeletion:
      free_state(static_cast<const vorn_sigcomp_message_state_deletion_request&>(message));
      break;
    default: break;
  }
}

}  // namespace vorn
