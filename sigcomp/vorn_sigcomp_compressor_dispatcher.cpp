// Each compartment is served only for the proxy that created it. The digest
// of every message sent is kept (a bounded number per compartment) so that
// a NACK, which names a message only by its digest, finds its compartment.
#include "vorn_sigcomp_compressor_dispatcher.h"

#include <algorithm>

#include "vorn_sha1.h"

namespace vorn {

vorn_sigcomp_entity_compressor_dispatcher::vorn_sigcomp_entity_compressor_dispatcher(
    Driver& driver, std::shared_ptr<vorn_sigcomp_entity_state_handler> state_handler)
    : vorn_entity_base(driver, nullptr), state_handler_(std::move(state_handler)) {}

// Linear search by key, null when nothing matches. The pointer goes into the vector, so it must
// not be kept across create_compartment or remove_compartment, which may move the elements.
vorn_sigcomp_entity_compressor_dispatcher::Compartment*
vorn_sigcomp_entity_compressor_dispatcher::find(const std::string& key) {
  for (Compartment& compartment : compartments_) {
    if (compartment.key == key) return &compartment;
  }
  return nullptr;
}

// Repeats the search of find(), which is not const and so cannot be called here.
bool vorn_sigcomp_entity_compressor_dispatcher::has_compartment(const std::string& key) const {
  return std::any_of(compartments_.begin(), compartments_.end(),
                     [&](const Compartment& c) { return c.key == key; });
}

int vorn_sigcomp_entity_compressor_dispatcher::create_compartment(const std::string& key,
                                                                  uint32_t state_memory_size,
                                                                  uint32_t algorithm,
                                                                  vorn_entity_base& owner) {
  // An existing key is left untouched, owner included, so a second caller cannot take over a
  // compartment.
  if (find(key) != nullptr) return exists;
  // The compressor has to exist before registration because the state handler is given it. If
  // registration is refused, it is stopped again and no entry is stored.
  auto compressor = std::make_shared<vorn_sigcomp_entity_compressor>(
      driver_, *this, *state_handler_, key, state_memory_size, state_handler_->local_state_ids(),
      static_cast<int>(algorithm));
  if (state_handler_->register_compartment(key, state_memory_size, compressor) != 0) {
    driver_.stop(*compressor);
    return state_handler_refused;
  }
  // shared_from_this() needs an owner already held by a shared_ptr. Holding the owner here also
  // keeps its address from being reused, which the pointer comparison in route_request relies on.
  compartments_.push_back({key, owner.shared_from_this(), std::move(compressor), {}});
  return created;
}

int vorn_sigcomp_entity_compressor_dispatcher::remove_compartment(const std::string& key) {
  auto it = std::find_if(compartments_.begin(), compartments_.end(),
                         [&](const Compartment& c) { return c.key == key; });
  if (it == compartments_.end()) return unknown;
  state_handler_->forget_compartment(key);
  driver_.stop(*it->compressor);
  // The digests live in the entry, so they are taken out of sent_ before the entry is erased.
  // Otherwise sent_ would go on naming a compartment that no longer exists.
  for (const Bytes& digest : it->digests) sent_.erase(digest);
  compartments_.erase(it);
  return removed;
}

// An unknown key is silently ignored.
void vorn_sigcomp_entity_compressor_dispatcher::reset_compartment(const std::string& key) {
  if (Compartment* compartment = find(key)) compartment->compressor->reset();
}

bool vorn_sigcomp_entity_compressor_dispatcher::select_algorithm(const std::string& key, int number,
                                                                 vorn_sigcomp_event_cb on_event) {
  Compartment* compartment = find(key);
  return compartment != nullptr && compartment->compressor->select_algorithm(number, on_event);
}

void vorn_sigcomp_entity_compressor_dispatcher::on_stop() {
  // The compressors are reached through their entries, so they are stopped before the vector is
  // cleared. Clearing it also releases the references to the owners.
  for (Compartment& compartment : compartments_) driver_.stop(*compartment.compressor);
  compartments_.clear();
  sent_.clear();
}

void vorn_sigcomp_entity_compressor_dispatcher::handle(const vorn_message_base& message,
                                                       vorn_entity_base& sender) {
  // The type tag alone decides each cast, so a message must carry the tag that matches its class.
  switch (message.type) {
    case kUserCompression:
      route_request(static_cast<const vorn_sigcomp_message_user_compression&>(message), sender);
      break;
    case kUserCompressed:
      pass_result(static_cast<const vorn_sigcomp_message_user_compressed&>(message), sender);
      break;
    case kNackMessage:
      route_nack(static_cast<const vorn_sigcomp_message_nack_message&>(message));
      break;
    default: break;
  }
}

void vorn_sigcomp_entity_compressor_dispatcher::route_request(
    const vorn_sigcomp_message_user_compression& request, vorn_entity_base& sender) {
  Compartment* compartment = find(request.key);
  // Only the very entity that created the compartment gets through. Any other sender is answered
  // at once with a failure: 9 when the key is unknown, 10 when the compartment belongs to someone
  // else.
  if (compartment != nullptr && compartment->owner.get() == &sender) {
    send(std::make_shared<vorn_sigcomp_message_user_compression>(request),
         *compartment->compressor);
    return;
  }
  auto failure = std::make_shared<vorn_sigcomp_message_user_compressed>();
  // Key and stream flag are copied back from the request into the answer.
  failure->key = request.key;
  failure->stream = request.stream;
  failure->status = compartment == nullptr ? no_compartment : not_owner;
  send(failure, sender);
}

void vorn_sigcomp_entity_compressor_dispatcher::pass_result(
    const vorn_sigcomp_message_user_compressed& result, vorn_entity_base& sender) {
  // The match is on the sending compressor, not on the key in the result. A late result from a
  // removed compressor therefore cannot reach a newer compartment that reuses the key.
  auto it = std::find_if(compartments_.begin(), compartments_.end(),
                         [&](const Compartment& c) { return c.compressor.get() == &sender; });
  if (it == compartments_.end()) return;  // its compartment is gone
  // A message sent uncompressed is neither remembered for NACKs nor given stream framing; it is
  // passed on as it came.
  const bool plain = result.status == VORN_SIGCOMP_SENT_UNCOMPRESSED;
  if (!plain) remember(*it, result);
  auto passed = std::make_shared<vorn_sigcomp_message_user_compressed>(result);
  if (result.stream && !plain) passed->data = vorn_record_mark(result.data);
  send(passed, *it->owner);
}

// Keeps the digest of the message as the compressor wrote it, before any
// framing: that is what the peer's NACK names.
void vorn_sigcomp_entity_compressor_dispatcher::remember(
    Compartment& compartment, const vorn_sigcomp_message_user_compressed& result) {
  if (result.data.empty()) return;  // a failure carries no message
  Bytes digest = vorn_sha1_digest(result.data);
  // The digest is copied into the map because the queue takes it next. If it is already known, the
  // first entry stays and nothing is queued, so each digest in sent_ sits in exactly one queue.
  if (!sent_.emplace(digest, Sent{compartment.key, result.feedback}).second) return;
  compartment.digests.push_back(std::move(digest));
  // Map and queue shrink together: the 17th digest pushes out the oldest, and a NACK naming that
  // one is then ignored.
  if (compartment.digests.size() > kDigestsPerCompartment) {
    sent_.erase(compartment.digests.front());
    compartment.digests.pop_front();
  }
}

void vorn_sigcomp_entity_compressor_dispatcher::route_nack(
    const vorn_sigcomp_message_nack_message& nack) {
  auto sent = sent_.find(nack.nack.sha1);
  // A digest that was never sent, or has since been pushed out, ends here without any answer. A
  // match is not erased, so a repeated NACK is found again.
  if (sent == sent_.end()) return;
  Compartment* compartment = find(sent->second.key);
  if (compartment == nullptr) return;
  // The failed message's feedback item goes out again with the next one.
  compartment->compressor->set_feedback_to_return(sent->second.feedback);
  // The feedback was set just above, so it is in place by the time the compressor handles the
  // NACK.
  send(std::make_shared<vorn_sigcomp_message_nack_message>(nack), *compartment->compressor);
}

}  // namespace vorn
