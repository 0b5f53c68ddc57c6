// One driver per system. A message sent during a run is delivered in the
// same run, so every entry point has finished its work when it returns; a
// run entered from a callback simply drains the same queue.
#include "vorn_sigcomp_framework.h"

namespace vorn {

vorn_entity_base::vorn_entity_base(Driver& driver, vorn_entity_base* parent) : driver_(driver) {
  if (parent != nullptr) parent_ = parent->weak_from_this();
}

void Driver::post(vorn_entity_base& from, vorn_entity_base& to,
                  std::shared_ptr<const vorn_message_base> message) {
  if (!to.alive()) return;  // a stopped entity takes nothing more
  queue_.push_back({to.shared_from_this(), from.shared_from_this(), std::move(message)});
}

void Driver::stop(vorn_entity_base& entity) {
  if (!entity.alive_) return;
  entity.alive_ = false;
  entity.on_stop();
}

void Driver::run() {
  while (!queue_.empty()) {
    Delivery delivery = std::move(queue_.front());
    queue_.pop_front();
    if (delivery.to->alive()) delivery.to->handle(*delivery.message, *delivery.from);
  }
}

}  // namespace vorn
