// The compressor dispatcher on its own: compartments are served only for
// the proxy that created them, and a compartment can come back after it
// was removed.
#include <gtest/gtest.h>

#include "sigcomp_test_support.h"
#include "vorn_sigcomp_compressor_dispatcher.h"

namespace {

using vorn::vorn_sigcomp_entity_compressor_dispatcher;

// Stands for a proxy compressor and keeps the statuses it is sent.
class Proxy : public vorn::vorn_entity_base {
 public:
  explicit Proxy(vorn::Driver& driver) : vorn_entity_base(driver, nullptr) {}
  void handle(const vorn::vorn_message_base& message, vorn::vorn_entity_base&) override {
    if (message.type == vorn::kUserCompressed) {
      statuses.push_back(
          static_cast<const vorn::vorn_sigcomp_message_user_compressed&>(message).status);
    }
  }
  std::vector<int> statuses;
};

TEST(vorn_sigcomp_entity_compressor_dispatcher,
     ServesACompartmentOnlyForItsOwnerAndAnswersTheRestAtOnce) {
  vorn::Config config;
  vorn::Driver driver(config);
  auto store = std::make_shared<vorn::vorn_sigcomp_entity_state_handler>(driver, nullptr);
  auto dispatcher = std::make_shared<vorn_sigcomp_entity_compressor_dispatcher>(driver, store);
  auto owner = std::make_shared<Proxy>(driver), other = std::make_shared<Proxy>(driver);
  EXPECT_EQ(vorn_sigcomp_entity_compressor_dispatcher::created,
            dispatcher->create_compartment("1", 2048, 2, *owner));
  EXPECT_EQ(vorn_sigcomp_entity_compressor_dispatcher::exists,
            dispatcher->create_compartment("1", 2048, 2, *other));
  const auto request = [&](vorn::vorn_entity_base& from, const std::string& key) {
    auto message = std::make_shared<vorn::vorn_sigcomp_message_user_compression>();
    message->key = key;
    from.send(message, *dispatcher);
    driver.run();
  };
  request(*owner, "1");
  request(*other, "1");
  request(*owner, "2");
  EXPECT_EQ((std::vector<int>{vorn::vorn_sigcomp_entity_compressor_stand_in::kCompressUnavailable,
                              vorn_sigcomp_entity_compressor_dispatcher::no_compartment}),
            owner->statuses);
  EXPECT_EQ((std::vector<int>{vorn_sigcomp_entity_compressor_dispatcher::not_owner}),
            other->statuses);
  EXPECT_EQ(vorn_sigcomp_entity_compressor_dispatcher::removed,
            dispatcher->remove_compartment("1"));
  EXPECT_EQ(vorn_sigcomp_entity_compressor_dispatcher::unknown,
            dispatcher->remove_compartment("1"));
  request(*owner, "1");
  EXPECT_EQ(vorn_sigcomp_entity_compressor_dispatcher::no_compartment, owner->statuses.back());
  EXPECT_EQ(vorn_sigcomp_entity_compressor_dispatcher::created,
            dispatcher->create_compartment("1", 2048, 2, *other));
  request(*other, "1");
  EXPECT_EQ(vorn::vorn_sigcomp_entity_compressor_stand_in::kCompressUnavailable,
            other->statuses.back());
}

}  // namespace
