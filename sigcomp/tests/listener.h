// An entity for tests that keeps a copy of every message of one type sent
// to it: it stands for a proxy or a compressor beside the entity under test.
#ifndef SIGCOMP_LISTENER_H
#define SIGCOMP_LISTENER_H

#include <vector>

#include "vorn_sigcomp_framework.h"

template <typename Message, int kType>
class Listener : public vorn::vorn_entity_base {
 public:
  explicit Listener(vorn::Driver& driver) : vorn_entity_base(driver, nullptr) {}
  void handle(const vorn::vorn_message_base& message, vorn::vorn_entity_base&) override {
    if (message.type == kType) received.push_back(static_cast<const Message&>(message));
  }
  std::vector<Message> received;
};

#endif
